/*
 * Tests KeyFile, a store of named text and 32-bit integer values kept in one file, using
 * readWholeFile and replaceFileAtomically to inspect and plant raw file bytes. Each fixture test
 * works in a fresh QTemporaryDir. path builds names inside it, contents reads a file back, putFile
 * plants exact bytes with mode 0600, and entries lists the files, hidden ones included, so
 * leftovers show up. The tests cover a typed round trip with case-insensitive names, owner-only
 * permissions, damaged files moved aside to .corrupt- backups, refused writes, the default path
 * taken from the environment, and grouped writes that commit together or roll back.
 */
#include "platform/KeyFile.h"
#include "platform/AtomicFile.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using vornak::platform::KeyFile;
using vornak::platform::readWholeFile;
using vornak::platform::replaceFileAtomically;

namespace {

class KeyFileTest : public ::testing::Test {
  protected:
    std::string path(const std::string& name = "settings.reg") const {
        return m_dir.path().toStdString() + "/" + name;
    }
    std::string contents(const std::string& file) const {
        std::string data;
        EXPECT_TRUE(readWholeFile(file, data)) << file;
        return data;
    }
    void putFile(const std::string& file, const std::string& data) const {
        ASSERT_TRUE(replaceFileAtomically(file, data, 0600u));
    }
    // QDir::Hidden makes dot-named files count, and QDir::Files leaves out directories, so a
    // leftover temporary file shows up here but a subdirectory does not.
    QStringList entries() const { return QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden); }

    QTemporaryDir m_dir;
};

// Masking with 07777 drops the file-type bits and keeps the permission, setuid, setgid and sticky
// bits, so the result compares directly with 0600 or 0700. A failed stat fails the test and yields
// 0.
unsigned modeOf(const std::string& file) {
    struct stat st {};
    EXPECT_EQ(::stat(file.c_str(), &st), 0) << file;
    return st.st_mode & 07777;
}

// All 256 byte values, NUL and control bytes included, followed by the literal characters
// backslash, x, 4, 1, backslash. The round trip must escape raw bytes and must not unescape text
// that only looks like an escape.
std::string everyByte() {
    std::string s;
    for (int c = 0; c < 256; ++c)
        s += static_cast<char>(c);
    return s + "\\x41\\";
}

} // namespace

// The first block writes and closes. The second KeyFile opens without create, so every value must
// come from the file itself. An empty backupPath shows the well-formed file was not moved aside.
TEST_F(KeyFileTest, ValuesSurviveReopenWithTheirTypes) {
    {
        KeyFile key;
        ASSERT_TRUE(key.open(path(), true)) << key.lastError();
        ASSERT_TRUE(key.writeText("Bytes", everyByte()));
        ASSERT_TRUE(key.writeText("odd name = with\nnewline\\", "v"));
        ASSERT_TRUE(key.writeText("Empty", ""));
        ASSERT_TRUE(key.writeInteger("Low", INT32_MIN));
        ASSERT_TRUE(key.writeInteger("High", INT32_MAX));
        ASSERT_TRUE(key.writeInteger("Swapped", 5));
        ASSERT_TRUE(key.writeText("Swapped", "now text")); // a write replaces either type
        key.close();
    }
    KeyFile key;
    ASSERT_TRUE(key.open(path(), false));
    EXPECT_TRUE(key.backupPath().empty());
    std::string text;
    std::int32_t number = 0;
    EXPECT_TRUE(key.readText("Bytes", text));
    EXPECT_EQ(text, everyByte());
    EXPECT_TRUE(key.readText("odd name = with\nnewline\\", text));
    EXPECT_EQ(text, "v");
    EXPECT_TRUE(key.readText("Swapped", text));
    EXPECT_EQ(text, "now text");
    EXPECT_TRUE(key.readInteger("Low", number));
    EXPECT_EQ(number, INT32_MIN);
    EXPECT_TRUE(key.readInteger("high", number)) << "names compare without regard to case";
    EXPECT_EQ(number, INT32_MAX);

    // Preset to "stale" so the check proves readText overwrites it with an empty string for a
    // missing name, while readInteger reports failure instead.
    text = "stale";
    EXPECT_TRUE(key.readText("Missing", text)) << "a missing text value reads as empty";
    EXPECT_EQ(text, "");
    EXPECT_FALSE(key.readInteger("Missing", number));
    EXPECT_FALSE(key.readInteger("Empty", number)) << "text where an integer is wanted";
    EXPECT_FALSE(key.readText("Low", text)) << "integer where text is wanted";
}

// Opening a missing file without create fails, the unopened key refuses writes, and the directory
// stays empty: no file, temporary file or backup.
TEST_F(KeyFileTest, OpenWithoutCreateLeavesNothingBehind) {
    KeyFile key;
    EXPECT_FALSE(key.open(path(), false));
    EXPECT_FALSE(key.isOpen());
    EXPECT_FALSE(key.writeText("A", "b"));
    EXPECT_TRUE(entries().isEmpty());
}

