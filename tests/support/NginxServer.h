#pragma once
// A real nginx for interop tests, listening on 127.0.0.1 at a free port.
//
// Each instance runs its own nginx (one process, `daemon off`, `master_process off`, so it runs
// as the current user and never drops privileges) with a configuration generated into a
// private temporary directory: pid file, logs, temp paths and the document root all live there
// and are removed by the destructor, which always stops the server, also when a test fails.
// The process also dies with the test process (parent-death signal), so a crashed test leaves
// no server behind.
//
// Typical use:
//     VORNAK_SKIP_WITHOUT_NGINX();
//     NginxServer server;
//     server.writeFile("a/page.html", "<html>...</html>");
//     server.addRedirect("/old", "/new");
//     server.addBasicAuth("/private/", "user", "secret");
//     ASSERT_TRUE(server.start()) << server.lastError();
//     ... request server.url("/a/page.html") ...
//     ASSERT_TRUE(server.waitForRequests(1)) ...;  // the access log is written after the reply
//
// Configuration calls (addLocation and the helpers, enableForwardProxy) count only before
// start(); files may be written into the document root at any time.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vornak::test {

class NginxServer {
  public:
    // One line of the access log.
    struct Request {
        int status = 0;
        std::string line;          // the request line as received: "GET /a.html HTTP/1.0"
        std::string host;          // Host header ("" when none was sent)
        std::string cookie;        // Cookie header
        std::string authorization; // Authorization header
        std::string proxyAuthorization;
        bool sessionReused = false; // a TLS connection that resumed an earlier session
        std::string connection;     // the serial number of the connection that carried it
    };

    NginxServer();
    ~NginxServer();
    NginxServer(const NginxServer&) = delete;
    NginxServer& operator=(const NginxServer&) = delete;

    // Empty when nginx can be run here; otherwise why not (for GTEST_SKIP).
    static std::string unavailableReason();
    static const char* executable(); // /usr/sbin/nginx, or $VORNAK_NGINX when set

    // --- configuration (before start) ---

    // The directory served at "/" (empty at first).
    const std::string& docRoot() const { return m_docRoot; }
    // Write a file below the document root, creating missing directories.
    void writeFile(const std::string& relativePath, const std::string& content);

    // Raw configuration text placed inside the server block, e.g.
    //     "location /slow/ { limit_rate 1k; }"
    void addLocation(const std::string& text);

    // `location = from { return code to; }`; the Location header carries `to` verbatim (a relative
    // target is not made absolute).
    void addRedirect(const std::string& from, const std::string& to, int code = 302);

    // Directives that demand Basic credentials user:password; for combining inside
    // addLocation text. Writes the password file (hashed with crypt SHA-512) into the server
    // directory.
    std::string basicAuthDirectives(const std::string& user, const std::string& password,
                                    const std::string& realm = "Vornak test");
    // `location prefix { <basicAuthDirectives> }`: files below prefix need the credentials.
    void addBasicAuth(const std::string& prefix, const std::string& user,
                      const std::string& password, const std::string& realm = "Vornak test");

    // `location = path { add_header Set-Cookie <text>; ... }`: the file at path is served with one
    // Set-Cookie field per text, in this order.
    void addSetCookie(const std::string& path, const std::vector<std::string>& cookieTexts);

    // Make this server a forward proxy for plain HTTP: a request line with an absolute URL
    // ("GET http://127.0.0.1:8080/x HTTP/1.0") is passed on to that URL (literal IP hosts only:
    // no resolver is configured). With a user name, requests without
    // "Proxy-Authorization: Basic base64(user:password)" get 407 with a Proxy-Authenticate
    // challenge; the header is not passed on. A request line that is not an absolute URL gets
    // 400. Replaces the file serving at "/" (extra locations still apply).
    void enableForwardProxy(const std::string& user = "", const std::string& password = "");

    // Serve TLS (1.2 and 1.3, sessions resumable by ticket and cache) with this certificate and
    // key instead of plain HTTP; baseUrl() then starts with "https://".
    void enableTls(const std::string& certificateFile, const std::string& keyFile);
    // With TLS, offer HTTP/2 as well (ALPN), idle connections kept for a minute.
    void enableHttp2() { m_http2 = true; }

    // --- running ---

    // Start nginx on a free port and wait (bounded) until it accepts connections. Retries with
    // another port when the chosen one was taken meanwhile. False on failure, see lastError().
    bool start();
    // Stop nginx (SIGTERM, then SIGKILL after a bounded wait). The destructor calls it.
    void stop();
    bool running() const { return m_pid > 0; }

    std::uint16_t port() const { return m_port; }
    std::string hostPort() const;                   // "127.0.0.1:PORT"
    std::string baseUrl() const;                    // "http://127.0.0.1:PORT" ("https://" with TLS)
    std::string url(const std::string& path) const; // baseUrl() + path
    const std::string& lastError() const { return m_lastError; }

    // --- observing ---

    // The requests nginx has logged so far, oldest first.
    std::vector<Request> requests() const;
    std::vector<std::string> requestLines() const;
    // nginx logs a request after its reply went out, so a client may see the reply first:
    // wait (bounded, without pumping any event loop) until at least `count` are logged.
    bool waitForRequests(std::size_t count,
                         std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
    std::string errorLog() const;
    std::string configText() const; // the generated nginx.conf (after start)
    const std::string& directory() const { return m_dir; }

  private:
    std::string buildConfig() const;
    bool startOnce(bool& portTaken);

    std::string m_dir;
    std::string m_docRoot;
    std::vector<std::string> m_locations;
    bool m_proxy = false;
    bool m_http2 = false;
    std::string m_tlsCertificate, m_tlsKey; // empty: plain HTTP
    std::string m_proxyCredentials;         // base64 of user:password, empty when none required
    int m_htpasswdCount = 0;
    std::uint16_t m_port = 0;
    int m_pid = 0;
    std::string m_lastError;
};

} // namespace vornak::test

// Skip the current test (from the test body or SetUp) when nginx cannot run here.
#define VORNAK_SKIP_WITHOUT_NGINX()                                                                \
    do {                                                                                           \
        const std::string vornakNginxMissing = ::vornak::test::NginxServer::unavailableReason();   \
        if (!vornakNginxMissing.empty()) GTEST_SKIP() << vornakNginxMissing;                       \
    } while (0)
