// The HTTP client against servers that misbehave on purpose: answers no real server gives,
// heads and cookie floods that never end, credentials and cookies that must not travel to
// another server, and the settings file that holds the proxy password. (HttpCliTest covers the
// malformed status codes, the 100 KB line, the odd Content-Length values, the server closing
// mid-body, the relocation loop, the stalled server and refused connections.)
#include "net/Cookie.h"
#include "net/HttpCli.h"
#include "platform/KeyFile.h"

#include "EventWait.h"
#include "HttpRecorder.h"
#include "ScriptServer.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

using namespace vornak::net;
using vornak::test::headOf;
using vornak::test::pumpFor;
using vornak::test::Recorder;
using vornak::test::ScriptServer;
using vornak::test::waitUntil;
using Reply = ScriptServer::Reply;
using namespace std::chrono_literals;
using namespace std::string_literals;

namespace {

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

} // namespace

// First lines and line ends that no HTTP/1.x server sends. Each request ends exactly once, with
// a clear error where nothing sensible can be read, and no line is ever taken for the status
// line that it is not.
TEST(HostileServer, MalformedStatusLinesAndLineEnds) {
    struct Case {
        const char* name;
        std::string bytes;
        std::uint16_t error;
        int code;
        const char* body;
    };
    const Case cases[] = {
        // Not a status line at all: an ordinary (ignored) head line; no status arrived.
        {"no status line", "XYZ\r\n\r\nbody", 0, 0, "body"},
        // Only a line feed ends a line: what follows the CR is reason text, never a field.
        {"lone CR inside the status line", "HTTP/1.0 200 OK\rContent-Type: image/gif\r\n\r\nbody",
         0, 200, "body"},
        {"lone CR as every line end", "HTTP/1.0 200 OK\rContent-Length: 4\r\rbody",
         httpErrIncomplete, 404, ""},
        {"no terminator, then close", "HTTP/1.0 200 OK", httpErrIncomplete, 404, ""},
        {"LF alone ends lines", "HTTP/1.0 200 OK\nContent-Length: 4\n\nbody", 0, 200, "body"},
        {"NUL bytes in the head", "HTTP/1.0 200 OK\r\nX-\0A: \0\r\n\r\nbody"s, 0, 200, "body"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptServer server;
        server.addReply(Reply::whole(c.bytes));
        THttpCli http;
        Recorder rec(http);
        http.URL = server.url("/");
        http.GetASync();
        ASSERT_TRUE(rec.waitDone(1, 10s));
        EXPECT_EQ(rec.doneError, c.error);
        EXPECT_EQ(http.ResponseCode(), c.code);
        EXPECT_EQ(rec.body, c.body);
        EXPECT_EQ(http.ContentType(), "");
        EXPECT_EQ(http.State(), httpReady);
        pumpFor(20ms);
        EXPECT_EQ(rec.done, 1);
    }
}

// A server that sends header lines without end (10 MB of them, and keeps the line open) is cut
// off at the head bounds; the client ends the request on its own.
TEST(HostileServer, EndlessHeadEndsAtItsBound) {
    std::string head = "HTTP/1.0 200 OK\r\n";
    while (head.size() < 10'000'000)
        head += "X-Pad-" + std::to_string(head.size()) + ": a\r\n";
    for (const bool longLines : {false, true}) {
        SCOPED_TRACE(longLines ? "lines of 8000 bytes" : "short lines");
        std::string bytes = head;
        if (longLines) {
            bytes = "HTTP/1.0 200 OK\r\n";
            while (bytes.size() < 10'000'000)
                bytes += "X-Long: " + std::string(8000, 'a') + "\r\n";
        }
        ScriptServer server;
        Reply r = Reply::whole(bytes);
        r.keepOpen = true;
        server.addReply(r);
        THttpCli http;
        Recorder rec(http);
        http.URL = server.url("/");
        http.GetASync();
        ASSERT_TRUE(rec.waitDone(1, 10s));
        EXPECT_EQ(rec.doneError, httpErrHeadTooLarge);
        EXPECT_EQ(http.ResponseText(), "HTTP response head too large");
        EXPECT_LE(http.ResponseHead().size(), THttpCli::MaxHeadLines);
    }
}

// Thousands of Set-Cookie fields with new names, over several answers of one host and from
// many hosts, as the crawl stores them: the jar stays within its bounds and the Cookie header
// it makes stays small enough for any request head.
TEST(HostileServer, CookieFloodStaysBounded) {
    // Every answer sets 900 cookies under names never used before.
    std::atomic<int> serial{0};
    const auto flood = [&serial](const std::string&) {
        std::string bytes = "HTTP/1.0 200 OK\r\n";
        for (int i = 0; i < 900; ++i)
            bytes +=
                "Set-Cookie: c" + std::to_string(serial++) + "=" + std::string(40, 'v') + "\r\n";
        return Reply::whole(bytes + "\r\nok");
    };

    TCookie jar;
    THttpCli http;
    Recorder rec(http);
    int offered = 0;
    http.OnCookie = [&](THttpCli& s, const std::string& data, bool&) {
        ++offered;
        jar.addCookie(s.HeaderHost(), data);
    };
    // One host four times, then the same server under many names (127.x.y.z is all this machine).
    std::vector<std::string> hosts(4, "127.0.0.1");
    for (int i = 2; i < 14; ++i)
        hosts.push_back("127.0.0." + std::to_string(i));
    int requests = 0;
    for (const std::string& host : hosts) {
        ScriptServer server(host);
        server.setHandler(flood);
        http.URL = server.url("/");
        http.Cookie = jar.cookiesFor(host, false);
        http.GetASync();
        ASSERT_TRUE(rec.waitDone(++requests, 10s));
        ASSERT_EQ(rec.doneError, 0);
        EXPECT_LE(jar.count(), TCookie::MaxCookies);
        const std::string header = jar.cookiesFor(host, false);
        EXPECT_LE(header.size(), TCookie::MaxCookiesPerHost * (TCookie::MaxCookieText + 2));
    }
    EXPECT_EQ(offered, 900 * int(hosts.size()));
    EXPECT_EQ(jar.count(), TCookie::MaxCookies) << "13 hosts of 300 each pass the total bound";
    std::size_t fromFirst = 0;
    for (const auto& h : jar.hosts())
        fromFirst += h == "127.0.0.1";
    EXPECT_LE(fromFirst, TCookie::MaxCookiesPerHost);
}

// A cookie carrying a control byte or a lone CR (the line feed already ends the head line) is
// refused by the jar, and the next request head holds exactly the lines the client writes.
TEST(HostileServer, CookieWithControlBytesNeverReachesARequestHead) {
    ScriptServer server;
    server.addReply(Reply::whole("HTTP/1.0 200 OK\r\n"
                                 "Set-Cookie: a=1\rX-Forged: yes\r\n"
                                 "Set-Cookie: b=2\x01\r\n"
                                 "Set-Cookie: c=3\tX\r\n"
                                 "Set-Cookie: good=4\r\n\r\n"));
    TCookie jar;
    THttpCli http;
    Recorder rec(http);
    http.OnCookie = [&](THttpCli& s, const std::string& data, bool&) {
        jar.addCookie(s.HeaderHost(), data);
    };
    http.URL = server.url("/");
    http.GetASync();
    ASSERT_TRUE(rec.waitDone(1, 10s));
    EXPECT_EQ(jar.cookiesFor("127.0.0.1", false), "good=4");

    // Even a Cookie property holding line breaks is sent as one line.
    http.Cookie = jar.cookiesFor("127.0.0.1", false) + "\r\nX-Forged: yes\rY: z";
    http.GetASync();
    ASSERT_TRUE(rec.waitDone(2, 10s));
    const std::string head = headOf(server.requests().at(1));
    EXPECT_TRUE(contains(head, "\r\nCookie: good=4X-Forged: yesY: z\r\n\r\n")) << head;
    EXPECT_EQ(head.find('\r'), head.find("\r\n"));
    for (std::size_t at = head.find('\r'); at != std::string::npos; at = head.find('\r', at + 1))
        EXPECT_EQ(head[at + 1], '\n') << "a CR not ending a line at " << at;
}

// A relocation whose target holds a lone CR (the only line-break byte a head line can carry)
// never splits the next request line; its blank goes out encoded.
TEST(HostileServer, RelocationTargetNeverSplitsTheRequestLine) {
    ScriptServer server;
    server.addReply(Reply::whole("HTTP/1.0 302 Found\r\nLocation: /a\rX-Forged: 1\r\n\r\n"));
    server.addReply(Reply::whole("HTTP/1.0 200 OK\r\n\r\nthere"));
    THttpCli http;
    Recorder rec(http);
    http.URL = server.url("/start");
    http.GetASync();
    ASSERT_TRUE(rec.waitDone(1, 10s));
    ASSERT_EQ(server.requests().size(), 2u);
    EXPECT_EQ(server.requests()[1].substr(0, server.requests()[1].find("\r\n")),
              "GET /aX-Forged:%201 HTTP/1.0");
}

// A relocation goes only where a link could go. Any scheme but http (https only with secure
// sites on) ends the request with its own error, and nothing more is asked of any server: no
// https as plain text on another port, no ftp or file turned into an http request.
TEST(HostileServer, RelocationToAnotherSchemeIsRefused) {
    struct Case {
        const char* name;
        std::string location;
        bool secureSites;
    };
    const Case cases[] = {
        {"https while secure sites are off", "https://127.0.0.1:1/x", false},
        {"ftp", "ftp://127.0.0.1/pub/a.jpg", false},
        {"gopher", "gopher://127.0.0.1:70/1", false},
        {"file with a host", "file://127.0.0.1/etc/passwd", false},
        {"file on this machine", "file:///etc/passwd", false},
        {"file in capitals, secure sites on", "FILE:///etc/passwd", true},
        {"mailto", "mailto:someone@127.0.0.1", false},
        {"javascript", "javascript:alert(1)", false},
        {"a name with a colon", "localhost:8080/page", false},
    };
    for (const Case& c : cases) {
        ScriptServer server;
        server.addReply(Reply::whole("HTTP/1.0 302 Found\r\nLocation: " + c.location + "\r\n\r\n"));
        server.addReply(Reply::whole("HTTP/1.0 200 OK\r\n\r\nfetched"));
        THttpCli http;
        Recorder rec(http);
        http.SecureSites = c.secureSites;
        http.Cookie = "session=1";
        http.URL = server.url("/start");
        http.GetASync();
        ASSERT_TRUE(rec.waitDone(1, 10s)) << c.name;
        EXPECT_EQ(rec.doneError, httpErrRelocationRefused) << c.name;
        EXPECT_EQ(http.ResponseCode(), 404) << c.name;
        EXPECT_EQ(http.ResponseText(), "Relocation refused:  " + c.location) << c.name;
        EXPECT_EQ(rec.count("LocationChange"), 0u) << c.name;
        EXPECT_EQ(rec.body, "") << c.name;
        pumpFor(20ms);
        EXPECT_EQ(server.requests().size(), 1u) << c.name << ": only the first request is sent";
    }

    // http in any letter case, and a path, are followed as before.
    for (const std::string location : {"HTTP://127.0.0.1:PORT/next", "/next"}) {
        ScriptServer server;
        server.addReply(Reply::whole(
            "HTTP/1.0 302 Found\r\nLocation: " +
            std::regex_replace(location, std::regex("PORT"), std::to_string(server.port())) +
            "\r\n\r\n"));
        server.addReply(Reply::whole("HTTP/1.0 200 OK\r\n\r\nfetched"));
        THttpCli http;
        Recorder rec(http);
        http.URL = server.url("/start");
        http.GetASync();
        ASSERT_TRUE(rec.waitDone(1, 10s)) << location;
        EXPECT_EQ(rec.doneError, 0) << location << ": " << http.ResponseText();
        EXPECT_EQ(rec.body, "fetched") << location;
    }
}

// Server credentials go to the host and port they were given for and nowhere else: not to
// another port of the same host a relocation names, not to a later request of the same client
// for another server; back on their own server they are sent again. Proxy credentials go only
// to a proxy.
TEST(HostileServer, CredentialsStayWithTheirServer) {
    ScriptServer site;
    ScriptServer otherPort; // same host, another port
    ScriptServer otherHost("127.0.0.3");
    otherPort.addReply(Reply::whole("HTTP/1.0 200 OK\r\n\r\nother port"));
    otherHost.addReply(Reply::whole("HTTP/1.0 200 OK\r\n\r\nother host"));
    site.setHandler([&](const std::string& head) {
        if (head.rfind("GET /away ", 0) == 0)
            return Reply::whole("HTTP/1.0 302 Found\r\nLocation: " + otherPort.url("/x") +
                                "\r\n\r\n");
        if (head.rfind("GET /back ", 0) == 0)
            return Reply::whole("HTTP/1.0 302 Found\r\nLocation: /home\r\n\r\n");
        return Reply::whole("HTTP/1.0 200 OK\r\n\r\nhome");
    });
    const std::string auth = "Authorization: Basic dTpw\r\n";
    const std::string siteAuthority = "127.0.0.1:" + std::to_string(site.port());

    THttpCli http;
    Recorder rec(http);
    http.ProxyUsername = "pu"; // no proxy: never sent
    http.ProxyPassword = "pp";

    // Given in the URL: a relocation to another port of the same host leaves them behind.
    http.URL = "http://u:p@" + siteAuthority + "/away";
    http.GetASync();
    ASSERT_TRUE(rec.waitDone(1, 10s));
    EXPECT_EQ(rec.body, "other port");
    EXPECT_TRUE(contains(site.requests().at(0), auth));
    EXPECT_FALSE(contains(otherPort.requests().at(0), "Authorization"));

    // Kept for later requests of their own server, relocations within it included...
    http.URL = site.url("/back");
    http.GetASync();
    ASSERT_TRUE(rec.waitDone(2, 10s));
    ASSERT_EQ(site.requests().size(), 3u);
    EXPECT_TRUE(contains(site.requests()[1], auth));
    EXPECT_TRUE(contains(site.requests()[2], auth));

    // ...but a request of the same client for another server goes without them.
    http.URL = otherHost.url("/y");
    http.GetASync();
    ASSERT_TRUE(rec.waitDone(3, 10s));
    EXPECT_EQ(rec.body, "other porthomeother host");
    EXPECT_FALSE(contains(otherHost.requests().at(0), "Authorization"));

    for (const auto& request : site.requests())
        EXPECT_FALSE(contains(request, "Proxy-Authorization"));
    EXPECT_FALSE(contains(otherPort.requests().at(0), "Proxy-Authorization"));
    EXPECT_EQ(http.Username, "u") << "the credentials themselves are kept";
}

// Credentials set as properties go only to the site CredentialSite names: none named, none
// sent; named for b, only b receives them.
TEST(HostileServer, CredentialPropertiesGoOnlyToTheirSite) {
    ScriptServer a;
    ScriptServer b("127.0.0.4");
    a.addReply(Reply::whole("HTTP/1.0 200 OK\r\n\r\na"));
    b.addReply(Reply::whole("HTTP/1.0 200 OK\r\n\r\nb"));
    const std::string auth = "Authorization: Basic dTpw\r\n";

    THttpCli http;
    Recorder rec(http);
    http.Username = "u";
    http.Password = "p";
    http.URL = a.url("/1");
    http.GetASync();
    ASSERT_TRUE(rec.waitDone(1, 10s));
    EXPECT_TRUE(http.CredentialSite.empty()) << "a request does not bind them to its server";
    http.URL = b.url("/2");
    http.GetASync();
    ASSERT_TRUE(rec.waitDone(2, 10s));
    EXPECT_FALSE(contains(a.requests().at(0), "Authorization"));
    EXPECT_FALSE(contains(b.requests().at(0), "Authorization"));

    http.CredentialSite = SiteOf(b.url("/"), false);
    http.URL = a.url("/3");
    http.GetASync();
    ASSERT_TRUE(rec.waitDone(3, 10s));
    http.URL = b.url("/4");
    http.GetASync();
    ASSERT_TRUE(rec.waitDone(4, 10s));
    EXPECT_FALSE(contains(a.requests().at(1), "Authorization"));
    EXPECT_TRUE(contains(b.requests().at(1), auth));
}

// A login given for an https site is that site's: the same host and port asked in plain http
// (a page's link, or the same address with secure sites off) never receives it.
TEST(HostileServer, ALoginGivenOverTlsNeverGoesInPlainText) {
    ScriptServer plain;
    plain.addReply(Reply::whole("HTTP/1.0 200 OK\r\n\r\na"));
    plain.addReply(Reply::whole("HTTP/1.0 200 OK\r\n\r\nb"));
    THttpCli http;
    Recorder rec(http);
    http.Username = "u";
    http.Password = "p";
    http.SecureSites = true;
    http.CredentialSite = SiteOf("https://127.0.0.1:" + std::to_string(plain.port()) + "/", true);
    http.URL = plain.url("/page2.html");
    http.GetASync();
    ASSERT_TRUE(rec.waitDone(1, 10s));
    // Without secure sites the https address itself goes in plain text: not to its site either.
    http.SecureSites = false;
    http.URL = "https://127.0.0.1:" + std::to_string(plain.port()) + "/page3.html";
    http.GetASync();
    ASSERT_TRUE(rec.waitDone(2, 10s));
    for (const std::string& request : plain.requests())
        EXPECT_FALSE(contains(request, "Authorization")) << request;
}

// The Cookie header is chosen for the host a request starts with; a relocation to another
// host does not carry it there (an OnLocationChange handler may choose one for the new host).
TEST(HostileServer, CookieHeaderStaysWithItsHost) {
    ScriptServer other("127.0.0.5");
    other.addReply(Reply::whole("HTTP/1.0 200 OK\r\n\r\nthere"));
    ScriptServer site;
    site.setHandler([&](const std::string& head) {
        if (head.rfind("GET /away ", 0) == 0)
            return Reply::whole("HTTP/1.0 302 Found\r\nLocation: " + other.url("/x") + "\r\n\r\n");
        return Reply::whole("HTTP/1.0 302 Found\r\nLocation: /here\r\n\r\n");
    });

    THttpCli http;
    Recorder rec(http);
    http.Cookie = "sid=secret";
    http.URL = site.url("/away");
    http.GetASync();
    ASSERT_TRUE(rec.waitDone(1, 10s));
    EXPECT_TRUE(contains(site.requests().at(0), "\r\nCookie: sid=secret\r\n"));
    EXPECT_FALSE(contains(other.requests().at(0), "Cookie:"));

    http.OnLocationChange = [](THttpCli& s) { s.Cookie = "theirs=1"; };
    http.URL = site.url("/away");
    http.GetASync();
    ASSERT_TRUE(rec.waitDone(2, 10s));
    EXPECT_TRUE(contains(other.requests().at(1), "\r\nCookie: theirs=1\r\n"));
}

// The settings key holds the proxy password: whatever the umask, its file and directory are
// the owner's alone, when created and after every rewrite.
TEST(HostileServer, SettingsFileIsOwnerOnlyUnderAnyUmask) {
    namespace fs = std::filesystem;
    char pattern[] = "/tmp/vornak-hostile-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    const std::string file = dir + "/conf/settings.reg";
    const mode_t oldMask = ::umask(0);
    {
        vornak::platform::KeyFile key;
        ASSERT_TRUE(key.open(file, true)) << key.lastError();
        ASSERT_TRUE(key.writeText("ProxyPassword", "secret"));
    }
    ::umask(oldMask);
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat((dir + "/conf").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    fs::remove_all(dir);
}
