#pragma once
// The image viewer: a tree of a directory's folders, pictures and movies on the left, the
// selected picture (shrunk to fit when the "fit images to screen" setting is on) or movie on the
// right, and a button that deletes the selected file. Any number may be open.
//
// For a file the collection knows (by its path, or by its contents when it was moved), the tree
// shows where it came from as the entry's tool tip and, once selected, on the main window's
// status line, and its context menu opens the source page in a browser window. A deleted file
// is recorded as deleted in the collection.
//
// Directories are listed on a worker thread, so a folder of thousands of pictures never holds
// up the window: while it is read, the folder shows one entry "reading..."; the entries replace
// it when the listing arrives. A folder expanded again, or a tree rebuilt, meanwhile simply
// drops the older listing.

#include "widgets/WindowCommands.h"

#include <QHash>
#include <QPixmap>
#include <QPointer>
#include <QWidget>

class QAction;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QSplitter;
class QStackedWidget;
class QTreeWidget;
class QTreeWidgetItem;

namespace vornak::shell {
class AppContext;
}
namespace vornak::widgets {
class Desktop;
class MoviePanel;
class OriginLookup;
class SelectedOrigin;
class TChooseDir;
} // namespace vornak::widgets

namespace vornak::viewer {

struct DirectoryListing;

class TImageDirectory : public QWidget, public widgets::WindowCommands {
    Q_OBJECT
    Q_INTERFACES(vornak::widgets::WindowCommands)

  public:
    // Takes the save directory when the save-directory rule is on, and lists it at once.
    // `context` must outlive the window; `desktop` opens browser windows for "Open source page"
    // (null: the command stays disabled).
    explicit TImageDirectory(shell::AppContext& context, widgets::Desktop* desktop = nullptr,
                             QWidget* parent = nullptr);
    ~TImageDirectory() override;

    // "&Go!": caption "Viewer (<dir>)", the directory created with its parents when missing,
    // and the tree started afresh with the directory as its root, which is then listed.
    void rebuild();
    // "&Delete Image", also the main window's Delete: deletes the selected picture or movie file,
    // records the deletion in the collection, and removes its entry ("Delete failed." when the
    // file stays). Folders are never deleted.
    void deleteSelected();
    // "Open source page" (the tree's context menu): the page the selected file came from, in a
    // browser window, or a status line saying that the collection does not know it.
    void openSourcePage();
    // Sizes the shown picture for the display area (after a resize, a splitter move, or a
    // change of the fit setting, which the main window reports by calling this).
    void FitImage();
    // Becoming the active child: a tree that holds only its root is listed again.
    void FormActivate();

    // The path of a tree entry: the root's text, then each name after a "/".
    QString pathOf(const QTreeWidgetItem* item) const;
    // Whether a directory listing is still on its way.
    bool isListing() const { return !m_listings.isEmpty(); }

    QSize sizeHint() const override { return {594, 349}; }

    // The main window's commands: Fit Images and Delete.
    widgets::WindowCommandSet offeredCommands() const override {
        return widgets::WindowCommand::FitImage | widgets::WindowCommand::DeleteImage;
    }
    void runCommand(widgets::WindowCommand command) override;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  protected:
    // The origin it put on the main window's status line goes with it.
    void closeEvent(QCloseEvent* event) override;
    // Once laid out, the tree's pane is made wide enough for the root's path.
    void showEvent(QShowEvent* event) override;

  private:
    enum class EntryKind { Folder, File, Placeholder };

    void createControls();
    void chooseDirectory();
    QTreeWidgetItem* addEntry(QTreeWidgetItem* parent, const QString& text, EntryKind kind);
    static EntryKind kindOf(const QTreeWidgetItem* item);
    void widenTreeForRoot();
    void expandEntry(QTreeWidgetItem* item);
    void listingArrived(quint64 id, const DirectoryListing& listing);
    void forgetListingsAt(const QTreeWidgetItem* item);
    void selectEntry(QTreeWidgetItem* item);
    void showPicture(const QString& path);
    void showMovie(const QString& path);
    void clearDisplay();
    void showError(const QString& text);
    QString selectedFile() const;
    // The path of a file entry; empty for none, the root, a folder or a placeholder.
    QString fileOf(const QTreeWidgetItem* item) const;
    void showStatus(const QString& text);

    // The controls, each with its member's name as object name.
    QLineEdit* incomingDir;
    QPushButton* btnBrowse;
    QPushButton* btnGo;
    QPushButton* btnDelete;
    QTreeWidget* folderTree;
    QScrollArea* pictureScroll;
    QLabel* pictureView;
    widgets::MoviePanel* moviePanel;
    QAction* actOpenSource;

    shell::AppContext& m_context;
    widgets::Desktop* m_desktop;
    widgets::OriginLookup* m_origins;
    widgets::SelectedOrigin* m_selectedOrigin; // on the main window's status line
    QSplitter* m_splitter;
    QStackedWidget* m_display;
    QWidget* m_canvas;
    QPointer<widgets::TChooseDir> m_chooser;
    QPixmap m_picture;                           // the loaded picture at its natural size
    QString m_shownFile;                         // the picture or movie on display
    QHash<quint64, QTreeWidgetItem*> m_listings; // listings on their way, by number
    quint64 m_nextListing = 0;
    bool m_watchingPlayer = false;
    // Whether the tree's pane has been fitted to the current root's path yet.
    enum class RootShown { Pending, Done } m_rootShown = RootShown::Pending;
};

} // namespace vornak::viewer
