#include "browser/Cache.h"

#include <cassert>

namespace vornak::browser {

TCache::~TCache() { Clear(); }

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

net::TStream* TCache::Find(const std::string& url) {
    TCacheEntry* entry = firstEntry(url);
    if (!entry) return nullptr;
    entry->Stream->Seek(0);
    return entry->Stream.get();
}

void TCache::Add(const std::string& url, std::unique_ptr<net::TStream> stream) {
    assert(stream && "the cache needs a stream to keep");
    if (!stream) return;

    std::size_t evicted = 0;
    while (m_totalSize > SizeLimit && evicted < m_entries.size())
        m_totalSize -= m_entries[evicted++].AddedSize;
    m_entries.erase(m_entries.begin(), m_entries.begin() + static_cast<std::ptrdiff_t>(evicted));

    TCacheEntry entry;
    entry.URL = url;
    entry.AddedSize = stream->Size();
    entry.Stream = std::move(stream);
    m_totalSize += entry.AddedSize;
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
    while (!m_entries.empty()) m_entries.pop_back();
    m_totalSize = 0;
}

} // namespace vornak::browser
