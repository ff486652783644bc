#pragma once
// The collection: what the user has, kept across runs in one SQLite database per user. For each
// picture or movie a crawl saved: its URL, the page whose links held it, where it was saved, its
// size, the SHA-256 of its contents and when; for each file the user deleted: its URL and its
// contents, so that it need not be fetched again.
//
// Several processes (crawl windows, `vornak crawl`) may write at once: the database is in WAL
// mode, a writer waits a few seconds for another one, and every record is one transaction, so a
// kill at any moment loses at most the record being written. A damaged database is moved aside
// and a new one started; the pictures themselves are never touched. Every failure (a full disk,
// a file that cannot be written) is an error text for the caller to show, never an exception.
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
    std::int64_t files = 0;     // saved files recorded
    std::int64_t bytes = 0;     // their sizes added up
    std::int64_t contents = 0;  // distinct contents among them
    std::int64_t deletions = 0; // deletions recorded
};

// What opening did: the collection is open unless `error` is set; `message` (when set) is for
// the log even so (a damaged database that was moved aside).
struct OpenResult {
    std::string error;
    std::string message;
    bool ok() const { return error.empty(); }
};

class StatementCache; // the statements prepared once, kept while the database is open

class Collection {
  public:
    Collection();
    ~Collection();
    Collection(const Collection&) = delete;
    Collection& operator=(const Collection&) = delete;

    // Where the collection lives: beside `settingsPath` when it is given (a settings file the
    // caller chose), else beside $VORNAK_REGISTRY when that is set, else
    // $XDG_DATA_HOME/vornak/collection.db (~/.local/share when unset or relative).
    static std::string defaultPath(const std::string& settingsPath = {});

    // Opens the database at `path`, creating it and its directory (mode 0700) when missing. A
    // file that is no database, or fails its quick check, is renamed to
    // "<path>.damaged-<time>" and a new one is started (said in `message`).
    OpenResult open(const std::string& path);
    void close();
    bool isOpen() const { return m_db != nullptr; }
    const std::string& path() const { return m_path; }
    // Why the last open failed (empty while open, or before any open).
    const std::string& openError() const { return m_openError; }

    // --- writes: each is one transaction; an empty text on success, else why it failed ---
    // A file was saved. A record of an earlier file at the same path is replaced, and a deletion
    // of the same URL or contents is forgotten (the user has it again).
    std::string recordSaved(const SavedFile& file);
    // Several files saved, recorded together in one transaction (all or none).
    std::string recordSaved(const std::vector<SavedFile>& files);
    // The user deleted a file: its URL and contents are remembered as deleted, and the record of
    // a saved file at that path is dropped.
    std::string recordDeleted(const DeletedFile& file);
    // The user moved the file at `from` to `to`: its record follows it (a record of another
    // file at `to` goes). Nothing happens when no file is recorded at `from`.
    std::string recordMoved(const std::string& from, const std::string& to);
    // Forgets everything about `url` (saved and deleted), so that it may be fetched again.
    // `removed` (when given) gets how many records went.
    std::string forget(const std::string& url, std::int64_t* removed = nullptr);

    // --- reads: nothing found when closed or on a read failure ---
    Finding findByUrl(const std::string& url) const;
    Finding findByContent(const std::string& sha256) const;
    // The saved file recorded at `path`, when there is one.
    std::optional<SavedFile> findByPath(const std::string& path) const;
    std::optional<Stats> stats() const;

  private:
    OpenResult openFile(const std::string& path);
    bool writeSaved(const SavedFile& file); // inside a transaction
    std::string moveAside(const std::string& path);

    sqlite3* m_db = nullptr;
    // The statements prepared once and kept while the database is open.
    std::unique_ptr<StatementCache> m_statements;
    std::string m_path;
    std::string m_openError;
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
// failure, when nothing is returned and `error` says why).
std::optional<std::string> sha256OfOpenFile(int fd, std::string* error = nullptr);
std::string sha256Of(std::string_view bytes);

// The time now, in seconds since the epoch (what the records are stamped with).
std::int64_t secondsNow();

} // namespace vornak::collection
