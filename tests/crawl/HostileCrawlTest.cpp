// Whole crawls against servers and pages that misbehave on purpose: every failing link is
// logged and the crawl goes on; no link writes outside the incoming directory or splits a
// request line; credentials go only to the site they were given for. (ImageIntakeTest covers
// the full disk, the unwritable directory and the overlong names.)

#include "Compress.h"
#include "EngineFixture.h"
#include "PictureFiles.h"
#include "SiteServer.h"

#include "analysis/ScanPage.h"
#include "analysis/UrlText.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

using namespace vornak::crawl;
using namespace vornak::test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

using Resource = SiteServer::Resource;

class HostileCrawl : public EngineFixture {
  protected:
    // Every file below `root`, as paths relative to it.
    static std::vector<std::string> filesBelow(const std::string& root) {
        std::vector<std::string> found;
        for (const auto& entry : fs::recursive_directory_iterator(root))
            if (!entry.is_directory()) found.push_back(fs::relative(entry.path(), root).string());
        std::sort(found.begin(), found.end());
        return found;
    }
    static bool hasLine(const std::string& head, const std::string& prefix) {
        std::istringstream lines(head);
        for (std::string line; std::getline(lines, line);)
            if (line.rfind(prefix, 0) == 0) return true;
        return false;
    }
};

// --------------------------------------------------------------------------------------------
// A link that fails in any way is logged with its error and the crawl goes on.

struct FailingLink {
    const char* name;
    std::uint16_t error;
    const char* reason;
};

class FailingLinks : public HostileCrawl, public ::testing::WithParamInterface<FailingLink> {};

TEST_P(FailingLinks, AreLoggedAndTheCrawlGoesOn) {
    const FailingLink& c = GetParam();
    const std::string name = c.name;
    std::string headLines;
    for (int i = 0; i < 1200; ++i)
        headLines += "X-Pad: " + std::to_string(i) + "\r\n";

    // A small answer that inflates far past the page bound: the bound holds for the document,
    // not for the bytes sent.
    const std::string inflating =
        name == "InflatingBody" ? compressed(std::string(20 << 20, ' '), Wrapper::Gzip, 9) : "";

    ScriptServer bad; // answers the failing link
    bad.setHandler([&](const std::string&) {
        ScriptServer::Reply r;
        if (name == "RelocationLoop")
            r = ScriptServer::Reply::whole("HTTP/1.0 302 Found\r\nLocation: /bad.html\r\n\r\n");
        if (name == "RelocationToFile")
            r = ScriptServer::Reply::whole(
                "HTTP/1.0 302 Found\r\nLocation: file:///etc/passwd\r\n\r\n");
        if (name == "MalformedStatus")
            r = ScriptServer::Reply::whole("HTTP/1.1 OK\r\n\r\n<a href=x>");
        if (name == "HugeHeaderLine")
            r = ScriptServer::Reply::whole("HTTP/1.0 200 OK\r\nX: " + std::string(100000, 'a') +
                                           "\r\n\r\n");
        if (name == "EndlessHead")
            r = ScriptServer::Reply::whole("HTTP/1.0 200 OK\r\n" + headLines);
        if (name == "ClosedMidBody") {
            r = ScriptServer::Reply::whole("HTTP/1.0 200 OK\r\nContent-Length: 5000\r\n\r\n" +
                                           std::string(100, '<'));
            r.closeAfter = r.bytes.size() - 50;
        }
        if (name == "Stalled") r = ScriptServer::Reply::silent();
        // Far past the page bound, and the line stays open: only the bound can end it.
        // A small answer that inflates far past the page bound: the bound holds for the
        // document, not for the bytes sent.
        if (name == "InflatingBody")
            r = ScriptServer::Reply::whole("HTTP/1.0 200 OK\r\nContent-Encoding: gzip\r\n\r\n" +
                                           inflating);
        if (name == "EndlessBody")
            r = ScriptServer::Reply::whole("HTTP/1.0 200 OK\r\n\r\n" + std::string(3'000'000, ' '));
        r.keepOpen = name != "ClosedMidBody";
        return r;
    });
    std::string badUrl = bad.url("/bad.html");
    std::uint16_t closedPort = 0;
    if (name == "Refused") {
        ScriptServer gone;
        closedPort = gone.port();
        badUrl = "http://127.0.0.1:" + std::to_string(closedPort) + "/bad.html";
    }
    if (name == "UnknownHost") badUrl = "http://nosuch.invalid/bad.html";

    ScriptServer site;
    site.setHandler([&](const std::string& head) {
        if (head.rfind("GET /index.html ", 0) == 0)
            return ScriptServer::Reply::whole("HTTP/1.0 200 OK\r\n\r\nnext.html " + badUrl);
        return ScriptServer::Reply::whole("HTTP/1.0 200 OK\r\n\r\n ");
    });
    opts().walkOffsite = false;
    engine->clientOptions().ReceiveTimeout = 300ms;
    engine->setBodyLimits(1'000'000, 1'000'000);
    ASSERT_TRUE(crawl(site.url("/index.html")));
    if (name == "EndlessBody" || name == "InflatingBody") {
        EXPECT_EQ(view.count("Body too large (over 1000000 bytes), request ended:  " + badUrl), 1);
    }

    EXPECT_EQ(view.count("Fetching link " + badUrl), 1);
    EXPECT_EQ(view.count("Error #" + std::to_string(c.error)), 1);
    EXPECT_EQ(view.count(std::string("Error reason:  ") + c.reason), 1);
    EXPECT_EQ(view.count("Fetching link " + site.url("/next.html")), 1) << "the crawl went on";
    EXPECT_TRUE(finished());
    EXPECT_TRUE(view.errors.empty());
}

