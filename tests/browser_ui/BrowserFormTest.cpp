// The browser window against nginx on loopback: frames, pictures (cached, missing, fetched),
// history, forms, the login prompt, the right-click commands, and closing at any moment.
#include "ui/browser/BrowserForm.h"

#include "crawl/CrawlOptions.h"
#include "net/Site.h"
#include "shell/AppContext.h"
#include "widgets/Authenticate.h"
#include "widgets/Desktop.h"

#include "EventWait.h"
#include "NginxServer.h"
#include "PictureFiles.h"
#include "TestCertificates.h"
#include "ui/ChildByName.h"
#include "ui/RecordingDesktop.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace vornak::browser {
namespace {

using namespace std::chrono_literals;
using htmlview::THtmlViewer;
using test::NginxServer;

// Main frame's page: three pictures, one that a test puts in the cache beforehand (a.gif), one the
// server does not have (missing.gif) and one fetched normally (b.jpg). It also has a GET form
// whose action already carries a query and a POST form with a prefilled field.
const char* const kMainPage =
    "<html><body bgcolor=\"#ffffee\"><center><font size=5 color=navy>Old web</font></center>"
    "<table border=1><tr><td><img src=\"pics/a.gif\" width=40 height=30></td>"
    "<td><img src=\"pics/missing.gif\" width=40 height=30></td>"
    "<td><img src=\"pics/b.jpg\" width=40 height=30></td></tr></table>"
    "<form action=\"search.html?a=b\" method=get><input name=q><input type=submit value=Find>"
    "</form><form action=\"post.html\" method=post><input name=p value=1>"
    "<input type=submit value=Send></form></body></html>";

// Each test gets a fresh temporary directory, an AppContext whose settings file lives there, an
// nginx server filled in SetUp, and a shown browser window. The window is held in a QPointer, so
// tests that close it can wait for it to turn null.
class BrowserFormTest : public ::testing::Test {
  protected:
    // Files, cookies, logins, redirects and locations are all registered before start(). The form
    // is made only once the server runs. The skip check comes first so nothing is built when nginx
    // is absent.
    void SetUp() override {
        VORNAK_SKIP_WITHOUT_NGINX();
        ASSERT_TRUE(dir.isValid());
        context = std::make_unique<shell::AppContext>(dir.filePath("settings.reg").toStdString(),
                                                      dir.path().toStdString());
        // The frame names "nav" and "main" are what frameNamed looks for in the tests.
        server.writeFile("index.html",
                         "<html><frameset cols=\"25%,*\"><frame src=\"nav.html\" name=\"nav\">"
                         "<frame src=\"main.html\" name=\"main\"></frameset></html>");
        // The second link has an upper-case scheme and no port, so it names loopback port 80, not
        // this server. The exclude test relies on it being kept letter for letter.
        server.writeFile("nav.html", "<body><a href=\"gallery/g1.html\" target=\"main\">Gallery "
                                     "one</a><p>empty space here</p>"
                                     "<a href=\"HTTP://" +
                                         std::string("127.0.0.1") +
                                         "/shout.html\">Loud link</a></body>");
        server.writeFile("main.html", kMainPage);
        server.writeFile("gallery/g1.html", "<body>gallery</body>");
        server.writeFile("pics/a.gif", test::makeGif(40, 30, 1));
        server.writeFile("pics/b.jpg", test::makeJpeg(40, 30, 2));
        for (const char* page : {"a", "b", "c", "d"})
            server.writeFile(std::string(page) + ".html",
                             std::string("<body>page ") + page + "</body>");
        server.writeFile("search.html", "<body>results</body>");
        server.writeFile("private/p.html", "<body>secret page</body>");
        // Everything under /slow/ is throttled to 4k per second by the location below. At that
        // rate this 300000-byte page takes over a minute, so the close and Stop tests always catch
        // it mid-fetch.
        server.writeFile("slow/big.html", "<body>" + std::string(300000, 'x') + "</body>");
        server.writeFile("slow/pics.html", "<body><img src=\"p1.jpg\"><img src=\"p2.jpg\"></body>");
        // Two large pictures behind the same throttle keep the picture queue busy, so a test can
        // close the window while both are still pending.
        server.writeFile("slow/p1.jpg", test::makeJpeg(600, 600, 3, 100));
        server.writeFile("slow/p2.jpg", test::makeJpeg(600, 600, 4, 100));
        // The cookie is set only on the frameset page; the first test checks that the frame
        // requests that follow carry it.
        server.addSetCookie("/index.html", {"sess=abc"});
        server.addBasicAuth("/private/", "user", "secret");
        server.writeFile("set.html", "<html><frameset rows=\"50%,*\"><frame src=\"nav.html\" "
                                     "name=\"nav\"><frame src=\"moved.html\" name=\"main\">"
                                     "</frameset></html>");
        // set-moved.html relocates the top page to set.html, whose main frame is itself relocated
        // from moved.html to main.html. That way both the frameset and one frame arrive by
        // redirect.
        server.addRedirect("/moved.html", "/main.html");
        server.addRedirect("/set-moved.html", "/set.html");
        server.addLocation("location /slow/ { limit_rate 4k; }");
        // The exact-match location answers any method with a fixed 200 body straight from nginx.
        // This gives the POST form a page to reach.
        server.addLocation(
            "location = /post.html { default_type text/html; return 200 '<body>posted</body>'; }");
        ASSERT_TRUE(server.start()) << server.lastError();
        // The recording desktop stands in for the window's desktop, so the crawl and browser
        // windows it is asked to open can be inspected as desktop.crawls and desktop.browsers.
        form = new TBrowserForm(*context, &desktop);
        form->show();
    }

