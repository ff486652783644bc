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
    // The depth limit has refused a page link in this crawl: a page met again on a shorter
    // path may now reach pages it cut off.
    bool depthRefused = false;
    analysis::SeenList fetchedImages;
    // Every file of the incoming directory listed at Go, then every file saved since.
    std::vector<std::string> savedFiles;
};

} // namespace vornak::crawl
