// THtmlViewer: one document of a TFrameBrowser (see FrameBrowser.h).
#include "htmlview/FrameBrowser.h"
#include "htmlview/PageResources.h"
#include "widgets/ScrollThumb.h"

#include <QAbstractTextDocumentLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSplitter>
#include <QStringDecoder>
#include <QTextBlock>
#include <QTextFragment>
#include <QTextLayout>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

namespace vornak::htmlview {

// Pairs a parsed form field with the control made for it. The QPointer reads null once that
// control is deleted, and the loops that test `widget` rely on this. A Hidden field never gets a
// control.
struct THtmlViewer::Field {
    FormField field;
    QPointer<QWidget> widget;
};

namespace {

// Pages name their character set rarely; without one, bytes that are not UTF-8 are taken as
// the Windows code page (or Latin-1), as the pages of that time were written.
QString decodeText(const QByteArray& bytes) {
    // Static, so the pattern is compiled once. Only the first 2048 bytes are searched, read as
    // Latin-1 so that every byte maps to a character whatever the encoding.
    static const QRegularExpression charset(QStringLiteral("charset\\s*=\\s*[\"']?([\\w-]+)"),
                                            QRegularExpression::CaseInsensitiveOption);
    const QString head = QString::fromLatin1(bytes.left(2048));
    const auto match = charset.match(head);
    // A named charset other than utf-8 chooses a decoder by that name, and a name this Qt does not
    // know falls back to Latin-1. No charset, or utf-8 itself, goes on to the strict UTF-8 attempt
    // below.
    if (match.hasMatch() && match.captured(1).compare(u"utf-8", Qt::CaseInsensitive) != 0) {
        QStringDecoder named(match.captured(1).toLatin1().constData());
        return named.isValid() ? QString(named(bytes)) : QString::fromLatin1(bytes);
    }
    QStringDecoder utf8(QStringDecoder::Utf8);
    QString text = utf8(bytes);
    // `hasError` is checked only after the whole buffer is decoded, so a single bad byte anywhere
    // sends the page to the fallback.
    if (!utf8.hasError()) return text;
    // Pages of that time written on Windows: its code page where this Qt knows it.
    QStringDecoder windows("windows-1252");
    return windows.isValid() ? QString(windows(bytes)) : QString::fromLatin1(bytes);
}

// Frame sizes as a FRAMESET gives them: pixels, percentages, and "*" shares of the rest.
class FrameSplitter : public QSplitter {
  public:
    // `sizes` holds one FRAMESET entry per pane, in pane order; panes beyond its end count as "*".
    FrameSplitter(Qt::Orientation orientation, QStringList sizes, QWidget* parent)
        : QSplitter(orientation, parent), m_sizes(std::move(sizes)) {
        // Panes may not be dragged down to nothing, so a frame never vanishes from its page.
        setChildrenCollapsible(false);
        setHandleWidth(4);
    }

  protected:
    void resizeEvent(QResizeEvent* event) override {
        QSplitter::resizeEvent(event);
        // The FRAMESET sizes are applied once only. After that, resizes and the reader's drags
        // follow QSplitter's own behaviour.
        if (m_applied || count() == 0) return;
        const int total = orientation() == Qt::Horizontal ? width() : height();
        // A zero extent returns without setting `m_applied`, so the sizes are tried again on the
        // next resize that has a real extent.
        if (total <= 0) return;
        m_applied = true;
        setSizes(computeSizes(total));
    }

