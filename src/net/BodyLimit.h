#pragma once
// How large a body may grow before its request is ended, for the crawl and the browser alike:
// what counts is the document's own size (a compressed body is bounded as it inflates, not as it
// is sent) or the length the server announces, whichever is known to be past the bound first.

#include <cstdint>
#include <string>

namespace vornak::net {

struct Response;

// The body of `response` (one arriving) is past `limit` bytes, or is announced to be.
bool overBodyLimit(const Response& response, std::int64_t limit);
// What is said when a request ends for it.
std::string bodyTooLargeLine(std::int64_t limit, const std::string& url);

} // namespace vornak::net
