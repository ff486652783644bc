/*
 * Starts the windowed program. It first checks that the environment names a display, and when none
 * does it prints a hint and returns 1. Otherwise it creates the Qt application, gives it its name
 * and icon, builds the main form, runs its start-up, shows it and returns the event loop's result.
 */
#include "shell/ui/DesktopProgram.h"

#include "shell/ui/TMainForm.h"

#include <QApplication>
#include <QIcon>

#include <cstdio>
#include <cstdlib>

namespace vornak::shell {

namespace {

// Qt ends the process when it cannot reach a display; tell the user what to do instead.
bool displayReachable() {
    // Any one of the three variables set to a non-empty value counts as a display; one set to ""
    // counts as unset.
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(name);
        if (value && *value) return true;
    }
    return false;
}

} // namespace

int runDesktop(int argc, char** argv) {
    if (!displayReachable()) {
        std::fputs("vornak: no display to show the windows on (DISPLAY is not set).\n"
                   "'vornak crawl URL' runs a crawl without a window; see 'vornak --help'.\n",
                   stderr);
        return 1;
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("vornak"));
    QApplication::setDesktopFileName(QStringLiteral("vornak"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/vornak/vornak.png")));

    TMainForm frame;
    frame.startUp();
    frame.showAsSettingsSay();
    return app.exec();
}

} // namespace vornak::shell
