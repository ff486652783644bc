// Several requests at once change nothing a user sees: each site of the table is crawled with
// one request at a time and with more, through a proxy that answers at random delays (so
// answers come back out of order), and the log, the results list and the files must be the
// same. Then the cases where an early answer must not be used, each shown on the wire.

#include "CrawlRig.h"
#include "ScriptServer.h"
#include "SiteServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>

#include <unistd.h>

using namespace vornak::crawl;
using namespace vornak::test;
using namespace std::chrono_literals;

namespace {

using Resource = SiteServer::Resource;

Resource html(const std::string& body) {
    return Resource{"200 OK", "text/html", body, {}};
}

struct SameRow {
    const char* name;
    std::vector<std::pair<std::string, Resource>> site; // the first is the start page
    std::function<void(CrawlOptions&)> options = {};
};

void PrintTo(const SameRow& row, std::ostream* out) {
    *out << row.name;
}

// Each picture request the server saw, with the Referer it carried: "URL from PAGE".
std::set<std::string> picturesAsked(const SiteServer& site) {
    std::set<std::string> asked;
    const std::vector<std::string> urls = site.requests();
    const std::vector<std::string> heads = site.heads();
    for (std::size_t i = 0; i < urls.size(); ++i) {
        if (!vornak::analysis::IsMediaName(urls[i])) continue;
        const std::size_t at = heads[i].find("\r\nReferer: ");
        const std::size_t from = at == std::string::npos ? at : at + 11;
        asked.insert(urls[i] + " from " +
                     (at == std::string::npos
                          ? ""
                          : heads[i].substr(from, heads[i].find('\r', from) - from)));
    }
    return asked;
}

// A crawl of the row's site with `connections`, its answers delayed by up to 15 ms.
CrawlSeen crawlSite(const SameRow& row, int connections, unsigned seed,
                    std::set<std::string>* asked = nullptr) {
    SiteServer site;
    for (const auto& [url, resource] : row.site)
        site.set(url, resource);
    site.setJitter(seed, 15ms);
    CrawlRig rig(site.port(), connections);
    rig.engine->options().depth.choice = kDepthUpTo;
    setDepthBox(rig.engine->options().depth, "3");
    if (row.options) row.options(rig.engine->options());
    EXPECT_TRUE(rig.crawl(row.site.front().first)) << connections << " at once never rested";
    if (asked) *asked = picturesAsked(site);
    return rig.seen();
}

void expectSame(const CrawlSeen& one, const CrawlSeen& many, int connections) {
    EXPECT_EQ(many.log, one.log) << connections << " at once";
    EXPECT_EQ(many.results, one.results) << connections << " at once";
    EXPECT_EQ(many.files, one.files) << connections << " at once";
    EXPECT_EQ(many.questions, one.questions) << connections << " at once";
    EXPECT_EQ(many.errors, one.errors) << connections << " at once";
    EXPECT_EQ(many.status, one.status) << connections << " at once";
}

class SameCrawl : public ::testing::TestWithParam<SameRow> {};

TEST_P(SameCrawl, ManyAtOnceShowsWhatOneAtATimeShows) {
    const SameRow& row = GetParam();
    std::set<std::string> oneAsked;
    const CrawlSeen one = crawlSite(row, 1, 1, &oneAsked);
    ASSERT_FALSE(one.log.empty());
    for (const auto& [connections, seed] : {std::pair{kDefaultConnections, 2u}, {8, 3u}}) {
        std::set<std::string> manyAsked;
        expectSame(one, crawlSite(row, connections, seed, &manyAsked), connections);
        // Each picture went out with the Referer one at a time gives it (an early request
        // with another one may come besides, its answer unused).
        for (const std::string& picture : oneAsked)
            EXPECT_EQ(manyAsked.count(picture), 1u) << connections << " at once: " << picture;
    }
}

// Pages in three levels, several pictures on each, one picture on many pages, and two
// pictures of one name in different folders.
std::vector<std::pair<std::string, Resource>> threeLevels() {
    std::vector<std::pair<std::string, Resource>> site;
    std::string index;
    for (int p = 0; p < 4; ++p) {
        index += "<a href=p" + std::to_string(p) + ".html>p</a> ";
        std::string page = "<img src=shared.jpg> <a href=index.html>home</a> ";
        for (int i = 0; i < 5; ++i)
            page += "<img src=p" + std::to_string(p) + "-" + std::to_string(i) + ".jpg> ";
        page += "<img src=d" + std::to_string(p) + "/same.jpg> ";
        page += "<a href=q" + std::to_string(p) + ".html>deeper</a>";
        site.emplace_back("http://a/p" + std::to_string(p) + ".html", html(page));
        site.emplace_back("http://a/q" + std::to_string(p) + ".html",
                          html("<img src=q" + std::to_string(p) + ".gif> <a href=p" +
                               std::to_string((p + 1) % 4) + ".html>next</a>"));
    }
    site.insert(site.begin(), {"http://a/index.html", html(index + "<img src=top.jpg>")});
    return site;
}

// Every page's answer sets a cookie of its own value, as a site that notes the last page seen
// does: the Cookie header changes at each page the crawl reads.
// A start page (index.html) linking `pages` pages (p0.html ...), each showing `perPage`
// pictures (p0-0.jpg ...).
std::vector<std::pair<std::string, Resource>> pagesOfPictures(int pages, int perPage) {
    std::vector<std::pair<std::string, Resource>> site;
    std::string index;
    for (int p = 0; p < pages; ++p) {
        const std::string n = std::to_string(p);
        index += "<a href=p" + n + ".html>p</a> ";
        std::string page;
        for (int i = 0; i < perPage; ++i)
            page += "<img src=p" + n + "-" + std::to_string(i) + ".jpg> ";
        site.emplace_back("http://a/p" + n + ".html", html(page));
    }
    site.insert(site.begin(), {"http://a/index.html", html(index)});
    return site;
}

// Every page but the start page sets a cookie of its own value: last=p0, last=p1 ...
std::vector<std::pair<std::string, Resource>> everyPageSetsACookie() {
    std::vector<std::pair<std::string, Resource>> site = pagesOfPictures(6, 4);
    for (std::size_t i = 1; i < site.size(); ++i)
        site[i].second.extraHead = "Set-Cookie: last=p" + std::to_string(i - 1) + "\r\n";
    return site;
}

INSTANTIATE_TEST_SUITE_P(
    Sites, SameCrawl,
    ::testing::Values(
        SameRow{"ThreeLevelsOfPagesAndPictures", threeLevels()},
        SameRow{"ThreeLevelsInReverseOrder", threeLevels(),
                [](CrawlOptions& o) { o.chkReverseOrder = true; }},
        SameRow{"SizeProbesBeforePictures", threeLevels(),
                [](CrawlOptions& o) {
                    o.minSize.checked = true;
                    o.minSize.boxBytes = 10;
                }},
        SameRow{"FailuresAndOddAnswers",
                {{"http://a/index.html",
                  html("<img src=gone.jpg> <img src=fine.jpg> <img src=page.jpg> "
                       "<a href=broken.html>b</a> <a href=doc.html>d</a> <a "
                       "href=missing.html>m</a> <a href=fine.html>f</a>")},
                 {"http://a/gone.jpg", Resource{"404 Not Found", "text/html", "no", {}}},
                 {"http://a/page.jpg", html("<img src=inner.jpg>")},
                 {"http://a/broken.html", Resource{"500 Oops", "text/html", "x", {}}},
                 {"http://a/doc.html", Resource{"200 OK", "application/pdf", "%PDF", {}}},
                 {"http://a/fine.html", html("<img src=last.gif>")}}},
        SameRow{"RelocatedPagesAndPictures",
                {{"http://a/index.html",
                  html("<a href=old.html>o</a> <img src=old.jpg> <a href=p.html>p</a>")},
                 {"http://a/old.html",
                  Resource{"302 Found", "text/html", "", "Location: http://a/new/here.html\r\n"}},
                 {"http://a/new/here.html", html("<img src=pic.jpg>")},
                 {"http://a/old.jpg",
                  Resource{"302 Found", "text/html", "", "Location: http://a/new.jpg\r\n"}},
                 {"http://a/p.html", html("<img src=p1.jpg> <img src=p2.jpg>")}}},
        SameRow{"CookiesSetAlongTheWay",
                {{"http://a/index.html",
                  html("<img src=one.jpg> <img src=two.jpg> <a href=p.html>p</a> <a "
                       "href=q.html>q</a>")},
                 {"http://a/one.jpg", Resource{"200 OK", "image/jpeg", "\xFF\xD8\xFF\xE0 one",
                                               "Set-Cookie: seen=1\r\n"}},
                 {"http://a/p.html",
                  Resource{"200 OK", "text/html", "<img src=three.jpg>", "Set-Cookie: page=p\r\n"}},
                 {"http://a/q.html", html("<img src=four.jpg>")}}},
        SameRow{"EveryPageSetsACookieOfItsOwn", everyPageSetsACookie()},
        SameRow{"AnOffsiteSiteBeside",
                {{"http://a/index.html",
                  html("<a href=http://b/x.html>b</a> <img src=a.jpg> <a href=y.html>y</a>")},
                 {"http://b/x.html", html("<img src=bx.jpg> <a href=http://a/y.html>y</a>")},
                 {"http://a/y.html", html("<img src=ay.jpg>")}}}),
    [](const auto& item) { return std::string(item.param.name); });

// --- the early answers that must not be used ------------------------------------------------

// How often the server was asked for `url`.
long askedFor(const SiteServer& site, const std::string& url) {
    const std::vector<std::string> requests = site.requests();
    return std::count(requests.begin(), requests.end(), url);
}

struct Discarded : ::testing::Test {
    // Crawl with one at a time and with the default; expects the same seen, returns the
    // default's server.
    void crawlBoth(const std::function<void(CrawlRig&)>& setup = {}) {
        CrawlSeen seen[2];
        for (int run = 0; run < 2; ++run) {
            servers[run] = std::make_unique<SiteServer>();
            for (const auto& [url, resource] : site)
                servers[run]->set(url, resource);
            CrawlRig rig(servers[run]->port(), run == 0 ? 1 : kDefaultConnections);
            if (setup) setup(rig);
            ASSERT_TRUE(rig.crawl(site.front().first));
            seen[run] = rig.seen();
        }
        expectSame(seen[0], seen[1], kDefaultConnections);
    }
    SiteServer& many() { return *servers[1]; }

