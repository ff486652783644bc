/*
 * Tests AppContext against a temporary directory: its key path, start directory, exclusion list,
 * URL history, settings and collection. SetUp points VORNAK_REGISTRY at config/settings.reg there
 * and creates a start directory. A default-constructed context takes its key path from that
 * variable and its start directory from the current directory. startUp loads, shutDown saves and
 * openCollection opens the database. Each returns a list of messages for the user, empty when all
 * went well, and a failure in one save does not stop the other.
 */
#include "shell/AppContext.h"
#include "platform/AtomicFile.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdlib>
#include <unistd.h>

using vornak::platform::readWholeFile;
using vornak::platform::replaceFileAtomically;
using vornak::shell::AppContext;
using vornak::shell::currentDirectory;
using vornak::shell::TSettings;

namespace {

class AppContextTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        m_key = m_dir.path().toStdString() + "/config/settings.reg";
        m_start = m_dir.path().toStdString() + "/start";
        // Only the start directory is made here; config/ is left to the test or the code that
        // needs it.
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(m_start)));
        ::setenv("VORNAK_REGISTRY", m_key.c_str(), 1);
    }

    QTemporaryDir m_dir;
    std::string m_key;
    std::string m_start;
};

} // namespace

TEST_F(AppContextTest, DefaultsComeFromTheEnvironmentAndTheCurrentDirectory) {
    AppContext context;
    EXPECT_EQ(context.keyPath, m_key);
    // The default start directory is the absolute current directory, and the exclusion file sits
    // directly in it.
    EXPECT_EQ(context.startDir, currentDirectory());
    EXPECT_EQ(context.startDir.front(), '/');
    EXPECT_EQ(context.excludedFile, context.startDir + "/excluded.txt");
}

TEST_F(AppContextTest, VanishedWorkingDirectoryNeverMeansTheRootDirectory) {
    const std::string gone = m_dir.path().toStdString() + "/gone";
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(gone)));
    const std::string before = currentDirectory();
    // The process's working directory is removed under it. The old one is restored before the
    // EXPECTs below, so a failing check cannot leave the test in a directory that is gone.
    ASSERT_EQ(::chdir(gone.c_str()), 0);
    ASSERT_EQ(::rmdir(gone.c_str()), 0);

    AppContext context;
    const std::string excludedFile = context.excludedFile;
    std::vector<std::string> startMessages = context.startUp();
    context.excludedList.entries = {"abc"};
    std::vector<std::string> saveMessages =
        excludedFile.front() == '/' ? std::vector<std::string>{} : context.saveExclusions();
    ASSERT_EQ(::chdir(before.c_str()), 0);

    EXPECT_EQ(context.startDir, "");
    ASSERT_EQ(excludedFile, "excluded.txt");
    EXPECT_TRUE(startMessages.empty()) << "nothing to read: an empty list";
    EXPECT_EQ(saveMessages.size(), 1u) << "nowhere to write: said, not written elsewhere";
}

TEST_F(AppContextTest, ShutDownSavesWhatTheNextStartUpLoads) {
    // The exclusion file starts with LF line ends; after shutDown it holds CRLF ends, as the byte
    // comparison below shows.
    ASSERT_TRUE(replaceFileAtomically(m_start + "/excluded.txt", "first.com\nsecond.com"));
    {
        AppContext context(m_key, m_start);
        EXPECT_TRUE(context.startUp().empty());
        EXPECT_EQ(context.excludedList.entries,
                  (std::vector<std::string>{"first.com", "second.com"}));
        // There is no key yet, so the history holds only the example URL.
        EXPECT_EQ(context.urlHistory.items, std::vector<std::string>{TSettings::kExampleUrl});

        context.settings.Depth = "4";
        context.settings.GetClickable = false;
        context.urlHistory.remember("http://127.0.0.1/a/", context.settings.DontRemember);
        // FIRST.COM counts as present next to first.com; the new entry goes at the end, as the
        // saved file shows.
        EXPECT_FALSE(context.excludedList.addUnlessPresent("FIRST.COM"));
        EXPECT_TRUE(context.excludedList.addUnlessPresent("http://third.com"));
        EXPECT_TRUE(context.shutDown().empty());
    }
    std::string bytes;
    ASSERT_TRUE(readWholeFile(m_start + "/excluded.txt", bytes));
    EXPECT_EQ(bytes, "first.com\r\nsecond.com\r\nhttp://third.com\r\n");

    // A second context on the same key and start directory sees the depth, the flag, the
    // remembered URL ahead of the example, and all three exclusions.
    AppContext next(m_key, m_start);
    EXPECT_TRUE(next.startUp().empty());
    EXPECT_EQ(next.settings.Depth, "4");
    EXPECT_FALSE(next.settings.GetClickable);
    EXPECT_EQ(next.urlHistory.items,
              (std::vector<std::string>{"http://127.0.0.1/a/", TSettings::kExampleUrl}));
    EXPECT_EQ(next.excludedList.entries.size(), 3u);
}

TEST_F(AppContextTest, ProblemsAreReportedAndDoNotStopTheOtherSave) {
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(m_dir.path().toStdString() + "/config")));
    // The key holds bytes that are not a valid key file; startUp reports one message, which names
    // a copy with .corrupt- in its name.
    ASSERT_TRUE(replaceFileAtomically(m_key, "\x01\x02 not a key"));

    // The start directory passed here does not exist.
    AppContext context(m_key, m_start + "/gone");
    std::vector<std::string> messages = context.startUp();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find(".corrupt-"), std::string::npos) << messages[0];

    context.settings.Proxy = "127.0.0.1";
    // The exclusion file cannot be written, and that is the one message; the settings are saved
    // anyway, as the next context shows.
    messages = context.shutDown();
    ASSERT_EQ(messages.size(), 1u) << "the exclusion file's directory does not exist";

    AppContext next(m_key, m_start);
    EXPECT_TRUE(next.startUp().empty());
    EXPECT_EQ(next.settings.Proxy, "127.0.0.1") << "the settings were saved nonetheless";
}

TEST_F(AppContextTest, TheCollectionLivesBesideTheSettingsAndADamagedOneIsSaid) {
    const std::string db = m_dir.path().toStdString() + "/config/collection.db";
    {
        AppContext context;
        // The collection path comes from the key's directory: collection.db beside settings.reg.
        EXPECT_EQ(context.collectionPath, db);
        EXPECT_TRUE(context.startUp().empty());
        EXPECT_FALSE(context.collection.isOpen()) << "opened only by a program that uses it";
        EXPECT_TRUE(context.openCollection().empty());
        EXPECT_TRUE(context.collection.isOpen()) << context.collection.openError();
    }
    // 4096 bytes of x replace the database. openCollection reports one message naming a damaged-
    // copy and still ends with an open collection.
    ASSERT_TRUE(replaceFileAtomically(db, std::string(4096, 'x')));
    AppContext damaged(m_key, m_start);
    EXPECT_TRUE(damaged.startUp().empty());
    const std::vector<std::string> messages = damaged.openCollection();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find("collection.db.damaged-"), std::string::npos) << messages[0];
    EXPECT_TRUE(damaged.collection.isOpen());
}
