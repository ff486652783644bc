/*
 * Tests the choice of what to do about a needed directory, and the making of one. Each test gets a
 * fresh temporary directory from the fixture, with paths built inside it by path(). The first test
 * checks NeededDirectoryStep on five cases: no name, an existing directory, a missing one with and
 * without auto-create, and a plain file. The second test checks MakeDirectory: it returns an empty
 * string on success, even when the directory is already there, and an error line otherwise.
 */
#include "crawl/NeededDirectory.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

using namespace vornak::crawl;

namespace {

class NeededDirectory : public ::testing::Test {
  protected:
    std::string path(const std::string& name) const {
        // path("") keeps the trailing slash, and the Existing row uses it to name the temporary
        // directory itself.
        return m_dir.path().toStdString() + "/" + name;
    }

    QTemporaryDir m_dir;
};

TEST_F(NeededDirectory, AMissingDirectoryIsMadeOrAskedAbout) {
    ASSERT_TRUE(m_dir.isValid());
    // The file is written before the rows so that the last row names something that exists but is
    // not a directory.
    std::ofstream(path("file")) << "x";
    const struct {
        const char* name;
        std::string dir;
        bool autoCreate;
        DirectoryStep step;
    } rows[] = {
        {"NoneNamed", "", false, DirectoryStep::Ready},
        {"Existing", path(""), false, DirectoryStep::Ready},
        {"MissingAutoCreate", path("a/b"), true, DirectoryStep::Create},
        {"MissingAsked", path("a/b"), false, DirectoryStep::Ask},
        {"AFileIsNoDirectory", path("file"), false, DirectoryStep::Ask},
    };
    for (const auto& r : rows)
        EXPECT_EQ(NeededDirectoryStep(r.dir, r.autoCreate), r.step) << r.name;
}

TEST_F(NeededDirectory, MakingItTellsWhyItFailed) {
    ASSERT_TRUE(m_dir.isValid());
    EXPECT_EQ(MakeDirectory(path("new/with/parents")), "");
    EXPECT_TRUE(std::filesystem::is_directory(path("new/with/parents")));
    EXPECT_EQ(MakeDirectory(path("new")), "") << "already there";

    // Through a file, or onto one: the line names the directory and a reason.
    std::ofstream(path("file")) << "x";
    for (const std::string& dir : {path("file/sub"), path("file")}) {
        const std::string line = MakeDirectory(dir);
        const std::string head = "Can't create directory " + dir + ":  ";
        // rfind(head, 0) returns 0 only when the line begins with head; the next check requires a
        // reason after it.
        EXPECT_EQ(line.rfind(head, 0), 0u) << line;
        EXPECT_GT(line.size(), head.size()) << line;
    }
}

} // namespace
