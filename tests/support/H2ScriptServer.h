#pragma once
// A scriptable HTTP/2 server over TLS on 127.0.0.1, for tests of a client facing servers that
// misbehave: GOAWAY, RST_STREAM, huge heads, a head and then silence.
//
// Every accepted connection runs on a thread of its own: the TLS handshake (the certificate and
// key given, "h2" picked by ALPN), then a server session of the HTTP/2 library. Each complete
// request goes to the handler with the connection's number (from 0), which answers through the
// Answer calls, on the connection's thread. The server never touches the test's event loop.
//
//     H2ScriptServer server(pair.certificate, pair.key,
//         [](H2ScriptServer::Answer& a, const H2ScriptServer::Asked& asked) {
//             a.respond(asked.stream, 200, {}, "hello");
//         });
//     ... request server.url("/x") ...

#include "LoopbackListener.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace vornak::test {

class H2ScriptServer {
  public:
    struct Asked {
        std::size_t connection = 0;
        std::int32_t stream = 0;
        std::string path;
        std::string authorization;
    };
    using Fields = std::vector<std::pair<std::string, std::string>>;

    // What a handler may do on its connection.
    class Answer {
      public:
        virtual ~Answer() = default;
        virtual void respond(std::int32_t stream, int status, const Fields& fields,
                             const std::string& body) = 0;
        // The head alone; the body never comes.
        virtual void headOnly(std::int32_t stream, int status) = 0;
        // The head and the first `sent` bytes of `body`, then RST_STREAM.
        virtual void resetAfter(std::int32_t stream, const std::string& body, std::size_t sent,
                                std::uint32_t code) = 0;
        virtual void reset(std::int32_t stream, std::uint32_t code) = 0;
        // GOAWAY naming `lastStream` as the last one served, then the connection closes.
        virtual void goAway(std::int32_t lastStream) = 0;
    };
    using Handler = std::function<void(Answer& answer, const Asked& asked)>;

    H2ScriptServer(const std::string& certificateFile, const std::string& keyFile, Handler handler);
    ~H2ScriptServer();
    H2ScriptServer(const H2ScriptServer&) = delete;
    H2ScriptServer& operator=(const H2ScriptServer&) = delete;

    std::string url(const std::string& path) const;
    std::size_t connections() const;
    std::vector<Asked> asked() const;

  private:
    struct Session;
    void serve(int fd, std::size_t connection);

    std::string m_certificate, m_key;
    Handler m_handler;
    mutable std::mutex m_mutex;
    std::vector<Asked> m_asked;
    std::unique_ptr<LoopbackListener> m_listener; // last: nothing is served before the rest
};

} // namespace vornak::test