    std::vector<std::pair<std::string, Resource>> site;
    std::unique_ptr<SiteServer> servers[2];
};

// two.jpg was asked for early without a cookie; one.jpg's answer, carried out first, set one.
TEST_F(Discarded, ACookieSetMeanwhileAsksAgainWithIt) {
    site = {{"http://a/index.html", html("<img src=one.jpg> <img src=two.jpg>")},
            {"http://a/one.jpg",
             Resource{"200 OK", "image/jpeg", "\xFF\xD8\xFF\xE0 one", "Set-Cookie: seen=1\r\n"}}};
    crawlBoth();
    // The early request may be ended before it reaches the server (still queued or
    // connecting when the cookie came), or reach it in either order beside the crawl's own:
    // what must hold is that the request the crawl uses carries the cookie.
    const long asked = askedFor(many(), "http://a/two.jpg");
    EXPECT_GE(asked, 1);
    EXPECT_LE(asked, 2);
    const std::vector<std::string> heads = many().heads();
    const auto withCookie = std::count_if(heads.begin(), heads.end(), [](const std::string& h) {
        return h.find("two.jpg") != std::string::npos && h.find("Cookie: seen=1") != h.npos;
    });
    EXPECT_EQ(withCookie, 1);
}

// Every page sets a cookie of its own value, the start page too: once the start page's
// answer has set one, the pages behind a page not come yet wait for its answer, and go out
// with the cookie of their turn. No page is asked for twice.
TEST_F(Discarded, APageThatSetsACookieHoldsBackThePagesBehindIt) {
    site = everyPageSetsACookie();
    site.front().second.extraHead = "Set-Cookie: last=index\r\n";
    crawlBoth();
    for (const auto& [url, resource] : site)
        EXPECT_EQ(askedFor(many(), url), 1) << url;
}

// A fast server and more pages and pictures than the look-ahead may hold: it asks ahead as far
// as it may, and nothing it asked is dropped for room and asked again at its turn.
TEST_F(Discarded, AFullLookAheadAsksForNothingTwice) {
    site = pagesOfPictures(80, 8);
    crawlBoth();
    const std::vector<std::string> requests = many().requests();
    const std::set<std::string> distinct(requests.begin(), requests.end());
    EXPECT_EQ(requests.size(), distinct.size());
    EXPECT_EQ(distinct.size(), 81u + 80u * 8u);
}

// An early request follows a relocation as the crawl's own transfer does, and the crawl
// takes over what it brought: each address of a relocated picture or page is asked for once,
// also where the relocation leads to another site, and the crawl shows what it shows one at
// a time (crawlBoth).
struct Relocated : Discarded {};

TEST_F(Relocated, EachAddressIsAskedOnceAndTheEarlyAnswerUsed) {
    std::string index = "<img src=first.jpg> <a href=old.html>o</a> ";
    for (int i = 0; i < 8; ++i) {
        const std::string n = std::to_string(i);
        index += "<img src=go" + n + ".jpg> ";
        site.emplace_back("http://a/go" + n + ".jpg",
                          Resource{"302 Found", "text/html", "",
                                   std::string("Location: http://") + (i % 2 ? "b" : "a") +
                                       "/real" + n + ".jpg\r\n"});
    }
    site.insert(site.begin(), {"http://a/index.html", html(index + "<a href=last.html>l</a>")});
    site.emplace_back("http://a/old.html",
                      Resource{"301 Moved", "text/html", "", "Location: http://a/new.html\r\n"});
    site.emplace_back("http://a/new.html", html("<img src=moved-page.jpg>"));
    site.emplace_back("http://a/last.html", html("<img src=last.jpg>"));
    crawlBoth();
    std::vector<std::string> asked = many().requests();
    std::sort(asked.begin(), asked.end());
    const auto twice = std::adjacent_find(asked.begin(), asked.end());
    EXPECT_EQ(twice, asked.end()) << "asked twice: " << *twice;
    EXPECT_EQ(std::count_if(asked.begin(), asked.end(),
                            [](const std::string& url) { return url.rfind("http://b/", 0) == 0; }),
              4);
}

// An early picture larger than what is held in memory goes on to a file of its own beside its
// picture's, and at its turn becomes the crawl's body: each is asked for once, and the files
// are those of one at a time (crawlBoth), where it was once cut at its head and asked again.
struct Spilled : Discarded {};

TEST_F(Spilled, APictureTooLargeToHoldIsAskedOnce) {
    const std::string large = "\xFF\xD8\xFF\xE0" + std::string(std::size_t(3) << 19, 'j');
    std::string index;
    for (int i = 0; i < 4; ++i) {
        const std::string n = std::to_string(i);
        index += "<img src=big" + n + ".jpg> ";
        site.emplace_back("http://a/big" + n + ".jpg",
                          Resource{"200 OK", "image/jpeg", large + n, {}});
    }
    site.insert(site.begin(), {"http://a/index.html", html(index)});
    crawlBoth();
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(askedFor(many(), "http://a/big" + std::to_string(i) + ".jpg"), 1) << i;
}

// A login question answered (here: cancelled, for a size probe, and the crawl goes on)
// comes between the early request for p.html and its turn. The question's answer waits a
// while, so that the early request reaches the server before it, also on a busy machine.
TEST_F(Discarded, AnAnsweredQuestionAsksAgain) {
    using namespace std::chrono_literals;
    site = {{"http://a/index.html", html("<img src=locked.jpg> <a href=p.html>p</a>")},
            {"http://a/locked.jpg", Resource{"401 Unauthorized", "text/html", "",
                                             "WWW-Authenticate: Basic realm=\"x\"\r\n", 300ms}},
            {"http://a/p.html", html("<img src=free.jpg>")}};
    crawlBoth([](CrawlRig& rig) {
        rig.engine->options().chkSkipPasswordSites = false;
        rig.engine->options().minSize.checked = true;
        rig.engine->options().minSize.boxBytes = 1;
    });
    EXPECT_EQ(askedFor(many(), "http://a/p.html"), 2);
}

// A login given for the site starts the crawl again: what was asked early before it is
// dropped with the old crawl, and both crawls show the same.
TEST_F(Discarded, ALoginGivenMeanwhileStartsAgainWithIt) {
    site = {{"http://a/index.html", html("<a href=private/p.html>p</a> <a href=q.html>q</a>")},
            {"http://a/private/p.html", Resource{"401 Unauthorized", "text/html", "",
                                                 "WWW-Authenticate: Basic realm=\"x\"\r\n"}},
            {"http://a/q.html", html("<img src=q.jpg>")}};
    crawlBoth([](CrawlRig& rig) {
        rig.engine->options().chkSkipPasswordSites = false;
        rig.view.loginAnswers.push_back(Credentials{"user", "secret"});
    });
    EXPECT_GE(askedFor(many(), "http://a/private/p.html"), 2);
}

// Pictures the crawl skips at their turn as existing are never asked early: one whose file was
// in the incoming directory before the crawl, and two whose name a picture before them takes
// during the crawl (one on the same page, one on a page the crawl reads later).
TEST_F(Discarded, NothingSkippedAsExistingIsAskedEarly) {
    site = {{"http://a/index.html",
             html("<img src=a/x.jpg> <img src=b/x.jpg> <img src=old.jpg> <a href=p.html>p</a>")},
            {"http://a/p.html", html("<img src=c/x.jpg> <img src=p.jpg>")}};
    crawlBoth([](CrawlRig& rig) {
        const std::filesystem::path in = rig.engine->options().incomingDir;
        std::filesystem::create_directories(in);
        std::ofstream(in / "old.jpg") << "kept";
    });
    EXPECT_EQ(askedFor(many(), "http://a/a/x.jpg"), 1);
    EXPECT_EQ(askedFor(many(), "http://a/p.jpg"), 1);
    for (const char* skipped : {"http://a/b/x.jpg", "http://a/c/x.jpg", "http://a/old.jpg"})
        EXPECT_EQ(askedFor(many(), skipped), 0) << skipped;
}

// A picture on every page goes out once, from the first page the crawl reads it on, however
// the pages' early answers arrive: it is not asked early from a later page whose answer came
// first (then thrown away for its Referer, and asked again in full).
TEST(EarlyAnswer, APictureSharedByPagesGoesOutOnceFromItsFirstPage) {
    for (unsigned seed = 1; seed <= 6; ++seed) {
        SCOPED_TRACE(::testing::Message() << "seed " << seed);
        SiteServer site;
        std::string index;
        for (int p = 0; p < 6; ++p) {
            const std::string n = std::to_string(p);
            index += "<a href=p" + n + ".html>p</a> ";
            site.set("http://a/p" + n + ".html", html("<img src=nav.gif> <img src=p" + n +
                                                      ".jpg> <a href=q" + n + ".html>q</a>"));
            site.set("http://a/q" + n + ".html",
                     html("<img src=nav.gif> <img src=q" + n + ".jpg>"));
        }
        site.set("http://a/index.html", html(index));
        site.setJitter(seed, 15ms);
        CrawlRig rig(site.port(), kDefaultConnections);
        rig.engine->options().depth.choice = kDepthUpTo;
        setDepthBox(rig.engine->options().depth, "3");
        ASSERT_TRUE(rig.crawl("http://a/index.html"));
        EXPECT_EQ(askedFor(site, "http://a/nav.gif"), 1);
        EXPECT_EQ(picturesAsked(site).count("http://a/nav.gif from http://a/p0.html"), 1u);
    }
}

// An early answer is used only for a request that goes out as it went out early: each fact
// the crawl decides, changed between the early request and the request at its turn, throws
// the answer away. The Referer counts for a picture only.
TEST(EarlyAnswer, IsUsedOnlyForTheSameWire) {
    enum class Taken { No, Yes };
    struct Row {
        const char* name;
        bool picture;
        std::function<void(WireFacts&)> change;
        Taken expected;
    };
    const Row rows[] = {
        {"nothing changed", true, [](WireFacts&) {}, Taken::Yes},
        {"another cookie", true, [](WireFacts& f) { f.cookie = "s=2"; }, Taken::No},
        {"another user", true, [](WireFacts& f) { f.username = "v"; }, Taken::No},
        {"another password", true, [](WireFacts& f) { f.password = "q"; }, Taken::No},
        {"the login given for another site", true,
         [](WireFacts& f) { f.credentialSite = vornak::net::SiteOf("http://b/", false); },
         Taken::No},
        {"a question answered since", true, [](WireFacts& f) { f.answers = 1; }, Taken::No},
        {"a login given since", false, [](WireFacts& f) { f.logins = 1; }, Taken::No},
        {"a picture from another page", true,
         [](WireFacts& f) { f.referer = "http://a/other.html"; }, Taken::No},
        {"a page from another page", false, [](WireFacts& f) { f.referer = "http://a/other.html"; },
         Taken::Yes},
    };
    SiteServer site;
    vornak::net::ClientOptions options;
    options.Proxy = "127.0.0.1";
    options.ProxyPort = std::to_string(site.port());
    vornak::net::ConnectionPool pool(options, 2);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string url = row.picture ? "http://a/p.jpg" : "http://a/p.html";
        std::vector<std::string> ended;
        FetchAhead ahead(
            pool, [&](const std::string& u) { ended.push_back(u); }, [](vornak::net::Exchange&) {});
        ahead.reset(2);
        WireFacts early{
            "s=1", "u", "p", vornak::net::SiteOf("http://a/", false), "http://a/index.html", 0};
        ASSERT_TRUE(ahead.ask(url, row.picture, early));
        ASSERT_TRUE(waitUntil([&] { return !ended.empty(); }, 10s));
        ASSERT_NE(ahead.held(url), nullptr);
        WireFacts now = early;
        row.change(now);
        EXPECT_EQ(ahead.claim(url, now).has_value(), row.expected == Taken::Yes);
        EXPECT_EQ(ahead.held(url), nullptr); // taken over, or dropped
    }
}

