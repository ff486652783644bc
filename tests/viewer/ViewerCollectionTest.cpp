// The image viewer over a real collection: where a file came from (tool tip, the main window's
// status line, "Open source page"), also after it was moved, and deletions recorded.

#include "viewer/TImageDirectory.h"

#include "EventWait.h"
#include "PictureFiles.h"
#include "collection/Collection.h"
#include "shell/AppContext.h"
#include "ui/ChildByName.h"
#include "ui/RecordingDesktop.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QCursor>
#include <QHelpEvent>
#include <QMainWindow>
#include <QPushButton>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QToolTip>
#include <QTreeWidget>

#include <filesystem>
#include <fstream>
#include <memory>

using namespace vornak;
namespace fs = std::filesystem;

namespace {

// The collection database is opened at its default path beside the settings file before any viewer
// exists, so the records written by recordSaved are what the viewer reads. m_dir is the save
// directory shown; m_elsewhere is where files are recorded and then moved away from.
class ViewerCollection : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(m_tmp.isValid());
        m_context = std::make_unique<shell::AppContext>(
            m_tmp.filePath("settings.reg").toStdString(), m_tmp.path().toStdString());
        const collection::OpenResult opened =
            m_context->collection.open(collection::Collection::defaultPath(m_context->keyPath));
        ASSERT_TRUE(opened.ok()) << opened.error;
        m_dir = m_tmp.filePath("pics").toStdString();
        m_elsewhere = m_tmp.filePath("elsewhere").toStdString();
        fs::create_directories(m_dir);
        fs::create_directories(m_elsewhere);
        m_context->settings.UseSaveDir = true;
        m_context->settings.SaveDir = m_dir;
    }

    // The viewer inside a main window, whose status line it uses.
    viewer::TImageDirectory* openViewer() {
        // The viewer is given the recording desktop, so "Open source page" lands in
        // desktop.browsers. setCentralWidget makes frame its Qt parent.
        auto* viewer = new viewer::TImageDirectory(*m_context, &desktop);
        frame.setCentralWidget(viewer);
        // statusBar() creates the status bar on its first call, so it exists before the viewer
        // writes to it.
        frame.statusBar();
        frame.show();
        EXPECT_TRUE(test::waitUntil([&] { return !viewer->isListing(); }));
        // A tool tip goes when focus moves: the window is active before the mouse rests on it.
        EXPECT_TRUE(test::waitUntil([&] { return QApplication::activeWindow() == &frame; }));
        return viewer;
    }

    // Binary mode keeps the picture bytes unchanged. The temporary stream is closed at the end of
    // the statement, before the file is hashed or recorded.
    static void write(const std::string& path, const std::string& bytes) {
        std::ofstream(path, std::ios::binary) << bytes;
    }

    // Records a save with URL, source page, path, current size, SHA-256 and time. recordSaved must
    // return an empty string, taken as success.
    void recordSaved(const std::string& path, const std::string& url, const std::string& page) {
        ASSERT_EQ(m_context->collection.recordSaved(
                      {url, page, path, std::int64_t(fs::file_size(path)),
                       collection::sha256OfFile(path).value(), collection::secondsNow()}),
                  "");
    }

    static QTreeWidgetItem* entry(viewer::TImageDirectory* viewer, const QString& name) {
        QTreeWidgetItem* root = test::child<QTreeWidget>(viewer, "folderTree")->topLevelItem(0);
        for (int i = 0; i < root->childCount(); ++i)
            if (root->child(i)->text(0) == name) return root->child(i);
        return nullptr;
    }

    static void select(viewer::TImageDirectory* viewer, const QString& name) {
        test::child<QTreeWidget>(viewer, "folderTree")->setCurrentItem(entry(viewer, name));
    }

    // Moves the real cursor there and sends a ToolTip help event, with the position in viewport
    // coordinates, straight to the tree's viewport. sendEvent is synchronous, so the tip is there
    // when it returns.
    static void hover(viewer::TImageDirectory* viewer, const QString& name) {
        auto* tree = test::child<QTreeWidget>(viewer, "folderTree");
        const QPoint pos = tree->visualItemRect(entry(viewer, name)).center();
        const QPoint globalPos = tree->viewport()->mapToGlobal(pos);
        QCursor::setPos(globalPos);
        QHelpEvent event(QEvent::ToolTip, pos, globalPos);
        QCoreApplication::sendEvent(tree->viewport(), &event);
    }

    QString status() { return frame.statusBar()->currentMessage(); }

    QTemporaryDir m_tmp;
    std::unique_ptr<shell::AppContext> m_context;
    std::string m_dir;
    std::string m_elsewhere;
    // Declared before frame, so it is destroyed after frame and the viewer that was given it.
    test::RecordingDesktop desktop;
    QMainWindow frame; // goes first, with the viewer
};

