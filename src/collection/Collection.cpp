#include "collection/Collection.h"

#include "collection/Writer.h"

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

// Marks the database as a collection, so that another program's SQLite file is told apart.
constexpr int kApplicationId = 0x566e6b43;
// The schema this program writes; a database of a later one is left alone. Version 1 kept the
// digests as 64 hexadecimal characters and no counts.
constexpr int kSchemaVersion = 2;
// How long a write waits for another process's write to end.
constexpr int kBusyTimeoutMs = 5000;

// The tables and their indexes. A digest is the SHA-256's 32 bytes (empty when not known).
const char* const kTables = R"(
CREATE TABLE saved (
    id INTEGER PRIMARY KEY,
    url TEXT NOT NULL,
    source_page TEXT NOT NULL,
    path TEXT NOT NULL,
    size INTEGER NOT NULL,
    digest BLOB NOT NULL,
    saved_at INTEGER NOT NULL);
CREATE INDEX saved_by_url ON saved(url);
CREATE INDEX saved_by_digest ON saved(digest);
CREATE INDEX saved_by_path ON saved(path);
CREATE TABLE deleted (
    id INTEGER PRIMARY KEY,
    url TEXT NOT NULL,
    digest BLOB NOT NULL,
    path TEXT NOT NULL,
    deleted_at INTEGER NOT NULL);
CREATE INDEX deleted_by_url ON deleted(url);
CREATE INDEX deleted_by_digest ON deleted(digest);
CREATE INDEX deleted_by_path ON deleted(path);
CREATE TABLE totals (
    only INTEGER PRIMARY KEY CHECK (only = 1),
    files INTEGER NOT NULL,
    bytes INTEGER NOT NULL,
    contents INTEGER NOT NULL,
    deletions INTEGER NOT NULL);
)";

// The counts as the tables hold them: what the triggers below then keep. A file known by two
// addresses (two rows at one path) counts once.
const char* const kCountTotals = R"(
INSERT INTO totals VALUES (1,
    (SELECT count(DISTINCT path) FROM saved),
    (SELECT coalesce(sum(size), 0) FROM (SELECT max(size) AS size FROM saved GROUP BY path)),
    (SELECT count(DISTINCT digest) FROM saved WHERE length(digest) > 0),
    (SELECT count(*) FROM deleted));
)";

// Every change of the tables changes the counts in the same transaction: `stats` reads one row.
const char* const kTriggers = R"(
CREATE TRIGGER saved_added AFTER INSERT ON saved BEGIN
    UPDATE totals SET
        files = files + NOT EXISTS (SELECT 1 FROM saved WHERE path = NEW.path AND id <> NEW.id),
        bytes = bytes + CASE WHEN EXISTS (SELECT 1 FROM saved WHERE path = NEW.path
                                          AND id <> NEW.id) THEN 0 ELSE NEW.size END,
        contents = contents + (length(NEW.digest) > 0 AND NOT EXISTS (
            SELECT 1 FROM saved WHERE digest = NEW.digest AND id <> NEW.id));
END;
CREATE TRIGGER saved_removed AFTER DELETE ON saved BEGIN
    UPDATE totals SET
        files = files - NOT EXISTS (SELECT 1 FROM saved WHERE path = OLD.path),
        bytes = bytes - CASE WHEN EXISTS (SELECT 1 FROM saved WHERE path = OLD.path)
                             THEN 0 ELSE OLD.size END,
        contents = contents - (length(OLD.digest) > 0 AND NOT EXISTS (
            SELECT 1 FROM saved WHERE digest = OLD.digest));
END;
CREATE TRIGGER saved_moved AFTER UPDATE OF path ON saved BEGIN
    UPDATE totals SET
        files = files - NOT EXISTS (SELECT 1 FROM saved WHERE path = OLD.path)
                      + NOT EXISTS (SELECT 1 FROM saved WHERE path = NEW.path AND id <> NEW.id),
        bytes = bytes - CASE WHEN EXISTS (SELECT 1 FROM saved WHERE path = OLD.path)
                             THEN 0 ELSE OLD.size END
                      + CASE WHEN EXISTS (SELECT 1 FROM saved WHERE path = NEW.path
                                          AND id <> NEW.id) THEN 0 ELSE NEW.size END;
END;
CREATE TRIGGER deleted_added AFTER INSERT ON deleted BEGIN
    UPDATE totals SET deletions = deletions + 1;
END;
CREATE TRIGGER deleted_removed AFTER DELETE ON deleted BEGIN
    UPDATE totals SET deletions = deletions - 1;
END;
)";

