#pragma once
// The frame of a dialog: a title and a close box, nothing to minimise or maximise.
//
// Every flag is named: a dialog that asks for its own frame but names no close box leaves the
// window manager free to offer every button (X11 then hands it all window functions). Some
// window managers go by the size alone: a window that can be resized gets a maximise button
// whatever it asks for, so a dialog also keeps the size it opens with.

#include <QSize>
#include <QWidget>
#include <Qt>

namespace vornak::widgets {

inline Qt::WindowFlags dialogWindowFlags() {
    return Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint;
}

// Fixes `dialog` at `size`, or larger where its controls need more room (a larger font, a
// dense screen). Call it once the controls are laid out.
inline void fixDialogSize(QWidget& dialog, QSize size) {
    dialog.setFixedSize(size.expandedTo(dialog.minimumSizeHint()));
}

} // namespace vornak::widgets
