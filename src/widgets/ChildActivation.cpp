/*
 * Watches the child through an event filter and reports each activation through m_activated. While
 * the child sits in a QMdiSubWindow, that sub-window's state signal decides, counting only a
 * change into the active state. Otherwise the child's own WindowActivate event counts. A
 * ParentChange re-runs followParent, which moves the connection to the new sub-window.
 */
#include "widgets/ChildActivation.h"

#include <QEvent>
#include <QMdiSubWindow>
#include <QWidget>

namespace vornak::widgets {

ChildActivation::ChildActivation(QWidget* child, std::function<void()> activated)
    : QObject(child), m_child(child), m_activated(std::move(activated)) {
    child->installEventFilter(this);
    followParent();
}

bool ChildActivation::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_child) {
        if (event->type() == QEvent::ParentChange) followParent();
        // Inside a sub-window this event is ignored, because the state signal reports instead, so
        // no activation counts twice.
        if (event->type() == QEvent::WindowActivate && !m_subWindow) m_activated();
    }
    return QObject::eventFilter(watched, event);
}

void ChildActivation::followParent() {
    auto* subWindow = qobject_cast<QMdiSubWindow*>(m_child->parentWidget());
    if (subWindow == m_subWindow) return;
    disconnect(m_stateConnection);
    m_subWindow = subWindow;
    if (!subWindow) return;
    m_stateConnection = connect(subWindow, &QMdiSubWindow::windowStateChanged, this,
                                [this](Qt::WindowStates before, Qt::WindowStates now) {
                                    if (!(before & Qt::WindowActive) && (now & Qt::WindowActive))
                                        m_activated();
                                });
}

} // namespace vornak::widgets
