#pragma once
// Locale-dependent formatting of numbers, money and dates, as the platform's format settings
// give it. The process-wide settings are read as a copy: code that needs other separators or
// another currency symbol changes its own copy, never the shared one, because several threads
// format at the same time.

#include <array>
#include <string>
#include <string_view>

#include "platform/text/TypeInfo.h"

namespace qn {

struct TFormatSettings {
    std::string CurrencyString = "$";
    // Position of the symbol: 0 "$1", 1 "1$", 2 "$ 1", 3 "1 $".
    int CurrencyFormat = 0;
    // Negative money, the platform's 16 forms: 0 "($1)", 1 "-$1", 2 "$-1", 3 "$1-", 4 "(1$)",
    // 5 "-1$", 6 "1-$", 7 "1$-", 8 "-1 $", 9 "-$ 1", 10 "1 $-", 11 "$ 1-", 12 "$ -1",
    // 13 "1- $", 14 "($ 1)", 15 "(1 $)".
    int NegCurrFormat = 1;
    int CurrencyDecimals = 2;
    // Separators are texts because a locale's may take more than one byte of UTF-8.
    std::string ThousandSeparator = ",";
    std::string DecimalSeparator = ".";
    std::string DateSeparator = "/";
    std::string TimeSeparator = ":";
    std::string ShortDateFormat = "mm/dd/yyyy";
    std::string LongTimeFormat = "hh:nn:ss";
    std::string TimeAMString = "AM";
    std::string TimePMString = "PM";
    std::array<std::string, 12> ShortMonthNames{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::array<std::string, 12> LongMonthNames{"January", "February", "March",     "April",   "May",      "June",
                                               "July",    "August",   "September", "October", "November", "December"};
    std::array<std::string, 7> ShortDayNames{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    std::array<std::string, 7> LongDayNames{"Sunday",   "Monday", "Tuesday", "Wednesday",
                                            "Thursday", "Friday", "Saturday"};
};

// The settings of the process's locale (LC_ALL / LANG of the environment); fields the locale
// leaves empty keep the defaults above.
TFormatSettings LocaleFormatSettings();

// A copy of the process-wide settings (taken from the locale on first use).
TFormatSettings FormatSettings();
// Replaces the process-wide settings; meant for start-up and for tests that pin a format.
void SetFormatSettings(const TFormatSettings &settings);

// Money from a float, rounded half away from zero to the four decimals of TCurrency; throws
// EConvertError outside its range.
TCurrency CurrencyFromDouble(double value);
double CurrencyToDouble(TCurrency value);

// Money in the settings' currency format with `decimals` decimals (0..4), rounded half away
// from zero: 1234.5 with "," and "." and an empty symbol gives "1,234.50".
std::string FormatCurrency(TCurrency value, int decimals, const TFormatSettings &settings);

// A float with a display pattern of the platform: sections "positive;negative;zero", digit
// placeholders "0" and "#", "." for the decimal point, "," anywhere before it for thousand
// separators, quoted literals; other characters are copied. Rounds half away from zero.
// An empty pattern gives the general 15-digit form.
std::string FormatFloat(std::string_view pattern, double value, const TFormatSettings &settings);
// The same for a number given exactly as plain decimal text ("-1234567890123456.78", "." before
// the decimals), so that no digit is lost to a float.
std::string FormatDecimalText(std::string_view pattern, std::string_view text, const TFormatSettings &settings);

// A date-time with a display pattern of the platform: c, d, dd, ddd, dddd, ddddd, m, mm, mmm,
// mmmm, yy, yyyy, h, hh, n, nn, s, ss, z, zzz, am/pm, a/p, "/" (date separator), ":" (time
// separator), quoted literals; letters are matched ignoring case and "m" right after an hour
// means minutes.
std::string FormatDateTime(std::string_view pattern, double value, const TFormatSettings &settings);

// A float in the general form with the settings' decimal separator.
std::string FloatToStr(double value, const TFormatSettings &settings);
// Text to float, accepting the settings' decimal separator; throws EConvertError.
double StrToFloat(std::string_view text, const TFormatSettings &settings);
// Decimal text to integer; throws EConvertError.
std::int64_t StrToInt64(std::string_view text);
// Date (and optional time) text read by the order of day, month and year in the settings'
// short date format, with their date and time separators; throws EConvertError.
double StrToDateTime(std::string_view text, const TFormatSettings &settings);

} // namespace qn
