// The HTTP client over kept connections: several requests, one after the other, on one client
// with the credentials and cookies of one site, answered over connections the server keeps,
// through the real socket layer on loopback.
//
// Two sites: the client's own, 127.0.0.1 (its login and its cookies belong there), and another,
// 127.0.0.2 on a port of its own. Every answer the server gives carries, in its body, the mark of
// the request it answers; bytes nobody asked for carry a mark of their own.
//
// Input layout:
//   byte 0       the number of requests (1 + byte % 6)
//   per request  five bytes, then the two raw parts they announce:
//     a  1 to the other site, 2 HEAD, 4 chunked, 8 gzip, 16 a 100 Continue first, 32 a second
//        answer nobody asked for right behind the answer, 64 the same while the connection
//        is idle (it arrives unseen before the next request goes), 128 the server closes
//        after the answer
//     b  1 a 101 Switching Protocols first, 2 a second, different Content-Length, 4 relocated
//        on its own site, 8 relocated to the other site, 16 status 204, 32 status 304, 64 sets
//        a cookie, 128 sets a Secure cookie
//     c  the size of each piece the answer is sent in (1..256), and of its chunks
//     d  the length (0..63) of raw head lines put into the answer's head
//     e  the length (0..63) of raw bytes behind the second answer nobody asked for
//   what is left is not used.
//
// The target stops the run when a request never ends or ends other than exactly once; when a
// request that succeeded holds a body marked for another request or the mark of bytes nobody
// asked for, or a body on a 204, a 304 or a HEAD answer; when an answer with two lengths or an
// unasked protocol switch succeeds; when the site's credentials or its host's cookie reach the
// other site; when a Secure cookie goes anywhere (every request here is plain http).
#include "net/Cookie.h"
#include "net/HttpCli.h"
#include "net/Stream.h"
#include "platform/MessagePump.h"

#include <QCoreApplication>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

using namespace vornak;
using namespace std::chrono_literals;

namespace {

void fatal(const std::string& what) {
    std::fprintf(stderr, "http_keepalive_fuzzer: %s\n", what.c_str());
    std::abort();
}

struct Listener {
    const char* address;
    int fd = -1;
    std::string port{};

