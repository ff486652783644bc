#pragma once
// Where a crawl started from a bookmark puts its pictures when the save-directory rule is on:
// the save directory, followed by the bookmark's host name when "add host name" is on.

#include <string>

namespace vornak::bookmarks {

// `saveDir` with, when `addHostName`, a "/" (unless it ends in one) and the host of `url`: the
// URL without a leading "http://" (any letter case), cut at its first "/". The directory is a
// local path and is not put through the URL normaliser: folding "//" or "/../" as in a link
// would name another directory than the one the user set.
std::string bookmarkSaveDirectory(const std::string& saveDir, bool addHostName,
                                  const std::string& url);

} // namespace vornak::bookmarks