    // After a test closed the window and it was deleted, the QPointer yields null and deleting it
    // does nothing. Otherwise the still-open window is deleted here.
    void TearDown() override { delete form.data(); }

    std::string url(const std::string& path) const { return server.url(path); }

    // The window's controls, found by name as a user finds them by what they do.
    QComboBox* urlBox() const { return test::child<QComboBox>(form.data(), "urlSelector"); }
    // As the tests use them: Button1 is Go, Button2 back, Button3 forward, Button4 starts a crawl
    // of the page, and Button5 stops.
    QPushButton* button(const char* name) const {
        return test::child<QPushButton>(form.data(), name);
    }
    htmlview::TFrameBrowser* display() const {
        return test::child<htmlview::TFrameBrowser>(form.data(), "FrameBrowser1");
    }
    QAction* action(const char* name) const { return test::child<QAction>(form.data(), name); }

    // Checking form first keeps a closed, deleted window from being dereferenced while a test
    // waits.
    bool idle() const { return form && form->session().idle() && !display()->requestPending(); }

    // Go to `address` and wait until its documents and pictures have all been fetched.
    void go(const std::string& address) {
        form->openUrl(QString::fromStdString(address));
        settle();
    }

    // The two waits, with a pump between them, are needed because one wait could see the idle
    // moment after a document is shown but before its picture requests have gone out.
    void settle() {
        ASSERT_TRUE(test::waitUntil([&] { return idle(); }));
        test::pumpFor(50ms); // picture requests follow a shown document through the loop
        ASSERT_TRUE(test::waitUntil([&] { return idle(); }));
    }

    // Returns nullptr when no viewer has that frame name, for instance on a page without a
    // frameset; callers assert on it.
    THtmlViewer* frameNamed(const QString& name) const {
        for (THtmlViewer* viewer : display()->viewers())
            if (viewer->frameName() == name) return viewer;
        return nullptr;
    }

    // The path must stand between spaces in a request line. "GET /nav.html HTTP/1.1" matches
    // "/nav.html", but a request for "/gallery/nav.html" does not. A query is part of the path, as
    // in "/search.html?a=b&q=cat".
    bool requested(const std::string& path) const {
        for (const auto& line : server.requestLines())
            if (line.find(" " + path + " ") != std::string::npos) return true;
        return false;
    }

    // With empty text the click lands at (5,5) in the viewport. Otherwise it lands one character
    // inside the found text, so the point falls within the link rather than on its left edge. The
    // popup is hidden afterwards, and tests trigger its actions directly.
    void rightClickOn(THtmlViewer* viewer, const QString& text) {
        QPoint pos(5, 5);
        if (!text.isEmpty()) {
            const QTextCursor found = viewer->document()->find(text);
            ASSERT_FALSE(found.isNull()) << text.toStdString();
            QTextCursor at(viewer->document());
            at.setPosition(found.selectionStart() + 1);
            pos = viewer->cursorRect(at).center();
        }
        QContextMenuEvent event(QContextMenuEvent::Mouse, pos,
                                viewer->viewport()->mapToGlobal(pos));
        QApplication::sendEvent(viewer->viewport(), &event);
        test::child<QMenu>(form.data(), "PopupMenu1")->hide();
    }

