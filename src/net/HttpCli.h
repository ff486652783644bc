#pragma once
// THttpCli: the non-blocking HTTP client component (HTTP/1.0; HTTP/1.1 over persistent
// connections when KeepAlive is on).
//
// One instance performs one request at a time over its own TWSocket and reports progress
// through events, all on the thread that created it (the owner thread). GET, POST and HEAD;
// a plain HTTP proxy; Basic credentials towards the server and towards the proxy; one
// Cookie header chosen by the caller; a Range header; automatic following of Location
// relocations; an optional stream (BodyStream) that receives every body byte.
//
// The calls (GetASync, PostASync, HeadASync) return at once; completion is OnRequestDone.
// There are no waiting calls: a caller that waits in a loop of its own would have every
// other socket and window of the thread served inside its call, and could be destroyed
// under its own feet; it goes on from OnRequestDone instead.
//
// THE LIFE OF A REQUEST
//   httpReady -> httpNotConnected (accepted) -> httpDnsLookup -> httpDnsLookupDone
//   -> (socket connecting) -> httpConnected -> httpWaitingHeader -> httpWaitingBody
//   -> httpReady. Every change of State fires OnStateChange. A relocation goes from the end
//   of the head back to httpDnsLookup without passing httpReady. Every accepted request ends
//   with exactly one OnRequestDone, delivered later through the event loop (never inside
//   Abort, a GetASync call or a socket callback), after State has returned to httpReady.
//
// Order of events for a successful GET:
//   OnStateChange(httpNotConnected), OnStateChange(httpDnsLookup),
//   OnStateChange(httpDnsLookupDone), OnStateChange(httpConnected), OnSessionConnected,
//   OnStateChange(httpWaitingHeader), OnRequestHeaderBegin, OnCommand per request line,
//   OnRequestHeaderEnd, OnCommand(empty line), OnHeaderBegin, OnHeaderData per response line
//   (OnCookie inside the line that carries it), OnStateChange(httpWaitingBody), OnHeaderEnd,
//   OnDocBegin, OnDocData per chunk, OnDocEnd (answer whole), OnStateChange(httpReady),
//   OnRequestDone (queued).
//   A relocation inserts, after the first head's OnHeaderEnd: OnLocationChange,
//   OnStateChange(httpDnsLookup) and the lookup-connect-request sequence again.
//   A request on a kept connection (KEEP-ALIVE) goes from httpNotConnected straight to
//   httpConnected: no lookup, no OnSessionConnected.
//
// ENDING A REQUEST. An answer ends by its own framing, on a connection of its own (HTTP/1.0) as on
// a kept one (KEEP-ALIVE): at its Content-Length, with its last chunk when it is sent chunked, at
// once after the head for HEAD, 204, 304 and a Content-Length of 0; only an answer with neither a
// length nor chunks ends when the server closes the connection. What comes beyond the end is not
// part of the body, and a whole answer does not wait for the server to hang up: a connection of
// its own is closed there. An interim head (1xx, such as 100 Continue) is passed over: its lines
// show as any head's, then OnHeaderBegin comes again for the real head. A request ends with
// DoneError 0 when its answer came whole, whatever the status: a status of 400 or more is a server
// answer, not a local failure. On a connection of its own the client closes right after such a
// status line (what came with it is still delivered); on a kept one (KEEP-ALIVE) an error answer
// whose end is known is read to that end like any answer, body delivered, and one whose end is
// not is closed at the end of its head. A server close before the end of an error answer is
// not a failure either. Local failures set ResponseCode 404, a ResponseText of their own and a
// non-zero DoneError:
//   lookup failed                 "can't resolve hostname to IP address"        the lookup's
//   Connect raised                "can't connect: <text> (Error #<n>)"          the socket's
//   connection attempt failed     "<text> (Error #<n>)"                         the socket's
//   Abort                         "Connection aborted on request"               3
//   line longer than 8192         "HTTP line too long"                          4
//   more than MaxRelocations      "Too many relocations"                        5
//   head too large                "HTTP response head too large"                6
//   malformed status line         "Invalid HTTP status line"                    7
//   server closed too early       "Connection closed before the whole document arrived"  8
//     (before the end of the head, before Content-Length body bytes, before the last chunk
//     of a chunked body or the end of a compressed one)
//   relocation to another scheme  "Relocation refused:  <the Location value>"   9
//   malformed chunk framing       "Invalid chunked body"                        10
//   undecodable gzip or deflate   "Invalid compressed body"                     11
//   Content-Length in doubt       "Invalid Content-Length"                      12
//     (not a decimal number: signed, hexadecimal, empty, past 2^63; or two values that differ,
//     in one field or in two; the same value repeated is one length)
//   101 Switching Protocols       "Protocol switch not asked for"               7
//   ConnectTimeout passed         "Timed out while connecting"                  10060
//   ReceiveTimeout passed         "Timed out waiting for data"                  10060
// The limits, the refused answers and the time-outs end the request the way Abort does. A
// document that arrives without any head (its first line starts with "<HTML>") is delivered as
// body exactly as received, up to the close.
//
// BODY CODINGS. A body sent "Transfer-Encoding: chunked" reaches BodyStream and OnDocData
// without its framing, and one sent "Content-Encoding: gzip" (or x-gzip) or "deflate" (zlib or
// raw) inflated, before the owner sees a byte of it (net/BodyDecoder.h); a coding not known
// here is delivered as sent. BodyLength and RcvdCount then describe the body as sent (so
// progress against Content-Length holds), DecodedCount the document. A chunked answer's
// BodyLength is -1 (its Content-Length, if any, means nothing). The held pieces of a plain or
// only chunked body are still written with WriteHeld; inflated ones with Write.
//
// RELOCATION. A Location field in an answer makes the client follow it when that head ends
// (the answer's own body is not delivered: on a kept connection that carries the next hop it is
// read to its end and dropped, see KEEP-ALIVE), at most MaxRelocations times per request, and only
// where a link could go: a value naming a scheme other than http (or https with SecureSites
// on) ends the request at once ("Relocation refused", error 9). A path
// ("/new") stays on the same server and port; an absolute URL goes to its host and its port
// (80 when it names none, never the previous one); a bare name ("page.html") is a document at
// the same server's root. Location() then holds the new URL, naming its port unless it is 80.
// Through a proxy every hop goes to the proxy with the absolute URL in the request line. The
// method stays: a relocated POST repeats its Content-Length and sends what is left of
// PostStream (after the first hop, nothing). ResponseCode, BodyLength and ContentType keep the
// previous answer's values until the next head replaces them; ResponseHead gathers the lines
// of every hop; DocName stays the one derived from URL.
//
// CREDENTIALS. Server credentials belong to one site, CredentialSite (scheme as the request
// travels, host and port: net/Site.h), and are sent to no other: not after a relocation to
// another host, port or scheme, not in a later request for another server, never in plain text
// when they were given over TLS. Credentials whose site is not named go nowhere. A user and
// password written in URL (user:pass@host) replace Username and Password (and stay there for
// later requests) and make that URL's site theirs. ProxyUsername/ProxyPassword are sent only
// when a proxy is used, only to it.
// The Host header names the host alone, without its port (with KeepAlive, host:port when the
// port is not the scheme's default, as HTTP/1.1 servers expect).
//
// COOKIE. The Cookie header belongs to the host the request starts with: a relocation to
// another host does not carry it, unless an OnLocationChange handler sets Cookie anew (that
// value is then the new host's).
//
// SECURE SITES. With SecureSites on, https:// is fetched over TLS (net/TlsChannel.h: the
// system's trusted authorities, the host name checked against subjectAltName). A relocation may
// switch between http and https; its port is then the new scheme's default unless named. Server
// credentials stay bound to "host:port" (so https://a, port 443, is another site than http://a),
// and a Cookie header chosen for an https request never goes out over a plain connection. A failed
// handshake ends the request like a failed connect: ResponseCode 404, DoneError wsTlsUntrusted
// (12001) with ResponseText "Certificate not trusted:  <reason>", or wsTlsFailed (12002) with
// "Secure connection failed:  <reason>". Through a proxy an https request goes through a
// CONNECT tunnel (with the proxy's credentials; the request inside names the path only); a
// proxy refusing the tunnel ends the request with its status and reason.
//
// KEEP-ALIVE. With KeepAlive on, a request made directly (no Proxy) goes out as HTTP/1.1 with
// "Connection: keep-alive", and its answer ends by its own framing (see ENDING A REQUEST). The
// request then ends (OnDocEnd when a body came, httpReady, OnRequestDone) without waiting for the
// server to hang up, and the connection stays open for the next request to the same server (host,
// port, TLS or not), whatever the status: an error answer (400 or more) with a Content-Length of
// at most MaxReadThrough, or sent chunked, is read to its end and keeps its connection too. A
// relocation to the same server (host, port, TLS or not) has its body read to its end and dropped
// (a length of at most MaxReadThrough, or chunks), and its connection, now idle, carries the next
// hop; OnLocationChange comes when that body has been read. A relocation to another server leaves
// its connection (closed), as does one whose end is not known. A connection is closed instead,
// and the next request connects anew, when the answer says "Connection: close", is HTTP/1.0
// without "Connection: keep-alive", has no length and no chunks (it ends at the close), carries
// bytes beyond its end (after its Content-Length or its last chunk), names a Content-Length
// beside its chunks, has a body longer than MaxReadThrough that nobody reads (an error's or a
// relocation's, or a chunked one that grows past it), or still had a POST body going out; after
// Abort, a time-out or any failure; and when the next request
// goes to another server, through a proxy, or with KeepAlive off. Through a proxy nothing changes:
// HTTP/1.0, one connection per request. While a kept connection is idle nothing watches the clock:
// a close by the server is noticed then, or when the next request meets it. A kept connection that
// the server closes or resets before any byte of the next answer is replaced once: a GET or HEAD
// goes again, its head as built, on a new connection, and the owner sees one request (one head
// built, one OnRequestDone) with the new connection's lookup, connect and OnSessionConnected; a
// POST is never sent twice and fails. An answer is used only for the request it answers: bytes
// that come on an idle connection (a second answer nobody asked for) close it, whether they come
// while it waits (it is watched) or are found right before the next request would go out on it
// (the socket is looked at then, Quiet(), which also finds a close not reported yet); the request
// then goes on a new connection. ConnectAhead opens nothing beside a kept connection. CloseIdle
// closes it; so does Abort while httpReady.
//
// EVENT CONTRACTS. Every event is an optional std::function member fired through a virtual
// Trigger* operation that does nothing when none is bound. All fire on the owner thread.
// A handler may call Abort at any time (the client stops touching the request at once and
// OnRequestDone follows later with error 3). A handler must not start a new request on the
// same instance except from OnStateChange(httpReady) or OnRequestDone (elsewhere it is
// refused as busy). A handler must not destroy the client, except from OnRequestDone (the
// client touches nothing after that handler returns).
//
//   OnStateChange(sender)                 on every change of State (read State()).
//   OnSessionConnected(sender)            once per connection, when the TCP connection is up
//                                         (over TLS: when the handshake has ended, through a
//                                         proxy's tunnel too), before the request head is built.
//   OnRequestHeaderBegin(sender)          once per request head, before its first line.
//   OnCommand(sender, line)               once per request line, the terminating empty line
//                                         included; the handler may rewrite `line`; an empty
//                                         line sends only CR LF.
//   OnRequestHeaderEnd(sender)            after the last header line, before the empty line.
//   OnSendBegin / OnSendData(sender, data, len) / OnSendEnd
//                                         around and during a POST body: OnSendBegin once
//                                         after the head, OnSendData once per chunk (at most
//                                         8193 bytes; the next chunk goes only after the
//                                         previous one left the socket's queue), OnSendEnd
//                                         once when PostStream has no more bytes.
//   OnHeaderBegin(sender)                 once per response head, before its first line.
//   OnHeaderData(sender)                  after each non-empty response head line has been
//                                         handled; LastUnit() holds the line.
//   OnCookie(sender, data, accept)        for each Set-Cookie field, within its line; `accept`
//                                         starts true, its final value is not used.
//   OnHeaderEnd(sender)                   once at the end of each response head (also the
//                                         head of a relocation answer, and when a document
//                                         starts with "<HTML>" without any head).
//   OnDocBegin(sender)                    before the first body chunk of a request.
//   OnDocData(sender, data, len)          for each body chunk (at most 8192 bytes of the
//                                         document, decoded; see BODY CODINGS); RcvdCount()
//                                         already counts the bytes received for it,
//                                         DecodedCount() counts it and BodyStream already holds
//                                         it. `data` is valid during the call.
//   OnDocEnd(sender)                      when the body ends after at least one body chunk:
//                                         the answer is whole, or the connection closes
//                                         (also because of Abort).
//   OnLocationChange(sender)              once per relocation hop, after the old connection
//                                         closed, before the new lookup; Location() holds the
//                                         new URL. The handler may call Abort.
//   OnRequestDone(sender, kind, error)    exactly once per accepted request, through the
//                                         event loop, after State is httpReady. The handler
//                                         may start the next request or destroy the client.
//   OnDataAvailable(sender, error)        for a received line while State is neither
//                                         httpWaitingHeader nor httpWaitingBody (stray data).

