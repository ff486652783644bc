#pragma once
// The crawl engine of one crawl window: the driver that walks a site (Website.cpp), the
// handling of every fetch and its outcome (WebsiteFetch.cpp), and the questions it asks its
// front end (WebsiteAsk.cpp). Its working state is CrawlState; the option set it reads and the
// view it reports to are CrawlOptions and CrawlView.
//
// One Website per crawl window (TfrmWebsite wraps it) or per headless crawl. It reads the
// option set the front end keeps current (options()), reports through a CrawlView, fetches
// pages and pictures with its own HTTP client through the program-wide document cache and
// cookie store, hands every received page to the page scanner, and asks image intake what to
// do with every picture (then does it). Each fetch is a Request, owned by the engine while it
// is in flight; what the engine is doing is its Phase. It moves on to its next pending link by
// posting itself the next-link message, so a finished step always returns before the next one
// starts.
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
#include "collection/Recorder.h"
#include "crawl/CrawlOptions.h"
#include "crawl/CrawlState.h"
#include "crawl/CrawlView.h"
#include "crawl/FetchAhead.h"
#include "crawl/Forecast.h"
#include "crawl/KnownInCollection.h"
#include "crawl/LinkDecision.h"
#include "crawl/Request.h"
#include "crawl/ResumeJournal.h"
#include "net/ConnectionPool.h"
#include "net/Cookie.h"
#include "net/HttpCli.h"
#include "platform/EventLoop.h"
#include "platform/Liveness.h"
#include "platform/Timer.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace vornak::crawl {

class ExclusionList;
struct UrlHistory;

// WM_APP + 400: the window's "go on with the next pending link" message.
inline constexpr unsigned kNextLinkMessage = 0x8190;
// The engine's "read on in the page" message: a page is read a slice at a time.
inline constexpr unsigned kReadPageMessage = kNextLinkMessage + 1;
// The engine's "go on from the answer" message: a question's answer is carried out later.
inline constexpr unsigned kAnswerMessage = kNextLinkMessage + 2;
// How much of a page one slice reads: a few milliseconds of work, so that Stop, a window's
// events and other windows' crawls go on while a huge page is read.
inline constexpr std::size_t kPageSliceBytes = std::size_t(64) << 10;

// The log is emptied before a line is added once it holds more than this many lines.
inline constexpr int kMaxLogLines = 300;

// Bodies larger than these end their request with a log line, and the crawl goes on: no real
// page or picture comes near them, and a hostile server must not fill the memory.
inline constexpr std::int64_t kMaxPageBytes = std::int64_t(64) << 20;     // 64 MiB
inline constexpr std::int64_t kMaxPictureBytes = std::int64_t(512) << 20; // 512 MiB

// How long the crawl waits for a busy server (429 or 503 with Retry-After). Nothing else goes
// on while it waits, so each wait is bounded, and so is all the waiting one site costs in one
// crawl: past that, a busy answer from the site is an error at once.
struct BusyWaits {
    std::chrono::seconds longest{120}; // one wait, whatever the server asks for
    std::chrono::seconds perSite{300}; // every wait for one site, in one crawl
    int retries = 3;                   // times one request is asked again
};

class Website : public platform::MessageTarget {
  public:
    // What the engine is doing. A question interrupts a phase; the answer returns to it.
    enum class Phase {
        Idle,     // no crawl yet, or the crawl rests where its walk led nowhere
        Asking,   // a question waits for the user's answer
        Fetching, // a crawl walks its site
        Finished, // the pending list ran empty: "FINISHED PROCESSING SITE."
        Stopped,  // Stop or closing ended the crawl
        Halted,   // an error box ended the crawl
    };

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
        // Program-wide: every picture the crawl saves is recorded there, and it is read while
        // known pictures are skipped. Null: nothing is read or recorded.
        collection::Collection* collection = nullptr;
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

