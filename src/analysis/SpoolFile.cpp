#include "analysis/SpoolFile.h"

#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vornak::analysis {

namespace {

std::string systemReason(int error) {
    return std::generic_category().message(error);
}

} // namespace

std::unique_ptr<SpoolFile> SpoolFile::create(const std::string& directory, std::string& error,
                                             std::size_t keepInMemory) {
    std::string path = (directory.empty() ? std::string(".") : directory) + "/.vornak-part-XXXXXX";
    const int fd = ::mkostemp(path.data(), O_CLOEXEC);
    if (fd < 0) {
        error = systemReason(errno);
        return nullptr;
    }
    return std::unique_ptr<SpoolFile>(new SpoolFile(fd, std::move(path), keepInMemory));
}

SpoolFile::~SpoolFile() {
    discard();
}

void SpoolFile::discard() {
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (!m_path.empty()) {
        ::unlink(m_path.c_str());
        m_path.clear();
    }
}

std::size_t SpoolFile::Write(const void* data, std::size_t count) {
    if (m_fd < 0 || !m_failure.empty()) return 0;
    const char* p = static_cast<const char*>(data);
    std::size_t left = count;
    while (left > 0) {
        const ssize_t written = ::pwrite(m_fd, p, left, m_size);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            m_failure = systemReason(written < 0 ? errno : ENOSPC);
            return count - left;
        }
        keepCopy(p, static_cast<std::size_t>(written));
        p += written;
        left -= static_cast<std::size_t>(written);
        m_size += written;
    }
    return count;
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
    const ssize_t n = ::pread(m_fd, data, count, m_readPos);
    if (n <= 0) return 0;
    m_readPos += n;
    return static_cast<std::size_t>(n);
}

std::string SpoolFile::readAll() const {
    if (m_kept && m_fd >= 0) return m_copy;
    std::string text(static_cast<std::size_t>(m_size), '\0');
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

std::string SpoolFile::commitTo(const std::string& path) {
    int failure = 0;
    if (m_fd < 0) failure = EBADF;
    if (failure == 0 && ::fchmod(m_fd, 0644) != 0) failure = errno;
    // No fsync per picture: the rename already keeps a crash of the program from leaving a
    // partial file under the final name, and forcing every picture to disk made a crawl many
    // times slower than the network it reads from.
    if (m_fd >= 0 && ::close(m_fd) != 0 && failure == 0) failure = errno;
    m_fd = -1;
    if (failure == 0 && ::rename(m_path.c_str(), path.c_str()) != 0) failure = errno;
    if (failure != 0) {
        discard();
        return systemReason(failure);
    }
    m_path.clear(); // the file is the picture now
    return {};
}

} // namespace vornak::analysis
