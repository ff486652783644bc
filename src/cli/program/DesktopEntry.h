#pragma once
// The program's way into its windows. The desktop build links the windows and opens them here;
// the headless build has none, and says so by returning nothing.

#include <optional>

namespace vornak::cli {

// Runs the desktop program and returns its exit status, or nothing when this build has no
// windows.
std::optional<int> runDesktopProgram(int argc, char** argv);

} // namespace vornak::cli
