/*
 * Rewrites a page's HTML in one left-to-right pass for the text widget and gathers what the widget
 * cannot handle into a PreparedPage. Preparer::run calls step until the source is used up. Step
 * copies text, drops comments and reads one tag with readTag and readAttributes. It then lets
 * handle either consume the tag into page fields (frames, BASE, forms, maps) or copy it, rebuilt
 * by copyOf when it carries a BACKGROUND. State shared across tags: the open form and map, whether
 * BODY was seen, and afterBlock, which startPictureLine uses to give pictures and controls a line
 * of their own.
 */
#include "htmlview/PagePrep.h"

#include <QPolygon>
#include <QUrl>

#include <cmath>

namespace vornak::htmlview {

namespace {

// Lookups return the first attribute of a name, so a repeated attribute keeps its first value;
// attr gives an empty string both for an absent attribute and for one written without a value,
// which is what has tells apart.
struct Tag {
    QString name; // lower-cased, without "/"
    bool closing = false;
    QList<QPair<QString, QString>> attrs; // names lower-cased
    QString attr(const QString& key) const {
        for (const auto& a : attrs)
            if (a.first == key) return a.second;
        return {};
    }
    bool has(const QString& key) const {
        for (const auto& a : attrs)
            if (a.first == key) return true;
        return false;
    }
};

// Only these five entities are decoded, each in one pass; "&amp;" goes last so that "&amp;lt;"
// ends as "&lt;" and is not decoded twice into "<".
QString decodeEntities(const QString& text) {
    QString out = text;
    out.replace(QStringLiteral("&lt;"), QStringLiteral("<"));
    out.replace(QStringLiteral("&gt;"), QStringLiteral(">"));
    out.replace(QStringLiteral("&quot;"), QStringLiteral("\""));
    out.replace(QStringLiteral("&nbsp;"), QStringLiteral(" "));
    out.replace(QStringLiteral("&amp;"), QStringLiteral("&"));
    return out;
}

bool isNameChar(QChar c) {
    return c.isLetterOrNumber() || c == u'-' || c == u'_' || c == u':';
}

// Reads the attributes of a tag from `pos` up to its ">"; returns the index after ">".
qsizetype readAttributes(const QString& s, qsizetype pos, Tag& tag) {
    const qsizetype n = s.size();
    // Each round reads one attribute. Blanks and "/" between attributes are skipped, so "<br/>"
    // and "<img src=x />" end cleanly; with no ">" at all, the rest of the source belongs to the
    // tag and n is returned.
    while (pos < n) {
        while (pos < n && (s[pos].isSpace() || s[pos] == u'/'))
            ++pos;
        if (pos >= n) break;
        if (s[pos] == u'>') return pos + 1;
        const qsizetype nameStart = pos;
        // A name runs up to a blank, "=" or ">", so "checked>" gives "checked" with an empty
        // value.
        while (pos < n && !s[pos].isSpace() && s[pos] != u'=' && s[pos] != u'>')
            ++pos;
        const QString key = s.mid(nameStart, pos - nameStart).toLower();
        while (pos < n && s[pos].isSpace())
            ++pos;
        QString value;
        if (pos < n && s[pos] == u'=') {
            ++pos;
            while (pos < n && s[pos].isSpace())
                ++pos;
            // A quoted value may hold blanks and ">"; an unclosed quote takes the rest of the
            // source.
            if (pos < n && (s[pos] == u'"' || s[pos] == u'\'')) {
                const QChar quote = s[pos++];
                const qsizetype end = s.indexOf(quote, pos);
                const qsizetype stop = end < 0 ? n : end;
                value = s.mid(pos, stop - pos);
                pos = end < 0 ? n : end + 1;
            } else {
                const qsizetype valueStart = pos;
                while (pos < n && !s[pos].isSpace() && s[pos] != u'>')
                    ++pos;
                value = s.mid(valueStart, pos - valueStart);
            }
        }
        // Values as the page means them ("a.cgi?x=1&amp;y=2" is "a.cgi?x=1&y=2"), which is
        // also how the text widget reports a link under the mouse.
        if (!key.isEmpty()) tag.attrs.append({key, decodeEntities(value)});
    }
    return n;
}

// A tag starting at `pos` (s[pos] == '<'); false when the "<" starts no tag.
bool readTag(const QString& s, qsizetype pos, Tag& tag, qsizetype& end) {
    qsizetype p = pos + 1;
    if (p < s.size() && s[p] == u'/') {
        tag.closing = true;
        ++p;
    }
    // The name must start with a letter, so "< 3" or "<=" is no tag and step writes the "<" out as
    // a character.
    if (p >= s.size() || !s[p].isLetter()) return false;
    const qsizetype nameStart = p;
    while (p < s.size() && isNameChar(s[p]))
        ++p;
    tag.name = s.mid(nameStart, p - nameStart).toLower();
    end = readAttributes(s, p, tag);
    return true;
}

// Text from `pos` up to the closing tag `name` (case ignored); `end` after that tag.
QString textUntilClose(const QString& s, qsizetype pos, const QString& name, qsizetype& end) {
    // The search ignores case, so "</SCRIPT>" closes "script". With no closing tag the rest of the
    // source is returned and end is its size; a "</name" with no ">" after it also ends at the
    // source's end.
    const QString close = QStringLiteral("</") + name;
    const qsizetype at = s.indexOf(close, pos, Qt::CaseInsensitive);
    if (at < 0) {
        end = s.size();
        return s.mid(pos);
    }
    const qsizetype gt = s.indexOf(u'>', at);
    end = gt < 0 ? s.size() : gt + 1;
    return s.mid(pos, at - pos);
}

QColor htmlColor(const QString& text) {
    if (text.isEmpty()) return {};
    // QColor::fromString reads "#rrggbb" and colour names; empty text gives an invalid colour,
    // standing for an absent attribute.
    QColor c = QColor::fromString(text);
    // Old pages often leave out the "#" of a hex colour.
    if (!c.isValid()) c = QColor::fromString(QStringLiteral("#") + text);
    return c;
}

// Tags that end a line of their own when closed, and the other tags after which the next
// content starts a line anyway (an opening block, a cell, a break).
bool closesBlock(const QString& name) {
    static const QStringList names = {"h1", "h2",  "h3",         "h4",  "h5",      "h6",
                                      "p",  "div", "center",     "pre", "address", "ul",
                                      "ol", "dl",  "blockquote", "li",  "dt",      "dd"};
    return names.contains(name);
}

bool startsLine(const QString& name) {
    static const QStringList names = {"table", "tr", "td", "th", "caption", "br", "hr"};
    return closesBlock(name) || names.contains(name);
}

// "30" gives 30, while "", "0", "-5" and "30px" all give fallback.
int number(const QString& text, int fallback) {
    bool ok = false;
    const int v = text.trimmed().toInt(&ok);
    return ok && v > 0 ? v : fallback;
}

// Holds the source by reference and walks it once; pos is the single cursor, shared by step and by
// the helpers that consume whole elements (skipContent, framesetBody, select, textarea), which
// move it past what they read. Run moves page out, so each Preparer yields one result.
class Preparer {
  public:
    explicit Preparer(const QString& source) : s(source) {}

