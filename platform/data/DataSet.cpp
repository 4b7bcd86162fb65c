/*
 * Converts values between the forms a field can hold, and runs the record cursor and edit cycle of
 * a dataset over storage reached through its Internal... methods. FieldValueOf is the gate for
 * incoming values: TField::SetValue and the key search both pass through it, so stored values and
 * searched values have the same variant alternative and can be compared directly. TDecimal carries
 * exact decimal numbers, as a 128-bit integer and a count of decimals. While a record is edited or
 * inserted, fields read and write buffer_, and Post hands that buffer to the storage; otherwise
 * reads go to the row at position_. Moves post pending changes first, ask a before-hook that may
 * cancel by throwing EAbort, change the cursor flags, then recalculate fields and tell followers
 * before the after-hook runs.
 */
#include "platform/data/DataSet.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "platform/text/FormatSettings.h"
#include "platform/text/Text.h"

namespace qn {

using enum TFieldType;

bool IsBlobFieldType(TFieldType t) {
    switch (t) {
    case ftBlob:
    case ftMemo:
    case ftGraphic:
    case ftFmtMemo:
    case ftWideMemo:
    case ftOraBlob:
    case ftOraClob:
    case ftTypedBinary:
        return true;
    default:
        return false;
    }
}

// The memo types are blobs and strings at once, so a caller that treats the two differently has to
// choose which test comes first. GUID and variant fields are carried as text too.
bool IsStringFieldType(TFieldType t) {
    switch (t) {
    case ftString:
    case ftFixedChar:
    case ftWideString:
    case ftFixedWideChar:
    case ftMemo:
    case ftWideMemo:
    case ftFmtMemo:
    case ftGuid:
    case ftVariant:
        return true;
    default:
        return false;
    }
}

bool IsIntegerFieldType(TFieldType t) {
    switch (t) {
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftAutoInc:
    case ftLargeint:
    case ftLongWord:
    case ftShortint:
    case ftByte:
        return true;
    default:
        return false;
    }
}

// BCD types count as float here, so code that must keep their digits exact tests IsBcdFieldType
// first, as FieldValueOf does.
bool IsFloatFieldType(TFieldType t) {
    return t == ftFloat || t == ftExtended || t == ftSingle || t == ftBCD || t == ftFMTBcd;
}

bool IsBcdFieldType(TFieldType t) { return t == ftBCD || t == ftFMTBcd; }

bool IsNumericFieldType(TFieldType t) { return IsIntegerFieldType(t) || IsFloatFieldType(t) || t == ftCurrency; }

bool IsDateTimeFieldType(TFieldType t) { return t == ftDate || t == ftTime || t == ftDateTime || t == ftTimeStamp; }

bool HasDisplayFormat(TFieldType t) { return IsNumericFieldType(t) || IsDateTimeFieldType(t); }

// ---- TDecimal -------------------------------------------------------------------------------

namespace {

using Wide = TDecimal::Int;
using UWide = unsigned __int128;

// 10^38 is the largest power of ten within 128 signed bits.
constexpr int kWideDigits = 38;

// The caller keeps n at or below kWideDigits, since 10^39 would overflow; an n of zero or less
// gives 1.
Wide pow10Wide(int n) {
    Wide r = 1;
    while (n-- > 0)
        r *= 10;
    return r;
}

bool fitsInt64(Wide v) {
    return v >= std::numeric_limits<std::int64_t>::min() && v <= std::numeric_limits<std::int64_t>::max();
}

// x * 10^n; none when that leaves 128 bits.
std::optional<Wide> scaledUp(Wide x, int n) {
    // Zero stays zero at whatever scale, so it is let through before the digit limit is tested.
    if (x == 0 || n <= 0)
        return x;
    // A non-zero number times 10^39 or more cannot fit, and pow10Wide itself would overflow on the
    // way.
    if (n > kWideDigits)
        return std::nullopt;
    Wide r;
    if (__builtin_mul_overflow(x, pow10Wide(n), &r))
        return std::nullopt;
    return r;
}

int sign(Wide v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

// -1, 0 or 1 as a is below, equal to or above b, by their numbers. The one with fewer decimals
// is brought to the other's scale; when that leaves 128 bits its magnitude is beyond every
// value of the other's scale, so its sign decides.
int compareDecimals(const TDecimal &a, const TDecimal &b) {
    if (a.Scale == b.Scale)
        return a.Unscaled < b.Unscaled ? -1 : (b.Unscaled < a.Unscaled ? 1 : 0);
    const bool aFewer = a.Scale < b.Scale;
    const TDecimal &fewer = aFewer ? a : b;
    const TDecimal &more = aFewer ? b : a;
    // Comparing 1.5 (15, one decimal) with 1.45 (145, two decimals) scales 15 up by one digit to
    // 150, which is above 145. Scaling up loses nothing, whereas bringing the longer number down
    // would round it.
    const std::optional<Wide> up = scaledUp(fewer.Unscaled, more.Scale - fewer.Scale);
    const int c = up ? (*up < more.Unscaled ? -1 : (more.Unscaled < *up ? 1 : 0)) : sign(fewer.Unscaled);
    // c tells how the number with fewer decimals compares with the other, so it is turned round
    // when that number is b.
    return aFewer ? c : -c;
}

} // namespace

double TDecimal::ToDouble() const {
    // A whole number in 64 bits needs no detour through text, as the cast already rounds to the
    // nearest double.
    if (Scale == 0 && fitsInt64(Unscaled))
        return static_cast<double>(static_cast<std::int64_t>(Unscaled));
    // Through the exact text, so the result is the double nearest the number itself.
    const std::string text = ToString();
    double d = 0;
    // from_chars reads a point whatever the locale, so the text is made without passing the
    // locale's separator.
    std::from_chars(text.data(), text.data() + text.size(), d);
    return d;
}

std::string TDecimal::ToString(std::string_view separator) const {
    const bool negative = Unscaled < 0;
    // Unsigned, so that the smallest value keeps its digits.
    UWide magnitude = negative ? UWide(0) - static_cast<UWide>(Unscaled) : static_cast<UWide>(Unscaled);
    std::string digits;
    // The body runs at least once, so zero yields the digit 0 and not an empty text.
    do {
        digits += static_cast<char>('0' + static_cast<int>(magnitude % 10));
        magnitude /= 10;
    } while (magnitude != 0);
    std::reverse(digits.begin(), digits.end());
    if (Scale > 0) {
        const auto decimals = static_cast<std::size_t>(Scale);
        // Zeros are added until one digit stands before the separator. An Unscaled of 5 with Scale
        // 3 has one digit, gets three zeros to become 0005, and ends as 0.005.
        if (digits.size() <= decimals)
            digits.insert(0, decimals + 1 - digits.size(), '0');
        digits.insert(digits.size() - decimals, separator);
    }
    return negative ? "-" + digits : digits;
}

// Reads an optional sign, digits, and optionally the separator with at least one digit after it;
// blanks, exponents and group separators give none. The scale is the number of digits after the
// separator, so "1.50" becomes 150 with scale 2, keeping its trailing zero. ".5" is accepted and
// "5." is not. With an empty separator no fraction is looked for.
std::optional<TDecimal> TDecimal::Parse(std::string_view text, std::string_view separator) {
    bool negative = false;
    if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    std::string_view whole = text, fraction;
    if (const std::size_t sep = separator.empty() ? std::string_view::npos : text.find(separator);
        sep != std::string_view::npos) {
        whole = text.substr(0, sep);
        fraction = text.substr(sep + separator.size());
        if (fraction.empty())
            return std::nullopt;
    }
    if ((whole.empty() && fraction.empty()) || fraction.size() > static_cast<std::size_t>(MaxTextScale))
        return std::nullopt;
    // The magnitude may reach 2^127 for a negative number.
    const UWide limit = (UWide(1) << 127) - (negative ? 0 : 1);
    UWide magnitude = 0;
    for (std::string_view part : {whole, fraction})
        for (const char c : part) {
            if (c < '0' || c > '9')
                return std::nullopt;
            const auto digit = static_cast<unsigned>(c - '0');
            // Tested before the multiplication, so magnitude * 10 + digit cannot pass the limit.
            // With a limit of 127 and 12 read so far, a 7 gives (127 - 7) / 10 = 12 and is
            // accepted, while an 8 gives 11 and is refused.
            if (magnitude > (limit - digit) / 10)
                return std::nullopt;
            magnitude = magnitude * 10 + digit;
        }
    // The sign is applied in unsigned arithmetic, because 2^127 has no positive signed form and
    // negating it as a signed value would overflow.
    const Wide value = negative ? static_cast<Wide>(UWide(0) - magnitude) : static_cast<Wide>(magnitude);
    return TDecimal{value, static_cast<int>(fraction.size())};
}

std::optional<TDecimal> TDecimal::FromDouble(double value) {
    if (!std::isfinite(value))
        return std::nullopt;
    // The shortest digits in scientific form ("-1.25e+30"), so a large number gets zeros rather
    // than the digits of its binary value.
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    if (r.ec != std::errc())
        return std::nullopt;
    const std::string_view text(buf, static_cast<std::size_t>(r.ptr - buf));
    const std::size_t e = text.find('e');
    int exponent = 0;
    // from_chars accepts a minus sign but no plus, so a plus after the e is stepped over.
    if (e == std::string_view::npos ||
        std::from_chars(text.data() + e + 1 + (text[e + 1] == '+'), text.data() + text.size(), exponent).ec !=
            std::errc())
        return std::nullopt;
    // The mantissa without its point, still with a leading minus, so that Parse delivers the
    // signed number.
    std::string digits;
    for (const char c : text.substr(0, e))
        if (c != '.')
            digits += c;
    const std::size_t dot = text.find('.');
    // Each digit after the point lowers the exponent by one: -1.25e+30 becomes the digits -125
    // with exponent 30 - 2 = 28.
    exponent -= dot == std::string_view::npos ? 0 : static_cast<int>(e - dot - 1);
    if (exponent < -MaxTextScale)
        return std::nullopt;
    std::optional<TDecimal> mantissa = Parse(digits);
    if (!mantissa)
        return std::nullopt;
    // A negative exponent is simply the number of decimals: 1e-03 becomes 1 with scale 3, with no
    // arithmetic that could overflow.
    if (exponent < 0)
        return TDecimal{mantissa->Unscaled, -exponent};
    // A positive exponent is multiplied out to a whole number with scale 0, which fails once it
    // leaves 128 bits.
    const std::optional<Wide> whole = scaledUp(mantissa->Unscaled, exponent);
    if (!whole)
        return std::nullopt;
    return TDecimal{*whole, 0};
}

// Changes the number of decimals, adding zeros exactly or rounding half away from zero. The
// requested scale is clamped first, so the result may have another scale than the one asked for.
// None comes back only when scaling up leaves 128 bits.
std::optional<TDecimal> TDecimal::Rescaled(int scale) const {
    scale = std::clamp(scale, 0, MaxScale);
    if (scale >= Scale) {
        const std::optional<Wide> v = scaledUp(Unscaled, scale - Scale);
        if (!v)
            return std::nullopt;
        return TDecimal{*v, scale};
    }
    // Every 128-bit magnitude is below 10^39: dropping more decimals than that leaves 0.
    if (Scale - scale > kWideDigits)
        return TDecimal{0, scale};
    // The check above keeps the exponent within what pow10Wide can hold.
    const Wide div = pow10Wide(Scale - scale);
    // The remainder takes the sign of Unscaled, which is why the two rounding directions are
    // tested separately. 1.25 to one decimal gives 12 with rest 5, and 5 >= 10 - 5 raises it to
    // 13, thus 1.3; -1.25 mirrors this to -1.3.
    const Wide rest = Unscaled % div;
    Wide v = Unscaled / div;
    // Half away from zero, compared without doubling the rest (which could leave 128 bits).
    if (rest > 0 && rest >= div - rest)
        ++v;
    else if (rest < 0 && -rest >= div + rest)
        --v;
    return TDecimal{v, scale};
}

std::optional<std::int64_t> TDecimal::Unscaled64() const {
    if (!fitsInt64(Unscaled))
        return std::nullopt;
    return static_cast<std::int64_t>(Unscaled);
}

// Equality goes by the number and not by the stored pair: 1.5 and 1.50 are equal although their
// Unscaled and Scale differ.
bool operator==(const TDecimal &a, const TDecimal &b) { return compareDecimals(a, b) == 0; }

std::strong_ordering operator<=>(const TDecimal &a, const TDecimal &b) {
    const int c = compareDecimals(a, b);
    return c < 0 ? std::strong_ordering::less : (c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal);
}

namespace {

struct Range {
    std::int64_t min, max;
};

// Integer and AutoInc fall to the 32-bit default, and so would a type that is no integer, so the
// caller checks IsIntegerFieldType first.
Range integerRange(TFieldType t) {
    switch (t) {
    case ftSmallint:
        return {std::numeric_limits<std::int16_t>::min(), std::numeric_limits<std::int16_t>::max()};
    case ftWord:
        return {0, std::numeric_limits<std::uint16_t>::max()};
    case ftShortint:
        return {std::numeric_limits<std::int8_t>::min(), std::numeric_limits<std::int8_t>::max()};
    case ftByte:
        return {0, std::numeric_limits<std::uint8_t>::max()};
    case ftLongWord:
        return {0, std::numeric_limits<std::uint32_t>::max()};
    case ftLargeint:
        return {std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()};
    default:
        return {std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()};
    }
}

std::int64_t roundToInt64(double v) {
    // The bound lies just below 2^63, about 9.223e18, so llround cannot overflow; NaN and
    // infinities are refused here as well.
    if (!std::isfinite(v) || std::fabs(v) >= 9.2e18)
        throw EConvertError(formatFloatGeneral(v) + " is not a valid integer value");
    return std::llround(v);
}

// The scaled value counts ten-thousandths, and halves round away from zero as in the other
// conversions: 2.5 is 25000, giving 2 with rest 5000 and so 3, and -2.5 gives -3.
std::int64_t currencyToInt(TCurrency c) {
    std::int64_t whole = c.scaled / 10000;
    const std::int64_t rest = c.scaled % 10000;
    if (rest >= 5000)
        ++whole;
    if (rest <= -5000)
        --whole;
    return whole;
}

std::int64_t decimalToInt(const TDecimal &d) {
    // Rescaling to no decimals does the rounding, so 2.5 becomes 3; the 64-bit check comes
    // afterwards, on the rounded number.
    const std::optional<TDecimal> r = d.Rescaled(0);
    const std::optional<std::int64_t> v = r ? r->Unscaled64() : std::nullopt;
    if (!v)
        throw EConvertError(d.ToString() + " is not a valid integer value");
    return *v;
}

TCurrency decimalToCurrency(const TDecimal &d) {
    // Four decimals is the scale a TCurrency holds, so the rescaled integer can be taken over as
    // it is: 1.23456 becomes 12346 ten-thousandths.
    const std::optional<TDecimal> r = d.Rescaled(4);
    const std::optional<std::int64_t> v = r ? r->Unscaled64() : std::nullopt;
    if (!v)
        throw EConvertError(d.ToString() + " is not a valid currency value");
    return TCurrency{*v};
}

// Exact when the shortest text of `v` fits 128 bits; a larger number stays a double rather than
// being refused.
TFieldValue decimalOfDouble(double v) {
    if (!std::isfinite(v))
        throw EConvertError(FloatToStr(v, FormatSettings()) + " is not a valid BCD value");
    if (const std::optional<TDecimal> d = TDecimal::FromDouble(v))
        return *d;
    return v;
}

// A number as the user writes it, with the locale's decimal separator or a point; other forms
// (exponents) through the float reading.
TFieldValue decimalOfText(const std::string &text) {
    const std::string t = Trim(text);
    // The locale's separator has the first try. Where that is a comma, "1,5" is read here, while
    // "1.5" fails and is taken by the second attempt with a point.
    if (auto d = TDecimal::Parse(t, FormatSettings().DecimalSeparator))
        return *d;
    if (auto d = TDecimal::Parse(t))
        return *d;
    return decimalOfDouble(StrToFloat(t, FormatSettings()));
}

// The shortest text that reads back as the same single-precision value.
std::string singleText(double v) {
    char buf[64];
    // The cast to float matters: 0.1 stored in single precision and widened would print as
    // 0.10000000149011612, while the float itself prints as 0.1.
    const auto r = std::to_chars(buf, buf + sizeof buf, static_cast<float>(v));
    std::string text(buf, r.ptr);
    const std::size_t dot = text.find('.');
    if (dot != std::string::npos)
        text.replace(dot, 1, FormatSettings().DecimalSeparator);
    return text;
}

bool textToBool(std::string_view text) {
    if (SameText(text, "True"))
        return true;
    if (SameText(text, "False"))
        return false;
    throw EConvertError("'" + std::string(text) + "' is not a valid boolean value");
}

// Types other than plain date and plain time are written with the combined "c" format, so the
// caller must pass the field's own type to get a date or a time alone.
std::string dateTimeText(TFieldType t, double value) {
    const TFormatSettings fs = FormatSettings();
    if (t == ftDate)
        return FormatDateTime(fs.ShortDateFormat, value, fs);
    if (t == ftTime)
        return FormatDateTime(fs.LongTimeFormat, value, fs);
    return FormatDateTime("c", value, fs);
}

// The enum value is used as an index into the list of names, and at() throws for a value beyond
// its end.
std::string typeName(TFieldType t) { return typeInfo<TFieldType>().enumNames.at(static_cast<std::size_t>(t)); }

} // namespace

// Converts a value to the alternative in which a field of this type stores it, or throws. Null
// passes unchanged whatever the type, so a caller that needs a value checks for null itself. The
// order of the branches counts: strings come before the empty-text rule, and BCD before the float
// types that include it. The field name serves only the error messages.
TFieldValue FieldValueOf(TFieldType type, const TFieldValue &value, std::string_view fieldName) {
    if (std::holds_alternative<std::monostate>(value))
        return value;
    // Builds the exception without throwing it, so the message is put together only on a path that
    // fails, and the throw stays visible at each place.
    auto cannot = [&]() {
        return EDatabaseError("Cannot convert a value for field '" + std::string(fieldName) + "' of type " +
                              typeName(type));
    };
    // Text fields are handled before the empty-text rule below, so an empty text stays an empty
    // text here and does not turn into null. Numbers are written with the locale's separator, a
    // decimal keeps its trailing zeros, and bytes are taken over one for one.
    if (IsStringFieldType(type)) {
        return std::visit(
            [&](const auto &v) -> TFieldValue {
                using V = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<V, std::string>)
                    return v;
                else if constexpr (std::is_same_v<V, bool>)
                    return std::string(v ? "True" : "False");
                else if constexpr (std::is_same_v<V, std::int64_t>)
                    return std::to_string(v);
                else if constexpr (std::is_same_v<V, double>)
                    return FloatToStr(v, FormatSettings());
                else if constexpr (std::is_same_v<V, TCurrency>)
                    return FloatToStr(CurrencyToDouble(v), FormatSettings());
                else if constexpr (std::is_same_v<V, TDecimal>)
                    return v.ToString(FormatSettings().DecimalSeparator);
                else if constexpr (std::is_same_v<V, TDateTime>)
                    return dateTimeText(ftDateTime, v.value);
                else if constexpr (std::is_same_v<V, TBytes>)
                    return std::string(v.begin(), v.end());
                else
                    return std::monostate{};
            },
            value);
    }
    const auto *text = std::get_if<std::string>(&value);
    // For the remaining types an empty text means no value, so clearing an edit box on a number or
    // date field stores null and raises no conversion error.
    if (text && text->empty())
        return std::monostate{};
    if (type == ftBoolean) {
        if (const auto *b = std::get_if<bool>(&value))
            return *b;
        if (text)
            return textToBool(*text);
        throw cannot();
    }
    // A fraction is rounded before the range is tested. For a byte field 255.4 becomes 255 and is
    // accepted, while 255.5 becomes 256 and is refused. Booleans, date-times and bytes are not
    // accepted.
    if (IsIntegerFieldType(type)) {
        std::int64_t v = 0;
        if (const auto *i = std::get_if<std::int64_t>(&value))
            v = *i;
        else if (const auto *d = std::get_if<double>(&value))
            v = roundToInt64(*d);
        else if (const auto *c = std::get_if<TCurrency>(&value))
            v = currencyToInt(*c);
        else if (const auto *dec = std::get_if<TDecimal>(&value))
            v = decimalToInt(*dec);
        else if (text)
            v = StrToInt64(*text);
        else
            throw cannot();
        const Range r = integerRange(type);
        if (v < r.min || v > r.max)
            throw EDatabaseError(std::to_string(v) + " is not a valid value for field '" + std::string(fieldName) +
                                 "'. The allowed range is " + std::to_string(r.min) + " to " + std::to_string(r.max));
        return v;
    }
    // Has to precede the float branch, since IsFloatFieldType is true for BCD as well and would
    // reduce the number to a double. The value keeps its own scale; the field's size is not
    // applied here.
    if (IsBcdFieldType(type)) {
        if (const auto *dec = std::get_if<TDecimal>(&value))
            return *dec;
        if (const auto *i = std::get_if<std::int64_t>(&value))
            return TDecimal{*i, 0};
        // The result may still be a double when the number is too large for 128 bits, so code that
        // reads a BCD field must be ready for both alternatives.
        if (const auto *d = std::get_if<double>(&value))
            return decimalOfDouble(*d);
        // Currency already counts ten-thousandths, so 1.25 passes over exactly as 12500 with scale
        // 4.
        if (const auto *c = std::get_if<TCurrency>(&value))
            return TDecimal{c->scaled, 4};
        if (text)
            return decimalOfText(*text);
        throw cannot();
    }
    if (IsFloatFieldType(type)) {
        double v = 0;
        if (const auto *i = std::get_if<std::int64_t>(&value))
            v = static_cast<double>(*i);
        else if (const auto *d = std::get_if<double>(&value))
            v = *d;
        else if (const auto *c = std::get_if<TCurrency>(&value))
            v = CurrencyToDouble(*c);
        else if (const auto *dec = std::get_if<TDecimal>(&value))
            v = dec->ToDouble();
        else if (text)
            v = StrToFloat(*text, FormatSettings());
        else
            throw cannot();
        if (type == ftSingle) {
            // Narrowing past the single range would store infinity, which no writer can carry.
            if (std::isfinite(v) && std::fabs(v) > static_cast<double>(std::numeric_limits<float>::max()))
                throw EConvertError(FloatToStr(v, FormatSettings()) +
                                    " is out of the range of a single-precision value");
            // The value is stored as a double that holds exactly the single-precision number. A
            // search key goes through the same narrowing, so looking for 0.1 matches a stored 0.1.
            v = static_cast<float>(v);
        }
        return v;
    }
    if (type == ftCurrency) {
        if (const auto *i = std::get_if<std::int64_t>(&value)) {
            // The largest whole amount whose ten-thousandths fit 64 bits: 922337203685477 * 10000
            // is 9223372036854770000, and one unit more would overflow the multiplication below.
            if (*i > 922337203685477 || *i < -922337203685477)
                throw EConvertError(std::to_string(*i) + " is not a valid currency value");
            return TCurrency{*i * 10000};
        }
        if (const auto *d = std::get_if<double>(&value))
            return CurrencyFromDouble(*d);
        if (const auto *c = std::get_if<TCurrency>(&value))
            return *c;
        if (const auto *dec = std::get_if<TDecimal>(&value))
            return decimalToCurrency(*dec);
        if (text)
            return CurrencyFromDouble(StrToFloat(*text, FormatSettings()));
        throw cannot();
    }
    if (IsDateTimeFieldType(type)) {
        double v = 0;
        if (const auto *dt = std::get_if<TDateTime>(&value))
            v = dt->value;
        else if (const auto *d = std::get_if<double>(&value))
            v = *d;
        else if (text)
            v = StrToDateTime(*text, FormatSettings());
        else
            throw cannot();
        // The whole part of a date-time is the day and the fraction the time. A date field turns
        // 45000.75 into 45000, so equal days compare equal.
        if (type == ftDate)
            v = std::trunc(v);
        // The time is the magnitude of the fraction, also for days before the zero date: -1.25
        // gives 0.25, which is six in the morning.
        if (type == ftTime)
            v = std::fabs(v - std::trunc(v));
        return TDateTime(v);
    }
    // What is left are the binary types and any type not handled above. They take bytes, or a text
    // as its raw bytes without a change of encoding.
    if (const auto *b = std::get_if<TBytes>(&value))
        return *b;
    if (text)
        return TBytes(text->begin(), text->end());
    throw cannot();
}

// Splits at semicolons, trims each name and drops empty ones, so "a; b;;c" gives a, b and c, and
// an empty text gives an empty list.
std::vector<std::string> FieldNameList(std::string_view names) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= names.size()) {
        std::size_t end = names.find(';', start);
        if (end == std::string_view::npos)
            end = names.size();
        std::string name = Trim(names.substr(start, end - start));
        if (!name.empty())
            out.push_back(std::move(name));
        // When no further semicolon is found, end is the length of the text, so this moves start
        // past it and ends the loop.
        start = end + 1;
    }
    return out;
}

