/*
 * Owns a listening loopback socket, its accept thread and one thread per accepted connection.
 * acceptLoop() waits through waitFor(), shows each connection to the accepted callback, then runs
 * the serve callback on a new thread. stop() writes once to the wake pipe, which ends every
 * waitFor(), then joins the accept thread and each connection thread.
 */
#include "LoopbackListener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace vornak::test {

LoopbackListener::LoopbackListener(const std::string& address, Serve serve, Accepted accepted)
    : m_serve(std::move(serve)), m_accepted(std::move(accepted)) {
    if (::pipe2(m_wakePipe, O_CLOEXEC) != 0) throw std::runtime_error("LoopbackListener: pipe");
    try {
        listenOn(address);
    } catch (...) {
        // A throwing constructor runs no destructor, so the fds opened so far are closed here.
        if (m_listenFd >= 0) ::close(m_listenFd);
        ::close(m_wakePipe[0]);
        ::close(m_wakePipe[1]);
        throw;
    }
    m_acceptThread = std::thread([this] { acceptLoop(); });
}

LoopbackListener::~LoopbackListener() {
    stop();
    ::close(m_wakePipe[0]);
    ::close(m_wakePipe[1]);
}

void LoopbackListener::listenOn(const std::string& address) {
    m_listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listenFd < 0) throw std::runtime_error("LoopbackListener: socket");
    int one = 1;
    ::setsockopt(m_listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    if (::inet_pton(AF_INET, address.c_str(), &addr.sin_addr) != 1)
        throw std::runtime_error("LoopbackListener: bad address " + address);
    // Port 0 makes bind choose a free port; getsockname below reads it back.
    addr.sin_port = 0;
    if (::bind(m_listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(m_listenFd, 64) != 0)
        throw std::runtime_error("LoopbackListener: bind/listen");
    socklen_t len = sizeof addr;
    ::getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&addr), &len);
    m_port = ntohs(addr.sin_port);
}

void LoopbackListener::stop() {
    {
        std::lock_guard lock(m_mutex);
        if (m_stopped) return;
        m_stopped = true;
    }
    char c = 0;
    (void)!::write(m_wakePipe[1], &c, 1); // never read: every poll sees it from now on
    // The accept thread is joined first, so no connection thread can be added after the swap
    // below.
    if (m_acceptThread.joinable()) m_acceptThread.join();
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(m_mutex);
        threads.swap(m_connectionThreads);
    }
    // Joined outside the lock, because a serving thread may call acceptedCount(), which takes the
    // lock.
    for (auto& t : threads)
        t.join();
    ::close(m_listenFd);
    m_listenFd = -1;
}

std::size_t LoopbackListener::acceptedCount() const {
    std::lock_guard lock(m_mutex);
    return m_acceptedCount;
}

int LoopbackListener::waitFor(int fd, short events, int timeoutMs) const {
    pollfd fds[2] = {{fd, events, 0}, {m_wakePipe[0], POLLIN, 0}};
    for (;;) {
        int n = ::poll(fds, 2, timeoutMs);
        // A signal that interrupts poll restarts it with the full timeout.
        if (n < 0 && errno == EINTR) continue;
        // The wake pipe wins: once stop() has begun this returns -1, even if fd is ready too.
        if (n < 0 || fds[1].revents) return -1;
        return n == 0 ? 0 : 1;
    }
}

void LoopbackListener::acceptLoop() {
    for (;;) {
        if (waitFor(m_listenFd, POLLIN, -1) != 1) return;
        int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        // A failed accept just goes back to waiting.
        if (fd < 0) continue;
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // The count grows only once the owner's bookkeeping for this connection is done.
        const std::size_t connection = m_acceptedCount;
        if (m_accepted) m_accepted(fd, connection);
        std::lock_guard lock(m_mutex);
        ++m_acceptedCount;
        m_connectionThreads.emplace_back([this, fd, connection] { m_serve(fd, connection); });
    }
}

} // namespace vornak::test
