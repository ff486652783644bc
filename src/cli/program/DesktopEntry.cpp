/*
 * Passes argc and argv straight to the desktop shell and returns its result.
 */
#include "cli/program/DesktopEntry.h"

#include "shell/ui/DesktopProgram.h"

namespace vornak::cli {

std::optional<int> runDesktopProgram(int argc, char** argv) {
    return shell::runDesktop(argc, argv);
}

} // namespace vornak::cli
