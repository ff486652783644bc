#include "crawl/FetchAhead.h"

#include "net/UrlScheme.h"

#include <algorithm>
#include <utility>

namespace vornak::crawl {

// One early client: an HTTP client of its own, keeping its connection between requests, and
// the body of the request it carries.
struct FetchAhead::Client {
    net::THttpCli http;
    net::TMemoryStream body;
    // From the start of a request until its OnRequestDone (an aborted one included).
    bool busy = false;
    // The request it carries; null once the crawl dropped it (its end is then ignored).
    Fetch* fetch = nullptr;
    std::string site; // of its last request: where its kept connection goes
};

// One early request, from its asking until the crawl takes its answer or drops it.
struct FetchAhead::Fetch {
    enum class State {
        Asking,   // out on a client
        Answered, // whole, held for the crawl
    };
    State state = State::Asking;
    std::string url;
    bool picture = false;
    WireFacts facts;
    std::uint64_t number = 0; // in asking order
    bool claimed = false;     // the crawl is at its turn and waits for it
    // Its answer will not be used: relocated, or over the bound held in memory.
    bool spoiled = false;
    std::optional<net::THttpAnswer> answer;
};

namespace {

bool sameWire(const WireFacts& early, const WireFacts& now, bool picture) {
    return early.cookie == now.cookie && early.username == now.username &&
           early.password == now.password && early.credentialSite == now.credentialSite &&
           early.answers == now.answers && (!picture || early.referer == now.referer);
}

// The settings of the engine's client that decide how a request goes out.
void copySettings(const net::THttpCli& model, net::THttpCli& client) {
    client.Proxy = model.Proxy;
    client.ProxyPort = model.ProxyPort;
    client.ProxyUsername = model.ProxyUsername;
    client.ProxyPassword = model.ProxyPassword;
    client.Sender = model.Sender;
    client.Agent = model.Agent;
    client.Accept = model.Accept;
    client.NoCache = model.NoCache;
    client.SecureSites = model.SecureSites;
    client.MaxRelocations = model.MaxRelocations;
    client.ConnectTimeout = model.ConnectTimeout;
    client.ReceiveTimeout = model.ReceiveTimeout;
    client.ConnectAhead = false;
    client.KeepAlive = true;
}

} // namespace

FetchAhead::FetchAhead(const net::THttpCli& model, Ended ended, Progress progress)
    : m_model(model), m_ended(std::move(ended)), m_progress(std::move(progress)) {}

FetchAhead::~FetchAhead() = default;

void FetchAhead::reset(int clients) {
    dropAll();
    m_paused.clear();
    m_unusable.clear();
    if (static_cast<std::size_t>(std::max(clients, 0)) == m_clients.size()) return;
    m_clients.clear();
    for (int i = 0; i < clients; ++i) {
        auto client = std::make_unique<Client>();
        Client* c = client.get();
        c->http.OnLocationChange = [c](net::THttpCli& http) {
            // Never used: asked again at its turn, so the crawl follows the relocation itself.
            if (c->fetch) c->fetch->spoiled = true;
            http.Abort();
        };
        c->http.OnDocBegin = [c](net::THttpCli& http) {
            // Room for the whole body at once: grown by doubling, the held bodies would take
            // up to twice their size, and leave the heap that much larger.
            const std::int64_t length = http.BodyLength();
            if (length > 0 && length <= kHeldBodyBytes)
                c->body.Reserve(static_cast<std::size_t>(length));
        };
        c->http.OnDocData = [this, c](net::THttpCli& http, const char*, std::size_t) {
            if (!c->fetch) return;
            if (http.DecodedCount() > kHeldBodyBytes || http.BodyLength() > kHeldBodyBytes) {
                c->fetch->spoiled = true;
                http.Abort();
                return;
            }
            // The crawl waits for this one: it shows how far it is, as for its own requests.
            if (c->fetch->claimed && http.ResponseCode() < 400) m_progress(http);
        };
        c->http.OnRequestDone = [this, c](net::THttpCli&, net::THttpRequest, std::uint16_t error) {
            ended(*c, error);
        };
        m_clients.push_back(std::move(client));
    }
}

void FetchAhead::dropAll() {
    for (auto& client : m_clients) {
        client->fetch = nullptr;
        if (client->busy) client->http.Abort();
    }
    m_next = nullptr;
    m_fetches.clear();
}

std::size_t FetchAhead::usable() const {
    return m_clients.size() - (m_lent && !m_clients.empty() ? 1 : 0);
}

// A free client among the usable ones, the one kept connected to `site` first.
FetchAhead::Client* FetchAhead::freeClient(const std::string& site) {
    Client* chosen = nullptr;
    for (std::size_t i = 0; i < usable(); ++i) {
        Client& client = *m_clients[i];
        if (client.busy) continue;
        if (client.site == site && client.http.Connected()) return &client;
        if (!chosen || (chosen->http.Connected() && !client.http.Connected())) chosen = &client;
    }
    return chosen;
}

bool FetchAhead::clientFree() const {
    for (std::size_t i = 0; i < usable(); ++i)
        if (!m_clients[i]->busy) return true;
    return false;
}

std::int64_t FetchAhead::weight() const {
    std::int64_t total = 0;
    for (const auto& [url, fetch] : m_fetches)
        total += fetch->answer ? std::max(static_cast<std::int64_t>(fetch->answer->body.size()),
                                          kHeldAnswerWeight)
                               : kHeldBodyBytes;
    return total;
}

std::size_t FetchAhead::freeClients() const {
    if (m_next) return 0;
    std::size_t free = 0;
    for (std::size_t i = 0; i < usable(); ++i)
        if (!m_clients[i]->busy) ++free;
    return free;
}

std::size_t FetchAhead::room() const {
    const std::int64_t window =
        static_cast<std::int64_t>(kWindowPerClient * m_clients.size()) * kHeldBodyBytes;
    const std::int64_t left = window - weight();
    if (left < kHeldBodyBytes) return 0;
    return std::min(freeClients(), static_cast<std::size_t>(left / kHeldBodyBytes));
}

bool FetchAhead::paused(const std::string& url) const {
    const auto site = m_paused.find(net::HostPart(url));
    return site != m_paused.end() && Clock::now() < site->second;
}

FetchAhead::Fetch& FetchAhead::add(const std::string& url, bool picture, WireFacts facts) {
    auto fetch = std::make_unique<Fetch>();
    fetch->url = url;
    fetch->picture = picture;
    fetch->facts = std::move(facts);
    fetch->number = ++m_asked;
    Fetch& f = *fetch;
    m_fetches[url] = std::move(fetch);
    return f;
}

bool FetchAhead::ask(const std::string& url, bool picture, WireFacts facts) {
    if (room() == 0 || asked(url) || paused(url) || m_unusable.count(url)) return false;
    Client* client = freeClient(net::HostPart(url));
    if (!client) return false;
    start(*client, add(url, picture, std::move(facts)));
    return asked(url);
}

FetchAhead::Claim FetchAhead::askNow(const std::string& url, bool picture, WireFacts facts) {
    if (!active() || m_unusable.count(url)) return Claim::None;
    drop(url);
    Fetch& fetch = add(url, picture, std::move(facts));
    fetch.claimed = true;
    if (Client* client = freeClient(net::HostPart(url)))
        start(*client, fetch);
    else
        m_next = &fetch; // the crawl's own request goes before any guess
    return asked(url) ? Claim::Waiting : Claim::None;
}

void FetchAhead::lend(bool lent) {
    if (lent == m_lent || m_clients.empty()) return;
    m_lent = lent;
    if (!lent) return;
    Client& last = *m_clients.back();
    if (last.fetch && !last.fetch->claimed) drop(last.fetch->url); // its connection goes too
    last.http.CloseIdle();
}

void FetchAhead::start(Client& client, Fetch& fetch) {
    net::THttpCli& http = client.http;
    client.site = net::HostPart(fetch.url);
    copySettings(m_model, http);
    http.URL = fetch.url;
    http.Reference = fetch.facts.referer;
    http.Cookie = fetch.facts.cookie;
    http.Username = fetch.facts.username;
    http.Password = fetch.facts.password;
    http.CredentialSite = fetch.facts.credentialSite;
    client.body.Clear();
    http.BodyStream = &client.body;
    try {
        http.GetASync();
    } catch (const net::EHttpException&) {
        m_fetches.erase(fetch.url); // it goes out at its turn, and fails there as it will
        return;
    }
    client.busy = true;
    client.fetch = &fetch;
}

void FetchAhead::ended(Client& client, std::uint16_t error) {
    client.busy = false;
    Fetch* fetch = std::exchange(client.fetch, nullptr);
    if (!fetch) return; // dropped while it was out
    const std::string url = fetch->url;
    // A failure is held as an answer too (the server would fail the same at the request's
    // turn); only a request ended here is not.
    if (fetch->spoiled || error == net::httpErrAborted) {
        if (fetch->spoiled) m_unusable.insert(url);
        m_fetches.erase(url);
    } else {
        fetch->answer = client.http.Answer(client.body.Take());
        fetch->state = Fetch::State::Answered;
    }
    client.body.Clear();
    if (Fetch* next = std::exchange(m_next, nullptr)) {
        const std::string nextUrl = next->url;
        start(client, *next);
        if (!asked(nextUrl)) m_ended(nextUrl); // it could not start: the crawl asks itself
    }
    m_ended(url); // may ask again on this client, or drop anything
}

void FetchAhead::drop(const std::string& url) {
    const auto found = m_fetches.find(url);
    if (found == m_fetches.end()) return;
    if (m_next == found->second.get()) m_next = nullptr;
    for (auto& client : m_clients)
        if (client->fetch == found->second.get()) {
            client->fetch = nullptr;
            client->http.Abort();
        }
    m_fetches.erase(found);
}

bool FetchAhead::makeRoom(const std::unordered_set<std::string>& expected) {
    if (room() > 0) return true;
    if (freeClients() == 0) return false; // busy: the window is not what holds it back
    std::vector<std::string> unexpected;
    for (const auto& [url, fetch] : m_fetches)
        if (fetch->state == Fetch::State::Answered && !fetch->claimed && !expected.count(url))
            unexpected.push_back(url);
    for (const std::string& url : unexpected) {
        drop(url);
        if (room() > 0) return true;
    }
    return false;
}

FetchAhead::Claim FetchAhead::claim(const std::string& url, const WireFacts& now) {
    const auto found = m_fetches.find(url);
    if (found == m_fetches.end()) return Claim::None;
    Fetch& fetch = *found->second;
    if (!sameWire(fetch.facts, now, fetch.picture)) {
        drop(url);
        return Claim::None;
    }
    if (fetch.state == Fetch::State::Answered) return Claim::Ready;
    fetch.claimed = true;
    return Claim::Waiting;
}

const net::THttpAnswer* FetchAhead::held(const std::string& url) const {
    const auto found = m_fetches.find(url);
    return found == m_fetches.end() || !found->second->answer ? nullptr : &*found->second->answer;
}

std::optional<net::THttpAnswer> FetchAhead::take(const std::string& url) {
    const auto found = m_fetches.find(url);
    if (found == m_fetches.end()) return std::nullopt;
    std::optional<net::THttpAnswer> answer = std::move(found->second->answer);
    drop(url);
    return answer;
}

void FetchAhead::pause(const std::string& site, Clock::time_point until) {
    m_paused[site] = until;
}

} // namespace vornak::crawl
