#pragma once
// The working state of one crawl: what the engine has decided so far and what it is doing
// now. The engine alone writes it; front ends and tests read it through Website::state().

#include "analysis/PendingQueue.h"
#include "analysis/SeenList.h"

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace vornak::crawl {

struct CrawlState {
    std::string startUrl;
    // Absent until the first page has been analysed; discarded when it runs empty.
    std::optional<analysis::PendingQueue> pending;
    analysis::SeenList visitedPages;
    // Each page read as HTML, at the clicks from the start of its latest reading. A page that
    // failed or was no HTML is not here, so it is never asked for again.
    std::unordered_map<std::string, int> pageDistance;
    // The page link (as visitedPages holds it) whose request this step started: its distance
    // is kept once it has been read as HTML. Emptied when the next entry is taken.
    std::string currentPageLink;
    // The depth limit has refused a page link in this crawl: a page met again on a shorter
    // path may now reach pages it cut off.
    bool depthRefused = false;
    analysis::SeenList fetchedImages;
    // Every file of the incoming directory listed at Go, then every file saved since.
    std::vector<std::string> savedFiles;
    int currentClick = 0;       // the click number of the page being fetched
    std::string currentPageUrl; // the page being fetched (after relocations)
    // The item being fetched and the file it goes to (the progress texts); at most
    // kMaxItemChars characters each.
    std::string currentItemUrl;
    std::string currentFilePath;
};

} // namespace vornak::crawl
