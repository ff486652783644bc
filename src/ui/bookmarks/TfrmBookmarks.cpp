/*
 * Implements the bookmark list window. The constructor builds the controls, makes this window the
 * current list, reads the bookmark file into its own `m_list` and fills the tree. Each tree entry
 * stores the address of its record in `m_list`. `selectedRecord` turns the selected entry back
 * into a record by searching the list for that address, and every button starts from it. Reading
 * the file replaces the records, so stored addresses go stale. For that reason `FormActivate`
 * copies the selected record before it reads, and `reloadedList` empties the tree before the edit
 * dialog changes the list. The dialog then calls `listChanged` to rebuild.
 */
#include "ui/bookmarks/TfrmBookmarks.h"

#include "crawl/SaveDirectory.h"
#include "shell/AppContext.h"
#include "ui/bookmarks/ErrorBox.h"
#include "ui/bookmarks/TfrmBookmark.h"
#include "widgets/ChildActivation.h"
#include "widgets/Desktop.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QMdiSubWindow>
#include <QPointer>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <utility>

namespace vornak::bookmarks {

namespace {

// A function-local static `QPointer` that only the constructor sets. Qt nulls it when that window
// is destroyed, so `current()` returns null rather than a dangling pointer.
QPointer<TfrmBookmarks>& currentList() {
    static QPointer<TfrmBookmarks> current;
    return current;
}

// Tree entries carry the address of their record; a button checks that the record is still in
// the list before it touches it.
constexpr int kRecordRole = Qt::UserRole + 1;

} // namespace

TfrmBookmarks::TfrmBookmarks(shell::AppContext& context, widgets::Desktop& desktop, QWidget* parent)
    : QWidget(parent), m_context(context), m_desktop(desktop) {
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Bookmarks"));
    createControls();
    // A program built without browser windows has nothing for "Visit" to open.
    btnVisit->setEnabled(m_desktop.browserAvailable());
    // Set before the file is read, so this window is the current list from its first moment on.
    // Edit dialogs opened without a source list save into it.
    currentList() = this;
    readFile();
    rebuildTree();
    // From now on, each time this window becomes the active child, `FormActivate` re-reads the
    // file and rebuilds the tree.
    new widgets::ChildActivation(this, [this] { FormActivate(); });
}

TfrmBookmarks::~TfrmBookmarks() = default;

TfrmBookmarks* TfrmBookmarks::current() {
    return currentList();
}

void TfrmBookmarks::createControls() {
    treeBookmarks = new QTreeWidget(this);
    treeBookmarks->setHeaderHidden(true);
    treeBookmarks->setIndentation(19);
    treeBookmarks->setSelectionMode(QAbstractItemView::SingleSelection);
    treeBookmarks->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // An entry is as wide as its description and URL: a long one scrolls sideways rather than
    // losing its address to an ellipsis.
    treeBookmarks->header()->setStretchLastSection(false);
    treeBookmarks->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);

    btnBookmarkGo = new QPushButton(QStringLiteral("&Skarf"), this);
    btnVisit = new QPushButton(QStringLiteral("Visi&t"), this);
    btnEdit = new QPushButton(QStringLiteral("&Edit"), this);
    btnDelete = new QPushButton(QStringLiteral("&Delete"), this);
    btnClose = new QPushButton(QStringLiteral("&Close"), this);
    btnBookmarkGo->setToolTip(QStringLiteral("Collect the pictures of the selected site"));
    btnVisit->setToolTip(QStringLiteral("Open the selected site in a browser window"));
    btnEdit->setToolTip(QStringLiteral("Change the selected bookmark"));
    btnDelete->setToolTip(QStringLiteral("Delete the selected bookmark"));
    btnClose->setToolTip(QStringLiteral("Close this window"));
    const std::pair<QWidget*, const char*> names[] = {
        {treeBookmarks, "treeBookmarks"}, {btnBookmarkGo, "btnBookmarkGo"},
        {btnVisit, "btnVisit"},           {btnEdit, "btnEdit"},
        {btnDelete, "btnDelete"},         {btnClose, "btnClose"}};
    for (const auto& [control, name] : names)
        control->setObjectName(QLatin1String(name));

    auto* buttons = new QHBoxLayout;
    // Each button's tool tip doubles as its status tip, so the status bar shows the same hint on
    // hover.
    for (QPushButton* button : {btnBookmarkGo, btnVisit, btnEdit, btnDelete, btnClose}) {
        button->setStatusTip(button->toolTip());
        buttons->addWidget(button);
    }
    buttons->addStretch(1);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->addWidget(treeBookmarks, 1);
    layout->addLayout(buttons);
    // Same size as `sizeHint`, so a window of its own opens as large as one inside a sub-window.
    resize(609, 193);

    setTabOrder(treeBookmarks, btnBookmarkGo);
    setTabOrder(btnBookmarkGo, btnVisit);
    setTabOrder(btnVisit, btnEdit);
    setTabOrder(btnEdit, btnDelete);
    setTabOrder(btnDelete, btnClose);

    connect(btnBookmarkGo, &QPushButton::clicked, this, &TfrmBookmarks::btnBookmarkGoClick);
    connect(btnVisit, &QPushButton::clicked, this, &TfrmBookmarks::btnVisitClick);
    connect(btnEdit, &QPushButton::clicked, this, &TfrmBookmarks::btnEditClick);
    connect(btnDelete, &QPushButton::clicked, this, &TfrmBookmarks::btnDeleteClick);
    connect(btnClose, &QPushButton::clicked, this, &TfrmBookmarks::btnCloseClick);
}

