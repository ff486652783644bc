#pragma once
// The crawl's pending-link queue: three parallel lists whose entries at one index describe one
// link (absolute URL, click number of the page it was found on as decimal text or "-1" for an
// extra-level link, and that page's base). Entries are always inserted and removed at the same
// index of all three.

#include <cassert>
#include <cstddef>
#include <string>
#include <vector>

namespace vornak::analysis {

struct PendingEntry {
    std::string url;
    std::string click;
    std::string base;
};

class PendingQueue {
public:
    std::size_t size() const { return pendingUrls.size(); }
    bool empty() const { return pendingUrls.empty(); }

    void insert(std::size_t index, std::string url, std::string click, std::string base) {
        assert(index <= size());
        pendingUrls.insert(pendingUrls.begin() + static_cast<long>(index), std::move(url));
        pendingClicks.insert(pendingClicks.begin() + static_cast<long>(index), std::move(click));
        pendingBases.insert(pendingBases.begin() + static_cast<long>(index), std::move(base));
    }

    PendingEntry take(std::size_t index) {
        assert(index < size());
        PendingEntry e{std::move(pendingUrls[index]), std::move(pendingClicks[index]),
                       std::move(pendingBases[index])};
        pendingUrls.erase(pendingUrls.begin() + static_cast<long>(index));
        pendingClicks.erase(pendingClicks.begin() + static_cast<long>(index));
        pendingBases.erase(pendingBases.begin() + static_cast<long>(index));
        return e;
    }

    void clear() {
        pendingUrls.clear();
        pendingClicks.clear();
        pendingBases.clear();
    }

    std::vector<std::string> pendingUrls;
    std::vector<std::string> pendingClicks;
    std::vector<std::string> pendingBases;
};

} // namespace vornak::analysis
