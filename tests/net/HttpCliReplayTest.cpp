// Recorded answers delivered again: an answer taken from a real request and replayed on another
// client looks to its owner like the request itself; Abort and misuse as for a request.
#include "net/HttpCli.h"

#include "EventWait.h"
#include "HttpRecorder.h"
#include "NginxServer.h"
#include "RandomBytes.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

using namespace vornak::net;
using vornak::test::NginxServer;
using vornak::test::pumpFor;
using vornak::test::randomBytes;
using vornak::test::Recorder;
using vornak::test::waitUntil;
using namespace std::chrono_literals;

namespace {

// A loopback URL where nothing listens: its requests are refused.
std::string refusedUrl() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/page.html";
}

// The events a replay fires (it has no connection, request head or head lines to report).
std::vector<std::string> answerEvents(const std::vector<std::string>& events) {
    std::vector<std::string> kept;
    for (const std::string& e : events)
        for (const char* kind : {"HeaderBegin", "LocationChange", "Cookie", "HeaderEnd", "DocBegin",
                                 "DocEnd", "RequestDone"})
            if (e.rfind(kind, 0) == 0) kept.push_back(e);
    return kept;
}

// Record `url`'s answer on one client; `events` receives what that client fired.
THttpAnswer record(const std::string& url, std::vector<std::string>& events) {
    THttpCli http;
    Recorder rec(http);
    TMemoryStream body;
    http.BodyStream = &body;
    http.URL = url;
    http.GetASync();
    EXPECT_TRUE(rec.waitDone());
    events = rec.events;
    return http.Answer(body.data());
}

struct ReplaySite {
    NginxServer server;
    std::string page = randomBytes(20000, 11); // more than two pieces of the receive room
    bool start() {
        server.writeFile("page.html", page);
        server.addSetCookie("/page.html", {"a=1; path=/", "b=2"});
        server.addRedirect("/old.html", "/page.html");
        return server.start();
    }
};

} // namespace

