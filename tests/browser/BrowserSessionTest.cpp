// The browser's fetching without a window, against nginx and the scripted servers on loopback:
// documents from the server and the cache, the picture queue, relocations, cookies, the login
// question, the refusal of secure pages, Stop, the bound on a body, what a replaced page load
// leaves behind, and the connections a page and its pictures go over (kept HTTP/1.1, and the
// streams of one HTTP/2 connection to a secure site).
#include "browser/BrowserSession.h"

#include "net/Cookie.h"

#include "Compress.h"
#include "EventWait.h"
#include "KeptServer.h"
#include "NginxServer.h"
#include "PictureFiles.h"
#include "RandomBytes.h"
#include "ScriptServer.h"
#include "TestCertificates.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vornak::browser {
namespace {

using namespace std::chrono_literals;
using test::NginxServer;

// About 80 MiB of one letter, deflated (zlib format): a small answer that inflates past the
// session's 64 MiB bound.
const std::string& deflateBomb() {
    static const std::string bomb =
        test::compressed(std::string(std::size_t(80) << 20, 'x'), test::Wrapper::Zlib, 9);
    return bomb;
}

struct Document {
    std::uint64_t id;
    std::string url;
    DocumentKind kind;
    std::string bytes;
};

struct Picture {
    std::uintptr_t asker;
    std::string url;
    std::string bytes;
};

// A session with every report it makes written down.
class SessionRecord {
  public:
    SessionRecord(TCache& cache, net::TCookie& cookies, const BrowserSettings& settings)
        : session(cache, cookies, [&settings] { return settings; }) {
        session.OnStatus = [this](BrowserSession&, const std::string& text) {
            statuses.push_back(text);
        };
        session.OnProgress = [this](BrowserSession&, std::int64_t, std::int64_t length) {
            lastLength = length;
        };
        session.OnAddressChange = [this](BrowserSession&, const std::string& url) {
            addresses.push_back(url);
        };
        session.OnDocument = [this](BrowserSession&, const DocumentAnswer& a) {
            documents.push_back({a.id, a.url, a.kind, std::string(a.bytes)});
        };
        session.OnPicture = [this](BrowserSession&, std::uintptr_t asker, const std::string& url,
                                   std::string_view bytes) {
            pictures.push_back({asker, url, std::string(bytes)});
        };
        session.OnLoginWanted = [this](BrowserSession&, BrowserSession::LoginAnswer answer) {
            login = std::move(answer);
        };
    }

    void ask(std::uint64_t id, const std::string& url) {
        DocumentRequest request;
        request.id = id;
        request.url = url;
        session.requestDocument(request);
    }

    // Ask for `url` and wait for its answer; a failure and an empty document when none comes.
    const Document& load(std::uint64_t id, const std::string& url) {
        static const Document none{};
        const std::size_t before = documents.size();
        ask(id, url);
        if (test::waitUntil([&] { return documents.size() > before; })) return documents.back();
        ADD_FAILURE() << "no answer for " << url;
        return none;
    }

    bool settle() {
        return test::waitUntil([&] { return session.idle(); });
    }

