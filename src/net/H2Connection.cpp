/*
 * Runs HTTP/2 over one TLS connection to a single site with nghttp2, carrying several exchanges at
 * once as streams. Impl opens the socket in order (DNS lookup, TCP connect, TLS offering h2), then
 * starts the session, or reports NotOffered or Failed to the owner through h2Opened. Each carried
 * exchange gets an H2Stream whose Response the frame callbacks fill while the exchange reads it
 * through m_live. An ended stream's id joins endedOrder, and a posted task hands the streams to
 * the owner in that order. Liveness watches let every step after a handler tell whether the
 * connection was destroyed meanwhile. Without a socket, bytes go in through feed() and come out
 * through takeOutput().
 */
#include "net/H2Connection.h"

#include "net/BodyDecoder.h"
#include "net/HttpCli.h"
#include "net/HttpEncodings.h"
#include "net/UrlScheme.h"
#include "net/WSocket.h"
#include "platform/EventLoop.h"
#include "platform/Liveness.h"
#include "platform/Timer.h"

#include <nghttp2/nghttp2.h>

#include <algorithm>
#include <deque>
#include <map>
#include <vector>

namespace vornak::net {

namespace {

// Bytes the server may send ahead of the client's reading, per stream and for all streams
// together. Every byte is taken as it comes (to its file, or to a bounded held answer), so the
// window bounds no memory; it bounds how fast one answer comes over a long round trip (a window
// a round trip), and a movie of a few MB must not wait for several.
constexpr std::int32_t kStreamWindow = 8 << 20;
// At 32 MiB (33,554,432 bytes), the connection window lets four streams each fill their 8 MiB
// (8,388,608-byte) window at the same time.
constexpr std::int32_t kConnectionWindow = 32 << 20;
// Size of the stack buffer that readable() fills on each socket read.
constexpr std::size_t kReadBlock = 16 * 1024;
// flush() stops taking bytes from the library once the socket's (or the output string's) backlog
// passes this.
constexpr std::int64_t kMaxUnsent = 256 * 1024; // bytes queued for a server that does not read

// Only ASCII A–Z are changed, so the result does not depend on the locale: "Content-Type" becomes
// "content-type".
std::string lowered(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// The standard reason text of a status (HTTP/2 sends none).
std::string reasonOf(int code) {
    // Built once, on the first call. A code missing from the map, such as 418, gets an empty
    // reason, and the synthesized head line then ends after the number.
    static const std::map<int, const char*> texts = {
        {200, "OK"},
        {201, "Created"},
        {202, "Accepted"},
        {203, "Non-Authoritative Information"},
        {204, "No Content"},
        {205, "Reset Content"},
        {206, "Partial Content"},
        {300, "Multiple Choices"},
        {301, "Moved Permanently"},
        {302, "Found"},
        {303, "See Other"},
        {304, "Not Modified"},
        {307, "Temporary Redirect"},
        {308, "Permanent Redirect"},
        {400, "Bad Request"},
        {401, "Unauthorized"},
        {403, "Forbidden"},
        {404, "Not Found"},
        {405, "Method Not Allowed"},
        {406, "Not Acceptable"},
        {408, "Request Timeout"},
        {410, "Gone"},
        {411, "Length Required"},
        {412, "Precondition Failed"},
        {413, "Content Too Large"},
        {414, "URI Too Long"},
        {415, "Unsupported Media Type"},
        {416, "Range Not Satisfiable"},
        {429, "Too Many Requests"},
        {500, "Internal Server Error"},
        {501, "Not Implemented"},
        {502, "Bad Gateway"},
        {503, "Service Unavailable"},
        {504, "Gateway Timeout"},
    };
    const auto found = texts.find(code);
    return found != texts.end() ? found->second : "";
}

// Returns the lowercased text before the first "://". It is empty for "/a/b" or "page.html", which
// nextHop treats as naming no scheme.
std::string schemeOf(std::string_view url) {
    const auto colon = url.find("://");
    return colon == std::string_view::npos ? std::string() : lowered(url.substr(0, colon));
}

// The next hop of a relocation from `current` (an https URL), by the HTTP client's rules: a
// path stays on the server, an absolute URL goes to its host and port (the scheme's default
// when it names none), a bare name is a document at the server's root, "//host" keeps the
// scheme. Empty `refused` when it may be followed; otherwise the value refused.
std::string nextHop(const std::string& current, const std::string& location, bool secureSites,
                    std::string& refused) {
    std::string scheme, user, pass, host, port, path;
    // The current URL's parts are the defaults: whatever the Location does not replace (host,
    // port, scheme) carries over to the next hop.
    ParseURL(current, scheme, user, pass, host, port, path);
    scheme = lowered(scheme);
    const std::string value = location.rfind("//", 0) == 0 ? scheme + ":" + location : location;
    const std::string named = schemeOf(value);
    if (!named.empty() && named != "http" && !(secureSites && named == "https")) {
        refused = value;
        return {};
    }
    auto defaultPort = [](const std::string& s) { return s == "https" ? "443" : "80"; };
    // Filling the port here lets the comparison at the end drop it again when it is the scheme's
    // default.
    if (port.empty()) port = defaultPort(scheme);
    if (value[0] == '/') {
        path = value;
    } else {
        std::string vProto, vUser, vPass, vHost, vPort, vPath;
        ParseURL(value, vProto, vUser, vPass, vHost, vPort, vPath);
        const std::string nextScheme = vProto.empty() ? scheme : lowered(vProto);
        if (!vHost.empty() && vPath.empty() && vProto.empty()) {
            path = "/" + vHost;
        } else if (!vHost.empty()) {
            host = vHost;
            port = vPort.empty() ? defaultPort(nextScheme) : vPort;
            path = vPath;
        } else {
            path = vPath;
            if (!path.empty() && path[0] != '/') path.insert(0, "/");
        }
        scheme = nextScheme;
    }
    const std::string hostPort = port == defaultPort(scheme) ? host : host + ":" + port;
    return scheme + "://" + hostPort + path;
}

} // namespace

namespace {

// One stream: the exchange it carries and the answer so far.
struct H2Stream {
    Exchange* exchange = nullptr; // null once dropped
    // Stays -1 until nghttp2_submit_request returns the stream's id.
    std::int32_t id = -1;
    // This hop's URL. nextHop resolves a relative Location against it.
    std::string url;
    std::string host; // the Host the answer came from (onCookie)
    // Filled by the frame callbacks. The exchange's m_live points at it while carried, and
    // deliver() hands it to the owner.
    Response response;
    // Started only when the final head ends, with that head's Content-Encoding.
    BodyDecoder decoder;
    std::string contentEncoding;
    std::string location;
    // Sums name + value + 2 for every field of every head of the stream (interim ones too),
    // checked against MaxHeadBytes.
    std::size_t headBytes = 0;
    bool headEnded = false; // the final head has ended
    // Chooses how a drop ends the stream: unanswered streams end as Retry, answered ones as
    // Failed.
    bool answered = false;  // some of the answer came
    // Set once. Callbacks ignore an ended stream from then on, but it stays in `streams` until
    // deliver() removes it.
    bool ended = false;
    H2Connection::Ending ending = H2Connection::Ending::Failed;
    // The relocation's next URL from nextHop, passed to the owner with Ending::Relocated.
    std::string next;
};

} // namespace

struct H2Connection::Impl {
    H2Connection& self;
    Owner& owner;
    ClientOptions options;
    Site site;
    // Our own bound on concurrent streams, never below 1. hasRoom() also applies the server's own
    // bound.
    int maxStreams;
    Phase phase = Phase::Connecting;
    // The outcome of a failed opening, read by the owner through failure() after h2Opened.
    Response failure;
    TWSocket socket;
    nghttp2_session* session = nullptr;
    // Streams by id, owned here. Only deliver() removes them, so ended streams still count in
    // streams() and hasRoom().
    std::map<std::int32_t, std::unique_ptr<H2Stream>> streams;
    std::deque<std::int32_t> endedOrder; // streams ended, not yet delivered
    std::string output;                  // without a socket: what would have been sent
    bool withoutSocket = false;
    // Set by a GOAWAY frame. The connection then accepts no new exchanges, and flush() uses it to
    // choose between "closed early" and "protocol error".
    bool goneAway = false;
    // Keeps at most one delivery task posted at a time.
    bool deliveryPosted = false;
    bool inRecv = false; // inside the library's reading: sending waits until it returns
    platform::Timer connectTimer;
    // Restarted on each header, data frame or stream change while any stream runs, so it measures
    // silence rather than the length of the transfer.
    platform::Timer receiveTimer;
    // Renewed in the destructor, which expires every outstanding watch. Code that ran a handler
    // checks its watch before touching members.
    platform::Liveness life;

