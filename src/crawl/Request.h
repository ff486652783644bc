#pragma once
// One fetch of the crawl engine, from the moment it is decided until its end has been
// handled: what it is for, the crawl it belongs to, the page it was met on, what went out with
// it, and the answer that came back. The engine owns the requests in flight; each of the
// client's events reads the request it belongs to, and every decision about its end reads the
// request alone, never the client that carried it. A body served from the document cache is
// completed through a Request too, one that never goes out.

#include "analysis/ImageIntake.h"
#include "net/HttpCli.h"
#include "platform/Liveness.h"

#include <chrono>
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
    // The answer as the client that carried it left it (no body: that went to the receive
    // stream): taken at the end of its head and again at its end.
    net::THttpAnswer answer;

    bool relocated = false;  // the server sent it elsewhere (a Location answer)
    bool tooLarge = false;   // its body passed the bound, and the request was ended
    bool saveFailed = false; // a picture's body could not be written to disk as it arrived
    int busyRetries = 0;     // times a busy server (Retry-After) had it asked again

    Clock::time_point started;                  // when it went out
    std::optional<Clock::time_point> bodyBegan; // when its body began to arrive
};

} // namespace vornak::crawl
