#include "net/Cookie.h"

#include "net/UrlScheme.h"

#include <algorithm>

namespace vornak::net {

namespace {

bool hasControlByte(const std::string& text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7f;
    });
}

// A cookie received from `stored` goes to that host and to every host below it, never to a
// host that merely contains the text (evilx.y, x.y.other).
bool hostMatches(const std::string& stored, const std::string& host) {
    if (stored.empty()) return false;
    if (host == stored) return true;
    return host.size() > stored.size() &&
           host.compare(host.size() - stored.size(), stored.size(), stored) == 0 &&
           host[host.size() - stored.size() - 1] == '.';
}

char lowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Whether one of the attributes after the first ";" is "Secure" (any case, blanks around).
bool hasSecureAttribute(const std::string& text) {
    std::size_t start = text.find(';');
    while (start != std::string::npos) {
        const std::size_t end = text.find(';', start + 1);
        std::string attribute =
            text.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1);
        const auto first = attribute.find_first_not_of(" \t");
        const auto last = attribute.find_last_not_of(" \t");
        attribute =
            first == std::string::npos ? std::string() : attribute.substr(first, last - first + 1);
        for (char& c : attribute)
            c = lowerAscii(c);
        if (attribute == "secure") return true;
        start = end;
    }
    return false;
}

} // namespace

void TCookie::addCookie(const std::string& host, const std::string& cookieText) {
    if (cookieText.size() > MaxCookieText || hasControlByte(cookieText)) return;

    const std::size_t equals = cookieText.find('=');
    const std::size_t semicolon = cookieText.find(';');
    std::string name;
    std::string value;
    if (equals == std::string::npos) {
        // No name: the value is whatever precedes the attributes.
        if (semicolon != std::string::npos) value = cookieText.substr(0, semicolon);
    } else {
        name = cookieText.substr(0, equals);
        if (semicolon == std::string::npos)
            value = cookieText.substr(equals + 1); // "id=7": the value runs to the end
        else if (semicolon > equals)
            value = cookieText.substr(equals + 1, semicolon - equals - 1);
    }

    std::size_t sameHost = 0;
    std::size_t oldestOfHost = m_names.size();
    for (std::size_t i = 0; i < m_names.size(); ++i) {
        if (m_hosts[i] != host) continue;
        if (m_names[i] == name) {
            m_values[i] = value;
            m_secure[i] = hasSecureAttribute(cookieText);
            return;
        }
        if (sameHost++ == 0) oldestOfHost = i;
    }

    if (sameHost >= MaxCookiesPerHost) removeAt(oldestOfHost);
    if (m_names.size() >= MaxCookies) removeAt(0);
    m_names.push_back(std::move(name));
    m_values.push_back(std::move(value));
    m_hosts.push_back(host);
    m_secure.push_back(hasSecureAttribute(cookieText));
}

std::string TCookie::cookiesForUrl(const std::string& url, bool secureSites) const {
    // As SiteOf tells the scheme a request travels by: TLS only for https with secure sites.
    return cookiesFor(HostOf(url), secureSites && IsHttpsUrl(url));
}

std::string TCookie::cookiesFor(const std::string& host, bool overTls) const {
    std::string result;
    for (std::size_t i = 0; i < m_names.size(); ++i) {
        if (!hostMatches(m_hosts[i], host)) continue;
        if (m_secure[i] && !overTls) continue;
        if (!result.empty()) result += "; ";
        result += m_names[i];
        result += '=';
        result += m_values[i];
    }
    return result;
}

void TCookie::removeAt(std::size_t index) {
    m_names.erase(m_names.begin() + static_cast<std::ptrdiff_t>(index));
    m_values.erase(m_values.begin() + static_cast<std::ptrdiff_t>(index));
    m_hosts.erase(m_hosts.begin() + static_cast<std::ptrdiff_t>(index));
    m_secure.erase(m_secure.begin() + static_cast<std::ptrdiff_t>(index));
}

} // namespace vornak::net
