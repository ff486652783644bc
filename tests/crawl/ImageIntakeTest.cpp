// Image intake inside a crawl: naming, collisions, duplicates, size limits, the cache, saving
// and the results list, against nginx and the scripted proxy on loopback.

#include "EngineFixture.h"
#include "FileContent.h"
#include "NginxServer.h"
#include "PictureFiles.h"
#include "SiteServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fstream>

#include <sys/resource.h>

using namespace vornak::crawl;
using namespace vornak::test;
namespace fs = std::filesystem;

namespace {

using Resource = SiteServer::Resource;

// Fixture for the image-intake tests. It adds two file helpers and a starter for a held crawl to
// the engine, view, cache and options that EngineFixture provides.
class IntakeTest : public EngineFixture {
  protected:
    // The names in a directory, sorted (hidden files included: no temporary file may stay).
    static std::vector<std::string> namesIn(const std::string& path) {
        std::vector<std::string> names;
        std::error_code ec;
        // The error_code overloads mean a missing incoming directory gives an empty list instead
        // of throwing, and the loop stops at the first error. Sorting lets the tests compare
        // against literal vectors whatever order the directory yields.
        for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec))
            names.push_back(it->path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    // The fixed content "old" lets a test check afterwards that a pre-existing file was left as it
    // was and not overwritten.
    static void touch(const std::string& path) { std::ofstream(path) << "old"; }
    // A crawl of a page of three pictures started, the server holding each request until
    // released.
    void goHeldOnThreePictures(SiteServer& site) {
        useProxy(site.port());
        site.page("http://a/index.html", "1.jpg 2.jpg 3.jpg");
        // Hold is switched on before Go, so even the first request (the page) waits. Callers then
        // release requests one by one, or switch hold off to let the rest through.
        site.setHold(true);
        opts().urlText = "http://a/index.html";
        engine->Go();
    }
};

// A renamed copy keeps its extension, whatever its length, so it stays a picture or movie.
TEST_F(IntakeTest, CollisionsGetNumberedSuffixesBeforeTheExtension) {
    VORNAK_SKIP_WITHOUT_NGINX();
    NginxServer server;
    // The two JPEGs differ in their last argument, so their contents tell photo-1.jpg and
    // photo-1.jpeg apart after the crawl.
    const std::string jpeg = makeJpeg(8, 8, 1), jpeg2 = makeJpeg(8, 8, 2);
    const std::string mpeg = mpegLike(10, 'm');
    server.writeFile("index.html", "photo.jpg photo.jpeg clip.mpeg");
    server.writeFile("photo.jpg", jpeg);
    server.writeFile("photo.jpeg", jpeg2);
    server.writeFile("clip.mpeg", mpeg);
    ASSERT_TRUE(server.start()) << server.lastError();
    // Every name the page links already exists, so each download collides.
    fs::create_directories(dir("in"));
    for (const char* name : {"in/photo.jpg", "in/photo.jpeg", "in/clip.mpeg"})
        touch(dir(name));
    // With the same-name box off, a collision is renamed rather than skipped. The
    // NameTakenMeanwhile rows show the other branch.
    opts().chkSameName = false;
    // The .mpeg link is only taken with this box on (see MovieBoxes).
    opts().chkMPG = true;
    ASSERT_TRUE(crawl(server.url("/index.html")));

    EXPECT_EQ(contentOf(dir("in/photo-1.jpg")), jpeg);
    EXPECT_EQ(contentOf(dir("in/photo-1.jpeg")), jpeg2);
    EXPECT_EQ(contentOf(dir("in/clip-1.mpeg")), mpeg);
    // The pre-existing file still holds what touch wrote.
    EXPECT_EQ(contentOf(dir("in/photo.jpg")), "old");

    // Another window: the pictures come from the cache and take the next suffix.
    newEngine();
    opts().chkSameName = false;
    opts().chkMPG = true;
    ASSERT_TRUE(crawl(server.url("/index.html")));
    // Sorted, "clip-1.mpeg" comes before "clip.mpeg" because '-' sorts before '.'. There are nine
    // names: three originals, three -1 copies and three -2 copies.
    EXPECT_EQ(namesIn(dir("in")),
              (std::vector<std::string>{"clip-1.mpeg", "clip-2.mpeg", "clip.mpeg", "photo-1.jpeg",
                                        "photo-1.jpg", "photo-2.jpeg", "photo-2.jpg", "photo.jpeg",
                                        "photo.jpg"}));
    EXPECT_EQ(contentOf(dir("in/photo-2.jpeg")), jpeg2);
    EXPECT_TRUE(finished());
}

// The name chosen when a download starts may be taken while the picture arrives: by the user,
// or by another crawl window saving into the same directory. What took it stays; the picture
// takes the next free suffix, or with the same-name box is skipped with its line.
struct NameTakenCase {
    const char* name;
    // Chooses which of the two ways of taking the name the row exercises.
    bool byAnotherCrawl; // else the user puts a file there
    bool sameNameBox;
    std::vector<std::string> names; // in the incoming directory afterwards
    std::vector<std::string> results;
    const char* line; // logged (empty: none)
};

// GoogleTest calls this overload when printing the parameter, so failure messages show the row
// name instead of raw struct bytes.
void PrintTo(const NameTakenCase& c, std::ostream* os) {
    *os << c.name;
}

class NameTakenMeanwhile : public IntakeTest,
                           public ::testing::WithParamInterface<NameTakenCase> {};

TEST_P(NameTakenMeanwhile, WhatTookItStays) {
    const NameTakenCase& c = GetParam();
    SiteServer site;
    useProxy(site.port());
    site.page("http://a/index.html", "p.jpg after.html");
    // Hold is on from the start, so the first request (the page) waits until released.
    site.setHold(true);
    opts().chkSameName = c.sameNameBox;
    opts().urlText = "http://a/index.html";
    engine->Go();
    site.release(); // the page
    // Two requests means the page was answered and p.jpg has been asked for and is now held. The
    // file name is chosen, but nothing has arrived yet.
    ASSERT_TRUE(waitUntil([&] { return site.requests().size() == 2; })) << "p.jpg is asked for";

    if (c.byAnotherCrawl) {
        // Another window, its own site, the same incoming directory and file name.
        SiteServer other;
        other.page("http://b/index.html", "p.jpg");
        RecordingView otherView;
        // The second window copies the settings but gets its own proxy port. It shares history,
        // exclusions, cache, cookies and scriptedScan with the held engine.
        MemoryCrawlSettings otherSettings = settings;
        otherSettings.program.ProxyPort = std::to_string(other.port());
        Website window(
            {otherView, otherSettings, history, exclusions, cache, cookies, scriptedScan});
        // Same incoming directory and same file name as the held download, so the two crawls
        // compete for in/p.jpg.
        window.options().incomingDir = dir("in");
        window.options().xferDir = dir("keep");
        window.options().urlText = "http://b/index.html";
        window.Go();
        ASSERT_TRUE(waitUntil([&] { return window.idle(); }));
        // The other window has finished and saved p.jpg before the held picture is let through.
        ASSERT_EQ(otherView.results, std::vector<std::string>{"p.jpg"});
    } else {
        std::ofstream(dir("in/p.jpg")) << "the user's own";
    }
    const std::string there = contentOf(dir("in/p.jpg"));
    // Turning hold off releases p.jpg and every later request, including after.html.
    site.setHold(false);
    ASSERT_TRUE(waitUntil([&] { return engine->idle(); }));

    EXPECT_EQ(contentOf(dir("in/p.jpg")), there);
    EXPECT_EQ(namesIn(dir("in")), c.names);
    EXPECT_EQ(view.results, c.results);
    if (!c.sameNameBox) {
        EXPECT_EQ(contentOf(dir("in/p-1.jpg")), "\xFF\xD8\xFF\xE0 picture of http://a/p.jpg");
    }
    EXPECT_EQ(view.count(c.line), *c.line ? 1 : 0);
    // after.html being the last request shows the crawl went past the picture in both branches.
    EXPECT_EQ(site.requests().back(), "http://a/after.html") << "the crawl goes on";
}

// The four rows cross who took the name (user or another crawl) with the same-name box on or off.
// The lambda names each test after its row.
INSTANTIATE_TEST_SUITE_P(
    Intake, NameTakenMeanwhile,
    ::testing::Values(
        NameTakenCase{"ByTheUserSkippedWithTheBox",
                      false,
                      true,
                      {"p.jpg"},
                      {},
                      "Skipping image because already exists:  http://a/p.jpg"},
        NameTakenCase{
            "ByTheUserNextSuffixWithoutIt", false, false, {"p-1.jpg", "p.jpg"}, {"p-1.jpg"}, ""},
        NameTakenCase{"ByAnotherCrawlSkippedWithTheBox",
                      true,
                      true,
                      {"p.jpg"},
                      {},
                      "Skipping image because already exists:  http://a/p.jpg"},
        NameTakenCase{"ByAnotherCrawlNextSuffixWithoutIt",
                      true,
                      false,
                      {"p-1.jpg", "p.jpg"},
                      {"p-1.jpg"},
                      ""}),
    [](const auto& row) { return std::string(row.param.name); });

// Only what begins as a JPEG, GIF, AVI or MPEG file does is saved, whatever type it was sent
// as and whatever its name says: an empty answer and a page sent as a picture (a refused hot
// link) are logged and skipped, and the crawl goes on.
struct SignatureCase {
    const char* name;
    std::string body;
    bool saved;
    const char* line; // logged when not saved
};

void PrintTo(const SignatureCase& c, std::ostream* os) {
    *os << c.name;
}

class Signatures : public IntakeTest, public ::testing::WithParamInterface<SignatureCase> {};

TEST_P(Signatures, DecideWhatIsSaved) {
    const SignatureCase& c = GetParam();
    SiteServer site;
    useProxy(site.port());
    site.page("http://a/index.html", "x.jpg after.html");
    // Every body is sent as image/jpeg under a .jpg name, so only the bytes the body starts with
    // can decide.
    site.set("http://a/x.jpg", Resource{"200 OK", "image/jpeg", c.body, {}});
    ASSERT_TRUE(crawl("http://a/index.html"));

    if (c.saved) {
        EXPECT_EQ(contentOf(dir("in/x.jpg")), c.body);
        EXPECT_EQ(view.results, std::vector<std::string>{"x.jpg"});
    } else {
        EXPECT_EQ(view.count(std::string(c.line) + "http://a/x.jpg"), 1);
        // An empty sorted listing shows no temporary or hidden file was left behind either.
        EXPECT_EQ(namesIn(dir("in")), std::vector<std::string>{}) << "nothing, not even hidden";
        EXPECT_TRUE(view.results.empty());
        // A refused answer is not kept in the cache.
        EXPECT_EQ(cache.Find("http://a/x.jpg"), nullptr);
    }
    EXPECT_EQ(view.count("Fetching link http://a/after.html"), 1) << "the crawl goes on";
    EXPECT_TRUE(view.errors.empty());
}

const char* const kNotMedia = "Skipping image because it is not a JPEG, GIF, AVI or MPEG file:  ";

// Rows whose bodies contain zero bytes pass an explicit length to std::string, which keeps every
// byte. The const char* constructor stops at the first zero, so the five-byte MPEG body would
// become an empty string and hit the "empty" line instead.
INSTANTIATE_TEST_SUITE_P(
    Intake, Signatures,
    ::testing::Values(
        SignatureCase{"Jpeg", makeJpeg(4, 4), true, ""},
        SignatureCase{"Gif89a", makeGif(4, 4), true, ""},
        SignatureCase{"Gif87a", "GIF87a\x04\x00\x04\x00", true, ""},
        SignatureCase{"Avi",
                      std::string("RIFF\x10\x00\x00\x00"
                                  "AVI LIST",
                                  16),
                      true, ""},
        SignatureCase{"MpegProgramStream", std::string("\x00\x00\x01\xBA\x44", 5), true, ""},
        SignatureCase{"MpegVideoSequence", std::string("\x00\x00\x01\xB3\x14", 5), true, ""},
        SignatureCase{"Empty", "", false, "Skipping image because it is empty:  "},
        SignatureCase{"APageSentAsAPicture", "<html><body>No hot links, please</body></html>",
                      false, kNotMedia},
        SignatureCase{"AJpegStartCutShort", "\xFF\xD8", false, kNotMedia},
        SignatureCase{"ARiffThatIsNoAvi", std::string("RIFF\x10\x00\x00\x00WAVEfmt ", 16), false,
                      kNotMedia},
        SignatureCase{"AGifOfNoKnownVersion", "GIF90a", false, kNotMedia},
        SignatureCase{"AnMpegPictureStartCode", std::string("\x00\x00\x01\x00", 4), false,
                      kNotMedia}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(IntakeTest, AllNinetyNineSuffixesTakenHaltsTheCrawl) {
    SiteServer site;
    useProxy(site.port());
    site.page("http://a/index.html", "x.jpg after.html");
    fs::create_directories(dir("in"));
    // The loop creates x-1.jpg to x-99.jpg beside x.jpg, so no suffix is left for the download.
    touch(dir("in/x.jpg"));
    for (int n = 1; n <= 99; ++n)
        touch(dir("in/x-" + std::to_string(n) + ".jpg"));
    // The box is off so the collision leads to renaming, which then runs out of suffixes.
    opts().chkSameName = false;
    ASSERT_TRUE(crawl("http://a/index.html"));

    // Exactly one error, and it is the only one.
    EXPECT_EQ(view.errors, std::vector<std::string>{
                               "Retrieve failed:  file exists with suffixes 1-99!  Empty your "
                               "incoming directory!"});
    EXPECT_EQ(view.count("Fetching link http://a/after.html"), 0) << "the crawl halts";
    // A halted crawl does not count as finished.
    EXPECT_FALSE(finished());
}

TEST_F(IntakeTest, ChecksumPrefixSeparatesDirectories) {
    SiteServer site;
    useProxy(site.port());
    site.page("http://h/index.html", "/pics/a.jpg /other/a.jpg /pics/b.jpg");
    // This box puts a per-directory prefix in front of every saved name.
    opts().chkMaxCollision = true;
    ASSERT_TRUE(crawl("http://h/index.html"));

    const std::vector<std::string> names = namesIn(dir("in"));
    // Both a.jpg files survive, which shows the prefixes differ.
    ASSERT_EQ(names.size(), 3u);
    // http://h/pics gives the prefix " 4be1245 ".
    EXPECT_TRUE(std::count(names.begin(), names.end(), " 4be1245 a.jpg"));
    EXPECT_TRUE(std::count(names.begin(), names.end(), " 4be1245 b.jpg"));
    // `rfind(prefix, 0) != 0` is true for names that do not start with the prefix. That picks out
    // the file from /other.
    const auto other = std::find_if(names.begin(), names.end(), [](const std::string& n) {
        return n.rfind(" 4be1245 ", 0) != 0;
    });
    ASSERT_NE(other, names.end());
    // The prefix is nine characters (leading blank, seven characters, trailing blank), and "a.jpg"
    // adds five: 9 + 5 = 14. That is why substr(9) is the bare name.
    EXPECT_EQ(other->size(), 14u) << "eight columns, a blank, a.jpg: " << *other;
    EXPECT_EQ(other->substr(9), "a.jpg");
}

TEST_F(IntakeTest, ExistingNamesAreSkippedInANewWindowAndFetchedOnesSilentlyInTheSame) {
    VORNAK_SKIP_WITHOUT_NGINX();
    NginxServer server;
    server.writeFile("index.html", "a.jpg b.gif");
    server.writeFile("a.jpg", makeJpeg(4, 4));
    server.writeFile("b.gif", makeGif(4, 4));
    ASSERT_TRUE(server.start()) << server.lastError();
    ASSERT_TRUE(crawl(server.url("/index.html")));
    // Three requests: the page and the two pictures.
    ASSERT_TRUE(server.waitForRequests(3));
    EXPECT_EQ(namesIn(dir("in")), (std::vector<std::string>{"a.jpg", "b.gif"}));

    // Same window: nothing is fetched again and nothing said about it.
    view.allLog.clear();
    ASSERT_TRUE(crawl(server.url("/index.html")));
    EXPECT_EQ(view.countPrefix("Fetching image "), 0);
    EXPECT_EQ(view.countPrefix("Skipping image"), 0);

    // New window: each picture already in the incoming directory is skipped with a line.
    newEngine();
    view.allLog.clear();
    ASSERT_TRUE(crawl(server.url("/index.html")));
    EXPECT_EQ(view.count("Skipping image because already exists:  " + server.url("/a.jpg")), 1);
    EXPECT_EQ(view.count("Skipping image because already exists:  " + server.url("/b.gif")), 1);
    EXPECT_EQ(view.countPrefix("Fetching image "), 0);
    // A fourth request within 300 ms would mean something was fetched again.
    EXPECT_FALSE(server.waitForRequests(4, std::chrono::milliseconds(300)))
        << "the start page came from the cache, the pictures were not asked for";
}

struct SizeCase {
    const char* name;
    bool minOn;
    const char* minBox;
    bool maxOn;
    const char* maxBox;
    std::size_t bytes;
    const char* skipped; // " (too small:  " / " (too large:  " or empty: saved
    // Whether a HEAD request is expected before the picture.
    bool probed;
};

class SizeLimits : public IntakeTest, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(SizeLimits, AHeadProbeMeasuresAgainstTheBoxesInKb) {
    VORNAK_SKIP_WITHOUT_NGINX();
    const SizeCase& c = GetParam();
    NginxServer server;
    server.writeFile("index.html", "p.jpg");
    // The body is exactly c.bytes long, so each row's size is known to the byte.
    server.writeFile("p.jpg", jpegLike(c.bytes, 'p'));
    ASSERT_TRUE(server.start()) << server.lastError();
    opts().minSize.checked = c.minOn;
    // The box text is set separately from the checkbox, so a row can have a value in an unchecked
    // box.
    setSizeBox(opts().minSize, c.minBox);
    opts().maxSize.checked = c.maxOn;
    setSizeBox(opts().maxSize, c.maxBox);
    ASSERT_TRUE(crawl(server.url("/index.html")));

    const std::string skipped = c.skipped;
    if (skipped.empty()) {
        EXPECT_EQ(fs::file_size(dir("in/p.jpg")), c.bytes);
    } else {
        // For MinRefusesOneLess this reads "Skipping image <url> (too small:  8191 bytes)".
        EXPECT_EQ(view.count("Skipping image " + server.url("/p.jpg") + skipped +
                             std::to_string(c.bytes) + " bytes)"),
                  1);
        EXPECT_TRUE(namesIn(dir("in")).empty());
    }
    EXPECT_TRUE(finished());
    // Saved after a probe means page, HEAD and GET: 3 requests. Saved without a probe means page
    // and GET: 2. Skipped means page and HEAD: 2, with no GET.
    ASSERT_TRUE(server.waitForRequests(skipped.empty() ? (c.probed ? 3 : 2) : 2));
    const auto lines = server.requestLines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "HEAD /p.jpg HTTP/1.0"), c.probed ? 1 : 0);
}

void PrintTo(const SizeCase& c, std::ostream* os) {
    *os << c.name;
}

// A box of "8" is 8 KB, or 8192 bytes. 8192 passes both the minimum and the maximum, so both
// limits include their value, while 8191 and 8193 fail. An empty maximum box or unchecked boxes
// give no limit and send no HEAD.
INSTANTIATE_TEST_SUITE_P(
    Intake, SizeLimits,
    ::testing::Values(
        SizeCase{"MinPassesExactly", true, "8", false, "", 8192, "", true},
        SizeCase{"MinRefusesOneLess", true, "8", false, "", 8191, " (too small:  ", true},
        SizeCase{"MaxPassesExactly", false, "", true, "8", 8192, "", true},
        SizeCase{"MaxRefusesOneMore", false, "", true, "8", 8193, " (too large:  ", true},
        SizeCase{"EmptyMaxBoxNoLimit", false, "", true, "", 100000, "", false},
        SizeCase{"UncheckedBoxNoLimit", false, "8", false, "1", 9000, "", false}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(IntakeTest, AFailedProbeIsLoggedAndTheCrawlGoesOnOnce) {
    SiteServer site;
    useProxy(site.port());
    site.page("http://a/index.html", "p.jpg q.jpg next.html");
    // The picture's probe is answered 403. The minimum box checked at "0" makes the probe happen
    // while letting every size through.
    site.set("http://a/p.jpg", Resource{"403 Forbidden", "text/html", "", {}});
    site.page("http://a/next.html", " ");
    opts().minSize.checked = true;
    setSizeBox(opts().minSize, "0");
    ASSERT_TRUE(crawl("http://a/index.html"));

    // The failure is logged once, not repeated by a retry.
    EXPECT_EQ(view.count("Forbidden"), 1);
    // The next picture is still fetched after the failed probe.
    EXPECT_EQ(view.count("Fetching image http://a/q.jpg"), 1);
    EXPECT_EQ(view.count("Fetching link http://a/next.html"), 1);
    EXPECT_TRUE(finished());
    // Only q.jpg is saved; the forbidden picture leaves nothing behind.
    EXPECT_EQ(namesIn(dir("in")), std::vector<std::string>{"q.jpg"});
}

// A probe answered 401 is a password-protected site like any other: skipped with its line, or
// the login prompt, whose OK starts the crawl again with the credentials. A cancelled prompt
// leaves the probe failed, and the crawl goes on once.
struct ProbeLoginCase {
    const char* name;
    bool skipBox;
    bool answerOk;
    int skipLines;
    int logins;
    std::vector<std::string> requests; // "status request line", " +auth" with credentials
};

class ProbeLogin : public IntakeTest, public ::testing::WithParamInterface<ProbeLoginCase> {};

TEST_P(ProbeLogin, APasswordProtectedPictureIsSkippedOrAsksForALogin) {
    VORNAK_SKIP_WITHOUT_NGINX();
    const ProbeLoginCase& c = GetParam();
    NginxServer server;
    server.writeFile("index.html", "private/p.jpg next.html");
    server.writeFile("private/p.jpg", jpegLike(100, 'p'));
    server.writeFile("next.html", " ");
    // Basic authentication covers everything under /private/, so only the picture asks for a
    // login.
    server.addBasicAuth("/private/", "user", "secret");
    ASSERT_TRUE(server.start()) << server.lastError();
    opts().chkSkipPasswordSites = c.skipBox;
    // The checked minimum box at "0" makes the picture go through a HEAD probe first, which is
    // what meets the 401.
    opts().minSize.checked = true;
    setSizeBox(opts().minSize, "0");
    // A queued answer makes the login prompt return OK with these credentials. With none queued,
    // the cancelled path is tested.
    if (c.answerOk) view.loginAnswers.push_back(Credentials{"user", "secret"});
    ASSERT_TRUE(crawl(server.url("/index.html")));

    EXPECT_EQ(view.count("Skipping password-protected site:  " + server.url("/private/p.jpg")),
              c.skipLines);
    EXPECT_EQ(view.logins, c.logins);
    EXPECT_TRUE(finished());
    EXPECT_EQ(view.count("Fetching link " + server.url("/next.html")), 1);
    EXPECT_EQ(namesIn(dir("in")),
              c.answerOk ? std::vector<std::string>{"p.jpg"} : std::vector<std::string>{});

    // The test waits for the expected number of requests before reading them, so a request still
    // in flight is not missed.
    ASSERT_TRUE(server.waitForRequests(c.requests.size()));
    std::vector<std::string> seen;
    for (const auto& r : server.requests())
        seen.push_back(std::to_string(r.status) + " " + r.line +
                       (r.authorization.empty() ? "" : " +auth"));
    EXPECT_EQ(seen, c.requests);
}

void PrintTo(const ProbeLoginCase& c, std::ostream* os) {
    *os << c.name;
}

// All three rows get a 401 on the HEAD. The first skips it with a line. The second shows the
// prompt, but it is cancelled and the crawl moves on to next.html. The third retries with
// credentials: five requests, with the page served from the cache.
INSTANTIATE_TEST_SUITE_P(
    Intake, ProbeLogin,
    ::testing::Values(
        ProbeLoginCase{"SkipBoxChecked",
                       true,
                       false,
                       1,
                       0,
                       {"200 GET /index.html HTTP/1.0", "401 HEAD /private/p.jpg HTTP/1.0",
                        "200 GET /next.html HTTP/1.0"}},
        ProbeLoginCase{"CancelledProbeFailsOnce",
                       false,
                       false,
                       0,
                       1,
                       {"200 GET /index.html HTTP/1.0", "401 HEAD /private/p.jpg HTTP/1.0",
                        "200 GET /next.html HTTP/1.0"}},
        ProbeLoginCase{"OkStartsAgainWithTheCredentials",
                       false,
                       true,
                       0,
                       1,
                       // The start page comes from the cache the second time.
                       {"200 GET /index.html HTTP/1.0", "401 HEAD /private/p.jpg HTTP/1.0",
                        "200 HEAD /private/p.jpg HTTP/1.0 +auth",
                        "200 GET /private/p.jpg HTTP/1.0 +auth",
                        "200 GET /next.html HTTP/1.0 +auth"}}),
    [](const auto& row) { return std::string(row.param.name); });

// A probe that succeeds shows "Success." like every request that ends without an error.
TEST_F(IntakeTest, AnAnsweredProbeShowsSuccess) {
    SiteServer site;
    useProxy(site.port());
    site.page("http://a/index.html", "p.jpg");
    opts().minSize.checked = true;
    setSizeBox(opts().minSize, "0");
    ASSERT_TRUE(crawl("http://a/index.html"));

    // Three requests: page, HEAD probe, GET.
    EXPECT_EQ(site.requests(), (std::vector<std::string>{"http://a/index.html",
                                                         "HEAD http://a/p.jpg", "http://a/p.jpg"}));
    // One "Success." for each of the three requests, the probe included.
    EXPECT_EQ(std::count(view.statuses.begin(), view.statuses.end(), "Success."), 3);
    EXPECT_TRUE(finished());
}

// The size boxes are read when the probe's answer is judged, not before it was sent.
TEST_F(IntakeTest, SizeBoxesChangedDuringTheProbeCountForItsAnswer) {
    SiteServer site;
    useProxy(site.port());
    site.page("http://a/index.html", "p.jpg");
    site.set("http://a/p.jpg", Resource{"200 OK", "image/jpeg", jpegLike(100, 'p'), {}});
    opts().minSize.checked = true;
    setSizeBox(opts().minSize, "0");
    // While the probe is out, the minimum becomes "1", or 1024 bytes. The 100-byte answer is
    // judged against that, not against the "0" in force when the HEAD went out.
    view.onStatus = [&](const std::string&) {
        if (engine->probing()) setSizeBox(opts().minSize, "1");
    };
    ASSERT_TRUE(crawl("http://a/index.html"));

    EXPECT_EQ(view.count("Skipping image http://a/p.jpg (too small:  100 bytes)"), 1);
    EXPECT_TRUE(namesIn(dir("in")).empty());
    EXPECT_TRUE(finished());
}

TEST_F(IntakeTest, ACachedPictureIsSavedAndListedWithoutARequest) {
    SiteServer site;
    useProxy(site.port());
    site.page("http://a/index.html", "c.jpg");
    const std::string jpeg = makeJpeg(6, 6);
    // The picture and its type are put in the cache beforehand, so the crawl can take it from
    // there.
    cache.Add("http://a/c.jpg", jpeg);
    cache.SetContentType("http://a/c.jpg", "image/jpeg");
    ASSERT_TRUE(crawl("http://a/index.html"));

    EXPECT_EQ(contentOf(dir("in/c.jpg")), jpeg);
    EXPECT_EQ(view.results, std::vector<std::string>{"c.jpg"});
    // The only result is selected, at index 0.
    EXPECT_EQ(view.selected, 0);
    // Only the page reaches the server; the picture is served from the cache.
    EXPECT_EQ(site.requests(), std::vector<std::string>{"http://a/index.html"});
    EXPECT_TRUE(finished());
    ASSERT_NE(cache.Find("http://a/c.jpg"), nullptr) << "the cache keeps its copy";
}

// A picture link answered with a page (its type with parameters) is read as the page it is.
TEST_F(IntakeTest, APictureAnsweredWithAPageIsReadAsAPage) {
    SiteServer site;
    useProxy(site.port());
    site.page("http://a/index.html", "p.jpg");
    // The charset parameter must not stop the type from being recognised as a page. The body
    // "q.jpg" is then read as a link.
    site.set("http://a/p.jpg", Resource{"200 OK", "text/html; charset=iso-8859-1", "q.jpg", {}});
    ASSERT_TRUE(crawl("http://a/index.html"));

    // The linked q.jpg is saved, and nothing is saved under p.jpg.
    EXPECT_EQ(namesIn(dir("in")), std::vector<std::string>{"q.jpg"});
    EXPECT_TRUE(finished());
}

// A relocation belongs to the request that was relocated: a later picture answered with a page
// is read as a page where it was asked for, not as if it had been sent on too.
TEST_F(IntakeTest, ARelocatedPictureLeavesTheNextRequestUnrelocated) {
    SiteServer site;
    useProxy(site.port());
    site.page("http://a/index.html", "a.jpg b.jpg");
    site.set("http://a/a.jpg",
             Resource{"302 Found", "text/html", "", "Location: http://a/moved.jpg\r\n"});
    site.set("http://a/moved.jpg", Resource{"200 OK", "image/jpeg", jpegLike(50, 'm'), {}});
    // b.jpg is answered with a page. If the earlier redirect stuck to this request, it would be
    // handled as relocated.
    site.set("http://a/b.jpg", Resource{"200 OK", "text/html", "q.jpg", {}});
    site.set("http://a/q.jpg", Resource{"200 OK", "image/jpeg", jpegLike(60, 'q'), {}});
    ASSERT_TRUE(crawl("http://a/index.html"));

    EXPECT_EQ(namesIn(dir("in")), (std::vector<std::string>{"a.jpg", "q.jpg"}));
    // No logged line may start with "Redirected to".
    for (const std::string& line : view.allLog)
        EXPECT_NE(line.rfind("Redirected to", 0), 0u) << line;
    EXPECT_TRUE(finished());
}

// A large picture (a movie, say) is not held in the shared cache; a small one is.
TEST_F(IntakeTest, OnlySmallPicturesAreKeptInTheCache) {
    SiteServer site;
    useProxy(site.port());
    // The later pictures' files are made while the one before is on its way.
    site.page("http://a/index.html", "small.jpg large.jpg again.jpg");
    // One picture exactly at the limit and one a byte over it show the limit includes its own
    // value.
    const std::string small = jpegLike(vornak::browser::TCache::DefaultPictureLimit, 's');
    const std::string large = jpegLike(vornak::browser::TCache::DefaultPictureLimit + 1, 'l');
    site.set("http://a/small.jpg", Resource{"200 OK", "image/jpeg", small, {}});
    site.set("http://a/large.jpg", Resource{"200 OK", "image/jpeg", large, {}});
    // again.jpg repeats the small body under a third URL, to check caching resumes after the large
    // one was refused.
    site.set("http://a/again.jpg", Resource{"200 OK", "image/jpeg", small, {}});
    ASSERT_TRUE(crawl("http://a/index.html"));

    EXPECT_EQ(contentOf(dir("in/small.jpg")), small);
    EXPECT_EQ(contentOf(dir("in/large.jpg")), large);
    EXPECT_EQ(contentOf(dir("in/again.jpg")), small);
    ASSERT_NE(cache.Find("http://a/small.jpg"), nullptr);
    EXPECT_EQ(*cache.Find("http://a/small.jpg"), small);
    // The large picture was saved but not kept in the cache.
    EXPECT_EQ(cache.Find("http://a/large.jpg"), nullptr);
    ASSERT_NE(cache.Find("http://a/again.jpg"), nullptr);
    EXPECT_EQ(*cache.Find("http://a/again.jpg"), small);
}

// The headless command's cache keeps no pictures (its one crawl never asks for one twice).
TEST_F(IntakeTest, ACacheWithoutRoomForPicturesStillKeepsPages) {
    SiteServer site;
    useProxy(site.port());
    site.page("http://a/index.html", "small.jpg");
    const std::string tiny = jpegLike(8, 't');
    site.set("http://a/small.jpg", Resource{"200 OK", "image/jpeg", tiny, {}});
    cache.SetPictureLimit(0);
    ASSERT_TRUE(crawl("http://a/index.html"));

    EXPECT_EQ(contentOf(dir("in/small.jpg")), tiny);
    EXPECT_EQ(cache.Find("http://a/small.jpg"), nullptr);
    EXPECT_NE(cache.Find("http://a/index.html"), nullptr);
}

TEST_F(IntakeTest, APageThatTurnsOutToBeAPictureGetsAFileOfItsOwn) {
    SiteServer site;
    useProxy(site.port());
    site.page("http://a/index.html", "a.jpg show.html");
    const std::string shown = makeJpeg(5, 5, 9);
    // show.html is linked as a page, but the cache holds a JPEG for it with an image type.
    cache.Add("http://a/show.html", shown);
    cache.SetContentType("http://a/show.html", "image/jpeg");
    ASSERT_TRUE(crawl("http://a/index.html"));

    // a.jpg, fetched from the server, gets the body the test server gives that URL.
    EXPECT_EQ(contentOf(dir("in/a.jpg")), "\xFF\xD8\xFF\xE0 picture of http://a/a.jpg");
    // The page name keeps its own text and gets ".jpg" appended, giving it a file of its own.
    EXPECT_EQ(contentOf(dir("in/show.html.jpg")), shown);
    EXPECT_TRUE(finished());
}

TEST_F(IntakeTest, AnUnwritableIncomingDirectoryHaltsWithTheReason) {
    // Root may write anywhere chmod forbids; sysfs refuses new files even to root.
    if (!fs::is_directory("/sys/kernel")) GTEST_SKIP() << "no sysfs here";
    SiteServer site;
    useProxy(site.port());
    site.page("http://a/index.html", "p.jpg after.html");
    // New files in this directory are refused, so the save fails.
    opts().incomingDir = "/sys/kernel";
    ASSERT_TRUE(crawl("http://a/index.html"));

    ASSERT_EQ(view.errors.size(), 1u);
    // The single error carries the operating system's reason after a fixed prefix.
    EXPECT_EQ(view.errors[0], "Error saving image:  Permission denied");
    EXPECT_EQ(view.count("Fetching link http://a/after.html"), 0) << "the crawl halts";
    // No partial file was created.
    EXPECT_FALSE(fs::exists("/sys/kernel/p.jpg"));
    EXPECT_TRUE(view.results.empty());
}

// The disk fills while a picture arrives (it is written as it arrives): that request ends
// with the error box, its temporary file goes, and the picture saved before it stays.
TEST_F(IntakeTest, AWriteThatFailsHalfwayLeavesNoFileBehind) {
    SiteServer site;
    useProxy(site.port());
    site.page("http://a/index.html", "small.jpg p.jpg after.html");
    const std::string smallJpeg = jpegLike(1000, 's');
    site.set("http://a/small.jpg", Resource{"200 OK", "image/jpeg", smallJpeg, {}});
    site.set("http://a/p.jpg", Resource{"200 OK", "image/jpeg", jpegLike(50000, 'p'), {}});
    fs::create_directories(dir("in"));

    // A file size limit makes the write fail part of the way, for root too.
    struct rlimit old {};
    // The current limit is kept so it can be restored.
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // If SIGXFSZ is ignored, a write past the limit fails with "File too large" instead of the
    // signal ending the test process.
    const auto oldSignal = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    // 20000 bytes lets the 1000-byte small.jpg through, but the 50000-byte p.jpg fails part of the
    // way.
    small.rlim_cur = 20000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    // The result is stored instead of asserted, so the limit and signal are restored before any
    // failing assertion returns early.
    const bool rested = crawl("http://a/index.html");
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldSignal);
    ASSERT_TRUE(rested);

    EXPECT_EQ(view.errors, std::vector<std::string>{"Error saving image:  File too large"});
    // After the failed write, the directory holds only the earlier picture.
    EXPECT_EQ(namesIn(dir("in")), std::vector<std::string>{"small.jpg"})
        << "neither the picture nor its temporary file";
    EXPECT_EQ(contentOf(dir("in/small.jpg")), smallJpeg);
    EXPECT_EQ(view.count("Fetching link http://a/after.html"), 0) << "the crawl halts";
}

struct TooLongCase {
    const char* name;
    std::size_t dirChars; // length of the incoming directory path to build (0: the usual)
    std::size_t nameChars;
    const char* line;
};

class TooLong : public IntakeTest, public ::testing::WithParamInterface<TooLongCase> {};

TEST_P(TooLong, IsSkippedWithALineNeverCutShort) {
    const TooLongCase& c = GetParam();
    SiteServer site;
    useProxy(site.port());
    std::string incoming = dir("in");
    // Components of at most 100 'd' characters are appended until the path is exactly dirChars
    // long. From 40 characters toward 480, the path grows 141, 242, 343, 444, then 444 + 1 + 35 =
    // 480. A dirChars of 0 adds nothing.
    while (incoming.size() + 1 < c.dirChars)
        incoming +=
            "/" + std::string(std::min<std::size_t>(100, c.dirChars - incoming.size() - 1), 'd');
    opts().incomingDir = incoming;
    // The link's name part is nameChars 'n' characters plus ".jpg".
    const std::string url = "http://a/" + std::string(c.nameChars, 'n') + ".jpg";
    site.page("http://a/index.html", url + " next.html");
    site.page("http://a/next.html", " ");
    ASSERT_TRUE(crawl("http://a/index.html"));

    // The full URL follows the prefix in the line; nothing is cut short.
    EXPECT_EQ(view.count(c.line + url), 1);
    EXPECT_EQ(view.count("Fetching link http://a/next.html"), 1);
    // Too long means skipped, not an error, and the crawl goes on to next.html.
    EXPECT_TRUE(view.errors.empty());
    EXPECT_TRUE(finished());
}

void PrintTo(const TooLongCase& c, std::ostream* os) {
    *os << c.name;
}

// Url gives a 600-character name, refused as a link. LocalPath gives a 480-character directory
// with a short name, and FileName a 300-character name in the usual directory, both refused as
// file names.
INSTANTIATE_TEST_SUITE_P(
    Intake, TooLong,
    ::testing::Values(
        TooLongCase{"Url", 0, 600, "Skipping link because too long:  "},
        TooLongCase{"LocalPath", 480, 20, "Skipping image because the file name is too long:  "},
        TooLongCase{"FileName", 0, 300, "Skipping image because the file name is too long:  "}),
    [](const auto& row) { return std::string(row.param.name); });

// --------------------------------------------------------------------------------------------
// Movies obey their boxes; error answers are not pictures.

struct MovieCase {
    const char* name;
    bool boxesOn;
};

class MovieBoxes : public IntakeTest, public ::testing::WithParamInterface<MovieCase> {};

TEST_P(MovieBoxes, InlineMoviesAreTakenOnlyWithTheirBox) {
    SiteServer site;
    useProxy(site.port());
    // The four links cover .avi, .mpg, .mpe, and an upper-case .MPEG.
    const std::vector<std::string> movies = {"http://a/clip.avi", "http://a/film.mpg",
                                             "http://a/film.mpe", "http://a/film.MPEG"};
    site.page("http://a/index.html",
              movies[0] + " " + movies[1] + " " + movies[2] + " " + movies[3]);
    // Both movie boxes are set together from the row.
    opts().chkAVI = opts().chkMPG = GetParam().boxesOn;
    ASSERT_TRUE(crawl("http://a/index.html"));

    for (const std::string& url : movies) {
        // Each movie is either fetched or skipped with a line, never both.
        EXPECT_EQ(view.count("Skipping image " + url), GetParam().boxesOn ? 0 : 1) << url;
        EXPECT_EQ(view.count("Fetching image " + url), GetParam().boxesOn ? 1 : 0) << url;
    }
    EXPECT_EQ(namesIn(dir("in")).size(), GetParam().boxesOn ? 4u : 0u);
    EXPECT_TRUE(finished());
}

void PrintTo(const MovieCase& c, std::ostream* os) {
    *os << c.name;
}

INSTANTIATE_TEST_SUITE_P(Intake, MovieBoxes,
                         ::testing::Values(MovieCase{"BoxesOff", false},
                                           MovieCase{"BoxesOn", true}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(IntakeTest, APictureAnsweredWithAnErrorStatusIsNotSavedListedOrCached) {
    SiteServer site;
    useProxy(site.port());
    site.page("http://a/index.html", "gone.jpg lost.jpg secret.jpg broken.gif next.html");
    // The four error answers carry different types and bodies: a page, an empty image, and
    // one-byte images. This shows the status alone decides.
    site.set("http://a/gone.jpg", Resource{"404 Not Found", "text/html", "<html>x</html>", {}});
    site.set("http://a/lost.jpg", Resource{"410 Gone", "image/jpeg", "", {}});
    site.set("http://a/secret.jpg", Resource{"403 Forbidden", "image/jpeg", "x", {}});
    site.set("http://a/broken.gif", Resource{"500 Internal Server Error", "image/gif", "x", {}});
    site.page("http://a/next.html", " ");
    ASSERT_TRUE(crawl("http://a/index.html"));

    // 404 and 410 both give "File not found". 403 and 500 give "Error reason" with the status
    // line.
    EXPECT_EQ(view.count("File not found:  http://a/gone.jpg"), 1);
    EXPECT_EQ(view.count("File not found:  http://a/lost.jpg"), 1);
    EXPECT_EQ(view.count("Error reason:  403 Forbidden"), 1);
    EXPECT_EQ(view.count("Error reason:  500 Internal Server Error"), 1);
    EXPECT_EQ(view.count("Fetching link http://a/next.html"), 1);
    EXPECT_TRUE(finished());
    EXPECT_TRUE(namesIn(dir("in")).empty());
    EXPECT_TRUE(view.results.empty());
    // None of the error answers reached the cache.
    for (const char* url :
         {"http://a/gone.jpg", "http://a/lost.jpg", "http://a/secret.jpg", "http://a/broken.gif"})
        EXPECT_EQ(cache.Find(url), nullptr) << url;
}

// One request at a time holds one connection at a time: while a request waits for its answer,
// nothing more is asked and no other connection is opened (not even ahead of need).
TEST_F(IntakeTest, RequestsGoOneAtATimeOnOneConnectionAtATime) {
    SiteServer site;
    goHeldOnThreePictures(site);
    // There are four requests: the page and three pictures. Each pass waits for request n, then
    // checks that nothing more was asked and no extra connection was opened.
    for (std::size_t n = 1; n <= 4; ++n) {
        ASSERT_TRUE(waitUntil([&] { return site.requests().size() == n; }));
        // Pumping for 30 ms gives the engine time to send another request if it were going to.
        pumpFor(std::chrono::milliseconds(30));
        EXPECT_EQ(site.requests().size(), n) << "nothing more is asked meanwhile";
        // Accepted connections equal requests, so each request had its own connection and none was
        // opened early.
        EXPECT_EQ(site.server().acceptedCount(), n)
            << "another connection is open while request " << n << " waits";
        site.release();
    }
    // Hold off lets anything left run to the end.
    site.setHold(false);
    ASSERT_TRUE(waitUntil([&] { return engine->idle(); }));
    EXPECT_EQ(site.requests(), (std::vector<std::string>{"http://a/index.html", "http://a/1.jpg",
                                                         "http://a/2.jpg", "http://a/3.jpg"}));
}

TEST_F(IntakeTest, TheListFollowsNewPicturesOnlyWhileTheNewestIsSelected) {
    SiteServer site;
    goHeldOnThreePictures(site);
    // Three releases: the page, 1.jpg and 2.jpg. 3.jpg stays held.
    site.release(); // the page
    site.release(); // 1.jpg
    site.release(); // 2.jpg
    ASSERT_TRUE(waitUntil([&] { return view.results.size() == 2; }));
    // The selection followed each new picture while the newest was selected.
    EXPECT_EQ(view.selections, (std::vector<int>{0, 1}));
    // Selecting an older picture stops the list following new ones.
    view.selected = 0; // the user looks at an older one
    site.setHold(false);
    ASSERT_TRUE(waitUntil([&] { return engine->idle(); }));
    EXPECT_EQ(view.results, (std::vector<std::string>{"1.jpg", "2.jpg", "3.jpg"}));
    // 3.jpg was added without a third selection.
    EXPECT_EQ(view.selections, (std::vector<int>{0, 1}));
    // The saved paths come in download order.
    EXPECT_EQ(engine->savedFiles(),
              (std::vector<std::string>{dir("in/1.jpg"), dir("in/2.jpg"), dir("in/3.jpg")}));
}

} // namespace
