#include "ui/shell/TMainForm.h"

#include "ui/shell/ChildFrame.h"
#include "ui/shell/HintBar.h"
#include "ui/shell/ResumeOffer.h"

#include "crawl/ResumeJournal.h"

#include <QAbstractSpinBox>
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialog>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QScreen>
#include <QStatusBar>
#include <QStyle>
#include <QTextEdit>
#include <QTimer>

namespace vornak::shell {

namespace {

using widgets::CommandNotice;
using widgets::WindowCommand;
using widgets::WindowCommands;

// A control the user types into (or selects text in, as in a read-only log).
bool isTextField(const QWidget* widget) {
    if (const auto* box = qobject_cast<const QComboBox*>(widget)) return box->isEditable();
    return qobject_cast<const QLineEdit*>(widget) || qobject_cast<const QPlainTextEdit*>(widget) ||
           qobject_cast<const QTextEdit*>(widget) || qobject_cast<const QAbstractSpinBox*>(widget);
}

// The keys that act on a text field's text wherever they are bound elsewhere.
bool isEditingKey(const QKeyEvent* key) {
    for (QKeySequence::StandardKey editing :
         {QKeySequence::SelectAll, QKeySequence::Copy, QKeySequence::Cut, QKeySequence::Paste,
          QKeySequence::Undo, QKeySequence::Redo})
        if (key->matches(editing)) return true;
    return false;
}

// The window's place before the settings are read, and its smallest size.
constexpr QPoint kLayoutPosition(300, 147);
constexpr QSize kLayoutSize(708, 571);
constexpr QSize kMinimumSize(600, 400);

// The settings' window state codes.
constexpr std::int32_t kStateNormal = 0;
constexpr std::int32_t kStateMinimised = 1;
constexpr std::int32_t kStateMaximised = 2;

// The screen that shows enough of `bounds` to reach the frame there, the one showing most of it
// where several do; null when none does (a screen removed since, a damaged file).
const QScreen* screenShowing(const QRect& bounds) {
    const QScreen* best = nullptr;
    qint64 bestArea = 0;
    for (const QScreen* screen : QGuiApplication::screens()) {
        const QRect visible = screen->availableGeometry().intersected(bounds);
        if (visible.width() < 100 || visible.height() < 50) continue;
        const qint64 area = qint64(visible.width()) * visible.height();
        if (area > bestArea) best = screen, bestArea = area;
    }
    return best;
}

// Room around the frame's client area for the window manager's title bar and borders, which
// are unknown until the frame is first shown.
constexpr QSize kDecoration(10, 40);

// The free area of the screen that the frame opens on (the primary one before it has one).
QRect availableArea() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect(kLayoutPosition, kLayoutSize);
}

// The largest client area whose frame the free area holds whole: a taller frame would put the
// status bar and its windows' buttons below the screen's edge.
QSize roomOn(const QRect& available) {
    return (available.size() - kDecoration).expandedTo(QSize(1, 1));
}

} // namespace

// Most of the free area, so that several child windows fit beside and over each other with
// their controls whole; never less than the layout's size nor more than the screen holds.
QSize TMainForm::sizeForScreen(const QRect& available) {
    const QSize share(available.width() * 9 / 10, available.height() * 9 / 10);
    return share.expandedTo(kLayoutSize).boundedTo(roomOn(available));
}

// The smallest size, itself bounded by a screen too small for it (a high scale factor leaves
// little room in device-independent pixels).
QSize TMainForm::minimumSizeForScreen(const QRect& available) {
    return kMinimumSize.boundedTo(roomOn(available));
}

// Stored bounds kept as far as the screen holds them: the size between the smallest one and the
// screen's room, the place moved in so that the whole frame shows. A place the screen does not
// show (`shown` false) gives way to the place for a frame without stored bounds.
QRect TMainForm::boundsForScreen(const QRect& available, const QRect& stored, bool shown) {
    const QSize size =
        stored.size().expandedTo(minimumSizeForScreen(available)).boundedTo(roomOn(available));
    if (!shown) return QRect(placeForScreen(available, size), size);
    QRect outer(stored.topLeft(), size + kDecoration);
    outer.moveRight(std::min(outer.right(), available.right()));
    outer.moveBottom(std::min(outer.bottom(), available.bottom()));
    outer.moveLeft(std::max(outer.left(), available.left()));
    outer.moveTop(std::max(outer.top(), available.top()));
    return QRect(outer.topLeft(), size);
}

