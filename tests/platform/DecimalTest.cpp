// Fixed-point numbers held exactly: their texts, conversions and order, and the BCD fields of
// data packets and client datasets that carry them without passing through a double.

#include <gtest/gtest.h>

#include <limits>

#include "platform/ClientDataSet.h"
#include "platform/DataPacket.h"
#include "platform/FormatSettings.h"

namespace qn {
namespace {

// The largest unscaled number. With scale 2 it reads 92233720368547758.07, the highest amount with
// two decimals that a TDecimal can hold.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

struct TextCase {
    std::string text;
    std::optional<TDecimal> value; // none: refused
};

class DecimalTexts : public ::testing::TestWithParam<TextCase> {};

// The ASSERT on has_value comes first so that the values can be dereferenced below. A refused text
// ends there, since it has nothing to compare or write.
TEST_P(DecimalTexts, ReadExactlyAndWriteEveryDecimalOfTheScale) {
    const std::optional<TDecimal> read = TDecimal::Parse(GetParam().text);
    ASSERT_EQ(read.has_value(), GetParam().value.has_value()) << GetParam().text;
    if (!read)
        return;
    // Unscaled and Scale are compared one by one because == on TDecimal goes by number: 1.5 would
    // pass for 1.50, and the lost decimal would go unnoticed.
    EXPECT_EQ(read->Unscaled, GetParam().value->Unscaled);
    EXPECT_EQ(read->Scale, GetParam().value->Scale);
    // A leading plus is read but not written, so "+1.50" has to come back as "1.50". The other
    // accepted texts come back as they were.
    const std::string canonical = GetParam().text[0] == '+' ? GetParam().text.substr(1) : GetParam().text;
    EXPECT_EQ(read->ToString(), canonical);
}

// The cases sit on both sides of the limits: 92233720368547758.07 is the last number that fits
// with two decimals and .08 is one too many; 18 decimals are read and 19 refused.
// 9007199254740993.01 has more digits than a double can keep, so it would show a detour through
// one.
INSTANTIATE_TEST_SUITE_P(Texts, DecimalTexts,
                         ::testing::Values(TextCase{"0", TDecimal{0, 0}}, TextCase{"105900.00", TDecimal{10590000, 2}},
                                           TextCase{"-0.0001", TDecimal{-1, 4}}, TextCase{"+1.50", TDecimal{150, 2}},
                                           TextCase{"92233720368547758.07", TDecimal{kMax, 2}},
                                           TextCase{"-922337203685477.5808", TDecimal{kMin, 4}},
                                           TextCase{"9007199254740993.01", TDecimal{900719925474099301, 2}},
                                           TextCase{"0.000000000000000001", TDecimal{1, 18}},
                                           TextCase{"92233720368547758.08", std::nullopt},
                                           TextCase{"0.0000000000000000001", std::nullopt},
                                           TextCase{"1.", std::nullopt}, TextCase{"", std::nullopt},
                                           TextCase{"1e5", std::nullopt}, TextCase{"1,5", std::nullopt},
                                           TextCase{"--1", std::nullopt}));

TEST(Decimal, ComparesByNumberAndRoundsHalfAwayFromZero) {
    // The parentheses around each TDecimal keep the macro from taking the comma inside the braces
    // as one between its own arguments.
    EXPECT_EQ((TDecimal{150, 2}), (TDecimal{15, 1}));
    // The same unscaled number is smaller at the larger scale: 922337203685477.5807 against
    // 92233720368547758.07. Bringing both to one scale in 64 bits would overflow here, so the
    // order must not depend on that.
    EXPECT_LT((TDecimal{kMax, 4}), (TDecimal{kMax, 2}));
    EXPECT_LT((TDecimal{kMin, 2}), (TDecimal{-1, 0}));
    // 1.25 with one decimal becomes 1.3, held as 13, and -1.25 becomes -1.3, away from zero on
    // both sides. 1.24 is below the half and goes to 1.2.
    EXPECT_EQ((TDecimal{125, 2}).Rescaled(1)->Unscaled, 13);
    EXPECT_EQ((TDecimal{-125, 2}).Rescaled(1)->Unscaled, -13);
    EXPECT_EQ((TDecimal{124, 2}).Rescaled(1)->Unscaled, 12);
    EXPECT_EQ((TDecimal{1059, 0}).Rescaled(2)->ToString(), "1059.00");
    // One more decimal would need kMax times ten, which does not fit, so there is no result rather
    // than a wrapped number.
    EXPECT_FALSE((TDecimal{kMax, 0}).Rescaled(1).has_value());
    // A double is taken as its short decimal text, 0.1, and not as the long binary fraction it
    // really holds. A double too large for 64 bits, such as 1e300, gives no value.
    EXPECT_EQ(TDecimal::FromDouble(0.1)->ToString(), "0.1");
    EXPECT_EQ(TDecimal::FromDouble(-1234567890123.45)->ToString(), "-1234567890123.45");
    EXPECT_FALSE(TDecimal::FromDouble(1e300).has_value());
    EXPECT_EQ(((TDecimal{kMax, 2}).ToDouble()), 92233720368547758.07);
}

// The field takes the scale of whatever was last put into it, so the same field shows 2, 4, 1 and
// 0 decimals in turn. The dataset has to be created and a record appended before the field can be
// set.
TEST(Decimal, BcdFieldsKeepTheValueTheyAreGivenAndShowItsScale) {
    TClientDataSet ds;
    ds.FieldDefs().Add("AMOUNT", TFieldType::ftFMTBcd, 18);
    ds.FieldDefs().Add("NAME", TFieldType::ftString, 20);
    ds.CreateDataSet();
    ds.Append();
    TField &amount = ds.FieldByName("AMOUNT");
    amount.SetValue(TDecimal{kMax, 2});
    EXPECT_EQ(amount.AsString(), "92233720368547758.07");
    amount.SetAsString("12345678901234.5678");
    EXPECT_EQ(amount.Value(), TFieldValue(TDecimal{123456789012345678, 4}));
    amount.SetAsFloat(0.1);
    EXPECT_EQ(amount.AsString(), "0.1");
    // TCurrency counts ten-thousandths, so 12345 is 1.2345. The same scale gives 25000 for 2.5
    // further down.
    amount.SetAsCurrency(TCurrency{12345});
    EXPECT_EQ(amount.AsString(), "1.2345");
    amount.SetAsLargeInt(-7);
    EXPECT_EQ(amount.AsString(), "-7");
    EXPECT_EQ(amount.AsInteger(), -7);
    amount.SetAsFloat(1e30);
    EXPECT_EQ(amount.AsFloat(), 1e30) << "beyond 64 bits it stays a float";
    amount.SetAsString("2.5");
    // 2.5 becomes 3, rounded half away from zero and not cut off.
    EXPECT_EQ(amount.AsInteger(), 3);
    EXPECT_EQ(amount.AsCurrency().scaled, 25000);
    EXPECT_EQ(amount.AsFloat(), 2.5);
    ds.Post();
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
    amount.SetValue(GetParam().value);
    EXPECT_EQ(amount.DisplayText(), GetParam().shown);
}

// -0.04 rounds to nothing at one decimal, so it takes the third section of its format, zero, and
// not the negative one in brackets. 0.999 carries over to 1.00, and 5 is filled up to 5.000.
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
    // The format settings are shared by the whole process, so the old ones are kept here. The
    // shown texts are copied into strings and the settings put back before anything is checked.
    const TFormatSettings saved = comma;
    comma.DecimalSeparator = ",";
    SetFormatSettings(comma);
    TClientDataSet ds;
    ds.FieldDefs().Add("AMOUNT", TFieldType::ftBCD, 4);
    ds.CreateDataSet();
    ds.Append();
    ds.FieldByName("AMOUNT").SetAsString("1234,50");
    const std::string shown = ds.FieldByName("AMOUNT").AsString();
    // The point is still understood while the separator is a comma; only the text shown uses the
    // comma.
    ds.FieldByName("AMOUNT").SetAsString("-0.25");
    const std::string point = ds.FieldByName("AMOUNT").AsString();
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
    // Each record is edited in another field, so that it goes through the change log. The amounts
    // must come out of that with all their digits.
    for (ds.First(); !ds.Eof(); ds.Next()) {
        ds.Edit();
        ds.FieldByName("NAME").SetAsString("edited");
        ds.Post();
    }
    // Taken while the edits are pending and used at the end, to look at the original rows.
    const TDataPacket delta = ds.Delta();
    ds.First();
    EXPECT_EQ(ds.FieldByName("A2").AsString(), "92233720368547758.07");
    EXPECT_EQ(ds.FieldByName("A4").AsString(), "-922337203685477.5808");
    ds.Last();
    // The packet gives this value as 64635, without decimals; the field's DECIMALS of 2 makes it
    // 64635.00. In the same way 0.5 in A4 is shown with four decimals.
    EXPECT_EQ(ds.FieldByName("A2").DisplayText(), "64635.00") << "brought to the field's decimals";
    EXPECT_EQ(ds.FieldByName("A4").DisplayText(), "0.5000");

