#include "net/WSocket.h"

#include "net/ConnectAhead.h"
#include "net/TlsChannel.h"

#include "platform/HostLookup.h"
#include "platform/SocketErrors.h"
#include "platform/SocketNotifier.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vornak::net {

using platform::SocketReadiness;
namespace wsa = platform::wsa;

std::string WSocketErrorDesc(int error) {
    switch (error) {
    case 0:
        return "No Error";
    case 10004:
        return "Interrupted system call";
    case 10009:
        return "Bad file number";
    case 10013:
        return "Permission denied";
    case 10014:
        return "Bad address";
    case 10022:
        return "Invalid argument";
    case 10024:
        return "Too many open files";
    case 10035:
        return "Operation would block";
    case 10036:
        return "Operation now in progress";
    case 10037:
        return "Operation already in progress";
    case 10038:
        return "Socket operation on non-socket";
    case 10039:
        return "Destination address required";
    case 10040:
        return "Message too long";
    case 10041:
        return "Protocol wrong type for socket";
    case 10042:
        return "Protocol not available";
    case 10043:
        return "Protocol not supported";
    case 10044:
        return "Socket type not supported";
    case 10045:
        return "Operation not supported on socket";
    case 10046:
        return "Protocol family not supported";
    case 10047:
        return "Address family not supported by protocol family";
    case 10048:
        return "Address already in use";
    case 10049:
        return "Address not available";
    case 10050:
        return "Network is down";
    case 10051:
        return "Network is unreachable";
    case 10052:
        return "Network dropped connection on reset";
    case 10053:
        return "Connection aborted";
    case 10054:
        return "Connection reset by peer";
    case 10055:
        return "No buffer space available";
    case 10056:
        return "Socket is already connected";
    case 10057:
        return "Socket is not connected";
    case 10058:
        return "Can't send after socket shutdown";
    case 10059:
        return "Too many references: can't splice";
    case 10060:
        return "Connection timed out";
    case 10061:
        return "Connection refused";
    case 10062:
        return "Too many levels of symbolic links";
    case 10063:
        return "File name too long";
    case 10064:
        return "Host is down";
    case 10065:
        return "No route to host";
    case 10066:
        return "Directory not empty";
    case 10067:
        return "Too many processes";
    case 10068:
        return "Too many users";
    case 10069:
        return "Disc quota exceeded";
    case 10070:
        return "Stale NFS file handle";
    case 10071:
        return "Too many levels of remote in path";
    case 10091:
        return "Network sub-system is unusable";
    case 10092:
        return "WinSock DLL cannot support this application";
    case 10093:
        return "WinSock not initialized";
    case 11001:
        return "Host not found";
    case 11002:
        return "Non-authoritative host not found";
    case 11003:
        return "Non-recoverable error";
    case 11004:
        return "No Data";
    case wsTlsUntrusted:
        return "Certificate not trusted";
    case wsTlsFailed:
        return "Secure connection failed";
    default:
        return "Not a WinSock error";
    }
}

// ---------------------------------------------------------------------------------------
// TBuffer

TBuffer::TBuffer(int size) : m_data(static_cast<std::size_t>(size > 0 ? size : DefaultSize)) {}

int TBuffer::Write(const void* data, int len) {
    if (len <= 0) return 0;
    int room = Size() - m_wrCount;
    int count = std::min(len, room);
    if (count <= 0) return 0;
    std::memcpy(m_data.data() + m_wrCount, data, static_cast<std::size_t>(count));
    m_wrCount += count;
    return count;
}

int TBuffer::Read(void* data, int len) {
    if (len <= 0) return 0;
    int count = std::min(len, Count());
    if (count <= 0) return 0;
    std::memcpy(data, m_data.data() + m_rdCount, static_cast<std::size_t>(count));
    m_rdCount += count;
    compactWhenDrained();
    return count;
}

const char* TBuffer::Peek(int& len) const {
    len = Count();
    return m_data.data() + m_rdCount;
}

int TBuffer::Remove(int len) {
    if (len <= 0) return 0;
    int count = std::min(len, Count());
    m_rdCount += count;
    compactWhenDrained();
    return count;
}

void TBuffer::compactWhenDrained() {
    // A drained block starts over, so it can be filled again from its beginning.
    if (m_rdCount >= m_wrCount) m_rdCount = m_wrCount = 0;
}

// ---------------------------------------------------------------------------------------
// TWSocket: properties