// Duplicate names are not refused; IndexOf then finds the first of them.
TFieldDef &TFieldDefs::Add(std::string name, TFieldType type, int size, bool required) {
    defs_.push_back(TFieldDef{std::move(name), type, size, required});
    return defs_.back();
}

int TFieldDefs::IndexOf(std::string_view name) const {
    for (std::size_t i = 0; i < defs_.size(); ++i)
        if (SameText(defs_[i].Name, name))
            return static_cast<int>(i);
    return -1;
}

// ---- TField -------------------------------------------------------------------------------

TField::TField(TDataSet &dataSet, int index, const TFieldDef &def) : dataSet_(dataSet), index_(index), def_(def) {}

// A field made this way has no storage column yet. A data field gets its column by name in
// makeFields when the dataset opens; calculated and lookup fields keep -1.
TField::TField(TDataSet &dataSet, const TFieldDef &def, TFieldKind kind)
    : dataSet_(dataSet), index_(-1), def_(def), kind_(kind) {}

// The place in the dataset's field list, found by address. It is not index_, which is the storage
// column, and the two part once SetIndex has moved a field.
int TField::Index() const {
    for (int i = 0; i < dataSet_.FieldCount(); ++i)
        if (&dataSet_.Fields(i) == this)
            return i;
    return -1;
}

