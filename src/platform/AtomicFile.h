#pragma once
// Whole-file replacement that never leaves a half-written file behind: the new contents go to a
// temporary file in the same directory, are flushed to disk, and are renamed over the old file.
// A reader (or a crash) sees either the old contents or the new ones.
//
// Temporary files of ours are named <prefix><pid>-<n> and are locked (flock) from the moment
// they are made until they are renamed into place or removed. One left behind by a killed
// program is removed by the next one that writes in that directory: a file is stale when its
// lock can be taken and the process named in it has ended (or is the one looking, whose own
// files are all locked). On a file system without locks, the process alone decides.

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

// Makes `directory`/`prefix`<pid>-<n>, a new file with permission bits `mode` (less the umask),
// locked for as long as the descriptor returned stays open. -1 with errno set when it cannot be
// made; `path` gets its name.
int createTemporaryFile(const std::string& directory, const std::string& prefix, unsigned mode,
                        std::string& path);

// Removes from `directory` the stale temporary files named `prefix`<pid>-<n> (see the top);
// with `alsoUndated`, also those named `prefix` and six letters or digits (as an earlier version
// named them, without its process) that are stale and untouched for an hour. Only regular files
// of this user are looked at. Returns how many it removed.
int removeStaleTemporaryFiles(const std::string& directory, const std::string& prefix,
                              bool alsoUndated = false);

// Reads a whole file. Returns false with `error` set when it cannot be opened or read; `missing`
// (when given) tells whether the failure was simply a missing file.
bool readWholeFile(const std::string& path, std::string& data, std::string* error = nullptr,
                   bool* missing = nullptr);

} // namespace vornak::platform
