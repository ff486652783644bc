#pragma once
// Where the settings record meets the crawl engine: a new crawl window (or the headless command)
// starts from the settings, a changed control writes its own setting and sets its option, and
// the engine reads the program-wide values and stores the boxes that Go rewrites through
// CrawlSettings.
//
// Which setting lands on which option is written once, in the settings table (SettingsTable.h);
// the texts of the depth and size boxes are read as numbers there, once, and the option set
// holds the numbers. chkSkipPasswordSites has no setting (checked in every new window); the URL
// box starts with the first history entry.

#include "crawl/CrawlOptions.h"
#include "crawl/UrlHistory.h"
#include "shell/Settings.h"
#include "shell/SettingsTable.h"

#include <optional>
#include <string>

namespace vornak::shell {

// The option set of a new crawl window.
crawl::CrawlOptions crawlOptionsFrom(const TSettings& settings, const crawl::UrlHistory& history);

// Sets the crawl option that `info` lands on from a value in key-file form (flags "1"/"0").
// Nothing for a setting that does not land on the option set.
void applyCrawlSetting(crawl::CrawlOptions& options, const SettingInfo& info,
                       const std::string& text);

// A crawl window's control that shows `info` changed to `text` (key-file form): its option
// takes the value, and its setting is written when it held another one. Only that setting:
// another window may have changed the others since this one opened, and their choice stands.
// Returns whether the setting was written.
bool changeCrawlSetting(TSettings& settings, crawl::CrawlOptions& options, const SettingInfo& info,
                        const std::string& text);

// The option's value in key-file form, for a setting that lands on a plain member of the
// option set; nothing for the typed ones (the depth rule and the size limits, whose texts only
// the boxes hold) and for the settings that do not land there.
std::optional<std::string> crawlOptionText(const crawl::CrawlOptions& options,
                                           const SettingInfo& info);

// Whether the setting lands on the crawl window's option set.
bool landsOnCrawlOptions(const SettingInfo& info);

// The program-wide values the engine reads for each Go.
crawl::ProgramSettings programSettingsFrom(const TSettings& settings);

// The engine's door to the one settings record; it must outlive the engine.
class SettingsForCrawl : public crawl::CrawlSettings {
  public:
    explicit SettingsForCrawl(TSettings& settings) : m_settings(settings) {}
    crawl::ProgramSettings programSettings() const override {
        return programSettingsFrom(m_settings);
    }
    void storeDepth(const std::string& text) override { m_settings.Depth = text; }
    void storeIncoming(const std::string& text) override { m_settings.Incoming = text; }
    void storeTransfer(const std::string& text) override { m_settings.Transfer = text; }

  private:
    TSettings& m_settings;
};

} // namespace vornak::shell
