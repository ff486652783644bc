/*
 * Moves a visited URL to the front of recent-URL lists and removes its older copies; only the URL
 * box's list is capped.
 */
#include "crawl/UrlHistory.h"

#include <algorithm>

namespace vornak::crawl {

void UrlHistory::remember(const std::string& url, bool dontRemember) {
    if (dontRemember) {
        items.clear();
        return;
    }
    items.insert(items.begin(), url);
    // Starting after the front keeps the copy just inserted.
    items.erase(std::remove(items.begin() + 1, items.end(), url), items.end());
}

std::vector<std::string> UrlListAfterVisit(std::vector<std::string> list, const std::string& url,
                                           bool dontRemember) {
    list.insert(list.begin(), url);
    list.erase(std::remove(list.begin() + 1, list.end(), url), list.end());
    // Example: eight entries plus a new URL make nine, and the oldest is cut.
    list.resize(std::min(list.size(), dontRemember ? std::size_t(1) : kUrlListMax));
    return list;
}

} // namespace vornak::crawl
