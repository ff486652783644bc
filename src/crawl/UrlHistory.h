#pragma once
// Recent start URLs, most recent first, shared by every crawl and browser window's URL box.
// The settings store keeps the first eight.

#include <string>
#include <vector>

namespace vornak::crawl {

struct UrlHistory {
    // Go's update: `url` goes to position 0 and every later equal entry (exact text) is removed.
    // With `dontRemember` the history is emptied instead.
    void remember(const std::string& url, bool dontRemember);

    std::vector<std::string> items;
};

} // namespace vornak::crawl
