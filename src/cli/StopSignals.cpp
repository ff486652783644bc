#include "cli/StopSignals.h"

#include <atomic>
#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <sys/epoll.h>
#include <unistd.h>

namespace vornak::cli {

namespace {

std::atomic<bool> g_signalled{false};
std::atomic<int> g_wakeFd{-1};

// Async-signal-safe: an atomic store and a write(2) that never waits (the pipe is
// non-blocking; a full pipe already holds a wake-up).
extern "C" void onStopSignal(int) {
    const int saved = errno;
    g_signalled.store(true);
    const int fd = g_wakeFd.load();
    if (fd >= 0) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t n = ::write(fd, &byte, 1);
    }
    errno = saved;
}

} // namespace

StopSignals::StopSignals(std::function<void()> stop) : m_stop(std::move(stop)) {
    g_signalled.store(false);
    int fds[2] = {-1, -1};
    if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) == 0) {
        m_readFd = fds[0];
        g_wakeFd.store(fds[1]);
        m_watch = platform::Reactor::current().add(m_readFd, EPOLLIN, this);
    }
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < std::size(kSignals); ++i)
        ::sigaction(kSignals[i], &action, &m_previous[i]);
}

StopSignals::~StopSignals() {
    for (std::size_t i = 0; i < std::size(kSignals); ++i)
        ::sigaction(kSignals[i], &m_previous[i], nullptr);
    stopWatching();
    const int writeFd = g_wakeFd.exchange(-1);
    if (writeFd >= 0) ::close(writeFd);
    if (m_readFd >= 0) ::close(m_readFd);
}

bool StopSignals::pending() {
    return g_signalled.load();
}

void StopSignals::ready(unsigned) {
    char buffer[64];
    while (::read(m_readFd, buffer, sizeof buffer) > 0) {
    }
    if (!g_signalled.exchange(false)) return;
    stopWatching(); // the first signal stops the crawl; later ones have nothing left to do
    if (auto stop = std::exchange(m_stop, nullptr)) stop();
}

void StopSignals::stopWatching() {
    if (m_watch == 0) return;
    platform::Reactor::current().remove(m_watch, m_readFd);
    m_watch = 0;
}

} // namespace vornak::cli
