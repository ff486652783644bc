#include "shell/ui/WindowKinds.h"

#include "shell/AppContext.h"
#include "shell/ui/TAboutBox.h"
#include "shell/ui/TTEditExcluded.h"
#include "shell/ui/TfrmOptions.h"

namespace vornak::shell {

// Each window kind gets its maker here and, for the kinds the program-wide commands act on, an
// entry in `children` with the operations that kind has.
WindowKinds builtInWindowKinds() {
    WindowKinds kinds;
    kinds.newExclusionEditor = [](const WindowServices& s) {
        return new TTEditExcluded(s.context.excludedList, s.context.excludedFile);
    };
    kinds.newOptionsDialog = [](const WindowServices& s) {
        return new TfrmOptions(s.context.settings, s.frame);
    };
    kinds.newAboutBox = [](const WindowServices& s) {
        return new TAboutBox(s.context.settings, s.frame);
    };
    return kinds;
}

} // namespace vornak::shell
