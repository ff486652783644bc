// The picture loader on any bytes: it must never crash, never take more memory than its limits
// allow, and a picture it returns must have the size the limits permit.
#include "widgets/PictureLoader.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

using vornak::widgets::decodePicture;
using vornak::widgets::PictureLimits;
using vornak::widgets::PictureLoad;

namespace {

void check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "picture_loader_fuzzer: %s\n", what);
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Smaller limits than a desktop's keep each run fast while still crossing them often.
    PictureLimits limits;
    limits.maxPixels = 4LL * 1000 * 1000;
    limits.maxDecoderBytes = 64LL << 20;
    limits.maxJpegScans = 100;
    const PictureLoad load =
        decodePicture(std::string_view(reinterpret_cast<const char*>(data), size), limits);
    if (!load.ok()) {
        check(load.image.isNull(), "a failure came with a picture");
        return 0;
    }
    check(!load.image.isNull(), "a success came without a picture");
    check(load.image.width() <= limits.maxSide && load.image.height() <= limits.maxSide,
          "a side beyond the limit");
    check(std::int64_t(load.image.width()) * load.image.height() <= limits.maxPixels,
          "more pixels than the limit");
    return 0;
}
