/*
 * Drives TClientDataSet from the outside and checks what it stores, shows and logs. Most cases
 * load a small packet, move to a record by key, change it, then compare the change log rendered as
 * text with an expected list. Others put a TDataSetProvider between two datasets, so that rows
 * flow from source to client on opening and the log flows back on applying. The rest cover
 * filters, index order, chosen and lookup fields, saving to file and filling from a callback.
 * Datasets and providers are linked by raw pointers, so each test declares the pointed-to object
 * first and it is destroyed last.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/data/ClientDataSet.h"

namespace qn {
namespace {

using enum TFieldType;

// The three-row table every case starts from: ID is the key.
TDataPacket table() {
    TDataPacket p;
    p.Fields = {{"ID", ftInteger, 0, 0, false, false, ppfInKey}, {"NAME", ftString, 20}, {"NOTE", ftString, 20}};
    // The letter is counted from 'a', so i = 2 gives the row 2, "b", "n2". The leading 0 is the
    // row state, which deltaText prints as "0:2|b|n2".
    for (int i = 1; i <= 3; ++i)
        p.Rows.push_back({0,
                          {TFieldValue(std::int64_t{i}), TFieldValue(std::string(1, static_cast<char>('a' + i - 1))),
                           TFieldValue("n" + std::to_string(i))}});
    return p;
}

// A delta row as text: "state:v1|v2|v3", where "-" is a field left unassigned and "~" null.
std::vector<std::string> deltaText(const TDataPacket &delta) {
    // For example, a row of state 8 in which only NAME is assigned comes out as "8:-|B2|-". A
    // value that is neither null nor a 64-bit integer is taken to be a string, and std::get throws
    // on any other kind, so packets with decimals or blobs can't be rendered here.
    std::vector<std::string> out;
    for (const auto &row : delta.Rows) {
        std::string line = std::to_string(row.RowState) + ":";
        for (std::size_t i = 0; i < row.Values.size(); ++i) {
            if (i)
                line += "|";
            // The empty optional has to be ruled out first, because the branches after it
            // dereference the value.
            if (!row.Values[i])
                line += "-";
            else if (std::holds_alternative<std::monostate>(*row.Values[i]))
                line += "~";
            else if (const auto *n = std::get_if<std::int64_t>(&*row.Values[i]))
                line += std::to_string(*n);
            else
                line += std::get<std::string>(*row.Values[i]);
        }
        out.push_back(line);
    }
    return out;
}

// Goes through the same Edit, set, Post steps as a user of the dataset. ASSERT_TRUE needs a void
// function and returns only from this helper: when the id isn't found nothing is edited, the test
// is marked failed and the caller still carries on.
void editRow(TClientDataSet &ds, int id, const char *field, TFieldValue value) {
    ASSERT_TRUE(ds.Locate("ID", {TFieldValue(std::int64_t{id})}));
    ds.Edit();
    ds.FieldByName(field).SetValue(value);
    ds.Post();
}

struct ChangeCase {
    const char *name;
    // Run twice per case, on two separately loaded datasets, so it must not keep anything from one
    // run to the next.
    std::function<void(TClientDataSet &)> changes;
    std::vector<std::string> delta;
    // Counts changed records, not delta rows: an edit takes two rows in the delta but counts as
    // one change.
    int changeCount;
    std::vector<std::string> namesAfter; // NAME of each record shown, physical order
};

class ChangeLog : public ::testing::TestWithParam<ChangeCase> {};

TEST_P(ChangeLog, GivesTheDeltaRowsAndKeepsUnassignedApartFromNull) {
    TClientDataSet ds;
    ds.SetData(table());
    GetParam().changes(ds);
    // The log has to be read here, before MergeChangeLog below empties it.
    EXPECT_EQ(deltaText(ds.Delta()), GetParam().delta);
    EXPECT_EQ(ds.ChangeCount(), GetParam().changeCount);
    std::vector<std::string> names;
    for (ds.First(); !ds.Eof(); ds.Next())
        names.push_back(ds.FieldByName("NAME").AsString());
    EXPECT_EQ(names, GetParam().namesAfter);

    // Cancelling brings the table back as it was; merging keeps the changes and empties the log.
    TClientDataSet copy;
    // A second dataset replays the same changes, because cancelling on the first would leave
    // nothing to merge.
    copy.SetData(table());
    GetParam().changes(copy);
    copy.CancelUpdates();
    EXPECT_EQ(copy.ChangeCount(), 0);
    // Row states are part of the text, so this also proves that cancelled rows are back at state
    // 0, as in "0:1|a|n1".
    EXPECT_EQ(deltaText(copy.Data()), deltaText(table()));
    ds.MergeChangeLog();
    EXPECT_EQ(ds.ChangeCount(), 0);
    EXPECT_TRUE(ds.Delta().Rows.empty());
    names.clear();
    for (ds.First(); !ds.Eof(); ds.Next())
        names.push_back(ds.FieldByName("NAME").AsString());
    EXPECT_EQ(names, GetParam().namesAfter);
}

// The number before the colon tells the rows apart: 4 is an inserted record, 2 a deleted one with
// its original values, and 1 the original of an edited record, followed at once by an 8 row that
// holds only the changed fields. The last argument turns each case's name into the test name, so
// names must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Sequences, ChangeLog,
                         ::testing::Values(ChangeCase{"insert",
                                                      [](TClientDataSet &ds) {
                                                          // Two values for three fields: NOTE is not given and
                                                          // ends up null, so the delta shows "~" for it and
                                                          // not "-".
                                                          ds.AppendRecord({std::int64_t{4}, "d"});
                                                      },
                                                      {"4:4|d|~"},
                                                      1,
                                                      {"a", "b", "c", "d"}},
                                           ChangeCase{"edit",
                                                      [](TClientDataSet &ds) { editRow(ds, 2, "NAME", "B2"); },
                                                      {"1:2|b|n2", "8:-|B2|-"},
                                                      1,
                                                      {"a", "B2", "c"}},
                                           ChangeCase{
                                               "editToNull",
                                               [](TClientDataSet &ds) { editRow(ds, 2, "NOTE", std::monostate{}); },
                                               {"1:2|b|n2", "8:-|-|~"},
                                               1,
                                               {"a", "b", "c"}},
                                           ChangeCase{"delete",
                                                      [](TClientDataSet &ds) {
                                                          // Delete works on the current record, so the cursor
                                                          // must be put on the wanted one first.
                                                          ds.Locate("ID", {TFieldValue(std::int64_t{3})});
                                                          ds.Delete();
                                                      },
                                                      {"2:3|c|n3"},
                                                      1,
                                                      {"a", "b"}},
                                           ChangeCase{"insertThenEdit",
                                                      [](TClientDataSet &ds) {
                                                          ds.AppendRecord({std::int64_t{4}, "d"});
                                                          // Editing a record that is itself still pending adds
                                                          // no 1 and 8 pair; the new value goes into the
                                                          // insert row, giving "4:4|d|x".
                                                          editRow(ds, 4, "NOTE", "x");
                                                      },
                                                      {"4:4|d|x"},
                                                      1,
                                                      {"a", "b", "c", "d"}},
                                           ChangeCase{"insertThenDelete",
                                                      [](TClientDataSet &ds) {
                                                          ds.AppendRecord({std::int64_t{4}, "d"});
                                                          ds.Locate("ID", {TFieldValue(std::int64_t{4})});
                                                          // Deleting a pending insert takes it out of the log
                                                          // altogether, so there is no state 2 row and the
                                                          // count returns to 0.
                                                          ds.Delete();
                                                      },
                                                      {},
                                                      0,
                                                      {"a", "b", "c"}},
                                           ChangeCase{"editThenDelete",
                                                      [](TClientDataSet &ds) {
                                                          editRow(ds, 1, "NAME", "z");
                                                          ds.Locate("ID", {TFieldValue(std::int64_t{1})});
                                                          // The deleted row carries the values from before the
                                                          // edit: NAME is "a" in the delta, not "z", and the
                                                          // edit's own pair is gone.
                                                          ds.Delete();
                                                      },
                                                      {"2:1|a|n1"},
                                                      1,
                                                      {"b", "c"}},
                                           ChangeCase{"twoEdits",
                                                      [](TClientDataSet &ds) {
                                                          editRow(ds, 3, "NAME", "x");
                                                          // The second edit joins the first pair: the original
                                                          // row stays "1:3|c|n3" and the changed row gathers
                                                          // both fields as "8:-|x|~".
                                                          editRow(ds, 3, "NOTE", std::monostate{});
                                                      },
                                                      {"1:3|c|n3", "8:-|x|~"},
                                                      1,
                                                      {"a", "b", "x"}},
                                           ChangeCase{"editBack",
                                                      [](TClientDataSet &ds) {
                                                          editRow(ds, 3, "NAME", "x");
                                                          // Posting the original value again leaves no
                                                          // difference from the stored row, so the record
                                                          // drops out of the log.
                                                          editRow(ds, 3, "NAME", "c");
                                                      },
                                                      {},
                                                      0,
                                                      {"a", "b", "c"}},
                                           ChangeCase{"mixedKeepsChangeOrder",
                                                      [](TClientDataSet &ds) {
                                                          // The delta follows the order of the changes, not of
                                                          // the records: the edit of 3, the insert of 9, then
                                                          // the delete of 1. That makes four rows for three
                                                          // changes, while the records shown stay in physical
                                                          // order.
                                                          editRow(ds, 3, "NAME", "x");
                                                          ds.AppendRecord({std::int64_t{9}, "q", "w"});
                                                          ds.Locate("ID", {TFieldValue(std::int64_t{1})});
                                                          ds.Delete();
                                                      },
                                                      {"1:3|c|n3", "8:-|x|-", "4:9|q|w", "2:1|a|n1"},
                                                      3,
                                                      {"b", "x", "q"}}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(ClientDataSet, DeltaDataSetReadsOldAndNewValuesOfAModification) {
    TClientDataSet ds;
    ds.SetData(table());
    editRow(ds, 2, "NOTE", std::monostate{});
    TClientDataSet delta;
    // A delta is an ordinary packet, so it can be loaded as the data of another dataset and walked
    // record by record.
    delta.SetData(ds.Delta());
    // One modification gives two records: the original, then the changed one.
    ASSERT_EQ(delta.RecordCount(), 2);
    delta.First();
    EXPECT_EQ(delta.UpdateStatus(), TUpdateStatus::usUnmodified);
    delta.Next();
    EXPECT_EQ(delta.UpdateStatus(), TUpdateStatus::usModified);
    const TField &id = delta.FieldByName("ID");
    const TField &note = delta.FieldByName("NOTE");
    // ID is unassigned in the changed row, so its old value has to come from the original row,
    // which holds 2.
    EXPECT_EQ(delta.OldValue(id), TFieldValue(std::int64_t{2}));
    // An empty optional means the field was not touched, whereas an optional holding
    // std::monostate means it was set to null. Code that applies updates depends on this
    // difference.
    EXPECT_FALSE(delta.NewValue(id).has_value()) << "the key was not changed";
    ASSERT_TRUE(delta.NewValue(note).has_value()) << "null is a change";
    EXPECT_TRUE(std::holds_alternative<std::monostate>(*delta.NewValue(note)));
    EXPECT_EQ(delta.OldValue(note), TFieldValue(std::string("n2")));
    // The key flag set in the packet as ppfInKey must pass through Delta() as well, or the record
    // to update could not be found by key.
    EXPECT_TRUE(delta.FieldByName("ID").ProviderFlags & pfInKey);
}

TEST(ClientDataSet, ReadOnlyRefusesChanges) {
    TClientDataSet ds;
    ds.SetData(table());
    ds.ReadOnly = true;
    // Each of the three calls has to throw by itself, before anything reaches the log, which is
    // why the count is still 0 at the end.
    EXPECT_THROW(ds.Edit(), EDatabaseError);
    EXPECT_THROW(ds.Append(), EDatabaseError);
    EXPECT_THROW(ds.Delete(), EDatabaseError);
    EXPECT_EQ(ds.ChangeCount(), 0);
}

TEST(ClientDataSet, IndexFieldNamesOrderTheRecordsAndFollowPosts) {
    TClientDataSet ds;
    ds.SetData(table());
    ds.SetIndexFieldNames("NOTE;ID");
    // The order by NOTE starts as n1, n2, n3, that is 1, 2, 3. Once record 1 holds "z" it sorts
    // last, so the walk gives 2, 3, 1 without the index being set again.
    editRow(ds, 1, "NOTE", "z");
    std::vector<int> ids;
    for (ds.First(); !ds.Eof(); ds.Next())
        ids.push_back(ds.FieldByName("ID").AsInteger());
    EXPECT_EQ(ids, (std::vector<int>{2, 3, 1}));
    EXPECT_THROW(ds.SetIndexFieldNames("MISSING"), EDatabaseError);
    // A refused index leaves the former one in force.
    EXPECT_EQ(ds.IndexFieldNames(), "NOTE;ID");
}

struct FilterCase {
    const char *filter;
    std::vector<int> ids;
};

class Filters : public ::testing::TestWithParam<FilterCase> {};

TEST_P(Filters, ShowOnlyTheMatchingRecords) {
    TClientDataSet ds;
    ds.SetData(table());
    // The text is set first and takes effect only when filtering is switched on.
    ds.SetFilter(GetParam().filter);
    ds.SetFiltered(true);
    std::vector<int> ids;
    for (ds.First(); !ds.Eof(); ds.Next())
        ids.push_back(ds.FieldByName("ID").AsInteger());
    EXPECT_EQ(ids, GetParam().ids);
}

// These cases fix the filter syntax: "and" is accepted in either case, a doubled quote stands for
// one quote inside a literal, and spaces may surround parentheses. The O'Hara text is valid but
// matches no row, and an empty filter shows all rows even with filtering on.
INSTANTIATE_TEST_SUITE_P(Texts, Filters,
                         ::testing::Values(FilterCase{"(ID = 2) AND ( NAME = 'b') and ( NOTE = 'n2') ", {2}},
                                           FilterCase{"ID = 1 or ID = 3", {1, 3}}, FilterCase{"not (ID >= 2)", {1}},
                                           FilterCase{"NAME = 'O''Hara'", {}}, FilterCase{"ID <> 2", {1, 3}},
                                           FilterCase{"", {1, 2, 3}}));

TEST(ClientDataSet, MalformedFiltersAreRefused) {
    // In turn: an unclosed parenthesis, an operator that doesn't exist, an unknown field, an
    // unclosed literal, and text left over after a complete condition.
    for (const char *bad : {"(ID = 1", "ID ==", "MISSING = 1", "NAME = 'open", "ID = 1 junk"}) {
        TClientDataSet ds;
        ds.SetData(table());
        // This call stands outside EXPECT_THROW, so SetFilter must accept even malformed text; the
        // refusal comes when filtering is switched on.
        ds.SetFilter(bad);
        EXPECT_THROW(ds.SetFiltered(true), EDatabaseError) << bad;
    }
}

namespace {
std::string repeated(std::string_view part, int times) {
    std::string out;
    for (int i = 0; i < times; ++i)
        out += part;
    return out;
}
// Uses a fresh dataset for each call, so one filter can't affect the next. An exception from the
// filter passes through to the caller.
std::vector<int> filteredIds(const std::string &filter) {
    TClientDataSet ds;
    ds.SetData(table());
    ds.SetFilter(filter);
    ds.SetFiltered(true);
    std::vector<int> ids;
    for (ds.First(); !ds.Eof(); ds.Next())
        ids.push_back(ds.FieldByName("ID").AsInteger());
    return ids;
}
} // namespace

// A filter comes from user text: however it nests or however long it runs, it is either applied
// or refused with the parser's own error, never the end of the process.
TEST(ClientDataSet, DeepFiltersAreRefusedAndLongChainsApplied) {
    // The first two texts are well formed and are refused only for their depth. The third is deep
    // and also lacks its operand and closing parentheses.
    for (const std::string &bad : {repeated("(", 20000) + "ID = 1" + repeated(")", 20000),
                                   repeated("not ", 30000) + "ID = 1", repeated("not (", 20000)}) {
        try {
            filteredIds(bad);
            // Reached only if the filter was accepted. The text is cut to 20 characters because
            // the whole of it runs to tens of thousands.
            ADD_FAILURE() << "accepted " << bad.substr(0, 20);
        } catch (const EDatabaseError &e) {
            // The message is checked too, so that a different database error, such as one about an
            // unknown field, doesn't pass for the parser's refusal.
            EXPECT_NE(std::string(e.what()).find("incorrectly terminated or malformed"), std::string::npos);
        }
    }
    // Moderate nesting must still work: 200 parentheses are accepted while 20000 are refused, so
    // any depth limit has to lie between the two.
    EXPECT_EQ(filteredIds(repeated("(", 200) + "ID = 2" + repeated(")", 200)), (std::vector<int>{2}));
    // This makes 200 negations, an even number that cancels out, so only record 2 matches.
    EXPECT_EQ(filteredIds(repeated("not not ", 100) + "ID = 2"), (std::vector<int>{2}));
    // A chain of 200001 comparisons is long but not nested, so the depth limit must not count its
    // links. Only the last one matches a row.
    EXPECT_EQ(filteredIds(repeated("ID = 9 or ", 200000) + "ID = 3"), (std::vector<int>{3}));
    EXPECT_EQ(filteredIds(repeated("ID > 1 and ", 200000) + "ID < 3"), (std::vector<int>{2}));
    // "and" binds tighter than "or" in a mixed chain.
    EXPECT_EQ(filteredIds("ID = 1 or ID = 2 and NOTE = 'n3' or ID = 3"), (std::vector<int>{1, 3}));
}

TEST(ClientDataSet, PersistentFieldsShowTheirSubsetInTheirOwnOrder) {
    TClientDataSet ds;
    ds.SetData(table());
    // The field list is replaced while the dataset is closed. The rows loaded by SetData outlast
    // Close, and Open shows them again through the new fields.
    ds.Close();
    ds.ClearFields();
    ds.AddField(std::make_unique<TField>(ds, TFieldDef{"NOTE", ftString, 20}));
    ds.AddField(std::make_unique<TField>(ds, TFieldDef{"ID", ftInteger}));
    // NOTE was added first; moving ID to position 0 puts it ahead, and the order of the packet's
    // columns plays no part.
    ds.FieldByName("ID").SetIndex(0);
    ds.Open();
    ASSERT_EQ(ds.FieldCount(), 2);
    EXPECT_EQ(ds.Fields(0).FieldName(), "ID");
    EXPECT_EQ(ds.Fields(1).FieldName(), "NOTE");
    ds.Locate("ID", {TFieldValue(std::int64_t{2})});
    EXPECT_EQ(ds.FieldByName("NOTE").AsString(), "n2");
    // An edit keeps the stored column no field shows.
    ds.Edit();
    ds.FieldByName("NOTE").SetAsString("x");
    ds.Post();
    // NAME has no field here, yet the original row still carries "b" and the changed row marks it
    // as unassigned, not null.
    EXPECT_EQ(deltaText(ds.Delta()), (std::vector<std::string>{"1:2|b|n2", "8:-|-|x"}));
}

TEST(ClientDataSet, LookupFieldShowsTheOtherDataSetsValueAndRefusesWrites) {
    TClientDataSet names;
    TDataPacket p;
    p.Fields = {{"CODE", ftString, 5}, {"LABEL", ftString, 20}};
    p.Rows = {{0, {TFieldValue(std::string("n1")), TFieldValue(std::string("first"))}},
              {0, {TFieldValue(std::string("n3")), TFieldValue(std::string("third"))}}};
    names.SetData(p);
    TClientDataSet ds;
    ds.SetData(table());
    ds.Close();
    ds.ClearFields();
    ds.AddField(std::make_unique<TField>(ds, TFieldDef{"ID", ftInteger}));
    ds.AddField(std::make_unique<TField>(ds, TFieldDef{"NOTE", ftString, 20}));
    // The dataset takes ownership of the field and hands back a reference, through which the
    // lookup is set up before opening.
    auto &lk = ds.AddField(std::make_unique<TField>(ds, TFieldDef{"NOTE_LABEL", ftString, 20}, TFieldKind::fkLookup));
    // For each record, NOTE is looked up in the CODE column of the other dataset and the LABEL
    // found there is shown. Record 1 has "n1" and shows "first"; record 2 has "n2", which has no
    // match, and reads as an empty string.
    lk.KeyFields = "NOTE";
    lk.LookupDataSet = &names;
    lk.LookupKeyFields = "CODE";
    lk.LookupResultField = "LABEL";
    ds.Open();
    std::vector<std::string> shown;
    for (ds.First(); !ds.Eof(); ds.Next())
        shown.push_back(ds.FieldByName("NOTE_LABEL").AsString());
    EXPECT_EQ(shown, (std::vector<std::string>{"first", "", "third"}));
    // Entering edit mode succeeds, so the exception below comes from writing to the lookup field
    // itself. Cancel then leaves edit mode.
    ds.Edit();
    EXPECT_THROW(ds.FieldByName("NOTE_LABEL").SetAsString("x"), EDatabaseError);
    ds.Cancel();
}

// A provider whose record event applies or refuses records as told.
class ScriptedProvider : public TDataSetProvider {
  public:
    std::vector<std::string> steps;
    bool failBefore = false;

  protected:
    void DoBeforeApplyUpdates() override {
        // Noted before the possible throw, so a refused run still shows that it got this far.
        steps.push_back("before");
        if (failBefore)
            throw EDatabaseError("refused");
    }
    void DoAfterApplyUpdates() override { steps.push_back("after"); }
};

TEST(ClientDataSet, ApplyUpdatesKeepsTheFailedRecordsInTheLog) {
    TClientDataSet source;
    source.SetData(table());
    ScriptedProvider provider;
    provider.DataSet = &source;
    provider.BeforeUpdateRecord = [&](TComponent *, TDataSet *src, TClientDataSet *delta, TUpdateKind kind,
                                      bool &applied) {
        EXPECT_EQ(src, &source);
        // In a changed row an untouched ID is unassigned and reads as 0, so the key is taken from
        // the old value instead. An inserted row has its own ID, 7 here, and is read directly.
        // This works because no record uses 0 as its ID.
        const int id = delta->FieldByName("ID").AsInteger()
                           ? delta->FieldByName("ID").AsInteger()
                           : std::get<std::int64_t>(delta->OldValue(delta->FieldByName("ID")));
        // The update kind is written as a number: 0 for the modifications and 1 for the insert, so
        // "0:3" is the edit of record 3.
        provider.steps.push_back(std::to_string(static_cast<int>(kind)) + ":" + std::to_string(id));
        // Thrown after the step is noted: the record shows up in the steps, and its message "no"
        // ends up in LastErrors.
        if (id == 3)
            throw EDatabaseError("no");
        applied = true;
    };
    TClientDataSet ds;
    ds.SetProvider(&provider);
    ds.Open();
    ASSERT_EQ(ds.RecordCount(), 3);
    EXPECT_TRUE(ds.FieldByName("ID").ProviderFlags & pfInKey);
    editRow(ds, 2, "NAME", "x");
    editRow(ds, 3, "NAME", "y");
    ds.AppendRecord({std::int64_t{7}, "n"});
    // With -1 the failure doesn't stop the run: record 7 is still tried after record 3 has failed.
    // The result is the number of failed records.
    EXPECT_EQ(ds.ApplyUpdates(-1), 1);
    EXPECT_EQ(provider.steps, (std::vector<std::string>{"before", "0:2", "0:3", "1:7", "after"}));
    EXPECT_EQ(provider.LastErrors, (std::vector<std::string>{"no"}));
    // Records that were applied leave the log, while the failed one keeps both its rows and can be
    // sent again.
    EXPECT_EQ(deltaText(ds.Delta()), (std::vector<std::string>{"1:3|c|n3", "8:-|y|-"}));

    provider.steps.clear();
    provider.failBefore = true;
    EXPECT_THROW(ds.ApplyUpdates(-1), EDatabaseError);
    EXPECT_EQ(ds.ChangeCount(), 1) << "a refused apply changes nothing";
}

TEST(ClientDataSet, RefreshRecordReadsTheProvidersRowByKey) {
    TClientDataSet source;
    source.SetData(table());
    TDataSetProvider provider;
    provider.DataSet = &source;
    TClientDataSet ds;
    ds.SetProvider(&provider);
    ds.Open();
    // The source's edit stays pending there and is never merged, yet the provider must serve the
    // edited value.
    editRow(source, 2, "NAME", "fresh");
    // RefreshRecord works on the current record, so the cursor has to be on record 2.
    ds.Locate("ID", {TFieldValue(std::int64_t{2})});
    ds.RefreshRecord();
    EXPECT_EQ(ds.FieldByName("NAME").AsString(), "fresh");
    // A value brought in by a refresh is new data, not an edit by the user, so it must not enter
    // the log.
    EXPECT_EQ(ds.ChangeCount(), 0);
    ds.Refresh();
    ds.Locate("ID", {TFieldValue(std::int64_t{2})});
    EXPECT_EQ(ds.FieldByName("NAME").AsString(), "fresh");
}

// A client dataset over a served client dataset takes its records straight from the served
// one's: what it gets is what the served one's data packet holds (index order, pending changes
// as they are now, every kind of value), and it goes on as its own.
TEST(ClientDataSet, RecordsTakenFromAServedClientDataSetAreItsDataPacket) {
    TClientDataSet source;
    TDataPacket p;
    p.Fields = {{"ID", ftInteger, 0, 0, false, false, ppfInKey},
                {"NAME", ftString, 200},
                {"PRICE", ftFMTBcd, 18, 4},
                {"RAW", ftBlob}};
    // The rows are made to differ: the text holds 0 to 89 letters and the row number, which keeps
    // names unique and the later index order definite. Every seventh PRICE is null, and the blobs
    // are 0 to 19 bytes long, so each twentieth is empty. The byte value wraps past 255: row 301
    // holds a single byte of 45.
    for (std::int64_t i = 1; i <= 1500; ++i)
        p.Rows.push_back(
            {0,
             {TFieldValue(i), TFieldValue(std::string(static_cast<std::size_t>(i % 90), 'a') + "#" + std::to_string(i)),
              i % 7 == 0 ? TFieldValue() : TFieldValue(TDecimal{i * 1234567, 4}),
              TFieldValue(TBytes(static_cast<std::size_t>(i % 20), static_cast<std::uint8_t>(i)))}});
    p.Params = {{"LCID", "1040"}};
    source.SetData(p);
    editRow(source, 5, "NAME", "edited");
    ASSERT_TRUE(source.Locate("ID", {TFieldValue(std::int64_t{6})}));
    source.Delete();
    // Set after the edit and the delete, so the order served by the provider must take both into
    // account.
    source.SetIndexFieldNames("NAME");
    TDataSetProvider provider;
    provider.DataSet = &source;
    TClientDataSet ds;
    ds.SetProvider(&provider);
    ds.Open();
    // The written packets are compared because they cover decimals and blobs too, which deltaText
    // can't render.
    EXPECT_EQ(WriteDataPacket(ds.Data()), WriteDataPacket(source.Data()));
    // 1500 rows less the deleted record 6.
    EXPECT_EQ(ds.RecordCount(), 1499);
    // The source's pending edit and delete arrive as plain data, so the client starts with an
    // empty log.
    EXPECT_EQ(ds.ChangeCount(), 0);
    // Row 7 is one of those with a null PRICE, so this edit goes from null to a value.
    editRow(ds, 7, "PRICE", TDecimal{1, 4});
    EXPECT_EQ(ds.ChangeCount(), 1);
    ASSERT_EQ(ds.Delta().Rows.size(), 2u);
    // Row 0 of the delta is the original and row 1 the changed one; column 2 is PRICE.
    EXPECT_EQ(ds.Delta().Rows[1].Values[2], TPacketValue(TDecimal{1, 4}));
    EXPECT_EQ(source.ChangeCount(), 2) << "the served dataset keeps its own changes";
}

TEST(ClientDataSet, FileRoundTripKeepsRowsAndKeys) {
    const std::string path = ::testing::TempDir() + "cds_round_trip.cds";
    TClientDataSet ds;
    ds.SetData(table());
    // The quote, ampersand and angle brackets are there to show that the file format brings such
    // characters back unchanged.
    editRow(ds, 1, "NAME", "O'Hara & <co>");
    ds.SaveToFile(path);
    TClientDataSet back;
    back.LoadFromFile(path);
    EXPECT_EQ(deltaText(back.Data()), deltaText(ds.Data()));
    EXPECT_TRUE(back.FieldByName("ID").ProviderFlags & pfInKey);
    // The pending edit is saved with the file and stays pending.
    EXPECT_EQ(back.ChangeCount(), 1);
    // The original row has to survive the file as well as the changed one, or the edit could no
    // longer be cancelled or applied after loading.
    EXPECT_EQ(deltaText(back.Delta()), deltaText(ds.Delta()));
}

} // namespace
} // namespace qn

namespace qn {
namespace {

TEST(ClientDataSet, DeltaKeepsNullApartFromUnassignedThroughXml) {
    TClientDataSet ds;
    ds.SetData(table());
    editRow(ds, 2, "NOTE", std::monostate{});
    editRow(ds, 3, "NAME", "x");
    TClientDataSet delta;
    // The delta is written out and parsed again before it is loaded, so "8:-|-|~" and "8:-|x|-"
    // must both come back exactly, with null and unassigned still apart.
    delta.SetData(ReadDataPacket(WriteDataPacket(ds.Delta())));
    EXPECT_EQ(deltaText(delta.Data()), deltaText(ds.Delta()));
}

} // namespace

// A reader appending straight into the records: what it appends is the dataset's data, edits
// and deltas included; when it fails part way the dataset is left closed and empty rather
// than open on part of the answer.
TEST(ClientDataSetFill, RowsAppendedByAReaderAreTheDataAndAFailureLeavesNoPartOfThem) {
    TClientDataSet ds;
    TDataPacket header = table();
    // Only the field list is kept; the rows are to come from the callback.
    header.Rows.clear();
    ds.SetData(std::move(header), [](TRecordStore &records) {
        for (std::int64_t i = 1; i <= 2000; ++i) {
            // Append returns the index of the new row, which the setters need along with the
            // column number. Column 2, NOTE, is never set, and such a column counts as null: the
            // delta below shows "~" in the original row.
            const std::size_t r = records.Append();
            records.Set(r, 0, i);
            records.SetText(r, 1, "name " + std::to_string(i));
        }
    });
    ASSERT_TRUE(ds.Active());
    EXPECT_EQ(ds.RecordCount(), 2000);
    editRow(ds, 1500, "NOTE", std::string("seen"));
    EXPECT_EQ(deltaText(ds.Delta()), (std::vector<std::string>{"1:1500|name 1500|~", "8:-|-|seen"}));

    TDataPacket again = table();
    again.Rows.clear();
    EXPECT_THROW(ds.SetData(std::move(again),
                            [](TRecordStore &records) {
                                // One row goes in before the throw, so there really is a partial
                                // result to discard.
                                records.Set(records.Append(), 0, std::int64_t{1});
                                throw EDatabaseError("connection lost");
                            }),
                 EDatabaseError);
    // The dataset was open on 2000 rows before this call, so a failed fill gives up the old rows
    // too and doesn't fall back to them.
    EXPECT_FALSE(ds.Active());
    // Data() can still be called on the closed dataset and gives a packet without rows.
    EXPECT_EQ(ds.Data().Rows.size(), 0u);
}

} // namespace qn
