#pragma once
// Writes what crawls hand over to the collection's database on a thread of its own, through
// one connection: the records of the files they saved (Recorder) and the steps of their crawl
// journals (JournalWriter). One thread and one connection for both: two writers of one process
// took turns at the database's write lock, each sleeping in SQLite's busy handler while the
// other held it.
//
// What is handed over is written in rounds, each one transaction for the records and one for
// the journal. A round begins when the oldest record has waited kRecordGathering, or the
// oldest journal job kJournalGathering, or kMaxWaiting records wait, or a flush asks: the
// journal is kept close behind the crawl (a kill loses the steps of the last few
// milliseconds), the records are written in larger groups (a transaction rewrites each page
// it touches, and the records' digests fall on pages all over their index). A saved file handed
// over without its SHA-256 is read back and hashed on this thread, so that the crawl never
// waits for either. Handing over waits for nothing but room when kMaxWaiting records wait.
//
// A kill loses what waits and the round being written: the records of the files handed over
// in the last kRecordGathering or so (more while the thread is short of processor time, at
// most kMaxWaiting and a round), the journal's steps of the last kJournalGathering or so;
// never the database nor anything committed. A saved file gone before its turn (the user
// deleted it at once) is not recorded: its deletion is what stands.

#include "collection/Collection.h"
#include "collection/CrawlJournal.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vornak::collection {

class Writer {
  public:
    // At most this many records wait in memory, and about this much of the journal: on a
    // machine whose processors are busy with other work, the thread can fall far behind the
    // crawl, which then waits for room rather than grow.
    static constexpr std::size_t kMaxWaiting = 256;
    static constexpr std::size_t kMaxJournalBytes = std::size_t(256) << 10;
    // How long a record may wait for others to share its transaction.
    static constexpr std::chrono::milliseconds kRecordGathering{20};
    // How long a journal job may wait. A crawl on the same machine makes a step every few
    // hundred microseconds: many steps share a round, and a kill loses few. Each round's commit
    // costs as much as many steps: gathered 10 ms, a loopback crawl took 3-5% less processor
    // time, but held about 200 KB more at its peak, where it stands close to its bound.
    static constexpr std::chrono::milliseconds kJournalGathering{3};

    // Writes into the database at `databasePath` (one that opened, so it exists). The thread
    // opens its connection with the first round.
    explicit Writer(std::string databasePath);
    // Writes what was handed over, then ends the thread.
    ~Writer();
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    const std::string& databasePath() const { return m_databasePath; }

    // Hands a saved file over for `owner` (whose errors it is then). Its SHA-256 is read from
    // its file on the writer's thread unless `file.sha256` holds it.
    void record(const void* owner, SavedFile file);
    // Hands a journal job over for `owner`.
    void journal(const void* owner, JournalJob job);
    // Returns once everything handed over (by anyone) is written.
    void flush();
    // Why what `owner` handed over failed since the last call, one text each, oldest first.
    std::vector<std::string> takeErrors(const void* owner);

  private:
    struct Record {
        const void* owner;
        SavedFile file;
    };
    struct Job {
        const void* owner;
        JournalJob job;
    };
    using Clock = std::chrono::steady_clock;

    void run();
    void sum(std::vector<Record>& records, std::vector<Record>& summed);
    // Waits, holding `lock`, until a round is due; false when ending with nothing left.
    bool awaitRound(std::unique_lock<std::mutex>& lock);
    Clock::time_point due() const;
    // Nothing waits, nothing summed waits to be written.
    bool idle() const;
    // The records waiting are to be written in this round.
    bool recordsDue() const;
    // The database, opened on this thread with the first round; false when it cannot be.
    bool ready(Collection& collection, CrawlJournal& journal, std::string& error);
    void writeRecords(Collection& collection, CrawlJournal& journal, std::vector<Record>& summed);
    void writeJobs(Collection& collection, CrawlJournal& journal, const std::vector<Job>& jobs);
    void noteError(const void* owner, std::string error);

    const std::string m_databasePath;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Record> m_records; // handed over, not yet taken by the thread
    std::vector<Job> m_jobs;
    std::size_t m_jobBytes = 0;      // what the jobs waiting hold (weightOf)
    Clock::time_point m_firstRecord; // when the oldest of them came
    Clock::time_point m_firstJob;
    // The records the thread summed and has yet to write: how many, and when the oldest came.
    struct Summed {
        std::size_t count = 0;
        Clock::time_point oldest;
    } m_summed;
    int m_flushes = 0;      // flush() calls waiting for the thread
    bool m_writing = false; // the thread is writing a round it took
    bool m_ending = false;
    std::map<const void*, std::vector<std::string>> m_errors;
    std::string m_openError; // the thread's: why the database could not be opened

    std::thread m_thread; // last: started once the members it reads are there
};

} // namespace vornak::collection
