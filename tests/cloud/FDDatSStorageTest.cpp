// Table sets written as table documents and read back. The fixtures are written by hand,
// member by member in the order the format fixes, so that a writer and a reader that agree on
// a wrong order cannot pass together.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "cloud/FDDatSStorage.h"
#include "cloud/FDStanError.h"
#include "platform/data/FDMemTable.h"

using namespace qn;
using ::testing::HasSubstr;

namespace {

// The change set of one modified "files" row, as a conforming writer emits it.
const std::string kFilesChangeSet =
    R"({"FDBS":{"Version":15,"Manager":{"UpdatesRegistry":true,"TableList":[{"class":"Table","Name":"files","TabID":0,"ColumnList":[{"class":"Column","Name":"PK_ID","DataType":"Int64"},{"class":"Column","Name":"DELETED","DataType":"WideString","Size":1}],"ConstraintList":[],"ViewList":[],"RowList":[{"RowID":0,"RowState":"Modified","RowPriorState":"Unchanged","Original":{"PK_ID":7,"DELETED":"N"},"Current":{"PK_ID":7,"DELETED":"S"}}]}],"RelationList":[],"UpdatesJournal":{"SavePoint":1,"Changes":[{"TabID":0,"RowID":0,"ChangeNumber":0}]}}}})";

// Two tables with settings, every kind of column member, constraints, a view with an
// aggregate, rows in each state (one with an error), a relation and the journal.
const std::string kShop =
    R"({"FDBS":{"Version":15,"Manager":{"Name":"shop","CaseSensitive":false,"Locale":1040,"UpdatesRegistry":true,"CheckNotNull":false,"TableList":[)"
    R"({"class":"Table","Name":"orders","SourceName":"ORDERS","SourceID":3,"TabID":0,"EnforceConstraints":false,"MinimumCapacity":50,"StrsTrim2Len":true,"InlineDataSize":200,"ColumnList":[)"
    R"({"class":"Column","Name":"ID","SourceName":"ORDER_ID","SourceID":1,"DataType":"Int32","Searchable":true,"AutoInc":true,"AutoIncrement":false,"AutoIncrementSeed":-1,"AutoIncrementStep":-1,"OInUpdate":true,"OInWhere":true,"OInKey":true,"OriginTabName":"ORDERS","OriginColName":"ORDER_ID","SourceDataType":"Int64","SourceDataTypeName":"INTEGER","SourceDirectory":"INTEGER","SourceGenerator":"GEN_ORDERS"},)"
    R"({"class":"Column","Name":"TOTAL","DataType":"FmtBCD","Precision":18,"Scale":2,"AllowNull":true,"Caption":"Total €","OAllowNull":true,"OInUpdate":true,"OInWhere":true},)"
    R"({"class":"Column","Name":"NOTE","DataType":"WideMemo","AllowNull":true,"BlobData":true},)"
    R"({"class":"Column","Name":"STAMP","DataType":"DateTimeStamp","AllowNull":true},)"
    R"({"class":"Column","Name":"PIC","DataType":"Blob","AllowNull":true,"BlobData":true},)"
    R"({"class":"Column","Name":"SEQ","DataType":"Int64","AutoIncrement":true}],)"
    R"("ConstraintList":[{"class":"UniqueConstraint","Name":"PK_ORDERS","ColumnNames":"ID","Unique":true,"Primary":true},)"
    R"({"class":"CheckConstraint","Name":"CHK_TOTAL","Enforce":false,"CheckTime":"AtColumnChange","Message":"Total must not be negative","Expression":"TOTAL >= 0"}],)"
    R"~("ViewList":[{"class":"View","Name":"big","Active":true,"ViewMechList":[],"AggregateList":[{"class":"Aggregate","Name":"SUM_TOTAL","Active":true,"Expression":"Sum(TOTAL)","GroupingLevel":1}]}],)~"
    R"("RowList":[{"RowID":0,"Original":{"ID":1,"TOTAL":12.5,"STAMP":"20240305T070809","SEQ":1,"NOTE":"a\/b \"q\"\nend","PIC":"0AFF"}},)"
    R"({"RowID":1,"RowState":"Modified","RowPriorState":"Unchanged","Original":{"ID":2,"TOTAL":3,"SEQ":2},"Current":{"ID":2,"TOTAL":4.75,"SEQ":2,"NOTE":"changed"}},)"
    R"({"RowID":2,"RowState":"Deleted","RowPriorState":"Unchanged","Exception":{"DBEngineException":{"FDCode":100,"Message":"locked","FDObjName":"orders"}},"Original":{"ID":3,"SEQ":3}},)"
    R"({"RowID":5,"RowState":"Inserted","Current":{"ID":-1,"SEQ":4,"PIC":""}}]},)"
    R"({"class":"Table","Name":"lines","TabID":1,"ColumnList":[{"class":"Column","Name":"ORDER_ID","DataType":"Int32"},{"class":"Column","Name":"G","DataType":"GUID"}],)"
    R"("ConstraintList":[{"class":"ForeignKeyConstraint","Name":"FK_LINES","ColumnNames":"ORDER_ID","RelatedColumnNames":"ID","RelatedTableName":"orders","DeleteRule":"Restrict","AcceptRejectRule":"None","FieldValueRequired":true}],)"
    R"("ViewList":[],"RowList":[{"RowID":0,"Original":{"ORDER_ID":1,"G":"{0123ABCD-0000-1111-2222-333344445555}"}}]}],)"
    R"("RelationList":[{"class":"Relation","Name":"orders_lines","ChildTable":"lines","ChildKeyConstraint":"FK_LINES","ChildColumnNames":"ORDER_ID","ParentTable":"orders","ParentKeyConstraint":"PK_ORDERS","ParentColumnNames":"ID"}],)"
    R"("UpdatesJournal":{"SavePoint":7,"Changes":[{"TabID":0,"RowID":2,"ChangeNumber":3},{"TabID":0,"RowID":1,"ChangeNumber":5},{"TabID":0,"RowID":5,"ChangeNumber":6}]}}}})";