  private:
    // Fixed and percent panes are sized first and "*" panes share the rest. Example: total 600
    // with "100","25%","2*","*" gives 100 and 150, so used is 250 and rest is 350. The shares 2
    // and 1 (shareSum 3) then give 350*2/3 = 233 and 350/3 = 116.
    QList<int> computeSizes(int total) const {
        QList<int> sizes(count(), 0);
        QList<int> shares(count(), 0);
        int used = 0, shareSum = 0;
        for (int i = 0; i < count(); ++i) {
            const QString size = i < m_sizes.size() ? m_sizes[i] : QStringLiteral("*");
            if (size.endsWith(u'*')) {
                // A bare "*", and a "0*" or non-numeric "x*", all count as one share.
                const int share = size.size() > 1 ? std::max(1, size.chopped(1).toInt()) : 1;
                shares[i] = share;
                shareSum += share;
            } else if (size.endsWith(u'%')) {
                sizes[i] = total * size.chopped(1).toInt() / 100;
            } else {
                // A pixel size that is not a number reads as 0.
                sizes[i] = size.toInt();
            }
            used += sizes[i];
        }
        // Clamped so that when fixed and percent panes together exceed the total, the star panes
        // get 0 instead of a negative size.
        const int rest = std::max(0, total - used);
        for (int i = 0; i < count(); ++i)
            if (shares[i]) sizes[i] = rest * shares[i] / shareSum;
        return sizes;
    }