    PreparedPage run() {
        pos = 0;
        while (pos < s.size())
            step();
        return std::move(page);
    }

  private:
    void step() {
        // Each call moves pos forward by at least one character, since a tag's end lies past its
        // "<", so run's loop ends.
        const qsizetype lt = s.indexOf(u'<', pos);
        if (lt < 0) {
            text(s.mid(pos));
            pos = s.size();
            return;
        }
        text(s.mid(pos, lt - pos));
        // A comment is dropped up to its "-->", or to the source's end when unclosed.
        if (s.mid(lt, 4) == QStringLiteral("<!--")) {
            const qsizetype close = s.indexOf(QStringLiteral("-->"), lt + 4);
            pos = close < 0 ? s.size() : close + 3;
            return;
        }
        Tag tag;
        qsizetype end = lt + 1;
        // A "<" that starts no tag is kept as a character and scanning resumes right after it.
        if (!readTag(s, lt, tag, end)) {
            page.html += u'<';
            pos = lt + 1;
            return;
        }
        pos = end;
        if (handle(tag)) return;
        page.html += copyOf(tag, s.mid(lt, end - lt));
        // Only line-starting tags change afterBlock: "</h1>" sets it, while "<br>", "<td>" or an
        // opening "<p>" clears it, since what follows starts a line anyway; "<b>" leaves it as it
        // was.
        if (startsLine(tag.name)) afterBlock = tag.closing && closesBlock(tag.name);
    }

