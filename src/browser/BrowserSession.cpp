#include "browser/BrowserSession.h"

#include "net/BodyLimit.h"
#include "net/Cookie.h"
#include "net/HttpEncodings.h"
#include "net/UrlScheme.h"
#include "platform/EventLoop.h"

namespace vornak::browser {

namespace {

// Goes out as the From: header of every request, as the browser always sent it.
const char* const kSenderText = "Mozilla/4.61%20[en]%20(Win98;%20U)";

// The document kind for a content type; any other type leaves the display's guess.
DocumentKind kindFor(const std::string& contentType, DocumentKind guess) {
    if (contentType == "image/jpeg" || contentType == "image/gif") return DocumentKind::Image;
    if (contentType == "text/text") return DocumentKind::Text;
    if (contentType == "text/html") return DocumentKind::Html;
    return guess;
}

} // namespace

// One document the display asked for, from request to answer (a login retry keeps it).
struct BrowserSession::DocumentFetch {
    std::uint64_t serial = 0;
    DocumentRequest request;
    std::string url;    // with a GET form's query appended
    std::string cookie; // the Cookie header it goes out with
    std::string form;   // POST data; empty for a GET
    net::TMemoryStream body;
    std::unique_ptr<net::Exchange> exchange; // the last attempt's
    TCachedBody received; // the answer that asked for a login, never null once asked
};

struct BrowserSession::PictureFetch {
    std::uint64_t serial = 0;
    std::uintptr_t asker = 0;
    net::TMemoryStream body;
    std::unique_ptr<net::Exchange> exchange;
};

BrowserSession::BrowserSession(TCache& cache, net::TCookie& cookies, SettingsSource settings)
    : m_cache(cache), m_cookies(cookies), m_settings(std::move(settings)),
      m_pool(
          [] {
              net::ClientOptions options;
              options.Sender = kSenderText;
              options.KeepAlive = true;
              return options;
          }(),
          ConnectionsPerSite) {}

// The pool goes first (the last member), then the fetches: nothing fires meanwhile.
BrowserSession::~BrowserSession() = default;

void BrowserSession::later(std::function<void()> step) {
    platform::MessageQueue::forCurrentThread().postTask(m_life.guard(), std::move(step));
}

// ---- page loads

void BrowserSession::startPage() {
    if (fetching()) endEverything();
    m_pageLoad.renew();
    m_awaitingLogin.reset();
    m_referer.clear();
    applySettings(m_settings(), true);
    emptyPictureQueue();
    m_relocationsShown = true;
}

void BrowserSession::followLink() {
    m_pageLoad.renew();
    m_awaitingLogin.reset();
    m_relocationsShown = true;
    if (fetching()) endEverything();
}

void BrowserSession::stop() {
    endEverything();
    TriggerStatus("Aborted.");
}

void BrowserSession::endEverything() {
    emptyPictureQueue();
    endDocument();
    TriggerProgress(0, -1);
}

// The picture being fetched ends with its queue (its exchange leaves its connection): it is
// neither cached nor reported.
void BrowserSession::emptyPictureQueue() {
    m_pictures.clear();
    m_picture.reset();
}

// The secure-sites setting counts for every request from now on, the proxy (with `withProxy`)
// too; connections kept under other settings are closed.
void BrowserSession::applySettings(const BrowserSettings& settings, bool withProxy) {
    net::ClientOptions options = m_pool.options();
    options.SecureSites = settings.secureSites;
    if (withProxy) net::UseProxy(options, settings.proxy);
    if (options != m_pool.options()) m_pool.setOptions(options);
}

// A login written in a URL (user:pass@host) belongs to that URL's site from then on, as one
// given at the prompt does.
void BrowserSession::rememberUrlLogin(const std::string& url) {
    if (url.find('@') == std::string::npos) return;
    std::string proto, user, password, host, port, path;
    net::ParseURL(url, proto, user, password, host, port, path);
    if (!user.empty() || !password.empty())
        m_login = GivenLogin{{user, password}, net::SiteOf(url, m_pool.options().SecureSites)};
}

bool BrowserSession::idle() const {
    return !fetching() && m_pictures.empty() && !m_awaitingLogin;
}

std::optional<Credentials> BrowserSession::credentialsFor(const std::string& url) const {
    if (!m_login || net::SiteOf(url, m_settings().secureSites) != m_login->site)
        return std::nullopt;
    return m_login->credentials;
}

// ---- documents

void BrowserSession::requestDocument(const DocumentRequest& request) {
    TriggerStatus("Initializing...");
    if (m_document) endEverything();

    auto fetch = std::make_unique<DocumentFetch>();
    fetch->request = request;
    std::string url = request.url;
    // A path goes to the server of the last document.
    const std::string lastServer = net::HostAndPort(m_pageAddress);
    if (!net::IsHttpUrl(url) && url.find("://") == std::string::npos)
        url = "http://" + lastServer + url;
    const BrowserSettings settings = m_settings();
    const bool secureSites = settings.secureSites;
    applySettings(settings, false);
    if (net::IsHttpsUrl(url) && !secureSites) {
        // Without the setting a secure page is not fetched at all (the client would ask for it
        // in plain HTTP); the display gets an empty answer and the status says why.
        TriggerDocument({request.id, request.url, request.guess, {}});
        TriggerStatus("Secure (https) sites are not followed; turn on \"Follow secure (https) "
                      "sites\" in the options:  " +
                      request.url);
        return;
    }
    // A URL without a host goes nowhere (its exchange fails), and no cookie with it.
    if (!net::HostOf(url).empty()) fetch->cookie = m_cookies.cookiesForUrl(url, secureSites);
    if (!request.query.empty() && !request.isGet)
        fetch->form = request.query;
    else if (!request.query.empty())
        url += (url.find('?') != std::string::npos ? "&" : "?") + request.query;
    fetch->url = url;
    TriggerAddressChange(url);

    // A posted form's answer depends on what was posted, not only on the URL: it is neither
    // taken from the cache nor kept in it.
    if (!request.reload && fetch->form.empty()) {
        if (const TCachedBody cached = m_cache.Find(url)) {
            TriggerStatus("Finished.");
            fetch->request.guess = kindFor(m_cache.GetContentType(url), request.guess);
            deliver(*fetch, *cached);
            return;
        }
    }
    startDocumentFetch(std::move(fetch));
}

void BrowserSession::startDocumentFetch(std::unique_ptr<DocumentFetch> fetch) {
    rememberUrlLogin(fetch->url);
    net::Exchange::Request wire;
    wire.url = fetch->url;
    wire.method = fetch->form.empty() ? net::Exchange::Method::Get : net::Exchange::Method::Post;
    wire.form = fetch->form;
    wire.referer = m_referer;
    wire.cookie = fetch->cookie;
    // The login goes with every document; the client sends it to its own site alone, wherever
    // a relocation leads.
    if (m_login) {
        wire.username = m_login->credentials.username;
        wire.password = m_login->credentials.password;
        wire.credentialSite = m_login->site;
    }
    fetch->serial = ++m_fetchesMade;
    fetch->body.Clear();
    fetch->exchange = std::make_unique<net::Exchange>(std::move(wire));
    bindDocument(*fetch->exchange);
    fetch->exchange->setBody(&fetch->body);
    m_pageAddress = fetch->url;
    m_documentReceived = 0;
    m_document = std::move(fetch);
    m_pool.start(*m_document->exchange);
}

void BrowserSession::bindDocument(net::Exchange& exchange) {
    exchange.onHeadEnd = [this](net::Exchange& ex) {
        TriggerStatus("Receiving " + ex.request().url);
    };
    exchange.onData = [this](net::Exchange& ex, const char*, std::size_t) { documentArriving(ex); };
    exchange.onRelocation = [this](net::Exchange& ex) {
        m_pageAddress = ex.response().location;
        if (m_relocationsShown) TriggerAddressChange(m_pageAddress);
    };
    // Cookies belong to the server that set them (the Host header's, not a proxy's).
    exchange.onCookie = [this](net::Exchange&, const std::string& text, const std::string& host) {
        m_cookies.addCookie(host, text);
    };
    exchange.onDone = [this](net::Exchange&) { documentDone(); };
}

void BrowserSession::documentArriving(net::Exchange& exchange) {
    m_documentReceived = exchange.response().received;
    if (!cutIfTooLarge(exchange, m_document->body)) {
        showProgress(exchange);
        return;
    }
    // Its end comes later, as an exchange's end comes, and shows it empty.
    const std::uint64_t serial = m_document->serial;
    later([this, serial] {
        if (m_document && m_document->serial == serial) documentDone();
    });
}

void BrowserSession::documentDone() {
    std::unique_ptr<DocumentFetch> fetch = std::move(m_document);
    const net::Response& response = fetch->exchange->response();
    m_relocationsShown = false;
    m_pageAddress = response.location;
    m_documentReceived = response.received;
    const bool whole = response.ok() && response.received > 0;
    if (whole) TriggerStatus("Received.");
    const auto body = std::make_shared<const std::string>(fetch->body.Take());
    if (whole && response.reason == "OK" && fetch->form.empty()) {
        m_cache.Add(fetch->url, body);
        m_cache.SetContentType(fetch->url, response.contentType);
    }
    if (response.code == 401) {
        fetch->received = body;
        askLogin(std::move(fetch));
        return;
    }
    deliverFetched(*fetch, *body);
}

void BrowserSession::endDocument() {
    if (!m_document) return;
    std::shared_ptr<DocumentFetch> fetch = std::move(m_document);
    fetch->exchange.reset();
    later([this, fetch] { deliver(*fetch, fetch->body.data()); });
}

void BrowserSession::askLogin(std::unique_ptr<DocumentFetch> fetch) {
    const net::Response& response = fetch->exchange->response();
    m_loginQuestion = {net::SiteOf(response.location, m_settings().secureSites).text(),
                       net::RealmOf(response.head)};
    m_awaitingLogin = std::move(fetch);
    TriggerLoginWanted(m_pageLoad.guarded(
        [this](std::optional<Credentials> login) { loginAnswered(std::move(login)); }));
}

void BrowserSession::loginAnswered(std::optional<Credentials> login) {
    std::unique_ptr<DocumentFetch> fetch = std::move(m_awaitingLogin);
    if (!fetch) return; // answered before
    if (!login || m_document) {
        deliverFetched(*fetch, *fetch->received);
        return;
    }
    // What the prompt gave belongs to the server that asked (after any relocation), and goes
    // to no other.
    m_login = GivenLogin{std::move(*login), net::SiteOf(fetch->exchange->response().location,
                                                        m_settings().secureSites)};
    startDocumentFetch(std::move(fetch));
}

void BrowserSession::deliver(const DocumentFetch& fetch, std::string_view bytes) {
    TriggerDocument({fetch.request.id, fetch.url, fetch.request.guess, bytes});
}

// A document fetched to its end: shown under its address after relocations, as its type says,
// and the Referer of the next one.
void BrowserSession::deliverFetched(const DocumentFetch& fetch, std::string_view bytes) {
    const net::Response& response = fetch.exchange->response();
    m_referer = fetch.url;
    TriggerDocument({fetch.request.id, response.location,
                     kindFor(response.contentType, fetch.request.guess), bytes});
}

bool BrowserSession::cutIfTooLarge(net::Exchange& exchange, net::TMemoryStream& body) {
    if (!net::overBodyLimit(exchange.response(), MaxBodyBytes)) return false;
    body.Clear();
    const std::string url = exchange.request().url;
    exchange.cancel();
    TriggerStatus(net::bodyTooLargeLine(MaxBodyBytes, url));
    return true;
}

void BrowserSession::showProgress(const net::Exchange& exchange) {
    const net::Response& response = exchange.response();
    TriggerStatus("Receiving " + exchange.request().url);
    if (response.bodyLength >= 0) TriggerProgress(response.received, response.bodyLength);
}

// ---- pictures

TCachedBody BrowserSession::requestPicture(const std::string& url, std::uintptr_t asker) {
    if (TCachedBody cached = m_cache.Find(url)) return cached;
    const bool wasEmpty = m_pictures.empty();
    m_pictures.push_back({url, asker});
    if (wasEmpty) nextPicture();
    return nullptr;
}

void BrowserSession::nextPicture() {
    if (m_pictures.empty()) {
        TriggerStatus("Finished.");
        return;
    }
    const QueuedPicture& next = m_pictures.front();
    if (next.url.empty()) return; // an empty entry stops the queue until the next page load
    if (m_picture) return;        // its end continues the queue
    net::Exchange::Request wire;
    wire.url = next.url;
    wire.referer = m_pageAddress;
    wire.cookie = m_cookies.cookiesForUrl(next.url, m_settings().secureSites);
    auto fetch = std::make_unique<PictureFetch>();
    fetch->serial = ++m_fetchesMade;
    fetch->asker = next.asker;
    fetch->exchange = std::make_unique<net::Exchange>(std::move(wire));
    net::Exchange& exchange = *fetch->exchange;
    exchange.onHeadEnd = [this](net::Exchange& ex) {
        TriggerStatus("Receiving " + ex.request().url);
    };
    exchange.onData = [this](net::Exchange& ex, const char*, std::size_t) { pictureArriving(ex); };
    exchange.onDone = [this](net::Exchange&) { pictureDone(); };
    exchange.setBody(&fetch->body);
    m_pictureReceived = 0;
    m_picture = std::move(fetch);
    m_pool.start(exchange);
}

void BrowserSession::pictureArriving(net::Exchange& exchange) {
    m_pictureReceived = exchange.response().received;
    if (!cutIfTooLarge(exchange, m_picture->body)) {
        showProgress(exchange);
        return;
    }
    // Skipped: the queue goes on from the event loop, as after any failed picture.
    const std::uint64_t serial = m_picture->serial;
    later([this, serial] {
        if (m_picture && m_picture->serial == serial) pictureDone();
    });
}

void BrowserSession::pictureDone() {
    std::unique_ptr<PictureFetch> fetch = std::move(m_picture);
    const net::Response& response = fetch->exchange->response();
    const std::string& url = fetch->exchange->request().url;
    m_pictureReceived = response.received;
    if (!m_pictures.empty()) m_pictures.pop_front();
    if (response.ok() && response.reason == "OK" && response.received > 0) {
        const auto body = std::make_shared<const std::string>(fetch->body.Take());
        m_cache.Add(url, body);
        m_cache.SetContentType(url, response.contentType);
        TriggerPicture(fetch->asker, url, *body);
    }
    nextPicture();
}

// ---- events

void BrowserSession::TriggerStatus(const std::string& text) {
    if (auto handler = OnStatus) handler(*this, text);
}
void BrowserSession::TriggerProgress(std::int64_t received, std::int64_t length) {
    if (auto handler = OnProgress) handler(*this, received, length);
}
void BrowserSession::TriggerAddressChange(const std::string& url) {
    if (auto handler = OnAddressChange) handler(*this, url);
}
void BrowserSession::TriggerDocument(const DocumentAnswer& answer) {
    if (auto handler = OnDocument) handler(*this, answer);
}
void BrowserSession::TriggerPicture(std::uintptr_t asker, const std::string& url,
                                    std::string_view bytes) {
    if (auto handler = OnPicture) handler(*this, asker, url, bytes);
}
void BrowserSession::TriggerLoginWanted(LoginAnswer answer) {
    if (auto handler = OnLoginWanted) handler(*this, std::move(answer));
}

} // namespace vornak::browser
