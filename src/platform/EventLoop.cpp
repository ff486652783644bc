/*
 * Carries messages over each thread's reactor. A target records the queue of the thread that built
 * it, and postMessage hands that thread's reactor a closure holding only a weak reference to the
 * target. When the closure runs, deliver() drops the message if the target has been destroyed.
 */
#include "platform/EventLoop.h"

#include "platform/Reactor.h"

namespace vornak::platform {

namespace {

class ReactorMessageQueue final : public MessageQueue {
  public:
    void post(MessageTarget& target, const Message& message) override {
        // The closure keeps only the weak handle, so a queued message never keeps its target
        // alive.
        std::weak_ptr<MessageTarget*> weak = weakOf(target);
        m_reactor.post([weak = std::move(weak), message] { deliver(weak, message); });
    }

    void postTask(std::weak_ptr<void> guard, std::function<void()> task) override {
        m_reactor.post([guard = std::move(guard), task = std::move(task)] {
            if (auto alive = guard.lock()) task();
        });
    }

  private:
    Reactor& m_reactor = Reactor::current(); // the thread that created this queue
};

} // namespace

MessageQueue& MessageQueue::forCurrentThread() {
    // Each thread builds its own queue on first use, so m_reactor binds to that thread's reactor.
    thread_local ReactorMessageQueue queue;
    return queue;
}

void MessageQueue::deliver(const std::weak_ptr<MessageTarget*>& target, const Message& message) {
    auto self = target.lock();
    if (!self) return; // the target is gone: drop the message
    (*self)->handleMessage(message);
}

MessageTarget::MessageTarget()
    : m_self(std::make_shared<MessageTarget*>(this)), m_queue(&MessageQueue::forCurrentThread()) {}

MessageTarget::~MessageTarget() = default;

void MessageTarget::postMessage(unsigned number, std::uintptr_t wParam, std::intptr_t lParam) {
    m_queue->post(*this, Message{number, wParam, lParam});
}

} // namespace vornak::platform
