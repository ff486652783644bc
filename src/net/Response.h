#pragma once
// Response: what one answer left, read by the owner of the request during and after it. An HTTP
// client fills one as the answer arrives (THttpCli::response()); a transfer (net/Exchange.h)
// keeps its own once it has ended.

#include <cstdint>
#include <string>
#include <vector>

namespace vornak::net {

struct Response {
    int code = 0;            // status code (a local failure sets 404, see doneError)
    std::string reason;      // the status line's reason, or the local failure's text
    std::string contentType; // lower-cased
    // The URL asked for, then each relocation's: the address the document came from.
    std::string location;
    bool relocated = false; // at least one relocation was followed
    // Content-Length of the answer as the owner sees it: -1 when none came (and for a chunked
    // answer); a relocation answer's until the next head replaces it.
    std::int64_t bodyLength = -1;
    // Content-Length of the answer now arriving, -1 when its head named none: where its body
    // ends.
    std::int64_t contentLength = -1;
    // Body bytes as they came (framing and compression included), and bytes of the document
    // itself as the owner receives them.
    std::int64_t received = 0;
    std::int64_t decoded = 0;
    std::vector<std::string> head;           // every non-empty head line of every hop, in order
    std::vector<std::string> cookies;        // the Set-Cookie values, in order (every hop)
    std::vector<std::string> authChallenges; // the WWW-Authenticate values, in order
    std::string acceptRanges;
    std::uint16_t doneError = 0; // 0: the answer came whole, whatever its status

    bool ok() const { return doneError == 0; }
    friend bool operator==(const Response&, const Response&) = default;
};

} // namespace vornak::net
