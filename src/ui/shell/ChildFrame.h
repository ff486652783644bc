#pragma once
// The frame around one child window in the main window's area: its title bar and borders, and
// the size the window asked for when it opened.
//
// The main window's menu carries the keys that act on child windows (Ctrl+W closes the active
// one); the frame's own system menu keeps its commands but gives up its keys, so that a key
// never means two commands at once. The opening size is what a new window and Cascade give
// the window again, never less than its controls need.

#include <QMdiSubWindow>
#include <QSize>

namespace vornak::shell {

class ChildFrame : public QMdiSubWindow {
  public:
    enum class Style {
        Window, // every button; the user may resize it
        Dialog, // a title and a close box; the frame fixes it at its opening size
    };

    // Frames `child`, which keeps the size it was given (or its size hint when it was given
    // none) as its opening size.
    explicit ChildFrame(QWidget* child, Style style = Style::Window);

    // The outer size that shows the child at its opening size, or at the least size its
    // controls need where that is larger. Valid once the frame is in an area.
    QSize openingSize() const;

  protected:
    void changeEvent(QEvent* event) override;

  private:
    // A dialog: shown normal, fixed at its opening size.
    void keepDialogSize();

    Style m_style;
    QSize m_childSize;
};

} // namespace vornak::shell