TEST_F(ViewerCollection, AKnownAndAMovedFileShowWhereTheyCameFromAndOpenThePage) {
    write(m_dir + "/here.jpg", test::makeJpeg(40, 30, 1));
    recordSaved(m_dir + "/here.jpg", "http://site.test/here.jpg", "http://site.test/a.html");
    write(m_elsewhere + "/old.gif", test::makeGif(20, 20, 2));
    recordSaved(m_elsewhere + "/old.gif", "http://other.test/old.gif", "");
    // Moved after it was recorded: its path no longer matches the record, so only its contents can
    // tie it to the URL.
    fs::rename(m_elsewhere + "/old.gif", m_dir + "/moved.gif");
    write(m_dir + "/unknown.jpg", test::makeJpeg(40, 30, 3));
    auto* viewer = openViewer();

    hover(viewer, "here.jpg");
    EXPECT_EQ(QToolTip::text(),
              "Source page: http://site.test/a.html\nURL: http://site.test/here.jpg");
    select(viewer, "here.jpg");
    // The status line joins the two parts with three spaces; the tool tip puts them on two lines.
    EXPECT_EQ(status(), "Source page: http://site.test/a.html   URL: http://site.test/here.jpg");
    test::child<QAction>(viewer, "actOpenSource")->trigger();
    EXPECT_EQ(desktop.browsers, std::vector<std::string>{"http://site.test/a.html"});

    // Fetched as a start URL: no page held it, so its own address is opened.
    select(viewer, "moved.gif");
    EXPECT_EQ(status(), "") << "the other file's origin goes; this one is not hashed yet";
    test::child<QAction>(viewer, "actOpenSource")->trigger();
    // The request for the moved file arrives only later, so the test waits for the second entry
    // instead of checking at once.
    ASSERT_TRUE(test::waitUntil([&] { return desktop.browsers.size() == 2; }));
    EXPECT_EQ(desktop.browsers.back(), "http://other.test/old.gif");
    hover(viewer, "moved.gif");
    // A save recorded with an empty page shows "(none)" as its source page.
    EXPECT_EQ(QToolTip::text(), "Source page: (none)\nURL: http://other.test/old.gif");

    select(viewer, "unknown.jpg");
    test::child<QAction>(viewer, "actOpenSource")->trigger();
    EXPECT_TRUE(
        test::waitUntil([&] { return status() == "No record of where unknown.jpg came from."; }));
    EXPECT_EQ(desktop.browsers.size(), 2u);

    // Closing the viewer (which deletes it) takes its origin off the main window's line.
    select(viewer, "here.jpg");
    ASSERT_FALSE(status().isEmpty());
    viewer->close();
    // Closing must clear the origin message the viewer put on the main window's status line.
    EXPECT_EQ(status(), "");
}

TEST_F(ViewerCollection, ADeletedFileIsRecordedByUrlAndContentsAlsoWhenMovedOrUnknown) {
    write(m_dir + "/known.jpg", test::makeJpeg(40, 30, 1));
    recordSaved(m_dir + "/known.jpg", "http://site.test/known.jpg", "http://site.test/");
    write(m_dir + "/stranger.gif", test::makeGif(20, 20, 2));
    write(m_elsewhere + "/old.jpg", test::makeJpeg(40, 30, 3));
    recordSaved(m_elsewhere + "/old.jpg", "http://other.test/old.jpg", "http://other.test/");
    fs::rename(m_elsewhere + "/old.jpg", m_dir + "/moved.jpg");
    const std::string knownSum = collection::sha256OfFile(m_dir + "/known.jpg").value();
    const std::string strangerSum = collection::sha256OfFile(m_dir + "/stranger.gif").value();
    const std::string movedSum = collection::sha256OfFile(m_dir + "/moved.jpg").value();
    auto* viewer = openViewer();

    for (const char* name : {"known.jpg", "stranger.gif", "moved.jpg"}) {
        select(viewer, name);
        test::child<QPushButton>(viewer, "btnDelete")->click();
    }
    EXPECT_TRUE(fs::is_empty(m_dir)) << "gone at once, recorded once hashed";
    // Each deletion is recorded only after its file is hashed in the background. The test waits
    // until every content hash has exactly one deleted record before checking the details.
    for (const std::string& sum : {knownSum, strangerSum, movedSum})
        ASSERT_TRUE(test::waitUntil(
            [&] { return m_context->collection.findByContent(sum).deleted.size() == 1; }));
    const collection::Finding known = m_context->collection.findByUrl("http://site.test/known.jpg");
    ASSERT_EQ(known.deleted.size(), 1u);
    // The known file is found by its URL, and its record holds the hash taken before the deletion.
    EXPECT_EQ(known.deleted.front().sha256, knownSum);
    const collection::Finding stranger = m_context->collection.findByContent(strangerSum);
    ASSERT_EQ(stranger.deleted.size(), 1u);
    EXPECT_EQ(stranger.deleted.front().path, m_dir + "/stranger.gif");
    // A file never recorded still gets a deletion record with its path and contents, but no URL.
    EXPECT_EQ(stranger.deleted.front().url, "");
    // Moved since it was saved: its contents name the URL it came from.
    EXPECT_EQ(m_context->collection.findByUrl("http://other.test/old.jpg").deleted.size(), 1u);
}

} // namespace
