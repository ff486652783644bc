// The image viewer window: its tree, the picture display and deleting.

#include "viewer/TImageDirectory.h"

#include "EventWait.h"
#include "PictureFiles.h"
#include "shell/AppContext.h"
#include "ui/ChildByName.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTreeWidget>

#include <memory>

using namespace vornak;
using vornak::viewer::TImageDirectory;

namespace {

// Each test gets a fresh temporary directory holding the settings file and the save directory.
// AppContext is built from both paths, and the viewer is pointed at SaveDir through UseSaveDir.
class ImageDirectory : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(m_tmp.isValid());
        m_context = std::make_unique<shell::AppContext>(
            m_tmp.filePath("settings.reg").toStdString(), m_tmp.path().toStdString());
        // Typed with a trailing slash, and not there yet (nor its parent).
        m_dir = m_tmp.path() + "/new/pics/";
        m_context->settings.UseSaveDir = true;
        m_context->settings.SaveDir = m_dir.toStdString();
    }

    // The viewer starts listing when it is constructed. Waiting until isListing() turns false
    // means the tree is filled before the test reads it.
    std::unique_ptr<TImageDirectory> openViewer() {
        auto viewer = std::make_unique<TImageDirectory>(*m_context);
        viewer->setAttribute(Qt::WA_DeleteOnClose, false); // the test owns it
        EXPECT_TRUE(test::waitUntil([&] { return !viewer->isListing(); }));
        return viewer;
    }

    // An ASSERT inside a helper returns only from the helper. A timeout fails the test, but the
    // caller goes on.
    static void listed(TImageDirectory& viewer) {
        ASSERT_TRUE(test::waitUntil([&] { return !viewer.isListing(); }));
    }

    // Creates or truncates a file under the save directory. An empty `bytes` gives an empty file,
    // enough where only names matter.
    void touch(const QString& relative, const std::string& bytes = {}) {
        QFile file(m_dir + relative);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(bytes.data(), qint64(bytes.size())), qint64(bytes.size()));
    }

    static QTreeWidget* tree(const std::unique_ptr<TImageDirectory>& viewer) {
        return test::child<QTreeWidget>(viewer, "folderTree");
    }

    static QStringList childTexts(const QTreeWidgetItem* item) {
        QStringList texts;
        for (int i = 0; i < item->childCount(); ++i)
            texts << item->child(i)->text(0);
        return texts;
    }

    static QTreeWidgetItem* entry(QTreeWidgetItem* item, const QString& text) {
        for (int i = 0; i < item->childCount(); ++i)
            if (item->child(i)->text(0) == text) return item->child(i);
        return nullptr;
    }

    QTemporaryDir m_tmp;
    std::unique_ptr<shell::AppContext> m_context;
    QString m_dir;
};

TEST_F(ImageDirectory, TreeListsFoldersThenMediaFilesWithSingleSlashPaths) {
    auto viewer = openViewer();
    // The save directory and its missing parent are created by the viewer, not by the fixture.
    EXPECT_TRUE(QDir(m_dir).exists()) << "created with its missing parent";
    EXPECT_EQ(viewer->windowTitle(), "Viewer (" + m_dir + ")");
    QTreeWidgetItem* root = tree(viewer)->topLevelItem(0);
    EXPECT_EQ(root->text(0), m_dir);
    EXPECT_EQ(root->childCount(), 0);

    ASSERT_TRUE(QDir(m_dir).mkdir("sub"));
    touch("sub/x.jpg");
    touch("B.Jpg");
    touch("a.gif");
    touch("skip.bmp");
    viewer->FormActivate(); // a tree of only its root is listed again
    listed(*viewer);
    // The root is fetched again, so no item pointer from before the relisting is used.
    root = tree(viewer)->topLevelItem(0);
    // The expected order puts folders first, then files by name without regard to case (a before
    // B). skip.bmp is expected not to be listed.
    ASSERT_EQ(childTexts(root), (QStringList{"sub", "a.gif", "B.Jpg"}));
    // An unexpanded folder is expected to show the single placeholder entry "empty" even though it
    // holds x.jpg.
    EXPECT_EQ(childTexts(root->child(0)), QStringList{"empty"});
    // The root text ends in a slash; pathOf must join it to the name with only one.
    EXPECT_EQ(viewer->pathOf(root->child(1)), m_tmp.path() + "/new/pics/a.gif");

    QTreeWidgetItem* sub = root->child(0);
    sub->setExpanded(true);
    listed(*viewer);
    EXPECT_EQ(childTexts(sub), QStringList{"x.jpg"});
    EXPECT_EQ(viewer->pathOf(sub->child(0)), m_tmp.path() + "/new/pics/sub/x.jpg");
    touch("sub/y.gif");
    sub->setExpanded(false);
    // Collapsing and expanding again must trigger a new listing, which picks up y.gif.
    sub->setExpanded(true);
    listed(*viewer);
    EXPECT_EQ(childTexts(sub), (QStringList{"x.jpg", "y.gif"})) << "every expansion lists afresh";
}

