/*
 * Keeps each crawl's journal in the collection's SQLite database so an interrupted crawl can be
 * resumed: a run per start URL, its steps packed into blobs keyed by sequence number, and the
 * pages kept for it. A CrawlJournal either borrows an open connection (attach) or opens its own on
 * an existing file (open), and every write is one transaction. begin, append and end each write
 * one job, while write applies a whole batch of JournalJobs, packing consecutive appends into one
 * row and leaving out what a later job in the batch makes moot. load reads back the newest run for
 * a start URL, with its steps decoded in sequence order and its pages. JournalWriter does not
 * write itself: it hands jobs to a shared Writer thread, which applies them through write.
 */
#include "collection/CrawlJournal.h"

#include "collection/Collection.h"
#include "collection/Writer.h"

#include <sqlite3.h>

#include <random>
#include <set>

namespace vornak::collection {

namespace {

// Set only on connections the journal opens itself; a borrowed connection keeps whatever timeout
// its owner gave it.
constexpr int kBusyTimeoutMs = 5000;

// Every statement is IF NOT EXISTS, so running this on each attach or open leaves existing
// journals alone. There are no foreign keys: a run's steps and pages are deleted by hand before
// the run itself (insertRun, deleteRun). A crawl_steps row is keyed by the sequence number of its
// first entry.
const char* const kJournalSchema = R"(
CREATE TABLE IF NOT EXISTS crawl_runs (
    id INTEGER PRIMARY KEY,
    start_url TEXT NOT NULL,
    options TEXT NOT NULL,
    started_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL,
    steps INTEGER NOT NULL DEFAULT 0);
CREATE INDEX IF NOT EXISTS crawl_runs_by_url ON crawl_runs(start_url);
CREATE TABLE IF NOT EXISTS crawl_steps (
    run INTEGER NOT NULL,
    seq INTEGER NOT NULL,
    entries BLOB NOT NULL,
    PRIMARY KEY (run, seq)) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS crawl_pages (
    run INTEGER NOT NULL,
    url TEXT NOT NULL,
    type TEXT NOT NULL,
    body BLOB NOT NULL,
    PRIMARY KEY (run, url)) WITHOUT ROWID;
)";

// A statement of our own, finalized with the object; or one the journal keeps prepared for its
// writes, made ready for its next use instead.
class Query {
  public:
    // When preparing fails, m_stmt stays null and m_rc keeps the error. Every bind then does
    // nothing and step returns that code, so run() and row() are false and failed() is true.
    Query(sqlite3* db, const char* sql) {
        m_rc = sqlite3_prepare_v2(db, sql, -1, &m_stmt, nullptr);
    }
    // A null kept statement is one kept() could not prepare; SQLITE_ERROR makes the first step
    // fail instead of reporting success.
    explicit Query(sqlite3_stmt* kept) : m_stmt(kept), m_kept(true) {
        if (!kept) m_rc = SQLITE_ERROR;
    }
    // A kept statement is only reset and cleared, not finalized: the next Query over it starts
    // without old bindings, and the reset ends its pending step.
    ~Query() {
        if (!m_kept) {
            sqlite3_finalize(m_stmt);
        } else if (m_stmt) {
            sqlite3_reset(m_stmt);
            sqlite3_clear_bindings(m_stmt);
        }
    }
    Query(const Query&) = delete;
    Query& operator=(const Query&) = delete;

