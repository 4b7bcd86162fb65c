/*
 * Tests the Firebird client layer in two halves: text functions that need no server (named
 * parameters, connection targets, Windows-1252 conversion, script splitting), then tests on the
 * FirebirdServer fixture. The server tests work through one chain: a database gives an attachment,
 * a transaction starts on it, a statement is prepared in the transaction, and a cursor reads the
 * result. Each link is built from the one before, so the locals are declared in that order and
 * destroyed in reverse. Where a test checks what was kept, it commits or ends the writing
 * transaction first and reads in another.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <memory>

#include <ibase.h>

#include "data/FbClient.h"
#include "platform/data/DataPacket.h"
#include "platform/text/DateUtils.h"
#include "platform/data/MemDataSet.h"
#include "tests/core/TempFolder.h"
#include "tests/data/FirebirdFixture.h"

namespace qn {
namespace {

using test::FbTestDatabase;
using test::FbTestServer;
using test::FirebirdServer;

// ---- named parameters (no server) ---------------------------------------------------------

struct ParamCase {
    const char *sql;
    const char *rewritten;
    // One entry per placeholder, in the order of the text. A name used twice appears twice, and a
    // plain "?" has an empty name, so the index here is the position of the bound value.
    std::vector<std::string> names;
};

class NamedParams : public ::testing::TestWithParam<ParamCase> {};

TEST_P(NamedParams, AreReplacedOutsideLiteralsAndComments) {
    const auto &c = GetParam();
    const FbParsedSql parsed = ParseNamedParams(c.sql);
    EXPECT_EQ(parsed.Sql, c.rewritten);
    EXPECT_EQ(parsed.ParamNames, c.names);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, NamedParams,
    ::testing::Values(
        ParamCase{"update T set A= :A\n,\nB= :B WHERE \n(ID= :#ID)",
                  "update T set A= ?\n,\nB= ? WHERE \n(ID= ?)",
                  {"A", "B", "#ID"}},
        ParamCase{"select ':X', \"a:b\" from T where C = :C", "select ':X', \"a:b\" from T where C = ?", {"C"}},
        ParamCase{"select 'it''s :X' from T where C=:c_1$", "select 'it''s :X' from T where C=?", {"c_1$"}},
        ParamCase{"select 1 -- :skipped\nfrom T where /* :no */ A=:yes",
                  "select 1 -- :skipped\nfrom T where /* :no */ A=?",
                  {"yes"}},
        ParamCase{"select q'{a ' :in}' from T where A=:A", "select q'{a ' :in}' from T where A=?", {"A"}},
        ParamCase{"select * from T where A = ? and B = :B and C = :A",
                  "select * from T where A = ? and B = ? and C = ?",
                  {"", "B", "A"}},
        ParamCase{"select a: from T where x = ':", "select a: from T where x = ':", {}},
        ParamCase{"select * from T /* unterminated :X", "select * from T /* unterminated :X", {}}));

// The target gains a part with each setting: without a host it is the bare path, with a host
// "host:path", and a port is added after a slash only once it is set. An IPv6 host goes in
// brackets, since its own colons would otherwise run into the one before the path.
TEST(FbConnectParams, TargetNamesHostPortAndPath) {
    FbConnectParams p;
    p.Database = "/data/a.fdb";
    EXPECT_EQ(p.Target(), "/data/a.fdb");
    p.Host = "127.0.0.1";
    EXPECT_EQ(p.Target(), "127.0.0.1:/data/a.fdb");
    p.Port = 3051;
    EXPECT_EQ(p.Target(), "127.0.0.1/3051:/data/a.fdb");
    p.Host = "::1";
    EXPECT_EQ(p.Target(), "[::1]/3051:/data/a.fdb");
}

struct NoneTextCase {
    std::string bytes;
    std::string text;
};

class NoneColumnTexts : public ::testing::TestWithParam<NoneTextCase> {};

