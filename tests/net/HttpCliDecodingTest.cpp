// Bodies sent chunked or compressed reach the owner as the document they stand for, over a
// real connection: the stream and OnDocData get the decoded bytes, progress keeps counting the
// bytes as sent, and a body whose framing or compression is broken ends its request.
#include "net/HttpCli.h"

#include "Compress.h"
#include "EventWait.h"
#include "HttpRecorder.h"
#include "RandomBytes.h"
#include "ScriptServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

using namespace vornak::net;
using vornak::test::chunked;
using vornak::test::compressed;
using vornak::test::Recorder;
using vornak::test::ScriptServer;
using vornak::test::Wrapper;
using Reply = ScriptServer::Reply;
using namespace std::chrono_literals;

namespace {

const std::string kDocument =
    "<html>" + std::string(20000, 'a') + vornak::test::randomBytes(30000, 11) + "</html>";

// Notes the pieces written "held" and copies them only when told the writer is done with them,
// as the picture spool does: a piece that did not stay where it was shows up as wrong bytes.
class NotingStream final : public TStream {
  public:
    std::size_t Write(const void* data, std::size_t count) override {
        settle();
        m_data.append(static_cast<const char*>(data), count);
        return count;
    }
    std::size_t WriteHeld(const void* data, std::size_t count) override {
        ++heldWrites;
        m_noted.emplace_back(static_cast<const char*>(data), count);
        return count;
    }
    void EndHeldWrites() override { settle(); }
    std::size_t Read(void*, std::size_t) override { return 0; }
    void Seek(std::int64_t) override {}
    std::int64_t Position() const override { return Size(); }
    std::int64_t Size() const override { return static_cast<std::int64_t>(m_data.size()); }
    const std::string& data() {
        settle();
        return m_data;
    }
    int heldWrites = 0;

  private:
    void settle() {
        for (const std::string_view piece : m_noted)
            m_data.append(piece);
        m_noted.clear();
    }
    std::vector<std::string_view> m_noted;
    std::string m_data;
};

} // namespace

// The held writes stay for pieces that lie in the received bytes (a plain or only chunked
// body); inflated pieces are written as copies.
TEST(HttpCliDecoding, EncodedBodiesReachTheStreamDecoded) {
    const std::string gzip = compressed(kDocument, Wrapper::Gzip);
    struct Case {
        const char* name;
        std::string fields; // head fields after the status line
        std::string body;   // as sent
        std::int64_t bodyLength;
        bool keepOpen; // the server holds the line open after the body
        bool held;     // pieces are written held
    };
    const Case cases[] = {
        {"gzip with its length",
         "Content-Encoding: gzip\r\nContent-Length: " + std::to_string(gzip.size()) + "\r\n", gzip,
         static_cast<std::int64_t>(gzip.size()), false, false},
        {"raw deflate", "Content-Encoding: deflate\r\n", compressed(kDocument, Wrapper::Raw), -1,
         false, false},
        // The last chunk ends the request: nothing waits for a server that keeps the line.
        {"chunked, line kept open", "Transfer-Encoding: chunked\r\nContent-Length: 5\r\n",
         chunked(kDocument, {1000, 1, 17000}), -1, true, true},
        {"gzip sent chunked", "Transfer-Encoding: chunked\r\nContent-Encoding: gzip\r\n",
         chunked(gzip, {3, 5000}), -1, true, false},
        {"plain", "Content-Length: " + std::to_string(kDocument.size()) + "\r\n", kDocument,
         static_cast<std::int64_t>(kDocument.size()), false, true},
    };
    for (const Case& c : cases) {
        const std::string head = "HTTP/1.1 200 OK\r\n" + c.fields + "\r\n";
        // Whole, and cut inside the head, at its end and inside the body.
        const std::vector<std::vector<std::size_t>> splits = {
            {},
            {head.size() - 3, head.size() + 1, head.size() + 9},
            {head.size(), head.size() + 2}};
        for (const auto& split : splits) {
            SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(split.size()) + " cuts");
            ScriptServer server;
            Reply reply = Reply::pieces(head + c.body, split);
            reply.keepOpen = c.keepOpen;
            server.addReply(reply);
            THttpCli http;
            http.ReceiveTimeout = 60s; // far beyond the wait: only the body's end can end it
            Recorder rec(http);
            NotingStream stream;
            http.BodyStream = &stream;
            http.URL = server.url("/page.html");
            http.GetASync();
            ASSERT_TRUE(rec.waitDone());
            EXPECT_EQ(rec.doneError, 0) << http.ResponseText();
            EXPECT_TRUE(stream.data() == kDocument) << stream.data().size() << " bytes";
            EXPECT_TRUE(rec.body == kDocument);
            EXPECT_EQ(http.DecodedCount(), static_cast<std::int64_t>(kDocument.size()));
            EXPECT_EQ(http.RcvdCount(), static_cast<std::int64_t>(c.body.size()));
            EXPECT_EQ(http.BodyLength(), c.bodyLength);
            EXPECT_EQ(rec.count("DocBegin"), 1u);
            EXPECT_EQ(rec.count("DocEnd"), 1u);
            EXPECT_EQ(stream.heldWrites > 0, c.held);
        }
    }
}

TEST(HttpCliDecoding, BrokenFramingOrCompressionEndsTheRequest) {
    const std::string gzip = compressed(kDocument, Wrapper::Gzip);
    std::string corrupt = gzip;
    for (std::size_t i = corrupt.size() / 2; i < corrupt.size() / 2 + 8; ++i)
        corrupt[i] = static_cast<char>(corrupt[i] ^ 0x5A);
    struct Case {
        const char* name;
        std::string answer;
        std::size_t closeAfter;
        std::uint16_t error;
        const char* text;
    };
    const std::string chunkedHead = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    const std::string gzipHead = "HTTP/1.0 200 OK\r\nContent-Encoding: gzip\r\n\r\n";
    const std::string whole = chunkedHead + chunked(kDocument, {4000});
    const Case cases[] = {
        {"chunk size that is not hex", chunkedHead + "3\r\nabc\r\nnot hex\r\n", ScriptServer::npos,
         httpErrBadChunk, "Invalid chunked body"},
        {"chunk without its line end", chunkedHead + "3\r\nabcdef\r\n0\r\n\r\n", ScriptServer::npos,
         httpErrBadChunk, "Invalid chunked body"},
        {"corrupt gzip", gzipHead + corrupt, ScriptServer::npos, httpErrBadEncoding,
         "Invalid compressed body"},
        {"closed before the last chunk", whole, whole.size() - 7, httpErrIncomplete,
         "Connection closed before the whole document arrived"},
        {"closed inside the gzip stream", gzipHead + gzip, gzipHead.size() + gzip.size() / 2,
         httpErrIncomplete, "Connection closed before the whole document arrived"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptServer server;
        Reply reply = Reply::whole(c.answer);
        reply.closeAfter = c.closeAfter;
        reply.keepOpen = c.closeAfter == ScriptServer::npos;
        server.addReply(reply);
        THttpCli http;
        http.ReceiveTimeout = 60s;
        Recorder rec(http);
        http.URL = server.url("/page.html");
        http.GetASync();
        ASSERT_TRUE(rec.waitDone());
        EXPECT_EQ(rec.doneError, c.error);
        EXPECT_EQ(http.ResponseCode(), 404);
        EXPECT_EQ(http.ResponseText(), c.text);
    }
}
