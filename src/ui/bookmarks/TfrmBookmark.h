#pragma once
// The bookmark edit dialog: a description and a URL (typed without "http://"), saved as a new
// bookmark or in place of the one it was opened for. Not modal; destroys itself when closed.
// The windows that open it have the main window show it as one of its child windows (it then
// takes its child frame along when it closes); made on its own it is a window of its own.
//
// Where "&Save" puts the bookmark:
// - into the list window it was opened from, when that window still exists;
// - else into the current list window (the newest one);
// - else straight into the bookmark file (read, add, write).
// The list is read from the file anew first, so the save never undoes another window's change.
// An edited bookmark is found again by its position and old URL (else by its old URL and
// description); when it was deleted meanwhile, the edit is saved as a new bookmark.
// Depth and offsite rule are not offered here: every save stores depth 2 and "false".

#include <QDialog>
#include <QPointer>

#include <optional>
#include <string>

class QCheckBox;
class QLineEdit;
class QPushButton;

namespace vornak::shell {
class AppContext;
}

namespace vornak::bookmarks {

class BookmarkList;
struct Bookmark;
class TfrmBookmarks;

class TfrmBookmark : public QDialog {
    Q_OBJECT

  public:
    // A dialog for a new bookmark.
    TfrmBookmark(shell::AppContext& context, QWidget* parent = nullptr);
    // A dialog for the record at `index` of `source`'s list (URL and description as shown).
    TfrmBookmark(shell::AppContext& context, TfrmBookmarks* source, std::size_t index,
                 const std::string& url, const std::string& description, QWidget* parent = nullptr);

    // The main window's "add this site": a new-bookmark dialog with `url` in its URL box and an
    // empty description, not yet shown; it destroys itself when closed.
    static TfrmBookmark* newBookmark(shell::AppContext& context, const QString& url,
                                     QWidget* parent);

  private:
    struct EditedRecord {
        std::size_t index;
        std::string url;
        std::string description;
    };

    void createControls();
    bool saveInto(BookmarkList& list, const std::string& path, std::string* error) const;
    Bookmark recordFromBoxes() const;
    void btnSaveClick();

    // The controls, each with its member's name as object name.
    QLineEdit* edtDescription;
    QLineEdit* edtURL;
    QLineEdit* edtDepth;
    QCheckBox* chkDontWalk;
    QPushButton* btnSave;
    QPushButton* btnCancel;

    shell::AppContext& m_context;
    QPointer<TfrmBookmarks> m_source;
    std::optional<EditedRecord> m_edited;
};

} // namespace vornak::bookmarks
