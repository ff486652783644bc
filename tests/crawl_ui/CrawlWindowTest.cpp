// The crawl window over a real engine: crawling a local nginx site end to end, several windows
// at once (one closed mid-crawl, one waiting on a question), and the option controls with the
// settings record behind them.

#include "NginxServer.h"
#include "PictureFiles.h"
#include "SiteServer.h"
#include "WindowFixture.h"

#include "widgets/Authenticate.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSpinBox>
#include <QTest>

#include <filesystem>

using namespace vornak;
using namespace vornak::crawl::ui;
using namespace vornak::test;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The exact text of the status line once a crawl has ended. finished() compares the whole label
// text with it, so a status that only contains these words does not count, and any later status
// text turns the check false again.
constexpr const char* kFinished = "FINISHED PROCESSING SITE.";

// Drives and reads the crawl window only through its child widgets, found by object name, the way
// a user would meet them. The helpers below start a crawl, tell when it has ended, and read the
// listed pictures.
class CrawlWindow : public WindowFixture {
  protected:
    static bool finished(const TfrmWebsite& window) {
        // Reads the label on every call, so it works as a waitUntil condition.
        return child<QLabel>(window, "statusText")->text() == kFinished;
    }
    // Puts the URL in the combo's edit text, as typing does, rather than adding an item, and only
    // then clicks Go.
    static void start(TfrmWebsite& window, const std::string& url) {
        child<QComboBox>(window, "urlSelector")->setEditText(QString::fromStdString(url));
        child<QPushButton>(window, "btnGo")->click();
    }
    // Returns the list texts in row order. Comparing the QStringList checks both which pictures
    // arrived and the order in which they were listed.
    static QStringList lines(const TfrmWebsite& window) {
        const QListWidget* list = child<QListWidget>(window, "imageList");
        QStringList out;
        for (int i = 0; i < list->count(); ++i)
            out << list->item(i)->text();
        return out;
    }
    // A site of two pages and three pictures below `prefix`.
    static void writeSite(NginxServer& server, const std::string& prefix) {
        // The index page holds two pictures and a link. d.jpg therefore arrives only when the
        // crawl follows b.html, and the tests expect the list a.jpg, c.gif, d.jpg: the index's
        // pictures before those of the linked page.
        server.writeFile(prefix + "index.html",
                         "<html><body><img src=\"a.jpg\"><a href=\"b.html\">b</a>"
                         "<img src=\"c.gif\"></body></html>");
        server.writeFile(prefix + "b.html", "<html><body><img src=\"d.jpg\"></body></html>");
        server.writeFile(prefix + "a.jpg", makeJpeg(60, 40, 1));
        server.writeFile(prefix + "c.gif", makeGif(30, 20, 2));
        // Each picture has its own size, so a shown pixmap of 80×50 can only be d.jpg.
        server.writeFile(prefix + "d.jpg", makeJpeg(80, 50, 3));
    }
};

TEST_F(CrawlWindow, CrawlsALocalSiteAndListsWhatArrived) {
    VORNAK_SKIP_WITHOUT_NGINX();
    NginxServer server;
    writeSite(server, "");
    // The files are written before the server starts. If the start fails, lastError reports the
    // reason with the assertion.
    ASSERT_TRUE(server.start()) << server.lastError();
    auto window = openWindow();

    const std::string url = server.url("/index.html");
    child<QComboBox>(window, "urlSelector")->setEditText(QString::fromStdString(url));
    QTest::keyClick(child<QComboBox>(window, "urlSelector")->lineEdit(),
                    Qt::Key_Return); // Go is the default
    // The status text is printed on failure, so a timeout shows the point where the crawl stopped.
    ASSERT_TRUE(waitUntil([&] { return finished(*window); }, 10s))
        << child<QLabel>(window, "statusText")->text().toStdString();

    // The caption carries the URL that was crawled.
    EXPECT_EQ(window->windowTitle().toStdString(), "Skarfer (" + url + ")");
    EXPECT_EQ(lines(*window), QStringList({"a.jpg", "c.gif", "d.jpg"}));
    // The display followed each new picture, so the newest one is selected and shown.
    EXPECT_EQ(child<QListWidget>(window, "imageList")->currentRow(), 2);
    EXPECT_EQ(child<QLabel>(window, "pictureView")->pixmap().size(), QSize(80, 50));
    for (const char* name : {"a.jpg", "c.gif", "d.jpg"})
        EXPECT_TRUE(fs::exists(incoming + "/" + name)) << name;
    const QString log = child<QPlainTextEdit>(window, "textLog")->toPlainText();
    EXPECT_TRUE(log.contains(QString::fromStdString("Fetching link " + server.url("/b.html"))))
        << log.toStdString();
    // The started URL goes to the front of the shared history, and the window's combo lists it
    // first as well.
    ASSERT_FALSE(context.urlHistory.items.empty());
    EXPECT_EQ(context.urlHistory.items.front(), url);
    EXPECT_EQ(child<QComboBox>(window, "urlSelector")->itemText(0).toStdString(), url);
    // A positive maximum shows that the crawl gave the progress bar a range.
    EXPECT_EQ(child<QProgressBar>(window, "progressBar")->maximum() > 0, true);
}

