// The HTTP client against the scriptable loopback server: event order, split delivery,
// relocations, aborts, limits and the request head.
#include "net/HttpCli.h"
#include "net/WSocket.h"

#include "EventWait.h"
#include "HttpRecorder.h"
#include "ScriptServer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

using namespace vornak::net;
using vornak::test::headOf;
using vornak::test::pumpFor;
using vornak::test::Recorder;
using vornak::test::ScriptServer;
using vornak::test::waitUntil;
using Reply = ScriptServer::Reply;
using namespace std::chrono_literals;

namespace {

// The request head a client sends with its default properties.
std::string defaultHead(const std::string& requestLine, const std::string& host = "127.0.0.1") {
    return requestLine +
           "\r\nAccept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*\r\n"
           "User-Agent: Mozilla/3.0 (compatible)\r\nHost: " +
           host + "\r\n\r\n";
}

// Used where only one line or line pair of a request matters, such as an Authorization line, and
// comparing the whole head would tie the test to unrelated lines.
bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The body counts exactly 26 bytes: "<p>line one\r\n" is 13, "line two\n" is 9 and "</p>" is 4.
// The mixed CRLF and LF line ends check that the body reaches the owner byte for byte. The
// mixed-case Content-Type and the Set-Cookie line give the lowercasing and Cookie-event checks
// something to work on.
const std::string kOkResponse = "HTTP/1.0 200 OK\r\n"
                                "Content-Type: Text/HTML; charset=ISO-8859-1\r\n"
                                "Set-Cookie: a=1; path=/\r\n"
                                "Content-Length: 26\r\n"
                                "\r\n"
                                "<p>line one\r\nline two\n</p>";

} // namespace

TEST(HttpCli, SuccessfulGetFiresEventsInOrder) {
    ScriptServer server;
    server.addReply(Reply::whole(kOkResponse));
    THttpCli http;
    Recorder rec(http);
    http.URL = server.url("/dir/page.html");
    http.GetASync();
    ASSERT_TRUE(rec.waitDone());

    // The Cookie event comes before the HeaderData of its own line. "State WaitingBody" comes
    // before HeaderEnd. "Command " with empty text is the blank line that closes the request head.
    // No DocData entries appear, although rec.body receives all 26 bytes; the replay tests pass
    // withDocData=true to get them.
    const std::vector<std::string> expected = {
        "State NotConnected",
        "State DnsLookup",
        "State DnsLookupDone",
        "State Connected",
        "SessionConnected",
        "State WaitingHeader",
        "RequestHeaderBegin",
        "Command GET /dir/page.html HTTP/1.0",
        "Command Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*",
        "Command User-Agent: Mozilla/3.0 (compatible)",
        "Command Host: 127.0.0.1",
        "RequestHeaderEnd",
        "Command ",
        "HeaderBegin",
        "HeaderData HTTP/1.0 200 OK",
        "HeaderData Content-Type: Text/HTML; charset=ISO-8859-1",
        "Cookie a=1; path=/",
        "HeaderData Set-Cookie: a=1; path=/",
        "HeaderData Content-Length: 26",
        "State WaitingBody",
        "HeaderEnd",
        "DocBegin",
        "DocEnd",
        "State Ready",
        "RequestDone 0"};
    EXPECT_EQ(rec.events, expected);
    EXPECT_EQ(rec.body, "<p>line one\r\nline two\n</p>");
    EXPECT_EQ(rec.doneKind, httpGET);
    EXPECT_EQ(http.State(), httpReady);
    EXPECT_EQ(http.ResponseCode(), 200);
    EXPECT_EQ(http.ResponseText(), "OK");
    // The client reports the content type in lowercase, charset included, whatever case the server
    // used.
    EXPECT_EQ(http.ContentType(), "text/html; charset=iso-8859-1");
    EXPECT_EQ(http.BodyLength(), 26);
    EXPECT_EQ(http.RcvdCount(), 26);
    EXPECT_EQ(http.DocName(), "page.html");
    // Without a relocation, Location() is the URL as requested.
    EXPECT_EQ(http.Location(), http.URL);
    EXPECT_EQ(http.DnsResult(), "127.0.0.1");
    EXPECT_EQ(http.Port(), std::to_string(server.port()));
    // The status line plus the three field lines; the blank line that ends the head is not kept.
    EXPECT_EQ(http.ResponseHead().size(), 4u);
    // The answer is HTTP/1.0 without keep-alive, so by the time the request is done the connection
    // is already closed.
    EXPECT_FALSE(http.Connected());
    // The server records the raw request bytes, so this compares the head byte for byte, CRLFs
    // included.
    EXPECT_EQ(server.requests().at(0), defaultHead("GET /dir/page.html HTTP/1.0"));
}

TEST(HttpCli, RequestDoneComesLaterThanReady) {
    ScriptServer server;
    server.addReply(Reply::whole(kOkResponse));
    THttpCli http;
    Recorder rec(http);
    // It starts at -1, so a handler that never sees httpReady cannot be taken for one that saw it
    // with no OnRequestDone yet.
    int doneWhenReady = -1;
    http.OnStateChange = [&](THttpCli& s) {
        if (s.State() == httpReady) doneWhenReady = rec.done;
    };
    http.URL = server.url("/");
    http.GetASync();
    // GetASync only starts the request; nothing completes inside the call.
    EXPECT_EQ(rec.done, 0);
    ASSERT_TRUE(rec.waitDone());
    // When the state turned Ready, OnRequestDone had not yet run. The done event is delivered
    // after Ready, not inside the state change.
    EXPECT_EQ(doneWhenReady, 0);
    // Pumping a while longer shows that exactly one OnRequestDone follows.
    pumpFor(50ms);
    EXPECT_EQ(rec.done, 1);
}

// However the bytes are cut into reads, the events and the body are the same.
TEST(HttpCli, SplitDeliveryGivesTheSameEventsAndBody) {
    // The whole reply fixes the reference events. Then comes one reply cut at each inner position
    // (135 bytes give 134 two-piece replies, 3 ms apart), and last one sent a byte at a time.
    std::vector<Reply> replies;
    replies.push_back(Reply::whole(kOkResponse));
    for (std::size_t at = 1; at < kOkResponse.size(); ++at) {
        Reply r = Reply::pieces(kOkResponse, {at});
        r.gap = 3ms;
        replies.push_back(r);
    }
    replies.push_back(Reply::bytewise(kOkResponse));

    // One reply is queued per request. Client i in the loop is expected to get reply i, because
    // the requests are made one after another.
    ScriptServer server;
    for (const auto& r : replies)
        server.addReply(r);

    std::vector<std::string> reference;
    for (std::size_t i = 0; i < replies.size(); ++i) {
        SCOPED_TRACE("reply " + std::to_string(i));
        THttpCli http;
        Recorder rec(http);
        http.URL = server.url("/x");
        http.GetASync();
        ASSERT_TRUE(rec.waitDone());
        EXPECT_EQ(rec.body, "<p>line one\r\nline two\n</p>");
        EXPECT_EQ(rec.doneError, 0);
        EXPECT_EQ(http.ResponseCode(), 200);
        // The first client got the whole reply; every later cut must give exactly its event list.
        if (i == 0)
            reference = rec.events;
        else
            EXPECT_EQ(rec.events, reference);
    }
}

