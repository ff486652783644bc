#include "crawl/LinkDecision.h"

#include "analysis/ClickDistance.h"
#include "analysis/ImageIntake.h"
#include "analysis/UrlText.h"
#include "crawl/ExclusionList.h"
#include "net/UrlScheme.h"

#include <utility>

namespace vornak::crawl {

namespace {

using Rule = LinkDecision::Rule;
using Verdict = LinkDecision::Verdict;

LinkDecision refused(LinkDecision decision, Rule rule) {
    decision.verdict = Verdict::Refused;
    decision.rule = rule;
    return decision;
}

bool offsiteRefused(const std::string& url, int clickNumber, const LinkFacts& facts) {
    const CrawlOptions& o = facts.options;
    const bool offsiteTest =
        o.walkOffsite || (o.chkStayOnFinalDepth && clickNumber == o.depth.maxPageDepth() - 1);
    // The host part keeps its scheme: http://a and https://a are two sites.
    const bool absolute = url.compare(0, 7, "http://") == 0 ||
                          (facts.secureSites && url.compare(0, 8, "https://") == 0);
    return offsiteTest && absolute && analysis::HostPart(facts.startUrl) != analysis::HostPart(url);
}

// The walk goes depth first, so a page is often met first on a long path, where the depth
// limit cuts its links off, and only later on a short one. Read again at the shorter
// distance, it reaches what the limit cut off: a deeper crawl never gets less. Only a page
// read as HTML, only when the limit has refused a link, and only when the page's own links
// would now be below it (with the depth box lowered during the crawl they may not be).
bool worthReadingAgain(const std::string& link, int clickNumber, const LinkFacts& facts) {
    if (!facts.depthRefused) return false;
    const auto read = facts.pageDistance.find(link);
    return read != facts.pageDistance.end() &&
           nearEnoughToReadAgain(clickNumber, read->second, facts);
}

bool emptyAddress(const std::string& url, bool secureSites) {
    return url.empty() || url == "http://" || (secureSites && url == "https://");
}

// The N of the checked "only N clicks away" button; 0 for the other depth choices.
int onlyClicksAway(const DepthRule& depth) {
    switch (depth.choice) {
    case kDepthOnlyOneClick:
        return 1;
    case kDepthOnlyTwoClicks:
        return 2;
    case kDepthOnlyThreeClicks:
        return 3;
    default:
        return 0;
    }
}

} // namespace

bool pastPageDepth(int clickNumber, const LinkFacts& facts) {
    return clickNumber >= facts.options.depth.maxPageDepth();
}

bool nearEnoughToReadAgain(int clickNumber, int readAt, const LinkFacts& facts) {
    return clickNumber < readAt && !pastPageDepth(clickNumber + 1, facts);
}

// A page entry's link is one click further than the page that queued it.
namespace {
int linkClick(const analysis::PendingEntry& entry) {
    return entry.click + 1;
}
} // namespace

bool pageEntryPastDepth(const analysis::PendingEntry& entry, const LinkFacts& facts) {
    return pastPageDepth(linkClick(entry), facts);
}

LinkDecision decideLink(std::string url, int clickNumber, const LinkFacts& facts) {
    if (!url.empty()) url = analysis::NormalizeUrl(url);
    const bool picture = analysis::IsMediaName(url);
    LinkDecision d;
    d.click = clickNumber;
    d.link = url;
    if (!picture && pastPageDepth(clickNumber, facts)) return refused(std::move(d), Rule::Depth);
    if (!picture && offsiteRefused(url, clickNumber, facts))
        return refused(std::move(d), Rule::Offsite);
    if (facts.visitedPages.contains(url)) {
        d.again = !picture && worthReadingAgain(url, clickNumber, facts);
        if (!d.again) return refused(std::move(d), Rule::Visited);
    } else {
        d.visits = true;
        if (emptyAddress(url, facts.secureSites)) return refused(std::move(d), Rule::Empty);
    }

    d.url = net::IsFetchedUrl(url, facts.secureSites) ? std::move(url) : facts.startUrl + "/" + url;
    if (d.url.size() > kMaxItemChars) return refused(std::move(d), Rule::TooLong);
    if (picture) {
        d.onlyClicks = onlyClicksAway(facts.options.depth);
        if (analysis::ClickDistance(d.onlyClicks).refuseLinked(clickNumber, d.url, "(d)"))
            return refused(std::move(d), Rule::ClickDistance);
    }
    d.verdict = picture ? Verdict::Picture : Verdict::Page;
    return d;
}

std::string LinkDecision::line() const {
    switch (rule) {
    case Rule::Excluded:
        return "Skipping excluded website:  " + link;
    case Rule::Depth:
        return "Depth exceeded for link  " + link;
    case Rule::Offsite:
        return "Skipping link because offsite:  " + link;
    case Rule::TooLong:
        return "Skipping link because too long:  " + url;
    case Rule::ClickDistance:
        return analysis::ClickDistance(onlyClicks).refuseLinked(click, url, "(d)").value_or("");
    case Rule::None:
    case Rule::Visited:
    case Rule::Empty:
        break;
    }
    return {};
}

LinkDecision decideEntry(const analysis::PendingEntry& entry, const LinkFacts& facts) {
    if (!facts.options.chkDontExclude &&
        facts.excludedList.isExcluded(analysis::HostPart(entry.url))) {
        LinkDecision d;
        d.link = entry.url;
        return refused(std::move(d), Rule::Excluded);
    }
    if (!analysis::IsMediaName(entry.url)) return decideLink(entry.url, linkClick(entry), facts);
    LinkDecision d;
    d.verdict = Verdict::Picture;
    d.click = entry.click;
    d.link = entry.url;
    d.url = analysis::ImageIntake::linkAddress(entry.url, entry.base);
    return d;
}

} // namespace vornak::crawl
