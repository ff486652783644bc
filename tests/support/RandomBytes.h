#pragma once
// Bytes for bodies that show loss, reordering and duplication: the same seed gives the same
// bytes on every run.

#include <cstddef>
#include <random>
#include <string>

namespace vornak::test {

inline std::string randomBytes(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string out(n, '\0');
    for (auto& c : out)
        c = static_cast<char>(gen());
    return out;
}

} // namespace vornak::test
