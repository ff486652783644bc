// The headless command end to end: the real program against a real nginx serving a small
// hand-made site (pages, frames, an image map, a thumbnail linking to a large JPEG, an offsite
// link, a password-protected directory and a redirect).

#include "EventWait.h"
#include "FileContent.h"
#include "NginxServer.h"
#include "PictureFiles.h"
#include "ScriptServer.h"
#include "TestCertificates.h"
#include "cli/TerminalView.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using vornak::test::contentOf;
using vornak::test::NginxServer;
using vornak::test::ScriptServer;

namespace {

struct RunResult {
    int status = -1; // exit status, or -1 when it had to be killed
    std::string out;
    std::string err;
    long peakKb = 0; // the program's peak resident memory
};

// Runs the program with `args`; its settings file is `registry`; stdin is empty. Bounded:
// killed after `limit`. `whileRunning` (optional) is called with the child's pid once.
RunResult runVornak(const std::vector<std::string>& args, const fs::path& work,
                    std::chrono::seconds limit = std::chrono::seconds(30),
                    const std::function<void(pid_t, const fs::path& out)>& whileRunning = {},
                    int stdinFd = -1) {
    const fs::path outPath = work / "stdout.txt";
    const fs::path errPath = work / "stderr.txt";
    pid_t pid = ::fork();
    if (pid == 0) {
        ::chdir(work.c_str());
        int in = stdinFd >= 0 ? stdinFd : ::open("/dev/null", O_RDONLY);
        int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        ::setenv("VORNAK_REGISTRY", (work / "settings.reg").c_str(), 1);
        ::setenv("HOME", work.c_str(), 1);
        std::vector<char*> argv;
        static std::string binary = VORNAK_BINARY;
        argv.push_back(binary.data());
        std::vector<std::string> copy = args;
        for (auto& a : copy)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(binary.c_str(), argv.data());
        ::_exit(127);
    }
    RunResult result;
    if (whileRunning) whileRunning(pid, outPath);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int wstatus = 0;
    struct rusage usage {};
    while (::wait4(pid, &wstatus, WNOHANG, &usage) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &wstatus, 0);
            ADD_FAILURE() << "vornak did not end within " << limit.count() << " s";
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (WIFEXITED(wstatus)) result.status = WEXITSTATUS(wstatus);
    result.peakKb = usage.ru_maxrss;
    result.out = contentOf(outPath);
    result.err = contentOf(errPath);
    return result;
}

std::set<std::string> filesIn(const fs::path& dir) {
    std::set<std::string> names;
    if (!fs::exists(dir)) return names;
    for (const auto& e : fs::directory_iterator(dir))
        names.insert(e.path().filename().string());
    return names;
}

bool hasLine(const std::string& log, const std::string& line) {
    std::istringstream in(log);
    for (std::string l; std::getline(in, l);)
        if (l == line) return true;
    return false;
}

class CrawlCommand : public ::testing::Test {
  protected:
    void SetUp() override {
        VORNAK_SKIP_WITHOUT_NGINX();
        work = fs::temp_directory_path() /
               ("vornak-cli-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(work);
        fs::create_directories(work);
        buildSite();
        ASSERT_TRUE(site.start()) << site.lastError();
    }
    void TearDown() override { fs::remove_all(work); }

    void buildSite() { buildSiteOn(site); }

    static void buildSiteOn(NginxServer& site) {
        site.writeFile("index.html",
                       "<HTML><BODY>\n"
                       "<!-- hand-made front page -->\n"
                       "<Img Src=\"logo.gif\" ALT=\"logo\">\n"
                       "<A HREF=\"big1.jpg\"><IMG SRC=\"thumbs/t1.jpg\" WIDTH=64></A>\n"
                       "<a href=\"gallery.html\">Gallery</a>\n"
                       "<a href='frames.html'>Frames</a>\n"
                       "<IMG SRC=\"nav.gif\" USEMAP=\"#nav\"><MAP NAME=\"nav\">\n"
                       "<AREA SHAPE=\"rect\" COORDS=\"0,0,10,10\" HREF=\"map.html\"></MAP>\n"
                       "<a href=\"http://offsite.invalid/elsewhere.html\">elsewhere</a>\n"
                       "<a href=\"private/index.html\">members</a>\n"
                       "<a href=\"old.html\">moved</a>\n"
                       "<a href=\"mailto:someone@example.com\">mail</a>\n"
                       "</BODY></HTML>\n");
        site.writeFile("gallery.html", "<img src=g1.jpg><a href=\"deep.html\">deeper</a>");
        site.writeFile("deep.html", "<img src=\"d1.gif\">");
        site.writeFile("frames.html", "<FRAMESET COLS=\"50%,50%\"><FRAME SRC=\"left.html\">"
                                      "<FRAME SRC=\"right.html\"></FRAMESET>");
        site.writeFile("left.html", "<img src=\"left.jpg\">");
        site.writeFile("right.html", "<p>nothing here</p>");
        site.writeFile("map.html", "<img src=\"m1.jpg\">");
        site.writeFile("moved.html", "<img src=\"r1.gif\">");
        site.writeFile("private/index.html", "<img src=\"secret.jpg\">");
        site.writeFile("open.html", "<img src=\"private/secret.jpg\"><img src=\"nav.gif\">");
        site.addRedirect("/old.html", "/moved.html");
        site.addBasicAuth("/private/", "member", "sesame");
        unsigned seed = 1;
        for (const char* jpg :
             {"big1.jpg", "thumbs/t1.jpg", "g1.jpg", "left.jpg", "m1.jpg", "private/secret.jpg"})
            site.writeFile(jpg, vornak::test::makeJpeg(120, 90, seed++));
        for (const char* gif : {"logo.gif", "nav.gif", "d1.gif", "r1.gif"})
            site.writeFile(gif, vornak::test::makeGif(32, 32, seed++));
    }

    // Saved settings in which a missing incoming directory is asked about, not made.
    void askBeforeCreatingDirectories() {
        ASSERT_EQ(crawl({"--save-settings"}).status, 0);
        std::string settings = contentOf(work / "settings.reg");
        const std::size_t at = settings.find("AutoCreate=1");
        ASSERT_NE(at, std::string::npos) << settings;
        settings.replace(at, 12, "AutoCreate=0");
        std::ofstream(work / "settings.reg", std::ios::binary) << settings;
    }

    RunResult crawl(std::vector<std::string> extra) {
        std::vector<std::string> args = {"crawl", site.url("/index.html"), "--incoming",
                                         (work / "in").string(), "--yes"};
        args.insert(args.end(), extra.begin(), extra.end());
        return runVornak(args, work);
    }

    NginxServer site;
    fs::path work;
};

TEST_F(CrawlCommand, EachDepthChoiceSavesItsPictures) {
    struct Case {
        const char* depth;
        std::set<std::string> saved;
        std::vector<std::string> logLines; // each must appear (with the site's URL prefix)
    };
    const std::vector<Case> cases = {
        {"page",
         {"logo.gif", "big1.jpg", "nav.gif"},
         {"Skipping image {}/thumbs/t1.jpg (clickable)", "Depth exceeded for link  {}/gallery.html",
          "Depth exceeded for link  http://offsite.invalid/elsewhere.html"}},
        {"one",
         {"logo.gif", "big1.jpg", "nav.gif", "g1.jpg", "m1.jpg", "r1.gif"},
         {"Found frame link:  {}/left.html", "Found imagemap <AREA> link:  {}/map.html",
          "Skipping link because offsite:  http://offsite.invalid/elsewhere.html",
          "Skipping password-protected site:  {}/private/index.html", "Redirected to {}/moved.html",
          "Depth exceeded for link  {}/deep.html"}},
        {"2",
         {"logo.gif", "big1.jpg", "nav.gif", "g1.jpg", "m1.jpg", "r1.gif", "d1.gif", "left.jpg"},
         {"Fetching link {}/right.html", "Fetching image {}/d1.gif"}},
        {"only-1",
         {"big1.jpg", "g1.jpg", "m1.jpg", "r1.gif"},
         {"Skipping image that's not one click away:  {}/logo.gif"}},
        {"only-2",
         {"d1.gif", "left.jpg"},
         {"(a) Skipping image that's not two clicks away:  {}/logo.gif",
          "(b) Skipping image that's not two clicks away:  {}/big1.jpg",
          "(a) Skipping image that's not two clicks away:  {}/g1.jpg"}},
    };
    const std::string base = site.baseUrl();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.depth);
        fs::remove_all(work / "in");
        RunResult r = crawl({"--depth", c.depth});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(filesIn(work / "in"), c.saved) << r.out;
        EXPECT_TRUE(hasLine(r.out, "Fetching link " + site.url("/index.html"))) << r.out;
        for (std::string line : c.logLines) {
            if (auto at = line.find("{}"); at != std::string::npos) line.replace(at, 2, base);
            EXPECT_TRUE(hasLine(r.out, line)) << "missing: " << line << "\n" << r.out;
        }
        EXPECT_NE(r.err.find("FINISHED PROCESSING SITE."), std::string::npos) << r.err;
        EXPECT_EQ(r.out.find("secret"), std::string::npos) << "the protected page stays closed";
    }
    // Saved pictures are the server's bytes.
    EXPECT_EQ(contentOf(work / "in" / "left.jpg"),
              contentOf(fs::path(site.docRoot()) / "left.jpg"));
    EXPECT_FALSE(fs::exists(work / "settings.reg"))
        << "no settings written without --save-settings";
}

