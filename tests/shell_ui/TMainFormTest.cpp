// The main window over stand-in child windows: start-up order and the start-up windows by their
// settings, the program-wide commands over open windows, close and exit, and that commands whose
// windows are not part of the program are disabled.
#include "ui/shell/TMainForm.h"
#include "EventWait.h"
#include "platform/AtomicFile.h"
#include "ui/ChildByName.h"
#include "ui/shell/HintBar.h"
#include "ui/shell/ResumeOffer.h"

#include "collection/Collection.h"
#include "collection/CrawlJournal.h"
#include "crawl/ResumeJournal.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QEvent>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <set>

using vornak::crawl::UrlHistory;
using vornak::platform::readWholeFile;
using vornak::shell::TMainForm;
using vornak::shell::TSettings;
using vornak::shell::WindowKinds;
using vornak::shell::WindowServices;
using vornak::test::child;
using vornak::test::waitUntil;
using vornak::widgets::WindowCommand;
using vornak::widgets::WindowCommandSet;
using Journal = std::vector<std::string>;

namespace {

// A child window that writes what the frame asks of it into the test's journal. Its kind says
// which of the frame's commands it offers, as each real kind does: crawl and browser windows
// have a URL box, crawl windows and image viewers show pictures, and so on.
class FakeWindow : public QWidget, public vornak::widgets::WindowCommands {
    Q_OBJECT
    Q_INTERFACES(vornak::widgets::WindowCommands)
  public:
    FakeWindow(std::string kindName, Journal& journal, std::string urlText = {})
        : kind(std::move(kindName)), url(std::move(urlText)), m_journal(journal) {
        setWindowTitle(QString::fromStdString(this->kind));
        setMinimumSize(150, 100);
    }
    void note(const std::string& what) { m_journal.push_back(what + " " + kind); }

    WindowCommandSet offeredCommands() const override {
        if (kind == "website")
            return WindowCommand::ClearUrlBox | WindowCommand::FitImage | WindowCommand::ClearLog |
                   WindowCommand::DeleteImage | WindowCommand::MoveImage | WindowCommand::Bookmark;
        if (kind == "browser")
            return WindowCommand::ClearUrlBox | WindowCommand::Print | WindowCommand::Bookmark;
        if (kind == "viewer") return WindowCommand::FitImage | WindowCommand::DeleteImage;
        return {};
    }
    void runCommand(WindowCommand command) override {
        static const std::map<WindowCommand, std::string> names{
            {WindowCommand::ClearUrlBox, "clear url box"},
            {WindowCommand::FitImage, "fit"},
            {WindowCommand::ClearLog, "clear log"},
            {WindowCommand::DeleteImage, "delete"},
            {WindowCommand::MoveImage, "move"},
            {WindowCommand::Print, "print"}};
        if (names.count(command)) note(names.at(command));
    }
    std::string bookmarkUrl() const override { return url; }

    const std::string kind;
    std::string url;

  protected:
    void closeEvent(QCloseEvent* event) override {
        note("close");
        QWidget::closeEvent(event);
    }

