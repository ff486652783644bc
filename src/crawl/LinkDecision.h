#pragma once
// The crawl's rules for one link, as one pure decision: the exclusion list, the depth limit,
// the offsite rule, the pages already visited (and the ones worth reading again), empty and
// too long links, and "only N clicks away" for a picture a link names. The crawl engine carries
// out what it decides (logs, notes the visit, fetches the page or hands the picture to image
// intake); the forecast asks the same decision about the entries the crawl will take next, so
// the two cannot tell a link apart differently.

#include "analysis/PendingQueue.h"
#include "analysis/SeenList.h"
#include "crawl/CrawlOptions.h"

#include <string>
#include <unordered_map>

namespace vornak::crawl {

class ExclusionList;

// What the rules read besides the link, as it is at the moment of the decision.
struct LinkFacts {
    const CrawlOptions& options;
    const std::string& startUrl;
    bool secureSites = false; // "Follow secure (https) sites", as Go read it
    const analysis::SeenList& visitedPages;
    // Each page read as HTML, at its clicks from the start (CrawlState::pageDistance).
    const std::unordered_map<std::string, int>& pageDistance;
    bool depthRefused = false; // the depth limit has refused a page link in this crawl
    const ExclusionList& excludedList;
};

struct LinkDecision {
    enum class Verdict {
        Refused, // log `line` (none when empty); the crawl goes on unless the rule says not
        Page,    // read the page at `url`, `click` clicks from the start
        Picture, // image intake decides about `url`
    };
    // Why a link was refused.
    enum class Rule {
        None,          // not refused
        Excluded,      // the exclusion list names its site
        Depth,         // a page past the depth limit
        Offsite,       // a page on another site where the offsite rule holds
        Visited,       // a page or picture link met before, not worth reading again
        Empty,         // no address at all
        TooLong,       // longer than the crawl's texts hold
        ClickDistance, // a picture not as many clicks away as asked
    };

    Verdict verdict = Verdict::Refused;
    Rule rule = Rule::None;
    std::string link; // as the visited pages hold it
    std::string url;  // as it is asked for (a picture: as image intake is asked about it)
    int click = 0;    // the clicks from the start it is met at
    // The link joins the visited pages now (first met, whatever follows).
    bool visits = false;
    // A page read before, met now nearer the start: read again there.
    bool again = false;
    int onlyClicks = 0; // the N of "only N clicks away" a picture was refused for

    // The log line of a refusal (empty: none). Made when asked: the forecast never logs.
    std::string line() const;

    // After a refusal, the crawl goes on with its next link. A picture refused for its click
    // distance never did: the page that named it goes on with its own entries.
    bool goesOn() const { return rule != Rule::ClickDistance; }
};

// A link met `clickNumber` clicks from the start (the start URL, or a page entry's link).
LinkDecision decideLink(std::string url, int clickNumber, const LinkFacts& facts);
// A page link `clickNumber` clicks from the start lies past the depth limit: decideLink refuses
// it (Rule::Depth) unless it names a picture.
bool pastPageDepth(int clickNumber, const LinkFacts& facts);
// A page read `readAt` clicks from the start and met again `clickNumber` clicks away is near
// enough to be read again (once the depth limit has refused a link): nearer the start than it
// was read, and with its own links below the limit.
bool nearEnoughToReadAgain(int clickNumber, int readAt, const LinkFacts& facts);
// A pending entry held as a page whose link lies past the depth limit: decideEntry refuses it,
// unless its URL names a picture only once made normal.
bool pageEntryPastDepth(const analysis::PendingEntry& entry, const LinkFacts& facts);
// A pending entry as the crawl takes it: its site against the exclusion list, then a picture
// (made absolute against its page's base) for image intake, or a page link one click further
// than its page.
LinkDecision decideEntry(const analysis::PendingEntry& entry, const LinkFacts& facts);

} // namespace vornak::crawl
