#pragma once
// The site a request goes to, and the logins given for sites.
//
// A password belongs to the server it was given for, and to no other: not to another host, not
// to another port of the same host, and not to the same host in plain text when it was given
// over TLS. That server is a Site: the scheme the request travels by (https only when it is
// fetched over TLS, that is with secure sites on), the host and the port. SiteOf is the one
// rule that tells a URL's site; the crawl, its early requests, the browser and the HTTP client
// all compare sites made by it.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace vornak::net {

struct Site {
    std::string scheme; // "http" or "https", as the request travels
    std::string host;   // lower-cased
    std::string port;   // always named: 80 or 443 when the URL names none

    bool empty() const { return host.empty(); }
    // "https://host:443": how a question or a log line names it.
    std::string text() const;
    friend bool operator==(const Site&, const Site&) = default;
    // An order for maps: by scheme, host, port.
    friend bool operator<(const Site& a, const Site& b) {
        if (a.scheme != b.scheme) return a.scheme < b.scheme;
        if (a.host != b.host) return a.host < b.host;
        return a.port < b.port;
    }
};

// The site a request for `url` goes to. An https:// URL travels over TLS (port 443 unless
// named) only with `secureSites`; without it the client asks for it in plain HTTP, port 80, and
// that is its site. Empty for a text without a host.
Site SiteOf(std::string_view url, bool secureSites);

// Credentials written in `url` (user:pass@host) are its request's own, whichever wire carries
// it: the user and the password, each when written, take the place of `username` and
// `password`, and `site` becomes the URL's (SiteOf). A URL without them changes nothing.
void TakeUrlLogin(std::string_view url, bool secureSites, std::string& username,
                  std::string& password, Site& site);

// The Authorization value a request for `url` carries: Basic credentials when a user is named
// and `site`, the one they belong to, is the URL's own (SiteOf); empty otherwise, so that a
// relocation to another host, port or scheme takes nothing along.
std::string AuthorizationFor(std::string_view url, bool secureSites, const std::string& username,
                             const std::string& password, const Site& site);

// "Basic " and base64 of user:password, as Authorization and Proxy-Authorization carry them.
std::string BasicCredentials(const std::string& username, const std::string& password);

struct Login {
    std::string username;
    std::string password;
};

// The logins a window was given, one per site: each site keeps its own for as long as the
// window lives, and a request carries only the one of its own site.
class SiteLogins {
  public:
    // Give `site` its login (replacing an earlier one of the same site).
    void give(const Site& site, Login login);
    // The login of `site`, or null.
    const Login* find(const Site& site) const;
    bool empty() const { return m_logins.empty(); }
    // Counts the changes: a request made with an earlier count may have gone out with
    // another login than one made now.
    std::uint64_t version() const { return m_version; }

  private:
    std::map<Site, Login> m_logins;
    std::uint64_t m_version = 0;
};

// What a login question asks for: the site that wants it and the realm its server named
// (empty when it named none). The crawl's and the browser's prompts say the same.
struct LoginQuestion {
    std::string site; // as Site::text() names it
    std::string realm;
    // "Login required for https://host:443 (realm \"Members\")."
    std::string text() const;
};

// The realm a server named in its Basic challenge (`WWW-Authenticate: Basic realm="Members"`
// gives "Members"), read from the lines of a response head, the last such line first; empty
// when none names one.
std::string RealmOf(const std::vector<std::string>& headLines);

} // namespace vornak::net
