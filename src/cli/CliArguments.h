#pragma once
// Command-line parsing for `vornak crawl URL [options]`. Every option is optional: an unset one
// leaves the saved setting (or its default) in force.

#include <optional>
#include <string>
#include <vector>

namespace vornak::cli {

struct CrawlArguments {
    std::string url;
    // The settings this run sets, as (value name, value in key-file form) in the order given;
    // a later one wins. The switches, the valued options and what each sets come from the
    // settings table; --depth and --proxy set two or three settings each.
    std::vector<std::pair<std::string, std::string>> settings;
    bool askPassword = false; // ask for a login on the terminal instead of skipping the site
    std::optional<std::string> user, password;
    bool saveSettings = false; // save the settings (history included) at the end
    bool resume = false;       // go on with the kept crawl of the URL, if there is one

    // The value this run gives the setting `name`, if any.
    std::optional<std::string> setting(const std::string& name) const;
};

enum class ParseOutcome { Run, Help, UsageError };

struct ParseResult {
    ParseOutcome outcome = ParseOutcome::UsageError;
    CrawlArguments args;
    std::string error; // for UsageError: one line saying what is wrong
};

// Parses the arguments that follow the word "crawl".
ParseResult parseCrawlArguments(const std::vector<std::string>& argv);

// `vornak --help` and `vornak crawl --help`.
std::string generalHelp();
std::string crawlHelp();

} // namespace vornak::cli