// A site server reached as the proxy, a pool of two, and early requests over it that note the
// key of each one that ends.
struct AheadRig {
    static vornak::net::ClientOptions proxyTo(const SiteServer& site) {
        vornak::net::ClientOptions options;
        options.Proxy = "127.0.0.1";
        options.ProxyPort = std::to_string(site.port());
        return options;
    }
    AheadRig() { ahead.reset(2); }

    SiteServer site;
    vornak::net::ConnectionPool pool{proxyTo(site), 2};
    std::vector<std::string> ended;
    FetchAhead ahead{pool, [this](const std::string& key) { ended.push_back(key); },
                     [](vornak::net::Exchange&) {}};
};

// What answers teach of a site's cookies: answers dropped at their turn for a Cookie header
// changed since (kCookieMissesToDoubt of them) mark a site that sets cookies as it answers, as
// its last answer of a kind that set one does until the next of that kind; and a kind of answer
// is taken to set cookies while one of its last few did. The crawl's own answers teach too.
TEST(EarlyAnswer, TeachWhetherASiteSetsCookiesAsItAnswers) {
    AheadRig rig;
    rig.site.set("http://a/set.html", Resource{"200 OK", "text/html", "x", "Set-Cookie: s=1\r\n"});
    FetchAhead& ahead = rig.ahead;
    std::vector<std::string>& ended = rig.ended;
    const auto fetch = [&](const std::string& url, const std::string& cookie) {
        ended.clear();
        WireFacts facts;
        facts.cookie = cookie;
        ASSERT_TRUE(ahead.ask(url, false, facts));
        ASSERT_TRUE(waitUntil([&] { return !ended.empty(); }, 10s));
    };

    fetch("http://a/set.html", "");
    ASSERT_NE(ahead.heldCookies("http://a/set.html"), nullptr);
    EXPECT_EQ(ahead.heldCookies("http://a/set.html")->size(), 1u);
    EXPECT_TRUE(ahead.setsCookies("http://a/x.html", false));
    EXPECT_FALSE(ahead.setsCookies("http://a/x.jpg", true));
    EXPECT_TRUE(ahead.cookiesChangeOn("http://a/x.html"));
    fetch("http://a/quiet.html", "s=1"); // a session cookie, set once
    EXPECT_FALSE(ahead.cookiesChangeOn("http://a/x.html"));
    for (int i = 0; i < kCookieMissesToDoubt; ++i) {
        EXPECT_FALSE(ahead.cookiesChangeOn("http://a/x.html"));
        const std::string url = "http://a/m" + std::to_string(i) + ".html";
        fetch(url, "s=0");
        WireFacts now;
        now.cookie = "s=1";
        EXPECT_FALSE(ahead.claim(url, now).has_value());
    }
    EXPECT_TRUE(ahead.cookiesChangeOn("http://a/x.html"));
    EXPECT_FALSE(ahead.cookiesChangeOn("http://b/x.html"));
    // Quiet answers since: the pages are taken at their word again.
    for (int i = 0; i < kCookieQuietAnswers; ++i)
        fetch("http://a/q" + std::to_string(i) + ".html", "s=1");
    EXPECT_FALSE(ahead.setsCookies("http://a/x.html", false));

    ahead.learn("http://b/index.html", false, true);
    EXPECT_TRUE(ahead.cookiesChangeOn("http://b/x.html"));
    ahead.learn("http://b/a.jpg", true, false); // a picture says nothing of pages
    EXPECT_TRUE(ahead.cookiesChangeOn("http://b/x.html"));
    ahead.learn("http://b/p.html", false, false);
    EXPECT_FALSE(ahead.cookiesChangeOn("http://b/x.html"));
}

