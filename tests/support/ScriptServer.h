#pragma once
// A scriptable TCP server on 127.0.0.1 for tests of network clients.
//
// It listens on a port chosen by the system and serves every accepted connection on a thread of
// its own, so the client under test keeps the test's main thread and its event loop. Each
// connection follows one Reply script: read the request (up to and including the blank line
// that ends its head, then a body of a given length), record the bytes, then send the given
// bytes cut into pieces at given offsets with pauses in between; optionally close early (mid
// body) or never answer at all. After the script the server closes the connection.
//
// Replies are taken in order, one per connection; the last one is used again for any further
// connection (so one Reply serves any number of identical requests). A handler, when set,
// decides the reply from the request head instead. A connection counts from its first byte
// (unless its reply sends without reading): one that a client opened ahead of a request and
// closed unused is not counted, recorded or answered.
//
//     ScriptServer server;
//     server.addReply(ScriptServer::Reply::whole("HTTP/1.0 200 OK\r\n\r\nhello"));
//     client.URL = server.url("/x");
//     ...
//     EXPECT_EQ(server.requests().at(0).substr(0, 17), "GET /x HTTP/1.0\r\n");
//
// Tests wait for the client through the event loop (EventWait.h); the server itself never
// touches the event loop. Everything here is safe to call from the test thread while
// connections are served.

#include "LoopbackListener.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vornak::test {

class ScriptServer {
  public:
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);

    struct Reply {
        std::string bytes;                // what to send
        std::vector<std::size_t> splitAt; // offsets where a new piece (a separate send) begins
        std::chrono::milliseconds firstDelay{0}; // before the first piece
        std::chrono::milliseconds gap{2};        // between pieces, so they arrive apart
        std::size_t closeAfter = npos;           // close after sending this many bytes
        bool resetAtEnd = false;           // end with a connection reset (RST) instead of a close
        bool neverAnswer = false;          // read the request, send nothing, hold the line open
        bool keepOpen = false;             // after sending, hold the line open instead of closing
        bool readRequest = true;           // false: send at once without reading anything
        std::size_t requestBodyLength = 0; // request body bytes to read after the head

        static Reply whole(std::string bytes);
        // Cut before each of the given offsets.
        static Reply pieces(std::string bytes, std::vector<std::size_t> splitAt);
        // One byte per send.
        static Reply bytewise(std::string bytes);
        static Reply silent(); // never answers
    };
    // Decides the reply from the request head (the bytes up to and including the blank line).
    using Handler = std::function<Reply(const std::string& requestHead)>;

    // Listening when constructed, on `address` (any 127.x.y.z address is this machine).
    explicit ScriptServer(const std::string& address = "127.0.0.1");
    ~ScriptServer(); // stops serving and joins every thread, also mid-script
    ScriptServer(const ScriptServer&) = delete;
    ScriptServer& operator=(const ScriptServer&) = delete;

    void addReply(Reply reply);
    void setHandler(Handler handler);

    std::uint16_t port() const { return m_listener.port(); }
    const std::string& address() const { return m_address; }
    std::string hostPort() const;                   // "127.0.0.1:PORT"
    std::string url(const std::string& path) const; // "http://127.0.0.1:PORT" + path

    // The bytes received on each connection so far (head and body), in the order counted.
    std::vector<std::string> requests() const;
    std::size_t connectionCount() const;
    // Every connection accepted so far, those that never sent a byte included.
    std::size_t acceptedCount() const;
    // Connections whose script has finished and which the server has closed.
    std::size_t finishedCount() const;

    // Stop accepting and end every connection now. The destructor calls it.
    void stop();

  private:
    void serve(int fd);
    bool nextReplyReadsRequest() const;
    std::size_t claimPlace(); // the next place in the order of connections
    // Wait up to `timeout` for the stop signal; true when stopping.
    bool sleepUnlessStopped(std::chrono::milliseconds timeout) const;
    Reply replyFor(std::size_t index, const std::string& head);
    void record(std::size_t index, const char* data, std::size_t len);

    std::string m_address;

    mutable std::mutex m_mutex;
    std::vector<Reply> m_replies;
    Handler m_handler;
    std::vector<std::string> m_requests;
    std::size_t m_finished = 0;

    LoopbackListener m_listener; // last: accepts only once everything above is in place
};

} // namespace vornak::test
