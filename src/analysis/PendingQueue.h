#pragma once
// The crawl's pending-link queue: in order, the links still to follow, each with the click
// number of the page it was found on (-1 for an extra-level link) and that page's base. A
// page's links are gathered in a PageLinks and go to the head of the queue together, in page
// order; entries leave from the head, from the tail, or as the first picture. Every operation costs
// time linear in the entries it moves, so a page of a million links costs a million steps, not a
// million squared.

#include "analysis/UrlText.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace vornak::analysis {

// The click number of a link recorded for the extra level: it is followed at click number 0,
// as the start page is.
inline constexpr int kExtraLevelClick = -1;

struct PendingEntry {
    std::string url;
    int click = 0; // the click number of the page it was found on, or kExtraLevelClick
    std::string base;
    bool operator==(const PendingEntry&) const = default;
};

// What the queue may hold: no real site comes near either number, and a hostile page (a few
// bytes per link, each resolved against a long page base) must not fill the memory.
struct PendingBound {
    std::size_t entries = 1'000'000;
    std::size_t urlBytes = std::size_t(64) << 20; // the URLs' characters, 64 MiB
};

class PendingQueue;

// The links of one page on their way to the head of the queue, in page order. It takes only
// what fits beside what the queue held when the page began, and counts the rest.
class PageLinks {
  public:
    PageLinks(const PendingQueue& queue, const std::string& base);

    // False (and counted as dropped) when the link does not fit.
    bool add(std::string url, int click);
    std::size_t size() const { return m_links.size(); }
    std::size_t dropped() const { return m_dropped; }

  private:
    friend class PendingQueue;
    struct Link {
        std::string url;
        int click;
        bool media; // IsMediaName(url), asked once
    };
    std::deque<Link> m_links;                  // grows without moving what it holds
    std::shared_ptr<const std::string> m_base; // one copy for the whole page
    std::size_t m_roomEntries;
    std::size_t m_roomBytes;
    std::size_t m_dropped = 0;
};

class PendingQueue {
  public:
    explicit PendingQueue(PendingBound bound = {}) : m_bound(bound) {}

    std::size_t size() const { return m_media.size() + m_pages.size(); }
    bool empty() const { return size() == 0; }
    const PendingBound& bound() const { return m_bound; }
    std::size_t urlBytes() const { return m_urlBytes; }

    // The page's links go ahead of every entry, in their order; what would go past the bound
    // now (the queue may have changed since the page began) is dropped. Returns how many
    // links were dropped in all, the page's own count included.
    std::size_t putAtHead(PageLinks links);
    // The same in parts: moves at most `most` of the page's links, from its last one back, to
    // the head; true once all are in. Those dropped here count in links.dropped().
    bool putAtHead(PageLinks& links, std::size_t most);
    // One link at the head.
    std::size_t putAtHead(std::string url, int click, const std::string& base);

    // Whether an entry's URL names a picture or movie (IsMediaName).
    bool hasMedia() const { return !m_media.empty(); }
    // The first such entry, in queue order (hasMedia() must hold).
    PendingEntry takeFirstMedia() { return takeFrom(m_media, true); }
    // The entry at the head, or at the tail (not empty()).
    PendingEntry takeFront() { return takeFrom(frontQueue(), true); }
    PendingEntry takeBack() { return takeFrom(backQueue(), false); }

    // At most `most` entries, in the order the crawl takes them while nothing is added: the
    // pictures first, then the pages from the head, or from the tail when `fromTail`.
    std::vector<PendingEntry> peek(std::size_t most, bool fromTail) const;
    // The same entries, each given to `visit` (which returns whether to go on) as it stands in
    // `scratch`, with whether it is held as a picture or movie: a look ahead made on every step
    // of a crawl allocates nothing once `scratch` has held entries as long.
    template <class Visit>
    void peekEach(std::size_t most, bool fromTail, PendingEntry& scratch, Visit visit) const;

    // The entries in order (for a look at the whole queue).
    std::vector<PendingEntry> entries() const;
    // The first `most` entries in order: what the last page put at the head, say.
    std::vector<PendingEntry> head(std::size_t most) const;
    std::vector<std::string> urls() const;

    void clear();

  private:
    struct Slot {
        std::int64_t order; // queue order: lower is nearer the head
        std::string url;
        int click;
        std::shared_ptr<const std::string> base;
    };
    using Slots = std::deque<Slot>;

    Slots& frontQueue();
    Slots& backQueue();
    PendingEntry takeFrom(Slots& kind, bool front);
    template <class Visit> void inOrder(Visit visit) const;

    // Pictures and pages apart, each in queue order: every entry taken is at an end of one.
    Slots m_media;
    Slots m_pages;
    std::int64_t m_head = 0; // the order the next entry put at the head goes before
    std::size_t m_urlBytes = 0;
    PendingBound m_bound;
};

inline PageLinks::PageLinks(const PendingQueue& queue, const std::string& base)
    : m_base(std::make_shared<const std::string>(base)),
      m_roomEntries(queue.size() < queue.bound().entries ? queue.bound().entries - queue.size()
                                                         : 0),
      m_roomBytes(queue.urlBytes() < queue.bound().urlBytes
                      ? queue.bound().urlBytes - queue.urlBytes()
                      : 0) {}

