// Where the Firebird provider writes a client dataset's changes: the table the server reports
// for the result's columns, by the names the catalogue holds, never a table that only looks
// like the query's text; columns of no table written are read-only; after an insert the
// dataset stands on the record the database stored. What lands is read back with isql-fb.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "data/FDProvider.h"
#include "data/IBOCDS.h"
#include "tests/data/FailureText.h"
#include "tests/data/FirebirdFixture.h"

namespace qn {
namespace {

using test::failureOf;

class FirebirdWriteTarget : public test::FirebirdServer {
  protected:
    void SetUp() override {
        FirebirdServer::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        db = std::make_unique<test::FbTestDatabase>(*server_, "write_target",
                                                    test::ReadTestFile("tests/data/firebird/write_target.sql"));
        conn = fdConnection(*db);
    }

    // A dataset that writes every post and delete at once, as windows use them.
    std::unique_ptr<TIBOCds> open(const std::string &qu, const std::string &forcedKey = "") {
        auto ds = std::make_unique<TIBOCds>();
        ds->SetKvelConnection(conn.get());
        ds->CSDAutoUpdate = true;
        ds->ForcedKeyFieldName = forcedKey;
        ds->SetCommandText(qu);
        ds->Open();
        return ds;
    }

    // The values of `expression` over the rows of `table` in `order`, joined by ",", as isql-fb
    // reads them.
    std::string rows(const std::string &table, const std::string &expression, const std::string &order) {
        return isqlValue(*db, "select '[' || coalesce(list(X, ','), '') || ']' from (select " + expression +
                                  " as X from " + table + " order by " + order + ")");
    }

    // T_TRIG's trigger gives a record posted with key 0 the generator's next value.
    static void insertWithKeyZero(TIBOCds &ds, const std::string &name) {
        ds.Append();
        ds.FieldByName("ID").SetAsInteger(0);
        ds.FieldByName("NAME").SetAsString(name);
        ds.Post();
    }

    const std::vector<std::string> &statements() const {
        return dynamic_cast<TFDProvider &>(*conn->Provider()).LastDeltaStatements();
    }

