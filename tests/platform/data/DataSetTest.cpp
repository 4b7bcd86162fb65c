/*
 * Checks dataset behaviour through an in-memory dataset: navigation, bookmarks, posting, hooks and
 * the conversions of field values. The fixture builds three records for each test and leaves the
 * cursor on the first, and the hook fixture adds logging handlers to that dataset once it is open
 * and filled. The FieldValues tests build small datasets of their own instead. Format settings
 * live outside the dataset, so code that replaces them has to put the saved ones back.
 */
#include <gtest/gtest.h>

#include "platform/data/DataSet.h"
#include "platform/text/FormatSettings.h"
#include "platform/data/MemDataSet.h"

namespace qn {
namespace {

using enum TFieldType;

// GoogleTest constructs a new fixture for each test, so records deleted or left in edit by one
// test cannot reach another.
class MemDataSetTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The settings must be saved before SetFormatSettings replaces them, because they outlive
        // the fixture and TearDown can only restore what was kept here.
        saved_ = FormatSettings();
        TFormatSettings fs;
        fs.ShortDateFormat = "dd/mm/yyyy";
        fs.LongTimeFormat = "hh:nn:ss";
        SetFormatSettings(fs);
        ds.FieldDefs().Add("ID", ftInteger);
        ds.FieldDefs().Add("NAME", ftString, 20);
        // The definitions have to come first: CreateDataSet leaves the dataset open, and an open
        // dataset refuses further fields.
        ds.CreateDataSet();
        for (int i = 1; i <= 3; ++i)
            ds.AppendRecord({std::int64_t{i}, "r" + std::to_string(i)});
        // Tests that act without navigating first, such as the one that deletes until nothing is
        // left, start from record 1 because of this call.
        ds.First();
    }
    void TearDown() override { SetFormatSettings(saved_); }

    // Walks the whole dataset, so it moves the cursor and leaves it at Eof on the last record. The
    // lookup by "id" finds the field defined as "ID", so field names match without regard to case.
    std::vector<int> ids() {
        std::vector<int> out;
        for (ds.First(); !ds.Eof(); ds.Next())
            out.push_back(ds.FieldByName("id").AsInteger());
        return out;
    }

    TFormatSettings saved_;
    TMemDataSet ds;
};

TEST_F(MemDataSetTest, WalksFirstToLastAndStopsAtTheEnds) {
    EXPECT_EQ(ids(), (std::vector<int>{1, 2, 3}));
    EXPECT_TRUE(ds.Eof());
    // Reaching Eof does not move the cursor past the data: it stays on record 3, and a further
    // Next changes nothing.
    EXPECT_EQ(ds.RecNo(), 3);
    ds.Next();
    EXPECT_EQ(ds.RecNo(), 3);
    ds.First();
    EXPECT_TRUE(ds.Bof());
    ds.Prior();
    EXPECT_EQ(ds.RecNo(), 1);
    // Last sets Eof at once, without a further Next, just as First sets Bof.
    ds.Last();
    EXPECT_TRUE(ds.Eof());
    EXPECT_EQ(ds.FieldByName("NAME").AsString(), "r3");
}

TEST_F(MemDataSetTest, ABookmarkFindsItsRecordAfterOthersAreAddedAndDeleted) {
    ds.First();
    ds.Next(); // record 2
    const TBookmark mark = ds.GetBookmark();
    ds.First();
    ds.Delete(); // record 1 goes, so record 2 moves to the first position
    ds.AppendRecord({std::int64_t{4}, "r4"});
    // A bookmark names the record and not its position. The records are now 2, 3, 4, so a mark
    // that remembered "second place" would land on 3.
    ds.GotoBookmark(mark);
    EXPECT_EQ(ds.FieldByName("ID").AsInteger(), 2);
    EXPECT_TRUE(ds.BookmarkValid(mark));

    // The cursor is on the marked record, so this delete invalidates the mark. A jump to it then
    // throws, whereas an empty bookmark is accepted without effect.
    ds.Delete();
    EXPECT_FALSE(ds.BookmarkValid(mark));
    EXPECT_THROW(ds.GotoBookmark(mark), EDatabaseError);
    ds.GotoBookmark(TBookmark{}); // an empty bookmark goes nowhere
}

TEST_F(MemDataSetTest, ClosingKeepsTheRecordsAndTheFields) {
    ds.FieldByName("ID");
    TField *id = ds.FindField("ID");
    ds.Close();
    EXPECT_FALSE(ds.Active());
    // A closed dataset reports no records although it still holds them; they are back after Open.
    EXPECT_EQ(ds.RecordCount(), 0);
    EXPECT_THROW(ds.First(), EDatabaseError);
    ds.Open();
    // The same pointer comes back, so the field object survives closing and reopening.
    EXPECT_EQ(ds.FindField("ID"), id);
    EXPECT_EQ(ids(), (std::vector<int>{1, 2, 3}));
}