namespace {

std::string format(const char* pattern, const std::string& text, int number) {
    char buffer[512];
    std::snprintf(buffer, sizeof buffer, pattern, text.c_str(), number);
    return buffer;
}

bool allDigits(const std::string& s) {
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string lower(std::string s) {
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// A failure while resolving Addr, Port or Proto: its message and the WinSock number.
struct ResolveError {
    std::string message;
    int error;
};

// Resolution of a host text to a network-order IPv4 address (a name is looked up in place).
bool resolveHost(const std::string& host, in_addr& out, ResolveError& failure) {
    std::string dotted;
    if (!platform::parseDottedAddress(host, &dotted)) {
        std::vector<std::string> addresses;
        int error = host.empty() ? wsa::InvalidArgument : platform::lookupHostNow(host, addresses);
        if (error != 0 || addresses.empty()) {
            if (error == 0) error = wsa::NoData;
            failure = {format("WSocketResolveHost: Cannot convert host address '%s', Error #%d",
                              host, error),
                       error};
            return false;
        }
        dotted = addresses.front();
    }
    ::inet_pton(AF_INET, dotted.c_str(), &out);
    return true;
}

bool resolvePort(const std::string& port, std::uint16_t& out, ResolveError& failure) {
    if (port.empty()) {
        failure = {"WSocketResolvePort: Invalid Port.", wsa::InvalidArgument};
        return false;
    }
    if (allDigits(port)) {
        long value = port.size() > 5 ? 70000 : std::stol(port);
        if (value <= 65535) {
            out = static_cast<std::uint16_t>(value);
            return true;
        }
    } else {
        servent entry{};
        servent* found = nullptr;
        char scratch[1024];
        if (::getservbyname_r(port.c_str(), "tcp", &entry, scratch, sizeof scratch, &found) == 0 &&
            found) {
            out = ntohs(static_cast<std::uint16_t>(found->s_port));
            return true;
        }
    }
    failure = {format("WSocketResolvePort: Cannot convert port '%s', Error #%d", port, wsa::NoData),
               wsa::NoData};
    return false;
}

bool resolveProto(const std::string& proto, ResolveError& failure) {
    if (proto.empty()) {
        failure = {"WSocketResolveProto: Invalid Protocol.", wsa::InvalidArgument};
        return false;
    }
    // Only TCP is offered by this socket; any other protocol cannot be used with it.
    const std::string p = lower(proto);
    if (p == "tcp" || p == "6") return true;
    const int error = 10043; // protocol not supported
    failure = {format("WSocketResolveProto: Cannot convert protocol '%s', Error #%d", proto, error),
               error};
    return false;
}

} // namespace

TWSocket::TWSocket() = default;

TWSocket::~TWSocket() {
    m_destroying = true;
    cancelLookupSilently();
    m_notifier.reset();
    m_channel.reset();
    if (m_fd >= 0) ::close(m_fd);
}

void TWSocket::SetTls(bool value) {
    if (m_state != wsClosed) throw ESocketException("Cannot change Tls if not closed");
    m_tls = value;
}

std::string TWSocket::TlsProtocol() const {
    return m_channel ? m_channel->protocol() : std::string();
}

void TWSocket::SetTlsHostName(const std::string& value) {
    if (m_state != wsClosed) throw ESocketException("Cannot change TlsHostName if not closed");
    m_tlsHostName = value;
}

void TWSocket::SetAddr(const std::string& value) {
    if (m_state != wsClosed) throw ESocketException("Cannot change Addr if not closed");
    m_addr = value;
}

void TWSocket::SetPort(const std::string& value) {
    if (m_state != wsClosed) throw ESocketException("Cannot change Port if not closed");
    m_port = value;
}

void TWSocket::SetProto(const std::string& value) {
    if (m_state != wsClosed) throw ESocketException("Cannot change Proto if not closed");
    m_proto = value;
}

void TWSocket::SetLocalAddr(const std::string& value) {
    if (m_state != wsClosed) throw ESocketException("Cannot change LocalAddr if not closed");
    m_localAddr = value;
}

void TWSocket::SetLocalPort(const std::string& value) {
    if (m_state != wsClosed) throw ESocketException("Cannot change LocalPort if not closed");
    m_localPort = value;
}

std::int64_t TWSocket::BufferedByteCount() const {
    std::int64_t total = 0;
    for (const TBuffer& b : m_sendQueue)
        total += b.Count();
    return total;
}

int TWSocket::RcvdCount() const {
    if (m_fd < 0) return 0;
    int count = 0;
    if (::ioctl(m_fd, FIONREAD, &count) < 0) count = 0;
    // Over TLS the kernel's count is ciphertext; what the channel has decrypted waits too.
    return m_channel ? count + m_channel->pending() : count;
}

bool TWSocket::Quiet() const {
    if (m_state != wsConnected || m_fd < 0 || m_peerClosed) return false;
    if (m_channel && m_channel->pending() > 0) return false;
    char byte = 0;
    const ssize_t n = ::recv(m_fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    // A byte waits (n > 0), the peer has closed (0), or the connection failed: not quiet.
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

// ---------------------------------------------------------------------------------------
// Triggers: each fires its event only when one is bound. The handler runs from a copy, so
// that it may rebind or clear the event, or destroy the socket, while it runs.

namespace {
template <class Event, class... Args> bool fire(const Event& event, Args&&... args) {
    if (!event) return false;
    Event handler = event;
    handler(std::forward<Args>(args)...);
    return true;
}
} // namespace

void TWSocket::TriggerDnsLookupDone(std::uint16_t error) {
    fire(OnDnsLookupDone, *this, error);
}
void TWSocket::TriggerSessionConnected(std::uint16_t error) {
    fire(OnSessionConnected, *this, error);
}
bool TWSocket::TriggerDataAvailable(std::uint16_t error) {
    return fire(OnDataAvailable, *this, error);
}
void TWSocket::TriggerDataSent(std::uint16_t error) {
    fire(OnDataSent, *this, error);
}
void TWSocket::TriggerSessionClosed(std::uint16_t error) {
    fire(OnSessionClosed, *this, error);
}
void TWSocket::TriggerChangeState(TSocketState oldState, TSocketState newState) {
    fire(OnChangeState, *this, oldState, newState);
}
void TWSocket::TriggerError() {
    fire(OnError, *this);
}
void TWSocket::TriggerBgException(const std::exception& e, bool& canClose) {
    fire(OnBgException, *this, e, canClose);
}

// ---------------------------------------------------------------------------------------
// Reporting

bool TWSocket::changeState(TSocketState newState) {
    TSocketState old = m_state;
    m_state = newState;
    if (old == newState) return true;
    const auto alive = m_life.watch();
    TriggerChangeState(old, newState);
    return !alive.expired();
}

bool TWSocket::raiseException(const std::string& message) {
    if (!OnError) throw ESocketException(message);
    const auto alive = m_life.watch();
    TriggerError();
    return !alive.expired();
}

bool TWSocket::socketError(const std::string& function, int error) {
    if (error == wsa::ConnReset || error == wsa::NotConnected) {
        releaseHandle();
        if (!changeState(wsClosed)) return false;
    }
    m_lastError = error;
    return raiseException("Error " + std::to_string(error) + " in function " + function + "\r\n" +
                          WSocketErrorDesc(error));
}

void TWSocket::deliverBgException(const std::exception& e) {
    const auto alive = m_life.watch();
    bool canClose = true;
    try {
        TriggerBgException(e, canClose);
    } catch (...) {
        // a failing exception handler must not take the event loop down
    }
    if (alive.expired() || !canClose) return;
    try {
        Abort();
    } catch (...) {
    }
}

void TWSocket::guardedFromEventLoop(const std::function<void()>& body) {
    const auto alive = m_life.watch();
    try {
        body();
    } catch (const std::exception& e) {
        if (!alive.expired()) deliverBgException(e);
    } catch (...) {
        if (!alive.expired()) deliverBgException(std::runtime_error("Unknown exception"));
    }
}

// ---------------------------------------------------------------------------------------
// Name lookup

void TWSocket::DnsLookup(const std::string& hostName) {
    if (hostName.empty()) {
        if (!raiseException("DNS lookup: invalid host name.")) return;
        m_lastError = wsa::InvalidArgument;
        TriggerDnsLookupDone(wsa::InvalidArgument);
        return;
    }
    cancelLookupSilently();
    m_dnsResult.clear();
    m_dnsResultList.clear();

    std::string dotted;
    if (platform::parseDottedAddress(hostName, &dotted)) {
        m_dnsResult = dotted;
        m_dnsResultList.push_back(dotted);
        TriggerDnsLookupDone(0);
        return;
    }

    if (!m_lookup) m_lookup = std::make_unique<platform::HostLookup>();
    const std::uint64_t id = ++m_lookupCounter;
    m_lookupId = id;
    int error = m_lookup->start(hostName, [this, id](int err, std::vector<std::string> addresses) {
        onLookupFinished(id, err, std::move(addresses));
    });
    if (error != 0) {
        m_lookupId = 0;
        m_lastError = error;
        (void)raiseException(format("%s: can't start DNS lookup, error #%d", hostName, error));
    }
}

void TWSocket::cancelLookupSilently() {
    if (m_lookupId == 0) return;
    m_lookupId = 0;
    if (m_lookup) m_lookup->cancel();
}

void TWSocket::CancelDnsLookup() {
    if (m_lookupId == 0) return;
    cancelLookupSilently();
    if (!m_destroying) TriggerDnsLookupDone(wsa::Interrupted);
}

void TWSocket::onLookupFinished(std::uint64_t lookupId, int error,
                                std::vector<std::string> addresses) {
    if (lookupId != m_lookupId) return; // superseded or cancelled
    m_lookupId = 0;
    if (error == 0) {
        m_dnsResultList = std::move(addresses);
        m_dnsResult = m_dnsResultList.empty() ? std::string() : m_dnsResultList.front();
    }
    guardedFromEventLoop([&] { TriggerDnsLookupDone(static_cast<std::uint16_t>(error)); });
}

// ---------------------------------------------------------------------------------------
// Connecting

void TWSocket::Connect() {
    if (!connectPropertiesSet()) return;
    ResolveError failure;
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    std::uint16_t port = 0;
    if (!resolveProto(m_proto, failure) || !resolvePort(m_port, port, failure) ||
        !resolveHost(m_addr, remote.sin_addr, failure)) {
        m_lastError = failure.error;
        (void)raiseException("connect: " + failure.message);
        return;
    }
    remote.sin_port = htons(port);

    bool connectedAhead = false;
    int fd = takeConnectionAhead(remote, connectedAhead);
    const bool openedAhead = fd >= 0;
    if (!openedAhead)
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) {
        (void)socketError("Connect (socket)", platform::winsockFromErrno(errno));
        return;
    }
    const std::uint64_t connection = openConnection(fd);
    m_remoteAddr = remote.sin_addr.s_addr;
    m_remotePort = remote.sin_port;
    if (!changeState(wsOpened) || connection != m_connectionId) return;
    if (!bindLocal() || !setConnectOptions()) return;
    // A connection opened ahead is connected or on its way: its end is reported as a new
    // one's would be (at once when it is connected already).
    if (openedAhead)
        watchConnect(connection, connectedAhead ? platform::SocketStart::ConnectedAnnounced
                                                : platform::SocketStart::Connecting);
    else
        startConnect(remote, connection);
}

void TWSocket::SetConnectAhead(bool value) {
    if (!value)
        m_ahead.reset();
    else if (!m_ahead)
        m_ahead = std::make_unique<ConnectAhead>();
}

// A socket bound to a chosen local address cannot take a connection made without it.
int TWSocket::takeConnectionAhead(const sockaddr_in& remote, bool& connected) {
    if (!m_ahead || boundLocally()) return -1;
    return m_ahead->take(remote, connected);
}

void TWSocket::openConnectionAhead() {
    if (!m_ahead || m_aheadOpened || boundLocally()) return;
    m_aheadOpened = true;
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_addr.s_addr = m_remoteAddr;
    remote.sin_port = m_remotePort;
    m_ahead->open(remote);
}

bool TWSocket::connectPropertiesSet() {
    const char* missing = nullptr;
    if (m_fd >= 0 && m_state != wsClosed)
        missing = "Connect: Socket already in use";
    else if (m_port.empty())
        missing = "Connect: No Port Specified";
    else if (m_addr.empty())
        missing = "Connect: No IP Address Specified";
    else if (m_proto.empty())
        missing = "Connect: No Protocol Specified";
    if (!missing) return true;
    (void)raiseException(missing);
    return false;
}

std::uint64_t TWSocket::openConnection(int fd) {
    m_fd = fd;
    m_closedFired = false;
    m_peerClosed = false;
    m_readToEnd = false;
    m_aheadOpened = false;
    m_readCount = 0;
    m_lastError = 0;
    m_tlsErrorText.clear();
    dropUnsent();
    m_allSent = true;
    m_writeNoticePending = false;
    return ++m_connectionId;
}

// The local address and port, when they are set to anything but "any".
bool TWSocket::boundLocally() const {
    return !(m_localPort == "0" && m_localAddr == "0.0.0.0");
}

bool TWSocket::bindLocal() {
    if (!boundLocally()) return true;
    ResolveError failure;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    std::uint16_t localPort = 0;
    if (!resolvePort(m_localPort.empty() ? std::string("0") : m_localPort, localPort, failure) ||
        !resolveHost(m_localAddr.empty() ? std::string("0.0.0.0") : m_localAddr, local.sin_addr,
                     failure)) {
        m_lastError = failure.error;
        (void)raiseException("connect: " + failure.message);
        return false;
    }
    local.sin_port = htons(localPort);
    if (::bind(m_fd, reinterpret_cast<sockaddr*>(&local), sizeof local) < 0) {
        (void)socketError("bind", platform::winsockFromErrno(errno));
        return false;
    }
    return true;
}

bool TWSocket::setConnectOptions() {
    if (m_lingerOnOff != wsLingerNoSet) {
        linger li{};
        li.l_onoff = m_lingerOnOff == wsLingerOn ? 1 : 0;
        li.l_linger = m_lingerTimeout;
        ::setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &li, sizeof li); // best effort, as ever
    }
    const int on = 1;
    if (::setsockopt(m_fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) < 0) {
        (void)socketError("setsockopt(SO_KEEPALIVE)", platform::winsockFromErrno(errno));
        return false;
    }
    // Address reuse matters only to a socket bound to a chosen local address.
    if (!boundLocally()) return true;
    if (::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) < 0) {
        (void)socketError("setsockopt(SO_REUSEADDR)", platform::winsockFromErrno(errno));
        return false;
    }
    return true;
}

void TWSocket::watchConnect(std::uint64_t connection, platform::SocketStart start) {
    m_notifier = std::make_unique<platform::SocketNotifier>(
        m_fd, start, [this, connection](SocketReadiness what, int error) {
            onReadiness(connection, what, error);
        });
    (void)changeState(wsConnecting);
}

void TWSocket::startConnect(const sockaddr_in& remote, std::uint64_t connection) {
    const int rc = ::connect(m_fd, reinterpret_cast<const sockaddr*>(&remote), sizeof remote);
    const int err = rc == 0 ? 0 : errno;
    if (err == 0 || err == EINPROGRESS) {
        // The trusted authorities are read while the connect's round trip runs.
        if (m_tls) TlsChannel::Prepare(TlsChannel::CaFileFromEnv());
        watchConnect(connection, platform::SocketStart::Connecting);
        return;
    }
    const int error = platform::winsockFromErrno(err);
    switch (err) {
    case ECONNREFUSED:
    case ETIMEDOUT:
    case ENETUNREACH:
    case EHOSTUNREACH:
    case ECONNRESET:
        // The connection attempt itself failed (on loopback the answer can come before
        // connect() returns). Such failures are the outcome of the attempt, reported as for
        // an attempt that fails later: through OnSessionConnected, from the event loop.
        if (!changeState(wsConnecting) || connection != m_connectionId) return;
        platform::MessageQueue::forCurrentThread().postTask(
            m_life.guard(), [this, connection, error] {
                if (connection != m_connectionId) return;
                onReadiness(connection, SocketReadiness::ConnectDone, error);
            });
        return;
    default:
        (void)socketError("Connect", error);
        return;
    }
}

// ---------------------------------------------------------------------------------------
// Readiness from the event loop

void TWSocket::onReadiness(std::uint64_t connection, SocketReadiness what, int error) {
    if (connection != m_connectionId || m_fd < 0) return; // a notice for an earlier handle
    // By value: small enough for the function object to hold without the heap.
    guardedFromEventLoop([this, what, error] { handleReadiness(what, error); });
}

void TWSocket::handleReadiness(SocketReadiness what, int error) {
    const auto alive = m_life.watch();
    const std::uint64_t connection = m_connectionId;
    const auto stillCurrent = [&] { return !alive.expired() && connection == m_connectionId; };

    if (m_handshaking) {
        continueHandshake(what == SocketReadiness::PeerClosed);
        return;
    }
    switch (what) {
    case SocketReadiness::ConnectDone: {
        if (m_state != wsConnecting) return;
        if (error == 0 && m_tls) {
            startHandshake();
            return;
        }
        if (error == 0) {
            if (!changeState(wsConnected) || !stillCurrent()) return;
        } else {
            m_lastError = error;
            m_notifier.reset();
        }
        TriggerSessionConnected(static_cast<std::uint16_t>(error));
        if (!stillCurrent()) return;
        if (error != 0 && m_state != wsClosed) Close();
        return;
    }
    case SocketReadiness::Readable:
        receiveLoop();
        return;
    case SocketReadiness::Writable:
        tryToSend();
        if (!stillCurrent()) return;
        if (m_allSent) TriggerDataSent(0);
        return;
    case SocketReadiness::PeerClosed:
        if (m_state == wsConnecting) return;
        m_peerClosed = true;
        // When every byte before the close is known to be read, a read can only find the end:
        // it is answered without asking the socket. (A secure channel may still hold bytes it
        // has decrypted: it is always asked.)
        m_readToEnd = !m_channel && m_notifier && m_notifier->readToTheEnd();
        // Whatever arrived before the close is delivered before the close is reported.
        receiveLoop();
        if (!stillCurrent()) return;
        if (!m_closedFired) {
            m_closedFired = true;
            TriggerSessionClosed(static_cast<std::uint16_t>(error));
            if (!stillCurrent()) return;
        }
        if (m_state != wsClosed) internalClose(true, 0);
        return;
    }
}

void TWSocket::StartTls(const std::string& serverPort) {
    if (m_state != wsConnected || m_channel || m_fd < 0) {
        m_lastError = wsa::NotConnected;
        (void)raiseException("StartTls: Socket not connected");
        return;
    }
    const std::uint64_t connection = m_connectionId;
    if (!changeState(wsConnecting) || connection != m_connectionId) return;
    sendSmallWritesAtOnce();
    const std::string& host = m_tlsHostName.empty() ? m_addr : m_tlsHostName;
    const std::string& port = serverPort.empty() ? m_port : serverPort;
    m_channel = std::make_unique<TlsChannel>(m_fd, host, port, TlsChannel::CaFileFromEnv());
    m_handshaking = true;
    platform::MessageQueue::forCurrentThread().postTask(m_life.guard(), [this, connection] {
        if (connection != m_connectionId || !m_handshaking) return;
        guardedFromEventLoop([this] { continueHandshake(); });
    });
}

// TLS writes its handshake messages and the first request in separate small writes; with
// Nagle's rule the request would wait for the server's delayed acknowledgement (some 40 ms a
// connection). The records are whole messages already, so they go out at once.
void TWSocket::sendSmallWritesAtOnce() {
    const int on = 1;
    ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on); // best effort
}

