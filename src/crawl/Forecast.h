#pragma once
// The crawl's forecast: the requests its pending list leads to next, in the order the crawl
// will make them, for the early clients to ask for (FetchAhead.h).
//
// It follows the order in which the crawl takes its entries (pictures first, then pages from
// the head or the tail) and, through the held answers of pages asked early, the crawl's walk
// into them: a page's pictures right behind it, then (depth first) its pages. Every entry is
// judged with the crawl's own rules: the link decision (LinkDecision.h) and image intake's
// decision as it stands now. What it adds to them is only what the crawl will know by then:
// the pages it will have visited and the files it will have saved. The Referer a picture is
// guessed with is the one the crawl sends at its turn: the page read last, which is the page
// whose reading queued it.
//
// A wrong guess costs a request, never a difference: at its turn each entry is decided again,
// and only a request that goes out then as it went out early takes the early answer.

#include "analysis/ImageIntake.h"
#include "analysis/PendingQueue.h"
#include "analysis/ScanPage.h"
#include "browser/Cache.h"
#include "crawl/FetchAhead.h"
#include "crawl/LinkDecision.h"
#include "net/Cookie.h"
#include "net/HttpCli.h"

#include <cstddef>
#include <functional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace vornak::crawl {

// A page scanner that records the links of `page` in the host's pending queue in one step
// (a stand-in for tests). An empty one means the engine's own: analysis::PageScan.
using PageScanner = std::function<void(analysis::ScanHost& host, const std::string& page,
                                       int clickNumber, const std::string& pageBase)>;

// Pictures, pages and file names kept by the forecast for the whole crawl are kept by their
// hashes: two texts of one hash would cost a guess at most.
inline std::size_t keyOf(const std::string& text) {
    return std::hash<std::string>{}(text);
}

// Whether the pages of the crawl share pictures, by the pictures' host, as far as the crawl
// has seen.
//
// A picture met in a held answer behind a page whose links are not known yet goes out from
// that held page only if the unknown page does not name it too. Where pages share pictures
// (navigation, a logo, an advertiser's banner) that is a poor bet; where each picture has its
// page (stories, galleries) it is a good one, and waiting instead leaves the connections idle
// for a round trip a page. So such a picture is guessed only once a few pages are known to
// name pictures of its host of their own, none of them another's, and while wrong guesses stay
// a small share of the crawl's requests. (A banner every page shows from another host says
// nothing of the site's own pictures.)
class PictureSharing {
  public:
    void reset();
    // `picture` is named on `page` (a held answer, or the page the crawl asks for it from).
    void metOn(const std::string& picture, const std::string& page);
    // It was guessed behind an unknown page, to go out from `page`.
    void guessedBehind(const std::string& picture, const std::string& page);
    // The crawl asks for `picture` at its turn, from `referer`.
    void claimed(const std::string& picture, const std::string& referer);
    bool guessBehindUnknown(const std::string& picture) const;

  private:
    struct Host {
        std::unordered_set<std::size_t> pages; // naming its pictures, at most kPagesToTrust
        bool shared = false;
    };
    // By key: the first page each picture was named on (a key shared by two is taken as a
    // shared picture, which only makes guessing more careful).
    std::unordered_map<std::size_t, std::size_t> m_firstPage;
    std::unordered_map<std::string, Host> m_hosts;
    std::unordered_map<std::size_t, std::size_t> m_guessed; // picture to the page guessed
    std::size_t m_claims = 0;
    std::size_t m_missed = 0; // guessed from a page and asked for from another
};

// A request the crawl is expected to make.
struct Guess {
    std::string url; // as it goes out
    bool picture = false;
    int click = 0;       // a page's clicks from the start
    std::string referer; // a picture's: the page it goes out from
    std::string file;    // a picture's file, as image intake names it now
    // A picture's, met behind a page whose links are not known yet: its Referer is a bet
    // (PictureSharing).
    bool behindUnknown = false;
    // The Set-Cookie values (text, host) that held answers the crawl comes to before it will
    // have given the cookie store by its turn: its Cookie header is made with them.
    net::SetCookies cookiesBefore{};
    // No answer it comes behind is still to come that may set a cookie (FetchAhead's
    // setsCookies): the Cookie header made with cookiesBefore is the one of its turn.
    bool cookieSure = true;
    // A picture's size probe (the HEAD the crawl asks first while a size limit is on).
    bool probe = false;

