#pragma once
// A loopback server that answers any number of requests per connection, each as the test's
// script says: what to send, then whether to wait for the next request, close or reset; and,
// when the script asks for it, bytes nobody asked for a little after the answer (a second
// answer on a connection that should be idle). It reads each request head and a body of its
// Content-Length, so a client that keeps the connection finds its next request answered on it.
// A thread per connection, so any number may be open at once. Every wait is bounded (ten
// seconds); the destructor wakes and joins every thread.
//
//     KeptServer server([](const KeptServer::Asked& asked) {
//         return KeptServer::Answer{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhi"};
//     });
//     client.URL = server.url("/a");

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vornak::test {

class KeptServer {
  public:
    enum class Then { Wait, Close, Reset };
    struct Answer {
        std::string bytes;
        Then then = Then::Wait;
        // Sent `strayAfter` after the answer unless the next request has come by then (0: in
        // the answer's own send).
        std::string stray{};
        std::chrono::milliseconds strayAfter{10};
    };
    // One request: `connection` numbers its connection in the order accepted, `request` the
    // request on it; `head` is the request head (up to and including the blank line).
    struct Asked {
        std::size_t connection = 0;
        std::size_t request = 0;
        std::string head;
    };
    using Script = std::function<Answer(const Asked& asked)>;
    using NumberedScript = std::function<Answer(std::size_t connection, std::size_t request)>;

    explicit KeptServer(Script script, const std::string& address = "127.0.0.1");
    explicit KeptServer(NumberedScript script);
    ~KeptServer();
    KeptServer(const KeptServer&) = delete;
    KeptServer& operator=(const KeptServer&) = delete;

    std::uint16_t port() const { return m_port; }
    std::string url(const std::string& path) const; // "http://ADDRESS:PORT" + path
    std::size_t connections() const;
    // Every request head received, in order.
    std::vector<std::string> heads() const;
    // The most connections open at the same moment (accepted, and not yet closed by either
    // side).
    std::size_t mostOpenAtOnce() const;

  private:
    bool readable(int fd, int timeoutMs = 10000) const;
    void acceptLoop();
    bool readRequest(int fd, std::string& pending, std::string& head);
    bool readMore(int fd, std::string& pending);
    void serve(int fd, std::size_t connection);
    void closed(int fd);

    Script m_script;
    std::string m_address;
    int m_listen = -1;
    int m_wake[2] = {-1, -1};
    std::uint16_t m_port = 0;
    std::thread m_acceptor;
    mutable std::mutex m_mutex;
    std::vector<std::thread> m_threads;
    std::vector<int> m_open;
    std::size_t m_mostOpen = 0;
    std::size_t m_connections = 0;
    std::vector<std::string> m_heads;
};

} // namespace vornak::test