// Neither a nor a/b exists beforehand; open with create must make both directories, with
// owner-only 0700 on the outer one and 0600 on the file.
TEST_F(KeyFileTest, CreatesDirectoriesAndAnOwnerOnlyFile) {
    const std::string nested = path("a/b/settings.reg");
    KeyFile key;
    ASSERT_TRUE(key.open(nested, true)) << key.lastError();
    EXPECT_EQ(modeOf(nested), 0600u);
    EXPECT_EQ(modeOf(path("a")), 0700u);

    // A key file that someone opened up to others is closed again by the next write.
    ::chmod(nested.c_str(), 0644);
    ASSERT_TRUE(key.writeText("ProxyPassword", "secret"));
    EXPECT_EQ(modeOf(nested), 0600u);
    EXPECT_EQ(QDir(QString::fromStdString(path("a/b"))).entryList(QDir::Files | QDir::Hidden),
              QStringList{"settings.reg"})
        << "no temporary file is left behind";
}

// Every prefix of a good file, and assorted damage, must read as an empty key with the bytes kept.
TEST_F(KeyFileTest, DamagedFileIsMovedAsideAndReadsEmpty) {
    // good comes from serialize and is checked with parse first, so each truncation below is a
    // prefix of a file known to parse.
    const std::string good = KeyFile::serialize(
        {{"Depth", KeyFile::Type::Text, "3", 0}, {"UseProxy", KeyFile::Type::Integer, "", 1}});
    ASSERT_TRUE(KeyFile::parse(good).has_value());

    // Each entry breaks the format in one way. 2147483648 is one past INT32_MAX, and X and x clash
    // because names compare without regard to case. The label feeds SCOPED_TRACE.
    std::vector<std::pair<std::string, std::string>> damaged = {
        {"binary junk", std::string("\x7f"
                                    "ELF\x02\x01\x01\0\0\0",
                                    10)},
        {"unknown type", "vornak-key 1\nreal X=1\nend\n"},
        {"bad escape", "vornak-key 1\ntext X=a\\qb\nend\n"},
        {"raw control byte", "vornak-key 1\ntext X=a\tb\nend\n"},
        {"integer out of range", "vornak-key 1\nint32 X=2147483648\nend\n"},
        {"integer with junk", "vornak-key 1\nint32 X=12abc\nend\n"},
        {"same name twice", "vornak-key 1\ntext X=1\ntext x=2\nend\n"},
        {"text after end", good + "text Y=1\n"},
        {"windows line ends", "vornak-key 1\r\nend\r\n"},
    };
    // cut runs from 0 to size minus 1, so the empty file and every proper prefix are tried, but
    // never the whole good file.
    for (size_t cut = 0; cut < good.size(); ++cut)
        damaged.push_back({"cut at " + std::to_string(cut), good.substr(0, cut)});

    for (const auto& [name, bytes] : damaged) {
        SCOPED_TRACE(name);
        // A fresh directory per case keeps each case's backup apart from those of earlier cases.
        QTemporaryDir dir;
        const std::string file = dir.path().toStdString() + "/settings.reg";
        putFile(file, bytes);

        KeyFile key;
        ASSERT_TRUE(key.open(file, true));
        ASSERT_FALSE(key.backupPath().empty());
        // rfind with start position 0 returns 0 only when the backup path begins with file plus
        // ".corrupt-", so it is a prefix test.
        EXPECT_EQ(key.backupPath().rfind(file + ".corrupt-", 0), 0u) << key.backupPath();
        EXPECT_EQ(contents(key.backupPath()), bytes);
        std::string text = "stale";
        EXPECT_TRUE(key.readText("Depth", text));
        EXPECT_EQ(text, "");
        std::int32_t number = 0;
        EXPECT_FALSE(key.readInteger("UseProxy", number));

        // After recovery the key accepts writes to the main file, while the backup keeps exactly
        // the damaged bytes.
        ASSERT_TRUE(key.writeText("Depth", "4"));
        EXPECT_EQ(contents(key.backupPath()), bytes) << "a later write must not touch the backup";
    }
}

// The same KeyFile object reopens after a second damage. The two backups must get distinct names,
// so the first one is not overwritten.
TEST_F(KeyFileTest, SecondDamageKeepsBothBackups) {
    KeyFile key;
    putFile(path(), "junk one");
    ASSERT_TRUE(key.open(path(), true));
    const std::string first = key.backupPath();
    putFile(path(), "junk two");
    ASSERT_TRUE(key.open(path(), true));
    const std::string second = key.backupPath();
    ASSERT_NE(first, second);
    EXPECT_EQ(contents(first), "junk one");
    EXPECT_EQ(contents(second), "junk two");
}

