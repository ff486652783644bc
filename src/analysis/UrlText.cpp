#include "analysis/UrlText.h"

#include <algorithm>
#include <vector>

namespace vornak::analysis {

namespace {

bool isQuote(char c) {
    return c == '"' || c == '\'';
}

// Whether `prefix` begins at `pos` of `text`, letters compared in upper case.
bool matchesAt(std::string_view text, std::size_t pos, std::string_view prefix) {
    return pos <= text.size() && StartsWith(text.substr(pos), prefix);
}

bool endsWith(std::string_view text, std::string_view ending) {
    return text.size() >= ending.size() && matchesAt(text, text.size() - ending.size(), ending);
}

} // namespace

std::size_t SkipBlanks(std::string_view text, std::size_t pos) {
    while (pos < text.size() && IsBlank(text[pos]))
        ++pos;
    return pos;
}

std::size_t SkipBlanksAndQuotes(std::string_view text, std::size_t pos) {
    while (pos < text.size() && (IsBlank(text[pos]) || isQuote(text[pos])))
        ++pos;
    return pos;
}

std::string ReadAttributeValue(std::string_view text, std::size_t& pos) {
    if (pos < text.size() && isQuote(text[pos])) ++pos;
    const std::size_t start = pos;
    while (pos < text.size()) {
        const char c = text[pos];
        if (IsBlank(c) || c == '>' || isQuote(c)) break;
        ++pos;
    }
    return std::string(text.substr(start, pos - start));
}

long FindText(std::string_view text, std::string_view needle) {
    if (needle.size() > text.size()) return -1;
    if (needle.empty()) return 0;
    const std::size_t last = text.size() - needle.size();
    const char first = UpperAscii(needle[0]);
    for (std::size_t i = 0; i <= last; ++i)
        if (UpperAscii(text[i]) == first && matchesAt(text, i, needle)) return static_cast<long>(i);
    return -1;
}

long FindTag(std::string_view text, const std::array<std::string_view, 4>& names) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        for (std::string_view name : names) {
            const std::size_t after = i + name.size();
            if (after < text.size() && matchesAt(text, i, name) && IsBlank(text[after]))
                return static_cast<long>(i);
        }
    }
    return -1;
}

long FindSequence(std::string_view text, std::initializer_list<std::string_view> tokens) {
    std::size_t pos = 0;
    for (std::string_view token : tokens) {
        const long found = FindText(text.substr(pos), token);
        if (found < 0) return -1;
        pos = SkipBlanks(text, pos + static_cast<std::size_t>(found) + token.size());
    }
    // Ending exactly at the end of the text leaves no value to read: that counts as not found.
    if (pos >= text.size()) return -1;
    return static_cast<long>(pos);
}

bool SameHost(std::string_view a, std::string_view b) {
    return HostPart(a) == HostPart(b);
}

std::string PageBaseOf(std::string_view url) {
    const std::size_t slash = url.rfind('/');
    if (slash == std::string_view::npos) return std::string(url);
    if (slash == SchemeLength(url) - 1 && (net::IsHttpUrl(url) || net::IsHttpsUrl(url)))
        return std::string(url);
    return std::string(url.substr(0, slash));
}

std::string FileNameOfUrl(std::string_view url) {
    const std::size_t slash = url.rfind('/');
    return std::string(slash == std::string_view::npos ? url : url.substr(slash + 1));
}

std::string DirectoryOfUrl(std::string_view url) {
    // Without any slash there is no directory part.
    const std::size_t slash = url.rfind('/');
    return std::string(slash == std::string_view::npos ? std::string_view() : url.substr(0, slash));
}

bool IsHtmlType(std::string_view type) {
    std::string_view media = type.substr(0, std::min(type.find(';'), type.size()));
    while (!media.empty() && (media.back() == ' ' || media.back() == '\t'))
        media.remove_suffix(1);
    const auto is = [media](std::string_view wanted) {
        return media.size() == wanted.size() && StartsWith(media, wanted);
    };
    return is("text/html") || is("application/xhtml+xml");
}

std::string BodyType(std::string_view storedType, bool fromNetwork, std::string_view receivedType) {
    // A stored type describes a cached body; the client's type only what it just received.
    if (!storedType.empty()) return std::string(storedType);
    return fromNetwork ? std::string(receivedType) : std::string();
}

std::string SuffixedFileName(std::string_view name, int n) {
    const std::size_t dot = name.rfind('.');
    const std::size_t split = dot == std::string_view::npos || dot == 0 ? name.size() : dot;
    std::string result(name.substr(0, split));
    result += '-' + std::to_string(n);
    result += name.substr(split);
    return result;
}