// Version 1's tables are renamed, copied into the new ones with their digests as bytes, and
// dropped.
const char* const kSetVersion1Aside = R"(
DROP INDEX IF EXISTS saved_by_url;
DROP INDEX IF EXISTS saved_by_sha256;
DROP INDEX IF EXISTS saved_by_path;
DROP INDEX IF EXISTS deleted_by_url;
DROP INDEX IF EXISTS deleted_by_sha256;
ALTER TABLE saved RENAME TO saved_v1;
ALTER TABLE deleted RENAME TO deleted_v1;
)";
const char* const kCopyVersion1 = R"(
INSERT INTO saved (id, url, source_page, path, size, digest, saved_at)
    SELECT id, url, source_page, path, size, digest_of_hex(sha256), saved_at FROM saved_v1;
INSERT INTO deleted (id, url, digest, path, deleted_at)
    SELECT id, url, digest_of_hex(sha256), path, deleted_at FROM deleted_v1;
DROP TABLE saved_v1;
DROP TABLE deleted_v1;
)";

bool isDamage(int rc) {
    const int primary = rc & 0xFF;
    return primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT;
}

// A SHA-256 as the records keep it: its 32 bytes from its 64 hexadecimal digits (empty for
// anything else: a digest not known).
std::string digestOfHex(std::string_view hex) {
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    if (hex.size() != 2 * SHA256_DIGEST_LENGTH) return {};
    std::string bytes(SHA256_DIGEST_LENGTH, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const int high = nibble(hex[2 * i]);
        const int low = nibble(hex[2 * i + 1]);
        if (high < 0 || low < 0) return {};
        bytes[i] = static_cast<char>(high << 4 | low);
    }
    return bytes;
}

std::string hexOfDigest(std::string_view bytes) {
    static const char* const kDigits = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        out += kDigits[b >> 4];
        out += kDigits[b & 0xF];
    }
    return out;
}