    // What every request of this window goes out with (agent, proxy, time-outs); each Go sets
    // its proxy, secure sites and persistent connections from the settings and options. Logins
    // go through giveLogin.
    net::ClientOptions& clientOptions() { return m_clientOptions; }
    // A login for `site` (net::SiteOf): every later request of this window to that site carries
    // it, and no request to any other site does. As the browser's crawl commands pass theirs.
    void giveLogin(const net::Site& site, Credentials login);
    // A login for the site of the start URL, as the next Go normalises it (the headless
    // command's --user and --password).
    void giveStartLogin(Credentials login) { m_startLogin = std::move(login); }
    // The logins given so far, by site.
    const net::SiteLogins& logins() const { return m_logins; }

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
    // Go on with the crawl of the URL box's start URL that was cut short (kept in the
    // collection: ResumeJournal.h), where it stopped, with its pending list, visited pages and
    // results; the front end has set the options it was made with. With none kept, or one that
    // cannot be read back, the log says so and the crawl starts afresh as Go does.
    void Resume();
    // End the crawl (btnStop): abort the request, drop an open question, set aborted, status
    // and log "Aborted by user.". The aborted request's end is still reported and logged; no
    // request starts after it.
    // The crawl is discarded: nothing of it is kept to resume.
    void Stop();
    // The crawl is cut short from outside (Ctrl-C, SIGTERM): as Stop, but what the crawl did is
    // kept, to be resumed.
    void interrupt();
    // The window is closing: abort the request, drop an open question, set aborted, status
    // "Aborted by user.". What the crawl did is kept, to be resumed.
    void closeQuery();

    // The start URL a URL box's text stands for: a scheme in capitals written small, "http://"
    // put in front of a text without one, the fragment dropped, blanks encoded.
    static std::string startUrlOf(const std::string& urlText, bool secureSites);
    // The incoming directory a crawl of `startUrl` saves to: the save directory's (with the
    // site's folder when that setting is on) when the save-directory rule is on, else the box's.
    static std::string incomingDirFor(const CrawlOptions& options, const ProgramSettings& settings,
                                      const std::string& startUrl);

    // --- crawl steps ---
    // Decide about one link; for a page, start its request or serve it from the cache; a
    // picture goes to RequestImage. `start`: the start URL, whose request is the crawl's first.
    void processLink(std::string url, int clickNumber, bool start = false);
    // Ask image intake about picture or movie `url` and carry out what it decides.
    void RequestImage(const std::string& url, bool start = false);
    // Take one pending entry, or finish the crawl when the queue is empty.
    void takeNextEntry();
    // Queue the next-link message (handled later by takeNextEntry). Stale messages, posted
    // before the latest Go, are ignored when they arrive.
    void postNextLink();
    // Set up and start the asynchronous GET of request.url into a new receive stream: the
    // cookies stored for its host go with it; a log-in demanded on start asks through the view.
    // The request is in flight until its end has been handled.
    void startRequest(Request request);
    // The body of `request` is in the receive stream (`storedType`: the cache's type of a
    // cached body; `fromNetwork`: it was just received): the one place where it is taken as a
    // page (finishedHtml) or a picture (finishedImage), never passed back and forth.
    void bodyArrived(const Request& request, const std::string& storedType, bool fromNetwork);
    // A page body: cache it, follow a relocation, and hand its text to the page scanner; a
    // body of another type than HTML is logged and left.
    void finishedHtml(const Request& request, const std::string& storedType, bool fromNetwork);
    // A picture body: image intake checks it and names its file, the engine caches a small one,
    // intake saves it, and the file is listed.
    void finishedImage(const Request& request, const std::string& storedType, bool fromNetwork);
    // The text (NUL bytes already blanks) of `page` has arrived: the page becomes the Referer,
    // is scanned with its click number and page base, a slice at a time through the read-page
    // message, and the crawl goes on. A body from the network continues directly; one from the
    // cache continues through the next-link message, so a chain of cached pages never deepens
    // the stack. Stop, Go and closing drop a reading under way.
    void analysePage(std::string pageText, const PageContext& page, bool fromNetwork);

    // Log one line (textLog): emptied first when it holds more than 300 lines; emptied when
    // appending fails.
    void LogLine(const std::string& text);

    // A proxy port setting as a number from 1 to 65535, or nothing.
    static std::optional<int> parsePort(const std::string& text);

