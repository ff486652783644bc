// The pool against an HTTP/2 server of our own that misbehaves on purpose (GOAWAY, RST_STREAM,
// a huge head, a head and then silence): each exchange ends as a dropped connection would end
// it, asked again once when nothing of its answer came, and the connection or the pool goes on.
#include "net/ConnectionPool.h"

#include "EventWait.h"
#include "H2ScriptServer.h"
#include "TestCertificates.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

using namespace vornak::net;
using vornak::test::H2ScriptServer;
using vornak::test::TestCertificates;
using vornak::test::waitUntil;
using namespace std::chrono_literals;

namespace {

class H2Hostile : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(certs.ready()) << certs.lastError();
        pair = certs.trusted();
        ::setenv("VORNAK_TLS_CA_FILE", certs.caFile().c_str(), 1);
    }
    void TearDown() override { ::unsetenv("VORNAK_TLS_CA_FILE"); }

    static ClientOptions options() {
        ClientOptions o;
        o.KeepAlive = true;
        o.SecureSites = true;
        o.ReceiveTimeout = 5s;
        return o;
    }

    // Start one exchange per URL on `pool` and wait for all of them.
    std::vector<std::unique_ptr<Exchange>> fetch(ConnectionPool& pool,
                                                 const std::vector<std::string>& urls) {
        std::vector<std::unique_ptr<Exchange>> exchanges;
        for (const std::string& url : urls) {
            exchanges.push_back(std::make_unique<Exchange>(Exchange::Request{.url = url}));
            bodies.push_back(std::make_unique<TMemoryStream>());
            exchanges.back()->setBody(bodies.back().get());
            pool.start(*exchanges.back());
        }
        EXPECT_TRUE(waitUntil([&] {
            for (const auto& e : exchanges)
                if (!e->done()) return false;
            return true;
        }));
        return exchanges;
    }

    TestCertificates certs;
    TestCertificates::Pair pair;
    std::vector<std::unique_ptr<TMemoryStream>> bodies;
};

} // namespace

// GOAWAY before an answer: the request is asked again once, on a new connection; a server that
// does it every time gets it twice, and the exchange ends as on a dropped connection.
TEST_F(H2Hostile, GoAwayAsksAgainOnce) {
    for (const bool always : {false, true}) {
        SCOPED_TRACE(always ? "every time" : "once");
        H2ScriptServer server(pair.certificate, pair.key,
                              [always](H2ScriptServer::Answer& a, const H2ScriptServer::Asked& q) {
                                  if (always || q.connection == 0)
                                      a.goAway(0);
                                  else
                                      a.respond(q.stream, 200, {}, "again");
                              });
        ConnectionPool pool(options(), 4);
        const auto exchanges = fetch(pool, {server.url("/a")});
        const Response& r = exchanges[0]->response();
        if (always) {
            EXPECT_EQ(r.doneError, 8) << r.reason;
            EXPECT_EQ(r.reason, "Connection closed before the whole document arrived");
        } else {
            EXPECT_EQ(r.doneError, 0) << r.reason;
            EXPECT_EQ(bodies.back()->data(), "again");
        }
        EXPECT_EQ(server.asked().size(), 2u) << "asked again once, never more";
        EXPECT_EQ(server.connections(), 2u);
    }
}

// RST_STREAM: refused before an answer, the request goes again on the same connection; reset
// mid-body, the exchange fails and the other streams are served.
TEST_F(H2Hostile, ResetStreamEndsOnlyItsExchange) {
    const std::string body(100000, 'b');
    H2ScriptServer server(pair.certificate, pair.key,
                          [&body](H2ScriptServer::Answer& a, const H2ScriptServer::Asked& q) {
                              if (q.path == "/refused" && q.stream == 1)
                                  a.reset(q.stream, 7); // REFUSED_STREAM
                              else if (q.path == "/cut")
                                  a.resetAfter(q.stream, body, 5000, 2);
                              else
                                  a.respond(q.stream, 200, {}, body);
                          });
    ConnectionPool pool(options(), 4);
    const auto exchanges =
        fetch(pool, {server.url("/refused"), server.url("/cut"), server.url("/fine")});
    EXPECT_EQ(exchanges[0]->response().doneError, 0) << exchanges[0]->response().reason;
    EXPECT_TRUE(bodies[0]->data() == body);
    EXPECT_EQ(exchanges[1]->response().doneError, 8);
    EXPECT_EQ(exchanges[2]->response().doneError, 0);
    EXPECT_TRUE(bodies[2]->data() == body);
    EXPECT_EQ(server.connections(), 1u);
}

// A head beyond the client's bounds ends its exchange with the HTTP/1.1 client's error; the
// connection serves the next one.
TEST_F(H2Hostile, HugeHeadEndsItsExchange) {
    H2ScriptServer server(pair.certificate, pair.key,
                          [](H2ScriptServer::Answer& a, const H2ScriptServer::Asked& q) {
                              H2ScriptServer::Fields fields;
                              if (q.path == "/huge")
                                  for (int i = 0; i < 2000; ++i)
                                      fields.emplace_back("x-field-" + std::to_string(i), "v");
                              a.respond(q.stream, 200, fields, "ok");
                          });
    ConnectionPool pool(options(), 4);
    auto exchanges = fetch(pool, {server.url("/huge")});
    EXPECT_EQ(exchanges[0]->response().doneError, 6);
    EXPECT_EQ(exchanges[0]->response().reason, "HTTP response head too large");
    exchanges = fetch(pool, {server.url("/small")});
    EXPECT_EQ(exchanges[0]->response().doneError, 0) << exchanges[0]->response().reason;
    EXPECT_EQ(bodies.back()->data(), "ok");
    EXPECT_EQ(server.connections(), 1u);
}

// A head and then nothing (a window that never opens looks the same from here): the receive
// time-out ends it.
TEST_F(H2Hostile, SilenceAfterTheHeadTimesOut) {
    H2ScriptServer server(pair.certificate, pair.key,
                          [](H2ScriptServer::Answer& a, const H2ScriptServer::Asked& q) {
                              a.headOnly(q.stream, 200);
                          });
    ClientOptions o = options();
    o.ReceiveTimeout = 300ms;
    ConnectionPool pool(o, 4);
    const auto exchanges = fetch(pool, {server.url("/a"), server.url("/b")});
    for (const auto& exchange : exchanges) {
        EXPECT_EQ(exchange->response().doneError, 10060);
        EXPECT_EQ(exchange->response().reason, "Timed out waiting for data");
    }
}
