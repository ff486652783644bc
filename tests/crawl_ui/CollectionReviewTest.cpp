// The crawl window's results list over a real collection: deleting records the deletion (by URL
// and by contents), and a listed picture shows where it came from and opens its source page,
// also after it was moved.

#include "PictureFiles.h"
#include "WindowFixture.h"
#include "ui/RecordingDesktop.h"

#include "collection/Collection.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QCursor>
#include <QHelpEvent>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QToolTip>

#include <filesystem>
#include <map>

using namespace vornak;
using namespace vornak::test;
namespace fs = std::filesystem;

namespace {

class CollectionReview : public WindowFixture {
  protected:
    void SetUp() override {
        fs::create_directories(incoming);
        fs::create_directories(xfer);
        const collection::OpenResult opened = context.collection.open(context.collectionPath);
        ASSERT_TRUE(opened.ok()) << opened.error;
    }

    std::unique_ptr<crawl::ui::TfrmWebsite> openListing() {
        auto window = std::make_unique<crawl::ui::TfrmWebsite>(context, &desktop,
                                                               widgets::CrawlWindowRequest{});
        window->show();
        // A tool tip goes when focus moves: the window is active before the mouse rests on it.
        EXPECT_TRUE(waitUntil([&] { return QApplication::activeWindow() == window.get(); }));
        child<QPushButton>(window, "btnDisplay")->click();
        return window;
    }

    // A picture the crawl saved at `path` from `url`, found on `page`, recorded as the crawl
    // records it.
    void recordSaved(const std::string& path, const std::string& url, const std::string& page) {
        const std::string sum = collection::sha256OfFile(path).value();
        ASSERT_EQ(context.collection.recordSaved(
                      {url, page, fs::absolute(path).lexically_normal().string(),
                       std::int64_t(fs::file_size(path)), sum, collection::secondsNow()}),
                  "");
    }

    static int row(const crawl::ui::TfrmWebsite& window, const QString& name) {
        const auto* list = child<QListWidget>(window, "imageList");
        for (int i = 0; i < list->count(); ++i)
            if (list->item(i)->text() == name) return i;
        return -1;
    }

    // Selects the line of `name` as the user does.
    static void pick(crawl::ui::TfrmWebsite& window, const QString& name) {
        child<QListWidget>(window, "imageList")->setCurrentRow(row(window, name));
    }

    // Rests the mouse on the line of `name`.
    static void hover(crawl::ui::TfrmWebsite& window, const QString& name) {
        auto* list = child<QListWidget>(window, "imageList");
        const QPoint pos = list->visualItemRect(list->item(row(window, name))).center();
        const QPoint globalPos = list->viewport()->mapToGlobal(pos);
        QCursor::setPos(globalPos);
        QHelpEvent event(QEvent::ToolTip, pos, globalPos);
        QCoreApplication::sendEvent(list->viewport(), &event);
    }

    // The deletions recorded of these contents.
    std::size_t deletions(const std::string& sha256) const {
        return context.collection.findByContent(sha256).deleted.size();
    }

    static QString status(const crawl::ui::TfrmWebsite& window) {
        return child<QLabel>(window, "statusText")->text();
    }

    RecordingDesktop desktop;
};

TEST_F(CollectionReview, DeletingRecordsTheUrlAndTheContentsAlsoOfAnUnknownFile) {
    writeFile(incoming + "/known.jpg", makeJpeg(40, 30, 1));
    writeFile(incoming + "/stranger.jpg", makeJpeg(40, 30, 2));
    writeFile(incoming + "/x.jpg", makeJpeg(40, 30, 3));
    writeFile(incoming + "/y.gif", makeGif(20, 20, 4));
    recordSaved(incoming + "/known.jpg", "http://site.test/known.jpg", "http://site.test/");
    std::map<std::string, std::string> sums;
    for (const char* name : {"known.jpg", "stranger.jpg", "x.jpg", "y.gif"})
        sums[name] = collection::sha256OfFile(incoming + "/" + name).value();
    auto window = openListing();

    window->selectResult(row(*window, "known.jpg"));
    window->deleteSelected();
    EXPECT_FALSE(fs::exists(incoming + "/known.jpg")) << "gone at once, recorded once hashed";
    ASSERT_TRUE(waitUntil([&] { return deletions(sums["known.jpg"]) == 1; }));
    const collection::Finding byUrl = context.collection.findByUrl("http://site.test/known.jpg");
    ASSERT_EQ(byUrl.deleted.size(), 1u);
    EXPECT_EQ(byUrl.deleted.front().sha256, sums["known.jpg"]);
    EXPECT_TRUE(byUrl.saved.empty()) << "the file is no longer there";

    window->selectResult(row(*window, "stranger.jpg"));
    child<QPushButton>(window, "btnDeleteImage")->click();
    ASSERT_TRUE(waitUntil([&] { return deletions(sums["stranger.jpg"]) == 1; }));
    const collection::Finding stranger = context.collection.findByContent(sums["stranger.jpg"]);
    ASSERT_EQ(stranger.deleted.size(), 1u) << "known by its contents only";
    EXPECT_EQ(stranger.deleted.front().url, "");

    child<QPushButton>(window, "btnDeleteAll")->click();
    ASSERT_TRUE(answer(window.get(), "Delete all listed images?", QMessageBox::Yes));
    EXPECT_TRUE(fs::is_empty(incoming));
    for (const char* name : {"x.jpg", "y.gif"})
        EXPECT_TRUE(waitUntil([&] { return deletions(sums[name]) == 1; })) << name;
}

// Move Image takes the record along, also when the name is taken there and the file gets a
// suffix: the moved file is known by its path at once, without reading it.
TEST_F(CollectionReview, AMovedPictureTakesItsRecordAlong) {
    writeFile(incoming + "/a.jpg", makeJpeg(40, 30, 1));
    recordSaved(incoming + "/a.jpg", "http://site.test/a.jpg", "http://site.test/");
    writeFile(xfer + "/a.jpg", makeJpeg(40, 30, 2)); // the name is taken in the keep directory
    auto window = openListing();

    pick(*window, "a.jpg");
    window->moveSelected();
    ASSERT_TRUE(fs::exists(xfer + "/a-1.jpg"));
    const auto moved = context.collection.findByPath(fs::absolute(xfer + "/a-1.jpg").string());
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->url, "http://site.test/a.jpg");
    EXPECT_FALSE(context.collection.findByPath(fs::absolute(incoming + "/a.jpg").string()));
}