// The display follows each new picture only while the user stays on the newest line.
TEST_F(CrawlWindow, TheListFollowsNewPicturesOnlyFromTheNewestLine) {
    context.settings.Connections = 1; // the site answers one held request at a time
    SiteServer site;
    context.settings.UseProxy = true;
    context.settings.Proxy = "127.0.0.1";
    context.settings.ProxyPort = std::to_string(site.port());
    site.page("http://s/index.html", "<img src=a.jpg><img src=b.jpg><img src=c.jpg>");
    for (const char* name : {"a", "b", "c"})
        site.set(std::string("http://s/") + name + ".jpg",
                 SiteServer::Resource{"200 OK", "image/jpeg", makeJpeg(10, 10), {}});
    // While held, the site keeps each request until release(). With one connection, each release
    // lets exactly one resource through, so the test steps the crawl page by page and picture by
    // picture.
    site.setHold(true);
    auto window = openWindow();
    start(*window, "http://s/index.html");

    site.release(); // the page
    site.release(); // a.jpg
    // With one picture listed, the selection is on row 0, the newest line.
    ASSERT_TRUE(waitUntil([&] { return child<QListWidget>(window, "imageList")->count() == 1; }));
    EXPECT_EQ(child<QListWidget>(window, "imageList")->currentRow(), 0);
    site.release(); // b.jpg
    ASSERT_TRUE(waitUntil([&] { return child<QListWidget>(window, "imageList")->count() == 2; }));
    // The selection moved to row 1 as b.jpg arrived, because the user was still on the newest
    // line.
    EXPECT_EQ(child<QListWidget>(window, "imageList")->currentRow(), 1);

    child<QListWidget>(window, "imageList")->setCurrentRow(0); // the user looks at an older picture
    site.release();                                            // c.jpg
    ASSERT_TRUE(waitUntil([&] { return finished(*window); }));
    EXPECT_EQ(child<QListWidget>(window, "imageList")->count(), 3);
    // c.jpg was listed as row 2, but the selection stays on row 0, where the user put it.
    EXPECT_EQ(child<QListWidget>(window, "imageList")->currentRow(), 0);
}

// Window B receives a picture slowly while window A crawls its whole site; then B is closed in
// the middle of its download.
TEST_F(CrawlWindow, TwoWindowsCrawlAtOnceAndOneClosesMidCrawl) {
    VORNAK_SKIP_WITHOUT_NGINX();
    NginxServer server;
    writeSite(server, "fast/");
    server.writeFile("slow/index.html", "<img src=\"big.jpg\">");
    // The large picture under /slow/ is served at 2k per second. B's download therefore keeps
    // running through the whole of A's crawl.
    server.writeFile("slow/big.jpg", makeJpeg(400, 400, 9, 100));
    server.addLocation("location /slow/ { limit_rate 2k; }");
    ASSERT_TRUE(server.start()) << server.lastError();

    auto a = openWindow();
    auto b = openWindow();
    // B saves to its own directory, so the check after closing sees only B's output. A still saves
    // to the default incoming directory.
    const std::string slowIncoming = dir.filePath("slow-in").toStdString();
    child<QLineEdit>(b, "incomingDir")->setText(QString::fromStdString(slowIncoming));
    start(*b, server.url("/slow/index.html"));
    // B must be receiving big.jpg before A starts, so the two crawls really overlap.
    ASSERT_TRUE(
        waitUntil([&] { return child<QLabel>(b, "statusText")->text().contains("big.jpg"); }, 10s))
        << child<QLabel>(b, "statusText")->text().toStdString();

    start(*a, server.url("/fast/index.html"));
    ASSERT_TRUE(waitUntil([&] { return finished(*a); }, 10s));
    EXPECT_EQ(lines(*a).size(), 3);
    EXPECT_TRUE(child<QLabel>(b, "statusText")->text().contains("big.jpg"))
        << "B is still receiving";

    // close() already leaves the window without an engine, before the window object is destroyed.
    b->close();
    EXPECT_EQ(b->engine(), nullptr);
    b.reset();
    // Pumping events after destruction lets anything queued for B run. A leftover write or
    // callback would show up here.
    pumpFor(100ms);
    EXPECT_FALSE(fs::exists(slowIncoming + "/big.jpg")) << "no half picture under its name";
    EXPECT_EQ(lines(*a).size(), 3);
}

