#pragma once
// The image viewer: a tree of a directory's folders, pictures and movies on the left, the
// selected picture (shrunk to fit when the "fit images to screen" setting is on) or movie on the
// right, and a button that deletes the selected file. Any number may be open.
//
// Directories are listed on a worker thread, so a folder of thousands of pictures never holds
// up the window: while it is read, the folder shows one entry "reading..."; the entries replace
// it when the listing arrives. A folder expanded again, or a tree rebuilt, meanwhile simply
// drops the older listing.

#include <QHash>
#include <QPixmap>
#include <QPointer>
#include <QWidget>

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
class MoviePanel;
class TChooseDir;
} // namespace vornak::widgets

namespace vornak::viewer {

struct DirectoryListing;

class TImageDirectory : public QWidget {
    Q_OBJECT

  public:
    // Takes the save directory when the save-directory rule is on, and lists it at once.
    // `context` must outlive the window.
    explicit TImageDirectory(shell::AppContext& context, QWidget* parent = nullptr);
    ~TImageDirectory() override;

    // "&Go!": caption "Viewer (<dir>)", the directory created with its parents when missing,
    // and the tree started afresh with the directory as its root, which is then listed.
    void rebuild();
    // "&Delete Image", also the main window's Delete: deletes the selected picture or movie file
    // and removes its entry ("Delete failed." when the file stays). Folders are never deleted.
    void deleteSelected();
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

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    enum class EntryKind { Folder, File, Placeholder };

    void createControls();
    void chooseDirectory();
    QTreeWidgetItem* addEntry(QTreeWidgetItem* parent, const QString& text, EntryKind kind);
    static EntryKind kindOf(const QTreeWidgetItem* item);
    void expandEntry(QTreeWidgetItem* item);
    void listingArrived(quint64 id, const DirectoryListing& listing);
    void forgetListingsAt(const QTreeWidgetItem* item);
    void selectEntry(QTreeWidgetItem* item);
    void showPicture(const QString& path);
    void showMovie(const QString& path);
    void clearDisplay();
    void showError(const QString& text);

    // The controls, each with its member's name as object name.
    QLineEdit* incomingDir;
    QPushButton* btnBrowse;
    QPushButton* btnGo;
    QPushButton* btnDelete;
    QTreeWidget* folderTree;
    QScrollArea* pictureScroll;
    QLabel* pictureView;
    widgets::MoviePanel* moviePanel;

    shell::AppContext& m_context;
    QSplitter* m_splitter;
    QStackedWidget* m_display;
    QWidget* m_canvas;
    QPointer<widgets::TChooseDir> m_chooser;
    QPixmap m_picture;                           // the loaded picture at its natural size
    QString m_shownFile;                         // the picture or movie on display
    QHash<quint64, QTreeWidgetItem*> m_listings; // listings on their way, by number
    quint64 m_nextListing = 0;
    bool m_watchingPlayer = false;
};

} // namespace vornak::viewer
