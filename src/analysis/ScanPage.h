#pragma once
// The HTML link scanner: one forward pass over a received page that records image, anchor,
// frame and image-map links in the pending queue under the click-distance options, and logs
// every rejected link and every frame or image-map link it accepts.

#include "analysis/ClickDistance.h"
#include "analysis/PendingQueue.h"

#include <cstddef>
#include <memory>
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

    // The "only N clicks away" button that is checked, as the rule it stands for.
    ClickDistance clickDistance() const {
        return ClickDistance(onlyOneClickAway      ? 1
                             : onlyTwoClicksAway   ? 2
                             : onlyThreeClicksAway ? 3
                                                   : 0);
    }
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

// The reading of one page (NUL bytes already replaced by blanks), in one forward pass that
// stays linear in the page's size on any input, in either reading, and that may be taken a
// slice at a time: a crawl reads a huge page between its other events, and stops it between
// two slices. Once the page is read, its links go to the head of the host's pending queue, in
// page order (a slice at a time as well); what does not fit in the queue's bound is counted.
// Does not set the crawl's currentClick nor take the next entry: the crawl engine does both.
class PageScan {
  public:
    PageScan(ScanHost& host, std::string page, int clickNumber, std::string pageBase);
    ~PageScan();
    PageScan(const PageScan&) = delete;
    PageScan& operator=(const PageScan&) = delete;

    // Reads on over about `bytes` more of the page (a tag or a value is never cut), or queues
    // about as many of its links. True once the page is read to its end and all its links are
    // in the queue; then, nothing more.
    bool readOn(std::size_t bytes);
    // The links of the page that did not fit in the queue (known once readOn returned true).
    std::size_t dropped() const { return m_dropped; }

  private:
    struct Reading;
    std::unique_ptr<Reading> m_reading; // gone once the reading is through
    bool m_read = false;                // the page is read; its links are being queued
    std::size_t m_dropped = 0;
};

// Reads the whole page at once; returns how many of its links did not fit in the queue.
std::size_t ScanPage(ScanHost& host, const std::string& page, int clickNumber,
                     const std::string& pageBase);

} // namespace vornak::analysis