TEST_F(MemDataSetTest, StructureChangesOnlyWhileClosed) {
    EXPECT_THROW(ds.FieldDefs().Add("X", ftString), EDatabaseError);
    // The two lookups differ for an unknown name: FindField returns null and FieldByName throws.
    EXPECT_EQ(ds.FindField("missing"), nullptr);
    EXPECT_THROW(ds.FieldByName("missing"), EDatabaseError);
}

TEST_F(MemDataSetTest, EditPostAndCancel) {
    ds.First();
    // The reference stays usable through the whole test and reads whatever record is current: "r1"
    // after Cancel, "changed" after the post, null in the appended record.
    TField &name = ds.FieldByName("NAME");
    EXPECT_THROW(name.SetAsString("x"), EDatabaseError); // not in edit mode
    ds.Edit();
    name.SetAsString("changed");
    ds.Cancel();
    EXPECT_EQ(name.AsString(), "r1");
    ds.Edit();
    name.SetAsString("changed");
    ds.Next(); // navigation posts
    ds.First();
    EXPECT_EQ(name.AsString(), "changed");

    ds.Append();
    EXPECT_TRUE(name.IsNull());
    // A record that is not yet posted has nothing to mark, so its bookmark equals an empty one.
    // Cancel then discards it and the count is still 3.
    EXPECT_EQ(ds.GetBookmark(), TBookmark{});
    ds.Cancel();
    EXPECT_EQ(ds.RecordCount(), 3);
}

TEST_F(MemDataSetTest, DeletingTheLastRecordLeavesAnEmptyDataSet) {
    // Delete leaves the cursor on a remaining record, so the loop needs no navigation and ends
    // after three rounds.
    while (!ds.IsEmpty())
        ds.Delete();
    // An empty dataset is at both ends at once. Reading a field there gives null, but deleting
    // throws.
    EXPECT_TRUE(ds.Eof());
    EXPECT_TRUE(ds.Bof());
    EXPECT_FALSE(ds.HasCurrentRecord());
    EXPECT_TRUE(ds.FieldByName("ID").IsNull());
    EXPECT_THROW(ds.Delete(), EDatabaseError);
}

TEST_F(MemDataSetTest, DisabledControlsAreCounted) {
    // Each disable needs its own enable: the count goes 1, 2, then 1, which is still disabled, and
    // 0.
    ds.DisableControls();
    ds.DisableControls();
    ds.EnableControls();
    EXPECT_TRUE(ds.ControlsDisabled());
    ds.EnableControls();
    EXPECT_FALSE(ds.ControlsDisabled());
}

// Every event appends its name, with the state the dataset is in when it runs.
class DataSetHooksTest : public MemDataSetTest {
  protected:
    void SetUp() override {
        // The base fixture opens and fills the dataset before any hook is attached, so its own
        // appends leave nothing in the log.
        MemDataSetTest::SetUp();
        const std::pair<TDataSetNotifyEvent TDataSet::*, const char *> events[] = {
            {&TDataSet::BeforeOpen, "BeforeOpen"},       {&TDataSet::AfterOpen, "AfterOpen"},
            {&TDataSet::BeforeInsert, "BeforeInsert"},   {&TDataSet::AfterInsert, "AfterInsert"},
            {&TDataSet::BeforePost, "BeforePost"},       {&TDataSet::AfterPost, "AfterPost"},
            {&TDataSet::BeforeDelete, "BeforeDelete"},   {&TDataSet::AfterDelete, "AfterDelete"},
            {&TDataSet::BeforeRefresh, "BeforeRefresh"}, {&TDataSet::AfterRefresh, "AfterRefresh"},
        };
        for (const auto &[event, name] : events)
            ds.*event = [this, name = std::string(name)](TDataSet &d) {
                log.push_back(name + ":" + std::to_string(static_cast<int>(d.State())) + ":" +
                              std::to_string(d.RecordCount()));
            };
    }
    std::vector<std::string> log;
};

