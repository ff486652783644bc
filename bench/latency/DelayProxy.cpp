// A loopback forwarder that puts a network round trip between a client and a server. Every
// chunk read on one side is written to the other half a round trip later, and a connection's
// first bytes wait one round trip more, as the TCP handshake would have made them. Each
// direction keeps its order; an end of stream (a half-close) and a reset travel behind the bytes
// read before them. It forwards bytes, it does not speak HTTP: the client thinks it talks to the
// server itself.
//
// Usage: delay_proxy --rtt MS --to PORT [--listen PORT] [--log FILE] [--opaque]
//   --to PORT      the server, on 127.0.0.1
//   --listen PORT  where clients connect, on 127.0.0.1; 0 (the default) takes a free port. The
//                  port is printed on standard output once the proxy listens.
//   --log FILE     a line for each connection accepted, "open OPEN_NOW ID T" (connections
//                  open then, this one included; the connection's number; the time), one when
//                  its client first sends, "first MS" (how long those bytes wait for the
//                  handshake: 0 for a connection opened a round trip or more ahead), one for
//                  each request, "request ID START END STATUS BYTES METHOD TARGET", and one
//                  when it ends, "close ID T". Times are milliseconds since the forwarder
//                  started, on the client's side of the link: a request starts when its first
//                  byte is read from the client, or when its connection's handshake would be
//                  over if that is later, and ends when the last byte of its answer is written
//                  to the client (STATUS 0: the connection ended before the answer did).
//                  BYTES counts the answer's body.
//   --opaque       the bytes are not plain HTTP/1.x (TLS): the log has no request lines, only
//                  connections, their first bytes and their ends
//
// To see requests and answers it reads HTTP/1.x as it passes (unless --opaque): request heads (and
// a body of a given length), answer heads, bodies of a given length, chunked bodies, and bodies
// that end at the close; answers to HEAD and 1xx, 204 and 304 answers have none. It changes
// nothing.
//
// One thread, one epoll set, one timer (a timerfd set to the earliest due chunk): nothing
// polls. A direction buffers up to 4 MB and then stops reading its source until the bytes have
// gone out, as a TCP window would; at 20 ms that still allows some 200 MB/s a connection.
// Stop it with SIGTERM or SIGINT.

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <queue>
#include <string>
#include <unordered_map>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <strings.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock; // CLOCK_MONOTONIC, as the timerfd
using Time = Clock::time_point;

constexpr size_t kWindow = 4 << 20; // bytes a direction holds before it stops reading
constexpr size_t kReadSize = 64 << 10;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "delay_proxy: %s: %s\n", what, std::strerror(errno));
    std::exit(1);
}

// The two sockets of a forwarded connection.
enum Side { kClient = 0, kServer = 1 };
constexpr Side other(Side s) {
    return s == kClient ? kServer : kClient;
}

// What follows the last byte a direction carries.
enum class End { Open, Fin, Reset };

struct Chunk {
    Time due;
    std::vector<char> bytes;
};

// The bytes read from one socket on their way to the other.
struct Direction {
    std::deque<Chunk> chunks;
    size_t written = 0; // of chunks.front()
    size_t queued = 0;  // bytes in chunks
    End end = End::Open;
    Time endDue;
    bool delivered = false; // the end has been passed on

    bool dueAt(Time now) const { return !chunks.empty() && chunks.front().due <= now; }
};

double millisecondsSince(Time start, Time t) {
    return std::chrono::duration<double, std::milli>(t - start).count();
}

// Finds "\r\n\r\n" in a head still being read; the head is whole when it is there.
bool headEnds(const std::string& head) {
    return head.size() >= 4 && head.compare(head.size() - 4, 4, "\r\n\r\n") == 0;
}

// The value of a header in a whole head, names compared without case; empty when absent.
std::string headerValue(const std::string& head, const char* name) {
    const size_t len = std::strlen(name);
    for (size_t at = head.find("\r\n"); at != std::string::npos && at + 2 < head.size();
         at = head.find("\r\n", at + 2)) {
        const size_t line = at + 2;
        if (head.size() - line > len && strncasecmp(head.c_str() + line, name, len) == 0 &&
            head[line + len] == ':') {
            size_t v = line + len + 1;
            while (v < head.size() && (head[v] == ' ' || head[v] == '\t'))
                ++v;
            return head.substr(v, head.find("\r\n", v) - v);
        }
    }
    return {};
}

