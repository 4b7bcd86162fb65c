// The Firebird provider over a table as account databases hold them: computed columns, arrays,
// texts in several character sets, single floats and fixed-point numbers at the limits of their
// storage. What lands in the database is read back with isql-fb, a client of its own.

#include <gtest/gtest.h>

#include <firebird/Interface.h>
#include <ibase.h>

#include <memory>

#include "data/FDProvider.h"
#include "data/IBOCDS.h"
#include "tests/data/FailureText.h"
#include "tests/data/FirebirdFixture.h"

namespace qn {
namespace {

using test::failureOf;

// Stores a new array value in PEOPLE.`column` of row `id`: the elements as texts (converted by
// the server to the element type) through the client library's own array calls.
void putArray(FbAttachment &att, const char *column, int id, const std::vector<std::string> &elements) {
    // The array data and the UPDATE that refers to it share this transaction, and nothing is kept
    // unless the Commit at the end is reached.
    FbTransaction tra(att);
    ISC_STATUS_ARRAY sv{};
    // The array calls take the older integer handles, so the attachment and transaction objects
    // are given one each. Both start at 0 because the client library refuses to fill a handle that
    // is already set.
    isc_db_handle db = 0;
    isc_tr_handle tr = 0;
    ASSERT_EQ(fb_get_database_handle(sv, &db, att.Native()), 0);
    ASSERT_EQ(fb_get_transaction_handle(sv, &tr, tra.Native()), 0);
    ISC_ARRAY_DESC desc{};
    // The lookup reads the column's declared bounds into the descriptor. They are kept, so a
    // caller passes one text for each element, in order; the fields set below replace the element
    // type.
    ASSERT_EQ(isc_array_lookup_bounds(sv, &db, &tr, "PEOPLE", column, &desc), 0);
    constexpr unsigned short width = 40;
    // Describing the elements as C strings makes the server convert them, so one routine serves
    // text and number arrays alike. The scale is 0 because a text such as "-2.25" carries its own
    // decimal point.
    desc.array_desc_dtype = blr_cstring;
    desc.array_desc_length = width;
    desc.array_desc_scale = 0;
    std::string buffer;
    for (std::string e : elements) {
        // Elements lie at a fixed distance of 40 bytes, so shorter ones are filled with zero bytes
        // and longer ones would be cut. The two scores make a buffer of 80 bytes, with "-2.25"
        // starting at byte 40. The width counts bytes: "Ελληνικά" takes 16 of them in UTF-8.
        e.resize(width, '\0');
        buffer += e;
    }
    // A zero id asks for a new array, and the call writes the id it was given back here. The row
    // does not hold the array until the UPDATE stores that id.
    ISC_QUAD arrayId{};
    auto length = static_cast<ISC_LONG>(buffer.size());
    ASSERT_EQ(isc_array_put_slice(sv, &db, &tr, &arrayId, &desc, buffer.data(), &length), 0);

    Firebird::IMaster *master = Firebird::fb_get_master_interface();
    // This wrapper turns an error status into an exception, which is why the calls below check no
    // result.
    Firebird::ThrowStatusWrapper st(master->getStatus());
    // A parameter cannot stand for a column name, so the name is joined into the text; the array
    // id and the key are bound.
    const std::string sql = std::string("update PEOPLE set ") + column + " = ? where ID = ?";
    Firebird::IStatement *stmt = att.Native()->prepare(&st, tra.Native(), 0, sql.c_str(), 3, 0);
    Firebird::IMessageMetadata *meta = stmt->getInputMetadata(&st);
    // The message is held in 64-bit words for alignment, with its length rounded up: 17 bytes
    // would take (17 + 7) / 8 = 3 words. The vector starts zeroed, which leaves the null
    // indicators at "not null".
    std::vector<std::uint64_t> message((meta->getMessageLength(&st) + 7) / 8);
    auto *msg = reinterpret_cast<unsigned char *>(message.data());
    // Parameter positions come from the statement's metadata: 0 is the array column, passed as its
    // id, and 1 is the row's key.
    std::memcpy(msg + meta->getOffset(&st, 0), &arrayId, sizeof arrayId);
    const ISC_LONG key = id;
    std::memcpy(msg + meta->getOffset(&st, 1), &key, sizeof key);
    stmt->execute(&st, tra.Native(), meta, msg, nullptr, nullptr);
    meta->release();
    stmt->free(&st);
    st.dispose();
    tra.Commit();
}

// Gives each test a fresh PEOPLE database with arrays stored in row 1. A test opens a dataset
// through the provider, edits it, and compares what the dataset shows with what isql prints.
class FirebirdSchema : public test::FirebirdServer {
  protected:
    void SetUp() override {
        FirebirdServer::SetUp();
        // A skip or fatal failure in the base SetUp returns only from that call, so it is checked
        // again before server_ is dereferenced.
        if (IsSkipped() || HasFatalFailure())
            return;
        db = std::make_unique<test::FbTestDatabase>(*server_, "people",
                                                    test::ReadTestFile("tests/data/firebird/people.sql"));
        FbAttachment att = db->Attach();
        putArray(att, "LANGUAGES", 1, {"English", "Italiano", "Ελληνικά"});
        putArray(att, "SCORES", 1, {"1.5", "-2.25"});
        // The connection is made after both arrays are committed, so its reads find them.
        conn = fdConnection(*db);
    }

