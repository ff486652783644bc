// The HTTP client's persistent connections: several requests on one connection against nginx,
// answers that end by their framing, answers that must not keep the connection, and a kept
// connection that the server has dropped meanwhile.
#include "net/HttpCli.h"

#include "EventWait.h"
#include "HttpRecorder.h"
#include "KeptServer.h"
#include "NginxServer.h"
#include "RandomBytes.h"
#include "TestCertificates.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace vornak::net;
using vornak::test::fetch;
using vornak::test::KeptServer;
using vornak::test::NginxServer;
using vornak::test::pumpFor;
using vornak::test::randomBytes;
using vornak::test::Recorder;
using vornak::test::TestCertificates;
using vornak::test::waitUntil;
using namespace std::chrono_literals;

namespace {

// The value of a response head field (first one), "" when absent.
std::string headField(const THttpCli& http, const std::string& name) {
    for (const std::string& line : http.ResponseHead())
        if (line.rfind(name + ": ", 0) == 0) return line.substr(name.size() + 2);
    return {};
}

const std::string kOk = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhi";

} // namespace

// nginx names the connection of each answer: a file with a length, an answer sent chunked, a
// HEAD, a 204 and a 304 (neither has a body: they must end without waiting for a close), all
// on one connection, each body exact.
TEST(HttpCliKeepAlive, ManyAnswersShareOneNginxConnection) {
    VORNAK_SKIP_WITHOUT_NGINX();
    NginxServer server;
    const std::string file = randomBytes(100000, 3);
    server.writeFile("ka/file.bin", file);
    // Server-side includes leave the length open: nginx sends such an answer chunked.
    server.writeFile("ka/chunked.html", "<p>a<!--# echo var=\"ssi_part\" -->b</p>");
    server.addLocation("location /ka/ { keepalive_timeout 60s; ssi on; if_modified_since before; "
                       "add_header X-Connection $connection; "
                       "set $ssi_part \"-middle-\"; }");
    server.addLocation("location = /ka/empty { keepalive_timeout 60s; "
                       "add_header X-Connection $connection; return 204; }");
    ASSERT_TRUE(server.start()) << server.lastError();

    THttpCli http;
    http.KeepAlive = true;
    int connects = 0;
    http.OnSessionConnected = [&connects](THttpCli&) { ++connects; };
    std::vector<std::string> connectionIds;
    std::string body;

    ASSERT_TRUE(fetch(http, server.url("/ka/file.bin"), body));
    EXPECT_EQ(http.ResponseCode(), 200);
    EXPECT_TRUE(body == file) << "length-framed body differs";
    connectionIds.push_back(headField(http, "X-Connection"));

    ASSERT_TRUE(fetch(http, server.url("/ka/chunked.html"), body));
    EXPECT_EQ(headField(http, "Transfer-Encoding"), "chunked");
    EXPECT_EQ(body, "<p>a-middle-b</p>");
    connectionIds.push_back(headField(http, "X-Connection"));

    ASSERT_TRUE(fetch(http, server.url("/ka/file.bin"), body, httpHEAD));
    EXPECT_EQ(http.BodyLength(), static_cast<std::int64_t>(file.size()));
    EXPECT_EQ(body, "");
    connectionIds.push_back(headField(http, "X-Connection"));

    ASSERT_TRUE(fetch(http, server.url("/ka/empty"), body));
    EXPECT_EQ(http.ResponseCode(), 204);
    connectionIds.push_back(headField(http, "X-Connection"));

    http.ModifiedSince = 73051; // 1 Jan 2100: the file has not changed since
    ASSERT_TRUE(fetch(http, server.url("/ka/file.bin"), body));
    http.ModifiedSince = 0;
    EXPECT_EQ(http.ResponseCode(), 304);
    EXPECT_EQ(body, "");
    connectionIds.push_back(headField(http, "X-Connection"));

    ASSERT_TRUE(fetch(http, server.url("/ka/file.bin"), body));
    EXPECT_TRUE(body == file) << "body after the answers without one differs";
    connectionIds.push_back(headField(http, "X-Connection"));

    EXPECT_EQ(http.DoneError(), 0);
    EXPECT_EQ(connects, 1);
    ASSERT_FALSE(connectionIds.front().empty());
    for (const std::string& id : connectionIds)
        EXPECT_EQ(id, connectionIds.front());
    ASSERT_TRUE(server.waitForRequests(6));
    EXPECT_EQ(server.requests().at(0).line, "GET /ka/file.bin HTTP/1.1");
    EXPECT_EQ(server.requests().at(0).host, server.hostPort());
}