    // A maxStreams of 0 or below is taken as 1.
    Impl(H2Connection& s, Owner& o, const ClientOptions& opts, Site st, int max)
        : self(s), owner(o), options(opts), site(std::move(st)), maxStreams(std::max(1, max)) {}

    // The session is deleted here, before the socket member is destroyed.
    ~Impl() {
        if (session) nghttp2_session_del(session);
    }

    // ---- Opening.
    void open();
    void lookedUp(std::uint16_t error);
    void connected(std::uint16_t error);
    void failOpen(const std::string& reason, std::uint16_t error);
    bool startSession();

    // ---- Traffic.
    void readable();
    void flush();
    void closedByPeer();
    void armReceiveTimer();
    void timedOut();

    // ---- Streams.
    H2Stream* streamOf(std::int32_t id) {
        const auto found = streams.find(id);
        return found == streams.end() ? nullptr : found->second.get();
    }
    void endStream(H2Stream& stream, Ending ending);
    // `reset`: the stream is still open at the server, which is told to stop it.
    void failStream(H2Stream& stream, const std::string& reason, std::uint16_t error,
                    bool reset = true);
    void endAll(const std::string& reason, std::uint16_t error);
    void postDelivery();
    void deliver();
    void connectionOver(const std::string& reason, std::uint16_t error);

    // Frame callbacks.
    int onHeader(H2Stream& stream, std::string_view name, std::string_view value);
    int onHeadersDone(H2Stream& stream, bool endOfStream);
    int onData(H2Stream& stream, const std::uint8_t* data, std::size_t len);
    void onClose(H2Stream& stream, std::uint32_t errorCode);

