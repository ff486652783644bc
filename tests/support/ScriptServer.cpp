/*
 * Serves one scripted reply per accepted connection, each on the listener's thread for that
 * connection. serve decides whether to read a request, claims the connection's place in the order,
 * reads the head, picks the reply (from the handler or the list), reads the request body, sends
 * the reply in pieces, and then holds, resets or closes the socket. The reply list, handler,
 * recorded bytes and finished count are shared between these threads and the test thread, so every
 * access goes through m_mutex.
 */
#include "ScriptServer.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace vornak::test {

ScriptServer::Reply ScriptServer::Reply::whole(std::string bytes) {
    Reply r;
    r.bytes = std::move(bytes);
    return r;
}

ScriptServer::Reply ScriptServer::Reply::pieces(std::string bytes,
                                                std::vector<std::size_t> splitAt) {
    Reply r;
    r.bytes = std::move(bytes);
    r.splitAt = std::move(splitAt);
    return r;
}

// Cuts at every offset from 1 to size-1: "abc" gives splitAt {1,2} and three one-byte sends 1 ms
// apart; zero or one byte gives no cuts.
ScriptServer::Reply ScriptServer::Reply::bytewise(std::string bytes) {
    Reply r;
    for (std::size_t i = 1; i < bytes.size(); ++i)
        r.splitAt.push_back(i);
    r.bytes = std::move(bytes);
    r.gap = std::chrono::milliseconds(1);
    return r;
}

ScriptServer::Reply ScriptServer::Reply::silent() {
    Reply r;
    r.neverAnswer = true;
    return r;
}

ScriptServer::ScriptServer(const std::string& address)
    : m_address(address), m_listener(address, [this](int fd, std::size_t) { serve(fd); }) {}

ScriptServer::~ScriptServer() {
    stop();
}

void ScriptServer::stop() {
    m_listener.stop();
}

void ScriptServer::addReply(Reply reply) {
    std::lock_guard lock(m_mutex);
    m_replies.push_back(std::move(reply));
}

void ScriptServer::setHandler(Handler handler) {
    std::lock_guard lock(m_mutex);
    m_handler = std::move(handler);
}

std::string ScriptServer::hostPort() const {
    return m_address + ":" + std::to_string(port());
}

std::string ScriptServer::url(const std::string& path) const {
    return "http://" + hostPort() + path;
}

std::vector<std::string> ScriptServer::requests() const {
    std::lock_guard lock(m_mutex);
    return m_requests;
}

std::size_t ScriptServer::connectionCount() const {
    std::lock_guard lock(m_mutex);
    return m_requests.size();
}

std::size_t ScriptServer::acceptedCount() const {
    return m_listener.acceptedCount();
}

std::size_t ScriptServer::finishedCount() const {
    std::lock_guard lock(m_mutex);
    return m_finished;
}

// A timeout of zero or less returns at once without waiting. Any poll result other than a timeout,
// including errors other than EINTR, counts as stopping.
bool ScriptServer::sleepUnlessStopped(std::chrono::milliseconds timeout) const {
    if (timeout.count() <= 0) return false;
    pollfd fd{m_listener.wakeFd(), POLLIN, 0};
    for (;;) {
        int n = ::poll(&fd, 1, static_cast<int>(timeout.count()));
        if (n < 0 && errno == EINTR) continue;
        return n != 0;
    }
}

// Predicts the reply the next claimed place will get. With 2 replies and 5 places already claimed,
// the index is min(5, 1) = 1, the last reply.
bool ScriptServer::nextReplyReadsRequest() const {
    std::lock_guard lock(m_mutex);
    return m_handler || m_replies.empty() ||
           m_replies[std::min(m_requests.size(), m_replies.size() - 1)].readRequest;
}

std::size_t ScriptServer::claimPlace() {
    std::lock_guard lock(m_mutex);
    m_requests.emplace_back();
    return m_requests.size() - 1;
}

// The handler is copied and called outside the lock, so a slow handler does not block other
// connections or the test thread. With no replies, an empty reply sends nothing and only closes.
ScriptServer::Reply ScriptServer::replyFor(std::size_t index, const std::string& head) {
    std::unique_lock lock(m_mutex);
    if (m_handler) {
        Handler handler = m_handler;
        lock.unlock();
        return handler(head);
    }
    if (m_replies.empty()) return Reply::whole("");
    return m_replies[std::min(index, m_replies.size() - 1)];
}

