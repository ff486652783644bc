/*
 * Turns the words after "crawl" into a CrawlArguments record and builds the help texts for `vornak
 * crawl` and `vornak`. parseCrawlArguments fills two lookup tables, switches that take no value
 * and options that take one, first with a few fixed entries and then with the rows of the settings
 * table. It then walks the arguments once. Each option appends (setting name, value) pairs to
 * args.settings in the order given, and setting() reads them from the back, so the last one given
 * wins. Parsing stops at the first usage error and returns a one-line message. The defaults
 * paragraph of the crawl help comes from the same settings table.
 */
#include "cli/CliArguments.h"

#include "crawl/CrawlOptions.h"
#include "shell/SettingsTable.h"

#include <functional>
#include <map>

namespace vornak::cli {

namespace {

// Accepts one to nine decimal digits, so "0" and "007" pass while "", "-1" and "+3" fail. Nine
// digits keep the value below 10^9, so a later std::stoll on it cannot overflow.
bool isNonNegativeNumber(const std::string& text) {
    if (text.empty() || text.size() > 9) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

using Settings = std::vector<std::pair<std::string, std::string>>;

// Maps a --depth MODE onto the radio code and the "Up to" number.
bool parseDepth(const std::string& mode, Settings& settings) {
    // The map is built once, on the first call. Named modes set only the radio code, so "only-2"
    // leaves the saved "Up to" number as it was.
    static const std::map<std::string, int> modes = {{"page", crawl::kDepthThisPage},
                                                     {"one", crawl::kDepthOneClick},
                                                     {"only-1", crawl::kDepthOnlyOneClick},
                                                     {"only-2", crawl::kDepthOnlyTwoClicks},
                                                     {"only-3", crawl::kDepthOnlyThreeClicks}};
    if (auto it = modes.find(mode); it != modes.end()) {
        settings.emplace_back("DepthCheck", std::to_string(it->second));
        return true;
    }
    // Any other word, such as "two" or "-1", is rejected, and the caller reports it as an invalid
    // value.
    if (!isNonNegativeNumber(mode)) return false;
    // A bare number selects "Up to" and stores the number itself. For example "3" gives DepthCheck
    // = kDepthUpTo and Depth = "3".
    settings.emplace_back("DepthCheck", std::to_string(crawl::kDepthUpTo));
    settings.emplace_back("Depth", mode);
    return true;
}

// HOST[:PORT]; a bare host uses the usual HTTP port.
bool parseProxy(const std::string& proxy, Settings& settings) {
    // An empty proxy, as from "--proxy=", is an invalid value, and UseProxy is not set.
    if (proxy.empty()) return false;
    settings.emplace_back("UseProxy", "1");
    // The split is at the last colon, so "proxy.local:3128" gives Proxy "proxy.local" and
    // ProxyPort "3128". The port text is passed on as given.
    auto colon = proxy.rfind(':');
    if (colon != std::string::npos && proxy.find(']') == std::string::npos) {
        settings.emplace_back("Proxy", proxy.substr(0, colon));
        settings.emplace_back("ProxyPort", proxy.substr(colon + 1));
    } else {
        // A host with no colon, such as "proxy.local", gets ProxyPort "80".
        settings.emplace_back("Proxy", proxy);
        settings.emplace_back("ProxyPort", "80");
    }
    return true;
}

// "Name=value" of a second setting an option sets.
void addAlso(const char* also, Settings& settings) {
    // A null pointer means the table row names no second setting.
    if (!also) return;
    const std::string text = also;
    const auto eq = text.find('=');
    // "A=B" appends name "A" with value "B", after the option's own setting, so it outranks any
    // earlier entry for A.
    settings.emplace_back(text.substr(0, eq), text.substr(eq + 1));
}

using Flag = std::function<void()>;
using Valued = std::function<bool(const std::string&)>;

// The switches and valued options that set one setting each, from the settings table.
void addTableOptions(CrawlArguments& a, std::map<std::string, Flag>& flags,
                     std::map<std::string, Valued>& valued) {
    for (const shell::SettingInfo& info : shell::settingsTable()) {
        // The name is copied so that each lambda holds its own string. The lambdas capture `a` by
        // reference, so they may run only while the ParseResult that owns it is alive.
        const std::string name = info.name;
        // Assigning through operator[] replaces any fixed entry of the same spelling. A switch
        // appends "1" and its --no- form appends "0".
        if (info.cliOn) flags[info.cliOn] = [&a, name] { a.settings.emplace_back(name, "1"); };
        if (info.cliOff) flags[info.cliOff] = [&a, name] { a.settings.emplace_back(name, "0"); };
        // Rows with no valued option contribute only their switches.
        if (!info.cliValue) continue;
        valued[info.cliValue] = [&a, &info, name](const std::string& v) {
            // For numeric rows, the digit check runs before the range test, so std::stoll sees at
            // most nine digits. With a range of 1 to 8, "9" passes the first check and fails the
            // second.
            if (info.cliNumber && !isNonNegativeNumber(v)) return false;
            if (info.range && !info.range->holds(std::stoll(v))) return false;
            a.settings.emplace_back(name, v);
            addAlso(info.cliAlsoSets, a.settings);
            return true;
        };
    }
}

// What a valued option of the settings table takes, for its usage errors: " (a whole number
// from 1 to 8)" for one with a range, nothing for the others.
std::string allowedValues(const std::string& option) {
    // The table is searched in order. Only a valued option with a range yields a suffix, for
    // example " (a whole number from 1 to 8)".
    for (const shell::SettingInfo& info : shell::settingsTable())
        if (info.cliValue && option == info.cliValue && info.range)
            return " (a whole number from " + std::to_string(info.range->least) + " to " +
                   std::to_string(info.range->most) + ")";
    // Options outside the table, such as --depth or --proxy, and valued rows without a range, add
    // nothing to the error line.
    return {};
}

} // namespace

std::optional<std::string> CrawlArguments::setting(const std::string& name) const {
    // The search runs from the back, so "--jpg --no-jpg" leaves that setting at "0". It returns
    // nullopt when the run never named the setting, which leaves the saved value in force.
    for (auto it = settings.rbegin(); it != settings.rend(); ++it)
        if (it->first == name) return it->second;
    return std::nullopt;
}

ParseResult parseCrawlArguments(const std::vector<std::string>& argv) {
    // The outcome starts as UsageError, and only the end of a clean pass changes it to Run. Every
    // early return therefore reports a usage error, except the Help return.
    ParseResult result;
    CrawlArguments& a = result.args;

    // These options fill fields of CrawlArguments instead of settings. Login details in particular
    // stay out of args.settings.
    std::map<std::string, Flag> flags = {
        {"--ask-password", [&] { a.askPassword = true; }},
        {"--save-settings", [&] { a.saveSettings = true; }},
        {"--resume", [&] { a.resume = true; }},
    };
    std::map<std::string, Valued> valued = {
        {"--depth", [&](const std::string& v) { return parseDepth(v, a.settings); }},
        {"--proxy", [&](const std::string& v) { return parseProxy(v, a.settings); }},
        {"--user",
         [&](const std::string& v) {
             a.user = v;
             return true;
         }},
        {"--password",
         [&](const std::string& v) {
             a.password = v;
             return true;
         }},
    };
    // Table options go in after the fixed ones, so a table row with the same spelling would
    // replace a fixed handler.
    addTableOptions(a, flags, valued);

    for (std::size_t i = 0; i < argv.size(); ++i) {
        const std::string& arg = argv[i];
        // Help is checked word by word as the walk reaches it. "--help" after a bad option is
        // never reached, and "--user --help" consumes it as the user name.
        if (arg == "--help" || arg == "-h") {
            result.outcome = ParseOutcome::Help;
            return result;
        }
        // Switches are matched on the whole word before any '=' split. "--jpg=1" therefore falls
        // through to the valued lookup as "--jpg", finds nothing there, and is reported as an
        // unknown option.
        if (auto f = flags.find(arg); f != flags.end()) {
            f->second();
            continue;
        }
        std::string name = arg, value;
        bool inlineValue = false;
        // Only words that start with "--" and contain '=' are split. "--depth=3" then acts like
        // "--depth 3", and "--depth=" passes an empty value that the handler rejects.
        if (auto eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
            inlineValue = true;
        }
        if (auto v = valued.find(name); v != valued.end()) {
            if (!inlineValue) {
                // A valued option given as the last word has no value to take.
                if (i + 1 >= argv.size()) {
                    result.error = "option " + name + " needs a value" + allowedValues(name);
                    return result;
                }
                // The next word is taken even if it starts with '-', so "--user -x" sets the user
                // to "-x".
                value = argv[++i];
            }
            if (!v->second(value)) {
                result.error =
                    "invalid value for " + name + ": '" + value + "'" + allowedValues(name);
                return result;
            }
            continue;
        }
        // A lone "-" is one character long, so it is taken as the URL rather than as an option.
        if (arg.size() > 1 && arg[0] == '-') {
            result.error = "unknown option: " + arg;
            return result;
        }
        // Only one positional word is allowed. A second one is an error even when it is the same
        // URL.
        if (!a.url.empty()) {
            result.error = "more than one URL given: " + arg;
            return result;
        }
        a.url = arg;
    }
    // These checks need the whole command line, so they wait until the walk ends.
    if (a.url.empty()) {
        result.error = "missing URL";
        return result;
    }
    // A user without a password is allowed. A password without a user is rejected, because the
    // login goes only to the start URL's site under that user.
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
           "       vornak collection stats | find PATH-OR-URL | forget URL | check\n"
           "       vornak --help\n"
           "\n"
           "Without a command, vornak opens its main window (the desktop build; it needs a\n"
           "display). 'vornak crawl' runs one crawl without a window and never needs a display;\n"
           "see 'vornak crawl --help'. 'vornak collection' shows what the record of saved and\n"
           "deleted pictures knows; see 'vornak collection --help'.\n";
}

namespace {

// The switches a crawl behaves as if given when no settings are saved, from the settings
// table's defaults, wrapped to the width of the help text.
std::string defaultsHelp() {
    // The text ends with a space after the newline, and lineLength starts at 1 to count it, so
    // every wrapped line is indented by one column.
    std::string text = "With no saved settings, a crawl runs as with:\n ";
    std::size_t lineLength = 1;
    for (const shell::SettingInfo& info : shell::settingsTable()) {
        // Rows with no default are left out of the list.
        const std::optional<std::string> value = shell::settingDefault(info);
        if (!value) continue;
        std::string word;
        // A ranged valued option is shown with its default value. Every other row is shown as its
        // on or off switch.
        if (info.cliValue && info.range) {
            word = std::string(" ") + info.cliValue + " " + *value;
        } else {
            // Any default other than "1" selects the off switch. A row that lacks the needed
            // switch is skipped.
            const char* option = *value == "1" ? info.cliOn : info.cliOff;
            if (!option) continue;
            word = std::string(" ") + option;
        }
        // Each word carries its own leading space and is wrapped before it would pass column 80.
        // For example, at length 75 a 14-character word gives 89, so it starts a new line at
        // length 15.
        if (lineLength + word.size() > 80) {
            text += "\n ";
            lineLength = 1;
        }
        text += word;
        lineLength += word.size();
    }
    return text + "\n";
}

} // namespace

// defaultsHelp() runs on every call, so the listed defaults always follow the current settings
// table.
std::string crawlHelp() {
    return "Usage: vornak crawl URL [options]\n"
           "\n"
           "Walks the site at URL and saves the accepted pictures and movies into the\n"
           "incoming directory. Every unset option takes the saved setting (or its default);\n"
           "the settings file is $VORNAK_REGISTRY, or $XDG_CONFIG_HOME/vornak/settings.reg.\n"
           "The exclusion list is ./excluded.txt.\n"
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
           "  --thorough              read pages thoroughly: each tag's own attributes, quoted\n"
           "                          names with blanks, no comments, BACKGROUND, srcset and\n"
           "                          data-src pictures; no links to files that are never pages\n"
           "  --no-thorough           read pages the plain way (the default)\n"
           "  --skip-existing         skip pictures whose name is already in the incoming dir\n"
           "  --rename-existing       save them under a numbered name instead\n"
           "  --skip-known            skip pictures the collection holds or you deleted (by\n"
           "                          address, then by content); a different picture that\n"
           "                          shares a name gets a numbered name\n"
           "  --no-skip-known         fetch them again (the default)\n"
           "  --min-size KB           skip pictures smaller than KB kilobytes\n"
           "  --max-size KB           skip pictures larger than KB kilobytes\n"
           "  --crc-prefix            prefix file names with a checksum of their directory\n"
           "  --reverse               take page links from the bottom of pages first\n"
           "  --connections N         keep up to N requests in flight to one site, 1 to 8\n"
           "                          (1 asks for one thing at a time)\n"
           "  --use-exclusions        skip sites on the exclusion list\n"
           "  --ask-password          ask for a login on the terminal instead of skipping\n"
           "                          password-protected sites\n"
           "  --user U --password P   Basic credentials for the start URL's site, sent to\n"
           "                          no other\n"
           "  --proxy HOST[:PORT]     use an HTTP proxy\n"
           "  --proxy-user U          proxy credentials\n"
           "  --proxy-password P\n"
           "  --https, --no-https     follow secure (https) sites over TLS, or not; a test\n"
           "                          authority file may be named in $VORNAK_TLS_CA_FILE\n"
           "  --yes                   create missing directories without asking\n"
           "  --save-settings         save the settings (history included) when done\n"
           "  --resume                go on with the crawl of URL that was cut short (Ctrl-C,\n"
           "                          SIGTERM, a kill, a crash), where it stopped; give the\n"
           "                          options it was started with. Without one: start afresh\n"
           "  --help                  this text\n"
           "\n" +
           defaultsHelp() +
           "\n"
           "Log lines go to standard output; status and progress to standard error.\n"
           "\n"
           "Exit status:\n"
           "  0    the crawl ran to its end\n"
           "  1    it halted on an error (the message is on standard error)\n"
           "  2    usage error\n"
           "  3    the crawl came to rest before its end: a login was cancelled (or the\n"
           "       input ended at a login question); standard error says which site\n"
           "  4    the start URL itself failed (lookup, transport, status 400 or more, or a\n"
           "       password-protected site that was skipped); standard error says why\n"
           "  130  interrupted (Ctrl-C, SIGTERM or SIGHUP stops the crawl: \"Aborted by\n"
           "       user.\"); the crawl is kept, and --resume goes on with it\n";
}

} // namespace vornak::cli