// digest_of_hex(TEXT): the upgrade from version 1 turns each stored digest into its bytes.
void digestOfHexFunction(sqlite3_context* context, int, sqlite3_value** values) {
    const auto* text = sqlite3_value_text(values[0]);
    const std::string bytes =
        text ? digestOfHex({reinterpret_cast<const char*>(text),
                            static_cast<std::size_t>(sqlite3_value_bytes(values[0]))})
             : std::string();
    sqlite3_result_blob(context, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// The connection

// A prepared statement: one of our own, finalized with the object, or one borrowed from the
// connection's cache, made ready for its next use with the object. A step that meets damage
// marks the connection.
class Statement {
  public:
    Statement(Connection& connection, sqlite3_stmt* stmt, bool owned, int rc);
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
        if (m_stmt)
            sqlite3_bind_text(m_stmt, index, text.data(), static_cast<int>(text.size()),
                              SQLITE_TRANSIENT);
        return *this;
    }
    Statement& bind(int index, std::int64_t value) {
        if (m_stmt) sqlite3_bind_int64(m_stmt, index, value);
        return *this;
    }
    // A SHA-256 given as its hexadecimal digits, bound as its bytes.
    Statement& bindDigest(int index, const std::string& hex) {
        const std::string bytes = digestOfHex(hex);
        if (m_stmt)
            sqlite3_bind_blob(m_stmt, index, bytes.data(), static_cast<int>(bytes.size()),
                              SQLITE_TRANSIENT);
        return *this;
    }
    // SQLITE_ROW, SQLITE_DONE or an error code.
    int step();
    bool row() { return step() == SQLITE_ROW; }
    bool run() { return step() == SQLITE_DONE; }
    std::string text(int column) const {
        const auto* bytes = sqlite3_column_text(m_stmt, column);
        return bytes ? std::string(reinterpret_cast<const char*>(bytes),
                                   static_cast<std::size_t>(sqlite3_column_bytes(m_stmt, column)))
                     : std::string();
    }
    std::string digest(int column) const {
        const auto* bytes = static_cast<const char*>(sqlite3_column_blob(m_stmt, column));
        const int size = sqlite3_column_bytes(m_stmt, column);
        return bytes ? hexOfDigest({bytes, static_cast<std::size_t>(size)}) : std::string();
    }
    std::int64_t integer(int column) const { return sqlite3_column_int64(m_stmt, column); }

  private:
    Connection& m_connection;
    sqlite3_stmt* m_stmt = nullptr;
    bool m_owned = false;
    int m_rc = SQLITE_OK;
};

// The open database, the statements prepared on it once (a record then costs its steps, not
// its parsing), and whether SQLite reported damage on it.
class Connection {
  public:
    Connection() = default;
    ~Connection() {
        for (auto& [sql, stmt] : m_prepared)
            sqlite3_finalize(stmt);
        if (db) sqlite3_close_v2(db);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // A statement kept for the next time.
    Statement get(const std::string& sql) {
        if (auto found = m_prepared.find(sql); found != m_prepared.end())
            return Statement(*this, found->second, false, SQLITE_OK);
        sqlite3_stmt* stmt = nullptr;
        const int rc =
            sqlite3_prepare_v3(db, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
        noteResult(rc);
        if (rc != SQLITE_OK) return Statement(*this, nullptr, false, rc);
        m_prepared.emplace(sql, stmt);
        return Statement(*this, stmt, false, SQLITE_OK);
    }
    // A statement used once.
    Statement once(const char* sql) {
        sqlite3_stmt* stmt = nullptr;
        const int rc = sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
        noteResult(rc);
        return Statement(*this, stmt, true, rc);
    }
    bool exec(const char* sql) {
        const int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
        noteResult(rc);
        return rc == SQLITE_OK;
    }
    void noteResult(int rc) {
        if (isDamage(rc)) damaged = true;
    }
    std::string error() const { return sqlite3_errmsg(db); }

    sqlite3* db = nullptr;
    bool damaged = false;  // SQLite reported damage since it was opened
    bool readOnly = false; // the file may only be read

  private:
    std::unordered_map<std::string, sqlite3_stmt*> m_prepared;
};

Statement::Statement(Connection& connection, sqlite3_stmt* stmt, bool owned, int rc)
    : m_connection(connection), m_stmt(stmt), m_owned(owned), m_rc(rc) {}

int Statement::step() {
    if (!m_stmt) return m_rc == SQLITE_OK ? SQLITE_ERROR : m_rc;
    m_rc = sqlite3_step(m_stmt);
    m_connection.noteResult(m_rc);
    return m_rc;
}

namespace {

// A write transaction: rolled back unless committed.
class Transaction {
  public:
    explicit Transaction(Connection& c) : m_c(c), m_open(c.exec("BEGIN IMMEDIATE")) {}
    ~Transaction() {
        if (m_open) m_c.exec("ROLLBACK");
    }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    bool begun() const { return m_open; }
    bool commit() {
        if (!m_open || !m_c.exec("COMMIT")) return false;
        m_open = false;
        return true;
    }

  private:
    Connection& m_c;
    bool m_open;
};

// The journal becomes a write-ahead log. Two programs opening a new collection at once both ask
// for it, and SQLite refuses one of them at once rather than let the two wait on each other:
// that one asks again, for as long as it would wait for a busy writer.
bool turnToWal(Connection& c) {
    constexpr int kRetryMs = 10;
    for (int waited = 0;; waited += kRetryMs) {
        Statement wal = c.once("PRAGMA journal_mode=WAL");
        const int step = wal.step();
        if (step == SQLITE_ROW) return wal.text(0) == "wal";
        if (step != SQLITE_BUSY || waited >= kBusyTimeoutMs) return false;
        ::usleep(kRetryMs * 1000);
    }
}

// What the file at hand is, from its first page.
struct Identity {
    enum class Kind {
        Empty,         // a new database: nothing in it yet
        Current,       // a collection of this version
        Earlier,       // a collection of version 1, brought up to this one
        Later,         // a collection of a later version: left alone
        SomethingElse, // another program's database: left alone
    };
    Kind kind = Kind::Empty;
    int result = SQLITE_OK; // not SQLITE_OK: the file could not be read
};

// One number a pragma or query gives; nothing when it could not be read (`rc` says why).
std::optional<std::int64_t> number(Connection& c, const char* sql, int column, int& rc) {
    Statement s = c.once(sql);
    rc = s.step();
    if (rc != SQLITE_ROW) return std::nullopt;
    rc = SQLITE_OK;
    return s.integer(column);
}

Identity identify(Connection& c) {
    using Kind = Identity::Kind;
    int rc = SQLITE_OK;
    const std::optional<std::int64_t> application = number(c, "PRAGMA application_id", 0, rc);
    if (!application) return {Kind::Empty, rc};
    const std::optional<std::int64_t> version = number(c, "PRAGMA user_version", 0, rc);
    if (!version) return {Kind::Empty, rc};
    if (*application == kApplicationId)
        return {*version > kSchemaVersion   ? Kind::Later
                : *version < kSchemaVersion ? Kind::Earlier
                                            : Kind::Current};
    if (*application != 0) return {Kind::SomethingElse};
    const char* const kTablesSql = "SELECT count(*), count(*) FILTER (WHERE name IN ('saved', "
                                   "'deleted')) FROM sqlite_master WHERE type = 'table'";
    const std::optional<std::int64_t> tables = number(c, kTablesSql, 0, rc);
    if (!tables) return {Kind::Empty, rc};
    if (*tables == 0) return {Kind::Empty};
    // Version 1 set no application id: its two tables and its version tell it.
    const std::optional<std::int64_t> ours = number(c, kTablesSql, 1, rc);
    if (*version == 1 && ours == 2) return {Kind::Earlier};
    return {Kind::SomethingElse};
}

// What the file is, read in one snapshot: read statement by statement, a collection another
// program was making meanwhile showed its tables without its stamp, as another program's file.
Identity identifyAtOnce(Connection& c) {
    if (!c.exec("BEGIN")) return identify(c);
    const Identity identity = identify(c);
    c.exec("COMMIT");
    return identity;
}

// Makes the tables of this version: a new collection, or one of version 1 brought up to it.
// Inside the caller's transaction.
bool migrate(Connection& c, Identity::Kind kind) {
    const bool fromVersion1 = kind == Identity::Kind::Earlier;
    if (fromVersion1 && !c.exec(kSetVersion1Aside)) return false;
    if (!c.exec(kTables)) return false;
    if (fromVersion1 && !c.exec(kCopyVersion1)) return false;
    if (!c.exec(kCountTotals) || !c.exec(kTriggers)) return false;
    const std::string stamp = "PRAGMA application_id=" + std::to_string(kApplicationId) +
                              "; PRAGMA user_version=" + std::to_string(kSchemaVersion);
    return c.exec(stamp.c_str());
}

// Makes a new collection, or brings one of version 1 up to this one, once, by whichever program
// comes first (the others find it done). `identity` becomes what the file is then.
bool bringUpToDate(Connection& c, Identity& identity) {
    using Kind = Identity::Kind;
    bool upgraded = false;
    {
        // The copy of a large collection goes faster with its pages in memory.
        c.exec("PRAGMA cache_size=-65536");
        Transaction schema(c);
        if (!schema.begun()) return false;
        identity = identify(c);
        if (identity.result != SQLITE_OK) return false;
        if (identity.kind == Kind::Empty || identity.kind == Kind::Earlier) {
            upgraded = identity.kind == Kind::Earlier;
            if (!migrate(c, identity.kind)) return false;
            identity.kind = Kind::Current;
        }
        if (!schema.commit()) return false;
    }
    // The earlier tables' pages are given back (a fifth of the file at 500,000 records); when
    // another program holds the file, they are reused by later records instead.
    if (upgraded) c.exec("VACUUM");
    c.exec("PRAGMA cache_size=-512");
    return true;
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

bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// The database lists every address collected: its files are the user's alone. A new one is made
// so before SQLite opens it (its journal files take its mode).
void createPrivately(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
}

// A collection made readable by others (by an earlier version) is made the user's alone.
void makePrivate(const std::string& path) {
    for (const std::string& file : {path, path + "-wal", path + "-shm"}) {
        struct stat st {};
        if (::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 077) &&
            st.st_uid == ::getuid())
            ::chmod(file.c_str(), st.st_mode & 0700);
    }
}

SavedFile savedFrom(const Statement& s) {
    return {s.text(0), s.text(1), s.text(2), s.integer(3), s.digest(4), s.integer(5)};
}

DeletedFile deletedFrom(const Statement& s) {
    return {s.text(0), s.digest(1), s.text(2), s.integer(3)};
}

const char* const kSavedColumns = "url, source_page, path, size, digest, saved_at";
const char* const kDeletedColumns = "url, digest, path, deleted_at";

} // namespace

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
    m_connection.reset();
}

std::shared_ptr<Writer> Collection::writer() {
    if (!m_writer) m_writer = std::make_shared<Writer>(m_path);
    return m_writer;
}

sqlite3* Collection::connection() const {
    return m_connection ? m_connection->db : nullptr;
}

bool Collection::isOpen() const {
    return m_connection != nullptr;
}

bool Collection::writable() const {
    return m_connection && !m_connection->readOnly;
}

std::vector<std::string> Collection::takeNotices() {
    return std::exchange(m_notices, {});
}

OpenResult Collection::open(const std::string& path, Missing missing) {
    close();
    if (path != m_path) m_writer.reset(); // its crawls keep it while they need it
    m_path = path;
    OpenResult result = openFile(path, missing);
    if (!result.ok()) close();
    if (!result.ok() && !result.message.empty()) {
        // The file was damaged: moved aside, then a new one.
        const std::string aside = moveAside(path);
        if (aside.empty()) {
            result = {result.message + "; it could not be moved aside", {}};
        } else {
            result = openFile(path, Missing::Create);
            result.message = "The collection '" + path + "' was damaged and was kept as '" + aside +
                             "'; a new one was started.";
        }
    }
    if (!result.ok()) close();
    m_openError = result.error;
    return result;
}

// Opens `path`. A damaged file returns an error whose `message` is set (the caller closes the
// database and moves the file aside); any other failure only the error. Reads the first page
// only: what the file is, and its version.
OpenResult Collection::openFile(const std::string& path, Missing missing) {
    if (missing == Missing::Leave && !exists(path))
        return {"There is no collection at '" + path + "' yet", {}, true};
    const std::string dir = dirOf(path);
    std::error_code ec;
    if (std::filesystem::create_directories(dir, ec))
        std::filesystem::permissions(dir, std::filesystem::perms::owner_all, ec);
    if (ec) return {"Cannot create directory '" + dir + "': " + ec.message(), {}};
    if (missing == Missing::Create) createPrivately(path);

    m_connection = std::make_unique<Connection>();
    Connection& c = *m_connection;
    const int rc = sqlite3_open_v2(path.c_str(), &c.db, SQLITE_OPEN_READWRITE, nullptr);
    if (rc != SQLITE_OK)
        return {"Cannot open the collection '" + path +
                    "': " + (c.db ? sqlite3_errmsg(c.db) : sqlite3_errstr(rc)),
                {}};
    sqlite3_busy_timeout(c.db, kBusyTimeoutMs);
    sqlite3_create_function(c.db, "digest_of_hex", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                            digestOfHexFunction, nullptr, nullptr);
    c.readOnly = sqlite3_db_readonly(c.db, "main") == 1;

    auto fail = [&c, &path](const char* what, bool damaged = false) {
        std::string error = "The collection '" + path + "' " + what + ": " + c.error();
        return OpenResult{error, damaged ? error : std::string()};
    };
    Identity identity = identifyAtOnce(c);
    if (isDamage(identity.result)) return fail("is damaged", true);
    if (identity.result != SQLITE_OK) return fail("cannot be read");
    using Kind = Identity::Kind;
    if (identity.kind == Kind::Later)
        return {"The collection '" + path + "' was made by a later version of Vornak", {}};
    if (identity.kind == Kind::SomethingElse)
        return {"'" + path + "' is not a Vornak collection (an SQLite database of another " +
                    "program); it was left alone",
                {}};
    makePrivate(path);
    if (!c.readOnly && !turnToWal(c)) return fail("cannot be written", c.damaged);
    // In WAL mode a commit then writes the journal without waiting for the disk; a kill still
    // loses nothing committed. The journal is copied back (with the disk waits) every 4000
    // pages rather than every 1000: a third of what recording a picture costs.
    c.exec("PRAGMA synchronous=NORMAL");
    c.exec("PRAGMA wal_autocheckpoint=4000");
    // Half a megabyte of pages in memory (not two): the crawl asks for a few pages at a time.
    c.exec("PRAGMA cache_size=-512");

    if (identity.kind == Kind::Empty || identity.kind == Kind::Earlier) {
        if (c.readOnly)
            return {"The collection '" + path + "' can only be read and is not " +
                        "of this version of Vornak",
                    {}};
        if (!bringUpToDate(c, identity))
            return fail("cannot be brought up to this version", c.damaged);
    }
    if (c.readOnly)
        return {{}, "The collection '" + path + "' can only be read: nothing is recorded in it."};
    return {};
}

// Renames the damaged database (and its journal) to "<path>.damaged-<time>"; the name it got,
// or empty when it could not be renamed.
std::string Collection::moveAside(const std::string& path) const {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    std::string aside = path + ".damaged-" + stamp;
    for (int n = 2; exists(aside); ++n)
        aside = path + ".damaged-" + stamp + "-" + std::to_string(n);
    if (::rename(path.c_str(), aside.c_str()) != 0) return {};
    ::rename((path + "-wal").c_str(), (aside + "-wal").c_str());
    ::unlink((path + "-shm").c_str());
    return aside;
}

// ---------------------------------------------------------------------------------------------
// Damage

namespace {

// The problems an integrity check found; empty when sound. `rc` gets how the check ended.
std::string integrityProblems(Connection& c, const char* pragma, int& rc) {
    Statement check = c.once(pragma);
    std::string problems;
    while ((rc = check.step()) == SQLITE_ROW) {
        const std::string line = check.text(0);
        if (line == "ok") continue;
        if (!problems.empty()) problems += '\n';
        problems += line;
    }
    if (rc == SQLITE_DONE) rc = SQLITE_OK;
    return problems;
}

} // namespace

// Const because a read may find the damage; the object itself is never a constant one (the
// program's, or a thread's own).
bool Collection::recoverFromDamage() const {
    if (!m_connection || !m_connection->damaged) return false;
    m_connection->damaged = false;
    int rc = SQLITE_OK;
    const std::string problems = integrityProblems(*m_connection, "PRAGMA quick_check", rc);
    if (problems.empty() && !isDamage(rc)) return false; // read again, it was sound
    m_connection.reset();
    auto* self = const_cast<Collection*>(this);
    const std::string aside = moveAside(m_path);
    if (aside.empty()) {
        m_notices.push_back("The collection '" + m_path +
                            "' is damaged and could not be moved aside");
        self->m_openError = m_notices.back();
        return false;
    }
    const OpenResult reopened = self->openFile(m_path, Missing::Create);
    if (!reopened.ok()) m_connection.reset();
    self->m_openError = reopened.error;
    m_notices.push_back("The collection '" + m_path + "' was damaged and was kept as '" + aside +
                        "'; a new one was started.");
    return m_connection != nullptr;
}

CheckResult Collection::check() {
    if (!m_connection) return {"The collection is not open", {}, {}};
    int rc = SQLITE_OK;
    CheckResult result;
    result.problems = integrityProblems(*m_connection, "PRAGMA integrity_check", rc);
    if (isDamage(rc) && result.problems.empty()) result.problems = sqlite3_errstr(rc);
    if (!isDamage(rc) && rc != SQLITE_OK) {
        result.error = "The collection '" + m_path + "' cannot be read: " + m_connection->error();
        return result;
    }
    if (result.problems.empty()) return result;
    m_connection.reset();
    const std::string aside = moveAside(m_path);
    if (aside.empty()) {
        result.error = "The collection '" + m_path + "' could not be moved aside";
        return result;
    }
    const OpenResult reopened = openFile(m_path, Missing::Create);
    if (!reopened.ok()) m_connection.reset();
    m_openError = reopened.error;
    result.message = "The collection '" + m_path + "' was damaged and was kept as '" + aside +
                     "'; a new one was started.";
    return result;
}

// ---------------------------------------------------------------------------------------------
// Writes

namespace {

std::string writeError(const Connection* c, const std::string& path) {
    if (!c) return "The collection is not open";
    return "The collection '" + path + "' could not be written: " + c->error();
}

// A file's record, inside a transaction.
bool writeSaved(Connection& c, const SavedFile& file) {
    return c.get("DELETE FROM saved WHERE path = ?1").bind(1, file.path).run() &&
           c.get("DELETE FROM deleted WHERE (url = ?1 AND ?1 <> '') "
                 "OR (digest = ?2 AND length(?2) > 0)")
               .bind(1, file.url)
               .bindDigest(2, file.sha256)
               .run() &&
           c.get("INSERT INTO saved (url, source_page, path, size, digest, saved_at) "
                 "VALUES (?1, ?2, ?3, ?4, ?5, ?6)")
               .bind(1, file.url)
               .bind(2, file.sourcePage)
               .bind(3, file.path)
               .bind(4, file.size)
               .bindDigest(5, file.sha256)
               .bind(6, file.savedAt)
               .run();
}

bool insertDeleted(Connection& c, const DeletedFile& file) {
    return c.get("INSERT INTO deleted (url, digest, path, deleted_at) VALUES (?1, ?2, ?3, ?4)")
        .bind(1, file.url)
        .bindDigest(2, file.sha256)
        .bind(3, file.path)
        .bind(4, file.deletedAt)
        .run();
}

// The address the newest saved file of these contents came from; empty when none.
std::string urlOfContent(Connection& c, const std::string& sha256) {
    Statement s = c.get("SELECT url FROM saved WHERE digest = ?1 AND length(?1) > 0 "
                        "ORDER BY saved_at DESC, id DESC LIMIT 1");
    return s.bindDigest(1, sha256).row() ? s.text(0) : std::string();
}

} // namespace

template <class Write> std::string Collection::writeRecovering(Write write) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!m_connection) return writeError(nullptr, m_path);
        if (m_connection->readOnly) return "The collection '" + m_path + "' can only be read";
        bool done = false;
        {
            Transaction t(*m_connection);
            done = t.begun() && write(*m_connection) && t.commit();
        }
        if (done) return {};
        if (!recoverFromDamage()) break;
    }
    return writeError(m_connection.get(), m_path);
}