// Appended under the lock as bytes arrive, so requests() shows partial requests while they are
// still being read.
void ScriptServer::record(std::size_t index, const char* data, std::size_t len) {
    std::lock_guard lock(m_mutex);
    m_requests[index].append(data, len);
}

void ScriptServer::serve(int fd) {
    // A client may open a connection ahead of its request: the connection takes its place in
    // the order (and its reply) with its first byte, and one closed without a byte is none.
    const bool needHead = nextReplyReadsRequest();
    char probe;
    // MSG_PEEK leaves the byte in the socket for readSome to read later; a connection that closes
    // without a byte never claims a place.
    if (needHead &&
        (m_listener.waitFor(fd, POLLIN, -1) != 1 || ::recv(fd, &probe, 1, MSG_PEEK) <= 0)) {
        ::close(fd);
        return;
    }
    const std::size_t index = claimPlace();
    // Closing and counting happen together, so finishedCount only includes closed connections.
    auto finish = [&] {
        ::close(fd);
        std::lock_guard lock(m_mutex);
        ++m_finished;
    };

    // Read the request head; the reply decides how much body follows.
    std::string received;
    bool peerClosed = false;
    // peerClosed is set only when recv returns 0 or an error, which ends the hold loops below.
    auto readSome = [&]() -> bool {
        if (m_listener.waitFor(fd, POLLIN, -1) != 1) return false;
        char buf[4096];
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) {
            peerClosed = true;
            return false;
        }
        received.append(buf, static_cast<std::size_t>(n));
        record(index, buf, static_cast<std::size_t>(n));
        return true;
    };

    Reply reply;
    {
        std::size_t headEnd = std::string::npos;
        if (needHead) {
            while ((headEnd = received.find("\r\n\r\n")) == std::string::npos)
                if (!readSome()) return finish();
            // The head includes its blank line. Without needHead, headEnd is never used.
            headEnd += 4;
        }
        reply = replyFor(index, needHead ? received.substr(0, headEnd) : std::string());
        if (needHead)
            while (received.size() - headEnd < reply.requestBodyLength)
                if (!readSome()) return finish();
    }

    if (reply.neverAnswer) {
        // Hold the connection until the client gives up or the server stops.
        while (!peerClosed && readSome()) {
        }
        return finish();
    }

    if (sleepUnlessStopped(reply.firstDelay)) return finish();
    // Sorting and appending the end let duplicate or unordered offsets be skipped by cut <= from.
    // With 10 bytes, splitAt {4} and closeAfter 6, the cuts become {4, 6}: 4 bytes, a gap, 2
    // bytes, then close.
    std::vector<std::size_t> cuts = reply.splitAt;
    std::sort(cuts.begin(), cuts.end());
    cuts.push_back(reply.bytes.size());
    const std::size_t limit = std::min(reply.closeAfter, reply.bytes.size());
    std::size_t from = 0;
    for (std::size_t cut : cuts) {
        cut = std::min(cut, limit);
        if (cut <= from) continue;
        // The gap only separates pieces; firstDelay already covered the wait before the first one.
        if (from > 0 && sleepUnlessStopped(reply.gap)) return finish();
        std::size_t pos = from;
        while (pos < cut) {
            if (m_listener.waitFor(fd, POLLOUT, -1) != 1) return finish();
            // MSG_NOSIGNAL turns a closed peer into a failed send instead of SIGPIPE. Partial
            // sends repeat until the piece is out.
            ssize_t n = ::send(fd, reply.bytes.data() + pos, cut - pos, MSG_NOSIGNAL);
            if (n <= 0) return finish();
            pos += static_cast<std::size_t>(n);
        }
        from = cut;
    }
    // A reply cut short by closeAfter is closed even when keepOpen is set.
    if (reply.keepOpen && limit == reply.bytes.size()) {
        while (!peerClosed && readSome()) {
        }
    }
    if (reply.resetAtEnd) {
        // Give the client time to read what was sent, then abort: no lingering means RST.
        if (sleepUnlessStopped(std::chrono::milliseconds(100))) return finish();
        // A linger time of zero makes the close in finish reset the connection.
        linger abortive{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
    }
    finish();
}

} // namespace vornak::test
