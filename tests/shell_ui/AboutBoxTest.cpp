/*
 * Tests the about box's check for the latest version. Each case starts a scripted loopback server,
 * or takes a port nothing listens on, and points the settings' update server at it. It then opens
 * the box and waits for exactly one versionChecked signal before reading the text, colour and
 * underline of the lblLatestVersion label. Further tests check that each showing checks again,
 * that the proxy settings count only with UseProxy on, and that closing the box abandons a check
 * without a later signal. The last test checks that a label click writes a redirect page in the
 * current directory and passes its file URL to openUrl.
 */
#include "EventWait.h"
#include "ScriptServer.h"
#include "net/HttpCli.h"
#include "platform/AtomicFile.h"
#include "ui/ChildByName.h"
#include "ui/shell/TAboutBox.h"

#include <QDir>
#include <QLabel>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using vornak::shell::TAboutBox;
using vornak::shell::TSettings;
using vornak::test::ScriptServer;

namespace {

// A port on which nothing listens: a server that was there and is gone.
std::uint16_t closedPort() {
    // A server started only to learn a free port and then stopped leaves a port on which a
    // connection is refused.
    ScriptServer gone;
    const std::uint16_t port = gone.port();
    gone.stop();
    return port;
}

struct CheckCase {
    const char* name;
    std::string answer; // raw bytes the update server sends; empty: no server at all
    std::string label;
    bool link; // blue and underlined
};

// gtest prints a parameter through this overload, so a failing case shows its name rather than its
// raw reply bytes.
void PrintTo(const CheckCase& c, std::ostream* out) {
    *out << c.name;
}

class AboutBoxCheck : public ::testing::TestWithParam<CheckCase> {
  protected:
    // Shows the box and waits (bounded) for the check to end.
    static bool showAndWait(TAboutBox& box) {
        int checked = 0;
        // Tying the connection to this local object cuts it when the function returns, so a later
        // signal never reaches the dead counter.
        QObject context;
        QObject::connect(&box, &TAboutBox::versionChecked, &context, [&] { ++checked; });
        box.open();
        // This is true only once exactly one signal has come within the wait's bound, so the
        // caller's ASSERT_TRUE fails instead of hanging.
        return vornak::test::waitUntil([&] { return checked == 1; });
    }
    static QLabel* latestVersion(TAboutBox& box) {
        return vornak::test::child<QLabel>(box, "lblLatestVersion");
    }
};

} // namespace

TEST_P(AboutBoxCheck, LabelShowsTheOutcome) {
    const CheckCase& c = GetParam();
    // This stays null in the no-server case, which also skips the request checks further down.
    std::unique_ptr<ScriptServer> server;
    TSettings settings;
    if (c.answer.empty()) {
        settings.UpdateServer = "http://127.0.0.1:" + std::to_string(closedPort());
    } else {
        server = std::make_unique<ScriptServer>();
        // The reply is sent byte for byte, status line and headers included.
        server->addReply(ScriptServer::Reply::whole(c.answer));
        settings.UpdateServer = server->url("/updates/");
    }
    TAboutBox box(settings);
    ASSERT_TRUE(showAndWait(box));
    QLabel* label = latestVersion(box);
    EXPECT_EQ(label->text().toStdString(), c.label);
    // A version or an empty 200 body shows as a link in pure blue; a failure or a 404 page shows
    // in plain black.
    EXPECT_EQ(label->palette().color(QPalette::WindowText),
              c.link ? QColor(0, 0, 255) : QColor(Qt::black));
    EXPECT_EQ(label->font().underline(), c.link);
    EXPECT_FALSE(label->font().bold() || label->font().italic());
    if (server) {
        ASSERT_EQ(server->requests().size(), 1u);
        // rfind with position 0 is a starts-with test: the request line must GET version21.txt
        // appended to the update server's path, over HTTP/1.0.
        EXPECT_EQ(server->requests()[0].rfind("GET /updates/version21.txt HTTP/1.0\r\n", 0), 0u)
            << server->requests()[0];
    }
    EXPECT_TRUE(box.isVisible()) << "the check never closes or holds the box";
}

// A 404 shows its body as it stands, or the failure text if the body is empty, and a 10000-byte
// body counts as a failure. The lambda turns each case name into the test name.
INSTANTIATE_TEST_SUITE_P(
    Answers, AboutBoxCheck,
    ::testing::Values(
        CheckCase{"Version", "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n2.5",
                  "Latest Version:  2.5", true},
        CheckCase{"VersionLine", "HTTP/1.0 200 OK\r\n\r\n2.6\r\n", "Latest Version:  2.6", true},
        CheckCase{"OversizedAnswer", "HTTP/1.0 200 OK\r\n\r\n" + std::string(10000, 'x'),
                  "<Could not connect to get latest version>", false},
        CheckCase{"EmptyBody", "HTTP/1.0 200 OK\r\n\r\n",
                  "Latest Version:  <Could not connect to get latest version>", true},
        CheckCase{"NotFoundWithPage", "HTTP/1.0 404 Not Found\r\n\r\n<b>No such file</b>",
                  "<b>No such file</b>", false},
        CheckCase{"NotFoundEmpty", "HTTP/1.0 404 Not Found\r\n\r\n",
                  "<Could not connect to get latest version>", false},
        CheckCase{"NoServer", "", "<Could not connect to get latest version>", false}),
    [](const ::testing::TestParamInfo<CheckCase>& p) { return std::string(p.param.name); });

