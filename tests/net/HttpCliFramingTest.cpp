// Where an answer ends, and that an answer is used for the request it answers only: on a
// connection of its own (one request at a time) as on a kept one, the body ends at its
// Content-Length whatever follows and however long the server holds the line; an answer whose
// length is in doubt is refused at once; 204, 304 and HEAD answers have no body; an interim
// answer is passed over, a protocol switch nobody asked for is refused; and a second answer
// that arrives on an idle kept connection is never read as the next request's.
#include "net/HttpCli.h"

#include "EventWait.h"
#include "HttpRecorder.h"
#include "KeptServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

using namespace vornak::net;
using vornak::test::fetch;
using vornak::test::KeptServer;
using vornak::test::waitUntil;
using namespace std::chrono_literals;

namespace {

// A second answer, as a server out of step sends it.
const std::string kSmuggled = "HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\nsmuggle";

struct Framing {
    const char* name;
    std::string answer; // the server holds the line open after it
    std::string body;   // the document when the request succeeds
    std::uint16_t error = 0;
    THttpRequest kind = httpGET;
};

std::string lengthAnswer(const std::string& lengthLines, const std::string& rest = "hi") {
    return "HTTP/1.1 200 OK\r\n" + lengthLines + "\r\n" + rest;
}

const Framing kFramings[] = {
    {"bytes past the length", lengthAnswer("Content-Length: 10\r\n", "0123456789" + kSmuggled),
     "0123456789"},
    {"an HTTP/1.0 answer with a length", "HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhello",
     "hello"},
    {"a length of 0", lengthAnswer("Content-Length: 0\r\n", kSmuggled), ""},
    {"204 with bytes after its head", "HTTP/1.1 204 No Content\r\n\r\n\xFF\xD8\xFF\xE0junk", ""},
    {"304 with bytes after its head", "HTTP/1.1 304 Not Modified\r\n\r\n\xFF\xD8\xFF\xE0junk", ""},
    {"HEAD", lengthAnswer("Content-Length: 100\r\n", ""), "", 0, httpHEAD},
    {"100 Continue first", "HTTP/1.1 100 Continue\r\n\r\n" + lengthAnswer("Content-Length: 2\r\n"),
     "hi"},
    {"the same length twice", lengthAnswer("Content-Length: 2\r\nContent-Length: 2\r\n"), "hi"},
    {"a list of one length", lengthAnswer("Content-Length: 2, 2\r\n"), "hi"},
    {"two lengths", lengthAnswer("Content-Length: 2\r\nContent-Length: 50\r\n", "hi" + kSmuggled),
     "", httpErrBadLength},
    {"a list of two lengths", lengthAnswer("Content-Length: 50, 2\r\n", "hi" + kSmuggled), "",
     httpErrBadLength},
    {"a negative length", lengthAnswer("Content-Length: -1\r\n"), "", httpErrBadLength},
    {"a signed length", lengthAnswer("Content-Length: +2\r\n"), "", httpErrBadLength},
    {"a hexadecimal length", lengthAnswer("Content-Length: 0x2\r\n"), "", httpErrBadLength},
    {"an overflowing length", lengthAnswer("Content-Length: 99999999999999999999\r\n"), "",
     httpErrBadLength},
    {"an empty length", lengthAnswer("Content-Length: \r\n"), "", httpErrBadLength},
    {"a protocol switch nobody asked for",
     "HTTP/1.1 101 Switching Protocols\r\nUpgrade: other\r\n\r\n" +
         lengthAnswer("Content-Length: 2\r\n"),
     "", httpErrBadResponse},
};

} // namespace

// Each answer on a connection of its own (HTTP/1.0, KeepAlive off) and on a kept one, the
// server holding the line open afterwards: the request ends by the answer's own framing, with
// its document only, or fails at once when the framing is in doubt.
TEST(HttpCliFraming, AnAnswerEndsByItsOwnFramingOnEveryConnection) {
    for (const bool keepAlive : {false, true}) {
        for (const Framing& c : kFramings) {
            SCOPED_TRACE(std::string(c.name) +
                         (keepAlive ? ", kept connection" : ", one a request"));
            KeptServer server(
                [&c](const KeptServer::Asked&) { return KeptServer::Answer{c.answer}; });
            THttpCli http;
            http.KeepAlive = keepAlive;
            // Past this only a request that waits for a close would end (with a time-out).
            http.ReceiveTimeout = 3s;
            std::string body;
            ASSERT_TRUE(fetch(http, server.url("/a"), body, c.kind));
            EXPECT_EQ(http.DoneError(), c.error) << http.ResponseText();
            if (c.error == 0) {
                EXPECT_EQ(body, c.body);
            } else {
                EXPECT_EQ(http.ResponseCode(), 404);
                EXPECT_EQ(body.find("smuggle"), std::string::npos);
            }
        }
    }
}

// Without a length (and without chunks) the close still ends the body, on either connection.
TEST(HttpCliFraming, WithoutALengthTheCloseEndsTheBody) {
    for (const bool keepAlive : {false, true}) {
        SCOPED_TRACE(keepAlive ? "kept connection" : "one a request");
        KeptServer server([](const KeptServer::Asked&) {
            return KeptServer::Answer{"HTTP/1.0 200 OK\r\n\r\nuntil the close",
                                      KeptServer::Then::Close};
        });
        THttpCli http;
        http.KeepAlive = keepAlive;
        std::string body;
        ASSERT_TRUE(fetch(http, server.url("/a"), body));
        EXPECT_EQ(http.DoneError(), 0);
        EXPECT_EQ(body, "until the close");
    }
}

// The server sends something nobody asked for on the kept connection after a whole answer,
// and the client has not looked at the connection since (its owner was busy): the next
// request goes on a new connection, and gets its own answer.
TEST(HttpCliFraming, BytesOnAnIdleConnectionAreNeverTheNextAnswer) {
    const struct {
        const char* name;
        std::string stray;
    } cases[] = {
        {"a second answer", kSmuggled},
        {"a few bytes", "\r\nXY"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        KeptServer server([&c](const KeptServer::Asked& asked) {
            if (asked.connection == 0 && asked.request == 0)
                return KeptServer::Answer{lengthAnswer("Content-Length: 5\r\n", "first"),
                                          KeptServer::Then::Wait, c.stray, 10ms};
            return KeptServer::Answer{lengthAnswer("Content-Length: 6\r\n", "second")};
        });
        THttpCli http;
        http.KeepAlive = true;
        std::string body;
        ASSERT_TRUE(fetch(http, server.url("/a"), body));
        EXPECT_EQ(body, "first");
        // The stray bytes arrive while nothing runs the event loop.
        std::this_thread::sleep_for(100ms);
        ASSERT_TRUE(fetch(http, server.url("/b"), body));
        EXPECT_EQ(http.DoneError(), 0);
        EXPECT_EQ(body, "second");
        EXPECT_EQ(server.connections(), 2u);
    }
}
