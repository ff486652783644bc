// Screenshots of the main window as a user sees it: the frame with its start-up windows, then
// each menu open, with a command's hint in the status bar. A tool for looking at the windows
// under a real X server, not a test:
//   export VORNAK_REGISTRY=/tmp/shots/settings.reg
//   xvfb-run -a -s "-screen 0 1280x1024x24" build/dev/tests/frame_screenshots /tmp/shots
#include "shell/ui/TMainForm.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDialog>
#include <QDir>
#include <QIcon>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>

#include <cstdio>
#include <cstdlib>

namespace {

void settle(int milliseconds = 400) {
    QDeadlineTimer deadline(milliseconds);
    while (!deadline.hasExpired())
        QApplication::processEvents(QEventLoop::AllEvents, 20);
}

// The screen around the frame, so that an open menu below it is in the picture too.
bool grab(const QWidget& frame, const QString& path) {
    QRect area = frame.frameGeometry().adjusted(0, 0, 0, 0);
    for (QWidget* popup : QApplication::topLevelWidgets())
        if (popup->isVisible()) area = area.united(popup->frameGeometry());
    return QGuiApplication::primaryScreen()
        ->grabWindow(0, area.x(), area.y(), area.width(), area.height())
        .save(path);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2 || !std::getenv("VORNAK_REGISTRY")) {
        std::fputs("usage: VORNAK_REGISTRY=FILE frame_screenshots OUTPUT_DIR\n", stderr);
        return 2;
    }
    QApplication app(argc, argv);
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/vornak/vornak.png")));
    const QString out = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(out);

    vornak::shell::TMainForm frame(vornak::shell::builtInWindowKinds(),
                                   {std::getenv("VORNAK_REGISTRY"), out.toStdString()});
    frame.startUp();
    frame.showAsSettingsSay();
    settle(800);
    bool saved = grab(frame, out + "/frame.png");

    for (QAction* menuAction : frame.menuBar()->actions()) {
        QMenu* menu = menuAction->menu();
        frame.menuBar()->setActiveAction(menuAction);
        settle();
        // The first enabled command is highlighted, so its hint shows in the status bar.
        for (QAction* action : menu->actions())
            if (action->isEnabled() && !action->isSeparator()) {
                menu->setActiveAction(action);
                break;
            }
        settle();
        QString name = menuAction->text().remove(QLatin1Char('&')).toLower();
        saved = grab(frame, out + "/menu-" + name + ".png") && saved;
        menu->hide();
        settle(200);
    }
    frame.tileSideBySide();
    settle();
    saved = grab(frame, out + "/tiled.png") && saved;
    frame.cascade();
    settle();

    // The options dialog over the frame (the about box would ask the network for a version).
    frame.showOptions();
    settle();
    saved = grab(frame, out + "/options.png") && saved;
    for (QDialog* dialog : frame.findChildren<QDialog*>())
        dialog->hide();
    std::printf("screenshots in %s\n", qPrintable(out));
    return saved ? 0 : 1;
}