    // SQLITE_TRANSIENT makes SQLite copy the bytes, so a temporary such as the result of
    // optionsText can be bound.
    Query& bind(int index, const std::string& text) {
        if (m_stmt)
            sqlite3_bind_text(m_stmt, index, text.data(), static_cast<int>(text.size()),
                              SQLITE_TRANSIENT);
        return *this;
    }
    Query& bindBlob(int index, const std::string& bytes) {
        if (m_stmt)
            sqlite3_bind_blob64(m_stmt, index, bytes.data(), bytes.size(), SQLITE_TRANSIENT);
        return *this;
    }
    // A zero-length blob can come back as a null pointer; it is read as an empty string.
    std::string blob(int column) const {
        const void* bytes = sqlite3_column_blob(m_stmt, column);
        return bytes ? std::string(static_cast<const char*>(bytes),
                                   static_cast<std::size_t>(sqlite3_column_bytes(m_stmt, column)))
                     : std::string();
    }
    Query& bind(int index, std::int64_t value) {
        if (m_stmt) sqlite3_bind_int64(m_stmt, index, value);
        return *this;
    }
    // Without a statement nothing is stepped, and the preparation error is returned again.
    int step() { return m_rc = m_stmt ? sqlite3_step(m_stmt) : m_rc; }
    bool row() { return step() == SQLITE_ROW; }
    bool run() { return step() == SQLITE_DONE; }
    // Ready for the next row of bindings.
    void again() {
        sqlite3_reset(m_stmt);
        sqlite3_clear_bindings(m_stmt);
    }
    // SQLITE_DONE and SQLITE_ROW count as success, so after a row loop this is true only when the
    // loop ended on an error and not at the last row.
    bool failed() const { return m_rc != SQLITE_OK && m_rc != SQLITE_ROW && m_rc != SQLITE_DONE; }
    std::string text(int column) const {
        const auto* bytes = sqlite3_column_text(m_stmt, column);
        return bytes ? std::string(reinterpret_cast<const char*>(bytes),
                                   static_cast<std::size_t>(sqlite3_column_bytes(m_stmt, column)))
                     : std::string();
    }
    std::int64_t integer(int column) const { return sqlite3_column_int64(m_stmt, column); }

  private:
    sqlite3_stmt* m_stmt = nullptr;
    bool m_kept = false;
    int m_rc = SQLITE_OK;
};

// The writes of every step, prepared once per connection (a step is a few dozen microseconds of
// the crawl's work, and parsing its statements anew cost more than that).
constexpr const char* kTouchRun =
    "UPDATE crawl_runs SET steps = steps + ?2, updated_at = ?3 WHERE id = ?1";
constexpr const char* kInsertStep =
    "INSERT OR REPLACE INTO crawl_steps (run, seq, entries) VALUES (?1, ?2, ?3)";
constexpr const char* kDeletePage = "DELETE FROM crawl_pages WHERE run = ?1 AND url = ?2";
constexpr const char* kInsertPage =
    "INSERT OR REPLACE INTO crawl_pages (run, url, type, body) "
    "SELECT ?1, ?2, ?3, ?4 WHERE EXISTS (SELECT 1 FROM crawl_runs WHERE id = ?1)";

// A step's entries are one blob (a row each cost more than the crawl's own work for them).
void putNumber(std::string& out, std::uint32_t n) {
    // Little-endian: 258 is written as the bytes 02 01 00 00.
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<char>((n >> shift) & 0xFF));
}

bool takeNumber(const std::string& in, std::size_t& at, std::uint32_t& n) {
    // Written as a subtraction so it cannot overflow; callers keep `at` no greater than the size.
    if (in.size() - at < 4) return false;
    n = 0;
    for (int i = 0; i < 4; ++i)
        n |= std::uint32_t(static_cast<unsigned char>(in[at + i])) << (8 * i);
    at += 4;
    return true;
}

// A 32-bit length followed by that many bytes. It fails when the blob ends before the bytes do.
bool takeText(const std::string& in, std::size_t& at, std::string& text) {
    std::uint32_t size = 0;
    if (!takeNumber(in, at, size) || in.size() - at < size) return false;
    text = in.substr(at, size);
    at += size;
    return true;
}

bool knownKind(char kind);

// False for bytes a step cannot have been written as.
bool decodeEntries(const std::string& in, std::vector<JournalEntry>& entries) {
    std::size_t at = 0;
    while (at < in.size()) {
        JournalEntry entry;
        std::uint32_t click = 0;
        // The kind byte is checked before the cast, so a byte that is not a Kind rejects the whole
        // blob. Entries decoded before a failure stay in `entries`.
        if (!knownKind(in[at])) return false;
        entry.kind = static_cast<JournalEntry::Kind>(in[at++]);
        if (!takeNumber(in, at, click) || !takeText(in, at, entry.url) ||
            !takeText(in, at, entry.base))
            return false;
        // add() wrote the click as its 32-bit pattern, so on two's-complement a click of -1 (FF FF
        // FF FF) reads back as -1.
        entry.click = static_cast<int>(click);
        entries.push_back(std::move(entry));
    }
    return true;
}

