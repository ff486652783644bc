#pragma once
// H2Connection: one HTTP/2 connection to a secure site, carrying several exchanges at once as
// streams (libnghttp2 does the framing). A ConnectionPool opens it and hands it exchanges; it
// reports back through its Owner.
//
// OPENING. The site's host is looked up, connected to over TLS offering "h2" and "http/1.1"
// (net/TlsChannel.h). When the server picks h2 the connection is Open; when it picks anything
// else it is NotOffered (the pool then asks that site over HTTP/1.1) and is closed. A failed
// lookup, connect or handshake, or ConnectTimeout passing, makes it Failed with the failure as
// an HTTP client reports it (failure()).
//
// STREAMS. Each exchange is one stream: its request carries the URL of the hop, Referer,
// Accept, User-Agent, From, Pragma, the Cookie header (for the host it was chosen for), Basic
// credentials only towards their site, and a Range. The stream fills a Response of its own,
// which the exchange shows while it runs: status and the standard reason text, content type,
// lengths, every head line as "name: value" after a first "HTTP/2 <code> <reason>", cookies
// (onCookie with the host), received and decoded counts. The body is decoded as an HTTP/1.1
// answer's is (net/BodyDecoder.h) and goes to the exchange's stream, then onData.
//
// ENDINGS, each delivered to the Owner from the event loop (streamEnded):
//   Whole      the answer came whole (whatever its status).
//   Relocated  the final head named a Location: the stream is reset, the next hop's URL given.
//   Retry      the connection ended (GOAWAY that left the stream out, RST_STREAM, a drop) before
//              any of the answer came: the pool asks again once.
//   Failed     anything else: Response.doneError and reason say what.
// Bounds: a head of more than MaxHeadBytes or MaxHeadLines ends its stream (error 6); the
// library's own limits (pings and settings that want answers, CONTINUATION frames, flow-control
// windows, the header table) end the connection with a protocol error (7); ReceiveTimeout
// passing with streams waiting and no head or body bytes for any of them ends them all (10060):
// the clock is the connection's, so a stream the server starves while it feeds the others
// waits as long as they are fed. What the server does not read stays bounded: the client stops
// taking frames to send at 256 KiB unsent, and the library's bound on answers owed (PING and
// SETTINGS acknowledgements) ends the connection. Server push is refused. The Authorization
// field follows the HTTP client's rule (net/Site.h, AuthorizationFor): the exchange's
// credentials, which hold those written in its URL once its pool started it, go only to the
// site they belong to, whichever hop the stream carries.
//
// All on the owner thread. An exchange taken off (cancel) has its stream reset at once.

#include "net/ClientOptions.h"
#include "net/Exchange.h"
#include "net/Response.h"
#include "net/Site.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vornak::net {

class H2Connection {
  public:
    enum class Phase { Connecting, Open, NotOffered, Failed, Closed };
    enum class Ending { Whole, Relocated, Retry, Failed };

    class Owner {
      public:
        virtual ~Owner() = default;
        // The handshake has ended: Open, NotOffered or Failed.
        virtual void h2Opened(H2Connection& connection) = 0;
        // A stream has ended (see ENDINGS); the exchange is no longer carried. `next`: the
        // next hop's URL when Relocated. The connection may have more room now.
        virtual void h2StreamEnded(H2Connection& connection, Exchange& exchange, Ending ending,
                                   const Response& response, const std::string& next) = 0;
        // The connection takes no more streams (closed, gone away, failed).
        virtual void h2Closed(H2Connection& connection) = 0;
    };

    // Bounds of one response head, as the HTTP/1.1 client's.
    static constexpr std::size_t MaxHeadBytes = 64 * 1024;
    static constexpr std::size_t MaxHeadLines = 1000;

    H2Connection(Owner& owner, const ClientOptions& options, Site site, int maxStreams);
    ~H2Connection();
    H2Connection(const H2Connection&) = delete;
    H2Connection& operator=(const H2Connection&) = delete;

    void open();
    Phase phase() const;
    const Site& site() const;
    // Why it Failed, as an answer (code 404, reason, doneError).
    const Response& failure() const;
    // Streams running (and ended ones not yet delivered).
    std::size_t streams() const;
    // Open and not gone away: takes streams, now or when one ends.
    bool accepting() const;
    // True when another stream may start now.
    bool hasRoom() const;
    void setMaxStreams(int maxStreams);

    // Carry `exchange` to `url` (its hop). Returns false when the stream could not be started.
    // The exchange's Cookie header goes out only with `withCookie` (it belongs to the host).
    bool carry(Exchange& exchange, const std::string& url, bool withCookie);
    bool carries(const Exchange& exchange) const;
    // The exchanges carried now.
    std::vector<Exchange*> exchanges() const;
    // Take `exchange` off: its stream is reset, nothing more of it is delivered.
    void drop(Exchange& exchange);
    // Point the stream of `exchange` at its new body stream.
    void bodyChanged(Exchange& exchange);
    // Close the connection: every stream ends as after a drop (Failed, or Retry).
    void close();

    // Feed server bytes straight in (a connection without a socket, for the fuzz target):
    // `open()` is not called; the session is started here as after an h2 handshake.
    void startWithoutSocket();
    void feed(const std::uint8_t* data, std::size_t len);
    // Bytes the session would send, drained.
    std::string takeOutput();

  private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace vornak::net
