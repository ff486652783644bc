#include "analysis/SpoolFile.h"

#include "FileContent.h"
#include "TemporaryFileWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using vornak::analysis::SpoolFile;
using Commit = vornak::analysis::SpoolFile::Commit;
using vornak::test::contentOf;
namespace fs = std::filesystem;

namespace {

class SpoolFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char name[] = "/tmp/vornak-spool-XXXXXX";
        ASSERT_NE(::mkdtemp(name), nullptr);
        m_dir = name;
    }
    void TearDown() override { fs::remove_all(m_dir); }

    std::unique_ptr<SpoolFile> spool(std::size_t keepInMemory = 0) {
        std::string error;
        auto file = SpoolFile::create(m_dir, error, keepInMemory);
        EXPECT_NE(file, nullptr) << error;
        return file;
    }
    std::string path(const std::string& name) const { return m_dir + "/" + name; }
    // Every name in the directory, hidden ones included: no temporary file may stay.
    std::vector<std::string> names() const {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(m_dir))
            found.push_back(entry.path().filename().string());
        std::sort(found.begin(), found.end());
        return found;
    }

    std::string m_dir;
};

} // namespace

TEST_F(SpoolFileTest, TheFileGetsItsNameOnlyWhenWhole) {
    auto file = spool();
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->Write("GIF89a", 6), 6u);
    EXPECT_EQ(file->Write("-rest", 5), 5u);
    EXPECT_EQ(file->Size(), 11);
    EXPECT_TRUE(names().empty() || names().front().rfind(".vornak-part-", 0) == 0)
        << "nothing under a picture's name before the commit";

    EXPECT_EQ(file->commitTo(path("a.gif")), Commit::Done);
    EXPECT_EQ(names(), std::vector<std::string>{"a.gif"});
    EXPECT_EQ(contentOf(path("a.gif")), "GIF89a-rest");
    struct stat st {};
    ASSERT_EQ(::stat(path("a.gif").c_str(), &st), 0);
    EXPECT_TRUE(st.st_mode & S_IRUSR);
    EXPECT_TRUE(st.st_mode & S_IRGRP) << "readable as a picture, like any saved file";
}

TEST_F(SpoolFileTest, ADroppedFileLeavesNothingBehind) {
    auto file = spool();
    ASSERT_NE(file, nullptr);
    file->Write("partial", 7);
    file.reset();
    EXPECT_TRUE(names().empty());
}

// Whatever took the name meanwhile (another crawl's picture, the user's file) stays: the spool
// is still ours, to be given another name. Unnamed or named (a file system without unnamed
// files), the name is made in one step that never replaces.
TEST_F(SpoolFileTest, ACommitNeverReplacesAFileOfTheSameName) {
    for (const bool named : {false, true}) {
        SCOPED_TRACE(named ? "named" : "unnamed");
        std::ofstream(path("a.jpg")) << "old";
        std::string error;
        auto file = named ? SpoolFile::createNamed(m_dir, error) : SpoolFile::create(m_dir, error);
        ASSERT_NE(file, nullptr) << error;
        file->Write("new", 3);
        EXPECT_EQ(file->commitTo(path("a.jpg")), Commit::NameTaken);
        EXPECT_EQ(contentOf(path("a.jpg")), "old");
        EXPECT_EQ(file->commitTo(path("a-1.jpg")), Commit::Done);
        EXPECT_EQ(contentOf(path("a-1.jpg")), "new");
        EXPECT_EQ(names(), (std::vector<std::string>{"a-1.jpg", "a.jpg"}))
            << "no temporary file stays";
        fs::remove(path("a.jpg"));
        fs::remove(path("a-1.jpg"));
    }
}

