/*
 * Keeps rows in a vector and serves them by position, with ids from a counter that CreateDataSet
 * leaves running, so a dropped row's id is not handed out again.
 */
#include "platform/data/MemDataSet.h"

namespace qn {

void TMemDataSet::CreateDataSet() {
    Close();
    rows_.clear();
    Open();
}

void TMemDataSet::InternalOpen() {
    // Rows kept from an earlier structure are fitted to the present one.
    const auto width = static_cast<std::size_t>(FieldDefs().Count());
    for (Row &row : rows_)
        row.values.resize(width);
}

std::optional<std::size_t> TMemDataSet::InternalFindRow(std::int64_t rowId) const {
    for (std::size_t i = 0; i < rows_.size(); ++i)
        if (rows_[i].id == rowId)
            return i;
    return std::nullopt;
}

// An unknown position throws through at(), but a field past the row's values, or a negative one
// cast to a huge index, reads as an empty value.
TFieldValue TMemDataSet::InternalGetValue(std::size_t position, int field) const {
    const auto &values = rows_.at(position).values;
    const auto i = static_cast<std::size_t>(field);
    return i < values.size() ? values[i] : TFieldValue{};
}

std::size_t TMemDataSet::InternalPost(std::optional<std::size_t> position, const std::vector<TFieldValue> &values) {
    if (position) {
        rows_.at(*position).values = values;
        return *position;
    }
    rows_.push_back(Row{nextId_++, values});
    return rows_.size() - 1;
}

// Rows behind the erased one move down a position, while their ids stay.
void TMemDataSet::InternalDelete(std::size_t position) {
    rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(position));
}

} // namespace qn
