/*
 * Maps a column data type to the bytes its value takes and tells which types are unsigned; both
 * are plain lookups without state.
 */
#include "platform/FDDataTypes.h"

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
        // Follows the platform's long double, so the size can differ between targets.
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
        // No fixed size is known here; a caller must not take 0 for a real width.
        return 0;
    }
}

bool FDDataTypeIsUnsigned(TFDDataType type) {
    return type == dtByte || type == dtUInt16 || type == dtUInt32 || type == dtUInt64 || type == dtParentRowRef;
}

} // namespace qn
