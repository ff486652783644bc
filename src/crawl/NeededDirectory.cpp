#include "crawl/NeededDirectory.h"

#include <filesystem>
#include <system_error>

namespace vornak::crawl {

namespace fs = std::filesystem;

DirectoryStep NeededDirectoryStep(const std::string& dir, bool autoCreate) {
    std::error_code ec;
    if (dir.empty() || fs::is_directory(dir, ec)) return DirectoryStep::Ready;
    return autoCreate ? DirectoryStep::Create : DirectoryStep::Ask;
}

std::string MakeDirectory(const std::string& dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    // A parent the user may not read, or a path through a file or a loop of links, fails the
    // look as it failed the making: the reason is the first failure's.
    std::error_code lookError;
    if (fs::is_directory(dir, lookError)) return {};
    if (!ec) ec = lookError;
    return "Can't create directory " + dir + ":  " +
           (ec ? ec.message() : std::string("a file of that name exists"));
}

} // namespace vornak::crawl
