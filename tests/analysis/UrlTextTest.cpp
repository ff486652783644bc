/*
 * Checks the text helpers used on pages and links: case-insensitive search, finding tags and
 * attribute values in HTML, splitting and normalising URLs, resolving a link against its page,
 * length limits and naming saved files. Each test feeds literal inputs and compares them with the
 * exact text or position expected, so the tables spell out the edge behaviour: where a scan stops,
 * which schemes are dropped, and which slashes or dot segments fold. Positions are zero-based
 * indexes; -1 means not found, and an empty string from ResolveLink means the link is dropped.
 */
#include "analysis/UrlText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace vornak::analysis;

namespace {

// One input and its expected output; name is streamed on failure so table rows can be told apart.
struct StringCase {
    const char* name;
    std::string input;
    std::string expected;
};

struct PairCase {
    const char* name;
    std::string first;
    std::string second;
    std::string expected;
};

// Tag names for FindTag, each with its '<'; upper case suffices because the search ignores letter
// case, as the '<img' rows show.
const std::array<std::string_view, 4> kTags{"<IMG", "<A", "<FRAME", "<AREA"};

} // namespace

TEST(UrlText, BlanksAndQuotes) {
    // Blank means exactly space, tab, line feed and carriage return; vertical tab, form feed, NUL
    // and letters are not.
    for (char c : std::string(" \t\n\r"))
        EXPECT_TRUE(IsBlank(c)) << int(c);
    // The explicit length 4 keeps the embedded NUL, which the plain C-string constructor would
    // stop at.
    for (char c : std::string("\v\f\0x", 4))
        EXPECT_FALSE(IsBlank(c)) << int(c);

    // The result is the index of the first non-blank, here 4, where the quote is: SkipBlanks does
    // not skip quotes.
    EXPECT_EQ(SkipBlanks(" \t\r\n\"x", 0), 4u);
    // Running off the end returns the text length, not -1.
    EXPECT_EQ(SkipBlanks("   ", 1), 3u) << "stops at the end";
    // Blanks and both kinds of quote are skipped in any mix; the six characters before 'x' are all
    // of these.
    EXPECT_EQ(SkipBlanksAndQuotes(" ' \" 'x", 0), 6u);
    EXPECT_EQ(SkipBlanksAndQuotes("\"' ", 0), 3u) << "stops at the end";
}

TEST(UrlText, ReadAttributeValue) {
    struct Case {
        const char* name;
        std::string text;
        std::size_t start;
        std::string value;
        std::size_t end;
    };
    // pos is both input and output. It ends on the character that stopped the value, not past it:
    // 6 in the quoted row is the closing quote. One leading quote is skipped. The value then ends
    // at a blank, at either quote or at '>', so a quoted value holding a blank is cut at the
    // blank.
    const std::vector<Case> cases = {
        {"unquoted up to '>'", "a.jpg>x", 0, "a.jpg", 5},
        {"quoted stops at closing quote", "\"a.jpg\" alt", 0, "a.jpg", 6},
        {"single quoted", "'p.JPG'>", 0, "p.JPG", 6},
        {"blank inside quotes ends it", "\"my pic.jpg\"", 0, "my", 3},
        {"other quote ends it", "\"a'b\"", 0, "a", 2},
        {"runs to the end of the text", "abc", 0, "abc", 3},
        {"only one leading quote is skipped", "\"\"x", 0, "", 1},
        {"tab and CR stop", "a\tb", 0, "a", 1},
        {"from the middle", "src=x.gif y", 4, "x.gif", 9},
        {"at the end", "abc", 3, "", 3},
    };
    for (const auto& c : cases) {
        std::size_t pos = c.start;
        EXPECT_EQ(ReadAttributeValue(c.text, pos), c.value) << c.name;
        EXPECT_EQ(pos, c.end) << c.name;
    }
}

