#pragma once
// Exchange: one transfer, from the question to the whole answer. It says what to ask (the URL,
// GET, HEAD or POST, Referer, the Cookie header, credentials with their site, a Range, a form),
// where the body goes (a stream, which may be swapped while the body arrives: a body held in
// memory can be handed to a file mid-way), and keeps its own Response. A ConnectionPool carries
// it over one of its connections (net/ConnectionPool.h); the owner reads the outcome from the
// exchange, never from a shared client.
//
// THE LIFE OF AN EXCHANGE
//   Ready -> Queued (started, waiting for a connection of its site) -> Connecting (a connection
//   is being opened, or a relocation's next hop looked up) -> Sending (the request is going out,
//   the head is awaited) -> Head (the answer's head is arriving) -> Body (the final head has
//   ended: the body follows) -> Done. A relocation goes from Head back to Connecting or Sending.
//   A queued exchange goes straight to Done when it is cancelled.
//
// EVENTS, all on the owner thread, each optional:
//   onHeadEnd(exchange)            once, when the final head has ended (not a relocation's):
//                                  response() holds its status, type and lengths. The handler
//                                  may swap the body stream or cancel.
//   onData(exchange, data, len)    for each piece of the document (decoded), after the body
//                                  stream took it; response().received and .decoded count it
//                                  (progress). `data` is valid during the call.
//   onCookie(exchange, text, host) for each Set-Cookie field of every head, as it is read:
//                                  `host` is the server that sent it (through a proxy too).
//   onRelocation(exchange)         once per relocation hop, before the next hop goes out;
//                                  response().location holds the new URL. The handler may set
//                                  the Cookie header and the login for the new place
//                                  (setCookie, setLogin) or cancel.
//   onDone(exchange)               once, when the answer has come whole or the transfer failed
//                                  (response().doneError says which), from the event loop. The
//                                  handler may destroy the exchange. Not fired after cancel().
// A handler may cancel or destroy its exchange (onDone included); it must not destroy the pool.
//
// ENDING. cancel() ends the exchange at once: Done, DoneError 3 ("Connection aborted on
// request"), no onDone. Destroying an exchange at any moment is safe and does the same: it leaves
// its queue, or its connection, which is closed when an answer was under way on it (a connection
// whose answer is half read is never reused).

#include "net/Response.h"
#include "net/Site.h"
#include "net/Stream.h"

#include <cstddef>
#include <functional>
#include <string>

namespace vornak::net {

class ConnectionPool;

class Exchange {
  public:
    enum class Method { Get, Head, Post };
    enum class State { Ready, Queued, Connecting, Sending, Head, Body, Done };

    // What to ask. Everything here belongs to this exchange alone: nothing of it goes out with
    // another exchange's request, on the same connection or elsewhere.
    struct Request {
        std::string url{};
        Method method = Method::Get;
        std::string referer{};
        std::string cookie{}; // the Cookie header, for the URL's host
        // Basic credentials, sent only to `credentialSite` (SiteOf): empty, they go nowhere.
        // Credentials written in `url` (user:pass@host) take their place when the exchange is
        // started, with the URL's site (TakeUrlLogin), over HTTP/1.1 and HTTP/2 alike.
        std::string username{}, password{};
        Site credentialSite{};
        // Range: bytes=rangeBegin-rangeEnd when either is set.
        std::string rangeBegin{}, rangeEnd{};
        // What a POST sends (application/x-www-form-urlencoded); a relocated POST sends it with
        // its first hop only (net/HttpCli.h, RELOCATION).
        std::string form{};
    };

    using Notify = std::function<void(Exchange&)>;
    using Data = std::function<void(Exchange&, const char* data, std::size_t len)>;
    using Cookie = std::function<void(Exchange&, const std::string& text, const std::string& host)>;

    explicit Exchange(Request request);
    ~Exchange(); // leaves its pool (see ENDING)
    Exchange(const Exchange&) = delete;
    Exchange& operator=(const Exchange&) = delete;

    const Request& request() const { return m_request; }
    State state() const { return m_state; }
    bool done() const { return m_state == State::Done; }
    // The answer so far while the transfer runs, then the whole of it.
    const Response& response() const;

    // Where the body goes (not owned; null: nowhere, onData still sees it). May be changed at
    // any time, also from onHeadEnd or onData: later pieces go to the new stream, the earlier
    // ones stay where they went.
    void setBody(TStream* body);
    TStream* body() const { return m_body; }
    // The Cookie header for the rest of the transfer (from onRelocation: for the new place).
    void setCookie(std::string cookie);
    // The login for the rest of the transfer, sent only to `site` (from onRelocation: the new
    // place's own, or none).
    void setLogin(std::string username, std::string password, Site site);

    // End the transfer now (see ENDING). Nothing happens once it is Done.
    void cancel();

    Notify onHeadEnd;
    Data onData;
    Cookie onCookie;
    Notify onRelocation;
    Notify onDone;

  private:
    friend class ConnectionPool;
    friend class H2Connection;

    void setState(State state);
    // The transfer has ended; `response` is its outcome. Fires nothing.
    void finish(Response response);

    Request m_request;
    State m_state = State::Ready;
    Response m_response;
    TStream* m_body = nullptr;
    ConnectionPool* m_pool = nullptr; // set while queued or carried
    const Response* m_live = nullptr; // the carrying client's response while carried
    // Relocations followed by the pool itself (over HTTP/2): where the next hop goes (empty:
    // the request's URL), how many were followed, what the earlier hops left (their head
    // lines and cookies), and whether the Cookie header still belongs to the hop's host.
    std::string m_hop;
    int m_hops = 0;
    Response m_earlier;
    bool m_cookieFits = true;
    bool m_retried = false; // asked again once after its connection ended before any answer
};

} // namespace vornak::net