    BrowserSession session;
    std::vector<std::string> statuses;
    std::vector<std::string> addresses;
    std::vector<Document> documents;
    std::vector<Picture> pictures;
    std::int64_t lastLength = 0;
    BrowserSession::LoginAnswer login;
};

class BrowserSessionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        VORNAK_SKIP_WITHOUT_NGINX();
        server.writeFile("page.html", "<body>page</body>");
        server.writeFile("a.html", "<body>a</body>");
        server.writeFile("pics/a.gif", test::makeGif(40, 30, 1));
        server.writeFile("pics/b.jpg", test::makeJpeg(40, 30, 2));
        server.writeFile("private/p.html", "<body>secret page</body>");
        server.writeFile("slow/big.html", "<body>" + std::string(300000, 'x') + "</body>");
        server.writeFile("slow/p1.jpg", test::makeJpeg(600, 600, 3, 100));
        server.writeFile("bomb/page.html", deflateBomb());
        server.writeFile("bomb/big.jpg", deflateBomb());
        server.addLocation("location ~ ^/bomb/(page.html|big.jpg)$ { default_type text/html; "
                           "add_header Content-Encoding deflate; }");
        server.addRedirect("/old.html", "/page.html");
        server.addRedirect("/old-too.html", "/a.html");
        server.addSetCookie("/page.html", {"sess=abc"});
        server.addBasicAuth("/private/", "user", "secret");
        server.addLocation("location /slow/ { limit_rate 4k; }");
        ASSERT_TRUE(server.start()) << server.lastError();
        record.emplace(cache, cookies, settings);
        record->session.startPage();
    }

    std::string url(const std::string& path) const { return server.url(path); }

    std::size_t requestsFor(const std::string& path) const {
        std::size_t count = 0;
        for (const std::string& line : server.requestLines())
            count += line.find(" " + path + " ") != std::string::npos;
        return count;
    }

    NginxServer server;
    TCache cache;
    net::TCookie cookies;
    BrowserSettings settings;
    std::optional<SessionRecord> record;
};

TEST_F(BrowserSessionTest, ADocumentComesFromTheServerThenFromTheCache) {
    const Document first = record->load(1, url("/a.html"));
    EXPECT_EQ(first.id, 1u);
    EXPECT_EQ(first.url, url("/a.html"));
    EXPECT_EQ(first.kind, DocumentKind::Html);
    EXPECT_EQ(first.bytes, "<body>a</body>");
    EXPECT_EQ(record->statuses.front(), "Initializing...");
    EXPECT_NE(
        std::find(record->statuses.begin(), record->statuses.end(), "Receiving " + url("/a.html")),
        record->statuses.end());
    EXPECT_EQ(record->statuses.back(), "Received.");
    EXPECT_EQ(record->addresses, std::vector<std::string>{url("/a.html")});
    ASSERT_TRUE(cache.Find(url("/a.html")));

    // Asked again, it is answered from the cache inside the call, without a request.
    record->ask(2, url("/a.html"));
    ASSERT_EQ(record->documents.size(), 2u);
    EXPECT_EQ(record->documents[1].id, 2u);
    EXPECT_EQ(record->documents[1].bytes, "<body>a</body>");
    EXPECT_EQ(record->statuses.back(), "Finished.");
    ASSERT_TRUE(server.waitForRequests(1));
    test::pumpFor(50ms);
    EXPECT_EQ(server.requestLines(), std::vector<std::string>{"GET /a.html HTTP/1.1"});
}

// Pictures the cache holds come at once and leave the status alone; the others are fetched
// one after another in the order asked for, a missing one skipped, and the status says
// "Finished." when the queue has run empty.
TEST_F(BrowserSessionTest, PicturesComeFromTheCacheOrFromTheQueueInOrder) {
    const std::string cachedGif = test::makeGif(40, 30, 1);
    cache.Add(url("/pics/a.gif"), cachedGif);
    record->load(1, url("/page.html"));
    ASSERT_TRUE(record->settle());
    const TCachedBody cached = record->session.requestPicture(url("/pics/a.gif"), 1);
    ASSERT_TRUE(cached);
    EXPECT_EQ(*cached, cachedGif);
    EXPECT_EQ(record->statuses.back(), "Received.");

    EXPECT_FALSE(record->session.requestPicture(url("/pics/missing.gif"), 2));
    EXPECT_FALSE(record->session.requestPicture(url("/pics/b.jpg"), 3));
    EXPECT_EQ(record->session.pendingPictureCount(), 2u);
    ASSERT_TRUE(record->settle());

    ASSERT_EQ(record->pictures.size(), 1u);
    EXPECT_EQ(record->pictures[0].asker, 3u);
    EXPECT_EQ(record->pictures[0].url, url("/pics/b.jpg"));
    EXPECT_EQ(record->pictures[0].bytes, test::makeJpeg(40, 30, 2));
    EXPECT_EQ(record->statuses.back(), "Finished.");
    EXPECT_TRUE(cache.Find(url("/pics/b.jpg")));
    EXPECT_FALSE(cache.Find(url("/pics/missing.gif"))) << "only OK answers are cached";
    EXPECT_EQ(requestsFor("/pics/a.gif"), 0u);
    const auto lines = server.requestLines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1], "GET /pics/missing.gif HTTP/1.1");
    EXPECT_EQ(lines[2], "GET /pics/b.jpg HTTP/1.1");
}

