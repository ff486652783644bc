// The main window with the program's own windows: the program-wide commands reach the windows
// as each of them expects. No test here talks to the network: the history holds a loopback
// address, no window is told to load anything, and the about box (which asks the network for
// the latest version whenever it is shown) stays hidden.
#include "PictureFiles.h"
#include "bookmarks/BookmarkFile.h"
#include "platform/AtomicFile.h"
#include "ui/ChildByName.h"
#include "ui/bookmarks/TfrmBookmark.h"
#include "ui/bookmarks/TfrmBookmarks.h"
#include "ui/browser/BrowserForm.h"
#include "ui/crawl/WebsiteWindow.h"
#include "ui/shell/HintBar.h"
#include "ui/shell/TAboutBox.h"
#include "ui/shell/TMainForm.h"
#include "ui/shell/TTEditExcluded.h"
#include "ui/shell/TfrmOptions.h"
#include "viewer/TImageDirectory.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMdiArea>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>

using vornak::browser::TBrowserForm;
using vornak::crawl::UrlHistory;
using vornak::crawl::ui::TfrmWebsite;
using vornak::shell::TMainForm;
using vornak::shell::TSettings;
using vornak::test::child;

namespace {

class DesktopWindows : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        m_key = m_dir.filePath("settings.reg").toStdString();
        m_incoming = m_dir.filePath("in").toStdString();
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(m_incoming)));
        ::setenv("VORNAK_REGISTRY", m_key.c_str(), 1);

        TSettings settings;
        UrlHistory history;
        settings.load(m_key, history); // creates the key
        settings.Incoming = m_incoming;
        settings.Transfer = m_dir.filePath("keep").toStdString();
        settings.SaveDir = m_dir.filePath("save").toStdString();
        settings.UseSaveDir = false;
        history.items = {"http://127.0.0.1:9/start.html"};
        ASSERT_EQ(settings.save(m_key, history), TSettings::SaveResult::Saved);

        m_frame = std::make_unique<TMainForm>(vornak::shell::builtInWindowKinds(),
                                              TMainForm::Places{m_key, m_dir.path().toStdString()});
        m_frame->startUp();
        m_frame->show();
    }

    template <typename T> std::vector<T*> windows() const {
        std::vector<T*> found;
        for (QMdiSubWindow* sub : m_frame->childWindows())
            if (auto* window = qobject_cast<T*>(sub->widget())) found.push_back(window);
        return found;
    }

    bool commandEnabled(const QString& caption) const {
        for (QAction* action : m_frame->findChildren<QAction*>())
            if (action->text() == caption) return action->isEnabled();
        ADD_FAILURE() << "no command " << caption.toStdString();
        return false;
    }

    QTemporaryDir m_dir;
    std::string m_key;
    std::string m_incoming;
    std::unique_ptr<TMainForm> m_frame;
};

} // namespace

TEST_F(DesktopWindows, TheOptionsDialogAndTheAboutBoxWaitHiddenFromStartUp) {
    auto* options = m_frame->findChild<vornak::shell::TfrmOptions*>();
    auto* about = m_frame->findChild<vornak::shell::TAboutBox*>();
    ASSERT_NE(options, nullptr);
    ASSERT_NE(about, nullptr);
    EXPECT_FALSE(options->isVisible());
    EXPECT_FALSE(about->isVisible());
    for (const char* caption :
         {"&Options...", "&About Vornak", "&Check for newer version of Vornak",
          "&Edit Exclusion List of excluded URLs..."})
        EXPECT_TRUE(commandEnabled(caption)) << caption;

    m_frame->showOptions();
    EXPECT_TRUE(options->isVisible());
    EXPECT_EQ(options->windowModality(), Qt::WindowModal);
    options->reject();
    m_frame->showOptions(); // the same dialog, shown again
    EXPECT_TRUE(options->isVisible());
    EXPECT_EQ(m_frame->findChildren<vornak::shell::TfrmOptions*>().size(), 1);
}

TEST_F(DesktopWindows, EachEditExclusionListOpensAnEditorWindow) {
    m_frame->editExclusionList();
    m_frame->editExclusionList();

    EXPECT_EQ(windows<vornak::shell::TTEditExcluded>().size(), 2u);
}

