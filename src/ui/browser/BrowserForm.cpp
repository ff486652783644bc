/*
 * Implements a browser window: a URL box with Go, Stop, Back, Forward and Skarf buttons, an
 * htmlview frame browser, and a status bar with progress. The display asks for documents and
 * pictures through callbacks. The form hands those requests to its `BrowserSession`, whose
 * callbacks feed answers, status, progress and login questions back into the display and controls.
 * The form keeps its own back/forward list in `m_history`/`m_historyPos`. From `navigate` until
 * the top viewer's first requested document is answered, a navigation is pending;
 * `finishNavigation` then puts the URL at the head of the box's list and the program's URL
 * history. A right-click stores the link's URL, which the context-menu actions use to open crawl
 * windows, a new browser, exclusions or the clipboard. Actions that open windows need a non-null
 * `m_desktop`.
 */
#include "ui/browser/BrowserForm.h"

#include "browser/BrowserSession.h"
#include "crawl/CrawlOptions.h"
#include "crawl/SaveDirectory.h"
#include "crawl/UrlHistory.h"
#include "net/TransferProgress.h"
#include "net/UrlScheme.h"
#include "shell/AppContext.h"
#include "widgets/Authenticate.h"
#include "widgets/Desktop.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QCursor>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QVBoxLayout>

#include <algorithm>

