#pragma once
// URL splitting, the HTTP date format and Base64: the small text routines of the HTTP client.
// All positions count characters from 1, as the routines' callers count them.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vornak::net {

enum THttpEncoding { encUUEncode, encBase64, encMime };

// Split `url` into its parts; all six are cleared first. Recognises "proto://", a leading
// "/" (Proto "http"), a leading "http:" without slashes and "mailto:"; the authority may hold
// "user:pass@" and ":port". Examples:
//   "http://u:w@h:8080/x" -> http, u, w, h, 8080, /x      "/x/y"       -> http, , , , , /x/y
//   "h/x"                 -> , , , h, , /x               "page.html"  -> , , , page.html, ,
//   "mailto:u@h"          -> mailto, u, , h, ,           "//h/x"      -> http, , , , , /h/x
//   "http:x.html"         -> http, , , , , x.html        "h:/x"       -> , , , h, , /x
void ParseURL(const std::string& url, std::string& Proto, std::string& User, std::string& Pass,
              std::string& Host, std::string& Port, std::string& Path);

// Position (from 1) of an occurrence of `Sub` in `S`, 0 when there is none. N = -1: the last
// occurrence; N > 0: the N-th from the start; N < -1: the |N|-th from the end; N = 0: 0.
int Posn(const std::string& Sub, const std::string& S, int N);

// "Tue, 08 Dec 2026 02:05:31" for a day count since 30 December 1899 whose fraction is the
// time of day. No time-zone conversion; the caller appends " GMT".
std::string RFC1123_Date(double DateTime);

// Base64 (encBase64, encMime): standard alphabet, "=" padding, no line breaks. encUUEncode
// uses the uuencode alphabet with the same grouping and padding.
std::string EncodeStr(THttpEncoding Encoding, const std::string& Value);
std::string EncodeLine(THttpEncoding Encoding, const char* Buf, std::size_t Len);

// A request target (a path, or a whole URL through a proxy) as it goes on the request line,
// written as browsers write it: control bytes, the blank, DEL, every byte above 0x7E and the
// characters " < > \ ^ ` { | } become "%XX" (upper-case hex); CR and LF, which could only
// split the line, are left out. Everything else stays, a "%" included, so that an existing
// "%XX" is not encoded twice.
std::string EncodeRequestTarget(std::string_view target);

// The wait a "Retry-After" line of `head` (response head lines, as ResponseHead holds them)
// asks for, when it is a number of seconds; nothing without one, or for a date.
std::optional<std::chrono::seconds> RetryAfter(const std::vector<std::string>& head);

} // namespace vornak::net
