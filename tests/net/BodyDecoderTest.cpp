// The body decoder on its own: chunk framing and content codings undone, whatever the pieces
// the bytes arrive in; malformed framing and broken compression refused.
#include "net/BodyDecoder.h"

#include "Compress.h"
#include "RandomBytes.h"

#include <gtest/gtest.h>

#include <string>

using namespace vornak::net;
using vornak::test::chunked;
using vornak::test::compressed;
using vornak::test::Wrapper;
using Outcome = BodyDecoder::Outcome;

namespace {

struct Decoded {
    std::string document;
    Outcome last = Outcome::More;
    bool complete = false;
    std::size_t largestPiece = 0;
};

// Feeds `body` in pieces of `step` bytes (all at once when 0), as far as the decoder takes it.
Decoded decode(const std::string& transfer, const std::string& content, const std::string& body,
               std::size_t step = 0) {
    BodyDecoder decoder;
    Decoded out;
    EXPECT_TRUE(decoder.start(transfer, content));
    const BodyDecoder::Sink sink = [&out](std::string_view piece, bool) {
        out.document.append(piece);
        out.largestPiece = std::max(out.largestPiece, piece.size());
        return true;
    };
    if (step == 0) step = body.size() + 1;
    for (std::size_t at = 0; at < body.size(); at += step) {
        out.last = decoder.feed(std::string_view(body).substr(at, step), false, sink);
        if (out.last != Outcome::More && out.last != Outcome::Finished) break;
    }
    out.complete = decoder.complete();
    return out;
}

const std::string kPage = "<html><body>" + std::string(3000, 'x') + "<a href=a.html>a</a>" +
                          vornak::test::randomBytes(5000, 7) + "</body></html>";

} // namespace

TEST(BodyDecoder, FramingAndCodingsAreUndoneAtEverySplit) {
    const std::string gzip = compressed(kPage, Wrapper::Gzip);
    struct {
        const char* name;
        const char* transfer;
        const char* content;
        std::string body;
        std::string document = kPage;
    } cases[] = {
        {"plain", "", "", kPage},
        {"identity", "identity", "identity", kPage},
        {"chunked", "chunked", "", chunked(kPage, {1, 100, 4096})},
        {"chunked with extensions and a trailer", "Chunked", "",
         "5;name=value\r\n<html\r\n3 ; x\r\n><b\r\n0\r\nX-Trailer: 1\r\nY: 2\r\n\r\n", "<html><b"},
        {"chunked with bare line feeds", "chunked", "", "3\n<ht\nA\nml>0123456\n0\n\n",
         "<html>0123456"},
        {"gzip", "", "gzip", gzip},
        {"x-gzip", "", "x-gzip", gzip},
        {"deflate, zlib-wrapped", "", "deflate", compressed(kPage, Wrapper::Zlib)},
        {"deflate, raw", "", "Deflate", compressed(kPage, Wrapper::Raw)},
        {"gzip sent chunked", "chunked", "gzip", chunked(gzip, {7, 1, 999})},
        {"gzip as a transfer coding", "gzip, chunked", "", chunked(gzip)},
        {"two codings", "", "deflate, gzip",
         compressed(compressed(kPage, Wrapper::Zlib), Wrapper::Gzip)},
        {"what follows the gzip stream", "", "gzip", gzip + "trailing junk"},
    };
    for (const auto& c : cases) {
        const bool isChunked = std::string(c.transfer).find("hunked") != std::string::npos;
        for (std::size_t step : {std::size_t(0), std::size_t(1), std::size_t(2), std::size_t(13)}) {
            const Decoded d = decode(c.transfer, c.content, c.body, step);
            EXPECT_EQ(d.document, c.document) << c.name << ", pieces of " << step;
            EXPECT_TRUE(d.complete) << c.name << ", pieces of " << step;
            EXPECT_LE(d.largestPiece, 8192u) << c.name;
            EXPECT_EQ(d.last, isChunked ? Outcome::Finished : Outcome::More) << c.name;
        }
    }
}

