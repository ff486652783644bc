#include "crawl/Forecast.h"

#include "analysis/UrlText.h"
#include "net/HttpEncodings.h"
#include "net/UrlScheme.h"

#include <algorithm>
#include <utility>

namespace vornak::crawl {

namespace {

// The entries an early page's reading is foreseen to queue, at most.
constexpr std::size_t kForeseenEntries = 256;

// Pages seen naming pictures of their own before a picture is guessed behind an unknown page;
// a share of the crawl's requests that may be such guesses gone wrong.
constexpr std::size_t kPagesToTrust = 3;
constexpr std::size_t kMissesPerHundred = 1;

// "user:password@" in the address: the client takes credentials from it, which early clients
// must not do on the engine's behalf. Read as the client reads it.
bool namesCredentials(const std::string& url) {
    if (url.find('@') == std::string::npos) return false;
    std::string proto, user, password, host, port, path;
    net::ParseURL(url, proto, user, password, host, port, path);
    return !user.empty() || !password.empty();
}

// A refusal that stands for the rest of the crawl: by a rule of the options, whatever the crawl
// has visited meanwhile; or a page visited before and not worth reading again once the depth
// limit has refused a link (a page's distance only shrinks, and reading again needs a link met
// nearer the start than the page was read).
bool refusedForGood(LinkDecision::Rule rule, const LinkFacts& links) {
    using Rule = LinkDecision::Rule;
    switch (rule) {
    case Rule::Excluded:
    case Rule::Depth:
    case Rule::Offsite:
    case Rule::Empty:
    case Rule::TooLong:
    case Rule::ClickDistance:
        return true;
    case Rule::Visited:
        return links.depthRefused;
    case Rule::None:
        return false;
    }
    return false;
}

// An early page answer that the crawl, taking it at its turn, reads no links from: a failed
// transfer, an error answer that is not a question or a busy server's (those are asked again),
// a file that is not a page. (Taken with other wire facts, the page is asked again and might
// bring links after all: that costs a guess at most.)
bool readsNothing(const net::THttpAnswer& answer) {
    const int code = answer.responseCode;
    if (answer.error != 0) return true;
    if (code >= 400) return code != 401 && code != 407 && code != 429 && code != 503;
    return code == 200 && !answer.contentType.empty() && !analysis::IsHtmlType(answer.contentType);
}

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

// The entries reading page `url` (`body`) at `click` queues, in taking order, less what is
// refused for good (the options' rules, pages that will not be read again): that is left out
// now, not judged on every forecast, nor kept. (Options changed during the crawl cost a guess
// at most.)
std::vector<analysis::PendingEntry> linksOfPage(const std::string& url, std::string body, int click,
                                                const analysis::ScanOptions& options,
                                                const PageScanner& scanner,
                                                const LinkFacts& links) {
    std::replace(body.begin(), body.end(), '\0', ' ');
    ForeseeingHost host(options);
    const std::string base = analysis::PageBaseOf(url);
    if (scanner) {
        scanner(host, body, click, base);
    } else {
        analysis::PageScan scan(host, std::move(body), click, base);
        while (!scan.readOn(std::size_t(1) << 20)) {
        }
    }
    std::vector<analysis::PendingEntry> queued = host.pendingQueue().peek(kForeseenEntries, false);
    std::erase_if(queued, [&links](const analysis::PendingEntry& entry) {
        return refusedForGood(decideEntry(entry, links).rule, links);
    });
    return queued;
}

bool isPageType(const std::string& contentType) {
    return analysis::IsHtmlType(contentType.empty() ? "text/html" : contentType);
}

} // namespace

void PictureSharing::reset() {
    *this = {};
}

void PictureSharing::metOn(const std::string& picture, const std::string& page) {
    Host& host = m_hosts[net::HostPart(picture)];
    if (host.shared) return;
    const std::size_t pageKey = keyOf(page);
    const auto [first, added] = m_firstPage.emplace(keyOf(picture), pageKey);
    if (!added && first->second != pageKey) {
        host.shared = true;
        return;
    }
    if (host.pages.size() < kPagesToTrust) host.pages.insert(pageKey);
}

void PictureSharing::guessedBehind(const std::string& picture, const std::string& page) {
    m_guessed[keyOf(picture)] = keyOf(page);
}

void PictureSharing::claimed(const std::string& picture, const std::string& referer) {
    ++m_claims;
    const auto guessed = m_guessed.find(keyOf(picture));
    if (guessed != m_guessed.end()) {
        if (guessed->second != keyOf(referer)) ++m_missed;
        m_guessed.erase(guessed);
    }
    metOn(picture, referer);
}

bool PictureSharing::guessBehindUnknown(const std::string& picture) const {
    if (m_missed * 100 > m_claims * kMissesPerHundred) return false;
    const auto host = m_hosts.find(net::HostPart(picture));
    return host != m_hosts.end() && !host->second.shared &&
           host->second.pages.size() >= kPagesToTrust;
}

// The guesses of one forecast, as far as `most` reaches.
struct Forecast::Walk {
    Reach reach;
    Outlook outlook;
    std::size_t fresh = 0;  // guesses not asked yet
    std::size_t ahead = 0;  // guesses asked, in a row from the first
    std::size_t judged = 0; // entries judged
    // A page the crawl will read before the rest of the walk has links not known yet: the
    // first page a picture behind it is met on, and so its Referer, is not known either.
    bool unknownBefore = false;
    // The files this forecast's pictures go to, before they are asked for.
    std::unordered_set<std::string> files;
    // The pages read again in this walk (met again fewer clicks away), with those clicks.
    std::unordered_map<std::string, int> pageClicks;

