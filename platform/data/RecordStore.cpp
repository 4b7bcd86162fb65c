/*
 * Packs field values into fixed-size records of raw bytes, compares them there and converts them
 * back to TFieldValue. Writers such as Set first release what the slot held, then store the value
 * itself, a reference into TextBlocks or a number in boxed_, and the tag byte tells readers which
 * of these to expect. The vectors ids_, flags_ and, once filled, rowStates_ run parallel to the
 * records, so Append and EraseIf change them together. Rarer data sits in changed_ under the
 * record's id, which holds while positions shift. Replaced texts leave waste that
 * compactTextsIfWasteful clears by rewriting the references.
 */
#include "platform/data/RecordStore.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "platform/data/IndexDefs.h"

namespace qn {

namespace {

// A BCD field holds a number that a decimal cannot hold as a double: it is ordered among the
// decimals by its value. One beyond 128 bits is beyond every decimal, so its sign decides; one
// too fine for 38 decimals lies nearer 0 than every decimal but 0.
int compareDoubleWithDecimal(double d, const TDecimal &x) {
    if (const std::optional<TDecimal> exact = TDecimal::FromDouble(d)) {
        const auto c = *exact <=> x;
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    // Reached when FromDouble gives no decimal. For d = -1e40 the sign alone then answers -1,
    // whatever x is.
    const int ds = d < 0 ? -1 : (d > 0 ? 1 : 0);
    if (std::fabs(d) >= 1)
        return ds;
    // Here d lies between -1 and 1. For d = 1e-50, x = 2 gives -1, x = -2 gives 1, and x = 0
    // leaves the sign of d, 1.
    const int xs = x.Unscaled < 0 ? -1 : (x.Unscaled > 0 ? 1 : 0);
    return xs != 0 ? -xs : ds;
}

} // namespace

int CompareFieldValues(const TFieldValue &a, const TFieldValue &b) {
    // Different alternatives are ranked by their index in TFieldValue, so a double against a
    // decimal has to be caught before that rule applies.
    if (a.index() != b.index()) {
        if (const auto *d = std::get_if<double>(&a); d && std::holds_alternative<TDecimal>(b))
            return compareDoubleWithDecimal(*d, std::get<TDecimal>(b));
        // The helper takes the double first, so with the decimal in a its answer is negated.
        if (const auto *d = std::get_if<double>(&b); d && std::holds_alternative<TDecimal>(a))
            return -compareDoubleWithDecimal(*d, std::get<TDecimal>(a));
        return a.index() < b.index() ? -1 : 1;
    }
    return std::visit(
        [&](const auto &x) -> int {
            using T = std::decay_t<decltype(x)>;
            // The indexes were found equal above, so b holds a T and std::get cannot throw.
            const T &y = std::get<T>(b);
            if constexpr (std::is_same_v<T, std::monostate>)
                return 0;
            else if constexpr (std::is_same_v<T, TCurrency>)
                return x.scaled < y.scaled ? -1 : (x.scaled > y.scaled ? 1 : 0);
            else if constexpr (std::is_same_v<T, TDateTime>)
                return x.value < y.value ? -1 : (x.value > y.value ? 1 : 0);
            else
                return x < y ? -1 : (y < x ? 1 : 0);
        },
        a);
}

// ---- text blocks ----------------------------------------------------------------------------

// Texts and bytes too long for a slot, each as its length (7 bits a byte, low first) and its
// bytes. Short ones share blocks of 64 KB; a long one has a block of its own, given back as
// soon as it is replaced. A shared block whose every value was replaced is given back too;
// what else replaced values leave is gathered by a compaction once it outweighs the rest.
class TRecordStore::TextBlocks {
  public:
    static constexpr std::size_t kShared = 64 * 1024;
    static constexpr std::size_t kOwnFrom = 8 * 1024;