// A relocated document is answered under its new address; the address the window shows follows
// the relocation only for the first document of a page load.
TEST_F(BrowserSessionTest, ARelocatedDocumentIsAnsweredUnderItsNewAddress) {
    const Document first = record->load(1, url("/old.html"));
    EXPECT_EQ(first.url, url("/page.html"));
    EXPECT_EQ(first.bytes, "<body>page</body>");
    EXPECT_EQ(record->addresses, (std::vector<std::string>{url("/old.html"), url("/page.html")}));

    record->addresses.clear();
    const Document second = record->load(2, url("/old-too.html"));
    EXPECT_EQ(second.url, url("/a.html"));
    EXPECT_EQ(record->addresses, std::vector<std::string>{url("/old-too.html")});
}

// A cookie a document's server set goes back to it with the next document and picture.
TEST_F(BrowserSessionTest, ACookieGoesBackToTheServerThatSetIt) {
    record->load(1, url("/page.html"));
    EXPECT_EQ(cookies.cookiesFor("127.0.0.1", false), "sess=abc");
    record->load(2, url("/a.html"));
    record->session.requestPicture(url("/pics/b.jpg"), 1);
    ASSERT_TRUE(record->settle());
    ASSERT_TRUE(server.waitForRequests(3));
    const auto logged = server.requests();
    ASSERT_EQ(logged.size(), 3u);
    EXPECT_EQ(logged[0].cookie, "");
    EXPECT_EQ(logged[1].cookie, "sess=abc");
    EXPECT_EQ(logged[2].cookie, "sess=abc");
}

// A 401 asks the login question; cancelled, the server's answer shows as it came, answered,
// the document is asked for again with the login, which then belongs to that server alone.
TEST_F(BrowserSessionTest, TheLoginQuestionRetriesWithItsAnswer) {
    record->ask(1, url("/private/p.html"));
    ASSERT_TRUE(test::waitUntil([&] { return bool(record->login); }));
    EXPECT_FALSE(record->session.idle()) << "a login question is open";
    EXPECT_TRUE(record->documents.empty());
    std::exchange(record->login, nullptr)(std::nullopt);
    ASSERT_EQ(record->documents.size(), 1u);
    EXPECT_NE(record->documents[0].bytes.find("401"), std::string::npos);
    EXPECT_FALSE(record->session.credentialsFor(url("/private/p.html")));
    EXPECT_EQ(server.requests().size(), 1u);

    record->ask(2, url("/private/p.html"));
    ASSERT_TRUE(test::waitUntil([&] { return bool(record->login); }));
    std::exchange(record->login, nullptr)(Credentials{"user", "secret"});
    ASSERT_TRUE(test::waitUntil([&] { return record->documents.size() == 2; }));
    EXPECT_EQ(record->documents[1].id, 2u);
    EXPECT_EQ(record->documents[1].bytes, "<body>secret page</body>");
    ASSERT_TRUE(server.waitForRequests(3));
    EXPECT_EQ(server.requests().back().authorization.rfind("Basic ", 0), 0u);
    EXPECT_TRUE(cache.Find(url("/private/p.html")));
    const std::optional<Credentials> login = record->session.credentialsFor(url("/a.html"));
    ASSERT_TRUE(login);
    EXPECT_EQ(login->username, "user");
    EXPECT_EQ(login->password, "secret");
    EXPECT_FALSE(record->session.credentialsFor(
        "http://127.0.0.2:" + std::to_string(server.port()) + "/a.html"));
}