TEST_F(DataSetHooksTest, HooksRunAroundEachOperationInOrder) {
    // Close and Edit write no entry because the fixture attaches no hook to them. The appended
    // record is counted only after posting: AfterInsert and BeforePost still see 3 records,
    // AfterPost sees 4. The second BeforePost runs in state 2, which is edit.
    ds.Close();
    ds.Open();
    ds.Append();
    ds.FieldByName("ID").SetAsInteger(4);
    ds.Post();
    ds.Edit();
    ds.Post();
    ds.Delete();
    ds.Refresh();
    // States: 0 inactive, 1 browse, 3 insert.
    EXPECT_EQ(log, (std::vector<std::string>{"BeforeOpen:0:0", "AfterOpen:1:3", "BeforeInsert:1:3", "AfterInsert:3:3",
                                             "BeforePost:3:3", "AfterPost:1:4", "BeforePost:2:4", "AfterPost:1:4",
                                             "BeforeDelete:1:4", "AfterDelete:1:3", "BeforeRefresh:1:3",
                                             "AfterRefresh:1:3"}));
}

TEST_F(DataSetHooksTest, AnAbortInABeforeHookCancelsTheOperationSilently) {
    // Abort raises an exception that the dataset swallows when it comes from a before-hook, so the
    // caller sees a normal return and must look at the state to learn that nothing happened.
    const auto abort = [](TDataSet &) { Abort(); };
    ds.BeforeDelete = abort;
    ds.Last();
    EXPECT_NO_THROW(ds.Delete());
    EXPECT_EQ(ids(), (std::vector<int>{1, 2, 3}));

    ds.BeforeInsert = abort;
    EXPECT_NO_THROW(ds.Append());
    EXPECT_EQ(ds.State(), TDataSetState::dsBrowse);

    ds.BeforePost = abort;
    ds.First();
    ds.Edit();
    ds.FieldByName("NAME").SetAsString("changed");
    EXPECT_NO_THROW(ds.Post());
    // The refused post leaves the record in edit with the changed text, so Cancel is needed to get
    // "r1" back.
    EXPECT_EQ(ds.State(), TDataSetState::dsEdit);
    ds.Cancel();
    EXPECT_EQ(ds.FieldByName("NAME").AsString(), "r1");

    ds.BeforeOpen = abort;
    ds.Close();
    EXPECT_NO_THROW(ds.Open());
    EXPECT_FALSE(ds.Active());
}

TEST_F(DataSetHooksTest, OtherErrorsOfAHookReachTheCaller) {
    ds.BeforeDelete = [](TDataSet &) { throw EDatabaseError("refused"); };
    EXPECT_THROW(ds.Delete(), EDatabaseError);
    EXPECT_EQ(ds.RecordCount(), 3);
    // An after-hook fails once the operation is done.
    ds.AfterInsert = [](TDataSet &) { throw EDatabaseError("no key"); };
    EXPECT_THROW(ds.Append(), EDatabaseError);
    // The failing after-hook does not undo the insert: the new record is still waiting for Post or
    // Cancel.
    EXPECT_EQ(ds.State(), TDataSetState::dsInsert);
}

TEST_F(DataSetHooksTest, RefreshKeepsTheCurrentRecord) {
    ds.First();
    ds.Next();
    ds.Refresh();
    EXPECT_EQ(ds.FieldByName("ID").AsInteger(), 2);
    ds.Close();
    EXPECT_THROW(ds.Refresh(), EDatabaseError);
}

TEST(FieldValues, NullReadsAsTheKindsZero) {
    TMemDataSet ds;
    // Each field takes the enum name of its type, which is why the lookups below ask for names
    // such as "ftInteger".
    for (TFieldType t : {ftString, ftInteger, ftFloat, ftCurrency, ftBoolean, ftDateTime, ftBlob})
        ds.FieldDefs().Add(typeInfo<TFieldType>().enumNames[static_cast<std::size_t>(t)], t);
    ds.CreateDataSet();
    // An empty value list leaves every field null.
    ds.AppendRecord({});
    for (int i = 0; i < ds.FieldCount(); ++i) {
        const TField &f = ds.Fields(i);
        EXPECT_TRUE(f.IsNull()) << f.FieldName();
        EXPECT_EQ(f.AsString(), "") << f.FieldName();
        EXPECT_EQ(f.DisplayText(), "") << f.FieldName();
    }
    EXPECT_EQ(ds.FieldByName("ftInteger").AsInteger(), 0);
    EXPECT_EQ(ds.FieldByName("ftFloat").AsFloat(), 0);
    EXPECT_EQ(ds.FieldByName("ftCurrency").AsCurrency(), TCurrency{});
    EXPECT_FALSE(ds.FieldByName("ftBoolean").AsBoolean());
    EXPECT_EQ(ds.FieldByName("ftDateTime").AsDateTime().value, 0);
}