    QStringList m_sizes;
    bool m_applied = false;
};

} // namespace

THtmlViewer::THtmlViewer(TFrameBrowser& browser, THtmlViewer* parentViewer,
                         const QString& frameName)
    : m_browser(browser), m_parentViewer(parentViewer), m_frameName(frameName) {
    // Every resource the page names is answered by loadResource below, and by nothing else.
    setDocument(new SealedDocument(
        [this](int type, const QUrl& name) { return loadResource(type, name); }, this));
    // With both turned off, a click only emits anchorClicked, which goes to linkClicked. The text
    // browser never navigates by itself.
    setOpenLinks(false);
    setOpenExternalLinks(false);
    setFrameShape(QFrame::NoFrame);
    widgets::showClearThumb(verticalScrollBar());
    widgets::showClearThumb(horizontalScrollBar());
    // Tracking lets mouseMoveEvent see moves with no button held, so the link under the pointer
    // can be reported.
    viewport()->setMouseTracking(true);
    connect(this, &QTextBrowser::anchorClicked, this, &THtmlViewer::linkClicked);
    auto* layout = document()->documentLayout();
    // Any relayout or repaint of the text can move the form controls' placeholders, so each one
    // asks for the controls to be placed again.
    connect(layout, &QAbstractTextDocumentLayout::documentSizeChanged, this,
            &THtmlViewer::schedulePlaceFields);
    connect(layout, &QAbstractTextDocumentLayout::update, this, &THtmlViewer::schedulePlaceFields);
    // Marks that exactly one viewerGone is owed to the browser. clearPage clears this flag on
    // child viewers it reports early, so their destructors do not report them a second time.
    m_registered = true;
    m_browser.viewerRegistered(this);
}

// Reports only viewers that have not already been reported by clearPage.
THtmlViewer::~THtmlViewer() {
    if (m_registered) m_browser.viewerGone(this);
}

QString THtmlViewer::urlBase() const {
    // A BASE HREF wins and is resolved against the document's own URL.
    if (!m_page.baseHref.isEmpty()) return QUrl(m_documentUrl).resolved(m_page.baseHref).toString();
    const qsizetype hostEnd = m_documentUrl.indexOf(u'/', m_documentUrl.indexOf(u"//") + 2);
    if (hostEnd < 0) return m_documentUrl + u'/';
    const qsizetype query = m_documentUrl.indexOf(u'?');
    const QString path = query < 0 ? m_documentUrl : m_documentUrl.left(query);
    return path.left(path.lastIndexOf(u'/') + 1);
}

QString THtmlViewer::resolve(const QString& link) const {
    // Surrounding whitespace is trimmed before resolving, so values such as " page.html" resolve
    // as written.
    return QUrl(urlBase()).resolved(QUrl(link.trimmed())).toString();
}

// ---- showing a document

void THtmlViewer::clearPage() {
    m_shown.renew();
    if (m_frameSet) {
        // The frames' viewers leave the component now, not when the event loop deletes them.
        for (THtmlViewer* viewer : m_frameSet->findChildren<THtmlViewer*>()) {
            if (!viewer->m_registered) continue;
            viewer->m_registered = false;
            m_browser.viewerGone(viewer);
        }
        // Hidden now because deleteLater only removes the splitter when the event loop next runs.
        m_frameSet->hide();
        m_frameSet->deleteLater();
        m_frameSet = nullptr;
    }
    // Deleting a control nulls its QPointer. Hidden fields hold null already.
    for (Field& field : m_fields)
        delete field.widget;
    m_fields.clear();
    m_page = PreparedPage{};
    m_images.clear();
    m_waiting.clear();
    m_placeholderSizes.clear();
    m_placeholders.clear();
    m_coveredLink.clear();
    // Drops the text colour of the previous page's BODY.
    setPalette(QPalette());
    // A frameset page hides this viewer, so it is shown again for whatever comes next.
    show();
}

void THtmlViewer::showDocument(const QString& url, ThtmlFileType type, const QByteArray& bytes) {
    clearPage();
    // Settings are applied before any content is set.
    m_browser.applySettings(this);
    m_documentUrl = url;
    // The base is set before parsing, then set again at the HTML branch, because preparePage may
    // find a BASE HREF that changes urlBase.
    document()->setBaseUrl(QUrl(urlBase()));
    switch (type) {
    case HTMLType: {
        m_page = preparePage(decodeText(bytes));
        if (m_page.isFrameset) {
            // The frames go into this viewer's parent and take its place there, which needs the
            // parent to have a layout. The viewer itself stays hidden until clearPage.
            buildFrameSet(m_page.frameset, parentWidget());
            hide();
            return;
        }
        document()->setBaseUrl(QUrl(urlBase()));
        showHtml(m_page.html);
        return;
    }
    case ImgType: {
        // A lone picture is stored under its URL and also added to the document as a resource, so
        // the generated IMG finds it without waiting.
        const QImage image = m_browser.decode(bytes);
        m_images.insert(QUrl(url).toString(), image);
        document()->addResource(QTextDocument::ImageResource, QUrl(url), image);
        setHtml(QStringLiteral("<img src=\"%1\">").arg(url.toHtmlEscaped()));
        return;
    }
    case TextType:
    case OtherType:
        // Text and unknown types are escaped, so markup in them shows as characters.
        setHtml(QStringLiteral("<pre>%1</pre>").arg(decodeText(bytes).toHtmlEscaped()));
        return;
    }
}

void THtmlViewer::showHtml(const QString& text) {
    QPalette colours;
    // Without a BODY TEXT colour, the default palette is used.
    if (m_page.textColor.isValid()) colours.setColor(QPalette::Text, m_page.textColor);
    setPalette(colours);
    // The rich-text engine colours links from the application's palette, not the widget's:
    // BODY LINK reaches them as a style rule.
    QString sheet = m_browser.baseStyleSheet();
    if (m_page.linkColor.isValid())
        sheet += QStringLiteral(" a { color: %1; }").arg(m_page.linkColor.name());
    document()->setDefaultStyleSheet(sheet);
    // loadResource gives each control's placeholder the control's size, so the controls must exist
    // before setHtml lays the text out.
    createFields(); // before the layout asks for the size of their placeholders
    // Sizes are keyed by the resolved URL, the same form of key that imageSources and insertImage
    // use.
    for (auto it = m_page.imageSizes.constBegin(); it != m_page.imageSizes.constEnd(); ++it)
        m_placeholderSizes.insert(resolve(it.key()), it.value());
    setHtml(text);
    // Controls are only placed after setHtml has produced a layout.
    schedulePlaceFields();
}

// Recursive. Each FRAMESET becomes a splitter, each plain frame gets a new viewer in a margin-free
// slot, and a nested frameset is built into a holder widget.
void THtmlViewer::buildFrameSet(const FrameSetLayout& layout, QWidget* into) {
    auto* splitter =
        new FrameSplitter(layout.columns ? Qt::Horizontal : Qt::Vertical, layout.sizes, into);
    // Only the outermost call sees `m_frameSet` null, because clearPage reset it. That splitter is
    // added to `into` at once, before its members.
    if (!m_frameSet) {
        m_frameSet = splitter;
        into->layout()->addWidget(splitter);
    }
    for (const FrameEntry& member : layout.members) {
        if (!member.nested.empty()) {
            auto* holder = new QWidget;
            auto* holderLayout = new QVBoxLayout(holder);
            holderLayout->setContentsMargins(0, 0, 0, 0);
            splitter->addWidget(holder);
            // Only the first nested frameset of a member is built.
            buildFrameSet(member.nested.front(), holder);
            continue;
        }
        auto* slot = new QWidget;
        auto* slotLayout = new QVBoxLayout(slot);
        slotLayout->setContentsMargins(0, 0, 0, 0);
        auto* viewer = new THtmlViewer(m_browser, this, member.name);
        slotLayout->addWidget(viewer);
        splitter->addWidget(slot);
        // Only frames whose resolved source is a web URL are requested. Every other frame keeps an
        // empty viewer, which is still registered with the browser.
        if (!member.src.isEmpty() && isWebUrl(QUrl(resolve(member.src))))
            m_browser.requestDocument(viewer, resolve(member.src), true, {}, false);
    }
    // A nested splitter is added to its holder's layout after its members are in place.
    if (splitter != m_frameSet) into->layout()->addWidget(splitter);
}

// Collects the resolved web URLs still to be fetched: image fragments in document order, then
// backgrounds. Names already delivered, duplicates and form-field placeholders are left out.
QStringList THtmlViewer::imageSources() const {
    QStringList sources;
    auto add = [&](const QString& src) {
        if (isWebUrl(QUrl(src)) && !sources.contains(src) && !m_images.contains(src))
            sources.append(src);
    };
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat format = it.fragment().charFormat();
            if (!format.isImageFormat()) continue;
            const QString name = format.toImageFormat().name();
            if (fieldIndexOf(name) < 0) add(resolve(name));
        }
    }
    for (const QString& background : m_page.backgrounds)
        add(resolve(background));
    return sources;
}

