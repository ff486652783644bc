/*
 * Shows documents and pictures that the owner fetches, turning every document the component wants
 * into a queued request and every picture into a handler call. requestDocument queues a request,
 * and dispatchNext hands requests to OnGetPostRequest one at a time from a zero-delay timer.
 * m_outstanding holds the id of the request in flight until DocumentReady answers it; the answer
 * is then shown and the page's pictures are asked for on a later loop turn. Viewers join m_live
 * through viewerRegistered and leave through viewerGone, which also purges their requests. Links
 * pick a target viewer and become new requests, and Print picks the focused viewer or the first
 * live one without a frameset.
 */
#include "htmlview/FrameBrowser.h"

#include "widgets/PictureLoader.h"

#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontInfo>
#include <QPageLayout>
#include <QPrinter>
#include <QPrinterInfo>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

namespace vornak::htmlview {

namespace {

// The installed family nearest to `wanted`: itself when installed, otherwise what the font
// matcher picks for the style of font it names.
QString nearestFamily(const QString& wanted, QFont::StyleHint hint) {
    // An installed family that matches apart from case is returned in the database's own spelling,
    // so "times new roman" comes back as it is installed.
    for (const QString& family : QFontDatabase::families())
        if (family.compare(wanted, Qt::CaseInsensitive) == 0) return family;
    // Otherwise the family Qt actually resolves is reported, with the style hint preferred over
    // the missing name.
    QFont font(wanted);
    font.setStyleHint(hint, QFont::PreferMatch);
    return QFontInfo(font).family();
}

} // namespace

bool isWebUrl(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return scheme == u"http" || scheme == u"https";
}

ThtmlFileType guessDocType(const QString& url) {
    // Only the path is tested, so "/a/b.PNG?x=1" gives ImgType while "/a?f=b.png" gives HTMLType,
    // as does any unrecognised extension.
    const QString path = QUrl(url).path().toLower();
    if (path.endsWith(u".jpg") || path.endsWith(u".jpeg") || path.endsWith(u".gif") ||
        path.endsWith(u".png"))
        return ImgType;
    if (path.endsWith(u".txt")) return TextType;
    return HTMLType;
}

TFrameBrowser::TFrameBrowser(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The top viewer sits in its own slot widget rather than directly in the layout; keyboard
    // focus given to the component is passed on to it.
    m_topSlot = new QWidget(this);
    auto* slotLayout = new QVBoxLayout(m_topSlot);
    slotLayout->setContentsMargins(0, 0, 0, 0);
    m_top = new THtmlViewer(*this, nullptr, QString());
    slotLayout->addWidget(m_top);
    layout->addWidget(m_topSlot);
    setFocusProxy(m_top);
}

TFrameBrowser::~TFrameBrowser() {
    // The viewers report their end to this component: let them go while it is still whole.
    delete m_topSlot;
}

QString TFrameBrowser::textFontFamily() const {
    return nearestFamily(DefFontName, QFont::Serif);
}
QString TFrameBrowser::preFontFamily() const {
    return nearestFamily(DefPreFontName, QFont::TypeWriter);
}

void TFrameBrowser::applyFonts(THtmlViewer* viewer) const {
    QFont font(textFontFamily());
    // A fixed 16-pixel size; the style sheet only changes the family of preformatted elements.
    font.setPixelSize(16);
    viewer->document()->setDefaultFont(font);
    viewer->document()->setDefaultStyleSheet(baseStyleSheet());
}

QString TFrameBrowser::baseStyleSheet() const {
    return QStringLiteral("pre, tt, code, kbd, samp, xmp, listing { font-family: '%1'; }")
        .arg(preFontFamily());
}

QList<THtmlViewer*> TFrameBrowser::viewers() const {
    QList<THtmlViewer*> result;
    // Children not yet registered, or already reported gone, are left out.
    for (THtmlViewer* viewer : findChildren<THtmlViewer*>())
        if (m_live.contains(viewer)) result.append(viewer);
    return result;
}

bool TFrameBrowser::isLive(const THtmlViewer* viewer) const {
    return m_live.contains(viewer);
}

void TFrameBrowser::viewerRegistered(THtmlViewer* viewer) {
    m_live.insert(viewer);
}

// The settings as they are now: the owner may change them after the component was made.
void TFrameBrowser::applySettings(THtmlViewer* viewer) const {
    applyFonts(viewer);
    // NoSelect is read on every call, so links stay usable by mouse and keyboard while text
    // selection is turned off.
    viewer->setTextInteractionFlags(NoSelect
                                        ? Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard
                                        : Qt::TextBrowserInteraction);
}

void TFrameBrowser::viewerGone(THtmlViewer* viewer) {
    m_live.remove(viewer);
    std::erase_if(m_queue, [viewer](const TGetPostRequest& r) { return r.Sender == viewer; });
    // A request in flight whose viewer pointer is already null can never be shown, so it is
    // abandoned and the next request is dispatched.
    if (m_outstanding != 0 && m_outstandingViewer == nullptr) {
        m_outstanding = 0;
        scheduleDispatch();
    }
}

// ---- documents

void TFrameBrowser::LoadURL(const QString& url, bool reload) {
    // The top viewer is the ancestor of every frame viewer, so this drops every queued request
    // whose sender's parent chain reaches it.
    requestDocument(m_top, url, true, {}, reload);
}

void TFrameBrowser::requestDocument(THtmlViewer* viewer, const QString& url, bool isGet,
                                    const QString& query, bool reload) {
    dropRequestsFor(viewer);
    TGetPostRequest request;
    // Ids start at 1 and only grow, so 0 never names a request, which DocumentReady relies on.
    request.Id = m_nextId++;
    request.Sender = viewer;
    request.IsGet = isGet;
    request.URL = url;
    request.Query = query;
    request.Reload = reload;
    request.DocType = guessDocType(url);
    m_queue.push_back(request);
    scheduleDispatch();
}

// A new document for `viewer` makes every request for it, or for the frames inside it,
// obsolete.
void TFrameBrowser::dropRequestsFor(const THtmlViewer* viewer) {
    auto within = [viewer](const THtmlViewer* v) {
        // Starts at the sender itself, so a request for the viewer, its frames or their frames all
        // match.
        for (; v; v = v->parentViewer())
            if (v == viewer) return true;
        return false;
    };
    std::erase_if(m_queue, [&](const TGetPostRequest& r) { return within(r.Sender); });
    // Clearing the outstanding id makes a late DocumentReady for the dropped request fail the id
    // check and be ignored.
    if (m_outstanding != 0 && (!m_outstandingViewer || within(m_outstandingViewer))) {
        m_outstanding = 0;
        m_outstandingViewer = nullptr;
    }
}

void TFrameBrowser::scheduleDispatch() {
    // Many calls in one loop turn give a single dispatch, and the handler is never called from
    // inside LoadURL or DocumentReady.
    if (m_dispatchPending) return;
    m_dispatchPending = true;
    QTimer::singleShot(0, this, &TFrameBrowser::dispatchNext);
}

void TFrameBrowser::dispatchNext() {
    m_dispatchPending = false;
    if (m_outstanding != 0 || m_queue.empty()) return;
    // With no handler bound, the queue is discarded, so nothing is left waiting.
    if (!OnGetPostRequest) {
        m_queue.clear();
        return;
    }
    // Copied before popping, and the outstanding state is set before the handler runs, so a
    // DocumentReady called from inside the handler already matches the id.
    const TGetPostRequest request = m_queue.front();
    m_queue.pop_front();
    m_outstanding = request.Id;
    m_outstandingViewer = request.Sender;
    m_outstandingUrl = request.URL;
    OnGetPostRequest(*this, request);
}

void TFrameBrowser::DocumentReady(std::uint64_t id, const QString& NewURL, ThtmlFileType DocType,
                                  const QByteArray& bytes) {
    if (id == 0 || id != m_outstanding) return;
    // Taken before the state is cleared; a QPointer turns null if the viewer was deleted.
    QPointer<THtmlViewer> viewer = m_outstandingViewer;
    m_outstanding = 0;
    m_outstandingViewer = nullptr;
    // An empty NewURL falls back to the URL that was requested.
    const QString url = NewURL.isEmpty() ? m_outstandingUrl : NewURL;
    if (viewer && isLive(viewer)) {
        viewer->showDocument(url, DocType, bytes);
        // Only top-viewer documents enter the history.
        if (viewer == m_top) remember(url);
        // The watch taken now expires if the viewer shows another document before the timer fires,
        // so pictures of a replaced page are not asked for.
        QTimer::singleShot(0, viewer, [this, viewer, page = viewer->m_shown.watch()] {
            if (!page.expired()) requestImages(viewer);
        });
    }
    // Runs whether or not the document was shown, so the queue keeps moving.
    scheduleDispatch();
}

void TFrameBrowser::remember(const QString& url) {
    m_history.append(url);
    // A HistoryMaxCount of 0 or below is treated as 1; with 50, the 51st entry pushes out the
    // oldest.
    while (m_history.size() > std::max(HistoryMaxCount, 1))
        m_history.removeFirst();
}

// ---- pictures

QImage TFrameBrowser::decode(const QByteArray& bytes) const {
    // A bound decoder replaces all built-in decoding, including its null results.
    if (ImageDecoder) return ImageDecoder(bytes);
    const widgets::PictureLoad load =
        widgets::decodePicture(std::string_view(bytes.constData(), std::size_t(bytes.size())));
    if (load.ok()) return load.image;
    // JPEG and GIF are the loader's; a page may still show a PNG or a BMP.
    const QByteArray head = bytes.left(3);
    // These signatures mark formats the loader owns, so a failure on them yields a null image
    // rather than a second try with Qt.
    if (head.startsWith("GIF") || head.startsWith("\xff\xd8")) return {};
    return QImage::fromData(bytes);
}

void TFrameBrowser::requestImages(THtmlViewer* viewer) {
    if (!OnImageRequest) return;
    const platform::Liveness::Watch page = viewer->m_shown.watch();
    for (const QString& src : viewer->imageSources()) {
        // Marked as waiting before the handler runs, so an InsertImage made from inside the
        // handler is accepted.
        viewer->m_waiting.insert(src);
        const TImageStream reply = OnImageRequest(*this, viewer, src);
        // The handler may have moved the viewer on to another page, or closed it all (the
        // page's Liveness goes with the viewer).
        if (page.expired()) return;
        if (!reply.isWait()) viewer->insertImage(src, decode(reply.data()));
    }
}

bool TFrameBrowser::InsertImage(THtmlViewer* viewer, const QString& src, const QByteArray& bytes) {
    // Rejects bytes for a viewer that is gone or a picture it no longer waits for.
    if (!isLive(viewer) || !viewer->isWaitingFor(src)) return false;
    const QImage image = decode(bytes);
    if (image.isNull()) {
        // Undecodable bytes end the wait, so later bytes for the same SRC are rejected.
        viewer->m_waiting.remove(src);
        return false;
    }
    return viewer->insertImage(src, image);
}

// ---- links

THtmlViewer* TFrameBrowser::viewerForTarget(THtmlViewer* from, const QString& target) const {
    // Keywords are compared in lower case; frame names are compared case-insensitively against the
    // trimmed original, and an unknown name falls back to the top viewer.
    const QString t = target.trimmed().toLower();
    if (t.isEmpty() || t == u"_self") return from;
    if (t == u"_top" || t == u"_blank") return m_top;
    if (t == u"_parent") return from->parentViewer() ? from->parentViewer() : m_top;
    for (THtmlViewer* viewer : viewers())
        if (viewer->frameName().compare(target.trimmed(), Qt::CaseInsensitive) == 0) return viewer;
    return m_top;
}

void TFrameBrowser::followLink(THtmlViewer* from, const QString& url, const QString& target) {
    // The click handler may delete the viewer, and the guard notices that.
    QPointer<THtmlViewer> guard = from;
    bool handled = false;
    if (OnHotSpotTargetClick) OnHotSpotTargetClick(*this, from, target, url, handled);
    if (handled || !guard || !isLive(from)) return;
    const QUrl link(url);
    const QUrl shown(from->documentUrl());
    // For example, "page.html#sec" while "page.html" is shown only scrolls; no request is made.
    if (link.hasFragment() &&
        link.adjusted(QUrl::RemoveFragment) == shown.adjusted(QUrl::RemoveFragment)) {
        from->scrollToAnchor(link.fragment());
        return;
    }
    if (!isWebUrl(link)) return; // mail, scripts: nothing this component can show
    // With no TARGET on the link, the page's base target decides.
    const QString effective = target.isEmpty() ? from->m_page.baseTarget : target;
    requestDocument(viewerForTarget(from, effective),
                    link.adjusted(QUrl::RemoveFragment).toString(), true, {}, false);
}

void TFrameBrowser::viewerCovered(THtmlViewer* viewer, const QString& target, const QString& url) {
    if (OnHotSpotTargetCovered) OnHotSpotTargetCovered(*this, viewer, target, url);
}

void TFrameBrowser::viewerRightClick(THtmlViewer* viewer, const TRightClickParameters& parameters) {
    // The right-clicked viewer becomes the one Print uses.
    m_focus = viewer;
    if (OnRightClick) OnRightClick(*this, viewer, parameters);
}

QString TFrameBrowser::GetViewerUrlBase(THtmlViewer* viewer) const {
    return isLive(viewer) ? viewer->urlBase() : QString();
}

// ---- printing

std::optional<QString> TFrameBrowser::Print(int firstPage, int lastPage) {
    // The focused viewer counts only while live; otherwise the first live viewer that holds no
    // frameset is used.
    THtmlViewer* viewer = m_focus && isLive(m_focus) ? m_focus.data() : nullptr;
    if (!viewer) {
        for (THtmlViewer* v : viewers())
            if (!v->frameSet()) {
                viewer = v;
                break;
            }
    }
    if (!viewer) return std::nullopt;

    QPrinter printer(QPrinter::HighResolution);
    QString file;
    // With no printer installed, or an invalid default printer, output goes to a PDF file.
    if (QPrinterInfo::availablePrinters().isEmpty() || !printer.isValid()) {
        file = PrintFileName;
        if (file.isEmpty()) {
            QString name = QFileInfo(QUrl(viewer->documentUrl()).path()).completeBaseName();
            if (name.isEmpty()) name = QStringLiteral("page");
            file = QDir::temp().filePath(name + QStringLiteral(".pdf"));
        }
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(file);
    }
    // Centimetres times 10 gives millimetres: 2.0 becomes 20 mm.
    printer.setPageMargins(QMarginsF(PrintMarginLeft * 10, PrintMarginTop * 10,
                                     PrintMarginRight * 10, PrintMarginBottom * 10),
                           QPageLayout::Millimeter);
    // For example, Print(0, 0) clamps first to 1, and since last 0 is below it, the whole document
    // is printed.
    firstPage = std::max(firstPage, 1);
    if (lastPage >= firstPage) {
        printer.setPrintRange(QPrinter::PageRange);
        printer.setFromTo(firstPage, lastPage);
    }
    viewer->document()->print(&printer);
    // A PDF that was not written counts as failure; when a printer is used, file stays empty and
    // "" is returned.
    if (!file.isEmpty() && !QFileInfo::exists(file)) return std::nullopt;
    return file;
}

} // namespace vornak::htmlview
