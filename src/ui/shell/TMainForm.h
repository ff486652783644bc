#pragma once
// The main window: the frame in which every other window of the program lives as a child
// window. It owns the program-wide objects (through its AppContext) for the whole run, carries
// the menu bar of program-wide commands, and saves the settings and the exclusion list when it
// closes.

#include "shell/AppContext.h"
#include "ui/shell/ChildFrame.h"
#include "ui/shell/WindowKinds.h"
#include "widgets/Desktop.h"
#include "widgets/WindowCommands.h"

#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPointer>

#include <functional>

#include <string>
#include <vector>

class QAction;
class QMenu;
class QMessageBox;

namespace vornak::shell {

class TMainForm : public QMainWindow, public widgets::Desktop {
    Q_OBJECT

  public:
    // Where the frame keeps its files; empty members take the program's defaults (the key file
    // of KeyFile::defaultPath(), which honours VORNAK_REGISTRY, and the current directory).
    struct Places {
        std::string keyPath;
        std::string startDir;
    };

    // Builds the controls only; startUp() does the rest of the start-up.
    explicit TMainForm(WindowKinds kinds = builtInWindowKinds(), Places places = {},
                       QWidget* parent = nullptr);
    ~TMainForm() override;

    // Start-up, in order: the exclusion list and the history, the settings with the window's
    // place, size and state, the check mark of "Fit Images to Screen", the hidden options dialog
    // and about box, then the start-up windows by their settings (image viewer, crawl window,
    // browser). Messages for the user (an unreadable exclusion file, a damaged settings file)
    // are shown once the frame is visible. Call once, before show().
    void startUp();
    // Shows the frame in the window state that the settings gave it.
    void showAsSettingsSay();
    // Offers the crawls that were cut short (ResumeOffer); nothing when there are none. Called
    // once the frame shows.
    void offerKeptCrawls();

    // The frame's size and place on a screen with this free area when the settings hold none
    // (or a place that no screen shows).
    static QSize sizeForScreen(const QRect& available);
    static QPoint placeForScreen(const QRect& available, QSize size);
    // The frame's smallest size on a screen with this free area.
    static QSize minimumSizeForScreen(const QRect& available);
    // The bounds (place of the outer frame, size of the client area) that stored bounds give on
    // the screen with this free area; `shown` says whether that screen shows the stored place.
    static QRect boundsForScreen(const QRect& available, const QRect& stored, bool shown);

    AppContext& context() { return m_context; }
    // The online help page that "View help" opens: "helpv21.html" on our home page.
    std::string helpUrl() const;

    // Child windows, in the order the area keeps them (creation order).
    QList<QMdiSubWindow*> childWindows() const;
    int childCount() const { return static_cast<int>(childWindows().size()); }
    // The widget of the active child window, when it is a T. The active child stays the same
    // while another program has the focus.
    template <typename T> T* activeChild() const {
        QMdiSubWindow* sub = m_mdiArea->currentSubWindow();
        return sub ? qobject_cast<T*>(sub->widget()) : nullptr;
    }

    // widgets::Desktop
    void openCrawlWindow(const widgets::CrawlWindowRequest& request) override;
    void openBrowser(const std::string& url) override;
    bool browserAvailable() const override { return bool(m_kinds.newBrowser); }
    void showChild(QWidget* window) override;

    // The menu commands (public so that tests can run them as the menu does).
    void newBrowserWindow();
    void newWebsite();
    void newImageViewer();
    void printDocument();
    void closeActiveWindow();
    void clearCache();
    void clearLog();
    void clearHistory();
    void checkForNewerVersion();
    void toggleFitImages(); // as the menu item does: flips its check mark
    void editExclusionList();
    void showOptions();
    void deleteImage();
    void moveImage();
    void viewBookmarks();
    void addBookmark();
    void cascade();
    void tileSideBySide();
    void arrangeIcons();
    void minimizeAll();
    void viewHelp();
    void showAbout();

  protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    // Shows the hint (tool tip) of the control under the mouse in the status bar, for controls
    // of the frame and its child windows that carry no status tip of their own.
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void createActions();
    void createMenus();
    void createStatusBar();
    QAction* addCommand(const QString& caption, const QString& hint, QChar key,
                        void (TMainForm::*slot)());

    void applyLoadedGeometry();
    void storeGeometry();
    void openStartUpWindows();
    QMessageBox* reportMessages(const std::vector<std::string>& messages);
    void showDialog(QDialog* dialog);

    QMdiSubWindow* addChild(QWidget* child, ChildFrame::Style style = ChildFrame::Style::Window);
    void placeNewChild(QMdiSubWindow* sub, QMdiSubWindow* anchor);
    void setChildPlace(QMdiSubWindow* sub, QPoint place);
    bool fitsAt(const QMdiSubWindow* sub, QPoint place) const;
    int cascadeStep() const;
    QSize tilingArea(const QList<QMdiSubWindow*>& columns) const;
    // The commands of the active child; null when there is none or it offers none.
    widgets::WindowCommands* activeCommands() const;
    // Runs `command` on every child window that offers it, from the last to the first.
    void runOnEveryChild(widgets::WindowCommand command);
    // Runs `command` on the active child, when it offers it.
    void runOnActiveChild(widgets::WindowCommand command);
    bool activeChildOffers(widgets::WindowCommand command) const;
    // The active child changed: its notice, not the last one's, updates the menus.
    void followActiveChild();
    WindowServices services();

    void applyFitImages(bool fit);
    // Also called for a key's shortcut: in a text field the editing keys are the field's, every
    // other shortcut of the frame is the frame's.
    bool keepsShortcutForFrame(QObject* watched, QEvent* event) const;
    void updateMenus();
    void updateWindowMenu();

    WindowKinds m_kinds;
    AppContext m_context;

    QMdiArea* m_mdiArea = nullptr;
    QPointer<QDialog> m_optionsDialog;
    QPointer<QDialog> m_aboutBox;
    QMetaObject::Connection m_activeNotice; // the active child's notice -> updateMenus
    std::vector<std::string> m_startUpMessages;
    std::vector<QPointer<QMdiSubWindow>> m_unplaced; // made before the frame was first shown
    bool m_closing = false; // the close went through its saves; the next close is final

    QMenu* m_windowMenu = nullptr;
    std::vector<QAction*> m_windowListActs; // the window menu's list of child windows
    QAction* m_newBrowserAct = nullptr;
    QAction* m_newWebsiteAct = nullptr;
    QAction* m_newImageViewerAct = nullptr;
    QAction* m_printAct = nullptr;
    QAction* m_closeWindowAct = nullptr;
    QAction* m_clearCacheAct = nullptr;
    QAction* m_clearLogAct = nullptr;
    QAction* m_clearHistoryAct = nullptr;
    QAction* m_checkVersionAct = nullptr;
    QAction* m_exitAct = nullptr;
    QAction* m_fitImagesAct = nullptr;
    QAction* m_refreshListingAct = nullptr;
    QAction* m_editExclusionsAct = nullptr;
    QAction* m_optionsAct = nullptr;
    QAction* m_deleteAct = nullptr;
    QAction* m_moveAct = nullptr;
    QAction* m_viewBookmarksAct = nullptr;
    QAction* m_addBookmarkAct = nullptr;
    QAction* m_cascadeAct = nullptr;
    QAction* m_tileAct = nullptr;
    QAction* m_arrangeAct = nullptr;
    QAction* m_minimizeAllAct = nullptr;
    QAction* m_viewHelpAct = nullptr;
    QAction* m_aboutAct = nullptr;
};

} // namespace vornak::shell
