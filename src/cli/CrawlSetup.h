#pragma once
// How the command line's options land on the crawl's option set and program settings. Every
// option the user did not give leaves the value taken from the saved settings.

#include "cli/CliArguments.h"
#include "crawl/CrawlOptions.h"

namespace vornak::cli {

// Applies `args` over `options` and `program` (both filled from the saved settings before).
// --incoming switches the save-directory rule off for this run: a directory typed on the
// command line is where the pictures go.
void applyArguments(const CrawlArguments& args, crawl::CrawlOptions& options,
                    crawl::ProgramSettings& program);

} // namespace vornak::cli
