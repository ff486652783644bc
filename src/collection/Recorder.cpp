#include "collection/Recorder.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>

namespace vornak::collection {

namespace {

// Reads the SHA-256 of a file that came without one. False when the file is gone already (not
// to be recorded) or cannot be read (`error` says why).
bool sum(SavedFile& file, std::string& error) {
    if (!file.sha256.empty()) return true;
    const int fd = ::open(file.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno != ENOENT) error = std::string("Cannot read it: ") + std::strerror(errno);
        return false;
    }
    const std::optional<std::string> sha256 = sha256OfOpenFile(fd, &error);
    if (!sha256) return false;
    file.sha256 = *sha256;
    return true;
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
    m_changed.wait(lock, [this] { return m_waiting.size() < kMaxWaiting; });
    const bool first = m_waiting.empty();
    if (first) m_firstWaiting = std::chrono::steady_clock::now();
    m_waiting.push_back(std::move(file));
    const bool full = m_waiting.size() >= kMaxWaiting;
    lock.unlock();
    // The thread is woken to start gathering and when the group is full, not for each file:
    // a wake for each would cost the crawl's processor as much as the record itself.
    if (first || full) m_changed.notify_all();
}

void Recorder::flush() {
    std::unique_lock lock(m_mutex);
    ++m_flushes;
    m_changed.notify_all();
    m_changed.wait(lock, [this] { return m_waiting.empty() && !m_writing; });
    --m_flushes;
}

std::vector<std::string> Recorder::takeErrors() {
    std::lock_guard lock(m_mutex);
    return std::exchange(m_errors, {});
}

void Recorder::run() {
    Collection collection;
    std::string openError;
    for (;;) {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return !m_waiting.empty() || m_ending; });
        if (m_waiting.empty()) return; // ending, with nothing left
        // The files handed over meanwhile share the transaction.
        m_changed.wait_until(lock, m_firstWaiting + kGathering, [this] {
            return m_waiting.size() >= kMaxWaiting || m_flushes > 0 || m_ending;
        });
        std::vector<SavedFile> taken = std::exchange(m_waiting, {});
        m_writing = true;
        lock.unlock();
        m_changed.notify_all();

        std::vector<std::string> errors;
        std::vector<SavedFile> files;
        for (SavedFile& file : taken) {
            std::string error;
            if (sum(file, error))
                files.push_back(std::move(file));
            else if (!error.empty())
                errors.push_back(file.path + ":  " + error);
        }
        // Opened with the first files, on this thread, which then owns the connection.
        if (!collection.isOpen() && openError.empty())
            openError = collection.open(m_databasePath).error;
        if (!files.empty()) {
            const std::string error = openError.empty() ? collection.recordSaved(files) : openError;
            if (!error.empty())
                for (const SavedFile& file : files)
                    errors.push_back(file.path + ":  " + error);
        }

        lock.lock();
        m_writing = false;
        m_errors.insert(m_errors.end(), errors.begin(), errors.end());
        lock.unlock();
        m_changed.notify_all();
    }
}

} // namespace vornak::collection
