#pragma once
// A file's whole content, byte for byte (empty when it cannot be read).

#include <fstream>
#include <sstream>
#include <string>

namespace vornak::test {

inline std::string contentOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

} // namespace vornak::test