// nginx refusing to keep a connection (keep-alive off for a location) says "Connection: close":
// the next request goes on a new connection.
TEST(HttpCliKeepAlive, NginxClosingTheConnectionGetsANewOne) {
    VORNAK_SKIP_WITHOUT_NGINX();
    NginxServer server;
    server.writeFile("once/a.txt", "first");
    server.writeFile("ka/b.txt", "second");
    server.addLocation("location /once/ { add_header X-Connection $connection; }");
    server.addLocation("location /ka/ { keepalive_timeout 60s; "
                       "add_header X-Connection $connection; }");
    ASSERT_TRUE(server.start()) << server.lastError();

    THttpCli http;
    http.KeepAlive = true;
    std::string body;
    ASSERT_TRUE(fetch(http, server.url("/once/a.txt"), body));
    EXPECT_EQ(body, "first");
    const std::string first = headField(http, "X-Connection");
    ASSERT_TRUE(fetch(http, server.url("/ka/b.txt"), body));
    EXPECT_EQ(body, "second");
    EXPECT_EQ(http.DoneError(), 0);
    EXPECT_NE(headField(http, "X-Connection"), first);
}

// Two GETs: whether the first answer leaves its connection for the second, and that its body is
// the document, whatever follows it.
TEST(HttpCliKeepAlive, WhichAnswersKeepTheConnection) {
    struct Case {
        const char* name;
        std::string answer;
        KeptServer::Then then;
        bool kept;
    };
    const Case cases[] = {
        {"HTTP/1.1 with a length", kOk, KeptServer::Then::Wait, true},
        {"HTTP/1.1 chunked",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nhi\r\n0\r\n\r\n",
         KeptServer::Then::Wait, true},
        {"after 100 Continue", "HTTP/1.1 100 Continue\r\n\r\n" + kOk, KeptServer::Then::Wait, true},
        {"HTTP/1.0 asking to keep it",
         "HTTP/1.0 200 OK\r\nConnection: Keep-Alive\r\nContent-Length: 2\r\n\r\nhi",
         KeptServer::Then::Wait, true},
        {"HTTP/1.0", "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nhi", KeptServer::Then::Wait,
         false},
        {"Connection: close", "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 2\r\n\r\nhi",
         KeptServer::Then::Wait, false},
        {"ended by the close", "HTTP/1.1 200 OK\r\n\r\nhi", KeptServer::Then::Close, false},
        {"bytes beyond the length", kOk + "XYZ", KeptServer::Then::Wait, false},
        {"more than a room beyond the length", kOk + std::string(20000, 'X'),
         KeptServer::Then::Wait, false},
        {"bytes beyond the last chunk",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nhi\r\n0\r\n\r\nXYZ",
         KeptServer::Then::Wait, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KeptServer server([&c](std::size_t, std::size_t request) {
            if (request == 0) return KeptServer::Answer{c.answer, c.then};
            return KeptServer::Answer{"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nagain"};
        });
        THttpCli http;
        http.KeepAlive = true;
        std::string body;
        ASSERT_TRUE(fetch(http, server.url("/a"), body));
        EXPECT_EQ(http.DoneError(), 0);
        EXPECT_EQ(http.ResponseCode(), 200);
        EXPECT_EQ(body, "hi");
        ASSERT_TRUE(fetch(http, server.url("/b"), body));
        EXPECT_EQ(http.DoneError(), 0);
        EXPECT_EQ(body, c.kept ? "again" : "hi");
        EXPECT_EQ(server.connections(), c.kept ? 1u : 2u);
    }
}

// The server drops the kept connection when the next request comes (closed or reset before any
// byte of its answer): the request still succeeds, sent again on a new connection, and its owner
// sees one request.
TEST(HttpCliKeepAlive, ADroppedConnectionIsReplacedOnce) {
    struct Case {
        const char* name;
        KeptServer::Answer second; // on the first connection
    };
    const Case cases[] = {
        {"closed at the next request", {"", KeptServer::Then::Close}},
        {"reset at the next request", {"", KeptServer::Then::Reset}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KeptServer server([&c](std::size_t connection, std::size_t request) {
            if (connection == 0 && request == 1) return c.second;
            return KeptServer::Answer{kOk};
        });
        THttpCli http;
        http.KeepAlive = true;
        std::string body;
        ASSERT_TRUE(fetch(http, server.url("/a"), body));
        Recorder rec(http);
        TMemoryStream stream;
        http.BodyStream = &stream;
        http.URL = server.url("/b");
        http.GetASync();
        ASSERT_TRUE(rec.waitDone());
        EXPECT_EQ(rec.doneError, 0);
        EXPECT_EQ(stream.data(), "hi");
        EXPECT_EQ(rec.count("RequestHeaderBegin"), 1u);
        EXPECT_EQ(rec.count("DocBegin"), 1u);
        pumpFor(50ms);
        EXPECT_EQ(rec.done, 1);
        EXPECT_EQ(server.connections(), 2u);
        const std::vector<std::string> heads = server.heads();
        ASSERT_EQ(heads.size(), 3u);
        EXPECT_EQ(heads[2], heads[1]) << "the request went again as it was";
    }
}

// The server closes right after its answer: the next request simply connects anew.
TEST(HttpCliKeepAlive, AConnectionClosedWhileIdleIsNotUsed) {
    KeptServer server([](std::size_t, std::size_t) {
        return KeptServer::Answer{kOk, KeptServer::Then::Close};
    });
    THttpCli http;
    http.KeepAlive = true;
    std::string body;
    ASSERT_TRUE(fetch(http, server.url("/a"), body));
    ASSERT_TRUE(waitUntil([&http] { return !http.Connected(); }));
    ASSERT_TRUE(fetch(http, server.url("/b"), body));
    EXPECT_EQ(http.DoneError(), 0);
    EXPECT_EQ(body, "hi");
    EXPECT_EQ(server.connections(), 2u);
}

// A POST is never sent twice: on a kept connection that the server drops, it fails.
TEST(HttpCliKeepAlive, APostOnADroppedConnectionIsNotRepeated) {
    KeptServer server([](std::size_t connection, std::size_t request) {
        if (connection == 0 && request == 1) return KeptServer::Answer{"", KeptServer::Then::Close};
        return KeptServer::Answer{kOk};
    });
    THttpCli http;
    http.KeepAlive = true;
    std::string body;
    ASSERT_TRUE(fetch(http, server.url("/a"), body));
    TMemoryStream post;
    post.Write("x=1", 3);
    post.Seek(0);
    http.PostStream = &post;
    Recorder rec(http);
    http.URL = server.url("/form");
    http.PostASync();
    ASSERT_TRUE(rec.waitDone());
    EXPECT_NE(rec.doneError, 0);
    EXPECT_EQ(server.connections(), 1u);
    EXPECT_EQ(server.heads().size(), 2u);
}

// Another server, a failed request or the owner closing it: the kept connection is not used.
TEST(HttpCliKeepAlive, TheKeptConnectionServesItsServerOnly) {
    KeptServer one([](std::size_t, std::size_t) { return KeptServer::Answer{kOk}; });
    KeptServer two([](std::size_t, std::size_t) { return KeptServer::Answer{kOk}; });
    THttpCli http;
    http.KeepAlive = true;
    std::string body;
    ASSERT_TRUE(fetch(http, one.url("/a"), body));
    ASSERT_TRUE(fetch(http, two.url("/a"), body));
    ASSERT_TRUE(fetch(http, one.url("/b"), body));
    EXPECT_EQ(one.connections(), 2u);
    EXPECT_EQ(two.connections(), 1u);

    http.CloseIdle();
    EXPECT_FALSE(http.Connected());
    ASSERT_TRUE(fetch(http, one.url("/c"), body));
    EXPECT_EQ(one.connections(), 3u);

    // Aborted while its answer is awaited: that connection is closed, never reused.
    http.OnStateChange = [](THttpCli& s) {
        if (s.State() == httpWaitingHeader) s.Abort();
    };
    ASSERT_TRUE(fetch(http, one.url("/d"), body));
    EXPECT_EQ(http.DoneError(), httpErrAborted);
    http.OnStateChange = nullptr;
    ASSERT_TRUE(fetch(http, one.url("/e"), body));
    EXPECT_EQ(http.DoneError(), 0);
    EXPECT_EQ(one.connections(), 4u);
}

// With connections opened ahead asked for too, the kept connection is the only one.
TEST(HttpCliKeepAlive, NoConnectionIsOpenedAheadBesideAKeptOne) {
    KeptServer server([](std::size_t, std::size_t) { return KeptServer::Answer{kOk}; });
    THttpCli http;
    http.KeepAlive = true;
    http.ConnectAhead = true;
    std::string body;
    for (const char* path : {"/a", "/b", "/c"}) {
        ASSERT_TRUE(fetch(http, server.url(path), body));
        EXPECT_EQ(body, "hi");
    }
    pumpFor(50ms);
    EXPECT_EQ(server.connections(), 1u);
}

// Off, and through a proxy, the request is HTTP/1.0 with the Host as before, and the
// connection is not kept.
TEST(HttpCliKeepAlive, OffOrThroughAProxySpeaksHttp10AsBefore) {
    KeptServer server([](std::size_t, std::size_t) {
        return KeptServer::Answer{kOk, KeptServer::Then::Close};
    });
    const struct {
        const char* name;
        bool keepAlive;
        bool proxy;
        std::string requestLine;
    } cases[] = {
        {"off", false, false, "GET /a HTTP/1.0\r\n"},
        {"through a proxy", true, true, "GET " + server.url("/a") + " HTTP/1.0\r\n"},
    };
    std::size_t connections = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        THttpCli http;
        http.KeepAlive = c.keepAlive;
        if (c.proxy) http.Proxy = server.url("");
        std::string body;
        ASSERT_TRUE(fetch(http, server.url("/a"), body));
        EXPECT_EQ(body, "hi");
        ASSERT_TRUE(fetch(http, server.url("/b"), body));
        connections += 2;
        EXPECT_EQ(server.connections(), connections);
        const std::string head = server.heads().at(connections - 2);
        EXPECT_EQ(head.substr(0, c.requestLine.size()), c.requestLine);
        EXPECT_NE(head.find("Host: 127.0.0.1\r\n"), std::string::npos);
        EXPECT_EQ(head.find("Connection:"), std::string::npos);
    }
}

// On a kept connection, as on a new one, the request head is built from the event loop, not
// inside the call.
TEST(HttpCliKeepAlive, TheRequestOnAKeptConnectionGoesFromTheEventLoop) {
    KeptServer server([](std::size_t, std::size_t) { return KeptServer::Answer{kOk}; });
    THttpCli http;
    http.KeepAlive = true;
    std::string body;
    ASSERT_TRUE(fetch(http, server.url("/a"), body));
    Recorder rec(http);
    http.URL = server.url("/b");
    http.GetASync();
    EXPECT_EQ(rec.events, std::vector<std::string>{"State NotConnected"});
    ASSERT_TRUE(rec.waitDone());
    EXPECT_EQ(rec.doneError, 0);
    EXPECT_EQ(rec.count("SessionConnected"), 0u);
    EXPECT_EQ(rec.count("Command GET /b HTTP/1.1"), 1u);
    EXPECT_EQ(server.connections(), 1u);
}

// Over TLS the kept connection carries its secure channel on: several answers, one handshake.
TEST(HttpCliKeepAlive, ASecureConnectionIsKeptToo) {
    VORNAK_SKIP_WITHOUT_NGINX();
    TestCertificates certs;
    ASSERT_TRUE(certs.ready()) << certs.lastError();
    const TestCertificates::Pair pair = certs.trusted();
    ASSERT_FALSE(pair.certificate.empty()) << certs.lastError();
    NginxServer server;
    server.enableTls(pair.certificate, pair.key);
    const std::string file = randomBytes(50000, 9);
    server.writeFile("ka/file.bin", file);
    server.addLocation("location /ka/ { keepalive_timeout 60s; "
                       "add_header X-Connection $connection; }");
    ASSERT_TRUE(server.start()) << server.lastError();
    ::setenv("VORNAK_TLS_CA_FILE", certs.caFile().c_str(), 1);

    THttpCli http;
    http.KeepAlive = true;
    http.SecureSites = true;
    int connects = 0;
    http.OnSessionConnected = [&connects](THttpCli&) { ++connects; };
    std::string body;
    std::vector<std::string> ids;
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(fetch(http, server.url("/ka/file.bin"), body));
        EXPECT_EQ(http.DoneError(), 0);
        EXPECT_TRUE(body == file) << "body " << i << " differs";
        ids.push_back(headField(http, "X-Connection"));
    }
    ::unsetenv("VORNAK_TLS_CA_FILE");
    EXPECT_EQ(connects, 1);
    EXPECT_EQ(ids.at(1), ids.at(0));
    EXPECT_EQ(ids.at(2), ids.at(0));
}