// Moves the field within the list while index_ stays as it is, so the field keeps reading its own
// column. Generated fields lose such an order at the next opening, because makeFields finds them
// out of step with the definitions and rebuilds them.
void TField::SetIndex(int index) {
    auto &list = dataSet_.fields_;
    const int from = Index();
    if (from < 0 || list.empty())
        return;
    const int to = std::clamp(index, 0, static_cast<int>(list.size()) - 1);
    auto moved = std::move(list[static_cast<std::size_t>(from)]);
    // The target counts positions after the removal: moving the first of three fields to index 2
    // leaves two in the list and inserts it behind them.
    list.erase(list.begin() + from);
    list.insert(list.begin() + to, std::move(moved));
}

void TField::SetDisplayFormat(std::string format) {
    if (!HasDisplayFormat(def_.DataType))
        throw EDatabaseError("Field '" + def_.Name + "' of type " + typeName(def_.DataType) + " has no display format");
    displayFormat_ = std::move(format);
}

// A lookup field searches its lookup dataset on each read, a calculated one returns what the last
// calculation stored, and a data field without a column reads as null.
TFieldValue TField::Value() const {
    if (kind_ == TFieldKind::fkLookup)
        return dataSet_.lookupValue(*this);
    if (kind_ == TFieldKind::fkCalculated)
        return dataSet_.calcValue(*this);
    return index_ < 0 ? TFieldValue{} : dataSet_.currentValue(index_);
}