namespace vornak::browser {

using htmlview::ThtmlFileType;

namespace {

// The two mappings translate one-to-one between the session's document kinds and the viewer's file
// types. The return after each switch is reached only by a value outside the listed enumerators,
// and then falls back to HTML.
ThtmlFileType fileTypeOf(DocumentKind kind) {
    switch (kind) {
    case DocumentKind::Html:
        return htmlview::HTMLType;
    case DocumentKind::Text:
        return htmlview::TextType;
    case DocumentKind::Image:
        return htmlview::ImgType;
    case DocumentKind::Other:
        return htmlview::OtherType;
    }
    return htmlview::HTMLType;
}

DocumentKind kindOf(ThtmlFileType type) {
    switch (type) {
    case htmlview::HTMLType:
        return DocumentKind::Html;
    case htmlview::TextType:
        return DocumentKind::Text;
    case htmlview::ImgType:
        return DocumentKind::Image;
    case htmlview::OtherType:
        return DocumentKind::Other;
    }
    return DocumentKind::Html;
}

// `QByteArray`'s pointer-and-size constructor copies the bytes, so the result does not depend on
// the `string_view`'s storage.
QByteArray bytesOf(std::string_view bytes) {
    return QByteArray(bytes.data(), qsizetype(bytes.size()));
}

BrowserSettings sessionSettings(const shell::TSettings& s) {
    return {.secureSites = s.SecureSites, .proxy = net::ProxySettingOf(s)};
}

QString qs(const std::string& text) {
    return QString::fromUtf8(text);
}

} // namespace

TBrowserForm::TBrowserForm(shell::AppContext& context, widgets::Desktop* desktop, QWidget* parent)
    : QWidget(parent), m_context(context), m_desktop(desktop),
      m_session(std::make_unique<BrowserSession>(context.cache, context.cookies, [&context] {
          // The session gets a function instead of a snapshot. Each call rebuilds the settings
          // from the live context, so later changes to secure sites or proxy take effect.
          return sessionSettings(context.settings);
      })) {
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Browser"));
    createControls();
    createPopupMenu();
    bindSession();
    for (const std::string& url : m_context.urlHistory.items)
        if (!url.empty()) urlSelector->addItem(qs(url));
    if (urlSelector->count() > 0) urlSelector->setCurrentIndex(0);
    // Called directly so the caption is set even when the list is empty and no text-change signal
    // arrives.
    urlTextChanged(urlSelector->currentText());
    resize(628, 450);
}

TBrowserForm::~TBrowserForm() {
    // The session goes first, while everything its handlers touch is still whole; then the
    // component's viewers, so no event of theirs reaches a half-destroyed window.
    m_session.reset();
    delete display;
    display = nullptr;
}

// ---- controls

void TBrowserForm::createControls() {
    auto* urlLabel = new QLabel(QStringLiteral("&URL:"), this);
    urlSelector = new QComboBox(this);
    urlSelector->setObjectName(QStringLiteral("urlSelector"));
    urlSelector->setEditable(true);
    urlSelector->setInsertPolicy(QComboBox::NoInsert);
    urlSelector->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Room for a whole address of the usual length; the window opens wide enough to give it.
    urlSelector->setMinimumWidth(urlSelector->fontMetrics().averageCharWidth() * 55);
    urlSelector->setToolTip(QStringLiteral("Type in a URL or select from the list"));
    urlSelector->setStatusTip(urlSelector->toolTip());
    // Enter in the URL box is Go, and nothing else (with NoInsert the box adds no item itself).
    // The signal, not a filter on the text field: a key press reaches the box, which hands it
    // to its text field directly, past any filter there.
    connect(urlSelector->lineEdit(), &QLineEdit::returnPressed, this, &TBrowserForm::goClick);
    urlLabel->setBuddy(urlSelector);
    connect(urlSelector, &QComboBox::editTextChanged, this, &TBrowserForm::urlTextChanged);

    // Each button gets its object name and a tool tip reused as status tip. It is not an
    // auto-default button, and its click is connected to the given slot.
    auto button = [this](const char* name, const char* caption, const char* hint,
                         void (TBrowserForm::*slot)()) {
        auto* b = new QPushButton(QString::fromUtf8(caption), this);
        b->setObjectName(QString::fromLatin1(name));
        b->setToolTip(QString::fromUtf8(hint));
        b->setStatusTip(b->toolTip());
        b->setAutoDefault(false);
        connect(b, &QPushButton::clicked, this, slot);
        return b;
    };
    goButton = button("Button1", "&Go", "Display the specified URL.", &TBrowserForm::goClick);
    stopButton = button("Button5", "&Stop", "Abort download.", &TBrowserForm::stopClick);
    backButton =
        button("Button2", "B&ack", "Go back to the last viewed page.", &TBrowserForm::backClick);
    forwardButton = button("Button3", "Fw&d", "Go forward to the page you just Back'd from",
                           &TBrowserForm::forwardClick);
    skarfButton =
        button("Button4", "S&karf this page",
               "Set options to download the images off this website.", &TBrowserForm::skarfClick);

    auto* top = new QHBoxLayout;
    top->addWidget(urlLabel);
    top->addWidget(urlSelector, 1);
    for (QPushButton* b : {goButton, stopButton, backButton, forwardButton, skarfButton})
        top->addWidget(b);

    display = new htmlview::TFrameBrowser(this);
    display->setObjectName(QStringLiteral("FrameBrowser1"));
    display->HistoryMaxCount = 50;
    display->DefFontName = QStringLiteral("Times New Roman");
    display->DefPreFontName = QStringLiteral("Courier New");
    display->PrintMarginLeft = display->PrintMarginTop = 2.0;
    display->PrintMarginRight = display->PrintMarginBottom = 2.0;
    display->NoSelect = false;

    statusBar = new QStatusBar(this);
    statusBar->setObjectName(QStringLiteral("StatusBar1"));
    statusBar->setSizeGripEnabled(false);
    m_statusLabel = new QLabel(this);
    statusBar->addWidget(m_statusLabel, 1);
    progressLabel = new QLabel(this);
    progressLabel->setObjectName(QStringLiteral("progressLabel"));
    progressLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // As wide as a long progress text, so the status bar layout does not shift as the numbers
    // change.
    progressLabel->setMinimumWidth(
        progressLabel->fontMetrics().horizontalAdvance(QStringLiteral("100% of 99999 Kb")));
    progressBar = new QProgressBar(this);
    progressBar->setObjectName(QStringLiteral("ProgressBar1"));
    // Only a starting range. `showProgress` resets the maximum to each transfer's length.
    progressBar->setRange(0, 100);
    progressBar->setValue(0);
    progressBar->setTextVisible(false);
    progressBar->setMaximumWidth(150);
    progressBar->setToolTip(
        QStringLiteral("Displays how much of current file has been downloaded"));
    progressBar->setStatusTip(progressBar->toolTip());
    statusBar->addPermanentWidget(progressLabel);
    statusBar->addPermanentWidget(progressBar);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 0);
    layout->addLayout(top);
    layout->addWidget(display, 1);
    layout->addWidget(statusBar);

