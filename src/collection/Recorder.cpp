#include "collection/Recorder.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>

namespace vornak::collection {

namespace {

// Writes the record of one saved file, its SHA-256 read first when not given; an empty text
// when it is written, or when the file is gone already.
std::string write(Collection& collection, SavedFile& file) {
    if (file.sha256.empty()) {
        const int fd = ::open(file.path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 && errno == ENOENT) return {};
        if (fd < 0) return std::string("cannot read it: ") + std::strerror(errno);
        std::string error;
        const std::optional<std::string> sum = sha256OfOpenFile(fd, &error);
        if (!sum) return error;
        file.sha256 = *sum;
    }
    return collection.recordSaved(file);
}

} // namespace

Recorder::Recorder(std::string databasePath)
    : m_databasePath(std::move(databasePath)), m_thread([this] { run(); }) {}

Recorder::~Recorder() {
    {
        std::lock_guard lock(m_mutex);
        m_ending = true;
    }
    m_changed.notify_all();
    m_thread.join();
}

void Recorder::record(SavedFile file) {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return !m_waiting; });
    m_waiting = std::move(file);
    lock.unlock();
    m_changed.notify_all();
}

void Recorder::flush() {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return !m_waiting && !m_writing; });
}

std::vector<std::string> Recorder::takeErrors() {
    std::lock_guard lock(m_mutex);
    return std::exchange(m_errors, {});
}

void Recorder::run() {
    Collection collection;
    std::optional<std::string> openError;
    for (;;) {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_waiting || m_ending; });
        if (!m_waiting) return; // ending, with nothing left
        SavedFile file = std::move(*m_waiting);
        m_waiting.reset();
        m_writing = true;
        lock.unlock();
        m_changed.notify_all();

        // Opened with the first file, on this thread, which then owns the connection.
        if (!collection.isOpen() && !openError) {
            const OpenResult opened = collection.open(m_databasePath);
            if (!opened.ok()) openError = opened.error;
        }
        const std::string error = openError ? *openError : write(collection, file);

        lock.lock();
        m_writing = false;
        if (!error.empty()) m_errors.push_back(file.path + ":  " + error);
        lock.unlock();
        m_changed.notify_all();
    }
}

} // namespace vornak::collection
