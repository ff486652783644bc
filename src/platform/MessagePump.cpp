#include "platform/MessagePump.h"

#include "platform/Reactor.h"

#include <cassert>

namespace vornak::platform {

void processMessages() {
    // The second pass delivers what the first one's deliveries posted (the request-done
    // message posted by a handler that ran in the first pass, for instance).
    Reactor& reactor = Reactor::current();
    for (int pass = 0; pass < 2; ++pass)
        reactor.dispatch(std::chrono::milliseconds(0));
}

bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    using Clock = std::chrono::steady_clock;
    const bool bounded = timeout != std::chrono::milliseconds::max();
    const Clock::time_point deadline = bounded ? Clock::now() + timeout : Clock::time_point::max();
    // Only the reactor runs here, never the event loop of a host (Qt's, in the desktop
    // program): the windows' own events (a close, a click, a box's answer) wait until the
    // caller has returned to that loop, so no window is closed under a waiting call's feet.
    Reactor& reactor = Reactor::current();
    while (!done()) {
        const Clock::time_point now = Clock::now();
        if (bounded && now >= deadline) return false;
        const auto left = bounded ? std::chrono::ceil<std::chrono::milliseconds>(deadline - now)
                                  : std::chrono::milliseconds::max();
        reactor.dispatch(left, done);
    }
    return true;
}

namespace {
thread_local bool t_quit = false;
thread_local bool t_running = false;
} // namespace

void run() {
    Reactor& reactor = Reactor::current();
    assert(!t_running && "run() is the top loop of its thread, never run inside a delivery");
    assert(!reactor.host() && "a hosted reactor runs in its host's loop, not in run()");
    t_running = true;
    t_quit = false;
    const std::function<bool()> quitting = [] { return t_quit; };
    while (!t_quit)
        reactor.dispatch(std::chrono::milliseconds::max(), quitting);
    t_running = false;
}

void quit() {
    t_quit = true;
}

void setBeforeWait(std::function<void()> hook) {
    Reactor::current().setBeforeWait(std::move(hook));
}

} // namespace vornak::platform