TEST_F(DesktopWindows, StartUpOpensTheProgramsWindowsAndEnablesTheirCommands) {
    ASSERT_EQ(windows<vornak::viewer::TImageDirectory>().size(), 1u);
    ASSERT_EQ(windows<TfrmWebsite>().size(), 1u);
    ASSERT_EQ(windows<TBrowserForm>().size(), 1u);
    EXPECT_EQ(windows<TfrmWebsite>()[0]->urlText(), "http://127.0.0.1:9/start.html");
    for (const char* caption :
         {"New &Browser Window", "&New Website Skarfer", "New &Image Viewer", "Clear &Log",
          "&View Bookmarks", "&View help", "Print" /* the browser is the active child */,
          "&Add This Site to Personal Bookmarks"})
        EXPECT_TRUE(commandEnabled(caption)) << caption;
}

TEST_F(DesktopWindows, ClearHistoryEmptiesTheUrlBoxesOfCrawlAndBrowserWindows) {
    m_frame->newWebsite();
    m_frame->clearHistory();

    for (TfrmWebsite* window : windows<TfrmWebsite>()) {
        EXPECT_EQ(child<QComboBox>(window, "urlSelector")->count(), 0);
        EXPECT_TRUE(child<QComboBox>(window, "urlSelector")->currentText().isEmpty());
    }
    for (TBrowserForm* browser : windows<TBrowserForm>()) {
        EXPECT_EQ(child<QComboBox>(browser, "urlSelector")->count(), 0);
        EXPECT_TRUE(browser->urlText().isEmpty());
    }
    EXPECT_TRUE(m_frame->context().urlHistory.items.empty());
}

TEST_F(DesktopWindows, FitImagesSwitchesTheCrawlWindowsPictureBetweenFittedAndWhole) {
    std::ofstream(m_incoming + "/big.jpg", std::ios::binary) << vornak::test::makeJpeg(2000, 1000);
    TfrmWebsite* window = windows<TfrmWebsite>()[0];
    child<QPushButton>(window, "btnDisplay")->click();
    window->selectResult(0);
    const QSize fitted = child<QLabel>(window, "pictureView")->size();
    ASSERT_LT(fitted.width(), 2000);

    m_frame->toggleFitImages();
    EXPECT_EQ(child<QLabel>(window, "pictureView")->size(), QSize(2000, 1000));
    m_frame->toggleFitImages();
    EXPECT_EQ(child<QLabel>(window, "pictureView")->size(), fitted);
    EXPECT_TRUE(m_frame->context().settings.fitToScreen);
}

TEST_F(DesktopWindows, DeleteOnTheActiveCrawlWindowDeletesItsSelectedPicture) {
    std::ofstream(m_incoming + "/a.jpg", std::ios::binary) << vornak::test::makeJpeg(20, 10);
    TfrmWebsite* window = windows<TfrmWebsite>()[0];
    child<QPushButton>(window, "btnDisplay")->click();
    window->selectResult(0);
    child<QMdiArea>(m_frame, "mdiArea")->setActiveSubWindow(m_frame->childWindows()[1]);

    m_frame->deleteImage();

    EXPECT_FALSE(QFile::exists(QString::fromStdString(m_incoming + "/a.jpg")));
    EXPECT_EQ(child<QListWidget>(window, "imageList")->count(), 0);
}

// The Image menu follows the active window: an image viewer's Delete is always there, a crawl
// window's Delete and Move only while one of its lines is selected (its notice says when).
TEST_F(DesktopWindows, TheImageCommandsFollowTheCrawlWindowsSelection) {
    std::ofstream(m_incoming + "/a.jpg", std::ios::binary) << vornak::test::makeJpeg(20, 10);
    TfrmWebsite* window = windows<TfrmWebsite>()[0];
    auto* area = child<QMdiArea>(m_frame, "mdiArea");
    // The Image menu's commands (a child's system menu has a "&Move" of its own).
    auto enabled = [this](const QString& caption) {
        for (const QAction* action : m_frame->findChildren<QAction*>(Qt::FindDirectChildrenOnly))
            if (action->text() == caption) return action->isEnabled();
        ADD_FAILURE() << "no command " << caption.toStdString();
        return false;
    };
    area->setActiveSubWindow(m_frame->childWindows()[1]);
    EXPECT_FALSE(enabled("&Delete"));
    EXPECT_FALSE(enabled("&Move"));

    child<QPushButton>(window, "btnDisplay")->click(); // lists the picture and shows it
    EXPECT_TRUE(enabled("&Delete"));
    EXPECT_TRUE(enabled("&Move"));

    m_frame->deleteImage();
    EXPECT_EQ(child<QListWidget>(window, "imageList")->count(), 0);
    EXPECT_FALSE(enabled("&Delete"));

    area->setActiveSubWindow(m_frame->childWindows()[0]); // the image viewer
    EXPECT_TRUE(enabled("&Delete"));
    EXPECT_FALSE(enabled("&Move"));
}