    // --- what a front end and the tests may read ---
    const CrawlState& state() const { return m_state; }
    // The user stopped the crawl (Stop or closing): nothing more is fetched until a Go
    // starts the next one.
    bool aborted() const {
        return m_phase == Phase::Stopped ||
               (m_phase == Phase::Asking && m_interrupted == Phase::Stopped);
    }
    const std::string& startUrl() const { return m_state.startUrl; }
    Phase phase() const { return m_phase; }
    // The request the client is carrying is a size probe.
    bool probing() const {
        return !m_inFlight.empty() && m_inFlight.back().kind == RequestKind::SizeProbe;
    }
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
    bool requestOutstanding() const { return !m_inFlight.empty(); }
    // True while a question waits for the user's answer.
    bool asking() const { return m_phase == Phase::Asking; }
    // No question open, no request in flight and no step posted: the crawl rests (finished,
    // stopped, halted, or waiting for nothing). The headless command ends when this holds; a
    // stopped request's end is still reported and logged first.
    bool idle() const {
        return !asking() && m_inFlight.empty() && m_posted.empty() && !m_busyRetry;
    }
    // The start URL of the latest Go failed: its lookup or transfer failed, it was answered
    // with a status of 400 or more (or not found), it needed a password that was not given,
    // or its request could not be started. Cleared by Go.
    bool startUrlFailed() const { return m_startUrlFailed; }
    // What the start URL's failure was, as its log line says it ("File not found:  " + URL,
    // "Error reason:  " + the reason, ...); empty unless startUrlFailed().
    const std::string& startUrlFailure() const { return m_startUrlFailure; }
    // A page is being read for its links (between two of its slices).
    bool readingPage() const { return m_reading.has_value(); }
    // Lower the pending queue's bound, for tests; counts from the next Go.
    void setPendingBound(analysis::PendingBound bound) { m_pendingBound = bound; }
    // Shorten the waits for busy servers, for tests; counts from the next busy answer.
    void setBusyWaits(BusyWaits waits) { m_busyWaits = waits; }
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

    // Every call of the view goes through one of these (view()->...), so that a command can
    // tell it was called from inside a view call.
    class ViewCall {
      public:
        explicit ViewCall(Website& site) : m_site(site) { ++m_site.m_viewCalls; }
        ~ViewCall() { --m_site.m_viewCalls; }
        ViewCall(const ViewCall&) = delete;
        ViewCall& operator=(const ViewCall&) = delete;
        CrawlView* operator->() const { return &m_site.m_view; }

      private:
        Website& m_site;
    };
    ViewCall view() { return ViewCall(*this); }

    // A step posted to the engine and not yet delivered; it runs only while its scope (the
    // crawl, or the question it answers) lives.
    struct PostedStep {
        platform::Liveness::Watch scope;
        std::function<void()> run;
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
    // A kept crawl goes on from `point` (Resume).
    void resumeWalk(const ProgramSettings& settings, std::shared_ptr<ResumePoint> point);
    void restoreState(ResumePoint& point);
    // The end of the pending list the next entry is taken from, taken (takeNextEntry).
    analysis::PendingEntry takeEntry(analysis::PendingQueue& pending);
    // What the journal could not write, logged once.
    void logJournalErrors();
    void setStatus(const std::string& text);
    void abortRequest();
    // Post `run` as message `number`, to run later while `scope` lives.
    void postStep(unsigned number, platform::Liveness::Watch scope, std::function<void()> run);
    // The walk led nowhere: nothing follows until the next Go.
    void rest();
    // The error box that ends the crawl: nothing waits for its dismissal.
    void halt(const std::string& message);
    // A new request of this crawl, met on the page read last.
    Request newRequest(RequestKind kind, std::string url, bool start) const;

    // --- link rules (Website.cpp) ---
    // What the link decision reads, as the crawl stands now.
    LinkFacts linkFacts() const;
    // Carry out the link decision: a refusal logged where the rule says so (and the next link
    // posted unless the rule says not), the visit noted, the page fetched or the picture
    // handed to image intake.
    void follow(const LinkDecision& decision, bool start);
    void noteVisit(const LinkDecision& decision);
    void fetchPage(PageContext page, bool again, bool start);

    // --- reading a page (Website.cpp) ---
    // The page being read for its links, a slice at a time.
    struct PageReading {
        std::unique_ptr<analysis::PageScan> scan;
        PageContext page;
        bool fromNetwork;
    };
    void readPageOn();
    void postReadPage();
    // The page's links are queued: note what did not fit, and go on with the crawl.
    void pageRead(std::size_t dropped, const PageContext& page, bool fromNetwork);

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
    // The login prompt for `site`, naming the realm `request`'s answer gave.
    void askLogin(const net::Site& site, const Request& request,
                  std::function<void(std::optional<Credentials>)> then);
    // The completion handed to the view: it runs `then` later, through the event loop, and
    // only while this question is still the open one.
    template <class... Args>
    std::function<void(Args...)> answerLater(std::function<void(Args...)> then);
    // Stop, Go and closing drop the open question's answer.
    void dropQuestion();
    // A view call is under way: the engine's commands must not be called now.
    bool insideViewCall() const { return m_viewCalls > 0; }