// The layout's place where the whole frame fits there; otherwise the middle of the free area.
QPoint TMainForm::placeForScreen(const QRect& available, QSize size) {
    const QRect outer(kLayoutPosition, size + kDecoration);
    if (available.contains(outer)) return kLayoutPosition;
    QRect centred(QPoint(), size + kDecoration);
    centred.moveCenter(available.center());
    return QPoint(std::max(available.left(), centred.left()),
                  std::max(available.top(), centred.top()));
}

TMainForm::TMainForm(WindowKinds kinds, Places places, QWidget* parent)
    : QMainWindow(parent), m_kinds(std::move(kinds)),
      m_context(std::move(places.keyPath), std::move(places.startDir)) {
    setWindowTitle(QStringLiteral("Vornak!"));
    const QSize size = sizeForScreen(availableArea());
    move(placeForScreen(availableArea(), size));
    resize(size);
    setMinimumSize(minimumSizeForScreen(availableArea()));
    setAcceptDrops(false);

    m_mdiArea = new QMdiArea(this);
    m_mdiArea->setObjectName(QStringLiteral("mdiArea"));
    m_mdiArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_mdiArea->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Closing a window brings forward the one the user was in before it, as the stack shows
    // it, not the next one made (which may lie far behind).
    m_mdiArea->setActivationOrder(QMdiArea::ActivationHistoryOrder);
    setCentralWidget(m_mdiArea);
    connect(m_mdiArea, &QMdiArea::subWindowActivated, this, &TMainForm::followActiveChild);

    createActions();
    createMenus();
    createStatusBar();
    updateMenus();
    qApp->installEventFilter(this);
}

TMainForm::~TMainForm() {
    qApp->removeEventFilter(this);
    // The area outlives this part of the frame and reports activations while it takes its
    // children down; nothing of the frame may answer them then.
    disconnect(m_mdiArea, nullptr, this, nullptr);
}

// ---- Start-up ---------------------------------------------------------------------------------

void TMainForm::startUp() {
    // The bounds the window has now stand for every bound the settings do not hold.
    storeGeometry();
    m_startUpMessages = m_context.startUp();
    for (std::string& message : m_context.openCollection())
        m_startUpMessages.push_back(std::move(message));
    applyLoadedGeometry();
    m_fitImagesAct->setChecked(m_context.settings.fitToScreen);

    if (m_kinds.newAboutBox) m_aboutBox = m_kinds.newAboutBox(services());
    if (m_kinds.newOptionsDialog) m_optionsDialog = m_kinds.newOptionsDialog(services());
    for (QDialog* dialog : {m_aboutBox.data(), m_optionsDialog.data()})
        if (dialog) dialog->hide();

    openStartUpWindows();
    updateMenus();
}

void TMainForm::openStartUpWindows() {
    const TSettings& settings = m_context.settings;
    if (settings.OpenImageViewer) newImageViewer();
    if (settings.OpenWebsite) newWebsite();
    if (settings.OpenBrowser) newBrowserWindow();
}

void TMainForm::showAsSettingsSay() {
    switch (m_context.settings.WindowState) {
    case kStateMaximised:
        showMaximized();
        break;
    case kStateMinimised:
        showMinimized();
        break;
    default:
        show();
        break;
    }
    QTimer::singleShot(0, this, &TMainForm::offerKeptCrawls);
    if (m_startUpMessages.empty()) return;
    QTimer::singleShot(0, this, [this] { reportMessages(std::exchange(m_startUpMessages, {})); });
}

void TMainForm::offerKeptCrawls() {
    const collection::Collection& collection = m_context.collection;
    if (!collection.isOpen()) return;
    std::vector<collection::JournalRun> runs = crawl::keptCrawls(collection.path());
    if (runs.empty()) return;
    auto* offer = new ResumeOffer(std::move(runs), this);
    connect(offer, &ResumeOffer::resumeChosen, this, [this](const std::vector<std::string>& urls) {
        for (const std::string& url : urls) {
            widgets::CrawlWindowRequest request;
            request.url = url;
            request.resumeNow = true;
            openCrawlWindow(request);
        }
    });
    connect(offer, &ResumeOffer::forgetChosen, this,
            [path = collection.path()](const std::vector<std::int64_t>& ids) {
                collection::CrawlJournal journal;
                if (!journal.open(path).empty()) return;
                for (const std::int64_t id : ids)
                    journal.end(id);
            });
    offer->open();
}

