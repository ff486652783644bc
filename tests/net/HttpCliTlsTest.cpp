// The HTTP client over TLS against nginx on loopback, with certificates made for the test by
// a test authority that only these clients trust (through VORNAK_TLS_CA_FILE).
#include "net/HttpCli.h"
#include "net/WSocket.h"

#include "EventWait.h"
#include "NginxServer.h"
#include "RandomBytes.h"
#include "ScriptServer.h"
#include "TestCertificates.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

using namespace vornak::net;
using vornak::test::NginxServer;
using vornak::test::randomBytes;
using vornak::test::ScriptServer;
using vornak::test::TestCertificates;

namespace {

// Runs one GET to its end (OnRequestDone), bounded.
void fetch(THttpCli& http, const std::string& url, TMemoryStream* body = nullptr) {
    bool done = false;
    http.OnRequestDone = [&](THttpCli&, THttpRequest, std::uint16_t) { done = true; };
    http.URL = url;
    http.BodyStream = body;
    http.GetASync();
    ASSERT_TRUE(vornak::test::waitUntil([&] { return done; }, std::chrono::seconds(10))) << url;
}

class HttpCliTls : public ::testing::Test {
  protected:
    void SetUp() override {
        VORNAK_SKIP_WITHOUT_NGINX();
        ASSERT_TRUE(certs.ready()) << certs.lastError();
        ::setenv("VORNAK_TLS_CA_FILE", certs.caFile().c_str(), 1);
        http.SecureSites = true;
    }
    void TearDown() override { ::unsetenv("VORNAK_TLS_CA_FILE"); }

    // A TLS server with the given certificate, serving page.html.
    bool startTls(NginxServer& server, const TestCertificates::Pair& pair) {
        if (pair.certificate.empty()) return false;
        server.enableTls(pair.certificate, pair.key);
        server.writeFile("page.html", "<html>secure page</html>");
        return server.start();
    }

    TestCertificates certs;
    THttpCli http;
};

// A minimal tunnelling proxy: answers CONNECT with `answer` and, for a 200, relays bytes both
// ways until either side closes. One connection at a time, on a thread of its own.
class ConnectProxy {
  public:
    explicit ConnectProxy(std::string answer) : m_answer(std::move(answer)) {
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        ::bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(m_listen, 4);
        ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len);
        m_port = ntohs(addr.sin_port);
        m_thread = std::thread([this] { serve(); });
    }
    ~ConnectProxy() {
        m_stop = true;
        ::shutdown(m_listen, SHUT_RDWR);
        m_thread.join();
        ::close(m_listen);
    }
    std::uint16_t port() const { return m_port; }
    std::string head() const {
        std::lock_guard lock(m_mutex);
        return m_head;
    }

  private:
    void serve() {
        while (!m_stop) {
            const int client = ::accept(m_listen, nullptr, nullptr);
            if (client < 0) return;
            relay(client);
            ::close(client);
        }
    }
    void relay(int client) {
        std::string head;
        char buffer[16384];
        while (head.find("\r\n\r\n") == std::string::npos) {
            pollfd p{client, POLLIN, 0};
            if (::poll(&p, 1, 5000) <= 0) return;
            const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
            if (n <= 0) return;
            head.append(buffer, static_cast<std::size_t>(n));
        }
        {
            std::lock_guard lock(m_mutex);
            m_head = head;
        }
        const auto space = head.find(' '), colon = head.find(':', space),
                   end = head.find(' ', colon);
        const int port = std::atoi(head.substr(colon + 1, end - colon - 1).c_str());
        ::send(client, m_answer.data(), m_answer.size(), MSG_NOSIGNAL);
        if (m_answer.compare(0, 12, "HTTP/1.0 200") != 0) return;
        const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<std::uint16_t>(port));
        if (::connect(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
            for (;;) {
                pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
                if (::poll(p, 2, 5000) <= 0) break;
                const int from = (p[0].revents & (POLLIN | POLLHUP)) ? client : server;
                const int to = from == client ? server : client;
                const ssize_t n = ::recv(from, buffer, sizeof buffer, 0);
                if (n <= 0) break;
                ::send(to, buffer, static_cast<std::size_t>(n), MSG_NOSIGNAL);
            }
        }
        ::close(server);
    }

    std::string m_answer;
    int m_listen = -1;
    std::uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    mutable std::mutex m_mutex;
    std::string m_head;
};

} // namespace