// A request the client has sent and whose answer has not ended.
struct Exchange {
    Time start;
    std::string method = "-";
    std::string target = "-";
    int status = 0;
    uint64_t bytes = 0;
};

// Reads the client's requests as they are read from it.
class RequestReader {
  public:
    // Whole request heads go to `done`, with the time their first byte came.
    template <typename Done> void feed(const char* data, size_t n, Time now, Done&& done) {
        while (n > 0) {
            if (m_body > 0) {
                const size_t take = std::min<uint64_t>(m_body, n);
                m_body -= take;
                data += take;
                n -= take;
                continue;
            }
            if (m_head.empty()) m_start = now;
            m_head.push_back(*data++);
            --n;
            if (m_head.size() == 2 && m_head == "\r\n") m_head.clear(); // a stray line end
            if (!headEnds(m_head) && m_head.size() < kMaxHead) continue;
            Exchange e;
            e.start = m_start;
            const size_t sp = m_head.find(' ');
            const size_t sp2 = m_head.find(' ', sp + 1);
            if (sp != std::string::npos && sp2 != std::string::npos) {
                e.method = m_head.substr(0, sp);
                e.target = m_head.substr(sp + 1, sp2 - sp - 1);
            }
            m_body = std::strtoull(headerValue(m_head, "Content-Length").c_str(), nullptr, 10);
            m_head.clear();
            done(std::move(e));
        }
    }

  private:
    static constexpr size_t kMaxHead = 64 << 10;
    std::string m_head;
    Time m_start;
    uint64_t m_body = 0;
};

// Reads the server's answers as they are written to the client, and tells where each ends.
class AnswerReader {
  public:
    // `ended(status, bytes)` for each answer whose last byte has gone out; `isHead()` says
    // whether the answer being read is to a HEAD request.
    template <typename IsHead, typename Ended>
    void feed(const char* data, size_t n, IsHead&& isHead, Ended&& ended) {
        while (n > 0) {
            switch (m_state) {
            case State::Head:
                m_line.push_back(*data++);
                --n;
                if (m_line.size() == 2 && m_line == "\r\n") m_line.clear();
                if (headEnds(m_line)) beginBody(isHead());
                break;
            case State::Body: {
                const size_t take = std::min<uint64_t>(m_left, n);
                m_left -= take;
                m_bytes += take;
                data += take;
                n -= take;
                if (m_left == 0) m_state = m_chunked ? State::ChunkEnd : State::Head;
                break;
            }
            case State::ChunkSize:
            case State::ChunkEnd:
            case State::Trailer:
                m_line.push_back(*data++);
                --n;
                if (m_line.size() < 2 || m_line.compare(m_line.size() - 2, 2, "\r\n") != 0) break;
                chunkLine();
                break;
            case State::UntilClose:
                m_bytes += n;
                n = 0;
                break;
            }
            if (m_state == State::Head && m_open) {
                m_open = false;
                ended(m_status, m_bytes);
            }
        }
    }

    // The server has closed: an answer that ends at the close has ended.
    template <typename Ended> void close(Ended&& ended) {
        if (m_state == State::UntilClose) {
            m_state = State::Head;
            m_open = false;
            ended(m_status, m_bytes);
        }
    }

  private:
    enum class State { Head, Body, ChunkSize, ChunkEnd, Trailer, UntilClose };

