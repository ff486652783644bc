/*
 * Decides whether a picture's click distance fits the chosen limit, and builds the log line for a
 * refusal; an m_only of 0 takes every picture.
 */
#include "analysis/ClickDistance.h"

namespace vornak::analysis {

std::optional<std::string> ClickDistance::refuseShown(int pageClick, const std::string& url,
                                                      std::string_view mark) const {
    // With N 2, a picture on a page at click 1 is refused, while one at click 2 or 3 is taken.
    if (m_only == 0 || pageClick >= m_only) return std::nullopt;
    return line(url, mark);
}

std::optional<std::string> ClickDistance::refuseLinked(int clicks, const std::string& url,
                                                       std::string_view mark) const {
    if (m_only == 0 || clicks == m_only) return std::nullopt;
    return line(url, mark);
}

std::string ClickDistance::line(const std::string& url, std::string_view mark) const {
    switch (m_only) {
    case 1:
        return "Skipping image that's not one click away:  " + url;
    case 2:
        return std::string(mark) + " Skipping image that's not two clicks away:  " + url;
    // Reached only with m_only 3, since both callers return early on 0.
    default:
        return "Skipping image that's not three clicks away:  " + url;
    }
}

} // namespace vornak::analysis