// A server that writes an answer's head and its body apart with Nagle's rule on (nginx with
// tcp_nodelay off, older Node.js, many small embedded servers) holds the body back until the
// head is acknowledged. Linux delays that acknowledgement, up to 40 ms, on a connection it
// takes for an exchange of requests and answers, which is what a kept connection is: every
// answer on it waited. Asked once a request has gone out, the kernel acknowledges the answer's
// first segments at once. (Not sticky: the next request would put the delay back.)
void TWSocket::askForPromptAcknowledgements() {
    const int on = 1;
    ::setsockopt(m_fd, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on); // best effort
}

void TWSocket::startHandshake() {
    sendSmallWritesAtOnce();
    const std::string& host = m_tlsHostName.empty() ? m_addr : m_tlsHostName;
    m_channel = std::make_unique<TlsChannel>(m_fd, host, m_port, TlsChannel::CaFileFromEnv(),
                                             m_tlsOfferHttp2);
    m_handshaking = true;
    continueHandshake();
}

// Each readiness report while handshaking moves the handshake on by what it waits for; the
// connection counts as made (or failed) only when the handshake has ended.
void TWSocket::continueHandshake(bool peerClosed) {
    const auto alive = m_life.watch();
    const std::uint64_t connection = m_connectionId;
    TlsChannel::Step step = m_channel->handshake();
    // A peer that has closed sends nothing more: a handshake still waiting has failed.
    const bool waiting = step == TlsChannel::Step::WantRead || step == TlsChannel::Step::WantWrite;
    if (peerClosed && waiting) step = TlsChannel::Step::Closed;
    switch (step) {
    case TlsChannel::Step::WantRead:
        m_notifier->setWriteWanted(false);
        m_notifier->rearmRead();
        return;
    case TlsChannel::Step::WantWrite:
        m_notifier->setWriteWanted(true);
        return;
    case TlsChannel::Step::Done:
        m_handshaking = false;
        m_notifier->setWriteWanted(false);
        m_notifier->rearmRead();
        if (!changeState(wsConnected) || connection != m_connectionId) return;
        TriggerSessionConnected(0);
        if (!alive.expired() && connection == m_connectionId && m_channel &&
            m_channel->pending() > 0)
            postReadNotice();
        return;
    case TlsChannel::Step::Closed:
    case TlsChannel::Step::Failed:
        break;
    }
    m_handshaking = false;
    m_tlsErrorText = m_channel->errorText();
    if (m_tlsErrorText.empty())
        m_tlsErrorText = "Secure connection failed:  the server closed the connection";
    const std::uint16_t error = m_channel->untrusted() ? wsTlsUntrusted : wsTlsFailed;
    m_lastError = error;
    m_notifier.reset();
    TriggerSessionConnected(error);
    if (alive.expired() || connection != m_connectionId) return;
    if (m_state != wsClosed) Close();
}