    void text(const QString& t) {
        page.html += t;
        // Blank-only text leaves afterBlock set, so the newline between "</h1>" and "<img>" does
        // not count as content.
        if (!t.trimmed().isEmpty()) afterBlock = false;
    }

    // The text engine puts a picture (or a form control) that follows a closed block, such as
    // a heading, on that block's last line. An empty block before it gives it a line of its
    // own, as a block's end means.
    void startPictureLine() {
        if (afterBlock) page.html += QStringLiteral("<div></div>");
        afterBlock = false;
    }

    // True when the tag was consumed (not copied to the output).
    bool handle(const Tag& tag) {
        // FRAMESET counts only before BODY. BODY is read for its colours and still copied so that
        // the widget sees it; NOFRAMES is consumed only on a frameset page, otherwise the tag
        // stays and its content is shown. IMG and A are recorded and then copied.
        const QString& n = tag.name;
        if (n == u"frameset" && !tag.closing && !sawBody) return readFrameset(tag), true;
        if (n == u"body" && !tag.closing) return body(tag), false;
        if (n == u"base") return base(tag), true;
        if (n == u"script") return skipContent(tag, n), true;
        if (n == u"noframes") return skipContent(tag, n), page.isFrameset;
        if (n == u"form") return form(tag), true;
        if (n == u"input") return input(tag), true;
        if (n == u"select") return select(tag), true;
        if (n == u"textarea") return textarea(tag), true;
        if (n == u"map") return map(tag), true;
        if (n == u"area") return area(tag), true;
        if (n == u"img" && !tag.closing) image(tag);
        // Keyed by HREF as written; a later link to the same HREF replaces the earlier target.
        if (n == u"a" && !tag.closing && tag.has(QStringLiteral("target")))
            page.linkTargets.insert(tag.attr(QStringLiteral("href")),
                                    tag.attr(QStringLiteral("target")));
        return false;
    }

    // The tag as it goes to the text widget: as written, but for a BACKGROUND picture, which
    // is named by its place in `backgrounds`. The viewer so tells a background from an IMG of
    // the same address, whose box a background must never be tiled with.
    QString copyOf(const Tag& tag, const QString& written) {
        const QString& n = tag.name;
        // Only an opening BODY, TABLE, TD, TH or TR with a BACKGROUND is rebuilt; any other tag is
        // copied exactly as written.
        if (tag.closing || !tag.has(QStringLiteral("background")) ||
            !(n == u"body" || n == u"table" || n == u"td" || n == u"th" || n == u"tr"))
            return written;
        page.backgrounds.append(tag.attr(QStringLiteral("background")));
        QString out = u'<' + n;
        // Values were entity-decoded while reading, so each is escaped again as it is written
        // back. Example: the second BACKGROUND on a page is stored at index 1 and written as
        // background="vornak-background:1".
        for (const auto& [key, value] : tag.attrs) {
            const QString shown = key == u"background"
                                      ? backgroundPlaceholder(int(page.backgrounds.size()) - 1)
                                      : value.toHtmlEscaped();
            out += u' ' + key + QStringLiteral("=\"") + shown + u'"';
        }
        return out + u'>';
    }

    // Each opening BODY replaces both colours, leaving a colour invalid when its attribute is
    // missing, and marks BODY as seen, after which FRAMESET is ignored.
    void body(const Tag& tag) {
        sawBody = true;
        page.textColor = htmlColor(tag.attr(QStringLiteral("text")));
        page.linkColor = htmlColor(tag.attr(QStringLiteral("link")));
    }

    void base(const Tag& tag) {
        // A BASE lacking HREF keeps any earlier base address; the same holds for TARGET.
        if (tag.has(QStringLiteral("href"))) page.baseHref = tag.attr(QStringLiteral("href"));
        if (tag.has(QStringLiteral("target"))) page.baseTarget = tag.attr(QStringLiteral("target"));
    }

    // A closing tag met on its own does nothing. For NOFRAMES on a page without frames the scan is
    // discarded and pos stays, so its content is laid out as ordinary text.
    void skipContent(const Tag& tag, const QString& name) {
        if (tag.closing) return;
        qsizetype end = pos;
        textUntilClose(s, pos, name, end);
        if (name == u"noframes" && !page.isFrameset) return; // shown when there are no frames
        pos = end;
    }

