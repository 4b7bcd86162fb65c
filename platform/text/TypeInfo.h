#pragma once
// Run-time descriptions of the program's value types.
//
// The JSON persistence, the record field walker and the request-record walker all work on
// records they know only at run time. Each record is described exactly once, next to its
// declaration, with QN_RECORD; everything else reads that one description.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/text/DateUtils.h"

namespace qn {

// The kinds of the platform this program was modelled on; they decide how a value is written
// and read. Date-time, date, time, Boolean and byte arrays are told apart by type identity
// (see isDateTimeType and friends), not by kind, as the persistence rules require.
enum class TypeKind {
    Text,       // std::string, UTF-8
    Char,       // char16_t, one UTF-16 code unit
    Enum,       // enumerations, Boolean included
    Integer,    // ordinal integers of up to 32 bits
    Int64,      // 64-bit integers
    Float,      // single, double, extended, and the date types
    Set,        // TSet<E>
    Record,     // a described record
    FixedArray, // std::array<E, N>
    DynArray,   // std::vector<E>
    Object,     // a non-owning pointer to an instance of a described class
    Class,      // the description of such a class: its properties
    Variant,    // TValue, a dynamically typed value
    Pointer,    // raw references the persistence never follows
    Other,      // callables, streams and the like
};

enum class FloatKind { None, Single, Double, Extended, Currency };

enum class Visibility { Private, Protected, Public, Published };

// Base of the attributes a member description may carry.
struct TCustomAttribute {
    virtual ~TCustomAttribute() = default;
};
using AttributeList = std::vector<std::shared_ptr<const TCustomAttribute>>;

struct TypeInfo;

// A record field or a class property. Fields are reached through `ref`; properties, which
// may have getters and setters, through `get`/`set` on a value of `type`.
struct MemberInfo {
    std::string name;
    const TypeInfo *type = nullptr;
    Visibility visibility = Visibility::Public;
    AttributeList attributes;
    bool readable = true;
    bool writable = true;
    void *(*ref)(void *holder) = nullptr;
    void (*get)(const void *holder, void *out) = nullptr;
    void (*set)(void *holder, const void *in) = nullptr;

    bool isField() const { return ref != nullptr; }
    // Copies the member's value out of / into a holder, for fields and properties alike.
    void read(const void *holder, void *out) const;
    void write(void *holder, const void *in) const;
};

struct TypeInfo {
    std::string name;
    TypeKind kind = TypeKind::Other;
    std::size_t size = 0;

    // Integer, Int64, Char, Enum: signedness of the stored ordinal.
    bool isSigned = false;
    FloatKind floatKind = FloatKind::None;
    // Enum: member names by ordinal.
    std::vector<std::string> enumNames;
    // Set: its enumeration; arrays: the element type; Object: the class.
    const TypeInfo *element = nullptr;
    // FixedArray: number of elements.
    std::size_t length = 0;
    // Record: fields in declaration order; Object class: properties.
    std::vector<MemberInfo> members;
    AttributeList attributes;

    // Lifetime of values held in type-erased storage.
    void *(*create)() = nullptr; // a new value in its initial state
    void (*destroy)(void *) = nullptr;
    void (*assign)(void *dst, const void *src) = nullptr;
    // Arrays: length, element address, resizing (dynamic only).
    std::size_t (*arrayLength)(const void *) = nullptr;
    void *(*arrayAt)(void *, std::size_t) = nullptr;
    void (*arrayResize)(void *, std::size_t) = nullptr;

