#include "net/ConnectionPool.h"

#include "net/HttpCli.h"
#include "platform/EventLoop.h"

#include <algorithm>
#include <stdexcept>

namespace vornak::net {

// One connection: an HTTP client of its own, carrying one exchange at a time.
struct ConnectionPool::Connection {
    THttpCli http;
    TMemoryStream form;           // what the POST it carries sends
    Exchange* exchange = nullptr; // carried now
    Site site;                    // the site `exchange` was started for
    Site connectedTo;             // the site of the client's connection, while it has one
    // Until the client's request ends (OnRequestDone), beside carrying `exchange`:
    enum class Pending {
        Nothing,
        // The exchange left while its request ran: the client was aborted, and carries
        // nothing until that request's end has been delivered.
        Settling,
        // Being opened ahead of any exchange for `site` (openAhead): it counts as open there.
        Opening,
    };
    Pending pending = Pending::Nothing;

    bool free() const {
        return !exchange && pending == Pending::Nothing && http.State() == httpReady;
    }
    bool idleTo(const Site& s) const { return free() && http.Connected() && connectedTo == s; }
};

namespace {

Exchange::State exchangeStateOf(THttpState state) {
    switch (state) {
    case httpWaitingHeader:
        return Exchange::State::Sending;
    case httpWaitingBody:
        return Exchange::State::Body;
    default:
        return Exchange::State::Connecting;
    }
}

Response abortedResponse(const std::string& url) {
    Response aborted;
    aborted.location = url;
    aborted.code = 404;
    aborted.reason = "Connection aborted on request";
    aborted.doneError = httpErrAborted;
    return aborted;
}

// The answer of a transfer whose earlier hops the pool followed itself: the last hop's, with
// the head lines and cookies of every hop before it.
Response afterHops(const Response& earlier, const Response& last) {
    if (!earlier.relocated) return last;
    Response whole = last;
    whole.relocated = true;
    whole.head = earlier.head;
    whole.head.insert(whole.head.end(), last.head.begin(), last.head.end());
    whole.cookies = earlier.cookies;
    whole.cookies.insert(whole.cookies.end(), last.cookies.begin(), last.cookies.end());
    return whole;
}

} // namespace

ConnectionPool::ConnectionPool(ClientOptions options, int perSite)
    : m_options(std::move(options)), m_perSite(std::max(1, perSite)) {}

ConnectionPool::~ConnectionPool() {
    m_life.renew(); // nothing of the pool runs from here on
    for (auto& [site, queue] : m_waiting)
        for (Exchange* exchange : queue)
            exchange->finish(abortedResponse(exchange->request().url));
    m_waiting.clear();
    for (auto& connection : m_connections) {
        if (!connection->exchange) continue;
        Exchange* const exchange = std::exchange(connection->exchange, nullptr);
        connection->http.Abort();
        exchange->finish(connection->http.response());
    }
    for (auto& connection : m_h2) {
        for (Exchange* exchange : connection->exchanges()) {
            connection->drop(*exchange);
            exchange->finish(abortedResponse(hopOf(*exchange)));
        }
    }
}

const std::string& ConnectionPool::hopOf(const Exchange& exchange) const {
    return exchange.m_hop.empty() ? exchange.request().url : exchange.m_hop;
}

Site ConnectionPool::siteOf(const std::string& url) const {
    return SiteOf(url, m_options.SecureSites);
}

void ConnectionPool::start(Exchange& exchange, Turn turn) {
    if (exchange.state() != Exchange::State::Ready)
        throw std::logic_error("ConnectionPool::start: the exchange has been started already");
    exchange.m_pool = this;
    exchange.setState(Exchange::State::Queued);
    // Credentials written in the URL are the exchange's from now on, over either wire, and stay
    // with their site through relocations (as setLogin leaves them).
    Exchange::Request& request = exchange.m_request;
    TakeUrlLogin(request.url, m_options.SecureSites, request.username, request.password,
                 request.credentialSite);
    const Site site = siteOf(exchange.request().url);
    if (turn == Turn::First)
        m_waiting[site].push_front(&exchange);
    else
        m_waiting[site].push_back(&exchange);
    dispatch(site);
}

void ConnectionPool::setOptions(const ClientOptions& options) {
    m_options = options;
    closeIdle();
}

void ConnectionPool::setPerSite(int perSite) {
    m_perSite = std::max(1, perSite);
    for (auto& connection : m_h2)
        connection->setMaxStreams(m_perSite);
    std::vector<Site> sites;
    for (const auto& connection : m_connections)
        if (connection->free() && connection->http.Connected())
            sites.push_back(connection->connectedTo);
    for (const Site& site : sites)
        closeBeyondLimit(site);
    dispatchAll();
}

void ConnectionPool::closeIdle() {
    for (auto& connection : m_connections) {
        if (connection->free()) connection->http.CloseIdle();
        // One being opened ahead is not kept either (it ends as aborted, unheard of).
        if (connection->pending == Connection::Pending::Opening) connection->http.Abort();
    }
    for (auto& connection : m_h2)
        if (connection->accepting() && connection->streams() == 0) connection->close();
    settleLater();
}

void ConnectionPool::openAhead(const std::string& url, int most) {
    const Site site = siteOf(url);
    if (!m_options.KeepAlive || !m_options.Proxy.empty() || m_perSite <= 1 || speaksH2(site))
        return;
    const int wanted = most > 0 ? std::min(most, m_perSite) : m_perSite;
    while (countOpen(site) < static_cast<std::size_t>(wanted)) {
        Connection* const connection = unconnectedClient();
        connection->http.setOptions(connectionOptions());
        connection->http.URL = url;
        connection->site = site;
        connection->pending = Connection::Pending::Opening;
        connection->http.OpenASync();
    }
}

// The pool's options as each connection's client takes them: the client opens nothing ahead
// itself (one more connection to the site would not be within its limit).
ClientOptions ConnectionPool::connectionOptions() const {
    ClientOptions options = m_options;
    options.ConnectAhead = false;
    // A connection stays with its site: a relocation elsewhere goes to that site's own.
    options.HandOnRelocationsElsewhere = true;
    return options;
}

ConnectionPool::Connection* ConnectionPool::unconnectedClient() {
    for (const auto& connection : m_connections)
        if (connection->free() && !connection->http.Connected()) return connection.get();
    m_connections.push_back(std::make_unique<Connection>());
    bind(*m_connections.back());
    return m_connections.back().get();
}

std::size_t ConnectionPool::openTo(const Site& site) const {
    return countOpen(site);
}

std::size_t ConnectionPool::idleConnections() const {
    return static_cast<std::size_t>(
               std::count_if(m_connections.begin(), m_connections.end(),
                             [](const auto& c) { return c->free() && c->http.Connected(); })) +
           static_cast<std::size_t>(std::count_if(m_h2.begin(), m_h2.end(), [](const auto& c) {
               return c->phase() == H2Connection::Phase::Open && c->streams() == 0;
           }));
}

std::size_t ConnectionPool::waiting(const Site& site) const {
    const auto queue = m_waiting.find(site);
    return queue == m_waiting.end() ? 0 : queue->second.size();
}

// A busy connection counts for the site its exchange was started for (wherever a relocation
// took it), an idle one for the site it is open to.
std::size_t ConnectionPool::countOpen(const Site& site) const {
    std::size_t open = 0;
    for (const auto& connection : m_connections) {
        if (connection->exchange || connection->pending == Connection::Pending::Opening)
            open += connection->site == site;
        else if (connection->pending == Connection::Pending::Settling)
            // Left by its exchange after the whole answer came: still open, and soon idle.
            open += connection->http.Connected() && connection->connectedTo == site;
        else
            open += connection->idleTo(site);
    }
    for (const auto& connection : m_h2)
        open +=
            connection->site() == site && (connection->phase() == H2Connection::Phase::Open ||
                                           connection->phase() == H2Connection::Phase::Connecting);
    return open;
}

void ConnectionPool::dispatch(const Site& site) {
    if (speaksH2(site) && dispatchH2(site)) return;
    const platform::Liveness::Watch alive = m_life.watch();
    for (;;) {
        const auto queue = m_waiting.find(site);
        if (queue == m_waiting.end()) return;
        if (queue->second.empty()) {
            m_waiting.erase(queue);
            return;
        }
        Exchange* const exchange = queue->second.front();
        Connection* const connection = connectionFor(site, *exchange);
        if (!connection) return;
        queue->second.pop_front();
        carry(*connection, *exchange);
        if (alive.expired()) return;
    }
}

void ConnectionPool::dispatchAll() {
    std::vector<Site> sites;
    for (const auto& [site, queue] : m_waiting)
        sites.push_back(site);
    const platform::Liveness::Watch alive = m_life.watch();
    for (const Site& site : sites) {
        dispatch(site);
        if (alive.expired()) return;
    }
}

// A connection kept open to the site first; else, within the limit, a client without a
// connection (a new one when none is free).
ConnectionPool::Connection* ConnectionPool::connectionFor(const Site& site,
                                                          const Exchange& exchange) {
    for (const auto& connection : m_connections) {
        if (!connection->idleTo(site)) continue;
        // A POST is never sent twice: not on a connection the server may have dropped meanwhile.
        if (exchange.request().method == Exchange::Method::Post) connection->http.CloseIdle();
        return connection.get();
    }
    if (countOpen(site) >= static_cast<std::size_t>(m_perSite)) return nullptr;
    return unconnectedClient();
}

// The request is the exchange's alone: every field of one is set anew, so nothing of an
// earlier exchange on the same client goes out with it.
void ConnectionPool::carry(Connection& connection, Exchange& exchange) {
    const Exchange::Request& request = exchange.request();
    THttpCli& http = connection.http;
    ClientOptions options = connectionOptions();
    options.MaxRelocations = std::max(0, options.MaxRelocations - exchange.m_hops);
    http.setOptions(options);
    http.URL = hopOf(exchange);
    http.Reference = request.referer;
    http.Cookie = exchange.m_cookieFits ? request.cookie : std::string();
    http.Username = request.username;
    http.Password = request.password;
    http.CredentialSite = request.credentialSite;
    http.ContentRangeBegin = request.rangeBegin;
    http.ContentRangeEnd = request.rangeEnd;
    http.ModifiedSince = 0;
    http.PostStream = nullptr;
    http.BodyStream = exchange.body();
    connection.exchange = &exchange;
    connection.site = siteOf(hopOf(exchange));
    exchange.m_live = &http.response();
    exchange.setState(Exchange::State::Connecting);
    switch (request.method) {
    case Exchange::Method::Head:
        http.HeadASync();
        break;
    case Exchange::Method::Post:
        connection.form.Clear();
        connection.form.Write(request.form.data(), request.form.size());
        connection.form.Seek(0);
        http.PostStream = &connection.form;
        http.PostASync();
        break;
    case Exchange::Method::Get:
        http.GetASync();
        break;
    }
}

void ConnectionPool::bind(Connection& connection) {
    THttpCli& http = connection.http;
    Connection* const c = &connection;
    http.OnStateChange = [c](THttpCli& sender) {
        if (c->exchange && sender.State() != httpReady && sender.State() != httpAborting)
            c->exchange->setState(exchangeStateOf(sender.State()));
    };
    http.OnHeaderBegin = [c](THttpCli&) {
        if (c->exchange) c->exchange->setState(Exchange::State::Head);
    };
    http.OnHeaderEnd = [c](THttpCli& sender) {
        // A relocation's head ends before its state changes: only the final head has a body.
        if (!c->exchange || sender.State() != httpWaitingBody) return;
        c->exchange->setState(Exchange::State::Body);
        Exchange& exchange = *c->exchange;
        if (exchange.onHeadEnd) {
            const Exchange::Notify handler = exchange.onHeadEnd;
            handler(exchange);
        }
    };
    http.OnDocData = [c](THttpCli&, const char* data, std::size_t len) {
        if (!c->exchange || !c->exchange->onData) return;
        Exchange& exchange = *c->exchange;
        const Exchange::Data handler = exchange.onData;
        handler(exchange, data, len);
    };
    http.OnCookie = [c](THttpCli& sender, const std::string& text, bool&) {
        if (!c->exchange || !c->exchange->onCookie) return;
        Exchange& exchange = *c->exchange;
        const Exchange::Cookie handler = exchange.onCookie;
        handler(exchange, text, sender.HeaderHost());
    };
    http.OnLocationChange = [this, c](THttpCli& sender) {
        if (!c->exchange) return;
        makeRoomFor(siteOf(sender.Location()), *c);
        if (!c->exchange->onRelocation) return;
        Exchange& exchange = *c->exchange;
        const Exchange::Notify handler = exchange.onRelocation;
        handler(exchange);
    };
    http.OnSessionConnected = [this, c](THttpCli&) { connected(*c); };
    http.OnRequestDone = [this, c](THttpCli&, THttpRequest, std::uint16_t) { requestDone(*c); };
}

void ConnectionPool::connected(Connection& connection) {
    connection.connectedTo = siteOf(connection.http.Location());
    ++m_counters.connectionsOpened;
    std::size_t open = 0;
    for (const auto& c : m_connections)
        open += c->http.Connected() && c->connectedTo == connection.connectedTo;
    std::size_t& most = m_counters.mostOpen[connection.connectedTo];
    most = std::max(most, open);
}

void ConnectionPool::requestDone(Connection& connection) {
    const platform::Liveness::Watch alive = m_life.watch();
    if (connection.pending != Connection::Pending::Nothing) {
        // Ended (aborted, or opened ahead: kept idle or failed, which no exchange hears of).
        connection.pending = Connection::Pending::Nothing;
        dispatchAll();
        return;
    }
    Exchange* const exchange = std::exchange(connection.exchange, nullptr);
    if (!exchange) return;
    connection.http.BodyStream = nullptr;
    if (!connection.http.HandedOnTo().empty()) {
        handOn(connection, *exchange);
        return;
    }
    exchange->finish(afterHops(exchange->m_earlier, connection.http.response()));
    ++m_counters.exchangesServed;
    // A relocation may have left it open to another site, beyond that site's limit.
    if (connection.http.Connected()) closeBeyondLimit(connection.connectedTo);
    // The connection goes to the next waiting exchange before the owner hears of this one: an
    // exchange started from onDone waits its turn behind those started earlier.
    dispatchAll();
    if (alive.expired() || !exchange->onDone) return;
    const Exchange::Notify handler = exchange->onDone;
    handler(*exchange);
}

// The exchange's connection ended it at a relocation to another site, and stays (or closed)
// with its own: the next hop goes over a connection of the new site, and the one it leaves
// carries what waits for its own.
void ConnectionPool::handOn(Connection& connection, Exchange& exchange) {
    const THttpCli& http = connection.http;
    // The relocations the client followed before this one count as the pool's own hops.
    exchange.m_hops += std::max(0, http.RelocationsFollowed() - 1);
    const Response response = http.response();
    const std::string next = http.HandedOnTo();
    const platform::Liveness::Watch alive = m_life.watch();
    relocate(exchange, response, next);
    if (!alive.expired()) dispatchAll();
}

// A relocation to another site that a client follows itself (a POST's; others are handed on)
// goes over the exchange's own connection: an idle connection there gives way when that site
// is at its limit.
void ConnectionPool::makeRoomFor(const Site& site, const Connection& hopping) {
    if (site == hopping.site || countOpen(site) < static_cast<std::size_t>(m_perSite)) return;
    const auto idle = std::find_if(m_connections.begin(), m_connections.end(),
                                   [&site](const auto& c) { return c->idleTo(site); });
    if (idle != m_connections.end()) (*idle)->http.CloseIdle();
}

// Each idle connection is asked to close once: one whose client keeps it for no next request
// closes by itself, and asking again would never end.
void ConnectionPool::closeBeyondLimit(const Site& site) {
    for (const auto& connection : m_connections) {
        if (countOpen(site) <= static_cast<std::size_t>(m_perSite)) return;
        if (connection->idleTo(site)) connection->http.CloseIdle();
    }
}

// The exchange leaves before its end: out of its queue, or off its connection, whose request is
// ended (and its connection closed, unless the answer had come whole already).
void ConnectionPool::remove(Exchange& exchange) {
    if (m_relocating == &exchange) {
        m_relocating = nullptr;
        exchange.finish(abortedResponse(hopOf(exchange)));
        return;
    }
    for (auto& connection : m_h2) {
        if (!connection->carries(exchange)) continue;
        connection->drop(exchange);
        exchange.finish(abortedResponse(hopOf(exchange)));
        return;
    }
    const Site site = siteOf(hopOf(exchange));
    const auto queue = m_waiting.find(site);
    if (queue != m_waiting.end()) {
        auto& waiting = queue->second;
        const auto place = std::find(waiting.begin(), waiting.end(), &exchange);
        if (place != waiting.end()) {
            waiting.erase(place);
            exchange.finish(abortedResponse(exchange.request().url));
            return;
        }
    }
    const auto carrying =
        std::find_if(m_connections.begin(), m_connections.end(),
                     [&exchange](const auto& c) { return c->exchange == &exchange; });
    if (carrying == m_connections.end()) {
        exchange.finish(abortedResponse(exchange.request().url));
        return;
    }
    Connection& connection = **carrying;
    connection.exchange = nullptr;
    connection.http.BodyStream = nullptr;
    // Its end is still to be delivered (after Abort, or already queued when the answer came
    // whole): the client carries nothing until then.
    connection.pending = Connection::Pending::Settling;
    if (connection.http.State() != httpReady) {
        connection.http.Abort();
        exchange.finish(connection.http.response());
    } else {
        exchange.finish(abortedResponse(exchange.request().url));
    }
}

void ConnectionPool::bodyChanged(Exchange& exchange, TStream* before) {
    for (const auto& connection : m_connections) {
        if (connection->exchange != &exchange) continue;
        // Pieces the old stream only noted are its own from now on.
        if (before && connection->http.BodyStream == before) before->EndHeldWrites();
        connection->http.BodyStream = exchange.body();
    }
}

void ConnectionPool::cookieChanged(Exchange& exchange) {
    exchange.m_cookieFits = true; // chosen anew for the place it goes to now
    for (const auto& connection : m_connections)
        if (connection->exchange == &exchange) connection->http.Cookie = exchange.request().cookie;
}

} // namespace vornak::net

