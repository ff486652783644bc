#include "cli/CrawlCommand.h"

#include "cli/CrawlSetup.h"
#include "cli/StopSignals.h"
#include "cli/TerminalView.h"
#include "crawl/Website.h"
#include "platform/EventLoop.h"
#include "platform/Liveness.h"
#include "platform/MessagePump.h"
#include "platform/Timer.h"
#include "shell/AppContext.h"
#include "shell/CrawlSettingsBridge.h"
#include "shell/SettingsTable.h"

#include "crawl/ResumeJournal.h"

#include <optional>

namespace vornak::cli {

namespace {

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

// The command-line option that sets the setting `name`.
std::string optionNamed(const std::string& name) {
    if (name == "DepthCheck" || name == "Depth") return "--depth";
    const shell::SettingInfo* info = shell::findSetting(name);
    if (info && info->cliValue) return info->cliValue;
    if (info && info->cliOn) return info->cliOn;
    return name;
}

// The kept depth as --depth takes it.
std::string keptDepth(const std::vector<collection::JournalOption>& options) {
    const std::string choice = crawl::optionValue(options, "DepthCheck").value_or("");
    if (choice == std::to_string(crawl::kDepthThisPage)) return "page";
    if (choice == std::to_string(crawl::kDepthOneClick)) return "one";
    if (choice == std::to_string(crawl::kDepthUpTo))
        return crawl::optionValue(options, "Depth").value_or("?");
    return "only-" + choice.substr(choice.find('-') + 1);
}

// Why the kept crawl of the run's start URL cannot be resumed with the options given now (the
// ones that differ, with the value each was kept with); empty when it can, or none is kept.
std::string optionsDifferFromKept(const crawl::Website& engine,
                                  const crawl::ProgramSettings& program,
                                  const collection::Collection& collection) {
    if (!collection.isOpen()) return {};
    const std::string startUrl =
        crawl::Website::startUrlOf(engine.options().urlText, program.SecureSites);
    const std::optional<collection::JournalRun> run = crawl::keptCrawl(collection.path(), startUrl);
    // One whose options cannot be read is the engine's to report (and to start afresh).
    if (!run || run->options.empty()) return {};
    crawl::CrawlOptions now = engine.options();
    now.incomingDir = crawl::Website::incomingDirFor(now, program, startUrl);
    std::string names;
    for (const std::string& name :
         crawl::differingOptions(run->options, crawl::resumeOptionsOf(now, program))) {
        std::string named = optionNamed(name);
        if (name == "DepthCheck" || name == "Depth")
            named += " (kept: " + keptDepth(run->options) + ")";
        else if (auto kept = crawl::optionValue(run->options, name))
            named += " (kept: " + (kept->empty() ? std::string("none") : *kept) + ")";
        if (names.find(named) == std::string::npos) names += (names.empty() ? "" : ", ") + named;
    }
    if (names.empty()) return {};
    return "--resume: the kept crawl of " + startUrl + " was made with other options: " + names;
}

} // namespace

struct CrawlRun::Impl {
    Impl(const CrawlArguments& arguments, std::FILE* input, std::FILE* output, std::FILE* error)
        : args(arguments), out(output), err(error), view(input, output, error),
          settings(context.settings, arguments) {}

    ~Impl() { release(); }

    void open();
    void watchOutput();
    void stopOnSignal();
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
    platform::Timer outputWatch;
    std::optional<StopSignals> stopSignals;
    bool hooked = false;    // the before-wait hook is ours
    bool stopped = false;   // a Ctrl-C (or SIGTERM, SIGHUP) was handed to the engine
    bool resting = false;   // the crawl came to rest: finish() is on its way
    std::string usageError; // the run never started: the command line was wrong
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
    engine.emplace(crawl::Website::Services{view,
                                            settings,
                                            context.urlHistory,
                                            context.excludedList,
                                            context.cache,
                                            context.cookies,
                                            {},
                                            &context.collection});

    crawl::CrawlOptions& options = engine->options();
    options = optionsForRun(args, context.settings, context.urlHistory);
    report(err, context.openCollection());
    // Given for the start URL's site, and carried to no other.
    if (args.user) engine->giveStartLogin({*args.user, args.password.value_or("")});

    // Ctrl-C, SIGTERM and SIGHUP end the run as the Stop button does (what is being written is
    // removed), with the interrupted exit status; what the crawl did is kept, to be resumed.
    stopSignals.emplace([this] { stopOnSignal(); });
    hooked = true;
    if (args.resume) {
        usageError = optionsDifferFromKept(*engine, settings.programSettings(), context.collection);
        if (!usageError.empty()) {
            release();
            platform::MessageQueue::forCurrentThread().postTask(life.guard(), [this] {
                std::fprintf(err, "vornak crawl: %s\n", usageError.c_str());
                if (finished) finished(kExitUsage);
            });
            return;
        }
    }
    watchOutput();
    // Log and status lines are written together when the loop is about to wait; that is also
    // when the crawl is seen to have come to rest (nothing left to run before the wait).
    platform::setBeforeWait([this] {
        view.flushBeforeWait();
        checkRest();
    });
    if (args.resume)
        engine->Resume();
    else
        engine->Go();
}

// A file is given its lines at this pace (a pipe or terminal gets them before each wait).
void CrawlRun::Impl::watchOutput() {
    outputWatch.start(
        TerminalView::kFileFlushInterval, [this] { view.flushOutput(); }, /*repeating=*/true);
}

void CrawlRun::Impl::stopOnSignal() {
    if (stopped) return;
    stopped = true;
    view.dropQuestion(); // Stop drops it too; its prompt's line ends first
    // Unlike the Stop button, an interruption keeps what the crawl did, to be resumed.
    engine->interrupt();
}

// At rest: no request, step or question left. A Ctrl-C not yet handed to the engine keeps
// the crawl going until it has been (even one that arrives as the crawl ends).
void CrawlRun::Impl::checkRest() {
    if (resting || !engine->idle() || (StopSignals::pending() && !stopped)) return;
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
    outputWatch.stop();
    stopSignals.reset();
    if (!hooked) return;
    hooked = false;
    platform::setBeforeWait({});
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
    if (engine->phase() != crawl::Website::Phase::Finished) {
        // A cancelled login leaves the rest of the crawl waiting for a Go that never comes.
        const std::string why = view.cancelledLogins().empty()
                                    ? view.lastStatus()
                                    : "no login was given for " + view.cancelledLogins().back();
        std::fprintf(err, "vornak: the crawl did not finish: %s\n", why.c_str());
        return kExitUnfinished;
    }
    return kExitFinished;
}

} // namespace vornak::cli
