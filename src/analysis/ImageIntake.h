#pragma once
// Image intake: deciding about one picture or movie link, naming its file in the incoming
// directory, fetching it (or taking it from the document cache), and saving and listing what
// arrives.
//
// The crawl engine owns one ImageIntake together with the HTTP client, the receive stream and
// the document cache it uses, and implements IntakeHost: the crawl's option boxes, its log, its
// results list and its way of going on. Every decision ends in exactly one of three ways: a
// download is started (the engine's request-done handling calls finishedImage later), the
// next-link message is posted, or the crawl halts after an error box.
//
// Single-threaded: everything runs on the engine's thread.

#include "analysis/SeenList.h"
#include "browser/Cache.h"
#include "net/HttpCli.h"
#include "net/Stream.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vornak::analysis {

// The body being received or completed: a stream of the crawl's own (given to the client as
// BodyStream) until the document cache takes it, or a stream lent by the cache, which is never
// released here. Also remembers which URL the body belongs to, and whether it has already been
// handed between page and picture completion (it may be handed over at most once).
class ReceiveStream {
public:
    explicit ReceiveStream(net::THttpCli& http) : m_http(http) {}
    ReceiveStream(const ReceiveStream&) = delete;
    ReceiveStream& operator=(const ReceiveStream&) = delete;

    // A new empty stream of our own for a request of `url`; it becomes the client's BodyStream.
    // Any earlier body is released first.
    net::TStream& startNew(const std::string& url);
    // The cache's copy of `url` becomes the body (the client's BodyStream too).
    void borrow(net::TStream* cached, const std::string& url);

    // The body: ours, the cache's since we gave it away, or lent by the cache; none after release.
    net::TStream* current() const;
    bool ownsStream() const { return m_owned != nullptr; }
    const std::string& url() const { return m_url; }

    // Hand the owned stream to the cache under the client's URL with the client's content type.
    // Afterwards the body is still readable (current()) until the next Add; it is no longer ours.
    void giveToCache(browser::TCache& cache);
    // Whether the body went to the cache (so it must not be released).
    bool stored() const { return m_storedInCache != nullptr; }

    // Release a stream of our own, forget a lent one; the client's BodyStream becomes none.
    void release();

    // The whole body from its start, every NUL byte read as a blank.
    std::string text() const;

    // True the first time it is asked for the current body: the one permitted hand-over between
    // page and picture completion.
    bool takeHandOver() {
        if (m_handedOver)
            return false;
        m_handedOver = true;
        return true;
    }

private:
    net::THttpCli& m_http;
    std::unique_ptr<net::TStream> m_owned;
    net::TStream* m_borrowed = nullptr;
    net::TStream* m_storedInCache = nullptr;
    std::string m_url;
    bool m_handedOver = false;
};

// The crawl window's boxes that intake reads, at the moment of each decision.
struct IntakeOptions {
    std::string incomingDir;
    bool chkJPG = true;
    bool chkGIF = true;
    bool chkAVI = false;
    bool chkMPG = false;
    bool chkSameName = true;
    bool chkMaxCollision = false;
    bool chkMinSize = false;
    std::string minSize;
    bool chkMaxSize = false;
    std::string maxSize;
};

// The end of a size probe (a synchronous HEAD request).
struct SizeProbe {
    enum Outcome {
        Answered, // bodyLength holds the announced length (-1: none)
        Failed,   // the client raised its error; `error` holds its text
        Superseded // a new crawl started (or the engine went away) during the probe: do nothing
    };
    Outcome outcome = Answered;
    std::int64_t bodyLength = -1;
    std::string error;
};

// What intake needs of the crawl that runs it.
class IntakeHost {
public:
    virtual ~IntakeHost() = default;

    virtual IntakeOptions intakeOptions() const = 0;
    virtual bool aborted() const = 0;
    virtual void LogLine(const std::string& text) = 0;
    // Go on with the next pending entry, later, through the event loop.
    virtual void postNextLink() = 0;
    // The halting error box; returns when dismissed.
    virtual void showError(const std::string& message) = 0;

    // The results list.
    virtual void addResult(const std::string& name) = 0;
    virtual int resultCount() const = 0;
    virtual int selectedResult() const = 0;
    virtual void selectResult(int index) = 0;

    virtual SeenList& fetchedImages() = 0;
    virtual std::vector<std::string>& savedFiles() = 0;
    // Progress texts; both refuse (false) a text longer than they can hold.
    virtual bool setCurrentItemUrl(const std::string& url) = 0;
    virtual bool setCurrentFilePath(const std::string& path) = 0;

    // Run a HEAD request of `address` to its end (the probe flag is the host's to set).
    virtual SizeProbe probeSize(const std::string& address) = 0;
    // Start the asynchronous GET of `address` into `body` (cookies, log-in, progress).
    virtual void startRequest(const std::string& address) = 0;
    // Page completion, for a picture request that turned out to carry a page.
    virtual void finishedHtml(std::uint16_t error, const std::string& contentType,
                              bool fromNetwork) = 0;
};

class ImageIntake {
public:
    ImageIntake(IntakeHost& host, net::THttpCli& http, browser::TCache& cache,
                ReceiveStream& body);
    ~ImageIntake();
    ImageIntake(const ImageIntake&) = delete;
    ImageIntake& operator=(const ImageIntake&) = delete;

    // A queued picture link with its page's base: made absolute against the base when it does
    // not begin with "http", then RequestImage. A URL that is not a media name is ignored.
    void HandleImageLink(const std::string& url, const std::string& pageBase);
    // Decide about picture or movie `url` and fetch it. True only when a download started.
    bool RequestImage(const std::string& url);
    // Complete a picture body (error 0: received or served from the cache).
    void finishedImage(std::uint16_t error, const std::string& contentType, bool fromNetwork);

    // The file the download started by RequestImage goes to, and its name in the results list.
    const std::string& currentImagePath() const { return m_currentImagePath; }
    const std::string& currentImageName() const { return m_currentImageName; }

    // The size limits of the boxes, in bytes; nothing when the box is off, empty or holds no
    // whole number of Kb.
    static std::optional<std::int64_t> limitBytes(bool checked, const std::string& box);

private:
    struct Target {
        std::string path;
        std::string name;
    };
    enum class Naming { Chosen, Skipped, Halted };

    // Steps 4 to 6: the local file for `url`. Logs and posts (or halts) unless Chosen.
    Naming chooseFile(const std::string& url, const std::string& name, const IntakeOptions& o,
                      Target& target);
    // Write the body to `path` through a temporary file in the same directory. Empty on
    // success, otherwise the reason.
    std::string save(const std::string& path);

    IntakeHost& m_host;
    net::THttpCli& m_http;
    browser::TCache& m_cache;
    ReceiveStream& m_body;
    std::string m_currentImagePath;
    std::string m_currentImageName;
    // The address of the download RequestImage started for m_currentImagePath; a body of any
    // other URL never goes to that file.
    std::string m_targetAddress;
    std::uint32_t m_crcValue = 0;
};

} // namespace vornak::analysis
