#pragma once
// Command-line parsing for `vornak crawl URL [options]`. Every option is optional: an unset one
// leaves the saved setting (or its default) in force, so each field is a std::optional.

#include <optional>
#include <string>
#include <vector>

namespace vornak::cli {

struct CrawlArguments {
    std::string url;
    std::optional<std::string> incoming;
    std::optional<std::string> transfer;
    // Depth radio code (0, 1, 2, -1, -2, -3) and, for 2, the number of clicks.
    std::optional<int> depthCheck;
    std::optional<std::string> recurseDepth;
    std::optional<bool> jpg, gif, avi, mpg;
    std::optional<bool> walkOffsite;      // --onsite / --offsite
    std::optional<bool> offsiteExceptFinal;
    std::optional<bool> skipClickable;    // --skip-clickable / --get-clickable
    std::optional<bool> extraLevel;
    std::optional<bool> skipExisting;     // --skip-existing / --rename-existing
    std::optional<std::string> minSizeKb; // --min-size KB switches the box on
    std::optional<std::string> maxSizeKb;
    std::optional<bool> crcPrefix;
    std::optional<bool> reverse;
    std::optional<bool> useExclusions;
    std::optional<bool> askPassword;
    std::optional<std::string> user, password;
    std::optional<std::string> proxy; // HOST[:PORT]
    std::optional<std::string> proxyUser, proxyPassword;
    bool yes = false;          // create missing directories without asking
    bool saveSettings = false; // save the settings (history included) at the end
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