TEST_F(CrawlCommand, CredentialsOpenTheProtectedDirectory) {
    RunResult r =
        runVornak({"crawl", site.url("/private/index.html"), "--incoming", (work / "in").string(),
                   "--yes", "--user", "member", "--password", "sesame"},
                  work);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(filesIn(work / "in"), std::set<std::string>{"secret.jpg"}) << r.out;
}

TEST_F(CrawlCommand, ExitStatusTellsHowTheCrawlEnded) {
    // A skipped password-protected start page is a failed start.
    RunResult locked = runVornak(
        {"crawl", site.url("/private/index.html"), "--incoming", (work / "in").string(), "--yes"},
        work);
    EXPECT_EQ(locked.status, 4) << locked.out;
    EXPECT_TRUE(hasLine(locked.out,
                        "Skipping password-protected site:  " + site.url("/private/index.html")));
    // Standard error says why, in the log's own words.
    EXPECT_NE(locked.err.find("vornak: the start URL failed: Skipping password-protected site:  " +
                              site.url("/private/index.html") + "\n"),
              std::string::npos)
        << locked.err;

    // An unknown host.
    RunResult unknown = runVornak(
        {"crawl", "http://nowhere.invalid/", "--incoming", (work / "in").string(), "--yes"}, work);
    EXPECT_EQ(unknown.status, 4);
    EXPECT_TRUE(hasLine(unknown.out, "Error #11001")) << unknown.out;
    EXPECT_NE(unknown.err.find("vornak: the start URL failed: Error reason:  "), std::string::npos)
        << unknown.err;

    // A start page answered with an error status failed, and is said to have.
    RunResult missing = runVornak(
        {"crawl", site.url("/no-such-page.html"), "--incoming", (work / "in").string(), "--yes"},
        work);
    EXPECT_EQ(missing.status, 4);
    EXPECT_TRUE(hasLine(missing.out, "File not found:  " + site.url("/no-such-page.html")))
        << missing.out;
    EXPECT_NE(missing.err.find("vornak: the start URL failed: File not found:  "),
              std::string::npos)
        << missing.err;
    EXPECT_EQ(missing.err.find("Success."), std::string::npos) << missing.err;

    // Usage errors never start anything.
    EXPECT_EQ(runVornak({"crawl"}, work).status, 2);
    EXPECT_EQ(runVornak({"crawl", site.url("/"), "--depth", "deep"}, work).status, 2);
    EXPECT_EQ(runVornak({"crawl", site.url("/"), "--bogus"}, work).status, 2);
    RunResult tooMany = runVornak({"crawl", site.url("/"), "--connections", "9"}, work);
    EXPECT_EQ(tooMany.status, 2);
    EXPECT_NE(tooMany.err.find("--connections: '9' (a whole number from 1 to 8)"),
              std::string::npos)
        << tooMany.err;

    // The help names every option.
    RunResult help = runVornak({"crawl", "--help"}, work);
    EXPECT_EQ(help.status, 0);
    for (const char* option : {"--incoming",
                               "--transfer",
                               "--depth",
                               "--no-mpg",
                               "--onsite",
                               "--offsite-except-final",
                               "--skip-clickable",
                               "--extra-level",
                               "--thorough",
                               "--rename-existing",
                               "--min-size",
                               "--max-size",
                               "--crc-prefix",
                               "--reverse",
                               "--use-exclusions",
                               "--ask-password",
                               "--user",
                               "--proxy-password",
                               "--yes",
                               "--save-settings"})
        EXPECT_NE(help.out.find(option), std::string::npos) << option;

    // A directory that cannot be created halts with the error on standard error: below a
    // file, and below a loop of symbolic links (which fails even the look at it, for root
    // as for a user below a directory they may not read).
    std::ofstream(work / "plainfile") << "x";
    fs::create_symlink("loop", work / "loop");
    for (const char* below : {"plainfile", "loop"}) {
        SCOPED_TRACE(below);
        const std::string incoming = (work / below / "in").string();
        RunResult halted =
            runVornak({"crawl", site.url("/index.html"), "--incoming", incoming, "--yes"}, work);
        EXPECT_EQ(halted.status, 1) << halted.out << halted.err;
        EXPECT_NE(halted.err.find("vornak: Can't create directory " + incoming + ":  "),
                  std::string::npos)
            << halted.err;
    }
}

