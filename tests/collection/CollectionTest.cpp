// The collection's store against a real SQLite database in a temporary directory: its rules,
// several processes writing at once, a kill in the middle of writing, a damaged file and a
// directory that cannot be written.

#include "collection/Collection.h"

#include "FileContent.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace vornak::collection;

namespace {

class CollectionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "vornak-collection-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
        m_db = m_dir + "/data/collection.db";
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }

    static void write(const std::string& path, const std::string& bytes) {
        std::ofstream(path, std::ios::binary) << bytes;
    }

    std::string m_dir;
    std::string m_db;
};

SavedFile saved(const std::string& url, const std::string& path, const std::string& sha,
                std::int64_t at = 1000) {
    return {url, "http://site/page.html", path, 100, sha, at};
}

const std::string kShaA(64, 'a');
const std::string kShaB(64, 'b');

// ---------------------------------------------------------------------------------------------
// The rules, one named case each: what is done, then what the collection must know.

struct RuleCase {
    const char* name;
    std::function<void(Collection&)> act;
    std::function<void(const Collection&)> check;
};

void PrintTo(const RuleCase& c, std::ostream* os) {
    *os << c.name;
}

class CollectionRules : public CollectionTest, public ::testing::WithParamInterface<RuleCase> {};

TEST_P(CollectionRules, Hold) {
    Collection c;
    ASSERT_TRUE(c.open(m_db).ok());
    GetParam().act(c);
    GetParam().check(c);
}

