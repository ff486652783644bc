/*
 * Turns the crawl window's depth and size box texts into typed values and maps the depth radio
 * choice to a page-depth limit. The front end calls setDepthBox and setSizeBox on each edit, and
 * both go through the parse functions. These trim the text and accept only a whole number that
 * fits, so the engine only ever compares numbers.
 */
#include "crawl/CrawlOptions.h"

#include "analysis/UrlText.h"

#include <algorithm>
#include <charconv>
#include <climits>

namespace vornak::crawl {

namespace {

// Without the control characters and blanks around it.
std::string_view trimControls(std::string_view text) {
    // Every byte at or below space counts, so tabs, line ends and other control bytes are trimmed
    // along with spaces.
    const auto trimmed = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
    while (!text.empty() && trimmed(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && trimmed(text.back()))
        text.remove_suffix(1);
    return text;
}

// Without the blanks around it (spaces, tabs, line ends).
std::string_view trimBlanks(std::string_view text) {
    while (!text.empty() && analysis::IsBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && analysis::IsBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

} // namespace

int DepthRule::maxPageDepth() const {
    switch (choice) {
    case kDepthThisPage:
        return 1;
    case kDepthUpTo:
        // With upTo 3 the limit is 4, one above the N the box names.
        return upTo + 1;
    case kDepthOnlyOneClick:
        return 2;
    case kDepthOnlyTwoClicks:
        return 3;
    case kDepthOnlyThreeClicks:
        return 4;
    case kDepthOneClick:
    default:
        return 2;
    }
}

std::optional<int> parseDepthBox(std::string_view text) {
    // Only digits may remain after trimming, so "-1", "+2" or "1 2" give nothing, and from_chars
    // is left to fail only on numbers too large for long long.
    const std::string_view digits = trimControls(text);
    if (digits.empty() ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    long long value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // N + 1 must still be an int.
    if (ec != std::errc() || end != digits.data() + digits.size() || value >= INT_MAX)
        return std::nullopt;
    return static_cast<int>(value);
}

void setDepthBox(DepthRule& rule, std::string text) {
    const std::optional<int> n = parseDepthBox(text);
    // A text that is no number keeps the previous upTo in force, while boxText always takes the
    // new text.
    if (n) rule.upTo = *n;
    rule.boxHoldsNumber = n.has_value();
    rule.boxText = std::move(text);
}

std::optional<std::int64_t> parseSizeLimit(std::string_view text) {
    const std::string_view box = trimBlanks(text);
    if (box.empty()) return std::nullopt;
    std::int64_t kb = 0;
    const auto [ptr, ec] = std::from_chars(box.data(), box.data() + box.size(), kb);
    // Refusing kb above INT64_MAX >> 10 keeps kb * 1024 from overflowing; "-5" parses but is
    // refused by kb < 0, and "1" gives 1024.
    if (ec != std::errc() || ptr != box.data() + box.size() || kb < 0 || kb > (INT64_MAX >> 10))
        return std::nullopt;
    return kb * 1024;
}

} // namespace vornak::crawl