    QTemporaryDir dir;
    std::unique_ptr<shell::AppContext> context;
    NginxServer server;
    test::RecordingDesktop desktop;
    QPointer<TBrowserForm> form;
};

// a.gif is put in the cache first, so of the three pictures only missing.gif and b.jpg should be
// asked for. The 404 for missing.gif must neither stop b.jpg nor be cached.
TEST_F(BrowserFormTest, FramesAndPicturesCachedMissingAndFetched) {
    const std::string cachedGif = test::makeGif(40, 30, 1);
    context->cache.Add(url("/pics/a.gif"), cachedGif);
    go(url("/index.html"));

    EXPECT_EQ(form->statusText(), "Finished.");
    EXPECT_TRUE(requested("/nav.html") && requested("/main.html"));
    EXPECT_TRUE(requested("/pics/missing.gif"));
    EXPECT_TRUE(requested("/pics/b.jpg")) << "a missing picture does not stop the queue";
    EXPECT_FALSE(requested("/pics/a.gif")) << "a cached picture needs no request";
    EXPECT_TRUE(context->cache.Find(url("/main.html")));
    EXPECT_TRUE(context->cache.Find(url("/pics/b.jpg")));
    EXPECT_FALSE(context->cache.Find(url("/pics/missing.gif"))) << "only OK answers are cached";

    THtmlViewer* main = frameNamed("main");
    ASSERT_NE(main, nullptr);
    for (const char* pic : {"/pics/a.gif", "/pics/b.jpg"}) {
        const QImage shown =
            main->document()
                ->resource(QTextDocument::ImageResource, QUrl(QString::fromStdString(url(pic))))
                .value<QImage>();
        EXPECT_EQ(shown.size(), QSize(40, 30)) << pic;
    }
    // The cookie the frameset page set went along with its frames.
    EXPECT_EQ(context->cookies.cookiesFor("127.0.0.1", false), "sess=abc");
    // Every request for the nav frame is checked, not just the first, for the cookie from the
    // frameset answer.
    for (const auto& r : server.requests()) {
        if (r.line.find("/nav.html") != std::string::npos) {
            EXPECT_EQ(r.cookie, "sess=abc");
        }
    }
    // The page of the Go heads the URL box and the program's history.
    EXPECT_EQ(urlBox()->itemText(0).toStdString(), url("/index.html"));
    ASSERT_FALSE(context->urlHistory.items.empty());
    EXPECT_EQ(context->urlHistory.items[0], url("/index.html"));

    // The same page again comes from the cache; only the picture that failed is asked again.
    const std::size_t before = server.requests().size();
    go(url("/main.html"));
    EXPECT_EQ(form->statusText(), "Finished.");
    // Waits for one more request, then pumps 50ms so that any extra request would show up before
    // the count is checked. For example, before 5 must become exactly 6, with the last one for
    // missing.gif.
    ASSERT_TRUE(server.waitForRequests(before + 1));
    test::pumpFor(50ms);
    const auto lines = server.requestLines();
    ASSERT_EQ(lines.size(), before + 1);
    EXPECT_EQ(lines.back(), "GET /pics/missing.gif HTTP/1.1");
}

// The address is the page the user opened, relocated or not: the frames' documents (one of
// them relocated too) and a link followed in a frame leave it, so the caption, "Skarf this page"
// and the bookmark (which takes the URL box) name the frameset, not one of its frames.
TEST_F(BrowserFormTest, AFramesetKeepsItsOwnAddress) {
    // Opened through the relocation, so both the address box and the caption must show set.html,
    // the redirect target, not set-moved.html.
    go(url("/set-moved.html"));
    THtmlViewer* nav = frameNamed("nav");
    THtmlViewer* main = frameNamed("main");
    ASSERT_TRUE(nav && main);
    ASSERT_TRUE(main->toPlainText().contains("Old web")) << "the relocated frame is shown";
    const std::string page = url("/set.html");
    EXPECT_EQ(form->urlText().toStdString(), page);
    EXPECT_EQ(form->windowTitle().toStdString(), "Browser (" + page + ")");

    const QTextCursor link = nav->document()->find("Gallery one");
    ASSERT_FALSE(link.isNull());
    QTextCursor at(nav->document());
    at.setPosition(link.selectionStart() + 1);
    // The click lands one character into the link text, as in rightClickOn. The link targets the
    // main frame, so only that frame's text changes.
    QTest::mouseClick(nav->viewport(), Qt::LeftButton, {}, nav->cursorRect(at).center());
    ASSERT_TRUE(test::waitUntil([&] { return main->toPlainText().contains("gallery"); }));
    settle();
    EXPECT_EQ(form->urlText().toStdString(), page) << "a link followed in a frame";

    // Button4 takes the URL box, so the crawl request must name the frameset page rather than the
    // gallery page now shown in a frame.
    button("Button4")->click();
    ASSERT_EQ(desktop.crawls.size(), 1u);
    EXPECT_EQ(desktop.crawls[0].url, page);
}

// With DontRemember on, the URL box keeps only the page just opened, and the history list that was
// already stored is emptied.
TEST_F(BrowserFormTest, DontRememberKeepsOnlyTheCurrentUrl) {
    context->settings.DontRemember = true;
    context->urlHistory.items = {"http://old.example/"};
    go(url("/a.html"));
    go(url("/b.html"));
    ASSERT_EQ(urlBox()->count(), 1);
    EXPECT_EQ(urlBox()->itemText(0).toStdString(), url("/b.html"));
    EXPECT_TRUE(context->urlHistory.items.empty());
}

// The login prompt appears after the first 401 answer. Closing the window while it is open must
// send no retry, so the server sees exactly one request.
TEST_F(BrowserFormTest, ClosingWhileTheLoginPromptIsOpen) {
    form->openUrl(QString::fromStdString(url("/private/p.html")));
    ASSERT_TRUE(test::waitUntil([&] {
        auto* prompt = form->findChild<widgets::TAuthenticate*>();
        return prompt && prompt->isVisible();
    }));
    form->close();
    ASSERT_TRUE(test::waitUntil([&] { return form.isNull(); }));
    test::pumpFor(50ms);
    EXPECT_EQ(server.requests().size(), 1u);
}

// Enter in the URL box is Go. The key goes where a key press goes: to the box (its text field
// has the box take its focus), not straight to the text field.
TEST_F(BrowserFormTest, EnterInTheUrlBoxIsGo) {
    // The key goes to the combo box itself, not its line edit, because that is where a real key
    // press goes.
    urlBox()->setEditText(QString::fromStdString(url("/a.html")));
    QTest::keyClick(urlBox(), Qt::Key_Return);
    settle();
    EXPECT_EQ(form->history(), std::vector<std::string>{url("/a.html")});
    EXPECT_EQ(display()->topViewer()->toPlainText().trimmed(), "page a");
}

// history() and historyPos() describe the rule: historyPos counts from 1 (1 for the first page, 3
// with three entries), back stops at the first page and forward stops at the last. Opening a new
// page after going back drops the pages ahead, so a,b,c then back to b then d gives a,b,d.
TEST_F(BrowserFormTest, BackAndForwardFollowTheHistoryRule) {
    urlBox()->setEditText("");
    button("Button1")->click();
    EXPECT_TRUE(form->history().empty()) << "Go with an empty URL box does nothing";

    for (const char* page : {"/a.html", "/b.html", "/c.html"})
        go(url(page));
    button("Button2")->click();
    settle();
    button("Button2")->click();
    settle();
    EXPECT_EQ(form->urlText().toStdString(), url("/a.html"));
    button("Button2")->click(); // nothing before the first page
    EXPECT_EQ(form->historyPos(), 1);
    button("Button3")->click();
    settle();
    EXPECT_EQ(form->urlText().toStdString(), url("/b.html"));
    EXPECT_EQ(display()->topViewer()->toPlainText().trimmed(), "page b");
    go(url("/d.html"));
    const std::vector<std::string> expected{url("/a.html"), url("/b.html"), url("/d.html")};
    EXPECT_EQ(form->history(), expected);
    EXPECT_EQ(form->historyPos(), 3);
    button("Button3")->click(); // nothing after the last page
    EXPECT_EQ(form->historyPos(), 3);
}

// The page has two line edits: q in the GET form and p in the POST form. The first gets the search
// word.
TEST_F(BrowserFormTest, FormsGoOutAsGetWithQueryAndAsPost) {
    go(url("/main.html"));
    THtmlViewer* top = display()->topViewer();
    const auto edits = top->viewport()->findChildren<QLineEdit*>();
    ASSERT_EQ(edits.size(), 2);
    edits[0]->setText("cat");
    for (QPushButton* b : top->viewport()->findChildren<QPushButton*>())
        if (b->text() == "Find") b->click();
    settle();
    // The form's field is added after the query its action already has: "search.html?a=b" with
    // q=cat becomes "/search.html?a=b&q=cat".
    EXPECT_TRUE(requested("/search.html?a=b&q=cat"));

    go(url("/main.html"));
    for (QPushButton* b : display()->topViewer()->viewport()->findChildren<QPushButton*>())
        if (b->text() == "Send") b->click();
    settle();
    // Posting again reaches the server again: a posted answer is never served from the cache.
    go(url("/main.html"));
    for (QPushButton* b : display()->topViewer()->viewport()->findChildren<QPushButton*>())
        if (b->text() == "Send") b->click();
    settle();
    EXPECT_EQ(display()->topViewer()->toPlainText().trimmed(), "posted");
    // Counts the request lines that begin with a POST to /post.html. Both sends must appear, and
    // the answer must not be stored in the cache.
    int posts = 0;
    for (const auto& line : server.requestLines())
        posts += line.rfind("POST /post.html ", 0) == 0;
    EXPECT_EQ(posts, 2);
    EXPECT_FALSE(context->cache.Find(url("/post.html")));
}

// Once the right login is given, the page is fetched again with a Basic Authorization header and
// cached. The login then follows crawls of that site only.
TEST_F(BrowserFormTest, LoginPromptRetriesWithItsAnswerOnlyForThatSite) {
    form->openUrl(QString::fromStdString(url("/private/p.html")));
    widgets::TAuthenticate* prompt = nullptr;
    ASSERT_TRUE(test::waitUntil([&] {
        prompt = form->findChild<widgets::TAuthenticate*>();
        return prompt && prompt->isVisible();
    }));
    // The prompt's label names the site as net::SiteOf renders the server's root URL; extra text
    // after that is allowed.
    EXPECT_TRUE(test::child<QLabel>(prompt, "lblSite")
                    ->text()
                    .startsWith(QString::fromStdString(
                        "Login required for " + vornak::net::SiteOf(url("/"), false).text())))
        << test::child<QLabel>(prompt, "lblSite")->text().toStdString();
    test::child<QLineEdit>(prompt, "edtLogin")->setText("user");
    test::child<QLineEdit>(prompt, "edtPassword")->setText("secret");
    for (QPushButton* b : prompt->findChildren<QPushButton*>())
        if (b->text() == "OK") b->click();
    settle();
    EXPECT_EQ(display()->topViewer()->toPlainText().trimmed(), "secret page");
    const auto logged = server.requests();
    ASSERT_GE(logged.size(), 2u);
    EXPECT_TRUE(logged.back().authorization.rfind("Basic ", 0) == 0);
    EXPECT_TRUE(context->cache.Find(url("/private/p.html")));

    // A crawl of the same site takes the login along; a crawl of another server does not.
    button("Button4")->click();
    ASSERT_EQ(desktop.crawls.size(), 1u);
    ASSERT_TRUE(desktop.crawls[0].login);
    EXPECT_EQ(desktop.crawls[0].login->credentials.username, "user");
    EXPECT_EQ(desktop.crawls[0].login->credentials.password, "secret");
    EXPECT_EQ(desktop.crawls[0].login->site, net::SiteOf(url("/"), false));
    // A second server on another port is another site. The browser must send it no Authorization
    // header, and a crawl of it gets no login.
    NginxServer other;
    other.writeFile("x.html", "<body>other</body>");
    ASSERT_TRUE(other.start()) << other.lastError();
    go(other.url("/x.html"));
    ASSERT_TRUE(other.waitForRequests(1));
    EXPECT_EQ(other.requests()[0].authorization, "");
    button("Button4")->click();
    ASSERT_EQ(desktop.crawls.size(), 2u);
    EXPECT_FALSE(desktop.crawls[1].login);
}

// Cancel shows the 401 answer already received instead of retrying. No second request is sent and
// no credentials are kept for the address.
TEST_F(BrowserFormTest, CancelledLoginShowsWhatWasReceived) {
    form->openUrl(QString::fromStdString(url("/private/p.html")));
    widgets::TAuthenticate* prompt = nullptr;
    ASSERT_TRUE(test::waitUntil([&] {
        prompt = form->findChild<widgets::TAuthenticate*>();
        return prompt && prompt->isVisible();
    }));
    for (QPushButton* b : prompt->findChildren<QPushButton*>())
        if (b->text() == "Cancel") b->click();
    settle();
    EXPECT_TRUE(display()->topViewer()->toPlainText().contains("401"));
    ASSERT_TRUE(server.waitForRequests(1));
    test::pumpFor(50ms);
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_FALSE(form->session().credentialsFor(url("/private/p.html")));
}

TEST_F(BrowserFormTest, RightClickCommandsOpenCrawlWindowsWithTheirDepth) {
    context->settings.UseSaveDir = true;
    context->settings.SaveURL = true;
    context->settings.SaveDir = "/pics/in";
    go(url("/index.html"));
    THtmlViewer* nav = frameNamed("nav");
    ASSERT_NE(nav, nullptr);
    const std::string gallery = url("/gallery/g1.html");

    // depth is the depth choice the crawl window should be opened with; nullopt means none is
    // chosen. start means start at once, and hideOptions must match it.
    struct Command {
        QAction* action;
        std::optional<int> depth;
        bool start;
    };
    const std::vector<Command> commands{
        {action("mnuSkarfDefault"), std::nullopt, true},
        {action("mnuSkarfConfigure"), crawl::kDepthThisPage, false},
        {action("mnuUpTo1Click"), crawl::kDepthThisPage, true},
        {action("mnuUpTo2Clicks"), crawl::kDepthOneClick, true},
        {action("mnuOnly1Click"), crawl::kDepthOnlyOneClick, true},
        {action("mnuOnly2Clicks"), crawl::kDepthOnlyTwoClicks, true},
    };
    // Each command is preceded by its own right-click on the link, so rightClickURL is set afresh
    // before every trigger.
    for (const Command& c : commands) {
        rightClickOn(nav, "Gallery one");
        EXPECT_EQ(form->rightClickURL(), gallery);
        c.action->trigger();
    }
    ASSERT_EQ(desktop.crawls.size(), commands.size());
    for (std::size_t i = 0; i < commands.size(); ++i) {
        const widgets::CrawlWindowRequest& r = desktop.crawls[i];
        SCOPED_TRACE(commands[i].action->text().toStdString());
        EXPECT_EQ(r.url, gallery);
        EXPECT_EQ(r.depthCheck, commands[i].depth);
        EXPECT_EQ(r.startNow, commands[i].start);
        EXPECT_EQ(r.hideOptions, commands[i].start);
        EXPECT_EQ(r.incomingDir, "/pics/in/" + server.hostPort());
    }

    // Away from any link the frame's own base is taken.
    rightClickOn(nav, "empty space");
    EXPECT_EQ(form->rightClickURL(), url("/"));
    action("mnuCopyUrl")->trigger();
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), url("/"));
    action("mnuNewBrowser")->trigger();
    EXPECT_EQ(desktop.browsers, std::vector<std::string>{url("/")});
}