// Bytes of a column without a character set: UTF-8 when valid, else Windows-1252, and a text
// read as Windows-1252 gives its own bytes back.
TEST_P(NoneColumnTexts, ReadAsUtf8OrWindows1252AndBack) {
    EXPECT_EQ(FbNoneText(GetParam().bytes), GetParam().text);
    // A text equal to its bytes was valid UTF-8 and never went through Windows-1252, so the way
    // back does not apply: "café" stored as C3 A9 would come back as the single byte E9.
    if (GetParam().bytes != GetParam().text) {
        EXPECT_EQ(FbWindows1252Bytes(GetParam().text), GetParam().bytes);
    }
}

// One bad sequence makes the whole text Windows-1252. ED A0 80 encodes a surrogate, which UTF-8
// forbids, so its three bytes are read one by one; F0 9F 98 is an emoji cut before its fourth
// byte. 81 and 8D have no character in Windows-1252 and become the control characters U+0081 and
// U+008D, which lets them return to the same bytes.
INSTANTIATE_TEST_SUITE_P(Texts, NoneColumnTexts,
                         ::testing::Values(NoneTextCase{"caf\xC3\xA9", "café"}, NoneTextCase{"caf\xE9", "café"},
                                           NoneTextCase{"\x80 \x93ok\x94 \x96", "€ “ok” –"},
                                           NoneTextCase{"\x81\x8D", "\xC2\x81\xC2\x8D"},
                                           NoneTextCase{"\xC3\x28", "\xC3\x83("},
                                           NoneTextCase{"\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xE2\x82\xAC"},
                                           NoneTextCase{"\xF0\x9F\x98\x80", "😀"},
                                           NoneTextCase{"\xF0\x9F\x98", "\xC3\xB0\xC5\xB8\xCB\x9C"}));

// A character that Windows-1252 lacks makes the whole conversion return no value instead of a
// substitute such as "?", so a caller can tell that the text would not survive.
TEST(NoneColumnBytes, TextsWithoutAWindows1252FormHaveNone) {
    EXPECT_FALSE(FbWindows1252Bytes("日本").has_value());
    EXPECT_FALSE(FbWindows1252Bytes("😀").has_value());
    EXPECT_EQ(FbWindows1252Bytes("plain"), std::optional<std::string>("plain"));
}

// The semicolons in the comment and in the literal do not split, and the comment does not reach
// the next part. The "set term" lines are used up by the splitter and give no part of their own.
// Under "^" the procedure keeps its inner semicolon, and the last statement counts without a
// terminator, which makes four parts.
TEST(SqlScript, SplitsAtTheTerminatorSetTermChanges) {
    const auto parts = test::SplitSqlScript("create table A (X int); -- a; comment\n"
                                            "insert into A values (';');\n"
                                            "set term ^ ;\n"
                                            "create procedure P as begin x = 1; end^\n"
                                            "set term ; ^\n"
                                            "select 1 from rdb$database");
    ASSERT_EQ(parts.size(), 4u);
    EXPECT_EQ(parts[1], "insert into A values (';')");
    EXPECT_EQ(parts[2], "create procedure P as begin x = 1; end");
    EXPECT_EQ(parts[3], "select 1 from rdb$database");
}

// ---- against the server -------------------------------------------------------------------

template <class F> std::intptr_t codeOf(F &&action) {
    try {
        action();
    } catch (const EFirebirdError &e) {
        return e.Code();
    }
    // Reached only when the action raised nothing. An exception of another type is not caught here
    // and fails the test that called.
    return -1;
}

