#pragma once
// Where a dialog opens.

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace vornak::widgets {

// Move `window` to the centre of the screen it is on (the primary one before it has one).
inline void centreOnScreen(QWidget& window) {
    const QScreen* screen = window.screen() ? window.screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    QRect frame = window.frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    window.move(frame.topLeft());
}

} // namespace vornak::widgets