bool TField::IsNull() const { return std::holds_alternative<std::monostate>(Value()); }

void TField::SetValue(const TFieldValue &value) {
    // While calculating only the calculated fields take values; otherwise only data fields do.
    if (kind_ == TFieldKind::fkCalculated && dataSet_.calculating_) {
        dataSet_.setCalcValue(*this, FieldValueOf(def_.DataType, value, def_.Name));
        return;
    }
    if (readOnly_ || kind_ != TFieldKind::fkData || index_ < 0 || dataSet_.calculating_)
        throw EDatabaseError("Field '" + def_.Name + "' cannot be modified");
    // The conversion comes before the write, so a refused value leaves the buffer as it was.
    // Outside edit and insert mode setCurrentValue throws.
    dataSet_.setCurrentValue(index_, FieldValueOf(def_.DataType, value, def_.Name));
    if (dataSet_.AutoCalcFields)
        dataSet_.CalculateFields();
}

// Throws on every call, which is why the typed readers can end with it and need no return value
// after it.
void TField::accessError(const char *kind) const {
    throw EDatabaseError("Cannot access field '" + def_.Name + "' as type " + kind);
}

// Date-times use the field's own type, so a date field shows no time; through FieldValueOf they
// would come out as date and time together. Null was dealt with before the last branch, so the
// conversion there yields a string and std::get cannot fail.
std::string TField::AsString() const {
    const TFieldValue v = Value();
    return std::visit(
        [&](const auto &x) -> std::string {
            using V = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<V, std::monostate>)
                return {};
            else if constexpr (std::is_same_v<V, TDateTime>)
                return dateTimeText(def_.DataType, x.value);
            else if constexpr (std::is_same_v<V, double>)
                return def_.DataType == ftSingle ? singleText(x) : FloatToStr(x, FormatSettings());
            else
                return std::get<std::string>(FieldValueOf(ftString, x));
        },
        v);
}

