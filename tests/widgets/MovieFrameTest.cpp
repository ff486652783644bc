// A movie frame's picture: the usual YUV layouts of decoded movies, at sizes whose lines carry
// padding (an odd width), come out at the frame's size, unsheared, in the frame's colours.
#include "widgets/MovieFrame.h"

#include <QVideoFrame>
#include <QVideoFrameFormat>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace vornak::widgets {
namespace {

// Where a format keeps its chroma samples, as the frame's producer writes them.
struct FrameCase {
    const char* name;
    QVideoFrameFormat::PixelFormat format;
    int uPlane, vPlane;
    int uOffset, vOffset, step; // within an interleaved plane
    bool halfHeightChroma;
};

void PrintTo(const FrameCase& c, std::ostream* os) {
    *os << c.name;
}

constexpr int kWidth = 201, kHeight = 91;

// Luma in three bands across the frame (dark, light, middle); chroma of a red, the same
// everywhere; every byte of line padding white, which a sheared reading would show.
QVideoFrame makeFrame(const FrameCase& c) {
    QVideoFrameFormat format(QSize(kWidth, kHeight), c.format);
    format.setColorRange(QVideoFrameFormat::ColorRange_Video);
    QVideoFrame frame(format);
    if (!frame.map(QVideoFrame::WriteOnly)) return {};
    for (int plane = 0; plane < frame.planeCount(); ++plane)
        std::memset(frame.bits(plane), 255, std::size_t(frame.mappedBytes(plane)));
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            frame.bits(0)[y * frame.bytesPerLine(0) + x] = x < 67 ? 40 : x < 134 ? 200 : 120;
    // As many chroma rows and samples as the frame holds (the toolkit's own frames round them
    // down).
    const int chromaRows = std::min({c.halfHeightChroma ? (kHeight + 1) / 2 : kHeight,
                                     frame.mappedBytes(c.uPlane) / frame.bytesPerLine(c.uPlane),
                                     frame.mappedBytes(c.vPlane) / frame.bytesPerLine(c.vPlane)});
    const int chromaColumns = std::min(
        {(kWidth + 1) / 2, (frame.bytesPerLine(c.uPlane) - c.uOffset + c.step - 1) / c.step,
         (frame.bytesPerLine(c.vPlane) - c.vOffset + c.step - 1) / c.step});
    for (int y = 0; y < chromaRows; ++y)
        for (int x = 0; x < chromaColumns; ++x) {
            frame.bits(c.uPlane)[y * frame.bytesPerLine(c.uPlane) + x * c.step + c.uOffset] = 100;
            frame.bits(c.vPlane)[y * frame.bytesPerLine(c.vPlane) + x * c.step + c.vOffset] = 200;
        }
    frame.unmap();
    return frame;
}

class MovieFrame : public ::testing::TestWithParam<FrameCase> {};

TEST_P(MovieFrame, ComesOutAtItsSizeUnshearedInItsColours) {
    const QVideoFrame frame = makeFrame(GetParam());
    ASSERT_TRUE(frame.isValid());
    const QImage image = movieFrameImage(frame);
    ASSERT_EQ(image.size(), QSize(kWidth, kHeight));
    const auto lightness = [&](int x, int y) { return QColor(image.pixel(x, y)).lightness(); };
    int sheared = 0, notRed = 0;
    for (int y = 0; y < kHeight; ++y) {
        if (!(lightness(30, y) < lightness(100, y) && lightness(170, y) < lightness(100, y) &&
              lightness(30, y) < lightness(170, y)))
            ++sheared;
        for (int x : {0, 66, 67, 133, 134, kWidth - 1})
            if (QColor(image.pixel(x, y)) != QColor(image.pixel(x, 0))) ++sheared;
        const QColor colour(image.pixel(150, y));
        if (!(colour.red() > colour.green() + 40 && colour.red() > colour.blue() + 40)) ++notRed;
    }
    EXPECT_EQ(sheared, 0) << "rows whose bands are out of place";
    EXPECT_EQ(notRed, 0) << "rows whose colour is not the frame's red";
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, MovieFrame,
    ::testing::Values(
        FrameCase{"Yuv420Planar", QVideoFrameFormat::Format_YUV420P, 1, 2, 0, 0, 1, true},
        FrameCase{"Yuv422Planar", QVideoFrameFormat::Format_YUV422P, 1, 2, 0, 0, 1, false},
        FrameCase{"Yv12", QVideoFrameFormat::Format_YV12, 2, 1, 0, 0, 1, true},
        FrameCase{"Nv12", QVideoFrameFormat::Format_NV12, 1, 1, 0, 1, 2, true},
        FrameCase{"Nv21", QVideoFrameFormat::Format_NV21, 1, 1, 1, 0, 2, true}),
    [](const ::testing::TestParamInfo<FrameCase>& row) { return std::string(row.param.name); });

} // namespace
} // namespace vornak::widgets