TEST_F(BrowserFormTest, ExcludeAddsTheSiteOnceWhateverItsLetterCase) {
    go(url("/nav.html"));
    THtmlViewer* top = display()->topViewer();
    rightClickOn(top, "Gallery one");
    action("mnuExclude")->trigger();
    rightClickOn(top, "Loud link");
    EXPECT_EQ(form->rightClickURL(), "HTTP://127.0.0.1/shout.html");
    action("mnuExclude")->trigger();
    rightClickOn(top, "Gallery one");
    action("mnuExclude")->trigger();
    const std::vector<std::string> expected{server.baseUrl(), "HTTP://127.0.0.1"};
    EXPECT_EQ(context->excludedList.entries, expected);

    // The entry already present is the server's own site in upper case. Excluding a link on that
    // server must then add nothing, leaving one entry.
    context->excludedList.entries.clear();
    context->excludedList.entries.push_back("http://127.0.0.1:" + std::to_string(server.port()));
    for (char& c : context->excludedList.entries[0])
        c = char(std::toupper(c));
    rightClickOn(top, "Gallery one");
    action("mnuExclude")->trigger();
    EXPECT_EQ(context->excludedList.entries.size(), 1u);
}

// Waits until part of the throttled page has arrived, closes, and waits for the window to be
// deleted. The 100ms pump then lets any late network events run after deletion; the test passes if
// nothing crashes.
TEST_F(BrowserFormTest, ClosingDuringADocumentFetch) {
    form->openUrl(QString::fromStdString(url("/slow/big.html")));
    ASSERT_TRUE(test::waitUntil([&] { return form->session().documentBytesReceived() > 0; }));
    form->close();
    ASSERT_TRUE(test::waitUntil([&] { return form.isNull(); }));
    test::pumpFor(100ms);
}

