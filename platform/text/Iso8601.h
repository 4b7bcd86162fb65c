#pragma once
// ISO 8601 texts of day-count date-times. No local time zone is ever applied: a value is
// written as it stands and marked "Z", and an explicit offset in a text read is taken out.

#include <string>
#include <string_view>

namespace qn {

// "yyyy-mm-ddThh:nn:ss.zzzZ", milliseconds rounded.
std::string DateTimeToISO8601(double value);

// Reads "yyyy-mm-dd" or "yyyymmdd", optionally followed by "T" and "hh", "hh:mm", "hh:mm:ss"
// or "hh:mm:ss.fff" (any number of fraction digits, "," allowed for "."), or their forms
// without colons, then optionally "Z", "+hh", "+hh:mm" or "+hhmm" (or "-"). Throws
// EConvertError naming the text when it is none of these.
double ISO8601ToDateTime(std::string_view text);

} // namespace qn
