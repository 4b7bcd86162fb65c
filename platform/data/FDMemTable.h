#pragma once
// A dataset over one table of an in-memory table set. With cached updates on, posts and
// deletes stay pending in the set's change journal, with the rows keeping their original
// values, until the change log is committed or cancelled; the pending changes can be taken out
// as a table set of their own (the delta). With cached updates off, every change is accepted as
// it is made.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/data/DataSet.h"
#include "platform/data/FDDatS.h"

namespace qn {

// The dataset field kind of a column, and the column data type (with the attributes that go
// with it) of a field kind.
TFieldType FDDataTypeToFieldType(const TFDDatSColumn &column);
void FDFieldTypeToColumn(TFieldType type, int size, TFDDatSColumn &column);

// A row-buffer value as a dataset value of the column's field kind, and back. Types that no
// field kind carries read as null; a value that does not fit the column raises EConvertError.
TFieldValue FDColumnValueToField(const TFDDatSColumn &column, const TFDDatSValue &value);
TFDDatSValue FDFieldToColumnValue(const TFDDatSColumn &column, const TFieldValue &value);

class TFDCustomMemTable : public TDataSet {
  public:
    TFDCustomMemTable();
    ~TFDCustomMemTable() override;

    // The table set behind the dataset; its first table is the one the dataset shows (one is
    // made when the set has none).
    TFDDatSManager &DatSManager() const { return *manager_; }
    TFDDatSTable &Table();

    bool CachedUpdates() const { return cachedUpdates_; }
    // Switching off while changes are pending raises: they would be lost.
    void SetCachedUpdates(bool value);
    // Pending changes in the change log.
    int ChangeCount() const { return manager_->ChangeCount(); }
    bool UpdatesPending() const { return ChangeCount() > 0; }
    // The pending changes as a new table set (see TFDDatSManager::CreateDelta).
    std::unique_ptr<TFDDatSManager> Delta() const { return manager_->CreateDelta(); }
    // Accepts every pending change: the current values become the original ones and deleted
    // rows go. A pending edit is posted first.
    void CommitUpdates();
    // Rejects every pending change: rows return to their original values, inserted rows go and
    // deleted rows come back. A pending edit is cancelled first.
    void CancelUpdates();

    // Drops every row and opens with FieldDefs as the structure.
    void CreateDataSet();
    // Shows another table set (a delta, say) in place of the present one; reopens when open.
    void SetData(std::unique_ptr<TFDDatSManager> data);
    // Closes the dataset so that the table set can be filled from outside (a document); the
    // next open takes the structure from the set's first table.
    void BeginLoad();

  protected:
    void InternalOpen() override;
    void InternalClose() override {}
    std::size_t InternalRecordCount() const override { return view_.size(); }
    std::int64_t InternalRowId(std::size_t position) const override { return view_.at(position)->RowID; }
    std::optional<std::size_t> InternalFindRow(std::int64_t rowId) const override;
    TFieldValue InternalGetValue(std::size_t position, int field) const override;
    std::size_t InternalPost(std::optional<std::size_t> position, const std::vector<TFieldValue> &values) override;
    void InternalDelete(std::size_t position) override;
    void InternalRefresh() override { rebuildView(); }

  private:
    void rebuildView();
    // Moves to the bookmarked row when it is still shown, else to the first row.
    void resync(const TBookmark &bookmark);

    std::unique_ptr<TFDDatSManager> manager_;
    // The rows the dataset shows, in table order: all but the deleted ones.
    std::vector<TFDDatSRow *> view_;
    bool cachedUpdates_ = false;
};

class TFDMemTable : public TFDCustomMemTable {};

} // namespace qn
