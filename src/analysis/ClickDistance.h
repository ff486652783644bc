#pragma once
// "Get only images N clicks away": the one rule that tells whether a picture is as far from the
// start page as the crawl window asks. The page scanner asks it for every picture it meets, the
// crawl engine for a start URL that names a picture.

#include <optional>
#include <string>
#include <string_view>

namespace vornak::analysis {

class ClickDistance {
  public:
    // `only`: the N of the chosen "only N clicks away" button; 0 (or any other value): pictures
    // at any distance are taken.
    explicit ClickDistance(int only) : m_only(only >= 1 && only <= 3 ? only : 0) {}

    // A picture shown on a page `pageClick` clicks from the start (an inline picture, or one
    // inside an anchor): refused while the page is nearer than N. The line the refusal is
    // logged with, or nothing when the picture is taken. `mark` tells the caller apart in the
    // two-clicks line ("(a)"), as the log has always done.
    std::optional<std::string> refuseShown(int pageClick, const std::string& url,
                                           std::string_view mark) const;
    // A picture a link leads to, `clicks` from the start: refused unless it is N exactly.
    std::optional<std::string> refuseLinked(int clicks, const std::string& url,
                                            std::string_view mark) const;

  private:
    std::string line(const std::string& url, std::string_view mark) const;

    int m_only;
};

} // namespace vornak::analysis
