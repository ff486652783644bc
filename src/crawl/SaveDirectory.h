#pragma once
// The save-directory rule (settings UseSaveDir, SaveURL and SaveDir): where a crawl started
// from a URL puts its pictures. The crawl window, the browser's crawl commands and the
// bookmark list all start crawls through it.

#include <string>

namespace vornak::crawl {

// `saveDir`, followed, when `withSite`, by a "/" (unless it already ends in one, an empty
// directory included) and the URL's site folder: its host and port, the URL without a leading
// "http://" or "https://" (any case) cut before its first "/" (net::HostAndPort). The
// directory is a local path: it is not put through any URL clean-up here.
std::string SaveDirectoryFor(const std::string& saveDir, const std::string& url, bool withSite);

} // namespace vornak::crawl
