// The forecast without a crawl: what it expects the crawl to ask for next, in which order and
// with which Referer, and what it leaves alone because the crawl will skip it at its turn.

#include "crawl/Forecast.h"
#include "crawl/ExclusionList.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include <unistd.h>

using namespace vornak::crawl;
using vornak::analysis::PageLinks;
using vornak::analysis::PendingEntry;
namespace fs = std::filesystem;

namespace {

const std::string kStart = "http://a/index.html";
const std::string kSite = "http://a";

// What the forecast reads of a crawl, set as a row needs it.
struct Scene {
    CrawlOptions options;
    vornak::analysis::SeenList visited;
    std::unordered_map<std::string, int> distance;
    bool depthRefused = false; // the depth limit has refused a page link
    ExclusionList excluded;
    vornak::analysis::IntakeOptions intake;
    vornak::analysis::SeenList fetched;
    vornak::browser::TCache cache;
    vornak::analysis::PendingQueue pending;
    std::string referer = kStart; // the page the crawl read last
    std::set<std::string> asked;
    // What early answers taught of cookies: the Set-Cookie values of held answers, whether
    // the site sets cookies as it answers, whether its pages' answers set any, and whether a
    // request of the crawl's own is under way that may.
    std::unordered_map<std::string, vornak::net::SetCookies> heldCookies;
    bool cookiesChange = false;
    bool pagesSetCookies = false;
    bool turnSettled = true;
    // The answers held for size probes asked early, by picture; and for pages, by page.
    std::unordered_map<std::string, vornak::net::THttpAnswer> probed;
    std::unordered_map<std::string, vornak::net::THttpAnswer> heldPages;
    fs::path dir;

    std::string inDir(const std::string& name) const { return (dir / name).string(); }
};

class ForecastTest : public ::testing::Test {
  protected:
    ForecastTest() {
        static int counter = 0;
        scene.dir = fs::temp_directory_path() / ("vornak-forecast-" + std::to_string(getpid()) +
                                                 "-" + std::to_string(++counter));
        fs::create_directories(scene.dir);
        scene.options.depth.choice = kDepthUpTo;
        scene.options.depth.upTo = 2;
        scene.intake.incomingDir = scene.dir.string();
    }
    ~ForecastTest() override {
        std::error_code ec;
        fs::remove_all(scene.dir, ec);
    }

    // The links of a page `click` clicks from the start, put at the head as its reading does.
    void queue(const std::vector<std::string>& urls, int click = 0) {
        PageLinks links(scene.pending, kSite);
        for (const std::string& url : urls)
            links.add(url, click);
        scene.pending.putAtHead(std::move(links));
    }

    // The forecast as the crawl stands now.
    Outlook look(std::size_t fresh = 64, std::size_t ahead = 64) {
        const Scene& s = scene;
        const LinkFacts links{s.options,  kStart,         false,     s.visited,
                              s.distance, s.depthRefused, s.excluded};
        const vornak::analysis::IntakeFacts intake{s.intake, false, s.fetched, s.cache, nullptr};
        const ForecastFacts facts{
            links,
            intake,
            s.cache,
            s.pending,
            s.options.chkReverseOrder,
            s.referer,
            [&s](const std::string& url) { return s.asked.count(url) != 0; },
            [&s](const std::string& url,
                 const vornak::net::SetCookies&) -> const vornak::net::SetCookies* {
                const auto held = s.heldCookies.find(url);
                return held == s.heldCookies.end() ? nullptr : &held->second;
            },
            [&s](const std::string&) { return s.cookiesChange; },
            [&s](const std::string&, bool picture) { return !picture && s.pagesSetCookies; },
            s.turnSettled,
            [&s](const std::string& url) -> const vornak::net::THttpAnswer* {
                const auto held = s.probed.find(url);
                return held == s.probed.end() ? nullptr : &held->second;
            },
            [&s](const std::string& url) -> const vornak::net::THttpAnswer* {
                const auto held = s.heldPages.find(url);
                return held == s.heldPages.end() ? nullptr : &held->second;
            }};
        return forecast.next(facts, {fresh, ahead});
    }
    static std::vector<std::string> urls(const Outlook& outlook) {
        std::vector<std::string> out;
        for (const Guess& guess : outlook.guesses)
            out.push_back(guess.url);
        return out;
    }
    // Asked early, as the engine tells the forecast.
    void ask(const Guess& guess) {
        scene.asked.insert(guess.key());
        forecast.asked(guess);
    }
    // The size probe of picture `url`, asked early, was answered `code` with `length`.
    void probeAnswered(const std::string& url, int code, std::int64_t length) {
        vornak::net::THttpAnswer held;
        held.url = url;
        held.responseCode = code;
        held.bodyLength = length;
        scene.probed[url] = held;
    }
    // Page `url` was asked early at `click`; its held answer holds `html`.
    void answer(const std::string& url, const std::string& html, int click = 1) {
        ask(Guess{url, false, click, {}, {}});
        vornak::net::THttpAnswer held;
        held.url = url;
        held.responseCode = 200;
        held.contentType = "text/html";
        held.body = html;
        scene.heldPages[url] = held;
        const Scene& s = scene;
        const LinkFacts links{s.options,  kStart,         false,     s.visited,
                              s.distance, s.depthRefused, s.excluded};
        forecast.answered(url, held, vornak::analysis::ScanOptions{}, PageScanner{}, links);
    }