// A question of one window waits for its answer while another window crawls on.
TEST_F(CrawlWindow, AQuestionInOneWindowDoesNotStopAnother) {
    VORNAK_SKIP_WITHOUT_NGINX();
    NginxServer server;
    writeSite(server, "");
    ASSERT_TRUE(server.start()) << server.lastError();
    // With AutoCreate off, a missing incoming directory becomes a question instead of being
    // created. incoming and xfer are created first, so A is never asked.
    context.settings.AutoCreate = false;
    fs::create_directories(incoming);
    fs::create_directories(xfer);

    auto a = openWindow();
    auto b = openWindow();
    const std::string missing = dir.filePath("new/in").toStdString();
    child<QLineEdit>(b, "incomingDir")->setText(QString::fromStdString(missing));
    start(*b, server.url("/index.html"));
    QMessageBox* question = nullptr;
    // The lambda assigns the found box, so the same pointer is used later to answer it. box()
    // yields null until the question is shown.
    ASSERT_TRUE(waitUntil(
        [&] { return (question = box(b.get(), "Incoming directory doesn't exist -- create?")); }));
    // Window-modal blocks only B, which is why A can still be started and can finish while the
    // question is open.
    EXPECT_EQ(question->windowModality(), Qt::WindowModal);
    EXPECT_EQ(question->icon(), QMessageBox::Critical);

    start(*a, server.url("/index.html"));
    ASSERT_TRUE(waitUntil([&] { return finished(*a); }, 10s));
    // The question is still open after A's whole crawl.
    EXPECT_TRUE(box(b.get(), "Incoming directory doesn't exist -- create?"));

    // Answering Yes lets B go on. a.jpg inside the newly made nested directory proves that it was
    // created and filled.
    question->button(QMessageBox::Yes)->click();
    ASSERT_TRUE(waitUntil([&] { return finished(*b); }, 10s));
    EXPECT_TRUE(fs::exists(missing + "/a.jpg"));
}

// Whatever the crawl is doing (looking up, connecting, receiving a page or a picture, saving),
// closing and destroying the window ends it cleanly; under the sanitizers this also shows that
// nothing runs on behalf of the destroyed window afterwards.
TEST_F(CrawlWindow, ClosingAtAnyMomentOfACrawlIsSafe) {
    VORNAK_SKIP_WITHOUT_NGINX();
    NginxServer server;
    writeSite(server, "");
    ASSERT_TRUE(server.start()) << server.lastError();
    // Growing counts of event-loop turns before the close spread the close over different moments
    // of the crawl, from before the first event to late in the crawl.
    for (int events : {0, 1, 2, 3, 5, 8, 13, 21, 34, 55}) {
        SCOPED_TRACE(events);
        auto window = openWindow();
        start(*window, server.url("/index.html"));
        // Each turn waits at most 5 ms for events. The loop stops early once the crawl has
        // finished, so the larger counts may close an idle window.
        for (int i = 0; i < events && !finished(*window); ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents,
                                            5);
        window->close();
        EXPECT_EQ(window->engine(), nullptr);
        window.reset();
        // Leftover events run before the next round opens a new window, so one round's remains
        // cannot be mistaken for another's.
        pumpFor(20ms);
    }
}

