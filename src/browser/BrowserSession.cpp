#include "browser/BrowserSession.h"

#include "net/BodyLimit.h"
#include "net/Cookie.h"
#include "net/HttpCli.h"
#include "net/UrlScheme.h"

namespace vornak::browser {

namespace {

// Goes out as the From: header of both clients, as the browser always sent it.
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
    DocumentRequest request;
    std::string url; // with a GET form's query appended
    std::unique_ptr<net::TMemoryStream> body;
    std::unique_ptr<net::TMemoryStream> form; // POST data
    TCachedBody received; // the answer that asked for a login, never null once asked
};

struct BrowserSession::PictureFetch {
    platform::Liveness::Watch queue; // the picture queue it was taken from
    bool tooLarge = false;           // cut off at MaxBodyBytes: the queue goes on without it
    std::unique_ptr<net::TMemoryStream> body;
    std::uintptr_t asker = 0;
};

BrowserSession::BrowserSession(TCache& cache, net::TCookie& cookies, SettingsSource settings)
    : m_cache(cache), m_cookies(cookies), m_settings(std::move(settings)),
      m_documentClient(std::make_unique<net::THttpCli>()),
      m_pictureClient(std::make_unique<net::THttpCli>()) {
    m_documentClient->Sender = kSenderText;
    m_pictureClient->Sender = kSenderText;
    bindClients();
}

BrowserSession::~BrowserSession() {
    // The clients go first, while everything their handlers touch is still whole.
    m_documentClient.reset();
    m_pictureClient.reset();
}

void BrowserSession::bindClients() {
    m_documentClient->OnCommand = [this](net::THttpCli& sender, std::string&) {
        TriggerStatus("Receiving " + sender.URL);
    };
    m_documentClient->OnDocData = [this](net::THttpCli& sender, const char*, std::size_t) {
        if (!endIfTooLarge(sender)) showProgress(sender);
    };
    m_documentClient->OnDocEnd = [this](net::THttpCli&) { TriggerStatus("Received."); };
    m_documentClient->OnLocationChange = [this](net::THttpCli& sender) {
        if (m_relocationsShown) TriggerAddressChange(sender.Location());
    };
    // Cookies belong to the server that set them (the Host header's, not a proxy's).
    m_documentClient->OnCookie = [this](net::THttpCli& sender, const std::string& cookieText,
                                        bool&) {
        m_cookies.addCookie(sender.HeaderHost(), cookieText);
    };
    m_documentClient->OnRequestDone = [this](net::THttpCli&, net::THttpRequest,
                                             std::uint16_t error) { documentDone(error); };
    m_pictureClient->OnCommand = m_documentClient->OnCommand;
    m_pictureClient->OnDocData = m_documentClient->OnDocData;
    m_pictureClient->OnRequestDone = [this](net::THttpCli&, net::THttpRequest,
                                            std::uint16_t error) { pictureDone(error); };
}

// ---- page loads

void BrowserSession::startPage() {
    if (!idleClients()) endEverything();
    m_pageLoad.renew();
    m_awaitingLogin.reset();
    m_documentClient->Reference.clear();
    applyProxy(m_settings());
    emptyPictureQueue();
    m_relocationsShown = true;
}

void BrowserSession::followLink() {
    m_pageLoad.renew();
    m_awaitingLogin.reset();
    m_relocationsShown = true;
    if (!idleClients()) endEverything();
}

void BrowserSession::stop() {
    endEverything();
    TriggerStatus("Aborted.");
}

void BrowserSession::endEverything() {
    emptyPictureQueue();
    if (m_documentClient->State() != net::httpReady) m_documentClient->Abort();
    if (m_pictureClient->State() != net::httpReady) m_pictureClient->Abort();
    TriggerProgress(0, -1);
}

void BrowserSession::emptyPictureQueue() {
    m_pictures.clear();
    m_pictureQueue.renew();
}

bool BrowserSession::idleClients() const {
    return m_documentClient->State() == net::httpReady &&
           m_pictureClient->State() == net::httpReady;
}

void BrowserSession::applyProxy(const BrowserSettings& s) {
    net::UseProxy(*m_documentClient, s.proxy);
    net::UseProxy(*m_pictureClient, s.proxy);
}

bool BrowserSession::idle() const {
    return idleClients() && m_pictures.empty() && !m_awaitingLogin;
}

std::int64_t BrowserSession::documentBytesReceived() const {
    return m_documentClient->RcvdCount();
}

std::int64_t BrowserSession::pictureBytesReceived() const {
    return m_pictureClient->RcvdCount();
}

std::optional<Credentials> BrowserSession::credentialsFor(const std::string& url) const {
    const net::THttpCli& client = *m_documentClient;
    if (client.CredentialSite.empty() ||
        net::SiteOf(url, m_settings().secureSites) != client.CredentialSite)
        return std::nullopt;
    return Credentials{client.Username, client.Password};
}

// ---- documents

void BrowserSession::requestDocument(const DocumentRequest& request) {
    TriggerStatus("Initializing...");
    if (m_documentClient->State() != net::httpReady) endEverything();

    auto fetch = std::make_unique<DocumentFetch>();
    fetch->request = request;
    std::string url = request.url;
    if (!net::IsHttpUrl(url) && url.find("://") == std::string::npos)
        url = "http://" + m_documentClient->HeaderHost() + url;
    const bool secureSites = m_settings().secureSites;
    m_documentClient->SecureSites = secureSites;
    m_pictureClient->SecureSites = secureSites;
    if (net::IsHttpsUrl(url) && !secureSites) {
        // Without the setting a secure page is not fetched at all (the client would ask for it
        // in plain HTTP); the display gets an empty answer and the status says why.
        TriggerDocument({request.id, request.url, request.guess, {}});
        TriggerStatus("Secure (https) sites are not followed; turn on \"Follow secure (https) "
                      "sites\" in the options:  " +
                      request.url);
        return;
    }
    const std::string host = net::HostOf(url);
    m_documentClient->Cookie =
        host.empty() ? m_cookies.cookiesFor(m_documentClient->HeaderHost(), net::IsHttpsUrl(url))
                     : m_cookies.cookiesForUrl(url, secureSites);
    if (!request.query.empty() && !request.isGet) {
        fetch->form = std::make_unique<net::TMemoryStream>();
        fetch->form->Write(request.query.data(), request.query.size());
        fetch->form->Seek(0);
    } else if (!request.query.empty()) {
        url += (url.find('?') != std::string::npos ? "&" : "?") + request.query;
    }
    fetch->url = url;
    TriggerAddressChange(url);

    // A posted form's answer depends on what was posted, not only on the URL: it is neither
    // taken from the cache nor kept in it.
    if (!request.reload && !fetch->form) {
        if (const TCachedBody cached = m_cache.Find(url)) {
            TriggerStatus("Finished.");
            fetch->request.guess = kindFor(m_cache.GetContentType(url), request.guess);
            deliver(*fetch, *cached, false);
            return;
        }
    }
    startDocumentFetch(std::move(fetch));
}

void BrowserSession::startDocumentFetch(std::unique_ptr<DocumentFetch> fetch) {
    net::THttpCli& client = *m_documentClient;
    fetch->body = std::make_unique<net::TMemoryStream>();
    if (fetch->form) fetch->form->Seek(0);
    client.URL = fetch->url;
    client.BodyStream = fetch->body.get();
    client.PostStream = fetch->form.get();
    try {
        if (fetch->request.isGet || !fetch->form)
            client.GetASync();
        else
            client.PostASync();
    } catch (const net::EHttpException&) {
        client.BodyStream = nullptr;
        client.PostStream = nullptr;
        deliver(*fetch, {}, false);
        return;
    }
    m_documentsInFlight.push_back(std::move(fetch));
}

void BrowserSession::documentDone(std::uint16_t error) {
    if (m_documentsInFlight.empty()) return;
    std::unique_ptr<DocumentFetch> fetch = std::move(m_documentsInFlight.front());
    m_documentsInFlight.pop_front();
    net::THttpCli& client = *m_documentClient;
    const bool current = client.BodyStream == fetch->body.get();
    if (current) {
        client.BodyStream = nullptr;
        client.PostStream = nullptr;
    }
    m_relocationsShown = false;
    const auto body = std::make_shared<const std::string>(fetch->body->Take());
    if (!current) {
        // Ended by a newer request (stop, a click): the display still gets what arrived.
        deliver(*fetch, *body, false);
        return;
    }
    if (error == 0 && client.ResponseText() == "OK" && client.RcvdCount() > 0 && !fetch->form) {
        m_cache.Add(client.URL, body);
        m_cache.SetContentType(client.URL, client.ContentType());
    }
    if (client.ResponseCode() == 401) {
        fetch->received = body;
        askLogin(std::move(fetch));
        return;
    }
    deliver(*fetch, *body, true);
}

void BrowserSession::askLogin(std::unique_ptr<DocumentFetch> fetch) {
    m_awaitingLogin = std::move(fetch);
    const net::THttpCli& client = *m_documentClient;
    m_loginQuestion = {net::SiteOf(client.Location(), m_settings().secureSites).text(),
                       net::RealmOf(client.ResponseHead())};
    TriggerLoginWanted(m_pageLoad.guarded(
        [this](std::optional<Credentials> login) { loginAnswered(std::move(login)); }));
}

void BrowserSession::loginAnswered(std::optional<Credentials> login) {
    std::unique_ptr<DocumentFetch> fetch = std::move(m_awaitingLogin);
    if (!fetch) return; // answered before
    net::THttpCli& client = *m_documentClient;
    if (!login || client.State() != net::httpReady) {
        deliver(*fetch, *fetch->received, true);
        return;
    }
    // What the prompt gave belongs to the server that asked (after any relocation), and goes
    // to no other.
    client.Username = login->username;
    client.Password = login->password;
    client.CredentialSite = net::SiteOf(client.Location(), m_settings().secureSites);
    startDocumentFetch(std::move(fetch));
}

void BrowserSession::deliver(const DocumentFetch& fetch, std::string_view bytes, bool fetched) {
    DocumentAnswer answer{fetch.request.id, fetch.url, fetch.request.guess, bytes};
    if (fetched) {
        net::THttpCli& client = *m_documentClient;
        client.Reference = client.URL;
        answer.url = client.Location();
        answer.kind = kindFor(client.ContentType(), fetch.request.guess);
    }
    TriggerDocument(answer);
}

bool BrowserSession::endIfTooLarge(net::THttpCli& client) {
    if (!net::overBodyLimit(client, MaxBodyBytes)) return false;
    if (auto* body = dynamic_cast<net::TMemoryStream*>(client.BodyStream)) body->Clear();
    if (&client == m_pictureClient.get() && !m_picturesInFlight.empty())
        m_picturesInFlight.front()->tooLarge = true;
    const std::string url = client.URL;
    client.Abort();
    TriggerStatus(net::bodyTooLargeLine(MaxBodyBytes, url));
    return true;
}

void BrowserSession::showProgress(net::THttpCli& client) {
    TriggerStatus("Receiving " + client.URL);
    if (client.BodyLength() >= 0) TriggerProgress(client.RcvdCount(), client.BodyLength());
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
    net::THttpCli& client = *m_pictureClient;
    if (client.State() != net::httpReady) return; // its end continues the queue
    auto fetch = std::make_unique<PictureFetch>();
    fetch->queue = m_pictureQueue.watch();
    fetch->body = std::make_unique<net::TMemoryStream>();
    fetch->asker = next.asker;
    client.Cookie = m_cookies.cookiesForUrl(next.url, m_settings().secureSites);
    client.BodyStream = fetch->body.get();
    client.URL = next.url;
    client.Reference = m_documentClient->Location();
    try {
        client.GetASync();
    } catch (const net::EHttpException&) {
        client.BodyStream = nullptr;
        return;
    }
    m_picturesInFlight.push_back(std::move(fetch));
}

void BrowserSession::pictureDone(std::uint16_t error) {
    if (m_picturesInFlight.empty()) return;
    std::unique_ptr<PictureFetch> fetch = std::move(m_picturesInFlight.front());
    m_picturesInFlight.pop_front();
    net::THttpCli& client = *m_pictureClient;
    if (client.BodyStream == fetch->body.get()) client.BodyStream = nullptr;
    const std::string& text = client.ResponseText();
    // A fetch from a queue that has since been emptied, or one that was aborted, ends here.
    if (fetch->queue.expired() || (text == "Connection aborted on request" && !fetch->tooLarge))
        return;
    if (!m_pictures.empty()) m_pictures.pop_front();
    if (error == 0 && text == "OK" && client.RcvdCount() > 0) {
        const auto body = std::make_shared<const std::string>(fetch->body->Take());
        m_cache.Add(client.URL, body);
        m_cache.SetContentType(client.URL, client.ContentType());
        TriggerPicture(fetch->asker, client.URL, *body);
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