    static int callbackBeginHeaders(nghttp2_session*, const nghttp2_frame* frame, void* user);
    static int callbackHeader(nghttp2_session*, const nghttp2_frame* frame,
                              const std::uint8_t* name, std::size_t nameLen,
                              const std::uint8_t* value, std::size_t valueLen, std::uint8_t,
                              void* user);
    static int callbackFrameRecv(nghttp2_session*, const nghttp2_frame* frame, void* user);
    static int callbackData(nghttp2_session*, std::uint8_t, std::int32_t id,
                            const std::uint8_t* data, std::size_t len, void* user);
    static int callbackStreamClose(nghttp2_session*, std::int32_t id, std::uint32_t errorCode,
                                   void* user);
};

// ---------------------------------------------------------------------------------------------
// Opening

void H2Connection::Impl::open() {
    const platform::Liveness::Watch alive = life.watch();
    // One timer covers the lookup, the TCP connect and the TLS handshake. connected() or
    // failOpen() stops it.
    connectTimer.start(options.ConnectTimeout,
                       [this] { failOpen("Timed out while connecting", httpErrTimedOut); });
    // Socket events are routed to Impl methods. OnError is ignored because failures also arrive
    // through these events.
    socket.OnDnsLookupDone = [this](TWSocket&, std::uint16_t error) { lookedUp(error); };
    socket.OnSessionConnected = [this](TWSocket&, std::uint16_t error) { connected(error); };
    socket.OnDataAvailable = [this](TWSocket&, std::uint16_t) { readable(); };
    socket.OnDataSent = [this](TWSocket&, std::uint16_t) { flush(); };
    socket.OnSessionClosed = [this](TWSocket&, std::uint16_t) { closedByPeer(); };
    socket.OnError = [](TWSocket&) {};
    // The lookup is asynchronous and continues in lookedUp().
    socket.DnsLookup(site.host);
    (void)alive;
}

void H2Connection::Impl::lookedUp(std::uint16_t error) {
    // A late lookup result is ignored once the phase has moved on, for example after the connect
    // timer failed the opening.
    if (phase != Phase::Connecting) return;
    if (error != 0) {
        failOpen("can't resolve hostname to IP address", error);
        return;
    }
    // TLS carries the site's host name for SNI and certificate checks, and offers h2 through ALPN.
    socket.SetAddr(socket.DnsResult());
    socket.SetPort(site.port);
    socket.SetProto("tcp");
    socket.SetTls(true);
    socket.SetTlsHostName(site.host);
    socket.SetTlsOfferHttp2(true);
    socket.Connect();
    // Connect() can fail at once. The phase check skips failOpen when a callback during Connect()
    // already ended the opening.
    if (socket.State() != wsConnecting && socket.State() != wsConnected &&
        phase == Phase::Connecting)
        failOpen("can't connect: " + WSocketErrorDesc(socket.LastError()) + " (Error #" +
                     std::to_string(socket.LastError()) + ")",
                 static_cast<std::uint16_t>(socket.LastError()));
}

void H2Connection::Impl::connected(std::uint16_t error) {
    if (phase != Phase::Connecting) return;
    if (error != 0) {
        // Certificate and handshake failures take the socket's TLS text, which says more than the
        // generic error description.
        const std::string reason =
            error == wsTlsUntrusted || error == wsTlsFailed
                ? socket.TlsErrorText()
                : WSocketErrorDesc(error) + " (Error #" + std::to_string(error) + ")";
        failOpen(reason, error);
        return;
    }
    connectTimer.stop();
    // The server did not choose h2. The phase becomes NotOffered and the socket is closed without
    // firing closedByPeer. The owner reads the phase after h2Opened.
    if (socket.TlsProtocol() != "h2") {
        phase = Phase::NotOffered;
        socket.OnSessionClosed = nullptr;
        socket.Close();
        owner.h2Opened(self);
        return;
    }
    if (!startSession()) {
        failOpen("HTTP/2 session could not be set up", httpErrBadResponse);
        return;
    }
    phase = Phase::Open;
    // flush() sends the client preface and the settings, and can end the connection, after which
    // the owner may have destroyed it. So h2Opened runs only if it is still alive.
    const platform::Liveness::Watch alive = life.watch();
    flush();
    if (alive.expired()) return;
    owner.h2Opened(self);
}

// Runs only once, while Connecting. The failure takes the same form as a stream failure (code 404,
// reason, doneError), and the socket is aborted without firing closedByPeer.
void H2Connection::Impl::failOpen(const std::string& reason, std::uint16_t error) {
    if (phase != Phase::Connecting) return;
    connectTimer.stop();
    phase = Phase::Failed;
    failure = Response{};
    failure.code = 404;
    failure.reason = reason;
    failure.doneError = error;
    socket.OnSessionClosed = nullptr;
    socket.Abort();
    owner.h2Opened(self);
}

// Returning NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE makes nghttp2 reset only that stream, so a head
// for an unknown or already ended stream is refused without ending the connection.
int H2Connection::Impl::callbackBeginHeaders(nghttp2_session*, const nghttp2_frame* frame,
                                             void* user) {
    auto* d = static_cast<Impl*>(user);
    // A pushed stream is refused by the settings; a stream we do not know takes nothing.
    if (frame->hd.type != NGHTTP2_HEADERS) return 0;
    H2Stream* stream = d->streamOf(frame->hd.stream_id);
    if (!stream || stream->ended) return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
    return 0;
}

int H2Connection::Impl::callbackHeader(nghttp2_session*, const nghttp2_frame* frame,
                                       const std::uint8_t* name, std::size_t nameLen,
                                       const std::uint8_t* value, std::size_t valueLen,
                                       std::uint8_t, void* user) {
    auto* d = static_cast<Impl*>(user);
    H2Stream* stream = d->streamOf(frame->hd.stream_id);
    if (!stream || stream->ended) return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
    return d->onHeader(*stream, {reinterpret_cast<const char*>(name), nameLen},
                       {reinterpret_cast<const char*>(value), valueLen});
}

// A completed HEADERS frame goes to onHeadersDone with its END_STREAM flag. DATA only rearms the
// timer, since the bytes arrive through callbackData. GOAWAY marks the connection so it takes no
// new streams, while the streams already carried go on.
int H2Connection::Impl::callbackFrameRecv(nghttp2_session*, const nghttp2_frame* frame,
                                          void* user) {
    auto* d = static_cast<Impl*>(user);
    switch (frame->hd.type) {
    case NGHTTP2_HEADERS: {
        H2Stream* stream = d->streamOf(frame->hd.stream_id);
        if (!stream || stream->ended) return 0;
        return d->onHeadersDone(*stream, (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) != 0);
    }
    case NGHTTP2_DATA: {
        H2Stream* stream = d->streamOf(frame->hd.stream_id);
        if (stream && !stream->ended) d->armReceiveTimer();
        return 0;
    }
    case NGHTTP2_GOAWAY:
        d->goneAway = true;
        return 0;
    default:
        return 0;
    }
}

int H2Connection::Impl::callbackData(nghttp2_session*, std::uint8_t, std::int32_t id,
                                     const std::uint8_t* data, std::size_t len, void* user) {
    auto* d = static_cast<Impl*>(user);
    H2Stream* stream = d->streamOf(id);
    if (!stream || stream->ended) return 0;
    return d->onData(*stream, data, len);
}

// Streams already ended here (relocated, failed or dropped) are not classified again. onClose
// sorts the others into whole, retry or failed.
int H2Connection::Impl::callbackStreamClose(nghttp2_session*, std::int32_t id,
                                            std::uint32_t errorCode, void* user) {
    auto* d = static_cast<Impl*>(user);
    H2Stream* stream = d->streamOf(id);
    if (stream && !stream->ended) d->onClose(*stream, errorCode);
    return 0;
}

bool H2Connection::Impl::startSession() {
    nghttp2_session_callbacks* callbacks = nullptr;
    if (nghttp2_session_callbacks_new(&callbacks) != 0) return false;
    nghttp2_session_callbacks_set_on_begin_headers_callback(callbacks, callbackBeginHeaders);
    nghttp2_session_callbacks_set_on_header_callback(callbacks, callbackHeader);
    nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, callbackFrameRecv);
    nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, callbackData);
    nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, callbackStreamClose);
    nghttp2_option* option = nullptr;
    if (nghttp2_option_new(&option) != 0) {
        nghttp2_session_callbacks_del(callbacks);
        return false;
    }
    // Bounds against a hostile server: frames that want an answer (PING, SETTINGS) pile up
    // answers no further than this; a SETTINGS frame names few entries; a head comes in a few
    // CONTINUATION frames; our own header table stays small; nothing is pushed.
    nghttp2_option_set_max_outbound_ack(option, 64);
    nghttp2_option_set_max_settings(option, 32);
    nghttp2_option_set_max_continuations(option, 8);
    nghttp2_option_set_max_deflate_dynamic_table_size(option, 4096);
    nghttp2_option_set_max_reserved_remote_streams(option, 0);
    // Until the server's SETTINGS arrive, the library assumes this as the server's stream limit,
    // so hasRoom() starts from maxStreams.
    nghttp2_option_set_peer_max_concurrent_streams(option, static_cast<std::uint32_t>(maxStreams));
    const int rc = nghttp2_session_client_new2(&session, callbacks, this, option);
    nghttp2_option_del(option);
    nghttp2_session_callbacks_del(callbacks);
    if (rc != 0) return false;
    // Push is off and MAX_CONCURRENT_STREAMS 0 lets the server open no streams toward us. Each
    // stream's window is 8 MiB, and a head is bounded by MaxHeadBytes.
    const nghttp2_settings_entry settings[] = {
        {NGHTTP2_SETTINGS_ENABLE_PUSH, 0},
        {NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, 0},
        {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, static_cast<std::uint32_t>(kStreamWindow)},
        {NGHTTP2_SETTINGS_HEADER_TABLE_SIZE, 4096},
        {NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE, static_cast<std::uint32_t>(MaxHeadBytes)},
    };
    // The settings are only queued in the session. The next flush() sends them with the preface.
    if (nghttp2_submit_settings(session, NGHTTP2_FLAG_NONE, settings, std::size(settings)) != 0)
        return false;
    // Raises the connection-wide receive window to kConnectionWindow, above the protocol's
    // default.
    nghttp2_session_set_local_window_size(session, NGHTTP2_FLAG_NONE, 0, kConnectionWindow);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Traffic

