// Not a check: with VORNAK_SCREENSHOT_DIR set, shows the browser on an old-web site (frames,
// tables, FONT, CENTER, thumbnails, a form) and saves the window as browser.png there, for a
// person to look at. Run it under a real display server (xvfb-run, QT_QPA_PLATFORM=xcb).
#include "ui/browser/BrowserForm.h"

#include "shell/AppContext.h"
#include "widgets/Authenticate.h"
#include "widgets/ChooseDir.h"

#include "EventWait.h"
#include "NginxServer.h"
#include "PictureFiles.h"
#include "ui/ChildByName.h"

#include <QDir>
#include <QLineEdit>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace vornak::browser {
namespace {

using namespace std::chrono_literals;

// Skipped unless VORNAK_SCREENSHOT_DIR names an output directory. It serves a framed old-style
// site and saves the window as browser.png once the page and its pictures are done.
TEST(BrowserScreenshot, OldWebSite) {
    const QByteArray out = qgetenv("VORNAK_SCREENSHOT_DIR");
    if (out.isEmpty()) GTEST_SKIP() << "set VORNAK_SCREENSHOT_DIR to take the screenshot";
    VORNAK_SKIP_WITHOUT_NGINX();
    QTemporaryDir dir;
    shell::AppContext context(dir.filePath("settings.reg").toStdString(), dir.path().toStdString());
    test::NginxServer server;
    server.writeFile("index.html",
                     "<html><head><title>Bob's Picture Page</title></head>"
                     "<frameset cols=\"170,*\"><frame src=\"menu.html\" name=\"menu\">"
                     "<frame src=\"home.html\" name=\"main\"></frameset></html>");
    server.writeFile("menu.html",
                     "<html><body bgcolor=\"#000080\" text=\"#ffffff\" link=\"#ffff00\">"
                     "<center><font face=\"Arial\" size=4><b>MENU</b></font></center><hr>"
                     "<font face=\"Arial\" size=2><a href=\"home.html\" target=\"main\">Home</a>"
                     "<br><a href=\"cats.html\" target=\"main\">Cats</a><br>"
                     "<a href=\"cars.html\" target=\"main\">Cars</a><br>"
                     "<a href=\"links.html\" target=\"main\">Cool Links</a></font><hr>"
                     "<center><font size=1>Best viewed at 800x600</font></center></body></html>");
    // Eight thumbnails alternate: odd numbers are JPEGs and even are GIFs. The row break after the
    // fourth gives two rows of four cells.
    std::string thumbs;
    for (int i = 1; i <= 8; ++i) {
        const std::string name = "pics/t" + std::to_string(i) + (i % 2 ? ".jpg" : ".gif");
        server.writeFile(name, i % 2 ? test::makeJpeg(100, 75, unsigned(i))
                                     : test::makeGif(100, 75, unsigned(i)));
        thumbs += "<td align=center bgcolor=\"#ffffcc\"><a href=\"big" + std::to_string(i) +
                  ".html\"><img src=\"" + name +
                  "\" width=100 height=75 border=1></a><br><font size=2>Picture " +
                  std::to_string(i) + "</font></td>";
        if (i == 4) thumbs += "</tr><tr>";
    }
    server.writeFile(
        "home.html",
        "<html><body bgcolor=\"#ffffee\"><center><font face=\"Times New Roman\" size=6 "
        "color=\"#800000\"><b>Welcome to Bob's Picture Page!</b></font><br>"
        "<font size=2 color=\"#008000\">Updated every Sunday &middot; 1,234 visitors</font>"
        "</center><hr><table border=1 cellpadding=4 cellspacing=2 width=\"90%\" align=center>"
        "<tr>" +
            thumbs +
            "</tr></table><p>Click a thumbnail for the <font color=red>full size</font> "
            "picture. Some of my <a href=\"cats.html\">cat pictures</a> are new.</p>"
            "<table width=\"100%\"><tr><td bgcolor=\"#c0c0c0\"><form action=\"search.html\">"
            "Search this site: <input name=q size=20> <input type=submit value=\"Search\">"
            "</form></td></tr></table><center><font size=1>&copy; 1999 Bob</font></center>"
            "</body></html>");
    ASSERT_TRUE(server.start()) << server.lastError();

    TBrowserForm form(context, nullptr);
    form.resize(1000, 720);
    form.show();
    form.openUrl(QString::fromStdString(server.url("/index.html")));
    // Done means "Finished." status, no pictures pending and no frame request outstanding, within
    // 10s. The 300ms pump afterwards lets the frames finish painting before the grab.
    ASSERT_TRUE(test::waitUntil(
        [&] {
            return form.statusText() == "Finished." && form.pendingImageCount() == 0 &&
                   !test::child<htmlview::TFrameBrowser>(form, "FrameBrowser1")->requestPending();
        },
        10s));
    test::pumpFor(300ms);
    const QString file = QDir(QString::fromUtf8(out)).filePath("browser.png");
    ASSERT_TRUE(form.grab().save(file));
}

// Needs no server: it opens the login prompt with sample text and filled fields, plus the
// directory chooser bound to a line edit set to the home directory. It saves both as login.png and
// choosedir.png.
TEST(BrowserScreenshot, LoginPromptAndDirectoryChooser) {
    const QByteArray out = qgetenv("VORNAK_SCREENSHOT_DIR");
    if (out.isEmpty()) GTEST_SKIP() << "set VORNAK_SCREENSHOT_DIR to take the screenshots";
    QWidget owner;
    owner.resize(600, 500);
    owner.show();
    widgets::TAuthenticate* prompt = widgets::askLogin(
        &owner, nullptr,
        QStringLiteral("Login required for http://www.example.com:80 (realm \"Members\")."));
    test::child<QLineEdit>(prompt, "edtLogin")->setText("bob");
    test::child<QLineEdit>(prompt, "edtPassword")->setText("secret");
    QLineEdit target(&owner);
    target.setText(QDir::homePath());
    widgets::TChooseDir chooser(&owner, &target);
    chooser.show();
    test::pumpFor(300ms);
    const QDir into(QString::fromUtf8(out));
    ASSERT_TRUE(prompt->grab().save(into.filePath("login.png")));
    ASSERT_TRUE(chooser.grab().save(into.filePath("choosedir.png")));
}

} // namespace
} // namespace vornak::browser
