/*
 * Holds the one table of persistent settings, in load order, and the functions that move a setting
 * between a TSettings field and its key-file text. Each row reaches its field through a variant of
 * member pointers, and the variant's alternative index decides the setting's type, so type(),
 * settingText and setSettingText all switch on it. Numbers are read strictly with std::from_chars,
 * and a text that fails to read changes nothing. The save order is a separate array of row
 * pointers sorted by saveRank and built on the first call to settingsInSaveOrder. The land
 * functions turn a setting's text into typed crawl options.
 */
#include "shell/SettingsTable.h"

#include <algorithm>
#include <array>
#include <charconv>

namespace vornak::shell {

namespace {

using CO = crawl::CrawlOptions;
using PS = crawl::ProgramSettings;

// Accepts only a whole text that is a decimal int32 with an optional leading minus: "12" gives 12
// and "-3" gives -3. The texts "", " 1", "+1", "12a" (parsing stops at the a, short of end) and
// "3000000000" (out of int32 range) all give nothing.
std::optional<std::int32_t> parseInteger(const std::string& text) {
    std::int32_t value = 0;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc() || ptr != end) return std::nullopt;
    return value;
}

// A flag in key-file form; what is no number changes nothing.
void setFlag(bool& flag, const std::string& text) {
    // Through parseFlag, "0" turns the flag off, any other number such as "2" or "-1" turns it on,
    // and a text like "yes" leaves it as it was.
    if (const std::optional<bool> on = parseFlag(text)) flag = *on;
}

// The typed landings: each reads its setting's text once, into the option set.
void landDepthChoice(CO& options, const std::string& text) {
    // Any integer is copied as it is; a text that is no number leaves the previous choice.
    if (const std::optional<std::int32_t> code = parseInteger(text)) options.depth.choice = *code;
}
// The same bounds feed the Connections row's range column, so setSettingText refuses a count
// outside them, and landConnections below, so loading and landing agree.
constexpr IntegerRange kConnectionsRange{crawl::kMinConnections, crawl::kMaxConnections};
// The build fails if the crawl's default count stops matching the "6" written as the Connections
// row's defaultValue.
static_assert(crawl::kDefaultConnections == 6, "the Connections row spells the default");

void landConnections(CO& options, const std::string& text) {
    const std::optional<std::int32_t> count = parseInteger(text);
    if (count && kConnectionsRange.holds(*count)) options.connections = *count;
}
// The depth box takes the text unparsed; crawl::setDepthBox decides how to read it.
void landDepthBox(CO& options, const std::string& text) {
    crawl::setDepthBox(options.depth, text);
}
// Each size limit is landed from two rows: the check goes through setFlag, so a non-numeric text
// keeps its current state, and the box text is handed unparsed to crawl::setSizeBox.
void landMinSizeCheck(CO& options, const std::string& text) {
    setFlag(options.minSize.checked, text);
}
void landMinSizeBox(CO& options, const std::string& text) {
    crawl::setSizeBox(options.minSize, text);
}
void landMaxSizeCheck(CO& options, const std::string& text) {
    setFlag(options.maxSize.checked, text);
}
void landMaxSizeBox(CO& options, const std::string& text) {
    crawl::setSizeBox(options.maxSize, text);
}

// One row per setting, in load order. A column left out of a row holds its default: no
// default value, no load rules, no crawl landing, no command-line option.
const SettingInfo kTable[] = {
    {.name = "Incoming",
     .field = &TSettings::Incoming,
     .computedDefault = &TSettings::defaultIncoming,
     .saveRank = 1,
     .rules = kZeroReadsEmpty | kEmptyTakesDefault,
     .landing = &CO::incomingDir,
     .cliValue = "--incoming",
     .cliAlsoSets = "UseSaveDir=0",
     .cliForThisRunOnly = true},
    {.name = "Transfer",
     .field = &TSettings::Transfer,
     .computedDefault = &TSettings::defaultTransfer,
     .saveRank = 2,
     .rules = kZeroReadsEmpty | kEmptyTakesDefault,
     .landing = &CO::xferDir,
     .cliValue = "--transfer"},
    {.name = "Proxy",
     .field = &TSettings::Proxy,
     .defaultValue = "",
     .saveRank = 3,
     .rules = kZeroReadsEmpty,
     .landing = &PS::Proxy},
    {.name = "ProxyPort",
     .field = &TSettings::ProxyPort,
     .defaultValue = "",
     .saveRank = 4,
     .rules = kZeroReadsEmpty,
     .landing = &PS::ProxyPort},
    {.name = "ProxyUsername",
     .field = &TSettings::ProxyUsername,
     .defaultValue = "",
     .saveRank = 5,
     .rules = kZeroReadsEmpty,
     .landing = &PS::ProxyUsername,
     .cliValue = "--proxy-user"},
    {.name = "ProxyPassword",
     .field = &TSettings::ProxyPassword,
     .defaultValue = "",
     .saveRank = 6,
     .rules = kZeroReadsEmpty,
     .landing = &PS::ProxyPassword,
     .cliValue = "--proxy-password"},
    {.name = "SaveDir",
     .field = &TSettings::SaveDir,
     .computedDefault = &TSettings::defaultSaveDir,
     .saveRank = 7,
     .rules = kZeroReadsEmpty | kEmptyTakesDefault,
     .landing = &PS::SaveDir},
    {.name = "Depth",
     .field = &TSettings::Depth,
     .defaultValue = "2",
     .saveRank = 8,
     .rules = kZeroReadsEmpty | kEmptyTakesDefault,
     .landing = &landDepthBox},
    {.name = "MinSize",
     .field = &TSettings::MinSize,
     .defaultValue = "",
     .saveRank = 10,
     .rules = kZeroReadsEmpty,
     .landing = &landMinSizeBox,
     .cliValue = "--min-size",
     .cliNumber = true,
     .cliAlsoSets = "MinSizeCheck=1"},
    {.name = "MaxSize",
     .field = &TSettings::MaxSize,
     .defaultValue = "",
     .saveRank = 11,
     .rules = kZeroReadsEmpty,
     .landing = &landMaxSizeBox,
     .cliValue = "--max-size",
     .cliNumber = true,
     .cliAlsoSets = "MaxSizeCheck=1"},
    {.name = "UseProxy",
     .field = &TSettings::UseProxy,
     .defaultValue = "0",
     .saveRank = 12,
     .landing = &PS::UseProxy},
    {.name = "fitToScreen", .field = &TSettings::fitToScreen, .defaultValue = "1", .saveRank = 36},
    {.name = "SaveURL",
     .field = &TSettings::SaveURL,
     .defaultValue = "1",
     .saveRank = 13,
     .landing = &PS::SaveURL},
    {.name = "UseSaveDir",
     .field = &TSettings::UseSaveDir,
     .defaultValue = "1",
     .saveRank = 14,
     .landing = &PS::UseSaveDir},
    {.name = "AVICheck",
     .field = &TSettings::AVICheck,
     .defaultValue = "0",
     .saveRank = 16,
     .landing = &CO::chkAVI,
     .cliOn = "--avi",
     .cliOff = "--no-avi"},
    {.name = "MPGCheck",
     .field = &TSettings::MPGCheck,
     .defaultValue = "0",
     .saveRank = 17,
     .landing = &CO::chkMPG,
     .cliOn = "--mpg",
     .cliOff = "--no-mpg"},
    {.name = "GIFCheck",
     .field = &TSettings::GIFCheck,
     .defaultValue = "1",
     .saveRank = 18,
     .landing = &CO::chkGIF,
     .cliOn = "--gif",
     .cliOff = "--no-gif"},
    {.name = "JPGCheck",
     .field = &TSettings::JPGCheck,
     .defaultValue = "1",
     .saveRank = 19,
     .landing = &CO::chkJPG,
     .cliOn = "--jpg",
     .cliOff = "--no-jpg"},
    {.name = "WalkOffsite",
     .field = &TSettings::WalkOffsite,
     .defaultValue = "1",
     .saveRank = 20,
     .landing = &CO::walkOffsite,
     .cliOn = "--onsite",
     .cliOff = "--offsite"},
    {.name = "GetTwice",
     .field = &TSettings::GetTwice,
     .defaultValue = "1",
     .saveRank = 21,
     .landing = &CO::getTwice},
    {.name = "GetSame",
     .field = &TSettings::GetSame,
     .defaultValue = "1",
     .saveRank = 22,
     .landing = &CO::chkSameName,
     .cliOn = "--skip-existing",
     .cliOff = "--rename-existing"},
    {.name = "GetClickable",
     .field = &TSettings::GetClickable,
     .defaultValue = "1",
     .saveRank = 23,
     .landing = &CO::chkThumbnails,
     .cliOn = "--skip-clickable",
     .cliOff = "--get-clickable"},
    {.name = "MinSizeCheck",
     .field = &TSettings::MinSizeCheck,
     .defaultValue = "0",
     .saveRank = 26,
     .landing = &landMinSizeCheck},
    {.name = "MaxSizeCheck",
     .field = &TSettings::MaxSizeCheck,
     .defaultValue = "0",
     .saveRank = 25,
     .landing = &landMaxSizeCheck},
    {.name = "AutoCreate",
     .field = &TSettings::AutoCreate,
     .defaultValue = "1",
     .saveRank = 15,
     .landing = &PS::AutoCreate,
     .cliOn = "--yes"},
    {.name = "ExtraLevel",
     .field = &TSettings::ExtraLevel,
     .defaultValue = "0",
     .saveRank = 24,
     .landing = &CO::chkExtraLevel,
     .cliOn = "--extra-level"},
    {.name = "AutoClose",
     .field = &TSettings::AutoClose,
     .defaultValue = "0",
     .saveRank = 30,
     .landing = &CO::chkAutoClose},
    {.name = "OpenImageViewer",
     .field = &TSettings::OpenImageViewer,
     .defaultValue = "1",
     .saveRank = 31},
    {.name = "OpenWebsite", .field = &TSettings::OpenWebsite, .defaultValue = "1", .saveRank = 32},
    {.name = "OpenBrowser", .field = &TSettings::OpenBrowser, .defaultValue = "1", .saveRank = 33},
    {.name = "MaxCollision",
     .field = &TSettings::MaxCollision,
     .defaultValue = "0",
     .saveRank = 34,
     .landing = &CO::chkMaxCollision,
     .cliOn = "--crc-prefix"},
    {.name = "FinalOffsite",
     .field = &TSettings::FinalOffsite,
     .defaultValue = "0",
     .saveRank = 35,
     .landing = &CO::chkStayOnFinalDepth,
     .cliOn = "--offsite-except-final"},
    {.name = "ReverseOrder",
     .field = &TSettings::ReverseOrder,
     .defaultValue = "0",
     .saveRank = 27,
     .landing = &CO::chkReverseOrder,
     .cliOn = "--reverse"},
    {.name = "DontExclude",
     .field = &TSettings::DontExclude,
     .defaultValue = "1",
     .saveRank = 28,
     .landing = &CO::chkDontExclude,
     .cliOff = "--use-exclusions"},
    {.name = "DontRemember",
     .field = &TSettings::DontRemember,
     .defaultValue = "0",
     .saveRank = 29,
     .landing = &PS::DontRemember},
    {.name = "Top", .field = &TSettings::Top, .saveRank = 37},
    {.name = "Left", .field = &TSettings::Left, .saveRank = 38},
    {.name = "Height", .field = &TSettings::Height, .saveRank = 39},
    {.name = "Width", .field = &TSettings::Width, .saveRank = 40},
    {.name = "WindowState", .field = &TSettings::WindowState, .defaultValue = "0", .saveRank = 41},
    {.name = "DepthCheck",
     .field = &TSettings::DepthCheck,
     .defaultValue = "1",
     .saveRank = 9,
     .landing = &landDepthChoice},
    {.name = "Item", .field = {}, .saveRank = 42},
    {.name = "UpdateServer",
     .field = &TSettings::UpdateServer,
     .defaultValue = TSettings::kDefaultUpdateServer,
     .saveRank = 43,
     .rules = kEmptyTakesDefault},
    {.name = "HomePage",
     .field = &TSettings::HomePage,
     .defaultValue = TSettings::kDefaultHomePage,
     .saveRank = 44,
     .rules = kEmptyTakesDefault},
    // Last in both orders: a key written before the option existed loads everything else.
    {.name = "ThoroughReading",
     .field = &TSettings::ThoroughReading,
     .defaultValue = "0",
     .saveRank = 45,
     .landing = &CO::chkThorough,
     .cliOn = "--thorough",
     .cliOff = "--no-thorough"},
    {.name = "SecureSites",
     .field = &TSettings::SecureSites,
     .defaultValue = "0",
     .saveRank = 46,
     .landing = &PS::SecureSites,
     .cliOn = "--https",
     .cliOff = "--no-https"},
    {.name = "SkipKnown",
     .field = &TSettings::SkipKnown,
     .defaultValue = "0",
     .saveRank = 47,
     .landing = &CO::chkSkipKnown,
     .cliOn = "--skip-known",
     .cliOff = "--no-skip-known"},
    {.name = "Connections",
     .field = &TSettings::Connections,
     .defaultValue = "6",
     .saveRank = 48,
     .range = kConnectionsRange,
     .landing = &landConnections,
     .cliValue = "--connections",
     .cliNumber = true},
};

// Counts every row, the history row "Item" included.
constexpr std::size_t kCount = std::size(kTable);

// The table's ranks run from 1 to 48 with none repeated, so the unstable std::sort still gives one
// fixed order. For example, DepthCheck, 41st in load order, has rank 9 and is saved right after
// Depth (rank 8), while fitToScreen, 12th in load order, is saved 36th. Two rows given the same
// rank would come out in an unspecified order.
std::array<const SettingInfo*, kCount> makeSaveOrder() {
    std::array<const SettingInfo*, kCount> order{};
    for (std::size_t i = 0; i < kCount; ++i)
        order[i] = &kTable[i];
    std::sort(order.begin(), order.end(),
              [](const SettingInfo* a, const SettingInfo* b) { return a->saveRank < b->saveRank; });
    return order;
}

} // namespace

