#pragma once
// TFrameBrowser: the HTML display component of the browser window. It parses, lays out and
// paints pages (frames, tables, fonts, pictures, simple forms) and prints them, and it never
// touches the network: every document and every picture is asked of its owner through events.
//
// A page is shown in a viewer (THtmlViewer, a QTextBrowser). A FRAMESET turns the viewer's
// place into a splitter with one viewer per FRAME, each with its own document and base; a
// frame document may itself be a frameset.
//
// DOCUMENTS. LoadURL (and a followed link, a submitted form, a FRAME) asks for a document with
// OnGetPostRequest and shows it when the owner answers with DocumentReady, later or from inside
// the handler. Requests go out one at a time, in page order (a frameset's frames one after the
// other): the next is asked for only once the previous one was answered. A request made
// obsolete (LoadURL again, another document for the same viewer) is dropped: its answer, should
// it still come, is ignored. Relative links resolve against the NewURL of the answer (or the
// page's BASE HREF).
//
// PICTURES. Once a document is shown, each picture it names is asked for with OnImageRequest,
// in page order. The handler answers with the bytes, or WaitStream and InsertImage later. A
// picture that is waited for takes its WIDTH and HEIGHT (or a small box) at once, so the page
// does not jump when it arrives. A BACKGROUND shows only once its picture has arrived: one that
// is on its way, fails or is never asked for is not drawn (never with an IMG's box).
//
// NOTHING ELSE. What the owner delivered is all a viewer shows: the component opens no file
// and resolves no URL itself, whatever the page names (a file: or qrc: picture, background or
// style sheet, a name relative to a file: base); such a resource stays empty. Only http and
// https links, frames, forms and pictures are asked of the owner.
//
// EVENT CONTRACTS. Each event is an optional std::function, fired only when bound, always from
// the event loop (never inside LoadURL or DocumentReady), on the GUI thread.
//   OnGetPostRequest(sender, request)   once per document wanted. `request.Sender` is the viewer
//                                       that will show it. The handler may answer at once with
//                                       DocumentReady or later; it may call LoadURL.
//   OnImageRequest(sender, viewer, SRC) once per distinct picture URL of a shown document; SRC
//                                       is absolute. Returns the bytes or WaitStream.
//   OnHotSpotTargetClick(sender, viewer, Target, URL, Handled)
//                                       a link (or image-map area) was clicked; URL is absolute.
//                                       Handled false (as passed): the component loads it.
//   OnHotSpotTargetCovered(sender, viewer, Target, URL)
//                                       the mouse moved onto a link (URL absolute) or off all
//                                       links (URL empty).
//   OnRightClick(sender, viewer, parameters)
//                                       a right-click; parameters.URL is the link under the
//                                       mouse as written in the document, empty when none.

#include "htmlview/PagePrep.h"
#include "platform/Liveness.h"

#include <QByteArray>
#include <QHash>
#include <QImage>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTextBrowser>
#include <QWidget>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QSplitter;

namespace vornak::htmlview {

enum ThtmlFileType { HTMLType, TextType, ImgType, OtherType };

class TFrameBrowser;
class THtmlViewer;

// One document wanted by the component.
struct TGetPostRequest {
    std::uint64_t Id = 0;             // give it back to DocumentReady
    THtmlViewer* Sender = nullptr;    // the viewer that will show it
    bool IsGet = true;                // false for a form posted with METHOD=POST
    QString URL;                      // absolute; a GET form's query is not yet appended
    QString Query;                    // form data, empty for a plain link
    bool Reload = false;              // a fresh copy is wanted
    ThtmlFileType DocType = HTMLType; // the component's guess from the URL
};

// What an image handler hands back: the picture's bytes, or the WaitStream marker.
class TImageStream {
  public:
    static TImageStream Bytes(QByteArray data) { return TImageStream(false, std::move(data)); }
    static TImageStream Wait() { return TImageStream(true, {}); }
    bool isWait() const { return m_wait; }
    const QByteArray& data() const { return m_data; }

