/*
 * Converts column values between their binary buffers and a compact text form, in both directions.
 * FDValueToText and FDTextToValue pick a converter by data type and pass the raw bytes through
 * load and store; the converters can also be called directly. Dates and times go through
 * TFDSQLTimeStamp, which links three other forms: a day number, milliseconds within a day, and a
 * double counting milliseconds from the day numbers. Malformed text mostly ends in an
 * EConvertError, while integer range errors and bad interval texts go through FDException. Apart
 * from one cached C locale, the functions work on their arguments and keep no state between calls.
 */
#include "cloud/FDStanValueText.h"

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <locale.h>

#include "cloud/FDStanError.h"
#include "platform/text/DateUtils.h"
#include "platform/Exceptions.h"
#include "platform/text/Text.h"

namespace qn {
namespace {

// Day number (day 1 = 0001-01-01) of the program's day count 0 (1899-12-30).
constexpr std::int64_t kDateDelta = 693594;
// Day number of 9999-12-31: the last day a four-digit year can show.
constexpr std::int64_t kMaxDayNumber = 3652059;
constexpr std::int64_t kMSecsPerDay = 86400000;

[[noreturn]] void invalidValue(std::string_view text, const char *what) {
    throw EConvertError("'" + std::string(text) + "' is not a valid " + what);
}

[[noreturn]] void invalidInteger(std::string_view text) { invalidValue(text, "integer value"); }
[[noreturn]] void invalidFloat(std::string_view text) { invalidValue(text, "floating point value"); }

// Supplies the type name for the range error in FDStr2Int. A size other than 1, 2 or 4 counts as
// eight bytes, as in the default branches of the integer converters.
const char *intTypeName(int size, bool isUnsigned) {
    switch (size) {
    case 1:
        return isUnsigned ? "Byte" : "ShortInt";
    case 2:
        return isUnsigned ? "Word" : "SmallInt";
    case 4:
        return isUnsigned ? "Cardinal" : "Integer";
    default:
        return isUnsigned ? "UInt64" : "Int64";
    }
}

// Pads with zeros on the left up to width. A longer number is written in full, and width 0 means
// no padding. A minus sign would land after the zeros, so negative values suit only width 0, which
// is how FDFloat2Str writes its exponent.
void appendDigits(std::string &s, std::int64_t v, int width) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    for (int n = static_cast<int>(r.ptr - buf); n < width; ++n)
        s += '0';
    s.append(buf, r.ptr);
}

// A fixed-width field of a date or time text: a decimal integer, or the platform's integer
// error.
int dateField(std::string_view text, std::size_t pos, std::size_t len) {
    // substr would shorten a field at the end of the text, or throw if pos lay beyond it. The
    // callers therefore check the total length before they ask for a field.
    std::string_view f = text.substr(pos, len);
    std::size_t i = 0;
    bool neg = false;
    if (i < f.size() && (f[i] == '-' || f[i] == '+'))
        neg = f[i++] == '-';
    if (i == f.size())
        invalidInteger(f);
    // No overflow check is needed because callers ask for at most four characters, which keeps v
    // at 9999 or less.
    int v = 0;
    for (; i < f.size(); ++i) {
        if (f[i] < '0' || f[i] > '9')
            invalidInteger(f);
        v = v * 10 + (f[i] - '0');
    }
    // A sign inside the field is accepted here, so "-5" yields -5. The callers pass the result to
    // IsValidDate or IsValidTime before using it.
    return neg ? -v : v;
}

locale_t cLocale() {
    // Created on first use and kept for the life of the program, so each call to strtold_l can
    // reuse it without freeing it.
    static locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return loc;
}

const char kHex[] = "0123456789ABCDEF";

void appendHex(std::string &s, std::uint64_t v, int digits) {
    for (int i = digits - 1; i >= 0; --i)
        s += kHex[(v >> (i * 4)) & 0xF];
}

// Copies the bytes instead of casting the pointer, so the column buffer needs no particular
// alignment for T.
template <class T> T load(const void *p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Puts a fixed-size value into out.fixed and returns its address. The next store into the same
// buffer overwrites it, so the pointer is good only until then. The assertion stops the build if a
// type would not fit.
template <class T> const void *store(TFDValueBuffer &out, const T &v) {
    static_assert(sizeof(T) <= FDValueMaxFixedSize);
    std::memcpy(out.fixed, &v, sizeof v);
    return out.fixed;
}

} // namespace

// --- Integers ------------------------------------------------------------------------------

std::string FDInt2Str(const void *buffer, int size, bool isUnsigned) {
    // Twenty-four characters hold the longest results, 20 digits for an unsigned 64-bit value or
    // 19 digits with a minus sign, so the error code of to_chars is not examined.
    char buf[24];
    std::to_chars_result r{};
    switch (size) {
    // The one-byte types have integer overloads of to_chars, so the byte 65 becomes "65" and not
    // the letter A.
    case 1:
        r = isUnsigned ? std::to_chars(buf, buf + 24, load<std::uint8_t>(buffer))
                       : std::to_chars(buf, buf + 24, load<std::int8_t>(buffer));
        break;
    case 2:
        r = isUnsigned ? std::to_chars(buf, buf + 24, load<std::uint16_t>(buffer))
                       : std::to_chars(buf, buf + 24, load<std::int16_t>(buffer));
        break;
    case 4:
        r = isUnsigned ? std::to_chars(buf, buf + 24, load<std::uint32_t>(buffer))
                       : std::to_chars(buf, buf + 24, load<std::int32_t>(buffer));
        break;
    default:
        r = isUnsigned ? std::to_chars(buf, buf + 24, load<std::uint64_t>(buffer))
                       : std::to_chars(buf, buf + 24, load<std::int64_t>(buffer));
        break;
    }
    return std::string(buf, r.ptr);
}

// Reads a decimal integer and writes exactly size bytes to buffer. Blanks and control characters
// around the number are skipped and one sign is allowed, but a sign must be followed directly by
// digits. The magnitude is collected in 64 unsigned bits first and only then compared with the
// range of the target type, so one loop serves all the sizes.
void FDStr2Int(std::string_view text, void *buffer, int size, bool isUnsigned) {
    std::size_t b = 0, e = text.size();
    while (b < e && static_cast<unsigned char>(text[b]) <= 0x20)
        ++b;
    while (e > b && static_cast<unsigned char>(text[e - 1]) <= 0x20)
        --e;
    bool neg = false;
    if (b < e && (text[b] == '+' || text[b] == '-'))
        neg = text[b++] == '-';
    if (b == e)
        invalidInteger(text);
    std::uint64_t v = 0;
    bool overflow = false;
    // After an overflow the loop keeps going so that a later non-digit is still reported as a
    // malformed integer and not as a range error.
    for (std::size_t i = b; i < e; ++i) {
        char c = text[i];
        if (c < '0' || c > '9')
            invalidInteger(text);
        unsigned d = static_cast<unsigned>(c - '0');
        // Tests before multiplying, since unsigned arithmetic would wrap silently. With v =
        // 1844674407370955161 the digit 5 still fits and gives the 64-bit maximum, while the digit
        // 6 lowers the limit to 1844674407370955160 and sets the flag.
        if (v > (std::numeric_limits<std::uint64_t>::max() - d) / 10)
            overflow = true;
        else
            v = v * 10 + d;
    }
    const int bits = size * 8;
    // The code below a call to this goes straight on to use the number, so the check relies on
    // FDException not returning.
    auto outOfRange = [&] { FDException(er_FD_StanDataTypeRange, {std::string(text), intTypeName(size, isUnsigned)}); };
    if (overflow)
        outOfRange();
    std::uint64_t raw;
    if (isUnsigned) {
        // A minus sign is refused for unsigned types whatever the digits are, so even "-0" is out
        // of range.
        if (neg)
            outOfRange();
        if (bits < 64 && v > (std::uint64_t{1} << bits) - 1)
            outOfRange();
        raw = v;
    } else {
        // The negative side reaches one further than the positive. For size 1 maxPos is 127, so
        // "128" is refused while "-128" passes.
        const std::uint64_t maxPos = (std::uint64_t{1} << (bits - 1)) - 1;
        if (v > maxPos + (neg ? 1 : 0))
            outOfRange();
        // Negates in two's complement without signed overflow. For "-128" in one byte, raw ends in
        // 0x80, and the cast below keeps just that byte.
        raw = neg ? ~v + 1 : v;
    }
    // Narrowing through a variable of the right width, instead of copying the first bytes of raw,
    // makes the result independent of the machine's byte order.
    switch (size) {
    case 1: {
        auto x = static_cast<std::uint8_t>(raw);
        std::memcpy(buffer, &x, 1);
        break;
    }
    case 2: {
        auto x = static_cast<std::uint16_t>(raw);
        std::memcpy(buffer, &x, 2);
        break;
    }
    case 4: {
        auto x = static_cast<std::uint32_t>(raw);
        std::memcpy(buffer, &x, 4);
        break;
    }
    default:
        std::memcpy(buffer, &raw, 8);
        break;
    }
}

// --- Floats --------------------------------------------------------------------------------

std::string FDFloat2Str(long double value, char separator, int precision) {
    // Infinities and NaN have no text form here and raise the floating point error. Both zeros
    // give "0", so the sign of a negative zero is lost.
    if (!std::isfinite(value))
        invalidFloat(std::isnan(value) ? "NAN" : (value < 0 ? "-INF" : "INF"));
    if (value == 0)
        return "0";
    // Zero or a negative precision selects 18 significant digits, and the cap of 30 keeps the
    // scientific form well inside the 64-character buffer.
    if (precision <= 0)
        precision = 18;
    if (precision > 30)
        precision = 30;
    // Scientific form d.ddd...e±x, correctly rounded to `precision` digits.
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific, precision - 1);
    std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
    std::size_t ePos = sci.find('e');
    std::string digits;
    for (std::size_t i = 0; i < ePos; ++i)
        if (sci[i] != '.')
            digits += sci[i];
    int exp10 = 0;
    // from_chars accepts a minus sign but not a plus, so a '+' after the 'e' is stepped over while
    // a '-' is left in place.
    std::from_chars(sci.data() + ePos + (sci[ePos + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exp10);
    // Trailing zeros are dropped here and put back below only where an integer needs them: 1200 is
    // kept as "12" with E = 4 and comes out as "1200".
    while (digits.size() > 1 && digits.back() == '0')
        digits.pop_back();
    // value = 0.d1d2... x 10^E
    const int E = exp10 + 1;
    std::string s;
    if (value < 0)
        s += '-';
    // Plain notation covers magnitudes from 0.0001 up to just below 1E18. For 0.00123 the digits
    // are "123" and E is -2, so two zeros follow the separator. For 0.00001 E is -4 and the text
    // becomes "1E-5".
    if (E >= -3 && E <= 18) {
        if (E <= 0) {
            s += '0';
            s += separator;
            s.append(static_cast<std::size_t>(-E), '0');
            s += digits;
        } else {
            const auto e = static_cast<std::size_t>(E);
            if (digits.size() <= e) {
                s += digits;
                s.append(e - digits.size(), '0');
            } else {
                s.append(digits, 0, e);
                s += separator;
                s.append(digits, e);
            }
        }
    } else {
        s += digits[0];
        if (digits.size() > 1) {
            s += separator;
            s.append(digits, 1);
        }
        s += 'E';
        appendDigits(s, E - 1, 0);
    }
    return s;
}

// Checks the grammar by hand while building a normalized copy, then lets the C library do the
// rounding. Digits may be missing on one side of the separator, so ".5" and "5." both pass, but at
// least one digit is required. Unlike FDStr2Int, it rejects surrounding blanks.
long double FDStr2Float(std::string_view text, char separator) {
    // Checked here rather than left to the C library, which would accept blanks, hexadecimal
    // forms, "inf" and "nan".
    std::string norm;
    norm.reserve(text.size());
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        norm += text[i++];
    std::size_t digits = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9')
        norm += text[i++], ++digits;
    if (i < text.size() && text[i] == separator) {
        norm += '.';
        ++i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9')
            norm += text[i++], ++digits;
    }
    if (digits == 0)
        invalidFloat(text);
    if (i < text.size() && (text[i] == 'E' || text[i] == 'e')) {
        norm += 'e';
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-'))
            norm += text[i++];
        std::size_t expDigits = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9')
            norm += text[i++], ++expDigits;
        if (expDigits == 0)
            invalidFloat(text);
    }
    if (i != text.size())
        invalidFloat(text);
    // The copy is needed twice over: strtold_l wants a terminated string, which a string_view does
    // not promise, and in the C locale it expects '.', whatever separator the caller uses. A
    // number too large for long double comes back infinite and is refused.
    long double v = strtold_l(norm.c_str(), nullptr, cLocale());
    if (!std::isfinite(v))
        invalidFloat(text);
    return v;
}

void FDStr2Float(std::string_view text, void *buffer, int size, char separator) {
    long double v = FDStr2Float(text, separator);
    if (size == 4) {
        auto f = static_cast<float>(v);
        // Narrowing can overflow although the long double was finite: "1E39" is a valid number but
        // exceeds the range of float.
        if (!std::isfinite(f))
            invalidFloat(text);
        std::memcpy(buffer, &f, 4);
    } else if (size == 8) {
        auto d = static_cast<double>(v);
        if (!std::isfinite(d))
            invalidFloat(text);
        std::memcpy(buffer, &d, 8);
    } else {
        // Sizes other than 4 and 8 get a whole long double, so buffer must have room for
        // sizeof(long double) bytes.
        std::memcpy(buffer, &v, sizeof v);
    }
}

// --- Currency ------------------------------------------------------------------------------

std::string FDCurr2Str(std::int64_t scaled, char separator) {
    // The value is an integer count of ten-thousandths: 15000 becomes "1.5" and -12345 becomes
    // "-1.2345". The fraction has up to four digits without trailing zeros, and a whole amount
    // gets no separator.
    std::string s;
    std::uint64_t u = static_cast<std::uint64_t>(scaled);
    if (scaled < 0) {
        s += '-';
        // Negating in unsigned arithmetic also works for the smallest 64-bit value, whose
        // magnitude does not fit in a signed one.
        u = ~u + 1;
    }
    char buf[24];
    auto r = std::to_chars(buf, buf + 24, u / 10000);
    s.append(buf, r.ptr);
    unsigned frac = static_cast<unsigned>(u % 10000);
    if (frac != 0) {
        char f[4];
        // Filled from the right so that leading zeros survive: a remainder of 50 becomes "0050"
        // and is then trimmed to "005".
        for (int i = 3; i >= 0; --i, frac /= 10)
            f[i] = static_cast<char>('0' + frac % 10);
        int n = 4;
        // Needs no lower bound because frac was not zero, so some digit stops the loop.
        while (f[n - 1] == '0')
            --n;
        s += separator;
        s.append(f, static_cast<std::size_t>(n));
    }
    return s;
}

std::int64_t FDStr2Curr(std::string_view text, char separator) {
    // Scales to ten-thousandths before rounding, so "1.5" becomes 15000. nearbyint follows the
    // current rounding mode, which by default sends ties to the even neighbor.
    long double v = std::nearbyint(FDStr2Float(text, separator) * 10000.0L);
    // Both bounds are powers of two and therefore exact in floating point. The upper one is
    // excluded because it is one more than the largest 64-bit value, and casting it would be
    // undefined.
    if (!(v >= -9223372036854775808.0L && v < 9223372036854775808.0L))
        invalidFloat(text);
    return static_cast<std::int64_t>(v);
}

// --- Packed decimals -----------------------------------------------------------------------

namespace {
[[noreturn]] void invalidBcd(std::string_view text) { invalidValue(text, "BCD value"); }

// Two digits share a byte, with the earlier digit in the high half.
int bcdNibble(const TFDBcd &v, int i) {
    std::uint8_t b = v.Fraction[i / 2];
    return i % 2 == 0 ? b >> 4 : b & 0x0F;
}
} // namespace

// Precision counts the stored digits, the low six bits of SignSpecialPlaces tell how many of them
// follow the point, and the top bit is the sign. The digits 1, 2, 5 with one place give "12.5".
// Zeros at both ends are dropped, and an integer part without other digits is written as a single
// "0".
std::string FDBCD2Str(const TFDBcd &value, char separator) {
    const int precision = value.Precision;
    const int places = value.SignSpecialPlaces & 0x3F;
    if (precision > 64)
        invalidBcd("precision " + std::to_string(precision));
    const int intDigits = precision > places ? precision - places : 0;
    std::string s;
    if (value.SignSpecialPlaces & 0x80)
        s += '-';
    auto digit = [&](int i) {
        int d = bcdNibble(value, i);
        // Four bits can hold up to 15, so a nibble above 9 is reported as bad data instead of
        // being turned into a non-digit character.
        if (d > 9)
            invalidBcd("digit " + std::to_string(d));
        return static_cast<char>('0' + d);
    };
    std::size_t intStart = s.size();
    for (int i = 0; i < intDigits; ++i) {
        char c = digit(i);
        if (c == '0' && s.size() == intStart)
            continue;
        s += c;
    }
    if (s.size() == intStart)
        s += '0';
    std::string frac;
    for (int i = 0; i < places; ++i)
        frac += digit(intDigits + i);
    while (!frac.empty() && frac.back() == '0')
        frac.pop_back();
    if (!frac.empty()) {
        s += separator;
        s += frac;
    }
    return s;
}

// Packs decimal digits straight into nibbles without a binary number in between, so no digit is
// rounded. "12.5" is stored as the bytes 0x12 and 0x50 with Precision 3 and one place.
TFDBcd FDStr2BCD(std::string_view text, char separator) {
    TFDBcd r;
    // Empty text counts as zero, while text made up only of blanks fails further down for want of
    // a digit. The fixed precision and scale used here still print as "0".
    if (text.empty() || text == "0") {
        r.Precision = 8;
        r.SignSpecialPlaces = 2;
        return r;
    }
    std::size_t i = 0;
    while (i < text.size() && static_cast<unsigned char>(text[i]) <= 0x20)
        ++i;
    bool neg = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
        neg = text[i++] == '-';
    bool anyDigit = false;
    // Leading zeros take up none of the 64 digit positions but do set anyDigit, so "000" is valid.
    // Zeros after the separator are stored, since they carry the scale: ".05" has two digits and
    // two places.
    while (i < text.size() && text[i] == '0')
        ++i, anyDigit = true;
    int count = 0, places = 0;
    bool afterPoint = false;
    for (; i < text.size(); ++i) {
        char c = text[i];
        if (c == separator && !afterPoint) {
            afterPoint = true;
        } else if (c >= '0' && c <= '9') {
            if (count == 64)
                invalidBcd(text);
            int n = count++;
            // The nibble is merged with OR, which relies on Fraction starting out as zeros.
            r.Fraction[n / 2] |= static_cast<std::uint8_t>(n % 2 == 0 ? (c - '0') << 4 : c - '0');
            if (afterPoint)
                ++places;
            anyDigit = true;
        } else {
            break;
        }
    }
    while (i < text.size() && static_cast<unsigned char>(text[i]) <= 0x20)
        ++i;
    // The scale has six bits, so 63 is its limit. With 64 fraction digits it would spill into the
    // neighboring bit.
    if (i != text.size() || !anyDigit || places > 63)
        invalidBcd(text);
    r.Precision = static_cast<std::uint8_t>(count);
    r.SignSpecialPlaces = static_cast<std::uint8_t>(places | (neg ? 0x80 : 0));
    return r;
}

// --- Bytes and GUIDs -----------------------------------------------------------------------

std::string FDBin2Hex(const void *bytes, std::size_t count) {
    std::string s(count * 2, '0');
    auto p = static_cast<const unsigned char *>(bytes);
    for (std::size_t i = 0; i < count; ++i) {
        s[2 * i] = kHex[p[i] >> 4];
        s[2 * i + 1] = kHex[p[i] & 0xF];
    }
    return s;
}

std::string FDHex2Bin(std::string_view text) {
    // The whole text is checked before any byte is built, so the conversion loop below can use the
    // digit values without testing for negative results.
    for (char c : text)
        if (HexDigitValue(c) < 0)
            invalidValue(text, "hexadecimal value");
    std::string out(text.size() / 2, '\0');
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<char>(HexDigitValue(text[2 * i]) << 4 | HexDigitValue(text[2 * i + 1]));
    return out;
}

// Writes 38 characters: braces around groups of 8, 4, 4, 4 and 12 digits. D4 is split, with its
// first two bytes forming the fourth group and the other six the last.
std::string FDGUID2Str(const TGUID &g) {
    std::string s = "{";
    appendHex(s, g.D1, 8);
    s += '-';
    appendHex(s, g.D2, 4);
    s += '-';
    appendHex(s, g.D3, 4);
    s += '-';
    for (int i = 0; i < 8; ++i) {
        if (i == 2)
            s += '-';
        appendHex(s, g.D4[static_cast<std::size_t>(i)], 2);
    }
    s += '}';
    return s;
}

TGUID FDStr2GUID(std::string_view text) {
    // The length is tested first because the fixed positions after it are read without bounds
    // checks. The braces are required, and either letter case depends on HexDigitValue alone.
    if (text.size() != 38 || text[0] != '{' || text[37] != '}' || text[9] != '-' || text[14] != '-' ||
        text[19] != '-' || text[24] != '-')
        invalidValue(text, "GUID value");
    auto hex = [&](std::size_t pos, int n) {
        std::uint64_t v = 0;
        for (int i = 0; i < n; ++i) {
            int d = HexDigitValue(text[pos + static_cast<std::size_t>(i)]);
            if (d < 0)
                invalidValue(text, "GUID value");
            v = v << 4 | static_cast<unsigned>(d);
        }
        return v;
    };
    TGUID g;
    g.D1 = static_cast<std::uint32_t>(hex(1, 8));
    g.D2 = static_cast<std::uint16_t>(hex(10, 4));
    g.D3 = static_cast<std::uint16_t>(hex(15, 4));
    g.D4[0] = static_cast<std::uint8_t>(hex(20, 2));
    g.D4[1] = static_cast<std::uint8_t>(hex(22, 2));
    for (std::size_t i = 0; i < 6; ++i)
        g.D4[2 + i] = static_cast<std::uint8_t>(hex(25 + 2 * i, 2));
    return g;
}

// --- Dates and times -----------------------------------------------------------------------

std::int32_t FDSQLTimeStamp2Time(const TFDSQLTimeStamp &ts) {
    // Combines only the time fields and checks no ranges: 01:02:03.004 gives 3723004.
    // FDSQLTimeStamp2MSecs validates the fields before it calls this.
    return static_cast<std::int32_t>(((ts.Hour * 60 + ts.Minute) * 60 + ts.Second) * 1000 + ts.Fractions);
}

TFDSQLTimeStamp FDTime2SQLTimeStamp(std::int32_t msecs) {
    // Widened before negation, since the smallest 32-bit value has no positive counterpart in 32
    // bits. The sign is dropped here, and FDTime2Str writes it separately. Times of a day or more
    // wrap around, so 90000000 reads as 01:00:00.
    std::int64_t t = msecs < 0 ? -static_cast<std::int64_t>(msecs) : msecs;
    t %= kMSecsPerDay;
    TFDSQLTimeStamp ts;
    ts.Fractions = static_cast<std::uint32_t>(t % 1000);
    t /= 1000;
    ts.Second = static_cast<std::uint16_t>(t % 60);
    t /= 60;
    ts.Minute = static_cast<std::uint16_t>(t % 60);
    ts.Hour = static_cast<std::uint16_t>(t / 60);
    return ts;
}

double FDTime2DateTime(std::int32_t msecs) { return msecs / static_cast<double>(kMSecsPerDay); }

// Turns a date into a day number where 0001-01-01 is 1. EncodeDate counts from 1899-12-30, so
// kDateDelta is added: that date itself gives 693594.
std::int32_t FDSQLTimeStamp2Date(const TFDSQLTimeStamp &ts) {
    if (!IsValidDate(ts.Year, ts.Month, ts.Day))
        throw EConvertError("Invalid argument to date encode");
    return static_cast<std::int32_t>(static_cast<std::int64_t>(EncodeDate(ts.Year, ts.Month, ts.Day)) + kDateDelta);
}

TFDSQLTimeStamp FDDate2SQLTimeStamp(std::int32_t dayNumber) {
    // The check keeps the year within four digits, which the fixed-width date texts depend on.
    if (dayNumber < 1 || dayNumber > kMaxDayNumber)
        throw EConvertError("Invalid argument to date encode");
    DateParts p = DecodeDateTime(static_cast<double>(dayNumber - kDateDelta));
    TFDSQLTimeStamp ts;
    ts.Year = static_cast<std::int16_t>(p.year);
    ts.Month = static_cast<std::uint16_t>(p.month);
    ts.Day = static_cast<std::uint16_t>(p.day);
    return ts;
}

double FDSQLTimeStamp2MSecs(const TFDSQLTimeStamp &ts) {
    // Fractions is unsigned, and a huge value cast to int could turn negative. Capping it at 1000
    // keeps it visibly above the highest valid millisecond, 999.
    if (!IsValidTime(ts.Hour, ts.Minute, ts.Second, static_cast<int>(std::min<std::uint32_t>(ts.Fractions, 1000))))
        throw EConvertError("Invalid argument to time encode");
    return static_cast<double>(FDSQLTimeStamp2Date(ts)) * kMSecsPerDay + FDSQLTimeStamp2Time(ts);
}

TFDSQLTimeStamp FDMSecs2SQLTimeStamp(double msecs) {
    // Rounding comes before the range check, so a value that rounds up into the day after
    // 9999-12-31 is refused. The negated condition also catches NaN, for which both comparisons
    // are false. The lower bound is one full day because day numbers start at 1.
    double r = std::round(msecs);
    if (!(r >= kMSecsPerDay && r < (kMaxDayNumber + 1) * static_cast<double>(kMSecsPerDay)))
        throw EConvertError("Invalid argument to date encode");
    auto ms = static_cast<std::int64_t>(r);
    TFDSQLTimeStamp ts = FDDate2SQLTimeStamp(static_cast<std::int32_t>(ms / kMSecsPerDay));
    TFDSQLTimeStamp t = FDTime2SQLTimeStamp(static_cast<std::int32_t>(ms % kMSecsPerDay));
    ts.Hour = t.Hour;
    ts.Minute = t.Minute;
    ts.Second = t.Second;
    ts.Fractions = t.Fractions;
    return ts;
}

// In a program date-time the fraction is a time of day counted forward even when the number is
// negative, hence the fabs. -1.25 is day -1 at 06:00, so the result is 693593 days plus 21600000
// milliseconds.
double FDDateTime2MSecs(double dateTime) {
    double days = std::trunc(dateTime);
    double time = std::round(std::fabs(dateTime - days) * kMSecsPerDay);
    return (days + kDateDelta) * kMSecsPerDay + time;
}

// Undoes FDDateTime2MSecs. For days before day 0 the time is subtracted, so day -1 at 06:00
// becomes -1.25 again; adding it would give -0.75, which means a different day and time.
double FDMSecs2DateTime(double msecs) {
    double dayNumber = std::floor(msecs / kMSecsPerDay);
    double time = (msecs - dayNumber * kMSecsPerDay) / kMSecsPerDay;
    double days = dayNumber - kDateDelta;
    return days >= 0 ? days + time : days - time;
}

// Writes yyyymmddThhnnss, for example "20240131T093000". Fractions are not part of the text, so
// the milliseconds are lost on a round trip.
std::string FDDateTimeStamp2Str(const TFDSQLTimeStamp &ts) {
    if (!IsValidDate(ts.Year, ts.Month, ts.Day) || !IsValidTime(ts.Hour, ts.Minute, ts.Second, 0))
        throw EConvertError("Invalid argument to date encode");
    std::string s;
    s.reserve(15);
    appendDigits(s, ts.Year, 4);
    appendDigits(s, ts.Month, 2);
    appendDigits(s, ts.Day, 2);
    s += 'T';
    appendDigits(s, ts.Hour, 2);
    appendDigits(s, ts.Minute, 2);
    appendDigits(s, ts.Second, 2);
    return s;
}

TFDSQLTimeStamp FDStr2DateTimeStamp(std::string_view text) {
    if (text.size() < 8)
        invalidValue(text, "date and time");
    TFDSQLTimeStamp ts;
    int y = dateField(text, 0, 4), m = dateField(text, 4, 2), d = dateField(text, 6, 2);
    int h = 0, mi = 0, s = 0;
    // A date alone is enough and means midnight. Once the 'T' is present, all six time digits must
    // follow.
    if (text.size() > 8 && text[8] == 'T') {
        if (text.size() < 15)
            invalidValue(text, "date and time");
        h = dateField(text, 9, 2);
        mi = dateField(text, 11, 2);
        s = dateField(text, 13, 2);
    }
    // Checked while the fields are still plain ints, because a negative field would look like a
    // large positive one after the unsigned casts below.
    if (!IsValidDate(y, m, d) || !IsValidTime(h, mi, s, 0))
        invalidValue(text, "date and time");
    ts.Year = static_cast<std::int16_t>(y);
    ts.Month = static_cast<std::uint16_t>(m);
    ts.Day = static_cast<std::uint16_t>(d);
    ts.Hour = static_cast<std::uint16_t>(h);
    ts.Minute = static_cast<std::uint16_t>(mi);
    ts.Second = static_cast<std::uint16_t>(s);
    return ts;
}

std::string FDDateTime2Str(double msecs) {
    TFDSQLTimeStamp ts = FDMSecs2SQLTimeStamp(msecs);
    // Milliseconds are cut off, not rounded, so 12:00:00.999 is written as 120000.
    ts.Fractions = 0;
    return FDDateTimeStamp2Str(ts);
}

double FDStr2DateTime(std::string_view text) { return FDSQLTimeStamp2MSecs(FDStr2DateTimeStamp(text)); }

std::string FDDate2Str(std::int32_t dayNumber) {
    TFDSQLTimeStamp ts = FDDate2SQLTimeStamp(dayNumber);
    std::string s;
    appendDigits(s, ts.Year, 4);
    appendDigits(s, ts.Month, 2);
    appendDigits(s, ts.Day, 2);
    return s;
}

std::int32_t FDStr2Date(std::string_view text) {
    if (text.size() < 8)
        invalidValue(text, "date");
    TFDSQLTimeStamp ts;
    int y = dateField(text, 0, 4), m = dateField(text, 4, 2), d = dateField(text, 6, 2);
    if (!IsValidDate(y, m, d))
        invalidValue(text, "date");
    ts.Year = static_cast<std::int16_t>(y);
    ts.Month = static_cast<std::uint16_t>(m);
    ts.Day = static_cast<std::uint16_t>(d);
    return FDSQLTimeStamp2Date(ts);
}

// The sign is taken from the original value because FDTime2SQLTimeStamp works on the magnitude:
// -3723000 gives "-010203".
std::string FDTime2Str(std::int32_t msecs) {
    std::string s;
    if (msecs < 0)
        s += '-';
    TFDSQLTimeStamp ts = FDTime2SQLTimeStamp(msecs);
    appendDigits(s, ts.Hour, 2);
    appendDigits(s, ts.Minute, 2);
    appendDigits(s, ts.Second, 2);
    return s;
}

std::int32_t FDStr2Time(std::string_view text) {
    std::size_t i = 0;
    bool neg = false;
    if (!text.empty() && text[0] == '-')
        neg = true, i = 1;
    // A leading minus moves the required length from six to seven characters, which keeps the
    // three fields below within the text.
    if (text.size() < i + 6)
        invalidValue(text, "time");
    int h = dateField(text, i, 2), m = dateField(text, i + 2, 2), s = dateField(text, i + 4, 2);
    if (!IsValidTime(h, m, s, 0))
        invalidValue(text, "time");
    std::int32_t ms = ((h * 60 + m) * 60 + s) * 1000;
    return neg ? -ms : ms;
}

// --- Intervals -----------------------------------------------------------------------------

std::string FDInterval2Str(const TFDSQLTimeInterval &v) {
    // Writes an optional '-', a 'P' and one number with a letter for each unit the kind covers.
    // 'T' separates the date units from the time units, because 'M' means months before it and
    // minutes after it. One day, 2:03:04 and a fraction of 500 gives "P1DT2H3M4S500F". Unknown
    // kinds give an empty text.
    if (v.Kind == itUnknown)
        return {};
    std::string s;
    if (v.Sign < 0)
        s += '-';
    s += 'P';
    auto part = [&](std::uint32_t n, char letter) {
        appendDigits(s, n, 0);
        s += letter;
    };
    switch (v.Kind) {
    case itYear:
        part(v.Years(), 'Y');
        break;
    case itMonth:
        part(v.Months(), 'M');
        break;
    case itDay:
        part(v.Days, 'D');
        break;
    case itYear2Month:
        part(v.Years(), 'Y');
        part(v.Months(), 'M');
        break;
    case itDay2Hour:
        part(v.Days, 'D');
        s += 'T';
        part(v.Hours, 'H');
        break;
    case itDay2Minute:
        part(v.Days, 'D');
        s += 'T';
        part(v.Hours, 'H');
        part(v.Minutes, 'M');
        break;
    case itDay2Second:
        part(v.Days, 'D');
        s += 'T';
        part(v.Hours, 'H');
        part(v.Minutes, 'M');
        part(v.Seconds, 'S');
        part(v.Fractions, 'F');
        break;
    case itHour:
        s += 'T';
        part(v.Hours, 'H');
        break;
    case itMinute:
        s += 'T';
        part(v.Minutes, 'M');
        break;
    case itSecond:
        s += 'T';
        part(v.Seconds, 'S');
        part(v.Fractions, 'F');
        break;
    case itHour2Minute:
        s += 'T';
        part(v.Hours, 'H');
        part(v.Minutes, 'M');
        break;
    case itHour2Second:
        s += 'T';
        part(v.Hours, 'H');
        part(v.Minutes, 'M');
        part(v.Seconds, 'S');
        part(v.Fractions, 'F');
        break;
    case itMinute2Second:
        s += 'T';
        part(v.Minutes, 'M');
        part(v.Seconds, 'S');
        part(v.Fractions, 'F');
        break;
    default:
        return {};
    }
    return s;
}

// Tries the units in their fixed order, notes which ones were present and derives Kind from that
// set. A unit out of order is therefore not matched by the attempt that would have accepted it.
TFDSQLTimeInterval FDStr2Interval(std::string_view text) {
    auto bad = [&] { FDException(er_FD_StanUnknownFormat, {std::string(text)}); };
    TFDSQLTimeInterval r;
    r.Sign = 1;
    std::size_t pos = 0;
    if (pos < text.size() && text[pos] == '-')
        r.Sign = -1, ++pos;
    if (pos >= text.size() || text[pos] != 'P')
        bad();
    ++pos;
    // One component: optional sign, digits, the letter; anything else leaves pos untouched.
    auto component = [&](char letter, std::uint32_t &field) {
        std::size_t p = pos;
        bool neg = false;
        if (p < text.size() && (text[p] == '-' || text[p] == '+'))
            neg = text[p++] == '-';
        std::size_t start = p;
        std::uint64_t v = 0;
        while (p < text.size() && text[p] >= '0' && text[p] <= '9') {
            v = v * 10 + static_cast<unsigned>(text[p++] - '0');
            // Tested after each digit, so v stays far below the 64-bit limit however many digits
            // there are.
            if (v > std::numeric_limits<std::uint32_t>::max())
                bad();
        }
        if (p == start || p >= text.size() || text[p] != letter)
            return false;
        // Written only after the letter has matched, so a failed attempt leaves the field alone
        // and the next unit can read the same digits.
        field = static_cast<std::uint32_t>(v);
        // A minus on one component makes the whole interval negative: "P-5D" gives Sign -1 and 5
        // days.
        if (neg)
            r.Sign = -1;
        pos = p + 1;
        return true;
    };
    bool y = false, mo = false, d = false, h = false, mi = false, s = false;
    // A 'T' right after the 'P' means there are no date units. This is what makes "P3M" three
    // months but "PT3M" three minutes.
    if (pos >= text.size() || text[pos] != 'T') {
        y = component('Y', r.Years());
        mo = component('M', r.Months());
        d = component('D', r.Days);
    }
    if (pos < text.size() && text[pos] == 'T') {
        ++pos;
        h = component('H', r.Hours);
        mi = component('M', r.Minutes);
        s = component('S', r.Seconds);
        // A fraction is looked for only after seconds and plays no part in choosing Kind.
        if (s)
            component('F', r.Fractions);
    }
    const bool time = h || mi || s;
    // Years and months cannot be mixed with days or times. In the branches below, the units
    // present must be adjacent: days with minutes but no hours, or hours with seconds but no
    // minutes, are refused.
    if (y || mo) {
        if (d || time)
            bad();
        r.Kind = y && mo ? itYear2Month : (y ? itYear : itMonth);
    } else if (d) {
        if (!h) {
            if (mi || s)
                bad();
            r.Kind = itDay;
        } else if (!mi) {
            if (s)
                bad();
            r.Kind = itDay2Hour;
        } else {
            r.Kind = s ? itDay2Second : itDay2Minute;
        }
    } else if (h) {
        if (!mi && s)
            bad();
        r.Kind = !mi ? itHour : (s ? itHour2Second : itHour2Minute);
    } else if (mi) {
        r.Kind = s ? itMinute2Second : itMinute;
    } else if (s) {
        r.Kind = itSecond;
    } else {
        r.Kind = itUnknown;
    }
    return r;
}

// --- Column values -------------------------------------------------------------------------

bool FDValueToText(TFDDataType type, const void *buffer, std::uint32_t length, std::string &text, bool &quoted) {
    // Cases that return directly leave quoted false, which covers booleans and numbers. Those that
    // break reach the end, where it is set to true.
    quoted = false;
    switch (type) {
    case dtBoolean:
        text = load<std::uint16_t>(buffer) != 0 ? "true" : "false";
        return true;
    case dtSByte:
    case dtInt16:
    case dtInt32:
    case dtInt64:
    case dtByte:
    case dtUInt16:
    case dtUInt32:
    case dtParentRowRef:
    case dtUInt64:
        text = FDInt2Str(buffer, static_cast<int>(FDDataTypeSize(type)), FDDataTypeIsUnsigned(type));
        return true;
    case dtSingle:
        text = FDFloat2Str(load<float>(buffer));
        return true;
    case dtDouble:
        text = FDFloat2Str(load<double>(buffer));
        return true;
    case dtExtended:
        text = FDFloat2Str(load<long double>(buffer));
        return true;
    case dtCurrency:
        text = FDCurr2Str(load<std::int64_t>(buffer));
        return true;
    case dtBCD:
    case dtFmtBCD:
        text = FDBCD2Str(load<TFDBcd>(buffer));
        return true;
    case dtDateTime:
        text = FDDateTime2Str(load<double>(buffer));
        break;
    case dtDateTimeStamp:
        text = FDDateTimeStamp2Str(load<TFDSQLTimeStamp>(buffer));
        break;
    case dtDate:
        text = FDDate2Str(load<std::int32_t>(buffer));
        break;
    case dtTime:
        text = FDTime2Str(load<std::int32_t>(buffer));
        break;
    case dtTimeIntervalFull:
    case dtTimeIntervalYM:
    case dtTimeIntervalDS:
        text = FDInterval2Str(load<TFDSQLTimeInterval>(buffer));
        break;
    case dtAnsiString:
    case dtMemo:
    case dtHMemo:
    case dtWideString:
    case dtWideMemo:
    case dtXML:
    case dtWideHMemo:
        // length counts bytes and matters only for the string and binary types; the fixed-size
        // types know their own size.
        text.assign(static_cast<const char *>(buffer), length);
        break;
    case dtByteString:
    case dtBlob:
    case dtHBlob:
    case dtHBFile:
        text = FDBin2Hex(buffer, length);
        break;
    case dtGUID:
        text = FDGUID2Str(load<TGUID>(buffer));
        break;
    default:
        // The type has no text form: the caller gets false, with text left as it was.
        return false;
    }
    quoted = true;
    return true;
}

// The result is a pointer, not a copy into caller memory: into out for most types, but into text
// itself for the string types. Both must stay alive and unchanged while buffer is in use. length
// is set only for string and binary values and stays 0 for fixed-size ones.
void FDTextToValue(TFDDataType type, std::string_view text, bool isTrueLiteral, TFDValueBuffer &out,
                   const void *&buffer, std::uint32_t &length) {
    length = 0;
    switch (type) {
    case dtBoolean:
        // The text is ignored for booleans and the flag decides. True is stored as 0xFFFF, while
        // FDValueToText accepts any nonzero value as true.
        buffer = store(out, static_cast<std::uint16_t>(isTrueLiteral ? 0xFFFF : 0));
        return;
    case dtSByte:
    case dtInt16:
    case dtInt32:
    case dtInt64:
    case dtByte:
    case dtUInt16:
    case dtUInt32:
    case dtParentRowRef:
    case dtUInt64:
        FDStr2Int(text, out.fixed, static_cast<int>(FDDataTypeSize(type)), FDDataTypeIsUnsigned(type));
        buffer = out.fixed;
        return;
    case dtSingle:
    case dtDouble:
    case dtExtended:
        FDStr2Float(text, out.fixed, static_cast<int>(FDDataTypeSize(type)));
        buffer = out.fixed;
        return;
    case dtCurrency:
        buffer = store(out, FDStr2Curr(text));
        return;
    case dtBCD:
    case dtFmtBCD:
        buffer = store(out, FDStr2BCD(text));
        return;
    case dtDateTime:
        buffer = store(out, FDStr2DateTime(text));
        return;
    case dtDateTimeStamp:
        buffer = store(out, FDStr2DateTimeStamp(text));
        return;
    case dtDate:
        buffer = store(out, FDStr2Date(text));
        return;
    case dtTime:
        buffer = store(out, FDStr2Time(text));
        return;
    case dtTimeIntervalFull:
    case dtTimeIntervalYM:
    case dtTimeIntervalDS:
        buffer = store(out, FDStr2Interval(text));
        return;
    case dtAnsiString:
    case dtMemo:
    case dtHMemo:
    case dtWideString:
    case dtWideMemo:
    case dtXML:
    case dtWideHMemo:
        buffer = text.data();
        length = static_cast<std::uint32_t>(text.size());
        return;
    case dtByteString:
    case dtBlob:
    case dtHBlob:
    case dtHBFile:
        // The decoded bytes are parked in out.bytes because their number is not bounded by the
        // fixed area.
        out.bytes = FDHex2Bin(text);
        buffer = out.bytes.data();
        length = static_cast<std::uint32_t>(out.bytes.size());
        return;
    case dtGUID:
        buffer = store(out, FDStr2GUID(text));
        return;
    default:
        // For a type without a text form buffer still gets an address, but nothing is stored there
        // and length is 0.
        buffer = out.fixed;
        return;
    }
}

} // namespace qn
