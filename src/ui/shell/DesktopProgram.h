#pragma once
// The desktop program: the main window with its start-up windows, until the user closes it.

namespace vornak::shell {

// Runs the desktop program and returns its exit status. Needs a display; without one it says
// so on standard error and returns 1 instead of aborting.
int runDesktop(int argc, char** argv);

} // namespace vornak::shell
