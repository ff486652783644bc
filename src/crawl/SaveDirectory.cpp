/*
 * Builds the folder a crawl saves into from the save directory and, when asked, the URL's site.
 */
#include "crawl/SaveDirectory.h"

#include "net/UrlScheme.h"

namespace vornak::crawl {

std::string SaveDirectoryFor(const std::string& saveDir, const std::string& url, bool withSite) {
    std::string dir = saveDir;
    if (withSite) {
        if (dir.empty() || dir.back() != '/') dir += '/';
        dir += net::HostAndPort(url);
    }
    return dir;
}

} // namespace vornak::crawl