  private:
    Journal& m_journal;
};

FakeWindow* fake(QWidget* w) {
    return dynamic_cast<FakeWindow*>(w);
}

// The program's window kinds as stand-ins.
WindowKinds fakeKinds(Journal& journal) {
    WindowKinds kinds;
    kinds.newWebsite = [&journal](const WindowServices& s,
                                  const vornak::widgets::CrawlWindowRequest& r) {
        const auto& history = s.context.urlHistory.items;
        journal.push_back("new website " + (r.url.empty() ? history.front() : r.url) +
                          (r.resumeNow ? " to resume" : ""));
        return new FakeWindow("website", journal, r.url.empty() ? history.front() : r.url);
    };
    kinds.newBrowser = [&journal](const WindowServices&, const std::string& url) {
        journal.push_back("new browser " + url);
        return new FakeWindow("browser", journal, url);
    };
    kinds.newImageViewer = [&journal](const WindowServices&) {
        journal.push_back("new viewer");
        return new FakeWindow("viewer", journal);
    };
    kinds.newAboutBox = [&journal](const WindowServices& s) {
        journal.push_back("new about");
        return new QDialog(s.frame);
    };
    kinds.newOptionsDialog = [&journal](const WindowServices& s) {
        journal.push_back(std::string("new options, UseProxy ") +
                          (s.context.settings.UseProxy ? "on" : "off"));
        return new QDialog(s.frame);
    };
    kinds.newBookmarkEdit = [&journal](const WindowServices& s, const std::string& url) {
        journal.push_back("new bookmark " + url);
        return new QDialog(s.frame);
    };
    return kinds;
}

// Settings whose start-up options open these windows.
TSettings settingsWithWindows(bool viewer, bool website, bool browser);

class TMainFormTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        m_key = m_dir.path().toStdString() + "/config/settings.reg";
        m_start = m_dir.path().toStdString() + "/start";
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(m_start)));
        // Nothing in these tests may reach the user's settings, whatever path a bug takes.
        ::setenv("VORNAK_REGISTRY", m_key.c_str(), 1);
    }

    // Stores `settings` and `history` in the test's key, as an earlier run would have.
    void storeSettings(const TSettings& settings, const UrlHistory& history) {
        TSettings creator;
        UrlHistory ignored;
        creator.load(m_key, ignored); // creates the key
        ASSERT_EQ(settings.save(m_key, history), TSettings::SaveResult::Saved);
    }

    std::pair<TSettings, UrlHistory> storedSettings() {
        std::pair<TSettings, UrlHistory> stored;
        stored.first.load(m_key, stored.second, false);
        return stored;
    }

    std::unique_ptr<TMainForm> makeFrame(WindowKinds kinds) {
        return std::make_unique<TMainForm>(std::move(kinds), TMainForm::Places{m_key, m_start});
    }
    std::unique_ptr<TMainForm> startFrame() {
        auto frame = makeFrame(fakeKinds(m_journal));
        frame->startUp();
        return frame;
    }

    // A started, shown frame without start-up windows whose crawl windows need `minimum` and
    // open at `*opening` when given (both read when each window is made, so a test may size
    // them from the shown area; both must outlive the frame).
    std::unique_ptr<TMainForm> frameWithSizedWebsites(const QSize& minimum,
                                                      const QSize* opening = nullptr) {
        WindowKinds kinds = fakeKinds(m_journal);
        kinds.newWebsite = [this, &minimum, opening](const WindowServices&,
                                                     const vornak::widgets::CrawlWindowRequest&) {
            auto* window = new FakeWindow("website", m_journal);
            window->setMinimumSize(minimum);
            if (opening) window->resize(*opening);
            return window;
        };
        storeSettings(settingsWithWindows(false, false, false), {});
        auto frame = makeFrame(std::move(kinds));
        frame->startUp();
        frame->show();
        return frame;
    }

    static std::vector<std::string> childKinds(const TMainForm& frame) {
        std::vector<std::string> kinds;
        for (QMdiSubWindow* sub : frame.childWindows())
            kinds.push_back(fake(sub->widget())->kind);
        return kinds;
    }

    // The frame's command with this caption, from its menu bar.
    static QAction* command(const TMainForm& frame, const QString& caption) {
        for (QAction* action : frame.findChildren<QAction*>())
            if (action->text() == caption) return action;
        ADD_FAILURE() << "no command " << caption.toStdString();
        return nullptr;
    }

    QTemporaryDir m_dir;
    std::string m_key;
    std::string m_start;
    Journal m_journal;
};

TSettings settingsWithWindows(bool viewer, bool website, bool browser) {
    TSettings settings;
    settings.OpenImageViewer = viewer;
    settings.OpenWebsite = website;
    settings.OpenBrowser = browser;
    return settings;
}

} // namespace

TEST_F(TMainFormTest, StartUpLoadsListsAndSettingsBeforeMakingItsWindows) {
    TSettings settings;
    settings.UseProxy = true;
    settings.fitToScreen = false;
    settings.Left = 40;
    settings.Top = 30;
    settings.Width = 700;
    settings.Height = 500;
    storeSettings(settings, UrlHistory{{"http://127.0.0.1/first", "http://127.0.0.1/second"}});
    std::string failure;
    ASSERT_TRUE(vornak::platform::replaceFileAtomically(m_start + "/excluded.txt",
                                                        "ads.example\r\nspam\r\n", {}, &failure))
        << failure;

    auto frame = startFrame();

    EXPECT_EQ(m_journal, (Journal{"new about", "new options, UseProxy on", "new viewer",
                                  "new website http://127.0.0.1/first", "new browser "}));
    EXPECT_EQ(childKinds(*frame), (std::vector<std::string>{"viewer", "website", "browser"}));
    EXPECT_EQ(frame->context().excludedList.entries,
              (std::vector<std::string>{"ads.example", "spam"}));
    EXPECT_EQ(frame->context().excludedFile, m_start + "/excluded.txt");
    EXPECT_FALSE(child<QAction>(frame, "actFitImages")->isChecked());
    EXPECT_EQ(frame->pos(), QPoint(40, 30));
    EXPECT_EQ(frame->size(), QSize(700, 500));
    for (QDialog* dialog : frame->findChildren<QDialog*>())
        EXPECT_FALSE(dialog->isVisible());
}

