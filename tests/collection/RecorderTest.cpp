// The recorder writes what a crawl saved on a thread of its own, into a real database: every file
// handed over lands with the sum of its contents, a file gone before its turn leaves nothing, and
// a record that cannot be written comes back as an error text rather than being lost silently.
// A crawl's records and its journal share the collection's writer, each told its own failures.

#include "collection/Recorder.h"
#include "collection/CrawlJournal.h"
#include "collection/Writer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

namespace fs = std::filesystem;
using namespace vornak::collection;

namespace {

class RecorderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "vornak-recorder-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
        m_db = m_dir + "/collection.db";
        ASSERT_TRUE(m_reader.open(m_db).ok());
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }

    // A saved file of `bytes`, as a crawl hands it over (no sum yet).
    SavedFile saved(const std::string& name, const std::string& bytes) {
        const std::string path = m_dir + "/" + name;
        std::ofstream(path, std::ios::binary) << bytes;
        return {"http://site/" + name, "http://site/", path, std::int64_t(bytes.size()), {}, 1000};
    }

    std::string m_dir;
    std::string m_db;
    Collection m_reader; // another connection, as the crawl's own is
};

TEST_F(RecorderTest, EveryFileHandedOverLandsWithItsSum) {
    {
        Recorder recorder(m_db);
        for (int i = 0; i < 20; ++i)
            recorder.record(
                saved("p" + std::to_string(i) + ".jpg", "picture " + std::to_string(i)));
        recorder.flush();
        EXPECT_TRUE(recorder.takeErrors().empty());
        EXPECT_EQ(m_reader.stats()->files, 20);
        recorder.record(saved("last.jpg", "the last one"));
    } // the last is written before the recorder goes

    EXPECT_EQ(m_reader.stats()->files, 21);
    const std::optional<SavedFile> last = m_reader.findByPath(m_dir + "/last.jpg");
    ASSERT_TRUE(last);
    EXPECT_EQ(last->sha256, sha256Of("the last one"));
    EXPECT_EQ(last->url, "http://site/last.jpg");
}

TEST_F(RecorderTest, AFileGoneBeforeItsTurnLeavesNothing) {
    Recorder recorder(m_db);
    SavedFile file = saved("gone.jpg", "deleted at once");
    fs::remove(file.path);
    recorder.record(file);
    // Deleted just after it was handed over: before it was read back, or after, while its
    // record waited for its group; either way its deletion is what stands.
    const SavedFile late = saved("late.jpg", "deleted a moment later");
    recorder.record(late);
    fs::remove(late.path);
    recorder.flush();
    EXPECT_TRUE(recorder.takeErrors().empty());
    EXPECT_EQ(m_reader.stats()->files, 0);
}

TEST_F(RecorderTest, ARecordThatCannotBeWrittenIsAnError) {
    // A directory where the database should be fails for anyone, root included.
    const std::string notADatabase = m_dir + "/dir.db";
    fs::create_directories(notADatabase);
    Recorder recorder(notADatabase);
    const SavedFile file = saved("a.jpg", "bytes");
    recorder.record(file);
    recorder.record(file);
    recorder.flush();
    const std::vector<std::string> errors = recorder.takeErrors();
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0].rfind(file.path + ":  ", 0), 0u) << errors[0];
    EXPECT_TRUE(recorder.takeErrors().empty()) << "each error is given once";
}

// A crawl's records and its journal go through the collection's one writer: more of each than
// may wait at once (the crawl then waits for room), all of it lands, each in order.
TEST_F(RecorderTest, RecordsAndAJournalShareTheCollectionsWriter) {
    constexpr int kFiles = int(Writer::kMaxWaiting) + 44;
    Collection crawlSide;
    ASSERT_TRUE(crawlSide.open(m_db).ok());
    const std::shared_ptr<Writer> writer = crawlSide.writer();
    EXPECT_EQ(crawlSide.writer(), writer) << "one writer for every crawl that asks";
    {
        Recorder recorder(writer);
        JournalWriter journal(writer);
        journal.begin({4, "http://site/", {}, 100, 100});
        for (int i = 0; i < kFiles; ++i) {
            const SavedFile file = saved("p" + std::to_string(i) + ".jpg", std::to_string(i));
            recorder.record(file);
            journal.append(4, i, {{JournalEntry::Kind::Listed, file.path, 0, file.url}});
        }
        recorder.flush();
        EXPECT_TRUE(recorder.takeErrors().empty());
        EXPECT_TRUE(journal.takeErrors().empty());
    }
    EXPECT_EQ(m_reader.stats()->files, kFiles);
    CrawlJournal reader;
    ASSERT_EQ(reader.open(m_db), "");
    const std::optional<StoredRun> stored = reader.load("http://site/");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->steps, kFiles);
    ASSERT_EQ(stored->entries.size(), std::size_t(kFiles));
    EXPECT_EQ(stored->entries.back().url, m_dir + "/p" + std::to_string(kFiles - 1) + ".jpg");
}

TEST_F(RecorderTest, EachSharerOfTheWriterIsToldItsOwnFailures) {
    const std::string notADatabase = m_dir + "/dir.db";
    fs::create_directories(notADatabase);
    const auto writer = std::make_shared<Writer>(notADatabase);
    Recorder recorder(writer);
    JournalWriter journal(writer);
    const SavedFile file = saved("a.jpg", "bytes");
    recorder.record(file);
    journal.begin({5, "http://site/", {}, 100, 100});
    journal.append(5, 0, {{JournalEntry::Kind::Visited, "http://site/", 0, ""}});
    recorder.record(file);
    journal.flush();
    const std::vector<std::string> recordErrors = recorder.takeErrors();
    ASSERT_EQ(recordErrors.size(), 2u);
    EXPECT_EQ(recordErrors[0].rfind(file.path + ":  ", 0), 0u) << recordErrors[0];
    const std::vector<std::string> journalErrors = journal.takeErrors();
    ASSERT_FALSE(journalErrors.empty());
    EXPECT_EQ(journalErrors[0].find(file.path), std::string::npos) << journalErrors[0];
    EXPECT_TRUE(recorder.takeErrors().empty() && journal.takeErrors().empty());
}

} // namespace
