/*
 * Tests for crawl command-line parsing. parseCrawlArguments turns an argument list into an outcome
 * (Run, UsageError or Help) with parsed args or an error text. settingsForRun and optionsForRun
 * then merge those args over saved settings and URL history for one run. keepRunOptions writes
 * back into the saved settings what --save-settings keeps. Options not given fall back to the
 * saved values.
 */
#include "cli/CliArguments.h"
#include "cli/CrawlSetup.h"
#include "shell/SettingsTable.h"

#include <gtest/gtest.h>

using namespace vornak::cli;
using vornak::crawl::UrlHistory;
using vornak::shell::TSettings;

namespace {

// code is the expected depth.choice. number is the text expected in the depth box when the mode
// sets it.
struct DepthCase {
    const char* mode;
    int code;
    const char* number; // "" when the mode leaves the number alone
};

void PrintTo(const DepthCase& c, std::ostream* out) {
    *out << "--depth " << c.mode;
}

class DepthModes : public ::testing::TestWithParam<DepthCase> {};

} // namespace

// The saved depth is "9". Named modes leave box and upTo at 9, while the numeric mode "3" sets
// both to 3. Choices map as page 0, one 1, a number 2, and only-N to -N.
TEST_P(DepthModes, SetTheRadioCodeAndTheNumber) {
    const DepthCase& c = GetParam();
    auto r = parseCrawlArguments({"http://h/", "--depth", c.mode});
    ASSERT_EQ(r.outcome, ParseOutcome::Run);
    TSettings saved;
    saved.Depth = "9";
    const auto options = optionsForRun(r.args, saved, UrlHistory{});
    EXPECT_EQ(options.depth.choice, c.code);
    EXPECT_EQ(options.depth.boxText, *c.number ? c.number : "9");
    EXPECT_EQ(options.depth.upTo, *c.number ? 3 : 9);
}

// Test names may not contain '-', so "only-2" becomes "mode_only_2".
INSTANTIATE_TEST_SUITE_P(Modes, DepthModes,
                         ::testing::Values(DepthCase{"page", 0, ""}, DepthCase{"one", 1, ""},
                                           DepthCase{"3", 2, "3"}, DepthCase{"only-1", -1, ""},
                                           DepthCase{"only-2", -2, ""},
                                           DepthCase{"only-3", -3, ""}),
                         [](const ::testing::TestParamInfo<DepthCase>& p) {
                             std::string name = p.param.mode;
                             for (char& ch : name)
                                 if (ch == '-') ch = '_';
                             return "mode_" + name;
                         });

// Every case must both fail as a usage error and carry a non-empty message.
TEST(CliArguments, UsageErrors) {
    const std::vector<std::vector<std::string>> cases = {
        {},                                // missing URL
        {"--depth", "2"},                  // still no URL
        {"http://h/", "--depth", "deep"},  // not a mode or a number
        {"http://h/", "--depth", "-4"},    // negative number
        {"http://h/", "--depth"},          // value missing
        {"http://h/", "--frobnicate"},     // unknown option
        {"http://h/", "--min-size", "8k"}, // not a number of Kb
        {"http://h/", "--proxy", ""},      // no proxy host
        {"http://h/", "http://other/"},    // two URLs
        {"http://h/", "--password", "p"},  // password without user
    };
    for (const auto& argv : cases) {
        auto r = parseCrawlArguments(argv);
        EXPECT_EQ(r.outcome, ParseOutcome::UsageError) << ::testing::PrintToString(argv);
        EXPECT_FALSE(r.error.empty());
    }
}

// --connections takes a whole number from 1 to 8 and reaches the crawl's option set; anything
// else is a usage error that names the range.
TEST(CliArguments, ConnectionsTakeOneToEight) {
    struct Case {
        std::vector<std::string> tail;  // after the URL
        std::optional<int> connections; // nothing: a usage error
    };
    // A repeated option takes its last value (2 then 5 gives 5), and "--connections=3" works like
    // the spaced form. Without the option the saved 4 is used. Zero, nine, non-numbers, negatives,
    // decimals and an empty or missing value are errors.
    const Case cases[] = {
        {{"--connections", "1"}, 1},
        {{"--connections", "8"}, 8},
        {{"--connections", "6"}, 6},
        {{"--connections=3"}, 3},
        {{"--connections", "2", "--connections", "5"}, 5},
        {{}, 4}, // the saved setting
        {{"--connections", "0"}, std::nullopt},
        {{"--connections", "9"}, std::nullopt},
        {{"--connections", "x"}, std::nullopt},
        {{"--connections", "-1"}, std::nullopt},
        {{"--connections", "3.5"}, std::nullopt},
        {{"--connections="}, std::nullopt},
        {{"--connections"}, std::nullopt},
    };
    TSettings saved;
    saved.Connections = 4;
    for (const Case& c : cases) {
        std::vector<std::string> argv = {"http://h/"};
        argv.insert(argv.end(), c.tail.begin(), c.tail.end());
        SCOPED_TRACE(::testing::PrintToString(argv));
        const ParseResult r = parseCrawlArguments(argv);
        if (!c.connections) {
            EXPECT_EQ(r.outcome, ParseOutcome::UsageError);
            // The error text must name both the option and its range.
            EXPECT_NE(r.error.find("--connections"), std::string::npos) << r.error;
            EXPECT_NE(r.error.find("from 1 to 8"), std::string::npos) << r.error;
            continue;
        }
        ASSERT_EQ(r.outcome, ParseOutcome::Run) << r.error;
        EXPECT_EQ(optionsForRun(r.args, saved, UrlHistory{}).connections, *c.connections);
    }
}