TEST(HttpCli, ErrorStatusClosesAfterStatusLine) {
    const std::string head = "HTTP/1.0 404 Not Found\r\n";
    const std::string rest = "Content-Type: text/html\r\n\r\n<html>missing</html>";
    ScriptServer server;
    // Only the status line arrives promptly. The client must end the request on a 404 status line
    // alone, without waiting for the rest.
    Reply r = Reply::pieces(head + rest, {head.size()});
    r.gap = 1000ms; // the client has closed long before the rest (stop() cuts the wait short)
    server.addReply(r);

    THttpCli http;
    Recorder rec(http);
    http.URL = server.url("/missing.html");
    http.GetASync();
    ASSERT_TRUE(rec.waitDone());
    // An error status is a completed request, not a client error, so doneError stays 0.
    EXPECT_EQ(rec.doneError, 0);
    EXPECT_EQ(http.ResponseCode(), 404);
    EXPECT_EQ(http.ResponseText(), "Not Found");
    // Only the status line was read, so it is the only line of the head; the Content-Type sent
    // later is never seen.
    EXPECT_EQ(http.ResponseHead(), std::vector<std::string>{"HTTP/1.0 404 Not Found"});
    // No body byte is counted, because the body never came before the client closed.
    EXPECT_EQ(http.RcvdCount(), 0);
}

TEST(HttpCli, ClientDestroyedByItsRequestDoneHandlerIsSafe) {
    ScriptServer server;
    server.addReply(Reply::whole(kOkResponse));
    auto http = std::make_unique<THttpCli>();
    // The handler destroys the very client whose handler is running. The client must not touch
    // itself after OnRequestDone returns.
    http->OnRequestDone = [&](THttpCli&, THttpRequest, std::uint16_t) { http.reset(); };
    http->URL = server.url("/");
    http->GetASync();
    EXPECT_TRUE(waitUntil([&] { return http == nullptr; }));
    pumpFor(50ms); // nothing of the client may run after it is gone
}

TEST(HttpCli, DocumentWithoutHeadIsDeliveredWholeAsHtml) {
    // It has no status line or head, with mixed tag case and mixed line ends. The client has to
    // take every byte as body.
    const std::string page = "<HtMl>\r\n<body>\r\nhello\n</body>\r\n</html>\r\n";
    ScriptServer server;
    // The same page is sent whole and then byte by byte, one per loop turn. The outcome must not
    // depend on how it was cut.
    server.addReply(Reply::whole(page));
    server.addReply(Reply::bytewise(page));
    for (int i = 0; i < 2; ++i) {
        THttpCli http;
        Recorder rec(http);
        http.URL = server.url("/");
        http.GetASync();
        ASSERT_TRUE(rec.waitDone());
        EXPECT_EQ(rec.body, page);
        EXPECT_EQ(rec.doneError, 0);
        // Without any head the client assumes HTML.
        EXPECT_EQ(http.ContentType(), "text/html");
        // With no status line the response code stays 0; it is not the 404 used for failures.
        EXPECT_EQ(http.ResponseCode(), 0);
        // HeaderEnd still fires once, so the owner sees the usual head-then-document frame.
        EXPECT_EQ(rec.count("HeaderEnd"), 1u);
        // The path "/" has no last segment, so the default name applies (see the DocNameOf table
        // below).
        EXPECT_EQ(http.DocName(), "document.htm");
    }
}

TEST(HttpCli, HtmlAnswerForAnExeIsRenamed) {
    ScriptServer server;
    server.addReply(Reply::whole("HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\nx"));
    THttpCli http;
    Recorder rec(http);
    // The query "?v=2" is cut off. The .exe name with an HTML answer becomes "setup.htm", while
    // DocNameOf("/setup.exe") alone keeps "setup.exe"; the renaming depends on the content type.
    http.URL = server.url("/dl/setup.exe?v=2");
    http.GetASync();
    ASSERT_TRUE(rec.waitDone());
    EXPECT_EQ(http.DocName(), "setup.htm");
}

TEST(HttpCli, RelocationToPathKeepsHostAndPort) {
    ScriptServer server;
    server.addReply(Reply::whole(
        "HTTP/1.0 302 Found\r\nLocation: /new\r\nContent-Type: text/html\r\n\r\nmoved"));
    server.addReply(Reply::whole("HTTP/1.0 200 OK\r\nContent-Type: image/gif\r\n\r\nGIF89a"));
    THttpCli http;
    Recorder rec(http);
    http.URL = server.url("/old");
    http.GetASync();
    ASSERT_TRUE(rec.waitDone());

    EXPECT_EQ(rec.done, 1);
    EXPECT_EQ(rec.doneError, 0);
    // The body delivered to the owner holds only the relocated document, not "moved".
    EXPECT_EQ(rec.body, "GIF89a") << "the relocation answer's body is not delivered";
    // A Location holding only a path is resolved against the original scheme, host and port.
    EXPECT_EQ(http.Location(), server.url("/new"));
    EXPECT_EQ(http.Path(), "/new");
    EXPECT_EQ(http.Port(), std::to_string(server.port()));
    EXPECT_EQ(http.ContentType(), "image/gif");
    // DocName keeps the name taken from the original URL ("old"), not the relocated one.
    EXPECT_EQ(http.DocName(), "old");
    // Three lines of the 302 answer (status, Location, Content-Type) plus two of the 200 answer
    // give 5. The head list grows across relocations instead of being reset.
    EXPECT_EQ(http.ResponseHead().size(), 5u) << "lines of both answers";
    ASSERT_EQ(server.requests().size(), 2u);
    // The relocated request is a fresh default head on a new connection, with nothing carried over
    // from the first.
    EXPECT_EQ(server.requests()[1], defaultHead("GET /new HTTP/1.0"));

    // OnHeaderEnd of the first answer, then OnLocationChange, then a new lookup.
    auto at =
        std::find(rec.events.begin(), rec.events.end(), "LocationChange " + server.url("/new"));
    // The order traced here is HeaderEnd of the 302 answer, then LocationChange with the resolved
    // URL, then a new DNS lookup state. So a handler of OnLocationChange runs before any new
    // connection is made.
    ASSERT_NE(at, rec.events.end());
    EXPECT_EQ(*(at - 1), "HeaderEnd");
    EXPECT_EQ(*(at + 1), "State DnsLookup");
    // The relocation passes no intermediate Ready state; Ready is reached once, at the very end.
    EXPECT_EQ(rec.count("State Ready"), 1u);
}

