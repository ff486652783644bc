/*
 * Layers the command line's settings over a copy of the saved record, turns that record into crawl
 * options carrying the command's URL, and for --save-settings writes the run's options back into
 * the saved record.
 */
#include "cli/CrawlSetup.h"

#include "shell/CrawlSettingsBridge.h"
#include "shell/SettingsTable.h"

namespace vornak::cli {

shell::TSettings settingsForRun(const CrawlArguments& args, const shell::TSettings& saved) {
    shell::TSettings run = saved;
    for (const auto& [name, value] : args.settings)
        if (const shell::SettingInfo* info = shell::findSetting(name))
            shell::setSettingText(run, *info, value);
    return run;
}

crawl::CrawlOptions optionsForRun(const CrawlArguments& args, const shell::TSettings& saved,
                                  const crawl::UrlHistory& history) {
    crawl::CrawlOptions options = shell::crawlOptionsFrom(settingsForRun(args, saved), history);
    options.urlText = args.url;
    // Asking for a password means password-protected sites are crawled rather than skipped.
    if (args.askPassword) options.chkSkipPasswordSites = false;
    return options;
}

void keepRunOptions(const CrawlArguments& args, const crawl::CrawlOptions& options,
                    shell::TSettings& saved) {
    // The typed options (depth, sizes) keep the texts the run read them from.
    const shell::TSettings run = settingsForRun(args, saved);
    for (const shell::SettingInfo& info : shell::settingsTable()) {
        if (!shell::landsOnCrawlOptions(info)) continue;
        if (info.cliForThisRunOnly && args.setting(info.name)) continue;
        // Where the options give no text for this entry, the text of the run's own setting is
        // kept.
        shell::setSettingText(
            saved, info,
            shell::crawlOptionText(options, info).value_or(shell::settingText(run, info)));
    }
}

} // namespace vornak::cli
