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
#include <QTest>

#include <filesystem>

using namespace vornak;
using namespace vornak::crawl::ui;
using namespace vornak::test;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr const char* kFinished = "FINISHED PROCESSING SITE.";

class CrawlWindow : public WindowFixture {
  protected:
    static bool finished(const TfrmWebsite& window) {
        return window.statusText->text() == kFinished;
    }
    static void start(TfrmWebsite& window, const std::string& url) {
        window.urlSelector->setEditText(QString::fromStdString(url));
        window.btnGo->click();
    }
    static QStringList lines(const TfrmWebsite& window) {
        QStringList out;
        for (int i = 0; i < window.imageList->count(); ++i)
            out << window.imageList->item(i)->text();
        return out;
    }
    // A site of two pages and three pictures below `prefix`.
    static void writeSite(NginxServer& server, const std::string& prefix) {
        server.writeFile(prefix + "index.html",
                         "<html><body><img src=\"a.jpg\"><a href=\"b.html\">b</a>"
                         "<img src=\"c.gif\"></body></html>");
        server.writeFile(prefix + "b.html", "<html><body><img src=\"d.jpg\"></body></html>");
        server.writeFile(prefix + "a.jpg", makeJpeg(60, 40, 1));
        server.writeFile(prefix + "c.gif", makeGif(30, 20, 2));
        server.writeFile(prefix + "d.jpg", makeJpeg(80, 50, 3));
    }
};

TEST_F(CrawlWindow, CrawlsALocalSiteAndListsWhatArrived) {
    VORNAK_SKIP_WITHOUT_NGINX();
    NginxServer server;
    writeSite(server, "");
    ASSERT_TRUE(server.start()) << server.lastError();
    auto window = openWindow();

    const std::string url = server.url("/index.html");
    window->urlSelector->setEditText(QString::fromStdString(url));
    QTest::keyClick(window->urlSelector->lineEdit(), Qt::Key_Return); // Go is the default
    ASSERT_TRUE(waitUntil([&] { return finished(*window); }, 10s))
        << window->statusText->text().toStdString();

    EXPECT_EQ(window->windowTitle().toStdString(), "Skarfer (" + url + ")");
    EXPECT_EQ(lines(*window), QStringList({"a.jpg", "c.gif", "d.jpg"}));
    // The display followed each new picture, so the newest one is selected and shown.
    EXPECT_EQ(window->imageList->currentRow(), 2);
    EXPECT_EQ(window->Image1->pixmap().size(), QSize(80, 50));
    for (const char* name : {"a.jpg", "c.gif", "d.jpg"})
        EXPECT_TRUE(fs::exists(incoming + "/" + name)) << name;
    const QString log = window->textLog->toPlainText();
    EXPECT_TRUE(log.contains(QString::fromStdString("Fetching link " + server.url("/b.html"))))
        << log.toStdString();
    ASSERT_FALSE(context.urlHistory.items.empty());
    EXPECT_EQ(context.urlHistory.items.front(), url);
    EXPECT_EQ(window->urlSelector->itemText(0).toStdString(), url);
    EXPECT_EQ(window->ProgressBar1->maximum() > 0, true);
}

// The display follows each new picture only while the user stays on the newest line.
TEST_F(CrawlWindow, TheListFollowsNewPicturesOnlyFromTheNewestLine) {
    SiteServer site;
    context.settings.UseProxy = true;
    context.settings.Proxy = "127.0.0.1";
    context.settings.ProxyPort = std::to_string(site.port());
    site.page("http://s/index.html", "<img src=a.jpg><img src=b.jpg><img src=c.jpg>");
    for (const char* name : {"a", "b", "c"})
        site.set(std::string("http://s/") + name + ".jpg",
                 SiteServer::Resource{"200 OK", "image/jpeg", makeJpeg(10, 10), {}});
    site.setHold(true);
    auto window = openWindow();
    start(*window, "http://s/index.html");

    site.release(); // the page
    site.release(); // a.jpg
    ASSERT_TRUE(waitUntil([&] { return window->imageList->count() == 1; }));
    EXPECT_EQ(window->imageList->currentRow(), 0);
    site.release(); // b.jpg
    ASSERT_TRUE(waitUntil([&] { return window->imageList->count() == 2; }));
    EXPECT_EQ(window->imageList->currentRow(), 1);

    window->imageList->setCurrentRow(0); // the user looks at an older picture
    site.release();                      // c.jpg
    ASSERT_TRUE(waitUntil([&] { return finished(*window); }));
    EXPECT_EQ(window->imageList->count(), 3);
    EXPECT_EQ(window->imageList->currentRow(), 0);
}

