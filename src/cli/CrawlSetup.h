#pragma once
// How the command line's options land on the crawl: each sets a setting for this run, over the
// saved settings (or their defaults), and the crawl takes its options and program-wide values
// from that record exactly as a new crawl window takes them from the saved one.

#include "cli/CliArguments.h"
#include "crawl/CrawlOptions.h"
#include "crawl/UrlHistory.h"
#include "shell/Settings.h"

namespace vornak::cli {

// The saved record with this run's settings on top.
shell::TSettings settingsForRun(const CrawlArguments& args, const shell::TSettings& saved);

// The crawl window's option set for this run: the URL box holds the command's URL.
crawl::CrawlOptions optionsForRun(const CrawlArguments& args, const shell::TSettings& saved,
                                  const crawl::UrlHistory& history);

// What --save-settings keeps of a run: every crawl option goes back into the record, as the
// window writes its boxes (the depth and size boxes as the run's settings spelled them),
// except the values the table marks as given for this run only (a directory typed with
// --incoming). Program-wide values set on the command line (proxy, --yes) are not kept.
void keepRunOptions(const CrawlArguments& args, const crawl::CrawlOptions& options,
                    shell::TSettings& saved);

} // namespace vornak::cli
