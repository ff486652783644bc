#pragma once
// TBrowserForm: the browser window. It shows web pages in a TFrameBrowser and hands every
// document and picture the component asks for to its BrowserSession (browser/BrowserSession.h),
// which fetches them through the program-wide document cache and cookie store; the window shows
// what the session reports in the display, the URL box and the status bar. A right-click menu
// starts crawl windows on the link under the mouse, excludes its site, opens it in another
// browser window or copies it.
//
// Nothing here waits in a nested event loop: a document request is answered when its fetch
// completes (the user sees the same order of status texts as a waiting fetch would give), the
// login prompt answers through its finished signal. The window may be closed at any moment;
// its session, and with it every pending completion, goes with it.

#include "browser/BrowserSession.h"
#include "htmlview/FrameBrowser.h"
#include "widgets/WindowCommands.h"

#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QAction;
class QComboBox;
class QLabel;
class QMenu;
class QProgressBar;
class QPushButton;
class QStatusBar;

namespace vornak::shell {
class AppContext;
}

namespace vornak::widgets {
class Desktop;
}

namespace vornak::browser {

class TBrowserForm : public QWidget, public widgets::WindowCommands {
    Q_OBJECT
    Q_INTERFACES(vornak::widgets::WindowCommands)
  public:
    // `context` and `desktop` outlive the window (the main window owns both). `desktop` may be
    // null: the crawl and new-window commands then do nothing.
    TBrowserForm(shell::AppContext& context, widgets::Desktop* desktop, QWidget* parent = nullptr);
    ~TBrowserForm() override;

    // ---- What the main window asks of a browser window.
    QString urlText() const;
    // Put `url` into the URL box and act as Go.
    void openUrl(const QString& url);
    // The main window's "Clear History": empty the URL box, text and list.
    void clearUrlBox();
    // Print the displayed document, pages first to last; returns the PDF written when no
    // printer exists ("" when a printer took it), nullopt on failure.
    std::optional<QString> print(int firstPage = 1, int lastPage = 9999);

    // widgets::WindowCommands: Print, Clear History and Add This Site.
    widgets::WindowCommandSet offeredCommands() const override;
    void runCommand(widgets::WindowCommand command) override;
    std::string bookmarkUrl() const override;

    // ---- State, for the frame and for tests.
    QString statusText() const;
    QString progressText() const;
    const std::vector<std::string>& history() const { return m_history; }
    int historyPos() const { return m_historyPos; }
    const std::string& rightClickURL() const { return m_rightClickURL; }
    std::size_t pendingImageCount() const { return m_session->pendingPictureCount(); }
    // What fetches the window's documents and pictures.
    const BrowserSession& session() const { return *m_session; }

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    // ---- Controls. Each keeps its described name as its object name (given beside it where it
    // differs from the member's): the tests find controls by it.
    QComboBox* urlSelector = nullptr;
    QPushButton* goButton = nullptr;            // "Button1"
    QPushButton* stopButton = nullptr;          // "Button5"
    QPushButton* backButton = nullptr;          // "Button2"
    QPushButton* forwardButton = nullptr;       // "Button3"
    QPushButton* skarfButton = nullptr;         // "Button4": Skarf this page
    htmlview::TFrameBrowser* display = nullptr; // "FrameBrowser1"
    QStatusBar* statusBar = nullptr;            // "StatusBar1"
    QLabel* progressLabel = nullptr;
    QProgressBar* progressBar = nullptr; // "ProgressBar1"
    // The right-click menu on a link ("PopupMenu1") and its commands.
    QMenu* linkMenu = nullptr;
    QAction* skarfNowAct = nullptr;         // "mnuSkarfDefault"
    QAction* skarfConfigureAct = nullptr;   // "mnuSkarfConfigure"
    QAction* skarfUpTo1ClickAct = nullptr;  // "mnuUpTo1Click"
    QAction* skarfUpTo2ClicksAct = nullptr; // "mnuUpTo2Clicks"
    QAction* skarfOnly1ClickAct = nullptr;  // "mnuOnly1Click"
    QAction* skarfOnly2ClicksAct = nullptr; // "mnuOnly2Clicks"
    QAction* excludeAct = nullptr;          // "mnuExclude"
    QAction* newBrowserAct = nullptr;       // "mnuNewBrowser"
    QAction* copyUrlAct = nullptr;          // "mnuCopyUrl"

    void createControls();
    void createPopupMenu();
    void bindSession();

    // Commands.
    void goClick();
    void backClick();
    void forwardClick();
    void stopClick();
    void skarfClick(); // Skarf this page
    void urlTextChanged(const QString& text);

    void pushHistory(const std::string& url);
    void navigate();
    void finishNavigation();
    void setStatus(const QString& text);

    // Documents.
    void documentRequested(const htmlview::TGetPostRequest& request);
    void showDocument(const DocumentAnswer& answer);
    // length < 0: nothing under way, the bar and its label empty.
    void showProgress(std::int64_t received, std::int64_t length);

    // Pictures.
    htmlview::TImageStream pictureRequested(htmlview::THtmlViewer* viewer, const QString& src);

    // Links and the right-click menu.
    void linkClicked(const QString& url);
    void linkCovered(const QString& url);
    void displayRightClicked(htmlview::THtmlViewer* viewer,
                             const htmlview::TRightClickParameters& parameters);
    void openCrawlWindow(const std::string& url, std::optional<int> depth, bool startNow);
    void excludeClick();
    void newBrowserClick();
    void copyUrlClick();

    shell::AppContext& m_context;
    widgets::Desktop* m_desktop;
    std::unique_ptr<BrowserSession> m_session;
    QLabel* m_statusLabel = nullptr;

    std::vector<std::string> m_history;
    int m_historyPos = 0;
    std::string m_rightClickURL;
    bool m_navigationPending = false;      // Go, Back or Forward waits for its page
    std::uint64_t m_navigationRequest = 0; // the component's request for that page, once asked
    bool m_fetchingPageDocument = false;   // the document under way is the page's, not a frame's
    QPointer<QWidget> m_loginPrompt;
};

} // namespace vornak::browser
