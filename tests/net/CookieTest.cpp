#include "net/Cookie.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using vornak::net::TCookie;

namespace {

struct Received {
    std::string host;
    std::string text;
};

struct Lookup {
    std::string host;
    std::string expected; // the Cookie header value
};

struct CookieCase {
    const char* name;
    std::vector<Received> received;
    std::vector<Lookup> lookups;
};

const CookieCase kCases[] = {
    {"EmptyJarGivesEmptyHeader", {}, {{"x.y", ""}, {"", ""}}},
    {"NameAndValueUpToFirstSemicolon",
     {{"x.y", "id=7; path=/"}, {"x.y", "lang=en; path=/"}},
     {{"x.y", "id=7; lang=en"}}},
    {"SubdomainReceivesParentsCookies",
     {{"x.y", "id=7; path=/"}, {"x.y", "lang=en; path=/"}},
     {{"w.x.y", "id=7; lang=en"}, {"a.b.x.y", "id=7; lang=en"}}},
    // A host that merely contains the stored host is someone else's.
    {"ContainingButForeignHostGetsNothing",
     {{"x.y", "id=7"}},
     {{"evilx.y", ""}, {"x.y.other", ""}, {"wx.y", ""}, {"y", ""}}},
    {"SameNameAgainReplacesValueInPlace",
     {{"x.y", "id=7; path=/"}, {"x.y", "lang=en; path=/"}, {"x.y", "id=8; path=/"}},
     {{"x.y", "id=8; lang=en"}}},
    {"SameNameFromTwoHostsIsTwoCookies",
     {{"a.x.y", "id=1"}, {"x.y", "id=2"}},
     {{"a.x.y", "id=1; id=2"}, {"x.y", "id=2"}, {"b.x.y", "id=2"}}},
    {"HostAndNameCompareWithCase",
     {{"x.y", "id=1"}, {"x.y", "ID=2"}, {"X.Y", "id=3"}},
     {{"x.y", "id=1; ID=2"}, {"X.Y", "id=3"}}},
    {"BareNameValueRunsToEnd", {{"x.y", "id=7"}, {"x.y", "e="}}, {{"x.y", "id=7; e="}}},
    {"NoEqualsGivesEmptyNameAndTextBeforeSemicolon", {{"x.y", "flag; secure"}}, {{"x.y", "=flag"}}},
    {"NoEqualsNoSemicolonGivesEmptyValue", {{"x.y", "flag"}}, {{"x.y", "="}}},
    {"SemicolonBeforeEqualsGivesEmptyValue", {{"x.y", "a;b=c"}}, {{"x.y", "a;b="}}},
    {"ValueKeepsFurtherEquals", {{"x.y", "q=a=b; path=/"}}, {{"x.y", "q=a=b"}}},
    {"EmptyStoredHostNeverMatches", {{"", "id=7"}}, {{"", ""}, {"x.y", ""}}},
    // Through a proxy the client's host is the proxy's: the cookie stays with the proxy's name.
    {"CookieViaProxyStaysWithProxyHost",
     {{"proxy.lan", "sid=1"}},
     {{"proxy.lan", "sid=1"}, {"site.example", ""}}},
};

class CookieStore : public ::testing::TestWithParam<CookieCase> {};

TEST_P(CookieStore, HeaderForEachHost) {
    const CookieCase& c = GetParam();
    TCookie jar;
    for (const auto& r : c.received)
        jar.addCookie(r.host, r.text);
    for (const auto& l : c.lookups)
        EXPECT_EQ(jar.cookiesFor(l.host, true), l.expected) << "host " << l.host;
    EXPECT_EQ(jar.names().size(), jar.values().size());
    EXPECT_EQ(jar.names().size(), jar.hosts().size());
}

void PrintTo(const CookieCase& c, std::ostream* os) {
    *os << c.name;
}

INSTANTIATE_TEST_SUITE_P(Table, CookieStore, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<CookieCase>& row) {
                             return std::string(row.param.name);
                         });

