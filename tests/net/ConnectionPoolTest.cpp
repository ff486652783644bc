// The connection pool and its exchanges against real loopback servers: what the servers see
// (connections accepted, most open at once, the request heads on each) is the measure.
#include "net/ConnectionPool.h"
#include "platform/EventLoop.h"
#include "platform/Liveness.h"

#include "EventWait.h"
#include "KeptServer.h"
#include "NginxServer.h"
#include "PoolTransfers.h"
#include "RandomBytes.h"
#include "TestCertificates.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace vornak::net;
using vornak::test::KeptServer;
using vornak::test::NginxServer;
using vornak::test::pumpFor;
using vornak::test::randomBytes;
using vornak::test::TestCertificates;
using vornak::test::waitUntil;
using namespace std::chrono_literals;

namespace {

const std::string kOk = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhi";

// The path a request head asks for ("/a" from "GET /a HTTP/1.1").
std::string pathOf(const std::string& head) {
    const auto from = head.find(' ') + 1;
    return head.substr(from, head.find(' ', from) - from);
}

bool has(const std::string& head, const std::string& line) {
    return head.find("\r\n" + line + "\r\n") != std::string::npos;
}

ClientOptions keepAlive() {
    ClientOptions options;
    options.KeepAlive = true;
    options.ReceiveTimeout = 5s;
    return options;
}

using Transfers = vornak::test::PoolTransfers;

} // namespace

