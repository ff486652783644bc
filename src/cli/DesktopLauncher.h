#pragma once
// The way from `vornak` to its windows. The windows live in a program of their own,
// `vornak-desktop`, beside this one: the headless command then never loads Qt, which is most of
// its memory and start-up.

#include <string>

namespace vornak::cli {

// The desktop program's path: `vornak-desktop` in the directory of the running executable
// (`self`, normally /proc/self/exe, resolved). Empty when `self` cannot be resolved.
std::string desktopProgramPath(const std::string& self = "/proc/self/exe");

// Replaces this process with the desktop program, passing `argv` on. Returns only when it
// cannot: false when this build has no desktop program, true after it has said on `err` why
// an existing one could not start.
bool launchDesktop(char** argv);

} // namespace vornak::cli
