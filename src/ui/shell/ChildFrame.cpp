#include "ui/shell/ChildFrame.h"

#include <QAction>
#include <QEvent>
#include <QMenu>

namespace vornak::shell {

ChildFrame::ChildFrame(QWidget* child, Style style)
    : m_style(style),
      m_childSize(child->testAttribute(Qt::WA_Resized) ? child->size() : child->sizeHint()) {
    setAttribute(Qt::WA_DeleteOnClose);
    if (style == Style::Dialog) {
        // Every flag named, as for a dialog of its own: nothing to minimise or maximise.
        setWindowFlags(Qt::SubWindow | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                       Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    }
    setWidget(child);
    if (QMenu* menu = systemMenu())
        for (QAction* action : menu->actions())
            action->setShortcuts({});
}

// The frame's own hint is the child's hint (within the child's least and greatest size) plus
// the title bar and borders, so the difference is what the frame adds around any child size.
QSize ChildFrame::openingSize() const {
    const QWidget* child = widget();
    if (!child) return size();
    const QSize childHint =
        child->sizeHint().expandedTo(child->minimumSize()).boundedTo(child->maximumSize());
    const QSize decoration = sizeHint() - childHint;
    return (m_childSize + decoration).expandedTo(minimumSizeHint());
}

// The area maximises a window that comes to the front while the one before it was maximised,
// and drops its fixed size meanwhile; a dialog goes back to its own size, later (the area is
// still busy with the change).
void ChildFrame::changeEvent(QEvent* event) {
    QMdiSubWindow::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange && m_style == Style::Dialog && isMaximized())
        QMetaObject::invokeMethod(this, &ChildFrame::keepDialogSize, Qt::QueuedConnection);
}

void ChildFrame::keepDialogSize() {
    if (isMaximized()) showNormal();
    setFixedSize(openingSize());
}

} // namespace vornak::shell
