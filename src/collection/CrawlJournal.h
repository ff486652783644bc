#pragma once
// The journal of the crawls under way, kept in the collection's database so that a crawl cut
// short (its window or the program closed, Ctrl-C, a kill, a crash, a power loss) can be
// resumed where it stopped.
//
// A crawl is a run: its start URL and the options it was started with, and the steps it made,
// each a handful of entries (a link taken from the pending list, a page visited or read at
// its click number, the links a page put in the pending list, a picture fetched or listed).
// The crawl engine hands a step over once it is complete; the steps are written in order on the
// collection's writer thread (JournalWriter, collection/Writer.h), together in one transaction
// when several wait, so the crawl never waits for the disk. A kill loses at most the steps not
// yet written: the resumed crawl makes them again. A run that ends (finished, or stopped by the
// user) is deleted.
//
// The tables are the journal's own, made when it is opened, beside the collection's records.
// Not thread-safe: a CrawlJournal belongs to one thread; every failure is an error text.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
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

// A step's entries as they are written: one blob, each entry its kind, its click number, then
// its URL and its base, each with its length before it. Built as the crawl goes, so that a step
// handed over is one block of memory however many entries it has.
class JournalStep {
  public:
    JournalStep() = default;
    explicit JournalStep(const std::vector<JournalEntry>& entries);
    void add(JournalEntry::Kind kind, std::string_view url, int click, std::string_view base);
    std::int64_t size() const { return m_entries; }
    bool empty() const { return m_entries == 0; }
    const std::string& bytes() const { return m_bytes; }

  private:
    std::string m_bytes;
    std::int64_t m_entries = 0;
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

// One write of the journal, as JournalWriter hands it to the collection's writer thread.
struct JournalJob {
    enum class What { Begin, Append, End, Page, ForgetPage } what = What::Append;
    std::int64_t runId = 0;
    std::int64_t firstSeq = 0; // Append
    JournalStep step;          // Append
    // Begin: the run; Page: the page (ForgetPage: its url only). Held apart, as few jobs have
    // one: the many steps waiting for the writer stay small.
    std::unique_ptr<JournalRun> run;
    std::unique_ptr<KeptPage> page;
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
    // Works through `db`, a connection to the database at `path` that its owner keeps open
    // (and closes) on this thread, instead of one of its own; makes the tables when missing.
    std::string attach(sqlite3* db, const std::string& path);
    bool isOpen() const { return m_db != nullptr; }
    sqlite3* connection() const { return m_db; }

    // --- writes: each one transaction; empty on success, else why not ---
    // A new run; an earlier one of the same start URL goes (the new crawl replaces it).
    std::string begin(const JournalRun& run);
    // Steps of run `id`, in order, `firstSeq` numbering the first entry. A run deleted
    // meanwhile takes none.
    std::string append(std::int64_t id, std::int64_t firstSeq, std::int64_t steps,
                       const std::vector<JournalEntry>& entries);
    // The run ended: it and its steps go.
    std::string end(std::int64_t id);
    // Several jobs in order, in one transaction (all or none). A page kept and forgotten
    // among them is never written, nor the steps and pages of a run that ends among them.
    std::string write(const std::vector<const JournalJob*>& jobs);

    // --- reads ---
    // Every run kept, newest first; nothing on a failure (`error` says why).
    std::vector<JournalRun> runs(std::string* error = nullptr) const;
    // The newest run of `startUrl`, with its entries; nothing when there is none, or with
    // `error` set when it could not be read.
    std::optional<StoredRun> load(const std::string& startUrl, std::string* error = nullptr) const;

  private:
    void detach();
    bool exec(const char* sql) const;
    std::string failure(const std::string& what) const;
    // The writes without their transaction.
    bool insertRun(const JournalRun& run);
    bool insertEntries(std::int64_t id, std::int64_t firstSeq, std::int64_t steps,
                       const std::vector<JournalEntry>& entries);
    bool insertEncoded(std::int64_t id, std::int64_t firstSeq, std::int64_t steps,
                       const std::string& encoded);
    struct StepGroup; // steps gathered into one row
    bool writeJobs(const std::vector<const JournalJob*>& jobs);
    bool writeGroup(StepGroup& group);
    bool deleteRun(std::int64_t id);
    bool insertPage(std::int64_t id, const KeptPage& page);
    bool deletePage(std::int64_t id, const std::string& url);

    // A write statement prepared once for this connection (by the address of its text).
    sqlite3_stmt* kept(const char* sql);

    sqlite3* m_db = nullptr;
    bool m_borrowed = false; // m_db is someone else's, closed by them
    std::string m_path;
    std::vector<std::pair<const char*, sqlite3_stmt*>> m_kept;
};

// A new run's id: random, so two crawls that begin at once never share one.
std::int64_t newRunId();

// The options in one text ("name=value" lines) and back; nothing for a text that is not one.
std::string optionsText(const std::vector<JournalOption>& options);
std::optional<std::vector<JournalOption>> optionsFromText(const std::string& text);

class Writer;

// Hands a crawl's journal to the collection's writer thread (collection/Writer.h), which
// writes it in the order it was handed over, beside the records of the files saved, through
// the same connection.
class JournalWriter {
  public:
    // Through a writer of its own for the database at `databasePath`.
    explicit JournalWriter(std::string databasePath);
    // Through a writer shared with others (the collection's).
    explicit JournalWriter(std::shared_ptr<Writer> writer);
    // Returns once what it handed over is written.
    ~JournalWriter();
    JournalWriter(const JournalWriter&) = delete;
    JournalWriter& operator=(const JournalWriter&) = delete;

    void begin(JournalRun run);
    void append(std::int64_t id, std::int64_t firstSeq, JournalStep step);
    void append(std::int64_t id, std::int64_t firstSeq, const std::vector<JournalEntry>& step) {
        append(id, firstSeq, JournalStep(step));
    }
    void end(std::int64_t id);
    void keepPage(std::int64_t id, KeptPage page);
    // The crawl came to the page: its kept answer goes (the table stays small).
    void forgetPage(std::int64_t id, std::string url);
    // Returns once everything handed over is written.
    void flush();
    // Why writes failed since the last call, oldest first.
    std::vector<std::string> takeErrors();

  private:
    void hand(JournalJob job);

    std::shared_ptr<Writer> m_writer;
};

} // namespace vornak::collection