    // Answers a reference: the block's index in the upper 32 bits, the offset in the lower 32. The
    // length goes ahead in groups of seven bits: 300 gives 0xAC (44 with the continue bit) and
    // then 0x02. Ten bytes are enough for a 64-bit length.
    std::uint64_t Add(std::string_view bytes) {
        unsigned char head[10];
        std::size_t headLength = 0;
        for (std::size_t n = bytes.size();; n >>= 7) {
            head[headLength++] = static_cast<unsigned char>((n & 0x7F) | (n > 0x7F ? 0x80 : 0));
            if (n <= 0x7F)
                break;
        }
        const std::size_t total = headLength + bytes.size();
        std::size_t index;
        std::size_t offset = 0;
        // The head counts toward the limit: 8190 bytes need a head of 2, which makes 8192 and a
        // block of their own, while 8189 bytes still go into a shared one.
        if (total >= kOwnFrom) {
            index = freeBlock();
            blocks_[index] = Block{std::make_unique_for_overwrite<char[]>(total), total, total, 0, true};
        } else {
            // A value is never split, so the room at the end of the current block stays unused
            // once a value does not fit there.
            if (current_ == kNone || blocks_[current_].size - blocks_[current_].used < total) {
                current_ = freeBlock();
                blocks_[current_] = Block{std::make_unique_for_overwrite<char[]>(kShared), kShared, 0, 0, false};
            }
            index = current_;
            offset = blocks_[index].used;
            blocks_[index].used += total;
        }
        char *at = blocks_[index].data.get() + offset;
        std::memcpy(at, head, headLength);
        // An empty view may carry a null pointer, which memcpy must not get even for no bytes.
        if (!bytes.empty())
            std::memcpy(at + headLength, bytes.data(), bytes.size());
        live_ += total;
        return (static_cast<std::uint64_t>(index) << 32) | offset;
    }

    // Reads the head back group by group: 0xAC gives 44, 0x02 shifted by 7 adds 256, together 300.
    // The view points into the block's heap memory, so it outlasts growth of blocks_ but not the
    // block being given back.
    std::string_view At(std::uint64_t ref) const {
        const char *at = blocks_[ref >> 32].data.get() + (ref & 0xFFFFFFFFu);
        std::size_t length = 0;
        std::size_t headLength = 0;
        for (int shift = 0;; shift += 7) {
            const auto b = static_cast<unsigned char>(at[headLength++]);
            length |= static_cast<std::size_t>(b & 0x7F) << shift;
            if (!(b & 0x80))
                break;
        }
        return {at + headLength, length};
    }

    void Free(std::uint64_t ref) {
        const std::size_t index = ref >> 32;
        Block &block = blocks_[index];
        const std::string_view value = At(ref);
        // The reference carries no size, so it is measured from the start of the head to the end
        // of the value, the same total that Add counted into live_.
        const std::size_t total =
            static_cast<std::size_t>(value.data() + value.size() - (block.data.get() + (ref & 0xFFFFFFFFu)));
        live_ -= total;
        if (block.own) {
            giveBack(index);
            return;
        }
        block.wasted += total;
        waste_ += total;
        // The current block stays even when everything in it was replaced, because Add still
        // appends through current_. For a block that goes, its share leaves waste_ first, as
        // giveBack resets the block's own counter.
        if (block.wasted == block.used && index != current_) {
            waste_ -= block.wasted;
            giveBack(index);
        }
    }

    std::size_t Live() const { return live_; }
    std::size_t Waste() const { return waste_; }

  private:
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    struct Block {
        std::unique_ptr<char[]> data;
        std::size_t size = 0;
        std::size_t used = 0;
        std::size_t wasted = 0;
        bool own = false;
    };

    // Answers an index, not a reference, since emplace_back can move the vector's elements.
    std::size_t freeBlock() {
        if (!unused_.empty()) {
            const std::size_t index = unused_.back();
            unused_.pop_back();
            return index;
        }
        blocks_.emplace_back();
        return blocks_.size() - 1;
    }
    void giveBack(std::size_t index) {
        // Assigning an empty Block frees the memory but keeps the entry, so the indexes inside
        // other references still lead to their blocks.
        blocks_[index] = Block{};
        unused_.push_back(index);
    }

