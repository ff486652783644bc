/*
 * Checks SaveDirectoryFor against a table of save directory, URL and site-folder flag. With the
 * flag set, the rows expect the host (and any port) after a single slash, whatever the scheme's
 * case and whether it is typed at all. An ending slash is not doubled, an empty save directory
 * yields a root path, and the save directory itself is kept as typed.
 */
#include "crawl/SaveDirectory.h"

#include <gtest/gtest.h>

#include <string>

using vornak::crawl::SaveDirectoryFor;

namespace {

TEST(SaveDirectory, IsTheSaveDirectoryWithTheSiteFolderWhenAsked) {
    const struct {
        const char* name;
        const char* saveDir;
        const char* url;
        bool withSite;
        const char* expected;
    } rows[] = {
        {"SiteFolder", "/pics", "http://host/a/b.html", true, "/pics/host"},
        {"SaveDirEndsInSlash", "/pics/", "http://host/a", true, "/pics/host"},
        {"SchemeInCapitals", "/home/u/My Images", "HTTP://Pics.Example.com/a/b.html", true,
         "/home/u/My Images/Pics.Example.com"},
        {"SecureSite", "/pics", "https://host:8443/a", true, "/pics/host:8443"},
        {"SecureSchemeInCapitals", "/pics", "HTTPS://host/a", true, "/pics/host"},
        {"NoSchemeTyped", "/pics", "host/x", true, "/pics/host"},
        {"NoSchemeNoPath", "/home/u/My Images/", "pics.example.com", true,
         "/home/u/My Images/pics.example.com"},
        {"EmptySaveDir", "", "pics.example.com/x", true, "/pics.example.com"},
        {"SiteFolderOff", "/pics", "http://host/a", false, "/pics"},
        {"LocalPathUntouched", "/a//b/../c", "http://host/", true, "/a//b/../c/host"},
    };
    // The row's name labels any failing comparison, so one loop reports each case separately.
    for (const auto& r : rows)
        EXPECT_EQ(SaveDirectoryFor(r.saveDir, r.url, r.withSite), r.expected) << r.name;
}

} // namespace