void TWSocket::postReadNotice() {
    if (m_readNoticePending) return;
    m_readNoticePending = true;
    const std::uint64_t connection = m_connectionId;
    platform::MessageQueue::forCurrentThread().postTask(m_life.guard(), [this, connection] {
        if (connection != m_connectionId) return;
        m_readNoticePending = false;
        if (m_channel && m_channel->pending() > 0)
            onReadiness(connection, SocketReadiness::Readable, 0);
    });
}

void TWSocket::receiveLoop() {
    const auto alive = m_life.watch();
    const std::uint64_t connection = m_connectionId;
    for (;;) {
        m_lastError = 0;
        m_readThisPass = false;
        m_readShort = false;
        bool handled = false;
        try {
            handled = TriggerDataAvailable(0);
        } catch (...) {
            // A handler that raises ends this round of reading; the exception goes no
            // further.
            return;
        }
        if (alive.expired() || connection != m_connectionId || m_fd < 0) return;
        if (!handled) {
            char discard[1024];
            if (Receive(discard, sizeof discard) <= 0) return;
        }
        if (m_componentOptions & wsoNoReceiveLoop) return;
        if (m_lastError != 0) return;
        // A handler that read nothing would be called forever: wait for the next report.
        if (!m_readThisPass) return;
        // A read that got less than it asked for emptied the socket; what arrives later is
        // reported afresh.
        if (m_readShort || RcvdCount() == 0) return;
    }
}

