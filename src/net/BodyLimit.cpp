/*
 * Checks a response's decoded size and announced body length against one bound, and words the line
 * given when it is passed.
 */
#include "net/BodyLimit.h"

#include "net/Response.h"

namespace vornak::net {

bool overBodyLimit(const Response& response, std::int64_t limit) {
    // Strictly greater: a body of exactly `limit` bytes passes.
    return response.decoded > limit || response.bodyLength > limit;
}

std::string bodyTooLargeLine(std::int64_t limit, const std::string& url) {
    return "Body too large (over " + std::to_string(limit) + " bytes), request ended:  " + url;
}

} // namespace vornak::net
