// Whole crawls with the real page scanner over sites written the way hand-made sites were:
// which links reach a server, and what the log says about the others. One row per rule.

#include "CrawlRig.h"
#include "EngineFixture.h"
#include "ScriptServer.h"
#include "SiteServer.h"

#include "analysis/ScanPage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

using namespace vornak::crawl;
using namespace vornak::test;
namespace fs = std::filesystem;

namespace {

using Resource = SiteServer::Resource;

// A 200 text/html resource with its last member left empty; typed does the same for any
// Content-Type.
Resource html(const std::string& body) {
    return Resource{"200 OK", "text/html", body, {}};
}
Resource typed(const std::string& type, const std::string& body) {
    return Resource{"200 OK", type, body, {}};
}

// One whole crawl: the site the server holds, the crawl's settings, and what must come of them.
struct LinkRow {
    const char* name;
    // Keyed by full URL, since every request reaches the site server as a proxy; the first entry's
    // URL is where the crawl starts.
    std::vector<std::pair<std::string, Resource>> site; // the first is the start page
    // The Thorough rows show it skipping links whose path ends in a non-page file type, regardless
    // of case and before a query (doc.PDF, notes.txt?v=2), but not a folder named dir.zip. They
    // also show it reading background, srcset (only the widest, l.jpg at 1024w) and data-src
    // beside src, while a commented-out tag and an IMG with no src fetch nothing.
    bool thorough;
    const char* depth;                 // "Up to" N clicks
    // Compared whole, so an extra or repeated request fails the row.
    std::vector<std::string> requests; // every request the server saw, in order
    std::vector<std::string> lines;    // log lines there must be
    // Matched with countPrefix, so a single beginning forbids every line that starts with it.
    std::vector<std::string> noLines;  // log line beginnings there must not be
    std::vector<std::string> files;    // the incoming directory afterwards (empty: unchecked)
};

// Lets gtest name a failing row by its name.
void PrintTo(const LinkRow& row, std::ostream* out) {
    *out << row.name;
}

class LinkRules : public EngineFixture, public ::testing::WithParamInterface<LinkRow> {};

// Each row runs one crawl through a fresh SiteServer used as proxy, at Up to the row's depth with
// thumbnails off, then checks the requests, the log and, if listed, the incoming directory.
TEST_P(LinkRules, ReachTheServerAsABrowserWould) {
    const LinkRow& row = GetParam();
    newEngine(PageScanner{}); // the engine's own page reading
    SiteServer site;
    // Sends every request through the site server, which answers for each host in row.site and
    // records each request by its full URL.
    useProxy(site.port());
    for (const auto& [url, resource] : row.site)
        site.set(url, resource);
    // Without thorough, doc.pdf and notes.txt are still fetched, but only a text/html answer, a
    // charset parameter included, is read for links; the others are logged as not read.
    opts().chkThorough = row.thorough;
    opts().depth.choice = kDepthUpTo;
    // The row gives its depth as text, and setDepthBox sets it into the depth option.
    setDepthBox(opts().depth, row.depth);
    opts().chkThumbnails = false;
    ASSERT_TRUE(crawl(row.site.front().first));
    EXPECT_TRUE(finished());

    // Compared in order as well, so the rows pin which fetch comes before which.
    EXPECT_EQ(site.requests(), row.requests);
    for (const std::string& line : row.lines)
        EXPECT_EQ(view.count(line), 1) << line;
    for (const std::string& prefix : row.noLines)
        EXPECT_EQ(view.countPrefix(prefix), 0) << prefix;
    // An empty files list leaves the directory unchecked.
    if (!row.files.empty()) {
        std::vector<std::string> files;
        // Only the top level of the incoming directory is listed.
        for (const auto& entry : fs::directory_iterator(dir("in")))
            files.push_back(entry.path().filename().string());
        // directory_iterator gives no set order, so the names are sorted, and rows list them
        // sorted too.
        std::sort(files.begin(), files.end());
        EXPECT_EQ(files, row.files);
    }
}

// A chain where the walk meets b.html first two clicks away, then one click away.
const std::vector<std::pair<std::string, Resource>> kShortcutSite = {
    {"http://a/index.html", html("<a href=a.html>a</a> <a href=b.html>b</a>")},
    {"http://a/a.html", html("<a href=b.html>b</a>")},
    {"http://a/b.html", html("<a href=d.html>d</a>")},
    {"http://a/d.html", html("<img src=pic.jpg>")},
};

// DeeperCrawlNeverGetsLess at Up to 2: index (0), then a.html (1), then b.html (2), whose link to
// d.html would be 3 and is refused. Index's own link then meets b.html at 1, so it is read again,
// and d.html (2) and pic.jpg are fetched. At Up to 3 nothing is refused and nothing is read again.
// The next two rows show that a page that failed with 500, or was not HTML, is not asked for or
// read again.
INSTANTIATE_TEST_SUITE_P(
    Crawl, LinkRules,
    ::testing::Values(
        LinkRow{"DeeperCrawlNeverGetsLess",
                kShortcutSite,
                false,
                "2",
                // b.html is read again from the cache: it is requested once.
                {"http://a/index.html", "http://a/a.html", "http://a/b.html", "http://a/d.html",
                 "http://a/pic.jpg"},
                {"Depth exceeded for link  http://a/d.html",
                 "Reading page again, now 1 click from the start:  http://a/b.html"},
                {},
                {"pic.jpg"}},
        LinkRow{"WithoutARefusalNothingIsReadAgain",
                kShortcutSite,
                false,
                "3",
                {"http://a/index.html", "http://a/a.html", "http://a/b.html", "http://a/d.html",
                 "http://a/pic.jpg"},
                {},
                {"Reading page again", "Depth exceeded"},
                {}},
        // b.html is met two clicks away first, c.html's link is then refused for depth, and
        // index.html's own link to b.html comes last, one click away.
        LinkRow{"AFailedPageIsNotAskedForAgain",
                {{"http://a/index.html", html("<a href=a.html>a</a> <a href=b.html>b</a>")},
                 {"http://a/a.html", html("<a href=b.html>b</a> <a href=c.html>c</a>")},
                 {"http://a/b.html", Resource{"500 Internal Server Error", "text/html", "", {}}},
                 {"http://a/c.html", html("<a href=e.html>e</a>")}},
                false,
                "2",
                {"http://a/index.html", "http://a/a.html", "http://a/b.html", "http://a/c.html"},
                {"Depth exceeded for link  http://a/e.html"},
                {"Reading page again"},
                {}},
        LinkRow{"APageThatWasNoHtmlIsNotReadAgain",
                {{"http://a/index.html", html("<a href=a.html>a</a> <a href=b.html>b</a>")},
                 {"http://a/a.html", html("<a href=b.html>b</a> <a href=c.html>c</a>")},
                 {"http://a/b.html", typed("text/plain", "<a href=d.html>d</a>")},
                 {"http://a/c.html", html("<a href=e.html>e</a>")}},
                false,
                "2",
                {"http://a/index.html", "http://a/a.html", "http://a/b.html", "http://a/c.html"},
                {"Depth exceeded for link  http://a/e.html"},
                {"Reading page again"},
                {}},
        LinkRow{"FragmentsNeverReachAServer",
                {{"http://a/index.html",
                  html("<a href=\"#\">top</a> <a href=\"#footer\">f</a> "
                       "<a href=\"index.html#top\">i</a> <a href=\"p.html#x\">p</a> "
                       "<a href=\"p.html\">p</a>")},
                 {"http://a/p.html", html(" ")}},
                false,
                "2",
                {"http://a/index.html", "http://a/p.html"},
                {},
                {},
                {}},
        LinkRow{"OnlyHttpIsFollowed",
                {{"http://a/index.html",
                  html("<a href=\"javascript:nyRuta('a.jpg')\">j</a> <a href=news:alt.pics>n</a> "
                       "<a href=\"data:text/html,x\">d</a> <a href=file:///c/x.html>f</a> "
                       "<a href=gopher://g/>g</a> <a href=tel:123>t</a> <a href=about:blank>a</a> "
                       "<a href=ok.html>ok</a>")},
                 {"http://a/ok.html", html(" ")}},
                false,
                "2",
                {"http://a/index.html", "http://a/ok.html"},
                {},
                {},
                {}},
        LinkRow{"EveryParentFolds",
                {{"http://a/SYM/SYM%20Projects/p.html",
                  html("<img src=\"../../Early%20Sym/HD600116.JPG\">"
                       "<a href=\"/Early%20Sym/HD600116.JPG\">big</a>")}},
                false,
                "2",
                {"http://a/SYM/SYM%20Projects/p.html", "http://a/Early%20Sym/HD600116.JPG"},
                {},
                {},
                {"HD600116.JPG"}},
        LinkRow{"BlanksGoAsPercent20",
                {{"http://a/my%20pages/index.html",
                  html("<img src=\"beach party.jpg\"><a href=\"next page.html\">n</a>")},
                 {"http://a/my%20pages/next%20page.html", html(" ")}},
                true,
                "2",
                {"http://a/my%20pages/index.html", "http://a/my%20pages/beach%20party.jpg",
                 "http://a/my%20pages/next%20page.html"},
                {},
                {},
                {}},
        LinkRow{"OnlyHtmlIsReadForLinks",
                {{"http://a/index.html",
                  html("<a href=doc.pdf>d</a> <a href=notes.txt>n</a> <a href=page.html>p</a>")},
                 {"http://a/doc.pdf", typed("application/pdf", "<a href=trap1.html>")},
                 {"http://a/notes.txt", typed("text/plain", "<a href=trap2.html>")},
                 {"http://a/page.html",
                  typed("text/html; charset=ISO-8859-1", "<a href=ok.html>o</a>")},
                 {"http://a/ok.html", html(" ")}},
                false,
                "2",
                {"http://a/index.html", "http://a/doc.pdf", "http://a/notes.txt",
                 "http://a/page.html", "http://a/ok.html"},
                {"Not an HTML page (application/pdf), not read for links:  http://a/doc.pdf",
                 "Not an HTML page (text/plain), not read for links:  http://a/notes.txt"},
                {"Error:  malformed"},
                {}},
        LinkRow{"ThoroughFetchesNoFileThatIsNeverAPage",
                {{"http://a/index.html",
                  html("<a href=doc.PDF>d</a> <a href=\"notes.txt?v=2\">n</a> "
                       "<a href=page.html>p</a> <a href=dir.zip/index.html>z</a>")},
                 {"http://a/page.html", html(" ")},
                 {"http://a/dir.zip/index.html", html(" ")}},
                true,
                "2",
                {"http://a/index.html", "http://a/page.html", "http://a/dir.zip/index.html"},
                {"Skipping link to a file that is not a page:  http://a/doc.PDF",
                 "Skipping link to a file that is not a page:  http://a/notes.txt?v=2"},
                {},
                {}},
        LinkRow{"ThoroughReadsEachTagsOwnAttributes",
                {{"http://a/index.html",
                  html("<body background=\"bg.gif\"><a name=top></a><img src=a.jpg>"
                       "<IMG ALT=\"spacer\"><a href=big.jpg><img src=t.jpg></a>"
                       "<!-- <img src=old_banner.gif> -->"
                       "<img src=\"/images/logo.gif\"ALT=\"car\">"
                       "<img srcset=\"s.jpg 320w, l.jpg 1024w, m.jpg 640w\">"
                       "<img src=blank.gif data-src=lazy.jpg>"
                       "<table><td background=cell.gif>x</td></table>"
                       "<a name=bottom></a><img src=footer.gif>")}},
                true,
                "2",
                {"http://a/index.html", "http://a/bg.gif", "http://a/a.jpg", "http://a/big.jpg",
                 "http://a/t.jpg", "http://a/images/logo.gif", "http://a/l.jpg",
                 "http://a/blank.gif", "http://a/lazy.jpg", "http://a/cell.gif",
                 "http://a/footer.gif"},
                {},
                {"Fetching image http://a/old_banner.gif"},
                {}}),
    [](const auto& item) { return std::string(item.param.name); });

// A link that begins "//" goes to the host it names, with the page's scheme, and a relocation
// to "//host:port/..." goes there too. Pictures on the other host are fetched from it; a page
// there is offsite, as any link to another site is. No proxy: each host is a server of its
// own, and the wire is checked with one request at a time, the default and the most.
TEST(SchemeRelativeLinks, GoToTheHostTheyName) {
    // The same check runs with one connection, the default, and kMaxConnections.
    for (const int connections : {1, kDefaultConnections, kMaxConnections}) {
        SCOPED_TRACE(connections);
        // A second loopback address gives the pictures a host of their own, apart from the pages
        // on 127.0.0.1.
        ScriptServer pictures("127.0.0.2");
        const std::string there = "//" + pictures.hostPort();
        pictures.setHandler([](const std::string& head) {
            // Only the two paths the crawl should ask for here get a picture; any other request
            // gets a 404 and would show in the request set checked below.
            const bool known =
                head.rfind("GET /x.jpg ", 0) == 0 || head.rfind("GET /moved.jpg ", 0) == 0;
            return ScriptServer::Reply::whole(
                known ? "HTTP/1.0 200 OK\r\nContent-Type: image/jpeg\r\n\r\n\xFF\xD8\xFF\xE0 x"
                      : "HTTP/1.0 404 Not Found\r\n\r\n");
        });
        ScriptServer pages;
        pages.setHandler([&](const std::string& head) {
            const auto is = [&](const char* path) {
                return head.rfind(std::string("GET ") + path + " ", 0) == 0;
            };
            // The relocation names only //host:port, so following it needs the page's http scheme.
            if (is("/old.jpg"))
                return ScriptServer::Reply::whole("HTTP/1.0 302 Found\r\nLocation: " + there +
                                                  "/moved.jpg\r\n\r\n");
            // The start page names a picture and a page on the other host, a picture on its own
            // host that relocates, and a scheme-relative link back to its own host, which counts
            // as onsite and is fetched.
            const std::string body =
                is("/index.html")
                    ? "<img src=" + there + "/x.jpg> <img src=/old.jpg> <a href=" + there +
                          "/away.html>a</a> <a href=//" + pages.hostPort() + "/next.html>n</a>"
                    : " ";
            return ScriptServer::Reply::whole("HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n" +
                                              body);
        });
        CrawlRig rig(pages.port(), connections);
        // With no proxy, each host is reached at the address its link names.
        rig.settings.program.UseProxy = false;
        rig.engine->options().walkOffsite = true; // "Don't walk offsite"
        ASSERT_TRUE(rig.crawl(pages.url("/index.html")));
        const RecordingView& view = rig.view;
        EXPECT_EQ(view.status(), "FINISHED PROCESSING SITE.");

        // The results come in this order, and the relocated picture is listed as old.jpg although
        // its bytes came from moved.jpg on the other host.
        EXPECT_EQ(view.results, (std::vector<std::string>{"x.jpg", "old.jpg"}));
        // The page on the other host is refused, and the logged URL shows http: put in front of
        // the //.
        EXPECT_EQ(view.count("Skipping link because offsite:  http:" + there + "/away.html"), 1);
        // What each server was asked for (the request line without its version), and under
        // which host name.
        const auto asked = [](const ScriptServer& server) {
            std::set<std::string> lines;
            for (const std::string& request : server.requests()) {
                const std::size_t host = request.find("\r\nHost: ") + 8;
                lines.insert(request.substr(0, request.find(" HTTP/")) + " " +
                             request.substr(host, request.find_first_of(":\r", host) - host));
            }
            return lines;
        };
        // Sets, since with several connections the requests can arrive in any order.
        EXPECT_EQ(asked(pictures),
                  (std::set<std::string>{"GET /moved.jpg 127.0.0.2", "GET /x.jpg 127.0.0.2"}));
        EXPECT_EQ(asked(pages),
                  (std::set<std::string>{"GET /index.html 127.0.0.1", "GET /next.html 127.0.0.1",
                                         "GET /old.jpg 127.0.0.1"}));
    }
}

// The start URL's fragment names a place in the page, and a blank in it goes as %20.
TEST_F(EngineFixture, StartUrlLosesItsFragmentAndCarriesBlanksEncoded) {
    newEngine(PageScanner{}); // the engine's own page reading
    SiteServer site;
    useProxy(site.port());
    site.page("http://a/my%20pages/index.html", " ");
    ASSERT_TRUE(crawl("a/my pages/index.html#top"));
    EXPECT_EQ(engine->startUrl(), "http://a/my%20pages/index.html");
    EXPECT_EQ(site.requests(), std::vector<std::string>{"http://a/my%20pages/index.html"});
    // The start page was fetched without failing.
    EXPECT_FALSE(engine->startUrlFailed());
}

} // namespace
