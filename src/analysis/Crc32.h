#pragma once
// The file-name prefix checksum: a CRC over the reversed polynomial 0xA0010000 (entry 1 of the
// table is 0x01400200), register starting at 0, no final exclusive-or, result byte-swapped.
// It is not the common CRC-32.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vornak::analysis {

std::uint32_t CrcUpdate(std::uint32_t reg, const unsigned char* bytes, std::size_t count);
inline std::uint32_t CrcUpdate(std::uint32_t reg, std::string_view text) {
    return CrcUpdate(reg, reinterpret_cast<const unsigned char*>(text.data()), text.size());
}
std::uint32_t CrcFinish(std::uint32_t reg);

} // namespace vornak::analysis
