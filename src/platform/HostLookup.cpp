/*
 * Resolves IPv4 host names with getaddrinfo, either in the calling thread or on a detached helper
 * thread whose result travels back through the starting thread's message queue. Each start() makes
 * a fresh Channel and takes a new liveness guard. cancel(), a later start() or the destructor
 * clears the channel's queue pointer under its mutex and renews the liveness, so a late helper
 * posts nothing or posts a task that never runs. finish() runs on the owner thread and resets all
 * state before calling done. The file also checks strict dotted-quad addresses.
 */
#include "platform/HostLookup.h"

#include "platform/EventLoop.h"
#include "platform/SocketErrors.h"

#include <arpa/inet.h>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <system_error>
#include <thread>

namespace vornak::platform {

namespace {

// Trailing dots are stripped and ASCII case is folded first, so "Host.INVALID." matches.
// "notinvalid" does not, because the byte before the suffix must be a dot.
bool underInvalidDomain(std::string name) {
    while (!name.empty() && name.back() == '.')
        name.pop_back();
    for (char& c : name)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    static const std::string tld = "invalid";
    if (name == tld) return true;
    return name.size() > tld.size() &&
           name.compare(name.size() - tld.size(), tld.size(), tld) == 0 &&
           name[name.size() - tld.size() - 1] == '.';
}

// Runs on the helper thread.
void resolve(const std::string& name, int& error, std::vector<std::string>& addresses) {
    if (underInvalidDomain(name)) {
        error = wsa::HostNotFound;
        return;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* result = nullptr;
    // errno is cleared and read straight after the call, so winsockFromResolver sees the errno of
    // this lookup and not an older one.
    errno = 0;
    int rc = ::getaddrinfo(name.c_str(), nullptr, &hints, &result);
    int savedErrno = errno;
    if (rc != 0) {
        error = winsockFromResolver(rc, savedErrno);
        return;
    }
    for (addrinfo* ai = result; ai; ai = ai->ai_next) {
        if (ai->ai_family != AF_INET) continue;
        char text[INET_ADDRSTRLEN] = {};
        auto* sin = reinterpret_cast<sockaddr_in*>(ai->ai_addr);
        if (::inet_ntop(AF_INET, &sin->sin_addr, text, sizeof text)) addresses.emplace_back(text);
    }
    ::freeaddrinfo(result);
    // A resolve that succeeded but gave no IPv4 text is reported as NoData, not as success with an
    // empty list.
    error = addresses.empty() ? wsa::NoData : 0;
}

} // namespace

int lookupHostNow(const std::string& name, std::vector<std::string>& addresses) {
    int error = 0;
    // Cleared here because resolve only appends.
    addresses.clear();
    resolve(name, error, addresses);
    return error;
}

// Shared by the owner and one helper thread. Once the lookup is dropped the helper no longer
// touches the owner's queue at all (the queue may be gone by the time a slow lookup ends,
// at shut-down for instance).
struct HostLookup::Channel {
    std::mutex mutex;
    MessageQueue* queue = nullptr;
};

HostLookup::HostLookup() = default;

HostLookup::~HostLookup() {
    cancel();
}

int HostLookup::start(const std::string& name, Done done) {
    // An earlier lookup is dropped first, so its result can never reach the new done.
    cancel();
    // Renewing before taking the guard gives this lookup a guard that the previous lookup's queued
    // tasks do not share.
    m_life.renew();
    m_pending = true;
    m_channel = std::make_shared<Channel>();
    m_channel->queue = &MessageQueue::forCurrentThread();
    m_done = std::move(done);
    std::weak_ptr<void> guard = m_life.guard();
    HostLookup* self = this;
    try {
        // The thread gets copies of the name, the guard and the channel pointer and never reads
        // this object. self is used only inside the posted task, which runs only while the guard
        // lives.
        std::thread([name, guard, channel = m_channel, self] {
            int error = 0;
            std::vector<std::string> addresses;
            resolve(name, error, addresses);
            // The post happens under the mutex, so cancel() either clears queue before this check
            // or waits until the post is done. In the second case the task's guard has expired by
            // the time it runs.
            std::lock_guard<std::mutex> lock(channel->mutex);
            if (!channel->queue) return; // dropped meanwhile
            // The task runs on the owner thread, and only while the lookup is still current
            // (the guard expires when cancel(), start() or the destructor renew the
            // lookup's liveness).
            channel->queue->postTask(guard,
                                     [self, error, addresses = std::move(addresses)]() mutable {
                                         self->finish(error, std::move(addresses));
                                     });
        }).detach();
    } catch (const std::system_error& e) {
        // A thread that cannot be started leaves nothing pending. An error code of zero is
        // reported as NoBuffers.
        cancel();
        return e.code().value() ? winsockFromErrno(e.code().value()) : wsa::NoBuffers;
    }
    return 0;
}

void HostLookup::cancel() {
    if (m_channel) {
        std::lock_guard<std::mutex> lock(m_channel->mutex);
        // A helper about to post now sees nullptr and returns without touching the queue.
        m_channel->queue = nullptr;
    }
    m_channel.reset();
    m_life.renew();
    m_pending = false;
    m_done = nullptr;
}

void HostLookup::finish(int error, std::vector<std::string> addresses) {
    // State is cleared before done runs, so done may call start() or cancel(), and no member is
    // touched after done returns.
    Done done = std::move(m_done);
    m_done = nullptr;
    m_life.renew();
    m_pending = false;
    m_channel.reset();
    if (done) done(error, std::move(addresses));
}

bool parseDottedAddress(const std::string& name, std::string* canonical) {
    // Four decimal parts only: inet_aton would also take "127.1" or hexadecimal parts.
    int parts = 0;
    std::size_t i = 0;
    unsigned values[4] = {};
    while (parts < 4) {
        std::size_t start = i;
        unsigned value = 0;
        while (i < name.size() && name[i] >= '0' && name[i] <= '9' && i - start < 3) {
            value = value * 10 + static_cast<unsigned>(name[i] - '0');
            ++i;
        }
        if (i == start || value > 255) return false;
        values[parts++] = value;
        if (parts < 4) {
            if (i >= name.size() || name[i] != '.') return false;
            ++i;
        }
    }
    if (i != name.size()) return false;
    if (canonical) {
        // The longest form has 15 characters. to_chars writes no terminator, so assign takes the
        // range up to end.
        char text[16]; // "255.255.255.255"
        char* end = text;
        for (int k = 0; k < 4; ++k) {
            if (k > 0) *end++ = '.';
            end = std::to_chars(end, text + sizeof text, values[k]).ptr;
        }
        canonical->assign(text, end);
    }
    return true;
}

} // namespace vornak::platform
