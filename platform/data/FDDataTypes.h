#pragma once
// Column data types of the in-memory table engine and the row-buffer form of a value of each
// type: the fixed-size types keep the bytes of the records and numbers below, the text types
// UTF-8 bytes, the byte types the bytes themselves.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/text/TypeInfo.h"

namespace qn {

enum TFDDataType : std::int32_t {
    dtUnknown,
    dtBoolean,
    dtSByte,
    dtInt16,
    dtInt32,
    dtInt64,
    dtByte,
    dtUInt16,
    dtUInt32,
    dtUInt64,
    dtSingle,
    dtDouble,
    dtExtended,
    dtCurrency,
    dtBCD,
    dtFmtBCD,
    dtDateTime,
    dtTime,
    dtDate,
    dtDateTimeStamp,
    dtTimeIntervalFull,
    dtTimeIntervalYM,
    dtTimeIntervalDS,
    dtAnsiString,
    dtWideString,
    dtByteString,
    dtBlob,
    dtMemo,
    dtWideMemo,
    dtXML,
    dtHBlob,
    dtHMemo,
    dtWideHMemo,
    dtHBFile,
    dtRowSetRef,
    dtCursorRef,
    dtRowRef,
    dtArrayRef,
    dtParentRowRef,
    dtGUID,
    dtObject
};

// Spelled out: the names (less "dt") are what the document carries, and they outnumber what
// the describing macro takes.
template <> struct TypeDescriber<TFDDataType> {
    static TypeInfo describe() {
        auto t = detail::baseInfo<TFDDataType>("TFDDataType", TypeKind::Enum);
        t.isSigned = true;
        t.enumNames = {"dtUnknown",        "dtBoolean",        "dtSByte",
                       "dtInt16",          "dtInt32",          "dtInt64",
                       "dtByte",           "dtUInt16",         "dtUInt32",
                       "dtUInt64",         "dtSingle",         "dtDouble",
                       "dtExtended",       "dtCurrency",       "dtBCD",
                       "dtFmtBCD",         "dtDateTime",       "dtTime",
                       "dtDate",           "dtDateTimeStamp",  "dtTimeIntervalFull",
                       "dtTimeIntervalYM", "dtTimeIntervalDS", "dtAnsiString",
                       "dtWideString",     "dtByteString",     "dtBlob",
                       "dtMemo",           "dtWideMemo",       "dtXML",
                       "dtHBlob",          "dtHMemo",          "dtWideHMemo",
                       "dtHBFile",         "dtRowSetRef",      "dtCursorRef",
                       "dtRowRef",         "dtArrayRef",       "dtParentRowRef",
                       "dtGUID",           "dtObject"};
        return t;
    }
};

// Packed decimal: up to 64 digits, two per byte, high nibble first, most significant first.
struct TFDBcd {
    std::uint8_t Precision = 0;         // number of digits
    std::uint8_t SignSpecialPlaces = 0; // bit 7: negative; bits 0..5: digits after the point
    std::uint8_t Fraction[32] = {};
};
static_assert(sizeof(TFDBcd) == 34);

struct TFDSQLTimeStamp {
    std::int16_t Year = 0;
    std::uint16_t Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0;
    std::uint32_t Fractions = 0; // milliseconds
};

enum TFDSQLTimeIntervalKind : std::int32_t {
    itUnknown,
    itYear,
    itMonth,
    itDay,
    itHour,
    itMinute,
    itSecond,
    itYear2Month,
    itDay2Hour,
    itDay2Minute,
    itDay2Second,
    itHour2Minute,
    itHour2Second,
    itMinute2Second
};

// The year-month kinds keep Years in the first number and Months in the second, where the
// other kinds keep Days and Hours.
struct TFDSQLTimeInterval {
    std::int8_t Sign = 0; // negative: a negative interval
    TFDSQLTimeIntervalKind Kind = itUnknown;
    std::uint32_t Days = 0, Hours = 0, Minutes = 0, Seconds = 0, Fractions = 0;
    std::uint32_t &Years() { return Days; }
    std::uint32_t &Months() { return Hours; }
    std::uint32_t Years() const { return Days; }
    std::uint32_t Months() const { return Hours; }
};

// Row-buffer size of a fixed-size type; 0 for the text and byte types and for the types that
// carry no value.
std::uint32_t FDDataTypeSize(TFDDataType type);
bool FDDataTypeIsUnsigned(TFDDataType type);
// The integer types, sizes 1 to 8, signed or not (the parent-row reference among them).
bool FDDataTypeIsInteger(TFDDataType type);

// Integer values in their row-buffer form. Reading gives false for a type that is not an
// integer type or bytes of the wrong size.
std::string FDInt64ToValue(TFDDataType type, std::int64_t value);
bool FDValueToInt64(TFDDataType type, std::string_view bytes, std::int64_t &value);

} // namespace qn