// A picture still on its way: a framed box of the page's WIDTH and HEIGHT (a small one when it
// gives none), so the layout does not move when the picture arrives.
QImage THtmlViewer::placeholderFor(const QString& src) const {
    // A name with no recorded size reads as an invalid size, with width and height both -1.
    QSize size = m_placeholderSizes.value(src);
    // With no usable size at all the box is 24 by 24. With only one side known the box is square,
    // so HEIGHT 40 alone gives 40 by 40.
    if (size.width() <= 0) size.setWidth(size.height() > 0 ? size.height() : 24);
    if (size.height() <= 0) size.setHeight(size.width());
    // Each side is capped at 4000 pixels, which bounds the memory a page's WIDTH or HEIGHT can ask
    // for.
    size = size.boundedTo(QSize(4000, 4000));
    QImage box(size, QImage::Format_ARGB32_Premultiplied);
    box.fill(QColor(0xe4, 0xe4, 0xe4));
    QPainter painter(&box);
    painter.setPen(QColor(0x90, 0x90, 0x90));
    painter.drawRect(0, 0, size.width() - 1, size.height() - 1);
    return box;
}

// The only source of what the page shows besides its text: pictures the owner delivered, and
// the placeholders of this component. Anything else, whatever its scheme, is empty.
QVariant THtmlViewer::loadResource(int type, const QUrl& name) {
    // Every request that is not for an image, such as a style sheet, gets nothing.
    if (type != QTextDocument::ImageResource) return {};
    const QString key = name.toString();
    const int field = fieldIndexOf(key);
    // A form field's placeholder is a transparent image of its control's size, so the text leaves
    // room for the control drawn over it. The size is 1 by 1 when there is no control, for example
    // for a hidden field.
    if (field >= 0) {
        QSize size(1, 1);
        if (field < int(m_fields.size()) && m_fields[field].widget)
            size = m_fields[field].widget->size();
        QImage blank(size, QImage::Format_ARGB32_Premultiplied);
        blank.fill(Qt::transparent);
        return blank;
    }
    // A background is the picture delivered for it or nothing: one that is on its way, or
    // never comes, is not drawn.
    if (const int background = backgroundIndexOf(key); background >= 0) {
        const auto shown = m_images.constFind(resolve(m_page.backgrounds.value(background)));
        return shown == m_images.constEnd() ? QVariant() : QVariant(*shown);
    }
    const auto found = m_images.constFind(key);
    if (found != m_images.constEnd()) return *found;
    // Only pictures with a recorded size get a placeholder. Any other name that has not been
    // delivered gets nothing.
    if (!m_placeholderSizes.contains(key)) return {};
    auto placeholder = m_placeholders.constFind(key);
    // The placeholder is made once per name and cached, so every later request returns the same
    // image.
    if (placeholder == m_placeholders.constEnd())
        placeholder = m_placeholders.insert(key, placeholderFor(key));
    return *placeholder;
}

