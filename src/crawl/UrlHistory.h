#pragma once
// Recent start URLs, most recent first, shared by every crawl and browser window's URL box.
// The settings store keeps the first eight.

#include <cstddef>
#include <string>
#include <vector>

namespace vornak::crawl {

struct UrlHistory {
    // Go's update: `url` goes to position 0 and every later equal entry (exact text) is removed.
    // With `dontRemember` the history is emptied instead.
    void remember(const std::string& url, bool dontRemember);

    std::vector<std::string> items;
};

// The most entries a window's URL box lists.
inline constexpr std::size_t kUrlListMax = 8;

// A URL box's list once `url` has been visited from it: `url` heads it, every later entry
// equal to it (exact text) goes, and the list is cut to kUrlListMax entries; with
// `dontRemember` only `url` stays.
std::vector<std::string> UrlListAfterVisit(std::vector<std::string> list, const std::string& url,
                                           bool dontRemember);

} // namespace vornak::crawl