// The case numbers follow the order of SettingField's alternatives (string, bool, int32 after
// monostate), so reordering the variant means changing them too. Index 0, the monostate of the
// "Item" row, falls to the default and reads as the history.
SettingType SettingInfo::type() const {
    switch (field.index()) {
    case 1:
        return SettingType::Text;
    case 2:
        return SettingType::Flag;
    case 3:
        return SettingType::Integer;
    default:
        return SettingType::History;
    }
}

std::span<const SettingInfo> settingsTable() {
    return kTable;
}

// This is a linear, case-sensitive comparison of the whole name: "Item" finds the history row,
// while "Item0" or "depth" give nullptr.
const SettingInfo* findSetting(std::string_view name) {
    for (const SettingInfo& info : kTable)
        if (name == info.name) return &info;
    return nullptr;
}

std::span<const SettingInfo* const> settingsInSaveOrder() {
    // As a function-local static, the order is built once, on the first call, with thread-safe
    // initialisation; the returned span points into it.
    static const std::array<const SettingInfo*, kCount> order = makeSaveOrder();
    return order;
}

// Flags become "1" or "0" and integers their decimal text, so a DepthCheck of -3 gives "-3". The
// history row has no single value and gives an empty string.
std::string settingText(const TSettings& settings, const SettingInfo& info) {
    switch (info.type()) {
    case SettingType::Text:
        // Each std::get index matches the case that type() returns for it, so the get cannot throw
        // here.
        return settings.*std::get<1>(info.field);
    case SettingType::Flag:
        return settings.*std::get<2>(info.field) ? "1" : "0";
    case SettingType::Integer:
        return std::to_string(settings.*std::get<3>(info.field));
    case SettingType::History:
        break;
    }
    return {};
}

