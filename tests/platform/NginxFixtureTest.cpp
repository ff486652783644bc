// The nginx fixture itself, checked with a plain blocking socket client so that a fault in the
// fixture is not mistaken for one in the program's HTTP client.
#include "NginxServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <filesystem>
#include <gtest/gtest.h>

using vornak::test::NginxServer;

namespace {

// Send `request` verbatim to 127.0.0.1:port and return everything until the server closes.
// Every receive is bounded by a five-second timeout.
std::string roundTrip(std::uint16_t port, const std::string& request) {
    // A failed socket or connect, or a send of fewer bytes than the whole request, leaves reply
    // empty, the same as a server that is down. MSG_NOSIGNAL stops a reset peer from raising
    // SIGPIPE in the test process.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return {};
    timeval timeout{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    std::string reply;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
            static_cast<ssize_t>(request.size())) {
        char buffer[4096];
        ssize_t n;
        // The loop ends on orderly close (0), or on error or a receive timeout (-1); in both cases
        // whatever arrived so far is returned.
        while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0)
            reply.append(buffer, n);
    }
    ::close(fd);
    return reply;
}

std::string get(std::uint16_t port, const std::string& target,
                const std::string& extraHeaders = "") {
    // An HTTP/1.0 request with no keep-alive, so the server closes after one response and the
    // receive loop ends. Each extra header must end in CRLF; the final CRLF closes the header
    // block.
    return roundTrip(port,
                     "GET " + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\n" + extraHeaders + "\r\n");
}

// Without any CRLF, find returns npos and substr returns the whole reply.
std::string statusLine(const std::string& reply) {
    return reply.substr(0, reply.find("\r\n"));
}

// The body begins after the first blank line; a reply with no blank line gives an empty body.
std::string body(const std::string& reply) {
    auto end = reply.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : reply.substr(end + 4);
}

} // namespace

TEST(NginxFixture, ServesDocumentRootAndLogsEachRequest) {
    VORNAK_SKIP_WITHOUT_NGINX();
    NginxServer server;
    server.writeFile("a/page.html", "<html>hello</html>");
    ASSERT_TRUE(server.start()) << server.lastError();

    std::string reply = get(server.port(), "/a/page.html");
    EXPECT_EQ(statusLine(reply), "HTTP/1.1 200 OK");
    EXPECT_NE(reply.find("Content-Type: text/html\r\n"), std::string::npos) << reply;
    EXPECT_EQ(body(reply), "<html>hello</html>");
    EXPECT_EQ(statusLine(get(server.port(), "/missing.jpg")), "HTTP/1.1 404 Not Found");

    // Waits until the log holds both requests, then checks their order, status and Host.
    ASSERT_TRUE(server.waitForRequests(2));
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].line, "GET /a/page.html HTTP/1.0");
    EXPECT_EQ(requests[0].status, 200);
    EXPECT_EQ(requests[0].host, "127.0.0.1");
    EXPECT_EQ(requests[1].line, "GET /missing.jpg HTTP/1.0");
    EXPECT_EQ(requests[1].status, 404);
}

