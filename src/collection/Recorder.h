#pragma once
// Records the files a crawl saved on a thread of its own, so that reading a file back for its
// SHA-256 and writing its record never hold up the crawl. The thread keeps a connection to the
// database of its own (the collection is written by several at once anyway) and starts with the
// first file handed over.
//
// Files are written in groups: one transaction for the files handed over within kGathering
// (20 ms; or as soon as kMaxWaiting wait, or a flush asks). A transaction writes each page it
// touches into the journal whole, so one a file cost as much disk writing as the pictures
// themselves; a group shares its pages. Handing over a file never waits for the disk, only for
// room when kMaxWaiting wait. A kill loses the records of the files handed over in the last
// 20 ms or so (those waiting and those being written: more while the recorder is
// short of processor time, at most kMaxWaiting and a group), never the database nor anything
// committed. A file gone before its turn (the user deleted it at once) is not
// recorded: its deletion is what stands.

#include "collection/Collection.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vornak::collection {

class Recorder {
  public:
    static constexpr std::size_t kMaxWaiting = 1024;
    // How long a file handed over may wait for others to share its transaction.
    static constexpr std::chrono::milliseconds kGathering{20};

    // Records into the database at `databasePath` (one that opened, so it exists).
    explicit Recorder(std::string databasePath);
    // Records what was handed over, then ends the thread.
    ~Recorder();
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    // Hands a saved file over. Its SHA-256 is read from its file on the recorder's thread
    // unless `file.sha256` already holds it.
    void record(SavedFile file);
    // Returns once everything handed over is recorded.
    void flush();
    // Why records failed since the last call, one text each, oldest first.
    std::vector<std::string> takeErrors();

  private:
    void run();

    const std::string m_databasePath;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<SavedFile> m_waiting; // handed over, not yet taken by the thread
    std::chrono::steady_clock::time_point m_firstWaiting; // when the oldest of them came
    int m_flushes = 0;                                    // flush() calls waiting for the thread
    bool m_writing = false; // the thread is recording the files it took
    bool m_ending = false;
    std::vector<std::string> m_errors;
    std::thread m_thread; // last: started once the members it reads are there
};

} // namespace vornak::collection
