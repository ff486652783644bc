#pragma once
// WindowCommands: how the main window's program-wide commands reach a child window. A child
// window implements it and names it in Q_INTERFACES; the frame finds it on a child with
// qobject_cast, enables its menu commands from what the active child offers, and enables them
// again whenever that child's notice says its offer changed (a selection came or went).

#include <QFlags>
#include <QObject>

#include <string>

namespace vornak::widgets {

enum class WindowCommand {
    Print = 0x01,       // print the displayed document, pages 1 to 9999
    ClearUrlBox = 0x02, // "Clear History of visited URLs": empty the URL box, text and list
    FitImage = 0x04,    // fit the shown picture again under the fitToScreen setting
    ClearLog = 0x08,    // empty the window's log
    DeleteImage = 0x10, // the Image menu on the selected picture
    MoveImage = 0x20,
    Bookmark = 0x40, // "Add This Site to Personal Bookmarks" takes bookmarkUrl()
};
Q_DECLARE_FLAGS(WindowCommandSet, WindowCommand)
Q_DECLARE_OPERATORS_FOR_FLAGS(WindowCommandSet)

// A window's notice that the commands it offers changed.
class CommandNotice : public QObject {
    Q_OBJECT
  public:
    using QObject::QObject;
  signals:
    void changed();
};

class WindowCommands {
  public:
    virtual ~WindowCommands() = default;
    // The commands that act on the window now.
    virtual WindowCommandSet offeredCommands() const = 0;
    // Runs a command the window offers (others do nothing). Called on the user-interface thread
    // from a menu command, never inside an engine step of the window; it may start work.
    virtual void runCommand(WindowCommand command) = 0;
    // What Bookmark takes: the text of the window's URL box.
    virtual std::string bookmarkUrl() const { return {}; }
    // Fires when offeredCommands() changes; null for a window whose offer never changes.
    virtual CommandNotice* commandNotice() { return nullptr; }
};

} // namespace vornak::widgets

Q_DECLARE_INTERFACE(vornak::widgets::WindowCommands, "vornak.WindowCommands/1")