TEST_F(CollectionReview, AKnownAndAMovedPictureShowWhereTheyCameFromAndOpenThePage) {
    writeFile(incoming + "/here.jpg", makeJpeg(40, 30, 1));
    recordSaved(incoming + "/here.jpg", "http://site.test/p/here.jpg", "http://site.test/p/");
    // Saved elsewhere, then moved here under another name.
    writeFile(xfer + "/old.jpg", makeJpeg(40, 30, 2));
    recordSaved(xfer + "/old.jpg", "http://other.test/old.jpg", "http://other.test/index.html");
    fs::rename(xfer + "/old.jpg", incoming + "/moved.jpg");
    writeFile(incoming + "/unknown.jpg", makeJpeg(40, 30, 3));
    // Typed with a final slash: the window's paths have two where the crawl recorded one.
    context.settings.Incoming = incoming + "/";
    auto window = openListing();

    hover(*window, "here.jpg");
    EXPECT_EQ(QToolTip::text(),
              "Source page: http://site.test/p/\nURL: http://site.test/p/here.jpg");
    pick(*window, "here.jpg");
    EXPECT_EQ(status(*window),
              "Source page: http://site.test/p/   URL: http://site.test/p/here.jpg");
    child<QAction>(window, "actOpenSource")->trigger();
    EXPECT_EQ(desktop.browsers, std::vector<std::string>{"http://site.test/p/"});

    // The moved file: its path is not known, so selecting it does not tell (and leaves no
    // other file's origin behind); the tool tip has it hashed and then shows it.
    pick(*window, "moved.jpg");
    EXPECT_EQ(status(*window), "");
    hover(*window, "moved.jpg");
    EXPECT_TRUE(waitUntil([] {
        return QToolTip::text() == "Source page: http://other.test/index.html\n"
                                   "URL: http://other.test/old.jpg";
    }));
    child<QAction>(window, "actOpenSource")->trigger();
    ASSERT_TRUE(waitUntil([&] { return desktop.browsers.size() == 2; }));
    EXPECT_EQ(desktop.browsers.back(), "http://other.test/index.html");

    pick(*window, "unknown.jpg");
    child<QAction>(window, "actOpenSource")->trigger();
    EXPECT_TRUE(
        waitUntil([&] { return status(*window) == "No record of where unknown.jpg came from."; }));
    EXPECT_EQ(desktop.browsers.size(), 2u);

    // The crawl selecting the newest picture it saved does not look up where it came from: the
    // origin of the line before goes, and the crawl's own status stays.
    pick(*window, "here.jpg");
    window->selectResult(row(*window, "unknown.jpg"));
    EXPECT_EQ(status(*window), "");
    child<QLabel>(window, "statusText")->setText(QStringLiteral("Saving here.jpg"));
    window->selectResult(row(*window, "here.jpg"));
    EXPECT_EQ(status(*window), "Saving here.jpg");
}

// The origin of a moved picture comes once it is hashed; by then the mouse rests on another
// line, whose tip it must not take.
TEST_F(CollectionReview, ALateOriginShowsOnlyWhileTheMouseStaysOnItsLine) {
    writeFile(xfer + "/old.jpg", makeJpeg(40, 30, 2));
    recordSaved(xfer + "/old.jpg", "http://other.test/old.jpg", "http://other.test/index.html");
    fs::rename(xfer + "/old.jpg", incoming + "/moved.jpg");
    writeFile(incoming + "/unknown.jpg", makeJpeg(40, 30, 3));
    auto window = openListing();

    hover(*window, "moved.jpg");
    auto* list = child<QListWidget>(window, "imageList");
    QCursor::setPos(list->viewport()->mapToGlobal(
        list->visualItemRect(list->item(row(*window, "unknown.jpg"))).center()));
    // "Open source page" waits for the same hashing, so its answer comes after the tip's.
    window->selectResult(row(*window, "moved.jpg"));
    child<QAction>(window, "actOpenSource")->trigger();
    ASSERT_TRUE(waitUntil([&] { return desktop.browsers.size() == 1; }));
    EXPECT_FALSE(QToolTip::text().contains(QStringLiteral("other.test")));
}

} // namespace
