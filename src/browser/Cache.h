#pragma once
// The in-memory document cache that every window shares: fetched pages and pictures keyed by
// the URL they were requested with, so asking for the same URL again needs no request.
//
// Entries are kept oldest first. Keys compare exactly (case counts), and the same URL may be
// added more than once (a reload); every look-up uses the oldest copy. The cache holds about
// SizeLimit bytes: before each Add it drops its oldest entries while the total exceeds the
// limit, so the total may pass it by the size of the last document.
//
// The cache owns every stream given to it. Find lends one out, positioned at its start; the
// borrower must read it before control returns to the event loop (the next Find of the same URL
// rewinds it) and must not keep it past an Add or Clear, which may release it.
//
// Used on one thread only; no locking.

#include "net/Stream.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vornak::browser {

struct TCacheEntry {
    std::string URL;
    std::unique_ptr<net::TStream> Stream;
    std::string ContentType;
    // The stream's size when it was added. Eviction subtracts this rather than the current
    // size, so TotalSize stays the sum it was built from even if a borrower wrote to a stream.
    std::int64_t AddedSize = 0;
};

class TCache {
public:
    static constexpr std::int64_t SizeLimit = 5242880; // 5 MB

    TCache() = default;
    ~TCache();
    TCache(const TCache&) = delete;
    TCache& operator=(const TCache&) = delete;

    // The oldest copy of `url`, rewound to its start, or nullptr. Still owned by the cache.
    net::TStream* Find(const std::string& url);
    // Take `stream` and append it under `url`, after evicting the oldest entries while the total
    // exceeds SizeLimit. No check for an entry with the same URL.
    void Add(const std::string& url, std::unique_ptr<net::TStream> stream);
    // Store the type with the oldest copy of `url`; nothing when it is not cached.
    void SetContentType(const std::string& url, const std::string& contentType);
    // The type stored with the oldest copy of `url`; "0" when it is not cached.
    std::string GetContentType(const std::string& url) const;
    // Release every entry and stream, newest first.
    void Clear();

    std::int64_t TotalSize() const { return m_totalSize; }
    std::size_t Count() const { return m_entries.size(); }

private:
    TCacheEntry* firstEntry(const std::string& url);
    const TCacheEntry* firstEntry(const std::string& url) const;

    std::vector<TCacheEntry> m_entries; // oldest first
    std::int64_t m_totalSize = 0;
};

} // namespace vornak::browser
