#pragma once
// The records of a client dataset, held compactly. A record is a slot of 8 bytes per field
// plus one byte per field telling what kind of value the slot holds; slots sit in blocks of
// records, and texts and bytes longer than a slot in blocks of their own. Eight fields take 72
// bytes and their texts, where a vector of TFieldValue took 320 and a heap block per record,
// so a large answer fits in about the memory its values need.
//
// Beside its values each record has an id (ascending in the physical order: records are only
// appended and erased, so finding one by its id is a binary search), its change flags, its
// row state when it came as a delta row, and, only while it is changed, its values from
// before and the fields a delta row left out.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/data/DataSet.h"

namespace qn {

// Null first, then by kind (the alternatives' order), then by value; a double and a decimal (the
// two forms a BCD value takes) by their numbers.
int CompareFieldValues(const TFieldValue &a, const TFieldValue &b);

class TRecordStore {
  public:
    enum Flag : std::uint8_t { Inserted = 1, Modified = 2, Deleted = 4, Logged = 8 };

    TRecordStore();
    TRecordStore(TRecordStore &&) noexcept;
    TRecordStore &operator=(TRecordStore &&) noexcept;
    ~TRecordStore();

    // Drops every record and takes `width` fields; ids go on from the last one given, so a
    // bookmark of a dropped record never finds a new one.
    void Reset(std::size_t width);
    // Fields added at the end as nulls, or the last ones dropped, in every record.
    void SetWidth(std::size_t width);
    std::size_t Width() const { return width_; }
    std::size_t Size() const { return ids_.size(); }

    // A record of nulls with the next id, after the others; answers its position.
    std::size_t Append();
    // A copy of a record of `from` after the others, with the next id: its values, row state
    // and the fields a delta row leaves out, without change flags or values from before.
    std::size_t AppendCopy(const TRecordStore &from, std::size_t record);
    std::int64_t Id(std::size_t record) const { return ids_[record]; }
    std::optional<std::size_t> Find(std::int64_t id) const;
    // Keeps the order of the records left.
    void EraseIf(const std::function<bool(std::size_t record)> &drop);

    TFieldValue Get(std::size_t record, std::size_t field) const;
    bool IsNull(std::size_t record, std::size_t field) const { return tag(record, field) == kNull; }
    // A text value as it is stored; none for other kinds. Valid until the store next changes.
    std::optional<std::string_view> Text(std::size_t record, std::size_t field) const;
    void Set(std::size_t record, std::size_t field, const TFieldValue &value);
    // A text value (the std::string alternative) without building one.
    void SetText(std::size_t record, std::size_t field, std::string_view text);
    std::vector<TFieldValue> Values(std::size_t record) const;
    void SetValues(std::size_t record, const std::vector<TFieldValue> &values);
    bool Equals(std::size_t record, std::size_t field, const TFieldValue &value) const;
    // The record holds exactly these values, one per field.
    bool Equals(std::size_t record, const std::vector<TFieldValue> &values) const;
    // As CompareFieldValues; texts folded first when `caseInsensitive`.
    int Compare(std::size_t record, std::size_t field, const TFieldValue &value) const;
    int Compare(std::size_t a, std::size_t b, std::size_t field, bool caseInsensitive = false) const;

    bool Has(std::size_t record, Flag flag) const { return (flags_[record] & flag) != 0; }
    void SetFlag(std::size_t record, Flag flag, bool on);
    int RowState(std::size_t record) const { return rowStates_.empty() ? 0 : rowStates_[record]; }
    void SetRowState(std::size_t record, int state);

    // The values before the first change; null when the record keeps none.
    const std::vector<TFieldValue> *Original(std::size_t record) const;
    void SetOriginal(std::size_t record, std::vector<TFieldValue> values);
    void ClearOriginal(std::size_t record);
    // Of a delta's modification row: the fields it leaves out (one flag per field); null when
    // none were given.
    const std::vector<bool> *Unassigned(std::size_t record) const;
    void SetUnassigned(std::size_t record, std::vector<bool> fields);

  private:
    // What a slot holds; the kinds without a tag of their own are boxed.
    enum Tag : std::uint8_t {
        kNull,
        kBool,
        kInt64,
        kDouble,
        kCurrency,
        kDateTime,
        kText,        // in the text blocks
        kBytes,       // in the text blocks
        kShortText,   // in the slot: up to 7 bytes and their count
        kShortBytes,  // in the slot
        kBoxed,       // a whole TFieldValue aside, by its number
        kDecimal = 16 // + scale 0..18: the unscaled value in the slot
    };
    static constexpr std::size_t kChunkShift = 10; // records per block: 1024
    static constexpr std::size_t kChunkRecords = std::size_t{1} << kChunkShift;

    class TextBlocks;
    struct Changed {
        std::optional<std::vector<TFieldValue>> original;
        std::vector<bool> unassigned;
    };

    unsigned char *slot(std::size_t record, std::size_t field) {
        return chunks_[record >> kChunkShift].get() + (record & (kChunkRecords - 1)) * stride_ + field * 8;
    }
    const unsigned char *slot(std::size_t record, std::size_t field) const {
        return chunks_[record >> kChunkShift].get() + (record & (kChunkRecords - 1)) * stride_ + field * 8;
    }
    std::uint8_t &tagRef(std::size_t record, std::size_t field) { return *(slot(record, 0) + width_ * 8 + field); }
    std::uint8_t tag(std::size_t record, std::size_t field) const { return *(slot(record, 0) + width_ * 8 + field); }
    std::uint64_t payload(std::size_t record, std::size_t field) const;
    // A text or bytes value as it is stored; none for other kinds.
    std::optional<std::string_view> view(std::size_t record, std::size_t field) const;
    void setSlot(std::size_t record, std::size_t field, std::uint8_t tag, std::uint64_t payload);
    // The slot holds exactly `value`: the same alternative, scale and bits.
    bool sameBits(std::size_t record, std::size_t field, const TFieldValue &value) const;
    // Frees what the slot holds outside it and leaves it null.
    // Answers whether it held a text or bytes value outside the slot.
    bool release(std::size_t record, std::size_t field);
    void storeBytes(std::size_t record, std::size_t field, std::string_view bytes, bool text);
    void compactTextsIfWasteful();

    std::size_t width_ = 0;
    std::size_t stride_ = 0; // bytes per record: 8 per field, then a tag per field
    std::vector<std::unique_ptr<unsigned char[]>> chunks_;
    std::size_t firstChunkRecords_ = 0; // the first block's room, which grows to a whole block
    std::unique_ptr<TextBlocks> texts_;
    std::vector<TFieldValue> boxed_;
    std::vector<std::uint64_t> freeBoxes_;
    std::vector<std::int64_t> ids_;
    std::vector<std::uint8_t> flags_;
    std::vector<int> rowStates_; // empty while every record's is 0
    std::unordered_map<std::int64_t, Changed> changed_;
    std::int64_t nextId_ = 0;
};

} // namespace qn
