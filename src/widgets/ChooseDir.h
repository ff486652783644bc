#pragma once
// TChooseDir: picks a directory from a tree of the file system and writes it into a text box of
// the window that opened it (the crawl window's Browse buttons).
//
// The caller creates one chooser per target box, owned by its own window, and opens it (open()
// shows it window-modal over its owner). Each showing starts at the directory the target box
// names (or, when that does not exist, its nearest existing parent). "OK" writes the current
// directory into the target box, emits chosen() and closes; closing by the window frame leaves
// the box unchanged. A closed chooser is only hidden, ready to be shown again; it is destroyed
// with its owner. A target box destroyed first is simply not written.

#include <QDialog>
#include <QPointer>
#include <QString>

class QFileSystemModel;
class QLineEdit;
class QPushButton;
class QTimer;
class QTreeView;

namespace vornak::widgets {

class TChooseDir : public QDialog {
    Q_OBJECT
  public:
    TChooseDir(QWidget* owner, QLineEdit* target);

    // The tree's current directory (empty when nothing is selected).
    QString currentDirectory() const;
    // Select `path` (or its nearest existing parent), expanding the tree down to it.
    void setCurrentDirectory(const QString& path);

  signals:
    void chosen(const QString& directory);

  protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void OKClick();
    void scheduleReveal();
    // Scrolls the current folder into view (and opens it).
    void revealCurrent();

    // The controls, each with its member's name as object name.
    QTreeView* dirList = nullptr;
    QPushButton* OK = nullptr;

    QFileSystemModel* m_model = nullptr;
    QPointer<QLineEdit> m_target;
    bool m_revealing = false; // the current folder is kept in view while the tree loads
    QTimer* m_revealTimer = nullptr;
};

} // namespace vornak::widgets
