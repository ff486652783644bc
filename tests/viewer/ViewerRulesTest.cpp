/*
 * Checks the viewer's rules, which are plain functions, through tables of cases: entryPath joins
 * path pieces, fitPicture scales a picture to an area, the isMediaName family sorts file names by
 * extension, and listMediaDirectory reads a real temporary folder. Each parameterised suite takes
 * its test names from a lambda that returns the case's name, and PrintTo puts that name, not raw
 * bytes, into failure output.
 */
#include "viewer/ViewerRules.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace vornak::viewer;

namespace {

// The first text is the root and the rest are names below it, in order; expected is the single
// joined path.
struct PathCase {
    const char* name;
    QStringList texts;
    QString expected;
};

void PrintTo(const PathCase& c, std::ostream* os) {
    *os << c.name;
}

class EntryPaths : public ::testing::TestWithParam<PathCase> {};

// The root's own trailing slash is never doubled: "/pics/" and "/pics" both give "/pics/a/b.jpg",
// and the root "/" gives "/tmp", not "//tmp".
TEST_P(EntryPaths, JoinOneSlashBetweenNames) {
    EXPECT_EQ(entryPath(GetParam().texts).toStdString(), GetParam().expected.toStdString());
}

INSTANTIATE_TEST_SUITE_P(
    Viewer, EntryPaths,
    ::testing::Values(PathCase{"RootOnly", {"/pics"}, "/pics"},
                      PathCase{"RootWithoutSlash", {"/pics", "a", "b.jpg"}, "/pics/a/b.jpg"},
                      PathCase{"RootWithTrailingSlash", {"/pics/", "a", "b.jpg"}, "/pics/a/b.jpg"},
                      PathCase{"FileSystemRoot", {"/", "tmp"}, "/tmp"}),
    [](const auto& row) { return std::string(row.param.name); });

// area is the space on offer, picture the natural size, fitOn switches fitting, and stretched and
// shown are the expected outcome.
struct FitCase {
    const char* name;
    QSize area;
    QSize picture;
    bool fitOn;
    bool stretched;
    QSize shown;
};

void PrintTo(const FitCase& c, std::ostream* os) {
    *os << c.name;
}

class PictureFitting : public ::testing::TestWithParam<FitCase> {};

TEST_P(PictureFitting, ShrinksOnlyWhatDoesNotFit) {
    const FitCase& c = GetParam();
    const PictureFit fit = fitPicture(c.area, c.picture, c.fitOn);
    EXPECT_EQ(fit.stretched, c.stretched);
    EXPECT_EQ(fit.size, c.shown) << fit.size.width() << "x" << fit.size.height();
}

INSTANTIATE_TEST_SUITE_P(
    Viewer, PictureFitting,
    ::testing::Values(
        FitCase{"WideInSmallArea", {510, 410}, {2000, 1000}, true, true, {500, 250}},
        FitCase{"FittingOff", {510, 410}, {2000, 1000}, false, false, {2000, 1000}},
        FitCase{"SmallerThanAreaLessTen", {510, 410}, {500, 400}, true, false, {500, 400}},
        FitCase{"OnePixelTooWide", {510, 410}, {501, 100}, true, true, {500, 99}},
        FitCase{"TallIsLimitedByHeight", {510, 410}, {300, 2000}, true, true, {60, 400}},
        FitCase{"EqualScales", {110, 60}, {200, 100}, true, true, {100, 50}},
        FitCase{"NoPixels", {510, 410}, {0, 0}, true, false, {0, 0}},
        FitCase{"AreaTooSmallForAnything", {8, 8}, {100, 100}, true, false, {100, 100}}),
    [](const auto& row) { return std::string(row.param.name); });

// Only the last suffix counts ("b.jpg.txt" is refused). A bare "jpg" with no dot, a suffix on a
// directory part, "mpe" and the empty name are all refused.
TEST(MediaNames, AreTheSixTypesInAnyCase) {
    for (const char* name : {"a.jpg", "B.JpEg", "c.GIF", "d.avi", "e.Mpg", "f.MPEG"})
        EXPECT_TRUE(isMediaName(name)) << name;
    for (const char* name : {"a.bmp", "b.jpg.txt", "jpg", "dir.jpg/file", "c.mpe", ""})
        EXPECT_FALSE(isMediaName(name)) << name;
    EXPECT_TRUE(isPictureName("x.Jpeg"));
    EXPECT_FALSE(isPictureName("x.avi"));
    EXPECT_TRUE(isMovieName("x.MPEG"));
}

// Hidden entries are kept, non-media files are dropped, and the sort ignores case, so "Alpha"
// comes before "beta" and "C.mpeg" after "b.JPG". A missing directory gives two empty lists, not
// an error.
TEST(DirectoryListing, FoldersThenMediaFilesEachSortedWithoutCase) {
    QTemporaryDir dir;
    QDir d(dir.path());
    for (const char* folder : {"beta", "Alpha", ".hidden"})
        d.mkdir(folder);
    for (const char* file : {"b.JPG", "a.gif", "C.mpeg", "notes.txt", "pic.bmp", ".x.jpg"}) {
        QFile f(d.filePath(file));
        // Opening for writing creates an empty file; only the name matters to the listing.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    const DirectoryListing listing = listMediaDirectory(dir.path());
    EXPECT_EQ(listing.folders, (QStringList{".hidden", "Alpha", "beta"}));
    EXPECT_EQ(listing.files, (QStringList{".x.jpg", "a.gif", "b.JPG", "C.mpeg"}));

    const DirectoryListing missing = listMediaDirectory(dir.path() + "/nope");
    EXPECT_TRUE(missing.folders.isEmpty());
    EXPECT_TRUE(missing.files.isEmpty());
}

} // namespace