// The listing runs on a worker thread: the window returns to its event loop at once and the
// entries arrive later, all of them.
TEST_F(ImageDirectory, ThousandsOfPicturesAreListedWithoutHoldingTheWindow) {
    ASSERT_TRUE(QDir().mkpath(m_dir));
    // Names are padded to four digits (p0000 to p2999), so name order matches number order and the
    // last child is p2999.jpg.
    for (int i = 0; i < 3000; ++i)
        touch(QString("p%1.jpg").arg(i, 4, 10, QChar('0')));
    auto viewer = std::make_unique<TImageDirectory>(*m_context);
    viewer->setAttribute(Qt::WA_DeleteOnClose, false);
    QTreeWidgetItem* root = tree(viewer)->topLevelItem(0);
    // Checked right after construction, before the event loop runs: only the "reading..."
    // placeholder is there, since the listing has not arrived.
    EXPECT_EQ(childTexts(root), QStringList{"reading..."});
    listed(*viewer);
    root = tree(viewer)->topLevelItem(0);
    ASSERT_EQ(root->childCount(), 3000);
    EXPECT_EQ(root->child(2999)->text(0), "p2999.jpg");

    // A rebuild while a listing is on its way drops the older listing.
    viewer->rebuild();
    viewer->rebuild();
    listed(*viewer);
    // One root with 3000 children, not two roots or 6000 children: the first rebuild's result was
    // dropped rather than added beside the second.
    EXPECT_EQ(tree(viewer)->topLevelItemCount(), 1);
    EXPECT_EQ(tree(viewer)->topLevelItem(0)->childCount(), 3000);
}

