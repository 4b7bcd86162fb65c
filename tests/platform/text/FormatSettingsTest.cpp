/*
 * Pins down how numbers, currency amounts and dates become text and are read back under a
 * TFormatSettings passed by the caller. Most tests start from usSettings(), change the separators
 * or patterns they are about, and run a table of cases through one function. One test repeats the
 * conversions under a comma locale to show that only the settings count. The last test changes the
 * process-wide settings and must put them back for the tests that run after it.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "platform/text/DateUtils.h"
#include "platform/Exceptions.h"
#include "platform/text/FormatSettings.h"
#include "tests/platform/text/CommaLocale.h"

namespace qn {
namespace {

TFormatSettings usSettings() {
    TFormatSettings fs;
    fs.CurrencyString = "";
    fs.ThousandSeparator = ",";
    fs.DecimalSeparator = ".";
    return fs;
}

TEST(FormatCurrency, RoundsHalfAwayFromZeroAndPlacesTheSymbol) {
    // Amounts are held in ten-thousandths, so 2.345 is 23450 and the half is decided on a whole
    // number: 2.35, and -2.35 for the negative. 999.995 carries into a new thousands group, and
    // -0.004 rounds to 0.00 without a minus sign.
    struct Case {
        double value;
        // The first places the symbol for amounts that are not negative, the second for negative
        // ones: 3 and 8 put it last after a blank, 0 as the negative format uses brackets, and 12
        // puts the minus after the symbol.
        int currencyFormat, negFormat;
        const char *symbol;
        const char *text;
    } cases[] = {
        {1234.5, 0, 1, "", "1,234.50"},  {2.345, 0, 1, "", "2.35"},
        {-2.345, 0, 1, "", "-2.35"},     {2.344, 0, 1, "", "2.34"},
        {0.005, 0, 1, "", "0.01"},       {-0.004, 0, 1, "", "0.00"},
        {999.995, 0, 1, "", "1,000.00"}, {1234567.891, 0, 1, "", "1,234,567.89"},
        {12, 3, 8, "EUR", "12.00 EUR"},  {-12, 3, 8, "EUR", "-12.00 EUR"},
        {-12, 0, 0, "$", "($12.00)"},    {-12, 2, 12, "$", "$ -12.00"},
        {5, 1, 1, "", "5.00"},
    };
    for (const auto &c : cases) {
        TFormatSettings fs = usSettings();
        fs.CurrencyFormat = c.currencyFormat;
        fs.NegCurrFormat = c.negFormat;
        fs.CurrencyString = c.symbol;
        EXPECT_EQ(FormatCurrency(CurrencyFromDouble(c.value), 2, fs), c.text) << c.value;
    }
}

TEST(FormatCurrency, UsesTheSettingsSeparators) {
    TFormatSettings fs = usSettings();
    fs.ThousandSeparator = ".";
    fs.DecimalSeparator = ",";
    EXPECT_EQ(FormatCurrency(CurrencyFromDouble(1234567.5), 2, fs), "1.234.567,50");
}

TEST(CurrencyFromDouble, RefusesValuesOutsideItsRange) {
    // Scaled by 10000 this still fits below the 64-bit limit of 9223372036854775807, while 1e16
    // would need 1e20.
    EXPECT_EQ(CurrencyFromDouble(922337203685477.0).scaled, 9223372036854770000);
    EXPECT_THROW(CurrencyFromDouble(1e16), EConvertError);
    EXPECT_THROW(CurrencyFromDouble(std::nan("")), EConvertError);
}

TEST(FormatFloat, DisplayPatterns) {
    // Sections split by semicolons serve positive, negative and zero values. A 0 forces a digit
    // and a # drops a missing one, so "#" gives nothing for 0. -1.005 must give -1.01 although the
    // nearest double lies just short of the half.
    struct Case {
        const char *pattern;
        double value;
        const char *text;
    } cases[] = {
        {"#,##0.00", 1234.5, "1,234.50"},
        {"0.00", 2.345, "2.35"},
        {"0.##", 2.5, "2.5"},
        {"0.##", 2, "2"},
        {"#", 0, ""},
        {"000", 7, "007"},
        {"0.00", -1.005, "-1.01"},
        {"0.00;(0.00)", -3, "(3.00)"},
        {"0.00;(0.00);'zero'", 0, "zero"},
        {"'EUR '#,##0.00", 1000, "EUR 1,000.00"},
        {"0 %", 12, "12 %"},
        {"", 1.5, "1.5"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(FormatFloat(c.pattern, c.value, usSettings()), c.text) << c.pattern;
}

TEST(FormatDateTime, PatternsAndSeparators) {
    const double value = EncodeDateTime({2025, 2, 4, 9, 5, 3, 7});
    TFormatSettings fs = usSettings();
    fs.DateSeparator = "-";
    fs.TimeSeparator = ".";
    fs.ShortDateFormat = "dd/mm/yyyy";
    fs.LongTimeFormat = "hh:nn:ss";
    // The / and : of a pattern are replaced by the separators of the settings, and mm means
    // minutes when it follows the hours. "c" joins ShortDateFormat and LongTimeFormat.
    struct Case {
        const char *pattern;
        const char *text;
    } cases[] = {
        {"DD/MM/YY HH:NN:SS.ZZZ", "04-02-25 09.05.03.007"},
        {"d/m/yyyy", "4-2-2025"},
        {"hh:mm", "09.05"},
        {"mmm mmmm ddd dddd", "Feb February Tue Tuesday"},
        {"h:nn am/pm", "9.05 am"},
        {"c", "04-02-2025 09.05.03"},
        {"'d' d", "d 4"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(FormatDateTime(c.pattern, value, fs), c.text) << c.pattern;
    // A value without a fraction is a plain date, so "c" leaves the time out.
    EXPECT_EQ(FormatDateTime("c", EncodeDate(2025, 2, 4), fs), "04-02-2025");
    EXPECT_EQ(FormatDateTime("hh am/pm", EncodeDateTime({2025, 2, 4, 0, 0, 0, 0}), fs), "12 am");
}

TEST(StrToDateTime, ReadsInTheShortDateOrder) {
    TFormatSettings fs = usSettings();
    fs.ShortDateFormat = "dd/mm/yyyy";
    fs.DateSeparator = "/";
    fs.TimeSeparator = ":";
    EXPECT_DOUBLE_EQ(StrToDateTime("04/02/2025", fs), EncodeDate(2025, 2, 4));
    EXPECT_DOUBLE_EQ(StrToDateTime("04/02/2025 09:05:03", fs), EncodeDateTime({2025, 2, 4, 9, 5, 3, 0}));
    fs.ShortDateFormat = "yyyy-mm-dd";
    fs.DateSeparator = "-";
    EXPECT_DOUBLE_EQ(StrToDateTime("2025-02-04", fs), EncodeDate(2025, 2, 4));
    // In turn: no text, a day that does not exist, the wrong separator, trailing text and a
    // missing part.
    for (const char *bad : {"", "2025-02-30", "2025/02/04", "2025-02-04x", "04-02"})
        EXPECT_THROW(StrToDateTime(bad, fs), EConvertError) << bad;
}

TEST(StrToNumbers, RefuseTextThatIsNotANumber) {
    TFormatSettings fs = usSettings();
    fs.DecimalSeparator = ",";
    EXPECT_DOUBLE_EQ(StrToFloat("2,5", fs), 2.5);
    EXPECT_EQ(StrToInt64(" 42 "), 42);
    // The C library's strtod takes "nan", "inf" and "0x10", so passing its result through is not
    // enough.
    for (const char *bad : {"", "abc", "1x", "nan", "inf", "0x10"})
        EXPECT_THROW(StrToFloat(bad, fs), EConvertError) << bad;
    for (const char *bad : {"", "1.5", "99999999999999999999"})
        EXPECT_THROW(StrToInt64(bad), EConvertError) << bad;
}

TEST(StrToNumbers, FollowTheSettingsNotTheProcessLocale) {
    test::ScopedCommaLocale comma;
    if (!comma.active())
        GTEST_SKIP() << "no locale with a decimal comma";
    TFormatSettings fs = usSettings();
    EXPECT_DOUBLE_EQ(StrToFloat("2.5", fs), 2.5);
    EXPECT_EQ(FloatToStr(2.5, fs), "2.5");
    EXPECT_EQ(FormatFloat("#,##0.00", 1234.5, fs), "1,234.50");
    EXPECT_EQ(FormatCurrency(CurrencyFromDouble(2.345), 2, fs), "2.35");
    fs.DecimalSeparator = ",";
    fs.ThousandSeparator = ".";
    EXPECT_DOUBLE_EQ(StrToFloat("2,5", fs), 2.5);
    EXPECT_EQ(FloatToStr(2.5, fs), "2,5");
}

TEST(ProcessFormatSettings, AreHandedOutAsCopies) {
    const TFormatSettings saved = FormatSettings();
    TFormatSettings copy = FormatSettings();
    copy.CurrencyString = "changed";
    EXPECT_NE(FormatSettings().CurrencyString, "changed");
    SetFormatSettings(copy);
    EXPECT_EQ(FormatSettings().CurrencyString, "changed");
    // The checks above are EXPECTs, which do not end the test when they fail, so the process
    // settings are still restored.
    SetFormatSettings(saved);
}

} // namespace
} // namespace qn
