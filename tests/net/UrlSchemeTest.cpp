/*
 * Table-drives the URL scheme helpers: each row gives a URL and what every helper returns for it,
 * and a second test checks which URLs are fetched with secure sites on or off.
 */
#include "net/UrlScheme.h"

#include <gtest/gtest.h>

#include <string>

using namespace vornak::net;

namespace {

// Only https rows expect a scheme length of 8; every other row expects 7, even with no scheme or
// another scheme.
struct SchemeCase {
    const char* name;
    const char* url;
    bool http, https;
    std::size_t schemeLength;
    const char* hostPart;    // scheme and host
    const char* hostAndPort; // host without scheme
    const char* host;        // as the client reads it
};

// Scheme matching ignores case, as the HTTP and HtTpS rows show, while a scheme without its two
// slashes, as in http:x.html, counts as neither http nor https and yields an empty host.
const SchemeCase kSchemeCases[] = {
    {"Http", "http://h.org/a/b.jpg", true, false, 7, "http://h.org", "h.org", "h.org"},
    {"HttpsWithPort", "https://h.org:8443/x", false, true, 8, "https://h.org:8443", "h.org:8443",
     "h.org"},
    {"SchemeInCapitals", "HTTP://Host:81/x", true, false, 7, "HTTP://Host:81", "Host:81", "Host"},
    {"SecureInMixedCase", "HtTpS://Host", false, true, 8, "HtTpS://Host", "Host", "Host"},
    {"NoPath", "http://h", true, false, 7, "http://h", "h", "h"},
    {"SchemeOnly", "http://", true, false, 7, "http://", "", ""},
    {"NoScheme", "host/x/y", false, false, 7, "host/x/y", "host", "host"},
    {"OtherScheme", "ftp://h/x", false, false, 7, "ftp://h", "ftp:", "h"},
    {"SchemeWithoutSlashes", "http:x.html", false, false, 7, "http:x.html", "http:x.html", ""},
    {"Empty", "", false, false, 7, "", "", ""},
};

TEST(UrlScheme, SchemeSiteAndHostOfEachUrl) {
    for (const SchemeCase& c : kSchemeCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(IsHttpUrl(c.url), c.http);
        EXPECT_EQ(IsHttpsUrl(c.url), c.https);
        EXPECT_EQ(SchemeLength(c.url), c.schemeLength);
        EXPECT_EQ(HostPart(c.url), c.hostPart);
        EXPECT_EQ(HostAndPort(c.url), c.hostAndPort);
        EXPECT_EQ(HostOf(c.url), c.host);
    }
}

// http is fetched either way, https only when the second argument is true, and a URL without a
// full scheme is never fetched.
TEST(UrlScheme, HttpsIsFetchedOnlyWithSecureSites) {
    EXPECT_TRUE(IsFetchedUrl("HTTP://h/", false));
    EXPECT_FALSE(IsFetchedUrl("https://h/", false));
    EXPECT_TRUE(IsFetchedUrl("https://h/", true));
    EXPECT_FALSE(IsFetchedUrl("h/x", true));
    EXPECT_FALSE(IsFetchedUrl("http:/h", true));
}

} // namespace
