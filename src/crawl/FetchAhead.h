#pragma once
// Asking early for what the crawl will ask for next.
//
// A crawl over a real network spends nearly all its time waiting a round trip for each answer.
// With more than one request at once per site, the engine asks early, over the connection pool
// its own requests go through, for the requests the crawl is expected to make next (the engine's
// guess from its pending list: nothing here decides anything about a link). Each early request
// is a transfer of its own (net::Exchange) whose body is held in memory. When the crawl comes to
// such a request, it takes the transfer over (claim), ended or still under way, with what it
// brought so far, and carries it on as its own request. So every decision, log line and file
// still comes from the engine's one code path, in the crawl's own order: only the timing and the
// order on the wire change.
//
// An early request is taken only by a request that goes out at its turn as it went out early:
// the same URL and the same WireFacts (Cookie header, credentials, no question answered and no
// login given since, and for a picture the same Referer). It is dropped, and the request is made
// at its turn, when any of these differ, when its body passes the bound held in memory (it is
// ended at its head when the head says so), and when the crawl no longer expects to ask for it.
// A relocation is followed as the crawl follows it at its turn: the engine gives each next hop
// its login (Relocating), by the rule it applies to its own hops and with the logins it had
// when the request went out, which a request taken over still has.
//
// Everything runs on the engine's thread. Destroying a FetchAhead ends every request it has
// out, and nothing it started reports afterwards.

#include "analysis/SpoolFile.h"
#include "net/ConnectionPool.h"
#include "net/Cookie.h"
#include "net/Exchange.h"
#include "net/HttpCli.h"
#include "platform/Liveness.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace vornak::crawl {

// What a request carries besides its URL that the crawl's state decides.
struct WireFacts {
    std::string cookie; // the Cookie header
    std::string username;
    std::string password;
    net::Site credentialSite;  // the site the login belongs to; empty: no login
    std::string referer;       // compared for pictures only: a page's answer does not hang on it
    std::uint64_t answers = 0; // questions the user answered so far
    std::uint64_t logins = 0;  // the logins' changes so far (a relocation's hop may take one)
};

// The GET of `url` as `facts` say it goes out: early, or at its turn.
net::Exchange::Request wireOf(const std::string& url, const WireFacts& facts);

// What an early request is known by: its URL, or for a picture's size probe (the HEAD the crawl
// asks before the picture while a size limit is on) its URL marked as the probe's, so that a
// picture's probe and its fetch are two requests. ("HEAD " cannot begin a URL.)
inline constexpr std::string_view kProbeKeyPrefix = "HEAD ";
inline std::string aheadKey(const std::string& url, bool probe) {
    return probe ? std::string(kProbeKeyPrefix) + url : url;
}
// The URL an aheadKey names.
inline std::string urlOfAheadKey(const std::string& key) {
    return key.starts_with(kProbeKeyPrefix) ? key.substr(kProbeKeyPrefix.size()) : key;
}

// An early answer's body is held in memory up to this size; a larger page is asked for at its
// turn. A picture's goes to a file without a name in its picture's directory
// (analysis::SpoolFile) from its first byte, as the crawl's own does, and becomes the crawl's
// body at its turn; where no file can be made it is held as a page's is.
inline constexpr std::int64_t kHeldBodyBytes = std::int64_t(1) << 20; // 1 MiB
// The memory early requests may hold, for each request at once, in bodies of the bound above:
// with 6, at most 24 MiB. A request out counts as the bound (its body may come to that); an
// answer held as its body, but never less than kHeldAnswerWeight, which bounds how many small
// answers are held (real pages and pictures are a few dozen KiB: a few hundred of them fit).
// So answers the crawl comes to only later, after a walk through other pages, do not keep the
// connections from what it needs sooner.
inline constexpr std::size_t kWindowPerClient = 4;
inline constexpr std::int64_t kHeldAnswerWeight = std::int64_t(64) << 10; // 64 KiB
// How many answers the forecast may have asked for ahead of the crawl, for each request at
// once: as many small answers (a picture's, in its file, weighs kHeldAnswerWeight) as the
// window holds beside a request out and a body's worth to spare. Where the crawl's next page
// is a round trip away and others are held (chains of pages beside each other), the
// connections carry what comes after them instead of waiting. The spare body keeps the
// window's weight from binding before this count unless the answers held in memory average
// well over kHeldAnswerWeight (large pages): where it binds, answers the crawl comes to last
// are dropped to make room, and asked for again at their turn.
inline constexpr std::size_t kAskedAheadPerClient =
    (kWindowPerClient - 2) * static_cast<std::size_t>(kHeldBodyBytes / kHeldAnswerWeight);
