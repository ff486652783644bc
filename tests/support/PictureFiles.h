#pragma once
// Real, decodable picture files for tests and benchmark sites: JPEG through libjpeg, GIF
// through giflib. The pixels are a seeded pattern, so equal arguments give equal bytes.

#include <string>
#include <string_view>

namespace vornak::test {

std::string makeJpeg(int width, int height, unsigned seed = 1, int quality = 85);
std::string makeGif(int width, int height, unsigned seed = 1);

// `size` bytes that begin as a JPEG (or an MPEG program stream) does, the rest `fill`: a body
// that is saved as a picture (or movie) where a test needs its size, not its pixels.
inline std::string mediaLike(std::string_view signature, std::size_t size, char fill) {
    std::string bytes(signature.substr(0, size));
    bytes.resize(size, fill);
    return bytes;
}
inline std::string jpegLike(std::size_t size, char fill) {
    return mediaLike("\xFF\xD8\xFF", size, fill);
}
inline std::string mpegLike(std::size_t size, char fill) {
    return mediaLike(std::string_view("\x00\x00\x01\xBA", 4), size, fill);
}

} // namespace vornak::test
