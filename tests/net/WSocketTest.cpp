// TWSocket over real TCP on 127.0.0.1, against plain POSIX sockets in the test.
#include "net/WSocket.h"

#include "platform/SocketErrors.h"

#include "EventWait.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace vornak::net;
using namespace std::chrono_literals;
using vornak::test::pumpFor;
using vornak::test::waitUntil;

namespace {

void setTimeouts(int fd) {
    timeval tv{5, 0}; // a stuck peer fails the test instead of hanging it
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// A plain listening socket on 127.0.0.1 with an ephemeral port.
class Listener {
  public:
    Listener() {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(m_fd, 8);
        socklen_t len = sizeof a;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len);
        m_port = ntohs(a.sin_port);
    }
    ~Listener() { ::close(m_fd); }
    std::string port() const { return std::to_string(m_port); }

    // One accepted connection (blocking, with time-outs), or -1 after 5 s.
    int acceptOne() {
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, 5000) != 1) return -1;
        int fd = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) setTimeouts(fd);
        return fd;
    }

    // A connection waits to be accepted.
    bool waiting() const {
        pollfd p{m_fd, POLLIN, 0};
        return ::poll(&p, 1, 0) == 1;
    }

  private:
    int m_fd = -1;
    int m_port = 0;
};

// A port on 127.0.0.1 where nothing listens.
std::string closedPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return std::to_string(ntohs(a.sin_port));
}