// Where an early answer's body waits for its turn: a picture's in a file of its own in its
// picture's directory from its first byte (held in memory, the answers asked ahead of a fast
// server weigh megabytes), a page's in memory, and a picture's in memory too where it has no
// directory.
TEST(EarlyAnswer, APictureWaitsInAFileAndAPageInMemory) {
    enum class Waits { InAFile, InMemory };
    struct Row {
        const char* url;
        bool picture;
        bool directory;
        Waits expected;
    };
    const Row rows[] = {
        {"http://a/p.jpg", true, true, Waits::InAFile},
        {"http://a/p.html", false, true, Waits::InMemory},
        {"http://a/q.jpg", true, false, Waits::InMemory},
    };
    const std::string body = "\xFF\xD8\xFF\xE0" + std::string(40000, 'j');
    SiteServer site;
    for (const Row& row : rows)
        site.set(row.url, Resource{"200 OK", row.picture ? "image/jpeg" : "text/html", body, {}});
    vornak::net::ClientOptions options;
    options.Proxy = "127.0.0.1";
    options.ProxyPort = std::to_string(site.port());
    vornak::net::ConnectionPool pool(options, 2);
    const std::filesystem::path directory =
        std::filesystem::temp_directory_path() / ("vornak-early-" + std::to_string(::getpid()));
    std::filesystem::create_directories(directory);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.url);
        std::vector<std::string> ended;
        FetchAhead ahead(
            pool, [&](const std::string& u) { ended.push_back(u); }, [](vornak::net::Exchange&) {});
        ahead.reset(2);
        ASSERT_TRUE(ahead.ask(row.url, row.picture, WireFacts{},
                              row.directory ? directory.string() : std::string()));
        ASSERT_TRUE(waitUntil([&] { return !ended.empty(); }, 10s));
        std::optional<EarlyTransfer> taken = ahead.claim(row.url, WireFacts{});
        ASSERT_TRUE(taken.has_value());
        if (row.expected == Waits::InAFile) {
            ASSERT_NE(taken->spool, nullptr);
            EXPECT_TRUE(taken->body.empty());
            EXPECT_EQ(taken->spool->readAll(), body);
        } else {
            EXPECT_EQ(taken->spool, nullptr);
            EXPECT_EQ(taken->body, body);
        }
    }
    std::filesystem::remove_all(directory);
}

