/*
 * Turns numbers, money and date-times into text and back, following a set of separators, names and
 * patterns. That set is read from the desktop's locale at first use, kept under a lock and
 * replaceable; the formatting and parsing functions take a set as an argument and do not touch the
 * shared one. Numbers with a pattern are first rounded as strings of decimal digits and then laid
 * out by formatNumber, whether they came from a double or from text. Date patterns are walked
 * letter by letter, with one level of nesting for the standard formats. Text that cannot be parsed
 * ends in EConvertError.
 */
#include "platform/text/FormatSettings.h"

#include <langinfo.h>
#include <locale.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/text/DateUtils.h"
#include "platform/Exceptions.h"
#include "platform/text/Text.h"

namespace qn {

namespace {

// Guards gSettings. Both accessors copy the whole set while holding it, so no caller keeps a
// reference into the shared value.
std::mutex gSettingsLock;
// Empty until the first FormatSettings or SetFormatSettings call; a set stored before any read
// means the locale is not consulted there.
std::optional<TFormatSettings> gSettings;

// strftime date and time patterns of a locale turned into the platform's pattern letters,
// the separators becoming the "/" and ":" placeholders.
std::string convertStrftime(std::string_view fmt, bool date, std::string &separator) {
    // One separator is kept for the whole pattern, the first found: "%d.%m.%Y" gives "dd/mm/yyyy"
    // with "." as separator. The caller passes `separator` empty and keeps its default if it stays
    // so.
    std::string out;
    for (std::size_t i = 0; i < fmt.size(); ++i) {
        const char c = fmt[i];
        if (c != '%' || i + 1 >= fmt.size()) {
            // Letters, digits and blanks stay as literal text; any other character counts as a
            // separator.
            if (std::isalnum(static_cast<unsigned char>(c)) || c == ' ') {
                out += c;
            } else {
                if (separator.empty())
                    separator = std::string(1, c);
                out += date ? '/' : ':';
            }
            continue;
        }
        switch (fmt[++i]) {
        case 'd':
            out += "dd";
            break;
        case 'e':
            out += "d";
            break;
        case 'm':
            out += "mm";
            break;
        case 'y':
            out += "yy";
            break;
        case 'Y':
            out += "yyyy";
            break;
        case 'D':
            out += "mm/dd/yy";
            separator = separator.empty() ? "/" : separator;
            break;
        case 'F':
            out += "yyyy/mm/dd";
            separator = separator.empty() ? "-" : separator;
            break;
        case 'H':
            out += "hh";
            break;
        // Same letters as for the 24-hour clock: formatDateTimeInto switches to 12 hours when it
        // finds an am/pm marker after the hour.
        case 'I':
            out += "hh";
            break;
        case 'M':
            // Minutes are "nn", since "mm" means the month unless it follows an hour.
            out += "nn";
            break;
        case 'S':
            out += "ss";
            break;
        case 'p':
            out += "ampm";
            break;
        case 'T':
            out += "hh:nn:ss";
            separator = separator.empty() ? ":" : separator;
            break;
        case 'R':
            out += "hh:nn";
            separator = separator.empty() ? ":" : separator;
            break;
        case 'r':
            out += "hh:nn:ss ampm";
            separator = separator.empty() ? ":" : separator;
            break;
        default:
            // An unknown conversion is dropped. In "%H:%M:%S %Z" this leaves a blank at the end,
            // which the Trim below removes.
            break;
        }
    }
    return Trim(out);
}

// A number rounded half away from zero to `decimals` decimals, starting from its decimal form
// with 15 significant digits (as the platform reads floats), so that 2.345 is taken as 2.345
// and not as the binary 2.34499999...
struct Decimal {
    // Cleared when the rounded number is zero, so no "-0.00" can appear.
    bool negative = false;
    std::string intDigits;  // no leading zeros; "0" for zero
    std::string fracDigits; // exactly `decimals` digits
};

Decimal roundDigits(bool negative, std::string digits, int point, int decimals);

// Writes the value as one digit, a point, 14 digits and an exponent, and hands the bare digits on.
// 2.345 becomes the digits 234500000000000 with the point after the first; at two decimals
// roundDigits keeps 234, sees the 5 and answers 2.35. Infinity and NaN throw, having no digits.
Decimal roundDecimal(double value, int decimals) {
    if (!std::isfinite(value))
        throw EConvertError("Invalid floating point value");
    const bool negative = std::signbit(value);
    char buf[64];
    // One byte is held back for the terminator that strchr and atoi need, since to_chars writes
    // none.
    const auto written = std::to_chars(buf, buf + sizeof buf - 1, std::fabs(value), std::chars_format::scientific, 14);
    *written.ptr = '\0';
    // buf: d.dddddddddddddde[+-]xx, with a point whatever the process locale
    std::string digits;
    digits += buf[0];
    digits.append(buf + 2, 14);
    const int exponent = std::atoi(std::strchr(buf, 'e') + 1);
    // Position of the decimal point within `digits`, possibly outside it.
    return roundDigits(negative, std::move(digits), exponent + 1, decimals);
}

// A plain decimal text ("-123.4500") rounded the same way, digit by digit.
Decimal roundDecimalText(std::string_view text, int decimals) {
    // Expects digits with at most one point after an optional sign; the characters are not checked
    // here. Unlike roundDecimal it keeps however many digits the text has. "-123.4500" becomes the
    // digits 1234500 with the point after the third.
    const bool negative = !text.empty() && text[0] == '-';
    if (!text.empty() && (text[0] == '-' || text[0] == '+'))
        text.remove_prefix(1);
    const std::size_t dot = text.find('.');
    const std::string_view whole = text.substr(0, dot);
    const std::string_view fraction = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
    return roundDigits(negative, std::string(whole) + std::string(fraction), static_cast<int>(whole.size()), decimals);
}

// `digits` with the decimal point after the first `point` of them (before them when negative),
// rounded half away from zero to `decimals` decimals.
Decimal roundDigits(bool negative, std::string digits, int point, int decimals) {
    Decimal d;
    d.negative = negative;
    // Pad so that every digit up to the rounding position and the one after it exist.
    int needed = point + decimals + 1;
    // A number below 0.1 has its point left of the digits, so zeros are put in front. 0.00123 at
    // four decimals arrives as 123... with point -2, becomes 00123... with point 0, keeps 0012 and
    // drops the 3.
    if (point < 0) {
        digits.insert(0, static_cast<std::size_t>(-point), '0');
        needed -= point;
        point = 0;
    }
    if (static_cast<int>(digits.size()) < needed)
        digits.append(static_cast<std::size_t>(needed) - digits.size(), '0');
    std::string kept = digits.substr(0, static_cast<std::size_t>(point + decimals));
    const bool roundUp = digits[static_cast<std::size_t>(point + decimals)] >= '5';
    // The carry runs left through the nines. If it passes the first digit, a 1 goes in front and
    // the point moves with it: 9.996 at two decimals keeps 999, turns to 000, then to 1000 with
    // the point after two digits, so 10.00. An empty `kept` takes the same way: 0.7 at no decimals
    // gives 1.
    if (roundUp) {
        int i = static_cast<int>(kept.size()) - 1;
        for (; i >= 0; --i) {
            if (kept[static_cast<std::size_t>(i)] == '9') {
                kept[static_cast<std::size_t>(i)] = '0';
            } else {
                ++kept[static_cast<std::size_t>(i)];
                break;
            }
        }
        if (i < 0) {
            kept.insert(0, 1, '1');
            ++point;
        }
    }
    d.intDigits = kept.substr(0, static_cast<std::size_t>(point));
    d.fracDigits = kept.substr(static_cast<std::size_t>(point));
    const auto nz = d.intDigits.find_first_not_of('0');
    d.intDigits = nz == std::string::npos ? "0" : d.intDigits.substr(nz);
    // A value that rounds to zero loses its sign: -0.004 at two decimals is 0.00.
    if (d.intDigits == "0" && d.fracDigits.find_first_not_of('0') == std::string::npos)
        d.negative = false;
    return d;
}

// Takes bare digits without sign or point. A separator follows a digit when the count of digits
// still to come is a multiple of three: 1234567 is split after the 1 and after the 4.
std::string groupThousands(const std::string &digits, const std::string &separator) {
    std::string out;
    const std::size_t n = digits.size();
    for (std::size_t i = 0; i < n; ++i) {
        out += digits[i];
        const std::size_t left = n - i - 1;
        if (left > 0 && left % 3 == 0)
            out += separator;
    }
    return out;
}

std::string pad2(int v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d", v);
    return buf;
}

// 0 = Sunday, for the day-name patterns.
int dayOfWeek(double value) {
    // Day 0 gives 6, a Saturday. The extra + 7 brings the negative remainder of a day before the
    // epoch back into 0 to 6, since the result indexes the name arrays.
    const auto days = static_cast<std::int64_t>(std::floor(value));
    // 30 December 1899 was a Saturday.
    return static_cast<int>(((days + 6) % 7 + 7) % 7);
}

void formatDateTimeInto(std::string &out, std::string_view pattern, double value, const TFormatSettings &fs, int depth);

} // namespace

// Starts from the default settings and overwrites a field when the locale has a usable value, so
// an empty string in the locale leaves the default. The locale is opened as an object of its own
// from the environment, which leaves the process locale alone. If it cannot be opened the "C"
// locale serves, and if that fails too the defaults are returned.
TFormatSettings LocaleFormatSettings() {
    TFormatSettings fs;
    locale_t loc = newlocale(LC_ALL_MASK, "", static_cast<locale_t>(nullptr));
    if (loc == static_cast<locale_t>(nullptr))
        loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    if (loc == static_cast<locale_t>(nullptr))
        return fs;
    auto text = [&](nl_item item) { return std::string(nl_langinfo_l(item, loc)); };
    // These items are one byte holding a number, not text. Read as signed, a byte of 255 becomes
    // -1, and the range checks below then leave the default in place.
    auto number = [&](nl_item item) { return static_cast<int>(static_cast<signed char>(*nl_langinfo_l(item, loc))); };
    if (auto v = text(RADIXCHAR); !v.empty())
        fs.DecimalSeparator = v;
    if (auto v = text(THOUSEP); !v.empty())
        fs.ThousandSeparator = v;
    if (auto v = text(CURRENCY_SYMBOL); !v.empty()) {
        fs.CurrencyString = v;
        const int precedes = number(P_CS_PRECEDES);
        const int space = number(P_SEP_BY_SPACE);
        // The format number is built from two choices: 0 or 1 for the symbol before or after the
        // number, plus 2 for a blank between them. A symbol after the number with a blank gives 3,
        // which FormatCurrency writes as number, blank, symbol.
        if (precedes >= 0 && space >= 0)
            fs.CurrencyFormat = (precedes ? 0 : 1) + (space ? 2 : 0);
        const int nPrecedes = number(N_CS_PRECEDES);
        const int nSpace = number(N_SEP_BY_SPACE);
        // All four choices put the minus sign in front: 9 and 1 have the symbol before the number,
        // 8 and 5 after it, with and without a blank.
        if (nPrecedes >= 0 && nSpace >= 0)
            fs.NegCurrFormat = nPrecedes ? (nSpace ? 9 : 1) : (nSpace ? 8 : 5);
        // Money values carry four decimals, so a larger count is not taken over.
        if (int digits = number(FRAC_DIGITS); digits >= 0 && digits <= 4)
            fs.CurrencyDecimals = digits;
    }
    std::string dateSep, timeSep;
    if (auto v = convertStrftime(text(D_FMT), true, dateSep); !v.empty())
        fs.ShortDateFormat = v;
    if (!dateSep.empty())
        fs.DateSeparator = dateSep;
    if (auto v = convertStrftime(text(T_FMT), false, timeSep); !v.empty())
        fs.LongTimeFormat = v;
    if (!timeSep.empty())
        fs.TimeSeparator = timeSep;
    if (auto v = text(AM_STR); !v.empty())
        fs.TimeAMString = v;
    if (auto v = text(PM_STR); !v.empty())
        fs.TimePMString = v;
    for (int i = 0; i < 12; ++i) {
        if (auto v = text(ABMON_1 + i); !v.empty())
            fs.ShortMonthNames[static_cast<std::size_t>(i)] = v;
        if (auto v = text(MON_1 + i); !v.empty())
            fs.LongMonthNames[static_cast<std::size_t>(i)] = v;
    }
    for (int i = 0; i < 7; ++i) {
        if (auto v = text(ABDAY_1 + i); !v.empty())
            fs.ShortDayNames[static_cast<std::size_t>(i)] = v;
        if (auto v = text(DAY_1 + i); !v.empty())
            fs.LongDayNames[static_cast<std::size_t>(i)] = v;
    }
    // Comes last, because the strings nl_langinfo_l points to belong to the locale object; text()
    // has copied them by now.
    freelocale(loc);
    return fs;
}

// The first call reads the locale while holding the lock, so threads that arrive together wait for
// one result. The answer is a copy and does not change when the settings are replaced later.
TFormatSettings FormatSettings() {
    std::lock_guard lock(gSettingsLock);
    if (!gSettings)
        gSettings = LocaleFormatSettings();
    return *gSettings;
}

void SetFormatSettings(const TFormatSettings &settings) {
    std::lock_guard lock(gSettingsLock);
    gSettings = settings;
}

// A money value is a whole number of ten-thousandths. Rounding to four decimals and joining the
// digits gives it directly: 12.34565 becomes 12 and 3457, so 123457. Values out of range throw
// EConvertError.
TCurrency CurrencyFromDouble(double value) {
    const Decimal d = roundDecimal(value, 4);
    const std::string all = d.intDigits + d.fracDigits;
    // 922337203685477.5807 is the largest money value.
    if (d.intDigits.size() > 15 || (d.intDigits.size() == 15 && d.intDigits > "922337203685477"))
        throw EConvertError(formatFloatGeneral(value) + " is not a valid currency value");
    // Cannot overflow: roundDecimal yields 15 significant digits, so with 15 digits before the
    // point the four after it are zeros, and the largest sum is 9223372036854770000.
    std::int64_t scaled = 0;
    for (char c : all)
        scaled = scaled * 10 + (c - '0');
    return TCurrency{d.negative ? -scaled : scaled};
}

// Exact as long as the scaled number fits a double's 53 bits; larger amounts may be rounded.
double CurrencyToDouble(TCurrency value) { return static_cast<double>(value.scaled) / 10000.0; }

// Works in whole numbers throughout, so no binary fraction can disturb the rounding. `decimals`
// outside 0 to 4 is pulled to the nearer end. `fs` supplies the separators, the symbol and the two
// layout numbers.
std::string FormatCurrency(TCurrency value, int decimals, const TFormatSettings &fs) {
    if (decimals < 0)
        decimals = 0;
    if (decimals > 4)
        decimals = 4;
    const bool negative = value.scaled < 0;
    // Magnitude as unsigned so that the smallest value does not overflow.
    std::uint64_t magnitude =
        negative ? 0 - static_cast<std::uint64_t>(value.scaled) : static_cast<std::uint64_t>(value.scaled);
    // How many ten-thousandths one step of the last shown decimal is worth: 100 for two decimals.
    // 12.3456 is 123456, which divides to 1234 with 56 left over; twice 56 reaches 100, so it
    // becomes 1235 and is shown as 12.35.
    std::uint64_t unit = 1;
    for (int i = decimals; i < 4; ++i)
        unit *= 10;
    std::uint64_t rounded = magnitude / unit;
    if (magnitude % unit * 2 >= unit)
        ++rounded; // half away from zero
    std::uint64_t scale = 1;
    for (int i = 0; i < decimals; ++i)
        scale *= 10;
    std::string number = groupThousands(std::to_string(rounded / scale), fs.ThousandSeparator);
    if (decimals > 0) {
        std::string frac = std::to_string(rounded % scale);
        // Puts back the leading zeros a number loses as text: a remainder of 5 at two decimals is
        // "05".
        frac.insert(0, static_cast<std::size_t>(decimals) - frac.size(), '0');
        number += fs.DecimalSeparator + frac;
    }
    const std::string &s = fs.CurrencyString;
    // A negative amount that rounds to zero is laid out as a positive one, without sign or
    // brackets.
    if (!negative || rounded == 0) {
        switch (fs.CurrencyFormat) {
        case 1:
            return number + s;
        case 2:
            return s + " " + number;
        case 3:
            return number + " " + s;
        default:
            return s + number;
        }
    }
    switch (fs.NegCurrFormat) {
    case 0:
        return "(" + s + number + ")";
    case 2:
        return s + "-" + number;
    case 3:
        return s + number + "-";
    case 4:
        return "(" + number + s + ")";
    case 5:
        return "-" + number + s;
    case 6:
        return number + "-" + s;
    case 7:
        return number + s + "-";
    case 8:
        return "-" + number + " " + s;
    case 9:
        return "-" + s + " " + number;
    case 10:
        return number + " " + s + "-";
    case 11:
        return s + " " + number + "-";
    case 12:
        return s + " -" + number;
    case 13:
        return number + "- " + s;
    case 14:
        return "(" + s + " " + number + ")";
    case 15:
        return "(" + number + " " + s + ")";
    // Covers layout 1 as well as numbers outside the list.
    default:
        return "-" + s + number;
    }
}

namespace {

// A number with a display pattern; `round` gives its digits rounded to a number of decimals.
template <class Round> std::string formatNumber(std::string_view pattern, const TFormatSettings &fs, Round round) {
    // Split into up to three sections, ignoring ";" inside quotes.
    std::vector<std::string_view> sections;
    // The sections are for positive, negative and zero numbers, in that order; further ones are
    // ignored. A quote left open runs to the end of the pattern, so a ";" after it does not split.
    std::size_t start = 0;
    char quote = 0;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        if (quote) {
            if (c == quote)
                quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == ';') {
            sections.push_back(pattern.substr(start, i - start));
            start = i + 1;
        }
    }
    // Added even when empty, so sections[0] exists for any pattern.
    sections.push_back(pattern.substr(start));

