#include "net/HttpCli.h"

#include "net/BodyDecoder.h"
#include "net/HttpEncodings.h"
#include "net/WSocket.h"
#include "platform/Timer.h"

#include <algorithm>
#include <cassert>
#include <cctype>
#include <limits>
#include <utility>

namespace vornak::net {

namespace {

// The client's private message: the end of a request.
constexpr unsigned kMsgRequestDone = 1025;

// Header names and the values compared here are ASCII; no locale takes part.
char lowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string lowerCase(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        c = lowerAscii(c);
    return out;
}

bool equalsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
    return true;
}

std::string errorWithNumber(int error) {
    return WSocketErrorDesc(error) + " (Error #" + std::to_string(error) + ")";
}

// "host" or "host:port" for a URL; the scheme's default port is left out.
std::string authority(const std::string& host, const std::string& port,
                      const std::string& defaultPort) {
    return port.empty() || port == defaultPort ? host : host + ":" + port;
}

bool isHttps(const std::string& scheme) {
    return equalsNoCase(scheme, "https");
}

// Whether a comma-separated field value (Connection) holds `token`.
bool hasToken(std::string_view value, std::string_view token) {
    while (!value.empty()) {
        const auto comma = value.find(',');
        std::string_view item = value.substr(0, comma);
        while (!item.empty() && (item.front() == ' ' || item.front() == '\t'))
            item.remove_prefix(1);
        while (!item.empty() && (item.back() == ' ' || item.back() == '\t'))
            item.remove_suffix(1);
        if (equalsNoCase(item, token)) return true;
        if (comma == std::string_view::npos) break;
        value.remove_prefix(comma + 1);
    }
    return false;
}

// The document name a served answer gives: a program that turns out to be a page is saved as
// one.
std::string servedDocName(const std::string& docName, const std::string& contentType) {
    const auto dot = docName.rfind('.');
    if (dot != std::string::npos && lowerCase(docName.substr(dot)) == ".exe" &&
        contentType == "text/html")
        return docName.substr(0, dot + 1) + "htm";
    return docName;
}

// The scheme a relocation value names, read as a URL reader reads it: a letter, then letters,
// digits, "+", "-" and "." up to a ":". Empty when it names none (a path, a bare name, an
// address with a port).
std::string_view schemeNamed(std::string_view value) {
    const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    if (value.empty() || !letter(value[0])) return {};
    for (std::size_t i = 1; i < value.size(); ++i) {
        const char c = value[i];
        if (c == ':') return value.substr(0, i);
        if (!letter(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return {};
    }
    return {};
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Response parsing pieces

StatusLineKind ParseStatusLine(std::string_view line, int& code, std::string& text) {
    if (line.substr(0, 8) != "HTTP/1.0" && line.substr(0, 8) != "HTTP/1.1")
        return StatusLineKind::NotStatusLine;
    // "HTTP/1.x NNN" then the end or " reason".
    if (line.size() < 12 || line[8] != ' ') return StatusLineKind::Malformed;
    for (std::size_t i = 9; i < 12; ++i)
        if (!std::isdigit(static_cast<unsigned char>(line[i]))) return StatusLineKind::Malformed;
    if (line.size() > 12 && line[12] != ' ') return StatusLineKind::Malformed;
    code = (line[9] - '0') * 100 + (line[10] - '0') * 10 + (line[11] - '0');
    text = line.size() > 13 ? std::string(line.substr(13)) : std::string();
    return StatusLineKind::Valid;
}

namespace {
// A head line's name (as it stands) and value (without the blanks that lead it), in place.
bool splitField(std::string_view line, std::string_view& name, std::string_view& value) {
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return false;
    name = line.substr(0, colon);
    std::size_t start = colon + 1;
    while (start < line.size() && line[start] == ' ')
        ++start;
    value = line.substr(start);
    return true;
}
} // namespace

bool SplitHeaderField(std::string_view line, std::string& name, std::string& value) {
    std::string_view n, v;
    if (!splitField(line, n, v)) return false;
    name = lowerCase(n);
    value = std::string(v);
    return true;
}

std::int64_t ParseContentLength(std::string_view value) {
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
        value.remove_suffix(1);
    if (value.empty()) return -1;
    std::int64_t result = 0;
    for (char c : value) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return -1;
        const int digit = c - '0';
        if (result > (std::numeric_limits<std::int64_t>::max() - digit) / 10) return -1;
        result = result * 10 + digit;
    }
    return result;
}

namespace {
// A Content-Length field value: one number, or a list that repeats it ("5, 5", as a proxy
// joining two equal fields writes it). -1 when an element is not a number or two differ.
std::int64_t contentLengthOfField(std::string_view value) {
    std::int64_t length = -1;
    for (;;) {
        const auto comma = value.find(',');
        const std::int64_t element = ParseContentLength(value.substr(0, comma));
        if (element < 0 || (length >= 0 && element != length)) return -1;
        length = element;
        if (comma == std::string_view::npos) return length;
        value.remove_prefix(comma + 1);
    }
}
} // namespace

bool ParseContentRange(std::string_view value, std::string& begin, std::string& end) {
    // "bytes 100-200/1000": the begin starts at the 7th character.
    if (value.size() < 7) return false;
    const auto dash = value.find('-', 6);
    if (dash == std::string_view::npos) return false;
    const auto slash = value.find('/', dash + 1);
    if (slash == std::string_view::npos) return false;
    begin = std::string(value.substr(6, dash - 6));
    end = std::string(value.substr(dash + 1, slash - dash - 1));
    return true;
}

std::string DocNameOf(std::string_view path) {
    if (path.empty() || path == "/") return "document.htm";
    if (path.back() == '/') path.remove_suffix(1);
    const auto slash = path.rfind('/');
    if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
    if (path.size() > 255) path = path.substr(0, 255);
    const auto query = path.find('?');
    if (query != std::string_view::npos) path = path.substr(0, query);
    return std::string(path);
}

// ---------------------------------------------------------------------------------------------
// The client

struct THttpCli::Private {
    TWSocket socket;
    platform::Timer connectTimer;
    platform::Timer receiveTimer;
    std::string requestHead;                 // the request head being assembled
    bool sessionClosedRan = true;            // the close of the current connection has been handled
    std::string rawLine;                     // the current head line with its line end
    std::string spareLine;                   // room for the next head line without its end, reused
    std::vector<std::string> spareHeadLines; // rooms for the next answer's ResponseHead
    // Where each received block is read, reused for every read (never cleared or filled).
    // A body is read in blocks larger than the head's room: a picture then takes one or two
    // reads (and writes to its file) instead of one per 8 KB.
    static constexpr std::size_t BodyBlock = 64 * 1024;
    std::unique_ptr<char[]> receiveBlock{new char[BodyBlock]};
    TStream* heldIn = nullptr; // the body stream given pieces of receiveBlock with WriteHeld
    BodyDecoder decoder;       // the answer's body as sent, back into the document
    // The answer's Transfer-Encoding and Content-Encoding values, empty when absent.
    std::string transferEncoding, contentEncoding;
    // What the connection does between requests (KeepAlive). Single: it serves the current
    // request only and closes after it. Persistent: it carries the current request and stays
    // open after a whole answer. Idle: open, waiting for the next request to idleServer.
    enum class Link { Single, Persistent, Idle };
    Link link = Link::Single;
    std::string idleServer; // serverKey() of the idle connection
    std::string idleAddr;   // its address, the DnsResult a request on it reports
    // The request went out on a kept connection and no byte of its answer has come yet: a
    // close now is the server's earlier hang-up, and the request goes again on a new one.
    bool retryOnClose = false;
    std::string resendHead; // that request's head, sent as it was on the new connection
    bool overrun = false;   // bytes came beyond the end of the answer
    std::string connServer; // serverKey() of the connection in use, as it was opened
    // A relocation answer's body being read and dropped, so that its connection carries the
    // next hop (to the same server): how much of it is left when its length is known, and how
    // much has been read.
    bool skipping = false;
    std::int64_t skipLeft = 0;
    std::int64_t skipped = 0;
    // The answer's "HTTP/1.x" minor digit ('0', '1'; 0 before a status line) and its
    // Connection field values, comma-joined.
    char answerVersion = 0;
    std::string connectionField;
    platform::Liveness life; // the client's own, for its deferred steps (later)
    int handlerDepth = 0;    // handlers running now, OnRequestDone's not counted (HandlerScope)
};

namespace {

// Counts a running handler: the client must not be destroyed inside one, except inside
// OnRequestDone (see EVENT CONTRACTS), which is why that one is not counted.
class HandlerScope {
  public:
    explicit HandlerScope(int& depth) : m_depth(depth) { ++m_depth; }
    ~HandlerScope() { --m_depth; }
    HandlerScope(const HandlerScope&) = delete;
    HandlerScope& operator=(const HandlerScope&) = delete;

  private:
    int& m_depth;
};

} // namespace

// Every event fires here: only when one is bound, through a copy, as the socket does (a handler
// may rebind or clear its own event without destroying the function running), counted as a
// running handler.
template <class Event, class... Args> void THttpCli::fire(const Event& event, Args&&... args) {
    if (!event) return;
    const Event handler = event;
    const HandlerScope inside(d->handlerDepth);
    handler(*this, std::forward<Args>(args)...);
}

THttpCli::THttpCli() : d(std::make_unique<Private>()) {
    TWSocket& s = d->socket;
    s.OnDnsLookupDone = [this](TWSocket&, std::uint16_t e) { socketDnsLookupDone(e); };
    s.OnSessionConnected = [this](TWSocket&, std::uint16_t e) { socketSessionConnected(e); };
    s.OnDataAvailable = [this](TWSocket&, std::uint16_t e) { socketDataAvailable(e); };
    s.OnDataSent = [this](TWSocket&, std::uint16_t e) { socketDataSent(e); };
    s.OnSessionClosed = [this](TWSocket&, std::uint16_t e) { socketSessionClosed(e); };
}

// The socket closes without firing events; queued messages drop.
THttpCli::~THttpCli() {
    assert(d->handlerDepth == 0 &&
           "a client is destroyed only outside its handlers, or in OnRequestDone");
}

void THttpCli::GetASync() {
    doRequestAsync(httpGET);
}
void THttpCli::PostASync() {
    doRequestAsync(httpPOST);
}
void THttpCli::HeadASync() {
    doRequestAsync(httpHEAD);
}
void THttpCli::OpenASync() {
    doRequestAsync(httpOpen);
}
void THttpCli::doRequestAsync(THttpRequest kind) {
    if (m_state != httpReady) throw EHttpException("HTTP component is busy", httpErrBusy);
    if (kind == httpPOST && !PostStream)
        throw EHttpException("HTTP component has nothing to post", httpErrNothingToPost);

    // The lines' rooms are kept for the next answer's lines.
    for (std::string& line : m_response.head)
        d->spareHeadLines.push_back(std::move(line));
    m_response.head.clear();
    m_response.cookies.clear();
    m_response.authChallenges.clear();
    m_response.relocated = false;
    m_handedOnTo.clear();
    m_requestKind = kind;
    m_response.doneError = 0;
    m_request.renew();
    const platform::Liveness::Watch request = m_request.watch();
    d->socket.OnSessionClosed = [this](TWSocket&, std::uint16_t e) { socketSessionClosed(e); };
    changeState(httpNotConnected);
    if (!current(request)) return;

    m_docName.clear();
    m_response.code = 0;
    m_response.received = 0;
    m_response.decoded = 0;
    m_postCount = 0;
    m_headerLines = 0;
    m_headBytes = 0;
    m_bodyChunks = 0;
    m_response.bodyLength = -1;
    m_response.contentLength = -1;
    m_response.contentType.clear();
    m_postSending = false;
    m_relocationPending = false;
    m_relocations = 0;
    m_buffer.clear();
    m_next = UnitHandler::None;
    m_response.location = URL;
    d->retryOnClose = false;
    d->resendHead.clear();
    d->overrun = false;
    d->skipping = false;
    d->answerVersion = 0;
    d->connectionField.clear();
    d->transferEncoding.clear();
    d->contentEncoding.clear();

    std::string proto, user, pass, host, port, path;
    ParseURL(URL, proto, user, pass, host, port, path);
    m_headerHost = host;
    m_docName = path;
    m_originScheme = proto.empty() ? "http" : proto;
    m_originHost = host;
    m_originPort = port.empty() ? defaultPort(m_originScheme) : port;
    // Credentials in the URL belong to its site; others to the site their owner named.
    TakeUrlLogin(URL, SecureSites, Username, Password, CredentialSite);
    m_cookieHost = m_originHost;
    m_cookieOverTls = secureOrigin();
    m_tunnelling = false;
    m_tunnelOpen = false;

    if (Proxy.empty()) {
        m_path = path;
        if (port.empty()) port = m_originPort;
    } else if (secureOrigin()) {
        // Through the proxy's tunnel the request is the server's own: the path alone.
        m_path = path;
        std::string pProto, pUser, pPass, pHost, pPort, pPath;
        ParseURL(Proxy, pProto, pUser, pPass, pHost, pPort, pPath);
        host = pHost;
        port = pPort.empty() ? ProxyPort : pPort;
    } else {
        m_path = m_originScheme + "://" + host + (port.empty() ? "" : ":" + port) + path;
        std::string pProto, pUser, pPass, pHost, pPort, pPath;
        ParseURL(Proxy, pProto, pUser, pPass, pHost, pPort, pPath);
        host = pHost;
        port = pPort.empty() ? ProxyPort : pPort;
    }
    if (m_path.empty()) m_path = "/";
    m_docName = DocNameOf(m_docName);
    m_hostName = host;
    m_port = port;
    Login();
}

void THttpCli::Login() {
    const platform::Liveness::Watch request = m_request.watch();
    if (d->link == Private::Link::Idle) {
        if (keepsConnection() && d->idleServer == serverKey() && d->socket.State() == wsConnected) {
            // From the event loop, as a new connection's request would go.
            later([this, request] {
                if (current(request)) reuseConnection();
            });
            return;
        }
        closeIdle();
    }
    m_dnsResult.clear();
    m_tunnelling = false;
    m_tunnelOpen = false;
    d->sessionClosedRan = false;
    changeState(httpDnsLookup);
    if (!current(request)) return;
    if (ConnectTimeout.count() > 0)
        d->connectTimer.start(ConnectTimeout, [this] { onTimeout(true); });
    try {
        d->socket.DnsLookup(m_hostName); // a dotted address completes inside this call
    } catch (const std::exception&) {
        // An empty or unusable host name: reported like a failed lookup.
        if (current(request) && m_state == httpDnsLookup) socketDnsLookupDone(10022);
    }
}

void THttpCli::Logout() {
    d->socket.Close();
    m_connected = false;
}

void THttpCli::socketDnsLookupDone(std::uint16_t error) {
    // A completion that no longer belongs to a lookup in progress (cancelled by Abort) is
    // ignored.
    if (m_state != httpDnsLookup) return;
    const platform::Liveness::Watch request = m_request.watch();
    if (error != 0) {
        m_response.doneError = error;
        m_response.code = 404;
        m_response.reason = "can't resolve hostname to IP address";
        socketSessionClosed(error);
        return;
    }
    m_dnsResult = d->socket.DnsResult();
    changeState(httpDnsLookupDone);
    if (!current(request)) return;
    try {
        d->socket.SetAddr(m_dnsResult);
        d->socket.SetPort(m_port);
        d->socket.SetProto("tcp");
        d->socket.SetMultiThreaded(MultiThreaded);
        // A kept connection is the next request's already: none is opened ahead beside it.
        d->socket.SetConnectAhead(ConnectAhead && !keepsConnection());
        // Through a proxy the tunnel is opened in plain text first.
        d->socket.SetTls(secureOrigin() && Proxy.empty());
        d->socket.SetTlsHostName(m_originHost);
        d->socket.Connect();
    } catch (const std::exception&) {
        if (!current(request)) return;
        int e = d->socket.LastError();
        if (e == 0) e = 10022; // refused before reaching the network (a bad port, say)
        m_response.doneError = static_cast<std::uint16_t>(e);
        m_response.code = 404;
        m_response.reason = "can't connect: " + errorWithNumber(e);
        d->socket.Close();
        socketSessionClosed(0);
    }
}

void THttpCli::socketSessionConnected(std::uint16_t error) {
    const bool throughTunnel = m_state == httpConnected && m_tunnelOpen;
    if (m_state != httpDnsLookupDone && !throughTunnel) return;
    const platform::Liveness::Watch request = m_request.watch();
    d->connectTimer.stop();
    m_tunnelOpen = false;
    if (error != 0) {
        m_response.doneError = error;
        m_response.code = 404;
        m_response.reason =
            d->socket.TlsErrorText().empty() ? errorWithNumber(error) : d->socket.TlsErrorText();
        socketSessionClosed(error);
        return;
    }
    m_connected = true;
    changeState(httpConnected);
    if (!current(request)) return;
    if (!throughTunnel && secureOrigin() && !Proxy.empty()) {
        sendConnect();
        return;
    }
    d->link = keepsConnection() ? Private::Link::Persistent : Private::Link::Single;
    d->connServer = serverKey();
    TriggerSessionConnected();
    if (!current(request)) return;
    if (m_requestKind == httpOpen) {
        parkConnection();
        return;
    }
    startExchange();
}

// The next request goes out on the idle connection, which is to its server already, unless
// it has closed or got out of step meanwhile (looked at right before the request goes).
void THttpCli::reuseConnection() {
    // Bytes waiting on it now belong to no request (a second answer the server sent unasked):
    // read after this request went out, they would pass for its answer.
    if (d->link != Private::Link::Idle || !d->socket.Quiet()) {
        closeIdle();
        Login();
        return;
    }
    const platform::Liveness::Watch request = m_request.watch();
    d->link = Private::Link::Persistent;
    d->connServer = d->idleServer;
    d->sessionClosedRan = false;
    d->socket.OnSessionClosed = [this](TWSocket&, std::uint16_t e) { socketSessionClosed(e); };
    d->retryOnClose = m_requestKind != httpPOST; // a POST is never sent twice
    m_dnsResult = d->idleAddr;
    m_connected = true;
    changeState(httpConnected);
    if (!current(request)) return;
    startExchange();
}

// The server closed a kept connection before answering (or it could not take the request):
// the same request goes once more on a new connection.
void THttpCli::resendOnNewConnection() {
    const platform::Liveness::Watch request = m_request.watch();
    d->retryOnClose = false;
    d->link = Private::Link::Single;
    stopTimers();
    d->sessionClosedRan = true; // this close ends nothing
    if (d->socket.State() != wsClosed) d->socket.Close();
    m_connected = false;
    later([this, request] {
        if (current(request)) Login();
    });
}

// Send the request on the connection that is now up and wait for the answer.
void THttpCli::startExchange() {
    const platform::Liveness::Watch request = m_request.watch();
    m_next = UnitHandler::HeaderLine;
    changeState(httpWaitingHeader);
    if (!current(request)) return;
    armReceiveTimer();
    if (!d->resendHead.empty()) {
        // The head the owner has seen built already goes again as it was.
        try {
            d->socket.SendStr(std::exchange(d->resendHead, {}));
        } catch (const std::exception& e) {
            if (current(request)) fail(404, e.what(), 10057);
        }
        return;
    }
    const char* method = m_requestKind == httpPOST   ? "POST"
                         : m_requestKind == httpHEAD ? "HEAD"
                                                     : "GET";
    try {
        sendRequest(method, d->link == Private::Link::Persistent ? "1.1" : "1.0");
        if (!current(request)) return;
        if (m_requestKind == httpPOST) {
            TriggerSendBegin();
            if (!current(request)) return;
            m_postSending = true;
            sendPostChunk();
        }
    } catch (const std::exception& e) {
        if (!current(request)) return;
        if (d->retryOnClose) {
            resendOnNewConnection();
            return;
        }
        // The request could not go out: a failure, not an empty answer.
        int err = d->socket.LastError();
        m_response.doneError = static_cast<std::uint16_t>(err ? err : 10057);
        m_response.code = 404;
        m_response.reason = e.what();
        Logout();
    }
}

void THttpCli::SendCommand(const std::string& line) {
    if (!OnCommand) {
        appendCommand(line);
        return;
    }
    std::string text = line; // the handler may change the line
    fire(OnCommand, text);
    appendCommand(text);
}

void THttpCli::appendCommand(std::string_view text) {
    // A line break inside a value would start a forged header line: never send one.
    std::string& head = d->requestHead;
    if (text.find('\r') == std::string_view::npos && text.find('\n') == std::string_view::npos) {
        head.append(text);
    } else {
        for (char c : text)
            if (c != '\r' && c != '\n') head.push_back(c);
    }
    head += "\r\n";
}

bool THttpCli::secureOrigin() const {
    return SecureSites && isHttps(m_originScheme);
}

std::string THttpCli::defaultPort(const std::string& scheme) const {
    return SecureSites && isHttps(scheme) ? "443" : "80";
}

// Ask the proxy for a tunnel to the origin server; its answer comes to tunnelAnswered.
void THttpCli::sendConnect() {
    const platform::Liveness::Watch request = m_request.watch();
    std::string target = m_originHost + ":" + m_originPort;
    // A line break in the host would start a forged header line: never send one.
    target.erase(
        std::remove_if(target.begin(), target.end(), [](char c) { return c == '\r' || c == '\n'; }),
        target.end());
    std::string head = "CONNECT " + target + " HTTP/1.0\r\nHost: " + target + "\r\n";
    if (!ProxyUsername.empty())
        head += "Proxy-Authorization: " + BasicCredentials(ProxyUsername, ProxyPassword) + "\r\n";
    head += "\r\n";
    m_tunnelling = true;
    m_response.code = 0;
    armReceiveTimer();
    try {
        d->socket.SendStr(head);
    } catch (const std::exception& e) {
        if (!current(request)) return;
        const int err = d->socket.LastError();
        m_response.doneError = static_cast<std::uint16_t>(err ? err : 10057);
        m_response.code = 404;
        m_response.reason = e.what();
        Logout();
    }
}

// One line of the proxy's answer to CONNECT. A 2xx answer opens the tunnel: the TLS handshake
// with the origin server follows on the same connection. Any other answer ends the request with
// the proxy's status and reason.
void THttpCli::tunnelAnswered(std::string_view line) {
    if (m_response.code == 0) {
        int code = 0;
        std::string text;
        if (ParseStatusLine(line, code, text) != StatusLineKind::Valid) {
            fail(404, "Invalid HTTP status line", httpErrBadResponse);
            return;
        }
        m_response.code = code;
        m_response.reason = std::move(text);
        return;
    }
    if (!line.empty()) return; // the proxy's own header fields say nothing to us
    m_tunnelling = false;
    if (m_response.code < 200 || m_response.code > 299) {
        fail(m_response.code, m_response.reason, 0);
        return;
    }
    m_response.code = 0;
    m_response.reason.clear();
    m_buffer.clear();
    d->receiveTimer.stop();
    m_tunnelOpen = true;
    if (ConnectTimeout.count() > 0)
        d->connectTimer.start(ConnectTimeout, [this] { onTimeout(true); });
    d->socket.StartTls(m_originPort);
}

void THttpCli::sendRequest(const std::string& method, const std::string& version) {
    const platform::Liveness::Watch request = m_request.watch();
    d->requestHead.clear();
    TriggerRequestHeaderBegin();
    if (!current(request)) return;
    auto command = [&](const std::string& line) {
        SendCommand(line);
        return current(request);
    };
    // The target as browsers send it: no byte of it can end or split the request line.
    if (!command(method + " " + EncodeRequestTarget(m_path) + " HTTP/" + version)) return;
    if (!Sender.empty() && !command("From: " + Sender)) return;
    if (!Accept.empty() && !command("Accept: " + Accept)) return;
    if (!Reference.empty() && !command("Referer: " + Reference)) return;
    if (method == "POST" && !ContentTypePost.empty() &&
        !command("Content-Type: " + ContentTypePost))
        return;
    if (!Agent.empty() && !command("User-Agent: " + Agent)) return;
    // A persistent connection speaks HTTP/1.1, whose servers read the port from Host.
    const bool persistent = d->link == Private::Link::Persistent;
    const std::string hostField =
        persistent ? authority(m_headerHost, m_originPort, defaultPort(m_originScheme))
                   : m_headerHost;
    if (!command("Host: " + hostField)) return;
    if (persistent && !command("Connection: keep-alive")) return;
    if (NoCache && !command("Pragma: no-cache")) return;
    if (method == "POST" &&
        !command("Content-Length: " + std::to_string(PostStream ? PostStream->Size() : 0)))
        return;
    if (ModifiedSince != 0 &&
        !command("If-Modified-Since: " + RFC1123_Date(ModifiedSince) + " GMT"))
        return;
    const std::string authorization =
        AuthorizationFor(m_response.location, SecureSites, Username, Password, CredentialSite);
    if (!authorization.empty() && !command("Authorization: " + authorization)) return;
    // Inside a tunnel the request goes to the origin server: the proxy's credentials went
    // with CONNECT only.
    if (!Proxy.empty() && !secureOrigin() && !ProxyUsername.empty() &&
        !command("Proxy-Authorization: " + BasicCredentials(ProxyUsername, ProxyPassword)))
        return;
    // A header chosen for a secure request may hold cookies meant for TLS only.
    const bool cookieChannelFits = !m_cookieOverTls || secureOrigin();
    if (!Cookie.empty() && equalsNoCase(m_originHost, m_cookieHost) && cookieChannelFits &&
        !command("Cookie: " + Cookie))
        return;
    if (!ContentRangeBegin.empty() || !ContentRangeEnd.empty()) {
        const std::string range = "Range: bytes=" + ContentRangeBegin + "-" + ContentRangeEnd;
        ContentRangeBegin.clear();
        ContentRangeEnd.clear();
        if (!command(range)) return;
    }
    m_response.acceptRanges.clear();
    TriggerRequestHeaderEnd();
    if (!current(request)) return;
    if (!command("")) return;
    std::string head;
    head.swap(d->requestHead);
    if (d->retryOnClose) d->resendHead = head;
    d->socket.SendStr(head); // one send for the whole head
    // Its room serves the next request's head, unless one has begun meanwhile.
    if (d->requestHead.empty()) {
        head.clear();
        d->requestHead.swap(head);
    }
}

void THttpCli::sendPostChunk() {
    if (!m_postSending || !PostStream) return;
    const platform::Liveness::Watch request = m_request.watch();
    m_sendChunk.resize(SendChunkSize);
    const std::size_t n = PostStream->Read(m_sendChunk.data(), SendChunkSize);
    if (n > 0) {
        m_postCount += static_cast<std::int64_t>(n);
        TriggerSendData(m_sendChunk.data(), n);
        if (!current(request)) return;
        d->socket.Send(m_sendChunk.data(), static_cast<int>(n));
    } else {
        m_postSending = false;
        TriggerSendEnd();
    }
}

void THttpCli::socketDataSent(std::uint16_t) {
    if (m_state != httpWaitingHeader && m_state != httpWaitingBody) return;
    const platform::Liveness::Watch request = m_request.watch();
    if (m_postSending) armReceiveTimer(); // the server is taking the body: not silent
    try {
        sendPostChunk();
    } catch (const std::exception& e) {
        if (current(request)) fail(404, e.what(), 10057);
    }
}

void THttpCli::socketDataAvailable(std::uint16_t) {
    if (d->link == Private::Link::Idle) {
        // Bytes nobody asked for: the connection is out of step with its requests.
        char sink[1024];
        if (d->socket.Receive(sink, sizeof sink) > 0) closeIdle();
        return;
    }
    if (m_state == httpReady || m_state == httpAborting) {
        // Nothing is waiting for these bytes: read and drop them.
        char sink[1024];
        d->socket.Receive(sink, sizeof sink);
        return;
    }
    if (m_buffer.size() >= ReceiveRoom) {
        fail(404, "HTTP line too long", httpErrLineTooLong);
        return;
    }
    // A response is read in large blocks and handed on in pieces of at most the room, as if
    // each piece had been read by itself: a handler sees the same order of effects, for a
    // fraction of the system calls. While the head is read, a piece ends with its line (as a
    // read could), so that the lines are not taken off the front of a room full of body. A
    // proxy's answer to a tunnel request is read a room at a time: what follows it belongs to
    // the secure channel.
    const bool wholeBlock =
        !m_tunnelling && (m_state == httpWaitingHeader || m_state == httpWaitingBody);
    const std::size_t room = wholeBlock ? Private::BodyBlock : ReceiveRoom - m_buffer.size();
    const int n = d->socket.Receive(d->receiveBlock.get(), static_cast<int>(room));
    if (n <= 0) return;
    if (d->retryOnClose) {
        d->retryOnClose = false; // the server is answering on the kept connection
        d->resendHead.clear();
    }
    std::string_view received(d->receiveBlock.get(), static_cast<std::size_t>(n));
    // Body pieces are written from the block, which stays as it is until the next read: the
    // body stream may note them instead of copying them until this call ends.
    struct EndHeldAtExit {
        THttpCli& client;
        ~EndHeldAtExit() { client.endHeldWrites(); }
    } endHeld{*this};
    if (m_requestKind != httpAbort) armReceiveTimer(); // the server is not silent
    const platform::Liveness::Watch request = m_request.watch();
    const int relocations = m_relocations;
    for (;;) {
        std::size_t take = ReceiveRoom - m_buffer.size();
        const std::size_t lineEnd = received.find('\n');
        if (m_state == httpWaitingHeader && !m_tunnelling && lineEnd != std::string_view::npos)
            take = std::min(take, lineEnd + 1);
        const std::string_view piece = received.substr(0, take);
        received.remove_prefix(piece.size());
        takeReceived(piece);
        if (d->link == Private::Link::Idle) {
            // The answer ended inside this read: what follows belongs to no request.
            if (!received.empty()) closeIdle();
            return;
        }
        if (received.empty() || !current(request)) return;
        // A relocation leaves the rest of its answer unread with its connection, unless that
        // connection carries the next hop (its body is being read to its end and dropped).
        if (m_relocations != relocations && !d->skipping) return;
        // What the next read would have found, were the rest still in the socket.
        if (m_state == httpReady || m_state == httpAborting) return; // dropped
        if (m_buffer.size() >= ReceiveRoom) {
            fail(404, "HTTP line too long", httpErrLineTooLong);
            return;
        }
    }
}

void THttpCli::endHeldWrites() {
    TStream* const held = std::exchange(d->heldIn, nullptr);
    if (held && held == BodyStream) held->EndHeldWrites();
}

// The bytes of one read (or one piece of a body block), at most the room left.
void THttpCli::takeReceived(std::string_view received) {
    if (m_requestKind == httpAbort) {
        m_buffer.append(received);
        return;
    }
    const platform::Liveness::Watch request = m_request.watch();
    if (d->skipping) {
        skipBody(received);
        return;
    }
    if (m_state == httpWaitingBody && m_buffer.empty()) {
        // A body piece is handed on from where it was read: no copy on the way.
        handUnit(received, /*held=*/true);
    } else {
        m_buffer.append(received);
        processReceived();
    }
    // A head line that fills the whole room can never end: give up now rather than wait.
    if (current(request) && m_buffer.size() >= ReceiveRoom)
        fail(404, "HTTP line too long", httpErrLineTooLong);
}

void THttpCli::processReceived() {
    const platform::Liveness::Watch request = m_request.watch();
    if (m_state == httpWaitingBody) {
        // The whole block is one chunk, handed on in place (the buffer keeps its room).
        handUnit(m_buffer);
        m_buffer.clear();
        return;
    }
    while (!m_buffer.empty() && current(request)) {
        if (m_state == httpWaitingBody) {
            // The head ended inside this block: the rest is body.
            std::string chunk;
            chunk.swap(m_buffer);
            handUnit(chunk);
            return;
        }
        const auto lf = m_buffer.find('\n');
        if (lf == std::string::npos) return;
        const std::size_t lineEnd = lf > 0 && m_buffer[lf - 1] == '\r' ? lf - 1 : lf;
        d->rawLine.assign(m_buffer, 0, lf + 1);
        // The line is a copy (a handler may change the buffer), in room kept from the last.
        std::string line = std::move(d->spareLine);
        line.assign(m_buffer, 0, lineEnd);
        m_buffer.erase(0, lf + 1);
        if (m_tunnelling)
            tunnelAnswered(line);
        else if (m_state == httpWaitingHeader || m_state == httpWaitingBody)
            handUnit(line);
        else
            fire(OnDataAvailable, std::uint16_t{0});
        d->spareLine = std::move(line);
    }
}

void THttpCli::handUnit(std::string_view unit, bool held) {
    switch (m_next) {
    case UnitHandler::HeaderLine:
        readStatusOrHeader(unit);
        break;
    case UnitHandler::Body:
        readBody(unit, held);
        break;
    case UnitHandler::None:
        setReady();
        break;
    }
}

void THttpCli::readStatusOrHeader(std::string_view line) {
    const platform::Liveness::Watch request = m_request.watch();
    if (m_headerLines == 0) {
        TriggerHeaderBegin();
        if (!current(request)) return;
    }
    ++m_headerLines;
    m_headBytes += d->rawLine.size();
    if (m_headerLines > MaxHeadLines || m_headBytes > MaxHeadBytes) {
        fail(404, "HTTP response head too large", httpErrHeadTooLarge);
        return;
    }

    if (line.size() >= 6 && equalsNoCase(line.substr(0, 6), "<html>")) {
        // A document without any head: everything from this line on is body, line ends and
        // all.
        if (m_response.contentType.empty()) m_response.contentType = "text/html";
        d->decoder.start({}, {}); // no head, no coding: the bytes as they come
        changeState(httpWaitingBody);
        if (!current(request)) return;
        m_next = UnitHandler::Body;
        TriggerHeaderEnd();
        if (!current(request)) return;
        std::string chunk = d->rawLine + m_buffer;
        m_buffer.clear();
        readBody(chunk);
        return;
    }
    if (line.empty()) {
        endOfHead();
        return;
    }

    if (d->spareHeadLines.empty()) {
        m_response.head.emplace_back(line);
    } else {
        m_response.head.push_back(std::move(d->spareHeadLines.back()));
        d->spareHeadLines.pop_back();
        m_response.head.back().assign(line);
    }
    int code = 0;
    std::string text;
    switch (ParseStatusLine(line, code, text)) {
    case StatusLineKind::Valid:
        m_response.code = code;
        m_response.reason = std::move(text);
        d->answerVersion = line[7];
        d->connectionField.clear();
        m_response.contentLength = -1; // this answer's own, if its head names one
        break;
    case StatusLineKind::Malformed:
        fail(404, "Invalid HTTP status line", httpErrBadResponse);
        return;
    case StatusLineKind::NotStatusLine:
        readHeaderField(line);
        if (!current(request)) return;
        break;
    }
    m_lastUnit = line;
    fire(OnHeaderData);
    m_lastUnit = {};
    if (!current(request)) return;
    // On a connection of its own an error answer is all we need of it: stop reading. What is
    // already buffered is still handled. A kept connection waits for the end of the head: an
    // answer whose end is known is read to it, and the connection kept (endOfHead).
    if (m_response.code >= 400 && d->link != Private::Link::Persistent &&
        d->socket.State() != wsClosed)
        d->socket.Close();
}

void THttpCli::readHeaderField(std::string_view line) {
    // Every line of every answer passes here: the name is matched where it stands.
    std::string_view name, value;
    if (!splitField(line, name, value)) return;
    auto is = [name](std::string_view known) {
        return name.size() == known.size() && equalsNoCase(name, known);
    };
    if (is("location")) {
        applyRelocation(std::string(value));
    } else if (is("content-length")) {
        takeContentLength(value);
    } else if (is("content-range")) {
        ParseContentRange(value, ContentRangeBegin, ContentRangeEnd);
    } else if (is("accept-ranges")) {
        m_response.acceptRanges = value;
    } else if (is("content-type")) {
        m_response.contentType = lowerCase(value);
    } else if (is("transfer-encoding")) {
        d->transferEncoding = value;
    } else if (is("content-encoding")) {
        d->contentEncoding = value;
    } else if (is("connection")) {
        if (!d->connectionField.empty()) d->connectionField += ", ";
        d->connectionField.append(value);
    } else if (is("www-authenticate")) {
        m_authChallenges.emplace_back(value);
        m_response.authChallenges.emplace_back(value);
    } else if (is("set-cookie")) {
        m_response.cookies.emplace_back(value);
        bool accept = true;
        TriggerCookie(std::string(value), accept);
    }
}

// Where the body ends rests on this value: an answer whose length is in doubt is refused, on
// any connection. Read wrongly, another answer's bytes would pass for this one's body, or
// this one's for the next answer.
void THttpCli::takeContentLength(std::string_view value) {
    const std::int64_t length = contentLengthOfField(value);
    if (length < 0 || (m_response.contentLength >= 0 && length != m_response.contentLength)) {
        fail(404, "Invalid Content-Length", httpErrBadLength);
        return;
    }
    m_response.bodyLength = length;
    m_response.contentLength = length;
}

void THttpCli::endOfHead() {
    const platform::Liveness::Watch request = m_request.watch();
    if (m_response.code == 101) {
        // Nothing asked to switch protocols: what follows would not be HTTP.
        fail(404, "Protocol switch not asked for", httpErrBadResponse);
        return;
    }
    if (m_response.code >= 100 && m_response.code < 200) {
        // An interim answer (100 Continue): the real one follows on the same connection.
        m_headerLines = 0;
        return;
    }
    if (m_relocationPending) {
        TriggerHeaderEnd();
        if (!current(request)) return;
        m_response.relocated = true;
        if (++m_relocations > MaxRelocations) {
            fail(404, "Too many relocations", httpErrTooManyRelocations);
            return;
        }
        m_headerLines = 0;
        m_headBytes = 0;
        m_bodyChunks = 0;
        if (handsOnRelocation()) {
            handOnRelocation();
            return;
        }
        d->socket.OnSessionClosed = [this](TWSocket&, std::uint16_t e) {
            LocationSessionClosed(e);
        };
        finishRelocationAnswer(relocationKeepsConnection());
        return;
    }
    m_docName = servedDocName(m_docName, m_response.contentType);
    if (!d->decoder.start(d->transferEncoding, d->contentEncoding)) {
        fail(404, "Invalid compressed body", httpErrBadEncoding);
        return;
    }
    if (d->decoder.chunked()) {
        // The chunks say where the body ends; a Content-Length beside them means nothing, but
        // an answer that names both is not trusted to leave its connection in step.
        if (m_response.contentLength >= 0) d->overrun = true;
        m_response.bodyLength = -1;
        m_response.contentLength = -1;
    }
    // An error answer is read to its end only where that keeps its connection.
    if (m_response.code >= 400 && d->socket.State() != wsClosed && !errorBodyKeepsConnection())
        d->socket.Close();
    changeState(httpWaitingBody);
    if (!current(request)) return;
    m_next = UnitHandler::Body;
    TriggerHeaderEnd();
    if (!current(request)) return;
    if (answerHasNoBody()) {
        if (!m_buffer.empty()) d->overrun = true;
        m_buffer.clear();
        answerWhole();
        return;
    }
    if (!m_buffer.empty()) {
        std::string chunk;
        chunk.swap(m_buffer);
        readBody(chunk);
    }
}

bool THttpCli::answerHasNoBody() const {
    return m_requestKind == httpHEAD || m_response.code == 204 || m_response.code == 304 ||
           (!d->decoder.chunked() && m_response.contentLength == 0);
}

// The answer's body ends at its Content-Length, on any connection: what follows is not part of
// it. Without one (and without chunks) the close ends it.
bool THttpCli::framedByLength() const {
    return !d->decoder.chunked() && m_response.contentLength >= 0;
}

// The answer has come whole: the request ends now, whether or not the server hangs up. Its
// connection stays for the next request when both sides mean to keep it and it is in step.
void THttpCli::answerWhole() {
    // Nothing more belongs to this answer, whatever else the connection brings.
    m_next = UnitHandler::None;
    if (d->socket.State() == wsClosed) {
        d->link = Private::Link::Single; // closed already: that close ends the request
        return;
    }
    if (!connectionReusable()) {
        d->link = Private::Link::Single;
        d->socket.Close(); // socketSessionClosed ends the request
        return;
    }
    parkConnection();
}

bool THttpCli::connectionReusable() const {
    return headKeepsConnection() && m_response.doneError == 0 && d->decoder.complete();
}

// What the head of the answer allows: both sides mean to keep the connection, and it is in
// step so far.
bool THttpCli::headKeepsConnection() const {
    // A POST body still going out would reach the server as the start of the next request.
    if (d->link != Private::Link::Persistent || d->overrun || m_postSending) return false;
    if (hasToken(d->connectionField, "close")) return false;
    if (d->answerVersion == '1') return true;
    return d->answerVersion == '0' && hasToken(d->connectionField, "keep-alive");
}

// An error answer's body is read to its end, and its connection kept, when the head allows
// keeping it and the end is known: by its length (up to MaxReadThrough) or by its chunks.
bool THttpCli::errorBodyKeepsConnection() const {
    if (!headKeepsConnection()) return false;
    return answerHasNoBody() || d->decoder.chunked() ||
           (m_response.contentLength >= 0 && m_response.contentLength <= MaxReadThrough);
}

// A relocation's body is read to its end and dropped when its connection then carries the next
// hop: the head allows keeping it, the end is known, and the next hop goes to the same server.
bool THttpCli::relocationKeepsConnection() const {
    return serverKey() == d->connServer && relocationEndKnown();
}

// The head allows keeping the connection and the relocation's body ends where it is known to.
bool THttpCli::relocationEndKnown() const {
    if (!headKeepsConnection() || !keepsConnection()) return false;
    const bool chunked = hasToken(d->transferEncoding, "chunked");
    if (chunked) return m_response.contentLength < 0; // both: not trusted to stay in step
    return m_requestKind == httpHEAD || m_response.code == 204 || m_response.code == 304 ||
           (m_response.contentLength >= 0 && m_response.contentLength <= MaxReadThrough);
}

bool THttpCli::handsOnRelocation() const {
    return HandOnRelocationsElsewhere && m_requestKind != httpPOST && serverKey() != d->connServer;
}

// The request ends at this relocation elsewhere: its connection is kept for its own server once
// the body is read, or closed where its end is not known; either way the request then ends.
void THttpCli::handOnRelocation() {
    m_handedOnTo = m_response.location;
    m_relocationPending = false;
    d->socket.OnSessionClosed = [this](TWSocket&, std::uint16_t) { handedOnClosed(); };
    finishRelocationAnswer(relocationEndKnown());
}

// The relocation's answer ends here: its body is read to its end and dropped when `keep` (its
// connection is then idle), else its connection closes unread (after an error answer it is
// closed already). The session's OnSessionClosed says what follows.
void THttpCli::finishRelocationAnswer(bool keep) {
    if (keep) {
        skipRelocationBody();
        return;
    }
    m_buffer.clear();
    m_response.contentLength = -1;
    d->transferEncoding.clear();
    d->contentEncoding.clear();
    d->receiveTimer.stop();
    d->socket.Close();
}

void THttpCli::handedOnClosed() {
    d->skipping = false;
    d->sessionClosedRan = true;
    d->link = Private::Link::Single;
    m_connected = false;
    stopTimers();
    endRequest(m_request.watch());
}

void THttpCli::skipRelocationBody() {
    const bool noBody = m_requestKind == httpHEAD || m_response.code == 204 ||
                        m_response.code == 304 || m_response.contentLength == 0;
    d->skipping = true;
    d->skipped = 0;
    d->skipLeft = noBody ? 0 : m_response.contentLength;
    // Only the framing matters for a body nobody reads: its coding is left as it is.
    d->decoder.start(!noBody && hasToken(d->transferEncoding, "chunked") ? "chunked" : "", "");
    m_response.contentLength = -1;
    d->transferEncoding.clear();
    d->contentEncoding.clear();
    std::string rest;
    rest.swap(m_buffer);
    if (noBody && !rest.empty()) d->overrun = true;
    skipBody(noBody ? std::string_view() : std::string_view(rest));
}

// Bytes of the relocation answer's body: dropped, up to its end; then the next hop goes on.
void THttpCli::skipBody(std::string_view bytes) {
    bool finished = false;
    if (!d->decoder.chunked()) {
        const auto n = std::min<std::int64_t>(d->skipLeft, static_cast<std::int64_t>(bytes.size()));
        d->skipLeft -= n;
        if (static_cast<std::int64_t>(bytes.size()) > n) d->overrun = true;
        finished = d->skipLeft == 0;
    } else if (!bytes.empty()) {
        d->skipped += static_cast<std::int64_t>(bytes.size());
        const BodyDecoder::Outcome outcome =
            d->decoder.feed(bytes, false, [](std::string_view, bool) { return true; });
        if (outcome == BodyDecoder::Outcome::Finished) {
            finished = true;
            if (d->decoder.beyondEnd() > 0) d->overrun = true;
        } else if (outcome != BodyDecoder::Outcome::More || d->skipped > MaxReadThrough) {
            // Not worth reading further, or out of step: the next hop connects anew.
            d->skipping = false;
            d->socket.Close(); // LocationSessionClosed goes on
            return;
        }
    }
    if (finished) relocationBodySkipped();
}

// The relocation answer has been read whole: its connection waits, idle, for the next hop.
void THttpCli::relocationBodySkipped() {
    d->skipping = false;
    if (d->overrun || d->socket.State() != wsConnected) {
        d->socket.Close(); // LocationSessionClosed goes on, unless it has already
        return;
    }
    if (!m_handedOnTo.empty()) {
        parkConnection(); // and the request ends: its owner carries the next hop
        return;
    }
    const platform::Liveness::Watch request = m_request.watch();
    m_relocationPending = false;
    m_next = UnitHandler::None;
    d->link = Private::Link::Idle;
    d->idleServer = d->connServer;
    d->idleAddr = m_dnsResult;
    d->sessionClosedRan = true;
    d->socket.OnSessionClosed = [this](TWSocket&, std::uint16_t) { idleClosed(); };
    stopTimers();
    goToLocation();
}

void THttpCli::parkConnection() {
    const platform::Liveness::Watch request = m_request.watch();
    d->link = Private::Link::Idle;
    d->idleServer = d->connServer;
    d->idleAddr = m_dnsResult;
    d->sessionClosedRan = true;
    m_next = UnitHandler::None;
    d->socket.OnSessionClosed = [this](TWSocket&, std::uint16_t) { idleClosed(); };
    stopTimers();
    endRequest(request);
}

void THttpCli::idleClosed() {
    d->link = Private::Link::Single;
    m_connected = false;
}

void THttpCli::closeIdle() {
    if (d->link != Private::Link::Idle) return;
    d->link = Private::Link::Single;
    m_connected = false;
    if (d->socket.State() != wsClosed) d->socket.Close();
}

bool THttpCli::keepsConnection() const {
    return KeepAlive && Proxy.empty();
}

// The server a connection goes to, as a kept one is matched with the next request.
std::string THttpCli::serverKey() const {
    return m_hostName + ":" + m_port + (secureOrigin() ? " tls" : "");
}

void THttpCli::readBody(std::string_view chunk, bool held) {
    if (chunk.empty()) return;
    const bool byLength = framedByLength();
    if (byLength) {
        // What comes after the announced length is not this document.
        const std::int64_t left = m_response.contentLength - m_response.received;
        if (left <= 0) return;
        if (static_cast<std::int64_t>(chunk.size()) > left) {
            d->overrun = true;
            chunk = chunk.substr(0, static_cast<std::size_t>(left));
        }
    }
    m_response.received += static_cast<std::int64_t>(chunk.size());
    if (m_response.code >= 400 && m_response.received > MaxReadThrough && !byLength &&
        d->link == Private::Link::Persistent) {
        // An error answer sent in chunks that grows past what is worth reading: like one on a
        // connection of its own, it ends where the client stops reading.
        m_next = UnitHandler::None;
        d->link = Private::Link::Single;
        d->socket.Close(); // socketSessionClosed ends the request
        return;
    }
    if (d->decoder.passesThrough() && !byLength) {
        deliverBody(chunk, held);
        return;
    }
    const platform::Liveness::Watch request = m_request.watch();
    if (d->decoder.passesThrough()) {
        deliverBody(chunk, held);
        if (current(request) && m_response.received == m_response.contentLength) answerWhole();
        return;
    }
    // The sink is used only inside feed(): the watch is taken by reference, which keeps the
    // callable small enough for std::function to hold without allocating per block.
    const BodyDecoder::Outcome outcome =
        d->decoder.feed(chunk, held, [this, &request](std::string_view piece, bool pieceHeld) {
            deliverBody(piece, pieceHeld);
            return current(request);
        });
    if (!current(request)) return;
    switch (outcome) {
    case BodyDecoder::Outcome::More:
        if (byLength && m_response.received == m_response.contentLength) answerWhole();
        return;
    case BodyDecoder::Outcome::Stopped:
        return;
    case BodyDecoder::Outcome::Finished:
        // The last chunk has come: the body is whole, whether or not the server hangs up.
        // Bytes beyond it belong to no answer.
        if (d->decoder.beyondEnd() > 0) d->overrun = true;
        answerWhole();
        return;
    case BodyDecoder::Outcome::BadChunk:
        fail(404, "Invalid chunked body", httpErrBadChunk);
        return;
    case BodyDecoder::Outcome::BadCompression:
        fail(404, "Invalid compressed body", httpErrBadEncoding);
        return;
    }
}

// One piece of the document (decoded, when the body was framed or compressed).
void THttpCli::deliverBody(std::string_view chunk, bool held) {
    const platform::Liveness::Watch request = m_request.watch();
    if (m_bodyChunks == 0) {
        TriggerDocBegin();
        if (!current(request)) return;
    }
    ++m_bodyChunks;
    m_response.decoded += static_cast<std::int64_t>(chunk.size());
    if (BodyStream && held) {
        BodyStream->WriteHeld(chunk.data(), chunk.size());
        d->heldIn = BodyStream;
    } else if (BodyStream) {
        BodyStream->Write(chunk.data(), chunk.size());
    }
    m_lastUnit = chunk;
    TriggerDocData(chunk.data(), chunk.size());
    if (!request.expired()) m_lastUnit = {};
}

void THttpCli::applyRelocation(const std::string& location) {
    if (location.empty()) return; // nowhere to go: not a relocation
    // "//host:port/path" names another server, reached with the current request's scheme.
    const std::string value =
        location.rfind("//", 0) == 0 ? lowerCase(m_originScheme) + ":" + location : location;
    // A relocation goes only where a link could: http, and https when secure sites are
    // followed. Any other scheme (ftp, file, https with secure sites off, ...) would otherwise
    // become a plain request to some server, with this site's cookie and credentials.
    const std::string_view named = schemeNamed(value);
    if (!named.empty() && !equalsNoCase(named, "http") &&
        !(SecureSites && equalsNoCase(named, "https"))) {
        fail(404, "Relocation refused:  " + value, httpErrRelocationRefused);
        return;
    }
    m_relocationPending = true;

    std::string scheme = m_originScheme, host = m_originHost, port = m_originPort, path;
    if (value[0] == '/') {
        path = value; // same server, same port
    } else {
        std::string proto, user, pass, vHost, vPort, vPath;
        ParseURL(value, proto, user, pass, vHost, vPort, vPath);
        // A value without a scheme stays on the secure side when it started there.
        if (!proto.empty())
            scheme = proto;
        else
            scheme = secureOrigin() ? m_originScheme : "http";
        const std::string schemePort = defaultPort(scheme);
        if (!vHost.empty() && vPath.empty() && proto.empty()) {
            // A bare name such as page.html: a document on the same server.
            path = "/" + vHost;
        } else if (!vHost.empty()) {
            // Another server: its own port, or the default one, never the previous one.
            host = vHost;
            port = vPort.empty() ? schemePort : vPort;
            path = vPath;
        } else {
            path = vPath;
            if (!path.empty() && path[0] != '/') path.insert(0, "/");
        }
    }
    m_response.location = scheme + "://" + authority(host, port, defaultPort(scheme)) + path;
    m_originScheme = scheme;
    m_originHost = host;
    m_originPort = port;
    m_headerHost = host;
    if (Proxy.empty() || secureOrigin()) {
        if (!Proxy.empty()) {
            m_path = path.empty() ? "/" : path;
            return; // the proxy stays the place to connect to, through a new tunnel
        }
        m_hostName = host;
        m_port = port;
        m_path = path.empty() ? "/" : path;
    } else {
        // The proxy stays the place to connect to; the request names the whole URL.
        m_path = m_response.location;
    }
}

void THttpCli::LocationSessionClosed(std::uint16_t) {
    m_connected = false;
    m_relocationPending = false;
    d->skipping = false;
    d->sessionClosedRan = true;
    d->socket.OnSessionClosed = [this](TWSocket&, std::uint16_t e) { socketSessionClosed(e); };
    goToLocation();
}

// The relocation's old connection is closed, or idle for the next hop: OnLocationChange, then
// the next hop from the event loop.
void THttpCli::goToLocation() {
    const platform::Liveness::Watch request = m_request.watch();
    d->overrun = false; // the next hop's answer is judged on its own
    const std::string cookieBefore = Cookie;
    fire(OnLocationChange);
    if (!current(request)) return;
    if (Cookie != cookieBefore) m_cookieHost = m_originHost; // chosen for the new place
    later([this, request] {
        if (current(request)) Login();
    });
}

void THttpCli::socketSessionClosed(std::uint16_t closeError) {
    if (d->sessionClosedRan) return;
    d->sessionClosedRan = true;
    if (d->retryOnClose && m_state == httpWaitingHeader && m_response.doneError == 0) {
        resendOnNewConnection();
        return;
    }
    d->link = Private::Link::Single;
    const platform::Liveness::Watch request = m_request.watch();
    const bool peerClosed = m_state == httpWaitingBody || m_state == httpWaitingHeader;
    m_connected = false;
    stopTimers();
    // A head that never ended, or a body cut short of its announced length, is a failed
    // transfer, not a document. (After an error status the client closed on purpose.)
    const bool bodyExpected = m_requestKind != httpHEAD && m_response.code != 304 &&
                              m_response.code != 204 && m_response.code >= 200;
    // A chunked body ends with its last chunk, a compressed one with the end of its stream.
    const bool cutShort = m_state == httpWaitingHeader ||
                          (bodyExpected && m_response.contentLength >= 0 &&
                           m_response.received < m_response.contentLength) ||
                          (bodyExpected && m_state == httpWaitingBody && !d->decoder.complete());
    if (peerClosed && m_response.doneError == 0 && m_response.code < 400 && closeError != 0) {
        // A connection reset while the answer was arriving: what came is not the whole
        // document, even when no length was announced.
        m_response.doneError = closeError;
        m_response.code = 404;
        m_response.reason = WSocketErrorDesc(closeError);
    } else if (peerClosed && m_response.doneError == 0 && m_response.code < 400 && cutShort) {
        m_response.doneError = httpErrIncomplete;
        m_response.code = 404;
        m_response.reason = "Connection closed before the whole document arrived";
    }
    endRequest(request);
}

void THttpCli::endRequest(const platform::Liveness::Watch& request) {
    if (m_bodyChunks > 0) TriggerDocEnd();
    if (request.expired()) return;
    readyLater(request);
}

void THttpCli::setReady() {
    readyLater(m_request.watch());
}

void THttpCli::readyLater(const platform::Liveness::Watch& request) {
    later([this, request] {
        if (request.expired() || m_state == httpReady) return;
        stopTimers();
        changeState(httpReady);
    });
}

void THttpCli::later(std::function<void()> task) {
    platform::MessageQueue::forCurrentThread().postTask(d->life.guard(), std::move(task));
}

void THttpCli::changeState(THttpState newState) {
    if (newState == m_state) return;
    m_state = newState;
    if (newState == httpReady) {
        // Posted before the handler runs, so a request started from it gets its own.
        postMessage(kMsgRequestDone, 0,
                    static_cast<std::intptr_t>(m_requestKind) << 16 | m_response.doneError);
    }
    fire(OnStateChange);
}

void THttpCli::handleMessage(const platform::Message& message) {
    switch (message.number) {
    case kMsgRequestDone: {
        const auto kind = static_cast<THttpRequest>(message.lParam >> 16);
        const auto error = static_cast<std::uint16_t>(message.lParam & 0xFFFF);
        if (!OnRequestDone) return;
        const TRequestDone handler = OnRequestDone; // the handler may destroy this client
        handler(*this, kind, error);
        return;
    }
    default:
        return;
    }
}

void THttpCli::Abort() {
    if (m_state == httpReady) {
        if (d->socket.State() != wsClosed) d->socket.Close();
        return;
    }
    fail(404, "Connection aborted on request", httpErrAborted);
}

void THttpCli::fail(int responseCode, const std::string& text, std::uint16_t error) {
    const THttpState old = m_state;
    if (old == httpReady || old == httpAborting) return;
    const platform::Liveness::Watch request = m_request.watch();
    stopTimers();
    m_postSending = false;
    d->retryOnClose = false;
    d->resendHead.clear();
    d->skipping = false;
    changeState(httpAborting);
    if (request.expired()) return;
    if (old == httpDnsLookup) {
        try {
            d->socket.CancelDnsLookup(); // its completion (10004) is ignored in httpAborting
        } catch (const std::exception&) {
        }
    }
    m_response.code = responseCode;
    m_response.reason = text;
    m_response.doneError = error;
    // Never reused after a failure.
    d->link = Private::Link::Single;
    // Whatever was bound for a relocation, the close now ends the request.
    d->socket.OnSessionClosed = [this](TWSocket&, std::uint16_t e) { socketSessionClosed(e); };
    if (old == httpDnsLookup) {
        socketSessionClosed(0);
    } else {
        try {
            if (d->socket.State() != wsClosed) d->socket.Close();
        } catch (const std::exception&) {
        }
    }
    if (request.expired()) return;
    m_relocationPending = false;
    m_buffer.clear();
    changeState(httpReady);
}

// Runs on every read: the callback captures only the client, so that binding it anew allocates
// nothing (onTimeout finds the request itself).
void THttpCli::armReceiveTimer() {
    if (ReceiveTimeout.count() <= 0) return;
    d->receiveTimer.start(ReceiveTimeout, [this] { onTimeout(false); });
}

void THttpCli::stopTimers() {
    d->connectTimer.stop();
    d->receiveTimer.stop();
}

// The timers are stopped whenever a request ends (before State returns to httpReady), so a
// time-out that finds a request under way is that request's.
void THttpCli::onTimeout(bool connecting) {
    if (m_state == httpReady || m_state == httpAborting) return;
    if (connecting)
        fail(404, "Timed out while connecting", httpErrTimedOut);
    else
        fail(404, "Timed out waiting for data", httpErrTimedOut);
}

void THttpCli::CloseIdle() {
    if (m_state == httpReady) closeIdle();
}

// ---- Triggers: each fires its event (fire).

void THttpCli::TriggerCookie(const std::string& data, bool& accept) {
    fire(OnCookie, data, accept);
}
void THttpCli::TriggerSessionConnected() {
    fire(OnSessionConnected);
}
void THttpCli::TriggerRequestHeaderBegin() {
    fire(OnRequestHeaderBegin);
}
void THttpCli::TriggerRequestHeaderEnd() {
    fire(OnRequestHeaderEnd);
}
void THttpCli::TriggerHeaderBegin() {
    fire(OnHeaderBegin);
}
void THttpCli::TriggerHeaderEnd() {
    fire(OnHeaderEnd);
}
void THttpCli::TriggerDocBegin() {
    fire(OnDocBegin);
}
void THttpCli::TriggerDocData(const char* data, std::size_t len) {
    fire(OnDocData, data, len);
}
void THttpCli::TriggerDocEnd() {
    fire(OnDocEnd);
}
void THttpCli::TriggerSendBegin() {
    fire(OnSendBegin);
}
void THttpCli::TriggerSendData(const char* data, std::size_t len) {
    fire(OnSendData, data, len);
}
void THttpCli::TriggerSendEnd() {
    fire(OnSendEnd);
}

} // namespace vornak::net
