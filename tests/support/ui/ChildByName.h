#pragma once
// A window's control by its object name, as a user finds a control by what it does. The
// windows keep their controls private and name each one; a test reaches them only this way.

#include <QObject>
#include <QString>

#include <memory>
#include <stdexcept>
#include <string>

namespace vornak::test {

// The descendant of `window` of type T named `name`. A control that is missing (renamed, or of
// another type) ends the test with an error that names it.
template <typename T> T* child(const QObject* window, const char* name) {
    T* found = window->findChild<T*>(QString::fromLatin1(name));
    if (!found)
        throw std::logic_error(std::string("no ") + T::staticMetaObject.className() + " named \"" +
                               name + "\" in " + window->metaObject()->className());
    return found;
}
template <typename T> T* child(const QObject& window, const char* name) {
    return child<T>(&window, name);
}
template <typename T, typename W> T* child(const std::unique_ptr<W>& window, const char* name) {
    return child<T>(window.get(), name);
}

} // namespace vornak::test