    auto analyse = [](std::string_view section, int &minInt, int &minFrac, int &maxFrac, bool &thousands,
                      std::size_t &first, std::size_t &last) {
        // Measures the number part of a section, which runs from `first` up to but not including
        // `last`. "#,##0.00" gives minInt 1, minFrac and maxFrac 2, thousands on, first 0 and last
        // 8. `first` stays npos when there is no digit placeholder, and a point or comma ahead of
        // the first placeholder does not count.
        minInt = minFrac = maxFrac = 0;
        thousands = false;
        first = std::string_view::npos;
        last = 0;
        bool afterPoint = false;
        char q = 0;
        for (std::size_t i = 0; i < section.size(); ++i) {
            const char c = section[i];
            if (q) {
                if (c == q)
                    q = 0;
                continue;
            }
            if (c == '"' || c == '\'') {
                q = c;
            } else if (c == '0' || c == '#') {
                if (first == std::string_view::npos)
                    first = i;
                last = i + 1;
                if (afterPoint) {
                    ++maxFrac;
                    if (c == '0')
                        minFrac = maxFrac;
                } else if (c == '0') {
                    ++minInt;
                }
            } else if (c == '.' && !afterPoint && first != std::string_view::npos) {
                afterPoint = true;
                last = i + 1;
            } else if (c == ',' && !afterPoint && first != std::string_view::npos) {
                thousands = true;
            }
        }
    };