    // --- frames ---

    void readFrameset(const Tag& tag) {
        // Another FRAMESET before BODY replaces the layout read earlier.
        page.isFrameset = true;
        page.frameset = framesetBody(tag);
    }

    FrameSetLayout framesetBody(const Tag& open) {
        FrameSetLayout set;
        const QString cols = open.attr(QStringLiteral("cols"));
        const QString rows = open.attr(QStringLiteral("rows"));
        // COLS wins when both are given; with neither, the set is columns with no sizes. "20%, *"
        // gives sizes {"20%", "*"}.
        set.columns = !cols.isEmpty() || rows.isEmpty();
        for (const QString& part : (set.columns ? cols : rows).split(u','))
            if (!part.trimmed().isEmpty()) set.sizes.append(part.trimmed());
        // Reads members up to "</frameset>" or the source's end, passing over text and other tags.
        // A nested FRAMESET recurses and moves pos past its own closing tag, so the closing tag
        // this loop sees is its own.
        while (pos < s.size()) {
            const qsizetype lt = s.indexOf(u'<', pos);
            if (lt < 0) break;
            Tag tag;
            qsizetype end = lt + 1;
            if (!readTag(s, lt, tag, end)) {
                pos = lt + 1;
                continue;
            }
            pos = end;
            if (tag.name == u"frameset" && tag.closing) break;
            if (tag.name == u"frameset") {
                // A nested set becomes a member with empty src and name and its layout as the
                // single entry of nested.
                FrameEntry member;
                member.nested.push_back(framesetBody(tag));
                set.members.push_back(std::move(member));
            } else if (tag.name == u"frame" && !tag.closing) {
                set.members.push_back(
                    {tag.attr(QStringLiteral("src")), tag.attr(QStringLiteral("name")), {}});
            } else if (tag.name == u"noframes" && !tag.closing) {
                // NOFRAMES content is skipped whole, so FRAME tags inside it are not read as
                // members.
                qsizetype skipEnd = pos;
                textUntilClose(s, pos, tag.name, skipEnd);
                pos = skipEnd;
            }
        }
        return set;
    }

    // --- forms ---

    void form(const Tag& tag) {
        // A closing FORM sets currentForm to -1, so later fields belong to no form; a FORM opened
        // inside another takes over as the current one.
        if (tag.closing) {
            currentForm = -1;
            return;
        }
        // A missing METHOD, or any but POST with case ignored, counts as GET.
        const bool isPost =
            tag.attr(QStringLiteral("method")).compare(u"post", Qt::CaseInsensitive) == 0;
        page.forms.push_back({tag.attr(QStringLiteral("action")), !isPost});
        currentForm = int(page.forms.size()) - 1;
    }

    // Fields are numbered by their place in page.fields, hidden ones included, so placeholder N
    // names fields[N]. Only visible fields get a placeholder picture, and it goes through
    // startPictureLine like any IMG.
    void addField(FormField field, bool visible) {
        field.form = currentForm;
        page.fields.push_back(std::move(field));
        if (!visible) return;
        startPictureLine();
        page.html +=
            QStringLiteral("<img src=\"%1\">").arg(fieldPlaceholder(int(page.fields.size()) - 1));
    }

    void input(const Tag& tag) {
        if (tag.closing) return;
        const QString type = tag.attr(QStringLiteral("type")).toLower();
        FormField f;
        f.name = tag.attr(QStringLiteral("name"));
        f.value = tag.attr(QStringLiteral("value"));
        f.size = number(tag.attr(QStringLiteral("size")), 20);
        f.checked = tag.has(QStringLiteral("checked"));
        // A missing or unknown TYPE, such as "text", keeps the default kind Text. IMAGE and BUTTON
        // become Submit; RESET returns before addField, so it is neither stored nor drawn.
        if (type == u"hidden")
            f.kind = FormField::Hidden;
        else if (type == u"password")
            f.kind = FormField::Password;
        else if (type == u"submit" || type == u"image" || type == u"button")
            f.kind = FormField::Submit;
        else if (type == u"checkbox")
            f.kind = FormField::CheckBox;
        else if (type == u"radio")
            f.kind = FormField::Radio;
        else if (type == u"reset")
            return; // nothing to send, nothing worth drawing
        // A submit control without VALUE is labelled "Submit"; a BUTTON keeps its empty value.
        if (f.kind == FormField::Submit && f.value.isEmpty() && type != u"button")
            f.value = QStringLiteral("Submit");
        const bool visible = f.kind != FormField::Hidden;
        addField(std::move(f), visible);
    }

