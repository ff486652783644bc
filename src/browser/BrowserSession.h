#pragma once
// BrowserSession: everything a browser window fetches, without the window. It asks a connection
// pool of its own (net/ConnectionPool.h: a few kept connections per site) for one exchange per
// document and per picture, and applies the browser's rules: what is taken from and kept in the
// program-wide cache, the cookies sent and recorded, the login prompt and the retry with its
// answer, the refusal of secure (https) pages while secure sites are off, the proxy, the bound
// on a body held in memory. Documents go one at a time, the pictures of the page one after
// another from a queue; a page and its pictures share the site's kept connection. The window asks
// it for documents and pictures as its display wants them and shows what the session reports.
//
// PAGE LOADS. startPage (Go, Back, Forward) and followLink (a link clicked in the page) each
// begin a page load. A document request that arrives while another is on its way ends that one
// first: its answer still comes, with what had arrived (the display drops an answer it no longer
// waits for by its id). A login question belongs to its page load: answered after the next page
// load began, or after the session is gone, the answer does nothing.
//
// THE PICTURE QUEUE. Pictures the cache does not hold are fetched in the order asked for, one at
// a time. The queue is emptied by startPage, stop, a document request that finds a document being
// fetched, and a link click that finds any fetch under way; the picture being fetched then is
// ended and dropped unseen (neither cached nor reported). A picture that fails or is cut off is
// skipped; the queue goes on.
//
// SETTINGS. The session reads its settings through the source it was given: secure sites at
// each document request, the proxy at each startPage, and both whenever a login or a site is
// compared, so a change in the options counts from its next use.
//
// Nothing here waits: every operation returns at once, and the session goes on from its
// exchanges' events, through the event loop. All of it runs on the owner thread.
//
// EVENT CONTRACTS. Every event is an optional std::function member fired through a Trigger*
// operation that does nothing when none is bound; the handler is called through a copy of the
// bound function. A handler must neither destroy the session nor call its operations (it may
// keep the login answer and call it later, from the event loop).
//
//   OnStatus(sender, text)            the status line: "Initializing..." as a document is asked
//                                     for, "Receiving <url>" while a body arrives, "Received."
//                                     when a document's body has ended, "Finished." for a
//                                     document from the cache and when the picture queue has run
//                                     empty, "Aborted." after stop, and the reasons for a refused
//                                     secure page and a body cut off at the bound.
//   OnProgress(sender, received, length)
//                                     a body's progress against its announced length (fired only
//                                     when a length was announced); length < 0: nothing under
//                                     way any more, the progress display empties.
//   OnAddressChange(sender, url)      the address the window shows: each document's URL as it is
//                                     asked for (after a refused secure page: none), and each
//                                     relocation of the first document of a page load.
//   OnDocument(sender, answer)        exactly once for each document request (unless its login
//                                     question is dropped, see PAGE LOADS): from the cache, from
//                                     the server, or empty when refused or unreachable. May come
//                                     from inside requestDocument.
//   OnPicture(sender, asker, url, bytes)
//                                     a queued picture has arrived whole with "200 OK"; `asker`
//                                     is the mark given with its request. Never inside
//                                     requestPicture.
//   OnLoginWanted(sender, answer)     a document's server asked for a login (401). Call `answer`
//                                     once, later, with the user's name and password (the
//                                     document is asked for again with them) or nothing (the
//                                     server's answer is shown as it came).

#include "browser/Cache.h"
#include "net/ConnectionPool.h"
#include "net/ProxySetting.h"
#include "net/Site.h"
#include "platform/Liveness.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vornak::net {
class TCookie;
} // namespace vornak::net

namespace vornak::browser {

// What a document is to be shown as.
enum class DocumentKind { Html, Text, Image, Other };

// One document the display wants.
struct DocumentRequest {
    std::uint64_t id = 0; // the display's number for it, handed back with the answer
    std::string url;      // absolute, or a path on the server of the last document
    std::string query;    // form data: appended to a GET's URL, the body of a POST
    bool isGet = true;
    bool reload = false;                     // a fresh copy: not taken from the cache
    DocumentKind guess = DocumentKind::Html; // the display's guess from the URL
};

// The answer to a DocumentRequest.
struct DocumentAnswer {
    std::uint64_t id = 0;
    std::string url; // the address to show it under (the relocated one when it was relocated)
    DocumentKind kind = DocumentKind::Html; // from the content type; the guess when unknown
    std::string_view bytes;                 // valid during the call
};

struct Credentials {
    std::string username;
    std::string password;
};

// The settings the session follows.
struct BrowserSettings {
    bool secureSites = false; // "Follow secure (https) sites"
    net::ProxySetting proxy;
};

class BrowserSession {
  public:
    using SettingsSource = std::function<BrowserSettings()>;
    using LoginAnswer = std::function<void(std::optional<Credentials> login)>;

    // A document or picture is held whole in memory: one that grows past this is cut off and
    // shows empty. The crawl's bound for a page.
    static constexpr std::int64_t MaxBodyBytes = std::int64_t(64) << 20;
    // Connections kept open to one site: a page, its frames and its pictures share them.
    static constexpr int ConnectionsPerSite = 4;

    // `cache` and `cookies` are the program's and outlive the session.
    BrowserSession(TCache& cache, net::TCookie& cookies, SettingsSource settings);
    virtual ~BrowserSession(); // ends every fetch; no event fires from inside or afterwards
    BrowserSession(const BrowserSession&) = delete;
    BrowserSession& operator=(const BrowserSession&) = delete;