// Closes only once both throttled pictures are pending and picture bytes have started arriving.
// The 10s limit covers the slow start under the 4k per second rate.
TEST_F(BrowserFormTest, ClosingDuringThePictureQueue) {
    form->openUrl(QString::fromStdString(url("/slow/pics.html")));
    ASSERT_TRUE(test::waitUntil(
        [&] {
            return form->pendingImageCount() == 2 && form->session().pictureBytesReceived() > 0;
        },
        10s));
    form->close();
    ASSERT_TRUE(test::waitUntil([&] { return form.isNull(); }));
    test::pumpFor(100ms);
}

// Stop must at once set the status to "Aborted." and clear the progress text. The page's text
// received so far, starting with its x's, stays shown.
TEST_F(BrowserFormTest, StopAbortsAndSaysSo) {
    form->openUrl(QString::fromStdString(url("/slow/big.html")));
    ASSERT_TRUE(test::waitUntil([&] { return form->session().documentBytesReceived() > 0; }));
    EXPECT_FALSE(form->progressText().isEmpty());
    button("Button5")->click();
    EXPECT_EQ(form->statusText(), "Aborted.");
    EXPECT_TRUE(form->progressText().isEmpty());
    settle();
    EXPECT_TRUE(display()->topViewer()->toPlainText().startsWith("xxx"))
        << "what arrived before Stop is shown";
}

