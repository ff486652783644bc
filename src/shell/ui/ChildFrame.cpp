#include "shell/ui/ChildFrame.h"

#include <QAction>
#include <QMenu>

namespace vornak::shell {

ChildFrame::ChildFrame(QWidget* child)
    : m_childSize(child->testAttribute(Qt::WA_Resized) ? child->size() : child->sizeHint()) {
    setAttribute(Qt::WA_DeleteOnClose);
    setWidget(child);
    if (QMenu* menu = systemMenu())
        for (QAction* action : menu->actions())
            action->setShortcuts({});
}

// The frame's own hint is the child's hint plus the title bar and borders, so the difference
// is what the frame adds around any child size.
QSize ChildFrame::openingSize() const {
    const QWidget* child = widget();
    if (!child) return size();
    const QSize decoration = sizeHint() - child->sizeHint();
    return (m_childSize + decoration).expandedTo(minimumSizeHint());
}

} // namespace vornak::shell