void TMainForm::storeGeometry() {
    TSettings& settings = m_context.settings;
    settings.Left = pos().x();
    settings.Top = pos().y();
    settings.Width = width();
    settings.Height = height();
    if (isMinimized())
        settings.WindowState = kStateMinimised;
    else if (isMaximized())
        settings.WindowState = kStateMaximised;
    else
        settings.WindowState = kStateNormal;
}

void TMainForm::applyLoadedGeometry() {
    const TSettings& settings = m_context.settings;
    const QRect stored(settings.Left, settings.Top, settings.Width, settings.Height);
    const QScreen* screen = screenShowing(stored);
    const QRect available = screen ? screen->availableGeometry() : availableArea();
    const QRect bounds = boundsForScreen(available, stored, screen != nullptr);
    setMinimumSize(minimumSizeForScreen(available));
    move(bounds.topLeft());
    resize(bounds.size());
}

// ---- Actions and menus ------------------------------------------------------------------------

QAction* TMainForm::addCommand(const QString& caption, const QString& hint, QChar key,
                               void (TMainForm::*slot)()) {
    auto* action = new QAction(caption, this);
    action->setStatusTip(hint);
    if (!key.isNull()) action->setShortcut(QKeySequence(Qt::CTRL | Qt::Key(key.unicode())));
    if (slot) connect(action, &QAction::triggered, this, slot);
    return action;
}

void TMainForm::createActions() {
    m_newBrowserAct =
        addCommand(QStringLiteral("New &Browser Window"),
                   QStringLiteral("Open a new browser window"), 'B', &TMainForm::newBrowserWindow);
    m_newWebsiteAct = addCommand(QStringLiteral("&New Website Skarfer"),
                                 QStringLiteral("Open a new window to collect a site's pictures"),
                                 'N', &TMainForm::newWebsite);
    m_newImageViewerAct =
        addCommand(QStringLiteral("New &Image Viewer"), QStringLiteral("Open a new image viewer"),
                   'I', &TMainForm::newImageViewer);
    m_printAct = addCommand(QStringLiteral("Print"),
                            QStringLiteral("Print the page shown in the active browser window"), {},
                            &TMainForm::printDocument);
    m_closeWindowAct =
        addCommand(QStringLiteral("Close &Window"), QStringLiteral("Close the active window"), 'W',
                   &TMainForm::closeActiveWindow);
    // The child windows' own close key of this desktop, which their frames give up.
    m_closeWindowAct->setShortcuts(
        {QKeySequence(Qt::CTRL | Qt::Key_W), QKeySequence(Qt::CTRL | Qt::Key_F4)});
    m_clearCacheAct = addCommand(QStringLiteral("Clear &Cache"),
                                 QStringLiteral("Forget the pages and pictures kept in memory"), {},
                                 &TMainForm::clearCache);
    m_clearLogAct = addCommand(QStringLiteral("Clear &Log"),
                               QStringLiteral("Empty the log of every open Website Skarfer"), {},
                               &TMainForm::clearLog);
    m_clearHistoryAct = addCommand(QStringLiteral("Clear &History of visited URLs"),
                                   QStringLiteral("Forget the start URLs used so far"), {},
                                   &TMainForm::clearHistory);
    m_checkVersionAct = addCommand(QStringLiteral("&Check for newer version of Vornak"),
                                   QStringLiteral("Ask for the latest version of Vornak"), {},
                                   &TMainForm::checkForNewerVersion);
    m_exitAct = addCommand(QStringLiteral("E&xit"), QStringLiteral("Close Vornak"), 'Q', nullptr);
    connect(m_exitAct, &QAction::triggered, this, &QWidget::close);

    m_fitImagesAct =
        addCommand(QStringLiteral("&Fit Images to Screen"),
                   QStringLiteral("Shrink large pictures to fit their windows"), 'F', nullptr);
    m_fitImagesAct->setCheckable(true);
    m_fitImagesAct->setObjectName(QStringLiteral("actFitImages"));
    connect(m_fitImagesAct, &QAction::triggered, this, &TMainForm::applyFitImages);
    // Carried by the menu but with nothing to refresh: every listing is current already.
    m_refreshListingAct = addCommand(QStringLiteral("&Refresh Image Listing"), {}, 'R', nullptr);
    m_editExclusionsAct =
        addCommand(QStringLiteral("&Edit Exclusion List of excluded URLs..."),
                   QStringLiteral("Edit the list of sites that are never visited"), 'E',
                   &TMainForm::editExclusionList);
    m_optionsAct = addCommand(QStringLiteral("&Options..."),
                              QStringLiteral("Proxy, save directory and start-up windows"), 'O',
                              &TMainForm::showOptions);

    m_deleteAct =
        addCommand(QStringLiteral("&Delete"), QStringLiteral("Delete the selected picture"), 'L',
                   &TMainForm::deleteImage);
    m_moveAct = addCommand(QStringLiteral("&Move"),
                           QStringLiteral("Move the selected picture to the transfer directory"),
                           'M', &TMainForm::moveImage);

    m_viewBookmarksAct = addCommand(QStringLiteral("&View Bookmarks"),
                                    QStringLiteral("Open the list of bookmarked sites"), 'K',
                                    &TMainForm::viewBookmarks);
    m_addBookmarkAct = addCommand(QStringLiteral("&Add This Site to Personal Bookmarks"),
                                  QStringLiteral("Bookmark the URL of the active window"), 'D',
                                  &TMainForm::addBookmark);

    m_cascadeAct = addCommand(QStringLiteral("&Cascade"),
                              QStringLiteral("Arrange the windows so that they overlap"), 'C',
                              &TMainForm::cascade);
    m_tileAct =
        addCommand(QStringLiteral("&Tile"), QStringLiteral("Arrange the windows side by side"), 'T',
                   &TMainForm::tileSideBySide);
    m_arrangeAct =
        addCommand(QStringLiteral("&Arrange"), QStringLiteral("Line up the minimized windows"), {},
                   &TMainForm::arrangeIcons);
    m_minimizeAllAct =
        addCommand(QStringLiteral("&Minimize All"), QStringLiteral("Minimize every window"), {},
                   &TMainForm::minimizeAll);

    m_viewHelpAct = addCommand(QStringLiteral("&View help"),
                               QStringLiteral("Open the online help in a browser window"), {},
                               &TMainForm::viewHelp);
    m_aboutAct = addCommand(QStringLiteral("&About Vornak"),
                            QStringLiteral("Version and the latest version available"), 'A',
                            &TMainForm::showAbout);
}

