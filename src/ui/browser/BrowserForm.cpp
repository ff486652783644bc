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
    urlSelectorChange(urlSelector->currentText());
    resize(628, 450);
}

TBrowserForm::~TBrowserForm() {
    // The session goes first, while everything its handlers touch is still whole; then the
    // component's viewers, so no event of theirs reaches a half-destroyed window.
    m_session.reset();
    delete FrameBrowser1;
    FrameBrowser1 = nullptr;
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
    connect(urlSelector->lineEdit(), &QLineEdit::returnPressed, this, &TBrowserForm::Button1Click);
    urlLabel->setBuddy(urlSelector);
    connect(urlSelector, &QComboBox::editTextChanged, this, &TBrowserForm::urlSelectorChange);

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
    Button1 = button("Button1", "&Go", "Display the specified URL.", &TBrowserForm::Button1Click);
    Button5 = button("Button5", "&Stop", "Abort download.", &TBrowserForm::Button5Click);
    Button2 =
        button("Button2", "B&ack", "Go back to the last viewed page.", &TBrowserForm::Button2Click);
    Button3 = button("Button3", "Fw&d", "Go forward to the page you just Back'd from",
                     &TBrowserForm::Button3Click);
    Button4 =
        button("Button4", "S&karf this page",
               "Set options to download the images off this website.", &TBrowserForm::Button4Click);

    auto* top = new QHBoxLayout;
    top->addWidget(urlLabel);
    top->addWidget(urlSelector, 1);
    for (QPushButton* b : {Button1, Button5, Button2, Button3, Button4})
        top->addWidget(b);

    FrameBrowser1 = new htmlview::TFrameBrowser(this);
    FrameBrowser1->setObjectName(QStringLiteral("FrameBrowser1"));
    FrameBrowser1->HistoryMaxCount = 50;
    FrameBrowser1->DefFontName = QStringLiteral("Times New Roman");
    FrameBrowser1->DefPreFontName = QStringLiteral("Courier New");
    FrameBrowser1->PrintMarginLeft = FrameBrowser1->PrintMarginTop = 2.0;
    FrameBrowser1->PrintMarginRight = FrameBrowser1->PrintMarginBottom = 2.0;
    FrameBrowser1->NoSelect = false;

    StatusBar1 = new QStatusBar(this);
    StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
    StatusBar1->setSizeGripEnabled(false);
    m_statusLabel = new QLabel(this);
    StatusBar1->addWidget(m_statusLabel, 1);
    progressLabel = new QLabel(this);
    progressLabel->setObjectName(QStringLiteral("progressLabel"));
    progressLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    progressLabel->setMinimumWidth(
        progressLabel->fontMetrics().horizontalAdvance(QStringLiteral("100% of 99999 Kb")));
    ProgressBar1 = new QProgressBar(this);
    ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);
    ProgressBar1->setTextVisible(false);
    ProgressBar1->setMaximumWidth(150);
    ProgressBar1->setToolTip(
        QStringLiteral("Displays how much of current file has been downloaded"));
    ProgressBar1->setStatusTip(ProgressBar1->toolTip());
    StatusBar1->addPermanentWidget(progressLabel);
    StatusBar1->addPermanentWidget(ProgressBar1);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 0);
    layout->addLayout(top);
    layout->addWidget(FrameBrowser1, 1);
    layout->addWidget(StatusBar1);

    setTabOrder(urlSelector, Button1);
    setTabOrder(Button1, Button5);
    setTabOrder(Button5, Button2);
    setTabOrder(Button2, Button3);
    setTabOrder(Button3, Button4);
    setTabOrder(Button4, FrameBrowser1);

    FrameBrowser1->OnGetPostRequest = [this](htmlview::TFrameBrowser&,
                                             const htmlview::TGetPostRequest& request) {
        FrameBrowser1GetPostRequest(request);
    };
    FrameBrowser1->OnImageRequest = [this](htmlview::TFrameBrowser&, htmlview::THtmlViewer* viewer,
                                           const QString& src) {
        return FrameBrowser1ImageRequest(viewer, src);
    };
    FrameBrowser1->OnHotSpotTargetClick = [this](htmlview::TFrameBrowser&, htmlview::THtmlViewer*,
                                                 const QString&, const QString& url,
                                                 bool&) { FrameBrowser1HotSpotTargetClick(url); };
    FrameBrowser1->OnHotSpotTargetCovered = [this](htmlview::TFrameBrowser&, htmlview::THtmlViewer*,
                                                   const QString&, const QString& url) {
        FrameBrowser1HotSpotTargetCovered(url);
    };
    FrameBrowser1->OnRightClick = [this](htmlview::TFrameBrowser&, htmlview::THtmlViewer* viewer,
                                         const htmlview::TRightClickParameters& parameters) {
        FrameBrowser1RightClick(viewer, parameters);
    };
}

