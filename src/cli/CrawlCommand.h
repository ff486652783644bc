#pragma once
// `vornak crawl`: one crawl without a window, over the same engine as the crawl window.

#include "cli/CliArguments.h"

#include <cstdio>
#include <functional>
#include <memory>

namespace vornak::cli {

// Exit statuses of the headless crawl.
enum ExitStatus : int {
    kExitFinished = 0,      // the crawl ran to its end
    kExitHalted = 1,        // halted on an error the window shows in a message box
    kExitUsage = 2,         // bad command line
    kExitUnfinished = 3,    // the crawl came to rest before its end (a login was cancelled)
    kExitStartFailed = 4,   // the start URL itself failed
    kExitInterrupted = 130, // Ctrl-C, SIGTERM or SIGHUP: stopped as the Stop button does
};

// The crawl described by `args`, as a window's crawl is: open() starts it and returns, the
// program's event loop (platform::run() in main) carries it, and `finished` is called from
// that loop, once, with the exit status, when the crawl has come to rest (finished, stopped
// by Ctrl-C, halted, or never started). `in` answers questions and the login prompt, `out`
// receives the log, `err` status and errors.
class CrawlRun {
  public:
    using Finished = std::function<void(int exitStatus)>;

    CrawlRun(const CrawlArguments& args, std::FILE* in, std::FILE* out, std::FILE* err);
    ~CrawlRun();
    CrawlRun(const CrawlRun&) = delete;
    CrawlRun& operator=(const CrawlRun&) = delete;

    void open(Finished finished);

  private:
    struct Impl;
    std::unique_ptr<Impl> m;
};

} // namespace vornak::cli
