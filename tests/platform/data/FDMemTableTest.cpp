// The in-memory table engine: row versions, the change journal and its numbering, cached
// updates, the delta, and the memory table dataset over it.

#include <gtest/gtest.h>

#include "platform/data/FDMemTable.h"

using namespace qn;

namespace {

// An open memory table with columns ID (integer) and NAME (text) and the given rows.
void fill(TFDMemTable &mt, const std::vector<std::pair<int, std::string>> &rows) {
    mt.FieldDefs().Add("ID", TFieldType::ftInteger);
    mt.FieldDefs().Add("NAME", TFieldType::ftWideString, 20);
    mt.CreateDataSet();
    // The tests switch cached updates on after this, so the rows added here count as original data
    // and not as changes.
    for (const auto &[id, name] : rows)
        mt.AppendRecord({std::int64_t{id}, name});
}

// Reads the rows in the order the dataset shows them, which leaves out deleted ones. The cursor
// ends at the last row.
std::vector<std::string> names(TFDMemTable &mt) {
    std::vector<std::string> out;
    for (mt.First(); !mt.Eof(); mt.Next())
        out.push_back(mt.FieldByName("NAME").AsString());
    return out;
}

// Leaves the cursor on the row it finds, and callers rely on that for the Delete, Edit or
// GetBookmark that follows. When it returns false the cursor is at the end.
bool locate(TFDMemTable &mt, int id) {
    for (mt.First(); !mt.Eof(); mt.Next())
        if (mt.FieldByName("ID").AsInteger() == id)
            return true;
    return false;
}

void rename(TFDMemTable &mt, int id, const std::string &name) {
    // A failed ASSERT returns from this helper only and not from the test that called it. It also
    // requires the helper to return void.
    ASSERT_TRUE(locate(mt, id));
    mt.Edit();
    mt.FieldByName("NAME").SetAsString(name);
    mt.Post();
}

struct Change {
    std::int64_t rowId;
    TFDDatSRowState state;
    std::int64_t number;
    // Lets EXPECT_EQ compare whole journals as vectors.
    bool operator==(const Change &) const = default;
};

// Follows the links from row to row, so the result is in journal order and not in table order.
// Without a journal the result is empty.
std::vector<Change> journal(const TFDDatSManager &m) {
    std::vector<Change> out;
    for (const TFDDatSRow *r = m.Updates() ? m.Updates()->First() : nullptr; r; r = TFDDatSUpdatesJournal::Next(*r))
        out.push_back({r->RowID, r->RowState, r->ChangeNumber()});
    return out;
}

} // namespace

TEST(FDMemTable, WithoutCachedUpdatesChangesAreAcceptedAsMade) {
    TFDMemTable mt;
    fill(mt, {{1, "a"}, {2, "b"}});
    rename(mt, 2, "B");
    ASSERT_TRUE(locate(mt, 1));
    mt.Delete();
    EXPECT_EQ(mt.ChangeCount(), 0);
    ASSERT_EQ(mt.Table().Rows().Count(), 1);
    // The deleted row has left the table for good, so index 0 is now the renamed one.
    const TFDDatSRow &row = mt.Table().Rows()[0];
    EXPECT_EQ(row.RowState, rsUnchanged);
    // An accepted row holds its values as the original version; a separate current version exists
    // only while a change is pending.
    EXPECT_FALSE(row.HasVersion(rvCurrent));
    EXPECT_EQ(names(mt), std::vector<std::string>{"B"});
}

TEST(FDMemTable, JournalNumbersChangesAndMovesARowThatChangesAgain) {
    TFDMemTable mt;
    fill(mt, {{1, "a"}, {2, "b"}, {3, "c"}});
    mt.SetCachedUpdates(true);
    rename(mt, 1, "A");                                   // row 0, change 0
    rename(mt, 2, "B");                                   // row 1, change 1
    rename(mt, 1, "AA");                                  // row 0 again: moves to the end as change 2
    mt.AppendRecord({std::int64_t{4}, std::string("d")}); // row 3, change 3
    rename(mt, 4, "D");                                   // an inserted row keeps its place and number
    ASSERT_TRUE(locate(mt, 3));
    mt.Delete(); // row 2, change 4

    // Number 0 is missing: row 0 gave it up when it moved to the end, and it is not handed out
    // again.
    const std::vector<Change> expected = {
        {1, rsModified, 1}, {0, rsModified, 2}, {3, rsInserted, 3}, {2, rsDeleted, 4}};
    EXPECT_EQ(journal(mt.DatSManager()), expected);
    // The save point is the number the next change will get, so it is 5 after the numbers 0 to 4,
    // although only four rows are changed.
    EXPECT_EQ(mt.DatSManager().Updates()->SavePoint, 5);
    EXPECT_EQ(mt.ChangeCount(), 4);
    EXPECT_EQ(names(mt), (std::vector<std::string>{"AA", "B", "D"}));
    const TFDDatSRow &twice = mt.Table().Rows()[0];
    EXPECT_EQ(twice.RowPriorState, rsModified);
    // The original is still the loaded "a" and not the "A" in between, so a cancel goes back to
    // the start.
    EXPECT_EQ(*twice.Version(rvOriginal)->at(1), "a");
}