    Scene scene;
    Forecast forecast;
};

using Urls = std::vector<std::string>;

// The crawl reads an early page at its turn, takes its pictures, then walks into its first
// page before the page's elder siblings: so does the forecast, once the page's answer is held.
// Its pictures go out from it; pictures queued now from the page read last.
TEST_F(ForecastTest, FollowsTheWalkThroughAPageWhoseAnswerIsHeld) {
    queue({"http://a/p1.html", "http://a/p2.html"});
    queue({"http://a/top.jpg"});
    answer("http://a/p1.html", "<img src=a.gif> <a href=q.html>q</a>");

    const Outlook outlook = look();
    EXPECT_EQ(urls(outlook), (Urls{"http://a/top.jpg", "http://a/p1.html", "http://a/a.gif",
                                   "http://a/q.html", "http://a/p2.html"}));
    EXPECT_EQ(outlook.guesses[0].referer, kStart);
    EXPECT_EQ(outlook.guesses[2].referer, "http://a/p1.html");
    EXPECT_EQ(outlook.guesses[3].click, 2);

    // Taken from the tail, the page's own pages come after everything queued now; and p2,
    // read first, may name a.gif too: then a.gif goes out from p2, so it waits for p2's links.
    scene.options.chkReverseOrder = true;
    EXPECT_EQ(urls(look()), (Urls{"http://a/top.jpg", "http://a/p2.html", "http://a/p1.html"}));
    answer("http://a/p2.html", "<img src=b.gif>");
    EXPECT_EQ(urls(look()), (Urls{"http://a/top.jpg", "http://a/p2.html", "http://a/b.gif",
                                  "http://a/p1.html", "http://a/a.gif"}));

    // Once the page is read at its turn, its links are the pending list's.
    scene.options.chkReverseOrder = false;
    forecast.claim("http://a/p1.html", true);
    forecast.pageRead();
    EXPECT_EQ(urls(look()), (Urls{"http://a/top.jpg", "http://a/p1.html", "http://a/p2.html"}));
}

// A picture goes out from the first page the crawl reads it on. Met in a held answer behind a
// page whose links are not known yet (its answer still on its way), it waits for them.
TEST_F(ForecastTest, APictureWaitsForThePagesReadBeforeItsPage) {
    queue({"http://a/p1.html", "http://a/p2.html"});
    answer("http://a/p2.html", "<img src=nav.gif> <img src=two.jpg>");
    EXPECT_EQ(urls(look()), (Urls{"http://a/p1.html", "http://a/p2.html"}));

    answer("http://a/p1.html", "<img src=one.jpg>");
    Outlook outlook = look();
    EXPECT_EQ(urls(outlook), (Urls{"http://a/p1.html", "http://a/one.jpg", "http://a/p2.html",
                                   "http://a/nav.gif", "http://a/two.jpg"}));
    EXPECT_EQ(outlook.guesses[3].referer, "http://a/p2.html");

    // p1 at its turn, not read yet: its links still come first. Read, they are pending.
    scene.pending.takeFront();
    forecast.claim("http://a/p1.html", true);
    outlook = look();
    EXPECT_EQ(urls(outlook), (Urls{"http://a/one.jpg", "http://a/p2.html", "http://a/nav.gif",
                                   "http://a/two.jpg"}));
    EXPECT_EQ(outlook.guesses[0].referer, "http://a/p1.html");

    // A page at its turn whose answer was not held: nothing behind it is known to go out from
    // the page it is met on.
    forecast.claim("http://a/p0.html", true);
    EXPECT_EQ(urls(look()), (Urls{"http://a/p2.html"}));
}

// Three held pages with a picture each (`more` on the third), behind a page at its turn whose
// answer was not held.
class BehindUnknown : public ForecastTest {
  protected:
    void heldStories(const std::string& more = {}) {
        queue({"http://a/p1.html", "http://a/p2.html", "http://a/p3.html"});
        answer("http://a/p1.html", "<img src=one.jpg>");
        answer("http://a/p2.html", "<img src=two.jpg>");
        answer("http://a/p3.html", "<img src=three.jpg>" + more);
        forecast.claim("http://a/p0.html", true);
    }
};

// Behind a page whose links are not known yet, a picture of a held page is guessed once
// pages are seen to name pictures of their own only; no longer once such a guess went out
// from the wrong page while the crawl had made few requests.
TEST_F(BehindUnknown, APictureIsGuessedWhereEachPageHasItsOwn) {
    heldStories();
    const Outlook outlook = look();
    EXPECT_EQ(urls(outlook), (Urls{"http://a/p1.html", "http://a/one.jpg", "http://a/p2.html",
                                   "http://a/two.jpg", "http://a/p3.html", "http://a/three.jpg"}));
    EXPECT_EQ(outlook.guesses[1].referer, "http://a/p1.html");

    // one.jpg went out from p1; p0 named it too, so the crawl asks for it from p0: a miss
    // in one request is more than the share allowed.
    ask(outlook.guesses[1]);
    forecast.claim("http://a/one.jpg", false, scene.inDir("one.jpg"), "http://a/p0.html");
    scene.asked.erase("http://a/one.jpg");
    forecast.claim("http://a/p9.html", true); // the next page at its turn, not held either
    EXPECT_EQ(urls(look()), (Urls{"http://a/p1.html", "http://a/p2.html", "http://a/p3.html"}));
}

TEST_F(BehindUnknown, NothingIsGuessedWhereTwoPagesNameOnePicture) {
    heldStories("<img src=one.jpg>");
    EXPECT_EQ(urls(look()), (Urls{"http://a/p1.html", "http://a/p2.html", "http://a/p3.html"}));
}

// A banner every page shows from another host is shared there; the site's own pictures are
// still its pages' own.
TEST_F(BehindUnknown, ABannerFromAnotherHostLeavesTheSitesOwnGuessed) {
    queue({"http://a/p1.html", "http://a/p2.html", "http://a/p3.html"});
    for (const auto& [page, picture] : {std::pair{"http://a/p1.html", "one.jpg"},
                                        {"http://a/p2.html", "two.jpg"},
                                        {"http://a/p3.html", "three.jpg"}})
        answer(page, std::string("<img src=") + picture + "> <img src=http://b/banner.gif>");
    forecast.claim("http://a/p0.html", true);
    EXPECT_EQ(urls(look()), (Urls{"http://a/p1.html", "http://a/one.jpg", "http://a/p2.html",
                                  "http://a/two.jpg", "http://a/p3.html", "http://a/three.jpg"}));
}

// Two pictures of one name: the second finds the first's file at its turn and is skipped as
// existing, so it is not asked for early, neither in one forecast nor after the first went out
// (early or at its turn). With the same-name box off it gets a suffix, and is fetched.
TEST_F(ForecastTest, APictureWhoseNameAnEarlierOneTakesIsNotAskedFor) {
    queue({"http://a/1/x.jpg", "http://a/2/x.jpg"});
    const Outlook outlook = look();
    ASSERT_EQ(urls(outlook), (Urls{"http://a/1/x.jpg"}));
    EXPECT_EQ(outlook.guesses[0].file, scene.inDir("x.jpg"));

    ask(outlook.guesses[0]);
    EXPECT_EQ(urls(look()), (Urls{"http://a/1/x.jpg"}));

    queue({"http://a/3/y.jpg"});
    forecast.claim("http://a/0/y.jpg", false, scene.inDir("y.jpg")); // the crawl's own, at its turn
    EXPECT_EQ(urls(look()), (Urls{"http://a/1/x.jpg"}));

    scene.intake.chkSameName = false;
    EXPECT_EQ(look().guesses.size(), 3u);
}

// With a size limit on, the crawl asks a picture's length (a HEAD) before the picture, and
// fetches it only within the limits. The probe is guessed first; once its answer is held, the
// picture follows it if image intake would fetch it on that length, and the probe stays in the
// walk (its answer is the crawl's to take). An answer out of bounds or an error leaves the
// probe alone.
TEST_F(ForecastTest, APictureBehindASizeLimitIsProbedFirst) {
    scene.intake.minBytes = 1000;
    scene.intake.maxBytes = 50000;
    queue({"http://a/small.jpg", "http://a/fits.jpg", "http://a/huge.jpg", "http://a/gone.jpg"});
    Outlook outlook = look();
    ASSERT_EQ(urls(outlook), (Urls{"http://a/small.jpg", "http://a/fits.jpg", "http://a/huge.jpg",
                                   "http://a/gone.jpg"}));
    for (const Guess& guess : outlook.guesses) {
        EXPECT_TRUE(guess.probe) << guess.url;
        EXPECT_EQ(guess.key(), "HEAD " + guess.url);
        ask(guess);
    }
    EXPECT_EQ(outlook.guesses[1].file, scene.inDir("fits.jpg"));

    probeAnswered("http://a/small.jpg", 200, 999);
    probeAnswered("http://a/fits.jpg", 200, 1000);
    probeAnswered("http://a/huge.jpg", 200, 50001);
    probeAnswered("http://a/gone.jpg", 404, -1);
    outlook = look();
    ASSERT_EQ(urls(outlook), (Urls{"http://a/small.jpg", "http://a/fits.jpg", "http://a/fits.jpg",
                                   "http://a/huge.jpg", "http://a/gone.jpg"}));
    EXPECT_TRUE(outlook.guesses[1].probe);
    EXPECT_FALSE(outlook.guesses[2].probe);
    EXPECT_EQ(outlook.guesses[2].file, scene.inDir("fits.jpg"));
    for (const Guess& guess : outlook.guesses)
        EXPECT_TRUE(outlook.expects(guess.key())) << guess.key();

    // A length not given: image intake fetches the picture all the same.
    probeAnswered("http://a/small.jpg", 200, -1);
    ask(look().guesses[1]); // the picture itself, asked early
    outlook = look();
    EXPECT_EQ(outlook.guesses[0].key(), "HEAD http://a/small.jpg");
    EXPECT_EQ(outlook.guesses[1].key(), "http://a/small.jpg");
}

// The crawl meets a page first far down a path, where the depth limit cuts its links off, and
// reads it again when it meets it fewer clicks from the start: so does the forecast, walking
// the held answer's links again at the shorter distance.
TEST_F(ForecastTest, APageReadAgainNearerTheStartLeadsOn) {
    scene.options.depth.upTo = 3;
    queue({"http://a/p.html"});    // p, one click away, comes last
    queue({"http://a/q.html"}, 1); // q, two clicks away, first
    answer("http://a/q.html", "<a href=p.html>p</a>", 2);
    answer("http://a/p.html", "<a href=r.html>r</a> <img src=x.jpg>", 3); // r: four, cut off
    const Outlook outlook = look();
    ASSERT_EQ(urls(outlook),
              (Urls{"http://a/q.html", "http://a/p.html", "http://a/x.jpg", "http://a/r.html"}));
    EXPECT_EQ(outlook.guesses[3].click, 2);

    // Met only far down, its links stay cut off.
    scene.pending.takeFront();
    scene.pending.takeFront();
    queue({"http://a/q.html"}, 1);
    EXPECT_EQ(urls(look()), (Urls{"http://a/q.html", "http://a/p.html", "http://a/x.jpg"}));
}

// Each row: a pending entry the crawl will not ask for at its turn, and why. The first row is
// the control: an entry it will ask for.
struct SkipRow {
    const char* name;
    std::function<void(Scene&)> setUp;
    PendingEntry entry;
    std::size_t guesses;
};

void PrintTo(const SkipRow& row, std::ostream* out) {
    *out << row.name;
}

class ForecastSkips : public ForecastTest, public ::testing::WithParamInterface<SkipRow> {};

TEST_P(ForecastSkips, WhatTheCrawlWillNotAskForIsNotGuessed) {
    const SkipRow& row = GetParam();
    if (row.setUp) row.setUp(scene);
    queue({row.entry.url}, row.entry.click);
    EXPECT_EQ(look().guesses.size(), row.guesses);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, ForecastSkips,
    ::testing::Values(SkipRow{"APageIsGuessed", {}, {"http://a/p.html", 0, kSite}, 1},
                      SkipRow{"APictureIsGuessed", {}, {"http://a/x.jpg", 0, kSite}, 1},
                      SkipRow{"APictureSavedBefore",
                              [](Scene& s) { std::ofstream(s.inDir("x.jpg")) << "old"; },
                              {"http://a/x.jpg", 0, kSite},
                              0},
                      SkipRow{"APictureFetchedThisCrawl",
                              [](Scene& s) { s.fetched.add("http://a/x.jpg"); },
                              {"http://a/x.jpg", 0, kSite},
                              0},
                      SkipRow{"APictureOfATypeNotWanted",
                              [](Scene& s) { s.intake.chkGIF = false; },
                              {"http://a/x.gif", 0, kSite},
                              0},
                      SkipRow{"APageVisited",
                              [](Scene& s) { s.visited.add("http://a/p.html"); },
                              {"http://a/p.html", 0, kSite},
                              0},
                      SkipRow{"APageInTheCache",
                              [](Scene& s) { s.cache.Add("http://a/p.html", "x"); },
                              {"http://a/p.html", 0, kSite},
                              0},
                      SkipRow{"APagePastTheDepth", {}, {"http://a/p.html", 2, kSite}, 0},
                      SkipRow{"AnOffsitePage", {}, {"http://b/p.html", 0, kSite}, 0},
                      SkipRow{"AnExcludedSite",
                              [](Scene& s) {
                                  s.options.chkDontExclude = false;
                                  s.excluded.entries = {"a"};
                              },
                              {"http://a/p.html", 0, kSite},
                              0},
                      SkipRow{"AnAddressWithALogin", {}, {"http://u:pw@a/x.jpg", 0, kSite}, 0},
                      // Wanted, but most are too large to hold: asked for at its turn.
                      SkipRow{"AMovie",
                              [](Scene& s) { s.intake.chkMPG = true; },
                              {"http://a/x.mpg", 0, kSite},
                              0}),
    [](const auto& item) { return std::string(item.param.name); });

// A link to a page read before stays with the held page that names it until the depth limit
// has refused a link: till then the page may yet be read again nearer the start.
TEST_F(ForecastTest, APageReadBeforeStaysForeseenWhileTheDepthLimitHasRefusedNothing) {
    scene.options.depth.upTo = 3;
    scene.visited.add("http://a/q.html"); // read three clicks away
    scene.distance["http://a/q.html"] = 3;
    scene.cache.Add("http://a/q.html", "<img src=qx.jpg>");
    queue({"http://a/p.html"});
    answer("http://a/p.html", "<a href=q.html>q</a>", 1); // q: two clicks away through p
    scene.depthRefused = true;                            // from here q is read again
    EXPECT_EQ(urls(look()), (Urls{"http://a/p.html", "http://a/qx.jpg"}));
}

// The forecast looks no further than the first guesses not asked yet that the free clients
// can carry, and not at all while the crawl's next requests are all asked for: a forecast is
// made on every step of the crawl, which must not pay for a walk through its whole list.
TEST_F(ForecastTest, LooksNoFurtherThanItMust) {
    queue(
        {"http://a/1.jpg", "http://a/2.jpg", "http://a/3.jpg", "http://a/4.jpg", "http://a/5.jpg"});
    const Outlook first = look(2, 64);
    ASSERT_EQ(urls(first), (Urls{"http://a/1.jpg", "http://a/2.jpg"}));
    ask(first.guesses[0]);
    ask(first.guesses[1]);
    EXPECT_EQ(urls(look(2, 64)),
              (Urls{"http://a/1.jpg", "http://a/2.jpg", "http://a/3.jpg", "http://a/4.jpg"}));

    // Two asked in a row from the next one: ahead enough with two, known from the last walk.
    EXPECT_TRUE(look(6, 2).guesses.empty());
    // The crawl took one: one asked is left in a row, and the walk goes on to what is not.
    scene.pending.takeFirstMedia();
    scene.asked.erase("http://a/1.jpg");
    EXPECT_EQ(urls(look(1, 2)), (Urls{"http://a/2.jpg", "http://a/3.jpg"}));
}

// A page read at the last click the depth limit allows queues all its page links, each refused
// as the crawl takes it: the walk passes them, however many, to what lies behind.
TEST_F(ForecastTest, PassesPageLinksPastTheDepthLimit) {
    queue({"http://a/next.html"}); // from the start page: one click away
    std::vector<std::string> past;
    for (int n = 0; n < 300; ++n)
        past.push_back("http://a/far" + std::to_string(n) + ".html");
    queue(past, 2); // from a page two clicks away: three clicks away, past the limit
    EXPECT_EQ(urls(look(1, 4)), (Urls{"http://a/next.html"}));
}

// A walk judges every entry it passes. While the crawl's next requests, as the last walk
// foresaw them, are answered already, it has steps to take before it waits for the network: a
// long walk may then wait for its next step. Whatever the crawl took already is passed; one
// still out, or not asked, ends the row.
TEST_F(ForecastTest, ALongWalkWaitsWhileTheCrawlsNextAnswersAreHeld) {
    const auto picture = [](int n) { return "http://a/" + std::to_string(n) + ".jpg"; };
    const auto waits = [this](const std::set<std::string>& out, const std::set<std::string>& held,
                              std::size_t enough) {
        return forecast.walkCanWait(
            [&](const std::string& key) { return out.count(key) != 0 || held.count(key) != 0; },
            [&](const std::string& key) { return held.count(key) != 0; }, enough);
    };
    const std::set<std::string> firstTwo{picture(1), picture(2)};

    std::vector<std::string> pictures;
    for (int n = 1; n <= static_cast<int>(kLongWalk) + 10; ++n)
        pictures.push_back(picture(n));
    queue(pictures);
    ASSERT_EQ(look(4, 4).guesses.size(), 4u);
    EXPECT_FALSE(waits({}, firstTwo, 2)) << "a short walk never waits";

    scene.pending.takeFirstMedia(); // the crawl took 1.jpg: the walk starts at 2.jpg
    const Outlook longWalk = look(kLongWalk + 10, kLongWalk + 10);
    ASSERT_EQ(longWalk.guesses.size(), kLongWalk + 9);
    ASSERT_EQ(longWalk.guesses.front().url, picture(2));

    struct Row {
        std::set<std::string> out, held;
        std::size_t enough;
        bool waits;
    };
    const Row rows[] = {
        {{}, {picture(2), picture(3)}, 2, true},
        {{}, {picture(2), picture(3)}, 3, false},
        {{picture(4)}, {picture(2), picture(3)}, 3, false},   // the crawl will wait for 4.jpg
        {{picture(2)}, {picture(3), picture(4)}, 1, false},   // and for 2.jpg, its next
        {{}, {picture(2), picture(4), picture(5)}, 2, false}, // 3.jpg not asked: it asks itself
    };
    for (const Row& row : rows)
        EXPECT_EQ(waits(row.out, row.held, row.enough), row.waits)
            << row.held.size() << " held, " << row.out.size() << " out, " << row.enough
            << " needed";
    // What the crawl took is passed: 2.jpg taken, 3.jpg and 4.jpg held.
    scene.pending.takeFirstMedia();
    EXPECT_TRUE(waits({}, {picture(3), picture(4)}, 2));
}

// The cookies a held answer sets reach the store at its turn: what the crawl asks for after it
// goes out with them. Where the site sets cookies as it answers (its early answers came back
// for a Cookie header since changed), nothing is asked behind an answer not come yet of a kind
// that sets them: its Cookie header would be a bet.
TEST_F(ForecastTest, CookiesAHeldAnswerSetsGoWithWhatFollowsIt) {
    queue({"http://a/p1.html", "http://a/p2.html", "http://a/p3.html"});
    queue({"http://a/top.jpg"});
    answer("http://a/p1.html", "<img src=a.gif>");
    const vornak::net::SetCookies p1Sets{{"seen=1", "a"}};
    scene.heldCookies["http://a/p1.html"] = p1Sets;

    Outlook outlook = look();
    ASSERT_EQ(urls(outlook), (Urls{"http://a/top.jpg", "http://a/p1.html", "http://a/a.gif",
                                   "http://a/p2.html", "http://a/p3.html"}));
    EXPECT_TRUE(outlook.guesses[0].cookiesBefore.empty());
    EXPECT_TRUE(outlook.guesses[1].cookiesBefore.empty());
    for (std::size_t i = 2; i < outlook.guesses.size(); ++i)
        EXPECT_EQ(outlook.guesses[i].cookiesBefore, p1Sets) << outlook.guesses[i].url;

    // Pages setting cookies as they answer: p2 goes out with p1's, p3 waits for p2's answer.
    scene.cookiesChange = true;
    scene.pagesSetCookies = true;
    outlook = look();
    EXPECT_EQ(urls(outlook),
              (Urls{"http://a/top.jpg", "http://a/p1.html", "http://a/a.gif", "http://a/p2.html"}));
    // While a page of the crawl's own is on its way, nothing of the site is asked.
    scene.turnSettled = false;
    for (const Guess& guess : look().guesses)
        EXPECT_TRUE(scene.asked.count(guess.url)) << guess.url;
}

} // namespace