    std::vector<Block> blocks_;
    std::vector<std::size_t> unused_;
    std::size_t current_ = kNone;
    std::size_t live_ = 0;
    std::size_t waste_ = 0;
};

// ---- records --------------------------------------------------------------------------------

TRecordStore::TRecordStore() = default;
// These members are defaulted here, where TextBlocks is a complete type, because the unique_ptr to
// it needs that to delete one.
TRecordStore::TRecordStore(TRecordStore &&) noexcept = default;
TRecordStore &TRecordStore::operator=(TRecordStore &&) noexcept = default;
TRecordStore::~TRecordStore() = default;

// Text blocks and boxes go as a whole, without a release per slot. firstChunkRecords_ has to fall
// to 0 along with the chunks, since Append allocates the first block when the record count equals
// it.
void TRecordStore::Reset(std::size_t width) {
    width_ = width;
    stride_ = width * 9;
    chunks_.clear();
    firstChunkRecords_ = 0;
    texts_.reset();
    boxed_.clear();
    freeBoxes_.clear();
    ids_.clear();
    flags_.clear();
    rowStates_.clear();
    changed_.clear();
}

std::size_t TRecordStore::Append() {
    const std::size_t record = ids_.size();
    if (record < kChunkRecords) {
        // The first block grows by doubling, so a small dataset takes little.
        if (record == firstChunkRecords_) {
            // The room goes 16, 32, 64 and so on up to 1024 records. Growing moves the slots, so
            // pointers into them, views of short texts included, end here. Later blocks are
            // allocated whole and do not move.
            const std::size_t grown = std::min(kChunkRecords, std::max<std::size_t>(16, firstChunkRecords_ * 2));
            auto chunk = std::make_unique_for_overwrite<unsigned char[]>(grown * stride_);
            if (!chunks_.empty() && record > 0)
                std::memcpy(chunk.get(), chunks_[0].get(), record * stride_);
            if (chunks_.empty())
                chunks_.emplace_back();
            chunks_[0] = std::move(chunk);
            firstChunkRecords_ = grown;
        }
    } else if ((record & (kChunkRecords - 1)) == 0) {
        chunks_.push_back(std::make_unique_for_overwrite<unsigned char[]>(kChunkRecords * stride_));
    }
    ids_.push_back(nextId_++);
    flags_.push_back(0);
    if (!rowStates_.empty())
        rowStates_.push_back(0);
    // Only the tags are set. The 8-byte slots stay uninitialized, so a payload has meaning only
    // under a tag other than kNull.
    if (width_ > 0)
        std::memset(slot(record, 0) + width_ * 8, kNull, width_);
    return record;
}

// Text references and box numbers hold only within the store that made them, so those values are
// stored anew, while the rest is copied as raw bits. With unequal widths, extra fields here stay
// null and extra fields of the source are left out.
std::size_t TRecordStore::AppendCopy(const TRecordStore &from, std::size_t record) {
    const std::size_t to = Append();
    const std::size_t width = std::min(width_, from.width_);
    for (std::size_t f = 0; f < width; ++f) {
        const std::uint8_t kind = from.tag(record, f);
        if (kind == kNull)
            continue;
        if (kind == kText || kind == kBytes)
            storeBytes(to, f, *from.view(record, f), kind == kText);
        else if (kind == kBoxed)
            Set(to, f, from.boxed_[from.payload(record, f)]);
        else
            setSlot(to, f, kind, from.payload(record, f));
    }
    SetRowState(to, from.RowState(record));
    if (const std::vector<bool> *unassigned = from.Unassigned(record))
        SetUnassigned(to, *unassigned);
    return to;
}

std::optional<std::size_t> TRecordStore::Find(std::int64_t id) const {
    const auto at = std::lower_bound(ids_.begin(), ids_.end(), id);
    if (at == ids_.end() || *at != id)
        return std::nullopt;
    return static_cast<std::size_t>(at - ids_.begin());
}

// Moves the kept records down in one pass: of records 0 to 4 with 1 and 3 dropped, 2 goes to 1 and
// 4 to 2. As kept never passes r, drop is asked about each record while it is still at its old
// position.
void TRecordStore::EraseIf(const std::function<bool(std::size_t)> &drop) {
    std::size_t kept = 0;
    const std::size_t count = ids_.size();
    for (std::size_t r = 0; r < count; ++r) {
        if (drop(r)) {
            // Released before a later record overwrites the slot; otherwise the text would stay
            // counted as live and the box taken, with nothing referring to them.
            for (std::size_t f = 0; f < width_; ++f)
                release(r, f);
            changed_.erase(ids_[r]);
            continue;
        }
        // The raw copy takes text references and box numbers along, so the old place must not be
        // released as well. Entries of changed_ need no move, being keyed by id.
        if (kept != r) {
            if (stride_ > 0)
                std::memcpy(slot(kept, 0), slot(r, 0), stride_);
            ids_[kept] = ids_[r];
            flags_[kept] = flags_[r];
            if (!rowStates_.empty())
                rowStates_[kept] = rowStates_[r];
        }
        ++kept;
    }
    ids_.resize(kept);
    flags_.resize(kept);
    if (!rowStates_.empty())
        rowStates_.resize(kept);
    if (kept == 0) {
        chunks_.clear();
        firstChunkRecords_ = 0;
    } else {
        // 1024 records left need (1023 >> 10) + 1 = 1 block, 1025 need 2. Append relies on this,
        // as it adds a block at each multiple of 1024 without checking for one already there.
        chunks_.resize(((kept - 1) >> kChunkShift) + 1);
    }
    compactTextsIfWasteful();
}

void TRecordStore::SetWidth(std::size_t width) {
    if (width == width_)
        return;
    // The width sets both the stride and the place of the tags, so each record is laid out anew in
    // a second store that then replaces this one.
    TRecordStore wider;
    wider.Reset(width);
    for (std::size_t r = 0; r < Size(); ++r) {
        const std::size_t to = wider.AppendCopy(*this, r);
        // AppendCopy gave a new id and no flags, so the old ones are put back; bookmarks and the
        // keys of changed_ depend on the ids.
        wider.ids_[to] = ids_[r];
        wider.flags_[to] = flags_[r];
    }
    // The second store counted from 0, so without this later ids could fall below existing ones
    // and break the search in Find. Moving changed_ over also replaces entries that AppendCopy
    // filed under the temporary ids.
    wider.nextId_ = nextId_;
    wider.rowStates_ = std::move(rowStates_);
    wider.changed_ = std::move(changed_);
    *this = std::move(wider);
}

std::uint64_t TRecordStore::payload(std::size_t record, std::size_t field) const {
    std::uint64_t value;
    // Records take 9 bytes per field, so slots are not aligned in general: with one field, record
    // 1 starts at byte 9. memcpy copes with that.
    std::memcpy(&value, slot(record, field), 8);
    return value;
}

// Overwrites without freeing, so a text or box the slot owns has to be released beforehand or its
// reference is lost.
void TRecordStore::setSlot(std::size_t record, std::size_t field, std::uint8_t kind, std::uint64_t value) {
    std::memcpy(slot(record, field), &value, 8);
    tagRef(record, field) = kind;
}

bool TRecordStore::release(std::size_t record, std::size_t field) {
    std::uint8_t &kind = tagRef(record, field);
    const bool outside = kind == kText || kind == kBytes;
    if (outside)
        texts_->Free(payload(record, field));
    else if (kind == kBoxed) {
        // The freed box keeps its place in boxed_ and its number waits for reuse, since removing
        // it would shift the numbers held in other slots.
        const std::uint64_t box = payload(record, field);
        boxed_[box] = std::monostate{};
        freeBoxes_.push_back(box);
    }
    kind = kNull;
    return outside;
}

void TRecordStore::storeBytes(std::size_t record, std::size_t field, std::string_view bytes, bool text) {
    // A short value shares the slot with its count in byte 7: "abc" becomes 61 62 63, four zeros
    // and 03. Eight bytes leave no room for the count and go to the blocks.
    if (bytes.size() <= 7) {
        unsigned char in[8] = {};
        if (!bytes.empty())
            std::memcpy(in, bytes.data(), bytes.size());
        in[7] = static_cast<unsigned char>(bytes.size());
        std::memcpy(slot(record, field), in, 8);
        tagRef(record, field) = text ? kShortText : kShortBytes;
        return;
    }
    if (!texts_)
        texts_ = std::make_unique<TextBlocks>();
    setSlot(record, field, text ? kText : kBytes, texts_->Add(bytes));
}

void TRecordStore::SetText(std::size_t record, std::size_t field, std::string_view text) {
    // Must come before storeBytes, which overwrites the reference by which the old text is freed.
    const bool replaced = release(record, field);
    storeBytes(record, field, text, true);
    if (replaced)
        compactTextsIfWasteful();
}

void TRecordStore::Set(std::size_t record, std::size_t field, const TFieldValue &value) {
    // Compacting before the new value is written works because release left the slot null, and a
    // compaction passes over nulls. A null value needs nothing more after this.
    if (release(record, field))
        compactTextsIfWasteful();
    std::visit(
        [&](const auto &v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::monostate>)
                return;
            else if constexpr (std::is_same_v<T, bool>)
                setSlot(record, field, kBool, v ? 1 : 0);
            else if constexpr (std::is_same_v<T, std::int64_t>)
                setSlot(record, field, kInt64, static_cast<std::uint64_t>(v));
            else if constexpr (std::is_same_v<T, double>)
                setSlot(record, field, kDouble, std::bit_cast<std::uint64_t>(v));
            else if constexpr (std::is_same_v<T, TCurrency>)
                setSlot(record, field, kCurrency, static_cast<std::uint64_t>(v.scaled));
            else if constexpr (std::is_same_v<T, TDateTime>)
                setSlot(record, field, kDateTime, std::bit_cast<std::uint64_t>(v.value));
            else if constexpr (std::is_same_v<T, std::string>)
                storeBytes(record, field, v, true);
            else if constexpr (std::is_same_v<T, TBytes>)
                storeBytes(record, field, std::string_view(reinterpret_cast<const char *>(v.data()), v.size()), false);
            else if constexpr (std::is_same_v<T, TDecimal>) {
                // 12.34, held as 1234 with scale 2, gets the tag 16 + 2 = 18 and the payload 1234.
                // A decimal whose unscaled value does not fit 64 bits, or whose scale is out of
                // range, is boxed whole.
                if (const auto small = v.Unscaled64(); small && v.Scale >= 0 && v.Scale <= TDecimal::MaxScale) {
                    setSlot(record, field, static_cast<std::uint8_t>(kDecimal + v.Scale),
                            static_cast<std::uint64_t>(*small));
                    return;
                }
                std::uint64_t box;
                if (!freeBoxes_.empty()) {
                    box = freeBoxes_.back();
                    freeBoxes_.pop_back();
                    boxed_[box] = v;
                } else {
                    box = boxed_.size();
                    boxed_.emplace_back(v);
                }
                setSlot(record, field, kBoxed, box);
            }
        },
        value);
}

TFieldValue TRecordStore::Get(std::size_t record, std::size_t field) const {
    const std::uint8_t kind = tag(record, field);
    if (kind == kNull)
        return std::monostate{};
    const std::uint64_t value = payload(record, field);
    switch (kind) {
    case kBool:
        return value != 0;
    case kInt64:
        return static_cast<std::int64_t>(value);
    case kDouble:
        return std::bit_cast<double>(value);
    case kCurrency:
        return TCurrency{static_cast<std::int64_t>(value)};
    case kDateTime:
        return TDateTime(std::bit_cast<double>(value));
    case kText:
    case kShortText:
        return std::string(*view(record, field));
    case kBytes:
    case kShortBytes: {
        const std::string_view bytes = *view(record, field);
        return TBytes(bytes.begin(), bytes.end());
    }
    case kBoxed:
        return boxed_[value];
    default:
        // The tags left over are the decimals, and the scale comes back from the tag: 18 - 16 = 2.
        return TDecimal{static_cast<std::int64_t>(value), kind - kDecimal};
    }
}

// Stored bytes answer none here, although view would serve them.
std::optional<std::string_view> TRecordStore::Text(std::size_t record, std::size_t field) const {
    const std::uint8_t kind = tag(record, field);
    return kind == kText || kind == kShortText ? view(record, field) : std::nullopt;
}

std::optional<std::string_view> TRecordStore::view(std::size_t record, std::size_t field) const {
    switch (tag(record, field)) {
    case kText:
    case kBytes:
        return texts_->At(payload(record, field));
    case kShortText:
    case kShortBytes: {
        const unsigned char *in = slot(record, field);
        // The view points into the slot itself, so it does not survive the record being moved or
        // the field being written.
        return std::string_view(reinterpret_cast<const char *>(in), in[7]);
    }
    default:
        return std::nullopt;
    }
}

std::vector<TFieldValue> TRecordStore::Values(std::size_t record) const {
    std::vector<TFieldValue> values;
    values.reserve(width_);
    for (std::size_t f = 0; f < width_; ++f)
        values.push_back(Get(record, f));
    return values;
}

// Stricter than equality: 0.0 and -0.0 differ, and so do 1.5 with scale 1 and 1.50 with scale 2.
// In SetValues a false answer costs no more than a rewrite.
bool TRecordStore::sameBits(std::size_t record, std::size_t field, const TFieldValue &value) const {
    const std::uint8_t kind = tag(record, field);
    // Under kNull the payload may never have been written, so it is not read.
    const std::uint64_t bits = kind == kNull ? 0 : payload(record, field);
    return std::visit(
        [&](const auto &v) -> bool {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::monostate>)
                return kind == kNull;
            else if constexpr (std::is_same_v<T, bool>)
                return kind == kBool && bits == (v ? 1u : 0u);
            else if constexpr (std::is_same_v<T, std::int64_t>)
                return kind == kInt64 && bits == static_cast<std::uint64_t>(v);
            else if constexpr (std::is_same_v<T, double>)
                return kind == kDouble && bits == std::bit_cast<std::uint64_t>(v);
            else if constexpr (std::is_same_v<T, TCurrency>)
                return kind == kCurrency && bits == static_cast<std::uint64_t>(v.scaled);
            else if constexpr (std::is_same_v<T, TDateTime>)
                return kind == kDateTime && bits == std::bit_cast<std::uint64_t>(v.value);
            else if constexpr (std::is_same_v<T, std::string>)
                return (kind == kText || kind == kShortText) && *view(record, field) == v;
            else if constexpr (std::is_same_v<T, TBytes>)
                return (kind == kBytes || kind == kShortBytes) &&
                       *view(record, field) == std::string_view(reinterpret_cast<const char *>(v.data()), v.size());
            else if constexpr (std::is_same_v<T, TDecimal>) {
                // A boxed decimal matches nothing here, so SetValues stores it again each time.
                const auto small = v.Unscaled64();
                return small && v.Scale >= 0 && v.Scale <= TDecimal::MaxScale && kind == kDecimal + v.Scale &&
                       bits == static_cast<std::uint64_t>(*small);
            }
        },
        value);
}

