/*
 * Checks how a visual TIBOCds builds its fields from rows of Custom_Field: which columns it shows,
 * in what order, with which settings, defaults and lookups. A test usually stores a packet of
 * definitions as the script's answer to kSelect, opens a dataset and compares its fields. The
 * queries and statements that the script recorded show whether the definitions came from the table
 * or from a cache file in the folder. To have definitions applied afresh, a test closes the
 * dataset and calls ClearSettings before it opens again.
 */
#include <gtest/gtest.h>

#include "platform/files/FileIO.h"
#include "tests/data/ClientDataSetFixture.h"

namespace qn {
namespace {

using enum TFieldType;
using test::ClientDataSetFixture;

// One row of Custom_Field; empty texts stay empty in the table.
struct Def {
    // The tests fill this with designated initializers, which must follow the order of
    // declaration, so a member that is moved breaks the rows that name it.
    std::string field{};
    int index = 0;
    // "N" makes an ordinary field. The rows below that carry an empty text, "n" or "x" are taken
    // as lookup fields.
    std::string isLk = "N";
    int dataType = 1;
    std::string label{};
    std::string visible{};
    std::string readOnly{};
    std::string notNull{};
    std::string defaultValue{};
    int size = 0;
    int width = 0;
    int action = 0;
    std::string lkDset{}, lkQuery{}, cacheAble{}, keyField{}, linkField{}, resultField{};
    // Form, tag and dataset name default to the values in the where clause of kSelect, so a row
    // belongs to the tested dataset unless it says otherwise.
    std::string form = "TfrmCustomers";
    int tag = 7;
    std::string dataSet = "cdsCustomers";
};

TDataPacket definitions(const std::vector<Def> &defs) {
    TDataPacket p;
    // The values of a row are matched to the fields by position: the six integers first, then the
    // texts. A column added here needs its value at the same place in the rows below.
    for (const char *name : {"TAGCLASSFORM", "field_index", "DATA_TYPE", "FIELD_SIZE", "DISPLAY_WIDTH", "FIELD_ACTION"})
        p.Fields.push_back({name, ftInteger});
    for (const char *name :
         {"CLASSFORMNAME", "DATA_SET_NAME", "FIELD_NAME", "IS_LKFIELD", "DISPLAY_FORMAT", "DISPLAY_LABEL", "VISIBLE",
          "READ_ONLY", "NOT_NULL", "DEFAULT_VALUE", "LK_DSET", "LKQUERY", "cache_able", "Lk_KEYFIELD", "LK_LINKFIELD",
          "LK_RESULTFIELD", "SOURCE_FIELDS", "DEST_FIELDS"})
        p.Fields.push_back({name, ftString, 200});
    // An empty text becomes a null value, as an unset column of the table would be.
    auto text = [](const std::string &s) { return s.empty() ? TPacketValue(TFieldValue()) : TPacketValue(s); };
    for (const Def &d : defs) {
        p.Rows.push_back({0,
                          {TFieldValue(std::int64_t{d.tag}),
                           TFieldValue(std::int64_t{d.index}),
                           TFieldValue(std::int64_t{d.dataType}),
                           TFieldValue(std::int64_t{d.size}),
                           TFieldValue(std::int64_t{d.width}),
                           TFieldValue(std::int64_t{d.action}),
                           text(d.form),
                           text(d.dataSet),
                           text(d.field),
                           text(d.isLk),
                           text(""),
                           text(d.label),
                           text(d.visible),
                           text(d.readOnly),
                           text(d.notNull),
                           text(d.defaultValue),
                           text(d.lkDset),
                           text(d.lkQuery),
                           text(d.cacheAble),
                           text(d.keyField),
                           text(d.linkField),
                           text(d.resultField),
                           text(""),
                           text("")}});
    }
    return p;
}

// The script finds its answer by the text of the query, so this has to equal what the dataset
// builds character for character, the two spaces before "order by" included.
const std::string kSelect = "Select * from Custom_Field where ( TAGCLASSFORM = 7) AND ( CLASSFORMNAME = "
                            "'TfrmCustomers') and ( DATA_SET_NAME = 'cdsCustomers')  order by field_index , field_name";

class Definitions : public ClientDataSetFixture {
  protected:
    std::unique_ptr<TIBOCds> visual() {
        auto ds = dataSet();
        ds->IsVisual = true;
        return ds;
    }
    // Puts order and visibility in one list: a field that exists but is not shown carries
    // "(hidden)" after its name.
    std::vector<std::string> shownFields(TDataSet &ds) {
        std::vector<std::string> out;
        for (int i = 0; i < ds.FieldCount(); ++i)
            out.push_back(ds.Fields(i).FieldName() + (ds.Fields(i).Visible() ? "" : "(hidden)"));
        return out;
    }
};

TEST_F(Definitions, ShowOnlyTheDefinedFieldsInTheirOrderWithTheirSettings) {
    // The rows arrive as CITY, ID, NAME, and their indexes 1, 2, 0 put NAME first. The flags are
    // accepted as "s", "y" and "S", and an empty readOnly leaves NAME writable.
    script->answers[kSelect] =
        definitions({{.field = "CITY", .index = 1, .label = "Città", .visible = "s", .readOnly = "y"},
                     {.field = "ID", .index = 2, .dataType = 3, .label = "Codice", .visible = "n", .action = 4},
                     {.field = "NAME", .index = 0, .label = "Nome", .notNull = "S", .size = 12, .width = 9}});
    auto ds = visual();
    ds->Open();
    EXPECT_EQ(script->queries, (std::vector<std::string>{kQuery, kSelect}));
    EXPECT_EQ(shownFields(*ds), (std::vector<std::string>{"NAME", "CITY", "ID(hidden)"}));
    EXPECT_EQ(ds->FieldByName("CITY").DisplayLabel(), "Città");
    EXPECT_TRUE(ds->FieldByName("CITY").ReadOnly());
    EXPECT_FALSE(ds->FieldByName("NAME").ReadOnly());
    EXPECT_TRUE(ds->FieldByName("NAME").Required());
    EXPECT_EQ(ds->FieldByName("NAME").Size(), 12);
    EXPECT_EQ(ds->FieldByName("NAME").DisplayWidth(), 9);
    EXPECT_EQ(ds->FieldByName("ID").Tag, 4);
    EXPECT_TRUE(ds->NonImpostareDSet);
    EXPECT_TRUE(ds->FieldPropertyAlreadySets);
    EXPECT_EQ(ds->FieldByName("NAME").AsString(), "Ada");

    // The definitions were cached: another dataset of the same window reads no table.
    const std::string cache = (folder / "TfrmCustomers_7_cdsCustomers.cds").string();
    // With the folder in place, the second open leaves the cache file behind. The recorded queries
    // are then cleared, so the third open shows by itself that only the data query is still sent.
    std::filesystem::create_directories(folder);
    ds->Close();
    ds->ClearSettings();
    ds->Open();
    EXPECT_TRUE(FileExists(cache));
    script->queries.clear();
    ds->Close();
    ds->ClearSettings();
    ds->Open();
    EXPECT_EQ(script->queries, (std::vector<std::string>{kQuery})) << "definitions come from their cache file";
    EXPECT_EQ(shownFields(*ds), (std::vector<std::string>{"NAME", "CITY", "ID(hidden)"}));
}

TEST_F(Definitions, ADefinitionOfAMissingColumnIsDeletedWithItsCaches) {
    std::filesystem::create_directories(folder);
    // The shared file holds definitions of several windows. The row of TOther is passed over, and
    // GONE has no column in the query result, so its definition is deleted from the table.
    WriteFileAtomic((folder / "CUSTOM_FIELD.cds").string(),
                    WriteDataPacket(definitions({{.field = "NAME", .index = 0},
                                                 {.field = "GONE", .index = 1, .label = "x"},
                                                 {.field = "NAME", .form = "TOther"}})));
    auto ds = visual();
    ds->Open();
    EXPECT_EQ(script->statements,
              (std::vector<std::string>{"DELETE FROM Custom_Field where ( TAGCLASSFORM = 7) AND ( CLASSFORMNAME = "
                                        "'TfrmCustomers') and ( DATA_SET_NAME = 'cdsCustomers') AND "
                                        "(UPPER(FIELD_NAME) = 'GONE')"}));
    EXPECT_EQ(shownFields(*ds), (std::vector<std::string>{"NAME"}));
    // Both cache files go along with the row, since either could bring GONE back at the next open.
    EXPECT_FALSE(FileExists((folder / "CUSTOM_FIELD.cds").string()));
    EXPECT_FALSE(FileExists((folder / "TfrmCustomers_7_cdsCustomers.cds").string()));
    EXPECT_EQ(script->queries, (std::vector<std::string>{kQuery})) << "the shared file answered";
}

// Before the first open, or after a close, there is no query result to check the definitions
// against: nothing is known to be missing, so nothing may be deleted from the table.
TEST_F(Definitions, WithoutAQueryResultNoDefinitionIsDeleted) {
    script->answers[kSelect] = definitions({{.field = "NAME", .index = 0}, {.field = "CITY", .index = 1}});
    auto ds = visual();
    // Applied without an open, so there are no result columns to compare with. Taking that for
    // missing columns would delete both definitions.
    ds->ImpostaDataSet(&form);
    EXPECT_TRUE(script->statements.empty());

    auto reopened = visual();
    reopened->Open();
    reopened->Close();
    reopened->ClearSettings();
    reopened->ImpostaDataSet(&form);
    EXPECT_TRUE(script->statements.empty());
}

TEST_F(Definitions, ADataTypeOutOfRangeStopsWithTheFieldsDescription) {
    // 52 is the last data type accepted and 53 the first refused. Fields are made in index order,
    // so NAME exists when CITY stops the work and ID is never reached.
    script->answers[kSelect] = definitions({{.field = "NAME", .index = 0, .dataType = 52},
                                            {.field = "CITY", .index = 1, .dataType = 53, .label = "Città"},
                                            {.field = "ID", .index = 2}});
    auto ds = visual();
    try {
        ds->ImpostaDataSet(&form);
        // FAIL returns from the test and throws nothing, so the catch below cannot hide it.
        FAIL();
    } catch (const Exception &e) {
        EXPECT_EQ(std::string(e.what()), "Errore nella definizione del campo : \rDataType : 53  ----  \rNome Campo : "
                                         "CITY  ----  \rLabel Campo : Città\rDataSet : cdsCustomers");
    }
    // During an open the failure is set aside and the fields made so far are shown.
    auto other = visual();
    other->Open();
    EXPECT_EQ(shownFields(*other), (std::vector<std::string>{"NAME"}));
}

TEST_F(Definitions, AVisualDataSetWithoutOwnerCannotReadThem) {
    // Built without an owner. The form is where the window part of the definitions' key comes
    // from, so reading them stops with a message.
    TIBOCds ds;
    ds.IsVisual = true;
    ds.SetKvelConnection(conn.get());
    try {
        ds.GetFieldDataSet();
        FAIL();
    } catch (const Exception &e) {
        EXPECT_STREQ(e.what(), "l'owner del comeponente deve essere un forms");
    }
}

TEST_F(Definitions, DefaultsFillInsertedRecords) {
    // Owned by the form and named, which is how the text in Master_Source finds it.
    TIBOCds master(&form);
    master.SetName("cdsMaster");
    TDataPacket m;
    m.Fields = {{"CITY", ftString, 20}};
    m.Rows = {{0, {TFieldValue(std::string("Siena"))}}};
    master.SetData(m);
    // The first character of a default selects its kind: "#" draws the next number of a generator,
    // "@" copies the field of that name from the master dataset, and anything else is a literal.
    script->answers[kSelect] =
        definitions({{.field = "ID", .index = 0, .dataType = 3, .defaultValue = "#GEN_CUSTOMERS"},
                     {.field = "NAME", .index = 1, .defaultValue = "nuovo"},
                     {.field = "CITY", .index = 2, .defaultValue = "@CITY"}});
    auto ds = visual();
    ds->Master_Source = "cdsMaster";
    ds->Open();
    ds->Append();
    EXPECT_EQ(script->firstFieldQueries,
              (std::vector<std::string>{"SELECT GEN_ID( GEN_CUSTOMERS, 1 ) FROM RDB$DATABASE"}));
    EXPECT_EQ(ds->FieldByName("ID").AsInteger(), 41);
    EXPECT_EQ(ds->FieldByName("NAME").AsString(), "nuovo");
    EXPECT_EQ(ds->FieldByName("CITY").AsString(), "Siena");
    ds->Cancel();

    // A literal never overwrites a value; a generator and a master copy always do.
    ds->BeforeInsert = nullptr;
    ds->AfterInsert = [](TDataSet &) {};
    ds->Last();
    ds->Edit();
    ds->FieldByName("NAME").SetAsString("kept");
    ds->FieldByName("CITY").SetAsString("Lucca");
    // Run by hand on a record that already has values: NAME keeps "kept", CITY goes from "Lucca"
    // back to the master's "Siena", and ID takes the generator's answer again.
    ds->ImpostaValoriDefault();
    EXPECT_EQ(ds->FieldByName("NAME").AsString(), "kept");
    EXPECT_EQ(ds->FieldByName("CITY").AsString(), "Siena");
    EXPECT_EQ(ds->FieldByName("ID").AsInteger(), 41);
    ds->Cancel();
}

TEST_F(Definitions, AGeneratorNameMustBeAnIdentifier) {
    script->answers[kSelect] =
        definitions({{.field = "ID", .index = 0, .dataType = 3, .defaultValue = "#G, 1) FROM X; --"}});
    auto ds = visual();
    ds->Open();
    EXPECT_THROW(ds->Append(), EArgumentException);
    EXPECT_TRUE(script->firstFieldQueries.empty());
}

TEST_F(Definitions, LookupRowsMakeLookupFieldsOverTheirQuery) {
    TDataPacket cities;
    cities.Fields = {{"CODE", ftString, 10}, {"DESCR", ftString, 40}};
    cities.Rows = {{0, {TFieldValue(std::string("Pisa")), TFieldValue(std::string("Pisa (PI)"))}},
                   {0, {TFieldValue(std::string("Roma")), TFieldValue(std::string("Roma (RM)"))}}};
    const std::string lkQuery = "select code, descr from cities order by descr";
    script->answers[lkQuery] = cities;
    // keyField is the column of this dataset, linkField the column it is looked up in, and
    // resultField the one shown. A record with CITY "Pisa" finds CODE "Pisa" and shows "Pisa
    // (PI)"; the third record has no match and shows an empty text.
    script->answers[kSelect] = definitions({{.field = "NAME", .index = 0},
                                            {.field = "CITY", .index = 1, .visible = "s"},
                                            {.field = "CITY_DESCR",
                                             .index = 2,
                                             .isLk = "",
                                             .label = "Comune",
                                             .visible = "S",
                                             .lkQuery = lkQuery,
                                             .cacheAble = "y",
                                             .keyField = "CITY",
                                             .linkField = "CODE",
                                             .resultField = "DESCR"}});
    std::filesystem::create_directories(folder);
    auto ds = visual();
    ds->Open();
    // The dataset made for the lookup query is kept in DSetLists, and ClearSettings empties that
    // list together with the fields.
    ASSERT_EQ(ds->DSetLists.size(), 1u);
    EXPECT_EQ(ds->DSetLists[0]->Tag, 10);
    EXPECT_EQ(ds->DSetLists[0]->CommandText(), lkQuery);
    auto *lk = dynamic_cast<TMyTSF *>(ds->FindField("CITY_DESCR"));
    ASSERT_NE(lk, nullptr);
    EXPECT_TRUE(lk->dsetcache);
    EXPECT_TRUE(lk->Visible());
    EXPECT_EQ(lk->DisplayLabel(), "Comune");
    // The definition gives no width, so the lookup field takes the 40 characters of DESCR.
    EXPECT_EQ(lk->DisplayWidth(), 40) << "the result field's size";
    EXPECT_EQ(lk->ComponentName, "cdsCustomersCITY_DESCR");
    std::vector<std::string> shown;
    for (ds->First(); !ds->Eof(); ds->Next())
        shown.push_back(lk->AsString());
    EXPECT_EQ(shown, (std::vector<std::string>{"Pisa (PI)", "Roma (RM)", ""}));
    const std::string lkCache = (folder / "TfrmCustomers_7_cdsCustomers_CITY_DESCR.cds").string();
    EXPECT_TRUE(FileExists(lkCache));

    script->queries.clear();
    ds->RefreshLKDSet();
    // A refresh sends the lookup query again although its cache file exists.
    EXPECT_EQ(script->queries, (std::vector<std::string>{lkQuery}));

    ds->Close();
    ds->ClearSettings();
    EXPECT_TRUE(ds->DSetLists.empty());
    EXPECT_EQ(ds->FieldCount(), 0);
}

TEST_F(Definitions, ALookupRowWithoutDataSetOrQueryStops) {
    // No dataset of the window has this name and the row has no query to fall back on.
    // ImpostaDataSet is called directly because an open would set the failure aside.
    script->answers[kSelect] = definitions({{.field = "X", .index = 0, .isLk = "n", .lkDset = "cdsNowhere"}});
    auto ds = visual();
    try {
        ds->ImpostaDataSet(&form);
        FAIL();
    } catch (const Exception &e) {
        EXPECT_STREQ(e.what(), "Definire dataset : [cdsNowhere]");
    }
}

} // namespace
} // namespace qn

