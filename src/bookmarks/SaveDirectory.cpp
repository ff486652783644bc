/*
 * Builds the directory for the pictures of a crawl started from a bookmark. When asked, it appends
 * the bookmark URL's host to the save directory.
 */
#include "bookmarks/SaveDirectory.h"

#include <cctype>

namespace vornak::bookmarks {

namespace {

bool startsWithHttpAnyCase(const std::string& url) {
    static constexpr std::string_view kScheme = "http://";
    if (url.size() < kScheme.size()) return false;
    for (std::size_t i = 0; i < kScheme.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(url[i])) != kScheme[i]) return false;
    return true;
}

std::string hostOf(const std::string& url) {
    std::string rest = startsWithHttpAnyCase(url) ? url.substr(7) : url;
    const std::size_t slash = rest.find('/');
    if (slash != std::string::npos) rest.resize(slash);
    return rest;
}

} // namespace

std::string bookmarkSaveDirectory(const std::string& saveDir, bool addHostName,
                                  const std::string& url) {
    std::string dir = saveDir;
    if (addHostName) {
        if (dir.empty() || dir.back() != '/') dir += '/';
        dir += hostOf(url);
    }
    return dir;
}

} // namespace vornak::bookmarks