std::string Collection::recordSaved(const SavedFile& file) {
    return recordSaved(std::vector<SavedFile>{file});
}

std::string Collection::recordSaved(const std::vector<SavedFile>& files) {
    return writeRecovering([&files](Connection& c) {
        for (const SavedFile& file : files)
            if (!writeSaved(c, file)) return false;
        return true;
    });
}

std::string Collection::recordMoved(const std::string& from, const std::string& to) {
    return writeRecovering([&](Connection& c) {
        return c.get("DELETE FROM saved WHERE path = ?2 AND path <> ?1")
                   .bind(1, from)
                   .bind(2, to)
                   .run() &&
               c.get("UPDATE saved SET path = ?2 WHERE path = ?1").bind(1, from).bind(2, to).run();
    });
}

std::string Collection::recordDeleted(const DeletedFile& file) {
    return writeRecovering([&file](Connection& c) {
        DeletedFile record = file;
        if (record.url.empty() || record.sha256.empty()) {
            // What the collection knew of the file fills in what the caller did not.
            Statement known = c.get("SELECT url, digest FROM saved WHERE path = ?1 "
                                    "ORDER BY saved_at DESC, id DESC LIMIT 1");
            if (known.bind(1, record.path).row()) {
                if (record.url.empty()) record.url = known.text(0);
                if (record.sha256.empty()) record.sha256 = known.digest(1);
            }
        }
        // The other addresses the file was known by are deleted with it.
        return c.get("INSERT INTO deleted (url, digest, path, deleted_at) "
                     "SELECT url, digest, path, ?2 FROM saved WHERE path = ?1 AND url <> ?3 "
                     "GROUP BY url")
                   .bind(1, record.path)
                   .bind(2, record.deletedAt)
                   .bind(3, record.url)
                   .run() &&
               c.get("DELETE FROM saved WHERE path = ?1").bind(1, record.path).run() &&
               insertDeleted(c, record);
    });
}

