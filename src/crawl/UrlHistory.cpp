#include "crawl/UrlHistory.h"

#include <algorithm>

namespace vornak::crawl {

void UrlHistory::remember(const std::string& url, bool dontRemember) {
    if (dontRemember) {
        items.clear();
        return;
    }
    items.insert(items.begin(), url);
    items.erase(std::remove(items.begin() + 1, items.end(), url), items.end());
}

} // namespace vornak::crawl