    const std::string written = WriteDataPacket(ds.Data());
    for (const char *text : {"A2=\"92233720368547758.07\"", "A4=\"-922337203685477.5808\"",
                             "A2=\"1234567890123456.78\"", "A4=\"12345678901234.5678\"", "A2=\"64635.00\""})
        EXPECT_NE(written.find(text), std::string::npos) << text;
    // Reading the written packet again shows that the limits kMax and kMin keep both their digits
    // and their scale over a full round trip.
    TClientDataSet again;
    again.SetData(ReadDataPacket(written));
    again.First();
    EXPECT_EQ(again.FieldByName("A2").Value(), TFieldValue(TDecimal{kMax, 2}));
    EXPECT_EQ(again.FieldByName("A4").Value(), TFieldValue(TDecimal{kMin, 4}));

    // A value past a scaled 64-bit number still loads, as the nearest float.
    const TDataPacketField wide{"W", TFieldType::ftFMTBcd};
    EXPECT_EQ(PacketTextValue(wide, "123456789012345678901234.5"), TFieldValue(123456789012345678901234.5));
    // Text with something left over after the number is an error, and not read as 12.
    EXPECT_THROW(PacketTextValue(wide, "12x"), EDataPacketError);

    // The delta's original rows carry the values as read.
    const std::string deltaText = WriteDataPacket(delta);
    EXPECT_NE(deltaText.find("A2=\"1234567890123456.78\""), std::string::npos);
}

} // namespace
} // namespace qn
