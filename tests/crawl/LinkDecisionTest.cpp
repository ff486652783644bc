// The crawl's rules for one link, decided without a crawl: one row per rule, with the facts
// that make it apply. The crawl and its forecast both ask this decision, so what a row shows
// holds for both.

#include "crawl/LinkDecision.h"
#include "analysis/ClickDistance.h"
#include "crawl/ExclusionList.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <unordered_map>

using namespace vornak::crawl;
using vornak::analysis::ClickDistance;
using vornak::analysis::PendingEntry;
using vornak::analysis::SeenList;
using Verdict = LinkDecision::Verdict;
using Rule = LinkDecision::Rule;

namespace {

const std::string kStart = "http://a/index.html";

// The facts a decision reads, with a crawl's defaults: "Up to" 2 clicks, offsite refused.
struct Crawl {
    // CrawlOptions keeps its defaults apart from the depth, which the constructor sets; rows
    // change single fields in their setUp.
    CrawlOptions options;
    // Pages already read; a row adds a URL here so the decision meets it as visited.
    SeenList visited;
    // Click distance at which each visited page was read, keyed by URL; the re-read rows set it
    // together with depthRefused.
    std::unordered_map<std::string, int> distance;
    // Whether the depth limit has refused anything yet; with it false, the nearer visited page in
    // NotReadAgainWhenNothingWasCut stays refused.
    bool depthRefused = false;
    // When true, an https link to the start's own host counts as another site, as
    // AnHttpsPageIsAnotherSite shows.
    bool secureSites = false;
    ExclusionList excluded;