// The root's path is never cut short: at the window's first size the tree's pane shows a path
// of a usual length whole, and one too long for half the window can be scrolled to.
TEST_F(ImageDirectory, TheTreesRootShowsItsWholePath) {
    struct Case {
        const char* name;
        QString dir;
        bool wholeInView;
    };
    QTemporaryDir near(QDir::tempPath() + "/vXXXXXX"); // the test's own is of an unusual length
    ASSERT_TRUE(near.isValid());
    // The usual-length case uses a directory under the system temp path; the long case repeats a
    // long folder name four times.
    const Case cases[] = {
        {"UsualLength", near.path() + "/home/My Images", true},
        {"TooLongForHalfTheWindow",
         m_tmp.path() + "/home/" + QString("a folder with a long name/").repeated(4) + "My Images",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_context->settings.SaveDir = c.dir.toStdString();
        auto viewer = openViewer();
        viewer->show();
        ASSERT_TRUE(test::waitUntil([&] { return viewer->isVisible(); }));
        QTreeWidget* folders = tree(viewer);
        QTreeWidgetItem* root = folders->topLevelItem(0);
        ASSERT_EQ(root->text(0), c.dir);
        const QRect text = folders->visualItemRect(root); // beside the expanding mark
        // sizeHintForIndex gives the width the root's text needs. The item's visual rect must be
        // at least that wide, so the column never cuts the path short.
        const int needed = folders->sizeHintForIndex(folders->model()->index(0, 0)).width();
        EXPECT_GE(text.width(), needed) << "the column holds the path";
        if (c.wholeInView) {
            // The text's right edge (left plus needed) must lie inside the viewport, so the whole
            // path is seen without scrolling.
            EXPECT_LE(text.left() + needed, folders->viewport()->width()) << "seen unscrolled";
        } else {
            EXPECT_GT(folders->horizontalScrollBar()->maximum(), 0) << "scrolled to";
            // The tree pane stays near half the window's width; the long path is reached through
            // the horizontal scroll bar instead.
            EXPECT_LE(folders->width(), viewer->width() / 2 + 10);
        }
    }
}

TEST_F(ImageDirectory, PictureIsShrunkToFitOnlyWhileFittingIsOn) {
    ASSERT_TRUE(QDir().mkpath(m_dir));
    touch("wide.jpg", test::makeJpeg(2000, 1000));
    touch("broken.jpg", "not a picture");
    auto viewer = openViewer();
    viewer->resize(800, 600);
    viewer->show();
    QTreeWidgetItem* root = tree(viewer)->topLevelItem(0);

    tree(viewer)->setCurrentItem(entry(root, "wide.jpg"));
    // maximumViewportSize is the room the scroll area offers. The picture must fit within it minus
    // 10 on each axis and meet one of those two bounds. Its width must also stay within 2 of twice
    // its height.
    const QSize area = test::child<QScrollArea>(viewer, "pictureScroll")->maximumViewportSize();
    const QSize shown = test::child<QLabel>(viewer, "pictureView")->size();
    EXPECT_TRUE(test::child<QLabel>(viewer, "pictureView")->isVisibleTo(viewer.get()));
    EXPECT_LE(shown.width(), area.width() - 10);
    EXPECT_LE(shown.height(), area.height() - 10);
    EXPECT_NEAR(shown.width(), 2 * shown.height(), 2) << "proportions kept";
    EXPECT_TRUE(shown.width() == area.width() - 10 || shown.height() == area.height() - 10);

    m_context->settings.fitToScreen = false;
    viewer->FitImage();
    // With fitToScreen off, FitImage shows the picture at its own size, 2000×1000.
    EXPECT_EQ(test::child<QLabel>(viewer, "pictureView")->size(), QSize(2000, 1000));

    // A file that does not decode leaves the label with no pixmap rather than still showing
    // wide.jpg.
    tree(viewer)->setCurrentItem(entry(root, "broken.jpg"));
    EXPECT_TRUE(test::child<QLabel>(viewer, "pictureView")->pixmap().isNull())
        << "not the previous picture";
}

TEST_F(ImageDirectory, DeleteRemovesPictureFilesButNeverFolders) {
    // A directory named like a picture is listed among the entries, but Delete must leave it on
    // disk and in the tree.
    ASSERT_TRUE(QDir().mkpath(m_dir + "holiday.jpg")); // a folder with a picture's name
    touch("gone.gif");
    auto viewer = openViewer();
    QTreeWidgetItem* root = tree(viewer)->topLevelItem(0);
    ASSERT_EQ(childTexts(root), (QStringList{"holiday.jpg", "gone.gif"}));

    tree(viewer)->setCurrentItem(root->child(0));
    test::child<QPushButton>(viewer, "btnDelete")->click();
    EXPECT_TRUE(QDir(m_dir + "holiday.jpg").exists());
    EXPECT_EQ(root->childCount(), 2);

    tree(viewer)->setCurrentItem(root);
    // With the root selected, deleteSelected must not remove the save directory or the root item.
    viewer->deleteSelected();
    EXPECT_TRUE(QDir(m_dir).exists());
    ASSERT_EQ(tree(viewer)->topLevelItemCount(), 1);

    // child(1) is gone.gif, since folders are listed first.
    tree(viewer)->setCurrentItem(root->child(1));
    test::child<QPushButton>(viewer, "btnDelete")->click();
    EXPECT_FALSE(QFile::exists(m_dir + "gone.gif"));
    EXPECT_EQ(childTexts(root), QStringList{"holiday.jpg"});
}

} // namespace
