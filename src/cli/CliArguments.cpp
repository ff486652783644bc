#include "cli/CliArguments.h"

#include <charconv>
#include <functional>
#include <map>

namespace vornak::cli {

namespace {

bool isNonNegativeNumber(const std::string& text) {
    if (text.empty() || text.size() > 9) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

// Maps a --depth MODE onto the radio code and the "Up to" number.
bool parseDepth(const std::string& mode, CrawlArguments& args) {
    static const std::map<std::string, int> modes = {
        {"page", 0}, {"one", 1}, {"only-1", -1}, {"only-2", -2}, {"only-3", -3}};
    if (auto it = modes.find(mode); it != modes.end()) {
        args.depthCheck = it->second;
        return true;
    }
    if (!isNonNegativeNumber(mode)) return false;
    args.depthCheck = 2;
    args.recurseDepth = mode;
    return true;
}

} // namespace

ParseResult parseCrawlArguments(const std::vector<std::string>& argv) {
    ParseResult result;
    CrawlArguments& a = result.args;

    using Flag = std::function<void()>;
    const std::map<std::string, Flag> flags = {
        {"--jpg", [&] { a.jpg = true; }},
        {"--no-jpg", [&] { a.jpg = false; }},
        {"--gif", [&] { a.gif = true; }},
        {"--no-gif", [&] { a.gif = false; }},
        {"--avi", [&] { a.avi = true; }},
        {"--no-avi", [&] { a.avi = false; }},
        {"--mpg", [&] { a.mpg = true; }},
        {"--no-mpg", [&] { a.mpg = false; }},
        {"--onsite", [&] { a.walkOffsite = true; }},
        {"--offsite", [&] { a.walkOffsite = false; }},
        {"--offsite-except-final", [&] { a.offsiteExceptFinal = true; }},
        {"--skip-clickable", [&] { a.skipClickable = true; }},
        {"--get-clickable", [&] { a.skipClickable = false; }},
        {"--extra-level", [&] { a.extraLevel = true; }},
        {"--skip-existing", [&] { a.skipExisting = true; }},
        {"--rename-existing", [&] { a.skipExisting = false; }},
        {"--crc-prefix", [&] { a.crcPrefix = true; }},
        {"--reverse", [&] { a.reverse = true; }},
        {"--use-exclusions", [&] { a.useExclusions = true; }},
        {"--ask-password", [&] { a.askPassword = true; }},
        {"--yes", [&] { a.yes = true; }},
        {"--save-settings", [&] { a.saveSettings = true; }},
    };
    using Valued = std::function<bool(const std::string&)>;
    const std::map<std::string, Valued> valued = {
        {"--incoming", [&](const std::string& v) { a.incoming = v; return true; }},
        {"--transfer", [&](const std::string& v) { a.transfer = v; return true; }},
        {"--depth", [&](const std::string& v) { return parseDepth(v, a); }},
        {"--min-size", [&](const std::string& v) { a.minSizeKb = v; return isNonNegativeNumber(v); }},
        {"--max-size", [&](const std::string& v) { a.maxSizeKb = v; return isNonNegativeNumber(v); }},
        {"--user", [&](const std::string& v) { a.user = v; return true; }},
        {"--password", [&](const std::string& v) { a.password = v; return true; }},
        {"--proxy", [&](const std::string& v) { a.proxy = v; return !v.empty(); }},
        {"--proxy-user", [&](const std::string& v) { a.proxyUser = v; return true; }},
        {"--proxy-password", [&](const std::string& v) { a.proxyPassword = v; return true; }},
    };

    for (std::size_t i = 0; i < argv.size(); ++i) {
        const std::string& arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            result.outcome = ParseOutcome::Help;
            return result;
        }
        if (auto f = flags.find(arg); f != flags.end()) {
            f->second();
            continue;
        }
        std::string name = arg, value;
        bool inlineValue = false;
        if (auto eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
            inlineValue = true;
        }
        if (auto v = valued.find(name); v != valued.end()) {
            if (!inlineValue) {
                if (i + 1 >= argv.size()) {
                    result.error = "option " + name + " needs a value";
                    return result;
                }
                value = argv[++i];
            }
            if (!v->second(value)) {
                result.error = "invalid value for " + name + ": '" + value + "'";
                return result;
            }
            continue;
        }
        if (arg.size() > 1 && arg[0] == '-') {
            result.error = "unknown option: " + arg;
            return result;
        }
        if (!a.url.empty()) {
            result.error = "more than one URL given: " + arg;
            return result;
        }
        a.url = arg;
    }
    if (a.url.empty()) {
        result.error = "missing URL";
        return result;
    }
    if (a.password && !a.user) {
        result.error = "--password needs --user";
        return result;
    }
    result.outcome = ParseOutcome::Run;
    return result;
}

std::string generalHelp() {
    return "Usage: vornak\n"
           "       vornak crawl URL [options]\n"
           "       vornak --help\n"
           "\n"
           "Without a command, vornak opens its main window (the desktop build; it needs a\n"
           "display). 'vornak crawl' runs one crawl without a window and never needs a display;\n"
           "see 'vornak crawl --help'.\n";
}

std::string crawlHelp() {
    return "Usage: vornak crawl URL [options]\n"
           "\n"
           "Walks the site at URL one request at a time and saves the accepted pictures and\n"
           "movies into the incoming directory. Every unset option takes the saved setting (or\n"
           "its default); the settings file is $VORNAK_REGISTRY, or\n"
           "$XDG_CONFIG_HOME/vornak/settings.reg. The exclusion list is ./excluded.txt.\n"
           "\n"
           "Options:\n"
           "  --incoming DIR          save pictures here (the save-directory rule is off)\n"
           "  --transfer DIR          transfer directory\n"
           "  --depth MODE            page | one | N (up to N clicks away) |\n"
           "                          only-1 | only-2 | only-3 (only images N clicks away)\n"
           "  --jpg, --no-jpg         take JPEG pictures or not (also --gif, --avi, --mpg\n"
           "  --gif, --no-gif           and their --no- forms)\n"
           "  --avi, --no-avi\n"
           "  --mpg, --no-mpg\n"
           "  --onsite                don't walk offsite\n"
           "  --offsite               follow page links to other sites\n"
           "  --offsite-except-final  refuse offsite links only on the next-to-final depth\n"
           "  --skip-clickable        don't download clickable pictures (thumbnails)\n"
           "  --get-clickable         download clickable pictures too\n"
           "  --extra-level           go one extra click for a JPEG linked to an onsite page\n"
           "  --skip-existing         skip pictures whose name is already in the incoming dir\n"
           "  --rename-existing       save them under a numbered name instead\n"
           "  --min-size KB           skip pictures smaller than KB kilobytes\n"
           "  --max-size KB           skip pictures larger than KB kilobytes\n"
           "  --crc-prefix            prefix file names with a checksum of their directory\n"
           "  --reverse               take page links from the bottom of pages first\n"
           "  --use-exclusions        skip sites on the exclusion list\n"
           "  --ask-password          ask for a login on the terminal instead of skipping\n"
           "                          password-protected sites\n"
           "  --user U --password P   Basic credentials for the site\n"
           "  --proxy HOST[:PORT]     use an HTTP proxy\n"
           "  --proxy-user U          proxy credentials\n"
           "  --proxy-password P\n"
           "  --yes                   create missing directories without asking\n"
           "  --save-settings         save the settings (history included) when done\n"
           "  --help                  this text\n"
           "\n"
           "Log lines go to standard output; status and progress to standard error.\n"
           "\n"
           "Exit status:\n"
           "  0    the crawl ran to its end\n"
           "  1    it halted on an error (the message is on standard error)\n"
           "  2    usage error\n"
           "  4    the start URL itself failed (lookup, transport, status 400 or more, or a\n"
           "       password-protected site that was skipped)\n"
           "  130  interrupted (Ctrl-C stops the crawl: \"Aborted by user.\")\n";
}

} // namespace vornak::cli
