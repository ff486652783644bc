// Screenshots of the main window as a user sees it: the frame with its start-up windows, then
// each menu open, with a command's hint in the status bar. A tool for looking at the windows
// under a real X server, not a test:
//   export VORNAK_REGISTRY=/tmp/shots/settings.reg
//   xvfb-run -a -s "-screen 0 1280x1024x24" build/dev/tests/frame_screenshots /tmp/shots
#include "crawl/ui/WebsiteWindow.h"
#include "shell/ui/TMainForm.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDialog>
#include <QDir>
#include <QIcon>
#include <QLinearGradient>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPushButton>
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

// A picture for the crawl window's review: a landscape larger than the window, so that it is
// shown fitted.
bool writePicture(const QString& path) {
    QImage image(1600, 1000, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient sky(0, 0, 0, 600);
    sky.setColorAt(0, QColor(70, 130, 200));
    sky.setColorAt(1, QColor(190, 225, 250));
    painter.fillRect(image.rect(), sky);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(255, 215, 70));
    painter.drawEllipse(QPoint(1200, 230), 110, 110);
    painter.setBrush(QColor(60, 140, 70));
    painter.drawPolygon(QPolygon(
        {{0, 1000}, {0, 650}, {450, 300}, {800, 620}, {1050, 420}, {1600, 760}, {1600, 1000}}));
    painter.setBrush(QColor(40, 100, 50));
    painter.drawRect(0, 850, 1600, 150);
    painter.end();
    return image.save(path, "JPEG", 90);
}

// The settings the screenshots start from: the incoming directory holds one picture.
void prepareSettings(const std::string& keyPath, const QString& incoming) {
    vornak::shell::TSettings settings;
    vornak::crawl::UrlHistory history;
    settings.load(keyPath, history);
    settings.Incoming = incoming.toStdString();
    settings.UseSaveDir = false;
    // A frame that leaves room for its windows.
    settings.Left = 20;
    settings.Top = 20;
    settings.Width = 1150;
    settings.Height = 900;
    settings.save(keyPath, history);
}

// Shows the incoming directory's picture in the first crawl window and brings it to the front.
void showPictureInCrawlWindow(vornak::shell::TMainForm& frame) {
    for (QMdiSubWindow* sub : frame.childWindows()) {
        auto* window = qobject_cast<vornak::crawl::ui::TfrmWebsite*>(sub->widget());
        if (!window) continue;
        frame.mdiArea()->setActiveSubWindow(sub);
        window->btnDisplay->click();
        window->selectResult(0);
        return;
    }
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

    const QString incoming = out + "/incoming";
    QDir().mkpath(incoming);
    writePicture(incoming + "/landscape.jpg");
    prepareSettings(std::getenv("VORNAK_REGISTRY"), incoming);

    vornak::shell::TMainForm frame(vornak::shell::builtInWindowKinds(),
                                   {std::getenv("VORNAK_REGISTRY"), out.toStdString()});
    frame.startUp();
    frame.showAsSettingsSay();
    settle(800);
    showPictureInCrawlWindow(frame);
    settle();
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
