/*
 * Tests delivery through MessageTarget and MessageQueue: a posted message arrives later, never
 * inside the posting call, and in posting order. It arrives on the thread that owns the target
 * even when posted from another thread. A post made from inside a handler waits for a later round
 * instead of re-entering the handler. Messages for a destroyed target are dropped. A task whose
 * guard object has expired is skipped. Recorder is the shared probe: it logs each delivery and
 * runs an optional hook, so each test sees both what arrived and what happened during handling.
 */
#include "platform/EventLoop.h"

#include "EventWait.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace vornak::platform;
using vornak::test::pumpFor;
using vornak::test::waitUntil;

namespace {

// Appends each delivered message before calling onMessage, so received holds arrival order and the
// hook sees its own message already counted.
class Recorder : public MessageTarget {
  public:
    std::vector<Message> received;
    std::function<void(const Message&)> onMessage;

  protected:
    void handleMessage(const Message& m) override {
        received.push_back(m);
        if (onMessage) onMessage(m);
    }
};

} // namespace

TEST(EventLoop, DeliversLaterInPostingOrder) {
    Recorder target;
    target.postMessage(0x8190, 1, -1);
    target.postMessage(0x8190, 2, -2);
    target.postMessage(1025, 3, -3);
    EXPECT_TRUE(target.received.empty()) << "never delivered inside the posting call";

    ASSERT_TRUE(waitUntil([&] { return target.received.size() == 3; }));
    EXPECT_EQ(target.received[0].wParam, 1u);
    EXPECT_EQ(target.received[1].lParam, -2);
    EXPECT_EQ(target.received[2].number, 1025u);
}

TEST(EventLoop, MessagePostedFromHandlerWaitsForNextRound) {
    Recorder target;
    int depth = 0;
    int maxDepth = 0;
    // The handler re-posts with wParam plus one until it reaches 5, so wParam 0 through 5 gives
    // six deliveries. depth counts how many handler calls are active at once; it stays at 1 only
    // if a post made inside a handler is queued rather than delivered at once.
    target.onMessage = [&](const Message& m) {
        ++depth;
        maxDepth = std::max(maxDepth, depth);
        if (m.wParam < 5) target.postMessage(m.number, m.wParam + 1);
        --depth;
    };
    target.postMessage(7, 0);
    ASSERT_TRUE(waitUntil([&] { return target.received.size() == 6; }));
    EXPECT_EQ(maxDepth, 1) << "a handler's own post must not re-enter it";
}

// doomed is destroyed right after posting. witness posts later and acts as a marker: once its
// message arrives, the test treats doomed's earlier message as dropped if the counter is still 0.
TEST(EventLoop, DropsMessagesForDestroyedTarget) {
    int deliveredAfterDeath = 0;
    {
        Recorder doomed;
        doomed.onMessage = [&](const Message&) { ++deliveredAfterDeath; };
        doomed.postMessage(1);
    }
    Recorder witness;
    witness.postMessage(2);
    ASSERT_TRUE(waitUntil([&] { return !witness.received.empty(); }));
    EXPECT_EQ(deliveredAfterDeath, 0);
}

// poster is joined before waiting, so the post finishes on another thread, yet the handler must
// run on this test thread, which owns target.
TEST(EventLoop, PostFromAnotherThreadArrivesOnOwnerThread) {
    Recorder target;
    std::thread::id handledOn;
    target.onMessage = [&](const Message&) { handledOn = std::this_thread::get_id(); };
    std::thread poster([&] { target.postMessage(42); });
    poster.join();
    ASSERT_TRUE(waitUntil([&] { return !target.received.empty(); }));
    EXPECT_EQ(handledOn, std::this_thread::get_id());
}

TEST(EventLoop, GuardedTaskSkippedWhenGuardExpired) {
    auto& queue = MessageQueue::forCurrentThread();
    int ran = 0;
    auto kept = std::make_shared<int>(0);
    auto dropped = std::make_shared<int>(0);
    // kept stays alive, so its task adds 1. dropped is reset before the queue runs, so its task
    // adding 10 must be skipped, leaving ran at 1 rather than 11.
    queue.postTask(kept, [&] { ran += 1; });
    queue.postTask(dropped, [&] { ran += 10; });
    dropped.reset();
    pumpFor(std::chrono::milliseconds(50));
    EXPECT_EQ(ran, 1);
}