void TMainForm::createMenus() {
    QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
    file->addActions({m_newBrowserAct, m_newWebsiteAct, m_newImageViewerAct});
    file->addSeparator();
    file->addAction(m_printAct);
    file->addSeparator();
    file->addAction(m_closeWindowAct);
    file->addSeparator();
    file->addActions({m_clearCacheAct, m_clearLogAct, m_clearHistoryAct});
    file->addSeparator();
    file->addAction(m_checkVersionAct);
    file->addSeparator();
    file->addAction(m_exitAct);

    QMenu* view = menuBar()->addMenu(QStringLiteral("&View"));
    view->addAction(m_fitImagesAct);
    view->addSeparator();
    view->addActions({m_refreshListingAct, m_editExclusionsAct});
    view->addSeparator();
    view->addAction(m_optionsAct);

    QMenu* image = menuBar()->addMenu(QStringLiteral("&Image"));
    image->addActions({m_deleteAct, m_moveAct});

    QMenu* bookmarks = menuBar()->addMenu(QStringLiteral("&Bookmarks"));
    bookmarks->addActions({m_viewBookmarksAct, m_addBookmarkAct});

    m_windowMenu = menuBar()->addMenu(QStringLiteral("&Window"));
    m_windowMenu->addActions({m_cascadeAct, m_tileAct, m_arrangeAct, m_minimizeAllAct});
    m_windowMenu->addSeparator();
    connect(m_windowMenu, &QMenu::aboutToShow, this, &TMainForm::updateWindowMenu);

    QMenu* help = menuBar()->addMenu(QStringLiteral("&Help"));
    help->addActions({m_viewHelpAct, m_aboutAct});
}

void TMainForm::createStatusBar() {
    setStatusBar(new HintBar(this));
    statusBar()->setSizeGripEnabled(true);
}