    void open() {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        ::inet_pton(AF_INET, address, &addr.sin_addr);
        socklen_t len = sizeof addr;
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
            ::listen(fd, 16) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            fatal(std::string("cannot listen on ") + address);
        port = std::to_string(ntohs(addr.sin_port));
    }
    std::string url(const std::string& path) const {
        return std::string("http://") + address + ":" + port + path;
    }
};

Listener g_site{"127.0.0.1"};
Listener g_other{"127.0.0.2"};

const std::string kStrayMark = "<<stray>>";
std::string markOf(std::size_t request) {
    return "<<r" + std::to_string(request) + ">>";
}

// One request as the input describes it.
struct Step {
    unsigned a = 0, b = 0;
    std::size_t piece = 1;
    std::string headLines; // raw, made into whole lines that neither end the head nor set cookies
    std::string strayTail;
};

std::string lowered(std::string s) {
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Raw bytes as head lines: CR LF ends each, none is empty (which would end the head) or a
// status line (which would make the rest another answer: http_response_fuzzer reads those),
// none sets a cookie (the cookie checks rely on knowing which are Secure), and no "<" can
// forge a mark.
std::string asHeadLines(const std::string& raw) {
    std::string out;
    std::size_t start = 0;
    while (start <= raw.size()) {
        std::size_t end = raw.find('\n', start);
        if (end == std::string::npos) end = raw.size();
        std::string line = raw.substr(start, end - start);
        line.erase(std::remove(line.begin(), line.end(), '\r'), line.end());
        std::replace(line.begin(), line.end(), '<', '(');
        if (!line.empty() && line.rfind("HTTP/", 0) != 0 &&
            lowered(line).rfind("set-cookie", 0) != 0)
            out += line + "\r\n";
        start = end + 1;
    }
    return out;
}

std::vector<Step> parse(const std::uint8_t* data, std::size_t size) {
    std::vector<Step> steps;
    std::size_t pos = 0;
    const std::size_t count = pos < size ? 1 + data[pos++] % 6 : 1;
    const auto byte = [&] { return pos < size ? data[pos++] : std::uint8_t{0}; };
    const auto raw = [&](std::size_t n) {
        n = std::min(n, size - pos);
        std::string s(reinterpret_cast<const char*>(data + pos), n);
        pos += n;
        return s;
    };
    for (std::size_t i = 0; i < count; ++i) {
        Step s;
        s.a = byte();
        s.b = byte();
        s.piece = std::size_t(byte()) + 1;
        const std::size_t lines = byte() % 64;
        const std::size_t tail = byte() % 64;
        s.headLines = asHeadLines(raw(lines));
        s.strayTail = raw(tail);
        std::replace(s.strayTail.begin(), s.strayTail.end(), '<', '(');
        steps.push_back(std::move(s));
    }
    return steps;
}

std::string gzipped(const std::string& data) {
    z_stream z{};
    if (deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK) fatal("deflate");
    std::string out(deflateBound(&z, static_cast<uLong>(data.size())) + 32, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

std::string chunkedBody(const std::string& body, std::size_t size) {
    char line[32];
    std::string out;
    for (std::size_t at = 0; at < body.size(); at += size) {
        const std::size_t n = std::min(size, body.size() - at);
        std::snprintf(line, sizeof line, "%zx\r\n", n);
        out += line + body.substr(at, n) + "\r\n";
    }
    return out + "0\r\n\r\n";
}

// What the server sends for request `index` (the first hop when `moved` is false).
std::string answerFor(const Step& s, std::size_t index, bool moved, bool head) {
    const std::string mark = markOf(index);
    std::string document;
    for (std::size_t i = 0; i < 3 + index; ++i)
        document += mark + std::string(index * 7 + 5, char('a' + i % 26));
    if (moved) {
        return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(head ? 0 : document.size()) +
               "\r\n\r\n" + (head ? "" : document);
    }
    std::string out;
    if (s.b & 1) out += "HTTP/1.1 101 Switching Protocols\r\nUpgrade: other\r\n\r\n";
    if (s.a & 16) out += "HTTP/1.1 100 Continue\r\n\r\n";
    if (s.b & (4 | 8)) {
        const Listener& to = s.b & 8 ? g_other : g_site;
        return out +
               "HTTP/1.1 302 Found\r\nLocation: " + to.url("/r" + std::to_string(index) + "m") +
               "\r\nContent-Length: 0\r\n" + s.headLines + "\r\n";
    }
    const int status = s.b & 16 ? 204 : s.b & 32 ? 304 : 200;
    out += "HTTP/1.1 " + std::to_string(status) + " Answer\r\n" + s.headLines;
    if (s.b & 64) out += "Set-Cookie: c" + std::to_string(index) + "=v\r\n";
    if (s.b & 128) out += "Set-Cookie: s" + std::to_string(index) + "=w; Secure\r\n";
    std::string body = document;
    if (s.a & 8) {
        body = gzipped(body);
        out += "Content-Encoding: gzip\r\n";
    }
    if (s.a & 4) {
        out += "Transfer-Encoding: chunked\r\n";
        body = chunkedBody(body, s.piece);
    } else if (status == 200) {
        out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
        // A shorter second length: taken, it would leave the last byte to the next answer.
        if (s.b & 2) out += "Content-Length: " + std::to_string(body.size() - 1) + "\r\n";
    }
    out += "\r\n";
    // A 204 or a 304 gets the body all the same, as a hostile server sends it.
    if (!head) out += body;
    return out;
}

std::string strayFor(const Step& s) {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kStrayMark.size()) + "\r\n\r\n" +
           kStrayMark + s.strayTail;
}

// One accepted connection, served from this thread for as long as either side keeps it.
struct Connection {
    // Every send goes out at once: held back for the client's acknowledgement (Nagle), bytes
    // the server sent before the next request could arrive after it, and then no client could
    // tell them from the answer.
    Connection(int socket, bool other) : fd(socket), toOther(other) {
        const int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    ~Connection() { ::close(fd); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    int fd;
    bool toOther;
    std::string received;
    bool closed = false;

    void read() {
        char buf[4096];
        for (;;) {
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n > 0) {
                received.append(buf, std::size_t(n));
                continue;
            }
            if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
                closed = true;
            return;
        }
    }
    // The next whole request head, taken off what was received; empty when none is whole.
    std::string takeHead() {
        const std::size_t end = received.find("\r\n\r\n");
        if (end == std::string::npos) return {};
        std::string head = received.substr(0, end + 4);
        received.erase(0, end + 4);
        return head;
    }
    void send(const std::string& bytes, std::size_t piece, const std::function<bool()>& done) {
        std::size_t at = 0;
        while (at < bytes.size() && !closed) {
            const std::size_t len = std::min(piece, bytes.size() - at);
            const ssize_t n = ::send(fd, bytes.data() + at, len, MSG_NOSIGNAL);
            if (n > 0) {
                at += std::size_t(n);
                platform::processMessages(); // the client reads this piece on its own
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
                if (done()) return;
                platform::runUntil([] { return false; }, 1ms);
                continue;
            }
            closed = true;
        }
    }
};

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The names of the cookies a request head carries.
std::vector<std::string> cookieNames(const std::string& head) {
    std::vector<std::string> names;
    const std::size_t field = head.find("\r\nCookie: ");
    if (field == std::string::npos) return names;
    const std::size_t start = field + 10;
    std::string value = head.substr(start, head.find("\r\n", start) - start);
    for (std::size_t at = 0; at <= value.size();) {
        std::size_t end = value.find(';', at);
        if (end == std::string::npos) end = value.size();
        std::string pair = value.substr(at, end - at);
        while (!pair.empty() && pair.front() == ' ')
            pair.erase(0, 1);
        names.push_back(pair.substr(0, pair.find('=')));
        at = end + 1;
    }
    return names;
}

// A request head the client sent, checked against where it arrived.
void checkHead(const std::string& head, bool atOther, const std::vector<std::string>& secure) {
    if (atOther && has(head, "\r\nAuthorization:")) fatal("credentials sent to another site");
    for (const std::string& name : cookieNames(head)) {
        if (atOther && name == "sid") fatal("the site's host cookie sent to another host");
        if (std::find(secure.begin(), secure.end(), name) != secure.end())
            fatal("a Secure cookie sent over plain http: " + name);
    }
}

// The request target of a head ("/r3").
std::string targetOf(const std::string& head) {
    const std::size_t start = head.find(' ') + 1;
    return head.substr(start, head.find(' ', start) - start);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    static QCoreApplication app(*argc, *argv);
    g_site.open();
    g_other.open();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<Step> steps = parse(data, size);

    net::TCookie cookies;
    cookies.addCookie("127.0.0.1", "sid=1");
    cookies.addCookie("127.0.0.1", "sec=1; Secure");
    std::vector<std::string> secure = {"sec"};
    for (std::size_t k = 0; k < steps.size(); ++k)
        if (steps[k].b & 128) secure.push_back("s" + std::to_string(k));

    auto http = std::make_unique<net::THttpCli>();
    http->KeepAlive = true;
    http->MaxRelocations = 3;
    http->ConnectTimeout = 2000ms;
    http->ReceiveTimeout = 2000ms;
    http->Username = "user";
    http->Password = "secret";
    http->CredentialSite = net::SiteOf(g_site.url("/"), false);
    int done = 0;
    net::TMemoryStream body;
    http->BodyStream = &body;
    http->OnRequestDone = [&done](net::THttpCli&, net::THttpRequest, std::uint16_t) { ++done; };
    http->OnCookie = [&cookies](net::THttpCli& c, const std::string& text, bool&) {
        cookies.addCookie(c.HostName(), text);
    };
    http->OnLocationChange = [](net::THttpCli& c) {
        // Only these two servers may be reached.
        const bool site = c.HostName() == "127.0.0.1" && c.Port() == g_site.port;
        const bool other = c.HostName() == "127.0.0.2" && c.Port() == g_other.port;
        if (!site && !other) c.Abort();
    };

    std::list<Connection> connections;
    Connection* lastUsed = nullptr; // the connection the last answer went out on
    const auto acceptAll = [&] {
        for (const Listener* l : {&g_site, &g_other})
            for (int fd;
                 (fd = ::accept4(l->fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0;)
                connections.emplace_back(fd, l == &g_other);
    };

    for (std::size_t k = 0; k < steps.size(); ++k) {
        const Step& s = steps[k];
        const bool headRequest = s.a & 2;
        if (k > 0 && (steps[k - 1].a & 64) && lastUsed && !lastUsed->closed) {
            // Arrives on the idle connection while nothing looks: the request goes right after.
            const std::string stray = strayFor(steps[k - 1]);
            (void)!::send(lastUsed->fd, stray.data(), stray.size(), MSG_NOSIGNAL);
        }
        body.Clear();
        const int doneBefore = done;
        const Listener& target = s.a & 1 ? g_other : g_site;
        http->URL = target.url("/r" + std::to_string(k));
        http->Cookie = cookies.cookiesForUrl(http->URL, false);
        if (headRequest)
            http->HeadASync();
        else
            http->GetASync();

        const auto requestDone = [&] { return done > doneBefore; };
        const auto end = std::chrono::steady_clock::now() + 8s;
        while (!requestDone()) {
            if (std::chrono::steady_clock::now() >= end) fatal("a request never ended");
            acceptAll();
            for (Connection& c : connections) {
                if (c.closed) continue;
                c.read();
                for (std::string head = c.takeHead(); !head.empty(); head = c.takeHead()) {
                    checkHead(head, c.toOther, secure);
                    // Any other target is a relocation's next hop (also one a raw head line
                    // asked for).
                    const bool moved = targetOf(head) != "/r" + std::to_string(k);
                    c.send(answerFor(s, k, moved, headRequest), s.piece, requestDone);
                    lastUsed = &c;
                    if (!moved && (s.a & 32)) {
                        const std::string stray = strayFor(s);
                        (void)!::send(c.fd, stray.data(), stray.size(), MSG_NOSIGNAL);
                    }
                    if (!moved && (s.a & 128)) {
                        ::shutdown(c.fd, SHUT_RDWR);
                        c.closed = true;
                    }
                }
            }
            platform::runUntil(requestDone, 1ms);
        }

        // The answer this request ended with is its own.
        const std::string got = body.data();
        if (done != doneBefore + 1) fatal("OnRequestDone did not fire exactly once");
        if (http->DoneError() != 0) continue;
        if (has(got, kStrayMark)) fatal("bytes nobody asked for taken for an answer");
        for (std::size_t j = 0; j < steps.size(); ++j)
            if (j != k && has(got, markOf(j))) fatal("an answer used for another request");
        const bool relocated = s.b & (4 | 8);
        if (s.b & 1) fatal("an unasked protocol switch was taken as interim");
        const bool twoLengths = (s.b & 2) && !(s.a & 4) && !(s.b & (16 | 32));
        if (!relocated && twoLengths) fatal("an answer with two lengths was taken");
        const int code = http->ResponseCode();
        if ((headRequest || code == 204 || code == 304) && !got.empty())
            fatal("a body on an answer that has none");
    }

    platform::processMessages();
    http.reset();
    platform::processMessages();
    connections.clear();
    // Nothing may be left for the next input's requests.
    acceptAll();
    connections.clear();
    return 0;
}
