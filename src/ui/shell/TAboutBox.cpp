/*
 * Builds the about dialog. Each time the program shows it, the dialog fetches the version file
 * from UpdateServer with an asynchronous THttpCli. The body collects in a memory stream, and
 * httpRequestDone puts the outcome on the clickable version label, then emits versionChecked. A
 * check that is dropped unfinished, by hiding the box or by starting again, is counted in
 * m_abandoned so that its late completion is ignored. Clicking the label writes a redirect page to
 * HomePage in the current directory and hands that file to openUrl.
 */
#include "ui/shell/TAboutBox.h"

#include "net/HttpCli.h"
#include "net/ProxySetting.h"
#include "net/Stream.h"
#include "platform/AtomicFile.h"
#include "widgets/DialogFrame.h"
#include "widgets/WindowPlacement.h"

#include <QDesktopServices>
#include <QDir>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace vornak::shell {

namespace {

// Limits of the version check: a server that does not answer should not keep the label busy
// for the client's general minute.
constexpr std::chrono::seconds kCheckConnectTimeout{10};
constexpr std::chrono::seconds kCheckReceiveTimeout{15};
// A version file is a few bytes; a server sending more than this is not one to show.
constexpr std::int64_t kMaxAnswerBytes = 4096;

// Put back by startVersionCheck before each request, so an earlier answer never stays on the label
// while a new check runs.
const char* const kContacting = "<Contacting the Vornak web site to find the latest version...>";

// A label that reports a click with the left button.
class ClickLabel : public QLabel {
  public:
    ClickLabel(const QString& text, QWidget* parent, std::function<void()> onClick)
        : QLabel(text, parent), m_onClick(std::move(onClick)) {}

  protected:
    // Only a left-button release inside the label counts as a click, so a press dragged off the
    // label and released does nothing. The base handler runs either way.
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
            m_onClick();
        QLabel::mouseReleaseEvent(event);
    }

  private:
    std::function<void()> m_onClick;
};

// Escapes the characters that would end or break a double-quoted HTML attribute. For example,
// a"b&c becomes a&quot;b&amp;c.
std::string htmlAttribute(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// The page that sends the browser on to `url` at once.
std::string redirectPage(const std::string& url) {
    return "<html>\r\n<head>\r\n<meta http-equiv=\"refresh\" content=\"0; url=" +
           htmlAttribute(url) +
           "\">\r\n</head>\r\n<body>\r\n<center><h3>One moment "
           "please...</h3></center>\r\n</body>\r\n</html>\r\n";
}

std::string versionUrl(const std::string& server) {
    std::string url = server;
    if (url.empty() || url.back() != '/') url += '/';
    return url + TSettings::kVersionFile;
}

} // namespace

TAboutBox::TAboutBox(const TSettings& settings, QWidget* parent)
    : QDialog(parent, widgets::dialogWindowFlags()), m_settings(settings),
      m_http(std::make_unique<net::THttpCli>()) {
    setObjectName(QStringLiteral("AboutBox"));
    setWindowTitle(QStringLiteral("About"));
    openUrl = [](const QUrl& url) { return QDesktopServices::openUrl(url); };

    // These properties stay fixed for the box's life. The proxy, URL and body stream are set again
    // for each check in startVersionCheck.
    m_http->ProxyPort = "80";
    m_http->NoCache = false;
    m_http->ConnectTimeout = kCheckConnectTimeout;
    m_http->ReceiveTimeout = kCheckReceiveTimeout;
    // Once more than kMaxAnswerBytes have been decoded, the collected body is emptied and the
    // request aborted. If the completion callback then runs, it finds an empty body and shows
    // kNoConnection instead of the oversized answer.
    m_http->OnDocData = [this](net::THttpCli& http, const char*, std::size_t) {
        if (http.DecodedCount() <= kMaxAnswerBytes) return;
        m_body->Clear();
        http.Abort();
    };
    // Every completion, including one for an aborted request, comes through here. The counting in
    // m_abandoned assumes that each aborted request still reports here once.
    m_http->OnRequestDone = [this](net::THttpCli&, net::THttpRequest, std::uint16_t error) {
        httpRequestDone(error);
    };

    auto* panel = new QFrame(this);
    panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    lblProduct = new QLabel(QStringLiteral("Vornak!"), panel);
    QFont big = lblProduct->font();
    big.setPointSizeF(big.pointSizeF() * 2.4);
    big.setBold(true);
    lblProduct->setFont(big);
    lblProduct->setAlignment(Qt::AlignCenter);

    lblVersion = new QLabel(QStringLiteral("Version 2.1"), panel);
    QFont versionFont = lblVersion->font();
    versionFont.setBold(true);
    versionFont.setItalic(true);
    lblVersion->setFont(versionFont);
    lblVersion->setAlignment(Qt::AlignCenter);
    QPalette red = lblVersion->palette();
    red.setColor(QPalette::WindowText, Qt::red);
    lblVersion->setPalette(red);

    lblLatestVersion =
        new ClickLabel(QString::fromLatin1(kContacting), panel, [this] { openHomePage(); });
    lblLatestVersion->setObjectName(QStringLiteral("lblLatestVersion"));
    lblLatestVersion->setTextFormat(Qt::PlainText); // it shows whatever the server sent
    lblLatestVersion->setAlignment(Qt::AlignCenter);
    lblLatestVersion->setWordWrap(true);
    lblLatestVersion->setCursor(Qt::PointingHandCursor);
    lblLatestVersion->setToolTip(QStringLiteral("Open the Vornak home page"));
    lblLatestVersion->setStatusTip(lblLatestVersion->toolTip());

    lblNotice =
        new QLabel(QStringLiteral("Vornak collects pictures and movies from web sites. Respect the "
                                  "rights of their owners."),
                   panel);
    lblNotice->setWordWrap(true);
    lblNotice->setAlignment(Qt::AlignCenter);

    auto* panelLayout = new QVBoxLayout(panel);
    panelLayout->addWidget(lblProduct);
    panelLayout->addWidget(lblVersion);
    panelLayout->addSpacing(6);
    panelLayout->addWidget(lblLatestVersion);
    panelLayout->addSpacing(6);
    panelLayout->addWidget(lblNotice);

    btnOK = new QPushButton(QStringLiteral("OK"), this);
    btnOK->setObjectName(QStringLiteral("btnOK"));
    btnOK->setDefault(true);
    connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);

    textContact = new QPlainTextEdit(this);
    textContact->setObjectName(QStringLiteral("textContact"));
    textContact->setReadOnly(true);
    textContact->setPlainText(QStringLiteral(
        "Questions, ideas and reports of problems are welcome: see the Vornak home "
        "page (click the line above) for how to reach us.\n\n"
        "Please say which version you use and what you did when something went wrong."));

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(panel);
    layout->addWidget(btnOK, 0, Qt::AlignHCenter);
    layout->addWidget(textContact, 1);
    widgets::fixDialogSize(*this, {324, 372});
}

