#include "platform/SocketNotifier.h"

#include "platform/EventLoop.h"
#include "platform/Liveness.h"
#include "platform/SocketErrors.h"

#include <QObject>
#include <QSocketNotifier>

#include <cerrno>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vornak::platform {

// The socket is watched through an epoll set of its own, and the event loop watches the
// epoll descriptor. That gives what plain read/write readiness cannot: EPOLLRDHUP reports the
// peer's close even while received bytes are still unread (an owner that has stopped reading
// still learns of the close), and the interest set lets reads be re-armed only after the
// owner has read.
struct SocketNotifier::Impl {
    enum class Mode { Connecting, Connected, Finished };

    int fd;
    int epfd = -1;
    Mode mode;
    bool readArmed = true;
    bool writeWanted = false;
    unsigned interest = ~0u; // what epoll currently watches (~0u: not registered yet)
    Handler handler;
    std::unique_ptr<QSocketNotifier> notifier;
    Liveness life;

    Impl(int socketFd, bool connecting, Handler h)
        : fd(socketFd), mode(connecting ? Mode::Connecting : Mode::Connected), handler(std::move(h)) {
        epfd = ::epoll_create1(EPOLL_CLOEXEC);
        if (epfd < 0) {
            // Without a watch nothing would ever be reported: report the failure instead, as
            // the end of the connection attempt or of the connection.
            const int error = winsockFromErrno(errno);
            const SocketReadiness what = mode == Mode::Connecting ? SocketReadiness::ConnectDone
                                                                  : SocketReadiness::PeerClosed;
            mode = Mode::Finished;
            MessageQueue::forCurrentThread().postTask(life.guard(), [this, what, error] {
                report(what, error ? error : wsa::NoBuffers);
            });
            return;
        }
        update();
        notifier = std::make_unique<QSocketNotifier>(static_cast<qintptr>(epfd), QSocketNotifier::Read);
        QObject::connect(notifier.get(), &QSocketNotifier::activated, [this] { activated(); });
    }

    ~Impl() {
        notifier.reset(); // before the epoll descriptor goes away
        if (epfd >= 0) ::close(epfd);
    }

    unsigned wanted() const {
        switch (mode) {
        case Mode::Connecting: return EPOLLOUT;
        case Mode::Connected:
            return EPOLLRDHUP | (readArmed ? EPOLLIN : 0u) | (writeWanted ? EPOLLOUT : 0u);
        case Mode::Finished: return 0;
        }
        return 0;
    }

    void update() {
        if (epfd < 0) return;
        unsigned want = wanted();
        if (want == interest) return;
        epoll_event ev{};
        ev.events = want;
        ev.data.fd = fd;
        if (interest == ~0u) {
            ::epoll_ctl(epfd, EPOLL_CTL_ADD, fd, &ev);
        } else if (mode == Mode::Finished) {
            ::epoll_ctl(epfd, EPOLL_CTL_DEL, fd, &ev); // errors and hang-ups would still wake
        } else {
            ::epoll_ctl(epfd, EPOLL_CTL_MOD, fd, &ev);
        }
        interest = want;
        if (notifier && mode == Mode::Finished) notifier->setEnabled(false);
    }

    int pendingError() const {
        int err = 0;
        socklen_t len = sizeof err;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) < 0) err = errno;
        return err;
    }

    int bytesWaiting() const {
        int count = 0;
        if (::ioctl(fd, FIONREAD, &count) < 0) return 0;
        return count;
    }

    // Calls the handler; returns false when this notifier was destroyed inside it.
    bool report(SocketReadiness what, int error) {
        const Liveness::Watch watch = life.watch();
        Handler h = handler; // the handler may destroy us, and with us `handler`
        h(what, error);
        return !watch.expired();
    }

    void activated() {
        epoll_event ev{};
        int n = ::epoll_wait(epfd, &ev, 1, 0);
        if (n <= 0) return;
        const unsigned events = ev.events;

        if (mode == Mode::Connecting) {
            int err = pendingError();
            mode = err == 0 ? Mode::Connected : Mode::Finished;
            update();
            report(SocketReadiness::ConnectDone, winsockFromErrno(err));
            return;
        }
        if (mode != Mode::Connected) return;

        const bool closing = events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR);
        bool readReported = false;
        if (readArmed && (events & EPOLLIN) && bytesWaiting() > 0) {
            readArmed = false;
            update();
            readReported = true;
            if (!report(SocketReadiness::Readable, 0)) return;
            if (mode != Mode::Connected) return;
        }
        if (writeWanted && (events & EPOLLOUT) && !(events & (EPOLLERR | EPOLLHUP))) {
            if (!report(SocketReadiness::Writable, 0)) return;
            if (mode != Mode::Connected) return;
        }
        // A close that arrived behind unread bytes waits until the owner has read them (the
        // level-triggered set reports it again) or has stopped reading.
        if (closing && !readReported && !(readArmed && bytesWaiting() > 0)) {
            int err = (events & EPOLLERR) ? pendingError() : 0;
            mode = Mode::Finished;
            update();
            report(SocketReadiness::PeerClosed, winsockFromErrno(err));
        }
    }
};

SocketNotifier::SocketNotifier(int fd, bool connecting, Handler handler)
    : m_impl(std::make_unique<Impl>(fd, connecting, std::move(handler))) {}

SocketNotifier::~SocketNotifier() = default;

void SocketNotifier::rearmRead() {
    if (m_impl->readArmed) return;
    m_impl->readArmed = true;
    m_impl->update();
}

void SocketNotifier::setWriteWanted(bool wanted) {
    if (m_impl->writeWanted == wanted) return;
    m_impl->writeWanted = wanted;
    m_impl->update();
}

} // namespace vornak::platform
