#pragma once
// The collection: what the user has, kept across runs in one SQLite database per user. For each
// picture or movie a crawl saved: its URL, the page whose links held it, where it was saved, its
// size, the SHA-256 of its contents and when; for each file the user deleted: its URL and its
// contents, so that it need not be fetched again. A picture skipped because its contents were
// known is kept by its address too, beside the file or deletion it equals.
//
// Several processes (crawl windows, `vornak crawl`) may write at once: the database is in WAL
// mode, a writer waits up to five seconds for another one, and every record is one transaction,
// so a kill at any moment loses nothing committed. Opening reads only the first pages (the
// schema and its version), whatever the collection's size; the counts `stats` shows are kept in
// a row of their own by the same transactions. A damaged database (SQLite says so on any
// statement, or the check on request finds it) is moved aside and a new one started; the
// pictures themselves are never touched. The file is the user's alone (mode 0600): it lists
// every address collected. Every failure (a full disk, a file that cannot be written) is an
// error text for the caller to show, never an exception.
//
// Not thread-safe: one object belongs to one thread (the engine's).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;

namespace vornak::collection {

// One saved picture or movie.
struct SavedFile {
    std::string url;          // the picture's address
    std::string sourcePage;   // the page whose links held it (empty when not known)
    std::string path;         // where it was saved
    std::int64_t size = 0;    // in bytes
    std::string sha256;       // of its contents, 64 lower-case hexadecimal digits
    std::int64_t savedAt = 0; // seconds since the epoch
};

// One file the user deleted. Either of url and sha256 may be empty (a file the collection did
// not know, deleted by content only).
struct DeletedFile {
    std::string url;
    std::string sha256;
    std::string path; // the file that was deleted
    std::int64_t deletedAt = 0;
};

// What the collection knows of one address, file or contents.
struct Finding {
    std::vector<SavedFile> saved;     // newest first
    std::vector<DeletedFile> deleted; // newest first
    bool empty() const { return saved.empty() && deleted.empty(); }
};

struct Stats {
    std::int64_t files = 0;     // saved files recorded (a file known by two addresses once)
    std::int64_t bytes = 0;     // their sizes added up
    std::int64_t contents = 0;  // distinct contents among them
    std::int64_t deletions = 0; // deletions recorded
};

// What opening did: the collection is open unless `error` is set; `message` (when set) is for
// the log even so (a damaged database that was moved aside, one that can only be read).
struct OpenResult {
    std::string error;
    std::string message;
    bool missing = false; // opened with Missing::Leave, and there is none
    bool ok() const { return error.empty(); }
};

// What the check on request found.
struct CheckResult {
    std::string error;    // it could not be checked (not open, cannot be read)
    std::string problems; // what SQLite found wrong; empty when sound
    std::string message;  // the damaged file was moved aside and a new one started
    bool ok() const { return error.empty() && problems.empty(); }
};

class Connection; // the open database and the statements prepared on it
class Writer;     // the thread that writes what crawls hand over (collection/Writer.h)

class Collection {
  public:
    // What open() does when there is no database at the path.
    enum class Missing { Create, Leave };

    Collection();
    ~Collection();
    Collection(const Collection&) = delete;
    Collection& operator=(const Collection&) = delete;

    // Where the collection lives: beside `settingsPath` when it is given (a settings file the
    // caller chose), else beside $VORNAK_REGISTRY when that is set, else
    // $XDG_DATA_HOME/vornak/collection.db (~/.local/share when unset or relative).
    static std::string defaultPath(const std::string& settingsPath = {});

    // Opens the database at `path`, creating it (mode 0600) and its directory (mode 0700) when
    // missing, unless `missing` is Leave (then nothing is made and the result says `missing`).
    // A collection of an earlier version is brought up to this one in place, in one
    // transaction. A file that is no database is renamed to "<path>.damaged-<time>" and a new
    // one is started (said in `message`); an SQLite database of something else is left alone
    // (an error).
    OpenResult open(const std::string& path, Missing missing = Missing::Create);
    void close();
    bool isOpen() const;
    // Records can be written (false for a database the user may only read).
    bool writable() const;
    const std::string& path() const { return m_path; }
    // Why the last open failed (empty while open, or before any open).
    const std::string& openError() const { return m_openError; }
    // What happened since the last call that the caller should tell (damage found after
    // opening, the file moved aside and a new one started), oldest first.
    std::vector<std::string> takeNotices();