// BodyLength keeps the relocation answer's Content-Length until a later head replaces it, but
// that length says nothing about the document finally fetched: a shorter body without a length
// of its own (or without any head) is complete when its server closes. Nothing of the
// relocation answer's body, however long, is read as the next answer.
TEST(HttpCli, RelocationAnswersLengthDoesNotJudgeTheNextBody) {
    // There are two lengths, each tried with two second answers, for four cases. 20000 exceeds
    // what one receive would take; 500 does not.
    for (const int length : {500, 20000})
        for (const std::string& second :
             {std::string("HTTP/1.0 200 OK\r\n\r\nshort"), std::string("<HTML>short\n")}) {
            SCOPED_TRACE(second + " after " + std::to_string(length));
            // The 302 body is exactly as long as its Content-Length says. After the relocation,
            // none of those 'm' bytes may leak into the next document.
            const std::string moved = "HTTP/1.0 302 Found\r\nLocation: /new\r\nContent-Length: " +
                                      std::to_string(length) + "\r\n\r\n" +
                                      std::string(static_cast<std::size_t>(length), 'm');
            ScriptServer server;
            server.addReply(Reply::whole(moved));
            server.addReply(Reply::whole(second));
            THttpCli http;
            Recorder rec(http);
            http.URL = server.url("/old");
            http.GetASync();
            ASSERT_TRUE(rec.waitDone());
            EXPECT_EQ(rec.doneError, 0);
            // The headless second answer has no status line, so the 302 from the first answer
            // stays as the response code. With a status line it becomes 200.
            EXPECT_EQ(http.ResponseCode(), second[0] == '<' ? 302 : 200);
            // Neither second answer has a Content-Length, so BodyLength still shows the first
            // answer's value.
            EXPECT_EQ(http.BodyLength(), length);
            // "<HTML>short\n" is 6+5+1 = 12 bytes and "short" is 5. The body ended at the server's
            // close, not at the stale length.
            EXPECT_EQ(http.RcvdCount(), second[0] == '<' ? 12 : 5);
        }
}

// Credentials from the URL go to that server only; a relocation to another host and port
// connects there without them.
TEST(HttpCli, RelocationToAnotherHostAndPortLeavesCredentialsBehind) {
    // A second server on another loopback address, so that host and port both differ from the
    // first.
    ScriptServer other("127.0.0.2");
    other.addReply(Reply::whole("HTTP/1.0 200 OK\r\n\r\nthere"));
    ScriptServer server;
    server.addReply(
        Reply::whole("HTTP/1.0 301 Moved\r\nLocation: " + other.url("/b") + "\r\n\r\n"));

    THttpCli http;
    Recorder rec(http);
    // The user and password are taken out of the URL and sent only to this server.
    http.URL = "http://u:p@127.0.0.1:" + std::to_string(server.port()) + "/a";
    http.GetASync();
    ASSERT_TRUE(rec.waitDone());
    EXPECT_EQ(rec.doneError, 0);
    EXPECT_EQ(rec.body, "there");
    // Username and Password keep the values parsed from the URL even after the relocation.
    EXPECT_EQ(http.Username, "u");
    EXPECT_EQ(http.Password, "p");
    EXPECT_EQ(http.Location(), other.url("/b"));
    EXPECT_EQ(http.HostName(), "127.0.0.2");
    EXPECT_EQ(http.Port(), std::to_string(other.port()));
    ASSERT_EQ(server.requests().size(), 1u);
    // On the first server the Authorization line follows Host directly.
    EXPECT_TRUE(contains(server.requests()[0], "Host: 127.0.0.1\r\nAuthorization: Basic dTpw\r\n"));
    ASSERT_EQ(other.requests().size(), 1u);
    // The request to the other host is a plain default head, with no Authorization line at all.
    EXPECT_EQ(other.requests()[0], defaultHead("GET /b HTTP/1.0", "127.0.0.2"));
}

TEST(HttpCli, AbsoluteRelocationWithoutPortGoesToPort80) {
    ScriptServer server;
    server.addReply(Reply::whole("HTTP/1.0 302 Found\r\nLocation: http://127.0.0.2/x\r\n\r\n"));
    THttpCli http;
    Recorder rec(http);
    std::string portAtChange;
    // By the time OnLocationChange runs, the new location is already applied, so Port() shows
    // where the client would connect next. Abort inside the handler ends the request with the
    // aborted error.
    http.OnLocationChange = [&](THttpCli& s) {
        portAtChange = s.Port();
        s.Abort(); // nothing to fetch there in a test
    };
    http.URL = server.url("/");
    http.GetASync();
    ASSERT_TRUE(rec.waitDone());
    // An absolute http URL without a port gets "80".
    EXPECT_EQ(portAtChange, "80");
    EXPECT_EQ(http.Location(), "http://127.0.0.2/x");
    EXPECT_EQ(rec.doneError, httpErrAborted);
}

// A relocation to "//host:port/path" names another server, reached with the scheme of the
// request it answers: directly, the client connects there; through a proxy, the request line
// names it.
TEST(HttpCli, SchemeRelativeRelocationGoesToTheHostItNames) {
    ScriptServer other("127.0.0.2");
    other.addReply(Reply::whole("HTTP/1.0 200 OK\r\n\r\nthere"));
    ScriptServer server;
    server.addReply(
        Reply::whole("HTTP/1.0 302 Found\r\nLocation: //" + other.hostPort() + "/p/x.jpg\r\n\r\n"));
    THttpCli http;
    Recorder rec(http);
    http.URL = server.url("/a");
    http.GetASync();
    ASSERT_TRUE(rec.waitDone());
    EXPECT_EQ(rec.doneError, 0);
    EXPECT_EQ(rec.body, "there");
    EXPECT_EQ(http.Location(), other.url("/p/x.jpg"));
    ASSERT_EQ(server.requests().size(), 1u);
    ASSERT_EQ(other.requests().size(), 1u);
    EXPECT_EQ(other.requests()[0], defaultHead("GET /p/x.jpg HTTP/1.0", "127.0.0.2"));

    // One server plays the proxy and answers both the first request and the relocated one. The
    // .invalid host names are never resolved, because the client only connects to the proxy.
    ScriptServer proxy;
    proxy.addReply(Reply::whole("HTTP/1.0 302 Found\r\nLocation: //b.invalid:81/x.jpg\r\n\r\n"));
    proxy.addReply(Reply::whole("HTTP/1.0 200 OK\r\n\r\nproxied"));
    THttpCli viaProxy;
    Recorder proxied(viaProxy);
    viaProxy.Proxy = "127.0.0.1";
    viaProxy.ProxyPort = std::to_string(proxy.port());
    viaProxy.URL = "http://a.invalid/start";
    viaProxy.GetASync();
    ASSERT_TRUE(proxied.waitDone());
    EXPECT_EQ(proxied.body, "proxied");
    ASSERT_EQ(proxy.requests().size(), 2u);
    const std::string again = proxy.requests()[1];
    // The request line names the host and port from the Location, with the scheme of the first
    // request put in front.
    EXPECT_EQ(again.substr(0, again.find("\r\n")), "GET http://b.invalid:81/x.jpg HTTP/1.0");
}