// ---------------------------------------------------------------------------------------
// Sending and receiving

int TWSocket::Send(const void* data, int len) {
    if (m_state != wsConnected) {
        (void)socketError("Send", wsa::NotConnected);
        return -1;
    }
    if (len <= 0) return 0;
    const char* bytes = static_cast<const char*>(data);
    int left = len;
    if (m_sendQueue.empty()) m_sendQueue.emplace_back();
    while (left > 0) {
        int n = m_sendQueue.back().Write(bytes, left);
        bytes += n;
        left -= n;
        if (left > 0) m_sendQueue.emplace_back();
    }
    m_allSent = false;

    const auto alive = m_life.watch();
    const std::uint64_t connection = m_connectionId;
    tryToSend();
    if (alive.expired()) return len;
    // Everything went out at once: OnDataSent still comes later, through the event loop.
    if (connection == m_connectionId && m_allSent && m_fd >= 0) postWriteNotice();
    return len;
}

void TWSocket::postWriteNotice() {
    if (m_writeNoticePending) return;
    m_writeNoticePending = true;
    const std::uint64_t connection = m_connectionId;
    platform::MessageQueue::forCurrentThread().postTask(m_life.guard(), [this, connection] {
        if (connection != m_connectionId) return;
        m_writeNoticePending = false;
        onReadiness(connection, SocketReadiness::Writable, 0);
    });
}

