#pragma once
// The one picture loader of the windows: a JPEG or GIF file in, a QImage or the reason it could
// not be read out. The results list of a crawl window, the image viewer and the browser all
// read pictures through it.
//
// JPEG goes through libjpeg, GIF through giflib (its first frame only). The format is taken
// from the file's first bytes, not from its name, so a GIF saved as ".jpg" still shows.
//
// Pictures come from arbitrary web servers, so the loader trusts nothing in them. Before any
// pixel memory is taken, the declared size is checked against PictureLimits; a file that
// ends early, a progressive JPEG with an absurd number of scans, or one whose decoder would
// need more working memory than the limit is refused with a reason. The defaults allow the
// pictures of any current camera (64 megapixels) and keep the memory of one decode at a few
// hundred megabytes at most.

#include <QImage>

#include <cstdint>
#include <string>
#include <string_view>

namespace vornak::widgets {

struct PictureLimits {
    int maxSide = 32767;                         // QImage cannot paint wider or taller
    std::int64_t maxPixels = 64LL * 1000 * 1000; // 256 MB as 32-bit pixels
    std::int64_t maxFileBytes = 128LL << 20;     // no real JPEG or GIF is near this
    std::int64_t maxDecoderBytes = 512LL << 20;  // libjpeg's own working memory
    int maxJpegScans = 1000;                     // real progressive files use about ten
};

// The result of one load: a picture, or an empty image with the reason.
struct PictureLoad {
    QImage image;
    std::string error; // empty on success; a short sentence for the log otherwise

    bool ok() const { return error.empty(); }
};

// Reads the file at `path` (UTF-8 bytes) and decodes it.
PictureLoad loadPicture(const std::string& path, const PictureLimits& limits = {});

// Decodes a picture held in memory (what loadPicture does after reading the file).
PictureLoad decodePicture(std::string_view bytes, const PictureLimits& limits = {});

} // namespace vornak::widgets