    std::unique_ptr<test::FbTestDatabase> db;
    std::unique_ptr<TKvelConnection> conn;
};

TEST_F(FirebirdWriteTarget, AQuotedNameWithABlankIsWrittenNotTheTableOfItsFirstWord) {
    auto ds = open("select * from \"Sales Data\" order by ID", "ID");
    ASSERT_TRUE(ds->Locate("ID", {TFieldValue(std::int64_t{2})}));
    ds->Edit();
    ds->FieldByName("NOTE").SetAsString("data cambiata");
    ds->Post();
    EXPECT_EQ(ds->LastPostError, "");
    ASSERT_EQ(statements().size(), 1u);
    EXPECT_EQ(statements()[0].rfind("update \"Sales Data\" set ", 0), 0u) << statements()[0];

    ASSERT_TRUE(ds->Locate("ID", {TFieldValue(std::int64_t{3})}));
    ds->Delete();
    EXPECT_EQ(statements(), std::vector<std::string>{"delete from \"Sales Data\"\n WHERE \n(\"ID\"= :#ID)"});

    EXPECT_EQ(rows("\"Sales Data\"", "ID || ':' || NOTE", "ID"), "1:data uno,2:data cambiata");
    EXPECT_EQ(rows("SALES", "ID || ':' || NOTE", "ID"), "1:sales uno,2:sales due,3:sales tre");
}

// A keyed table under names the server only takes quoted: the key is marked by the exact name,
// and edit, insert and delete land.
struct QuotedTableCase {
    const char *label;
    const char *query;
    const char *table; // as isql-fb is given it
    const char *key;
    // The field values an edit and an insert give.
    std::vector<std::pair<std::string, TFieldValue>> edit;
    std::vector<std::pair<std::string, TFieldValue>> insert;
    const char *readBack; // an expression over the table's row, read by isql-fb
    const char *expected; // readBack of the rows left, in key order
};

TFieldValue text(const char *value) { return std::string(value); }

class FirebirdQuotedNames : public FirebirdWriteTarget, public ::testing::WithParamInterface<QuotedTableCase> {};

TEST_P(FirebirdQuotedNames, EditInsertAndDeleteLand) {
    const QuotedTableCase &c = GetParam();
    auto ds = open(c.query);
    EXPECT_TRUE(ds->FieldByName(c.key).ProviderFlags & pfInKey);
    EXPECT_TRUE(ds->IsPhisicalField(c.key));
    for (const auto &[field, value] : c.edit)
        EXPECT_TRUE(ds->IsPhisicalField(field)) << field;

    ASSERT_TRUE(ds->Locate(c.key, {TFieldValue(std::int64_t{2})}));
    ds->Edit();
    for (const auto &[field, value] : c.edit)
        ds->FieldByName(field).SetValue(value);
    ds->Post();
    EXPECT_EQ(ds->LastPostError, "");

    ds->Append();
    ds->FieldByName(c.key).SetAsInteger(9);
    for (const auto &[field, value] : c.insert)
        ds->FieldByName(field).SetValue(value);
    ds->Post();
    EXPECT_EQ(ds->FieldByName(c.key).AsInteger(), 9);

    ASSERT_TRUE(ds->Locate(c.key, {TFieldValue(std::int64_t{1})}));
    ds->Delete();

    EXPECT_EQ(rows(c.table, c.readBack, "1"), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Tables, FirebirdQuotedNames,
    ::testing::Values(
        QuotedTableCase{"OrderLines",
                        "select * from \"Order Lines\" order by \"Line Id\"",
                        "\"Order Lines\"",
                        "Line Id",
                        {{"Item", text("burro")}, {"QTY", std::int64_t{7}}},
                        {{"Item", text("sale")}},
                        "\"Line Id\" || ':' || \"Item\" || ':' || coalesce(QTY, '-')",
                        "2:burro:7,9:sale:-"},
        QuotedTableCase{"MixedCaseAndReservedWords",
                        "select * from \"MixedCase\" order by ID",
                        "\"MixedCase\"",
                        "ID",
                        // The date is written back as it was read.
                        {{"USER", text("cambiato")},
                         {"ORDER", std::int64_t{20}},
                         {"VALUE", TDecimal{2025, 2}},
                         {"POSITION", std::int64_t{21}},
                         {"TYPE", text("z")},
                         {"Say \"hi\"", text("addio")}},
                        {{"USER", text("nuovo")}, {"TYPE", text("n")}, {"Say \"hi\"", text("ehi")}},
                        "ID || ':' || coalesce(\"DATE\", '-') || ':' || \"USER\" || ':' || coalesce(\"ORDER\", '-') || "
                        "':' || coalesce(\"VALUE\", '-') || ':' || coalesce(\"POSITION\", '-') || ':' || \"TYPE\" || "
                        "':' || \"Say \"\"hi\"\"\"",
                        "2:2024-02-29:cambiato:20:20.25:21:z:addio,9:-:nuovo:-:-:-:n:ehi"}),
    [](const ::testing::TestParamInfo<QuotedTableCase> &info) { return std::string(info.param.label); });

TEST_F(FirebirdWriteTarget, APlainTableNamedLikeAQuotedOneIsLeftAlone) {
    auto ds = open("select * from \"MixedCase\" order by ID");
    ASSERT_TRUE(ds->Locate("ID", {TFieldValue(std::int64_t{1})}));
    ds->Edit();
    ds->FieldByName("USER").SetAsString("solo mixed");
    ds->Post();
    ds->Delete();
    EXPECT_EQ(rows("\"MixedCase\"", "ID || ':' || \"USER\"", "ID"), "2:mixed due");
    EXPECT_EQ(rows("MIXEDCASE", "ID || ':' || \"USER\"", "ID"), "1:plain uno,2:plain due");
}

TEST_F(FirebirdWriteTarget, AJoinedTablesColumnIsReadOnlyAndTheMainTableTakesTheEdit) {
    auto ds = open("select t.ID, t.NAME, x.NOTE from T_TRIG t join T_TEXTS x on x.ID = t.ID order by t.ID");
    ASSERT_TRUE(ds->Locate("ID", {TFieldValue(std::int64_t{2})}));
    EXPECT_TRUE(ds->FieldByName("ID").ProviderFlags & pfInKey);
    EXPECT_TRUE(ds->IsPhisicalField("NAME"));
    EXPECT_FALSE(ds->IsPhisicalField("NOTE"));
    ds->Edit();
    EXPECT_EQ(failureOf([&] { ds->FieldByName("NOTE").SetAsString("persa"); }), "Field 'NOTE' cannot be modified");
    ds->FieldByName("NAME").SetAsString("due bis");
    ds->Post();
    EXPECT_EQ(ds->LastPostError, "");
    EXPECT_EQ(ds->FieldByName("NOTE").AsString(), "nota due");
    EXPECT_EQ(rows("T_TEXTS", "ID || ':' || NOTE", "ID"), "1:nota uno,2:nota due");
    EXPECT_EQ(rows("T_TRIG", "ID || ':' || NAME", "ID"), "1:uno,2:due bis");

    // An expression is no column of any table either.
    auto expression = open("select ID, NAME, NAME || '!' as LOUD from T_TRIG order by ID");
    expression->Edit();
    EXPECT_EQ(failureOf([&] { expression->FieldByName("LOUD").SetAsString("x"); }), "Field 'LOUD' cannot be modified");
    expression->Cancel();
}

TEST_F(FirebirdWriteTarget, FieldsToWriteFromTwoTablesFailNamingThemAndWriteNothing) {
    // Neither table's key is in the result, so each change says which table it writes.
    auto ds =
        open("select a.CODE, a.NAME, b.NOTE from CODES_A a join CODES_B b on b.CODE = a.CODE order by a.CODE", "CODE");
    ASSERT_TRUE(ds->Locate("CODE", {TFieldValue(std::int64_t{2})}));
    ds->Edit();
    ds->FieldByName("NAME").SetAsString("a cambiata");
    ds->FieldByName("NOTE").SetAsString("b cambiata");
    const std::string failure = failureOf([&] { ds->Post(); });
    EXPECT_NE(failure.find("I campi da salvare non sono di una sola tabella: CODE (CODES_A), NAME (CODES_A), "
                           "NOTE (CODES_B)"),
              std::string::npos)
        << failure;
    EXPECT_EQ(ds->ChangeCount(), 0);
    EXPECT_EQ(rows("CODES_A", "CODE || ':' || NAME", "CODE"), "1:a uno,2:a due");
    EXPECT_EQ(rows("CODES_B", "CODE || ':' || NOTE", "CODE"), "1:b uno,2:b due");

    // A change of one table's fields lands in that table.
    ASSERT_TRUE(ds->Locate("CODE", {TFieldValue(std::int64_t{2})}));
    ds->Edit();
    ds->FieldByName("NOTE").SetAsString("b cambiata");
    const std::string other = failureOf([&] { ds->Post(); });
    EXPECT_NE(other.find("CODE (CODES_A), NOTE (CODES_B)"), std::string::npos) << "the key is of the other table";
    ds->Edit();
    ds->FieldByName("NAME").SetAsString("a cambiata");
    ds->Post();
    EXPECT_EQ(ds->LastPostError, "");
    EXPECT_EQ(rows("CODES_A", "CODE || ':' || NAME", "CODE"), "1:a uno,2:a cambiata");
    EXPECT_EQ(rows("CODES_B", "CODE || ':' || NOTE", "CODE"), "1:b uno,2:b due");
}

TEST_F(FirebirdWriteTarget, AfterAnInsertWhoseKeyATriggerReplacedTheRecordIsTheStoredOne) {
    auto ds = open("select * from T_TRIG order by ID");
    insertWithKeyZero(*ds, "nuovo");
    EXPECT_EQ(ds->LastPostError, "");
    EXPECT_EQ(ds->FieldByName("ID").AsInteger(), 1001);
    EXPECT_EQ(ds->FieldByName("NAME").AsString(), "nuovo");
    EXPECT_EQ(statements().back(),
              "insert into \"T_TRIG\" ( \n\"ID\"\n,\n\"NAME\"\n)values(\n:ID\n,\n:NAME\n)\nreturning \"ID\"");

    // The next edit is of the record just posted.
    ds->Edit();
    ds->FieldByName("NAME").SetAsString("corretto");
    ds->Post();

    // And again: the record found is the new one.
    insertWithKeyZero(*ds, "secondo");
    EXPECT_EQ(ds->FieldByName("ID").AsInteger(), 1002);
    ds->Edit();
    ds->FieldByName("NAME").SetAsString("secondo bis");
    ds->Post();
    EXPECT_EQ(rows("T_TRIG", "ID || ':' || NAME", "ID"), "1:uno,2:due,1001:corretto,1002:secondo bis");
}

TEST_F(FirebirdWriteTarget, APostedRecordTheQueryNoLongerHoldsIsReported) {
    auto ds = open("select * from T_TRIG where ID < 1000 order by ID");
    EXPECT_EQ(failureOf([&] { insertWithKeyZero(*ds, "fuori"); }),
              "Il record salvato non è stato ritrovato nel dataset [ID]");
    EXPECT_EQ(ds->ChangeCount(), 0);
    EXPECT_EQ(rows("T_TRIG", "ID || ':' || NAME", "ID"), "1:uno,2:due,1001:fuori") << "saved all the same";
}

} // namespace
} // namespace qn
