#include "crawl/Website.h"

#include "analysis/UrlText.h"
#include "crawl/ExclusionList.h"
#include "crawl/UrlHistory.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <filesystem>
#include <system_error>

namespace vornak::crawl {

namespace fs = std::filesystem;
using analysis::HostPart;
using analysis::IsMediaName;
using analysis::NormalizeUrl;
using analysis::PageBaseOf;

namespace {

constexpr std::size_t kUrlListMax = 8;

bool isTrimmed(char c) { return static_cast<unsigned char>(c) <= ' '; }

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
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(),
                                       [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    long long value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc() || end != digits.data() + digits.size())
        return std::nullopt;
    return value;
}

int parseClick(const std::string& text) {
    int value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

// The URL without a leading "http://" (any case), cut before its first "/".
std::string siteFolderOf(const std::string& url) {
    std::string rest = analysis::StartsWith(url, "http://") ? url.substr(7) : url;
    const std::size_t slash = rest.find('/');
    return slash == std::string::npos ? rest : rest.substr(0, slash);
}

// The save directory, with the URL's site folder below it when `withSite`. An empty save
// directory gets no separator: "/" alone would name the root.
std::string saveDirFor(const std::string& saveDir, const std::string& url, bool withSite) {
    std::string dir = saveDir;
    if (withSite) {
        if (!dir.empty() && dir.back() != '/')
            dir += '/';
        dir += siteFolderOf(url);
    }
    return dir;
}

bool hasPictureMask(const std::string& name) {
    static const char* const kMask[] = {".jpg", ".gif", ".jpeg", ".avi", ".mpg", ".mpeg"};
    for (const char* ext : kMask) {
        const std::size_t n = std::char_traits<char>::length(ext);
        if (name.size() > n && analysis::FindText(name.substr(name.size() - n), ext) == 0)
            return true;
    }
    return false;
}

} // namespace

Website::Website(Services services)
    : m_view(services.view),
      m_settings(services.settings),
      m_urlHistory(services.urlHistory),
      m_excludedList(services.excludedList),
      m_cache(services.cache),
      m_cookies(services.cookies),
      m_scanner(std::move(services.scanner)) {
    bindClient();
    for (const std::string& item : m_urlHistory.items)
        if (!item.empty())
            m_urlList.push_back(item);
    if (const auto n = parseDepthBox(m_options.recurseDepth))
        m_lastValidDepth = *n;
}

Website::~Website() { unbindClient(); }

// ---------------------------------------------------------------------------------------------
// Log and status

void Website::LogLine(const std::string& text) {
    if (m_logLines > kMaxLogLines) {
        m_view.clearLog();
        m_logLines = 0;
    }
    if (m_view.appendLogLine(text)) {
        ++m_logLines;
    } else {
        m_view.clearLog();
        m_logLines = 0;
    }
}

void Website::setStatus(const std::string& text) { m_view.setStatus(text); }

bool Website::setCurrentItemUrl(const std::string& url) {
    if (url.size() > kMaxItemChars)
        return false;
    m_currentItemUrl = url;
    return true;
}

bool Website::setCurrentFilePath(const std::string& path) {
    if (path.size() > kMaxItemChars)
        return false;
    m_currentFilePath = path;
    return true;
}

// ---------------------------------------------------------------------------------------------
// Depth

std::optional<int> Website::parseDepthBox(const std::string& text) {
    const auto value = parseWholeNumber(text);
    // N + 1 must still be an int.
    if (!value || *value >= INT_MAX)
        return std::nullopt;
    return static_cast<int>(*value);
}

std::optional<int> Website::parsePort(const std::string& text) {
    const auto value = parseWholeNumber(text);
    if (!value || *value < 1 || *value > 65535)
        return std::nullopt;
    return static_cast<int>(*value);
}

int Website::maxPageDepth() const {
    switch (m_options.depthCheck) {
    case kDepthThisPage: return 1;
    case kDepthUpTo: {
        // Go refuses a box without a whole number; during a crawl the user may be halfway
        // through typing a new one, so the last valid number stays in force meanwhile.
        if (const auto n = parseDepthBox(m_options.recurseDepth))
            m_lastValidDepth = *n;
        return m_lastValidDepth + 1;
    }
    case kDepthOnlyOneClick: return 2;
    case kDepthOnlyTwoClicks: return 3;
    case kDepthOnlyThreeClicks: return 4;
    case kDepthOneClick:
    default: return 2;
    }
}

// ---------------------------------------------------------------------------------------------
// Go, Stop

bool Website::refuseGo(const std::string& text) {
    setStatus(text);
    LogLine(text);
    return false;
}

void Website::Go() {
    const ProgramSettings settings = m_settings.programSettings();

    // Refuse before anything changes, so a running crawl is left alone.
    if (m_options.depthCheck == kDepthUpTo) {
        const auto depth = parseDepthBox(m_options.recurseDepth);
        if (!depth) {
            refuseGo("Can't start: the depth box must hold a whole number of clicks:  " +
                     m_options.recurseDepth);
            return;
        }
        m_lastValidDepth = *depth;
    }
    std::optional<int> proxyPort;
    if (settings.UseProxy) {
        proxyPort = parsePort(settings.ProxyPort);
        if (!proxyPort) {
            refuseGo("Can't start: the proxy port setting is not a port number:  " +
                     settings.ProxyPort);
            return;
        }
    }

    // A request still running belongs to the old crawl; its end must not feed the new one.
    abortRequest();
    m_body.release();
    ++m_crawlNumber; // next-link messages and request ends of earlier crawls are now stale
    m_startUrlFailed = false;

    m_http.Reference.clear();
    if (m_pending)
        m_pending->clear();

    if (settings.UseProxy)
        setProxy(settings.Proxy, settings.ProxyPort, settings.ProxyUsername,
                 settings.ProxyPassword);
    else
        setProxy({}, {}, {}, {});

    m_settings.storeDepth(m_options.recurseDepth);

    if (!ensureDirectory(m_options.incomingDir, "Incoming directory doesn't exist -- create?",
                         settings))
        return;
    if (!ensureDirectory(m_options.xferDir, "Xfer directory doesn't exist -- create?", settings))
        return;

    m_settings.storeIncoming(m_options.incomingDir);
    m_settings.storeTransfer(m_options.xferDir);
    m_aborted = false;

    if (m_options.urlText.empty())
        return;
    const std::string text = trimBlanks(m_options.urlText);

    if (settings.UseProxy)
        setProxy(settings.Proxy, std::to_string(*proxyPort), settings.ProxyUsername,
                 settings.ProxyPassword);

    // A scheme typed in capitals ("HTTP://host/") is written in lower case rather than given a
    // second "http://" in front, which would name no site at all.
    std::string absolute = text;
    if (analysis::StartsWith(absolute, "http://"))
        absolute.replace(0, 7, "http://");
    else
        absolute.insert(0, "http://");
    m_startUrl = NormalizeUrl(absolute);

    m_options.urlText = m_startUrl;
    m_view.showUrlText(m_startUrl);
    rememberStartUrl(settings);

    m_visitedPages.clear();

    if (settings.UseSaveDir) {
        const std::string dir = NormalizeUrl(saveDirFor(settings.SaveDir, m_startUrl, settings.SaveURL));
        m_options.incomingDir = dir;
        m_settings.storeIncoming(dir);
        m_view.showIncomingDir(dir);
    }

    refillResultsFromIncoming(settings);

    setStatus("Initializing...");
    m_nextIsStart = true; // whatever request the start URL leads to is the start request
    processLink(m_startUrl, 0);
    m_nextIsStart = false;
}

void Website::urlTextChanged(const std::string& text) {
    const std::string url = trimBlanks(text);
    m_options.urlText = url;
    if (url != text)
        m_view.showUrlText(url);
    const ProgramSettings settings = m_settings.programSettings();
    if (!settings.UseSaveDir)
        return;
    // While the user is still typing the scheme there is no site to name yet.
    const bool onlySchemeSoFar = url.size() <= 7 && analysis::StartsWith("http://", url);
    const std::string dir = saveDirFor(settings.SaveDir, url, settings.SaveURL && !onlySchemeSoFar);
    m_options.incomingDir = dir;
    m_settings.storeIncoming(dir);
    m_view.showIncomingDir(dir);
}

bool Website::ensureDirectory(const std::string& dir, const std::string& question,
                              const ProgramSettings& settings) {
    if (dir.empty())
        return true;
    std::error_code ec;
    if (fs::is_directory(dir, ec))
        return true;
    if (!settings.AutoCreate && !m_view.askYesNo(question))
        return false;
    fs::create_directories(dir, ec);
    if (!fs::is_directory(dir)) {
        m_view.showError("Can't create directory " + dir + ":  " +
                         (ec ? ec.message() : std::string("a file of that name exists")));
        return false;
    }
    return true;
}

void Website::rememberStartUrl(const ProgramSettings& settings) {
    m_urlList.insert(m_urlList.begin(), m_startUrl);
    m_urlList.erase(std::remove(m_urlList.begin() + 1, m_urlList.end(), m_startUrl),
                    m_urlList.end());
    if (m_urlList.size() > kUrlListMax)
        m_urlList.resize(kUrlListMax);
    m_urlHistory.remember(m_startUrl, settings.DontRemember);
    if (settings.DontRemember)
        m_urlList.resize(1);
    m_view.showUrlList(m_urlList);
}

void Website::refillResultsFromIncoming(const ProgramSettings& settings) {
    const std::string& dir = m_options.incomingDir;
    if (!ensureDirectory(dir, "Incoming directory doesn't exist -- create?", settings))
        return;
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(dir.empty() ? fs::path(".") : fs::path(dir), ec), end;
         !ec && it != end; it.increment(ec)) {
        std::error_code typeError;
        if (!it->is_regular_file(typeError))
            continue;
        std::string name = it->path().filename().string();
        if (hasPictureMask(name))
            names.push_back(std::move(name));
    }
    std::sort(names.begin(), names.end());
    m_savedFiles.insert(m_savedFiles.end(), names.begin(), names.end());
    m_view.refillResults(names);
    if (!names.empty())
        m_view.selectResult(static_cast<int>(names.size()) - 1);
}