    setTabOrder(urlSelector, goButton);
    setTabOrder(goButton, stopButton);
    setTabOrder(stopButton, backButton);
    setTabOrder(backButton, forwardButton);
    setTabOrder(forwardButton, skarfButton);
    setTabOrder(skarfButton, display);

    // The display's events are routed to form methods: document and picture requests to the
    // session, and link hover, click and right-click to the status bar, history and menu.
    display->OnGetPostRequest = [this](htmlview::TFrameBrowser&,
                                       const htmlview::TGetPostRequest& request) {
        documentRequested(request);
    };
    display->OnImageRequest = [this](htmlview::TFrameBrowser&, htmlview::THtmlViewer* viewer,
                                     const QString& src) { return pictureRequested(viewer, src); };
    display->OnHotSpotTargetClick = [this](htmlview::TFrameBrowser&, htmlview::THtmlViewer*,
                                           const QString&, const QString& url,
                                           bool&) { linkClicked(url); };
    display->OnHotSpotTargetCovered = [this](htmlview::TFrameBrowser&, htmlview::THtmlViewer*,
                                             const QString&,
                                             const QString& url) { linkCovered(url); };
    display->OnRightClick = [this](htmlview::TFrameBrowser&, htmlview::THtmlViewer* viewer,
                                   const htmlview::TRightClickParameters& parameters) {
        displayRightClicked(viewer, parameters);
    };
}

void TBrowserForm::createPopupMenu() {
    linkMenu = new QMenu(this);
    linkMenu->setObjectName(QStringLiteral("PopupMenu1"));
    auto add = [this](QMenu* menu, const char* name, const char* caption, auto handler) {
        QAction* action = menu->addAction(QString::fromUtf8(caption));
        action->setObjectName(QString::fromLatin1(name));
        connect(action, &QAction::triggered, this, handler);
        return action;
    };
    // Builds one slot per menu entry that reads `m_rightClickURL` when triggered, so it acts on
    // the link of the latest right-click. For example, "Up to 2 clicks" opens a crawl with
    // `kDepthOneClick` and starts it at once. "Configure first" passes `kDepthThisPage` with
    // `startNow` false, so the options stay visible.
    auto skarf = [this](std::optional<int> depth, bool startNow) {
        return [this, depth, startNow] {
            if (!m_rightClickURL.empty()) openCrawlWindow(m_rightClickURL, depth, startNow);
        };
    };
    skarfNowAct = add(linkMenu, "mnuSkarfDefault", "&Start Skarfing this URL (Default options)",
                      skarf(std::nullopt, true));
    skarfConfigureAct = add(linkMenu, "mnuSkarfConfigure", "&Skarf this URL (configure first)",
                            skarf(crawl::kDepthThisPage, false));
    QMenu* sub = linkMenu->addMenu(QStringLiteral("Start Skarfing &this URL"));
    skarfUpTo1ClickAct =
        add(sub, "mnuUpTo1Click", "Up to 1 click", skarf(crawl::kDepthThisPage, true));
    skarfUpTo2ClicksAct =
        add(sub, "mnuUpTo2Clicks", "Up to 2 clicks", skarf(crawl::kDepthOneClick, true));
    skarfOnly1ClickAct =
        add(sub, "mnuOnly1Click", "Only 1 click away", skarf(crawl::kDepthOnlyOneClick, true));
    skarfOnly2ClicksAct =
        add(sub, "mnuOnly2Clicks", "Only 2 clicks away", skarf(crawl::kDepthOnlyTwoClicks, true));
    excludeAct =
        add(linkMenu, "mnuExclude", "E&xclude this URL from Skarfing", &TBrowserForm::excludeClick);
    newBrowserAct = add(linkMenu, "mnuNewBrowser", "View in new browser window",
                        &TBrowserForm::newBrowserClick);
    copyUrlAct = add(linkMenu, "mnuCopyUrl", "Copy URL to clipboard", &TBrowserForm::copyUrlClick);
}

