// The crawl engine's fetching: starting a request on the window's client, showing its progress,
// handling every way it can end, and preparing a received page for the scanner.

#include "crawl/Website.h"

#include "net/HttpEncodings.h"

#include <utility>

namespace vornak::crawl {

namespace {

bool isPictureType(const std::string& type) { return type == "image/gif" || type == "image/jpeg"; }

std::string hostOf(const std::string& url) {
    std::string proto, user, pass, host, port, path;
    net::ParseURL(url, proto, user, pass, host, port, path);
    return host;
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

    m_http.OnDocBegin = [this](net::THttpCli&) { httpDocBegin(); };
    m_http.OnDocData = [this](net::THttpCli&, const char*, std::size_t) { httpDocData(); };
    m_http.OnDocEnd = [this](net::THttpCli&) { httpDocEnd(); };
    m_http.OnLocationChange = [this](net::THttpCli&) { m_relocated = true; };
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

void Website::setProxy(const std::string& proxy, const std::string& port, const std::string& user,
                       const std::string& password) {
    m_http.Proxy = proxy;
    m_http.ProxyPort = port;
    m_http.ProxyUsername = user;
    m_http.ProxyPassword = password;
}

void Website::abortRequest() {
    if (m_http.State() != net::httpReady)
        m_http.Abort();
}

void Website::stampRequest() {
    m_outstanding.push_back({m_crawlNumber, std::exchange(m_nextIsStart, false)});
}

void Website::noteFailure(bool startRequest) {
    if (startRequest && !m_aborted)
        m_startUrlFailed = true;
}

// ---------------------------------------------------------------------------------------------
// Starting a request

void Website::startRequest(const std::string& url) {
    net::TStream& stream = m_body.startNew(url);
    m_http.URL = url;
    m_bodyTooLarge = false;
    for (;;) {
        m_http.Cookie = m_cookies.cookiesFor(hostOf(url));
        if (!m_http.Cookie.empty())
            LogLine("Sending cookie:  " + m_http.Cookie);
        try {
            m_http.GetASync();
            stampRequest();
            return;
        } catch (const net::EHttpException& e) {
            if (e.ErrorCode == 401) {
                if (const auto login = m_view.askLogin()) {
                    m_http.Username = login->username;
                    m_http.Password = login->password;
                    m_http.CredentialSite = net::SiteOf(url);
                    stream.Seek(0);
                    continue;
                }
            } else {
                LogLine(e.what());
            }
            // Nothing is under way now and nothing follows: the crawl rests.
            m_body.release();
            noteFailure(std::exchange(m_nextIsStart, false));
            return;
        }
    }
}

analysis::SizeProbe Website::probeSize(const std::string& address) {
    const std::uint64_t crawl = m_crawlNumber;
    const std::weak_ptr<int> life = m_life;
    const bool start = std::exchange(m_nextIsStart, false);

    m_probing = true;
    m_http.Tag = 1;
    m_http.URL = address;
    m_body.release(); // a HEAD has no body
    m_http.Cookie = m_cookies.cookiesFor(hostOf(address));
    m_outstanding.push_back({crawl, start});

    analysis::SizeProbe result;
    try {
        m_http.Head();
    } catch (const net::EHttpException& e) {
        if (life.expired())
            return {analysis::SizeProbe::Superseded, -1, {}}; // destroyed during the wait
        if (e.ErrorCode == net::httpErrBusy)
            m_outstanding.pop_back(); // refused at once: no end will be reported
        result = {analysis::SizeProbe::Failed, -1, e.what()};
    }
    if (life.expired())
        return {analysis::SizeProbe::Superseded, -1, {}};
    m_probing = false;
    if (m_crawlNumber != crawl)
        return {analysis::SizeProbe::Superseded, -1, {}}; // a Go ran during the wait
    if (result.outcome == analysis::SizeProbe::Failed) {
        noteFailure(start);
        return result;
    }
    result.bodyLength = m_http.BodyLength();
    return result;
}

// ---------------------------------------------------------------------------------------------
// Progress

std::string Website::progressLabel(std::int64_t received, std::int64_t length) {
    if (length < 0)
        return "(Unknown size)";
    if (received == length)
        return {};
    const long long percent =
        length == 0 ? 0
                    : static_cast<long long>(static_cast<double>(received) * 100.0 /
                                             static_cast<double>(length));
    const std::string size = length > 9999 ? std::to_string(length / 1024) + " Kb"
                                           : std::to_string(length) + " bytes";
    return std::to_string(percent) + "% of " + size;
}

const std::string& Website::progressName() const {
    return m_currentFilePath.empty() ? m_currentItemUrl : m_currentFilePath;
}

void Website::resetProgress() {
    m_view.setProgressPosition(0);
    m_view.setProgressLabel("");
}

void Website::httpDocBegin() {
    setStatus("Receiving " + progressName());
    // A body of announced length gets its room at once instead of growing by doubling, which
    // also keeps what the document cache holds close to what it counts. Only up to a modest
    // size: an announced length is the server's claim, not bytes that have arrived.
    constexpr std::int64_t kMaxReserve = std::int64_t(8) << 20;
    const std::int64_t length = m_http.BodyLength();
    if (length > 0 && length <= kMaxReserve)
        if (auto* memory = dynamic_cast<net::TMemoryStream*>(m_http.BodyStream))
            memory->Reserve(static_cast<std::size_t>(length));
}

void Website::httpDocData() {
    if (m_bodyTooLarge)
        return;
    const std::int64_t limit = m_http.Tag == 3 ? m_maxPictureBytes : m_maxPageBytes;
    if (m_http.RcvdCount() > limit || m_http.BodyLength() > limit) {
        m_bodyTooLarge = true;
        LogLine("Body too large (over " + std::to_string(limit) + " bytes), request ended:  " +
                m_http.URL);
        m_http.Abort(); // its end is reported and logged like any abort; the crawl goes on
        return;
    }

    setStatus("Receiving " + progressName());
    const std::int64_t length = m_http.BodyLength();
    const std::int64_t received = m_http.RcvdCount();
    if (length < 0) {
        m_view.setProgressLabel(progressLabel(received, length));
        return;
    }
    m_view.setProgressMax(length);
    m_view.setProgressPosition(received);
    if (received == length)
        m_view.setProgressPosition(0);
    m_view.setProgressLabel(progressLabel(received, length));
}

void Website::httpDocEnd() {
    if (m_probing)
        return;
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
    if (m_outstanding.empty())
        return;
    const RequestStamp stamp = m_outstanding.front();
    m_outstanding.pop_front();
    if (stamp.crawl != m_crawlNumber)
        return; // a request an earlier crawl started, aborted by Go

    resetProgress();
    // The size probe's end is shown and logged like any other, but RequestImage goes on after
    // its synchronous call and posts the one next-link message a failed probe leads to; a
    // HEAD has no body to release.
    const bool probe = m_http.Tag == 1;

    const std::string& url = m_http.URL;
    const std::string& reason = m_http.ResponseText();
    const int code = m_http.ResponseCode();

    if (reason == "No such file or directory." || reason == "File Not Found") {
        LogLine("File not found:  " + url);
        if (!probe)
            noteFailure(stamp.start);
    } else if (code == 401 && m_options.chkSkipPasswordSites) {
        LogLine("Skipping password-protected site:  " + url);
        if (!probe)
            noteFailure(stamp.start);
    } else if (code == 401) {
        m_body.release();
        if (const auto login = m_view.askLogin()) {
            m_http.Username = login->username;
            m_http.Password = login->password;
            // They are for the server that asked (after any relocation), and for no other.
            m_http.CredentialSite = net::SiteOf(m_http.Location());
            Go(); // during a probe, RequestImage then finds its crawl superseded
        } else if (!probe) {
            noteFailure(stamp.start); // the crawl rests until the next Go
        }
        return;
    } else if (error == 0) {
        setStatus("Success.");
        if (code >= 400 && !probe)
            noteFailure(stamp.start);
        switch (m_http.Tag) {
        case 1:
            return;
        case 2:
            finishedHtml(0, {}, true);
            return;
        case 3:
            // An error answer is not a picture: nothing is saved, listed or cached.
            if (code >= 400) {
                if (code == 404 || code == 410)
                    LogLine("File not found:  " + url);
                else
                    LogLine("Error reason:  " + std::to_string(code) + " " + reason);
                break;
            }
            m_intake.finishedImage(0, {}, true);
            return;
        default:
            LogLine("Unknown kind of header tag:  " + std::to_string(m_http.Tag));
            return;
        }
    } else {
        LogLine("Error #" + std::to_string(error));
        LogLine("Error reason:  " + reason);
        if (!probe)
            noteFailure(stamp.start);
    }
    if (probe)
        return;
    m_body.release();
    postNextLink();
}

void Website::finishedHtml(std::uint16_t error, const std::string& contentType, bool fromNetwork) {
    // A body goes between page and picture completion at most once, so no stored type can
    // send it back and forth.
    if (isPictureType(contentType) && m_body.takeHandOver()) {
        m_intake.finishedImage(error, contentType, fromNetwork);
        return;
    }
    if (error != 0 && isPictureType(m_http.ContentType()) && m_body.takeHandOver()) {
        m_intake.finishedImage(error, {}, true);
        return;
    }
    if (error != 0) {
        LogLine("error in finishedHtml:  " + std::to_string(error));
        m_body.release();
        postNextLink();
        return;
    }

    if (fromNetwork && !m_aborted && contentType.empty() && m_http.RcvdCount() > 0)
        m_body.giveToCache(m_cache);

    if (m_relocated) {
        LogLine("Redirected to " + m_http.Location());
        m_currentPageUrl = m_http.Location();
        m_relocated = false;
    }

    const std::string text = m_body.text();
    m_body.release(); // frees a body of our own; one the cache holds stays the cache's
    analysePage(text, fromNetwork);
}

// ---------------------------------------------------------------------------------------------
// IntakeHost

analysis::IntakeOptions Website::intakeOptions() const {
    analysis::IntakeOptions o;
    o.incomingDir = m_options.incomingDir;
    o.chkJPG = m_options.chkJPG;
    o.chkGIF = m_options.chkGIF;
    o.chkAVI = m_options.chkAVI;
    o.chkMPG = m_options.chkMPG;
    o.chkSameName = m_options.chkSameName;
    o.chkMaxCollision = m_options.chkMaxCollision;
    o.chkMinSize = m_options.chkMinSize;
    o.minSize = m_options.minSize;
    o.chkMaxSize = m_options.chkMaxSize;
    o.maxSize = m_options.maxSize;
    return o;
}

} // namespace vornak::crawl
