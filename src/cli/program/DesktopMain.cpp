// vornak-desktop: the windows. `vornak` without a command starts this program in its place.
#include "ui/shell/DesktopProgram.h"

int main(int argc, char** argv) {
    return vornak::shell::runDesktop(argc, argv);
}
