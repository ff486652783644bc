#pragma once
// What a page viewer's text engine may read: only what the viewer hands it.
//
// Left to itself the rich-text engine fetches what a page names: a document whose resource
// comes back empty opens the URL as a local file (file: URLs, names relative to a file: base),
// and the picture drawer, finding no resource, loads the picture's name straight from disk or
// from the program's qrc: resources. A page from the web would so make the program open and
// draw any local file it names (a FIFO or /dev/zero included). The two classes below close
// both doors: the document asks its provider and nothing else, and pictures are drawn from
// the document's resources only.

#include <QObject>
#include <QSizeF>
#include <QTextDocument>
#include <QTextObjectInterface>
#include <QUrl>
#include <QVariant>

#include <functional>

namespace vornak::htmlview {

// A text document whose resources (pictures, style sheets, documents) come from its provider
// alone: an empty answer stays empty, whatever the URL's scheme. Its layout draws pictures
// with a PageImageDrawer.
class SealedDocument : public QTextDocument {
    Q_OBJECT
  public:
    // `type` is a QTextDocument::ResourceType; `name` is absolute (resolved against the
    // document's base URL).
    using Provider = std::function<QVariant(int type, const QUrl& name)>;
    SealedDocument(Provider provider, QObject* parent);

  protected:
    QVariant loadResource(int type, const QUrl& name) override;

  private:
    Provider m_provider;
};

// Draws the pictures of a document (IMG) from the document's resources: a picture with no
// resource is an empty box of the WIDTH and HEIGHT the page gives, never loaded from
// anywhere else.
class PageImageDrawer : public QObject, public QTextObjectInterface {
    Q_OBJECT
    Q_INTERFACES(QTextObjectInterface)
  public:
    explicit PageImageDrawer(QObject* parent) : QObject(parent) {}
    QSizeF intrinsicSize(QTextDocument* doc, int posInDocument, const QTextFormat& format) override;
    void drawObject(QPainter* painter, const QRectF& rect, QTextDocument* doc, int posInDocument,
                    const QTextFormat& format) override;
};

} // namespace vornak::htmlview
