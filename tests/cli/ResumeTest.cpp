// A crawl cut short and resumed ends with the files an uninterrupted one saves, byte for byte.
// The real program crawls a generated site from a server that holds each answer back a little
// (so that a crawl takes long enough to be cut where the test chooses): once to the end, for
// reference, then again and again, each time cut (kill -9, Ctrl-C, SIGTERM) after a chosen
// number of requests, and resumed with --resume to its end.

#include "FileContent.h"
#include "JitterServer.h"
#include "SameSite.h"

#include "collection/Collection.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using vornak::test::contentOf;
using vornak::test::JitterServer;

namespace {

constexpr std::size_t kConnections = 6; // the default number of requests at once
// What a crawl may have asked for whose answer has not come yet, at any moment: each
// connection's window of requests asked early (FetchAhead.h), and the request at its turn.
constexpr std::size_t kMostOnTheirWay = kConnections * 3 + 1;

struct Outcome {
    int status = -1; // exit status; -1 when killed
    std::string out;
    std::string err;
    std::vector<std::string> requests; // request lines the server saw during the run
};

// One program run in `dir` (its settings, collection and incoming directory "in" live there).
class Program {
  public:
    Program(JitterServer& server, fs::path dir) : m_server(server), m_dir(std::move(dir)) {}

    // Starts `vornak crawl URL --incoming in --yes OPTIONS`.
    void start(const std::vector<std::string>& options) {
        m_before = m_server.requests().size();
        m_pid = vornak::test::startCrawlProcess(VORNAK_BINARY, m_server.url("/index.html"), options,
                                                m_dir);
    }

    // Sends `signal` once the server has seen `requests` requests of this run; false when the
    // run ended before (bounded: a minute).
    bool cutAfter(std::size_t requests, int signal) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (m_server.requests().size() < m_before + requests) {
            int wstatus = 0;
            if (::waitpid(m_pid, &wstatus, WNOHANG) == m_pid) {
                m_ended = wstatus;
                return false;
            }
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        ::kill(m_pid, signal);
        return true;
    }