// Null reads as 0, so a caller that must tell the two apart asks IsNull. Fractions round half away
// from zero, and booleans, date-times and bytes raise the access error.
std::int64_t TField::AsLargeInt() const {
    const TFieldValue v = Value();
    if (const auto *i = std::get_if<std::int64_t>(&v))
        return *i;
    if (const auto *d = std::get_if<double>(&v))
        return roundToInt64(*d);
    if (const auto *c = std::get_if<TCurrency>(&v))
        return currencyToInt(*c);
    if (const auto *dec = std::get_if<TDecimal>(&v))
        return decimalToInt(*dec);
    if (const auto *s = std::get_if<std::string>(&v))
        return StrToInt64(*s);
    if (std::holds_alternative<std::monostate>(v))
        return 0;
    accessError("Integer");
}

std::int32_t TField::AsInteger() const {
    const std::int64_t v = AsLargeInt();
    if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max())
        throw EConvertError(std::to_string(v) + " is not a valid integer value");
    return static_cast<std::int32_t>(v);
}

// A date-time is delivered as its day number with the time as the fraction. A BCD value may lose
// digits here; Value returns it in full.
double TField::AsFloat() const {
    const TFieldValue v = Value();
    if (const auto *i = std::get_if<std::int64_t>(&v))
        return static_cast<double>(*i);
    if (const auto *d = std::get_if<double>(&v))
        return *d;
    if (const auto *c = std::get_if<TCurrency>(&v))
        return CurrencyToDouble(*c);
    if (const auto *dec = std::get_if<TDecimal>(&v))
        return dec->ToDouble();
    if (const auto *dt = std::get_if<TDateTime>(&v))
        return dt->value;
    if (const auto *s = std::get_if<std::string>(&v))
        return StrToFloat(*s, FormatSettings());
    if (std::holds_alternative<std::monostate>(v))
        return 0;
    accessError("Float");
}

TCurrency TField::AsCurrency() const {
    const TFieldValue v = Value();
    if (const auto *c = std::get_if<TCurrency>(&v))
        return *c;
    if (std::holds_alternative<std::monostate>(v))
        return {};
    if (std::holds_alternative<std::int64_t>(v) || std::holds_alternative<double>(v) ||
        std::holds_alternative<std::string>(v) || std::holds_alternative<TDecimal>(v))
        return std::get<TCurrency>(FieldValueOf(ftCurrency, v, def_.Name));
    accessError("Currency");
}

// Besides real booleans only the texts True and False are understood, in any case; numbers raise
// the access error and null reads as false.
bool TField::AsBoolean() const {
    const TFieldValue v = Value();
    if (const auto *b = std::get_if<bool>(&v))
        return *b;
    if (const auto *s = std::get_if<std::string>(&v))
        return textToBool(*s);
    if (std::holds_alternative<std::monostate>(v))
        return false;
    accessError("Boolean");
}

TDateTime TField::AsDateTime() const {
    const TFieldValue v = Value();
    if (const auto *dt = std::get_if<TDateTime>(&v))
        return *dt;
    if (const auto *d = std::get_if<double>(&v))
        return TDateTime(*d);
    if (const auto *s = std::get_if<std::string>(&v))
        return TDateTime(StrToDateTime(*s, FormatSettings()));
    if (std::holds_alternative<std::monostate>(v))
        return TDateTime(0);
    accessError("DateTime");
}

TBytes TField::AsBytes() const {
    const TFieldValue v = Value();
    if (const auto *b = std::get_if<TBytes>(&v))
        return *b;
    if (const auto *s = std::get_if<std::string>(&v))
        return TBytes(s->begin(), s->end());
    if (std::holds_alternative<std::monostate>(v))
        return {};
    accessError("Bytes");
}

// The typed setters only choose the variant alternative and leave conversion, range checks and the
// read-only rule to SetValue. 32-bit integers are widened because the variant carries integers as
// 64 bits.
void TField::SetAsString(std::string_view value) { SetValue(std::string(value)); }
void TField::SetAsInteger(std::int32_t value) { SetValue(static_cast<std::int64_t>(value)); }
void TField::SetAsLargeInt(std::int64_t value) { SetValue(value); }
void TField::SetAsFloat(double value) { SetValue(value); }
void TField::SetAsCurrency(TCurrency value) { SetValue(value); }
void TField::SetAsBoolean(bool value) { SetValue(value); }
void TField::SetAsDateTime(TDateTime value) { SetValue(value); }

std::string TField::DisplayText() const {
    // Null shows as an empty text even when a display format is set, so it cannot be mistaken for
    // the zero that AsFloat would return.
    if (IsNull())
        return {};
    if (!displayFormat_.empty()) {
        const TFormatSettings fs = FormatSettings();
        if (IsDateTimeFieldType(def_.DataType))
            return FormatDateTime(displayFormat_, AsDateTime().value, fs);
        // A decimal is formatted from its exact text, since a double could not keep all its
        // digits. A BCD value that was stored as a double takes the float path below.
        if (const TFieldValue v = Value(); const auto *d = std::get_if<TDecimal>(&v))
            return FormatDecimalText(displayFormat_, d->ToString(), fs);
        return FormatFloat(displayFormat_, AsFloat(), fs);
    }
    return AsString();
}

// ---- TDataSet -----------------------------------------------------------------------------

TDataSet::~TDataSet() {
    // The list is taken out of the member first, so a follower that unregisters while being told
    // does not disturb the loop.
    const std::vector<TDataSetFollower *> followers = std::move(followers_);
    followers_.clear();
    // The derived storage class is already destroyed at this point, so a follower may drop its
    // link but must not read records through the reference.
    for (TDataSetFollower *f : followers)
        f->MasterDestroyed(*this);
}

// Null and repeated registrations are ignored, so each follower is told once per change. The
// pointers are not owned: a follower that dies first has to remove itself.
void TDataSet::AddFollower(TDataSetFollower *follower) {
    if (follower && std::find(followers_.begin(), followers_.end(), follower) == followers_.end())
        followers_.push_back(follower);
}

void TDataSet::RemoveFollower(TDataSetFollower *follower) { std::erase(followers_, follower); }

void TDataSet::NotifyFollowers() {
    // A follower may unlink itself (or another) while told.
    const std::vector<TDataSetFollower *> followers = followers_;
    // The loop runs over the copy, and the search in the live list skips followers removed
    // meanwhile. One that is added during the round is told from the next change on.
    for (TDataSetFollower *f : followers)
        if (std::find(followers_.begin(), followers_.end(), f) != followers_.end())
            f->MasterChanged(*this);
}

bool TDataSet::hasCalcFields() const {
    return std::any_of(fields_.begin(), fields_.end(),
                       [](const auto &f) { return f->FieldKind() == TFieldKind::fkCalculated; });
}