// Without stored bounds the frame takes most of the screen it opens on, whole on that screen,
// so that the user has room for several windows.
TEST_F(TMainFormTest, FirstRunFitsTheFrameToTheScreenAndOpensEveryStartUpWindow) {
    auto frame = startFrame();

    EXPECT_EQ(childKinds(*frame), (std::vector<std::string>{"viewer", "website", "browser"}));
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_EQ(frame->size(), TMainForm::sizeForScreen(available));
    EXPECT_TRUE(available.contains(QRect(frame->pos(), frame->size() + QSize(10, 40))));
    EXPECT_TRUE(child<QAction>(frame, "actFitImages")->isChecked());
    EXPECT_EQ(frame->context().urlHistory.items,
              (std::vector<std::string>{TSettings::kExampleUrl}));
}

TEST_F(TMainFormTest, TheFrameSizeAndPlaceSuitTheScreen) {
    struct Case {
        const char* name;
        QRect available;
        QSize size;
        QPoint place;
    };
    const Case cases[] = {
        // 960 by 675 left a crawl window no room beside or below it.
        {"Laptop", QRect(0, 0, 1280, 900), QSize(1152, 810), QPoint(59, 25)},
        {"FullHdUnderAPanel", QRect(0, 30, 1920, 1050), QSize(1728, 945), QPoint(91, 62)},
        // The layout's size where a tenth less would be smaller; the screen bounds it.
        {"Small", QRect(0, 0, 800, 600), QSize(720, 560), QPoint(35, 0)},
        {"SecondScreen", QRect(1280, 0, 1024, 768), QSize(921, 691), QPoint(1326, 18)},
        // 1920 by 1080 at scale factor 2: the layout's height would put the status bar and the
        // crawl window's buttons below the screen's edge.
        {"FullHdAtScale2", QRect(0, 0, 960, 540), QSize(864, 500), QPoint(43, 0)},
        {"SmallerThanTheSmallestSize", QRect(0, 0, 640, 360), QSize(630, 320), QPoint(0, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QSize size = TMainForm::sizeForScreen(c.available);
        EXPECT_EQ(size, c.size);
        EXPECT_EQ(TMainForm::placeForScreen(c.available, size), c.place);
    }
    // A frame that fits at the layout's place stands there.
    EXPECT_EQ(TMainForm::placeForScreen(QRect(0, 0, 1280, 900), QSize(700, 500)), QPoint(300, 147));
}

// Stored bounds from another screen, another scale factor or a damaged file: the frame keeps
// them as far as the screen it opens on holds the whole frame, its title bar included.
TEST_F(TMainFormTest, StoredBoundsAreBoundedToTheScreen) {
    struct Case {
        const char* name;
        QRect available;
        QRect stored;
        bool shown;
        QRect bounds;
    };
    const QRect laptop(0, 0, 1280, 900);
    const Case cases[] = {
        {"KeptWhereTheyFit", laptop, QRect(50, 60, 700, 500), true, QRect(50, 60, 700, 500)},
        {"TallerThanAScale2Screen", QRect(0, 0, 960, 540), QRect(0, 0, 800, 600), true,
         QRect(0, 0, 800, 500)},
        {"LargerThanTheScreen", laptop, QRect(100, 100, 2000, 1500), true, QRect(0, 0, 1270, 860)},
        {"PastTheRightAndBottomEdges", laptop, QRect(1000, 500, 800, 600), true,
         QRect(470, 260, 800, 600)},
        {"PastASecondScreensEdges", QRect(1280, 0, 1024, 768), QRect(2000, 500, 800, 600), true,
         QRect(1494, 128, 800, 600)},
        {"BelowTheSmallestSize", laptop, QRect(50, 60, 10, 10), true, QRect(50, 60, 600, 400)},
        // The smallest size itself gives way to a screen too small for it.
        {"OnAScreenSmallerThanTheSmallestSize", QRect(0, 0, 640, 360), QRect(0, 0, 10, 10), true,
         QRect(0, 0, 600, 320)},
        {"NotShownByTheScreen", laptop, QRect(-20000, 20000, 800, 600), false,
         QRect(300, 147, 800, 600)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TMainForm::boundsForScreen(c.available, c.stored, c.shown), c.bounds);
    }
}

TEST_F(TMainFormTest, AStoredSizeLargerThanTheScreenOpensWithinIt) {
    TSettings settings = settingsWithWindows(false, false, false);
    settings.Width = 5000;
    settings.Height = 5000;
    storeSettings(settings, {});

    auto frame = startFrame();

    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_TRUE(available.contains(QRect(frame->pos(), frame->size())));
    EXPECT_LE(frame->minimumWidth(), frame->width());
    EXPECT_LE(frame->minimumHeight(), frame->height());
}

// A screen removed since the last run, or a damaged file, must not put the frame out of reach.
TEST_F(TMainFormTest, APlaceNoScreenShowsFallsBackToAPlaceOnTheScreen) {
    TSettings settings = settingsWithWindows(false, false, false);
    settings.Left = -20000;
    settings.Top = 20000;
    settings.Width = 10;
    settings.Height = 10;
    storeSettings(settings, {});

    auto frame = startFrame();

    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_EQ(frame->pos(), TMainForm::placeForScreen(available, QSize(600, 400)));
    EXPECT_TRUE(available.contains(frame->pos()));
    EXPECT_EQ(frame->size(), QSize(600, 400)) << "never below the smallest size";
}

TEST_F(TMainFormTest, StartUpWindowsFollowTheirSettings) {
    struct Case {
        const char* name;
        TSettings settings;
        std::vector<std::string> windows;
    };
    const Case cases[] = {
        {"AllOff", settingsWithWindows(false, false, false), {}},
        {"OnlyBrowser", settingsWithWindows(false, false, true), {"browser"}},
        {"ViewerAndBrowser", settingsWithWindows(true, false, true), {"viewer", "browser"}},
        {"OnlyWebsite", settingsWithWindows(false, true, false), {"website"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        storeSettings(c.settings, {});
        auto frame = startFrame();
        EXPECT_EQ(childKinds(*frame), c.windows);
    }
}

TEST_F(TMainFormTest, ClearHistoryEmptiesEveryUrlBoxFromTheLastWindowAndSavesAtOnce) {
    storeSettings(TSettings{}, UrlHistory{{"http://127.0.0.1/a", "http://127.0.0.1/b"}});
    auto frame = startFrame();
    frame->newWebsite();
    m_journal.clear();

    frame->clearHistory();

    EXPECT_EQ(m_journal,
              (Journal{"clear url box website", "clear url box browser", "clear url box website"}));
    EXPECT_TRUE(frame->context().urlHistory.items.empty());
    EXPECT_EQ(storedSettings().second.items, (std::vector<std::string>{TSettings::kExampleUrl}));
}

TEST_F(TMainFormTest, ClearHistoryWithoutWindowsStillSaves) {
    storeSettings(settingsWithWindows(false, false, false), UrlHistory{{"http://127.0.0.1/a"}});
    auto frame = startFrame();
    frame->context().settings.AVICheck = true;

    frame->clearHistory();

    const auto [settings, history] = storedSettings();
    EXPECT_TRUE(settings.AVICheck);
    EXPECT_EQ(history.items, (std::vector<std::string>{TSettings::kExampleUrl}));
}

TEST_F(TMainFormTest, FitImagesTwiceRefitsPictureWindowsAndRestoresTheSetting) {
    auto frame = startFrame(); // viewer, website, browser
    frame->newImageViewer();
    m_journal.clear();

    frame->toggleFitImages();
    EXPECT_FALSE(frame->context().settings.fitToScreen);
    EXPECT_FALSE(child<QAction>(frame, "actFitImages")->isChecked());
    frame->toggleFitImages();

    EXPECT_TRUE(frame->context().settings.fitToScreen);
    EXPECT_TRUE(child<QAction>(frame, "actFitImages")->isChecked());
    const Journal onePass{"fit viewer", "fit website", "fit viewer"};
    Journal twice = onePass;
    twice.insert(twice.end(), onePass.begin(), onePass.end());
    EXPECT_EQ(m_journal, twice);
}

TEST_F(TMainFormTest, CommandsOnTheActiveChildActOnlyOnTheirKinds) {
    auto frame = startFrame(); // viewer, website, browser; the browser is active
    QMdiArea* area = child<QMdiArea>(frame, "mdiArea");
    const QList<QMdiSubWindow*> windows = frame->childWindows();
    m_journal.clear();

    EXPECT_FALSE(command(*frame, "&Delete")->isEnabled());
    frame->deleteImage(); // browser active: nothing
    frame->printDocument();
    frame->addBookmark();
    area->setActiveSubWindow(windows[0]); // viewer
    EXPECT_TRUE(command(*frame, "&Delete")->isEnabled());
    EXPECT_FALSE(command(*frame, "&Add This Site to Personal Bookmarks")->isEnabled());
    frame->addBookmark(); // viewer active: nothing
    frame->moveImage();
    frame->deleteImage();
    area->setActiveSubWindow(windows[1]); // website
    frame->moveImage();
    frame->clearLog();
    frame->addBookmark();

    EXPECT_EQ(m_journal, (Journal{"print browser", "new bookmark ", "delete viewer", "move website",
                                  "clear log website",
                                  std::string("new bookmark ") + TSettings::kExampleUrl}));

    m_journal.clear();
    frame->context().settings.HomePage = "http://127.0.0.1:9/vornak";
    frame->viewHelp();
    EXPECT_EQ(m_journal, (Journal{"new browser http://127.0.0.1:9/vornak/helpv21.html"}));
}

TEST_F(TMainFormTest, WindowMenuListsTheChildWindowsWithTheActiveOneChecked) {
    auto frame = startFrame();
    QMenu* windowMenu = nullptr;
    for (QAction* menu : frame->menuBar()->actions())
        if (menu->text() == "&Window") windowMenu = menu->menu();
    ASSERT_NE(windowMenu, nullptr);

    emit windowMenu->aboutToShow();
    emit windowMenu->aboutToShow(); // rebuilding keeps one entry per window

    std::vector<std::string> entries;
    for (QAction* action : windowMenu->actions())
        if (action->isCheckable())
            entries.push_back(action->text().toStdString() + (action->isChecked() ? " *" : ""));
    EXPECT_EQ(entries, (std::vector<std::string>{"&1 viewer", "&2 website", "&3 browser *"}));
}

// Windows made before the frame is shown are placed once the area has its size: cascaded from
// its top-left corner, never out of reach beyond its left or top edge.
TEST_F(TMainFormTest, StartUpWindowsCascadeInsideTheArea) {
    auto frame = startFrame();
    frame->show();
    frame->newWebsite(); // and one made while the frame is shown

    std::vector<QPoint> places;
    for (QMdiSubWindow* sub : frame->childWindows())
        places.push_back(sub->pos());
    ASSERT_EQ(places.size(), 4u);
    EXPECT_EQ(places[0], QPoint(0, 0));
    const int step = places[1].x();
    EXPECT_GT(step, 0);
    EXPECT_EQ(places[1], QPoint(step, step));
    EXPECT_EQ(places[2], QPoint(2 * step, 2 * step));
    EXPECT_EQ(places[3], QPoint(3 * step, 3 * step));
    const QRect area = child<QMdiArea>(frame, "mdiArea")->viewport()->rect();
    for (QMdiSubWindow* sub : frame->childWindows())
        EXPECT_TRUE(area.contains(sub->geometry())) << sub->windowTitle().toStdString();
}

TEST_F(TMainFormTest, TileSetsTheWindowsSideBySideAtFullHeight) {
    auto frame = startFrame(); // three windows
    frame->show();
    frame->childWindows()[1]->showMinimized();

    frame->tileSideBySide();

    const QRect area = child<QMdiArea>(frame, "mdiArea")->viewport()->rect();
    const QRect left = frame->childWindows()[0]->geometry();
    const QRect right = frame->childWindows()[2]->geometry();
    EXPECT_EQ(left.topLeft(), QPoint(0, 0));
    EXPECT_EQ(left.height(), area.height());
    EXPECT_EQ(right.left(), left.right() + 1);
    EXPECT_EQ(right.right(), area.right());
    EXPECT_EQ(right.height(), area.height());
    EXPECT_TRUE(frame->childWindows()[1]->isMinimized());
}

// Windows whose controls need more room than their share: each keeps what it needs, and the
// area scrolls to every part of every window.
TEST_F(TMainFormTest, TileAndCascadeKeepEveryWindowWholeAndWithinReach) {
    QSize bigWindow;
    auto frame = frameWithSizedWebsites(bigWindow);
    QMdiArea* area = child<QMdiArea>(frame, "mdiArea");
    bigWindow = area->viewport()->size() * 3 / 4;
    frame->newWebsite();
    frame->newImageViewer();
    frame->newWebsite();
    frame->newBrowserWindow();
    frame->newWebsite();

    // Every part of every window is in the area or reachable by its scroll bars.
    auto expectWholeAndReachable = [&] {
        const QRect view = area->viewport()->rect();
        for (QMdiSubWindow* sub : frame->childWindows()) {
            SCOPED_TRACE(sub->windowTitle().toStdString());
            const QRect place = sub->geometry();
            EXPECT_GE(place.width(), sub->minimumSizeHint().width());
            EXPECT_GE(place.height(), sub->minimumSizeHint().height());
            EXPECT_GE(place.left(), view.left());
            EXPECT_GE(place.top(), view.top());
            EXPECT_LE(place.right() - view.right(), area->horizontalScrollBar()->maximum());
            EXPECT_LE(place.bottom() - view.bottom(), area->verticalScrollBar()->maximum());
        }
    };
    frame->tileSideBySide();
    QCoreApplication::processEvents();
    {
        SCOPED_TRACE("tiled");
        expectWholeAndReachable();
        EXPECT_GT(area->horizontalScrollBar()->maximum(), 0);
    }

    frame->cascade();
    QCoreApplication::processEvents();
    SCOPED_TRACE("cascaded");
    expectWholeAndReachable();
    std::set<std::pair<int, int>> places;
    for (QMdiSubWindow* sub : frame->childWindows())
        places.insert({sub->x(), sub->y()});
    EXPECT_EQ(places.size(), 5u) << "no window exactly over another";
    EXPECT_EQ(frame->childWindows().last(), area->currentSubWindow());
}

// A window nearly as large as the area leaves no room for a cascade; a second one must still
// stand where the user sees that it opened.
TEST_F(TMainFormTest, EachNewWindowStandsOffTheWindowInFront) {
    QSize bigWindow;
    auto frame = frameWithSizedWebsites(bigWindow);
    bigWindow = child<QMdiArea>(frame, "mdiArea")->viewport()->size() - QSize(20, 20);

    std::vector<QPoint> places;
    for (int i = 0; i < 3; ++i) {
        frame->newWebsite();
        places.push_back(frame->childWindows().last()->pos());
        EXPECT_EQ(child<QMdiArea>(frame, "mdiArea")->currentSubWindow(),
                  frame->childWindows().last());
    }
    EXPECT_NE(places[1], places[0]);
    EXPECT_NE(places[2], places[1]);

    frame->newImageViewer(); // a small one, off the last large one
    EXPECT_EQ(frame->childWindows().last()->pos(), places[2] + (places[1] - places[0]));
}

// A frame narrower than a window's opening size (stored small, or on a small screen): the new
// window is cut to the area where its controls allow, and otherwise keeps what they need with
// the area scrolling to the rest.
TEST_F(TMainFormTest, ANewWindowLargerThanTheAreaIsBoundedToIt) {
    struct Case {
        const char* name;
        QSize minimum; // as a share of the area, in percent
        bool fits;
    };
    const Case cases[] = {
        {"ControlsFitTheArea", QSize(50, 50), true},
        {"ControlsNeedMoreThanTheArea", QSize(120, 130), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QSize minimum;
        QSize opening;
        auto frame = frameWithSizedWebsites(minimum, &opening);
        QMdiArea* area = child<QMdiArea>(frame, "mdiArea");
        const QSize view = area->viewport()->size();
        minimum =
            QSize(view.width() * c.minimum.width() / 100, view.height() * c.minimum.height() / 100);
        opening = view * 2;

        frame->newWebsite();
        frame->newWebsite(); // one title bar off the first
        QCoreApplication::processEvents();

        for (QMdiSubWindow* sub : frame->childWindows()) {
            const QRect place = sub->geometry();
            EXPECT_GE(place.width(), sub->minimumSizeHint().width());
            EXPECT_GE(place.height(), sub->minimumSizeHint().height());
            if (c.fits) {
                EXPECT_TRUE(area->viewport()->rect().contains(place));
            } else {
                EXPECT_LE(place.right() - area->viewport()->rect().right(),
                          area->horizontalScrollBar()->maximum());
                EXPECT_LE(place.bottom() - area->viewport()->rect().bottom(),
                          area->verticalScrollBar()->maximum());
            }
        }
    }
}

// Ctrl+W is the frame's: it closes the active child, and Qt finds no second command on the key
// (each child's system menu carried it too).
TEST_F(TMainFormTest, CtrlWClosesTheActiveWindow) {
    static QStringList warnings;
    warnings.clear();
    const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext&, const QString& text) { warnings << text; });
    auto frame = startFrame(); // viewer, website, browser
    frame->show();
    QApplication::setActiveWindow(frame.get());
    child<QMdiArea>(frame, "mdiArea")->setActiveSubWindow(frame->childWindows()[0]);
    child<QMdiArea>(frame, "mdiArea")->setActiveSubWindow(frame->childWindows()[1]);
    m_journal.clear();

    QTest::keyClick(frame->childWindows()[1]->widget(), Qt::Key_W, Qt::ControlModifier);
    qInstallMessageHandler(previous);

    EXPECT_EQ(m_journal, Journal{"close website"});
    EXPECT_TRUE(waitUntil([&] { return frame->childCount() == 2; }));
    EXPECT_EQ(childKinds(*frame), (std::vector<std::string>{"viewer", "browser"}));
    ASSERT_NE(child<QMdiArea>(frame, "mdiArea")->currentSubWindow(), nullptr);
    EXPECT_EQ(fake(child<QMdiArea>(frame, "mdiArea")->currentSubWindow()->widget())->kind, "viewer")
        << "the window the user was in before comes forward, not the next one made";
    EXPECT_TRUE(warnings.filter("Ambiguous").isEmpty()) << warnings.join("\n").toStdString();
}

// A control's hint shows in the frame's status bar while the mouse is over it; a control with
// a status tip of its own shows that (Qt's own routing).
TEST_F(TMainFormTest, TheHintOfTheControlUnderTheMouseShowsInTheStatusBar) {
    storeSettings(settingsWithWindows(false, true, false), {});
    auto frame = startFrame();
    frame->show();
    auto* button = new QPushButton("Go", frame->childWindows()[0]->widget());
    button->setToolTip("Start the crawl");

    QEvent enter(QEvent::Enter);
    QCoreApplication::sendEvent(button, &enter);
    EXPECT_EQ(frame->statusBar()->currentMessage(), "Start the crawl");
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(button, &leave);
    EXPECT_EQ(frame->statusBar()->currentMessage(), "");
}

TEST_F(TMainFormTest, AChildThatDeletesItselfLeavesTheFrame) {
    storeSettings(settingsWithWindows(false, true, false), {});
    auto frame = startFrame();
    ASSERT_EQ(frame->childCount(), 1);

    delete frame->childWindows()[0]->widget();

    EXPECT_TRUE(waitUntil([&] { return frame->childCount() == 0; }));
    EXPECT_FALSE(command(*frame, "Close &Window")->isEnabled());
}

// A maximised window that closes itself (the exclusion editor after Save) hands the area to the
// window before it, maximised as the user left the area.
TEST_F(TMainFormTest, AMaximisedWindowClosingItselfLeavesTheOthersMaximised) {
    auto frame = startFrame(); // viewer, website, browser
    frame->show();
    frame->childWindows()[2]->showMaximized();
    frame->newImageViewer();
    QMdiSubWindow* last = frame->childWindows().last();
    ASSERT_TRUE(last->isMaximized());

    last->widget()->close();
    delete last->widget(); // as Save's close does, once the window has closed

    EXPECT_TRUE(waitUntil([&] { return frame->childCount() == 3; }));
    QMdiSubWindow* active = child<QMdiArea>(frame, "mdiArea")->currentSubWindow();
    ASSERT_NE(active, nullptr);
    EXPECT_TRUE(active->isMaximized());
    EXPECT_TRUE(active->isVisible());
}

TEST_F(TMainFormTest, CloseQueriesEveryChildThenSavesSettingsAndExclusions) {
    auto frame = startFrame();
    frame->show();
    frame->context().settings.ReverseOrder = true;
    frame->context().excludedList.entries = {"ads.example"};
    frame->move(50, 60);
    m_journal.clear();

    EXPECT_TRUE(frame->close());

    std::sort(m_journal.begin(), m_journal.end());
    EXPECT_EQ(m_journal, (Journal{"close browser", "close viewer", "close website"}));
    const auto [settings, history] = storedSettings();
    EXPECT_TRUE(settings.ReverseOrder);
    EXPECT_EQ(settings.Left, 50);
    EXPECT_EQ(settings.Top, 60);
    std::string excluded;
    ASSERT_TRUE(readWholeFile(m_start + "/excluded.txt", excluded));
    EXPECT_EQ(excluded, "ads.example\r\n");
}

// The user learns why the exclusions were not written before the frame goes, and the settings
// are saved all the same.
TEST_F(TMainFormTest, AFailedSaveAtCloseIsShownBeforeTheFrameCloses) {
    storeSettings(settingsWithWindows(false, false, false), {});
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(m_start + "/excluded.txt")));
    auto frame = startFrame();
    frame->show();
    frame->context().settings.GetSame = false;

    EXPECT_FALSE(frame->close());
    QMessageBox* box = frame->findChild<QMessageBox*>();
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->isVisible());
    EXPECT_FALSE(storedSettings().first.GetSame);

    box->accept();
    EXPECT_TRUE(waitUntil([&] { return !frame->isVisible(); }));
}

