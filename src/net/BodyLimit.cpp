#include "net/BodyLimit.h"

#include "net/HttpCli.h"

namespace vornak::net {

bool overBodyLimit(const THttpCli& client, std::int64_t limit) {
    return client.DecodedCount() > limit || client.BodyLength() > limit;
}

std::string bodyTooLargeLine(std::int64_t limit, const std::string& url) {
    return "Body too large (over " + std::to_string(limit) + " bytes), request ended:  " + url;
}

} // namespace vornak::net
