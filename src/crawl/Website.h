#pragma once
// The crawl engine of one crawl window: the driver that walks a site (Website.cpp), the
// handling of every fetch and its outcome (WebsiteFetch.cpp), and the questions it asks its
// front end (WebsiteAsk.cpp). Its working state is CrawlState; the option set it reads and the
// view it reports to are CrawlOptions and CrawlView.
//
// One Website per crawl window (TfrmWebsite wraps it) or per headless crawl. It reads the
// option set the front end keeps current (options()), reports through a CrawlView, fetches
// pages and pictures with its own HTTP client through the program-wide document cache and
// cookie store, hands every received page to the page scanner and every picture to image
// intake. It moves on to its next pending link by posting itself the next-link message, so a
// finished step always returns before the next one starts.
//
// Nothing in it waits: a question to the user and the size probe are asked, and the crawl goes
// on from their answer. So several engines share one event loop without waiting on each
// other, and an engine may be destroyed at any moment: whatever was under way (a lookup, a
// connection, a body, a probe, an open question) is dropped with it, and nothing runs on its
// behalf afterwards.
//
// Single-threaded: everything runs on the thread that created the engine.

#include "analysis/ImageIntake.h"
#include "analysis/PendingQueue.h"
#include "analysis/ScanPage.h"
#include "browser/Cache.h"
#include "crawl/CrawlOptions.h"
#include "crawl/CrawlState.h"
#include "crawl/CrawlView.h"
#include "net/Cookie.h"
#include "net/HttpCli.h"
#include "platform/EventLoop.h"
#include "platform/Liveness.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vornak::crawl {

class ExclusionList;
struct UrlHistory;

// WM_APP + 400: the window's "go on with the next pending link" message.
inline constexpr unsigned kNextLinkMessage = 0x8190;
// The engine's "read on in the page" message: a page is read a slice at a time.
inline constexpr unsigned kReadPageMessage = kNextLinkMessage + 1;
// How much of a page one slice reads: a few milliseconds of work, so that Stop, a window's
// events and other windows' crawls go on while a huge page is read.
inline constexpr std::size_t kPageSliceBytes = std::size_t(64) << 10;

// The log is emptied before a line is added once it holds more than this many lines.
inline constexpr int kMaxLogLines = 300;

// Bodies larger than these end their request with a log line, and the crawl goes on: no real
// page or picture comes near them, and a hostile server must not fill the memory.
inline constexpr std::int64_t kMaxPageBytes = std::int64_t(64) << 20;     // 64 MiB
inline constexpr std::int64_t kMaxPictureBytes = std::int64_t(512) << 20; // 512 MiB

// A page scanner that records the links of `page` in the host's pending queue in one step
// (a stand-in for tests). An empty one means the engine's own: analysis::PageScan, a slice at
// a time.
using PageScanner = std::function<void(analysis::ScanHost& host, const std::string& page,
                                       int clickNumber, const std::string& pageBase)>;

class Website : public platform::MessageTarget {
  public:
    // Everything a crawl engine needs from the program around it. The crawl window and the
    // headless command both build the engine from the application context's objects:
    //     Website engine({view, settingsBridge, ctx.urlHistory, ctx.excludedList, ctx.cache,
    //                     ctx.cookies});
    // All references must outlive the engine.
    struct Services {
        CrawlView& view;
        CrawlSettings& settings;
        UrlHistory& urlHistory;            // program-wide
        const ExclusionList& excludedList; // program-wide
        browser::TCache& cache;            // program-wide
        net::TCookie& cookies;             // program-wide
        PageScanner scanner = {};
    };

    // The URL box's list takes every non-empty history entry, in order.
    explicit Website(Services services);
    // Safe at any moment of a crawl: the request under way is dropped without its end being
    // reported, an open question's answer is ignored, a picture being saved is never left
    // under its final name.
    ~Website() override;
    Website(const Website&) = delete;
    Website& operator=(const Website&) = delete;