    // What it is asked early and held by (FetchAhead): its URL, unless a probe's key is made
    // in `scratch` (a walk passes many guesses, and copies no URL for them).
    const std::string& key(std::string& scratch) const {
        if (!probe) return url;
        scratch = aheadKey(url, true);
        return scratch;
    }
    std::string key() const { return aheadKey(url, probe); }
};

// The next guesses, in the crawl's order, and every one's aheadKey among them (by keyOf).
struct Outlook {
    std::vector<Guess> guesses;
    std::unordered_set<std::size_t> expected;
    bool expects(const std::string& key) const { return expected.count(keyOf(key)) != 0; }
};

// How far one forecast looks, in guesses from the crawl's next request on.
struct Reach {
    // Guesses not asked yet: as many as the free clients can carry.
    std::size_t fresh = 0;
    // Guesses asked already, in a row from the crawl's next request: with that many on their
    // way or held, the crawl is ahead enough, and nothing more is guessed.
    std::size_t ahead = 0;
};

// What the forecast reads of the crawl, as it is at the moment it is asked.
struct ForecastFacts {
    const LinkFacts& links;
    const analysis::IntakeFacts& intake;
    const browser::TCache& cache;
    const analysis::PendingQueue& pending;
    bool reverseOrder = false; // pages are taken from the tail
    // The Referer the crawl sends now: the page it read last.
    const std::string& referer;
    // Asked early already (by aheadKey): its guess stands as it was made.
    std::function<bool(const std::string& key)> asked;
    // What early answers taught of cookies (FetchAhead): the Set-Cookie values of the answer
    // held for a URL that went out as it will at its turn, after what `before` sets (null:
    // none held, or one that went out with another Cookie header), whether a site sets cookies
    // as it answers, and whether its answers of a kind (a picture's, or a page's) set any.
    std::function<const net::SetCookies*(const std::string& key, const net::SetCookies& before)>
        heldCookies = [](const std::string&, const net::SetCookies&) -> const net::SetCookies* {
        return nullptr;
    };
    std::function<bool(const std::string& url)> cookiesChange = [](const std::string&) {
        return false;
    };
    std::function<bool(const std::string& url, bool picture)> setsCookies =
        [](const std::string&, bool) { return false; };
    // No request the crawl made at its turn is under way whose answer may set a cookie.
    bool turnSettled = true;
    // The answer held for a picture's size probe asked early, if any: the picture is then
    // judged as image intake will judge it on that answer.
    std::function<const net::THttpAnswer*(const std::string& url)> probeAnswer =
        [](const std::string&) -> const net::THttpAnswer* { return nullptr; };
    // The answer held for a page asked early, if any; and how the crawl reads a page (its
    // options, and its scanner: empty for the engine's own). A page read again at its turn,
    // fewer clicks from the start than before, queues its links again as that reading does.
    std::function<const net::THttpAnswer*(const std::string& url)> heldPage =
        [](const std::string&) -> const net::THttpAnswer* { return nullptr; };
    analysis::ScanOptions scanOptions{};
    PageScanner scanner{};
};

// Entries judged in one walk above which the walk is worth sparing. Most walks judge a few
// dozen; a site whose pages all hang from one index, each linking the next, makes every walk
// pass a hundred pages and their links asked already before it finds the next guess.
inline constexpr std::size_t kLongWalk = 256;

// Page entries past the depth limit that one walk passes beside as many others as it may
// guess: a page read at the last click the limit allows queues every page link it has, each
// refused as the crawl takes it, and what lies behind them is where the guesses are.
inline constexpr std::size_t kPastDepthPassed = 4096;

