// HTTP/2 through the connection pool against nginx with http2 on over TLS: what nginx logs
// (the protocol of each request line, the connection that carried it, the headers that reached
// it) is the measure.
#include "net/ConnectionPool.h"

#include "EventWait.h"
#include "NginxServer.h"
#include "PoolTransfers.h"
#include "RandomBytes.h"
#include "TestCertificates.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

using namespace vornak::net;
using vornak::test::NginxServer;
using vornak::test::randomBytes;
using vornak::test::TestCertificates;
using vornak::test::waitUntil;
using namespace std::chrono_literals;

namespace {

using Transfers = vornak::test::PoolTransfers;

// Options shared by these tests: keep-alive, https allowed and a 10 s receive time-out.
ClientOptions secureKeepAlive() {
    ClientOptions options;
    options.KeepAlive = true;
    options.SecureSites = true;
    options.ReceiveTimeout = 10s;
    return options;
}

// An nginx serving TLS with http2 on, trusted through the test authority.
class H2Nginx : public ::testing::Test {
  protected:
    void SetUp() override {
        // Skips the test when nginx cannot be run, before any certificate work.
        VORNAK_SKIP_WITHOUT_NGINX();
        ASSERT_TRUE(certs.ready()) << certs.lastError();
        ::setenv("VORNAK_TLS_CA_FILE", certs.caFile().c_str(), 1);
    }
    // Unsets the CA file so later tests do not inherit it.
    void TearDown() override { ::unsetenv("VORNAK_TLS_CA_FILE"); }

    // TLS is always on. http2 = false gives a TLS server that offers only HTTP/1.x.
    bool startH2(NginxServer& server, bool http2 = true) {
        const TestCertificates::Pair pair = certs.trusted();
        server.enableTls(pair.certificate, pair.key);
        if (http2) server.enableHttp2();
        return server.start();
    }

    TestCertificates certs;
};

// The distinct connection ids nginx logged; a set of size 1 means every request came over one
// connection.
std::set<std::string> connectionsOf(const std::vector<NginxServer::Request>& requests) {
    std::set<std::string> connections;
    for (const auto& r : requests)
        connections.insert(r.connection);
    return connections;
}

} // namespace

