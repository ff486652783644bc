/*
 * Each Timer owns a shared TimerEntry that it hands to the calling thread's Reactor on start();
 * the Timer only fills in the entry's callback, repeat flag, interval and deadline, and stop()
 * clears `active` and drops the callback. Because the entry is shared, the reactor's reference may
 * outlive the Timer, which is why the destructor calls stop() rather than just freeing it.
 */
#include "platform/Timer.h"

#include "platform/Reactor.h"

namespace vornak::platform {

struct Timer::Impl {
    std::shared_ptr<TimerEntry> entry = std::make_shared<TimerEntry>();
};

Timer::Timer() : m_impl(std::make_unique<Impl>()) {}

Timer::~Timer() {
    stop();
}

void Timer::start(std::chrono::milliseconds interval, std::function<void()> onTimeout,
                  bool repeating) {
    TimerEntry& entry = *m_impl->entry;
    entry.callback = std::move(onTimeout);
    entry.repeating = repeating;
    // A negative interval is clamped to zero, so -5 ms gives a deadline of now and the entry is
    // due at once.
    entry.interval = std::max(interval, std::chrono::milliseconds(0));
    entry.deadline = TimerEntry::Clock::now() + entry.interval;
    Reactor::current().schedule(m_impl->entry);
}

void Timer::stop() {
    m_impl->entry->active = false;
    m_impl->entry->callback = nullptr;
}

bool Timer::isActive() const {
    return m_impl->entry->active;
}

void Timer::singleShot(std::chrono::milliseconds delay, std::weak_ptr<void> guard,
                       std::function<void()> task) {
    auto entry = std::make_shared<TimerEntry>();
    // The lock holds the guarded object alive for the whole run of `task`; once it has expired,
    // the callback does nothing.
    entry->callback = [guard = std::move(guard), task = std::move(task)] {
        if (auto alive = guard.lock()) task();
    };
    entry->deadline = TimerEntry::Clock::now() + std::max(delay, std::chrono::milliseconds(0));
    Reactor::current().schedule(entry);
}

} // namespace vornak::platform