  private:
    TImageStream(bool wait, QByteArray data) : m_wait(wait), m_data(std::move(data)) {}
    bool m_wait;
    QByteArray m_data;
};
inline const TImageStream WaitStream = TImageStream::Wait();

struct TRightClickParameters {
    QString URL;    // the link under the mouse as written, empty when none
    QString Target; // its TARGET
};

// One viewer: a document of the page, or of one frame.
class THtmlViewer : public QTextBrowser {
    Q_OBJECT
  public:
    THtmlViewer(TFrameBrowser& browser, THtmlViewer* parentViewer, const QString& frameName);
    ~THtmlViewer() override;

    const QString& frameName() const { return m_frameName; }
    THtmlViewer* parentViewer() const { return m_parentViewer; }
    const QString& documentUrl() const { return m_documentUrl; }
    // The directory of the document (through its last "/"), or its BASE HREF.
    QString urlBase() const;
    // `link` as written, made absolute against this document.
    QString resolve(const QString& link) const;
    // Shows a document (its frameset, when it is one). The frame viewers it held are gone.
    void showDocument(const QString& url, ThtmlFileType type, const QByteArray& bytes);
    // A picture for SRC arrived: shows it in place of its placeholder. False when this viewer
    // did not ask for it (or no longer shows the page that did).
    bool insertImage(const QString& src, const QImage& image);
    // Pictures of the shown document, absolute, in page order, each once.
    QStringList imageSources() const;
    bool isWaitingFor(const QString& src) const { return m_waiting.contains(src); }
    // The frameset shown in this viewer's place, or nullptr.
    QSplitter* frameSet() const { return m_frameSet; }

  protected:
    QVariant loadResource(int type, const QUrl& name) override;
    void doSetSource(const QUrl& name, QTextDocument::ResourceType type) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    friend class TFrameBrowser;
    struct Field;
    struct MapHit {
        QString href, target;
    };

    void clearPage();
    void showHtml(const QString& text);
    void buildFrameSet(const FrameSetLayout& layout, QWidget* into);
    void createFields();
    QWidget* createFieldWidget(int index);
    void placeFields();
    void schedulePlaceFields();
    void submitForm(int form, int submitter);
    QString linkTarget(const QString& href) const;
    std::optional<MapHit> mapHitAt(const QPoint& viewportPos) const;
    void linkClicked(const QUrl& link);
    QImage placeholderFor(const QString& src) const;
    bool isBackground(const QString& src) const;
    void layOutAgain();

    TFrameBrowser& m_browser;
    QPointer<THtmlViewer> m_parentViewer;
    QString m_frameName;
    QString m_documentUrl;
    PreparedPage m_page;
    QHash<QString, QImage> m_images;          // absolute SRC -> picture shown
    QSet<QString> m_waiting;                  // asked for and not yet inserted
    QHash<QString, QSize> m_placeholderSizes; // absolute IMG SRC -> its WIDTH and HEIGHT
    QHash<QString, QImage> m_placeholders;    // the boxes drawn so far, by absolute IMG SRC
    std::vector<Field> m_fields;
    QSplitter* m_frameSet = nullptr;
    QString m_coveredLink;
    QString m_pressedAnchor;
    bool m_placePending = false;
    bool m_registered = false;
    platform::Liveness m_shown; // renewed per document shown; a picture request belongs to one
};

class TFrameBrowser : public QWidget {
    Q_OBJECT
  public:
    explicit TFrameBrowser(QWidget* parent = nullptr);
    ~TFrameBrowser() override;

    // ---- Operations.
    // Show the document at `url` in the whole component (frames of the last page go away).
    void LoadURL(const QString& url, bool reload = false);
    // The answer to request `id` (ignored when that request is obsolete). `data` is read at once.
    void DocumentReady(std::uint64_t id, const QString& NewURL, ThtmlFileType DocType,
                       const QByteArray& bytes);
    // A picture that was answered with WaitStream. False when the viewer is gone, no longer
    // waits for `src`, or the bytes are not a picture (the placeholder stays).
    bool InsertImage(THtmlViewer* viewer, const QString& src, const QByteArray& bytes);
    // The base URL of the document shown in `viewer` (empty for a viewer that is gone).
    QString GetViewerUrlBase(THtmlViewer* viewer) const;
    // Print pages first..last of the document in focus (the page, or the frame last clicked).
    // Goes to the default printer, or to a PDF file when there is none; returns the file
    // written ("" when a printer took it) or nullopt when printing failed.
    std::optional<QString> Print(int firstPage, int lastPage);

