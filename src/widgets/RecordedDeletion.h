#pragma once
// Deleting a file the user chose to delete (the crawl window's review, the image viewer), with
// the deletion recorded in the collection so that the picture is not fetched again: by the URL
// the collection knew the file by, and by its contents, so that also a file the collection never
// knew is remembered by what it held, and a file moved since it was saved by the URL its
// contents came from.
//
// The name goes at once. The file is opened first, and its contents are hashed from the open
// file on a worker thread, so that deleting a large movie never holds up the window; the record
// is written on the calling thread once the hash is there.

#include "collection/Collection.h"

#include <functional>
#include <string>

class QObject;

namespace vornak::widgets {

// Deletes `path`; true when it is gone (also when it was never there). A file that was there and
// is gone is recorded as deleted, when the collection is open and knows its path or could read
// it. `failed` runs later with the reason when the record could not be written, unless `owner`
// is gone by then. `collection` must outlive the record (it is the program's).
bool deleteRecorded(collection::Collection& collection, const std::string& path, QObject* owner,
                    std::function<void(const std::string& error)> failed);

} // namespace vornak::widgets
