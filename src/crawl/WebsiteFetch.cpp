// The crawl engine's fetching: starting a request on the window's client, showing its progress,
// handling every way it can end, and preparing a received page for the scanner.

#include "crawl/Website.h"

#include "analysis/RequestKind.h"
#include "analysis/SpoolFile.h"
#include "analysis/UrlText.h"
#include "crawl/LogText.h"
#include "net/HttpEncodings.h"
#include "net/TransferProgress.h"
#include "net/UrlScheme.h"

#include <algorithm>
#include <charconv>
#include <utility>

namespace vornak::crawl {

namespace {

bool isPictureType(const std::string& type) {
    return type == "image/gif" || type == "image/jpeg";
}

} // namespace

// ---------------------------------------------------------------------------------------------
// The client

void Website::bindClient() {
    // The settings of every crawl window's client, kept for every request.
    m_http.ProxyPort = "80";
    m_http.Agent = "Mozilla/3.0 (compatible)";
    m_http.Accept = "image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*";
    m_http.NoCache = false;
    m_http.ContentTypePost = "application/x-www-form-urlencoded";
    m_http.MultiThreaded = false;
    // A crawl's next request nearly always goes to the server it is talking to: its
    // connection is opened while the current answer is awaited.
    m_http.ConnectAhead = true;

    m_http.OnDocBegin = [this](net::THttpCli&) { httpDocBegin(); };
    m_http.OnDocData = [this](net::THttpCli&, const char*, std::size_t) { httpDocData(); };
    m_http.OnDocEnd = [this](net::THttpCli&) { httpDocEnd(); };
    m_http.OnLocationChange = [this](net::THttpCli&) { m_state.relocated = true; };
    m_http.OnCookie = [this](net::THttpCli&, const std::string& data, bool&) { httpCookie(data); };
    m_http.OnRequestDone = [this](net::THttpCli&, net::THttpRequest, std::uint16_t error) {
        httpRequestDone(error);
    };
}

void Website::unbindClient() {
    m_http.OnDocBegin = nullptr;
    m_http.OnDocData = nullptr;
    m_http.OnDocEnd = nullptr;
    m_http.OnLocationChange = nullptr;
    m_http.OnCookie = nullptr;
    m_http.OnRequestDone = nullptr;
    m_http.BodyStream = nullptr;
}

void Website::abortRequest() {
    if (m_http.State() != net::httpReady) m_http.Abort();
}

void Website::stampRequest(bool start) {
    m_outstanding.push_back({m_crawlNumber, start});
}

void Website::noteFailure(bool startRequest, const std::string& why) {
    if (startRequest && !m_state.aborted) {
        m_startUrlFailed = true;
        m_startUrlFailure = showable(why); // the terminal shows it, as it shows a log line
    }
}

// ---------------------------------------------------------------------------------------------
// Starting a request

// With secure sites followed, a cookie the server marked Secure goes only to https:// URLs.
std::string Website::cookiesFor(const std::string& url) const {
    if (m_cookies.count() == 0) return {}; // most crawls: no URL taken apart for nothing
    if (!m_secureSites) return m_cookies.cookiesFor(net::HostOf(url));
    return m_cookies.cookiesFor(net::HostOf(url), net::IsHttpsUrl(url));
}

void Website::startRequest(const std::string& url) {
    m_body.startNew(url);
    m_http.URL = url;
    m_bodyTooLarge = false;
    m_saveFailed = false;
    sendRequest(url, std::exchange(m_nextIsStart, false));
}

void Website::sendRequest(const std::string& url, bool start) {
    m_http.Cookie = cookiesFor(url);
    if (!m_http.Cookie.empty()) LogLine("Sending cookie:  " + m_http.Cookie);
    std::string why;
    try {
        m_http.GetASync();
        stampRequest(start);
        return;
    } catch (const net::EHttpException& e) {
        if (e.ErrorCode == 401) {
            loginThenSend(url, start);
            return;
        }
        LogLine(e.what());
        why = e.what();
    }
    // Nothing is under way now and nothing follows: the crawl rests.
    m_body.release();
    noteFailure(start, why);
}

// A log-in demanded before the request could start: ask, then send it again with what the
// user entered, or let the crawl rest.
void Website::loginThenSend(const std::string& url, bool start) {
    askLogin([this, url, start](std::optional<Credentials> login) {
        if (!login) {
            m_body.release();
            noteFailure(start, "Login cancelled:  " + url);
            return;
        }
        m_http.Username = login->username;
        m_http.Password = login->password;
        m_http.CredentialSite = net::SiteOf(url, m_secureSites);
        m_body.startNew(url);
        m_http.URL = url;
        sendRequest(url, start);
    });
}

void Website::startProbe(const std::string& address) {
    const bool start = std::exchange(m_nextIsStart, false);
    m_state.probing = true;
    analysis::setRequestKind(m_http, analysis::RequestKind::SizeProbe);
    m_http.URL = address;
    m_body.release(); // a HEAD has no body
    m_http.Cookie = cookiesFor(address);
    try {
        m_http.HeadASync();
        stampRequest(start);
    } catch (const net::EHttpException& e) {
        m_state.probing = false;
        noteFailure(start, e.what());
        m_intake->probeAnswered({analysis::SizeProbe::Failed, -1, e.what()});
    }
}

// The probe's end has been shown like any request's; image intake goes on with the picture.
// An error answer fails the probe; a transfer error leaves the length unknown, and the picture
// is fetched all the same.
void Website::probeEnded(const RequestStamp& stamp) {
    m_state.probing = false;
    analysis::SizeProbe probe;
    if (m_http.ResponseCode() >= 400) {
        probe.outcome = analysis::SizeProbe::Failed;
        probe.error = m_http.ResponseText();
        noteFailure(stamp.start, "Error reason:  " + std::to_string(m_http.ResponseCode()) + " " +
                                     m_http.ResponseText());
    } else {
        probe.bodyLength = m_http.BodyLength();
    }
    m_intake->probeAnswered(probe);
}

// ---------------------------------------------------------------------------------------------
// Progress

const std::string& Website::progressName() const {
    return m_state.currentFilePath.empty() ? m_state.currentItemUrl : m_state.currentFilePath;
}

void Website::resetProgress() {
    m_view.setProgressPosition(0);
    m_view.setProgressLabel("");
}

void Website::httpDocBegin() {
    // Each piece of the body shows the same status: made once, not once a piece.
    m_receivingStatus = "Receiving " + progressName();
    setStatus(m_receivingStatus);
    // A body of announced length gets its room at once instead of growing by doubling, which
    // also keeps what the document cache holds close to what it counts. Only up to a modest
    // size: an announced length is the server's claim, not bytes that have arrived.
    constexpr std::int64_t kMaxReserve = std::int64_t(8) << 20;
    const std::int64_t length = m_http.BodyLength();
    if (length <= 0 || length > kMaxReserve) return;
    if (auto* memory = dynamic_cast<net::TMemoryStream*>(m_http.BodyStream))
        memory->Reserve(static_cast<std::size_t>(length));
    else if (auto* spool = dynamic_cast<analysis::SpoolFile*>(m_http.BodyStream))
        spool->reserveCopy(static_cast<std::size_t>(length));
}

void Website::httpDocData() {
    if (m_bodyTooLarge || m_saveFailed) return;
    if (!m_body.spoolFailure().empty()) {
        // The disk refused the picture as it arrived: end the request; its end says why.
        m_saveFailed = true;
        m_http.Abort();
        return;
    }
    const std::int64_t limit = analysis::requestKindOf(m_http) == analysis::RequestKind::Picture
                                   ? m_maxPictureBytes
                                   : m_maxPageBytes;
    // The document's own size: a compressed body is bounded as it inflates, not as it is sent.
    if (m_http.DecodedCount() > limit || m_http.BodyLength() > limit) {
        m_bodyTooLarge = true;
        LogLine("Body too large (over " + std::to_string(limit) +
                " bytes), request ended:  " + m_http.URL);
        m_http.Abort(); // its end is reported and logged like any abort; the crawl goes on
        return;
    }

    setStatus(m_receivingStatus);
    const std::int64_t length = m_http.BodyLength();
    const std::int64_t received = m_http.RcvdCount();
    if (length < 0) {
        m_view.setProgressLabel(net::ProgressLabel(received, length));
        return;
    }
    m_view.setProgressMax(length);
    m_view.setProgressPosition(received);
    if (received == length) m_view.setProgressPosition(0);
    m_view.setProgressLabel(net::ProgressLabel(received, length));
}

void Website::httpDocEnd() {
    if (m_state.probing) return;
    setStatus("File retrieved.");
    resetProgress();
}

void Website::httpCookie(const std::string& data) {
    LogLine("Received cookie:  " + data);
    // The origin server's host: through a proxy the client's HostName is the proxy's, and the
    // cookie would never be offered to the site again.
    m_cookies.addCookie(m_http.HeaderHost(), data);
}

// ---------------------------------------------------------------------------------------------
// The end of a request

void Website::httpRequestDone(std::uint16_t error) {
    if (m_outstanding.empty()) return;
    const RequestStamp stamp = m_outstanding.front();
    m_outstanding.pop_front();
    if (stamp.crawl != m_crawlNumber) return; // a request an earlier crawl started, aborted by Go
    resetProgress();
    if (m_saveFailed) {
        savingFailed();
        return;
    }
    requestEnded(error, stamp);
}

// A picture's body could not be written where it goes: as when saving a whole body fails,
// the error box halts the crawl; the temporary file goes with the body.
void Website::savingFailed() {
    m_saveFailed = false;
    const std::string reason = m_body.spoolFailure();
    m_body.release();
    showError("Error saving image:  " + reason, {});
}

void Website::requestEnded(std::uint16_t error, const RequestStamp& stamp) {
    // The size probe's end is shown and logged like any other; then image intake goes on
    // with the picture (or skips it). A HEAD has no body to release.
    const bool probe = analysis::requestKindOf(m_http) == analysis::RequestKind::SizeProbe;
    const std::string& url = m_http.URL;
    const std::string& reason = m_http.ResponseText();
    const int code = m_http.ResponseCode();

    std::string why;
    if (reason == "No such file or directory." || reason == "File Not Found") {
        why = "File not found:  " + url;
        LogLine(why);
    } else if (code == 401 && m_options.chkSkipPasswordSites) {
        why = "Skipping password-protected site:  " + url;
        LogLine(why);
    } else if (code == 401) {
        loginAndGoAgain(stamp, probe);
        return;
    } else if (error == 0) {
        succeeded(stamp, probe);
        return;
    } else {
        LogLine("Error #" + std::to_string(error));
        why = "Error reason:  " + reason;
        LogLine(why);
    }
    if (probe) {
        probeEnded(stamp);
        return;
    }
    noteFailure(stamp.start, why);
    m_body.release();
    postNextLink();
}

// A site that wants a password: the login prompt, and the crawl starts again with what the
// user entered (a probe's picture is then the new crawl's business), or rests on Cancel.
void Website::loginAndGoAgain(const RequestStamp& stamp, bool probe) {
    m_body.release();
    const std::string site = net::SiteOf(m_http.Location());
    const std::string url = m_http.URL;
    askLogin([this, stamp, probe, site, url](std::optional<Credentials> login) {
        if (login) {
            m_http.Username = login->username;
            m_http.Password = login->password;
            // They are for the server that asked (after any relocation), and for no other.
            m_http.CredentialSite = site;
            Go();
        } else if (probe) {
            probeEnded(stamp);
        } else {
            noteFailure(stamp.start, "Login cancelled:  " + url); // rests until the next Go
        }
    });
}

void Website::succeeded(const RequestStamp& stamp, bool probe) {
    const int code = m_http.ResponseCode();
    if (probe) {
        setStatus("Success."); // the probe's answer is image intake's to judge
        probeEnded(stamp);
        return;
    }
    // An error answer is a failure, however well its transfer went.
    if (code < 400) setStatus("Success.");
    switch (analysis::requestKindOf(m_http)) {
    case analysis::RequestKind::Page:
        if (code >= 400) {
            pageErrorAnswer(stamp, code);
            return;
        }
        finishedHtml(0, {}, true);
        return;
    case analysis::RequestKind::Picture:
        // An error answer is not a picture: nothing is saved, listed or cached.
        if (code < 400) {
            m_intake->finishedImage(0, {}, true);
            return;
        }
        pageErrorAnswer(stamp, code);
        return;
    default:
        LogLine("Unknown kind of header tag:  " + std::to_string(m_http.Tag));
        return;
    }
}

// Logged as the picture rule logs it; the error page itself is never scanned nor saved.
void Website::pageErrorAnswer(const RequestStamp& stamp, int code) {
    const std::string why = code == 404 || code == 410 ? "File not found:  " + m_http.URL
                                                       : "Error reason:  " + std::to_string(code) +
                                                             " " + m_http.ResponseText();
    LogLine(why);
    noteFailure(stamp.start, why);
    m_body.release();
    postNextLink();
}

std::string Website::bodyType(const std::string& contentType, bool fromNetwork) const {
    // A stored type describes a cached body; the client's type only what it just received.
    if (!contentType.empty()) return contentType;
    return fromNetwork ? m_http.ContentType() : std::string();
}

void Website::finishedHtml(std::uint16_t error, const std::string& contentType, bool fromNetwork) {
    // A body goes between page and picture completion at most once, so no stored type can
    // send it back and forth.
    if (isPictureType(contentType) && m_body.takeHandOver()) {
        m_intake->finishedImage(error, contentType, fromNetwork);
        return;
    }
    if (error != 0 && isPictureType(m_http.ContentType()) && m_body.takeHandOver()) {
        m_intake->finishedImage(error, {}, true);
        return;
    }
    if (error != 0) {
        LogLine("error in finishedHtml:  " + std::to_string(error));
        m_body.release();
        postNextLink();
        return;
    }
    // Only HTML is read for links: a PDF, a text file or a program has none, and reading one
    // as a page only finds "links" in its bytes. A body of no stated type is read as a page.
    const std::string type = bodyType(contentType, fromNetwork);
    if (!type.empty() && !analysis::IsHtmlType(type)) {
        LogLine("Not an HTML page (" + type + "), not read for links:  " + m_body.url());
        m_body.release();
        postNextLink();
        return;
    }

    if (fromNetwork && !m_state.aborted && contentType.empty() && m_http.RcvdCount() > 0)
        m_body.giveToCache(m_cache);

    if (m_state.relocated) {
        LogLine("Redirected to " + m_http.Location());
        m_state.currentPageUrl = m_http.Location();
        m_state.relocated = false;
    }

    std::string text = m_body.text();
    m_body.release(); // frees a body of our own; one the cache holds stays the cache's
    analysePage(std::move(text), fromNetwork);
}

// ---------------------------------------------------------------------------------------------
// What image intake reads

analysis::IntakeOptions Website::intakeOptions() const {
    analysis::IntakeOptions o;
    o.incomingDir = m_options.incomingDir;
    o.chkJPG = m_options.chkJPG;
    o.chkGIF = m_options.chkGIF;
    o.chkAVI = m_options.chkAVI;
    o.chkMPG = m_options.chkMPG;
    o.chkSameName = m_options.chkSameName;
    o.chkMaxCollision = m_options.chkMaxCollision;
    o.minBytes = m_options.minSize.bytes();
    o.maxBytes = m_options.maxSize.bytes();
    return o;
}

} // namespace vornak::crawl
