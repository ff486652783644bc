/*
 * Tests the page preparation: image-map area hit-testing and preparePage. Hit-testing is checked
 * shape by shape on table rows, each naming its own test. preparePage is checked on one mixed page
 * and one nested frameset. The mixed page yields base link, body colours, link targets, maps,
 * forms and fields, with scripts and select markup gone from the page's html and a field
 * placeholder in their place.
 */
#include "htmlview/PagePrep.h"

#include <gtest/gtest.h>

namespace vornak::htmlview {
namespace {

// One table row: the area's shape and coords, the point tried, and whether it should hit; name
// titles the generated test.
struct AreaCase {
    const char* name;
    MapArea::Shape shape;
    QList<int> coords;
    int x, y;
    bool inside;
};

// Lets a failing row print as its name rather than as raw bytes.
void PrintTo(const AreaCase& c, std::ostream* os) {
    *os << c.name;
}

class AreaHit : public ::testing::TestWithParam<AreaCase> {};

TEST_P(AreaHit, Contains) {
    const AreaCase& c = GetParam();
    MapArea area;
    area.shape = c.shape;
    area.coords = c.coords;
    EXPECT_EQ(areaContains(area, c.x, c.y), c.inside);
}

// Worked cases: the rectangle's far corner (50,100) hits, so edges count; the circle point (95,50)
// lies exactly 20 from (75,50) and hits, while (90,65) is 15 and 15 off, 450 > 400, so it misses;
// (90,90) lies past the triangle's edge x+y=100.
INSTANTIATE_TEST_SUITE_P(
    Shapes, AreaHit,
    ::testing::Values(AreaCase{"RectInside", MapArea::Rect, {0, 0, 50, 100}, 50, 100, true},
                      AreaCase{"RectOutside", MapArea::Rect, {0, 0, 50, 100}, 51, 10, false},
                      AreaCase{"RectCornersSwapped", MapArea::Rect, {50, 100, 0, 0}, 10, 10, true},
                      AreaCase{"RectTooFewCoords", MapArea::Rect, {0, 0, 50}, 1, 1, false},
                      AreaCase{"CircleEdge", MapArea::Circle, {75, 50, 20}, 95, 50, true},
                      AreaCase{"CircleOutside", MapArea::Circle, {75, 50, 20}, 90, 65, false},
                      AreaCase{"PolyInside", MapArea::Poly, {0, 0, 100, 0, 0, 100}, 10, 10, true},
                      AreaCase{"PolyOutside", MapArea::Poly, {0, 0, 100, 0, 0, 100}, 90, 90, false},
                      AreaCase{"PolyTwoPoints", MapArea::Poly, {0, 0, 100, 100}, 50, 50, false},
                      AreaCase{"Default", MapArea::Default, {}, 5, 5, true}),
    [](const ::testing::TestParamInfo<AreaCase>& row) { return std::string(row.param.name); });

TEST(PagePrep, KeepsWhatTheTextWidgetCannotShow) {
    const PreparedPage page = preparePage(
        "<html><base href=\"http://other/dir/\" target=\"main\"><body text=white link=\"ff0000\">"
        "<script>document.write('<b>hi</b>')</script>"
        "<a href=\"a.cgi?x=1&amp;y=2\" target=\"side\">go</a>"
        "<img src=\"m.gif\" usemap=\"#Nav\"><map name=\"nav\"><area shape=rect coords=\"1,2,3,4\" "
        "href=\"one.html\"><area nohref coords=\"0,0,9,9\"></map>"
        "<form method=POST action=\"/p\"><select name=s><option value=1>One<option selected>Two"
        "</select><input type=reset><textarea name=t rows=2>a &lt; b</textarea></form>"
        "</body></html>");
    EXPECT_FALSE(page.isFrameset);
    EXPECT_EQ(page.baseHref, "http://other/dir/");
    EXPECT_EQ(page.baseTarget, "main");
    EXPECT_EQ(page.textColor, QColor(Qt::white));
    EXPECT_EQ(page.linkColor, QColor(Qt::red)) << "a colour without its #";
    EXPECT_FALSE(page.html.contains("document.write"));
    EXPECT_EQ(page.linkTargets.value("a.cgi?x=1&y=2"), "side");
    // The usemap value "#Nav" is found under "nav", matching the map's own name.
    EXPECT_EQ(page.imageMaps.value("m.gif"), "nav");
    ASSERT_EQ(page.maps.value("nav").size(), 1u) << "NOHREF areas are not links";
    EXPECT_EQ(page.maps.value("nav")[0].href, "one.html");
    ASSERT_EQ(page.forms.size(), 1u);
    EXPECT_FALSE(page.forms[0].isGet);
    ASSERT_EQ(page.fields.size(), 2u) << "a reset button is left out";
    // An option without a value attribute takes its text, "Two", and is the selected one.
    EXPECT_EQ(page.fields[0].optionValues, (QStringList{"1", "Two"}));
    EXPECT_EQ(page.fields[0].selected, 1);
    // The textarea text arrives with its entity decoded.
    EXPECT_EQ(page.fields[1].value, "a < b");
    EXPECT_TRUE(page.html.contains(fieldPlaceholder(1)));
    EXPECT_FALSE(page.html.contains("<select", Qt::CaseInsensitive));
}

TEST(PagePrep, NestedFramesets) {
    const PreparedPage page = preparePage(
        "<frameset rows=\"80,*\"><frame src=top.html name=top><frameset cols=\"20%,*,2*\">"
        "<frame src=l.html><frame src=m.html name=m><frame src=r.html></frameset>"
        "<noframes><body>Get a browser with frames</body></noframes></frameset>");
    // The outer frameset splits rows "80,*"; its second member holds the inner frameset's three
    // columns, and the noframes body adds no member.
    ASSERT_TRUE(page.isFrameset);
    EXPECT_FALSE(page.frameset.columns);
    EXPECT_EQ(page.frameset.sizes, (QStringList{"80", "*"}));
    ASSERT_EQ(page.frameset.members.size(), 2u);
    EXPECT_EQ(page.frameset.members[0].name, "top");
    ASSERT_EQ(page.frameset.members[1].nested.size(), 1u);
    const FrameSetLayout& inner = page.frameset.members[1].nested[0];
    EXPECT_TRUE(inner.columns);
    ASSERT_EQ(inner.members.size(), 3u);
    EXPECT_EQ(inner.members[1].src, "m.html");
}

} // namespace
} // namespace vornak::htmlview
