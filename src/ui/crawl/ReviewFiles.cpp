#include "ui/crawl/ReviewFiles.h"

#include "analysis/UrlText.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace vornak::crawl::ui {

namespace {

bool exists(const std::string& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

// rename() that refuses to replace an existing file.
int renameNoReplace(const std::string& src, const std::string& dest) {
    return ::renameat2(AT_FDCWD, src.c_str(), AT_FDCWD, dest.c_str(), RENAME_NOREPLACE);
}

// The move across file systems: copy (never over an existing file), then remove the source.
bool copyThenRemove(const std::string& src, const std::string& dest, bool& destTaken) {
    std::error_code ec;
    destTaken = false;
    if (!fs::copy_file(src, dest, fs::copy_options::none, ec)) {
        destTaken = ec == std::errc::file_exists;
        return false;
    }
    if (!fs::remove(src, ec)) {
        fs::remove(dest, ec); // keep one copy only, the original
        return false;
    }
    return true;
}

} // namespace

// The same rule as the names of saved pictures, so a moved copy keeps its type too.
std::string suffixedPath(const std::string& path, int n) {
    const std::size_t slash = path.rfind('/');
    const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    return path.substr(0, nameStart) + analysis::SuffixedFileName(path.substr(nameStart), n);
}

MoveResult moveWithoutOverwrite(const std::string& src, const std::string& dest) {
    if (!exists(src)) return {MoveOutcome::SourceGone, {}};
    for (int n = 0; n <= 99; ++n) {
        const std::string target = n == 0 ? dest : suffixedPath(dest, n);
        if (exists(target)) continue;
        if (renameNoReplace(src, target) == 0) return {MoveOutcome::Moved, target};
        if (errno == EEXIST) continue; // appeared meanwhile: try the next name
        if (errno == ENOENT && !exists(src)) return {MoveOutcome::SourceGone, {}};
        if (errno != EXDEV) return {MoveOutcome::DiskError, {}};
        bool taken = false;
        if (copyThenRemove(src, target, taken)) return {MoveOutcome::Moved, target};
        if (!taken) return {MoveOutcome::DiskError, {}};
    }
    return {MoveOutcome::NamesExhausted, {}};
}

PictureFit fitPicture(int w, int h, int W, int H, bool fitToScreen) {
    PictureFit fit{false, w, h};
    if (!fitToScreen || w <= 0 || h <= 0) return fit;
    if (W - 10 >= w && H - 10 >= h) return fit;
    // Single precision, truncated toward zero, as the picture control always sized it.
    const float scale =
        std::max(0.0f, std::min(float(H - 10) / float(h), float(W - 10) / float(w)));
    fit.stretch = true;
    fit.width = static_cast<int>(float(w) * scale);
    fit.height = static_cast<int>(float(h) * scale);
    return fit;
}

} // namespace vornak::crawl::ui