void TWSocket::tryToSend() {
    if (m_fd < 0 || BufferedByteCount() == 0) {
        m_allSent = true;
        if (m_notifier) m_notifier->setWriteWanted(false);
        return;
    }
    while (!m_sendQueue.empty()) {
        TBuffer& block = m_sendQueue.front();
        int count = 0;
        const char* bytes = block.Peek(count);
        if (count > 0) {
            int error = 0;
            const long sent = sendSome(bytes, count, error);
            if (sent < 0) {
                if (error == wsa::WouldBlock) {
                    if (m_notifier) m_notifier->setWriteWanted(true);
                    return;
                }
                if (error == wsa::ConnReset || error == wsa::NotSocket ||
                    error == wsa::NotConnected || error == wsa::InvalidArgument ||
                    error == wsa::ConnAborted) {
                    m_lastError = error;
                    internalClose(true, static_cast<std::uint16_t>(error));
                    return;
                }
                (void)socketError("TryToSend failed", error);
                return;
            }
            block.Remove(static_cast<int>(sent));
        }
        if (block.Count() > 0) continue; // partly taken: the next send says would-block
        if (m_sendQueue.size() == 1) break;
        m_sendQueue.pop_front();
    }
    m_allSent = true;
    askForPromptAcknowledgements();
    if (m_notifier) m_notifier->setWriteWanted(false);
    // The request has gone out: while its answer is awaited, the next connection gets ready.
    openConnectionAhead();
}