void PrintTo(const FailingLink& c, std::ostream* os) {
    *os << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Crawl, FailingLinks,
    ::testing::Values(FailingLink{"Refused", 10061, "Connection refused (Error #10061)"},
                      FailingLink{"UnknownHost", 11001, "can't resolve hostname to IP address"},
                      FailingLink{"Stalled", 10060, "Timed out waiting for data"},
                      FailingLink{"RelocationLoop", 5, "Too many relocations"},
                      FailingLink{"RelocationToFile", 9, "Relocation refused:  file:///etc/passwd"},
                      FailingLink{"MalformedStatus", 7, "Invalid HTTP status line"},
                      FailingLink{"HugeHeaderLine", 4, "HTTP line too long"},
                      FailingLink{"EndlessHead", 6, "HTTP response head too large"},
                      FailingLink{"ClosedMidBody", 8,
                                  "Connection closed before the whole document arrived"},
                      FailingLink{"EndlessBody", 3, "Connection aborted on request"},
                      FailingLink{"InflatingBody", 3, "Connection aborted on request"}),
    [](const auto& row) { return std::string(row.param.name); });

// A picture whose server closes before the announced length arrived is not saved at all.
TEST_F(HostileCrawl, APictureCutShortIsNotSaved) {
    ScriptServer site;
    site.setHandler([&](const std::string& head) {
        if (head.rfind("GET /index.html ", 0) == 0)
            return ScriptServer::Reply::whole("HTTP/1.0 200 OK\r\n\r\ncut.jpg next.html");
        if (head.rfind("GET /cut.jpg ", 0) == 0) {
            auto r = ScriptServer::Reply::whole("HTTP/1.0 200 OK\r\nContent-Type: image/jpeg\r\n"
                                                "Content-Length: 4000\r\n\r\n" +
                                                std::string(4000, 'j'));
            r.closeAfter = r.bytes.size() - 1000;
            return r;
        }
        return ScriptServer::Reply::whole("HTTP/1.0 200 OK\r\n\r\n ");
    });
    ASSERT_TRUE(crawl(site.url("/index.html")));
    EXPECT_EQ(view.count("Error #8"), 1);
    EXPECT_EQ(view.count("Fetching link " + site.url("/next.html")), 1);
    EXPECT_TRUE(filesBelow(dir("in")).empty());
    EXPECT_TRUE(view.results.empty());
    EXPECT_TRUE(finished());
}