// The same site served over TLS is collected exactly as over plain HTTP: the same pictures,
// byte for byte, and the same log but for the scheme and port. Without the setting an https
// start URL is refused, naming the setting; a picture behind a certificate nobody vouches for
// is logged and the crawl goes on.
TEST_F(CrawlCommand, SecureSiteIsCollectedLikeThePlainOne) {
    vornak::test::TestCertificates certs;
    ASSERT_TRUE(certs.ready()) << certs.lastError();
    NginxServer secure, untrusted;
    secure.enableTls(certs.trusted().certificate, certs.trusted().key);
    untrusted.enableTls(certs.selfSigned().certificate, certs.selfSigned().key);
    buildSiteOn(secure);
    ASSERT_TRUE(secure.start()) << secure.lastError();
    ASSERT_TRUE(untrusted.start()) << untrusted.lastError();
    ::setenv("VORNAK_TLS_CA_FILE", certs.caFile().c_str(), 1);

    const fs::path plainIn = work / "plain", secureIn = work / "secure";
    RunResult plain = runVornak(
        {"crawl", site.url("/index.html"), "--incoming", plainIn.string(), "--yes", "--depth", "2"},
        work);
    RunResult https = runVornak({"crawl", secure.url("/index.html"), "--incoming",
                                 secureIn.string(), "--yes", "--depth", "2", "--https"},
                                work);
    EXPECT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(https.status, 0) << https.err << https.out;
    EXPECT_EQ(filesIn(secureIn), filesIn(plainIn)) << https.out;
    EXPECT_EQ(filesIn(secureIn).size(), 8u);
    EXPECT_EQ(contentOf(secureIn / "left.jpg"), contentOf(plainIn / "left.jpg"));
    std::string expectedLog = plain.out;
    for (std::size_t at; (at = expectedLog.find(site.baseUrl())) != std::string::npos;)
        expectedLog.replace(at, site.baseUrl().size(), secure.baseUrl());
    EXPECT_EQ(https.out, expectedLog);

    // Off (the default): refused before anything is asked of the server.
    const std::size_t served = secure.requests().size();
    RunResult off = runVornak(
        {"crawl", secure.url("/index.html"), "--incoming", (work / "off").string(), "--yes"}, work);
    EXPECT_EQ(off.status, 1) << off.out;
    EXPECT_NE(off.err.find("\"Follow secure (https) sites\""), std::string::npos) << off.err;
    EXPECT_EQ(secure.requests().size(), served);

    // A secure page with a picture behind a self-signed certificate, then a plain one.
    secure.writeFile("mixed.html", "<img src=\"" + untrusted.url("/x.jpg") + "\"><img src=\"" +
                                       site.url("/logo.gif") + "\">");
    RunResult mixed = runVornak({"crawl", secure.url("/mixed.html"), "--incoming",
                                 (work / "mixed").string(), "--yes", "--https"},
                                work);
    ::unsetenv("VORNAK_TLS_CA_FILE");
    EXPECT_EQ(mixed.status, 0) << mixed.err;
    EXPECT_TRUE(hasLine(mixed.out, "Error #12001")) << mixed.out;
    EXPECT_TRUE(
        hasLine(mixed.out, "Error reason:  Certificate not trusted:  self-signed certificate"))
        << mixed.out;
    EXPECT_EQ(filesIn(work / "mixed"), std::set<std::string>{"logo.gif"}) << mixed.out;
}