std::string Collection::recordDeletedContent(const std::string& path, std::int64_t deletedAt,
                                             const std::string& sha256) {
    return writeRecovering([&](Connection& c) {
        Statement found = c.get("SELECT id, url, digest FROM deleted WHERE path = ?1 AND "
                                "deleted_at = ?2 ORDER BY id DESC LIMIT 1");
        if (!found.bind(1, path).bind(2, deletedAt).row())
            return insertDeleted(c, {urlOfContent(c, sha256), sha256, path, deletedAt});
        const std::int64_t id = found.integer(0);
        const std::string url = found.text(1);
        const std::string known = found.digest(2);
        if (known == sha256) return true;
        if (!known.empty()) // the file changed since it was saved: both contents stand
            return insertDeleted(c, {url, sha256, path, deletedAt});
        return c.get("UPDATE deleted SET digest = ?2, url = ?3 WHERE id = ?1")
            .bind(1, id)
            .bindDigest(2, sha256)
            .bind(3, url.empty() ? urlOfContent(c, sha256) : url)
            .run();
    });
}

std::string Collection::recordSameContent(const std::string& url, const std::string& sourcePage,
                                          const std::string& sha256) {
    if (url.empty() || digestOfHex(sha256).empty()) return {};
    return writeRecovering([&](Connection& c) {
        Statement saved = c.get("SELECT path, size, saved_at FROM saved WHERE digest = ?1 "
                                "ORDER BY saved_at DESC, id DESC LIMIT 1");
        Statement deleted = c.get("SELECT path, deleted_at FROM deleted WHERE digest = ?1 "
                                  "ORDER BY deleted_at DESC, id DESC LIMIT 1");
        const bool isSaved = saved.bindDigest(1, sha256).row();
        const bool isDeleted = deleted.bindDigest(1, sha256).row();
        // The newest stands, as a crawl reads it; a deletion as new as a save wins.
        if (isDeleted && (!isSaved || deleted.integer(1) >= saved.integer(2)))
            return insertDeleted(c, {url, sha256, deleted.text(0), deleted.integer(1)});
        if (!isSaved) return true;
        const std::string path = saved.text(0);
        Statement already = c.get("SELECT 1 FROM saved WHERE url = ?1 AND path = ?2");
        if (already.bind(1, url).bind(2, path).row()) return true;
        return c
            .get("INSERT INTO saved (url, source_page, path, size, digest, saved_at) "
                 "VALUES (?1, ?2, ?3, ?4, ?5, ?6)")
            .bind(1, url)
            .bind(2, sourcePage)
            .bind(3, path)
            .bind(4, saved.integer(1))
            .bindDigest(5, sha256)
            .bind(6, saved.integer(2))
            .run();
    });
}

