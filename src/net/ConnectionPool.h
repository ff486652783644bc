#pragma once
// ConnectionPool: the connections below the crawl and the browser. Its owner starts exchanges
// (net/Exchange.h) and reads their answers; the pool decides which connection carries each.
//
// PER SITE. A site is a scheme, a host and a port (net/Site.h, SiteOf with the options' secure
// sites). At most perSite connections are open to a site at any moment, counting those that
// wait idle, those being opened, and one whose exchange was ended after its whole answer came
// (until that end is delivered); nothing is opened ahead of a request unless the owner asks
// (openAhead, which opens the rest of a site's connections at once). Exchanges beyond that
// wait, in the order they were started (first in, first out per site), for one of the site's
// connections to be free. Sites do not share their limits.
//
// REUSE. With KeepAlive on (ClientOptions), a connection stays open after an answer whose end is
// known (net/HttpCli.h, KEEP-ALIVE) and carries the site's next exchange, pictures and pages
// alike; a kept connection the server dropped before any byte of the next answer is replaced
// once for a GET or HEAD; TLS sessions are resumed on new connections to a site (net/TlsChannel.h).
// Each connection is an HTTP client of its own, so every rule of framing, limits and failures
// is the client's. Through a proxy, and with KeepAlive off, every request has a connection of its
// own (HTTP/1.0) as before: perSite 1 with KeepAlive off asks one thing at a time, one
// connection per request. The client's ConnectAhead is not used: a connection it opened ahead
// would be one more open to the site, beyond its limit.
//
// A POST is never sent twice: it goes on a new connection, not on a kept one the server may have
// dropped meanwhile (an idle connection of its site is closed for it).
//
// WHAT GOES WITH A REQUEST. The options are the pool's; the URL, Referer, Cookie, credentials
// and Range are the exchange's alone and are set anew for each request on a connection: nothing
// of one exchange goes out with another's. Credentials written in the URL (user:pass@host) are
// the exchange's own from its start, bound to the URL's site (net/Site.h), on either wire.
//
// A relocation to another site goes on from the exchange's connection (the client follows it):
// an idle connection to that site gives way when the site is at its limit, and a kept one beyond
// its limit is closed when the exchange ends. While the hop runs it counts for the exchange's own
// site, so the other site may for that while have one connection more than its limit when all
// of its own are busy.
//
// HTTP/2. With Http2 and KeepAlive on (ClientOptions) and no proxy, an https site is first asked
// over one connection offering h2 (net/H2Connection.h). When the server picks it, that one
// connection carries the site's exchanges as streams, at most perSite at once (and no more than
// the server's own bound); when it does not, the site is asked over HTTP/1.1 as above from then
// on (that first connection is closed: one handshake more, once per site). A relocation from a
// stream is followed by the pool: the next hop is started as a request of its own, ahead of the
// waiting ones of its site, on whatever connection that site takes; the exchange sees it as one
// transfer (onRelocation, then the next hop's events; its response gathers the head lines and
// cookies of every hop). An exchange whose stream ended with its connection before any of the
// answer came (GOAWAY, RST_STREAM, a drop) is asked again once. A failed connect ends every
// exchange waiting for that site with the failure.
//
// All calls and events on the owner thread. The pool must outlive no handler of its own: it is
// not destroyed from an exchange's handler. Destroying it ends every exchange it holds (as
// cancel() does) and closes every connection.

#include "net/ClientOptions.h"
#include "net/Exchange.h"
#include "net/H2Connection.h"
#include "net/Site.h"
#include "platform/Liveness.h"

#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <vector>

namespace vornak::net {

class THttpCli;

class ConnectionPool : private H2Connection::Owner {
  public:
    ConnectionPool(ClientOptions options, int perSite);
    ~ConnectionPool() override;
    ConnectionPool(const ConnectionPool&) = delete;
    ConnectionPool& operator=(const ConnectionPool&) = delete;

    // Where a started exchange waits for a connection of its site.
    enum class Turn {
        Last,  // behind every exchange waiting for the site
        First, // before them: what its owner needs now goes ahead of what it asked early
    };
    // Carry `exchange` (Ready; not owned, it must stay until Done or be destroyed, which takes
    // it out). Its events follow from the event loop; a URL without a host ends it with
    // onDone and the client's failure. Raises std::logic_error when it is not Ready.
    void start(Exchange& exchange, Turn turn = Turn::Last);