// --------------------------------------------------------------------------------------------
// Links written to escape: through the real page scanner, every picture lands inside the
// incoming directory under a plain name, and nothing else is written anywhere.

TEST_F(HostileCrawl, NoLinkWritesOutsideTheIncomingDirectory) {
    newEngine(vornak::analysis::ScanPage);
    SiteServer site;
    useProxy(site.port());
    site.page("http://a/d/index.html", "<img src=\"../../../../../../tmp/up.jpg\">"
                                       "<img src=\"..%2f..%2f..%2fenc.jpg\">"
                                       "<img src=\"%2e%2e/%2E%2E/dots.jpg\">"
                                       "<img src=\"..\\..\\..\\back.jpg\">"
                                       "<img src=\"C:\\evil\\drive.jpg\">"
                                       "<img src=\"c:colon.jpg\">"
                                       "<img src=\"http://a/x/..\">"
                                       "<img src=\"http://a/../../..\">"
                                       "<img src=\"/..%00.jpg\">"
                                       "<img src=\"...jpg\">");
    ASSERT_TRUE(crawl("http://a/d/index.html"));
    EXPECT_TRUE(finished());
    EXPECT_TRUE(view.errors.empty());

    const auto files = filesBelow(dir("in"));
    for (const std::string& f : files) {
        SCOPED_TRACE(f);
        EXPECT_EQ(f.find('/'), std::string::npos) << "no sub-directory";
        EXPECT_EQ(f.find('\\'), std::string::npos);
        EXPECT_EQ(f.find(':'), std::string::npos);
        EXPECT_NE(f, "..");
    }
    for (const std::string& saved : engine->savedFiles()) {
        EXPECT_EQ(fs::weakly_canonical(saved).parent_path(), fs::canonical(dir("in"))) << saved;
    }
    EXPECT_EQ(files.size(), engine->savedFiles().size());
    EXPECT_GE(files.size(), 5u) << "the harmless names were saved";
    // Nothing but the incoming and transfer directories appeared beside them.
    std::vector<std::string> top;
    for (const auto& entry : fs::directory_iterator(fs::path(dir("in")).parent_path()))
        top.push_back(entry.path().filename().string());
    std::sort(top.begin(), top.end());
    EXPECT_EQ(top, (std::vector<std::string>{"in", "keep"}));
}

// CR LF in a link, written as character references or raw, never splits a request line: the
// scanner does not decode references and ends a value at a raw line break, and the client
// sends a request line as one line whatever it holds.
TEST_F(HostileCrawl, LineBreaksInLinksNeverSplitARequestLine) {
    for (bool thorough : {false, true}) {
        SCOPED_TRACE(thorough ? "thorough reading" : "plain reading");
        cache.Clear();
        newEngine(vornak::analysis::ScanPage);
        opts().depth.choice = kDepthUpTo;
        setDepthBox(opts().depth, "2");
        opts().chkThorough = thorough;
        SiteServer site;
        useProxy(site.port());
        site.page("http://a/index.html", "<a href=\"p.html&#13;&#10;X-Forged:&#32;1\">a</a>"
                                         "<img src=\"x&#13;&#10;Host:&#32;evil&#13;&#10;.jpg\">"
                                         "<a href=\"q.html\r\nX-Raw: 1\">b</a>"
                                         "<a href=\"r.html\rX-Cr: 1\">c</a>"
                                         "<a href=r.html%0D%0AX-Enc:%201>d</a>"
                                         "<a href=\"s.html?a=\r\nX-Query: 1\">e</a>");
        ASSERT_TRUE(crawl("http://a/index.html"));
        EXPECT_TRUE(finished());

        const auto heads = site.heads();
        EXPECT_GE(heads.size(), 5u);
        for (const std::string& head : heads) {
            SCOPED_TRACE(head);
            EXPECT_FALSE(hasLine(head, "X-"));
            EXPECT_EQ(std::count(head.begin(), head.end(), '\n'),
                      std::count(head.begin(), head.end(), '\r'));
            std::size_t hosts = 0;
            std::istringstream lines(head);
            for (std::string line; std::getline(lines, line);)
                hosts += line.rfind("Host:", 0) == 0;
            EXPECT_EQ(hosts, 1u);
        }
    }
}

