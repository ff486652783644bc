#include "shell/CrawlSettingsBridge.h"

#include "shell/SettingsTable.h"

namespace vornak::shell {

namespace {

// Calls `copy(setting member, landing member)` for every setting that lands in `Target`
// (CrawlOptions or ProgramSettings), with the two members of one type.
template <typename Target, typename Copy> void forEachLanding(Copy&& copy) {
    for (const SettingInfo& info : settingsTable()) {
        if (auto* text = std::get_if<std::string Target::*>(&info.landing))
            copy(std::get<std::string TSettings::*>(info.field), *text);
        else if (auto* flag = std::get_if<bool Target::*>(&info.landing))
            copy(std::get<bool TSettings::*>(info.field), *flag);
        if constexpr (std::is_same_v<Target, crawl::CrawlOptions>) {
            if (auto* number = std::get_if<int Target::*>(&info.landing))
                copy(std::get<std::int32_t TSettings::*>(info.field), *number);
        }
    }
}

} // namespace

crawl::CrawlOptions crawlOptionsFrom(const TSettings& settings, const crawl::UrlHistory& history) {
    crawl::CrawlOptions options;
    options.urlText = history.items.empty() ? std::string() : history.items.front();
    forEachLanding<crawl::CrawlOptions>(
        [&](auto field, auto member) { options.*member = settings.*field; });
    // Checked in every new window; it has no setting.
    options.chkSkipPasswordSites = true;
    return options;
}

void storeCrawlOptions(const crawl::CrawlOptions& options, TSettings& settings) {
    forEachLanding<crawl::CrawlOptions>(
        [&](auto field, auto member) { settings.*field = options.*member; });
}

crawl::ProgramSettings programSettingsFrom(const TSettings& settings) {
    crawl::ProgramSettings program;
    forEachLanding<crawl::ProgramSettings>(
        [&](auto field, auto member) { program.*member = settings.*field; });
    return program;
}

} // namespace vornak::shell
