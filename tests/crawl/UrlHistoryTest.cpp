/*
 * Checks UrlListAfterVisit against a table of rows. The visited URL goes to the head of the list,
 * and entries with exactly its text are dropped, so case counts. The list is cut to eight entries,
 * an empty list just gains the URL, and dontRemember leaves the URL alone.
 */
#include "crawl/UrlHistory.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace vornak::crawl;

namespace {

using List = std::vector<std::string>;

TEST(UrlHistory, UrlBoxListAfterAVisit) {
    const List nine{"1", "2", "3", "4", "5", "6", "7", "8", "9"};
    const struct {
        const char* name;
        List before;
        const char* url;
        bool dontRemember;
        List after;
    } rows[] = {
        {"NewUrlHeadsTheList", {"a", "b"}, "c", false, {"c", "a", "b"}},
        {"EqualEntriesGo", {"a", "c", "b", "c"}, "c", false, {"c", "a", "b"}},
        {"ExactTextOnly", {"http://A/"}, "http://a/", false, {"http://a/", "http://A/"}},
        {"CutToEight", nine, "0", false, {"0", "1", "2", "3", "4", "5", "6", "7"}},
        {"EmptyList", {}, "a", false, {"a"}},
        {"DontRememberKeepsOnlyTheUrl", {"a", "b"}, "c", true, {"c"}},
    };
    // The row's name goes with each failure.
    for (const auto& r : rows)
        EXPECT_EQ(UrlListAfterVisit(r.before, r.url, r.dontRemember), r.after) << r.name;
}

} // namespace
