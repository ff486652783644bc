/*
 * Checks an exclusion list whose `entries` are filled directly or through `addUnlessPresent`, then
 * queried with `isExcluded`, read with `load` or written with `save`. The file tests create their
 * files in a temporary directory with the platform's atomic write helper and read them back with
 * its whole-file reader. The cases pin down matching, duplicate detection, line splitting, byte
 * preservation and which failures `load` and `save` report.
 */
#include "crawl/ExclusionList.h"
#include "platform/AtomicFile.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using vornak::crawl::ExclusionList;
using vornak::platform::readWholeFile;
using vornak::platform::replaceFileAtomically;

using namespace std::string_literals;

namespace {

// One table row: the entries to install, the host part to ask about and the expected answer;
// `name` labels a failing expectation.
struct ExclusionCase {
    const char* name;
    std::vector<std::string> entries;
    const char* hostPart;
    bool excluded;
};

} // namespace

TEST(ExclusionList, IsExcluded) {
    const ExclusionCase cases[] = {
        {"substring of the host", {"abc"}, "http://www.abc.com", true},
        {"bare domain excludes the site itself", {"x.y"}, "http://x.y", true},
        {"bare domain excludes its subdomains", {"x.y"}, "http://w.x.y", true},
        {"port stays in the host part", {"x.y:8080"}, "http://x.y:8080", true},
        {"full prefix matches itself", {"http://w.x.y"}, "http://w.x.y", true},
        {"full prefix misses other hosts", {"http://w.x.y"}, "http://v.w.x.y", false},
        {"case counts", {"ABC"}, "http://www.abc.com", false},
        {"empty entry never matches", {""}, "http://www.abc.com", false},
        {"trailing blank never matches", {"abc "}, "http://www.abc.com", false},
        {"entry with a path never matches", {"abc.com/dir"}, "http://www.abc.com", false},
        {"any entry of the list can hit", {"", "nothing", "abc"}, "http://abc", true},
        {"empty list", {}, "http://abc", false},
    };
    for (const ExclusionCase& c : cases) {
        // A fresh list for each row keeps one row's entries out of the next.
        ExclusionList list;
        list.entries = c.entries;
        EXPECT_EQ(list.isExcluded(c.hostPart), c.excluded) << c.name;
    }
}

TEST(ExclusionList, AddIgnoresCaseForDuplicates) {
    ExclusionList list;
    EXPECT_TRUE(list.addUnlessPresent("http://www.Site.com"));
    // The duplicate check ignores case, and the stored spelling stays the one added first.
    EXPECT_FALSE(list.addUnlessPresent("HTTP://WWW.SITE.COM"));
    // "site.co" is a prefix of the stored "site.com" but is still added, so only whole entries
    // count as duplicates.
    EXPECT_TRUE(list.addUnlessPresent("http://www.site.co"));
    EXPECT_EQ(list.entries,
              (std::vector<std::string>{"http://www.Site.com", "http://www.site.co"}));
}

TEST(ExclusionList, LoadSplitsEveryLineEndingAndKeepsBytes) {
    struct FileCase {
        const char* name;
        std::string bytes;
        std::vector<std::string> entries;
    };
    // Trace of "\r\n\na\r\r\n": "\r\n" ends "", "\n" ends "", "a\r" ends "a" and "\r\n" ends "". A
    // final line ending adds no further entry. The `s` literal keeps the embedded NUL byte.
    const FileCase cases[] = {
        {"CR LF", "a.com\r\nb.com\r\n", {"a.com", "b.com"}},
        {"LF", "a.com\nb.com\n", {"a.com", "b.com"}},
        {"CR", "a.com\rb.com\r", {"a.com", "b.com"}},
        {"mixed, last line unterminated", "a\r\nb\nc\rd", {"a", "b", "c", "d"}},
        {"empty lines are entries", "\r\n\na\r\r\n", {"", "", "a", ""}},
        {"blanks and high bytes kept",
         " a b \t\r\n\xe9t\xc3\xa9\0x\n"s,
         {" a b \t", "\xe9t\xc3\xa9\0x"s}},
        {"empty file", "", {}},
    };
    QTemporaryDir dir;
    const std::string path = dir.path().toStdString() + "/excluded.txt";
    for (const FileCase& c : cases) {
        ASSERT_TRUE(replaceFileAtomically(path, c.bytes));
        ExclusionList list;
        // The preset "stale" entry shows that `load` replaces the list rather than appending to
        // it.
        list.entries = {"stale"};
        std::string error;
        ASSERT_TRUE(list.load(path, &error)) << c.name << ": " << error;
        EXPECT_EQ(list.entries, c.entries) << c.name;
    }
}

TEST(ExclusionList, SaveWritesCrLfAndRoundTrips) {
    QTemporaryDir dir;
    const std::string path = dir.path().toStdString() + "/excluded.txt";
    ExclusionList list;
    list.entries = {"abc", "", "trailing ", "nul\0byte"s};
    ASSERT_TRUE(list.save(path));
    std::string bytes;
    ASSERT_TRUE(readWholeFile(path, bytes));
    // Every entry, the last and the empty one included, is followed by CR LF.
    EXPECT_EQ(bytes, "abc\r\n\r\ntrailing \r\nnul\0byte\r\n"s);

    ExclusionList again;
    ASSERT_TRUE(again.load(path));
    EXPECT_EQ(again.entries, list.entries);
}

TEST(ExclusionList, MissingFileIsEmptyButUnusableFilesAreErrors) {
    QTemporaryDir dir;
    const std::string base = dir.path().toStdString();
    ExclusionList list;
    list.entries = {"stale"};
    // A missing file counts as success and leaves the list empty.
    EXPECT_TRUE(list.load(base + "/excluded.txt")) << "no file yet: an empty list";
    EXPECT_TRUE(list.entries.empty());

    std::string error;
    // A directory path fails and fills in the error text.
    EXPECT_FALSE(list.load(base, &error)) << "a directory is not a list";
    EXPECT_FALSE(error.empty());

    error.clear();
    list.entries = {"abc"};
    // `save` does not create missing parent directories; it fails with a message.
    EXPECT_FALSE(list.save(base + "/no/such/dir/excluded.txt", &error));
    EXPECT_FALSE(error.empty());
}
