/*
 * Adds or edits one bookmark. The first constructor starts with empty boxes, and newBookmark then
 * fills in the URL. The second constructor remembers the record it was opened on (index, URL,
 * description) and the list window it came from. Saving builds a record from the boxes and writes
 * it into the list window's reloaded list or, with no list window, into a list read from the
 * bookmark file under the start directory. The edited record is replaced when it is found there
 * and a new one is added otherwise; a failed write keeps the dialog open and shows the error.
 */
#include "ui/bookmarks/TfrmBookmark.h"

#include "bookmarks/BookmarkFile.h"
#include "shell/AppContext.h"
#include "ui/bookmarks/ErrorBox.h"
#include "ui/bookmarks/TfrmBookmarks.h"
#include "widgets/DialogFrame.h"
#include "widgets/WaitCursor.h"

#include <QApplication>
#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <utility>

namespace vornak::bookmarks {

TfrmBookmark::TfrmBookmark(shell::AppContext& context, QWidget* parent)
    : QDialog(parent, widgets::dialogWindowFlags()), m_context(context) {
    createControls();
}

TfrmBookmark::TfrmBookmark(shell::AppContext& context, TfrmBookmarks* source, std::size_t index,
                           const std::string& url, const std::string& description, QWidget* parent)
    : QDialog(parent, widgets::dialogWindowFlags()), m_context(context), m_source(source),
      m_edited(EditedRecord{index, url, description}) {
    createControls();
    // The boxes exist only after createControls, so the texts are set after it.
    edtURL->setText(QString::fromUtf8(url));
    edtDescription->setText(QString::fromUtf8(description));
}

TfrmBookmark* TfrmBookmark::newBookmark(shell::AppContext& context, const QString& url,
                                        QWidget* parent) {
    // The dialog deletes itself once closed, because createControls sets WA_DeleteOnClose.
    auto* dialog = new TfrmBookmark(context, parent);
    dialog->edtURL->setText(url);
    return dialog;
}

void TfrmBookmark::createControls() {
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Edit Bookmark"));

    edtDescription = new QLineEdit(this);
    edtURL = new QLineEdit(this);
    // Depth and offsite rule are kept in the file but not offered here.
    edtDepth = new QLineEdit(QStringLiteral("2"), this);
    edtDepth->setToolTip(QStringLiteral("How many links to follow off main URL."));
    chkDontWalk = new QCheckBox(QStringLiteral("Don't Walk Offsite"), this);

    btnSave = new QPushButton(QStringLiteral("&Save"), this);
    btnCancel = new QPushButton(QStringLiteral("&Cancel"), this);
    btnSave->setDefault(true);
    btnSave->setAutoDefault(true);
    const std::pair<QWidget*, const char*> names[] = {
        {edtDescription, "edtDescription"}, {edtURL, "edtURL"},   {edtDepth, "edtDepth"},
        {chkDontWalk, "chkDontWalk"},       {btnSave, "btnSave"}, {btnCancel, "btnCancel"}};
    for (const auto& [control, name] : names)
        control->setObjectName(QLatin1String(name));

    auto* fields = new QFormLayout;
    fields->addRow(QStringLiteral("Description:"), edtDescription);
    fields->addRow(QStringLiteral("http://"), edtURL);
    fields->addRow(QString(), edtDepth);
    fields->addRow(QString(), chkDontWalk);
    // Hidden rows take no room: the buttons sit right under the URL box.
    fields->setRowVisible(edtDepth, false);
    fields->setRowVisible(chkDontWalk, false);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(btnSave);
    buttons->addWidget(btnCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(fields);
    layout->addLayout(buttons);
    // As high as the shown rows, and no higher.
    widgets::fixDialogSize(*this, {510, 0});

    // Tab order runs over the visible controls only, from description to URL to the two buttons.
    setTabOrder(edtDescription, edtURL);
    setTabOrder(edtURL, btnSave);
    setTabOrder(btnSave, btnCancel);
    edtDescription->setFocus();

    connect(btnSave, &QPushButton::clicked, this, &TfrmBookmark::btnSaveClick);
    connect(btnCancel, &QPushButton::clicked, this, &TfrmBookmark::close);
}

Bookmark TfrmBookmark::recordFromBoxes() const {
    Bookmark record;
    record.description = edtDescription->text().toStdString();
    record.url = edtURL->text().toStdString();
    record.depth = edtDepth->text().toInt(); // not a number: 0
    record.dontWalkOffsite = chkDontWalk->isChecked();
    return record;
}

bool TfrmBookmark::saveInto(BookmarkList& list, const std::string& path, std::string* error) const {
    const Bookmark boxes = recordFromBoxes();
    Bookmark* record = nullptr;
    // With no edited record, or when findEdited finds none, the boxes go in as a new record
    // through addAndWrite. Otherwise the found record is overwritten in place and the whole list
    // is written.
    if (m_edited) record = list.findEdited(m_edited->index, m_edited->url, m_edited->description);
    if (!record) return list.addAndWrite(std::make_unique<Bookmark>(boxes), path, error);
    *record = boxes;
    return list.write(path, error);
}

void TfrmBookmark::btnSaveClick() {
    std::string error;
    bool saved = false;
    {
        // The wait cursor is scoped to this block, so it is gone before any error box opens.
        widgets::WaitCursor wait;
        // Prefers the list window the dialog was opened from, then the current one; with neither,
        // the file is written directly.
        TfrmBookmarks* target = m_source ? m_source.data() : TfrmBookmarks::current();
        if (target) {
            saved = saveInto(target->reloadedList(), target->filePath(), &error);
            if (!saved) target->reloadedList(); // show what the file holds, not the failed edit
            // This is called whether or not the save worked, so the window shows either the saved
            // list or what the file holds.
            target->listChanged();
        } else {
            // With no bookmarks window open, a fresh list is read from the bookmark file under the
            // program's start directory and saved back to the same path.
            BookmarkList list;
            const std::string path = bookmarkFilePath(m_context.startDir);
            list.read(path);
            saved = saveInto(list, path, &error);
        }
    }
    if (!saved) {
        // The dialog stays open with what the user typed.
        showErrorBox(this, error);
        return;
    }
    // close() also deletes the dialog, because WA_DeleteOnClose is set.
    close();
}

} // namespace vornak::bookmarks