void TBrowserForm::createPopupMenu() {
    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    auto add = [this](QMenu* menu, const char* name, const char* caption, auto handler) {
        QAction* action = menu->addAction(QString::fromUtf8(caption));
        action->setObjectName(QString::fromLatin1(name));
        connect(action, &QAction::triggered, this, handler);
        return action;
    };
    auto skarf = [this](std::optional<int> depth, bool startNow) {
        return [this, depth, startNow] {
            if (!m_rightClickURL.empty()) openCrawlWindow(m_rightClickURL, depth, startNow);
        };
    };
    mnuSkarfDefault = add(PopupMenu1, "mnuSkarfDefault",
                          "&Start Skarfing this URL (Default options)", skarf(std::nullopt, true));
    mnuSkarfConfigure = add(PopupMenu1, "mnuSkarfConfigure", "&Skarf this URL (configure first)",
                            skarf(crawl::kDepthThisPage, false));
    QMenu* sub = PopupMenu1->addMenu(QStringLiteral("Start Skarfing &this URL"));
    mnuUpTo1Click = add(sub, "mnuUpTo1Click", "Up to 1 click", skarf(crawl::kDepthThisPage, true));
    mnuUpTo2Clicks =
        add(sub, "mnuUpTo2Clicks", "Up to 2 clicks", skarf(crawl::kDepthOneClick, true));
    mnuOnly1Click =
        add(sub, "mnuOnly1Click", "Only 1 click away", skarf(crawl::kDepthOnlyOneClick, true));
    mnuOnly2Clicks =
        add(sub, "mnuOnly2Clicks", "Only 2 clicks away", skarf(crawl::kDepthOnlyTwoClicks, true));
    mnuExclude = add(PopupMenu1, "mnuExclude", "E&xclude this URL from Skarfing",
                     &TBrowserForm::excludeClick);
    mnuNewBrowser = add(PopupMenu1, "mnuNewBrowser", "View in new browser window",
                        &TBrowserForm::newBrowserClick);
    mnuCopyUrl =
        add(PopupMenu1, "mnuCopyUrl", "Copy URL to clipboard", &TBrowserForm::copyUrlClick);
}

void TBrowserForm::bindSession() {
    m_session->OnStatus = [this](BrowserSession&, const std::string& text) { setStatus(qs(text)); };
    m_session->OnProgress = [this](BrowserSession&, std::int64_t received, std::int64_t length) {
        showProgress(received, length);
    };
    m_session->OnAddressChange = [this](BrowserSession&, const std::string& url) {
        urlSelector->setEditText(qs(url));
    };
    m_session->OnDocument = [this](BrowserSession&, const DocumentAnswer& answer) {
        showDocument(answer);
    };
    m_session->OnPicture = [this](BrowserSession&, std::uintptr_t asker, const std::string& url,
                                  std::string_view bytes) {
        // The asker is a viewer of the display; it checks that the viewer still lives.
        FrameBrowser1->InsertImage(reinterpret_cast<htmlview::THtmlViewer*>(asker), qs(url),
                                   bytesOf(bytes));
    };
    m_session->OnLoginWanted = [this](BrowserSession&, BrowserSession::LoginAnswer answer) {
        m_loginPrompt = widgets::askLogin(this, [answer](const widgets::LoginAnswer& given) {
            if (!given.accepted) return answer(std::nullopt);
            answer(Credentials{given.login.toStdString(), given.password.toStdString()});
        });
    };
}

void TBrowserForm::urlSelectorChange(const QString& text) {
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
    if (command == widgets::WindowCommand::Print) (void)print(1, 9999);
    if (command == widgets::WindowCommand::ClearUrlBox) clearUrlBox();
}

std::string TBrowserForm::bookmarkUrl() const {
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
    Button1Click();
}

void TBrowserForm::clearUrlBox() {
    urlSelector->clear();
    urlSelector->clearEditText();
}

std::optional<QString> TBrowserForm::print(int firstPage, int lastPage) {
    return FrameBrowser1->Print(firstPage, lastPage);
}

// ---- history and navigation

void TBrowserForm::pushHistory(const std::string& url) {
    m_history.resize(std::min<std::size_t>(m_history.size(), std::size_t(m_historyPos)));
    m_history.push_back(url);
    ++m_historyPos;
}

void TBrowserForm::Button1Click() {
    const std::string url = urlText().toStdString();
    if (url.empty()) return;
    pushHistory(url);
    navigate();
}

void TBrowserForm::Button2Click() {
    if (m_historyPos < 2) return;
    --m_historyPos;
    urlSelector->setEditText(qs(m_history[m_historyPos - 1]));
    navigate();
}

void TBrowserForm::Button3Click() {
    if (m_historyPos >= int(m_history.size())) return;
    urlSelector->setEditText(qs(m_history[m_historyPos]));
    ++m_historyPos;
    navigate();
}

