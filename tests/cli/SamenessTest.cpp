// Asking ahead changes nothing a user sees. The real program crawls one generated site three
// times: one request at a time (--connections 1), with the default number of requests at once,
// and with the most (--connections 8), each run into its own incoming directory with its own
// settings and collection. The log, the status lines, the order in which pictures were saved
// (and the page each came from), and every saved file's name and bytes must be those of the
// one-at-a-time run. No line carries a time, so none is left out.
// The site is served by nginx (with keep-alive), by nginx over TLS with HTTP/2 on (one request
// at a time goes as HTTP/1.0 over TLS, several at once as streams of one HTTP/2 connection), and
// by a server that holds each answer back a random time, so that answers on different
// connections come back out of order. What each server logged shows the wire each run used.

#include "FileContent.h"
#include "JitterServer.h"
#include "NginxServer.h"
#include "PictureFiles.h"
#include "SameSite.h"
#include "TestCertificates.h"

#include "collection/Collection.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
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
using vornak::test::kBrokenPage;
using vornak::test::kRedirect;
using vornak::test::NginxServer;
using vornak::test::SiteBuilder;
using vornak::test::SiteFiles;
using vornak::test::TestCertificates;

namespace {

// ---------------------------------------------------------------------------------------------
// The servers

// A request as a server saw it: its request line and the connection that carried it.
struct SeenRequest {
    std::string line; // "GET /a.html HTTP/1.1"
    std::string connection;
};

// A running server for the site: its base URL, and what it saw.
class SiteHost {
  public:
    virtual ~SiteHost() = default;
    virtual std::string url(const std::string& path) const = 0;
    virtual std::vector<SeenRequest> requests() const = 0;
    virtual JitterServer* jitter() { return nullptr; }
};

class NginxHost : public SiteHost {
  public:
    // With `certificate`, the site is served over TLS with HTTP/2 offered.
    NginxHost(const SiteFiles& files, const TestCertificates::Pair* certificate) {
        for (const auto& [path, bytes] : files)
            m_server.writeFile(path, bytes);
        m_server.addLocation(std::string("location = ") + kBrokenPage + " { return 500; }");
        m_server.addRedirect(kRedirect.first, kRedirect.second);
        // Connections stay open for the next request, as a site's usually do (with HTTP/2
        // offered, the server keeps them already).
        if (certificate) {
            m_server.enableTls(certificate->certificate, certificate->key);
            m_server.enableHttp2();
        } else {
            m_server.addLocation("keepalive_timeout 30s;");
        }
    }
    bool start() { return m_server.start(); }
    std::string lastError() const { return m_server.lastError(); }
    std::string url(const std::string& path) const override { return m_server.url(path); }
    std::vector<SeenRequest> requests() const override {
        std::vector<SeenRequest> seen;
        for (const NginxServer::Request& r : m_server.requests())
            seen.push_back({r.line, r.connection});
        return seen;
    }

  private:
    NginxServer m_server;
};

class JitterHost : public SiteHost {
  public:
    JitterHost(const SiteFiles& files, const fs::path& root, unsigned seed) {
        for (const auto& [path, bytes] : files) {
            fs::create_directories((root / path).parent_path());
            std::ofstream(root / path, std::ios::binary) << bytes;
        }
        m_server =
            std::make_unique<JitterServer>(root.string(), JitterServer::Options{.seed = seed});
        m_server->setStatus(kBrokenPage, 500);
        m_server->addRedirect(kRedirect.first, kRedirect.second);
    }
    std::string url(const std::string& path) const override { return m_server->url(path); }
    std::vector<SeenRequest> requests() const override {
        std::vector<SeenRequest> seen;
        for (const JitterServer::Request& r : m_server->requests())
            seen.push_back({r.line, std::to_string(r.connection)});
        return seen;
    }
    JitterServer* jitter() override { return m_server.get(); }

