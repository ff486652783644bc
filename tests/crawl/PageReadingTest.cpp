// A received page is read for its links a slice at a time, between the other events of the
// loop: Stop takes effect in the middle of a huge page, and the pending list keeps to its bound.

#include "EngineFixture.h"
#include "SiteServer.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <string>

using namespace vornak::crawl;
using namespace vornak::test;

namespace {

// A page of `count` links to p0.html, p1.html, ...
std::string pageOfLinks(int count) {
    std::string page = "<html><body>\n";
    for (int i = 0; i < count; ++i)
        page += "<a href=\"p" + std::to_string(i) + ".html\">page " + std::to_string(i) + "</a>\n";
    return page + "</body></html>\n";
}

class PageReading : public EngineFixture {
  protected:
    PageReading() {
        newEngine(PageScanner{}); // the engine's own reading, in slices
        useProxy(site.port());
        opts().depth.choice = kDepthThisPage; // the links are queued, none is fetched
    }
    SiteServer site;
};

TEST_F(PageReading, StopTakesEffectBetweenTwoSlicesOfAHugePage) {
    constexpr int kLinks = 100000; // megabytes: many slices
    site.page("http://a/index.html", pageOfLinks(kLinks));
    opts().urlText = "http://a/index.html";
    engine->Go();
    ASSERT_TRUE(waitUntil([&] { return engine->readingPage(); }, std::chrono::seconds(30)));

    engine->Stop();
    // The slice already asked for finds the reading gone: a round or two of the loop, not
    // the rest of the page.
    for (int round = 0; round < 3 && !engine->idle(); ++round)
        QCoreApplication::processEvents();
    EXPECT_TRUE(engine->idle());
    EXPECT_FALSE(engine->readingPage());
    EXPECT_EQ(view.countPrefix("Depth exceeded"), 0) << "no link of the page was taken";
    EXPECT_EQ(engine->pendingQueueIfAny()->size(), 0u);
    EXPECT_EQ(site.requests(), std::vector<std::string>{"http://a/index.html"});

    // The next Go reads the whole page again, to its end.
    ASSERT_TRUE(crawl("http://a/index.html"));
    EXPECT_TRUE(finished());
    EXPECT_EQ(
        view.count("Depth exceeded for link  http://a/p" + std::to_string(kLinks - 1) + ".html"),
        1);
}

TEST_F(PageReading, LinksPastTheBoundAreDroppedWithOneLineAndTheCrawlGoesOn) {
    engine->setPendingBound({3, std::size_t(1) << 20});
    opts().depth.choice = kDepthOneClick;
    site.page("http://a/index.html", pageOfLinks(5));
    for (int i = 0; i < 5; ++i)
        site.page("http://a/p" + std::to_string(i) + ".html", "<a href=deeper.html>d</a>");
    ASSERT_TRUE(crawl("http://a/index.html"));
    EXPECT_TRUE(finished());

    EXPECT_EQ(site.requests(), (std::vector<std::string>{"http://a/index.html", "http://a/p0.html",
                                                         "http://a/p1.html", "http://a/p2.html"}));
    EXPECT_EQ(view.countPrefix("Pending list full"), 1);
    EXPECT_EQ(view.count("Pending list full: 2 links of this page dropped:  "
                         "http://a/index.html"),
              1);
}

TEST_F(PageReading, TheBoundCountsTheCharactersOfTheQueuedUrls) {
    // Each link is http://a/pN.html, 15 characters: 40 of them take two.
    engine->setPendingBound({1000, 40});
    site.page("http://a/index.html", pageOfLinks(5));
    ASSERT_TRUE(crawl("http://a/index.html"));
    EXPECT_EQ(view.count("Pending list full: 3 links of this page dropped:  "
                         "http://a/index.html"),
              1);
    EXPECT_EQ(view.countPrefix("Depth exceeded"), 2);
}

} // namespace
