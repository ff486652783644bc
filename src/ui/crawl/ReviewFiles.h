#pragma once
// The file work behind the crawl window's results list (the listing of the incoming directory
// is analysis::ListPictureFiles, shared with the engine; deleting one is
// widgets::deleteRecorded, shared with the image viewer): moving a file to the transfer
// directory without overwriting anything, and the size a shown picture gets. No widgets
// here, so each rule is tested on its own.

#include <string>
#include <vector>

namespace vornak::crawl::ui {

// `path` with "-n" put before the extension of its last component: photo.jpeg -> photo-1.jpeg,
// clip.mpeg -> clip-2.mpeg; a name without an extension gets it at its end.
std::string suffixedPath(const std::string& path, int n);

enum class MoveOutcome {
    Moved,          // the file is at its new place (perhaps under a suffixed name)
    SourceGone,     // there was nothing to move: the file went away meanwhile
    NamesExhausted, // dest and every suffix from 1 to 99 exist
    DiskError,      // the rename or copy failed; the file stays where it was
};

struct MoveResult {
    MoveOutcome outcome;
    std::string dest; // where it went (Moved)
};

// Moves `src` to `dest`, or to the first suffixed name of dest (1 to 99) that is free when
// dest exists. An existing file is never replaced, also when one appears meanwhile. Across
// file systems the file is copied and then removed.
MoveResult moveWithoutOverwrite(const std::string& src, const std::string& dest);

// How a picture of natural size w x h is shown in a viewing area of W x H: fitted (shrunk,
// keeping its proportions, to 10 pixels less than the area each way) or at natural size.
// A picture is never enlarged.
struct PictureFit {
    bool stretch = false; // false: natural size
    int width = 0;
    int height = 0;
};
PictureFit fitPicture(int w, int h, int W, int H, bool fitToScreen);

} // namespace vornak::crawl::ui
