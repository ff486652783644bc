/*
 * Checks the transfer progress label built from bytes received and announced length against a
 * table, naming each row so that a failing one identifies itself.
 */
#include "net/TransferProgress.h"

#include <gtest/gtest.h>

#include <cstdint>

using vornak::net::ProgressLabel;

namespace {

TEST(TransferProgress, LabelForReceivedOfLength) {
    // Lengths above 9999 show in whole Kb and percents truncate: 5000 of 20480 gives 24% of 20 Kb,
    // 1 of 10000 gives 0% of 9 Kb; an exactly reached length gives an empty label, and -1 means
    // unknown.
    const struct {
        const char* name;
        std::int64_t received, length;
        const char* label;
    } rows[] = {
        {"KilobytesAbove9999", 5000, 20480, "24% of 20 Kb"},
        {"PercentTruncated", 1, 10000, "0% of 9 Kb"},
        {"BytesUpTo9999", 9998, 9999, "99% of 9999 bytes"},
        {"QuarterInBytes", 50, 200, "25% of 200 bytes"},
        {"WholeBodyIsEmpty", 100, 100, ""},
        {"EmptyBodyWhole", 0, 0, ""},
        {"MorePastAnnouncedZero", 10, 0, "0% of 0 bytes"},
        {"MorePastAnnouncedLength", 300, 200, "150% of 200 bytes"},
        {"UnknownLength", 7, -1, "(Unknown size)"},
        {"UnknownLengthNothingYet", 0, -1, "(Unknown size)"},
        {"LargeBody", std::int64_t(3) << 30, std::int64_t(4) << 30, "75% of 4194304 Kb"},
    };
    for (const auto& r : rows)
        EXPECT_EQ(ProgressLabel(r.received, r.length), r.label) << r.name;
}

} // namespace