// Every showing runs the check anew, and the proxy settings count only with UseProxy on.
TEST(AboutBox, EachShowingChecksThroughTheProxyOnlyWhenUsed) {
    ScriptServer server;
    server.addReply(ScriptServer::Reply::whole("HTTP/1.0 200 OK\r\n\r\n3.0"));
    TSettings settings;
    settings.UpdateServer = server.url("/");
    settings.UseProxy = false;
    settings.Proxy = "127.0.0.1";
    settings.ProxyPort = "1"; // nothing listens there: the check would fail through it
    TAboutBox box(settings);

    int checked = 0;
    // The counter lives for the whole test, so the box itself can hold the connection.
    QObject::connect(&box, &TAboutBox::versionChecked, &box, [&] { ++checked; });
    box.open();
    ASSERT_TRUE(vornak::test::waitUntil([&] { return checked == 1; }));
    EXPECT_EQ(vornak::test::child<QLabel>(box, "lblLatestVersion")->text(),
              QStringLiteral("Latest Version:  3.0"));
    // Hiding the box makes the next open a new showing, which must check again.
    box.accept();

    // Through the proxy: the update server itself plays the proxy here.
    settings.UseProxy = true;
    settings.Proxy = "127.0.0.1";
    settings.ProxyPort = std::to_string(server.port());
    // A host under the reserved .test name can be reached only through the proxy, so success
    // proves the proxy was used.
    settings.UpdateServer = "http://updates.vornak.test/";
    box.open();
    ASSERT_TRUE(vornak::test::waitUntil([&] { return checked == 2; }));
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    // A direct request sends only the path, while a request through the proxy sends the full URL.
    EXPECT_EQ(requests[0].rfind("GET /version21.txt HTTP/1.0\r\n", 0), 0u) << requests[0];
    EXPECT_EQ(requests[1].rfind("GET http://updates.vornak.test/version21.txt HTTP/1.0\r\n", 0), 0u)
        << requests[1];
    EXPECT_NE(requests[1].find("User-Agent: Mozilla/3.0 (compatible)\r\n"), std::string::npos)
        << requests[1];
}

// A server that never answers does not hold the box: it closes at once, the abandoned check
// changes nothing afterwards, and the next showing checks again.
TEST(AboutBox, SilentServerNeverHoldsTheBox) {
    ScriptServer server;
    server.addReply(ScriptServer::Reply::silent());
    TSettings settings;
    settings.UpdateServer = server.url("/");
    TAboutBox box(settings);
    int checked = 0;
    QObject::connect(&box, &TAboutBox::versionChecked, &box, [&] { ++checked; });

    box.open();
    // Waiting for request bytes to arrive makes sure the check is under way before the box closes.
    ASSERT_TRUE(vornak::test::waitUntil(
        [&] { return !server.requests().empty() && !server.requests()[0].empty(); }));
    EXPECT_TRUE(box.checking());
    box.accept();
    EXPECT_FALSE(box.checking());
    // Events run for 50 ms so that any late signal from the abandoned check would be counted.
    vornak::test::pumpFor(std::chrono::milliseconds(50));
    EXPECT_EQ(checked, 0) << "an abandoned check reports nothing";

    box.open();
    EXPECT_TRUE(box.checking());
    // A second connection shows that the new showing started a check of its own rather than
    // reusing the abandoned one.
    EXPECT_TRUE(vornak::test::waitUntil([&] { return server.connectionCount() >= 2; }));
    box.reject();
    vornak::test::pumpFor(std::chrono::milliseconds(50));
    EXPECT_EQ(checked, 0);
}

// A click on the label writes the redirect page into the current directory and hands it to
// the desktop.
TEST(AboutBox, LabelClickOpensTheHomePageThroughARedirectPage) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString previous = QDir::currentPath();
    // The redirect page is written to the current directory, so the test moves into a temporary
    // one and moves back after the click.
    ASSERT_TRUE(QDir::setCurrent(dir.path()));

    TSettings settings;
    // The ampersand and the quotes must come out as &amp; and &quot; inside the meta refresh tag.
    settings.HomePage = "http://127.0.0.1:9/home?a=1&b=\"2\"";
    TAboutBox box(settings);
    std::vector<QUrl> opened;
    // Replacing openUrl records the URL instead of handing it to the desktop, and returning true
    // reports success.
    box.openUrl = [&](const QUrl& url) {
        opened.push_back(url);
        return true;
    };
    box.openHomePage();
    QDir::setCurrent(previous);

    ASSERT_EQ(opened.size(), 1u);
    const std::string page = dir.path().toStdString() + "/vornaktmp.html";
    EXPECT_EQ(opened[0], QUrl::fromLocalFile(QString::fromStdString(page)));
    std::string html;
    ASSERT_TRUE(vornak::platform::readWholeFile(page, html));
    EXPECT_NE(html.find("<meta http-equiv=\"refresh\" content=\"0; "
                        "url=http://127.0.0.1:9/home?a=1&amp;b=&quot;2&quot;\">"),
              std::string::npos)
        << html;
    EXPECT_NE(html.find("<center><h3>One moment please...</h3></center>"), std::string::npos)
        << html;
}