#include "net/ClientOptions.h"
#include "net/Response.h"
#include "net/Site.h"
#include "net/Stream.h"
#include "platform/EventLoop.h"
#include "platform/Liveness.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vornak::net {

class TWSocket;

enum THttpRequest { httpAbort, httpGET, httpPOST, httpHEAD, httpOpen };

enum THttpState {
    httpReady,
    httpNotConnected,
    httpConnected,
    httpDnsLookup,
    httpDnsLookupDone,
    httpWaitingHeader,
    httpWaitingBody,
    httpAborting
};

// Client error numbers: EHttpException codes (1, 2) and DoneError values (3 ...). Errors of
// the socket layer (WinSock numbers, 10000 and up) are passed on unchanged.
enum : std::uint16_t {
    httpErrBusy = 1,
    httpErrNothingToPost = 2,
    httpErrAborted = 3,
    httpErrLineTooLong = 4,
    httpErrTooManyRelocations = 5,
    httpErrHeadTooLarge = 6,
    httpErrBadResponse = 7,
    httpErrIncomplete = 8,
    httpErrRelocationRefused = 9,
    httpErrBadChunk = 10,
    httpErrBadEncoding = 11,
    httpErrBadLength = 12,
    httpErrTimedOut = 10060,
};

// Misuse of the client ("HTTP component is busy", code 1; "HTTP component has nothing to
// post", code 2).
class EHttpException : public std::runtime_error {
  public:
    EHttpException(const std::string& message, std::uint16_t errorCode)
        : std::runtime_error(message), ErrorCode(errorCode) {}
    std::uint16_t ErrorCode;
};