// A table named "Table" and a column named "Column" carry no "Name"; a table without rows has
// an empty row list.
const std::string kDefaultNames =
    R"({"FDBS":{"Version":15,"Manager":{"TableList":[{"class":"Table","TabID":0,"ColumnList":[{"class":"Column","DataType":"Boolean"},{"class":"Column","Name":"D","DataType":"Date"},{"class":"Column","Name":"T","DataType":"Time"},{"class":"Column","Name":"F","DataType":"Double"},{"class":"Column","Name":"C","DataType":"Currency"},{"class":"Column","Name":"U","DataType":"UInt32"}],"ConstraintList":[],"ViewList":[],"RowList":[{"RowID":4,"Original":{"Column":true,"D":"20240305","T":"-013000","F":0.100000000000000006,"C":-0.0001,"U":4294967295}},{"Original":{"Column":false}}]}],"RelationList":[]}}})";

// Returns the document as raw bytes, which lets a test compare it exactly with a handwritten one.
std::string save(const TFDDatSManager &m, const TFDStorageOptions *options = nullptr) {
    TMemoryStream stream;
    FDDatSSaveToStream(m, stream, options);
    return stream.bytes();
}

void load(TFDDatSManager &m, const std::string &doc, const TFDStorageOptions *options = nullptr) {
    TMemoryStream stream;
    stream.bytes() = doc;
    FDDatSLoadFromStream(m, stream, options);
}

// Only an EFDException becomes text; an exception of another type leaves the helper and fails the
// test. A load that succeeds gives "no error", so a missing error shows up as a plain string
// mismatch.
std::string errorOf(TFDDatSManager &m, const std::string &doc, const TFDStorageOptions *options = nullptr) {
    try {
        load(m, doc, options);
    } catch (const EFDException &e) {
        return e.what();
    }
    return "no error";
}

// Keeps null apart from the empty string: null prints as "<null>", an empty value as "".
std::string text(const TFDDatSValue &v) { return v ? *v : "<null>"; }

// The table takes ownership of the column, and the returned reference points to the column it now
// holds, so a caller can go on changing it.
TFDDatSColumn &addColumn(TFDDatSTable &t, const std::string &name, TFDDataType type, int size = 0) {
    auto c = std::make_unique<TFDDatSColumn>();
    c->Name = name;
    c->SetDataType(type);
    c->Size = size;
    return t.Columns.Add(std::move(c));
}

// Appends an unchanged row (the table keeps no journal while rows are added this way).
TFDDatSRow &addRow(TFDDatSTable &t, const std::vector<TFDDatSValue> &values) {
    // Values go in by column position. An std::nullopt entry stores a null, and columns beyond the
    // end of the list are not set at all.
    auto row = t.NewRow();
    for (std::size_t i = 0; i < values.size(); ++i)
        row->SetData(static_cast<int>(i), values[i]);
    return t.AddRow(std::move(row));
}

// Cells hold encoded values, so an integer has to pass through FDInt64ToValue with the type of its
// column, while text can be given as a plain std::string.
TFDDatSValue i64(std::int64_t v) { return FDInt64ToValue(dtInt64, v); }
TFDDatSValue i32(std::int32_t v) { return FDInt64ToValue(dtInt32, v); }

// Cuts out the first table's row list: from "RowList": up to the first "]}" after it, keeping the
// bracket and dropping the brace. {"RowList":[{"RowID":0}]} gives "RowList":[{"RowID":0}]. A cell
// text that contains "]}" would end the cut too early, so the test data must not hold one. A
// document without the member gives an empty string.
std::string rowList(const std::string &doc) {
    const auto from = doc.find("\"RowList\":");
    return from == std::string::npos ? "" : doc.substr(from, doc.find("]}", from) - from + 1);
}

} // namespace

// The row is added before the registry is switched on, so the journal sees the edit alone. That
// edit gets ChangeNumber 0 and moves SavePoint to 1, as the expected document shows. Switching the
// registry on earlier could put the insertion into the journal too.
TEST(FDDatSStorage, ChangeSetExampleIsWrittenByteForByte) {
    TFDDatSManager m;
    TFDDatSTable &t = m.AddTable("files");
    addColumn(t, "PK_ID", dtInt64);
    addColumn(t, "DELETED", dtWideString, 1);
    TFDDatSRow &row = addRow(t, {i64(7), std::string("N")});
    m.SetUpdatesRegistry(true);
    row.BeginEdit();
    row.SetData(1, std::string("S"));
    row.EndEdit();

    EXPECT_EQ(save(m), kFilesChangeSet);
}

