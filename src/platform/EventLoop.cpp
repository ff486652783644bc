#include "platform/EventLoop.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

namespace vornak::platform {

namespace {

// One posted delivery: either a message for a target or a guarded task.
class DeliveryEvent : public QEvent {
public:
    static QEvent::Type eventType() {
        static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
        return type;
    }
    explicit DeliveryEvent(std::function<void()> run) : QEvent(eventType()), m_run(std::move(run)) {}
    void run() const { m_run(); }

private:
    std::function<void()> m_run;
};

class Receiver : public QObject {
public:
    bool event(QEvent* e) override {
        if (e->type() != DeliveryEvent::eventType()) return QObject::event(e);
        static_cast<DeliveryEvent*>(e)->run();
        return true;
    }
};

class QtMessageQueue final : public MessageQueue {
public:
    void post(MessageTarget& target, const Message& message) override {
        std::weak_ptr<MessageTarget*> weak = weakOf(target);
        enqueue([weak, message] { deliver(weak, message); });
    }

    void postTask(std::weak_ptr<void> guard, std::function<void()> task) override {
        enqueue([guard = std::move(guard), task = std::move(task)] {
            if (auto alive = guard.lock()) task();
        });
    }

private:
    void enqueue(std::function<void()> run) {
        // Posted events to one receiver are delivered in posting order by Qt.
        QCoreApplication::postEvent(&m_receiver, new DeliveryEvent(std::move(run)));
    }

    Receiver m_receiver; // lives on the thread that created this queue
};

} // namespace

MessageQueue& MessageQueue::forCurrentThread() {
    thread_local QtMessageQueue queue;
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
