#pragma once
// Records the files a crawl saved on a thread of its own, so that reading a file back for its
// SHA-256 and writing its record never hold up the crawl. The thread keeps a connection to the
// database of its own (the collection is written by several at once anyway) and starts with the
// first file handed over.
//
// Each file is its own transaction while the recorder keeps up. When files come faster than one
// transaction each can take (a crawl from a server on the same machine), those waiting are
// written together in one, so the recorder never falls behind and the crawl never waits for
// it. At most kMaxWaiting files wait; handing over one more waits for room. A kill loses at most
// the records of the files waiting and being written (eight), never the database. A file gone
// before its turn (the user deleted it at once) is not recorded: its deletion is what stands.

#include "collection/Collection.h"

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vornak::collection {

class Recorder {
  public:
    static constexpr std::size_t kMaxWaiting = 4;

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
    bool m_writing = false;           // the thread is recording the files it took
    bool m_ending = false;
    std::vector<std::string> m_errors;
    std::thread m_thread; // last: started once the members it reads are there
};

} // namespace vornak::collection
