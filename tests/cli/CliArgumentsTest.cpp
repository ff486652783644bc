#include "cli/CliArguments.h"

#include <gtest/gtest.h>

using namespace vornak::cli;

TEST(CliArguments, DepthModes) {
    struct Case {
        const char* mode;
        int code;
        const char* number;
    } cases[] = {{"page", 0, ""}, {"one", 1, ""}, {"3", 2, "3"},
                 {"only-1", -1, ""}, {"only-2", -2, ""}, {"only-3", -3, ""}};
    for (const auto& c : cases) {
        auto r = parseCrawlArguments({"http://h/", "--depth", c.mode});
        ASSERT_EQ(r.outcome, ParseOutcome::Run) << c.mode;
        EXPECT_EQ(r.args.depthCheck, c.code) << c.mode;
        EXPECT_EQ(r.args.recurseDepth.value_or(""), c.number) << c.mode;
    }
}

TEST(CliArguments, UsageErrors) {
    const std::vector<std::vector<std::string>> cases = {
        {},                                  // missing URL
        {"--depth", "2"},                    // still no URL
        {"http://h/", "--depth", "deep"},    // not a mode or a number
        {"http://h/", "--depth", "-4"},      // negative number
        {"http://h/", "--depth"},            // value missing
        {"http://h/", "--frobnicate"},       // unknown option
        {"http://h/", "--min-size", "8k"},   // not a number of Kb
        {"http://h/", "http://other/"},      // two URLs
        {"http://h/", "--password", "p"},    // password without user
    };
    for (const auto& argv : cases) {
        auto r = parseCrawlArguments(argv);
        EXPECT_EQ(r.outcome, ParseOutcome::UsageError) << ::testing::PrintToString(argv);
        EXPECT_FALSE(r.error.empty());
    }
}

TEST(CliArguments, OptionsSetOnlyWhatIsGiven) {
    auto r = parseCrawlArguments({"--no-jpg", "http://h/a.html", "--avi", "--offsite",
                                  "--incoming=/tmp/in", "--min-size", "8", "--rename-existing",
                                  "--user", "u", "--password", "p", "--yes"});
    ASSERT_EQ(r.outcome, ParseOutcome::Run) << r.error;
    const auto& a = r.args;
    EXPECT_EQ(a.url, "http://h/a.html");
    EXPECT_EQ(a.jpg, false);
    EXPECT_EQ(a.avi, true);
    EXPECT_FALSE(a.gif.has_value()) << "unset options keep the saved setting";
    EXPECT_EQ(a.walkOffsite, false);
    EXPECT_EQ(a.incoming, "/tmp/in");
    EXPECT_EQ(a.minSizeKb, "8");
    EXPECT_EQ(a.skipExisting, false);
    EXPECT_EQ(a.user, "u");
    EXPECT_EQ(a.password, "p");
    EXPECT_TRUE(a.yes);
    EXPECT_FALSE(a.depthCheck.has_value());
    EXPECT_EQ(parseCrawlArguments({"http://h/", "--help"}).outcome, ParseOutcome::Help);
}
