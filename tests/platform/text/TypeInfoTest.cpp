/*
 * Tests the conversions below the settings level: locale-free number text, values read and written
 * through their type information, and dates as day counts. The type information works on untyped
 * addresses, so each test pairs typeInfo with a variable of that very type.
 */
#include <gtest/gtest.h>

#include <clocale>

#include "platform/text/DateUtils.h"
#include "platform/Exceptions.h"
#include "platform/text/TypeInfo.h"
#include "tests/platform/text/CommaLocale.h"

namespace qn {
namespace {

TEST(FormatFloatGeneral, FifteenDigitsFixedOrScientific) {
    // Fifteen significant digits are kept: 1234567890123456 has sixteen, so its last is rounded
    // away and it turns scientific. 45.1f widened to double shows the float's own error,
    // 45.0999984741211. Small values change form between 0.00001 and 1E-6.
    struct Case {
        long double value;
        const char *text;
    } cases[] = {
        {0, "0"},
        {1, "1"},
        {-2.5, "-2.5"},
        {1E20, "1E20"},
        {1E-15, "1E-15"},
        {1.5E-7, "1.5E-7"},
        {0.00001, "0.00001"},
        {0.000001, "1E-6"},
        {123456789012345.0, "123456789012345"},
        {1234567890123456.0, "1.23456789012346E15"},
        {static_cast<double>(45.1f), "45.0999984741211"},
        {0.1, "0.1"},
        {100, "100"},
        {-1E-20, "-1E-20"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(formatFloatGeneral(c.value), c.text);
}

TEST(FormatFloatGeneral, IgnoresTheLocale) {
    test::ScopedCommaLocale comma;
    if (!comma.active())
        GTEST_SKIP() << "no locale with a decimal comma";
    EXPECT_EQ(formatFloatGeneral(2.5), "2.5");
    EXPECT_EQ(formatFloatGeneral(static_cast<double>(45.1f)), "45.0999984741211");
    EXPECT_EQ(formatFloatGeneral(1.5E-7), "1.5E-7");
}

TEST(ValueText, ScalarsToTextAndBack) {
    std::int32_t i = 0;
    valueFromText(typeInfo<std::int32_t>(), &i, "-42");
    EXPECT_EQ(i, -42);
    EXPECT_EQ(valueToText(typeInfo<std::int32_t>(), &i), "-42");
    EXPECT_THROW(valueFromText(typeInfo<std::int32_t>(), &i, "1.5"), EConvertError);
    // Well-formed, but above the 32-bit maximum of 2147483647, so it must throw and not wrap.
    EXPECT_THROW(valueFromText(typeInfo<std::int32_t>(), &i, "3000000000"), EConvertError);
    EXPECT_THROW(valueFromText(typeInfo<std::int32_t>(), &i, ""), EConvertError);

    std::uint64_t big = 0;
    valueFromText(typeInfo<std::uint64_t>(), &big, "18446744073709551615");
    EXPECT_EQ(valueToText(typeInfo<std::uint64_t>(), &big), "18446744073709551615");

    bool b = false;
    // Reading ignores case; writing gives "True".
    valueFromText(typeInfo<bool>(), &b, "TRUE");
    EXPECT_TRUE(b);
    EXPECT_EQ(valueToText(typeInfo<bool>(), &b), "True");

    double d = 0;
    valueFromText(typeInfo<double>(), &d, "2.25");
    EXPECT_EQ(d, 2.25);
    EXPECT_THROW(valueFromText(typeInfo<double>(), &d, "2,25"), EConvertError);
}

TEST(TypeInfoOrdinals, NarrowMembersKeepTheLowOrderBits) {
    std::uint16_t w = 0;
    // 70000 - 65536 = 4464. In the signed case below, the bits of 255 read back as -1.
    typeInfo<std::uint16_t>().setOrdinal(&w, 70000);
    EXPECT_EQ(w, 4464);
    std::int8_t s = 0;
    typeInfo<std::int8_t>().setOrdinal(&s, 255);
    EXPECT_EQ(typeInfo<std::int8_t>().ordinalOf(&s), -1);
}

TEST(DateUtils, EncodesAndDecodesDayCounts) {
    // Day 0 is 30 December 1899, which makes 1 January 1900 day 2.
    EXPECT_EQ(EncodeDate(1899, 12, 30), 0.0);
    EXPECT_EQ(EncodeDate(1900, 1, 1), 2.0);
    EXPECT_EQ(EncodeDate(2024, 3, 1), 45352.0);
    const double v = EncodeDateTime({2024, 3, 1, 12, 30, 45, 123});
    const DateParts p = DecodeDateTime(v);
    EXPECT_EQ(p.year, 2024);
    EXPECT_EQ(p.month, 3);
    EXPECT_EQ(p.day, 1);
    EXPECT_EQ(p.hour, 12);
    EXPECT_EQ(p.minute, 30);
    EXPECT_EQ(p.second, 45);
    EXPECT_EQ(p.msec, 123);
    // Negative counts: whole part is the date, the fraction's absolute value the time.
    const DateParts n = DecodeDateTime(-1.25);
    // Day -1 is 29 December 1899, and a quarter of a day is 6 hours.
    EXPECT_EQ(n.day, 29);
    EXPECT_EQ(n.hour, 6);
    // A time that rounds to the next day carries over instead of giving 24:00.
    const DateParts r = DecodeDateTime(0.99999999999);
    // The value is less than a microsecond short of day 1, well under half a millisecond, so it
    // rounds up to midnight of 31 December.
    EXPECT_EQ(r.day, 31);
    EXPECT_EQ(r.hour, 0);
    EXPECT_THROW(EncodeDate(2023, 2, 29), EConvertError);
    EXPECT_THROW(EncodeTime(24, 0, 0, 0), EConvertError);
}

} // namespace
} // namespace qn