// 3N exchanges to one site: never more than N connections open there, every answer its own
// request's, the connections reused; with N = 1 the exchanges go in the order they were started.
// Without keep-alive and N = 1, one connection per request (HTTP/1.0), one at a time.
TEST(ConnectionPool, AtMostNConnectionsPerSiteAndReused) {
    struct Case {
        const char* name;
        bool keepAlive;
        int perSite;
        std::size_t connections; // for 3N exchanges
    };
    const Case cases[] = {
        {"keep-alive, 2 per site", true, 2, 2},
        {"keep-alive, 1 per site", true, 1, 1},
        {"one connection per request", false, 1, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KeptServer server([](const KeptServer::Asked& asked) {
            const std::string body = "body of " + pathOf(asked.head);
            return KeptServer::Answer{"HTTP/1.1 200 OK\r\nContent-Length: " +
                                      std::to_string(body.size()) + "\r\n\r\n" + body};
        });
        ClientOptions options = keepAlive();
        options.KeepAlive = c.keepAlive;
        ConnectionPool pool(options, c.perSite);
        Transfers transfers;
        const std::size_t count = 3 * static_cast<std::size_t>(c.perSite);
        for (std::size_t i = 0; i < count; ++i)
            pool.start(transfers.add(server.url("/" + std::to_string(i))));
        const Site site = SiteOf(server.url("/"), false);
        EXPECT_EQ(pool.waiting(site), count - static_cast<std::size_t>(c.perSite));
        ASSERT_TRUE(transfers.waitAll());
        for (std::size_t i = 0; i < count; ++i) {
            const Response& response = transfers.exchanges[i]->response();
            EXPECT_EQ(response.doneError, 0);
            EXPECT_EQ(response.code, 200);
            EXPECT_EQ(transfers.body(i), "body of /" + std::to_string(i));
        }
        EXPECT_LE(server.mostOpenAtOnce(), static_cast<std::size_t>(c.perSite));
        EXPECT_EQ(server.connections(), c.connections);
        EXPECT_EQ(pool.counters().connectionsOpened, c.connections);
        EXPECT_EQ(pool.counters().exchangesServed, count);
        EXPECT_LE(pool.counters().mostOpen.at(site), static_cast<std::size_t>(c.perSite));
        const std::vector<std::string> heads = server.heads();
        ASSERT_EQ(heads.size(), count);
        if (c.perSite == 1) {
            for (std::size_t i = 0; i < count; ++i)
                EXPECT_EQ(pathOf(heads[i]), "/" + std::to_string(i)) << "first in, first out";
        }
        const std::string version = c.keepAlive ? "HTTP/1.1" : "HTTP/1.0";
        for (const std::string& head : heads)
            EXPECT_NE(head.find(version + "\r\n"), std::string::npos) << head;
    }
}

// Two sites do not share a limit: with one connection per site, each site's first exchange goes
// at once, and each site's second waits for its own site's connection.
TEST(ConnectionPool, SitesHaveLimitsOfTheirOwn) {
    KeptServer first([](std::size_t, std::size_t) { return KeptServer::Answer{kOk}; });
    KeptServer second([](const KeptServer::Asked&) { return KeptServer::Answer{kOk}; },
                      "127.0.0.2");
    ConnectionPool pool(keepAlive(), 1);
    Transfers transfers;
    for (const KeptServer* server : {&first, &second, &first, &second})
        pool.start(transfers.add(server->url("/x")));
    const Site a = SiteOf(first.url("/"), false), b = SiteOf(second.url("/"), false);
    EXPECT_EQ(pool.waiting(a), 1u);
    EXPECT_EQ(pool.waiting(b), 1u);
    EXPECT_EQ(transfers.exchanges[1]->state(), Exchange::State::Connecting);
    ASSERT_TRUE(transfers.waitAll());
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_EQ(transfers.body(i), "hi");
    EXPECT_EQ(first.connections(), 1u);
    EXPECT_EQ(second.connections(), 1u);
    EXPECT_EQ(pool.openTo(a), 1u);
    EXPECT_EQ(pool.idleConnections(), 2u);
    pool.closeIdle();
    EXPECT_EQ(pool.openTo(a), 0u);
    EXPECT_TRUE(waitUntil([&] { return first.mostOpenAtOnce() == 1; }));
}

// Which answers leave their connection for the site's next exchange: the status and the body do
// not decide, the end does. Each answer is still its own exchange's outcome.
TEST(ConnectionPool, AConnectionIsKeptAfterAnyAnswerWhoseEndIsKnown) {
    struct Case {
        const char* name;
        KeptServer::Answer first;
        int code;
        std::string location; // path of the final URL
        std::string body;
        std::size_t connections;
    };
    const Case cases[] = {
        {"404 with a body",
         {"HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nnot here."},
         404,
         "/first",
         "not here.",
         1},
        {"302 to the same site",
         {"HTTP/1.1 302 Found\r\nLocation: /moved\r\nContent-Length: 5\r\n\r\nmoved"},
         200,
         "/moved",
         "hi",
         1},
        {"an answer ending at the close",
         {"HTTP/1.1 200 OK\r\n\r\nhi", KeptServer::Then::Close},
         200,
         "/first",
         "hi",
         2},
        {"stray bytes after the answer", {kOk + "HTTP/1.1 200 OK\r\n"}, 200, "/first", "hi", 2},
        {"stray bytes a moment later",
         {kOk, KeptServer::Then::Wait, "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nstray", 5ms},
         200,
         "/first",
         "hi",
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KeptServer server([&c](const KeptServer::Asked& asked) {
            if (asked.connection == 0 && asked.request == 0) return c.first;
            return KeptServer::Answer{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhi"};
        });
        ConnectionPool pool(keepAlive(), 1);
        Transfers transfers;
        pool.start(transfers.add(server.url("/first")));
        ASSERT_TRUE(transfers.waitAll());
        pumpFor(30ms); // stray bytes, if any, arrive while the connection is idle
        pool.start(transfers.add(server.url("/second")));
        ASSERT_TRUE(transfers.waitAll());
        const Response& first = transfers.exchanges[0]->response();
        EXPECT_EQ(first.doneError, 0);
        EXPECT_EQ(first.code, c.code);
        EXPECT_EQ(first.location, server.url(c.location));
        EXPECT_EQ(transfers.body(0), c.body);
        EXPECT_EQ(transfers.exchanges[1]->response().code, 200);
        EXPECT_EQ(transfers.body(1), "hi") << "the second exchange has its own answer";
        EXPECT_EQ(server.connections(), c.connections);
        EXPECT_LE(server.mostOpenAtOnce(), 1u);
    }
}

// A relocation to another site ends on its own connection, which stays with its site where the
// relocation's end is known, and the next hop goes over a connection of the other site: each
// site keeps one connection for every hop, and neither ever has more open than its limit.
TEST(ConnectionPool, ARelocationToAnotherSiteGoesOverThatSitesConnection) {
    struct Case {
        const char* name;
        const char* ending; // after the Location line
        std::size_t originConnections;
    };
    for (const Case& c :
         {Case{"a known length", "Content-Length: 5\r\n\r\nmoved", 1},
          Case{"chunks", "Transfer-Encoding: chunked\r\n\r\n5\r\nmoved\r\n0\r\n\r\n", 1},
          Case{"a closed connection", "Connection: close\r\n\r\nmoved", 3}}) {
        SCOPED_TRACE(c.name);
        KeptServer target([](const KeptServer::Asked&) { return KeptServer::Answer{kOk}; },
                          "127.0.0.2");
        const std::string to = target.url("/landed");
        KeptServer origin([&to, &c](const KeptServer::Asked&) {
            return KeptServer::Answer{"HTTP/1.1 302 Found\r\nLocation: " + to + "\r\n" + c.ending};
        });
        ConnectionPool pool(keepAlive(), 1);
        Transfers transfers;
        pool.start(transfers.add(target.url("/first")));
        ASSERT_TRUE(transfers.waitAll());
        std::size_t relocations = 0;
        for (int i = 0; i < 3; ++i) {
            Exchange& moved = transfers.add(origin.url("/moved"));
            moved.onRelocation = [&relocations](Exchange&) { ++relocations; };
            pool.start(moved);
            ASSERT_TRUE(transfers.waitAll());
            EXPECT_EQ(moved.response().location, to);
            EXPECT_TRUE(moved.response().relocated);
            EXPECT_EQ(moved.response().doneError, 0);
            EXPECT_EQ(transfers.body(transfers.exchanges.size() - 1), "hi");
        }
        EXPECT_EQ(relocations, 3u);
        pool.start(transfers.add(target.url("/again")));
        ASSERT_TRUE(transfers.waitAll());
        EXPECT_EQ(target.connections(), 1u);
        EXPECT_EQ(origin.connections(), c.originConnections);
        for (const KeptServer* server : {&target, &origin})
            EXPECT_EQ(server->mostOpenAtOnce(), 1u);
        EXPECT_EQ(pool.openTo(SiteOf(target.url("/"), false)), 1u);
    }
}

// An exchange that ends before its answer has come (cancelled, or destroyed from its own data
// handler or while it waits in the queue) leaves its site's connections in order: the next
// exchange there gets its own answer, never the rest of the abandoned one.
TEST(ConnectionPool, AnExchangeEndedMidBodyLeavesTheSiteWorking) {
    enum class Ending { Cancel, DestroyInOnData, DestroyQueued };
    struct Case {
        const char* name;
        Ending ending;
    };
    const Case cases[] = {
        {"cancelled in onData", Ending::Cancel},
        {"destroyed in onData", Ending::DestroyInOnData},
        {"destroyed while queued", Ending::DestroyQueued},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The first answer announces more than it sends, and the connection stays open.
        KeptServer server([](const KeptServer::Asked& asked) {
            if (pathOf(asked.head) == "/long")
                return KeptServer::Answer{
                    "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\nthe start"};
            return KeptServer::Answer{"HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\n" +
                                      pathOf(asked.head).substr(0, 4)};
        });
        ConnectionPool pool(keepAlive(), 1);
        auto longOne = std::make_unique<Exchange>(Exchange::Request{.url = server.url("/long")});
        auto queued = std::make_unique<Exchange>(Exchange::Request{.url = server.url("/gone")});
        Transfers transfers;
        std::size_t pieces = 0;
        longOne->onData = [&](Exchange& exchange, const char*, std::size_t) {
            ++pieces;
            if (c.ending == Ending::Cancel) exchange.cancel();
            if (c.ending == Ending::DestroyInOnData) longOne.reset();
        };
        pool.start(*longOne);
        pool.start(*queued);
        if (c.ending == Ending::DestroyQueued) {
            queued.reset();
            ASSERT_TRUE(waitUntil([&] { return longOne->state() == Exchange::State::Body; }));
            longOne->cancel();
        } else {
            ASSERT_TRUE(waitUntil([&] { return pieces > 0; }));
        }
        if (longOne) {
            EXPECT_TRUE(longOne->done());
            EXPECT_EQ(longOne->response().doneError, 3);
        }
        Exchange& next = transfers.add(server.url("/next"));
        pool.start(next);
        ASSERT_TRUE(transfers.waitAll());
        EXPECT_EQ(next.response().doneError, 0);
        EXPECT_EQ(transfers.body(0), "/nex");
        if (queued) {
            ASSERT_TRUE(waitUntil([&] { return queued->done(); }));
            EXPECT_EQ(queued->response().doneError, 0);
        }
        const std::vector<std::string> heads = server.heads();
        EXPECT_EQ(pathOf(heads.back()), "/next");
        if (c.ending == Ending::DestroyQueued) {
            for (const std::string& head : heads)
                EXPECT_NE(pathOf(head), "/gone") << "a destroyed exchange is never asked for";
        }
        EXPECT_GE(server.connections(), 2u) << "a half-read connection is not reused";
        EXPECT_LE(server.mostOpenAtOnce(), 1u);
    }
}

// An exchange cancelled once its whole answer came keeps its connection for the site, at every
// moment up to the delivery of its end (the client's end is reported from the event loop): the
// next exchange waits for that connection rather than opening one beyond the limit.
TEST(ConnectionPool, AnExchangeEndedAfterItsWholeAnswerLeavesTheLimitKept) {
    // Turns of the event loop after the last piece of the answer; the end is delivered a few
    // turns later, so these land before, inside and after the time it is on its way.
    for (const int turns : {0, 1, 2, 3, 4}) {
        SCOPED_TRACE(turns);
        KeptServer server([](const KeptServer::Asked& asked) {
            return KeptServer::Answer{"HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\n" +
                                      pathOf(asked.head).substr(0, 4)};
        });
        ConnectionPool pool(keepAlive(), 1);
        Transfers transfers;
        Exchange& first = transfers.add(server.url("/first"));
        vornak::platform::Liveness life;
        std::function<void(int)> later = [&](int left) {
            if (left > 0) {
                vornak::platform::MessageQueue::forCurrentThread().postTask(
                    life.guard(), [&later, left] { later(left - 1); });
                return;
            }
            first.cancel();
            pool.start(transfers.add(server.url("/next")));
        };
        first.onData = [&](Exchange& exchange, const char*, std::size_t) {
            if (exchange.response().decoded == 4) later(turns);
        };
        pool.start(first);
        ASSERT_TRUE(waitUntil([&] { return transfers.exchanges.size() == 2; }));
        ASSERT_TRUE(transfers.waitAll());
        EXPECT_EQ(transfers.exchanges[1]->response().doneError, 0);
        EXPECT_EQ(transfers.body(1), "/nex");
        EXPECT_LE(server.mostOpenAtOnce(), 1u);
        EXPECT_LE(pool.openTo(SiteOf(server.url("/"), false)), 1u);
    }
}

// A POST goes on a new connection, not on the kept one, which the server may have dropped: a
// POST is never sent twice. Its form goes with it, and its connection is kept for what follows.
TEST(ConnectionPool, APostGoesOnANewConnection) {
    KeptServer server([](const KeptServer::Asked&) { return KeptServer::Answer{kOk}; });
    ConnectionPool pool(keepAlive(), 2);
    Transfers transfers;
    pool.start(transfers.add(server.url("/page")));
    ASSERT_TRUE(transfers.waitAll());
    Exchange::Request post{.url = server.url("/form"), .method = Exchange::Method::Post};
    post.form = "q=cat";
    pool.start(transfers.add(post));
    ASSERT_TRUE(transfers.waitAll());
    pool.start(transfers.add(server.url("/next")));
    ASSERT_TRUE(transfers.waitAll());

    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(transfers.body(i), "hi") << i;
    const std::vector<std::string> heads = server.heads();
    ASSERT_EQ(heads.size(), 3u);
    EXPECT_EQ(heads[1].rfind("POST /form HTTP/1.1\r\n", 0), 0u) << heads[1];
    EXPECT_TRUE(has(heads[1], "Content-Length: 5")) << heads[1];
    EXPECT_TRUE(has(heads[1], "Content-Type: application/x-www-form-urlencoded")) << heads[1];
    EXPECT_EQ(server.connections(), 2u) << "the page's, then the form's, kept for the next";
}

// On one kept connection, each request carries only its own exchange's credentials, Referer,
// Cookie and Range: nothing of one exchange rides along with the next.
TEST(ConnectionPool, NothingOfOneExchangeGoesOutWithAnother) {
    KeptServer server([](std::size_t, std::size_t) { return KeptServer::Answer{kOk}; });
    ConnectionPool pool(keepAlive(), 1);
    const Site site = SiteOf(server.url("/"), false);
    Transfers transfers;
    pool.start(transfers.add({.url = server.url("/private"),
                              .referer = server.url("/from"),
                              .cookie = "session=secret",
                              .username = "user",
                              .password = "pass",
                              .credentialSite = site,
                              .rangeBegin = "10"}));
    pool.start(transfers.add(server.url("/plain")));
    // Credentials in the URL are that exchange's too.
    const std::string withLogin = "http://who:word@127.0.0.1:" + std::to_string(server.port());
    pool.start(transfers.add(withLogin + "/in-url"));
    pool.start(transfers.add({.url = server.url("/other"), .cookie = "theme=dark"}));
    pool.start(transfers.add({.url = server.url("/last"), .method = Exchange::Method::Head}));
    ASSERT_TRUE(transfers.waitAll());
    EXPECT_EQ(server.connections(), 1u);
    const std::vector<std::string> heads = server.heads();
    ASSERT_EQ(heads.size(), 5u);
    EXPECT_TRUE(has(heads[0], "Authorization: Basic dXNlcjpwYXNz")) << heads[0];
    EXPECT_TRUE(has(heads[0], "Cookie: session=secret"));
    EXPECT_TRUE(has(heads[0], "Referer: " + server.url("/from")));
    EXPECT_TRUE(has(heads[0], "Range: bytes=10-"));
    EXPECT_TRUE(has(heads[2], "Authorization: Basic d2hvOndvcmQ=")) << heads[2];
    EXPECT_TRUE(has(heads[3], "Cookie: theme=dark"));
    EXPECT_EQ(heads[4].substr(0, 11), "HEAD /last ");
    for (std::size_t i : {1u, 3u, 4u})
        EXPECT_EQ(heads[i].find("Authorization"), std::string::npos) << heads[i];
    for (std::size_t i : {1u, 2u, 4u})
        EXPECT_EQ(heads[i].find("Cookie"), std::string::npos) << heads[i];
    for (std::size_t i = 1; i < heads.size(); ++i) {
        EXPECT_EQ(heads[i].find("Referer"), std::string::npos) << heads[i];
        EXPECT_EQ(heads[i].find("Range"), std::string::npos) << heads[i];
    }
}

// The body stream changes while the body arrives: what came before stays in the first stream,
// the rest goes to the second, nothing lost or doubled.
TEST(ConnectionPool, TheBodyStreamChangesMidBody) {
    std::string document(100000, 'x');
    for (std::size_t i = 0; i < document.size(); ++i)
        document[i] = static_cast<char>('a' + i % 26);
    KeptServer server([&document](std::size_t, std::size_t) {
        return KeptServer::Answer{"HTTP/1.1 200 OK\r\nContent-Length: " +
                                  std::to_string(document.size()) + "\r\n\r\n" + document};
    });
    ConnectionPool pool(keepAlive(), 1);
    Exchange exchange({.url = server.url("/big")});
    TMemoryStream held, file;
    exchange.setBody(&held);
    bool headEnded = false;
    exchange.onHeadEnd = [&](Exchange& e) {
        headEnded = true;
        EXPECT_EQ(e.response().bodyLength, static_cast<std::int64_t>(document.size()));
        EXPECT_EQ(e.state(), Exchange::State::Body);
    };
    exchange.onData = [&](Exchange& e, const char*, std::size_t) {
        if (e.body() == &held && held.Size() > 0) e.setBody(&file);
    };
    pool.start(exchange);
    ASSERT_TRUE(waitUntil([&] { return exchange.done(); }));
    EXPECT_TRUE(headEnded);
    EXPECT_EQ(exchange.response().doneError, 0);
    EXPECT_GT(held.Size(), 0);
    EXPECT_GT(file.Size(), 0);
    EXPECT_TRUE(held.data() + file.data() == document) << "the body is split, not changed";
}

// Over TLS against nginx: pages, pictures, an error answer and a same-site relocation share the
// site's two kept connections; a connection opened after they were closed resumes the session.
TEST(ConnectionPool, SecureSiteConnectionsAreKeptAndSessionsResumed) {
    VORNAK_SKIP_WITHOUT_NGINX();
    TestCertificates certs;
    ASSERT_TRUE(certs.ready()) << certs.lastError();
    ::setenv("VORNAK_TLS_CA_FILE", certs.caFile().c_str(), 1);
    NginxServer server;
    const std::string picture = randomBytes(200 * 1024, 5);
    server.writeFile("pool/a.html", "<html>a</html>");
    server.writeFile("pool/b.jpg", picture);
    server.addLocation("location /pool/ { keepalive_timeout 60s; }");
    server.addLocation("location = /pool/old { keepalive_timeout 60s; return 302 /pool/a.html; }");
    const TestCertificates::Pair pair = certs.trusted();
    server.enableTls(pair.certificate, pair.key);
    ASSERT_TRUE(server.start()) << server.lastError();

    ClientOptions options = keepAlive();
    options.SecureSites = true;
    ConnectionPool pool(options, 2);
    Transfers transfers;
    for (const char* path : {"/pool/a.html", "/pool/b.jpg", "/pool/missing.jpg", "/pool/old",
                             "/pool/b.jpg", "/pool/a.html"})
        pool.start(transfers.add(server.url(path)));
    ASSERT_TRUE(transfers.waitAll());
    const int codes[] = {200, 200, 404, 200, 200, 200};
    for (std::size_t i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(transfers.exchanges[i]->response().doneError, 0)
            << transfers.exchanges[i]->response().reason;
        EXPECT_EQ(transfers.exchanges[i]->response().code, codes[i]);
    }
    EXPECT_TRUE(transfers.body(1) == picture && transfers.body(4) == picture);
    EXPECT_EQ(transfers.body(3), "<html>a</html>");
    EXPECT_EQ(transfers.exchanges[3]->response().location, server.url("/pool/a.html"));
    EXPECT_EQ(pool.counters().connectionsOpened, 2u) << "kept after the 404 and the 302";

    pool.closeIdle();
    pool.start(transfers.add(server.url("/pool/a.html")));
    ASSERT_TRUE(transfers.waitAll());
    EXPECT_EQ(pool.counters().connectionsOpened, 3u);
    ASSERT_TRUE(server.waitForRequests(8)); // the relocation's two hops count as two
    EXPECT_TRUE(server.requests().back().sessionReused) << "a new connection resumes the session";
    ::unsetenv("VORNAK_TLS_CA_FILE");
}

// Opened ahead for as many exchanges as the owner expects (a held page's pictures on a site):
// that many at most, and never beyond the site's limit.
TEST(ConnectionPool, ConnectionsOpenedAheadForSoManyStopThere) {
    KeptServer server([](const KeptServer::Asked&) { return KeptServer::Answer{kOk}; });
    const Site site = SiteOf(server.url("/"), false);
    ConnectionPool pool(keepAlive(), 3);
    for (const auto& [most, open] : {std::pair{2, 2u}, {1, 2u}, {5, 3u}}) {
        pool.openAhead(server.url("/"), most);
        EXPECT_EQ(pool.openTo(site), open) << most;
    }
    ASSERT_TRUE(waitUntil([&] { return server.connections() == 3; }));
    pumpFor(100ms);
    EXPECT_EQ(server.connections(), 3u);
}

// A site's connections opened ahead (a crawl's start): up to its limit at once, each carrying
// the exchanges that follow, none beyond the limit; nothing opened where it would not be kept
// or where the limit is one; a server that refuses is let go unheard, and the exchange that
// follows hears of the failure itself.
TEST(ConnectionPool, ConnectionsOpenedAheadCarryWhatFollowsWithinTheLimit) {
    KeptServer server([](const KeptServer::Asked&) { return KeptServer::Answer{kOk}; });
    const Site site = SiteOf(server.url("/"), false);
    {
        ConnectionPool pool(keepAlive(), 3);
        Transfers transfers;
        pool.start(transfers.add(server.url("/first")));
        pool.openAhead(server.url("/first"));
        EXPECT_EQ(pool.openTo(site), 3u);
        ASSERT_TRUE(waitUntil([&] { return server.connections() == 3; }));
        ASSERT_TRUE(transfers.waitAll());
        ASSERT_TRUE(waitUntil([&] { return pool.idleConnections() == 3; }));
        pool.openAhead(server.url("/first")); // at its limit: nothing more
        for (int i = 0; i < 6; ++i)
            pool.start(transfers.add(server.url("/" + std::to_string(i))));
        ASSERT_TRUE(transfers.waitAll());
        for (std::size_t i = 0; i < transfers.exchanges.size(); ++i)
            EXPECT_EQ(transfers.body(i), "hi");
        EXPECT_EQ(server.connections(), 3u);
        EXPECT_EQ(server.heads().size(), 7u);
        EXPECT_LE(server.mostOpenAtOnce(), 3u);
    }
    for (const auto& [keepAliveOn, perSite] : {std::pair{false, 3}, {true, 1}}) {
        ClientOptions options = keepAlive();
        options.KeepAlive = keepAliveOn;
        ConnectionPool pool(options, perSite);
        pool.openAhead(server.url("/"));
        EXPECT_EQ(pool.openTo(site), 0u) << keepAliveOn << " " << perSite;
    }
    EXPECT_EQ(server.connections(), 3u);

    ConnectionPool pool(keepAlive(), 3);
    const std::string refused = "http://127.0.0.1:9/x"; // the discard port: nothing listens
    pool.openAhead(refused);
    pumpFor(200ms);
    EXPECT_EQ(pool.openTo(SiteOf(refused, false)), 0u);
    Transfers transfers;
    pool.start(transfers.add(refused));
    ASSERT_TRUE(transfers.waitAll());
    EXPECT_NE(transfers.exchanges[0]->response().doneError, 0);
}
