#pragma once
// A set of URLs with constant-time "already there?" - the crawl's visited pages and fetched
// pictures are asked once per link, and a linear search would make a large site quadratic.

#include <cstddef>
#include <string>
#include <unordered_set>

namespace vornak::analysis {

class SeenList {
  public:
    bool contains(const std::string& text) const { return m_index.count(text) != 0; }
    // Adds `text` unless an equal entry is there; returns whether it was added.
    bool add(const std::string& text) { return m_index.insert(text).second; }
    // Takes `text` out again; returns whether it was there.
    bool remove(const std::string& text) { return m_index.erase(text) != 0; }
    void clear() { m_index.clear(); }
    std::size_t size() const { return m_index.size(); }

  private:
    std::unordered_set<std::string> m_index;
};

} // namespace vornak::analysis
