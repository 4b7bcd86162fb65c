// Data packets written by hand as the cloud's data service sends them, read into datasets; our
// own packets and deltas read back; malformed packets refused with a reason.

#include <gtest/gtest.h>

#include <cmath>

#include "platform/data/DataPacket.h"
#include "platform/text/DateUtils.h"
#include "platform/data/MemDataSet.h"

namespace qn {
namespace {

// A full answer in text form. The first row gives a value to each of the twelve fields, and the
// second leaves most out and spells ACTIVE in lower case. The line break in NOTE is written as
// character references because an XML parser turns a raw line break inside an attribute into a
// space.
const char *const kAnswer = R"(<?xml version="1.0" standalone="yes"?>
<DATAPACKET Version="2.0"><METADATA><FIELDS>
<FIELD attrname="ID" fieldtype="i4" PROVFLAGS="7" required="true"/>
<FIELD attrname="NAME" fieldtype="string" WIDTH="40"/>
<FIELD attrname="DESCR" fieldtype="string.uni" WIDTH="200"/>
<FIELD attrname="QTY" fieldtype="i8"/>
<FIELD attrname="PRICE" fieldtype="r8"/>
<FIELD attrname="AMOUNT" fieldtype="fixed" DECIMALS="2" WIDTH="15"/>
<FIELD attrname="BORN" fieldtype="date"/>
<FIELD attrname="STAMP" fieldtype="dateTime"/>
<FIELD attrname="ACTIVE" fieldtype="boolean"/>
<FIELD attrname="PIC" fieldtype="bin.hex" SUBTYPE="Binary"/>
<FIELD attrname="NOTE" fieldtype="bin.hex" SUBTYPE="Text"/>
<FIELD attrname="CASH" fieldtype="r8" SUBTYPE="Money"/>
</FIELDS><PARAMS LCID="1033"/></METADATA>
<ROWDATA>
<ROW ID="1" NAME="Caf&#233; &amp; &quot;bar&quot; &lt;x&gt;" DESCR="città ☃" QTY="9000000000" PRICE="-1.25" AMOUNT="12.5" BORN="20240307" STAMP="20240307T14:25:09123" ACTIVE="TRUE" PIC="AAEC/w==" NOTE="line1&#13;&#10;line2" CASH="12.3456"/>
<ROW ID="2" NAME="" STAMP="20240307" active="false"/>
</ROWDATA></DATAPACKET>)";

TEST(DataPacket, AnswerOpensAsADatasetWithTypedValues) {
    const TDataPacket packet = ReadDataPacket(kAnswer);
    ASSERT_EQ(packet.Fields.size(), 12u);
    // PROVFLAGS is a bit set. The 7 sent here holds the key, where and update flags together, so
    // the key flag is masked out before comparing.
    EXPECT_EQ(packet.Fields[0].ProvFlags & ppfInKey, ppfInKey);
    EXPECT_TRUE(packet.Fields[0].Required);
    EXPECT_EQ(packet.Fields[2].DataType, TFieldType::ftWideString);
    // The width of a string.uni counts two units per character, so WIDTH 200 becomes a Size of
    // 100. A plain string keeps its width as it stands.
    EXPECT_EQ(packet.Fields[2].Size, 100);
    EXPECT_EQ(packet.Fields[5].DataType, TFieldType::ftBCD);
    EXPECT_EQ(packet.Fields[5].Decimals, 2);
    // The packet spells this param LCID, so the lookup has to ignore case.
    EXPECT_EQ(packet.Param("lcid"), "1033");

    TMemDataSet ds;
    LoadDataPacket(packet, ds);
    ASSERT_EQ(ds.RecordCount(), 2);
    // Loading leaves the dataset on its first record, which the reads below depend on because
    // nothing calls First().
    EXPECT_EQ(ds.RecNo(), 1);
    EXPECT_EQ(ds.FieldByName("ID").AsInteger(), 1);
    EXPECT_EQ(ds.FieldByName("NAME").AsString(), "Café & \"bar\" <x>");
    EXPECT_EQ(ds.FieldByName("DESCR").AsString(), "città ☃");
    // Nine billion does not fit in 32 bits, so a narrowing anywhere between text and field would
    // show here.
    EXPECT_EQ(ds.FieldByName("QTY").AsLargeInt(), 9000000000);
    EXPECT_EQ(ds.FieldByName("PRICE").AsFloat(), -1.25);
    EXPECT_EQ(ds.FieldByName("AMOUNT").AsFloat(), 12.5);
    EXPECT_EQ(double(ds.FieldByName("BORN").AsDateTime()), EncodeDate(2024, 3, 7));
    // The text after the T is hours, minutes and seconds with colons, then three digits of
    // milliseconds with no separator: 09123 is 9.123 seconds. Times are fractions of a day, so the
    // tolerance of 1e-9 is about 0.09 milliseconds, fine enough to catch a lost millisecond.
    EXPECT_NEAR(double(ds.FieldByName("STAMP").AsDateTime()), EncodeDateTime({2024, 3, 7, 14, 25, 9, 123}), 1e-9);
    EXPECT_TRUE(ds.FieldByName("ACTIVE").AsBoolean());
    // Although the field type says bin.hex, the bytes travel as base64: AAEC gives 0, 1, 2 and
    // /w== gives 255.
    EXPECT_EQ(ds.FieldByName("PIC").AsBytes(), (TBytes{0, 1, 2, 255}));
    EXPECT_EQ(ds.FieldByName("NOTE").AsString(), "line1\r\nline2");
    // Currency is an integer count of ten-thousandths, so 12.3456 is held as 123456.
    EXPECT_EQ(ds.FieldByName("CASH").AsCurrency().scaled, 123456);

    ds.Next();
    EXPECT_FALSE(ds.FieldByName("NAME").IsNull()) << "an empty attribute is an empty text";
    EXPECT_EQ(ds.FieldByName("NAME").AsString(), "");
    EXPECT_TRUE(ds.FieldByName("DESCR").IsNull()) << "an absent attribute is null";
    EXPECT_TRUE(ds.FieldByName("QTY").IsNull());
    // A dateTime without a T part is midnight of that day, not an error.
    EXPECT_EQ(double(ds.FieldByName("STAMP").AsDateTime()), EncodeDate(2024, 3, 7));
    // The row writes active="false", so both the attribute name and the value must match in any
    // case. A missed match would leave the field null, which is why null is ruled out before the
    // value is read.
    EXPECT_FALSE(ds.FieldByName("ACTIVE").IsNull());
    EXPECT_FALSE(ds.FieldByName("ACTIVE").AsBoolean());
}

TEST(DataPacket, NamesAreReadInAnyCase) {
    // The row's attributes are spelled differently from the attrnames they belong to, CODE against
    // Code and When against when, so matching a value to its field must ignore case as well.
    const TDataPacket packet = ReadDataPacket(
        "<datapacket version='2.0'><metadata><fields><field AttrName='Code' FieldType='I4'/>"
        "<field ATTRNAME='when' FIELDTYPE='DATETIME'/><field attrname='flag' fieldtype='Boolean'/></fields>"
        "</metadata><rowdata><row CODE='5' When='20240101T01:02:03000' FLAG='True'/></rowdata></datapacket>");
    ASSERT_EQ(packet.Rows.size(), 1u);
    EXPECT_EQ(packet.Fields[1].DataType, TFieldType::ftDateTime);
    // A packet value is an optional around a variant: the star unwraps the optional and std::get
    // picks the type. Even an i4 is held as a 64-bit integer, so asking for an int would not work.
    EXPECT_EQ(std::get<std::int64_t>(*packet.Rows[0].Values[0]), 5);
    EXPECT_TRUE(std::get<bool>(*packet.Rows[0].Values[2]));
}

// A value in a delta has three forms: an empty optional for a field left unchanged, a monostate
// for null, and a real value. What a missing attribute means depends on the row's state, so the
// rows here leave out attributes under different states.
TEST(DataPacket, DeltaKeepsRowStatesAndLeavesUnchangedFieldsUnassigned) {
    const TDataPacket packet = ReadDataPacket(
        R"(<DATAPACKET Version="2.0"><METADATA><FIELDS><FIELD attrname="ID" fieldtype="i4" PROVFLAGS="7"/>)"
        R"(<FIELD attrname="NAME" fieldtype="string" WIDTH="20"/><FIELD attrname="QTY" fieldtype="i4"/></FIELDS>)"
        R"(<PARAMS CHANGE_LOG="1 0 4 2 0 8 4 0 2"/></METADATA><ROWDATA>)"
        R"(<ROW RowState="4" ID="10" NAME="new"/>)"
        R"(<ROW RowState="1" ID="2" NAME="old" QTY="3"/>)"
        R"(<ROW RowState="8" NAME="changed"/>)"
        R"(<ROW RowState="2" ID="3" NAME="gone"/>)"
        R"(<ROW RowState="12" ID="11" NAME="new then changed"/>)"
        R"(</ROWDATA></DATAPACKET>)");
    ASSERT_EQ(packet.Rows.size(), 5u);
    EXPECT_EQ(packet.Param("CHANGE_LOG"), "1 0 4 2 0 8 4 0 2");
    EXPECT_EQ(packet.Rows[0].RowState, prsInserted);
    // An inserted row has no earlier value to leave unchanged, so its missing QTY reads as null.
    // has_value() comes first because dereferencing an empty optional is undefined.
    EXPECT_TRUE(packet.Rows[0].Values[2].has_value() &&
                std::holds_alternative<std::monostate>(*packet.Rows[0].Values[2]));
    EXPECT_EQ(packet.Rows[1].RowState, prsOriginal);
    EXPECT_EQ(packet.Rows[2].RowState, prsModified);
    EXPECT_FALSE(packet.Rows[2].Values[0].has_value()) << "unchanged, not null";
    EXPECT_FALSE(packet.Rows[2].Values[2].has_value());
    EXPECT_EQ(std::get<std::string>(*packet.Rows[2].Values[1]), "changed");
    EXPECT_EQ(packet.Rows[3].RowState, prsDeleted);
    // RowState is a bit set too: 12 is 4 for inserted plus 8 for modified, a row added and then
    // edited.
    EXPECT_EQ(packet.Rows[4].RowState, prsInserted | prsModified);
}

TEST(DataPacket, OwnPacketsReadBackWithNullsUnassignedAndAwkwardTexts) {
    TDataPacket packet;
    packet.Fields = {{"ID", TFieldType::ftInteger, 0, 0, true, false, ppfInKey | ppfInWhere | ppfInUpdate},
                     {"RDB$NAME", TFieldType::ftString, 30},
                     {"NOTE", TFieldType::ftWideMemo},
                     {"WHEN", TFieldType::ftTime},
                     {"MONEY", TFieldType::ftCurrency},
                     {"BLOB", TFieldType::ftBlob},
                     {"RATE", TFieldType::ftFloat}};
    packet.SetParam("CHANGE_LOG", "1 0 8");
    // The values are chosen to be hard to carry. The text holds quotes, markup characters, a tab
    // and a line feed, which must be escaped to survive in an attribute. The time has
    // milliseconds, and the money is one step from the lowest 64-bit count.
    TDataPacketRow original{prsOriginal,
                            {TFieldValue(std::int64_t(7)), TFieldValue(std::string("a\"b<c>&d\te\nf")),
                             TFieldValue(std::string("città")), TFieldValue(TDateTime(EncodeTime(23, 59, 58, 7))),
                             TFieldValue(TCurrency{-9223372036854775807LL}), TFieldValue(TBytes{0, 255, 10}),
                             TFieldValue(0.1)}};
    // The seven values start as empty optionals, meaning unchanged. The next two lines then assign
    // a text and an explicit null, so this one row holds all three forms.
    TDataPacketRow change{prsModified, std::vector<TPacketValue>(7)};
    change.Values[1] = TFieldValue(std::string("x"));
    change.Values[2] = TFieldValue(std::monostate{});
    packet.Rows = {original, change};

    const std::string xml = WriteDataPacket(packet);
    const TDataPacket back = ReadDataPacket(xml);
    ASSERT_EQ(back.Fields.size(), 7u);
    for (std::size_t i = 0; i < back.Fields.size(); ++i) {
        EXPECT_EQ(back.Fields[i].Name, packet.Fields[i].Name);
        // Money travels as an r8, which is a double whatever its subtype.
        EXPECT_EQ(back.Fields[i].DataType, i == 4 ? TFieldType::ftFloat : packet.Fields[i].DataType);
        EXPECT_EQ(back.Fields[i].Size, packet.Fields[i].Size);
    }
    // The data type of a money field is lost on the way, but the subtype survives and still marks
    // it as money.
    EXPECT_EQ(back.Fields[4].SubType, "Money");
    EXPECT_EQ(back.Fields[0].ProvFlags, 7);
    EXPECT_EQ(back.Param("CHANGE_LOG"), "1 0 8");
    ASSERT_EQ(back.Rows.size(), 2u);
    std::vector<TPacketValue> expected = original.Values;
    // Reading back gives a double in place of the currency, so that one value is replaced by the
    // same amount divided by 10000. The others are compared exactly, so 0.1 must be written with
    // enough digits to return as the same double.
    expected[4] = TFieldValue(-922337203685477.5807);
    EXPECT_EQ(back.Rows[0].Values, expected);
    EXPECT_EQ(back.Rows[1].RowState, prsModified);
    // The explicit null in NOTE must not come back as unchanged, nor the unchanged fields as null,
    // or applying the delta would alter the wrong fields.
    EXPECT_EQ(back.Rows[1].Values, change.Values) << xml;
}

// Pins the exact text: no whitespace between elements, no RowState attribute when the state is 0,
// no attribute for a null in an inserted row, and an empty PARAMS element when there are no
// params.
TEST(DataPacket, WriterWritesTheFormatCompactly) {
    TDataPacket packet;
    packet.Fields = {{"ID", TFieldType::ftInteger}, {"NAME", TFieldType::ftString, 10}};
    packet.Rows = {{0, {TFieldValue(std::int64_t(1)), TFieldValue(std::string("a&b"))}},
                   {prsInserted, {TFieldValue(std::int64_t(2)), TFieldValue()}}};
    EXPECT_EQ(WriteDataPacket(packet),
              "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><DATAPACKET Version=\"2.0\"><METADATA>"
              "<FIELDS><FIELD attrname=\"ID\" fieldtype=\"i4\"/><FIELD attrname=\"NAME\" fieldtype=\"string\" "
              "WIDTH=\"10\"/></FIELDS><PARAMS/></METADATA><ROWDATA><ROW ID=\"1\" NAME=\"a&amp;b\"/>"
              "<ROW RowState=\"4\" ID=\"2\"/></ROWDATA></DATAPACKET>");
}

// One text for a field type. When valid is true the text must also be the exact form the writer
// produces, not just one that can be read.
struct ValueCase {
    TFieldType type;
    std::string text;
    bool valid;
};

class ValueTexts : public ::testing::TestWithParam<ValueCase> {};

TEST_P(ValueTexts, ReadBackAsWrittenOrAreRefused) {
    const TDataPacketField field{"F", GetParam().type};
    if (!GetParam().valid) {
        EXPECT_THROW(PacketTextValue(field, GetParam().text), EDataPacketError);
        return;
    }
    // Goes from text to value and back to text. A spelling such as True cannot be listed as valid,
    // since a true boolean is written as TRUE.
    EXPECT_EQ(PacketValueText(field, PacketTextValue(field, GetParam().text)), GetParam().text);
}

// Many cases sit on a boundary. 29 February exists in 2024 but not in 2023, and 2147483648 is one
// above the largest 32-bit integer. Currency counts ten-thousandths in 64 bits, so it ends at
// 922337203685477.5807 above zero and reaches one step further below, while 0.00001 would need a
// fifth decimal.
INSTANTIATE_TEST_SUITE_P(
    Texts, ValueTexts,
    ::testing::Values(
        ValueCase{TFieldType::ftDateTime, "20240307", true},
        ValueCase{TFieldType::ftDateTime, "20240307T14:25:09123", true},
        ValueCase{TFieldType::ftDate, "20240229", true}, ValueCase{TFieldType::ftDate, "20230229", false},
        ValueCase{TFieldType::ftDate, "2024-03-07", false}, ValueCase{TFieldType::ftTime, "00:00:00000", true},
        ValueCase{TFieldType::ftTime, "24:00:00000", false}, ValueCase{TFieldType::ftInteger, "-2147483648", true},
        ValueCase{TFieldType::ftInteger, "2147483648", false}, ValueCase{TFieldType::ftInteger, "12a", false},
        ValueCase{TFieldType::ftInteger, "", false}, ValueCase{TFieldType::ftSmallint, "40000", false},
        ValueCase{TFieldType::ftLargeint, "-9223372036854775808", true}, ValueCase{TFieldType::ftFloat, "1e+300", true},
        ValueCase{TFieldType::ftFloat, "0.1", true}, ValueCase{TFieldType::ftFloat, "nan", false},
        ValueCase{TFieldType::ftFloat, "1,5", false}, ValueCase{TFieldType::ftSingle, "0.5", true},
        ValueCase{TFieldType::ftSingle, "1e+300", false},
        ValueCase{TFieldType::ftCurrency, "-922337203685477.5808", true},
        ValueCase{TFieldType::ftCurrency, "922337203685477.5807", true},
        ValueCase{TFieldType::ftCurrency, "922337203685477.5808", false},
        ValueCase{TFieldType::ftCurrency, "-922337203685477.5809", false},
        ValueCase{TFieldType::ftCurrency, "0.00001", false}, ValueCase{TFieldType::ftCurrency, "12.", false},
        ValueCase{TFieldType::ftBoolean, "TRUE", true}, ValueCase{TFieldType::ftBoolean, "yes", false},
        ValueCase{TFieldType::ftBlob, "AAEC/w==", true}, ValueCase{TFieldType::ftBlob, "A*==", false}));

class MalformedPackets : public ::testing::TestWithParam<std::string> {};

TEST_P(MalformedPackets, AreRefusedWithAReason) {
    try {
        ReadDataPacket(GetParam());
        // Reached when no exception was thrown. ADD_FAILURE records the failure without throwing,
        // so the catch below does not swallow it. An exception of another type also fails the
        // test, because it escapes the try block.
        ADD_FAILURE() << "read";
    } catch (const EDataPacketError &e) {
        EXPECT_STRNE(e.what(), "");
    }
}

// The cases fail at different depths: no XML at all, another document type, an unclosed document,
// an unknown field type, a field without attrname, and a bad number in a value or in RowState. The
// last one passes its length because it begins with a zero byte and would otherwise be an empty
// string.
INSTANTIATE_TEST_SUITE_P(
    Packets, MalformedPackets,
    ::testing::Values("", "not xml", "<html><body>error</body></html>", "<DATAPACKET><METADATA>",
                      "<DATAPACKET><METADATA><FIELDS><FIELD attrname='A' fieldtype='nested'/></FIELDS></METADATA>"
                      "</DATAPACKET>",
                      "<DATAPACKET><METADATA><FIELDS><FIELD fieldtype='i4'/></FIELDS></METADATA></DATAPACKET>",
                      "<DATAPACKET><METADATA><FIELDS><FIELD attrname='A' fieldtype='i4'/></FIELDS></METADATA>"
                      "<ROWDATA><ROW A='x'/></ROWDATA></DATAPACKET>",
                      "<DATAPACKET><METADATA><FIELDS><FIELD attrname='A' fieldtype='i4'/></FIELDS></METADATA>"
                      "<ROWDATA><ROW RowState='x'/></ROWDATA></DATAPACKET>",
                      // Bytes whose start names no encoding libxml2 can switch to.
                      std::string("\0<\0\0m", 5)));

TEST(DataPacket, ExternalEntitiesAreRefusedNotFetched) {
    try {
        ReadDataPacket("<!DOCTYPE d [<!ENTITY e SYSTEM 'file:///etc/passwd'>]><DATAPACKET><METADATA><FIELDS>"
                       "<FIELD attrname='A' fieldtype='string' WIDTH='9'/></FIELDS></METADATA><ROWDATA>"
                       "<ROW A='&e;'/></ROWDATA></DATAPACKET>");
        ADD_FAILURE() << "read";
    } catch (const EDataPacketError &e) {
        // Entries in that file start with a user name and a colon, root: among them, so finding it
        // in the message would mean the file had been opened and its text copied into the error.
        EXPECT_EQ(std::string(e.what()).find("root:"), std::string::npos) << e.what();
    }
}

TEST(DataPacket, DatasetBecomesAPacketAndKeepsItsRecord) {
    TMemDataSet ds;
    ds.FieldDefs().Add("ID", TFieldType::ftInteger);
    ds.FieldDefs().Add("NAME", TFieldType::ftString, 20);
    ds.CreateDataSet();
    ds.AppendRecord({std::int64_t(1), std::string("a")});
    ds.AppendRecord({std::int64_t(2), TFieldValue()});
    ds.First();
    // Stands on the second record before converting, so a conversion that left the dataset on its
    // first record would be noticed.
    ds.Next();
    const TDataPacket packet = DataPacketFromDataSet(ds);
    EXPECT_EQ(ds.RecNo(), 2);
    ASSERT_EQ(packet.Rows.size(), 2u);
    EXPECT_EQ(packet.Fields[1].Size, 20);
    TMemDataSet copy;
    // Takes the full path from dataset to packet, to text, and back to a dataset. The null NAME of
    // the second record is written as a missing attribute and must load as null again, not as an
    // empty text.
    LoadDataPacket(ReadDataPacket(WriteDataPacket(packet)), copy);
    EXPECT_EQ(copy.RecordCount(), 2);
    copy.Last();
    EXPECT_TRUE(copy.FieldByName("NAME").IsNull());
}

} // namespace
} // namespace qn

