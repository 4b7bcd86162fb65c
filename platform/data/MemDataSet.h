#pragma once
// A dataset whose records live in memory, in the order they were appended. Its rows outlive
// closing and opening, so a closed dataset opens with the same records.

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/data/DataSet.h"

namespace qn {

class TMemDataSet : public TDataSet {
  public:
    // Drops every record and opens with FieldDefs as the structure.
    void CreateDataSet();

  protected:
    void InternalOpen() override;
    void InternalClose() override {}
    std::size_t InternalRecordCount() const override { return rows_.size(); }
    std::int64_t InternalRowId(std::size_t position) const override { return rows_.at(position).id; }
    std::optional<std::size_t> InternalFindRow(std::int64_t rowId) const override;
    TFieldValue InternalGetValue(std::size_t position, int field) const override;
    std::size_t InternalPost(std::optional<std::size_t> position, const std::vector<TFieldValue> &values) override;
    void InternalDelete(std::size_t position) override;

  private:
    struct Row {
        std::int64_t id;
        std::vector<TFieldValue> values;
    };
    std::vector<Row> rows_;
    std::int64_t nextId_ = 0;
};

} // namespace qn