// Here the registry is switched on for the table and not for the manager, so the change lies in
// the table's own journal. The manager's ChangeCount() must still include it, and the delta must
// carry both the journal and the edited row.
TEST(FDDatSStorage, ADeltaKeepsTheChangesOfATableWithItsOwnJournal) {
    TFDDatSManager m;
    TFDDatSTable &t = m.AddTable("files");
    addColumn(t, "PK_ID", dtInt64);
    addColumn(t, "DELETED", dtWideString, 1);
    TFDDatSRow &row = addRow(t, {i64(7), std::string("N")});
    t.SetUpdatesRegistry(true);
    row.BeginEdit();
    row.SetData(1, std::string("S"));
    row.EndEdit();
    ASSERT_EQ(m.ChangeCount(), 1);

    const auto delta = m.CreateDelta();
    ASSERT_EQ(delta->Tables().Count(), 1);
    const TFDDatSTable &d = delta->Tables()[0];
    // The delta's table has to get a journal of its own; with the row alone, the count of changes
    // in the delta would be lost.
    ASSERT_NE(d.OwnUpdates(), nullptr);
    EXPECT_EQ(d.OwnUpdates()->Count(), 1);
    ASSERT_EQ(d.Rows().Count(), 1);
    EXPECT_EQ(d.Rows()[0].RowState, rsModified);
    EXPECT_EQ(text(d.Rows()[0].Version(rvCurrent)->at(1)), "S");
    EXPECT_EQ(delta->ChangeCount(), 1);
}

TEST(FDDatSStorage, ChangeSetExampleReadsBackWithStatesAndJournal) {
    TFDDatSManager m;
    load(m, kFilesChangeSet);

    ASSERT_EQ(m.Tables().Count(), 1);
    const TFDDatSTable &t = m.Tables()[0];
    EXPECT_EQ(t.Name, "files");
    ASSERT_EQ(t.Rows().Count(), 1);
    const TFDDatSRow &row = t.Rows()[0];
    EXPECT_EQ(row.RowID, 0);
    EXPECT_EQ(row.RowState, rsModified);
    EXPECT_EQ(row.RowPriorState, rsUnchanged);
    EXPECT_EQ(text(row.Version(rvOriginal)->at(1)), "N");
    EXPECT_EQ(text(row.Version(rvCurrent)->at(1)), "S");
    ASSERT_NE(m.Updates(), nullptr);
    ASSERT_EQ(m.Updates()->Count(), 1);
    // The journal must point at the very row object held by the table, not at an equal copy, hence
    // the comparison of addresses.
    EXPECT_EQ(m.Updates()->First(), &row);
    EXPECT_EQ(row.ChangeNumber(), 0);
    EXPECT_EQ(m.Updates()->SavePoint, 1);
    // The highest RowID read is 0, so the next row gets 1 and cannot clash with a loaded one.
    EXPECT_EQ(t.NextRowID, 1);
}

// Comparing whole documents catches a member that is lost, added or moved on either side. The
// second row of kDefaultNames has no RowID and must come back without one, and the \/ escape in
// kShop must be written again as it was read.
TEST(FDDatSStorage, ConformingDocumentsReadAndWriteBackUnchanged) {
    for (const std::string *doc : {&kFilesChangeSet, &kShop, &kDefaultNames}) {
        TFDDatSManager m;
        load(m, *doc);
        EXPECT_EQ(save(m), *doc);
    }
}

TEST(FDDatSStorage, ReadingKeepsEveryColumnMemberAndTheDeferredSettings) {
    TFDDatSManager m;
    load(m, kShop);
    const TFDDatSTable &orders = m.Tables()[0];
    const TFDDatSColumn &id = orders.Columns[0];
    // The attribute and the AutoIncrement flag are separate settings: ID has the first without the
    // second, while SEQ, column 5, has the flag alone.
    EXPECT_TRUE(id.Attributes.contains(caAutoInc));
    EXPECT_FALSE(id.AutoIncrement);
    EXPECT_EQ(id.SourceDataType, dtInt64);
    EXPECT_EQ(id.SourceDataTypeName, "INTEGER");
    EXPECT_TRUE(orders.Columns[5].AutoIncrement);
    EXPECT_EQ(orders.Columns[1].ActualCaption(), "Total €");
    // NOTE carries no "Caption", so its name stands in for it; TOTAL above has one and shows
    // "Total €".
    EXPECT_EQ(orders.Columns[2].ActualCaption(), "NOTE");
    EXPECT_EQ(orders.Columns.InlineDataSize, 200);

    // Enforcement and activity switched on by the document take effect once it is read.
    EXPECT_FALSE(orders.EnforceConstraints());
    // The "lines" table does not mention EnforceConstraints, so this checks the default, true,
    // next to the explicit false of "orders". The two constraints below make the same pair for
    // Enforce.
    EXPECT_TRUE(m.Tables()[1].EnforceConstraints());
    EXPECT_TRUE(orders.Constraints[0].Enforce);
    EXPECT_FALSE(orders.Constraints[1].Enforce);
    EXPECT_TRUE(orders.Views[0].Active);
    EXPECT_TRUE(orders.Views[0].Aggregates[0].Active);
    EXPECT_EQ(m.Relations[0].ChildTable, "lines");
    EXPECT_EQ(m.Relations[0].ParentKeyConstraint, "PK_ORDERS");

    const TFDDatSRow &deleted = orders.Rows()[2];
    ASSERT_NE(deleted.Error, nullptr);
    // Kind comes from the name of the member inside "Exception", not from a value.
    EXPECT_EQ(deleted.Error->Kind, "DBEngineException");
    EXPECT_EQ(deleted.Error->Message, "locked");
    // The JSON escapes are resolved on reading: a\/b \"q\"\nend becomes a/b "q", a line break and
    // end.
    EXPECT_EQ(text(orders.Rows()[0].GetData(2)), "a/b \"q\"\nend");
    // Index 3 is the row with RowID 5, since identifiers may have gaps. Its PIC is written as ""
    // and must stay an empty value; a null would print as "<null>".
    EXPECT_EQ(text(orders.Rows()[3].GetData(4)), "");
    EXPECT_EQ(m.ChangeCount(), 3);
    EXPECT_EQ(m.Updates()->SavePoint, 7);
}

