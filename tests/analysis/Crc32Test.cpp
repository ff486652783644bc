/*
 * Pins CrcUpdate to fixed check values, and the finished checksum's printed form to eight
 * lowercase hex digits, space-padded on the left, then a blank.
 */
#include "analysis/Crc32.h"

#include <gtest/gtest.h>

#include <cstdio>

using namespace vornak::analysis;

namespace {
std::string prefixOf(std::string_view text) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%8x ", CrcFinish(CrcUpdate(0, text)));
    return buf;
}
} // namespace

TEST(Crc32, CheckValuesAndPrintedPrefix) {
    EXPECT_EQ(CrcUpdate(0, std::string_view("abc")), 0x893BBB84u);
    EXPECT_EQ(prefixOf("abc"), "84bb3b89 ");
    EXPECT_EQ(prefixOf("http://h/pics"), " 4be1245 ");
    EXPECT_EQ(CrcUpdate(0, std::string_view("\x01", 1)), 0x01400200u) << "table entry 1";
}
