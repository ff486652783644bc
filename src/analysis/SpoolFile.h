#pragma once
// A picture or movie body on its way to disk: a file without a name in the directory where the
// picture will be kept (O_TMPFILE), written as the body arrives, so that memory does not grow
// with the file. It gets its name only when it is whole (commitTo links it in), and vanishes
// when it is dropped without one (a failed or stopped request, the engine going away, even
// the program being killed): a partial file is never left under a final name, and no
// temporary file outlives its request. Where the file system cannot make unnamed files, a
// named temporary file (".vornak-part-<pid>-<n>", locked while it is written) is renamed into
// place instead; one that a killed program left is removed by the next that spools into its
// directory. A file is given a name that is free: one that exists is never replaced.
//
// Small writes are gathered into blocks of 64 KB, so a body that arrives in many small pieces
// costs a system call per block, not per piece; a piece of 16 KB or more that finds nothing
// gathered is written as it comes. Pieces written held (WriteHeld: the HTTP client's pieces
// of one socket read) are not copied: a run of them that follow one another in the writer's
// buffer is noted and, at EndHeldWrites, goes to the file in one write when it is large, or
// into the gathering block when it is small. The first write to the file that fails (a full
// disk, a removed directory) is remembered; later writes are refused, and failure() tells
// the reason (a failure shows once its block is written: at the latest, on commit).

#include "net/Stream.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace vornak::analysis {

// How a file opened without a name (O_TMPFILE) gets one: by its descriptor (linkat with
// AT_EMPTY_PATH: Linux 6.10 and later allow it for a file the process opened itself, earlier
// ones only to the privileged), or else through its /proc/self/fd entry, which costs a walk
// through /proc and the making of its entries for every file.
enum class LinkWay { Unknown, ByDescriptor, ThroughProc };

// Links the open file `fd` as `target`: 0, or the error (EEXIST when the name is taken).
// `way` is tried first and updated with what the attempt taught; the refusal of the way by
// descriptor cannot be told from a missing directory (both ENOENT), so an attempt that fails
// both ways teaches nothing.
int LinkOpenFile(int fd, const std::string& target, LinkWay& way);

class SpoolFile final : public net::TStream {
  public:
    // A new empty temporary file in `directory`, or null with the reason in `error` when none
    // can be made there. While the content is no larger than
    // `keepInMemory` bytes, a copy of it is also kept in memory, so that readAll() of a small
    // body needs no reading back from the disk.
    static std::unique_ptr<SpoolFile> create(const std::string& directory, std::string& error,
                                             std::size_t keepInMemory = 0);
    // The same as a named temporary file, as create makes one where the file system has no
    // unnamed files.
    static std::unique_ptr<SpoolFile> createNamed(const std::string& directory, std::string& error,
                                                  std::size_t keepInMemory = 0);
    ~SpoolFile() override;
    SpoolFile(const SpoolFile&) = delete;
    SpoolFile& operator=(const SpoolFile&) = delete;

    std::size_t Write(const void* data, std::size_t count) override;
    std::size_t WriteHeld(const void* data, std::size_t count) override;
    void EndHeldWrites() override { settleHeld(); }
    std::size_t Read(void* data, std::size_t count) override;
    void Seek(std::int64_t position) override { m_readPos = position < 0 ? 0 : position; }
    std::int64_t Position() const override { return m_readPos; }
    std::int64_t Size() const override { return m_size; }

    // Room for the copy kept in memory, when the body's length is known and small enough to
    // keep: the copy then never grows by doubling (and what the cache holds of it stays
    // close to what it counts).
    void reserveCopy(std::size_t length) {
        if (m_kept && length <= m_keepLimit) m_copy.reserve(length);
    }

    // Keep a copy in memory while the content is at most `keepInMemory` bytes (as `create`
    // does); before the first write only.
    void keepCopyUpTo(std::size_t keepInMemory) {
        m_keepLimit = keepInMemory;
        m_kept = keepInMemory > 0 && m_size == 0;
    }

    // From here on every piece goes straight to the file, none is gathered in memory: for a
    // file that waits a while before it is read or committed (an early answer's, held until
    // the crawl's turn), which then holds no block of memory meanwhile.
    void writeThrough();

    // The reason the first failed write (or the failed commit) failed; empty while every write
    // succeeded.
    const std::string& failure() const { return m_failure; }
    // The first `count` bytes of the content (fewer when it is shorter).
    std::string head(std::size_t count) const;
    // The whole content (for a body that turned out to be a page), or as much as could be read.
    std::string readAll() const;
    // The same, moving the copy kept in memory out instead of copying it (later calls read the
    // file).
    std::string takeAll();
    enum class Commit {
        Done,      // the file is `path` now, no longer this object's
        NameTaken, // something is at `path` (it stays as it was): the file is still ours, to
                   // be committed under another name
        Failed,    // failure() says why; the temporary file is removed
    };
    // Close the file, readable as a picture, under the name `path`, made in one step that
    // never replaces a file of that name (or whatever else took the name meanwhile).
    Commit commitTo(const std::string& path);

  private:
    SpoolFile(int fd, std::string directory, std::string path, std::size_t keepInMemory)
        : m_fd(fd), m_directory(std::move(directory)), m_path(std::move(path)),
          m_keepLimit(keepInMemory), m_kept(keepInMemory > 0) {}
    void discard();
    void keepCopy(const char* data, std::size_t count);
    // Counts `count` bytes in; false when the spool takes no more (a failed write).
    bool take(const char* data, std::size_t count);
    // The held run goes where a piece of its size would have gone (see the top).
    void settleHeld() const;
    // Write the gathered pieces (reading, committing); logically const: the content is the same.
    void flush() const;
    void writeOut(const char* data, std::size_t count) const;
    int linkUnnamed(const std::string& path);
    int linkAs(const std::string& target) const;
    static std::atomic<LinkWay> s_linkWay; // learnt at the first link, for the whole program
    int renameNamed(const std::string& path);
    // The file has its name `path`: close it (a failure takes the name away again).
    int closeNamed(const std::string& path);
    Commit failCommit(int error);
    std::string readFront(std::size_t count) const;

    int m_fd = -1;
    std::string m_directory;
    std::string m_path; // the named temporary file; empty for an unnamed one
    static constexpr std::size_t kWriteBlock = 64 * 1024;
    static constexpr std::size_t kWriteThrough = 16 * 1024;
    bool m_gathers = true;   // small pieces are gathered in m_pending (see writeThrough)
    std::int64_t m_size = 0; // written so far, gathered pieces included
    std::int64_t m_readPos = 0;
    // Written behind: the pieces not yet in the file, the bytes that are, the first failure.
    mutable std::string m_pending;
    // A run of held pieces, noted, not yet copied or written; only while nothing is gathered.
    mutable const char* m_held = nullptr;
    mutable std::size_t m_heldSize = 0;
    mutable std::int64_t m_written = 0;
    mutable std::string m_failure;
    std::size_t m_keepLimit = 0;
    bool m_kept = false; // m_copy holds the whole content written so far
    std::string m_copy;
};

} // namespace vornak::analysis