// The text browser's own navigation (setSource, its history keys) would load a document by
// itself: documents come from the owner only, through LoadURL and followed links.
void THtmlViewer::doSetSource(const QUrl&, QTextDocument::ResourceType) {}

bool THtmlViewer::insertImage(const QString& src, const QImage& image) {
    // Accepted only for a source still waiting, and only once: `remove` takes it off the list, so
    // a second delivery returns false. A null image is refused, but it still leaves the waiting
    // list.
    if (!m_waiting.remove(src) || image.isNull()) return false;
    m_images.insert(src, image);
    // A picture that had a placeholder replaces it in the document's resources, and the whole text
    // is marked dirty so the layout and the painting pick it up.
    if (m_placeholderSizes.contains(src)) {
        document()->addResource(QTextDocument::ImageResource, QUrl(src), image);
        document()->markContentsDirty(0, document()->characterCount());
        viewport()->update();
    }
    // A background needs the page laid out again from its text.
    if (isBackground(src)) layOutAgain();
    return true;
}

bool THtmlViewer::isBackground(const QString& src) const {
    // Compared after resolving, because `src` arrives in resolved form.
    return std::any_of(m_page.backgrounds.cbegin(), m_page.backgrounds.cend(),
                       [&](const QString& background) { return resolve(background) == src; });
}

// A background is read when the page is laid out from its text: lay it out again, where the
// reader was.
void THtmlViewer::layOutAgain() {
    // The scroll positions are saved because setHtml resets them, and they are restored after the
    // new layout.
    const int x = horizontalScrollBar()->value(), y = verticalScrollBar()->value();
    setHtml(m_page.html);
    horizontalScrollBar()->setValue(x);
    verticalScrollBar()->setValue(y);
    schedulePlaceFields();
}

// ---- form controls

void THtmlViewer::createFields() {
    // Each entry in `m_fields` keeps the index of its field in `m_page.fields`. The indices that
    // fieldIndexOf returns are used against this vector.
    m_fields.clear();
    for (int i = 0; i < int(m_page.fields.size()); ++i) {
        m_fields.push_back({m_page.fields[i], nullptr});
        m_fields.back().widget = createFieldWidget(i);
    }
}

