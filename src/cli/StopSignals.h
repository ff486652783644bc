#pragma once
// The signals that stop the headless crawl as the Stop button does: an interrupt (Ctrl-C), a
// polite end (SIGTERM, as from kill or a service manager) and the loss of the terminal
// (SIGHUP). The handler only notes the signal and writes a byte to a pipe the thread's reactor
// watches, so the owner hears of it from the event loop at once, never inside the handler,
// and even while one long step of work is under way the stop waits for no timer.
//
// One instance at a time; it restores the previous handlers when destroyed.

#include "platform/Reactor.h"

#include <csignal>
#include <cstdint>
#include <functional>
#include <iterator>

namespace vornak::cli {

class StopSignals final : private platform::FdWatcher {
  public:
    // `stop` is called from the event loop, once, for the first of the signals.
    explicit StopSignals(std::function<void()> stop);
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // A signal arrived that `stop` has not been called for yet.
    static bool pending();

  private:
    static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

    void ready(unsigned events) override;
    void stopWatching();

    std::function<void()> m_stop;
    int m_readFd = -1;
    std::uint64_t m_watch = 0;
    struct sigaction m_previous[std::size(kSignals)] = {};
};

} // namespace vornak::cli
