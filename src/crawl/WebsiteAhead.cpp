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

#include "analysis/ScanPage.h"
#include "analysis/UrlText.h"
#include "net/HttpEncodings.h"
#include "net/UrlScheme.h"

#include <algorithm>
#include <unordered_set>

namespace vornak::crawl {

namespace {

// The entries an early page's reading is foreseen to queue, at most.
constexpr std::size_t kForeseenEntries = 256;

// "user:password@" in the address: the client takes credentials from it, which early clients
// must not do on the engine's behalf. Read as the client reads it.
bool namesCredentials(const std::string& url) {
    std::string proto, user, password, host, port, path;
    net::ParseURL(url, proto, user, password, host, port, path);
    return !user.empty() || !password.empty();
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
    guess.click = click;
    return guess;
}

bool Website::wouldFetch(const Guess& guess) const {
    if (!guess.picture) return true;
    const analysis::IntakeDecision decision =
        analysis::ImageIntake::decide(guess.link, intakeFacts());
    return decision.action == analysis::IntakeDecision::Action::Fetch &&
           decision.address == guess.url;
}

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
    return facts;
}

// The requests the crawl is expected to make next, in its order, as far as `most` reaches.
struct Website::Forecast {
    std::size_t most;
    std::vector<Guess> guesses;
    std::unordered_set<std::string> expected;

    bool full() const { return guesses.size() >= most; }
    // False when it was there already.
    bool add(Guess guess) {
        if (!expected.insert(guess.url).second) return false;
        guesses.push_back(std::move(guess));
        return true;
    }
};

// An entry's request; for a page whose early answer was read, what reading it at its turn
// will queue: its pictures first, then (depth first) its pages.
void Website::forecastEntry(const analysis::PendingEntry& entry, const std::string& referer,
                            Forecast& forecast) const {
    if (forecast.full()) return;
    std::optional<Guess> guess = guessRequest(entry);
    if (!guess) return;
    guess->referer = referer;
    if (guess->picture) {
        forecast.add(std::move(*guess));
        return;
    }
    const std::string page = guess->url;
    if (!forecast.add(std::move(*guess))) return; // met before: its reading is forecast already
    const auto foreseen = m_foreseen.find(page);
    if (foreseen == m_foreseen.end()) return;
    for (const analysis::PendingEntry& next : foreseen->second) {
        // Taken from the tail, its pages come after everything queued now.
        if (m_options.chkReverseOrder && !analysis::IsMediaName(next.url)) continue;
        forecastEntry(next, page, forecast);
    }
}

void Website::lookAhead() {
    if (!m_ahead.active() || m_phase != Phase::Fetching || !m_state.pending) return;
    // While answers wait for the crawl, it is ahead enough: a forecast then costs more than
    // the answer it would ask for takes to come (a server on the same machine).
    if (!m_ahead.clientFree() || m_ahead.answered() >= 2 * m_ahead.clients()) return;
    // The guesses that fill the window are asked for; an answer held for one of them is kept
    // when room is needed.
    Forecast forecast{kWindowPerClient * m_ahead.clients(), {}, {}};
    for (const analysis::PendingEntry& entry :
         m_state.pending->peek(forecast.most, m_options.chkReverseOrder))
        forecastEntry(entry, {}, forecast);
    for (const Guess& guess : forecast.guesses) {
        if (m_ahead.asked(guess.url)) continue;
        if (!m_ahead.makeRoom(forecast.expected)) return;
        if (!wouldFetch(guess)) continue;
        if (m_ahead.ask(guess.url, guess.picture, wireFactsFor(guess.url, guess.referer)) &&
            !guess.picture)
            m_earlyPages[guess.url] = guess.click;
    }
}

void Website::earlyEnded(const std::string& url) {
    if (m_earlyPages.count(url)) {
        keepEarlyPage(url);
        foresee(url);
    }
    lookAhead();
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

namespace {

// A page read for the links it will queue: nothing is logged, nothing reaches the crawl.
class ForeseeingHost : public analysis::ScanHost {
  public:
    explicit ForeseeingHost(analysis::ScanOptions options) : m_options(options) {}
    analysis::ScanOptions scanOptions() const override { return m_options; }
    void LogLine(const std::string&) override {}
    analysis::PendingQueue& pendingQueue() override { return m_queue; }

  private:
    analysis::ScanOptions m_options;
    analysis::PendingQueue m_queue{analysis::PendingBound{kForeseenEntries, std::size_t(1) << 20}};
};

} // namespace

void Website::foresee(const std::string& url) {
    const net::THttpAnswer* answer = m_ahead.held(url);
    if (!answer || answer->responseCode >= 300 || answer->relocated ||
        !analysis::IsHtmlType(answer->contentType.empty() ? "text/html" : answer->contentType))
        return;
    std::string text = answer->body;
    std::replace(text.begin(), text.end(), '\0', ' ');
    ForeseeingHost host(scanOptions());
    const int click = m_earlyPages[url];
    const std::string base = analysis::PageBaseOf(url);
    if (m_scanner) {
        m_scanner(host, text, click, base);
    } else {
        analysis::PageScan scan(host, std::move(text), click, base);
        while (!scan.readOn(std::size_t(1) << 20)) {
        }
    }
    std::vector<analysis::PendingEntry> queued = host.pendingQueue().peek(kForeseenEntries, false);
    if (!queued.empty()) m_foreseen[url] = std::move(queued);
}

} // namespace vornak::crawl