    Crawl() {
        options.depth.choice = kDepthUpTo;
        options.depth.upTo = 2;
    }
    // Gathers every field, together with kStart, into the LinkFacts that decideEntry and
    // decideLink read, so changes made in setUp are seen.
    LinkFacts facts() const {
        return {options, kStart, secureSites, visited, distance, depthRefused, excluded};
    }
};

struct Expected {
    Verdict verdict;
    Rule rule;
    std::string line = {}; // the log line ("" none)
    std::string url = {};  // as it is asked for (unchecked for a refusal)
    // visits says the decision counts the URL as visited even when it refuses it, as with the
    // too-long link; again says a visited page is read a second time.
    bool visits = false;
    bool again = false;
};

struct DecisionRow {
    const char* name;
    // Changes the default crawl before deciding; rows with an empty setUp keep the defaults.
    std::function<void(Crawl&)> setUp;
    PendingEntry entry; // as the crawl takes it
    Expected expected;
};

// Lets gtest name a failing row by its name instead of printing its bytes.
void PrintTo(const DecisionRow& row, std::ostream* out) {
    *out << row.name;
}

class EntryDecision : public ::testing::TestWithParam<DecisionRow> {};

// Each row builds a default Crawl, applies its setUp, decides its entry and checks every field of
// the result; the URL is left out for refusals because a refused row gives none.
TEST_P(EntryDecision, FollowsTheCrawlsRule) {
    const DecisionRow& row = GetParam();
    Crawl crawl;
    if (row.setUp) row.setUp(crawl);
    const LinkDecision d = decideEntry(row.entry, crawl.facts());
    const Expected& want = row.expected;
    EXPECT_EQ(d.verdict, want.verdict);
    EXPECT_EQ(d.rule, want.rule);
    EXPECT_EQ(d.line(), want.line);
    if (want.verdict != Verdict::Refused) {
        EXPECT_EQ(d.url, want.url);
    }
    EXPECT_EQ(d.visits, want.visits);
    EXPECT_EQ(d.again, want.again);
    // goesOn is false only for the click-distance refusal, so each row here, none of which meets
    // that rule, expects the crawl to go on.
    EXPECT_EQ(d.goesOn(), want.rule != Rule::ClickDistance);
}

const std::string kBase = "http://a/d";

PendingEntry entry(std::string url, int click) {
    return {std::move(url), click, kBase};
}

// A page met on a long path (read at 2 clicks) while the depth limit cut something off.
void readFarWhileCut(Crawl& c) {
    c.visited.add("http://a/p.html");
    c.distance["http://a/p.html"] = 2;
    // With the page read at 2 clicks under Up to 2, its links were past the depth. Met at click 0
    // they would be 1 away, so it is read again; met at click 1 they would be 2 away, so it stays
    // refused.
    c.depthRefused = true;
}

INSTANTIATE_TEST_SUITE_P(
    Rules, EntryDecision,
    ::testing::Values(
        DecisionRow{"APageWithinTheDepthIsRead",
                    {},
                    entry("http://a/p.html", 0),
                    {Verdict::Page, Rule::None, "", "http://a/p.html", true}},
        DecisionRow{"APagePastTheDepthIsRefusedAndSaid",
                    {},
                    entry("http://a/p.html", 2),
                    {Verdict::Refused, Rule::Depth, "Depth exceeded for link  http://a/p.html"}},
        DecisionRow{"APictureIsNeverPastTheDepth",
                    {},
                    entry("x.jpg", 5),
                    {Verdict::Picture, Rule::None, "", "http://a/d/x.jpg"}},
        DecisionRow{"ARootedPictureTakesItsPagesHost",
                    {},
                    entry("/g/x.gif", 0),
                    {Verdict::Picture, Rule::None, "", "http://a/g/x.gif"}},
        DecisionRow{
            "AnOffsitePageIsRefusedAndSaid",
            {},
            entry("http://b/p.html", 0),
            {Verdict::Refused, Rule::Offsite, "Skipping link because offsite:  http://b/p.html"}},
        DecisionRow{"AnOffsitePageIsReadWhenWalkingOffsite",
                    [](Crawl& c) { c.options.walkOffsite = false; },
                    entry("http://b/p.html", 0),
                    {Verdict::Page, Rule::None, "", "http://b/p.html", true}},
        DecisionRow{
            "StayingOnTheFinalDepthRefusesOnlyTowardsIt",
            [](Crawl& c) {
                // Offsite walking is allowed, yet the entry at click 1 leads to the final depth of
                // 2, where the offsite refusal applies again.
                c.options.walkOffsite = false;
                c.options.chkStayOnFinalDepth = true;
            },
            entry("http://b/p.html", 1),
            {Verdict::Refused, Rule::Offsite, "Skipping link because offsite:  http://b/p.html"}},
        DecisionRow{
            "AnHttpsPageIsAnotherSite",
            [](Crawl& c) { c.secureSites = true; },
            entry("https://a/p.html", 0),
            {Verdict::Refused, Rule::Offsite, "Skipping link because offsite:  https://a/p.html"}},
        DecisionRow{
            "AnExcludedSiteIsSaidFirst",
            [](Crawl& c) {
                // Setting chkDontExclude false is what makes the list be asked; with its default,
                // the next row's excluded host a is still read.
                c.options.chkDontExclude = false;
                c.excluded.entries = {"b"};
            },
            entry("http://b/p.html", 9),
            {Verdict::Refused, Rule::Excluded, "Skipping excluded website:  http://b/p.html"}},
        DecisionRow{"TheExclusionListIsNotAskedWhileUnchecked",
                    [](Crawl& c) { c.excluded.entries = {"a"}; },
                    entry("http://a/p.html", 0),
                    {Verdict::Page, Rule::None, "", "http://a/p.html", true}},
        DecisionRow{"AVisitedPageIsLeftQuietly",
                    [](Crawl& c) { c.visited.add("http://a/p.html"); },
                    entry("http://a/p.html", 0),
                    {Verdict::Refused, Rule::Visited, ""}},
        DecisionRow{"AVisitedPageNearerWhileTheDepthCutIsReadAgain",
                    readFarWhileCut,
                    entry("http://a/p.html", 0),
                    {Verdict::Page, Rule::None, "", "http://a/p.html", false, true}},
        DecisionRow{"NotReadAgainWhenNothingWasCut",
                    [](Crawl& c) {
                        // The same page read at 2 clicks, but nothing was cut, so meeting it
                        // nearer does not read it again.
                        readFarWhileCut(c);
                        c.depthRefused = false;
                    },
                    entry("http://a/p.html", 0),
                    {Verdict::Refused, Rule::Visited, ""}},
        DecisionRow{"NotReadAgainWhenItsLinksWouldStillBePastTheDepth",
                    readFarWhileCut,
                    entry("http://a/p.html", 1),
                    {Verdict::Refused, Rule::Visited, ""}},
        DecisionRow{"ARelativePageGoesUnderTheStartUrl",
                    {},
                    entry("p.html", 0),
                    {Verdict::Page, Rule::None, "", kStart + "/p.html", true}},
        DecisionRow{"ATooLongLinkIsRefusedAndSaidYetVisited",
                    {},
                    entry("http://a/" + std::string(500, 'p'), 0),
                    {Verdict::Refused, Rule::TooLong,
                     "Skipping link because too long:  http://a/" + std::string(500, 'p'), "",
                     true}}),
    [](const auto& item) { return std::string(item.param.name); });

// The start URL: a picture named there is held to "only N clicks away" as a link is.
TEST(LinkDecision, AStartPictureIsHeldToTheClickDistance) {
    Crawl crawl;
    crawl.options.depth.choice = kDepthOnlyTwoClicks;
    // The start picture at click 0 under only two clicks: 0 is not 2, so it is refused with the
    // caller's (d) mark in the line; at click 2 below, the same picture is taken.
    const LinkDecision refused = decideLink("http://a/x.jpg", 0, crawl.facts());
    EXPECT_EQ(refused.verdict, Verdict::Refused);
    EXPECT_EQ(refused.rule, Rule::ClickDistance);
    EXPECT_EQ(refused.line(), "(d) Skipping image that's not two clicks away:  http://a/x.jpg");
    EXPECT_FALSE(refused.goesOn()); // the page that named it goes on with its own entries
    // Refused, yet still counted as visited.
    EXPECT_TRUE(refused.visits);

    const LinkDecision taken = decideLink("http://a/x.jpg", 2, crawl.facts());
    EXPECT_EQ(taken.verdict, Verdict::Picture);
    EXPECT_EQ(taken.url, "http://a/x.jpg");
}

TEST(LinkDecision, AnEmptyAddressIsVisitedAndLeftQuietly) {
    Crawl crawl;
    crawl.options.walkOffsite = false; // else "http://" is another site
    // Both the empty string and a bare scheme with no host fall under Rule::Empty: visited and
    // refused with no log line.
    for (const char* url : {"", "http://"}) {
        const LinkDecision d = decideLink(url, 0, crawl.facts());
        EXPECT_EQ(d.rule, Rule::Empty) << url;
        EXPECT_TRUE(d.visits) << url;
        EXPECT_TRUE(d.line().empty()) << url;
    }
}

// "Only N clicks away", as each of its callers asks it: a picture shown on a page counts from
// that page on, a picture a link leads to must be exactly N away. The two-clicks line keeps
// the caller's mark.
TEST(ClickDistanceRule, ShownFromThePageOnLinkedExactly) {
    // shownRefused and linkedRefused say whether refuseShown and refuseLinked return a line for
    // the given only and clicks.
    struct Row {
        int only;
        int clicks;
        bool shownRefused;
        bool linkedRefused;
    };
    // With only 0 nothing is refused. Otherwise a shown picture is refused when clicks < only, and
    // a linked one when clicks != only. For only 2: clicks 1 refuses both, 2 neither, and 3 only
    // the linked one. A negative count refuses both.
    const Row rows[] = {
        {0, 0, false, false}, {0, 7, false, false}, {1, 0, true, true},   {1, 1, false, false},
        {1, 2, false, true},  {2, 1, true, true},   {2, 2, false, false}, {2, 3, false, true},
        {3, 2, true, true},   {3, 3, false, false}, {3, 4, false, true},  {2, -1, true, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << "only " << row.only << ", clicks " << row.clicks);
        const ClickDistance rule(row.only);
        EXPECT_EQ(rule.refuseShown(row.clicks, "u", "(a)").has_value(), row.shownRefused);
        EXPECT_EQ(rule.refuseLinked(row.clicks, "u", "(b)").has_value(), row.linkedRefused);
    }
    // The shown lines for one and three clicks carry no mark, while the linked two-clicks line
    // starts with its (b).
    EXPECT_EQ(*ClickDistance(1).refuseShown(0, "u", "(a)"),
              "Skipping image that's not one click away:  u");
    EXPECT_EQ(*ClickDistance(2).refuseLinked(0, "u", "(b)"),
              "(b) Skipping image that's not two clicks away:  u");
    EXPECT_EQ(*ClickDistance(3).refuseShown(0, "u", "(c)"),
              "Skipping image that's not three clicks away:  u");
}

} // namespace
