/*
 * Small text routines for the HTTP client: splitting a URL into parts, finding the N-th occurrence
 * of a substring, formatting a day count as an RFC 1123 date, Base64 or uuencode encoding,
 * percent-encoding a request target, and reading a Retry-After header. The routines are
 * independent and share no state, so they can be called in any order. ParseURL uses lowerPrefix to
 * match scheme prefixes without regard to case.
 */
#include "net/HttpEncodings.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace vornak::net {

namespace {

// Takes at most `n` characters, so a string shorter than `n` gives a shorter result that cannot
// equal the literal it is compared with.
std::string lowerPrefix(const std::string& s, std::size_t n) {
    std::string out = s.substr(0, n);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

} // namespace

void ParseURL(const std::string& url, std::string& Proto, std::string& User, std::string& Pass,
              std::string& Host, std::string& Port, std::string& Path) {
    Proto.clear();
    User.clear();
    Pass.clear();
    Host.clear();
    Port.clear();
    Path.clear();
    if (url.empty()) return;

    // The parts are views of `url` until they are stored: no string is made for a part that
    // is only looked at (this runs for every request of a crawl).
    const std::string_view whole(url);
    std::string_view rest;
    const std::size_t scheme = url.find("://");
    if (scheme != std::string::npos) {
        Proto = whole.substr(0, scheme);
        rest = whole.substr(scheme + 3);
    } else if (url[0] == '/') {
        Proto = "http";
        // A single leading slash means the whole URL is a path. A double slash continues below
        // with `rest` set to "/h/x" for "//h/x", which the slash search then takes entirely as
        // Path, leaving Host empty.
        if (url.size() > 1 && url[1] != '/') {
            Path = url;
            return;
        }
        rest = whole.substr(1);
    } else if (lowerPrefix(url, 5) == "http:") {
        Proto = "http";
        // "http:x.html" has '.' at index 6, so Path becomes "x.html". Only "http:/" followed by
        // another '/' reaches the authority split.
        if (url.size() > 6 && url[6] != '/') {
            Path = whole.substr(5);
            return;
        }
        rest = url.size() > 6 ? whole.substr(6) : std::string_view();
    } else if (lowerPrefix(url, 7) == "mailto:") {
        Proto = "mailto";
        // Everything after the first colon is parsed as the authority, which is how "mailto:u@h"
        // yields User "u" and Host "h".
        rest = whole.substr(url.find(':') + 1);
    } else {
        rest = whole;
    }

    std::string_view authority;
    const std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos) {
        authority = rest;
    } else {
        Path = rest.substr(slash);
        authority = rest.substr(0, slash);
    }

    // Positions from 1; 0 when absent.
    const std::size_t lastColon = authority.rfind(':');
    const std::size_t lastAt = authority.rfind('@');
    const std::size_t c = lastColon == std::string_view::npos ? 0 : lastColon + 1;
    const std::size_t a = lastAt == std::string_view::npos ? 0 : lastAt + 1;

    std::string_view userPart;
    if (a == 0 && c == 0) {
        Host = authority;
        return;
    }
    // The colon is a port separator only when it lies after the last '@'. For "u:w@h:8080", a=4
    // and c=6, which gives Host "h" and Port "8080". For "u:w@h", c=2 < a=4, so the colon belongs
    // to the credentials.
    if (a < c) {
        Port = authority.substr(c);
        Host = authority.substr(a, c - a - 1);
        if (a == 0) return;
        // The credentials run up to, but not including, the '@' at position a.
        userPart = authority.substr(0, a - 1);
    } else {
        Host = authority.substr(a);
        userPart = authority.substr(0, a - 1);
    }

    const std::size_t colon = userPart.find(':');
    if (colon == std::string_view::npos) {
        User = userPart;
    } else {
        User = userPart.substr(0, colon);
        Pass = userPart.substr(colon + 1);
    }
}

// Returns 0 for N = 0, an empty Sub, or a Sub longer than S.
int Posn(const std::string& Sub, const std::string& S, int N) {
    if (N == 0 || Sub.empty() || Sub.size() > S.size()) return 0;
    if (N > 0) {
        std::size_t from = 0;
        for (int i = 0;; ++i) {
            std::size_t at = S.find(Sub, from);
            if (at == std::string::npos) return 0;
            if (i == N - 1) return static_cast<int>(at) + 1;
            // Searching again from the next character lets occurrences overlap: Posn("aa","aaa",2)
            // is 2.
            from = at + 1;
        }
    }
    std::size_t from = std::string::npos;
    for (int i = 0;; ++i) {
        std::size_t at = S.rfind(Sub, from);
        if (at == std::string::npos) return 0;
        // Counts matches backwards from the end. For Posn("a","banana",-2), the first match is at
        // index 5, then at index 3, so the result is 4.
        if (i == -N - 1) return static_cast<int>(at) + 1;
        // Stops here so that `at - 1` cannot wrap around below zero.
        if (at == 0) return 0;
        from = at - 1;
    }
}

