#pragma once
// The kinds of windows the main window opens, and what its program-wide commands do to each.
//
// The frame knows no window class: it makes windows through the makers below and reaches open
// child windows through the one interface they implement, widgets::WindowCommands (a window
// offers the commands that act on it). Wiring a window kind into the program means filling its
// maker in builtInWindowKinds() (WindowKinds.cpp). A maker left empty disables the menu command
// that opens that kind.

#include "widgets/Desktop.h"

#include <QString>

#include <functional>
#include <string>

class QDialog;
class QWidget;

namespace vornak::shell {

class AppContext;

// What a maker may use: the program-wide objects and the frame's requests for more windows.
struct WindowServices {
    AppContext& context;
    widgets::Desktop& desktop;
    QWidget* frame; // parent for dialogs
};

struct WindowKinds {
    // Child windows. Each returns a new, not yet shown widget (the frame puts it into a
    // sub-window, shows it and deletes it when it is closed), or null when it cannot be made.
    std::function<QWidget*(const WindowServices&, const widgets::CrawlWindowRequest&)> newWebsite;
    // `url`: put into the URL box and start loading it, when not empty.
    std::function<QWidget*(const WindowServices&, const std::string& url)> newBrowser;
    std::function<QWidget*(const WindowServices&)> newImageViewer;
    std::function<QWidget*(const WindowServices&)> newBookmarkList;
    std::function<QWidget*(const WindowServices&)> newExclusionEditor;

    // Dialogs, parented to the frame. The options dialog and the about box are made once at
    // start-up, hidden, and shown window-modal by their commands; the options dialog fills its
    // controls from the settings when it is made.
    std::function<QDialog*(const WindowServices&)> newOptionsDialog;
    std::function<QDialog*(const WindowServices&)> newAboutBox;
    // A bookmark edit dialog for a new bookmark with `url` in its URL box (description empty),
    // without a parent: the frame shows it as a child window, and it deletes itself (and so
    // its child frame) when closed.
    std::function<QDialog*(const WindowServices&, const std::string& url)> newBookmarkEdit;
};

// The window kinds built into this program.
WindowKinds builtInWindowKinds();

} // namespace vornak::shell