    // The thread that writes the records of saved files and the crawl journals into this
    // database beside the crawls, through one connection of its own: made with the first
    // call, shared by every crawl that asks (while the collection stays at this path).
    std::shared_ptr<Writer> writer();
    // The open database, for the crawl journal to write through on the same thread (null
    // while closed). Replaced when damage is found.
    sqlite3* connection() const;

    // Reads every page and checks it (the whole file: its time grows with the collection). A
    // damaged database is moved aside and a new one started, as when SQLite reports damage.
    CheckResult check();

    // --- writes: each is one transaction; an empty text on success, else why it failed ---
    // A file was saved. A record of an earlier file at the same path is replaced, and a deletion
    // of the same URL or contents is forgotten (the user has it again).
    std::string recordSaved(const SavedFile& file);
    // Several files saved, recorded together in one transaction (all or none).
    std::string recordSaved(const std::vector<SavedFile>& files);
    // The user deleted a file: its URL and contents are remembered as deleted, and the record of
    // a saved file at that path is dropped (every address it was known by is remembered).
    std::string recordDeleted(const DeletedFile& file);
    // The contents of a file whose deletion was recorded without them (a movie hashed after its
    // name went): added to the deletion of `path` at `deletedAt`, with the address a saved file
    // of those contents came from when the deletion had none.
    std::string recordDeletedContent(const std::string& path, std::int64_t deletedAt,
                                     const std::string& sha256);
    // A picture at `url` had the contents `sha256` of a file saved or deleted before, and was
    // not kept: the address is recorded beside the newest of them (as another address of the
    // same file, or of the same deletion), so that it is not fetched again to find out. Nothing
    // happens when the contents are not known.
    std::string recordSameContent(const std::string& url, const std::string& sourcePage,
                                  const std::string& sha256);
    // The user moved the file at `from` to `to`: its record follows it (a record of another
    // file at `to` goes). Nothing happens when no file is recorded at `from`.
    std::string recordMoved(const std::string& from, const std::string& to);
    // Forgets everything about `url` (saved and deleted), so that it may be fetched again.
    // `removed` (when given) gets how many records went, `savedPaths` (when given) the files
    // whose records of it went.
    std::string forget(const std::string& url, std::int64_t* removed = nullptr,
                       std::vector<std::string>* savedPaths = nullptr);

    // --- reads: nothing found when closed or on a read failure ---
    Finding findByUrl(const std::string& url) const;
    Finding findByContent(const std::string& sha256) const;
    // The saved file recorded at `path`, when there is one.
    std::optional<SavedFile> findByPath(const std::string& path) const;
    // What is known of the file at `path`: saved there, deleted from there.
    Finding findAtPath(const std::string& path) const;
    std::optional<Stats> stats() const;

  private:
    OpenResult openFile(const std::string& path, Missing missing);
    // After an operation: when SQLite reported damage, the file is checked, moved aside if it
    // is damaged and a new one opened. True when a new one was started.
    bool recoverFromDamage() const;
    std::string moveAside(const std::string& path) const;
    // Runs a write; when it met damage and a new database was started, once more on that one.
    template <class Write> std::string writeRecovering(Write write);

    // The connection is replaced when damage is found, which a read may do too.
    mutable std::unique_ptr<Connection> m_connection;
    std::shared_ptr<Writer> m_writer;
    std::string m_path;
    std::string m_openError;
    mutable std::vector<std::string> m_notices;
};

// The SHA-256 of the bytes given in pieces, as 64 lower-case hexadecimal digits.
class Sha256 {
  public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    void add(std::string_view bytes);
    std::string hex(); // ends the sum
  private:
    struct State;
    std::unique_ptr<State> m_state;
};

// The SHA-256 of the file at `path`, read in pieces; nothing with `error` set when it cannot be
// read.
std::optional<std::string> sha256OfFile(const std::string& path, std::string* error = nullptr);
// The same of the file open as `fd`, read from where it stands; `fd` is closed here (also on a
// failure, when nothing is returned and `error` says why). `size`, when known, is the size the
// file is expected to have: reading stops at a short read once that much is read.
std::optional<std::string> sha256OfOpenFile(int fd, std::string* error = nullptr,
                                            std::int64_t size = -1);
std::string sha256Of(std::string_view bytes);

// The time now, in seconds since the epoch (what the records are stamped with).
std::int64_t secondsNow();

} // namespace vornak::collection
