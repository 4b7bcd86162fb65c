#include <gtest/gtest.h>

#include "data/SqlText.h"
#include "platform/Exceptions.h"

namespace qn {
namespace {

TEST(SqlText, QuotedValuesCannotEndTheirLiteral) {
    EXPECT_EQ(QuotedSQLString(""), "''");
    EXPECT_EQ(QuotedSQLString("O'Brien"), "'O''Brien'");
    EXPECT_EQ(QuotedSQLString("x' or '1'='1"), "'x'' or ''1''=''1'");
    EXPECT_EQ(QuotedSQLString("''"), "''''''");
    EXPECT_EQ(QuotedSQLString("città"), "'città'");
}

TEST(SqlText, QuotedNamesCannotEndTheirQuotes) {
    EXPECT_EQ(QuotedSQLName("Sales Data"), "\"Sales Data\"");
    EXPECT_EQ(QuotedSQLName("MixedCase"), "\"MixedCase\"");
    EXPECT_EQ(QuotedSQLName("ORDER"), "\"ORDER\"");
    EXPECT_EQ(QuotedSQLName("Say \"hi\""), "\"Say \"\"hi\"\"\"");
    EXPECT_EQ(QuotedSQLName("A\"; drop table T; --"), "\"A\"\"; drop table T; --\"");
}

TEST(SqlText, IdentifiersArePlainNames) {
    for (const char *good : {"A", "_x", "GEN_ID$2", "t1"})
        EXPECT_TRUE(IsSQLIdentifier(good)) << good;
    for (const char *bad : {"", "1A", "$A", "A B", "A;", "A-B", "\"A\"", "città", "A\n"})
        EXPECT_FALSE(IsSQLIdentifier(bad)) << bad;
    EXPECT_THROW(CheckSQLIdentifier("A); drop table T; --"), EArgumentException);
    EXPECT_NO_THROW(CheckSQLIdentifier("GEN_ORDERS"));
}

} // namespace
} // namespace qn
