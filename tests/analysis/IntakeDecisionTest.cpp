// Image intake's decisions on their own: a picture link, the boxes and the facts in, what the
// crawl does out. No engine, no server: the incoming directory is a temporary one.

#include "analysis/ImageIntake.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>

using namespace vornak::analysis;
using Action = IntakeDecision::Action;
namespace fs = std::filesystem;

namespace {

// Gives each test a fresh temporary incoming directory, so a name clash comes only from files the
// test puts there itself. The options, the seen list and the cache go to decide through facts().
class IntakeDecisionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char name[] = "/tmp/vornak-intake-XXXXXX";
        // mkdtemp fills in the X's in place and returns null on failure; the test stops there
        // instead of writing into an unknown directory.
        ASSERT_NE(::mkdtemp(name), nullptr);
        m_dir = name;
        options.incomingDir = m_dir;
    }
    void TearDown() override { fs::remove_all(m_dir); }

    // Built from the fixture's current members, so a test can change options or cache between two
    // decisions and the next call sees the change.
    IntakeFacts facts(bool stopped = false) const { return {options, stopped, fetched, cache}; }
    // Any content makes the name taken; these tests only need the file to exist.
    void put(const std::string& name) const { std::ofstream(m_dir + "/" + name) << "there"; }
    std::string path(const std::string& name) const { return m_dir + "/" + name; }

    IntakeOptions options;
    SeenList fetched;
    vornak::browser::TCache cache;

  private:
    std::string m_dir;
};

// A link that goes no further: what is logged, and whether the crawl goes on.
struct RefusalCase {
    const char* name;
    const char* url;
    // Optional setup applied to the options and seen list before deciding; null keeps the
    // defaults.
    void (*arrange)(IntakeOptions&, SeenList&);
    bool stopped;
    Action action;
    const char* line;
};

void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << c.name;
}

class IntakeRefusals : public IntakeDecisionTest,
                       public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(IntakeRefusals, SayWhatIsLoggedAndWhetherTheCrawlGoesOn) {
    const RefusalCase& c = GetParam();
    if (c.arrange) c.arrange(options, fetched);
    const IntakeDecision d = ImageIntake::decide(c.url, facts(c.stopped));
    EXPECT_EQ(d.action, c.action);
    EXPECT_EQ(d.line, c.line);
}

// Stopped yields Nothing and no line; a link fetched before is skipped silently; a refused type or
// a link without a file name is skipped with a logged line.
const RefusalCase kRefusals[] = {
    {"Stopped", "http://a/p.jpg", nullptr, true, Action::Nothing, ""},
    {"TypeBoxOff", "http://a/p.gif", [](IntakeOptions& o, SeenList&) { o.chkGIF = false; }, false,
     Action::Skip, "Skipping image http://a/p.gif"},
    {"MoviesOffByDefault", "http://a/m.mpg", nullptr, false, Action::Skip,
     "Skipping image http://a/m.mpg"},
    {"FetchedBefore", "http://a/p.jpg",
     [](IntakeOptions&, SeenList& s) { s.add("http://a/p.jpg"); }, false, Action::Skip, ""},
    {"NoFileName", "http://a/..jpg/..", nullptr, false, Action::Skip,
     "Skipping image because it has no file name:  http://a/..jpg/.."},
};

INSTANTIATE_TEST_SUITE_P(Links, IntakeRefusals, ::testing::ValuesIn(kRefusals),
                         [](const auto& each) { return std::string(each.param.name); });

TEST_F(IntakeDecisionTest, AWantedPictureIsFetchedIntoItsFileOrTakenFromTheCache) {
    IntakeDecision d = ImageIntake::decide("http://a/x//p.jpg", facts());
    EXPECT_EQ(d.action, Action::Fetch);
    EXPECT_EQ(d.address, "http://a/x/p.jpg");
    EXPECT_EQ(d.line, "Fetching image http://a/x/p.jpg");
    EXPECT_EQ(d.target.path, path("p.jpg"));
    EXPECT_EQ(d.target.name, "p.jpg");

    // Once the cache holds the folded address, the same link is taken from the cache with its
    // stored type instead of being fetched.
    cache.Add("http://a/x/p.jpg", std::string("\xFF\xD8\xFF"));
    cache.SetContentType("http://a/x/p.jpg", "image/jpeg");
    d = ImageIntake::decide("http://a/x//p.jpg", facts());
    EXPECT_EQ(d.action, Action::FromCache);
    ASSERT_NE(d.cached, nullptr);
    EXPECT_EQ(d.cachedType, "image/jpeg");
}

TEST_F(IntakeDecisionTest, ATakenNameIsSkippedOrGetsTheNextSuffix) {
    // p.jpg and p-1.jpg are taken. The same-name box skips the link; with the box off, the next
    // free suffix, 2, is chosen.
    put("p.jpg");
    put("p-1.jpg");
    EXPECT_EQ(ImageIntake::decide("http://a/p.jpg", facts()).line,
              "Skipping image because already exists:  http://a/p.jpg");
    options.chkSameName = false;
    const IntakeDecision d = ImageIntake::decide("http://a/p.jpg", facts());
    EXPECT_EQ(d.action, Action::Fetch);
    EXPECT_EQ(d.target.path, path("p-2.jpg"));
    EXPECT_EQ(d.target.suffix, 2);
}

// With a size box the length is asked first; the answer is judged by the boxes as they are
// when it arrives.
TEST_F(IntakeDecisionTest, ASizeBoxAsksTheLengthFirstAndJudgesTheAnswer) {
    // A minimum size makes decide ask for the length first. The probe carries the address and
    // target that afterProbe later judges.
    options.minBytes = 1024;
    const IntakeDecision probe = ImageIntake::decide("http://a/p.jpg", facts());
    ASSERT_EQ(probe.action, Action::Probe);
    EXPECT_EQ(probe.address, "http://a/p.jpg");
    EXPECT_EQ(probe.target.path, path("p.jpg"));

    const auto after = [&](SizeProbe answer, bool stopped = false) {
        return ImageIntake::afterProbe(answer, probe.address, probe.target, facts(stopped));
    };
    EXPECT_EQ(after({SizeProbe::Answered, 100, {}}).line,
              "Skipping image http://a/p.jpg (too small:  100 bytes)");
    EXPECT_EQ(after({SizeProbe::Answered, 2048, {}}).action, Action::Fetch);
    // An answer of -1 means the length is unknown, and the picture is fetched instead of refused.
    // A failed probe logs its own reason text.
    EXPECT_EQ(after({SizeProbe::Answered, -1, {}}).action, Action::Fetch) << "length unknown";
    EXPECT_EQ(after({SizeProbe::Failed, -1, "Forbidden"}).line, "Forbidden");
    // Stopping between the probe and its answer drops the link. The minimum is then cleared and a
    // maximum set, to show the opposite refusal.
    EXPECT_EQ(after({SizeProbe::Answered, 2048, {}}, true).action, Action::Nothing);
    options.minBytes.reset();
    options.maxBytes = 1024;
    EXPECT_EQ(after({SizeProbe::Answered, 2048, {}}).line,
              "Skipping image http://a/p.jpg (too large:  2048 bytes)");
}

} // namespace
