#include "analysis/UrlText.h"

namespace vornak::analysis {

namespace {

char upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool isQuote(char c) { return c == '"' || c == '\''; }

// Whether `prefix` begins at `pos` of `text`, letters compared in upper case.
bool matchesAt(std::string_view text, std::size_t pos, std::string_view prefix) {
    if (pos > text.size() || text.size() - pos < prefix.size())
        return false;
    for (std::size_t k = 0; k < prefix.size(); ++k)
        if (upper(text[pos + k]) != upper(prefix[k]))
            return false;
    return true;
}

bool endsWith(std::string_view text, std::string_view ending) {
    return text.size() >= ending.size() && matchesAt(text, text.size() - ending.size(), ending);
}

} // namespace

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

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
    if (pos < text.size() && isQuote(text[pos]))
        ++pos;
    const std::size_t start = pos;
    while (pos < text.size()) {
        const char c = text[pos];
        if (IsBlank(c) || c == '>' || isQuote(c))
            break;
        ++pos;
    }
    return std::string(text.substr(start, pos - start));
}

long FindText(std::string_view text, std::string_view needle) {
    if (needle.size() > text.size())
        return -1;
    const std::size_t last = text.size() - needle.size();
    for (std::size_t i = 0; i <= last; ++i)
        if (matchesAt(text, i, needle))
            return static_cast<long>(i);
    return -1;
}

bool StartsWith(std::string_view text, std::string_view prefix) {
    return matchesAt(text, 0, prefix);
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
        if (found < 0)
            return -1;
        pos = SkipBlanks(text, pos + static_cast<std::size_t>(found) + token.size());
    }
    // Ending exactly at the end of the text leaves no value to read: that counts as not found.
    if (pos >= text.size())
        return -1;
    return static_cast<long>(pos);
}

std::string HostPart(std::string_view url) {
    if (url.size() <= 7)
        return std::string(url);
    const std::size_t slash = url.find('/', 7);
    return std::string(url.substr(0, slash == std::string_view::npos ? url.size() : slash));
}

bool SameHost(std::string_view a, std::string_view b) { return HostPart(a) == HostPart(b); }

std::string PageBaseOf(std::string_view url) {
    const std::size_t slash = url.rfind('/');
    if (slash == std::string_view::npos)
        return std::string(url);
    if (slash == 6 && StartsWith(url, "http://"))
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
        if (letter || digit || c == '_' || c == '.')
            kept.push_back(c);
    }
    return kept;
}

std::string CollapseSlashes(std::string_view url) {
    std::string s(url);
    std::size_t i = 7;
    while (i + 1 < s.size()) {
        if (s[i] == '/' && s[i + 1] == '/')
            s.erase(i + 1, 1); // test the same position again
        else
            ++i;
    }
    return s;
}

namespace {

// The folding of NormalizeUrl, done on the caller's string.
void NormalizeInPlace(std::string& s) {
    // Only slashes start anything here, so the scans jump from slash to slash. Positions in
    // the last four characters are never examined.
    const auto examined = [&s](std::size_t pos) {
        return pos != std::string::npos && pos + 4 < s.size();
    };

    // Most links hold neither "//" past the scheme nor "/.": nothing to fold then.
    bool foldable = false;
    for (std::size_t i = 0; i + 1 < s.size() && !foldable; ++i)
        foldable = s[i] == '/' && (s[i + 1] == '.' || (s[i + 1] == '/' && i >= 7));
    if (!foldable)
        return;

    // The path begins after the first slash past the scheme; "/../" right there cannot climb
    // above the host, so it is simply dropped. Nothing before the path ever folds, however
    // short the path: a host written ".." is not a parent directory.
    std::size_t pathStart = 0;
    if (const std::size_t slash = s.find('/', 7); slash != std::string::npos) {
        pathStart = slash + 1;
        if (examined(slash))
            while (matchesAt(s, slash, "/../"))
                s.erase(slash + 1, 3);
    }

    for (std::size_t i = s.find('/'); examined(i); i = s.find('/', i + 1)) {
        if (i >= 7 && s[i + 1] == '/') {
            s.erase(i, 1);
        } else if (matchesAt(s, i, "/../") && pathStart <= i) {
            std::size_t k = i - (i > 0 ? 1 : 0);
            while (k > 0 && s[k] != '/')
                --k;
            s.erase(k + 1, i + 4 - (k + 1));
            i = k;
        }
    }
}

} // namespace

std::string NormalizeUrl(std::string_view url) {
    std::string s(url);
    NormalizeInPlace(s);
    return s;
}

namespace {

enum class LinkKind { Dropped, Absolute, RootRelative, Relative };

LinkKind ClassifyLink(std::string_view link) {
    if (link.empty() || link[0] == '?')
        return LinkKind::Dropped;
    if (StartsWith(link, "mailto:") || StartsWith(link, "ftp:") || StartsWith(link, "https:"))
        return LinkKind::Dropped;
    if (StartsWith(link, "http://"))
        return LinkKind::Absolute;
    return link[0] == '/' ? LinkKind::RootRelative : LinkKind::Relative;
}

std::size_t JoinedLength(LinkKind kind, std::string_view base, std::string_view link) {
    switch (kind) {
    case LinkKind::Absolute: return link.size();
    case LinkKind::RootRelative: return HostPart(base).size() + link.size();
    case LinkKind::Relative: return base.size() + 1 + link.size();
    case LinkKind::Dropped: break;
    }
    return 0;
}

} // namespace

bool IsLinkTooLong(std::string_view base, std::string_view link) {
    const LinkKind kind = ClassifyLink(link);
    return kind != LinkKind::Dropped &&
           (link.size() > kMaxUrlChars || JoinedLength(kind, base, link) > kMaxUrlChars);
}

std::string ResolveLink(std::string_view base, std::string_view link) {
    const LinkKind kind = ClassifyLink(link);
    // A link that does not fit the working buffers is dropped, never cut short into a
    // different address.
    if (kind == LinkKind::Dropped || IsLinkTooLong(base, link))
        return {};

    std::string joined;
    joined.reserve(JoinedLength(kind, base, link));
    if (kind == LinkKind::Absolute) {
        joined = link;
    } else if (kind == LinkKind::RootRelative) {
        joined = HostPart(base);
        joined += link;
    } else {
        joined = base;
        joined += '/';
        joined += link;
    }
    NormalizeInPlace(joined);
    return joined;
}

bool IsImageName(std::string_view name) {
    return endsWith(name, ".jpg") || endsWith(name, ".gif") || endsWith(name, ".jpeg");
}

bool IsMpegName(std::string_view name) {
    return endsWith(name, ".mpg") || endsWith(name, ".mpe") || endsWith(name, ".mpeg");
}

bool IsAviName(std::string_view name) { return endsWith(name, ".avi"); }

bool IsMediaName(std::string_view name) {
    return IsImageName(name) || IsMpegName(name) || IsAviName(name);
}

} // namespace vornak::analysis