    bool isOrdinal() const {
        return kind == TypeKind::Integer || kind == TypeKind::Int64 || kind == TypeKind::Char || kind == TypeKind::Enum;
    }
    // Ordinal value of a value of this type (Integer, Int64, Char, Enum).
    std::int64_t ordinalOf(const void *value) const;
    void setOrdinal(void *value, std::int64_t ordinal) const;
    // Floating value of a value of this type (Float kinds).
    long double floatOf(const void *value) const;
    void setFloat(void *value, long double v) const;
    // Resets a value to its initial state (a record's defaults, zero otherwise).
    void reset(void *value) const;
};

// A value of a described type in storage of its own.
class ErasedValue {
  public:
    explicit ErasedValue(const TypeInfo &type) : type_(&type), data_(type.create(), type.destroy) {}
    const TypeInfo &type() const { return *type_; }
    void *data() { return data_.get(); }
    const void *data() const { return data_.get(); }

  private:
    const TypeInfo *type_;
    std::unique_ptr<void, void (*)(void *)> data_;
};

template <class T, class Enable = void> struct TypeDescriber; // specialised per described type

template <class T> const TypeInfo &typeInfo() {
    static const TypeInfo info = TypeDescriber<std::remove_cv_t<T>>::describe();
    return info;
}

// Set of an enumeration with ordinals 0..31.
template <class E> class TSet {
  public:
    TSet() = default;
    TSet(std::initializer_list<E> items) {
        for (E e : items)
            include(e);
    }
    void include(E e) { bits_ |= (1u << static_cast<unsigned>(e)); }
    void exclude(E e) { bits_ &= ~(1u << static_cast<unsigned>(e)); }
    bool contains(E e) const { return (bits_ >> static_cast<unsigned>(e)) & 1u; }
    bool empty() const { return bits_ == 0; }
    std::uint32_t bits() const { return bits_; }
    void setBits(std::uint32_t b) { bits_ = b; }
    bool operator==(const TSet &) const = default;

  private:
    std::uint32_t bits_ = 0;
};

// Fixed-point money value with four decimals, stored scaled by 10000.
struct TCurrency {
    std::int64_t scaled = 0;
    bool operator==(const TCurrency &) const = default;
};

struct TGUID {
    std::uint32_t D1 = 0;
    std::uint16_t D2 = 0;
    std::uint16_t D3 = 0;
    std::array<std::uint8_t, 8> D4{};
    bool operator==(const TGUID &) const = default;
};

// Distinct scalar types the persistence tells apart by identity.
using TBytes = std::vector<std::uint8_t>;
using Single = float;
using Extended = long double;
using Word = std::uint16_t;
using WideChar = char16_t;

namespace detail {

template <class T> TypeInfo baseInfo(std::string name, TypeKind kind) {
    TypeInfo t;
    t.name = std::move(name);
    t.kind = kind;
    t.size = sizeof(T);
    t.create = []() -> void * { return new T{}; };
    t.destroy = [](void *p) { delete static_cast<T *>(p); };
    t.assign = [](void *d, const void *s) { *static_cast<T *>(d) = *static_cast<const T *>(s); };
    return t;
}

} // namespace detail

// Builds the description of a record type. Used by QN_RECORD and by tests that need a record
// with attributes or restricted visibility.
template <class R> class RecordBuilder {
  public:
    explicit RecordBuilder(std::string name) : info_(detail::baseInfo<R>(std::move(name), TypeKind::Record)) {}

    template <auto Member>
    RecordBuilder &field(const char *name, Visibility vis = Visibility::Public, AttributeList attrs = {}) {
        using M = std::remove_reference_t<decltype(std::declval<R &>().*Member)>;
        MemberInfo m;
        m.name = name;
        m.type = &typeInfo<M>();
        m.visibility = vis;
        m.attributes = std::move(attrs);
        m.ref = [](void *holder) -> void * { return &(static_cast<R *>(holder)->*Member); };
        info_.members.push_back(std::move(m));
        return *this;
    }
    RecordBuilder &attributes(AttributeList attrs) {
        info_.attributes = std::move(attrs);
        return *this;
    }
    TypeInfo build() { return std::move(info_); }

  private:
    TypeInfo info_;
};

// Builds the description of a class whose properties go through getters and setters.
template <class C> class ClassBuilder {
  public:
    explicit ClassBuilder(std::string name) {
        info_.name = std::move(name);
        info_.kind = TypeKind::Class;
        info_.size = sizeof(C);
    }
    template <class V, V (C::*Getter)() const, void (C::*Setter)(const V &)>
    ClassBuilder &property(const char *name, Visibility vis = Visibility::Published, AttributeList attrs = {}) {
        MemberInfo m;
        m.name = name;
        m.type = &typeInfo<V>();
        m.visibility = vis;
        m.attributes = std::move(attrs);
        m.get = [](const void *h, void *out) { *static_cast<V *>(out) = (static_cast<const C *>(h)->*Getter)(); };
        m.set = [](void *h, const void *in) { (static_cast<C *>(h)->*Setter)(*static_cast<const V *>(in)); };
        info_.members.push_back(std::move(m));
        return *this;
    }
    template <class V, V (C::*Getter)() const>
    ClassBuilder &readOnly(const char *name, Visibility vis = Visibility::Published) {
        MemberInfo m;
        m.name = name;
        m.type = &typeInfo<V>();
        m.visibility = vis;
        m.writable = false;
        m.get = [](const void *h, void *out) { *static_cast<V *>(out) = (static_cast<const C *>(h)->*Getter)(); };
        info_.members.push_back(std::move(m));
        return *this;
    }
    TypeInfo build() { return std::move(info_); }

  private:
    TypeInfo info_;
};

// ---- descriptions of the built-in types -------------------------------------------------

#define QN_DESCRIBE_SCALAR(T, NAME, KIND)                                                                              \
    template <> struct TypeDescriber<T> {                                                                              \
        static TypeInfo describe() {                                                                                   \
            auto t = detail::baseInfo<T>(NAME, KIND);                                                                  \
            t.isSigned = std::is_signed_v<T>;                                                                          \
            return t;                                                                                                  \
        }                                                                                                              \
    };

QN_DESCRIBE_SCALAR(std::string, "string", TypeKind::Text)
QN_DESCRIBE_SCALAR(char16_t, "WideChar", TypeKind::Char)
QN_DESCRIBE_SCALAR(std::int8_t, "ShortInt", TypeKind::Integer)
QN_DESCRIBE_SCALAR(std::uint8_t, "Byte", TypeKind::Integer)
QN_DESCRIBE_SCALAR(std::int16_t, "SmallInt", TypeKind::Integer)
QN_DESCRIBE_SCALAR(std::uint16_t, "Word", TypeKind::Integer)
QN_DESCRIBE_SCALAR(std::int32_t, "Integer", TypeKind::Integer)
QN_DESCRIBE_SCALAR(std::uint32_t, "Cardinal", TypeKind::Integer)
QN_DESCRIBE_SCALAR(std::int64_t, "Int64", TypeKind::Int64)
QN_DESCRIBE_SCALAR(std::uint64_t, "UInt64", TypeKind::Int64)
#undef QN_DESCRIBE_SCALAR

template <> struct TypeDescriber<bool> {
    static TypeInfo describe() {
        auto t = detail::baseInfo<bool>("Boolean", TypeKind::Enum);
        t.enumNames = {"False", "True"};
        return t;
    }
};

#define QN_DESCRIBE_FLOAT(T, NAME, FK)                                                                                 \
    template <> struct TypeDescriber<T> {                                                                              \
        static TypeInfo describe() {                                                                                   \
            auto t = detail::baseInfo<T>(NAME, TypeKind::Float);                                                       \
            t.floatKind = FK;                                                                                          \
            t.isSigned = true;                                                                                         \
            return t;                                                                                                  \
        }                                                                                                              \
    };

QN_DESCRIBE_FLOAT(float, "Single", FloatKind::Single)
QN_DESCRIBE_FLOAT(double, "Double", FloatKind::Double)
QN_DESCRIBE_FLOAT(long double, "Extended", FloatKind::Extended)
QN_DESCRIBE_FLOAT(TDateTime, "TDateTime", FloatKind::Double)
QN_DESCRIBE_FLOAT(TDate, "TDate", FloatKind::Double)
QN_DESCRIBE_FLOAT(TTime, "TTime", FloatKind::Double)
QN_DESCRIBE_FLOAT(TCurrency, "Currency", FloatKind::Currency)
#undef QN_DESCRIBE_FLOAT

template <> struct TypeDescriber<TGUID> {
    static TypeInfo describe() { return detail::baseInfo<TGUID>("TGUID", TypeKind::Other); }
};

template <class E> struct TypeDescriber<TSet<E>> {
    static TypeInfo describe() {
        const TypeInfo &e = typeInfo<E>();
        auto t = detail::baseInfo<TSet<E>>("set of " + e.name, TypeKind::Set);
        t.element = &e;
        return t;
    }
};

template <class E> struct TypeDescriber<std::vector<E>> {
    static TypeInfo describe() {
        const TypeInfo &e = typeInfo<E>();
        auto t = detail::baseInfo<std::vector<E>>("array of " + e.name, TypeKind::DynArray);
        t.element = &e;
        t.arrayLength = [](const void *a) { return static_cast<const std::vector<E> *>(a)->size(); };
        t.arrayAt = [](void *a, std::size_t i) -> void * { return &(*static_cast<std::vector<E> *>(a))[i]; };
        t.arrayResize = [](void *a, std::size_t n) { static_cast<std::vector<E> *>(a)->resize(n); };
        return t;
    }
};

// A vector of bools has no addressable elements; no record of the program holds one.
template <> struct TypeDescriber<std::vector<bool>>;

template <class E, std::size_t N> struct TypeDescriber<std::array<E, N>> {
    static TypeInfo describe() {
        const TypeInfo &e = typeInfo<E>();
        auto t =
            detail::baseInfo<std::array<E, N>>("array[" + std::to_string(N) + "] of " + e.name, TypeKind::FixedArray);
        t.element = &e;
        t.length = N;
        t.arrayLength = [](const void *) { return N; };
        t.arrayAt = [](void *a, std::size_t i) -> void * { return &(*static_cast<std::array<E, N> *>(a))[i]; };
        return t;
    }
};

// A non-owning reference to an instance of a described class.
template <class C> struct TypeDescriber<C *, std::enable_if_t<std::is_class_v<C>>> {
    static TypeInfo describe() {
        const TypeInfo &cls = typeInfo<C>();
        auto t = detail::baseInfo<C *>(cls.name, TypeKind::Object);
        t.element = &cls;
        return t;
    }
};

// ---- value helpers over descriptions -----------------------------------------------------

// True when `type` is one of the types the persistence singles out by identity.
bool isBooleanType(const TypeInfo &type);
bool isDateTimeType(const TypeInfo &type);
bool isDateType(const TypeInfo &type);
bool isTimeType(const TypeInfo &type);
bool isBytesType(const TypeInfo &type);
bool isGuidType(const TypeInfo &type);

// The visible fields of a record description: those whose names do not begin with "_".
std::vector<const MemberInfo *> visibleFields(const TypeInfo &record);

// Text of a value as the run time's generic value-to-text conversion gives it: texts as they
// are, integers in decimal, floats in the general 15-digit form, enumerations by name.
std::string valueToText(const TypeInfo &type, const void *value);
// The reverse for the scalar kinds; throws EConvertError on text that does not fit.
void valueFromText(const TypeInfo &type, void *value, std::string_view text);

// Floating value printed in the general format: at most `digits` significant digits,
// "." as separator whatever the locale, fixed notation for magnitudes from 1E-5 with at most
// `digits` digits before the point, otherwise scientific such as 1E20 or 1.5E-7.
std::string formatFloatGeneral(long double value, int digits = 15);

} // namespace qn

