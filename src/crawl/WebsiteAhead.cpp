// The crawl engine's asking ahead (FetchAhead.h): the forecast's next guesses asked for, what
// each would go out with, and carrying out the one the crawl waits for. What the crawl will ask
// for is the forecast's business (Forecast.h).

#include "crawl/Website.h"

#include <algorithm>
#include <filesystem>

namespace vornak::crawl {

WireFacts Website::wireFactsFor(const std::string& url, const std::string& referer) const {
    WireFacts facts;
    facts.cookie = cookiesFor(url);
    const net::Site site = net::SiteOf(url, m_secureSites);
    if (const net::Login* login = m_logins.find(site)) {
        facts.username = login->username;
        facts.password = login->password;
        facts.credentialSite = site;
    }
    facts.referer = referer.empty() ? m_referer : referer;
    facts.answers = m_answersGiven;
    facts.logins = m_logins.version();
    return facts;
}

// The Cookie header `url` will go out with at its turn: the store's now, with what the held
// answers before it (`before`) will have set by then.
std::string Website::cookieAtTurn(const std::string& url, const net::SetCookies& before) const {
    if (before.empty()) return cookiesFor(url);
    net::TCookie store = m_cookies;
    for (const auto& [text, host] : before)
        store.addCookie(host, text);
    return store.cookiesForUrl(url, m_secureSites);
}

// What the held answer `key` (FetchAhead's aheadKey) set, unless the site sets cookies as it
// answers and it went out with another Cookie header than it will have at its turn, after what
// `before` sets.
const net::SetCookies* Website::heldCookies(const std::string& key,
                                            const net::SetCookies& before) const {
    const net::SetCookies* held = m_ahead.heldCookies(key);
    const std::string url = urlOfAheadKey(key);
    if (!held || !m_ahead.cookiesChangeOn(url)) return held;
    return m_ahead.askedWith(key).cookie == cookieAtTurn(url, before) ? held : nullptr;
}

// No request of the crawl's own is under way whose answer may set a cookie (its site's answers
// of its kind were seen setting some).
bool Website::turnSettled() const {
    return std::none_of(m_inFlight.begin(), m_inFlight.end(), [this](const Request& r) {
        return m_ahead.setsCookies(r.url, r.kind != RequestKind::Page);
    });
}

void Website::lookAhead() {
    if (!m_ahead.active() || m_phase != Phase::Fetching || !m_state.pending) return;
    // Every free client carries a guess unless the crawl's next requests are all asked for,
    // as many as the window holds: answers held for requests it comes to only after a walk through
    // other pages must not leave the clients idle while it waits for the next one on its way.
    const std::size_t free = m_ahead.freeClients();
    if (free == 0 || busyWithHeldAnswers()) return;
    const LinkFacts links = linkFacts();
    const analysis::IntakeFacts intake = intakeFacts();
    const ForecastFacts facts{
        links,
        intake,
        m_cache,
        *m_state.pending,
        m_options.chkReverseOrder,
        m_referer,
        [this](const std::string& key) { return m_ahead.asked(key); },
        [this](const std::string& key, const net::SetCookies& before) {
            return heldCookies(key, before);
        },
        [this](const std::string& url) { return m_ahead.cookiesChangeOn(url); },
        [this](const std::string& url, bool picture) { return m_ahead.setsCookies(url, picture); },
        turnSettled(),
        [this](const std::string& url) { return m_ahead.held(aheadKey(url, true)); },
        [this](const std::string& url) { return m_ahead.held(url); },
        scanOptions(),
        m_scanner};
    // The guesses are asked for in the crawl's order; when room is needed, an answer held for
    // one of them is kept, and one the crawl comes to later than them goes.
    const Outlook outlook =
        m_forecast.next(facts, {free, kAskedAheadPerClient * m_ahead.clients()});
    for (const Guess& guess : outlook.guesses) {
        // Where the site sets cookies as it answers, a held answer that went out with another
        // Cookie header than its turn will have (known for sure) is asked again now, not at its
        // turn.
        std::string scratch;
        const std::string& key = guess.key(scratch);
        if (m_ahead.asked(key) &&
            (!guess.cookieSure || !m_ahead.cookiesChangeOn(guess.url) ||
             !m_ahead.dropStale(key, cookieAtTurn(guess.url, guess.cookiesBefore))))
            continue;
        if (!m_ahead.makeRoom([&outlook](const std::string& k) { return outlook.expects(k); }))
            return;
        WireFacts wire = wireFactsFor(guess.url, guess.referer);
        if (!guess.cookiesBefore.empty())
            wire.cookie = cookieAtTurn(guess.url, guess.cookiesBefore);
        // A picture's body goes to a file beside the one it will be.
        const std::string spoolDirectory =
            guess.file.empty() ? std::string()
                               : std::filesystem::path(guess.file).parent_path().string();
        if (m_ahead.ask(guess.url, guess.picture, std::move(wire), spoolDirectory, guess.probe))
            m_forecast.asked(guess);
    }
}

// The crawl has a step to take and answers held for as many of its next requests as it makes
// at once, and the last walk was long: the walk waits for the crawl's next step. On a fast
// link, where answers come faster than the crawl takes them, a long walk on every step cost
// more than the crawl's own work. When the crawl comes to a request whose answer is not held,
// nothing is posted, and the walk is made then.
bool Website::busyWithHeldAnswers() const {
    return !m_posted.empty() &&
           m_forecast.walkCanWait([this](const std::string& key) { return m_ahead.asked(key); },
                                  [this](const std::string& key) { return m_ahead.held(key); },
                                  m_ahead.clients());
}

void Website::earlyEnded(const std::string& key) {
    const std::string& url = key; // a page's key is its URL
    if (m_forecast.pageAskedEarly(url)) {
        keepEarlyPage(url);
        if (const net::THttpAnswer* answer = m_ahead.held(url)) {
            m_forecast.answered(url, *answer, scanOptions(), m_scanner, linkFacts());
            openForPictures(url);
        }
    }
    lookAhead();
}

// The pictures a held page names will go out over their sites' connections once early
// requests are free for them; on a site the crawl has no connections to yet (a link list's
// next site), those open now, as many as the page names pictures there, so that its pictures
// do not each wait for a handshake in their turn. A site with a single picture on the page
// opens its one connection with its request, as before; and an https site may answer over
// HTTP/2, where one connection carries everything.
void Website::openForPictures(const std::string& page) {
    const std::vector<analysis::PendingEntry>* entries = m_forecast.foreseen(page);
    if (!entries) return;
    struct SitePictures {
        std::string host; // HostPart
        const std::string* url;
        int count;
    };
    std::vector<SitePictures> sites;
    for (const analysis::PendingEntry& entry : *entries) {
        if (!analysis::IsImageName(entry.url) || net::IsHttpsUrl(entry.url)) continue;
        std::string host = net::HostPart(entry.url);
        const auto known = std::find_if(sites.begin(), sites.end(),
                                        [&host](const SitePictures& s) { return s.host == host; });
        if (known != sites.end())
            ++known->count;
        else
            sites.push_back({std::move(host), &entry.url, 1});
    }
    for (const SitePictures& site : sites)
        if (site.count > 1) m_pool.openAhead(*site.url, site.count);
}

// Only a plain answer: one that set cookies or came from elsewhere is asked for again.
void Website::keepEarlyPage(const std::string& url) {
    if (!m_journal.active()) return;
    const net::THttpAnswer* answer = m_ahead.held(url);
    if (!answer || answer->error != 0 || answer->responseCode != 200 || answer->relocated ||
        !answer->cookies.empty() || answer->body.empty())
        return;
    m_journal.pageAnswered(url, answer->contentType, answer->body);
}

} // namespace vornak::crawl
