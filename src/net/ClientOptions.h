#pragma once
// ClientOptions: every setting a request goes out with that is not the request's own. One value,
// copied in one assignment: an HTTP client holds one (THttpCli is a ClientOptions), a connection
// pool gives its own to every connection it opens, and a client made for an early request takes
// its model's in one step instead of field by field.
//
// What belongs to one request (URL, Referer, Cookie, credentials and the site they belong to, a
// Range, the body stream) is not here: it is set per request, so that nothing of one request
// can ride along with the next.

#include <chrono>
#include <string>

namespace vornak::net {

struct ClientOptions {
    std::string Proxy;            // proxy host, or a URL naming host and port; empty: direct
    std::string ProxyPort = "80"; // used when Proxy names no port
    std::string ProxyUsername, ProxyPassword; // sent only to the proxy, only when one is used
    std::string Sender;                       // From:
    std::string Agent = "Mozilla/3.0 (compatible)";
    std::string Accept = "image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*";
    bool NoCache = false;       // Pragma: no-cache
    bool MultiThreaded = false; // passed through to the socket
    // Open the next request's connection to the same server while this one's answer is
    // awaited (passed through to the socket; see net/ConnectAhead.h).
    bool ConnectAhead = false;
    // Secure sites: an https:// URL (or relocation) is fetched over TLS, port 443 unless it
    // names one. Off, such a URL is asked for in plain HTTP, port 80 unless it names one.
    bool SecureSites = false;
    // Persistent connections: requests go out as HTTP/1.1, and after an answer whose end is
    // known the connection stays open for the next request to the same server. Off: HTTP/1.0,
    // one connection per request.
    bool KeepAlive = false;
    // HTTP/2 towards secure sites: with KeepAlive on and no proxy, a connection pool offers h2
    // to an https site (ALPN) and, when the server picks it, carries the site's requests as
    // streams of one connection (net/H2Connection.h). Servers that do not pick it, plain http,
    // a proxy and KeepAlive off go on as above. A single HTTP client never speaks it.
    bool Http2 = true;
    // A relocation to another server (host, port, TLS or not) ends the request there: its body
    // is read to its end and dropped where that keeps its connection, which then stays with its
    // own server for the next request, and HandedOnTo() names the next hop, for the owner to
    // carry over a connection of that server (a connection pool does). A POST is followed by
    // the client as without it. Off: the client follows every relocation itself, to another
    // server over a connection it opens there after closing its own.
    bool HandOnRelocationsElsewhere = false;
    // Limits that end a request the way an abort does.
    int MaxRelocations = 20;
    std::chrono::milliseconds ConnectTimeout{30000}; // lookup + connect
    std::chrono::milliseconds ReceiveTimeout{60000}; // silence while waiting for data

    friend bool operator==(const ClientOptions&, const ClientOptions&) = default;
};

} // namespace vornak::net
