#include "ui/browser/BrowserForm.h"

#include "crawl/CrawlOptions.h"
#include "net/HttpCli.h"
#include "net/HttpEncodings.h"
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

// Goes out as the From: header of both clients, as the window always sent it.
const char* const kSenderText = "Mozilla/4.61%20[en]%20(Win98;%20U)";

// A document or picture is held whole in memory: one that grows past this (a server that never
// stops sending, a small answer that inflates without end) is cut off and shows empty. The
// crawl's bound for a page.
constexpr std::int64_t kMaxBodyBytes = std::int64_t(64) << 20;
constexpr int kUrlListMax = 8;

bool startsWithHttp(const std::string& url) {
    return url.size() >= 7 && QString::fromStdString(url.substr(0, 7))
                                      .compare(QLatin1String("http://"), Qt::CaseInsensitive) == 0;
}

bool startsWithHttps(const std::string& url) {
    return url.size() >= 8 && QString::fromStdString(url.substr(0, 8))
                                      .compare(QLatin1String("https://"), Qt::CaseInsensitive) == 0;
}

// The length of the URL's scheme with its slashes ("http://" or "https://").
std::size_t schemeLength(const std::string& url) {
    return startsWithHttps(url) ? 8 : 7;
}

std::string hostOfUrl(const std::string& url) {
    std::string proto, user, pass, host, port, path;
    net::ParseURL(url, proto, user, pass, host, port, path);
    return host;
}

// The document kind for a content type; any other type leaves the component's guess.
ThtmlFileType docTypeFor(const std::string& contentType, ThtmlFileType guess) {
    if (contentType == "image/jpeg" || contentType == "image/gif") return htmlview::ImgType;
    if (contentType == "text/text") return htmlview::TextType;
    if (contentType == "text/html") return htmlview::HTMLType;
    return guess;
}

QByteArray bytesOf(const net::TStream& stream) {
    const auto* memory = dynamic_cast<const net::TMemoryStream*>(&stream);
    return memory ? QByteArray::fromStdString(memory->data()) : QByteArray();
}

QString qs(const std::string& text) {
    return QString::fromUtf8(text);
}

} // namespace

std::string sitePrefix(const std::string& url) {
    const std::size_t scheme = schemeLength(url);
    const std::size_t slash = url.size() > scheme ? url.find('/', scheme) : std::string::npos;
    return slash == std::string::npos ? url : url.substr(0, slash);
}

std::string hostPart(const std::string& url) {
    const std::string rest =
        startsWithHttp(url) || startsWithHttps(url) ? url.substr(schemeLength(url)) : url;
    return rest.substr(0, rest.find('/'));
}

QString progressText(std::int64_t received, std::int64_t length) {
    if (received == length) return {};
    // A server may send more than it announced; the percentage then stays at its ceiling
    // instead of dividing by an announced length of 0.
    const std::int64_t percent = length > 0 ? received * 100 / length : 100;
    const QString size = length > 9999 ? QString::number(length / 1024) + QStringLiteral(" Kb")
                                       : QString::number(length) + QStringLiteral(" bytes");
    return QString::asprintf("%d", int(percent)) + QStringLiteral("% of ") + size;
}

// One document the component asked for, from request to answer (a login retry keeps it).
struct TBrowserForm::DocumentFetch {
    htmlview::TGetPostRequest request;
    std::string url; // with a GET form's query appended
    std::unique_ptr<net::TMemoryStream> body;
    std::unique_ptr<net::TMemoryStream> form; // POST data
};

struct TBrowserForm::ImageFetch {
    std::uint64_t epoch = 0; // the picture queue it was taken from
    bool tooLarge = false;   // cut off at kMaxBodyBytes: the queue goes on without it
    std::unique_ptr<net::TMemoryStream> body;
    QPointer<htmlview::THtmlViewer> viewer;
};

TBrowserForm::TBrowserForm(shell::AppContext& context, widgets::Desktop* desktop, QWidget* parent)
    : QWidget(parent), m_context(context), m_desktop(desktop),
      m_http(std::make_unique<net::THttpCli>()), m_http2(std::make_unique<net::THttpCli>()) {
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Browser"));
    createControls();
    createPopupMenu();
    bindClients();
    for (const std::string& url : m_context.urlHistory.items)
        if (!url.empty()) urlSelector->addItem(qs(url));
    if (urlSelector->count() > 0) urlSelector->setCurrentIndex(0);
    urlSelectorChange(urlSelector->currentText());
    resize(628, 450);
}