// A request's answer replayed: the events of the answer in the order the request fired them
// (or, relocated, in the replay's order), every result as the request left it (its own Answer
// is the recorded one), the body in the stream in pieces of at most the receive room, and one
// OnRequestDone, none of it inside the call.
TEST(HttpCliReplay, LooksToTheOwnerLikeTheRequest) {
    VORNAK_SKIP_WITHOUT_NGINX();
    ReplaySite site;
    ASSERT_TRUE(site.start()) << site.server.lastError();
    struct Case {
        const char* name;
        std::string url;
        bool relocated;
    };
    const Case cases[] = {
        {"plain", site.server.url("/page.html"), false},
        {"relocated", site.server.url("/old.html"), true},
        {"refused", refusedUrl(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> realEvents;
        const THttpAnswer answer = record(c.url, realEvents);
        EXPECT_EQ(answer.url, c.url);
        EXPECT_EQ(answer.relocated, c.relocated);

        THttpCli http;
        Recorder rec(http, /*withDocData=*/true);
        TMemoryStream body;
        http.BodyStream = &body;
        http.URL = c.url;
        http.Replay(answer);
        EXPECT_TRUE(rec.events.empty()) << "fired inside the call";
        EXPECT_NE(http.State(), httpReady);
        ASSERT_TRUE(rec.waitDone());
        pumpFor(20ms);
        EXPECT_EQ(rec.done, 1);
        EXPECT_EQ(rec.doneError, answer.error);

        if (c.relocated) {
            const std::vector<std::string> expected = {"HeaderBegin",
                                                       "LocationChange " + answer.location,
                                                       "Cookie a=1; path=/",
                                                       "Cookie b=2",
                                                       "HeaderEnd",
                                                       "DocBegin",
                                                       "DocEnd",
                                                       "RequestDone 0"};
            EXPECT_EQ(answerEvents(rec.events), expected);
        } else {
            EXPECT_EQ(answerEvents(rec.events), answerEvents(realEvents));
        }
        EXPECT_TRUE(body.data() == answer.body) << "body differs";
        EXPECT_EQ(rec.count("DocData"), (answer.body.size() + 8191) / 8192);
        EXPECT_TRUE(http.Answer(body.data()) == answer) << "results differ";
        EXPECT_EQ(http.DocName(), c.relocated ? "old.html" : "page.html");
        EXPECT_EQ(http.State(), httpReady);
    }
}

// Abort ends a replay as it ends a request, wherever it comes: error 3 and nothing more of the
// answer; the client then serves the next request.
TEST(HttpCliReplay, AbortEndsIt) {
    VORNAK_SKIP_WITHOUT_NGINX();
    ReplaySite site;
    ASSERT_TRUE(site.start()) << site.server.lastError();
    std::vector<std::string> realEvents;
    const THttpAnswer answer = record(site.server.url("/page.html"), realEvents);

    enum class When { AtOnce, AtTheHead, InTheFirstPiece };
    const struct {
        const char* name;
        When when;
    } cases[] = {
        {"right after the call", When::AtOnce},
        {"at the head", When::AtTheHead},
        {"in the first body piece", When::InTheFirstPiece},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        THttpCli http;
        Recorder rec(http, /*withDocData=*/true);
        TMemoryStream body;
        http.BodyStream = &body;
        std::size_t eventsAtAbort = 0;
        const auto abortNow = [&](THttpCli& s) {
            s.Abort();
            eventsAtAbort = rec.events.size();
        };
        if (c.when == When::AtTheHead) http.OnHeaderBegin = abortNow;
        if (c.when == When::InTheFirstPiece)
            http.OnDocData = [&](THttpCli& s, const char*, std::size_t) {
                rec.events.push_back("DocData");
                if (eventsAtAbort == 0) abortNow(s);
            };
        http.URL = answer.url;
        http.Replay(answer);
        if (c.when == When::AtOnce) abortNow(http);
        ASSERT_TRUE(rec.waitDone());
        pumpFor(20ms);
        EXPECT_EQ(rec.done, 1);
        EXPECT_EQ(rec.doneError, httpErrAborted);
        EXPECT_EQ(http.ResponseCode(), 404);
        EXPECT_EQ(http.ResponseText(), "Connection aborted on request");
        // After the Abort: State Ready, then OnRequestDone, nothing else.
        ASSERT_GE(rec.events.size(), eventsAtAbort);
        const std::vector<std::string> after(rec.events.begin() + eventsAtAbort, rec.events.end());
        EXPECT_EQ(after, (std::vector<std::string>{"RequestDone 3"}));
        EXPECT_LE(body.data().size(), THttpCli::ReceiveRoom);

        // The client is free again.
        http.OnHeaderBegin = nullptr;
        http.OnDocData = nullptr;
        http.BodyStream = nullptr;
        rec.done = 0;
        http.GetASync();
        ASSERT_TRUE(rec.waitDone());
        EXPECT_EQ(rec.doneError, 0);
        EXPECT_EQ(http.ResponseCode(), 200);
    }
}

// A replay is a request of the client's: refused while one runs, and one runs while it does.
// An answer for another URL than the client's is refused.
TEST(HttpCliReplay, RefusedUnlessReady) {
    THttpAnswer answer;
    answer.url = "http://127.0.0.1:9/a.html";
    answer.responseCode = 200;
    answer.body = "x";
    const auto errorCode = [](const auto& call) {
        try {
            call();
        } catch (const EHttpException& e) {
            return static_cast<int>(e.ErrorCode);
        }
        return 0;
    };

    THttpCli http;
    Recorder rec(http);
    http.URL = answer.url;
    http.Replay(answer);
    EXPECT_EQ(errorCode([&] { http.Replay(answer); }), httpErrBusy);
    EXPECT_EQ(errorCode([&] { http.GetASync(); }), httpErrBusy);
    ASSERT_TRUE(rec.waitDone());
    EXPECT_EQ(rec.done, 1);

    http.URL = refusedUrl();
    http.GetASync();
    EXPECT_EQ(errorCode([&] { http.Replay(answer); }), httpErrBusy);
    ASSERT_TRUE(rec.waitDone(2));

    http.URL = "http://127.0.0.1:9/b.html";
    EXPECT_THROW(http.Replay(answer), std::invalid_argument);
    EXPECT_EQ(http.State(), httpReady);
}

// A replay leaves the client's kept connection alone, even when it is aborted: the next
// request still goes on it.
TEST(HttpCliReplay, LeavesTheKeptConnection) {
    VORNAK_SKIP_WITHOUT_NGINX();
    NginxServer server;
    server.writeFile("ka/a.txt", "kept");
    server.addLocation("location /ka/ { keepalive_timeout 60s; "
                       "add_header X-Connection $connection; }");
    ASSERT_TRUE(server.start()) << server.lastError();
    std::vector<std::string> realEvents;
    const THttpAnswer answer = record(server.url("/ka/a.txt"), realEvents);

    THttpCli http;
    http.KeepAlive = true;
    Recorder rec(http);
    const auto connectionOfAnswer = [&http] {
        for (const std::string& line : http.ResponseHead())
            if (line.rfind("X-Connection: ", 0) == 0) return line.substr(14);
        return std::string();
    };
    http.URL = server.url("/ka/a.txt");
    http.GetASync();
    ASSERT_TRUE(rec.waitDone(1));
    const std::string first = connectionOfAnswer();
    http.Replay(answer);
    ASSERT_TRUE(rec.waitDone(2));
    http.Replay(answer);
    http.Abort();
    ASSERT_TRUE(rec.waitDone(3));
    http.GetASync();
    ASSERT_TRUE(rec.waitDone(4));
    EXPECT_EQ(rec.doneError, 0);
    EXPECT_FALSE(first.empty());
    EXPECT_EQ(connectionOfAnswer(), first);
    EXPECT_EQ(rec.count("SessionConnected"), 1u);
}