// Bytes a server chose reach neither the terminal nor a request line raw: the log and the
// status show control bytes escaped, the request line carries them percent-encoded.
TEST_F(HostileCrawl, ServerBytesAreEscapedInTheLogAndEncodedOnTheWire) {
    const std::string odd = "/nonutf\xff\xfe|\x1b[2J.html";
    ScriptServer site;
    site.setHandler([&](const std::string& head) {
        if (head.rfind("GET /index.html ", 0) == 0)
            return ScriptServer::Reply::whole(
                "HTTP/1.0 200 OK\r\nSet-Cookie: t=\x1b]0;owned\x07\r\n\r\n" + odd + " /moved.html");
        if (head.rfind("GET /moved.html ", 0) == 0)
            return ScriptServer::Reply::whole(
                "HTTP/1.0 302 Found\r\nLocation: ftp://h/\x1b]0;x\x07\r\n\r\n");
        return ScriptServer::Reply::whole("HTTP/1.0 200 OK\r\n\r\n ");
    });
    ASSERT_TRUE(crawl(site.url("/index.html")));
    EXPECT_TRUE(finished());

    const auto requests = site.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[1].substr(0, requests[1].find("\r\n")),
              "GET /nonutf%FF%FE%7C%1B[2J.html HTTP/1.0");

    EXPECT_EQ(view.count("Received cookie:  t=\\x1B]0;owned\\x07"), 1);
    EXPECT_EQ(view.count("Fetching link " + site.url("/nonutf\\xFF\\xFE|\\x1B[2J.html")), 1);
    EXPECT_EQ(view.count("Error reason:  Relocation refused:  ftp://h/\\x1B]0;x\\x07"), 1);
    std::vector<std::string> shown = view.allLog;
    shown.insert(shown.end(), view.statuses.begin(), view.statuses.end());
    for (const std::string& line : shown)
        EXPECT_TRUE(std::none_of(line.begin(), line.end(), [](char c) {
            return static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F;
        })) << line;
}

// A picture sent chunked and compressed is saved as the picture itself, byte for byte.
TEST_F(HostileCrawl, AChunkedCompressedPictureIsSavedDecoded) {
    const std::string picture = makeJpeg(64, 48);
    ScriptServer site;
    site.setHandler([&](const std::string& head) {
        if (head.rfind("GET /index.html ", 0) == 0)
            return ScriptServer::Reply::whole("HTTP/1.0 200 OK\r\n\r\npic.jpg");
        auto r = ScriptServer::Reply::whole(
            "HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\nTransfer-Encoding: chunked\r\n"
            "Content-Encoding: gzip\r\n\r\n" +
            chunked(compressed(picture, Wrapper::Gzip), {100, 7}));
        r.keepOpen = true; // the last chunk ends it
        return r;
    });
    engine->clientOptions().ReceiveTimeout = 60s;
    ASSERT_TRUE(crawl(site.url("/index.html")));
    EXPECT_TRUE(finished());
    EXPECT_EQ(filesBelow(dir("in")), std::vector<std::string>{"pic.jpg"});
    std::ifstream saved(dir("in") + "/pic.jpg", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(saved)), {});
    EXPECT_TRUE(bytes == picture) << bytes.size() << " bytes saved";
}