// A picture's size probe asked early goes out as a HEAD and is held by its own key: the
// picture's own request does not take it, its probe does. Its answer is the head alone, whatever
// length it announces (here more than an answer held in memory may weigh).
TEST(EarlyAnswer, AProbeIsAHeadHeldByItsOwnKey) {
    const std::string url = "http://a/big.jpg";
    const std::string body = "\xFF\xD8\xFF\xE0" + std::string(3 << 20, 'j');
    AheadRig rig;
    rig.site.set(url, Resource{"200 OK", "image/jpeg", body, {}});
    FetchAhead& ahead = rig.ahead;
    const std::vector<std::string>& ended = rig.ended;
    const std::string probe = aheadKey(url, true);
    ASSERT_TRUE(ahead.ask(url, true, WireFacts{}, std::string(), /*probe=*/true));
    EXPECT_TRUE(ahead.asked(probe));
    EXPECT_FALSE(ahead.asked(url));
    ASSERT_TRUE(waitUntil([&] { return !ended.empty(); }, 10s));
    EXPECT_EQ(ended, std::vector<std::string>{probe});
    EXPECT_EQ(rig.site.requests(), std::vector<std::string>{"HEAD " + url});
    const vornak::net::THttpAnswer* held = ahead.held(probe);
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(held->bodyLength, static_cast<std::int64_t>(body.size()));
    EXPECT_TRUE(held->body.empty());

    EXPECT_FALSE(ahead.claim(url, WireFacts{}).has_value());
    std::optional<EarlyTransfer> taken = ahead.claim(probe, WireFacts{});
    ASSERT_TRUE(taken.has_value());
    EXPECT_EQ(taken->spool, nullptr);
    EXPECT_TRUE(taken->body.empty());
    EXPECT_EQ(taken->exchange->response().code, 200);
    EXPECT_FALSE(ahead.asked(probe));
}