// Over HTTP/2 (the server offers h2) the same: the same pictures and the same log as over plain
// HTTP, every request a stream of one connection.
TEST_F(CrawlCommand, SecureSiteOverHttp2IsCollectedLikeThePlainOne) {
    vornak::test::TestCertificates certs;
    ASSERT_TRUE(certs.ready()) << certs.lastError();
    NginxServer secure;
    secure.enableTls(certs.trusted().certificate, certs.trusted().key);
    secure.enableHttp2();
    buildSiteOn(secure);
    ASSERT_TRUE(secure.start()) << secure.lastError();
    ::setenv("VORNAK_TLS_CA_FILE", certs.caFile().c_str(), 1);
    const fs::path plainIn = work / "plain", secureIn = work / "secure";
    RunResult plain = runVornak(
        {"crawl", site.url("/index.html"), "--incoming", plainIn.string(), "--yes", "--depth", "2"},
        work);
    RunResult h2 = runVornak({"crawl", secure.url("/index.html"), "--incoming", secureIn.string(),
                              "--yes", "--depth", "2", "--https"},
                             work);
    ::unsetenv("VORNAK_TLS_CA_FILE");
    EXPECT_EQ(h2.status, 0) << h2.err << h2.out;
    EXPECT_EQ(filesIn(secureIn), filesIn(plainIn)) << h2.out;
    EXPECT_EQ(contentOf(secureIn / "left.jpg"), contentOf(plainIn / "left.jpg"));
    std::string expectedLog = plain.out;
    for (std::size_t at; (at = expectedLog.find(site.baseUrl())) != std::string::npos;)
        expectedLog.replace(at, site.baseUrl().size(), secure.baseUrl());
    EXPECT_EQ(h2.out, expectedLog);
    std::set<std::string> connections;
    for (const auto& request : secure.requests()) {
        EXPECT_NE(request.line.find("HTTP/2.0"), std::string::npos) << request.line;
        connections.insert(request.connection);
    }
    EXPECT_EQ(connections.size(), 1u);
}

