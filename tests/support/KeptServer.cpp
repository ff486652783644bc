/*
 * Runs a scripted HTTP test server on loopback. The constructor binds a system-chosen port and
 * starts an accept thread, and each accepted connection gets a thread running serve(). serve()
 * reads requests one at a time through readRequest() and readMore(), passes each to the script,
 * and sends what the script returns, looping while it answers Then::Wait. m_mutex guards the
 * connection count, the recorded heads and the open-socket list behind the most-open figure. One
 * byte in the wake pipe ends every poll, which lets the destructor join every thread.
 */
#include "KeptServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

namespace vornak::test {

KeptServer::KeptServer(Script script, const std::string& address)
    : m_script(std::move(script)), m_address(address) {
    m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    if (::inet_pton(AF_INET, address.c_str(), &addr.sin_addr) != 1)
        throw std::runtime_error("KeptServer: not an address: " + address);
    if (::bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(m_listen, 16) != 0)
        throw std::runtime_error("KeptServer: cannot listen on " + address);
    // sin_port is still 0 from the zero initialisation, so bind took a free port; getsockname
    // reads back which one.
    socklen_t len = sizeof addr;
    ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len);
    m_port = ntohs(addr.sin_port);
    // A failed pipe leaves both ends at -1: poll ignores a negative fd, and the destructor then
    // writes nothing.
    if (::pipe(m_wake) != 0) m_wake[0] = m_wake[1] = -1;
    m_acceptor = std::thread([this] { acceptLoop(); });
}

KeptServer::KeptServer(NumberedScript script)
    : KeptServer([script = std::move(script)](const Asked& asked) {
          return script(asked.connection, asked.request);
      }) {}

KeptServer::~KeptServer() {
    // The byte is never read, so every later poll on m_wake[0] sees it and returns at once.
    if (m_wake[1] >= 0) (void)!::write(m_wake[1], "x", 1);
    // The acceptor is joined before m_threads is walked, so no thread can be appended while they
    // are joined.
    m_acceptor.join();
    for (std::thread& t : m_threads)
        t.join();
    ::close(m_listen);
    ::close(m_wake[0]);
    ::close(m_wake[1]);
}

std::string KeptServer::url(const std::string& path) const {
    return "http://" + m_address + ":" + std::to_string(m_port) + path;
}

std::size_t KeptServer::connections() const {
    std::lock_guard lock(m_mutex);
    return m_connections;
}

std::vector<std::string> KeptServer::heads() const {
    std::lock_guard lock(m_mutex);
    return m_heads;
}

std::size_t KeptServer::mostOpenAtOnce() const {
    std::lock_guard lock(m_mutex);
    return m_mostOpen;
}

// Readable, or the server stops (false), within `timeoutMs`.
bool KeptServer::readable(int fd, int timeoutMs) const {
    pollfd fds[2] = {{fd, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
    // True only when fd itself has data or end of stream and the wake pipe is quiet; a wake wins
    // even when fd is ready too.
    return ::poll(fds, 2, timeoutMs) > 0 && (fds[1].revents & POLLIN) == 0 &&
           (fds[0].revents & POLLIN) != 0;
}

void KeptServer::acceptLoop() {
    for (;;) {
        if (!readable(m_listen)) return;
        const int fd = ::accept(m_listen, nullptr, nullptr);
        if (fd < 0) return;
        // Stray bytes go out when sent, not after the client's next request (Nagle).
        const int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        std::lock_guard lock(m_mutex);
        // A connection the client has closed counts as closed, also before its thread saw it.
        std::vector<pollfd> fds;
        // POLLRDHUP with a zero timeout asks each open socket, without waiting, whether its peer
        // hung up, and any event counts it as closed. For example, with three open and one closed
        // by its client, openNow is 2, so m_mostOpen becomes at least 3.
        for (int open : m_open)
            fds.push_back({open, POLLRDHUP, 0});
        ::poll(fds.data(), fds.size(), 0);
        const auto openNow = static_cast<std::size_t>(
            std::count_if(fds.begin(), fds.end(), [](const pollfd& p) { return p.revents == 0; }));
        m_mostOpen = std::max(m_mostOpen, openNow + 1);
        m_open.push_back(fd);
        const std::size_t index = m_connections++;
        m_threads.emplace_back([this, fd, index] { serve(fd, index); });
    }
}

// One request (head and body); false when the client closed first.
bool KeptServer::readRequest(int fd, std::string& pending, std::string& head) {
    std::size_t end;
    // Bytes past the blank line stay in pending, so a request the client sent early is found by
    // the next call.
    while ((end = pending.find("\r\n\r\n")) == std::string::npos)
        if (!readMore(fd, pending)) return false;
    head = pending.substr(0, end + 4);
    std::size_t bodyLength = 0;
    const auto field = head.find("Content-Length: ");
    if (field != std::string::npos) bodyLength = std::stoul(head.substr(field + 16));
    while (pending.size() < head.size() + bodyLength)
        if (!readMore(fd, pending)) return false;
    // For example, a 120-byte head with Content-Length: 5 waits for 125 bytes and drops them;
    // anything beyond stays for the next request.
    pending.erase(0, head.size() + bodyLength);
    std::lock_guard lock(m_mutex);
    m_heads.push_back(head);
    return true;
}

bool KeptServer::readMore(int fd, std::string& pending) {
    char buffer[4096];
    if (!readable(fd)) return false;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    pending.append(buffer, static_cast<std::size_t>(n));
    return true;
}

void KeptServer::serve(int fd, std::size_t connection) {
    std::string pending, head;
    for (std::size_t request = 0; readRequest(fd, pending, head); ++request) {
        const Answer answer = m_script(Asked{connection, request, head});
        const bool strayAtOnce = answer.strayAfter.count() <= 0;
        // Stray bytes sent at once go in the answer's own send: they reach the client with it.
        const std::string bytes = strayAtOnce ? answer.bytes + answer.stray : answer.bytes;
        if (!bytes.empty()) (void)!::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (!strayAtOnce && !answer.stray.empty()) {
            // Unasked: after the pause, unless the client closed or the next request came.
            pollfd fds[2] = {{fd, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
            // The result is 0 only when the pause ran out with no new request, no close and no
            // stop; any of these cancels the stray bytes.
            if (::poll(fds, 2, static_cast<int>(answer.strayAfter.count())) == 0)
                (void)!::send(fd, answer.stray.data(), answer.stray.size(), MSG_NOSIGNAL);
        }
        if (answer.then == Then::Reset) {
            // Linger on with a zero time makes the close in closed() reset the connection instead
            // of ending it normally.
            const linger hard{1, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        }
        if (answer.then != Then::Wait) break;
    }
    closed(fd);
}

void KeptServer::closed(int fd) {
    std::lock_guard lock(m_mutex);
    // m_open is updated and the fd closed under the same lock, so the accept loop never polls this
    // number once it is closed.
    m_open.erase(std::remove(m_open.begin(), m_open.end(), fd), m_open.end());
    ::close(fd);
}

} // namespace vornak::test
