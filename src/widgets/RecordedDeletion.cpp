#include "widgets/RecordedDeletion.h"

#include "widgets/PictureOrigin.h"

#include <cerrno>

#include <unistd.h>

namespace vornak::widgets {

namespace {

// What is recorded of a file about to go: the path the collection knows it by, its contents,
// and, for a file moved since it was saved, the URL its contents were saved from.
collection::DeletedFile recordOf(const collection::Collection& collection,
                                 const std::string& path) {
    collection::DeletedFile record;
    record.path = recordedPath(collection, path).value_or(path);
    record.sha256 = collection::sha256OfFile(path).value_or(std::string());
    if (!collection.findByPath(record.path) && !record.sha256.empty()) {
        const collection::Finding same = collection.findByContent(record.sha256);
        if (!same.saved.empty()) record.url = same.saved.front().url;
    }
    return record;
}

} // namespace

Deletion deleteRecorded(collection::Collection& collection, const std::string& path) {
    // Read before the file goes. A file that cannot be read is still deleted, and recorded by
    // the URL of its path when the collection knows one.
    std::optional<collection::DeletedFile> record;
    if (collection.isOpen()) record = recordOf(collection, path);
    if (::unlink(path.c_str()) != 0) return {errno == ENOENT, {}};
    if (!record) return {true, {}};
    record->deletedAt = collection::secondsNow();
    return {true, collection.recordDeleted(*record)};
}

} // namespace vornak::widgets
