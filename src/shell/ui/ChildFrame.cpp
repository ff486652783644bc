#include "shell/ui/ChildFrame.h"

#include <QAction>
#include <QLayout>
#include <QMenu>

namespace vornak::shell {

ChildFrame::ChildFrame(QWidget* child, Style style)
    : m_childSize(child->testAttribute(Qt::WA_Resized) ? child->size() : child->sizeHint()) {
    setAttribute(Qt::WA_DeleteOnClose);
    if (style == Style::Dialog) {
        // Every flag named, as for a dialog of its own: nothing to minimise or maximise.
        setWindowFlags(Qt::SubWindow | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                       Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    }
    setWidget(child);
    // The frame follows the size of its contents, and nothing else.
    if (style == Style::Dialog && layout()) layout()->setSizeConstraint(QLayout::SetFixedSize);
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
