// The collection through the real program: crawls against a real nginx record what they save
// while --skip-known is on, and then ask for nothing the collection knows (by address, then by
// content), and `vornak collection` shows and forgets what it holds.

#include "FileContent.h"
#include "NginxServer.h"
#include "PictureFiles.h"
#include "collection/Collection.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using vornak::test::contentOf;
using vornak::test::NginxServer;

namespace {

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

class CollectionCommand : public ::testing::Test {
  protected:
    void SetUp() override {
        VORNAK_SKIP_WITHOUT_NGINX();
        work = fs::temp_directory_path() /
               ("vornak-collection-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(work);
        fs::create_directories(work);
    }
    void TearDown() override { fs::remove_all(work); }

    // The program with `args`, its settings (and so its collection) in `work`. Bounded.
    Outcome vornak(const std::vector<std::string>& args) {
        const fs::path outPath = work / "stdout.txt";
        const fs::path errPath = work / "stderr.txt";
        // A child process runs the program. In the child, the working directory becomes `work`, so
        // relative paths such as "in/a.jpg" resolve there. Standard input is /dev/null, so any
        // question the program asks reads end of input. HOME and VORNAK_REGISTRY also point into
        // `work`, which keeps each test's settings and collection apart from the user's and from
        // other tests.
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::chdir(work.c_str());
            ::dup2(::open("/dev/null", O_RDONLY), 0);
            ::dup2(::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 1);
            ::dup2(::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
            ::setenv("VORNAK_REGISTRY", (work / "settings.reg").c_str(), 1);
            ::setenv("HOME", work.c_str(), 1);
            std::string binary = VORNAK_BINARY;
            // execv takes non-const char pointers, so the arguments are copied into strings this
            // process owns. If exec fails, the child exits with 127, and that becomes the status.
            std::vector<std::string> copy = args;
            std::vector<char*> argv{binary.data()};
            for (std::string& a : copy)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(binary.c_str(), argv.data());
            ::_exit(127);
        }
        // The child is polled every 10 ms for at most 30 s. A run that hangs is killed with
        // SIGKILL and reaped, which records a failure. WIFEXITED is then false, so the status
        // comes back as -1.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        int wstatus = 0;
        while (::waitpid(pid, &wstatus, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &wstatus, 0);
                ADD_FAILURE() << "vornak did not end in time";
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // Both output files are read only after the child has ended, so they hold everything it
        // wrote.
        return {WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1, contentOf(outPath),
                contentOf(errPath)};
    }

    // Depth "page" fetches only index.html and the pictures on it. One of the two flags is always
    // passed, so saved settings never decide whether skipping known pictures is on.
    Outcome crawl(bool skipKnown) {
        return vornak({"crawl", site.url("/index.html"), "--incoming", in().string(), "--yes",
                       "--depth", "page", skipKnown ? "--skip-known" : "--no-skip-known"});
    }

    // The picture requests nginx logged since `from`, without their protocol version (the
    // crawl asks over HTTP/1.1 when it keeps several requests in flight).
    std::vector<std::string> pictureRequests(std::size_t from) const {
        // Only lines from index `from` on are kept, so a test counts just the requests made after
        // it took its mark. The last space-separated word is cut off, so "GET /a.jpg HTTP/1.1"
        // becomes "GET /a.jpg".
        std::vector<std::string> lines = site.requestLines();
        std::vector<std::string> pictures;
        for (std::size_t i = from; i < lines.size(); ++i)
            if (lines[i].find(".jpg") != std::string::npos)
                pictures.push_back(lines[i].substr(0, lines[i].rfind(' ')));
        return pictures;
    }

    // Returns an empty set when the incoming directory does not exist, for example after a test
    // removed it or a run saved nothing.
    std::set<std::string> saved() const {
        std::set<std::string> names;
        if (fs::exists(in()))
            for (const auto& e : fs::directory_iterator(in()))
                names.insert(e.path().filename().string());
        return names;
    }

    fs::path in() const { return work / "in"; }
    // The collection file inside `work`. Tests open it directly to record a deletion, and remove
    // it to make the program forget everything.
    std::string db() const { return (work / "collection.db").string(); }

    NginxServer site;
    fs::path work;
};

// Matches only whole lines, so a longer line that merely contains `line` does not count.
bool hasLine(const std::string& log, const std::string& line) {
    std::istringstream lines(log);
    for (std::string l; std::getline(lines, l);)
        if (l == line) return true;
    return false;
}

// True for a line that begins with `start` and ends with `end`; the text between them, such as a
// date, is not checked. The size test keeps the compare from starting before the beginning of a
// line shorter than `end`.
bool hasLineStarting(const std::string& log, const std::string& start, const std::string& end) {
    std::istringstream lines(log);
    for (std::string l; std::getline(lines, l);)
        if (l.rfind(start, 0) == 0 && l.size() >= end.size() &&
            l.compare(l.size() - end.size(), end.size(), end) == 0)
            return true;
    return false;
}

TEST_F(CollectionCommand, ASecondCrawlAsksForNoPictureAndFindShowsWhereOneCameFrom) {
    site.writeFile("index.html", "<img src=\"a.jpg\"><img src=\"b.jpg\">");
    site.writeFile("a.jpg", vornak::test::makeJpeg(8, 8, 1));
    site.writeFile("b.jpg", vornak::test::makeJpeg(8, 8, 2));
    ASSERT_TRUE(site.start()) << site.lastError();

    Outcome first = crawl(true);
    ASSERT_EQ(first.status, 0) << first.err;
    ASSERT_EQ(saved(), (std::set<std::string>{"a.jpg", "b.jpg"}));
    // Three requests: the page and the two pictures. Waiting until nginx has logged them makes
    // `before` a true mark, so none of the first crawl's requests are counted as the second's.
    ASSERT_TRUE(site.waitForRequests(3));
    const std::size_t before = site.requestLines().size();

    Outcome second = crawl(true);
    ASSERT_EQ(second.status, 0) << second.err;
    // One more request, the page itself, shows the second crawl has been logged. Any picture
    // request after the mark would then be visible.
    ASSERT_TRUE(site.waitForRequests(before + 1));
    EXPECT_TRUE(pictureRequests(before).empty()) << second.out;
    const std::string savedA = (in() / "a.jpg").string();
    // The date of the first save sits between "on " and " as ", which is why only the start and
    // end of the line are matched.
    EXPECT_TRUE(hasLineStarting(second.out, "Skipping image because already saved on ",
                                " as " + savedA + ":  " + site.url("/a.jpg")))
        << second.out;

    // Where it came from, also after it was moved.
    Outcome found = vornak({"collection", "find", "in/a.jpg"});
    EXPECT_EQ(found.status, 0) << found.err;
    EXPECT_NE(found.out.find("  url    " + site.url("/a.jpg")), std::string::npos) << found.out;
    EXPECT_NE(found.out.find("  page   " + site.url("/index.html")), std::string::npos);
    // Once the file is moved, its path is no longer known, so the lookup must match it by content.
    // The output then says "same content as:" followed by the saved record.
    fs::rename(in() / "a.jpg", work / "moved.jpg");
    Outcome moved = vornak({"collection", "find", (work / "moved.jpg").string()});
    EXPECT_EQ(moved.status, 0) << moved.err;
    EXPECT_NE(moved.out.find("same content as:\nsaved"), std::string::npos) << moved.out;
    Outcome stats = vornak({"collection", "stats"});
    EXPECT_NE(stats.out.find("saved       2 files"), std::string::npos) << stats.out;

    // Forgotten: fetched again.
    EXPECT_EQ(vornak({"collection", "forget", site.url("/a.jpg")}).status, 0);
    // Forgetting an address the collection no longer holds gives status 3, the same status as
    // finding an unknown address below.
    EXPECT_EQ(vornak({"collection", "forget", site.url("/a.jpg")}).status, 3);
    const std::size_t beforeThird = site.requestLines().size();
    ASSERT_EQ(crawl(true).status, 0);
    // Two requests: the page and a.jpg. b.jpg is still known, so it is not asked for again.
    ASSERT_TRUE(site.waitForRequests(beforeThird + 2));
    EXPECT_EQ(pictureRequests(beforeThird), std::vector<std::string>{"GET /a.jpg"});
}

TEST_F(CollectionCommand, ADeletedPictureIsNotFetchedAgainNorKeptFromAnotherAddress) {
    const std::string picture = vornak::test::makeJpeg(8, 8, 3);
    site.writeFile("index.html", "<img src=\"a.jpg\">");
    site.writeFile("a.jpg", picture);
    ASSERT_TRUE(site.start()) << site.lastError();
    ASSERT_EQ(crawl(true).status, 0);
    const std::string savedA = (in() / "a.jpg").string();
    {
        // As the review does: the file goes, its deletion is recorded by path.
        vornak::collection::Collection c;
        // The block closes the collection before the program opens the same file.
        ASSERT_TRUE(c.open(db()).ok());
        // The deletion is recorded by its path alone, with the first two fields empty. An empty
        // string back means the record was written.
        ASSERT_EQ(c.recordDeleted({"", "", savedA, vornak::collection::secondsNow()}), "");
        fs::remove(savedA);
    }
    Outcome found = vornak({"collection", "find", savedA});
    EXPECT_EQ(found.status, 0) << found.err;
    EXPECT_EQ(found.out.rfind("deleted  ", 0), 0u) << found.out;
    EXPECT_NE(found.out.find("  url    " + site.url("/a.jpg")), std::string::npos) << found.out;
    // The copy has the same bytes at a new address. The crawl can only learn that by fetching it,
    // and then it must drop it as the same picture that was deleted.
    site.writeFile("index.html", "<img src=\"a.jpg\"><img src=\"copy/again.jpg\">");
    site.writeFile("copy/again.jpg", picture);
    // Two requests from the first crawl: the page and a.jpg.
    ASSERT_TRUE(site.waitForRequests(2));
    const std::size_t before = site.requestLines().size();

    Outcome second = crawl(true);
    ASSERT_EQ(second.status, 0) << second.err;
    // Two requests: the page and the copy. a.jpg is refused by its address without being fetched.
    ASSERT_TRUE(site.waitForRequests(before + 2));
    EXPECT_EQ(pictureRequests(before), std::vector<std::string>{"GET /copy/again.jpg"});
    EXPECT_TRUE(hasLineStarting(second.out, "Skipping image because you deleted it on ",
                                ":  " + site.url("/a.jpg")))
        << second.out;
    EXPECT_TRUE(hasLineStarting(second.out,
                                "Skipping image because you deleted the same picture on ",
                                ":  " + site.url("/copy/again.jpg")))
        << second.out;
    // Nothing is kept: a.jpg was removed, and the copy was discarded after it was fetched.
    EXPECT_TRUE(saved().empty());
}

TEST_F(CollectionCommand, TwoDifferentPicturesSharingANameAreBothKept) {
    const std::string one = vornak::test::makeJpeg(8, 8, 4);
    // x and z hold the same bytes and y holds different ones. With the option on, x is saved as
    // pic.jpg and y as pic-1.jpg. z is fetched and then skipped as the same picture as pic.jpg.
    site.writeFile("index.html",
                   "<img src=\"x/pic.jpg\"><img src=\"y/pic.jpg\"><img src=\"z/pic.jpg\">");
    site.writeFile("x/pic.jpg", one);
    site.writeFile("y/pic.jpg", vornak::test::makeJpeg(8, 8, 5));
    site.writeFile("z/pic.jpg", one);
    ASSERT_TRUE(site.start()) << site.lastError();

    Outcome run = crawl(true);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(saved(), (std::set<std::string>{"pic.jpg", "pic-1.jpg"})) << run.out;
    EXPECT_EQ(contentOf(in() / "pic.jpg"), one);
    EXPECT_TRUE(hasLine(run.out, "Skipping image because it is the same picture as " +
                                     (in() / "pic.jpg").string() + ":  " + site.url("/z/pic.jpg")))
        << run.out;
    // The copy is known by its address now: not fetched again to find out.
    ASSERT_TRUE(site.waitForRequests(4));
    const std::size_t before = site.requestLines().size();
    ASSERT_EQ(crawl(true).status, 0);
    ASSERT_TRUE(site.waitForRequests(before + 1));
    EXPECT_TRUE(pictureRequests(before).empty());

    // Without the option the same-name rule keeps only the first, which is recorded.
    fs::remove_all(in());
    fs::remove(db());
    ASSERT_EQ(crawl(false).status, 0);
    EXPECT_EQ(saved(), std::set<std::string>{"pic.jpg"});
    Outcome stats = vornak({"collection", "stats"});
    EXPECT_NE(stats.out.find("saved       1 files"), std::string::npos) << stats.out;
}

TEST_F(CollectionCommand, PicturesSavedWithoutTheOptionAreNotFetchedAgainWithIt) {
    site.writeFile("index.html", "<img src=\"a.jpg\"><img src=\"b.jpg\">");
    site.writeFile("a.jpg", vornak::test::makeJpeg(8, 8, 6));
    site.writeFile("b.jpg", vornak::test::makeJpeg(8, 8, 7));
    ASSERT_TRUE(site.start()) << site.lastError();
    ASSERT_EQ(crawl(false).status, 0);
    ASSERT_EQ(saved(), (std::set<std::string>{"a.jpg", "b.jpg"}));
    ASSERT_TRUE(site.waitForRequests(3));
    std::size_t before = site.requestLines().size();

    // Every saved picture is recorded, so the option knows them by their address.
    Outcome second = crawl(true);
    ASSERT_EQ(second.status, 0) << second.err;
    ASSERT_TRUE(site.waitForRequests(before + 1));
    EXPECT_TRUE(pictureRequests(before).empty()) << second.out;
    EXPECT_EQ(saved(), (std::set<std::string>{"a.jpg", "b.jpg"})) << second.out;
    EXPECT_TRUE(hasLineStarting(second.out, "Skipping image because already saved on ",
                                ":  " + site.url("/a.jpg")))
        << second.out;

    // A file the collection does not know (put there by hand): its name decides, before
    // anything is asked, and no second copy is kept under another name.
    fs::remove(db());
    fs::remove(in() / "b.jpg");
    std::ofstream(in() / "a.jpg") << "kept by hand";
    before = site.requestLines().size();
    Outcome third = crawl(true);
    ASSERT_EQ(third.status, 0) << third.err;
    // Two requests: the page and b.jpg.
    ASSERT_TRUE(site.waitForRequests(before + 2));
    const std::vector<std::string> fetched = pictureRequests(before);
    ASSERT_EQ(fetched.size(), 1u) << third.out;
    EXPECT_NE(fetched[0].find("/b.jpg"), std::string::npos) << fetched[0];
    EXPECT_EQ(saved(), (std::set<std::string>{"a.jpg", "b.jpg"})) << third.out;
    EXPECT_TRUE(hasLine(third.out, "Skipping image because already exists:  " + site.url("/a.jpg")))
        << third.out;
}

TEST_F(CollectionCommand, ForgetNamesTheFileThatStillTakesItsName) {
    site.writeFile("index.html", "<img src=\"a.jpg\">");
    site.writeFile("a.jpg", vornak::test::makeJpeg(8, 8, 8));
    ASSERT_TRUE(site.start()) << site.lastError();
    ASSERT_EQ(crawl(true).status, 0);
    // The check command prints the collection's path followed by " is sound".
    EXPECT_EQ(vornak({"collection", "check"}).out, db() + " is sound\n");

    Outcome forgot = vornak({"collection", "forget", site.url("/a.jpg")});
    EXPECT_EQ(forgot.status, 0) << forgot.err;
    EXPECT_NE(forgot.out.find((in() / "a.jpg").string() + " is still there"), std::string::npos)
        << forgot.out;
    // As it says: the name is taken by a file the collection no longer knows.
    Outcome again = crawl(true);
    EXPECT_TRUE(hasLine(again.out, "Skipping image because already exists:  " + site.url("/a.jpg")))
        << again.out;
}

TEST_F(CollectionCommand, UsageAndUnknownHaveTheirExitStatus) {
    // Status 2 is a usage error: no subcommand, a missing argument, an unknown subcommand or an
    // option the command does not take. Status 3 is an address the collection does not know, and
    // status 0 is help.
    EXPECT_EQ(vornak({"collection"}).status, 2);
    EXPECT_EQ(vornak({"collection", "find"}).status, 2);
    EXPECT_EQ(vornak({"collection", "erase", "x"}).status, 2);
    EXPECT_EQ(vornak({"collection", "find", "http://127.0.0.1:1/none.jpg"}).status, 3);
    EXPECT_EQ(vornak({"collection", "--help"}).status, 0);
    EXPECT_EQ(vornak({"collection", "find", "--help"}).out.rfind("Usage: ", 0), 0u);
    EXPECT_EQ(vornak({"collection", "find", "--all"}).status, 2);
    // Reading makes no collection where there was none.
    Outcome stats = vornak({"collection", "stats"});
    EXPECT_EQ(stats.status, 0) << stats.err;
    EXPECT_NE(stats.out.find("saved       0 files"), std::string::npos) << stats.out;
    EXPECT_EQ(vornak({"collection", "check"}).status, 0);
    // Neither stats nor check creates the collection file, even though each reports on it.
    EXPECT_FALSE(fs::exists(db()));
}

} // namespace
