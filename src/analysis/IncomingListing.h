#pragma once
// What a directory of collected files shows: the names that the results list and the crawl's
// listing of the incoming directory take (*.jpg;*.gif;*.jpeg;*.avi;*.mpg;*.mpeg, any case).

#include <string>
#include <string_view>
#include <vector>

namespace vornak::analysis {

// Whether `name` ends in one of the picture and movie extensions, after at least one character.
bool HasPictureMask(std::string_view name);

// The regular files of `dir` ("" is the current directory) that have the mask, sorted by name.
// A directory that cannot be read lists nothing.
std::vector<std::string> ListPictureFiles(const std::string& dir);

} // namespace vornak::analysis