TEST_F(FirebirdServer, LoginDatabaseListsItsCompanies) {
    std::string script = test::ReadTestFile("tests/data/firebird/login.sql");
    // The account path is plain data here: it only comes back as part of connection_url, and
    // nothing in this test attaches to it.
    script = test::ReplaceAll(script, "{{ACCOUNT_DB}}", "/nowhere/account.fdb");
    script = test::ReplaceAll(script, "{{FB_PASSWORD}}", "secret");
    FbTestDatabase login(*server_, "login", script);
    FbAttachment att = login.Attach();
    FbTransaction tra(att);
    FbStatement stmt(tra, "select DI.ALIAS, U.RAGIONE_SOCIALE, DI.connection_url, DI.fb_user from DB_INFO DI"
                          " inner join USERS U on DI.FK_USERS = U.PK_ID where upper(DI.ALIAS) = upper(:ALIAS)");
    // The parameter is written :ALIAS in the statement and set as "alias": names match without
    // regard to case. The value "beta" finds "Beta" for a different reason, the upper() on both
    // sides of the SQL comparison.
    stmt.SetParam("alias", std::string("beta"));
    FbCursor cursor = stmt.Open(tra);
    ASSERT_TRUE(cursor.Next());
    EXPECT_EQ(cursor.AsString(0), "Beta");
    EXPECT_EQ(cursor.AsString(1), "Beta S.p.A.");
    EXPECT_EQ(cursor.AsString(2), "jdbc:firebirdsql:127.0.0.1/3050:/nowhere/account.fdb");
    EXPECT_EQ(cursor.AsString(3), "SYSDBA");
    EXPECT_FALSE(cursor.Next());
}

