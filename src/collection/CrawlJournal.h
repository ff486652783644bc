#pragma once
// The journal of the crawls under way, kept in the collection's database so that a crawl cut
// short (its window or the program closed, Ctrl-C, a kill, a crash, a power loss) can be
// resumed where it stopped.
//
// A crawl is a run: its start URL and the options it was started with, and the steps it made,
// each a handful of entries (a link taken from the pending list, a page visited or read at
// its click number, the links a page put in the pending list, a picture fetched or listed).
// The crawl engine hands a step over once it is complete; the steps are written in order on a
// thread of their own (JournalWriter), together in one transaction when several wait, so the
// crawl never waits for the disk. A kill loses at most the steps not yet written: the resumed
// crawl makes them again. A run that ends (finished, or stopped by the user) is deleted.
//
// The tables are the journal's own, made when it is opened, beside the collection's records.
// Not thread-safe: a CrawlJournal belongs to one thread; every failure is an error text.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace vornak::collection {

// One entry of a step. What `url`, `click` and `base` hold depends on the kind.
struct JournalEntry {
    enum class Kind : char {
        Taken = 'T',        // an entry left the pending list: click 0 first picture, 1 head, 2 tail
        Queued = 'Q',       // a link a page put in the pending list (consecutive ones: one page)
        Visited = 'V',      // url was added to the visited pages
        Read = 'D',         // page url was read as HTML at `click` clicks from the start
        ReadAgain = 'E',    // page url is being read again: its distance is forgotten meanwhile
        DepthRefused = 'R', // the depth limit refused a page link
        Fetched = 'I',      // picture url was fetched (asked for)
        Listed = 'S',       // file url was listed in the results, shown as `base`
    };
    Kind kind = Kind::Visited;
    std::string url;
    int click = 0;
    std::string base;
    bool operator==(const JournalEntry&) const = default;
};

// An option of a run, in the settings' key-file form ("GIFCheck" = "1").
using JournalOption = std::pair<std::string, std::string>;

// A run as the list of interrupted crawls shows it.
struct JournalRun {
    std::int64_t id = 0;
    std::string startUrl;
    std::vector<JournalOption> options;
    std::int64_t startedAt = 0; // seconds since the epoch
    std::int64_t updatedAt = 0;
};

// A page's answer that arrived before the crawl came to the page (it asks ahead): kept, so
// that a resumed crawl need not ask for it again.
struct KeptPage {
    std::string url;
    std::string contentType;
    std::string body;
};

// A run with every entry it wrote, in order.
struct StoredRun {
    JournalRun run;
    std::vector<JournalEntry> entries;
    std::int64_t steps = 0;
    std::int64_t nextSeq = 0; // the number the run's next entry takes
    std::vector<KeptPage> pages;
};

class CrawlJournal {
  public:
    CrawlJournal();
    ~CrawlJournal();
    CrawlJournal(const CrawlJournal&) = delete;
    CrawlJournal& operator=(const CrawlJournal&) = delete;

    // Opens the collection's database at `path` (which the collection opened and so made) and
    // makes the journal's tables when missing. Empty on success, else why not.
    std::string open(const std::string& path);
    bool isOpen() const { return m_db != nullptr; }

    // --- writes: each one transaction; empty on success, else why not ---
    // A new run; an earlier one of the same start URL goes (the new crawl replaces it).
    std::string begin(const JournalRun& run);
    // Steps of run `id`, in order, `firstSeq` numbering the first entry. A run deleted
    // meanwhile takes none.
    std::string append(std::int64_t id, std::int64_t firstSeq, std::int64_t steps,
                       const std::vector<JournalEntry>& entries);
    // The run ended: it and its steps go.
    std::string end(std::int64_t id);

    // --- reads ---
    // Every run kept, newest first; nothing on a failure (`error` says why).
    std::vector<JournalRun> runs(std::string* error = nullptr) const;
    // The newest run of `startUrl`, with its entries; nothing when there is none, or with
    // `error` set when it could not be read.
    std::optional<StoredRun> load(const std::string& startUrl, std::string* error = nullptr) const;

  private:
    friend class JournalWriter; // writes several jobs in one transaction
    bool exec(const char* sql) const;
    std::string failure(const std::string& what) const;
    // The writes without their transaction.
    bool insertRun(const JournalRun& run);
    bool insertEntries(std::int64_t id, std::int64_t firstSeq, std::int64_t steps,
                       const std::vector<JournalEntry>& entries);
    bool deleteRun(std::int64_t id);
    bool insertPage(std::int64_t id, const KeptPage& page);
    bool deletePage(std::int64_t id, const std::string& url);

    // A write statement prepared once for this connection (by the address of its text).
    sqlite3_stmt* kept(const char* sql);

    sqlite3* m_db = nullptr;
    std::string m_path;
    std::vector<std::pair<const char*, sqlite3_stmt*>> m_kept;
};

// A new run's id: random, so two crawls that begin at once never share one.
std::int64_t newRunId();

// The options in one text ("name=value" lines) and back; nothing for a text that is not one.
std::string optionsText(const std::vector<JournalOption>& options);
std::optional<std::vector<JournalOption>> optionsFromText(const std::string& text);

// Writes a crawl's journal on a thread of its own, in the order things are handed over. The
// thread opens its own connection with the first job and is ended (after writing what it was
// handed) by the destructor. What waits when it comes to write goes in one transaction, so it
// keeps up however fast the steps come; it lets them gather a few milliseconds first (a crawl
// from a server on the same machine makes a step every few hundred microseconds), never longer:
// a kill loses what gathered, and a crawl cut before its first step is written starts afresh
// over the files it saved.
class JournalWriter {
  public:
    explicit JournalWriter(std::string databasePath);
    ~JournalWriter();
    JournalWriter(const JournalWriter&) = delete;
    JournalWriter& operator=(const JournalWriter&) = delete;

    void begin(JournalRun run);
    void append(std::int64_t id, std::int64_t firstSeq, std::vector<JournalEntry> step);
    void end(std::int64_t id);
    void keepPage(std::int64_t id, KeptPage page);
    // The crawl came to the page: its kept answer goes (the table stays small).
    void forgetPage(std::int64_t id, std::string url);
    // Returns once everything handed over is written.
    void flush();
    // Why writes failed since the last call, oldest first.
    std::vector<std::string> takeErrors();

  private:
    struct Job {
        enum class What { Begin, Append, End, Page, ForgetPage } what = What::Append;
        JournalRun run; // Begin: the run; otherwise its id only
        std::int64_t firstSeq = 0;
        std::vector<JournalEntry> entries;
        KeptPage page;
    };
    void hand(Job job);
    void run();
    void write(CrawlJournal& journal, std::deque<Job>& jobs, std::vector<std::string>& errors);

    const std::string m_databasePath;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Job> m_waiting;
    bool m_writing = false;
    bool m_ending = false;
    std::vector<std::string> m_errors;
    std::thread m_thread; // last: started once the members it reads are there
};

} // namespace vornak::collection