// Runs the calculation handler for the current record and collects its results in calcValues_.
// While calculating_ is set, SetValue accepts calculated fields only, and a nested call returns at
// once, so a handler cannot start itself again.
void TDataSet::CalculateFields() {
    if (calculating_ || !Active())
        return;
    // Cleared before the tests, so the values of an earlier record do not linger when there is no
    // current one; a field the handler does not set reads as null.
    calcValues_.clear();
    if (!hasCalcFields() || !HasCurrentRecord())
        return;
    calculating_ = true;
    try {
        DoOnCalcFields();
    } catch (...) {
        // Reset on failure too; otherwise the dataset would go on refusing writes to its data
        // fields and would never calculate again.
        calculating_ = false;
        throw;
    }
    calculating_ = false;
}

TFieldValue TDataSet::calcValue(const TField &field) const {
    for (const auto &[f, v] : calcValues_)
        if (f == &field)
            return v;
    return {};
}

// Values are keyed by the field's address. That holds because fields cannot be added or removed
// while the dataset is open, and SetIndex moves the owning pointers but not the fields.
void TDataSet::setCalcValue(const TField &field, TFieldValue value) {
    for (auto &[f, v] : calcValues_)
        if (f == &field) {
            v = std::move(value);
            return;
        }
    calcValues_.emplace_back(&field, std::move(value));
}

bool TDataSet::beforeScroll() { return runBefore(&TDataSet::DoBeforeScroll); }

// The calculated fields come first, so that followers and the scroll handler already see the
// values of the new record.
void TDataSet::afterScroll() {
    CalculateFields();
    NotifyFollowers();
    DoAfterScroll();
}

TFieldDefs &TDataSet::FieldDefs() {
    if (Active())
        throw EDatabaseError("Cannot perform this operation on an open dataset");
    return fieldDefs_;
}

TField *TDataSet::FindField(std::string_view name) const {
    for (const auto &f : fields_)
        if (SameText(f->FieldName(), name))
            return f.get();
    return nullptr;
}

TField &TDataSet::FieldByName(std::string_view name) const {
    if (TField *f = FindField(name))
        return *f;
    throw EDatabaseError("Field '" + std::string(name) + "' not found");
}

TField &TDataSet::AddField(std::unique_ptr<TField> field) {
    if (Active())
        throw EDatabaseError("Cannot perform this operation on an open dataset");
    if (&field->DataSet() != this)
        throw EDatabaseError("Field '" + field->FieldName() + "' belongs to another dataset");
    // The first field added by hand discards the generated ones, and pointers to those become
    // invalid. From then on makeFields binds the listed fields and generates none.
    if (!persistent_)
        fields_.clear();
    persistent_ = true;
    fields_.push_back(std::move(field));
    return *fields_.back();
}

// persistent_ stays set even when the last field goes, so the list is not generated anew;
// ClearFields is the way back to generated fields.
void TDataSet::RemoveField(TField &field) {
    if (Active())
        throw EDatabaseError("Cannot perform this operation on an open dataset");
    std::erase_if(fields_, [&](const std::unique_ptr<TField> &f) { return f.get() == &field; });
}

void TDataSet::ClearFields() {
    if (Active())
        throw EDatabaseError("Cannot perform this operation on an open dataset");
    fields_.clear();
    persistent_ = false;
}

// Runs after the storage has opened, when fieldDefs_ describes its columns. Persistent fields are
// matched to columns by name; otherwise one field per definition is generated.
void TDataSet::makeFields() {
    if (persistent_) {
        for (const auto &f : fields_) {
            if (f->kind_ != TFieldKind::fkData)
                continue;
            // Bound again at each opening, since the columns may have changed their order. A data
            // field without a column of its name makes the opening fail.
            f->index_ = fieldDefs_.IndexOf(f->FieldName());
            if (f->index_ < 0)
                throw EDatabaseError("Field '" + f->FieldName() + "' not found");
        }
        return;
    }
    // When the definitions still match the generated fields, the objects are kept, so pointers to
    // them and settings such as display formats survive closing and reopening.
    bool same = static_cast<int>(fields_.size()) == fieldDefs_.Count();
    for (int i = 0; same && i < fieldDefs_.Count(); ++i) {
        const TField &f = *fields_[static_cast<std::size_t>(i)];
        const TFieldDef &d = fieldDefs_[i];
        same = f.FieldNo() == i && f.FieldName() == d.Name && f.DataType() == d.DataType && f.Size() == d.Size &&
               f.Required() == d.Required;
    }
    if (same)
        return;
    fields_.clear();
    for (int i = 0; i < fieldDefs_.Count(); ++i)
        fields_.push_back(std::make_unique<TField>(*this, i, fieldDefs_[i]));
}

// Opens or closes the dataset; setting the present state again does nothing. EAbort from a
// before-hook leaves the state unchanged without an error, while other exceptions reach the
// caller.
void TDataSet::SetActive(bool value) {
    if (value == Active())
        return;
    if (value) {
        if (!runBefore(&TDataSet::DoBeforeOpen))
            return;
        try {
            InternalOpen();
        } catch (const EAbort &) {
            return; // a step of the storage's own open was cancelled: the dataset stays closed
        }
        try {
            makeFields();
        } catch (...) {
            // The storage is already open while state_ still says inactive, so it has to be closed
            // here; a later close of the dataset would find nothing to do.
            InternalClose();
            throw;
        }
        // The state is set before the calculation and the notices, because both rely on the
        // dataset counting as active.
        state_ = TDataSetState::dsBrowse;
        position_ = 0;
        bof_ = true;
        eof_ = InternalRecordCount() == 0;
        CalculateFields();
        NotifyFollowers();
        DoAfterOpen();
    } else {
        if (!runBefore(&TDataSet::DoBeforeClose))
            return;
        // Changes not yet posted are dropped on closing. Moves, in contrast, post them through
        // checkBrowseMode.
        buffer_.clear();
        calcValues_.clear();
        state_ = TDataSetState::dsInactive;
        position_ = 0;
        bof_ = eof_ = true;
        InternalClose();
        NotifyFollowers();
        DoAfterClose();
    }
}

// Turns EAbort from a before-hook into false, by which the callers give up silently. Any other
// exception passes through and stops the operation with an error.
bool TDataSet::runBefore(void (TDataSet::*hook)()) {
    try {
        (this->*hook)();
    } catch (const EAbort &) {
        return false;
    }
    return true;
}

void TDataSet::CheckActive() const {
    if (!Active())
        throw EDatabaseError("Cannot perform this operation on a closed dataset");
}

// Every move starts here, so leaving a record posts its pending changes, and a record that cannot
// be posted stops the move with its exception.
void TDataSet::checkBrowseMode() {
    CheckActive();
    if (state_ == TDataSetState::dsEdit || state_ == TDataSetState::dsInsert)
        Post();
}

int TDataSet::RecordCount() const { return Active() ? static_cast<int>(InternalRecordCount()) : 0; }

// Counts from 1; 0 stands for a closed or empty dataset and for a new record, which has no
// position until it is posted.
int TDataSet::RecNo() const {
    if (!Active() || state_ == TDataSetState::dsInsert || InternalRecordCount() == 0)
        return 0;
    return static_cast<int>(position_) + 1;
}

bool TDataSet::HasCurrentRecord() const {
    return state_ == TDataSetState::dsInsert || (Active() && InternalRecordCount() > 0);
}

