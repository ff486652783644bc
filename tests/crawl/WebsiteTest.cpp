// The crawl driver on a small scripted site. The site stands behind the engine's fetch seam:
// a map of URL -> page text, each page a list of links separated by blanks, recorded by a
// scripted scanner the way the real scanner records them (in page order, at the queue's
// head). Requests complete later through the event loop, like the real client's.

#include "crawl/Website.h"
#include "crawl/ExclusionList.h"
#include "crawl/UrlHistory.h"

#include "analysis/UrlText.h"
#include "platform/EventLoop.h"

#include "EventWait.h"
#include "RecordingView.h"
#include "ScriptedScan.h"
#include "SiteServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <unistd.h>

using namespace vornak::crawl;
using vornak::analysis::HostPart;
using vornak::analysis::StartsWith;
using vornak::test::pumpFor;
using vornak::test::RecordingView;
using vornak::test::scriptedScan;
using vornak::test::SiteServer;
using vornak::test::waitUntil;
namespace fs = std::filesystem;

namespace {

// The status a crawl shows when it has finished; crawl() and the tests wait for it.
constexpr char kFinished[] = "FINISHED PROCESSING SITE.";

// The scripted site: pages and pictures behind a proxy on loopback (SiteServer.h). What the
// crawl fetched is read from its own log ("Fetching link ", "Fetching image "), which covers
// pages and pictures served from the cache as well.
class ScriptedSite {
  public:
    // site.pages["http://a/x.html"] = "links ...";
    class PageTable {
      public:
        // Holds the text given to each URL and serves each one through the scripted site as it is
        // assigned.
        explicit PageTable(SiteServer& server) : m_server(server) {}
        // Returned by operator[] so that assigning to site.pages[url] both records the text and
        // serves it.
        struct Entry {
            PageTable& table;
            std::string url;
            Entry& operator=(const std::string& text) {
                table.m_texts[url] = text;
                table.m_server.page(url, text);
                return *this;
            }
        };
        Entry operator[](const std::string& url) { return Entry{*this, url}; }
        const std::map<std::string, std::string>& texts() const { return m_texts; }

      private:
        SiteServer& m_server;
        std::map<std::string, std::string> m_texts;
    };

    // Passed on to the server. The tests release held answers one by one, each release commented
    // with the URL it lets through.
    void setHold(bool on) { server.setHold(on); }
    void release() { server.release(); }

    // Turns the log's fetch lines into "page URL" and "image URL" in log order. 14 and 15 are the
    // lengths of the two prefixes, so what is left is the URL.
    std::vector<std::string> events() const {
        std::vector<std::string> out;
        for (const std::string& line : view->allLog) {
            if (line.rfind("Fetching link ", 0) == 0)
                out.push_back("page " + line.substr(14));
            else if (line.rfind("Fetching image ", 0) == 0)
                out.push_back("image " + line.substr(15));
        }
        return out;
    }
    std::vector<std::string> pagesFetched() const { return withPrefix("page "); }
    std::vector<std::string> images() const { return withPrefix("image "); }

    SiteServer server;
    PageTable pages{server};
    // Set by CrawlTest; events() reads this view's full log.
    RecordingView* view = nullptr;
    // Filled by CrawlTest's default scanner before each page is scanned.
    std::vector<int> pageClicks; // click number of every page scanned

  private:
    // The events of one kind, with the kind's prefix cut off.
    std::vector<std::string> withPrefix(const std::string& prefix) const {
        std::vector<std::string> out;
        for (const std::string& e : events())
            if (e.rfind(prefix, 0) == 0) out.push_back(e.substr(prefix.size()));
        return out;
    }
};

class CrawlTest : public ::testing::Test {
  protected:
    // Each test gets its own temporary directory, named after the process id and a counter that
    // rises with every fixture.
    CrawlTest() {
        static int counter = 0;
        m_dir = fs::temp_directory_path() /
                ("vornak-crawl-" + std::to_string(getpid()) + "-" + std::to_string(++counter));
        fs::create_directories(m_dir);
        // No save-directory rule and no question before a directory is made, unless a test sets
        // them.
        settings.program.UseSaveDir = false;
        settings.program.AutoCreate = true;
        // Every request goes to the scripted site's proxy; no name is ever looked up.
        settings.program.UseProxy = true;
        settings.program.Proxy = "127.0.0.1";
        settings.program.ProxyPort = std::to_string(site.server.port());
        // The scripted site reads its fetch events from this view.
        site.view = &view;
        makeEngine();
    }
    ~CrawlTest() override {
        // The engine goes first, before the directories it writes into are removed; errors on
        // removal are ignored.
        engine.reset();
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }

    // Replaces the engine. With no scanner given, each scan first records its click number in
    // site.pageClicks and then scans as scriptedScan does.
    void makeEngine(PageScanner scanner = {}) {
        if (!scanner)
            scanner = [this](vornak::analysis::ScanHost& host, const std::string& page, int click,
                             const std::string& base) {
                site.pageClicks.push_back(click);
                scriptedScan(host, page, click, base);
            };
        engine = std::make_unique<Website>(
            Website::Services{view, settings, history, exclusions, cache, cookies, scanner});
        engine->clientOptions().Proxy = settings.program.Proxy; // for steps taken before any Go
        engine->clientOptions().ProxyPort = settings.program.ProxyPort;
        opts().incomingDir = dir("in");
        opts().xferDir = dir("keep");
        opts().connections = 1; // the wire request by request, as these tests hold it
        fs::create_directories(dir("in"));
    }

    CrawlOptions& opts() { return engine->options(); }
    std::string dir(const std::string& name) const { return (m_dir / name).string(); }

