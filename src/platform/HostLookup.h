#pragma once
// Asynchronous host name lookup (IPv4).
//
// start() runs getaddrinfo() on a helper thread and returns at once; the result is posted to
// the thread that called start() and handed to `done` there, later, never inside start().
// A lookup that is cancelled, superseded by another start(), or whose HostLookup has been
// destroyed is dropped: its `done` is never called. The helper thread works only on its own
// copy of the name and posts the result (unless the lookup was dropped meanwhile); it
// touches nothing else.
//
// Names under the reserved top-level domain "invalid" fail at once with 11001 (host not
// found) without asking any name server, as such names can never exist.

#include "platform/Liveness.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vornak::platform {

class HostLookup {
  public:
    // error: 0 or a WinSock number (11001 host not found, ...); addresses: dotted IPv4 texts
    // in the resolver's order (empty on error).
    using Done = std::function<void(int error, std::vector<std::string> addresses)>;

    HostLookup();
    ~HostLookup();
    HostLookup(const HostLookup&) = delete;
    HostLookup& operator=(const HostLookup&) = delete;

    // Returns 0, or a WinSock number when the lookup could not be started (nothing pending).
    int start(const std::string& name, Done done);
    void cancel();
    bool pending() const { return m_pending; }

  private:
    void finish(int error, std::vector<std::string> addresses);

    struct Channel; // where the helper thread may post its result, until the lookup is dropped

    Liveness m_life; // renewed to drop a pending lookup's result
    bool m_pending = false;
    std::shared_ptr<Channel> m_channel;
    Done m_done;
};

// Look `name` up in the calling thread, waiting for the answer (for the rare caller that
// must; everything on the event-loop thread should use HostLookup). Returns 0 or a WinSock
// number, as HostLookup reports it.
int lookupHostNow(const std::string& name, std::vector<std::string>& addresses);

// Whether `name` is a dotted IPv4 address; `canonical` receives its canonical dotted form.
bool parseDottedAddress(const std::string& name, std::string* canonical = nullptr);

} // namespace vornak::platform