// Once the file is 0400, writeText must fail and set lastError, leave the key's value at /old,
// leave the file bytes unchanged and leave no temporary file beside it.
TEST_F(KeyFileTest, ReadOnlyFileIsNeverReplaced) {
    {
        KeyFile key;
        ASSERT_TRUE(key.open(path(), true));
        ASSERT_TRUE(key.writeText("Incoming", "/old"));
    }
    const std::string before = contents(path());
    ::chmod(path().c_str(), 0400);

    KeyFile key;
    ASSERT_TRUE(key.open(path(), true));
    EXPECT_FALSE(key.writeText("Incoming", "/new"));
    EXPECT_FALSE(key.lastError().empty());
    std::string text;
    EXPECT_TRUE(key.readText("Incoming", text));
    EXPECT_EQ(text, "/old") << "a refused write leaves the key as it was";
    EXPECT_EQ(contents(path()), before);
    EXPECT_EQ(entries(), QStringList{"settings.reg"});
}

TEST_F(KeyFileTest, UnreadableFileFailsTheOpenAndIsLeftAlone) {
    // A directory in the file's place cannot be read as a key; it must not be "repaired".
    ASSERT_TRUE(QDir(m_dir.path()).mkdir("settings.reg"));
    KeyFile key;
    EXPECT_FALSE(key.open(path(), true));
    EXPECT_FALSE(key.lastError().empty());
    // An empty listing shows that the directory in the file's place was neither moved aside nor
    // replaced by a new file or backup.
    EXPECT_EQ(entries(), QStringList{});
}

// Order checked: VORNAK_REGISTRY wins, then XDG_CONFIG_HOME only when it is an absolute path, then
// HOME. When HOME is empty or unset, the home directory comes from the password database entry for
// the current user ID.
TEST(KeyFileDefaultPath, FollowsTheEnvironment) {
    struct Saved {
        std::string name;
        std::optional<std::string> value;
    };
    std::vector<Saved> saved;
    for (const char* name : {"VORNAK_REGISTRY", "XDG_CONFIG_HOME", "HOME"}) {
        const char* v = std::getenv(name);
        saved.push_back({name, v ? std::optional<std::string>(v) : std::nullopt});
    }

    ::setenv("HOME", "/home/u", 1);
    ::setenv("XDG_CONFIG_HOME", "/xdg", 1);
    ::setenv("VORNAK_REGISTRY", "/tmp/elsewhere.reg", 1);
    EXPECT_EQ(KeyFile::defaultPath(), "/tmp/elsewhere.reg");
    ::unsetenv("VORNAK_REGISTRY");
    EXPECT_EQ(KeyFile::defaultPath(), "/xdg/vornak/settings.reg");
    ::setenv("XDG_CONFIG_HOME", "relative", 1);
    EXPECT_EQ(KeyFile::defaultPath(), "/home/u/.config/vornak/settings.reg");
    ::unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(KeyFile::defaultPath(), "/home/u/.config/vornak/settings.reg");
    const passwd* account = ::getpwuid(::getuid());
    EXPECT_NE(account, nullptr);
    if (account) {
        const std::string accountPath =
            std::string(account->pw_dir) + "/.config/vornak/settings.reg";
        ::setenv("HOME", "", 1);
        EXPECT_EQ(KeyFile::defaultPath(), accountPath) << "an empty HOME";
        ::unsetenv("HOME");
        EXPECT_EQ(KeyFile::defaultPath(), accountPath) << "no HOME";
    }

    // Only EXPECT checks come before this point, so the test reaches this loop and restores each
    // variable to its earlier value or absence.
    for (const Saved& s : saved) {
        if (s.value)
            ::setenv(s.name.c_str(), s.value->c_str(), 1);
        else
            ::unsetenv(s.name.c_str());
    }
}

// Writes between beginGroup and commitGroup change only the in-memory key until the commit. In the
// second half the key's directory is deleted, the commit fails, and Kept rolls back to 2.
TEST_F(KeyFileTest, GroupReachesTheFileOnlyAtCommitAndRollsBackOnFailure) {
    const std::string nested = path("sub/settings.reg");
    KeyFile key;
    ASSERT_TRUE(key.open(nested, true));
    ASSERT_TRUE(key.writeText("Kept", "1"));
    const std::string before = contents(nested);

    key.beginGroup();
    ASSERT_TRUE(key.writeText("Kept", "2"));
    ASSERT_TRUE(key.writeInteger("New", 7));
    EXPECT_EQ(contents(nested), before) << "nothing reaches the file before the commit";
    ASSERT_TRUE(key.commitGroup());
    KeyFile reader;
    ASSERT_TRUE(reader.open(nested, false));
    std::int32_t number = 0;
    EXPECT_TRUE(reader.readInteger("New", number));
    EXPECT_EQ(number, 7);

    // The directory disappears under the key: the commit fails and the key is as it was.
    key.beginGroup();
    ASSERT_TRUE(key.writeText("Kept", "3"));
    ASSERT_TRUE(QDir(QString::fromStdString(path("sub"))).removeRecursively());
    EXPECT_FALSE(key.commitGroup());
    EXPECT_FALSE(key.lastError().empty());
    std::string text;
    EXPECT_TRUE(key.readText("Kept", text));
    EXPECT_EQ(text, "2");
}
