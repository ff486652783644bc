#include "crawl/FetchAhead.h"

#include "net/UrlScheme.h"
#include "platform/EventLoop.h"

#include <algorithm>
#include <cassert>
#include <utility>

namespace vornak::crawl {

// One early request, from its asking until the crawl takes it over or drops it.
struct FetchAhead::Fetch {
    enum class State {
        Asking,   // out, or waiting in the pool for a connection
        Answered, // whole, held for the crawl
    };
    State state = State::Asking;
    std::int64_t weight = 0; // its share of FetchAhead::weight(), as counted in
    std::string key;         // aheadKey
    std::string url;
    bool picture = false;
    bool probe = false; // a picture's size probe (a HEAD)
    WireFacts facts;
    std::uint64_t number = 0; // in asking order
    // The file a picture's body goes to. Declared before the exchange, which writes into it,
    // so that it is destroyed after it.
    std::unique_ptr<analysis::SpoolFile> spool;
    std::unique_ptr<net::Exchange> exchange;
    net::TMemoryStream body;
    net::SetCookies cookies;
    bool relocated = false;
    std::string spoolDirectory;             // a picture's file's directory
    std::optional<net::THttpAnswer> answer; // once answered
};

namespace {

bool sameWire(const WireFacts& early, const WireFacts& now, bool picture) {
    return early.cookie == now.cookie && early.username == now.username &&
           early.password == now.password && early.credentialSite == now.credentialSite &&
           early.answers == now.answers && early.logins == now.logins &&
           (!picture || early.referer == now.referer);
}

} // namespace

net::Exchange::Request wireOf(const std::string& url, const WireFacts& facts) {
    net::Exchange::Request request;
    request.url = url;
    request.referer = facts.referer;
    request.cookie = facts.cookie;
    request.username = facts.username;
    request.password = facts.password;
    request.credentialSite = facts.credentialSite;
    return request;
}

namespace {

// The held answer as the forecast and the journal read it.
net::THttpAnswer answerOf(const std::string& url, const net::Response& response,
                          const net::SetCookies& cookies, bool relocated, std::string body) {
    net::THttpAnswer answer;
    answer.url = url;
    answer.error = response.doneError;
    answer.responseCode = response.code;
    answer.responseText = response.reason;
    answer.contentType = response.contentType;
    answer.bodyLength = response.bodyLength;
    answer.location = response.location;
    answer.acceptRanges = response.acceptRanges;
    for (const auto& cookie : cookies)
        answer.cookies.push_back(cookie.first);
    answer.relocated = relocated;
    answer.rcvdCount = response.received;
    answer.decodedCount = response.decoded;
    answer.body = std::move(body);
    return answer;
}

} // namespace

FetchAhead::FetchAhead(net::ConnectionPool& pool, Ended ended, Relocating relocating)
    : m_pool(pool), m_ended(std::move(ended)), m_relocating(std::move(relocating)) {}

FetchAhead::~FetchAhead() {
    m_round.renew();
    eraseAll(); // each exchange leaves the pool as it goes
}

void FetchAhead::reset(int clients) {
    dropAll();
    m_paused.clear();
    m_unusable.clear();
    m_siteCookies.clear();
    m_clients = clients > 1 ? static_cast<std::size_t>(clients) : 0;
}

void FetchAhead::dropAll() {
    m_round.renew();
    eraseAll();
}

void FetchAhead::countIn(Fetch& fetch) {
    fetch.weight = fetch.answer ? std::max(static_cast<std::int64_t>(fetch.answer->body.size()),
                                           kHeldAnswerWeight)
                                : kHeldBodyBytes;
    m_weight += fetch.weight;
    if (fetch.state == Fetch::State::Asking) ++m_out;
}

void FetchAhead::countOut(const Fetch& fetch) {
    m_weight -= fetch.weight;
    if (fetch.state == Fetch::State::Asking) --m_out;
}

bool FetchAhead::countsHold() const {
    std::size_t out = 0;
    std::int64_t weight = 0;
    for (const auto& [url, fetch] : m_fetches) {
        out += fetch->state == Fetch::State::Asking ? 1 : 0;
        weight += fetch->weight;
    }
    return out == m_out && weight == m_weight;
}

void FetchAhead::erase(std::unordered_map<std::string, std::unique_ptr<Fetch>>::iterator at) {
    countOut(*at->second);
    m_fetches.erase(at);
}

void FetchAhead::eraseAll() {
    m_fetches.clear();
    m_out = 0;
    m_weight = 0;
}

std::size_t FetchAhead::freeClients() const {
    const std::size_t busy = out();
    return busy < m_clients ? m_clients - busy : 0;
}

std::size_t FetchAhead::room() const {
    assert(countsHold());
    const std::int64_t window =
        static_cast<std::int64_t>(kWindowPerClient * m_clients) * kHeldBodyBytes;
    const std::int64_t left = window - weight();
    if (left < kHeldBodyBytes) return 0;
    return std::min(freeClients(), static_cast<std::size_t>(left / kHeldBodyBytes));
}

bool FetchAhead::paused(const std::string& url) const {
    const auto site = m_paused.find(net::HostPart(url));
    return site != m_paused.end() && Clock::now() < site->second;
}

FetchAhead::Fetch& FetchAhead::add(const std::string& url, bool picture, bool probe,
                                   WireFacts facts) {
    auto fetch = std::make_unique<Fetch>();
    fetch->key = aheadKey(url, probe);
    fetch->url = url;
    fetch->picture = picture;
    fetch->probe = probe;
    fetch->facts = std::move(facts);
    fetch->number = ++m_asked;
    Fetch& f = *fetch;
    countIn(f);
    m_fetches[f.key] = std::move(fetch);
    return f;
}

bool FetchAhead::ask(const std::string& url, bool picture, WireFacts facts,
                     std::string spoolDirectory, bool probe) {
    const std::string key = aheadKey(url, probe);
    if (room() == 0 || asked(key) || paused(url) || m_unusable.count(key)) return false;
    Fetch& fetch = add(url, picture, probe, std::move(facts));
    if (picture && !probe) fetch.spoolDirectory = std::move(spoolDirectory);
    net::Exchange::Request wire = wireOf(url, fetch.facts);
    if (probe) wire.method = net::Exchange::Method::Head;
    fetch.exchange = std::make_unique<net::Exchange>(std::move(wire));
    fetch.exchange->setBody(&fetch.body);
    bind(fetch);
    m_pool.start(*fetch.exchange);
    return true;
}

void FetchAhead::bind(Fetch& fetch) {
    Fetch* const f = &fetch;
    net::Exchange& exchange = *fetch.exchange;
    exchange.onHeadEnd = [this, f](net::Exchange& ex) {
        if (f->probe) return; // a HEAD: its head is the answer
        // A picture's body goes to its file as it comes, as the crawl's own does: held in
        // memory, the answers asked ahead of a fast server would weigh megabytes.
        if (f->picture && spill(*f)) return;
        // A page's (or a picture's that has no file) is held, unless too large to hold: then
        // it is read no further than its head.
        const std::int64_t length = ex.response().bodyLength;
        if (length > kHeldBodyBytes) {
            spoil(*f);
            return;
        }
        // Room for the whole body at once: grown by doubling, the held bodies would take up
        // to twice their size, and leave the heap that much larger.
        if (length > 0) f->body.Reserve(static_cast<std::size_t>(length));
    };
    exchange.onData = [this, f](net::Exchange& ex, const char*, std::size_t) {
        if (ex.response().decoded > kHeldBodyBytes && !f->spool && !spill(*f)) spoil(*f);
    };
    exchange.onCookie = [f](net::Exchange&, const std::string& text, const std::string& host) {
        f->cookies.emplace_back(text, host);
    };
    exchange.onRelocation = [this, f](net::Exchange& ex) {
        f->relocated = true;
        m_relocating(ex);
    };
    exchange.onDone = [this, f](net::Exchange&) { answered(*f); };
}

// A failure is held as an answer too (the server would fail the same at the request's turn).
void FetchAhead::answered(Fetch& fetch) {
    learn(fetch.url, fetch.picture, !fetch.cookies.empty());
    countOut(fetch);
    fetch.answer =
        answerOf(fetch.url, fetch.exchange->response(), fetch.cookies,
                 fetch.relocated || fetch.exchange->response().relocated, fetch.body.Take());
    fetch.state = Fetch::State::Answered;
    countIn(fetch);
    endedLater(fetch.key);
}

// A site is kept in m_siteCookies only once it set a cookie or an answer of it was dropped for
// its Cookie header: a crawl of sites that set none looks nothing up on each guess.
void FetchAhead::learn(const std::string& url, bool picture, bool setCookie) {
    if (!setCookie && m_siteCookies.empty()) return;
    const std::string site = net::HostPart(url);
    auto known = m_siteCookies.find(site);
    if (known == m_siteCookies.end()) {
        if (!setCookie) return;
        known = m_siteCookies.emplace(site, SiteCookies{}).first;
    }
    int& since = picture ? known->second.picturesSince : known->second.pagesSince;
    if (setCookie)
        since = 0;
    else if (since >= 0)
        ++since;
}

void FetchAhead::spoil(Fetch& fetch) {
    const std::string key = fetch.key;
    m_unusable.insert(key);
    fetch.exchange->cancel();
    drop(key); // the exchange goes with it: its handler returns to nothing more
    endedLater(key);
}

bool FetchAhead::spill(Fetch& fetch) {
    if (fetch.spoolDirectory.empty()) return false;
    std::string error;
    std::unique_ptr<analysis::SpoolFile> spool =
        analysis::SpoolFile::create(fetch.spoolDirectory, error);
    if (!spool) return false;
    const std::string held = fetch.body.Take();
    if (!held.empty() && spool->Write(held.data(), held.size()) != held.size()) return false;
    spool->writeThrough();
    fetch.spool = std::move(spool);
    fetch.exchange->setBody(fetch.spool.get());
    return true;
}

// Reported from the event loop: the crawl may ask for more, or drop anything, which it must
// not do from inside a transfer's own event.
void FetchAhead::endedLater(const std::string& key) {
    platform::MessageQueue::forCurrentThread().postTask(m_round.guard(),
                                                        [this, key] { m_ended(key); });
}

void FetchAhead::drop(const std::string& key) {
    if (const auto found = m_fetches.find(key); found != m_fetches.end()) erase(found);
}

bool FetchAhead::makeRoom(const std::function<bool(const std::string& key)>& expected) {
    if (room() > 0) return true;
    if (freeClients() == 0) return false; // busy: the window is not what holds it back
    std::vector<std::string> unexpected;
    for (const auto& [key, fetch] : m_fetches)
        if (fetch->state == Fetch::State::Answered && !expected(key)) unexpected.push_back(key);
    for (const std::string& key : unexpected) {
        drop(key);
        if (room() > 0) return true;
    }
    return false;
}

std::optional<EarlyTransfer> FetchAhead::claim(const std::string& key, const WireFacts& now) {
    const auto found = m_fetches.find(key);
    if (found == m_fetches.end()) return std::nullopt;
    Fetch& fetch = *found->second;
    if (!sameWire(fetch.facts, now, fetch.picture)) {
        if (fetch.facts.cookie != now.cookie) ++m_siteCookies[net::HostPart(fetch.url)].misses;
        drop(key);
        return std::nullopt;
    }
    EarlyTransfer taken;
    taken.exchange = std::move(fetch.exchange);
    taken.body = fetch.answer ? std::move(fetch.answer->body) : fetch.body.Take();
    taken.cookies = std::move(fetch.cookies);
    taken.relocated = fetch.relocated;
    taken.spool = std::move(fetch.spool);
    // Its events are the crawl's from here on.
    taken.exchange->onHeadEnd = nullptr;
    taken.exchange->onData = nullptr;
    taken.exchange->onCookie = nullptr;
    taken.exchange->onRelocation = nullptr;
    taken.exchange->onDone = nullptr;
    taken.exchange->setBody(nullptr);
    erase(found);
    return taken;
}

const net::THttpAnswer* FetchAhead::held(const std::string& key) const {
    const auto found = m_fetches.find(key);
    return found == m_fetches.end() || !found->second->answer ? nullptr : &*found->second->answer;
}

const net::SetCookies* FetchAhead::heldCookies(const std::string& key) const {
    const auto found = m_fetches.find(key);
    return found == m_fetches.end() || !found->second->answer ? nullptr : &found->second->cookies;
}

const WireFacts& FetchAhead::askedWith(const std::string& key) const {
    return m_fetches.at(key)->facts;
}

bool FetchAhead::dropStale(const std::string& key, const std::string& cookie) {
    const auto found = m_fetches.find(key);
    if (found == m_fetches.end() || !found->second->answer || found->second->facts.cookie == cookie)
        return false;
    drop(key);
    return true;
}

bool FetchAhead::cookiesChangeOn(const std::string& url) const {
    if (m_siteCookies.empty()) return false;
    const auto site = m_siteCookies.find(net::HostPart(url));
    return site != m_siteCookies.end() &&
           (site->second.misses >= kCookieMissesToDoubt || site->second.pagesSince == 0 ||
            site->second.picturesSince == 0);
}

bool FetchAhead::setsCookies(const std::string& url, bool picture) const {
    if (m_siteCookies.empty()) return false;
    const auto site = m_siteCookies.find(net::HostPart(url));
    if (site == m_siteCookies.end()) return false;
    const int since = picture ? site->second.picturesSince : site->second.pagesSince;
    return since >= 0 && since < kCookieQuietAnswers;
}

void FetchAhead::pause(const std::string& site, Clock::time_point until) {
    m_paused[site] = until;
}

} // namespace vornak::crawl
