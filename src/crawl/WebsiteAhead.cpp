// The crawl engine's asking ahead (FetchAhead.h): which requests its pending list leads to next,
// what each would go out with, and carrying out the one the crawl waits for.
//
// The guess follows the order in which the crawl takes its entries (pictures first, then pages
// from the head or the tail) and the rules that refuse an entry without asking anybody:
// the exclusion list, the depth limit, the offsite rule, pages already visited or in the
// cache, and image intake's decision as it stands now. A wrong guess costs a request, never
// a difference: at its turn each entry is decided again, and only a request that goes out then
// as it went out early takes the early answer.

#include "crawl/Website.h"

#include "analysis/UrlText.h"
#include "crawl/ExclusionList.h"
#include "net/UrlScheme.h"

#include <unordered_set>

namespace vornak::crawl {

namespace {

// How many pending entries the guess looks at, for each early client.
constexpr std::size_t kEntriesPerClient = 4;

// "user:password@" in the address: the client takes credentials from it, which early clients
// must not do on the engine's behalf.
bool namesCredentials(const std::string& url) {
    const std::size_t host = net::SchemeLength(url);
    const std::size_t end = url.find_first_of("/?#", host);
    return url.find('@', host) < end;
}

} // namespace

std::optional<Website::Guess> Website::guessRequest(const analysis::PendingEntry& entry) const {
    if (excludedEntry(entry)) return std::nullopt;
    if (!analysis::IsMediaName(entry.url)) return guessPage(entry);
    Guess guess;
    guess.link = analysis::ImageIntake::linkAddress(entry.url, entry.base);
    guess.url = analysis::CollapseSlashes(guess.link);
    guess.picture = true;
    if (!net::IsFetchedUrl(guess.url, m_secureSites) || namesCredentials(guess.url))
        return std::nullopt;
    return guess;
}

std::optional<Website::Guess> Website::guessPage(const analysis::PendingEntry& entry) const {
    std::string url = analysis::NormalizeUrl(entry.url);
    const int click = entry.click + 1;
    if (url.empty() || beyondDepth(click) || offsiteRefused(url, false, click) ||
        m_state.visitedPages.contains(url))
        return std::nullopt;
    if (!net::IsFetchedUrl(url, m_secureSites)) url = m_state.startUrl + "/" + url;
    if (url.size() > kMaxItemChars || namesCredentials(url) || m_cache.Find(url))
        return std::nullopt;
    Guess guess;
    guess.url = std::move(url);
    return guess;
}

bool Website::wouldFetch(const Guess& guess) const {
    if (!guess.picture) return true;
    const analysis::IntakeDecision decision =
        analysis::ImageIntake::decide(guess.link, intakeFacts());
    return decision.action == analysis::IntakeDecision::Action::Fetch &&
           decision.address == guess.url;
}

WireFacts Website::wireFactsFor(const std::string& url) const {
    WireFacts facts;
    facts.cookie = cookiesFor(url);
    facts.username = m_http.Username;
    facts.password = m_http.Password;
    facts.credentialSite = m_http.CredentialSite;
    facts.referer = m_http.Reference;
    facts.answers = m_answersGiven;
    return facts;
}

void Website::lookAhead() {
    if (!m_ahead.active() || m_phase != Phase::Fetching || !m_state.pending) return;
    if (m_ahead.room() == 0) return;
    const std::vector<analysis::PendingEntry> next =
        m_state.pending->peek(kEntriesPerClient * m_ahead.clients(), m_options.chkReverseOrder);
    std::vector<Guess> guesses;
    std::unordered_set<std::string> expected;
    for (const analysis::PendingEntry& entry : next)
        if (std::optional<Guess> guess = guessRequest(entry)) {
            expected.insert(guess->url);
            guesses.push_back(std::move(*guess));
        }
    // An answer the crawl will not come to holds room that the next guesses need.
    m_ahead.keepOnly(expected);
    for (const Guess& guess : guesses) {
        if (m_ahead.room() == 0) return;
        if (m_ahead.asked(guess.url) || !wouldFetch(guess)) continue;
        m_ahead.ask(guess.url, guess.picture, wireFactsFor(guess.url));
    }
}

void Website::earlyEnded(const std::string& url) {
    if (m_awaited == url) {
        m_awaited.reset();
        transmit(m_ahead.take(url)); // nothing usable: the engine's own client asks
    }
    lookAhead();
}

} // namespace vornak::crawl