TBrowserForm::~TBrowserForm() {
    // The clients go first, while everything their handlers touch is still whole; then the
    // component's viewers, so no event of theirs reaches a half-destroyed window.
    m_http.reset();
    m_http2.reset();
    delete FrameBrowser1;
    FrameBrowser1 = nullptr;
}

// ---- controls

void TBrowserForm::createControls() {
    auto* urlLabel = new QLabel(QStringLiteral("&URL:"), this);
    urlSelector = new QComboBox(this);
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

    auto button = [this](const char* caption, const char* hint, void (TBrowserForm::*slot)()) {
        auto* b = new QPushButton(QString::fromUtf8(caption), this);
        b->setToolTip(QString::fromUtf8(hint));
        b->setStatusTip(b->toolTip());
        b->setAutoDefault(false);
        connect(b, &QPushButton::clicked, this, slot);
        return b;
    };
    Button1 = button("&Go", "Display the specified URL.", &TBrowserForm::Button1Click);
    Button5 = button("&Stop", "Abort download.", &TBrowserForm::Button5Click);
    Button2 = button("B&ack", "Go back to the last viewed page.", &TBrowserForm::Button2Click);
    Button3 =
        button("Fw&d", "Go forward to the page you just Back'd from", &TBrowserForm::Button3Click);
    Button4 = button("S&karf this page", "Set options to download the images off this website.",
                     &TBrowserForm::Button4Click);

    auto* top = new QHBoxLayout;
    top->addWidget(urlLabel);
    top->addWidget(urlSelector, 1);
    for (QPushButton* b : {Button1, Button5, Button2, Button3, Button4})
        top->addWidget(b);

    FrameBrowser1 = new htmlview::TFrameBrowser(this);
    FrameBrowser1->ImageCacheCount = 0; // the window caches pictures itself
    FrameBrowser1->HistoryMaxCount = 50;
    FrameBrowser1->DefFontName = QStringLiteral("Times New Roman");
    FrameBrowser1->DefPreFontName = QStringLiteral("Courier New");
    FrameBrowser1->PrintMarginLeft = FrameBrowser1->PrintMarginTop = 2.0;
    FrameBrowser1->PrintMarginRight = FrameBrowser1->PrintMarginBottom = 2.0;
    FrameBrowser1->NoSelect = false;

    StatusBar1 = new QStatusBar(this);
    StatusBar1->setSizeGripEnabled(false);
    m_statusLabel = new QLabel(this);
    StatusBar1->addWidget(m_statusLabel, 1);
    progressLabel = new QLabel(this);
    progressLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    progressLabel->setMinimumWidth(
        progressLabel->fontMetrics().horizontalAdvance(QStringLiteral("100% of 99999 Kb")));
    ProgressBar1 = new QProgressBar(this);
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
    auto add = [this](QMenu* menu, const char* caption, auto handler) {
        QAction* action = menu->addAction(QString::fromUtf8(caption));
        connect(action, &QAction::triggered, this, handler);
        return action;
    };
    auto skarf = [this](std::optional<int> depth, bool startNow) {
        return [this, depth, startNow] {
            if (!m_rightClickURL.empty()) openCrawlWindow(m_rightClickURL, depth, startNow);
        };
    };
    mnuSkarfDefault =
        add(PopupMenu1, "&Start Skarfing this URL (Default options)", skarf(std::nullopt, true));
    mnuSkarfConfigure =
        add(PopupMenu1, "&Skarf this URL (configure first)", skarf(crawl::kDepthThisPage, false));
    QMenu* sub = PopupMenu1->addMenu(QStringLiteral("Start Skarfing &this URL"));
    mnuUpTo1Click = add(sub, "Up to 1 click", skarf(crawl::kDepthThisPage, true));
    mnuUpTo2Clicks = add(sub, "Up to 2 clicks", skarf(crawl::kDepthOneClick, true));
    mnuOnly1Click = add(sub, "Only 1 click away", skarf(crawl::kDepthOnlyOneClick, true));
    mnuOnly2Clicks = add(sub, "Only 2 clicks away", skarf(crawl::kDepthOnlyTwoClicks, true));
    mnuExclude = add(PopupMenu1, "E&xclude this URL from Skarfing", &TBrowserForm::excludeClick);
    mnuNewBrowser = add(PopupMenu1, "View in new browser window", &TBrowserForm::newBrowserClick);
    mnuCopyUrl = add(PopupMenu1, "Copy URL to clipboard", &TBrowserForm::copyUrlClick);
}

