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
#include "analysis/SpoolFile.h"
#include "browser/Cache.h"
#include "net/HttpCli.h"
#include "net/Stream.h"
#include "platform/Liveness.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vornak::analysis {

// The body being received or completed: a stream of the crawl's own (given to the client as
// BodyStream) until the document cache takes it, or a document shared with the cache. A page
// body is kept in memory; a picture or movie body is spooled to a temporary file beside its
// final name as it arrives (spoolTo), so memory does not grow with the file. Also remembers
// which URL the body belongs to, and whether it has already been handed between page and
// picture completion (it may be handed over at most once).
class ReceiveStream {
  public:
    explicit ReceiveStream(net::THttpCli& http) : m_http(http) {}
    ~ReceiveStream();
    ReceiveStream(const ReceiveStream&) = delete;
    ReceiveStream& operator=(const ReceiveStream&) = delete;

    // The next new streams (startNew) go to a temporary file in `directory`, keeping a copy
    // in memory while they are at most `keepInMemory` bytes; until release().
    void spoolTo(std::string directory, std::int64_t keepInMemory) {
        m_spoolDirectory = std::move(directory);
        m_keepInMemory = keepInMemory > 0 ? static_cast<std::size_t>(keepInMemory) : 0;
    }
    // A new empty stream of our own for a request of `url`; it becomes the client's BodyStream.
    // Any earlier body is dropped first (a spooled one is removed).
    net::TStream& startNew(const std::string& url);
    // The request for the current body has just started: while it is on its way, the file
    // for the next body is made (the next picture nearly always goes to the same directory),
    // so that making it is not between one answer and the next request.
    void prepareNextSpool();
    // The cache's copy of `url` becomes the body.
    void borrow(browser::TCachedBody cached, const std::string& url);

    // The bytes of a body kept in memory (received so far, or shared with the cache); empty for
    // a spooled body. Valid until the next startNew, borrow or release.
    std::string_view bytes() const;
    // The spooled body, or null when the body is in memory.
    SpoolFile* spool() const { return m_spool; }
    // Why the body could not be spooled (no temporary file, or a write failed); empty while
    // it could.
    std::string spoolFailure() const;
    // The body's size in bytes.
    std::int64_t size() const;
    const std::string& url() const { return m_url; }

    // Hand the received body to the cache under the client's URL with the client's content
    // type. The body stays readable, now shared with the cache.
    void giveToCache(browser::TCache& cache);

    // Forget the body (a spooled one is removed); the client's BodyStream becomes none; the
    // next streams are kept in memory again.
    void release();

    // The whole body, every NUL byte read as a blank.
    std::string text() const;

    // True the first time it is asked for the current body: the one permitted hand-over between
    // page and picture completion.
    bool takeHandOver() {
        if (m_handedOver) return false;
        m_handedOver = true;
        return true;
    }

  private:
    void drop();

    net::THttpCli& m_http;
    std::unique_ptr<net::TStream> m_owned;  // in memory, or spooled
    net::TMemoryStream* m_memory = nullptr; // m_owned when it is in memory
    SpoolFile* m_spool = nullptr;           // m_owned when it is spooled
    browser::TCachedBody m_shared;
    std::string m_spoolDirectory;
    std::size_t m_keepInMemory = 0;
    std::string m_spoolError; // a temporary file could not be made
    std::string m_url;
    bool m_handedOver = false;
    std::unique_ptr<SpoolFile> m_nextSpool; // made ahead, for m_nextSpoolDirectory
    std::string m_nextSpoolDirectory;
    platform::Liveness m_life;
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
    // The size limits in force, in bytes (nothing: no limit); with either, a size probe
    // comes first.
    std::optional<std::int64_t> minBytes;
    std::optional<std::int64_t> maxBytes;
};

// The end of a size probe (a HEAD request).
struct SizeProbe {
    enum Outcome {
        Answered, // bodyLength holds the announced length (-1: none)
        Failed,   // an error answer, or the request could not start; `error` holds its text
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
    // The error box that halts the crawl: nothing follows it.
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