    // Waits for the end (bounded: two minutes, then killed).
    Outcome finish() {
        int wstatus = m_ended.value_or(0);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        while (!m_ended && ::waitpid(m_pid, &wstatus, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(m_pid, SIGKILL);
                ::waitpid(m_pid, &wstatus, 0);
                ADD_FAILURE() << "vornak did not end within two minutes";
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        m_ended.reset();
        Outcome run;
        if (WIFEXITED(wstatus)) run.status = WEXITSTATUS(wstatus);
        run.out = contentOf((m_dir / "stdout.txt").string());
        run.err = contentOf((m_dir / "stderr.txt").string());
        const auto all = m_server.requestLines();
        run.requests.assign(all.begin() + static_cast<std::ptrdiff_t>(m_before), all.end());
        return run;
    }

    Outcome crawl(const std::vector<std::string>& options) {
        start(options);
        return finish();
    }

  private:
    JitterServer& m_server;
    fs::path m_dir;
    pid_t m_pid = -1;
    std::size_t m_before = 0;
    std::optional<int> m_ended;
};

std::map<std::string, std::string> filesBelow(const fs::path& dir) {
    std::map<std::string, std::string> files;
    if (!fs::exists(dir)) return files;
    for (const auto& entry : fs::recursive_directory_iterator(dir))
        files[fs::relative(entry.path(), dir).string()] =
            entry.is_regular_file() ? contentOf(entry.path().string()) : "(not a file)";
    return files;
}

// Where two sets of files part, or "" when they are equal.
std::string difference(const std::map<std::string, std::string>& expected,
                       const std::map<std::string, std::string>& actual) {
    std::string text;
    for (const auto& [name, bytes] : expected) {
        const auto found = actual.find(name);
        if (found == actual.end())
            text += "missing: " + name + "\n";
        else if (found->second != bytes)
            text += "other bytes: " + name + "\n";
    }
    for (const auto& [name, bytes] : actual)
        if (!expected.count(name)) text += "more: " + name + "\n";
    return text;
}

bool has(const std::string& log, const std::string& part) {
    return log.find(part) != std::string::npos;
}

// The pages (not pictures) among request lines, as "METHOD /path".
std::multiset<std::string> pageRequests(const std::vector<std::string>& lines) {
    std::multiset<std::string> pages;
    for (const std::string& line : lines) {
        const std::string target = line.substr(0, line.rfind(' '));
        if (target.size() > 5 && target.compare(target.size() - 5, 5, ".html") == 0)
            pages.insert(target);
    }
    return pages;
}

// Runs `sql` on the collection of the run in `dir`; the first column of the first row.
std::string query(const fs::path& dir, const std::string& sql) {
    const std::string path =
        vornak::collection::Collection::defaultPath((dir / "settings.reg").string());
    sqlite3* db = nullptr;
    std::string result;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK &&
            sqlite3_step(stmt) == SQLITE_ROW && sqlite3_column_text(stmt, 0))
            result = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
        else if (sqlite3_errcode(db) != SQLITE_OK && sqlite3_errcode(db) != SQLITE_DONE &&
                 sqlite3_errcode(db) != SQLITE_ROW)
            ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db);
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return result;
}

class Resume : public ::testing::Test {
  protected:
    void SetUp() override {
        work = fs::temp_directory_path() /
               ("vornak-resume-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(work);
        fs::create_directories(work / "www");
        for (const auto& [path, bytes] : vornak::test::SiteBuilder().build()) {
            fs::create_directories((work / "www" / path).parent_path());
            std::ofstream(work / "www" / path, std::ios::binary) << bytes;
        }
        server = std::make_unique<JitterServer>(
            (work / "www").string(),
            JitterServer::Options{.seed = 3, .maxDelay = std::chrono::milliseconds(8)});
        server->setStatus(vornak::test::kBrokenPage, 500);
        server->addRedirect(vornak::test::kRedirect.first, vornak::test::kRedirect.second);
    }
    void TearDown() override {
        server.reset();
        fs::remove_all(work);
    }

    // The uninterrupted crawl with `options`, for reference.
    Outcome reference(const std::vector<std::string>& options, const std::string& name) {
        fs::create_directories(work / name);
        Outcome run = Program(*server, work / name).crawl(options);
        EXPECT_EQ(run.status, 0) << run.err;
        return run;
    }

    // A crawl with `options` in `dir`, cut by `signal` after `requests` requests. False when it
    // ended by itself as the signal was on its way (a cut among its last requests): nothing
    // was cut then.
    bool cut(const fs::path& dir, const std::vector<std::string>& options, std::size_t requests,
             int signal, Outcome* cutRun = nullptr) {
        fs::remove_all(dir);
        fs::create_directories(dir);
        Program program(*server, dir);
        program.start(options);
        EXPECT_TRUE(program.cutAfter(requests, signal)) << "the crawl ended before its cut";
        Outcome run = program.finish();
        if (run.status == 0 && has(run.out, "FINISHED PROCESSING SITE.")) return false;
        if (signal == SIGKILL)
            EXPECT_EQ(run.status, -1);
        else
            EXPECT_EQ(run.status, 130) << run.err;
        if (cutRun) *cutRun = std::move(run);
        return true;
    }

    fs::path work;
    std::unique_ptr<JitterServer> server;
};

// Cut at many moments, by a kill, Ctrl-C or SIGTERM, and resumed: the files are those of the
// uninterrupted crawl, the pages the cut crawl had read are not read again (but for those in
// flight), and nothing is left to resume.
TEST_F(Resume, CutAnywhereAndResumedSavesTheSameFiles) {
    struct Options {
        const char* name;
        std::vector<std::string> options;
    };
    // The second renames a picture whose name is taken: one saved again would show.
    const std::vector<Options> optionSets = {
        {"three clicks", {"--depth", "3", "--get-clickable"}},
        {"renaming", {"--rename-existing", "--depth", "3", "--reverse"}},
    };
    for (const Options& set : optionSets) {
        SCOPED_TRACE(set.name);
        const Outcome whole = reference(set.options, std::string("ref-") + set.name);
        const auto expected = filesBelow(work / (std::string("ref-") + set.name) / "in");
        ASSERT_GT(expected.size(), 20u);
        const std::size_t total = whole.requests.size();
        const std::size_t totalPages = pageRequests(whole.requests).size();

        struct Cut {
            std::size_t after;
            int signal;
        };
        const std::vector<Cut> cuts = {
            {1, SIGKILL},
            {3, SIGKILL},
            {total / 10, SIGKILL},
            {total / 4, SIGKILL},
            {total * 2 / 5, SIGINT},
            {total / 2, SIGKILL},
            {total * 3 / 5, SIGTERM},
            {total * 3 / 4, SIGKILL},
            {total - 4, SIGKILL},
        };
        int endedBeforeTheirCut = 0;
        for (const Cut& c : cuts) {
            SCOPED_TRACE("cut after " + std::to_string(c.after) + " of " + std::to_string(total) +
                         " requests by " + strsignal(c.signal));
            const fs::path dir = work / "run";
            Outcome cutRun;
            if (!cut(dir, set.options, c.after, c.signal, &cutRun)) {
                ++endedBeforeTheirCut;
                continue;
            }
            std::vector<std::string> options = set.options;
            options.push_back("--resume");
            const Outcome resumed = Program(*server, dir).crawl(options);
            EXPECT_EQ(resumed.status, 0) << resumed.err;
            EXPECT_TRUE(has(resumed.out, "Resuming the crawl of " + server->url("/index.html")) ||
                        has(resumed.out, "Nothing to resume for"))
                << resumed.out;
            const auto files = filesBelow(dir / "in");
            EXPECT_EQ(difference(expected, files), "");
            EXPECT_EQ(query(dir, "SELECT count(*) FROM crawl_runs"), "0") << "nothing is left";

            // Pages read before the cut are not read again, nor those whose answers had come
            // ahead of the crawl (they are kept): only those on their way then. (This server
            // counts a request as it arrives; the bench counts answers, bench/resume.)
            if (!has(resumed.out, "Resuming the crawl of")) continue;
            const auto before = pageRequests(cutRun.requests);
            const auto after = pageRequests(resumed.requests);
            std::size_t again = 0;
            for (const std::string& page : std::set<std::string>(after.begin(), after.end()))
                again += before.count(page) ? 1 : 0;
            EXPECT_LE(again, kMostOnTheirWay) << "pages read again";
            EXPECT_LE(before.size() + after.size(), totalPages + kMostOnTheirWay);
        }
        // Only the cut among the last few requests may come too late.
        EXPECT_LE(endedBeforeTheirCut, 1);
    }
}

// --resume with other options than the kept crawl's is a usage error naming them; with none
// kept, it says so and crawls afresh.
TEST_F(Resume, OtherOptionsAreRefusedAndNothingKeptStartsAfresh) {
    const std::vector<std::string> options = {"--depth", "3"};
    const Outcome whole = reference(options, "ref");
    const auto expected = filesBelow(work / "ref" / "in");
    const fs::path dir = work / "run";
    cut(dir, options, whole.requests.size() / 2, SIGKILL);

    const Outcome refused =
        Program(*server, dir).crawl({"--resume", "--depth", "one", "--no-gif", "--reverse"});
    EXPECT_EQ(refused.status, 2) << refused.out;
    EXPECT_TRUE(has(refused.err, "--depth (kept: 3)")) << refused.err;
    EXPECT_TRUE(has(refused.err, "--gif (kept: 1)")) << refused.err;
    EXPECT_TRUE(has(refused.err, "--reverse (kept: 0)")) << refused.err;
    EXPECT_TRUE(refused.requests.empty());

    const Outcome resumed = Program(*server, dir).crawl({"--resume", "--depth", "3"});
    EXPECT_EQ(resumed.status, 0) << resumed.err;
    EXPECT_EQ(difference(expected, filesBelow(dir / "in")), "");

    const Outcome again = Program(*server, dir).crawl({"--resume", "--depth", "3"});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_TRUE(has(again.out,
                    "Nothing to resume for " + server->url("/index.html") + "; starting afresh."))
        << again.out;
}

// A kept crawl that cannot be read back is said so and the crawl starts afresh; the pictures
// the cut crawl saved are kept, and the end is the uninterrupted crawl's files.
TEST_F(Resume, DamagedKeptCrawlStartsAfreshLosingNoPicture) {
    const std::vector<std::string> options = {"--depth", "3"};
    const Outcome whole = reference(options, "ref");
    const auto expected = filesBelow(work / "ref" / "in");
    struct Damage {
        const char* what;
        const char* sql;
    };
    const std::vector<Damage> damages = {
        {"its first step lost", "DELETE FROM crawl_steps WHERE seq = 0"},
        {"a step of no entries", "UPDATE crawl_steps SET entries = x'3F0000' WHERE seq = (SELECT "
                                 "max(seq) FROM crawl_steps)"},
        {"its options unreadable", "UPDATE crawl_runs SET options = 'no options'"},
    };
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.what);
        const fs::path dir = work / "run";
        cut(dir, options, whole.requests.size() / 2, SIGKILL);
        const auto savedBeforeCut = filesBelow(dir / "in");
        ASSERT_FALSE(savedBeforeCut.empty());
        query(dir, d.sql);

        const Outcome resumed = Program(*server, dir).crawl({"--resume", "--depth", "3"});
        EXPECT_EQ(resumed.status, 0) << resumed.err;
        EXPECT_TRUE(has(resumed.out, "The kept crawl of " + server->url("/index.html") +
                                         " cannot be read back ("))
            << resumed.out;
        EXPECT_TRUE(has(resumed.out, "; starting afresh.")) << resumed.out;
        const auto files = filesBelow(dir / "in");
        for (const auto& [name, bytes] : savedBeforeCut)
            EXPECT_EQ(files.count(name) ? files.at(name) : "(gone)", bytes) << name;
        EXPECT_EQ(difference(expected, files), "");
        EXPECT_EQ(query(dir, "SELECT count(*) FROM crawl_runs"), "0");
    }
}

} // namespace
