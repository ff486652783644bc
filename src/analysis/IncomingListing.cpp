/*
 * Lists a directory's picture and movie files: each regular entry's name is tested by
 * HasPictureMask, and the matches are returned sorted.
 */
#include "analysis/IncomingListing.h"

#include "analysis/UrlText.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace vornak::analysis {

namespace fs = std::filesystem;

bool HasPictureMask(std::string_view name) {
    static const std::string_view kMask[] = {".jpg", ".gif", ".jpeg", ".avi", ".mpg", ".mpeg"};
    return std::any_of(std::begin(kMask), std::end(kMask), [name](std::string_view ext) {
        // The name must be longer than the extension, so a bare ".jpg" is not a picture.
        return name.size() > ext.size() &&
               FindText(name.substr(name.size() - ext.size()), ext) == 0;
    });
}

std::vector<std::string> ListPictureFiles(const std::string& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    // Any error, whether on opening or on a step, ends the loop, keeping the names already
    // gathered.
    for (fs::directory_iterator it(dir.empty() ? fs::path(".") : fs::path(dir), ec), end;
         !ec && it != end; it.increment(ec)) {
        std::error_code typeError;
        // A separate error code is used here, so an entry whose type cannot be read is only
        // skipped and does not stop the listing.
        if (!it->is_regular_file(typeError)) continue;
        std::string name = it->path().filename().string();
        if (HasPictureMask(name)) names.push_back(std::move(name));
    }
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace vornak::analysis