void TRecordStore::SetValues(std::size_t record, const std::vector<TFieldValue> &values) {
    static const TFieldValue null;
    // A value that stays as it was is not written again, so an edit of one field of a record
    // leaves no replaced texts behind.
    for (std::size_t f = 0; f < width_; ++f) {
        // Fields past the end of values become null, and values past the width are ignored.
        const TFieldValue &value = f < values.size() ? values[f] : null;
        if (!sameBits(record, f, value))
            Set(record, f, value);
    }
}

namespace {

// The alternative of TFieldValue a stored text or bytes value stands for.
constexpr std::size_t kStringIndex = 6;
constexpr std::size_t kBytesIndex = 7;
// If the alternatives of TFieldValue change order, these stop the build before Equals and Compare
// can take a text for another kind.
static_assert(std::is_same_v<std::variant_alternative_t<kStringIndex, TFieldValue>, std::string>);
static_assert(std::is_same_v<std::variant_alternative_t<kBytesIndex, TFieldValue>, TBytes>);

std::optional<std::string_view> ViewOf(const TFieldValue &value) {
    if (const auto *s = std::get_if<std::string>(&value))
        return std::string_view(*s);
    if (const auto *b = std::get_if<TBytes>(&value))
        return std::string_view(reinterpret_cast<const char *>(b->data()), b->size());
    return std::nullopt;
}

// string_view::compare promises only the sign of its result, so it is brought to the -1, 0 or 1
// that CompareFieldValues gives.
int Sign(int c) { return c < 0 ? -1 : (c > 0 ? 1 : 0); }

} // namespace

