#pragma once
// The crawl's pending-link queue: in order, the links still to follow, each with the click
// number of the page it was found on (as decimal text, or "-1" for an extra-level link) and
// that page's base. Add and remove entries only through insert and take.

#include "analysis/UrlText.h"

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <deque>
#include <string>
#include <vector>

namespace vornak::analysis {

struct PendingEntry {
    std::string url;
    std::string click;
    std::string base;
};

class PendingQueue {
  public:
    std::size_t size() const { return m_slots.size(); }
    bool empty() const { return m_slots.empty(); }
    const PendingEntry& at(std::size_t index) const { return m_slots[index].entry; }

    void insert(std::size_t index, std::string url, std::string click, std::string base) {
        assert(index <= size());
        const bool media = IsMediaName(url);
        m_mediaCount += media;
        m_slots.insert(m_slots.begin() + static_cast<long>(index),
                       Slot{{std::move(url), std::move(click), std::move(base)}, media});
    }

    PendingEntry take(std::size_t index) {
        assert(index < size());
        const auto at = m_slots.begin() + static_cast<long>(index);
        m_mediaCount -= at->media;
        PendingEntry e = std::move(at->entry);
        m_slots.erase(at);
        return e;
    }

    // Index of the first entry whose URL names a picture or movie (IsMediaName), or size()
    // when there is none. Kept from insert and take, so a queue of pages costs nothing here.
    std::size_t firstMediaIndex() const {
        if (m_mediaCount == 0) return size();
        return static_cast<std::size_t>(
            std::find_if(m_slots.begin(), m_slots.end(), [](const Slot& s) { return s.media; }) -
            m_slots.begin());
    }

    // The URLs in order (for a look at the whole queue).
    std::vector<std::string> urls() const {
        std::vector<std::string> all;
        all.reserve(size());
        for (const Slot& s : m_slots)
            all.push_back(s.entry.url);
        return all;
    }

    void clear() {
        m_slots.clear();
        m_mediaCount = 0;
    }

  private:
    struct Slot {
        PendingEntry entry;
        bool media; // IsMediaName(entry.url), asked once
    };
    // A deque: a page's links go in at the head and entries are mostly taken near the head,
    // so neither end costs a shift of the whole queue; one entry a slot, so a shift moves
    // each entry once.
    std::deque<Slot> m_slots;
    std::size_t m_mediaCount = 0;
};

} // namespace vornak::analysis
