#pragma once
// The body of the crawl's request under way, or of a document taken from the cache.

#include "analysis/SpoolFile.h"
#include "browser/Cache.h"
#include "net/Stream.h"
#include "platform/Liveness.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace vornak::analysis {

// The body being received or completed: a stream of the crawl's own (the transfer's body
// stream: stream()) until the document cache takes it, or a document shared with the cache. A page
// body is kept in memory; a picture or movie body is spooled to a temporary file beside its
// final name as it arrives (spoolTo), so memory does not grow with the file. Also remembers
// which URL the body belongs to.
class ReceiveStream {
  public:
    ReceiveStream() = default;
    ~ReceiveStream();
    ReceiveStream(const ReceiveStream&) = delete;
    ReceiveStream& operator=(const ReceiveStream&) = delete;

    // The next new streams (startNew) go to a temporary file in `directory`, keeping a copy
    // in memory while they are at most `keepInMemory` bytes; until release().
    void spoolTo(std::string directory, std::int64_t keepInMemory) {
        m_spoolDirectory = std::move(directory);
        m_keepInMemory = keepInMemory > 0 ? static_cast<std::size_t>(keepInMemory) : 0;
    }
    // A new empty stream of our own for a request of `url`, for its transfer's body. Any
    // earlier body is dropped first (a spooled one is removed).
    net::TStream& startNew(const std::string& url);
    // The stream of our own the body goes to, or null (none started, or the cache took it).
    net::TStream* stream() const { return m_owned.get(); }
    // The request for the current body has just started: while it is on its way, the file
    // for the next body is made (the next picture nearly always goes to the same directory),
    // so that making it is not between one answer and the next request.
    void prepareNextSpool();
    // The cache's copy of `url` becomes the body.
    void borrow(browser::TCachedBody cached, const std::string& url);
    // `spool`, with what came of the body so far, becomes the body's stream of our own (one
    // started already is dropped): a picture an early request wrote to a file of its own.
    void adopt(std::unique_ptr<SpoolFile> spool);
    // `bytes`, what came of the body so far, are written to the body's stream of our own, or
    // become it when it is in memory and empty (no copy): an early request's held body.
    void adopt(std::string bytes);

    // The bytes of a body kept in memory (received so far, or shared with the cache); empty for
    // a spooled body. Valid until the next startNew, borrow or release.
    std::string_view bytes() const;
    // The spooled body, or null when the body is in memory.
    SpoolFile* spool() const { return m_spool; }
    // Why the body could not be spooled (no temporary file, or a write failed); empty while
    // it could.
    std::string spoolFailure() const;
    // The body's size in bytes.
    std::int64_t size() const;
    const std::string& url() const { return m_url; }

    // Hand the received body to the cache under its URL with `contentType`. The body stays
    // readable, now shared with the cache.
    void giveToCache(browser::TCache& cache, const std::string& contentType);

    // Forget the body (a spooled one is removed); the next streams are kept in memory again.
    void release();

    // The whole body, every NUL byte read as a blank.
    std::string text() const;

  private:
    void drop();

    std::unique_ptr<net::TStream> m_owned;  // in memory, or spooled
    net::TMemoryStream* m_memory = nullptr; // m_owned when it is in memory
    SpoolFile* m_spool = nullptr;           // m_owned when it is spooled
    browser::TCachedBody m_shared;
    std::string m_spoolDirectory;
    std::size_t m_keepInMemory = 0;
    std::string m_spoolError; // a temporary file could not be made
    std::string m_url;
    std::unique_ptr<SpoolFile> m_nextSpool; // made ahead, for m_nextSpoolDirectory
    std::string m_nextSpoolDirectory;
    platform::Liveness m_life;
};

} // namespace vornak::analysis