void H2Connection::Impl::readable() {
    if (!session) return;
    const platform::Liveness::Watch alive = life.watch();
    std::uint8_t block[kReadBlock];
    // Reads until the socket has nothing more (Receive returns 0 or less), feeding each block to
    // the session.
    for (;;) {
        const int n = socket.Receive(block, sizeof block);
        if (n <= 0) break;
        // While nghttp2 runs callbacks, a handler may drop an exchange, which calls flush().
        // inRecv makes that flush wait, because the session must not send from inside its own
        // reading.
        inRecv = true;
        const ssize_t taken = nghttp2_session_mem_recv(session, block, static_cast<std::size_t>(n));
        // A handler may have destroyed the connection inside mem_recv, so nothing of `this` is
        // touched after that.
        if (alive.expired()) return;
        inRecv = false;
        if (taken < 0) {
            connectionOver(std::string("HTTP/2 protocol error:  ") +
                               nghttp2_strerror(static_cast<int>(taken)),
                           httpErrBadResponse);
            return;
        }
        // A callback may have ended the connection (for example a stream limit or a timeout path),
        // so the rest of the socket's data is left unread.
        if (phase != Phase::Open) return;
    }
    // One flush after reading sends whatever the callbacks queued: SETTINGS and PING acks, window
    // updates, resets.
    flush();
}