    // Start the size probe of `address` (a HEAD request). Its end reaches
    // ImageIntake::probeAnswered later, after the host has shown it like any request's end;
    // a probe that cannot start is answered at once. The end of a probe that a Stop, a new Go
    // or the engine's destruction overtook never arrives.
    virtual void startProbe(const std::string& address) = 0;
    // Start the asynchronous GET of `address` into `body` (cookies, log-in, progress).
    virtual void startRequest(const std::string& address) = 0;
    // Page completion, for a picture request that turned out to carry a page.
    virtual void finishedHtml(std::uint16_t error, const std::string& contentType,
                              bool fromNetwork) = 0;
};

class ImageIntake {
  public:
    ImageIntake(IntakeHost& host, net::THttpCli& http, browser::TCache& cache, ReceiveStream& body);
    ~ImageIntake();
    ImageIntake(const ImageIntake&) = delete;
    ImageIntake& operator=(const ImageIntake&) = delete;

    // A queued picture link with its page's base: made absolute against the base when it does
    // not begin with "http", then RequestImage. A URL that is not a media name is ignored.
    void HandleImageLink(const std::string& url, const std::string& pageBase);
    // Decide about picture or movie `url` and fetch it. True only when a request started (the
    // size probe, when a size box is checked, or the download).
    bool RequestImage(const std::string& url);
    // The size probe RequestImage started has ended: skip the picture, or fetch it. Nothing
    // happens after a Stop.
    void probeAnswered(const SizeProbe& probe);
    // Complete a picture body (error 0: received or served from the cache).
    void finishedImage(std::uint16_t error, const std::string& contentType, bool fromNetwork);

    // The file the download started by RequestImage goes to, and its name in the results list.
    const std::string& currentImagePath() const { return m_current.path; }
    const std::string& currentImageName() const { return m_current.name; }

    // Whether `head`, the first bytes of a body, begin a JPEG, GIF, AVI or MPEG file.
    static bool hasMediaSignature(std::string_view head);

  private:
    struct Target {
        std::string url;      // the picture's URL as the page gave it
        std::string path;     // where it goes
        std::string name;     // its name in the results list
        std::string fileName; // the name before a collision suffix
        int suffix = 0;       // the collision suffix in path (0: none)
    };
    enum class Naming { Chosen, Skipped, Halted };

    // Steps 4 to 6: the local file for `url`. Logs and posts (or halts) unless Chosen.
    Naming chooseFile(const std::string& url, const std::string& name, const IntakeOptions& o,
                      Target& target);
    // Steps 1 to 3: the crawl's stop, the length of the URL, the type boxes and the list of
    // pictures already fetched. Logs and posts unless the link goes on.
    bool passesLinkRules(const std::string& url, const IntakeOptions& o);
    // The size boxes against an announced length (-1: none). Logs and posts when refused.
    bool passesSizeLimits(const std::string& address, std::int64_t length);
    // Take `url` from the cache, or start its download. True when a download started.
    bool fetch(const std::string& url, const std::string& address);
    // The next free collision suffix after target.suffix; halts the crawl when 99 are taken.
    Naming collisionSuffix(Target& target);
    // A name within the bounds of paths and file names; logs and posts when it is not.
    bool withinNameBounds(const Target& target);
    // Logs and posts when the body is not a picture or movie (an empty answer, a page sent as
    // a picture).
    bool isMediaBody();
    // List a saved file in the results, following it while the user stays on the newest.
    void listSaved(const Target& target);
    // Give the body its file: a spooled body its temporary file, one in memory a temporary
    // file written first. A name something took since it was chosen is never replaced: the
    // same-name box skips the picture, or the next free suffix is taken. Logs and posts, or
    // halts with an error box, unless Chosen (target then names the file).
    Naming save(Target& target);
    // The spooled body, or a new temporary file holding the body kept in memory (`owned`);
    // null with the reason in `error` when neither can be had.
    SpoolFile* bodyFile(const std::string& directory, std::unique_ptr<SpoolFile>& owned,
                        std::string& error);

    IntakeHost& m_host;
    net::THttpCli& m_http;
    browser::TCache& m_cache;
    ReceiveStream& m_body;
    Target m_current; // the file chosen by the latest RequestImage
    // The address of the download RequestImage started for m_current; a body of any other URL
    // never goes to that file.
    std::string m_targetAddress;
    // The picture whose size probe is under way: its URL and address (empty: none).
    std::string m_probeUrl;
    std::string m_probeAddress;
    std::uint32_t m_crcValue = 0;
};

} // namespace vornak::analysis
