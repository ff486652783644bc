#pragma once
// The program's one cookie jar: every cookie any server sets, kept for the run (never written
// to disk), and the Cookie header value for a request to a host.
//
// Three parallel lists describe the cookies, index i of each belonging to cookie i, in the
// order the cookies were first received (a fourth list notes the Secure attribute). (host, name)
// pairs are unique: a cookie received again under the same host and name is replaced in place.
// Path, domain and expiry attributes are not interpreted; a cookie goes to its own host and to the
// hosts below it.
//
// Servers are strangers, so the jar is bounded: a cookie text longer than MaxCookieText or
// holding a control byte (CR and LF included: it would split the request head) is refused;
// past MaxCookiesPerHost cookies under one host, or MaxCookies in all, the oldest are dropped.
//
// Used on one thread only; no locking.

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace vornak::net {

// Set-Cookie values, each with the host that sent it, in the order they came.
using SetCookies = std::vector<std::pair<std::string, std::string>>;

class TCookie {
  public:
    // No real site comes near these.
    static constexpr std::size_t MaxCookieText = 4096;
    static constexpr std::size_t MaxCookiesPerHost = 300;
    static constexpr std::size_t MaxCookies = 3000;

    // Record one Set-Cookie value received from `host` (the recording client's HostName).
    // name = the text before the first "="; value = the text between that "=" and the first
    // ";" (to the end when there is no ";"). Without "=", the name is empty and the value is the
    // text before the first ";" (empty when there is none).
    void addCookie(const std::string& host, const std::string& cookieText);

    // The Cookie header value for a request to `host` that goes over TLS (`overTls`) or in
    // plain text: "name=value" of every cookie whose stored host is `host` itself or a domain
    // above it (`host` ends with "." + stored host), in received order, joined by "; ", a
    // cookie set with the Secure attribute only over TLS. Empty when there is none.
    std::string cookiesFor(const std::string& host, bool overTls) const;
    // The Cookie header for a request for `url`, the one rule of the crawl and the browser: it
    // goes over TLS only when it is an https:// URL and secure sites are followed (without
    // them it is asked for in plain text, and a Secure cookie stays home).
    std::string cookiesForUrl(const std::string& url, bool secureSites) const;

    std::size_t count() const { return m_names.size(); }
    const std::vector<std::string>& names() const { return m_names; }
    const std::vector<std::string>& values() const { return m_values; }
    const std::vector<std::string>& hosts() const { return m_hosts; }

  private:
    void removeAt(std::size_t index);

    std::vector<std::string> m_names;
    std::vector<std::string> m_values;
    std::vector<std::string> m_hosts;
    std::vector<bool> m_secure;
};

} // namespace vornak::net