void H2Connection::Impl::flush() {
    if (!session || inRecv) return;
    const platform::Liveness::Watch alive = life.watch();
    // Sends until the library has nothing left or the backlog passes kMaxUnsent. OnDataSent calls
    // flush() again once the socket has drained.
    for (;;) {
        // What the server does not read stays in the library, which bounds the answers it
        // owes (a PING or SETTINGS flood ends the connection) rather than in the send queue.
        const std::int64_t unsent =
            withoutSocket ? static_cast<std::int64_t>(output.size()) : socket.BufferedByteCount();
        if (unsent > kMaxUnsent) break;
        const std::uint8_t* data = nullptr;
        const ssize_t n = nghttp2_session_mem_send(session, &data);
        if (n < 0) {
            connectionOver(std::string("HTTP/2 protocol error:  ") +
                               nghttp2_strerror(static_cast<int>(n)),
                           httpErrBadResponse);
            return;
        }
        if (n == 0) break;
        if (withoutSocket)
            output.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(n));
        else if (socket.State() == wsConnected)
            socket.Send(data, static_cast<int>(n));
        if (alive.expired()) return;
    }
    // When the session wants neither to read nor to write (after a GOAWAY with nothing left, or
    // after terminate_session), the connection is over.
    if (phase == Phase::Open && !nghttp2_session_want_read(session) &&
        !nghttp2_session_want_write(session))
        connectionOver(goneAway ? "Connection closed before the whole document arrived"
                                : "HTTP/2 protocol error:  the session ended",
                       goneAway ? httpErrIncomplete : httpErrBadResponse);
}

void H2Connection::Impl::closedByPeer() {
    // A close while still Connecting can only come during the TLS handshake, so it is reported as
    // a failed secure connection.
    if (phase == Phase::Connecting) {
        failOpen("Secure connection failed:  the server closed the connection", wsTlsFailed);
        return;
    }
    connectionOver("Connection closed before the whole document arrived", httpErrIncomplete);
}

// The timer runs only while some stream has not ended, and each call starts the full
// ReceiveTimeout again. When the last stream ends, it stops.
void H2Connection::Impl::armReceiveTimer() {
    const bool waiting =
        std::any_of(streams.begin(), streams.end(), [](const auto& s) { return !s.second->ended; });
    if (!waiting) {
        receiveTimer.stop();
        return;
    }
    receiveTimer.start(options.ReceiveTimeout, [this] { timedOut(); });
}

void H2Connection::Impl::timedOut() {
    // A silent server ends the whole connection. Unanswered streams end as Retry and the others
    // fail with this reason.
    connectionOver("Timed out waiting for data", httpErrTimedOut);
}

// The connection carries nothing more: every stream still running ends as after a drop.
void H2Connection::Impl::connectionOver(const std::string& reason, std::uint16_t error) {
    // Runs once. Setting Closed before endAll() makes any nested call return at once.
    if (phase == Phase::Closed) return;
    const platform::Liveness::Watch alive = life.watch();
    phase = Phase::Closed;
    receiveTimer.stop();
    // Unanswered streams are queued as Retry and answered ones as failed. The owner learns of them
    // through the posted delivery, not here.
    endAll(reason, error);
    socket.OnSessionClosed = nullptr;
    if (socket.State() != wsClosed) socket.Close();
    owner.h2Closed(self);
    (void)alive;
}

// ---------------------------------------------------------------------------------------------
// Streams

int H2Connection::Impl::onHeader(H2Stream& stream, std::string_view name, std::string_view value) {
    armReceiveTimer();
    stream.answered = true;
    // The 2 stands for ": ", so "server: x" counts 6 + 1 + 2 = 9 bytes.
    stream.headBytes += name.size() + value.size() + 2;
    if (stream.headBytes > MaxHeadBytes || stream.response.head.size() >= MaxHeadLines) {
        failStream(stream, "HTTP response head too large", httpErrHeadTooLarge);
        // Returning the temporal failure stops this stream's header block without ending the
        // connection. failStream has already marked the stream as failed.
        return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
    }
    Response& r = stream.response;
    if (name == ":status") {
        int code = 0;
        // Digits build up the code, and any non-digit or an overflow past 999 pins it at 1000.
        // "200" gives 200, while "2x0" gives 1000 and is refused.
        for (char c : value)
            code = (c >= '0' && c <= '9' && code < 1000) ? code * 10 + (c - '0') : 1000;
        if (value.size() != 3 || code >= 1000) {
            failStream(stream, "Invalid HTTP status line", httpErrBadResponse);
            return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
        }
        // Only the first status moves the state from Sending to Head. A final head after an
        // interim one leaves it unchanged.
        if (stream.exchange && stream.exchange->state() == Exchange::State::Sending)
            stream.exchange->setState(Exchange::State::Head);
        r.code = code;
        r.reason = reasonOf(code);
        // Each new head, interim or final, starts without a length or Location, so a 1xx head's
        // fields do not carry into the final one.
        r.contentLength = -1;
        stream.location.clear();
        // The synthesized "HTTP/2 200 OK" line lets the head read like an HTTP/1 status line
        // followed by its fields.
        r.head.push_back("HTTP/2 " + std::to_string(code) +
                         (r.reason.empty() ? "" : " " + r.reason));
        return 0;
    }
    // Pseudo-headers other than :status are neither kept in the head nor interpreted.
    if (!name.empty() && name[0] == ':') return 0;
    r.head.push_back(std::string(name) + ": " + std::string(value));
    if (name == "location") {
        stream.location = value;
    } else if (name == "content-length") {
        const std::int64_t length = ParseContentLength(value);
        // Content-Length fields repeated within one head must agree: "10" and then "12" fail the
        // stream.
        if (length < 0 || (r.contentLength >= 0 && length != r.contentLength)) {
            failStream(stream, "Invalid Content-Length", httpErrBadLength);
            return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
        }
        r.bodyLength = length;
        r.contentLength = length;
    } else if (name == "content-type") {
        r.contentType = lowered(value);
    } else if (name == "content-encoding") {
        stream.contentEncoding = value;
    } else if (name == "accept-ranges") {
        r.acceptRanges = value;
    } else if (name == "www-authenticate") {
        r.authChallenges.emplace_back(value);
    } else if (name == "set-cookie") {
        r.cookies.emplace_back(value);
        Exchange* exchange = stream.exchange;
        if (exchange && exchange->onCookie) {
            const std::int32_t id = stream.id;
            // The handler is copied before the call, so a handler that replaces onCookie does not
            // destroy the function while it runs. Afterwards the connection may be gone (the
            // library's read is then aborted), or the stream may have been dropped or cancelled.
            const Exchange::Cookie handler = exchange->onCookie;
            const platform::Liveness::Watch alive = life.watch();
            handler(*exchange, std::string(value), stream.host);
            if (alive.expired()) return NGHTTP2_ERR_CALLBACK_FAILURE;
            H2Stream* still = streamOf(id);
            if (!still || still->ended) return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
        }
    }
    return 0;
}