    std::string_view section = sections[0];
    bool useSign = true;
    int minInt, minFrac, maxFrac;
    bool thousands;
    std::size_t first, last;
    analyse(section, minInt, minFrac, maxFrac, thousands, first, last);
    // Sign and zero are judged after rounding with the first section: 0.004 under "0.00" counts as
    // zero and takes the third section if there is one. An empty second or third section falls
    // back to the first.
    Decimal d = round(maxFrac);
    const bool isZero = d.intDigits == "0" && d.fracDigits.find_first_not_of('0') == std::string::npos;
    if (isZero && sections.size() >= 3 && !sections[2].empty()) {
        section = sections[2];
        useSign = false;
    } else if (d.negative && sections.size() >= 2 && !sections[1].empty()) {
        section = sections[1];
        // The section for negative numbers writes its own sign or brackets, so no minus is added.
        useSign = false;
    }
    // The sections are views into one pattern, so their start address tells them apart. Another
    // section may ask for a different number of decimals, hence the second measuring and rounding.
    if (section.data() != sections[0].data()) {
        analyse(section, minInt, minFrac, maxFrac, thousands, first, last);
        d = round(maxFrac);
    }

    // The text around the number, with quotes removed. Commas outside quotes are dropped, being
    // marks for thousands rather than text.
    auto literals = [](std::string_view part) {
        std::string out;
        char q = 0;
        for (char c : part) {
            if (q) {
                if (c == q)
                    q = 0;
                else
                    out += c;
            } else if (c == '"' || c == '\'') {
                q = c;
            } else if (c != ',') {
                out += c;
            }
        }
        return out;
    };

