#pragma once
// A stand-in for the page scanner in crawl tests: a page is a list of links separated by
// blanks or line ends.

#include "analysis/ScanPage.h"
#include "analysis/UrlText.h"

#include <algorithm>
#include <string>

namespace vornak::test {

// Records every blank-separated link of the page, in page order, at the head of the queue.
// "extra:" in front of a link records it for the extra level (click -1).
inline void scriptedScan(vornak::analysis::ScanHost& host, const std::string& page, int clickNumber,
                         const std::string& pageBase) {
    auto& queue = host.pendingQueue();
    analysis::PageLinks links(queue, pageBase);
    std::size_t pos = 0;
    while (pos < page.size()) {
        const std::size_t begin = page.find_first_not_of(" \n", pos);
        if (begin == std::string::npos) break;
        const std::size_t end = std::min(page.find_first_of(" \n", begin), page.size());
        std::string link = page.substr(begin, end - begin);
        pos = end;
        int click = clickNumber;
        if (link.rfind("extra:", 0) == 0) {
            link = link.substr(6);
            click = analysis::kExtraLevelClick;
        }
        std::string url = analysis::StartsWith(link, "http://") ? link
                          : link[0] == '/' ? analysis::HostPart(pageBase) + link
                                           : pageBase + "/" + link;
        links.add(url, click);
    }
    queue.putAtHead(std::move(links));
}

} // namespace vornak::test