void Website::Stop() {
    abortRequest();
    m_aborted = true;
    setStatus("Aborted by user.");
    LogLine("Aborted by user.");
}

void Website::closeQuery() {
    abortRequest();
    m_aborted = true;
    setStatus("Aborted by user.");
}

// ---------------------------------------------------------------------------------------------
// Crawl steps

void Website::postNextLink() {
    ++m_stepsPosted;
    postMessage(kNextLinkMessage, static_cast<std::uintptr_t>(m_crawlNumber), 0);
}

void Website::handleMessage(const platform::Message& message) {
    if (message.number != kNextLinkMessage)
        return;
    --m_stepsPosted;
    if (message.wParam != static_cast<std::uintptr_t>(m_crawlNumber))
        return; // posted for a crawl that a later Go replaced
    takeNextEntry();
}

bool Website::processLink(std::string url, int clickNumber) {
    if (m_aborted)
        return false;

    m_relocated = false;
    m_probing = false;
    if (!url.empty())
        url = NormalizeUrl(url);

    const bool image = IsMediaName(url);
    const int maxDepth = maxPageDepth();

    if (!image && clickNumber >= maxDepth) {
        LogLine("Depth exceeded for link  " + url);
        postNextLink();
        return false;
    }

    const bool offsiteTest = m_options.walkOffsite ||
                             (m_options.chkStayOnFinalDepth && clickNumber == maxDepth - 1);
    if (offsiteTest && !image && url.compare(0, 7, "http://") == 0 &&
        HostPart(m_startUrl) != HostPart(url)) {
        LogLine("Skipping link because offsite:  " + url);
        postNextLink();
        return false;
    }

    if (m_visitedPages.contains(url)) {
        postNextLink();
        return false;
    }
    m_visitedPages.add(url);

    if (url.empty() || url == "http://") {
        postNextLink();
        return false;
    }

    if (!analysis::StartsWith(url, "http://"))
        url = m_startUrl + "/" + url;

    if (url.size() > kMaxItemChars) {
        LogLine("Skipping link because too long:  " + url);
        postNextLink();
        return false;
    }

    if (image) {
        const int depthCheck = m_options.depthCheck;
        if (depthCheck == kDepthOnlyOneClick && clickNumber != 1) {
            LogLine("Skipping image that's not one click away:  " + url);
            return false;
        }
        if (depthCheck == kDepthOnlyTwoClicks && clickNumber != 2) {
            LogLine("(d) Skipping image that's not two clicks away:  " + url);
            return false;
        }
        if (depthCheck == kDepthOnlyThreeClicks && clickNumber != 3) {
            LogLine("Skipping image that's not three clicks away:  " + url);
            return false;
        }
        m_currentItemUrl = url;
        return m_intake.RequestImage(url);
    }

    LogLine("Fetching link " + url);
    setStatus("Requesting " + url);
    m_currentFilePath.clear();
    m_currentItemUrl = url;
    m_relocated = false;
    m_currentClick = clickNumber;
    m_currentPageUrl = url;
    m_http.Tag = 2;

    if (net::TStream* cached = m_cache.Find(url)) {
        const std::string contentType = m_cache.GetContentType(url);
        m_body.borrow(cached, url);
        finishedHtml(0, contentType, false);
        m_http.Reference = url;
        return false;
    }
    startRequest(url);
    return true;
}

