#pragma once
// The crawl engine of one crawl window: its working state, the driver that walks a site, and
// the handling of every fetch and its outcome.
//
// One Website per crawl window (TfrmWebsite wraps it) or per headless crawl. It reads the
// option set the front end keeps current (options()), reports through a CrawlView, fetches
// pages and pictures with its own HTTP client through the program-wide document cache and
// cookie store, hands every received page to the page scanner and every picture to image
// intake. It moves on to its next pending link by posting itself the next-link message, so a
// finished step always returns before the next one starts.
//
// Single-threaded: everything runs on the thread that created the engine.

#include "analysis/ImageIntake.h"
#include "analysis/PendingQueue.h"
#include "analysis/ScanPage.h"
#include "browser/Cache.h"
#include "crawl/CrawlOptions.h"
#include "crawl/CrawlView.h"
#include "net/Cookie.h"
#include "net/HttpCli.h"
#include "platform/EventLoop.h"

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

// The log is emptied before a line is added once it holds more than this many lines.
inline constexpr int kMaxLogLines = 300;

// Bodies larger than these end their request with a log line, and the crawl goes on: no real
// page or picture comes near them, and a hostile server must not fill the memory.
inline constexpr std::int64_t kMaxPageBytes = std::int64_t(64) << 20;     // 64 MiB
inline constexpr std::int64_t kMaxPictureBytes = std::int64_t(512) << 20; // 512 MiB

// The page scanner: records the links of `page` in the host's pending queue.
using PageScanner = std::function<void(analysis::ScanHost& host, const std::string& page,
                                       int clickNumber, const std::string& pageBase)>;

class Website : public platform::MessageTarget,
                public analysis::ScanHost,
                public analysis::IntakeHost {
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
        PageScanner scanner = analysis::ScanPage;
    };

    // The URL box's list takes every non-empty history entry, in order.
    explicit Website(Services services);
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

    // --- commands ---
    // The URL box's text changed (typed or picked): it is trimmed of blanks and written back;
    // with the save-directory rule on, the incoming directory becomes the save directory, plus
    // the URL's site folder when that setting is on and the text is more than a beginning of
    // "http://". The front end updates the window caption itself.
    void urlTextChanged(const std::string& text);
    // Start a crawl from the URL box (btnGo). Aborts an outstanding request first (its end is
    // then dropped: it belongs to the old crawl). Refused, with a status and a log line and
    // nothing fetched, when "Up to" is chosen and the depth box does not hold a whole number,
    // or when the proxy is on and its port is not a port.
    void Go();
    // End the crawl (btnStop): abort the request, set aborted, status and log
    // "Aborted by user.". The aborted request's end is still reported and logged.
    void Stop();
    // The window is closing: abort the request, set aborted, status "Aborted by user.".
    void closeQuery();

    // --- crawl steps ---
    // Decide about one link; for a page, start its request or serve it from the cache. True
    // only when a network request was started.
    bool processLink(std::string url, int clickNumber);
    // Take one pending entry, or finish the crawl when the queue is empty.
    void takeNextEntry();
    // Queue the next-link message (handled later by takeNextEntry). Stale messages, posted
    // before the latest Go, are ignored when they arrive.
    void postNextLink() override;
    // Set up and start the asynchronous GET of `url` into a new receive stream: the cookies
    // stored for its host go with it; a log-in demanded on start asks through the view.
    void startRequest(const std::string& url) override;
    // A page body is in the receive stream: cache it, follow a relocation, and hand its text
    // to the page scanner; a picture goes to image intake instead.
    void finishedHtml(std::uint16_t error, const std::string& contentType,
                      bool fromNetwork) override;
    // A page text (NUL bytes already blanks) has arrived for the current page: it becomes the
    // Referer, is scanned with currentClick and its page base, and the crawl goes on. A body
    // from the network continues directly; one from the cache continues through the next-link
    // message, so a chain of cached pages never deepens the stack.
    void analysePage(const std::string& pageText, bool fromNetwork);

    // Log one line (textLog): emptied first when it holds more than 300 lines; emptied when
    // appending fails.
    void LogLine(const std::string& text) override;

    // The maximum page depth of the checked depth choice: a page is fetched only while its
    // click number is below it. "Up to" with a depth box that holds no whole number keeps
    // the last valid depth (that of Go when nothing newer was valid).
    int maxPageDepth() const;
    // The N of a depth box text, or nothing when it is not a whole number >= 0 that fits.
    static std::optional<int> parseDepthBox(const std::string& text);
    // A proxy port setting as a number from 1 to 65535, or nothing.
    static std::optional<int> parsePort(const std::string& text);
    // The progress label for `received` of `length` body bytes ("24% of 20 Kb"); empty once
    // everything arrived; "(Unknown size)" without a length.
    static std::string progressLabel(std::int64_t received, std::int64_t length);

    // --- ScanHost ---
    analysis::ScanOptions scanOptions() const override;
    analysis::PendingQueue& pendingQueue() override;

    // --- IntakeHost ---
    analysis::IntakeOptions intakeOptions() const override;
    void showError(const std::string& message) override { m_view.showError(message); }
    void addResult(const std::string& name) override { m_view.addResult(name); }
    int resultCount() const override { return m_view.resultCount(); }
    int selectedResult() const override { return m_view.selectedResult(); }
    void selectResult(int index) override { m_view.selectResult(index); }
    analysis::SizeProbe probeSize(const std::string& address) override;

    // --- working state ---
    bool aborted() const override { return m_aborted; }
    const std::string& startUrl() const { return m_startUrl; }
    // Absent until the first page has been analysed; discarded when it runs empty.
    const std::optional<analysis::PendingQueue>& pendingQueueIfAny() const { return m_pending; }
    const std::vector<std::string>& visitedPages() const { return m_visitedPages.items(); }
    analysis::SeenList& fetchedImages() override { return m_fetchedImages; }
    std::vector<std::string>& savedFiles() override { return m_savedFiles; }
    int currentClick() const { return m_currentClick; }
    void setCurrentClick(int click) { m_currentClick = click; }
    const std::string& currentPageUrl() const { return m_currentPageUrl; }
    void setCurrentPageUrl(std::string url) { m_currentPageUrl = std::move(url); }
    bool relocated() const { return m_relocated; }
    void setRelocated(bool on) { m_relocated = on; }
    bool probing() const { return m_probing; }
    void setProbing(bool on) { m_probing = on; }
    const std::string& currentItemUrl() const { return m_currentItemUrl; }
    const std::string& currentFilePath() const { return m_currentFilePath; }
    // Both refuse (return false, leave the member alone) a text longer than kMaxItemChars.
    bool setCurrentItemUrl(const std::string& url) override;
    bool setCurrentFilePath(const std::string& path) override;
    // The URL box's drop-down list (at most eight entries after a Go).
    const std::vector<std::string>& urlList() const { return m_urlList; }
    // True from the start of a request until its end has been handled (or, for a request an
    // earlier crawl started, dropped).
    bool requestOutstanding() const { return !m_outstanding.empty(); }
    // No request outstanding and no step asked for: the crawl rests (finished, stopped,
    // halted, or waiting for nothing). The headless command ends when this holds.
    bool idle() const { return m_stepsPosted == 0 && m_outstanding.empty(); }
    // The start URL of the latest Go failed: its lookup or transfer failed, it was answered
    // with a status of 400 or more (or not found), it needed a password that was not given,
    // or its request could not be started. Cleared by Go.
    bool startUrlFailed() const { return m_startUrlFailed; }
    // Counts the Go calls that got past the refusal checks; a request is stamped with it, so
    // the end of a request that an earlier crawl started is recognised and dropped.
    std::uint64_t crawlNumber() const { return m_crawlNumber; }
    // Lower the body bounds (kMaxPageBytes, kMaxPictureBytes), for tests.
    void setBodyLimits(std::int64_t pageBytes, std::int64_t pictureBytes) {
        m_maxPageBytes = pageBytes;
        m_maxPictureBytes = pictureBytes;
    }

    CrawlView& view() { return m_view; }
    analysis::ImageIntake& intake() { return m_intake; }