// With secure sites off an https document is not asked for at all: it is answered empty at once
// and the status names the setting.
TEST_F(BrowserSessionTest, ASecurePageIsRefusedWhileSecureSitesAreOff) {
    test::ScriptServer secure;
    secure.addReply(test::ScriptServer::Reply::whole("HTTP/1.0 200 OK\r\n\r\n<body>no</body>"));
    const std::string page = "https://127.0.0.1:" + std::to_string(secure.port()) + "/page.html";
    record->ask(7, page);
    ASSERT_EQ(record->documents.size(), 1u);
    EXPECT_EQ(record->documents[0].id, 7u);
    EXPECT_EQ(record->documents[0].url, page);
    EXPECT_TRUE(record->documents[0].bytes.empty());
    EXPECT_NE(record->statuses.back().find("Follow secure (https) sites"), std::string::npos);
    EXPECT_TRUE(record->addresses.empty());
    test::pumpFor(100ms);
    EXPECT_EQ(secure.connectionCount(), 0u);
    EXPECT_TRUE(record->session.idle());
}

// Stop ends the document under way; its answer still brings what had arrived, uncached.
TEST_F(BrowserSessionTest, StopEndsTheDocumentWithWhatArrived) {
    record->ask(1, url("/slow/big.html"));
    ASSERT_TRUE(test::waitUntil([&] { return record->session.documentBytesReceived() > 0; }));
    EXPECT_GT(record->lastLength, 0);
    record->session.stop();
    EXPECT_EQ(record->statuses.back(), "Aborted.");
    EXPECT_LT(record->lastLength, 0) << "the progress display empties";
    ASSERT_TRUE(test::waitUntil([&] { return !record->documents.empty(); }));
    EXPECT_EQ(record->documents[0].bytes.rfind("<body>xxx", 0), 0u);
    EXPECT_FALSE(cache.Find(url("/slow/big.html")));
}

// What a page load left under way is dropped once the next one begins: the picture being
// fetched is neither reported nor cached, and the login question's answer does nothing.
TEST_F(BrowserSessionTest, AReplacedPageLoadsAnswersAreDropped) {
    record->session.requestPicture(url("/slow/p1.jpg"), 1);
    ASSERT_TRUE(test::waitUntil([&] { return record->session.pictureBytesReceived() > 0; }, 10s));
    record->session.startPage();
    EXPECT_EQ(record->session.pendingPictureCount(), 0u);
    ASSERT_TRUE(record->settle());
    test::pumpFor(50ms);
    EXPECT_TRUE(record->pictures.empty());
    EXPECT_FALSE(cache.Find(url("/slow/p1.jpg")));

    // The next page's pictures come as usual.
    record->session.requestPicture(url("/pics/b.jpg"), 2);
    ASSERT_TRUE(record->settle());
    ASSERT_EQ(record->pictures.size(), 1u);
    EXPECT_EQ(record->pictures[0].asker, 2u);

    record->ask(3, url("/private/p.html"));
    ASSERT_TRUE(test::waitUntil([&] { return bool(record->login); }));
    const std::size_t requests = server.requests().size();
    record->session.followLink();
    EXPECT_TRUE(record->session.idle());
    std::exchange(record->login, nullptr)(Credentials{"user", "secret"});
    test::pumpFor(100ms);
    EXPECT_EQ(server.requests().size(), requests) << "no retry for a replaced page load";
    EXPECT_TRUE(std::none_of(record->documents.begin(), record->documents.end(),
                             [](const Document& d) { return d.id == 3; }));
    EXPECT_FALSE(record->session.credentialsFor(url("/private/p.html")));
}

