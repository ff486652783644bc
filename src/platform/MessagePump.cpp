#include "platform/MessagePump.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>

namespace vornak::platform {

void processMessages() {
    // The second pass delivers what the first one's deliveries posted (the request-done
    // message posted by a handler that ran in the first pass, for instance).
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const bool bounded = timeout != std::chrono::milliseconds::max();
    QDeadlineTimer deadline = bounded ? QDeadlineTimer(timeout) : QDeadlineTimer(QDeadlineTimer::Forever);
    // A wake-up event at the deadline, so that waiting for the next event cannot overrun it.
    QTimer wake;
    wake.setSingleShot(true);
    if (bounded) wake.start(timeout);
    while (!done()) {
        if (bounded && deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

} // namespace vornak::platform
