#include "analysis/ReceiveStream.h"

#include "platform/EventLoop.h"

#include <algorithm>
#include <utility>

namespace vornak::analysis {

ReceiveStream::~ReceiveStream() {
    drop();
}

net::TStream& ReceiveStream::startNew(const std::string& url) {
    drop();
    m_url = url;
    if (!m_spoolDirectory.empty()) {
        std::unique_ptr<SpoolFile> spool;
        if (m_nextSpool && m_nextSpoolDirectory == m_spoolDirectory) {
            spool = std::move(m_nextSpool);
            spool->keepCopyUpTo(m_keepInMemory);
        } else {
            // A body small enough for the cache keeps a copy in memory as it is written.
            spool = SpoolFile::create(m_spoolDirectory, m_spoolError, m_keepInMemory);
        }
        if (spool) {
            m_spool = spool.get();
            m_owned = std::move(spool);
        }
    }
    if (!m_owned) {
        auto memory = std::make_unique<net::TMemoryStream>();
        m_memory = memory.get();
        m_owned = std::move(memory);
    }
    return *m_owned;
}

void ReceiveStream::prepareNextSpool() {
    if (m_spoolDirectory.empty()) return;
    platform::MessageQueue::forCurrentThread().postTask(
        m_life.guard(), [this, directory = m_spoolDirectory] {
            if (m_nextSpool && m_nextSpoolDirectory == directory) return;
            // No error is kept here: should the directory fail, the next startNew makes its
            // own file and reports why.
            std::string error;
            m_nextSpool = SpoolFile::create(directory, error);
            m_nextSpoolDirectory = directory;
        });
}

void ReceiveStream::adopt(std::unique_ptr<SpoolFile> spool) {
    // The file startNew made for this body is still empty: it serves the next one instead.
    if (m_spool && m_spool->Size() == 0 && !m_nextSpool) {
        m_owned.release();
        m_nextSpool.reset(std::exchange(m_spool, nullptr));
        m_nextSpoolDirectory = m_spoolDirectory;
    }
    drop();
    m_spool = spool.get();
    m_owned = std::move(spool);
}

void ReceiveStream::adopt(std::string bytes) {
    if (bytes.empty() || !m_owned) return;
    if (m_memory && m_memory->Size() == 0)
        m_memory->Adopt(std::move(bytes));
    else
        m_owned->Write(bytes.data(), bytes.size());
}

void ReceiveStream::borrow(browser::TCachedBody cached, const std::string& url) {
    drop();
    m_shared = std::move(cached);
    m_url = url;
}

std::string_view ReceiveStream::bytes() const {
    if (m_memory) return m_memory->data();
    return m_shared && !m_spool ? std::string_view(*m_shared) : std::string_view();
}

std::string ReceiveStream::spoolFailure() const {
    if (!m_spoolError.empty()) return m_spoolError;
    return m_spool ? m_spool->failure() : std::string();
}

std::int64_t ReceiveStream::size() const {
    if (m_spool) return m_spool->Size();
    return static_cast<std::int64_t>(bytes().size());
}

void ReceiveStream::giveToCache(browser::TCache& cache, const std::string& contentType) {
    if (!m_owned || m_shared) return;
    if (m_spool) {
        // The file stays where it is, to become the picture; the cache gets a copy.
        m_shared = std::make_shared<const std::string>(m_spool->takeAll());
    } else {
        m_shared = std::make_shared<const std::string>(m_memory->Take());
        m_owned.reset();
        m_memory = nullptr;
    }
    cache.Add(m_url, m_shared);
    cache.SetContentType(m_url, contentType);
}

void ReceiveStream::drop() {
    m_owned.reset(); // a spooled body's temporary file goes with it
    m_memory = nullptr;
    m_spool = nullptr;
    m_shared.reset();
    m_spoolError.clear();
}

void ReceiveStream::release() {
    drop();
    m_spoolDirectory.clear();
}

std::string ReceiveStream::text() const {
    std::string text = m_spool ? m_spool->readAll() : std::string(bytes());
    // Pages seldom hold a NUL byte: find one before changing any.
    if (text.find('\0') != std::string::npos) std::replace(text.begin(), text.end(), '\0', ' ');
    return text;
}

} // namespace vornak::analysis