// Columns 0 to 4 must be id, start_url, options, started_at, updated_at, in that order, as both
// runs() and load() select them. Options that cannot be read leave the list empty and set the
// error.
JournalRun runFrom(const Query& q, std::string* error) {
    JournalRun run{q.integer(0), q.text(1), {}, q.integer(3), q.integer(4)};
    if (auto options = optionsFromText(q.text(2)))
        run.options = std::move(*options);
    else if (error)
        *error = "its options cannot be read";
    return run;
}

// Every Kind that add() may write has to be listed here, or load rejects each step that contains
// it.
bool knownKind(char kind) {
    using K = JournalEntry::Kind;
    for (K k : {K::Taken, K::Queued, K::Visited, K::Read, K::ReadAgain, K::DepthRefused, K::Fetched,
                K::Listed})
        if (static_cast<char>(k) == kind) return true;
    return false;
}

} // namespace

JournalStep::JournalStep(const std::vector<JournalEntry>& entries) {
    for (const JournalEntry& entry : entries)
        add(entry.kind, entry.url, entry.click, entry.base);
}

// The layout decodeEntries reads: a kind byte, the click, then the URL and the base, each as a
// 32-bit length followed by its bytes.
void JournalStep::add(JournalEntry::Kind kind, std::string_view url, int click,
                      std::string_view base) {
    m_bytes.push_back(static_cast<char>(kind));
    putNumber(m_bytes, static_cast<std::uint32_t>(click));
    putNumber(m_bytes, static_cast<std::uint32_t>(url.size()));
    m_bytes += url;
    putNumber(m_bytes, static_cast<std::uint32_t>(base.size()));
    m_bytes += base;
    ++m_entries;
}

CrawlJournal::CrawlJournal() = default;

CrawlJournal::~CrawlJournal() {
    detach();
}

// Kept statements are finalized before the connection goes. A borrowed connection belongs to the
// collection and is never closed here.
void CrawlJournal::detach() {
    for (const auto& [sql, statement] : m_kept)
        sqlite3_finalize(statement);
    m_kept.clear();
    if (m_db && !m_borrowed) sqlite3_close_v2(m_db);
    m_db = nullptr;
    m_borrowed = false;
}

// A linear search over the few statements kept. A statement that fails to prepare is not kept, so
// the next call prepares it again, and the null it returns makes that Query fail.
sqlite3_stmt* CrawlJournal::kept(const char* sql) {
    for (const auto& [keptSql, statement] : m_kept)
        if (keptSql == sql) return statement;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v3(m_db, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr) !=
        SQLITE_OK)
        return nullptr;
    m_kept.emplace_back(sql, statement);
    return statement;
}