    void beginBody(bool toHead) {
        const std::string head = std::move(m_line);
        m_line.clear();
        m_status = std::atoi(head.c_str() + std::min<size_t>(head.find(' '), head.size()));
        if (m_status >= 100 && m_status < 200) return; // an interim answer: the real one follows
        m_open = true;
        m_bytes = 0;
        m_chunked = false;
        const std::string coding = headerValue(head, "Transfer-Encoding");
        const std::string length = headerValue(head, "Content-Length");
        if (toHead || m_status == 204 || m_status == 304) {
            m_state = State::Head;
        } else if (strcasestr(coding.c_str(), "chunked")) {
            m_chunked = true;
            m_state = State::ChunkSize;
        } else if (!length.empty()) {
            m_left = std::strtoull(length.c_str(), nullptr, 10);
            m_state = m_left > 0 ? State::Body : State::Head;
        } else {
            m_state = State::UntilClose;
        }
    }

    void chunkLine() {
        const std::string line = std::move(m_line);
        m_line.clear();
        if (m_state == State::ChunkEnd) {
            m_state = State::ChunkSize;
        } else if (m_state == State::ChunkSize) {
            m_left = std::strtoull(line.c_str(), nullptr, 16);
            m_state = m_left > 0 ? State::Body : State::Trailer;
        } else if (line == "\r\n") {
            m_state = State::Head; // the trailer's empty line: the answer is whole
        }
    }

    State m_state = State::Head;
    std::string m_line;  // a head or a chunk line being read
    bool m_open = false; // an answer has begun and not ended
    bool m_chunked = false;
    int m_status = 0;
    uint64_t m_left = 0; // body or chunk bytes still to come
    uint64_t m_bytes = 0;
};

enum class Link { Connecting, Connected };

struct Pair {
    uint64_t id = 0;
    int fd[2] = {-1, -1};
    uint32_t interest[2] = {0, 0}; // 0: not in the epoll set
    Direction from[2];             // from[s]: read from side s, written to the other side
    Time open;                     // when the handshake would be over
    Link link = Link::Connecting;  // of the server socket
    bool spoken = false;           // the client has sent something
    RequestReader requests;
    AnswerReader answers;
    std::deque<Exchange> waiting; // requests sent whose answers have not ended, oldest first

    bool finished() const { return from[kClient].delivered && from[kServer].delivered; }
};

struct Wake {
    Time due;
    uint64_t id;
    Side from;
    bool operator>(const Wake& o) const { return due > o.due; }
};

// epoll tokens: the listener and the timer, then a pair's sockets as id * 2 + side (id >= 1).
constexpr uint64_t kListenToken = 0;
constexpr uint64_t kTimerToken = 1;

class Proxy {
  public:
    // `requestLog`: the log has a line for each request (the bytes are read as HTTP/1.x).
    Proxy(std::chrono::microseconds rtt, int upstreamPort, std::FILE* log, bool requestLog)
        : m_half(rtt / 2), m_rtt(rtt), m_upstreamPort(upstreamPort), m_log(log),
          m_requestLog(log && requestLog), m_started(Clock::now()) {}

