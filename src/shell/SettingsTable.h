#pragma once
// Every persistent setting, described once: its value name in the key file, its type, its
// default, where it is saved, and where it lands in the crawl's option set, in the program-wide
// values the engine reads and on the command line. The settings store loads and saves from
// this table, the crawl option bridge copies through it, the command line takes its switches
// and defaults from it, and a window that shows a setting addresses it by its value name here
// instead of keeping a mapping of its own.

#include "crawl/CrawlOptions.h"
#include "shell/Settings.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace vornak::shell {

enum class SettingType { Text, Flag, Integer, History };

// The record's member that holds the setting; none for the URL history, which is a list.
using SettingField = std::variant<std::monostate, std::string TSettings::*, bool TSettings::*,
                                  std::int32_t TSettings::*>;

// Sets a typed crawl option (a part of the depth rule or of a size limit) from the setting's
// text in key-file form: the one place where that text is read as a number.
using CrawlOptionSetter = void (*)(crawl::CrawlOptions&, const std::string& text);

// Where a new crawl window takes the setting from (and a changed control sets), or the
// program-wide value the engine reads for each Go. None for settings the crawl never sees.
using CrawlLanding =
    std::variant<std::monostate, std::string crawl::CrawlOptions::*, bool crawl::CrawlOptions::*,
                 CrawlOptionSetter, std::string crawl::ProgramSettings::*,
                 bool crawl::ProgramSettings::*>;

// Load rules of a text value.
enum SettingRule : unsigned {
    kZeroReadsEmpty = 1u,    // a stored "0" stands for nothing
    kEmptyTakesDefault = 2u, // nothing stored (or nothing left) gives the default
};

// The values an integer setting may take, both ends included.
struct IntegerRange {
    std::int32_t least;
    std::int32_t most;
    bool holds(std::int64_t value) const { return value >= least && value <= most; }
};

// One row of the table. The rows name their columns (designated initialisers); a column a
// row leaves out keeps the default here.
struct SettingInfo {
    const char* name = nullptr; // value name in the key file, spelled exactly as stored
    SettingField field{};
    // The default in key-file form ("1"/"0" for flags, decimal for integers); nullptr when the
    // default is computed (computedDefault) or when the setting has none of its own (the main
    // window's bounds keep whatever the frame put there before loading).
    const char* defaultValue = nullptr;
    std::string (*computedDefault)() = nullptr;
    int saveRank = 0; // position in the save order; the table itself is in load order
    unsigned rules = 0;
    // An integer's allowed values: a stored value outside them reads as the default, setting
    // one from text refuses it, and the command line calls it a usage error.
    std::optional<IntegerRange> range{};
    CrawlLanding landing{};
    // Command line: for a flag, the switch that turns it on and the one that turns it off; for
    // a text, the option that takes its value. Each may be missing.
    const char* cliOn = nullptr;
    const char* cliOff = nullptr;
    const char* cliValue = nullptr;
    bool cliNumber = false;            // the option's value must be a non-negative decimal number
    const char* cliAlsoSets = nullptr; // "Name=value": a second setting the option sets for the run
    bool cliForThisRunOnly = false;    // a value given on the command line is never saved

    SettingType type() const;
};

// All settings, in load order. The URL history ("Item0".."Item7") is one entry.
std::span<const SettingInfo> settingsTable();
// The entry named `name` (exactly as spelled in the key file), or nullptr.
const SettingInfo* findSetting(std::string_view name);
// The entries in save order.
std::span<const SettingInfo* const> settingsInSaveOrder();

// The setting's value in key-file form: flags "1"/"0", integers in decimal.
std::string settingText(const TSettings& settings, const SettingInfo& info);
// Sets the setting from its key-file form. A flag takes any non-zero number as on. False (and
// nothing changed) for an integer or flag that is not a number, an integer outside its range,
// and the history entry.
bool setSettingText(TSettings& settings, const SettingInfo& info, const std::string& text);
// A flag's key-file form: any non-zero number is on; nothing for a text that is no number.
std::optional<bool> parseFlag(const std::string& text);
// The default in key-file form; nullopt for a setting without a default of its own.
std::optional<std::string> settingDefault(const SettingInfo& info);

// Names of the URL history values: "Item" followed by the index, no padding.
std::string historyValueName(std::size_t index);
inline constexpr int kHistoryValues = 8;

} // namespace vornak::shell