// An early answer is held in memory up to a bound: a page without a length that never ends is
// given up there and asked for at its turn, where the crawl's own bound for a page (lowered
// here) ends it, and the crawl goes on.
TEST(EarlyAnswer, AnEndlessPageIsNotHeldBeyondItsBound) {
    const std::string endless = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n" +
                                std::string(3 << 20, 'x'); // and then nothing, never closed
    for (const int connections : {1, kDefaultConnections, kMaxConnections}) {
        SCOPED_TRACE(connections);
        ScriptServer server;
        server.setHandler([&](const std::string& head) {
            if (head.rfind("GET /endless.html ", 0) == 0) {
                ScriptServer::Reply reply = ScriptServer::Reply::whole(endless);
                reply.keepOpen = true;
                return reply;
            }
            if (head.rfind("GET /pic.jpg ", 0) == 0)
                return ScriptServer::Reply::whole(
                    "HTTP/1.0 200 OK\r\nContent-Type: image/jpeg\r\n\r\n\xFF\xD8\xFF\xE0 p");
            return ScriptServer::Reply::whole("HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n"
                                              "<a href=endless.html>e</a> <img src=pic.jpg>");
        });
        CrawlRig rig(server.port(), connections);
        rig.settings.program.UseProxy = false;
        rig.engine->setBodyLimits(256 << 10, 256 << 10);
        ASSERT_TRUE(rig.crawl(server.url("/index.html")));
        EXPECT_EQ(rig.view.count("Body too large (over 262144 bytes), request ended:  " +
                                 server.url("/endless.html")),
                  1);
        EXPECT_EQ(rig.view.results, std::vector<std::string>{"pic.jpg"});
        EXPECT_EQ(rig.view.status(), "FINISHED PROCESSING SITE.");
    }
}