TEST_F(TMainFormTest, CommandsWithoutTheirWindowsAreDisabled) {
    auto frame = makeFrame(WindowKinds{});
    frame->startUp();

    EXPECT_EQ(frame->childCount(), 0);
    for (const char* caption :
         {"New &Browser Window", "&New Website Skarfer", "New &Image Viewer", "Print", "Clear &Log",
          "&Check for newer version of Vornak", "&Refresh Image Listing",
          "&Edit Exclusion List of excluded URLs...", "&Options...", "&Delete", "&Move",
          "&View Bookmarks", "&Add This Site to Personal Bookmarks", "&View help", "&About Vornak",
          "Close &Window", "&Cascade", "&Tile"})
        EXPECT_FALSE(command(*frame, caption)->isEnabled()) << caption;
    for (const char* caption :
         {"Clear &Cache", "Clear &History of visited URLs", "E&xit", "&Fit Images to Screen"})
        EXPECT_TRUE(command(*frame, caption)->isEnabled()) << caption;
}

// The menu bar as the user reads it: captions with their keys, "-" for a separator.
TEST_F(TMainFormTest, MenusCarryTheirCaptionsKeysAndSeparators) {
    auto frame = makeFrame(WindowKinds{});
    std::vector<std::string> menus;
    for (QAction* menuAction : frame->menuBar()->actions()) {
        std::string line = menuAction->text().toStdString() + ":";
        for (QAction* action : menuAction->menu()->actions()) {
            line += " " + (action->isSeparator() ? std::string("-") : action->text().toStdString());
            if (!action->shortcut().isEmpty())
                line += "[" + action->shortcut().toString().toStdString() + "]";
        }
        menus.push_back(line);
    }
    EXPECT_EQ(menus,
              (std::vector<std::string>{
                  "&File: New &Browser Window[Ctrl+B] &New Website Skarfer[Ctrl+N] New &Image "
                  "Viewer[Ctrl+I] - Print - Close &Window[Ctrl+W] - Clear &Cache Clear &Log "
                  "Clear &History of visited URLs - &Check for newer version of Vornak - "
                  "E&xit[Ctrl+Q]",
                  "&View: &Fit Images to Screen[Ctrl+F] - &Refresh Image Listing[Ctrl+R] &Edit "
                  "Exclusion List of excluded URLs...[Ctrl+E] - &Options...[Ctrl+O]",
                  "&Image: &Delete[Ctrl+L] &Move[Ctrl+M]",
                  "&Bookmarks: &View Bookmarks[Ctrl+K] &Add This Site to Personal "
                  "Bookmarks[Ctrl+D]",
                  "&Window: &Cascade[Ctrl+C] &Tile[Ctrl+T] &Arrange &Minimize All -",
                  "&Help: &View help &About Vornak[Ctrl+A]",
              }));
}