// Cells are written in two passes: plain columns first, then memo columns. NOTE is declared second
// in m2 but comes after NAME in the output. Null cells, such as B in the first table, are left
// out, and so is the state of an unchanged row.
TEST(FDDatSStorage, RowMembersFollowTheTwoPassOrderAndLeaveOutDefaults) {
    TFDDatSManager m;
    TFDDatSTable &t = m.AddTable("t");
    addColumn(t, "A", dtInt32);
    addColumn(t, "B", dtWideString, 10);
    addRow(t, {i32(1), std::nullopt});
    EXPECT_EQ(rowList(save(m)), R"("RowList":[{"RowID":0,"Original":{"A":1}}])");

    TFDDatSManager m2;
    TFDDatSTable &t2 = m2.AddTable("t");
    addColumn(t2, "ID", dtInt32);
    addColumn(t2, "NOTE", dtWideMemo);
    addColumn(t2, "NAME", dtWideString, 10);
    // FDDatSNoNumber marks a row without an identifier, so "RowID" is not written for it.
    addRow(t2, {i32(1), std::string("y"), std::string("x")}).RowID = FDDatSNoNumber;
    EXPECT_EQ(rowList(save(m2)), R"("RowList":[{"Original":{"ID":1,"NAME":"x","NOTE":"y"}}])");

    TFDDatSManager back;
    load(back, save(m2));
    // A row read without "RowID" gets the marker back, 4294967295, the largest unsigned 32-bit
    // number. Reading it as 0 would make it look like the first row.
    EXPECT_EQ(back.Tables()[0].Rows()[0].RowID, 4294967295);
}

// The table has no columns, so the constraints' column names are saved as plain text without being
// looked up. The last constraint is untouched and must shrink to its class alone, which shows that
// its other members are compared with their defaults.
TEST(FDDatSStorage, ConstraintsWriteOnlyTheirNonDefaultMembers) {
    TFDDatSManager m;
    TFDDatSTable &t = m.AddTable("t");
    auto pk = std::make_unique<TFDDatSUniqueConstraint>();
    pk->Name = "PK";
    pk->ColumnNames = "ID";
    pk->Options = {soUnique, soPrimary};
    t.Constraints.Add(std::move(pk));
    auto fk = std::make_unique<TFDDatSForeignKeyConstraint>();
    fk->Name = "FK";
    fk->ColumnNames = "PARENT_ID";
    fk->AcceptRejectRule = arNone;
    t.Constraints.Add(std::move(fk));
    t.Constraints.Add(std::make_unique<TFDDatSCheckConstraint>());

    const std::string doc = save(m);
    EXPECT_THAT(
        doc,
        HasSubstr(
            R"("ConstraintList":[{"class":"UniqueConstraint","Name":"PK","ColumnNames":"ID","Unique":true,"Primary":true},)"
            R"({"class":"ForeignKeyConstraint","Name":"FK","ColumnNames":"PARENT_ID","AcceptRejectRule":"None"},)"
            R"({"class":"CheckConstraint"}])"));
}

