/*
 * Checks reading and writing of the bookmark file: a version header, then one CR LF line per
 * record holding URL, description, depth and offsite flag, each followed by a tab. Reading fills a
 * BookmarkList and sets a FileState: missing, unreadable, newer, damaged or exact. Writing
 * rewrites the whole file through a temporary file and refuses newer or unreadable files. A
 * damaged file is kept aside as '.bak' first. Every test works in its own temporary directory.
 */
#include "bookmarks/BookmarkFile.h"
#include "platform/AtomicFile.h"

#include "TemporaryFileWriter.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <csignal>
#include <filesystem>
#include <sys/resource.h>

using namespace vornak::bookmarks;
namespace fs = std::filesystem;

namespace {

// These helpers read and replace the file through the same platform calls the code under test
// uses; spit asserts that the replacement succeeded.
std::string slurp(const std::string& path) {
    std::string data;
    vornak::platform::readWholeFile(path, data);
    return data;
}

void spit(const std::string& path, const std::string& data) {
    ASSERT_TRUE(vornak::platform::replaceFileAtomically(path, data));
}

struct Expected {
    std::string url;
    std::string description;
    int depth;
    bool dontWalk;
};

// Copies records into Expected values so that whole lists compare in one EXPECT_EQ and print
// readably.
std::vector<Expected> contentOf(const BookmarkList& list) {
    std::vector<Expected> out;
    for (std::size_t i = 0; i < list.size(); ++i) {
        const Bookmark& b = list.at(i);
        out.push_back({b.url, b.description, b.depth, b.dontWalkOffsite});
    }
    return out;
}

bool operator==(const Expected& a, const Expected& b) {
    return a.url == b.url && a.description == b.description && a.depth == b.depth &&
           a.dontWalk == b.dontWalk;
}

std::ostream& operator<<(std::ostream& os, const Expected& e) {
    return os << "{" << e.url << " | " << e.description << " | " << e.depth << " | "
              << (e.dontWalk ? "true" : "false") << "}";
}

class BookmarkFileTest : public ::testing::Test {
  protected:
    std::string path() const { return bookmarkFilePath(m_dir.path().toStdString()); }
    QTemporaryDir m_dir;
};

// --------------------------------------------------------------------------------------------
// Reading: what the file holds, and whether this version could write it back unchanged.

struct ReadCase {
    const char* name;
    std::string bytes;
    std::vector<Expected> records;
    FileState state;
};

// Names each parameter in gtest output by its case name.
void PrintTo(const ReadCase& c, std::ostream* os) {
    *os << c.name;
}

class Reading : public BookmarkFileTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(Reading, GivesTheRecordsAndTheFileState) {
    const ReadCase& c = GetParam();
    spit(path(), c.bytes);
    BookmarkList list;
    list.read(path());
    EXPECT_EQ(contentOf(list), c.records);
    EXPECT_EQ(list.state(), c.state);
}

const std::string kHead = "# Vornak Bookmarks v1.0\r\n";

// Damage is any line that would not be written back the same. A flag in capitals reads as false,
// and an empty, non-numeric or overflowing depth reads as 0. Missing fields stay empty, and text
// after the fourth tab is dropped. Comments, blank lines, LF-only endings, a missing header or a
// missing final line end still leave the file Exact. Any higher version, even v1.1, gives Newer
// and no records.
INSTANTIATE_TEST_SUITE_P(
    BookmarkFile, Reading,
    ::testing::Values(
        ReadCase{"HeaderOnly", kHead, {}, FileState::Exact},
        ReadCase{"EmptyFile", "", {}, FileState::Exact},
        ReadCase{"TwoBookmarks",
                 kHead + "pics.example.com\tPictures\t2\tfalse\t\r\n"
                         "lpics.net/a\tL site\t-1\ttrue\t\r\n",
                 {{"pics.example.com", "Pictures", 2, false}, {"lpics.net/a", "L site", -1, true}},
                 FileState::Exact},
        ReadCase{"CommentsAndBlankLinesBetweenBookmarks",
                 kHead + "\r\na\tA\t1\tfalse\t\r\n# a note\r\n\r\n\r\nb\tB\t3\ttrue\t\r\n#end",
                 {{"a", "A", 1, false}, {"b", "B", 3, true}},
                 FileState::Exact},
        ReadCase{"LfOnlyLines",
                 "# Vornak Bookmarks v1.0\na\tA\t1\tfalse\t\nb\tB\t2\ttrue\t\n",
                 {{"a", "A", 1, false}, {"b", "B", 2, true}},
                 FileState::Exact},
        ReadCase{"NoLineEndAtTheEnd", "a\tA\t1\ttrue\t", {{"a", "A", 1, true}}, FileState::Exact},
        ReadCase{"FlagInCapitalsIsOff",
                 "a\tA\t1\tTRUE\t\r\n",
                 {{"a", "A", 1, false}},
                 FileState::Damaged},
        ReadCase{
            "EmptyDepthIsZero", "a\tA\t\ttrue\t\r\n", {{"a", "A", 0, true}}, FileState::Damaged},
        ReadCase{"DepthNotANumberIsZero",
                 "a\tA\t5x\tfalse\t\r\nb\tB\t99999999999\tfalse\t\r\n",
                 {{"a", "A", 0, false}, {"b", "B", 0, false}},
                 FileState::Damaged},
        // A short line ends at its own line end: the next line's fields never leak into it.
        ReadCase{"FewerTabsStayInTheirLine",
                 "a\tA\r\nb\tB\t7\ttrue\t\r\nc\r\n",
                 {{"a", "A", 0, false}, {"b", "B", 7, true}, {"c", "", 0, false}},
                 FileState::Damaged},
        ReadCase{"TextAfterTheFourthTab",
                 "a\tA\t1\tfalse\tnew field\t\r\n",
                 {{"a", "A", 1, false}},
                 FileState::Damaged},
        ReadCase{"NewerVersion",
                 "# Vornak Bookmarks v2.0\r\na\tA\t1\tfalse\t\tx\r\n",
                 {},
                 FileState::Newer},
        ReadCase{"NewerMinorVersion", "# Vornak Bookmarks v1.1\r\n", {}, FileState::Newer}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(BookmarkFileTest, MissingAndUnreadableFilesReadEmpty) {
    BookmarkList list;
    list.read(path());
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(list.state(), FileState::Missing);

    // A directory in place of the file gives Unreadable rather than Missing.
    fs::create_directory(path()); // exists, but cannot be read as a file
    list.read(path());
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(list.state(), FileState::Unreadable);
}

// --------------------------------------------------------------------------------------------
// Writing.

TEST_F(BookmarkFileTest, WritesTheHeaderAndOneLineOfFourTabsPerRecord) {
    spit(path(), kHead + "# hand-written note\r\n\r\na\tA\t2\tfalse\t\r\n");
    BookmarkList list;
    list.read(path());
    // The Bookmark aggregate takes the description before the URL, so this record is written as
    // 'b/c', then 'Other'.
    ASSERT_TRUE(
        list.addAndWrite(std::make_unique<Bookmark>(Bookmark{"Other", "b/c", -3, true}), path()));
    // Comments and blank lines of a hand-edited file do not survive a write.
    EXPECT_EQ(slurp(path()), kHead + "a\tA\t2\tfalse\t\r\nb/c\tOther\t-3\ttrue\t\r\n");

    list.read(path());
    EXPECT_EQ(list.state(), FileState::Exact);
    // remove takes a pointer into the list and rewrites the file at once.
    ASSERT_TRUE(list.remove(&list.at(0), path()));
    EXPECT_EQ(slurp(path()), kHead + "b/c\tOther\t-3\ttrue\t\r\n");
    Bookmark stranger;
    EXPECT_FALSE(list.remove(&stranger, path())) << "a record of no list is not deleted";
    EXPECT_EQ(list.size(), 1u);
}

TEST_F(BookmarkFileTest, PastedTabsAndLineBreaksCannotSplitARecord) {
    // A tab inside a field becomes one blank and CR LF becomes two, so each record stays one line
    // of four tabs; the missing file is created with its header.
    ASSERT_TRUE(appendToFile(path(), {"Two\tcolumns\r\nand a line", "a.example/\tx", 2, true}));
    EXPECT_EQ(slurp(path()), kHead + "a.example/ x\tTwo columns  and a line\t2\ttrue\t\r\n");
}

TEST_F(BookmarkFileTest, SavingWithoutAListCreatesOrExtendsTheFile) {
    ASSERT_TRUE(appendToFile(path(), {"", "first.example", 2, false}));
    ASSERT_TRUE(appendToFile(path(), {"Second", "second.example", 2, false}));
    EXPECT_EQ(slurp(path()), kHead + "first.example\t\t2\tfalse\t\r\n"
                                     "second.example\tSecond\t2\tfalse\t\r\n");
}

TEST_F(BookmarkFileTest, DamagedFileIsKeptAsideBeforeItIsReplaced) {
    const std::string damaged = "a\tA\t1\tTRUE\t\r\nb\tB\r\n";
    spit(path(), damaged);
    BookmarkList list;
    list.read(path());
    // The damaged original goes to '.bak' before the rewrite, which stores every record in its
    // repaired form.
    ASSERT_TRUE(list.addAndWrite(std::make_unique<Bookmark>(Bookmark{"C", "c", 2, false}), path()));
    EXPECT_EQ(slurp(path() + ".bak"), damaged);
    EXPECT_EQ(slurp(path()),
              kHead + "a\tA\t1\tfalse\t\r\nb\tB\t0\tfalse\t\r\nc\tC\t2\tfalse\t\r\n");

    // A second damaged file never replaces the first copy.
    spit(path(), "x\r\n");
    list.read(path());
    // write saves the list as it stands; since '.bak' exists, this second damaged file is kept as
    // '.bak.1'.
    ASSERT_TRUE(list.write(path()));
    EXPECT_EQ(slurp(path() + ".bak"), damaged);
    EXPECT_EQ(slurp(path() + ".bak.1"), "x\r\n");
}

TEST_F(BookmarkFileTest, NewerOrUnreadableFileIsNeverWritten) {
    const std::string newer = "# Vornak Bookmarks v3.0\r\nsomething\tnew\r\n";
    spit(path(), newer);
    BookmarkList list;
    list.read(path());
    std::string error;
    // The reason for a refusal comes back through the optional error string.
    EXPECT_FALSE(list.addAndWrite(std::make_unique<Bookmark>(), path(), &error));
    EXPECT_NE(error.find("newer version"), std::string::npos) << error;
    EXPECT_FALSE(appendToFile(path(), {"D", "d", 2, false}));
    EXPECT_EQ(slurp(path()), newer);

    fs::remove(path());
    fs::create_directory(path());
    // The directory at the path is left in place; error is printed if it is not.
    EXPECT_FALSE(appendToFile(path(), {"D", "d", 2, false}, &error));
    EXPECT_TRUE(fs::is_directory(path())) << error;
}

// The new content goes to a temporary file first: a write that dies halfway (here the file
// size limit, as on a full disk) leaves the old bookmarks whole and no stray file behind.
TEST_F(BookmarkFileTest, WriteFailingHalfwayLeavesTheOldFileWhole) {
    const std::string old = kHead + "keep.example\tKeep me\t2\tfalse\t\r\n";
    spit(path(), old);
    BookmarkList big;
    big.read(path());
    const std::string longText(200, 'x');
    // 100 records of about 210 bytes each.
    for (int i = 0; i < 100; ++i) // about 21 KB, five times the limit below
        big.append({longText, "u" + std::to_string(i), 2, false});

    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // With SIGXFSZ ignored, a write past the size limit fails with an error instead of ending the
    // test process.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // 4096 bytes lets the temporary file start but not finish.
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    std::string error;
    const bool written = big.write(path(), &error);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);

    EXPECT_FALSE(written);
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(slurp(path()), old);
    // Only the bookmark file remains: the temporary file was removed.
    EXPECT_EQ(std::distance(fs::directory_iterator(m_dir.path().toStdString()), {}), 1);
}

// A save killed at its flush (here: another program, killed while it wrote) left its
// temporary file beside the bookmarks; the next save removes it, but never one that a live
// program is writing.
TEST_F(BookmarkFileTest, TheNextSaveRemovesWhatAKilledSaveLeft) {
    const std::string dir = m_dir.path().toStdString();
    const std::string prefix = std::string(kBookmarkFileName) + ".tmp-";
    vornak::test::TemporaryFileWriter killed(dir, prefix);
    vornak::test::TemporaryFileWriter live(dir, prefix);
    killed.kill();
    ASSERT_TRUE(fs::exists(killed.path()));

    // A save, here appendToFile, removes the killed writer's temporary file before it writes, and
    // leaves the live writer's file alone.
    ASSERT_TRUE(appendToFile(path(), {"Kept", "kept.example", 1, false}));
    EXPECT_FALSE(fs::exists(killed.path()));
    EXPECT_TRUE(fs::exists(live.path()));
    BookmarkList list;
    list.read(path());
    EXPECT_EQ(list.size(), 1u);
}

TEST_F(BookmarkFileTest, AnEditIsFoundAgainAfterTheListWasReadAnew) {
    spit(path(), kHead + "a\tA\t2\tfalse\t\r\nb\tB\t2\tfalse\t\r\nb\tB2\t2\tfalse\t\r\n");
    BookmarkList list;
    list.read(path());
    // findEdited first tries the given position and takes it if the URL matches. Otherwise it
    // searches by URL and description, so index 0, holding 'a', falls back to the 'b'/'B' record
    // at 1. Null means no record matches.
    EXPECT_EQ(list.findEdited(2, "b", "B2"), &list.at(2)) << "by position and URL";
    EXPECT_EQ(list.findEdited(0, "b", "B"), &list.at(1)) << "moved: by URL and description";
    EXPECT_EQ(list.findEdited(0, "gone", "A"), nullptr) << "deleted meanwhile";
    EXPECT_EQ(list.findEdited(9, "a", "A"), &list.at(0)) << "past the end";
}

} // namespace
