// Deleting a file with its deletion recorded: a picture is recorded before the call returns; a
// large file by its address at once and by its contents once hashed on a worker, also when the
// window that deleted it is gone by then.

#include "widgets/RecordedDeletion.h"

#include "PictureFiles.h"

#include <gtest/gtest.h>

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

TEST_F(RecordedDeletion, ALargeFileIsRecordedByAddressAtOnceAndByContentWhateverCloses) {
    const std::string bytes(std::size_t(widgets::kHashedAtOnce) + 1, 'm');
    // A movie a crawl saved, and a copy of another one the collection knows only by content.
    const std::string saved = write("saved.mp4", bytes + "1");
    ASSERT_EQ(collection.recordSaved({"http://site/saved.mp4", "", saved, 1, "", 1000}), "");
    const std::string copy = write("copy.mp4", bytes + "2");
    const std::string copySum = collection::sha256OfFile(copy).value();
    ASSERT_EQ(collection.recordSaved(
                  {"http://site/original.mp4", "", "/elsewhere/original.mp4", 1, copySum, 1000}),
              "");
    auto window = std::make_unique<QObject>();

    ASSERT_TRUE(remove(saved, window.get()));
    ASSERT_TRUE(remove(copy, window.get()));
    EXPECT_FALSE(fs::exists(saved));
    EXPECT_FALSE(fs::exists(copy));
    EXPECT_EQ(collection.findByUrl("http://site/saved.mp4").deleted.size(), 1u)
        << "its address is recorded before the call returns";
    window.reset(); // the window closes at once, before the files are hashed

    ASSERT_TRUE(QThreadPool::globalInstance()->waitForDone(5000));
    const collection::Finding copyDeleted = collection.findByContent(copySum);
    ASSERT_EQ(copyDeleted.deleted.size(), 1u) << "the contents are added all the same";
    EXPECT_EQ(copyDeleted.deleted[0].url, "http://site/original.mp4");
    EXPECT_EQ(copyDeleted.deleted[0].path, copy);
    EXPECT_EQ(collection.findByContent(collection::sha256Of(bytes + "1")).deleted.size(), 1u);
}

} // namespace