    void select(const Tag& tag) {
        if (tag.closing) return;
        qsizetype end = pos;
        // Everything up to "</select>" is taken at once and pos moves past it, so OPTION tags
        // never reach the output.
        const QString inner = textUntilClose(s, pos, QStringLiteral("select"), end);
        pos = end;
        FormField f;
        f.kind = FormField::Select;
        f.name = tag.attr(QStringLiteral("name"));
        readOptions(inner, f);
        addField(std::move(f), true);
    }

    static void readOptions(const QString& inner, FormField& f) {
        qsizetype at = 0;
        // An option's text runs from its tag to the next "<", blanks collapsed. Example: "<option
        // value=1>One<option selected>Two" gives texts One and Two, values "1" and "Two", selected
        // 1. With several SELECTED the last wins; with none, selected stays 0.
        while ((at = inner.indexOf(QStringLiteral("<option"), at, Qt::CaseInsensitive)) >= 0) {
            Tag option;
            qsizetype end = at + 1;
            if (!readTag(inner, at, option, end)) break;
            qsizetype next = inner.indexOf(u'<', end);
            if (next < 0) next = inner.size();
            const QString text = decodeEntities(inner.mid(end, next - end).simplified());
            if (option.has(QStringLiteral("selected"))) f.selected = int(f.optionTexts.size());
            f.optionTexts.append(text);
            f.optionValues.append(
                option.has(QStringLiteral("value")) ? option.attr(QStringLiteral("value")) : text);
            at = end;
        }
    }

    void textarea(const Tag& tag) {
        if (tag.closing) return;
        qsizetype end = pos;
        // The content is the initial value, entity-decoded but kept with its line breaks; COLS
        // defaults to 40 and ROWS to 3.
        const QString inner = textUntilClose(s, pos, QStringLiteral("textarea"), end);
        pos = end;
        FormField f;
        f.kind = FormField::TextArea;
        f.name = tag.attr(QStringLiteral("name"));
        f.value = decodeEntities(inner);
        f.size = number(tag.attr(QStringLiteral("cols")), 40);
        f.rows = number(tag.attr(QStringLiteral("rows")), 3);
        addField(std::move(f), true);
    }

    // --- image maps ---

    void map(const Tag& tag) {
        // Indexing page.maps creates an empty entry, so a MAP without AREA still exists; names are
        // lower-cased as imageMap lower-cases USEMAP. A closing MAP clears currentMap, and AREA
        // outside a MAP is dropped.
        if (tag.closing) {
            currentMap.clear();
            return;
        }
        currentMap = tag.attr(QStringLiteral("name")).toLower();
        page.maps[currentMap];
    }

    void area(const Tag& tag) {
        if (tag.closing || currentMap.isNull()) return;
        MapArea a;
        const QString shape = tag.attr(QStringLiteral("shape")).toLower();
        // A missing or unknown SHAPE stays Rect; "circle" and "polygon" match by prefix.
        if (shape.startsWith(u"circ"))
            a.shape = MapArea::Circle;
        else if (shape.startsWith(u"poly"))
            a.shape = MapArea::Poly;
        else if (shape == u"default")
            a.shape = MapArea::Default;
        // A part of COORDS that is not an integer, such as "10.5", becomes 0.
        for (const QString& c : tag.attr(QStringLiteral("coords")).split(u',', Qt::SkipEmptyParts))
            a.coords.append(c.trimmed().toInt());
        a.href = tag.attr(QStringLiteral("href"));
        a.target = tag.attr(QStringLiteral("target"));
        // NOHREF areas are dropped rather than stored.
        if (!tag.has(QStringLiteral("nohref"))) page.maps[currentMap].push_back(std::move(a));
    }