void TBrowserForm::bindClients() {
    m_http->OnCommand = [this](net::THttpCli& sender, std::string&) {
        setStatus(QStringLiteral("Receiving ") + qs(sender.URL));
    };
    m_http->OnDocData = [this](net::THttpCli& sender, const char*, std::size_t) {
        if (!endIfTooLarge(sender)) showProgress(sender);
    };
    m_http->OnDocEnd = [this](net::THttpCli&) { setStatus(QStringLiteral("Received.")); };
    m_http->OnLocationChange = [this](net::THttpCli& sender) {
        if (m_userNavigation) urlSelector->setEditText(qs(sender.Location()));
    };
    // Cookies belong to the server that set them (the Host header's, not a proxy's).
    m_http->OnCookie = [this](net::THttpCli& sender, const std::string& cookieText, bool&) {
        m_context.cookies.addCookie(sender.HeaderHost(), cookieText);
    };
    m_http->OnRequestDone = [this](net::THttpCli&, net::THttpRequest, std::uint16_t error) {
        httpRequestDone(error);
    };
    m_http2->OnCommand = m_http->OnCommand;
    m_http2->OnDocData = m_http->OnDocData;
    m_http2->OnRequestDone = [this](net::THttpCli&, net::THttpRequest, std::uint16_t error) {
        http2RequestDone(error);
    };
}

void TBrowserForm::urlSelectorChange(const QString& text) {
    setWindowTitle(QStringLiteral("Browser (") + text + u')');
}

QString TBrowserForm::urlText() const {
    return urlSelector->currentText();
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
    stopEverything();
    setStatus(QStringLiteral("Aborted."));
}

void TBrowserForm::stopEverything() {
    m_pendingImages.clear();
    m_pendingViewers.clear();
    ++m_imageQueueEpoch;
    if (m_http->State() != net::httpReady) m_http->Abort();
    if (m_http2->State() != net::httpReady) m_http2->Abort();
    ProgressBar1->setValue(0);
    progressLabel->clear();
}

void TBrowserForm::applyProxy() {
    const shell::TSettings& s = m_context.settings;
    for (net::THttpCli* client : {m_http.get(), m_http2.get()}) {
        client->Proxy = s.UseProxy ? s.Proxy : std::string();
        client->ProxyPort = s.UseProxy ? s.ProxyPort : std::string();
        client->ProxyUsername = s.UseProxy ? s.ProxyUsername : std::string();
        client->ProxyPassword = s.UseProxy ? s.ProxyPassword : std::string();
    }
}

void TBrowserForm::navigate() {
    if (m_http->State() != net::httpReady || m_http2->State() != net::httpReady) stopEverything();
    m_http->Reference.clear();
    applyProxy();
    m_pendingImages.clear();
    m_pendingViewers.clear();
    ++m_imageQueueEpoch;
    m_userNavigation = true;
    m_navigationPending = true;
    m_navigationRequest = 0;
    FrameBrowser1->LoadURL(urlText());
}

// The page of a Go, Back or Forward has been answered: the URL box (by now showing the
// requested or relocated URL) heads its list and the program's URL history.
void TBrowserForm::finishNavigation() {
    m_navigationPending = false;
    const QString text = urlText();
    for (int i = urlSelector->count() - 1; i >= 0; --i)
        if (urlSelector->itemText(i) == text) urlSelector->removeItem(i);
    urlSelector->insertItem(0, text);
    urlSelector->setCurrentIndex(0);
    while (urlSelector->count() > kUrlListMax)
        urlSelector->removeItem(urlSelector->count() - 1);
    const bool dontRemember = m_context.settings.DontRemember;
    m_context.urlHistory.remember(text.toStdString(), dontRemember);
    if (dontRemember)
        while (urlSelector->count() > 1)
            urlSelector->removeItem(urlSelector->count() - 1);
}

