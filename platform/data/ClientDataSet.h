#pragma once
// The in-memory client dataset: its rows come as a data packet (from a provider, a file or a
// stream) and every post and delete is kept in a change log until it is merged into the data or
// cancelled. The log gives the delta, the data packet of the changes a provider writes back:
// an inserted record whole, a deleted one with its values from before, and a modified one as
// its original row followed by a row holding only the fields that changed, so a field set to
// null stays apart from a field left alone. Building the delta and merging walk the changed
// records only, never the whole table.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Component.h"
#include "platform/data/DataPacket.h"
#include "platform/data/DataSet.h"
#include "platform/data/IndexDefs.h"
#include "platform/files/MemoryStream.h"
#include "platform/data/RecordStore.h"

namespace qn {

enum class TUpdateStatus { usUnmodified, usModified, usInserted, usDeleted };
enum class TUpdateKind { ukModify, ukInsert, ukDelete };
enum class TUpdateMode { upWhereAll, upWhereChanged, upWhereKeyOnly };

// Bits of TDataSetProvider::Options.
enum TProviderOption : int {
    poAutoRefresh = 1,
    poPropogateChanges = 2,
    poAllowCommandText = 4,
};

// Names a dataset for components that follow it (a master named by its data source).
class TDataSource : public TComponent {
  public:
    using TComponent::TComponent;
    std::string ClassName() const override { return "TDataSource"; }
    TDataSet *DataSet = nullptr;
};

// Bits of TClientDataSet::FilterOptions. Without foNoPartialCompare a text literal ending in
// "*" compared with = or <> matches the values that begin with the text before it.
enum TFilterOption : int {
    foCaseInsensitive = 1,
    foNoPartialCompare = 2,
};

// What OnReconcileError decides about a record the provider refused: leave it in the change
// log (raSkip), leave it there with the values the handler changed in the delta record
// (raCorrect), stop looking at the other refused records (raAbort), take the change as applied
// (raMerge), undo it (raCancel), or undo it and read the record again from the provider
// (raRefresh).
enum class TReconcileAction { raSkip, raAbort, raMerge, raCorrect, raCancel, raRefresh };

// The provider's refusal of one record.
class EReconcileError : public EDatabaseError {
  public:
    using EDatabaseError::EDatabaseError;
};

struct TParam {
    std::string Name;
    TFieldValue Value;
    // The value as text, empty for null.
    std::string AsString() const;
};

class TClientDataSet;
class TDataSetProvider;

// The events around the requests a client dataset makes of its provider. OwnerData is null
// when the before-event runs; what it leaves there reaches the after-event of the same request.
using TRemoteEvent = std::function<void(TClientDataSet &Sender, TFieldValue &OwnerData)>;
// DataSet is the delta positioned on the refused record (on its modification row when it was
// modified); Action starts as raSkip.
using TReconcileErrorEvent = std::function<void(TClientDataSet &DataSet, const EReconcileError &E,
                                                TUpdateKind UpdateKind, TReconcileAction &Action)>;

class TClientDataSet : public TComponent, public TDataSet, private TDataSetFollower {
  public:
    explicit TClientDataSet(TComponent *AOwner = nullptr);
    ~TClientDataSet() override;
    std::string ClassName() const override { return "TClientDataSet"; }

    // Drops rows and change log and opens empty with FieldDefs as the structure.
    virtual void CreateDataSet();