TEST(FieldValues, ConvertToTheKindOrRefuse) {
    TMemDataSet ds;
    ds.FieldDefs().Add("SMALL", ftSmallint);
    ds.FieldDefs().Add("BYTE", ftByte);
    ds.FieldDefs().Add("CUR", ftCurrency);
    ds.FieldDefs().Add("FLAG", ftBoolean);
    ds.FieldDefs().Add("SINGLE", ftSingle);
    ds.FieldDefs().Add("DAY", ftDate);
    ds.CreateDataSet();
    ds.Append();
    TField &small = ds.FieldByName("SMALL");
    small.SetAsString("12");
    EXPECT_EQ(small.AsInteger(), 12);
    // The half rounds up to 3, not to the even neighbour 2.
    small.SetAsFloat(2.5);
    EXPECT_EQ(small.AsInteger(), 3);
    small.SetAsString("");
    EXPECT_TRUE(small.IsNull());
    // A smallint ends at 32767. A number out of range raises EDatabaseError, while text that is no
    // number raises EConvertError.
    EXPECT_THROW(small.SetAsInteger(40000), EDatabaseError);
    EXPECT_THROW(small.SetAsString("abc"), EConvertError);
    EXPECT_THROW(ds.FieldByName("BYTE").SetAsInteger(-1), EDatabaseError);
    ds.FieldByName("CUR").SetAsFloat(2.345);
    // Currency counts ten-thousandths, so 2.345 is held as 23450.
    EXPECT_EQ(ds.FieldByName("CUR").AsCurrency().scaled, 23450);
    ds.FieldByName("FLAG").SetAsString("true");
    EXPECT_TRUE(ds.FieldByName("FLAG").AsBoolean());
    EXPECT_EQ(ds.FieldByName("FLAG").AsString(), "True");
    EXPECT_THROW(ds.FieldByName("FLAG").AsDateTime(), EDatabaseError);
    ds.FieldByName("SINGLE").SetAsFloat(45.1);
    // The value was narrowed to single precision when stored, so it equals 45.1f widened to double
    // and not the double 45.1.
    EXPECT_EQ(ds.FieldByName("SINGLE").AsFloat(), static_cast<double>(45.1f));
    ds.FieldByName("DAY").SetAsDateTime(TDateTime(45000.75));
    // A date field drops the time of day, here the fraction .75.
    EXPECT_EQ(ds.FieldByName("DAY").AsDateTime().value, 45000);
    TField &single = ds.FieldByName("SINGLE");
    single.SetAsFloat(3.0e38);
    EXPECT_FLOAT_EQ(static_cast<float>(single.AsFloat()), 3.0e38f);
    // Beyond the single range the value would be kept as infinity, which nothing can write.
    EXPECT_THROW(single.SetAsFloat(3.5e38), EConvertError);
    // The refused assignment leaves the earlier value in the field.
    EXPECT_FLOAT_EQ(static_cast<float>(single.AsFloat()), 3.0e38f);
}

TEST(FieldValues, DisplayFormatBelongsToNumbersAndDates) {
    TMemDataSet ds;
    ds.FieldDefs().Add("PRICE", ftFloat);
    ds.FieldDefs().Add("WHEN", ftDateTime);
    ds.FieldDefs().Add("NAME", ftString);
    ds.CreateDataSet();
    ds.AppendRecord({1234.5, TDateTime(EncodeDateTime({2025, 2, 4, 9, 5, 3, 0})), "x"});
    const TFormatSettings saved = FormatSettings();
    // Default settings fix the separators that the expected texts contain.
    SetFormatSettings(TFormatSettings{});
    ds.FieldByName("PRICE").SetDisplayFormat("#,##0.00");
    ds.FieldByName("WHEN").SetDisplayFormat("yyyy-mm-dd");
    EXPECT_EQ(ds.FieldByName("PRICE").DisplayText(), "1,234.50");
    EXPECT_EQ(ds.FieldByName("WHEN").DisplayText(), "2025-02-04");
    // The display format changes DisplayText only; AsString still gives the plain number.
    EXPECT_EQ(ds.FieldByName("PRICE").AsString(), "1234.5");
    EXPECT_THROW(ds.FieldByName("NAME").SetDisplayFormat("0"), EDatabaseError);
    SetFormatSettings(saved);
}

TEST(FieldValues, RequiredFieldsRefuseToPostNull) {
    TMemDataSet ds;
    // The last argument makes the field required.
    ds.FieldDefs().Add("ID", ftInteger, 0, true);
    ds.CreateDataSet();
    ds.Append();
    EXPECT_THROW(ds.Post(), EDatabaseError);
    // The failed post keeps the dataset in insert state, so the missing value can be filled in and
    // the same record posted again.
    EXPECT_EQ(ds.State(), TDataSetState::dsInsert);
    ds.FieldByName("ID").SetAsInteger(1);
    ds.Post();
    EXPECT_EQ(ds.RecordCount(), 1);
}

} // namespace
} // namespace qn
