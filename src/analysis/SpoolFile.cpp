#include "analysis/SpoolFile.h"

#include "platform/AtomicFile.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <set>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vornak::analysis {

namespace {

std::string systemReason(int error) {
    return std::generic_category().message(error);
}

// The block that gathers a body's pieces is handed from one spool file to the next on this
// thread, instead of 64 KB taken from the heap and given back for every picture.
thread_local std::string t_spareBlock;

void takeSpareBlock(std::string& block, std::size_t size) {
    if (block.capacity() >= size) return;
    block.swap(t_spareBlock);
    block.clear();
    if (block.capacity() < size) block.reserve(size);
}

void returnBlock(std::string& block, std::size_t size) {
    if (block.capacity() < size || t_spareBlock.capacity() >= size) return;
    block.clear();
    t_spareBlock.swap(block);
}

// An unnamed file is made only where it can always be named: through its /proc/self/fd entry
// should linking it by descriptor be refused (see LinkOpenFile).
bool canLinkUnnamedFiles() {
    static const bool usable = ::access("/proc/self/fd", X_OK) == 0;
    return usable;
}

constexpr const char* kPartPrefix = ".vornak-part-";

// What killed programs left in a directory goes when this program first spools into it (the
// named files of a file system without unnamed ones, and of earlier versions).
void removeLeftoversOnce(const std::string& directory) {
    static std::mutex mutex;
    static std::set<std::string> done;
    {
        std::lock_guard lock(mutex);
        if (!done.insert(directory).second) return;
    }
    platform::removeStaleTemporaryFiles(directory, kPartPrefix, /*alsoUndated=*/true);
}

// Moves `from` to `to` unless something is at `to` (EEXIST then): in one step where the file
// system can (RENAME_NOREPLACE), else by a hard link and the old name removed, else (no hard
// links either) by taking the name first with an empty file of our own, which the rename
// then replaces.
int moveWithoutReplacing(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return errno;
    if (::link(from.c_str(), to.c_str()) == 0) {
        ::unlink(from.c_str());
        return 0;
    }
    if (errno != EPERM && errno != ENOSYS && errno != ENOTSUP) return errno;
    const int reserved = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (reserved < 0) return errno;
    ::close(reserved);
    if (::rename(from.c_str(), to.c_str()) != 0) {
        const int error = errno;
        ::unlink(to.c_str());
        return error;
    }
    return 0;
}

} // namespace

int LinkOpenFile(int fd, const std::string& target, LinkWay& way) {
    if (way != LinkWay::ThroughProc) {
        if (::linkat(fd, "", AT_FDCWD, target.c_str(), AT_EMPTY_PATH) == 0) {
            way = LinkWay::ByDescriptor;
            return 0;
        }
        // Refused: ENOENT (EPERM on some systems); also what a missing directory gives.
        if ((errno != ENOENT && errno != EPERM) || way == LinkWay::ByDescriptor) return errno;
    }
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) != 0)
        return errno;
    way = LinkWay::ThroughProc;
    return 0;
}

std::atomic<LinkWay> SpoolFile::s_linkWay{LinkWay::Unknown};

int SpoolFile::linkAs(const std::string& target) const {
    LinkWay way = s_linkWay.load(std::memory_order_relaxed);
    const int failure = LinkOpenFile(m_fd, target, way);
    s_linkWay.store(way, std::memory_order_relaxed);
    return failure;
}

std::unique_ptr<SpoolFile> SpoolFile::create(const std::string& directory, std::string& error,
                                             std::size_t keepInMemory) {
    const std::string where = directory.empty() ? std::string(".") : directory;
    removeLeftoversOnce(where);
    if (canLinkUnnamedFiles()) {
        const int fd = ::open(where.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0644);
        if (fd >= 0) return std::unique_ptr<SpoolFile>(new SpoolFile(fd, where, {}, keepInMemory));
        // A missing or unwritable directory fails the same way below, with its own reason;
        // a file system without unnamed files takes the named way.
    }
    return createNamed(where, error, keepInMemory);
}

std::unique_ptr<SpoolFile> SpoolFile::createNamed(const std::string& directory, std::string& error,
                                                  std::size_t keepInMemory) {
    const std::string where = directory.empty() ? std::string(".") : directory;
    removeLeftoversOnce(where);
    std::string path;
    const int fd = platform::createTemporaryFile(where, kPartPrefix, 0600, path);
    if (fd < 0) {
        error = systemReason(errno);
        return nullptr;
    }
    return std::unique_ptr<SpoolFile>(new SpoolFile(fd, where, std::move(path), keepInMemory));
}

SpoolFile::~SpoolFile() {
    discard();
    returnBlock(m_pending, kWriteBlock);
}

void SpoolFile::discard() {
    m_pending.clear();
    m_held = nullptr;
    m_heldSize = 0;
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (!m_path.empty()) {
        ::unlink(m_path.c_str());
        m_path.clear();
    }
}

bool SpoolFile::take(const char* data, std::size_t count) {
    if (m_fd < 0 || !m_failure.empty()) return false;
    keepCopy(data, count);
    m_size += static_cast<std::int64_t>(count);
    return true;
}

