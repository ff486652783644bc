#include "shell/SettingsTable.h"

#include <algorithm>
#include <array>
#include <charconv>

namespace vornak::shell {

namespace {

using CO = crawl::CrawlOptions;
using PS = crawl::ProgramSettings;

// One row per setting, in load order. Columns: value name, record member, default (key-file
// form), computed default, save rank, load rules, crawl landing, command line: switch on,
// switch off, valued option, value must be a number, second setting it sets, for this run only.
// clang-format off
const SettingInfo kTable[] = {
    {"Incoming", &TSettings::Incoming, nullptr, &TSettings::defaultIncoming, 1, kZeroReadsEmpty | kEmptyTakesDefault, &CO::incomingDir, nullptr, nullptr, "--incoming", false, "UseSaveDir=0", true},
    {"Transfer", &TSettings::Transfer, nullptr, &TSettings::defaultTransfer, 2, kZeroReadsEmpty | kEmptyTakesDefault, &CO::xferDir, nullptr, nullptr, "--transfer", false, nullptr, false},
    {"Proxy", &TSettings::Proxy, "", nullptr, 3, kZeroReadsEmpty, &PS::Proxy, nullptr, nullptr, nullptr, false, nullptr, false},
    {"ProxyPort", &TSettings::ProxyPort, "", nullptr, 4, kZeroReadsEmpty, &PS::ProxyPort, nullptr, nullptr, nullptr, false, nullptr, false},
    {"ProxyUsername", &TSettings::ProxyUsername, "", nullptr, 5, kZeroReadsEmpty, &PS::ProxyUsername, nullptr, nullptr, "--proxy-user", false, nullptr, false},
    {"ProxyPassword", &TSettings::ProxyPassword, "", nullptr, 6, kZeroReadsEmpty, &PS::ProxyPassword, nullptr, nullptr, "--proxy-password", false, nullptr, false},
    {"SaveDir", &TSettings::SaveDir, nullptr, &TSettings::defaultSaveDir, 7, kZeroReadsEmpty | kEmptyTakesDefault, &PS::SaveDir, nullptr, nullptr, nullptr, false, nullptr, false},
    {"Depth", &TSettings::Depth, "2", nullptr, 8, kZeroReadsEmpty | kEmptyTakesDefault, &CO::recurseDepth, nullptr, nullptr, nullptr, false, nullptr, false},
    {"MinSize", &TSettings::MinSize, "", nullptr, 10, kZeroReadsEmpty, &CO::minSize, nullptr, nullptr, "--min-size", true, "MinSizeCheck=1", false},
    {"MaxSize", &TSettings::MaxSize, "", nullptr, 11, kZeroReadsEmpty, &CO::maxSize, nullptr, nullptr, "--max-size", true, "MaxSizeCheck=1", false},
    {"UseProxy", &TSettings::UseProxy, "0", nullptr, 12, 0, &PS::UseProxy, nullptr, nullptr, nullptr, false, nullptr, false},
    {"fitToScreen", &TSettings::fitToScreen, "1", nullptr, 36, 0, {}, nullptr, nullptr, nullptr, false, nullptr, false},
    {"SaveURL", &TSettings::SaveURL, "1", nullptr, 13, 0, &PS::SaveURL, nullptr, nullptr, nullptr, false, nullptr, false},
    {"UseSaveDir", &TSettings::UseSaveDir, "1", nullptr, 14, 0, &PS::UseSaveDir, nullptr, nullptr, nullptr, false, nullptr, false},
    {"AVICheck", &TSettings::AVICheck, "0", nullptr, 16, 0, &CO::chkAVI, "--avi", "--no-avi", nullptr, false, nullptr, false},
    {"MPGCheck", &TSettings::MPGCheck, "0", nullptr, 17, 0, &CO::chkMPG, "--mpg", "--no-mpg", nullptr, false, nullptr, false},
    {"GIFCheck", &TSettings::GIFCheck, "1", nullptr, 18, 0, &CO::chkGIF, "--gif", "--no-gif", nullptr, false, nullptr, false},
    {"JPGCheck", &TSettings::JPGCheck, "1", nullptr, 19, 0, &CO::chkJPG, "--jpg", "--no-jpg", nullptr, false, nullptr, false},
    {"WalkOffsite", &TSettings::WalkOffsite, "1", nullptr, 20, 0, &CO::walkOffsite, "--onsite", "--offsite", nullptr, false, nullptr, false},
    {"GetTwice", &TSettings::GetTwice, "1", nullptr, 21, 0, &CO::getTwice, nullptr, nullptr, nullptr, false, nullptr, false},
    {"GetSame", &TSettings::GetSame, "1", nullptr, 22, 0, &CO::chkSameName, "--skip-existing", "--rename-existing", nullptr, false, nullptr, false},
    {"GetClickable", &TSettings::GetClickable, "1", nullptr, 23, 0, &CO::chkThumbnails, "--skip-clickable", "--get-clickable", nullptr, false, nullptr, false},
    {"MinSizeCheck", &TSettings::MinSizeCheck, "0", nullptr, 26, 0, &CO::chkMinSize, nullptr, nullptr, nullptr, false, nullptr, false},
    {"MaxSizeCheck", &TSettings::MaxSizeCheck, "0", nullptr, 25, 0, &CO::chkMaxSize, nullptr, nullptr, nullptr, false, nullptr, false},
    {"AutoCreate", &TSettings::AutoCreate, "1", nullptr, 15, 0, &PS::AutoCreate, "--yes", nullptr, nullptr, false, nullptr, false},
    {"ExtraLevel", &TSettings::ExtraLevel, "0", nullptr, 24, 0, &CO::chkExtraLevel, "--extra-level", nullptr, nullptr, false, nullptr, false},
    {"AutoClose", &TSettings::AutoClose, "0", nullptr, 30, 0, &CO::chkAutoClose, nullptr, nullptr, nullptr, false, nullptr, false},
    {"OpenImageViewer", &TSettings::OpenImageViewer, "1", nullptr, 31, 0, {}, nullptr, nullptr, nullptr, false, nullptr, false},
    {"OpenWebsite", &TSettings::OpenWebsite, "1", nullptr, 32, 0, {}, nullptr, nullptr, nullptr, false, nullptr, false},
    {"OpenBrowser", &TSettings::OpenBrowser, "1", nullptr, 33, 0, {}, nullptr, nullptr, nullptr, false, nullptr, false},
    {"MaxCollision", &TSettings::MaxCollision, "0", nullptr, 34, 0, &CO::chkMaxCollision, "--crc-prefix", nullptr, nullptr, false, nullptr, false},
    {"FinalOffsite", &TSettings::FinalOffsite, "0", nullptr, 35, 0, &CO::chkStayOnFinalDepth, "--offsite-except-final", nullptr, nullptr, false, nullptr, false},
    {"ReverseOrder", &TSettings::ReverseOrder, "0", nullptr, 27, 0, &CO::chkReverseOrder, "--reverse", nullptr, nullptr, false, nullptr, false},
    {"DontExclude", &TSettings::DontExclude, "1", nullptr, 28, 0, &CO::chkDontExclude, nullptr, "--use-exclusions", nullptr, false, nullptr, false},
    {"DontRemember", &TSettings::DontRemember, "0", nullptr, 29, 0, &PS::DontRemember, nullptr, nullptr, nullptr, false, nullptr, false},
    {"Top", &TSettings::Top, nullptr, nullptr, 37, 0, {}, nullptr, nullptr, nullptr, false, nullptr, false},
    {"Left", &TSettings::Left, nullptr, nullptr, 38, 0, {}, nullptr, nullptr, nullptr, false, nullptr, false},
    {"Height", &TSettings::Height, nullptr, nullptr, 39, 0, {}, nullptr, nullptr, nullptr, false, nullptr, false},
    {"Width", &TSettings::Width, nullptr, nullptr, 40, 0, {}, nullptr, nullptr, nullptr, false, nullptr, false},
    {"WindowState", &TSettings::WindowState, "0", nullptr, 41, 0, {}, nullptr, nullptr, nullptr, false, nullptr, false},
    {"DepthCheck", &TSettings::DepthCheck, "1", nullptr, 9, 0, &CO::depthCheck, nullptr, nullptr, nullptr, false, nullptr, false},
    {"Item", {}, nullptr, nullptr, 42, 0, {}, nullptr, nullptr, nullptr, false, nullptr, false},
    {"UpdateServer", &TSettings::UpdateServer, TSettings::kDefaultUpdateServer, nullptr, 43, kEmptyTakesDefault, {}, nullptr, nullptr, nullptr, false, nullptr, false},
    {"HomePage", &TSettings::HomePage, TSettings::kDefaultHomePage, nullptr, 44, kEmptyTakesDefault, {}, nullptr, nullptr, nullptr, false, nullptr, false},
    // Last in both orders: a key written before the option existed loads everything else.
    {"ThoroughReading", &TSettings::ThoroughReading, "0", nullptr, 45, 0, &CO::chkThorough, "--thorough", "--no-thorough", nullptr, false, nullptr, false},
};
// clang-format on

constexpr std::size_t kCount = std::size(kTable);

std::array<const SettingInfo*, kCount> makeSaveOrder() {
    std::array<const SettingInfo*, kCount> order{};
    for (std::size_t i = 0; i < kCount; ++i)
        order[i] = &kTable[i];
    std::sort(order.begin(), order.end(),
              [](const SettingInfo* a, const SettingInfo* b) { return a->saveRank < b->saveRank; });
    return order;
}

std::optional<std::int32_t> parseInteger(const std::string& text) {
    std::int32_t value = 0;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc() || ptr != end) return std::nullopt;
    return value;
}

} // namespace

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