// A coding not known here leaves the body as it was sent, codings under it included.
TEST(BodyDecoder, UnknownCodingPassesTheBodyThrough) {
    const std::string gzip = compressed(kPage, Wrapper::Gzip);
    EXPECT_EQ(decode("", "br", "opaque").document, "opaque");
    EXPECT_EQ(decode("", "gzip, br", gzip).document, gzip);
    EXPECT_EQ(decode("chunked", "br", chunked("opaque")).document, "opaque");
}

TEST(BodyDecoder, MalformedFramingAndBrokenCompressionAreRefused) {
    std::string corrupt = compressed(kPage, Wrapper::Gzip);
    corrupt[corrupt.size() / 2] ^= 0x55;
    corrupt[corrupt.size() / 2 + 1] ^= 0x55;
    struct {
        const char* name;
        const char* transfer;
        const char* content;
        std::string body;
        Outcome outcome;
    } cases[] = {
        {"size not hex", "chunked", "", "zz\r\nabc\r\n0\r\n\r\n", Outcome::BadChunk},
        {"empty size line", "chunked", "", "\r\nabc", Outcome::BadChunk},
        {"junk after the size", "chunked", "", "3 x\r\nabc\r\n0\r\n\r\n", Outcome::BadChunk},
        {"data longer than its size", "chunked", "", "3\r\nabcd\r\n0\r\n\r\n", Outcome::BadChunk},
        {"endless size line", "chunked", "", std::string(2000, '0'), Outcome::BadChunk},
        {"size past any body", "chunked", "", "1000000000000000\r\n", Outcome::BadChunk},
        {"not gzip at all", "", "gzip", "<html>plain text</html>", Outcome::BadCompression},
        {"corrupt gzip", "", "gzip", corrupt, Outcome::BadCompression},
        {"deflate that is not", "", "deflate", std::string(100, '\xff'), Outcome::BadCompression},
    };
    for (const auto& c : cases) {
        const Decoded d = decode(c.transfer, c.content, c.body);
        EXPECT_EQ(d.last, c.outcome) << c.name;
    }
    // Trailer lines without end: refused once they pass their bound.
    std::string trailers = "0\r\n";
    while (trailers.size() < BodyDecoder::MaxTrailerBytes + 2000)
        trailers += "X-Pad: " + std::string(100, 'p') + "\r\n";
    EXPECT_EQ(decode("chunked", "", trailers).last, Outcome::BadChunk);
    // More codings than any server applies.
    BodyDecoder decoder;
    EXPECT_FALSE(decoder.start("", "gzip, gzip, gzip, gzip, gzip"));
}

// A body cut short is not whole: before its last chunk, inside a compressed stream, or with
// only the first byte of a deflate stream.
TEST(BodyDecoder, BodyCutShortIsNotComplete) {
    const std::string gzip = compressed(kPage, Wrapper::Gzip);
    EXPECT_FALSE(decode("chunked", "", chunked(kPage).substr(0, 100)).complete);
    EXPECT_FALSE(decode("chunked", "", "0\r\n").complete);
    EXPECT_FALSE(decode("", "gzip", gzip.substr(0, gzip.size() - 4)).complete);
    EXPECT_FALSE(decode("", "deflate", compressed(kPage, Wrapper::Zlib).substr(0, 1)).complete);
    EXPECT_TRUE(decode("", "gzip", "").complete) << "no body at all is an empty document";
}

// Decoding stops at once when the sink says the request has ended: a body that inflates to far
// more than its owner takes never inflates further than one piece past the point of refusal.
TEST(BodyDecoder, SinkStopsADecompressionBomb) {
    const std::string bomb = compressed(std::string(20 << 20, '\0'), Wrapper::Gzip, 9);
    ASSERT_LT(bomb.size(), 50'000u);
    BodyDecoder decoder;
    ASSERT_TRUE(decoder.start("", "gzip"));
    std::size_t taken = 0;
    const Outcome outcome = decoder.feed(bomb, false, [&taken](std::string_view piece, bool) {
        taken += piece.size();
        return taken < 1'000'000;
    });
    EXPECT_EQ(outcome, Outcome::Stopped);
    EXPECT_LT(taken, 1'000'000u + 8192u);
}