TEST_F(CrawlWindow, ClosingWithAQuestionOpenTakesTheBoxAlong) {
    context.settings.AutoCreate = false;
    auto window = openWindow();
    child<QLineEdit>(window, "incomingDir")->setText(dir.filePath("missing"));
    // The crawl stops at the directory question, so the URL is never fetched.
    start(*window, "http://127.0.0.1:9/");
    ASSERT_TRUE(waitUntil(
        [&] { return box(window.get(), "Incoming directory doesn't exist -- create?"); }));
    window->close();
    EXPECT_EQ(window->engine(), nullptr);
    // The question box is gone at close, not only once the window is destroyed.
    EXPECT_EQ(openBoxes(window.get()), 0);
    window.reset();
    pumpFor(50ms);
    // Closing did not answer Yes, so the directory was never made.
    EXPECT_FALSE(fs::exists(dir.filePath("missing").toStdString()));
}

TEST_F(CrawlWindow, APasswordSiteAsksForTheLoginWindowModally) {
    VORNAK_SKIP_WITHOUT_NGINX();
    NginxServer server;
    server.writeFile("private/index.html", "<img src=\"p.jpg\">");
    server.writeFile("private/p.jpg", makeJpeg(20, 20));
    server.addBasicAuth("/private/", "user", "secret");
    ASSERT_TRUE(server.start()) << server.lastError();
    auto window = openWindow();
    // This box starts checked in a new window. Clicking clears it, so the crawl asks for a login
    // instead of skipping the protected site.
    child<QCheckBox>(window, "chkSkipPasswordSites")->click();
    start(*window, server.url("/private/index.html"));

    widgets::TAuthenticate* prompt = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        // The prompt is looked up as a child of this crawl window, and the test waits until it is
        // visible, not only until it exists.
        prompt = window->findChild<widgets::TAuthenticate*>();
        return prompt && prompt->isVisible();
    }));
    EXPECT_EQ(prompt->windowModality(), Qt::WindowModal);
    // It says which site and realm ask, so that two protected sites can be told apart.
    EXPECT_EQ(child<QLabel>(prompt, "lblSite")->text().toStdString(),
              "Login required for http://" + server.hostPort() + " (realm \"Vornak test\").");
    child<QLineEdit>(prompt, "edtLogin")->setText("user");
    child<QLineEdit>(prompt, "edtPassword")->setText("secret");
    // After OK, the crawl goes on with the login and lists the protected picture.
    child<QPushButton>(prompt, "btnOK")->click();
    ASSERT_TRUE(waitUntil([&] { return finished(*window); }, 10s));
    EXPECT_EQ(lines(*window), QStringList({"p.jpg"}));
}

TEST_F(CrawlWindow, AFinishedCrawlClosesTheWindowWhenAskedTo) {
    VORNAK_SKIP_WITHOUT_NGINX();
    NginxServer server;
    writeSite(server, "");
    ASSERT_TRUE(server.start()) << server.lastError();
    auto window = openWindow();
    child<QCheckBox>(window, "chkAutoClose")->click();
    start(*window, server.url("/index.html"));
    // With auto close on, the end of the crawl hides the window, and the window has dropped its
    // engine.
    ASSERT_TRUE(waitUntil([&] { return !window->isVisible(); }, 10s));
    EXPECT_EQ(window->engine(), nullptr);
}

// ---------------------------------------------------------------------------------------------
// Options and the settings record