    // The fewest clicks page `url` was met at in this walk (as a guess, or read again).
    int clicksOf(const std::string& url) const {
        if (const auto again = pageClicks.find(url); again != pageClicks.end())
            return again->second;
        const auto guess =
            std::find_if(outlook.guesses.begin(), outlook.guesses.end(),
                         [&url](const Guess& g) { return !g.picture && g.url == url; });
        return guess == outlook.guesses.end() ? 0 : guess->click;
    }
    // What the held answers met so far will give the cookie store at their turns; and whether
    // an answer not come yet, of a kind that sets cookies, comes before what follows.
    net::SetCookies cookies;
    bool unsettled = false;

    bool full() const {
        return fresh >= reach.fresh || (fresh == 0 && ahead >= reach.ahead) ||
               outlook.guesses.size() >= reach.fresh + reach.ahead;
    }
    // False when it was there already.
    bool add(Guess guess, const ForecastFacts& facts) {
        std::string scratch;
        const std::string& key = guess.key(scratch);
        if (!outlook.expected.insert(keyOf(key)).second) return false;
        const bool asked = facts.asked(key);
        const net::SetCookies* held = asked ? facts.heldCookies(key, cookies) : nullptr;
        const bool settles = held || !facts.setsCookies(guess.url, guess.picture);
        // Its Cookie header would be a bet on what the answers before it set: it waits.
        if (!asked && unsettled && facts.cookiesChange(guess.url)) return true;
        guess.cookiesBefore = cookies;
        guess.cookieSure = !unsettled;
        if (!asked)
            ++fresh;
        else if (fresh == 0)
            ++ahead;
        if (held) cookies.insert(cookies.end(), held->begin(), held->end());
        unsettled = unsettled || !settles;
        outlook.guesses.push_back(std::move(guess));
        return true;
    }
};

void Forecast::reset() {
    m_earlyPages.clear();
    m_foreseen.clear();
    m_rereadLinks.clear();
    m_turn = {};
    m_filesTaken.clear();
    m_lastWalk.clear();
    m_lastWalkLength = 0;
    m_sharing.reset();
}

void Forecast::claim(const std::string& url, bool page, const std::string& file,
                     const std::string& referer) {
    m_turn = {url, page, false};
    if (!file.empty()) m_filesTaken[keyOf(file)] = keyOf(url);
    if (!page) m_sharing.claimed(url, referer);
}

void Forecast::asked(const Guess& guess) {
    if (!guess.picture)
        m_earlyPages[guess.url] = guess.click;
    else if (!guess.file.empty())
        m_filesTaken[keyOf(guess.file)] = keyOf(guess.url);
    if (guess.picture && guess.behindUnknown) m_sharing.guessedBehind(guess.url, guess.referer);
}

void Forecast::answered(const std::string& url, const net::THttpAnswer& answer,
                        const analysis::ScanOptions& options, const PageScanner& scanner,
                        const LinkFacts& links) {
    const auto early = m_earlyPages.find(url);
    if (early == m_earlyPages.end() || answer.relocated) return; // read elsewhere: not known
    if (readsNothing(answer)) {
        m_foreseen[url] = {}; // what the walk meets behind it is not held up by it
        return;
    }
    if (answer.responseCode >= 300 || !isPageType(answer.contentType)) return;
    // Its links come right behind it: the last walk holds until there.
    const auto walked = std::find(m_lastWalk.begin(), m_lastWalk.end(), url);
    m_lastWalk.erase(walked == m_lastWalk.end() ? walked : walked + 1, m_lastWalk.end());
    std::vector<analysis::PendingEntry> queued =
        linksOfPage(url, answer.body, early->second, options, scanner, links);
    for (const analysis::PendingEntry& entry : queued)
        if (analysis::IsMediaName(entry.url)) m_sharing.metOn(entry.url, url);
    m_foreseen[url] = std::move(queued); // none at all is known too
}

void Forecast::pageRead() {
    m_earlyPages.erase(m_turn.url);
    // Its links, now pending, were walked as foreseen; unless they were not known.
    if (m_foreseen.erase(m_turn.url) == 0) m_lastWalk.clear();
    m_turn.read = true;
}

Outlook Forecast::next(const ForecastFacts& facts, Reach reach) {
    if (aheadEnough(facts, reach)) return {};
    Walk walk{reach, {}, 0, 0, 0, false, {}, {}, {}, !facts.turnSettled};
    // Guesses are large: room for a walk's usual length, not grown by doubling.
    walk.outlook.guesses.reserve(std::min<std::size_t>(reach.fresh + reach.ahead, 64));
    walkPageAtTurn(facts, walk);
    // Each pending entry is one guess at most: no more are needed, besides the pages past the
    // depth limit, which the crawl refuses as it comes to them (passed without a look at their
    // addresses; one that names a picture only once made normal costs a guess at most).
    const std::size_t most = reach.fresh + reach.ahead;
    std::size_t walked = 0, pastDepth = 0;
    facts.pending.peekEach(most + kPastDepthPassed, facts.reverseOrder, m_peeked,
                           [&](const analysis::PendingEntry& entry, bool media) {
                               if (walk.full()) return false;
                               if (!media && pageEntryPastDepth(entry, facts.links))
                                   return ++pastDepth < kPastDepthPassed;
                               walkEntry(entry, nullptr, facts, walk);
                               return ++walked < most;
                           });
    // Each URL into the room the last walk's took: a walk is made on every step of the crawl.
    m_lastWalkLength = walk.judged;
    const std::vector<Guess>& guesses = walk.outlook.guesses;
    m_lastWalk.resize(guesses.size());
    std::string scratch;
    for (std::size_t i = 0; i < guesses.size(); ++i)
        m_lastWalk[i] = guesses[i].key(scratch);
    return std::move(walk.outlook);
}

// Since the last walk the crawl only took requests (from its front) and the engine asked for
// what that walk found: while enough of the rest are asked in a row, the crawl is ahead
// enough, and no walk is needed to know it.
bool Forecast::aheadEnough(const ForecastFacts& facts, Reach reach) const {
    std::size_t inRow = 0;
    for (const std::string& key : m_lastWalk) {
        if (facts.asked(key))
            ++inRow;
        else if (inRow > 0)
            break; // not asked after all: the crawl comes to it before the rest
    }
    return inRow >= reach.ahead;
}

// The last walk is read as aheadEnough reads it: what is not asked at its front the crawl took
// already.
bool Forecast::walkCanWait(const std::function<bool(const std::string& key)>& asked,
                           const std::function<bool(const std::string& key)>& held,
                           std::size_t enough) const {
    if (m_lastWalkLength <= kLongWalk) return false;
    std::size_t inRow = 0;
    for (const std::string& key : m_lastWalk) {
        if (held(key)) {
            if (++inRow >= enough) return true;
        } else if (inRow > 0 || asked(key)) {
            return false; // the crawl waits for it, or asks for it itself
        }
    }
    return false;
}

// The page the crawl asked for at its turn and has not read yet: its reading puts its links
// ahead of every entry pending now.
void Forecast::walkPageAtTurn(const ForecastFacts& facts, Walk& walk) const {
    if (!m_turn.page || m_turn.read) return;
    const auto foreseen = m_foreseen.find(m_turn.url);
    if (foreseen == m_foreseen.end()) {
        walk.unknownBefore = true;
        return;
    }
    walkForeseen(foreseen->second, m_turn.url, facts, walk);
}

void Forecast::walkForeseen(const std::vector<analysis::PendingEntry>& entries,
                            const std::string& page, const ForecastFacts& facts, Walk& walk) const {
    for (const analysis::PendingEntry& next : entries) {
        // Taken from the tail, its pages come after everything queued now.
        if (facts.reverseOrder && !analysis::IsMediaName(next.url)) continue;
        walkEntry(next, &page, facts, walk);
    }
}

// An entry's request; for a page whose early answer was read, what reading it at its turn
// will queue: its pictures first, then (depth first) its pages.
void Forecast::walkEntry(const analysis::PendingEntry& entry, const std::string* page,
                         const ForecastFacts& facts, Walk& walk) const {
    if (walk.full()) return;
    ++walk.judged;
    const LinkDecision decision = decideEntry(entry, facts.links);
    Guess guess;
    if (decision.verdict == LinkDecision::Verdict::Picture) {
        // Queued now, it goes out from the page read last; met in a page's held answer, from
        // that page, unless a page the crawl reads before names it too.
        if (page && walk.unknownBefore && !m_sharing.guessBehindUnknown(decision.url)) return;
        guess.referer = page ? *page : facts.referer;
        guess.behindUnknown = page && walk.unknownBefore;
        if (pictureGuess(decision, facts, walk, guess)) walk.add(std::move(guess), facts);
        return;
    }
    if (decision.verdict != LinkDecision::Verdict::Page) return;
    if (!pageGuess(decision, facts, guess)) {
        // Read before and now fewer clicks away, it is read again from the cache at its turn
        // (once in a walk at each click).
        if (!facts.cache.Find(decision.url)) {
            walk.unknownBefore = true;
            return;
        }
        const auto [met, first] = walk.pageClicks.emplace(decision.url, decision.click);
        if (!first && met->second <= decision.click) return;
        met->second = decision.click;
        walkReread(decision.url, decision.click, facts, walk);
        return;
    }
    const std::string url = guess.url;
    const int click = guess.click;
    if (!walk.add(std::move(guess), facts)) {
        // Met before: read again at its turn only if fewer clicks away now, and its links
        // would then be below the depth limit (the crawl's rule for reading a page again).
        if (nearEnoughToReadAgain(click, walk.clicksOf(url), facts.links)) {
            walk.pageClicks[url] = click;
            walkReread(url, click, facts, walk);
        }
        return;
    }
    const auto foreseen = m_foreseen.find(url);
    if (foreseen == m_foreseen.end()) {
        walk.unknownBefore = true;
        return;
    }
    walkForeseen(foreseen->second, url, facts, walk);
}

// A page the crawl reads a second time, fewer clicks from the start, queues its links again at
// that click: from its cached body, or its held early answer while the crawl has not read it
// yet. Unknown while neither is at hand.
void Forecast::walkReread(const std::string& url, int click, const ForecastFacts& facts,
                          Walk& walk) const {
    const std::string key = std::to_string(click) + ' ' + url;
    auto known = m_rereadLinks.find(key);
    if (known == m_rereadLinks.end()) {
        std::string body;
        if (const browser::TCachedBody cached = facts.cache.Find(url)) {
            const std::string type = facts.cache.GetContentType(url);
            if (type != "0" && !isPageType(type)) return;
            body = *cached;
        } else if (const net::THttpAnswer* held = facts.heldPage(url)) {
            if (held->error != 0 || held->responseCode != 200 || held->relocated ||
                !isPageType(held->contentType))
                return;
            body = held->body;
        } else {
            walk.unknownBefore = true;
            return;
        }
        known = m_rereadLinks
                    .emplace(key, linksOfPage(url, std::move(body), click, facts.scanOptions,
                                              facts.scanner, facts.links))
                    .first;
    } else {
        // What was refused for good since is not kept any longer.
        std::erase_if(known->second, [&facts](const analysis::PendingEntry& entry) {
            return refusedForGood(decideEntry(entry, facts.links).rule, facts.links);
        });
    }
    walkForeseen(known->second, url, facts, walk);
}

// A picture image intake would fetch as things stand now, unless a picture asked before it
// takes its file name by its turn (it is then skipped as existing, or given a suffix while the
// collection tells the files apart).
bool Forecast::pictureGuess(const LinkDecision& decision, const ForecastFacts& facts, Walk& walk,
                            Guess& guess) const {
    guess.url = analysis::CollapseSlashes(decision.url);
    guess.picture = true;
    if (!net::IsFetchedUrl(guess.url, facts.links.secureSites) || namesCredentials(guess.url))
        return false;
    // A movie is asked for at its turn: most pass the size an early answer is held to, and an
    // early request for one would end at its head, its bytes in flight wasted, to go again.
    if (!analysis::IsImageName(guess.url)) return false;
    if (facts.asked(guess.url)) {
        // Judged when it was asked; its probe, asked early too, stays for the crawl's own.
        if (facts.intake.options.probesFirst() && facts.asked(aheadKey(guess.url, true))) {
            Guess probe = guess;
            probe.probe = true;
            walk.add(std::move(probe), facts);
        }
        return true;
    }
    analysis::IntakeDecision intake = analysis::ImageIntake::decide(decision.url, facts.intake);
    if (intake.action == analysis::IntakeDecision::Action::Probe && intake.address == guess.url &&
        !probeLetsFetch(facts, walk, guess, intake))
        return fileFree(facts, walk, guess); // the probe is the guess
    if (intake.action != analysis::IntakeDecision::Action::Fetch || intake.address != guess.url)
        return false;
    guess.file = intake.target.path;
    return fileFree(facts, walk, guess);
}

// No picture asked before this one takes its file name by its turn.
bool Forecast::fileFree(const ForecastFacts& facts, Walk& walk, const Guess& guess) const {
    if (!facts.intake.options.chkSameName || facts.intake.known) return true;
    const auto taken = m_filesTaken.find(keyOf(guess.file));
    if (taken != m_filesTaken.end() && taken->second != keyOf(guess.url)) return false;
    return walk.files.insert(guess.file).second;
}

// A size limit is on: the crawl asks the picture's length first (a HEAD), and the picture itself
// only as image intake judges that length. The probe is the guess (`guess` made one) until its
// answer is held and lets the picture be fetched: then the probe joins the walk as asked, so
// that its held answer stays for the crawl's own probe, and `intake` becomes the fetch.
bool Forecast::probeLetsFetch(const ForecastFacts& facts, Walk& walk, Guess& guess,
                              analysis::IntakeDecision& intake) const {
    guess.probe = true;
    guess.file = intake.target.path;
    const net::THttpAnswer* probed = facts.probeAnswer(guess.url);
    if (!probed) return false;
    const analysis::SizeProbe probe = analysis::SizeProbe::fromAnswer(
        probed->responseCode, probed->responseText, probed->bodyLength);
    analysis::IntakeDecision after =
        analysis::ImageIntake::afterProbe(probe, intake.address, intake.target, facts.intake);
    if (after.action != analysis::IntakeDecision::Action::Fetch) return false;
    walk.add(guess, facts);
    guess.probe = false;
    intake = std::move(after);
    return true;
}

bool Forecast::pageGuess(const LinkDecision& decision, const ForecastFacts& facts,
                         Guess& guess) const {
    if (namesCredentials(decision.url) || facts.cache.Find(decision.url)) return false;
    guess.url = decision.url;
    guess.click = decision.click;
    return true;
}

} // namespace vornak::crawl
