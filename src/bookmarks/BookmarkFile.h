#pragma once
// The user's bookmarks: the records, the list that owns them, and the bookmark file
// "vornak-bookmarks.txt" in the start-up directory.
//
// File layout (bytes, lines ended by CR LF when written):
//   # Vornak Bookmarks v1.0
//   URL TAB description TAB depth TAB true|false TAB
// Reading also takes comments ("#" first), blank lines and LF-only line ends. The file, not the
// memory, is the lasting state: list windows read it anew whenever they become active, and every
// change is written through at once.
//
// The file is replaced atomically (a new file renamed over the old one), so a crash during a
// write leaves either the old bookmarks or the new ones. A file this version cannot reproduce
// (a newer version's header, or lines that do not read back exactly as they would be written)
// is never overwritten with less than it held: a newer or unreadable file is left alone and the
// write refused; a damaged one is first kept aside as a backup copy.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vornak::bookmarks {

struct Bookmark {
    std::string description;
    std::string url; // as the user typed it, normally without "http://"
    std::int32_t depth = 0;
    bool dontWalkOffsite = false;
};

inline constexpr const char* kBookmarkFileName = "vornak-bookmarks.txt";
inline constexpr const char* kBookmarkHeader = "# Vornak Bookmarks v1.0";

// `startDir` + "/vornak-bookmarks.txt".
std::string bookmarkFilePath(const std::string& startDir);

// What reading found; it decides whether and how the file may be replaced.
enum class FileState {
    Missing,    // no file yet: writing creates it
    Exact,      // every line reads back exactly as it would be written
    Damaged,    // some line does not (too few TABs, a depth that is no number, another flag
                // word, text after the fourth TAB): kept aside before the first write
    Newer,      // the header names a later format version: never written
    Unreadable, // the file exists but cannot be read: never written
};

// One line (without its LF) parsed into a record; never reads outside `line`. Missing fields
// take an empty description, depth 0 and the flag off; a depth that is not a decimal number
// reads as 0. A CR at the end of `line` (of a CR LF line end) belongs to no field. `exact`
// (when given) tells whether formatLine() of the result gives `line` back.
Bookmark parseLine(std::string_view line, bool* exact = nullptr);
// A record's line without its line end: four TABs, the last one at the end. A TAB, CR or LF
// inside the URL or description is written as a blank, so that it cannot split the line.
std::string formatLine(const Bookmark& record);

// The records in file order. The list owns them; a record's address stays the same while it is
// in the list, so windows may refer to it (identity is what "the same record" means).
class BookmarkList {
  public:
    // Empties the list, then fills it from the file. Never fails: what cannot be read leaves the
    // list empty, and state() tells why.
    void read(const std::string& path);
    // Replaces the file by the list's records. False with `error` set (a text for the user) when
    // nothing was written; the old file is then whole.
    bool write(const std::string& path, std::string* error = nullptr);
    // Appends a copy of `record` without writing the file.
    Bookmark& append(const Bookmark& record);
    // Appends a new record, then writes the file. (A record edited in place is already in the
    // list: write() alone stores it.) The record stays in the list even when the write fails.
    bool addAndWrite(std::unique_ptr<Bookmark> record, const std::string& path,
                     std::string* error = nullptr);
    // Removes and destroys `record` when it is in the list (by identity), then writes the file.
    // Returns false (and writes nothing) when it is not there, or when the write failed.
    bool remove(const Bookmark* record, const std::string& path, std::string* error = nullptr);

    // The record an edit was opened for, after the list was read anew: the one at `index` when
    // its URL is still `oldUrl`, else the first with `oldUrl` and `oldDescription`; null when
    // neither is there (it was deleted meanwhile).
    Bookmark* findEdited(std::size_t index, const std::string& oldUrl,
                         const std::string& oldDescription) const;
    // Position of `record` in the list, or -1.
    int indexOf(const Bookmark* record) const;

    std::size_t size() const { return m_records.size(); }
    bool empty() const { return m_records.empty(); }
    Bookmark& at(std::size_t i) const { return *m_records.at(i); }
    void clear() { m_records.clear(); }
    FileState state() const { return m_state; }

  private:
    bool keepDamagedCopy(const std::string& path, std::string* error);

    std::vector<std::unique_ptr<Bookmark>> m_records;
    FileState m_state = FileState::Missing;
    std::string m_readBytes; // the file as read, while it is Damaged (for the backup copy)
};

// Reads the file into a temporary list, appends `record` and writes it: how a bookmark is saved
// while no list window holds the list.
bool appendToFile(const std::string& path, const Bookmark& record, std::string* error = nullptr);

} // namespace vornak::bookmarks
