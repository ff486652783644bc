#pragma once
// One fetch of the crawl engine, from the moment it is decided until its end has been
// handled: what it is for, the crawl it belongs to, the page it was met on, what went out with
// it, and the answer that came back. The engine owns the requests in flight; each of the
// client's events reads the request it belongs to, and every decision about its end reads the
// request alone, never the client that carried it. A body served from the document cache is
// completed through a Request too, one that never goes out.

#include "analysis/ImageIntake.h"
#include "net/Exchange.h"
#include "net/Response.h"
#include "platform/Liveness.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace vornak::crawl {

enum class RequestKind {
    Page,      // a page whose links the crawl reads
    Picture,   // a picture or movie that goes to the incoming directory
    SizeProbe, // the HEAD request that asks a picture's length before it is fetched
};

// Where a page request stands in the walk.
struct PageContext {
    int click = 0;    // clicks from the start page
    std::string link; // the link as the visited pages hold it; empty: none to remember
    std::string url;  // the page's address: the one asked for, then where a relocation led
};

// The transfer that carries a request, owned by the request while it is in flight. A copy of a
// request is the same question asked again (a busy server's retry, a login's second try): it
// has no transfer of its own until it goes out.
class Transfer {
  public:
    Transfer() = default;
    Transfer(const Transfer&) {}
    Transfer& operator=(const Transfer&) {
        m_exchange.reset();
        return *this;
    }
    Transfer(Transfer&&) noexcept = default;
    Transfer& operator=(Transfer&&) noexcept = default;
    ~Transfer() = default;

    void reset(std::unique_ptr<net::Exchange> exchange) { m_exchange = std::move(exchange); }
    net::Exchange* get() const { return m_exchange.get(); }
    net::Exchange* operator->() const { return m_exchange.get(); }
    net::Exchange& operator*() const { return *m_exchange; }
    explicit operator bool() const { return m_exchange != nullptr; }

  private:
    std::unique_ptr<net::Exchange> m_exchange;
};

struct Request {
    using Clock = std::chrono::steady_clock;

    RequestKind kind = RequestKind::Page;
    // The crawl it belongs to: expired once a later Go has replaced that crawl, and the
    // request's end is then dropped.
    platform::Liveness::Watch crawl;
    // The crawl's first request, the start URL's: its failure is the crawl's failure.
    bool start = false;
    std::string url; // the address asked for
    // A picture, or the picture its size probe is for: the file it goes to.
    std::optional<analysis::PictureTarget> target;
    PageContext page;    // a page request's place in the walk
    std::string referer; // the page it was met on: its Referer
    std::string shownAs; // the name its progress shows: its file, else its address
    // Numbers the requests put in flight, so that a step posted for one finds it.
    std::uint64_t serial = 0;
    Transfer transfer;
    // The answer as its transfer left it (no body: that went to the receive stream): taken at
    // the end of its head and again at its end.
    net::Response answer;
    // Ended here (Stop, a body bound, a failed save): its end is the aborted one.
    bool cut = false;

    bool relocated = false;  // the server sent it elsewhere (a Location answer)
    bool tooLarge = false;   // its body passed the bound, and the request was ended
    bool saveFailed = false; // a picture's body could not be written to disk as it arrived
    int busyRetries = 0;     // times a busy server (Retry-After) had it asked again
    bool setCookie = false;  // its answer set a cookie
    // Its answer came as an early one: the look-ahead learnt from it already whether it set a
    // cookie (FetchAhead::learn).
    bool cookiesTaught = false;

    Clock::time_point started;                  // when it went out
    std::optional<Clock::time_point> bodyBegan; // when its body began to arrive
};

} // namespace vornak::crawl