void TBrowserForm::bindSession() {
    m_session->OnStatus = [this](BrowserSession&, const std::string& text) { setStatus(qs(text)); };
    m_session->OnProgress = [this](BrowserSession&, std::int64_t received, std::int64_t length) {
        showProgress(received, length);
    };
    // The address is the page's: a frame's document (and its relocation) leaves it alone, so
    // the URL box, the caption, the bookmark and the crawl all keep the page the user opened.
    m_session->OnAddressChange = [this](BrowserSession&, const std::string& url) {
        if (m_fetchingPageDocument) urlSelector->setEditText(qs(url));
    };
    m_session->OnDocument = [this](BrowserSession&, const DocumentAnswer& answer) {
        showDocument(answer);
    };
    m_session->OnPicture = [this](BrowserSession&, std::uintptr_t asker, const std::string& url,
                                  std::string_view bytes) {
        // The asker is a viewer of the display; it checks that the viewer still lives.
        display->InsertImage(reinterpret_cast<htmlview::THtmlViewer*>(asker), qs(url),
                             bytesOf(bytes));
    };
    // The dialog's handle is kept in `m_loginPrompt`. A cancelled dialog answers the session with
    // no credentials; an accepted one answers with the login and password converted to standard
    // strings.
    m_session->OnLoginWanted = [this](BrowserSession&, BrowserSession::LoginAnswer answer) {
        m_loginPrompt = widgets::askLogin(
            this,
            [answer](const widgets::LoginAnswer& given) {
                if (!given.accepted) return answer(std::nullopt);
                answer(Credentials{given.login.toStdString(), given.password.toStdString()});
            },
            QString::fromStdString(m_session->loginQuestion().text()));
    };
}

void TBrowserForm::urlTextChanged(const QString& text) {
    // For example, text "abc" gives the caption "Browser (abc)".
    setWindowTitle(QStringLiteral("Browser (") + text + u')');
}

QString TBrowserForm::urlText() const {
    return urlSelector->currentText();
}

widgets::WindowCommandSet TBrowserForm::offeredCommands() const {
    return widgets::WindowCommand::Print | widgets::WindowCommand::ClearUrlBox |
           widgets::WindowCommand::Bookmark;
}

void TBrowserForm::runCommand(widgets::WindowCommand command) {
    // Pages 1 to 9999 is the widest range passed; the print result is discarded. Only Print and
    // Clear URL box are acted on here.
    if (command == widgets::WindowCommand::Print) (void)print(1, 9999);
    if (command == widgets::WindowCommand::ClearUrlBox) clearUrlBox();
}

std::string TBrowserForm::bookmarkUrl() const {
    // The URL box text, which `OnAddressChange` keeps at the page's address rather than a frame's.
    return urlText().toStdString();
}
QString TBrowserForm::statusText() const {
    return m_statusLabel->text();
}
QString TBrowserForm::progressText() const {
    return progressLabel->text();
}

void TBrowserForm::setStatus(const QString& text) {
    m_statusLabel->setText(text);
}

void TBrowserForm::openUrl(const QString& url) {
    urlSelector->setEditText(url);
    goClick();
}

void TBrowserForm::clearUrlBox() {
    // Removes the list items and then the typed text. The program's URL history is left untouched.
    urlSelector->clear();
    urlSelector->clearEditText();
}

std::optional<QString> TBrowserForm::print(int firstPage, int lastPage) {
    return display->Print(firstPage, lastPage);
}

// ---- history and navigation

void TBrowserForm::pushHistory(const std::string& url) {
    // `m_historyPos` counts entries up to and including the current page, so the current page is
    // `m_history[pos-1]`. Entries after it are dropped before the new URL is appended. For
    // example, with [A,B,C] at position 2 (showing B), pushing D gives [A,B,D] at position 3.
    m_history.resize(std::min<std::size_t>(m_history.size(), std::size_t(m_historyPos)));
    m_history.push_back(url);
    ++m_historyPos;
}

void TBrowserForm::goClick() {
    const std::string url = urlText().toStdString();
    if (url.empty()) return;
    pushHistory(url);
    navigate();
}

