/*
 * Builds the exclusion-list editor window and moves entries between the list and its text box. The
 * constructor fills the box through display(), which records each shown line against its original
 * bytes in m_original. Save reads the box back through memoLines() and bytesOf(), which return
 * those bytes for any line still shown unchanged. Sort and Clear only rewrite the text box. Save
 * is the only path that touches the list or the file.
 */
#include "ui/shell/TTEditExcluded.h"

#include <QCollator>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace vornak::shell {

namespace {

// Long explanatory notes are word-wrapped so that they fit the window's narrow minimum width of
// 415.
QLabel* note(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    return label;
}

// The object name lets a button be found by name with findChild, apart from its caption.
QPushButton* button(const QString& caption, const char* name, QWidget* parent) {
    auto* b = new QPushButton(caption, parent);
    b->setObjectName(QString::fromLatin1(name));
    return b;
}

} // namespace

// Qt::Window makes the editor a top-level window even when it has a parent. Qt::WA_DeleteOnClose
// makes every close, after a good Save or on Cancel, destroy it together with its m_original map.
TTEditExcluded::TTEditExcluded(crawl::ExclusionList& list, std::string excludedFile,
                               QWidget* parent)
    : QWidget(parent, Qt::Window), m_list(list), m_file(std::move(excludedFile)) {
    setObjectName(QStringLiteral("TEditExcluded"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Edit excluded URL list"));

    auto* heading =
        note(QStringLiteral("Edit the excluded URLs:  any link that CONTAINS one of the strings "
                            "below will NEVER be followed"),
             this);
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    auto* www = note(
        QStringLiteral("\"http://www.site.com\" and \"http://site.com\" are two different entries; "
                       "\"site.com\" alone excludes both."),
        this);
    www->setAlignment(Qt::AlignHCenter);

    textExcluded = new QPlainTextEdit(this);
    textExcluded->setObjectName(QStringLiteral("textExcluded"));
    textExcluded->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // With no wrapping, each line on screen is exactly one entry.
    textExcluded->setLineWrapMode(QPlainTextEdit::NoWrap);
    // Entries must not hold tabs, and the keyboard must be able to reach the buttons.
    textExcluded->setTabChangesFocus(true);

    btnSave = button(QStringLiteral("&Save"), "btnSave", this);
    btnClear = button(QStringLiteral("Clea&r"), "btnClear", this);
    btnSort = button(QStringLiteral("Sor&t"), "btnSort", this);
    btnCancel = button(QStringLiteral("&Cancel"), "btnCancel", this);
    connect(btnSave, &QPushButton::clicked, this, &TTEditExcluded::btnSaveClick);
    connect(btnClear, &QPushButton::clicked, this, &TTEditExcluded::btnClearClick);
    connect(btnSort, &QPushButton::clicked, this, &TTEditExcluded::btnSortClick);
    // Cancel only closes, and the close deletes the window, so whatever was typed is dropped.
    connect(btnCancel, &QPushButton::clicked, this, &QWidget::close);

    auto* buttons = new QHBoxLayout;
    for (QPushButton* b : {btnSave, btnClear, btnSort, btnCancel})
        buttons->addWidget(b);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(heading);
    layout->addWidget(
        note(QStringLiteral("URLs can be added to this list by right-clicking on a link inside the "
                            "built-in browser"),
             this));
    layout->addWidget(note(
        QStringLiteral("One link per line, no spaces or tabs at the end or the beginning"), this));
    layout->addWidget(
        note(QStringLiteral("The \"http://\" at the beginning of an entry is optional."), this));
    layout->addWidget(www);
    layout->addWidget(textExcluded, 1);
    layout->addLayout(buttons);

    // Going through display() here is what fills m_original. The lines are joined with no trailing
    // break: the entries {"a","b"} give "a\nb".
    QStringList lines;
    for (const std::string& entry : m_list.entries)
        lines << display(entry);
    textExcluded->setPlainText(lines.join(QLatin1Char('\n')));

    setMinimumSize(415, 391);
    resize(415, 400);
}

// Bubble sort. Lines that the collator ranks equal are never swapped. Example: ["b","a","c"]
// becomes ["a","b","c"] after pass one, which swaps once. Pass two swaps nothing and the loop
// ends.
void TTEditExcluded::sortLines(QStringList& lines) {
    QCollator collator; // the default locale
    collator.setCaseSensitivity(Qt::CaseSensitive);
    for (bool swapped = true; swapped;) {
        swapped = false;
        for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
            if (collator.compare(lines[i], lines[i + 1]) > 0) {
                lines.swapItemsAt(i, i + 1);
                swapped = true;
            }
        }
    }
}

void TTEditExcluded::btnSaveClick() {
    // The list is cleared and then rebuilt from every line, empty ones included. The list in
    // memory therefore already holds the new lines before the write is tried.
    m_list.entries.clear();
    for (const QString& line : memoLines())
        m_list.entries.push_back(bytesOf(line));
    std::string error;
    if (m_list.save(m_file, &error)) {
        close();
        return;
    }
    auto* box = new QMessageBox(
        QMessageBox::Warning, windowTitle(),
        QStringLiteral("Could not write %1: %2")
            .arg(QString::fromUtf8(m_file.c_str()), QString::fromUtf8(error.c_str())),
        QMessageBox::Ok, this);
    // The box deletes itself when dismissed and blocks only this editor. open() returns at once,
    // so the editor stays open and the user can try Save again.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->open();
}

void TTEditExcluded::btnClearClick() {
    textExcluded->clear();
}

void TTEditExcluded::btnSortClick() {
    QStringList lines = memoLines();
    sortLines(lines);
    textExcluded->setPlainText(lines.join(QLatin1Char('\n')));
}

// Examples: "a\nb\n" gives ["a","b"]; "a\n\n" gives ["a",""]; an empty box gives no lines, not one
// empty line.
QStringList TTEditExcluded::memoLines() const {
    QString text = textExcluded->toPlainText();
    if (text.isEmpty()) return {};
    if (text.endsWith(QLatin1Char('\n'))) text.chop(1);
    return text.split(QLatin1Char('\n'));
}

// Bytes that survive a UTF-8 round trip are shown as UTF-8. Other bytes fall back to Latin-1,
// which maps each byte to one character. emplace keeps the first mapping when two entries display
// the same text.
QString TTEditExcluded::display(const std::string& entry) {
    const QByteArray bytes(entry.data(), qsizetype(entry.size()));
    QString text = QString::fromUtf8(bytes);
    if (text.toUtf8() != bytes) text = QString::fromLatin1(bytes);
    m_original.emplace(text, entry);
    return text;
}

// A line found in m_original gets that entry's bytes back. An edited or new line is stored as
// UTF-8, unless the edit makes it equal to another entry's displayed text, in which case it takes
// that entry's bytes.
std::string TTEditExcluded::bytesOf(const QString& line) const {
    if (auto it = m_original.find(line); it != m_original.end()) return it->second;
    return line.toUtf8().toStdString();
}

} // namespace vornak::shell