const SettingInfo* findSetting(std::string_view name) {
    for (const SettingInfo& info : kTable)
        if (name == info.name) return &info;
    return nullptr;
}

std::span<const SettingInfo* const> settingsInSaveOrder() {
    static const std::array<const SettingInfo*, kCount> order = makeSaveOrder();
    return order;
}

std::string settingText(const TSettings& settings, const SettingInfo& info) {
    switch (info.type()) {
    case SettingType::Text:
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

bool setSettingText(TSettings& settings, const SettingInfo& info, const std::string& text) {
    switch (info.type()) {
    case SettingType::Text:
        settings.*std::get<1>(info.field) = text;
        return true;
    case SettingType::Flag:
    case SettingType::Integer: {
        const std::optional<std::int32_t> number = parseInteger(text);
        if (!number) return false;
        if (info.type() == SettingType::Flag)
            settings.*std::get<2>(info.field) = *number != 0;
        else
            settings.*std::get<3>(info.field) = *number;
        return true;
    }
    case SettingType::History:
        break;
    }
    return false;
}

std::optional<std::string> settingDefault(const SettingInfo& info) {
    if (info.computedDefault) return info.computedDefault();
    if (info.defaultValue) return std::string(info.defaultValue);
    return std::nullopt;
}

std::string historyValueName(std::size_t index) {
    return "Item" + std::to_string(index);
}

} // namespace vornak::shell