void Website::takeNextEntry() {
    if (!m_pending)
        return;

    if (m_pending->empty()) {
        m_pending.reset();
        setStatus("FINISHED PROCESSING SITE.");
        if (m_options.chkAutoClose)
            m_view.closeSelf();
        return;
    }

    // Pictures first, top to bottom; then pages from the head, or the tail in reverse order.
    std::size_t index = m_pending->firstMediaIndex();
    if (index == m_pending->size())
        index = m_options.chkReverseOrder ? m_pending->size() - 1 : 0;
    const analysis::PendingEntry entry = m_pending->take(index);

    if (!m_options.chkDontExclude && m_excludedList.isExcluded(HostPart(entry.url))) {
        LogLine("Skipping excluded website:  " + entry.url);
        postNextLink();
        return;
    }

    if (IsMediaName(entry.url)) {
        m_intake.HandleImageLink(entry.url, entry.base);
        return;
    }
    processLink(entry.url, parseClick(entry.click) + 1);
}

void Website::analysePage(const std::string& pageText, bool fromNetwork) {
    m_http.Reference = m_currentPageUrl;
    const std::string pageBase = PageBaseOf(m_currentPageUrl);
    const int clickNumber = m_currentClick;

    if (!m_pending)
        m_pending.emplace(); // a page without links still leads to "FINISHED PROCESSING SITE."
    if (m_scanner)
        m_scanner(*this, pageText, clickNumber, pageBase);
    m_currentClick = clickNumber;

    // A cached page arrives inside the step that asked for it; going on directly would nest
    // one step per cached page. The message keeps the order and unwinds the stack first.
    if (fromNetwork)
        takeNextEntry();
    else
        postNextLink();
}

// ---------------------------------------------------------------------------------------------
// ScanHost

analysis::ScanOptions Website::scanOptions() const {
    analysis::ScanOptions o;
    o.onlyOneClickAway = m_options.depthCheck == kDepthOnlyOneClick;
    o.onlyTwoClicksAway = m_options.depthCheck == kDepthOnlyTwoClicks;
    o.onlyThreeClicksAway = m_options.depthCheck == kDepthOnlyThreeClicks;
    o.avi = m_options.chkAVI;
    o.mpg = m_options.chkMPG;
    o.extraLevel = m_options.chkExtraLevel;
    o.thumbnails = m_options.chkThumbnails;
    return o;
}

analysis::PendingQueue& Website::pendingQueue() {
    if (!m_pending)
        m_pending.emplace();
    return *m_pending;
}

} // namespace vornak::crawl