// Early answers of a site dropped for a Cookie header changed before their turn, after which
// the site is taken to set cookies as it answers: the forecast then asks nothing behind an
// answer not come yet of a kind that set cookies of late (kCookieQuietAnswers). One is enough:
// a site that set a session cookie once is soon quiet again, and costs a few guesses.
inline constexpr int kCookieMissesToDoubt = 1;
// Answers of a kind are taken to set cookies while one of the last this many did: a site that
// set its session cookie once is soon taken at its word again.
inline constexpr int kCookieQuietAnswers = 8;

// An early request the crawl has taken over at its turn.
struct EarlyTransfer {
    std::unique_ptr<net::Exchange> exchange; // ended, or still under way
    std::string body;                        // the document so far (all of it once ended)
    // Or, for a picture, the file it went to (and `body` is empty).
    std::unique_ptr<analysis::SpoolFile> spool;
    // The Set-Cookie values so far, each with the host that sent it, in order.
    net::SetCookies cookies;
    bool relocated = false; // a relocation was followed already
};

class FetchAhead {
  public:
    using Clock = std::chrono::steady_clock;
    // An early request has ended (answered, failed, or given up): more may be asked.
    using Ended = std::function<void(const std::string& key)>;
    // An early request is relocated: sets the next hop's login (Exchange::onRelocation).
    using Relocating = std::function<void(net::Exchange&)>;
    // Early requests go through `pool`, which carries the crawl's own requests too.
    FetchAhead(net::ConnectionPool& pool, Ended ended, Relocating relocating);
    ~FetchAhead();
    FetchAhead(const FetchAhead&) = delete;
    FetchAhead& operator=(const FetchAhead&) = delete;

    // A new crawl with `clients` requests at once (0 or 1: nothing is asked early); every early
    // request and answer of the last crawl is dropped.
    void reset(int clients);
    bool active() const { return m_clients > 0; }
    std::size_t clients() const { return m_clients; }
    // End every early request and drop every held answer (Stop, closing, the crawl's end).
    void dropAll();

    // How many more early requests may go out now: fewer out than requests at once, while what
    // the answers held and awaited may weigh stays within kWindowPerClient bodies for each.
    std::size_t room() const;
    // How many more early requests may be out at once now.
    std::size_t freeClients() const;
    // Every call below that names a request takes its aheadKey: for a GET, its URL.
    // Asked early already (out, or answered and held).
    bool asked(const std::string& key) const { return m_fetches.count(key) != 0; }
    // Ask early for `url`, which goes out with `facts`. False when there is no room, when it
    // is asked already, or while its site asked to be left alone.
    // A picture's body goes to a file in `spoolDirectory` (its file's directory); without
    // one, or where no file can be made there, it is held as a page's is. A `probe` is the
    // picture's size probe: a HEAD, whose answer is its head alone.
    bool ask(const std::string& url, bool picture, WireFacts facts, std::string spoolDirectory = {},
             bool probe = false);
    // Room for one more early request, made when needed by dropping held answers that are
    // not `expected` (any more): an answer the crawl will not come to soon holds room that the
    // next guesses need. One still out is let finish: ending it would cost its connection.
    bool makeRoom(const std::function<bool(const std::string& key)>& expected);

