#include "platform/Reactor.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

namespace vornak::platform {

namespace {

// epoll data of the reactor's own descriptors; a watched socket's data is its handle, whose
// high half (the slot's generation) is never all ones.
constexpr std::uint64_t kWakeData = ~std::uint64_t{0};
constexpr std::uint64_t kTimerData = ~std::uint64_t{0} - 1;
constexpr int kEventsPerRound = 64;
// Enough for the chain that follows an answer: its close reports the request done, the crawl
// takes its next step, the next request goes out on the connection opened ahead and posts its
// DataSent. With that DataSent still waiting, the next answer's close (which comes with its
// last bytes) would wait for another look.
constexpr int kPostedRoundsPerLook = 8;

std::uint32_t slotOf(std::uint64_t handle) {
    return static_cast<std::uint32_t>(handle);
}
std::uint32_t generationOf(std::uint64_t handle) {
    return static_cast<std::uint32_t>(handle >> 32);
}

void drain(int fd) {
    std::uint64_t count = 0;
    while (::read(fd, &count, sizeof count) < 0 && errno == EINTR) {
    }
}

} // namespace

Reactor& Reactor::current() {
    thread_local Reactor reactor;
    return reactor;
}

Reactor::Reactor() : m_owner(std::this_thread::get_id()) {
    m_epfd = ::epoll_create1(EPOLL_CLOEXEC);
    m_wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    m_timerFd = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (m_epfd < 0 || m_wakeFd < 0 || m_timerFd < 0) {
        // Without these no message, timer or socket of this thread would ever be delivered.
        std::perror("vornak: cannot create the event loop");
        std::abort();
    }
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = kWakeData;
    ::epoll_ctl(m_epfd, EPOLL_CTL_ADD, m_wakeFd, &ev);
    ev.data.u64 = kTimerData;
    ::epoll_ctl(m_epfd, EPOLL_CTL_ADD, m_timerFd, &ev);
}

Reactor::~Reactor() {
    ::close(m_timerFd);
    ::close(m_wakeFd);
    ::close(m_epfd);
}

void Reactor::setHost(ReactorHost* host) {
    assert(onOwnerThread());
    m_host = host;
    if (!m_host) return;
    // The host only looks at the descriptor: make what is already waiting visible there.
    m_armedDeadline = Clock::time_point::max();
    armTimerFd();
    if (!m_posted.empty()) wake();
}

// ---------------------------------------------------------------------------------------
// Posted tasks

void Reactor::post(std::function<void()> task) {
    if (std::this_thread::get_id() == m_owner) {
        m_posted.push_back(std::move(task));
        // Run directly, dispatch() looks at the queue before it waits; a host only sees the
        // descriptor.
        if (m_host) wake();
        return;
    }
    std::lock_guard<std::mutex> lock(m_foreignMutex);
    m_foreign.push_back(std::move(task));
    if (m_foreignPending.exchange(true)) return; // already woken
    const std::uint64_t one = 1;
    while (::write(m_wakeFd, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

void Reactor::wake() {
    if (m_wakePending) return;
    m_wakePending = true;
    const std::uint64_t one = 1;
    while (::write(m_wakeFd, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

void Reactor::takeForeignPosts() {
    std::lock_guard<std::mutex> lock(m_foreignMutex);
    for (auto& task : m_foreign)
        m_posted.push_back(std::move(task));
    m_foreign.clear();
    m_foreignPending.store(false);
}

bool Reactor::workPending() const {
    return !m_posted.empty() || m_foreignPending.load();
}

bool Reactor::runPosted() {
    if (m_foreignPending.load()) takeForeignPosts();
    const bool any = !m_posted.empty();
    // What these tasks post runs in the next round, after the sockets had their say. A task
    // may run a nested loop, which then goes on with the tasks after it, in their order.
    for (std::size_t n = m_posted.size(); n > 0 && !m_posted.empty(); --n) {
        std::function<void()> task = std::move(m_posted.front());
        m_posted.pop_front();
        task();
    }
    return any;
}

// ---------------------------------------------------------------------------------------
// Descriptors

std::uint64_t Reactor::add(int fd, unsigned events, FdWatcher* watcher) {
    assert(onOwnerThread());
    std::uint32_t index;
    if (!m_freeSlots.empty()) {
        index = m_freeSlots.back();
        m_freeSlots.pop_back();
    } else {
        index = static_cast<std::uint32_t>(m_slots.size());
        m_slots.push_back(Slot{});
    }
    Slot& slot = m_slots[index];
    // Generations skip 0 (no handle) and all ones (the reactor's own descriptors).
    if (++slot.generation == 0 || slot.generation == ~std::uint32_t{0}) slot.generation = 1;
    slot.watcher = watcher;
    const std::uint64_t handle = (std::uint64_t{slot.generation} << 32) | index;
    epoll_event ev{};
    ev.events = events;
    ev.data.u64 = handle;
    if (::epoll_ctl(m_epfd, EPOLL_CTL_ADD, fd, &ev) < 0) {
        const int saved = errno;
        slot.watcher = nullptr;
        m_freeSlots.push_back(index);
        errno = saved;
        return 0;
    }
    return handle;
}

bool Reactor::modify(std::uint64_t handle, int fd, unsigned events) {
    assert(onOwnerThread());
    epoll_event ev{};
    ev.events = events;
    ev.data.u64 = handle;
    return ::epoll_ctl(m_epfd, EPOLL_CTL_MOD, fd, &ev) == 0;
}

void Reactor::remove(std::uint64_t handle, int fd) {
    const std::uint32_t index = slotOf(handle);
    if (index >= m_slots.size() || m_slots[index].generation != generationOf(handle)) return;
    epoll_event ev{};
    ::epoll_ctl(m_epfd, EPOLL_CTL_DEL, fd, &ev);
    forget(handle);
}

void Reactor::forget(std::uint64_t handle) {
    assert(onOwnerThread());
    const std::uint32_t index = slotOf(handle);
    if (index >= m_slots.size() || m_slots[index].generation != generationOf(handle)) return;
    Slot& slot = m_slots[index];
    slot.watcher = nullptr;
    ++slot.generation; // a report collected before this is dropped
    m_freeSlots.push_back(index);
}

// ---------------------------------------------------------------------------------------
// Timers: a heap of deadlines with at most one place per timer while its deadline only moves
// later (a restarted time-out costs no reordering and no system call); a place whose timer has
// moved on is skipped when it comes up.

void Reactor::schedule(const std::shared_ptr<TimerEntry>& timer) {
    assert(onOwnerThread());
    timer->active = true;
    if (timer->queued && timer->queuedDeadline <= timer->deadline) return;
    timer->queued = true;
    timer->queuedDeadline = timer->deadline;
    m_timers.push_back(Later{timer->deadline, timer});
    std::push_heap(m_timers.begin(), m_timers.end(), std::greater<>());
    if (m_host && timer->deadline < m_armedDeadline) armTimerFd();
}

bool Reactor::runDueTimers() {
    if (m_timers.empty()) return false;
    const Clock::time_point now = Clock::now();
    bool any = false;
    while (!m_timers.empty() && m_timers.front().deadline <= now) {
        std::pop_heap(m_timers.begin(), m_timers.end(), std::greater<>());
        Later due = std::move(m_timers.back());
        m_timers.pop_back();
        const std::shared_ptr<TimerEntry>& timer = due.timer;
        if (!timer->queued || timer->queuedDeadline != due.deadline) continue; // moved earlier
        timer->queued = false;
        if (!timer->active) continue;
        if (timer->deadline > now) {
            schedule(timer); // restarted since: its place moves to the new deadline
            continue;
        }
        // The callback may stop, restart or destroy its timer: run a copy.
        std::function<void()> callback = timer->callback;
        if (timer->repeating) {
            timer->deadline = now + timer->interval;
            schedule(timer);
        } else {
            timer->active = false;
            timer->callback = nullptr;
        }
        any = true;
        if (callback) callback();
    }
    return any;
}

void Reactor::armTimerFd() {
    if (m_timers.empty()) return;
    const Clock::time_point next = m_timers.front().deadline;
    if (next == m_armedDeadline) return;
    const auto since =
        std::chrono::duration_cast<std::chrono::nanoseconds>(next.time_since_epoch());
    itimerspec due{};
    due.it_value.tv_sec = static_cast<time_t>(since.count() / 1000000000);
    due.it_value.tv_nsec = static_cast<long>(since.count() % 1000000000);
    if (due.it_value.tv_sec == 0 && due.it_value.tv_nsec == 0) due.it_value.tv_nsec = 1;
    ::timerfd_settime(m_timerFd, TFD_TIMER_ABSTIME, &due, nullptr);
    m_armedDeadline = next;
}

int Reactor::waitMilliseconds(std::chrono::milliseconds timeout) const {
    if (workPending()) return 0;
    std::chrono::milliseconds wait = timeout;
    if (!m_timers.empty()) {
        const auto left = m_timers.front().deadline - Clock::now();
        // Rounded up: waking a little early would only mean another round.
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left);
        wait = std::min(wait, std::max(ms, std::chrono::milliseconds(0)));
    }
    if (wait == std::chrono::milliseconds::max()) return -1;
    return static_cast<int>(std::min<std::chrono::milliseconds::rep>(wait.count(), 1 << 30));
}

// ---------------------------------------------------------------------------------------
// One round

void Reactor::dispatch(std::chrono::milliseconds timeout, const std::function<bool()>& done) {
    assert(onOwnerThread() && "a reactor runs on the thread that made it");
    // Work done before the wait may have made the caller's condition hold: then only look.
    // Run directly, a few rounds of messages posted by messages go before the next look at
    // the sockets (each look is a system call); a host gets control back after each round.
    bool worked = runPosted();
    for (int round = 1; !m_host && round < kPostedRoundsPerLook && !m_posted.empty(); ++round)
        runPosted();
    worked = runDueTimers() || worked;

    epoll_event events[kEventsPerRound];
    const bool holds = worked && (!done || done());
    int wait = holds ? 0 : waitMilliseconds(timeout);
    if (wait != 0) {
        beforeWait();
        if (workPending()) wait = 0; // the hook posted work (a completion): only look
    }
    const int count = ::epoll_wait(m_epfd, events, kEventsPerRound, wait);
    const std::uint64_t round = ++m_pollRounds;
    for (int i = 0; i < count; ++i) {
        const std::uint64_t data = events[i].data.u64;
        if (data == kWakeData) {
            drain(m_wakeFd);
            m_wakePending = false;
            takeForeignPosts();
            continue;
        }
        if (data == kTimerData) {
            drain(m_timerFd);
            m_armedDeadline = Clock::time_point::max();
            continue;
        }
        const std::uint32_t index = slotOf(data);
        if (index >= m_slots.size()) continue;
        const Slot& slot = m_slots[index];
        if (slot.generation != generationOf(data) || !slot.watcher) continue; // removed meanwhile
        slot.watcher->ready(events[i].events);
        // A nested loop inside that handler has polled afresh: what is left of this round may
        // be stale, and the level-triggered set reports it again anyway.
        if (m_pollRounds != round) break;
    }

    runDueTimers();
    if (!m_host) return;
    armTimerFd();
    if (!m_posted.empty()) wake(); // the host calls again for them
}

} // namespace vornak::platform