TEST(CookieStoreHostile, ControlBytesAndOverlongTextsAreRefused) {
    const std::pair<const char*, std::string> refused[] = {
        {"CR LF", "a=b\r\nX-Injected: 1"},
        {"LF", "a=b\n"},
        {"NUL", std::string("a=b\0c", 5)},
        {"TAB", "a=\tb"},
        {"DEL", "a=b\x7f"},
        {"control byte in attributes", "a=b; path=/\r"},
        {"overlong", "a=" + std::string(TCookie::MaxCookieText - 1, 'v')},
    };
    TCookie jar;
    for (const auto& [what, text] : refused) {
        jar.addCookie("x.y", text);
        EXPECT_EQ(jar.count(), 0u) << what;
    }
    jar.addCookie("x.y",
                  "a=" + std::string(TCookie::MaxCookieText - 2, 'v')); // exactly at the bound
    EXPECT_EQ(jar.count(), 1u);
    jar.addCookie("x.y", "a=b\r\n"); // a refused text does not replace a stored one either
    EXPECT_EQ(jar.values()[0].size(), TCookie::MaxCookieText - 2);
}

TEST(CookieStoreHostile, FloodFromOneHostKeepsItsNewestCookies) {
    TCookie jar;
    jar.addCookie("other.y", "keep=1");
    for (int i = 0; i < 10000; ++i)
        jar.addCookie("x.y", "n" + std::to_string(i) + "=v");
    ASSERT_EQ(jar.count(), TCookie::MaxCookiesPerHost + 1);
    EXPECT_EQ(jar.cookiesFor("other.y", false), "keep=1");
    EXPECT_EQ(jar.names()[1], "n" + std::to_string(10000 - TCookie::MaxCookiesPerHost));
    EXPECT_EQ(jar.names().back(), "n9999");
    // A known name is still replaced in place, not appended.
    jar.addCookie("x.y", "n9999=w");
    EXPECT_EQ(jar.count(), TCookie::MaxCookiesPerHost + 1);
    EXPECT_EQ(jar.values().back(), "w");
}

TEST(CookieStoreHostile, FloodOverManyHostsDropsOldestOverall) {
    TCookie jar;
    const int hosts = 2 * TCookie::MaxCookies / TCookie::MaxCookiesPerHost; // twice the total bound
    for (int h = 0; h < hosts; ++h)
        for (std::size_t i = 0; i < TCookie::MaxCookiesPerHost; ++i)
            jar.addCookie("h" + std::to_string(h) + ".y", "n" + std::to_string(i) + "=v");
    EXPECT_EQ(jar.count(), TCookie::MaxCookies);
    EXPECT_EQ(jar.cookiesFor("h0.y", false), "");
    EXPECT_EQ(jar.hosts().front(), "h" + std::to_string(hosts / 2) + ".y");
    EXPECT_EQ(jar.hosts().back(), "h" + std::to_string(hosts - 1) + ".y");
}

} // namespace

// A cookie set with the Secure attribute (any case, among other attributes) is left out of a
// request in plain text and offered over TLS; the host-only lookup still offers every cookie.
TEST(CookieStoreSecure, SecureCookiesGoOnlyOverTls) {
    TCookie jar;
    jar.addCookie("x.y", "plain=1; path=/");
    jar.addCookie("x.y", "token=2; Path=/; secure; HttpOnly");
    jar.addCookie("x.y", "look=3; path=/secure-area"); // "secure" inside a value is no flag
    jar.addCookie("x.y", "alike=4; Secured");          // nor is a longer attribute
    EXPECT_EQ(jar.cookiesFor("x.y", false), "plain=1; look=3; alike=4");
    EXPECT_EQ(jar.cookiesFor("w.x.y", true), "plain=1; token=2; look=3; alike=4");
    // By address: only an https address fetched over TLS (secure sites on) carries it; without
    // secure sites an https address is asked for in plain text, and it stays home.
    EXPECT_EQ(jar.cookiesForUrl("https://x.y/a", true), "plain=1; token=2; look=3; alike=4");
    EXPECT_EQ(jar.cookiesForUrl("https://x.y/a", false), "plain=1; look=3; alike=4");
    EXPECT_EQ(jar.cookiesForUrl("http://x.y/a", true), "plain=1; look=3; alike=4");
    EXPECT_EQ(jar.cookiesForUrl("HTTPS://x.y:8443/a", true), "plain=1; token=2; look=3; alike=4");

    jar.addCookie("x.y", "token=5"); // set again without the attribute: no longer TLS-only
    EXPECT_EQ(jar.cookiesFor("x.y", false), "plain=1; token=5; look=3; alike=4");
}
