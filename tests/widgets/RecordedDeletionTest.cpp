// Deleting a file with its deletion recorded: a picture is recorded before the call returns, a
// large file once hashed on a worker, and never after the window that deleted it is gone (the
// program's context, collection included, goes right after it).

#include "widgets/RecordedDeletion.h"

#include "EventWait.h"
#include "PictureFiles.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QObject>
#include <QTemporaryDir>
#include <QThreadPool>

#include <filesystem>
#include <fstream>
#include <memory>

using namespace vornak;
namespace fs = std::filesystem;

namespace {

class RecordedDeletion : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(m_tmp.isValid());
        const collection::OpenResult opened =
            collection.open(m_tmp.filePath("collection.db").toStdString());
        ASSERT_TRUE(opened.ok()) << opened.error;
    }

    // A file of `bytes` in the temporary directory; its SHA-256.
    std::string write(const std::string& name, const std::string& bytes) {
        const std::string path = m_tmp.filePath(QString::fromStdString(name)).toStdString();
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    std::size_t deletions(const std::string& sum) const {
        return collection.findByContent(sum).deleted.size();
    }

    // Deletes `path` for the window `owner`; no record is expected to fail.
    bool remove(const std::string& path, QObject* owner) {
        return widgets::deleteRecorded(collection, path, owner,
                                       [](const std::string& error) { ADD_FAILURE() << error; });
    }

    QTemporaryDir m_tmp;
    collection::Collection collection;
};

TEST_F(RecordedDeletion, APictureIsRecordedBeforeTheCallReturns) {
    const std::string path = write("picture.jpg", test::makeJpeg(40, 30, 1));
    const std::string sum = collection::sha256OfFile(path).value();
    QObject window;

    ASSERT_TRUE(remove(path, &window));
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(deletions(sum), 1u) << "nothing is left behind to outlive the window";
}

TEST_F(RecordedDeletion, ALargeFileIsRecordedLaterOnlyWhileItsWindowIsOpen) {
    const std::string bytes(std::size_t(widgets::kHashedAtOnce) + 1, 'm');
    const std::string kept = write("kept.mp4", bytes + "1");
    const std::string keptSum = collection::sha256OfFile(kept).value();
    const std::string lost = write("lost.mp4", bytes + "2");
    const std::string lostSum = collection::sha256OfFile(lost).value();
    QObject window;
    auto closing = std::make_unique<QObject>();

    ASSERT_TRUE(remove(kept, &window));
    ASSERT_TRUE(remove(lost, closing.get()));
    EXPECT_FALSE(fs::exists(kept));
    EXPECT_FALSE(fs::exists(lost));
    closing.reset(); // the window closes at once, before its file is hashed

    EXPECT_TRUE(test::waitUntil([&] { return deletions(keptSum) == 1; }));
    ASSERT_TRUE(QThreadPool::globalInstance()->waitForDone(5000));
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(deletions(lostSum), 0u) << "written after its window was gone";
}

} // namespace