TEST(FDMemTable, InsertThenDeleteLeavesNoChange) {
    TFDMemTable mt;
    fill(mt, {{1, "a"}});
    mt.SetCachedUpdates(true);
    mt.AppendRecord({std::int64_t{2}, std::string("b")});
    mt.Last();
    // The row was never part of the original data, so deleting it removes it from the table and
    // the journal. A deleted original row would stay in the journal as rsDeleted.
    mt.Delete();
    EXPECT_EQ(mt.ChangeCount(), 0);
    EXPECT_EQ(mt.Table().Rows().Count(), 1);
}

TEST(FDMemTable, PostingAnUnchangedEditRegistersNothing) {
    TFDMemTable mt;
    fill(mt, {{1, "a"}});
    mt.SetCachedUpdates(true);
    // The text is the same as before, so Post finds no difference and the row gets no journal
    // entry.
    rename(mt, 1, "a");
    EXPECT_EQ(mt.ChangeCount(), 0);
    EXPECT_EQ(mt.Table().Rows()[0].RowState, rsUnchanged);
}

TEST(FDMemTable, CancelUpdatesRestoresOriginalValuesAndDeletedRows) {
    TFDMemTable mt;
    fill(mt, {{1, "a"}, {2, "b"}, {3, "c"}});
    mt.SetCachedUpdates(true);
    rename(mt, 2, "B");
    ASSERT_TRUE(locate(mt, 1));
    mt.Delete();
    mt.AppendRecord({std::int64_t{4}, std::string("d")});
    ASSERT_TRUE(locate(mt, 3));
    // Taken while changes are pending, to be used after they are undone; the mark must survive the
    // rows around it being restored and removed.
    const TBookmark onThird = mt.GetBookmark();

    mt.CancelUpdates();
    EXPECT_EQ(mt.ChangeCount(), 0);
    // The deleted first row returns to its old place, and the inserted "d" is gone.
    EXPECT_EQ(names(mt), (std::vector<std::string>{"a", "b", "c"}));
    for (const auto &row : mt.Table().Rows()) {
        EXPECT_EQ(row->RowState, rsUnchanged);
        EXPECT_FALSE(row->HasVersion(rvCurrent));
    }
    mt.GotoBookmark(onThird);
    EXPECT_EQ(mt.FieldByName("NAME").AsString(), "c");
}

TEST(FDMemTable, CommitUpdatesMakesCurrentValuesOriginal) {
    TFDMemTable mt;
    fill(mt, {{1, "a"}, {2, "b"}});
    mt.SetCachedUpdates(true);
    rename(mt, 2, "B");
    ASSERT_TRUE(locate(mt, 1));
    mt.Delete();
    mt.CommitUpdates();
    EXPECT_EQ(mt.ChangeCount(), 0);
    ASSERT_EQ(mt.Table().Rows().Count(), 1);
    const TFDDatSRow &row = mt.Table().Rows()[0];
    EXPECT_EQ(row.RowState, rsUnchanged);
    // "B" has become the original, so a later cancel could no longer bring back "b".
    EXPECT_EQ(*row.Version(rvOriginal)->at(1), "B");
    EXPECT_FALSE(row.HasVersion(rvCurrent));
    EXPECT_EQ(names(mt), std::vector<std::string>{"B"});
}

TEST(FDMemTable, DeltaHoldsOnlyTheChangesRenumberedInJournalOrder) {
    TFDMemTable mt;
    fill(mt, {{1, "a"}, {2, "b"}, {3, "c"}, {4, "d"}});
    mt.Table().Name = "people";
    mt.SetCachedUpdates(true);
    rename(mt, 3, "C");
    ASSERT_TRUE(locate(mt, 2));
    mt.Delete();
    mt.AppendRecord({std::int64_t{5}, std::string("e")});

    const auto delta = mt.Delta();
    ASSERT_EQ(delta->Tables().Count(), 1);
    const TFDDatSTable &t = delta->Tables()[0];
    EXPECT_EQ(t.Name, "people");
    EXPECT_EQ(t.Columns.Count(), 2);
    ASSERT_EQ(t.Rows().Count(), 3);
    // The source rows were 2, 1 and 4. The delta numbers its rows and changes from 0 in journal
    // order and leaves the unchanged "a" and "d" out.
    const std::vector<Change> expected = {{0, rsModified, 0}, {1, rsDeleted, 1}, {2, rsInserted, 2}};
    EXPECT_EQ(journal(*delta), expected);
    EXPECT_EQ(delta->Updates()->SavePoint, 3);
    // The state decides which versions a delta row has: a modified row has both, a deleted one
    // only the original, and an inserted one has no original.
    EXPECT_EQ(*t.Rows()[0].Version(rvOriginal)->at(1), "c");
    EXPECT_EQ(*t.Rows()[0].Version(rvCurrent)->at(1), "C");
    EXPECT_TRUE(t.Rows()[1].HasVersion(rvOriginal));
    EXPECT_FALSE(t.Rows()[1].HasVersion(rvCurrent));
    EXPECT_FALSE(t.Rows()[2].HasVersion(rvOriginal));
    // The source keeps its changes.
    EXPECT_EQ(mt.ChangeCount(), 3);

    TFDMemTable copy;
    // The changes are still pending in the receiving table. It shows only "C" and "e", because the
    // third row it received is a deleted one.
    copy.SetData(mt.Delta());
    copy.Open();
    EXPECT_EQ(copy.ChangeCount(), 3);
    EXPECT_EQ(names(copy), (std::vector<std::string>{"C", "e"}));
}

