// The crawl journal over a real collection database: what the writer thread was handed comes
// back in order, whatever bytes the entries hold; a new crawl of the same URL replaces the kept
// one; an ended one leaves nothing; a step that cannot be read is said so.

#include "collection/CrawlJournal.h"
#include "collection/Collection.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QTemporaryDir>

#include <string>
#include <vector>

using namespace vornak::collection;
using Kind = JournalEntry::Kind;

namespace {

class CrawlJournalTest : public ::testing::Test {
  protected:
    void SetUp() override {
        path = dir.filePath("collection.db").toStdString();
        ASSERT_TRUE(collection.open(path).ok());
    }

    std::optional<StoredRun> load(const std::string& url, std::string* error = nullptr) {
        CrawlJournal journal;
        EXPECT_EQ(journal.open(path), "");
        return journal.load(url, error);
    }

    QTemporaryDir dir;
    std::string path;
    Collection collection;
};

TEST_F(CrawlJournalTest, WhatTheWriterWasHandedComesBackInOrder) {
    const std::vector<JournalOption> options = {
        {"Incoming", "/tmp/a=b dir"}, {"MinSize", ""}, {"GIFCheck", "1"}};
    // Entries that hold what URLs and bases may: blanks, '=', newlines, NUL bytes, non-ASCII,
    // an empty text, the extra level's click number.
    const std::vector<JournalEntry> first = {
        {Kind::Listed, "old.jpg", 0, "old.jpg"},
        {Kind::Visited, "http://127.0.0.1/", 0, ""},
        {Kind::Read, "http://127.0.0.1/", 0, ""},
        {Kind::Queued, "a b.html", 0, "http://127.0.0.1/"},
        {Kind::Queued, std::string("x\0y\n=\xC3\xA9.jpg", 11), -1, "http://127.0.0.1/"},
    };
    const std::vector<JournalEntry> second = {{Kind::Taken, "", 2, ""},
                                              {Kind::Fetched, "http://127.0.0.1/x.jpg", 0, ""}};
    {
        JournalWriter writer(path);
        writer.begin({7, "http://127.0.0.1/", options, 100, 100});
        writer.append(7, 0, first);
        writer.append(7, static_cast<std::int64_t>(first.size()), second);
        writer.keepPage(7, {"http://127.0.0.1/a%20b.html", "text/html", std::string("<a>\0", 4)});
    } // the writer writes what it was handed before it ends

    std::string error;
    const std::optional<StoredRun> stored = load("http://127.0.0.1/", &error);
    ASSERT_TRUE(stored);
    EXPECT_EQ(error, "");
    EXPECT_EQ(stored->run.options, options);
    std::vector<JournalEntry> both = first;
    both.insert(both.end(), second.begin(), second.end());
    EXPECT_EQ(stored->entries, both);
    EXPECT_EQ(stored->steps, 2);
    EXPECT_EQ(stored->nextSeq, static_cast<std::int64_t>(both.size()));
    ASSERT_EQ(stored->pages.size(), 1u);
    EXPECT_EQ(stored->pages[0].body, std::string("<a>\0", 4));
}

TEST_F(CrawlJournalTest, ANewCrawlReplacesTheKeptOneAndAnEndedOneLeavesNothing) {
    {
        JournalWriter writer(path);
        writer.begin({1, "http://127.0.0.1/", {}, 100, 100});
        writer.append(1, 0, {{Kind::Visited, "http://127.0.0.1/", 0, ""}});
        writer.begin({2, "http://127.0.0.2/", {}, 110, 110});
        writer.begin({3, "http://127.0.0.1/", {}, 120, 120}); // Go again on the first URL
        // A step of the replaced run that comes late is not taken.
        writer.append(1, 1, {{Kind::Visited, "http://127.0.0.1/late", 0, ""}});
    }
    CrawlJournal journal;
    ASSERT_EQ(journal.open(path), "");
    std::vector<std::int64_t> ids;
    for (const JournalRun& run : journal.runs())
        ids.push_back(run.id);
    EXPECT_EQ(ids, (std::vector<std::int64_t>{3, 2})); // newest first
    const std::optional<StoredRun> kept = journal.load("http://127.0.0.1/");
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->run.id, 3);
    EXPECT_TRUE(kept->entries.empty());

