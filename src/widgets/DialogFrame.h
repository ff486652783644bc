#pragma once
// The frame of a dialog: a title and a close box, nothing to minimise or maximise.
//
// Every flag is named: a dialog that asks for its own frame but names no close box leaves the
// window manager free to offer every button (X11 then hands it all window functions).

#include <Qt>

namespace vornak::widgets {

inline Qt::WindowFlags dialogWindowFlags() {
    return Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint;
}

} // namespace vornak::widgets
