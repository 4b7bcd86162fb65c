/*
 * Exercises the client dataset as its users see it: event order, aborted operations, post and
 * reconcile errors, calculated fields, indexes, master and detail, filters and string trimming.
 * Tests that need a server side build a Served: Open brings records from a source dataset through
 * a provider into ds, edits gather in the change log of ds, and ApplyUpdates sends them back,
 * where the provider refuses chosen IDs. The other tests load small packets with SetData. Many
 * checks read a whole column, which shows the filter, index and master range in force.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/data/ClientDataSet.h"
#include "platform/text/Text.h"

namespace qn {
namespace {

using enum TFieldType;

// These two fix the type a value is held as, a 64-bit integer or a string, which the tests later
// ask for by that exact type.
TFieldValue num(std::int64_t v) { return TFieldValue(v); }
TFieldValue text(const char *v) { return TFieldValue(std::string(v)); }

// ID (key), NAME, NOTE: 1 a n1, 2 b n2, 3 c n3.
TDataPacket table() {
    TDataPacket p;
    p.Fields = {{"ID", ftInteger, 0, 0, false, false, ppfInKey}, {"NAME", ftString, 20}, {"NOTE", ftString, 20}};
    // The names are counted on from 'a', so i = 2 gives the record 2, b, n2.
    for (int i = 1; i <= 3; ++i)
        p.Rows.push_back({0, {num(i), TFieldValue(std::string(1, static_cast<char>('a' + i - 1))),
                              TFieldValue("n" + std::to_string(i))}});
    return p;
}

// Builds a packet from plain rows. The values of a packet row are optional, so each one is wrapped
// as it is added.
TDataPacket packetOf(std::vector<TDataPacketField> fields, const std::vector<std::vector<TFieldValue>> &rows) {
    TDataPacket p;
    p.Fields = std::move(fields);
    for (const auto &row : rows) {
        TDataPacketRow r;
        for (const auto &v : row)
            r.Values.emplace_back(v);
        p.Rows.push_back(std::move(r));
    }
    return p;
}

// Walks the dataset with its own cursor, so the records come in the current order and range,
// scroll events fire, and the cursor is left at the end. Callers that need a certain record have
// to go there again.
std::vector<std::string> column(TClientDataSet &ds, const char *field) {
    std::vector<std::string> out;
    for (ds.First(); !ds.Eof(); ds.Next())
        out.push_back(ds.FieldByName(field).AsString());
    return out;
}

// A client dataset served by a provider over `source`; the provider refuses the records whose
// ID is in `refused`, with the message "refused <id>".
struct Served {
    // The order of the members matters: ds is destroyed first, then the provider it points to,
    // then the source the provider reads from.
    TClientDataSet source;
    TDataSetProvider provider;
    TClientDataSet ds;
    // Looked at each time a record is sent, so a test may change it between two calls of
    // ApplyUpdates.
    std::vector<int> refused;

    Served() {
        source.SetData(table());
        provider.DataSet = &source;
        // The handler holds this, so a Served has to stay where it was built and must not be
        // copied or moved.
        provider.BeforeUpdateRecord = [this](TComponent *, TDataSet *, TClientDataSet *delta, TUpdateKind,
                                             bool &applied) {
            const TField &id = delta->FieldByName("ID");
            // ID can be null in a delta record whose edit did not touch it. The key is then taken
            // from the old values.
            const int key = id.IsNull() ? std::get<std::int64_t>(delta->OldValue(id)) : id.AsInteger();
            // The text of this exception is what OnReconcileError gets to see, for example
            // "refused 2".
            if (std::find(refused.begin(), refused.end(), key) != refused.end())
                throw EDatabaseError("refused " + std::to_string(key));
            // Reports the record as dealt with here, which makes it count as accepted.
            applied = true;
        };
        ds.SetProvider(&provider);
        // Persistent fields with one calculated field, so the calculation shows in the order.
        ds.AddField(std::make_unique<TField>(ds, TFieldDef{"ID", ftInteger}));
        ds.AddField(std::make_unique<TField>(ds, TFieldDef{"NAME", ftString, 20}));
        ds.AddField(std::make_unique<TField>(ds, TFieldDef{"NOTE", ftString, 20}));
        // LABEL has no counterpart in the source; it gets its value from OnCalcFields.
        ds.AddField(std::make_unique<TField>(ds, TFieldDef{"LABEL", ftString, 40}, TFieldKind::fkCalculated));
    }

    // Leaves the cursor on the edited record. A failed ASSERT returns from this method only, so
    // the calling test goes on.
    void edit(int id, const char *field, const char *value) {
        ASSERT_TRUE(ds.Locate("ID", {num(id)}));
        ds.Edit();
        ds.FieldByName(field).SetAsString(value);
        ds.Post();
    }
};

// Every event of the dataset, by name, in the order they fire.
void record(TClientDataSet &ds, std::vector<std::string> &log) {
    // The name is copied into the handler, because the argument is gone by the time the event
    // fires. The log is held by reference, so the handlers all write to the caller's list in one
    // sequence.
    auto note = [&log](const char *name) { return [&log, name](TDataSet &) { log.push_back(name); }; };
    auto remote = [&log](const char *name) {
        return [&log, name](TClientDataSet &, TFieldValue &) { log.push_back(name); };
    };
    ds.BeforeOpen = note("BeforeOpen");
    ds.AfterOpen = note("AfterOpen");
    ds.BeforeClose = note("BeforeClose");
    ds.AfterClose = note("AfterClose");
    ds.BeforeInsert = note("BeforeInsert");
    ds.OnNewRecord = note("OnNewRecord");
    ds.AfterInsert = note("AfterInsert");
    ds.BeforeEdit = note("BeforeEdit");
    ds.AfterEdit = note("AfterEdit");
    ds.BeforePost = note("BeforePost");
    ds.AfterPost = note("AfterPost");
    ds.BeforeCancel = note("BeforeCancel");
    ds.AfterCancel = note("AfterCancel");
    ds.BeforeDelete = note("BeforeDelete");
    ds.AfterDelete = note("AfterDelete");
    ds.BeforeScroll = note("BeforeScroll");
    ds.AfterScroll = note("AfterScroll");
    ds.BeforeRefresh = note("BeforeRefresh");
    ds.AfterRefresh = note("AfterRefresh");
    // Does a real calculation besides logging, so the log also shows when LABEL is worked out
    // again.
    ds.OnCalcFields = [&log](TDataSet &d) {
        log.push_back("OnCalcFields");
        d.FieldByName("LABEL").SetAsString(d.FieldByName("NAME").AsString() + "/" + d.FieldByName("NOTE").AsString());
    };
    // Leaves the action as it came, so the error still reaches the caller of Post. The reconcile
    // handler below leaves its action alone as well.
    ds.OnPostError = [&log](TDataSet &, const EDatabaseError &, TDataAction &) { log.push_back("OnPostError"); };
    ds.OnReconcileError = [&log](TClientDataSet &, const EReconcileError &, TUpdateKind, TReconcileAction &) {
        log.push_back("OnReconcileError");
    };
    ds.BeforeApplyUpdates = remote("BeforeApplyUpdates");
    ds.AfterApplyUpdates = remote("AfterApplyUpdates");
    ds.BeforeGetRecords = remote("BeforeGetRecords");
    ds.AfterGetRecords = remote("AfterGetRecords");
    ds.BeforeExecute = remote("BeforeExecute");
    ds.AfterExecute = remote("AfterExecute");
    ds.BeforeGetParams = remote("BeforeGetParams");
    ds.AfterGetParams = remote("AfterGetParams");
}

struct OrderCase {
    const char *name;
    // Whether the dataset is opened before the handlers are attached. If so, the events of opening
    // do not show in the list.
    bool openFirst;
    std::function<void(Served &)> action;
    // The full list of events in order; an event too many fails the case just as a missing one
    // does.
    std::vector<std::string> events;
};

class EventOrder : public ::testing::TestWithParam<OrderCase> {};

TEST_P(EventOrder, FireAtTheirMoments) {
    Served s;
    // Record 2 is refused in each case, but that matters only where changes are sent.
    s.refused = {2};
    std::vector<std::string> log;
    if (GetParam().openFirst)
        s.ds.Open();
    record(s.ds, log);
    GetParam().action(s);
    EXPECT_EQ(log, GetParam().events);
}

// Edits the current record without posting it. The new NAME makes the dataset calculate LABEL
// again, so the edit adds an OnCalcFields after AfterEdit.
const auto editName = [](Served &s) {
    s.ds.Edit();
    s.ds.FieldByName("NAME").SetAsString("x");
};

// Arriving at a record calculates it between BeforeScroll and AfterScroll, while a new record, as
// in the insert case, is not calculated. Applying with no changes pending fires nothing at all,
// not even BeforeApplyUpdates.
INSTANTIATE_TEST_SUITE_P(
    Operations, EventOrder,
    ::testing::Values(
        OrderCase{"open",
                  false,
                  [](Served &s) { s.ds.Open(); },
                  {"BeforeOpen", "BeforeGetRecords", "AfterGetRecords", "OnCalcFields", "AfterOpen"}},
        OrderCase{"close", true, [](Served &s) { s.ds.Close(); }, {"BeforeClose", "AfterClose"}},
        OrderCase{"scroll", true, [](Served &s) { s.ds.Next(); }, {"BeforeScroll", "OnCalcFields", "AfterScroll"}},
        OrderCase{"edit", true, editName, {"BeforeEdit", "AfterEdit", "OnCalcFields"}},
        OrderCase{"post",
                  true,
                  [](Served &s) {
                      // Gives two calculations, one when NAME is set and one inside Post, between
                      // BeforePost and AfterPost.
                      editName(s);
                      s.ds.Post();
                  },
                  {"BeforeEdit", "AfterEdit", "OnCalcFields", "BeforePost", "OnCalcFields", "AfterPost"}},
        OrderCase{"cancel",
                  true,
                  [](Served &s) {
                      editName(s);
                      s.ds.Cancel();
                  },
                  {"BeforeEdit", "AfterEdit", "OnCalcFields", "BeforeCancel", "OnCalcFields", "AfterCancel"}},
        OrderCase{"insert",
                  true,
                  [](Served &s) { s.ds.Append(); },
                  {"BeforeInsert", "BeforeScroll", "OnNewRecord", "AfterInsert", "AfterScroll"}},
        OrderCase{"cancelInsert",
                  true,
                  [](Served &s) {
                      // Cancelling an insert takes the cursor back to a stored record. That is why
                      // scroll events and a calculation follow, which cancelling a plain edit does
                      // not bring in full: there the cursor stays.
                      s.ds.Append();
                      s.ds.Cancel();
                  },
                  {"BeforeInsert", "BeforeScroll", "OnNewRecord", "AfterInsert", "AfterScroll", "BeforeCancel",
                   "BeforeScroll", "OnCalcFields", "AfterCancel", "AfterScroll"}},
        OrderCase{"delete",
                  true,
                  [](Served &s) { s.ds.Delete(); },
                  {"BeforeDelete", "BeforeScroll", "OnCalcFields", "AfterDelete", "AfterScroll"}},
        OrderCase{"postError",
                  true,
                  [](Served &s) {
                      // Clearing the required NAME is a second field change, hence the second
                      // OnCalcFields. Post then fails after BeforePost, so OnPostError takes the
                      // place of AfterPost.
                      s.ds.FieldByName("NAME").SetRequired(true);
                      editName(s);
                      s.ds.FieldByName("NAME").Clear();
                      EXPECT_THROW(s.ds.Post(), EDatabaseError);
                  },
                  {"BeforeEdit", "AfterEdit", "OnCalcFields", "OnCalcFields", "BeforePost", "OnPostError"}},
        OrderCase{"apply",
                  true,
                  [](Served &s) {
                      // The handlers for editing, scrolling and calculating are taken off, or the
                      // three edits below would fill the log before the events of applying.
                      s.ds.BeforePost = nullptr;
                      s.ds.AfterPost = nullptr;
                      s.ds.BeforeEdit = s.ds.AfterEdit = nullptr;
                      s.ds.OnCalcFields = nullptr;
                      s.ds.BeforeScroll = s.ds.AfterScroll = nullptr;
                      s.edit(1, "NAME", "x");
                      s.edit(2, "NAME", "y");
                      s.edit(3, "NAME", "z");
                      // ApplyUpdates returns the number of refused records. With -1 no number of
                      // errors stops it, so record 3 is still sent after record 2 has been
                      // refused.
                      EXPECT_EQ(s.ds.ApplyUpdates(-1), 1);
                  },
                  {"BeforeApplyUpdates", "OnReconcileError", "AfterApplyUpdates"}},
        OrderCase{"applyNothing", true, [](Served &s) { EXPECT_EQ(s.ds.ApplyUpdates(-1), 0); }, {}},
        OrderCase{"refresh",
                  true,
                  [](Served &s) { s.ds.Refresh(); },
                  {"BeforeRefresh", "BeforeGetRecords", "AfterGetRecords", "OnCalcFields", "AfterRefresh"}},
        OrderCase{"execute", true, [](Served &s) { s.ds.Execute(); }, {"BeforeExecute", "AfterExecute"}},
        OrderCase{"fetchParams", true, [](Served &s) { s.ds.FetchParams(); }, {"BeforeGetParams", "AfterGetParams"}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(ClientDataSetEvents, AbortInABeforeEventCancelsSilently) {
    Served s;
    s.ds.Open();
    // Abort ends the operation without an error reaching the caller. Next simply stays on record
    // 1, and Locate, which has to scroll as well, reports that it did not get there.
    s.ds.BeforeScroll = [](TDataSet &) { Abort(); };
    s.ds.Next();
    EXPECT_EQ(s.ds.RecNo(), 1);
    EXPECT_FALSE(s.ds.Locate("ID", {num(3)}));
    EXPECT_EQ(s.ds.RecNo(), 1);

    s.ds.Edit();
    // The aborted Cancel leaves the edit open. The handler is then removed and Cancel called
    // again, since the steps below need the dataset in browse state.
    s.ds.BeforeCancel = [](TDataSet &) { Abort(); };
    s.ds.Cancel();
    EXPECT_EQ(s.ds.State(), TDataSetState::dsEdit);
    s.ds.BeforeCancel = nullptr;
    s.ds.Cancel();

    // An aborted Close leaves the dataset active.
    s.ds.BeforeClose = [](TDataSet &) { Abort(); };
    s.ds.Close();
    EXPECT_TRUE(s.ds.Active());
    s.ds.BeforeClose = nullptr;
    s.ds.Close();

    // An abort while records are being fetched leaves the dataset closed, and Open still does not
    // throw.
    s.ds.BeforeGetRecords = [](TClientDataSet &, TFieldValue &) { Abort(); };
    s.ds.Open();
    EXPECT_FALSE(s.ds.Active());
    s.ds.BeforeGetRecords = nullptr;
    s.ds.Open();

    // This has to go first: Append fires BeforeScroll before OnNewRecord, so the abort set above
    // would stop it too early, and the edit below has to be able to move.
    s.ds.BeforeScroll = nullptr;
    // By now the insert has begun, so the abort has to undo it: browse state again and still three
    // records.
    s.ds.OnNewRecord = [](TDataSet &) { Abort(); };
    s.ds.Append();
    EXPECT_EQ(s.ds.State(), TDataSetState::dsBrowse);
    EXPECT_EQ(s.ds.RecordCount(), 3);

    s.edit(1, "NAME", "x");
    int afterApply = 0;
    s.ds.BeforeApplyUpdates = [](TClientDataSet &, TFieldValue &) { Abort(); };
    s.ds.AfterApplyUpdates = [&](TClientDataSet &, TFieldValue &) { ++afterApply; };
    // 0 is also what a full success returns. Only the change count, still 1, tells that the update
    // was not sent, and AfterApplyUpdates does not fire.
    EXPECT_EQ(s.ds.ApplyUpdates(-1), 0);
    EXPECT_EQ(s.ds.ChangeCount(), 1) << "nothing was sent";
    EXPECT_EQ(afterApply, 0);

    int afterExecute = 0;
    s.ds.BeforeExecute = [](TClientDataSet &, TFieldValue &) { Abort(); };
    s.ds.AfterExecute = [&](TClientDataSet &, TFieldValue &) { ++afterExecute; };
    s.ds.Execute();
    EXPECT_EQ(afterExecute, 0);
}

TEST(ClientDataSetEvents, OwnerDataTravelsFromBeforeToAfter) {
    Served s;
    std::vector<std::string> seen;
    // The owner data are passed by reference, so what a Before event writes is what the matching
    // After event reads.
    auto before = [](TClientDataSet &, TFieldValue &data) { data = std::string("mine"); };
    auto after = [&](TClientDataSet &, TFieldValue &data) { seen.push_back(std::get<std::string>(data)); };
    s.ds.BeforeGetRecords = s.ds.BeforeApplyUpdates = s.ds.BeforeExecute = s.ds.BeforeGetParams = before;
    s.ds.AfterGetRecords = s.ds.AfterApplyUpdates = s.ds.AfterExecute = s.ds.AfterGetParams = after;
    s.ds.Open();
    // Without a pending change ApplyUpdates would fire no events, and the list below would have
    // three entries and not four.
    s.edit(1, "NAME", "x");
    s.ds.ApplyUpdates(-1);
    s.ds.Execute();
    s.ds.FetchParams();
    EXPECT_EQ(seen, (std::vector<std::string>(4, "mine")));
}

TEST(ClientDataSetEvents, FetchParamsTakesTheProvidersParameters) {
    Served s;
    // Set on the dataset behind the provider, so the parameter reaches ds only through
    // FetchParams.
    s.source.Params = {{"CODE", text("x")}};
    s.ds.FetchParams();
    ASSERT_EQ(s.ds.Params.size(), 1u);
    EXPECT_EQ(s.ds.Params[0].Name, "CODE");
    // Without a provider there is nobody to ask for parameters, which is an error and not an empty
    // list.
    TClientDataSet alone;
    EXPECT_THROW(alone.FetchParams(), EDatabaseError);
}

TEST(ClientDataSetEvents, OnNewRecordGivesTheFirstValues) {
    TClientDataSet ds;
    ds.SetData(table());
    ds.OnNewRecord = [](TDataSet &d) { d.FieldByName("NOTE").SetAsString("new"); };
    ds.Append();
    // The value is there before anything is typed, and the check after Post shows that it is
    // stored with the record.
    EXPECT_EQ(ds.FieldByName("NOTE").AsString(), "new");
    ds.FieldByName("ID").SetAsInteger(9);
    ds.Post();
    EXPECT_EQ(ds.FieldByName("NOTE").AsString(), "new");

    // Unlike Abort, an ordinary error in the handler reaches the caller. The begun insert is
    // undone in both cases, so the count stays at 4, the three loaded records and the one posted
    // above.
    ds.OnNewRecord = [](TDataSet &) { throw EDatabaseError("no new records"); };
    EXPECT_THROW(ds.Append(), EDatabaseError);
    EXPECT_EQ(ds.State(), TDataSetState::dsBrowse);
    EXPECT_EQ(ds.RecordCount(), 4);
}

struct PostErrorCase {
    const char *name;
    TDataAction action;
    bool raises;
    TDataSetState stateAfter;
    // Changes in the log afterwards. Only a successful post adds one; a record still being edited
    // does not count.
    int changes;
};

class PostErrors : public ::testing::TestWithParam<PostErrorCase> {};

// Post fails on a required field left empty, and the handler's answer decides the rest: fail
// raises the error, abort returns without one but stays in edit state, and retry posts again.
TEST_P(PostErrors, TheHandlersActionDecides) {
    TClientDataSet ds;
    ds.SetData(table());
    ds.FieldByName("NAME").SetRequired(true);
    int calls = 0;
    std::string message;
    ds.OnPostError = [&](TDataSet &d, const EDatabaseError &e, TDataAction &action) {
        ++calls;
        message = e.what();
        // The action comes in as daFail, so a handler that does nothing lets the error through.
        EXPECT_EQ(action, TDataAction::daFail);
        action = GetParam().action;
        // A retry runs the same check again, so the value has to be mended first. calls staying at
        // 1 shows that the second attempt went through.
        if (action == TDataAction::daRetry)
            d.FieldByName("NAME").SetAsString("mended");
    };
    ds.Edit();
    ds.FieldByName("NAME").Clear();
    if (GetParam().raises)
        EXPECT_THROW(ds.Post(), EDatabaseError);
    else
        EXPECT_NO_THROW(ds.Post());
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(message, "Field 'NAME' must have a value");
    EXPECT_EQ(ds.State(), GetParam().stateAfter);
    EXPECT_EQ(ds.ChangeCount(), GetParam().changes);
}

INSTANTIATE_TEST_SUITE_P(Actions, PostErrors,
                         ::testing::Values(PostErrorCase{"fail", TDataAction::daFail, true, TDataSetState::dsEdit, 0},
                                           PostErrorCase{"abort", TDataAction::daAbort, false, TDataSetState::dsEdit, 0},
                                           PostErrorCase{"retry", TDataAction::daRetry, false, TDataSetState::dsBrowse,
                                                         1}),
                         [](const auto &info) { return std::string(info.param.name); });

struct ReconcileCase {
    const char *name;
    TReconcileAction action;
    std::vector<std::string> namesAfter; // NAME of records 1, 2, 3
    int changesAfter;
    // Smaller than the number refused only for the abort case, where the handler is not asked
    // again after the first record.
    int told; // refused records the handler heard of
};

class Reconcile : public ::testing::TestWithParam<ReconcileCase> {};

TEST_P(Reconcile, EachRefusedRecordIsToldAndTheActionApplied) {
    Served s;
    // Record 1 is accepted, so in each case its change has left the log and its new name x stays.
    s.refused = {2, 3};
    s.ds.Open();
    // Record 3 changed at the provider meanwhile.
    ASSERT_TRUE(s.source.Locate("ID", {num(3)}));
    // The source is changed after ds was opened, so ds still holds "c" as the original name of
    // record 3. This is what tells raCancel, which goes back to "c", from raRefresh, which brings
    // "server".
    s.source.Edit();
    s.source.FieldByName("NAME").SetAsString("server");
    s.source.Post();
    s.edit(1, "NAME", "x");
    s.edit(2, "NAME", "y");
    s.edit(3, "NAME", "z");
    std::vector<std::string> heard;
    s.ds.OnReconcileError = [&](TClientDataSet &delta, const EReconcileError &e, TUpdateKind kind,
                                TReconcileAction &action) {
        EXPECT_EQ(kind, TUpdateKind::ukModify);
        EXPECT_EQ(action, TReconcileAction::raSkip);
        // NewValue is empty for a field the change did not touch, so it is checked before it is
        // read.
        const auto newName = delta.NewValue(delta.FieldByName("NAME"));
        heard.push_back(std::string(e.what()) + ":" + (newName ? std::get<std::string>(*newName) : "?"));
        action = GetParam().action;
        // The correction is made in the delta handed to the handler, and its result is expected to
        // come back into ds: y becomes y! for record 2.
        if (action == TReconcileAction::raCorrect) {
            delta.Edit();
            delta.FieldByName("NAME").SetAsString(newName ? std::get<std::string>(*newName) + "!" : "?");
            delta.Post();
        }
    };
    // The number of refused records is the same whatever the handler answers, also when raAbort
    // ends the questions after the first.
    EXPECT_EQ(s.ds.ApplyUpdates(-1), 2);
    const std::vector<std::string> all{"refused 2:y", "refused 3:z"};
    EXPECT_EQ(heard, std::vector<std::string>(all.begin(), all.begin() + GetParam().told));
    EXPECT_EQ(s.ds.ChangeCount(), GetParam().changesAfter);
    // Puts the records in ID order, so that the names can be compared by position.
    s.ds.SetIndexFieldNames("ID");
    EXPECT_EQ(column(s.ds, "NAME"), GetParam().namesAfter);
}

// skip, correct and abort leave the two refused changes pending. merge keeps the user's values but
// clears them from the log, cancel goes back to the values first loaded, and refresh takes the
// provider's current ones; these three leave nothing pending.
INSTANTIATE_TEST_SUITE_P(
    Actions, Reconcile,
    ::testing::Values(ReconcileCase{"skip", TReconcileAction::raSkip, {"x", "y", "z"}, 2, 2},
                      ReconcileCase{"correct", TReconcileAction::raCorrect, {"x", "y!", "z!"}, 2, 2},
                      ReconcileCase{"abort", TReconcileAction::raAbort, {"x", "y", "z"}, 2, 1},
                      ReconcileCase{"merge", TReconcileAction::raMerge, {"x", "y", "z"}, 0, 2},
                      ReconcileCase{"cancel", TReconcileAction::raCancel, {"x", "b", "c"}, 0, 2},
                      ReconcileCase{"refresh", TReconcileAction::raRefresh, {"x", "b", "server"}, 0, 2}),
    [](const auto &info) { return std::string(info.param.name); });

// Deletes of which the provider applies some and refuses others: each refused record is as the
// reconcile action says (no handler: skipped), the applied ones are gone, and the change log
// stays sound enough to count, give the delta, apply again and cancel.
struct RefusedDeleteCase {
    const char *name;
    // IDs in the order in which they are deleted, which is also the order expected in the delta.
    std::vector<int> deleted;
    std::vector<int> refused;
    std::vector<std::pair<int, TReconcileAction>> actions; // none: no OnReconcileError
    std::vector<std::string> namesAfter;
    std::vector<int> pending; // IDs of the deletes still in the delta
    // Names after CancelUpdates: the pending deletes come back, the applied ones do not.
    std::vector<std::string> namesAfterCancel;
};

class RefusedDeletes : public ::testing::TestWithParam<RefusedDeleteCase> {};

TEST_P(RefusedDeletes, StayPendingOrComeBackAsTheActionSays) {
    const RefusedDeleteCase &c = GetParam();
    Served s;
    s.refused = c.refused;
    s.ds.Open();
    for (int id : c.deleted) {
        ASSERT_TRUE(s.ds.Locate("ID", {num(id)}));
        s.ds.Delete();
    }
    // With no actions given the handler is left unset, to show that a refusal nobody answers is
    // treated as skipped.
    if (!c.actions.empty())
        s.ds.OnReconcileError = [&](TClientDataSet &delta, const EReconcileError &, TUpdateKind kind,
                                    TReconcileAction &action) {
            EXPECT_EQ(kind, TUpdateKind::ukDelete);
            // A deleted record is in the delta with its values, so ID can be read directly,
            // without going to the old values.
            const std::int64_t id = delta.FieldByName("ID").AsInteger();
            for (const auto &[key, answer] : c.actions)
                if (key == id)
                    action = answer;
        };
    // Counts the refusals by the provider. Cancelling a refused delete does not make the number
    // smaller.
    EXPECT_EQ(s.ds.ApplyUpdates(-1), static_cast<int>(c.refused.size()));
    EXPECT_EQ(s.ds.ChangeCount(), static_cast<int>(c.pending.size()));
    std::vector<int> pending;
    for (const TDataPacketRow &row : s.ds.Delta().Rows) {
        EXPECT_EQ(row.RowState, prsDeleted);
        // ID is the first field of the packet; value() opens the optional and std::get takes the
        // integer out.
        pending.push_back(static_cast<int>(std::get<std::int64_t>(row.Values.at(0).value())));
    }
    EXPECT_EQ(pending, c.pending);
    s.ds.SetIndexFieldNames("ID");
    EXPECT_EQ(column(s.ds, "NAME"), c.namesAfter);

    // Saved and loaded again, the pending deletes are still pending.
    TClientDataSet back;
    // This packet holds the change log as well as the records. Without the log the deletes would
    // be lost on loading.
    back.SetData(s.ds.DataWithChangeLog());
    EXPECT_EQ(back.ChangeCount(), static_cast<int>(c.pending.size()));

    // Cancelling must touch only what is still pending. Record 1 was deleted at the provider in
    // each case, so it must not return.
    s.ds.CancelUpdates();
    EXPECT_EQ(s.ds.ChangeCount(), 0);
    EXPECT_EQ(column(s.ds, "NAME"), c.namesAfterCancel);
}

// A refused delete that is sent again once the provider takes it leaves the log.
TEST(RefusedDeletes, ARefusedDeleteCanBeSentAgain) {
    Served s;
    s.refused = {2};
    s.ds.Open();
    for (int id : {1, 2}) {
        ASSERT_TRUE(s.ds.Locate("ID", {num(id)}));
        s.ds.Delete();
    }
    // The delete of record 1 is accepted and leaves the log; the one of record 2 stays in it.
    EXPECT_EQ(s.ds.ApplyUpdates(-1), 1);
    EXPECT_EQ(s.ds.ChangeCount(), 1);
    s.refused.clear();
    EXPECT_EQ(s.ds.ApplyUpdates(-1), 0);
    EXPECT_EQ(s.ds.ChangeCount(), 0);
    EXPECT_EQ(column(s.ds, "NAME"), std::vector<std::string>{"c"});
    // The log is empty by now, so there is nothing to take back and both records stay deleted.
    s.ds.CancelUpdates();
    EXPECT_EQ(column(s.ds, "NAME"), std::vector<std::string>{"c"});
}

// In the last case record 1 is applied, 2 stays pending and 3 is restored, so only c is in sight.
// CancelUpdates then brings 2 back, which gives b and c.
INSTANTIATE_TEST_SUITE_P(
    Actions, RefusedDeletes,
    ::testing::Values(RefusedDeleteCase{"noHandler", {1, 2}, {2}, {}, {"c"}, {2}, {"b", "c"}},
                      RefusedDeleteCase{"skip", {1, 2}, {2}, {{2, TReconcileAction::raSkip}}, {"c"}, {2}, {"b", "c"}},
                      RefusedDeleteCase{
                          "cancel", {1, 2}, {2}, {{2, TReconcileAction::raCancel}}, {"b", "c"}, {}, {"b", "c"}},
                      RefusedDeleteCase{"skipOneCancelAnother",
                                        {1, 2, 3},
                                        {2, 3},
                                        {{2, TReconcileAction::raSkip}, {3, TReconcileAction::raCancel}},
                                        {"c"},
                                        {2},
                                        {"b", "c"}}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- calculated fields ----------------------------------------------------------------------

TEST(ClientDataSetCalcFields, FollowTheCursorAndTheEdit) {
    Served s;
    std::vector<TDataSetState> states;
    int calls = 0;
    // Notes the state too, because the dataset is expected to be in dsCalcFields while this runs
    // and back in its former state afterwards.
    s.ds.OnCalcFields = [&](TDataSet &d) {
        ++calls;
        states.push_back(d.State());
        d.FieldByName("LABEL").SetAsString(d.FieldByName("NAME").AsString() + "/" + d.FieldByName("NOTE").AsString());
    };
    s.ds.Open();
    EXPECT_EQ(column(s.ds, "LABEL"), (std::vector<std::string>{"a/n1", "b/n2", "c/n3"}));
    EXPECT_EQ(states.front(), TDataSetState::dsCalcFields);
    EXPECT_EQ(s.ds.State(), TDataSetState::dsBrowse);
    EXPECT_THROW(s.ds.FieldByName("LABEL").SetAsString("x"), EDatabaseError) << "only while calculating";

    // column has left the cursor at the end, so the edit below needs the first record again.
    s.ds.First();
    s.ds.Edit();
    s.ds.FieldByName("NAME").SetAsString("q");
    EXPECT_EQ(s.ds.FieldByName("LABEL").AsString(), "q/n1") << "AutoCalcFields";

    // With this off a field change no longer calculates. LABEL keeps the old q/n1 although NOTE is
    // already m, until Post calculates once and gives q/m.
    s.ds.AutoCalcFields = false;
    calls = 0;
    s.ds.FieldByName("NOTE").SetAsString("m");
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(s.ds.FieldByName("LABEL").AsString(), "q/n1");
    s.ds.Post();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(s.ds.FieldByName("LABEL").AsString(), "q/m");
    // Nothing is stored for a calculated field.
    EXPECT_EQ(s.ds.Data().Fields.size(), 3u);

    s.ds.Append();
    // A new record is not calculated, so LABEL is null. Cancel goes back to the stored record and
    // calculates that one again.
    EXPECT_TRUE(s.ds.FieldByName("LABEL").IsNull());
    s.ds.Cancel();
    EXPECT_EQ(s.ds.FieldByName("LABEL").AsString(), "q/m");
}

TEST(ClientDataSetCalcFields, DataFieldsRefuseValuesWhileCalculating) {
    Served s;
    // While calculating, only calculated fields may be written. NAME is a data field, so the
    // assignment throws, and the error comes out of Open, which does the first calculation.
    s.ds.OnCalcFields = [](TDataSet &d) { d.FieldByName("NAME").SetAsString("x"); };
    EXPECT_THROW(s.ds.Open(), EDatabaseError);
}

// ---- indexes ----------------------------------------------------------------------------------

TDataPacket names() {
    // The names differ in case and accent, and RANK has equal values, so that the index cases
    // below need their case options and second fields to settle the order.
    return packetOf({{"ID", ftInteger}, {"NAME", ftString, 20}, {"RANK", ftInteger}},
                    {{num(1), text("beta"), num(1)},
                     {num(2), text("Alpha"), num(2)},
                     {num(3), text("alpha"), num(1)},
                     {num(4), text("Beta"), num(2)},
                     {num(5), text("éclair"), num(1)},
                     {num(6), text("Éclair"), num(3)}});
}

struct IndexCase {
    TIndexDef index;
    std::vector<std::string> ids;
};

class Indexes : public ::testing::TestWithParam<IndexCase> {};

// The definitions are added before the data are loaded, and an index changes the order only once
// it is selected.
TEST_P(Indexes, OrderTheRecordsWhenSelected) {
    TClientDataSet ds;
    ds.IndexDefs.Add("other", "ID", ixDescending);
    // Add takes the name, the fields and the options; the lists of descending and case-insensitive
    // fields are set on the definition it returns.
    TIndexDef &def = ds.IndexDefs.Add(GetParam().index.Name, GetParam().index.Fields, GetParam().index.Options);
    def.DescFields = GetParam().index.DescFields;
    def.CaseInsFields = GetParam().index.CaseInsFields;
    ds.SetData(names());
    // Selected by its name in capitals, so index names are found without regard to case.
    ds.SetIndexName(AsciiUpper(GetParam().index.Name));
    EXPECT_EQ(column(ds, "ID"), GetParam().ids);
    ds.SetIndexName("");
    EXPECT_EQ(column(ds, "ID"), (std::vector<std::string>{"1", "2", "3", "4", "5", "6"}));
}

// Without options capitals sort before small letters: Alpha, Beta, alpha, beta, and then the
// accented names. With case ignored, ID settles the ties. In the mixed case RANK runs down, so
// record 6 with rank 3 leads, then 2 and 4, and last 3, 1 and 5, each group by name without case.
// "name" in small letters shows that field names ignore case as well.
INSTANTIATE_TEST_SUITE_P(
    Definitions, Indexes,
    ::testing::Values(IndexCase{{"byName", "NAME", "", "", 0}, {"2", "4", "3", "1", "6", "5"}},
                      IndexCase{{"byNameDesc", "NAME", "", "", ixDescending}, {"5", "6", "1", "3", "4", "2"}},
                      IndexCase{{"byNameNoCase", "NAME;ID", "", "", ixCaseInsensitive}, {"2", "3", "1", "4", "5", "6"}},
                      IndexCase{{"caseInsField", "NAME;ID", "", "name", 0}, {"2", "3", "1", "4", "5", "6"}},
                      IndexCase{{"descField", "RANK;ID", "ID", "", 0}, {"5", "3", "1", "4", "2", "6"}},
                      IndexCase{{"mixed", "RANK;NAME", "RANK", "NAME", 0}, {"6", "2", "4", "3", "1", "5"}}),
    [](const auto &info) { return std::string(info.param.index.Name); });

TEST(ClientDataSetIndexes, NameAndFieldNamesReplaceEachOther) {
    TClientDataSet ds;
    ds.IndexDefs.Add("byName", "NAME", ixCaseInsensitive);
    ds.SetData(names());
    // On an open dataset an unknown name is refused at once.
    EXPECT_THROW(ds.SetIndexName("missing"), EDatabaseError);
    ds.SetIndexName("byName");
    ds.Locate("ID", {num(3)});
    // Choosing an order by fields drops the named index, and choosing a named index drops the
    // fields, so only one of the two is in force.
    ds.SetIndexFieldNames("RANK");
    EXPECT_EQ(ds.IndexName(), "");
    EXPECT_EQ(ds.FieldByName("ID").AsInteger(), 3) << "the current record stays";
    ds.SetIndexName("byName");
    EXPECT_EQ(ds.IndexFieldNames(), "");
    // The index keeps its order through posts.
    ds.Locate("ID", {num(1)});
    ds.Edit();
    ds.FieldByName("NAME").SetAsString("AAA");
    ds.Post();
    // AAA sorts before the other names, so the record moves to the front when posted, and the
    // cursor goes with it.
    EXPECT_EQ(ds.RecNo(), 1);
    // An index chosen while closed is checked when the dataset opens.
    ds.Close();
    ds.SetIndexName("gone");
    EXPECT_THROW(ds.Open(), EDatabaseError);
}

TEST(ClientDataSetIndexes, UniqueIndexesRefuseASecondRecordWithTheKey) {
    TClientDataSet ds;
    // Neither index is selected in this test, so uniqueness is kept whichever order is in use.
    ds.IndexDefs.Add("pk", "ID", ixPrimary);
    ds.IndexDefs.Add("name", "NAME", ixUnique | ixCaseInsensitive);
    // The loaded data already hold pairs such as Alpha and alpha, equal under this index. Loading
    // takes them; it is the posting of a record that is checked.
    ds.SetData(names());
    std::string told;
    ds.OnPostError = [&](TDataSet &, const EDatabaseError &e, TDataAction &) { told = e.what(); };
    // ID 2 is taken. The violation passes through OnPostError like any other post error, and as
    // the handler leaves the action alone it is raised.
    EXPECT_THROW(ds.AppendRecord({num(2), text("gamma")}), EDatabaseError);
    EXPECT_EQ(told, "Key violation");
    // A new ID does not help here: BETA equals beta once case is ignored.
    EXPECT_THROW(ds.AppendRecord({num(7), text("BETA")}), EDatabaseError);
    ds.AppendRecord({num(7), text("gamma")});
    ds.Locate("ID", {num(7)});
    ds.Edit();
    ds.FieldByName("NAME").SetAsString("gamma"); // its own key is no violation
    ds.Post();
    // Six loaded and one appended. The two refused records have left nothing behind.
    EXPECT_EQ(ds.RecordCount(), 7);
}

// ---- master and detail --------------------------------------------------------------------------

TDataPacket orders() {
    // Customer 1 has two orders and customers 2 and 3 have one each, so each master record gives a
    // different list.
    return packetOf({{"ORDER_NO", ftInteger}, {"CUSTOMER", ftInteger}, {"ITEM", ftString, 10}},
                    {{num(10), num(1), text("pen")},
                     {num(11), num(2), text("ink")},
                     {num(12), num(1), text("pad")},
                     {num(13), num(3), text("cap")}});
}

TEST(ClientDataSetMasterDetail, TheDetailFollowsTheMastersRecord) {
    TClientDataSet customers;
    customers.SetData(table());
    TDataSource source;
    source.DataSet = &customers;
    TClientDataSet detail;
    detail.MasterSource = &source;
    // Paired by position with the detail's index fields: the master's ID selects the detail's
    // CUSTOMER.
    detail.MasterFields = "ID";
    detail.SetIndexFieldNames("CUSTOMER");
    int detailScrolls = 0;
    detail.AfterScroll = [&](TDataSet &) { ++detailScrolls; };
    detail.SetData(orders());
    EXPECT_EQ(column(detail, "ITEM"), (std::vector<std::string>{"pen", "pad"}));

    // Reading the column above scrolled the detail, so the count starts again here. One move of
    // the master then has to give exactly one scroll in the detail, onto its first record.
    detailScrolls = 0;
    customers.Next();
    EXPECT_EQ(detail.RecNo(), 1);
    EXPECT_EQ(detailScrolls, 1);
    EXPECT_EQ(column(detail, "ITEM"), (std::vector<std::string>{"ink"}));
    customers.Last();
    EXPECT_EQ(column(detail, "ITEM"), (std::vector<std::string>{"cap"}));

    // A new detail record belongs to the master's record and stays in sight.
    detail.Append();
    // Filled from the master's current record without being set here; otherwise the new order
    // would fall outside the range.
    EXPECT_EQ(detail.FieldByName("CUSTOMER").AsInteger(), 3);
    detail.FieldByName("ORDER_NO").SetAsInteger(14);
    detail.FieldByName("ITEM").SetAsString("box");
    detail.Post();
    EXPECT_EQ(column(detail, "ITEM"), (std::vector<std::string>{"cap", "box"}));

    // A detail moved to another master record leaves the range.
    detail.First();
    detail.Edit();
    detail.FieldByName("CUSTOMER").SetAsInteger(1);
    detail.Post();
    EXPECT_EQ(column(detail, "ITEM"), (std::vector<std::string>{"box"}));
    customers.First();
    // The moved order now belongs to customer 1 and comes after that customer's other two.
    EXPECT_EQ(column(detail, "ITEM"), (std::vector<std::string>{"pen", "pad", "cap"}));

    // A closed master sets no range.
    customers.Close();
    // All five orders are in sight: the four loaded and the one added. Once the master is open
    // again it stands on customer 1, who has three.
    EXPECT_EQ(detail.RecordCount(), 5);
    customers.Open();
    EXPECT_EQ(detail.RecordCount(), 3);
}

TEST(ClientDataSetMasterDetail, DetailFieldsComeFromTheIndexOrTheSameNames) {
    TClientDataSet customers;
    // The master has fields with the same names as the detail's, so no index is needed to pair
    // them. Customer 1 with pad matches only order 12.
    customers.SetData(packetOf({{"CUSTOMER", ftInteger}, {"ITEM", ftString, 10}}, {{num(1), text("pad")}}));
    TDataSource source;
    source.DataSet = &customers;
    TClientDataSet detail;
    detail.MasterSource = &source;
    detail.MasterFields = "CUSTOMER;ITEM";
    detail.SetData(orders());
    EXPECT_EQ(column(detail, "ORDER_NO"), (std::vector<std::string>{"12"}));

    // With an index selected its fields come into play: the single master field ITEM pairs with
    // ITEM, the first of the two, and CUSTOMER puts no limit on the range.
    detail.IndexDefs.Add("byItem", "ITEM;CUSTOMER", ixDescending);
    detail.MasterFields = "ITEM";
    detail.SetIndexName("byItem");
    EXPECT_EQ(column(detail, "ORDER_NO"), (std::vector<std::string>{"12"}));
}

TEST(ClientDataSetMasterDetail, EitherSideMayGoFirst) {
    TDataSource source;
    // Held by pointer so that the detail can be destroyed at a chosen moment, before the second
    // master.
    auto detail = std::make_unique<TClientDataSet>();
    {
        // Lives only in this block, so the master goes while the detail is still tied to it.
        TClientDataSet customers;
        customers.SetData(table());
        source.DataSet = &customers;
        detail->MasterSource = &source;
        detail->MasterFields = "ID";
        detail->SetIndexFieldNames("CUSTOMER");
        detail->SetData(orders());
        EXPECT_EQ(detail->RecordCount(), 2);
    }
    // The master is gone: its data source forgets it and the detail shows every record.
    EXPECT_EQ(source.DataSet, nullptr);
    EXPECT_EQ(detail->RecordCount(), 4);

    TClientDataSet customers;
    customers.SetData(table());
    source.DataSet = &customers;
    // The data source has a new master by now, and after opening again the detail shows the two
    // orders of customer 1.
    detail->Close();
    detail->Open();
    EXPECT_EQ(detail->RecordCount(), 2);
    detail.reset();
    // The detail is destroyed at this point, so the master has to have dropped it, or this move
    // would reach a dead object.
    customers.Next(); // tells no detail
}

// ---- filter options and string trim ---------------------------------------------------------------

struct FilterOptionCase {
    const char *name;
    const char *filter;
    int options;
    std::vector<std::string> ids;
};

class FilterOptionsTest : public ::testing::TestWithParam<FilterOptionCase> {};

TEST_P(FilterOptionsTest, DecideCaseAndPartialMatches) {
    TClientDataSet ds;
    TDataPacket p = names();
    // A name that really ends in a star, so that a star taken as a wildcard can be told from one
    // taken as a character.
    p.Rows.push_back({0, {num(7), text("al*"), num(1)}});
    ds.SetData(p);
    ds.SetFilter(GetParam().filter);
    ds.SetFilterOptions(GetParam().options);
    ds.SetFiltered(true);
    EXPECT_EQ(column(ds, "ID"), GetParam().ids);
}

// With case kept, 'al*' finds alpha and al* but not Alpha. With foNoPartialCompare the star is a
// plain character and only record 7 is left. partialNot drops beta alone, because Beta differs in
// case. Ignoring case covers accented letters too, and it applies to < as it does to =.
INSTANTIATE_TEST_SUITE_P(
    Options, FilterOptionsTest,
    ::testing::Values(FilterOptionCase{"exact", "NAME = 'alpha'", 0, {"3"}},
                      FilterOptionCase{"noCase", "NAME = 'ALPHA'", foCaseInsensitive, {"2", "3"}},
                      FilterOptionCase{"noCaseAccents", "NAME = 'ÉCLAIR'", foCaseInsensitive, {"5", "6"}},
                      FilterOptionCase{"noCaseOrder", "NAME < 'b'", foCaseInsensitive, {"2", "3", "7"}},
                      FilterOptionCase{"partial", "NAME = 'al*'", 0, {"3", "7"}},
                      FilterOptionCase{"partialNoCase", "NAME = 'AL*'", foCaseInsensitive, {"2", "3", "7"}},
                      FilterOptionCase{"partialNot", "NAME <> 'b*'", 0, {"2", "3", "4", "5", "6", "7"}},
                      FilterOptionCase{"noPartial", "NAME = 'al*'", foNoPartialCompare, {"7"}},
                      FilterOptionCase{"noPartialNoCase", "NAME = 'AL*'", foNoPartialCompare | foCaseInsensitive,
                                       {"7"}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(ClientDataSetFilterOptions, ChangingThemReappliesTheFilter) {
    TClientDataSet ds;
    ds.SetData(names());
    ds.SetFilter("NAME = 'beta'");
    ds.SetFiltered(true);
    EXPECT_EQ(ds.RecordCount(), 1);
    // The filter is already on, and changing the options alone has to run it again: Beta now
    // counts beside beta.
    ds.SetFilterOptions(foCaseInsensitive);
    EXPECT_EQ(ds.FilterOptions(), foCaseInsensitive);
    EXPECT_EQ(ds.RecordCount(), 2);
}

TEST(ClientDataSetStrings, TrailingBlanksGoUnlessTrimIsDisabled) {
    TClientDataSet ds;
    ds.SetData(packetOf({{"ID", ftInteger}, {"CODE", ftFixedChar, 8}, {"NAME", ftString, 20}, {"MEMO", ftMemo}},
                        {{num(1), text("A  "), text("padded   "), text("memo  ")}}));
    EXPECT_EQ(ds.FieldByName("NAME").AsString(), "padded   ") << "loaded data stay as they are";
    // An edit of another field leaves the stored text alone.
    ds.Edit();
    // Only ID is set, so the post must not trim the texts it did not change. The blanks loaded
    // with NAME and CODE are still there.
    ds.FieldByName("ID").SetAsInteger(5);
    ds.Post();
    EXPECT_EQ(ds.FieldByName("NAME").AsString(), "padded   ");
    EXPECT_EQ(ds.FieldByName("CODE").AsString(), "A  ");
    // Values given to fields are trimmed at the end only: " x  " becomes " x" and keeps its
    // leading blank. This holds for fixed and ordinary strings, not for the memo.
    ds.AppendRecord({num(2), text("B  "), text(" x  "), text("memo  ")});
    EXPECT_EQ(ds.FieldByName("CODE").AsString(), "B");
    EXPECT_EQ(ds.FieldByName("NAME").AsString(), " x");
    EXPECT_EQ(ds.FieldByName("MEMO").AsString(), "memo  ") << "memos keep their blanks";
    // From here on texts are stored as given. The records already trimmed are not touched by it.
    ds.DisableStringTrim = true;
    ds.AppendRecord({num(3), text("C  "), text(" y  ")});
    EXPECT_EQ(ds.FieldByName("CODE").AsString(), "C  ");
    EXPECT_EQ(ds.FieldByName("NAME").AsString(), " y  ");
}

} // namespace
} // namespace qn