TEST_F(CrawlWindow, ANewWindowStartsFromTheSettings) {
    // DepthCheck -2 selects "only two clicks away". The depth field then stays disabled but keeps
    // its text "5".
    context.settings.DepthCheck = -2;
    context.settings.Depth = "5";
    context.settings.ReverseOrder = true;
    context.settings.JPGCheck = false;
    context.settings.MinSize = "12";
    // The empty history entry is left out of the combo, which is why it holds 2 items. The first
    // one becomes the current text and the caption.
    context.urlHistory.items = {"http://first/", "", "http://second/"};
    auto window = openWindow();

    EXPECT_TRUE(child<QRadioButton>(window, "radOnlyTwoClicksAway")->isChecked());
    EXPECT_FALSE(child<QLineEdit>(window, "recurseDepth")->isEnabled());
    EXPECT_EQ(child<QLineEdit>(window, "recurseDepth")->text(), "5");
    EXPECT_TRUE(child<QCheckBox>(window, "chkReverseOrder")->isChecked());
    EXPECT_FALSE(child<QCheckBox>(window, "chkJPG")->isChecked());
    EXPECT_TRUE(child<QCheckBox>(window, "chkSkipPasswordSites")->isChecked());
    // The getTwice box exists but is not shown.
    EXPECT_FALSE(child<QCheckBox>(window, "getTwice")->isVisible());
    EXPECT_EQ(child<QLineEdit>(window, "minSize")->text(), "12");
    EXPECT_EQ(child<QLineEdit>(window, "incomingDir")->text().toStdString(), incoming);
    EXPECT_EQ(child<QComboBox>(window, "urlSelector")->count(), 2);
    EXPECT_EQ(child<QComboBox>(window, "urlSelector")->currentText(), "http://first/");
    EXPECT_EQ(window->windowTitle(), "Skarfer (http://first/)");
    // A new window starts with the log hidden.
    EXPECT_EQ(child<QPushButton>(window, "btnToggleLog")->text(), "Show &Log");
    // The engine's options come from the same settings as the controls.
    EXPECT_EQ(window->engine()->options().depth.choice, -2);
    EXPECT_FALSE(window->engine()->options().chkJPG);

    context.settings.DepthCheck = 7; // names no button: the layout's choice stays
    auto other = openWindow();
    // radDepth1 is the layout's own preset choice.
    EXPECT_TRUE(child<QRadioButton>(other, "radDepth1")->isChecked());
}

// Each click writes its own setting: two windows that change different boxes both leave
// their choice for the next window.
TEST_F(CrawlWindow, EveryChangeWritesItsOwnSettingAtOnce) {
    // Two windows each change different controls. The checks below show that every change reached
    // the shared settings at once.
    auto a = openWindow();
    auto b = openWindow();
    child<QCheckBox>(a, "chkReverseOrder")->click();
    child<QCheckBox>(b, "chkGIF")->click();
    child<QRadioButton>(b, "radDepthMore")->click();
    EXPECT_TRUE(child<QLineEdit>(b, "recurseDepth")->isEnabled());
    child<QLineEdit>(b, "recurseDepth")->setText("4");
    child<QLineEdit>(a, "xferDir")->setText("/elsewhere");
    child<QCheckBox>(a, "chkThorough")->click();

    EXPECT_TRUE(context.settings.ReverseOrder);
    EXPECT_TRUE(context.settings.ThoroughReading);
    EXPECT_TRUE(a->engine()->options().chkThorough);
    EXPECT_FALSE(context.settings.GIFCheck);
    // radDepthMore is stored as DepthCheck 2, and the depth text typed next is stored as "4".
    EXPECT_EQ(context.settings.DepthCheck, 2);
    EXPECT_EQ(context.settings.Depth, "4");
    EXPECT_EQ(context.settings.Transfer, "/elsewhere");
    EXPECT_FALSE(child<QCheckBox>(b, "chkReverseOrder")->isChecked())
        << "open windows keep their own boxes";
    // Each window's engine follows only its own window's controls.
    EXPECT_TRUE(a->engine()->options().chkReverseOrder);
    EXPECT_FALSE(b->engine()->options().chkGIF);
    EXPECT_EQ(b->engine()->options().depth.upTo, 4);

    child<QCheckBox>(b, "chkSkipPasswordSites")->click(); // no setting of its own
    EXPECT_FALSE(b->engine()->options().chkSkipPasswordSites);
    auto c = openWindow();
    EXPECT_TRUE(child<QCheckBox>(c, "chkReverseOrder")->isChecked());
    EXPECT_FALSE(child<QCheckBox>(c, "chkGIF")->isChecked());
    EXPECT_TRUE(child<QRadioButton>(c, "radDepthMore")->isChecked());
    // c shows the box checked even though b cleared it, because that choice is never stored.
    EXPECT_TRUE(child<QCheckBox>(c, "chkSkipPasswordSites")->isChecked());
}

