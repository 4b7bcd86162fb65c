// Data packets in the forms a client dataset saves itself: 8-bit text without an encoding
// declaration, provider flags as field PARAMs, money with 16 significant digits, change logs,
// fixedFMT, TypedBinary, read-only fields and PARAMS. Each one is loaded, edited, saved and
// loaded again.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/data/ClientDataSet.h"
#include "platform/files/FileIO.h"

namespace qn {
namespace {

using enum TFieldType;

// Every form starts as the engine writes it.
std::string packet(const std::string &fields, const std::string &params, const std::string &rows) {
    // The three parts go in unescaped. params follows the element name directly, so a text that is
    // not empty must begin with a space; an empty one gives a bare PARAMS element.
    return "<?xml version=\"1.0\" standalone=\"yes\"?>  <DATAPACKET Version=\"2.0\"><METADATA><FIELDS>" + fields +
           "</FIELDS><PARAMS" + params + "/></METADATA><ROWDATA>" + rows + "</ROWDATA></DATAPACKET>";
}

// TempDir ends in a path separator, so the name is simply appended. The files are left behind, so
// each test uses names of its own.
std::string tempPath(const std::string &name) { return ::testing::TempDir() + name; }

void load(TClientDataSet &ds, const std::string &bytes, const std::string &name) {
    // Going through a file hands the loader the exact bytes, with any byte order mark and 8-bit
    // characters untouched.
    const std::string path = tempPath(name);
    WriteFileAtomic(path, bytes);
    ds.LoadFromFile(path);
}

// Saved to a file and loaded from it into `back`; answers the saved text.
std::string saveAndReload(const TClientDataSet &ds, TClientDataSet &back, const std::string &name) {
    const std::string path = tempPath(name);
    ds.SaveToFile(path);
    back.LoadFromFile(path);
    // The text is read from the file and not from the dataset, so callers can check how a thing
    // was written as well as what it loads as.
    return ReadFileBytes(path);
}

// The records shown, one line each: the fields' texts joined by "|".
std::vector<std::string> records(TClientDataSet &ds) {
    std::vector<std::string> out;
    // The walk moves the cursor and leaves it past the last record, so a caller that wants to edit
    // afterwards has to position the dataset first. Null shows as an empty text: an ID of 3 with
    // two nulls gives "3||".
    for (ds.First(); !ds.Eof(); ds.Next()) {
        std::string line;
        for (int i = 0; i < ds.FieldCount(); ++i)
            line += (i ? "|" : "") + ds.Fields(i).AsString();
        out.push_back(line);
    }
    return out;
}

// A delta as lines "state:v1|v2", "-" for a field left unassigned and "~" for null.
std::vector<std::string> deltaText(const TDataPacket &delta) {
    std::vector<std::string> out;
    for (const auto &row : delta.Rows) {
        std::string line = std::to_string(row.RowState) + ":";
        // Each value is an optional around a field value, so "not assigned" and "set to null" are
        // two different states. A modification that only changes the middle one of three fields
        // reads "8:-|new|-", and one that clears it "8:-|~|-".
        for (std::size_t i = 0; i < row.Values.size(); ++i) {
            line += i ? "|" : "";
            if (!row.Values[i])
                line += "-";
            else if (std::holds_alternative<std::monostate>(*row.Values[i]))
                line += "~";
            else
                line += std::get<std::string>(FieldValueOf(ftString, *row.Values[i]));
        }
        out.push_back(line);
    }
    return out;
}

// Works on the current record and leaves the cursor there. Tests call it right after a load to
// change the first record.
void edit(TClientDataSet &ds, const char *field, const TFieldValue &value) {
    ds.Edit();
    ds.FieldByName(field).SetValue(value);
    ds.Post();
}

// ---- 8-bit text ---------------------------------------------------------------------------

struct EncodingCase {
    // Used in the file names and as the test's name, where GoogleTest takes only letters, digits
    // and underscores.
    const char *name;
    // Placed right after the version attribute, so it begins with a space when it is not empty.
    std::string declaration;
    // Put into an XML attribute as it stands, so it may hold no bare quote, ampersand or angle
    // bracket.
    std::string bytes;    // of the NAME value
    std::string expected; // UTF-8
    std::string bom{};
};

class SavedEncoding : public ::testing::TestWithParam<EncodingCase> {};

TEST_P(SavedEncoding, TextIsReadInTheEncodingTheFileHasAndSurvivesASave) {
    const EncodingCase &c = GetParam();
    // Built by hand because packet() has a fixed XML declaration. The mark has to come before
    // everything else in the file.
    const std::string bytes = c.bom + "<?xml version=\"1.0\"" + c.declaration +
                              " standalone=\"yes\"?>  <DATAPACKET Version=\"2.0\"><METADATA><FIELDS>"
                              "<FIELD attrname=\"ID\" fieldtype=\"i4\"/><FIELD attrname=\"NAME\" fieldtype=\"string\" "
                              "WIDTH=\"60\"/></FIELDS><PARAMS/></METADATA><ROWDATA><ROW ID=\"1\" NAME=\"" +
                              c.bytes + "\"/></ROWDATA></DATAPACKET>";
    TClientDataSet ds;
    load(ds, bytes, std::string("encoding-") + c.name + ".cds");
    EXPECT_EQ(ds.FieldByName("NAME").AsString(), c.expected);
    // Changes another field than NAME, so the saved file carries a change while the text has to
    // come through in whatever form the save gives it.
    edit(ds, "ID", TFieldValue(std::int64_t{2}));
    TClientDataSet back;
    saveAndReload(ds, back, std::string("encoding-") + c.name + "-saved.cds");
    EXPECT_EQ(back.FieldByName("NAME").AsString(), c.expected);
    EXPECT_EQ(back.FieldByName("ID").AsInteger(), 2);
}

// The letter e after a hex escape is written \x65, since a hex escape takes in every hex digit
// that follows and "\xDFe" would be one number too large for a char. Without a declaration the
// bytes decide: 0x93 cannot begin a UTF-8 sequence, so the first case is read as Windows-1252,
// while the second is valid UTF-8 and stays as it is. In the last case the declaration turns 0x80
// into U+0080, which is C2 80 in UTF-8.
INSTANTIATE_TEST_SUITE_P(
    SavedForms, SavedEncoding,
    ::testing::Values(
        // The 8-bit save form: Windows-1252 quotes, dash, acute accent and u-umlaut, no declaration.
        EncodingCase{"windows1252", "", "\x93Gr\xFC\xDF\x65\x94 \x96 it\xB4s",
                     "\xE2\x80\x9CGr\xC3\xBC\xC3\x9F\x65\xE2\x80\x9D \xE2\x80\x93 it\xC2\xB4s"},
        EncodingCase{"utf8", "", "Gr\xC3\xBC\xC3\x9F\x65 \xE2\x82\xAC", "Gr\xC3\xBC\xC3\x9F\x65 \xE2\x82\xAC"},
        EncodingCase{"utf8Bom", "", "Gr\xC3\xBC\xC3\x9F\x65", "Gr\xC3\xBC\xC3\x9F\x65", "\xEF\xBB\xBF"},
        // A declaration is obeyed: in Latin-1 0x80 is a control character, not the euro sign.
        EncodingCase{"latin1", " encoding=\"ISO-8859-1\"", "Gr\xFC\xDF\x65 \x80", "Gr\xC3\xBC\xC3\x9F\x65 \xC2\x80"}),
    [](const auto &info) { return std::string(info.param.name); });

// A byte order mark says UTF-8 as a declaration does: bytes that are not UTF-8 then fail.
TEST(SavedPacket, TextMarkedAsUtf8MustBeUtf8) {
    // The same kind of bytes, 0x93 and 0x94, load as quotes in the windows1252 case above. Once
    // the text is marked as UTF-8 there is no falling back to that reading.
    for (const std::string &start : {std::string("\xEF\xBB\xBF<?xml version=\"1.0\" standalone=\"yes\"?>"),
                                     std::string("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>")})
        EXPECT_THROW(ReadDataPacket(start + "  <DATAPACKET Version=\"2.0\"><METADATA><FIELDS><FIELD attrname=\"N\" "
                                            "fieldtype=\"string\" WIDTH=\"9\"/></FIELDS><PARAMS/></METADATA>"
                                            "<ROWDATA><ROW N=\"\x93x\x94\"/></ROWDATA></DATAPACKET>"),
                     EDataPacketError)
            << start;
}

// ---- field metadata -----------------------------------------------------------------------

TEST(SavedPacket, ProviderFlagsAsAFieldParamMarkTheKeyAndOtherParamsStay) {
    const std::string bytes =
        packet("<FIELD attrname=\"OrderNo\" fieldtype=\"r8\"><PARAM Name=\"PROVFLAGS\" Value=\"7\" Type=\"i4\" "
               "Roundtrip=\"True\"/><PARAM Name=\"ORIGIN\" Value=\"ORDERS.ORDERNO\" Type=\"string\"/></FIELD>"
               "<FIELD attrname=\"Customer\" fieldtype=\"string\" WIDTH=\"30\"/>",
               "", "<ROW OrderNo=\"1003\" Customer=\"Ann\"/><ROW OrderNo=\"1004\" Customer=\"Bob\"/>");
    TClientDataSet ds;
    load(ds, bytes, "provflags.cds");
    // The key mark has to come from the PARAM child element here, as the FIELD has no PROVFLAGS
    // attribute. Customer has neither and is no key.
    EXPECT_TRUE(ds.FieldByName("OrderNo").ProviderFlags & pfInKey);
    EXPECT_FALSE(ds.FieldByName("Customer").ProviderFlags & pfInKey);
    edit(ds, "Customer", TFieldValue(std::string("Cy")));
    TClientDataSet back;
    const std::string saved = saveAndReload(ds, back, "provflags-saved.cds");
    // The flags go back as the same child element, not turned into an attribute, and the ORIGIN
    // param beside it is kept too.
    EXPECT_NE(saved.find("<PARAM Name=\"PROVFLAGS\" Value=\"7\" Type=\"i4\" Roundtrip=\"True\"/>"), std::string::npos)
        << saved;
    EXPECT_NE(saved.find("<PARAM Name=\"ORIGIN\" Value=\"ORDERS.ORDERNO\" Type=\"string\"/>"), std::string::npos)
        << saved;
    EXPECT_TRUE(back.FieldByName("OrderNo").ProviderFlags & pfInKey);
    // The whole number is kept, not just the key bit tested above.
    EXPECT_EQ(back.Data().Fields[0].ProvFlags, 7);
    EXPECT_EQ(records(back), (std::vector<std::string>{"1003|Cy", "1004|Bob"}));
}

TEST(SavedPacket, MoneyWithSixteenDigitsIsADoubleKeptBitForBit) {
    const std::string bytes = packet("<FIELD attrname=\"OrderNo\" fieldtype=\"r8\" PROVFLAGS=\"7\"/>"
                                     "<FIELD attrname=\"ItemsTotal\" fieldtype=\"r8\" SUBTYPE=\"Money\"/>"
                                     "<FIELD attrname=\"Note\" fieldtype=\"string\" WIDTH=\"10\"/>",
                                     "",
                                     "<ROW OrderNo=\"1\" ItemsTotal=\"2679.849999999999\" Note=\"a\"/>"
                                     "<ROW OrderNo=\"2\" ItemsTotal=\"-12345.67890123456\" Note=\"b\"/>"
                                     "<ROW OrderNo=\"3\" ItemsTotal=\"1.5E-7\" Note=\"c\"/>");
    TClientDataSet ds;
    load(ds, bytes, "money.cds");
    // The same decimal texts as in the rows, turned into doubles by the compiler. EXPECT_EQ
    // compares them exactly, so a reader or writer that is off by the last bit fails. The value
    // 1.5E-7 would be lost in any type with a few fixed decimals.
    const std::vector<double> expected{2679.849999999999, -12345.67890123456, 1.5E-7};
    ds.First();
    for (double value : expected) {
        EXPECT_EQ(ds.FieldByName("ItemsTotal").AsFloat(), value);
        // Each record gets a change in Note, so every amount is also written as part of a modified
        // row. The edit does not move the cursor, so Next goes on to the following record.
        edit(ds, "Note", TFieldValue(std::string("edited")));
        ds.Next();
    }
    TClientDataSet back;
    const std::string saved = saveAndReload(ds, back, "money-saved.cds");
    EXPECT_NE(saved.find("fieldtype=\"r8\" SUBTYPE=\"Money\""), std::string::npos) << saved;
    // All 16 digits must appear: with 15 the text would round to 2679.85, which is another double.
    EXPECT_NE(saved.find("2679.849999999999"), std::string::npos) << saved;
    back.First();
    for (double value : expected) {
        EXPECT_EQ(back.FieldByName("ItemsTotal").AsFloat(), value);
        EXPECT_EQ(back.FieldByName("Note").AsString(), "edited");
        back.Next();
    }
}

// A field whose description goes back as it came, its value read right before and after.
struct KeptFieldCase {
    const char *name;
    // Must be named F and comes second, after ID. The row built by the test and the checks by name
    // and by position depend on it.
    std::string field;   // the FIELD element of the second field, "F"
    // Already escaped for XML, as it goes into the row's attribute unchanged.
    std::string value;   // F's value in the row
    // Looked for in the whole saved text, so a case may also name a part of the row, as the one
    // with 25 digits does.
    std::string written; // what the saved FIELD holds
    // Run on the dataset as loaded and again on the one read back, so it may only test what holds
    // for both, and not ID, which changes in between.
    std::function<void(TClientDataSet &)> check;
};

class SavedField : public ::testing::TestWithParam<KeptFieldCase> {};

TEST_P(SavedField, DescriptionAndValueSurviveAnEditAndASave) {
    const KeptFieldCase &c = GetParam();
    TClientDataSet ds;
    load(ds, packet("<FIELD attrname=\"ID\" fieldtype=\"i4\"/>" + c.field, "", "<ROW ID=\"1\" F=\"" + c.value + "\"/>"),
         std::string("field-") + c.name + ".cds");
    c.check(ds);
    // F itself is left alone: its value has to go through the save without having been set.
    edit(ds, "ID", TFieldValue(std::int64_t{2}));
    TClientDataSet back;
    const std::string saved = saveAndReload(ds, back, std::string("field-") + c.name + "-saved.cds");
    EXPECT_NE(saved.find(c.written), std::string::npos) << saved;
    c.check(back);
    EXPECT_EQ(back.FieldByName("ID").AsInteger(), 2);
}

// The written texts repeat the whole FIELD element, so attributes that do not affect the value,
// such as a WIDTH on a blob, must come back too, and in the same order. The lambda at the end
// names each test after its case.
INSTANTIATE_TEST_SUITE_P(
    SavedForms, SavedField,
    ::testing::Values(
        KeptFieldCase{"fixedFMT", "<FIELD attrname=\"F\" fieldtype=\"fixedFMT\" DECIMALS=\"2\" WIDTH=\"19\"/>",
                      "64635.00", "<FIELD attrname=\"F\" fieldtype=\"fixedFMT\" DECIMALS=\"2\" WIDTH=\"19\"/>",
                      [](TClientDataSet &ds) {
                          // F is the second field, so its description is at index 1. DECIMALS
                          // arrives there while the value itself is read as a plain number.
                          EXPECT_EQ(ds.Data().Fields[1].Decimals, 2);
                          EXPECT_EQ(ds.FieldByName("F").AsFloat(), 64635.0);
                      }},
        // A blob whatever WIDTH says, and WIDTH goes back as it came.
        KeptFieldCase{"TypedBinary",
                      "<FIELD attrname=\"F\" fieldtype=\"bin.hex\" SUBTYPE=\"TypedBinary\" WIDTH=\"1\"/>", "Qk0AAP8K",
                      "<FIELD attrname=\"F\" fieldtype=\"bin.hex\" SUBTYPE=\"TypedBinary\" WIDTH=\"1\"/>",
                      [](TClientDataSet &ds) {
                          EXPECT_EQ(ds.FieldByName("F").DataType(), ftTypedBinary);
                          // Size answers the WIDTH of 1 although the value has six bytes: the
                          // width is kept as a description and does not cut the content.
                          EXPECT_EQ(ds.FieldByName("F").Size(), 1);
                          // The row holds Base64 although the type is called bin.hex: eight
                          // characters give these six bytes, among them zeros that would end a C
                          // string.
                          EXPECT_EQ(ds.FieldByName("F").AsBytes(), (TBytes{'B', 'M', 0, 0, 0xFF, 0x0A}));
                      }},
        KeptFieldCase{"memoWidth", "<FIELD attrname=\"F\" fieldtype=\"bin.hex\" SUBTYPE=\"Text\" WIDTH=\"50\"/>",
                      "a note &amp; more",
                      "<FIELD attrname=\"F\" fieldtype=\"bin.hex\" SUBTYPE=\"Text\" WIDTH=\"50\"/>",
                      [](TClientDataSet &ds) {
                          // The subtype decides the kind: the same bin.hex type with SUBTYPE Text
                          // is a memo, whose value stands in the row as plain text and not as
                          // Base64.
                          EXPECT_EQ(ds.FieldByName("F").DataType(), ftMemo);
                          EXPECT_EQ(ds.FieldByName("F").Size(), 50);
                          EXPECT_EQ(ds.FieldByName("F").AsString(), "a note & more");
                      }},
        // Past 64 bits: every digit read is written back, none other.
        KeptFieldCase{
            "fixedOf25Digits", "<FIELD attrname=\"F\" fieldtype=\"fixed\" DECIMALS=\"2\" WIDTH=\"32\"/>",
            "-12345678901234567890123.45", "F=\"-12345678901234567890123.45\"",
            [](TClientDataSet &ds) { EXPECT_EQ(ds.FieldByName("F").AsString(), "-12345678901234567890123.45"); }}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- field names that are no XML names ----------------------------------------------------

// The engine names such a field by fieldname beside an attrname its rows use.
TEST(SavedPacket, AFieldnameNamesTheFieldAndGoesBackBesideItsAttrname) {
    const std::string bytes = packet("<FIELD fieldname=\"Species No\" attrname=\"Species_No\" fieldtype=\"r8\"/>"
                                     "<FIELD fieldname=\"Length (cm)\" attrname=\"Length__cm_\" fieldtype=\"r8\"/>"
                                     "<FIELD attrname=\"Common_Name\" fieldtype=\"string\" WIDTH=\"30\"/>",
                                     "", "<ROW Species_No=\"90020\" Length__cm_=\"30\" Common_Name=\"Trigger Fish\"/>");
    TClientDataSet ds;
    load(ds, bytes, "fieldname.cds");
    EXPECT_EQ(ds.FieldByName("Species No").AsInteger(), 90020);
    EXPECT_EQ(ds.FieldByName("Length (cm)").AsFloat(), 30.0);
    // The attrname only links the rows to the field. In the dataset the field has one name, the
    // fieldname, and FindField answers null for the other.
    EXPECT_EQ(ds.FindField("Species_No"), nullptr);
    edit(ds, "Length (cm)", TFieldValue(31.5));
    TClientDataSet back;
    const std::string saved = saveAndReload(ds, back, "fieldname-saved.cds");
    // The edited row must use the attrnames again. A fieldname such as "Length (cm)" would not be
    // a valid attribute name.
    for (const char *text : {"<FIELD fieldname=\"Species No\" attrname=\"Species_No\" fieldtype=\"r8\"/>",
                             "<FIELD fieldname=\"Length (cm)\" attrname=\"Length__cm_\" fieldtype=\"r8\"/>",
                             "<FIELD attrname=\"Common_Name\"", "Species_No=\"90020\" Length__cm_=\"31.5\""})
        EXPECT_NE(saved.find(text), std::string::npos) << text << "\n" << saved;
    EXPECT_EQ(records(back), std::vector<std::string>{"90020|31.5|Trigger Fish"});
    // The name read back is the fieldname, with its space, so a second save starts from the same
    // name as the first.
    EXPECT_EQ(back.Fields(0).FieldName(), "Species No");
}

// A name made elsewhere (a database column "Line Id") is written the engine's way too: a
// fieldname and an attrname of its own, never one another field has.
TEST(SavedPacket, ANameThatIsNoXmlNameIsWrittenAsFieldnameAndAttrname) {
    TClientDataSet ds;
    // Replacing the space would give Line_Id, which the next field already has as its real name.
    // The writer therefore has to know all the names before it settles this one, and gives it
    // Line_Id_2.
    ds.FieldDefs().Add("Line Id", ftInteger);
    ds.FieldDefs().Add("Line_Id", ftString, 10);
    ds.FieldDefs().Add("RDB$NAME", ftString, 10);
    ds.CreateDataSet();
    // The values go to the fields by position, in the order in which they were defined.
    ds.AppendRecord({TFieldValue(std::int64_t{5}), TFieldValue(std::string("x")), TFieldValue(std::string("y"))});
    TClientDataSet back;
    const std::string saved = saveAndReload(ds, back, "made-names.cds");
    for (const char *text :
         {"<FIELD fieldname=\"Line Id\" attrname=\"Line_Id_2\"", "<FIELD attrname=\"Line_Id\"",
          "<FIELD fieldname=\"RDB$NAME\" attrname=\"RDB_NAME\"", "Line_Id_2=\"5\" Line_Id=\"x\" RDB_NAME=\"y\"/>"})
        EXPECT_NE(saved.find(text), std::string::npos) << text << "\n" << saved;
    // The older way of writing such names put the character's code into the row, as _x0020_ for a
    // space. None of that may appear in a new file.
    EXPECT_EQ(saved.find("_x00"), std::string::npos) << saved;
    EXPECT_EQ(back.FieldByName("Line Id").AsInteger(), 5);
    EXPECT_EQ(back.FieldByName("Line_Id").AsString(), "x");
    EXPECT_EQ(back.FieldByName("RDB$NAME").AsString(), "y");
}

// Files this program wrote before, with the name as attrname and "_xHHHH_" in the rows, still read.
TEST(SavedPacket, AnAttrnameThatIsNoXmlNameStillReads) {
    TClientDataSet ds;
    // The row's attribute name has to be decoded before it is matched: _x0020_ stands for the
    // character with hex code 20, a space, which gives back "Species No".
    load(ds, packet("<FIELD attrname=\"Species No\" fieldtype=\"i4\"/>", "", "<ROW Species_x0020_No=\"7\"/>"),
         "old-names.cds");
    EXPECT_EQ(ds.FieldByName("Species No").AsInteger(), 7);
}

TEST(SavedPacket, ReadOnlyFieldsRefuseEditsAndStayReadOnly) {
    const std::string bytes = packet("<FIELD attrname=\"ID\" fieldtype=\"i4\"/>"
                                     "<FIELD attrname=\"Total\" fieldtype=\"r8\" readonly=\"true\"/>",
                                     "", "<ROW ID=\"1\" Total=\"9.5\"/>");
    TClientDataSet ds;
    load(ds, bytes, "readonly.cds");
    EXPECT_TRUE(ds.FieldByName("Total").ReadOnly());
    ds.Edit();
    // Caught by hand rather than with EXPECT_THROW, because the text of the message is checked as
    // well.
    try {
        ds.FieldByName("Total").SetAsFloat(1);
        // Reached only when the setter returned without throwing.
        ADD_FAILURE() << "a read-only field took a value";
    } catch (const EDatabaseError &e) {
        EXPECT_STREQ(e.what(), "Field 'Total' cannot be modified");
    }
    // The refusal leaves the record in edit mode, so another field can still be changed and posted
    // without a second Edit.
    ds.FieldByName("ID").SetAsInteger(3);
    ds.Post();
    TClientDataSet back;
    const std::string saved = saveAndReload(ds, back, "readonly-saved.cds");
    EXPECT_NE(saved.find("attrname=\"Total\" fieldtype=\"r8\" readonly=\"true\""), std::string::npos) << saved;
    EXPECT_TRUE(back.FieldByName("Total").ReadOnly());
    // The new ID is there and Total still has its loaded value: nothing of the refused 1 was kept.
    EXPECT_EQ(records(back), std::vector<std::string>{"3|9.5"});
}

TEST(SavedPacket, PacketParamsAreKept) {
    const std::string bytes =
        packet("<FIELD attrname=\"ID\" fieldtype=\"i4\" SUBTYPE=\"Autoinc\"/><FIELD attrname=\"NAME\" "
               "fieldtype=\"string\" WIDTH=\"10\"/>",
               " DEFAULT_ORDER=\"1\" PRIMARY_KEY=\"1\" LCID=\"1040\" AUTOINCVALUE=\"3\"", "<ROW ID=\"1\" NAME=\"a\"/>");
    TClientDataSet ds;
    load(ds, bytes, "params.cds");
    // Leaves a pending change, so the save also has a change log to write into the PARAMS element.
    edit(ds, "NAME", TFieldValue(std::string("b")));
    TClientDataSet back;
    saveAndReload(ds, back, "params-saved.cds");
    const TDataPacket data = back.Data();
    // Exactly these four, as texts and with their values unchanged. The change log of the edit
    // shares the element in the file but is not listed among them.
    EXPECT_EQ(data.Params, (TPacketAttributes{
                               {"DEFAULT_ORDER", "1"}, {"PRIMARY_KEY", "1"}, {"LCID", "1040"}, {"AUTOINCVALUE", "3"}}));
    EXPECT_EQ(records(back), std::vector<std::string>{"1|b"});
}

TEST(SavedPacket, NestedDatasetsStayRefused) {
    try {
        // There are no rows, so the refusal has to come from the field description alone. It names
        // the outer field, not the X inside it.
        ReadDataPacket(packet("<FIELD attrname=\"ID\" fieldtype=\"i4\"/><FIELD attrname=\"Lines\" "
                              "fieldtype=\"nested\"><FIELDS><FIELD attrname=\"X\" fieldtype=\"i4\"/></FIELDS>"
                              "<PARAMS/></FIELD>",
                              "", ""));
        ADD_FAILURE() << "a nested field was read";
    } catch (const EDataPacketError &e) {
        EXPECT_STREQ(e.what(), "The field Lines has the type 'nested', which the data packet reader does not know");
    }
}

// ---- change logs --------------------------------------------------------------------------

const char *const kOrderFields = "<FIELD attrname=\"ID\" fieldtype=\"i4\" PROVFLAGS=\"7\"/>"
                                 "<FIELD attrname=\"NAME\" fieldtype=\"string\" WIDTH=\"20\"/>"
                                 "<FIELD attrname=\"QTY\" fieldtype=\"i4\"/>";

struct LogCase {
    const char *name;
    // Groups of three numbers: a row's position counted from 1, the position of the row it
    // replaces or 0, and the kind of change, which is 4 for an insert, 8 for a modification and 2
    // for a deletion. In "3 2 8 4 0 2" row 3 modifies row 2, and row 4 is deleted.
    std::string log;
    // A modification row may list only the fields it changes. The others are taken from the row it
    // replaces.
    std::string rows;
    std::vector<std::string> shown;  // the current view
    // An edited insert is one line here with its final values. A modification is two, the original
    // under 1 and then the changes under 8.
    std::vector<std::string> delta;  // as deltaText gives it
    // Empty where every record was a pending insert, since cancelling removes those.
    std::vector<std::string> cancel; // the view after CancelUpdates
};

class SavedChangeLog : public ::testing::TestWithParam<LogCase> {};

TEST_P(SavedChangeLog, LoadsAsTheCurrentViewWithThePendingChanges) {
    const LogCase &c = GetParam();
    TClientDataSet ds;
    load(ds, packet(kOrderFields, " CHANGE_LOG=\"" + c.log + "\"", c.rows), std::string("log-") + c.name + ".cds");
    EXPECT_EQ(records(ds), c.shown);
    // Counts what is shown, not the rows in the file: originals, replaced versions and deleted
    // records are left out.
    EXPECT_EQ(ds.RecordCount(), static_cast<int>(c.shown.size()));
    EXPECT_EQ(deltaText(ds.Delta()), c.delta);

    // Saved and loaded again, the same view and the same pending changes.
    TClientDataSet back;
    // Only the meaning has to survive, not the text: the rows and the log may be written in
    // another form than the one loaded, so the view, the delta and the count are compared.
    saveAndReload(ds, back, std::string("log-") + c.name + "-saved.cds");
    EXPECT_EQ(records(back), c.shown);
    EXPECT_EQ(deltaText(back.Delta()), c.delta);
    EXPECT_EQ(back.ChangeCount(), ds.ChangeCount());

    // Done on the copy read back, which shows that the originals and the deleted records went
    // through the save as well.
    back.CancelUpdates();
    EXPECT_EQ(records(back), c.cancel);
    EXPECT_EQ(back.ChangeCount(), 0);
}

// In insertsEditedTwice rows 1 to 3 form a chain: the name becomes b, then the quantity 3, which
// leaves one insert 1|b|3. In statesOutsideTheLog only row 2 is logged. Row 1 counts as an
// ordinary record in spite of its state 4 and survives the cancel. Row 3, marked 2 but not logged,
// is neither shown nor pending, and cancelling does not bring it back.
INSTANTIATE_TEST_SUITE_P(
    SavedForms, SavedChangeLog,
    ::testing::Values(
        // An insert edited afterwards: the insert's first version (5) and its modification (12).
        LogCase{"insertThenEdit",
                "1 0 4 2 1 8",
                "<ROW RowState=\"5\" ID=\"1\" NAME=\"new\" QTY=\"1\"/><ROW RowState=\"12\" NAME=\"newer\"/>",
                {"1|newer|1"},
                {"4:1|newer|1"},
                {}},
        // An insert edited twice (5, 13, 12) and two more inserts.
        LogCase{"insertsEditedTwice",
                "1 0 4 2 1 8 3 2 8 4 0 4 5 0 4",
                "<ROW RowState=\"5\" ID=\"1\" NAME=\"a\" QTY=\"1\"/><ROW RowState=\"13\" NAME=\"b\"/>"
                "<ROW RowState=\"12\" QTY=\"3\"/><ROW RowState=\"4\" ID=\"2\" NAME=\"x\" QTY=\"7\"/>"
                "<ROW RowState=\"4\" ID=\"3\" NAME=\"y\" QTY=\"8\"/>",
                {"1|b|3", "2|x|7", "3|y|8"},
                {"4:1|b|3", "4:2|x|7", "4:3|y|8"},
                {}},
        LogCase{"insertOnly",
                "1 0 4",
                "<ROW RowState=\"4\" ID=\"9\" NAME=\"only\" QTY=\"2\"/>",
                {"9|only|2"},
                {"4:9|only|2"},
                {}},
        // Database rows: one left alone, one modified (its original 1, the change 8), one deleted.
        LogCase{"modifyAndDelete",
                "3 2 8 4 0 2",
                "<ROW ID=\"1\" NAME=\"keep\" QTY=\"1\"/><ROW RowState=\"1\" ID=\"2\" NAME=\"old\" QTY=\"2\"/>"
                "<ROW RowState=\"8\" NAME=\"new\"/><ROW RowState=\"2\" ID=\"3\" NAME=\"gone\" QTY=\"3\"/>",
                {"1|keep|1", "2|new|2"},
                {"1:2|old|2", "8:-|new|-", "2:3|gone|3"},
                {"1|keep|1", "2|old|2", "3|gone|3"}},
        // The log decides: row states it does not back are no pending change.
        LogCase{"statesOutsideTheLog",
                "2 0 4",
                "<ROW RowState=\"4\" ID=\"5\" NAME=\"p\" QTY=\"1\"/><ROW RowState=\"4\" ID=\"6\" NAME=\"q\" "
                "QTY=\"2\"/><ROW RowState=\"2\" ID=\"7\" NAME=\"r\" QTY=\"3\"/>",
                {"5|p|1", "6|q|2"},
                {"4:6|q|2"},
                {"5|p|1"}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(SavedPacket, AnEditedPendingInsertStaysAnInsertThroughASave) {
    TClientDataSet ds;
    load(ds, packet(kOrderFields, " CHANGE_LOG=\"1 0 4\"", "<ROW RowState=\"4\" ID=\"9\" NAME=\"only\" QTY=\"2\"/>"),
         "log-insert-edit.cds");
    edit(ds, "QTY", TFieldValue(std::int64_t{5}));
    // The record has never been in the database, so changing it again must not turn it into a
    // modification, which would look for an original that does not exist there.
    EXPECT_EQ(ds.UpdateStatus(), TUpdateStatus::usInserted);
    EXPECT_EQ(deltaText(ds.Delta()), std::vector<std::string>{"4:9|only|5"});
    TClientDataSet back;
    const std::string saved = saveAndReload(ds, back, "log-insert-edit-saved.cds");
    // Still a single entry: the new quantity goes into the inserted row itself, with no second row
    // for the edit.
    EXPECT_NE(saved.find("CHANGE_LOG=\"1 0 4\""), std::string::npos) << saved;
    EXPECT_EQ(deltaText(back.Delta()), std::vector<std::string>{"4:9|only|5"});
}

// ---- modification rows ----------------------------------------------------------------------

// A saved modification lists every field that is not null, as the engine's files do; a field
// made null is named in RowNulls.
TEST(SavedPacket, AModifiedRowIsSavedWithEveryValue) {
    TClientDataSet ds;
    load(ds,
         packet(kOrderFields, "",
                "<ROW ID=\"1\" NAME=\"keep\" QTY=\"1\"/><ROW ID=\"2\" NAME=\"old\" QTY=\"2\"/>"
                "<ROW ID=\"3\" NAME=\"was\"/>"),
         "modified.cds");
    // Moves the cursor to the record to edit. After the load it stands on ID 1, which has to stay
    // unchanged.
    ds.Locate("ID", {TFieldValue(std::int64_t{2})});
    edit(ds, "NAME", TFieldValue(std::string("new")));
    ds.Locate("ID", {TFieldValue(std::int64_t{3})});
    // A default TFieldValue is null, so this clears the name.
    edit(ds, "NAME", TFieldValue());
    TClientDataSet back;
    const std::string saved = saveAndReload(ds, back, "modified-saved.cds");
    // The first text spans two rows, so it also checks that the original comes directly before its
    // modification. For ID 3 only NAME is in RowNulls: QTY was null from the start, so it is not a
    // field made null.
    for (const char *text : {"<ROW RowState=\"1\" ID=\"2\" NAME=\"old\" QTY=\"2\"/>"
                             "<ROW RowState=\"8\" ID=\"2\" NAME=\"new\" QTY=\"2\"/>",
                             "<ROW RowState=\"8\" ID=\"3\" RowNulls=\"NAME\"/>"})
        EXPECT_NE(saved.find(text), std::string::npos) << text << "\n" << saved;
    EXPECT_EQ(records(back), (std::vector<std::string>{"1|keep|1", "2|new|2", "3||"}));
    // The saved row lists all values, yet the delta read back has only the changed ones assigned:
    // ID 2 and QTY 2 equal the original and come back as "-". A cleared name is "~", a change like
    // any other.
    EXPECT_EQ(deltaText(back.Delta()), (std::vector<std::string>{"1:2|old|2", "8:-|new|-", "1:3|was|~", "8:-|~|-"}));
    back.CancelUpdates();
    EXPECT_EQ(records(back), (std::vector<std::string>{"1|keep|1", "2|old|2", "3|was|"}));
}

TEST(SavedPacket, LoggedChangesApplyAsIfMadeHere) {
    TClientDataSet source;
    TDataSetProvider provider;
    // The source has no fields or records. It is enough because the handler below reports every
    // change as applied.
    provider.DataSet = &source;
    std::vector<std::string> seen;
    provider.BeforeUpdateRecord = [&](TComponent *, TDataSet *, TClientDataSet *delta, TUpdateKind kind,
                                      bool &applied) {
        const TField &id = delta->FieldByName("ID");
        // A modification leaves an unchanged ID unassigned in its row, so the key has to come from
        // the old value. Inserts and deletions carry it in the row itself.
        const TFieldValue key = kind == TUpdateKind::ukModify ? delta->OldValue(id) : id.Value();
        seen.push_back(std::to_string(static_cast<int>(kind)) + ":" +
                       std::get<std::string>(FieldValueOf(ftString, key)));
        // Tells the provider that the change has been dealt with, so it does not try to write it
        // to the source.
        applied = true;
    };
    TClientDataSet ds;
    load(ds,
         packet(kOrderFields, " CHANGE_LOG=\"1 0 4 3 2 8 4 0 2\"",
                "<ROW RowState=\"4\" ID=\"7\" NAME=\"ins\" QTY=\"1\"/><ROW RowState=\"1\" ID=\"2\" NAME=\"old\" "
                "QTY=\"2\"/><ROW RowState=\"8\" NAME=\"new\"/><ROW RowState=\"2\" ID=\"3\" NAME=\"gone\" QTY=\"3\"/>"),
         "log-apply.cds");
    // Four rows but three changes: the original with state 1 and its modification count as one.
    EXPECT_EQ(ds.ChangeCount(), 3);
    ds.SetProvider(&provider);
    // Allows no errors, and the result is the number of errors met.
    EXPECT_EQ(ds.ApplyUpdates(0), 0);
    // Insert, modify and delete, in the order of the log.
    EXPECT_EQ(seen, (std::vector<std::string>{"1:7", "0:2", "2:3"}));
    // With the changes applied the log is empty, and the current view becomes the unmodified
    // state: the deleted record stays away and the modified one keeps its new name.
    EXPECT_EQ(ds.ChangeCount(), 0);
    EXPECT_EQ(records(ds), (std::vector<std::string>{"7|ins|1", "2|new|2"}));
}

TEST(SavedPacket, AMalformedChangeLogIsRefused) {
    // The packet has a single row. The logs are, in turn, a group that is cut short, a row that
    // does not exist, a row that replaces itself and a text that is no number. Each must fail the
    // whole load instead of being skipped.
    for (const char *log : {"1 0", "2 0 4", "1 1 8", "x 0 4"}) {
        TClientDataSet ds;
        EXPECT_THROW(load(ds,
                          packet(kOrderFields, std::string(" CHANGE_LOG=\"") + log + "\"",
                                 "<ROW RowState=\"4\" ID=\"1\" NAME=\"a\" QTY=\"1\"/>"),
                          "log-bad.cds"),
                     EDataPacketError)
            << log;
    }
}

} // namespace
} // namespace qn
