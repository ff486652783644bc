#pragma once
// Tells a window when it becomes the active child of the main window, so that it can refresh
// itself (the bookmark list re-reads its file, the image viewer lists an empty tree again).
//
// Inside a QMdiSubWindow the moment is the sub-window's gaining the active state: a child that
// is merely shown again, or a main window that regains the focus, is no activation. A window
// shown on its own (top-level, as in tests) counts its window activation instead. The watched
// widget may be put into a sub-window after the watcher was made.

#include <QObject>
#include <QPointer>

#include <functional>

class QMdiSubWindow;
class QWidget;

namespace vornak::widgets {

class ChildActivation : public QObject {
  public:
    // Watches `child` (and becomes its QObject child). `activated` runs on the GUI thread once
    // per activation, from inside the activating event or signal (so also inside
    // QMdiArea::setActiveSubWindow). It may refresh the window but must not destroy it there
    // (deleteLater is fine).
    ChildActivation(QWidget* child, std::function<void()> activated);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void followParent();

    QWidget* m_child;
    std::function<void()> m_activated;
    QPointer<QMdiSubWindow> m_subWindow;
    QMetaObject::Connection m_stateConnection;
};

} // namespace vornak::widgets