TEST(NginxFixture, RedirectAuthAndCookieHelpers) {
    VORNAK_SKIP_WITHOUT_NGINX();
    NginxServer server;
    server.writeFile("private/p.html", "secret page");
    server.writeFile("c.html", "cookies");
    server.addRedirect("/old", "/new");
    server.addBasicAuth("/private/", "user", "pa:ss");
    server.addSetCookie("/c.html", {"id=7; path=/", "lang=en; path=/"});
    ASSERT_TRUE(server.start()) << server.lastError();

    std::string redirect = get(server.port(), "/old");
    EXPECT_EQ(statusLine(redirect), "HTTP/1.1 302 Moved Temporarily");
    EXPECT_NE(redirect.find("\r\nLocation: /new\r\n"), std::string::npos) << redirect;

    std::string refused = get(server.port(), "/private/p.html");
    EXPECT_EQ(statusLine(refused), "HTTP/1.1 401 Unauthorized");
    EXPECT_NE(refused.find("WWW-Authenticate: Basic realm=\"Vornak test\""), std::string::npos);
    // "user:pa:ss" and a wrong password
    EXPECT_EQ(statusLine(get(server.port(), "/private/p.html",
                             "Authorization: Basic dXNlcjpwYTpzcw==\r\n")),
              "HTTP/1.1 200 OK");
    EXPECT_EQ(
        statusLine(get(server.port(), "/private/p.html", "Authorization: Basic dXNlcjp4\r\n")),
        "HTTP/1.1 401 Unauthorized");

    std::string cookies = get(server.port(), "/c.html", "Cookie: a=b\r\n");
    EXPECT_EQ(body(cookies), "cookies");
    // Both Set-Cookie headers must be present, in the order given to addSetCookie.
    auto first = cookies.find("Set-Cookie: id=7; path=/\r\n");
    auto second = cookies.find("Set-Cookie: lang=en; path=/\r\n");
    EXPECT_NE(first, std::string::npos) << cookies;
    EXPECT_NE(second, std::string::npos) << cookies;
    EXPECT_LT(first, second);

    // Five requests so far: redirect, refused, authorized, wrong password, cookie. Index 3 is the
    // wrong-password request and index 4 the cookie one, whose headers must be logged as sent.
    ASSERT_TRUE(server.waitForRequests(5));
    auto requests = server.requests();
    EXPECT_EQ(requests[3].authorization, "Basic dXNlcjp4");
    EXPECT_EQ(requests[4].cookie, "a=b");
}

TEST(NginxFixture, ForwardProxyDemandsItsCredentialsAndKeepsThemToItself) {
    VORNAK_SKIP_WITHOUT_NGINX();
    NginxServer origin;
    origin.writeFile("x.gif", "GIF89a");
    ASSERT_TRUE(origin.start()) << origin.lastError();
    NginxServer proxy;
    proxy.enableForwardProxy("pu", "pp");
    ASSERT_TRUE(proxy.start()) << proxy.lastError();

    // The client names no port in Host; the proxy must go by the request line.
    const std::string target = origin.url("/x.gif");
    // An absolute URL in the request line without Proxy-Authorization must be refused with 407 and
    // a Basic challenge.
    std::string refused = get(proxy.port(), target);
    EXPECT_EQ(statusLine(refused).substr(0, 13), "HTTP/1.1 407 "); // nginx sends no reason phrase
    EXPECT_NE(refused.find("Proxy-Authenticate: Basic realm=\"Vornak proxy\""), std::string::npos)
        << refused;

    std::string passed =
        get(proxy.port(), target, "Proxy-Authorization: Basic cHU6cHA=\r\n"); // pu:pp
    EXPECT_EQ(statusLine(passed), "HTTP/1.1 200 OK");
    EXPECT_EQ(body(passed), "GIF89a");
    // With correct credentials but an origin-form target, the proxy must answer 400 rather than
    // forward the request.
    EXPECT_EQ(statusLine(get(proxy.port(), "/x.gif", "Proxy-Authorization: Basic cHU6cHA=\r\n")),
              "HTTP/1.1 400 Bad Request");

    // Only the authorized request reaches the origin. It arrives rewritten to origin form and
    // without the Proxy-Authorization header.
    ASSERT_TRUE(origin.waitForRequests(1));
    auto atOrigin = origin.requests();
    ASSERT_EQ(atOrigin.size(), 1u);
    EXPECT_EQ(atOrigin[0].line, "GET /x.gif HTTP/1.0");
    EXPECT_EQ(atOrigin[0].proxyAuthorization, "");
    // The proxy logs all three requests; index 1 is the authorized one, logged with its full
    // absolute target.
    ASSERT_TRUE(proxy.waitForRequests(3));
    EXPECT_EQ(proxy.requestLines()[1], "GET " + target + " HTTP/1.0");
}

// port and directory are copied out before the server is destroyed. Afterwards a request must get
// an empty reply and the directory must be gone.
TEST(NginxFixture, DestructorStopsServerAndRemovesItsDirectory) {
    VORNAK_SKIP_WITHOUT_NGINX();
    std::uint16_t port = 0;
    std::string directory;
    {
        NginxServer server;
        ASSERT_TRUE(server.start()) << server.lastError();
        port = server.port();
        directory = server.directory();
        EXPECT_EQ(statusLine(get(port, "/")).substr(0, 12), "HTTP/1.1 403"); // empty root, no index
    }
    EXPECT_EQ(get(port, "/"), "");
    EXPECT_FALSE(std::filesystem::exists(directory));
}