void TBrowserForm::Button5Click() {
    m_session->stop();
}

void TBrowserForm::navigate() {
    m_session->startPage();
    m_navigationPending = true;
    m_navigationRequest = 0;
    FrameBrowser1->LoadURL(urlText());
}

// The page of a Go, Back or Forward has been answered: the URL box (by now showing the
// requested or relocated URL) heads its list and the program's URL history.
void TBrowserForm::finishNavigation() {
    m_navigationPending = false;
    const std::string text = urlText().toStdString();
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

void TBrowserForm::FrameBrowser1GetPostRequest(const htmlview::TGetPostRequest& request) {
    if (m_navigationPending && m_navigationRequest == 0 &&
        request.Sender == FrameBrowser1->topViewer())
        m_navigationRequest = request.Id;
    m_session->requestDocument({.id = request.Id,
                                .url = request.URL.toStdString(),
                                .query = request.Query.toStdString(),
                                .isGet = request.IsGet,
                                .reload = request.Reload,
                                .guess = kindOf(request.DocType)});
}

void TBrowserForm::showDocument(const DocumentAnswer& answer) {
    FrameBrowser1->DocumentReady(answer.id, qs(answer.url), fileTypeOf(answer.kind),
                                 bytesOf(answer.bytes));
    if (m_navigationPending && answer.id == m_navigationRequest) finishNavigation();
}

void TBrowserForm::showProgress(std::int64_t received, std::int64_t length) {
    if (length < 0) {
        ProgressBar1->setValue(0);
        progressLabel->clear();
        return;
    }
    constexpr std::int64_t intMax = std::numeric_limits<int>::max();
    ProgressBar1->setMaximum(int(std::min(length, intMax)));
    if (received == length) {
        ProgressBar1->setValue(0);
        progressLabel->clear();
        return;
    }
    ProgressBar1->setValue(int(std::min(received, std::min(length, intMax))));
    progressLabel->setText(qs(net::ProgressLabel(received, length)));
}

// ---- pictures

htmlview::TImageStream TBrowserForm::FrameBrowser1ImageRequest(htmlview::THtmlViewer* viewer,
                                                               const QString& src) {
    const TCachedBody cached =
        m_session->requestPicture(src.toStdString(), reinterpret_cast<std::uintptr_t>(viewer));
    if (cached) return htmlview::TImageStream::Bytes(QByteArray::fromStdString(*cached));
    return htmlview::WaitStream;
}

// ---- links and the right-click menu

void TBrowserForm::FrameBrowser1HotSpotTargetClick(const QString& url) {
    pushHistory(url.toStdString());
    m_session->followLink();
}

void TBrowserForm::FrameBrowser1HotSpotTargetCovered(const QString& url) {
    // A status tip travels up to the main window, whose status bar shows it.
    QStatusTipEvent tip(url);
    QApplication::sendEvent(this, &tip);
}

void TBrowserForm::FrameBrowser1RightClick(htmlview::THtmlViewer* viewer,
                                           const htmlview::TRightClickParameters& parameters) {
    const std::string link = parameters.URL.trimmed().toStdString();
    if (net::IsFetchedUrl(link, m_context.settings.SecureSites))
        m_rightClickURL = link;
    else if (link.empty())
        m_rightClickURL = FrameBrowser1->GetViewerUrlBase(viewer).toStdString();
    else
        m_rightClickURL = viewer->resolve(parameters.URL).toStdString();
    const bool known = !m_rightClickURL.empty();
    for (QAction* a : {mnuSkarfDefault, mnuSkarfConfigure, mnuUpTo1Click, mnuUpTo2Clicks,
                       mnuOnly1Click, mnuOnly2Clicks, mnuExclude})
        a->setEnabled(known);
    const bool canOpen = known && m_desktop;
    mnuSkarfDefault->setEnabled(canOpen);
    mnuSkarfConfigure->setEnabled(canOpen);
    PopupMenu1->popup(QCursor::pos());
}

void TBrowserForm::Button4Click() {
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
    if (const std::optional<Credentials> login = m_session->credentialsFor(url)) {
        request.username = login->username;
        request.password = login->password;
    }
    request.hideOptions = startNow;
    request.startNow = startNow;
    m_desktop->openCrawlWindow(request);
}

void TBrowserForm::excludeClick() {
    if (m_rightClickURL.empty()) return;
    m_context.excludedList.addUnlessPresent(net::HostPart(m_rightClickURL));
}

void TBrowserForm::newBrowserClick() {
    if (m_desktop && !m_rightClickURL.empty()) m_desktop->openBrowser(m_rightClickURL);
}

void TBrowserForm::copyUrlClick() {
    QApplication::clipboard()->setText(qs(m_rightClickURL));
}

void TBrowserForm::closeEvent(QCloseEvent* event) {
    m_session->stop();
    event->accept();
}

} // namespace vornak::browser