    // --- requests and their transfers (WebsiteFetch.cpp) ---
    void sendRequest(Request request);
    // The Cookie header for `url` (Secure cookies only over https when secure sites are on).
    std::string cookiesFor(const std::string& url) const;
    // A user and password written in an address the crawl asks for become its site's login.
    void rememberUrlLogin(const std::string& url);
    // The request in flight now goes out: `request` is put in flight, then carried by the early
    // transfer that asked for it the same way, or by a transfer of its own through the pool,
    // ahead of anything asked early.
    void putInFlight(Request request);
    void carry(Request& request);
    // The transfer `request` goes out on, as `facts` say.
    static net::Exchange::Request wireOf(const Request& request, const WireFacts& facts);
    void bindTransfer(Request& request);
    // An early transfer becomes `request`'s own: what it brought so far goes to the request's
    // body, and the rest follows as for any transfer (an ended one from the event loop).
    void takeOver(Request& request, EarlyTransfer early);
    void deliverEnded(std::uint64_t serial);
    // A server that answered "busy" with Retry-After is asked again after the time it named
    // (bounded): true when the request waits for that.
    bool retryWhenAsked(const Request& request);
    void sendAgain(Request request);
    void sendProbe(Request request);

    // --- fetching ahead (WebsiteAhead.cpp) ---
    // Ask early for the next requests the pending list leads to, as far as there is room.
    void lookAhead();
    // The crawl has steps to take on answers held, and the next walk can wait for them.
    bool busyWithHeldAnswers() const;
    // What a request for `url` would go out with now (with `referer`, when not empty, as the
    // page it is asked from).
    WireFacts wireFactsFor(const std::string& url, const std::string& referer = {}) const;
    // An early request has ended: the one the client waits for is carried out.
    void earlyEnded(const std::string& key);
    void openForPictures(const std::string& page);
    // An early page's answer is kept with the crawl's journal (what a resumed crawl then need
    // not ask for again).
    void keepEarlyPage(const std::string& url);

    // --- image intake's decisions, carried out (WebsiteFetch.cpp) ---
    void carryOut(const analysis::IntakeDecision& decision, bool start);
    // The picture bound for `target` is one the crawl saved before it was cut (under a name
    // below the suffix intake chose now): it is taken as fetched and listed, not fetched again.
    bool savedBeforeCut(const analysis::PictureTarget& target);
    void fetchPicture(const analysis::IntakeDecision& decision, bool start);
    void startProbe(const analysis::IntakeDecision& decision, bool start);
    void listSaved(const analysis::PictureTarget& target);
    // The saved picture goes into the collection: at once while known pictures are skipped (the
    // next picture is looked up against it), else on the recorder's thread. `sha256` is its
    // contents' sum when they were looked up by it, else empty. A failure is a log line.
    void recordSaved(const analysis::PictureTarget& target, std::int64_t size,
                     const std::string& sourcePage, std::string sha256);
    // A picture not kept because its contents are known goes into the collection by its
    // address too, so that a later crawl does not fetch it to find out.
    void recordSameContent(const Request& request);
    // What the recorder could not record since it was last asked, as log lines; `wait` first
    // lets it finish what it was handed.
    void logRecordErrors(bool wait);
    // Known pictures are skipped now: the option is on and the collection can be asked.
    bool skippingKnown() const;
    // The collection for image intake while known pictures are skipped; otherwise null.
    const analysis::KnownPictures* knownPictures() const;
    analysis::IntakeFacts intakeFacts() const;
    // The request in flight that `exchange` carries, or the one numbered `serial`; or null.
    Request* requestOf(const net::Exchange& exchange);
    Request* requestNumbered(std::uint64_t serial);
    // Its answer is an error status: its body is not the document asked for.
    static bool errorAnswer(const Request& request);
    // --- a transfer's events, each for the request it carries ---
    void headEnded(Request& request);
    void bodyArriving(Request& request);
    void relocating(Request& request);
    // The next hop of a relocation carries the login of its own site, if one was given, and
    // no other: the crawl's own transfers and those asked early alike.
    void giveHopItsLogin(net::Exchange& exchange) const;
    std::string cookieAtTurn(const std::string& url, const net::SetCookies& before) const;
    bool turnSettled() const;
    const net::SetCookies* heldCookies(const std::string& key, const net::SetCookies& before) const;
    void receivedCookie(const std::string& text, const std::string& host);
    void transferEnded(net::Exchange& exchange);
    // End `request`'s transfer here; its end is handled from the event loop, as the aborted
    // one.
    void cutTransfer(Request& request);
    // The end of `request` is handled, and it leaves the flight.
    void requestDone(Request& request);
    // The progress bar and label: `received` of `length` bytes (-1: length unknown).
    void showProgress(std::int64_t received, std::int64_t length);
    // The end of a request, by what it shows: not found, a password, an error, a success.
    void requestEnded(std::uint16_t error, const Request& request);
    void savingFailed();
    void loginAndGoAgain(const Request& request);
    void succeeded(const Request& request);
    void probeEnded(const Request& request);
    // The start URL's request ended in one of the failures the headless command reports;
    // `why` is the line that said so.
    void noteFailure(bool startRequest, const std::string& why);
    // A page request answered with an error status: logged as a picture's is, not scanned.
    void pageErrorAnswer(const Request& request, int code);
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
    collection::Collection* m_collection;
    KnownInCollection m_known;
    std::unique_ptr<collection::Recorder> m_recorder; // from the first picture recorded
    // What the crawl did, kept to be resumed; and the crawl Resume goes on with.
    ResumeJournal m_journal;
    std::shared_ptr<ResumePoint> m_resumeFrom;
    std::size_t m_queuedBefore = 0; // the pending list's size when the page's reading began
    bool m_journalFailed = false;   // its failure has been logged
    // Files a resumed crawl found in its directory that its journal had not listed: saved in
    // the instants before the cut, in steps the journal had not written yet.
    std::unordered_set<std::string> m_savedBeforeCut;

