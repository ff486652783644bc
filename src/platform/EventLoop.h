#pragma once
// The event loop as the rest of the program sees it: a window-message style queue.
//
// A MessageTarget receives Messages that somebody posted to it. Delivery rules, which every
// component relies on:
//   * a posted message is delivered later, on the thread that created the target (its owner
//     thread), by that thread's event loop - never inside the call that posted it;
//   * messages to one target arrive in the order they were posted;
//   * a message whose target has been destroyed in the meantime is silently dropped.
// post() may be called from any thread; everything else belongs to the owner thread.
//
// No Qt type appears here: the GUI-free core reaches the event loop only through this header.

#include <cstdint>
#include <functional>
#include <memory>

namespace vornak::platform {

struct Message {
    unsigned number = 0;
    std::uintptr_t wParam = 0;
    std::intptr_t lParam = 0;
};

class MessageQueue;

class MessageTarget {
  public:
    MessageTarget();
    virtual ~MessageTarget();
    MessageTarget(const MessageTarget&) = delete;
    MessageTarget& operator=(const MessageTarget&) = delete;

    // Queue a message for this target (see the delivery rules above).
    void postMessage(unsigned number, std::uintptr_t wParam = 0, std::intptr_t lParam = 0);

  protected:
    // Called by the event loop on the owner thread for each delivered message.
    virtual void handleMessage(const Message& message) = 0;

  private:
    friend class MessageQueue;
    // Expires when the target is destroyed; queued deliveries hold only a weak reference.
    std::shared_ptr<MessageTarget*> m_self;
    MessageQueue* m_queue; // the owner thread's queue
};

// The per-thread queue that carries messages to their targets: the thread's reactor
// (platform/Reactor.h), run directly (platform::run(), runUntil()) or hosted by a Qt event loop.
class MessageQueue {
  public:
    virtual ~MessageQueue() = default;

    // The queue of the calling thread, created on first use.
    static MessageQueue& forCurrentThread();

    // Deliver `message` to `target` later, on the queue's thread.
    virtual void post(MessageTarget& target, const Message& message) = 0;

    // Run `task` later on the queue's thread unless `guard` has expired by then. Used by
    // components that need a deferred call without a message number of their own.
    virtual void postTask(std::weak_ptr<void> guard, std::function<void()> task) = 0;

  protected:
    static void deliver(const std::weak_ptr<MessageTarget*>& target, const Message& message);
    static std::weak_ptr<MessageTarget*> weakOf(MessageTarget& target) { return target.m_self; }
};

} // namespace vornak::platform
