#pragma once
// The scheme and host rules every part of the program applies to a URL's text: whether it
// names an http or https address, where its host begins, its site and its host. A URL here is
// plain text as typed or found; the scheme's letters may be in any case. The HTTP client's
// own parsing (ParseURL, SiteOf) is in HttpEncodings.h and HttpCli.h.

#include <cstddef>
#include <string>
#include <string_view>

namespace vornak::net {

// Whether `url` begins with "http://", or with "https://", letters in any case.
bool IsHttpUrl(std::string_view url);
bool IsHttpsUrl(std::string_view url);

// Whether `url` is an address the program fetches: http://, or https:// with `secureSites`.
bool IsFetchedUrl(std::string_view url, bool secureSites);

// 8 for a URL starting "https://" (any case), 7 otherwise: where the host begins.
std::size_t SchemeLength(std::string_view url);

// The site: the URL up to the first "/" after its scheme, scheme included
// ("http://Host:81/a" -> "http://Host:81"). http://a and https://a are two sites.
std::string HostPart(std::string_view url);

// The host with its port and without its scheme: the URL without a leading "http://" or
// "https://" (any case), cut before its first "/" ("HTTP://host:81/a" -> "host:81"). A text
// without a scheme is cut the same way ("host/x" -> "host").
std::string HostAndPort(std::string_view url);

// The host alone, as the HTTP client reads it from the URL (ParseURL): what cookies are
// kept under.
std::string HostOf(const std::string& url);

} // namespace vornak::net