// Computed anew on every call from the start-up directory in the context.
std::string TfrmBookmarks::filePath() const {
    return bookmarkFilePath(m_context.startDir);
}

void TfrmBookmarks::readFile() {
    m_list.read(filePath());
}

void TfrmBookmarks::FormActivate() {
    // Clicking a button of an inactive list window activates it first: keep the selection
    // across the re-read so that the click still acts on the bookmark the user chose.
    const Bookmark* selected = selectedRecord();
    std::optional<Bookmark> remembered;
    int index = -1;
    if (selected) {
        // Copied before `readFile`, because `selected` points into the list that the read
        // replaces. For example, with index 3 selected, `findEdited(3, url, description)` locates
        // the record again in the fresh list. With nothing selected, `remembered` stays empty and
        // no selection is attempted.
        remembered = *selected;
        index = m_list.indexOf(selected);
    }
    readFile();
    rebuildTree();
    if (remembered)
        selectRecord(m_list.findEdited(static_cast<std::size_t>(index), remembered->url,
                                       remembered->description));
}

BookmarkList& TfrmBookmarks::reloadedList() {
    treeBookmarks->clear(); // its entries point into the list that is about to go
    readFile();
    // Until the caller calls `listChanged`, the tree stays empty.
    return m_list;
}

void TfrmBookmarks::listChanged() {
    rebuildTree();
}

void TfrmBookmarks::rebuildTree() {
    treeBookmarks->clear();
    // A root entry is always made, even for an empty list. It carries no record address, so
    // `selectedRecord` yields null for it.
    auto* root = new QTreeWidgetItem(treeBookmarks);
    if (m_list.empty()) {
        root->setText(0, QStringLiteral("No Bookmarks!"));
        return;
    }
    root->setText(0, QStringLiteral("Personal Bookmarks"));
    for (std::size_t i = 0; i < m_list.size(); ++i) {
        Bookmark& record = m_list.at(i);
        auto* item = new QTreeWidgetItem(root);
        // For example, description "Art" and URL "art/page" show as "Art -- art/page".
        item->setText(0, QString::fromUtf8(record.description + " -- " + record.url));
        // The address stays meaningful only until `m_list` is read or changed again.
        // `selectedRecord` checks it against the list before use.
        item->setData(0, kRecordRole, QVariant::fromValue(reinterpret_cast<quintptr>(&record)));
    }
    treeBookmarks->expandAll();
}

void TfrmBookmarks::selectRecord(const Bookmark* record) {
    // Does nothing for a null record or an empty tree. If no child matches, the current selection
    // is left as it is.
    if (!record || treeBookmarks->topLevelItemCount() == 0) return;
    QTreeWidgetItem* root = treeBookmarks->topLevelItem(0);
    for (int i = 0; i < root->childCount(); ++i) {
        QTreeWidgetItem* item = root->child(i);
        if (item->data(0, kRecordRole).value<quintptr>() == reinterpret_cast<quintptr>(record)) {
            treeBookmarks->setCurrentItem(item);
            return;
        }
    }
}

Bookmark* TfrmBookmarks::selectedRecord() const {
    QTreeWidgetItem* item = treeBookmarks->currentItem();
    // The current item need not be selected, so both checks are needed before an entry counts as
    // the selection.
    if (!item || !item->isSelected()) return nullptr;
    const auto address = item->data(0, kRecordRole).value<quintptr>();
    // The stored address is compared against each record rather than cast back. An entry whose
    // record is gone, or the root (whose missing data reads as 0), therefore gives null instead of
    // a dangling pointer.
    for (std::size_t i = 0; i < m_list.size(); ++i)
        if (reinterpret_cast<quintptr>(&m_list.at(i)) == address) return &m_list.at(i);
    return nullptr;
}

void TfrmBookmarks::btnBookmarkGoClick() {
    const Bookmark* record = selectedRecord();
    if (!record) return;
    widgets::CrawlWindowRequest request;
    request.url = record->url;
    const shell::TSettings& settings = m_context.settings;
    // A save directory goes with the request only when the settings ask for one. Otherwise the
    // crawl window picks its own.
    if (settings.UseSaveDir)
        request.incomingDir =
            crawl::SaveDirectoryFor(settings.SaveDir, record->url, settings.SaveURL);
    // The bookmark's depth and offsite rule are not applied: the crawl window keeps its own
    // options, taken from the settings.
    m_desktop.openCrawlWindow(request);
}

void TfrmBookmarks::btnVisitClick() {
    const Bookmark* record = selectedRecord();
    if (!record) return;
    m_desktop.openBrowser(record->url);
}

void TfrmBookmarks::btnEditClick() {
    const Bookmark* record = selectedRecord();
    if (!record) return;
    // The dialog gets this window as its source, plus the record's position and copies of its URL
    // and description. That lets it find the record again after a later re-read.
    m_desktop.showChild(new TfrmBookmark(m_context, this,
                                         static_cast<std::size_t>(m_list.indexOf(record)),
                                         record->url, record->description));
}

void TfrmBookmarks::btnDeleteClick() {
    const Bookmark* record = selectedRecord();
    if (!record) return;
    std::string error;
    if (!m_list.remove(record, filePath(), &error)) {
        readFile(); // show what the file still holds
        showErrorBox(this, error);
    }
    // Rebuilt in both cases, because entries may point at a record that was removed or replaced by
    // the re-read.
    rebuildTree();
}

void TfrmBookmarks::btnCloseClick() {
    // In the main window the sub-window around this one is what closes (and destroys both).
    if (auto* subWindow = qobject_cast<QMdiSubWindow*>(parentWidget()))
        subWindow->close();
    else
        close();
}

} // namespace vornak::bookmarks
