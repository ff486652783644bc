// The jitter server the sameness tests crawl, checked with a raw socket before it is relied
// on: its answers are framed right (a length or chunks, nothing after a HEAD), a connection
// carries one request after another, HTTP/1.0 closes, and it counts what it saw.

#include "JitterServer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;
using vornak::test::JitterServer;

namespace {

// One answer cut from the byte stream; complete stays false when the connection ends or a read
// times out before the whole answer is in.
struct Answer {
    std::string statusLine;
    std::string head; // the header lines
    std::string body;
    bool chunked = false;
    bool complete = false; // the whole answer arrived
};

// A client connection to the server; every read gives up after five seconds.
class RawClient {
  public:
    // A failed connect is kept in m_connected instead of failing the test here, so each test
    // checks connected() itself; the socket is kept either way and closed by the destructor.
    explicit RawClient(std::uint16_t port) {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        // With SO_RCVTIMEO set, recv returns -1 after five seconds without data, which fill()
        // treats like a close, so a stalled server gives an incomplete Answer instead of a hung
        // test.
        timeval limit{5, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        ::inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
        m_connected = ::connect(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    }
    ~RawClient() { close(); }
    // Setting m_fd to -1 makes a second close() a no-op, so a client closed early (as a1 below) is
    // not closed again by its destructor.
    void close() {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = -1;
    }
    bool connected() const { return m_connected; }

    // MSG_NOSIGNAL makes a send on a connection the server has closed return an error instead of
    // raising SIGPIPE in the test process; the ASSERT only leaves this method, not the calling
    // test.
    void send(const std::string& bytes) {
        ASSERT_EQ(::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(bytes.size()));
    }

    // The next answer; a HEAD's has no body whatever its head says.
    Answer read(bool head = false) {
        Answer a;
        std::size_t end;
        // Bytes after the blank line stay in m_buffer, so an answer that arrived with the previous
        // one's tail is still found by the next read().
        while ((end = m_buffer.find("\r\n\r\n")) == std::string::npos)
            if (!fill()) return a;
        a.statusLine = m_buffer.substr(0, m_buffer.find("\r\n"));
        // The head keeps the status line and the last header's CRLF (end + 2), so every header
        // line, the last included, can be matched as "Name: value\r\n"; erasing end + 4 also drops
        // the blank line.
        a.head = m_buffer.substr(0, end + 2);
        m_buffer.erase(0, end + 4);
        a.chunked = a.head.find("Transfer-Encoding: chunked\r\n") != std::string::npos;
        if (head) {
            a.complete = true;
        } else if (a.chunked) {
            a.complete = readChunks(a.body);
        } else {
            // 16 is the length of "Content-Length: "; strtoul stops at the "\r", so
            // "Content-Length: 18\r\n" gives 18, and an answer without the header is read as
            // having no body.
            const std::size_t at = a.head.find("Content-Length: ");
            const std::size_t length =
                at == std::string::npos ? 0 : std::strtoul(a.head.c_str() + at + 16, nullptr, 10);
            a.complete = take(length, a.body);
        }
        return a;
    }

    // True when the server closed the connection (and sent nothing more).
    bool closedByServer() { return m_buffer.empty() && !fill(); }
    // Bytes received beyond the last answer read; anything left here was sent after an answer's
    // end.
    std::size_t unread() const { return m_buffer.size(); }

  private:
    // Returns false on a close (0), an error, or the receive timeout (-1), all alike.
    bool fill() {
        char chunk[4096];
        const ssize_t n = ::recv(m_fd, chunk, sizeof chunk, 0);
        if (n <= 0) return false;
        m_buffer.append(chunk, static_cast<std::size_t>(n));
        return true;
    }
    bool take(std::size_t n, std::string& out) {
        while (m_buffer.size() < n)
            if (!fill()) return false;
        out += m_buffer.substr(0, n);
        m_buffer.erase(0, n);
        return true;
    }
    // Each chunk is a hex size line, that many bytes, then CRLF; "a\r\n" announces 10 bytes. After
    // the zero-size chunk a bare CRLF must follow, so a trailer header makes this return false.
    bool readChunks(std::string& out) {
        for (;;) {
            std::size_t eol;
            while ((eol = m_buffer.find("\r\n")) == std::string::npos)
                if (!fill()) return false;
            const std::size_t size = std::strtoul(m_buffer.c_str(), nullptr, 16);
            m_buffer.erase(0, eol + 2);
            std::string crlf;
            if (!take(size, out) || !take(2, crlf) || crlf != "\r\n") return false;
            // Tested only after the CRLF is taken, so the terminating "0\r\n\r\n" is consumed
            // whole and unread() stays 0.
            if (size == 0) return true;
        }
    }

    int m_fd = -1;
    bool m_connected = false;
    std::string m_buffer;
};

class JitterServerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id keeps concurrent test processes apart; remove_all first clears what an
        // earlier crashed run left.
        root = fs::temp_directory_path() / ("vornak-jitter-" + std::to_string(::getpid()));
        fs::remove_all(root);
        fs::create_directories(root / "d");
        std::ofstream(root / "index.html", std::ios::binary) << "<html>front</html>";
        std::ofstream(root / "d" / "index.html", std::ios::binary) << "<html>d</html>";
        std::ofstream(root / "pic.jpg", std::ios::binary) << large;
        std::ofstream(root / "pic.gif", std::ios::binary) << "GIF89a";
    }
    void TearDown() override { fs::remove_all(root); }

