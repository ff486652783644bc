#pragma once
// Records the files a crawl saved beside the crawl, so that reading a file back for its SHA-256
// and writing its record never hold up the crawl: hands them to the collection's writer thread
// (collection/Writer.h), which records them in groups, a transaction for those handed over
// within Writer::kRecordGathering (20 ms; or sooner, with the journal's steps). Handing over a
// file never waits for the disk, only for room when Writer::kMaxWaiting wait. A kill loses the
// records of the files handed over in the last 20 ms or so, never the database nor anything
// committed. A file gone before its turn (the user deleted it at once) is not recorded: its
// deletion is what stands.

#include "collection/Collection.h"

#include <memory>
#include <string>
#include <vector>

namespace vornak::collection {

class Recorder {
  public:
    // Records into the database at `databasePath` (one that opened, so it exists), through a
    // writer of its own.
    explicit Recorder(std::string databasePath);
    // Records through a writer shared with others (the collection's).
    explicit Recorder(std::shared_ptr<Writer> writer);
    // Returns once what it handed over is recorded.
    ~Recorder();
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    // Hands a saved file over. Its SHA-256 is read from its file on the writer's thread
    // unless `file.sha256` already holds it.
    void record(SavedFile file);
    // Returns once everything handed over is recorded.
    void flush();
    // Why records failed since the last call, one text each, oldest first.
    std::vector<std::string> takeErrors();

  private:
    std::shared_ptr<Writer> m_writer;
};

} // namespace vornak::collection
