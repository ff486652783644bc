// The HTTP client against a real nginx on loopback: large files, HEAD, redirects, Basic
// authentication and nginx as a forward proxy.
#include "net/HttpCli.h"

#include "EventWait.h"
#include "NginxServer.h"
#include "RandomBytes.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

using namespace vornak::net;
using vornak::test::NginxServer;
using vornak::test::randomBytes;
using vornak::test::waitUntil;

namespace {

// Start a request and run the test's loop until its OnRequestDone (at most 10 s).
bool runRequest(THttpCli& http, THttpRequest kind = httpGET) {
    bool done = false;
    http.OnRequestDone = [&done](THttpCli&, THttpRequest, std::uint16_t) { done = true; };
    // Only httpHEAD is told apart: any other kind, httpPOST included, starts a GET.
    if (kind == httpHEAD)
        http.HeadASync();
    else
        http.GetASync();
    // False when 10 s pass without OnRequestDone; the handler is cleared in either case.
    const bool ended = waitUntil([&done] { return done; }, std::chrono::seconds(10));
    // The handler holds a reference to the local done, so it must be dropped before returning, or
    // a later request on the same client would write to a dead variable.
    http.OnRequestDone = nullptr;
    return ended;
}

// A body stream that takes the client at its word: pieces written held are only noted, and
// copied when the client says it is done with them (EndHeldWrites). Should the client read
// again before saying so, the noted pieces would show the next read's bytes.
class NotingStream final : public TStream {
  public:
    // Noted pieces are settled first, so bytes written plainly land after earlier held ones and
    // the body keeps its order.
    std::size_t Write(const void* data, std::size_t count) override {
        settle();
        m_data.append(static_cast<const char*>(data), count);
        return count;
    }
    // Only a view into the caller's memory is kept here; nothing is copied until settle runs.
    std::size_t WriteHeld(const void* data, std::size_t count) override {
        m_noted.emplace_back(static_cast<const char*>(data), count);
        return count;
    }
    // The client's signal that its held pieces may now be copied.
    void EndHeldWrites() override { settle(); }
    std::size_t Read(void*, std::size_t) override { return 0; }
    void Seek(std::int64_t) override {}
    std::int64_t Position() const override { return 0; }
    // Counts settled bytes only; pieces still noted are not included.
    std::int64_t Size() const override { return static_cast<std::int64_t>(m_data.size()); }
    std::string data() {
        // Settling first makes any pieces still noted part of the returned body.
        settle();
        return m_data;
    }

  private:
    // Appends the pieces in the order they were noted, then empties the list so no piece is
    // appended twice.
    void settle() {
        for (const std::string_view piece : m_noted)
            m_data.append(piece);
        m_noted.clear();
    }
    std::vector<std::string_view> m_noted;
    std::string m_data;
};

} // namespace

// Into a stream that copies every piece, and into one that only notes the pieces of a read
// until the client is done with them.
TEST(HttpCliNginx, LargeFileArrivesByteExact) {
    VORNAK_SKIP_WITHOUT_NGINX();
    NginxServer server;
    // A 5 MiB body, far more than one receive room, so it arrives over many reads.
    const std::string content = randomBytes(5 * 1024 * 1024, 7);
    server.writeFile("big.bin", content);
    ASSERT_TRUE(server.start()) << server.lastError();

    TMemoryStream copying;
    NotingStream noting;
    // Each stream gets a fresh client; both streams outlive the loop so their bodies are compared
    // afterwards.
    for (TStream* body : {static_cast<TStream*>(&copying), static_cast<TStream*>(&noting)}) {
        THttpCli http;
        std::size_t largestChunk = 0;
        // Keeps the largest piece handed over in one call, which must never exceed ReceiveRoom.
        http.OnDocData = [&](THttpCli&, const char*, std::size_t n) {
            largestChunk = std::max(largestChunk, n);
        };
        http.BodyStream = body;
        http.URL = server.url("/big.bin");
        ASSERT_TRUE(runRequest(http));
        EXPECT_EQ(http.DoneError(), 0);
        EXPECT_EQ(http.ResponseCode(), 200);
        EXPECT_EQ(http.BodyLength(), static_cast<std::int64_t>(content.size()));
        // Every body byte is counted exactly once: 5242880 both from the head's length and from
        // what was received.
        EXPECT_EQ(http.RcvdCount(), static_cast<std::int64_t>(content.size()));
        EXPECT_LE(largestChunk, THttpCli::ReceiveRoom);
    }
    EXPECT_TRUE(copying.data() == content) << "body differs";
    EXPECT_TRUE(noting.data() == content) << "noted body differs";
}

TEST(HttpCliNginx, HeadReportsTheLengthWithoutBody) {
    VORNAK_SKIP_WITHOUT_NGINX();
    NginxServer server;
    server.writeFile("pic.jpg", std::string(12345, 'j'));
    ASSERT_TRUE(server.start()) << server.lastError();

    THttpCli http;
    int docBegins = 0;
    http.OnDocBegin = [&](THttpCli&) { ++docBegins; };
    http.URL = server.url("/pic.jpg");
    ASSERT_TRUE(runRequest(http, httpHEAD));
    EXPECT_EQ(http.RequestKind(), httpHEAD);
    EXPECT_EQ(http.ResponseCode(), 200);
    // The length comes from the head alone: nothing was received and OnDocBegin never fired.
    EXPECT_EQ(http.BodyLength(), 12345);
    EXPECT_EQ(http.ContentType(), "image/jpeg");
    EXPECT_EQ(http.RcvdCount(), 0);
    EXPECT_EQ(docBegins, 0);
    ASSERT_TRUE(server.waitForRequests(1));
    // KeepAlive is left as constructed, and the logged request line is HTTP/1.0.
    EXPECT_EQ(server.requests().at(0).line, "HEAD /pic.jpg HTTP/1.0");
}