// A finished request's answer as its owner saw it, with the body it collected: what the crawl's
// early requests hold until the crawl comes to them (crawl/FetchAhead.h).
struct THttpAnswer {
    std::string url;         // the URL asked for (URL when the request began)
    std::uint16_t error = 0; // DoneError
    int responseCode = 0;
    std::string responseText;
    std::string contentType;
    std::int64_t bodyLength = -1;
    std::string location;
    std::string acceptRanges;
    // The Set-Cookie values exactly as OnCookie received them, in order (every hop).
    std::vector<std::string> cookies;
    bool relocated = false; // the request followed at least one relocation
    std::int64_t rcvdCount = 0;
    std::int64_t decodedCount = 0;
    std::string body; // the document, as BodyStream received it

    bool operator==(const THttpAnswer&) const = default;
};

class THttpCli : public platform::MessageTarget, public ClientOptions {
  public:
    using TNotifyEvent = std::function<void(THttpCli& sender)>;
    using TCommandEvent = std::function<void(THttpCli& sender, std::string& line)>;
    using TDataEvent = std::function<void(THttpCli& sender, const char* data, std::size_t len)>;
    using TCookieEvent =
        std::function<void(THttpCli& sender, const std::string& data, bool& accept)>;
    using TRequestDone =
        std::function<void(THttpCli& sender, THttpRequest kind, std::uint16_t error)>;
    using TErrorEvent = std::function<void(THttpCli& sender, std::uint16_t error)>;