// Where the file system has no unnamed files, a killed crawl leaves its named temporary file:
// the next program to spool into the directory removes it, but not one another live crawl is
// writing, nor a file of another name.
TEST_F(SpoolFileTest, WhatAKilledCrawlLeftGoesWithTheNextSpool) {
    vornak::test::TemporaryFileWriter killed(m_dir, ".vornak-part-");
    vornak::test::TemporaryFileWriter live(m_dir, ".vornak-part-");
    killed.kill();
    std::ofstream(path(".vornak-partial")) << "not ours";
    ASSERT_TRUE(fs::exists(killed.path()));

    auto file = spool();
    ASSERT_NE(file, nullptr);
    EXPECT_FALSE(fs::exists(killed.path()));
    EXPECT_TRUE(fs::exists(live.path()));
    EXPECT_TRUE(fs::exists(path(".vornak-partial")));
}

TEST_F(SpoolFileTest, TheHeadIsTheFirstBytesWhereverTheyAre) {
    auto inMemory = spool(/*keepInMemory=*/64);
    auto onDisk = spool();
    ASSERT_TRUE(inMemory && onDisk);
    for (SpoolFile* file : {inMemory.get(), onDisk.get()}) {
        EXPECT_EQ(file->head(4), "");
        file->Write("GIF89a", 6);
        file->Write("-rest", 5);
        EXPECT_EQ(file->head(4), "GIF8");
        EXPECT_EQ(file->head(100), "GIF89a-rest");
    }
}
TEST_F(SpoolFileTest, ACommitIntoAVanishedDirectoryFailsWithItsReason) {
    const std::string sub = path("sub");
    fs::create_directory(sub);
    std::string error;
    auto file = SpoolFile::create(sub, error);
    ASSERT_NE(file, nullptr) << error;
    file->Write("data", 4);
    fs::remove_all(sub);
    EXPECT_EQ(file->commitTo(sub + "/a.jpg"), Commit::Failed);
    EXPECT_EQ(file->failure(), "No such file or directory");
    EXPECT_TRUE(names().empty());

    EXPECT_EQ(SpoolFile::create(sub, error), nullptr);
    EXPECT_EQ(error, "No such file or directory");
}

TEST_F(SpoolFileTest, ASmallBodyIsReadFromMemoryALargeOneFromTheFile) {
    auto small = spool(/*keepInMemory=*/8);
    auto large = spool(/*keepInMemory=*/8);
    ASSERT_TRUE(small && large);
    small->Write("1234", 4);
    small->Write("5678", 4);
    large->Write("1234", 4);
    large->Write("56789", 5);
    EXPECT_EQ(small->readAll(), "12345678");
    EXPECT_EQ(small->takeAll(), "12345678");
    EXPECT_EQ(small->readAll(), "12345678") << "after the copy is taken, the file answers";
    EXPECT_EQ(large->readAll(), "123456789");

    // A body of many small pieces, past the blocks it is gathered in, reads back whole.
    std::string body;
    for (int i = 0; body.size() < 200 * 1024; ++i)
        body += std::string(1000, static_cast<char>('a' + i % 26));
    auto pieces = spool();
    ASSERT_NE(pieces, nullptr);
    for (std::size_t at = 0; at < body.size(); at += 1000)
        pieces->Write(body.data() + at, 1000);
    EXPECT_EQ(pieces->readAll(), body);
    pieces->Write("!", 1);
    EXPECT_EQ(pieces->commitTo(path("big.jpg")), Commit::Done);
    EXPECT_EQ(contentOf(path("big.jpg")), body + "!");

    // Large pieces go straight to the file, small ones are gathered: mixed, they keep their
    // order (a large piece behind gathered ones must not overtake them).
    std::string mixed;
    auto mixedFile = spool();
    ASSERT_NE(mixedFile, nullptr);
    char fill = 'A';
    for (const std::size_t size : {20000u, 10u, 16384u, 70000u, 100u, 16383u, 30000u, 1u}) {
        const std::string piece(size, fill++);
        mixedFile->Write(piece.data(), piece.size());
        mixed += piece;
    }
    EXPECT_EQ(mixedFile->readAll(), mixed);
    EXPECT_EQ(mixedFile->commitTo(path("mixed.jpg")), Commit::Done);
    EXPECT_EQ(contentOf(path("mixed.jpg")), mixed);
}