// With "Follow secure (https) sites" on, a secure page and its picture show as over plain
// HTTP; off, the page is not asked for at all and the status names the setting.
TEST_F(BrowserFormTest, SecurePagesShowOnlyWithTheSetting) {
    // The CA file passed through VORNAK_TLS_CA_FILE lets the browser accept the test server's
    // certificate. The URL is checked to be https so the test really covers a secure page.
    test::TestCertificates certs;
    ASSERT_TRUE(certs.ready()) << certs.lastError();
    NginxServer secure;
    secure.enableTls(certs.trusted().certificate, certs.trusted().key);
    secure.writeFile("page.html", "<body>secure page<img src=\"pic.jpg\"></body>");
    secure.writeFile("pic.jpg", test::makeJpeg(40, 30, 5));
    ASSERT_TRUE(secure.start()) << secure.lastError();
    ::setenv("VORNAK_TLS_CA_FILE", certs.caFile().c_str(), 1);
    const std::string page = secure.url("/page.html");
    ASSERT_EQ(page.rfind("https://", 0), 0u) << page;

    // With SecureSites still off, the status must name the setting and the secure server must
    // receive no request at all.
    go(page);
    EXPECT_TRUE(form->statusText().contains("Follow secure (https) sites"))
        << form->statusText().toStdString();
    EXPECT_TRUE(secure.requests().empty());

    // Turning the setting on makes the same address load fully, including its picture. The
    // picture's size shows it was decoded from the secure server.
    context->settings.SecureSites = true;
    go(page);
    EXPECT_EQ(form->statusText(), "Finished.");
    THtmlViewer* viewer = display()->viewers().front();
    EXPECT_TRUE(viewer->document()->toPlainText().contains("secure page"));
    const QImage shown = viewer->document()
                             ->resource(QTextDocument::ImageResource,
                                        QUrl(QString::fromStdString(secure.url("/pic.jpg"))))
                             .value<QImage>();
    EXPECT_EQ(shown.size(), QSize(40, 30));
    ::unsetenv("VORNAK_TLS_CA_FILE");
}

} // namespace
} // namespace vornak::browser