TEST_F(CrawlCommand, SavedSettingsAreDefaultsAndSaveOnlyOnRequest) {
    // First run with --save-settings stores the options of this run and the history.
    RunResult first = crawl({"--depth", "page", "--no-gif", "--save-settings"});
    EXPECT_EQ(first.status, 0) << first.err;
    ASSERT_TRUE(fs::exists(work / "settings.reg"));
    EXPECT_EQ(filesIn(work / "in"), std::set<std::string>{"big1.jpg"});

    // The next run takes "page" and "no GIFs" from the saved settings.
    fs::remove_all(work / "in");
    const auto before = contentOf(work / "settings.reg");
    RunResult second = crawl({});
    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(filesIn(work / "in"), std::set<std::string>{"big1.jpg"}) << second.out;
    EXPECT_TRUE(hasLine(second.out, "Skipping image " + site.url("/logo.gif")));
    EXPECT_EQ(contentOf(work / "settings.reg"), before) << "not written without --save-settings";
    EXPECT_NE(before.find(site.url("/index.html")), std::string::npos) << "history saved";
}

// Ctrl-C, a polite kill (SIGTERM) and the loss of the terminal (SIGHUP) all press Stop: the
// log says so and the run ends with the interrupted status, not killed by the signal.
TEST_F(CrawlCommand, InterruptStopsTheCrawl) {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        ScriptServer silent;
        silent.addReply(ScriptServer::Reply::silent());
        const std::string url = "http://127.0.0.1:" + std::to_string(silent.port()) + "/";
        fs::remove(work / "stdout.txt"); // the last run's log must not look like this one's
        RunResult r = runVornak(
            {"crawl", url, "--incoming", (work / "in").string(), "--yes"}, work,
            std::chrono::seconds(30), [&](pid_t pid, const fs::path& out) {
                // Wait (bounded) until the start page has been requested, then signal.
                vornak::test::waitUntil(
                    [&] { return contentOf(out).find("Fetching link") != std::string::npos; },
                    std::chrono::seconds(10));
                ::kill(pid, signal);
            });
        EXPECT_EQ(r.status, 130) << r.out << r.err;
        EXPECT_TRUE(hasLine(r.out, "Aborted by user.")) << r.out;
    }
}