    // A section without digit placeholders prints its text alone, as with "none" in quotes for
    // zero.
    if (first == std::string_view::npos)
        return literals(section);

    // A zero before the point shows up only if the pattern has a "0" there: 0.5 is ".5" under
    // "#.##" and "0.5" under "0.##".
    std::string intPart = d.intDigits == "0" ? std::string() : d.intDigits;
    if (static_cast<int>(intPart.size()) < minInt)
        intPart.insert(0, static_cast<std::size_t>(minInt) - intPart.size(), '0');
    if (thousands)
        intPart = groupThousands(intPart, fs.ThousandSeparator);
    std::string frac = d.fracDigits;
    // Takes off trailing zeros down to the minimum: 1.5 under "0.0##" goes from 500 to 5.
    while (static_cast<int>(frac.size()) > minFrac && frac.back() == '0')
        frac.pop_back();
    std::string number = intPart;
    if (!frac.empty())
        number += fs.DecimalSeparator + frac;
    if (useSign && d.negative && !number.empty())
        number.insert(0, "-");
    // The whole stretch between the first and last placeholder is replaced by the number, so text
    // quoted inside it is not printed.
    return literals(section.substr(0, first)) + number + literals(section.substr(last));
}

} // namespace

std::string FormatFloat(std::string_view pattern, double value, const TFormatSettings &fs) {
    if (pattern.empty())
        return FloatToStr(value, fs);
    // formatNumber may round twice; starting from the original value both times keeps a rounded
    // result from being rounded again.
    return formatNumber(pattern, fs, [&](int decimals) { return roundDecimal(value, decimals); });
}