bool CrawlJournal::exec(const char* sql) const {
    return sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// For example "The crawl journal in '<path>' cannot be written: database is locked".
// sqlite3_errmsg describes the last call on the connection, so this has to be called before any
// ROLLBACK.
std::string CrawlJournal::failure(const std::string& what) const {
    return "The crawl journal in '" + m_path + "' " + what + ": " +
           (m_db ? sqlite3_errmsg(m_db) : "not open");
}

// The connection comes from outside, for example Collection::connection(), and stays owned by it.
std::string CrawlJournal::attach(sqlite3* db, const std::string& path) {
    detach();
    m_path = path;
    m_db = db;
    m_borrowed = true;
    if (!exec(kJournalSchema)) {
        std::string error = failure("cannot be made");
        // Detaching here leaves m_db null, so later writes fail with "not open" instead of using a
        // connection without the tables.
        detach();
        return error;
    }
    return {};
}

std::string CrawlJournal::open(const std::string& path) {
    detach();
    m_path = path;
    // Never created here: the collection makes the file (and its place and mode).
    const int rc = sqlite3_open_v2(path.c_str(), &m_db, SQLITE_OPEN_READWRITE, nullptr);
    if (rc != SQLITE_OK) {
        std::string error = failure("cannot be opened");
        // sqlite3_open_v2 can return a handle even when it fails, and that handle must still be
        // closed.
        sqlite3_close_v2(m_db);
        m_db = nullptr;
        return error;
    }
    sqlite3_busy_timeout(m_db, kBusyTimeoutMs);
    // The collection made it a write-ahead log: a commit costs no wait for the disk, and a
    // kill loses nothing committed.
    exec("PRAGMA synchronous=NORMAL");
    if (!exec(kJournalSchema)) {
        std::string error = failure("cannot be made");
        sqlite3_close_v2(m_db);
        m_db = nullptr;
        return error;
    }
    return {};
}

// One run per start URL: starting again replaces every earlier run for it. Steps and pages go
// first, because their subqueries find the old ids through crawl_runs. Deleting the runs first
// would leave those rows behind. The start time ?4 also fills updated_at. The caller owns the
// transaction.
bool CrawlJournal::insertRun(const JournalRun& run) {
    Query older(m_db, "DELETE FROM crawl_steps WHERE run IN "
                      "(SELECT id FROM crawl_runs WHERE start_url = ?1)");
    Query olderPages(m_db, "DELETE FROM crawl_pages WHERE run IN "
                           "(SELECT id FROM crawl_runs WHERE start_url = ?1)");
    Query olderRuns(m_db, "DELETE FROM crawl_runs WHERE start_url = ?1");
    Query insert(m_db, "INSERT INTO crawl_runs (id, start_url, options, started_at, updated_at) "
                       "VALUES (?1, ?2, ?3, ?4, ?4)");
    return older.bind(1, run.startUrl).run() && olderPages.bind(1, run.startUrl).run() &&
           olderRuns.bind(1, run.startUrl).run() &&
           insert.bind(1, run.id)
               .bind(2, run.startUrl)
               .bind(3, optionsText(run.options))
               .bind(4, run.startedAt)
               .run();
}

bool CrawlJournal::insertEntries(std::int64_t id, std::int64_t firstSeq, std::int64_t steps,
                                 const std::vector<JournalEntry>& entries) {
    return insertEncoded(id, firstSeq, steps, JournalStep(entries).bytes());
}

bool CrawlJournal::insertEncoded(std::int64_t id, std::int64_t firstSeq, std::int64_t steps,
                                 const std::string& encoded) {
    // The run's row is touched first. The UPDATE adds this row's step count to steps and stamps
    // the time.
    Query touch(kept(kTouchRun));
    if (!touch.bind(1, id).bind(2, steps).bind(3, secondsNow()).run()) return false;
    // A step for a run that is gone is dropped, and this still counts as success, so a late append
    // never brings back rows of an ended or replaced run.
    if (sqlite3_changes(m_db) == 0) return true; // the run has ended, or another replaced it
    Query insert(kept(kInsertStep));
    // OR REPLACE: writing the same (run, seq) again overwrites the row instead of failing the
    // transaction.
    return insert.bind(1, id).bind(2, firstSeq).bindBlob(3, encoded).run();
}

// Children before the run, as in insertRun. Each DELETE succeeds even when nothing matches.
bool CrawlJournal::deleteRun(std::int64_t id) {
    Query steps(m_db, "DELETE FROM crawl_steps WHERE run = ?1");
    Query pages(m_db, "DELETE FROM crawl_pages WHERE run = ?1");
    Query run(m_db, "DELETE FROM crawl_runs WHERE id = ?1");
    return steps.bind(1, id).run() && pages.bind(1, id).run() && run.bind(1, id).run();
}

bool CrawlJournal::deletePage(std::int64_t id, const std::string& url) {
    Query remove(kept(kDeletePage));
    return remove.bind(1, id).bind(2, url).run();
}

bool CrawlJournal::insertPage(std::int64_t id, const KeptPage& page) {
    // The WHERE EXISTS in kInsertPage drops, without an error, a page whose run has ended or been
    // replaced.
    Query insert(kept(kInsertPage));
    return insert.bind(1, id)
        .bind(2, page.url)
        .bind(3, page.contentType)
        .bindBlob(4, page.body)
        .run();
}

std::string CrawlJournal::begin(const JournalRun& run) {
    if (!m_db) return failure("cannot be written");
    // BEGIN IMMEDIATE takes the write lock at the start, so waiting for another writer happens
    // here and not halfway through the writes.
    if (!exec("BEGIN IMMEDIATE")) return failure("cannot be written");
    if (!insertRun(run) || !exec("COMMIT")) {
        // The error text is taken before ROLLBACK, so it names the statement that failed.
        std::string error = failure("cannot be written");
        exec("ROLLBACK");
        return error;
    }
    return {};
}

std::string CrawlJournal::append(std::int64_t id, std::int64_t firstSeq, std::int64_t steps,
                                 const std::vector<JournalEntry>& entries) {
    if (!m_db) return failure("cannot be written");
    if (!exec("BEGIN IMMEDIATE")) return failure("cannot be written");
    if (!insertEntries(id, firstSeq, steps, entries) || !exec("COMMIT")) {
        std::string error = failure("cannot be written");
        exec("ROLLBACK");
        return error;
    }
    return {};
}

std::string CrawlJournal::end(std::int64_t id) {
    if (!m_db) return failure("cannot be written");
    if (!exec("BEGIN IMMEDIATE")) return failure("cannot be written");
    if (!deleteRun(id) || !exec("COMMIT")) {
        std::string error = failure("cannot be written");
        exec("ROLLBACK");
        return error;
    }
    return {};
}

// The steps of consecutive appends to one run, gathered into one row: a row a step cost more
// than the crawl's own work for it, and the steps are read back whole all the same (the row is
// written whole or not at all, and in order).
struct CrawlJournal::StepGroup {
    // A run id is never 0 (newRunId gives at least 1), so 0 can mean that nothing is gathered.
    std::int64_t run = 0; // 0: none gathered
    std::int64_t firstSeq = 0;
    std::int64_t nextSeq = 0;
    std::int64_t steps = 0;
    std::string encoded;

    // Takes `job` when it follows the steps gathered.
    bool take(const JournalJob& job) {
        // A job joins only when it belongs to the same run and starts exactly where the group
        // ends. With firstSeq 10 and a step of 3 entries, nextSeq is 13: a job at 13 joins, but
        // one at 12 or 14 does not.
        if (run != 0 && (job.runId != run || job.firstSeq != nextSeq)) return false;
        if (run == 0) {
            run = job.runId;
            firstSeq = nextSeq = job.firstSeq;
        }
        encoded += job.step.bytes();
        // Sequence numbers count entries, not steps: load also advances by the entries a row
        // holds.
        nextSeq += job.step.size();
        // The number of appends gathered, added to crawl_runs.steps when the group is written.
        ++steps;
        return true;
    }
};

namespace {

// Which jobs need not be written: a page kept and forgotten later among the same jobs (the
// crawl came to it within the round: on a fast link, most of them), and the steps and pages of
// a run that ends among them (it is deleted whole).
std::vector<bool> leftOut(const std::vector<const JournalJob*>& jobs) {
    using What = JournalJob::What;
    std::set<std::pair<std::int64_t, std::string>> forgotten;
    std::set<std::int64_t> ended;
    std::vector<bool> skip(jobs.size(), false);
    // Walks backwards, so each job sees only the Ends and ForgetPages that come after it. For
    // Page(5,"a") followed by ForgetPage(5,"a"), the page is skipped, but a Page that comes after
    // its forget is kept.
    for (std::size_t i = jobs.size(); i-- > 0;) {
        const JournalJob& job = *jobs[i];
        // Jobs without a page get an empty URL, and the key is only used for ForgetPage and Page.
        const auto key = std::make_pair(job.runId, job.page ? job.page->url : std::string());
        switch (job.what) {
        case What::End:
            ended.insert(job.runId);
            break;
        case What::Append:
            skip[i] = ended.count(job.runId) > 0;
            break;
        case What::ForgetPage:
            skip[i] = ended.count(job.runId) > 0;
            forgotten.insert(key);
            break;
        case What::Page:
            skip[i] = ended.count(job.runId) > 0 || forgotten.count(key) > 0;
            break;
        // A Begin is never left out: it still has to replace the earlier runs of its start URL,
        // and an End later in the batch deletes it.
        case What::Begin:
            break;
        }
    }
    return skip;
}

} // namespace

bool CrawlJournal::writeGroup(StepGroup& group) {
    if (group.run == 0) return true;
    const bool ok = insertEncoded(group.run, group.firstSeq, group.steps, group.encoded);
    // The group is emptied even when writing failed; the caller then gives up on the whole batch.
    group = {};
    return ok;
}

// The steps go in one row a run (pages kept and forgotten, which never change the steps, may
// come between them); what is left out (see leftOut) is never written. The forget of a page
// kept in the same round still runs, in case an earlier round or crawl wrote the page.
bool CrawlJournal::writeJobs(const std::vector<const JournalJob*>& jobs) {
    using What = JournalJob::What;
    const std::vector<bool> skip = leftOut(jobs);
    StepGroup steps;
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        const JournalJob& job = *jobs[i];
        if (skip[i]) continue;
        if (job.what == What::Append) {
            // When the job does not follow the group, the group is written and a new one is
            // started with this job. That second take cannot refuse, because the group is empty.
            if (steps.take(job)) continue;
            if (!writeGroup(steps)) return false;
            steps.take(job);
            continue;
        }
        bool ok = true;
        switch (job.what) {
        case What::Begin:
            // Gathered steps are written before a Begin or End, so the database sees them in the
            // order the jobs came: a Begin may delete rows of the same start URL's earlier runs.
            ok = writeGroup(steps) && insertRun(*job.run);
            break;
        case What::End:
            ok = writeGroup(steps) && deleteRun(job.runId);
            break;
        // Pages do not change the steps, so a group stays open across them.
        case What::Page:
            ok = insertPage(job.runId, *job.page);
            break;
        case What::ForgetPage:
            ok = deletePage(job.runId, job.page->url);
            break;
        case What::Append:
            break;
        }
        if (!ok) return false;
    }
    return writeGroup(steps);
}

