#pragma once
// A small HTTP/1.1 static-file server for tests whose answers come back late and out of order.
//
// It serves a directory on a loopback address at a port the system chose, a thread per
// connection, so any number of connections may be open at once. HTTP/1.1 connections stay open
// for the next request (keep-alive) until the client closes them or asks "Connection: close";
// an HTTP/1.0 request gets its answer and the connection closes. Before each answer the server
// waits a random time drawn from a generator seeded by the test (0 to maxDelay), so that
// answers on different connections overtake each other. Bodies carry a Content-Length; with
// chunkEvery N, every Nth answer to an HTTP/1.1 GET is sent chunked instead.
//
// GET and HEAD; "/" and a path ending in "/" serve the directory's index.html; a missing file is
// 404; a path with a ".." segment is 400; another method is 501. Content-Type by extension
// (.html text/html, .jpg/.jpeg image/jpeg, .gif image/gif, anything else
// application/octet-stream). A path may be given a status of its own (an error page) or a
// redirect.
//
// Bounded: every wait for the client ends after idleTimeout, and stop() (the destructor) wakes
// and joins every thread, so a misbehaving client never hangs a test.
//
//     JitterServer server(siteDir, {.seed = 7});
//     ... crawl server.url("/index.html") ...
//     EXPECT_LE(server.mostOpenAtOnce(), 6u);

#include "LoopbackListener.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace vornak::test {

struct JitterServerOptions {
    std::string address = "127.0.0.1";
    unsigned seed = 1;
    std::chrono::milliseconds maxDelay{30};
    unsigned chunkEvery = 3; // 0: never chunked
    std::chrono::milliseconds idleTimeout{10000};
};

class JitterServer {
  public:
    using Options = JitterServerOptions;

    // One request as received.
    struct Request {
        std::string line;           // "GET /a.html HTTP/1.1"
        std::size_t connection = 0; // the connection it came on, numbered from 0 as accepted
        int status = 0;             // the status it was answered with
    };

    // Listening when constructed; serves the files below `root`.
    explicit JitterServer(std::string root, Options options = {});
    ~JitterServer(); // stop()
    JitterServer(const JitterServer&) = delete;
    JitterServer& operator=(const JitterServer&) = delete;

    // `path` (as in the request line, without a query) is answered with `status` and a short
    // HTML body, whatever the directory holds.
    void setStatus(const std::string& path, int status);
    // `from` is answered with 302 and "Location: <to>".
    void addRedirect(const std::string& from, const std::string& to);

    std::uint16_t port() const { return m_listener.port(); }
    std::string baseUrl() const;                    // "http://127.0.0.1:PORT"
    std::string url(const std::string& path) const; // baseUrl() + path

    // Every request answered or being answered so far, in the order received.
    std::vector<Request> requests() const;
    std::vector<std::string> requestLines() const;
    std::size_t connectionsAccepted() const;
    // The most connections that were open at the same moment since the server started, or
    // since restartOpenCount() (which starts from those open now). A connection counts from
    // its accept until the client closes it.
    std::size_t mostOpenAtOnce() const;
    void restartOpenCount();

    // Stop accepting, end every connection now and join every thread.
    void stop();

  private:
    struct Answer;

    void opened(int fd); // on the accept thread, before the connection is served
    void serve(int fd, std::size_t connection);
    // Reads until `buffer` holds a whole request head; false on close, time-out or stop.
    bool readHead(int fd, std::string& buffer) const;
    Answer answerFor(const std::string& method, const std::string& target);
    bool sendAnswer(int fd, const Answer& answer, bool head, bool chunked, bool keepAlive) const;
    bool sendAll(int fd, const std::string& bytes) const;
    // Waits `delay` before an answer; false when the client closed meanwhile or on stop.
    bool holdBack(int fd, std::chrono::milliseconds delay) const;
    std::chrono::milliseconds nextDelay();
    bool nextIsChunked();
    std::size_t record(std::string line, std::size_t connection);
    void recordStatus(std::size_t index, int status);
    std::size_t openNow() const; // with m_mutex held
    void closeConnection(int fd);

    std::string m_root;
    Options m_options;

    mutable std::mutex m_mutex;
    std::mt19937 m_random;
    std::map<std::string, int> m_statuses;
    std::map<std::string, std::string> m_redirects;
    std::vector<Request> m_requests;
    std::set<int> m_openFds;
    std::size_t m_mostOpen = 0;
    std::size_t m_answers = 0; // GET answers to HTTP/1.1 requests, for the chunked turn

    LoopbackListener m_listener; // last: accepts only once everything above is in place
};

} // namespace vornak::test
