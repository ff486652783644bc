#include "platform/MessagePump.h"

#include "platform/Reactor.h"
#include "platform/Timer.h"

namespace vornak::platform {

void processMessages() {
    // The second pass delivers what the first one's deliveries posted (the request-done
    // message posted by a handler that ran in the first pass, for instance).
    Reactor& reactor = Reactor::current();
    for (int pass = 0; pass < 2; ++pass) {
        if (ReactorHost* host = reactor.host())
            host->processEvents(false);
        else
            reactor.dispatch(std::chrono::milliseconds(0));
    }
}

bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    using Clock = std::chrono::steady_clock;
    const bool bounded = timeout != std::chrono::milliseconds::max();
    const Clock::time_point deadline = bounded ? Clock::now() + timeout : Clock::time_point::max();
    Reactor& reactor = Reactor::current();
    // A wake-up at the deadline, so that a host waiting for its next event cannot overrun it.
    Timer wake;
    if (bounded && reactor.host()) wake.start(timeout, [] {});
    while (!done()) {
        const Clock::time_point now = Clock::now();
        if (bounded && now >= deadline) return false;
        if (ReactorHost* host = reactor.host()) {
            reactor.beforeWait();
            host->processEvents(true);
            continue;
        }
        const auto left = bounded ? std::chrono::ceil<std::chrono::milliseconds>(deadline - now)
                                  : std::chrono::milliseconds::max();
        reactor.dispatch(left, done);
    }
    return true;
}

void setBeforeWait(std::function<void()> hook) {
    Reactor::current().setBeforeWait(std::move(hook));
}

} // namespace vornak::platform