namespace qn {
namespace {

TEST_F(Definitions, ALookupRowMayNameADataSetOfTheWindow) {
    // Declared before the dataset whose lookup field will point to it, so it is destroyed after
    // that field.
    TIBOCds cities(&form);
    cities.SetName("cdsCities");
    TDataPacket p;
    p.Fields = {{"CODE", ftString, 10}, {"DESCR", ftString, 25}};
    p.Rows = {{0, {TFieldValue(std::string("Roma")), TFieldValue(std::string("Capitale"))}}};
    cities.SetData(p);
    // The row names both a dataset and a query, and the dataset wins: "select never" does not
    // appear among the recorded queries.
    script->answers[kSelect] = definitions({{.field = "CITY", .index = 0},
                                            {.field = "CITY_DESCR",
                                             .index = 1,
                                             .isLk = "x",
                                             .visible = "s",
                                             .lkDset = "cdsCities",
                                             .lkQuery = "select never",
                                             .keyField = "CITY",
                                             .linkField = "CODE",
                                             .resultField = "DESCR"}});
    auto ds = visual();
    ds->Open();
    EXPECT_TRUE(ds->DSetLists.empty()) << "the window's dataset is not the client dataset's";
    TField &lk = ds->FieldByName("CITY_DESCR");
    EXPECT_EQ(lk.LookupDataSet, &cities);
    EXPECT_FALSE(lk.Visible()) << "only a capital S shows a lookup field";
    EXPECT_EQ(lk.DisplayWidth(), 25);
    // Moving to the record with CITY "Roma" makes the lookup field find CODE "Roma" in cdsCities
    // and show its DESCR.
    ds->Locate("CITY", {TFieldValue(std::string("Roma"))});
    EXPECT_EQ(lk.AsString(), "Capitale");
    EXPECT_EQ(script->queries, (std::vector<std::string>{kQuery, kSelect}));
}

} // namespace
} // namespace qn