protected:
    void handleMessage(const platform::Message& message) override;

private:
    // A request of this engine between its start and the handling of its end.
    struct RequestStamp {
        std::uint64_t crawl; // crawlNumber() when it started
        bool start;          // the crawl's first request: the start URL's
    };

    bool refuseGo(const std::string& text);
    bool ensureDirectory(const std::string& dir, const std::string& question,
                         const ProgramSettings& settings);
    void rememberStartUrl(const ProgramSettings& settings);
    void refillResultsFromIncoming(const ProgramSettings& settings);
    void setStatus(const std::string& text);
    void abortRequest();
    void setProxy(const std::string& proxy, const std::string& port, const std::string& user,
                  const std::string& password);

    // The client's events.
    void bindClient();
    void unbindClient();
    void stampRequest();
    const std::string& progressName() const;
    void httpDocBegin();
    void httpDocData();
    void httpDocEnd();
    void httpCookie(const std::string& data);
    void httpRequestDone(std::uint16_t error);
    // The start URL's request ended in one of the failures the headless command reports.
    void noteFailure(bool startRequest);
    void resetProgress();

    CrawlView& m_view;
    CrawlSettings& m_settings;
    UrlHistory& m_urlHistory;
    const ExclusionList& m_excludedList;
    browser::TCache& m_cache;
    net::TCookie& m_cookies;
    PageScanner m_scanner;

    CrawlOptions m_options;
    std::vector<std::string> m_urlList;
    int m_logLines = 0;
    mutable int m_lastValidDepth = 2; // the N last read from a valid depth box
    std::uint64_t m_crawlNumber = 0;
    int m_stepsPosted = 0; // next-link messages posted and not yet delivered
    std::deque<RequestStamp> m_outstanding; // oldest first; the client reports ends in this order
    bool m_nextIsStart = false;          // the next request started is the start URL's
    bool m_startUrlFailed = false;
    std::int64_t m_maxPageBytes = kMaxPageBytes;
    std::int64_t m_maxPictureBytes = kMaxPictureBytes;
    bool m_bodyTooLarge = false;

    bool m_aborted = false;
    std::string m_startUrl;
    std::optional<analysis::PendingQueue> m_pending;
    analysis::SeenList m_visitedPages;
    analysis::SeenList m_fetchedImages;
    std::vector<std::string> m_savedFiles;
    int m_currentClick = 0;
    std::string m_currentPageUrl;
    bool m_relocated = false;
    bool m_probing = false;
    std::string m_currentItemUrl;
    std::string m_currentFilePath;

    // The destructor unbinds the client and takes its BodyStream away before anything goes.
    net::THttpCli m_http;
    analysis::ReceiveStream m_body{m_http};
    analysis::ImageIntake m_intake{*this, m_http, m_cache, m_body};
    // Watched across the size probe's wait, during which a handler may destroy the engine.
    std::shared_ptr<int> m_life = std::make_shared<int>(0);
};

} // namespace vornak::crawl