int H2Connection::Impl::onHeadersDone(H2Stream& stream, bool endOfStream) {
    Response& r = stream.response;
    // A 1xx head is interim. Its fields stay in the head lines, and the stream waits for the final
    // head.
    if (r.code >= 100 && r.code < 200) return 0; // an interim head: the real one follows
    // A HEADERS frame after the final head carries trailers, which are ignored.
    if (stream.headEnded) return 0;              // trailers
    // Any final head that carries Location is taken as a relocation, whatever its status. The body
    // is never read: the stream ends as Relocated and is reset.
    if (!stream.location.empty()) {
        std::string refused;
        stream.next = nextHop(stream.url, stream.location, options.SecureSites, refused);
        if (!refused.empty()) {
            failStream(stream, "Relocation refused:  " + refused, httpErrRelocationRefused);
            return 0;
        }
        r.relocated = true;
        endStream(stream, Ending::Relocated);
        nghttp2_submit_rst_stream(session, NGHTTP2_FLAG_NONE, stream.id, NGHTTP2_CANCEL);
        return 0;
    }
    stream.headEnded = true;
    // The decoder is set up for the head's Content-Encoding. An encoding it cannot start fails the
    // stream before any body arrives.
    if (!stream.decoder.start({}, stream.contentEncoding)) {
        failStream(stream, "Invalid compressed body", httpErrBadEncoding);
        return 0;
    }
    Exchange* exchange = stream.exchange;
    if (!exchange) return 0;
    // The state moves to Body before onHeadEnd runs, so the handler sees Body and may swap the
    // body stream or cancel.
    exchange->setState(Exchange::State::Body);
    if (exchange->onHeadEnd) {
        const std::int32_t id = stream.id;
        const Exchange::Notify handler = exchange->onHeadEnd;
        const platform::Liveness::Watch alive = life.watch();
        handler(*exchange);
        if (alive.expired()) return NGHTTP2_ERR_CALLBACK_FAILURE;
        H2Stream* still = streamOf(id);
        if (!still || still->ended) return 0;
    }
    (void)endOfStream;
    return 0;
}

int H2Connection::Impl::onData(H2Stream& stream, const std::uint8_t* data, std::size_t len) {
    armReceiveTimer();
    stream.answered = true;
    // DATA before a final head breaks the order of an answer and fails the stream like a bad
    // status line.
    if (!stream.headEnded) {
        failStream(stream, "Invalid HTTP status line", httpErrBadResponse);
        return 0;
    }
    // `received` counts the raw bytes on the wire, which onClose compares with Content-Length.
    // `decoded` counts the bytes after decoding.
    stream.response.received += static_cast<std::int64_t>(len);
    const std::int32_t id = stream.id;
    const platform::Liveness::Watch alive = life.watch();
    // Called for each decoded piece. It looks the stream up by id every time, since the previous
    // piece's handler may have dropped or cancelled it. It also reads body() per piece, so setBody
    // takes effect from the next piece on. Returning false stops the decoder.
    const BodyDecoder::Sink sink = [this, id, &alive](std::string_view piece, bool) {
        H2Stream* s = streamOf(id);
        if (!s || s->ended || !s->exchange) return false;
        Exchange& exchange = *s->exchange;
        if (TStream* body = exchange.body()) body->Write(piece.data(), piece.size());
        s->response.decoded += static_cast<std::int64_t>(piece.size());
        if (exchange.onData) {
            const Exchange::Data handler = exchange.onData;
            handler(exchange, piece.data(), piece.size());
            if (alive.expired()) return false;
        }
        s = streamOf(id);
        return s && !s->ended;
    };
    const BodyDecoder::Outcome outcome =
        stream.decoder.feed({reinterpret_cast<const char*>(data), len}, false, sink);
    // When the connection was destroyed inside a handler, CALLBACK_FAILURE makes nghttp2 abort the
    // read at once.
    if (alive.expired()) return NGHTTP2_ERR_CALLBACK_FAILURE;
    H2Stream* still = streamOf(id);
    if (!still || still->ended) return 0;
    if (outcome == BodyDecoder::Outcome::BadCompression)
        failStream(*still, "Invalid compressed body", httpErrBadEncoding);
    return 0;
}

void H2Connection::Impl::onClose(H2Stream& stream, std::uint32_t errorCode) {
    // A clean close after the final head is whole only when the length matches and the decoder has
    // finished. With Content-Length 1000 and 600 bytes received, it is incomplete. A HEAD answer's
    // length names a body it never sends, so it is not checked.
    if (errorCode == NGHTTP2_NO_ERROR && stream.headEnded) {
        const Response& r = stream.response;
        const bool short_ = r.contentLength >= 0 && r.received != r.contentLength &&
                            stream.exchange &&
                            stream.exchange->request().method != Exchange::Method::Head;
        if (short_ || !stream.decoder.complete()) {
            failStream(stream, "Connection closed before the whole document arrived",
                       httpErrIncomplete, false);
            return;
        }
        endStream(stream, Ending::Whole);
        return;
    }
    // The server closed the stream before any head or data, so the request can be asked again: it
    // ends as Retry.
    if (!stream.answered) {
        endStream(stream, Ending::Retry);
        return;
    }
    // An error close after part of the answer, or a clean close before the final head, is a
    // failure. The server has already closed the stream, so it is not reset.
    failStream(stream, "Connection closed before the whole document arrived", httpErrIncomplete,
               false);
}