// ---- QN_RECORD: describes a record's members once, in declaration order -----------------

#define QN_PP_CAT_(a, b) a##b
#define QN_PP_CAT(a, b) QN_PP_CAT_(a, b)
#define QN_PP_NARG(...) QN_PP_NARG_(__VA_ARGS__, QN_PP_RSEQ())
#define QN_PP_NARG_(...) QN_PP_ARG_N(__VA_ARGS__)
#define QN_PP_ARG_N(_1, _2, _3, _4, _5, _6, _7, _8, _9, _10, _11, _12, _13, _14, _15, _16, _17, _18, _19, _20, _21,    \
                    _22, _23, _24, _25, _26, _27, _28, _29, _30, _31, _32, _33, _34, _35, _36, _37, _38, _39, _40, N,  \
                    ...)                                                                                               \
    N
#define QN_PP_RSEQ()                                                                                                   \
    40, 39, 38, 37, 36, 35, 34, 33, 32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14, 13,    \
        12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1

#define QN_FE_1(M, T, x) M(T, x)
#define QN_FE_2(M, T, x, ...) M(T, x) QN_FE_1(M, T, __VA_ARGS__)
#define QN_FE_3(M, T, x, ...) M(T, x) QN_FE_2(M, T, __VA_ARGS__)
#define QN_FE_4(M, T, x, ...) M(T, x) QN_FE_3(M, T, __VA_ARGS__)
#define QN_FE_5(M, T, x, ...) M(T, x) QN_FE_4(M, T, __VA_ARGS__)
#define QN_FE_6(M, T, x, ...) M(T, x) QN_FE_5(M, T, __VA_ARGS__)
#define QN_FE_7(M, T, x, ...) M(T, x) QN_FE_6(M, T, __VA_ARGS__)
#define QN_FE_8(M, T, x, ...) M(T, x) QN_FE_7(M, T, __VA_ARGS__)
#define QN_FE_9(M, T, x, ...) M(T, x) QN_FE_8(M, T, __VA_ARGS__)
#define QN_FE_10(M, T, x, ...) M(T, x) QN_FE_9(M, T, __VA_ARGS__)
#define QN_FE_11(M, T, x, ...) M(T, x) QN_FE_10(M, T, __VA_ARGS__)
#define QN_FE_12(M, T, x, ...) M(T, x) QN_FE_11(M, T, __VA_ARGS__)
#define QN_FE_13(M, T, x, ...) M(T, x) QN_FE_12(M, T, __VA_ARGS__)
#define QN_FE_14(M, T, x, ...) M(T, x) QN_FE_13(M, T, __VA_ARGS__)
#define QN_FE_15(M, T, x, ...) M(T, x) QN_FE_14(M, T, __VA_ARGS__)
#define QN_FE_16(M, T, x, ...) M(T, x) QN_FE_15(M, T, __VA_ARGS__)
#define QN_FE_17(M, T, x, ...) M(T, x) QN_FE_16(M, T, __VA_ARGS__)
#define QN_FE_18(M, T, x, ...) M(T, x) QN_FE_17(M, T, __VA_ARGS__)
#define QN_FE_19(M, T, x, ...) M(T, x) QN_FE_18(M, T, __VA_ARGS__)
#define QN_FE_20(M, T, x, ...) M(T, x) QN_FE_19(M, T, __VA_ARGS__)
#define QN_FE_21(M, T, x, ...) M(T, x) QN_FE_20(M, T, __VA_ARGS__)
#define QN_FE_22(M, T, x, ...) M(T, x) QN_FE_21(M, T, __VA_ARGS__)
#define QN_FE_23(M, T, x, ...) M(T, x) QN_FE_22(M, T, __VA_ARGS__)
#define QN_FE_24(M, T, x, ...) M(T, x) QN_FE_23(M, T, __VA_ARGS__)
#define QN_FE_25(M, T, x, ...) M(T, x) QN_FE_24(M, T, __VA_ARGS__)
#define QN_FE_26(M, T, x, ...) M(T, x) QN_FE_25(M, T, __VA_ARGS__)
#define QN_FE_27(M, T, x, ...) M(T, x) QN_FE_26(M, T, __VA_ARGS__)
#define QN_FE_28(M, T, x, ...) M(T, x) QN_FE_27(M, T, __VA_ARGS__)
#define QN_FE_29(M, T, x, ...) M(T, x) QN_FE_28(M, T, __VA_ARGS__)
#define QN_FE_30(M, T, x, ...) M(T, x) QN_FE_29(M, T, __VA_ARGS__)
#define QN_FE_31(M, T, x, ...) M(T, x) QN_FE_30(M, T, __VA_ARGS__)
#define QN_FE_32(M, T, x, ...) M(T, x) QN_FE_31(M, T, __VA_ARGS__)
#define QN_FE_33(M, T, x, ...) M(T, x) QN_FE_32(M, T, __VA_ARGS__)
#define QN_FE_34(M, T, x, ...) M(T, x) QN_FE_33(M, T, __VA_ARGS__)
#define QN_FE_35(M, T, x, ...) M(T, x) QN_FE_34(M, T, __VA_ARGS__)
#define QN_FE_36(M, T, x, ...) M(T, x) QN_FE_35(M, T, __VA_ARGS__)
#define QN_FE_37(M, T, x, ...) M(T, x) QN_FE_36(M, T, __VA_ARGS__)
#define QN_FE_38(M, T, x, ...) M(T, x) QN_FE_37(M, T, __VA_ARGS__)
#define QN_FE_39(M, T, x, ...) M(T, x) QN_FE_38(M, T, __VA_ARGS__)
#define QN_FE_40(M, T, x, ...) M(T, x) QN_FE_39(M, T, __VA_ARGS__)
#define QN_FOR_EACH(M, T, ...) QN_PP_CAT(QN_FE_, QN_PP_NARG(__VA_ARGS__))(M, T, __VA_ARGS__)