TEST(HttpCli, RelocationLoopStopsAtHopLimit) {
    ScriptServer server;
    // A single 302 to the same path is queued. The test expects the server to give this same
    // answer to every one of its 21 connections.
    server.addReply(Reply::whole("HTTP/1.0 302 Found\r\nLocation: /loop\r\n\r\n"));
    THttpCli http;
    Recorder rec(http);
    http.URL = server.url("/loop");
    http.GetASync();
    // The loop allows 10 s, because 21 connections are made in turn.
    ASSERT_TRUE(rec.waitDone(1, 10s));
    EXPECT_EQ(rec.doneError, httpErrTooManyRelocations);
    // The hop limit is reported like other failures: code 404 and a text of its own.
    EXPECT_EQ(http.ResponseCode(), 404);
    EXPECT_EQ(http.ResponseText(), "Too many relocations");
    // There are 20 relocations, each of them followed, plus the first request, for 21 connections.
    // The 21st answer's relocation is refused instead of being followed.
    EXPECT_EQ(rec.count("LocationChange"), 20u);
    EXPECT_EQ(server.connectionCount(), 21u);
    pumpFor(50ms);
    // Even after reaching the limit, only one OnRequestDone is delivered.
    EXPECT_EQ(rec.done, 1);
}

TEST(HttpCli, AbortDuringLookupReportsErrorThreeOnce) {
    ScriptServer server;
    THttpCli http;
    Recorder rec(http);
    // A host name (not an IP literal) forces a background lookup, so the request is still in
    // httpDnsLookup right after GetASync.
    http.URL = "http://localhost:" + std::to_string(server.port()) + "/";
    http.GetASync();
    ASSERT_EQ(http.State(), httpDnsLookup) << "a name is looked up in the background";
    http.Abort();
    // Abort returns the client to httpReady synchronously, while the done event comes later.
    EXPECT_EQ(http.State(), httpReady);
    EXPECT_EQ(rec.done, 0) << "never inside Abort";
    ASSERT_TRUE(rec.waitDone());
    EXPECT_EQ(rec.doneError, httpErrAborted);
    EXPECT_EQ(http.ResponseCode(), 404);
    EXPECT_EQ(http.ResponseText(), "Connection aborted on request");
    pumpFor(200ms);
    EXPECT_EQ(rec.done, 1);
    // The lookup finishes after the abort, and its result must not start a connection.
    EXPECT_EQ(server.connectionCount(), 0u) << "the cancelled lookup's result is ignored";
    EXPECT_EQ(http.State(), httpReady);
}

namespace {

// A listening socket whose accept queue is full, so that connecting to it stays pending.
class StuckListener {
  public:
    // Builds a loopback listener that never accepts, so a client connecting to it stays pending.
    StuckListener() {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(m_fd, 0);
        socklen_t len = sizeof addr;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len);
        m_port = ntohs(addr.sin_port);
        // Non-blocking sockets let the connects be started without waiting. They are kept open so
        // the queue stays full for the listener's lifetime.
        for (int i = 0; i < 4; ++i) { // fill the queue; extra attempts stay pending
            int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            ::connect(c, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
            m_fillers.push_back(c);
        }
        // The pause gives the filler handshakes time to take their places in the queue before a
        // test connects.
        std::this_thread::sleep_for(50ms);
    }
    // The fillers are closed before the listener.
    ~StuckListener() {
        for (int c : m_fillers)
            ::close(c);
        ::close(m_fd);
    }
    std::uint16_t port() const { return m_port; }

  private:
    int m_fd = -1;
    std::uint16_t m_port = 0;
    std::vector<int> m_fillers;
};

} // namespace

TEST(HttpCli, AbortWhileConnecting) {
    StuckListener stuck;
    THttpCli http;
    Recorder rec(http);
    http.URL = "http://127.0.0.1:" + std::to_string(stuck.port()) + "/";
    http.GetASync();
    // The connect cannot finish, so after 100 ms the client is still in httpDnsLookupDone, the
    // state it stays in while connecting.
    pumpFor(100ms);
    ASSERT_EQ(http.State(), httpDnsLookupDone) << "the connection attempt is still pending";
    http.Abort();
    ASSERT_TRUE(rec.waitDone());
    EXPECT_EQ(rec.doneError, httpErrAborted);
    EXPECT_EQ(http.ResponseText(), "Connection aborted on request");
}

TEST(HttpCli, ConnectTimeOutEndsTheRequest) {
    StuckListener stuck;
    THttpCli http;
    Recorder rec(http);
    // The same stuck listener, but with nobody aborting: the connect timeout alone must end the
    // request.
    http.ConnectTimeout = 300ms;
    http.URL = "http://127.0.0.1:" + std::to_string(stuck.port()) + "/";
    http.GetASync();
    ASSERT_TRUE(rec.waitDone());
    EXPECT_EQ(rec.doneError, httpErrTimedOut);
    EXPECT_EQ(http.ResponseCode(), 404);
    // A connect timeout has its own text, distinct from the receive timeout's below.
    EXPECT_EQ(http.ResponseText(), "Timed out while connecting");
}

TEST(HttpCli, AbortDuringBody) {
    ScriptServer server;
    // Only 10 of the 1000 announced bytes are sent, and keepOpen holds the connection. Only the
    // client's Abort can end this request.
    Reply r = Reply::whole("HTTP/1.0 200 OK\r\nContent-Length: 1000\r\n\r\nfirst part");
    r.keepOpen = true;
    server.addReply(r);
    THttpCli http;
    Recorder rec(http);
    // Abort is called from inside the first DocData handler, while the client is delivering data.
    http.OnDocData = [&](THttpCli& s, const char*, std::size_t) { s.Abort(); };
    http.URL = server.url("/big");
    http.GetASync();
    ASSERT_TRUE(rec.waitDone());
    EXPECT_EQ(rec.doneError, httpErrAborted);
    EXPECT_EQ(http.ResponseCode(), 404);
    // The 10 bytes of "first part" were counted before the abort took effect.
    EXPECT_EQ(http.RcvdCount(), 10);
    // An aborted body still gets its DocEnd once, so owners can close what they opened at
    // DocBegin.
    EXPECT_EQ(rec.count("DocEnd"), 1u);
    // The server sees its connection finish, which shows that Abort closed the socket and did not
    // just stop reading.
    EXPECT_TRUE(waitUntil([&] { return server.finishedCount() == 1; }))
        << "the connection is closed";
    pumpFor(50ms);
    EXPECT_EQ(rec.done, 1);
}