inline bool PageLinks::add(std::string url, int click) {
    if (m_roomEntries == 0 || url.size() > m_roomBytes) {
        ++m_dropped;
        return false;
    }
    --m_roomEntries;
    m_roomBytes -= url.size();
    const bool media = IsMediaName(url);
    m_links.push_back({std::move(url), click, media});
    return true;
}

inline bool PendingQueue::putAtHead(PageLinks& links, std::size_t most) {
    // From the last link to the first, each one pushed at the head of its kind.
    for (; most > 0 && !links.m_links.empty(); --most) {
        PageLinks::Link& link = links.m_links.back();
        if (size() >= m_bound.entries || link.url.size() > m_bound.urlBytes - m_urlBytes) {
            ++links.m_dropped;
        } else {
            m_urlBytes += link.url.size();
            (link.media ? m_media : m_pages)
                .push_front(Slot{--m_head, std::move(link.url), link.click, links.m_base});
        }
        links.m_links.pop_back();
    }
    return links.m_links.empty();
}

inline std::size_t PendingQueue::putAtHead(PageLinks links) {
    putAtHead(links, links.m_links.size());
    return links.m_dropped;
}

inline std::size_t PendingQueue::putAtHead(std::string url, int click, const std::string& base) {
    PageLinks one(*this, base);
    one.add(std::move(url), click);
    return putAtHead(std::move(one));
}

inline PendingQueue::Slots& PendingQueue::frontQueue() {
    if (m_media.empty()) return m_pages;
    if (m_pages.empty()) return m_media;
    return m_media.front().order < m_pages.front().order ? m_media : m_pages;
}

inline PendingQueue::Slots& PendingQueue::backQueue() {
    if (m_media.empty()) return m_pages;
    if (m_pages.empty()) return m_media;
    return m_media.back().order > m_pages.back().order ? m_media : m_pages;
}

inline PendingEntry PendingQueue::takeFrom(Slots& kind, bool front) {
    Slot& slot = front ? kind.front() : kind.back();
    PendingEntry entry{std::move(slot.url), slot.click, *slot.base};
    m_urlBytes -= entry.url.size();
    if (front)
        kind.pop_front();
    else
        kind.pop_back();
    if (empty()) m_head = 0;
    return entry;
}

template <class Visit>
void PendingQueue::peekEach(std::size_t most, bool fromTail, PendingEntry& scratch,
                            Visit visit) const {
    std::size_t seen = 0;
    const auto give = [&](const Slot& slot, bool media) {
        if (seen++ >= most) return false;
        scratch.url.assign(slot.url);
        scratch.click = slot.click;
        scratch.base.assign(*slot.base);
        return visit(static_cast<const PendingEntry&>(scratch), media);
    };
    for (const Slot& slot : m_media)
        if (!give(slot, true)) return;
    if (fromTail) {
        for (auto slot = m_pages.rbegin(); slot != m_pages.rend(); ++slot)
            if (!give(*slot, false)) return;
    } else {
        for (const Slot& slot : m_pages)
            if (!give(slot, false)) return;
    }
}

inline std::vector<PendingEntry> PendingQueue::peek(std::size_t most, bool fromTail) const {
    std::vector<PendingEntry> next;
    PendingEntry scratch;
    peekEach(most, fromTail, scratch, [&next](const PendingEntry& entry, bool) {
        next.push_back(entry);
        return true;
    });
    return next;
}

// `visit` returns whether to go on.
template <class Visit> void PendingQueue::inOrder(Visit visit) const {
    auto media = m_media.begin();
    auto pages = m_pages.begin();
    while (media != m_media.end() || pages != m_pages.end()) {
        const bool takeMedia =
            pages == m_pages.end() || (media != m_media.end() && media->order < pages->order);
        if (!visit(takeMedia ? *media++ : *pages++)) return;
    }
}

inline std::vector<PendingEntry> PendingQueue::entries() const {
    std::vector<PendingEntry> all;
    all.reserve(size());
    inOrder([&all](const Slot& s) {
        all.push_back({s.url, s.click, *s.base});
        return true;
    });
    return all;
}

inline std::vector<PendingEntry> PendingQueue::head(std::size_t most) const {
    std::vector<PendingEntry> first;
    first.reserve(std::min(most, size()));
    if (most == 0) return first;
    inOrder([&first, most](const Slot& s) {
        first.push_back({s.url, s.click, *s.base});
        return first.size() < most;
    });
    return first;
}

inline std::vector<std::string> PendingQueue::urls() const {
    std::vector<std::string> all;
    all.reserve(size());
    inOrder([&all](const Slot& s) {
        all.push_back(s.url);
        return true;
    });
    return all;
}

inline void PendingQueue::clear() {
    m_media.clear();
    m_pages.clear();
    m_head = 0;
    m_urlBytes = 0;
}

} // namespace vornak::analysis
