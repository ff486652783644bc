#include "widgets/MovieFrame.h"

#include <QVideoFrame>
#include <QVideoFrameFormat>

#include <algorithm>
#include <optional>

namespace vornak::widgets {

namespace {

// Where the samples of one frame lie: a full-size luma plane and two chroma planes, either
// apart or interleaved (one plane, `step` 2).
struct YuvLayout {
    int uPlane = 1, vPlane = 2;
    int uOffset = 0, vOffset = 0; // within an interleaved pair
    int step = 1;                 // bytes from one chroma sample to the next
    int rowShift = 1;             // chroma rows: one per 2^rowShift luma rows
};

std::optional<YuvLayout> layoutOf(QVideoFrameFormat::PixelFormat format) {
    switch (format) {
    case QVideoFrameFormat::Format_YUV420P:
        return YuvLayout{};
    case QVideoFrameFormat::Format_YUV422P:
        return YuvLayout{.rowShift = 0};
    case QVideoFrameFormat::Format_YV12:
        return YuvLayout{.uPlane = 2, .vPlane = 1};
    case QVideoFrameFormat::Format_NV12:
        return YuvLayout{.uPlane = 1, .vPlane = 1, .uOffset = 0, .vOffset = 1, .step = 2};
    case QVideoFrameFormat::Format_NV21:
        return YuvLayout{.uPlane = 1, .vPlane = 1, .uOffset = 1, .vOffset = 0, .step = 2};
    default:
        return std::nullopt;
    }
}

// Red from Cr, green from Cb and Cr, blue from Cb.
struct Coefficients {
    float rv, gu, gv, bu;
};

Coefficients coefficientsOf(QVideoFrameFormat::ColorSpace space) {
    if (space == QVideoFrameFormat::ColorSpace_BT709) return {1.5748f, 0.1873f, 0.4681f, 1.8556f};
    return {1.402f, 0.344136f, 0.714136f, 1.772f}; // BT.601, the rule for smaller movies
}

int channel(float value) {
    return std::clamp(int(value + 0.5f), 0, 255);
}

QImage convertYuv(const QVideoFrame& frame, const YuvLayout& layout) {
    const int width = frame.width(), height = frame.height();
    const QVideoFrameFormat format = frame.surfaceFormat();
    const bool full = format.colorRange() == QVideoFrameFormat::ColorRange_Full;
    const float lumaScale = full ? 1.0f : 255.0f / 219.0f;
    const float lumaBase = full ? 0.0f : 16.0f;
    const float chromaScale = full ? 1.0f : 255.0f / 224.0f;
    const Coefficients k = coefficientsOf(format.colorSpace());

    const uchar* luma = frame.bits(0);
    const uchar* u = frame.bits(layout.uPlane) + layout.uOffset;
    const uchar* v = frame.bits(layout.vPlane) + layout.vOffset;
    const int lumaLine = frame.bytesPerLine(0);
    const int uLine = frame.bytesPerLine(layout.uPlane), vLine = frame.bytesPerLine(layout.vPlane);
    if (!luma || !u || !v || lumaLine < width || uLine <= 0 || vLine <= 0) return {};
    // A plane smaller than the frame asks (some producers round its rows or its line down)
    // repeats its last row or sample rather than reading past its end.
    const int lastSample =
        (std::min(uLine - layout.uOffset, vLine - layout.vOffset) - 1) / layout.step;
    const int lumaRows = std::min(height, frame.mappedBytes(0) / lumaLine);
    const int chromaRows = std::min(frame.mappedBytes(layout.uPlane) / uLine,
                                    frame.mappedBytes(layout.vPlane) / vLine);
    if (lumaRows <= 0 || chromaRows <= 0 || lastSample < 0) return {};

    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        const int chromaRow = std::min(y >> layout.rowShift, chromaRows - 1);
        const uchar* lumaRow = luma + std::min(y, lumaRows - 1) * lumaLine;
        const uchar* uRow = u + chromaRow * uLine;
        const uchar* vRow = v + chromaRow * vLine;
        auto* out = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const float l = (lumaRow[x] - lumaBase) * lumaScale;
            const int sample = std::min(x >> 1, lastSample) * layout.step;
            const float cb = (uRow[sample] - 128) * chromaScale;
            const float cr = (vRow[sample] - 128) * chromaScale;
            out[x] = qRgb(channel(l + k.rv * cr), channel(l - k.gu * cb - k.gv * cr),
                          channel(l + k.bu * cb));
        }
    }
    return image;
}

} // namespace

QImage movieFrameImage(const QVideoFrame& source) {
    if (!source.isValid()) return {};
    const std::optional<YuvLayout> layout = layoutOf(source.pixelFormat());
    if (!layout) return source.toImage();
    QVideoFrame frame = source;
    if (!frame.map(QVideoFrame::ReadOnly)) return {};
    QImage image = frame.planeCount() > std::max(layout->uPlane, layout->vPlane)
                       ? convertYuv(frame, *layout)
                       : QImage();
    frame.unmap();
    return image;
}

} // namespace vornak::widgets
