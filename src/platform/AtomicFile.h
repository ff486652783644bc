#pragma once
// Whole-file replacement that never leaves a half-written file behind: the new contents go to a
// temporary file in the same directory, are flushed to disk, and are renamed over the old file.
// A reader (or a crash) sees either the old contents or the new ones.

#include <optional>
#include <string>
#include <string_view>

namespace vornak::platform {

// Replaces (or creates) `path` with `data`.
// `mode`: the permission bits the file gets exactly (umask ignored); without it an existing
// file keeps its bits and a new one gets 0666 minus the umask.
// A symbolic link at `path` is followed: the file it names is replaced, the link stays.
// Returns false with `error` set (the system's reason) when anything fails; the old file is
// then untouched and no temporary file is left behind.
bool replaceFileAtomically(const std::string& path, std::string_view data,
                           std::optional<unsigned> mode = std::nullopt,
                           std::string* error = nullptr);

// Reads a whole file. Returns false with `error` set when it cannot be opened or read; `missing`
// (when given) tells whether the failure was simply a missing file.
bool readWholeFile(const std::string& path, std::string& data, std::string* error = nullptr,
                   bool* missing = nullptr);

} // namespace vornak::platform