    // The option set; the front end writes it on every control change.
    CrawlOptions& options() { return m_options; }
    const CrawlOptions& options() const { return m_options; }

    // The window's HTTP client. Its initial settings are those of every crawl window; a front
    // end may set Username and Password (or Cookie) before Go, as the browser's commands and
    // the headless command's --user do. Requests are the engine's: start none from outside.
    net::THttpCli& http() { return m_http; }

    // --- commands (never from inside a CrawlView call: post them) ---
    // The URL box's text changed (typed or picked): it is trimmed of blanks and written back;
    // with the save-directory rule on, the incoming directory becomes the save directory, plus
    // the URL's site folder when that setting is on and the text is more than a beginning of
    // "http://". The front end updates the window caption itself.
    void urlTextChanged(const std::string& text);
    // Start a crawl from the URL box (btnGo). Aborts an outstanding request first (its end is
    // then dropped: it belongs to the old crawl) and drops an open question. Refused, with a
    // status and a log line and nothing fetched, when "Up to" is chosen and the depth box does
    // not hold a whole number, or when the proxy is on and its port is not a port. A missing
    // directory is created, or asked about first; the crawl goes on from the answer.
    void Go();
    // End the crawl (btnStop): abort the request, drop an open question, set aborted, status
    // and log "Aborted by user.". The aborted request's end is still reported and logged; no
    // request starts after it.
    void Stop();
    // The window is closing: abort the request, drop an open question, set aborted, status
    // "Aborted by user.".
    void closeQuery();

    // --- crawl steps ---
    // Decide about one link; for a page, start its request or serve it from the cache. True
    // only when a network request was started.
    bool processLink(std::string url, int clickNumber);
    // Take one pending entry, or finish the crawl when the queue is empty.
    void takeNextEntry();
    // Queue the next-link message (handled later by takeNextEntry). Stale messages, posted
    // before the latest Go, are ignored when they arrive.
    void postNextLink();
    // Set up and start the asynchronous GET of `url` into a new receive stream: the cookies
    // stored for its host go with it; a log-in demanded on start asks through the view.
    void startRequest(const std::string& url);
    // A page body is in the receive stream: cache it, follow a relocation, and hand its text
    // to the page scanner; a picture goes to image intake instead.
    void finishedHtml(std::uint16_t error, const std::string& contentType, bool fromNetwork);
    // A page text (NUL bytes already blanks) has arrived for the current page: it becomes the
    // Referer, is scanned with currentClick and its page base, a slice at a time through the
    // read-page message, and the crawl goes on. A body from the network continues directly;
    // one from the cache continues through the next-link message, so a chain of cached pages
    // never deepens the stack. Stop, Go and closing drop a reading under way.
    void analysePage(std::string pageText, bool fromNetwork);

    // Log one line (textLog): emptied first when it holds more than 300 lines; emptied when
    // appending fails.
    void LogLine(const std::string& text);

    // A proxy port setting as a number from 1 to 65535, or nothing.
    static std::optional<int> parsePort(const std::string& text);

