#include "collection/Collection.h"

// The SHA256_* functions, which OpenSSL 3 marks as deprecated in favour of EVP.
#define OPENSSL_API_COMPAT 10101
#include <openssl/sha.h>
#include <sqlite3.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <system_error>
#include <unordered_map>
#include <utility>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vornak::collection {

namespace {

// The schema this program writes; a database of a later one is left alone.
constexpr int kSchemaVersion = 1;
// How long a write waits for another process's write to end.
constexpr int kBusyTimeoutMs = 5000;

const char* const kSchema = R"(
CREATE TABLE IF NOT EXISTS saved (
    id INTEGER PRIMARY KEY,
    url TEXT NOT NULL,
    source_page TEXT NOT NULL,
    path TEXT NOT NULL,
    size INTEGER NOT NULL,
    sha256 TEXT NOT NULL,
    saved_at INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS saved_by_url ON saved(url);
CREATE INDEX IF NOT EXISTS saved_by_sha256 ON saved(sha256);
CREATE INDEX IF NOT EXISTS saved_by_path ON saved(path);
CREATE TABLE IF NOT EXISTS deleted (
    id INTEGER PRIMARY KEY,
    url TEXT NOT NULL,
    sha256 TEXT NOT NULL,
    path TEXT NOT NULL,
    deleted_at INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS deleted_by_url ON deleted(url);
CREATE INDEX IF NOT EXISTS deleted_by_sha256 ON deleted(sha256);
)";

// A prepared statement: one of our own, finalized with the object, or one borrowed from the
// collection's cache, made ready for its next use with the object.
class Statement {
  public:
    Statement(sqlite3* db, const char* sql) : m_owned(true) {
        m_rc = sqlite3_prepare_v2(db, sql, -1, &m_stmt, nullptr);
        m_prepared = m_rc == SQLITE_OK;
    }
    Statement(sqlite3_stmt* cached, int rc) : m_stmt(cached), m_prepared(cached), m_rc(rc) {}
    ~Statement() {
        if (m_owned) {
            sqlite3_finalize(m_stmt);
        } else if (m_stmt) {
            sqlite3_reset(m_stmt);
            sqlite3_clear_bindings(m_stmt);
        }
    }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Statement& bind(int index, const std::string& text) {
        if (m_prepared)
            sqlite3_bind_text(m_stmt, index, text.data(), static_cast<int>(text.size()),
                              SQLITE_TRANSIENT);
        return *this;
    }
    Statement& bind(int index, std::int64_t value) {
        if (m_prepared) sqlite3_bind_int64(m_stmt, index, value);
        return *this;
    }
    // SQLITE_ROW, SQLITE_DONE or an error code.
    int step() {
        if (!m_prepared) return m_rc;
        return m_rc = sqlite3_step(m_stmt);
    }
    bool row() { return step() == SQLITE_ROW; }
    bool run() { return step() == SQLITE_DONE; }
    std::string text(int column) const {
        const auto* bytes = sqlite3_column_text(m_stmt, column);
        return bytes ? std::string(reinterpret_cast<const char*>(bytes),
                                   static_cast<std::size_t>(sqlite3_column_bytes(m_stmt, column)))
                     : std::string();
    }
    std::int64_t integer(int column) const { return sqlite3_column_int64(m_stmt, column); }

  private:
    sqlite3_stmt* m_stmt = nullptr;
    bool m_owned = false;
    bool m_prepared = false;
    int m_rc = SQLITE_OK;
};

bool exec(sqlite3* db, const char* sql) {
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// The journal becomes a write-ahead log. Two programs opening a new collection at once both ask
// for it, and SQLite refuses one of them at once rather than let the two wait on each other:
// that one asks again, for as long as it would wait for a busy writer.
bool turnToWal(sqlite3* db) {
    constexpr int kRetryMs = 10;
    for (int waited = 0;; waited += kRetryMs) {
        Statement wal(db, "PRAGMA journal_mode=WAL");
        const int step = wal.step();
        if (step == SQLITE_ROW) return wal.text(0) == "wal";
        if (step != SQLITE_BUSY || waited >= kBusyTimeoutMs) return false;
        ::usleep(kRetryMs * 1000);
    }
}

// A write transaction: rolled back unless committed.
class Transaction {
  public:
    explicit Transaction(sqlite3* db) : m_db(db), m_open(exec(db, "BEGIN IMMEDIATE")) {}
    ~Transaction() {
        if (m_open) exec(m_db, "ROLLBACK");
    }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    bool begun() const { return m_open; }
    bool commit() {
        if (!m_open || !exec(m_db, "COMMIT")) return false;
        m_open = false;
        return true;
    }

  private:
    sqlite3* m_db;
    bool m_open;
};

bool isDamage(int rc) {
    return rc == SQLITE_NOTADB || rc == SQLITE_CORRUPT;
}

std::string dirOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string homeDirectory() {
    if (const char* env = std::getenv("HOME"); env && *env) return env;
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return {};
}

SavedFile savedFrom(const Statement& s) {
    return {s.text(0), s.text(1), s.text(2), s.integer(3), s.text(4), s.integer(5)};
}

DeletedFile deletedFrom(const Statement& s) {
    return {s.text(0), s.text(1), s.text(2), s.integer(3)};
}

const char* const kSavedColumns = "url, source_page, path, size, sha256, saved_at";

} // namespace

// Each statement is prepared once: a record then costs its steps, not its parsing.
class StatementCache {
  public:
    explicit StatementCache(sqlite3* database) : db(database) {}
    ~StatementCache() {
        for (auto& [sql, stmt] : prepared)
            sqlite3_finalize(stmt);
    }
    Statement get(const std::string& sql) {
        if (auto found = prepared.find(sql); found != prepared.end())
            return Statement(found->second, SQLITE_OK);
        sqlite3_stmt* stmt = nullptr;
        const int rc =
            sqlite3_prepare_v3(db, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
        if (rc != SQLITE_OK) return Statement(nullptr, rc);
        prepared.emplace(sql, stmt);
        return Statement(stmt, SQLITE_OK);
    }
    sqlite3* db;
    std::unordered_map<std::string, sqlite3_stmt*> prepared;
};

// ---------------------------------------------------------------------------------------------
// Opening

Collection::Collection() = default;

Collection::~Collection() {
    close();
}

std::string Collection::defaultPath(const std::string& settingsPath) {
    if (!settingsPath.empty()) return dirOf(settingsPath) + "/collection.db";
    if (const char* registry = std::getenv("VORNAK_REGISTRY"); registry && *registry)
        return dirOf(registry) + "/collection.db";
    std::string base;
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && xdg[0] == '/')
        base = xdg;
    else
        base = homeDirectory() + "/.local/share";
    return base + "/vornak/collection.db";
}

void Collection::close() {
    m_statements.reset();
    if (m_db) sqlite3_close_v2(m_db);
    m_db = nullptr;
}

OpenResult Collection::open(const std::string& path) {
    close();
    m_path = path;
    OpenResult result = openFile(path);
    if (!result.ok()) close();
    if (!result.ok() && !result.message.empty()) {
        // The file was damaged: moved aside, then a new one.
        const std::string aside = moveAside(path);
        if (aside.empty()) {
            result = {result.message + "; it could not be moved aside", {}};
        } else {
            result = openFile(path);
            result.message = "The collection '" + path + "' was damaged and was kept as '" + aside +
                             "'; a new one was started.";
        }
    }
    if (!result.ok()) close();
    m_openError = result.error;
    return result;
}

// Opens `path`. A damaged file returns an error whose `message` is set (the caller closes the
// database and moves the file aside); any other failure only the error.
OpenResult Collection::openFile(const std::string& path) {
    const std::string dir = dirOf(path);
    std::error_code ec;
    if (std::filesystem::create_directories(dir, ec))
        std::filesystem::permissions(dir, std::filesystem::perms::owner_all, ec);
    if (ec) return {"Cannot create directory '" + dir + "': " + ec.message(), {}};

    const int rc =
        sqlite3_open_v2(path.c_str(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc != SQLITE_OK) {
        std::string error = "Cannot open the collection '" + path +
                            "': " + (m_db ? sqlite3_errmsg(m_db) : sqlite3_errstr(rc));
        close();
        return {error, {}};
    }
    sqlite3_busy_timeout(m_db, kBusyTimeoutMs);

    auto fail = [this, &path](const char* what, bool damaged = false) {
        std::string error = "The collection '" + path + "' " + what + ": " + sqlite3_errmsg(m_db);
        return OpenResult{error, damaged ? error : std::string()};
    };
    {
        Statement check(m_db, "PRAGMA quick_check");
        const int step = check.step();
        if (isDamage(step)) return fail("is damaged", true);
        if (step != SQLITE_ROW) return fail("cannot be read");
        if (check.text(0) != "ok") {
            const std::string error = "The collection '" + path + "' is damaged";
            return {error, error};
        }
    }
    if (!turnToWal(m_db)) return fail("cannot be written");
    // In WAL mode a commit then writes the journal without waiting for the disk; a kill still
    // loses nothing committed. The journal is copied back (with the disk waits) every 4000
    // pages rather than every 1000: a third of what recording a picture costs.
    exec(m_db, "PRAGMA synchronous=NORMAL");
    exec(m_db, "PRAGMA wal_autocheckpoint=4000");
    // Half a megabyte of pages in memory (not two): the crawl asks for a few pages at a time.
    exec(m_db, "PRAGMA cache_size=-512");

    Transaction schema(m_db);
    if (!schema.begun()) return fail("cannot be written");
    Statement version(m_db, "PRAGMA user_version");
    if (!version.row()) return fail("cannot be read");
    const std::int64_t found = version.integer(0);
    if (found > kSchemaVersion)
        return {"The collection '" + path + "' was made by a later version of Vornak", {}};
    if (found < kSchemaVersion) {
        if (!exec(m_db, kSchema)) return fail("cannot be written");
        const std::string setVersion = "PRAGMA user_version=" + std::to_string(kSchemaVersion);
        if (!exec(m_db, setVersion.c_str())) return fail("cannot be written");
    }
    if (!schema.commit()) return fail("cannot be written");
    m_statements = std::make_unique<StatementCache>(m_db);
    return {};
}

// Renames the damaged database (and its journal) to "<path>.damaged-<time>"; the name it got,
// or empty when it could not be renamed.
std::string Collection::moveAside(const std::string& path) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    std::string aside = path + ".damaged-" + stamp;
    struct stat st {};
    for (int n = 2; ::lstat(aside.c_str(), &st) == 0; ++n)
        aside = path + ".damaged-" + stamp + "-" + std::to_string(n);
    if (::rename(path.c_str(), aside.c_str()) != 0) return {};
    ::rename((path + "-wal").c_str(), (aside + "-wal").c_str());
    ::unlink((path + "-shm").c_str());
    return aside;
}

// ---------------------------------------------------------------------------------------------
// Writes

namespace {

std::string writeError(sqlite3* db, const std::string& path) {
    if (!db) return "The collection is not open";
    return "The collection '" + path + "' could not be written: " + sqlite3_errmsg(db);
}

} // namespace

std::string Collection::recordSaved(const SavedFile& file) {
    return recordSaved(std::vector<SavedFile>{file});
}

std::string Collection::recordSaved(const std::vector<SavedFile>& files) {
    if (!m_db) return writeError(m_db, m_path);
    Transaction t(m_db);
    bool done = t.begun();
    for (const SavedFile& file : files)
        done = done && writeSaved(file);
    if (!done || !t.commit()) return writeError(m_db, m_path);
    return {};
}

bool Collection::writeSaved(const SavedFile& file) {
    return m_statements->get("DELETE FROM saved WHERE path = ?1").bind(1, file.path).run() &&
           m_statements
               ->get("DELETE FROM deleted WHERE (url = ?1 AND ?1 <> '') "
                     "OR (sha256 = ?2 AND ?2 <> '')")
               .bind(1, file.url)
               .bind(2, file.sha256)
               .run() &&
           m_statements
               ->get("INSERT INTO saved (url, source_page, path, size, sha256, "
                     "saved_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6)")
               .bind(1, file.url)
               .bind(2, file.sourcePage)
               .bind(3, file.path)
               .bind(4, file.size)
               .bind(5, file.sha256)
               .bind(6, file.savedAt)
               .run();
}

std::string Collection::recordMoved(const std::string& from, const std::string& to) {
    if (!m_db) return writeError(m_db, m_path);
    Transaction t(m_db);
    bool done = t.begun() && m_statements->get("DELETE FROM saved WHERE path = ?2 AND path <> ?1")
                                 .bind(1, from)
                                 .bind(2, to)
                                 .run();
    done = done && m_statements->get("UPDATE saved SET path = ?2 WHERE path = ?1")
                       .bind(1, from)
                       .bind(2, to)
                       .run();
    if (!done || !t.commit()) return writeError(m_db, m_path);
    return {};
}

std::string Collection::recordDeleted(const DeletedFile& file) {
    if (!m_db) return writeError(m_db, m_path);
    DeletedFile record = file;
    Transaction t(m_db);
    bool done = t.begun();
    if (done && (record.url.empty() || record.sha256.empty())) {
        // What the collection knew of the file fills in what the caller did not.
        Statement known = m_statements->get("SELECT url, sha256 FROM saved WHERE path = ?1 "
                                            "ORDER BY saved_at DESC, id DESC LIMIT 1");
        if (known.bind(1, record.path).row()) {
            if (record.url.empty()) record.url = known.text(0);
            if (record.sha256.empty()) record.sha256 = known.text(1);
        }
    }
    done =
        done && m_statements->get("DELETE FROM saved WHERE path = ?1").bind(1, record.path).run();
    done = done && m_statements
                       ->get("INSERT INTO deleted (url, sha256, path, deleted_at) "
                             "VALUES (?1, ?2, ?3, ?4)")
                       .bind(1, record.url)
                       .bind(2, record.sha256)
                       .bind(3, record.path)
                       .bind(4, record.deletedAt)
                       .run();
    if (!done || !t.commit()) return writeError(m_db, m_path);
    return {};
}

std::string Collection::forget(const std::string& url, std::int64_t* removed) {
    if (!m_db) return writeError(m_db, m_path);
    Transaction t(m_db);
    std::int64_t count = 0;
    bool done = t.begun();
    for (const char* sql :
         {"DELETE FROM saved WHERE url = ?1", "DELETE FROM deleted WHERE url = ?1"}) {
        done = done && m_statements->get(sql).bind(1, url).run();
        if (done) count += sqlite3_changes(m_db);
    }
    if (!done || !t.commit()) return writeError(m_db, m_path);
    if (removed) *removed = count;
    return {};
}

// ---------------------------------------------------------------------------------------------
// Reads

namespace {

Finding findWhere(StatementCache* cache, const char* column, const std::string& value) {
    Finding found;
    if (!cache || value.empty()) return found;
    const std::string savedSql = std::string("SELECT ") + kSavedColumns + " FROM saved WHERE " +
                                 column + " = ?1 ORDER BY saved_at DESC, id DESC";
    Statement saved = cache->get(savedSql);
    saved.bind(1, value);
    while (saved.row())
        found.saved.push_back(savedFrom(saved));
    const std::string deletedSql = std::string("SELECT url, sha256, path, deleted_at FROM "
                                               "deleted WHERE ") +
                                   column + " = ?1 ORDER BY deleted_at DESC, id DESC";
    Statement deleted = cache->get(deletedSql);
    deleted.bind(1, value);
    while (deleted.row())
        found.deleted.push_back(deletedFrom(deleted));
    return found;
}

} // namespace

Finding Collection::findByUrl(const std::string& url) const {
    return findWhere(m_statements.get(), "url", url);
}

Finding Collection::findByContent(const std::string& sha256) const {
    return findWhere(m_statements.get(), "sha256", sha256);
}

std::optional<SavedFile> Collection::findByPath(const std::string& path) const {
    if (!m_db) return std::nullopt;
    const std::string sql = std::string("SELECT ") + kSavedColumns +
                            " FROM saved WHERE path = ?1 ORDER BY saved_at DESC, id DESC LIMIT 1";
    Statement s = m_statements->get(sql);
    if (!s.bind(1, path).row()) return std::nullopt;
    return savedFrom(s);
}

std::optional<Stats> Collection::stats() const {
    if (!m_db) return std::nullopt;
    Stats out;
    Statement saved =
        m_statements->get("SELECT count(*), coalesce(sum(size), 0), count(DISTINCT sha256) "
                          "FROM saved");
    if (!saved.row()) return std::nullopt;
    out.files = saved.integer(0);
    out.bytes = saved.integer(1);
    out.contents = saved.integer(2);
    Statement deleted = m_statements->get("SELECT count(*) FROM deleted");
    if (!deleted.row()) return std::nullopt;
    out.deletions = deleted.integer(0);
    return out;
}

// ---------------------------------------------------------------------------------------------
// SHA-256

// The direct SHA-256 functions rather than EVP: they are as fast (the same code, SHA
// instructions where the processor has them), and EVP's first use loads OpenSSL's provider
// machinery, 2 MB more for every crawl.
struct Sha256::State {
    SHA256_CTX ctx;
};

Sha256::Sha256() : m_state(std::make_unique<State>()) {
    SHA256_Init(&m_state->ctx);
}

Sha256::~Sha256() = default;

void Sha256::add(std::string_view bytes) {
    SHA256_Update(&m_state->ctx, bytes.data(), bytes.size());
}

std::string Sha256::hex() {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    const unsigned length = SHA256_DIGEST_LENGTH;
    SHA256_Final(digest, &m_state->ctx);
    static const char* const kDigits = "0123456789abcdef";
    std::string out;
    out.reserve(length * 2);
    for (unsigned i = 0; i < length; ++i) {
        out += kDigits[digest[i] >> 4];
        out += kDigits[digest[i] & 0xF];
    }
    return out;
}

std::string sha256Of(std::string_view bytes) {
    Sha256 sum;
    sum.add(bytes);
    return sum.hex();
}

std::optional<std::string> sha256OfFile(const std::string& path, std::string* error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (error) *error = "Cannot read '" + path + "': " + std::strerror(errno);
        return std::nullopt;
    }
    std::string why;
    std::optional<std::string> sum = sha256OfOpenFile(fd, &why);
    if (!sum && error) *error = "Cannot read '" + path + "': " + why;
    return sum;
}

std::optional<std::string> sha256OfOpenFile(int fd, std::string* error) {
    Sha256 sum;
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            if (error) *error = std::strerror(errno);
            ::close(fd);
            return std::nullopt;
        }
        sum.add({buffer, static_cast<std::size_t>(n)});
    }
    ::close(fd);
    return sum.hex();
}

std::int64_t secondsNow() {
    return static_cast<std::int64_t>(std::time(nullptr));
}

} // namespace vornak::collection
