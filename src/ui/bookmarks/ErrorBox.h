#pragma once
// A message with one OK button, window-modal over `parent`'s window: it never holds up the
// caller (no nested event loop) and is gone once answered.

#include <QMessageBox>
#include <QString>
#include <QWidget>

#include <string>

namespace vornak::bookmarks {

inline void showErrorBox(QWidget* parent, const std::string& text) {
    auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Bookmarks"),
                                QString::fromUtf8(text), QMessageBox::Ok, parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->open();
}

} // namespace vornak::bookmarks