void TBrowserForm::backClick() {
    // Needs a page before the current one. For example, position 3 becomes 2, and `m_history[1]`
    // is loaded.
    if (m_historyPos < 2) return;
    --m_historyPos;
    urlSelector->setEditText(qs(m_history[m_historyPos - 1]));
    navigate();
}

void TBrowserForm::forwardClick() {
    // Only when entries follow the current page. For example, with [A,B,C] at position 2, C is
    // loaded and the position becomes 3.
    if (m_historyPos >= int(m_history.size())) return;
    urlSelector->setEditText(qs(m_history[m_historyPos]));
    ++m_historyPos;
    navigate();
}

void TBrowserForm::stopClick() {
    m_session->stop();
}

void TBrowserForm::navigate() {
    // The session is told a new page starts before the display asks for anything. Request id 0
    // marks the page's document as not yet known; `documentRequested` fills it in.
    m_session->startPage();
    m_navigationPending = true;
    m_navigationRequest = 0;
    display->LoadURL(urlText());
}

// The page of a Go, Back or Forward has been answered: the URL box (by now showing the
// requested or relocated URL) heads its list and the program's URL history.
void TBrowserForm::finishNavigation() {
    m_navigationPending = false;
    const std::string text = urlText().toStdString();
    // The box's items are collected, reordered by `UrlListAfterVisit` with the visited text, and
    // put back. Index 0 then shows the list's first item, and the same text is given to the
    // program's history under the same "don't remember" setting.
    std::vector<std::string> list;
    for (int i = 0; i < urlSelector->count(); ++i)
        list.push_back(urlSelector->itemText(i).toStdString());
    const bool dontRemember = m_context.settings.DontRemember;
    list = crawl::UrlListAfterVisit(std::move(list), text, dontRemember);
    urlSelector->clear();
    for (const std::string& item : list)
        urlSelector->addItem(qs(item));
    urlSelector->setCurrentIndex(0);
    m_context.urlHistory.remember(text, dontRemember);
}

// ---- documents

void TBrowserForm::documentRequested(const htmlview::TGetPostRequest& request) {
    // Only the first request from the top viewer after `navigate` becomes the page's request.
    // Later ones (frames, reloads) cannot replace it once the id is set.
    if (m_navigationPending && m_navigationRequest == 0 && request.Sender == display->topViewer())
        m_navigationRequest = request.Id;
    // The session fetches one document at a time: the addresses it reports from here on are
    // this document's.
    m_fetchingPageDocument = request.Sender == display->topViewer();
    m_session->requestDocument({.id = request.Id,
                                .url = request.URL.toStdString(),
                                .query = request.Query.toStdString(),
                                .isGet = request.IsGet,
                                .reload = request.Reload,
                                .guess = kindOf(request.DocType)});
}

void TBrowserForm::showDocument(const DocumentAnswer& answer) {
    display->DocumentReady(answer.id, qs(answer.url), fileTypeOf(answer.kind),
                           bytesOf(answer.bytes));
    // The display gets the document first. Navigation finishes only on the page's own answer,
    // after any relocation has already updated the URL box.
    if (m_navigationPending && answer.id == m_navigationRequest) finishNavigation();
}

void TBrowserForm::showProgress(std::int64_t received, std::int64_t length) {
    // A negative length means the size is unknown: the bar and label are cleared.
    if (length < 0) {
        progressBar->setValue(0);
        progressLabel->clear();
        return;
    }
    constexpr std::int64_t intMax = std::numeric_limits<int>::max();
    // `QProgressBar` takes `int`, so the length and the value are clamped to `int`'s maximum. For
    // example, 512 of 2048 bytes sets maximum 2048 and value 512, and the label shows the text
    // from `ProgressLabel`.
    progressBar->setMaximum(int(std::min(length, intMax)));
    // A complete transfer resets the bar and empties the label, rather than leaving it full.
    if (received == length) {
        progressBar->setValue(0);
        progressLabel->clear();
        return;
    }
    progressBar->setValue(int(std::min(received, std::min(length, intMax))));
    progressLabel->setText(qs(net::ProgressLabel(received, length)));
}

// ---- pictures