    // Size of the receive room (a header line must fit in it) and of a POST chunk.
    static constexpr std::size_t ReceiveRoom = 8192;
    static constexpr std::size_t SendChunkSize = 8193;
    // Bounds of one response head; no real server comes near them.
    static constexpr std::size_t MaxHeadBytes = 64 * 1024;
    static constexpr std::size_t MaxHeadLines = 1000;
    // The longest error or relocation body read to its end to keep its connection; a longer
    // one costs more than a new connection, which it gets.
    static constexpr std::int64_t MaxReadThrough = 1 << 20;

    THttpCli();
    ~THttpCli() override;
    THttpCli(const THttpCli&) = delete;
    THttpCli& operator=(const THttpCli&) = delete;

    // ---- Options (ClientOptions, a base: Proxy, Agent, KeepAlive, the time-outs ...), read
    // and assigned as one value through options() and setOptions().
    ClientOptions& options() { return *this; }
    const ClientOptions& options() const { return *this; }
    void setOptions(const ClientOptions& options) { this->options() = options; }

    // ---- Properties of the next request, set by the owner before it.
    std::string URL;
    std::string Reference;          // Referer:
    std::string Username, Password; // also taken from user:pass@ in URL
    // The site the credentials belong to (SiteOf). Empty: they are sent to no server. Name it
    // whenever Username and Password are given.
    Site CredentialSite;
    double ModifiedSince = 0; // days since 30 Dec 1899; non-zero sends If-Modified-Since
    std::string Cookie;       // Cookie:
    std::string ContentTypePost = "application/x-www-form-urlencoded";
    // Range: bytes=Begin-End when either is set; both cleared once a head carried them. A
    // Content-Range answer sets them again (so the next request asks for that range).
    std::string ContentRangeBegin, ContentRangeEnd;
    std::intptr_t Tag = 0; // free for the owner
    // Not owned; receives every body byte when set. The pieces of one socket read are written
    // with WriteHeld: a stream that notes them rather than copying them is told to finish
    // with them (EndHeldWrites) before the client reads again, if it is still the body stream
    // then; one taken away while a read is handed on must be discarded, not read.
    TStream* BodyStream = nullptr;
    TStream* PostStream = nullptr; // not owned; POST body, read from its current position