  private:
    std::unique_ptr<JitterServer> m_server;
};

// ---------------------------------------------------------------------------------------------
// A run of the program

struct CrawlRun {
    int status = -1;                // exit status, or -1 when it had to be killed
    std::vector<std::string> log;   // standard output, a line each, the run's directory as "<run>"
    std::vector<std::string> saved; // the collection's records in the order saved
    std::map<std::string, std::string> files; // the incoming directory: name -> bytes
    std::vector<std::string> statusLines;     // standard error, likewise
    std::string err;
};

std::vector<std::string> linesOf(std::string text, const std::string& runDir) {
    for (std::size_t at; (at = text.find(runDir)) != std::string::npos;)
        text.replace(at, runDir.size(), "<run>");
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The pictures the collection recorded as saved, oldest first: where each came from (its
// address and the page that held it), where it went, its size and contents.
std::vector<std::string> savedRecords(const std::string& database, const std::string& runDir) {
    std::vector<std::string> rows;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        ADD_FAILURE() << "no collection at " << database;
        return rows;
    }
    sqlite3_stmt* select = nullptr;
    sqlite3_prepare_v2(
        db, "SELECT url, source_page, path, size, lower(hex(digest)) FROM saved ORDER BY id", -1,
        &select, nullptr);
    while (select && sqlite3_step(select) == SQLITE_ROW) {
        std::string row;
        for (int column = 0; column < 5; ++column) {
            const auto* text = sqlite3_column_text(select, column);
            row += (column ? " | " : "") +
                   std::string(text ? reinterpret_cast<const char*>(text) : "");
        }
        rows.push_back(linesOf(row, runDir).front());
    }
    sqlite3_finalize(select);
    sqlite3_close(db);
    return rows;
}

std::map<std::string, std::string> filesBelow(const fs::path& dir) {
    std::map<std::string, std::string> files;
    if (!fs::exists(dir)) return files;
    for (const auto& entry : fs::recursive_directory_iterator(dir))
        files[fs::relative(entry.path(), dir).string()] =
            entry.is_regular_file() ? contentOf(entry.path().string()) : "(not a file)";
    return files;
}

// Runs `vornak crawl` in `runDir` (its settings, collection and incoming directory live there).
// Bounded: killed after two minutes.
CrawlRun crawl(const std::string& startUrl, std::vector<std::string> options,
               const fs::path& runDir) {
    fs::remove_all(runDir);
    fs::create_directories(runDir);
    const fs::path outPath = runDir / "stdout.txt", errPath = runDir / "stderr.txt";
    const fs::path settings = runDir / "settings.reg";
    const pid_t pid = vornak::test::startCrawlProcess(VORNAK_BINARY, startUrl, options, runDir);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    int wstatus = 0;
    while (::waitpid(pid, &wstatus, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &wstatus, 0);
            ADD_FAILURE() << "vornak did not end within two minutes";
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    CrawlRun run;
    if (WIFEXITED(wstatus)) run.status = WEXITSTATUS(wstatus);
    const std::string dir = runDir.string();
    run.log = linesOf(contentOf(outPath.string()), dir);
    run.err = contentOf(errPath.string());
    run.statusLines = linesOf(run.err, dir);
    run.saved = savedRecords(vornak::collection::Collection::defaultPath(settings.string()), dir);
    run.files = filesBelow(runDir / "in");
    return run;
}

// Where two line lists part: the first line that differs, with its number, or "" when equal.
std::string firstDifference(const std::vector<std::string>& expected,
                            const std::vector<std::string>& actual) {
    for (std::size_t i = 0; i < std::max(expected.size(), actual.size()); ++i) {
        const std::string want = i < expected.size() ? expected[i] : "(no line)";
        const std::string got = i < actual.size() ? actual[i] : "(no line)";
        if (want != got)
            return "line " + std::to_string(i + 1) + ": expected \"" + want + "\", got \"" + got +
                   "\"";
    }
    return "";
}

std::string namesOf(const std::map<std::string, std::string>& files) {
    std::string names;
    for (const auto& [name, bytes] : files)
        names += name + " (" + std::to_string(bytes.size()) + " bytes)\n";
    return names;
}

// ---------------------------------------------------------------------------------------------
// The table: server x crawl options; every row crawls with each number of requests at once.

enum class Server {
    Nginx,       // plain HTTP
    SecureNginx, // TLS with HTTP/2 offered; the rows crawl with --https
    Jitter,
};

struct SameRow {
    const char* name;
    Server server;
    unsigned seed; // the jitter's delays
    std::vector<std::string> options;
    // What the one-at-a-time run shows, so that the site is seen to exercise what the row is
    // about: parts of log lines ("{}": the site's base URL), and files saved.
    std::vector<std::string> shows;
    std::vector<std::string> saves;
};

// What every row's site shows: an error page, a relocation and a link off the site.
const std::vector<std::string> kEveryRunShows = {
    "Error reason:  500 Internal Server Error",
    "Redirected to {}/moved.html",
    "Skipping link because offsite:  http://offsite.invalid/away.html",
};

void PrintTo(const SameRow& row, std::ostream* out) {
    *out << row.name;
}

struct Connections {
    const char* name;
    std::vector<std::string> options;
    std::size_t mostOpen; // connections open at once on the jitter server, at most
};

// The setting counts every connection to the site, one opened ahead of need included.
const std::vector<Connections> kConnections = {
    {"one", {"--connections", "1"}, 1},
    {"default", {}, 6},
    {"eight", {"--connections", "8"}, 8},
};

// The wire a run used, as its server saw it. One at a time: HTTP/1.0, a connection for each
// request (over TLS too). Several at once: connections kept for the next request; to a server
// that offers HTTP/2, every request a stream of one connection.
void expectWire(Server server, bool severalAtOnce, const std::vector<SeenRequest>& seen) {
    ASSERT_FALSE(seen.empty());
    std::map<std::string, int> perConnection;
    for (const SeenRequest& r : seen)
        ++perConnection[r.connection];
    const char* version = !severalAtOnce                  ? " HTTP/1.0"
                          : server == Server::SecureNginx ? " HTTP/2.0"
                                                          : " HTTP/1.1";
    for (const SeenRequest& r : seen)
        EXPECT_TRUE(r.line.ends_with(version)) << r.line;
    if (!severalAtOnce) {
        for (const auto& [connection, count] : perConnection)
            EXPECT_EQ(count, 1) << "connection " << connection << " carried " << count
                                << " requests";
    } else if (server == Server::SecureNginx) {
        EXPECT_EQ(perConnection.size(), 1u) << "one connection carries every stream";
    } else {
        EXPECT_LT(perConnection.size(), seen.size()) << "connections are kept";
    }
}

// A request line's method and target, without its protocol: "HEAD /s2/a.jpg".
std::string askedFor(const SeenRequest& r) {
    return r.line.substr(0, r.line.rfind(' '));
}

// What a size limit keeps off the wire stays off it, however many requests go at once: a run
// probes (HEAD) every picture the one-at-a-time run probed and nothing else, and fetches (GET)
// no picture whose probe kept it out there.
void expectSameProbes(const std::vector<SeenRequest>& one, const std::vector<SeenRequest>& run) {
    std::set<std::string> probedOne, fetchedOne, probedRun;
    for (const SeenRequest& r : one)
        (r.line.starts_with("HEAD ") ? probedOne : fetchedOne).insert(askedFor(r));
    ASSERT_FALSE(probedOne.empty());
    for (const SeenRequest& r : run) {
        const std::string asked = askedFor(r);
        if (asked.starts_with("HEAD ")) {
            probedRun.insert(asked);
            continue;
        }
        const std::string target = asked.substr(asked.find(' ') + 1);
        EXPECT_TRUE(fetchedOne.count(asked) || !probedOne.count("HEAD " + target))
            << asked << ": its probe kept it out one request at a time";
    }
    EXPECT_EQ(probedRun, probedOne);
}

class Sameness : public ::testing::TestWithParam<SameRow> {
  protected:
    void SetUp() override {
        if (GetParam().server != Server::Jitter) VORNAK_SKIP_WITHOUT_NGINX();
        work = fs::temp_directory_path() /
               ("vornak-same-" + std::to_string(::getpid()) + "-" + GetParam().name);
        fs::remove_all(work);
        fs::create_directories(work);
        if (GetParam().server == Server::SecureNginx) {
            // The program trusts the test's own authority (and nothing is added to the machine).
            certs = std::make_unique<TestCertificates>();
            ASSERT_TRUE(certs->ready()) << certs->lastError();
            ::setenv("VORNAK_TLS_CA_FILE", certs->caFile().c_str(), 1);
        }
    }
    void TearDown() override {
        ::unsetenv("VORNAK_TLS_CA_FILE");
        fs::remove_all(work);
    }

    std::unique_ptr<SiteHost> startHost(const SiteFiles& site) {
        const SameRow& row = GetParam();
        if (row.server == Server::Jitter)
            return std::make_unique<JitterHost>(site, work / "www", row.seed);
        TestCertificates::Pair certificate;
        if (certs) certificate = certs->trusted();
        auto nginx = std::make_unique<NginxHost>(site, certs ? &certificate : nullptr);
        if (!nginx->start()) {
            ADD_FAILURE() << nginx->lastError();
            return nullptr;
        }
        return nginx;
    }

    fs::path work;
    std::unique_ptr<TestCertificates> certs;
};

TEST_P(Sameness, RequestsAtOnceChangeNothingAUserSees) {
    const SameRow& row = GetParam();
    const SiteFiles site = SiteBuilder().build();
    const std::unique_ptr<SiteHost> host = startHost(site);
    ASSERT_TRUE(host);

    std::vector<CrawlRun> runs;
    std::vector<std::vector<SeenRequest>> seen; // per run, as the server saw it
    for (const Connections& c : kConnections) {
        std::vector<std::string> options = row.options;
        options.insert(options.end(), c.options.begin(), c.options.end());
        JitterServer* jitter = host->jitter();
        const std::size_t before = host->requests().size();
        if (jitter) jitter->restartOpenCount();
        runs.push_back(crawl(host->url("/index.html"), options, work / c.name));
        const auto all = host->requests();
        seen.emplace_back(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
        if (!jitter) continue;
        EXPECT_LE(jitter->mostOpenAtOnce(), c.mostOpen) << c.name;
        if (c.mostOpen > 1) {
            EXPECT_GT(jitter->mostOpenAtOnce(), 1u) << c.name << " asks several things at once";
        }
    }

    // The one-at-a-time run is the reference: it finished and saved a good part of the site.
    const CrawlRun& one = runs.front();
    ASSERT_EQ(one.status, 0) << one.err;
    EXPECT_GT(one.files.size(), 20u) << namesOf(one.files);
    EXPECT_EQ(one.saved.size(), one.files.size());
    std::vector<std::string> shows = kEveryRunShows;
    shows.insert(shows.end(), row.shows.begin(), row.shows.end());
    for (std::string part : shows) {
        if (auto at = part.find("{}"); at != std::string::npos) part.replace(at, 2, host->url(""));
        EXPECT_TRUE(std::any_of(one.log.begin(), one.log.end(), [&](const std::string& line) {
            return line.find(part) != std::string::npos;
        })) << part;
    }
    for (const std::string& name : row.saves)
        EXPECT_TRUE(one.files.count(name)) << name;
    for (std::size_t i = 1; i < runs.size(); ++i) {
        SCOPED_TRACE(kConnections[i].name);
        const CrawlRun& run = runs[i];
        EXPECT_EQ(run.status, one.status) << run.err;
        EXPECT_TRUE(run.log == one.log)
            << "the log differs at " << firstDifference(one.log, run.log);
        EXPECT_TRUE(run.saved == one.saved)
            << "the pictures were saved otherwise, at " << firstDifference(one.saved, run.saved);
        // The status line (standard error, one line per status) tells the same story too.
        EXPECT_TRUE(run.statusLines == one.statusLines)
            << "the status line differs at " << firstDifference(one.statusLines, run.statusLines);
        EXPECT_EQ(namesOf(run.files), namesOf(one.files));
        for (const auto& [name, bytes] : one.files) {
            auto it = run.files.find(name);
            EXPECT_TRUE(it != run.files.end() && it->second == bytes) << name;
        }
    }

    const bool probing =
        std::find(row.options.begin(), row.options.end(), "--max-size") != row.options.end();
    for (std::size_t i = 0; i < seen.size(); ++i) {
        SCOPED_TRACE(kConnections[i].name);
        expectWire(row.server, kConnections[i].mostOpen > 1, seen[i]);
        if (probing) expectSameProbes(seen.front(), seen[i]);
    }
}

const std::vector<std::string> kRenaming = {"--depth", "3", "--rename-existing"};
const std::vector<std::string> kProbing = {"--depth",    "3", "--get-clickable", "--min-size", "2",
                                           "--max-size", "12"};
const std::vector<std::string> kCollisionRenamed = {"photo.jpg", "photo-1.jpg", "photo-2.jpg"};
// Fetched without a size probe: a missing picture, and a file with a picture's name that is none.
const std::vector<std::string> kMissingAndFake = {
    "File not found:  {}/s2/gone.jpg",
    "Skipping image because it is not a JPEG, GIF, AVI or MPEG file:  {}/s2/notapicture.jpg"};
// Probed first: the sizes decide.
const std::vector<std::string> kSizesJudged = {
    "(too small:  ", "(too large:  ", "{}/s2/notapicture.jpg (too small:  "};
// The same crawls of the site served over TLS.
std::vector<std::string> secure(std::vector<std::string> options) {
    options.push_back("--https");
    return options;
}

INSTANTIATE_TEST_SUITE_P(
    Crawl, Sameness,
    ::testing::Values(
        SameRow{"NginxRenamingCollisions", Server::Nginx, 0, kRenaming, kMissingAndFake,
                kCollisionRenamed},
        SameRow{"NginxSizeProbesAndThumbnails", Server::Nginx, 0, kProbing, kSizesJudged, {}},
        SameRow{"SecureNginxRenamingCollisions", Server::SecureNginx, 0, secure(kRenaming),
                kMissingAndFake, kCollisionRenamed},
        SameRow{"SecureNginxSizeProbesAndThumbnails",
                Server::SecureNginx,
                0,
                secure(kProbing),
                kSizesJudged,
                {}},
        SameRow{"JitterRenamingCollisions", Server::Jitter, 1, kRenaming, kMissingAndFake,
                kCollisionRenamed},
        SameRow{"JitterSizeProbesAndThumbnails", Server::Jitter, 2, kProbing, kSizesJudged, {}},
        SameRow{"JitterSkippingCollisions",
                Server::Jitter,
                3,
                {"--depth", "3"},
                {kMissingAndFake[0], kMissingAndFake[1],
                 "Skipping image because already exists:  {}/s3/photo.jpg"},
                {"photo.jpg"}}),
    [](const auto& row) { return std::string(row.param.name); });

} // namespace