    // The records as they are now (changes included, deleted ones left out), physical order,
    // with the fields' provider flags and the metadata the loaded packet carried.
    TDataPacket Data() const;
    // Replaces structure, rows and change log with the packet's and opens. A packet with a
    // CHANGE_LOG is a saved dataset: it opens on its current records with the logged changes
    // pending. Rows of any other packet with row states are a delta and keep their row states
    // (UpdateStatus, OldValue, NewValue read them).
    void SetData(const TDataPacket &packet);
    // The same, taking the packet's values over instead of copying them.
    void SetData(TDataPacket &&packet);
    // The packet's structure with the records `fill` appends (TRecordStore::Append, then the
    // values of their fields), for a reader that would otherwise hold a large answer twice:
    // as a packet and as records. When `fill` fails the dataset stays closed and empty.
    void SetData(TDataPacket &&packet, const std::function<void(TRecordStore &records)> &fill);
    // The records with the pending changes as a change log (CHANGE_LOG and row versions), the
    // form SaveToFile writes; Data() when nothing is pending.
    TDataPacket DataWithChangeLog() const;
    // The change log as a delta packet; empty rows when nothing changed.
    TDataPacket Delta() const;
    // Records with a pending change: inserted, modified or deleted since the last merge.
    int ChangeCount() const;
    void MergeChangeLog();
    // Every pending change undone: inserted records go, edited and deleted ones come back.
    void CancelUpdates();

    // Of the current record. In a delta dataset a modification row reads its values from
    // before in the original row that precedes it; a field it leaves unchanged has no NewValue.
    TUpdateStatus UpdateStatus() const;
    TFieldValue OldValue(const TField &field) const;
    std::optional<TFieldValue> NewValue(const TField &field) const;

    // The provider serving this dataset: Open takes its data packet, ApplyUpdates hands it the
    // delta, Refresh and RefreshRecord read again from it. Not owned.
    void SetProvider(TDataSetProvider *provider) { provider_ = provider; }
    TDataSetProvider *Provider() const { return provider_; }
    // Sends the delta to the provider; the records it applied leave the change log, the failed
    // ones stay. Answers the number of failed records. MaxErrors -1 sets no limit.
    int ApplyUpdates(int MaxErrors);
    // Reads the current record again from the provider's dataset, found by its key fields
    // (pfInKey); without key fields, or when the provider no longer has it, nothing changes.
    void RefreshRecord();

    // The XML data packet in UTF-8.
    void LoadFromFile(const std::string &path);
    void SaveToFile(const std::string &path) const;
    void LoadFromStream(const TMemoryStream &stream);
    // Loaded by Open when the dataset has no provider and no data.
    std::string FileName;

    // Records shown in the order of these fields (names separated by ";"), ascending; empty
    // keeps the physical order.
    const std::string &IndexFieldNames() const { return indexFieldNames_; }
    void SetIndexFieldNames(const std::string &names);
    // Comparisons of fields with literals joined by AND, OR, NOT and parentheses, for example
    // (A = 1) AND (B = 'x'); a malformed filter raises EDatabaseError when it is applied.
    const std::string &Filter() const { return filter_; }
    void SetFilter(const std::string &filter);
    bool Filtered() const { return filtered_; }
    void SetFiltered(bool filtered);

    const std::string &CommandText() const { return commandText_; }
    virtual void SetCommandText(const std::string &value) { commandText_ = value; }
    // Runs the command text as a statement; the platform itself has nothing to run.
    // BeforeExecute, then AfterExecute; EAbort in BeforeExecute ends it silently.
    void Execute();
    // Takes the parameters of the provider's dataset as this dataset's Params, between
    // BeforeGetParams and AfterGetParams.
    void FetchParams();

    // Index definitions, selected by IndexName. Setting IndexName orders the records by that
    // definition and clears IndexFieldNames; a non-empty IndexFieldNames clears IndexName.
    TIndexDefs IndexDefs;
    const std::string &IndexName() const { return indexName_; }
    // Raises "Index 'name' not found" for a name IndexDefs lacks; empty keeps the physical order.
    void SetIndexName(const std::string &name);
    int FilterOptions() const { return filterOptions_; }
    void SetFilterOptions(int options);
    // Off: trailing blanks of text values are dropped as records are posted.
    bool DisableStringTrim = false;
    // Whether the field and index definitions belong to the dataset's stored settings.
    bool StoreDefs = false;

    // Raised around ApplyUpdates when there is a change to send (EAbort in BeforeApplyUpdates
    // sends nothing and answers 0), around each read of the provider's data (open and refresh)
    // and around Execute and FetchParams.
    TRemoteEvent BeforeApplyUpdates, AfterApplyUpdates;
    TRemoteEvent BeforeGetRecords, AfterGetRecords;
    TRemoteEvent BeforeExecute, AfterExecute;
    TRemoteEvent BeforeGetParams, AfterGetParams;
    // Once per record the provider refused in an ApplyUpdates, after the applied ones left the
    // change log and before AfterApplyUpdates.
    TReconcileErrorEvent OnReconcileError;

