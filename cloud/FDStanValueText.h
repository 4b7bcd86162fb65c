#pragma once
// Column data types of the table document, how a value of each type is held in a row buffer,
// and the text each value travels as. Texts always use "." as the decimal separator, whatever
// the locale.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/data/FDDataTypes.h"
#include "platform/text/TypeInfo.h"

namespace qn {

// --- Conversion routines. `size` is 1, 2, 4 or 8. -----------------------------------------

std::string FDInt2Str(const void *buffer, int size, bool isUnsigned);
// Blanks around the digits are skipped; out of range, or "-" for an unsigned size: error 43.
void FDStr2Int(std::string_view text, void *buffer, int size, bool isUnsigned);

// Significant digits: 0 means 18. Non-finite values have no text and raise EConvertError.
std::string FDFloat2Str(long double value, char separator = '.', int precision = 18);
long double FDStr2Float(std::string_view text, char separator = '.');
// Stores as single (4), double (8) or extended (16) by size.
void FDStr2Float(std::string_view text, void *buffer, int size, char separator = '.');

std::string FDCurr2Str(std::int64_t scaled, char separator = '.');
std::int64_t FDStr2Curr(std::string_view text, char separator = '.');

std::string FDBCD2Str(const TFDBcd &value, char separator = '.');
TFDBcd FDStr2BCD(std::string_view text, char separator = '.');

std::string FDBin2Hex(const void *bytes, std::size_t count);
// Half the number of digits; an odd last digit is ignored; a non-hex digit raises EConvertError.
std::string FDHex2Bin(std::string_view text);

std::string FDGUID2Str(const TGUID &guid);
TGUID FDStr2GUID(std::string_view text);

// Day numbers count from 0001-01-01 as day 1; date-times are milliseconds on that scale.
std::int32_t FDSQLTimeStamp2Time(const TFDSQLTimeStamp &ts);
TFDSQLTimeStamp FDTime2SQLTimeStamp(std::int32_t msecs);
double FDTime2DateTime(std::int32_t msecs);
std::int32_t FDSQLTimeStamp2Date(const TFDSQLTimeStamp &ts);
TFDSQLTimeStamp FDDate2SQLTimeStamp(std::int32_t dayNumber);
double FDSQLTimeStamp2MSecs(const TFDSQLTimeStamp &ts);
TFDSQLTimeStamp FDMSecs2SQLTimeStamp(double msecs);
// The program's day counts (since 1899-12-30) to and from the millisecond scale.
double FDDateTime2MSecs(double dateTime);
double FDMSecs2DateTime(double msecs);

std::string FDDateTime2Str(double msecs);
double FDStr2DateTime(std::string_view text);
std::string FDDateTimeStamp2Str(const TFDSQLTimeStamp &ts);
TFDSQLTimeStamp FDStr2DateTimeStamp(std::string_view text);
std::string FDDate2Str(std::int32_t dayNumber);
std::int32_t FDStr2Date(std::string_view text);
std::string FDTime2Str(std::int32_t msecs);
std::int32_t FDStr2Time(std::string_view text);

std::string FDInterval2Str(const TFDSQLTimeInterval &value);
// A text without "P" or with components in no valid combination: error 716.
TFDSQLTimeInterval FDStr2Interval(std::string_view text);

// --- Column values ----------------------------------------------------------------------
// Text and byte types hold their bytes with `length` counting them; text is UTF-8 (the ANSI
// types share it: the program's single-byte code page is UTF-8).

// The text of a value; false when the type has no text in the document.
bool FDValueToText(TFDDataType type, const void *buffer, std::uint32_t length, std::string &text, bool &quoted);

// Where a value read back is put: fixed-size values into `fixed` (at least FDValueMaxFixedSize
// bytes, suitably aligned), byte values into `bytes`.
inline constexpr std::size_t FDValueMaxFixedSize = 48;
struct TFDValueBuffer {
    alignas(16) unsigned char fixed[FDValueMaxFixedSize];
    std::string bytes;
};
// Converts the text of a present value; `buffer`/`length` then point to the value (into `out`,
// or into `text` itself for the text types).
void FDTextToValue(TFDDataType type, std::string_view text, bool isTrueLiteral, TFDValueBuffer &out,
                   const void *&buffer, std::uint32_t &length);

} // namespace qn
