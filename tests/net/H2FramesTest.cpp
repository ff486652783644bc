// The HTTP/2 connection reading what a server sends, frame by frame: a connection started as
// right after a handshake that picked h2, two exchanges on it (streams 1 and 3), and a server's
// bytes fed in. Each case names what the server does and how the first stream ends.
#include "net/H2Connection.h"
#include "net/HttpCli.h"
#include "platform/MessagePump.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

using namespace vornak::net;

namespace {

// ---- A server's frames, written out by hand.

std::string frame(int type, int flags, std::uint32_t stream, const std::string& payload) {
    // Builds an HTTP/2 frame. The 9-byte header holds the payload size as 24 bits, most
    // significant byte first, then the type byte, the flags byte and the 32-bit stream id, and the
    // payload follows. For example, frame(Data, EndStream, 1, "lo") gives 00 00 02, 00, 01, 00 00
    // 00 01 and then "lo".
    std::string f;
    const std::size_t n = payload.size();
    f += static_cast<char>((n >> 16) & 0xff);
    f += static_cast<char>((n >> 8) & 0xff);
    f += static_cast<char>(n & 0xff);
    f += static_cast<char>(type);
    f += static_cast<char>(flags);
    // The stream id is written most significant byte first, like every number on the wire.
    for (int shift = 24; shift >= 0; shift -= 8)
        f += static_cast<char>((stream >> shift) & 0xff);
    return f + payload;
}

// Four bytes, most significant first, for the fixed fields the cases fill by hand: GOAWAY's last
// stream and error code, RST_STREAM's code, WINDOW_UPDATE's increment, a SETTINGS value and
// PUSH_PROMISE's promised id. be32(7) gives 00 00 00 07.
std::string be32(std::uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
            static_cast<char>(v)};
}

// Frame type codes as the HTTP/2 standard numbers them; type 2 has no case here.
enum : int {
    Data = 0,
    Headers = 1,
    Rst = 3,
    Settings = 4,
    Push = 5,
    Ping = 6,
    GoAway = 7,
    WindowUpdate = 8,
    Continuation = 9
};
// Flag bits. A HEADERS frame without EndHeaders must be followed by CONTINUATION frames on the
// same stream until one carries it.
enum : int { EndStream = 1, EndHeaders = 4 };

// HPACK: a field by the static table's name index (added to the table) or a new name (not
// added), value under 128 bytes.
std::string field(int nameIndex, const std::string& value) {
    // 0x40 with the index in its low six bits asks the decoder to add the field to its table, so
    // the index must stay under 64. The value length is one byte with the top bit clear, so the
    // value is not Huffman-coded and stays under 128 bytes. field(kContentLength, "5") gives 0x5c
    // 0x01 '5'.
    return std::string(1, static_cast<char>(0x40 | nameIndex)) + static_cast<char>(value.size()) +
           value;
}
std::string newField(const std::string& name, const std::string& value) {
    // The zero first byte sends a literal with a new name that the decoder does not index. The
    // name and value lengths are each one byte, so each must be under 128.
    return std::string(1, '\0') + static_cast<char>(name.size()) + name +
           static_cast<char>(value.size()) + value;
}
const std::string kStatus200 = "\x88";
// Written as a literal with a new name, so this status leaves the decoder's table as it was.
const std::string kStatus302 = newField(":status", "302");
constexpr int kContentLength = 28, kContentType = 31, kContentEncoding = 26, kLocation = 46;