// A relocation to the same server has its body read and dropped, and its connection carries the
// next hop; one whose end is not known, or that goes to another server, leaves its connection
// behind. The document is the last hop's, whatever came before it.
TEST(HttpCliKeepAlive, ASameServerRelocationKeepsItsConnection) {
    struct Case {
        const char* name;
        std::string relocation; // the first answer
        KeptServer::Then then;
        std::size_t connections; // for the three requests
    };
    const Case cases[] = {
        {"with a length", "HTTP/1.1 302 Found\r\nLocation: /new\r\nContent-Length: 5\r\n\r\nmoved",
         KeptServer::Then::Wait, 1},
        {"chunked",
         "HTTP/1.1 301 Moved\r\nLocation: /new\r\nTransfer-Encoding: chunked\r\n\r\n"
         "5\r\nmoved\r\n0\r\n\r\n",
         KeptServer::Then::Wait, 1},
        {"without a body", "HTTP/1.1 302 Found\r\nLocation: /new\r\nContent-Length: 0\r\n\r\n",
         KeptServer::Then::Wait, 1},
        {"ended by the close", "HTTP/1.1 302 Found\r\nLocation: /new\r\n\r\nmoved",
         KeptServer::Then::Close, 2},
        {"Connection: close",
         "HTTP/1.1 302 Found\r\nLocation: /new\r\nConnection: close\r\nContent-Length: "
         "5\r\n\r\nmoved",
         KeptServer::Then::Wait, 2},
        {"bytes beyond its length",
         "HTTP/1.1 302 Found\r\nLocation: /new\r\nContent-Length: 5\r\n\r\nmovedXYZ",
         KeptServer::Then::Wait, 2},
        {"a body past the bound",
         "HTTP/1.1 302 Found\r\nLocation: /new\r\nContent-Length: " +
             std::to_string(THttpCli::MaxReadThrough + 1) + "\r\n\r\n" +
             std::string(THttpCli::MaxReadThrough + 1, 'm'),
         KeptServer::Then::Wait, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KeptServer server([&c](std::size_t connection, std::size_t request) {
            if (connection == 0 && request == 0) return KeptServer::Answer{c.relocation, c.then};
            return KeptServer::Answer{kOk};
        });
        THttpCli http;
        http.KeepAlive = true;
        Recorder rec(http);
        TMemoryStream stream;
        http.BodyStream = &stream;
        http.URL = server.url("/old");
        http.GetASync();
        ASSERT_TRUE(rec.waitDone());
        EXPECT_EQ(rec.doneError, 0);
        EXPECT_EQ(http.ResponseCode(), 200);
        EXPECT_EQ(http.Location(), server.url("/new"));
        EXPECT_TRUE(http.response().relocated);
        EXPECT_TRUE(stream.data() == "hi") << "the relocation's body is not the document";
        EXPECT_EQ(rec.count("LocationChange"), 1u);
        EXPECT_EQ(rec.count("DocBegin"), 1u);
        std::string body;
        ASSERT_TRUE(fetch(http, server.url("/next"), body));
        EXPECT_EQ(body, "hi");
        EXPECT_EQ(server.connections(), c.connections);
        const std::vector<std::string> heads = server.heads();
        ASSERT_EQ(heads.size(), 3u);
        EXPECT_EQ(heads[1].substr(0, 19), "GET /new HTTP/1.1\r\n");
    }
}

// A relocation to another server leaves the first server's connection (closed: nothing more
// will go there) and keeps the new one for the next request.
TEST(HttpCliKeepAlive, ARelocationToAnotherServerConnectsThere) {
    KeptServer target([](std::size_t, std::size_t) { return KeptServer::Answer{kOk}; });
    const std::string to = target.url("/new");
    KeptServer origin([&to](std::size_t, std::size_t) {
        return KeptServer::Answer{"HTTP/1.1 302 Found\r\nLocation: " + to +
                                  "\r\nContent-Length: 5\r\n\r\nmoved"};
    });
    THttpCli http;
    http.KeepAlive = true;
    std::string body;
    ASSERT_TRUE(fetch(http, origin.url("/old"), body));
    EXPECT_EQ(http.DoneError(), 0);
    EXPECT_EQ(body, "hi");
    ASSERT_TRUE(fetch(http, target.url("/next"), body));
    EXPECT_EQ(body, "hi");
    EXPECT_EQ(origin.connections(), 1u);
    EXPECT_EQ(target.connections(), 1u);
    EXPECT_TRUE(waitUntil([&origin] { return origin.mostOpenAtOnce() == 1; }, 5s));
}

// An error answer whose end is known is read to it (its body delivered as any answer's) and its
// connection kept; one that ends at the close, says to close, or is longer than is worth reading,
// is not, and the next request connects anew. The request ends well either way: the status is
// the server's answer.
TEST(HttpCliKeepAlive, AnErrorAnswerKeepsTheConnectionWhenItsEndIsKnown) {
    const std::string longBody(THttpCli::MaxReadThrough + 1, 'e');
    std::string longChunks;
    for (std::int64_t sent = 0; sent <= THttpCli::MaxReadThrough; sent += 0x10000)
        longChunks += "10000\r\n" + std::string(0x10000, 'c') + "\r\n";
    longChunks += "0\r\n\r\n";
    struct Case {
        const char* name;
        std::string answer;
        KeptServer::Then then;
        bool kept;
        std::string body; // delivered when kept
    };
    const Case cases[] = {
        {"404 with a length", "HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\ngone",
         KeptServer::Then::Wait, true, "gone"},
        {"500 chunked",
         "HTTP/1.1 500 Oops\r\nTransfer-Encoding: chunked\r\n\r\n4\r\noops\r\n0\r\n\r\n",
         KeptServer::Then::Wait, true, "oops"},
        {"401 empty", "HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\n\r\n",
         KeptServer::Then::Wait, true, ""},
        {"404 ended by the close", "HTTP/1.1 404 Not Found\r\n\r\ngone", KeptServer::Then::Close,
         false, ""},
        {"404 Connection: close",
         "HTTP/1.1 404 Not Found\r\nConnection: close\r\nContent-Length: 4\r\n\r\ngone",
         KeptServer::Then::Wait, false, ""},
        {"404 with bytes beyond its length",
         "HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\ngoneXYZ", KeptServer::Then::Wait,
         false, ""},
        {"404 past the bound",
         "HTTP/1.1 404 Not Found\r\nContent-Length: " + std::to_string(longBody.size()) +
             "\r\n\r\n" + longBody,
         KeptServer::Then::Wait, false, ""},
        {"500 chunked past the bound",
         "HTTP/1.1 500 Oops\r\nTransfer-Encoding: chunked\r\n\r\n" + longChunks,
         KeptServer::Then::Wait, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KeptServer server([&c](std::size_t connection, std::size_t request) {
            if (connection == 0 && request == 0) return KeptServer::Answer{c.answer, c.then};
            return KeptServer::Answer{"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nagain"};
        });
        THttpCli http;
        http.KeepAlive = true;
        std::string body;
        ASSERT_TRUE(fetch(http, server.url("/a"), body));
        EXPECT_EQ(http.DoneError(), 0);
        EXPECT_GE(http.ResponseCode(), 400);
        if (c.kept) {
            EXPECT_TRUE(body == c.body) << "the error answer's body differs";
        }
        ASSERT_TRUE(fetch(http, server.url("/b"), body));
        EXPECT_EQ(http.DoneError(), 0);
        EXPECT_TRUE(body == "again") << "the next answer is not the second request's";
        EXPECT_EQ(server.connections(), c.kept ? 1u : 2u);
    }
}
