/*
 * Tests the platform layer's timers, message pump and host lookup, all driven from the test
 * thread. The timer and lookup tests arm something first and only then drive delivery with
 * waitUntil or pumpFor from EventWait.h, because callbacks are expected never to run inside start.
 * Guarded single shots and posted tasks are tied to a shared owner, and dropping that owner drops
 * them. The last test runs its loop on a thread of its own and hands that thread's queue back to
 * the test thread under a mutex, so the test thread can post a quit if the loop sleeps.
 */
#include "platform/EventLoop.h"
#include "platform/HostLookup.h"
#include "platform/MessagePump.h"
#include "platform/Timer.h"

#include "EventWait.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

using namespace vornak::platform;
using namespace std::chrono_literals;
using vornak::test::pumpFor;
using vornak::test::waitUntil;

TEST(Timer, SingleShotFiresOnceLaterAndStopCancels) {
    Timer timer;
    int fired = 0;
    timer.start(1ms, [&] { ++fired; });
    EXPECT_EQ(fired, 0) << "never inside start";
    EXPECT_TRUE(timer.isActive());
    ASSERT_TRUE(waitUntil([&] { return fired > 0; }));
    // Pumping for 30 ms after the first firing leaves room for a second one, which would show up
    // here as fired == 2.
    pumpFor(30ms);
    EXPECT_EQ(fired, 1);
    EXPECT_FALSE(timer.isActive());

    Timer cancelled;
    int never = 0;
    cancelled.start(5ms, [&] { ++never; });
    // The stop comes before any pumping, so the first chance to fire is already cancelled; 40 ms
    // of pumping is eight times the interval.
    cancelled.stop();
    pumpFor(40ms);
    EXPECT_EQ(never, 0);
}

TEST(Timer, RepeatingTimerCanStopAndRestartItselfAndBeDestroyedInside) {
    Timer timer;
    int ticks = 0;
    // The third argument makes the timer repeat; it stops itself from inside its own callback on
    // the third tick, and 30 ms more pumping must add no fourth.
    timer.start(
        1ms,
        [&] {
            if (++ticks == 3) timer.stop();
        },
        true);
    ASSERT_TRUE(waitUntil([&] { return ticks >= 3; }));
    pumpFor(30ms);
    EXPECT_EQ(ticks, 3);

    // A time-out handler that re-arms its own timer (a silence time-out restarted).
    int restarts = 0;
    // The running handler re-arms the same timer with a new callback: its own run makes restarts
    // 1, and restarts reaches 2 only if the new callback fires too.
    timer.start(1ms, [&] {
        if (++restarts < 3) timer.start(1ms, [&] { ++restarts; });
    });
    ASSERT_TRUE(waitUntil([&] { return restarts >= 2; }));

    auto owned = std::make_unique<Timer>();
    bool ran = false;
    // The callback destroys its own Timer through the unique_ptr and then goes on to set ran.
    owned->start(1ms, [&] {
        owned.reset();
        ran = true;
    });
    ASSERT_TRUE(waitUntil([&] { return ran; }));
    EXPECT_EQ(owned, nullptr);
}

TEST(Timer, GuardedSingleShotIsDroppedWhenItsOwnerIsGone) {
    auto guard = std::make_shared<int>(0);
    int ran = 0;
    Timer::singleShot(1ms, guard, [&] { ++ran; });
    Timer::singleShot(1ms, guard, [&] { ++ran; });
    // Resetting guard before any pumping drops the only owner of both single shots, so neither may
    // run. The live one is due a millisecond later than they are, so by the time it has run they
    // would have fired.
    guard.reset();
    auto live = std::make_shared<int>(0);
    bool liveRan = false;
    Timer::singleShot(2ms, live, [&] { liveRan = true; });
    ASSERT_TRUE(waitUntil([&] { return liveRan; }));
    EXPECT_EQ(ran, 0);
}

TEST(MessagePump, RunUntilReturnsWhenTheConditionHoldsOrTheTimeRunsOut) {
    auto guard = std::make_shared<int>(0);
    bool done = false;
    Timer::singleShot(5ms, guard, [&] { done = true; });
    EXPECT_TRUE(runUntil([&] { return done; }, 5s));

    // With a condition that never holds, runUntil returns false once its 20 ms are up.
    EXPECT_FALSE(runUntil([] { return false; }, 20ms));
}