// A text value is stored exactly as given: the row's rules (kZeroReadsEmpty, kEmptyTakesDefault)
// are not applied here, so "0" stays "0".
bool setSettingText(TSettings& settings, const SettingInfo& info, const std::string& text) {
    switch (info.type()) {
    case SettingType::Text:
        settings.*std::get<1>(info.field) = text;
        return true;
    case SettingType::Flag:
    case SettingType::Integer: {
        // Both checks run before anything is written, so a refused text leaves the field
        // unchanged. For example, Connections given "abc" or a count outside kConnectionsRange
        // returns false, while a flag given "2" is stored as true.
        const std::optional<std::int32_t> number = parseInteger(text);
        if (!number) return false;
        if (info.range && !info.range->holds(*number)) return false;
        if (info.type() == SettingType::Flag)
            settings.*std::get<2>(info.field) = *number != 0;
        else
            settings.*std::get<3>(info.field) = *number;
        return true;
    }
    // The history row cannot be set from one text and always gives false.
    case SettingType::History:
        break;
    }
    return false;
}

// "-1" and "7" read as on, "0" as off, and "yes" or "" as nothing, so callers can keep the current
// value.
std::optional<bool> parseFlag(const std::string& text) {
    const std::optional<std::int32_t> number = parseInteger(text);
    if (!number) return std::nullopt;
    return *number != 0;
}

// A computed default wins over a written one. Proxy's "" comes back as an empty string, which
// differs from the nullopt returned for rows with neither, such as Top, Left, Height, Width and
// the history.
std::optional<std::string> settingDefault(const SettingInfo& info) {
    if (info.computedDefault) return info.computedDefault();
    if (info.defaultValue) return std::string(info.defaultValue);
    return std::nullopt;
}

// Index 0 gives "Item0" and 7 gives "Item7"; there is no padding, so 10 would give "Item10".
std::string historyValueName(std::size_t index) {
    return "Item" + std::to_string(index);
}

} // namespace vornak::shell