const RuleCase kRuleCases[] = {
    {"SavedFileFoundByUrlContentAndPath",
     [](Collection& c) {
         EXPECT_EQ(c.recordSaved(saved("http://a/1.jpg", "/in/1.jpg", kShaA)), "");
     },
     [](const Collection& c) {
         const Finding byUrl = c.findByUrl("http://a/1.jpg");
         ASSERT_EQ(byUrl.saved.size(), 1u);
         EXPECT_EQ(byUrl.saved[0].sourcePage, "http://site/page.html");
         EXPECT_EQ(byUrl.saved[0].size, 100);
         EXPECT_EQ(byUrl.saved[0].savedAt, 1000);
         EXPECT_EQ(c.findByContent(kShaA).saved.size(), 1u);
         ASSERT_TRUE(c.findByPath("/in/1.jpg"));
         EXPECT_EQ(c.findByPath("/in/1.jpg")->url, "http://a/1.jpg");
         EXPECT_TRUE(c.findByUrl("http://a/2.jpg").empty());
         EXPECT_FALSE(c.findByPath("/in/2.jpg"));
     }},
    {"SavingAtAPathReplacesItsEarlierRecord",
     [](Collection& c) {
         c.recordSaved(saved("http://a/1.jpg", "/in/1.jpg", kShaA));
         c.recordSaved(saved("http://b/1.jpg", "/in/1.jpg", kShaB));
     },
     [](const Collection& c) {
         EXPECT_TRUE(c.findByUrl("http://a/1.jpg").empty());
         EXPECT_EQ(c.findByPath("/in/1.jpg")->sha256, kShaB);
     }},
    {"AMoveCarriesTheRecordToItsNewPath",
     [](Collection& c) {
         c.recordSaved(saved("http://a/1.jpg", "/in/1.jpg", kShaA));
         c.recordSaved(saved("http://b/2.jpg", "/keep/1.jpg", kShaB)); // replaced by the move
         EXPECT_EQ(c.recordMoved("/in/1.jpg", "/keep/1.jpg"), "");
         EXPECT_EQ(c.recordMoved("/in/unknown.jpg", "/keep/unknown.jpg"), "");
     },
     [](const Collection& c) {
         EXPECT_FALSE(c.findByPath("/in/1.jpg"));
         ASSERT_TRUE(c.findByPath("/keep/1.jpg"));
         EXPECT_EQ(c.findByPath("/keep/1.jpg")->url, "http://a/1.jpg");
         EXPECT_TRUE(c.findByUrl("http://b/2.jpg").empty());
         EXPECT_FALSE(c.findByPath("/keep/unknown.jpg"));
     }},
    {"DeletingAFileRemembersItsUrlAndContent",
     [](Collection& c) {
         c.recordSaved(saved("http://a/1.jpg", "/in/1.jpg", kShaA));
         EXPECT_EQ(c.recordDeleted({"", "", "/in/1.jpg", 2000}), "");
     },
     [](const Collection& c) {
         const Finding byUrl = c.findByUrl("http://a/1.jpg");
         EXPECT_TRUE(byUrl.saved.empty());
         ASSERT_EQ(byUrl.deleted.size(), 1u);
         EXPECT_EQ(byUrl.deleted[0].sha256, kShaA);
         EXPECT_EQ(byUrl.deleted[0].deletedAt, 2000);
         EXPECT_EQ(c.findByContent(kShaA).deleted.size(), 1u);
         EXPECT_FALSE(c.findByPath("/in/1.jpg"));
     }},
    {"AFileUnknownToTheCollectionIsDeletedByContent",
     [](Collection& c) {
         c.recordDeleted({"", kShaB, "/elsewhere/x.jpg", 2000});
     },
     [](const Collection& c) {
         EXPECT_EQ(c.findByContent(kShaB).deleted.size(), 1u);
         EXPECT_TRUE(c.findByUrl("").empty());
     }},
    {"SavingAgainForgetsTheDeletion",
     [](Collection& c) {
         c.recordSaved(saved("http://a/1.jpg", "/in/1.jpg", kShaA));
         c.recordDeleted({"", "", "/in/1.jpg", 2000});
         c.recordSaved(saved("http://b/other.jpg", "/in/other.jpg", kShaA, 3000));
     },
     [](const Collection& c) {
         EXPECT_TRUE(c.findByContent(kShaA).deleted.empty());
         EXPECT_TRUE(c.findByUrl("http://a/1.jpg").empty());
         EXPECT_EQ(c.findByContent(kShaA).saved.size(), 1u);
     }},
    {"ForgetDropsEverythingOfThatUrlOnly",
     [](Collection& c) {
         c.recordSaved(saved("http://a/1.jpg", "/in/1.jpg", kShaA));
         c.recordSaved(saved("http://a/1.jpg", "/in/1_1.jpg", kShaA));
         c.recordSaved(saved("http://a/2.jpg", "/in/2.jpg", kShaB));
         c.recordDeleted({"http://a/1.jpg", kShaA, "/in/1_1.jpg", 2000});
         std::int64_t removed = -1;
         EXPECT_EQ(c.forget("http://a/1.jpg", &removed), "");
         EXPECT_EQ(removed, 2);
     },
     [](const Collection& c) {
         EXPECT_TRUE(c.findByUrl("http://a/1.jpg").empty());
         EXPECT_TRUE(c.findByContent(kShaA).empty());
         EXPECT_EQ(c.findByUrl("http://a/2.jpg").saved.size(), 1u);
     }},
    {"StatsCountFilesBytesContentsAndDeletions",
     [](Collection& c) {
         c.recordSaved(saved("http://a/1.jpg", "/in/1.jpg", kShaA));
         c.recordSaved(saved("http://a/2.jpg", "/in/2.jpg", kShaA));
         c.recordSaved(saved("http://a/3.jpg", "/in/3.jpg", kShaB));
         c.recordDeleted({"http://a/3.jpg", "", "/in/3.jpg", 2000});
     },
     [](const Collection& c) {
         const auto s = c.stats();
         ASSERT_TRUE(s);
         EXPECT_EQ(s->files, 2);
         EXPECT_EQ(s->bytes, 200);
         EXPECT_EQ(s->contents, 1);
         EXPECT_EQ(s->deletions, 1);
     }},
};

INSTANTIATE_TEST_SUITE_P(Cases, CollectionRules, ::testing::ValuesIn(kRuleCases),
                         [](const auto& row) { return std::string(row.param.name); });

// ---------------------------------------------------------------------------------------------
// Where it lives