// Pictures and pages, a missing one and a same-site relocation, several at once: all on ONE
// connection as streams, bodies byte-exact, the relocation followed, the 404 an answer.
TEST_F(H2Nginx, ManyExchangesShareOneConnection) {
    NginxServer server;
    std::vector<std::string> pictures;
    for (int i = 0; i < 6; ++i) {
        // Sizes run from 153600 bytes (i = 0) to 157485 bytes (i = 5), each with its own seed, so
        // bodies swapped between streams would show in the byte-exact check.
        pictures.push_back(randomBytes(static_cast<std::size_t>(150 * 1024 + i * 777),
                                       static_cast<unsigned>(10 + i)));
        server.writeFile("h2/p" + std::to_string(i) + ".jpg", pictures.back());
    }
    server.writeFile("h2/a.html", "<html>a</html>");
    server.addRedirect("/h2/old", "/h2/a.html");
    ASSERT_TRUE(startH2(server)) << server.lastError();

    ConnectionPool pool(secureKeepAlive(), 4);
    Transfers transfers;
    // All eight exchanges are started before any wait, so they are in flight together.
    for (int i = 0; i < 6; ++i)
        pool.start(transfers.add(server.url("/h2/p" + std::to_string(i) + ".jpg")));
    pool.start(transfers.add(server.url("/h2/missing.jpg")));
    pool.start(transfers.add(server.url("/h2/old")));
    ASSERT_TRUE(transfers.waitAll());

    for (std::size_t i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(transfers.response(i).doneError, 0) << transfers.response(i).reason;
        EXPECT_EQ(transfers.response(i).code, 200);
        EXPECT_EQ(transfers.response(i).contentType, "image/jpeg");
        EXPECT_EQ(transfers.response(i).bodyLength, static_cast<std::int64_t>(pictures[i].size()));
        EXPECT_EQ(transfers.response(i).decoded, static_cast<std::int64_t>(pictures[i].size()));
        EXPECT_TRUE(transfers.body(i) == pictures[i]) << "byte-exact";
    }
    // The 404 is an answer, not a failure, so doneError stays 0.
    EXPECT_EQ(transfers.response(6).doneError, 0);
    EXPECT_EQ(transfers.response(6).code, 404);
    EXPECT_EQ(transfers.response(6).reason, "Not Found");
    const Response& relocated = transfers.response(7);
    EXPECT_EQ(relocated.doneError, 0) << relocated.reason;
    EXPECT_EQ(relocated.code, 200);
    EXPECT_TRUE(relocated.relocated);
    EXPECT_EQ(relocated.location, server.url("/h2/a.html"));
    EXPECT_EQ(transfers.body(7), "<html>a</html>");
    ASSERT_GE(relocated.head.size(), 2u);
    // The first head line is the first hop's, so the relocation's own head is kept in front.
    EXPECT_EQ(relocated.head.front(), "HTTP/2 302 Found") << "every hop's head lines";

    // Nine requests reach nginx: six pictures, the missing one, /h2/old and the page it relocates
    // to.
    ASSERT_TRUE(server.waitForRequests(9));
    const auto requests = server.requests();
    for (const auto& r : requests)
        EXPECT_NE(r.line.find("HTTP/2.0"), std::string::npos) << r.line;
    EXPECT_EQ(connectionsOf(requests).size(), 1u) << "one connection carries every stream";
    EXPECT_EQ(pool.counters().connectionsOpened, 1u);
    // The relocation and its target count as one exchange served, so the total is 8.
    EXPECT_EQ(pool.counters().exchangesServed, 8u);

    // The connection is kept: a later exchange goes on it too.
    pool.start(transfers.add(server.url("/h2/a.html")));
    // The kept connection takes this tenth request, as the set of size 1 below shows.
    ASSERT_TRUE(transfers.waitAll());
    EXPECT_EQ(transfers.body(8), "<html>a</html>");
    ASSERT_TRUE(server.waitForRequests(10));
    EXPECT_EQ(connectionsOf(server.requests()).size(), 1u);
}

// A server that does not offer h2 is asked over HTTP/1.1; plain http never tries it; with
// KeepAlive off (one request at a time) nothing changes either.
TEST_F(H2Nginx, WithoutH2TheWireStaysHttp1) {
    NginxServer server;
    server.writeFile("a.html", "<html>a</html>");
    // Gives this location a keep-alive time-out, so the kept pass can reuse its connection.
    server.addLocation("location = /a.html { keepalive_timeout 60s; }");
    // TLS without http2, so the client cannot pick h2.
    ASSERT_TRUE(startH2(server, false)) << server.lastError();
    struct Case {
        const char* name;
        bool keepAlive;
        const char* version;
    };
    for (const Case& c :
         {Case{"kept", true, "HTTP/1.1"}, Case{"one at a time", false, "HTTP/1.0"}}) {
        SCOPED_TRACE(c.name);
        ClientOptions options = secureKeepAlive();
        options.KeepAlive = c.keepAlive;
        // With KeepAlive off, the pool gets room for a single connection.
        ConnectionPool pool(options, c.keepAlive ? 4 : 1);
        Transfers transfers;
        for (int i = 0; i < 3; ++i)
            pool.start(transfers.add(server.url("/a.html")));
        ASSERT_TRUE(transfers.waitAll());
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(transfers.response(i).doneError, 0) << transfers.response(i).reason;
            EXPECT_EQ(transfers.body(i), "<html>a</html>");
        }
    }
    // Three requests from each pass.
    ASSERT_TRUE(server.waitForRequests(6));
    const auto requests = server.requests();
    // The first pass finishes before the second starts, so nginx logs its three requests first:
    // HTTP/1.1 for the kept pass, HTTP/1.0 after.
    for (std::size_t i = 0; i < 6; ++i)
        EXPECT_NE(requests[i].line.find(i < 3 ? "HTTP/1.1" : "HTTP/1.0"), std::string::npos)
            << requests[i].line;
}

