/*
 * Computes the file-name checksum from a 256-entry table built on first use; CrcUpdate calls can
 * be chained over pieces of text, and CrcFinish is applied once at the end.
 */
#include "analysis/Crc32.h"

#include <array>

namespace vornak::analysis {

namespace {

// Mirrors the low width bits; for example, reverseBits(1, 8) gives 0x80.
std::uint32_t reverseBits(std::uint32_t v, int width) {
    std::uint32_t r = 0;
    for (int i = 0; i < width; ++i) {
        r = (r << 1) | (v & 1u);
        v >>= 1;
    }
    return r;
}

// Built the way the table was always built: bit-reversed index, MSB-first shifting with
// polynomial 0x8005, and the result bit-reversed.
std::array<std::uint32_t, 256> buildCrcTable() {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t r = reverseBits(i, 8) << 24;
        for (int bit = 0; bit < 8; ++bit)
            r = (r & 0x80000000u) ? (r << 1) ^ 0x00008005u : (r << 1);
        table[i] = reverseBits(r, 32);
    }
    return table;
}

const std::array<std::uint32_t, 256>& crcTable() {
    // A function-local static is built once, on the first call, and its initialization is safe
    // across threads.
    static const auto table = buildCrcTable();
    return table;
}

} // namespace

std::uint32_t CrcUpdate(std::uint32_t reg, const unsigned char* bytes, std::size_t count) {
    const auto& table = crcTable();
    for (std::size_t i = 0; i < count; ++i)
        reg = (reg >> 8) ^ table[(reg ^ bytes[i]) & 0xFFu];
    return reg;
}

std::uint32_t CrcFinish(std::uint32_t reg) {
    // Reverses the byte order: 0x11223344 becomes 0x44332211.
    return ((reg & 0xFFu) << 24) | ((reg & 0xFF00u) << 8) | ((reg >> 8) & 0xFF00u) | (reg >> 24);
}

} // namespace vornak::analysis
