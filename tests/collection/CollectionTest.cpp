// The collection's store against a real SQLite database in a temporary directory: its rules and
// the counts it keeps, several processes writing at once, a kill in the middle of writing, a
// damaged file, an earlier version brought up to date, another program's database, and a
// directory that cannot be written.

#include "collection/Collection.h"

#include "FileContent.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace vornak::collection;

namespace {

class CollectionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The path's directory is created by mkdtemp, while the database sits in a "data"
        // subdirectory that does not exist yet, so open must create it unless told to leave
        // missing ones alone.
        std::string pattern = (fs::temp_directory_path() / "vornak-collection-XXXXXX").string();
        // mkdtemp replaces the trailing XXXXXX in place, so pattern then names the created
        // directory; the assertion stops SetUp if creation fails.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
        m_db = m_dir + "/data/collection.db";
    }
    void TearDown() override {
        std::error_code ec;
        // The error_code overload keeps cleanup from throwing when removal fails, for instance
        // after a case left a file where a directory was expected.
        fs::remove_all(m_dir, ec);
    }

    static void write(const std::string& path, const std::string& bytes) {
        // The temporary stream writes in binary mode, so bytes such as 0xFF pass unchanged, and it
        // is flushed and closed at the end of the statement.
        std::ofstream(path, std::ios::binary) << bytes;
    }

    std::string m_dir;
    std::string m_db;
};

// Builds a SavedFile in aggregate order: url, source page, path, size, digest, time. The source
// page is fixed and the size is always 100, so byte totals in the rule cases are multiples of 100.
SavedFile saved(const std::string& url, const std::string& path, const std::string& sha,
                std::int64_t at = 1000) {
    return {url, "http://site/page.html", path, 100, sha, at};
}

// Two distinct 64-character strings in the place of hexadecimal digests; they need only differ
// from each other.
const std::string kShaA(64, 'a');
const std::string kShaB(64, 'b');

// ---------------------------------------------------------------------------------------------
// The rules, one named case each: what is done, then what the collection must know.

struct RuleCase {
    // Each case pairs an action with a check that gets only a const reference, so every check
    // reads through the query methods alone.
    const char* name;
    std::function<void(Collection&)> act;
    std::function<void(const Collection&)> check;
};

// Lets gtest print a parameter by its name instead of dumping the bytes of its std::function
// members.
void PrintTo(const RuleCase& c, std::ostream* os) {
    *os << c.name;
}

class CollectionRules : public CollectionTest, public ::testing::WithParamInterface<RuleCase> {};

TEST_P(CollectionRules, Hold) {
    // Each case runs in its own fixture and so gets its own empty database.
    Collection c;
    ASSERT_TRUE(c.open(m_db).ok());
    GetParam().act(c);
    GetParam().check(c);
}