TEST_F(CollectionTest, DefaultPathFollowsTheSettingsFileElseXdgDataHome) {
    std::vector<std::pair<const char*, std::string>> saved;
    for (const char* name : {"VORNAK_REGISTRY", "XDG_DATA_HOME", "HOME"}) {
        const char* v = std::getenv(name);
        saved.emplace_back(name, v ? v : "");
    }
    ::setenv("HOME", "/home/u", 1);
    ::unsetenv("VORNAK_REGISTRY");
    ::setenv("XDG_DATA_HOME", "/xdg", 1);
    EXPECT_EQ(Collection::defaultPath(), "/xdg/vornak/collection.db");
    EXPECT_EQ(Collection::defaultPath("/cfg/set.reg"), "/cfg/collection.db");
    ::setenv("XDG_DATA_HOME", "relative", 1);
    EXPECT_EQ(Collection::defaultPath(), "/home/u/.local/share/vornak/collection.db");
    ::setenv("VORNAK_REGISTRY", "/tmp/t/settings.reg", 1);
    EXPECT_EQ(Collection::defaultPath(), "/tmp/t/collection.db");
    for (const auto& [name, value] : saved)
        value.empty() ? ::unsetenv(name) : ::setenv(name, value.c_str(), 1);
}

TEST_F(CollectionTest, ShaOfAFileIsReadInPieces) {
    const std::string path = m_dir + "/big.bin";
    std::string bytes(300 * 1024, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 7 + i / 1000);
    write(path, bytes);
    EXPECT_EQ(sha256OfFile(path), sha256Of(bytes));
    EXPECT_EQ(sha256Of("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    std::string error;
    EXPECT_FALSE(sha256OfFile(m_dir + "/missing", &error));
    EXPECT_NE(error.find("missing"), std::string::npos);
}

// ---------------------------------------------------------------------------------------------
// Sharing and faults

// Runs `body` in a child process; its exit status (or 128 + the signal that ended it).
int inChild(const std::function<int()>& body) {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(body());
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST_F(CollectionTest, TwoProcessesWritingAtOnceBothLand) {
    constexpr int kEach = 150;
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    std::vector<pid_t> children;
    for (int who = 0; who < 2; ++who) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(go[1]);
            char c;
            (void)::read(go[0], &c, 1); // both start when the pipe closes
            Collection mine;
            if (!mine.open(m_db).ok()) ::_exit(2);
            for (int i = 0; i < kEach; ++i) {
                const std::string n = std::to_string(who) + "-" + std::to_string(i);
                if (!mine.recordSaved(saved("http://a/" + n, "/in/" + n, sha256Of(n))).empty())
                    ::_exit(3);
            }
            ::_exit(0);
        }
        children.push_back(pid);
    }
    ::close(go[0]);
    ::close(go[1]);
    for (pid_t pid : children) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    Collection c;
    ASSERT_TRUE(c.open(m_db).ok());
    EXPECT_EQ(c.stats()->files, 2 * kEach);
}

TEST_F(CollectionTest, AKillMidWriteKeepsEveryCommittedRecord) {
    int committed[2];
    ASSERT_EQ(::pipe(committed), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(committed[0]);
        Collection mine;
        if (!mine.open(m_db).ok()) ::_exit(2);
        for (int i = 0;; ++i) {
            const std::string n = std::to_string(i);
            if (!mine.recordSaved(saved("http://a/" + n, "/in/" + n, sha256Of(n))).empty())
                ::_exit(3);
            (void)::write(committed[1], "x", 1);
        }
    }
    ::close(committed[1]);
    int seen = 0;
    char buffer[64];
    while (seen < 300) {
        const ssize_t n = ::read(committed[0], buffer, sizeof buffer);
        ASSERT_GT(n, 0) << "the writer ended early";
        seen += static_cast<int>(n);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    ::close(committed[0]);

    Collection c;
    const OpenResult opened = c.open(m_db);
    ASSERT_TRUE(opened.ok()) << opened.error;
    EXPECT_EQ(opened.message, "");
    EXPECT_GE(c.stats()->files, seen);
    for (int i = 0; i < seen; ++i)
        ASSERT_EQ(c.findByUrl("http://a/" + std::to_string(i)).saved.size(), 1u) << i;
}

struct Damage {
    const char* name;
    std::function<void(const std::string& path)> harm;
};

void PrintTo(const Damage& c, std::ostream* os) {
    *os << c.name;
}

class CollectionDamage : public CollectionTest, public ::testing::WithParamInterface<Damage> {};

TEST_P(CollectionDamage, IsMovedAsideAndANewOneStarted) {
    fs::create_directories(m_dir + "/data");
    const std::string picture = m_dir + "/data/picture.jpg";
    write(picture, "\xFF\xD8\xFF picture");
    GetParam().harm(m_db);
    const std::string damaged = vornak::test::contentOf(m_db);

    Collection c;
    const OpenResult opened = c.open(m_db);
    ASSERT_TRUE(opened.ok()) << opened.error;
    EXPECT_NE(opened.message.find("was damaged and was kept as"), std::string::npos)
        << opened.message;
    std::vector<std::string> aside;
    for (const auto& entry : fs::directory_iterator(m_dir + "/data"))
        if (entry.path().filename().string().rfind("collection.db.damaged-", 0) == 0 &&
            entry.path().extension() != ".db-wal")
            aside.push_back(entry.path().string());
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(vornak::test::contentOf(aside[0]), damaged);
    EXPECT_EQ(vornak::test::contentOf(picture), "\xFF\xD8\xFF picture");
    EXPECT_EQ(c.recordSaved(saved("http://a/1.jpg", picture, kShaA)), "");
    EXPECT_EQ(c.findByPath(picture)->url, "http://a/1.jpg");
}

const Damage kDamages[] = {
    {"NotADatabase",
     [](const std::string& path) { std::ofstream(path) << std::string(8192, 'x'); }},
    {"QuickCheckFails",
     [](const std::string& path) {
         {
             Collection c;
             ASSERT_TRUE(c.open(path).ok());
             for (int i = 0; i < 400; ++i) {
                 const std::string n = std::to_string(i);
                 c.recordSaved(saved("http://a/" + n, "/in/" + n, sha256Of(n)));
             }
         }
         // The pages after the first (the header stays sound): the tables and indexes.
         std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
         const std::string garbage(4096 * 6, '\x5A');
         f.seekp(4096 * 3);
         f.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
     }},
};

INSTANTIATE_TEST_SUITE_P(Cases, CollectionDamage, ::testing::ValuesIn(kDamages),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(CollectionTest, AnUnwritablePlaceIsAnErrorNotACrash) {
    // A directory that cannot be made: a file stands where it would be.
    write(m_dir + "/data", "a file, not a directory");
    Collection c;
    const OpenResult opened = c.open(m_db);
    EXPECT_FALSE(opened.ok());
    EXPECT_NE(opened.error.find(m_dir + "/data"), std::string::npos) << opened.error;
    EXPECT_NE(c.recordSaved(saved("http://a/1.jpg", "/in/1.jpg", kShaA)), "");
    EXPECT_TRUE(c.findByUrl("http://a/1.jpg").empty());
    EXPECT_FALSE(c.stats());
}

TEST_F(CollectionTest, AFullDiskIsAnErrorNotACrash) {
    // The file size limit stands in for a full disk: a write past it fails (EFBIG).
    const int status = inChild([this] {
        Collection c;
        if (!c.open(m_db).ok()) return 2;
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{64 * 1024, 64 * 1024};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        const std::string longUrl = "http://a/" + std::string(2000, 'u');
        for (int i = 0; i < 1000; ++i) {
            const std::string n = std::to_string(i);
            const std::string error = c.recordSaved(saved(longUrl + n, "/in/" + n, sha256Of(n)));
            if (!error.empty())
                return error.find("could not be written") != std::string::npos ? 0 : 4;
        }
        return 5; // never full
    });
    EXPECT_EQ(status, 0);
    Collection c;
    EXPECT_TRUE(c.open(m_db).ok());
}

} // namespace