// Window B receives a picture slowly while window A crawls its whole site; then B is closed in
// the middle of its download.
TEST_F(CrawlWindow, TwoWindowsCrawlAtOnceAndOneClosesMidCrawl) {
    VORNAK_SKIP_WITHOUT_NGINX();
    NginxServer server;
    writeSite(server, "fast/");
    server.writeFile("slow/index.html", "<img src=\"big.jpg\">");
    server.writeFile("slow/big.jpg", makeJpeg(400, 400, 9, 100));
    server.addLocation("location /slow/ { limit_rate 2k; }");
    ASSERT_TRUE(server.start()) << server.lastError();

    auto a = openWindow();
    auto b = openWindow();
    const std::string slowIncoming = dir.filePath("slow-in").toStdString();
    b->incomingDir->setText(QString::fromStdString(slowIncoming));
    start(*b, server.url("/slow/index.html"));
    ASSERT_TRUE(waitUntil([&] { return b->statusText->text().contains("big.jpg"); }, 10s))
        << b->statusText->text().toStdString();

    start(*a, server.url("/fast/index.html"));
    ASSERT_TRUE(waitUntil([&] { return finished(*a); }, 10s));
    EXPECT_EQ(lines(*a).size(), 3);
    EXPECT_TRUE(b->statusText->text().contains("big.jpg")) << "B is still receiving";

    b->close();
    EXPECT_EQ(b->engine(), nullptr);
    b.reset();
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
    context.settings.AutoCreate = false;
    fs::create_directories(incoming);
    fs::create_directories(xfer);

    auto a = openWindow();
    auto b = openWindow();
    const std::string missing = dir.filePath("new/in").toStdString();
    b->incomingDir->setText(QString::fromStdString(missing));
    start(*b, server.url("/index.html"));
    QMessageBox* question = nullptr;
    ASSERT_TRUE(waitUntil(
        [&] { return (question = box(b.get(), "Incoming directory doesn't exist -- create?")); }));
    EXPECT_EQ(question->windowModality(), Qt::WindowModal);
    EXPECT_EQ(question->icon(), QMessageBox::Critical);

    start(*a, server.url("/index.html"));
    ASSERT_TRUE(waitUntil([&] { return finished(*a); }, 10s));
    EXPECT_TRUE(box(b.get(), "Incoming directory doesn't exist -- create?"));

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
    for (int events : {0, 1, 2, 3, 5, 8, 13, 21, 34, 55}) {
        SCOPED_TRACE(events);
        auto window = openWindow();
        start(*window, server.url("/index.html"));
        for (int i = 0; i < events && !finished(*window); ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents,
                                            5);
        window->close();
        EXPECT_EQ(window->engine(), nullptr);
        window.reset();
        pumpFor(20ms);
    }
}

