/*
 * Each settings-table entry carries a variant `landing` that says where its value goes: a string
 * or bool member of CrawlOptions, a setter function, or a member of ProgramSettings. The functions
 * here dispatch on that variant, converting key-file text for CrawlOptions. ProgramSettings
 * fields, by contrast, are copied straight from the matching TSettings member.
 */
#include "shell/CrawlSettingsBridge.h"

namespace vornak::shell {

namespace {

using CO = crawl::CrawlOptions;
using PS = crawl::ProgramSettings;

} // namespace

bool landsOnCrawlOptions(const SettingInfo& info) {
    return std::holds_alternative<std::string CO::*>(info.landing) ||
           std::holds_alternative<bool CO::*>(info.landing) ||
           std::holds_alternative<CrawlOptionSetter>(info.landing);
}

void applyCrawlSetting(CO& options, const SettingInfo& info, const std::string& text) {
    if (auto* member = std::get_if<std::string CO::*>(&info.landing)) {
        options.*(*member) = text;
    } else if (auto* flag = std::get_if<bool CO::*>(&info.landing)) {
        // Text that parseFlag rejects leaves the option as it was.
        if (const std::optional<bool> on = parseFlag(text)) options.*(*flag) = *on;
    } else if (auto* setter = std::get_if<CrawlOptionSetter>(&info.landing)) {
        (*setter)(options, text);
    }
}

bool changeCrawlSetting(TSettings& settings, CO& options, const SettingInfo& info,
                        const std::string& text) {
    applyCrawlSetting(options, info, text);
    // The option always takes the value; the setting is written only when its stored text differs,
    // and the result is whatever setSettingText reports.
    if (settingText(settings, info) == text) return false;
    return setSettingText(settings, info, text);
}

std::optional<std::string> crawlOptionText(const CO& options, const SettingInfo& info) {
    // Setter-landed options return nothing because there is no member to read back.
    if (auto* member = std::get_if<std::string CO::*>(&info.landing)) return options.*(*member);
    if (auto* flag = std::get_if<bool CO::*>(&info.landing))
        return std::string(options.*(*flag) ? "1" : "0");
    return std::nullopt;
}

CO crawlOptionsFrom(const TSettings& settings, const crawl::UrlHistory& history) {
    CO options;
    // An empty history gives an empty URL box.
    options.urlText = history.items.empty() ? std::string() : history.items.front();
    for (const SettingInfo& info : settingsTable())
        if (landsOnCrawlOptions(info))
            applyCrawlSetting(options, info, settingText(settings, info));
    // Checked in every new window; it has no setting.
    options.chkSkipPasswordSites = true;
    return options;
}

PS programSettingsFrom(const TSettings& settings) {
    PS program;
    for (const SettingInfo& info : settingsTable()) {
        if (auto* text = std::get_if<std::string PS::*>(&info.landing))
            program.*(*text) = settings.*std::get<std::string TSettings::*>(info.field);
        else if (auto* flag = std::get_if<bool PS::*>(&info.landing))
            program.*(*flag) = settings.*std::get<bool TSettings::*>(info.field);
    }
    return program;
}

} // namespace vornak::shell