// "Skip pictures I already have or deleted": off until the user turns it on, then its setting
// and the open window's option both follow the box.
TEST_F(CrawlWindow, TheSkipKnownBoxIsItsSettingAndTheEnginesOption) {
    auto window = openWindow();
    auto* box = child<QCheckBox>(window, "chkSkipKnown");
    EXPECT_FALSE(box->isChecked());
    EXPECT_FALSE(window->engine()->options().chkSkipKnown);
    // One click changes both the setting and this window's engine option.
    box->click();
    EXPECT_TRUE(context.settings.SkipKnown);
    EXPECT_TRUE(window->engine()->options().chkSkipKnown);
    auto next = openWindow();
    EXPECT_TRUE(child<QCheckBox>(next, "chkSkipKnown")->isChecked());
    EXPECT_TRUE(next->engine()->options().chkSkipKnown);
    child<QCheckBox>(next, "chkSkipKnown")->click();
    EXPECT_FALSE(context.settings.SkipKnown);
    // Turning the box off in the next window leaves the first window's engine as it was.
    EXPECT_TRUE(window->engine()->options().chkSkipKnown) << "open windows keep their own boxes";
}

// "Requests at once per site": a new window shows the setting, and the box sets the setting and
// the open window's option at every change, within 1 to 8.
TEST_F(CrawlWindow, TheConnectionsBoxIsItsSettingAndTheEnginesOption) {
    context.settings.Connections = 3;
    auto window = openWindow();
    auto* box = child<QSpinBox>(window, "spnConnections");
    EXPECT_EQ(box->value(), 3);
    EXPECT_EQ(window->engine()->options().connections, 3);
    // The label is the spin box's buddy, so the label's shortcut focuses the box.
    EXPECT_EQ(child<QLabel>(window, "lblConnections")->buddy(), box);

    struct Step {
        int typed;
        int kept;
    };
    // QSpinBox clamps setValue to its range before reporting the change. Typing 0 is kept as 1 and
    // 12 as 8, and both the setting and the engine see the clamped value.
    for (const Step step : {Step{1, 1}, Step{8, 8}, Step{0, 1}, Step{12, 8}, Step{5, 5}}) {
        SCOPED_TRACE(step.typed);
        box->setValue(step.typed);
        EXPECT_EQ(context.settings.Connections, step.kept);
        EXPECT_EQ(window->engine()->options().connections, step.kept);
    }

    auto next = openWindow();
    // A new window starts from the last stored value, 5.
    EXPECT_EQ(child<QSpinBox>(next, "spnConnections")->value(), 5);
    EXPECT_EQ(next->engine()->options().connections, 5);
    child<QSpinBox>(next, "spnConnections")->setValue(2);
    EXPECT_EQ(context.settings.Connections, 2);
    EXPECT_EQ(window->engine()->options().connections, 5) << "open windows keep their own boxes";
}

TEST_F(CrawlWindow, TheUrlBoxTrimsSetsTheCaptionAndAppliesTheSaveDirectoryRule) {
    context.settings.UseSaveDir = true;
    context.settings.SaveURL = true;
    auto window = openWindow();
    // With both save-directory options on, the incoming directory is derived from SaveDir and the
    // URL's host.
    const std::string save = context.settings.SaveDir;

    child<QComboBox>(window, "urlSelector")->setEditText("htt");
    // "htt" yields no host folder, so the incoming directory stays at SaveDir itself.
    EXPECT_EQ(child<QLineEdit>(window, "incomingDir")->text().toStdString(), save);
    child<QComboBox>(window, "urlSelector")->setEditText("  host/x/page.html ");
    // The URL box trims surrounding spaces, so "  host/x/page.html " becomes "host/x/page.html".
    EXPECT_EQ(child<QComboBox>(window, "urlSelector")->currentText(), "host/x/page.html");
    EXPECT_EQ(window->windowTitle(), "Skarfer (host/x/page.html)");
    // "host/x/page.html" yields the folder "host", giving SaveDir + "/host", which is also written
    // to the setting and the engine.
    EXPECT_EQ(child<QLineEdit>(window, "incomingDir")->text().toStdString(), save + "/host");
    EXPECT_EQ(context.settings.Incoming, save + "/host");
    EXPECT_EQ(window->engine()->options().incomingDir, save + "/host");
}