TEST(MessagePump, ProcessMessagesDeliversWhatHandlersPostMeanwhile) {
    auto guard = std::make_shared<int>(0);
    auto& queue = MessageQueue::forCurrentThread();
    bool second = false;
    // The first task posts the second, as a handler posts its request-done message.
    queue.postTask(guard, [&] { queue.postTask(guard, [&] { second = true; }); });
    processMessages();
    EXPECT_TRUE(second);
}

TEST(HostLookup, ReportsLaterAndDropsSupersededCancelledAndOrphanedResults) {
    HostLookup lookup;
    std::vector<std::pair<int, std::vector<std::string>>> results;
    auto record = [&](int e, std::vector<std::string> a) { results.emplace_back(e, std::move(a)); };

    EXPECT_EQ(lookup.start("localhost", record), 0);
    EXPECT_TRUE(results.empty()) << "never inside start";
    ASSERT_TRUE(waitUntil([&] { return !results.empty(); }));
    EXPECT_EQ(results[0].first, 0);
    ASSERT_FALSE(results[0].second.empty());
    EXPECT_EQ(results[0].second[0], "127.0.0.1");
    EXPECT_FALSE(lookup.pending());

    results.clear();
    // The second start supersedes the first bad name. The next localhost lookup is cancelled, and
    // orphan's is dropped when it goes out of scope. After 100 ms only the second name's failure
    // is recorded, with code 11001 and no addresses.
    lookup.start("first.invalid", record);
    lookup.start("second.INVALID.", record);
    ASSERT_TRUE(waitUntil([&] { return !results.empty(); }));
    lookup.start("localhost", record);
    lookup.cancel();
    {
        HostLookup orphan;
        orphan.start("localhost", record);
    }
    pumpFor(100ms);
    ASSERT_EQ(results.size(), 1u) << "only the current lookup reports";
    EXPECT_EQ(results[0].first, 11001);
    EXPECT_TRUE(results[0].second.empty());
}

TEST(HostLookup, DottedAddressesAreRecognisedStrictly) {
    std::string canonical;
    EXPECT_TRUE(parseDottedAddress("127.0.0.1", &canonical));
    EXPECT_EQ(canonical, "127.0.0.1");
    // Leading zeros are allowed in each part and dropped from the canonical text. Rejected: the
    // empty string, three or five parts, a trailing dot or space, an empty part, a part above 255
    // or of four digits, and hexadecimal.
    EXPECT_TRUE(parseDottedAddress("010.001.000.255", &canonical));
    EXPECT_EQ(canonical, "10.1.0.255");
    for (const char* no : {"", "localhost", "1.2.3", "1.2.3.4.", "1.2.3.256", "1..2.3", "1.2.3.4 ",
                           "0x7f.0.0.1", "1.2.3.4.5", "1234.1.1.1"})
        EXPECT_FALSE(parseDottedAddress(no)) << no;
}

// A program's loop: run() goes on until a delivery calls quit(). The headless crawl sees its
// end in the before-wait hook and posts its completion there; that completion must run before
// the loop sleeps, since nothing else would wake it. On a thread of its own, without Qt (whose
// host would wake the loop for any post); should the completion wait behind a sleep, the test
// thread ends that loop after a few seconds and says so.
TEST(MessagePump, RunRunsWhatTheBeforeWaitHookPostsBeforeSleeping) {
    std::mutex mutex;
    std::condition_variable changed;
    MessageQueue* loopQueue = nullptr;
    bool over = false;
    bool completed = false;
    bool rescued = false;
    auto guard = std::make_shared<int>(0);
    // The loop thread publishes its queue under the mutex. Its before-wait hook posts the
    // completion once, guarded by completed, and the completion quits run().
    std::thread loop([&] {
        auto& queue = MessageQueue::forCurrentThread();
        {
            std::lock_guard<std::mutex> lock(mutex);
            loopQueue = &queue;
        }
        changed.notify_all();
        setBeforeWait([&] {
            if (!completed)
                queue.postTask(guard, [&] {
                    completed = true;
                    quit();
                });
        });
        run();
        setBeforeWait({});
        std::lock_guard<std::mutex> lock(mutex);
        over = true;
        changed.notify_all();
    });
    {
        std::unique_lock<std::mutex> lock(mutex);
        // If over is not set within 5 s, the loop is sleeping with the completion unrun. Posting a
        // quit from this thread wakes it and sets rescued, which the last check reports.
        if (!changed.wait_for(lock, 5s, [&] { return over; }) && loopQueue)
            loopQueue->postTask(guard, [&] {
                rescued = true;
                quit();
            });
    }
    loop.join();
    EXPECT_TRUE(completed);
    EXPECT_FALSE(rescued) << "the completion waited behind a sleep";
}