QWidget* THtmlViewer::createFieldWidget(int index) {
    // Each control is a child of the viewport and is positioned in viewport coordinates by
    // placeFields.
    const FormField& field = m_fields[index].field;
    const int charWidth = fontMetrics().averageCharWidth();
    QWidget* widget = nullptr;
    switch (field.kind) {
    case FormField::Hidden:
        return nullptr;
    case FormField::Text:
    case FormField::Password: {
        auto* edit = new QLineEdit(field.value, viewport());
        if (field.kind == FormField::Password) edit->setEchoMode(QLineEdit::Password);
        // The width comes from SIZE, clamped to 1..120 characters. Example: SIZE 20 with an
        // average character width of 7 gives 148 pixels.
        edit->setFixedWidth(charWidth * std::clamp(field.size, 1, 120) + 8);
        connect(edit, &QLineEdit::returnPressed, this,
                [this, form = field.form] { submitForm(form, -1); });
        widget = edit;
        break;
    }
    case FormField::Submit: {
        auto* button = new QPushButton(field.value, viewport());
        connect(button, &QPushButton::clicked, this,
                [this, form = field.form, index] { submitForm(form, index); });
        widget = button;
        break;
    }
    case FormField::CheckBox:
    case FormField::Radio: {
        QAbstractButton* box = field.kind == FormField::CheckBox
                                   ? static_cast<QAbstractButton*>(new QCheckBox(viewport()))
                                   : new QRadioButton(viewport());
        // All controls share the viewport as parent, so Qt's auto-exclusion would join every radio
        // on the page into one group. The lambda below groups them by form and name instead.
        box->setAutoExclusive(false);
        box->setChecked(field.checked);
        if (field.kind == FormField::Radio)
            connect(box, &QAbstractButton::toggled, this, [this, index](bool on) {
                if (!on) return;
                // Unchecks every other radio with the same form and name, so at most one in each
                // group stays checked.
                const FormField& me = m_fields[index].field;
                for (int i = 0; i < int(m_fields.size()); ++i) {
                    const FormField& other = m_fields[i].field;
                    if (i != index && other.kind == FormField::Radio && other.form == me.form &&
                        other.name == me.name && m_fields[i].widget)
                        static_cast<QAbstractButton*>(m_fields[i].widget.data())->setChecked(false);
                }
            });
        widget = box;
        break;
    }
    case FormField::Select: {
        auto* combo = new QComboBox(viewport());
        combo->addItems(field.optionTexts);
        combo->setCurrentIndex(field.selected);
        widget = combo;
        break;
    }
    case FormField::TextArea: {
        auto* edit = new QPlainTextEdit(field.value, viewport());
        // COLS and ROWS are clamped to 120 and 50. The 12 pixels leave room for the frame.
        edit->setFixedSize(charWidth * std::clamp(field.size, 1, 120) + 12,
                           edit->fontMetrics().lineSpacing() * std::clamp(field.rows, 1, 50) + 12);
        widget = edit;
        break;
    }
    }
    // The control takes its size hint, but never less than its minimum, and a fixed-width control
    // takes exactly its fixed width.
    widget->resize(widget->sizeHint().expandedTo(widget->minimumSize()));
    if (widget->minimumWidth() > 0 && widget->maximumWidth() == widget->minimumWidth())
        widget->resize(widget->minimumWidth(), widget->height());
    widget->hide(); // shown once laid out over its placeholder
    return widget;
}

void THtmlViewer::schedulePlaceFields() {
    // Many layout signals in one turn of the event loop lead to a single placement. Pages without
    // controls skip it entirely.
    if (m_placePending || m_fields.empty()) return;
    m_placePending = true;
    QTimer::singleShot(0, this, [this] {
        m_placePending = false;
        placeFields();
    });
}

// Each control sits over its placeholder picture, which stands on the text's base line.
void THtmlViewer::placeFields() {
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const QTextCharFormat format = fragment.charFormat();
            if (!format.isImageFormat()) continue;
            const int index = fieldIndexOf(format.toImageFormat().name());
            if (index < 0 || index >= int(m_fields.size()) || !m_fields[index].widget) continue;
            QWidget* widget = m_fields[index].widget;
            QTextCursor cursor(document());
            cursor.setPosition(fragment.position());
            const QRect caret = cursorRect(cursor);
            const QTextLine line =
                block.layout()->lineForTextPosition(fragment.position() - block.position());
            const int ascent = line.isValid() ? qRound(line.ascent()) : widget->height();
            // The control's bottom is put on the base line. Example: caret top 100, ascent 12 and
            // height 22 put it at y 90. Without a valid line, the control's top meets the caret's
            // top.
            widget->move(caret.left(), caret.top() + ascent - widget->height());
            widget->show();
        }
    }
}

