/*
 * Keeps the fragments of site names that crawls must skip. A host is matched by a case-sensitive
 * substring, and an entry is added only when no case-blind equal is present. load replaces the
 * entries with the file's lines, and save writes each back followed by CR LF, so empty entries
 * survive a round trip.
 */
#include "crawl/ExclusionList.h"

#include "platform/AtomicFile.h"

#include <algorithm>

namespace vornak::crawl {

namespace {

char upper(char c) {
    // ASCII letters only; every other byte is compared as it stands.
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool equalIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return upper(x) == upper(y); });
}

} // namespace

bool ExclusionList::isExcluded(std::string_view hostPart) const {
    for (const std::string& entry : entries) {
        // An empty line in the file is an entry, but it names no site.
        if (!entry.empty() && hostPart.find(entry) != std::string_view::npos) return true;
    }
    return false;
}

bool ExclusionList::addUnlessPresent(const std::string& hostPart) {
    for (const std::string& entry : entries)
        if (equalIgnoringCase(entry, hostPart)) return false;
    entries.push_back(hostPart);
    return true;
}

bool ExclusionList::load(const std::string& path, std::string* error) {
    entries.clear();
    std::string data;
    bool missing = false;
    // Returns the missing flag, so the list stays empty when the file does not exist, and the call
    // fails only on another read error.
    if (!platform::readWholeFile(path, data, error, &missing)) return missing;

    // A line ends at CR LF, CR or LF; a last line without an ending still counts.
    size_t start = 0;
    for (size_t i = 0; i < data.size(); ++i) {
        if (data[i] != '\r' && data[i] != '\n') continue;
        entries.push_back(data.substr(start, i - start));
        // CR directly followed by LF is one ending: "a\r\nb" gives "a" and "b", but "a\n\rb" gives
        // "a", "" and "b".
        if (data[i] == '\r' && i + 1 < data.size() && data[i + 1] == '\n') ++i;
        start = i + 1;
    }
    if (start < data.size()) entries.push_back(data.substr(start));
    return true;
}

bool ExclusionList::save(const std::string& path, std::string* error) const {
    std::string data;
    for (const std::string& entry : entries) {
        data += entry;
        data += "\r\n";
    }
    return platform::replaceFileAtomically(path, data, std::nullopt, error);
}

} // namespace vornak::crawl
