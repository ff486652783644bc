/*
 * Tests the scheme of raw URL text without regard to case and cuts out host parts by plain string
 * search; only HostOf parses the URL with ParseURL.
 */
#include "net/UrlScheme.h"

#include "net/HttpEncodings.h"

namespace vornak::net {

namespace {

bool startsWithAnyCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        // Only the text is folded, so each prefix must be given in lower case.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

} // namespace

bool IsHttpUrl(std::string_view url) {
    return startsWithAnyCase(url, "http://");
}

bool IsHttpsUrl(std::string_view url) {
    return startsWithAnyCase(url, "https://");
}

bool IsFetchedUrl(std::string_view url, bool secureSites) {
    return IsHttpUrl(url) || (secureSites && IsHttpsUrl(url));
}

std::size_t SchemeLength(std::string_view url) {
    return IsHttpsUrl(url) ? 8 : 7;
}

std::string HostPart(std::string_view url) {
    const std::size_t scheme = SchemeLength(url);
    // Text no longer than its scheme comes back whole, and so does a URL with no "/" after its
    // host.
    if (url.size() <= scheme) return std::string(url);
    return std::string(url.substr(0, url.find('/', scheme)));
}

std::string HostAndPort(std::string_view url) {
    std::string_view rest = url;
    if (IsHttpUrl(url) || IsHttpsUrl(url)) rest.remove_prefix(SchemeLength(url));
    return std::string(rest.substr(0, rest.find('/')));
}

std::string HostOf(const std::string& url) {
    std::string proto, user, pass, host, port, path;
    ParseURL(url, proto, user, pass, host, port, path);
    return host;
}

} // namespace vornak::net
