#pragma once
// Turns a page as received into what the text widget can lay out, and keeps what it cannot:
// framesets, BASE, form controls, image maps and link targets. The widget's own rich-text
// engine draws tables, FONT, CENTER, BGCOLOR and IMG sizes; the tags it does not know are
// taken out here and described in PreparedPage for the viewer to act on.
//
// Form controls become picture placeholders named "vornak-field:N" (N indexes `fields`); the
// viewer sizes them like the control and lays the real control over them. BACKGROUND pictures
// become "vornak-background:N" (N indexes `backgrounds`), so that a background is never drawn
// with what stands in for an IMG of the same address.

#include <QColor>
#include <QHash>
#include <QSize>
#include <QString>
#include <QStringList>

#include <vector>

namespace vornak::htmlview {

struct FrameEntry;

// A FRAMESET: its COLS (or ROWS) list and one member per FRAME or nested FRAMESET.
struct FrameSetLayout {
    bool columns = true;
    QStringList sizes; // "150", "20%", "*", as written
    std::vector<FrameEntry> members;
};

struct FrameEntry {
    QString src; // as written
    QString name;
    std::vector<FrameSetLayout> nested; // one entry when the member is itself a FRAMESET
};

struct PageForm {
    QString action; // as written; empty: the page itself
    bool isGet = true;
};

struct FormField {
    enum Kind { Text, Password, Hidden, Submit, CheckBox, Radio, Select, TextArea };
    Kind kind = Text;
    int form = -1; // index into forms; -1 outside any FORM
    QString name;
    QString value;
    int size = 20; // characters (SIZE or COLS)
    int rows = 1;  // TEXTAREA ROWS
    bool checked = false;
    QStringList optionTexts, optionValues;
    int selected = 0;
};

struct MapArea {
    enum Shape { Rect, Circle, Poly, Default };
    Shape shape = Rect;
    QList<int> coords;
    QString href; // as written
    QString target;
};

struct PreparedPage {
    QString html;
    QString baseHref;   // BASE HREF, as written
    QString baseTarget; // BASE TARGET
    bool isFrameset = false;
    FrameSetLayout frameset;
    std::vector<PageForm> forms;
    std::vector<FormField> fields;
    QHash<QString, std::vector<MapArea>> maps; // map name, lower-cased, without "#"
    QHash<QString, QString> imageMaps;         // IMG SRC as written -> map name
    QHash<QString, QSize> imageSizes;          // IMG SRC as written -> WIDTH x HEIGHT (0: none)
    QStringList backgrounds; // BACKGROUND pictures of BODY and tables as written, in order
    QHash<QString, QString> linkTargets; // A HREF as written -> TARGET
    QColor textColor, linkColor;         // BODY TEXT / LINK, invalid when absent
};

PreparedPage preparePage(const QString& source);

// The placeholder name of field `index`, and the index back (-1 when not a placeholder).
QString fieldPlaceholder(int index);
int fieldIndexOf(const QString& imageName);
// The name a BACKGROUND picture goes by in the prepared text, and the index back (-1: none).
QString backgroundPlaceholder(int index);
int backgroundIndexOf(const QString& imageName);

// Does (x, y) fall inside the area? Coordinates as in the map (pixels of the picture).
bool areaContains(const MapArea& area, int x, int y);

// A form's controls as application/x-www-form-urlencoded text (spaces as "+").
QString encodeFormField(const QString& name, const QString& value);

} // namespace vornak::htmlview