std::string CrawlJournal::write(const std::vector<const JournalJob*>& jobs) {
    // The whole batch is one transaction: any failed job rolls back every job before it.
    if (!m_db || !exec("BEGIN IMMEDIATE")) return failure("cannot be written");
    if (!writeJobs(jobs) || !exec("COMMIT")) {
        std::string error = failure("cannot be written");
        exec("ROLLBACK");
        return error;
    }
    return {};
}

std::vector<JournalRun> CrawlJournal::runs(std::string* error) const {
    std::vector<JournalRun> found;
    if (!m_db) return found;
    Query q(m_db, "SELECT id, start_url, options, started_at, updated_at FROM crawl_runs "
                  "ORDER BY updated_at DESC, id");
    while (q.row()) {
        std::string unreadable;
        JournalRun run = runFrom(q, &unreadable);
        found.push_back(std::move(run)); // one of damaged options is still listed: it says so
    }
    if (q.failed() && error) *error = failure("cannot be read");
    return found;
}

// Only the most recently updated run for the URL is read, even though insertRun normally leaves
// just one.
std::optional<StoredRun> CrawlJournal::load(const std::string& startUrl, std::string* error) const {
    if (!m_db) return std::nullopt;
    Query q(m_db, "SELECT id, start_url, options, started_at, updated_at, steps FROM crawl_runs "
                  "WHERE start_url = ?1 ORDER BY updated_at DESC, id LIMIT 1");
    q.bind(1, startUrl);
    if (!q.row()) {
        if (q.failed() && error) *error = failure("cannot be read");
        return std::nullopt;
    }
    StoredRun stored;
    std::string unreadable;
    stored.run = runFrom(q, &unreadable);
    stored.steps = q.integer(5);
    // With unreadable options, the run is returned without steps or pages and with the error set.
    if (!unreadable.empty()) {
        if (error) *error = unreadable;
        return stored;
    }
    Query steps(m_db, "SELECT seq, entries FROM crawl_steps WHERE run = ?1 ORDER BY seq");
    steps.bind(1, stored.run.id);
    while (steps.row()) {
        const std::size_t before = stored.entries.size();
        // On a blob that cannot be decoded, the entries read so far are kept and loading stops.
        if (!decodeEntries(steps.blob(1), stored.entries)) {
            if (error) *error = "a step of it cannot be read";
            return stored;
        }
        // Rows are read in seq order, so the last row decides. A row at seq 10 that holds 4
        // entries gives nextSeq 14.
        stored.nextSeq = steps.integer(0) + std::int64_t(stored.entries.size() - before);
    }
    if (steps.failed() && error) *error = failure("cannot be read");
    Query pages(m_db, "SELECT url, type, body FROM crawl_pages WHERE run = ?1");
    pages.bind(1, stored.run.id);
    // Pages come back in no particular order.
    while (pages.row())
        stored.pages.push_back({pages.text(0), pages.text(1), pages.blob(2)});
    return stored;
}

