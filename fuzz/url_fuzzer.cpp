// URL splitting and the crawl's link resolution on any text.
//
// Input layout: byte 0 is the length of the page base (the first bytes after it); the rest is
// the link. ParseURL and NormalizeUrl also see the whole text. Checked besides the sanitizers:
// NormalizeUrl never lengthens a URL; a resolved link is absolute, fits the URL buffer, and a
// relative link never leaves the host of a well-formed base (one beginning "//" names its own).
#include "analysis/UrlText.h"
#include "net/HttpEncodings.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

using namespace vornak;

namespace {

void check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "url_fuzzer: %s\n", what);
        std::abort();
    }
}

// "http://" and a host with no slash, backslash, query, fragment, blank or control byte in
// it: what a crawl's page base looks like, however odd the host name.
bool wellFormedBase(const std::string& base) {
    if (!analysis::StartsWith(base, "http://") || base.size() <= 7) return false;
    const std::string host = analysis::HostPart(base).substr(7);
    if (host.empty()) return false;
    for (char c : host)
        if (c == '/' || c == '\\' || c == '?' || c == '#' || static_cast<unsigned char>(c) <= ' ')
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string whole(reinterpret_cast<const char*>(data), size);

    std::string proto, user, pass, host, port, path;
    net::ParseURL(whole, proto, user, pass, host, port, path);

    const std::string normal = analysis::NormalizeUrl(whole);
    check(normal.size() <= whole.size(), "NormalizeUrl lengthened a URL");
    analysis::CollapseSlashes(whole);

    if (size < 1) return 0;
    const std::size_t baseLen = std::min<std::size_t>(data[0], size - 1);
    const std::string base(whole.data() + 1, baseLen);
    const std::string link(whole.data() + 1 + baseLen, size - 1 - baseLen);

    const std::string resolved = analysis::ResolveLink(base, link);
    analysis::IsLinkTooLong(base, link);
    if (resolved.empty()) return 0;
    check(resolved.size() <= analysis::kMaxUrlChars, "resolved link longer than the URL buffer");
    const bool absoluteLink = analysis::StartsWith(link, "http://");
    if (absoluteLink) return 0;
    // A link beginning "//" names a host of its own, and takes the page's scheme.
    const bool namesHost = analysis::StartsWith(link, "//");
    if (wellFormedBase(base)) {
        check(analysis::StartsWith(resolved, "http://"), "resolved relative link is not absolute");
        check(namesHost || analysis::HostPart(resolved) == analysis::HostPart(base),
              "a relative link left the host of its page");
    }
    return 0;
}