namespace qn {
namespace {

TEST(DataPacket, FieldNamesMustTellTheirAttributesApart) {
    // Attributes are matched to fields in any case, so ID and id could not be told apart in a row.
    EXPECT_THROW(ReadDataPacket("<DATAPACKET><METADATA><FIELDS><FIELD attrname='ID' fieldtype='i4'/>"
                                "<FIELD attrname='id' fieldtype='i4'/></FIELDS></METADATA></DATAPACKET>"),
                 EDataPacketError);
    // A second METADATA after the rows is refused, even though its field name clashes with
    // nothing.
    EXPECT_THROW(ReadDataPacket("<DATAPACKET><METADATA><FIELDS><FIELD attrname='ID' fieldtype='i4'/></FIELDS>"
                                "</METADATA><ROWDATA/><METADATA><FIELDS><FIELD attrname='X' fieldtype='i4'/>"
                                "</FIELDS></METADATA></DATAPACKET>"),
                 EDataPacketError);
    // The attrnames differ here, but the field names they stand for are equal when case is
    // ignored, which is refused as well.
    EXPECT_THROW(ReadDataPacket("<DATAPACKET><METADATA><FIELDS><FIELD fieldname='A B' attrname='A_B' fieldtype='i4'/>"
                                "<FIELD fieldname='a b' attrname='A_B_2' fieldtype='i4'/></FIELDS></METADATA>"
                                "</DATAPACKET>"),
                 EDataPacketError);
    TDataPacket packet;
    packet.Fields = {{"ID", TFieldType::ftInteger}, {"id", TFieldType::ftInteger}};
    // The writer applies the same rule, so it refuses to produce a packet that the reader would
    // reject.
    EXPECT_THROW(WriteDataPacket(packet), EDataPacketError);
    // A name that is no XML name gets an attrname no other field has.
    packet.Fields = {{"A$", TFieldType::ftInteger}, {"A_", TFieldType::ftInteger}, {"A_x0024_", TFieldType::ftInteger}};
    packet.Rows = {{0, {TFieldValue(std::int64_t{1}), TFieldValue(std::int64_t{2}), TFieldValue(std::int64_t{3})}}};
    const TDataPacket back = ReadDataPacket(WriteDataPacket(packet));
    ASSERT_EQ(back.Fields.size(), 3u);
    EXPECT_EQ(back.Fields[0].Name, "A$");
    // Replacing the $ gives A_, which is the second field's own name, so a number is added and the
    // attrname becomes A__2. The real name A$ still comes back in Name.
    EXPECT_EQ(back.Fields[0].AttrName, "A__2");
    EXPECT_EQ(back.Fields[1].Name, "A_");
    EXPECT_EQ(back.Fields[2].Name, "A_x0024_");
    ASSERT_EQ(back.Rows.size(), 1u);
    // Checks that each value returned to its own field. Comparing whole optionals makes an
    // unassigned value fail the check instead of being dereferenced.
    EXPECT_EQ(back.Rows[0].Values[0], TPacketValue(TFieldValue(std::int64_t{1})));
    EXPECT_EQ(back.Rows[0].Values[2], TPacketValue(TFieldValue(std::int64_t{3})));
}

// Params from both PARAMS elements are merged without regard to case: change_log replaces the
// value of CHANGE_LOG and LCID is added, which leaves two entries.
TEST(DataPacket, RepeatedParamsKeepTheLastValue) {
    const TDataPacket packet = ReadDataPacket(
        "<DATAPACKET><METADATA><FIELDS/><PARAMS CHANGE_LOG='1 0 4'/><PARAMS change_log='2 0 4' LCID='1'/>"
        "</METADATA></DATAPACKET>");
    EXPECT_EQ(packet.Params.size(), 2u);
    EXPECT_EQ(packet.Param("CHANGE_LOG"), "2 0 4");
    // The merged params must also survive being written and read again.
    EXPECT_NO_THROW(ReadDataPacket(WriteDataPacket(packet)));
}

} // namespace
} // namespace qn
