/*
 * Exercises the client dataset against a scripted connection that answers queries from prepared
 * packets and records the queries, parameters, statements and deltas it receives. A test prepares
 * the answers, opens a dataset, edits or moves in it, then compares what the dataset shows with
 * what the connection was sent. Applied deltas change the prepared answers themselves, so
 * script->answers plays the part of the database table. Answers are found by exact query text,
 * with script->fallback for other texts where a test sets it. The last tests use the provider and
 * the lookup helpers without a connection.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "data/IBOCDS.h"
#include "platform/files/FileIO.h"
#include "platform/data/MemDataSet.h"
#include "tests/data/ClientDataSetFixture.h"

namespace qn {
namespace {

using enum TFieldType;
using test::ClientDataSetFixture;
using test::customers;

TEST_F(ClientDataSetFixture, OpenWithoutConnectionFails) {
    TIBOCds ds(&form);
    // The command text is set so that the missing connection is the one thing left to refuse the
    // open.
    ds.SetCommandText(kQuery);
    try {
        ds.Open();
        FAIL();
    } catch (const Exception &e) {
        EXPECT_STREQ(e.what(), "Connection non definita ");
    }
    EXPECT_FALSE(ds.Active());
}

TEST_F(ClientDataSetFixture, OpensThroughTheConnectionAndNamesItsProvider) {
    auto ds = dataSet();
    ds->Open();
    EXPECT_EQ(script->queries, (std::vector<std::string>{kQuery}));
    EXPECT_EQ(names(*ds), (std::vector<std::string>{"Ada", "O'Hara", "Bo"}));
    // The provider's name is the dataset's own name behind a fixed prefix.
    EXPECT_EQ(ds->MyProvider()->Name, "dsprv_cdsCustomers");
    ASSERT_NE(ds->BaseDataSet(), nullptr);
    EXPECT_EQ(ds->GetCaption(), "cdsCustomers");
    // The table name is taken from the command text "select * from customers order by name" and
    // given in upper case.
    EXPECT_EQ(ds->GetTableName(), "CUSTOMERS");
    ds->Close();
    EXPECT_EQ(ds->BaseDataSet(), nullptr) << "closing drops the base dataset";
    ds->Open();
    EXPECT_EQ(script->queries.size(), 2u) << "the next open queries again";
}

TEST_F(ClientDataSetFixture, AFailedQueryLeavesNoBaseDataSet) {
    auto ds = dataSet();
    // The script has no answer for this text and no fallback, so the query itself raises. The open
    // must then leave neither a base dataset nor an active state behind.
    ds->SetCommandText("select * from nowhere");
    try {
        ds->Open();
        FAIL();
    } catch (const Exception &e) {
        EXPECT_STREQ(e.what(), "no answer for select * from nowhere");
    }
    EXPECT_EQ(ds->BaseDataSet(), nullptr);
    EXPECT_FALSE(ds->Active());
}

// One command text with "#" placeholders, the master values that fill it, and the exact text
// expected at the connection, blanks included.
struct PlaceholderCase {
    const char *name;
    const char *command;
    bool withMaster;
    std::vector<TFieldValue> master; // ID (integer), CODE (string), NUM (float)
    const char *sent;
};

class Placeholders : public ClientDataSetFixture, public ::testing::WithParamInterface<PlaceholderCase> {};

TEST_P(Placeholders, AreFilledFromTheMastersCurrentRecord) {
    // The filled text differs from case to case, so the fallback answers whatever arrives.
    script->fallback = customers();
    TIBOCds master(&form);
    master.SetName("cdsMaster");
    TDataPacket m;
    m.Fields = {{"ID", ftInteger}, {"CODE", ftString, 10}, {"NUM", ftFloat}};
    // The master has a single row, which starts without values; a case with an empty list leaves
    // it so.
    m.Rows = {{0, {}}};
    for (const auto &v : GetParam().master)
        m.Rows[0].Values.emplace_back(v);
    master.SetData(m);
    auto detail = dataSet("cdsDetail");
    // The detail finds its master by component name, which is why the master was named and created
    // on the same form.
    if (GetParam().withMaster)
        detail->Master_Source = "cdsMaster";
    detail->SetCommandText(GetParam().command);
    detail->Open();
    ASSERT_FALSE(script->queries.empty());
    EXPECT_EQ(script->queries.back(), GetParam().sent);
}

// Names match without regard to case, and a filled value is quoted between blanks: #code with
// O'Hara gives 'O''Hara'. A null string gives '' and a null number 0. A name no field answers
// becomes '0', while the digit of "#2" stays behind it. A field name also matches the start of a
// longer one, so #ID_PARENT with ID 5 becomes '5' followed by _PARENT. Change these texts with
// care, since the blanks are part of what is compared.
INSTANTIATE_TEST_SUITE_P(
    Texts, Placeholders,
    ::testing::Values(
        PlaceholderCase{"noHashUnchanged", "select * from t where a = 1", true, {}, "select * from t where a = 1"},
        PlaceholderCase{"leftoverWithoutMaster", "a = #X and", false, {}, "a =  '0'   and"},
        PlaceholderCase{"leftoverBeforeDigit", "#2", false, {}, " '0' 2"},
        PlaceholderCase{"quoteDoubled",
                        "code = #code",
                        true,
                        {TFieldValue(std::int64_t{5}), TFieldValue(std::string("O'Hara")), TFieldValue(1.5)},
                        "code =  'O''Hara' "},
        PlaceholderCase{"emptyStringTwoQuotes",
                        "code = #CODE and n = #num",
                        true,
                        {TFieldValue(std::int64_t{5}), TFieldValue(), TFieldValue()},
                        "code = '' and n = 0"},
        // A master's value is data: a "#" inside it is neither a placeholder of another field
        // nor a leftover, so it can never close the quotes around it.
        PlaceholderCase{"valueNamingAnotherField",
                        "code = #CODE",
                        true,
                        {TFieldValue(std::int64_t{5}), TFieldValue(std::string("#NUM")), TFieldValue(1.5)},
                        "code =  '#NUM' "},
        PlaceholderCase{"valueWithALeftoverShape",
                        "code = #CODE and x = #Y",
                        true,
                        {TFieldValue(std::int64_t{5}), TFieldValue(std::string("Via #B")), TFieldValue()},
                        "code =  'Via #B'  and x =  '0'  "},
        PlaceholderCase{"prefixOfALongerName",
                        "p = #ID_PARENT",
                        true,
                        {TFieldValue(std::int64_t{5}), TFieldValue(std::string("x")), TFieldValue()},
                        "p =  '5' _PARENT"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(ClientDataSetFixture, ReadOnlyResultsAreCachedAndServedWithoutAQuery) {
    auto ds = dataSet();
    // Both flags are needed: the dataset must be read-only as well as cacheable before it gets a
    // cache file.
    ds->ReadOnly = true;
    ds->Cacheable = true;
    ds->Open();
    // The file name joins the form's part and the dataset's name, so equal dataset names on
    // different forms do not share a file.
    const std::string file = (folder / "frmCustomers_7_cdsCustomers.cds").string();
    EXPECT_EQ(ds->cacheFileName, file);
    ASSERT_TRUE(FileExists(file)) << "the missing cache folder is created";
    ds->Close();
    // Clearing the record first means that an empty list afterwards proves the answer came from
    // the file.
    script->queries.clear();
    ds->Open();
    EXPECT_TRUE(script->queries.empty()) << "the second open reads the cache";
    ds->Close();
    // With true the open drops the cached answer, queries the connection and writes the file
    // again.
    ds->Open(true);
    EXPECT_EQ(script->queries.size(), 1u) << "emptying the cache queries again";
    EXPECT_TRUE(FileExists(file));
}

// The database sorts; the fake hands back rows in the order a database gives for each ORDER BY,
// so a cache that sorts again on its own (or cannot read the ORDER BY) shows another order.
struct CachedOrderCase {
    const char *name;
    const char *query;
    // The rows of customers() are Ada, O'Hara, Bo, so {0, 2, 1} is ascending by name and {1, 2, 0}
    // descending.
    std::vector<int> rowOrder; // indexes into customers()
    friend void PrintTo(const CachedOrderCase &c, std::ostream *os) { *os << c.query; }
};

class CachedOrder : public ClientDataSetFixture, public ::testing::WithParamInterface<CachedOrderCase> {};

// The same query is opened three times: once from the connection, then twice from the cache. Names
// are compared in row order, so a cache that sorted or lost the order would show.
TEST_P(CachedOrder, ReopenedFromTheCacheKeepsTheQuerysOrder) {
    const CachedOrderCase &c = GetParam();
    TDataPacket answer = customers();
    answer.Rows.clear();
    for (int i : c.rowOrder)
        answer.Rows.push_back(customers().Rows[static_cast<std::size_t>(i)]);
    // The key is the case's exact query text, the same that is set as the command text below.
    script->answers[c.query] = answer;
    auto ds = dataSet();
    ds->SetCommandText(c.query);
    ds->ReadOnly = true;
    ds->Cacheable = true;
    ds->Open();
    std::vector<std::string> answered;
    for (int i : c.rowOrder)
        answered.push_back(std::get<std::string>(*customers().Rows[static_cast<std::size_t>(i)].Values[1]));
    const std::vector<std::string> first = names(*ds);
    EXPECT_EQ(first, answered) << "the first open shows the database's order";
    ds->Close();
    script->queries.clear();
    ds->Open();
    EXPECT_TRUE(script->queries.empty()) << "the second open reads the cache";
    EXPECT_EQ(names(*ds), first);
    ds->Close();
    // A third open catches a cache whose file is altered by being read.
    ds->Open();
    EXPECT_EQ(names(*ds), first) << "and so does every later open";
}

// The cases use forms of ORDER BY that a local sort would have to interpret: a direction, a table
// alias, two keys with different directions, and a column given by position. In the last one
// column 2 is NAME, so the expected order equals that of "name desc".
INSTANTIATE_TEST_SUITE_P(
    ClientDataSet, CachedOrder,
    ::testing::Values(CachedOrderCase{"ascending", "select * from customers order by name", {0, 2, 1}},
                      CachedOrderCase{"descending", "select * from customers order by name desc", {1, 2, 0}},
                      CachedOrderCase{"qualified", "select * from customers p order by p.name desc", {1, 2, 0}},
                      CachedOrderCase{"twoKeys", "select * from customers order by city desc, name", {1, 0, 2}},
                      CachedOrderCase{"byPosition", "select * from customers order by 2 desc", {1, 2, 0}}),
    [](const auto &info) { return std::string(info.param.name); });

// A detail's answer depends on its master's current record, and a writable dataset's answer
// changes with its posts, so a stored copy could be out of date for both. The cache name stays
// empty and even the folder is not created.
TEST_F(ClientDataSetFixture, DetailsAndWritableDataSetsAreNeverCached) {
    auto detail = dataSet();
    detail->ReadOnly = true;
    detail->Cacheable = true;
    detail->Master_Source = "cdsNone";
    detail->Open();
    EXPECT_EQ(detail->cacheFileName, "");
    auto writable = dataSet("cdsOther");
    writable->Cacheable = true;
    writable->Open();
    EXPECT_EQ(writable->cacheFileName, "");
    EXPECT_FALSE(std::filesystem::exists(folder));
}

TEST_F(ClientDataSetFixture, EditPostsStraightToTheTableAndMirrorsTheBaseDataSet) {
    auto ds = dataSet();
    // With this flag a post goes to the connection at once; without it the change would stay in
    // the log.
    ds->CSDAutoUpdate = true;
    ds->Open();
    ASSERT_TRUE(ds->Locate("ID", {TFieldValue(std::int64_t{3})}));
    ds->Edit();
    ds->FieldByName("CITY").SetAsString("Lucca");
    ds->Post();
    ASSERT_EQ(script->deltas.size(), 1u);
    EXPECT_EQ(script->applyTables, (std::vector<std::string>{"CUSTOMERS"}));
    EXPECT_EQ(ds->ChangeCount(), 0);
    EXPECT_EQ(ds->LastPostError, "");
    EXPECT_EQ(ds->FieldByName("CITY").AsString(), "Lucca");
    // Row index 2 is Bo, whose ID is 3, and value index 2 is CITY. Reading it here shows that the
    // delta reached the table.
    const auto &row = script->answers[kQuery].Rows[2];
    EXPECT_EQ(std::get<std::string>(*row.Values[2]), "Lucca");
    // The base dataset holds the rows as they were fetched. It must take the edit too, because a
    // record is read again from it after a post.
    ASSERT_TRUE(ds->BaseDataSet()->Locate("ID", {TFieldValue(std::int64_t{3})}));
    EXPECT_EQ(ds->BaseDataSet()->FieldByName("CITY").AsString(), "Lucca");
}

TEST_F(ClientDataSetFixture, InsertAndDeleteReachTheTable) {
    auto ds = dataSet();
    ds->CSDAutoUpdate = true;
    ds->Open();
    ds->Append();
    EXPECT_TRUE(ds->WasInInsertMode);
    ds->FieldByName("ID").SetAsInteger(4);
    ds->FieldByName("NAME").SetAsString("Cy");
    ds->Post();
    EXPECT_FALSE(ds->WasInInsertMode) << "the refresh after the insert ends insert mode";
    // One query is the open and the second is the refresh. An insert needs it because the database
    // may place or fill the new record in its own way.
    EXPECT_EQ(script->queries.size(), 2u) << "an insert refreshes the whole dataset";
    EXPECT_EQ(ds->RecordCount(), 4);
    EXPECT_EQ(ds->FieldByName("ID").AsInteger(), 4) << "the refresh stays on the record";
    ASSERT_TRUE(ds->Locate("ID", {TFieldValue(std::int64_t{1})}));
    // The located record is deleted from the dataset and from the table at once, leaving three of
    // four rows and no pending change.
    ds->Delete();
    EXPECT_EQ(ds->RecordCount(), 3);
    EXPECT_EQ(script->answers[kQuery].Rows.size(), 3u);
    EXPECT_EQ(ds->ChangeCount(), 0);
}

struct RefusalCase {
    const char *name;
    TConnectionType type;
    // True makes the apply raise the text as an exception; false lets the apply return and leaves
    // the text as the connection's last error.
    bool raise;
    const char *message;
};

class Refusals : public ClientDataSetFixture, public ::testing::WithParamInterface<RefusalCase> {};

// A refused post must end the same way however the refusal arrives: the message is raised and kept
// in LastPostError, editing is over, the log is empty and the old value is back.
TEST_P(Refusals, EndThePostWithTheTextAndRestoreTheValues) {
    conn->SetConnectionType(GetParam().type);
    auto ds = dataSet();
    ds->CSDAutoUpdate = true;
    ds->Open();
    (GetParam().raise ? script->applyFailure : script->lastErrorText) = "duplicate key";
    ds->Locate("ID", {TFieldValue(std::int64_t{2})});
    ds->Edit();
    ds->FieldByName("NAME").SetAsString("Zed");
    try {
        ds->Post();
        FAIL();
    } catch (const Exception &e) {
        EXPECT_STREQ(e.what(), GetParam().message);
    }
    EXPECT_EQ(ds->LastPostError, GetParam().message);
    EXPECT_EQ(ds->State(), TDataSetState::dsBrowse);
    EXPECT_EQ(ds->ChangeCount(), 0);
    EXPECT_EQ(ds->FieldByName("NAME").AsString(), "O'Hara");
}

// Only the error raised over the plain HTTP type gains the "errore applyupdates:" prefix. The PHP
// type passes the raised text on unchanged, and so does the last-error path.
INSTANTIATE_TEST_SUITE_P(
    Types, Refusals,
    ::testing::Values(RefusalCase{"raisedHttp", TConnectionType::ctHTTP, true, "errore applyupdates:duplicate key"},
                      RefusalCase{"raisedPhp", TConnectionType::ctHTTP_PHP, true, "duplicate key"},
                      RefusalCase{"lastErrorHttp", TConnectionType::ctHTTP, false, "duplicate key"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(ClientDataSetFixture, KeyRuleRefusesBeforeTheTableChanges) {
    TDataPacket twoKeys = customers();
    // Marking NAME as well as ID gives the table two key fields, which the update method does not
    // handle.
    twoKeys.Fields[1].ProvFlags = ppfInKey;
    script->answers[kQuery] = twoKeys;
    auto ds = dataSet();
    ds->CSDAutoUpdate = true;
    ds->Open();
    ds->Edit();
    ds->FieldByName("CITY").SetAsString("x");
    try {
        ds->Post();
        FAIL();
    } catch (const Exception &e) {
        EXPECT_EQ(std::string(e.what()),
                  "errore applyupdates:Il metodo di aggiornamento non gestisce ancora tabelle con più chiavi per "
                  "tabella [tbname:CUSTOMERS qu:select * from customers order by name]");
    }
    // The rule is checked before the delta leaves, so the table cannot have been touched.
    EXPECT_TRUE(script->deltas.empty()) << "nothing was sent";

    TDataPacket noKey = customers();
    noKey.Fields[0].ProvFlags = 0;
    script->answers[kQuery] = noKey;
    // The dataset took its key flags from the earlier answer, so it is closed and opened again to
    // receive the packet without a key.
    ds->Close();
    ds->Open();
    ds->Edit();
    ds->FieldByName("CITY").SetAsString("x");
    try {
        ds->Post();
        FAIL();
    } catch (const Exception &e) {
        EXPECT_EQ(std::string(e.what()), "errore applyupdates:Il metodo necessita che vi sia almeno una chiave "
                                         "primaria sulla tabella  [tbname:CUSTOMERS qu:select * from customers "
                                         "order by name]");
    }
    EXPECT_TRUE(script->deltas.empty());

    // A forced key field makes the same table writable.
    ds->Close();
    // The forced key is set while the dataset is closed, before the open that reads the same
    // keyless packet.
    ds->ForcedKeyFieldName = "ID";
    ds->Open();
    ds->Edit();
    ds->FieldByName("CITY").SetAsString("x");
    ds->Post();
    EXPECT_EQ(script->deltas.size(), 1u);
}

// The data service may mark the key with a PARAM child of its FIELD instead of an attribute.
TEST_F(ClientDataSetFixture, AKeyGivenAsAFieldParamLetsAPostApply) {
    // Only ID carries PROVFLAGS, and it does so through the PARAM child. If the reader ignored
    // that child, the table would have no key and the post would be refused.
    const TDataPacket answer = ReadDataPacket(
        "<?xml version=\"1.0\" standalone=\"yes\"?>  <DATAPACKET Version=\"2.0\"><METADATA><FIELDS>"
        "<FIELD attrname=\"ID\" fieldtype=\"i4\"><PARAM Name=\"PROVFLAGS\" Value=\"7\" Type=\"i4\" "
        "Roundtrip=\"True\"/></FIELD><FIELD attrname=\"NAME\" fieldtype=\"string\" WIDTH=\"30\"/>"
        "<FIELD attrname=\"CITY\" fieldtype=\"string\" WIDTH=\"30\"/></FIELDS><PARAMS/></METADATA><ROWDATA>"
        "<ROW ID=\"1\" NAME=\"Ada\" CITY=\"Pisa\"/><ROW ID=\"2\" NAME=\"Bo\" CITY=\"Roma\"/></ROWDATA></DATAPACKET>");
    script->answers[kQuery] = answer;
    auto ds = dataSet();
    ds->CSDAutoUpdate = true;
    ds->Open();
    ds->Edit();
    ds->FieldByName("CITY").SetAsString("Lucca");
    ds->Post();
    EXPECT_EQ(ds->LastPostError, "");
    ASSERT_EQ(script->deltas.size(), 1u);
    EXPECT_EQ(ds->ChangeCount(), 0);
    EXPECT_EQ(ds->FieldByName("CITY").AsString(), "Lucca");
}

TEST_F(ClientDataSetFixture, ReadOnlyDatabaseRefusesEveryWrite) {
    auto ds = dataSet();
    // The dataset is opened before the database turns read-only, so the refusals below come from
    // the writes and not from the open.
    ds->Open();
    conn->SetreadOnlyDatabase(true);
    // Each operation is tried on its own, and each must fail as it begins: Edit and Append before
    // a value can be typed, Delete before the record goes.
    for (auto op :
         std::vector<std::function<void()>>{[&] { ds->Edit(); }, [&] { ds->Append(); }, [&] { ds->Delete(); }}) {
        try {
            op();
            FAIL();
        } catch (const Exception &e) {
            EXPECT_STREQ(e.what(), "Database is readonly");
        }
    }
}

TEST_F(ClientDataSetFixture, WithoutAutoUpdateChangesStayInTheLog) {
    auto ds = dataSet();
    ds->Open();
    ds->Edit();
    ds->FieldByName("CITY").SetAsString("x");
    ds->Post();
    // Moving to the last record makes the delete concern a different row, so the log counts two
    // separate changes.
    ds->Last();
    ds->Delete();
    EXPECT_EQ(ds->ChangeCount(), 2);
    EXPECT_TRUE(script->deltas.empty());
}

TEST_F(ClientDataSetFixture, PhysicalFieldsAreQueriedOncePerTable) {
    // The fallback stands in for the database catalogue. One name has a trailing blank and the
    // other is in lower case, so the lookups below pass only if names are trimmed and compared
    // without regard to case.
    script->fallback = TDataPacket{};
    script->fallback->Fields = {{"COLUMN_NAME", ftString, 31}, {"DATA_TYPE", ftString, 31}};
    script->fallback->Rows = {{0, {TFieldValue(std::string("ID ")), TFieldValue(std::string("LONG"))}},
                              {0, {TFieldValue(std::string("name")), TFieldValue(std::string("VARYING"))}}};
    auto ds = dataSet();
    // The quote in the table name must be doubled inside the catalogue query, which also compares
    // the name in upper case: 'O''BRIEN'.
    ds->SetCommandText("select * from o'brien");
    EXPECT_TRUE(ds->IsPhisicalField("Name"));
    EXPECT_TRUE(ds->IsPhisicalField("id"));
    EXPECT_FALSE(ds->IsPhisicalField("CITY"));
    // Three questions about the same table cost one query, because the column list is kept after
    // the first.
    ASSERT_EQ(script->queries.size(), 1u);
    // The comparison is exact, runs of blanks included. The conditions on COMPUTED_BLR and
    // DIMENSIONS leave out computed and array columns, which therefore do not count as physical
    // fields.
    const std::string expected =
        " SELECT RDB$RELATION_FIELDS.RDB$FIELD_NAME AS COLUMN_NAME, RDB$TYPES.RDB$TYPE_NAME AS DATA_TYPE" +
        std::string(14, ' ') + "FROM RDB$RELATIONS" + std::string(90, ' ') +
        "INNER JOIN RDB$RELATION_FIELDS ON RDB$RELATIONS.RDB$RELATION_NAME = RDB$RELATION_FIELDS.RDB$RELATION_NAME" +
        std::string(3, ' ') +
        "LEFT JOIN RDB$FIELDS ON RDB$RELATION_FIELDS.RDB$FIELD_SOURCE = RDB$FIELDS.RDB$FIELD_NAME" +
        std::string(20, ' ') + "LEFT JOIN RDB$TYPES ON RDB$FIELDS.RDB$FIELD_TYPE = RDB$TYPES.RDB$TYPE" +
        std::string(39, ' ') + "WHERE upper(RDB$RELATIONS.RDB$RELATION_NAME) = 'O''BRIEN'" +
        " AND RDB$RELATIONS.RDB$SYSTEM_FLAG = 0" + std::string(70, ' ') +
        " AND RDB$TYPES.RDB$FIELD_NAME='RDB$FIELD_TYPE'" + std::string(60, ' ') +
        " AND RDB$FIELDS.RDB$COMPUTED_BLR IS NULL AND RDB$FIELDS.RDB$DIMENSIONS IS NULL" +
        " ORDER BY RDB$RELATION_FIELDS.RDB$FIELD_POSITION";
    EXPECT_EQ(script->queries[0], expected);
    ds->SetCommandText("select * from other");
    // Asking for the table name after the command text has changed makes the dataset notice the
    // new table before the column question.
    ds->GetTableName();
    ds->IsPhisicalField("ID");
    EXPECT_EQ(script->queries.size(), 2u) << "another table drops the column cache";
}

TEST_F(ClientDataSetFixture, CsvExportDropsSemicolons) {
    TDataPacket p;
    // The semicolon separates the exported columns, so it is dropped from names and values: "B;C"
    // becomes "BC" and "x;y" becomes "xy". Each column also ends with one, the last included.
    p.Fields = {{"A", ftInteger}, {"B;C", ftString, 10}};
    p.Rows = {{0, {TFieldValue(std::int64_t{1}), TFieldValue(std::string("x;y"))}}};
    script->answers["q"] = p;
    auto ds = dataSet();
    ds->SetCommandText("q");
    ds->Open();
    TMemoryStream ms;
    ds->getCSV(ms);
    EXPECT_EQ(ms.bytes(), "A;BC;\n1;xy;\n");
    // The export walks the dataset itself, so the caller finds it at the end and not on its former
    // record.
    EXPECT_TRUE(ds->Eof());
    // The new, empty answer is seen only after closing and opening again. Without rows the export
    // still writes the header line.
    script->answers["q"].Rows.clear();
    ds->Close();
    ds->Open();
    TMemoryStream empty;
    ds->getCSV(empty);
    EXPECT_EQ(empty.bytes(), "A;BC;\n");
}

TEST_F(ClientDataSetFixture, ListenersHearScrollsButNotTheOpensOwn) {
    // The counter is declared before the dataset, so it is destroyed later and the dataset's
    // pointer to it stays valid to the end.
    struct Counter : TNotificationObject {
        int n = 0;
        void doNotification() override { ++n; }
    } counter;
    auto ds = dataSet();
    EXPECT_EQ(ds->addNotificationObject(&counter), 0);
    ds->Open();
    // Opening moves the cursor inside the dataset, but listeners are told just once, when the
    // records are ready.
    EXPECT_EQ(counter.n, 1) << "once at the end of the open";
    ds->Next();
    ds->Last();
    // Next and Last add one notice each to the one from the open.
    EXPECT_EQ(counter.n, 3);
}

TEST_F(ClientDataSetFixture, ScrollReopensDetailsAgainstTheNewRecord) {
    script->fallback = customers();
    auto master = dataSet("cdsMaster");
    auto detail = dataSet("cdsDetail");
    detail->Master_Source = "cdsMaster";
    detail->SetCommandText("select * from orders where customer = #ID");
    // The detail is not opened by the test: opening the master finds it through Master_Source and
    // opens it. The detail's query comes after the master's, so it is the last one recorded.
    master->Open();
    EXPECT_EQ(master->thereAreDependancy, TDependancyStatus::tdsYes);
    EXPECT_EQ(script->queries.back(), "select * from orders where customer =  '1' ");
    master->Next();
    EXPECT_EQ(script->queries.back(), "select * from orders where customer =  '2' ");
    EXPECT_TRUE(detail->Active());
}

// Deleting the master's record and starting a new one are moves too: the detail reopens on the
// master's current record and listeners hear of them.
TEST_F(ClientDataSetFixture, DeleteAndInsertReopenDetailsAndTellListeners) {
    struct Counter : TNotificationObject {
        int n = 0;
        void doNotification() override { ++n; }
    } counter;
    script->fallback = customers();
    auto master = dataSet("cdsMaster");
    auto detail = dataSet("cdsDetail");
    detail->Master_Source = "cdsMaster";
    detail->SetCommandText("select * from orders where customer = #ID");
    master->addNotificationObject(&counter);
    master->CSDAutoUpdate = true;
    master->Open();
    ASSERT_EQ(script->queries.back(), "select * from orders where customer =  '1' ");
    // The count so far is kept, so the checks below measure the notices of each move and not those
    // of the open.
    const int heard = counter.n;

    // Deleting customer 1 leaves the master on customer 2, and the detail must be queried again
    // for that record.
    master->Delete();
    EXPECT_EQ(master->FieldByName("ID").AsInteger(), 2);
    EXPECT_EQ(script->queries.back(), "select * from orders where customer =  '2' ");
    EXPECT_EQ(counter.n, heard + 1);

    master->Append();
    // The new record has no ID yet, and a null number fills the placeholder as a bare 0, unlike
    // the quoted '1' of a real value.
    EXPECT_EQ(script->queries.back(), "select * from orders where customer = 0") << "no master record yet";
    EXPECT_EQ(counter.n, heard + 2);
    master->Cancel();
    // Cancelling the insert brings back customer 2, and the detail returns with it.
    EXPECT_EQ(script->queries.back(), "select * from orders where customer =  '2' ");
    EXPECT_TRUE(detail->Active());

    // A delete the database refuses still leaves the record out of sight: the detail follows.
    script->lastErrorText = "in use";
    // The refusal is raised, yet the master has already moved on to customer 3. The detail must
    // not be left showing the orders of customer 2.
    EXPECT_THROW(master->Delete(), Exception);
    EXPECT_EQ(master->FieldByName("ID").AsInteger(), 3);
    EXPECT_EQ(script->queries.back(), "select * from orders where customer =  '3' ");
}

// The orders of the customers: ORDER_NO, CUSTOMER, CITY.
TDataPacket customerOrders() {
    TDataPacket p;
    p.Fields = {{"ORDER_NO", ftInteger}, {"CUSTOMER", ftInteger}, {"CITY", ftString, 20}};
    // Customer 1 has orders 10 and 12, customer 2 has 11 and customer 3 has 13, so a detail
    // limited to one customer can be told from the full list.
    const std::vector<std::pair<int, int>> rows{{10, 1}, {11, 2}, {12, 1}, {13, 3}};
    for (const auto &[no, customer] : rows)
        p.Rows.push_back({0,
                          {TFieldValue(std::int64_t{no}), TFieldValue(std::int64_t{customer}),
                           TFieldValue(std::string(customer == 1 ? "Pisa" : "Roma"))}});
    return p;
}

// Lists the orders the dataset lets through, range included. It starts from the first record and
// leaves the dataset at its end.
std::vector<int> orderNumbers(TDataSet &ds) {
    std::vector<int> out;
    for (ds.First(); !ds.Eof(); ds.Next())
        out.push_back(ds.FieldByName("ORDER_NO").AsInteger());
    return out;
}

TEST_F(ClientDataSetFixture, MasterFieldsKeepTheDetailOnTheMastersRecordBesidePlaceholders) {
    script->fallback = customers();
    // All three texts are answered with the same four orders, whatever city they ask for. Any
    // narrowing seen below is therefore the work of the dataset's range and not of the query.
    script->answers["select * from orders"] = customerOrders();
    script->answers["select * from orders where city =  'Pisa' "] = customerOrders();
    script->answers["select * from orders where city =  'Roma' "] = customerOrders();
    auto master = dataSet("cdsMaster");
    master->SetCommandText("select * from customers");
    TDataSource source(&form);
    source.DataSet = master.get();
    auto detail = dataSet("cdsDetail");
    detail->MasterSource = &source;
    // MasterFields is paired with the detail's index fields by position, so the names may differ:
    // the master's ID is compared with CUSTOMER.
    detail->MasterFields = "ID";
    detail->SetIndexFieldNames("CUSTOMER");
    detail->SetCommandText("select * from orders");
    master->Open();
    detail->Open();
    EXPECT_EQ(orderNumbers(*detail), (std::vector<int>{10, 12}));
    // The count is taken before the scroll, to show that moving from customer 1 to 2 changes the
    // range without asking the connection again.
    const std::size_t queries = script->queries.size();
    master->Next();
    EXPECT_EQ(orderNumbers(*detail), (std::vector<int>{11}));
    EXPECT_EQ(script->queries.size(), queries) << "a range needs no query";

    // With placeholders as well, a scroll queries again and the range applies to the answer.
    auto placeholder = dataSet("cdsCityOrders");
    placeholder->MasterSource = &source;
    placeholder->MasterFields = "ID";
    placeholder->SetIndexFieldNames("CUSTOMER");
    placeholder->SetCommandText("select * from orders where city = #CITY");
    // The master goes back to customer 1 first, because the placeholder is filled from the record
    // current at the open.
    master->First();
    placeholder->Open();
    EXPECT_EQ(script->queries.back(), "select * from orders where city =  'Pisa' ");
    EXPECT_EQ(orderNumbers(*placeholder), (std::vector<int>{10, 12}));
    master->Next();
    EXPECT_EQ(script->queries.back(), "select * from orders where city =  'Roma' ");
    // The answer for Roma still holds all four orders; the range on customer 2 leaves just 11.
    EXPECT_EQ(orderNumbers(*placeholder), (std::vector<int>{11}));
}

TEST_F(ClientDataSetFixture, LoadFromStreamOpensWithoutAQuery) {
    TMemoryStream ms;
    // The stream is filled with a whole data packet, so the fields and rows come from it and no
    // query is needed.
    ms.bytes() = WriteDataPacket(customers());
    auto ds = dataSet();
    ds->LoadFromStream(ms);
    EXPECT_TRUE(script->queries.empty());
    EXPECT_EQ(ds->RecordCount(), 3);
}

// A saved dataset with pending changes: the changes apply through the connection like edits
// made here.
TEST_F(ClientDataSetFixture, AStreamsChangeLogAppliesThroughTheConnection) {
    TMemoryStream ms;
    // The change log holds triples of row, earlier row and kind. "3 2 8" makes row 3 a
    // modification of row 2, "4 0 2" deletes row 4 and "5 0 4" inserts row 5. Row 3 carries just
    // the changed CITY, so O'Hara keeps the name of row 2 and gets Lucca.
    ms.bytes() =
        "<?xml version=\"1.0\" standalone=\"yes\"?>  <DATAPACKET Version=\"2.0\"><METADATA><FIELDS>"
        "<FIELD attrname=\"ID\" fieldtype=\"i4\" PROVFLAGS=\"7\"/><FIELD attrname=\"NAME\" fieldtype=\"string\" "
        "WIDTH=\"30\"/><FIELD attrname=\"CITY\" fieldtype=\"string\" WIDTH=\"30\"/></FIELDS>"
        "<PARAMS CHANGE_LOG=\"3 2 8 4 0 2 5 0 4\"/></METADATA><ROWDATA><ROW ID=\"1\" NAME=\"Ada\" CITY=\"Pisa\"/>"
        "<ROW RowState=\"1\" ID=\"2\" NAME=\"O'Hara\" CITY=\"Roma\"/><ROW RowState=\"8\" CITY=\"Lucca\"/>"
        "<ROW RowState=\"2\" ID=\"3\" NAME=\"Bo\"/><ROW RowState=\"4\" ID=\"4\" NAME=\"Cy\" CITY=\"Siena\"/>"
        "</ROWDATA></DATAPACKET>";
    auto ds = dataSet();
    ds->LoadFromStream(ms);
    EXPECT_EQ(names(*ds), (std::vector<std::string>{"Ada", "O'Hara", "Cy"}));
    EXPECT_EQ(ds->ChangeCount(), 3);
    // The argument is the number of errors allowed and the result is the number met. All three
    // changes travel in one delta.
    EXPECT_EQ(ds->ApplyUpdates(0), 0);
    EXPECT_EQ(ds->ChangeCount(), 0);
    ASSERT_EQ(script->deltas.size(), 1u);
    std::vector<std::string> table;
    // A null city is printed as "-", because reading it as a string would throw.
    for (const auto &row : script->answers[kQuery].Rows)
        table.push_back(std::get<std::string>(*row.Values[1]) + " " +
                        (std::holds_alternative<std::string>(*row.Values[2]) ? std::get<std::string>(*row.Values[2])
                                                                             : std::string("-")));
    EXPECT_EQ(table, (std::vector<std::string>{"Ada Pisa", "O'Hara Lucca", "Cy Siena"}));
}

} // namespace
} // namespace qn

namespace qn {
namespace {

using test::ClientDataSetFixture;

// A window control following the dataset: records the calls it gets.
class Grid : public TComponent, public IDataControls {
  public:
    using TComponent::TComponent;
    // Calls are kept in order, since the tests check which notice comes first as well as which
    // ones arrive.
    std::vector<std::string> calls;
    void DataSetScrolled(TIBOCds *) override { calls.push_back("scrolled"); }
    void FieldsDefined(TIBOCds *) override { calls.push_back("defined"); }
    void SetFieldProperties(TIBOCds *) override { calls.push_back("properties"); }
};

TEST_F(ClientDataSetFixture, VisualDataSetsTellTheWindowsControls) {
    // Nothing links the grid to the dataset except the form that owns both, and through it the
    // dataset finds the controls to tell.
    Grid grid(&form);
    // The fallback answers the query for field definitions with columns but no rows, so the
    // controls get no "defined" call.
    script->fallback = TDataPacket{};
    script->fallback->Fields = {{"field_index", ftInteger}, {"FIELD_NAME", ftString, 31}};
    auto ds = dataSet();
    ds->IsVisual = true;
    ds->Open();
    EXPECT_EQ(grid.calls, (std::vector<std::string>{"properties", "scrolled"})) << "no definitions, none defined";
    ds->Next();
    EXPECT_EQ(grid.calls.back(), "scrolled");
    ds->Close();
    grid.calls.clear();
    // Closing does not forget that the field properties were set, so the second open just reports
    // the scroll.
    ds->Open();
    EXPECT_EQ(grid.calls, (std::vector<std::string>{"scrolled"})) << "the field properties are set once";
}

TEST_F(ClientDataSetFixture, AnEditRefreshesOnlyItsRecordAndAFailedDeleteSaysWhy) {
    auto ds = dataSet();
    ds->CSDAutoUpdate = true;
    ds->Open();
    ds->Edit();
    ds->FieldByName("CITY").SetAsString("Siena");
    ds->Post();
    // The one query is the open. Unlike an insert, an edit does not fetch the whole dataset again.
    EXPECT_EQ(script->queries.size(), 1u) << "the record is read again from the base dataset";

    script->lastErrorText = "in use";
    ds->Last();
    try {
        ds->Delete();
        FAIL();
    } catch (const Exception &e) {
        // The connection's own text is placed in brackets inside the dataset's message.
        EXPECT_STREQ(e.what(), "errore durante la cancellazione del record [in use]");
    }
}

// The refused delete is reported once and then forgotten: the record stays out of sight, and a
// later post of another record neither sends it again nor fails because of it.
TEST_F(ClientDataSetFixture, ARefusedDeleteIsNotSentAgainWithTheNextPost) {
    auto ds = dataSet();
    ds->CSDAutoUpdate = true;
    ds->Open();
    script->lastErrorText = "in use";
    ds->Last();
    EXPECT_THROW(ds->Delete(), Exception);
    EXPECT_EQ(ds->RecordCount(), 2) << "the deleted record stays deleted in the dataset";
    EXPECT_EQ(ds->ChangeCount(), 0);

    // The error is cleared so that the next apply can succeed; a failure now could only come from
    // the refused delete being sent again.
    script->lastErrorText = "";
    ds->First();
    ds->Edit();
    ds->FieldByName("CITY").SetAsString("Siena");
    ds->Post();
    // The first delta is the refused delete and the second is the edit.
    ASSERT_EQ(script->deltas.size(), 2u);
    EXPECT_EQ(script->deltas.back().Rows.size(), 2u) << "only the edit's original and modified rows";
    EXPECT_EQ(script->answers[kQuery].Rows.size(), 3u) << "the table still holds the refused record";
}

TEST_F(ClientDataSetFixture, ANewCommandTextRefillsTheBaseOfAReadOnlyDataSet) {
    script->answers["select * from customers where id = 2"] = customers();
    auto ds = dataSet();
    ds->ReadOnly = true;
    ds->Open();
    // Setting the text on an open read-only dataset queries at once, without a new call to Open.
    ds->SetCommandText("select * from customers where id = 2");
    EXPECT_EQ(script->queries.back(), "select * from customers where id = 2");
    ds->Close();
    EXPECT_EQ(ds->CommandText(), kQuery) << "closing puts back the command text of the open";
}

} // namespace
} // namespace qn

namespace qn {
namespace {

using test::ClientDataSetFixture;

TEST_F(ClientDataSetFixture, ParametersTravelAsQuotedLines) {
    auto ds = dataSet();
    // Each parameter becomes a line of the form NAME='value'. Numbers are quoted like texts, and a
    // quote inside a value is doubled.
    ds->Params = {{"NAME", TFieldValue(std::string("O'Hara"))}, {"N", TFieldValue(std::int64_t{3})}};
    ds->Open();
    ASSERT_EQ(script->params.size(), 1u);
    EXPECT_EQ(script->params[0], (TStringList{"NAME='O''Hara'", "N='3'"}));
}

TEST_F(ClientDataSetFixture, ExecutingRunsTheCommandTextAsAStatement) {
    auto ds = dataSet();
    ds->SetCommandText("delete from customers where id = 1");
    // The text goes to the connection as a statement, which the script records apart from queries,
    // and the dataset is not opened.
    ds->Execute();
    EXPECT_EQ(script->statements, (std::vector<std::string>{"delete from customers where id = 1"}));
}

TEST_F(ClientDataSetFixture, AnotherCustomIdForgetsTheDefinitions) {
    auto ds = dataSet();
    ds->Open();
    // The lookup dataset and the flag are put in place by hand, so that the checks after
    // SetIDCustom show it dropping both, along with closing the dataset and clearing the kept
    // command text.
    ds->Ds = std::make_unique<TClientDataSet>();
    ds->NonImpostareDSet = true;
    ds->SetIDCustom(5);
    EXPECT_FALSE(ds->Active());
    EXPECT_EQ(ds->Ds, nullptr);
    EXPECT_FALSE(ds->NonImpostareDSet);
    EXPECT_EQ(ds->IDCustom(), 5);
    EXPECT_EQ(ds->OriginalCommandText, "");
}

} // namespace
} // namespace qn

namespace qn {
namespace {

TEST(KvlePrv, WithoutItsClientTheApplyFails) {
    // The provider is built without the client dataset it works for, and the apply needs that
    // client before it can do anything.
    TKvlePrv prv(nullptr);
    std::vector<bool> applied;
    try {
        prv.ApplyUpdates(test::customers(), -1, applied);
        FAIL();
    } catch (const Exception &e) {
        EXPECT_STREQ(e.what(), "Errore interno il ClientCS è vuoto nella procedura MyBeforeUpdRecord");
    }
    // The message is kept as well as raised, so a caller that swallows the exception can still
    // read it.
    EXPECT_EQ(prv.LastPostError(), "Errore interno il ClientCS è vuoto nella procedura MyBeforeUpdRecord");
}

TEST(KvlePrv, ModificationsAreCopiedIntoTheServedDataByTheirOldKey) {
    TDataPacket table = test::customers();
    // A memo column is added because blobs follow a rule of their own when null, checked at the
    // end.
    table.Fields.push_back({"MEMO", ftMemo});
    for (auto &row : table.Rows)
        row.Values.emplace_back(TFieldValue(std::string("memo")));
    // Both datasets start from the same rows: source plays the data being served and client makes
    // the changes whose delta is applied to it.
    TClientDataSet source, client;
    source.SetData(table);
    client.SetData(table);
    client.Locate("ID", {TFieldValue(std::int64_t{2})});
    client.Edit();
    // The key itself changes from 2 to 20, so the record in source can be found only by the old
    // value that the delta carries.
    client.FieldByName("ID").SetAsInteger(20);
    client.FieldByName("CITY").Clear();
    client.FieldByName("MEMO").Clear();
    client.Post();
    client.Locate("ID", {TFieldValue(std::int64_t{3})});
    client.Edit();
    client.FieldByName("NAME").SetAsString("gone");
    client.Post();
    TClientDataSet delta;
    delta.SetData(client.Delta());
    source.Locate("ID", {TFieldValue(std::int64_t{3})});
    source.Delete(); // the second modification's record is no longer served
    // Merging settles the delete in source, so that record 3 is truly gone and not merely marked.
    source.MergeChangeLog();

    TKvlePrv prv(nullptr);
    std::vector<bool> results;
    for (delta.First(); !delta.Eof(); delta.Next()) {
        // The delta holds an original row beside each modified one. The originals supply old
        // values and are not applied themselves.
        if (delta.UpdateStatus() != TUpdateStatus::usModified)
            continue;
        bool applied = false;
        prv.MyBeforeUpdRecord(&prv, &source, &delta, TUpdateKind::ukModify, applied);
        results.push_back(applied);
    }
    // Both modifications count as applied, even the one whose record is no longer in source: there
    // is nothing left to update, and that is not an error.
    EXPECT_EQ(results, (std::vector<bool>{true, true}));
    ASSERT_TRUE(source.Locate("ID", {TFieldValue(std::int64_t{20})}));
    EXPECT_EQ(source.FieldByName("NAME").AsString(), "O'Hara");
    EXPECT_TRUE(source.FieldByName("CITY").IsNull()) << "a field set to null is copied";
    EXPECT_EQ(source.FieldByName("MEMO").AsString(), "memo") << "a null blob is left";
    // Customers 1 and 20 remain; the change to the missing customer 3 did not add a row.
    EXPECT_EQ(source.RecordCount(), 2);
}

TEST(MyTSF, ALookupNameTakenByADataFieldIsRefused) {
    TIBOCds ds, lookup;
    ds.SetName("cds");
    TDataPacket p;
    p.Fields = {{"CODE", ftString, 5}};
    lookup.SetData(p);
    // CODE is created here as an ordinary data field, so the name is taken when the lookup field
    // of the same name is requested.
    ds.AddField(std::make_unique<TField>(ds, TFieldDef{"CODE", ftString, 5}));
    try {
        ds.CreaFieldStaticoLK(nullptr, &ds, &lookup, "", "CODE", "CODE", "CODE", true, 0, 1, "CODE", false, 0, "", "",
                              "", 0, false);
        FAIL();
    } catch (const Exception &e) {
        // The name in the message joins the dataset's name and the field's, "cds" and "CODE".
        EXPECT_STREQ(e.what(), "un field con il nome [cdsCODE] è già presente nel sistema e non è un field di lookup");
    }
    // An in-memory dataset is a dataset but not a client dataset, so the lookup helper refuses it.
    TMemDataSet plain;
    try {
        ds.GetLKFieldDataSet(false, "X", "select 1", &plain);
        FAIL();
    } catch (const Exception &e) {
        EXPECT_STREQ(e.what(), "lookup dataset must be  ClientDataSet");
    }
}

} // namespace
} // namespace qn