// In a text field the editing keys act on the text, also where a menu binds the same key
// (Ctrl+A is About, Ctrl+C Cascade) and in the read-only log; every other menu key works from
// a text field as from anywhere (a URL box would take Ctrl+E and Ctrl+K for its cursor).
TEST_F(DesktopWindows, InATextFieldTheEditingKeysActOnTheTextAndEveryOtherMenuKeyWorks) {
    QApplication::setActiveWindow(m_frame.get());
    TfrmWebsite* window = windows<TfrmWebsite>()[0];
    auto* area = child<QMdiArea>(m_frame, "mdiArea");
    auto* urlBox = child<QComboBox>(window, "urlSelector");
    auto press = [](QWidget* field, Qt::Key key) {
        QTest::keyClick(field, key, Qt::ControlModifier);
    };
    auto focusUrlBox = [&] {
        area->setActiveSubWindow(m_frame->childWindows()[1]);
        urlBox->setFocus();
        return QApplication::focusWidget();
    };
    QWidget* field = focusUrlBox();
    ASSERT_TRUE(field == urlBox || field == urlBox->lineEdit());
    urlBox->lineEdit()->deselect();
    auto* about = m_frame->findChild<vornak::shell::TAboutBox*>();

    press(field, Qt::Key_A);
    EXPECT_EQ(urlBox->lineEdit()->selectedText(), "http://127.0.0.1:9/start.html");
    press(field, Qt::Key_C);
    EXPECT_EQ(QApplication::clipboard()->text(), "http://127.0.0.1:9/start.html");
    EXPECT_FALSE(about->isVisible());

    press(field, Qt::Key_E);
    EXPECT_EQ(windows<vornak::shell::TTEditExcluded>().size(), 1u);
    press(focusUrlBox(), Qt::Key_K);
    EXPECT_EQ(windows<vornak::bookmarks::TfrmBookmarks>().size(), 1u);
    EXPECT_EQ(urlBox->currentText(), "http://127.0.0.1:9/start.html") << "the box kept its text";

    window->engine()->LogLine("first line");
    window->engine()->LogLine("second line");
    area->setActiveSubWindow(m_frame->childWindows()[1]);
    child<QPushButton>(window, "btnToggleLog")->click();
    auto* log = child<QPlainTextEdit>(window, "textLog");
    log->setFocus();
    press(log, Qt::Key_A);
    press(log, Qt::Key_C);
    EXPECT_EQ(QApplication::clipboard()->text(), "first line\nsecond line");
    EXPECT_FALSE(about->isVisible());
}

TEST_F(DesktopWindows, AddThisSiteOpensANewBookmarkWithTheActiveWindowsUrl) {
    child<QMdiArea>(m_frame, "mdiArea")
        ->setActiveSubWindow(m_frame->childWindows()[1]); // the crawl window

    m_frame->addBookmark();

    auto* dialog = m_frame->findChild<vornak::bookmarks::TfrmBookmark*>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(child<QLineEdit>(dialog, "edtURL")->text(), "http://127.0.0.1:9/start.html");
    EXPECT_TRUE(child<QLineEdit>(dialog, "edtDescription")->text().isEmpty());
}