namespace vornak::net {

void ConnectionPool::loginChanged(Exchange& exchange) {
    for (const auto& connection : m_connections) {
        if (connection->exchange != &exchange) continue;
        const Exchange::Request& request = exchange.request();
        connection->http.Username = request.username;
        connection->http.Password = request.password;
        connection->http.CredentialSite = request.credentialSite;
    }
}

} // namespace vornak::net

namespace vornak::net {

// ---- HTTP/2

bool ConnectionPool::speaksH2(const Site& site) const {
    return m_options.Http2 && m_options.KeepAlive && m_options.Proxy.empty() &&
           site.scheme == "https" && !m_withoutH2.count(site);
}

H2Connection* ConnectionPool::h2For(const Site& site) const {
    for (const auto& connection : m_h2)
        if (connection->site() == site &&
            (connection->accepting() || connection->phase() == H2Connection::Phase::Connecting))
            return connection.get();
    return nullptr;
}

bool ConnectionPool::dispatchH2(const Site& site) {
    const platform::Liveness::Watch alive = m_life.watch();
    H2Connection* connection = h2For(site);
    if (!connection) {
        if (waiting(site) == 0) return true;
        H2Connection::Owner& owner = *this;
        m_h2.push_back(std::make_unique<H2Connection>(owner, m_options, site, m_perSite));
        m_h2.back()->open(); // a failure at once is settled from the event loop
        return true;
    }
    while (connection->hasRoom()) {
        const auto queue = m_waiting.find(site);
        if (queue == m_waiting.end()) return true;
        if (queue->second.empty()) {
            m_waiting.erase(queue);
            return true;
        }
        Exchange* const exchange = queue->second.front();
        queue->second.pop_front();
        exchange->m_pool = this;
        exchange->setState(Exchange::State::Connecting);
        if (!connection->carry(*exchange, hopOf(*exchange), exchange->m_cookieFits)) {
            if (alive.expired()) return true;
            m_waiting[site].push_front(exchange);
            return true;
        }
        if (alive.expired()) return true;
    }
    return true;
}

void ConnectionPool::h2Opened(H2Connection& connection) {
    const Site site = connection.site();
    switch (connection.phase()) {
    case H2Connection::Phase::Open: {
        ++m_counters.connectionsOpened;
        std::size_t& most = m_counters.mostOpen[site];
        most = std::max(most, countOpen(site));
        dispatch(site);
        return;
    }
    case H2Connection::Phase::NotOffered:
        m_withoutH2.insert(site);
        settleLater();
        return;
    default:
        settleLater();
        return;
    }
}

void ConnectionPool::h2Closed(H2Connection&) {
    settleLater();
}

void ConnectionPool::h2StreamEnded(H2Connection& connection, Exchange& exchange,
                                   H2Connection::Ending ending, const Response& response,
                                   const std::string& next) {
    if (!connection.accepting()) settleLater();
    switch (ending) {
    case H2Connection::Ending::Relocated:
        relocate(exchange, response, next);
        return;
    case H2Connection::Ending::Retry:
        if (!exchange.m_retried) {
            // Nothing of the answer came: the request goes again, once, ahead of the others.
            exchange.m_retried = true;
            exchange.setState(Exchange::State::Queued);
            const Site site = siteOf(hopOf(exchange));
            m_waiting[site].push_front(&exchange);
            dispatch(site);
            return;
        }
        break;
    case H2Connection::Ending::Whole:
    case H2Connection::Ending::Failed:
        break;
    }
    ++m_counters.exchangesServed;
    finishAndTell(exchange, afterHops(exchange.m_earlier, response));
}

void ConnectionPool::finishAndTell(Exchange& exchange, Response response) {
    const platform::Liveness::Watch alive = m_life.watch();
    exchange.finish(std::move(response));
    // As on HTTP/1.1: the room goes to the waiting exchanges before the owner hears of this one.
    dispatchAll();
    if (alive.expired() || !exchange.onDone) return;
    const Exchange::Notify handler = exchange.onDone;
    handler(exchange);
}

// A relocation from a stream, or one an HTTP/1.1 connection handed on: the next hop is a
// request of its own, ahead of its site's waiting ones; the owner sees one transfer.
void ConnectionPool::relocate(Exchange& exchange, const Response& response,
                              const std::string& next) {
    Response sofar = afterHops(exchange.m_earlier, response);
    sofar.relocated = true;
    sofar.location = next;
    if (++exchange.m_hops > m_options.MaxRelocations) {
        sofar.code = 404;
        sofar.reason = "Too many relocations";
        sofar.doneError = httpErrTooManyRelocations;
        ++m_counters.exchangesServed;
        finishAndTell(exchange, sofar);
        return;
    }
    const Site before = siteOf(hopOf(exchange));
    const Site after = siteOf(next);
    // The Cookie header was chosen for the host it went to, and one chosen over TLS may hold
    // cookies meant for TLS only.
    if (after.host != before.host || (before.scheme == "https" && after.scheme != "https"))
        exchange.m_cookieFits = false;
    exchange.m_earlier = sofar;
    exchange.m_hop = next;
    exchange.m_response = sofar;
    exchange.m_live = nullptr;
    exchange.setState(Exchange::State::Connecting);
    if (exchange.onRelocation) {
        const platform::Liveness::Watch alive = m_life.watch();
        m_relocating = &exchange;
        const Exchange::Notify handler = exchange.onRelocation;
        handler(exchange);
        if (alive.expired() || m_relocating != &exchange) return; // cancelled or destroyed
        m_relocating = nullptr;
    }
    m_waiting[after].push_front(&exchange);
    dispatch(after);
}

void ConnectionPool::settleLater() {
    if (m_settlePosted) return;
    m_settlePosted = true;
    platform::MessageQueue::forCurrentThread().postTask(m_life.guard(), [this] { settle(); });
}

void ConnectionPool::settle() {
    m_settlePosted = false;
    const platform::Liveness::Watch alive = m_life.watch();
    // A connect that failed ends the exchanges waiting for its site, as each would have failed.
    for (std::size_t i = 0; i < m_h2.size(); ++i) {
        H2Connection& connection = *m_h2[i];
        if (connection.phase() != H2Connection::Phase::Failed) continue;
        const Site site = connection.site();
        const Response failure = connection.failure();
        m_h2.erase(m_h2.begin() + static_cast<std::ptrdiff_t>(i));
        --i;
        for (;;) {
            const auto queue = m_waiting.find(site);
            if (queue == m_waiting.end() || queue->second.empty() || h2For(site)) break;
            Exchange* const exchange = queue->second.front();
            queue->second.pop_front();
            Response failed = failure;
            failed.location = hopOf(*exchange);
            ++m_counters.exchangesServed;
            finishAndTell(*exchange, failed);
            if (alive.expired()) return;
        }
    }
    std::erase_if(m_h2, [](const auto& connection) {
        return !connection->accepting() && connection->phase() != H2Connection::Phase::Connecting &&
               connection->streams() == 0;
    });
    dispatchAll();
}

} // namespace vornak::net
