#pragma once
// The crawl engine of one crawl window: its working state and the driver that walks a site.
//
// One Website per crawl window (TfrmWebsite wraps it) or per headless crawl. It reads the
// option set the front end keeps current (options()), reports through a CrawlView, fetches
// through CrawlRequests, and hands every received page to the page scanner. It moves on to
// its next pending link by posting itself the next-link message, so a finished step always
// returns before the next one starts.
//
// Single-threaded: everything runs on the thread that created the engine.

#include "analysis/PendingQueue.h"
#include "analysis/ScanPage.h"
#include "crawl/CrawlOptions.h"
#include "crawl/CrawlRequests.h"
#include "crawl/CrawlView.h"
#include "platform/EventLoop.h"

#include <cstdint>
#include <functional>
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

// The page scanner: records the links of `page` in the host's pending queue. The front end
// passes analysis::ScanPage; tests may pass a scripted scanner.
using PageScanner = std::function<void(analysis::ScanHost& host, const std::string& page,
                                       int clickNumber, const std::string& pageBase)>;

class Website : public platform::MessageTarget, public analysis::ScanHost {
public:
    struct Services {
        CrawlView& view;
        CrawlRequests& requests;
        CrawlSettings& settings;
        UrlHistory& urlHistory;            // program-wide
        const ExclusionList& excludedList; // program-wide
        PageScanner scanner;
    };

    // The URL box's list takes every non-empty history entry, in order.
    explicit Website(Services services);
    ~Website() override;

    // The option set; the front end writes it on every control change.
    CrawlOptions& options() { return m_options; }
    const CrawlOptions& options() const { return m_options; }

    // --- commands ---
    // The URL box's text changed (typed or picked): it is trimmed of blanks and written back;
    // with the save-directory rule on, the incoming directory becomes the save directory, plus
    // the URL's site folder when that setting is on and the text is more than a beginning of
    // "http://". The front end updates the window caption itself.
    void urlTextChanged(const std::string& text);
    // Start a crawl from the URL box (btnGo). Aborts an outstanding request first. Refused,
    // with a status and a log line and nothing fetched, when "Up to" is chosen and the depth
    // box does not hold a whole number, or when the proxy is on and its port is not a port.
    void Go();
    // End the crawl (btnStop): abort the request, set aborted, status and log
    // "Aborted by user.".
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
    void postNextLink();
    // A page body (NUL bytes already blanks) has arrived for the current page: it becomes the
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

    // --- ScanHost ---
    analysis::ScanOptions scanOptions() const override;
    analysis::PendingQueue& pendingQueue() override;

    // --- working state ---
    bool aborted() const { return m_aborted; }
    const std::string& startUrl() const { return m_startUrl; }
    // Absent until the first page has been analysed; discarded when it runs empty.
    const std::optional<analysis::PendingQueue>& pendingQueueIfAny() const { return m_pending; }
    const std::vector<std::string>& visitedPages() const { return m_visitedPages; }
    std::vector<std::string>& fetchedImages() { return m_fetchedImages; }
    std::vector<std::string>& savedFiles() { return m_savedFiles; }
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
    bool setCurrentItemUrl(const std::string& url);
    bool setCurrentFilePath(const std::string& path);
    // The URL box's drop-down list (at most eight entries after a Go).
    const std::vector<std::string>& urlList() const { return m_urlList; }
    // No request outstanding and no step asked for: the crawl rests (finished, stopped,
    // halted, or waiting for nothing). The headless command ends when this holds.
    bool idle() const { return m_stepsPosted == 0 && !m_requests.requestOutstanding(); }
    // Counts the Go calls that got past the refusal checks; fetch code stamps a request with it
    // to recognise the end of a request that an earlier crawl started.
    std::uint64_t crawlNumber() const { return m_crawlNumber; }

    CrawlView& view() { return m_view; }
    CrawlRequests& requests() { return m_requests; }

protected:
    void handleMessage(const platform::Message& message) override;

private:
    bool refuseGo(const std::string& text);
    bool ensureDirectory(const std::string& dir, const std::string& question,
                         const ProgramSettings& settings);
    void rememberStartUrl(const ProgramSettings& settings);
    void refillResultsFromIncoming(const ProgramSettings& settings);
    void setStatus(const std::string& text);

    CrawlView& m_view;
    CrawlRequests& m_requests;
    CrawlSettings& m_settings;
    UrlHistory& m_urlHistory;
    const ExclusionList& m_excludedList;
    PageScanner m_scanner;

    CrawlOptions m_options;
    std::vector<std::string> m_urlList;
    int m_logLines = 0;
    mutable int m_lastValidDepth = 2; // the N last read from a valid depth box
    std::uint64_t m_crawlNumber = 0;
    int m_stepsPosted = 0; // next-link messages posted and not yet delivered

    bool m_aborted = false;
    std::string m_startUrl;
    std::optional<analysis::PendingQueue> m_pending;
    std::vector<std::string> m_visitedPages;
    std::vector<std::string> m_fetchedImages;
    std::vector<std::string> m_savedFiles;
    int m_currentClick = 0;
    std::string m_currentPageUrl;
    bool m_relocated = false;
    bool m_probing = false;
    std::string m_currentItemUrl;
    std::string m_currentFilePath;
};

} // namespace vornak::crawl