TEST_F(CrawlWindow, ClosingWithAQuestionOpenTakesTheBoxAlong) {
    context.settings.AutoCreate = false;
    auto window = openWindow();
    window->incomingDir->setText(dir.filePath("missing"));
    start(*window, "http://127.0.0.1:9/");
    ASSERT_TRUE(waitUntil(
        [&] { return box(window.get(), "Incoming directory doesn't exist -- create?"); }));
    window->close();
    EXPECT_EQ(window->engine(), nullptr);
    EXPECT_EQ(openBoxes(window.get()), 0);
    window.reset();
    pumpFor(50ms);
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
    window->chkSkipPasswordSites->click();
    start(*window, server.url("/private/index.html"));

    widgets::TAuthenticate* prompt = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        prompt = window->findChild<widgets::TAuthenticate*>();
        return prompt && prompt->isVisible();
    }));
    EXPECT_EQ(prompt->windowModality(), Qt::WindowModal);
    prompt->edtLogin->setText("user");
    prompt->edtPassword->setText("secret");
    for (QPushButton* button : prompt->findChildren<QPushButton*>())
        if (button->text() == "OK") button->click();
    ASSERT_TRUE(waitUntil([&] { return finished(*window); }, 10s));
    EXPECT_EQ(lines(*window), QStringList({"p.jpg"}));
}

TEST_F(CrawlWindow, AFinishedCrawlClosesTheWindowWhenAskedTo) {
    VORNAK_SKIP_WITHOUT_NGINX();
    NginxServer server;
    writeSite(server, "");
    ASSERT_TRUE(server.start()) << server.lastError();
    auto window = openWindow();
    window->chkAutoClose->click();
    start(*window, server.url("/index.html"));
    ASSERT_TRUE(waitUntil([&] { return !window->isVisible(); }, 10s));
    EXPECT_EQ(window->engine(), nullptr);
}

// ---------------------------------------------------------------------------------------------
// Options and the settings record

TEST_F(CrawlWindow, ANewWindowStartsFromTheSettings) {
    context.settings.DepthCheck = -2;
    context.settings.Depth = "5";
    context.settings.ReverseOrder = true;
    context.settings.JPGCheck = false;
    context.settings.MinSize = "12";
    context.urlHistory.items = {"http://first/", "", "http://second/"};
    auto window = openWindow();

    EXPECT_TRUE(window->radOnlyTwoClicksAway->isChecked());
    EXPECT_FALSE(window->recurseDepth->isEnabled());
    EXPECT_EQ(window->recurseDepth->text(), "5");
    EXPECT_TRUE(window->chkReverseOrder->isChecked());
    EXPECT_FALSE(window->chkJPG->isChecked());
    EXPECT_TRUE(window->chkSkipPasswordSites->isChecked());
    EXPECT_FALSE(window->getTwice->isVisible());
    EXPECT_EQ(window->minSize->text(), "12");
    EXPECT_EQ(window->incomingDir->text().toStdString(), incoming);
    EXPECT_EQ(window->urlSelector->count(), 2);
    EXPECT_EQ(window->urlSelector->currentText(), "http://first/");
    EXPECT_EQ(window->windowTitle(), "Skarfer (http://first/)");
    EXPECT_EQ(window->Button7->text(), "Show &Log");
    EXPECT_EQ(window->engine()->options().depthCheck, -2);
    EXPECT_FALSE(window->engine()->options().chkJPG);

    context.settings.DepthCheck = 7; // names no button: the layout's choice stays
    auto other = openWindow();
    EXPECT_TRUE(other->radDepth1->isChecked());
}