void TDataSet::First() {
    checkBrowseMode();
    if (!beforeScroll())
        return;
    position_ = 0;
    bof_ = true;
    eof_ = InternalRecordCount() == 0;
    afterScroll();
}

void TDataSet::Last() {
    checkBrowseMode();
    if (!beforeScroll())
        return;
    const std::size_t count = InternalRecordCount();
    // An empty dataset keeps position 0, since count - 1 would wrap round in the unsigned type.
    position_ = count ? count - 1 : 0;
    eof_ = true;
    bof_ = count == 0;
    afterScroll();
}

void TDataSet::Next() {
    checkBrowseMode();
    if (!beforeScroll())
        return;
    if (position_ + 1 < InternalRecordCount()) {
        ++position_;
        bof_ = false;
        eof_ = false;
    } else {
        // The end is flagged only by trying to go past the last record. With three records the
        // third Next stays on position 2 and sets eof_, so a loop until Eof handles each record
        // once. The scroll hooks run for this attempt too.
        eof_ = true;
    }
    afterScroll();
}

void TDataSet::Prior() {
    checkBrowseMode();
    if (!beforeScroll())
        return;
    if (position_ > 0 && InternalRecordCount() > 0) {
        --position_;
        eof_ = false;
        bof_ = false;
    } else {
        // Mirrors Next: the cursor stays on the first record, and only the vain attempt to go
        // before it sets bof_.
        bof_ = true;
    }
    afterScroll();
}

TBookmark TDataSet::GetBookmark() const {
    if (!Active() || state_ == TDataSetState::dsInsert || InternalRecordCount() == 0)
        return {};
    // A bookmark holds the storage's row id and not the position, so it can find its row again
    // after others were inserted or removed.
    return TBookmark{InternalRowId(position_)};
}

bool TDataSet::BookmarkValid(const TBookmark &bookmark) const {
    return Active() && !bookmark.Empty() && InternalFindRow(bookmark.Row).has_value();
}

void TDataSet::GotoBookmark(const TBookmark &bookmark) {
    CheckActive();
    if (bookmark.Empty())
        return;
    // Posting comes before the search, because it can shift rows and make a position found earlier
    // point to another record.
    checkBrowseMode();
    const auto found = InternalFindRow(bookmark.Row);
    if (!found)
        throw EDatabaseError("Record not found");
    if (!beforeScroll())
        return;
    position_ = *found;
    bof_ = eof_ = false;
    afterScroll();
}

// Starts a new record in the buffer; the storage learns of it only in Post. Both before-hooks are
// asked before anything changes, so a refusal leaves the cursor and state as they were.
void TDataSet::Append() {
    checkBrowseMode();
    if (!runBefore(&TDataSet::DoBeforeInsert))
        return;
    // The new record is a move like any other: details and listeners follow it.
    if (!beforeScroll())
        return;
    // One null slot per storage column, so that column numbers index the buffer directly.
    buffer_.assign(static_cast<std::size_t>(fieldDefs_.Count()), std::monostate{});
    calcValues_.clear();
    state_ = TDataSetState::dsInsert;
    // A refused new record was never there: back to the one the cursor was on.
    const auto dropNew = [this] {
        state_ = TDataSetState::dsBrowse;
        buffer_.clear();
        CalculateFields();
    };
    try {
        // The state is already dsInsert here, which lets the handler fill in default values
        // through the fields.
        DoOnNewRecord();
    } catch (const EAbort &) {
        dropNew();
        return;
    } catch (...) {
        dropNew();
        throw;
    }
    NotifyFollowers();
    DoAfterInsert();
    DoAfterScroll();
}

void TDataSet::Edit() {
    CheckActive();
    if (state_ != TDataSetState::dsBrowse)
        return;
    // There is no record to edit in an empty dataset, so editing starts a new one instead.
    if (InternalRecordCount() == 0) {
        Append();
        return;
    }
    if (!runBefore(&TDataSet::DoBeforeEdit))
        return;
    // The whole record is copied, so reads during the edit come from the buffer, and Cancel has
    // nothing to undo in the storage.
    buffer_.clear();
    for (int i = 0; i < fieldDefs_.Count(); ++i)
        buffer_.push_back(InternalGetValue(position_, i));
    state_ = TDataSetState::dsEdit;
    DoAfterEdit();
}

void TDataSet::Post() {
    CheckActive();
    if (state_ == TDataSetState::dsBrowse)
        return;
    if (!runBefore(&TDataSet::DoBeforePost))
        return;
    // Until the storage has accepted the record, the state and the buffer stay, so that the user
    // can correct the values and post again.
    if (!postWithErrorAction())
        return;
    state_ = TDataSetState::dsBrowse;
    buffer_.clear();
    bof_ = eof_ = false;
    CalculateFields();
    NotifyFollowers();
    DoAfterPost();
}

// Tries to store the buffer until it succeeds, is given up, or fails for good. Only EDatabaseError
// reaches OnPostError; other exceptions leave at once with the edit still pending.
bool TDataSet::postWithErrorAction() {
    for (;;) {
        // A handler that cancelled the edit left nothing to post.
        if (state_ != TDataSetState::dsEdit && state_ != TDataSetState::dsInsert)
            return false;
        try {
            // The check of required fields sits inside the try, so OnPostError can answer a
            // missing value just like an error of the storage, for instance by filling it in and
            // asking for a retry.
            for (const auto &f : fields_)
                if (f->Required() && f->FieldNo() >= 0 &&
                    std::holds_alternative<std::monostate>(buffer_[static_cast<std::size_t>(f->FieldNo())]))
                    throw EDatabaseError("Field '" + f->FieldName() + "' must have a value");
            // No position tells the storage to add a row; an edit passes the position of the row
            // to replace.
            const std::optional<std::size_t> where =
                state_ == TDataSetState::dsEdit ? std::optional<std::size_t>(position_) : std::nullopt;
            // The storage returns where the record now stands, and the cursor follows it there.
            position_ = InternalPost(where, buffer_);
            return true;
        } catch (const EDatabaseError &e) {
            // Without a handler, or with one that leaves the action alone, the error goes on to
            // the caller. daAbort returns quietly with the record still in edit state.
            TDataAction action = TDataAction::daFail;
            if (OnPostError)
                OnPostError(*this, e, action);
            if (action == TDataAction::daAbort)
                return false;
            if (action != TDataAction::daRetry)
                throw;
        }
    }
}

// Does nothing in browse state, so Delete and AppendRecord can call it without testing first.
void TDataSet::Cancel() {
    if (state_ != TDataSetState::dsEdit && state_ != TDataSetState::dsInsert)
        return;
    if (!runBefore(&TDataSet::DoBeforeCancel))
        return;
    // Dropping a new record moves back to the one the cursor was on.
    const bool moves = state_ == TDataSetState::dsInsert;
    if (moves && !beforeScroll())
        return;
    state_ = TDataSetState::dsBrowse;
    buffer_.clear();
    eof_ = InternalRecordCount() == 0;
    CalculateFields();
    NotifyFollowers();
    DoAfterCancel();
    if (moves)
        DoAfterScroll();
}

