#pragma once
// BodyDecoder: a response body as the server framed and compressed it, turned back into the
// document as it arrives. Transfer-Encoding "chunked" is taken apart; the content codings
// "gzip" (also "x-gzip") and "deflate" (zlib-wrapped or raw, as browsers take either) are
// undone, in the reverse of the order they were applied. A body with neither passes through
// untouched, and so does one with a coding that is not known here ("br", say): what cannot be
// undone is delivered as sent rather than guessed at.
//
// One decoder serves one answer at a time; start() sets it up from that answer's head. It
// holds at most one piece of output (8 KiB) per coding and a chunk-size line, whatever the
// body: the document's own size is bounded by the owner, which sees every piece (a body that
// inflates a thousandfold reaches the owner's bound piece by piece, never all at once).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vornak::net {

class BodyDecoder {
  public:
    enum class Outcome {
        More,           // everything given was taken; more may follow
        Finished,       // the last chunk has arrived: nothing more belongs to the body
        Stopped,        // the sink asked to stop
        BadChunk,       // the chunk framing is malformed
        BadCompression, // the compressed data cannot be decoded
    };
    // Receives each piece of the document in order. `held`: the piece lies in the bytes given
    // to feed() (so a caller that keeps those unchanged may let it be noted, not copied).
    // Returns false to stop decoding at once (the request has ended).
    using Sink = std::function<bool(std::string_view piece, bool held)>;

    BodyDecoder();
    ~BodyDecoder();
    BodyDecoder(const BodyDecoder&) = delete;
    BodyDecoder& operator=(const BodyDecoder&) = delete;

    // Set up for an answer whose head gave these values (empty when absent). Returns false when
    // the codings are known but more than a body could sensibly carry (the body is then bad).
    bool start(std::string_view transferEncoding, std::string_view contentEncoding);
    // No framing and no coding: the bytes are the document.
    bool passesThrough() const { return !m_chunked && m_stages.empty(); }
    bool chunked() const { return m_chunked; }

    // The next bytes of the body as received.
    Outcome feed(std::string_view bytes, bool held, const Sink& sink);

    // True when the body may end here: every chunk and every compressed stream that was begun
    // has arrived whole (an empty body is whole; so is one passed through).
    bool complete() const;
    // Bytes of the last feed() that came after the end of a chunked body (Finished): they
    // belong to no body.
    std::size_t beyondEnd() const { return m_beyondEnd; }

    // Codings of one body undone at most; more is refused as bad.
    static constexpr std::size_t MaxCodings = 4;
    // The longest chunk-size or trailer line, and all trailer lines together.
    static constexpr std::size_t MaxChunkLine = 1024;
    static constexpr std::size_t MaxTrailerBytes = 64 * 1024;

  private:
    class Inflater;
    enum class ChunkState { Size, Data, DataEnd, Trailer, Done };

    Outcome feedChunked(std::string_view bytes, bool held, const Sink& sink);
    // Hand a piece of the (unframed) body through the codings from `stage` on.
    Outcome decode(std::size_t stage, std::string_view piece, bool held, const Sink& sink);
    enum class Line { Whole, Partial, TooLong };
    // Take bytes up to and including a line feed into m_line (without its CR LF).
    Line takeLine(std::string_view& bytes);
    bool readSizeLine();

    bool m_chunked = false;
    ChunkState m_chunkState = ChunkState::Size;
    std::uint64_t m_chunkLeft = 0;
    std::string m_line;
    std::size_t m_trailerBytes = 0;
    std::size_t m_beyondEnd = 0;
    // In the order they are undone: the coding applied last comes first.
    std::vector<std::unique_ptr<Inflater>> m_stages;
};

} // namespace vornak::net