std::string RFC1123_Date(double DateTime) {
    static const char* const dayNames = "MonTueWedThuFriSatSun";
    static const char* const monthNames = "JanFebMarAprMayJunJulAugSepOctNovDec";

    // Whole milliseconds, rounded, so that 23:59:59.9996 carries into the next day instead
    // of printing as hour 24.
    const std::int64_t msPerDay = 86400000;
    std::int64_t totalMs = std::llround(DateTime * static_cast<double>(msPerDay));
    // Floor division, so a negative totalMs still leaves `ms` in the range 0..msPerDay-1.
    std::int64_t days = totalMs >= 0 ? totalMs / msPerDay : -((-totalMs + msPerDay - 1) / msPerDay);
    std::int64_t ms = totalMs - days * msPerDay;

    // Civil date of the day count (day 0 is 30 December 1899, 25569 days before 1970-01-01).
    std::int64_t z = days - 25569 + 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    std::int64_t year = yoe + era * 400;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    if (month <= 2) ++year;

    // Day 0 was a Saturday. Index 5 in dayNames is "Sat", and ((0-2)%7+7)%7 = 5.
    const int weekday = static_cast<int>(((days - 2) % 7 + 7) % 7);
    const int hours = static_cast<int>(ms / 3600000);
    const int minutes = static_cast<int>(ms / 60000 % 60);
    const int seconds = static_cast<int>(ms / 1000 % 60);

    char buffer[64];
    // Each "%.3s" prints three characters from the packed name tables.
    std::snprintf(buffer, sizeof buffer, "%.3s, %2.2d %.3s %4.4d %2.2d:%2.2d:%2.2d",
                  dayNames + 3 * weekday, day, monthNames + 3 * (month - 1), static_cast<int>(year),
                  hours, minutes, seconds);
    return buffer;
}

std::string EncodeLine(THttpEncoding Encoding, const char* Buf, std::size_t Len) {
    static const char base64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    static const char uu[] = "`!\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_";
    const char* alphabet = Encoding == encUUEncode ? uu : base64;

    std::string out;
    // Four output characters per started group of three input bytes.
    out.reserve((Len + 2) / 3 * 4);
    const auto* p = reinterpret_cast<const unsigned char*>(Buf);
    std::size_t i = 0;
    for (; i + 3 <= Len; i += 3) {
        // Packs three bytes into 24 bits and emits four 6-bit indices. For example, the bytes
        // "Man" give "TWFu".
        const std::uint32_t v = (p[i] << 16) | (p[i + 1] << 8) | p[i + 2];
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += alphabet[v & 63];
    }
    const std::size_t left = Len - i;
    // A partial final group is zero-filled and padded with '=' in both alphabets. For example, one
    // byte 'M' gives "TQ==".
    if (left == 1) {
        const std::uint32_t v = p[i] << 16;
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += "==";
    } else if (left == 2) {
        const std::uint32_t v = (p[i] << 16) | (p[i + 1] << 8);
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

std::string EncodeStr(THttpEncoding Encoding, const std::string& Value) {
    return EncodeLine(Encoding, Value.data(), Value.size());
}

namespace {

bool sentAsIs(unsigned char c) {
    // Rejects control bytes, the blank, DEL and all bytes with the high bit set.
    if (c <= 0x20 || c >= 0x7F) return false;
    switch (c) {
    case '"':
    case '<':
    case '>':
    case '\\':
    case '^':
    case '`':
    case '{':
    case '|':
    case '}':
        return false;
    default:
        return true;
    }
}

} // namespace

std::string EncodeRequestTarget(std::string_view target) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(target.size());
    for (const char ch : target) {
        const auto c = static_cast<unsigned char>(ch);
        // CR and LF are dropped rather than escaped.
        if (c == '\r' || c == '\n') continue;
        if (sentAsIs(c)) {
            out += ch;
            continue;
        }
        // Writes each escaped byte as two upper-case hex digits, so a blank becomes "%20".
        out += '%';
        out += hex[c >> 4];
        out += hex[c & 15];
    }
    return out;
}

std::optional<std::chrono::seconds> RetryAfter(const std::vector<std::string>& head) {
    static constexpr std::string_view kName = "retry-after:";
    // Scans from the last head line, so a later Retry-After overrides an earlier one. Only the
    // first match found this way is examined.
    for (auto line = head.rbegin(); line != head.rend(); ++line) {
        if (line->size() < kName.size()) continue;
        bool named = true;
        for (std::size_t i = 0; i < kName.size() && named; ++i)
            named = std::tolower(static_cast<unsigned char>((*line)[i])) == kName[i];
        if (!named) continue;
        std::string_view value = std::string_view(*line).substr(kName.size());
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
            value.remove_prefix(1);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
            value.remove_suffix(1);
        long long seconds = 0;
        // std::from_chars accepts neither a leading '+' nor trailing text, so a date value such as
        // "Wed, 21 Oct ..." fails here. In that case the function returns nothing, without looking
        // at earlier lines.
        const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), seconds);
        if (value.empty() || ec != std::errc() || end != value.data() + value.size() || seconds < 0)
            return std::nullopt;
        return std::chrono::seconds(seconds);
    }
    return std::nullopt;
}

} // namespace vornak::net
