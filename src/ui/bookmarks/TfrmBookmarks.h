#pragma once
// The bookmark list window: the bookmarks of the bookmark file as a tree, and five buttons that
// start a crawl ("Skarf") or a browser ("Visit") on the selected bookmark, edit it, delete it,
// or close the window. Any number may be open; each holds its own copy of the list and reads
// the file anew whenever it becomes the active child, so it always shows the file's present
// content (a deletion in another list window included).
//
// The newest list window is the current list: bookmarks added from an edit dialog that was not
// opened from a list window go into it.

#include "bookmarks/BookmarkFile.h"

#include <QWidget>

class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace vornak::shell {
class AppContext;
}
namespace vornak::widgets {
class Desktop;
}

namespace vornak::bookmarks {

class TfrmBookmarks : public QWidget {
    Q_OBJECT

  public:
    // Reads the file and shows the tree at once. `context` (settings, start-up directory) and
    // `desktop` (to open crawl and browser windows) must outlive the window.
    TfrmBookmarks(shell::AppContext& context, widgets::Desktop& desktop, QWidget* parent = nullptr);
    ~TfrmBookmarks() override;

    // The list window created last that still exists, or null.
    static TfrmBookmarks* current();

    // Becoming the active child: read the file again, rebuild and expand the tree. The selected
    // bookmark stays selected when it is still in the file.
    void FormActivate();

    // For the edit dialog: the list it saves into, after reading the file again (so that a save
    // never brings back what another window deleted meanwhile), and the tree rebuilt after it
    // saved.
    BookmarkList& reloadedList();
    void listChanged();
    std::string filePath() const;

    // The window's opening size (its client area), also inside a sub-window of the main window.
    QSize sizeHint() const override { return {609, 193}; }

    // The record of the selected tree entry; null for none or the root entry.
    Bookmark* selectedRecord() const;

  private:
    void createControls();
    void readFile();
    void rebuildTree();
    void selectRecord(const Bookmark* record);

    void btnBookmarkGoClick();
    void btnVisitClick();
    void btnEditClick();
    void btnDeleteClick();
    void btnCloseClick();

    // The controls, each with its member's name as object name.
    QTreeWidget* treeBookmarks;
    QPushButton* btnBookmarkGo;
    QPushButton* btnVisit;
    QPushButton* btnEdit;
    QPushButton* btnDelete;
    QPushButton* btnClose;

    shell::AppContext& m_context;
    widgets::Desktop& m_desktop;
    BookmarkList m_list;
};

} // namespace vornak::bookmarks
