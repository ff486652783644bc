// The engine's fetching against real servers on loopback: nginx for plain files, Basic
// authentication and cookies; the scripted proxy (SiteServer.h) for reasons, relocations and
// bodies nginx would not send.

#include "EngineFixture.h"
#include "NginxServer.h"
#include "SiteServer.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace vornak::crawl;
using namespace vornak::test;

namespace {

using Resource = SiteServer::Resource;

// Takes the engine, the recording view and the crawl helpers from EngineFixture and adds nothing;
// it gives the fetch tests their suite.
class FetchTest : public EngineFixture {};

// --------------------------------------------------------------------------------------------
// How a page request ends

struct ErrorPageCase {
    const char* name;
    // The status line the scripted site sends for gone.html, reason text included.
    const char* status;
    const char* line; // what the failed page logs
};

// Runs one test per ErrorPageCase row; GetParam() gives the row.
class ErrorPages : public FetchTest, public ::testing::WithParamInterface<ErrorPageCase> {};

// An error answer to a page is a failure, logged as a picture's is; its body (links and all)
// is never read, and the crawl goes on.
TEST_P(ErrorPages, AreLoggedAsFailuresAndNeverScanned) {
    SiteServer site;
    useProxy(site.port());
    site.page("http://a/index.html", "gone.html next.html");
    // gone.html's body names trap.html, so a fetch of trap.html would show that the error body was
    // scanned.
    site.set("http://a/gone.html", Resource{GetParam().status, "text/html", "trap.html", {}});
    site.page("http://a/next.html", " ");
    site.page("http://a/trap.html", " ");
    ASSERT_TRUE(crawl("http://a/index.html"));

    EXPECT_TRUE(finished());
    EXPECT_EQ(view.count(GetParam().line), 1);
    // Whichever kind of failure the status gives, exactly one failure line is written for
    // gone.html.
    EXPECT_EQ(view.countPrefix("File not found:  ") + view.countPrefix("Error reason:  "), 1);
    EXPECT_EQ(view.count("Fetching link http://a/next.html"), 1);
    EXPECT_EQ(view.count("Fetching link http://a/trap.html"), 0);
    EXPECT_EQ(std::count(view.statuses.begin(), view.statuses.end(), "Success."), 2)
        << "the two pages that arrived, never the failed one";
    // A failed later page does not count as a failure of the start URL.
    EXPECT_FALSE(engine->startUrlFailed());
}

// Lets gtest print a row by its name alone.
void PrintTo(const ErrorPageCase& c, std::ostream* os) {
    *os << c.name;
}

// The three 404 texts and 410 all log as not found, while 403 and 500 log their status line as the
// reason. The last argument names each test after its row.
INSTANTIATE_TEST_SUITE_P(
    Fetch, ErrorPages,
    ::testing::Values(ErrorPageCase{"ReasonFileNotFound", "404 File Not Found",
                                    "File not found:  http://a/gone.html"},
                      ErrorPageCase{"ReasonNoSuchFile", "404 No such file or directory.",
                                    "File not found:  http://a/gone.html"},
                      ErrorPageCase{"Status404", "404 Not Found",
                                    "File not found:  http://a/gone.html"},
                      ErrorPageCase{"Status410", "410 Gone", "File not found:  http://a/gone.html"},
                      ErrorPageCase{"Status403", "403 Forbidden", "Error reason:  403 Forbidden"},
                      ErrorPageCase{"Status500", "500 Internal Server Error",
                                    "Error reason:  500 Internal Server Error"}),
    [](const auto& row) { return std::string(row.param.name); });

// One Basic-authentication outcome. skipBox becomes chkSkipPasswordSites, and answerOk queues the
// right credentials for the login question. logins is how many times the view was asked, and
// finished is whether the crawl reached its finished status.
struct LoginCase {
    const char* name;
    bool skipBox;
    bool answerOk;
    const char* skipLine; // logged, or empty
    int logins;
    bool finished;
    // The requests nginx saw, "status path" plus " +auth" when credentials went with it.
    std::vector<std::string> requests;
};

class PasswordSites : public FetchTest, public ::testing::WithParamInterface<LoginCase> {};

TEST_P(PasswordSites, SkipAskOrRetryWithTheCredentials) {
    VORNAK_SKIP_WITHOUT_NGINX();
    const LoginCase& c = GetParam();
    NginxServer server;
    server.writeFile("index.html", "private/a.html other.html");
    server.writeFile("private/a.html", " ");
    server.writeFile("other.html", " ");
    // Requests under /private/ need user and secret; index.html links into it and to a free page.
    server.addBasicAuth("/private/", "user", "secret");
    ASSERT_TRUE(server.start()) << server.lastError();

    opts().chkSkipPasswordSites = c.skipBox;
    // When no credentials are queued, the cancel row expects one question, no finish and no
    // further request.
    if (c.answerOk) view.loginAnswers.push_back(Credentials{"user", "secret"});
    ASSERT_TRUE(crawl(server.url("/index.html")));

    const std::string skipLine = c.skipLine;
    EXPECT_EQ(view.count("Skipping password-protected site:  " + server.url("/private/a.html")),
              skipLine.empty() ? 0 : 1);
    EXPECT_EQ(view.logins, c.logins);
    EXPECT_EQ(finished(), c.finished);
    EXPECT_FALSE(engine->startUrlFailed());

    // Waits until nginx has seen as many requests as the row lists, so none is still missing when
    // they are read.
    ASSERT_TRUE(server.waitForRequests(c.requests.size()));
    std::vector<std::string> seen;
    for (const auto& r : server.requests()) {
        // Cuts the path out of a request line such as "GET /index.html HTTP/1.0". It reads from
        // index 4, after the method and blank, up to the last blank at 15: 11 characters,
        // "/index.html".
        const std::string path = r.line.substr(4, r.line.rfind(' ') - 4);
        seen.push_back(std::to_string(r.status) + " " + path +
                       (r.authorization.empty() ? "" : " +auth"));
    }
    EXPECT_EQ(seen, c.requests);
}

void PrintTo(const LoginCase& c, std::ostream* os) {
    *os << c.name;
}

// With the skip box checked, the 401 page is skipped and other.html is still fetched. On cancel,
// the crawl stops after the 401. On OK, the crawl starts again, and nginx sees credentials on the
// protected page and on the request after it.
INSTANTIATE_TEST_SUITE_P(
    Fetch, PasswordSites,
    ::testing::Values(LoginCase{"SkipBoxChecked",
                                true,
                                false,
                                "skip",
                                0,
                                true,
                                {"200 /index.html", "401 /private/a.html", "200 /other.html"}},
                      LoginCase{"CancelTakesNoFurtherStep",
                                false,
                                false,
                                "",
                                1,
                                false,
                                {"200 /index.html", "401 /private/a.html"}},
                      LoginCase{"OkStartsAgainWithTheCredentials",
                                false,
                                true,
                                "",
                                1,
                                true,
                                // The start page comes from the cache the second time.
                                {"200 /index.html", "401 /private/a.html",
                                 "200 /private/a.html +auth", "200 /other.html +auth"}}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(FetchTest, TransportFailureLogsTheErrorNumberAndReason) {
    // The server is made and destroyed inside the block, so the crawl is aimed at a port it no
    // longer serves.
    std::uint16_t closedPort;
    {
        ScriptServer gone;
        closedPort = gone.port();
    }
    ASSERT_TRUE(crawl("http://127.0.0.1:" + std::to_string(closedPort) + "/index.html"));
    // The transport error is logged once by its number and separately with a reason line.
    EXPECT_EQ(view.count("Error #10061"), 1);
    const auto reason = std::find_if(view.allLog.begin(), view.allLog.end(), [](const auto& l) {
        return l.rfind("Error reason:  ", 0) == 0;
    });
    ASSERT_NE(reason, view.allLog.end());
    EXPECT_GT(reason->size(), std::string("Error reason:  ").size()); // the socket's reason
    // The start URL's failure text is that whole reason line, and the crawl counts as a failed
    // start.
    EXPECT_EQ(engine->startUrlFailure(), *reason);
    EXPECT_TRUE(engine->startUrlFailed());
}

// What the headless command reports: did the start URL itself fail?
struct StartCase {
    const char* name;
    Resource start;
    bool skipBox;
    bool failed;
    const char* why; // what startUrlFailure() says, before the URL
};

class StartUrlOutcome : public FetchTest, public ::testing::WithParamInterface<StartCase> {};

TEST_P(StartUrlOutcome, FailsOnErrorStatusesNotFoundAndSkippedPasswords) {
    SiteServer site;
    useProxy(site.port());
    site.set("http://a/start", GetParam().start);
    site.set("http://a/start.jpg", GetParam().start);
    site.set("http://a/broken.html", Resource{"500 Internal Server Error", "text/html", " ", {}});
    opts().chkSkipPasswordSites = GetParam().skipBox;
    for (const char* url : {"http://a/start", "http://a/start.jpg"}) {
        ASSERT_TRUE(crawl(url));
        EXPECT_EQ(engine->startUrlFailed(), GetParam().failed) << url;
        const std::string why = GetParam().why;
        EXPECT_EQ(engine->startUrlFailure(), why.empty() || why.back() != ' ' ? why : why + url)
            << url;
    }
}

void PrintTo(const StartCase& c, std::ostream* os) {
    *os << c.name;
}

// Ok serves a picture whose body text names broken.html. The skipped and cancelled password rows
// differ only in the skip box, and neither queues a login answer.
INSTANTIATE_TEST_SUITE_P(
    Fetch, StartUrlOutcome,
    ::testing::Values(
        StartCase{"Ok", Resource{"200 OK", "image/jpeg", "broken.html", {}}, true, false, ""},
        // A later page's failure is not the start URL's.
        StartCase{"OkPageWithABrokenLink", Resource{"200 OK", "text/html", "broken.html", {}}, true,
                  false, ""},
        StartCase{"ServerError", Resource{"500 Internal Server Error", "text/html", "x", {}}, true,
                  true, "Error reason:  500 Internal Server Error"},
        StartCase{"NotFound", Resource{"404 Not Found", "text/html", "", {}}, true, true,
                  "File not found:  "},
        StartCase{"PasswordSkipped", Resource{"401 Unauthorized", "text/html", "", {}}, true, true,
                  "Skipping password-protected site:  "},
        StartCase{"PasswordCancelled", Resource{"401 Unauthorized", "text/html", "", {}}, false,
                  true, "Login cancelled:  "}),
    [](const auto& row) { return std::string(row.param.name); });

// --------------------------------------------------------------------------------------------
// Relocations

TEST_F(FetchTest, ARelocatedPageIsLoggedAndItsLinksAndRefererFollowTheNewPlace) {
    SiteServer site;
    useProxy(site.port());
    // The fourth Resource field carries extra header lines, each ended by CRLF.
    site.set("http://a/x.html",
             Resource{"302 Found", "text/html", "", "Location: http://a/d/y.html\r\n"});
    // y.html links z.html relatively, so the link must resolve against the new place, /d/.
    site.page("http://a/d/y.html", "z.html");
    site.page("http://a/d/z.html", " ");
    ASSERT_TRUE(crawl("http://a/x.html"));

    EXPECT_EQ(view.count("Redirected to http://a/d/y.html"), 1);
    EXPECT_EQ(view.count("Fetching link http://a/d/z.html"), 1) << "resolved against http://a/d";
    // The heads the proxy received, in order: x.html, y.html, z.html.
    const auto heads = site.heads();
    ASSERT_EQ(heads.size(), 3u);
    // z.html's request names the relocated page as its Referer, not x.html.
    EXPECT_NE(heads[2].find("\r\nReferer: http://a/d/y.html\r\n"), std::string::npos) << heads[2];
    EXPECT_TRUE(finished());
}

TEST_F(FetchTest, RelocationsOnAnotherPortStayOnTheSite) {
    SiteServer site; // asked directly, at its own port
    const std::string base = "http://127.0.0.1:" + std::to_string(site.port());
    // A relative Location, resolved against base with its port.
    site.set(base + "/start.html",
             Resource{"302 Found", "text/html", "", "Location: /rel/page.html\r\n"});
    site.page(base + "/rel/page.html", "next.html");
    // An absolute Location naming the same host and port.
    site.set(base + "/rel/next.html",
             Resource{"302 Found", "text/html", "", "Location: " + base + "/abs/end.html\r\n"});
    site.page(base + "/abs/end.html", "final.html");
    site.page(base + "/abs/final.html", " ");
    // Deep enough for the whole chain of relocations and pages.
    opts().depth.choice = kDepthUpTo;
    setDepthBox(opts().depth, "3");
    ASSERT_TRUE(crawl(base + "/start.html"));

    EXPECT_EQ(view.count("Redirected to " + base + "/rel/page.html"), 1);
    EXPECT_EQ(view.count("Redirected to " + base + "/abs/end.html"), 1);
    // Both relocations keep host and port, so no link after them counts as offsite.
    EXPECT_EQ(view.countPrefix("Skipping link because offsite:  "), 0);
    const auto requests = site.requests();
    // The last request reaching the end of the chain shows that every step was taken.
    EXPECT_EQ(requests.back(), base + "/abs/final.html");
    EXPECT_TRUE(finished());
}

// --------------------------------------------------------------------------------------------
// Page bodies

TEST_F(FetchTest, NulBytesInABodyReadAsBlanks) {
    SiteServer site;
    useProxy(site.port());
    // The length 18 keeps the two NULs: 8 characters for one.html, 2 NULs, 8 for two.html. A bare
    // literal would end at the first NUL.
    site.page("http://a/index.html", std::string("one.html\0\0two.html", 18));
    site.page("http://a/one.html", " ");
    site.page("http://a/two.html", " ");
    ASSERT_TRUE(crawl("http://a/index.html"));
    EXPECT_EQ(view.count("Fetching link http://a/one.html"), 1);
    EXPECT_EQ(view.count("Fetching link http://a/two.html"), 1);
}

TEST_F(FetchTest, APageWithABodyIsServedFromTheSharedCacheToTheNextWindow) {
    VORNAK_SKIP_WITHOUT_NGINX();
    NginxServer server;
    server.writeFile("index.html", "empty.html");
    // An empty body: the one page the second window must fetch again.
    server.writeFile("empty.html", "");
    ASSERT_TRUE(server.start()) << server.lastError();

    ASSERT_TRUE(crawl(server.url("/index.html")));
    ASSERT_TRUE(server.waitForRequests(2));

    // A new engine stands in as the next window on the same cache. The log is emptied so the
    // counts see only its crawl.
    newEngine();
    view.allLog.clear();
    ASSERT_TRUE(crawl(server.url("/index.html")));
    EXPECT_TRUE(finished());
    EXPECT_EQ(view.count("Fetching link " + server.url("/empty.html")), 1);
    // Only the page without a body went out again.
    ASSERT_TRUE(server.waitForRequests(3));
    // No fourth request arrives within 300 ms, because index.html came from the cache.
    EXPECT_FALSE(server.waitForRequests(4, std::chrono::milliseconds(300)));
    EXPECT_EQ(server.requestLines().back(), "GET /empty.html HTTP/1.0");
}

// The user stops the crawl after the last byte arrived but before the page is completed.
class StopOnSuccessView : public RecordingView {
  public:
    void setStatus(const std::string& text) override {
        RecordingView::setStatus(text);
        // Stops on the first "Success." status. aborted() keeps a later Success from stopping
        // again, and a null engine does nothing.
        if (text == "Success." && engine && !engine->aborted()) engine->Stop();
    }
    // Set after the Website is built, since the Website takes the view first.
    Website* engine = nullptr;
};

TEST_F(FetchTest, APageOfAStoppedCrawlIsNotCached) {
    SiteServer site;
    useProxy(site.port());
    site.page("http://a/index.html", "more.html");
    StopOnSuccessView stopper;
    // A Website of its own, on the fixture's services but with the stopping view.
    Website stopped({stopper, settings, history, exclusions, cache, cookies, scriptedScan});
    stopper.engine = &stopped;
    stopped.options().incomingDir = dir("in");
    stopped.options().urlText = "http://a/index.html";
    stopped.Go();
    // Waits for idle rather than for a status, since the crawl is stopped.
    ASSERT_TRUE(waitUntil([&] { return stopped.idle(); }));
    EXPECT_EQ(stopper.count("Aborted by user."), 1);

    // The stopped page left nothing in the cache, so the fixture's crawl requests index.html a
    // second time.
    EXPECT_EQ(cache.Find("http://a/index.html"), nullptr);
    ASSERT_TRUE(crawl("http://a/index.html"));
    const auto requests = site.requests();
    EXPECT_EQ(std::count(requests.begin(), requests.end(), "http://a/index.html"), 2);
}

TEST_F(FetchTest, ProgressOfRealDownloadsEndsEmpty) {
    VORNAK_SKIP_WITHOUT_NGINX();
    NginxServer server;
    server.writeFile("index.html", "k.html b.html");
    // 10000 bytes are expected to show as "9 Kb" (10000 / 1024 is 9 in whole numbers), and 9999 as
    // bytes.
    server.writeFile("k.html", std::string(10000, ' '));
    server.writeFile("b.html", std::string(9999, ' '));
    ASSERT_TRUE(server.start()) << server.lastError();
    ASSERT_TRUE(crawl(server.url("/index.html")));

    // A body never fits in one read of the client, so each shows a part first.
    auto shown = [&](const std::string& ending) {
        // Counts the labels that end in the given text with something, the percentage, before it.
        return std::count_if(view.labels.begin(), view.labels.end(), [&](const std::string& l) {
            return l.size() > ending.size() &&
                   l.compare(l.size() - ending.size(), ending.size(), ending) == 0;
        });
    };
    EXPECT_GE(shown("% of 9 Kb"), 1);
    EXPECT_GE(shown("% of 9999 bytes"), 1);
    // The label is cleared once the downloads are done.
    EXPECT_EQ(view.labels.back(), "");
    EXPECT_EQ(view.count("Fetching link " + server.url("/b.html")), 1);
}

TEST_F(FetchTest, CookiesGoBackToTheirHost) {
    VORNAK_SKIP_WITHOUT_NGINX();
    NginxServer server;
    server.writeFile("index.html", "next.html");
    server.writeFile("next.html", " ");
    // Only index.html's answer sets id=7.
    server.addSetCookie("/index.html", {"id=7"});
    ASSERT_TRUE(server.start()) << server.lastError();
    ASSERT_TRUE(crawl(server.url("/index.html")));

    EXPECT_EQ(view.count("Received cookie:  id=7"), 1);
    EXPECT_EQ(view.count("Sending cookie:  id=7"), 1);
    ASSERT_TRUE(server.waitForRequests(2));
    // The first request goes without a cookie; next.html carries the one index.html set.
    EXPECT_EQ(server.requests()[0].cookie, "");
    EXPECT_EQ(server.requests()[1].cookie, "id=7");
}

TEST_F(FetchTest, OversizedBodiesEndTheirRequestAndTheCrawlGoesOn) {
    SiteServer site;
    useProxy(site.port());
    site.page("http://a/index.html", "big.jpg big.html next.html");
    site.page("http://a/big.html", std::string(5000, ' '));
    site.set("http://a/big.jpg", Resource{"200 OK", "image/jpeg", std::string(5000, 'j'), {}});
    site.page("http://a/next.html", " ");
    // The first limit applies to page bodies and the second to pictures, as the two log lines
    // show: 1000 for big.html, 2000 for big.jpg.
    engine->setBodyLimits(1000, 2000);
    ASSERT_TRUE(crawl("http://a/index.html"));

    EXPECT_EQ(view.count("Body too large (over 1000 bytes), request ended:  http://a/big.html"), 1);
    EXPECT_EQ(view.count("Body too large (over 2000 bytes), request ended:  http://a/big.jpg"), 1);
    // One error line for each ended request.
    EXPECT_EQ(view.count("Error #3"), 2);
    EXPECT_EQ(view.count("Fetching link http://a/next.html"), 1);
    EXPECT_TRUE(finished());
    // The ended picture leaves no file in the incoming directory.
    EXPECT_FALSE(std::filesystem::exists(dir("in/big.jpg")));
}

} // namespace