// Every switch and valued option of the settings table reaches its setting and, through it, the
// crawl's option set or program-wide values; options not given keep the saved settings.
TEST(CliArguments, EveryTableOptionSetsItsSettingForTheRun) {
    // For each table entry, its on switch must yield "1" and its off switch "0". A valued option
    // is given its range's upper end, or 42 when it has no range. Each option must also appear in
    // the help text.
    const TSettings saved;
    for (const vornak::shell::SettingInfo& info : vornak::shell::settingsTable()) {
        std::vector<std::pair<std::string, std::string>> uses; // (argument list, value)
        if (info.cliOn) uses.push_back({info.cliOn, "1"});
        if (info.cliOff) uses.push_back({info.cliOff, "0"});
        for (const auto& [option, value] : uses) {
            SCOPED_TRACE(option);
            auto r = parseCrawlArguments({"http://h/", option});
            ASSERT_EQ(r.outcome, ParseOutcome::Run) << r.error;
            EXPECT_EQ(r.args.setting(info.name), value);
            EXPECT_EQ(settingText(settingsForRun(r.args, saved), info), value);
            EXPECT_NE(crawlHelp().find(option), std::string::npos) << "described in --help";
        }
        if (info.cliValue) {
            SCOPED_TRACE(info.cliValue);
            const std::string value = info.range ? std::to_string(info.range->most) : "42";
            auto r = parseCrawlArguments({"http://h/", info.cliValue, value});
            ASSERT_EQ(r.outcome, ParseOutcome::Run) << r.error;
            EXPECT_EQ(settingText(settingsForRun(r.args, saved), info), value);
            EXPECT_NE(crawlHelp().find(info.cliValue), std::string::npos) << "described in --help";
        }
    }

    // The option placed before the URL shows that order does not matter. The proxy value is split
    // at the colon into host and port.
    auto r =
        parseCrawlArguments({"--no-jpg", "http://h/a.html", "--min-size", "8", "--incoming=/tmp/in",
                             "--proxy", "127.0.0.1:3128", "--ask-password"});
    ASSERT_EQ(r.outcome, ParseOutcome::Run) << r.error;
    const TSettings run = settingsForRun(r.args, saved);
    EXPECT_FALSE(run.JPGCheck);
    EXPECT_EQ(run.GIFCheck, saved.GIFCheck) << "unset options keep the saved setting";
    EXPECT_TRUE(run.MinSizeCheck) << "--min-size switches its box on";
    EXPECT_EQ(run.MinSize, "8");
    EXPECT_EQ(run.Incoming, "/tmp/in");
    EXPECT_FALSE(run.UseSaveDir) << "a directory typed on the command line is where pictures go";
    EXPECT_TRUE(run.UseProxy);
    EXPECT_EQ(run.Proxy, "127.0.0.1");
    EXPECT_EQ(run.ProxyPort, "3128");
    // The URL on the command line wins over the saved history. --ask-password turns off skipping
    // of password-protected sites.
    const auto options = optionsForRun(r.args, saved, UrlHistory{{"http://saved/"}});
    EXPECT_EQ(options.urlText, "http://h/a.html");
    EXPECT_FALSE(options.chkSkipPasswordSites);
    // A proxy given without a port gets port "80".
    EXPECT_EQ(settingsForRun(parseCrawlArguments({"http://h/", "--proxy", "proxyhost"}).args, saved)
                  .ProxyPort,
              "80");
    EXPECT_EQ(parseCrawlArguments({"http://h/", "--help"}).outcome, ParseOutcome::Help);
}

// --save-settings keeps the crawl options of the run, but not a directory typed for this run
// only nor the program-wide values given on the command line.
TEST(CliArguments, KeptOptionsLeaveRunOnlyValuesOut) {
    // Kept: the GIF switch and the connection count. Not kept: the typed incoming directory, which
    // stays "/saved/in", and the proxy. AutoCreate keeps its saved false despite --yes, and
    // UseSaveDir ends true, not the false that --incoming gives the run.
    auto r = parseCrawlArguments({"http://h/", "--incoming", "/tmp/in", "--no-gif", "--connections",
                                  "2", "--yes", "--proxy", "p:1"});
    ASSERT_EQ(r.outcome, ParseOutcome::Run);
    TSettings saved;
    saved.Incoming = "/saved/in";
    saved.AutoCreate = false;
    const auto options = optionsForRun(r.args, saved, UrlHistory{});
    keepRunOptions(r.args, options, saved);
    EXPECT_EQ(saved.Incoming, "/saved/in");
    EXPECT_FALSE(saved.GIFCheck);
    EXPECT_EQ(saved.Connections, 2);
    EXPECT_FALSE(saved.AutoCreate);
    EXPECT_FALSE(saved.UseProxy);
    EXPECT_TRUE(saved.UseSaveDir);
}