    CrawlOptions m_options;
    CrawlState m_state;
    std::vector<std::string> m_urlList;
    int m_logLines = 0;
    Phase m_phase = Phase::Idle;
    Phase m_interrupted = Phase::Idle; // the phase an open question interrupted
    // The requests whose end has not been handled, oldest first, each owning its transfer. One
    // at a time is the crawl's; one an earlier crawl started may still end (it is dropped).
    std::deque<Request> m_inFlight;
    std::uint64_t m_requestsSent = 0; // numbers them (Request::serial)
    std::deque<PostedStep> m_posted;  // in posting order, as their messages arrive
    int m_viewCalls = 0;              // CrawlView calls under way (nested)
    bool m_startUrlFailed = false;
    std::string m_startUrlFailure;
    bool m_secureSites = false; // "Follow secure (https) sites", read at each Go
    std::int64_t m_maxPageBytes = kMaxPageBytes;
    std::int64_t m_maxPictureBytes = kMaxPictureBytes;
    std::string m_receivingStatus; // "Receiving ..." for the body on its way
    // The page read last: the Referer of the requests its links lead to.
    std::string m_referer;

    // The connections every request of the window goes over, at most "Requests at once per
    // site" to a site. The destructor ends the transfers in flight before anything goes.
    net::ClientOptions m_clientOptions;
    net::ConnectionPool m_pool{m_clientOptions, 1};
    analysis::ReceiveStream m_body;
    // Requests asked early, with more than one request at once per site.
    FetchAhead m_ahead{m_pool, [this](const std::string& key) { earlyEnded(key); },
                       [this](net::Exchange& exchange) { giveHopItsLogin(exchange); }};
    // What the crawl will ask for next, for the early requests.
    Forecast m_forecast;
    // The logins given for sites (a site keeps its own for the engine's life), and the one
    // the next Go gives the start URL's site.
    net::SiteLogins m_logins;
    std::optional<Credentials> m_startLogin;
    // Questions the user answered: an early request asked before an answer is not used.
    std::uint64_t m_answersGiven = 0;
    // A request waiting for the time a busy server asked for.
    struct BusyRetry {
        Request request;
        platform::Timer timer;
    };
    std::unique_ptr<BusyRetry> m_busyRetry;
    BusyWaits m_busyWaits;
    // The waiting each site has cost in this crawl, by site (HostPart).
    std::unordered_map<std::string, std::chrono::seconds> m_busyWaited;
    std::unique_ptr<Hooks> m_hooks;
    // Holds the scanner's door (m_hooks): goes before it.
    std::optional<PageReading> m_reading;
    analysis::PendingBound m_pendingBound;
    // The crawl: renewed by each Go that gets past its checks, so that the steps and request
    // ends of an earlier crawl are dropped.
    platform::Liveness m_crawl;
    // The open question: renewed by each question and when one is dropped, so that only the
    // newest question's answer counts.
    platform::Liveness m_question;
    // Watched by every completion the engine hands out (answers to its questions); declared
    // last so that it expires first.
    platform::Liveness m_life;
};

} // namespace vornak::crawl
