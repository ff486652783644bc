#include "browser/Cache.h"

#include <cassert>

namespace vornak::browser {

TCache::~TCache() {
    Clear();
}

TCacheEntry* TCache::firstEntry(const std::string& url) {
    for (auto& entry : m_entries)
        if (entry.URL == url) return &entry;
    return nullptr;
}

const TCacheEntry* TCache::firstEntry(const std::string& url) const {
    for (const auto& entry : m_entries)
        if (entry.URL == url) return &entry;
    return nullptr;
}

TCachedBody TCache::Find(const std::string& url) const {
    const TCacheEntry* entry = firstEntry(url);
    return entry ? entry->Body : nullptr;
}

void TCache::Add(const std::string& url, TCachedBody body) {
    assert(body && "the cache needs a body to keep");
    if (!body) return;

    std::size_t evicted = 0;
    while (m_totalSize > SizeLimit && evicted < m_entries.size())
        m_totalSize -= static_cast<std::int64_t>(m_entries[evicted++].Body->size());
    m_entries.erase(m_entries.begin(), m_entries.begin() + static_cast<std::ptrdiff_t>(evicted));

    TCacheEntry entry;
    entry.URL = url;
    entry.Body = std::move(body);
    m_totalSize += static_cast<std::int64_t>(entry.Body->size());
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
    m_totalSize = 0;
}

} // namespace vornak::browser