// A document or picture that inflates past 64 MiB is cut off at the bound and shows empty, with
// the reason in the status line; the queue goes on with the next picture.
TEST_F(BrowserSessionTest, ABodyPastTheBoundIsCutOff) {
    const Document page = record->load(1, url("/bomb/page.html"));
    EXPECT_TRUE(page.bytes.empty());
    EXPECT_NE(record->statuses.back().find("Body too large (over 67108864 bytes)"),
              std::string::npos)
        << record->statuses.back();

    record->session.requestPicture(url("/bomb/big.jpg"), 1);
    record->session.requestPicture(url("/pics/b.jpg"), 2);
    ASSERT_TRUE(record->settle());
    ASSERT_EQ(record->pictures.size(), 1u);
    EXPECT_EQ(record->pictures[0].asker, 2u);
    EXPECT_FALSE(cache.Find(url("/bomb/big.jpg")));
}

// A length announced past the bound ends the request as soon as it is read, without waiting
// for 64 MiB to arrive (here they never would).
TEST_F(BrowserSessionTest, ABodyAnnouncedPastTheBoundIsCutOffAtOnce) {
    test::ScriptServer boaster;
    test::ScriptServer::Reply reply = test::ScriptServer::Reply::whole(
        "HTTP/1.0 200 OK\r\nContent-Length: 100000000\r\n\r\n<html>");
    reply.keepOpen = true;
    boaster.addReply(reply);
    const Document page = record->load(1, boaster.url("/huge.html"));
    EXPECT_TRUE(page.bytes.empty());
    EXPECT_NE(record->statuses.back().find("Body too large (over 67108864 bytes)"),
              std::string::npos)
        << record->statuses.back();
}

// The path a request head asks for ("/a" from "GET /a HTTP/1.1").
std::string pathOf(const std::string& head) {
    const auto from = head.find(' ') + 1;
    return head.substr(from, head.find(' ', from) - from);
}

test::KeptServer::Answer answerWith(const std::string& status, const std::string& body) {
    return {"HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(body.size()) +
            "\r\n\r\n" + body};
}

// A page, its pictures (a missing one among them, whose error answer is read to its end) and the
// next page go over one kept connection, each picture with the page as its Referer; a form's data
// goes on a new connection, as a POST is never sent twice.
TEST(BrowserSessionConnections, APageAndItsPicturesShareOneKeptConnection) {
    const std::string gif = test::makeGif(40, 30, 1);
    test::KeptServer server([&gif](const test::KeptServer::Asked& asked) {
        const std::string path = pathOf(asked.head);
        if (path == "/missing.gif") return answerWith("404 Not Found", "not here");
        if (path.ends_with(".gif")) return answerWith("200 OK", gif);
        return answerWith("200 OK", "<body>" + path + "</body>");
    });
    TCache cache;
    net::TCookie cookies;
    const BrowserSettings settings;
    SessionRecord record(cache, cookies, settings);
    record.session.startPage();
    record.load(1, server.url("/page.html"));
    record.session.requestPicture(server.url("/a.gif"), 1);
    record.session.requestPicture(server.url("/missing.gif"), 2);
    record.session.requestPicture(server.url("/b.gif"), 3);
    ASSERT_TRUE(record.settle());
    ASSERT_EQ(record.pictures.size(), 2u);
    EXPECT_EQ(record.pictures[0].asker, 1u);
    EXPECT_EQ(record.pictures[1].asker, 3u);
    EXPECT_EQ(record.pictures[1].bytes, gif);
    EXPECT_EQ(record.load(2, server.url("/next.html")).bytes, "<body>/next.html</body>");
    EXPECT_EQ(server.connections(), 1u);

    DocumentRequest form;
    form.id = 3;
    form.url = server.url("/form.html");
    form.query = "p=1";
    form.isGet = false;
    record.session.requestDocument(form);
    ASSERT_TRUE(test::waitUntil([&] { return record.documents.size() == 3; }));
    EXPECT_EQ(record.documents[2].bytes, "<body>/form.html</body>");
    EXPECT_EQ(server.connections(), 2u);

    const std::vector<std::string> heads = server.heads();
    ASSERT_EQ(heads.size(), 6u);
    for (std::size_t i = 1; i <= 3; ++i)
        EXPECT_NE(heads[i].find("\r\nReferer: " + server.url("/page.html") + "\r\n"),
                  std::string::npos)
            << heads[i];
    EXPECT_EQ(heads[5].rfind("POST /form.html HTTP/1.1\r\n", 0), 0u) << heads[5];
}