    // --- what a front end and the tests may read ---
    const CrawlState& state() const { return m_state; }
    bool aborted() const { return m_state.aborted; }
    const std::string& startUrl() const { return m_state.startUrl; }
    bool probing() const { return m_state.probing; }
    const std::vector<std::string>& savedFiles() const { return m_state.savedFiles; }
    // Absent until the first page has been analysed; discarded when it runs empty.
    const std::optional<analysis::PendingQueue>& pendingQueueIfAny() const {
        return m_state.pending;
    }
    // The pending queue, created empty if it is absent.
    analysis::PendingQueue& pendingQueue();
    // The URL box's drop-down list (at most eight entries after a Go).
    const std::vector<std::string>& urlList() const { return m_urlList; }
    // True from the start of a request until its end has been handled (or, for a request an
    // earlier crawl started, dropped).
    bool requestOutstanding() const { return !m_outstanding.empty(); }
    // True while a question waits for the user's answer.
    bool asking() const { return m_asking; }
    // No request outstanding, no step asked for and no question open: the crawl rests
    // (finished, stopped, halted, or waiting for nothing). The headless command ends when
    // this holds.
    bool idle() const { return m_stepsPosted == 0 && m_outstanding.empty() && !m_asking; }
    // The start URL of the latest Go failed: its lookup or transfer failed, it was answered
    // with a status of 400 or more (or not found), it needed a password that was not given,
    // or its request could not be started. Cleared by Go.
    bool startUrlFailed() const { return m_startUrlFailed; }
    // What the start URL's failure was, as its log line says it ("File not found:  " + URL,
    // "Error reason:  " + the reason, ...); empty unless startUrlFailed().
    const std::string& startUrlFailure() const { return m_startUrlFailure; }
    // Counts the Go calls that got past the refusal checks; a request is stamped with it, so
    // the end of a request that an earlier crawl started is recognised and dropped.
    std::uint64_t crawlNumber() const { return m_crawlNumber; }
    // A page is being read for its links (between two of its slices).
    bool readingPage() const { return m_reading.has_value(); }
    // Lower the pending queue's bound, for tests; counts from the next Go.
    void setPendingBound(analysis::PendingBound bound) { m_pendingBound = bound; }
    // Lower the body bounds (kMaxPageBytes, kMaxPictureBytes), for tests.
    void setBodyLimits(std::int64_t pageBytes, std::int64_t pictureBytes) {
        m_maxPageBytes = pageBytes;
        m_maxPictureBytes = pictureBytes;
    }

  protected:
    void handleMessage(const platform::Message& message) override;

  private:
    class Hooks;
    friend class Hooks;

    // A request of this engine between its start and the handling of its end.
    struct RequestStamp {
        std::uint64_t crawl; // crawlNumber() when it started
        bool start;          // the crawl's first request: the start URL's
    };
    // What Go decided before its directories were settled.
    struct GoPlan {
        ProgramSettings settings;
        std::optional<int> proxyPort;
    };

    // --- Go, in the order it runs (Website.cpp) ---
    std::optional<GoPlan> checkGo();
    bool refuseGo(const std::string& text);
    void resetForGo(const GoPlan& plan);
    void goWithDirectories(const GoPlan& plan);
    void startCrawl(const GoPlan& plan);
    void listIncomingAndWalk(const ProgramSettings& settings);
    void rememberStartUrl(const ProgramSettings& settings);
    void refillResultsFromIncoming();
    void setStatus(const std::string& text);
    void abortRequest();

    // --- link rules (Website.cpp) ---
    // Refused (logged where the rule says so, the next link posted); otherwise the link goes
    // on, and `again` tells whether it is a page read before, met now on a shorter path.
    bool refusedByDepthOrSite(const std::string& url, bool image, int clickNumber, bool& again);
    bool worthReadingAgain(const std::string& url, int clickNumber) const;
    bool refusedByClickDistance(const std::string& url, int clickNumber);
    void fetchPage(const std::string& url, int clickNumber, bool again = false);

    // --- reading a page (Website.cpp) ---
    // The page being read for its links, a slice at a time.
    struct PageReading {
        std::unique_ptr<analysis::PageScan> scan;
        int click;
        bool fromNetwork;
    };
    void readPageOn();
    void postReadPage();
    // The page's links are queued: note what did not fit, and go on with the crawl.
    void pageRead(std::size_t dropped, int clickNumber, bool fromNetwork);

    // --- questions (WebsiteAsk.cpp) ---
    // The directory `dir` exists, or is created (after asking `question` unless AutoCreate):
    // then `ready` runs; when the user says no, `refused`; when it cannot be created, the
    // error box is shown and `refused` runs once it is dismissed.
    void ensureDirectory(const std::string& dir, const std::string& question,
                         const ProgramSettings& settings, std::function<void()> ready,
                         std::function<void()> refused);
    void createDirectory(const std::string& dir, std::function<void()> ready,
                         std::function<void()> refused);
    void askYesNo(const std::string& question, std::function<void(bool)> then);
    void showError(const std::string& message, std::function<void()> then);
    void askLogin(std::function<void(std::optional<Credentials>)> then);
    // The completion handed to the view: it runs `then` later, through the event loop, and
    // only while this question is still the open one.
    template <class... Args>
    std::function<void(Args...)> answerLater(std::function<void(Args...)> then);
    // Stop, Go and closing drop the open question's answer.
    void dropQuestion();

