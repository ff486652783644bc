// Temporary files that a killed program left: which the next writer in the directory removes
// (only ours, only those no live process holds), and the atomic save doing it.

#include "platform/AtomicFile.h"

#include "FileContent.h"
#include "TemporaryFileWriter.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using vornak::platform::removeStaleTemporaryFiles;
using vornak::platform::replaceFileAtomically;
using vornak::test::contentOf;
using vornak::test::TemporaryFileWriter;
namespace fs = std::filesystem;

namespace {

constexpr const char* kPrefix = "f.txt.tmp-";

class Scratch {
  public:
    Scratch() {
        char name[] = "/tmp/vornak-atomic-XXXXXX";
        if (::mkdtemp(name)) m_dir = name;
    }
    ~Scratch() {
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }
    const std::string& dir() const { return m_dir; }
    std::string path(const std::string& name) const { return m_dir + "/" + name; }
    // A file at `name`, written by nobody now.
    std::string file(const std::string& name) const {
        std::ofstream(path(name)) << "left over";
        return path(name);
    }
    // A writer in another process, kept alive until the scratch directory goes.
    std::string liveWriter(const std::string& prefix = kPrefix) {
        m_writers.push_back(std::make_unique<TemporaryFileWriter>(m_dir, prefix));
        return m_writers.back()->path();
    }
    std::string killedWriter(const std::string& prefix = kPrefix) {
        TemporaryFileWriter writer(m_dir, prefix);
        writer.kill();
        return writer.path();
    }

  private:
    std::string m_dir;
    std::vector<std::unique_ptr<TemporaryFileWriter>> m_writers;
};

struct StaleCase {
    const char* name;
    std::function<std::string(Scratch&)> make; // makes the file, returns its path
    bool removed;
    bool alsoUndated = false;
};

void PrintTo(const StaleCase& c, std::ostream* os) {
    *os << c.name;
}

class StaleTemporaryFiles : public ::testing::TestWithParam<StaleCase> {};

TEST_P(StaleTemporaryFiles, OnlyOursThatNoLiveProcessHoldsAreRemoved) {
    const StaleCase& c = GetParam();
    Scratch scratch;
    ASSERT_FALSE(scratch.dir().empty());
    const std::string path = c.make(scratch);
    ASSERT_FALSE(path.empty());
    ASSERT_TRUE(fs::exists(fs::symlink_status(path)));
    const std::string prefix = c.alsoUndated ? ".vornak-part-" : kPrefix;

    EXPECT_EQ(removeStaleTemporaryFiles(scratch.dir(), prefix, c.alsoUndated), c.removed ? 1 : 0);
    EXPECT_EQ(fs::exists(fs::symlink_status(path)), !c.removed);
}

std::string aged(const std::string& path, int seconds) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    const struct timespec times[2] = {{st.st_atime, 0}, {st.st_mtime - seconds, 0}};
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
    return path;
}

std::string ownPid() {
    return std::to_string(::getpid());
}

INSTANTIATE_TEST_SUITE_P(
    AtomicFile, StaleTemporaryFiles,
    ::testing::Values(
        StaleCase{"AKilledWritersFile", [](Scratch& s) { return s.killedWriter(); }, true},
        StaleCase{"ALiveWritersFile", [](Scratch& s) { return s.liveWriter(); }, false},
        // A program that had this process's number before (as in a container, where each
        // run gets the same one): every file this process writes is locked.
        StaleCase{"AnUnlockedFileOfThisProcess",
                  [](Scratch& s) { return s.file(kPrefix + ownPid() + "-77"); }, true},
        StaleCase{"AnotherUsersFile",
                  [](Scratch& s) {
                      const std::string path = s.killedWriter();
                      return ::chown(path.c_str(), 65534, 65534) == 0 ? path : std::string();
                  },
                  false},
        StaleCase{"AnotherFilesTemporaryFile",
                  [](Scratch& s) { return s.killedWriter("g.txt.tmp-"); }, false},
        StaleCase{"ANameOfAnotherPattern",
                  [](Scratch& s) { return s.file(std::string(kPrefix) + "notours"); }, false},
        StaleCase{"ADirectory",
                  [](Scratch& s) {
                      const std::string path = s.path(kPrefix + ownPid() + "-5");
                      return ::mkdir(path.c_str(), 0700) == 0 ? path : std::string();
                  },
                  false},
        StaleCase{"AnEarlierVersionsFileUntouchedForHours",
                  [](Scratch& s) { return aged(s.file(".vornak-part-Ab12Cd"), 7200); }, true, true},
        StaleCase{"AnEarlierVersionsFileJustWritten",
                  [](Scratch& s) { return s.file(".vornak-part-Ab12Cd"); }, false, true}),
    [](const auto& row) { return std::string(row.param.name); });

// The settings file, the exclusion list and the bookmarks are saved this way: a save killed
// at its flush left its temporary file, which the next save removes; a save under way in
// another process keeps its own.
TEST(AtomicFile, TheNextSaveRemovesWhatAKilledSaveLeft) {
    Scratch scratch;
    ASSERT_FALSE(scratch.dir().empty());
    const std::string killed = scratch.killedWriter();
    const std::string live = scratch.liveWriter();
    ASSERT_TRUE(fs::exists(killed));
    ASSERT_TRUE(fs::exists(live));

    std::string error;
    ASSERT_TRUE(replaceFileAtomically(scratch.path("f.txt"), "saved", std::nullopt, &error))
        << error;
    EXPECT_EQ(contentOf(scratch.path("f.txt")), "saved");
    EXPECT_FALSE(fs::exists(killed));
    EXPECT_TRUE(fs::exists(live)) << "held by a live process";
}

} // namespace
