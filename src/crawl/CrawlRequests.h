#pragma once
// The crawl engine's seam to fetching: the window's HTTP client, the document cache and image
// intake. The driver decides; whatever goes to the network, the cache or the disk goes through
// here. Each call names the step it stands for; the implementation keeps that step's contract.
//
// All calls happen on the owner thread, from inside an engine step. Continuing the crawl is
// the implementation's duty wherever a contract says so: exactly one continuation per started
// piece of work, either Website::analysePage (a page body to analyse) or
// Website::postNextLink (go on with the next entry) - never both, never a direct call of
// takeNextEntry.

#include <string>

namespace vornak::crawl {

// The proxy fields of the HTTP client (Proxy, ProxyPort, ProxyUsername, ProxyPassword).
struct ProxyFields {
    std::string proxy;
    std::string port;
    std::string username;
    std::string password;
};

class CrawlRequests {
public:
    virtual ~CrawlRequests() = default;

    // --- the window's HTTP client ---
    // Client property Tag: 1 size probe, 2 page, 3 picture or movie.
    virtual void setTag(int tag) = 0;
    // Client property Reference (the Referer of the following requests).
    virtual void setReference(const std::string& url) = 0;
    virtual void setProxy(const ProxyFields& proxy) = 0;
    // True while a request of this window is outstanding (from its start until its end has
    // been handled).
    virtual bool requestOutstanding() const = 0;
    // Abort the outstanding request, if any. The client still reports the aborted request's
    // end later through the event loop; when Go aborted it (Website::crawlNumber() changed
    // since the request started), that report belongs to the old crawl and must be dropped
    // rather than handled as the end of the new crawl's first request.
    virtual void abortRequest() = 0;

    // --- page requests ---
    // Start an asynchronous GET of page `url` into a new receive stream. On its end the
    // implementation either hands the body to Website::analysePage(text, true) or, on every
    // failure it logs, posts the next-link message (Website::postNextLink).
    virtual void startRequest(const std::string& url) = 0;

    // --- the document cache ---
    // Whether the cache holds a copy stored under `url`.
    virtual bool Find(const std::string& url) = 0;
    // The content type stored with the cached copy of `url` (empty when none).
    virtual std::string GetContentType(const std::string& url) = 0;
    // Serve the cached copy of `url` as the page just received: the cached stream becomes the
    // client's body stream and the page completion runs at once with error 0, `contentType`
    // and fromNetwork false (which ends in Website::analysePage(text, false), or hands the
    // body to image intake when the content type says it is a picture).
    virtual void finishCachedPage(const std::string& url, const std::string& contentType) = 0;

    // --- image intake ---
    // Decide about picture or movie `url` and fetch it. Does nothing when the crawl has been
    // stopped (Website::aborted()); otherwise ends in exactly one of: a download whose end
    // posts the next-link message, the next-link message posted at once, or a halt after an
    // error box. The result (true: a download started) is not used by the driver.
    virtual bool RequestImage(const std::string& url) = 0;
    // A queued picture link with its page's base: made absolute against the base when it does
    // not begin with "http", then as RequestImage.
    virtual void HandleImageLink(const std::string& url, const std::string& pageBase) = 0;
};

} // namespace vornak::crawl