// With default options the structure is required, and a table without "ColumnList" is refused.
// When only data and delta are asked for, the rows go into the structure that the manager already
// has.
TEST(FDDatSStorage, RowsOnlyDocumentNeedsTheStructureWhenMetaIsRead) {
    const std::string doc =
        R"({"FDBS":{"Version":15,"Manager":{"TableList":[{"class":"Table","Name":"docs","RowList":[{"RowID":0,"Original":{"ID":5}}]}]}}})";
    TFDDatSManager m;
    EXPECT_EQ(errorOf(m, doc), "[FireDAC][Stan]-712. Cannot read [ColumnList] object");

    TFDDatSManager set;
    TFDDatSTable &only = set.AddTable("other");
    addColumn(only, "ID", dtInt32);
    addRow(only, {i32(1)});
    addRow(only, {i32(2)});
    TFDStorageOptions dataOnly;
    // Leaving out siMeta tells the reader not to expect column, constraint and view lists.
    dataOnly.StoreItems = {siData, siDelta};
    load(set, doc, &dataOnly);
    // The document calls its table "docs" and the manager knows only "other". The single table is
    // reused and renamed instead of a second one being added, and its two old rows give way to the
    // one that was read.
    ASSERT_EQ(set.Tables().Count(), 1);
    EXPECT_EQ(only.Name, "docs");
    ASSERT_EQ(only.Rows().Count(), 1);
    std::int64_t id = 0;
    // The cell is decoded before comparing, so the check does not depend on how an integer is held
    // inside the value.
    ASSERT_TRUE(FDValueToInt64(dtInt32, *only.Rows()[0].GetData(0), id));
    EXPECT_EQ(id, 5);
}

// Of the six entries, the first names a row that does not exist, the second an unknown table, the
// third no table and the fourth a negative one. They are dropped without an error, and the last
// two remain with the numbers 5 and 6 they had in the document.
TEST(FDDatSStorage, JournalEntriesThatNameNothingAreSkipped) {
    const std::string doc =
        R"({"FDBS":{"Version":15,"Manager":{"UpdatesRegistry":true,"TableList":[{"class":"Table","Name":"t","TabID":0,"ColumnList":[{"class":"Column","Name":"A","DataType":"Int32"}],"ConstraintList":[],"ViewList":[],"RowList":[{"RowID":0,"RowState":"Modified","Original":{"A":1},"Current":{"A":2}},{"RowID":1,"RowState":"Inserted","Current":{"A":3}}]}],"RelationList":[],)"
        R"("UpdatesJournal":{"SavePoint":9,"Changes":[{"TabID":0,"RowID":7,"ChangeNumber":1},{"TabID":5,"RowID":0,"ChangeNumber":2},{"RowID":0,"ChangeNumber":3},{"TabID":-2,"RowID":0,"ChangeNumber":4},{"TabID":0,"RowID":1,"ChangeNumber":5},{"TabID":0,"RowID":0,"ChangeNumber":6}]}}}})";
    TFDDatSManager m;
    load(m, doc);
    const TFDDatSTable &t = m.Tables()[0];
    ASSERT_EQ(m.Updates()->Count(), 2);
    // The entry for row 1 precedes that for row 0 in the document, so journal order follows the
    // changes and not the position of the rows.
    EXPECT_EQ(m.Updates()->First(), &t.Rows()[1]);
    EXPECT_EQ(t.Rows()[1].ChangeNumber(), 5);
    EXPECT_EQ(t.Rows()[0].ChangeNumber(), 6);
}

// Both members end up in SourceDataTypeName. SourceDirectory wins when both are present and also
// fills the field alone; without either it stays empty.
TEST(FDDatSStorage, SourceDirectoryReplacesTheTypeNameOnlyWhenPresent) {
    auto doc = [](const std::string &members) {
        return R"({"FDBS":{"Version":15,"Manager":{"TableList":[{"class":"Table","ColumnList":[{"class":"Column","Name":"A","DataType":"Int32")" +
               members + R"(}],"ConstraintList":[],"ViewList":[],"RowList":[]}],"RelationList":[]}}})";
    };
    // The members text is inserted right after the data type, so it brings its own leading comma;
    // the empty case still gives a valid column.
    struct Case {
        std::string members, expected;
    } cases[] = {
        {R"(,"SourceDataTypeName":"INTEGER")", "INTEGER"},
        {R"(,"SourceDataTypeName":"INTEGER","SourceDirectory":"BIGINT")", "BIGINT"},
        {R"(,"SourceDirectory":"BIGINT")", "BIGINT"},
        {"", ""},
    };
    for (const Case &c : cases) {
        TFDDatSManager m;
        load(m, doc(c.members));
        EXPECT_EQ(m.Tables()[0].Columns[0].SourceDataTypeName, c.expected) << c.members;
    }
}