// ---- documents

void TBrowserForm::FrameBrowser1GetPostRequest(const htmlview::TGetPostRequest& request) {
    setStatus(QStringLiteral("Initializing..."));
    if (m_http->State() != net::httpReady) stopEverything();
    m_http->Sender = kSenderText;
    m_http2->Sender = kSenderText;

    if (m_navigationPending && m_navigationRequest == 0 &&
        request.Sender == FrameBrowser1->topViewer())
        m_navigationRequest = request.Id;
    auto fetch = std::make_unique<DocumentFetch>();
    fetch->request = request;
    std::string url = request.URL.toStdString();
    if (!startsWithHttp(url) && url.find("://") == std::string::npos)
        url = "http://" + m_http->HeaderHost() + url;
    const bool secureSites = m_context.settings.SecureSites;
    m_http->SecureSites = secureSites;
    m_http2->SecureSites = secureSites;
    if (startsWithHttps(url) && !secureSites) {
        // Without the setting a secure page is not fetched at all (the client would ask for
        // it in plain HTTP); the component gets an empty answer and the status says why.
        FrameBrowser1->DocumentReady(request.Id, request.URL, request.DocType, {});
        if (m_navigationPending && request.Id == m_navigationRequest) finishNavigation();
        setStatus(QStringLiteral("Secure (https) sites are not followed; turn on \"Follow "
                                 "secure (https) sites\" in the options:  ") +
                  request.URL);
        return;
    }
    const std::string host = hostOfUrl(url);
    m_http->Cookie = m_context.cookies.cookiesFor(host.empty() ? m_http->HeaderHost() : host,
                                                  startsWithHttps(url));
    const std::string query = request.Query.toStdString();
    if (!query.empty() && !request.IsGet) {
        fetch->form = std::make_unique<net::TMemoryStream>();
        fetch->form->Write(query.data(), query.size());
        fetch->form->Seek(0);
    } else if (!query.empty()) {
        url += (url.find('?') != std::string::npos ? "&" : "?") + query;
    }
    fetch->url = url;
    urlSelector->setEditText(qs(url));

    // A posted form's answer depends on what was posted, not only on the URL: it is neither
    // taken from the cache nor kept in it.
    if (!request.Reload && !fetch->form) {
        if (const TCachedBody cached = m_context.cache.Find(url)) {
            const QByteArray bytes = QByteArray::fromStdString(*cached);
            setStatus(QStringLiteral("Finished."));
            htmlview::TGetPostRequest answered = request;
            answered.DocType = docTypeFor(m_context.cache.GetContentType(url), request.DocType);
            fetch->request = answered;
            deliverDocument(*fetch, bytes, false);
            return;
        }
    }
    startDocumentFetch(std::move(fetch));
}

void TBrowserForm::startDocumentFetch(std::unique_ptr<DocumentFetch> fetch) {
    fetch->body = std::make_unique<net::TMemoryStream>();
    if (fetch->form) fetch->form->Seek(0);
    m_http->URL = fetch->url;
    m_http->BodyStream = fetch->body.get();
    m_http->PostStream = fetch->form.get();
    try {
        if (fetch->request.IsGet || !fetch->form)
            m_http->GetASync();
        else
            m_http->PostASync();
    } catch (const net::EHttpException&) {
        m_http->BodyStream = nullptr;
        m_http->PostStream = nullptr;
        deliverDocument(*fetch, {}, false);
        return;
    }
    m_documentsInFlight.push_back(std::move(fetch));
}

void TBrowserForm::httpRequestDone(std::uint16_t error) {
    if (m_documentsInFlight.empty()) return;
    std::unique_ptr<DocumentFetch> fetch = std::move(m_documentsInFlight.front());
    m_documentsInFlight.pop_front();
    const bool current = m_http->BodyStream == fetch->body.get();
    if (current) {
        m_http->BodyStream = nullptr;
        m_http->PostStream = nullptr;
    }
    m_userNavigation = false;
    const QByteArray bytes = bytesOf(*fetch->body);
    if (error == 0 && m_http->ResponseText() == "OK" && m_http->RcvdCount() > 0 && current &&
        !fetch->form) {
        m_context.cache.Add(m_http->URL, fetch->body->Take());
        m_context.cache.SetContentType(m_http->URL, m_http->ContentType());
    }
    if (!current) {
        // Ended by a newer request (Stop, a click): the component still gets what arrived.
        deliverDocument(*fetch, bytes, false);
        return;
    }
    if (m_http->ResponseCode() == 401) {
        askLoginAndRetry(std::move(fetch));
        return;
    }
    deliverDocument(*fetch, bytes, true);
}