bool sendAll(int fd, const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

std::string recvExactly(int fd, std::size_t count) {
    std::string out;
    char buffer[65536];
    while (out.size() < count) {
        ssize_t n = ::recv(fd, buffer, std::min(sizeof buffer, count - out.size()), 0);
        if (n <= 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
}

// Bytes that show misordering, loss and duplication: every value, no period of 256.
std::string pattern(std::size_t size) {
    std::string out(size, '\0');
    std::uint32_t x = 2463534242u;
    for (auto& c : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x);
    }
    return out;
}

// Records every event of one socket, reading what arrives with a buffer of `readSize`.
struct Recorder {
    TWSocket& s;
    int readSize = 8192;
    std::string received;
    std::vector<int> connected, sent, closed, lookups;
    std::vector<std::pair<TSocketState, TSocketState>> states;
    std::size_t receivedAtClose = 0;
    int dataCalls = 0;
    int lastRead = -2, lastReadAtClose = -2; // what the latest Receive returned

    explicit Recorder(TWSocket& socket) : s(socket) {
        s.OnSessionConnected = [this](TWSocket&, std::uint16_t e) { connected.push_back(e); };
        s.OnDataSent = [this](TWSocket&, std::uint16_t e) { sent.push_back(e); };
        s.OnSessionClosed = [this](TWSocket&, std::uint16_t e) {
            closed.push_back(e);
            receivedAtClose = received.size();
            lastReadAtClose = lastRead;
        };
        s.OnDnsLookupDone = [this](TWSocket&, std::uint16_t e) { lookups.push_back(e); };
        s.OnChangeState = [this](TWSocket&, TSocketState o, TSocketState n) {
            states.emplace_back(o, n);
        };
        s.OnDataAvailable = [this](TWSocket& sock, std::uint16_t) {
            ++dataCalls;
            std::string buffer(static_cast<std::size_t>(readSize), '\0');
            int n = sock.Receive(buffer.data(), readSize);
            lastRead = n;
            if (n > 0) received.append(buffer.data(), static_cast<std::size_t>(n));
        };
    }
};

// Connects `s` to the listener and returns the accepted server side (or -1).
int connectTo(TWSocket& s, Listener& listener, Recorder& r) {
    s.SetAddr("127.0.0.1");
    s.SetPort(listener.port());
    s.Connect();
    int server = listener.acceptOne();
    if (server < 0 || !waitUntil([&] { return !r.connected.empty(); })) return -1;
    return server;
}

} // namespace

TEST(WSocket, MegabyteRoundTripIsByteExact) {
    const std::string payload = pattern(1 << 20);
    Listener listener;
    TWSocket s;
    Recorder r(s);
    bool inSend = false;
    bool sentInsideSend = false;
    s.OnDataSent = [&](TWSocket&, std::uint16_t e) {
        sentInsideSend = sentInsideSend || inSend;
        r.sent.push_back(e);
    };

    int server = connectTo(s, listener, r);
    ASSERT_GE(server, 0);
    ASSERT_EQ(r.connected, std::vector<int>{0});
    ASSERT_EQ(s.State(), wsConnected);

    // The server echoes every byte back as it arrives.
    std::string echoedByServer;
    std::thread echo([&] {
        char buffer[65536];
        while (echoedByServer.size() < payload.size()) {
            ssize_t n = ::recv(server, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            echoedByServer.append(buffer, static_cast<std::size_t>(n));
            if (!sendAll(server, std::string(buffer, static_cast<std::size_t>(n)))) break;
        }
    });

    // Two sends: one larger than the network takes at once, one that is queued behind it.
    inSend = true;
    EXPECT_EQ(s.Send(payload.data(), 700000), 700000);
    EXPECT_EQ(s.Send(payload.data() + 700000, static_cast<int>(payload.size()) - 700000),
              static_cast<int>(payload.size()) - 700000);
    inSend = false;

    bool complete =
        waitUntil([&] { return r.received.size() >= payload.size() && !r.sent.empty(); }, 20s);
    echo.join();
    ::close(server);
    ASSERT_TRUE(complete) << "received " << r.received.size();
    EXPECT_TRUE(echoedByServer == payload) << "server side differs";
    EXPECT_TRUE(r.received == payload) << "client side differs";
    EXPECT_FALSE(sentInsideSend);
    EXPECT_TRUE(s.AllSent());
    EXPECT_EQ(s.ReadCount(), static_cast<std::int64_t>(payload.size()));

    s.Close();
    EXPECT_EQ(r.closed, std::vector<int>{0}) << "Close fires OnSessionClosed before it returns";
    EXPECT_EQ(s.State(), wsClosed);
    EXPECT_EQ(s.Addr(), "");
    EXPECT_EQ(s.Port(), "");
    EXPECT_EQ(s.Proto(), "tcp");
}

TEST(WSocket, SmallSendReportsDataSentLaterAndOnce) {
    Listener listener;
    TWSocket s;
    Recorder r(s);
    int server = connectTo(s, listener, r);
    ASSERT_GE(server, 0);

    EXPECT_EQ(s.SendStr("GET / HTTP/1.0\r\n"), 16);
    EXPECT_EQ(s.SendStr("\r\n"), 2);
    EXPECT_TRUE(r.sent.empty()) << "never inside Send";
    ASSERT_TRUE(waitUntil([&] { return !r.sent.empty(); }));
    pumpFor(50ms);
    EXPECT_EQ(r.sent, std::vector<int>{0});
    EXPECT_EQ(recvExactly(server, 18), "GET / HTTP/1.0\r\n\r\n");

    // A handler may send again from OnDataSent; that send's OnDataSent again comes later.
    int chained = 0;
    s.OnDataSent = [&](TWSocket& sock, std::uint16_t) {
        if (++chained < 3) sock.SendStr("more");
    };
    s.SendStr("first");
    ASSERT_TRUE(waitUntil([&] { return chained == 3; }));
    EXPECT_EQ(recvExactly(server, 13), "firstmoremore");
    ::close(server);
}

TEST(WSocket, RefusedConnectionReports10061) {
    TWSocket s;
    Recorder r(s);
    s.SetAddr("127.0.0.1");
    s.SetPort(closedPort());
    s.Connect();
    EXPECT_TRUE(r.connected.empty()) << "the outcome never arrives inside Connect";
    EXPECT_EQ(s.State(), wsConnecting);

    ASSERT_TRUE(waitUntil([&] { return !r.connected.empty(); }));
    EXPECT_EQ(r.connected, std::vector<int>{10061});
    EXPECT_EQ(WSocketErrorDesc(r.connected[0]), "Connection refused");
    EXPECT_EQ(s.LastError(), 10061);
    // The socket closes itself after the failed attempt, once.
    EXPECT_EQ(r.closed, std::vector<int>{0});
    EXPECT_EQ(s.State(), wsClosed);
    EXPECT_EQ(s.Addr(), "");
    pumpFor(50ms);
    EXPECT_EQ(r.closed.size(), 1u);
    EXPECT_EQ(r.connected.size(), 1u);
    for (const auto& [from, to] : r.states)
        EXPECT_NE(to, wsConnected) << "never reported as connected";
}

struct PeerCloseCase {
    const char* name;
    TWSocketOptions options;
    int readSize;
};

class PeerClose : public ::testing::TestWithParam<PeerCloseCase> {};

TEST_P(PeerClose, DeliversEveryUnreadByteBeforeSessionClosed) {
    const std::string payload = pattern(48 * 1024);
    Listener listener;
    TWSocket s;
    Recorder r(s);
    r.readSize = GetParam().readSize;
    s.SetComponentOptions(GetParam().options);
    int server = connectTo(s, listener, r);
    ASSERT_GE(server, 0);

    // The data and the close are both waiting before the client's event loop sees either.
    ASSERT_TRUE(sendAll(server, payload));
    ::close(server);

    ASSERT_TRUE(waitUntil([&] { return !r.closed.empty(); }));
    EXPECT_EQ(r.receivedAtClose, payload.size());
    EXPECT_TRUE(r.received == payload);
    EXPECT_EQ(r.lastReadAtClose, 0)
        << "the close runs the receive loop once more: it finds the end";
    EXPECT_EQ(r.closed, std::vector<int>{0});
    EXPECT_EQ(s.State(), wsClosed);

    // Close on the closed socket fires nothing at all.
    const auto statesBefore = r.states.size();
    s.Close();
    s.Close();
    pumpFor(50ms);
    EXPECT_EQ(r.closed.size(), 1u);
    EXPECT_EQ(r.states.size(), statesBefore);
}

void PrintTo(const PeerCloseCase& c, std::ostream* os) {
    *os << c.name;
}

INSTANTIATE_TEST_SUITE_P(WSocket, PeerClose,
                         ::testing::Values(PeerCloseCase{"ReceiveLoop", 0, 8192},
                                           PeerCloseCase{"ReceiveLoopSmallReads", 0, 1000},
                                           PeerCloseCase{"NoReceiveLoop", wsoNoReceiveLoop, 1000}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(WSocket, HandlerThatStopsReadingStillLearnsOfTheClose) {
    // Like a client whose line buffer is full: it raises instead of reading. The socket must
    // neither spin on the unread bytes nor miss the peer's close.
    Listener listener;
    TWSocket s;
    Recorder r(s);
    int calls = 0;
    s.OnDataAvailable = [&](TWSocket&, std::uint16_t) {
        ++calls;
        throw std::runtime_error("HTTP line too long");
    };
    bool bgException = false;
    s.OnBgException = [&](TWSocket&, const std::exception&, bool&) { bgException = true; };
    int server = connectTo(s, listener, r);
    ASSERT_GE(server, 0);
    ASSERT_TRUE(sendAll(server, "no line end here"));
    ASSERT_TRUE(waitUntil([&] { return calls > 0; }));
    pumpFor(100ms);
    EXPECT_EQ(calls, 1) << "no new report until the handler reads";

    ::close(server);
    ASSERT_TRUE(waitUntil([&] { return !r.closed.empty(); }));
    EXPECT_EQ(calls, 2) << "the receive loop runs once more before the close";
    EXPECT_FALSE(bgException) << "a receive handler's exception goes no further";
    EXPECT_EQ(s.State(), wsClosed);
}

TEST(WSocket, DottedLookupCompletesInsideTheCall) {
    TWSocket s;
    Recorder r(s);
    s.DnsLookup("127.000.0.1");
    EXPECT_EQ(r.lookups, std::vector<int>{0});
    EXPECT_EQ(s.DnsResult(), "127.0.0.1");
}

TEST(WSocket, NameLookupCompletesLater) {
    TWSocket s;
    Recorder r(s);
    s.DnsLookup("localhost");
    EXPECT_TRUE(r.lookups.empty());
    ASSERT_TRUE(waitUntil([&] { return !r.lookups.empty(); }));
    EXPECT_EQ(r.lookups, std::vector<int>{0});
    EXPECT_EQ(s.DnsResult(), "127.0.0.1");
    EXPECT_FALSE(s.DnsResultList().empty());
}

TEST(WSocket, UnknownNameFailsWithHostNotFound) {
    TWSocket s;
    Recorder r(s);
    s.DnsLookup("no-such-host.invalid");
    ASSERT_TRUE(waitUntil([&] { return !r.lookups.empty(); }));
    EXPECT_EQ(r.lookups, std::vector<int>{11001});
    EXPECT_EQ(WSocketErrorDesc(r.lookups[0]), "Host not found");
    EXPECT_EQ(s.DnsResult(), "");
}

TEST(WSocket, CancelledAndSupersededLookupsAreDropped) {
    TWSocket s;
    Recorder r(s);
    s.DnsLookup("localhost");
    s.CancelDnsLookup();
    EXPECT_EQ(r.lookups, std::vector<int>{10004}) << "fired inside CancelDnsLookup";
    s.CancelDnsLookup(); // nothing pending: nothing fires
    pumpFor(100ms);
    EXPECT_EQ(r.lookups, std::vector<int>{10004}) << "the cancelled result never arrives";

    r.lookups.clear();
    s.DnsLookup("first.invalid");
    s.DnsLookup("localhost");
    ASSERT_TRUE(waitUntil([&] { return !r.lookups.empty(); }));
    pumpFor(100ms);
    EXPECT_EQ(r.lookups, std::vector<int>{0}) << "only the current lookup reports";
}

TEST(WSocket, EmptyHostNameRaisesOrReportsInvalidArgument) {
    TWSocket s;
    Recorder r(s);
    try {
        s.DnsLookup("");
        ADD_FAILURE() << "expected ESocketException";
    } catch (const ESocketException& e) {
        EXPECT_STREQ(e.what(), "DNS lookup: invalid host name.");
    }
    EXPECT_TRUE(r.lookups.empty());

    int errors = 0;
    s.OnError = [&](TWSocket&) { ++errors; };
    s.DnsLookup("");
    EXPECT_EQ(errors, 1);
    EXPECT_EQ(r.lookups, std::vector<int>{10022});
}

TEST(WSocket, ConnectRefusalsAndSettingGuards) {
    struct Case {
        const char* addr;
        const char* port;
        const char* proto;
        const char* message;
        int lastError;
    } cases[] = {
        {"127.0.0.1", "", "tcp", "Connect: No Port Specified", 0},
        {"", "80", "tcp", "Connect: No IP Address Specified", 0},
        {"127.0.0.1", "80", "", "Connect: No Protocol Specified", 0},
        {"127.0.0.1", "no-such-service", "tcp",
         "connect: WSocketResolvePort: Cannot convert port 'no-such-service', Error #11004", 11004},
        {"127.0.0.1", "70000", "tcp",
         "connect: WSocketResolvePort: Cannot convert port '70000', Error #11004", 11004},
        {"bad.invalid", "80", "tcp",
         "connect: WSocketResolveHost: Cannot convert host address 'bad.invalid', Error #11001",
         11001},
    };
    for (const Case& c : cases) {
        TWSocket s;
        s.SetAddr(c.addr);
        s.SetPort(c.port);
        s.SetProto(c.proto);
        try {
            s.Connect();
            ADD_FAILURE() << "expected ESocketException: " << c.message;
        } catch (const ESocketException& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
        EXPECT_EQ(s.LastError(), c.lastError) << c.message;
        EXPECT_EQ(s.State(), wsClosed) << c.message;

        // With OnError bound the same failure fires it instead of raising.
        int errors = 0;
        s.OnError = [&](TWSocket&) { ++errors; };
        EXPECT_NO_THROW(s.Connect());
        EXPECT_EQ(errors, 1) << c.message;
    }

    // While a connection is open: a second Connect and every setting are refused.
    Listener listener;
    TWSocket s;
    Recorder r(s);
    int server = connectTo(s, listener, r);
    ASSERT_GE(server, 0);
    try {
        s.Connect();
        ADD_FAILURE();
    } catch (const ESocketException& e) {
        EXPECT_STREQ(e.what(), "Connect: Socket already in use");
    }
    const std::pair<const char*, void (TWSocket::*)(const std::string&)> setters[] = {
        {"Addr", &TWSocket::SetAddr},           {"Port", &TWSocket::SetPort},
        {"Proto", &TWSocket::SetProto},         {"LocalAddr", &TWSocket::SetLocalAddr},
        {"LocalPort", &TWSocket::SetLocalPort},
    };
    for (const auto& [name, setter] : setters) {
        try {
            (s.*setter)("x");
            ADD_FAILURE() << name;
        } catch (const ESocketException& e) {
            EXPECT_EQ(std::string(e.what()),
                      std::string("Cannot change ") + name + " if not closed");
        }
    }
    EXPECT_EQ(s.Addr(), "127.0.0.1");
    ::close(server);
}

TEST(WSocket, SendWhileNotConnectedIsASocketError) {
    TWSocket s;
    try {
        s.SendStr("x");
        ADD_FAILURE();
    } catch (const ESocketException& e) {
        EXPECT_STREQ(e.what(), "Error 10057 in function Send\r\nSocket is not connected");
    }
    EXPECT_EQ(s.LastError(), 10057);
    s.OnError = [](TWSocket&) {};
    EXPECT_EQ(s.SendStr("x"), -1);
}

TEST(WSocket, HandlerExceptionGoesToBgExceptionAndAbortsUnlessKept) {
    for (bool keep : {false, true}) {
        Listener listener;
        TWSocket s;
        Recorder r(s);
        std::string caught;
        s.OnSessionConnected = [&](TWSocket&, std::uint16_t e) {
            r.connected.push_back(e);
            throw std::runtime_error("handler failed");
        };
        s.OnBgException = [&](TWSocket&, const std::exception& e, bool& canClose) {
            caught = e.what();
            if (keep) canClose = false;
        };
        int server = connectTo(s, listener, r);
        ASSERT_GE(server, 0);
        EXPECT_EQ(caught, "handler failed");
        EXPECT_EQ(s.State(), keep ? wsConnected : wsClosed) << "keep=" << keep;
        EXPECT_EQ(r.closed.size(), keep ? 0u : 1u);
        ::close(server);
    }
}

TEST(WSocket, AbortClosesOnceAndDropsTheQueue) {
    Listener listener;
    TWSocket s;
    Recorder r(s);
    int server = connectTo(s, listener, r);
    ASSERT_GE(server, 0);
    s.SendStr(std::string(4 << 20, 'x')); // more than the network takes at once
    s.Abort();
    EXPECT_EQ(r.closed, std::vector<int>{0});
    EXPECT_EQ(s.State(), wsClosed);
    EXPECT_EQ(s.BufferedByteCount(), 0);
    EXPECT_EQ(s.LingerOnOff(), wsLingerOn) << "settings return to their defaults after the close";
    pumpFor(50ms);
    EXPECT_TRUE(r.sent.empty()) << "nothing reports for the dropped queue";
    EXPECT_EQ(r.closed.size(), 1u);
    ::close(server);
}

TEST(WSocket, ReconnectAfterClose) {
    Listener listener;
    TWSocket s;
    Recorder r(s);
    for (int round = 0; round < 2; ++round) {
        r.connected.clear();
        int server = connectTo(s, listener, r);
        ASSERT_GE(server, 0) << round;
        ASSERT_TRUE(sendAll(server, "hello"));
        ::close(server);
        ASSERT_TRUE(
            waitUntil([&] { return r.closed.size() == static_cast<std::size_t>(round + 1); }));
    }
    EXPECT_EQ(r.received, "hellohello");
}

TEST(WSocket, DestroyingTheSocketInsideItsHandlersIsSafe) {
    Listener listener;
    // Destroyed from OnDataAvailable, in the middle of the receive loop.
    {
        auto s = std::make_unique<TWSocket>();
        Recorder r(*s);
        int server = connectTo(*s, listener, r);
        ASSERT_GE(server, 0);
        s->OnDataAvailable = [&](TWSocket&, std::uint16_t) { s.reset(); };
        ASSERT_TRUE(sendAll(server, std::string(100000, 'y')));
        ::close(server);
        ASSERT_TRUE(waitUntil([&] { return s == nullptr; }));
        pumpFor(50ms);
    }
    // Destroyed from OnSessionClosed fired inside Close, and from OnDataSent.
    for (int variant = 0; variant < 2; ++variant) {
        auto s = std::make_unique<TWSocket>();
        Recorder r(*s);
        int server = connectTo(*s, listener, r);
        ASSERT_GE(server, 0);
        if (variant == 0) {
            s->OnSessionClosed = [&](TWSocket&, std::uint16_t) { s.reset(); };
            s->Close();
        } else {
            s->OnDataSent = [&](TWSocket&, std::uint16_t) { s.reset(); };
            s->SendStr("bye");
            ASSERT_TRUE(waitUntil([&] { return s == nullptr; }));
        }
        EXPECT_EQ(s, nullptr);
        pumpFor(50ms);
        ::close(server);
    }
}

TEST(WSocket, HandlerMayRebindItsOwnEventWhileRunning) {
    // As a client does when a relocation hands the close to another handler: the running
    // handler's captures must stay valid after the rebinding.
    Listener listener;
    TWSocket s;
    Recorder r(s);
    int server = connectTo(s, listener, r);
    ASSERT_GE(server, 0);
    std::string seen;
    const std::string label(200, 'L'); // large enough that the closure lives on the heap
    s.OnSessionClosed = [&seen, &s, label](TWSocket&, std::uint16_t) {
        s.OnSessionClosed = nullptr;
        seen = label;
    };
    s.Close();
    EXPECT_EQ(seen, label);
    ::close(server);
}

TEST(WSocket, ErrnoValuesReadAsWinSockErrors) {
    struct {
        int errnoValue;
        int winsock;
        const char* text;
    } cases[] = {
        {0, 0, "No Error"},
        {ECONNREFUSED, 10061, "Connection refused"},
        {ECONNRESET, 10054, "Connection reset by peer"},
        {ETIMEDOUT, 10060, "Connection timed out"},
        {EHOSTUNREACH, 10065, "No route to host"},
        {ENETUNREACH, 10051, "Network is unreachable"},
        {EWOULDBLOCK, 10035, "Operation would block"},
        {EINPROGRESS, 10036, "Operation now in progress"},
        {ENOTCONN, 10057, "Socket is not connected"},
        {ECONNABORTED, 10053, "Connection aborted"},
        {EADDRINUSE, 10048, "Address already in use"},
        {EIO, 20000 + EIO, "Not a WinSock error"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(vornak::platform::winsockFromErrno(c.errnoValue), c.winsock) << c.text;
        EXPECT_EQ(WSocketErrorDesc(c.winsock), c.text);
    }
    EXPECT_EQ(WSocketErrorDesc(11001), "Host not found");
    EXPECT_EQ(WSocketErrorDesc(10004), "Interrupted system call");
    EXPECT_EQ(WSocketErrorDesc(12345), "Not a WinSock error");
}

TEST(WSocket, BufferBlocksFillDrainAndStartOver) {
    TBuffer b(0);
    EXPECT_EQ(b.Size(), 1514);
    const std::string data = pattern(2000);
    EXPECT_EQ(b.Write(data.data(), 2000), 1514) << "copies what fits";
    EXPECT_EQ(b.Write("z", 1), 0);
    char out[600];
    EXPECT_EQ(b.Read(out, 600), 600);
    EXPECT_EQ(std::string(out, 600), data.substr(0, 600));
    int count = 0;
    const char* rest = b.Peek(count);
    EXPECT_EQ(count, 914);
    EXPECT_EQ(std::string(rest, 4), data.substr(600, 4));
    EXPECT_EQ(b.Remove(5000), 914);
    EXPECT_EQ(b.Count(), 0);
    EXPECT_EQ(b.Write(data.data(), 2000), 1514) << "a drained block is reused from its start";
}

namespace {

// Whether the server side `fd` sees the client close it within 5 s (end or reset).
bool seesClose(int fd) {
    char c;
    return ::recv(fd, &c, 1, 0) <= 0;
}

std::size_t openDescriptors() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

// A socket connecting ahead whose first request (`request`) has gone out: the server's side
// of that connection and of the one opened ahead once it went out (-1 on failure).
struct AheadStart {
    int first = -1;
    int ahead = -1;
};

AheadStart sendFirstRequest(TWSocket& s, Listener& listener, Recorder& r,
                            const std::string& request) {
    s.SetConnectAhead(true);
    AheadStart start;
    start.first = connectTo(s, listener, r);
    if (start.first < 0) return start;
    s.SendStr(request);
    start.ahead = listener.acceptOne();
    EXPECT_EQ(recvExactly(start.first, request.size()), request);
    return start;
}

// Connects `s` again to `listener` (the server accepts when it likes); true once that is its
// `count`th connection.
bool connectAgain(TWSocket& s, Listener& listener, Recorder& r, std::size_t count) {
    s.SetAddr("127.0.0.1");
    s.SetPort(listener.port());
    s.Connect();
    return waitUntil([&] { return r.connected.size() == count; });
}

} // namespace

// Connecting ahead: once a request has gone out, the next connection to the same server is
// opened, and the next Connect there carries its request on it; a connection the server has
// closed meanwhile is passed over for a new one.
TEST(WSocket, AConnectionOpenedAheadCarriesTheNextRequestWhileFit) {
    Listener listener;
    TWSocket s;
    Recorder r(s);
    const AheadStart start = sendFirstRequest(s, listener, r, "one");
    ASSERT_GE(start.first, 0);
    ASSERT_GE(start.ahead, 0) << "opened once the request went out";
    ::close(start.first);
    ASSERT_TRUE(waitUntil([&] { return r.closed.size() == 1; }));

    ASSERT_TRUE(connectAgain(s, listener, r, 2));
    EXPECT_EQ(r.connected.back(), 0);
    s.SendStr("two");
    EXPECT_EQ(recvExactly(start.ahead, 3), "two")
        << "the request went on the connection opened ahead";

    const int unfit = listener.acceptOne(); // opened ahead after "two"
    ASSERT_GE(unfit, 0);
    ::close(unfit);
    ::close(start.ahead);
    ASSERT_TRUE(waitUntil([&] { return r.closed.size() == 2; }));
    pumpFor(20ms); // the close reaches the client's side of the unfit connection
    ASSERT_TRUE(connectAgain(s, listener, r, 3));
    const int fresh = listener.acceptOne();
    ASSERT_GE(fresh, 0) << "a new connection instead of the closed one";
    s.SendStr("three");
    EXPECT_EQ(recvExactly(fresh, 5), "three");
    s.Close();
    ::close(fresh);
}

// A connection opened ahead that the next Connect does not want (another server), or that
// nothing takes for a second, is closed; a socket without the option opens none.
TEST(WSocket, AConnectionOpenedAheadAndNotTakenIsClosed) {
    Listener a, b;
    TWSocket s;
    Recorder r(s);
    const AheadStart start = sendFirstRequest(s, a, r, "x");
    ASSERT_GE(start.first, 0);
    ASSERT_GE(start.ahead, 0);
    s.Close();
    ::close(start.first);

    ASSERT_TRUE(connectAgain(s, b, r, 2));
    const int second = b.acceptOne();
    ASSERT_GE(second, 0);
    EXPECT_TRUE(seesClose(start.ahead)) << "another server: the one opened ahead goes";
    s.SendStr("y");
    const int aheadToB = b.acceptOne();
    ASSERT_GE(aheadToB, 0);
    pumpFor(1200ms);
    EXPECT_TRUE(seesClose(aheadToB)) << "untaken for a second";
    s.Close();
    ::close(second);
    ::close(start.ahead);
    ::close(aheadToB);

    TWSocket plain;
    Recorder p(plain);
    const int only = connectTo(plain, a, p);
    ASSERT_GE(only, 0);
    plain.SendStr("z");
    EXPECT_EQ(recvExactly(only, 1), "z");
    pumpFor(50ms);
    EXPECT_FALSE(a.waiting()) << "no connection opened ahead without the option";
    plain.Close();
    ::close(only);
}

// A connection the server has ended is closed on our side once the next request has gone out
// (not between the answer and the next request), and within a second when none follows.
TEST(WSocket, AFinishedConnectionClosesAfterTheNextRequestOrWithinASecond) {
    Listener listener;
    TWSocket s;
    Recorder r(s);
    const AheadStart start = sendFirstRequest(s, listener, r, "a");
    ASSERT_GE(start.first, 0);
    ASSERT_GE(start.ahead, 0);
    ::close(start.first);
    ASSERT_TRUE(waitUntil([&] { return r.closed.size() == 1; }));
    const std::size_t whileFinishedWaits = openDescriptors();

    ASSERT_TRUE(connectAgain(s, listener, r, 2));
    s.SendStr("b");
    EXPECT_EQ(recvExactly(start.ahead, 1), "b");
    const int next = listener.acceptOne(); // opened ahead once "b" went out
    ASSERT_GE(next, 0);
    EXPECT_EQ(openDescriptors(), whileFinishedWaits + 1) << "the finished one went as this came";

    ::close(start.ahead); // the server ends the second connection
    ASSERT_TRUE(waitUntil([&] { return r.closed.size() == 2; }));
    pumpFor(1200ms);
    // Gone since: the server's side of the second connection, and on our side the second
    // connection (finished), the third (opened ahead, untaken) and the socket kept for the
    // next connection ahead.
    EXPECT_EQ(openDescriptors(), whileFinishedWaits + 1 - 4)
        << "nothing followed: the finished one and the one opened ahead are gone";
    ::close(next);
}