void H2Connection::Impl::failStream(H2Stream& stream, const std::string& reason,
                                    std::uint16_t error, bool reset) {
    // Only the first failure of a stream counts, so its reason and error are never overwritten.
    if (stream.ended) return;
    stream.response.code = 404;
    stream.response.reason = reason;
    stream.response.doneError = error;
    endStream(stream, Ending::Failed);
    // A reset is sent only when the stream may still be open at the server and the session still
    // runs.
    if (reset && session && phase == Phase::Open)
        nghttp2_submit_rst_stream(session, NGHTTP2_FLAG_NONE, stream.id, NGHTTP2_CANCEL);
}

// Records the stream's end once, in order, and posts delivery rather than calling the owner here.
// The owner therefore never runs inside a library callback.
void H2Connection::Impl::endStream(H2Stream& stream, Ending ending) {
    if (stream.ended) return;
    stream.ended = true;
    stream.ending = ending;
    endedOrder.push_back(stream.id);
    armReceiveTimer();
    postDelivery();
}

// Used when the connection ends. Streams that already ended keep their own ending.
void H2Connection::Impl::endAll(const std::string& reason, std::uint16_t error) {
    for (auto& [id, stream] : streams) {
        if (stream->ended) continue;
        if (!stream->answered)
            endStream(*stream, Ending::Retry);
        else
            failStream(*stream, reason, error, false);
    }
}

void H2Connection::Impl::postDelivery() {
    if (deliveryPosted) return;
    deliveryPosted = true;
    // The task is tied to life's guard, and deliveryPosted is cleared before deliver() runs so
    // that endings during delivery post again.
    platform::MessageQueue::forCurrentThread().postTask(life.guard(), [this] {
        deliveryPosted = false;
        deliver();
    });
}

// Ended streams go to the owner one by one, in the order they ended; the owner may drop or
// start exchanges meanwhile.
void H2Connection::Impl::deliver() {
    const platform::Liveness::Watch alive = life.watch();
    while (!endedOrder.empty()) {
        const std::int32_t id = endedOrder.front();
        endedOrder.pop_front();
        const auto found = streams.find(id);
        if (found == streams.end()) continue;
        // The stream is taken out of the map before the owner runs, so streams the owner starts or
        // drops meanwhile cannot invalidate it.
        std::unique_ptr<H2Stream> stream = std::move(found->second);
        streams.erase(found);
        // A dropped exchange's stream is discarded without telling anyone.
        if (!stream->exchange) continue;
        // A Retry stream without a status gets a ready outcome, so the owner has a complete
        // failure if it does not ask again.
        if (stream->ending == Ending::Retry && stream->response.code == 0) {
            stream->response.code = 404;
            stream->response.reason = "Connection closed before the whole document arrived";
            stream->response.doneError = httpErrIncomplete;
        }
        // The exchange shows this answer no longer: its owner ends it or starts it anew.
        stream->exchange->m_live = nullptr;
        owner.h2StreamEnded(self, *stream->exchange, stream->ending, stream->response,
                            stream->next);
        if (alive.expired()) return;
    }
}

// ---------------------------------------------------------------------------------------------

H2Connection::H2Connection(Owner& owner, const ClientOptions& options, Site site, int maxStreams)
    : d(std::make_unique<Impl>(*this, owner, options, std::move(site), maxStreams)) {}

// Renewing expires every watch, so code further up the stack stops after its handler returns.
// Socket events are cleared before Impl destroys the socket.
H2Connection::~H2Connection() {
    d->life.renew();
    d->socket.OnSessionClosed = nullptr;
    d->socket.OnDataAvailable = nullptr;
    d->socket.OnDataSent = nullptr;
    d->socket.OnSessionConnected = nullptr;
    d->socket.OnDnsLookupDone = nullptr;
}

void H2Connection::open() {
    d->open();
}

H2Connection::Phase H2Connection::phase() const {
    return d->phase;
}

const Site& H2Connection::site() const {
    return d->site;
}

const Response& H2Connection::failure() const {
    return d->failure;
}

std::size_t H2Connection::streams() const {
    return d->streams.size();
}

// New streams may start only on an open session that has not received GOAWAY.
bool H2Connection::accepting() const {
    return d->phase == Phase::Open && !d->goneAway && d->session;
}

// The bound is the smaller of our maxStreams and the server's MAX_CONCURRENT_STREAMS: 6 and 100
// give 6. Ended streams count until they are delivered.
bool H2Connection::hasRoom() const {
    if (!accepting()) return false;
    const std::uint32_t remote =
        nghttp2_session_get_remote_settings(d->session, NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS);
    const std::size_t bound =
        std::min<std::size_t>(static_cast<std::size_t>(d->maxStreams), remote);
    return d->streams.size() < bound;
}

// Changes only what hasRoom() allows from now on. Streams already carried go on.
void H2Connection::setMaxStreams(int maxStreams) {
    d->maxStreams = std::max(1, maxStreams);
}

