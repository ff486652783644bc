/*
 * Gives each URL a Site and ties credentials to it. SiteOf is the single rule. TakeUrlLogin
 * records the site that a URL's credentials were written for, and AuthorizationFor hands them out
 * only when a later URL's SiteOf equals that site. SiteLogins keeps one login per Site and counts
 * its real changes.
 */
#include "net/Site.h"

#include "net/HttpCli.h"
#include "net/HttpEncodings.h"
#include "net/UrlScheme.h"

#include <algorithm>

namespace vornak::net {

namespace {

// Folds only A to Z and leaves every other byte as it is, so the length never changes; RealmOf
// relies on that to index the original text.
std::string lowerAscii(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
    return text;
}

} // namespace

std::string Site::text() const {
    return scheme + "://" + host + ":" + port;
}

Site SiteOf(std::string_view url, bool secureSites) {
    std::string proto, user, pass, host, port, path;
    // Read as the client reads it, so that the site compared is the one the request goes to.
    ParseURL(std::string(url), proto, user, pass, host, port, path);
    if (host.empty()) return {};
    // Any other scheme, and https without secureSites, gives an http site. If ParseURL gives proto
    // "HTTPS" and no port, the site is https with port 443 when secureSites is on, and http with
    // port 80 when it is off.
    const bool overTls = secureSites && IsHttpsUrl(lowerAscii(proto) + "://");
    Site site;
    site.scheme = overTls ? "https" : "http";
    site.host = lowerAscii(std::move(host));
    site.port = port.empty() ? (overTls ? "443" : "80") : std::move(port);
    return site;
}

void TakeUrlLogin(std::string_view url, bool secureSites, std::string& username,
                  std::string& password, Site& site) {
    if (url.find('@') == std::string_view::npos) return; // nearly every URL: nothing written
    std::string proto, user, pass, host, port, path;
    ParseURL(std::string(url), proto, user, pass, host, port, path);
    if (user.empty() && pass.empty()) return;
    if (!user.empty()) username = std::move(user);
    if (!pass.empty()) password = std::move(pass);
    site = SiteOf(url, secureSites);
}

std::string AuthorizationFor(std::string_view url, bool secureSites, const std::string& username,
                             const std::string& password, const Site& site) {
    // Scheme, host and port must all match, and an empty stored site matches nothing. An empty
    // password still yields credentials.
    if (username.empty() || site.empty() || site != SiteOf(url, secureSites)) return {};
    return BasicCredentials(username, password);
}

std::string BasicCredentials(const std::string& username, const std::string& password) {
    return "Basic " + EncodeStr(encBase64, username + ":" + password);
}

std::string LoginQuestion::text() const {
    std::string line = "Login required for " + site;
    if (!realm.empty()) line += " (realm \"" + realm + "\")";
    return line + ".";
}

void SiteLogins::give(const Site& site, Login login) {
    if (site.empty()) return;
    // Giving the same credentials again leaves the version alone, so requests made before it do
    // not count as sent with another login.
    const auto known = m_logins.find(site);
    if (known != m_logins.end() && known->second.username == login.username &&
        known->second.password == login.password)
        return;
    m_logins[site] = std::move(login);
    ++m_version;
}

const Login* SiteLogins::find(const Site& site) const {
    const auto found = m_logins.find(site);
    return found == m_logins.end() ? nullptr : &found->second;
}

std::string RealmOf(const std::vector<std::string>& headLines) {
    for (auto line = headLines.rbegin(); line != headLines.rend(); ++line) {
        std::string name, value;
        if (!SplitHeaderField(*line, name, value) || name != "www-authenticate") continue;
        const std::string lower = lowerAscii(value);
        // The scheme and the realm= key are matched on the lower-cased copy, while the realm is
        // cut from the original value at the same offsets, so its case is kept.
        if (lower.rfind("basic", 0) != 0) continue;
        const std::size_t at = lower.find("realm=");
        if (at == std::string::npos) continue;
        std::size_t begin = at + 6;
        std::size_t end = std::string::npos;
        // A quoted realm runs to the next quote, or to the end of the value when none closes it;
        // an unquoted one runs to a comma, space or tab. `Basic realm="Members", x=1` gives
        // Members.
        if (begin < value.size() && value[begin] == '"')
            end = value.find('"', ++begin);
        else
            end = value.find_first_of(", \t", begin);
        return value.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
    }
    return {};
}

} // namespace vornak::net
