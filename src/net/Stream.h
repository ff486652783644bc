#pragma once
// Byte streams that carry HTTP bodies: the client writes a response body into the stream
// given as its BodyStream, the crawl hands it to the document cache or reads it as page text.
// Ownership is explicit: whoever holds the std::unique_ptr owns the stream; the HTTP client
// only borrows it (a raw pointer in BodyStream).

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

namespace vornak::net {

class TStream {
  public:
    virtual ~TStream() = default;
    virtual std::size_t Write(const void* data, std::size_t count) = 0;
    // Write for a writer whose bytes stay where they are, unchanged, until it calls
    // EndHeldWrites(): a stream that would copy them may note where they are instead, and is
    // done with them when EndHeldWrites() returns. By default the same as Write.
    virtual std::size_t WriteHeld(const void* data, std::size_t count) {
        return Write(data, count);
    }
    virtual void EndHeldWrites() {}
    virtual std::size_t Read(void* data, std::size_t count) = 0;
    virtual void Seek(std::int64_t position) = 0; // from the start
    virtual std::int64_t Position() const = 0;
    virtual std::int64_t Size() const = 0;
};

class TMemoryStream final : public TStream {
  public:
    std::size_t Write(const void* data, std::size_t count) override {
        if (count == 0) return 0;
        if (m_pos == m_data.size()) {
            // Appending, the usual case for a body being received: no zero-fill first.
            m_data.append(static_cast<const char*>(data), count);
            m_pos += count;
            return count;
        }
        if (m_pos + count > m_data.size()) m_data.resize(m_pos + count);
        std::memcpy(m_data.data() + m_pos, data, count);
        m_pos += count;
        return count;
    }
    std::size_t Read(void* data, std::size_t count) override {
        std::size_t n = m_pos < m_data.size() ? std::min(count, m_data.size() - m_pos) : 0;
        if (n) std::memcpy(data, m_data.data() + m_pos, n);
        m_pos += n;
        return n;
    }
    void Seek(std::int64_t position) override {
        m_pos = position < 0 ? 0 : static_cast<std::size_t>(position);
    }
    std::int64_t Position() const override { return static_cast<std::int64_t>(m_pos); }
    std::int64_t Size() const override { return static_cast<std::int64_t>(m_data.size()); }

    // The whole content, whatever the position.
    const std::string& data() const { return m_data; }
    void Clear() {
        m_data.clear();
        m_pos = 0;
    }
    // The content becomes `bytes`, moved in, the position at its end (as if written).
    void Adopt(std::string bytes) {
        m_data = std::move(bytes);
        m_pos = m_data.size();
    }
    // The content moved out; the stream is empty afterwards.
    std::string Take() {
        m_pos = 0;
        return std::exchange(m_data, {});
    }
    // Room for `bytes` in all, so a body of known length grows without reallocating.
    void Reserve(std::size_t bytes) { m_data.reserve(bytes); }

  private:
    std::string m_data;
    std::size_t m_pos = 0;
};

} // namespace vornak::net
