/*
 * Undoes the transfer and content codings of an HTTP body as its bytes arrive. Start reads the two
 * header values into a chunked flag and a chain of zlib stages ordered outermost first, resetting
 * all framing state; it must come before the first feed. Feed strips chunk framing when needed and
 * passes each data piece to decode. Decode feeds one stage and forwards every block it yields to
 * the next, the last output reaching the sink. A sink that stops or a bad chunk or stream ends the
 * call with that outcome.
 */
#include "net/BodyDecoder.h"

#include <zlib.h>

#include <algorithm>
#include <utility>

namespace vornak::net {

namespace {

// ASCII-only; bytes outside A-Z compare as they are.
bool equalsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               const auto lower = [](char c) {
                   return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
               };
               return lower(x) == lower(y);
           });
}

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

// The comma-separated codings of a field value, in the order they were applied.
std::vector<std::string_view> codingsOf(std::string_view value) {
    // Example: "gzip, identity ,, chunked" gives {"gzip", "chunked"}: blanks trimmed, empty items
    // and identity dropped.
    std::vector<std::string_view> codings;
    while (!value.empty()) {
        const auto comma = std::min(value.find(','), value.size());
        const std::string_view coding = trimmed(value.substr(0, comma));
        if (!coding.empty() && !equalsNoCase(coding, "identity")) codings.push_back(coding);
        value.remove_prefix(std::min(comma + 1, value.size()));
    }
    return codings;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// One content coding undone with zlib.

class BodyDecoder::Inflater {
  public:
    enum class Kind { Gzip, Deflate };
    // Stopped means the consumer refused output, not that the stream is bad.
    enum class Result { Ok, Bad, Stopped };
    using Out = std::function<bool(std::string_view)>;

    explicit Inflater(Kind kind) : m_kind(kind) {}
    // inflateEnd only after a successful inflateInit2, which m_started records; copying is deleted
    // because the z_stream and output buffer belong to one instance.
    ~Inflater() {
        if (m_started) inflateEnd(&m_stream);
    }
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;

    // True when nothing was begun, or the compressed stream has ended.
    bool complete() const { return m_ended || (!m_started && m_sniffed.empty()); }

    // Empty input does not start the stream; once the stream has ended, further bytes are ignored
    // with Ok.
    Result feed(std::string_view in, const Out& out) {
        if (m_ended || in.empty()) return Result::Ok;
        if (!m_started) {
            // "deflate" is zlib-wrapped by the standard and raw by many servers: its first two
            // bytes tell which. Until they have come, they wait here.
            if (m_kind == Kind::Deflate && m_sniffed.size() + in.size() < 2) {
                // Only a single deflate byte can wait here; gzip needs no sniffing.
                m_sniffed.append(in);
                return Result::Ok;
            }
            if (!begin(in)) return Result::Bad;
            // The held byte is inflated before the new input, keeping stream order.
            if (!m_sniffed.empty()) {
                const std::string first = std::exchange(m_sniffed, {});
                const Result r = run(first, out);
                if (r != Result::Ok) return r;
            }
        }
        return run(in, out);
    }

  private:
    // A piece of output is no larger than a piece of a plain body.
    static constexpr std::size_t OutBlock = 8192;

    bool begin(std::string_view in) {
        // 47 lets zlib detect a gzip or zlib header itself, with the largest window.
        int windowBits = 15 + 32; // gzip, or a zlib stream sent as gzip
        if (m_kind == Kind::Deflate) {
            const auto byte = [&](std::size_t i) {
                return static_cast<unsigned char>(i < m_sniffed.size() ? m_sniffed[i]
                                                                       : in[i - m_sniffed.size()]);
            };
            // A zlib header has method 8 in the first byte's low nibble, a window field of at most
            // 7 in its high nibble, and both bytes as a big-endian number divisible by 31.
            // Example: 0x78 0x9C is 30876 = 31 x 996, so windowBits is 15; anything else is
            // inflated raw with -15.
            const unsigned header = byte(0) << 8 | byte(1);
            const bool zlibWrapped =
                (byte(0) & 0x0F) == 8 && (byte(0) >> 4) <= 7 && header % 31 == 0;
            windowBits = zlibWrapped ? 15 : -15;
        }
        if (inflateInit2(&m_stream, windowBits) != Z_OK) return false;
        m_started = true;
        // Allocated once per stream and reused for every block.
        m_out.reset(new char[OutBlock]);
        return true;
    }

    Result run(std::string_view in, const Out& out) {
        m_stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
        m_stream.avail_in = static_cast<uInt>(in.size());
        // Inflates block by block into the one buffer; each block goes to out before the buffer is
        // reused.
        while (!m_ended) {
            m_stream.next_out = reinterpret_cast<Bytef*>(m_out.get());
            m_stream.avail_out = static_cast<uInt>(OutBlock);
            const int rc = inflate(&m_stream, Z_NO_FLUSH);
            const std::size_t produced = OutBlock - m_stream.avail_out;
            // Z_BUF_ERROR only means no progress with this input, normal in a streamed body; after
            // Z_STREAM_END the rest of in is left unread.
            if (rc == Z_STREAM_END)
                m_ended = true; // what follows the stream is not the document's
            else if (rc != Z_OK && rc != Z_BUF_ERROR)
                return Result::Bad;
            if (produced > 0 && !out(std::string_view(m_out.get(), produced)))
                return Result::Stopped;
            // All taken and room to spare: the rest comes with the next bytes.
            if (produced == 0 || (m_stream.avail_in == 0 && m_stream.avail_out > 0)) break;
        }
        return Result::Ok;
    }

    Kind m_kind;
    z_stream m_stream{};
    bool m_started = false;
    bool m_ended = false;
    // Holds at most one deflate byte until begin can see two.
    std::string m_sniffed;
    std::unique_ptr<char[]> m_out;
};

// ---------------------------------------------------------------------------------------------

BodyDecoder::BodyDecoder() = default;
BodyDecoder::~BodyDecoder() = default;

bool BodyDecoder::start(std::string_view transferEncoding, std::string_view contentEncoding) {
    // Every call resets the framing state, so one decoder can serve successive bodies.
    m_stages.clear();
    m_chunkState = ChunkState::Size;
    m_chunkLeft = 0;
    m_line.clear();
    m_trailerBytes = 0;
    m_beyondEnd = 0;

    // Transfer codings were applied after the content codings, chunked last of all.
    std::vector<std::string_view> transfer = codingsOf(transferEncoding);
    // Chunked counts only as the last transfer coding; the other transfer codings follow the
    // content codings in the order applied.
    m_chunked = !transfer.empty() && equalsNoCase(transfer.back(), "chunked");
    if (m_chunked) transfer.pop_back();
    std::vector<std::string_view> applied = codingsOf(contentEncoding);
    applied.insert(applied.end(), transfer.begin(), transfer.end());

    std::vector<std::unique_ptr<Inflater>> stages;
    // Built from the last coding applied to the first, so stage 0 undoes the outermost. Example:
    // Content-Encoding gzip with Transfer-Encoding "deflate, chunked" gives stages Deflate then
    // Gzip. An unknown coding returns true with no stages, so the body reaches the sink as
    // received.
    for (auto coding = applied.rbegin(); coding != applied.rend(); ++coding) {
        if (equalsNoCase(*coding, "gzip") || equalsNoCase(*coding, "x-gzip")) {
            stages.push_back(std::make_unique<Inflater>(Inflater::Kind::Gzip));
        } else if (equalsNoCase(*coding, "deflate")) {
            stages.push_back(std::make_unique<Inflater>(Inflater::Kind::Deflate));
        } else {
            // A coding not known here: nothing under it can be undone either.
            return true;
        }
    }
    // Too many stages fails start and leaves no stages.
    if (stages.size() > MaxCodings) return false;
    m_stages = std::move(stages);
    return true;
}

bool BodyDecoder::complete() const {
    // A stage that never received bytes counts as complete.
    if (m_chunked && m_chunkState != ChunkState::Done) return false;
    return std::all_of(m_stages.begin(), m_stages.end(),
                       [](const auto& stage) { return stage->complete(); });
}

// held reaches the sink only when a piece passes straight through; output from a stage goes with
// held false.
BodyDecoder::Outcome BodyDecoder::feed(std::string_view bytes, bool held, const Sink& sink) {
    if (m_chunked) return feedChunked(bytes, held, sink);
    return decode(0, bytes, held, sink);
}

BodyDecoder::Outcome BodyDecoder::decode(std::size_t stage, std::string_view piece, bool held,
                                         const Sink& sink) {
    if (piece.empty()) return Outcome::More;
    // A false answer from the sink becomes Stopped.
    if (stage == m_stages.size()) return sink(piece, held) ? Outcome::More : Outcome::Stopped;
    Outcome inner = Outcome::More;
    // Each block a stage yields is decoded by the next at once; inner keeps the first outcome
    // other than More, which ends the stage's run.
    const auto result = m_stages[stage]->feed(piece, [&](std::string_view out) {
        inner = decode(stage + 1, out, false, sink);
        return inner == Outcome::More;
    });
    switch (result) {
    case Inflater::Result::Ok:
        return Outcome::More;
    case Inflater::Result::Bad:
        return Outcome::BadCompression;
    case Inflater::Result::Stopped:
        // The sink's Stopped or a deeper stage's BadCompression.
        return inner;
    }
    return Outcome::More;
}

// Gathers a line across calls in m_line, dropping its LF and a CR before it; the limit covers the
// whole line so far and is checked before appending.
BodyDecoder::Line BodyDecoder::takeLine(std::string_view& bytes) {
    const auto lf = bytes.find('\n');
    const std::size_t take = lf == std::string_view::npos ? bytes.size() : lf;
    if (m_line.size() + take > MaxChunkLine) return Line::TooLong;
    m_line.append(bytes.substr(0, take));
    if (lf == std::string_view::npos) {
        bytes = {};
        return Line::Partial;
    }
    bytes.remove_prefix(lf + 1);
    if (!m_line.empty() && m_line.back() == '\r') m_line.pop_back();
    return Line::Whole;
}

// "1a2B", optionally followed by blanks and ";" extensions, which say nothing to us.
bool BodyDecoder::readSizeLine() {
    std::size_t i = 0;
    std::uint64_t size = 0;
    // At most 15 hex digits, 60 bits, so the shift cannot overflow.
    for (; i < m_line.size() && hexDigit(m_line[i]) >= 0; ++i) {
        if (i == 15) return false; // past any body anyone would send
        size = size << 4 | static_cast<std::uint64_t>(hexDigit(m_line[i]));
    }
    if (i == 0) return false;
    // Only blanks and an optional ";" extension may follow the digits. Example: "1a2B ; x=y" gives
    // 6699 bytes of data; "0" starts the trailer.
    const std::string_view rest = trimmed(std::string_view(m_line).substr(i));
    if (!rest.empty() && rest.front() != ';') return false;
    m_chunkLeft = size;
    m_chunkState = size == 0 ? ChunkState::Trailer : ChunkState::Data;
    return true;
}

BodyDecoder::Outcome BodyDecoder::feedChunked(std::string_view bytes, bool held, const Sink& sink) {
    // Cycles through a size line, the data, the empty line after it, and after a zero size the
    // trailer lines up to an empty one.
    while (!bytes.empty() && m_chunkState != ChunkState::Done) {
        if (m_chunkState == ChunkState::Data) {
            const auto n =
                static_cast<std::size_t>(std::min<std::uint64_t>(m_chunkLeft, bytes.size()));
            const std::string_view piece = bytes.substr(0, n);
            bytes.remove_prefix(n);
            // Count and state are updated before decoding, so they already reflect this piece
            // whatever decode returns.
            m_chunkLeft -= n;
            if (m_chunkLeft == 0) m_chunkState = ChunkState::DataEnd;
            const Outcome o = decode(0, piece, held, sink);
            if (o != Outcome::More) return o;
            continue;
        }
        const Line line = takeLine(bytes);
        if (line == Line::TooLong) return Outcome::BadChunk;
        // A partial line stays in m_line for the next call.
        if (line == Line::Partial) return Outcome::More;
        switch (m_chunkState) {
        case ChunkState::Size:
            if (!readSizeLine()) return Outcome::BadChunk;
            break;
        case ChunkState::DataEnd:
            // The line end that closes a chunk's data, nothing else.
            if (!m_line.empty()) return Outcome::BadChunk;
            m_chunkState = ChunkState::Size;
            break;
        case ChunkState::Trailer:
            if (m_line.empty()) {
                m_chunkState = ChunkState::Done;
                break;
            }
            // Trailer fields are counted against the cap but not kept.
            m_trailerBytes += m_line.size();
            if (m_trailerBytes > MaxTrailerBytes) return Outcome::BadChunk;
            break;
        // Never reached: Data is handled above and the loop ends at Done.
        case ChunkState::Data:
        case ChunkState::Done:
            break;
        }
        m_line.clear();
    }
    if (m_chunkState != ChunkState::Done) return Outcome::More;
    // Counts the bytes left after the final empty line.
    m_beyondEnd = bytes.size();
    return Outcome::Finished;
}

} // namespace vornak::net