// For numbers held as decimal text, whose digits a double might not keep. With an empty pattern
// the digits pass through unrounded and the point alone is replaced.
std::string FormatDecimalText(std::string_view pattern, std::string_view text, const TFormatSettings &fs) {
    if (pattern.empty()) {
        std::string out(text);
        if (const std::size_t dot = out.find('.'); dot != std::string::npos)
            out.replace(dot, 1, fs.DecimalSeparator);
        return out;
    }
    return formatNumber(pattern, fs, [&](int decimals) { return roundDecimalText(text, decimals); });
}

namespace {

// Appends to `out`. `depth` is 0 for the caller's pattern and 1 for the standard formats it calls
// in; at depth 1 the letters that call in a format add nothing, so a short date format containing
// "c" cannot recurse without end.
void formatDateTimeInto(std::string &out, std::string_view pattern, double value, const TFormatSettings &fs,
                        int depth) {
    const DateParts p = DecodeDateTime(value);
    // Lets "mm" mean minutes right after an hour: "hh:mm" at 14:05 is 14:05, while "dd/mm" gives
    // the month. Separators, blanks and quoted text leave it set; the next date or time field
    // other than an hour clears it.
    bool lastWasHour = false;
    std::size_t i = 0;
    auto run = [&](char letter) {
        std::size_t n = 0;
        while (i + n < pattern.size() && std::tolower(static_cast<unsigned char>(pattern[i + n])) == letter)
            ++n;
        return n;
    };
    while (i < pattern.size()) {
        const char c = pattern[i];
        const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (c == '"' || c == '\'') {
            // Without a closing quote the rest of the pattern is literal text.
            const auto end = pattern.find(c, i + 1);
            out.append(pattern.substr(i + 1, end == std::string_view::npos ? std::string_view::npos : end - i - 1));
            i = end == std::string_view::npos ? pattern.size() : end + 1;
            continue;
        }
        if (c == '/') {
            out += fs.DateSeparator;
            ++i;
            continue;
        }
        if (c == ':') {
            out += fs.TimeSeparator;
            ++i;
            continue;
        }
        // Handled before the run count because the markers mix letters. "am/pm" and "a/p" write
        // fixed letters in the case of the pattern's "a", "ampm" writes the texts from the
        // settings, and any other "a" stands for itself.
        if (lower == 'a') {
            const std::string_view rest = pattern.substr(i);
            if (rest.size() >= 5 && SameText(rest.substr(0, 5), "am/pm")) {
                const bool pm = p.hour >= 12;
                out += std::isupper(static_cast<unsigned char>(c)) ? (pm ? "PM" : "AM") : (pm ? "pm" : "am");
                i += 5;
            } else if (rest.size() >= 3 && SameText(rest.substr(0, 3), "a/p")) {
                out += std::isupper(static_cast<unsigned char>(c)) ? (p.hour >= 12 ? "P" : "A")
                                                                   : (p.hour >= 12 ? "p" : "a");
                i += 3;
            } else if (rest.size() >= 4 && SameText(rest.substr(0, 4), "ampm")) {
                out += p.hour >= 12 ? fs.TimePMString : fs.TimeAMString;
                i += 4;
            } else {
                out += c;
                ++i;
            }
            continue;
        }
        const std::size_t n = run(lower);
        switch (lower) {
        case 'c':
            if (depth == 0) {
                formatDateTimeInto(out, fs.ShortDateFormat, value, fs, 1);
                // At exactly midnight "c" shows the date alone.
                if (p.hour || p.minute || p.second || p.msec) {
                    out += ' ';
                    formatDateTimeInto(out, fs.LongTimeFormat, value, fs, 1);
                }
            }
            i += 1;
            continue;
        case 'y':
            // One or two letters give the last two digits, 2005 as "05"; more give the full year.
            out += n <= 2 ? pad2(p.year % 100) : std::to_string(p.year);
            break;
        case 'm':
            if (lastWasHour && n <= 2) {
                out += n == 1 ? std::to_string(p.minute) : pad2(p.minute);
            } else if (n == 1) {
                out += std::to_string(p.month);
            } else if (n == 2) {
                out += pad2(p.month);
            } else if (n == 3) {
                out += fs.ShortMonthNames[static_cast<std::size_t>(p.month - 1)];
            } else {
                out += fs.LongMonthNames[static_cast<std::size_t>(p.month - 1)];
            }
            break;
        case 'd':
            if (n == 1) {
                out += std::to_string(p.day);
            } else if (n == 2) {
                out += pad2(p.day);
            } else if (n == 3) {
                out += fs.ShortDayNames[static_cast<std::size_t>(dayOfWeek(value))];
            } else if (n == 4) {
                out += fs.LongDayNames[static_cast<std::size_t>(dayOfWeek(value))];
            } else if (depth == 0) {
                formatDateTimeInto(out, fs.ShortDateFormat, value, fs, 1);
            }
            break;
        case 'h': {
            int hour = p.hour;
            // With an am/pm marker later in the pattern the hour is on the 12-hour clock.
            const std::string rest = AsciiLower(pattern.substr(i));
            if (rest.find("am/pm") != std::string::npos || rest.find("a/p") != std::string::npos ||
                rest.find("ampm") != std::string::npos) {
                // Hours 0 and 12 both become 12, and 13 becomes 1.
                hour %= 12;
                if (hour == 0)
                    hour = 12;
            }
            out += n == 1 ? std::to_string(hour) : pad2(hour);
            i += n;
            lastWasHour = true;
            continue;
        }
        case 'n':
            out += n == 1 ? std::to_string(p.minute) : pad2(p.minute);
            break;
        case 's':
            out += n == 1 ? std::to_string(p.second) : pad2(p.second);
            break;
        case 'z': {
            char buf[8];
            // Three or more letters pad to three digits, 7 as "007"; fewer print it as "7".
            std::snprintf(buf, sizeof buf, n >= 3 ? "%03d" : "%d", p.msec);
            out += buf;
            break;
        }
        case 't':
            if (depth == 0)
                formatDateTimeInto(out, fs.LongTimeFormat, value, fs, 1);
            break;
        default:
            // Moves on by one character rather than by the run, because the run ignores case and
            // "Xx" must keep both letters as written.
            out += c;
            ++i;
            continue;
        }
        i += n;
        lastWasHour = false;
    }
}

} // namespace

