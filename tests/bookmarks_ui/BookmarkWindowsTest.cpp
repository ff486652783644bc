// The bookmark list window and the edit dialog, driven through their buttons.

#include "bookmarks/BookmarkFile.h"
#include "platform/AtomicFile.h"
#include "shell/AppContext.h"
#include "ui/ChildByName.h"
#include "ui/RecordingDesktop.h"
#include "ui/bookmarks/TfrmBookmark.h"
#include "ui/bookmarks/TfrmBookmarks.h"
#include "widgets/Desktop.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QTemporaryDir>
#include <QTreeWidget>

#include <memory>

using namespace vornak;
using namespace vornak::bookmarks;

namespace {

// Header that every written bookmark file begins with; the expected file contents are built from
// it.
const std::string kHead = "# Vornak Bookmarks v1.0\r\n";

using test::child;
using test::RecordingDesktop;

class BookmarkWindows : public ::testing::Test {
  protected:
    // Settings live in a file inside the temporary directory, which is also the start directory
    // where path() puts the bookmark file.
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        m_context = std::make_unique<shell::AppContext>(
            m_dir.filePath("settings.reg").toStdString(), m_dir.path().toStdString());
    }

    std::string path() const { return bookmarkFilePath(m_context->startDir); }
    std::string file() const {
        std::string data;
        platform::readWholeFile(path(), data);
        return data;
    }
    void writeFile(const std::string& data) {
        ASSERT_TRUE(platform::replaceFileAtomically(path(), data));
    }

    // Close would otherwise delete a window that the unique_ptr still owns.
    std::unique_ptr<TfrmBookmarks> openList() {
        auto list = std::make_unique<TfrmBookmarks>(*m_context, m_desktop);
        list->setAttribute(Qt::WA_DeleteOnClose, false); // the test owns it
        return list;
    }

    // The tree as text, children indented by two blanks.
    using Lines = std::vector<std::string>;
    // Reads the root item and its children only; an empty list shows just 'No Bookmarks!' as its
    // root.
    static Lines entries(const TfrmBookmarks& list) {
        Lines out;
        QTreeWidgetItem* root = child<QTreeWidget>(list, "treeBookmarks")->topLevelItem(0);
        if (!root) return out;
        out.push_back(root->text(0).toStdString());
        for (int i = 0; i < root->childCount(); ++i)
            out.push_back("  " + root->child(i)->text(0).toStdString());
        return out;
    }

    // entry -1 selects the root item, which holds no bookmark.
    static void select(TfrmBookmarks& list, int entry) {
        QTreeWidget* tree = child<QTreeWidget>(list, "treeBookmarks");
        QTreeWidgetItem* root = tree->topLevelItem(0);
        tree->setCurrentItem(entry < 0 ? root : root->child(entry));
    }

