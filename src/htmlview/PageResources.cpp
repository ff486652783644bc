#include "htmlview/PageResources.h"

#include <QAbstractTextDocumentLayout>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QTextFormat>

namespace vornak::htmlview {

namespace {

// Logical dots per inch the layout's sizes are given in (the screen's reference).
constexpr qreal kReferenceDpi = 96.0;

QImage pictureOf(QTextDocument* doc, const QTextImageFormat& format) {
    const QVariant data = doc->resource(QTextDocument::ImageResource, QUrl(format.name()));
    if (data.userType() == QMetaType::QImage) return data.value<QImage>();
    if (data.userType() == QMetaType::QPixmap) return data.value<QPixmap>().toImage();
    return {};
}

} // namespace

SealedDocument::SealedDocument(Provider provider, QObject* parent)
    : QTextDocument(parent), m_provider(std::move(provider)) {
    // Not even an application-wide provider: the viewer's answer is the last word.
    setResourceProvider([](const QUrl&) { return QVariant(); });
    documentLayout()->registerHandler(QTextFormat::ImageObject, new PageImageDrawer(this));
}

QVariant SealedDocument::loadResource(int type, const QUrl& name) {
    return m_provider ? m_provider(type, name) : QVariant();
}

QSizeF PageImageDrawer::intrinsicSize(QTextDocument* doc, int, const QTextFormat& format) {
    const QTextImageFormat image = format.toImageFormat();
    const bool hasWidth = image.hasProperty(QTextFormat::ImageWidth);
    const bool hasHeight = image.hasProperty(QTextFormat::ImageHeight);
    QSize size(qRound(image.width()), qRound(image.height()));
    if (!hasWidth || !hasHeight) {
        // The missing side from the picture, keeping its proportions when one side is given.
        const QSize natural = pictureOf(doc, image).size();
        if (!hasWidth)
            size.setWidth(hasHeight && natural.height() > 0
                              ? qRound(size.height() * qreal(natural.width()) / natural.height())
                              : natural.width());
        if (!hasHeight)
            size.setHeight(hasWidth && natural.width() > 0
                               ? qRound(size.width() * qreal(natural.height()) / natural.width())
                               : natural.height());
    }
    QSizeF result(std::max(size.width(), 0), std::max(size.height(), 0));
    // Laid out for a printer: the same size on paper as on the screen.
    if (QPaintDevice* device = doc->documentLayout()->paintDevice())
        result *= device->logicalDpiY() / kReferenceDpi;
    return result;
}

void PageImageDrawer::drawObject(QPainter* painter, const QRectF& rect, QTextDocument* doc, int,
                                 const QTextFormat& format) {
    const QImage picture = pictureOf(doc, format.toImageFormat());
    if (!picture.isNull()) painter->drawImage(rect, picture);
}

} // namespace vornak::htmlview
