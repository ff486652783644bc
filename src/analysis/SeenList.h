#pragma once
// A list of URLs in the order they were added, with constant-time "already there?" - the
// crawl's visited pages and fetched pictures are asked once per link, and a linear search
// would make a large site quadratic.

#include <algorithm>
#include <string>
#include <unordered_set>
#include <vector>

namespace vornak::analysis {

class SeenList {
  public:
    bool contains(const std::string& text) const { return m_index.count(text) != 0; }
    // Appends `text` unless an equal entry is there; returns whether it was added.
    bool add(const std::string& text) {
        if (!m_index.insert(text).second) return false;
        m_items.push_back(text);
        return true;
    }
    // Takes `text` out again (linear in the list: rare); returns whether it was there.
    bool remove(const std::string& text) {
        if (m_index.erase(text) == 0) return false;
        std::erase(m_items, text);
        return true;
    }
    void clear() {
        m_index.clear();
        m_items.clear();
    }
    const std::vector<std::string>& items() const { return m_items; }
    std::size_t size() const { return m_items.size(); }

  private:
    std::unordered_set<std::string> m_index;
    std::vector<std::string> m_items;
};

} // namespace vornak::analysis
