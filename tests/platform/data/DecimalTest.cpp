// Fixed-point numbers held exactly: their texts, conversions and order, and the BCD fields of
// data packets and client datasets that carry them without passing through a double.

#include <gtest/gtest.h>

#include <limits>

#include "platform/data/ClientDataSet.h"
#include "platform/data/DataPacket.h"
#include "platform/text/FormatSettings.h"
#include "platform/data/RecordStore.h"

namespace qn {
namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
// This is 2^127 - 1. The sum is split because 2^127 itself does not fit a signed 128-bit integer,
// so shifting by 127 and subtracting one would overflow.
constexpr TDecimal::Int kInt128Max = (TDecimal::Int(1) << 126) - 1 + (TDecimal::Int(1) << 126);

struct TextCase {
    std::string text;
    std::optional<TDecimal> value; // none: refused
};

class DecimalTexts : public ::testing::TestWithParam<TextCase> {};

TEST_P(DecimalTexts, ReadExactlyAndWriteEveryDecimalOfTheScale) {
    const std::optional<TDecimal> read = TDecimal::Parse(GetParam().text);
    ASSERT_EQ(read.has_value(), GetParam().value.has_value()) << GetParam().text;
    // For a refused text both sides are empty, and there is nothing further to compare.
    if (!read)
        return;
    // The parts are compared one by one because == on decimals goes by the number: 150 at scale 2
    // would pass for 15 at scale 1, and a lost trailing zero would go unnoticed.
    EXPECT_EQ(read->Unscaled, GetParam().value->Unscaled);
    EXPECT_EQ(read->Scale, GetParam().value->Scale);
    // A leading plus is accepted but not written back, so "+1.50" is expected as "1.50". Every
    // other text must return exactly as it was read, trailing zeros included.
    const std::string canonical = GetParam().text[0] == '+' ? GetParam().text.substr(1) : GetParam().text;
    EXPECT_EQ(read->ToString(), canonical);
}

// The signed range is not symmetric: the text with the digits of 2^127 is accepted with a minus
// and refused without one. The other refusals are a point without digits after it, empty text, an
// exponent, a comma and a doubled sign, so Parse takes one plain notation whatever the locale.
INSTANTIATE_TEST_SUITE_P(
    Texts, DecimalTexts,
    ::testing::Values(TextCase{"0", TDecimal{0, 0}}, TextCase{"105900.00", TDecimal{10590000, 2}},
                      TextCase{"-0.0001", TDecimal{-1, 4}}, TextCase{"+1.50", TDecimal{150, 2}},
                      TextCase{"92233720368547758.07", TDecimal{kMax, 2}},
                      TextCase{"-922337203685477.5808", TDecimal{kMin, 4}},
                      TextCase{"9007199254740993.01", TDecimal{900719925474099301, 2}},
                      TextCase{"0.000000000000000001", TDecimal{1, 18}},
                      // Past 64 bits and 18 decimals, up to 128 bits and 38 decimals.
                      TextCase{"92233720368547758.08", TDecimal{TDecimal::Int(kMax) + 1, 2}},
                      TextCase{"0.0000000000000000001", TDecimal{1, 19}},
                      TextCase{"-1701411834604692317316873037.15884105728", TDecimal{-kInt128Max - 1, 11}},
                      TextCase{"1701411834604692317316873037.15884105728", std::nullopt},
                      TextCase{"0.000000000000000000000000000000000000001", std::nullopt}, TextCase{"1.", std::nullopt},
                      TextCase{"", std::nullopt}, TextCase{"1e5", std::nullopt}, TextCase{"1,5", std::nullopt},
                      TextCase{"--1", std::nullopt}));

TEST(Decimal, ComparesByNumberAndRoundsHalfAwayFromZero) {
    EXPECT_EQ((TDecimal{150, 2}), (TDecimal{15, 1}));
    // The same digits with more decimals make a smaller number, so the digits alone must not
    // decide the order.
    EXPECT_LT((TDecimal{kMax, 4}), (TDecimal{kMax, 2}));
    EXPECT_LT((TDecimal{kMin, 2}), (TDecimal{-1, 0}));
    // 1.25 becomes 1.3 and -1.25 becomes -1.3, while 1.24 goes down to 1.2.
    EXPECT_EQ((TDecimal{125, 2}).Rescaled(1)->Unscaled, 13);
    EXPECT_EQ((TDecimal{-125, 2}).Rescaled(1)->Unscaled, -13);
    EXPECT_EQ((TDecimal{124, 2}).Rescaled(1)->Unscaled, 12);
    EXPECT_EQ((TDecimal{1059, 0}).Rescaled(2)->ToString(), "1059.00");
    // Adding a decimal multiplies the digits by ten, which takes this value past 64 bits but not
    // past 128.
    EXPECT_EQ((TDecimal{kMax, 0}).Rescaled(1)->ToString(), "9223372036854775807.0");
    // Here ten times the digits no longer fit 128 bits, so the result is empty instead of a
    // wrapped number.
    EXPECT_FALSE((TDecimal{kInt128Max, 0}).Rescaled(1).has_value());
    // With 38 decimals the largest value is about 1.70, which rounds to 2.
    EXPECT_EQ((TDecimal{kInt128Max, 38}).Rescaled(0)->ToString(), "2");
    EXPECT_EQ((TDecimal{-kInt128Max, 20}).Rescaled(18)->ToString(), "-1701411834604692317.316873037158841057");
    // The result is the short decimal 0.1 and not the long binary expansion that the double really
    // holds.
    EXPECT_EQ(TDecimal::FromDouble(0.1)->ToString(), "0.1");
    EXPECT_EQ(TDecimal::FromDouble(-1234567890123.45)->ToString(), "-1234567890123.45");
    // 1e300 does not fit 128 bits, so there is no decimal for it.
    EXPECT_FALSE(TDecimal::FromDouble(1e300).has_value());
    EXPECT_EQ(((TDecimal{kMax, 2}).ToDouble()), 92233720368547758.07);
}

TEST(Decimal, BcdFieldsKeepTheValueTheyAreGivenAndShowItsScale) {
    TClientDataSet ds;
    ds.FieldDefs().Add("AMOUNT", TFieldType::ftFMTBcd, 18);
    ds.FieldDefs().Add("NAME", TFieldType::ftString, 20);
    ds.CreateDataSet();
    ds.Append();
    TField &amount = ds.FieldByName("AMOUNT");
    // These 19 digits are more than a double can carry, so a detour through one would change the
    // last of them.
    amount.SetValue(TDecimal{kMax, 2});
    EXPECT_EQ(amount.AsString(), "92233720368547758.07");
    amount.SetAsString("12345678901234.5678");
    // The field keeps the four decimals of the text although the value before it had two; the
    // scale comes with each assignment.
    EXPECT_EQ(amount.Value(), TFieldValue(TDecimal{123456789012345678, 4}));
    amount.SetAsFloat(0.1);
    EXPECT_EQ(amount.AsString(), "0.1");
    // Currency counts ten-thousandths, so 12345 is 1.2345.
    amount.SetAsCurrency(TCurrency{12345});
    EXPECT_EQ(amount.AsString(), "1.2345");
    amount.SetAsLargeInt(-7);
    EXPECT_EQ(amount.AsString(), "-7");
    EXPECT_EQ(amount.AsInteger(), -7);
    amount.SetAsFloat(1e30);
    EXPECT_EQ(amount.AsString(), "1000000000000000000000000000000") << "exact up to 128 bits";
    // The largest 128-bit decimal is about 1.7e38. 1e30 was still below it and stayed exact; 1e40
    // is above it.
    amount.SetAsFloat(1e40);
    EXPECT_EQ(amount.AsFloat(), 1e40) << "beyond 128 bits it stays a float";
    amount.SetAsString("2.5");
    // Reading as an integer rounds the half away from zero, so 2.5 gives 3.
    EXPECT_EQ(amount.AsInteger(), 3);
    EXPECT_EQ(amount.AsCurrency().scaled, 25000);
    EXPECT_EQ(amount.AsFloat(), 2.5);
    ds.Post();
}

// ---- order past 64 bits and 18 decimals -----------------------------------------------------

struct OrderCase {
    // Becomes part of the test name through the generator lambda below, so it has to be unique
    // within the suite and must not contain spaces or punctuation.
    const char *name;
    TFieldValue a, b; // the two forms a BCD field holds: TDecimal, or a double beyond 128 bits
    int expected;     // sign of a compared with b
};

class DecimalOrder : public ::testing::TestWithParam<OrderCase> {};

// Whatever their sizes and scales, by their numbers, both ways round, and with no overflow
// (the sanitizer build stops on one).
TEST_P(DecimalOrder, ComparesByValue) {
    const OrderCase &c = GetParam();
    EXPECT_EQ(CompareFieldValues(c.a, c.b), c.expected);
    // Swapping the operands must flip the sign, and a tie stays 0.
    EXPECT_EQ(CompareFieldValues(c.b, c.a), -c.expected);
    // The operators below exist between two decimals. Cases that hold a double on one side are
    // therefore checked by CompareFieldValues alone.
    if (const auto *x = std::get_if<TDecimal>(&c.a))
        if (const auto *y = std::get_if<TDecimal>(&c.b)) {
            EXPECT_EQ(*x == *y, c.expected == 0);
            EXPECT_EQ((*x <=> *y) < 0, c.expected < 0);
            EXPECT_EQ((*y <=> *x) < 0, c.expected > 0);
        }
}

// Written as 10^11 times 10^9 because 10^20 is too large for a 64-bit integer literal.
const TDecimal::Int kE20 = TDecimal::Int(100000000000) * 1000000000; // 10^20

// Many of these pairs cannot simply be brought to one scale: setting the largest whole number
// beside 1 at scale 38 would mean multiplying it by 10^38, far past 128 bits. The equal pair does
// meet, as 15 * 10^24 at scale 25 is 1.5. The double 1e-50 is finer than 38 decimals can show, so
// it must rank between zero and the finest decimal instead of being rounded to zero.
INSTANTIATE_TEST_SUITE_P(
    Values, DecimalOrder,
    ::testing::Values(OrderCase{"pastSixtyFourBitsAboveAHalf", TDecimal{kE20, 0}, TDecimal{5, 1}, 1},
                      OrderCase{"negativePastSixtyFourBitsBelowFive", TDecimal{-kE20, 0}, TDecimal{5, 0}, -1},
                      OrderCase{"negativeBelowPositive", TDecimal{-kE20, 0}, TDecimal{kE20, 0}, -1},
                      // Scale 20 (the product of two NUMERIC(18,10)) and 24 (of three) beside ordinary scales.
                      OrderCase{"scale20BelowALiteral", TDecimal{kMax, 20}, TDecimal{100, 0}, -1},
                      OrderCase{"scale20AboveALiteral", TDecimal{kMax, 20}, TDecimal{9, 2}, 1},
                      OrderCase{"scale24BesideTheLargestWhole", TDecimal{kMax, 24}, TDecimal{kMax, 0}, -1},
                      OrderCase{"scale24BesideTheSmallestWhole", TDecimal{kMin, 24}, TDecimal{kMin, 0}, 1},
                      OrderCase{"scale24NegativeBesideAPositive", TDecimal{kMin, 24}, TDecimal{1, 0}, -1},
                      OrderCase{"scale38BesideTheLargest", TDecimal{1, 38}, TDecimal{kInt128Max, 0}, -1},
                      OrderCase{"equalAcrossScales", TDecimal{15 * kE20 * 10000, 25}, TDecimal{15, 1}, 0},
                      OrderCase{"equalZeroAcrossFarScales", TDecimal{0, 38}, TDecimal{0, 0}, 0},
                      OrderCase{"farScalesOfOneSign", TDecimal{-1, 0}, TDecimal{-kInt128Max, 38}, 1},
                      // A double beyond 128 bits among the decimals by its value.
                      OrderCase{"doubleAboveEveryDecimal", TFieldValue(1e40), TDecimal{kInt128Max, 0}, 1},
                      OrderCase{"negativeDoubleBelowEveryDecimal", TFieldValue(-1e40), TDecimal{-kInt128Max, 0}, -1},
                      OrderCase{"doubleBesideASmallDecimal", TFieldValue(0.25), TDecimal{5, 1}, -1},
                      OrderCase{"tooFineDoubleBelowTheFinestDecimal", TFieldValue(1e-50), TDecimal{1, 38}, -1},
                      OrderCase{"tooFineDoubleAboveZero", TFieldValue(1e-50), TDecimal{0, 0}, 1},
                      OrderCase{"tooFineNegativeDoubleAboveANegative", TFieldValue(-1e-50), TDecimal{-1, 38}, 1}),
    [](const auto &info) { return std::string(info.param.name); });

// AMOUNT (fixedFMT) holds ordinary values, values past 64 bits, scale 20 and one past 128 bits.
TDataPacket amounts() {
    TDataPacket p;
    p.Fields = {{"ID", TFieldType::ftInteger}, {"AMOUNT", TFieldType::ftFMTBcd, 18, 20}};
    // The position gives the ID, starting at 1, and the expected lists below refer to these IDs.
    // Row 5 is the only double. Row 6 is about 0.092, and row 7 lies just below zero at about
    // -0.0000092.
    const std::vector<TFieldValue> values{TDecimal{-kE20, 0}, TDecimal{kE20, 0},  TDecimal{5, 1},     TDecimal{5, 0},
                                          TFieldValue(1e40),  TDecimal{kMax, 20}, TDecimal{kMin, 24}, TDecimal{100, 0}};
    for (std::size_t i = 0; i < values.size(); ++i)
        p.Rows.push_back({0, {TFieldValue(static_cast<std::int64_t>(i + 1)), values[i]}});
    return p;
}

// Returns the IDs in the order the dataset presents them, so it shows the effect of an index or a
// filter. The cursor is left at the end.
std::vector<int> ids(TClientDataSet &ds) {
    std::vector<int> out;
    for (ds.First(); !ds.Eof(); ds.Next())
        out.push_back(ds.FieldByName("ID").AsInteger());
    return out;
}

TEST(Decimal, LargeAndFineValuesSortByValue) {
    TClientDataSet ds;
    ds.SetData(amounts());
    // The index has to order both forms of value together, since row 5 holds a double among
    // decimals.
    ds.SetIndexFieldNames("AMOUNT");
    // -1E20, -92233.72036854775808 (scale 24), 0.092... (scale 20), 0.5, 5, 100, 1E20, 1E40
    EXPECT_EQ(ids(ds), (std::vector<int>{1, 7, 6, 3, 4, 8, 2, 5}));
}

struct FilterCase {
    const char *filter;
    // The expected IDs stand in packet order, because the test sets no index.
    std::vector<int> ids;
};

class DecimalFilters : public ::testing::TestWithParam<FilterCase> {};

TEST_P(DecimalFilters, KeepTheRecordsByValue) {
    TClientDataSet ds;
    ds.SetData(amounts());
    ds.SetFilter(GetParam().filter);
    // The filter text is set first and takes effect when filtering is switched on.
    ds.SetFiltered(true);
    EXPECT_EQ(ids(ds), GetParam().ids) << GetParam().filter;
}

// The literals are matched by number: 100.000 finds row 8, which is stored as 100 without
// decimals, and the literal with 20 decimals finds row 6. The strict "> 100" leaves out row 8
// itself but keeps row 5, the double.
INSTANTIATE_TEST_SUITE_P(Filters, DecimalFilters,
                         ::testing::Values(FilterCase{"AMOUNT > 100", {2, 5}}, FilterCase{"AMOUNT < 0", {1, 7}},
                                           FilterCase{"AMOUNT = 100.000", {8}},
                                           FilterCase{"AMOUNT >= 0.5", {2, 3, 4, 5, 8}},
                                           FilterCase{"AMOUNT < 0.1", {1, 6, 7}},
                                           FilterCase{"AMOUNT > -92233.720368547758081", {2, 3, 4, 5, 6, 7, 8}},
                                           FilterCase{"AMOUNT = 0.09223372036854775807", {6}}));

TEST(Decimal, LocateFindsAFineValueByAnotherScale) {
    TClientDataSet ds;
    ds.SetData(amounts());
    // Four more zeros and four more decimals make the same number as row 6. The factor is a
    // 128-bit integer because the product does not fit 64 bits.
    ASSERT_TRUE(ds.Locate("AMOUNT", {TFieldValue(TDecimal{kMax * TDecimal::Int(10000), 24})}));
    EXPECT_EQ(ds.FieldByName("ID").AsInteger(), 6);
    // 10^23 with three decimals is 10^20, the value of row 2.
    ASSERT_TRUE(ds.Locate("AMOUNT", {TFieldValue(TDecimal{kE20 * 1000, 3})}));
    EXPECT_EQ(ds.FieldByName("ID").AsInteger(), 2);
    // The digits of row 6 without its scale are another number, so equal digits alone must not
    // match.
    EXPECT_FALSE(ds.Locate("AMOUNT", {TFieldValue(TDecimal{kMax, 0})}));
}

struct FormatCase {
    TDecimal value;
    std::string format;
    std::string shown;
};

class DecimalDisplayFormats : public ::testing::TestWithParam<FormatCase> {};

// With a display format the digits come from the exact value, never from a float.
TEST_P(DecimalDisplayFormats, RoundTheExactDigits) {
    TClientDataSet ds;
    ds.FieldDefs().Add("AMOUNT", TFieldType::ftBCD, 18);
    ds.CreateDataSet();
    ds.Append();
    TField &amount = ds.FieldByName("AMOUNT");
    amount.SetDisplayFormat(GetParam().format);
    // The record is never posted: DisplayText reads the value straight from the record being
    // inserted.
    amount.SetValue(GetParam().value);
    EXPECT_EQ(amount.DisplayText(), GetParam().shown);
}

// Above 2^53 a double holds only even whole numbers, so 9007199254740993 can come out only from
// the exact digits. -0.04 rounds to zero under "0.0" and then takes the third section, so the
// section is chosen after rounding. 0.999 carries over into 1.00, and 5 is filled up to three
// decimals.
INSTANTIATE_TEST_SUITE_P(Formats, DecimalDisplayFormats,
                         ::testing::Values(FormatCase{TDecimal{kMax, 2}, "#,##0.00", "92,233,720,368,547,758.07"},
                                           FormatCase{TDecimal{kMin, 4}, "0.00", "-922337203685477.58"},
                                           FormatCase{TDecimal{900719925474099301, 2}, "0", "9007199254740993"},
                                           FormatCase{TDecimal{125, 2}, "0.0", "1.3"},
                                           FormatCase{TDecimal{-125, 2}, "0.0", "-1.3"},
                                           FormatCase{TDecimal{-4, 2}, "0.0;(0.0);zero", "zero"},
                                           FormatCase{TDecimal{999, 3}, "0.00", "1.00"},
                                           FormatCase{TDecimal{5, 0}, "0.000", "5.000"}));

TEST(Decimal, BcdFieldsTakeTheLocalesSeparator) {
    TFormatSettings comma = FormatSettings();
    const TFormatSettings saved = comma;
    // The rest of the settings is a copy of those in force, so only the separator differs.
    comma.DecimalSeparator = ",";
    SetFormatSettings(comma);
    TClientDataSet ds;
    ds.FieldDefs().Add("AMOUNT", TFieldType::ftBCD, 4);
    ds.CreateDataSet();
    ds.Append();
    ds.FieldByName("AMOUNT").SetAsString("1234,50");
    const std::string shown = ds.FieldByName("AMOUNT").AsString();
    // A point is accepted as well while the comma is in force, but the text read back has the
    // comma.
    ds.FieldByName("AMOUNT").SetAsString("-0.25");
    const std::string point = ds.FieldByName("AMOUNT").AsString();
    // Both texts were taken before this line, because AsString follows the settings in force at
    // the time of the call.
    SetFormatSettings(saved);
    EXPECT_EQ(shown, "1234,50");
    EXPECT_EQ(point, "-0,25");
}

// A packet's fixed and fixedFMT values load, survive an edit of another field and are written
// with every digit.
TEST(Decimal, PacketFixedValuesGoBackBitForBit) {
    const std::string packet = R"(<?xml version="1.0" standalone="yes"?>  <DATAPACKET Version="2.0"><METADATA><FIELDS>)"
                               R"(<FIELD attrname="ID" fieldtype="i4" PROVFLAGS="7"/>)"
                               R"(<FIELD attrname="A2" fieldtype="fixed" DECIMALS="2" WIDTH="18"/>)"
                               R"(<FIELD attrname="A4" fieldtype="fixedFMT" DECIMALS="4" WIDTH="18"/>)"
                               R"(<FIELD attrname="NAME" fieldtype="string" WIDTH="20"/>)"
                               R"(</FIELDS><PARAMS/></METADATA><ROWDATA>)"
                               R"(<ROW ID="1" A2="92233720368547758.07" A4="-922337203685477.5808" NAME="a"/>)"
                               R"(<ROW ID="2" A2="1234567890123456.78" A4="12345678901234.5678" NAME="b"/>)"
                               R"(<ROW ID="3" A2="64635" A4="0.5" NAME="c"/>)"
                               R"(</ROWDATA></DATAPACKET>)";
    TClientDataSet ds;
    ds.SetData(ReadDataPacket(packet));
    for (ds.First(); !ds.Eof(); ds.Next()) {
        ds.Edit();
        // Only NAME is written, so each row passes through Edit and Post without its fixed values
        // being assigned. The edit also puts every row into the delta.
        ds.FieldByName("NAME").SetAsString("edited");
        ds.Post();
    }
    const TDataPacket delta = ds.Delta();
    ds.First();
    EXPECT_EQ(ds.FieldByName("A2").AsString(), "92233720368547758.07");
    EXPECT_EQ(ds.FieldByName("A4").AsString(), "-922337203685477.5808");
    ds.Last();
    EXPECT_EQ(ds.FieldByName("A2").DisplayText(), "64635.00") << "brought to the field's decimals";
    EXPECT_EQ(ds.FieldByName("A4").DisplayText(), "0.5000");

    // The written packet carries the values at their field's decimals, so the third row's 64635
    // goes out as 64635.00.
    const std::string written = WriteDataPacket(ds.Data());
    for (const char *text : {"A2=\"92233720368547758.07\"", "A4=\"-922337203685477.5808\"",
                             "A2=\"1234567890123456.78\"", "A4=\"12345678901234.5678\"", "A2=\"64635.00\""})
        EXPECT_NE(written.find(text), std::string::npos) << text;
    TClientDataSet again;
    again.SetData(ReadDataPacket(written));
    again.First();
    // Loading the written text again gives the same digits and scale, at both the upper and the
    // lower 64-bit limit.
    EXPECT_EQ(again.FieldByName("A2").Value(), TFieldValue(TDecimal{kMax, 2}));
    EXPECT_EQ(again.FieldByName("A4").Value(), TFieldValue(TDecimal{kMin, 4}));

    // A value past a scaled 64-bit number loads exactly; past 128 bits, as the nearest float.
    const TDataPacketField wide{"W", TFieldType::ftFMTBcd};
    EXPECT_EQ(std::get<TDecimal>(PacketTextValue(wide, "123456789012345678901234.5")).ToString(),
              "123456789012345678901234.5");
    // This number is about 1.2e39, above the 128-bit limit of about 1.7e38.
    EXPECT_EQ(PacketTextValue(wide, "1234567890123456789012345678901234567890.5"),
              TFieldValue(1234567890123456789012345678901234567890.5));
    // Malformed text is an error and is not read as null or as the number before the letter.
    EXPECT_THROW(PacketTextValue(wide, "12x"), EDataPacketError);

    // The delta's original rows carry the values as read.
    const std::string deltaText = WriteDataPacket(delta);
    EXPECT_NE(deltaText.find("A2=\"1234567890123456.78\""), std::string::npos);
}

} // namespace
} // namespace qn