    const ClientOptions& options() const { return m_options; }
    // For exchanges started from now on; connections kept for the old ones are closed.
    void setOptions(const ClientOptions& options);
    int perSite() const { return m_perSite; }
    // A higher limit lets waiting exchanges go at once; a lower one closes idle connections
    // beyond it (busy ones finish their exchange first).
    void setPerSite(int perSite);
    // The owner expects to ask `url`'s site for many things soon (a crawl's start page): the
    // site's connections up to its limit are opened now, so that their handshakes overlap the
    // first answer instead of following it. Each is kept idle for the next exchange; one that
    // cannot be opened is let go silently (an exchange opens its own and hears of any
    // failure). Nothing is opened with KeepAlive off, through a proxy, at one connection a
    // site, or to a site asked over HTTP/2 (one connection carries it). With `most`, no more
    // than that many are open to the site afterwards (the owner expects that many at once).
    void openAhead(const std::string& url, int most = 0);
    // Close every idle connection.
    void closeIdle();

    // For tests and benches.
    struct Counters {
        std::size_t connectionsOpened = 0;    // connections established (TCP, and TLS when secure)
        std::size_t exchangesServed = 0;      // exchanges that ended with onDone
        std::map<Site, std::size_t> mostOpen; // the most connections open at once, per site
    };
    const Counters& counters() const { return m_counters; }
    // Connections open now (idle or busy), per site and in all.
    std::size_t openTo(const Site& site) const;
    std::size_t idleConnections() const;
    std::size_t waiting(const Site& site) const;

  private:
    friend class Exchange;
    struct Connection;

    Site siteOf(const std::string& url) const;
    // Carry the next waiting exchanges of `site` while its limit allows.
    void dispatch(const Site& site);
    void dispatchAll();
    // A connection for `site` that may carry `exchange` now, or null.
    Connection* connectionFor(const Site& site, const Exchange& exchange);
    // A client with no connection, made when none is free.
    Connection* unconnectedClient();
    ClientOptions connectionOptions() const;
    void carry(Connection& connection, Exchange& exchange);
    void bind(Connection& connection);
    void requestDone(Connection& connection);
    void handOn(Connection& connection, Exchange& exchange);
    void connected(Connection& connection);
    void closeBeyondLimit(const Site& site);
    void makeRoomFor(const Site& site, const Connection& hopping);
    // The exchange leaves the pool (cancel or destruction).
    void remove(Exchange& exchange);
    void bodyChanged(Exchange& exchange, TStream* before);
    void cookieChanged(Exchange& exchange);
    void loginChanged(Exchange& exchange);
    std::size_t countOpen(const Site& site) const;

    // ---- HTTP/2.
    bool speaksH2(const Site& site) const;
    // The site's HTTP/2 connection taking streams (or being opened), or null.
    H2Connection* h2For(const Site& site) const;
    // Carry the site's waiting exchanges over HTTP/2; false when the site goes over HTTP/1.1.
    bool dispatchH2(const Site& site);
    void h2Opened(H2Connection& connection) override;
    void h2StreamEnded(H2Connection& connection, Exchange& exchange, H2Connection::Ending ending,
                       const Response& response, const std::string& next) override;
    void h2Closed(H2Connection& connection) override;
    // From the event loop: failed connects end their waiting exchanges, ended connections go.
    void settleLater();
    void settle();
    void relocate(Exchange& exchange, const Response& response, const std::string& next);
    // End `exchange` (carried by nobody now) with `response` and tell its owner.
    void finishAndTell(Exchange& exchange, Response response);
    const std::string& hopOf(const Exchange& exchange) const;

    ClientOptions m_options;
    int m_perSite;
    std::vector<std::unique_ptr<Connection>> m_connections;
    std::map<Site, std::deque<Exchange*>> m_waiting;
    Counters m_counters;
    std::vector<std::unique_ptr<H2Connection>> m_h2;
    std::set<Site> m_withoutH2;       // secure sites that did not pick h2
    Exchange* m_relocating = nullptr; // in its onRelocation handler
    bool m_settlePosted = false;
    platform::Liveness m_life;
};

} // namespace vornak::net