// Both ways to the bookmark edit dialog open it as a child window of the frame, in front, in a
// frame with a title and a close box, fixed at the dialog's size. Whichever way it closes, its
// child frame goes with it (once), only Save writes, and no window of its own is left.
TEST_F(DesktopWindows, TheBookmarkEditDialogIsAChildWindowThatGoesWithItsFrame) {
    using vornak::bookmarks::TfrmBookmark;
    using vornak::bookmarks::TfrmBookmarks;
    const std::string bookmarks = vornak::bookmarks::bookmarkFilePath(m_frame->context().startDir);
    const std::string kept = "# Vornak Bookmarks v1.0\r\nkept.example\tKept\t2\tfalse\t\r\n";
    const auto fileText = [&bookmarks] {
        std::string data;
        vornak::platform::readWholeFile(bookmarks, data);
        return data;
    };
    const auto pressEscape = [](QMdiSubWindow*, TfrmBookmark* dialog) {
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QCoreApplication::sendEvent(child<QLineEdit>(dialog, "edtDescription"), &escape);
    };
    struct Case {
        const char* name;
        bool fromList; // the list window's Edit, else the frame's "add this site"
        std::function<void(QMdiSubWindow*, TfrmBookmark*)> close;
        bool saves;
    };
    const Case cases[] = {
        {"add, Save", false,
         [](QMdiSubWindow*, TfrmBookmark* d) { child<QPushButton>(d, "btnSave")->click(); }, true},
        {"add, Cancel", false,
         [](QMdiSubWindow*, TfrmBookmark* d) { child<QPushButton>(d, "btnCancel")->click(); },
         false},
        {"add, close box", false, [](QMdiSubWindow* sub, TfrmBookmark*) { sub->close(); }, false},
        {"add, Esc", false, pressEscape, false},
        {"edit, Save", true,
         [](QMdiSubWindow*, TfrmBookmark* d) { child<QPushButton>(d, "btnSave")->click(); }, true},
        {"edit, Cancel", true,
         [](QMdiSubWindow*, TfrmBookmark* d) { child<QPushButton>(d, "btnCancel")->click(); },
         false},
        {"edit, close box", true, [](QMdiSubWindow* sub, TfrmBookmark*) { sub->close(); }, false},
        {"edit, Esc", true, pressEscape, false},
    };
    const auto windowsOfTheirOwn = [] {
        QWidgetList found;
        for (QWidget* window : QApplication::topLevelWidgets())
            if (window->isVisible()) found.append(window);
        std::sort(found.begin(), found.end());
        return found;
    };
    const QWidgetList topLevels = windowsOfTheirOwn();
    QMdiArea* area = child<QMdiArea>(m_frame, "mdiArea");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(vornak::platform::replaceFileAtomically(bookmarks, kept));
        if (c.fromList) {
            m_frame->viewBookmarks();
            TfrmBookmarks* list = windows<TfrmBookmarks>().back();
            child<QTreeWidget>(list, "treeBookmarks")
                ->setCurrentItem(
                    child<QTreeWidget>(list, "treeBookmarks")->topLevelItem(0)->child(0));
            child<QPushButton>(list, "btnEdit")->click();
        } else {
            area->setActiveSubWindow(m_frame->childWindows()[1]); // the crawl window
            m_frame->addBookmark();
        }
        const int children = m_frame->childCount();

        QPointer<QMdiSubWindow> sub = area->activeSubWindow();
        ASSERT_TRUE(sub);
        EXPECT_TRUE(area->subWindowList().contains(sub.data()));
        QPointer<TfrmBookmark> dialog = qobject_cast<TfrmBookmark*>(sub->widget());
        ASSERT_TRUE(dialog) << "the dialog is the active child window";
        EXPECT_FALSE(dialog->isWindow());
        EXPECT_TRUE(dialog->isVisible());
        const Qt::WindowFlags flags = sub->windowFlags();
        EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
        EXPECT_FALSE(flags.testFlag(Qt::WindowMinimizeButtonHint));
        EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
        EXPECT_EQ(sub->windowTitle(), "Edit Bookmark");
        EXPECT_EQ(sub->minimumSize(), sub->maximumSize()) << "fixed at its size";
        EXPECT_EQ(sub->size(), sub->sizeHint()) << "as large as its contents, no larger";
        EXPECT_EQ(dialog->size(), dialog->minimumSize());
        EXPECT_TRUE(sub->rect().contains(dialog->geometry())) << "shown whole, under the title";
        EXPECT_EQ(windowsOfTheirOwn(), topLevels);

        child<QLineEdit>(dialog, "edtDescription")->setText("Typed");
        c.close(sub, dialog);
        for (int round = 0; round < 3; ++round) {
            QCoreApplication::processEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }

        EXPECT_FALSE(dialog);
        EXPECT_FALSE(sub);
        EXPECT_EQ(m_frame->childCount(), children - 1);
        EXPECT_EQ(fileText() != kept, c.saves) << fileText();
        EXPECT_EQ(windowsOfTheirOwn(), topLevels);
    }
}

