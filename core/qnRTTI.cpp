/*
 * Gives the dynamically typed value its reads and comparisons, driven by the type description it
 * carries beside its data. Reads check the kind first: a numeric or object read that does not suit
 * it gives 0 or null without touching the storage. Ordering goes through CompareValue and equality
 * through SameValue; their float tolerances differ, so the two can disagree on the same pair.
 */
#include "core/qnRTTI.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/text/Text.h"

namespace qn {

TValue TValue::FromRaw(const TypeInfo &type, const void *data) {
    TValue out;
    out.type_ = &type;
    // The shared pointer sees only `void`, so it needs the description's `destroy` to end the copy
    // as its real type. Copies of the TValue then share this one storage.
    void *copy = type.create();
    type.assign(copy, data);
    out.data_ = std::shared_ptr<void>(copy, type.destroy);
    return out;
}

TypeKind TValue::Kind() const { return type_ ? type_->kind : TypeKind::Other; }

bool TValue::IsOrdinal() const { return type_ && type_->isOrdinal(); }

std::int64_t TValue::AsOrdinal() const { return IsOrdinal() ? type_->ordinalOf(data_.get()) : 0; }

long double TValue::AsExtended() const {
    if (!type_)
        return 0;
    if (type_->kind == TypeKind::Float)
        return type_->floatOf(data_.get());
    if (IsOrdinal())
        return static_cast<long double>(AsOrdinal());
    return 0;
}

std::string TValue::AsString() const { return type_ ? valueToText(*type_, data_.get()) : std::string(); }

void *TValue::AsObject() const {
    return Kind() == TypeKind::Object ? *static_cast<void *const *>(data_.get()) : nullptr;
}

bool TValue::IsFloat() const { return Kind() == TypeKind::Float && type_; }
bool TValue::IsNumeric() const { return IsOrdinal() || IsFloat(); }
bool TValue::IsPointer() const { return type_ && Kind() == TypeKind::Pointer; }
bool TValue::IsString() const { return type_ && (Kind() == TypeKind::Text || Kind() == TypeKind::Char); }

int TValue::Compare(const TValue &other) const { return CompareValue(*this, other); }

bool TValue::Equals(const TValue &other) const {
    if (IsEmpty() && other.IsEmpty())
        return true;
    if (IsEmpty() || other.IsEmpty())
        return false;
    return SameValue(*this, other);
}

bool IsNullDate(double date) { return date == 0 || date == -1; }

namespace {

enum class NumClass { Ordinal = 0, Single = 1, Double = 2, Other = 3 };

NumClass classify(const TValue &v) {
    if (v.IsOrdinal())
        return NumClass::Ordinal;
    if (v.IsSingle())
        return NumClass::Single;
    if (v.IsDouble())
        return NumClass::Double;
    return NumClass::Other;
}

template <class F> bool withinTolerance(F a, F b, F r) {
    // The allowed gap scales with the smaller magnitude but has `r` as its floor, so values near
    // zero can still match. With r = 1E-4, 1000 and 1000.05 match (0.05 against 0.1), and so do 0
    // and 0.00005 (against 0.0001).
    const F diff = std::fabs(a - b);
    return diff <= std::max(std::min(std::fabs(a), std::fabs(b)) * r, r);
}

bool sameRawPrefix(const TValue &a, const TValue &b) {
    const std::size_t n = std::min({a.TypeInfoOf()->size, b.TypeInfoOf()->size, sizeof(void *)});
    return std::memcmp(a.Data(), b.Data(), n) == 0;
}

} // namespace

int CompareValue(const TValue &left, const TValue &right) {
    if (left.IsOrdinal() && right.IsOrdinal()) {
        const auto a = left.AsOrdinal();
        const auto b = right.AsOrdinal();
        return a < b ? -1 : (a > b ? 1 : 0);
    }
    if (left.IsFloat() && right.IsFloat()) {
        const long double a = left.AsExtended();
        const long double b = right.AsExtended();
        // One tight tolerance serves whatever float types come in, unlike in SameValue: Singles 1
        // and 1.00005 are the same there (limit 1E-4) but give -1 here.
        if (withinTolerance<long double>(a, b, 1E-16L))
            return 0;
        return a < b ? -1 : 1;
    }
    if (left.IsString() && right.IsString())
        return CompareUtf16Ordinal(left.AsString(), right.AsString());
    // Pairs without an order, such as an ordinal and a float, also end here, so 0 alone does not
    // prove equality.
    return 0;
}

bool SameValue(const TValue &left, const TValue &right) {
    if (left.IsEmpty() || right.IsEmpty())
        return false;
    if (left.IsNumeric() && right.IsNumeric()) {
        const NumClass a = classify(left);
        const NumClass b = classify(right);
        if (a == NumClass::Ordinal && b == NumClass::Ordinal)
            return left.AsOrdinal() == right.AsOrdinal();
        // Relies on the order of the enumerators: the greater class picks the precision. Ordinal 3
        // and Single 3.0002 match (0.0002 against 0.0003), while Single 0.1 and Double 0.1 differ
        // by about 1.5E-9, against 1E-12.
        switch (std::max(a, b)) {
        case NumClass::Single:
            return withinTolerance<float>(left.AsSingle(), right.AsSingle(), 1E-4f);
        case NumClass::Double:
            return withinTolerance<double>(left.AsDouble(), right.AsDouble(), 1E-12);
        default:
            return withinTolerance<long double>(left.AsExtended(), right.AsExtended(), 1E-16L);
        }
    }
    if (left.IsString() && right.IsString())
        return left.AsString() == right.AsString();
    if (left.Kind() == TypeKind::Object && right.Kind() == TypeKind::Object)
        return left.AsObject() == right.AsObject();
    if (left.IsPointer() && right.IsPointer())
        return sameRawPrefix(left, right);
    // Must stay ahead of the raw comparison below, which reads no more bytes than a pointer has,
    // while a GUID has 16.
    if (left.IsGuid() && right.IsGuid())
        return *static_cast<const TGUID *>(left.Data()) == *static_cast<const TGUID *>(right.Data());
    if (left.TypeInfoOf() == right.TypeInfoOf())
        return sameRawPrefix(left, right);
    return false;
}

} // namespace qn