void THtmlViewer::submitForm(int form, int submitter) {
    // An out-of-range form index sends nothing.
    if (form < 0 || form >= int(m_page.forms.size())) return;
    QStringList pairs;
    for (int i = 0; i < int(m_fields.size()); ++i) {
        const FormField& field = m_fields[i].field;
        QWidget* widget = m_fields[i].widget;
        // Only named fields of this form are sent, in page order.
        if (field.form != form || field.name.isEmpty()) continue;
        QString value = field.value;
        switch (field.kind) {
        case FormField::Text:
        case FormField::Password:
            value = static_cast<QLineEdit*>(widget)->text();
            break;
        case FormField::Submit:
            // Only the button that was pressed is sent.
            if (i != submitter) continue;
            break;
        case FormField::CheckBox:
        case FormField::Radio:
            if (!static_cast<QAbstractButton*>(widget)->isChecked()) continue;
            // A checked box with no VALUE sends "on".
            if (value.isEmpty()) value = QStringLiteral("on");
            break;
        case FormField::Select: {
            const int current = static_cast<QComboBox*>(widget)->currentIndex();
            // A SELECT with nothing chosen, or with fewer values than entries, sends nothing for
            // that field.
            if (current < 0 || current >= field.optionValues.size()) continue;
            value = field.optionValues[current];
            break;
        }
        case FormField::TextArea:
            value = static_cast<QPlainTextEdit*>(widget)->toPlainText();
            break;
        case FormField::Hidden:
            break;
        }
        pairs.append(encodeFormField(field.name, value));
    }
    const PageForm& pageForm = m_page.forms[form];
    // With no ACTION the form goes back to the current document. An action that is not a web URL
    // is dropped.
    const QString action = pageForm.action.isEmpty() ? m_documentUrl : resolve(pageForm.action);
    if (!isWebUrl(QUrl(action))) return;
    THtmlViewer* target = m_browser.viewerForTarget(this, m_page.baseTarget);
    // The fragment is removed before the request. The pairs are joined with '&', and `isGet`
    // chooses how they are sent.
    m_browser.requestDocument(target, QUrl(action).adjusted(QUrl::RemoveFragment).toString(),
                              pageForm.isGet, pairs.join(u'&'), false);
}

// ---- mouse

QString THtmlViewer::linkTarget(const QString& href) const {
    return m_page.linkTargets.value(href);
}

std::optional<THtmlViewer::MapHit> THtmlViewer::mapHitAt(const QPoint& viewportPos) const {
    if (m_page.imageMaps.isEmpty()) return std::nullopt;
    const QPoint scroll(horizontalScrollBar()->value(), verticalScrollBar()->value());
    // The layout works in document coordinates, which are the viewport position plus the scroll
    // offsets.
    const QPointF docPos = viewportPos + scroll;
    auto* layout = document()->documentLayout();
    const QString name = layout->imageAt(docPos);
    const QString mapName = m_page.imageMaps.value(name);
    // Only a picture named in `imageMaps` whose map exists can give a hit.
    if (name.isEmpty() || mapName.isNull() || !m_page.maps.contains(mapName)) return std::nullopt;

    // Find the picture's character near the hit and the picture's top-left corner.
    const int hit = layout->hitTest(docPos, Qt::FuzzyHit);
    // A fuzzy hit can land on either side of the picture's character, so both `hit` and `hit - 1`
    // are tried.
    for (int position : {hit, hit - 1}) {
        if (position < 0 || position + 1 >= document()->characterCount()) continue;
        QTextCursor cursor(document());
        cursor.setPosition(position + 1);
        const QTextCharFormat format = cursor.charFormat(); // of the character at `position`
        if (!format.isImageFormat() || format.toImageFormat().name() != name) continue;
        const QTextImageFormat image = format.toImageFormat();
        QSize size(qRound(image.width()), qRound(image.height()));
        const QImage shown = m_images.value(resolve(name));
        // Sizes come from the IMG attributes, then from the delivered picture, then 24, the same
        // as the placeholder default.
        if (size.width() <= 0) size.setWidth(shown.isNull() ? 24 : shown.width());
        if (size.height() <= 0) size.setHeight(shown.isNull() ? 24 : shown.height());
        QTextCursor at(document());
        at.setPosition(position);
        const QRect caret = cursorRect(at);
        const QTextBlock block = document()->findBlock(position);
        const QTextLine line = block.layout()->lineForTextPosition(position - block.position());
        // The top is found as in placeFields: the picture's bottom stands on the base line.
        const int top =
            caret.top() + (line.isValid() ? qRound(line.ascent()) : size.height()) - size.height();
        // The point relative to the picture's top-left corner. The first area that contains it
        // wins.
        const QPoint local = viewportPos - QPoint(caret.left(), top);
        for (const MapArea& area : m_page.maps.value(mapName))
            if (areaContains(area, local.x(), local.y())) return MapHit{area.href, area.target};
        return std::nullopt;
    }
    return std::nullopt;
}

