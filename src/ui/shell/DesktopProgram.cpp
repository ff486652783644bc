#include "ui/shell/DesktopProgram.h"

#include "ui/shell/TMainForm.h"

#include <QApplication>
#include <QIcon>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace vornak::shell {

namespace {

// Qt ends the process when it cannot reach a display; tell the user what to do instead.
bool displayReachable() {
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(name);
        if (value && *value) return true;
    }
    return false;
}

// Termination requests (Ctrl-C in the terminal that started the program, SIGTERM at log-out)
// close the frame like its close box, so the settings and the exclusion list are saved. The
// handler only writes a byte; the event loop does the closing.
int g_closePipe[2] = {-1, -1};

void onTerminationSignal(int) {
    const char byte = 1;
    [[maybe_unused]] ssize_t written = ::write(g_closePipe[1], &byte, 1);
}

void closeOnTerminationSignals(QWidget& frame) {
    if (::pipe2(g_closePipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    auto* notifier = new QSocketNotifier(g_closePipe[0], QSocketNotifier::Read, &frame);
    QObject::connect(notifier, &QSocketNotifier::activated, &frame, [&frame] {
        char buffer[16];
        while (::read(g_closePipe[0], buffer, sizeof buffer) > 0) {
        }
        frame.close();
    });
    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
        ::sigaction(signal, &action, nullptr);
}

} // namespace

int runDesktop(int argc, char** argv) {
    if (!displayReachable()) {
        std::fputs("vornak: no display to show the windows on (DISPLAY is not set).\n"
                   "'vornak crawl URL' runs a crawl without a window; see 'vornak --help'.\n",
                   stderr);
        return 1;
    }
    // Movies through Qt's own FFmpeg back end, which needs no system plugins; the GStreamer
    // one hangs or crashes creating a player when its plugins are missing. The back end is
    // chosen once, by the first media object, so the choice belongs here. The user's
    // environment still decides when it says otherwise.
    if (!qEnvironmentVariableIsSet("QT_MEDIA_BACKEND")) qputenv("QT_MEDIA_BACKEND", "ffmpeg");
    // Every window is painted in memory, and so is each movie frame: left to the graphics
    // library, a frame's conversion could show memory it never filled (a ghost of other text
    // at the bottom of a playing movie).
    QApplication::setAttribute(Qt::AA_ForceRasterWidgets);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("vornak"));
    QApplication::setDesktopFileName(QStringLiteral("vornak"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/vornak/vornak.png")));

    TMainForm frame;
    frame.startUp();
    frame.showAsSettingsSay();
    closeOnTerminationSignals(frame);
    return app.exec();
}

} // namespace vornak::shell