// --------------------------------------------------------------------------------------------
// Credentials

// Credentials given for the start site (the headless command's --user) go to that site only,
// never to the other sites its pages link to; proxy credentials go to the proxy with every
// request.
TEST_F(HostileCrawl, SiteCredentialsGoOnlyToTheirSite) {
    SiteServer site;
    useProxy(site.port());
    settings.program.ProxyUsername = "pu";
    settings.program.ProxyPassword = "pp";
    engine->giveStartLogin({"u", "p"});
    opts().walkOffsite = false;
    site.page("http://a/index.html", "http://b/p.jpg q.jpg http://b/page.html next.html");
    site.page("http://a/next.html", " ");
    site.page("http://b/page.html", " ");
    ASSERT_TRUE(crawl("http://a/index.html"));
    EXPECT_TRUE(finished());

    const auto requests = site.requests();
    const auto heads = site.heads();
    ASSERT_EQ(requests.size(), 5u);
    for (std::size_t i = 0; i < requests.size(); ++i) {
        SCOPED_TRACE(requests[i]);
        const bool toA = requests[i].rfind("http://a/", 0) == 0;
        EXPECT_EQ(hasLine(heads[i], "Authorization: Basic dTpw"), toA);
        EXPECT_TRUE(hasLine(heads[i], "Proxy-Authorization: Basic cHU6cHA="));
    }
}

// Credentials typed into the login prompt belong to the site that asked for them, also when it
// is not the start site (here the start page relocates to it): the crawl starts again and
// sends them there, and only there.
TEST_F(HostileCrawl, LoginCredentialsGoToTheSiteThatAsked) {
    // A proxy for sites a and b; b's private page wants u:p.
    ScriptServer proxy;
    std::mutex mutex;
    std::vector<std::string> heads;
    proxy.setHandler([&](const std::string& head) {
        {
            std::lock_guard lock(mutex);
            heads.push_back(head);
        }
        const auto is = [&](const char* url) {
            return head.rfind(std::string("GET ") + url + " ", 0) == 0;
        };
        std::string body = " ";
        if (is("http://a/index.html"))
            return ScriptServer::Reply::whole(
                "HTTP/1.0 302 Found\r\nLocation: http://b/private.html\r\n\r\n");
        if (is("http://b/private.html")) {
            if (!hasLine(head, "Authorization: Basic dTpw"))
                return ScriptServer::Reply::whole("HTTP/1.0 401 Unauthorized\r\n\r\n");
            body = "http://a/more.html";
        }
        return ScriptServer::Reply::whole("HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n" +
                                          body);
    });
    useProxy(proxy.port());
    opts().walkOffsite = false;
    opts().chkSkipPasswordSites = false;
    opts().depth.choice = kDepthUpTo;
    setDepthBox(opts().depth, "3");
    view.loginAnswers.push_back(Credentials{"u", "p"});
    ASSERT_TRUE(crawl("http://a/index.html"));
    EXPECT_EQ(view.logins, 1);
    EXPECT_TRUE(finished());

    std::lock_guard lock(mutex);
    bool moreFetched = false;
    int sentToB = 0;
    for (const std::string& head : heads) {
        const std::string line = head.substr(0, head.find("\r\n"));
        SCOPED_TRACE(line);
        const bool toB = line.rfind("GET http://b/", 0) == 0;
        const bool sent = hasLine(head, "Authorization: Basic dTpw");
        if (!toB) {
            EXPECT_FALSE(sent);
        }
        sentToB += toB && sent;
        moreFetched = moreFetched || line == "GET http://a/more.html HTTP/1.0";
    }
    EXPECT_EQ(sentToB, 1) << "the site that asked receives them after the new start";
    EXPECT_TRUE(moreFetched) << "the crawl went on to the first site after the log-in";
}

