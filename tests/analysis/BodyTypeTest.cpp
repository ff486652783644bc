/*
 * Table test of BodyType: a stored content type always wins, a type the client received counts
 * only when the body came from the network, and otherwise the result is empty.
 */
#include "analysis/UrlText.h"

#include <gtest/gtest.h>

using vornak::analysis::BodyType;

namespace {

TEST(BodyType, StoredTypeFirstThenWhatTheClientJustReceived) {
    const struct {
        const char* name;
        const char* stored;
        bool fromNetwork;
        const char* received;
        const char* type;
    } rows[] = {
        {"CachedWithStoredType", "image/gif", false, "text/html", "image/gif"},
        {"StoredTypeWinsOverTheClients", "image/jpeg", true, "text/html", "image/jpeg"},
        {"JustReceived", "", true, "text/html; charset=utf-8", "text/html; charset=utf-8"},
        {"CachedWithoutTypeIgnoresTheClient", "", false, "image/gif", ""},
        {"ReceivedWithoutType", "", true, "", ""},
    };
    // Each row's name labels its failing expectation.
    for (const auto& r : rows)
        EXPECT_EQ(BodyType(r.stored, r.fromNetwork, r.received), r.type) << r.name;
}

} // namespace