std::string gzipped(const std::string& text) {
    z_stream z{};
    // windowBits 31 (15 + 16) makes zlib write a gzip wrapper rather than a zlib one, matching
    // "content-encoding: gzip". Level 9, memLevel 8.
    deflateInit2(&z, 9, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
    // One Z_FINISH call with no loop needs the whole output to fit. The input plus 128 bytes gives
    // that room for the repetitive texts used here.
    std::string out(text.size() + 128, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z.avail_in = static_cast<uInt>(text.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    // total_out is the compressed size; trimming drops the unused room.
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Joins `times` copies of s; zero or fewer gives an empty string.
std::string repeat(const std::string& s, int times) {
    std::string out;
    for (int i = 0; i < times; ++i)
        out += s;
    return out;
}

// What the owner was told when a stream ended. The Response is copied so it can be checked after
// the connection has moved on.
struct Ended {
    H2Connection::Ending ending;
    Response response;
    std::string next;
};

// Records ends by exchange address. A second end for the same exchange would overwrite the first,
// so count() == 1 shows that an end came, not how many.
class Recorder : public H2Connection::Owner {
  public:
    std::map<const Exchange*, Ended> ended;
    bool closed = false;
    void h2Opened(H2Connection&) override {}
    void h2StreamEnded(H2Connection&, Exchange& exchange, H2Connection::Ending ending,
                       const Response& response, const std::string& next) override {
        ended[&exchange] = {ending, response, next};
    }
    void h2Closed(H2Connection&) override { closed = true; }
};

// One server behaviour. doneError 0 means the exchange ended without error; connectionEnds says
// whether h2Closed must have been called.
struct Case {
    const char* name;
    std::string server; // after the server's SETTINGS
    H2Connection::Ending ending;
    std::uint16_t doneError;
    bool connectionEnds;
};

// "picture bytes " is 14 bytes, so 300 copies make 4200 bytes, a text whose decoded form is known
// exactly.
const std::string kPicture = repeat("picture bytes ", 300);

std::vector<Case> cases() {
    // Compressed once here and shared by the gzip case.
    const std::string gz = gzipped(kPicture);
    // All cases aim at stream 1, which is `get`. "hel" plus "lo" matches content-length 5, while
    // "short" falls 5 bytes under 10. A GOAWAY with last stream 0, or an RST_STREAM before any
    // head, means nothing was answered, so the exchange is retried. An increment of 0x7fffffff on
    // top of the initial 65535-byte connection window passes 2^31-1. Each of the 30000 PINGs is
    // owed a 17-byte ACK, 510000 bytes in all, which stays under the 1 MiB output check below.
    return {
        {"whole answer",
         frame(Headers, EndHeaders, 1,
               kStatus200 + field(kContentLength, "5") + field(kContentType, "Image/JPEG")) +
             frame(Data, 0, 1, "hel") + frame(Data, EndStream, 1, "lo"),
         H2Connection::Ending::Whole, 0, false},
        {"gzip body decoded",
         frame(Headers, EndHeaders, 1, kStatus200 + field(kContentEncoding, "gzip")) +
             frame(Data, EndStream, 1, gz),
         H2Connection::Ending::Whole, 0, false},
        {"relocation", frame(Headers, EndHeaders, 1, kStatus302 + field(kLocation, "/new")),
         H2Connection::Ending::Relocated, 0, false},
        {"relocation to another scheme refused",
         frame(Headers, EndHeaders, 1, kStatus302 + field(kLocation, "ftp://x/")),
         H2Connection::Ending::Failed, httpErrRelocationRefused, false},
        {"GOAWAY before any answer: asked again", frame(GoAway, 0, 0, be32(0) + be32(0)),
         H2Connection::Ending::Retry, httpErrIncomplete, true},
        {"RST_STREAM before any answer: asked again", frame(Rst, 0, 1, be32(7)),
         H2Connection::Ending::Retry, httpErrIncomplete, false},
        {"RST_STREAM mid-body",
         frame(Headers, EndHeaders, 1, kStatus200) + frame(Data, 0, 1, "half") +
             frame(Rst, 0, 1, be32(2)),
         H2Connection::Ending::Failed, httpErrIncomplete, false},
        {"body shorter than its length",
         frame(Headers, EndHeaders, 1, kStatus200 + field(kContentLength, "10")) +
             frame(Data, EndStream, 1, "short"),
         H2Connection::Ending::Failed, httpErrIncomplete, false},
        {"more head lines than a head may have",
         frame(Headers, EndHeaders, 1, kStatus200 + repeat(newField("a", "b"), 1200)),
         H2Connection::Ending::Failed, httpErrHeadTooLarge, false},
        // One big table entry named again and again: a few bytes that inflate past the bound.
        {"HPACK bomb",
         frame(Headers, 0, 1, kStatus200 + "\x40\x01x\x7f\xb9\x16" + std::string(3000, 'y')) +
             frame(Continuation, EndHeaders, 1, std::string(3000, '\xbe')),
         H2Connection::Ending::Failed, httpErrHeadTooLarge, false},
        {"CONTINUATION flood",
         frame(Headers, 0, 1, kStatus200) +
             repeat(frame(Continuation, 0, 1, newField("a", "b")), 200),
         H2Connection::Ending::Failed, httpErrBadResponse, true},
        {"window overflow",
         frame(Headers, EndHeaders, 1, kStatus200) + frame(WindowUpdate, 0, 0, be32(0x7fffffff)),
         H2Connection::Ending::Failed, httpErrBadResponse, true},
        // Pushed streams are refused; the stream that asked goes on.
        {"push promise refused",
         frame(Push, EndHeaders, 1, be32(2) + kStatus200) +
             frame(Headers, EndHeaders | EndStream, 1, kStatus200),
         H2Connection::Ending::Whole, 0, false},
        // Pings whose answers are never read pile up to the library's bound.
        {"PING flood",
         frame(Headers, EndHeaders, 1, kStatus200) + repeat(frame(Ping, 0, 0, "12345678"), 30000),
         H2Connection::Ending::Failed, httpErrBadResponse, true},
        {"SETTINGS flood", repeat(frame(Settings, 0, 0, "\x00\x03" + be32(100)), 30000),
         H2Connection::Ending::Retry, httpErrIncomplete, true},
    };
}

} // namespace

TEST(H2Frames, EachServerMoveEndsTheStreamAsItShould) {
    for (const Case& c : cases()) {
        // Labels every failure with the case being run.
        SCOPED_TRACE(c.name);
        Recorder owner;
        ClientOptions options;
        options.SecureSites = true;
        options.KeepAlive = true;
        Exchange get({.url = "https://site.example/a.jpg"});
        Exchange other({.url = "https://site.example/b.jpg"});
        TMemoryStream body;
        get.setBody(&body);
        // The connection is built for the same https site both exchanges name.
        H2Connection connection(owner, options, SiteOf("https://site.example/", true), 4);
        // From here the test drives the connection only through feed(), and reads what it would
        // send with takeOutput().
        connection.startWithoutSocket();
        // The first exchange carried takes stream 1 and the second takes stream 3, which is what
        // the cases' stream ids assume.
        ASSERT_TRUE(connection.carry(get, get.request().url, true));
        ASSERT_TRUE(connection.carry(other, other.request().url, true));
        // Every case opens with an empty SETTINGS frame as the server's preface, so Case::server
        // holds only what comes after it.
        const std::string bytes = frame(Settings, 0, 0, "") + c.server;
        connection.feed(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
        // Lets queued work run before the checks, so an end the connection defers still reaches
        // the Recorder.
        vornak::platform::processMessages();

        ASSERT_EQ(owner.ended.count(&get), 1u);
        const Ended& ended = owner.ended[&get];
        EXPECT_EQ(ended.ending, c.ending);
        EXPECT_EQ(ended.response.doneError, c.doneError) << ended.response.reason;
        EXPECT_EQ(owner.closed, c.connectionEnds);
        // A failed end must carry a reason text as well as the code.
        if (c.doneError != 0) {
            EXPECT_FALSE(ended.response.reason.empty());
        }
        // takeOutput() drains what the connection owes the server. Even the flood cases must leave
        // less than 1 MiB.
        EXPECT_LT(connection.takeOutput().size(), 1u << 20) << "what is owed stays bounded";
        // Detaches both exchanges before this pass's locals are destroyed.
        connection.drop(get);
        connection.drop(other);
    }
}

// What a whole answer leaves: the status with its standard text, the type lower-cased, the
// lengths as sent and as decoded, the head lines, and the document itself.
TEST(H2Frames, AnswerFillsTheResponse) {
    // The same answer is sent once plain and once gzip-encoded.
    for (const bool compressed : {false, true}) {
        SCOPED_TRACE(compressed ? "gzip" : "plain");
        Recorder owner;
        ClientOptions options;
        options.SecureSites = true;
        Exchange get({.url = "https://site.example/a.jpg"});
        TMemoryStream body;
        get.setBody(&body);
        std::string seen;
        // Collects what onData hands out. In the gzip pass it must equal kPicture, so onData gets
        // decoded bytes, not wire bytes.
        get.onData = [&seen](Exchange&, const char* data, std::size_t len) {
            seen.append(data, len);
        };
        H2Connection connection(owner, options, SiteOf("https://site.example/", true), 4);
        connection.startWithoutSocket();
        ASSERT_TRUE(connection.carry(get, get.request().url, true));
        const std::string sent = compressed ? gzipped(kPicture) : kPicture;
        std::string head = kStatus200 + field(kContentType, "Image/JPEG") +
                           field(kContentLength, std::to_string(sent.size()));
        if (compressed) head += field(kContentEncoding, "gzip");
        // The whole body goes in one DATA frame. The plain text is 4200 bytes, under HTTP/2's
        // default 16384-byte frame limit.
        const std::string bytes = frame(Settings, 0, 0, "") + frame(Headers, EndHeaders, 1, head) +
                                  frame(Data, EndStream, 1, sent);
        connection.feed(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
        vornak::platform::processMessages();
        ASSERT_EQ(owner.ended.count(&get), 1u);
        const Response& r = owner.ended[&get].response;
        EXPECT_EQ(r.doneError, 0) << r.reason;
        EXPECT_EQ(r.code, 200);
        EXPECT_EQ(r.reason, "OK");
        EXPECT_EQ(r.contentType, "image/jpeg");
        // bodyLength and received both count wire bytes, while decoded is 4200 in both passes.
        EXPECT_EQ(r.bodyLength, static_cast<std::int64_t>(sent.size()));
        EXPECT_EQ(r.received, static_cast<std::int64_t>(sent.size()));
        EXPECT_EQ(r.decoded, static_cast<std::int64_t>(kPicture.size()));
        ASSERT_GE(r.head.size(), 3u);
        EXPECT_EQ(r.head[0], "HTTP/2 200 OK");
        // The head line keeps the value as sent ("Image/JPEG"); only contentType is lower-cased.
        EXPECT_EQ(r.head[1], "content-type: Image/JPEG");
        EXPECT_TRUE(body.data() == kPicture);
        EXPECT_TRUE(seen == kPicture);
    }
}