// Standard input answers the questions, a line each, typed ahead or not: the login's two lines
// may come in one piece, and an input that ends before the answer is a "no".
TEST_F(CrawlCommand, QuestionsAreAnsweredFromStandardInput) {
    ASSERT_NO_FATAL_FAILURE(askBeforeCreatingDirectories());

    const std::string privateStart = site.url("/private/index.html");
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string input;
        int status;
        std::set<std::string> saved; // in work/"missing"
    };
    const std::vector<Case> cases = {
        {"yes creates the directory", {site.url("/index.html")}, "y\n", 0, {"logo.gif"}},
        {"no leaves it uncreated", {site.url("/index.html")}, "n\n", 1, {}},
        {"the input ends: no", {site.url("/index.html")}, "", 1, {}},
        {"a login in one piece",
         {privateStart, "--yes", "--ask-password"},
         "member\r\nsesame\n",
         0,
         {"secret.jpg"}},
        {"a login cut short", {privateStart, "--yes", "--ask-password"}, "member\n", 4, {}},
        // A protected picture on an open page: the login fetches it; without one the crawl
        // rests unfinished, and the exit status says so.
        {"a login for a picture",
         {site.url("/open.html"), "--yes", "--ask-password"},
         "member\nsesame\n",
         0,
         {"secret.jpg", "nav.gif"}},
        {"the input ends at a login for a picture",
         {site.url("/open.html"), "--yes", "--ask-password"},
         "",
         3,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(work / "missing");
        int input[2];
        ASSERT_EQ(::pipe(input), 0);
        ASSERT_EQ(::write(input[1], c.input.data(), c.input.size()),
                  static_cast<ssize_t>(c.input.size()));
        ::close(input[1]);
        std::vector<std::string> args = {"crawl", c.args[0], "--incoming",
                                         (work / "missing").string()};
        args.insert(args.end(), c.args.begin() + 1, c.args.end());
        RunResult r = runVornak(args, work, std::chrono::seconds(30), {}, input[0]);
        ::close(input[0]);
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        const std::set<std::string> saved = filesIn(work / "missing");
        for (const std::string& name : c.saved)
            EXPECT_TRUE(saved.count(name)) << name << "\n" << r.out;
        if (c.saved.empty()) {
            // Only what needs no login arrived.
            EXPECT_TRUE(c.status == 3 ? saved.count("secret.jpg") == 0 : saved.empty()) << r.out;
        }
        // A login question names the site and realm it asks for; one unanswered says so.
        if (c.args.back() == "--ask-password") {
            EXPECT_NE(r.err.find("Login required for http://" + site.hostPort() +
                                 " (realm \"Vornak test\")."),
                      std::string::npos)
                << r.err;
        }
        if (c.status == 3) {
            EXPECT_NE(r.err.find("(no answer: login for http://" + site.hostPort() + " cancelled)"),
                      std::string::npos)
                << r.err;
            EXPECT_NE(r.err.find("vornak: the crawl did not finish"), std::string::npos) << r.err;
        }
    }
}