// Commands enabled only when they can act: the makers decide which window kinds this program
// has, the active child offers the commands that act on it.
void TMainForm::updateMenus() {
    QWidget* active = activeChild<QWidget>();
    const bool hasChildren = !childWindows().isEmpty();

    m_newBrowserAct->setEnabled(bool(m_kinds.newBrowser));
    m_newWebsiteAct->setEnabled(bool(m_kinds.newWebsite));
    m_newImageViewerAct->setEnabled(bool(m_kinds.newImageViewer));
    m_printAct->setEnabled(activeChildOffers(WindowCommand::Print));
    m_closeWindowAct->setEnabled(active != nullptr);
    const QList<QMdiSubWindow*> windows = childWindows();
    m_clearLogAct->setEnabled(std::any_of(windows.begin(), windows.end(), [](QMdiSubWindow* sub) {
        const auto* commands = qobject_cast<WindowCommands*>(sub->widget());
        return commands && commands->offeredCommands().testFlag(WindowCommand::ClearLog);
    }));
    m_checkVersionAct->setEnabled(!m_aboutBox.isNull());
    m_aboutAct->setEnabled(!m_aboutBox.isNull());
    m_refreshListingAct->setEnabled(false);
    m_editExclusionsAct->setEnabled(bool(m_kinds.newExclusionEditor));
    m_optionsAct->setEnabled(!m_optionsDialog.isNull());
    m_deleteAct->setEnabled(activeChildOffers(WindowCommand::DeleteImage));
    m_moveAct->setEnabled(activeChildOffers(WindowCommand::MoveImage));
    m_viewBookmarksAct->setEnabled(bool(m_kinds.newBookmarkList));
    m_addBookmarkAct->setEnabled(m_kinds.newBookmarkEdit &&
                                 activeChildOffers(WindowCommand::Bookmark));
    for (QAction* arrange : {m_cascadeAct, m_tileAct, m_arrangeAct, m_minimizeAllAct})
        arrange->setEnabled(hasChildren);
    m_viewHelpAct->setEnabled(bool(m_kinds.newBrowser));
}

// The window list beneath the Window menu's commands: one entry per child window, the active
// one checked, numbered for the keyboard like the frame's other mnemonics.
void TMainForm::updateWindowMenu() {
    for (QAction* old : m_windowListActs) {
        m_windowMenu->removeAction(old);
        old->deleteLater();
    }
    m_windowListActs.clear();

    const QList<QMdiSubWindow*> windows = childWindows();
    QMdiSubWindow* current = m_mdiArea->currentSubWindow();
    for (qsizetype i = 0; i < windows.size(); ++i) {
        QMdiSubWindow* sub = windows[i];
        QString title = sub->windowTitle();
        title.replace(QLatin1Char('&'), QStringLiteral("&&"));
        const QString caption = i < 9 ? QStringLiteral("&%1 %2").arg(i + 1).arg(title)
                                      : QStringLiteral("%1 %2").arg(i + 1).arg(title);
        QAction* entry = m_windowMenu->addAction(caption);
        entry->setCheckable(true);
        entry->setChecked(sub == current);
        entry->setStatusTip(QStringLiteral("Bring this window to the front"));
        QPointer<QMdiSubWindow> target = sub;
        connect(entry, &QAction::triggered, this, [this, target] {
            if (!target) return;
            if (target->isMinimized()) target->showNormal();
            m_mdiArea->setActiveSubWindow(target);
        });
        m_windowListActs.push_back(entry);
    }
}

// ---- Child windows ----------------------------------------------------------------------------

QList<QMdiSubWindow*> TMainForm::childWindows() const {
    return m_mdiArea->subWindowList(QMdiArea::CreationOrder);
}

WindowServices TMainForm::services() {
    return WindowServices{m_context, *this, this};
}

QMdiSubWindow* TMainForm::addChild(QWidget* child, ChildFrame::Style style) {
    if (!child) return nullptr;
    QMdiSubWindow* anchor = m_mdiArea->currentSubWindow();
    auto* sub = new ChildFrame(child, style);
    m_mdiArea->addSubWindow(sub);
    if (style == ChildFrame::Style::Dialog) sub->setFixedSize(sub->openingSize());
    // A window that deletes itself takes its sub-window frame along, later, since the frame may
    // be what is deleting it. The window that comes to the front then is shown as the user left
    // the area: maximised when the closed one was.
    connect(
        child, &QObject::destroyed, this,
        [this, frame = QPointer<QMdiSubWindow>(sub)] {
            if (!frame) return;
            const bool maximised = frame->isMaximized();
            m_mdiArea->removeSubWindow(frame);
            frame->deleteLater();
            QMdiSubWindow* next = m_mdiArea->currentSubWindow();
            if (!next && !childWindows().isEmpty()) {
                m_mdiArea->activatePreviousSubWindow();
                next = m_mdiArea->currentSubWindow();
            }
            if (maximised && next) next->showMaximized();
            updateMenus();
        },
        Qt::QueuedConnection);
    connect(sub, &QObject::destroyed, this, &TMainForm::updateMenus, Qt::QueuedConnection);
    child->show();
    if (m_mdiArea->isVisible())
        placeNewChild(sub, anchor);
    else
        m_unplaced.push_back(sub);
    sub->show();
    m_mdiArea->setActiveSubWindow(sub);
    updateMenus();
    return sub;
}