TEST_F(FirebirdServer, EveryColumnTypeRoundTrips) {
    auto db = account();
    FbAttachment att = db->Attach();
    // 50,000 "x" are 10,000 groups of five, each replaced by 12 bytes of UTF-8, so the memo has
    // 120,000 bytes. This and the 70,000 byte blob are both longer than the 65,535 bytes a single
    // blob segment can carry, so they have to be written and read in several pieces.
    const std::string memo = test::ReplaceAll(std::string(50000, 'x'), "xxxxx", "Perché ☃\n");
    TBytes blob(70000);
    // 7 has no common factor with 256, so the pattern goes through every byte value, zero
    // included, before it repeats.
    for (std::size_t i = 0; i < blob.size(); ++i)
        blob[i] = static_cast<std::uint8_t>(i * 7);
    const double stamp = EncodeDateTime({2026, 12, 18, 1, 2, 3, 456});
    // Day 0 is 30 December 1899. For a negative value the whole part counts days back while the
    // fraction still counts forward within the day: -1 is the 29th and .25 is six in the morning.
    const double oldStamp = -1.25; // 29 December 1899, 06:00
    {
        FbTransaction tra(att);
        FbStatement ins(tra, "insert into KEYED (ID, F_SMALLINT, F_INTEGER, F_BIGINT, F_NUMERIC, F_DECIMAL, F_FLOAT,"
                             " F_DOUBLE, F_CHAR, F_VARCHAR, F_DATE, F_TIME, F_TIMESTAMP, F_BOOLEAN, F_MEMO, F_BLOB)"
                             " values (:ID, :S, :I, :B, :N, :D, :F, :DB, :C, :V, :DT, :T, :TS, :BO, :M, :BL)");
        ins.SetParam("ID", std::int64_t{50});
        ins.SetParam("S", std::int64_t{-32768});
        ins.SetParam("I", std::int64_t{2147483647});
        ins.SetParam("B", std::numeric_limits<std::int64_t>::min());
        // Decimals are given as text so that no double comes between: -1234567890123.45 is stored
        // as the integer -123456789012345 at scale 2. The next value is the largest 64-bit integer
        // at scale 4, the upper edge of its column.
        ins.SetParam("N", std::string("-1234567890123.45"));
        ins.SetParam("D", std::string("922337203685477.5807"));
        ins.SetParam("F", 1.5);
        ins.SetParam("DB", 0.1);
        ins.SetParam("C", std::string("àé"));
        ins.SetParam("V", std::string("  Perché ☃  "));
        ins.SetParam("DT", TDateTime(EncodeDate(1850, 6, 15)));
        ins.SetParam("T", TDateTime(EncodeTime(23, 59, 58, 123)));
        ins.SetParam("TS", TDateTime(stamp));
        ins.SetParam("BO", false);
        ins.SetParam("M", memo);
        ins.SetParam("BL", blob);
        ins.Execute(tra);
        EXPECT_EQ(ins.RowsAffected(), 1u);
        FbStatement ins2(tra, "insert into KEYED (ID, F_DECIMAL, F_TIMESTAMP, F_BOOLEAN) values (51, :D, :TS, true)");
        // TCurrency holds a count of ten-thousandths, so -123456789 reads back as -12345.6789.
        ins2.SetParam("D", TCurrency{-123456789});
        ins2.SetParam("TS", TDateTime(oldStamp));
        ins2.Execute(tra);
        tra.Commit();
    }
    FbTransaction tra(att);
    FbStatement sel(tra, "select * from KEYED where ID >= 50 order by ID");
    FbCursor cursor = sel.Open(tra);
    ASSERT_TRUE(cursor.Next());
    // In the column order of the table, because the query selects "*". Times show four decimals,
    // so 123 milliseconds read ".1230".
    const std::vector<std::string> text = {"50",
                                           "-32768",
                                           "2147483647",
                                           "-9223372036854775808",
                                           "-1234567890123.45",
                                           "922337203685477.5807",
                                           "1.5",
                                           "0.1",
                                           "àé",
                                           "  Perché ☃  ",
                                           "1850-06-15",
                                           "23:59:58.1230",
                                           "2026-12-18 01:02:03.4560",
                                           "false"};
    for (std::size_t i = 0; i < text.size(); ++i)
        EXPECT_EQ(cursor.AsString(static_cast<int>(i)), text[i]) << cursor.Column(static_cast<int>(i)).Name;
    EXPECT_EQ(cursor.AsString(14), memo);
    EXPECT_EQ(cursor.AsBytes(15), blob);
    EXPECT_TRUE(cursor.IsNull(16) == false); // QTY took its default
    EXPECT_EQ(std::get<std::int64_t>(cursor.Value(3)), std::numeric_limits<std::int64_t>::min());
    // The scaled integer is the stored number without its decimal point: 922337203685477.5807 at
    // scale 4 is exactly the 64-bit maximum.
    EXPECT_EQ(cursor.AsScaledInt64(5), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(std::get<TDecimal>(cursor.Value(4)).Unscaled, -123456789012345);
    EXPECT_EQ(std::get<TDecimal>(cursor.Value(4)).Scale, 2);
    EXPECT_EQ(std::get<TDecimal>(cursor.Value(5)).Unscaled, std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(std::get<double>(cursor.Value(7)), 0.1);
    EXPECT_EQ(std::get<TDateTime>(cursor.Value(10)).value, EncodeDate(1850, 6, 15));
    EXPECT_DOUBLE_EQ(std::get<TDateTime>(cursor.Value(11)).value, EncodeTime(23, 59, 58, 123));
    const DateParts parts = DecodeDateTime(std::get<TDateTime>(cursor.Value(12)).value);
    EXPECT_EQ(std::tie(parts.year, parts.month, parts.day, parts.hour, parts.minute, parts.second, parts.msec),
              std::make_tuple(2026, 12, 18, 1, 2, 3, 456));
    EXPECT_EQ(std::get<bool>(cursor.Value(13)), false);
    EXPECT_EQ(std::get<std::string>(cursor.Value(14)), memo);
    EXPECT_EQ(std::get<TBytes>(cursor.Value(15)), blob);

    ASSERT_TRUE(cursor.Next());
    EXPECT_EQ(cursor.AsString(5), "-12345.6789");
    // A quarter of a day is exact in binary, so this can be compared for equality where the time
    // of day above is compared with a tolerance.
    EXPECT_EQ(std::get<TDateTime>(cursor.Value(12)).value, oldStamp);
    EXPECT_EQ(cursor.AsString(12), "1899-12-29 06:00:00.0000");
    EXPECT_TRUE(cursor.IsNull(1));
    // A null memo has no value in the variant but reads as an empty text through AsString. Only
    // IsNull or Value tells null from empty.
    EXPECT_TRUE(std::holds_alternative<std::monostate>(cursor.Value(14)));
    EXPECT_EQ(cursor.AsString(14), "");
    EXPECT_FALSE(cursor.Next());
}

// The product of two NUMERIC(18,10) has scale 20 and compares by its value; a decimal past 64
// bits goes to the server as its digits, which it converts exactly or refuses, never cut short.
TEST_F(FirebirdServer, DecimalsPastSixtyFourBitsTravelByTheirDigits) {
    auto db = account();
    FbAttachment att = db->Attach();
    FbTransaction tra(att);
    FbStatement product(tra, "select cast(0.15 as numeric(18,10)) * cast(0.25 as numeric(18,10)) from rdb$database");
    FbCursor cursor = product.Open(tra);
    ASSERT_TRUE(cursor.Next());
    const TDecimal value = std::get<TDecimal>(cursor.Value(0));
    EXPECT_EQ(value.Scale, 20);
    // 0.15 times 0.25 is 0.0375, which is 375 at scale 4 and 375 followed by 16 zeros at scale 20.
    // Equality has to look past the scales.
    EXPECT_EQ(value, (TDecimal{375, 4}));
    // Bringing the 64-bit maximum to scale 20 would need about 9.2e38, more than a signed 128-bit
    // integer can hold, so these two comparisons cannot be settled by scaling one side up.
    EXPECT_LT(value, (TDecimal{std::numeric_limits<std::int64_t>::max(), 0}));
    EXPECT_GT(value, (TDecimal{std::numeric_limits<std::int64_t>::min(), 0}));
    cursor.Close();

    // 10^11 times 10^11 is 10^22, beyond 64 bits. With 5 added and scale 2 it is 10^20 and five
    // hundredths; the cast to varchar makes the server send back the digits it received.
    const TDecimal::Int e22 = TDecimal::Int(100000000000) * 100000000000;
    FbStatement echo(tra, "select cast(:D as varchar(60)) from rdb$database");
    echo.SetParam("D", TDecimal{e22 + 5, 2});
    FbCursor digits = echo.Open(tra);
    ASSERT_TRUE(digits.Next());
    EXPECT_EQ(digits.AsString(0), "100000000000000000000.05");
    digits.Close();

    FbStatement upd(tra, "update KEYED set F_DECIMAL = :D where ID = 1");
    // 10^20 is far above the 922337203685477.5807 that F_DECIMAL can hold, so the server refuses
    // the update and the client passes that on as an exception.
    upd.SetParam("D", TDecimal{e22, 2});
    EXPECT_THROW(upd.Execute(tra), EFirebirdError);
}

TEST_F(FirebirdServer, NullAndRepeatedNamesBindEveryOccurrence) {
    auto db = account();
    FbAttachment att = db->Attach();
    FbTransaction tra(att);
    FbStatement upd(tra, "update KEYED set F_VARCHAR = :V, F_MEMO = :V, F_INTEGER = :N where ID = :#ID");
    // The list keeps both uses of V, while a single SetParam("v") below fills the two of them. A
    // parameter that is never set is sent as null, and a name that is not in the statement raises
    // an error.
    ASSERT_EQ(upd.ParamNames(), (std::vector<std::string>{"V", "V", "N", "#ID"}));
    upd.SetParam("v", std::string("doppio"));
    upd.SetParam("#id", std::int64_t{1});
    upd.Execute(tra); // N stays null
    EXPECT_EQ(upd.RowsAffected(), 1u);
    EXPECT_THROW(upd.SetParam("MISSING", std::int64_t{1}), EFirebirdError);
    tra.Commit();
    // coalesce turns the null that N left in F_INTEGER into -1, which would otherwise make the
    // whole concatenation null.
    EXPECT_EQ(
        scalar(att, "select F_VARCHAR || '/' || F_MEMO || '/' || coalesce(F_INTEGER, -1) from KEYED where ID = 1"),
        "doppio/doppio/-1");
}

TEST_F(FirebirdServer, RollbackAndADroppedTransactionLeaveNothing) {
    auto db = account();
    FbAttachment att = db->Attach();
    {
        FbTransaction tra(att);
        // The temporary statement lives until the end of this full expression, which is long
        // enough for Execute.
        FbStatement(tra, "insert into KEYED (ID) values (60)").Execute(tra);
        tra.Rollback();
        EXPECT_FALSE(tra.Active());
    }
    {
        FbTransaction tra(att);
        FbStatement(tra, "insert into KEYED (ID) values (61)").Execute(tra);
        // dropped while active
    }
    // The count is read through a second attachment, after the first transaction was rolled back
    // and the second was destroyed without a commit, so it sees only what was really stored.
    FbAttachment other = db->Attach();
    EXPECT_EQ(scalar(other, "select count(*) from KEYED where ID in (60, 61)"), "0");
}

TEST_F(FirebirdServer, PrimaryKeyColumnsInKeyOrder) {
    auto db = account();
    FbAttachment att = db->Attach();
    FbTransaction tra(att);
    EXPECT_EQ(FbPrimaryKeyColumns(tra, "KEYED"), std::vector<std::string>{"ID"});
    EXPECT_EQ(FbPrimaryKeyColumns(tra, "COMPOSITE"), (std::vector<std::string>{"CODE", "LINE_NO"}));
    // A table without a primary key and a table that does not exist both give an empty list. A
    // caller cannot tell them apart by this result.
    EXPECT_EQ(FbPrimaryKeyColumns(tra, "KEYLESS"), std::vector<std::string>{});
    EXPECT_EQ(FbPrimaryKeyColumns(tra, "NO_SUCH_TABLE"), std::vector<std::string>{});
}

TEST_F(FirebirdServer, ColumnsNameTheirOriginTableAndColumn) {
    auto db = account();
    FbAttachment att = db->Attach();
    FbTransaction tra(att);
    FbStatement stmt(
        tra, "select K.F_VARCHAR as V, D.DESCRIZIONE, 1 + 1 as X from KEYED K join DETAIL D on D.KEYED_ID = K.ID");
    // The columns are known once the statement is constructed, before any Open. Name is the alias
    // the query gives, Relation and Field the table and column behind it; a computed column such
    // as 1 + 1 has no relation.
    const auto &c = stmt.Columns();
    ASSERT_EQ(c.size(), 3u);
    EXPECT_EQ(std::tie(c[0].Name, c[0].Relation, c[0].Field),
              std::make_tuple(std::string("V"), std::string("KEYED"), std::string("F_VARCHAR")));
    EXPECT_EQ(std::tie(c[1].Name, c[1].Relation, c[1].Field),
              std::make_tuple(std::string("DESCRIZIONE"), std::string("DETAIL"), std::string("DESCRIZIONE")));
    EXPECT_EQ(c[2].Relation, "");
    EXPECT_EQ(c[2].Name, "X");
}

TEST_F(FirebirdServer, ResultFillsAMemoryDataSetWithFieldTypes) {
    auto db = account();
    FbAttachment att = db->Attach();
    FbTransaction tra(att);
    // Both K.* and D.ID bring a column called ID. Field names in the dataset are unique, so the
    // second one becomes ID_1.
    FbStatement stmt(tra, "select K.*, D.ID from KEYED K left join DETAIL D on D.KEYED_ID = K.ID order by K.ID, D.ID");
    FbCursor cursor = stmt.Open(tra);
    TMemDataSet ds;
    FbFillDataSet(cursor, ds);
    EXPECT_EQ(ds.RecordCount(), 4);
    const std::vector<std::tuple<const char *, TFieldType, int>> expected = {
        {"ID", TFieldType::ftInteger, 0},           {"F_SMALLINT", TFieldType::ftSmallint, 0},
        {"F_BIGINT", TFieldType::ftLargeint, 0},    {"F_NUMERIC", TFieldType::ftBCD, 18},
        {"F_DECIMAL", TFieldType::ftBCD, 18},       {"F_FLOAT", TFieldType::ftSingle, 0},
        {"F_CHAR", TFieldType::ftString, 10},       {"F_VARCHAR", TFieldType::ftString, 100},
        {"F_DATE", TFieldType::ftDate, 0},          {"F_TIME", TFieldType::ftTime, 0},
        {"F_TIMESTAMP", TFieldType::ftDateTime, 0}, {"F_BOOLEAN", TFieldType::ftBoolean, 0},
        {"F_MEMO", TFieldType::ftMemo, 0},          {"F_BLOB", TFieldType::ftBlob, 0},
        {"ID_1", TFieldType::ftInteger, 0}};
    for (const auto &[name, type, size] : expected) {
        const TField *f = ds.FindField(name);
        ASSERT_NE(f, nullptr) << name;
        EXPECT_EQ(f->DataType(), type) << name;
        EXPECT_EQ(f->Size(), size) << name;
    }
    ds.First();
    // The server pads a CHAR with blanks to its declared length; the dataset holds the text
    // without them.
    EXPECT_EQ(ds.FieldByName("F_CHAR").AsString(), "uno");
    EXPECT_EQ(ds.FieldByName("F_NUMERIC").AsFloat(), 1.25);
    EXPECT_EQ(ds.FieldByName("F_MEMO").AsString(), "nota uno");
    EXPECT_EQ(ds.FieldByName("F_BLOB").AsBytes(), (TBytes{0x00, 0xFF, 0x10}));
    EXPECT_EQ(ds.FieldByName("ID_1").AsInteger(), 1);
}

TEST_F(FirebirdServer, DataPacketMarksTheKeyByOriginColumnAndKeepsScales) {
    auto db = account();
    FbAttachment att = db->Attach();
    FbTransaction tra(att);
    FbStatement stmt(tra, "select C.CODE as K1, C.LINE_NO, C.VALUE_TEXT, K.F_NUMERIC, K.F_DECIMAL"
                          " from COMPOSITE C join KEYED K on K.ID = C.LINE_NO order by C.CODE, C.LINE_NO");
    FbCursor cursor = stmt.Open(tra);
    // Key columns are matched by the table column they come from and not by the name in the
    // result, so CODE is marked even though the query calls it K1. The scales travel as Decimals:
    // 1.25 arrives as 125 at scale 2.
    const TDataPacket packet = FbReadDataPacket(cursor, FbPrimaryKeyColumns(tra, "COMPOSITE"));
    ASSERT_EQ(packet.Fields.size(), 5u);
    std::vector<bool> inKey;
    for (const auto &f : packet.Fields)
        inKey.push_back((f.ProvFlags & ppfInKey) != 0);
    EXPECT_EQ(inKey, (std::vector<bool>{true, true, false, false, false}));
    EXPECT_EQ(packet.Fields[0].Name, "K1");
    EXPECT_TRUE(packet.Fields[0].Required);
    EXPECT_EQ(packet.Fields[3].Decimals, 2);
    EXPECT_EQ(packet.Fields[4].Decimals, 4);
    ASSERT_EQ(packet.Rows.size(), 3u);
    EXPECT_EQ(packet.Rows[2].Values[0], TPacketValue(TFieldValue(std::string("B"))));
    EXPECT_EQ(packet.Rows[0].Values[3], TPacketValue(TFieldValue(TDecimal{125, 2})));
}

TEST_F(FirebirdServer, FailuresCarryTheServersCodeAndMessage) {
    auto db = account();
    EXPECT_EQ(codeOf([&] {
                  FbConnectParams p = db->Params();
                  p.Password += "x";
                  FbAttachment::Attach(p);
              }),
              isc_login);
    FbAttachment att = db->Attach();
    FbTransaction tra(att);
    // Preparing happens in the constructor, so an unknown table fails there and no Execute is
    // needed.
    EXPECT_EQ(codeOf([&] { FbStatement(tra, "select * from NO_SUCH_TABLE"); }), isc_dsql_error);
    try {
        FbStatement(tra, "update KEYED set QTY = -1 where ID = 1").Execute(tra);
        FAIL() << "the check constraint let the update through";
    } catch (const EFirebirdError &e) {
        EXPECT_EQ(e.Code(), isc_check_constraint);
        EXPECT_NE(std::string(e.what()).find("CHK_KEYED_QTY"), std::string::npos) << e.what();
    }
    // Ends the transaction of the refused update before QTY is read again, which shows that the 5
    // was left alone.
    tra.Rollback();
    EXPECT_EQ(scalar(att, "select QTY from KEYED where ID = 1"), "5");
}

TEST_F(FirebirdServer, SettingsProceduresAndGeneratorTakeBoundValues) {
    auto db = account();
    FbAttachment att = db->Attach();
    {
        FbTransaction tra(att);
        // Name and value are bound, so the quotes and the semicolon in them are stored as
        // characters and never become part of the SQL text.
        FbStatement set(tra, "execute procedure SET_IMPOSTAZIONE(:C, :V, 'STRING')");
        set.SetParam("C", std::string("O'Brien; drop table KEYED"));
        set.SetParam("V", std::string("valore 'quotato'"));
        set.Execute(tra);
        tra.Commit();
    }
    FbTransaction tra(att);
    FbStatement get(tra, "select RESULT from GET_IMPOSTAZIONE(:C, :D, :K)");
    // One prepared statement serves all the reads. The cursor is local to the lambda, so it is
    // gone before the next call binds new values and opens again.
    auto read = [&](std::string name, std::string def, std::string kind) {
        get.SetParam("C", name);
        get.SetParam("D", def);
        get.SetParam("K", kind);
        FbCursor cursor = get.Open(tra);
        EXPECT_TRUE(cursor.Next());
        return cursor.IsNull(0) ? std::string("(null)") : cursor.AsString(0);
    };
    EXPECT_EQ(read("O'Brien; drop table KEYED", "x", "STRING"), "valore 'quotato'");
    // A stored setting wins over the default (3, not 1), an unknown name gives the default (42),
    // and the numeric setting VUOTA_NUMERICA gives null and not the 7 that was passed.
    EXPECT_EQ(read("NUMERO_COPIE", "1", "NUMERIC"), "3");
    EXPECT_EQ(read("NON_ESISTE", "42", "NUMERIC"), "42");
    EXPECT_EQ(read("VUOTA_NUMERICA", "7", "NUMERIC"), "(null)");

    // gen_id with 0 reads the generator without moving it, and with 1 it advances and returns the
    // new value: 100, 101, then 101 again.
    EXPECT_EQ(scalar(att, "select gen_id(GEN_KEYED_ID, 0) from rdb$database"), "100");
    EXPECT_EQ(scalar(att, "select gen_id(GEN_KEYED_ID, 1) from rdb$database"), "101");
    EXPECT_EQ(scalar(att, "select gen_id(GEN_KEYED_ID, 0) from rdb$database"), "101");
}

TEST_F(FirebirdServer, EmbeddedEngineOpensAFileInThisProcess) {
    test::TempFolder folder;
    FbConnectParams p;
    // No host is set, so the target is the bare path and the client library opens the file itself.
    // The folder is declared first and so outlives the attachments to the file in it.
    p.Database = folder / "embedded.fdb";
    p.User = "SYSDBA";
    p.CharacterSet = "UTF8";
    {
        // The block ends the creating attachment before the file is attached again, so the second
        // one reads what was really written.
        FbAttachment att = FbAttachment::CreateDatabase(p);
        test::RunSqlScript(att, "create table E (ID integer not null primary key, T varchar(20));"
                                "insert into E values (1, 'incorporato');");
    }
    FbAttachment att = FbAttachment::Attach(p);
    EXPECT_EQ(scalar(att, "select T from E where ID = 1"), "incorporato");
    // Dropping the database also ends the attachment and removes the file.
    att.DropDatabase();
    EXPECT_FALSE(att.Connected());
    EXPECT_FALSE(std::filesystem::exists(p.Database));
}

} // namespace
} // namespace qn
