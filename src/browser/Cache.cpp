/*
 * Implements TCache. A deque keeps entries oldest first, and each entry's number is m_firstNumber
 * plus its position, so a number stays fixed while the front is popped. The index maps a URL to
 * the number of its oldest copy and to its copy count. Add evicts from the front and then appends;
 * when evictOldest drops a URL that still has copies, it points the index at the next one.
 */
#include "browser/Cache.h"

#include <cassert>

namespace vornak::browser {

TCache::~TCache() {
    Clear();
}

TCacheEntry* TCache::firstEntry(const std::string& url) {
    const auto found = m_index.find(url);
    if (found == m_index.end()) return nullptr;
    // Turns the number into a position: with m_firstNumber 10, number 12 is m_entries[2].
    return &m_entries[static_cast<std::size_t>(found->second.oldest - m_firstNumber)];
}

const TCacheEntry* TCache::firstEntry(const std::string& url) const {
    return const_cast<TCache*>(this)->firstEntry(url);
}

TCachedBody TCache::Find(const std::string& url) const {
    const TCacheEntry* entry = firstEntry(url);
    return entry ? entry->Body : nullptr;
}

void TCache::evictOldest() {
    TCacheEntry& oldest = m_entries.front();
    m_totalSize -= static_cast<std::int64_t>(oldest.Body->size());
    const auto found = m_index.find(oldest.URL);
    if (--found->second.copies == 0) {
        m_index.erase(found);
    } else {
        // A reloaded page: its next copy becomes the one look-ups use.
        std::size_t next = 1;
        // The search starts at 1, past the entry being dropped; since copies stayed above zero, a
        // match exists. With m_firstNumber 5 and next 3 the number is 8, which is position 2 after
        // the pop.
        while (m_entries[next].URL != oldest.URL)
            ++next;
        found->second.oldest = m_firstNumber + next;
    }
    m_entries.pop_front();
    ++m_firstNumber;
}

void TCache::Add(const std::string& url, TCachedBody body) {
    assert(body && "the cache needs a body to keep");
    if (!body) return;

    while (m_totalSize > SizeLimit && !m_entries.empty())
        evictOldest();

    TCacheEntry entry;
    entry.URL = url;
    entry.Body = std::move(body);
    m_totalSize += static_cast<std::int64_t>(entry.Body->size());
    IndexEntry& place = m_index[url];
    // Only the first copy sets oldest; later copies leave look-ups on the oldest one.
    if (place.copies++ == 0) place.oldest = m_firstNumber + m_entries.size();
    m_entries.push_back(std::move(entry));
}

void TCache::SetContentType(const std::string& url, const std::string& contentType) {
    if (TCacheEntry* entry = firstEntry(url)) entry->ContentType = contentType;
}

std::string TCache::GetContentType(const std::string& url) const {
    const TCacheEntry* entry = firstEntry(url);
    return entry ? entry->ContentType : std::string("0");
}

void TCache::Clear() {
    while (!m_entries.empty())
        m_entries.pop_back();
    m_index.clear();
    m_firstNumber = 0;
    m_totalSize = 0;
}

} // namespace vornak::browser