// At start the frame offers the crawls that were cut short, without waiting in the offer:
// Resume opens a crawl window to resume each checked one, Not now keeps them, Forget drops them.
TEST_F(TMainFormTest, TheCrawlsCutShortAreOfferedAtStart) {
    storeSettings(settingsWithWindows(false, false, false), {});
    const std::string database = vornak::collection::Collection::defaultPath(m_key);
    {
        vornak::collection::Collection collection;
        ASSERT_TRUE(collection.open(database).ok());
        vornak::collection::CrawlJournal journal;
        ASSERT_EQ(journal.open(database), "");
        ASSERT_EQ(journal.begin({1, "http://127.0.0.1:9/one.html", {}, 100, 100}), "");
        ASSERT_EQ(journal.begin({2, "http://127.0.0.2:9/two.html", {}, 200, 200}), "");
    }
    const auto offer = [](const TMainForm& frame) {
        auto* found = frame.findChild<vornak::shell::ResumeOffer*>();
        return found && found->isVisible() ? found : nullptr;
    };
    struct Case {
        const char* press;
        std::vector<std::string> opened;
        std::size_t keptAfter;
    };
    const std::vector<Case> cases = {
        {"btnNotNow", {}, 2},
        // The second is unchecked: only the first opens (it is resumed in its window).
        {"btnResume", {"new website http://127.0.0.1:9/one.html to resume"}, 2},
        {"btnForget", {}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.press);
        m_journal.clear();
        auto frame = startFrame();
        frame->showAsSettingsSay();
        ASSERT_TRUE(waitUntil([&] { return offer(*frame) != nullptr; }));
        auto* list = child<QListWidget>(offer(*frame), "crawlList");
        ASSERT_EQ(list->count(), 2);
        // Newest first.
        EXPECT_TRUE(list->item(0)->text().startsWith("http://127.0.0.2:9/two.html"));
        list->item(std::string(c.press) == "btnForget" ? 1 : 0)->setCheckState(Qt::Unchecked);
        child<QPushButton>(offer(*frame), c.press)->click();
        EXPECT_TRUE(waitUntil([&] { return offer(*frame) == nullptr; }));
        std::vector<std::string> opened;
        for (const std::string& line : m_journal)
            if (line.rfind("new website", 0) == 0) opened.push_back(line);
        EXPECT_EQ(opened, c.opened);
        EXPECT_EQ(vornak::crawl::keptCrawls(database).size(), c.keptAfter);
    }
}

#include "TMainFormTest.moc"
