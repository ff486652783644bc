#pragma once
// The one rule by which a callback learns whether what it was made for is still there.
//
// An object whose callbacks may run after it is gone (a deferred task, a handler that may
// destroy its caller, a question answered later, a lookup finished on another thread) owns a
// Liveness. A callback holds a Watch taken from it and does nothing once the watch has expired.
// A watch expires when its Liveness is destroyed, or when the owner calls renew(): that drops
// every callback handed out so far (work that was cancelled or superseded) while the owner
// lives on.
//
// A Watch is cheap to copy. Watches are read on the owner thread only; a Liveness may be
// watched from another thread only through guard() handed to the event loop, which checks it
// on the owner thread.

#include <memory>
#include <utility>

namespace vornak::platform {

class Liveness {
  public:
    class Watch {
      public:
        Watch() = default;
        bool expired() const { return m_token.expired(); }
        explicit operator bool() const { return !expired(); }

      private:
        friend class Liveness;
        explicit Watch(std::weak_ptr<void> token) : m_token(std::move(token)) {}
        std::weak_ptr<void> m_token;
    };

    Liveness() = default;
    Liveness(const Liveness&) = delete;
    Liveness& operator=(const Liveness&) = delete;

    Watch watch() const { return Watch(m_token); }
    // For the event loop's guarded deferred calls (MessageQueue::postTask, Timer::singleShot).
    std::weak_ptr<void> guard() const { return m_token; }
    // Expire every watch taken so far; later watches are live again.
    void renew() { m_token = std::make_shared<char>(0); }

    // `f` wrapped so that it runs only while this Liveness (as of now) lives.
    template <class F> auto guarded(F f) const {
        return [watch = watch(), f = std::move(f)](auto&&... args) {
            if (!watch.expired()) f(std::forward<decltype(args)>(args)...);
        };
    }

  private:
    std::shared_ptr<void> m_token = std::make_shared<char>(0);
};

} // namespace vornak::platform
