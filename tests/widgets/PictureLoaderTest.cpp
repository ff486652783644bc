// The picture loader on real files: valid JPEG and GIF pictures decode to their size, and every
// damaged or hostile file is refused with a reason instead of a picture.

#include "widgets/PictureLoader.h"

#include "PictureFiles.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <fstream>

using namespace vornak::widgets;
using namespace vornak::test;

namespace {

// Rewrites the size a JPEG declares in its frame header.
std::string withJpegSize(std::string jpeg, int width, int height) {
    // Starts after the two-byte start-of-image marker and looks for 0xFF followed by 0xC0 or 0xC2,
    // the baseline and progressive frame headers. After the marker come a two-byte length and a
    // precision byte, then height and width, each big-endian. The bound i + 9 < size keeps i + 8
    // inside the string. For 60000 = 0xEA60 the bytes written are 0xEA, 0x60.
    for (std::size_t i = 2; i + 9 < jpeg.size(); ++i) {
        const auto marker = static_cast<unsigned char>(jpeg[i + 1]);
        if (static_cast<unsigned char>(jpeg[i]) == 0xFF && (marker == 0xC0 || marker == 0xC2)) {
            jpeg[i + 5] = static_cast<char>(height >> 8);
            jpeg[i + 6] = static_cast<char>(height & 0xFF);
            jpeg[i + 7] = static_cast<char>(width >> 8);
            jpeg[i + 8] = static_cast<char>(width & 0xFF);
            return jpeg;
        }
    }
    // With no frame header the test fails, and the bytes come back unchanged.
    ADD_FAILURE() << "no frame header";
    return jpeg;
}

// Rewrites the logical screen size of a GIF.
std::string withGifScreen(std::string gif, int width, int height) {
    // The logical screen width and height follow the six-byte GIF signature and are little-endian,
    // so 65535 becomes 0xFF, 0xFF in each.
    gif[6] = static_cast<char>(width & 0xFF);
    gif[7] = static_cast<char>(width >> 8);
    gif[8] = static_cast<char>(height & 0xFF);
    gif[9] = static_cast<char>(height >> 8);
    return gif;
}

struct LoadCase {
    const char* name;
    std::string bytes;
    int width; // expected size when it decodes
    int height;
    // Besides nullptr, an empty prefix also works: it accepts any non-empty reason, as
    // JpegHeaderOnly uses.
    const char* refusal; // expected start of the reason, or nullptr when it decodes
};

void PrintTo(const LoadCase& c, std::ostream* os) {
    *os << c.name;
}

// Both pictures are built once and shared by the cases. 20000 x 20000 is 400 million pixels; these
// cases are refused with the declared size in the reason, so the real pixel data is never needed.
std::vector<LoadCase> loadCases() {
    const std::string jpeg = makeJpeg(64, 48, 3);
    const std::string gif = makeGif(40, 30, 5);
    return {
        {"Jpeg", jpeg, 64, 48, nullptr},
        {"Gif", gif, 40, 30, nullptr},
        {"TruncatedJpeg", jpeg.substr(0, jpeg.size() / 2), 0, 0, "Premature end of JPEG file"},
        {"TruncatedGif", gif.substr(0, gif.size() / 2), 0, 0, "Premature end of GIF file"},
        {"JpegHeaderOnly", jpeg.substr(0, 20), 0, 0, ""},
        {"JpegDeclaresHugeSize", withJpegSize(jpeg, 60000, 60000), 0, 0,
         "Picture too large: 60000 x 60000"},
        {"JpegDeclaresManyPixels", withJpegSize(jpeg, 20000, 20000), 0, 0,
         "Picture too large: 20000 x 20000"},
        {"GifDeclaresHugeScreen", withGifScreen(gif, 65535, 65535), 0, 0,
         "Picture too large: 65535 x 65535"},
        {"Html", "<html><body>Not found</body></html>", 0, 0, "Not a JPEG or GIF picture"},
        {"Empty", "", 0, 0, "Not a JPEG or GIF picture"},
    };
}

class PictureLoaderFiles : public ::testing::TestWithParam<LoadCase> {};

TEST_P(PictureLoaderFiles, DecodesOrRefusesWithAReason) {
    const LoadCase& c = GetParam();
    QTemporaryDir dir;
    // Every case is written as picture.jpg, yet the GIF decodes and HTML is refused, so the bytes
    // decide the type, not the name.
    const std::string path = dir.filePath("picture.jpg").toStdString();
    // The temporary stream is closed, and its data flushed, at the end of this statement, before
    // loadPicture reads the file.
    std::ofstream(path, std::ios::binary) << c.bytes;

    const PictureLoad load = loadPicture(path);
    if (!c.refusal) {
        ASSERT_TRUE(load.ok()) << load.error;
        EXPECT_EQ(load.image.width(), c.width);
        EXPECT_EQ(load.image.height(), c.height);
        return;
    }
    EXPECT_FALSE(load.ok());
    EXPECT_TRUE(load.image.isNull());
    EXPECT_FALSE(load.error.empty());
    // rfind(prefix, 0) == 0 is a starts-with test.
    EXPECT_EQ(load.error.rfind(c.refusal, 0), 0u) << load.error;
}

INSTANTIATE_TEST_SUITE_P(PictureLoader, PictureLoaderFiles, ::testing::ValuesIn(loadCases()),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(PictureLoader, PixelsOfAGifComeFromItsColourTable) {
    const PictureLoad load = decodePicture(makeGif(8, 8, 2));
    ASSERT_TRUE(load.ok()) << load.error;
    // makeGif's table: entry i is (16 i, (37 i + seed) & 255, 255 - 16 i); none is transparent.
    const QRgb pixel = load.image.pixel(0, 0);
    // The table's alpha, red step and blue = 255 - red hold for every entry. Entry 3, for example,
    // is red 48 and blue 207. So these checks show that the pixel came from the table, whichever
    // index it has.
    EXPECT_EQ(qAlpha(pixel), 255);
    EXPECT_EQ(qRed(pixel) % 16, 0);
    EXPECT_EQ(qBlue(pixel), 255 - qRed(pixel));
}

// With a limit of 10000 pixels, 200x100 = 20000 is refused, and so is 101x100 = 10100, one column
// over. A file limit of 10 bytes makes even a 4x4 GIF too large.
TEST(PictureLoader, ARealPictureBeyondTheLimitsIsRefusedBeforeDecoding) {
    PictureLimits small;
    small.maxPixels = 100 * 100;
    const PictureLoad jpeg = decodePicture(makeJpeg(200, 100), small);
    EXPECT_EQ(jpeg.error, "Picture too large: 200 x 100");
    const PictureLoad gif = decodePicture(makeGif(101, 100), small);
    EXPECT_EQ(gif.error, "Picture too large: 101 x 100");
    small.maxFileBytes = 10;
    EXPECT_EQ(decodePicture(makeGif(4, 4), small).error, "File too large for a picture");
}

TEST(PictureLoader, AMissingFileOrADirectoryIsAFailure) {
    QTemporaryDir dir;
    EXPECT_FALSE(loadPicture(dir.filePath("none.jpg").toStdString()).ok());
    // A missing file only has to fail. A directory gives the exact reason "Not a file".
    EXPECT_EQ(loadPicture(dir.path().toStdString()).error, "Not a file");
}

} // namespace