TEST_F(CrawlWindow, TheRequestOfTheOpenerConfiguresTheWindow) {
    // The opener's request overrides the settings: depthCheck 0 selects radDepth0, the incoming
    // directory is taken as given, the login is handed to the engine, and the options panel starts
    // hidden.
    widgets::CrawlWindowRequest request;
    request.url = "http://bookmarked/";
    request.depthCheck = 0;
    request.incomingDir = dir.filePath("chosen").toStdString();
    request.login = widgets::CrawlWindowRequest::SiteLogin{net::SiteOf("http://bookmarked/", false),
                                                           {"user", "secret"}};
    request.hideOptions = true;
    auto window = openWindow(request);

    EXPECT_EQ(window->windowTitle(), "Skarfer (http://bookmarked/)");
    EXPECT_TRUE(child<QRadioButton>(window, "radDepth0")->isChecked());
    EXPECT_EQ(child<QLineEdit>(window, "incomingDir")->text(), dir.filePath("chosen"));
    // The login is looked up under the same SiteOf key it was given under.
    const net::Login* login =
        window->engine()->logins().find(net::SiteOf("http://bookmarked/", false));
    ASSERT_TRUE(login);
    EXPECT_EQ(login->username, "user");
    EXPECT_FALSE(child<QWidget>(window, "optionsPanel")->isVisible());
    EXPECT_EQ(child<QPushButton>(window, "btnToggleOptions")->text(), "Show &Options");
    EXPECT_FALSE(child<QPushButton>(window, "btnVisit")->isEnabled())
        << "no main window to open a browser";

    // The toggle shows the panel and changes its text to the opposite action.
    child<QPushButton>(window, "btnToggleOptions")->click();
    EXPECT_TRUE(child<QWidget>(window, "optionsPanel")->isVisible());
    EXPECT_EQ(child<QPushButton>(window, "btnToggleOptions")->text(), "Hide &Options");
    // Showing the log takes the place of the picture list. A second click hides the log again.
    child<QPushButton>(window, "btnToggleLog")->click();
    EXPECT_TRUE(child<QPlainTextEdit>(window, "textLog")->isVisible());
    EXPECT_FALSE(child<QListWidget>(window, "imageList")->isVisible());
    EXPECT_EQ(child<QPushButton>(window, "btnToggleLog")->text(), "Hide &Log");
    child<QPushButton>(window, "btnToggleLog")->click();
    EXPECT_FALSE(child<QPlainTextEdit>(window, "textLog")->isVisible());
}

// The engine counts the lines; the window appends and empties.
TEST_F(CrawlWindow, TheLogIsEmptiedBeforeALineOnceItHoldsMoreThan300) {
    auto window = openWindow();
    // After 301 lines, the log holds 301 blocks, so exactly 300 lines are not yet enough to empty
    // it.
    for (int i = 1; i <= 301; ++i)
        window->engine()->LogLine("line " + std::to_string(i));
    EXPECT_EQ(child<QPlainTextEdit>(window, "textLog")->document()->blockCount(), 301);
    window->engine()->LogLine("line 302");
    EXPECT_EQ(child<QPlainTextEdit>(window, "textLog")->toPlainText(), "line 302");
}

// A log of long lines, filled while hidden behind the pictures, opens at the start of its lines
// (not at the end of the last one), and a line arriving keeps the place the user scrolled to.
TEST_F(CrawlWindow, TheLogOpensAtTheStartOfItsLines) {
    auto window = openWindow();
    // 300 x's make every line far wider than the log, so the horizontal scroll bar gets a range.
    const std::string line = "Skipping image because its size is unknown: http://127.0.0.1:9/" +
                             std::string(300, 'x') + "/objects/end.jpg";
    for (int i = 0; i < 40; ++i)
        window->engine()->LogLine(line);
    auto* log = child<QPlainTextEdit>(window, "textLog");
    QScrollBar* sideways = log->horizontalScrollBar();

    child<QPushButton>(window, "btnToggleLog")->click();
    ASSERT_TRUE(log->isVisible());
    ASSERT_GT(sideways->maximum(), 0) << "the lines are wider than the log";
    EXPECT_EQ(sideways->value(), 0);

    // Halfway across is a place the user scrolled to. The next line must not move it.
    sideways->setValue(sideways->maximum() / 2);
    window->engine()->LogLine(line);
    EXPECT_EQ(sideways->value(), sideways->maximum() / 2);

    // A line arriving while the log is hidden, and the log then shown again, brings the view back
    // to the start of the lines.
    child<QPushButton>(window, "btnToggleLog")->click();
    window->engine()->LogLine(line);
    child<QPushButton>(window, "btnToggleLog")->click();
    EXPECT_EQ(sideways->value(), 0) << "shown again: at the start of the lines";
}

