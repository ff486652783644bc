// The HTTP client's reading of a response, through the real socket layer on loopback.
//
// Input layout:
//   byte 0       flags: 1 HEAD instead of GET, 2 through a proxy (with proxy credentials and a
//                cookie), 4 with server credentials, 8 with a body stream
//   byte 1       number of pieces n (at most 31) the response is cut into
//   n bytes      the length of each piece (1..256); what is left goes as one last piece
//   the rest     the response bytes, served on every connection the client makes (so a
//                Location answer is served again to the relocated request)
//
// The fuzz target itself is the server: a non-blocking listening socket on 127.0.0.1, driven
// from the same thread as the client, which sends each piece and lets the client's event loop
// run before the next one, so the pieces arrive as separate reads. Relocations to anywhere but
// this server are aborted (nothing leaves the machine). Besides the sanitizers' findings, a
// request that never ends, or ends other than exactly once, a connection opened after the
// request ended, and a request head that is split or carries the site's credentials or cookie
// elsewhere, stop the run.
#include "net/HttpCli.h"
#include "net/HttpEncodings.h"
#include "net/Stream.h"
#include "platform/MessagePump.h"

#include <QCoreApplication>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace vornak;
using namespace std::chrono_literals;

namespace {

int g_listener = -1;
std::string g_port;

void fatal(const char* what) {
    std::fprintf(stderr, "http_response_fuzzer: %s\n", what);
    std::abort();
}

void openListener() {
    g_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (g_listener < 0 || ::bind(g_listener, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        ::listen(g_listener, 16) != 0 ||
        ::getsockname(g_listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        fatal("cannot listen on 127.0.0.1");
    g_port = std::to_string(ntohs(addr.sin_port));
}

// Runs the client's events until `done` holds, looking at least every millisecond: the
// listener and the accepted connections are not watched by the event loop, so waiting for the
// loop's next event alone could wait for the client's own timeout. `done` is asked more than
// once after it first holds. False after `timeout`.
bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        platform::runUntil(done, 1ms);
    }
    return true;
}

struct Input {
    unsigned flags = 0;
    std::vector<std::size_t> pieces;
    std::string response;
};

Input split(const std::uint8_t* data, std::size_t size) {
    Input in;
    std::size_t pos = 0;
    if (pos < size) in.flags = data[pos++];
    std::size_t count = pos < size ? (data[pos++] & 31u) : 0;
    for (; count > 0 && pos < size; --count)
        in.pieces.push_back(std::size_t(data[pos++]) + 1);
    in.response.assign(reinterpret_cast<const char*>(data + pos), size - pos);
    return in;
}

bool equalsNoCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// A request head the client sent: every line ends in CR LF and no CR or LF stands anywhere
// else, whatever a relocation put into the request line; the site's credentials and cookie go
// to the site alone (through the proxy the request line names the site).
void checkRequestHead(const std::string& request, bool viaProxy) {
    const std::size_t end = request.find("\r\n\r\n");
    if (end == std::string::npos) return; // the client went away while sending
    const std::string head = request.substr(0, end + 2);
    for (std::size_t i = 0; i < head.size(); ++i) {
        if (head[i] == '\r' && (i + 1 >= head.size() || head[i + 1] != '\n'))
            fatal("a lone CR in a request head");
        if (head[i] == '\n' && (i == 0 || head[i - 1] != '\r'))
            fatal("a lone LF in a request head");
    }
    const std::string line = head.substr(0, head.find("\r\n"));
    if (line.rfind("GET ", 0) != 0 && line.rfind("HEAD ", 0) != 0)
        fatal("a request line without its method");
    if (line.size() < 9 || line.compare(line.size() - 9, 9, " HTTP/1.0") != 0)
        fatal("a request line without its version");
    if (!viaProxy) return; // every request goes to this server, which is the site
    const std::string target =
        line.substr(line.find(' ') + 1, line.size() - 9 - line.find(' ') - 1);
    std::string proto, user, pass, host, port, path;
    net::ParseURL(target, proto, user, pass, host, port, path);
    const bool toSite = equalsNoCase(host, "site.invalid");
    const bool toSitePort = toSite && (port.empty() || port == "80");
    if (head.find("\r\nAuthorization: ") != std::string::npos && !toSitePort)
        fatal("credentials sent to another server");
    if (head.find("\r\nCookie: ") != std::string::npos && !toSite)
        fatal("the cookie sent to another host");
}

// One accepted connection of the client, served from this thread.
class Connection {
  public:
    explicit Connection(int fd) : m_fd(fd) {}
    ~Connection() { ::close(m_fd); }

    // Reads whatever the client has sent; true once the request head is complete or the
    // client closed its side.
    bool readRequest() {
        char buf[4096];
        for (;;) {
            const ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
            if (n > 0) {
                m_request.append(buf, std::size_t(n));
                continue;
            }
            if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
                m_peerGone = true;
            break;
        }
        return m_peerGone || m_request.find("\r\n\r\n") != std::string::npos;
    }

    // Sends `bytes` whole, letting the client read while the socket is full. False when the
    // client has gone (it may end a request before the whole response was sent).
    bool send(const char* bytes, std::size_t len, const std::function<bool()>& clientDone) {
        while (len > 0) {
            const ssize_t n = ::send(m_fd, bytes, len, MSG_NOSIGNAL);
            if (n > 0) {
                bytes += n;
                len -= std::size_t(n);
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
                if (clientDone()) return false;
                platform::runUntil([] { return false; }, 1ms);
                continue;
            }
            return false;
        }
        return true;
    }

    void finish() { ::shutdown(m_fd, SHUT_WR); }
    const std::string& request() const { return m_request; }

  private:
    int m_fd;
    std::string m_request;
    bool m_peerGone = false;
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    // The event loop needs an application object for the whole run.
    static QCoreApplication app(*argc, *argv);
    openListener();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Input in = split(data, size);
    const bool viaProxy = in.flags & 2;

    auto http = std::make_unique<net::THttpCli>();
    net::TMemoryStream body;
    int done = 0;
    http->OnRequestDone = [&done](net::THttpCli&, net::THttpRequest, std::uint16_t) { ++done; };
    http->OnLocationChange = [viaProxy](net::THttpCli& c) {
        // Only this server may be contacted; through the proxy every hop comes here anyway.
        if (!viaProxy && (c.HostName() != "127.0.0.1" || c.Port() != g_port)) c.Abort();
    };
    http->MaxRelocations = 3;
    http->ConnectTimeout = 2000ms;
    http->ReceiveTimeout = 2000ms;
    if (viaProxy) {
        http->URL = "http://site.invalid/dir/page.html";
        http->Proxy = "127.0.0.1";
        http->ProxyPort = g_port;
        http->ProxyUsername = "pu";
        http->ProxyPassword = "pp";
        http->Cookie = "sid=1";
    } else {
        http->URL = "http://127.0.0.1:" + g_port + "/dir/page.html";
    }
    if (in.flags & 4) {
        http->Username = "user";
        http->Password = "secret";
    }
    if (in.flags & 8) http->BodyStream = &body;

    if (in.flags & 1)
        http->HeadASync();
    else
        http->GetASync();

    const auto clientDone = [&done] { return done > 0; };
    std::size_t served = 0;
    std::int64_t sentBytes = 0;
    while (!clientDone()) {
        int fd = -1;
        const bool accepted = waitFor(
            [&] {
                if (fd < 0)
                    fd = ::accept4(g_listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
                return fd >= 0 || clientDone();
            },
            5000ms);
        if (!accepted) fatal("the client neither connected nor ended its request");
        if (fd < 0) break;
        if (++served > std::size_t(http->MaxRelocations) + 1)
            fatal("more connections than relocations allow");

        Connection conn(fd);
        if (!waitFor([&] { return conn.readRequest() || clientDone(); }, 5000ms))
            fatal("the request head never arrived");
        checkRequestHead(conn.request(), viaProxy);
        std::size_t pos = 0;
        bool sending = true;
        for (std::size_t piece : in.pieces) {
            if (pos >= in.response.size()) break;
            const std::size_t len = std::min(piece, in.response.size() - pos);
            sending = conn.send(in.response.data() + pos, len, clientDone);
            if (!sending) break;
            pos += len;
            sentBytes += std::int64_t(len);
            platform::processMessages(); // let the client read this piece on its own
        }
        if (sending && pos < in.response.size()) {
            if (conn.send(in.response.data() + pos, in.response.size() - pos, clientDone))
                sentBytes += std::int64_t(in.response.size() - pos);
        }
        conn.finish();
        // The client either ends the request or comes back for a relocation: the next round
        // accepts its connection, however quickly it went through its lookup and connect.
    }

    platform::processMessages();
    // Every connection the client opened has been served: none is left to reach the next
    // input's server.
    if (const int late = ::accept4(g_listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        late >= 0) {
        ::close(late);
        fatal("a connection opened after the request ended");
    }
    if (done != 1) fatal("OnRequestDone did not fire exactly once");
    if (http->State() != net::httpReady) fatal("request done but the client is not ready");
    if (http->RcvdCount() > sentBytes) fatal("more body bytes counted than were sent");
    // RcvdCount counts the body as sent; the stream holds it decoded (unchunked, inflated).
    if (in.flags & 8 && body.Size() != http->DecodedCount()) fatal("body stream and count differ");
    http.reset();
    platform::processMessages();
    return 0;
}