std::string FormatDateTime(std::string_view pattern, double value, const TFormatSettings &settings) {
    std::string out;
    formatDateTimeInto(out, pattern.empty() ? std::string_view("c") : pattern, value, settings, 0);
    return out;
}

// The general form has a point, which is exchanged afterwards; no thousands separators are put in.
std::string FloatToStr(double value, const TFormatSettings &settings) {
    std::string text = formatFloatGeneral(value);
    if (settings.DecimalSeparator != ".")
        text = ReplaceAll(text, ".", settings.DecimalSeparator);
    return text;
}

// The separator from the settings is turned into a point, so under "," both "1,5" and "1.5" are
// read as 1.5. Thousands separators are not removed.
double StrToFloat(std::string_view text, const TFormatSettings &settings) {
    std::string t = Trim(text);
    if (settings.DecimalSeparator != ".")
        t = ReplaceAll(t, settings.DecimalSeparator, ".");
    // from_chars reads a point whatever the process locale, which GTK sets from the desktop.
    const char *begin = t.c_str();
    const char *end = begin + t.size();
    // from_chars does not accept a leading plus sign.
    if (begin != end && *begin == '+')
        ++begin;
    double v = 0;
    const auto r = std::from_chars(begin, end, v);
    // Trailing characters fail through r.ptr, and "inf" or "nan", which from_chars accepts,
    // through isfinite.
    if (t.empty() || r.ec != std::errc() || r.ptr != end || !std::isfinite(v))
        throw EConvertError("'" + std::string(text) + "' is not a valid floating point value");
    return v;
}

