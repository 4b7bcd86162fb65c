/*
 * Checks PercentEncode byte by byte: unreserved ASCII stays, and the other bytes tried, NUL and
 * invalid UTF-8 included, become %XX in uppercase.
 */
#include <gtest/gtest.h>

#include "platform/net/PercentEncoding.h"

namespace qn {
namespace {

TEST(PercentEncoding, KeepsOnlyUnreservedCharacters) {
    EXPECT_EQ(PercentEncode("Az09-._~"), "Az09-._~");
    EXPECT_EQ(PercentEncode("a b&c=d#e+f%g/h?"), "a%20b%26c%3Dd%23e%2Bf%25g%2Fh%3F");
    EXPECT_EQ(PercentEncode("è\n"), "%C3%A8%0A");
    EXPECT_EQ(PercentEncode(std::string("\0\xFF", 2)), "%00%FF");
    EXPECT_EQ(PercentEncode(""), "");
}

} // namespace
} // namespace qn
