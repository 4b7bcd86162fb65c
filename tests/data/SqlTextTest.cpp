/*
 * Checks how outside text is made fit for a statement: quoted as a value, quoted as a name, or
 * accepted unquoted only if it is a plain identifier.
 */
#include <gtest/gtest.h>

#include "data/SqlText.h"
#include "platform/Exceptions.h"

namespace qn {
namespace {

// Values between single quotes, names between double quotes: a quote inside is doubled, so
// nothing can end the quotes early.
TEST(SqlText, QuotedTextsCannotEndTheirQuotes) {
    // The function is part of the case, so one loop serves both ways of quoting.
    struct Case {
        std::string (*quote)(std::string_view);
        const char *text;
        const char *quoted;
    };
    const Case cases[] = {
        {QuotedSQLString, "", "''"},
        {QuotedSQLString, "O'Brien", "'O''Brien'"},
        {QuotedSQLString, "x' or '1'='1", "'x'' or ''1''=''1'"},
        {QuotedSQLString, "''", "''''''"},
        {QuotedSQLString, "città", "'città'"},
        {QuotedSQLName, "Sales Data", "\"Sales Data\""},
        {QuotedSQLName, "MixedCase", "\"MixedCase\""},
        {QuotedSQLName, "ORDER", "\"ORDER\""},
        {QuotedSQLName, "Say \"hi\"", "\"Say \"\"hi\"\"\""},
        {QuotedSQLName, "A\"; drop table T; --", "\"A\"\"; drop table T; --\""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.quote(c.text), c.quoted) << c.text;
}

TEST(SqlText, IdentifiersArePlainNames) {
    // Digits and the dollar sign are allowed after the first character only: "GEN_ID$2" passes,
    // "1A" and "$A" do not.
    for (const char *good : {"A", "_x", "GEN_ID$2", "t1"})
        EXPECT_TRUE(IsSQLIdentifier(good)) << good;
    for (const char *bad : {"", "1A", "$A", "A B", "A;", "A-B", "\"A\"", "città", "A\n"})
        EXPECT_FALSE(IsSQLIdentifier(bad)) << bad;
    // The same rule as a guard: it raises where the function above returns false.
    EXPECT_THROW(CheckSQLIdentifier("A); drop table T; --"), EArgumentException);
    EXPECT_NO_THROW(CheckSQLIdentifier("GEN_ORDERS"));
}

} // namespace
} // namespace qn