void THtmlViewer::mouseMoveEvent(QMouseEvent* event) {
    QTextBrowser::mouseMoveEvent(event);
    const QPoint pos = event->position().toPoint();
    QString href = anchorAt(pos);
    QString target = linkTarget(href);
    // Map areas are checked only when no ordinary link is under the pointer.
    if (href.isEmpty())
        if (const auto area = mapHitAt(pos)) {
            href = area->href;
            target = area->target;
            viewport()->setCursor(Qt::PointingHandCursor);
        }
    // The browser hears only about changes. An empty link is passed as a null string.
    if (href == m_coveredLink) return;
    m_coveredLink = href;
    m_browser.viewerCovered(this, target, href.isEmpty() ? QString() : resolve(href));
}

void THtmlViewer::mouseReleaseEvent(QMouseEvent* event) {
    const QPoint pos = event->position().toPoint();
    m_browser.m_focus = this;
    // The href as written is recorded before the base class emits anchorClicked during the
    // release, so that linkClicked can use it in place of the QUrl form.
    m_pressedAnchor = anchorAt(pos);
    // A map is followed only by a left click with no link under the pointer and no text selected.
    // The event is then accepted and the base class does not see it.
    if (event->button() == Qt::LeftButton && m_pressedAnchor.isEmpty() &&
        !textCursor().hasSelection()) {
        if (const auto area = mapHitAt(pos)) {
            event->accept();
            m_browser.followLink(this, resolve(area->href), area->target);
            return;
        }
    }
    QTextBrowser::mouseReleaseEvent(event);
    m_pressedAnchor.clear(); // a link chosen with the keyboard reports its own text
}

void THtmlViewer::linkClicked(const QUrl& link) {
    // Uses the recorded href when there is one, so the target lookup in `linkTargets` uses the
    // same text the page wrote.
    const QString written = m_pressedAnchor.isEmpty() ? link.toString() : m_pressedAnchor;
    m_browser.followLink(this, resolve(written), linkTarget(written));
}

void THtmlViewer::contextMenuEvent(QContextMenuEvent* event) {
    TRightClickParameters parameters;
    parameters.URL = anchorAt(event->pos());
    parameters.Target = linkTarget(parameters.URL);
    if (parameters.URL.isEmpty())
        if (const auto area = mapHitAt(event->pos())) {
            parameters.URL = area->href;
            parameters.Target = area->target;
        }
    // The event is always accepted, so the text browser never shows its own menu.
    event->accept();
    m_browser.viewerRightClick(this, parameters);
}

// The text engine draws the page's background only where a repaint meets the page's text: a
// part of the viewport below (or beside) a short page, painted again alone after another
// window covered it, would stay blank. The background is drawn here for the whole of every
// repaint, tiled from where the text engine starts it, so that both agree.
void THtmlViewer::paintEvent(QPaintEvent* event) {
    const QBrush background = document()->rootFrame()->frameFormat().background();
    if (background.style() != Qt::NoBrush) {
        QPainter painter(viewport());
        const qreal margin = document()->documentMargin();
        // The brush origin sits at the document margin, moved by the scroll offsets. Tiles painted
        // here therefore line up with the tiles the text engine draws.
        painter.setBrushOrigin(QPointF(margin - horizontalScrollBar()->value(),
                                       margin - verticalScrollBar()->value()));
        // Each rectangle of the repaint is filled before the base class draws the text over it.
        for (const QRect& rect : event->region())
            painter.fillRect(rect, background);
    }
    QTextBrowser::paintEvent(event);
}

void THtmlViewer::resizeEvent(QResizeEvent* event) {
    QTextBrowser::resizeEvent(event);
    // A new width can rewrap the text and move the placeholders.
    schedulePlaceFields();
}

} // namespace vornak::htmlview