void TBrowserForm::askLoginAndRetry(std::unique_ptr<DocumentFetch> fetch) {
    auto shared = std::make_shared<std::unique_ptr<DocumentFetch>>(std::move(fetch));
    const QByteArray received = bytesOf(*(*shared)->body);
    m_loginPrompt =
        widgets::askLogin(this, [this, shared, received](const widgets::LoginAnswer& answer) {
            DocumentFetch& f = **shared;
            if (!answer.accepted || m_http->State() != net::httpReady) {
                deliverDocument(f, received, true);
                return;
            }
            // What the prompt gave belongs to the server that asked, and goes to no other.
            m_http->Username = answer.login.toStdString();
            m_http->Password = answer.password.toStdString();
            m_http->CredentialSite = net::SiteOf(f.url, m_context.settings.SecureSites);
            startDocumentFetch(std::move(*shared));
        });
}

void TBrowserForm::deliverDocument(const DocumentFetch& fetch, const QByteArray& bytes,
                                   bool fetched) {
    QString newUrl = qs(fetch.url);
    ThtmlFileType type = fetch.request.DocType;
    if (fetched) {
        m_http->Reference = m_http->URL;
        newUrl = qs(m_http->Location());
        type = docTypeFor(m_http->ContentType(), fetch.request.DocType);
    }
    FrameBrowser1->DocumentReady(fetch.request.Id, newUrl, type, bytes);
    if (m_navigationPending && fetch.request.Id == m_navigationRequest) finishNavigation();
}

bool TBrowserForm::endIfTooLarge(net::THttpCli& client) {
    if (client.DecodedCount() <= kMaxBodyBytes) return false;
    if (auto* body = dynamic_cast<net::TMemoryStream*>(client.BodyStream)) body->Clear();
    if (&client == m_http2.get() && !m_imagesInFlight.empty())
        m_imagesInFlight.front()->tooLarge = true;
    const QString url = qs(client.URL);
    client.Abort();
    setStatus(
        QStringLiteral("Body too large (over %1 bytes), request ended:  ").arg(kMaxBodyBytes) +
        url);
    return true;
}

void TBrowserForm::showProgress(net::THttpCli& client) {
    setStatus(QStringLiteral("Receiving ") + qs(client.URL));
    const std::int64_t length = client.BodyLength();
    if (length < 0) return;
    const std::int64_t received = client.RcvdCount();
    constexpr std::int64_t intMax = std::numeric_limits<int>::max();
    ProgressBar1->setMaximum(int(std::min(length, intMax)));
    if (received == length) {
        ProgressBar1->setValue(0);
        progressLabel->clear();
        return;
    }
    ProgressBar1->setValue(int(std::min(received, std::min(length, intMax))));
    progressLabel->setText(browser::progressText(received, length));
}

// ---- pictures

htmlview::TImageStream TBrowserForm::FrameBrowser1ImageRequest(htmlview::THtmlViewer* viewer,
                                                               const QString& src) {
    const std::string url = src.toStdString();
    if (const TCachedBody cached = m_context.cache.Find(url))
        return htmlview::TImageStream::Bytes(QByteArray::fromStdString(*cached));
    const bool wasEmpty = m_pendingImages.empty();
    m_pendingImages.push_back(url);
    m_pendingViewers.push_back(viewer);
    if (wasEmpty) nextImage();
    return htmlview::WaitStream;
}