// Cancelling mid-body resets that stream alone: the connection goes on carrying the others.
TEST_F(H2Nginx, CancelMidBodyLeavesTheConnection) {
    NginxServer server;
    // At limit_rate 200k, 4 MiB would need about 20 s, so the body is still arriving when the
    // cancel comes.
    const std::string big = randomBytes(4 * 1024 * 1024, 3);
    server.writeFile("slow/big.jpg", big);
    server.writeFile("a.html", "<html>a</html>");
    server.addLocation("location /slow/ { limit_rate 200k; }");
    ASSERT_TRUE(startH2(server)) << server.lastError();

    ConnectionPool pool(secureKeepAlive(), 4);
    Transfers transfers;
    Exchange& slow = transfers.add(server.url("/slow/big.jpg"));
    bool cancelled = false;
    slow.onData = [&cancelled](Exchange& exchange, const char*, std::size_t) {
        // Cancels from inside onData once at least 64 KiB has been decoded.
        if (exchange.response().decoded < 64 * 1024) return;
        exchange.cancel();
        cancelled = true;
    };
    pool.start(slow);
    ASSERT_TRUE(waitUntil([&] { return cancelled; }));
    EXPECT_TRUE(slow.done());
    EXPECT_EQ(slow.response().doneError, 3);
    EXPECT_EQ(slow.response().reason, "Connection aborted on request");

    // These three go to the same pool after the cancel; they are transfers 1 to 3.
    for (int i = 0; i < 3; ++i)
        pool.start(transfers.add(server.url("/a.html")));
    ASSERT_TRUE(transfers.waitAll());
    for (std::size_t i = 1; i < 4; ++i)
        EXPECT_EQ(transfers.body(i), "<html>a</html>");
    // A connection opened for the reset would have raised this count above one.
    EXPECT_EQ(pool.counters().connectionsOpened, 1u) << "the reset stream kept its connection";

    // Destroying an exchange mid-body is as safe.
    Exchange& doomed = transfers.add(server.url("/slow/big.jpg"));
    bool destroyed = false;
    doomed.onData = [&](Exchange&, const char*, std::size_t) {
        // The exchange is destroyed from inside its own onData. `doomed` is not touched after
        // this.
        transfers.exchanges.back().reset();
        destroyed = true;
    };
    pool.start(doomed);
    ASSERT_TRUE(waitUntil([&] { return destroyed; }));
    // A fresh exchange started after the destruction must still be served.
    pool.start(transfers.add(server.url("/a.html")));
    ASSERT_TRUE(waitUntil([&] { return transfers.exchanges.back()->done(); }));
    EXPECT_EQ(transfers.body(transfers.bodies.size() - 1), "<html>a</html>");
}

// Credentials and the Cookie header reach their own site only: a relocation to another server
// carries neither.
TEST_F(H2Nginx, CredentialsAndCookieStayWithTheirSite) {
    // The other server is started first, so its port is known when the relocation toward it is
    // written.
    NginxServer other;
    other.writeFile("there.html", "<html>there</html>");
    ASSERT_TRUE(startH2(other)) << other.lastError();
    NginxServer server;
    server.writeFile("private/here.html", "<html>here</html>");
    server.addLocation("location /private/ { " + server.basicAuthDirectives("user", "secret") +
                       " }");
    // Another host (the same machine by another name): neither goes there.
    server.addRedirect("/away",
                       "https://localhost:" + std::to_string(other.port()) + "/there.html");
    ASSERT_TRUE(startH2(server)) << server.lastError();

    ConnectionPool pool(secureKeepAlive(), 4);
    Transfers transfers;
    // The credentials are bound to this server's site, not to whichever host a relocation reaches.
    const Site site = SiteOf(server.baseUrl(), true);
    for (const char* path : {"/private/here.html", "/away"})
        pool.start(transfers.add({.url = server.url(path),
                                  .cookie = "k=v",
                                  .username = "user",
                                  .password = "secret",
                                  .credentialSite = site}));
    ASSERT_TRUE(transfers.waitAll());
    EXPECT_EQ(transfers.response(0).code, 200) << transfers.response(0).reason;
    EXPECT_EQ(transfers.body(0), "<html>here</html>");
    EXPECT_EQ(transfers.response(1).code, 200) << transfers.response(1).reason;
    EXPECT_EQ(transfers.body(1), "<html>there</html>");

    // Both requests to the first server must carry the cookie and an Authorization header.
    ASSERT_TRUE(server.waitForRequests(2));
    for (const auto& r : server.requests()) {
        EXPECT_EQ(r.cookie, "k=v");
        EXPECT_FALSE(r.authorization.empty());
    }
    // The relocation reaches the other server once, and that request must carry neither.
    ASSERT_TRUE(other.waitForRequests(1));
    for (const auto& r : other.requests()) {
        EXPECT_EQ(r.cookie, "") << "the Cookie header was chosen for the first host";
        EXPECT_EQ(r.authorization, "") << "credentials belong to their site";
    }
}