void TDataSet::Delete() {
    CheckActive();
    if (state_ == TDataSetState::dsInsert) {
        Cancel();
        return;
    }
    if (InternalRecordCount() == 0)
        throw EDatabaseError("Cannot perform this operation on an empty dataset");
    // Drops a pending edit of the record about to go, so that no stale buffer is left behind.
    Cancel();
    if (!runBefore(&TDataSet::DoBeforeDelete))
        return;
    // The cursor goes to another record: details and listeners follow it.
    if (!beforeScroll())
        return;
    InternalDelete(position_);
    const std::size_t count = InternalRecordCount();
    if (count == 0) {
        position_ = 0;
        bof_ = eof_ = true;
    } else {
        // The cursor keeps its position, which now holds the record that followed. If the last of
        // three was deleted, position 2 is past the remaining two and steps back to 1.
        if (position_ >= count)
            position_ = count - 1;
        bof_ = eof_ = false;
    }
    CalculateFields();
    NotifyFollowers();
    try {
        DoAfterDelete();
    } catch (...) {
        // The record is gone from sight whatever AfterDelete reports: the move is still told.
        try {
            DoAfterScroll();
        } catch (...) {
        }
        // The caller gets the failure of AfterDelete; one raised meanwhile by the scroll hook is
        // swallowed so that it does not replace the first.
        throw;
    }
    DoAfterScroll();
}

void TDataSet::Refresh() {
    checkBrowseMode();
    if (!runBefore(&TDataSet::DoBeforeRefresh))
        return;
    // The before-hook may have reopened the dataset.
    CheckActive();
    // Positions may change when the storage reloads its rows, so the current record is remembered
    // by its row id.
    const TBookmark bookmark = GetBookmark();
    try {
        InternalRefresh();
    } catch (const EAbort &) {
        return;
    }
    const auto found = bookmark.Empty() ? std::nullopt : InternalFindRow(bookmark.Row);
    const std::size_t count = InternalRecordCount();
    // If the row has gone, the cursor goes to the first record and bof_ is set. Refresh does not
    // run the scroll hooks either way.
    position_ = found ? *found : 0;
    bof_ = !found;
    eof_ = count == 0;
    CalculateFields();
    NotifyFollowers();
    DoAfterRefresh();
}

// Sets the cursor after the rows changed beneath it, dropping a pending edit. The position is
// clamped, so 7 in a dataset of five records becomes 4. Followers are told, but no hook runs and
// nothing can cancel it.
void TDataSet::Resync(std::size_t position) {
    buffer_.clear();
    if (Active())
        state_ = TDataSetState::dsBrowse;
    const std::size_t count = Active() ? InternalRecordCount() : 0;
    position_ = count == 0 ? 0 : std::min(position, count - 1);
    bof_ = count == 0;
    eof_ = count == 0;
    if (Active()) {
        CalculateFields();
        NotifyFollowers();
    }
}

// Scans the stored rows from the first and returns the position of the first match on all key
// fields, without moving the cursor. A closed dataset yields none; an unknown field, or a number
// of values that differs from the number of fields, throws.
std::optional<std::size_t> TDataSet::findRecord(std::string_view keyFields,
                                                const std::vector<TFieldValue> &values) const {
    if (!Active())
        return std::nullopt;
    std::vector<const TField *> keys;
    for (const std::string &name : FieldNameList(keyFields))
        keys.push_back(&FieldByName(name));
    if (keys.empty() || keys.size() != values.size())
        throw EDatabaseError("Locate needs one value for each of the fields " + std::string(keyFields));
    std::vector<TFieldValue> wanted;
    for (std::size_t k = 0; k < keys.size(); ++k) {
        if (keys[k]->FieldNo() < 0)
            throw EDatabaseError("Field '" + keys[k]->FieldName() + "' is not a stored field");
        // Keys are brought to the field's type because variants holding different alternatives are
        // never equal: the text "5" becomes the integer 5 for an integer field. A null key matches
        // null, decimals match by number, and texts must agree exactly.
        wanted.push_back(FieldValueOf(keys[k]->DataType(), values[k], keys[k]->FieldName()));
    }
    const std::size_t count = InternalRecordCount();
    for (std::size_t p = 0; p < count; ++p) {
        bool match = true;
        for (std::size_t k = 0; match && k < keys.size(); ++k)
            match = InternalGetValue(p, keys[k]->FieldNo()) == wanted[k];
        if (match)
            return p;
    }
    return std::nullopt;
}

bool TDataSet::Locate(std::string_view keyFields, const std::vector<TFieldValue> &values) {
    checkBrowseMode();
    // The hook is asked before the search, so it runs even if nothing is found. In that case the
    // cursor stays and the after-steps are skipped.
    if (!beforeScroll())
        return false;
    const auto found = findRecord(keyFields, values);
    if (!found)
        return false;
    position_ = *found;
    bof_ = eof_ = false;
    afterScroll();
    return true;
}

// Reads the stored row directly, so the cursor does not move, no hook runs, and an edit not yet
// posted in this dataset is not seen. No match, or a result field without a column, gives null.
TFieldValue TDataSet::Lookup(std::string_view keyFields, const std::vector<TFieldValue> &values,
                             std::string_view resultField) const {
    const TField &result = FieldByName(resultField);
    const auto found = findRecord(keyFields, values);
    if (!found || result.FieldNo() < 0)
        return {};
    return InternalGetValue(*found, result.FieldNo());
}

TFieldValue TDataSet::lookupValue(const TField &field) const {
    if (!field.LookupDataSet || !field.LookupDataSet->Active() || field.KeyFields.empty() || !HasCurrentRecord())
        return {};
    std::vector<TFieldValue> keys;
    for (const std::string &name : FieldNameList(field.KeyFields)) {
        // Read through Value, so a key just changed in the edit buffer shows its new lookup result
        // before the record is posted.
        keys.push_back(FieldByName(name).Value());
        // One null key makes the result null without a search; otherwise it would match a row
        // whose key is null.
        if (std::holds_alternative<std::monostate>(keys.back()))
            return {};
    }
    try {
        return field.LookupDataSet->Lookup(field.LookupKeyFields, keys, field.LookupResultField);
    } catch (const EConvertError &) {
        return {}; // a key of the wrong kind matches nothing
    }
}

TFieldValue TDataSet::currentValue(int field) const {
    // The buffer comes first, so that a new record, which the storage does not have yet, can be
    // read as well.
    if (state_ == TDataSetState::dsEdit || state_ == TDataSetState::dsInsert)
        return buffer_.at(static_cast<std::size_t>(field));
    if (!Active() || InternalRecordCount() == 0)
        return std::monostate{};
    return InternalGetValue(position_, field);
}

void TDataSet::setCurrentValue(int field, TFieldValue value) {
    if (state_ != TDataSetState::dsEdit && state_ != TDataSetState::dsInsert)
        throw EDatabaseError("Dataset not in edit or insert mode");
    buffer_.at(static_cast<std::size_t>(field)) = std::move(value);
}

// The values go to the fields in list order, which SetIndex can change. Surplus values are
// ignored, and fields without a value keep what the new-record handler gave them.
void TDataSet::AppendRecord(const std::vector<TFieldValue> &values) {
    Append();
    try {
        for (std::size_t i = 0; i < values.size() && i < static_cast<std::size_t>(FieldCount()); ++i)
            Fields(static_cast<int>(i)).SetValue(values[i]);
        Post();
    } catch (...) {
        // The half-filled record is dropped, so a failure leaves the dataset browsing again unless
        // a before-hook refuses the cancel.
        Cancel();
        throw;
    }
}

} // namespace qn