// Each row's name becomes its test name through the generator given to the instantiation, so names
// must be unique and made only of letters, digits and underscores.
const RuleCase kRuleCases[] = {
    {"SavedFileFoundByUrlContentAndPath",
     [](Collection& c) {
         // recordSaved returns an empty string on success and error text otherwise.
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
         // An unknown url gives an empty Finding, and an unknown path a result that tests false.
         EXPECT_TRUE(c.findByUrl("http://a/2.jpg").empty());
         EXPECT_FALSE(c.findByPath("/in/2.jpg"));
     }},
    {"SavingAtAPathReplacesItsEarlierRecord",
     [](Collection& c) {
         c.recordSaved(saved("http://a/1.jpg", "/in/1.jpg", kShaA));
         // Same path, different url and digest: the later save replaces the earlier record, so the
         // first url is no longer found.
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
         // Moving a path with no record is not an error; nothing is recorded for the new path.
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
         // The deletion names only a path; the check shows its url and digest are taken from the
         // record saved at that path.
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
         // No record exists at this path, so the deletion keeps the digest it was given and an
         // empty url, and a lookup by the empty url must not match it.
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
         // The same digest saved again at another path clears that content's deletion; the old url
         // stays gone because its file was deleted.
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
         // Deleting /in/1_1.jpg turns that save into a deletion, so forget then meets two records
         // of the url, one saved and one deleted, which gives the count of 2.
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
         // Three saves of size 100 with one then deleted leave files 2 and bytes 200; both
         // remaining files share kShaA, so contents is 1.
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
    {"ASameContentAddressIsKeptBesideTheFileAndGoesWithIt",
     [](Collection& c) {
         c.recordSaved(saved("http://a/1.jpg", "/in/1.jpg", kShaA));
         // The second url is recorded against the digest's existing file, keeping that file's path
         // and save time and adding no file to the count.
         EXPECT_EQ(c.recordSameContent("http://b/copy.jpg", "http://b/", kShaA), "");
         // No file has kShaB, so this address is not recorded, as the check confirms.
         EXPECT_EQ(c.recordSameContent("http://b/new.jpg", "http://b/", kShaB), "");
         const Finding copy = c.findByUrl("http://b/copy.jpg");
         ASSERT_EQ(copy.saved.size(), 1u);
         EXPECT_EQ(copy.saved[0].path, "/in/1.jpg");
         EXPECT_EQ(copy.saved[0].savedAt, 1000) << "the file's date, not the skip's";
         EXPECT_EQ(c.stats()->files, 1) << "one file, known by two addresses";
         // Deleting the file turns both addresses into deletions carrying the file's digest.
         EXPECT_EQ(c.recordDeleted({"", "", "/in/1.jpg", 2000}), "");
     },
     [](const Collection& c) {
         EXPECT_TRUE(c.findByUrl("http://b/new.jpg").empty()) << "contents nobody knew";
         EXPECT_EQ(c.findByUrl("http://a/1.jpg").deleted.size(), 1u);
         ASSERT_EQ(c.findByUrl("http://b/copy.jpg").deleted.size(), 1u);
         EXPECT_EQ(c.findByUrl("http://b/copy.jpg").deleted[0].sha256, kShaA);
         EXPECT_EQ(c.stats()->files, 0);
     }},
    {"ASameContentAddressOfADeletionIsDeletedToo",
     [](Collection& c) {
         c.recordDeleted({"http://a/1.jpg", kShaA, "/in/1.jpg", 2000});
         // A digest known only as a deletion makes the new address a deletion too, with the
         // deleted file's path and time.
         EXPECT_EQ(c.recordSameContent("http://b/copy.jpg", "http://b/", kShaA), "");
     },
     [](const Collection& c) {
         const Finding copy = c.findByUrl("http://b/copy.jpg");
         EXPECT_TRUE(copy.saved.empty());
         ASSERT_EQ(copy.deleted.size(), 1u);
         EXPECT_EQ(copy.deleted[0].path, "/in/1.jpg");
         EXPECT_EQ(copy.deleted[0].deletedAt, 2000);
     }},
    {"ContentsHashedAfterADeletionCompleteIt",
     [](Collection& c) {
         c.recordSaved(saved("http://a/movie.avi", "/elsewhere/movie.avi", kShaA));
         // Deleted at once by a path the collection did not know, hashed afterwards.
         EXPECT_EQ(c.recordDeleted({"", "", "/in/copy.avi", 2000}), "");
         // Completes the path-only deletion made just above: with kShaA known, its url is then
         // found from the save of the same content elsewhere.
         EXPECT_EQ(c.recordDeletedContent("/in/copy.avi", 2000, kShaA), "");
         // One whose record was not written at once is written whole.
         EXPECT_EQ(c.recordDeletedContent("/in/other.avi", 2100, kShaB), "");
     },
     [](const Collection& c) {
         // Two deletions are expected, at /in/copy.avi and /in/other.avi, which shows the
         // completion updated the first rather than adding a second record.
         const Finding atPath = c.findAtPath("/in/copy.avi");
         ASSERT_EQ(atPath.deleted.size(), 1u);
         EXPECT_EQ(atPath.deleted[0].sha256, kShaA);
         EXPECT_EQ(atPath.deleted[0].url, "http://a/movie.avi");
         EXPECT_EQ(c.findByContent(kShaB).deleted.size(), 1u);
         EXPECT_EQ(c.stats()->deletions, 2);
     }},
    {"ForgetNamesTheFilesItsRecordsWereOf",
     [](Collection& c) {
         c.recordSaved(saved("http://a/1.jpg", "/in/1.jpg", kShaA));
         c.recordSaved(saved("http://a/1.jpg", "/in/1_1.jpg", kShaA));
         std::vector<std::string> paths;
         // nullptr skips the removed count while paths collects the files; their order is not
         // fixed, hence the sort.
         EXPECT_EQ(c.forget("http://a/1.jpg", nullptr, &paths), "");
         std::sort(paths.begin(), paths.end());
         EXPECT_EQ(paths, (std::vector<std::string>{"/in/1.jpg", "/in/1_1.jpg"}));
     },
     [](const Collection& c) { EXPECT_EQ(c.stats()->files, 0); }},
};

INSTANTIATE_TEST_SUITE_P(Cases, CollectionRules, ::testing::ValuesIn(kRuleCases),
                         [](const auto& row) { return std::string(row.param.name); });

// The counts `stats` reads from their own row follow every kind of change as the tables would
// give them: saves over a path, files known by two addresses, moves onto a known file,
// deletions, forgetting.
TEST_F(CollectionTest, CountsKeptBesideTheTablesMatchThem) {
    Collection c;
    ASSERT_TRUE(c.open(m_db).ok());
    // Four digests, picked by i % 4, so many paths and addresses share content and the
    // distinct-content count is exercised.
    const std::string shas[] = {kShaA, kShaB, sha256Of("c"), sha256Of("d")};
    for (int i = 0; i < 40; ++i) {
        const std::string n = std::to_string(i % 13);
        const std::string& sha = shas[i % 4];
        switch (i % 7) {
        case 0:
        case 1:
        case 2:
            // Sizes run from 10 to 13 so a byte total taken from the wrong row shows; the save
            // time is i.
            c.recordSaved({"http://a/" + std::to_string(i), "", "/in/" + n, 10 + i % 4, sha, i});
            break;
        case 3:
            c.recordSameContent("http://copy/" + std::to_string(i), "", sha);
            break;
        case 4:
            c.recordMoved("/in/" + n, "/in/" + std::to_string((i + 5) % 13));
            break;
        case 5:
            c.recordDeleted({"", "", "/in/" + n, i});
            break;
        case 6:
            c.forget("http://a/" + std::to_string(i - 4));
            break;
        }
    }
    // Opens the file read-only and directly, not through the class, so the expected counts come
    // from the tables themselves.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(m_db.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* truth = nullptr;
    // Distinct paths; the sum of each path's largest size, so a path held by several rows counts
    // once; distinct digests in the digest column; and every deletion row.
    ASSERT_EQ(sqlite3_prepare_v2(
                  db,
                  "SELECT (SELECT count(DISTINCT path) FROM saved), (SELECT coalesce(sum(size), 0) "
                  "FROM (SELECT max(size) AS size FROM saved GROUP BY path)), (SELECT "
                  "count(DISTINCT digest) FROM saved), (SELECT count(*) FROM deleted)",
                  -1, &truth, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(truth), SQLITE_ROW);
    const auto kept = c.stats();
    ASSERT_TRUE(kept);
    // Guards against a sequence that empties every table and makes the equalities below hold
    // trivially.
    EXPECT_GT(sqlite3_column_int64(truth, 0), 0) << "the sequence leaves files behind";
    EXPECT_EQ(kept->files, sqlite3_column_int64(truth, 0));
    EXPECT_EQ(kept->bytes, sqlite3_column_int64(truth, 1));
    EXPECT_EQ(kept->contents, sqlite3_column_int64(truth, 2));
    EXPECT_EQ(kept->deletions, sqlite3_column_int64(truth, 3));
    sqlite3_finalize(truth);
    sqlite3_close(db);
}

// ---------------------------------------------------------------------------------------------
// Versions, other databases, the file's mode

// Runs `sql` on the SQLite database at `path` (made when missing).
void runSql(const std::string& path, const std::string& sql) {
    sqlite3* db = nullptr;
    // sqlite3_open creates the file when it is absent.
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK)
        << (error ? error : "");
    // sqlite3_free accepts a null pointer, so this runs whether or not exec failed.
    sqlite3_free(error);
    sqlite3_close(db);
}

unsigned modeOf(const std::string& path) {
    struct stat st {};
    // Only the permission bits; 0 when stat fails, which no expected mode equals.
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}

TEST_F(CollectionTest, AnEarlierVersionIsBroughtUpInPlace) {
    // The directory must exist before runSql can create the database file in it.
    fs::create_directories(m_dir + "/data");
    // Version 1, as the earlier program wrote it: digests as hexadecimal text, no counts.
    runSql(m_db, "CREATE TABLE saved (id INTEGER PRIMARY KEY, url TEXT NOT NULL, "
                 "source_page TEXT NOT NULL, path TEXT NOT NULL, size INTEGER NOT NULL, "
                 "sha256 TEXT NOT NULL, saved_at INTEGER NOT NULL);"
                 "CREATE INDEX saved_by_url ON saved(url);"
                 "CREATE INDEX saved_by_sha256 ON saved(sha256);"
                 "CREATE INDEX saved_by_path ON saved(path);"
                 "CREATE TABLE deleted (id INTEGER PRIMARY KEY, url TEXT NOT NULL, "
                 "sha256 TEXT NOT NULL, path TEXT NOT NULL, deleted_at INTEGER NOT NULL);"
                 "CREATE INDEX deleted_by_url ON deleted(url);"
                 "CREATE INDEX deleted_by_sha256 ON deleted(sha256);"
                 "INSERT INTO saved VALUES (1, 'http://a/1.jpg', 'http://a/', '/in/1.jpg', 100, '" +
                     kShaA +
                     "', 1000);"
                     "INSERT INTO saved VALUES (2, 'http://a/2.jpg', '', '/in/2.jpg', 50, '" +
                     kShaA +
                     "', 1001);"
                     "INSERT INTO deleted VALUES (1, 'http://a/3.jpg', '" +
                     kShaB +
                     "', '/in/3.jpg', 2000);"
                     "PRAGMA user_version=1;");
    ::chmod(m_db.c_str(), 0644);

    Collection c;
    // Bringing the file up to date must succeed and report nothing to the user.
    const OpenResult opened = c.open(m_db);
    ASSERT_TRUE(opened.ok()) << opened.error;
    EXPECT_EQ(opened.message, "");
    const Finding a = c.findByContent(kShaA);
    ASSERT_EQ(a.saved.size(), 2u);
    // The save at 1001 is expected before the one at 1000.
    EXPECT_EQ(a.saved[0].url, "http://a/2.jpg");
    EXPECT_EQ(a.saved[1].sha256, kShaA);
    EXPECT_EQ(a.saved[1].sourcePage, "http://a/");
    EXPECT_EQ(c.findByUrl("http://a/3.jpg").deleted.at(0).sha256, kShaB);
    const auto s = c.stats();
    ASSERT_TRUE(s);
    // Counts built from the old rows: two paths, 100 + 50 = 150 bytes, one shared digest, one
    // deletion.
    EXPECT_EQ(s->files, 2);
    EXPECT_EQ(s->bytes, 150);
    EXPECT_EQ(s->contents, 1);
    EXPECT_EQ(s->deletions, 1);
    // The 0644 set above is tightened to 0600.
    EXPECT_EQ(modeOf(m_db), 0600u) << "it lists every address collected";
    EXPECT_EQ(c.recordSaved(saved("http://a/4.jpg", "/in/4.jpg", kShaB)), "");
    c.close();

    // Opened again, it is this version's and is left as it is.
    Collection again;
    ASSERT_TRUE(again.open(m_db).ok());
    // The two migrated files plus the one saved after migration.
    EXPECT_EQ(again.stats()->files, 3);
    EXPECT_TRUE(again.check().ok());
}

TEST_F(CollectionTest, ANewOneIsTheUsersAlone) {
    Collection c;
    ASSERT_TRUE(c.open(m_db).ok());
    ASSERT_EQ(c.recordSaved(saved("http://a/1.jpg", "/in/1.jpg", kShaA)), "");
    // After a write both the database and its -wal file must be readable by the owner only.
    EXPECT_EQ(modeOf(m_db), 0600u);
    EXPECT_EQ(modeOf(m_db + "-wal"), 0600u);
}

struct Foreign {
    // The fields are the case name, the SQL that makes the database, and text the open error must
    // contain.
    const char* name;
    const char* sql;
    const char* said;
};

void PrintTo(const Foreign& c, std::ostream* os) {
    *os << c.name;
}

class CollectionForeign : public CollectionTest, public ::testing::WithParamInterface<Foreign> {};

TEST_P(CollectionForeign, IsLeftAloneWithAnError) {
    fs::create_directories(m_dir + "/data");
    runSql(m_db, GetParam().sql);
    // The file's bytes are hashed before open so the open can be shown to leave them unchanged.
    const std::string before = sha256Of(vornak::test::contentOf(m_db));
    Collection c;
    const OpenResult opened = c.open(m_db);
    EXPECT_FALSE(opened.ok());
    EXPECT_NE(opened.error.find(GetParam().said), std::string::npos) << opened.error;
    EXPECT_EQ(sha256Of(vornak::test::contentOf(m_db)), before) << "not a byte changed";
    // With the open refused, writes must return an error rather than touch the file.
    EXPECT_NE(c.recordSaved(saved("http://a/1.jpg", "/in/1.jpg", kShaA)), "");
}

// The first two carry another program's tables or application_id; the third has a higher
// user_version and must be reported as from a later version, not as foreign.
const Foreign kForeign[] = {
    {"AnotherProgramsTables", "CREATE TABLE notes (body TEXT); PRAGMA user_version=7;",
     "is not a Vornak collection"},
    {"AnotherProgramsMark", "PRAGMA application_id=42;", "is not a Vornak collection"},
    {"ALaterVersion",
     "CREATE TABLE saved (x); PRAGMA application_id=1450076995; PRAGMA user_version=99;",
     "later version of Vornak"},
};

INSTANTIATE_TEST_SUITE_P(Cases, CollectionForeign, ::testing::ValuesIn(kForeign),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(CollectionTest, ReadingOnlyMakesNothingWhereNothingWas) {
    Collection c;
    // Missing::Leave asks open not to create anything when the file is absent.
    const OpenResult opened = c.open(m_db, Collection::Missing::Leave);
    EXPECT_FALSE(opened.ok());
    EXPECT_TRUE(opened.missing);
    // Not even the parent directory may be created.
    EXPECT_FALSE(fs::exists(m_dir + "/data"));
}

// ---------------------------------------------------------------------------------------------
// Where it lives

TEST_F(CollectionTest, DefaultPathFollowsTheSettingsFileElseXdgDataHome) {
    // The three variables are saved so the process environment is restored afterwards; a variable
    // that was unset or empty is restored as unset.
    std::vector<std::pair<const char*, std::string>> saved;
    for (const char* name : {"VORNAK_REGISTRY", "XDG_DATA_HOME", "HOME"}) {
        const char* v = std::getenv(name);
        saved.emplace_back(name, v ? v : "");
    }
    ::setenv("HOME", "/home/u", 1);
    ::unsetenv("VORNAK_REGISTRY");
    ::setenv("XDG_DATA_HOME", "/xdg", 1);
    // With no settings variable, the database goes under XDG_DATA_HOME; a settings path given as
    // an argument puts it in that file's directory.
    EXPECT_EQ(Collection::defaultPath(), "/xdg/vornak/collection.db");
    EXPECT_EQ(Collection::defaultPath("/cfg/set.reg"), "/cfg/collection.db");
    ::setenv("XDG_DATA_HOME", "relative", 1);
    // A relative XDG_DATA_HOME is not used; the default falls back to HOME/.local/share.
    EXPECT_EQ(Collection::defaultPath(), "/home/u/.local/share/vornak/collection.db");
    ::setenv("VORNAK_REGISTRY", "/tmp/t/settings.reg", 1);
    // The directory of the VORNAK_REGISTRY file takes precedence over XDG_DATA_HOME.
    EXPECT_EQ(Collection::defaultPath(), "/tmp/t/collection.db");
    for (const auto& [name, value] : saved)
        value.empty() ? ::unsetenv(name) : ::setenv(name, value.c_str(), 1);
}

TEST_F(CollectionTest, ShaOfAFileIsReadInPieces) {
    const std::string path = m_dir + "/big.bin";
    // 300 KiB with a pattern that drifts every 1000 bytes, so reading pieces out of order or
    // dropping one gives a different digest.
    std::string bytes(300 * 1024, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 7 + i / 1000);
    write(path, bytes);
    EXPECT_EQ(sha256OfFile(path), sha256Of(bytes));
    // A fixed input and its digest pin the output format: lowercase hexadecimal, 64 characters.
    EXPECT_EQ(sha256Of("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    std::string error;
    // A missing file gives a result that tests false, and the error text names the path.
    EXPECT_FALSE(sha256OfFile(m_dir + "/missing", &error));
    EXPECT_NE(error.find("missing"), std::string::npos);
}

// ---------------------------------------------------------------------------------------------
// Sharing and faults

// Runs `body` in a child process; its exit status (or 128 + the signal that ended it).
int inChild(const std::function<int()>& body) {
    const pid_t pid = ::fork();
    // _exit ends the child without running atexit handlers, flushing stdio buffers copied from the
    // parent, or returning into gtest.
    if (pid == 0) ::_exit(body());
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child ended by a signal, such as SIGXFSZ, is reported as 128 plus its number so it can
    // never pass as 0.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST_F(CollectionTest, TwoProcessesWritingAtOnceBothLand) {
    // 150 records from each of two processes; every one must land, 300 in all.
    constexpr int kEach = 150;
    int go[2];
    // A start gate: each child blocks in read until every write end is closed and read returns end
    // of file.
    ASSERT_EQ(::pipe(go), 0);
    std::vector<pid_t> children;
    for (int who = 0; who < 2; ++who) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(go[1]);
            char c;
            (void)::read(go[0], &c, 1); // both start when the pipe closes
            Collection mine;
            // Exit codes 2 and 3 tell an open failure from a write failure; the parent only needs
            // nonzero.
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
    // Each record has its own path, so the count must be exactly 2 * 150 = 300.
    EXPECT_EQ(c.stats()->files, 2 * kEach);
}

TEST_F(CollectionTest, AKillMidWriteKeepsEveryCommittedRecord) {
    int committed[2];
    ASSERT_EQ(::pipe(committed), 0);
    // The child writes one byte after each recordSaved returns, so every byte the parent reads
    // stands for a committed record.
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(committed[0]);
        Collection mine;
        if (!mine.open(m_db).ok()) ::_exit(2);
        // The loop never ends by itself; only the kill or an error exit stops it.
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
        // Zero bytes mean the child closed its end, so it ended before it was killed.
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
    // The child may have committed more after the parent's last read, so at least seen records
    // must survive.
    EXPECT_GE(c.stats()->files, seen);
    // Each counted record is looked up by url, not just counted.
    for (int i = 0; i < seen; ++i)
        ASSERT_EQ(c.findByUrl("http://a/" + std::to_string(i)).saved.size(), 1u) << i;
}

struct Damage {
    const char* name;
    // harm damages the database file at the given path before the class opens it.
    std::function<void(const std::string& path)> harm;
    // What runs into the damage after opening; what it was told of it.
    std::function<std::string(Collection&)> meet;
};

void PrintTo(const Damage& c, std::ostream* os) {
    *os << c.name;
}

class CollectionDamage : public CollectionTest, public ::testing::WithParamInterface<Damage> {};

TEST_P(CollectionDamage, IsMovedAsideAndANewOneStarted) {
    fs::create_directories(m_dir + "/data");
    const std::string picture = m_dir + "/data/picture.jpg";
    // A file beside the database that must come through unchanged: only the database may be moved.
    write(picture, "\xFF\xD8\xFF picture");
    GetParam().harm(m_db);
    const std::string damaged = vornak::test::contentOf(m_db);

    Collection c;
    const OpenResult opened = c.open(m_db);
    // Open must succeed even on a damaged file, by starting a new database.
    ASSERT_TRUE(opened.ok()) << opened.error;
    // A file that is no database is found so as it opens; damage inside one where SQLite meets
    // it, or by the check on request.
    std::string told = opened.message;
    if (told.empty()) told = GetParam().meet(c);
    EXPECT_NE(told.find("was damaged and was kept as"), std::string::npos) << told;
    std::vector<std::string> aside;
    // Counts moved-aside files by name prefix, skipping one with a .db-wal extension, so exactly
    // one main file must have been set aside.
    for (const auto& entry : fs::directory_iterator(m_dir + "/data"))
        if (entry.path().filename().string().rfind("collection.db.damaged-", 0) == 0 &&
            entry.path().extension() != ".db-wal")
            aside.push_back(entry.path().string());
    ASSERT_EQ(aside.size(), 1u);
    // The moved file must hold exactly the damaged bytes read before open.
    EXPECT_EQ(vornak::test::contentOf(aside[0]), damaged);
    EXPECT_EQ(vornak::test::contentOf(picture), "\xFF\xD8\xFF picture");
    EXPECT_EQ(c.recordSaved(saved("http://a/1.jpg", picture, kShaA)), "");
    EXPECT_EQ(c.findByPath(picture)->url, "http://a/1.jpg");
}

// A collection of 400 records whose pages after the first (the header stays sound) are
// overwritten: the tables and indexes.
void garbleTables(const std::string& path) {
    {
        // The inner block closes the collection before the file is overwritten, so the damage
        // lands on a closed database.
        Collection c;
        ASSERT_TRUE(c.open(path).ok());
        for (int i = 0; i < 400; ++i) {
            const std::string n = std::to_string(i);
            c.recordSaved(saved("http://a/" + n, "/in/" + n, sha256Of(n)));
        }
    }
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    // 24576 bytes overwritten from offset 12288; at SQLite's common 4096-byte page size that is
    // six pages of tables and indexes, with the header page left intact.
    const std::string garbage(4096 * 6, '\x5A');
    f.seekp(4096 * 3);
    f.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
}

std::string notices(Collection& c) {
    std::string all;
    // Joins every notice the collection has queued into one string for the text search.
    for (const std::string& notice : c.takeNotices())
        all += notice;
    return all;
}

const Damage kDamages[] = {
    {"NotADatabase", [](const std::string& path) { std::ofstream(path) << std::string(8192, 'x'); },
     [](Collection&) { return std::string(); }},
    {"MetByARead", garbleTables,
     [](Collection& c) {
         // Reads on the garbled tables must give empty results, not errors or a crash.
         EXPECT_TRUE(c.findByContent(sha256Of("7")).empty());
         EXPECT_TRUE(c.findByUrl("http://a/7").empty());
         return notices(c);
     }},
    {"MetByAWrite", garbleTables,
     [](Collection& c) {
         // A write that meets the damage must still succeed, in the new database started after the
         // old one was moved aside.
         EXPECT_EQ(c.recordSaved(saved("http://a/new", "/in/7", sha256Of("new"))), "")
             << "written again in the new one";
         EXPECT_EQ(c.findByUrl("http://a/new").saved.size(), 1u);
         return notices(c);
     }},
    {"FoundByTheCheck", garbleTables,
     [](Collection& c) {
         const CheckResult checked = c.check();
         EXPECT_FALSE(checked.problems.empty());
         EXPECT_NE(checked.message.find("was kept as"), std::string::npos);
         EXPECT_TRUE(c.isOpen());
         // After the check moved the damaged file aside and started anew, a second check finds
         // nothing wrong.
         EXPECT_TRUE(c.check().ok()) << "the new one is sound";
         return checked.message;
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
    // The error must name the directory that could not be made.
    EXPECT_NE(opened.error.find(m_dir + "/data"), std::string::npos) << opened.error;
    EXPECT_NE(c.recordSaved(saved("http://a/1.jpg", "/in/1.jpg", kShaA)), "");
    EXPECT_TRUE(c.findByUrl("http://a/1.jpg").empty());
    // Every later call must fail quietly: writes return an error, lookups return empty, and stats
    // returns nothing.
    EXPECT_FALSE(c.stats());
}

TEST_F(CollectionTest, AFullDiskIsAnErrorNotACrash) {
    // The file size limit stands in for a full disk: a write past it fails (EFBIG).
    const int status = inChild([this] {
        Collection c;
        if (!c.open(m_db).ok()) return 2;
        // With SIGXFSZ ignored, a write past the limit fails with EFBIG instead of killing the
        // process.
        std::signal(SIGXFSZ, SIG_IGN);
        // A 64 KiB limit against records with 2000-byte urls, so the limit is reached well within
        // the 1000 saves.
        const rlimit limit{64 * 1024, 64 * 1024};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        const std::string longUrl = "http://a/" + std::string(2000, 'u');
        for (int i = 0; i < 1000; ++i) {
            const std::string n = std::to_string(i);
            const std::string error = c.recordSaved(saved(longUrl + n, "/in/" + n, sha256Of(n)));
            // Returns 0 only for the expected error text and 4 for any other error.
            if (!error.empty())
                return error.find("could not be written") != std::string::npos ? 0 : 4;
        }
        return 5; // never full
    });
    EXPECT_EQ(status, 0);
    Collection c;
    // The file left by the failed write must still open.
    EXPECT_TRUE(c.open(m_db).ok());
}

} // namespace