void TBrowserForm::nextImage() {
    if (m_pendingImages.empty()) {
        setStatus(QStringLiteral("Finished."));
        return;
    }
    const std::string url = m_pendingImages.front();
    if (url.empty()) return; // an empty entry stops the queue until the next navigation
    if (m_http2->State() != net::httpReady) return; // its end continues the queue
    auto fetch = std::make_unique<ImageFetch>();
    fetch->epoch = m_imageQueueEpoch;
    fetch->body = std::make_unique<net::TMemoryStream>();
    fetch->viewer = m_pendingViewers.front();
    m_http2->Cookie = m_context.cookies.cookiesFor(hostOfUrl(url), startsWithHttps(url));
    m_http2->BodyStream = fetch->body.get();
    m_http2->URL = url;
    m_http2->Reference = m_http->Location();
    try {
        m_http2->GetASync();
    } catch (const net::EHttpException&) {
        m_http2->BodyStream = nullptr;
        return;
    }
    m_imagesInFlight.push_back(std::move(fetch));
}

void TBrowserForm::http2RequestDone(std::uint16_t error) {
    if (m_imagesInFlight.empty()) return;
    std::unique_ptr<ImageFetch> fetch = std::move(m_imagesInFlight.front());
    m_imagesInFlight.pop_front();
    if (m_http2->BodyStream == fetch->body.get()) m_http2->BodyStream = nullptr;
    const std::string& text = m_http2->ResponseText();
    // A fetch from a queue that has since been emptied, or one that was aborted, ends here.
    if (fetch->epoch != m_imageQueueEpoch ||
        (text == "Connection aborted on request" && !fetch->tooLarge))
        return;
    if (!m_pendingImages.empty()) {
        m_pendingImages.erase(m_pendingImages.begin());
        m_pendingViewers.erase(m_pendingViewers.begin());
    }
    if (error == 0 && text == "OK" && m_http2->RcvdCount() > 0) {
        const QByteArray bytes = bytesOf(*fetch->body);
        m_context.cache.Add(m_http2->URL, fetch->body->Take());
        m_context.cache.SetContentType(m_http2->URL, m_http2->ContentType());
        if (fetch->viewer) FrameBrowser1->InsertImage(fetch->viewer, qs(m_http2->URL), bytes);
    }
    nextImage();
}

// ---- links and the right-click menu

void TBrowserForm::FrameBrowser1HotSpotTargetClick(const QString& url) {
    pushHistory(url.toStdString());
    m_userNavigation = true;
    if (m_http->State() != net::httpReady || m_http2->State() != net::httpReady) stopEverything();
}

void TBrowserForm::FrameBrowser1HotSpotTargetCovered(const QString& url) {
    // A status tip travels up to the main window, whose status bar shows it.
    QStatusTipEvent tip(url);
    QApplication::sendEvent(this, &tip);
}

void TBrowserForm::FrameBrowser1RightClick(htmlview::THtmlViewer* viewer,
                                           const htmlview::TRightClickParameters& parameters) {
    const std::string link = parameters.URL.trimmed().toStdString();
    if (startsWithHttp(link) || (startsWithHttps(link) && m_context.settings.SecureSites))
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
    if (s.UseSaveDir) {
        std::string dir = s.SaveDir;
        if (s.SaveURL) {
            if (dir.empty() || dir.back() != '/') dir += '/';
            dir += hostPart(url);
        }
        request.incomingDir = dir;
    }
    // The browser's login and cookie go along only to the server they belong to.
    if (!m_http->Username.empty() &&
        net::SiteOf(url, m_context.settings.SecureSites) == m_http->CredentialSite) {
        request.username = m_http->Username;
        request.password = m_http->Password;
    }
    request.cookie = m_context.cookies.cookiesFor(hostOfUrl(url), startsWithHttps(url));
    request.hideOptions = startNow;
    request.startNow = startNow;
    m_desktop->openCrawlWindow(request);
}

void TBrowserForm::excludeClick() {
    if (m_rightClickURL.empty()) return;
    m_context.excludedList.addUnlessPresent(sitePrefix(m_rightClickURL));
}

void TBrowserForm::newBrowserClick() {
    if (m_desktop && !m_rightClickURL.empty()) m_desktop->openBrowser(m_rightClickURL);
}

void TBrowserForm::copyUrlClick() {
    QApplication::clipboard()->setText(qs(m_rightClickURL));
}

void TBrowserForm::closeEvent(QCloseEvent* event) {
    stopEverything();
    event->accept();
}

} // namespace vornak::browser