TEST(UrlText, FindTextAndStartsWith) {
    // FindText ignores letter case and returns the index of the first match, here 2 for '<Img'.
    EXPECT_EQ(FindText("xx<Img src", "<IMG"), 2);
    EXPECT_EQ(FindText("abc", "abcd"), -1);
    EXPECT_EQ(FindText("abcABC", "cab"), 2);
    EXPECT_EQ(FindText("", "a"), -1);
    // The partial match at 0 must not make the search skip ahead: the match starting at 1 is still
    // found.
    EXPECT_EQ(FindText("aaab", "aab"), 1);
    EXPECT_TRUE(StartsWith("hTTp://x", "HTTP://"));
    EXPECT_FALSE(StartsWith("http:/", "http://"));
    // Only ASCII letters fold: no other characters are made equal.
    EXPECT_FALSE(StartsWith("[", "{"));
    EXPECT_FALSE(StartsWith("\xe9", "\xc9"));
}

TEST(UrlText, FindTag) {
    struct Case {
        const char* name;
        std::string text;
        long expected;
    };
    // A tag name counts only when a blank, line feed included, follows it. So '<IMGSRC', '<IMG>'
    // and a name at the very end are not tags, and '<FRAME' does not match inside '<FRAMESET'.
    // Across all names the smallest position wins: 0 for '<FRAME' ahead of '<IMG'.
    const std::vector<Case> cases = {
        {"no attribute after name", "<IMGSRC=a>", -1},
        {"line feed after <img", "<img\nsrc=a>", 0},
        {"tag without blank", "<IMG>", -1},
        {"frameset is no frame", "<FRAMESET cols=2>", -1},
        {"area is not an anchor", "<AREA href=x>", 0},
        {"anchor", "text <a href=x>", 5},
        {"name at the very end", "x <IMG", -1},
        {"earliest position wins", "<FRAME x <IMG y", 0},
        {"nothing", "plain text", -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FindTag(c.text, kTags), c.expected) << c.name;
}

TEST(UrlText, FindSequence) {
    struct Case {
        const char* name;
        std::string text;
        long expected;
    };
    // The result is the index just past the last token and the blanks after it, where the value
    // begins. In the second row '<img' ends at 3, then come two blanks, 'src' at 6–8, a blank and
    // a line feed, '=' at 11 and one blank, so 13 is the opening quote. Tokens may lie in later
    // tags but must come in order, and nothing after them gives -1.
    const std::vector<Case> cases = {
        {"plain", "<IMG SRC=a.gif>", 9},
        {"blanks after each token", "<img  src \n= 'a.gif'>", 13},
        {"tokens in later tags", "<IMG alt=x><B SRC=y>", 18},
        {"src missing", "<IMG alt=x>", -1},
        {"equals missing", "<IMG SRC>", -1},
        {"ends right after last token", "<IMG SRC=", -1},
        {"ends right after last token and blanks", "<IMG SRC=  ", -1},
        {"equals before src does not count", "<IMG a=b SRC", -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FindSequence(c.text, {"<IMG", "SRC", "="}), c.expected) << c.name;
}

TEST(UrlText, HostAndSameHost) {
    const std::vector<StringCase> cases = {
        {"path", "http://h/a/b.jpg", "http://h"},
        {"no path", "http://h:81", "http://h:81"},
        {"seven chars whole", "http://", "http://"},
        {"shorter than seven", "abc", "abc"},
        {"prefix copied unexamined", "ftp://h/x", "ftp://h"},
        {"slash in prefix ignored", "a/b/c/def/g", "a/b/c/def"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HostPart(c.input), c.expected) << c.name;

    EXPECT_TRUE(SameHost("http://h/a.jpg", "http://h/d/p.htm"));
    // Host parts compare as plain text, so both letter case and the port matter.
    EXPECT_FALSE(SameHost("http://H/a.jpg", "http://h/a.jpg")) << "case-sensitive";
    EXPECT_FALSE(SameHost("http://h:81/a", "http://h/a")) << "port differs";
}

TEST(UrlText, PathParts) {
    const std::vector<StringCase> bases = {
        {"file in directory", "http://h/d/p.htm", "http://h/d"},
        {"root slash", "http://h/", "http://h"},
        {"host only", "http://h", "http://h"},
        {"upper-case scheme", "HTTP://h", "HTTP://h"},
        {"no slash", "abc", "abc"},
        {"trailing slash", "http://h/d/", "http://h/d"},
    };
    for (const auto& c : bases)
        EXPECT_EQ(PageBaseOf(c.input), c.expected) << "PageBaseOf " << c.name;

    // FileNameOfUrl is what follows the last '/', empty when the URL ends in one; DirectoryOfUrl
    // is what precedes it, empty when there is no slash.
    EXPECT_EQ(FileNameOfUrl("http://h/d/p.jpg"), "p.jpg");
    EXPECT_EQ(FileNameOfUrl("p.jpg"), "p.jpg");
    EXPECT_EQ(FileNameOfUrl("http://h/d/"), "");
    EXPECT_EQ(DirectoryOfUrl("http://h/d/p.jpg"), "http://h/d");
    EXPECT_EQ(DirectoryOfUrl("p.jpg"), "");
    EXPECT_EQ(FileNameOfPath("/home/u/in/ 4be1245 p.jpg"), " 4be1245 p.jpg");
    EXPECT_EQ(FileNameOfPath("p.jpg"), "p.jpg");
}

TEST(UrlText, IsHtmlTypeTakesParametersAndAnySpelling) {
    // Accepted: text/html in any letter case, with parameters after ';' and blanks before it, and
    // application/xhtml+xml. A longer subtype such as text/htmlx is refused.
    for (const char* yes : {"text/html", "TEXT/HTML", "text/html; charset=utf-8",
                            "text/html ;charset=x", "application/xhtml+xml"})
        EXPECT_TRUE(IsHtmlType(yes)) << yes;
    for (const char* no : {"", "text/plain", "text/htmlx", "image/jpeg", "html"})
        EXPECT_FALSE(IsHtmlType(no)) << no;
}

TEST(UrlText, SuffixedFileNameKeepsTheExtension) {
    struct Case {
        const char* name;
        int n;
        const char* expected;
    };
    // '-n' goes before the last dot, so 'a.b.gif' keeps 'a.b' as its stem. A name without a dot,
    // or whose only dot comes first, gets the suffix at the end, and an empty name becomes '-1'.
    const Case cases[] = {
        {"photo.jpg", 1, "photo-1.jpg"},           {"photo.jpeg", 1, "photo-1.jpeg"},
        {"clip.mpeg", 12, "clip-12.mpeg"},         {"a.b.gif", 99, "a.b-99.gif"},
        {"noextension", 1, "noextension-1"},       {".hidden", 2, ".hidden-2"},
        {" 4be1245 p.jpg", 3, " 4be1245 p-3.jpg"}, {"", 1, "-1"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SuffixedFileName(c.name, c.n), c.expected) << c.name << " " << c.n;
}

TEST(UrlText, SanitizeAndCollapse) {
    // Only letters, digits, '.' and '_' survive, in their own case: blanks, parentheses, '-', '~',
    // '%' and the non-ASCII byte are removed.
    EXPECT_EQ(SanitizeFileName("my pic(1).jpg"), "mypic1.jpg");
    EXPECT_EQ(SanitizeFileName("a_b-c~\xe9.JPG"), "a_bc.JPG");
    EXPECT_EQ(SanitizeFileName("%20"), "20");

    const std::vector<StringCase> cases = {
        {"runs after scheme", "http://h//a///b/c.jpg", "http://h/a/b/c.jpg"},
        {"scheme untouched", "http://h/a", "http://h/a"},
        {"trailing run", "http://h/a//", "http://h/a/"},
        {"right after scheme", "http:///h", "http:///h"},
        {"short", "ab//", "ab//"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CollapseSlashes(c.input), c.expected) << c.name;
}

TEST(UrlText, NormalizeUrl) {
    // '..' removes the folder before it and is dropped at the host or root; '.' is dropped, and a
    // trailing '..' leaves a trailing slash. Folding stops at '?', so a query keeps its dots and
    // slashes. Relative text keeps each '..' that has no folder to remove. A double slash becomes
    // one except in the last four characters, and a run of three loses only one slash.
    const std::vector<StringCase> cases = {
        {"climb above host", "http://h/../a/b.jpg", "http://h/a/b.jpg"},
        {"two climbs above host", "http://h/../../a", "http://h/a"},
        {"double slash", "http://h/a//b/c.jpg", "http://h/a/b/c.jpg"},
        {"parent folded", "http://h/a/b/../c.jpg", "http://h/a/c.jpg"},
        // Every parent folds, as a browser folds it: one picture, one URL.
        {"two parents in a row", "http://h/a/b/../../c.jpg", "http://h/c.jpg"},
        {"two parents from two folders down", "http://h/SYM/SYM%20Projects/../../Early%20Sym/x.JPG",
         "http://h/Early%20Sym/x.JPG"},
        {"more parents than folders", "http://h/a/../../../c.jpg", "http://h/c.jpg"},
        {"two separate parents", "http://h/a/b/../c/d/../e.jpg", "http://h/a/c/e.jpg"},
        {"trailing parent", "http://h/a/b/../", "http://h/a/"},
        {"trailing parent without slash", "http://h/a/b/..", "http://h/a/"},
        {"current folder", "http://h/a/./b/./c.jpg", "http://h/a/b/c.jpg"},
        {"dots in names stay", "http://h/a..b/.c/..d/x.jpg", "http://h/a..b/.c/..d/x.jpg"},
        {"query not folded", "http://h/a/p.cgi?u=/x/../y", "http://h/a/p.cgi?u=/x/../y"},
        {"host written .. stays", "http://../a/../b", "http://../b"},
        {"double slash in last four untouched", "http://h/a/b//", "http://h/a/b//"},
        {"triple slash loses one", "http://h/a///b.jpg", "http://h/a//b.jpg"},
        {"no path", "http://host.example", "http://host.example"},
        {"rooted text never climbs", "/../", "/"},
        {"relative text keeps what it cannot fold", "../a/../b", "../b"},
        {"relative text of parents only", "../..", "../.."},
        {"relative text ending in the current folder", "a/.", "a/"},
        {"relative text", "a/b/../c", "a/c"},
        {"scheme slashes kept", "http://h/x.htm", "http://h/x.htm"},
        {"query kept", "http://h/a/../p.php?x=1#f", "http://h/p.php?x=1#f"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NormalizeUrl(c.input), c.expected) << c.name;
}

TEST(UrlText, ResolveLink) {
    // An empty result means the link is dropped. This happens for any scheme but http, a query or
    // fragment alone, or no text at all. Text before a colon is a scheme unless a slash comes
    // before the colon or the text starts with a digit. Relative links join the base with '/',
    // parents fold against it, the fragment is cut and blanks become '%20'. An absolute link keeps
    // its letter case, but its doubled slashes still fold.
    const std::vector<PairCase> cases = {
        {"relative", "http://h/d", "p.jpg", "http://h/d/p.jpg"},
        {"root relative", "http://h/d", "/p.jpg", "http://h/p.jpg"},
        {"parent", "http://h/d", "../x/p.jpg", "http://h/x/p.jpg"},
        {"absolute keeps letters", "http://h/d", "HTTP://Other/A.GIF", "HTTP://Other/A.GIF"},
        {"absolute normalised", "http://h/d", "http://o/a//b.gif", "http://o/a/b.gif"},
        {"mailto", "http://h/d", "Mailto:x", ""},
        {"query only", "http://h/d", "?page=2", ""},
        {"ftp", "http://h/d", "FTP://x/y", ""},
        {"https", "http://h/d", "https://x/y", ""},
        {"script", "http://h/d", "javascript:nyRuta('a.jpg')", ""},
        {"data", "http://h/d", "data:image/gif;base64,R0lG", ""},
        {"file", "http://h/d", "FILE:///C|/x.jpg", ""},
        {"news", "http://h/d", "news:x", ""},
        {"about, gopher, tel", "http://h/d", "about:blank", ""},
        {"colon after a slash is a path", "http://h/d", "a/b:c.htm", "http://h/d/a/b:c.htm"},
        {"colon after a digit first", "http://h/d", "1:2.htm", "http://h/d/1:2.htm"},
        {"fragment only names the page itself", "http://h/d", "#footer", ""},
        {"bare hash", "http://h/d", "#", ""},
        {"fragment dropped", "http://h", "p.htm#top", "http://h/p.htm"},
        {"fragment of an absolute link", "http://h", "http://o/p.htm#x", "http://o/p.htm"},
        {"query kept, fragment dropped", "http://h", "p.php?a=1#x", "http://h/p.php?a=1"},
        {"blank sent as %20", "http://h/d", "beach party.jpg", "http://h/d/beach%20party.jpg"},
        {"parents from two folders down", "http://h/SYM/SYM%20Projects",
         "../../Early%20Sym/HD600116.JPG", "http://h/Early%20Sym/HD600116.JPG"},
        {"empty", "http://h/d", "", ""},
        {"base is host only", "http://h", "/a.gif", "http://h/a.gif"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ResolveLink(c.first, c.second), c.expected) << c.name;
}

TEST(UrlText, OverlongLinksAreDropped) {
    // base has 10 characters; with the joining '/', fits makes a URL of exactly kMaxUrlChars
    // characters, the longest one kept.
    const std::string base = "http://h/d";
    const std::string fits(kMaxUrlChars - base.size() - 1, 'a');
    EXPECT_EQ(ResolveLink(base, fits).size(), kMaxUrlChars) << "999 characters still fit";
    EXPECT_EQ(ResolveLink(base, fits + "b"), "") << "joined URL of 1000 characters";
    EXPECT_EQ(ResolveLink(base, "http://h/" + std::string(kMaxUrlChars, 'x')), "");
    EXPECT_EQ(ResolveLink(std::string(2000, 'b'), "p.jpg"), "") << "overlong base";
    // IsLinkTooLong predicts the length check that ResolveLink applies to the joined URL.
    EXPECT_TRUE(IsLinkTooLong(base, fits + "b"));
    EXPECT_FALSE(IsLinkTooLong(base, fits));
    EXPECT_TRUE(IsLinkTooLong(base, "/" + std::string(kMaxUrlChars, 'x')));
    // A link dropped for its scheme, or an absolute link whose base is ignored, is not reported as
    // too long.
    EXPECT_FALSE(IsLinkTooLong(base, "mailto:" + std::string(2000, 'x'))) << "dropped anyway";
    EXPECT_FALSE(IsLinkTooLong(std::string(2000, 'b'), "http://h/a.gif")) << "base unused";
    // A blank takes three characters once it is sent as "%20".
    const std::string blanks(kMaxUrlChars / 3, ' ');
    EXPECT_TRUE(IsLinkTooLong("http://h", "/" + blanks));
    EXPECT_EQ(ResolveLink("http://h", "/" + blanks), "");
    // The fragment is cut before the length is measured, so its 2000 characters never count.
    EXPECT_FALSE(IsLinkTooLong(base, fits + "#" + std::string(2000, 'f'))) << "fragment cut first";
}

TEST(UrlText, MediaNames) {
    struct Case {
        const char* name;
        bool image, mpeg, avi;
    };
    // Extensions match in any letter case, but only at the very end: '.jpg' alone counts, 'jpg'
    // without a dot does not, and a query after it hides it. png counts as none of the three, and
    // IsMediaName must equal the OR of the other three tests.
    const std::vector<Case> cases = {
        {"PHOTO.JPEG", true, false, false}, {"a.jpg?x=1", false, false, false},
        {"x.Gif", true, false, false},      {"m.MPE", false, true, false},
        {"m.mpeg", false, true, false},     {"m.mpg", false, true, false},
        {"v.AVI", false, false, true},      {"jpg", false, false, false},
        {".jpg", true, false, false},       {"", false, false, false},
        {"a.png", false, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsImageName(c.name), c.image) << c.name;
        EXPECT_EQ(IsMpegName(c.name), c.mpeg) << c.name;
        EXPECT_EQ(IsAviName(c.name), c.avi) << c.name;
        EXPECT_EQ(IsMediaName(c.name), c.image || c.mpeg || c.avi) << c.name;
    }
}

// With secure sites followed, "https://" is a scheme like "http://": the host part keeps it
// (so http://h and https://h are two sites), and links resolve against an https base.
TEST(UrlText, SecureSitesKeepTheirScheme) {
    const std::vector<StringCase> hosts = {
        {"https path", "https://h/a/b.jpg", "https://h"},
        {"https port", "https://h:8443", "https://h:8443"},
        {"https scheme only", "https://", "https://"},
        {"upper-case https", "HTTPS://h/x", "HTTPS://h"},
    };
    for (const auto& c : hosts)
        EXPECT_EQ(HostPart(c.input), c.expected) << c.name;
    EXPECT_FALSE(SameHost("http://h/a.jpg", "https://h/a.jpg")) << "two sites";
    EXPECT_EQ(PageBaseOf("https://h/"), "https://h");
    EXPECT_EQ(PageBaseOf("https://h"), "https://h");
    EXPECT_EQ(CollapseSlashes("https://h//a//b.jpg"), "https://h/a/b.jpg");
    EXPECT_EQ(NormalizeUrl("https://h/../a/b/../c.jpg"), "https://h/a/c.jpg");

    // The third argument true lets https links through. An http link from an https page stays
    // http, and 'https:' without slashes is still dropped.
    const std::vector<PairCase> links = {
        {"absolute https", "http://h/d", "https://x//y.jpg", "https://x/y.jpg"},
        {"relative on https page", "https://h/d", "p.jpg", "https://h/d/p.jpg"},
        {"root relative on https page", "https://h/d", "/p.jpg", "https://h/p.jpg"},
        {"http from https page", "https://h/d", "http://h/p.jpg", "http://h/p.jpg"},
        {"https without slashes", "http://h/d", "https:x", ""},
    };
    for (const auto& c : links) {
        EXPECT_EQ(ResolveLink(c.first, c.second, true), c.expected) << c.name;
    }
    EXPECT_EQ(ResolveLink("http://h/d", "https://x/y.jpg", false), "") << "off: dropped as ever";
}

// A link that begins "//" names a host and takes the scheme of the page it is on; a slash or
// a query where the host should be leaves nothing to fetch.
TEST(UrlText, SchemeRelativeLinksNameAHost) {
    const std::vector<PairCase> cases = {
        {"picture on another host", "http://h/d", "//cdn.example/p/x.jpg",
         "http://cdn.example/p/x.jpg"},
        {"with a port", "http://h/d", "//127.0.0.2:8080/x.jpg", "http://127.0.0.2:8080/x.jpg"},
        {"host alone", "http://h/d", "//other", "http://other"},
        {"the page's own host", "http://h", "//h/a.gif", "http://h/a.gif"},
        {"on an https page", "https://h/d", "//cdn/x.jpg", "https://cdn/x.jpg"},
        {"scheme in capitals on the page", "HTTP://h/d", "//cdn/x.jpg", "http://cdn/x.jpg"},
        {"dot segments fold", "http://h/d", "//o/a/../b/./c.jpg", "http://o/b/c.jpg"},
        {"doubled slash in its path", "http://h/d", "//o/a//b.jpg", "http://o/a/b.jpg"},
        {"fragment dropped, query kept", "http://h/d", "//o/p.php?a=1#x", "http://o/p.php?a=1"},
        {"blank sent as %20", "http://h/d", "//o/a b.jpg", "http://o/a%20b.jpg"},
        {"no host: three slashes", "http://h/d", "///x.jpg", ""},
        {"no host: two slashes alone", "http://h/d", "//", ""},
        {"no host: a query", "http://h/d", "//?q=1", ""},
        {"one slash stays on the page's host", "http://h/d", "/cdn/x.jpg", "http://h/cdn/x.jpg"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ResolveLink(c.first, c.second, true), c.expected) << c.name;

    // 'http:' plus '//' plus a host of kMaxUrlChars - 6 characters makes kMaxUrlChars + 1; a host
    // one character shorter fits exactly.
    const std::string host(kMaxUrlChars - 6, 'o'); // "http:" + "//" + host: 1000 characters
    EXPECT_EQ(ResolveLink("http://h", "//" + host.substr(1)).size(), kMaxUrlChars);
    EXPECT_EQ(ResolveLink("http://h", "//" + host), "");
    EXPECT_TRUE(IsLinkTooLong("http://h", "//" + host));
    EXPECT_FALSE(IsLinkTooLong("http://h", "//" + host.substr(1)));
}