TEST(HttpCli, SilentServerHitsTheReceiveTimeOut) {
    ScriptServer server;
    // The server accepts and reads but never answers, so only ReceiveTimeout can end the request.
    server.addReply(Reply::silent());
    THttpCli http;
    Recorder rec(http);
    http.ReceiveTimeout = 300ms;
    http.URL = server.url("/");
    http.GetASync();
    ASSERT_TRUE(rec.waitDone());
    EXPECT_EQ(rec.doneError, httpErrTimedOut);
    EXPECT_EQ(http.ResponseCode(), 404);
    EXPECT_EQ(http.ResponseText(), "Timed out waiting for data");
    EXPECT_TRUE(waitUntil([&] { return server.finishedCount() == 1; }));
}

TEST(HttpCli, ServerClosingEarly) {
    struct Case {
        const char* name;
        std::string bytes;
        std::size_t closeAfter;
        std::uint16_t error;
        std::int64_t received;
    };
    // The head is 17 + 21 + 2 = 40 bytes, so closeAfter head.size()+40 = 80 cuts the body at 40 of
    // its 100 bytes. The headless-length variant is 19 bytes.
    const std::string head = "HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\n";
    const std::string noLength = "HTTP/1.0 200 OK\r\n\r\n";
    // A close before the announced length, or inside the head, is httpErrIncomplete. Without a
    // length the close is the normal end of the body. npos means the server closes only after
    // sending everything, and an empty answer counts as incomplete.
    const std::vector<Case> cases = {
        {"mid-body with a length", head + std::string(100, 'x'), head.size() + 40,
         httpErrIncomplete, 40},
        {"whole body with a length", head + std::string(100, 'x'), ScriptServer::npos, 0, 100},
        {"no length: the close ends the body", noLength + std::string(100, 'x'),
         noLength.size() + 40, 0, 40},
        {"mid-head", head, 20, httpErrIncomplete, 0},
        {"nothing at all", "", ScriptServer::npos, httpErrIncomplete, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptServer server;
        Reply r = Reply::whole(c.bytes);
        r.closeAfter = c.closeAfter;
        server.addReply(r);
        THttpCli http;
        Recorder rec(http);
        http.URL = server.url("/");
        http.GetASync();
        ASSERT_TRUE(rec.waitDone());
        EXPECT_EQ(rec.doneError, c.error);
        EXPECT_EQ(http.RcvdCount(), c.received);
        // Every failure case reports 404 with the same text. Successful cases keep the server's
        // 200.
        if (c.error) {
            EXPECT_EQ(http.ResponseCode(), 404);
            EXPECT_EQ(http.ResponseText(), "Connection closed before the whole document arrived");
        }
    }
}

TEST(HttpCli, ConnectionResetMidBodyIsAFailureEvenWithoutALength) {
    for (const bool withLength : {false, true}) {
        SCOPED_TRACE(withLength ? "with a length" : "without a length");
        ScriptServer server;
        const std::string head = withLength ? "HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\n"
                                            : "HTTP/1.0 200 OK\r\n\r\n";
        Reply r = Reply::whole(head + std::string(40, 'x'));
        // The connection is reset instead of closed after the 40 body bytes. Unlike a plain close,
        // this fails even when no length was announced.
        r.resetAtEnd = true;
        server.addReply(r);
        THttpCli http;
        Recorder rec(http);
        http.URL = server.url("/");
        http.GetASync();
        ASSERT_TRUE(rec.waitDone());
        // The socket error number is handed on as doneError, and its text comes from
        // WSocketErrorDesc, not from a text of the HTTP client.
        EXPECT_EQ(rec.doneError, 10054);
        EXPECT_EQ(http.ResponseCode(), 404);
        EXPECT_EQ(http.ResponseText(), vornak::net::WSocketErrorDesc(10054));
    }
}

// Answers no real server gives end the request with an error instead of growing or crashing.
TEST(HttpCli, HostileResponses) {
    struct Case {
        const char* name;
        std::string bytes;
        std::uint16_t error;
        const char* text;
        std::int64_t bodyLength;
    };
    // 1200 short, valid lines. No single line is too long, so this reaches the limit on the whole
    // head, not the one on line length.
    std::string manyLines = "HTTP/1.0 200 OK\r\n";
    for (int i = 0; i < 1200; ++i)
        manyLines += "X-Filler: " + std::to_string(i) + "\r\n";
    // A status code must be exactly three unsigned digits. BodyLength stays -1 in every case,
    // because no valid length is ever taken.
    const std::vector<Case> cases = {
        {"status without code", "HTTP/1.1 OK\r\n\r\n", httpErrBadResponse,
         "Invalid HTTP status line", -1},
        {"signed code", "HTTP/1.0 +200 OK\r\n\r\n", httpErrBadResponse, "Invalid HTTP status line",
         -1},
        {"short code", "HTTP/1.0 20\r\n\r\n", httpErrBadResponse, "Invalid HTTP status line", -1},
        {"long code", "HTTP/1.0 2000 OK\r\n\r\n", httpErrBadResponse, "Invalid HTTP status line",
         -1},
        {"huge code", "HTTP/1.0 4294967496 OK\r\n\r\n", httpErrBadResponse,
         "Invalid HTTP status line", -1},
        {"line too long", "HTTP/1.0 200 OK\r\nX-Long: " + std::string(100000, 'a') + "\r\n\r\n",
         httpErrLineTooLong, "HTTP line too long", -1},
        {"endless head", manyLines, httpErrHeadTooLarge, "HTTP response head too large", -1},
        // Where the body ends is in doubt: refused at once, not read up to the close.
        {"length not a number", "HTTP/1.0 200 OK\r\nContent-Length: abc\r\n\r\nbody",
         httpErrBadLength, "Invalid Content-Length", -1},
        {"negative length", "HTTP/1.0 200 OK\r\nContent-Length: -5\r\n\r\nbody", httpErrBadLength,
         "Invalid Content-Length", -1},
        {"huge length", "HTTP/1.0 200 OK\r\nContent-Length: 99999999999999999999999\r\n\r\nbody",
         httpErrBadLength, "Invalid Content-Length", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptServer server;
        Reply r = Reply::whole(c.bytes);
        // Every case here expects an error, so the connection is always held open. The client must
        // detect the fault itself; the server's close cannot end the request first.
        r.keepOpen = c.error != 0; // the client must end it by itself
        server.addReply(r);
        THttpCli http;
        Recorder rec(http);
        http.URL = server.url("/");
        http.GetASync();
        ASSERT_TRUE(rec.waitDone());
        EXPECT_EQ(rec.doneError, c.error);
        EXPECT_EQ(http.ResponseText(), c.text);
        EXPECT_EQ(http.BodyLength(), c.bodyLength);
        if (c.error) {
            EXPECT_EQ(http.ResponseCode(), 404);
        }
        pumpFor(20ms);
        // Each hostile answer still leads to exactly one OnRequestDone.
        EXPECT_EQ(rec.done, 1);
    }
}

TEST(HttpCli, PostSendsBodyInChunksAfterTheHead) {
    std::string payload;
    // 20000 bytes cycling through 'a' to 'z', so a misplaced chunk would change the bytes the
    // server received.
    for (int i = 0; i < 20000; ++i)
        payload += static_cast<char>('a' + i % 26);
    ScriptServer server;
    Reply r = Reply::whole("HTTP/1.0 200 OK\r\n\r\nthanks");
    // Tells the scripted server how many body bytes to read after the head before it answers.
    r.requestBodyLength = payload.size();
    server.addReply(r);

    THttpCli http;
    Recorder rec(http);
    TMemoryStream post;
    post.Write(payload.data(), payload.size());
    // The stream is rewound after writing. Otherwise the client would read from its end.
    post.Seek(0);
    http.PostStream = &post;
    http.URL = server.url("/form");
    http.PostASync();
    ASSERT_TRUE(rec.waitDone());
    EXPECT_EQ(rec.doneKind, httpPOST);
    EXPECT_EQ(rec.doneError, 0);
    EXPECT_EQ(rec.body, "thanks");
    EXPECT_EQ(http.PostCount(), 20000);
    // 8193 + 8193 + 3614 = 20000. The body goes out in chunks of at most 8193 bytes, each reported
    // to OnSendData.
    EXPECT_EQ(rec.sendChunks, (std::vector<std::size_t>{8193, 8193, 3614}));
    EXPECT_EQ(rec.count("SendBegin"), 1u);
    EXPECT_EQ(rec.count("SendEnd"), 1u);
    const std::string got = server.requests().at(0);
    // With a PostStream the head gains Content-Type after Accept and Content-Length after Host.
    EXPECT_EQ(headOf(got), "POST /form HTTP/1.0\r\nAccept: image/gif, image/x-xbitmap, image/jpeg, "
                           "image/pjpeg, */*\r\n"
                           "Content-Type: application/x-www-form-urlencoded\r\nUser-Agent: "
                           "Mozilla/3.0 (compatible)\r\n"
                           "Host: 127.0.0.1\r\nContent-Length: 20000\r\n\r\n");
    // The bytes right after the head are the payload, unchanged.
    EXPECT_EQ(got.substr(headOf(got).size()), payload);
}

TEST(HttpCli, RelocatedPostRepeatsLengthWithoutBody) {
    const std::string payload = "name=value&x=1";
    ScriptServer server;
    Reply first = Reply::whole("HTTP/1.0 302 Found\r\nLocation: /moved\r\n\r\n");
    // The first server reads the 14 body bytes before it answers with the relocation.
    first.requestBodyLength = payload.size();
    server.addReply(first);
    Reply second = Reply::whole("HTTP/1.0 200 OK\r\n\r\ndone");
    // The delay leaves time for any body bytes the client might wrongly send again to arrive
    // before the second answer.
    second.firstDelay = 100ms; // room for stray body bytes to show up
    server.addReply(second);

    THttpCli http;
    Recorder rec(http);
    TMemoryStream post;
    post.Write(payload.data(), payload.size());
    post.Seek(0);
    http.PostStream = &post;
    http.URL = server.url("/form");
    http.PostASync();
    ASSERT_TRUE(rec.waitDone());
    EXPECT_EQ(rec.doneError, 0);
    EXPECT_EQ(rec.body, "done");
    ASSERT_EQ(server.requests().size(), 2u);
    EXPECT_EQ(server.requests()[0].substr(headOf(server.requests()[0]).size()), payload);
    const std::string second2 = server.requests()[1];
    // The relocated request is still a POST, now to the new path.
    EXPECT_EQ(second2.rfind("POST /moved HTTP/1.0\r\n", 0), 0u);
    // The payload is 14 bytes long. The length is announced again, though no body follows.
    EXPECT_TRUE(contains(second2, "Content-Length: 14\r\n"));
    EXPECT_EQ(headOf(second2), second2) << "no body bytes the second time";
    // PostCount counts the bytes sent once, not twice.
    EXPECT_EQ(http.PostCount(), 14);
}

TEST(HttpCli, RequestHeadCarriesOptionalLinesInOrder) {
    ScriptServer server;
    server.addReply(Reply::whole("HTTP/1.0 200 OK\r\n\r\n"));
    THttpCli http;
    Recorder rec(http);
    http.Sender = "me@example.com";
    http.Reference = "http://ref.example/page";
    http.NoCache = true;
    // ModifiedSince is a day count with a fraction of a day: (2*3600 + 5*60 + 31) / 86400 adds 2 h
    // 5 min 31 s. It is written out in the GMT form shown below.
    http.ModifiedSince = 46364.0 + (2 * 3600 + 5 * 60 + 31) / 86400.0; // Tue 8 Dec 2026 02:05:31
    http.Username = "user";
    http.Password = "secret";
    // Credentials go only to the site named here; SiteOf is given the same URL as the request.
    http.CredentialSite = SiteOf(server.url("/p"), false);
    http.Cookie = "a=1; b=2";
    http.ContentRangeBegin = "100";
    http.URL = server.url("/p");
    http.GetASync();
    ASSERT_TRUE(rec.waitDone());
    EXPECT_EQ(
        server.requests().at(0),
        "GET /p HTTP/1.0\r\nFrom: me@example.com\r\n"
        "Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*\r\n"
        "Referer: http://ref.example/page\r\nUser-Agent: Mozilla/3.0 (compatible)\r\n"
        "Host: 127.0.0.1\r\nPragma: no-cache\r\n"
        "If-Modified-Since: Tue, 08 Dec 2026 02:05:31 GMT\r\n"
        "Authorization: Basic dXNlcjpzZWNyZXQ=\r\nCookie: a=1; b=2\r\nRange: bytes=100-\r\n\r\n");
    EXPECT_EQ(http.ContentRangeBegin, "") << "cleared once sent";
}

TEST(HttpCli, CommandHandlerRewritesLines) {
    ScriptServer server;
    server.addReply(Reply::whole("HTTP/1.0 200 OK\r\n\r\n"));
    server.addReply(Reply::whole("HTTP/1.0 200 OK\r\n\r\n"));
    THttpCli http;
    Recorder rec(http);
    // The line comes by reference. Whatever the handler leaves in it is sent in its place.
    http.OnCommand = [](THttpCli&, std::string& line) {
        if (line.rfind("User-Agent:", 0) == 0) line = "User-Agent: Test";
        // A cleared line is still sent, as an empty line. That is why "\r\n\r\n" follows the
        // request line below.
        if (line.rfind("Accept:", 0) == 0) line.clear();              // sends an empty line
        if (line.rfind("Host:", 0) == 0) line += "\r\nX-Injected: 1"; // never splits a line
    };
    http.URL = server.url("/");
    http.GetASync();
    ASSERT_TRUE(rec.waitDone());
    EXPECT_EQ(server.requests().at(0),
              "GET / HTTP/1.0\r\n\r\nUser-Agent: Test\r\nHost: 127.0.0.1X-Injected: 1\r\n\r\n");

    // Without a handler a line goes into the head as it is: a line break in a value still
    // never splits it.
    http.OnCommand = nullptr;
    // Both the CRLF and the lone LF in the property are removed when the head is built.
    http.Agent = "Test\r\nX-Injected: 1\n";
    http.GetASync();
    ASSERT_TRUE(rec.waitDone(2));
    EXPECT_TRUE(contains(server.requests().at(1), "\r\nUser-Agent: TestX-Injected: 1\r\nHost:"))
        << server.requests().at(1);
}

TEST(HttpCli, ContentRangeAnswerSetsTheNextRange) {
    ScriptServer server;
    // A 206 answer with a Content-Range gives the begin and end that the client stores for the
    // next request.
    server.addReply(
        Reply::whole("HTTP/1.0 206 Partial Content\r\nContent-Range: bytes 100-199/1000\r\n"
                     "Accept-Ranges: bytes\r\n\r\n" +
                     std::string(100, 'r')));
    server.addReply(Reply::whole("HTTP/1.0 200 OK\r\n\r\n"));
    THttpCli http;
    Recorder rec(http);
    http.ContentRangeBegin = "100";
    http.URL = server.url("/file");
    http.GetASync();
    ASSERT_TRUE(rec.waitDone());
    EXPECT_TRUE(contains(server.requests().at(0), "\r\nRange: bytes=100-\r\n"));
    // The begin sent was cleared on sending, then set again from the answer's range, together with
    // the end.
    EXPECT_EQ(http.ContentRangeBegin, "100");
    EXPECT_EQ(http.ContentRangeEnd, "199");
    EXPECT_EQ(http.AcceptRanges(), "bytes");

    http.GetASync();
    ASSERT_TRUE(rec.waitDone(2));
    // The stored begin and end both go into the next Range line and are then cleared.
    EXPECT_TRUE(contains(server.requests().at(1), "\r\nRange: bytes=100-199\r\n"));
    EXPECT_EQ(http.ContentRangeBegin, "");
    EXPECT_EQ(http.ContentRangeEnd, "");
    // The second answer has no Accept-Ranges, and the value from the first was dropped when the
    // second head was sent.
    EXPECT_EQ(http.AcceptRanges(), "") << "cleared when a head is sent";
}

TEST(HttpCli, MisuseRaises) {
    ScriptServer server;
    server.addReply(Reply::silent());
    THttpCli http;
    Recorder rec(http);
    try {
        // There is no PostStream, so PostASync throws error code 2 before anything starts; no
        // event fires.
        http.PostASync();
        FAIL();
    } catch (const EHttpException& e) {
        EXPECT_EQ(e.ErrorCode, 2);
        EXPECT_STREQ(e.what(), "HTTP component has nothing to post");
    }
    EXPECT_TRUE(rec.events.empty());

    http.URL = server.url("/");
    // The silent reply keeps this request running, so the second start meets a busy client.
    http.GetASync();
    try {
        http.GetASync();
        FAIL();
    } catch (const EHttpException& e) {
        EXPECT_EQ(e.ErrorCode, 1);
        EXPECT_STREQ(e.what(), "HTTP component is busy");
    }
    // The running request still has to be ended; its done event is the only one counted.
    http.Abort();
    ASSERT_TRUE(rec.waitDone());
    pumpFor(20ms);
    EXPECT_EQ(rec.done, 1) << "the refused start has no OnRequestDone of its own";
}

TEST(HttpCli, ConnectionRefusedAndUnusableHost) {
    // The socket is bound to get a free port but never listens, so a connect to it is refused. It
    // stays bound until after the request, so the port cannot be taken by anyone else meanwhile.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0); // a port nobody listens on
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    const int port = ntohs(addr.sin_port);

    THttpCli http;
    Recorder rec(http);
    http.URL = "http://127.0.0.1:" + std::to_string(port) + "/";
    http.GetASync();
    ASSERT_TRUE(rec.waitDone());
    ::close(fd);
    // A refused connect reports doneError 10061, and the text carries that number.
    EXPECT_EQ(rec.doneError, 10061);
    EXPECT_EQ(http.ResponseCode(), 404);
    EXPECT_EQ(http.ResponseText(), "Connection refused (Error #10061)");

    // An empty host fails name resolution at once, without asking any name server.
    http.URL = "http:///x"; // no host at all (tests never ask a real name server)
    http.GetASync();
    ASSERT_TRUE(rec.waitDone(2));
    EXPECT_NE(rec.doneError, 0);
    EXPECT_EQ(http.ResponseCode(), 404);
    EXPECT_EQ(http.ResponseText(), "can't resolve hostname to IP address");
}

// Through a proxy the request line names the whole URL; relocations keep the proxy as the
// place to connect to, and server credentials stay with their server.
TEST(HttpCli, ProxyRequestsAndRelocations) {
    ScriptServer proxy;
    // The proxy answers all three requests: a relative relocation, then an absolute one to another
    // host, then the document.
    proxy.addReply(Reply::whole("HTTP/1.0 302 Found\r\nLocation: /new\r\n\r\n"));
    proxy.addReply(Reply::whole("HTTP/1.0 302 Found\r\nLocation: http://other.invalid/y\r\n\r\n"));
    proxy.addReply(Reply::whole("HTTP/1.0 200 OK\r\n\r\nvia proxy"));

    THttpCli http;
    Recorder rec(http);
    http.Proxy = "127.0.0.1";
    http.ProxyPort = std::to_string(proxy.port());
    http.ProxyUsername = "pu";
    http.ProxyPassword = "pp";
    // The URL names the origin with a port and with credentials. The .invalid host is never
    // resolved, because only the proxy is connected to.
    http.URL = "http://u:p@origin.invalid:8080/x/doc.html";
    http.GetASync();
    ASSERT_TRUE(rec.waitDone());
    EXPECT_EQ(rec.doneError, 0);
    EXPECT_EQ(rec.body, "via proxy");
    EXPECT_EQ(http.Location(), "http://other.invalid/y");
    // HostName and Port name the proxy, since that is where the client connects, even after the
    // relocations.
    EXPECT_EQ(http.HostName(), "127.0.0.1");
    EXPECT_EQ(http.Port(), std::to_string(proxy.port()));
    EXPECT_EQ(http.DocName(), "doc.html");

    const auto got = proxy.requests();
    ASSERT_EQ(got.size(), 3u);
    const std::string proxyAuth = "Proxy-Authorization: Basic cHU6cHA=\r\n";
    const std::string auth = "Authorization: Basic dTpw\r\n";
    // The request line carries the port 8080, but the Host line below names the host without it.
    EXPECT_EQ(got[0].rfind("GET http://origin.invalid:8080/x/doc.html HTTP/1.0\r\n", 0), 0u);
    EXPECT_TRUE(contains(got[0], "Host: origin.invalid\r\n"));
    EXPECT_TRUE(contains(got[0], auth));
    EXPECT_TRUE(contains(got[0], proxyAuth));
    // A path-only relocation is resolved against the origin, not the proxy, and keeps the server
    // credentials.
    EXPECT_EQ(got[1].rfind("GET http://origin.invalid:8080/new HTTP/1.0\r\n", 0), 0u);
    EXPECT_TRUE(contains(got[1], auth));
    EXPECT_TRUE(contains(got[1], proxyAuth));
    EXPECT_EQ(got[2].rfind("GET http://other.invalid/y HTTP/1.0\r\n", 0), 0u);
    EXPECT_TRUE(contains(got[2], "Host: other.invalid\r\n"));
    // Once the location names another host, the server credentials are dropped; the proxy
    // credentials are sent on every request.
    EXPECT_FALSE(contains(got[2], auth));
    EXPECT_TRUE(contains(got[2], proxyAuth));
}

TEST(HttpCli, ProxyNamedByUrlWithPort) {
    ScriptServer proxy;
    proxy.addReply(Reply::whole("HTTP/1.0 200 OK\r\n\r\n"));
    THttpCli http;
    Recorder rec(http);
    // Proxy is given as a URL with the proxy's port in it. That port is used instead of
    // ProxyPort's "1".
    http.Proxy = proxy.url("");
    http.ProxyPort = "1"; // the port in Proxy wins
    http.URL = "site.invalid/a";
    http.GetASync();
    ASSERT_TRUE(rec.waitDone());
    EXPECT_EQ(rec.doneError, 0);
    EXPECT_EQ(proxy.requests().at(0).rfind("GET http://site.invalid/a HTTP/1.0\r\n", 0), 0u);
    // No proxy credentials are set, so no Proxy-Authorization line is sent.
    EXPECT_FALSE(contains(proxy.requests().at(0), "Proxy-Authorization"));
}

// ---- Response parsing without a socket.

TEST(HttpResponseParsing, StatusLines) {
    struct Case {
        const char* line;
        StatusLineKind kind;
        int code;
        const char* text;
    };
    // Only an uppercase "HTTP/1.x" prefix is taken as a status line; anything else is
    // NotStatusLine. After that prefix, a code that is not exactly three unsigned digits, or a CR
    // inside the line, makes it Malformed. The reason text may be empty.
    const Case cases[] = {
        {"HTTP/1.0 200 OK", StatusLineKind::Valid, 200, "OK"},
        {"HTTP/1.1 404 Not Found", StatusLineKind::Valid, 404, "Not Found"},
        {"HTTP/1.1 204", StatusLineKind::Valid, 204, ""},
        {"HTTP/1.0 302 ", StatusLineKind::Valid, 302, ""},
        {"http/1.0 200 OK", StatusLineKind::NotStatusLine, 0, ""},
        {"HTTP/2 200", StatusLineKind::NotStatusLine, 0, ""},
        {"XYZ", StatusLineKind::NotStatusLine, 0, ""},
        {"HTTP/1.1 OK", StatusLineKind::Malformed, 0, ""},
        {"HTTP/1.1 +200 OK", StatusLineKind::Malformed, 0, ""},
        {"HTTP/1.1 20", StatusLineKind::Malformed, 0, ""},
        {"HTTP/1.1 2000", StatusLineKind::Malformed, 0, ""},
        {"HTTP/1.1 4294967496", StatusLineKind::Malformed, 0, ""},
        {"HTTP/1.1", StatusLineKind::Malformed, 0, ""},
        {"HTTP/1.1\r200 OK", StatusLineKind::Malformed, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        int code = 0;
        std::string text;
        // code and text are checked only for Valid lines; for the others their values are not part
        // of the contract.
        EXPECT_EQ(ParseStatusLine(c.line, code, text), c.kind);
        if (c.kind == StatusLineKind::Valid) {
            EXPECT_EQ(code, c.code);
            EXPECT_EQ(text, c.text);
        }
    }
}

TEST(HttpResponseParsing, FieldsLengthsRangesAndNames) {
    std::string name, value;
    // The name is lowercased, and spaces after the colon are dropped from the value.
    EXPECT_TRUE(SplitHeaderField("Content-TYPE:   text/html", name, value));
    EXPECT_EQ(name, "content-type");
    EXPECT_EQ(value, "text/html");
    // Only the first colon splits, so later colons stay in the value.
    EXPECT_TRUE(SplitHeaderField("X-A:b:c", name, value));
    EXPECT_EQ(value, "b:c");
    EXPECT_FALSE(SplitHeaderField("no colon here", name, value));

    EXPECT_EQ(ParseContentLength("1234"), 1234);
    // Surrounding spaces are allowed. Any other non-digit, a sign or an empty string gives -1.
    EXPECT_EQ(ParseContentLength(" 0 "), 0);
    EXPECT_EQ(ParseContentLength("12a"), -1);
    EXPECT_EQ(ParseContentLength("-1"), -1);
    EXPECT_EQ(ParseContentLength(""), -1);
    // The largest signed 64-bit value is accepted; one more overflows and gives -1.
    EXPECT_EQ(ParseContentLength("9223372036854775807"), 9223372036854775807LL);
    EXPECT_EQ(ParseContentLength("9223372036854775808"), -1);

    // Both start as "keep", so a failed parse can be seen to leave them untouched.
    std::string b = "keep", e = "keep";
    EXPECT_TRUE(ParseContentRange("bytes 100-200/1000", b, e));
    EXPECT_EQ(b, "100");
    EXPECT_EQ(e, "200");
    b = e = "keep";
    EXPECT_FALSE(ParseContentRange("bytes */1000", b, e));
    EXPECT_EQ(b, "keep");

    struct Doc {
        const char* path;
        const char* name;
    };
    // A query is cut off ("b.cgi?x=1" gives "b.cgi") and a trailing slash dropped ("/dir/" gives
    // "dir"). But "/a/b?x=/y" gives "y", so the last slash is looked for before the query is
    // removed. An empty name gives "document.htm".
    const Doc docs[] = {{"", "document.htm"}, {"/", "document.htm"},
                        {"/dir/", "dir"},     {"/a/b.cgi?x=1", "b.cgi"},
                        {"/a/b?x=/y", "y"},   {"/setup.exe", "setup.exe"}};
    for (const auto& d : docs)
        EXPECT_EQ(DocNameOf(d.path), d.name) << d.path;
    // The path is a slash and 300 characters; the name is capped at 255 characters.
    EXPECT_EQ(DocNameOf("/" + std::string(300, 'n')).size(), 255u);
}
