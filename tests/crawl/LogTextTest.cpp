// What the crawl shows of strangers' text: valid UTF-8 as it is, control bytes and broken
// sequences escaped, so no line can drive the terminal it is written to.

#include "crawl/LogText.h"

#include <gtest/gtest.h>

#include <string>

using namespace vornak::crawl;

TEST(LogText, ControlBytesAndBrokenUtf8AreEscaped) {
    struct {
        const char* name;
        std::string text;
        const char* shown;
    } cases[] = {
        {"plain line", "Fetching link http://h/a b.html", "Fetching link http://h/a b.html"},
        {"empty", "", ""},
        {"terminal title", "x\x1b]0;title\x07y", "x\\x1B]0;title\\x07y"},
        {"clear screen", "\x1b[2J", "\\x1B[2J"},
        {"line ends, tab, NUL", std::string("a\r\nb\tc\0d", 8), "a\\x0D\\x0Ab\\x09c\\x00d"},
        {"DEL", "a\x7f", "a\\x7F"},
        {"UTF-8 text stays", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
         "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
        {"C1 control CSI as UTF-8",
         "a\xc2\x9b"
         "2Jb",
         "a\\xC2\\x9B2Jb"},
        {"last character before C1 stays", "\xc2\xa0", "\xc2\xa0"},
        {"lone C1 byte",
         "a\x9b"
         "2J",
         "a\\x9B2J"},
        {"bytes that are not UTF-8", "/nonutf\xff\xfe.jpg", "/nonutf\\xFF\\xFE.jpg"},
        {"cut-short sequence", "a\xe2\x82", "a\\xE2\\x82"},
        {"overlong slash", "\xc0\xaf", "\\xC0\\xAF"},
        {"overlong three bytes", "\xe0\x80\xaf", "\\xE0\\x80\\xAF"},
        {"surrogate", "\xed\xa0\x80", "\\xED\\xA0\\x80"},
        {"past U+10FFFF", "\xf4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
        {"lead byte then ASCII",
         "\xc3"
         "A",
         "\\xC3A"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(showable(c.text), c.shown) << c.name;
    // The usual line takes the path without a copy; anything past ASCII is looked at.
    EXPECT_TRUE(isShowable("Fetching link http://h/a b.html"));
    EXPECT_FALSE(isShowable("caf\xc3\xa9"));
    EXPECT_FALSE(isShowable("\x1b[2J"));
}