// Each window opens at least at the size its layout was drawn for, and never smaller than its
// controls need; the frame places it at that size.
TEST_F(DesktopWindows, EveryWindowOpensAtItsSizeWithItsControlsWhole) {
    m_frame->viewBookmarks();
    m_frame->editExclusionList();
    struct Expected {
        const char* kind;
        QSize size;
    };
    const Expected expected[] = {
        {"TImageDirectory", {594, 349}}, {"TfrmWebsite", {550, 450}},
        {"TBrowserForm", {628, 450}},    {"TfrmBookmarks", {609, 193}},
        {"TTEditExcluded", {415, 400}},
    };
    const QList<QMdiSubWindow*> subs = m_frame->childWindows();
    ASSERT_EQ(subs.size(), 5);
    for (qsizetype i = 0; i < subs.size(); ++i) {
        QWidget* window = subs[i]->widget();
        SCOPED_TRACE(expected[i].kind);
        EXPECT_EQ(QString(window->metaObject()->className()).section("::", -1), expected[i].kind);
        EXPECT_GE(window->width(), expected[i].size.width());
        EXPECT_GE(window->height(), expected[i].size.height());
        EXPECT_GE(window->width(), window->minimumSizeHint().width());
        EXPECT_GE(window->height(), window->minimumSizeHint().height());
    }
    // The browser's address shows whole in its URL box.
    TBrowserForm* browser = windows<TBrowserForm>()[0];
    const QString address = QStringLiteral("http://www.example.com/pictures/index.html");
    EXPECT_GE(child<QComboBox>(browser, "urlSelector")->lineEdit()->width(),
              child<QComboBox>(browser, "urlSelector")->fontMetrics().horizontalAdvance(address));
}

// The box of the viewer's directory keeps room for a path when the windows share the area.
TEST_F(DesktopWindows, TileLeavesTheViewersDirectoryBoxReadable) {
    m_frame->newWebsite();
    m_frame->newBrowserWindow();
    m_frame->tileSideBySide();

    auto* viewer = windows<vornak::viewer::TImageDirectory>()[0];
    const QFontMetrics metrics = child<QLineEdit>(viewer, "incomingDir")->fontMetrics();
    EXPECT_GE(child<QLineEdit>(viewer, "incomingDir")->width(),
              metrics.horizontalAdvance("/home/user/My Images"));
}

// On the screen the program is most often met on, the frame is wide enough for every hint of
// its commands and windows; in a narrower frame a hint ends in "..." rather than being cut.
TEST_F(DesktopWindows, TheStatusBarShowsEveryHintWholeAtTheFramesFirstSize) {
    m_frame->viewBookmarks();
    m_frame->editExclusionList();
    m_frame->resize(TMainForm::sizeForScreen(QRect(0, 0, 1280, 900)));
    auto* bar = dynamic_cast<vornak::shell::HintBar*>(m_frame->statusBar());
    ASSERT_NE(bar, nullptr);
    QCoreApplication::processEvents();

    QStringList hints;
    for (QAction* action : m_frame->findChildren<QAction*>())
        hints << action->statusTip();
    for (QWidget* widget : m_frame->findChildren<QWidget*>())
        hints << widget->statusTip() << widget->toolTip();
    hints.removeAll(QString());
    hints.removeDuplicates();
    ASSERT_GT(hints.size(), 30);
    for (const QString& hint : hints) {
        bar->showMessage(hint);
        EXPECT_EQ(bar->shownText().toStdString(), hint.toStdString());
    }

    const QString longest =
        *std::max_element(hints.begin(), hints.end(),
                          [](const QString& a, const QString& b) { return a.size() < b.size(); });
    m_frame->resize(600, 400);
    QCoreApplication::processEvents();
    bar->showMessage(longest);
    EXPECT_TRUE(bar->shownText().endsWith(QChar(0x2026))) << bar->shownText().toStdString();
    EXPECT_LE(bar->fontMetrics().horizontalAdvance(bar->shownText()), bar->textRect().width());
}

// The area maximises a window that comes to the front while the one before was maximised; the
// edit dialog keeps its own size all the same.
TEST_F(DesktopWindows, TheBookmarkEditDialogKeepsItsSizeOverAMaximisedWindow) {
    QMdiSubWindow* crawl = m_frame->childWindows()[1];
    child<QMdiArea>(m_frame, "mdiArea")->setActiveSubWindow(crawl);
    crawl->showMaximized();

    m_frame->addBookmark();
    QCoreApplication::processEvents();

    QMdiSubWindow* sub = child<QMdiArea>(m_frame, "mdiArea")->activeSubWindow();
    ASSERT_TRUE(qobject_cast<vornak::bookmarks::TfrmBookmark*>(sub->widget()));
    EXPECT_FALSE(sub->isMaximized());
    EXPECT_EQ(sub->minimumSize(), sub->maximumSize());
    EXPECT_EQ(sub->size(), sub->sizeHint());
    EXPECT_TRUE(sub->rect().contains(sub->widget()->geometry()));
}