// An unknown or absent "class" gives error 715 with the class name as found, empty when there is
// none. An absent list gives error 712.
TEST(FDDatSStorage, MalformedListsRaiseCodedErrors) {
    const std::string head = R"({"FDBS":{"Version":15,"Manager":{"TableList":[{"class":"Table","ColumnList":[)";
    const std::string tail = R"(],"ConstraintList":[],"ViewList":[],"RowList":[]}],"RelationList":[]}}})";
    // A required list missing at the end of its object leaves the reader nothing to name.
    struct Case {
        // The 712 text depends on what follows the gap: ViewMechList is named because
        // AggregateList comes after it, whereas a missing RowList, RelationList or Changes is last
        // in its object and gives <unknown>.
        std::string doc, error;
    } cases[] = {
        {head + R"({"Name":"A"})" + tail, "[FireDAC][Stan]-715. Class [] is not registered"},
        {head + R"({"class":"Colum","Name":"A"})" + tail, "[FireDAC][Stan]-715. Class [Colum] is not registered"},
        {R"({"FDBS":{"Version":15,"Manager":{"TableList":[{"class":"Table","ColumnList":[],"ConstraintList":[],"ViewList":[{"class":"View","ViewMechList":[{"Active":true}],"AggregateList":[]}],"RowList":[]}],"RelationList":[]}}})",
         "[FireDAC][Stan]-715. Class [] is not registered"},
        {R"({"FDBS":{"Version":15,"Manager":{"TableList":[{"class":"Table","ColumnList":[],"ConstraintList":[],"ViewList":[{"class":"View","AggregateList":[]}],"RowList":[]}],"RelationList":[]}}})",
         "[FireDAC][Stan]-712. Cannot read [ViewMechList] object"},
        {R"({"FDBS":{"Version":15,"Manager":{"TableList":[{"class":"Table","ColumnList":[],"ConstraintList":[],"ViewList":[]}],"RelationList":[]}}})",
         "[FireDAC][Stan]-712. Cannot read [<unknown>] object"},
        {R"({"FDBS":{"Version":15,"Manager":{"TableList":[]}}})",
         "[FireDAC][Stan]-712. Cannot read [<unknown>] object"},
        {R"({"FDBS":{"Version":15,"Manager":{"UpdatesRegistry":true,"TableList":[],"RelationList":[],"UpdatesJournal":{"SavePoint":0}}}})",
         "[FireDAC][Stan]-712. Cannot read [<unknown>] object"},
    };
    for (const Case &c : cases) {
        TFDDatSManager m;
        EXPECT_EQ(errorOf(m, c.doc), c.error) << c.doc;
    }
}

// What a table read a second time in place drops, and what a failed item never adds, is still
// named by the actions deferred while it was read; they run once the reading ends.
TEST(FDDatSStorage, ObjectsDroppedDuringAReadOutliveTheirDeferredActions) {
    // Both entries are called "A", so the second is read into the table made by the first. That
    // drops constraint PK and view V with its sort mechanism, although their activation was still
    // waiting.
    const std::string twice =
        R"({"FDBS":{"Version":15,"Manager":{"TableList":[{"class":"Table","Name":"A","ColumnList":[],"ConstraintList":[{"class":"UniqueConstraint","Name":"PK"}],"ViewList":[{"class":"View","Name":"V","Active":true,"ViewMechList":[{"class":"MechSort","Active":true}],"AggregateList":[]}],"RowList":[]},)"
        R"({"class":"Table","Name":"A","ColumnList":[],"ConstraintList":[],"ViewList":[{"class":"View","Name":"W","ViewMechList":[{"class":"MechFilter","Active":true,"Expression":"X > 1"}],"AggregateList":[]}],"RowList":[]}],"RelationList":[]}}})";
    TFDDatSManager m;
    load(m, twice);
    ASSERT_EQ(m.Tables().Count(), 1);
    const TFDDatSTable &t = m.Tables()[0];
    // The second entry's empty list replaces the first one's, so PK must be gone and not merged
    // in.
    EXPECT_EQ(t.Constraints.Count(), 0);
    ASSERT_EQ(t.Views.Count(), 1);
    EXPECT_EQ(t.Views[0].Name, "W");
    ASSERT_EQ(t.Views[0].Mechanisms.size(), 1u);
    // The cast succeeds only if the "class" text chose the right mechanism type; a base object
    // would lose the expression.
    auto *filter = dynamic_cast<const TFDDatSMechFilter *>(t.Views[0].Mechanisms[0].get());
    ASSERT_NE(filter, nullptr);
    EXPECT_EQ(filter->Expression, "X > 1");
    EXPECT_TRUE(filter->Active);

    // Three ways to fail part way: the text ends inside a column list, a check time has an unknown
    // word, and a sort mechanism gets a number as its Locator after "Active":true was already
    // read. The last leaves an action waiting for an item that its list does not receive.
    const std::string cutShort[] = {
        R"({"FDBS":{"Version":15,"Manager":{"TableList":[{"class":"Table","Name":"A","ColumnList":[)",
        R"({"FDBS":{"Version":15,"Manager":{"TableList":[{"class":"Table","ColumnList":[],"ConstraintList":[{"class":"CheckConstraint","CheckTime":"Sometimes"}],"ViewList":[],"RowList":[]}],"RelationList":[]}}})",
        R"({"FDBS":{"Version":15,"Manager":{"TableList":[{"class":"Table","ColumnList":[],"ConstraintList":[],"ViewList":[{"class":"View","ViewMechList":[{"class":"MechSort","Active":true,"Locator":1}],"AggregateList":[]}],"RowList":[]}],"RelationList":[]}}})",
    };
    for (const std::string &doc : cutShort) {
        TFDDatSManager fresh;
        // Only the start of the code is compared, since the three documents break at different
        // places and may give different numbers in the 700 range. Reaching this line at all shows
        // that the waiting actions did no harm.
        EXPECT_THAT(errorOf(fresh, doc), HasSubstr("[FireDAC][Stan]-7")) << doc;
    }
}