    // ---- Results and working state (read by the owner during or after a request).
    THttpState State() const { return m_state; }
    THttpRequest RequestKind() const { return m_requestKind; }
    // What the answer left so far (the accessors below read it).
    const Response& response() const { return m_response; }
    int ResponseCode() const { return m_response.code; }
    const std::string& ResponseText() const { return m_response.reason; } // not cleared at start
    std::int64_t BodyLength() const { return m_response.bodyLength; }     // -1: none received
    const std::string& ContentType() const { return m_response.contentType; } // lower-cased
    // URL, then each relocation's.
    const std::string& Location() const { return m_response.location; }
    // With HandOnRelocationsElsewhere: the next hop of the relocation the request ended at
    // (empty: it ended with an answer of its own), and the relocations it followed, that one
    // included.
    const std::string& HandedOnTo() const { return m_handedOnTo; }
    int RelocationsFollowed() const { return m_relocations; }
    const std::string& HostName() const { return m_hostName; }     // host connected to (proxy's)
    const std::string& HeaderHost() const { return m_headerHost; } // Host: header
    const std::string& Port() const { return m_port; }
    const std::string& Path() const { return m_path; } // request target (absolute via a proxy)
    const std::string& DocName() const { return m_docName; }
    // Body bytes as they came (chunk framing and compression included): the measure of
    // progress against BodyLength. DecodedCount: bytes of the document itself, as BodyStream
    // and OnDocData receive them; the one to bound a document's size by.
    std::int64_t RcvdCount() const { return m_response.received; }
    std::int64_t DecodedCount() const { return m_response.decoded; }
    std::int64_t PostCount() const { return m_postCount; }
    const std::string& AcceptRanges() const { return m_response.acceptRanges; }
    // Every non-empty response head line of the request (all hops), in arrival order.
    const std::vector<std::string>& ResponseHead() const { return m_response.head; }
    // Every WWW-Authenticate value received, over all requests; the client never clears it,
    // the owner may (response().authChallenges holds the current request's alone).
    std::vector<std::string>& AuthChallenges() { return m_authChallenges; }
    const std::vector<std::string>& AuthChallenges() const { return m_authChallenges; }
    const std::string& DnsResult() const { return m_dnsResult; }
    bool Connected() const { return m_connected; }
    std::uint16_t DoneError() const { return m_response.doneError; }
    // The head line or body chunk being handed on (valid during OnHeaderData / OnDocData).
    std::string_view LastUnit() const { return m_lastUnit; }

