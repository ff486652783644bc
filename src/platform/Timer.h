#pragma once
// Single-shot and repeating timers on the owner thread's event loop (time-outs of network
// requests and the like). The callback runs from the event loop, never inside start(); a
// stopped or destroyed timer never calls it again. A timer may be stopped, restarted or
// destroyed from inside its own callback.

#include <chrono>
#include <functional>
#include <memory>

namespace vornak::platform {

class Timer {
  public:
    Timer();
    ~Timer();
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    // (Re)start: call `onTimeout` after `interval`, once, or every `interval` when
    // `repeating`. A running timer is stopped first.
    void start(std::chrono::milliseconds interval, std::function<void()> onTimeout,
               bool repeating = false);
    void stop();
    bool isActive() const;

    // Run `task` once after `delay` unless `guard` has expired by then.
    static void singleShot(std::chrono::milliseconds delay, std::weak_ptr<void> guard,
                           std::function<void()> task);

  private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace vornak::platform