    // The crawl makes its request (`key`) now, with `now`: the early request for it, taken
    // over, when it went out the same way; else nothing (the crawl asks the server itself).
    std::optional<EarlyTransfer> claim(const std::string& key, const WireFacts& now);
    // The answer held for `key`, if any (a look at it: it stays held).
    const net::THttpAnswer* held(const std::string& key) const;

    // What early answers taught of a site's cookies, for the forecast. The Set-Cookie values
    // (text, host) of the answer held for `key`, in order; null when none is held for it.
    const net::SetCookies* heldCookies(const std::string& key) const;
    // `url`'s site sets cookies as it answers: early answers of it were dropped at their turn
    // for a Cookie header changed since they went out, kCookieMissesToDoubt times, or its last
    // answer of a kind (a page's, or a picture's) set one: until the next answer of that kind
    // shows whether it does so each time, what comes behind one not come yet waits for it.
    bool cookiesChangeOn(const std::string& url) const;
    // An answer for `url` (a picture's, or a page's) ended, having set a cookie or not: early
    // answers teach it as they come, the crawl's own at their end.
    void learn(const std::string& url, bool picture, bool setCookie);
    // One of the last kCookieQuietAnswers answers of that kind (a picture's, or a page's) from
    // `url`'s site set a cookie.
    bool setsCookies(const std::string& url, bool picture) const;
    // The answer held for `key` came for another Cookie header than `cookie`, the one it would
    // go out with now: it is dropped (true), to be asked again. One still out is let end.
    bool dropStale(const std::string& key, const std::string& cookie);
    // What the early request `key` went out with (asked(key) must hold).
    const WireFacts& askedWith(const std::string& key) const;

    // A server asked to be left alone (Retry-After): nothing is asked of `site` early until
    // `until`.
    void pause(const std::string& site, Clock::time_point until);

  private:
    struct Fetch;

    // Early requests under way, and the weight of every one out and answer held: kept as the
    // fetches come, are answered and go, as they are read on every step of the crawl.
    std::size_t out() const { return m_out; }
    std::int64_t weight() const { return m_weight; }
    void countIn(Fetch& fetch);
    void countOut(const Fetch& fetch);
    // The counts are what the fetches add up to (checked in debug builds).
    bool countsHold() const;
    // Every removal of a fetch goes through here.
    void erase(std::unordered_map<std::string, std::unique_ptr<Fetch>>::iterator at);
    void eraseAll();
    Fetch& add(const std::string& url, bool picture, bool probe, WireFacts facts);
    void bind(Fetch& fetch);
    void answered(Fetch& fetch);

    // `fetch` is given up (too large): it is asked for at its turn only.
    void spoil(Fetch& fetch);
    // What `fetch` brought so far and the rest go to a file of its own. False when it has no
    // directory for one, or none can be made.
    bool spill(Fetch& fetch);
    void endedLater(const std::string& key);
    void drop(const std::string& key);
    bool paused(const std::string& url) const;

    net::ConnectionPool& m_pool;
    Ended m_ended;
    Relocating m_relocating;
    std::size_t m_clients = 0;
    std::unordered_map<std::string, std::unique_ptr<Fetch>> m_fetches;
    std::size_t m_out = 0;
    std::int64_t m_weight = 0;
    std::uint64_t m_asked = 0; // numbers the fetches in asking order
    std::unordered_map<std::string, Clock::time_point> m_paused; // by site
    // Early answers that could not be used (too large): asked for at their turn only.
    std::unordered_set<std::string> m_unusable;
    // By site, for the sites that set a cookie or had an answer dropped for its Cookie header:
    // how many were dropped, and for pages and pictures the answers since the last one that
    // set a cookie (-1: none did).
    struct SiteCookies {
        int misses = 0;
        int pagesSince = -1;
        int picturesSince = -1;
    };
    std::unordered_map<std::string, SiteCookies> m_siteCookies;
    // Renewed by dropAll: an end reported later for a dropped request is not reported.
    platform::Liveness m_round;
};

} // namespace vornak::crawl