// The HTTP client hands each socket read on in pieces written held: the spool may note them
// rather than copy them, but must be done with them when told, for the client then reads the
// next block into the same buffer. Reads large (one write to the file) and small (gathered)
// keep their order; so do held pieces that do not follow one another and a plain write after
// them, and a read of the spool in the middle of a held run sees the run.
TEST_F(SpoolFileTest, PiecesWrittenHeldAreTheSpoolsOnceTheWriterIsDone) {
    auto reads = spool();
    ASSERT_NE(reads, nullptr);
    std::string block(64 * 1024, '\0'); // reused for every read, as the client's
    std::string expected;
    char fill = 'a';
    for (const std::size_t size : {60000u, 20000u, 3000u, 3000u, 1u, 65536u}) {
        for (std::size_t i = 0; i < size; ++i)
            block[i] = static_cast<char>(fill + i % 7);
        ++fill;
        for (std::size_t at = 0; at < size; at += 8192)
            reads->WriteHeld(block.data() + at, std::min<std::size_t>(8192, size - at));
        expected.append(block, 0, size);
        reads->EndHeldWrites();
        std::fill(block.begin(), block.end(), '#'); // the next read overwrites the block
    }
    EXPECT_EQ(reads->Size(), static_cast<std::int64_t>(expected.size()));
    EXPECT_EQ(reads->commitTo(path("reads.jpg")), Commit::Done);
    EXPECT_EQ(contentOf(path("reads.jpg")), expected);

    auto apart = spool();
    ASSERT_NE(apart, nullptr);
    std::string text = "first-run......second-run";
    apart->WriteHeld(text.data(), 9);
    EXPECT_EQ(apart->readAll(), "first-run") << "read while held";
    apart->WriteHeld(text.data() + 15, 10);
    apart->WriteHeld(text.data() + 15, 6); // does not continue the run before it
    apart->Write("+plain", 6);
    apart->EndHeldWrites();
    std::fill(text.begin(), text.end(), '#');
    EXPECT_EQ(apart->commitTo(path("apart.jpg")), Commit::Done);
    EXPECT_EQ(contentOf(path("apart.jpg")), "first-runsecond-runsecond+plain");
}

// A file opened without a name is linked by its descriptor where the system allows it, and
// through /proc where it does not; whichever way is known, the link is made. A missing
// directory and a taken name fail with their errors and teach nothing.
TEST_F(SpoolFileTest, AnUnnamedFileIsLinkedWhicheverWayIsKnown) {
    using vornak::analysis::LinkOpenFile;
    using vornak::analysis::LinkWay;
    auto unnamed = [this](const std::string& content) {
        const int fd = ::open(m_dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0644);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(::write(fd, content.data(), content.size()),
                  static_cast<ssize_t>(content.size()));
        return fd;
    };
    const struct {
        LinkWay known;
        const char* name;
    } cases[] = {{LinkWay::Unknown, "unknown.jpg"},
                 {LinkWay::ByDescriptor, "descriptor.jpg"},
                 {LinkWay::ThroughProc, "proc.jpg"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LinkWay way = c.known;
        const int fd = unnamed(c.name);
        EXPECT_EQ(LinkOpenFile(fd, path(c.name), way), 0);
        EXPECT_EQ(contentOf(path(c.name)), c.name);
        if (c.known == LinkWay::Unknown)
            EXPECT_NE(way, LinkWay::Unknown) << "the way that worked is kept";
        else
            EXPECT_EQ(way, c.known);

        LinkWay taken = c.known;
        EXPECT_EQ(LinkOpenFile(fd, path(c.name), taken), EEXIST);
        LinkWay missing = c.known;
        EXPECT_EQ(LinkOpenFile(fd, path("gone/x.jpg"), missing), ENOENT);
        EXPECT_EQ(missing, c.known);
        ::close(fd);
    }
}