    // --- the client and its events (WebsiteFetch.cpp) ---
    void bindClient();
    void unbindClient();
    void sendRequest(const std::string& url, bool start);
    // The Cookie header for `url` (Secure cookies only over https when secure sites are on).
    std::string cookiesFor(const std::string& url) const;
    void loginThenSend(const std::string& url, bool start);
    void startProbe(const std::string& address);
    void stampRequest(bool start);
    const std::string& progressName() const;
    void httpDocBegin();
    void httpDocData();
    void httpDocEnd();
    void httpCookie(const std::string& data);
    void httpRequestDone(std::uint16_t error);
    // The end of a request, by what it shows: not found, a password, an error, a success.
    void requestEnded(std::uint16_t error, const RequestStamp& stamp);
    void savingFailed();
    void loginAndGoAgain(const RequestStamp& stamp, bool probe);
    void succeeded(const RequestStamp& stamp, bool probe);
    void probeEnded(const RequestStamp& stamp);
    // The start URL's request ended in one of the failures the headless command reports;
    // `why` is the line that said so.
    void noteFailure(bool startRequest, const std::string& why);
    // A page request answered with an error status: logged as a picture's is, not scanned.
    void pageErrorAnswer(const RequestStamp& stamp, int code);
    // The body's type: the stored one of a cached body, the client's of one just received;
    // empty when none is known.
    std::string bodyType(const std::string& contentType, bool fromNetwork) const;
    void resetProgress();
    analysis::IntakeOptions intakeOptions() const;
    analysis::ScanOptions scanOptions() const;

    CrawlView& m_view;
    CrawlSettings& m_settings;
    UrlHistory& m_urlHistory;
    const ExclusionList& m_excludedList;
    browser::TCache& m_cache;
    net::TCookie& m_cookies;
    PageScanner m_scanner;

    CrawlOptions m_options;
    CrawlState m_state;
    std::vector<std::string> m_urlList;
    int m_logLines = 0;
    std::uint64_t m_crawlNumber = 0;
    int m_stepsPosted = 0; // next-link messages and answers posted and not yet delivered
    std::deque<RequestStamp> m_outstanding; // oldest first; the client reports ends in this order
    bool m_nextIsStart = false;             // the next request started is the start URL's
    bool m_startUrlFailed = false;
    std::string m_startUrlFailure;
    bool m_secureSites = false; // "Follow secure (https) sites", read at each Go
    std::int64_t m_maxPageBytes = kMaxPageBytes;
    std::int64_t m_maxPictureBytes = kMaxPictureBytes;
    bool m_bodyTooLarge = false;
    std::string m_receivingStatus;      // "Receiving ..." for the body on its way
    bool m_saveFailed = false;          // the picture being received could not be written to disk
    bool m_asking = false;              // a question waits for its answer
    std::uint64_t m_questionNumber = 0; // renewed when a question is dropped

    // The destructor unbinds the client and takes its BodyStream away before anything goes.
    net::THttpCli m_http;
    analysis::ReceiveStream m_body{m_http};
    std::unique_ptr<Hooks> m_hooks;
    std::unique_ptr<analysis::ImageIntake> m_intake;
    // Holds the scanner's door (m_hooks): goes before it.
    std::optional<PageReading> m_reading;
    analysis::PendingBound m_pendingBound;
    // Watched by every completion the engine hands out (answers to its questions, deferred
    // steps); declared last so that it expires first.
    platform::Liveness m_life;
};

} // namespace vornak::crawl