// --------------------------------------------------------------------------------------------
// Inputs the fuzz targets failed on, kept in tests/data/fuzz-regressions/<target>/ and replayed
// here through the same code with the same checks.

std::vector<std::string> fuzzFixtures(const std::string& target) {
    std::vector<std::string> inputs;
    const fs::path dirPath = fs::path(VORNAK_TEST_DATA_DIR) / "fuzz-regressions" / target;
    for (const auto& entry : fs::directory_iterator(dirPath)) {
        std::ifstream in(entry.path(), std::ios::binary);
        inputs.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    EXPECT_FALSE(inputs.empty()) << dirPath;
    return inputs;
}

// The scanner's input: the first byte holds the options and the click number, the rest is the
// page (the lowest bit of its last byte: the thorough reading); every queued link must be
// absolute. Each fixture is read both ways besides.
TEST(FuzzRegressions, ScannedLinksStayAbsolute) {
    struct Host : vornak::analysis::ScanHost {
        vornak::analysis::ScanOptions options;
        vornak::analysis::PendingQueue queue;
        vornak::analysis::ScanOptions scanOptions() const override { return options; }
        void LogLine(const std::string&) override {}
        vornak::analysis::PendingQueue& pendingQueue() override { return queue; }
    };
    for (const std::string& input : fuzzFixtures("scan_page_fuzzer")) {
        ASSERT_FALSE(input.empty());
        const auto bits = static_cast<unsigned char>(input[0]);
        Host host;
        const int mode = bits & 3;
        host.options.onlyOneClickAway = mode == 1;
        host.options.onlyTwoClicksAway = mode == 2;
        host.options.onlyThreeClicksAway = mode == 3;
        host.options.avi = bits & 4;
        host.options.mpg = bits & 8;
        host.options.extraLevel = bits & 16;
        host.options.thumbnails = bits & 32;
        std::string page = input.substr(1);
        std::replace(page.begin(), page.end(), '\0', ' ');
        for (bool thorough : {false, true}) {
            host.options.thorough = thorough;
            host.queue.clear();
            vornak::analysis::ScanPage(host, page, bits >> 6, "http://fuzz.test/dir");
            for (const std::string& url : host.queue.urls())
                EXPECT_TRUE(vornak::analysis::StartsWith(url, "http://")) << url;
        }
    }
}

// The URL input: the first byte is the length of the page base that follows, the rest the link.
// Normalising the whole input never lengthens it, and a resolved link fits the URL buffer.
// A relative link never leaves its page's host.
TEST(FuzzRegressions, RelativeLinksKeepTheirPagesHost) {
    using vornak::analysis::HostPart;
    for (const std::string& input : fuzzFixtures("url_fuzzer")) {
        ASSERT_FALSE(input.empty());
        const std::size_t baseLen =
            std::min<std::size_t>(static_cast<unsigned char>(input[0]), input.size() - 1);
        const std::string base = input.substr(1, baseLen);
        const std::string link = input.substr(1 + baseLen);
        EXPECT_LE(vornak::analysis::NormalizeUrl(input).size(), input.size()) << input;
        const std::string resolved = vornak::analysis::ResolveLink(base, link);
        SCOPED_TRACE(base + " + " + link + " = " + resolved);
        EXPECT_LE(resolved.size(), vornak::analysis::kMaxUrlChars);
        if (!resolved.empty()) {
            EXPECT_EQ(HostPart(resolved), HostPart(base));
        }
    }
    // What both fixtures came down to: a host spelt ".." was folded away as a parent directory
    // whenever the path after it was short, taking the scheme's slashes with it.
    EXPECT_EQ(vornak::analysis::NormalizeUrl("http://../x"), "http://../x");
    EXPECT_EQ(vornak::analysis::ResolveLink("http://h/d", "http://../x.jpg"), "http://../x.jpg");
    EXPECT_EQ(vornak::analysis::ResolveLink("http://..", "x"), "http://../x");
}

} // namespace