TEST(HttpCliNginx, FollowsRedirectOnItsPort) {
    VORNAK_SKIP_WITHOUT_NGINX();
    NginxServer server;
    server.writeFile("new.html", "<html>new</html>");
    server.addRedirect("/old.html", "/new.html");
    ASSERT_TRUE(server.start()) << server.lastError();

    THttpCli http;
    TMemoryStream body;
    int relocations = 0;
    http.OnLocationChange = [&](THttpCli&) { ++relocations; };
    http.BodyStream = &body;
    http.URL = server.url("/old.html");
    ASSERT_TRUE(runRequest(http));
    // One hop: nginx logs the 302 for the first request and a plain GET of the new path, and
    // Location reports the final URL on the same port.
    EXPECT_EQ(relocations, 1);
    EXPECT_EQ(http.ResponseCode(), 200);
    EXPECT_EQ(http.Location(), server.url("/new.html"));
    EXPECT_EQ(body.data(), "<html>new</html>");
    ASSERT_TRUE(server.waitForRequests(2));
    EXPECT_EQ(server.requests().at(0).status, 302);
    EXPECT_EQ(server.requests().at(1).line, "GET /new.html HTTP/1.0");
}

TEST(HttpCliNginx, BasicAuthAnswers401ThenServesWithCredentials) {
    VORNAK_SKIP_WITHOUT_NGINX();
    NginxServer server;
    server.writeFile("private/p.html", "secret page");
    // The password holds a colon, which Basic credentials allow in the password but not in the
    // user name.
    server.addBasicAuth("/private/", "user", "pa:ss");
    ASSERT_TRUE(server.start()) << server.lastError();

    THttpCli http;
    TMemoryStream body;
    http.BodyStream = &body;
    http.URL = server.url("/private/p.html");
    ASSERT_TRUE(runRequest(http));
    EXPECT_EQ(http.ResponseCode(), 401) << "no credentials, no page";
    EXPECT_EQ(http.ResponseText(), "Unauthorized");
    ASSERT_EQ(http.AuthChallenges().size(), 1u);
    EXPECT_EQ(http.AuthChallenges()[0], "Basic realm=\"Vornak test\"");

    // Cleared so the 401 answer's body does not end up ahead of the page.
    body.Clear();
    http.Username = "user";
    http.Password = "pa:ss";
    // The credentials are tied to this URL's site.
    http.CredentialSite = SiteOf(http.URL, false);
    ASSERT_TRUE(runRequest(http));
    EXPECT_EQ(http.ResponseCode(), 200);
    EXPECT_EQ(body.data(), "secret page");
}

TEST(HttpCliNginx, ForwardProxyGetsAbsoluteUrlAndProxyCredentials) {
    VORNAK_SKIP_WITHOUT_NGINX();
    NginxServer origin;
    origin.writeFile("x/doc.txt", "from the origin");
    ASSERT_TRUE(origin.start()) << origin.lastError();
    NginxServer proxy;
    proxy.enableForwardProxy("pu", "pw");
    ASSERT_TRUE(proxy.start()) << proxy.lastError();

    THttpCli http;
    TMemoryStream body;
    http.BodyStream = &body;
    http.Proxy = "127.0.0.1";
    http.ProxyPort = std::to_string(proxy.port());
    http.URL = origin.url("/x/doc.txt");
    ASSERT_TRUE(runRequest(http));
    // With no proxy credentials set, the proxy refuses with 407.
    EXPECT_EQ(http.ResponseCode(), 407) << "the proxy wants credentials";

    body.Clear();
    http.ProxyUsername = "pu";
    http.ProxyPassword = "pw";
    ASSERT_TRUE(runRequest(http));
    EXPECT_EQ(http.ResponseCode(), 200);
    EXPECT_EQ(body.data(), "from the origin");
    // HostName and Port report the proxy the client connected to, not the origin in the URL.
    EXPECT_EQ(http.HostName(), "127.0.0.1");
    EXPECT_EQ(http.Port(), std::to_string(proxy.port()));

    ASSERT_TRUE(proxy.waitForRequests(2));
    const auto seen = proxy.requests();
    // Through a proxy the request line carries the absolute URL, and the proxy itself sees the
    // Proxy-Authorization header.
    EXPECT_EQ(seen.at(1).line, "GET " + origin.url("/x/doc.txt") + " HTTP/1.0");
    EXPECT_EQ(seen.at(1).proxyAuthorization, "Basic cHU6cHc=");
    EXPECT_EQ(seen.at(1).host, "127.0.0.1");
    ASSERT_TRUE(origin.waitForRequests(1));
    // The origin gets the path-only request line from the proxy.
    EXPECT_EQ(origin.requests().at(0).line, "GET /x/doc.txt HTTP/1.0");
    EXPECT_EQ(origin.requests().at(0).proxyAuthorization, "")
        << "proxy credentials stop at the proxy";
}
