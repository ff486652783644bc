#pragma once
// Deleting a file the user chose to delete (the crawl window's review, the image viewer), with
// the deletion recorded in the collection so that the picture is not fetched again: by the URL
// the collection knew the file by, and by its contents, so that also a file the collection never
// knew is remembered by what it held, and a file moved since it was saved by the URL its
// contents came from.
//
// The name goes at once. The file is opened first and its contents hashed from the open file: a
// picture at once, so that its record is written before the call returns; a large file (a movie)
// on a worker thread, so that deleting it never holds up the window: its deletion is recorded at
// once by what the collection knew of it (its address), and its contents are added by the worker
// once hashed, whatever window or the program closes meanwhile.

#include "collection/Collection.h"

#include <cstdint>
#include <functional>
#include <string>

class QObject;

namespace vornak::widgets {

// Files up to this size are hashed at once; larger ones on a worker.
constexpr std::int64_t kHashedAtOnce = std::int64_t(8) << 20;

// Deletes `path`; true when it is gone (also when it was never there). A file that was there and
// is gone is recorded as deleted, when the collection is open and knows its path or could read
// it. A large file's contents are added later (by address it is recorded at once); without an
// owner (a window) every file is hashed at once. `failed` runs with the reason when the record
// could not be written.
bool deleteRecorded(collection::Collection& collection, const std::string& path, QObject* owner,
                    std::function<void(const std::string& error)> failed);

// The file at `from` was moved to `to`: the record of a file the collection knows (by any
// spelling of its path) follows it. Returns why the record could not be written, if it could
// not; the file is still found by its contents then.
std::string recordMove(collection::Collection& collection, const std::string& from,
                       const std::string& to);

} // namespace vornak::widgets
