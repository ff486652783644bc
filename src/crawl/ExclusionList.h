#pragma once
// The exclusion list: text fragments naming sites that crawls never enter. Program-wide, held
// by the application context; kept in "excluded.txt" in the start-up directory, one entry per
// line, bytes kept exactly as written (blanks included).

#include <string>
#include <string_view>
#include <vector>

namespace vornak::crawl {

class ExclusionList {
  public:
    // True when some entry occurs in `hostPart` as a substring (case counts); entries are tried
    // in list order. An empty entry never matches.
    bool isExcluded(std::string_view hostPart) const;

    // The browser's exclude command: appends `hostPart` unless an entry equal to it, compared
    // without regard to case, is already there. Returns whether it was added.
    bool addUnlessPresent(const std::string& hostPart);

    // Reads the file (lines end at CR LF, CR or LF). A missing file is an empty list and is not
    // an error. Returns false with `error` set when the file exists but cannot be read.
    bool load(const std::string& path, std::string* error = nullptr);
    // Writes every entry followed by CR LF, replacing the file. False with `error` on failure.
    bool save(const std::string& path, std::string* error = nullptr) const;

    std::vector<std::string> entries;
};

} // namespace vornak::crawl