// A page and a large picture arrive byte-exact over TLS (the picture spans many records and
// reads); the second connection to the server resumes the first one's session.
TEST_F(HttpCliTls, DocumentsArriveWholeAndTheNextConnectionResumes) {
    NginxServer server;
    const std::string picture = randomBytes(300 * 1024, 3);
    server.writeFile("pic.jpg", picture);
    ASSERT_TRUE(startTls(server, certs.trusted())) << server.lastError() << certs.lastError();

    TMemoryStream page, body;
    fetch(http, server.url("/page.html"), &page);
    EXPECT_EQ(http.DoneError(), 0) << http.ResponseText();
    EXPECT_EQ(page.data(), "<html>secure page</html>");
    fetch(http, server.url("/pic.jpg"), &body);
    EXPECT_EQ(http.DoneError(), 0) << http.ResponseText();
    EXPECT_EQ(http.ResponseCode(), 200);
    EXPECT_TRUE(body.data() == picture) << "picture differs, " << body.data().size() << " bytes";

    ASSERT_TRUE(server.waitForRequests(2));
    const auto requests = server.requests();
    EXPECT_EQ(requests.at(0).line, "GET /page.html HTTP/1.0");
    EXPECT_EQ(requests.at(0).host, "127.0.0.1") << "the Host field names the host alone";
    EXPECT_FALSE(requests.at(0).sessionReused);
    EXPECT_TRUE(requests.at(1).sessionReused) << "one connection per request stays affordable";
}

struct UntrustedCase {
    const char* name;
    TestCertificates::Pair (TestCertificates::*certificate)();
    const char* text;
    const char* host = "127.0.0.1"; // the name the URL gives the server
};

void PrintTo(const UntrustedCase& c, std::ostream* os) {
    *os << c.name;
}

class UntrustedCertificate : public HttpCliTls,
                             public ::testing::WithParamInterface<UntrustedCase> {};