TEST(FDDatSStorage, DeltaWithoutDataLeavesOutUnchangedRows) {
    TFDDatSManager m;
    load(m, kFilesChangeSet);
    TFDDatSTable &t = m.Tables()[0];
    // The loaded document has switched the registry on. The added row must leave no journal entry,
    // because the saved text is compared with kFilesChangeSet, whose journal lists row 0 alone.
    t.BeginLoadData();
    TFDDatSRow &unchanged = addRow(t, {i64(8), std::string("N")});
    t.EndLoadData();
    unchanged.RowID = 1;
    unchanged.RowState = rsUnchanged;
    // A new row holds its values in the current version, while an unchanged row keeps them only in
    // the original one. The values, two columns wide, must be copied before the current version is
    // dropped, or they would be gone.
    unchanged.CreateVersion(rvOriginal, 2) = *unchanged.Version(rvCurrent);
    unchanged.DropVersion(rvCurrent);

    TFDStorageOptions metaAndDelta;
    metaAndDelta.StoreItems = {siMeta, siDelta};
    // Without siData the unchanged row is left out and the document equals the change set again;
    // the default save below still contains it.
    EXPECT_EQ(save(m, &metaAndDelta), kFilesChangeSet);
    EXPECT_THAT(save(m), HasSubstr(R"({"RowID":1,"Original":{"PK_ID":8,"DELETED":"N"}})"));

    // Every changed state travels with the delta, a deletion as much as an edit.
    for (const auto &[state, text] :
         {std::pair{rsInserted, "Inserted"}, {rsDeleted, "Deleted"}, {rsModified, "Modified"}}) {
        // Only the state is changed, by hand, and no journal entry is made. The row must appear
        // for that reason alone, so the writer picks delta rows by state and not by looking them
        // up in the journal.
        unchanged.RowState = state;
        EXPECT_THAT(rowList(save(m, &metaAndDelta)),
                    HasSubstr(std::string(R"({"RowID":1,"RowState":")") + text + R"(","Original":{"PK_ID":8,)"))
            << text;
    }
}

// The identifiers run 5, 2. NextRowID must be one above the highest, 6, and not one above the
// last, 3, which could later collide with 5. Row 2 must still be found at index 1, where a search
// that counts on rising identifiers could miss it.
TEST(FDDatSStorage, DecreasingRowIdentifiersLoadAndMarkTheTableUnordered) {
    const std::string doc =
        R"({"FDBS":{"Version":15,"Manager":{"TableList":[{"class":"Table","ColumnList":[{"class":"Column","Name":"A","DataType":"Int32"}],"ConstraintList":[],"ViewList":[],"RowList":[{"RowID":5,"Original":{"A":1}},{"RowID":2,"Original":{"A":2}}]}],"RelationList":[]}}})";
    TFDDatSManager m;
    load(m, doc);
    const TFDDatSTable &t = m.Tables()[0];
    EXPECT_FALSE(t.RowsOrdered);
    EXPECT_EQ(t.NextRowID, 6);
    ASSERT_NE(t.FindRowByID(2), nullptr);
    EXPECT_EQ(t.FindRowByID(2), &t.Rows()[1]);
}

namespace {

// Three unchanged "files" rows as the cloud sends them.
const std::string kFiles =
    R"({"FDBS":{"Version":15,"Manager":{"TableList":[{"class":"Table","Name":"files","TabID":0,"ColumnList":[{"class":"Column","Name":"PK_ID","DataType":"Int64"},{"class":"Column","Name":"DELETED","DataType":"WideString","Size":1}],"ConstraintList":[],"ViewList":[],"RowList":[{"RowID":0,"Original":{"PK_ID":5,"DELETED":"N"}},{"RowID":1,"Original":{"PK_ID":7,"DELETED":"N"}},{"RowID":2,"Original":{"PK_ID":9,"DELETED":"N"}}]}],"RelationList":[]}}})";

// Cached updates are switched on before loading, so later edits are recorded. The loaded rows
// themselves do not count as changes: the tests below expect just their own edits in
// ChangeCount().
void openFiles(TFDMemTable &mt) {
    TMemoryStream stream;
    stream.bytes() = kFiles;
    mt.SetCachedUpdates(true);
    FDMemTableLoadFromStream(mt, stream);
}

// Leaves the cursor on the matching row, ready for Edit or Delete, or at the end when it returns
// false. It starts from the first record on every call, so the position after an earlier edit does
// not matter. The lower-case name finds PK_ID because field lookup ignores case.
bool locatePk(TFDMemTable &mt, std::int64_t pk) {
    for (mt.First(); !mt.Eof(); mt.Next())
        if (mt.FieldByName("pk_id").AsLargeInt() == pk)
            return true;
    return false;
}

std::string saveTable(TFDMemTable &mt) {
    TMemoryStream stream;
    FDMemTableSaveToStream(mt, stream);
    return stream.bytes();
}

} // namespace

// The edited row has RowID 1 in the loaded table, yet the expected change set shows RowID 0: the
// delta numbers its rows afresh. The source table keeps its own numbering, as the last check
// shows.
TEST(FDMemTableDocument, EditedRowTravelsAsTheChangeSetAndCommitClearsTheLog) {
    TFDMemTable mt;
    openFiles(mt);
    ASSERT_TRUE(mt.Active());
    EXPECT_EQ(mt.RecordCount(), 3);
    ASSERT_TRUE(locatePk(mt, 7));
    mt.Edit();
    mt.FieldByName("DELETED").SetAsString("S");
    mt.Post();
    ASSERT_EQ(mt.ChangeCount(), 1);

    TFDMemTable copy;
    copy.SetData(mt.Delta());
    EXPECT_EQ(saveTable(copy), kFilesChangeSet);

    mt.CommitUpdates();
    EXPECT_EQ(mt.ChangeCount(), 0);
    // After the commit the new value "S" has become the original one, and the row is written as
    // unchanged, without state or current version.
    EXPECT_THAT(saveTable(mt), HasSubstr(R"({"RowID":1,"Original":{"PK_ID":7,"DELETED":"S"}})"));
}

// Makes one change of each kind, a deletion, an edit and an insertion, and takes them all back at
// once. The deleted row must return to its old place, since the row lists are compared as text.
TEST(FDMemTableDocument, CancelledChangesLeaveTheDocumentAsLoaded) {
    TFDMemTable mt;
    openFiles(mt);
    ASSERT_TRUE(locatePk(mt, 5));
    mt.Delete();
    ASSERT_TRUE(locatePk(mt, 9));
    mt.Edit();
    mt.FieldByName("DELETED").SetAsString("S");
    mt.Post();
    mt.AppendRecord({std::int64_t{11}, std::string("N")});
    EXPECT_EQ(mt.ChangeCount(), 3);

    mt.CancelUpdates();
    EXPECT_EQ(mt.ChangeCount(), 0);
    ASSERT_TRUE(locatePk(mt, 9));
    EXPECT_EQ(mt.FieldByName("DELETED").AsString(), "N");
    const std::string doc = saveTable(mt);
    EXPECT_EQ(rowList(doc), rowList(kFiles));
    // Cancelling empties the list of changes but does not turn the counter back: three changes
    // were numbered, so SavePoint stays 3. That is why only the row lists, and not the whole
    // documents, are compared above.
    EXPECT_THAT(doc, HasSubstr(R"("UpdatesJournal":{"SavePoint":3,"Changes":[]})"));
}

// The table is filled first, so the test shows that a failed load does not bring the earlier rows
// back. The text stops inside the column list, after the table itself has been started, and this
// half-read table must be gone as well.
TEST(FDMemTableDocument, AFailedLoadLeavesTheTableClosedAndEmpty) {
    TFDMemTable mt;
    openFiles(mt);
    TMemoryStream bad;
    bad.bytes() = R"({"FDBS":{"Version":15,"Manager":{"TableList":[{"class":"Table","Name":"files","ColumnList":[)";
    EXPECT_THROW(FDMemTableLoadFromStream(mt, bad), Exception);
    EXPECT_FALSE(mt.Active());
    EXPECT_EQ(mt.DatSManager().Tables().Count(), 0);
}

// A member that says nothing new is left out: a caption equal to the name, a source type equal to
// the data type, the name "Column". A source name is written a second time as OriginColName, and
// with the AutoInc attribute set, a false AutoIncrement is spelled out.
TEST(FDDatSStorage, ColumnsWriteTheirEffectiveMembers) {
    struct Case {
        // Changes a plain Int32 column named A; the expected text is the whole column object after
        // that change.
        std::function<void(TFDDatSColumn &)> setup;
        std::string written;
    } cases[] = {
        {[](TFDDatSColumn &c) { c.Caption = "A"; }, R"({"class":"Column","Name":"A","DataType":"Int32"})"},
        {[](TFDDatSColumn &c) { c.Attributes.include(caAutoInc); },
         R"({"class":"Column","Name":"A","DataType":"Int32","AutoInc":true,"AutoIncrement":false})"},
        {[](TFDDatSColumn &c) { c.AutoIncrement = true; },
         R"({"class":"Column","Name":"A","DataType":"Int32","AutoIncrement":true})"},
        {[](TFDDatSColumn &c) { c.SourceDataType = dtInt32; }, R"({"class":"Column","Name":"A","DataType":"Int32"})"},
        {[](TFDDatSColumn &c) { c.SourceName = "SRC_A"; },
         R"({"class":"Column","Name":"A","SourceName":"SRC_A","DataType":"Int32","OriginColName":"SRC_A"})"},
        {[](TFDDatSColumn &c) { c.Name = "Column"; }, R"({"class":"Column","DataType":"Int32"})"},
        {[](TFDDatSColumn &c) { c.Size = 5000000000; },
         R"({"class":"Column","Name":"A","DataType":"Int32","Size":2147483647})"},
    };
    for (const Case &c : cases) {
        // A fresh manager keeps one case's setting out of the next. The size 5000000000 does not
        // fit a signed 32-bit number and must be written as its maximum, 2147483647, not wrapped
        // around.
        TFDDatSManager m;
        TFDDatSColumn &col = addColumn(m.AddTable("t"), "A", dtInt32);
        c.setup(col);
        // The brackets on both sides pin down the complete list, so an extra member at the end of
        // the column would fail the match too.
        EXPECT_THAT(save(m), HasSubstr(R"("ColumnList":[)" + c.written + "]")) << c.written;
    }
}