// A title bar's height: how far each window of a cascade stands from the one before.
int TMainForm::cascadeStep() const {
    return std::max(16, m_mdiArea->style()->pixelMetric(QStyle::PM_TitleBarHeight));
}

// Whether `sub` at its smallest fits the area with its top-left corner at `place`.
bool TMainForm::fitsAt(const QMdiSubWindow* sub, QPoint place) const {
    const QRect area = m_mdiArea->viewport()->rect();
    return area.contains(QRect(place, sub->minimumSizeHint()));
}

// Places `sub` at `place` at its opening size, shrunk to the area's edge where the window
// would reach beyond it, but never below what its controls need (the area scrolls then).
void TMainForm::setChildPlace(QMdiSubWindow* sub, QPoint place) {
    const QSize area = m_mdiArea->viewport()->size();
    const auto* frame = dynamic_cast<const ChildFrame*>(sub);
    const QSize opening = frame ? frame->openingSize() : sub->size();
    const QSize room(area.width() - place.x(), area.height() - place.y());
    sub->setGeometry(QRect(place, opening.boundedTo(room).expandedTo(sub->minimumSizeHint())));
}

// A new window stands one title bar down and right of the window that was in front, so that
// both title bars show; where it would not fit there it starts again at the area's top-left
// corner, unless the window in front stands there already (the area then scrolls to it).
void TMainForm::placeNewChild(QMdiSubWindow* sub, QMdiSubWindow* anchor) {
    const bool anchorShows = anchor && anchor != sub && anchor->isVisible() &&
                             !anchor->isMinimized() && !anchor->isMaximized();
    QPoint place(0, 0);
    if (anchorShows) {
        const int step = cascadeStep();
        place = anchor->pos() + QPoint(step, step);
        if (!fitsAt(sub, place) && anchor->pos() != QPoint(0, 0)) place = QPoint(0, 0);
    }
    setChildPlace(sub, place);
}

void TMainForm::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    QMdiSubWindow* anchor = nullptr;
    for (QMdiSubWindow* sub : std::exchange(m_unplaced, {})) {
        if (!sub) continue;
        placeNewChild(sub, anchor);
        anchor = sub;
    }
}

WindowCommands* TMainForm::activeCommands() const {
    return qobject_cast<WindowCommands*>(activeChild<QWidget>());
}

bool TMainForm::activeChildOffers(WindowCommand command) const {
    const WindowCommands* commands = activeCommands();
    return commands && commands->offeredCommands().testFlag(command);
}

void TMainForm::runOnActiveChild(WindowCommand command) {
    if (activeChildOffers(command)) activeCommands()->runCommand(command);
}

void TMainForm::runOnEveryChild(WindowCommand command) {
    const QList<QMdiSubWindow*> windows = childWindows();
    for (qsizetype i = windows.size() - 1; i >= 0; --i) {
        auto* commands = qobject_cast<WindowCommands*>(windows[i]->widget());
        if (commands && commands->offeredCommands().testFlag(command))
            commands->runCommand(command);
    }
}

void TMainForm::followActiveChild() {
    disconnect(m_activeNotice);
    if (WindowCommands* commands = activeCommands())
        if (CommandNotice* notice = commands->commandNotice())
            m_activeNotice =
                connect(notice, &CommandNotice::changed, this, &TMainForm::updateMenus);
    updateMenus();
}

void TMainForm::openCrawlWindow(const widgets::CrawlWindowRequest& request) {
    if (m_kinds.newWebsite) addChild(m_kinds.newWebsite(services(), request));
}

void TMainForm::openBrowser(const std::string& url) {
    if (m_kinds.newBrowser) addChild(m_kinds.newBrowser(services(), url));
}

void TMainForm::showChild(QWidget* window) {
    addChild(window, ChildFrame::Style::Dialog);
}

// ---- Commands ---------------------------------------------------------------------------------

void TMainForm::newBrowserWindow() {
    openBrowser({});
}

void TMainForm::newWebsite() {
    openCrawlWindow({});
}

void TMainForm::newImageViewer() {
    if (m_kinds.newImageViewer) addChild(m_kinds.newImageViewer(services()));
}