    void image(const Tag& tag) {
        startPictureLine();
        const QString src = tag.attr(QStringLiteral("src"));
        // Only the first IMG of an address sets its size. A percentage, or a missing or invalid
        // value, gives 0 for the layout to fill: WIDTH="50%" HEIGHT="20" gives 0 x 20.
        if (!page.imageSizes.contains(src)) {
            // Pixels only: a percentage is the layout's to work out.
            const auto pixels = [&](const char* key) {
                const QString v = tag.attr(QString::fromLatin1(key)).trimmed();
                return v.endsWith(u'%') ? 0 : number(v, 0);
            };
            page.imageSizes.insert(src, QSize(pixels("width"), pixels("height")));
        }
        if (tag.has(QStringLiteral("usemap"))) imageMap(tag);
    }

    void imageMap(const Tag& tag) {
        // USEMAP="#Nav" becomes "nav"; keyed by SRC, so a later IMG of the same address with
        // USEMAP replaces the map name.
        QString name = tag.attr(QStringLiteral("usemap")).toLower();
        if (name.startsWith(u'#')) name.remove(0, 1);
        page.imageMaps.insert(tag.attr(QStringLiteral("src")), name);
    }

    // Refers to the caller's source, which must outlive the Preparer; preparePage keeps both in
    // one expression.
    const QString& s;
    qsizetype pos = 0;
    PreparedPage page;
    bool sawBody = false;
    bool afterBlock = false; // a block was closed and no content has followed yet
    // Index of the open form in page.forms, or -1 outside any FORM.
    int currentForm = -1;
    QString currentMap;
};

} // namespace

PreparedPage preparePage(const QString& source) {
    return Preparer(source).run();
}

QString fieldPlaceholder(int index) {
    return QStringLiteral("vornak-field:%1").arg(index);
}

namespace {

// "vornak-field:3" gives 3; "vornak-field:x" or a name without the prefix gives -1.
int placeholderIndex(const QString& name, QStringView prefix) {
    if (!name.startsWith(prefix)) return -1;
    bool ok = false;
    const int index = name.mid(prefix.size()).toInt(&ok);
    return ok ? index : -1;
}

} // namespace

int fieldIndexOf(const QString& imageName) {
    return placeholderIndex(imageName, u"vornak-field:");
}

QString backgroundPlaceholder(int index) {
    return QStringLiteral("vornak-background:%1").arg(index);
}

int backgroundIndexOf(const QString& imageName) {
    return placeholderIndex(imageName, u"vornak-background:");
}

bool areaContains(const MapArea& area, int x, int y) {
    const auto& c = area.coords;
    switch (area.shape) {
    case MapArea::Default:
        return true;
    // Opposite corners may come in either order and edges count as inside: coords 10,20,0,5 cover
    // x 0..10 and y 5..20. Fewer than four coordinates match nothing.
    case MapArea::Rect:
        return c.size() >= 4 && x >= std::min(c[0], c[2]) && x <= std::max(c[0], c[2]) &&
               y >= std::min(c[1], c[3]) && y <= std::max(c[1], c[3]);
    case MapArea::Circle:
        // A point at exactly the radius is inside: centre (10,10), radius 5 and point (13,14) give
        // distance 5.
        return c.size() >= 3 && std::hypot(x - c[0], y - c[1]) <= c[2];
    case MapArea::Poly: {
        // Coordinates pair up as x,y and an odd last one is ignored; fewer than three points match
        // nothing. Odd-even filling treats a region a self-crossing outline covers twice as
        // outside.
        QPolygon polygon;
        for (qsizetype i = 0; i + 1 < c.size(); i += 2)
            polygon << QPoint(c[i], c[i + 1]);
        return polygon.size() >= 3 && polygon.containsPoint(QPoint(x, y), Qt::OddEvenFill);
    }
    }
    // Reached only for a shape value outside the enum.
    return false;
}

QString encodeFormField(const QString& name, const QString& value) {
    // Spaces are left unencoded by toPercentEncoding and then become "+", while a literal "+" is
    // percent-encoded, so the two stay distinct. Example: name "q", value "a b&c" gives
    // "q=a+b%26c".
    auto encode = [](const QString& text) {
        QString out = QString::fromLatin1(QUrl::toPercentEncoding(text, QByteArrayLiteral(" ")));
        out.replace(u' ', u'+');
        return out;
    };
    return encode(name) + u'=' + encode(value);
}

} // namespace vornak::htmlview