    // ---- Operations.
    // A page load the user asked for (Go, Back, Forward): ends what is under way, empties the
    // picture queue, sends no Referer with the first document, takes the proxy from the
    // settings.
    void startPage();
    // A link of the page was clicked: a page load; ends what is under way, if anything is.
    void followLink();
    // Ends every fetch and empties the picture queue; says "Aborted.".
    void stop();
    // Ask for a document (see OnDocument). A document request finds the previous one answered.
    void requestDocument(const DocumentRequest& request);
    // A picture of the page: the cached bytes at once, or null when it is queued (OnPicture
    // reports it when it arrives). `asker` is the caller's mark, handed back untouched.
    TCachedBody requestPicture(const std::string& url, std::uintptr_t asker);

    // ---- State.
    // The login the user gave, when it belongs to the server `url` names.
    std::optional<Credentials> credentialsFor(const std::string& url) const;
    // What the open login question asks for (the site and realm): valid from OnLoginWanted
    // until it is answered.
    const net::LoginQuestion& loginQuestion() const { return m_loginQuestion; }
    // No fetch under way, no picture queued, no login question open.
    bool idle() const;
    // Pictures queued, the one being fetched included.
    std::size_t pendingPictureCount() const { return m_pictures.size(); }
    // Body bytes received so far for the current (or last) document and picture.
    std::int64_t documentBytesReceived() const { return m_documentReceived; }
    std::int64_t pictureBytesReceived() const { return m_pictureReceived; }
    // The connections the session's requests go over (for tests: what was opened and kept).
    const net::ConnectionPool& connections() const { return m_pool; }

    // ---- Events (contracts above).
    std::function<void(BrowserSession& sender, const std::string& text)> OnStatus;
    std::function<void(BrowserSession& sender, std::int64_t received, std::int64_t length)>
        OnProgress;
    std::function<void(BrowserSession& sender, const std::string& url)> OnAddressChange;
    std::function<void(BrowserSession& sender, const DocumentAnswer& answer)> OnDocument;
    std::function<void(BrowserSession& sender, std::uintptr_t asker, const std::string& url,
                       std::string_view bytes)>
        OnPicture;
    std::function<void(BrowserSession& sender, LoginAnswer answer)> OnLoginWanted;

  protected:
    virtual void TriggerStatus(const std::string& text);
    virtual void TriggerProgress(std::int64_t received, std::int64_t length);
    virtual void TriggerAddressChange(const std::string& url);
    virtual void TriggerDocument(const DocumentAnswer& answer);
    virtual void TriggerPicture(std::uintptr_t asker, const std::string& url,
                                std::string_view bytes);
    virtual void TriggerLoginWanted(LoginAnswer answer);

  private:
    struct DocumentFetch;
    struct PictureFetch;
    struct QueuedPicture {
        std::string url;
        std::uintptr_t asker = 0;
    };
    struct GivenLogin {
        Credentials credentials;
        net::Site site; // the server that asked for it, the only one it goes to
    };

    bool fetching() const { return m_document || m_picture; }
    void endEverything();
    void emptyPictureQueue();
    void applySettings(const BrowserSettings& settings, bool withProxy);
    void rememberUrlLogin(const std::string& url);
    // Run `step` from the event loop unless the session is gone by then.
    void later(std::function<void()> step);

    // Documents.
    void startDocumentFetch(std::unique_ptr<DocumentFetch> fetch);
    void bindDocument(net::Exchange& exchange);
    void documentArriving(net::Exchange& exchange);
    void documentDone();
    // A document ended by a newer request, stop or a click: its answer still comes, later, with
    // what had arrived.
    void endDocument();
    void askLogin(std::unique_ptr<DocumentFetch> fetch);
    void loginAnswered(std::optional<Credentials> login);
    void deliver(const DocumentFetch& fetch, std::string_view bytes);
    void deliverFetched(const DocumentFetch& fetch, std::string_view bytes);
    // Past MaxBodyBytes: empties the body, ends the exchange and says so.
    bool cutIfTooLarge(net::Exchange& exchange, net::TMemoryStream& body);
    void showProgress(const net::Exchange& exchange);

    // Pictures.
    void nextPicture();
    void pictureArriving(net::Exchange& exchange);
    void pictureDone();

    TCache& m_cache;
    net::TCookie& m_cookies;
    SettingsSource m_settings;

    // The page load now under way; a login answer holds a watch of it.
    platform::Liveness m_pageLoad;
    // The session itself, for the steps it posts to the event loop.
    platform::Liveness m_life;
    std::uint64_t m_fetchesMade = 0;      // numbers each fetch, so a posted step finds its own
    std::deque<QueuedPicture> m_pictures; // the front one is being fetched while m_picture is
    // Until the first document of a page load has ended, its relocations show as the address.
    bool m_relocationsShown = false;
    // What the next document request carries: the Referer (the last document fetched; none
    // after startPage), the address of the page shown (the last document's, after its
    // relocations: the pictures' Referer, and the server of a URL given as a path) and the
    // login the user gave.
    std::string m_referer;
    std::string m_pageAddress;
    std::optional<GivenLogin> m_login;
    std::int64_t m_documentReceived = 0;
    std::int64_t m_pictureReceived = 0;
    // The document being fetched, the picture being fetched (the queue's front), and the
    // document whose login question is open.
    std::unique_ptr<DocumentFetch> m_document;
    std::unique_ptr<PictureFetch> m_picture;
    std::unique_ptr<DocumentFetch> m_awaitingLogin;
    net::LoginQuestion m_loginQuestion;

    // Last, so it goes first: its connections close while the exchanges are still whole, and
    // no event of theirs fires from then on.
    net::ConnectionPool m_pool;
};

} // namespace vornak::browser