// Ctrl-C while a question waits for its answer (here: create the missing incoming directory?)
// is the Stop button too, not a "no".
TEST_F(CrawlCommand, InterruptAtAQuestionStopsTheCrawl) {
    ASSERT_NO_FATAL_FAILURE(askBeforeCreatingDirectories());

    int input[2];
    ASSERT_EQ(::pipe(input), 0);
    // Nothing is ever typed: the question waits until Ctrl-C.
    RunResult r = runVornak(
        {"crawl", site.url("/index.html"), "--incoming", (work / "missing").string()}, work,
        std::chrono::seconds(30),
        [&](pid_t pid, const fs::path&) {
            ::close(input[0]);
            vornak::test::waitUntil(
                [&] { return contentOf(work / "stderr.txt").find("create?") != std::string::npos; },
                std::chrono::seconds(10));
            ::kill(pid, SIGINT);
        },
        input[0]);
    ::close(input[1]);
    EXPECT_EQ(r.status, 130) << r.out << r.err;
    EXPECT_TRUE(hasLine(r.out, "Aborted by user.")) << r.out;
    EXPECT_FALSE(fs::exists(work / "missing"));
}

} // namespace

namespace {

TEST_F(CrawlCommand, ExclusionListFromTheWorkingDirectory) {
    std::ofstream(work / "excluded.txt", std::ios::binary) << "offsite.invalid\r\n";
    const std::string offsite = "http://offsite.invalid/elsewhere.html";

    RunResult used = crawl({"--depth", "one", "--offsite", "--use-exclusions"});
    EXPECT_EQ(used.status, 0) << used.err;
    EXPECT_TRUE(hasLine(used.out, "Skipping excluded website:  " + offsite)) << used.out;
    EXPECT_FALSE(hasLine(used.out, "Fetching link " + offsite));

    RunResult ignored = crawl({"--depth", "one", "--offsite"});
    EXPECT_FALSE(hasLine(ignored.out, "Skipping excluded website:  " + offsite));
    EXPECT_TRUE(hasLine(ignored.out, "Fetching link " + offsite)) << ignored.out;
    EXPECT_EQ(contentOf(work / "excluded.txt"), "offsite.invalid\r\n") << "left as it was";
}

} // namespace

