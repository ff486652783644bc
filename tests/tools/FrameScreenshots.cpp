// Screenshots of the program as a user meets it, taken under a real X server with a window
// manager (scripts/screenshots.sh sets both up, serves a small site and runs this tool): a
// crawl window after a finished crawl, a second one opened with Ctrl+N, the browser on a page
// with frames, five windows cascaded and tiled, the bookmark list, and every dialog. Not a
// test; it looks at what only the eye can judge.
//
//   VORNAK_REGISTRY=/tmp/shots/settings.reg frame_screenshots OUTPUT_DIR SITE_URL
//
// Run it from an empty directory: the bookmark file, the exclusion list and the incoming
// directory are made there.
#include "ui/browser/BrowserForm.h"
#include "ui/crawl/WebsiteWindow.h"
#include "ui/shell/TAboutBox.h"
#include "ui/shell/TMainForm.h"

#include <QAction>
#include <QApplication>
#include <QDeadlineTimer>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QIcon>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>

#include <cstdio>
#include <cstdlib>
#include <functional>

namespace {

using vornak::crawl::ui::TfrmWebsite;
using vornak::shell::TMainForm;

void settle(int milliseconds = 500) {
    QDeadlineTimer deadline(milliseconds);
    while (!deadline.hasExpired())
        QApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Waits (at most `seconds`) for `done`; says so on standard error when it never came.
bool waitFor(const char* what, const std::function<bool()>& done, int seconds = 30) {
    QDeadlineTimer deadline(seconds * 1000);
    while (!done()) {
        if (deadline.hasExpired()) {
            std::fprintf(stderr, "frame_screenshots: no %s after %d s\n", what, seconds);
            return false;
        }
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    settle();
    return true;
}

// The frame with every window in front of it, frames of the window manager included.
bool grab(const QWidget& frame, const QString& path) {
    QRect area = frame.frameGeometry();
    for (QWidget* window : QApplication::topLevelWidgets())
        if (window->isVisible()) area = area.united(window->frameGeometry());
    QScreen* screen = QGuiApplication::primaryScreen();
    area = area.intersected(screen->geometry());
    const bool saved =
        screen->grabWindow(0, area.x(), area.y(), area.width(), area.height()).save(path);
    std::printf("%s %s\n", saved ? "wrote" : "could not write", qPrintable(path));
    return saved;
}

// The settings a new user has, except for what keeps the pictures out of his home: the
// incoming and transfer directories here, no window opened at start-up. The key holds the
// bounds the frame gives itself when it finds none stored, as on a first start; the record's
// own defaults would open it smaller than a new user ever sees it.
void prepareSettings(const std::string& keyPath, const std::string& site) {
    vornak::shell::TSettings settings;
    vornak::crawl::UrlHistory history;
    settings.load(keyPath, history);
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    const QSize size = TMainForm::sizeForScreen(available);
    const QPoint place = TMainForm::placeForScreen(available, size);
    settings.Left = place.x();
    settings.Top = place.y();
    settings.Width = size.width();
    settings.Height = size.height();
    settings.WindowState = 0;
    settings.Incoming = QDir::current().filePath("incoming").toStdString();
    settings.Transfer = QDir::current().filePath("keep").toStdString();
    settings.UseSaveDir = false;
    settings.OpenImageViewer = false;
    settings.OpenWebsite = false;
    settings.OpenBrowser = false;
    settings.UpdateServer = site;
    history.items = {site + "index.html"};
    settings.save(keyPath, history);
}

// A few bookmarks of the local site, as a user would keep them.
void writeBookmarks(const std::string& site) {
    QFile file(QStringLiteral("vornak-bookmarks.txt"));
    if (!file.open(QIODevice::WriteOnly)) return;
    const QString base = QString::fromStdString(site).remove(QStringLiteral("http://"));
    file.write("# Vornak Bookmarks v1.0\r\n");
    for (const char* line : {"index.html\tLandscapes of the north, taken last summer\t2\tfalse",
                             "frames.html\tThe gallery with frames\t1\ttrue",
                             "gallery/small.html\tSmall test pictures\t2\tfalse"})
        file.write((base + QString::fromUtf8(line) + "\t\r\n").toUtf8());
}

QAction* commandWithKey(TMainForm& frame, const QKeySequence& key) {
    for (QAction* action : frame.findChildren<QAction*>())
        if (action->shortcut() == key) return action;
    return nullptr;
}

TfrmWebsite* activeCrawlWindow(TMainForm& frame) {
    return frame.activeChild<TfrmWebsite>();
}

void closeDialogs(TMainForm& frame) {
    for (QDialog* dialog : frame.findChildren<QDialog*>())
        if (dialog->isVisible()) dialog->reject();
    settle(300);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3 || !std::getenv("VORNAK_REGISTRY")) {
        std::fputs("usage: VORNAK_REGISTRY=FILE frame_screenshots OUTPUT_DIR SITE_URL\n", stderr);
        return 2;
    }
    QApplication::setAttribute(Qt::AA_ForceRasterWidgets); // as the program paints
    QApplication app(argc, argv);
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/vornak/vornak.png")));
    const QString out = QString::fromLocal8Bit(argv[1]);
    std::string site = argv[2];
    if (site.empty() || site.back() != '/') site += '/';
    QDir().mkpath(out);
    prepareSettings(std::getenv("VORNAK_REGISTRY"), site);
    writeBookmarks(site);

    TMainForm frame(vornak::shell::builtInWindowKinds(),
                    {std::getenv("VORNAK_REGISTRY"), QDir::currentPath().toStdString()});
    frame.startUp();
    frame.showAsSettingsSay();
    settle(800);
    bool ok = true;

    // A crawl from Ctrl+N to its end.
    QAction* newWebsite = commandWithKey(frame, QKeySequence(QStringLiteral("Ctrl+N")));
    if (!newWebsite) return 1;
    newWebsite->trigger();
    settle();
    TfrmWebsite* crawl = activeCrawlWindow(frame);
    if (!crawl) return 1;
    crawl->findChild<QPushButton*>(QStringLiteral("btnGo"))->click();
    const QLabel* crawlStatus = crawl->findChild<QLabel*>(QStringLiteral("statusText"));
    ok = waitFor("finished crawl",
                 [&] { return crawlStatus->text() == "FINISHED PROCESSING SITE."; }) &&
         ok;
    ok = grab(frame, out + "/crawl-window.png") && ok;

    newWebsite->trigger();
    settle();
    ok = grab(frame, out + "/two-crawl-windows.png") && ok;

    // The browser on a page of frames.
    frame.openBrowser(site + "frames.html");
    auto* browser = frame.activeChild<vornak::browser::TBrowserForm>();
    ok = browser && waitFor("loaded page", [&] { return browser->statusText() == "Finished."; }) &&
         ok;
    ok = grab(frame, out + "/browser-frames.png") && ok;

    // Five windows: two crawl windows, the browser, an image viewer and the bookmark list.
    frame.newImageViewer();
    frame.viewBookmarks();
    settle();
    ok = grab(frame, out + "/bookmarks.png") && ok;
    frame.cascade();
    settle();
    ok = grab(frame, out + "/cascade.png") && ok;
    frame.tileSideBySide();
    settle();
    ok = grab(frame, out + "/tile.png") && ok;
    frame.cascade();
    settle();

    // Every dialog, over the frame.
    frame.showOptions();
    settle();
    ok = grab(frame, out + "/options.png") && ok;
    closeDialogs(frame);

    frame.showAbout();
    auto* about = frame.findChild<vornak::shell::TAboutBox*>();
    ok = about && waitFor("version answer", [&] { return !about->checking(); }) && ok;
    ok = grab(frame, out + "/about.png") && ok;
    closeDialogs(frame);

    frame.findChild<QMdiArea*>(QStringLiteral("mdiArea"))
        ->setActiveSubWindow(
            crawl->parentWidget() ? qobject_cast<QMdiSubWindow*>(crawl->parentWidget()) : nullptr);
    settle();
    frame.addBookmark();
    settle();
    ok = grab(frame, out + "/edit-bookmark.png") && ok;
    closeDialogs(frame);

    crawl->findChild<QPushButton*>(QStringLiteral("btnBrowseIncoming"))->click();
    settle(1500); // the folders are read in the background
    ok = grab(frame, out + "/choose-directory.png") && ok;
    closeDialogs(frame);

    frame.editExclusionList();
    settle();
    ok = grab(frame, out + "/exclusion-editor.png") && ok;

    return ok ? 0 : 1;
}
