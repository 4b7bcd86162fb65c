#pragma once
// Helpers over the run-time type descriptions: the record field walker that turns request
// records into query parameters, the array filter under it, attribute look-up, and a
// dynamically typed value with its comparisons.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/text/TypeInfo.h"

namespace qn {

// ---- record field walker ----------------------------------------------------------------

template <class T> using TWriteRecordFieldProc = std::function<void(T &record, const MemberInfo &field, bool &stop)>;

template <class T> using TRTTIVarFunc = std::function<bool(T &element)>;

struct TRTTIArray {
    // The elements the predicate accepts, as the predicate left them; none without a predicate.
    template <class T> static std::vector<T> Filter(const std::vector<T> &source, const TRTTIVarFunc<T> &filter) {
        std::vector<T> result;
        if (!filter)
            return result;
        const std::vector<T> copy = source;
        for (const T &element : copy) {
            T work = element;
            if (filter(work))
                result.push_back(std::move(work));
        }
        return result;
    }
};

template <class T> struct TRecordHelper {
    // Fields of the description in declaration order, less those whose names begin with "_".
    static std::vector<const MemberInfo *> GetVisibleFields(const TypeInfo &type) {
        std::vector<const MemberInfo *> all;
        for (const MemberInfo &m : type.members)
            all.push_back(&m);
        return TRTTIArray::Filter<const MemberInfo *>(
            all, [](const MemberInfo *&m) { return m->name.empty() || m->name[0] != '_'; });
    }

    // Calls `proc` for each visible field in order until it sets the stop flag.
    static void ForEachField(T &record, const TWriteRecordFieldProc<T> &proc) {
        if (!proc)
            return;
        bool stop = false;
        for (const MemberInfo *field : GetVisibleFields(typeInfo<T>())) {
            proc(record, *field, stop);
            if (stop)
                break;
        }
    }
};

// The record with no members, for request forms that take "no record at all".
struct TNullRecord {};
QN_RECORD_EMPTY(TNullRecord)

// ---- attribute look-up ------------------------------------------------------------------

struct TRttiTypeHelper {
    template <class A> static const A *FindAttribute(const AttributeList &attributes) {
        for (const auto &a : attributes)
            if (auto found = dynamic_cast<const A *>(a.get()))
                return found;
        return nullptr;
    }
    template <class A>
    static bool HasAttribute(const AttributeList &attributes,
                             const std::function<void(const A &)> &doSomething = nullptr) {
        const A *found = FindAttribute<A>(attributes);
        if (found && doSomething)
            doSomething(*found);
        return found != nullptr;
    }
};

// ---- dynamically typed value ------------------------------------------------------------

class TValue {
  public:
    TValue() = default;

    template <class T> static TValue From(const T &v) {
        TValue out;
        out.type_ = &typeInfo<T>();
        out.data_ = std::make_shared<T>(v);
        return out;
    }
    // A value of a described type copied out of type-erased storage.
    static TValue FromRaw(const TypeInfo &type, const void *data);

    bool IsEmpty() const { return type_ == nullptr; }
    TypeKind Kind() const;
    const TypeInfo *TypeInfoOf() const { return type_; }
    const void *Data() const { return data_.get(); }

    bool IsOrdinal() const;
    std::int64_t AsOrdinal() const;
    long double AsExtended() const;
    std::string AsString() const;
    // The object held by an Object-kind value.
    void *AsObject() const;

    bool IsFloat() const;
    bool IsNumeric() const;
    bool IsPointer() const;
    bool IsString() const;
    bool IsBoolean() const { return is<bool>(); }
    bool IsByte() const { return is<std::uint8_t>(); }
    bool IsCardinal() const { return is<std::uint32_t>(); }
    bool IsCurrency() const { return is<TCurrency>(); }
    bool IsDate() const { return is<TDate>(); }
    bool IsDateTime() const { return is<TDateTime>(); }
    bool IsDouble() const { return is<double>(); }
    bool IsInteger() const { return is<std::int32_t>(); }
    bool IsInt64() const { return is<std::int64_t>(); }
    bool IsShortInt() const { return is<std::int8_t>(); }
    bool IsSingle() const { return is<float>(); }
    bool IsSmallInt() const { return is<std::int16_t>(); }
    bool IsTime() const { return is<TTime>(); }
    bool IsUInt64() const { return is<std::uint64_t>(); }
    bool IsWord() const { return is<std::uint16_t>(); }
    // The 32-bit unsigned type under its second name is the same type here.
    bool IsLongWord() const { return is<std::uint32_t>(); }
    bool IsGuid() const { return is<TGUID>(); }

    double AsDouble() const { return static_cast<double>(AsExtended()); }
    long double AsFloat() const { return AsExtended(); }
    float AsSingle() const { return static_cast<float>(AsExtended()); }

    int Compare(const TValue &other) const;
    // Both empty: equal; one empty: not; otherwise SameValue.
    bool Equals(const TValue &other) const;

  private:
    template <class T> bool is() const { return type_ == &typeInfo<T>(); }
    const TypeInfo *type_ = nullptr;
    std::shared_ptr<void> data_;
};

template <> struct TypeDescriber<TValue> {
    static TypeInfo describe() { return detail::baseInfo<TValue>("TValue", TypeKind::Variant); }
};

// A TValue wrapper with the implicit conversions the data layer uses.
struct TKvelValue {
    TValue Value;
    TKvelValue() = default;
    TKvelValue(bool v) : Value(TValue::From(v)) {}
    TKvelValue(std::int32_t v) : Value(TValue::From(v)) {}
    TKvelValue(std::int64_t v) : Value(TValue::From(v)) {}
    TKvelValue(const std::string &v) : Value(TValue::From(v)) {}
    TKvelValue(const char *v) : Value(TValue::From(std::string(v))) {}
    TKvelValue(TDateTime v) : Value(TValue::From(v)) {}
    TKvelValue(double v) : Value(TValue::From(v)) {}
    TKvelValue(const TValue &v) : Value(v) {}
};

// True for exactly 0 and -1, the two null dates.
bool IsNullDate(double date);
int CompareValue(const TValue &left, const TValue &right);
bool SameValue(const TValue &left, const TValue &right);

} // namespace qn
