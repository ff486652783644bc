#include "shell/ui/WindowKinds.h"

namespace vornak::shell {

// Each window kind gets its maker here and, for the kinds the program-wide commands act on, an
// entry in `children` with the operations that kind has.
WindowKinds builtInWindowKinds() {
    WindowKinds kinds;
    return kinds;
}

} // namespace vornak::shell
