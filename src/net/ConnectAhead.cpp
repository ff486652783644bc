#include "net/ConnectAhead.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <utility>

namespace vornak::net {

namespace {

// Long enough for any crawl step between two requests, short enough that no server's idle
// time-out comes near it.
constexpr std::chrono::milliseconds kFresh{1000};

int newSocket() {
    return ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
}

} // namespace

void ConnectAhead::open(const sockaddr_in& to) {
    drop();
    const int fd = m_spare >= 0 ? std::exchange(m_spare, -1) : newSocket();
    if (fd >= 0) {
        const int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        if (rc == 0 || errno == EINPROGRESS) {
            m_fd = fd;
            m_to = to;
        } else {
            ::close(fd);
        }
    }
    m_spare = newSocket(); // after the connect, not between the request and it
    closeFinished();
    if (m_fd >= 0) m_expiry.start(kFresh, [this] { expire(); });
}

void ConnectAhead::closeLater(int fd) {
    closeFinished();
    m_finished = fd;
    if (!m_expiry.isActive()) m_expiry.start(kFresh, [this] { expire(); });
}

void ConnectAhead::closeFinished() {
    if (m_finished >= 0) ::close(m_finished);
    m_finished = -1;
}

void ConnectAhead::expire() {
    drop();
    closeFinished();
    if (m_spare >= 0) ::close(m_spare);
    m_spare = -1;
}

int ConnectAhead::take(const sockaddr_in& to, bool& connected) {
    if (m_fd < 0) return -1;
    if (!fitFor(to, connected)) {
        drop();
        return -1;
    }
    const int fd = m_fd;
    m_fd = -1;
    if (m_finished < 0) m_expiry.stop();
    return fd;
}

void ConnectAhead::drop() {
    if (m_finished < 0) m_expiry.stop();
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
}

// Same server, and nothing has happened on the line: a refused attempt, a server that has
// closed it or one that speaks first all show here, and then the request goes on a new one.
bool ConnectAhead::fitFor(const sockaddr_in& to, bool& connected) const {
    if (to.sin_addr.s_addr != m_to.sin_addr.s_addr || to.sin_port != m_to.sin_port) return false;
    pollfd p{m_fd, POLLIN | POLLRDHUP | POLLOUT, 0};
    if (::poll(&p, 1, 0) < 0) return false;
    connected = (p.revents & POLLOUT) != 0;
    return (p.revents & (POLLIN | POLLRDHUP | POLLHUP | POLLERR)) == 0;
}

} // namespace vornak::net