// A certificate the client cannot trust ends the request with an error of its own, before a
// single request byte reached the server.
TEST_P(UntrustedCertificate, EndsTheRequestWithTheReason) {
    NginxServer server;
    ASSERT_TRUE(startTls(server, (certs.*GetParam().certificate)()))
        << server.lastError() << certs.lastError();

    fetch(http, "https://" + std::string(GetParam().host) + ":" + std::to_string(server.port()) +
                    "/page.html");
    EXPECT_EQ(http.DoneError(), wsTlsUntrusted);
    EXPECT_EQ(http.ResponseCode(), 404);
    EXPECT_EQ(http.ResponseText(), GetParam().text);
    EXPECT_EQ(WSocketErrorDesc(wsTlsUntrusted), "Certificate not trusted");
    EXPECT_TRUE(server.requests().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Certificates, UntrustedCertificate,
    ::testing::Values(UntrustedCase{"SelfSigned", &TestCertificates::selfSigned,
                                    "Certificate not trusted:  self-signed certificate"},
                      UntrustedCase{"OtherAddress", &TestCertificates::wrongName,
                                    "Certificate not trusted:  IP address mismatch"},
                      UntrustedCase{"Expired", &TestCertificates::expired,
                                    "Certificate not trusted:  certificate has expired"},
                      // A host name is checked against the certificate's subjectAltName names:
                      // neither another name nor a common name alone will do.
                      UntrustedCase{"OtherHostName", &TestCertificates::otherHost,
                                    "Certificate not trusted:  hostname mismatch", "localhost"},
                      UntrustedCase{"CommonNameOnly", &TestCertificates::commonNameOnly,
                                    "Certificate not trusted:  hostname mismatch", "localhost"}),
    [](const ::testing::TestParamInfo<UntrustedCase>& p) { return std::string(p.param.name); });

// The same host by its name: the certificate names it (DNS:localhost) and the page arrives.
TEST_F(HttpCliTls, HostNameInSubjectAltNameIsTrusted) {
    NginxServer server;
    ASSERT_TRUE(startTls(server, certs.trusted())) << server.lastError() << certs.lastError();
    TMemoryStream page;
    fetch(http, "https://localhost:" + std::to_string(server.port()) + "/page.html", &page);
    EXPECT_EQ(http.DoneError(), 0) << http.ResponseText();
    EXPECT_EQ(page.data(), "<html>secure page</html>");
}

// A server that accepts and never answers the handshake: the connect time-out holds.
TEST_F(HttpCliTls, StalledHandshakeTimesOut) {
    ScriptServer stall;
    stall.addReply(ScriptServer::Reply::silent());
    http.ConnectTimeout = std::chrono::milliseconds(300);
    fetch(http, "https://" + stall.hostPort() + "/");
    EXPECT_EQ(http.DoneError(), httpErrTimedOut);
    EXPECT_EQ(http.ResponseText(), "Timed out while connecting");
}

// A server that is no TLS server: the handshake fails with an error of its own, whether the
// server hangs up at once or answers in plain text.
TEST_F(HttpCliTls, HandshakeWithAPlainServerFails) {
    struct Case {
        const char* name;
        ScriptServer::Reply reply;
        const char* text;
    };
    ScriptServer::Reply hangUp = ScriptServer::Reply::whole("");
    hangUp.readRequest = false;
    ScriptServer::Reply plainAnswer =
        ScriptServer::Reply::whole("HTTP/1.0 400 Bad Request\r\n\r\n");
    plainAnswer.readRequest = false;
    const Case cases[] = {
        {"hang-up", hangUp, "Secure connection failed:  the server closed the connection"},
        {"plain answer", plainAnswer, "Secure connection failed:  wrong version number"},
    };
    for (const Case& c : cases) {
        ScriptServer server;
        server.addReply(c.reply);
        fetch(http, "https://" + server.hostPort() + "/");
        EXPECT_EQ(http.DoneError(), wsTlsFailed) << c.name;
        EXPECT_EQ(http.ResponseText(), c.text) << c.name;
    }
}

// http -> https -> http on the same host: each hop takes its scheme's connection, and a
// Cookie header chosen for the secure start never goes out in plain text.
TEST_F(HttpCliTls, RelocationsCrossSchemesAndKeepSecureCookiesOffPlainText) {
    NginxServer secure;
    ScriptServer plain;
    secure.addRedirect("/back", plain.url("/end.html"));
    ASSERT_TRUE(startTls(secure, certs.trusted())) << secure.lastError();
    const std::string securePage = secure.url("/page.html");
    plain.setHandler([securePage](const std::string& head) {
        if (head.rfind("GET /go ", 0) == 0)
            return ScriptServer::Reply::whole("HTTP/1.0 302 Found\r\nLocation: " + securePage +
                                              "\r\n\r\n");
        return ScriptServer::Reply::whole("HTTP/1.0 200 OK\r\n\r\nplain end");
    });

    TMemoryStream body;
    fetch(http, plain.url("/go"), &body);
    EXPECT_EQ(http.DoneError(), 0) << http.ResponseText();
    EXPECT_EQ(http.Location(), securePage);
    EXPECT_EQ(body.data(), "<html>secure page</html>");

    TMemoryStream back;
    http.Cookie = "token=secret";
    fetch(http, secure.url("/back"), &back);
    EXPECT_EQ(http.DoneError(), 0) << http.ResponseText();
    EXPECT_EQ(back.data(), "plain end");
    ASSERT_EQ(plain.requests().size(), 2u);
    EXPECT_EQ(plain.requests()[1].rfind("GET /end.html HTTP/1.0\r\n", 0), 0u)
        << plain.requests()[1];
    EXPECT_EQ(plain.requests()[1].find("Cookie"), std::string::npos)
        << "a secure request's cookies stay on TLS";
}

// Through a proxy, an https request goes through a CONNECT tunnel carrying the proxy's
// credentials; inside it the server sees an ordinary request for the path. A proxy that
// refuses the tunnel ends the request with its answer.
TEST_F(HttpCliTls, ProxyTunnelCarriesTheRequest) {
    NginxServer server;
    ASSERT_TRUE(startTls(server, certs.trusted())) << server.lastError();
    ConnectProxy proxy("HTTP/1.0 200 Connection established\r\n\r\n");
    http.Proxy = "127.0.0.1";
    http.ProxyPort = std::to_string(proxy.port());
    http.ProxyUsername = "u";
    http.ProxyPassword = "p";

    TMemoryStream body;
    fetch(http, server.url("/page.html"), &body);
    EXPECT_EQ(http.DoneError(), 0) << http.ResponseText();
    EXPECT_EQ(body.data(), "<html>secure page</html>");
    EXPECT_EQ(proxy.head(), "CONNECT " + server.hostPort() + " HTTP/1.0\r\nHost: " +
                                server.hostPort() + "\r\nProxy-Authorization: Basic dTpw\r\n\r\n");
    ASSERT_TRUE(server.waitForRequests(1));
    EXPECT_EQ(server.requests().at(0).line, "GET /page.html HTTP/1.0");
    EXPECT_EQ(server.requests().at(0).proxyAuthorization, "");

    ConnectProxy refusing("HTTP/1.0 407 Proxy Authentication Required\r\n\r\n");
    http.ProxyPort = std::to_string(refusing.port());
    fetch(http, server.url("/page.html"));
    EXPECT_EQ(http.ResponseCode(), 407);
    EXPECT_EQ(http.ResponseText(), "Proxy Authentication Required");
    EXPECT_EQ(http.DoneError(), 0) << "the proxy's answer, not a local failure";
}