// Texts and bytes are compared in place, without a copy. The rest goes through variant equality,
// where different alternatives are unequal: a double 1.5 does not equal a decimal 1.5, though
// Compare ranks those two by their numbers.
bool TRecordStore::Equals(std::size_t record, std::size_t field, const TFieldValue &value) const {
    const std::uint8_t kind = tag(record, field);
    if (kind == kText || kind == kShortText || kind == kBytes || kind == kShortBytes) {
        const bool text = kind == kText || kind == kShortText;
        if (value.index() != (text ? kStringIndex : kBytesIndex))
            return false;
        return *view(record, field) == *ViewOf(value);
    }
    return Get(record, field) == value;
}

bool TRecordStore::Equals(std::size_t record, const std::vector<TFieldValue> &values) const {
    if (values.size() != width_)
        return false;
    for (std::size_t f = 0; f < width_; ++f)
        if (!Equals(record, f, values[f]))
            return false;
    return true;
}

int TRecordStore::Compare(std::size_t record, std::size_t field, const TFieldValue &value) const {
    const std::uint8_t kind = tag(record, field);
    if (kind == kText || kind == kShortText || kind == kBytes || kind == kShortBytes) {
        // Repeats the index rule of CompareFieldValues without building a string: a stored text
        // against a bytes value gives -1, as 6 < 7.
        const std::size_t index = (kind == kText || kind == kShortText) ? kStringIndex : kBytesIndex;
        if (index != value.index())
            return index < value.index() ? -1 : 1;
        return Sign(view(record, field)->compare(*ViewOf(value)));
    }
    return CompareFieldValues(Get(record, field), value);
}

