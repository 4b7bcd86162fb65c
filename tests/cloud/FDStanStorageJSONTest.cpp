/*
 * Checks the JSON storage from both sides: what bytes its write calls produce, and what its read
 * calls make of good and broken text. Most checks run through small helpers that open a storage on
 * a memory stream, hand it to a lambda and return the resulting document, value or error text.
 * Whole table sets are read by a walker that turns a document into a one-line trace, so a single
 * string comparison covers nesting, values and deferred actions. The registry tests share one
 * process-wide class manager and therefore register the classes they need themselves. Expected
 * documents come from literals or from corpus files, which are compared byte for byte.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

using namespace std::string_literals;

#include "cloud/FDStanError.h"
#include "cloud/FDStanStorageJSON.h"
#include "tests/cloud/fuzz/TableDocWalker.h"

namespace qn {
namespace {

using Body = std::function<void(IFDStanStorage &)>;

// Errors are not caught here, unlike in the reading helpers, so a test can expect an exception
// from a write call. The fileName argument reaches Open unchanged, which lets a caller pass the
// special fragment name.
std::string writeDoc(const Body &body, const TFDStorageOptions *options = nullptr, std::string_view fileName = "") {
    // The stream is declared before the storage so that it is destroyed after it; the storage
    // works on the stream by pointer.
    TMemoryStream ms;
    TFDJSONStorage s;
    s.Open(options, fileName, &ms, smWrite);
    body(s);
    // The body never ends the outer FDBS object, so the bytes are taken only after Close, when the
    // closing brackets are in place.
    s.Close();
    return ms.bytes();
}

// Opens the text for reading, runs the body and returns its result or the error text.
std::string readDoc(const std::string &doc, const std::function<std::string(IFDStanStorage &)> &body) {
    TMemoryStream ms;
    // Filling the buffer directly leaves reading to start at byte 0, the point from which error
    // positions are counted.
    ms.bytes() = doc;
    TFDJSONStorage s;
    try {
        // Open stands inside the try because it can meet bad text itself, before the body has run;
        // such an error is returned as text too.
        s.Open(nullptr, "", &ms, smRead);
        return body(s);
    } catch (const Exception &e) {
        return std::string("error: ") + e.what();
    }
}

// Gives the walker's trace on success and "error: " plus the message on failure. Only Exception
// and its descendants are turned into text; anything else escapes and fails the test.
std::string walk(const std::string &doc) {
    TMemoryStream ms;
    ms.bytes() = doc;
    try {
        return test::WalkTableDocument(ms);
    } catch (const Exception &e) {
        return std::string("error: ") + e.what();
    }
}

// Binary mode keeps line ends and bytes as stored, which the exact comparisons and error positions
// need. A file that cannot be opened gives an empty string instead of an error, so it shows up as
// a failed comparison in the calling test.
std::string corpus(const std::string &name) {
    std::ifstream f(std::string(QN_SOURCE_DIR) + "/tests/cloud/fuzz/corpus/" + name, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// A table set with no tables, written the way the table set's manager object writes itself.
class TFDDatSTestManager : public TFDStorableObject {
  public:
    // Switches the journal on. It has to be true, and the storage has to store siDelta, before
    // UpdatesJournal is written.
    bool UpdatesRegistry = false;
    std::string ClassName() const override { return "TFDDatSTestManager"; }
    // This longer prefix is what leaves "Manager" as the streaming name: TFDDatSTestManager
    // without TFDDatSTest.
    std::string GetClassPrefix() const override { return "TFDDatSTest"; }
    void InternalSaveToStorage(IFDStanStorage &s) const override {
        // Name and CaseSensitive equal their defaults here, so these two calls put nothing in the
        // document. The calls follow the member order a reader has to use.
        s.WriteString("Name", "Manager", "Manager");
        s.WriteBoolean("CaseSensitive", true, true);
        s.WriteBoolean("UpdatesRegistry", UpdatesRegistry, false);
        // Lists are written even when empty: leaving out defaults applies to single members, not
        // to objects and arrays.
        s.WriteObjectBegin("TableList", osTypedArray);
        s.WriteObjectEnd("TableList", osTypedArray);
        s.WriteObjectBegin("RelationList", osTypedArray);
        s.WriteObjectEnd("RelationList", osTypedArray);
        if (UpdatesRegistry && s.IsStored(siDelta)) {
            s.WriteObjectBegin("UpdatesJournal", osObject);
            // A save point of 0 equals its default and is left out, so an empty journal becomes
            // {"Changes":[]}.
            s.WriteLongWord("SavePoint", 0, 0);
            s.WriteObjectBegin("Changes", osFlatArray);
            s.WriteObjectEnd("Changes", osFlatArray);
            s.WriteObjectEnd("UpdatesJournal", osObject);
        }
    }
};

// --- Writer ------------------------------------------------------------------------------

TEST(TableDocWriter, EmptyTableSetIsTheEnvelopeAndTwoEmptyLists) {
    // The first comparison ties the writer to the corpus file and the second ties that file to a
    // literal, so an edited corpus file cannot silently change what is expected.
    TFDDatSTestManager m;
    EXPECT_EQ(writeDoc([&](IFDStanStorage &s) { m.SaveToStorage(s); }), corpus("empty.json"));
    EXPECT_EQ(corpus("empty.json"), R"({"FDBS":{"Version":15,"Manager":{"TableList":[],"RelationList":[]}}})");
    m.UpdatesRegistry = true;
    EXPECT_EQ(writeDoc([&](IFDStanStorage &s) { m.SaveToStorage(s); }),
              R"({"FDBS":{"Version":15,"Manager":{"UpdatesRegistry":true,"TableList":[],"RelationList":[],)"
              R"("UpdatesJournal":{"Changes":[]}}}})");
    EXPECT_EQ(writeDoc([&](IFDStanStorage &s) { m.SaveToStorage(s); }), corpus("empty_journal.json"));
}

TEST(TableDocWriter, EscapesOverUtf16Units) {
    const std::string text = "a/b\"c\\d\x1B\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
    const std::string doc = writeDoc([&](IFDStanStorage &s) { s.WriteString("s", text, ""); });
    const std::string expected = "\"a\\/b\\\"c\\\\d\\u001B\xC3\xA9\xE2\x82\xAC\xED\xA0\xBD\xED\xB8\x80\"";
    EXPECT_NE(doc.find("\"s\":" + expected), std::string::npos) << doc;
    EXPECT_EQ(readDoc(doc, [](IFDStanStorage &s) { return s.ReadString("s", "?"); }), text);
}

TEST(TableDocWriter, ControlCharactersAndNul) {
    // The explicit lengths are needed because a literal converted without one would end at its
    // NUL: "x\0y" would shrink to "x".
    const std::string text = std::string("\b\t\n\f\r\x01\x1F\x7F", 8) + std::string("x\0y", 3);
    const std::string doc = writeDoc([&](IFDStanStorage &s) { s.WriteString("s", text, ""); });
    EXPECT_NE(doc.find(R"("s":"\b\t\n\f\r\u0001\u001F)"
                       "\x7F"
                       R"(x\u0000y")"),
              std::string::npos)
        << doc;
    EXPECT_EQ(readDoc(doc, [](IFDStanStorage &s) { return s.ReadString("s", "?"); }), text);
}

// Each byte that cannot be decoded gives one U+FFFD (EF BF BD), not one per broken sequence: the
// stray 80 gives one, the overlong E0 80 AF three and the cut F0 9F two. The literals are split
// because a hex escape would otherwise swallow the following b or c as another digit.
TEST(TableDocWriter, MalformedUtf8BecomesReplacementCharacter) {
    const std::string doc = writeDoc([&](IFDStanStorage &s) {
        s.WriteString("s",
                      "a\x80"
                      "b\xE0\x80\xAF" // an overlong "/"
                      "c\xF0\x9F",
                      "");
    });
    EXPECT_NE(doc.find("\"a\xEF\xBF\xBD"
                       "b\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"
                       "c\xEF\xBF\xBD\xEF\xBF\xBD\""),
              std::string::npos)
        << doc;
}

// In each Write call the last argument is the default, and an equal value leaves no trace in the
// document. A reader must therefore pass the same default, or the value changes on the way back.
// WriteValue has no default and decides by data and type instead.
TEST(TableDocWriter, MembersEqualToTheirDefaultAreLeftOut) {
    const std::string doc = writeDoc([](IFDStanStorage &s) {
        s.WriteBoolean("b0", false, false);
        s.WriteBoolean("b1", true, false);
        s.WriteInteger("i0", -1, -1);
        s.WriteInteger("i1", -5, 0);
        s.WriteLongWord("u0", 4294967295u, 4294967295u);
        s.WriteLongWord("u1", 4294967295u, 0);
        s.WriteInt64("l1", INT64_MIN, 0);
        // Floats are compared with a tolerance: a difference of 1e-15 counts as equal and is
        // dropped, while f2 with 1e-9 is written. Values carry up to 18 significant digits, so 0.1
        // appears as 0.100000000000000006.
        s.WriteFloat("f0", 1.0 + 1e-15, 1.0);
        s.WriteFloat("f1", 0.1, 0);
        s.WriteFloat("f2", 1.0 + 1e-9, 1.0);
        s.WriteString("s0", "Abc", "Abc");
        // String defaults are compared with case, so "abc" is written although the default is
        // "Abc".
        s.WriteString("s1", "abc", "Abc");
        s.WriteAnsiString("a1", "x", "");
        s.WriteEnum("e0", dtUnknown, dtUnknown);
        s.WriteEnum("e1", dtWideString, dtUnknown);
        s.WriteDate("d0", TDateTime(0), TDateTime(0));
        // The date text stops at whole seconds: the 999 milliseconds are cut off and not rounded
        // up, giving 070809 and not 070810.
        s.WriteDate("d1", TDateTime(EncodeDate(2024, 3, 5) + EncodeTime(7, 8, 9, 999)), TDateTime(0));
        // A null pointer means no value, and the member is left out. An empty blob with a valid
        // pointer is a value and is written as "", so null and empty stay apart. A dtObject value
        // is left out even with a valid pointer.
        s.WriteValue("v0", 0, dtInt32, nullptr, 0);
        s.WriteValue("v1", 0, dtBlob, "", 0);
        s.WriteValue("v2", 0, dtObject, "", 0);
    });
    EXPECT_EQ(doc, R"({"FDBS":{"Version":15,"b1":true,"i1":-5,"u1":4294967295,"l1":-9223372036854775808,)"
                   R"("f1":0.100000000000000006,"f2":1.00000000100000008,"s1":"abc","a1":"x","e1":"WideString",)"
                   R"("d1":"20240305T070809",)"
                   R"("v1":""}})");
}

TEST(TableDocWriter, NonFiniteFloatRaises) {
    for (double v : {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}) {
        // The value is also passed as its own default. Infinity equals itself and would be dropped
        // as a default, so the error shows that the finite check comes before that comparison.
        EXPECT_THROW(writeDoc([&](IFDStanStorage &s) { s.WriteFloat("f", v, v); }), EConvertError);
    }
}

// In a typed array the object name becomes a leading "class" member, which the reader needs to
// choose the type of each item. In a flat array the name is dropped, so {"A":1} says nothing of
// Row and the reader has to know what it holds.
TEST(TableDocWriter, TypedArrayItemsBeginWithClassFlatItemsDoNot) {
    const std::string doc = writeDoc([](IFDStanStorage &s) {
        s.WriteObjectBegin("List", osTypedArray);
        s.WriteObjectBegin("Item", osObject);
        s.WriteInteger("A", 1, 0);
        s.WriteObjectEnd("Item", osObject);
        s.WriteObjectBegin("Item", osObject);
        s.WriteObjectEnd("Item", osObject);
        s.WriteObjectEnd("List", osTypedArray);
        s.WriteObjectBegin("Flat", osFlatArray);
        s.WriteObjectBegin("Row", osObject);
        s.WriteInteger("A", 1, 0);
        s.WriteObjectEnd("Row", osObject);
        s.WriteObjectBegin("Row", osObject);
        s.WriteObjectEnd("Row", osObject);
        s.WriteObjectEnd("Flat", osFlatArray);
    });
    EXPECT_EQ(doc, R"({"FDBS":{"Version":15,"List":[{"class":"Item","A":1},{"class":"Item"}],)"
                   R"("Flat":[{"A":1},{}]}})");
}

// The special file name makes the root a bare array: no FDBS, no Version, and unnamed items as in
// a flat array.
TEST(TableDocWriter, FragmentModeWritesAnArrayWithoutEnvelope) {
    const std::string doc = writeDoc(
        [](IFDStanStorage &s) {
            s.WriteObjectBegin("Row", osObject);
            s.WriteInteger("A", 1, 0);
            s.WriteObjectEnd("Row", osObject);
            s.WriteObjectBegin("Row", osObject);
            s.WriteObjectEnd("Row", osObject);
        },
        nullptr, FDStorageFragmentName);
    EXPECT_EQ(doc, R"([{"A":1},{}])");
}

// Breaks come after an opening brace and after a comma, never before a closing brace, hence the
// }}} at the end. FDBS itself is not indented; each level below it adds two spaces.
TEST(TableDocWriter, PrettyFormBreaksAfterEachSeparator) {
    TFDStorageOptions options;
    options.StorePrettyPrint = true;
    const std::string doc = writeDoc(
        [](IFDStanStorage &s) {
            s.WriteObjectBegin("M", osObject);
            s.WriteInteger("A", 1, 0);
            s.WriteObjectEnd("M", osObject);
        },
        &options);
    EXPECT_EQ(doc, "{\n\"FDBS\":{\n  \"Version\":15,\n  \"M\":{\n    \"A\":1}}}");
}

// The version is checked before the envelope is written, so a refused Open leaves the stream
// empty, which is also why the position is 0. The storage stays closed afterwards.
TEST(TableDocWriter, VersionBelowElevenIsRefusedBeforeAnyByte) {
    TFDStorageOptions options;
    options.StoreVersion = 10;
    TMemoryStream ms;
    TFDJSONStorage s;
    try {
        s.Open(&options, "", &ms, smWrite);
        FAIL() << "no error";
    } catch (const EFDException &e) {
        EXPECT_EQ(std::string(e.what()), "[FireDAC][Stan]-719. Invalid JSON storage format. Position [0]");
    }
    EXPECT_TRUE(ms.bytes().empty());
    EXPECT_FALSE(s.IsOpen());
}

// The first row serves as a sample for the list. Its size is the stream size minus start, a little
// over 1000 bytes, and with 100 rows the buffer must have room for start plus 100 such rows. The
// reservation changes capacity only; the size stays that of what was written.
TEST(TableDocWriter, GrowthEstimationReservesForTheWholeList) {
    TMemoryStream ms;
    TFDJSONStorage s;
    s.Open(nullptr, "", &ms, smWrite);
    const std::int64_t start = s.BeginGrowthEstimation();
    s.WriteString("row", std::string(1000, 'x'), "");
    s.EndGrowthEstimation(start, 100);
    EXPECT_GE(ms.bytes().capacity(), static_cast<std::size_t>(start) + 100 * (ms.size() - start));
}

// A table set with one table of every data type, written member by member as the table-set
// objects write themselves, and read back by the walker.
TEST(TableDocWriter, AllValueTypesWriteAndReadBack) {
    // One column with the raw bytes of its single value. An empty value in the "null" entry is
    // never written, because both loops below skip that name.
    struct Col {
        const char *name;
        TFDDataType type;
        std::string value;
    };
    // Copies the in-memory bytes of a value into a string, the form WriteValue takes through a
    // pointer and a length. The C++ type therefore has to have the width the column type expects:
    // a boolean is passed as two bytes, a signed byte as one.
    auto b = [](auto v) { return std::string(reinterpret_cast<const char *>(&v), sizeof v); };
    TFDSQLTimeInterval iv;
    iv.Kind = itDay2Hour;
    iv.Sign = -1;
    iv.Days = 3;
    iv.Hours = 4;
    TFDSQLTimeStamp ts{2024, 3, 5, 7, 8, 9, 0};
    // The integers sit at or near the edges of their types, such as 255, 65535 and
    // 18446744073709551615, so a reader or writer that went through a narrower or signed type
    // would change them. The order of this table is the order of the columns and of the values in
    // the row.
    const std::vector<Col> cols = {
        {"bool", dtBoolean, b(std::uint16_t{1})},
        {"sbyte", dtSByte, b(std::int8_t{-5})},
        {"int16", dtInt16, b(std::int16_t{-300})},
        {"int32", dtInt32, b(std::int32_t{123456})},
        {"int64", dtInt64, b(std::int64_t{-1234567890123})},
        {"byte", dtByte, b(std::uint8_t{255})},
        {"uint16", dtUInt16, b(std::uint16_t{65535})},
        {"uint32", dtUInt32, b(std::uint32_t{4294967295u})},
        {"uint64", dtUInt64, b(std::uint64_t{18446744073709551615u})},
        {"single", dtSingle, b(0.5f)},
        {"double", dtDouble, b(0.1)},
        {"extended", dtExtended, b(2.5L)},
        {"currency", dtCurrency, b(std::int64_t{125000})},
        {"bcd", dtBCD, b(FDStr2BCD("-12.34"))},
        {"fmtbcd", dtFmtBCD, b(FDStr2BCD("0.05"))},
        {"datetime", dtDateTime, b(FDStr2DateTime("20240305T070809"))},
        {"time", dtTime, b(std::int32_t{-5400000})},
        {"date", dtDate, b(FDStr2Date("20240305"))},
        {"stamp", dtDateTimeStamp, b(ts)},
        {"interval", dtTimeIntervalDS, b(iv)},
        {"ansi", dtAnsiString, "plain"},
        {"wide", dtWideString, "\xC3\xA9\xF0\x9F\x98\x80"},
        {"guid", dtGUID, b(TGUID{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}})},
        {"null", dtInt32, ""},
        {"blob", dtBlob, std::string("\x00\xFF", 2)},
        {"memo", dtMemo, "m"},
    };
    const std::string doc = writeDoc([&](IFDStanStorage &s) {
        s.WriteObjectBegin("Manager", osObject);
        s.WriteBoolean("UpdatesRegistry", true, false);
        s.WriteObjectBegin("TableList", osTypedArray);
        s.WriteObjectBegin("Table", osObject);
        s.WriteString("Name", "all", "Table");
        // Zero is a real identifier here. The default is -1, so 0 is written; with a default of 0
        // it would be left out. The same holds for RowID and ChangeNumber with their default of
        // 0xFFFFFFFF.
        s.WriteInteger("TabID", 0, -1);
        s.WriteObjectBegin("ColumnList", osTypedArray);
        for (const auto &c : cols) {
            s.WriteObjectBegin("Column", osObject);
            s.WriteString("Name", c.name, "Column");
            s.WriteEnum("DataType", c.type, dtUnknown);
            s.WriteBoolean("AllowNull", true, false);
            s.WriteObjectEnd("Column", osObject);
        }
        s.WriteObjectEnd("ColumnList", osTypedArray);
        s.WriteObjectBegin("ConstraintList", osTypedArray);
        s.WriteObjectEnd("ConstraintList", osTypedArray);
        s.WriteObjectBegin("ViewList", osTypedArray);
        s.WriteObjectEnd("ViewList", osTypedArray);
        s.WriteObjectBegin("RowList", osFlatArray);
        s.WriteObjectBegin("Row", osObject);
        s.WriteLongWord("RowID", 0, 0xFFFFFFFFu);
        s.WriteEnum("RowState", rsInserted, rsUnchanged);
        s.WriteObjectBegin("Current", osObject);
        // Two passes over the columns: ordinary values first, blob types second. Members are found
        // only in the order in which they are read, so the blob and memo values must come last
        // even if their columns were declared earlier. The "null" column is declared but gets no
        // member, which is how a null is stored.
        for (int pass = 0; pass < 2; ++pass)
            for (const auto &c : cols)
                if (test::walkIsBlobType(c.type) == (pass == 1) && std::string(c.name) != "null")
                    s.WriteValue(c.name, 0, c.type, c.value.data(), static_cast<std::uint32_t>(c.value.size()));
        s.WriteObjectEnd("Current", osObject);
        s.WriteObjectEnd("Row", osObject);
        s.WriteObjectEnd("RowList", osFlatArray);
        s.WriteObjectEnd("Table", osObject);
        s.WriteObjectEnd("TableList", osTypedArray);
        s.WriteObjectBegin("RelationList", osTypedArray);
        s.WriteObjectEnd("RelationList", osTypedArray);
        s.WriteObjectBegin("UpdatesJournal", osObject);
        s.WriteLongWord("SavePoint", 1, 0);
        s.WriteObjectBegin("Changes", osFlatArray);
        s.WriteObjectBegin("Change", osObject);
        s.WriteInteger("TabID", 0, -1);
        s.WriteLongWord("RowID", 0, 0xFFFFFFFFu);
        s.WriteLongWord("ChangeNumber", 0, 0xFFFFFFFFu);
        s.WriteObjectEnd("Change", osObject);
        s.WriteObjectEnd("Changes", osFlatArray);
        s.WriteObjectEnd("UpdatesJournal", osObject);
        s.WriteObjectEnd("Manager", osObject);
    });
    EXPECT_EQ(doc, corpus("all_types.json"));
    // The expected trace is built with the same two passes and the same conversion to text as the
    // values, so a new column in the table above needs no change here, though all_types.json does
    // have to change with it.
    std::string expectedRow = " row 0 2/1 Current:";
    for (int pass = 0; pass < 2; ++pass)
        for (const auto &c : cols) {
            if (test::walkIsBlobType(c.type) != (pass == 1) || std::string(c.name) == "null")
                continue;
            std::string text;
            bool quoted;
            FDValueToText(c.type, c.value.data(), static_cast<std::uint32_t>(c.value.size()), text, quoted);
            expectedRow += " " + std::string(c.name) + "=" + text;
        }
    const std::string walked = walk(doc);
    // Only the part from the row to the journal is searched for; the head of the trace, with the
    // table and its columns, is not compared here. The leading "deferred" at the end shows that
    // deferred actions run after the journal has been read.
    EXPECT_NE(walked.find(expectedRow + " journal 1 change 0:0:0 deferred"), std::string::npos) << walked << "\n"
                                                                                                << expectedRow;
}

// --- Reader ------------------------------------------------------------------------------

struct WalkCase {
    // The name below the corpus directory; up to its first dot it also serves as the name of the
    // test.
    const char *file;
    // Held as a std::string and not as a pointer, because one trace contains a NUL.
    std::string expected;
};

// Found by the test library through argument-dependent lookup, so it has to stay in the namespace
// of WalkCase. Without it a failure could print the struct as raw bytes.
void PrintTo(const WalkCase &c, std::ostream *os) { *os << c.file; }

class CorpusDocuments : public ::testing::TestWithParam<WalkCase> {};

TEST_P(CorpusDocuments, ReadAsATableSet) { EXPECT_EQ(walk(corpus(GetParam().file)), GetParam().expected); }

// A trace follows the document: version, manager, tables with columns and rows, then journal and
// deferred actions. A document without tables, such as empty.json, therefore ends right after the
// manager. The last trace has a NUL before " deferred" and needs the s suffix, or its text would
// end there. The name function cuts at the dot because test names may hold only letters, digits
// and underscores, and what remains must be unique.
INSTANTIATE_TEST_SUITE_P(
    Seeds, CorpusDocuments,
    ::testing::Values(
        WalkCase{"change_set.json",
                 "version 15 manager Manager table files(Table/files) col PK_ID:5(0,0,0) col DELETED:24(0,0,1) "
                 "row 0 4/5 Original: PK_ID=7 DELETED=N Current: PK_ID=7 DELETED=S journal 1 change 0:0:0 "
                 "deferred EnforceConstraints=True"},
        WalkCase{"empty.json", "version 15 manager Manager"},
        WalkCase{"empty_journal.json", "version 15 manager Manager journal 0"},
        // Line break before the root, lower-case names, no commas, null members, escapes, a raw tab.
        WalkCase{"lenient.json", "version 15 manager Manager table t\xC3\xA9/x(table/t\xC3\xA9/x) col s:24(0,0,0) "
                                 "col n:4(0,0,0) row 1 5/1 Original: s=a\tb deferred EnforceConstraints=True"},
        WalkCase{"unwrapped.json", "version 15 manager Manager table w(Table/w) deferred EnforceConstraints=True"},
        // Surrogates as three-byte pairs, as four bytes and as escapes all read as one character.
        WalkCase{"surrogates.json",
                 "version 15 manager Manager table Table(Table/) col t:28(0,0,0) row 0 5/1 Original: "
                 "t=\xF0\x9F\x98\x80=\xF0\x9F\x98\x80=\xF0\x9F\x98\x80\0 deferred EnforceConstraints=True"s}),
    [](const auto &info) {
        std::string n = info.param.file;
        return n.substr(0, n.find('.'));
    });

struct ErrorCase {
    // Used as the test name, so it has to be unique and made of letters, digits and underscores.
    const char *label;
    std::string doc;
    // The message without the "error: " prefix, which the test adds because walk puts it there.
    std::string error;
};

void PrintTo(const ErrorCase &c, std::ostream *os) { *os << c.label; }

class ReaderErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(ReaderErrors, EndInTheCodedError) { EXPECT_EQ(walk(GetParam().doc), "error: " + GetParam().error); }

// The number appended to this text counts bytes from the start of the stream, and a byte order
// mark counts as three of them.
const std::string k719 = "[FireDAC][Stan]-719. Invalid JSON storage format. Position ";

// The position is normally the one just after what was read. In bad_escape the text up to the x is
// 23 bytes long, giving [23]; in string_for_boolean the value "yes" ends at 33. Text that breaks
// off reports its full length, as with 43 for the unterminated string. In object_end_expected the
// position is 45, still before the unexpected "X". Missing objects, unregistered classes and bad
// numbers carry their own messages without a position.
INSTANTIATE_TEST_SUITE_P(
    Documents, ReaderErrors,
    ::testing::Values(
        ErrorCase{"empty_stream", "", k719 + "[0]"}, ErrorCase{"byte_order_mark_only", "\xEF\xBB\xBF", k719 + "[3]"},
        ErrorCase{"slash_first", "/", k719 + "[1]"}, ErrorCase{"blanks_then_nul", "  \0{"s, k719 + "[3]"},
        ErrorCase{"broken_literal_at_end", R"({"FDBS":{"Version":15,"Manager":{"Name":tru)", k719 + "[43]"},
        ErrorCase{"unterminated_string", R"({"FDBS":{"Version":15,"Manager":{"Name":"ab)", k719 + "[43]"},
        ErrorCase{"bad_escape", R"({"Manager":{"Name":"a\x"}})", k719 + "[23]"},
        ErrorCase{"bad_unicode_escape", R"({"Manager":{"Name":"a\u00G0"}})", k719 + "[26]"},
        ErrorCase{"cut_unicode_escape", R"({"Manager":{"Name":"a\u00)", k719 + "[25]"},
        ErrorCase{"bad_continuation_byte", "{\"Manager\":{\"Name\":\"\xC3(\"}}", k719 + "[22]"},
        ErrorCase{"cut_sequence", "{\"Manager\":{\"Name\":\"\xE2\x82", k719 + "[22]"},
        ErrorCase{"missing_colon", R"({"Manager":{"Name" "x"}})", k719 + "[22]"},
        ErrorCase{"string_for_boolean", R"({"Manager":{"CaseSensitive":"yes"}})", k719 + "[33]"},
        ErrorCase{"unknown_enumeration_name",
                  R"({"Manager":{"TableList":[{"class":"Table","ColumnList":[)"
                  R"({"class":"Column","DataType":"Int33"}]}]}})",
                  k719 + "[92]"},
        ErrorCase{"object_end_expected", R"({"Manager":{"TableList":[],"RelationList":[],"X":1}})", k719 + "[45]"},
        ErrorCase{"bracket_as_value",
                  R"({"Manager":{"TableList":[{"class":"Table","ColumnList":[{"class":"Column",)"
                  R"("Name":"a","DataType":"Int32"}],"ConstraintList":[],"ViewList":[],)"
                  R"("RowList":[{"Original":{"a":]}]}]}})",
                  k719 + "[169]"},
        ErrorCase{"no_manager", R"({"FDBS":{"Version":15,"Y":{}}})",
                  "[FireDAC][Stan]-712. Cannot read [Manager] object"},
        ErrorCase{"no_table_list", R"({"Manager":{"RelationList":[]}})",
                  "[FireDAC][Stan]-712. Cannot read [TableList] object"},
        ErrorCase{"no_object_at_all", R"({"Manager":5})", "[FireDAC][Stan]-712. Cannot read [<unknown>] object"},
        ErrorCase{"item_without_class", R"({"Manager":{"TableList":[],"RelationList":[{"Name":"r"}]}})",
                  "[FireDAC][Stan]-715. Class [] is not registered"},
        ErrorCase{"integer_written_as_float", R"({"FDBS":{"Version":1e5}})", "'1e5' is not a valid integer value"},
        ErrorCase{"value_out_of_column_range",
                  R"({"Manager":{"TableList":[{"class":"Table","ColumnList":[{"class":"Column","Name":"u",)"
                  R"("DataType":"UInt32"}],"ConstraintList":[],"ViewList":[],"RowList":[{"Original":{"u":-1}}]}]}})",
                  "[FireDAC][Stan]-43. Value [-1] is out of [Cardinal] data type range"}),
    [](const auto &info) { return std::string(info.param.label); });

// The message names the object that was asked for, not the one found. Names match without regard
// to case, and the returned name is spelled as in the document: asking for "Y" gives "y".
TEST(TableDocReader, ReadObjectBeginNamesTheExpectedObject) {
    EXPECT_EQ(readDoc(R"({"FDBS":{"Version":15,"Y":{}}})",
                      [](IFDStanStorage &s) { return s.ReadObjectBegin("X", osObject); }),
              "error: [FireDAC][Stan]-712. Cannot read [X] object");
    EXPECT_EQ(readDoc(R"({"FDBS":{"Version":15,"y":{}}})",
                      [](IFDStanStorage &s) { return s.ReadObjectBegin("Y", osObject); }),
              "y");
}

// A missing FDBS wrapper and a missing Version both fall back to 15. The reader also accepts 7,
// although the writer refuses to produce anything below 11.
TEST(TableDocReader, WithoutWrapperTheVersionIsFifteenAndAnAbsentVersionToo) {
    EXPECT_EQ(readDoc(R"({"Manager":{}})", [](IFDStanStorage &s) { return std::to_string(s.GetStreamVersion()); }),
              "15");
    EXPECT_EQ(
        readDoc(R"({"FDBS":{"Manager":{}}})", [](IFDStanStorage &s) { return std::to_string(s.GetStreamVersion()); }),
        "15");
    EXPECT_EQ(
        readDoc(R"({"FDBS":{"Version":7}})", [](IFDStanStorage &s) { return std::to_string(s.GetStreamVersion()); }),
        "7");
}

// Reading looks only at the next member and never searches ahead. A wrong name yields the default
// without moving on, so the first read of B gives -1 and A can still be read. A null member also
// gives the default, hence the final -1 for C.
TEST(TableDocReader, MembersAreFoundOnlyInWriterOrder) {
    const std::string doc = R"({"FDBS":{"Version":15,"A":1,"B":2,"C":null}})";
    EXPECT_EQ(readDoc(doc,
                      [](IFDStanStorage &s) {
                          // B is not the next member, so it is not found and A stays in the way.
                          std::string r = std::to_string(s.ReadInteger("B", -1));
                          r += " " + std::to_string(s.ReadInteger("a", -1));
                          r += " " + std::to_string(s.ReadInteger("B", -1));
                          r += " " + std::to_string(s.ReadInteger("C", -1));
                          return r;
                      }),
              "-1 1 2 -1");
}

// 4294967296 is one more than 32 bits can hold. Reading it as a named member gives a plain
// conversion error, whereas an out-of-range column value gives the coded error 43.
TEST(TableDocReader, UnsignedMemberOutOfRangeIsAnIntegerError) {
    EXPECT_EQ(readDoc(R"({"FDBS":{"Version":15,"big":4294967296}})",
                      [](IFDStanStorage &s) { return std::to_string(s.ReadLongWord("big", 0)); }),
              "error: '4294967296' is not a valid integer value");
}

TEST(TableDocReader, NamedReadsOfEveryKind) {
    const std::string doc = R"({"FDBS":{"Version":15,"u":4294967295,"l":-9223372036854775808,"f":0.5,)"
                            R"("d":"20240305T070809","e":"\u00e9\/","b":false,"n":null}})";
    EXPECT_EQ(readDoc(doc,
                      [](IFDStanStorage &s) {
                          // The reads have to follow the order of the document. The defaults
                          // differ from the stored values, so a member that was missed would show
                          // in the result; only the null n is meant to return its default.
                          std::string r = std::to_string(s.ReadLongWord("u", 0));
                          r += " " + std::to_string(s.ReadInt64("l", 0));
                          r += " " + std::to_string(s.ReadFloat("f", 0));
                          r += " " + FDDateTime2Str(FDDateTime2MSecs(s.ReadDate("d", TDateTime(0)).value));
                          r += " " + s.ReadString("e", "");
                          r += " " + std::to_string(s.ReadBoolean("b", true));
                          r += " " + s.ReadString("n", "def");
                          return r;
                      }),
              "4294967295 -9223372036854775808 0.500000 20240305T070809 \xC3\xA9/ 0 def");
}

TEST(TableDocReader, ShortDateMemberRaisesInsteadOfReadingPastIt) {
    EXPECT_EQ(readDoc(R"({"FDBS":{"Version":15,"d":"2024"}})",
                      [](IFDStanStorage &s) { return std::to_string(s.ReadDate("d", TDateTime(0)).value); }),
              "error: '2024' is not a valid date and time");
}

// The result shows each step: TestProperty and TestObject find L in either case, X and the end are
// not found, and none of these moves the position, so TestAndReadObjectBegin can still enter L.
TEST(TableDocReader, PeeksLeaveThePositionAndBookmarksRestoreIt) {
    const std::string doc = R"({"FDBS":{"Version":15,"L":[{"class":"Item","Name":"n"}]}})";
    EXPECT_EQ(readDoc(doc,
                      [](IFDStanStorage &s) {
                          std::string r;
                          r += s.TestProperty("L") ? "P" : "-";
                          r += s.TestObject("l") ? "O" : "-";
                          r += s.TestObject("X") ? "X" : "-";
                          r += s.IsObjectEnd("") ? "E" : "-";
                          r += s.TestAndReadObjectBegin("L", osTypedArray) ? "B" : "-";
                          // Taken inside the list, before its item. Going back to it also undoes
                          // the level opened by the first read of the item, so the item is read
                          // twice but ended once.
                          auto bmk = s.GetBookmark();
                          // No particular name is asked for here, so the call returns the one in
                          // the item's "class" member.
                          r += " " + s.ReadObjectBegin("", osObject);
                          r += " " + s.ReadString("Name", "");
                          s.SetBookmark(*bmk);
                          r += " " + s.ReadObjectBegin("", osObject);
                          r += " " + s.ReadString("Name", "");
                          s.ReadObjectEnd("Item", osObject);
                          r += s.IsObjectEnd("") ? " E" : " -";
                          s.ReadObjectEnd("L", osTypedArray);
                          return r;
                      }),
              "PO--B Item n Item n E");
}

// --- Storable objects, registry, deferred actions ----------------------------------------

class TFDTestThing : public TFDStorableObject {
  public:
    int Count = 0;
    std::string ClassName() const override { return "TFDTestThing"; }
    TFDStorageObjectStyle GetObjectStyle() const override { return osObject; }
    void InternalSaveToStorage(IFDStanStorage &s) const override { s.WriteInteger("Count", Count, 0); }
    void InternalLoadFromStorage(IFDStanStorage &s) override { Count = s.ReadInteger("Count", 0); }
};

// Without a prefix of its own the class loses TFD, so TFDTestThing streams as TestThing. Lookup
// ignores case, but the entry keeps the spelling it was registered with.
TEST(TableDocRegistry, StreamingNameDropsThePrefixAndLookupIgnoresCase) {
    // The manager outlives a single test. Registering the same class again in another test merely
    // replaces the entry, so each test can do it and still run alone or in any order.
    FDStorageManager().RegisterClass<TFDTestThing>();
    EXPECT_EQ(TFDTestThing().GetStreamingName(nullptr), "TestThing");
    EXPECT_EQ(FDStorageManager().LookupClass("testTHING").Class.ClassName, "TFDTestThing");
    EXPECT_EQ(FDStorageManager().LookupClass("TestThing").Name, "TestThing");
}

TEST(TableDocRegistry, UnregisteredNamesRaise715) {
    // An empty name is refused like an unknown one and appears as [] in the message; an item
    // without a "class" member ends in that form.
    for (const char *name : {"Foo", ""}) {
        try {
            FDStorageManager().LookupClass(name);
            ADD_FAILURE() << "no error";
        } catch (const EFDException &e) {
            EXPECT_EQ(e.GetFDCode(), 715);
            EXPECT_EQ(std::string(e.what()),
                      std::string("[FireDAC][Stan]-715. Class [") + name + "] is not registered");
        }
    }
    EXPECT_EQ(readDoc(R"({"FDBS":{"Version":15,"L":[{"class":"Foo"}]}})",
                      [](IFDStanStorage &s) {
                          s.ReadObjectBegin("L", osTypedArray);
                          s.LoadObject();
                          return std::string("loaded");
                      }),
              "error: [FireDAC][Stan]-715. Class [Foo] is not registered");
}

// SaveObject writes the item and its class name, and LoadObject uses that name to create the
// object. The second object has Count 0, which is left out, and loading gives 0 again through the
// default in ReadInteger.
TEST(TableDocRegistry, ObjectsSaveAndLoadThroughTheRegistry) {
    FDStorageManager().RegisterClass<TFDTestThing>();
    TFDTestThing a, b;
    a.Count = 3;
    const std::string doc = writeDoc([&](IFDStanStorage &s) {
        s.WriteObjectBegin("L", osTypedArray);
        s.SaveObject(a);
        s.SaveObject(b);
        s.WriteObjectEnd("L", osTypedArray);
    });
    EXPECT_EQ(doc, R"({"FDBS":{"Version":15,"L":[{"class":"TestThing","Count":3},{"class":"TestThing"}]}})");
    EXPECT_EQ(readDoc(doc,
                      [](IFDStanStorage &s) {
                          s.ReadObjectBegin("L", osTypedArray);
                          std::string r;
                          // The list holds no count, so the loop asks for its end before each
                          // item; LoadObject has to consume one whole item per pass for this to
                          // finish.
                          while (!s.IsObjectEnd("L")) {
                              auto obj = s.LoadObject();
                              r += obj->ClassName() + ":" + std::to_string(dynamic_cast<TFDTestThing &>(*obj).Count) +
                                   " ";
                          }
                          s.ReadObjectEnd("L", osTypedArray);
                          return r;
                      }),
              "TFDTestThing:3 TFDTestThing:0 ");
}

// Has no members to save or load, so what the replacement test sees comes from the registered
// loader and savers.
class TFDTestOther : public TFDStorableObject {
  public:
    std::string ClassName() const override { return "TFDTestOther"; }
};

TEST(TableDocRegistry, RegisteringAnExistingNameReplacesTheEntryAndItsLoaderAndSaverAreUsed) {
    int loads = 0, saves = 0;
    auto cls = TFDStorableClass::Of<TFDTestOther>();
    // Null loader and saver are accepted. The next registration differs only in case and takes the
    // place of this entry, as the later check of the stored spelling shows.
    FDStorageManager().RegisterClass(cls, "TestReplaced", nullptr, nullptr);
    FDStorageManager().LookupClass("TestReplaced");
    FDStorageManager().RegisterClass(
        cls, "testreplaced",
        [&](IFDStanStorage &) {
            ++loads;
            return std::unique_ptr<TFDObject>(std::make_unique<TFDTestOther>());
        },
        [&](const TFDObject &, IFDStanStorage &s) {
            ++saves;
            s.WriteObjectBegin("TestReplaced", osObject);
            s.WriteObjectEnd("TestReplaced", osObject);
        });
    EXPECT_EQ(FDStorageManager().LookupClass("TestReplaced").Name, "testreplaced");
    FDStorageManager().RegisterClassAlias("TestOther", cls);
    TFDTestOther o;
    const std::string doc = writeDoc([&](IFDStanStorage &s) {
        s.WriteObjectBegin("L", osTypedArray);
        // This saver writes the name TestReplaced and not the object's own streaming name. That
        // leads LoadObject to the entry whose loader counts its calls.
        FDStorageManager().RegisterClass(cls, "TestOther", nullptr, [&](const TFDObject &, IFDStanStorage &st) {
            ++saves;
            st.WriteObjectBegin("TestReplaced", osObject);
            st.WriteObjectEnd("TestReplaced", osObject);
        });
        s.SaveObject(o);
        s.WriteObjectEnd("L", osTypedArray);
    });
    EXPECT_EQ(saves, 1);
    EXPECT_EQ(doc, R"({"FDBS":{"Version":15,"L":[{"class":"TestReplaced"}]}})");
    // The returned text, which would hold any error, is ignored here; the count of loads below
    // shows whether the loader was reached.
    readDoc(doc, [](IFDStanStorage &s) {
        s.ReadObjectBegin("L", osTypedArray);
        s.LoadObject();
        return std::string();
    });
    EXPECT_EQ(loads, 1);
}

// Levels nest, and actions wait for the outermost one: D is recorded in the inner level but runs
// together with A, in the order of recording. An action with an empty name, an empty value or no
// handler is dropped, so of A, "", B, C and D only A and D run.
TEST(TableDocDeferring, ActionsRunInOrderWhenTheOutermostLevelEnds) {
    TMemoryStream ms;
    TFDJSONStorage s;
    s.Open(nullptr, "", &ms, smWrite);
    std::vector<std::string> ran;
    auto record = [&](const std::string &n, const std::string &v) { ran.push_back(n + "=" + v); };
    s.LockDeferring();
    s.DeferAction("A", "1", record);
    s.DeferAction("", "x", record);
    s.DeferAction("B", "", record);
    s.DeferAction("C", "x", nullptr);
    s.LockDeferring();
    s.DeferAction("D", "2", record);
    s.UnLockDeferring();
    EXPECT_TRUE(ran.empty());
    s.UnLockDeferring();
    EXPECT_EQ(ran, (std::vector<std::string>{"A=1", "D=2"}));
    s.LockDeferring();
    // A handler's exception reaches the caller of UnLockDeferring. The level is closed and the
    // failed action is gone all the same, so the next empty lock and unlock pair does not raise
    // again.
    s.DeferAction("E", "3", [](const std::string &, const std::string &) { throw Exception("boom"); });
    EXPECT_THROW(s.UnLockDeferring(), Exception);
    s.LockDeferring();
    EXPECT_NO_THROW(s.UnLockDeferring());
}

// Defers an action and then reads a member that the test makes unreadable, which puts the failure
// after the recording.
class TFDTestFailing : public TFDStorableObject {
  public:
    std::vector<std::string> *ran = nullptr;
    std::string ClassName() const override { return "TFDTestFailing"; }
    void InternalLoadFromStorage(IFDStanStorage &s) override {
        // The handler captures this, so it must run while the object is alive, that is, before
        // LoadFromStorage returns or throws.
        s.DeferAction("Resolve", "x", [this](const std::string &n, const std::string &) { ran->push_back(n); });
        s.ReadInteger("Count", 0);
    }
};

// Loading runs the recorded actions even when it fails, and the original read error, not a later
// one, reaches the caller. The position 48 lies just after the string "x" that stands where an
// integer is needed.
TEST(TableDocDeferring, ActionsRecordedBeforeAFailureStillRunAndTheFailureReachesTheCaller) {
    std::vector<std::string> ran;
    const std::string result =
        readDoc(R"({"FDBS":{"Version":15,"TestFailing":{"Count":"x"}}})", [&](IFDStanStorage &s) {
            TFDTestFailing f;
            f.ran = &ran;
            f.LoadFromStorage(s);
            return std::string("loaded");
        });
    EXPECT_EQ(result, "error: " + k719 + "[48]");
    EXPECT_EQ(ran, std::vector<std::string>{"Resolve"});
}

// Without options siVisible counts as stored. With default options siDelta is stored and siVisible
// is not, so passing no options is not the same as passing fresh ones. One storage object can be
// opened again once it has been closed.
TEST(TableDocStorage, StoredItemsComeFromTheOptions) {
    TMemoryStream ms;
    TFDJSONStorage s;
    s.Open(nullptr, "", &ms, smWrite);
    EXPECT_TRUE(s.IsStored(siVisible));
    s.Close();
    TFDStorageOptions o;
    s.Open(&o, "", &ms, smWrite);
    EXPECT_TRUE(s.IsStored(siDelta));
    EXPECT_FALSE(s.IsStored(siVisible));
}

// A format without a storage gives a null pointer and no exception, so a caller has to test the
// result.
TEST(TableDocStorage, FactoryGivesTheJsonStorage) {
    EXPECT_NE(dynamic_cast<TFDJSONStorage *>(FDCreateStorage(sfJSON).get()), nullptr);
    EXPECT_EQ(FDCreateStorage(sfXML), nullptr);
}

} // namespace
} // namespace qn