// A secure site that offers HTTP/2: the page, its pictures (a missing one among them) and the
// next page are streams of one connection, each answer byte for byte what the server holds;
// the pictures arrive in the order asked for, and the one that arrived is taken from the cache
// when asked again.
TEST(BrowserSessionConnections, ASecurePageAndItsPicturesAreStreamsOfOneHttp2Connection) {
    VORNAK_SKIP_WITHOUT_NGINX();
    test::TestCertificates certs;
    ASSERT_TRUE(certs.ready()) << certs.lastError();
    NginxServer server;
    const std::string page = "<body><img src=\"a.jpg\"><img src=\"b.gif\"></body>";
    // Each picture and the next page come in many frames.
    const std::string jpeg = test::makeJpeg(900, 700, 5, 100);
    const std::string gif = test::makeGif(300, 200, 6);
    const std::string next = "<body>" + test::randomBytes(100 * 1024, 7) + "</body>";
    server.writeFile("page.html", page);
    server.writeFile("a.jpg", jpeg);
    server.writeFile("b.gif", gif);
    server.writeFile("next.html", next);
    const test::TestCertificates::Pair pair = certs.trusted();
    server.enableTls(pair.certificate, pair.key);
    server.enableHttp2();
    ASSERT_TRUE(server.start()) << server.lastError();
    ::setenv("VORNAK_TLS_CA_FILE", certs.caFile().c_str(), 1);

    TCache cache;
    net::TCookie cookies;
    BrowserSettings settings;
    settings.secureSites = true;
    SessionRecord record(cache, cookies, settings);
    record.session.startPage();
    const Document first = record.load(1, server.url("/page.html"));
    record.session.requestPicture(server.url("/a.jpg"), 1);
    record.session.requestPicture(server.url("/missing.gif"), 2);
    record.session.requestPicture(server.url("/b.gif"), 3);
    const bool settled = record.settle();
    const Document second = record.load(2, server.url("/next.html"));
    ::unsetenv("VORNAK_TLS_CA_FILE");

    EXPECT_EQ(first.url, server.url("/page.html"));
    EXPECT_EQ(first.bytes, page);
    ASSERT_TRUE(settled);
    ASSERT_EQ(record.pictures.size(), 2u);
    EXPECT_EQ(record.pictures[0].asker, 1u);
    EXPECT_TRUE(record.pictures[0].bytes == jpeg) << "byte for byte";
    EXPECT_EQ(record.pictures[1].asker, 3u);
    EXPECT_TRUE(record.pictures[1].bytes == gif) << "byte for byte";
    EXPECT_TRUE(second.bytes == next) << "byte for byte";
    const TCachedBody cached = record.session.requestPicture(server.url("/a.jpg"), 4);
    ASSERT_TRUE(cached);
    EXPECT_TRUE(*cached == jpeg);

    ASSERT_TRUE(server.waitForRequests(5));
    const auto logged = server.requests();
    std::vector<std::string> lines;
    std::set<std::string> connections;
    for (const auto& r : logged) {
        lines.push_back(r.line);
        connections.insert(r.connection);
    }
    EXPECT_EQ(lines, (std::vector<std::string>{"GET /page.html HTTP/2.0", "GET /a.jpg HTTP/2.0",
                                               "GET /missing.gif HTTP/2.0", "GET /b.gif HTTP/2.0",
                                               "GET /next.html HTTP/2.0"}));
    EXPECT_EQ(connections.size(), 1u) << "one connection carries every stream";
}

} // namespace
} // namespace vornak::browser