// `url` is the hop to ask, which may differ from the request's URL after a relocation. withCookie
// false leaves the Cookie header out when it no longer fits that host.
bool H2Connection::carry(Exchange& exchange, const std::string& url, bool withCookie) {
    if (!hasRoom()) return false;
    const Exchange::Request& request = exchange.request();
    std::string scheme, user, pass, host, port, path;
    ParseURL(url, scheme, user, pass, host, port, path);
    // The default https port is left out of :authority. A URL with port 8443 sends "host:8443".
    const std::string authority = (port.empty() || port == "443") ? host : host + ":" + port;
    const std::string target = EncodeRequestTarget(path.empty() ? "/" : path);
    std::vector<std::pair<std::string, std::string>> fields = {
        {":method", request.method == Exchange::Method::Head ? "HEAD" : "GET"},
        {":scheme", "https"},
        {":authority", authority},
        {":path", target},
    };
    const ClientOptions& o = d->options;
    if (!o.Sender.empty()) fields.emplace_back("from", o.Sender);
    if (!o.Accept.empty()) fields.emplace_back("accept", o.Accept);
    if (!request.referer.empty()) fields.emplace_back("referer", request.referer);
    if (!o.Agent.empty()) fields.emplace_back("user-agent", o.Agent);
    if (o.NoCache) fields.emplace_back("pragma", "no-cache");
    // AuthorizationFor decides from the URL, SecureSites and credentialSite whether this hop gets
    // the credentials. An empty result sends no authorization field.
    if (std::string authorization = AuthorizationFor(url, o.SecureSites, request.username,
                                                     request.password, request.credentialSite);
        !authorization.empty())
        fields.emplace_back("authorization", std::move(authorization));
    if (withCookie && !request.cookie.empty()) fields.emplace_back("cookie", request.cookie);
    if (!request.rangeBegin.empty() || !request.rangeEnd.empty())
        fields.emplace_back("range", "bytes=" + request.rangeBegin + "-" + request.rangeEnd);
    // The pairs point into `fields`. nghttp2 copies them at submission, so they only have to live
    // until that call returns.
    std::vector<nghttp2_nv> nva;
    for (auto& [name, value] : fields)
        nva.push_back({reinterpret_cast<std::uint8_t*>(name.data()),
                       reinterpret_cast<std::uint8_t*>(value.data()), name.size(), value.size(),
                       NGHTTP2_NV_FLAG_NONE});
    auto stream = std::make_unique<H2Stream>();
    const std::int32_t id =
        nghttp2_submit_request(d->session, nullptr, nva.data(), nva.size(), nullptr, stream.get());
    // A negative id means the library refused the request. The exchange stays untouched and the
    // caller keeps it.
    if (id < 0) return false;
    stream->id = id;
    stream->exchange = &exchange;
    stream->url = url;
    stream->host = host;
    // The answer's location starts as the asked URL, and a relocation later replaces it.
    stream->response.location = url;
    exchange.m_live = &stream->response;
    exchange.setState(Exchange::State::Sending);
    d->streams.emplace(id, std::move(stream));
    d->armReceiveTimer();
    // Sends the HEADERS frame at once, unless this runs inside the library's reading, in which
    // case readable() flushes afterwards.
    d->flush();
    return true;
}

// Also true for a stream that has ended but has not yet been delivered.
bool H2Connection::carries(const Exchange& exchange) const {
    return std::any_of(d->streams.begin(), d->streams.end(),
                       [&exchange](const auto& s) { return s.second->exchange == &exchange; });
}

std::vector<Exchange*> H2Connection::exchanges() const {
    std::vector<Exchange*> carried;
    for (const auto& [id, stream] : d->streams)
        if (stream->exchange) carried.push_back(stream->exchange);
    return carried;
}

// Detaches the exchange without ever reporting to it. The stream stays in the map until the next
// delivery, which skips it. A stream still running is reset and the reset is flushed.
void H2Connection::drop(Exchange& exchange) {
    for (auto& [id, stream] : d->streams) {
        if (stream->exchange != &exchange) continue;
        // The stream may be in use further up (a handler dropped it): it goes with the next
        // delivery.
        stream->exchange = nullptr;
        if (!stream->ended) {
            stream->ended = true;
            d->endedOrder.push_back(id);
            d->postDelivery();
            if (d->session && d->phase == Phase::Open) {
                nghttp2_submit_rst_stream(d->session, NGHTTP2_FLAG_NONE, id, NGHTTP2_CANCEL);
                d->flush();
            }
        }
        // Rechecked so the timer stops when this was the last running stream.
        d->armReceiveTimer();
        return;
    }
}

void H2Connection::bodyChanged(Exchange&) {
    // The stream writes to the exchange's body as it is at each piece: nothing to change.
}

// While connecting, the opening fails as aborted. When open, GOAWAY is sent first, then every
// stream still running ends. In other phases nothing happens.
void H2Connection::close() {
    if (d->phase == Phase::Connecting) {
        d->failOpen("Connection aborted on request", httpErrAborted);
        return;
    }
    if (d->phase == Phase::Open) {
        if (d->session) {
            nghttp2_session_terminate_session(d->session, NGHTTP2_NO_ERROR);
            d->flush();
        }
        d->connectionOver("Connection closed before the whole document arrived", httpErrIncomplete);
    }
}

// Sets up the session with no socket: everything sent collects in `output`. If the session cannot
// start, the phase stays Connecting and feed() ignores input.
void H2Connection::startWithoutSocket() {
    d->withoutSocket = true;
    if (d->startSession()) d->phase = Phase::Open;
    d->flush();
}

// Takes incoming bytes as readable() does, one buffer at a time, then flushes what the callbacks
// queued.
void H2Connection::feed(const std::uint8_t* data, std::size_t len) {
    if (!d->session || d->phase != Phase::Open) return;
    const platform::Liveness::Watch alive = d->life.watch();
    d->inRecv = true;
    const ssize_t taken = nghttp2_session_mem_recv(d->session, data, len);
    if (alive.expired()) return;
    d->inRecv = false;
    if (taken < 0) {
        d->connectionOver(std::string("HTTP/2 protocol error:  ") +
                              nghttp2_strerror(static_cast<int>(taken)),
                          httpErrBadResponse);
        return;
    }
    d->flush();
}

// Hands over the bytes collected so far and leaves the buffer empty.
std::string H2Connection::takeOutput() {
    return std::exchange(d->output, {});
}

} // namespace vornak::net