TAboutBox::~TAboutBox() {
    // The client may still be working: it goes first, before the stream it may be writing to
    // and without calling back into a half-destroyed box.
    m_http->OnRequestDone = nullptr;
    m_http->OnDocData = nullptr;
    m_http.reset();
}

// Any state other than httpReady counts as busy, so a client in any phase of a request is aborted
// before it is reused.
bool TAboutBox::checking() const {
    return m_http->State() != net::httpReady;
}

void TAboutBox::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Spontaneous show events come from the window system, for example when the box is restored
    // from minimised. Only a show by the program centres the box, focuses OK and starts a fresh
    // check.
    if (event->spontaneous()) return;
    widgets::centreOnScreen(*this);
    btnOK->setFocus();
    startVersionCheck();
}

void TAboutBox::hideEvent(QHideEvent* event) {
    QDialog::hideEvent(event);
    // A spontaneous hide, such as minimising, leaves the check running. A check that has already
    // ended is not counted, so m_abandoned holds only completions still to come.
    if (event->spontaneous() || !checking()) return;
    ++m_abandoned;
    m_http->Abort();
}

void TAboutBox::startVersionCheck() {
    // The unfinished request is aborted and counted, so its late completion cannot overwrite the
    // label with the old answer.
    if (checking()) {
        ++m_abandoned;
        m_http->Abort();
    }
    showLatestVersion(QString::fromLatin1(kContacting), false);

    net::THttpCli& http = *m_http;
    const TSettings& s = m_settings;
    // The proxy and server are read from the settings on every check, so a change made in the
    // options takes effect the next time the box is shown.
    net::UseProxy(http, net::ProxySettingOf(s));
    http.URL = versionUrl(s.UpdateServer);

    m_body = std::make_unique<net::TMemoryStream>();
    http.BodyStream = m_body.get();
    try {
        http.GetASync();
    } catch (const std::exception&) { // a busy client or an address it cannot use
        // The request never started, so the failure is shown here and versionChecked is still
        // emitted for this check.
        http.BodyStream = nullptr;
        showLatestVersion(QString::fromLatin1(kNoConnection), false);
        emit versionChecked();
    }
}

void TAboutBox::httpRequestDone(std::uint16_t error) {
    // Each completion uses up one pending abandoned call. For example, if the box is hidden and
    // shown again mid-check, m_abandoned becomes 1, the first completion is dropped and the second
    // is shown.
    if (m_abandoned > 0) {
        --m_abandoned;
        return;
    }
    m_http->BodyStream = nullptr;
    // The received body replaces the initial text entirely; nothing received leaves it.
    const std::string& body = m_body->data();
    // A line break after the number is no part of it.
    const QString text = body.empty()
                             ? QString::fromLatin1(kNoConnection)
                             : QString::fromUtf8(body.data(), qsizetype(body.size())).trimmed();
    // A transport error or an HTTP status of 400 or more is a failure. The label then shows the
    // trimmed error body, or kNoConnection when nothing came, without the link style.
    const bool failed = error != 0 || m_http->ResponseCode() >= 400;
    if (failed)
        showLatestVersion(text, false);
    else
        showLatestVersion(QStringLiteral("Latest Version:  ") + text, true);
    emit versionChecked();
}

// Both the colour and the underline are set on every call, so a link style from an earlier answer
// never carries over to a failure text.
void TAboutBox::showLatestVersion(const QString& text, bool link) {
    lblLatestVersion->setText(text);
    QPalette palette = lblLatestVersion->palette();
    palette.setColor(QPalette::WindowText, link ? QColor(0, 0, 255) : QColor(Qt::black));
    lblLatestVersion->setPalette(palette);
    QFont font = lblLatestVersion->font();
    font.setUnderline(link);
    lblLatestVersion->setFont(font);
}

void TAboutBox::openHomePage() {
    // The absolute path fixes the file's location at the time of the click, so the URL handed to
    // the desktop names the file that was just written.
    const std::string path =
        QDir::current().absoluteFilePath(QString::fromLatin1(kRedirectFile)).toStdString();
    // A page that cannot be written is still handed over: an older one may be there.
    platform::replaceFileAtomically(path, redirectPage(m_settings.HomePage));
    openUrl(QUrl::fromLocalFile(QString::fromStdString(path)));
}

} // namespace vornak::shell
