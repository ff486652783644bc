#pragma once
// The listening half of a test server: a socket on a loopback address at a port the system
// chose, an accept thread, and a thread of its own for every accepted connection.
//
// Each accepted connection is first shown to `accepted` (on the accept thread, before the
// connection's thread starts, so bookkeeping done there is in place before anything is
// served), then handed to `serve` on a new thread. `serve` owns the socket and closes it.
// Connections are numbered from 0 in the order accepted.
//
// stop() (the destructor) wakes every wait made through waitFor() or on wakeFd(), then joins
// the accept thread and every connection thread. The owner keeps the listener as its last
// member, so that nothing is accepted before the owner is whole.

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vornak::test {

class LoopbackListener {
  public:
    using Serve = std::function<void(int fd, std::size_t connection)>;
    using Accepted = std::function<void(int fd, std::size_t connection)>;

    // Listening and accepting when constructed; throws std::runtime_error when it cannot.
    LoopbackListener(const std::string& address, Serve serve, Accepted accepted = {});
    ~LoopbackListener(); // stop()
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    std::uint16_t port() const { return m_port; }
    std::size_t acceptedCount() const;

    // Readiness of `fd` for `events`: 1 ready, 0 time-out (-1 waits without one), -1 stopping
    // or error.
    int waitFor(int fd, short events, int timeoutMs) const;
    // Readable from the moment stop() begins, for waits of other kinds.
    int wakeFd() const { return m_wakePipe[0]; }

    // Stop accepting, wake every wait and join every thread. Safe to call more than once.
    void stop();

  private:
    void listenOn(const std::string& address);
    void acceptLoop();

    Serve m_serve;
    Accepted m_accepted;
    int m_listenFd = -1;
    int m_wakePipe[2] = {-1, -1}; // written once by stop(): wakes every waiting thread
    std::uint16_t m_port = 0;
    std::thread m_acceptThread;

    mutable std::mutex m_mutex;
    std::vector<std::thread> m_connectionThreads;
    std::size_t m_acceptedCount = 0; // changed only by the accept thread
    bool m_stopped = false;
};

} // namespace vornak::test
