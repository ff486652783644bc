/*
 * Reads and writes the bookmark file as a list of owned records. read() splits the bytes into
 * lines, parses each with parseLine() and grades the whole file as a FileState. write() checks
 * that state before replacing the file with fileContent(). A Damaged file's bytes wait in
 * m_readBytes until keepDamagedCopy() has saved them beside it. addAndWrite() and remove() change
 * the list and write through at once, and appendToFile() does the same through a temporary list.
 */
#include "bookmarks/BookmarkFile.h"

#include "platform/AtomicFile.h"

#include <algorithm>
#include <charconv>
#include <unistd.h>

namespace vornak::bookmarks {

namespace {

// Compared byte for byte with the start of the first line; kMajor and kMinor give the version this
// code writes, the same one as kBookmarkHeader.
constexpr std::string_view kHeaderPrefix = "# Vornak Bookmarks v";
constexpr int kMajor = 1;
constexpr int kMinor = 0;

// The text of field `n` (0-based) of a TAB-separated line, or empty when the line has fewer
// TABs. Never looks past the line.
std::string_view field(std::string_view line, int n) {
    // Walks n TABs forward: field("a\tb\tc", 1) gives "b", while field("a\tb", 3) gives empty
    // because the second TAB search fails.
    std::size_t start = 0;
    for (int i = 0; i < n; ++i) {
        const std::size_t tab = line.find('\t', start);
        if (tab == std::string_view::npos) return {};
        start = tab + 1;
    }
    const std::size_t end = line.find('\t', start);
    return line.substr(start, end == std::string_view::npos ? line.size() - start : end - start);
}

// A TAB, CR or LF typed or pasted into a box would split the record's line; each becomes a
// blank.
std::string fieldText(std::string text) {
    std::replace_if(
        text.begin(), text.end(), [](char c) { return c == '\t' || c == '\r' || c == '\n'; }, ' ');
    return text;
}

// Accepts an optional '+' and then only a complete decimal int32: "12" gives 12, "+3" gives 3, and
// "3x", "" or an out-of-range number give 0. A "+3" line is still inexact, since formatLine()
// writes "3".
std::int32_t parseDepth(std::string_view text) {
    std::int32_t value = 0;
    const char* first = text.data();
    const char* last = text.data() + text.size();
    if (first != last && *first == '+') ++first;
    const auto [end, ec] = std::from_chars(first, last, value);
    if (ec != std::errc() || end != last) return 0;
    return value;
}

// Whether the first line names a later version of this format ("# Vornak Bookmarks v1.1").
bool namesNewerVersion(std::string_view line) {
    if (line.substr(0, kHeaderPrefix.size()) != kHeaderPrefix) return false;
    std::string_view rest = line.substr(kHeaderPrefix.size());
    while (!rest.empty() && (rest.back() == '\r' || rest.back() == ' '))
        rest.remove_suffix(1);
    int major = 0;
    int minor = 0;
    const char* p = rest.data();
    const char* last = rest.data() + rest.size();
    auto r = std::from_chars(p, last, major);
    if (r.ec != std::errc()) return false;
    // A minor part that does not parse stays 0, so "v2" counts as newer, while "v1.0" and "v0.9"
    // do not.
    if (r.ptr != last && *r.ptr == '.') std::from_chars(r.ptr + 1, last, minor);
    return major > kMajor || (major == kMajor && minor > kMinor);
}

std::string fileContent(const BookmarkList& list) {
    // Always written with the current header and CR LF line ends, whatever line ends the file had
    // when read.
    std::string out = std::string(kBookmarkHeader) + "\r\n";
    for (std::size_t i = 0; i < list.size(); ++i)
        out += formatLine(list.at(i)) + "\r\n";
    return out;
}

bool exists(const std::string& path) {
    return ::access(path.c_str(), F_OK) == 0;
}

void setError(std::string* error, std::string text) {
    if (error) *error = std::move(text);
}

} // namespace

std::string bookmarkFilePath(const std::string& startDir) {
    if (startDir.empty()) return kBookmarkFileName;
    if (startDir.back() == '/') return startDir + kBookmarkFileName;
    return startDir + "/" + kBookmarkFileName;
}

Bookmark parseLine(std::string_view line, bool* exact) {
    // The CR of a CR LF line end belongs to no field, also when the line has fewer TABs.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    Bookmark record;
    record.url = std::string(field(line, 0));
    record.description = std::string(field(line, 1));
    record.depth = parseDepth(field(line, 2));
    record.dontWalkOffsite = field(line, 3) == "true";
    // Re-formats the parsed record and compares it with the CR-stripped line, so any field that
    // formatLine() would spell differently makes the line inexact.
    if (exact) *exact = formatLine(record) == line;
    return record;
}

std::string formatLine(const Bookmark& record) {
    return fieldText(record.url) + '\t' + fieldText(record.description) + '\t' +
           std::to_string(record.depth) + '\t' + (record.dontWalkOffsite ? "true" : "false") + '\t';
}

void BookmarkList::read(const std::string& path) {
    m_records.clear();
    m_readBytes.clear();
    std::string data;
    bool missing = false;
    // A failed read leaves the list empty, and m_state tells write() whether it may create the
    // file (Missing) or must refuse (Unreadable).
    if (!platform::readWholeFile(path, data, nullptr, &missing)) {
        m_state = missing ? FileState::Missing : FileState::Unreadable;
        return;
    }
    m_state = FileState::Exact;
    const std::string_view text = data;
    std::size_t pos = 0;
    bool firstLine = true;
    while (pos < text.size()) {
        std::size_t lf = text.find('\n', pos);
        if (lf == std::string_view::npos) lf = text.size();
        const std::string_view line = text.substr(pos, lf - pos);
        // Only the first line is checked for a newer header. A newer file keeps no records, so
        // none of it can be written back in a poorer form.
        if (firstLine && namesNewerVersion(line)) {
            m_records.clear();
            m_state = FileState::Newer;
            return;
        }
        firstLine = false;
        // Comment lines, this version's own header among them, are skipped without touching the
        // state. The CR of a CR LF end stays in `line` and is dropped by parseLine().
        if (!line.empty() && line.front() != '#') {
            bool exact = false;
            m_records.push_back(std::make_unique<Bookmark>(parseLine(line, &exact)));
            if (!exact) m_state = FileState::Damaged;
        }
        pos = lf;
        // Skipping the whole run of CR and LF bytes also passes over blank lines, so they never
        // become records.
        while (pos < text.size() && (text[pos] == '\r' || text[pos] == '\n'))
            ++pos;
    }
    // The bytes are kept only for a Damaged file, as the content of the backup copy.
    if (m_state == FileState::Damaged) m_readBytes = std::move(data);
}

bool BookmarkList::keepDamagedCopy(const std::string& path, std::string* error) {
    // A fresh name every time, so an earlier copy is never replaced.
    for (int n = 0; n < 100; ++n) {
        const std::string copy = path + ".bak" + (n == 0 ? "" : "." + std::to_string(n));
        if (exists(copy)) continue;
        std::string why;
        if (!platform::replaceFileAtomically(copy, m_readBytes, std::nullopt, &why)) {
            setError(error, "The bookmark file could not be read completely, and a copy of it "
                            "could not be kept: " +
                                why);
            return false;
        }
        m_readBytes.clear();
        return true;
    }
    setError(error, "The bookmark file could not be read completely, and there is no free "
                    "name left for a copy of it beside " +
                        path + ".");
    return false;
}

bool BookmarkList::write(const std::string& path, std::string* error) {
    // The state from read() decides: Newer and Unreadable files are never replaced, and a Damaged
    // one only after its copy is kept.
    switch (m_state) {
    case FileState::Newer:
        setError(error, "The bookmark file " + path +
                            " was written by a newer version of Vornak; it is left unchanged.");
        return false;
    case FileState::Unreadable:
        setError(error,
                 "The bookmark file " + path + " exists but cannot be read; it is left unchanged.");
        return false;
    case FileState::Damaged:
        if (!keepDamagedCopy(path, error)) return false;
        break;
    case FileState::Missing:
    case FileState::Exact:
        break;
    }
    std::string why;
    if (!platform::replaceFileAtomically(path, fileContent(*this), std::nullopt, &why)) {
        setError(error, "The bookmarks could not be saved: " + why);
        return false;
    }
    // From here on the file matches the list, so later writes make no further backup.
    m_state = FileState::Exact;
    return true;
}

Bookmark& BookmarkList::append(const Bookmark& record) {
    m_records.push_back(std::make_unique<Bookmark>(record));
    return *m_records.back();
}

bool BookmarkList::addAndWrite(std::unique_ptr<Bookmark> record, const std::string& path,
                               std::string* error) {
    // A null record, or one already in the list at the same address, is not added, but the file is
    // written either way.
    if (record && indexOf(record.get()) < 0) m_records.push_back(std::move(record));
    return write(path, error);
}

bool BookmarkList::remove(const Bookmark* record, const std::string& path, std::string* error) {
    const int index = indexOf(record);
    if (index < 0) return false;
    m_records.erase(m_records.begin() + index);
    return write(path, error);
}

Bookmark* BookmarkList::findEdited(std::size_t index, const std::string& oldUrl,
                                   const std::string& oldDescription) const {
    // Tries the stored index first. It falls back to matching URL and description when that index
    // now holds another URL.
    if (index < m_records.size() && m_records[index]->url == oldUrl) return m_records[index].get();
    for (const auto& record : m_records)
        if (record->url == oldUrl && record->description == oldDescription) return record.get();
    return nullptr;
}

int BookmarkList::indexOf(const Bookmark* record) const {
    // Matches by address, not content, so two equal records stay distinct.
    const auto it = std::find_if(m_records.begin(), m_records.end(),
                                 [record](const auto& held) { return held.get() == record; });
    return it == m_records.end() ? -1 : static_cast<int>(it - m_records.begin());
}

bool appendToFile(const std::string& path, const Bookmark& record, std::string* error) {
    BookmarkList list;
    // The state read here governs the write, so a newer or unreadable file refuses the append as
    // well.
    list.read(path);
    return list.addAndWrite(std::make_unique<Bookmark>(record), path, error);
}

} // namespace vornak::bookmarks