    // ---- Settings.
    int HistoryMaxCount = 50;
    QString DefFontName = QStringLiteral("Times New Roman");
    QString DefPreFontName = QStringLiteral("Courier New");
    double PrintMarginLeft = 2.0, PrintMarginTop = 2.0, PrintMarginRight = 2.0,
           PrintMarginBottom = 2.0; // centimetres
    bool NoSelect = false;
    // Where Print writes its PDF when no printer exists; empty: a file in the temporary
    // directory named after the document.
    QString PrintFileName;
    // Turns picture bytes into an image. Unset: the program's picture loader for JPEG and GIF,
    // Qt's readers for the other formats.
    std::function<QImage(const QByteArray&)> ImageDecoder;

    // Fonts in use: the installed families nearest to DefFontName and DefPreFontName.
    QString textFontFamily() const;
    QString preFontFamily() const;

    // ---- State.
    THtmlViewer* topViewer() const { return m_top; }
    // Every viewer showing a document now (the top one first), frames included.
    QList<THtmlViewer*> viewers() const;
    bool isLive(const THtmlViewer* viewer) const;
    // Documents shown in the whole component, most recent last, at most HistoryMaxCount.
    const QStringList& History() const { return m_history; }
    bool requestPending() const { return m_outstanding != 0 || !m_queue.empty(); }

    // ---- Events (contracts above).
    std::function<void(TFrameBrowser& sender, const TGetPostRequest& request)> OnGetPostRequest;
    std::function<TImageStream(TFrameBrowser& sender, THtmlViewer* viewer, const QString& SRC)>
        OnImageRequest;
    std::function<void(TFrameBrowser& sender, THtmlViewer* viewer, const QString& Target,
                       const QString& URL, bool& Handled)>
        OnHotSpotTargetClick;
    std::function<void(TFrameBrowser& sender, THtmlViewer* viewer, const QString& Target,
                       const QString& URL)>
        OnHotSpotTargetCovered;
    std::function<void(TFrameBrowser& sender, THtmlViewer* viewer,
                       const TRightClickParameters& Parameters)>
        OnRightClick;

  private:
    friend class THtmlViewer;

    void requestDocument(THtmlViewer* viewer, const QString& url, bool isGet, const QString& query,
                         bool reload);
    void dropRequestsFor(const THtmlViewer* viewer);
    void scheduleDispatch();
    void dispatchNext();
    void requestImages(THtmlViewer* viewer);
    QImage decode(const QByteArray& bytes) const;
    void followLink(THtmlViewer* from, const QString& url, const QString& target);
    THtmlViewer* viewerForTarget(THtmlViewer* from, const QString& target) const;
    void remember(const QString& url);
    void applyFonts(THtmlViewer* viewer) const;
    void applySettings(THtmlViewer* viewer) const;
    QString baseStyleSheet() const;

    // Viewer -> component notifications.
    void viewerCovered(THtmlViewer* viewer, const QString& target, const QString& url);
    void viewerRightClick(THtmlViewer* viewer, const TRightClickParameters& parameters);
    void viewerRegistered(THtmlViewer* viewer);
    void viewerGone(THtmlViewer* viewer);

    QWidget* m_topSlot = nullptr;
    THtmlViewer* m_top = nullptr;
    QString m_outstandingUrl;
    QSet<const THtmlViewer*> m_live;
    QPointer<THtmlViewer> m_focus;
    std::deque<TGetPostRequest> m_queue;
    std::uint64_t m_outstanding = 0;
    QPointer<THtmlViewer> m_outstandingViewer;
    std::uint64_t m_nextId = 1;
    bool m_dispatchPending = false;
    QStringList m_history;
};

// The kind of document a URL probably names, from its file extension.
ThtmlFileType guessDocType(const QString& url);

// http or https: the only URLs the component asks its owner for (a link, frame, form or
// picture of any other scheme is left alone).
bool isWebUrl(const QUrl& url);

} // namespace vornak::htmlview
