/*
 * Converts typed row-buffer bytes to text and back and compares both directions with fixed
 * expectations. Small builders make the native values (BCD numbers, intervals, millisecond
 * date-times), and bytesOf turns them into the byte strings that FDValueToText takes in and that
 * the results of FDTextToValue are compared with. A parameterised table covers the ordinary types.
 * Separate tests cover booleans, GUIDs, hex, BCD, interval grammar and the errors raised in each
 * direction. The tests share no mutable state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cloud/FDStanError.h"
#include "cloud/FDStanValueText.h"
#include "platform/text/DateUtils.h"

namespace qn {
namespace {

// Copies the object's memory as it lies, so expectations are in the byte order of the machine
// running the test. Any padding in a struct takes part in the comparison too.
template <class T> std::string bytesOf(const T &v) { return std::string(reinterpret_cast<const char *>(&v), sizeof v); }

// The EXPECT_TRUE is not fatal: after a refused conversion the function still returns whatever
// text holds, so the caller's own comparison also reports. Pass quoted to get the flag as well.
std::string textOf(TFDDataType type, const std::string &buffer, bool *quoted = nullptr) {
    std::string text;
    bool q = false;
    EXPECT_TRUE(FDValueToText(type, buffer.data(), static_cast<std::uint32_t>(buffer.size()), text, q));
    if (quoted)
        *quoted = q;
    return text;
}

// The value bytes a text reads back as, in the row-buffer form of the type.
std::string valueOf(TFDDataType type, const std::string &text, bool trueLiteral = false) {
    // The returned pointer may refer to this local storage, so the bytes are copied into a string
    // before the function ends.
    TFDValueBuffer out;
    const void *buffer = nullptr;
    std::uint32_t length = 0;
    FDTextToValue(type, text, trueLiteral, out, buffer, length);
    // A fixed-width type has a nonzero size, and that many bytes are taken. A size of zero marks a
    // variable-length type, for which the length reported by the conversion counts, such as 1 for
    // the hex text "01A".
    std::uint32_t size = FDDataTypeSize(type);
    return std::string(static_cast<const char *>(buffer), size ? size : length);
}

// Returns the message of an Exception or anything derived from it. If nothing is raised the result
// is "no error", so a missing error shows up as a readable mismatch rather than as an empty
// string.
std::string errorOf(TFDDataType type, const std::string &text) {
    try {
        valueOf(type, text);
    } catch (const Exception &e) {
        return e.what();
    }
    return "no error";
}

// Adds the time as a fraction of a day to the day count, then moves the sum to the millisecond
// scale on which date-time values are stored here.
double msecsOf(int y, int mo, int d, int h, int mi, int s, int ms) {
    return FDDateTime2MSecs(EncodeDate(y, mo, d) + EncodeTime(h, mi, s, ms));
}

// Packs two digits per byte with the first in the high half: "1234" becomes 0x12 0x34. The digits
// are ORed in, so Fraction has to start out zeroed. The decimal places share a byte with the sign
// bit, so three places on a negative number give 0x83. Precision is taken as given and not checked
// against the digit count.
TFDBcd bcd(std::uint8_t precision, std::uint8_t places, bool negative, std::string digits) {
    TFDBcd b;
    b.Precision = precision;
    b.SignSpecialPlaces = static_cast<std::uint8_t>(places | (negative ? 0x80 : 0));
    for (std::size_t i = 0; i < digits.size(); ++i)
        b.Fraction[i / 2] |= static_cast<std::uint8_t>(i % 2 == 0 ? (digits[i] - '0') << 4 : digits[i] - '0');
    return b;
}

// The numbers go in from the largest unit down, and a short list is filled up with zeros. For the
// year and month kinds the first two slots carry years and months instead: {2, 11} with
// itYear2Month is written as "P2Y11M".
TFDSQLTimeInterval interval(TFDSQLTimeIntervalKind kind, std::int8_t sign, std::vector<std::uint32_t> n) {
    TFDSQLTimeInterval v;
    v.Kind = kind;
    v.Sign = sign;
    n.resize(5);
    v.Days = n[0];
    v.Hours = n[1];
    v.Minutes = n[2];
    v.Seconds = n[3];
    v.Fractions = n[4];
    return v;
}

// One row of the table. In these rows quoted is true for dates, times, intervals, bytes and
// strings and false for numbers. Rows with roundTrips false have a text that loses detail of the
// stored form, such as milliseconds or trailing zeros of a BCD.
struct TextCase {
    const char *label;
    TFDDataType type;
    std::string value; // row-buffer bytes
    std::string text;
    bool quoted;
    bool roundTrips; // the text reads back as the same bytes
};

// Test names carry the label, not the case's raw bytes.
void PrintTo(const TextCase &c, std::ostream *os) { *os << c.label; }

class ValueTextTable : public ::testing::TestWithParam<TextCase> {};

// Reads back the expected text and not the text just written, so a fault in one direction does not
// hide or cause a failure in the other.
TEST_P(ValueTextTable, WritesTheTextAndReadsItBack) {
    const TextCase &c = GetParam();
    bool quoted = false;
    EXPECT_EQ(textOf(c.type, c.value, &quoted), c.text);
    EXPECT_EQ(quoted, c.quoted);
    if (c.roundTrips) {
        EXPECT_EQ(valueOf(c.type, c.text), c.value);
    }
}

const std::vector<std::uint8_t> kTwoBytes{0x01, 0xAB};

// Floats are written with up to 18 significant digits: 1e17 needs exactly 18 and stays fixed,
// while 1e18 needs 19 and turns scientific. Currency is an integer scaled by 10000, so 125000 is
// 12.5. Dates are day counts moved by 693594, and times are milliseconds, so -90 * 60000 is
// "-013000". BCD 123400 with four places prints as 12.34, which reads back as 1234 with two
// places, hence no round trip. The label becomes the test name, so it must be unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Types, ValueTextTable,
    ::testing::Values(
        TextCase{"double_tenth", dtDouble, bytesOf(0.1), "0.100000000000000006", false, true},
        TextCase{"single_tenth", dtSingle, bytesOf(0.1f), "0.100000001490116119", false, true},
        TextCase{"double_two_and_half", dtDouble, bytesOf(2.5), "2.5", false, true},
        TextCase{"double_negative", dtDouble, bytesOf(-2.5), "-2.5", false, true},
        TextCase{"double_1e20", dtDouble, bytesOf(1e20), "1E20", false, true},
        TextCase{"double_1e_minus5", dtDouble, bytesOf(1e-5), "1.00000000000000008E-5", false, true},
        TextCase{"double_123_456", dtDouble, bytesOf(123.456), "123.456000000000003", false, true},
        TextCase{"double_1e17_fixed", dtDouble, bytesOf(1e17), "100000000000000000", false, true},
        TextCase{"double_1e18_scientific", dtDouble, bytesOf(1e18), "1E18", false, true},
        TextCase{"double_zero", dtDouble, bytesOf(0.0), "0", false, true},
        TextCase{"currency", dtCurrency, bytesOf(std::int64_t{125000}), "12.5", false, true},
        TextCase{"currency_smallest", dtCurrency, bytesOf(std::int64_t{-1}), "-0.0001", false, true},
        TextCase{"currency_whole", dtCurrency, bytesOf(std::int64_t{1000000}), "100", false, true},
        TextCase{"bcd_trailing_zeros", dtBCD, bytesOf(bcd(6, 4, false, "123400")), "12.34", false, false},
        TextCase{"bcd_whole", dtFmtBCD, bytesOf(bcd(3, 2, false, "500")), "5", false, false},
        TextCase{"bcd_leading_zeros", dtBCD, bytesOf(bcd(4, 3, true, "0050")), "-0.05", false, false},
        TextCase{"bcd_read_form", dtBCD, bytesOf(bcd(4, 2, false, "1234")), "12.34", false, true},
        TextCase{"datetime_drops_msecs", dtDateTime, bytesOf(msecsOf(2024, 3, 5, 7, 8, 9, 999)), "20240305T070809",
                 true, false},
        TextCase{"datetime", dtDateTime, bytesOf(msecsOf(2024, 3, 5, 7, 8, 9, 0)), "20240305T070809", true, true},
        TextCase{"date", dtDate, bytesOf(std::int32_t(EncodeDate(2024, 3, 5) + 693594)), "20240305", true, true},
        TextCase{"time_negative", dtTime, bytesOf(std::int32_t{-90 * 60000}), "-013000", true, true},
        TextCase{"interval_day2hour", dtTimeIntervalDS, bytesOf(interval(itDay2Hour, 1, {3, 4})), "P3DT4H", true, true},
        TextCase{"interval_hour2second", dtTimeIntervalFull, bytesOf(interval(itHour2Second, 1, {0, 1, 2, 3, 0})),
                 "PT1H2M3S0F", true, true},
        TextCase{"interval_negative_hour", dtTimeIntervalDS, bytesOf(interval(itHour, -1, {0, 5})), "-PT5H", true,
                 true},
        TextCase{"interval_year2month", dtTimeIntervalYM, bytesOf(interval(itYear2Month, 1, {2, 11})), "P2Y11M", true,
                 true},
        TextCase{"bytes", dtBlob, std::string("\x01\xAB", 2), "01AB", true, true},
        TextCase{"bytes_empty", dtByteString, std::string(), "", true, true},
        TextCase{"wide_text", dtWideString, std::string("é€"), "é€", true, true},
        TextCase{"uint32_max", dtUInt32, bytesOf(std::uint32_t{4294967295u}), "4294967295", false, true},
        TextCase{"sbyte_min", dtSByte, bytesOf(std::int8_t{-128}), "-128", false, true},
        TextCase{"int64_min", dtInt64, bytesOf(std::int64_t{INT64_MIN}), "-9223372036854775808", false, true},
        TextCase{"uint64_max", dtUInt64, bytesOf(std::uint64_t{UINT64_MAX}), "18446744073709551615", false, true},
        TextCase{"parent_row_ref", dtParentRowRef, bytesOf(std::uint32_t{7}), "7", false, true}),
    [](const auto &info) { return std::string(info.param.label); });

// Writing takes 1 as true, but reading stores true as 0xFFFF, so the bytes of a true value can
// change on a round trip. Reading goes by the trueLiteral flag and ignores the text: even "true"
// gives 0 when the flag is not set.
TEST(ValueText, BooleanIsTheBareLiteralAndOnlyTheTrueLiteralReadsAsTrue) {
    EXPECT_EQ(textOf(dtBoolean, bytesOf(std::uint16_t{1})), "true");
    EXPECT_EQ(textOf(dtBoolean, bytesOf(std::uint16_t{0})), "false");
    EXPECT_EQ(valueOf(dtBoolean, "", true), bytesOf(std::uint16_t{0xFFFF}));
    EXPECT_EQ(valueOf(dtBoolean, "true", false), bytesOf(std::uint16_t{0}));
    EXPECT_EQ(valueOf(dtBoolean, "1", false), bytesOf(std::uint16_t{0}));
}

// These types are reported by a false result and not by an exception, so a caller has to test the
// result before using text or quoted.
TEST(ValueText, TypesWithoutAValueHaveNoText) {
    for (TFDDataType t : {dtUnknown, dtRowSetRef, dtCursorRef, dtRowRef, dtArrayRef, dtObject}) {
        std::string text;
        bool quoted;
        std::uint64_t v = 0;
        EXPECT_FALSE(FDValueToText(t, &v, 0, text, quoted)) << t;
    }
}

// Writing gives upper case with braces. The first two of the eight trailing bytes form the fourth
// group, AB CD, and the other six form the last one.
TEST(ValueText, GuidIsTheRegistryFormInEitherCase) {
    TGUID g{0x0123ABCD, 0x4567, 0x89EF, {0xAB, 0xCD, 0x01, 0x23, 0x45, 0x67, 0x89, 0xEF}};
    EXPECT_EQ(textOf(dtGUID, bytesOf(g)), "{0123ABCD-4567-89EF-ABCD-0123456789EF}");
    EXPECT_EQ(valueOf(dtGUID, "{0123abcd-4567-89ef-abcd-0123456789ef}"), bytesOf(g));
}

// Three digits make 3 / 2 = 1 byte, and the odd last digit is dropped without an error. A
// character that is no hex digit does raise, as "0G" shows further down.
TEST(ValueText, HexReadsHalfTheDigitsInEitherCase) {
    EXPECT_EQ(valueOf(dtBlob, "01ab"), std::string("\x01\xAB", 2));
    EXPECT_EQ(valueOf(dtBlob, "01A"), std::string("\x01", 1));
}

// Zero and empty text both get precision 8 instead of a precision counted from digits. In "
// -0012.50" the blank and the leading zeros go, which leaves the digits 1250: precision 4, two
// places, sign byte 0x82. The trailing zero stays in the stored value and is dropped when it is
// written as "-12.5". Sixty-four digits are the most that fit.
TEST(ValueText, BcdZeroAndReadForms) {
    TFDBcd zero = FDStr2BCD("0");
    EXPECT_EQ(zero.Precision, 8);
    EXPECT_EQ(zero.SignSpecialPlaces, 2);
    EXPECT_EQ(FDBCD2Str(zero), "0");
    EXPECT_EQ(FDStr2BCD("").Precision, 8);
    TFDBcd v = FDStr2BCD(" -0012.50");
    EXPECT_EQ(v.Precision, 4);
    EXPECT_EQ(v.SignSpecialPlaces, 0x80 | 2);
    EXPECT_EQ(FDBCD2Str(v), "-12.5");
    EXPECT_EQ(FDBCD2Str(FDStr2BCD(std::string(64, '9'))), std::string(64, '9'));
}

// The size argument tells FDStr2Float how wide the target is. The second check shows that the
// value did not pass through a double on the way, which needs a platform whose long double is
// wider than double.
TEST(ValueText, ExtendedKeepsItsWidth) {
    long double v = 0;
    FDStr2Float("0.333333333333333333", &v, sizeof v);
    EXPECT_EQ(v, 0.333333333333333333L);
    EXPECT_NE(static_cast<long double>(static_cast<double>(v)), v);
}

// The time is read only after a T in the ninth position. With an X there the rest is ignored and
// the result is midnight, whereas a T followed by an incomplete time raises.
TEST(ValueText, ShortDateTimeReadsAsMidnight) {
    EXPECT_EQ(FDStr2DateTime("20240305"), msecsOf(2024, 3, 5, 0, 0, 0, 0));
    EXPECT_EQ(FDStr2DateTime("20240305X070809"), msecsOf(2024, 3, 5, 0, 0, 0, 0));
}

// The numbers follow the slot order of interval(), so months sit in the second slot. Trailing
// zeros may be left out.
struct IntervalCase {
    const char *text;
    TFDSQLTimeIntervalKind kind;
    std::int8_t sign;
    std::vector<std::uint32_t> numbers;
};

// The kind follows from the largest and smallest unit present: 1D and 3M with 2H between them give
// itDay2Minute. An M means months before the T and minutes after it. A minus in front of a later
// number makes the whole interval negative while the numbers stay unsigned. Reading stops at the
// first character that fits nothing, so "xyz" is ignored.
TEST(ValueText, IntervalGrammar) {
    const IntervalCase cases[] = {
        {"P", itUnknown, 1, {}},
        {"PT", itUnknown, 1, {}},
        {"P5Y", itYear, 1, {5}},
        {"P7M", itMonth, 1, {0, 7}},
        {"PT7M", itMinute, 1, {0, 0, 7}},
        {"P1DT2H3M4S5F", itDay2Second, 1, {1, 2, 3, 4, 5}},
        {"P1DT2H3M", itDay2Minute, 1, {1, 2, 3}},
        {"PT3M4S", itMinute2Second, 1, {0, 0, 3, 4}},
        {"PT4S", itSecond, 1, {0, 0, 0, 4}},
        {"PT1H-2M", itHour2Minute, -1, {0, 1, 2}},
        {"P+3D", itDay, 1, {3}},
        {"P3DT4Hxyz", itDay2Hour, 1, {3, 4}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        TFDSQLTimeInterval v = FDStr2Interval(c.text);
        // The table is const, so a copy is padded to the five slots that are compared.
        auto n = c.numbers;
        n.resize(5);
        EXPECT_EQ(v.Kind, c.kind);
        EXPECT_EQ(v.Sign, c.sign);
        EXPECT_EQ((std::vector<std::uint32_t>{v.Days, v.Hours, v.Minutes, v.Seconds, v.Fractions}), n);
    }
}

// Refused are a missing P, a mix of year or month with day or time units, a gap between units
// (days and minutes without hours) and a number beyond 32 bits. ADD_FAILURE does not leave the
// loop, so the remaining texts are still tried.
TEST(ValueText, IntervalWithoutDesignatorOrInAnInvalidCombinationRaises716) {
    for (const char *text : {"P1Y5D", "", "1D", "P1MT1H", "P1DT1M", "P1DT1H1S", "PT1H1S", "P99999999999D"}) {
        SCOPED_TRACE(text);
        try {
            FDStr2Interval(text);
            ADD_FAILURE() << "no error";
        } catch (const EFDException &e) {
            EXPECT_EQ(e.GetFDCode(), 716);
            EXPECT_EQ(std::string(e.what()),
                      std::string("[FireDAC][Stan]-716. Unknown storage format [") + text +
                          "]. Hint: To register it, you can drop component [TFDStanStorageXxxLink] into your "
                          "project");
        }
    }
}

// Most values lie one step outside their type: -32769 for 16 bits, and 9223372036854775808, which
// is 2^63. The last UInt64 text is too long for any 64-bit integer, so it also covers overflow
// while the digits are being read. Messages use the Pascal type names.
TEST(ValueText, IntegerRangeErrorsName43AndTheTypeName) {
    EXPECT_EQ(errorOf(dtUInt32, "-1"), "[FireDAC][Stan]-43. Value [-1] is out of [Cardinal] data type range");
    EXPECT_EQ(errorOf(dtByte, "300"), "[FireDAC][Stan]-43. Value [300] is out of [Byte] data type range");
    EXPECT_EQ(errorOf(dtInt16, "-32769"), "[FireDAC][Stan]-43. Value [-32769] is out of [SmallInt] data type range");
    EXPECT_EQ(errorOf(dtInt64, "9223372036854775808"),
              "[FireDAC][Stan]-43. Value [9223372036854775808] is out of [Int64] data type range");
    EXPECT_EQ(errorOf(dtUInt64, "99999999999999999999999"),
              "[FireDAC][Stan]-43. Value [99999999999999999999999] is out of [UInt64] data type range");
    // Integers accept surrounding blanks and a plus sign. Floating point is stricter: " 1" is
    // among the malformed texts below.
    EXPECT_EQ(valueOf(dtInt32, " 42 "), bytesOf(std::int32_t{42}));
    EXPECT_EQ(valueOf(dtInt32, "+42"), bytesOf(std::int32_t{42}));
}

// Several rows sit right at a limit. 1e300 fits a double but not a single, 65 digits are one more
// than a BCD holds, month 13, year 0 and hour 25 have the right shape but no valid value, and
// "20240305T0708" lacks its seconds.
TEST(ValueText, MalformedTextsRaiseConversionErrors) {
    const std::vector<std::pair<TFDDataType, std::string>> cases = {{dtInt32, "12a"},
                                                                    {dtInt32, "-"},
                                                                    {dtDouble, "abc"},
                                                                    {dtDouble, "1e"},
                                                                    {dtDouble, "."},
                                                                    {dtDouble, "1e9999"},
                                                                    {dtDouble, " 1"},
                                                                    {dtSingle, "1e300"},
                                                                    {dtCurrency, "x"},
                                                                    {dtBCD, "1.2.3"},
                                                                    {dtBCD, std::string(65, '1')},
                                                                    {dtBlob, "0G"},
                                                                    {dtGUID, "{x}"},
                                                                    {dtDateTime, "2024030"},
                                                                    {dtDateTime, "20241305"},
                                                                    {dtDateTime, "20240305T0708"},
                                                                    {dtDateTime, "2024x305"},
                                                                    {dtDate, "00000101"},
                                                                    {dtTime, "-0130"},
                                                                    {dtTime, "250000"}};
    for (const auto &[type, text] : cases) {
        SCOPED_TRACE(text);
        EXPECT_THROW(valueOf(type, text), EConvertError);
    }
    EXPECT_EQ(errorOf(dtDouble, "abc"), "'abc' is not a valid floating point value");
    EXPECT_EQ(errorOf(dtGUID, "{x}"), "'{x}' is not a valid GUID value");
    EXPECT_EQ(errorOf(dtInt32, "12a"), "'12a' is not a valid integer value");
}

// The length is 0 throughout, since these types have a fixed width. Zero on the millisecond scale
// has no date that can be written, and a precision of 65 is refused whatever the digits are.
TEST(ValueText, ValuesWithoutATextRaiseOnWrite) {
    std::string text;
    bool quoted;
    double inf = std::numeric_limits<double>::infinity();
    EXPECT_THROW(FDValueToText(dtDouble, &inf, 0, text, quoted), EConvertError);
    double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_THROW(FDValueToText(dtDouble, &nan, 0, text, quoted), EConvertError);
    double beforeYearOne = 0;
    EXPECT_THROW(FDValueToText(dtDateTime, &beforeYearOne, 0, text, quoted), EConvertError);
    TFDBcd tooLong;
    tooLong.Precision = 65;
    EXPECT_THROW(FDValueToText(dtBCD, &tooLong, 0, text, quoted), EConvertError);
}

// The comparison allows a few units in the last place, because a time as a fraction of a day is
// rarely exact in binary. Fractions of the time stamp are in milliseconds, so half a second is
// 500.
TEST(ValueText, DayCountsAndMillisecondScaleAgree) {
    const double dt = EncodeDate(2024, 3, 5) + EncodeTime(7, 8, 9, 500);
    EXPECT_DOUBLE_EQ(FDMSecs2DateTime(FDDateTime2MSecs(dt)), dt);
    TFDSQLTimeStamp ts = FDMSecs2SQLTimeStamp(FDDateTime2MSecs(dt));
    EXPECT_EQ(ts.Year, 2024);
    EXPECT_EQ(ts.Second, 9);
    EXPECT_EQ(ts.Fractions, 500u);
}

} // namespace
} // namespace qn
