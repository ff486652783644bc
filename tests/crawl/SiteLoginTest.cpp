// A password goes only to the site it was given for, and a Secure cookie only over TLS: what
// reaches which server, with one request at a time, the default and eight at once, directly
// and through a proxy. Then the login questions: each names its site and realm, each site keeps
// its own login, and a protected picture is fetched with the login it asked for.

#include "CrawlRig.h"
#include "SiteServer.h"

#include "net/Site.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using namespace vornak::crawl;
using namespace vornak::test;

namespace {

using Resource = SiteServer::Resource;

const std::string kLogin = "Authorization: Basic VTpQ\r\n"; // U:P

bool carries(const std::string& head, const std::string& line) {
    return head.find("\r\n" + line) != std::string::npos;
}

// The requests a server received as (absolute URL, head) pairs.
std::vector<std::pair<std::string, std::string>> received(const SiteServer& server) {
    std::vector<std::pair<std::string, std::string>> all;
    const auto urls = server.requests();
    const auto heads = server.heads();
    for (std::size_t i = 0; i < urls.size() && i < heads.size(); ++i)
        all.emplace_back(urls[i], heads[i]);
    return all;
}

// A start page linking pages and pictures on its own site and on `others`; each page shows a
// picture of its own.
void buildSites(SiteServer& start, const std::string& home,
                const std::vector<std::string>& others) {
    std::string index = "<img src=" + home + "/a1.jpg> <a href=" + home + "/p.html>p</a> ";
    for (const std::string& other : others)
        index += "<img src=" + other + "/b1.jpg> <a href=" + other + "/page.html>page</a> ";
    start.page(home + "/index.html", index);
    start.page(home + "/p.html", "<img src=p1.jpg>");
}

// Through a proxy every request reaches one server: those for `home` carry the login, no other
// carries any. Returns how many went home.
std::size_t expectLoginOnlyHome(const SiteServer& proxy, const std::string& home) {
    std::size_t atHome = 0;
    for (const auto& [url, head] : received(proxy)) {
        const bool own = url.rfind(home, 0) == 0;
        atHome += own ? 1 : 0;
        EXPECT_EQ(carries(head, kLogin), own) << url;
        if (!own) {
            EXPECT_FALSE(carries(head, "Authorization:")) << url;
        }
    }
    return atHome;
}

void crawlWithLogin(CrawlRig& rig, const std::string& url) {
    CrawlOptions& options = rig.engine->options();
    options.walkOffsite = false; // offsite links are followed
    options.depth.choice = kDepthUpTo;
    setDepthBox(options.depth, "2");
    rig.engine->giveStartLogin({"U", "P"});
    ASSERT_TRUE(rig.crawl(url));
}

class LoginStaysHome : public ::testing::TestWithParam<int> {};

// Three servers: the start site, another host, and another port of the start site's host.
TEST_P(LoginStaysHome, DirectlyOnlyTheStartSiteGetsIt) {
    SiteServer home;
    SiteServer otherHost("127.0.0.2");
    SiteServer otherPort;
    const std::string homeSite = "http://127.0.0.1:" + std::to_string(home.port());
    const std::string hostSite = "http://127.0.0.2:" + std::to_string(otherHost.port());
    const std::string portSite = "http://127.0.0.1:" + std::to_string(otherPort.port());
    buildSites(home, homeSite, {hostSite, portSite});
    for (SiteServer* other : {&otherHost, &otherPort})
        other->page((other == &otherHost ? hostSite : portSite) + "/page.html", "<img src=o.jpg>");

    CrawlRig rig(home.port(), GetParam());
    rig.settings.program.UseProxy = false;
    crawlWithLogin(rig, homeSite + "/index.html");

    ASSERT_GE(home.requests().size(), 3u);
    for (const auto& [url, head] : received(home))
        EXPECT_TRUE(carries(head, kLogin)) << url;
    for (const SiteServer* other : {&otherHost, &otherPort}) {
        ASSERT_FALSE(other->requests().empty()) << "the other site was crawled";
        for (const auto& [url, head] : received(*other))
            EXPECT_FALSE(carries(head, "Authorization:")) << url;
    }
}

// Through a proxy every site's request goes to the same server: only the start site's carry it.
TEST_P(LoginStaysHome, ThroughAProxyOnlyTheStartSiteGetsIt) {
    SiteServer proxy;
    buildSites(proxy, "http://a.test", {"http://b.test", "http://a.test:81", "http://a.test.b"});
    for (const char* other : {"http://b.test", "http://a.test:81", "http://a.test.b"})
        proxy.page(std::string(other) + "/page.html", "<img src=o.jpg>");

    CrawlRig rig(proxy.port(), GetParam());
    crawlWithLogin(rig, "http://a.test/index.html");

    const std::size_t home = expectLoginOnlyHome(proxy, "http://a.test/");
    EXPECT_GE(home, 3u);
    EXPECT_GT(proxy.requests().size(), home) << "the other sites were crawled";
}

// Relocations between sites, asked for early or at their turn: each hop carries the login of
// its own site only, there and back again.
TEST_P(LoginStaysHome, ARelocationToAnotherSiteLeavesItHome) {
    SiteServer proxy;
    std::string index;
    for (int i = 0; i < 6; ++i) {
        const std::string n = std::to_string(i);
        index += "<img src=go" + n + ".jpg> <a href=p" + n + ".html>p</a> ";
        proxy.set(
            "http://a.test/go" + n + ".jpg",
            Resource{"302 Found", "text/html", "", "Location: http://b.test/pic" + n + ".jpg\r\n"});
        proxy.set("http://a.test/p" + n + ".html",
                  Resource{"301 Moved", "text/html", "",
                           "Location: http://b.test/away" + n + ".html\r\n"});
        proxy.set("http://b.test/away" + n + ".html",
                  Resource{"302 Found", "text/html", "",
                           "Location: http://a.test/back" + n + ".html\r\n"});
        proxy.page("http://a.test/back" + n + ".html", "<img src=home" + n + ".jpg>");
    }
    proxy.page("http://a.test/index.html", index);

    CrawlRig rig(proxy.port(), GetParam());
    crawlWithLogin(rig, "http://a.test/index.html");

    const std::size_t home = expectLoginOnlyHome(proxy, "http://a.test/");
    EXPECT_EQ(received(proxy).size() - home, 12u)
        << "every relocation to the other site was followed";
}

// The same directly, over kept connections: a relocation to another server goes over a
// connection of that server, and a hop back home over one of home's, each with its own login.
TEST_P(LoginStaysHome, DirectlyARelocationToAnotherServerLeavesItHome) {
    SiteServer home;
    SiteServer other("127.0.0.2");
    const std::string homeSite = "http://127.0.0.1:" + std::to_string(home.port());
    const std::string otherSite = "http://127.0.0.2:" + std::to_string(other.port());
    std::string index;
    for (int i = 0; i < 6; ++i) {
        const std::string n = std::to_string(i);
        index += "<img src=go" + n + ".jpg> <a href=p" + n + ".html>p</a> ";
        home.set(homeSite + "/go" + n + ".jpg",
                 Resource{"302 Found", "text/html", "moved",
                          "Location: " + otherSite + "/pic" + n + ".jpg\r\n"});
        home.set(homeSite + "/p" + n + ".html",
                 Resource{"301 Moved", "text/html", "moved",
                          "Location: " + otherSite + "/away" + n + ".html\r\n"});
        other.set(otherSite + "/away" + n + ".html",
                  Resource{"302 Found", "text/html", "moved",
                           "Location: " + homeSite + "/back" + n + ".html\r\n"});
        home.page(homeSite + "/back" + n + ".html", "<img src=home" + n + ".jpg>");
    }
    home.page(homeSite + "/index.html", index);

    CrawlRig rig(home.port(), GetParam());
    rig.settings.program.UseProxy = false;
    crawlWithLogin(rig, homeSite + "/index.html");

    for (const auto& [url, head] : received(home))
        EXPECT_TRUE(carries(head, kLogin)) << url;
    EXPECT_EQ(received(other).size(), 12u) << "every relocation to the other server was followed";
    for (const auto& [url, head] : received(other))
        EXPECT_FALSE(carries(head, "Authorization:")) << url;
    EXPECT_GE(received(home).size(), 19u);
}

// A cookie the server marked Secure never goes back over plain http, wherever it was set.
TEST_P(LoginStaysHome, ASecureCookieNeverGoesInPlainText) {
    SiteServer site;
    const std::string home = "http://127.0.0.1:" + std::to_string(site.port());
    site.set(home + "/index.html",
             Resource{"200 OK", "text/html",
                      "<img src=a.jpg> <a href=p.html>p</a> <a href=q.html>q</a>",
                      "Set-Cookie: s=1; Secure\r\nSet-Cookie: p=2\r\n"});
    site.page(home + "/p.html", "<img src=b.jpg>");
    site.page(home + "/q.html", "<img src=c.jpg>");

    CrawlRig rig(site.port(), GetParam());
    rig.settings.program.UseProxy = false;
    ASSERT_TRUE(rig.crawl(home + "/index.html"));

    const auto all = received(site);
    ASSERT_GE(all.size(), 4u);
    for (const auto& [url, head] : all)
        EXPECT_EQ(head.find("s=1"), std::string::npos) << url;
    // The plain cookie does go back: the store works, it only keeps the Secure one home.
    EXPECT_TRUE(carries(all.back().second, "Cookie: p=2\r\n")) << all.back().second;
    for (const std::string& line : rig.view.allLog)
        EXPECT_EQ(line.find("Sending cookie:  s=1"), std::string::npos) << line;
}

std::string connectionsName(const ::testing::TestParamInfo<int>& row) {
    return "at" + std::to_string(row.param);
}

INSTANTIATE_TEST_SUITE_P(Connections, LoginStaysHome, ::testing::Values(1, kDefaultConnections, 8),
                         connectionsName);

// Two protected sites in one crawl: each question names its site and realm, each is asked
// once, each site's requests carry its own login only, and the protected picture that asked
// for a login is fetched with it.
TEST(LoginQuestions, EachSiteIsAskedOnceAndKeepsItsOwnLogin) {
    SiteServer a;
    SiteServer b("127.0.0.2");
    const std::string siteA = "http://127.0.0.1:" + std::to_string(a.port());
    const std::string siteB = "http://127.0.0.2:" + std::to_string(b.port());
    a.page(siteA + "/index.html",
           "<img src=open.jpg> <img src=locked/secret.jpg> <a href=" + siteB + "/page.html>b</a>");
    a.requireLogin(siteA + "/locked/", "ua", "pa", "Realm A");
    b.requireLogin(siteB + "/", "ub", "pb", "Realm B");
    b.page(siteB + "/page.html", "<img src=b.jpg>");

    for (int connections : {1, kDefaultConnections}) {
        SCOPED_TRACE(connections);
        CrawlRig rig(a.port(), connections);
        rig.settings.program.UseProxy = false;
        CrawlOptions& options = rig.engine->options();
        options.walkOffsite = false; // offsite links are followed
        options.chkSkipPasswordSites = false;
        options.depth.choice = kDepthUpTo;
        setDepthBox(options.depth, "1");
        rig.view.loginAnswers = {Credentials{"ua", "pa"}, Credentials{"ub", "pb"}};
        ASSERT_TRUE(rig.crawl(siteA + "/index.html"));

        EXPECT_EQ(
            rig.view.loginQuestions,
            (std::vector<std::string>{"Login required for " + siteA + " (realm \"Realm A\").",
                                      "Login required for " + siteB + " (realm \"Realm B\")."}));
        const CrawlSeen seen = rig.seen();
        EXPECT_TRUE(seen.files.count("secret.jpg")) << "the picture that asked is fetched";
        EXPECT_TRUE(seen.files.count("b.jpg"));
        for (const auto& [url, head] : received(b))
            EXPECT_FALSE(carries(head, "Authorization: Basic dWE6cGE=")) << url; // ua:pa
        for (const auto& [url, head] : received(a))
            EXPECT_FALSE(carries(head, "Authorization: Basic dWI6cGI=")) << url; // ub:pb
    }
}

// Which site a login belongs to: the scheme the request travels by, the host in any case, and
// the port, named or the scheme's own.
TEST(SiteOfAddress, OneRuleForEveryLogin) {
    struct Row {
        const char* url;
        bool secureSites;
        const char* site;
    } rows[] = {
        {"http://Host.Example/a", false, "http://host.example:80"},
        {"http://host:8080/a", false, "http://host:8080"},
        {"https://host/a", true, "https://host:443"},
        {"HTTPS://host/a", true, "https://host:443"},
        {"https://host:8443/", true, "https://host:8443"},
        // Without secure sites an https address is asked for in plain text, on port 80.
        {"https://host/a", false, "http://host:80"},
        {"http://u:p@host:81/x", false, "http://host:81"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(vornak::net::SiteOf(row.url, row.secureSites).text(), row.site) << row.url;
    EXPECT_NE(vornak::net::SiteOf("https://host/", true),
              vornak::net::SiteOf("http://host:443/", true))
        << "a login given over TLS is not the plain site's";
}

} // namespace
