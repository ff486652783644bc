#pragma once
// Deleting a file the user chose to delete (the crawl window's review, the image viewer), with
// the deletion recorded in the collection so that the picture is not fetched again: by the URL
// the collection knew the file by, and by its contents (hashed before the file goes, so also a
// file the collection never knew is remembered by what it held).

#include "collection/Collection.h"

#include <string>

namespace vornak::widgets {

struct Deletion {
    bool gone = false;       // the file is gone (also when it was never there)
    std::string recordError; // why the deletion could not be recorded (the file is gone anyway)
};

// Deletes `path`. A file that was there and is gone afterwards is recorded as deleted, when the
// collection is open; one that stays is not.
Deletion deleteRecorded(collection::Collection& collection, const std::string& path);

} // namespace vornak::widgets
