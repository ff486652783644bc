/*
 * Checks the text helpers the HTTP client builds requests with, each against a table of inputs and
 * expected outputs: ParseURL splitting a URL into six parts, Posn finding a substring by
 * occurrence, RFC1123_Date formatting a day count, base64 through both EncodeStr and EncodeLine,
 * and EncodeRequestTarget percent-encoding a request target. The URL table runs as a parameterized
 * suite named by each row; the other tables loop inside one test and label any failure with its
 * inputs.
 */
#include "net/HttpEncodings.h"

#include <gtest/gtest.h>

#include <string>

using namespace vornak::net;

namespace {

// One URL and the six parts ParseURL should give back; an empty string means that part must come
// back empty.
struct UrlCase {
    const char* name;
    const char* url;
    const char* proto;
    const char* user;
    const char* pass;
    const char* host;
    const char* port;
    const char* path;
};

// A bare word is taken as a host ("page.html"), a leading slash implies http with no host, the
// last @ ends the user part so "a@b@h" gives user "a@b", a colon after that @ starts the port, and
// text after ? stays in the path even when it holds : or @.
const UrlCase kUrlCases[] = {
    {"PlainHttp", "http://h/p/q.html", "http", "", "", "h", "", "/p/q.html"},
    {"UserPassPort", "http://u:w@h:8080/x", "http", "u", "w", "h", "8080", "/x"},
    {"NoScheme", "h/x", "", "", "", "h", "", "/x"},
    {"AbsolutePath", "/x/y", "http", "", "", "", "", "/x/y"},
    {"BareName", "page.html", "", "", "", "page.html", "", ""},
    {"Mailto", "mailto:u@h", "mailto", "u", "", "h", "", ""},
    {"Empty", "", "", "", "", "", "", ""},
    {"LeadingDoubleSlash", "//h/x", "http", "", "", "", "", "/h/x"},
    {"ColonWithoutPort", "h:/x", "", "", "", "h", "", "/x"},
    {"HttpColonNoSlashes", "http:x.html", "http", "", "", "", "", "x.html"},
    {"HttpColonOneSlash", "http:/x", "http", "", "", "", "", "/x"},
    {"HttpColonHostAfterSlashes", "HTTP://Host:81", "HTTP", "", "", "Host", "81", ""},
    {"UpperHttpColonNoSlashes", "HTTP:y.gif", "http", "", "", "", "", "y.gif"},
    {"UserWithoutPassword", "ftp://u@h/f", "ftp", "u", "", "h", "", "/f"},
    {"UserAndEmptyPassword", "http://u:@h/", "http", "u", "", "h", "", "/"},
    {"PasswordWithColon", "http://u:a:b@h/", "http", "u", "a:b", "h", "", "/"},
    {"AtInUserKeepsLastAt", "http://a@b@h:1/", "http", "a@b", "", "h", "1", "/"},
    {"ColonAfterAtIsPort", "http://u@h:/", "http", "u", "", "h", "", "/"},
    {"ColonBeforeAtIsPassword", "http://u:p@h", "http", "u", "p", "h", "", ""},
    {"QueryStaysInPath", "http://h/a?b=c:d@e", "http", "", "", "h", "", "/a?b=c:d@e"},
    {"SingleSlash", "/", "http", "", "", "", "", ""},
    {"SchemeOnly", "http://", "http", "", "", "", "", ""},
};

class ParseUrlTable : public ::testing::TestWithParam<UrlCase> {};

TEST_P(ParseUrlTable, SplitsIntoSixParts) {
    const UrlCase& c = GetParam();
    // Stale values must not survive: every part is cleared first.
    std::string proto = "x", user = "x", pass = "x", host = "x", port = "x", path = "x";
    ParseURL(c.url, proto, user, pass, host, port, path);
    EXPECT_EQ(proto, c.proto);
    EXPECT_EQ(user, c.user);
    EXPECT_EQ(pass, c.pass);
    EXPECT_EQ(host, c.host);
    EXPECT_EQ(port, c.port);
    EXPECT_EQ(path, c.path);
}

// Lets gtest print a failing row by its name instead of dumping the struct's bytes.
void PrintTo(const UrlCase& c, std::ostream* os) {
    *os << c.name;
}

// Each row's name becomes the test's suffix, so names must stay unique and be valid gtest
// identifiers.
INSTANTIATE_TEST_SUITE_P(HttpEncodings, ParseUrlTable, ::testing::ValuesIn(kUrlCases),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(HttpEncodings, PosnFindsLastOccurrenceOrZero) {
    struct {
        const char* sub;
        const char* s;
        int n;
        int expected;
    } cases[] = {
        {"/", "http://h/a/b.html", -1, 11},
        {"/", "abc", -1, 0},
        {"ab", "abab", -1, 3},
        {"x", "x", -1, 1},
        {"", "abc", -1, 0},
        {"abcd", "abc", -1, 0},
        {"/", "http://h/a/b.html", 1, 6},
        {"/", "http://h/a/b.html", 3, 9},
        {"/", "http://h/a/b.html", -2, 9},
        {"/", "http://h/a/b.html", 9, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Posn(c.sub, c.s, c.n), c.expected) << c.sub << " in " << c.s << " n=" << c.n;
}

// The value counts days from 30 Dec 1899 (0.0) and its fraction is the time of day: 46364 +
// 7531/86400 is day 46364 at 7531 s, which is 02:05:31.
TEST(HttpEncodings, Rfc1123DateFromDayCount) {
    struct {
        double value;
        const char* expected;
    } cases[] = {
        {46364 + 7531.0 / 86400, "Tue, 08 Dec 2026 02:05:31"},
        {2.0, "Mon, 01 Jan 1900 00:00:00"},
        {0.0, "Sat, 30 Dec 1899 00:00:00"},
        {25569.0, "Thu, 01 Jan 1970 00:00:00"},
        {36585.5, "Tue, 29 Feb 2000 12:00:00"},
        {36585 + 86399.0 / 86400, "Tue, 29 Feb 2000 23:59:59"},
        // Rounds to the millisecond: a hair before midnight is the next day, never hour 24.
        {25569 + (86400000.0 - 0.4) / 86400000.0, "Fri, 02 Jan 1970 00:00:00"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RFC1123_Date(c.value), c.expected) << c.value;
}

// A lone byte ends in two '=' and two bytes in one, so every result's length is a multiple of
// four.
TEST(HttpEncodings, Base64PadsToFourWithoutLineBreaks) {
    struct {
        std::string in;
        const char* expected;
    } cases[] = {
        {"", ""},
        {"u", "dQ=="},
        {"u:", "dTo="},
        {"u:p", "dTpw"},
        {"Aladdin:open sesame", "QWxhZGRpbjpvcGVuIHNlc2FtZQ=="},
        {std::string("\x00\xff\xfe\x01", 4), "AP/+AQ=="},
    };
    // Both encoders must give the same text for every row.
    for (const auto& c : cases) {
        EXPECT_EQ(EncodeStr(encBase64, c.in), c.expected);
        EXPECT_EQ(EncodeLine(encBase64, c.in.data(), c.in.size()), c.expected);
    }
    // Long input: no line breaks however long the result.
    std::string longText(300, 'a');
    std::string encoded = EncodeStr(encBase64, longText);
    // 300 bytes form 100 three-byte groups of four characters each, hence exactly 400.
    EXPECT_EQ(encoded.size(), 400u);
    EXPECT_EQ(encoded.find_first_of("\r\n"), std::string::npos);
}

// A request target goes on the wire as a browser writes it: nothing a server could misread
// as the end of the target or of the line, nothing outside printable ASCII.
TEST(HttpEncodings, RequestTargetsArePercentEncodedAsBrowsersDo) {
    struct {
        const char* name;
        std::string target;
        const char* sent;
    } cases[] = {
        {"plain path and query", "/a/b.html?x=1&y=a-b_c.d~e", "/a/b.html?x=1&y=a-b_c.d~e"},
        {"proxy's whole URL", "http://h:81/p;q=1/@!$'()*+,", "http://h:81/p;q=1/@!$'()*+,"},
        {"blank", "/my pic.jpg", "/my%20pic.jpg"},
        {"bytes that are not UTF-8", "/nonutf\xff\xfe.jpg", "/nonutf%FF%FE.jpg"},
        {"UTF-8 text", "/caf\xc3\xa9.jpg", "/caf%C3%A9.jpg"},
        {"escape, bell, DEL and NUL", std::string("/\x1b]0;t\x07\x7f\0x", 10),
         "/%1B]0;t%07%7F%00x"},
        {"tab", "/a\tb", "/a%09b"},
        {"characters browsers encode", "/\"<>\\^`{|}", "/%22%3C%3E%5C%5E%60%7B%7C%7D"},
        {"existing escapes stay", "/a%20b%zz%", "/a%20b%zz%"},
        {"line breaks are left out", "/a\r\nX-Forged: 1", "/aX-Forged:%201"},
        {"empty", "", ""},
    };
    // A blank becomes %20, while existing escapes and stray % signs pass unchanged rather than
    // becoming %25. CR and LF are dropped, not encoded, so in "/a\r\nX-Forged: 1" only the blank
    // is encoded.
    for (const auto& c : cases)
        EXPECT_EQ(EncodeRequestTarget(c.target), c.sent) << c.name;
}

} // namespace
