#include "cli/CrawlCommand.h"

#include "cli/CrawlSetup.h"
#include "cli/TerminalView.h"
#include "crawl/Website.h"
#include "platform/EventLoop.h"
#include "platform/Liveness.h"
#include "platform/MessagePump.h"
#include "platform/Timer.h"
#include "shell/AppContext.h"
#include "shell/CrawlSettingsBridge.h"

#include <atomic>
#include <csignal>
#include <iterator>
#include <optional>

namespace vornak::cli {

namespace {

std::atomic<bool> g_interrupted{false};

// The signals that stop the crawl as Ctrl-C does: an interrupt, a polite end (SIGTERM, as from
// kill or a service manager) and the loss of the terminal (SIGHUP). Each ends the run through
// Stop, which removes what is being written, with the interrupted exit status.
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr std::size_t kStopSignalCount = std::size(kStopSignals);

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

struct CrawlRun::Impl {
    Impl(const CrawlArguments& arguments, std::FILE* input, std::FILE* output, std::FILE* error)
        : args(arguments), out(output), err(error), view(input, output, error),
          settings(context.settings, arguments) {}

    ~Impl() { release(); }

    void open();
    void watchInterrupt();
    void checkRest();
    void finish();
    void release();
    int exitStatus(bool started) const;

    const CrawlArguments& args;
    std::FILE* out;
    std::FILE* err;
    shell::AppContext context;
    TerminalView view;
    RunSettings settings;
    std::optional<crawl::Website> engine; // made once the saved settings are read
    Finished finished;
    platform::Timer interruptWatch;
    struct sigaction previous[kStopSignalCount] = {};
    bool hooked = false;  // the stop signals' handler and the before-wait hook are ours
    bool stopped = false; // a Ctrl-C (or SIGTERM, SIGHUP) was handed to the engine
    bool resting = false; // the crawl came to rest: finish() is on its way
    platform::Liveness life;
};

CrawlRun::CrawlRun(const CrawlArguments& args, std::FILE* in, std::FILE* out, std::FILE* err)
    : m(std::make_unique<Impl>(args, in, out, err)) {}

CrawlRun::~CrawlRun() = default;

void CrawlRun::open(Finished finished) {
    m->finished = std::move(finished);
    m->open();
}

void CrawlRun::Impl::open() {
    report(err, context.startUp(/*createKey=*/args.saveSettings));
    // One crawl fetches each picture at most once (it remembers what it fetched), so a
    // picture in the cache could never be asked for again: keep pages only. Each picture then
    // goes from the socket to its file without a copy in memory.
    context.cache.SetPictureLimit(0);
    engine.emplace(crawl::Website::Services{view, settings, context.urlHistory,
                                            context.excludedList, context.cache, context.cookies});

    crawl::CrawlOptions& options = engine->options();
    options = optionsForRun(args, context.settings, context.urlHistory);
    if (args.user) {
        engine->http().Username = *args.user;
        engine->http().Password = args.password.value_or("");
    }

    g_interrupted.store(false);
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < kStopSignalCount; ++i)
        ::sigaction(kStopSignals[i], &action, &previous[i]);
    hooked = true;
    watchInterrupt();
    // Log and status lines are written together when the loop is about to wait; that is also
    // when the crawl is seen to have come to rest (nothing left to run before the wait).
    platform::setBeforeWait([this] {
        view.flushBeforeWait();
        checkRest();
    });
    engine->Go();
}

// Ctrl-C is the Stop button. The flag is looked at from the event loop, never from the
// signal handler, at the pace at which a log file is given its lines.
void CrawlRun::Impl::watchInterrupt() {
    interruptWatch.start(
        TerminalView::kFileFlushInterval,
        [this] {
            view.flushOutput(); // what a file has not been given yet
            if (g_interrupted.load() && !stopped) {
                stopped = true;
                view.dropQuestion(); // Stop drops it too; its prompt's line ends first
                engine->Stop();
            }
        },
        /*repeating=*/true);
}

// At rest: no request, step or question left. A Ctrl-C not yet handed to the engine keeps
// the crawl going until the watch has (even one that arrives as the crawl ends).
void CrawlRun::Impl::checkRest() {
    if (resting || !engine->idle() || (g_interrupted.load() && !stopped)) return;
    resting = true;
    platform::MessageQueue::forCurrentThread().postTask(life.guard(), [this] { finish(); });
}

void CrawlRun::Impl::finish() {
    // Go may have asked first (create the incoming directory?): whether the crawl began is
    // known only now.
    const bool started = !engine->startUrl().empty();
    release();
    view.finishStatusLine();
    std::fflush(out);
    if (args.saveSettings) {
        keepRunOptions(args, engine->options(), context.settings);
        report(err, context.saveSettings());
    }
    const int status = exitStatus(started);
    if (finished) finished(status);
}

void CrawlRun::Impl::release() {
    interruptWatch.stop();
    if (!hooked) return;
    hooked = false;
    platform::setBeforeWait({});
    for (std::size_t i = 0; i < kStopSignalCount; ++i)
        ::sigaction(kStopSignals[i], &previous[i], nullptr);
}

int CrawlRun::Impl::exitStatus(bool started) const {
    if (stopped) return kExitInterrupted;
    if (!view.errors().empty()) return kExitHalted;
    if (!started) {
        std::fprintf(err, "vornak: the crawl did not start: %s\n", view.lastStatus().c_str());
        return kExitHalted;
    }
    if (engine->startUrlFailed()) {
        std::fprintf(err, "vornak: the start URL failed: %s\n", engine->startUrlFailure().c_str());
        return kExitStartFailed;
    }
    return kExitFinished;
}

} // namespace vornak::cli
