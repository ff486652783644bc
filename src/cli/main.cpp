#include "cli/CliArguments.h"
#include "cli/CollectionCommand.h"
#include "cli/CrawlCommand.h"
#include "cli/DesktopLauncher.h"
#include "platform/MessagePump.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    using namespace vornak::cli;
    std::vector<std::string> args(argv + 1, argv + argc);
    // Without a command the windows open; they are a program of their own, so that this one
    // (and `crawl`) never loads Qt and never needs a display.
    if (args.empty() && launchDesktop(argv)) return 1;
    if (args.empty())
        std::fputs("vornak: no windows here (vornak-desktop is not beside this program)\n", stderr);
    if (args.empty() || args[0] == "--help" || args[0] == "-h") {
        std::fputs(generalHelp().c_str(), stdout);
        return args.empty() ? 2 : 0;
    }
    if (args[0] == "collection")
        return runCollectionCommand({args.begin() + 1, args.end()}, stdout, stderr);
    if (args[0] != "crawl") {
        std::fprintf(stderr, "vornak: unknown command '%s'\n%s", args[0].c_str(),
                     generalHelp().c_str());
        return 2;
    }
    ParseResult parsed = parseCrawlArguments({args.begin() + 1, args.end()});
    if (parsed.outcome == ParseOutcome::Help) {
        std::fputs(crawlHelp().c_str(), stdout);
        return 0;
    }
    if (parsed.outcome == ParseOutcome::UsageError) {
        std::fprintf(stderr, "vornak crawl: %s\nTry 'vornak crawl --help'.\n",
                     parsed.error.c_str());
        return 2;
    }
    // Log lines are gathered and written when the event loop is about to wait (TerminalView),
    // so `tail -f` and scripts still see each line before the program waits.
    std::setvbuf(stdout, nullptr, _IOFBF, 64 * 1024);
    // No QCoreApplication: the program's one event loop is the engine's reactor, run here at
    // the top of the program and nowhere below it; the crawl ends it through its completion.
    CrawlRun crawl(parsed.args, stdin, stdout, stderr);
    int status = kExitHalted;
    crawl.open([&status](int exitStatus) {
        status = exitStatus;
        vornak::platform::quit();
    });
    vornak::platform::run();
    return status;
}