TEST(FDMemTable, CachedUpdatesCannotBeSwitchedOffWithPendingChanges) {
    TFDMemTable mt;
    fill(mt, {{1, "a"}});
    mt.SetCachedUpdates(true);
    rename(mt, 1, "b");
    EXPECT_THROW(mt.SetCachedUpdates(false), EDatabaseError);
    // Committing empties the journal, after which the switch is accepted.
    mt.CommitUpdates();
    mt.SetCachedUpdates(false);
    EXPECT_FALSE(mt.CachedUpdates());
}

TEST(FDMemTable, BookmarksFollowTheirRowAcrossInsertsAndDeletes) {
    TFDMemTable mt;
    fill(mt, {{1, "a"}, {2, "b"}, {3, "c"}});
    mt.SetCachedUpdates(true);
    ASSERT_TRUE(locate(mt, 3));
    const TBookmark mark = mt.GetBookmark();
    mt.First();
    mt.Delete();
    mt.AppendRecord({std::int64_t{9}, std::string("z")});
    // Row 3 has moved from third to second place, so only a mark tied to the row itself finds it.
    mt.GotoBookmark(mark);
    EXPECT_EQ(mt.FieldByName("ID").AsInteger(), 3);
    ASSERT_TRUE(locate(mt, 2));
    const TBookmark gone = mt.GetBookmark();
    mt.Delete();
    // The deletion is only cached and could still be cancelled, yet the mark already counts as
    // invalid.
    EXPECT_FALSE(mt.BookmarkValid(gone));
}

TEST(FDMemTable, FieldValuesRoundTripThroughRowBuffers) {
    using enum TFieldType;
    struct Case {
        TFieldType type;
        int size;
        TFieldValue value;
    } cases[] = {
        {ftBoolean, 0, true},
        {ftSmallint, 0, std::int64_t{-300}},
        {ftLargeint, 0, std::int64_t{1} << 40},
        {ftLongWord, 0, std::int64_t{4294967295}},
        {ftFloat, 0, 0.1},
        {ftCurrency, 0, TCurrency{125000}},
        {ftFMTBcd, 2, TDecimal{1234, 2}},
        {ftDateTime, 0, TDateTime(45356.296631944444)},
        {ftTimeStamp, 0, TDateTime(45356.5)},
        {ftDate, 0, TDateTime(45356)},
        {ftTime, 0, TDateTime(0.75)},
        {ftWideString, 10, std::string("é€")},
        {ftGuid, 0, std::string("{0123ABCD-0000-1111-2222-333344445555}")},
        {ftBlob, 0, TBytes{0, 1, 255}},
    };
    // Each value gets its own one-column table and must come back equal in kind and content. The
    // values include a whole number past 32 bits, the largest unsigned 32-bit number, text outside
    // ASCII and a blob that starts with a zero byte.
    for (const Case &c : cases) {
        TFDMemTable mt;
        mt.FieldDefs().Add("V", c.type, c.size);
        mt.CreateDataSet();
        mt.AppendRecord({c.value});
        mt.First();
        EXPECT_EQ(mt.Fields(0).Value(), c.value) << static_cast<int>(c.type);
    }
}

TEST(FDMemTable, GeneratedColumnsNumberInsertedRows) {
    TFDMemTable mt;
    mt.FieldDefs().Add("ID", TFieldType::ftAutoInc);
    mt.FieldDefs().Add("NAME", TFieldType::ftWideString, 10);
    mt.CreateDataSet();
    // The seed and step belong to the table's column, so they are set once the table exists and
    // before the first row asks for a number.
    mt.Table().Columns[0].AutoIncrementSeed = -1;
    mt.Table().Columns[0].AutoIncrementStep = -1;
    mt.AppendRecord({std::monostate{}, std::string("a")});
    mt.AppendRecord({std::int64_t{-5}, std::string("b")});
    mt.AppendRecord({std::monostate{}, std::string("c")});
    std::vector<int> ids;
    for (mt.First(); !mt.Eof(); mt.Next())
        ids.push_back(mt.Fields(0).AsInteger());
    // A null ID takes the next number and a given one is kept. The given -5 also moves the counter
    // on, so the third row gets -5 - 1 = -6 and not -2.
    EXPECT_EQ(ids, (std::vector<int>{-1, -5, -6}));
}