    EXPECT_EQ(journal.end(3), "");
    EXPECT_EQ(journal.end(2), "");
    EXPECT_TRUE(journal.runs().empty());
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    for (const char* table : {"crawl_steps", "crawl_pages"}) {
        sqlite3_stmt* count = nullptr;
        const std::string sql = std::string("SELECT count(*) FROM ") + table;
        ASSERT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &count, nullptr), SQLITE_OK);
        ASSERT_EQ(sqlite3_step(count), SQLITE_ROW);
        EXPECT_EQ(sqlite3_column_int(count, 0), 0) << table;
        sqlite3_finalize(count);
    }
    sqlite3_close(db);
}

// Pages kept ahead of the crawl and runs that end, however the writer's rounds fall: what is
// forgotten or ended within a round is never written, what was written before goes.
TEST_F(CrawlJournalTest, KeptPagesAndEndedRunsLeaveWhatTheySay) {
    const KeptPage page{"http://127.0.0.1/next.html", "text/html", "<a href=x.jpg>"};
    struct Case {
        const char* what;
        bool flushBetween; // the forget or the end comes in a later round
        bool forget;
        bool end;
        std::size_t pagesLeft;
    };
    const std::vector<Case> cases = {
        {"kept", false, false, false, 1},
        {"kept and forgotten in one round", false, true, false, 0},
        {"kept, then forgotten", true, true, false, 0},
        {"kept and ended in one round", false, false, true, 0},
        {"kept, then ended", true, false, true, 0},
    };
    std::int64_t id = 20;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ++id;
        {
            JournalWriter writer(path);
            writer.begin({id, "http://127.0.0.1/", {}, 100, 100});
            writer.append(id, 0, {{Kind::Visited, "http://127.0.0.1/", 0, ""}});
            writer.keepPage(id, page);
            writer.append(id, 1, {{Kind::Visited, page.url, 0, ""}});
            if (c.flushBetween) writer.flush();
            if (c.forget) writer.forgetPage(id, page.url);
            if (c.end) writer.end(id);
            writer.flush();
            EXPECT_TRUE(writer.takeErrors().empty());
        }
        const std::optional<StoredRun> stored = load("http://127.0.0.1/");
        ASSERT_EQ(stored.has_value(), !c.end);
        if (!stored) continue;
        EXPECT_EQ(stored->run.id, id);
        EXPECT_EQ(stored->entries.size(), 2u);
        EXPECT_EQ(stored->pages.size(), c.pagesLeft);
    }
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    sqlite3_stmt* count = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT count(*) FROM crawl_pages", -1, &count, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(count), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(count, 0), 0) << "an ended or replaced run keeps no page";
    sqlite3_finalize(count);
    sqlite3_close(db);
}

TEST_F(CrawlJournalTest, AStepThatCannotBeReadIsSaidSo) {
    struct Case {
        const char* what;
        const char* blob; // hex
    };
    const std::vector<Case> cases = {
        {"an unknown kind", "3F00000000000000000000000000"},
        {"a text longer than the step", "56000000000A000000414243"},
        {"a number cut short", "560000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        {
            JournalWriter writer(path);
            writer.begin({9, "http://127.0.0.1/", {}, 100, 100});
            writer.append(9, 0, {{Kind::Visited, "http://127.0.0.1/", 0, ""}});
        }
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
        const std::string sql =
            std::string("UPDATE crawl_steps SET entries = x'") + c.blob + "' WHERE run = 9";
        ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
        std::string error;
        ASSERT_TRUE(load("http://127.0.0.1/", &error));
        EXPECT_EQ(error, "a step of it cannot be read");
    }
    EXPECT_EQ(optionsFromText("no equals sign\n"), std::nullopt);
    EXPECT_EQ(optionsFromText("A=1"), std::nullopt) << "a line cut short";
}

} // namespace