    // Go on `url` and wait (bounded) until the crawl has finished.
    void crawl(const std::string& url) {
        opts().urlText = url;
        engine->Go();
        // A bounded wait on the status; the message shows where a crawl stopped short.
        ASSERT_TRUE(waitUntil([&] { return view.status() == kFinished; }))
            << "last status: " << view.status();
        // A finished crawl also has no request left outstanding.
        EXPECT_TRUE(engine->idle());
    }

    // The Services given to each engine refer to these members, which are declared before the
    // engine and so outlive it.
    RecordingView view;
    ScriptedSite site;
    vornak::browser::TCache cache;
    vornak::net::TCookie cookies;
    MemoryCrawlSettings settings;
    UrlHistory history;
    ExclusionList exclusions;
    std::unique_ptr<Website> engine;

  private:
    fs::path m_dir;
};

// A chain of pages, one per click, each with one picture.
void addChain(ScriptedSite& site) {
    // Click numbers run from 0 for index.html to 4 for p4.html, so an up-to limit of n lets the
    // first n+1 pages through.
    site.pages["http://a/index.html"] = "p1.html pic0.jpg";
    site.pages["http://a/p1.html"] = "p2.html pic1.jpg";
    site.pages["http://a/p2.html"] = "p3.html pic2.jpg";
    site.pages["http://a/p3.html"] = "p4.html pic3.jpg";
    site.pages["http://a/p4.html"] = "";
}

// --------------------------------------------------------------------------------------------

struct DepthCase {
    const char* name;
    // One of the kDepth choices.
    int depthCheck;
    // The text put into the depth box.
    const char* recurseDepth;
    int pagesFetched; // index.html, p1.html, ... in this order, click numbers 0, 1, ...
};

class DepthChoices : public CrawlTest, public ::testing::WithParamInterface<DepthCase> {};

TEST_P(DepthChoices, FetchPagesBelowTheMaximumDepthAndRefuseTheNext) {
    const DepthCase& c = GetParam();
    addChain(site);
    opts().depth.choice = c.depthCheck;
    setDepthBox(opts().depth, c.recurseDepth);
    crawl("http://a/index.html");

    std::vector<std::string> expected;
    std::vector<int> clicks;
    for (int i = 0; i < c.pagesFetched; ++i) {
        expected.push_back(i == 0 ? "http://a/index.html"
                                  : "http://a/p" + std::to_string(i) + ".html");
        clicks.push_back(i);
    }
    EXPECT_EQ(site.pagesFetched(), expected);
    EXPECT_EQ(site.pageClicks, clicks);
    // The next page is refused once. For UpTo2, p1 and p2 come at clicks 1 and 2, and p3 at click
    // 3 is logged as exceeded.
    EXPECT_EQ(view.count("Depth exceeded for link  http://a/p" + std::to_string(c.pagesFetched) +
                         ".html"),
              1);
    // Pictures on and linked from fetched pages are exempt from the depth test.
    EXPECT_EQ(site.images().size(), static_cast<std::size_t>(c.pagesFetched));
}

void PrintTo(const DepthCase& c, std::ostream* os) {
    *os << c.name;
}

// UpTo0 acts like JustThisPage, and blanks around the number are ignored. Each "only N clicks"
// choice fetches pages through click N, as UpTo N would.
INSTANTIATE_TEST_SUITE_P(
    Crawl, DepthChoices,
    ::testing::Values(DepthCase{"JustThisPage", kDepthThisPage, "7", 1},
                      DepthCase{"OneClickAway", kDepthOneClick, "7", 2},
                      DepthCase{"UpTo0", kDepthUpTo, "0", 1},
                      DepthCase{"UpTo2", kDepthUpTo, "2", 3},
                      DepthCase{"UpTo2WithBlanks", kDepthUpTo, " 2 ", 3},
                      DepthCase{"OnlyOneClickAway", kDepthOnlyOneClick, "7", 2},
                      DepthCase{"OnlyTwoClicksAway", kDepthOnlyTwoClicks, "7", 3},
                      DepthCase{"OnlyThreeClicksAway", kDepthOnlyThreeClicks, "7", 4}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(CrawlTest, DepthBoxChangedDuringTheCrawlCountsForLaterLinks) {
    addChain(site);
    opts().depth.choice = kDepthUpTo;
    setDepthBox(opts().depth, "1");
    site.setHold(true);
    opts().urlText = "http://a/index.html";
    engine->Go();
    setDepthBox(opts().depth, ""); // halfway through typing: the last valid number stays
    site.release();                // index.html
    site.release();                // its picture
    // index.html and its picture are in; p1.html has been asked for and is held, not yet scanned.
    ASSERT_TRUE(waitUntil([&] { return site.pagesFetched().size() == 2; }));
    // Raised before p1.html is scanned, so the chain runs to p3.html at click 3: four pages. A box
    // left at 1 would have stopped at two.
    setDepthBox(opts().depth, "3");
    site.setHold(false);
    // Lets the held p1.html go; later answers are no longer held.
    site.release();
    ASSERT_TRUE(waitUntil([&] { return view.status() == kFinished; }));
    EXPECT_EQ(site.pagesFetched().size(), 4u);
}

// b.html is read two clicks away; then the depth box goes down to 1 and index.html's own link
// to b.html comes one click away: its links would all be past the new limit, so reading it
// again would only log them refused once more.
TEST_F(CrawlTest, APageIsNotReadAgainWhereItsLinksWouldAllBeTooDeep) {
    site.pages["http://a/index.html"] = "a.html b.html";
    site.pages["http://a/a.html"] = "b.html";
    site.pages["http://a/b.html"] = "z.html";
    site.pages["http://a/z.html"] = "";
    opts().depth.choice = kDepthUpTo;
    setDepthBox(opts().depth, "3");
    site.setHold(true);
    opts().urlText = "http://a/index.html";
    engine->Go();
    site.release(); // index.html
    // a.html, the first of index.html's links, has been asked for at click 1.
    ASSERT_TRUE(waitUntil([&] { return site.pagesFetched().size() == 2; }));
    site.release(); // a.html
    // b.html has been asked for at click 2 by way of a.html, ahead of index.html's own b.html
    // entry.
    ASSERT_TRUE(waitUntil([&] { return site.pagesFetched().size() == 3; }));
    setDepthBox(opts().depth, "1");
    site.setHold(false);
    site.release(); // b.html
    ASSERT_TRUE(waitUntil([&] { return view.status() == kFinished; }));

    // The three scans are index.html, a.html and b.html at click 2; the click-1 entry for b.html
    // is dropped without a scan.
    EXPECT_EQ(site.pageClicks, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(view.count("Depth exceeded for link  http://a/z.html"), 1);
    EXPECT_EQ(view.countPrefix("Reading page again"), 0);
}

TEST_F(CrawlTest, ExtraLevelLinkIsFetchedWithClickZero) {
    // The "extra:" link is fetched at click 0 under just-this-page, while plain.html is refused.
    site.pages["http://a/index.html"] = "extra:big.html plain.html";
    site.pages["http://a/big.html"] = "";
    opts().depth.choice = kDepthThisPage;
    crawl("http://a/index.html");
    EXPECT_EQ(site.pagesFetched(),
              (std::vector<std::string>{"http://a/index.html", "http://a/big.html"}));
    EXPECT_EQ(site.pageClicks, (std::vector<int>{0, 0}));
    EXPECT_EQ(view.count("Depth exceeded for link  http://a/plain.html"), 1);
}

TEST_F(CrawlTest, WithThePageScannerOnlyPicturesOneClickAwayArrive) {
    // The real page scanner takes the place of the scripted one; pageClicks stays empty with it.
    makeEngine(vornak::analysis::ScanPage);
    opts().depth.choice = kDepthOnlyOneClick;
    // logo.gif sits on the start page at click 0, big.jpg is the target of a link one click away,
    // and thumb.jpg is an image inside a link.
    site.pages["http://a/index.html"] =
        "<html><body><IMG SRC=\"logo.gif\"> <A HREF=\"gallery.html\">Gallery</A>\n"
        "<a href=big.jpg><img src=thumb.jpg></a></body></html>";
    // On gallery.html, at click 1, photo.jpg is one click away, while more.html at click 2 is past
    // the depth.
    site.pages["http://a/gallery.html"] = "<img src=\"photo.jpg\"><a href=\"more.html\">More</a>";
    crawl("http://a/index.html");

    EXPECT_EQ(site.pagesFetched(),
              (std::vector<std::string>{"http://a/index.html", "http://a/gallery.html"}));
    EXPECT_EQ(site.images(), (std::vector<std::string>{"http://a/big.jpg", "http://a/photo.jpg"}));
    EXPECT_EQ(view.count("Skipping image that's not one click away:  http://a/logo.gif"), 1);
    EXPECT_EQ(view.count("Skipping image http://a/thumb.jpg (clickable)"), 1);
    EXPECT_EQ(view.count("Depth exceeded for link  http://a/more.html"), 1);
}

// --------------------------------------------------------------------------------------------

TEST_F(CrawlTest, OffsitePageLinksAreRefusedByHostAndPort) {
    // b is another host and a:81 the same host on another port; p.jpg is an offsite picture.
    site.pages["http://a/x.html"] =
        "http://b/y.html http://a:81/z.html HTTP://b/w.html http://b/p.jpg http://a/ok.html";
    site.pages["HTTP://b/w.html"] = "";
    site.pages["http://a/ok.html"] = "";
    crawl("http://a/x.html");

    EXPECT_EQ(view.count("Skipping link because offsite:  http://b/y.html"), 1);
    EXPECT_EQ(view.count("Skipping link because offsite:  http://a:81/z.html"), 1);
    // The test needs "http://" exactly; a picture is not a page link.
    EXPECT_EQ(site.pagesFetched(),
              (std::vector<std::string>{"http://a/x.html", "HTTP://b/w.html", "http://a/ok.html"}));
    // Pictures are not refused for being offsite.
    EXPECT_EQ(site.images(), std::vector<std::string>{"http://b/p.jpg"});
}

TEST_F(CrawlTest, FinalDepthOnlyRefusesOffsiteTowardsTheDeepestLevel) {
    opts().walkOffsite = false;
    opts().chkStayOnFinalDepth = true;
    opts().depth.choice = kDepthUpTo;
    setDepthBox(opts().depth, "2"); // maximum 3: offsite refused for click number 2 only
    site.pages["http://a/index.html"] = "http://b/one.html";
    site.pages["http://b/one.html"] = "http://c/two.html http://a/back.html";
    site.pages["http://a/back.html"] = "http://d/three.html";
    crawl("http://a/index.html");

    // one.html is offsite at click 1 and still fetched. From it, c/two.html at click 2 is refused
    // as offsite, while back.html on the start site is fetched.
    EXPECT_EQ(site.pagesFetched(),
              (std::vector<std::string>{"http://a/index.html", "http://b/one.html",
                                        "http://a/back.html"}));
    EXPECT_EQ(view.count("Skipping link because offsite:  http://c/two.html"), 1);
    // back.html's link falls at click 3, so it is refused for depth rather than for being offsite.
    EXPECT_EQ(view.count("Depth exceeded for link  http://d/three.html"), 1);
}

TEST_F(CrawlTest, VisitedPagesAreSilentRefusedLinksAreLoggedAgain) {
    // Two links to p1.html, one back to index.html, and the same offsite link twice.
    site.pages["http://a/index.html"] =
        "p1.html p1.html index.html http://b/x.html http://b/x.html";
    site.pages["http://a/p1.html"] = "deep.html deep.html";
    crawl("http://a/index.html");

    EXPECT_EQ(site.pagesFetched(),
              (std::vector<std::string>{"http://a/index.html", "http://a/p1.html"}));
    EXPECT_EQ(view.count("Fetching link http://a/p1.html"), 1);
    EXPECT_EQ(view.count("Fetching link http://a/index.html"), 1);
    EXPECT_EQ(view.count("Skipping link because offsite:  http://b/x.html"), 2);
    EXPECT_EQ(view.count("Depth exceeded for link  http://a/deep.html"), 2);
    // Six lines: two fetches, two offsite refusals and two depth refusals.
    EXPECT_EQ(view.allLog.size(), 6u) << "the repeated page and the link back write nothing";
}

struct OrderCase {
    const char* name;
    // Set into chkReverseOrder.
    bool reverse;
    std::vector<std::string> events;
};

class TakingOrder : public CrawlTest, public ::testing::WithParamInterface<OrderCase> {};

TEST_P(TakingOrder, PicturesFirstThenPagesFromHeadOrTail) {
    site.pages["http://a/index.html"] = "L1.html L2.html L3.html pic.jpg";
    for (const char* p : {"http://a/L1.html", "http://a/L2.html", "http://a/L3.html"})
        site.pages[p] = "";
    opts().chkReverseOrder = GetParam().reverse;
    crawl("http://a/index.html");
    // pic.jpg comes before the pages though it is listed last. The pages are taken in link order,
    // or backwards when reversed.
    EXPECT_EQ(site.events(), GetParam().events);
}

void PrintTo(const OrderCase& c, std::ostream* os) {
    *os << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Crawl, TakingOrder,
    ::testing::Values(
        OrderCase{"PlainOrder",
                  false,
                  {"page http://a/index.html", "image http://a/pic.jpg", "page http://a/L1.html",
                   "page http://a/L2.html", "page http://a/L3.html"}},
        OrderCase{"ReverseOrder",
                  true,
                  {"page http://a/index.html", "image http://a/pic.jpg", "page http://a/L3.html",
                   "page http://a/L2.html", "page http://a/L1.html"}}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(CrawlTest, ExcludedSitesAreSkippedOnlyWhileTheListIsConsulted) {
    exclusions.entries = {"evil"};
    opts().walkOffsite = false;
    site.pages["http://a/index.html"] = "http://evil.com/x.html";
    site.pages["http://evil.com/x.html"] = "";

    // With chkDontExclude off the list is consulted and the link skipped; with it on, the page is
    // fetched.
    opts().chkDontExclude = false;
    crawl("http://a/index.html");
    EXPECT_EQ(view.count("Skipping excluded website:  http://evil.com/x.html"), 1);
    EXPECT_EQ(site.pagesFetched().size(), 1u);

    opts().chkDontExclude = true;
    // Cleared so the second crawl's wait does not see the first crawl's finished status.
    view.statuses.clear();
    crawl("http://a/index.html");
    EXPECT_EQ(site.pagesFetched().back(), "http://evil.com/x.html");
}

TEST_F(CrawlTest, FinishedOnlyOnTheStepAfterTheLastEntry) {
    engine->pendingQueue().putAtHead("http://a/p.jpg", 0, "http://a");
    // Takes the one entry, leaving the queue empty but still there.
    engine->takeNextEntry();
    EXPECT_NE(view.status(), kFinished);
    ASSERT_TRUE(engine->pendingQueueIfAny().has_value()) << "empty, but still there";

    // The step after the last entry finishes the crawl and drops the queue.
    engine->takeNextEntry();
    EXPECT_EQ(view.status(), kFinished);
    EXPECT_FALSE(engine->pendingQueueIfAny().has_value());

    const std::size_t statuses = view.statuses.size();
    engine->takeNextEntry(); // no queue: nothing happens
    EXPECT_EQ(view.statuses.size(), statuses);
    // Auto close is off, so finishing did not close the window.
    EXPECT_EQ(view.closes, 0);
}

TEST_F(CrawlTest, AutoCloseClosesWhenTheQueueRunsEmpty) {
    site.pages["http://a/index.html"] = "pic.jpg";
    // The start page links only a picture; when the queue runs dry the view is closed once.
    opts().chkAutoClose = true;
    crawl("http://a/index.html");
    EXPECT_EQ(view.closes, 1);
}

struct StartImageCase {
    const char* name;
    int depthCheck;
    const char* skipLine; // empty: the picture goes to intake
};

class StartUrlIsAPicture : public CrawlTest,
                           public ::testing::WithParamInterface<StartImageCase> {};

TEST_P(StartUrlIsAPicture, GoesToIntakeOrIsSkippedWithNoFurtherStep) {
    opts().depth.choice = GetParam().depthCheck;
    opts().urlText = "http://a/p.jpg";
    engine->Go();
    // A fixed wait instead of a wait for the finished status, which a skipped start never reaches.
    pumpFor(std::chrono::milliseconds(100));

    const std::string skip = GetParam().skipLine;
    if (skip.empty()) {
        EXPECT_EQ(site.images(), std::vector<std::string>{"http://a/p.jpg"});
        return;
    }
    // The skip line is all that is logged, and the status stays at its first text.
    EXPECT_EQ(view.allLog, std::vector<std::string>{skip + "http://a/p.jpg"});
    EXPECT_TRUE(site.events().empty());
    EXPECT_EQ(view.status(), "Initializing...");
}

void PrintTo(const StartImageCase& c, std::ostream* os) {
    *os << c.name;
}

// Only the "only N clicks" choices skip a start picture, each with its own line, including the
// "(d) " on the two-clicks line.
INSTANTIATE_TEST_SUITE_P(
    Crawl, StartUrlIsAPicture,
    ::testing::Values(StartImageCase{"AnyDepth", kDepthOneClick, ""},
                      StartImageCase{"OnlyOneClickAway", kDepthOnlyOneClick,
                                     "Skipping image that's not one click away:  "},
                      StartImageCase{"OnlyTwoClicksAway", kDepthOnlyTwoClicks,
                                     "(d) Skipping image that's not two clicks away:  "},
                      StartImageCase{"OnlyThreeClicksAway", kDepthOnlyThreeClicks,
                                     "Skipping image that's not three clicks away:  "}),
    [](const auto& row) { return std::string(row.param.name); });

// --------------------------------------------------------------------------------------------

TEST_F(CrawlTest, StopAbortsTheRequestAndLeavesTheQueue) {
    addChain(site);
    // index.html now links three pages, and depth up to 5 lets them all through.
    site.pages["http://a/index.html"] = "p1.html p2.html p3.html";
    opts().depth.choice = kDepthUpTo;
    setDepthBox(opts().depth, "5");
    site.setHold(true);
    opts().urlText = "http://a/index.html";
    engine->Go();
    site.release();
    // index.html has been scanned, and p1.html has been asked for and is held.
    ASSERT_TRUE(waitUntil([&] { return site.pagesFetched().size() == 2; }));

    // Stopped while p1.html is outstanding; the status and the last log line say so at once.
    engine->Stop();
    EXPECT_TRUE(engine->aborted());
    EXPECT_EQ(view.status(), "Aborted by user.");
    EXPECT_EQ(view.log.back(), "Aborted by user.");

    // The aborted request's end is logged and takes one entry (p2), which the stopped crawl
    // drops.
    ASSERT_TRUE(waitUntil([&] { return engine->idle(); }));
    EXPECT_EQ(view.count("Error #3"), 1);
    EXPECT_EQ(view.count("Error reason:  Connection aborted on request"), 1);
    EXPECT_EQ(site.pagesFetched().size(), 2u);
    ASSERT_TRUE(engine->pendingQueueIfAny().has_value());
    // The queue is kept after the stop, holding the entry not yet taken.
    EXPECT_EQ(engine->pendingQueueIfAny()->urls(), std::vector<std::string>{"http://a/p3.html"});
    EXPECT_EQ(view.status(), "Aborted by user.");
}

TEST_F(CrawlTest, GoWhileARequestIsOutstandingAbortsItAndStartsAfresh) {
    addChain(site);
    site.setHold(true);
    opts().urlText = "http://a/index.html";
    engine->Go();
    // Go asks for the start page before it returns.
    ASSERT_EQ(site.pagesFetched().size(), 1u);

    // A second Go while index.html is held: the first request is aborted and index.html is asked
    // for again.
    engine->Go();
    pumpFor(std::chrono::milliseconds(50)); // the old request's end arrives and is dropped
    EXPECT_NE(view.status(), kFinished);
    EXPECT_TRUE(engine->requestOutstanding()) << "the new crawl's start page is on its way";

    site.setHold(false);
    site.release();
    ASSERT_TRUE(waitUntil([&] { return view.status() == kFinished; }));
    // index.html twice, then p1.html; p2.html at click 2 is past the default depth.
    EXPECT_EQ(site.pagesFetched(),
              (std::vector<std::string>{"http://a/index.html", "http://a/index.html",
                                        "http://a/p1.html"}));
    EXPECT_EQ(view.count("Error #3"), 0) << "the aborted request's end belongs to the old crawl";
    EXPECT_EQ(view.count("HTTP component is busy"), 0);
    // Only one finished status appears, because the old crawl never finishes.
    EXPECT_EQ(std::count(view.statuses.begin(), view.statuses.end(), kFinished), 1);
}

TEST_F(CrawlTest, AStepAskedForBeforeGoIsNotTakenByTheNewCrawl) {
    addChain(site);
    site.setHold(true);
    // Left by an earlier crawl: an entry, and a next step already asked for.
    engine->pendingQueue().putAtHead("http://a/old.html", 0, "http://a");
    engine->postNextLink();
    opts().urlText = "http://a/index.html";
    engine->Go();
    pumpFor(std::chrono::milliseconds(50));
    EXPECT_NE(view.status(), kFinished) << "the start page is still on its way";
    // old.html is never asked for, so the step posted before Go has no effect.
    EXPECT_EQ(site.pagesFetched(), std::vector<std::string>{"http://a/index.html"});

    site.setHold(false);
    site.release();
    ASSERT_TRUE(waitUntil([&] { return view.status() == kFinished; }));
    EXPECT_EQ(site.pagesFetched(),
              (std::vector<std::string>{"http://a/index.html", "http://a/p1.html"}));
}

TEST_F(CrawlTest, CachedPagesKeepTheOrderOfANetworkCrawl) {
    site.pages["http://a/index.html"] = "b.html c.html i.jpg";
    site.pages["http://a/b.html"] = "d.html j.jpg";
    site.pages["http://a/c.html"] = "e.html";
    site.pages["http://a/d.html"] = "k.jpg";
    site.pages["http://a/e.html"] = " "; // a body, so it is cached too
    opts().depth.choice = kDepthUpTo;
    setDepthBox(opts().depth, "3");
    crawl("http://a/index.html");
    const std::vector<std::string> networkEvents = site.events();
    // Every event of the first crawl went to the network, one request each.
    const std::size_t requests = site.server.requests().size();
    EXPECT_EQ(requests, networkEvents.size());

    // A second window on the same cache, saving into a directory of its own.
    view.allLog.clear();
    view.statuses.clear();
    // The new engine shares the fixture's cache with the first one.
    makeEngine();
    opts().incomingDir = dir("in2");
    opts().depth.choice = kDepthUpTo;
    setDepthBox(opts().depth, "3");
    crawl("http://a/index.html");
    // Served from the cache, pages and pictures come in the same order as over the network.
    EXPECT_EQ(site.events(), networkEvents);
    EXPECT_EQ(site.server.requests().size(), requests) << "everything came from the cache";
    // Cached pictures are still written into the new incoming directory.
    EXPECT_TRUE(fs::exists(dir("in2/k.jpg")));
}

TEST_F(CrawlTest, ALongChainOfCachedPagesDoesNotDeepenTheStack) {
    constexpr int kPages = 400;
    for (int i = 0; i < kPages; ++i) {
        const std::string url = "http://a/p" + std::to_string(i) + ".html";
        // Each page links the next; the last has a one-blank body.
        cache.Add(url, i + 1 < kPages ? "p" + std::to_string(i + 1) + ".html" : " ");
        cache.SetContentType(url, "text/html");
    }
    // Stack heights at which pages after the first are scanned (the first is scanned inside
    // Go, the others inside the event loop).
    std::uintptr_t lowest = UINTPTR_MAX, highest = 0;
    bool first = true;
    makeEngine([&](vornak::analysis::ScanHost& host, const std::string& page, int click,
                   const std::string& base) {
        // The address of a local of the scanner marks the stack height of this scan; volatile
        // keeps the local from being optimised away.
        volatile char marker = 0;
        const auto here = reinterpret_cast<std::uintptr_t>(&marker);
        // The first scan is left out, since it runs inside Go.
        if (!first) {
            lowest = std::min(lowest, here);
            highest = std::max(highest, here);
        }
        first = false;
        scriptedScan(host, page, click, base);
    });
    opts().depth.choice = kDepthUpTo;
    setDepthBox(opts().depth, std::to_string(kPages));
    crawl("http://a/p0.html");

    EXPECT_EQ(site.pagesFetched().size(), static_cast<std::size_t>(kPages));
    // Nested steps would need hundreds of bytes per page; served one step per message, every
    // page is scanned at about the same stack height.
    EXPECT_LT(highest - lowest, 4096u);
}

// --------------------------------------------------------------------------------------------

TEST_F(CrawlTest, GoNormalisesRemembersAndPreparesTheIncomingDirectory) {
    history.items = {"http://old/", "http://a/x/y.html", ""};
    // The history is read when the engine is made, so a new engine is needed.
    makeEngine();
    // The history's empty item is left out of the box list.
    EXPECT_EQ(engine->urlList(), (std::vector<std::string>{"http://old/", "http://a/x/y.html"}));

    // A save directory for the site holding two pictures and a text file.
    settings.program.UseSaveDir = true;
    settings.program.SaveURL = true;
    settings.program.SaveDir = dir("save");
    fs::create_directories(dir("save/a"));
    std::ofstream(dir("save/a/b.jpg")) << "x";
    std::ofstream(dir("save/a/a.GIF")) << "x";
    std::ofstream(dir("save/a/notes.txt")) << "x";
    setDepthBox(opts().depth, "4");
    site.pages["http://a/x/y.html"] = "";

    // Typed with blanks around it, no scheme and a doubled slash.
    crawl("  a/x//y.html ");
    EXPECT_EQ(engine->startUrl(), "http://a/x/y.html");
    EXPECT_EQ(view.urlText, "http://a/x/y.html");
    // The URL moves to the head of the list; the stored history keeps its empty item at the end.
    EXPECT_EQ(engine->urlList(), (std::vector<std::string>{"http://a/x/y.html", "http://old/"}));
    EXPECT_EQ(view.urlList, engine->urlList());
    EXPECT_EQ(history.items, (std::vector<std::string>{"http://a/x/y.html", "http://old/", ""}));

    // The save directory plus the host, a, becomes the incoming directory, in the options, the
    // view and the settings.
    EXPECT_EQ(opts().incomingDir, dir("save/a"));
    EXPECT_EQ(view.incomingDir, dir("save/a"));
    EXPECT_EQ(settings.Incoming, dir("save/a"));
    EXPECT_EQ(settings.Transfer, dir("keep"));
    EXPECT_EQ(settings.Depth, "4");
    EXPECT_TRUE(fs::is_directory(dir("keep")));
    // The pictures already in the new incoming directory are listed, whatever the case of their
    // extension; notes.txt is not.
    EXPECT_EQ(view.results, (std::vector<std::string>{"a.GIF", "b.jpg"}));
    EXPECT_EQ(view.selected, 1);
    EXPECT_EQ(engine->savedFiles(), view.results);
    // Go carries the proxy port from the settings into the client's options.
    EXPECT_EQ(engine->clientOptions().ProxyPort, settings.program.ProxyPort);
}

TEST_F(CrawlTest, AStartUrlWithItsSchemeInCapitalsStaysOnItsSite) {
    makeEngine();
    site.pages["http://a/x.html"] = "y.html";
    site.pages["http://a/y.html"] = "";
    // Go lower-cases the scheme, so y.html counts as the same site.
    crawl("HTTP://a/x.html");
    EXPECT_EQ(engine->startUrl(), "http://a/x.html");
    EXPECT_EQ(view.count("Fetching link http://a/y.html"), 1)
        << ::testing::PrintToString(view.allLog);
    EXPECT_EQ(view.count("Skipping link because offsite:  http://a/y.html"), 0);
}

TEST_F(CrawlTest, DontRememberKeepsOnlyTheCurrentUrl) {
    history.items = {"http://old/"};
    makeEngine();
    // Set after the engine is made; Go reads it.
    settings.program.DontRemember = true;
    site.pages["http://a/"] = "";
    crawl("http://a/");
    // Only the current URL is kept, and the stored history is emptied.
    EXPECT_EQ(engine->urlList(), std::vector<std::string>{"http://a/"});
    EXPECT_TRUE(history.items.empty());
}

struct UrlBoxCase {
    const char* name;
    const char* typed;
    bool useSaveDir, saveUrl;
    const char* saveDir;
    const char* urlText;     // written back
    const char* incomingDir; // empty: the box is left alone
};

class UrlBoxChange : public CrawlTest, public ::testing::WithParamInterface<UrlBoxCase> {};

TEST_P(UrlBoxChange, TrimsAndPointsTheIncomingDirectoryAtTheSite) {
    const UrlBoxCase& c = GetParam();
    settings.program.UseSaveDir = c.useSaveDir;
    settings.program.SaveURL = c.saveUrl;
    settings.program.SaveDir = c.saveDir;
    opts().incomingDir = "/untouched";
    // Called as the URL box is edited, with no Go.
    engine->urlTextChanged(c.typed);
    EXPECT_EQ(opts().urlText, c.urlText);
    // An empty incomingDir in the row means the directory is not touched and the setting stays
    // empty.
    const std::string expected = *c.incomingDir ? c.incomingDir : "/untouched";
    EXPECT_EQ(opts().incomingDir, expected);
    EXPECT_EQ(settings.Incoming, *c.incomingDir ? expected : "");
}

void PrintTo(const UrlBoxCase& c, std::ostream* os) {
    *os << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Crawl, UrlBoxChange,
    ::testing::Values(
        UrlBoxCase{"SiteFolder", " http://host/a/b.html ", true, true, "/pics",
                   "http://host/a/b.html", "/pics/host"},
        UrlBoxCase{"SchemeInCapitals", "HTTP://host/a", true, true, "/pics/", "HTTP://host/a",
                   "/pics/host"},
        UrlBoxCase{"NoSchemeTyped", "host/x", true, true, "/pics", "host/x", "/pics/host"},
        UrlBoxCase{"SchemeNotYetComplete", "htt", true, true, "/pics", "htt", "/pics"},
        UrlBoxCase{"WholeSchemeOnly", "HTTP://", true, true, "/pics", "HTTP://", "/pics"},
        UrlBoxCase{"SiteFolderOff", "http://host/a", true, false, "/pics", "http://host/a",
                   "/pics"},
        UrlBoxCase{"EmptySaveDir", "http://host/a", true, true, "", "http://host/a", "/host"},
        UrlBoxCase{"SaveDirRuleOff", "http://host/a", false, true, "/pics", "http://host/a", ""}),
    [](const auto& row) { return std::string(row.param.name); });

struct DirectoryCase {
    const char* name;
    // The answers the view gives, in question order.
    std::deque<bool> answers;
    std::vector<std::string> questions;
    bool incomingMade, xferMade, crawled;
};

class DirectoryQuestions : public CrawlTest, public ::testing::WithParamInterface<DirectoryCase> {};

TEST_P(DirectoryQuestions, NoEndsGoWithNothingCreated) {
    const DirectoryCase& c = GetParam();
    // With AutoCreate off, each missing directory is asked about before it is made.
    settings.program.AutoCreate = false;
    opts().incomingDir = dir("in/sub");
    view.answers = c.answers;
    site.pages["http://a/"] = "";
    opts().urlText = "http://a/";
    engine->Go();
    // A fixed wait, since a Go that is answered no never reaches the finished status.
    pumpFor(std::chrono::milliseconds(50));

    EXPECT_EQ(view.questions, c.questions);
    EXPECT_EQ(fs::exists(dir("in/sub")), c.incomingMade);
    EXPECT_EQ(fs::exists(dir("keep")), c.xferMade);
    EXPECT_EQ(!site.events().empty(), c.crawled);
    EXPECT_EQ(settings.Incoming.empty(), !c.crawled)
        << "the settings take the boxes only after both";
}

void PrintTo(const DirectoryCase& c, std::ostream* os) {
    *os << c.name;
}

// A no to the incoming question ends Go before the second question. A no to the second leaves the
// incoming directory made but fetches nothing.
INSTANTIATE_TEST_SUITE_P(
    Crawl, DirectoryQuestions,
    ::testing::Values(DirectoryCase{"NoToIncoming",
                                    {false},
                                    {"Incoming directory doesn't exist -- create?"},
                                    false,
                                    false,
                                    false},
                      DirectoryCase{"NoToXfer",
                                    {true, false},
                                    {"Incoming directory doesn't exist -- create?",
                                     "Xfer directory doesn't exist -- create?"},
                                    true,
                                    false,
                                    false},
                      DirectoryCase{"YesToBoth",
                                    {true, true},
                                    {"Incoming directory doesn't exist -- create?",
                                     "Xfer directory doesn't exist -- create?"},
                                    true,
                                    true,
                                    true}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(CrawlTest, ADirectoryThatCannotBeMadeEndsGoWithAnError) {
    // A plain file sits where a directory is needed, so the directory under it can't be made.
    std::ofstream(dir("file")) << "x";
    opts().incomingDir = dir("file/sub");
    site.pages["http://a/"] = "";
    opts().urlText = "http://a/";
    engine->Go();
    pumpFor(std::chrono::milliseconds(50));
    ASSERT_EQ(view.errors.size(), 1u);
    // The error begins with the directory's path; the reason after it is not checked.
    EXPECT_EQ(view.errors[0].rfind("Can't create directory " + dir("file/sub") + ":  ", 0), 0u);
    EXPECT_TRUE(site.events().empty());
}

struct RefusedGoCase {
    const char* name;
    int depthCheck;
    const char* recurseDepth;
    bool useProxy;
    const char* proxyPort; // "0PORT": the scripted site's port with a leading zero
    const char* line;      // empty: Go runs
};

class RefusedGo : public CrawlTest, public ::testing::WithParamInterface<RefusedGoCase> {};

TEST_P(RefusedGo, BadDepthBoxOrProxyPortFetchesNothing) {
    const RefusedGoCase& c = GetParam();
    opts().depth.choice = c.depthCheck;
    setDepthBox(opts().depth, c.recurseDepth);
    const std::string port = std::to_string(site.server.port());
    settings.program.UseProxy = c.useProxy;
    // "0PORT" becomes the port with a zero before it; for example, 8080 becomes "08080".
    settings.program.ProxyPort = c.proxyPort == std::string("0PORT") ? "0" + port : c.proxyPort;
    // A marker: a refused Go must leave the depth setting alone.
    settings.Depth = "unchanged";
    // Without the proxy the site itself is asked, by its address.
    const std::string url = c.useProxy ? "http://a/" : "http://127.0.0.1:" + port + "/";
    site.pages[url] = "";
    opts().urlText = url;
    engine->Go();
    // A fixed wait, since a refused Go never finishes.
    pumpFor(std::chrono::milliseconds(50));

    const std::string line = c.line;
    if (line.empty()) {
        EXPECT_EQ(site.pagesFetched(), std::vector<std::string>{url});
        ASSERT_TRUE(waitUntil([&] { return site.server.requests().size() == 1; }));
        // With the proxy, the client is given the port in its plain decimal form, so "08080"
        // becomes "8080".
        if (c.useProxy) {
            EXPECT_EQ(engine->clientOptions().ProxyPort, port)
                << "the port as the decimal form of its number";
        }
        return;
    }
    EXPECT_EQ(view.status(), line);
    EXPECT_EQ(view.allLog, std::vector<std::string>{line});
    EXPECT_TRUE(site.events().empty());
    EXPECT_EQ(settings.Depth, "unchanged");
}

void PrintTo(const RefusedGoCase& c, std::ostream* os) {
    *os << c.name;
}

// The depth box is checked only under the up-to choice, and the proxy port only when the proxy is
// used. Letters, a negative number, an empty box, a number too large and a port above 65535 all
// refuse Go. A port with a leading zero is read as its number.
INSTANTIATE_TEST_SUITE_P(
    Crawl, RefusedGo,
    ::testing::Values(
        RefusedGoCase{"DepthLetters", kDepthUpTo, "two", false, "",
                      "Can't start: the depth box must hold a whole number of clicks:  two"},
        RefusedGoCase{"DepthNegative", kDepthUpTo, "-1", false, "",
                      "Can't start: the depth box must hold a whole number of clicks:  -1"},
        RefusedGoCase{"DepthEmpty", kDepthUpTo, "", false, "",
                      "Can't start: the depth box must hold a whole number of clicks:  "},
        RefusedGoCase{
            "DepthTooBig", kDepthUpTo, "99999999999", false, "",
            "Can't start: the depth box must hold a whole number of clicks:  99999999999"},
        RefusedGoCase{"DepthBoxUnusedUnlessUpTo", kDepthOneClick, "two", false, "", ""},
        RefusedGoCase{"ProxyPortLetters", kDepthOneClick, "2", true, "eighty",
                      "Can't start: the proxy port setting is not a port number:  eighty"},
        RefusedGoCase{"ProxyPortEmpty", kDepthOneClick, "2", true, "",
                      "Can't start: the proxy port setting is not a port number:  "},
        RefusedGoCase{"ProxyPortOutOfRange", kDepthOneClick, "2", true, "70000",
                      "Can't start: the proxy port setting is not a port number:  70000"},
        RefusedGoCase{"ProxyPortUnusedWithoutProxy", kDepthOneClick, "2", false, "eighty", ""},
        RefusedGoCase{"ProxyPortWithZeros", kDepthOneClick, "2", true, "0PORT", ""}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(CrawlTest, TooLongUrlsAreRefusedWithALogLine) {
    const std::string longPage = "http://a/" + std::string(kMaxItemChars - 9 + 1, 'x');
    site.pages["http://a/"] = longPage;
    crawl("http://a/");
    EXPECT_EQ(view.count("Skipping link because too long:  " + longPage), 1);
    // Only the start page is fetched.
    EXPECT_EQ(site.pagesFetched().size(), 1u);
}

// --------------------------------------------------------------------------------------------

TEST_F(CrawlTest, LogIsEmptiedBeforeALineOnceItHoldsMoreThan300) {
    for (int i = 0; i < 301; ++i)
        engine->LogLine("line " + std::to_string(i));
    EXPECT_EQ(view.log.size(), 301u);
    EXPECT_EQ(view.clears, 0);

    // The 302nd line finds 301 already there, so the log is emptied and this line starts it again.
    engine->LogLine("next");
    EXPECT_EQ(view.log, std::vector<std::string>{"next"});

    view.failAppends = true;
    engine->LogLine("lost");
    EXPECT_TRUE(view.log.empty()) << "a failed append empties the log";
    view.failAppends = false;
    // After the failed append, 301 lines fit again before the next emptying.
    for (int i = 0; i < 301; ++i)
        engine->LogLine("again");
    EXPECT_EQ(view.log.size(), 301u) << "the count restarts with the emptied log";
}

} // namespace