void TWSocket::dropUnsent() {
    if (m_sendQueue.empty()) return;
    // The first block stays, empty, for the next connection's request: a socket sends one
    // request a connection, and would otherwise take a block from the heap for each.
    m_sendQueue.erase(std::next(m_sendQueue.begin()), m_sendQueue.end());
    TBuffer& first = m_sendQueue.front();
    first.Remove(first.Count());
}

long TWSocket::sendSome(const char* bytes, int count, int& error) {
    if (!m_channel) {
        const ssize_t sent = ::send(m_fd, bytes, static_cast<std::size_t>(count), MSG_NOSIGNAL);
        if (sent < 0) error = platform::winsockFromErrno(errno);
        return sent;
    }
    TlsChannel::Step step = TlsChannel::Step::Done;
    const int sent = m_channel->write(bytes, count, step);
    if (sent > 0) return sent;
    const bool waiting = step == TlsChannel::Step::WantRead || step == TlsChannel::Step::WantWrite;
    error = waiting ? wsa::WouldBlock : wsa::ConnReset;
    return -1;
}

int TWSocket::Receive(void* buffer, int len) {
    if (m_fd < 0) {
        m_lastError = wsa::NotSocket;
        return -1;
    }
    if (m_channel) return receiveTls(buffer, len);
    ssize_t n =
        m_readToEnd ? 0 : ::recv(m_fd, buffer, static_cast<std::size_t>(std::max(len, 0)), 0);
    if (n < 0) {
        m_lastError = platform::winsockFromErrno(errno);
        if (m_lastError == wsa::WouldBlock && m_notifier) m_notifier->rearmRead();
        return -1;
    }
    m_readCount += n;
    m_readShort = n < len;
    if (n > 0) {
        m_readThisPass = true;
        if (m_notifier) m_notifier->rearmRead();
    }
    if (m_readShort && m_notifier) m_notifier->noteDrained();
    return static_cast<int>(n);
}