// Each click writes its own setting: two windows that change different boxes both leave
// their choice for the next window.
TEST_F(CrawlWindow, EveryChangeWritesItsOwnSettingAtOnce) {
    auto a = openWindow();
    auto b = openWindow();
    a->chkReverseOrder->click();
    b->chkGIF->click();
    b->radDepthMore->click();
    EXPECT_TRUE(b->recurseDepth->isEnabled());
    b->recurseDepth->setText("4");
    a->xferDir->setText("/elsewhere");
    a->chkThorough->click();

    EXPECT_TRUE(context.settings.ReverseOrder);
    EXPECT_TRUE(context.settings.ThoroughReading);
    EXPECT_TRUE(a->engine()->options().chkThorough);
    EXPECT_FALSE(context.settings.GIFCheck);
    EXPECT_EQ(context.settings.DepthCheck, 2);
    EXPECT_EQ(context.settings.Depth, "4");
    EXPECT_EQ(context.settings.Transfer, "/elsewhere");
    EXPECT_FALSE(b->chkReverseOrder->isChecked()) << "open windows keep their own boxes";
    EXPECT_TRUE(a->engine()->options().chkReverseOrder);
    EXPECT_FALSE(b->engine()->options().chkGIF);
    EXPECT_EQ(b->engine()->options().recurseDepth, "4");

    b->chkSkipPasswordSites->click(); // no setting of its own
    EXPECT_FALSE(b->engine()->options().chkSkipPasswordSites);
    auto c = openWindow();
    EXPECT_TRUE(c->chkReverseOrder->isChecked());
    EXPECT_FALSE(c->chkGIF->isChecked());
    EXPECT_TRUE(c->radDepthMore->isChecked());
    EXPECT_TRUE(c->chkSkipPasswordSites->isChecked());
}

TEST_F(CrawlWindow, TheUrlBoxTrimsSetsTheCaptionAndAppliesTheSaveDirectoryRule) {
    context.settings.UseSaveDir = true;
    context.settings.SaveURL = true;
    auto window = openWindow();
    const std::string save = context.settings.SaveDir;

    window->urlSelector->setEditText("htt");
    EXPECT_EQ(window->incomingDir->text().toStdString(), save);
    window->urlSelector->setEditText("  host/x/page.html ");
    EXPECT_EQ(window->urlSelector->currentText(), "host/x/page.html");
    EXPECT_EQ(window->windowTitle(), "Skarfer (host/x/page.html)");
    EXPECT_EQ(window->incomingDir->text().toStdString(), save + "/host");
    EXPECT_EQ(context.settings.Incoming, save + "/host");
    EXPECT_EQ(window->engine()->options().incomingDir, save + "/host");
}

TEST_F(CrawlWindow, TheRequestOfTheOpenerConfiguresTheWindow) {
    widgets::CrawlWindowRequest request;
    request.url = "http://bookmarked/";
    request.depthCheck = 0;
    request.incomingDir = dir.filePath("chosen").toStdString();
    request.username = "user";
    request.password = "secret";
    request.hideOptions = true;
    auto window = openWindow(request);

    EXPECT_EQ(window->windowTitle(), "Skarfer (http://bookmarked/)");
    EXPECT_TRUE(window->radDepth0->isChecked());
    EXPECT_EQ(window->incomingDir->text(), dir.filePath("chosen"));
    EXPECT_EQ(window->engine()->http().Username, "user");
    EXPECT_FALSE(window->optionsPanel->isVisible());
    EXPECT_EQ(window->Button6->text(), "Show &Options");
    EXPECT_FALSE(window->btnVisit->isEnabled()) << "no main window to open a browser";

    window->Button6->click();
    EXPECT_TRUE(window->optionsPanel->isVisible());
    EXPECT_EQ(window->Button6->text(), "Hide &Options");
    window->Button7->click();
    EXPECT_TRUE(window->textLog->isVisible());
    EXPECT_FALSE(window->imageList->isVisible());
    EXPECT_EQ(window->Button7->text(), "Hide &Log");
    window->Button7->click();
    EXPECT_FALSE(window->textLog->isVisible());
}

// The engine counts the lines; the window appends and empties.
TEST_F(CrawlWindow, TheLogIsEmptiedBeforeALineOnceItHoldsMoreThan300) {
    auto window = openWindow();
    for (int i = 1; i <= 301; ++i)
        window->engine()->LogLine("line " + std::to_string(i));
    EXPECT_EQ(window->textLog->document()->blockCount(), 301);
    window->engine()->LogLine("line 302");
    EXPECT_EQ(window->textLog->toPlainText(), "line 302");
}

} // namespace
