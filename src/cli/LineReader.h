#pragma once
// Lines of standard input for the headless command's questions, read without waiting inside
// the caller: a line already at hand is handed over at once; otherwise the descriptor is
// watched by the thread's reactor and the line handed over when it has arrived, while the
// event loop goes on (timers, Ctrl-C). A descriptor the reactor cannot watch (a regular file,
// /dev/null) never makes a read wait, so it is read at once.

#include "platform/Reactor.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace vornak::cli {

class LineReader final : private platform::FdWatcher {
  public:
    // The line without its end and carriage returns; nullopt once the input has ended without one.
    using Done = std::function<void(std::optional<std::string> line)>;

    explicit LineReader(int fd) : m_fd(fd) {}
    ~LineReader() { cancel(); }
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;

    // Ask for the next line. `done` is called exactly once, perhaps before read() returns,
    // unless cancel() comes first; it may ask for the next line itself. One read at a time.
    void read(Done done);
    // Forget the line asked for; nothing more is read until the next read().
    void cancel();
    bool waiting() const { return static_cast<bool>(m_done); }

  private:
    void ready(unsigned events) override;
    bool deliver();
    void takeByte();
    void stopWatching();

    int m_fd;
    std::string m_pending; // read, not yet part of a line handed over
    bool m_ended = false;
    std::uint64_t m_watch = 0;
    Done m_done;
};

} // namespace vornak::cli
