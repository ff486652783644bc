// The crawl engine's fetching: starting a request on the window's client, showing its progress,
// handling every way it can end, and preparing a received page for the scanner.

#include "crawl/Website.h"

#include "analysis/SpoolFile.h"
#include "analysis/UrlText.h"
#include "crawl/LogText.h"
#include "net/BodyLimit.h"
#include "net/HttpEncodings.h"
#include "net/TransferProgress.h"
#include "net/UrlScheme.h"

#include <algorithm>
#include <cassert>
#include <charconv>
#include <chrono>
#include <system_error>
#include <utility>

namespace vornak::crawl {

namespace {

bool isPictureType(const std::string& type) {
    return type == "image/gif" || type == "image/jpeg";
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Requests in flight

void Website::abortRequest() {
    m_ahead.dropAll();
    m_busyRetry.reset();
    for (Request& request : m_inFlight)
        if (!request.cut) cutTransfer(request);
}

Request* Website::requestOf(const net::Exchange& exchange) {
    for (Request& request : m_inFlight)
        if (request.transfer.get() == &exchange) return &request;
    return nullptr;
}

Request* Website::requestNumbered(std::uint64_t serial) {
    for (Request& request : m_inFlight)
        if (request.serial == serial) return &request;
    return nullptr;
}

bool Website::errorAnswer(const Request& request) {
    return request.answer.code >= 400;
}

void Website::noteFailure(bool startRequest, const std::string& why) {
    if (startRequest && !aborted()) {
        m_startUrlFailed = true;
        m_startUrlFailure = showable(why); // the terminal shows it, as it shows a log line
    }
}

// ---------------------------------------------------------------------------------------------
// Starting a request

std::string Website::cookiesFor(const std::string& url) const {
    if (m_cookies.count() == 0) return {}; // most crawls: no URL taken apart for nothing
    return m_cookies.cookiesForUrl(url, m_secureSites);
}

void Website::giveLogin(const net::Site& site, Credentials login) {
    m_logins.give(site, {std::move(login.username), std::move(login.password)});
}

void Website::rememberUrlLogin(const std::string& url) {
    if (url.find('@') == std::string::npos) return; // nearly every request: nothing to take apart
    std::string proto, user, password, host, port, path;
    net::ParseURL(url, proto, user, password, host, port, path);
    if (!user.empty() || !password.empty())
        m_logins.give(net::SiteOf(url, m_secureSites), {user, password});
}

void Website::startRequest(Request request) {
    m_body.startNew(request.url);
    sendRequest(std::move(request));
}

void Website::sendRequest(Request request) {
    rememberUrlLogin(request.url);
    const std::string cookie = cookiesFor(request.url);
    if (!cookie.empty()) LogLine("Sending cookie:  " + cookie);
    putInFlight(std::move(request));
}

void Website::putInFlight(Request request) {
    request.started = Request::Clock::now();
    request.serial = ++m_requestsSent;
    m_inFlight.push_back(std::move(request));
    carry(m_inFlight.back());
}

void Website::carry(Request& request) {
    const WireFacts facts = wireFactsFor(request.url, request.referer);
    if (m_ahead.active()) {
        // A size probe takes a probe asked early, never what a GET asked early; the picture's
        // own request, which follows it, is what the forecast is told of.
        const bool probe = request.kind == RequestKind::SizeProbe;
        if (!probe)
            m_forecast.claim(request.url, request.kind == RequestKind::Page,
                             request.target ? request.target->path : std::string(), facts.referer);
        if (std::optional<EarlyTransfer> early =
                m_ahead.claim(aheadKey(request.url, probe), facts)) {
            takeOver(request, std::move(*early));
            return;
        }
    }
    request.transfer.reset(std::make_unique<net::Exchange>(wireOf(request, facts)));
    bindTransfer(request);
    request.transfer->setBody(m_body.stream());
    m_pool.start(*request.transfer, net::ConnectionPool::Turn::First);
    // While the start page comes, the connections its links will need open: their handshakes
    // overlap its answer instead of following it.
    if (m_ahead.active() && request.url == m_state.startUrl) m_pool.openAhead(request.url);
}

net::Exchange::Request Website::wireOf(const Request& request, const WireFacts& facts) {
    net::Exchange::Request wire = crawl::wireOf(request.url, facts);
    wire.method = request.kind == RequestKind::SizeProbe ? net::Exchange::Method::Head
                                                         : net::Exchange::Method::Get;
    wire.referer = request.referer; // as it was met, also when it goes out again later
    return wire;
}

void Website::bindTransfer(Request& request) {
    net::Exchange& exchange = *request.transfer;
    exchange.onHeadEnd = [this](net::Exchange& ex) {
        if (Request* r = requestOf(ex)) headEnded(*r);
    };
    exchange.onData = [this](net::Exchange& ex, const char*, std::size_t) {
        if (Request* r = requestOf(ex)) bodyArriving(*r);
    };
    exchange.onCookie = [this](net::Exchange& ex, const std::string& text,
                               const std::string& host) {
        if (Request* r = requestOf(ex)) r->setCookie = true;
        receivedCookie(text, host);
    };
    exchange.onRelocation = [this](net::Exchange& ex) {
        if (Request* r = requestOf(ex)) relocating(*r);
    };
    exchange.onDone = [this](net::Exchange& ex) { transferEnded(ex); };
}

void Website::takeOver(Request& request, EarlyTransfer early) {
    request.transfer.reset(std::move(early.exchange));
    request.relocated = early.relocated;
    net::Exchange& exchange = *request.transfer;
    if (early.spool)
        m_body.adopt(std::move(early.spool));
    else if (request.kind != RequestKind::SizeProbe) // a HEAD has no body
        m_body.adopt(std::move(early.body));
    for (const auto& [text, host] : early.cookies)
        receivedCookie(text, host);
    request.setCookie = !early.cookies.empty();
    request.cookiesTaught = exchange.done();
    if (exchange.done()) {
        // Its end was the early request's: handled now as its own, after this step.
        const std::uint64_t serial = request.serial;
        postStep(kAnswerMessage, m_life.watch(), [this, serial] { deliverEnded(serial); });
        return;
    }
    bindTransfer(request);
    exchange.setBody(m_body.stream());
    if (exchange.state() == net::Exchange::State::Body) {
        headEnded(request);
        if (!request.cut && exchange.response().decoded > 0) bodyArriving(request);
    }
}

// An early transfer that had ended when the crawl came to it: its head, its body (held, now the
// request's) and its end, as a transfer's events bring them.
void Website::deliverEnded(std::uint64_t serial) {
    Request* request = requestNumbered(serial);
    if (!request || request->cut) return;
    const net::Response& response = request->transfer->response();
    if (!response.head.empty()) {
        headEnded(*request);
        if (request->cut) return;
    }
    if (response.decoded > 0) {
        bodyArriving(*request);
        if (request->cut) return;
    }
    requestDone(*request);
}

// ---------------------------------------------------------------------------------------------
// Image intake's decisions

analysis::IntakeFacts Website::intakeFacts() const {
    return {intakeOptions(), aborted(), m_state.fetchedImages, m_cache, knownPictures()};
}

bool Website::skippingKnown() const {
    return m_options.chkSkipKnown && m_known.available();
}

const analysis::KnownPictures* Website::knownPictures() const {
    return skippingKnown() ? &m_known : nullptr;
}

void Website::carryOut(const analysis::IntakeDecision& decision, bool start) {
    using Action = analysis::IntakeDecision::Action;
    switch (decision.action) {
    case Action::Nothing:
        return;
    case Action::Save:
        assert(false && "a body's file is saved by finishedImage, never carried out as a link");
        return;
    case Action::Skip:
        if (!decision.line.empty()) LogLine(decision.line);
        postNextLink();
        return;
    case Action::Halt:
        halt(decision.line);
        return;
    case Action::Probe:
        if (savedBeforeCut(decision.target)) return;
        startProbe(decision, start);
        return;
    case Action::Fetch:
    case Action::FromCache:
        if (savedBeforeCut(decision.target)) return;
        fetchPicture(decision, start);
        return;
    }
}

bool Website::savedBeforeCut(const analysis::PictureTarget& target) {
    if (m_savedBeforeCut.empty()) return false;
    for (int n = 0; n < target.suffix; ++n) {
        const std::string name =
            n == 0 ? target.fileName : analysis::SuffixedFileName(target.fileName, n);
        if (m_savedBeforeCut.erase(name) == 0) continue;
        m_state.fetchedImages.add(target.url);
        m_journal.fetched(target.url);
        m_journal.listed(name, name);
        LogLine("Saved before the crawl was cut:  " + name);
        postNextLink();
        return true;
    }
    return false;
}

// The progress shows a picture's file, or its address when the file's name is too long.
static std::string shownName(const analysis::IntakeDecision& decision) {
    return decision.target.path.size() <= kMaxItemChars ? decision.target.path : decision.address;
}

void Website::fetchPicture(const analysis::IntakeDecision& decision, bool start) {
    m_state.fetchedImages.add(decision.target.url);
    m_journal.fetched(decision.target.url);
    LogLine(decision.line);
    Request request = newRequest(RequestKind::Picture, decision.address, start);
    request.target = decision.target;
    request.shownAs = shownName(decision);
    if (decision.action == analysis::IntakeDecision::Action::FromCache) {
        m_body.borrow(decision.cached, decision.address);
        bodyArrived(request, decision.cachedType, false);
        return;
    }
    // The body goes to disk beside its final name as it arrives.
    m_body.spoolTo(decision.target.directory(), m_cache.PictureLimit());
    startRequest(std::move(request));
    m_body.prepareNextSpool();
}

void Website::startProbe(const analysis::IntakeDecision& decision, bool start) {
    Request request = newRequest(RequestKind::SizeProbe, decision.address, start);
    request.target = decision.target;
    request.shownAs = shownName(decision);
    sendProbe(std::move(request));
}

void Website::sendProbe(Request request) {
    m_body.release(); // a HEAD has no body
    rememberUrlLogin(request.url);
    putInFlight(std::move(request));
}

// The probe's end has been shown like any request's; image intake goes on with the picture.
// An error answer fails the probe; a transfer error leaves the length unknown, and the picture
// is fetched all the same.
void Website::probeEnded(const Request& request) {
    const net::Response& answer = request.answer;
    const analysis::SizeProbe probe =
        analysis::SizeProbe::fromAnswer(answer.code, answer.reason, answer.bodyLength);
    if (probe.outcome == analysis::SizeProbe::Failed)
        noteFailure(request.start,
                    "Error reason:  " + std::to_string(answer.code) + " " + answer.reason);
    assert(request.target && "a size probe is for a picture's file");
    carryOut(analysis::ImageIntake::afterProbe(probe, request.url, *request.target, intakeFacts()),
             false);
}

void Website::listSaved(const analysis::PictureTarget& target) {
    m_state.savedFiles.push_back(target.path);
    m_journal.listed(target.path, target.name);
    const int selectedBefore = view()->selectedResult();
    view()->addResult(target.name);
    const int count = view()->resultCount();
    // The display follows new pictures only while the user stays on the newest one.
    if (count == 1)
        view()->selectResult(0);
    else if (count > 1 && count == selectedBefore + 2)
        view()->selectResult(count - 1);
}

void Website::recordSaved(const analysis::PictureTarget& target, std::int64_t size,
                          const std::string& sourcePage, std::string sha256) {
    // A collection that can only be read was said once, as it was opened.
    if (!m_collection || !m_collection->writable()) return;
    collection::SavedFile file{
        target.url, sourcePage,        KnownInCollection::recordedPath(target.path),
        size,       std::move(sha256), collection::secondsNow()};
    if (skippingKnown()) {
        std::string error;
        if (file.sha256.empty())
            file.sha256 = collection::sha256OfFile(file.path, &error).value_or("");
        if (error.empty()) error = m_collection->recordSaved(file);
        if (!error.empty()) LogLine("Not recorded in the collection:  " + error);
        return;
    }
    // Reading the file back and the transaction cost about 0.1 ms of CPU a picture, as much as
    // the rest of a loopback crawl's work for it: done beside the crawl, not in its way.
    if (!m_recorder) m_recorder = std::make_unique<collection::Recorder>(m_collection->writer());
    m_recorder->record(std::move(file));
    logRecordErrors(false);
}

void Website::recordSameContent(const Request& request) {
    // The sum is there only when the contents were looked up, which only known ones skip.
    const std::string sum = m_known.sumAskedFor(m_body);
    if (sum.empty() || !m_collection || !m_collection->writable()) return;
    const std::string url = request.target ? request.target->url : m_body.url();
    const std::string error = m_collection->recordSameContent(url, request.referer, sum);
    if (!error.empty()) LogLine("Not recorded in the collection:  " + error);
}

void Website::logRecordErrors(bool wait) {
    if (!m_recorder) return;
    if (wait) m_recorder->flush();
    for (const std::string& error : m_recorder->takeErrors())
        LogLine("Not recorded in the collection:  " + error);
}

// ---------------------------------------------------------------------------------------------
// Progress

void Website::resetProgress() {
    view()->setProgressPosition(0);
    view()->setProgressLabel("");
}

// An error answer's body is never shown arriving: it is not the document asked for.
void Website::headEnded(Request& request) {
    request.answer = request.transfer->response();
    if (errorAnswer(request)) return;
    request.bodyBegan = Request::Clock::now();
    // Each piece of the body shows the same status: made once, not once a piece.
    m_receivingStatus = "Receiving " + request.shownAs;
    setStatus(m_receivingStatus);
    // A body of announced length gets its room at once instead of growing by doubling, which
    // also keeps what the document cache holds close to what it counts. Only up to a modest
    // size: an announced length is the server's claim, not bytes that have arrived.
    constexpr std::int64_t kMaxReserve = std::int64_t(8) << 20;
    const std::int64_t length = request.answer.bodyLength;
    if (length <= 0 || length > kMaxReserve) return;
    net::TStream* body = request.transfer->body();
    if (auto* memory = dynamic_cast<net::TMemoryStream*>(body))
        memory->Reserve(static_cast<std::size_t>(length));
    else if (auto* spool = dynamic_cast<analysis::SpoolFile*>(body))
        spool->reserveCopy(static_cast<std::size_t>(length));
}

void Website::bodyArriving(Request& request) {
    if (request.cut || errorAnswer(request)) return;
    if (!m_body.spoolFailure().empty()) {
        // The disk refused the picture as it arrived: end the request; its end says why.
        request.saveFailed = true;
        cutTransfer(request);
        return;
    }
    const net::Response& response = request.transfer->response();
    const std::int64_t limit =
        request.kind == RequestKind::Picture ? m_maxPictureBytes : m_maxPageBytes;
    if (net::overBodyLimit(response, limit)) {
        request.tooLarge = true;
        LogLine(net::bodyTooLargeLine(limit, request.url));
        cutTransfer(request); // its end is reported and logged like any abort; the crawl goes on
        return;
    }

    setStatus(m_receivingStatus);
    showProgress(response.received, response.bodyLength);
}

void Website::showProgress(std::int64_t received, std::int64_t length) {
    if (length < 0) {
        view()->setProgressLabel(net::ProgressLabel(received, length));
        return;
    }
    view()->setProgressMax(length);
    view()->setProgressPosition(received);
    if (received == length) view()->setProgressPosition(0);
    view()->setProgressLabel(net::ProgressLabel(received, length));
}

void Website::relocating(Request& request) {
    request.relocated = true;
    giveHopItsLogin(*request.transfer);
}

void Website::giveHopItsLogin(net::Exchange& exchange) const {
    const net::Site site = net::SiteOf(exchange.response().location, m_secureSites);
    const net::Login* login = m_logins.find(site);
    if (login)
        exchange.setLogin(login->username, login->password, site);
    else
        exchange.setLogin({}, {}, net::Site());
}

// `host` is the origin server's: through a proxy the connection's host is the proxy's, and the
// cookie would never be offered to the site again.
void Website::receivedCookie(const std::string& text, const std::string& host) {
    LogLine("Received cookie:  " + text);
    m_cookies.addCookie(host, text);
}

// ---------------------------------------------------------------------------------------------
// The end of a request

void Website::cutTransfer(Request& request) {
    request.cut = true;
    if (request.transfer) request.transfer->cancel();
    request.answer = net::Response();
    request.answer.location = request.url;
    request.answer.code = 404;
    request.answer.reason = "Connection aborted on request";
    request.answer.doneError = net::httpErrAborted;
    // Its end comes later, as a transfer's end comes: never inside the step that cut it.
    const std::uint64_t serial = request.serial;
    postStep(kAnswerMessage, m_life.watch(), [this, serial] {
        if (Request* cut = requestNumbered(serial)) requestDone(*cut);
    });
}

void Website::transferEnded(net::Exchange& exchange) {
    if (Request* request = requestOf(exchange)) requestDone(*request);
}

void Website::requestDone(Request& request) {
    // The request stays in flight while its end is handled, which may start the next one (a
    // deque keeps it in place meanwhile): a probe is probing() until its answer is judged.
    if (!request.crawl.expired()) { // else a request an earlier crawl started, aborted by Go
        if (!request.cut) request.answer = request.transfer->response();
        if (!request.cut && !request.cookiesTaught && m_ahead.active())
            m_ahead.learn(request.url, request.kind != RequestKind::Page, request.setCookie);
        const bool bodyCame = request.answer.decoded > 0;
        if (!request.cut && bodyCame && request.kind != RequestKind::SizeProbe &&
            !errorAnswer(request))
            setStatus("File retrieved.");
        resetProgress();
        if (request.saveFailed)
            savingFailed();
        else
            requestEnded(request.answer.doneError, request);
    }
    const std::uint64_t serial = request.serial;
    const auto done = std::find_if(m_inFlight.begin(), m_inFlight.end(),
                                   [serial](const Request& r) { return r.serial == serial; });
    if (done != m_inFlight.end()) m_inFlight.erase(done);
}

// A picture's body could not be written where it goes: as when saving a whole body fails,
// the error box halts the crawl; the temporary file goes with the body.
void Website::savingFailed() {
    const std::string reason = m_body.spoolFailure();
    m_body.release();
    halt("Error saving image:  " + reason);
}

void Website::requestEnded(std::uint16_t error, const Request& request) {
    // The size probe's end is shown and logged like any other; then image intake goes on
    // with the picture (or skips it). A HEAD has no body to release.
    const bool probe = request.kind == RequestKind::SizeProbe;
    const std::string& url = request.url;
    const std::string& reason = request.answer.reason;
    const int code = request.answer.code;

    if (error == 0 && retryWhenAsked(request)) return;
    std::string why;
    if (reason == "No such file or directory." || reason == "File Not Found") {
        why = "File not found:  " + url;
        LogLine(why);
    } else if (code == 401 && m_options.chkSkipPasswordSites) {
        why = "Skipping password-protected site:  " + url;
        LogLine(why);
    } else if (code == 401) {
        loginAndGoAgain(request);
        return;
    } else if (error == 0) {
        succeeded(request);
        return;
    } else {
        LogLine("Error #" + std::to_string(error));
        why = "Error reason:  " + reason;
        LogLine(why);
    }
    if (probe) {
        probeEnded(request);
        return;
    }
    noteFailure(request.start, why);
    m_body.release();
    postNextLink();
}

// A busy server ("429 Too Many Requests", "503 Service Unavailable") that says when to come back
// is asked again then, a few times at most and after a bounded wait, within the waiting its
// site may cost in this crawl; the site is asked nothing early meanwhile. Otherwise its answer
// is an error answer like any other.
bool Website::retryWhenAsked(const Request& request) {
    const int code = request.answer.code;
    if ((code != 429 && code != 503) || request.busyRetries >= m_busyWaits.retries || aborted())
        return false;
    const std::optional<std::chrono::seconds> asked = net::RetryAfter(request.answer.head);
    if (!asked) return false;
    const std::string site = net::HostPart(request.url);
    std::chrono::seconds& waited = m_busyWaited[site];
    const std::chrono::seconds left = m_busyWaits.perSite - waited;
    const std::string busy = "Server busy (" + std::to_string(code) + ")";
    if (left <= std::chrono::seconds::zero()) {
        LogLine(busy + ", no waiting left for this site (" +
                std::to_string(m_busyWaits.perSite.count()) + " s spent):  " + request.url);
        return false;
    }
    const std::chrono::seconds wait = std::min({*asked, m_busyWaits.longest, left});
    waited += wait;
    LogLine(busy + ", asking again in " + std::to_string(wait.count()) + " s:  " + request.url);
    m_ahead.pause(site, FetchAhead::Clock::now() + wait);
    m_body.release();
    m_busyRetry = std::make_unique<BusyRetry>();
    m_busyRetry->request = request;
    ++m_busyRetry->request.busyRetries;
    m_busyRetry->timer.start(wait, [this] {
        Request again = std::move(m_busyRetry->request);
        m_busyRetry.reset(); // its timer goes from inside its own call, which it allows
        sendAgain(std::move(again));
    });
    return true;
}

// The request goes out again as it first went out.
void Website::sendAgain(Request request) {
    switch (request.kind) {
    case RequestKind::SizeProbe:
        sendProbe(std::move(request));
        return;
    case RequestKind::Picture:
        m_body.spoolTo(request.target->directory(), m_cache.PictureLimit());
        startRequest(std::move(request));
        m_body.prepareNextSpool();
        return;
    case RequestKind::Page:
        startRequest(std::move(request));
        return;
    }
}

// A site that wants a password: the login prompt, and the crawl starts again with what the
// user entered (a probe's picture is then the new crawl's business), or rests on Cancel.
void Website::loginAndGoAgain(const Request& request) {
    m_body.release();
    // The server that asked (after any relocation), as the request went to it.
    const net::Site site = net::SiteOf(request.answer.location, m_secureSites);
    askLogin(site, request, [this, request, site](std::optional<Credentials> login) {
        if (login) {
            giveLogin(site, std::move(*login));
            // The picture that asked is fetched again, now with the login.
            if (request.target) m_state.fetchedImages.remove(request.target->url);
            Go();
        } else if (request.kind == RequestKind::SizeProbe) {
            probeEnded(request);
        } else {
            noteFailure(request.start, "Login cancelled:  " + request.url);
            rest(); // until the next Go
        }
    });
}

void Website::succeeded(const Request& request) {
    const int code = request.answer.code;
    if (request.kind == RequestKind::SizeProbe) {
        setStatus("Success."); // the probe's answer is image intake's to judge
        probeEnded(request);
        return;
    }
    // An error answer is a failure, however well its transfer went: a page's is not scanned,
    // a picture's is not saved, listed or cached.
    if (code >= 400) {
        pageErrorAnswer(request, code);
        return;
    }
    setStatus("Success.");
    bodyArrived(request, {}, true);
}

// Logged as the picture rule logs it; the error page itself is never scanned nor saved.
void Website::pageErrorAnswer(const Request& request, int code) {
    const std::string why = code == 404 || code == 410 ? "File not found:  " + request.url
                                                       : "Error reason:  " + std::to_string(code) +
                                                             " " + request.answer.reason;
    LogLine(why);
    noteFailure(request.start, why);
    m_body.release();
    postNextLink();
}

void Website::bodyArrived(const Request& request, const std::string& storedType, bool fromNetwork) {
    // A picture request that brought HTML is read as a page; a page request whose cached copy
    // is stored as a picture is saved as one. Nothing else changes its road.
    const bool picture = request.kind == RequestKind::Picture
                             ? !analysis::IsHtmlType(analysis::BodyType(storedType, fromNetwork,
                                                                        request.answer.contentType))
                             : isPictureType(storedType);
    if (picture)
        finishedImage(request, storedType, fromNetwork);
    else
        finishedHtml(request, storedType, fromNetwork);
}

void Website::finishedHtml(const Request& request, const std::string& storedType,
                           bool fromNetwork) {
    // Only HTML is read for links: a PDF, a text file or a program has none, and reading one
    // as a page only finds "links" in its bytes. A body of no stated type is read as a page.
    const std::string type =
        analysis::BodyType(storedType, fromNetwork, request.answer.contentType);
    if (!type.empty() && !analysis::IsHtmlType(type)) {
        LogLine("Not an HTML page (" + type + "), not read for links:  " + m_body.url());
        m_body.release();
        postNextLink();
        return;
    }

    if (fromNetwork && !aborted() && storedType.empty() && request.answer.received > 0)
        m_body.giveToCache(m_cache, request.answer.contentType);

    PageContext page = request.page;
    if (request.relocated) {
        LogLine("Redirected to " + request.answer.location);
        page.url = request.answer.location;
    }

    std::string text = m_body.text();
    m_body.release(); // frees a body of our own; one the cache holds stays the cache's
    analysePage(std::move(text), page, fromNetwork);
}

void Website::finishedImage(const Request& request, const std::string& storedType,
                            bool fromNetwork) {
    using Action = analysis::IntakeDecision::Action;
    const analysis::IntakeOptions options = intakeOptions();
    const analysis::IntakeDecision decision = analysis::ImageIntake::afterBody(
        m_body, request.target ? &*request.target : nullptr,
        analysis::BodyType(storedType, fromNetwork, request.answer.contentType), options,
        knownPictures());
    if (decision.action != Action::Save) {
        if (decision.action == Action::Skip) recordSameContent(request);
        m_body.release();
        carryOut(decision, false);
        return;
    }
    // Only a picture small enough to be worth keeping goes to the cache: a movie would hold
    // its whole size in memory. A larger one is fetched again if it is asked for again.
    if (fromNetwork && !aborted() && storedType.empty() && request.answer.received > 0 &&
        m_body.size() <= m_cache.PictureLimit())
        m_body.giveToCache(m_cache, request.answer.contentType);

    const std::int64_t size = m_body.size();
    std::string sum = m_known.sumAskedFor(m_body); // its contents are then read once
    const analysis::SaveOutcome saved =
        analysis::ImageIntake::save(m_body, decision.target, options, knownPictures());
    m_body.release();
    switch (saved.result) {
    case analysis::SaveOutcome::Result::Saved:
        listSaved(saved.target);
        // The Referer the picture was asked with: the page whose links held it.
        recordSaved(saved.target, size, request.referer, std::move(sum));
        postNextLink();
        return;
    case analysis::SaveOutcome::Result::Skipped:
        LogLine(saved.line);
        postNextLink();
        return;
    case analysis::SaveOutcome::Result::Halted:
        halt(saved.line);
        return;
    }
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