std::string Collection::forget(const std::string& url, std::int64_t* removed,
                               std::vector<std::string>* savedPaths) {
    std::int64_t count = 0;
    std::vector<std::string> paths;
    const std::string error = writeRecovering([&](Connection& c) {
        count = 0;
        paths.clear();
        Statement files = c.get("SELECT DISTINCT path FROM saved WHERE url = ?1");
        files.bind(1, url);
        while (files.row())
            paths.push_back(files.text(0));
        for (const char* sql :
             {"DELETE FROM saved WHERE url = ?1", "DELETE FROM deleted WHERE url = ?1"}) {
            if (!c.get(sql).bind(1, url).run()) return false;
            count += sqlite3_changes(c.db);
        }
        return true;
    });
    if (!error.empty()) return error;
    if (removed) *removed = count;
    if (savedPaths) *savedPaths = std::move(paths);
    return {};
}

// ---------------------------------------------------------------------------------------------
// Reads

namespace {

// The rows of `table` whose `column` is `value`, newest first.
template <class Row, class Read>
std::vector<Row> rowsWhere(Connection& c, const char* table, const char* columns, const char* when,
                           const char* column, const std::string& value, bool digest, Read read) {
    const std::string sql = std::string("SELECT ") + columns + " FROM " + table + " WHERE " +
                            column + " = ?1 ORDER BY " + when + " DESC, id DESC";
    Statement s = c.get(sql);
    if (digest)
        s.bindDigest(1, value);
    else
        s.bind(1, value);
    std::vector<Row> rows;
    while (s.row())
        rows.push_back(read(s));
    return rows;
}

Finding findWhere(Connection& c, const char* column, const std::string& value, bool digest) {
    Finding found;
    if (value.empty() || (digest && digestOfHex(value).empty())) return found;
    found.saved = rowsWhere<SavedFile>(c, "saved", kSavedColumns, "saved_at", column, value, digest,
                                       savedFrom);
    found.deleted = rowsWhere<DeletedFile>(c, "deleted", kDeletedColumns, "deleted_at", column,
                                           value, digest, deletedFrom);
    return found;
}

} // namespace