// Credentials written in the URL (user:pass@host) go with the request as over HTTP/1.1: to
// their own site, after a relocation that stays on it too, and never to another host or port
// a relocation leads to.
TEST_F(H2Nginx, CredentialsInTheUrlGoToTheirSiteAlone) {
    struct Case {
        const char* name;
        bool http2;
        const char* version;
    };
    // The same checks run over HTTP/1.1 and over HTTP/2; version is the suffix expected on each
    // logged request line.
    for (const Case& c :
         {Case{"HTTP/1.1", false, " HTTP/1.1"}, Case{"HTTP/2", true, " HTTP/2.0"}}) {
        SCOPED_TRACE(c.name);
        NginxServer other;
        other.writeFile("there.html", "<html>there</html>");
        ASSERT_TRUE(startH2(other, c.http2)) << other.lastError();
        NginxServer server;
        server.writeFile("private/here.html", "<html>here</html>");
        server.addLocation("location /private/ { " + server.basicAuthDirectives("user", "secret") +
                           " }");
        // A relocation that stays on the site, so the credentials go with it.
        server.addRedirect("/same", "/private/here.html");
        const std::string port = std::to_string(other.port());
        // Another host (the same machine by another name), and another port of the same host.
        server.addRedirect("/away", "https://localhost:" + port + "/there.html");
        // The same machine by address, on the other server's port, so neither host nor port
        // matches the first site.
        server.addRedirect("/other-port", "https://127.0.0.1:" + port + "/there.html");
        ASSERT_TRUE(startH2(server, c.http2)) << server.lastError();

        ConnectionPool pool(secureKeepAlive(), 4);
        Transfers transfers;
        // The credentials live in the URL itself rather than in the request's fields.
        const std::string base = "https://user:secret@" + server.hostPort();
        for (const char* path : {"/private/here.html", "/same", "/away", "/other-port"})
            pool.start(transfers.add(base + path));
        ASSERT_TRUE(transfers.waitAll());
        for (std::size_t i = 0; i < 4; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(transfers.response(i).code, 200) << transfers.response(i).reason;
            // The first two exchanges end on the first server; the relocated two end on the other.
            EXPECT_EQ(transfers.body(i), i < 2 ? "<html>here</html>" : "<html>there</html>");
        }

        ASSERT_TRUE(server.waitForRequests(4));
        for (const auto& r : server.requests()) {
            EXPECT_TRUE(r.line.ends_with(c.version)) << r.line;
            EXPECT_EQ(r.authorization, "Basic dXNlcjpzZWNyZXQ=") << r.line; // user:secret
        }
        ASSERT_TRUE(other.waitForRequests(2));
        std::set<std::string> hosts;
        for (const auto& r : other.requests()) {
            EXPECT_EQ(r.authorization, "") << r.host << ": credentials belong to their site";
            hosts.insert(r.host);
        }
        // Both relocations reached the other server, one per host name, and neither carried
        // credentials.
        EXPECT_EQ(hosts, (std::set<std::string>{"localhost:" + port, "127.0.0.1:" + port}));
    }
}