std::int64_t newRunId() {
    std::random_device random;
    const std::uint64_t high = random();
    const std::uint64_t low = random();
    // Two 32-bit draws make 64 bits. Shifting right by 2 leaves at most 2^62 - 1, and adding 1
    // gives an id from 1 to 2^62: positive, and never the 0 that StepGroup uses to mean none.
    return static_cast<std::int64_t>(((high << 32) | low) >> 2) + 1; // positive
}

// One "name=value\n" line per option. optionsFromText splits at each newline and at the first '=',
// so an option reads back as written only when its name has no '=' and neither part has a newline.
std::string optionsText(const std::vector<JournalOption>& options) {
    std::string text;
    for (const auto& [name, value] : options)
        text += name + "=" + value + "\n";
    return text;
}

// An empty text gives an empty list, not nothing. A value may be empty but a name may not:
// "a=1\nb=\n" gives (a,1) and (b,), while "=1\n" or "a=1" with no final newline gives nothing.
std::optional<std::vector<JournalOption>> optionsFromText(const std::string& text) {
    std::vector<JournalOption> options;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        if (end == std::string::npos) return std::nullopt; // every line ends
        const std::string line = text.substr(at, end - at);
        const std::size_t equals = line.find('=');
        if (equals == std::string::npos || equals == 0) return std::nullopt;
        options.emplace_back(line.substr(0, equals), line.substr(equals + 1));
        at = end + 1;
    }
    return options;
}

