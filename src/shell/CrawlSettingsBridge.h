#pragma once
// Where the settings record meets the crawl engine: a new crawl window (or the headless command)
// starts from the settings, every change of an option is written back at once, and the engine
// reads the program-wide values and stores the boxes that Go rewrites through CrawlSettings.
//
// Which setting lands on which option is written once, in the settings table (SettingsTable.h).
// chkSkipPasswordSites has no setting (checked in every new window); the URL box starts with
// the first history entry.

#include "crawl/CrawlOptions.h"
#include "crawl/UrlHistory.h"
#include "shell/Settings.h"

namespace vornak::shell {

// The option set of a new crawl window.
crawl::CrawlOptions crawlOptionsFrom(const TSettings& settings, const crawl::UrlHistory& history);

// Writes every option that has a setting back into the record (the URL box and
// chkSkipPasswordSites have none).
void storeCrawlOptions(const crawl::CrawlOptions& options, TSettings& settings);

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