std::string FileNameOfPath(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string SanitizeFileName(std::string_view name) {
    std::string kept;
    kept.reserve(name.size());
    for (char c : name) {
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        const bool digit = c >= '0' && c <= '9';
        if (letter || digit || c == '_' || c == '.') kept.push_back(c);
    }
    return kept;
}

std::string CollapseSlashes(std::string_view url) {
    std::string s(url);
    std::size_t i = SchemeLength(url);
    while (i + 1 < s.size()) {
        if (s[i] == '/' && s[i + 1] == '/')
            s.erase(i + 1, 1); // test the same position again
        else
            ++i;
    }
    return s;
}

namespace {

// Folds "." and ".." segments of the path `s[from, to)` as a browser does: "x/.." goes away
// with its segment, and a rooted path (one that begins with "/") never climbs above its root,
// so a ".." there is simply dropped. A path without a root keeps the ".." it cannot fold.
void FoldDotSegments(std::string& s, std::size_t from, std::size_t to) {
    const std::string_view path(s.data() + from, to - from);
    const bool rooted = !path.empty() && path[0] == '/';
    std::vector<std::string_view> kept;
    bool endsInDirectory = false;
    std::size_t begin = rooted ? 1 : 0;
    for (;;) {
        std::size_t slash = path.find('/', begin);
        const bool last = slash == std::string_view::npos;
        if (last) slash = path.size();
        const std::string_view segment = path.substr(begin, slash - begin);
        if (segment == "." || segment == "..") {
            // A last segment folded away leaves its directory: "a/b/.." is "a/". One that
            // cannot fold stays as it was written.
            if (segment == ".." && !kept.empty() && kept.back() != "..") {
                kept.pop_back();
                endsInDirectory = last;
            } else if (segment == ".." && !rooted) {
                kept.push_back(segment);
            } else {
                endsInDirectory = last;
            }
        } else {
            kept.push_back(segment);
        }
        if (last) break;
        begin = slash + 1;
    }
    std::string folded = rooted ? "/" : "";
    for (std::size_t k = 0; k < kept.size(); ++k) {
        if (k > 0) folded += '/';
        folded += kept[k];
    }
    if (endsInDirectory && !kept.empty()) folded += '/';
    s.replace(from, to - from, folded);
}

// The folding of NormalizeUrl, done on the caller's string.
void NormalizeInPlace(std::string& s) {
    // Doubled slashes: from index 7 on, one slash of each pair goes; positions in the last four
    // characters are never examined.
    const auto examined = [&s](std::size_t pos) {
        return pos != std::string::npos && pos + 4 < s.size();
    };
    for (std::size_t i = s.find('/', 7 < s.size() ? 7 : s.size()); examined(i);
         i = s.find('/', i + 1))
        if (s[i + 1] == '/') s.erase(i, 1);

    // Dot segments fold in the path only: after the host of an http(s) URL (nothing before the
    // path ever folds, so a host written ".." stays a host), and never in the query or the
    // fragment. Other text (a local directory) is a path as a whole.
    std::size_t from = 0;
    if (net::IsHttpUrl(s) || net::IsHttpsUrl(s)) {
        from = s.find('/', SchemeLength(s));
        if (from == std::string::npos) return;
    }
    // (Two searches for one character each: find_first_of tests every character against
    // the set, several times slower on every link of every page.)
    const std::size_t to = std::min({s.find('?', from), s.find('#', from), s.size()});
    // Most links hold no "/." at all: nothing to fold then.
    const std::string_view path(s.data() + from, to - from);
    if (path.find("/.") == std::string_view::npos && !StartsWith(path, "./") &&
        !StartsWith(path, "../"))
        return;
    FoldDotSegments(s, from, to);
}

} // namespace

std::string NormalizeUrl(std::string_view url) {
    std::string s(url);
    NormalizeInPlace(s);
    return s;
}

std::string EncodeBlanks(std::string_view url) {
    std::string encoded;
    encoded.reserve(url.size());
    for (char c : url) {
        if (c == ' ')
            encoded += "%20";
        else
            encoded += c;
    }
    return encoded;
}

namespace {

enum class LinkKind { Dropped, Absolute, SchemeRelative, RootRelative, Relative };

// Whether `link` begins with a scheme name and its colon ("javascript:", "news:", "https:"),
// before any "/", "?" or "#" could make the colon part of a path.
bool HasScheme(std::string_view link) {
    const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    if (link.empty() || !letter(link[0])) return false;
    for (std::size_t i = 1; i < link.size(); ++i) {
        const char c = link[i];
        if (c == ':') return true;
        if (!letter(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return false;
    }
    return false;
}

// The link without its fragment: "p.htm#top" is the page p.htm.
std::string_view WithoutFragment(std::string_view link) {
    return link.substr(0, std::min(link.find('#'), link.size()));
}

// "//host/path": another server, reached with the page's own scheme. Without a host
// ("///x", "//?q") it names nothing to fetch.
bool IsSchemeRelative(std::string_view link) {
    return StartsWith(link, "//");
}
bool NamesHost(std::string_view schemeRelative) {
    return schemeRelative.size() > 2 && schemeRelative[2] != '/' && schemeRelative[2] != '?';
}

// The scheme a scheme-relative link takes from its page, colon included: "http:" or "https:".
std::string_view SchemeOfBase(std::string_view base) {
    return net::IsHttpsUrl(base) ? "https:" : "http:";
}

LinkKind ClassifyLink(std::string_view link, bool secureSites) {
    // Empty, a query of the page itself, or only a fragment (the page being read).
    if (link.empty() || link[0] == '?') return LinkKind::Dropped;
    if (net::IsFetchedUrl(link, secureSites)) return LinkKind::Absolute;
    // Only http (and https when secure sites are followed) is followed: mail, ftp, scripts,
    // news and every other scheme are not.
    if (HasScheme(link)) return LinkKind::Dropped;
    if (IsSchemeRelative(link))
        return NamesHost(link) ? LinkKind::SchemeRelative : LinkKind::Dropped;
    return link[0] == '/' ? LinkKind::RootRelative : LinkKind::Relative;
}

std::size_t JoinedLength(LinkKind kind, std::string_view base, std::string_view link) {
    // Every blank becomes "%20".
    const auto sent = [](std::string_view text) {
        return text.size() +
               2 * static_cast<std::size_t>(std::count(text.begin(), text.end(), ' '));
    };
    switch (kind) {
    case LinkKind::Absolute:
        return sent(link);
    case LinkKind::SchemeRelative:
        return SchemeOfBase(base).size() + sent(link);
    case LinkKind::RootRelative:
        return sent(HostPart(base)) + sent(link);
    case LinkKind::Relative:
        return sent(base) + 1 + sent(link);
    case LinkKind::Dropped:
        break;
    }
    return 0;
}

// A link or its joined URL that does not fit the working buffers.
bool overflowsBuffers(std::string_view link, std::size_t joinedLength) {
    return link.size() > kMaxUrlChars || joinedLength > kMaxUrlChars;
}

} // namespace

bool IsLinkTooLong(std::string_view base, std::string_view rawLink, bool secureSites) {
    const std::string_view link = WithoutFragment(rawLink);
    const LinkKind kind = ClassifyLink(link, secureSites);
    return kind != LinkKind::Dropped && overflowsBuffers(link, JoinedLength(kind, base, link));
}

std::string ResolveLink(std::string_view base, std::string_view rawLink, bool secureSites) {
    const std::string_view link = WithoutFragment(rawLink);
    const LinkKind kind = ClassifyLink(link, secureSites);
    if (kind == LinkKind::Dropped) return {};
    // A link that does not fit the working buffers is dropped, never cut short into a
    // different address.
    const std::size_t length = JoinedLength(kind, base, link);
    if (overflowsBuffers(link, length)) return {};

    std::string joined;
    joined.reserve(length);
    if (kind == LinkKind::Absolute) {
        joined = link;
    } else if (kind == LinkKind::SchemeRelative) {
        joined = SchemeOfBase(base);
        joined += link;
    } else if (kind == LinkKind::RootRelative) {
        joined = HostPart(base);
        joined += link;
    } else {
        joined = base;
        joined += '/';
        joined += link;
    }
    NormalizeInPlace(joined);
    // No server answers a raw blank in a request line.
    if (joined.find(' ') != std::string::npos) joined = EncodeBlanks(joined);
    return joined;
}

bool IsImageName(std::string_view name) {
    return endsWith(name, ".jpg") || endsWith(name, ".gif") || endsWith(name, ".jpeg");
}

bool IsMpegName(std::string_view name) {
    return endsWith(name, ".mpg") || endsWith(name, ".mpe") || endsWith(name, ".mpeg");
}

bool IsAviName(std::string_view name) {
    return endsWith(name, ".avi");
}

bool IsMediaName(std::string_view name) {
    return IsImageName(name) || IsMpegName(name) || IsAviName(name);
}

} // namespace vornak::analysis