    int listen(int port) {
        m_epoll = epoll_create1(EPOLL_CLOEXEC);
        m_timer = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
        m_listen = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (m_epoll < 0 || m_timer < 0 || m_listen < 0) fail("setup");
        int one = 1;
        setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a = loopback(port);
        if (bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a) < 0) fail("bind");
        if (::listen(m_listen, 1024) < 0) fail("listen");
        socklen_t len = sizeof a;
        getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &len);
        add(m_listen, EPOLLIN, kListenToken);
        add(m_timer, EPOLLIN, kTimerToken);
        return ntohs(a.sin_port);
    }

    void run() {
        epoll_event events[64];
        for (;;) {
            int n = epoll_wait(m_epoll, events, 64, -1);
            if (n < 0) {
                if (errno == EINTR) continue;
                fail("epoll_wait");
            }
            for (int i = 0; i < n; ++i)
                dispatch(events[i]);
            armTimer();
        }
    }

  private:
    static sockaddr_in loopback(int port) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return a;
    }

    void add(int fd, uint32_t events, uint64_t token) {
        epoll_event e{};
        e.events = events;
        e.data.u64 = token;
        if (epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &e) < 0) fail("epoll_ctl");
    }

    void dispatch(const epoll_event& e) {
        if (e.data.u64 == kListenToken) return acceptAll();
        if (e.data.u64 == kTimerToken) return expire();
        auto it = m_pairs.find(e.data.u64 / 2);
        if (it == m_pairs.end()) return;
        Pair& p = *it->second;
        const Side side = static_cast<Side>(e.data.u64 % 2);
        if (side == kServer && p.link == Link::Connecting) {
            if (!(e.events & (EPOLLOUT | EPOLLERR | EPOLLHUP))) return;
            int err = 0;
            socklen_t len = sizeof err;
            getsockopt(p.fd[kServer], SOL_SOCKET, SO_ERROR, &err, &len);
            if (err != 0) return abort(p); // the client sees a reset, as from a refused port
            p.link = Link::Connected;
            if (!forward(p, kClient, Clock::now())) return;
        }
        if (e.events & (EPOLLIN | EPOLLHUP | EPOLLERR)) readFrom(p, side);
        if (e.events & (EPOLLOUT | EPOLLHUP | EPOLLERR))
            if (!forward(p, other(side), Clock::now())) return;
        settle(p);
    }

    void acceptAll() {
        for (;;) {
            int c = accept4(m_listen, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (c < 0) {
                if (errno == EINTR || errno == ECONNABORTED) continue;
                if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                    // The listener would stay readable: wait for a connection to end instead.
                    std::fprintf(stderr, "delay_proxy: accept: %s\n", std::strerror(errno));
                    pauseAccepting();
                } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
                    std::fprintf(stderr, "delay_proxy: accept: %s\n", std::strerror(errno));
                }
                return;
            }
            openPair(c);
        }
    }

    void pauseAccepting() {
        if (m_accepting && epoll_ctl(m_epoll, EPOLL_CTL_DEL, m_listen, nullptr) == 0)
            m_accepting = false;
    }

    // A pair has ended: its descriptors are free again.
    void forget(Pair& p) {
        logClose(p);
        m_pairs.erase(p.id);
        if (!m_accepting) {
            add(m_listen, EPOLLIN, kListenToken);
            m_accepting = true;
        }
    }

    void openPair(int client) {
        int server = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (server < 0) {
            resetAndClose(client);
            return;
        }
        int one = 1;
        setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        sockaddr_in a = loopback(m_upstreamPort);
        if (connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) < 0 &&
            errno != EINPROGRESS) {
            resetAndClose(client);
            close(server);
            return;
        }
        auto p = std::make_unique<Pair>();
        p->id = m_nextId++;
        p->fd[kClient] = client;
        p->fd[kServer] = server;
        p->open = Clock::now() + m_rtt;
        Pair& ref = *p;
        m_pairs.emplace(p->id, std::move(p));
        if (m_log) {
            std::fprintf(m_log, "open %zu %llu %.3f\n", m_pairs.size(),
                         static_cast<unsigned long long>(ref.id), sinceStart(Clock::now()));
            std::fflush(m_log);
        }
        settle(ref);
    }

    // Reads what side s has, up to the window, and queues it for the other side.
    void readFrom(Pair& p, Side s) {
        Direction& d = p.from[s];
        static char buffer[kReadSize];
        while (d.end == End::Open && d.queued < kWindow) {
            ssize_t n = recv(p.fd[s], buffer, sizeof buffer, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
            const Time now = Clock::now();
            const Time due = std::max(now, p.open) + m_half;
            if (n > 0 && s == kClient && !p.spoken) noteFirstBytes(p, now);
            if (n > 0 && s == kClient && m_requestLog)
                p.requests.feed(buffer, static_cast<size_t>(n), now, [&p](Exchange e) {
                    // Bytes written before the handshake would be over could
                    // not have left the client yet.
                    e.start = std::max(e.start, p.open);
                    p.waiting.push_back(std::move(e));
                });
            if (n > 0) {
                d.chunks.push_back({due, std::vector<char>(buffer, buffer + n)});
                d.queued += static_cast<size_t>(n);
            } else {
                d.end = n == 0 ? End::Fin : End::Reset;
                d.endDue = due;
            }
            m_wakes.push({due, p.id, s});
        }
    }

    // How long the client's first bytes wait for the handshake: none if the connection was
    // opened a round trip or more before it was used.
    void noteFirstBytes(Pair& p, Time now) {
        p.spoken = true;
        if (!m_log) return;
        const auto wait = std::chrono::duration<double, std::milli>(p.open - now).count();
        std::fprintf(m_log, "first %.1f\n", std::max(wait, 0.0));
        std::fflush(m_log);
    }

    // Writes what is due of the direction from side s; false if that ended the pair.
    bool forward(Pair& p, Side s, Time now) {
        Direction& d = p.from[s];
        const Side to = other(s);
        if (to == kServer && p.link == Link::Connecting) return true;
        while (d.dueAt(now)) {
            Chunk& c = d.chunks.front();
            ssize_t n = send(p.fd[to], c.bytes.data() + d.written, c.bytes.size() - d.written,
                             MSG_NOSIGNAL);
            if (n < 0) {
                if (errno == EINTR) continue;
                if (errno == EAGAIN || errno == EWOULDBLOCK)
                    return true; // settle() asks for EPOLLOUT
                abort(p);
                return false;
            }
            if (to == kClient && m_requestLog)
                noteAnswerBytes(p, c.bytes.data() + d.written, n, now);
            d.written += static_cast<size_t>(n);
            if (d.written == c.bytes.size()) {
                d.queued -= c.bytes.size();
                d.written = 0;
                d.chunks.pop_front();
            }
        }
        if (!d.chunks.empty() || d.end == End::Open || d.delivered || d.endDue > now) return true;
        d.delivered = true;
        if (d.end == End::Reset) {
            abort(p);
            return false;
        }
        shutdown(p.fd[to], SHUT_WR);
        if (to == kClient && m_requestLog)
            p.answers.close(
                [&](int status, uint64_t bytes) { endExchange(p, status, bytes, now); });
        return true;
    }

    // --- the request log ---

    double sinceStart(Time t) const { return millisecondsSince(m_started, t); }

    void noteAnswerBytes(Pair& p, const char* data, ssize_t n, Time now) {
        p.answers.feed(
            data, static_cast<size_t>(n),
            [&p] { return !p.waiting.empty() && p.waiting.front().method == "HEAD"; },
            [&](int status, uint64_t bytes) { endExchange(p, status, bytes, now); });
    }

    // The oldest request of the pair has its whole answer (status 0: it never will).
    void endExchange(Pair& p, int status, uint64_t bytes, Time now) {
        Exchange e;
        e.start = now;
        if (!p.waiting.empty()) {
            e = std::move(p.waiting.front());
            p.waiting.pop_front();
        }
        std::fprintf(m_log, "request %llu %.3f %.3f %d %llu %s %s\n",
                     static_cast<unsigned long long>(p.id), sinceStart(e.start), sinceStart(now),
                     status, static_cast<unsigned long long>(bytes), e.method.c_str(),
                     e.target.c_str());
        std::fflush(m_log);
    }

    void logClose(Pair& p) {
        if (!m_log) return;
        const Time now = Clock::now();
        while (!p.waiting.empty())
            endExchange(p, 0, 0, now);
        std::fprintf(m_log, "close %llu %.3f\n", static_cast<unsigned long long>(p.id),
                     sinceStart(now));
        std::fflush(m_log);
    }

    // Brings the pair's epoll interest up to date, or closes it once both ends are passed on.
    void settle(Pair& p) {
        if (p.finished()) {
            close(p.fd[kClient]);
            close(p.fd[kServer]);
            forget(p);
            return;
        }
        const Time now = Clock::now();
        for (Side s : {kClient, kServer}) {
            uint32_t want = 0;
            if (p.from[s].end == End::Open && p.from[s].queued < kWindow) want |= EPOLLIN;
            if (p.from[other(s)].dueAt(now)) want |= EPOLLOUT; // due but the socket was full
            if (s == kServer && p.link == Link::Connecting) want |= EPOLLOUT;
            if (want == p.interest[s]) continue;
            // A socket that is waited on for nothing leaves the set: a hang-up would otherwise
            // be reported on it again and again.
            epoll_event e{};
            e.events = want;
            e.data.u64 = p.id * 2 + s;
            const int op = want == 0            ? EPOLL_CTL_DEL
                           : p.interest[s] == 0 ? EPOLL_CTL_ADD
                                                : EPOLL_CTL_MOD;
            if (epoll_ctl(m_epoll, op, p.fd[s], &e) < 0) fail("epoll_ctl");
            p.interest[s] = want;
        }
    }

    // Both sockets end with a reset.
    void abort(Pair& p) {
        resetAndClose(p.fd[kClient]);
        resetAndClose(p.fd[kServer]);
        forget(p);
    }

    static void resetAndClose(int fd) {
        linger l{1, 0};
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        close(fd);
    }

    void expire() {
        uint64_t ticks = 0;
        while (read(m_timer, &ticks, sizeof ticks) < 0 && errno == EINTR) {
        }
        m_armed = Time::max();
        const Time now = Clock::now();
        while (!m_wakes.empty() && m_wakes.top().due <= now) {
            const Wake w = m_wakes.top();
            m_wakes.pop();
            auto it = m_pairs.find(w.id);
            if (it == m_pairs.end()) continue;
            Pair& p = *it->second;
            if (forward(p, w.from, now)) settle(p);
        }
    }

    void armTimer() {
        if (m_wakes.empty() || m_wakes.top().due == m_armed) return;
        m_armed = m_wakes.top().due;
        const auto ns =
            std::chrono::duration_cast<std::chrono::nanoseconds>(m_armed.time_since_epoch())
                .count();
        itimerspec t{};
        t.it_value.tv_sec = static_cast<time_t>(ns / 1000000000);
        t.it_value.tv_nsec = static_cast<long>(ns % 1000000000);
        if (t.it_value.tv_sec == 0 && t.it_value.tv_nsec == 0) t.it_value.tv_nsec = 1; // 0 disarms
        if (timerfd_settime(m_timer, TFD_TIMER_ABSTIME, &t, nullptr) < 0) fail("timerfd_settime");
    }

    const std::chrono::microseconds m_half;
    const std::chrono::microseconds m_rtt;
    const int m_upstreamPort;
    std::FILE* const m_log;
    const bool m_requestLog;
    const Time m_started;
    int m_epoll = -1, m_timer = -1, m_listen = -1;
    uint64_t m_nextId = 1;
    bool m_accepting = true;
    std::unordered_map<uint64_t, std::unique_ptr<Pair>> m_pairs;
    std::priority_queue<Wake, std::vector<Wake>, std::greater<>> m_wakes;
    Time m_armed = Time::max();
};