    fs::path root;
    // 5003 bytes, enough for a chunked answer to need several chunks.
    const std::string large = std::string(5000, 'x') + "end"; // several chunks
};

TEST_F(JitterServerTest, AnswersOneRequestAfterAnotherOnAConnection) {
    JitterServer::Options options;
    // No delay keeps the ten requests fast; with chunkEvery at 2 the expected chunked column marks
    // the second, fourth, sixth and eighth GET, the HEAD not counted.
    options.maxDelay = std::chrono::milliseconds(0);
    options.chunkEvery = 2;
    JitterServer server(root.string(), options);
    server.setStatus("/broken.html", 500);
    server.addRedirect("/old.html", "/index.html");
    RawClient client(server.port());
    ASSERT_TRUE(client.connected());

    struct Case {
        const char* request; // the target of a HTTP/1.1 request
        const char* method;
        const char* statusLine;
        const char* type;
        std::string body; // what a GET receives
        bool chunked;     // every second GET answer
    };
    // Order matters: which answers are chunked follows each GET's place on this one connection,
    // and the checks on requests[2] and requests[9] index into this list.
    const std::vector<Case> cases = {
        {"/pic.jpg", "GET", "HTTP/1.1 200 OK", "image/jpeg", large, false},
        {"/pic.jpg", "GET", "HTTP/1.1 200 OK", "image/jpeg", large, true},
        {"/pic.jpg", "HEAD", "HTTP/1.1 200 OK", "image/jpeg", "", false},
        {"/", "GET", "HTTP/1.1 200 OK", "text/html", "<html>front</html>", false},
        {"/d/", "GET", "HTTP/1.1 200 OK", "text/html", "<html>d</html>", true},
        {"/pic.gif?x=1", "GET", "HTTP/1.1 200 OK", "image/gif", "GIF89a", false},
        {"/missing.gif", "GET", "HTTP/1.1 404 Not Found", "text/html", "", true},
        {"/d/../index.html", "GET", "HTTP/1.1 400 Bad Request", "text/html", "", false},
        {"/broken.html", "GET", "HTTP/1.1 500 Internal Server Error", "text/html", "", true},
        {"/old.html", "GET", "HTTP/1.1 302 Found", "text/html", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.request);
        client.send(std::string(c.method) + " " + c.request + " HTTP/1.1\r\nHost: x\r\n\r\n");
        // For a HEAD, read() must not wait for the body its Content-Length announces, or it would
        // time out.
        const Answer a = client.read(std::string(c.method) == "HEAD");
        ASSERT_TRUE(a.complete) << a.head;
        EXPECT_EQ(a.statusLine, c.statusLine);
        EXPECT_NE(a.head.find(std::string("Content-Type: ") + c.type + "\r\n"), std::string::npos)
            << a.head;
        EXPECT_EQ(a.chunked, c.chunked);
        // Cases with an empty body leave the error answers' bodies unchecked.
        if (!c.body.empty()) {
            EXPECT_EQ(a.body, c.body);
        }
    }
    EXPECT_EQ(client.unread(), 0u) << "nothing follows an answer, nor a HEAD's head";
    // One accepted connection proves all ten requests shared it.
    EXPECT_EQ(server.connectionsAccepted(), 1u);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), cases.size());
    EXPECT_EQ(requests[2].line, "HEAD /pic.jpg HTTP/1.1");
    EXPECT_EQ(requests[9].status, 302);
    // The first accepted connection is numbered 0.
    EXPECT_EQ(requests[9].connection, 0u);
}

TEST_F(JitterServerTest, Http10ClosesAndConnectionsAreCounted) {
    JitterServer::Options options;
    options.maxDelay = std::chrono::milliseconds(0);
    JitterServer server(root.string(), options);
    RawClient old(server.port());
    // An HTTP/1.0 request without a Host line; the server must answer it and then close.
    old.send("GET /index.html HTTP/1.0\r\n\r\n");
    const Answer a = old.read();
    EXPECT_TRUE(a.complete);
    EXPECT_NE(a.head.find("Connection: close\r\n"), std::string::npos) << a.head;
    // Only true once the whole answer was taken, since leftover bytes in the buffer count as not
    // closed.
    EXPECT_TRUE(old.closedByServer());

    // Three open at once, then one closed and the next opened: never more than three.
    {
        RawClient a1(server.port()), a2(server.port()), a3(server.port());
        // a1 is closed before a4 is opened, so no more than three of these are open at one moment.
        a1.close();
        RawClient a4(server.port());
        for (RawClient* c : {&a2, &a3, &a4}) {
            c->send("GET /pic.gif HTTP/1.1\r\n\r\n");
            EXPECT_TRUE(c->read().complete);
        }
    }
    // Five: old plus a1 to a4.
    EXPECT_EQ(server.connectionsAccepted(), 5u);
    EXPECT_EQ(server.mostOpenAtOnce(), 3u);
    // A client that never sends anything does not hold up stop().
    RawClient silent(server.port());
    server.stop();
    // stop() must have closed the idle connection; a close arriving later than five seconds would
    // also pass here, as the timeout counts as a close.
    EXPECT_TRUE(silent.closedByServer());
}

} // namespace
