#pragma once
// The in-memory document cache that every window shares: fetched pages and pictures keyed by
// the URL they were requested with, so asking for the same URL again needs no request.
//
// Entries are kept oldest first. Keys compare exactly (case counts), and the same URL may be
// added more than once (a reload); every look-up uses the oldest copy. The cache holds about
// SizeLimit bytes: before each Add it drops its oldest entries while the total exceeds the
// limit, so the total may pass it by the size of the last document.
//
// A stored document never changes. Find shares it: the borrower's reference keeps the bytes
// alive for as long as it holds it, whatever the cache drops meanwhile (several windows use
// the cache at once, and any of them may add to it while another is still reading).
//
// Look-ups go through an index of each URL's oldest copy, so a full cache of small pages
// answers as fast as an empty one.
//
// Used on one thread only; no locking.

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>

namespace vornak::browser {

// The bytes of one stored document, shared with its borrowers and never changed.
using TCachedBody = std::shared_ptr<const std::string>;

struct TCacheEntry {
    std::string URL;
    TCachedBody Body;
    std::string ContentType;
};

class TCache {
  public:
    static constexpr std::int64_t SizeLimit = 5242880; // 5 MB

    TCache() = default;
    ~TCache();
    TCache(const TCache&) = delete;
    TCache& operator=(const TCache&) = delete;

    // The oldest copy of `url`, or null.
    TCachedBody Find(const std::string& url) const;
    // Append `body` under `url`, after evicting the oldest entries while the total exceeds
    // SizeLimit. No check for an entry with the same URL.
    void Add(const std::string& url, TCachedBody body);
    void Add(const std::string& url, std::string body) {
        Add(url, std::make_shared<const std::string>(std::move(body)));
    }
    // Store the type with the oldest copy of `url`; nothing when it is not cached.
    void SetContentType(const std::string& url, const std::string& contentType);
    // The type stored with the oldest copy of `url`; "0" when it is not cached.
    std::string GetContentType(const std::string& url) const;
    // Drop every entry, newest first (borrowers keep what they hold).
    void Clear();

    std::int64_t TotalSize() const { return m_totalSize; }
    std::size_t Count() const { return m_entries.size(); }

    // The largest picture worth keeping, for those who store pictures here (pages are always
    // kept). A program whose only crawl never asks for a picture twice sets 0.
    static constexpr std::int64_t DefaultPictureLimit = std::int64_t(1) << 20; // 1 MiB
    std::int64_t PictureLimit() const { return m_pictureLimit; }
    void SetPictureLimit(std::int64_t bytes) { m_pictureLimit = bytes; }

  private:
    // Where the oldest copy of a URL stands, and how many copies there are.
    struct IndexEntry {
        std::uint64_t oldest = 0; // its number (see m_firstNumber)
        std::uint32_t copies = 0;
    };

    TCacheEntry* firstEntry(const std::string& url);
    const TCacheEntry* firstEntry(const std::string& url) const;
    void evictOldest();

    std::deque<TCacheEntry> m_entries; // oldest first
    std::uint64_t m_firstNumber = 0;   // entry i has the number m_firstNumber + i
    std::unordered_map<std::string, IndexEntry> m_index;
    std::int64_t m_totalSize = 0;
    std::int64_t m_pictureLimit = DefaultPictureLimit;
};

} // namespace vornak::browser