htmlview::TImageStream TBrowserForm::pictureRequested(htmlview::THtmlViewer* viewer,
                                                      const QString& src) {
    const TCachedBody cached =
        m_session->requestPicture(src.toStdString(), reinterpret_cast<std::uintptr_t>(viewer));
    // A cached picture is handed over at once. Otherwise the display waits, and the bytes arrive
    // later through `OnPicture`, tagged with this viewer's address.
    if (cached) return htmlview::TImageStream::Bytes(QByteArray::fromStdString(*cached));
    return htmlview::WaitStream;
}

// ---- links and the right-click menu

void TBrowserForm::linkClicked(const QString& url) {
    pushHistory(url.toStdString());
    // The link is recorded in the form's own history; the session is only told that a link, rather
    // than a Go, started the next load.
    m_session->followLink();
}

void TBrowserForm::linkCovered(const QString& url) {
    // A status tip travels up to the main window, whose status bar shows it.
    QStatusTipEvent tip(url);
    QApplication::sendEvent(this, &tip);
}

void TBrowserForm::displayRightClicked(htmlview::THtmlViewer* viewer,
                                       const htmlview::TRightClickParameters& parameters) {
    const std::string link = parameters.URL.trimmed().toStdString();
    // The URL is taken from three cases. A link already fetchable is used as is. An empty link (a
    // click outside any link) uses the viewer's base URL. Any other link is resolved against the
    // viewer.
    if (net::IsFetchedUrl(link, m_context.settings.SecureSites))
        m_rightClickURL = link;
    else if (link.empty())
        m_rightClickURL = display->GetViewerUrlBase(viewer).toStdString();
    else
        m_rightClickURL = viewer->resolve(parameters.URL).toStdString();
    const bool known = !m_rightClickURL.empty();
    for (QAction* a : {skarfNowAct, skarfConfigureAct, skarfUpTo1ClickAct, skarfUpTo2ClicksAct,
                       skarfOnly1ClickAct, skarfOnly2ClicksAct, excludeAct})
        a->setEnabled(known);
    // The first two entries also need a desktop to open a crawl window. The submenu entries stay
    // enabled but do nothing without one, because `openCrawlWindow` returns early.
    const bool canOpen = known && m_desktop;
    skarfNowAct->setEnabled(canOpen);
    skarfConfigureAct->setEnabled(canOpen);
    linkMenu->popup(QCursor::pos());
}

void TBrowserForm::skarfClick() {
    // Crawls the URL box's text with no depth given and with the options shown, so nothing starts
    // until the user confirms.
    openCrawlWindow(urlText().toStdString(), std::nullopt, false);
}

void TBrowserForm::openCrawlWindow(const std::string& url, std::optional<int> depth,
                                   bool startNow) {
    if (!m_desktop) return;
    widgets::CrawlWindowRequest request;
    request.url = url;
    request.depthCheck = depth;
    const shell::TSettings& s = m_context.settings;
    if (s.UseSaveDir) request.incomingDir = crawl::SaveDirectoryFor(s.SaveDir, url, s.SaveURL);
    // The browser's login goes along only to the server it belongs to. Cookies need no
    // passing on: the crawl's client takes them from the program's one store.
    if (const std::optional<Credentials> login = m_session->credentialsFor(url))
        request.login = widgets::CrawlWindowRequest::SiteLogin{net::SiteOf(url, s.SecureSites),
                                                               {login->username, login->password}};
    // Starting at once and hiding the options always go together.
    request.hideOptions = startNow;
    request.startNow = startNow;
    m_desktop->openCrawlWindow(request);
}

void TBrowserForm::excludeClick() {
    if (m_rightClickURL.empty()) return;
    // Only the URL's host is added, and only if the excluded list lacks it.
    m_context.excludedList.addUnlessPresent(net::HostPart(m_rightClickURL));
}

void TBrowserForm::newBrowserClick() {
    if (m_desktop && !m_rightClickURL.empty()) m_desktop->openBrowser(m_rightClickURL);
}

void TBrowserForm::copyUrlClick() {
    QApplication::clipboard()->setText(qs(m_rightClickURL));
}

void TBrowserForm::closeEvent(QCloseEvent* event) {
    // Stops any transfer before the window goes. The close is always accepted.
    m_session->stop();
    event->accept();
}

} // namespace vornak::browser