    std::unique_ptr<TIBOCds> open(const std::string &qu) {
        auto ds = conn->OpenQu(qu, true, "", nullptr, nullptr, "", "");
        return std::unique_ptr<TIBOCds>(dynamic_cast<TIBOCds *>(ds.release()));
    }

    // What isql-fb prints for one value of PEOPLE's row `id`.
    std::string isql(const std::string &expression, int id) {
        // The brackets mark where the value begins and ends in the printed text. A null operand
        // would make the whole concatenation null.
        return isqlValue(*db, "select '[' || " + expression + " || ']' from PEOPLE where ID = " + std::to_string(id));
    }

    // Whether the NONE column holds exactly these bytes (hexadecimal).
    static std::string rawBytesAre(const std::string &hex) {
        // The cast to octets compares stored bytes without any character set conversion, which
        // printed text could not show.
        return "iif(cast(RAW as varchar(40) character set octets) = x'" + hex + "', 'same', 'diff')";
    }

    // Members are destroyed in reverse order, so conn goes before db and its attachment does not
    // stand in the way of dropping the database.
    std::unique_ptr<test::FbTestDatabase> db;
    std::unique_ptr<TKvelConnection> conn;
};

TEST_F(FirebirdSchema, SelectAllOpensWithComputedAndArrayColumnsReadOnly) {
    auto ds = open("select * from PEOPLE order by ID");
    ASSERT_EQ(ds->RecordCount(), 4);
    ds->First();
    EXPECT_EQ(ds->FieldByName("FULL_NAME").AsString(), "Anna #1");
    EXPECT_EQ(ds->FieldByName("LANGUAGES").AsString(), "{English, Italiano, Ελληνικά}");
    // The first score was stored as "1.5"; the second decimal shown comes from the column's scale.
    EXPECT_EQ(ds->FieldByName("SCORES").AsString(), "{1.50, -2.25}");
    for (const char *name : {"FULL_NAME", "LANGUAGES", "SCORES"})
        EXPECT_TRUE(ds->FieldByName(name).ReadOnly()) << name;
    for (const char *name : {"NAME", "LATIN", "RAW", "SALARY"})
        EXPECT_FALSE(ds->FieldByName(name).ReadOnly()) << name;
    ds->Edit();
    EXPECT_EQ(failureOf([&] { ds->FieldByName("FULL_NAME").SetAsString("altro"); }),
              "Field 'FULL_NAME' cannot be modified");
    ds->Cancel();

    // An edit of another column posts: the generated UPDATE leaves computed and array columns out.
    ds->Edit();
    ds->FieldByName("NAME").SetAsString("Annalisa");
    ds->Post();
    EXPECT_EQ(ds->LastPostError, "");
    // The server computes FULL_NAME from the new NAME, although the UPDATE did not mention it.
    EXPECT_EQ(isql("NAME || '/' || FULL_NAME", 1), "Annalisa/Annalisa #1");
    EXPECT_EQ(ds->FieldByName("LANGUAGES").AsString(), "{English, Italiano, Ελληνικά}");
    const auto &statements = dynamic_cast<TFDProvider &>(*conn->Provider()).LastDeltaStatements();
    ASSERT_EQ(statements.size(), 1u);
    for (const char *left : {"FULL_NAME", "LANGUAGES", "SCORES"})
        EXPECT_EQ(statements[0].find(left), std::string::npos) << left;

    // Element selects read as before.
    auto elements = open("select LANGUAGES[2] as LANGUAGE2, SCORES[1] as FIRST_SCORE from PEOPLE where ID = 1");
    EXPECT_EQ(elements->FieldByName("LANGUAGE2").AsString(), "Italiano");
    EXPECT_EQ(elements->FieldByName("FIRST_SCORE").AsString(), "1.50");
}

TEST_F(FirebirdSchema, ViewExpressionsAndComputedColumnsAreReadOnly) {
    auto ds = open("select * from PEOPLE_VIEW order by ID");
    EXPECT_TRUE(ds->FieldByName("FULL_NAME").ReadOnly());
    EXPECT_TRUE(ds->FieldByName("TWICE").ReadOnly());
    EXPECT_FALSE(ds->FieldByName("NAME").ReadOnly());
    EXPECT_TRUE(ds->IsPhisicalField("NAME"));
    EXPECT_FALSE(ds->IsPhisicalField("FULL_NAME"));
    EXPECT_FALSE(ds->IsPhisicalField("TWICE"));
}

TEST_F(FirebirdSchema, DisplayTextsShowTheValuesScaleAndShortestSingle) {
    auto ds = open("select * from PEOPLE order by ID");
    ds->First();
    // As a single float 0.1 is really about 0.10000000149; the display picks the shortest text
    // that stands for the same single.
    EXPECT_EQ(ds->FieldByName("RATIO").DisplayText(), "0.1");
    EXPECT_EQ(ds->FieldByName("SALARY").DisplayText(), "105900.00");
    // This is the largest 64-bit integer, 9223372036854775807, with two decimals, and AMOUNT4 is
    // the same integer with four. A double has 53 bits of precision and would lose the last
    // digits.
    EXPECT_EQ(ds->FieldByName("AMOUNT2").DisplayText(), "92233720368547758.07");
    EXPECT_EQ(ds->FieldByName("AMOUNT4").DisplayText(), "922337203685477.5807");
    ds->Next();
    EXPECT_EQ(ds->FieldByName("RATIO").DisplayText(), "1.5");
    EXPECT_EQ(ds->FieldByName("SALARY").DisplayText(), "0.50");
}

// Rows whose fixed-point values only another column's edit touches keep every digit.
TEST_F(FirebirdSchema, ScaledNumbersAtTheirLimitsGoBackBitForBit) {
    // Rows 1 and 2 hold the 64-bit maximum and minimum. The others also have more digits than a
    // double keeps: 9007199254740993.01 is stored as 900719925474099301, well above 2 to the 53rd.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"92233720368547758.07", "922337203685477.5807"},
        {"-92233720368547758.08", "-922337203685477.5808"},
        {"1234567890123456.78", "12345678901234.5678"},
        {"9007199254740993.01", "-99999999999999.9999"}};
    auto ds = open("select * from PEOPLE order by ID");
    int id = 1;
    for (ds->First(); !ds->Eof(); ds->Next(), ++id) {
        const auto &[two, four] = expected[static_cast<std::size_t>(id - 1)];
        EXPECT_EQ(ds->FieldByName("AMOUNT2").AsString(), two);
        EXPECT_EQ(ds->FieldByName("AMOUNT4").AsString(), four);
        ds->Edit();
        ds->FieldByName("NAME").SetAsString("edited " + std::to_string(id));
        ds->Post();
        ASSERT_EQ(ds->LastPostError, "");
    }
    for (id = 1; id <= 4; ++id) {
        const auto &[two, four] = expected[static_cast<std::size_t>(id - 1)];
        EXPECT_EQ(isql("NAME || ' ' || AMOUNT2 || ' ' || AMOUNT4", id),
                  "edited " + std::to_string(id) + " " + two + " " + four);
    }
    auto again = open("select * from PEOPLE order by ID");
    again->First();
    // Comparing the value itself shows that the field holds the exact integer and its scale, not
    // just a text that looks right.
    EXPECT_EQ(again->FieldByName("AMOUNT2").Value(),
              TFieldValue(TDecimal{std::numeric_limits<std::int64_t>::max(), 2}));
}

TEST_F(FirebirdSchema, TextInEveryCharacterSetReadsAndGoesBackUnchanged) {
    auto ds = open("select * from PEOPLE order by ID");
    ds->First();
    EXPECT_EQ(ds->FieldByName("LATIN").AsString(), "Société Générale");
    EXPECT_EQ(ds->FieldByName("WINDOWS").AsString(), "€ „Zoë“ – ½");
    EXPECT_EQ(ds->FieldByName("UNI").AsString(), "Ζωή 😀 ß");
    EXPECT_EQ(ds->FieldByName("RAW").AsString(), "café") << "valid UTF-8 in a NONE column";
    ds->Next();
    // The byte E9 followed by a blank is not valid UTF-8, so the text is read as Windows-1252,
    // where 93 and 94 are the curly quotes.
    EXPECT_EQ(ds->FieldByName("RAW").AsString(), "Café “ok”") << "other bytes read as Windows-1252";

    // Editing another column writes every text back as it was.
    for (ds->First(); !ds->Eof(); ds->Next()) {
        ds->Edit();
        ds->FieldByName("SALARY").SetAsString("7");
        ds->Post();
        ASSERT_EQ(ds->LastPostError, "");
    }
    EXPECT_EQ(isql("LATIN || '|' || WINDOWS || '|' || UNI || '|' || SALARY", 1),
              "Société Générale|€ „Zoë“ – ½|Ζωή 😀 ß|7.00");
    // Row 1 ends in C3A9, the UTF-8 form of é, and row 2 holds the single byte E9. Both must
    // survive the edit of SALARY in their own form.
    EXPECT_EQ(isql(rawBytesAre("636166C3A9"), 1), "same");
    EXPECT_EQ(isql(rawBytesAre("436166E920936F6B94"), 2), "same");

    // New non-ASCII texts land in each set.
    ds->First();
    ds->Edit();
    ds->FieldByName("LATIN").SetAsString("Zoë Ærø");
    ds->FieldByName("WINDOWS").SetAsString("€uro ‰");
    ds->FieldByName("UNI").SetAsString("日本 😀");
    ds->FieldByName("RAW").SetAsString("ñandú");
    ds->Post();
    ASSERT_EQ(ds->LastPostError, "");
    EXPECT_EQ(isql("LATIN || '|' || WINDOWS || '|' || UNI", 1), "Zoë Ærø|€uro ‰|日本 😀");
    EXPECT_EQ(isql(rawBytesAre("C3B1616E64C3BA"), 1), "same") << "a new text goes in UTF-8";
    auto again = open("select * from PEOPLE where ID = 1");
    EXPECT_EQ(again->FieldByName("LATIN").AsString(), "Zoë Ærø");
    EXPECT_EQ(again->FieldByName("WINDOWS").AsString(), "€uro ‰");
    EXPECT_EQ(again->FieldByName("UNI").AsString(), "日本 😀");
    EXPECT_EQ(again->FieldByName("RAW").AsString(), "ñandú");
}

TEST_F(FirebirdSchema, TextTheColumnsSetCannotHoldFailsItsPostWithTheServersMessage) {
    auto ds = open("select * from PEOPLE where ID = 1");
    ds->Edit();
    // The LATIN column's set has no euro sign, so the server refuses the statement during the
    // post.
    ds->FieldByName("LATIN").SetAsString("€ 5");
    const std::string failure = failureOf([&] { ds->Post(); });
    EXPECT_NE(failure.find("Cannot transliterate character between character sets"), std::string::npos) << failure;
    EXPECT_EQ(isql("LATIN", 1), "Société Générale");
    // After the refusal the dataset shows the stored text again, not the rejected one.
    EXPECT_EQ(ds->FieldByName("LATIN").AsString(), "Société Générale");
}

} // namespace
} // namespace qn