int TWSocket::receiveTls(void* buffer, int len) {
    if (m_handshaking) {
        m_lastError = wsa::WouldBlock;
        return -1;
    }
    if (len <= 0) return 0;
    TlsChannel::Step step = TlsChannel::Step::Done;
    const int n = m_channel->read(buffer, len, step);
    if (n > 0) {
        m_readCount += n;
        m_readThisPass = true;
        if (m_notifier) m_notifier->rearmRead();
        // Decrypted bytes left in the channel raise no readiness report of their own.
        if (m_channel->pending() > 0) postReadNotice();
        return n;
    }
    switch (step) {
    case TlsChannel::Step::Closed:
        return 0;
    case TlsChannel::Step::WantRead:
    case TlsChannel::Step::WantWrite:
    case TlsChannel::Step::Done:
        m_lastError = wsa::WouldBlock;
        if (m_notifier) m_notifier->rearmRead();
        return -1;
    case TlsChannel::Step::Failed:
        break;
    }
    // A damaged record ends the connection as a reset would; the close is reported later,
    // never inside this call.
    m_lastError = wsa::ConnReset;
    const std::uint64_t connection = m_connectionId;
    platform::MessageQueue::forCurrentThread().postTask(m_life.guard(), [this, connection] {
        if (connection == m_connectionId)
            onReadiness(connection, SocketReadiness::PeerClosed, wsa::ConnReset);
    });
    return -1;
}

// ---------------------------------------------------------------------------------------
// Closing

void TWSocket::releaseHandle() {
    // A connection that is over on both sides (the peer closed, our close resets) may be
    // closed later, when connecting ahead: once the next request has gone out.
    const bool closeLater = m_ahead && m_fd >= 0 && m_peerClosed && closeResets();
    if (m_notifier && m_fd >= 0 && !closeLater) m_notifier->descriptorClosing();
    m_notifier.reset(); // before the descriptor: the notifier watches it
    m_channel.reset();
    m_handshaking = false;
    m_readNoticePending = false;
    if (closeLater)
        m_ahead->closeLater(m_fd);
    else if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    ++m_connectionId; // notices still on their way belong to the old handle
    dropUnsent();
    m_allSent = true;
    m_writeNoticePending = false;
}

void TWSocket::resetSettings() {
    m_addr.clear();
    m_port.clear();
    m_proto = "tcp";
    m_localAddr = "0.0.0.0";
    m_localPort = "0";
    // Abort's switch to no lingering holds for the connection it ended only.
    m_lingerOnOff = wsLingerOn;
    m_lingerTimeout = 0;
}

void TWSocket::internalClose(bool orderly, std::uint16_t error) {
    if (m_fd < 0) {
        if (m_state == wsClosed) return;
        if (!changeState(wsClosed)) return;
        if (m_state == wsClosed) resetSettings();
        return;
    }
    if (m_state == wsClosed) return;

    // The sending side is shut down first, unless the peer has closed and the close resets
    // the connection anyway (lingering on, without time): the peer would get the end of our
    // side and the reset at once, and nothing reads the end any more. A secure channel always
    // says it is done: only then may its session be resumed.
    if (orderly && m_state == wsConnected) {
        if (m_channel) m_channel->shutdown();
        if (!(m_peerClosed && closeResets())) ::shutdown(m_fd, SHUT_WR);
    }
    releaseHandle();
    const std::uint64_t connection = m_connectionId;
    const auto alive = m_life.watch();
    if (!changeState(wsClosed) || connection != m_connectionId) return;
    if (!m_destroying && !m_closedFired) {
        m_closedFired = true;
        TriggerSessionClosed(error);
        if (alive.expired()) return;
    }
    // A handler that started a new connection keeps its settings.
    if (connection == m_connectionId && m_state == wsClosed) resetSettings();
}

void TWSocket::Close() {
    internalClose(true, 0);
}

void TWSocket::Abort() {
    const auto alive = m_life.watch();
    CancelDnsLookup();
    if (alive.expired()) return;
    dropUnsent();
    m_allSent = true;
    if (m_state == wsConnected && m_fd >= 0) {
        linger li{};
        li.l_onoff = 0;
        ::setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &li, sizeof li);
        m_lingerOnOff = wsLingerOff;
    }
    internalClose(false, 0);
}

} // namespace vornak::net