class Forecast {
  public:
    // A new crawl: nothing foreseen, no file taken.
    void reset();
    // The crawl's own request for `url` goes out at its turn; a picture's (`file`: where it is
    // saved) takes its file name from every later guess. A page's links, foreseen or not, come
    // before everything pending until its reading has queued them.
    void claim(const std::string& url, bool page, const std::string& file = {},
               const std::string& referer = {});
    // A guess was asked for early.
    void asked(const Guess& guess);
    // A page asked early: its held answer has ended.
    bool pageAskedEarly(const std::string& url) const { return m_earlyPages.count(url) != 0; }
    // The held answer of page `url`, asked early: its links, read quietly as its reading at its
    // turn will queue them, lead the forecast on.
    void answered(const std::string& url, const net::THttpAnswer& answer,
                  const analysis::ScanOptions& options, const PageScanner& scanner,
                  const LinkFacts& links);
    // The page at its turn has been read: its links are in the pending list now.
    void pageRead();
    // What the held answer of page `url` will queue when it is read at its turn, as far as it
    // is known (null: not known).
    const std::vector<analysis::PendingEntry>* foreseen(const std::string& url) const {
        const auto found = m_foreseen.find(url);
        return found == m_foreseen.end() ? nullptr : &found->second;
    }
    // The next requests in the crawl's order, as far as `reach` goes: to the first guesses not
    // asked yet that it wants, or none when the crawl is ahead enough. (A forecast is made on
    // every step of the crawl: it looks no further than it must.)
    Outlook next(const ForecastFacts& facts, Reach reach);

    // The next walk may wait for the crawl's next step: the last walk was long (it judged more
    // than kLongWalk entries), and the crawl's next `enough` requests, as it foresaw them, are
    // answered already (`held`; `asked`: out or held), so the crawl has that many steps to
    // take before it waits for the network.
    bool walkCanWait(const std::function<bool(const std::string& key)>& asked,
                     const std::function<bool(const std::string& key)>& held,
                     std::size_t enough) const;

  private:
    struct Walk;
    bool aheadEnough(const ForecastFacts& facts, Reach reach) const;
    void walkPageAtTurn(const ForecastFacts& facts, Walk& walk) const;
    void walkForeseen(const std::vector<analysis::PendingEntry>& entries, const std::string& page,
                      const ForecastFacts& facts, Walk& walk) const;
    // `page`: the page whose held answer holds the entry; null for the pending list's.
    void walkEntry(const analysis::PendingEntry& entry, const std::string* page,
                   const ForecastFacts& facts, Walk& walk) const;
    bool pictureGuess(const LinkDecision& decision, const ForecastFacts& facts, Walk& walk,
                      Guess& guess) const;
    bool fileFree(const ForecastFacts& facts, Walk& walk, const Guess& guess) const;
    bool probeLetsFetch(const ForecastFacts& facts, Walk& walk, Guess& guess,
                        analysis::IntakeDecision& intake) const;
    bool pageGuess(const LinkDecision& decision, const ForecastFacts& facts, Guess& guess) const;
    void walkReread(const std::string& url, int click, const ForecastFacts& facts,
                    Walk& walk) const;

    // The click number of each page asked early, and the entries its held answer holds (as its
    // reading at its turn will queue them, in taking order), by the page's URL.
    std::unordered_map<std::string, int> m_earlyPages;
    std::unordered_map<std::string, std::vector<analysis::PendingEntry>> m_foreseen;
    // The same for pages read again (fewer clicks from the start than their first reading), by
    // click number and URL: made when a walk first meets the reading.
    mutable std::unordered_map<std::string, std::vector<analysis::PendingEntry>> m_rereadLinks;
    // The crawl's newest request at its turn.
    struct Turn {
        std::string url;
        bool page = false; // asked for as a page
        bool read = false; // and read: its links are pending
    };
    Turn m_turn;
    // The guesses of the last walk, in order: cut behind a page whose held answer is read (its
    // links come there), emptied when a page whose links were not foreseen is read.
    std::vector<std::string> m_lastWalk;
    std::size_t m_lastWalkLength = 0;
    // The files pictures asked for (early or at their turn) will be saved to, with the picture
    // each is bound for (keyOf both): another picture of that name will find it taken.
    std::unordered_map<std::size_t, std::size_t> m_filesTaken;
    PictureSharing m_sharing;
    analysis::PendingEntry m_peeked; // where each walk looks at the pending entries
};

} // namespace vornak::crawl
