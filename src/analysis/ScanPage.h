#pragma once
// The HTML link scanner: one forward pass over a received page that records image, anchor,
// frame and image-map links in the pending queue under the click-distance options, and logs
// every rejected link and every frame or image-map link it accepts.

#include "analysis/PendingQueue.h"

#include <string>

namespace vornak::analysis {

// The crawl-window options the scanner reads. The host hands out its live option values, so
// a box changed during a crawl counts from the next judged link on.
struct ScanOptions {
    bool onlyOneClickAway = false;    // radOnlyOneClickAway
    bool onlyTwoClicksAway = false;   // radOnlyTwoClicksAway
    bool onlyThreeClicksAway = false; // radOnlyThreeClicksAway
    bool avi = false;                 // chkAVI
    bool mpg = false;                 // chkMPG
    bool extraLevel = false;          // chkExtraLevel
    bool thumbnails = true;           // chkThumbnails: don't download clickable pictures
    // "Read pages thoroughly": each tag's attributes are read inside that tag, quoted values
    // keep their blanks, comments and the text of scripts and style sheets are skipped,
    // BACKGROUND, srcset, data-src and data-original name pictures too, and page links to
    // files that are never pages are not recorded.
    // Read once per page.
    bool thorough = false;
    bool secureSites = false; // https: links are followed
};

// What the scanner needs of the crawl that runs it.
class ScanHost {
  public:
    virtual ~ScanHost() = default;
    virtual ScanOptions scanOptions() const = 0;
    virtual void LogLine(const std::string& line) = 0;
    // The pending queue, created empty if it is absent.
    virtual PendingQueue& pendingQueue() = 0;
};

// Records the links of `page` (NUL bytes already replaced by blanks), in one forward pass that
// stays linear in the page's size on any input, in either reading. Does not set the crawl's
// currentClick nor take the next entry: the crawl engine does both after this returns.
void ScanPage(ScanHost& host, const std::string& page, int clickNumber,
              const std::string& pageBase);

} // namespace vornak::analysis
