/*
 * Converts integers between a 64-bit number and the row-buffer bytes of a column type, and
 * classifies the types for that purpose. The width table, the signedness test and the integer test
 * drive both conversions, so the three must agree on each integer type. Bytes are copied in the
 * host's own order, so a stored value reads back correctly only under the same byte order.
 */
#include "platform/data/FDDataTypes.h"

#include <cstring>

namespace qn {

std::uint32_t FDDataTypeSize(TFDDataType type) {
    switch (type) {
    case dtBoolean:
    case dtInt16:
    case dtUInt16:
        return 2;
    case dtSByte:
    case dtByte:
        return 1;
    case dtInt32:
    case dtUInt32:
    case dtParentRowRef:
    case dtSingle:
    case dtDate:
    case dtTime:
        return 4;
    case dtInt64:
    case dtUInt64:
    case dtDouble:
    case dtCurrency:
    case dtDateTime:
        return 8;
    case dtExtended:
        return sizeof(long double);
    case dtBCD:
    case dtFmtBCD:
        return sizeof(TFDBcd);
    case dtDateTimeStamp:
        return sizeof(TFDSQLTimeStamp);
    case dtTimeIntervalFull:
    case dtTimeIntervalYM:
    case dtTimeIntervalDS:
        return sizeof(TFDSQLTimeInterval);
    case dtGUID:
        return sizeof(TGUID);
    default:
        return 0;
    }
}

bool FDDataTypeIsUnsigned(TFDDataType type) {
    return type == dtByte || type == dtUInt16 || type == dtUInt32 || type == dtUInt64 || type == dtParentRowRef;
}

bool FDDataTypeIsInteger(TFDDataType type) {
    switch (type) {
    case dtSByte:
    case dtInt16:
    case dtInt32:
    case dtInt64:
    case dtByte:
    case dtUInt16:
    case dtUInt32:
    case dtUInt64:
    case dtParentRowRef:
        return true;
    default:
        return false;
    }
}

namespace {
template <class T> std::string bytesOf(T v) { return std::string(reinterpret_cast<const char *>(&v), sizeof v); }
template <class T> T fromBytes(std::string_view b) {
    T v;
    std::memcpy(&v, b.data(), sizeof v);
    return v;
}
} // namespace

// The value is cut to the low bytes of the type with no range check: 300 stored as dtByte becomes
// 44. A non-integer type gives an empty string.
std::string FDInt64ToValue(TFDDataType type, std::int64_t value) {
    const bool isUnsigned = FDDataTypeIsUnsigned(type);
    switch (FDDataTypeIsInteger(type) ? FDDataTypeSize(type) : 0) {
    case 1:
        return isUnsigned ? bytesOf(static_cast<std::uint8_t>(value)) : bytesOf(static_cast<std::int8_t>(value));
    case 2:
        return isUnsigned ? bytesOf(static_cast<std::uint16_t>(value)) : bytesOf(static_cast<std::int16_t>(value));
    case 4:
        return isUnsigned ? bytesOf(static_cast<std::uint32_t>(value)) : bytesOf(static_cast<std::int32_t>(value));
    case 8:
        return bytesOf(value);
    default:
        return {};
    }
}

// The size test comes first because fromBytes copies sizeof(T) bytes without looking at the
// length. On false the output argument keeps its earlier value.
bool FDValueToInt64(TFDDataType type, std::string_view bytes, std::int64_t &value) {
    if (!FDDataTypeIsInteger(type) || bytes.size() != FDDataTypeSize(type))
        return false;
    const bool isUnsigned = FDDataTypeIsUnsigned(type);
    switch (bytes.size()) {
    case 1:
        value = isUnsigned ? fromBytes<std::uint8_t>(bytes) : fromBytes<std::int8_t>(bytes);
        break;
    case 2:
        value = isUnsigned ? fromBytes<std::uint16_t>(bytes) : fromBytes<std::int16_t>(bytes);
        break;
    case 4:
        // The cast keeps the conditional from taking the unsigned 32-bit type for both branches,
        // which would turn a dtInt32 of -1 into 4294967295.
        value =
            isUnsigned ? static_cast<std::int64_t>(fromBytes<std::uint32_t>(bytes)) : fromBytes<std::int32_t>(bytes);
        break;
    default:
        value = fromBytes<std::int64_t>(bytes);
        break;
    }
    return true;
}

} // namespace qn