    // ---- Requests. Each raises EHttpException "HTTP component is busy" (1) unless State is
    // httpReady; PostASync/Post raise "HTTP component has nothing to post" (2) without
    // PostStream.
    void GetASync();
    void PostASync();
    void HeadASync();
    // Open a connection to URL's server and keep it for the next request, as a connection is
    // kept after an answer (KEEP-ALIVE); nothing is sent. OnSessionConnected once it is up;
    // OnRequestDone when it is kept, or when it could not be opened (DoneError and the reason
    // set as a request's would be). With KeepAlive off or through a proxy the next request
    // does not take it: it is closed then.
    void OpenASync();
    // End the running request: ResponseCode 404, "Connection aborted on request", DoneError 3,
    // State httpReady at once, OnRequestDone later. In httpReady it only closes the socket.
    void Abort();

    // Close a kept connection; nothing happens when there is none or a request is under way.
    void CloseIdle();

    // ---- Events (contracts above).
    TNotifyEvent OnStateChange;
    TNotifyEvent OnSessionConnected;
    TNotifyEvent OnRequestHeaderBegin;
    TCommandEvent OnCommand;
    TNotifyEvent OnRequestHeaderEnd;
    TNotifyEvent OnSendBegin;
    TDataEvent OnSendData;
    TNotifyEvent OnSendEnd;
    TNotifyEvent OnHeaderBegin;
    TNotifyEvent OnHeaderData;
    TCookieEvent OnCookie;
    TNotifyEvent OnHeaderEnd;
    TNotifyEvent OnDocBegin;
    TDataEvent OnDocData;
    TNotifyEvent OnDocEnd;
    TNotifyEvent OnLocationChange;
    TRequestDone OnRequestDone;
    TErrorEvent OnDataAvailable;

  protected:
    // Append one request line (after OnCommand may have rewritten it) and CR LF.
    virtual void SendCommand(const std::string& line);
    // Look HostName up and go on to connect (start of a request and of every relocation hop).
    virtual void Login();
    // Close the connection after a failure to build or send the request head.
    virtual void Logout();
    // The old connection of a relocation has closed: go on to the new location.
    virtual void LocationSessionClosed(std::uint16_t error);

    virtual void TriggerCookie(const std::string& data, bool& accept);
    virtual void TriggerSessionConnected();
    virtual void TriggerRequestHeaderBegin();
    virtual void TriggerRequestHeaderEnd();
    virtual void TriggerHeaderBegin();
    virtual void TriggerHeaderEnd();
    virtual void TriggerDocBegin();
    virtual void TriggerDocData(const char* data, std::size_t len);
    virtual void TriggerDocEnd();
    virtual void TriggerSendBegin();
    virtual void TriggerSendData(const char* data, std::size_t len);
    virtual void TriggerSendEnd();

    void handleMessage(const platform::Message& message) override;

  private:
    // Call `event`'s handler, if one is bound, with the client and `args`.
    template <class Event, class... Args> void fire(const Event& event, Args&&... args);
    void appendCommand(std::string_view text);
    struct Private;
    enum class UnitHandler { None, HeaderLine, Body };

    void doRequestAsync(THttpRequest kind);
    void changeState(THttpState newState);
    void setReady();

    // Socket events.
    void socketDnsLookupDone(std::uint16_t error);
    void socketSessionConnected(std::uint16_t error);
    void socketDataAvailable(std::uint16_t error);
    void socketDataSent(std::uint16_t error);
    void socketSessionClosed(std::uint16_t error);

    // Persistent connections (KEEP-ALIVE).
    bool keepsConnection() const;
    std::string serverKey() const;
    void reuseConnection();
    void resendOnNewConnection();
    void startExchange();
    bool answerHasNoBody() const;
    bool framedByLength() const;
    void answerWhole();
    bool connectionReusable() const;
    bool headKeepsConnection() const;
    bool errorBodyKeepsConnection() const;
    bool relocationEndKnown() const;
    bool relocationKeepsConnection() const;
    bool handsOnRelocation() const;
    void handOnRelocation();
    void handedOnClosed();
    void finishRelocationAnswer(bool keep);
    void skipRelocationBody();
    void skipBody(std::string_view bytes);
    void relocationBodySkipped();
    void goToLocation();
    void parkConnection();
    void idleClosed();
    void closeIdle();
    // DocEnd when a body came, then httpReady from the event loop.
    void endRequest(const platform::Liveness::Watch& request);