[[noreturn]] void usage() {
    std::fprintf(stderr,
                 "usage: delay_proxy --rtt MS --to PORT [--listen PORT] [--log FILE] [--opaque]\n");
    std::exit(2);
}

} // namespace

int main(int argc, char** argv) {
    double rttMs = -1;
    int to = 0, listenPort = 0;
    const char* logPath = nullptr;
    bool opaque = false;
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        if (name == "--opaque") {
            opaque = true;
            continue;
        }
        if (i + 1 >= argc) usage();
        const char* value = argv[++i];
        if (name == "--rtt")
            rttMs = std::atof(value);
        else if (name == "--to")
            to = std::atoi(value);
        else if (name == "--listen")
            listenPort = std::atoi(value);
        else if (name == "--log")
            logPath = value;
        else
            usage();
    }
    if (rttMs < 0 || to <= 0 || to > 65535 || listenPort < 0 || listenPort > 65535) usage();

    // Many tools open many connections: lift the descriptor limit as far as allowed.
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
    }
    signal(SIGPIPE, SIG_IGN);

    std::FILE* log = nullptr;
    if (logPath && !(log = std::fopen(logPath, "a"))) fail(logPath);
    Proxy proxy(std::chrono::microseconds(static_cast<long>(rttMs * 1000)), to, log, !opaque);
    std::printf("%d\n", proxy.listen(listenPort));
    std::fflush(stdout);
    proxy.run();
}