// ---------------------------------------------------------------------------------------------
// Handing over to the writer

JournalWriter::JournalWriter(std::string databasePath)
    : m_writer(std::make_shared<Writer>(std::move(databasePath))) {}

// Shares the writer, for example the one from Collection::writer(), so its jobs go to the same
// database as the other crawls.
JournalWriter::JournalWriter(std::shared_ptr<Writer> writer) : m_writer(std::move(writer)) {}

JournalWriter::~JournalWriter() {
    // The errors kept for this object are taken and dropped, since no one can ask for them once it
    // is gone.
    m_writer->flush();
    m_writer->takeErrors(this); // nobody asks for them any more
}

void JournalWriter::begin(JournalRun run) {
    JournalJob job{JournalJob::What::Begin, run.id, 0, {}, {}, {}};
    // The job carries the run by pointer; insertRun reads it through job.run.
    job.run = std::make_unique<JournalRun>(std::move(run));
    hand(std::move(job));
}

void JournalWriter::append(std::int64_t id, std::int64_t firstSeq, JournalStep step) {
    hand({JournalJob::What::Append, id, firstSeq, std::move(step), {}, {}});
}

void JournalWriter::end(std::int64_t id) {
    hand({JournalJob::What::End, id, 0, {}, {}, {}});
}

void JournalWriter::keepPage(std::int64_t id, KeptPage page) {
    hand({JournalJob::What::Page, id, 0, {}, {}, std::make_unique<KeptPage>(std::move(page))});
}

void JournalWriter::forgetPage(std::int64_t id, std::string url) {
    // Only the URL is set, which is all that leftOut and deletePage read.
    auto page = std::make_unique<KeptPage>();
    page->url = std::move(url);
    hand({JournalJob::What::ForgetPage, id, 0, {}, {}, std::move(page)});
}

void JournalWriter::hand(JournalJob job) {
    // Jobs are handed over with this object as their key, so their errors come back only through
    // this object's takeErrors.
    m_writer->journal(this, std::move(job));
}

void JournalWriter::flush() {
    m_writer->flush();
}

std::vector<std::string> JournalWriter::takeErrors() {
    return m_writer->takeErrors(this);
}

} // namespace vornak::collection
