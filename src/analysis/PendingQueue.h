#pragma once
// The crawl's pending-link queue: three parallel lists whose entries at one index describe one
// link (absolute URL, click number of the page it was found on as decimal text or "-1" for an
// extra-level link, and that page's base). Entries are always inserted and removed at the same
// index of all three. Add and remove entries only through insert and take.

#include "analysis/UrlText.h"

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <deque>
#include <string>

namespace vornak::analysis {

struct PendingEntry {
    std::string url;
    std::string click;
    std::string base;
};

class PendingQueue {
  public:
    std::size_t size() const { return pendingUrls.size(); }
    bool empty() const { return pendingUrls.empty(); }

    void insert(std::size_t index, std::string url, std::string click, std::string base) {
        assert(index <= size());
        const bool media = IsMediaName(url);
        m_isMedia.insert(m_isMedia.begin() + static_cast<long>(index), media);
        m_mediaCount += media;
        pendingUrls.insert(pendingUrls.begin() + static_cast<long>(index), std::move(url));
        pendingClicks.insert(pendingClicks.begin() + static_cast<long>(index), std::move(click));
        pendingBases.insert(pendingBases.begin() + static_cast<long>(index), std::move(base));
    }

    PendingEntry take(std::size_t index) {
        assert(index < size());
        m_mediaCount -= m_isMedia[index];
        m_isMedia.erase(m_isMedia.begin() + static_cast<long>(index));
        PendingEntry e{std::move(pendingUrls[index]), std::move(pendingClicks[index]),
                       std::move(pendingBases[index])};
        pendingUrls.erase(pendingUrls.begin() + static_cast<long>(index));
        pendingClicks.erase(pendingClicks.begin() + static_cast<long>(index));
        pendingBases.erase(pendingBases.begin() + static_cast<long>(index));
        return e;
    }

    // Index of the first entry whose URL names a picture or movie (IsMediaName), or size()
    // when there is none. Kept from insert and take, so a queue of pages costs nothing here.
    std::size_t firstMediaIndex() const {
        if (m_mediaCount == 0) return size();
        return static_cast<std::size_t>(std::find(m_isMedia.begin(), m_isMedia.end(), true) -
                                        m_isMedia.begin());
    }

    void clear() {
        m_isMedia.clear();
        m_mediaCount = 0;
        pendingUrls.clear();
        pendingClicks.clear();
        pendingBases.clear();
    }

    // Deques: a page's links go in at the head and entries are mostly taken near the head, so
    // neither end costs a shift of the whole queue.
    std::deque<std::string> pendingUrls;
    std::deque<std::string> pendingClicks;
    std::deque<std::string> pendingBases;

  private:
    std::deque<bool> m_isMedia; // parallel to the three lists
    std::size_t m_mediaCount = 0;
};

} // namespace vornak::analysis