std::size_t SpoolFile::WriteHeld(const void* data, std::size_t count) {
    const char* p = static_cast<const char*>(data);
    const bool continues = m_heldSize > 0 && p == m_held + m_heldSize;
    const bool starts = m_heldSize == 0 && m_pending.empty();
    if (!continues && !starts) return Write(data, count);
    if (!take(p, count)) return 0;
    if (starts) m_held = p;
    m_heldSize += count;
    return count;
}

void SpoolFile::settleHeld() const {
    if (m_heldSize == 0) return;
    const char* p = std::exchange(m_held, nullptr);
    const std::size_t count = std::exchange(m_heldSize, 0);
    if (count >= kWriteThrough || !m_gathers) {
        writeOut(p, count);
        return;
    }
    takeSpareBlock(m_pending, kWriteBlock);
    m_pending.append(p, count);
}

std::size_t SpoolFile::Write(const void* data, std::size_t count) {
    const char* p = static_cast<const char*>(data);
    if (!take(p, count)) return 0;
    settleHeld(); // the pieces noted before this one go first
    if (m_pending.size() + count > kWriteBlock) flush();
    // A large piece with nothing gathered before it goes straight to the file: gathering it
    // would only copy it (a fast link hands over most of a picture in one piece).
    if (count >= kWriteBlock || (count >= kWriteThrough && m_pending.empty()) || !m_gathers) {
        writeOut(p, count);
        return m_failure.empty() ? count : 0;
    }
    takeSpareBlock(m_pending, kWriteBlock);
    m_pending.append(p, count);
    return m_failure.empty() ? count : 0;
}

void SpoolFile::flush() const {
    settleHeld();
    if (m_pending.empty()) return;
    writeOut(m_pending.data(), m_pending.size());
    m_pending.clear();
}

void SpoolFile::writeThrough() {
    flush();
    returnBlock(m_pending, kWriteBlock);
    std::string().swap(m_pending); // the spare was there already: this block goes
    m_gathers = false;
}

void SpoolFile::writeOut(const char* p, std::size_t count) const {
    while (count > 0 && m_failure.empty()) {
        const ssize_t written = ::pwrite(m_fd, p, count, m_written);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            m_failure = systemReason(written < 0 ? errno : ENOSPC);
            return;
        }
        p += written;
        count -= static_cast<std::size_t>(written);
        m_written += written;
    }
}

void SpoolFile::keepCopy(const char* data, std::size_t count) {
    if (!m_kept) return;
    if (m_copy.size() + count > m_keepLimit) {
        m_kept = false;
        std::string().swap(m_copy); // too large to keep: the file alone holds it
        return;
    }
    m_copy.append(data, count);
}

std::size_t SpoolFile::Read(void* data, std::size_t count) {
    if (m_fd < 0 || m_readPos >= m_size) return 0;
    flush();
    const ssize_t n = ::pread(m_fd, data, count, m_readPos);
    if (n <= 0) return 0;
    m_readPos += n;
    return static_cast<std::size_t>(n);
}

std::string SpoolFile::readAll() const {
    if (m_kept && m_fd >= 0) return m_copy;
    return readFront(static_cast<std::size_t>(m_size));
}

std::string SpoolFile::head(std::size_t count) const {
    if (m_kept && m_fd >= 0) return m_copy.substr(0, count);
    return readFront(std::min(count, static_cast<std::size_t>(m_size)));
}

std::string SpoolFile::readFront(std::size_t count) const {
    if (m_fd >= 0) flush();
    std::string text(count, '\0');
    std::size_t done = 0;
    while (m_fd >= 0 && done < text.size()) {
        const ssize_t n =
            ::pread(m_fd, text.data() + done, text.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    text.resize(done);
    return text;
}

std::string SpoolFile::takeAll() {
    if (!m_kept || m_fd < 0) return readAll();
    m_kept = false;
    return std::move(m_copy);
}

SpoolFile::Commit SpoolFile::commitTo(const std::string& path) {
    // No fsync per picture: a file gets its name only when whole, which already keeps a crash
    // of the program from leaving a partial file under the final name, and forcing every
    // picture to disk made a crawl many times slower than the network it reads from.
    if (m_fd >= 0) flush();
    if (!m_failure.empty()) {
        discard();
        return Commit::Failed;
    }
    if (m_fd < 0) return failCommit(EBADF);
    const int failure = m_path.empty() ? linkUnnamed(path) : renameNamed(path);
    if (failure == EEXIST) return Commit::NameTaken;
    if (failure != 0) return failCommit(failure);
    return Commit::Done;
}

SpoolFile::Commit SpoolFile::failCommit(int error) {
    m_failure = systemReason(error);
    discard();
    return Commit::Failed;
}

int SpoolFile::linkUnnamed(const std::string& path) {
    if (const int failure = linkAs(path); failure != 0) return failure;
    return closeNamed(path);
}

int SpoolFile::renameNamed(const std::string& path) {
    if (::fchmod(m_fd, 0644) != 0) return errno;
    // Moved while still open: its lock says it is being written until it has its name.
    if (const int failure = moveWithoutReplacing(m_path, path); failure != 0) return failure;
    m_path.clear(); // the file is the picture now
    return closeNamed(path);
}

int SpoolFile::closeNamed(const std::string& path) {
    const int closed = ::close(m_fd);
    m_fd = -1;
    if (closed != 0) {
        const int error = errno;
        ::unlink(path.c_str()); // written data may be lost: no partial file under the name
        return error;
    }
    return 0;
}

} // namespace vornak::analysis