// --- politeness ---------------------------------------------------------------------------

TEST(FetchAheadPoliteness, ABusyServerIsAskedAgainAfterTheTimeItNamed) {
    SiteServer site;
    site.page("http://a/index.html", "<img src=pic.jpg>");
    site.setOnce("http://a/pic.jpg",
                 Resource{"503 Service Unavailable", "text/html", "busy", "Retry-After: 1\r\n"});
    CrawlRig rig(site.port(), kDefaultConnections);
    ASSERT_TRUE(rig.crawl("http://a/index.html"));
    EXPECT_EQ(rig.view.count("Server busy (503), asking again in 1 s:  http://a/pic.jpg"), 1);
    EXPECT_EQ(rig.view.results, std::vector<std::string>{"pic.jpg"});
    EXPECT_EQ(askedFor(site, "http://a/pic.jpg"), 2);
}

constexpr int kConnectionCounts[] = {1, kDefaultConnections, kMaxConnections};

const Resource kBusyForAges{"503 Service Unavailable", "text/html", "busy",
                            "Retry-After: 100000\r\n"};

// Nothing else happens while the crawl waits for a busy server: one wait is two minutes at
// most, whatever the server asks for. (The crawl is stopped once the wait is logged.)
TEST(FetchAheadPoliteness, OneWaitForABusyServerIsTwoMinutesAtMost) {
    for (const int connections : kConnectionCounts) {
        SCOPED_TRACE(connections);
        SiteServer site;
        site.page("http://a/index.html", "<img src=pic.jpg>");
        site.set("http://a/pic.jpg", kBusyForAges);
        CrawlRig rig(site.port(), connections);
        rig.engine->options().urlText = "http://a/index.html";
        rig.engine->Go();
        const auto busy = [&] {
            return std::find_if(
                rig.view.allLog.begin(), rig.view.allLog.end(),
                [](const std::string& line) { return line.rfind("Server busy", 0) == 0; });
        };
        ASSERT_TRUE(waitUntil([&] { return busy() != rig.view.allLog.end(); }, 10s));
        EXPECT_EQ(*busy(), "Server busy (503), asking again in 120 s:  http://a/pic.jpg");
        rig.engine->Stop();
        ASSERT_TRUE(waitUntil([&] { return rig.engine->idle(); }, 10s));
    }
}

