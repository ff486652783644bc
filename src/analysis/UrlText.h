#pragma once
// The crawl's own URL text routines. They work on plain 8-bit strings (std::string bytes),
// compare letters case-insensitively by upper-casing ASCII only, and assume that every
// absolute URL begins with the seven characters "http://", or with "https://" once secure
// sites are followed (the host part then keeps its scheme: http://a and https://a are two
// sites). No general URL parser is used for links found on pages.
//
// Positions are indices into the text. A "blank" is exactly space, tab, LF or CR.

#include "net/UrlScheme.h"

#include <array>
#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

namespace vornak::analysis {

// URLs and attribute values are held in working buffers of 1000 characters including the
// terminator. Anything longer is not handled: the link is dropped (with a log line where the
// crawl drops it), never truncated into some other URL.
inline constexpr std::size_t kMaxUrlChars = 999;

// --- characters and positions ---
inline bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
std::size_t SkipBlanks(std::string_view text, std::size_t pos);
std::size_t SkipBlanksAndQuotes(std::string_view text, std::size_t pos);
// Steps over one leading quote, then copies up to the first blank, '>', quote or end of text.
// `pos` is left on the stopping character.
std::string ReadAttributeValue(std::string_view text, std::size_t& pos);
// First index of `needle` in `text`, case-insensitively; -1 when absent.
long FindText(std::string_view text, std::string_view needle);
inline char UpperAscii(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}
// Whether `text` begins with `prefix`, letters compared in upper case. (Inline: the page
// scanner asks it for every tag and attribute it meets.)
inline bool StartsWith(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t k = 0; k < prefix.size(); ++k)
        if (UpperAscii(text[k]) != UpperAscii(prefix[k])) return false;
    return true;
}
// First position where one of the four names begins (tried in order) followed by a blank; -1.
long FindTag(std::string_view text, const std::array<std::string_view, 4>& names);
// Each token in turn, anywhere further on, skipping blanks after each; offset reached, or -1.
long FindSequence(std::string_view text, std::initializer_list<std::string_view> tokens);

// --- URLs ---
// Where the host begins, and the site (scheme and host): the program's one rule (net/UrlScheme).
using net::HostPart;
using net::SchemeLength;
bool SameHost(std::string_view a, std::string_view b);
std::string PageBaseOf(std::string_view url);
std::string FileNameOfUrl(std::string_view url);
std::string DirectoryOfUrl(std::string_view url);
std::string FileNameOfPath(std::string_view path); // after the last '/' (local paths)
// A Content-Type naming HTML ("text/html" or XHTML), whatever parameters follow and however
// it is spelt.
bool IsHtmlType(std::string_view type);
// The type of a body: a cached body's stored type when it has one (`storedType`); otherwise
// the type the client received with it (`receivedType`) when it has just come `fromNetwork`;
// empty for a cached body stored without one.
std::string BodyType(std::string_view storedType, bool fromNetwork, std::string_view receivedType);

// The file name `name` with "-n" before its extension, so that the copy keeps its type:
// photo.jpeg -> photo-1.jpeg, clip.mpeg -> clip-1.mpeg; a name without an extension (no "."
// after its first character) gets the suffix at its end.
std::string SuffixedFileName(std::string_view name, int n);
std::string SanitizeFileName(std::string_view name);
std::string CollapseSlashes(std::string_view url);
// Drops doubled slashes after the scheme and folds "." and ".." path segments as a browser
// does, never above the host; the query and the fragment are left as they are.
std::string NormalizeUrl(std::string_view url);
// Every blank written as "%20".
std::string EncodeBlanks(std::string_view url);
// Absolute URL for `link` found on a page with page base `base`; empty: not to be followed
// (empty, a query or a fragment of the page itself, a scheme other than http, or too long).
// An "https:" link is followed only with `secureSites`. A link that begins "//" names a host
// and takes the page's scheme ("//cdn/p.jpg" on an http page is http://cdn/p.jpg). The
// fragment is cut off and every blank is sent as "%20".
std::string ResolveLink(std::string_view base, std::string_view link, bool secureSites = false);
// Whether ResolveLink drops `link` only because the link or the joined URL is too long.
bool IsLinkTooLong(std::string_view base, std::string_view link, bool secureSites = false);

// --- media names (case-insensitive endings) ---
bool IsImageName(std::string_view name); // .jpg .gif .jpeg
bool IsMpegName(std::string_view name);  // .mpg .mpe .mpeg
bool IsAviName(std::string_view name);   // .avi
bool IsMediaName(std::string_view name); // any of the above

} // namespace vornak::analysis