    void sendRequest(const std::string& method, const std::string& version);
    void sendPostChunk();
    // Split what is buffered into units for the current protocol state.
    void takeReceived(std::string_view received);
    void endHeldWrites();
    void processReceived();
    // `held`: the unit lies in the receive block, unchanged until the next read.
    void handUnit(std::string_view unit, bool held = false);
    // One function per protocol state; each consumes one unit.
    void readStatusOrHeader(std::string_view line);
    void readHeaderField(std::string_view line);
    void endOfHead();
    void readBody(std::string_view chunk, bool held = false);
    void deliverBody(std::string_view chunk, bool held);
    void applyRelocation(const std::string& value);
    // A Content-Length field of the head being read; refuses the answer when it is in doubt.
    void takeContentLength(std::string_view value);
    // End the request locally (the path Abort takes) with the given code, text and error.
    void fail(int responseCode, const std::string& text, std::uint16_t error);
    void armReceiveTimer();
    void stopTimers();
    void onTimeout(bool connecting);
    // True while `request` (a watch of m_request) is still the one being served.
    bool current(const platform::Liveness::Watch& request) const {
        return !request.expired() && m_state != httpReady && m_state != httpAborting;
    }
    // Run `task` from the event loop, unless the client is gone by then.
    void later(std::function<void()> task);
    // Return to httpReady from the event loop, unless another request has begun by then.
    void readyLater(const platform::Liveness::Watch& request);

    std::unique_ptr<Private> d;

    THttpState m_state = httpReady;
    THttpRequest m_requestKind = httpGET;
    Response m_response;
    std::string m_hostName;
    std::string m_headerHost;
    std::string m_port;
    std::string m_path;
    std::string m_docName;
    std::int64_t m_postCount = 0;
    std::vector<std::string> m_authChallenges;
    std::string m_dnsResult;
    bool m_connected = false;
    std::string_view m_lastUnit;

    // Working state of the request.
    // Renewed per accepted request: what belongs to an earlier request expires with it.
    platform::Liveness m_request;
    std::string m_buffer; // received bytes not yet handed on (<= ReceiveRoom)
    std::string m_sendChunk;
    UnitHandler m_next = UnitHandler::None;
    std::size_t m_headerLines = 0; // lines of the current response head
    std::size_t m_headBytes = 0;   // bytes of the current response head
    std::size_t m_bodyChunks = 0;  // body chunks of the request
    bool m_relocationPending = false;
    bool m_postSending = false;
    int m_relocations = 0;
    std::string m_handedOnTo; // the relocation elsewhere this request ended at (ClientOptions)
    // The origin server of the document being fetched (the proxy's counterpart to HostName
    // and Port), and where the credentials belong.
    std::string m_originScheme, m_originHost, m_originPort;
    std::string m_cookieHost;     // the host Cookie was chosen for
    bool m_cookieOverTls = false; // Cookie was chosen for an https request
    bool m_tunnelling = false;    // waiting for the proxy's answer to CONNECT
    bool m_tunnelOpen = false;    // the tunnel is open, the handshake through it under way
    bool secureOrigin() const;
    std::string defaultPort(const std::string& scheme) const;
    void sendConnect();
    void tunnelAnswered(std::string_view line);
};

// ---- Pieces of response parsing, usable without a socket.

enum class StatusLineKind { NotStatusLine, Valid, Malformed };

// A line starting with "HTTP/1.0" or "HTTP/1.1" (exact case) is a status line; it is Valid
// when a blank and a three-digit code follow, then the end or a blank and the reason text.
StatusLineKind ParseStatusLine(std::string_view line, int& code, std::string& text);

// "Name: value": the name before the first ":" lower-cased, the value after it past leading
// blanks. False when the line holds no ":".
bool SplitHeaderField(std::string_view line, std::string& name, std::string& value);

// A Content-Length value as a non-negative decimal number; -1 when it is not one (or would
// overflow).
std::int64_t ParseContentLength(std::string_view value);

// "bytes 100-200/1000" gives "100" and "200"; false (outputs untouched) when the shape differs.
bool ParseContentRange(std::string_view value, std::string& begin, std::string& end);

// The file-name-like name of a request path: "document.htm" for "" and "/"; otherwise one
// trailing "/" dropped, the text after the last "/" (at most 255 characters), cut before "?".
std::string DocNameOf(std::string_view path);

} // namespace vornak::net
