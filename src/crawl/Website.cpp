#include "crawl/Website.h"

#include "analysis/IncomingListing.h"
#include "analysis/UrlText.h"
#include "crawl/ExclusionList.h"
#include "crawl/LogText.h"
#include "crawl/SaveDirectory.h"
#include "crawl/UrlHistory.h"
#include "net/ProxySetting.h"
#include "net/UrlScheme.h"

#include <algorithm>
#include <cassert>
#include <charconv>
#include <climits>
#include <filesystem>
#include <system_error>
#include <utility>

namespace vornak::crawl {

namespace fs = std::filesystem;
using analysis::NormalizeUrl;
using analysis::PageBaseOf;

namespace {

bool isTrimmed(char c) {
    return static_cast<unsigned char>(c) <= ' ';
}

std::string trimBlanks(const std::string& text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && isTrimmed(text[begin]))
        ++begin;
    while (end > begin && isTrimmed(text[end - 1]))
        --end;
    return text.substr(begin, end - begin);
}

// Digits only (blanks around them allowed); nothing for any other text or an overflow.
std::optional<long long> parseWholeNumber(const std::string& text) {
    const std::string digits = trimBlanks(text);
    if (digits.empty() ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    long long value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

} // namespace

// The engine as its scanner sees it: a narrow door, so it cannot reach the driver's commands.
class Website::Hooks : public analysis::ScanHost {
  public:
    explicit Hooks(Website& site) : m_site(site) {}

    analysis::ScanOptions scanOptions() const override { return m_site.scanOptions(); }
    analysis::PendingQueue& pendingQueue() override { return m_site.pendingQueue(); }
    void LogLine(const std::string& text) override { m_site.LogLine(text); }

  private:
    Website& m_site;
};

Website::Website(Services services)
    : m_view(services.view), m_settings(services.settings), m_urlHistory(services.urlHistory),
      m_excludedList(services.excludedList), m_cache(services.cache), m_cookies(services.cookies),
      m_scanner(std::move(services.scanner)), m_collection(services.collection),
      m_known(services.collection), m_journal(services.collection),
      m_hooks(std::make_unique<Hooks>(*this)) {
    for (const std::string& item : m_urlHistory.items)
        if (!item.empty()) m_urlList.push_back(item);
}

Website::~Website() {
    // Every transfer ends before the body stream it writes to goes.
    m_ahead.dropAll();
    m_inFlight.clear();
}

// ---------------------------------------------------------------------------------------------
// Log and status

// Every line the engine shows passes here: what servers and pages wrote into it reaches the
// window and the terminal with its control bytes escaped (crawl/LogText.h).
void Website::LogLine(const std::string& text) {
    if (m_logLines > kMaxLogLines) {
        view()->clearLog();
        m_logLines = 0;
    }
    if (isShowable(text) ? view()->appendLogLine(text) : view()->appendLogLine(showable(text))) {
        ++m_logLines;
    } else {
        view()->clearLog();
        m_logLines = 0;
    }
}

void Website::setStatus(const std::string& text) {
    if (isShowable(text))
        view()->setStatus(text); // the usual status: no copy, it is shown for every body piece
    else
        view()->setStatus(showable(text));
}

// ---------------------------------------------------------------------------------------------
// Depth

std::optional<int> Website::parsePort(const std::string& text) {
    const auto value = parseWholeNumber(text);
    if (!value || *value < 1 || *value > 65535) return std::nullopt;
    return static_cast<int>(*value);
}

// ---------------------------------------------------------------------------------------------
// Go, Stop

bool Website::refuseGo(const std::string& text) {
    setStatus(text);
    LogLine(text);
    return false;
}

void Website::Go() {
    assert(!insideViewCall() && "Go is posted by a view, never called inside its call");
    const std::optional<GoPlan> plan = checkGo();
    if (!plan) return;
    m_resumeFrom.reset();
    resetForGo(*plan);
    goWithDirectories(*plan);
}

void Website::Resume() {
    assert(!insideViewCall() && "Resume is posted by a view, never called inside its call");
    const std::optional<GoPlan> plan = checkGo();
    if (!plan) return;
    m_resumeFrom.reset();
    const std::string text = trimBlanks(m_options.urlText);
    if (!text.empty()) {
        const std::string startUrl = startUrlOf(text, plan->settings.SecureSites);
        const bool kept = m_collection && m_collection->isOpen();
        ResumeLookup lookup =
            findResumable(kept ? m_collection->path() : std::string(), startUrl, m_pendingBound);
        switch (lookup.found) {
        case ResumeLookup::Found::Nothing:
            LogLine("Nothing to resume for " + startUrl + "; starting afresh.");
            break;
        case ResumeLookup::Found::Damaged:
            // Its pictures are on the disk: the new crawl finds them there.
            LogLine("The kept crawl of " + startUrl + " cannot be read back (" + lookup.why +
                    "); starting afresh.");
            break;
        case ResumeLookup::Found::Resumable:
            m_resumeFrom = std::make_shared<ResumePoint>(std::move(*lookup.point));
            break;
        }
    }
    resetForGo(*plan);
    goWithDirectories(*plan);
}

// Refuse before anything changes, so a running crawl is left alone.
std::optional<Website::GoPlan> Website::checkGo() {
    GoPlan plan{m_settings.programSettings(), std::nullopt};
    if (m_options.depth.refusesGo()) {
        refuseGo("Can't start: the depth box must hold a whole number of clicks:  " +
                 m_options.depth.boxText);
        return std::nullopt;
    }
    if (!plan.settings.SecureSites && net::IsHttpsUrl(trimBlanks(m_options.urlText))) {
        refuseGo("Can't start: secure (https) sites are not followed; turn on \"Follow secure "
                 "(https) sites\" in the options:  " +
                 trimBlanks(m_options.urlText));
        return std::nullopt;
    }
    if (plan.settings.UseProxy) {
        plan.proxyPort = parsePort(plan.settings.ProxyPort);
        if (!plan.proxyPort) {
            refuseGo("Can't start: the proxy port setting is not a port number:  " +
                     plan.settings.ProxyPort);
            return std::nullopt;
        }
    }
    return plan;
}

void Website::resetForGo(const GoPlan& plan) {
    // A request still running belongs to the old crawl; its end must not feed the new one.
    abortRequest();
    dropQuestion();
    m_body.release();
    m_crawl.renew(); // the steps and request ends of earlier crawls are now stale
    m_startUrlFailed = false;
    m_startUrlFailure.clear();

    m_referer.clear(); // no Referer from the last crawl's site
    m_secureSites = plan.settings.SecureSites;
    m_clientOptions.SecureSites = m_secureSites;
    // One request at a time: each over a connection of its own (HTTP/1.0). More: that many
    // connections to a site at most, kept between requests, and requests asked early.
    const int connections = std::clamp(m_options.connections, kMinConnections, kMaxConnections);
    m_clientOptions.KeepAlive = connections > 1;
    m_ahead.reset(connections);
    m_forecast.reset();
    m_busyWaited.clear();
    m_reading.reset();
    if (m_state.pending) m_state.pending.emplace(m_pendingBound); // emptied
    m_savedBeforeCut.clear();

    // The port as Go read it: blanks or zeros typed in front of it never reach the client.
    net::ProxySetting proxy = net::ProxySettingOf(plan.settings);
    if (plan.proxyPort) proxy.port = std::to_string(*plan.proxyPort);
    net::UseProxy(m_clientOptions, proxy);
    m_pool.setOptions(m_clientOptions);
    m_pool.setPerSite(connections);
    m_settings.storeDepth(m_options.depth.boxText);
}

void Website::goWithDirectories(const GoPlan& plan) {
    const auto afterTransfer = [this, plan] {
        m_settings.storeIncoming(m_options.incomingDir);
        m_settings.storeTransfer(m_options.xferDir);
        m_phase = Phase::Fetching;
        startCrawl(plan);
    };
    const auto afterIncoming = [this, plan, afterTransfer] {
        ensureDirectory(m_options.xferDir, "Xfer directory doesn't exist -- create?", plan.settings,
                        afterTransfer, {});
    };
    ensureDirectory(m_options.incomingDir, "Incoming directory doesn't exist -- create?",
                    plan.settings, afterIncoming, {});
}

void Website::startCrawl(const GoPlan& plan) {
    if (m_options.urlText.empty()) return;
    const ProgramSettings& settings = plan.settings;
    m_state.startUrl = startUrlOf(m_options.urlText, m_secureSites);

    m_options.urlText = m_state.startUrl;
    if (m_startLogin) giveLogin(net::SiteOf(m_state.startUrl, m_secureSites), *m_startLogin);
    view()->showUrlText(m_state.startUrl);
    rememberStartUrl(settings);
    if (m_collection && !m_collection->isOpen())
        LogLine("Saved pictures are not recorded:  " + m_collection->openError());
    m_state.visitedPages.clear();
    m_state.pageDistance.clear();
    m_state.depthRefused = false;

    if (settings.UseSaveDir) {
        const std::string dir = incomingDirFor(m_options, settings, m_state.startUrl);
        m_options.incomingDir = dir;
        m_settings.storeIncoming(dir);
        view()->showIncomingDir(dir);
    }
    if (std::shared_ptr<ResumePoint> point = std::exchange(m_resumeFrom, nullptr)) {
        resumeWalk(settings, std::move(point));
        return;
    }
    m_journal.begin(m_state.startUrl, resumeOptionsOf(m_options, settings));
    listIncomingAndWalk(settings);
}

std::string Website::startUrlOf(const std::string& urlText, bool secureSites) {
    // A scheme typed in capitals ("HTTP://host/") is written in lower case rather than given a
    // second "http://" in front, which would name no site at all.
    std::string absolute = trimBlanks(urlText);
    if (net::IsHttpUrl(absolute))
        absolute.replace(0, 7, "http://");
    else if (secureSites && net::IsHttpsUrl(absolute))
        absolute.replace(0, 8, "https://");
    else
        absolute.insert(0, "http://");
    // The fragment names a place in the page, never something to send; a blank goes as %20.
    absolute.erase(std::min(absolute.find('#'), absolute.size()));
    return analysis::EncodeBlanks(NormalizeUrl(absolute));
}

std::string Website::incomingDirFor(const CrawlOptions& options, const ProgramSettings& settings,
                                    const std::string& startUrl) {
    if (!settings.UseSaveDir) return options.incomingDir;
    return NormalizeUrl(SaveDirectoryFor(settings.SaveDir, startUrl, settings.SaveURL));
}

// The kept state replaces the new crawl's; the results list shows what it listed, and the
// files saved in the steps the journal had not written yet, which are in the directory all the
// same. The crawl goes on with the next pending entry.
void Website::resumeWalk(const ProgramSettings& settings, std::shared_ptr<ResumePoint> point) {
    const auto walk = [this, point] {
        m_journal.carryOn(point->runId, point->nextSeq);
        restoreState(*point);
        LogLine("Resuming the crawl of " + m_state.startUrl +
                " where it stopped: " + std::to_string(m_state.pageDistance.size()) +
                " pages read, " + std::to_string(m_state.savedFiles.size()) + " files listed, " +
                std::to_string(m_state.pending->size()) + " links pending.");
        setStatus("Resuming...");
        postNextLink();
    };
    ensureDirectory(m_options.incomingDir, "Incoming directory doesn't exist -- create?", settings,
                    walk, walk);
}

void Website::restoreState(ResumePoint& point) {
    m_state.pending.emplace(std::move(point.pending));
    m_state.visitedPages = std::move(point.visitedPages);
    m_state.pageDistance = std::move(point.pageDistance);
    m_state.depthRefused = point.depthRefused;
    m_state.fetchedImages = std::move(point.fetchedImages);
    m_state.savedFiles = std::move(point.savedFiles);
    // The answers that had come ahead of the crawl: read from the cache at their turn.
    for (collection::KeptPage& page : point.pages) {
        if (m_state.pageDistance.count(page.url) || m_cache.Find(page.url)) continue;
        m_cache.Add(page.url, std::move(page.body));
        m_cache.SetContentType(page.url, page.contentType);
        m_journal.keptAhead(page.url);
    }
    std::vector<std::string> names = std::move(point.resultNames);
    const std::unordered_set<std::string> listed(names.begin(), names.end());
    for (const std::string& name : analysis::ListPictureFiles(m_options.incomingDir)) {
        if (listed.count(name)) continue;
        m_savedBeforeCut.insert(name);
        names.push_back(name);
        m_state.savedFiles.push_back(name);
    }
    view()->refillResults(names);
    if (!names.empty()) view()->selectResult(static_cast<int>(names.size()) - 1);
}

// The results list shows what the incoming directory already holds; a directory that is
// refused or cannot be made leaves it as it is, and the crawl starts all the same.
void Website::listIncomingAndWalk(const ProgramSettings& settings) {
    const auto walk = [this] {
        setStatus("Initializing...");
        processLink(m_state.startUrl, 0, true);
    };
    ensureDirectory(
        m_options.incomingDir, "Incoming directory doesn't exist -- create?", settings,
        [this, walk] {
            refillResultsFromIncoming();
            walk();
        },
        walk);
}

void Website::urlTextChanged(const std::string& text) {
    assert(!insideViewCall() && "the URL box's change is posted by a view, never inside its call");
    const std::string url = trimBlanks(text);
    m_options.urlText = url;
    if (url != text) view()->showUrlText(url);
    const ProgramSettings settings = m_settings.programSettings();
    if (!settings.UseSaveDir) return;
    // While the user is still typing the scheme there is no site to name yet.
    const bool onlySchemeSoFar = (url.size() <= 7 && analysis::StartsWith("http://", url)) ||
                                 (url.size() <= 8 && analysis::StartsWith("https://", url));
    const std::string dir =
        SaveDirectoryFor(settings.SaveDir, url, settings.SaveURL && !onlySchemeSoFar);
    m_options.incomingDir = dir;
    m_settings.storeIncoming(dir);
    view()->showIncomingDir(dir);
}

void Website::rememberStartUrl(const ProgramSettings& settings) {
    m_urlList = UrlListAfterVisit(std::move(m_urlList), m_state.startUrl, settings.DontRemember);
    m_urlHistory.remember(m_state.startUrl, settings.DontRemember);
    view()->showUrlList(m_urlList);
}

void Website::refillResultsFromIncoming() {
    const std::vector<std::string> names = analysis::ListPictureFiles(m_options.incomingDir);
    m_state.savedFiles.insert(m_state.savedFiles.end(), names.begin(), names.end());
    for (const std::string& name : names)
        m_journal.listed(name, name);
    view()->refillResults(names);
    if (!names.empty()) view()->selectResult(static_cast<int>(names.size()) - 1);
}

void Website::Stop() {
    m_journal.ended();
    abortRequest();
    dropQuestion();
    m_reading.reset();
    m_phase = Phase::Stopped;
    setStatus("Aborted by user.");
    LogLine("Aborted by user.");
}

void Website::interrupt() {
    const bool kept = m_journal.active();
    m_journal.cut(); // the aborted request's end must not count as the page's reading
    abortRequest();
    dropQuestion();
    m_reading.reset();
    m_phase = Phase::Stopped;
    setStatus("Aborted by user.");
    LogLine("Aborted by user.");
    if (kept) LogLine("The crawl is kept: resume it with the same URL and options.");
}

void Website::closeQuery() {
    assert(!insideViewCall() && "closing is posted by a view, never inside its call");
    m_journal.cut();
    abortRequest();
    dropQuestion();
    m_reading.reset();
    m_phase = Phase::Stopped;
    setStatus("Aborted by user.");
}

// ---------------------------------------------------------------------------------------------
// Crawl steps

void Website::postStep(unsigned number, platform::Liveness::Watch scope,
                       std::function<void()> run) {
    m_posted.push_back({std::move(scope), std::move(run)});
    postMessage(number);
}

void Website::postNextLink() {
    postStep(kNextLinkMessage, m_crawl.watch(), [this] { takeNextEntry(); });
}

void Website::postReadPage() {
    postStep(kReadPageMessage, m_crawl.watch(), [this] {
        if (m_reading) readPageOn(); // not dropped by Stop or closing meanwhile
    });
}

void Website::handleMessage(const platform::Message& message) {
    if (message.number < kNextLinkMessage || message.number > kAnswerMessage) return;
    // Messages to one target arrive in posting order: this one is the oldest step.
    assert(!m_posted.empty());
    const PostedStep step = std::move(m_posted.front());
    m_posted.pop_front();
    if (!step.scope.expired()) step.run(); // else posted for a crawl or question since replaced
}

void Website::rest() {
    if (m_phase == Phase::Fetching) m_phase = Phase::Idle;
    m_ahead.dropAll(); // nothing asked early will be needed
}

void Website::halt(const std::string& message) {
    if (!aborted()) m_phase = Phase::Halted; // a stopped crawl stays stopped
    m_ahead.dropAll();
    showError(message, {});
}

Request Website::newRequest(RequestKind kind, std::string url, bool start) const {
    Request request;
    request.kind = kind;
    request.crawl = m_crawl.watch();
    request.start = start;
    request.url = std::move(url);
    request.referer = m_referer;
    request.shownAs = request.url;
    return request;
}

void Website::processLink(std::string url, int clickNumber, bool start) {
    if (aborted()) return;
    follow(decideLink(std::move(url), clickNumber, linkFacts()), start);
}

void Website::RequestImage(const std::string& url, bool start) {
    carryOut(analysis::ImageIntake::decide(url, intakeFacts()), start);
}

LinkFacts Website::linkFacts() const {
    return {m_options,
            m_state.startUrl,
            m_secureSites,
            m_state.visitedPages,
            m_state.pageDistance,
            m_state.depthRefused,
            m_excludedList};
}

void Website::follow(const LinkDecision& decision, bool start) {
    using Verdict = LinkDecision::Verdict;
    // After a Stop only an excluded site is still said; every other link goes no further.
    if (aborted() && decision.rule != LinkDecision::Rule::Excluded) return;
    noteVisit(decision);
    switch (decision.verdict) {
    case Verdict::Refused:
        if (std::string line = decision.line(); !line.empty()) LogLine(line);
        if (decision.goesOn()) postNextLink();
        return;
    case Verdict::Picture:
        RequestImage(decision.url, start);
        return;
    case Verdict::Page:
        fetchPage({decision.click, decision.link, decision.url}, decision.again, start);
        return;
    }
}

// What the decision leaves behind in the crawl's state: the links met, the pages to be read
// again (only while this reading is as HTML: should it fail, it is not tried again), and the
// depth limit having cut the walk short.
void Website::noteVisit(const LinkDecision& decision) {
    if (decision.rule == LinkDecision::Rule::Depth) {
        m_state.depthRefused = true;
        m_journal.depthRefused();
    } else if (decision.visits) {
        m_state.visitedPages.add(decision.link);
        m_journal.visited(decision.link);
    } else if (decision.again) {
        m_state.pageDistance.erase(decision.link);
        m_journal.readAgain(decision.link);
    }
}

void Website::fetchPage(PageContext page, bool again, bool start) {
    const std::string& url = page.url;
    const int clickNumber = page.click;
    if (again)
        LogLine("Reading page again, now " + std::to_string(clickNumber) +
                (clickNumber == 1 ? " click" : " clicks") + " from the start:  " + url);
    else
        LogLine("Fetching link " + url);
    setStatus("Requesting " + url);
    m_journal.pageAtTurn(url);

    Request request = newRequest(RequestKind::Page, url, start);
    request.page = std::move(page);
    if (browser::TCachedBody cached = m_cache.Find(request.url)) {
        const std::string contentType = m_cache.GetContentType(request.url);
        m_body.borrow(std::move(cached), request.url);
        bodyArrived(request, contentType, false);
        m_referer = request.url;
        return;
    }
    startRequest(std::move(request));
}

void Website::takeNextEntry() {
    // The entry before this one is done with.
    m_journal.stepDone();
    logJournalErrors();
    std::optional<analysis::PendingQueue>& pending = m_state.pending;
    if (!pending) {
        m_journal.ended(); // the walk led nowhere: nothing to go on with
        rest();
        return;
    }
    if (pending->empty()) {
        pending.reset();
        m_ahead.dropAll();
        if (m_phase == Phase::Fetching) m_phase = Phase::Finished;
        m_journal.ended();
        m_journal.flush();
        logJournalErrors();
        logRecordErrors(true);
        setStatus("FINISHED PROCESSING SITE.");
        if (m_options.chkAutoClose) view()->closeSelf();
        return;
    }

    const analysis::PendingEntry entry = takeEntry(*pending);
    const LinkDecision decision = decideEntry(entry, linkFacts());
    // A refused link changes nothing the forecast reads but the list's front, which its last
    // walk passed already: no walk for it (a site whose every page links every other one
    // refuses hundreds of thousands of links, and a walk for each cost minutes). The first
    // link the depth limit refuses is news: pages met nearer the start are read again from
    // then on.
    const bool news = decision.verdict != LinkDecision::Verdict::Refused ||
                      (decision.rule == LinkDecision::Rule::Depth && !m_state.depthRefused);
    follow(decision, false);
    if (news) lookAhead(); // the entry's own request went out first
}

// Pictures first, top to bottom; then pages from the head, or the tail in reverse order.
analysis::PendingEntry Website::takeEntry(analysis::PendingQueue& pending) {
    const TakenFrom end = pending.hasMedia()          ? TakenFrom::FirstPicture
                          : m_options.chkReverseOrder ? TakenFrom::Tail
                                                      : TakenFrom::Head;
    m_journal.taken(end);
    switch (end) {
    case TakenFrom::FirstPicture:
        return pending.takeFirstMedia();
    case TakenFrom::Tail:
        return pending.takeBack();
    case TakenFrom::Head:
        break;
    }
    return pending.takeFront();
}

void Website::logJournalErrors() {
    const std::vector<std::string> errors = m_journal.takeErrors();
    if (errors.empty() || m_journalFailed) return;
    m_journalFailed = true; // once: the next ones are most likely the same
    LogLine("The crawl cannot be kept for resuming:  " + errors.front());
}

void Website::analysePage(std::string pageText, const PageContext& page, bool fromNetwork) {
    m_referer = page.url;
    const std::string pageBase = PageBaseOf(page.url);
    const int clickNumber = page.click;
    // Read as HTML: met later on a shorter path, it may be worth reading again.
    if (!page.link.empty()) {
        m_state.pageDistance[page.link] = clickNumber;
        m_journal.read(page.link, clickNumber);
    }

    // A page without links still leads to "FINISHED PROCESSING SITE."
    m_queuedBefore = pendingQueue().size();
    if (m_scanner) {
        m_scanner(*m_hooks, pageText, clickNumber, pageBase);
        pageRead(0, page, fromNetwork);
        return;
    }
    m_reading.emplace(PageReading{
        std::make_unique<analysis::PageScan>(*m_hooks, std::move(pageText), clickNumber, pageBase),
        page, fromNetwork});
    readPageOn();
}

// One slice of the page; the next one comes through the event loop, after whatever else is
// waiting there (a Stop included).
void Website::readPageOn() {
    if (!m_reading->scan->readOn(kPageSliceBytes)) {
        postReadPage();
        return;
    }
    const PageReading done = std::move(*m_reading);
    m_reading.reset();
    pageRead(done.scan->dropped(), done.page, done.fromNetwork);
}

void Website::pageRead(std::size_t dropped, const PageContext& page, bool fromNetwork) {
    if (dropped > 0)
        LogLine("Pending list full: " + std::to_string(dropped) +
                " links of this page dropped:  " + page.url);
    if (m_journal.active()) {
        // Its links went to the head of the list together; nothing left it meanwhile.
        const analysis::PendingQueue& pending = pendingQueue();
        m_journal.queued(pending.head(pending.size() - std::min(pending.size(), m_queuedBefore)));
    }
    m_forecast.pageRead();

    // A cached page arrives inside the step that asked for it; going on directly would nest
    // one step per cached page. The message keeps the order and unwinds the stack first.
    if (fromNetwork)
        takeNextEntry();
    else
        postNextLink();
}

// ---------------------------------------------------------------------------------------------
// What the scanner reads

analysis::ScanOptions Website::scanOptions() const {
    analysis::ScanOptions o;
    o.onlyOneClickAway = m_options.depth.choice == kDepthOnlyOneClick;
    o.onlyTwoClicksAway = m_options.depth.choice == kDepthOnlyTwoClicks;
    o.onlyThreeClicksAway = m_options.depth.choice == kDepthOnlyThreeClicks;
    o.avi = m_options.chkAVI;
    o.mpg = m_options.chkMPG;
    o.extraLevel = m_options.chkExtraLevel;
    o.thumbnails = m_options.chkThumbnails;
    o.thorough = m_options.chkThorough;
    o.secureSites = m_secureSites;
    return o;
}

analysis::PendingQueue& Website::pendingQueue() {
    if (!m_state.pending) m_state.pending.emplace(m_pendingBound);
    return *m_state.pending;
}

} // namespace vornak::crawl
