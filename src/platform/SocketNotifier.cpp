#include "platform/SocketNotifier.h"

#include "platform/EventLoop.h"
#include "platform/Liveness.h"
#include "platform/Reactor.h"
#include "platform/SocketErrors.h"

#include <cassert>
#include <cerrno>
#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

namespace vornak::platform {

// The socket sits in its thread's one epoll set (the reactor's). That gives what plain
// read/write readiness cannot: EPOLLRDHUP reports the peer's close even while received bytes
// are still unread (an owner that has stopped reading still learns of the close), and the
// interest set lets reads be re-armed only after the owner has read. Reads are disarmed
// lazily: an owner that reads in its handler (the usual case) re-arms before the set ever
// changes, so a busy connection costs no registration calls; only a report that finds reads
// disarmed takes EPOLLIN out of the set.
struct SocketNotifier::Impl final : FdWatcher {
    enum class Mode { Connecting, Announcing, Connected, Finished };

    int fd;
    Mode mode;
    bool readArmed = true;
    bool drained = false;   // the owner's last read in this round emptied the socket
    bool readToEnd = false; // see readToTheEnd()
    bool writeWanted = false;
    bool fdClosing = false;   // the descriptor is closed right after us
    std::uint64_t handle = 0; // the reactor's watch (0: none)
    unsigned interest = 0;    // what the set currently watches
    Handler handler;
    Reactor& reactor = Reactor::current();
    Liveness life;

    Impl(int socketFd, SocketStart start, Handler h)
        : fd(socketFd), mode(modeFor(start)), handler(std::move(h)) {
        interest = wanted(true);
        handle = reactor.add(fd, interest, this);
        if (handle != 0) {
            if (mode == Mode::Announcing)
                MessageQueue::forCurrentThread().postTask(life.guard(), [this] { announce(); });
            return;
        }
        // Without a watch nothing would ever be reported: report the failure instead, as the
        // end of the connection attempt or of the connection.
        const int error = winsockFromErrno(errno);
        const SocketReadiness what =
            mode == Mode::Connected ? SocketReadiness::PeerClosed : SocketReadiness::ConnectDone;
        mode = Mode::Finished;
        MessageQueue::forCurrentThread().postTask(
            life.guard(), [this, what, error] { report(what, error ? error : wsa::NoBuffers); });
    }

    ~Impl() {
        assert((handle == 0 || ::fcntl(fd, F_GETFD) != -1) &&
               "a notifier goes before its descriptor is closed");
        unwatch();
    }

    static Mode modeFor(SocketStart start) {
        switch (start) {
        case SocketStart::Connecting:
            return Mode::Connecting;
        case SocketStart::ConnectedAnnounced:
            return Mode::Announcing;
        case SocketStart::Connected:
            return Mode::Connected;
        }
        return Mode::Connected;
    }

    // A connection that was made already: its ConnectDone, without waiting for a round.
    void announce() {
        if (mode != Mode::Announcing) return;
        mode = Mode::Connected;
        report(SocketReadiness::ConnectDone, 0);
    }

    void unwatch() {
        if (handle != 0 && fdClosing)
            reactor.forget(handle);
        else if (handle != 0)
            reactor.remove(handle, fd);
        handle = 0;
        interest = 0;
    }

    // `keepRead`: leave EPOLLIN in the set while reads are disarmed (see above).
    unsigned wanted(bool keepRead) const {
        switch (mode) {
        case Mode::Connecting:
            return EPOLLOUT;
        case Mode::Announcing: // watched as connected; nothing is reported before the news
        case Mode::Connected: {
            const bool read = readArmed || (keepRead && (interest & EPOLLIN));
            return EPOLLRDHUP | (read ? EPOLLIN : 0u) | (writeWanted ? EPOLLOUT : 0u);
        }
        case Mode::Finished:
            return 0;
        }
        return 0;
    }

    void update(bool keepRead = true) {
        if (handle == 0) return;
        if (mode == Mode::Finished) {
            unwatch(); // errors and hang-ups would still wake
            return;
        }
        const unsigned want = wanted(keepRead);
        if (want == interest) return;
        if (reactor.modify(handle, fd, want)) interest = want;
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

    void ready(unsigned events) override {
        if (mode == Mode::Connecting) {
            // A connect that went well reports writability alone; only a failure has an
            // error to fetch.
            const int err = (events & (EPOLLERR | EPOLLHUP)) ? pendingError() : 0;
            mode = err == 0 ? Mode::Connected : Mode::Finished;
            update();
            report(SocketReadiness::ConnectDone, winsockFromErrno(err));
            return;
        }
        if (mode != Mode::Connected) return; // announcing: the level-triggered set tells again

        const bool closing = events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR);
        drained = false;
        bool readReported = false;
        bool drainedAfterRead = false;
        if ((events & EPOLLIN) && !readArmed) update(/*keepRead=*/false);
        // Without a close, EPOLLIN means bytes wait; with one it may mean only the end, and
        // the count is asked once.
        const bool unread = readArmed && closing && bytesWaiting() > 0;
        if (readArmed && (events & EPOLLIN) && (!closing || unread)) {
            readArmed = false; // the owner re-arms by reading
            readReported = true;
            if (!report(SocketReadiness::Readable, 0)) return;
            if (mode != Mode::Connected) return;
            // The close came with the bytes: once the owner has read them all, it is reported
            // in this round rather than the next - unless posted work waits (a socket's
            // deferred DataSent, say), which goes first, as it would have in the next round.
            drainedAfterRead =
                closing && !reactor.workPending() && (drained || bytesWaiting() == 0);
        }
        if (writeWanted && (events & EPOLLOUT) && !(events & (EPOLLERR | EPOLLHUP))) {
            if (!report(SocketReadiness::Writable, 0)) return;
            if (mode != Mode::Connected) return;
        }
        // A close that arrived behind unread bytes waits until the owner has read them (the
        // level-triggered set reports it again) or has stopped reading.
        if (closing && (readReported ? drainedAfterRead : !(readArmed && unread))) {
            int err = (events & EPOLLERR) ? pendingError() : 0;
            mode = Mode::Finished;
            // Found empty after the close arrived: by the owner's short read, or by the count.
            readToEnd = !(events & EPOLLERR) && (readReported || readArmed);
            // The owner usually closes the socket on this report, which ends the watch with
            // no call to the set; one that keeps it open is unwatched after, or its hang-up
            // would wake the loop forever.
            if (report(SocketReadiness::PeerClosed, winsockFromErrno(err))) update();
        }
    }
};

SocketNotifier::SocketNotifier(int fd, SocketStart start, Handler handler)
    : m_impl(std::make_unique<Impl>(fd, start, std::move(handler))) {}

SocketNotifier::~SocketNotifier() = default;

void SocketNotifier::rearmRead() {
    if (m_impl->readArmed) return;
    m_impl->readArmed = true;
    m_impl->update();
}

void SocketNotifier::noteDrained() {
    m_impl->drained = true;
}

bool SocketNotifier::readToTheEnd() const {
    return m_impl->readToEnd;
}

void SocketNotifier::descriptorClosing() {
    m_impl->fdClosing = true;
}

void SocketNotifier::setWriteWanted(bool wanted) {
    if (m_impl->writeWanted == wanted) return;
    m_impl->writeWanted = wanted;
    m_impl->update();
}

} // namespace vornak::platform
