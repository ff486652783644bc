#pragma once
// Bodies as servers compress and frame them, for tests of the client's decoding: gzip, zlib
// and raw deflate made with zlib, and chunked framing. Header-only: the test executables that
// use it link zlib through the net library.

#include <zlib.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace vornak::test {

enum class Wrapper { Gzip, Zlib, Raw };

inline std::string compressed(const std::string& data, Wrapper wrapper, int level = 6) {
    const int windowBits = wrapper == Wrapper::Gzip ? 15 + 16 : wrapper == Wrapper::Zlib ? 15 : -15;
    z_stream z{};
    if (deflateInit2(&z, level, Z_DEFLATED, windowBits, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2 failed");
    std::string out(deflateBound(&z, static_cast<uLong>(data.size())) + 32, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    if (rc != Z_STREAM_END) throw std::runtime_error("deflate did not finish");
    return out;
}

// `body` in chunks of the given sizes (the rest in one), then the last chunk and the end.
inline std::string chunked(const std::string& body, std::vector<std::size_t> sizes = {},
                           const std::string& trailer = "") {
    static const char hex[] = "0123456789abcdef";
    const auto sizeLine = [](std::size_t n) {
        std::string digits;
        do {
            digits.insert(digits.begin(), hex[n & 15]);
            n >>= 4;
        } while (n);
        return digits + "\r\n";
    };
    std::string out;
    std::size_t at = 0;
    for (std::size_t n : sizes) {
        if (at >= body.size()) break;
        n = std::min(n, body.size() - at);
        out += sizeLine(n) + body.substr(at, n) + "\r\n";
        at += n;
    }
    if (at < body.size()) out += sizeLine(body.size() - at) + body.substr(at) + "\r\n";
    return out + "0\r\n" + trailer + "\r\n";
}

} // namespace vornak::test