void TMainForm::printDocument() {
    runOnActiveChild(WindowCommand::Print);
}

void TMainForm::closeActiveWindow() {
    if (QMdiSubWindow* sub = m_mdiArea->currentSubWindow()) sub->close();
}

void TMainForm::clearCache() {
    m_context.cache.Clear();
}

void TMainForm::clearLog() {
    runOnEveryChild(WindowCommand::ClearLog);
}

// The stored history is rewritten at once, so that a crash later cannot bring it back.
void TMainForm::clearHistory() {
    m_context.urlHistory.items.clear();
    runOnEveryChild(WindowCommand::ClearUrlBox);
    storeGeometry();
    reportMessages(m_context.saveSettings());
}

void TMainForm::checkForNewerVersion() {
    showDialog(m_aboutBox);
}

void TMainForm::toggleFitImages() {
    m_fitImagesAct->trigger();
}

void TMainForm::applyFitImages(bool fit) {
    m_context.settings.fitToScreen = fit;
    runOnEveryChild(WindowCommand::FitImage);
}

void TMainForm::editExclusionList() {
    if (m_kinds.newExclusionEditor) addChild(m_kinds.newExclusionEditor(services()));
}

void TMainForm::showOptions() {
    showDialog(m_optionsDialog);
}

void TMainForm::deleteImage() {
    runOnActiveChild(WindowCommand::DeleteImage);
}

void TMainForm::moveImage() {
    runOnActiveChild(WindowCommand::MoveImage);
}

void TMainForm::viewBookmarks() {
    if (m_kinds.newBookmarkList) addChild(m_kinds.newBookmarkList(services()));
}

void TMainForm::addBookmark() {
    if (!m_kinds.newBookmarkEdit || !activeChildOffers(WindowCommand::Bookmark)) return;
    QDialog* dialog = m_kinds.newBookmarkEdit(services(), activeCommands()->bookmarkUrl());
    if (!dialog) return;
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    showChild(dialog);
}

// Every window that is not minimised, one title bar down and right of the one before, at its
// opening size as far as the area allows; the active window comes last, in front. Where the
// next window would reach past the area's bottom, a new run starts at the top, one step right
// of where the last run started.
void TMainForm::cascade() {
    QList<QMdiSubWindow*> windows;
    for (QMdiSubWindow* sub : childWindows())
        if (sub->isVisible() && !sub->isMinimized()) windows.append(sub);
    if (QMdiSubWindow* active = m_mdiArea->currentSubWindow(); windows.removeOne(active))
        windows.append(active);
    const int step = cascadeStep();
    QPoint runStart(0, 0);
    QPoint place = runStart;
    for (QMdiSubWindow* sub : windows) {
        if (sub->isMaximized()) sub->showNormal();
        if (place != runStart && !fitsAt(sub, place)) {
            runStart += QPoint(step, 0);
            place = runStart;
        }
        setChildPlace(sub, place);
        sub->raise();
        place += QPoint(step, step);
    }
}

// Side by side: every child that is not minimised gets a column of the full height, the
// columns sharing the area's width. A window never gets narrower or lower than its controls
// need (its captions would be cut); the area then scrolls to what lies beyond its edges.
void TMainForm::tileSideBySide() {
    QList<QMdiSubWindow*> columns;
    for (QMdiSubWindow* sub : childWindows())
        if (sub->isVisible() && !sub->isMinimized()) columns.append(sub);
    if (columns.isEmpty()) return;
    for (QMdiSubWindow* sub : columns)
        if (sub->isMaximized()) sub->showNormal();
    const QSize area = tilingArea(columns);
    const int count = static_cast<int>(columns.size());
    const int share = std::max(1, area.width() / count);
    int x = 0;
    for (int i = 0; i < count; ++i) {
        QMdiSubWindow* sub = columns[i];
        const QSize least = sub->minimumSizeHint();
        const int width = std::max(i == count - 1 ? area.width() - x : share, least.width());
        sub->setGeometry(x, 0, width, std::max(area.height(), least.height()));
        x += width;
    }
}

// The room for tiling `columns`: the area without scroll bars, less the room of the scroll bar
// that columns wider or higher than the area will need.
QSize TMainForm::tilingArea(const QList<QMdiSubWindow*>& columns) const {
    QSize area = m_mdiArea->maximumViewportSize();
    const int share = std::max(1, area.width() / static_cast<int>(columns.size()));
    int width = 0;
    int height = 0;
    for (const QMdiSubWindow* sub : columns) {
        width += std::max(share, sub->minimumSizeHint().width());
        height = std::max(height, sub->minimumSizeHint().height());
    }
    const int bar = m_mdiArea->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    const bool wide = width > area.width();
    const bool high = height > area.height() - (wide ? bar : 0);
    return QSize(area.width() - (high ? bar : 0), area.height() - (wide ? bar : 0));
}