int TRecordStore::Compare(std::size_t a, std::size_t b, std::size_t field, bool caseInsensitive) const {
    const std::uint8_t ka = tag(a, field), kb = tag(b, field);
    const bool textA = ka == kText || ka == kShortText, textB = kb == kText || kb == kShortText;
    const bool bytesA = ka == kBytes || ka == kShortBytes, bytesB = kb == kBytes || kb == kShortBytes;
    // caseInsensitive matters only when both sides are texts. Bytes are compared as they are, and
    // a text against another kind falls through to the ranking by kind.
    if ((textA && textB) || (bytesA && bytesB)) {
        const std::string_view x = *view(a, field), y = *view(b, field);
        if (caseInsensitive && textA)
            return Sign(FoldCase(x).compare(FoldCase(y)));
        return Sign(x.compare(y));
    }
    return CompareFieldValues(Get(a, field), Get(b, field));
}

void TRecordStore::SetFlag(std::size_t record, Flag flag, bool on) {
    // With flags 3 (Inserted and Modified), clearing Inserted leaves 3 & ~1 = 2, so the other
    // flags keep their state.
    if (on)
        flags_[record] |= flag;
    else
        flags_[record] &= static_cast<std::uint8_t>(~flag);
}

void TRecordStore::SetRowState(std::size_t record, int state) {
    if (rowStates_.empty()) {
        if (state == 0)
            return;
        // The first state other than 0 creates the vector, with zeros for the records already
        // there. From then on its length has to follow ids_, which Append and EraseIf see to.
        rowStates_.assign(ids_.size(), 0);
    }
    rowStates_[record] = state;
}

