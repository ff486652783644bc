#pragma once
// The machinery under the event loop: one reactor per thread, on one epoll set.
//
// It carries the posted messages and tasks, the readiness of every socket and every timer of
// its thread. Its epoll descriptor holds the sockets, an eventfd that other threads (and, when
// hosted, the owner thread) write to wake it, and a timerfd for the earliest timer. A program
// with an event loop of its own (the desktop program's Qt loop) hosts the reactor by watching
// that one descriptor and calling dispatch() when it becomes readable; the headless command
// runs it directly (platform::run()) without loading any toolkit.
//
// Everything here belongs to the owner thread except post(), which any thread may call.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace vornak::platform {

// What a watched descriptor's owner implements. ready() gets the epoll events; it may remove
// any watch (its own included) or destroy its owner.
class FdWatcher {
  public:
    virtual void ready(unsigned events) = 0;

  protected:
    ~FdWatcher() = default;
};

// A host runs the reactor inside an event loop of its own, calling dispatch() whenever the
// reactor's descriptor is readable.
class ReactorHost {
  public:
    virtual ~ReactorHost() = default;
};

// One timer's state, shared by its owner and its places in the reactor's queue of deadlines.
struct TimerEntry {
    using Clock = std::chrono::steady_clock;
    Clock::time_point deadline{};       // when it is due; may be later than its queued place
    Clock::time_point queuedDeadline{}; // the deadline of its current place in the queue
    bool queued = false;
    bool active = false;
    bool repeating = false;
    std::chrono::milliseconds interval{0};
    std::function<void()> callback;
};

class Reactor {
  public:
    using Clock = TimerEntry::Clock;

    // The calling thread's reactor, created on first use.
    static Reactor& current();

    Reactor();
    ~Reactor();
    Reactor(const Reactor&) = delete;
    Reactor& operator=(const Reactor&) = delete;

    // The descriptor a host watches for readability.
    int descriptor() const { return m_epfd; }

    // Run `task` later on the owner thread, after what was posted before it. Any thread.
    void post(std::function<void()> task);

    // Watch `fd` for `events` (EPOLLIN, ...). Returns a handle for modify()/remove(), or 0
    // with errno set when the descriptor cannot be watched.
    std::uint64_t add(int fd, unsigned events, FdWatcher* watcher);
    bool modify(std::uint64_t handle, int fd, unsigned events);
    // Stops the watch; a report already collected for it is dropped.
    void remove(std::uint64_t handle, int fd);
    // The same for a descriptor about to be closed: the close takes it out of the set, so
    // the set is not told.
    void forget(std::uint64_t handle);

    // Timers: schedule (or move) `timer` to fire at its `deadline`.
    void schedule(const std::shared_ptr<TimerEntry>& timer);

    // Handle what is due: posted tasks, due timers, ready descriptors. Waits at most
    // `timeout` for a descriptor or timer, and only when nothing was due before the wait
    // (0: never wait), or, given `done`, when it does not hold after that work.
    void dispatch(std::chrono::milliseconds timeout, const std::function<bool()>& done = {});
    // Whether posted work waits that dispatch(0) would run.
    bool workPending() const;

    // Called before each wait of dispatch(); see platform::setBeforeWait.
    void setBeforeWait(std::function<void()> hook) { m_beforeWait = std::move(hook); }
    void beforeWait() {
        if (m_beforeWait) m_beforeWait();
    }

    void setHost(ReactorHost* host);
    ReactorHost* host() const { return m_host; }

  private:
    struct Slot {
        FdWatcher* watcher = nullptr;
        std::uint32_t generation = 0;
    };
    struct Later {
        Clock::time_point deadline;
        std::shared_ptr<TimerEntry> timer;
        bool operator>(const Later& other) const { return deadline > other.deadline; }
    };

    void wake();
    // Each returns whether it ran anything.
    bool runPosted();
    bool runDueTimers();
    void armTimerFd();
    int waitMilliseconds(std::chrono::milliseconds timeout) const;
    void takeForeignPosts();
    bool onOwnerThread() const { return std::this_thread::get_id() == m_owner; }

    std::thread::id m_owner;
    int m_epfd = -1;
    int m_wakeFd = -1;  // eventfd: posts from other threads, and every post when hosted
    int m_timerFd = -1; // armed at the earliest deadline while hosted
    ReactorHost* m_host = nullptr;
    std::function<void()> m_beforeWait;

    std::deque<std::function<void()>> m_posted; // owner thread only
    bool m_wakePending = false;                 // the eventfd holds an unread wake-up

    std::mutex m_foreignMutex; // posts from other threads
    std::vector<std::function<void()>> m_foreign;
    std::atomic<bool> m_foreignPending{false}; // set under m_foreignMutex

    std::vector<Slot> m_slots;
    std::vector<std::uint32_t> m_freeSlots;
    std::vector<Later> m_timers; // a min-heap on deadline
    Clock::time_point m_armedDeadline = Clock::time_point::max();
    std::uint64_t m_pollRounds = 0; // counts epoll_wait calls, to notice nested dispatches
};

} // namespace vornak::platform
