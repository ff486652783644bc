#pragma once
// A connection opened ahead of need. One connection a request means a handshake before every
// request; a client that expects its next request to go to the same server opens that
// connection as soon as the current request has gone out, so the handshake overlaps the wait
// for the answer instead of adding to it. Requests still go one at a time: the connection
// opened ahead carries nothing until the next request takes it.
//
// The next connect to the same address and port takes it while it is fresh (under a second
// old) and the server has neither sent anything on it nor closed it; otherwise, and when
// nothing takes it within that second, it is closed. The close of a finished connection waits
// here too, so that it is not on the way between one request's answer and the next request. Servers
// see a connection that is closed without a request at the end of a crawl or when it moves to
// another server, as with any browser that connects ahead.

#include "platform/Timer.h"

#include <netinet/in.h>

namespace vornak::net {

class ConnectAhead {
  public:
    ConnectAhead() = default;
    ~ConnectAhead() { expire(); }
    ConnectAhead(const ConnectAhead&) = delete;
    ConnectAhead& operator=(const ConnectAhead&) = delete;

    // Start a connection to `to`, replacing one not taken. Best effort: nothing happens when
    // no socket can be made.
    void open(const sockaddr_in& to);
    // The descriptor of the connection to `to`, now the caller's, and in `connected` whether
    // it is connected yet (else still connecting); -1 when there is none fit for a request (an
    // unfit one is closed).
    int take(const sockaddr_in& to, bool& connected);
    void drop();

    // A finished connection (no longer watched) whose close can wait: it is closed when the
    // next connection is opened ahead (its request has gone out by then), within a second at
    // the latest.
    void closeLater(int fd);

  private:
    // Fit: same server, and nothing has happened on the line; `connected` tells whether the
    // handshake is done.
    bool fitFor(const sockaddr_in& to, bool& connected) const;
    void closeFinished();
    void expire();

    int m_fd = -1;
    int m_finished = -1; // waits for closeFinished()
    // The socket for the next connection opened ahead, made once this one's connect has
    // started. The request has just woken the server; a connect that follows it at once
    // usually finds the server still awake to take the handshake, where one that first waits
    // for a new socket often finds it asleep again and wakes it a second time (on a virtual
    // machine, an interrupt to the processor it sleeps on). Closed with the rest on expiry.
    int m_spare = -1;
    sockaddr_in m_to{};
    platform::Timer m_expiry;
};

} // namespace vornak::net
