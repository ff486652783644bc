// The reactor under the event loop, both ways it runs: hosted by Qt's own loop (the desktop
// program: windows and the engine share it) and directly (the headless command, and any
// thread without Qt).

#include "platform/EventLoop.h"
#include "platform/MessagePump.h"
#include "platform/SocketNotifier.h"
#include "platform/Timer.h"

#include <gtest/gtest.h>

#include <QEventLoop>
#include <QTimer>

#include <memory>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace vornak::platform;
using namespace std::chrono_literals;

namespace {

class Chain : public MessageTarget {
  public:
    std::function<void(const Message&)> onMessage;

  protected:
    void handleMessage(const Message& m) override { onMessage(m); }
};

struct SocketPair {
    int fds[2] = {-1, -1};
    SocketPair() { ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds); }
    ~SocketPair() {
        ::close(fds[0]);
        ::close(fds[1]);
    }
};

} // namespace

// A window's timers and the engine's messages, timers and sockets all run from Qt's loop: a
// chain of messages that goes on until Qt's timer has ticked a few times ends only if Qt's
// own events are not starved by it.
TEST(Reactor, QtsOwnLoopRunsTheEngineBesideItsOwnTimers) {
    QEventLoop loop;
    int qtTicks = 0;
    QTimer window;
    QObject::connect(&window, &QTimer::timeout, [&] { ++qtTicks; });
    window.start(1);

    Chain chain;
    int links = 0;
    bool chainDone = false;
    chain.onMessage = [&](const Message&) {
        ++links;
        if (qtTicks < 3)
            chain.postMessage(0x8190);
        else
            chainDone = true;
    };
    chain.postMessage(0x8190);

    bool timerFired = false;
    Timer timer;
    timer.start(5ms, [&] { timerFired = true; });

    SocketPair pair;
    bool readable = false;
    SocketNotifier notifier(pair.fds[0], SocketStart::Connected, [&](SocketReadiness what, int) {
        if (what == SocketReadiness::Readable) readable = true;
    });
    ASSERT_EQ(::write(pair.fds[1], "x", 1), 1);

    QTimer check;
    QObject::connect(&check, &QTimer::timeout, [&] {
        if (chainDone && timerFired && readable) loop.quit();
    });
    check.start(1);
    QTimer::singleShot(5000, &loop, [&] { loop.exit(1); });
    ASSERT_EQ(loop.exec(), 0) << "links " << links << ", Qt ticks " << qtTicks << ", timer "
                              << timerFired << ", readable " << readable;
    EXPECT_GT(links, 1);
}

// On a thread without Qt, runUntil drives the reactor itself: messages in order (a nested
// pump included), a time-out that fires only after its last restart, a stopped timer that
// never fires, socket readiness, and a post from another thread that wakes the waiting loop.
TEST(Reactor, RunsDirectlyOnAThreadWithoutQt) {
    std::vector<std::string> seen;
    std::thread worker([&] {
        Chain chain;
        chain.onMessage = [&](const Message& m) {
            seen.push_back("message " + std::to_string(m.wParam));
            // A nested pump goes on with what was posted before, in order.
            if (m.wParam == 1) processMessages();
        };
        chain.postMessage(1, 1);
        chain.postMessage(1, 2);
        chain.postMessage(1, 3);
        if (!runUntil([&] { return seen.size() == 3; }, 2s)) seen.push_back("messages timed out");

        Timer timeout, stopped;
        using Clock = std::chrono::steady_clock;
        Clock::time_point firedAt{};
        bool fired = false;
        const auto onTimeout = [&] {
            fired = true;
            firedAt = Clock::now();
        };
        timeout.start(30ms, onTimeout);
        stopped.start(10ms, [&] { seen.push_back("stopped timer fired"); });
        stopped.stop();
        runUntil([] { return false; }, 20ms);
        fired = false;
        const Clock::time_point restarted = Clock::now();
        timeout.start(30ms, onTimeout); // restarted: due 30 ms from now, not from the first start
        if (!runUntil([&] { return fired; }, 2s)) seen.push_back("time-out never fired");
        if (fired && firedAt - restarted < 30ms)
            seen.push_back("time-out fired before its deadline");

        SocketPair pair;
        bool readable = false;
        SocketNotifier notifier(pair.fds[0], SocketStart::Connected,
                                [&](SocketReadiness what, int) {
                                    if (what == SocketReadiness::Readable) readable = true;
                                });
        if (::write(pair.fds[1], "x", 1) != 1) seen.push_back("write failed");
        if (!runUntil([&] { return readable; }, 2s)) seen.push_back("socket never readable");

        bool woken = false;
        std::thread poster([&chain] { chain.postMessage(2, 4); });
        chain.onMessage = [&](const Message& m) { woken = m.number == 2; };
        if (!runUntil([&] { return woken; }, 2s)) seen.push_back("foreign post never arrived");
        poster.join();
    });
    worker.join();
    EXPECT_EQ(seen, (std::vector<std::string>{"message 1", "message 2", "message 3"}));
}
