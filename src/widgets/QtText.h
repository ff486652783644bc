#pragma once
// Text across the boundary between the GUI-free code (bytes in std::string, UTF-8 for names
// shown to the user) and the widgets (QString).

#include <QString>

#include <string>

namespace vornak::widgets {

inline QString qs(const std::string& text) {
    return QString::fromUtf8(text);
}
inline std::string bytes(const QString& text) {
    return text.toUtf8().toStdString();
}

} // namespace vornak::widgets
