#pragma once
// Asking early for what the crawl will ask for next.
//
// A crawl over a real network spends nearly all its time waiting a round trip for each answer.
// With more than one request at once per site, the engine keeps a few HTTP clients besides the
// one it carries its requests out on. They ask, over persistent connections, for the requests
// the crawl is expected to make next (the engine's guess from its pending list: nothing here
// decides anything about a link), and hold each answer in memory. When the crawl comes to such
// a request, its own client delivers the held answer instead of asking the server
// (THttpCli::Replay). So every decision, log line and file still comes from the engine's one
// code path, in the crawl's own order: only the timing and the order on the wire change.
//
// An early answer is used only for a request that goes out at its turn as it went out early:
// the same URL and the same WireFacts (Cookie header, credentials, no question answered since,
// and for a picture the same Referer). It is thrown away, and the request is made at its turn,
// when any of these differ, when the server sent it elsewhere (a relocation), when its body
// passed the bound held in memory, and when the crawl no longer expects to ask for it.
//
// Everything runs on the engine's thread. Destroying a FetchAhead ends every request it has
// out, and nothing it started reports afterwards.

#include "net/HttpCli.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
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
};

// An early answer's body is held in memory up to this size; a larger one (a movie) is asked
// for at its turn, and goes to its file as it arrives.
inline constexpr std::int64_t kHeldBodyBytes = std::int64_t(1) << 20; // 1 MiB
// The memory early requests may hold, for each early client, in bodies of the bound above: with
// 6 clients, at most 18 MiB. A request out counts as the bound (its body may come to that);
// an answer held as its body, but never less than kHeldAnswerWeight, which bounds how many
// small answers are held (real pages and pictures are a few dozen KiB: a few hundred of
// them fit). So answers the crawl comes to only later, after a walk through other pages,
// do not keep the clients from what it needs sooner.
inline constexpr std::size_t kWindowPerClient = 3;
inline constexpr std::int64_t kHeldAnswerWeight = std::int64_t(64) << 10; // 64 KiB

class FetchAhead {
  public:
    using Clock = std::chrono::steady_clock;
    // An early request has ended (its client is free again): a request the crawl waits for is
    // claimed again, and more may be asked.
    using Ended = std::function<void(const std::string& url)>;
    // A piece of the body the crawl waits for has arrived on `client` (its RcvdCount and
    // BodyLength tell how far it is).
    using Progress = std::function<void(const net::THttpCli& client)>;
    // The settings of the engine's client that every early request goes out with (proxy,
    // agent, secure sites, time-outs), copied as it is asked.
    FetchAhead(const net::THttpCli& model, Ended ended, Progress progress);
    ~FetchAhead();
    FetchAhead(const FetchAhead&) = delete;
    FetchAhead& operator=(const FetchAhead&) = delete;

    // A new crawl with `clients` early clients (0: nothing is asked early); every early
    // request and answer of the last crawl is dropped.
    void reset(int clients);
    bool active() const { return !m_clients.empty(); }
    std::size_t clients() const { return m_clients.size(); }
    // End every early request and drop every held answer (Stop, closing, the crawl's end).
    void dropAll();

    // How many more early requests may go out now: free clients, while what the answers held
    // and awaited may weigh stays within kWindowPerClient bodies a client.
    std::size_t room() const;
    // Clients free to carry a guess now (none while the crawl's own request waits for one).
    std::size_t freeClients() const;
    // A client is free to carry a request now.
    bool clientFree() const;
    // Asked early already (out, or answered and held).
    bool asked(const std::string& url) const { return m_fetches.count(url) != 0; }
    // Ask early for `url`, which goes out with `facts`. False when there is no room, when it
    // is asked already, or while its site asked to be left alone.
    bool ask(const std::string& url, bool picture, WireFacts facts);
    // Room for one more early request, made when needed by dropping held answers that are
    // not `expected` (any more): an answer the crawl will not come to soon holds room that the
    // next guesses need. One still out is let finish: ending it would cost its connection.
    bool makeRoom(const std::unordered_set<std::string>& expected);

    // The crawl makes its request for `url` now, with `now`.
    enum class Claim {
        None,    // nothing usable: ask the server
        Ready,   // take() the answer
        Waiting, // it is on its way: Ended comes when it has ended
    };
    Claim claim(const std::string& url, const WireFacts& now);
    // The crawl's own request at its turn, carried by an early client: the first one free
    // (before any further early request). Waiting, or None when there are no early clients.
    Claim askNow(const std::string& url, bool picture, WireFacts facts);
    // The answer held for `url`, if any (a look at it: it stays held).
    const net::THttpAnswer* held(const std::string& url) const;
    // The answer of a claimed request that ended usable, or nothing (then ask the server).
    std::optional<net::THttpAnswer> take(const std::string& url);

    // The engine's own client goes to the network (a size probe, a body too large to hold):
    // while lent, the early clients keep one connection fewer, so that the crawl never holds
    // more than `clients` in all.
    void lend(bool lent);

    // A server asked to be left alone (Retry-After): nothing is asked of `site` early until
    // `until`.
    void pause(const std::string& site, Clock::time_point until);

  private:
    struct Client;
    struct Fetch;

    std::size_t usable() const;  // clients that may carry a request now
    std::int64_t weight() const; // of every early request out and answer held
    Client* freeClient(const std::string& site);
    Fetch& add(const std::string& url, bool picture, WireFacts facts);
    void start(Client& client, Fetch& fetch);
    void ended(Client& client, std::uint16_t error);
    void drop(const std::string& url);
    bool paused(const std::string& url) const;

    const net::THttpCli& m_model;
    Ended m_ended;
    Progress m_progress;
    std::vector<std::unique_ptr<Client>> m_clients;
    std::unordered_map<std::string, std::unique_ptr<Fetch>> m_fetches;
    std::uint64_t m_asked = 0; // numbers the fetches in asking order
    // The crawl's own request, waiting for a client to be free.
    Fetch* m_next = nullptr;
    bool m_lent = false;
    std::unordered_map<std::string, Clock::time_point> m_paused; // by site
    // Early answers that could not be used (relocated, too large): asked for at their turn
    // only, by the engine's own client.
    std::unordered_set<std::string> m_unusable;
};

} // namespace vornak::crawl
