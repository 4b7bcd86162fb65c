/*
 * Defines the kinds a dataset field can have and the reflection data that gives each kind its
 * name. The enumerators take their ordinals from their position, 0 for ftUnknown up to 51 for
 * ftSingle, and the describer holds a separate list of strings in the same order. Nothing ties the
 * two together at compile time, so a change to one has to be made by hand in the other.
 */
#pragma once
// The data kinds of dataset fields, in the order and with the ordinals the cloud's dataset
// descriptions use (they are stored by name in JSON).

#include <cstdint>

#include "platform/text/TypeInfo.h"

namespace qn {

// Without explicit values, a kind inserted or removed before the end renumbers all that follow it.
enum class TFieldType : std::uint8_t {
    ftUnknown,
    ftString,
    ftSmallint,
    ftInteger,
    ftWord,
    ftBoolean,
    ftFloat,
    ftCurrency,
    ftBCD,
    ftDate,
    ftTime,
    ftDateTime,
    ftBytes,
    ftVarBytes,
    ftAutoInc,
    ftBlob,
    ftMemo,
    ftGraphic,
    ftFmtMemo,
    ftParadoxOle,
    ftDBaseOle,
    ftTypedBinary,
    ftCursor,
    ftFixedChar,
    ftWideString,
    ftLargeint,
    ftADT,
    ftArray,
    ftReference,
    ftDataSet,
    ftOraBlob,
    ftOraClob,
    ftVariant,
    ftInterface,
    ftIDispatch,
    ftGuid,
    ftTimeStamp,
    ftFMTBcd,
    ftFixedWideChar,
    ftWideMemo,
    ftOraTimeStamp,
    ftOraInterval,
    ftLongWord,
    ftShortint,
    ftByte,
    ftExtended,
    ftConnection,
    ftParams,
    ftStream,
    ftTimeStampOffset,
    ftObject,
    ftSingle
};

// Spelled out rather than generated: the names are a stored format.
template <> struct TypeDescriber<TFieldType> {
    static TypeInfo describe() {
        auto t = detail::baseInfo<TFieldType>("TFieldType", TypeKind::Enum);
        // Position is the only link to the enum: ftLargeint has ordinal 25 and its name is at
        // index 25 here. A missing or swapped entry would still compile, but would pair kinds with
        // the wrong names.
        t.enumNames = {
            "ftUnknown",    "ftString",          "ftSmallint",      "ftInteger",     "ftWord",         "ftBoolean",
            "ftFloat",      "ftCurrency",        "ftBCD",           "ftDate",        "ftTime",         "ftDateTime",
            "ftBytes",      "ftVarBytes",        "ftAutoInc",       "ftBlob",        "ftMemo",         "ftGraphic",
            "ftFmtMemo",    "ftParadoxOle",      "ftDBaseOle",      "ftTypedBinary", "ftCursor",       "ftFixedChar",
            "ftWideString", "ftLargeint",        "ftADT",           "ftArray",       "ftReference",    "ftDataSet",
            "ftOraBlob",    "ftOraClob",         "ftVariant",       "ftInterface",   "ftIDispatch",    "ftGuid",
            "ftTimeStamp",  "ftFMTBcd",          "ftFixedWideChar", "ftWideMemo",    "ftOraTimeStamp", "ftOraInterval",
            "ftLongWord",   "ftShortint",        "ftByte",          "ftExtended",    "ftConnection",   "ftParams",
            "ftStream",     "ftTimeStampOffset", "ftObject",        "ftSingle"};
        return t;
    }
};

} // namespace qn
