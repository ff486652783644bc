#include "platform/Timer.h"

#include <QObject>
#include <QTimer>

namespace vornak::platform {

struct Timer::Impl {
    QTimer timer;
    std::function<void()> onTimeout;

    Impl() {
        timer.setTimerType(Qt::CoarseTimer);
        QObject::connect(&timer, &QTimer::timeout, [this] { fire(); });
    }

    void fire() {
        // The callback may restart, stop or destroy this timer: run a copy.
        std::function<void()> callback = onTimeout;
        if (!timer.isSingleShot()) {
            if (callback) callback();
            return;
        }
        onTimeout = nullptr;
        if (callback) callback();
    }
};

Timer::Timer() : m_impl(std::make_unique<Impl>()) {}

Timer::~Timer() { m_impl->timer.stop(); }

void Timer::start(std::chrono::milliseconds interval, std::function<void()> onTimeout, bool repeating) {
    m_impl->timer.stop();
    m_impl->onTimeout = std::move(onTimeout);
    m_impl->timer.setSingleShot(!repeating);
    m_impl->timer.start(interval);
}

void Timer::stop() {
    m_impl->timer.stop();
    m_impl->onTimeout = nullptr;
}

bool Timer::isActive() const { return m_impl->timer.isActive(); }

void Timer::singleShot(std::chrono::milliseconds delay, std::weak_ptr<void> guard,
                       std::function<void()> task) {
    QTimer::singleShot(delay, [guard = std::move(guard), task = std::move(task)] {
        if (auto alive = guard.lock()) task();
    });
}

} // namespace vornak::platform