    // A parsed filter; the parser and its evaluation live with the engine.
    struct FilterNode;

    // A read-only dataset refuses edits, inserts and deletes.
    bool ReadOnly = false;
    // With a master dataset (MasterSource's) and MasterFields (names separated by ";"), the
    // dataset shows only the records whose index fields (IndexFieldNames, else IndexName's
    // fields, else the same names) hold the values of MasterFields in the master's current
    // record, following every move of the master; a new record starts with those values. Read
    // at each open and each move of the master; a closed master sets no range.
    TDataSource *MasterSource = nullptr;
    std::string MasterFields;
    std::vector<TParam> Params;
    // Records per packet; -1 takes the whole answer at once, the only way this engine reads.
    int PacketRecords = -1;

  protected:
    // True while data assigned directly (SetData, LoadFromFile, CreateDataSet) open the
    // dataset: there is nothing to fetch.
    bool AssigningData() const { return loading_; }
    virtual void DoBeforeExecute() { fireRemote(BeforeExecute, ownerData_); }
    virtual void DoAfterExecute() { fireRemote(AfterExecute, ownerData_); }
    void DoOnNewRecord() override;
    // Replaces the open dataset's records and change log with the packet's (a change log is
    // taken as pending changes); the packet must have the dataset's structure.
    void AssignRows(const TDataPacket &packet);
    void DoAfterOpen() override;
    void DoBeforeInsert() override;
    void DoBeforeDelete() override;
    void DoBeforeEdit() override;

    void InternalOpen() override;
    void InternalClose() override {}
    std::size_t InternalRecordCount() const override { return view_.size(); }
    std::int64_t InternalRowId(std::size_t position) const override;
    std::optional<std::size_t> InternalFindRow(std::int64_t rowId) const override;
    TFieldValue InternalGetValue(std::size_t position, int field) const override;
    std::size_t InternalPost(std::optional<std::size_t> position, const std::vector<TFieldValue> &values) override;
    void InternalDelete(std::size_t position) override;
    void InternalRefresh() override;

  private:
    void fireRemote(const TRemoteEvent &event, TFieldValue &ownerData) {
        if (event)
            event(*this, ownerData);
    }
    // The provider's data between BeforeGetRecords and AfterGetRecords, loaded after `check`
    // has seen the packet. A served client dataset's records are copied into the records here
    // with no packet of them between the two (the packet then carries only the structure).
    void loadFromProvider(const std::function<void(const TDataPacket &)> &check);
    // The packet Data() gives without its rows, and the rows themselves copied into `into`.
    TDataPacket dataHeader() const;
    // Every record, filtered or not, deleted ones left out, in the index's order.
    std::vector<std::size_t> dataOrder() const;
    void copyRecordsTo(TRecordStore &into) const;
    void MasterChanged(TDataSet &master) override;
    void MasterDestroyed(TDataSet &master) override;
    // Follows MasterSource's dataset and takes the range from its current record.
    void updateMasterRange();
    // The detail fields the range compares, one per master field.
    std::vector<int> rangeFields() const;
    bool plainOrder() const;
    // Builds the view again after a change of order, keeping the current record; on a failure
    // `restore` puts the order back before the error goes on.
    void reorder(const std::function<void()> &restore);
    std::vector<TIndexKey> activeIndexKeys() const;
    void checkUniqueKeys(const std::vector<TFieldValue> &values, std::int64_t self) const;
    void reconcile(const TDataPacket &delta, const std::vector<std::int64_t> &records,
                   const std::vector<bool> &applied);

