#include "cli/program/DesktopEntry.h"

namespace vornak::cli {

// A build without windows (VORNAK_BUILD_GUI off).
std::optional<int> runDesktopProgram(int, char**) {
    return std::nullopt;
}

} // namespace vornak::cli
