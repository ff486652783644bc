/*
 * Finds vornak-desktop beside the resolved executable and replaces this process with it, passing
 * argv on.
 */
#include "cli/DesktopLauncher.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace vornak::cli {

std::string desktopProgramPath(const std::string& self) {
    std::error_code error;
    const std::filesystem::path resolved = std::filesystem::canonical(self, error);
    if (error) return {};
    return (resolved.parent_path() / "vornak-desktop").string();
}

bool launchDesktop(char** argv) {
    const std::string path = desktopProgramPath();
    // A missing file means there is no desktop program (false); any later failure comes from
    // execv.
    if (path.empty() || ::access(path.c_str(), F_OK) != 0) return false;
    ::execv(path.c_str(), argv);
    // execv returns only on failure, so errno holds its reason.
    std::fprintf(stderr, "vornak: cannot start %s: %s\n", path.c_str(), std::strerror(errno));
    return true;
}

} // namespace vornak::cli