// A server that answers "busy, come back now" for ever gets the request and three more, then
// the answer is an error like any other.
TEST(FetchAheadPoliteness, ABusyPictureIsAskedAgainThreeTimesAtMost) {
    for (const int connections : kConnectionCounts) {
        SCOPED_TRACE(connections);
        SiteServer site;
        site.page("http://a/index.html", "<img src=pic.jpg>");
        site.set("http://a/pic.jpg",
                 Resource{"503 Service Unavailable", "text/html", "busy", "Retry-After: 0\r\n"});
        CrawlRig rig(site.port(), connections);
        ASSERT_TRUE(rig.crawl("http://a/index.html"))
            << "never rested; asked " << askedFor(site, "http://a/pic.jpg") << " times";
        EXPECT_EQ(askedFor(site, "http://a/pic.jpg"), 4);
        EXPECT_EQ(rig.view.count("Server busy (503), asking again in 0 s:  http://a/pic.jpg"), 3);
        EXPECT_EQ(rig.view.count("Error reason:  503 Service Unavailable"), 1);
        EXPECT_TRUE(rig.view.results.empty());
    }
}

// All the waiting one site may cost in a crawl is bounded (here lowered to 1 s): the first
// wait is cut to what is left, and once it is spent every busy answer of the site is an error
// at once. Another site has a budget of its own.
TEST(FetchAheadPoliteness, ABusySiteWaitsNoLongerThanItsBudget) {
    for (const int connections : kConnectionCounts) {
        SCOPED_TRACE(connections);
        SiteServer site;
        site.page("http://a/index.html",
                  "<img src=p1.jpg> <img src=p2.jpg> <img src=http://b/b.jpg> <img src=p3.jpg>");
        site.set("http://a/p1.jpg", kBusyForAges);
        site.set("http://a/p2.jpg", kBusyForAges);
        site.setOnce("http://b/b.jpg",
                     Resource{"429 Too Many Requests", "text/html", "busy", "Retry-After: 0\r\n"});
        CrawlRig rig(site.port(), connections);
        rig.engine->setBusyWaits(BusyWaits{120s, 1s, 3});
        ASSERT_TRUE(rig.crawl("http://a/index.html"));
        const std::vector<std::string> busy = {
            "Server busy (503), asking again in 1 s:  http://a/p1.jpg",
            "Server busy (503), no waiting left for this site (1 s spent):  http://a/p1.jpg",
            "Server busy (503), no waiting left for this site (1 s spent):  http://a/p2.jpg",
            "Server busy (429), asking again in 0 s:  http://b/b.jpg",
        };
        std::vector<std::string> logged;
        std::copy_if(rig.view.allLog.begin(), rig.view.allLog.end(), std::back_inserter(logged),
                     [](const std::string& line) { return line.rfind("Server busy", 0) == 0; });
        EXPECT_EQ(logged, busy);
        EXPECT_EQ(askedFor(site, "http://a/p1.jpg"), 2);
        EXPECT_EQ(askedFor(site, "http://a/p2.jpg"), 1);
        EXPECT_EQ(rig.view.results, (std::vector<std::string>{"b.jpg", "p3.jpg"}));
    }
}

TEST(FetchAheadPoliteness, StopEndsTheRequestsInFlightAndTheCrawlRests) {
    SiteServer site;
    std::string index;
    for (int i = 0; i < 12; ++i)
        index += "<img src=p" + std::to_string(i) + ".jpg> ";
    site.page("http://a/index.html", index);
    site.setHold(true);
    CrawlRig rig(site.port(), kDefaultConnections);
    rig.engine->options().urlText = "http://a/index.html";
    rig.engine->Go();
    site.release(); // the start page
    ASSERT_TRUE(waitUntil([&] { return site.requests().size() >= 4; }, 10s));
    rig.engine->Stop();
    site.setHold(false);
    ASSERT_TRUE(waitUntil([&] { return rig.engine->idle(); }, 10s));
    EXPECT_EQ(rig.view.countPrefix("Aborted by user."), 1);
    EXPECT_TRUE(rig.view.results.empty());
}

} // namespace
