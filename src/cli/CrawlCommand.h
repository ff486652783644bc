#pragma once
// `vornak crawl`: one crawl without a window, over the same engine as the crawl window.

#include "cli/CliArguments.h"

#include <cstdio>

namespace vornak::cli {

// Exit statuses of the headless crawl.
enum ExitStatus : int {
    kExitFinished = 0,      // the crawl ran to its end
    kExitHalted = 1,        // halted on an error the window shows in a message box
    kExitUsage = 2,         // bad command line
    kExitStartFailed = 4,   // the start URL itself failed
    kExitInterrupted = 130, // Ctrl-C: stopped as the Stop button does
};

// Runs the crawl described by `args` to its end. Needs a QCoreApplication (the event loop).
// `in` answers questions and the login prompt, `out` receives the log, `err` status and errors.
int runCrawl(const CrawlArguments& args, std::FILE* in, std::FILE* out, std::FILE* err);

} // namespace vornak::cli