    // Runs pending deleteLater calls, so closed windows are destroyed and the QPointers to them
    // become null.
    static void flushDeletes() {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    QTemporaryDir m_dir;
    std::unique_ptr<shell::AppContext> m_context;
    // Records the crawls, browser windows and shown windows that the forms ask for, instead of
    // opening them.
    RecordingDesktop m_desktop;
};

// With the root selected, whether the list is empty or not, Skarf, Visit, Edit and Delete must
// neither create nor change the file, nor ask the desktop for anything.
TEST_F(BookmarkWindows, ButtonsDoNothingWithoutABookmarkSelected) {
    auto empty = openList();
    EXPECT_EQ(entries(*empty), Lines{"No Bookmarks!"});
    select(*empty, -1);
    for (QPushButton* b :
         {child<QPushButton>(empty, "btnBookmarkGo"), child<QPushButton>(empty, "btnVisit"),
          child<QPushButton>(empty, "btnEdit"), child<QPushButton>(empty, "btnDelete")})
        b->click();
    EXPECT_FALSE(QFile::exists(QString::fromStdString(path())));

    const std::string one = kHead + "pics.example.com\tPictures\t2\tfalse\t\r\n";
    writeFile(one);
    auto list = openList();
    EXPECT_EQ(entries(*list), (Lines{"Personal Bookmarks", "  Pictures -- pics.example.com"}));
    select(*list, -1);
    for (QPushButton* b :
         {child<QPushButton>(list, "btnBookmarkGo"), child<QPushButton>(list, "btnVisit"),
          child<QPushButton>(list, "btnEdit"), child<QPushButton>(list, "btnDelete")})
        b->click();
    EXPECT_EQ(file(), one);
    EXPECT_TRUE(m_desktop.crawls.empty());
    EXPECT_TRUE(m_desktop.browsers.empty());
    EXPECT_TRUE(m_desktop.shown.empty());
}

// Skarf's incoming directory depends on two settings. With UseSaveDir and SaveURL it is SaveDir
// plus the URL's host as written, without the scheme. Without SaveURL it is just SaveDir, and
// without UseSaveDir there is none. Visit opens a browser on the URL instead of a crawl.
TEST_F(BookmarkWindows, SkarfAndVisitOpenWindowsOnTheBookmark) {
    writeFile(kHead + "HTTP://Pics.Example.com/gallery/index.html\tPics\t5\ttrue\t\r\n");
    shell::TSettings& settings = m_context->settings;
    settings.SaveDir = "/data/My Images";
    settings.UseSaveDir = true;
    settings.SaveURL = true;
    auto list = openList();
    select(*list, 0);

    child<QPushButton>(list, "btnBookmarkGo")->click();
    settings.SaveURL = false;
    child<QPushButton>(list, "btnBookmarkGo")->click();
    settings.UseSaveDir = false;
    child<QPushButton>(list, "btnBookmarkGo")->click();
    child<QPushButton>(list, "btnVisit")->click();

    // Three Skarf clicks give three crawls; Visit adds none.
    ASSERT_EQ(m_desktop.crawls.size(), 3u);
    for (const auto& request : m_desktop.crawls) {
        EXPECT_EQ(request.url, "HTTP://Pics.Example.com/gallery/index.html");
        EXPECT_FALSE(request.depthCheck) << "the bookmark's depth is not applied";
        EXPECT_FALSE(request.startNow);
    }
    EXPECT_EQ(m_desktop.crawls[0].incomingDir, "/data/My Images/Pics.Example.com");
    EXPECT_EQ(m_desktop.crawls[1].incomingDir, "/data/My Images");
    EXPECT_EQ(m_desktop.crawls[2].incomingDir, std::nullopt);
    EXPECT_EQ(m_desktop.browsers,
              std::vector<std::string>{"HTTP://Pics.Example.com/gallery/index.html"});
}

// The dialog offers neither depth nor offsite rule, so saving stores depth 2 and "false" in
// place of whatever the line held; the list was read anew while the dialog was open, and the
// edit still lands on its own line.
TEST_F(BookmarkWindows, EditSavesInPlaceWithDepthTwoAndFalse) {
    writeFile(kHead + "first.example\tFirst\t2\tfalse\t\r\nsecond.example\tSecond\t5\ttrue\t\r\n");
    auto list = openList();
    select(*list, 1);
    child<QPushButton>(list, "btnEdit")->click();
    // The dialog is reached through the desktop; the QPointer turns null once the dialog is
    // deleted.
    QPointer<TfrmBookmark> dialog = m_desktop.shownWindow<TfrmBookmark>();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(child<QLineEdit>(dialog, "edtURL")->text(), "second.example");
    EXPECT_EQ(child<QLineEdit>(dialog, "edtDescription")->text(), "Second");

    // Re-reads the list as activation does, so the save must find its line in a fresh list and not
    // in the records the dialog was opened on.
    list->FormActivate();
    child<QLineEdit>(dialog, "edtDescription")->setText("Second, renamed");
    child<QPushButton>(dialog, "btnSave")->click();
    flushDeletes();

    EXPECT_FALSE(dialog) << "a successful save closes the dialog";
    EXPECT_EQ(file(), kHead + "first.example\tFirst\t2\tfalse\t\r\n"
                              "second.example\tSecond, renamed\t2\tfalse\t\r\n");
    EXPECT_EQ(entries(*list), (Lines{"Personal Bookmarks", "  First -- first.example",
                                     "  Second, renamed -- second.example"}));
}

// At the list's own size a long entry keeps its address: the entry scrolls sideways instead
// of ending in an ellipsis.
TEST_F(BookmarkWindows, ALongEntryIsShownWhole) {
    writeFile(kHead + "127.0.0.1:8080/galleries/mountains/north/summer/index.html\tPictures of the "
                      "mountains in the north, taken last summer\t2\tfalse\t\r\n");
    auto list = openList();
    list->show();
    QCoreApplication::processEvents();
    QTreeWidget* tree = child<QTreeWidget>(list, "treeBookmarks");
    QTreeWidgetItem* entry = tree->topLevelItem(0)->child(0);
    ASSERT_TRUE(entry);
    // The item's rectangle must be at least as wide as its text, so no ellipsis cuts it.
    EXPECT_GE(tree->visualItemRect(entry).width(),
              tree->fontMetrics().horizontalAdvance(entry->text(0)));
}

// The edit dialog's hidden depth and offsite rows take no room: the buttons follow the URL
// box directly.
TEST_F(BookmarkWindows, TheEditDialogHasNoGapWhereItsHiddenRowsAre) {
    auto* dialog = TfrmBookmark::newBookmark(*m_context, "example.com", nullptr);
    dialog->show();
    QCoreApplication::processEvents();
    // Measures from the bottom of the URL box to the top of Save; at most two layout spacings plus
    // two pixels means the hidden rows take no room.
    const int gap = child<QPushButton>(dialog, "btnSave")->geometry().top() -
                    child<QLineEdit>(dialog, "edtURL")->geometry().bottom();
    EXPECT_LE(gap, 2 * dialog->style()->pixelMetric(QStyle::PM_LayoutVerticalSpacing) + 2)
        << "the buttons sit " << gap << " pixels below the URL box";
    EXPECT_FALSE(child<QLineEdit>(dialog, "edtDepth")->isVisible());
    EXPECT_FALSE(child<QCheckBox>(dialog, "chkDontWalk")->isVisible());
    dialog->close();
    flushDeletes();
}

TEST_F(BookmarkWindows, NewBookmarkGoesToTheCurrentListOrStraightToTheFile) {
    // With no list window open and no parent, Save appends straight to the file with an empty
    // description.
    child<QPushButton>(TfrmBookmark::newBookmark(*m_context, "alone.example/a", nullptr), "btnSave")
        ->click();
    flushDeletes();
    EXPECT_EQ(file(), kHead + "alone.example/a\t\t2\tfalse\t\r\n");

    auto list = openList();
    // Once a list window exists, a new bookmark shows up in it; the earlier empty description
    // leaves ' -- ' right after the two-blank indent.
    QPointer<TfrmBookmark> dialog = TfrmBookmark::newBookmark(*m_context, "added.example", nullptr);
    child<QLineEdit>(dialog, "edtDescription")->setText("Added");
    child<QPushButton>(dialog, "btnSave")->click();
    flushDeletes();
    EXPECT_FALSE(dialog);
    EXPECT_EQ(entries(*list),
              (Lines{"Personal Bookmarks", "   -- alone.example/a", "  Added -- added.example"}));
}

// A file written by a newer version is never replaced: the dialog says so and stays open with
// what the user typed.
TEST_F(BookmarkWindows, RefusedSaveKeepsTheDialogAndTheFile) {
    const std::string newer = "# Vornak Bookmarks v2.0\r\nfuture\tline\r\n";
    writeFile(newer);
    auto list = openList();
    // The list is the dialog's parent; the refusal's message box is found among the dialog's
    // children.
    QPointer<TfrmBookmark> dialog =
        TfrmBookmark::newBookmark(*m_context, "typed.example", list.get());
    child<QPushButton>(dialog, "btnSave")->click();
    flushDeletes();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(child<QLineEdit>(dialog, "edtURL")->text(), "typed.example");
    EXPECT_TRUE(dialog->findChild<QMessageBox*>()) << "the refusal is shown";
    EXPECT_EQ(file(), newer);
    // A newer file is read as no records, so the list shows only its empty root.
    EXPECT_EQ(entries(*list), Lines{"No Bookmarks!"});
}

TEST_F(BookmarkWindows, TwoListWindowsSeeEachOthersDeletionWhenActivated) {
    writeFile(kHead + "a.example\tA\t2\tfalse\t\r\nb.example\tB\t2\tfalse\t\r\n");
    QMdiArea mdi;
    mdi.show();
    // addSubWindow gives the MDI area ownership of both forms.
    auto* first = new TfrmBookmarks(*m_context, m_desktop);
    auto* second = new TfrmBookmarks(*m_context, m_desktop);
    QMdiSubWindow* firstSub = mdi.addSubWindow(first);
    QMdiSubWindow* secondSub = mdi.addSubWindow(second);
    firstSub->show();
    secondSub->show();
    // After both are shown, the second, shown last, is current.
    EXPECT_EQ(TfrmBookmarks::current(), second);

    mdi.setActiveSubWindow(firstSub);
    select(*first, 0);
    child<QPushButton>(first, "btnDelete")->click();
    EXPECT_EQ(file(), kHead + "b.example\tB\t2\tfalse\t\r\n");
    // The root plus two entries: the second window still holds the deleted record.
    EXPECT_EQ(entries(*second).size(), 3u) << "not re-read before it is activated";

    // Activation re-reads the file.
    mdi.setActiveSubWindow(secondSub);
    EXPECT_EQ(entries(*second), (Lines{"Personal Bookmarks", "  B -- b.example"}));

    QPointer<TfrmBookmarks> closing = second;
    // Close deletes the form along with its sub-window. Afterwards one sub-window remains and
    // current() is null; it is not handed on to the first window.
    child<QPushButton>(second, "btnClose")->click();
    flushDeletes();
    EXPECT_FALSE(closing) << "Close destroys the window with its sub-window";
    EXPECT_EQ(mdi.subWindowList().size(), 1);
    EXPECT_EQ(TfrmBookmarks::current(), nullptr);
}

} // namespace