    friend class TDataSetProvider;
    // The delta and, per delta record, the row it came from.
    TDataPacket buildDelta(std::vector<std::int64_t> *records) const;
    // The rows of a record's pending change as a delta carries them (`saved`: as a saved change
    // log carries them); answers the kind (prsInserted, prsDeleted, prsModified) or 0 when
    // nothing is pending.
    int appendChange(std::size_t record, std::vector<TDataPacketRow> &rows, bool saved = false) const;
    std::vector<TDataPacketField> packetFields() const;
    void loadRows(TDataPacket packet);
    void loadChangeLog(const TDataPacket &packet);
    void openAssigned();
    void rebuildView();
    void sortByIndex(std::vector<std::size_t> &rows) const;
    bool recordVisible(std::size_t record) const;
    void logChange(std::size_t record);
    void mergeRecord(std::size_t record);
    // The record back as the database has it; an inserted one is marked deleted for the next
    // compaction to drop. Answers whether the record stays.
    bool cancelRecord(std::size_t record);
    // The packet's fields as the field definitions.
    void defineFields(const TDataPacket &packet);
    // A record of the database whose values went back to its original ones is no longer
    // modified.
    void updateModified(std::size_t record);
    void compactRows();
    std::size_t recordAt(std::size_t position) const { return view_.at(position); }
    std::optional<std::size_t> currentRecord() const;
    std::optional<std::size_t> positionOfRow(std::int64_t id) const;
    void checkWritable() const;
    // The structure, readable while open.
    const TFieldDefs &defs() const { return TDataSet::FieldDefs(); }

    TDataSetProvider *provider_ = nullptr;
    // Every record, deleted ones included until the change log lets them go.
    TRecordStore records_;
    // The records shown, in their order.
    std::vector<std::size_t> view_;
    // Ids of the records with a pending change, in the order of their first change.
    std::vector<std::int64_t> changeLog_;
    bool loading_ = false;
    bool dataAssigned_ = false;
    // The loaded packet's field descriptions and PARAMS (the change log left out), written back.
    std::vector<TDataPacketField> packetFields_;
    TPacketAttributes packetParams_;
    std::string commandText_;
    std::string indexFieldNames_;
    std::string filter_;
    bool filtered_ = false;
    std::shared_ptr<FilterNode> filterTree_;
    std::string indexName_;
    int filterOptions_ = 0;
    TFieldValue ownerData_;
    TDataSet *linkedMaster_ = nullptr;
    bool rangeActive_ = false;
    std::vector<int> rangeFields_;
    std::vector<TFieldValue> rangeValues_;
};

// The before-update-record event: SourceDS is the served dataset, DeltaDS the delta positioned
// on the record (on the modification row of a modified record). Setting Applied reports the
// record written; a record the event leaves unapplied, or whose event raises, fails.
using TBeforeUpdateRecordEvent = std::function<void(TComponent *Sender, TDataSet *SourceDS, TClientDataSet *DeltaDS,
                                                    TUpdateKind UpdateKind, bool &Applied)>;

// Serves a dataset to client datasets and takes their deltas back.
class TDataSetProvider : public TComponent {
  public:
    using TComponent::TComponent;
    std::string ClassName() const override { return "TDataSetProvider"; }

    // The served dataset; not owned unless the subclass says so.
    TDataSet *DataSet = nullptr;
    TUpdateMode UpdateMode = TUpdateMode::upWhereAll;
    int Options = 0;
    TBeforeUpdateRecordEvent BeforeUpdateRecord;

    // The served dataset's data packet; raises without a dataset.
    TDataPacket GetData() const;
    // Before-apply, one before-update-record per delta record, after-apply. `applied` gets
    // one flag per record; answers the failed count. Stops early once failures exceed
    // MaxErrors (unless it is -1). A failure of the before-apply step reaches the caller.
    int ApplyUpdates(const TDataPacket &delta, int MaxErrors, std::vector<bool> &applied);
    // The message of each failed record of the last apply.
    std::vector<std::string> LastErrors;
    // The parameters of the served dataset; none unless it is a client dataset.
    virtual std::vector<TParam> GetParams() const;

  protected:
    virtual void DoBeforeApplyUpdates() {}
    virtual void DoAfterApplyUpdates() {}
};

} // namespace qn