#define QN_RECORD_FIELD_(T, f) .template field<&T::f>(#f)

// Describes record T by its members, which must be listed in declaration order (a test checks
// the order of every record of the program). Use at namespace scope inside namespace qn.
#define QN_RECORD(T, ...)                                                                                              \
    template <> struct TypeDescriber<T> {                                                                              \
        static TypeInfo describe() {                                                                                   \
            return RecordBuilder<T>(#T) QN_FOR_EACH(QN_RECORD_FIELD_, T, __VA_ARGS__).build();                         \
        }                                                                                                              \
    };

#define QN_ENUM_NAME_(T, n) #n,

// Describes enumeration T by its member names in ordinal order (members must be 0, 1, 2...).
#define QN_ENUM(T, ...)                                                                                                \
    template <> struct TypeDescriber<T> {                                                                              \
        static TypeInfo describe() {                                                                                   \
            auto t = detail::baseInfo<T>(#T, TypeKind::Enum);                                                          \
            t.isSigned = std::is_signed_v<std::underlying_type_t<T>>;                                                  \
            t.enumNames = {QN_FOR_EACH(QN_ENUM_NAME_, T, __VA_ARGS__)};                                                \
            return t;                                                                                                  \
        }                                                                                                              \
    };

namespace qn {

// Shared and untyped references are carried by records but never walked into.
template <class T> struct TypeDescriber<std::shared_ptr<T>> {
    static TypeInfo describe() { return detail::baseInfo<std::shared_ptr<T>>("reference", TypeKind::Pointer); }
};
template <> struct TypeDescriber<void *> {
    static TypeInfo describe() { return detail::baseInfo<void *>("Pointer", TypeKind::Pointer); }
};

} // namespace qn

// Describes a record without members.
#define QN_RECORD_EMPTY(T)                                                                                             \
    template <> struct TypeDescriber<T> {                                                                              \
        static TypeInfo describe() { return RecordBuilder<T>(#T).build(); }                                            \
    };