// A picture's source page and address on the status line are whole at the window's opening
// size: the line has the window's width, beside nothing, and takes a second line when needed.
TEST_F(CrawlWindow, TheStatusLineIsWholeBesideTheProgress) {
    auto window = openWindow();
    // A long source page and URL, as a listed picture shows them, set directly on the status line.
    window->setStatus("Source page: http://127.0.0.1:18080/gallery/site1/index.html   URL: "
                      "http://127.0.0.1:18080/gallery/site1/pictures/holiday-0001.jpg");
    window->engine()->LogLine("a line"); // no effect on the status line
    QCoreApplication::processEvents();
    const auto* status = child<QLabel>(window, "statusText");
    const auto* progress = child<QProgressBar>(window, "progressBar");
    const auto* progressLabel = child<QLabel>(window, "progressLabel");

    // Both rectangles are mapped into the window's coordinates, so the status line and the
    // progress widgets are compared in one frame.
    const QRect line(status->mapTo(window.get(), QPoint()), status->size());
    for (const QWidget* beside : std::initializer_list<const QWidget*>{progress, progressLabel})
        EXPECT_FALSE(line.intersects(QRect(beside->mapTo(window.get(), QPoint()), beside->size())))
            << beside->objectName().toStdString();
    // Up to 20 pixels are allowed for the layout's margins.
    EXPECT_GE(status->width(), window->width() - 20) << "the window's width";
    EXPECT_TRUE(status->wordWrap());
    // heightForWidth gives the height the wrapped text needs at the label's current width.
    EXPECT_GE(status->height(), status->heightForWidth(status->width())) << "every line shows";
}

// The controls are made in reading order, which is their Tab order: top to bottom, left to
// right, the options column by column.
TEST_F(CrawlWindow, TabFollowsTheControlsInReadingOrder) {
    auto window = openWindow();
    // The names of the focusable controls in reading order: the URL row, the directories, then the
    // option columns, the toggles, the list and its buttons, and last the log.
    const QStringList expected{"urlSelector",
                               "btnGo",
                               "btnStop",
                               "btnVisit",
                               "incomingDir",
                               "btnBrowseIncoming",
                               "xferDir",
                               "btnBrowseTransfer",
                               "radDepth0",
                               "radDepth1",
                               "radDepthMore",
                               "recurseDepth",
                               "radOnlyOneClickAway",
                               "radOnlyTwoClicksAway",
                               "radOnlyThreeClicksAway",
                               "chkJPG",
                               "chkGIF",
                               "chkAVI",
                               "chkMPG",
                               "chkMinSize",
                               "minSize",
                               "chkMaxSize",
                               "maxSize",
                               "walkOffsite",
                               "chkStayOnFinalDepth",
                               "chkReverseOrder",
                               "chkAutoClose",
                               "chkThumbnails",
                               "chkExtraLevel",
                               "chkSameName",
                               "chkMaxCollision",
                               "chkDontExclude",
                               "chkSkipPasswordSites",
                               "chkThorough",
                               "chkSkipKnown",
                               "spnConnections",
                               "btnToggleOptions",
                               "btnToggleLog",
                               "imageList",
                               "btnMoveImage",
                               "btnMoveAll",
                               "btnDeleteImage",
                               "btnDeleteAll",
                               "btnDisplay",
                               "textLog"};
    QStringList order;
    QWidget* start = child<QComboBox>(window, "urlSelector");
    QWidget* widget = start;
    // Walks nextInFocusChain from the URL box until it is back at the start or the chain ends.
    // Only listed names are taken, each at its first appearance, so other widgets in the chain do
    // not disturb the order.
    do {
        if (expected.contains(widget->objectName()) && !order.contains(widget->objectName()))
            order << widget->objectName();
        widget = widget->nextInFocusChain();
    } while (widget && widget != start);
    EXPECT_EQ(order, expected);
}

} // namespace