Finding Collection::findByUrl(const std::string& url) const {
    if (!m_connection) return {};
    Finding found = findWhere(*m_connection, "url", url, false);
    return recoverFromDamage() ? Finding{} : found;
}

Finding Collection::findByContent(const std::string& sha256) const {
    if (!m_connection) return {};
    Finding found = findWhere(*m_connection, "digest", sha256, true);
    return recoverFromDamage() ? Finding{} : found;
}

Finding Collection::findAtPath(const std::string& path) const {
    if (!m_connection) return {};
    Finding found = findWhere(*m_connection, "path", path, false);
    return recoverFromDamage() ? Finding{} : found;
}

std::optional<SavedFile> Collection::findByPath(const std::string& path) const {
    if (!m_connection) return std::nullopt;
    std::optional<SavedFile> found;
    {
        const std::string sql = std::string("SELECT ") + kSavedColumns +
                                " FROM saved WHERE path = ?1 ORDER BY saved_at DESC, id DESC "
                                "LIMIT 1";
        Statement s = m_connection->get(sql);
        if (s.bind(1, path).row()) found = savedFrom(s);
    }
    return recoverFromDamage() ? std::nullopt : found;
}

std::optional<Stats> Collection::stats() const {
    if (!m_connection) return std::nullopt;
    std::optional<Stats> out;
    {
        Statement s = m_connection->get("SELECT files, bytes, contents, deletions FROM totals");
        if (s.row()) out = Stats{s.integer(0), s.integer(1), s.integer(2), s.integer(3)};
    }
    return recoverFromDamage() ? std::nullopt : out;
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

std::optional<std::string> sha256OfOpenFile(int fd, std::string* error, std::int64_t size) {
    Sha256 sum;
    char buffer[64 * 1024];
    std::int64_t read = 0;
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0) break;
        // A short read of a regular file is its end: once the size it is known to have is
        // read, the read that would say so is spared.
        const bool end = n > 0 && std::size_t(n) < sizeof buffer && size >= 0 && read + n >= size;
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            if (error) *error = std::strerror(errno);
            ::close(fd);
            return std::nullopt;
        }
        sum.add({buffer, static_cast<std::size_t>(n)});
        read += n;
        if (end) break;
    }
    ::close(fd);
    return sum.hex();
}

std::int64_t secondsNow() {
    return static_cast<std::int64_t>(std::time(nullptr));
}

} // namespace vornak::collection