// Minimised children in rows along the bottom of the area, left to right.
void TMainForm::arrangeIcons() {
    const QRect area = m_mdiArea->viewport()->rect();
    int x = 0;
    int y = area.height();
    int rowHeight = 0;
    for (QMdiSubWindow* sub : childWindows()) {
        if (!sub->isMinimized()) continue;
        const QSize size = sub->size();
        if (x > 0 && x + size.width() > area.width()) {
            x = 0;
            y -= rowHeight;
            rowHeight = 0;
        }
        rowHeight = std::max(rowHeight, size.height());
        sub->move(x, y - size.height());
        x += size.width();
    }
}

void TMainForm::minimizeAll() {
    const QList<QMdiSubWindow*> windows = childWindows();
    for (qsizetype i = windows.size() - 1; i >= 0; --i)
        windows[i]->showMinimized();
}

std::string TMainForm::helpUrl() const {
    std::string page = m_context.settings.HomePage;
    if (page.empty()) page = TSettings::kDefaultHomePage;
    if (page.back() != '/') page += '/';
    return page + "helpv21.html";
}

void TMainForm::viewHelp() {
    openBrowser(helpUrl());
}

void TMainForm::showAbout() {
    showDialog(m_aboutBox);
}

void TMainForm::showDialog(QDialog* dialog) {
    if (dialog) dialog->open();
}

QMessageBox* TMainForm::reportMessages(const std::vector<std::string>& messages) {
    if (messages.empty()) return nullptr;
    QStringList lines;
    for (const std::string& message : messages)
        lines << QString::fromUtf8(message);
    auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Vornak!"),
                                lines.join(QStringLiteral("\n\n")), QMessageBox::Ok, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
    return box;
}

// ---- Keys ------------------------------------------------------------------------------------

// Before a key's shortcut fires, the control with the focus may claim the key for itself. In a
// text field the editing keys are the field's (Ctrl+A selects its text, Ctrl+C copies it, even
// in a read-only log) although the menus bind some of them too; every other shortcut of the
// frame's menus is the frame's, from any control (a text field takes Ctrl+E, Ctrl+K and more
// for moving its cursor and deleting, and the menu command would never come). True: the
// control does not see the key's claim.
bool TMainForm::keepsShortcutForFrame(QObject* watched, QEvent* event) const {
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || !isAncestorOf(widget)) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    if (isEditingKey(key)) {
        if (!isTextField(widget)) return false;
        key->accept();
        return true;
    }
    const QKeySequence pressed(key->keyCombination());
    for (const QAction* action : findChildren<QAction*>(Qt::FindDirectChildrenOnly))
        if (action->isEnabled() && action->shortcuts().contains(pressed)) return true;
    return false;
}

// ---- Close and exit ---------------------------------------------------------------------------

// Every child's close query runs first (a crawl window stops its request there); then the
// settings and the exclusion list are written. No child can keep the frame open. When a save
// fails, the frame stays until the user has read why, then closes without saving again.
void TMainForm::closeEvent(QCloseEvent* event) {
    if (m_closing) {
        event->accept();
        return;
    }
    m_mdiArea->closeAllSubWindows();
    storeGeometry();
    const std::vector<std::string> messages = m_context.shutDown();
    m_closing = true;
    if (messages.empty()) {
        event->accept();
        return;
    }
    event->ignore();
    QMessageBox* box = reportMessages(messages);
    connect(box, &QDialog::finished, this, &QWidget::close, Qt::QueuedConnection);
}

bool TMainForm::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::ShortcutOverride) return keepsShortcutForFrame(watched, event);
    if (event->type() != QEvent::Enter && event->type() != QEvent::Leave)
        return QMainWindow::eventFilter(watched, event);
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || widget->toolTip().isEmpty() || !widget->statusTip().isEmpty() ||
        !isAncestorOf(widget))
        return QMainWindow::eventFilter(watched, event);
    if (event->type() == QEvent::Enter)
        statusBar()->showMessage(widget->toolTip());
    else
        statusBar()->clearMessage();
    return QMainWindow::eventFilter(watched, event);
}

} // namespace vornak::shell