namespace {

std::string contentOf(std::FILE* file) {
    std::fflush(file);
    std::rewind(file);
    std::string text;
    for (int c; (c = std::fgetc(file)) != EOF;)
        text.push_back(static_cast<char>(c));
    return text;
}

// Standard error going to a file or pipe gets one line per status, however many received
// blocks show their progress under the same status.
TEST(TerminalView, StatusLinesWithoutATerminalAreNotRepeatedPerBlock) {
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    ASSERT_TRUE(out && err);
    {
        vornak::cli::TerminalView view(stdin, out, err);
        view.setStatus("Receiving http://h/big.jpg");
        for (const char* label : {"10% of 97 Kb", "55% of 97 Kb", ""}) {
            view.setStatus("Receiving http://h/big.jpg");
            view.setProgressLabel(label);
        }
        view.setStatus("File retrieved.");
        view.setStatus("Success.");
        view.setStatus("FINISHED PROCESSING SITE.");
        view.finishStatusLine();
    }
    EXPECT_EQ(contentOf(err), "Receiving http://h/big.jpg\nFile retrieved.\nSuccess.\n"
                              "FINISHED PROCESSING SITE.\n");
    EXPECT_EQ(contentOf(out), "");
    std::fclose(out);
    std::fclose(err);
}

// Both streams into one file (2>&1): the lines keep their order in one buffer, and a file is
// written at its own pace, not before every wait; a pipe's reader gets each line before the
// program waits.
TEST(TerminalView, OneFileTakesBothStreamsInOrderAPipeEachLineBeforeTheWait) {
    std::FILE* file = std::tmpfile();
    ASSERT_TRUE(file);
    std::FILE* sameFile = ::fdopen(::dup(::fileno(file)), "w");
    ASSERT_TRUE(sameFile);
    {
        vornak::cli::TerminalView view(stdin, file, sameFile);
        view.appendLogLine("Fetching image http://h/a.jpg");
        view.setStatus("Receiving /in/a.jpg");
        view.setStatus("File retrieved.");
        view.appendLogLine("Fetching link http://h/b.html");
        view.flushBeforeWait();
        struct stat st {};
        ::fstat(::fileno(file), &st);
        EXPECT_EQ(st.st_size, 0) << "a file is not written before every wait";
        view.flushOutput();
    }
    std::fflush(sameFile);
    EXPECT_EQ(contentOf(file), "Fetching image http://h/a.jpg\nReceiving /in/a.jpg\n"
                               "File retrieved.\nFetching link http://h/b.html\n");
    std::fclose(sameFile);
    std::fclose(file);

    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_NONBLOCK), 0);
    std::FILE* pipeOut = ::fdopen(ends[1], "w");
    std::FILE* err = std::tmpfile();
    {
        vornak::cli::TerminalView view(stdin, pipeOut, err);
        view.appendLogLine("Fetching link http://h/c.html");
        view.flushBeforeWait();
        char buffer[64] = {};
        EXPECT_EQ(::read(ends[0], buffer, sizeof buffer - 1), 30);
        EXPECT_STREQ(buffer, "Fetching link http://h/c.html\n");
    }
    std::fclose(pipeOut);
    std::fclose(err);
    ::close(ends[0]);
}

} // namespace

// Pictures and movies go to disk as they arrive: the crawl of a large movie needs no more
// memory than the crawl of a small picture.
TEST(CrawlCommandMemory, PeakMemoryDoesNotFollowTheFileSize) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizers' own bookkeeping follows every byte allocated";
#endif
    VORNAK_SKIP_WITHOUT_NGINX();
    const fs::path work = fs::temp_directory_path() / ("vornak-peak-" + std::to_string(::getpid()));
    fs::remove_all(work);
    fs::create_directories(work);
    NginxServer site;
    site.writeFile("small.html", "<a href=\"clip.mpg\">clip</a>");
    site.writeFile("large.html", "<a href=\"movie.mpg\">movie</a>");
    site.writeFile("clip.mpg", vornak::test::mpegLike(std::size_t(1) << 20, 'c'));
    site.writeFile("movie.mpg", vornak::test::mpegLike(std::size_t(96) << 20, 'm'));
    ASSERT_TRUE(site.start()) << site.lastError();

    const auto crawlOf = [&](const std::string& page, const std::string& in) {
        return runVornak({"crawl", site.url("/" + page), "--incoming", (work / in).string(),
                          "--transfer", (work / "keep").string(), "--depth", "one", "--mpg",
                          "--yes"},
                         work, std::chrono::seconds(60));
    };
    const RunResult small = crawlOf("small.html", "small");
    const RunResult large = crawlOf("large.html", "large");
    ASSERT_EQ(small.status, 0) << small.err;
    ASSERT_EQ(large.status, 0) << large.err;
    ASSERT_EQ(fs::file_size(work / "large" / "movie.mpg"), std::size_t(96) << 20);
    EXPECT_LT(large.peakKb - small.peakKb, 8 * 1024)
        << "peak " << large.peakKb << " kB for a 96 MB movie, " << small.peakKb
        << " kB for a 1 MB clip";
    fs::remove_all(work);
}