std::int64_t StrToInt64(std::string_view text) {
    const std::string t = Trim(text);
    const char *begin = t.c_str();
    char *end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would
    // otherwise reject a good number.
    errno = 0;
    const long long v = t.empty() ? 0 : std::strtoll(begin, &end, 10);
    if (t.empty() || end != begin + t.size() || errno == ERANGE)
        throw EConvertError("'" + std::string(text) + "' is not a valid integer value");
    return v;
}

// Reads the date in the order of the short date format, then an optional time on the 24-hour
// clock. Any mismatch throws EConvertError quoting the text as it was passed in.
double StrToDateTime(std::string_view text, const TFormatSettings &settings) {
    auto fail = [&]() { return EConvertError("'" + std::string(text) + "' is not a valid date and time"); };
    // Order of the date parts as the short date format names them.
    std::string order;
    // Keeps the first appearance of each letter, so "dd/mm/yyyy" becomes "dmy". A format lacking
    // one of them falls back to month, day, year.
    for (char c : AsciiLower(settings.ShortDateFormat))
        if ((c == 'd' || c == 'm' || c == 'y') && order.find(c) == std::string::npos)
            order += c;
    if (order.size() != 3)
        order = "mdy";
    const std::string t = Trim(text);
    std::size_t pos = 0;
    auto readNumber = [&](int &out) {
        std::size_t n = 0;
        while (pos + n < t.size() && std::isdigit(static_cast<unsigned char>(t[pos + n])))
            ++n;
        // Four digits at most, which keeps stoi within range and refuses a date run together such
        // as 20240131.
        if (n == 0 || n > 4)
            return false;
        out = std::stoi(t.substr(pos, n));
        pos += n;
        return true;
    };
    auto expect = [&](const std::string &sep) {
        if (t.compare(pos, sep.size(), sep) != 0)
            return false;
        pos += sep.size();
        return true;
    };
    int parts[3] = {0, 0, 0};
    std::size_t yearDigits = 0;
    for (int k = 0; k < 3; ++k) {
        if (k > 0 && !expect(settings.DateSeparator))
            throw fail();
        const std::size_t before = pos;
        if (!readNumber(parts[k]))
            throw fail();
        // The count of digits typed matters, not the value: "24" is completed to a century below,
        // "0024" stays the year 24.
        if (order[static_cast<std::size_t>(k)] == 'y')
            yearDigits = pos - before;
    }
    DateParts p;
    for (int k = 0; k < 3; ++k) {
        switch (order[static_cast<std::size_t>(k)]) {
        case 'd':
            p.day = parts[k];
            break;
        case 'm':
            p.month = parts[k];
            break;
        default:
            p.year = parts[k];
            break;
        }
    }
    // 49 becomes 2049 and 50 becomes 1950.
    if (yearDigits <= 2)
        p.year += p.year < 50 ? 2000 : 1900;
    p.hour = p.minute = p.second = p.msec = 0;
    // A date alone means midnight. After a blank, hour and minute are required.
    if (pos < t.size()) {
        if (t[pos] != ' ')
            throw fail();
        while (pos < t.size() && t[pos] == ' ')
            ++pos;
        if (!readNumber(p.hour) || !expect(settings.TimeSeparator) || !readNumber(p.minute))
            throw fail();
        // Seconds may be left out, but a separator must be followed by a number. If something else
        // stands here, expect leaves the position alone and the end check below refuses the text.
        if (pos < t.size() && expect(settings.TimeSeparator) && !readNumber(p.second))
            throw fail();
        if (pos < t.size() && t[pos] == '.') {
            ++pos;
            if (!readNumber(p.msec))
                throw fail();
        }
        if (pos != t.size())
            throw fail();
    }
    // The readers let through numbers up to 9999, so the ranges are checked here, before
    // EncodeDateTime would throw with a message that lacks the text.
    if (!IsValidDate(p.year, p.month, p.day) || !IsValidTime(p.hour, p.minute, p.second, p.msec))
        throw fail();
    return EncodeDateTime(p);
}

} // namespace qn
