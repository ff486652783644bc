#include "widgets/RecordedDeletion.h"

#include "widgets/PictureOrigin.h"

#include <QCoreApplication>
#include <QThreadPool>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vornak::widgets {

namespace {

// Writes the record once the contents are known: for a file the collection did not know by its
// path, the URL its contents were saved from, if any. Nothing at all is known of an unknown
// file that could not be read.
std::string record(collection::Collection& collection, collection::DeletedFile file,
                   bool knownByPath) {
    if (!knownByPath && !file.sha256.empty()) {
        const collection::Finding same = collection.findByContent(file.sha256);
        if (!same.saved.empty()) file.url = same.saved.front().url;
    }
    if (!knownByPath && file.sha256.empty()) return {};
    file.deletedAt = collection::secondsNow();
    return collection.recordDeleted(file);
}

// A file too large to hash without holding up the window (a movie) is hashed on a worker.
bool hashedLater(int fd) {
    struct stat status {};
    return QCoreApplication::instance() && ::fstat(fd, &status) == 0 &&
           status.st_size > kHashedAtOnce;
}

// A large file's contents, hashed on a worker and added to its deletion there, through a
// connection of the worker's own: the window that deleted it, or the program, may close
// meanwhile (the program waits for its workers as it ends). Nobody is left to tell when that
// record fails; the deletion by address stands.
void addContentLater(int fd, const collection::DeletedFile& file, std::string database) {
    QThreadPool::globalInstance()->start(
        [fd, path = file.path, at = file.deletedAt, database = std::move(database)] {
            const std::optional<std::string> sum = collection::sha256OfOpenFile(fd);
            if (!sum) return;
            collection::Collection own;
            if (own.open(database, collection::Collection::Missing::Leave).ok())
                own.recordDeletedContent(path, at, *sum);
        });
}

} // namespace

bool deleteRecorded(collection::Collection& collection, const std::string& path, QObject* owner,
                    std::function<void(const std::string& error)> failed) {
    if (!collection.isOpen()) return ::unlink(path.c_str()) == 0 || errno == ENOENT;
    const std::optional<std::string> known = recordedPath(collection, path);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (::unlink(path.c_str()) != 0) {
        const bool gone = errno == ENOENT;
        if (fd >= 0) ::close(fd);
        return gone;
    }
    collection::DeletedFile file;
    file.path = known.value_or(path);
    if (fd < 0 || !owner || !hashedLater(fd)) {
        if (fd >= 0) file.sha256 = collection::sha256OfOpenFile(fd).value_or("");
        const std::string error = record(collection, file, known.has_value());
        if (!error.empty() && failed) failed(error);
        return true;
    }
    // Recorded at once by what the collection knew of the file (its address); its contents
    // follow.
    file.deletedAt = collection::secondsNow();
    const std::string error = collection.recordDeleted(file);
    if (!error.empty() && failed) failed(error);
    addContentLater(fd, file, collection.path());
    return true;
}

std::string recordMove(collection::Collection& collection, const std::string& from,
                       const std::string& to) {
    if (!collection.isOpen()) return {};
    const std::optional<std::string> known = recordedPath(collection, from);
    if (!known) return {};
    // Kept as the crawl keeps paths: absolute and normal.
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(to, ec);
    return collection.recordMoved(*known, ec ? to : absolute.lexically_normal().string());
}

} // namespace vornak::widgets
