// The engine among others in one event loop: the size probe and the questions continue by
// completion, Stop ends a crawl at once whatever it waits for, an engine may be destroyed at
// any moment of its crawl, and two engines crawling at once get what each gets alone.

#include "EngineFixture.h"
#include "PictureFiles.h"
#include "SiteServer.h"

#include "platform/EventLoop.h"

#include <gtest/gtest.h>

#include <QTimer>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace vornak::crawl;
using namespace vornak::test;
namespace fs = std::filesystem;

namespace {

using Resource = SiteServer::Resource;

class EngineLifeTest : public EngineFixture {
  protected:
    // Three pictures behind one page, each answered with its length; a size box is checked,
    // so every picture is probed first.
    void serveGallery(SiteServer& site, const std::string& host) {
        site.page(host + "/index.html", "1.jpg 2.jpg next.html");
        site.page(host + "/next.html", "3.jpg");
        for (const char* name : {"/1.jpg", "/2.jpg", "/3.jpg"})
            site.set(host + name, Resource{"200 OK", "image/jpeg", makeJpeg(4, 4), {}});
        opts().minSize.checked = true;
        setSizeBox(opts().minSize, "0");
    }
    // Names in the incoming directory, temporary files included.
    std::vector<std::string> incoming() const {
        std::vector<std::string> names;
        std::error_code ec;
        for (fs::directory_iterator it(dir("in"), ec), end; !ec && it != end; it.increment(ec))
            names.push_back(it->path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    // The requests the server saw after the first `count`.
    static std::vector<std::string> requestsAfter(const SiteServer& site, std::size_t count) {
        const auto all = site.requests();
        return {all.begin() + static_cast<std::ptrdiff_t>(std::min(count, all.size())), all.end()};
    }
};

TEST_F(EngineLifeTest, AProbeIsAnsweredBeforeItsPictureIsFetched) {
    SiteServer site;
    useProxy(site.port());
    serveGallery(site, "http://a");
    ASSERT_TRUE(crawl("http://a/index.html"));

    EXPECT_EQ(site.requests(), (std::vector<std::string>{
                                   "http://a/index.html", "HEAD http://a/1.jpg", "http://a/1.jpg",
                                   "HEAD http://a/2.jpg", "http://a/2.jpg", "http://a/next.html",
                                   "HEAD http://a/3.jpg", "http://a/3.jpg"}));
    EXPECT_EQ(incoming(), (std::vector<std::string>{"1.jpg", "2.jpg", "3.jpg"}));
    EXPECT_TRUE(finished());
}

TEST_F(EngineLifeTest, StopDuringAProbeStartsNoFurtherRequest) {
    SiteServer site;
    useProxy(site.port());
    serveGallery(site, "http://a");
    site.setHold(true);
    opts().urlText = "http://a/index.html";
    engine->Go();
    site.release();                                                      // the page
    ASSERT_TRUE(waitUntil([&] { return site.requests().size() == 2; })); // HEAD 1.jpg, held
    ASSERT_TRUE(engine->probing());

    engine->Stop();
    site.setHold(false);
    ASSERT_TRUE(waitUntil([&] { return engine->idle(); }));
    pumpFor(std::chrono::milliseconds(100));

    EXPECT_EQ(requestsAfter(site, 2), std::vector<std::string>{});
    const auto aborted = std::find(view.allLog.begin(), view.allLog.end(), "Aborted by user.");
    ASSERT_NE(aborted, view.allLog.end());
    EXPECT_EQ(std::count_if(aborted, view.allLog.end(),
                            [](const std::string& l) { return l.rfind("Fetching", 0) == 0; }),
              0);
    EXPECT_EQ(incoming(), std::vector<std::string>{});
}

TEST_F(EngineLifeTest, AQuestionIsAnsweredBeforeGoGoesOnAndStopDropsIt) {
    SiteServer site;
    useProxy(site.port());
    site.page("http://a/index.html", "p.jpg");
    settings.program.AutoCreate = false;
    view.holdQuestions = true;
    opts().urlText = "http://a/index.html";

    engine->Go();
    ASSERT_EQ(view.questions,
              std::vector<std::string>{"Incoming directory doesn't exist -- create?"});
    EXPECT_FALSE(engine->idle()) << "a crawl waiting for its answer is not at rest";
    pumpFor(std::chrono::milliseconds(50));
    EXPECT_TRUE(site.requests().empty());
    EXPECT_FALSE(fs::exists(dir("in")));

    engine->Stop();
    ASSERT_EQ(view.held.size(), 1u);
    view.held[0](); // the user answers Yes after all: too late
    pumpFor(std::chrono::milliseconds(50));
    EXPECT_TRUE(engine->idle());
    EXPECT_FALSE(fs::exists(dir("in")));
    EXPECT_TRUE(site.requests().empty());

    // Asked again, and answered: the crawl goes on from the answer.
    view.held.clear();
    engine->Go();
    ASSERT_EQ(view.held.size(), 1u);
    view.held[0]();
    EXPECT_EQ(view.held.size(), 1u) << "the answer goes on later, never inside the view's call";
    // The transfer directory is asked about next.
    ASSERT_TRUE(waitUntil([&] { return view.held.size() == 2; }));
    view.held[1]();
    ASSERT_TRUE(waitUntil([&] { return engine->idle(); }));
    EXPECT_TRUE(fs::is_directory(dir("in")));
    EXPECT_EQ(site.requests(), (std::vector<std::string>{"http://a/index.html", "http://a/p.jpg"}));
    EXPECT_TRUE(finished());
}

// What the engine is doing is one named state: each way a crawl ends leaves its own, and a
// question interrupts a phase without ending it (a stopped crawl stays stopped while asked).
TEST_F(EngineLifeTest, EachWayACrawlEndsLeavesItsPhase) {
    using Phase = Website::Phase;
    SiteServer site;
    useProxy(site.port());
    site.page("http://a/index.html", "x.jpg");
    site.set("http://a/x.jpg", SiteServer::Resource{"200 OK", "image/jpeg", jpegLike(20, 'x'), {}});
    EXPECT_EQ(engine->phase(), Phase::Idle);

    ASSERT_TRUE(crawl("http://a/missing.html"));
    EXPECT_TRUE(engine->startUrlFailed());
    EXPECT_EQ(engine->phase(), Phase::Idle) << "the walk led nowhere";

    ASSERT_TRUE(crawl("http://a/index.html"));
    EXPECT_EQ(engine->phase(), Phase::Finished);

    // Every name x.jpg could take is taken: the error box halts the crawl.
    newEngine();
    opts().chkSameName = false;
    std::ofstream(dir("in/x.jpg")) << "old";
    for (int n = 1; n <= 99; ++n)
        std::ofstream(dir("in/x-" + std::to_string(n) + ".jpg")) << "old";
    ASSERT_TRUE(crawl("http://a/index.html"));
    ASSERT_EQ(view.errors.size(), 1u);
    EXPECT_EQ(engine->phase(), Phase::Halted);
    EXPECT_FALSE(engine->aborted());

    engine->Stop();
    EXPECT_EQ(engine->phase(), Phase::Stopped);
    settings.program.AutoCreate = false;
    view.holdQuestions = true;
    view.answers.push_back(false);
    opts().incomingDir = dir("elsewhere");
    opts().urlText = "http://a/index.html";
    engine->Go();
    EXPECT_EQ(engine->phase(), Phase::Asking);
    EXPECT_TRUE(engine->aborted()) << "still stopped until the directories are settled";
    EXPECT_FALSE(engine->idle());
    ASSERT_EQ(view.held.size(), 1u);
    view.held[0](); // No: the crawl does not start
    ASSERT_TRUE(waitUntil([&] { return engine->idle(); }));
    EXPECT_EQ(engine->phase(), Phase::Stopped);
}

TEST_F(EngineLifeTest, ALoginPromptKeepsTheCrawlAwakeUntilAnswered) {
    SiteServer site;
    useProxy(site.port());
    site.set("http://a/index.html", Resource{"401 Unauthorized", "text/html", "no", {}});
    opts().chkSkipPasswordSites = false;
    view.holdQuestions = true;
    opts().urlText = "http://a/index.html";
    engine->Go();
    ASSERT_TRUE(waitUntil([&] { return view.logins == 1; }));
    pumpFor(std::chrono::milliseconds(50));
    EXPECT_FALSE(engine->idle()) << "the headless command would end before the user answered";

    ASSERT_EQ(view.held.size(), 1u);
    view.held[0](); // Cancel
    ASSERT_TRUE(waitUntil([&] { return engine->idle(); }));
    EXPECT_EQ(site.requests().size(), 1u) << "Cancel: the crawl rests";
    EXPECT_TRUE(engine->startUrlFailed());
}

// Go a second time on another site: the first request of the new crawl names no page of the
// old one as its Referer.
TEST_F(EngineLifeTest, ASecondGoSendsNoRefererFromTheFirstCrawl) {
    SiteServer site;
    useProxy(site.port());
    site.page("http://a/index.html", "more.html");
    site.page("http://a/more.html", " ");
    site.page("http://b/index.html", " ");
    ASSERT_TRUE(crawl("http://a/index.html"));
    ASSERT_NE(site.heads().back().find("Referer: http://a/"), std::string::npos);

    ASSERT_TRUE(crawl("http://b/index.html"));
    EXPECT_EQ(site.heads().back().find("Referer:"), std::string::npos) << site.heads().back();
}

// Each row destroys the engine (as closing its window does, from the event loop) at the first
// moment of one kind; the sanitizers see any later use of what it owned, and the incoming
// directory must hold only whole files under their final names.
struct Moment {
    const char* name;
    const char* statusPrefix; // the first status with this prefix, or
    const char* logPrefix;    // the first log line with this prefix, or
    bool probing = false;     // the first size probe under way, or
    bool lookup = false;      // the proxy's name being looked up, just after Go
};

void PrintTo(const Moment& m, std::ostream* os) {
    *os << m.name;
}

class DestroyAtMoment : public EngineLifeTest, public ::testing::WithParamInterface<Moment> {};

TEST_P(DestroyAtMoment, NothingRunsAfterwardsAndNothingIsHalfWritten) {
    const Moment moment = GetParam();
    SiteServer site;
    useProxy(site.port());
    if (moment.lookup)
        settings.program.Proxy = "localhost"; // every request starts with a name lookup
    serveGallery(site, "http://a");
    const auto matches = [&](const char* prefix, const std::string& text) {
        return prefix && text.rfind(prefix, 0) == 0;
    };
    bool destroyed = false;
    const auto destroyLater = [&] {
        if (destroyed) return;
        destroyed = true;
        QTimer::singleShot(0, [&] { engine.reset(); });
    };
    view.onStatus = [&](const std::string& text) {
        if (matches(moment.statusPrefix, text)) destroyLater();
    };
    if (moment.probing) {
        site.setHold(true); // the page goes; the first probe waits at the server
        site.release();
    }
    opts().urlText = "http://a/index.html";
    engine->Go();
    if (moment.lookup) destroyLater();
    const auto probeArrived = [&] {
        const auto requests = site.requests();
        return std::any_of(requests.begin(), requests.end(),
                           [](const std::string& r) { return r.rfind("HEAD ", 0) == 0; });
    };
    ASSERT_TRUE(waitUntil([&] {
        if (!destroyed && moment.probing && probeArrived()) {
            EXPECT_TRUE(engine->probing());
            destroyLater();
        }
        if (!destroyed)
            for (const std::string& line : view.allLog)
                if (matches(moment.logPrefix, line)) destroyLater();
        return !engine || engine->idle();
    }));
    ASSERT_TRUE(destroyed) << "the crawl never reached the moment";
    ASSERT_TRUE(waitUntil([&] { return !engine; }));
    pumpFor(std::chrono::milliseconds(100)); // whatever was under way ends without it

    for (const std::string& name : incoming())
        EXPECT_TRUE(name == "1.jpg" || name == "2.jpg" || name == "3.jpg") << name;
}

const Moment kMoments[] = {
    {"NameLookup", nullptr, nullptr, false, true},
    {"Initializing", "Initializing...", nullptr},
    {"PageRequested", "Requesting http://a/index.html", nullptr},
    {"PageArriving", "Receiving http://a/index.html", nullptr},
    {"ProbeUnderWay", nullptr, nullptr, true},
    {"PictureRequested", nullptr, "Fetching image"},
    {"ProbeAnswered", "Success.", nullptr},
    {"PictureArriving", "Receiving ", nullptr},
    {"PictureRetrieved", "File retrieved.", nullptr},
    {"SecondPage", "Requesting http://a/next.html", nullptr},
    {"Finished", "FINISHED PROCESSING SITE.", nullptr},
};

INSTANTIATE_TEST_SUITE_P(EveryKindOfEvent, DestroyAtMoment, ::testing::ValuesIn(kMoments),
                         [](const ::testing::TestParamInfo<Moment>& row) {
                             return std::string(row.param.name);
                         });

TEST_F(EngineLifeTest, DestroyedWhileAQuestionIsOpenItsAnswerDoesNothing) {
    SiteServer site;
    useProxy(site.port());
    settings.program.AutoCreate = false;
    view.holdQuestions = true;
    opts().urlText = "http://a/index.html";
    engine->Go();
    ASSERT_EQ(view.held.size(), 1u);
    engine.reset();
    view.held[0](); // the box answered after its window went
    pumpFor(std::chrono::milliseconds(50));
    EXPECT_FALSE(fs::exists(dir("in")));
    EXPECT_TRUE(site.requests().empty());
}

// Two windows crawl two sites at once in one event loop, both probing every picture: each
// gets exactly what it gets alone.
TEST_F(EngineLifeTest, TwoEnginesAtOnceGetWhatEachGetsAlone) {
    SiteServer siteA, siteB;
    struct Window {
        RecordingView view;
        std::unique_ptr<Website> engine;
    };
    const auto open = [&](Window& w, SiteServer& site, const std::string& host,
                          const std::string& in) {
        serveGallery(site, host);
        w.engine = std::make_unique<Website>(
            Website::Services{w.view, settings, history, exclusions, cache, cookies, scriptedScan});
        w.engine->options() = opts();
        w.engine->options().incomingDir = dir(in);
        w.engine->options().urlText = host + "/index.html";
        settings.program.UseProxy = true;
        settings.program.Proxy = "127.0.0.1";
        settings.program.ProxyPort = std::to_string(site.port());
        w.engine->Go(); // the proxy setting is read by Go
    };

    // Alone, one after the other (each with its own cache, so the second gets no head start).
    Window aloneA, aloneB;
    open(aloneA, siteA, "http://a", "aloneA");
    ASSERT_TRUE(waitUntil([&] { return aloneA.engine->idle(); }));
    cache.Clear();
    open(aloneB, siteB, "http://b", "aloneB");
    ASSERT_TRUE(waitUntil([&] { return aloneB.engine->idle(); }));
    cache.Clear();

    // Together.
    Window a, b;
    open(a, siteA, "http://a", "togetherA");
    open(b, siteB, "http://b", "togetherB");
    ASSERT_TRUE(waitUntil([&] { return a.engine->idle() && b.engine->idle(); }));

    EXPECT_EQ(a.view.allLog, aloneA.view.allLog);
    EXPECT_EQ(b.view.allLog, aloneB.view.allLog);
    EXPECT_EQ(a.view.results, (std::vector<std::string>{"1.jpg", "2.jpg", "3.jpg"}));
    EXPECT_EQ(b.view.results, (std::vector<std::string>{"1.jpg", "2.jpg", "3.jpg"}));
    EXPECT_EQ(a.view.status(), "FINISHED PROCESSING SITE.");
    EXPECT_EQ(b.view.status(), "FINISHED PROCESSING SITE.");
}

} // namespace
