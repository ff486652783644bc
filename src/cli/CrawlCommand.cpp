#include "cli/CrawlCommand.h"

#include "cli/CrawlSetup.h"
#include "cli/TerminalView.h"
#include "crawl/Website.h"
#include "platform/MessagePump.h"
#include "platform/Timer.h"
#include "shell/AppContext.h"
#include "shell/CrawlSettingsBridge.h"

#include <atomic>
#include <csignal>

namespace vornak::cli {

namespace {

std::atomic<bool> g_interrupted{false};

extern "C" void onInterrupt(int) {
    g_interrupted.store(true);
}

// The saved settings with this run's command-line overrides of the program-wide values on
// top. Writes (Depth, Incoming, Transfer) go to the settings record, which reaches the disk
// only with --save-settings.
class RunSettings : public crawl::CrawlSettings {
  public:
    RunSettings(shell::TSettings& settings, const CrawlArguments& args)
        : m_settings(settings), m_stored(settings), m_args(args) {}

    crawl::ProgramSettings programSettings() const override {
        return shell::programSettingsFrom(settingsForRun(m_args, m_settings));
    }
    void storeDepth(const std::string& text) override { m_stored.storeDepth(text); }
    void storeIncoming(const std::string& text) override {
        // A directory given with --incoming is for this run only.
        if (!m_args.setting("Incoming")) m_stored.storeIncoming(text);
    }
    void storeTransfer(const std::string& text) override { m_stored.storeTransfer(text); }

  private:
    const shell::TSettings& m_settings;
    shell::SettingsForCrawl m_stored;
    const CrawlArguments& m_args;
};

void report(std::FILE* err, const std::vector<std::string>& messages) {
    for (const std::string& m : messages)
        std::fprintf(err, "vornak: %s\n", m.c_str());
}

} // namespace

int runCrawl(const CrawlArguments& args, std::FILE* in, std::FILE* out, std::FILE* err) {
    shell::AppContext context;
    report(err, context.startUp(/*createKey=*/args.saveSettings));
    // One crawl fetches each picture at most once (it remembers what it fetched), so a
    // picture in the cache could never be asked for again: keep pages only. Each picture then
    // goes from the socket to its file without a copy in memory.
    context.cache.SetPictureLimit(0);

    TerminalView view(in, out, err);
    RunSettings settings(context.settings, args);
    crawl::Website engine(
        {view, settings, context.urlHistory, context.excludedList, context.cache, context.cookies});

    crawl::CrawlOptions& options = engine.options();
    options = optionsForRun(args, context.settings, context.urlHistory);
    if (args.user) {
        engine.http().Username = *args.user;
        engine.http().Password = args.password.value_or("");
    }

    g_interrupted.store(false);
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    struct sigaction previous {};
    ::sigaction(SIGINT, &action, &previous);

    // Ctrl-C is the Stop button. The flag is looked at from the event loop, never from the
    // signal handler, at the pace at which a log file is given its lines.
    bool stopped = false;
    platform::Timer interruptWatch;
    interruptWatch.start(
        TerminalView::kFileFlushInterval,
        [&] {
            view.flushOutput(); // what a file has not been given yet
            if (g_interrupted.load() && !stopped) {
                stopped = true;
                view.dropQuestion(); // Stop drops it too; its prompt's line ends first
                engine.Stop();
            }
        },
        /*repeating=*/true);

    // Log and status lines are written together when the loop is about to wait.
    platform::setBeforeWait([&view] { view.flushBeforeWait(); });
    engine.Go();
    // The command's one event loop, as a window's program has its own: it ends when the crawl
    // has come to rest, and a Ctrl-C not yet handed to the engine keeps it going until the
    // watch has (even one that arrives as the crawl ends).
    platform::runUntil([&] { return engine.idle() && (stopped || !g_interrupted.load()); });
    // Go may have asked first (create the incoming directory?): whether the crawl began is
    // known only now.
    const bool started = !engine.startUrl().empty();
    interruptWatch.stop();
    platform::setBeforeWait({});
    ::sigaction(SIGINT, &previous, nullptr);
    view.finishStatusLine();
    std::fflush(out);

    if (args.saveSettings) {
        keepRunOptions(args, options, context.settings);
        report(err, context.saveSettings());
    }

    if (stopped) return kExitInterrupted;
    if (!view.errors().empty()) return kExitHalted;
    if (!started) {
        std::fprintf(err, "vornak: the crawl did not start: %s\n", view.lastStatus().c_str());
        return kExitHalted;
    }
    if (engine.startUrlFailed()) {
        std::fprintf(err, "vornak: the start URL failed: %s\n", engine.startUrlFailure().c_str());
        return kExitStartFailed;
    }
    return kExitFinished;
}

} // namespace vornak::cli