const std::vector<TFieldValue> *TRecordStore::Original(std::size_t record) const {
    if (changed_.empty())
        return nullptr;
    const auto at = changed_.find(ids_[record]);
    // The pointer leads into the map entry, so it ends when ClearOriginal or EraseIf removes the
    // values.
    return at != changed_.end() && at->second.original ? &*at->second.original : nullptr;
}

void TRecordStore::SetOriginal(std::size_t record, std::vector<TFieldValue> values) {
    changed_[ids_[record]].original = std::move(values);
}

void TRecordStore::ClearOriginal(std::size_t record) {
    const auto at = changed_.find(ids_[record]);
    if (at == changed_.end())
        return;
    // The entry may also hold the fields a delta row left out, so it is erased only when there are
    // none.
    if (at->second.unassigned.empty())
        changed_.erase(at);
    else
        at->second.original.reset();
}

const std::vector<bool> *TRecordStore::Unassigned(std::size_t record) const {
    if (changed_.empty())
        return nullptr;
    const auto at = changed_.find(ids_[record]);
    // An empty vector counts as none given, so after SetUnassigned with an empty one the answer is
    // null.
    return at != changed_.end() && !at->second.unassigned.empty() ? &at->second.unassigned : nullptr;
}

void TRecordStore::SetUnassigned(std::size_t record, std::vector<bool> fields) {
    changed_[ids_[record]].unassigned = std::move(fields);
}

void TRecordStore::compactTextsIfWasteful() {
    // Both limits must be reached, 1 MB of waste and as much waste as live text: 2 MB of waste
    // beside 3 MB live changes nothing, beside 1.5 MB it starts a rewrite.
    if (!texts_ || texts_->Waste() < (std::size_t{1} << 20) || texts_->Waste() < texts_->Live())
        return;
    // The old blocks have to last until every slot is rewritten, as At reads from them. Views into
    // them end when fresh takes their place.
    auto fresh = std::make_unique<TextBlocks>();
    for (std::size_t r = 0; r < Size(); ++r)
        for (std::size_t f = 0; f < width_; ++f) {
            const std::uint8_t kind = tag(r, f);
            if (kind == kText || kind == kBytes)
                setSlot(r, f, kind, fresh->Add(texts_->At(payload(r, f))));
        }
    texts_ = std::move(fresh);
}

} // namespace qn
