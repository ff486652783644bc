#pragma once
// Readiness of one non-blocking TCP socket, reported through the owner thread's event loop.
//
// The reports follow the asynchronous-select model the socket layer is written for:
//   * ConnectDone  once, when a pending connect() has finished (error 0 or its WinSock number);
//   * Readable     when received bytes wait; reported again only after the owner has read
//                  something (rearmRead), so an owner that stops reading is not woken over
//                  and over;
//   * Writable     while the owner asks for it (setWriteWanted) and the socket can take more;
//   * PeerClosed   once, when the peer has closed or reset the connection (error 0 or e.g.
//                  10054). While the owner is still reading, bytes that arrived before the
//                  close are reported as Readable first; PeerClosed follows once they are
//                  read (in the same round when the owner read them all at once) or the
//                  owner stopped reading.
// Reports are never made inside a call of this class; they come from the event loop. The
// notifier may be destroyed at any time, inside its own handler too; it must be destroyed
// before its descriptor is closed. Errors are WinSock numbers (platform/SocketErrors.h).

#include <functional>
#include <memory>

namespace vornak::platform {

enum class SocketReadiness { ConnectDone, Readable, Writable, PeerClosed };

// How a watched socket starts: with its connect() pending (the first report is ConnectDone,
// when the attempt ends); connected already, which is reported as ConnectDone(0) from the
// event loop straight away (a connection made ahead of need: no round of waiting for
// writability); or connected, with no such report.
enum class SocketStart { Connecting, ConnectedAnnounced, Connected };

class SocketNotifier {
  public:
    using Handler = std::function<void(SocketReadiness what, int error)>;

    // Watch `fd` (owned by the caller), starting as `start` says.
    SocketNotifier(int fd, SocketStart start, Handler handler);
    ~SocketNotifier();
    SocketNotifier(const SocketNotifier&) = delete;
    SocketNotifier& operator=(const SocketNotifier&) = delete;

    // The owner has read from the socket: report Readable again when bytes wait.
    void rearmRead();
    // The owner's last read got less than it asked for: nothing waits unread now (saves
    // asking the socket when a close came with the bytes).
    void noteDrained();
    // While PeerClosed is reported: whether every byte before the close is known to have been
    // read already (the socket was found empty after the close had arrived), so that reading
    // again could only find the end.
    bool readToTheEnd() const;
    // Ask for (or stop asking for) Writable reports.
    void setWriteWanted(bool wanted);
    // The owner closes the descriptor right after destroying this notifier (the close ends
    // the watch by itself).
    void descriptorClosing();

  private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace vornak::platform
