/*
 * Checks the conversion of datasets to JSON and of JSON objects back into a dataset record. Most
 * tests fill an in-memory dataset, convert it through TJSON2Dataset and compare the compact text,
 * so member order, escapes and number forms all count. The outcome also depends on state shared by
 * the whole process, namely the format settings, the time zone and the C locale; small guard
 * objects set these for a test and put the first two back afterwards. The writing tests share a
 * fixture with one record already in edit state.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/qnJSON2Dataset.h"
#include "platform/text/DateUtils.h"
#include "platform/Exceptions.h"
#include "platform/text/FormatSettings.h"
#include "platform/data/MemDataSet.h"
#include "tests/platform/text/CommaLocale.h"

namespace qn {
namespace {

using enum TFieldType;

// A dataset whose storage fails to read one field of one record, as a broken value would.
class FailingDataSet : public TMemDataSet {
  public:
    // Empty means that reads behave normally. A test sets it to make one record fail and resets it
    // before looking at the dataset again.
    std::optional<std::size_t> failAt;

  protected:
    TFieldValue InternalGetValue(std::size_t position, int field) const override {
        if (failAt && position == *failAt && field == 1)
            throw EConvertError("unreadable value");
        return TMemDataSet::InternalGetValue(position, field);
    }
};

// Replaces the shared format settings for the lifetime of the object, so expected texts such as
// "1,234.50" do not depend on the machine. The old settings are saved in the initialiser, before
// the body overwrites them.
class PinnedSettings {
  public:
    PinnedSettings() : saved_(FormatSettings()) {
        TFormatSettings fs;
        fs.CurrencyString = "$";
        fs.CurrencyFormat = 0;
        fs.NegCurrFormat = 1;
        fs.ThousandSeparator = ",";
        fs.DecimalSeparator = ".";
        fs.ShortDateFormat = "dd/mm/yyyy";
        SetFormatSettings(fs);
    }
    ~PinnedSettings() { SetFormatSettings(saved_); }

  private:
    TFormatSettings saved_;
};

// Switches the process time zone and restores it on destruction. The C library takes up a changed
// TZ through tzset, hence the call after each change.
class TimeZone {
  public:
    explicit TimeZone(const char *zone) {
        // Copied into a string at once, because the pointer from getenv may no longer be valid
        // after setenv.
        if (const char *old = std::getenv("TZ"))
            saved_ = old;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~TimeZone() {
        // An unset TZ is not the same as an empty one, so a variable that did not exist before is
        // removed again.
        if (saved_)
            setenv("TZ", saved_->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

  private:
    std::optional<std::string> saved_;
};

std::string json(const JsonValue &v) { return v.toAsciiCompact(); }

// Leaves the dataset open with IDs 1 to 3; tests that need a certain current record move to it
// themselves.
void threeRecords(TMemDataSet &ds) {
    ds.FieldDefs().Add("ID", ftInteger);
    ds.FieldDefs().Add("NAME", ftString);
    ds.CreateDataSet();
    ds.AppendRecord({std::int64_t{1}, "a"});
    ds.AppendRecord({std::int64_t{2}, "b"});
    ds.AppendRecord({std::int64_t{3}, "c"});
}

TEST(DataSetToJSON, AnEmptyDataSetGivesAnEmptyArray) {
    TMemDataSet ds;
    ds.FieldDefs().Add("ID", ftInteger);
    ds.CreateDataSet();
    EXPECT_EQ(json(TJSON2Dataset::DataSetToJSONOBject(&ds)), R"({"dataset":[]})");
    // A null dataset gives an empty array here, whereas RecordToJSONObject raises an error for it.
    EXPECT_EQ(json(TJSON2Dataset::DataSetToJSONArray(nullptr)), "[]");
}

TEST(DataSetToJSON, AClosedDataSetIsOpenedAndConverted) {
    TMemDataSet ds;
    threeRecords(ds);
    ds.Close();
    EXPECT_EQ(json(TJSON2Dataset::DataSetToJSONOBject(&ds)),
              R"({"dataset":[{"ID":1,"NAME":"a"},{"ID":2,"NAME":"b"},{"ID":3,"NAME":"c"}]})");
    // The conversion opens the dataset and leaves it open; it does not return it to the closed
    // state.
    EXPECT_TRUE(ds.Active());
}

// The conversion has to visit all three records, so standing on ID 2 again afterwards shows that
// the position is put back, not merely left alone.
TEST(DataSetToJSON, TheCurrentRecordIsKeptAndControlsEnabled) {
    TMemDataSet ds;
    threeRecords(ds);
    ds.First();
    ds.Next();
    TJSON2Dataset::DataSetToJSONArray(&ds);
    EXPECT_EQ(ds.FieldByName("ID").AsInteger(), 2);
    EXPECT_FALSE(ds.ControlsDisabled());
}

// The same promise as for a successful run: the error reaches the caller unchanged, but the
// current record is restored and the controls are enabled first.
TEST(DataSetToJSON, AFailingFieldLeavesTheDataSetWhereItWas) {
    FailingDataSet ds;
    threeRecords(ds);
    ds.failAt = 2;
    ds.First();
    ds.Next();
    try {
        TJSON2Dataset::DataSetToJSONArray(&ds);
        FAIL() << "the unreadable value must propagate";
    } catch (const EConvertError &e) {
        EXPECT_STREQ(e.what(), "unreadable value");
    }
    ds.failAt.reset();
    EXPECT_EQ(ds.FieldByName("ID").AsInteger(), 2);
    EXPECT_FALSE(ds.ControlsDisabled());
}

TEST(DataSetToJSON, TheAcceptFunctionChoosesRecords) {
    TMemDataSet ds;
    threeRecords(ds);
    // The function gets no argument. It is called while the dataset stands on the record in
    // question, so it can read the fields through ds; returning false leaves the record out.
    const JsonValue arr = TJSON2Dataset::DataSetToJSONArray(&ds, [&] { return ds.FieldByName("ID").AsInteger() != 2; });
    EXPECT_EQ(json(arr), R"([{"ID":1,"NAME":"a"},{"ID":3,"NAME":"c"}])");
}

TEST(RecordToJSON, ValuesByFieldKind) {
    PinnedSettings pinned;
    TMemDataSet ds;
    ds.FieldDefs().Add("INT", ftInteger);
    ds.FieldDefs().Add("BIG", ftLargeint);
    ds.FieldDefs().Add("CUR", ftCurrency);
    ds.FieldDefs().Add("FLT", ftFloat);
    ds.FieldDefs().Add("PRICE", ftFloat);
    ds.FieldDefs().Add("ROUNDED", ftBCD);
    ds.FieldDefs().Add("YES", ftBoolean);
    ds.FieldDefs().Add("NO", ftBoolean);
    ds.FieldDefs().Add("TXT", ftWideString);
    ds.FieldDefs().Add("BLOB", ftBlob);
    ds.FieldDefs().Add("a.b", ftString);
    ds.FieldDefs().Add("NULLINT", ftInteger);
    ds.FieldDefs().Add("NULLTXT", ftString);
    ds.FieldDefs().Add("NULLBOOL", ftBoolean);
    ds.CreateDataSet();
    // A display format turns the number into JSON text but does not shape it: despite three
    // decimals and 'EUR', 1234.5 becomes "1,234.50" by the pinned settings. In the same way the
    // format "0" still gives "2.35" for 2.345.
    ds.FieldByName("PRICE").SetDisplayFormat("#,##0.000 'EUR'");
    ds.FieldByName("ROUNDED").SetDisplayFormat("0");
    // Eleven values for fourteen fields, so the last three stay null and show the defaults 0, ""
    // and false. The large number is 2^53 + 1, which a double cannot hold, so it proves that
    // integers are not passed through floating point. The blob and the dotted name are left out of
    // the object.
    ds.AppendRecord({std::int64_t{5}, std::int64_t{9007199254740993}, 2.5, 1e20, 1234.5, 2.345, true, false,
                     std::string("\xC3\xA9t\xC3\xA9"), TBytes{1, 2}, "skip"});
    EXPECT_EQ(json(TJSON2Dataset::RecordToJSONObject(&ds, "")),
              R"({"INT":5,"BIG":9007199254740993,"CUR":2.5,"FLT":1E20,"PRICE":"1,234.50","ROUNDED":"2.35",)"
              R"("YES":true,"NO":false,"TXT":"\u00E9t\u00E9","NULLINT":0,"NULLTXT":"","NULLBOOL":false})");
    // The symbol was left out of a private copy; the shared settings keep theirs.
    EXPECT_EQ(FormatSettings().CurrencyString, "$");
}

TEST(RecordToJSON, RootPathSelectsAndRenamesFields) {
    TMemDataSet ds;
    ds.FieldDefs().Add("cust.name", ftString);
    ds.FieldDefs().Add("cust.addr.city", ftString);
    ds.FieldDefs().Add("other", ftString);
    ds.FieldDefs().Add("Cust.upper", ftString);
    ds.CreateDataSet();
    ds.AppendRecord({"Ann", "Rome", "x", "y"});
    // A root takes the fields one level below it and strips the prefix. "cust.addr.city" lies
    // deeper and "Cust.upper" differs in case, so only "name" remains; an empty root takes just
    // the names without a dot.
    EXPECT_EQ(json(TJSON2Dataset::RecordToJSONObject(&ds, "cust")), R"({"name":"Ann"})");
    EXPECT_EQ(json(TJSON2Dataset::RecordToJSONObject(&ds, "")), R"({"other":"x"})");
    EXPECT_EQ(json(TJSON2Dataset::RecordToJSONObject(&ds, "none")), "{}");
}

TEST(RecordToJSON, ErrorTexts) {
    TMemDataSet ds;
    ds.FieldDefs().Add("ID", ftInteger);
    auto message = [](TDataSet *d) {
        try {
            TJSON2Dataset::RecordToJSONObject(d, "");
        } catch (const Exception &e) {
            return std::string(e.what());
        }
        return std::string("no error");
    };
    // Three conditions are reached one after the other: no dataset, one not yet created, and one
    // open but without records.
    EXPECT_EQ(message(nullptr), "DataSet not assigned");
    EXPECT_EQ(message(&ds), "DataSet is not active");
    ds.CreateDataSet();
    EXPECT_EQ(message(&ds), "DataSet is empty");
}

// The offset is that of the converted date, not of today: Rome gives +01:00 in February and +02:00
// in July. A zero offset is written as Z, and the utc flag only changes the suffix, leaving 09:05
// as it is. The zero date gives an empty text.
TEST(DateToJSON, ZoneByTheLocalOffsetAtThatMoment) {
    const double winter = EncodeDateTime({2025, 2, 4, 9, 5, 3, 7});
    const double summer = EncodeDateTime({2025, 7, 4, 9, 5, 3, 7});
    struct Case {
        const char *zone;
        double value;
        bool utc;
        const char *text;
    } cases[] = {
        {"Europe/Rome", winter, false, "2025-02-04T09:05:03.007+01:00"},
        {"Europe/Rome", summer, false, "2025-07-04T09:05:03.007+02:00"},
        {"Europe/Rome", winter, true, "2025-02-04T09:05:03.007Z"},
        {"UTC", winter, false, "2025-02-04T09:05:03.007Z"},
        {"America/New_York", winter, false, "2025-02-04T09:05:03.007-05:00"},
        {"Asia/Kolkata", winter, false, "2025-02-04T09:05:03.007+05:30"},
        {"Europe/Rome", 0, false, ""},
    };
    for (const auto &c : cases) {
        // Created inside the loop, so each zone is undone before the next case sets its own.
        TimeZone zone(c.zone);
        EXPECT_EQ(TJSON2Dataset::DateToJSON(c.value, c.utc), c.text) << c.zone;
    }
}

// A zero date and a null both become an empty text. For dates the display format does shape the
// result, unlike for numbers, and the slashes in it are escaped in the JSON text.
TEST(DateToJSON, DateFieldsByDisplayFormatOrISOText) {
    PinnedSettings pinned;
    // Makes the zone suffix of the unformatted field Z on any machine.
    TimeZone zone("UTC");
    TMemDataSet ds;
    ds.FieldDefs().Add("ZERO", ftDate);
    ds.FieldDefs().Add("NONE", ftDateTime);
    ds.FieldDefs().Add("WHEN", ftDateTime);
    ds.FieldDefs().Add("SHOWN", ftTimeStamp);
    ds.CreateDataSet();
    ds.FieldByName("SHOWN").SetDisplayFormat("dd/mm/yyyy hh:nn");
    const TDateTime when(EncodeDateTime({2025, 2, 4, 9, 5, 3, 7}));
    ds.AppendRecord({TDateTime(0), std::monostate{}, when, when});
    EXPECT_EQ(json(TJSON2Dataset::RecordToJSONObject(&ds, "")),
              R"({"ZERO":"","NONE":"","WHEN":"2025-02-04T09:05:03.007Z","SHOWN":"04\/02\/2025 09:05"})");
}

TEST(NumericFieldToJSON, ThreadsFormatWithoutDisturbingEachOther) {
    PinnedSettings pinned;
    // Sized before the threads start, so each one writes only its own element and the vector is
    // not reallocated meanwhile.
    std::vector<std::string> results(8);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < results.size(); ++t) {
        threads.emplace_back([&results, t] {
            TMemDataSet ds;
            ds.FieldDefs().Add("PRICE", ftCurrency);
            ds.CreateDataSet();
            ds.FieldByName("PRICE").SetDisplayFormat("0.00");
            ds.AppendRecord({1234.5});
            // Repeated so that the threads are likely to overlap. If formatting changed the shared
            // settings for a moment, another thread could see it and produce a different text.
            for (int i = 0; i < 200; ++i)
                results[t] = TJSON2Dataset::NumericFieldToJSON(ds.FieldByName("PRICE")).text();
        });
    }
    for (auto &th : threads)
        th.join();
    for (const auto &r : results)
        EXPECT_EQ(r, "1,234.50");
    EXPECT_EQ(FormatSettings().CurrencyString, "$");
}

class JSONToRecordTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ds.FieldDefs().Add("F", ftFloat);
        ds.FieldDefs().Add("B", ftBCD);
        ds.FieldDefs().Add("ID", ftInteger);
        ds.FieldDefs().Add("D", ftDate);
        ds.FieldDefs().Add("S", ftString);
        ds.FieldDefs().Add("FLAG", ftBoolean);
        ds.CreateDataSet();
        // The starting values are all distinct from what the tests write, so a field that was left
        // alone can be told from one that was overwritten.
        ds.AppendRecord({1.0, 2.0, std::int64_t{3}, TDateTime(4), "s", false});
        // Fields can only be written in an edit state; the tests then call the mapping directly.
        ds.Edit();
    }
    // Returns the message from parsing or mapping, or "no error". The date format and separator
    // are fixed, so each case depends on the JSON text alone.
    std::string mappingError(const char *text) {
        try {
            const JsonValue obj = ParseJson(text);
            TJSON2Dataset::JSONObjectToDataSetRecord(&obj, &ds, "dd/mm/yyyy", "/");
        } catch (const Exception &e) {
            return e.what();
        }
        return "no error";
    }

    // Declared before the dataset, so the settings are pinned before it is built and restored
    // after it is gone.
    PinnedSettings pinned;
    TMemDataSet ds;
};

TEST_F(JSONToRecordTest, WritesThePairsByFieldKind) {
    // The key "f" reaches the field F, so names match without regard to case. Numbers may come as
    // text, and the pairs with an empty or unknown name are skipped without an error.
    const JsonValue obj =
        ParseJson(R"({"f":"2.5","B":"7.25","ID":42,"D":"04/02/2025","S":"text","FLAG":true,"":"x","unknown":1})");
    EXPECT_EQ(TJSON2Dataset::JSONObjectToDataSetRecord(&obj, &ds, "dd/mm/yyyy", "/"), 0);
    // The mapping leaves the record in edit state; posting it is up to the caller.
    ds.Post();
    EXPECT_EQ(ds.FieldByName("F").AsFloat(), 2.5);
    EXPECT_EQ(ds.FieldByName("B").AsFloat(), 7.25);
    EXPECT_EQ(ds.FieldByName("ID").AsInteger(), 42);
    EXPECT_EQ(ds.FieldByName("D").AsDateTime().value, EncodeDate(2025, 2, 4));
    EXPECT_EQ(ds.FieldByName("S").AsString(), "text");
    EXPECT_TRUE(ds.FieldByName("FLAG").AsBoolean());
}

// Under a decimal comma, a parser bound to the C locale would stop at the point in 1.5 and give 1.
// Where no such locale is installed the test is skipped, as it could prove nothing.
TEST_F(JSONToRecordTest, FloatsDoNotDependOnTheProcessLocale) {
    test::ScopedCommaLocale comma;
    if (!comma.active())
        GTEST_SKIP() << "no locale with a decimal comma";
    const JsonValue obj = ParseJson(R"({"F":1.5})");
    TJSON2Dataset::JSONObjectToDataSetRecord(&obj, &ds, "dd/mm/yyyy", "/");
    EXPECT_EQ(ds.FieldByName("F").AsFloat(), 1.5);
}

// An empty text means no value for numbers and dates, which keep 1, 2, 3 and 4 from the fixture.
// For a string it is a real value and replaces "s".
TEST_F(JSONToRecordTest, EmptyTextsLeaveNumbersAndDates) {
    const JsonValue obj = ParseJson(R"({"F":"","B":"","ID":"","D":"","S":""})");
    TJSON2Dataset::JSONObjectToDataSetRecord(&obj, &ds, "dd/mm/yyyy", "/");
    EXPECT_EQ(ds.FieldByName("F").AsFloat(), 1.0);
    EXPECT_EQ(ds.FieldByName("B").AsFloat(), 2.0);
    EXPECT_EQ(ds.FieldByName("ID").AsInteger(), 3);
    EXPECT_EQ(ds.FieldByName("D").AsDateTime().value, 4);
    EXPECT_EQ(ds.FieldByName("S").AsString(), "");
}

TEST_F(JSONToRecordTest, ErrorTexts) {
    EXPECT_EQ(mappingError(R"({"ID":"x"})"), "errore di mappatura del field: ID ,ID(int) -->x");
    // A fraction is refused for an integer field, not cut down to 1.
    EXPECT_EQ(mappingError(R"({"ID":"1.5"})"), "errore di mappatura del field: ID ,ID(int) -->1.5");
    EXPECT_EQ(mappingError(R"({"F":"abc"})"), "errore di mappatura del field: F ,F(float) -->abc");
    // An ISO date does not fit the dd/mm/yyyy format passed by mappingError, so it is an error and
    // not a guess at another order.
    EXPECT_EQ(mappingError(R"({"D":"2025-02-04"})"), "errore di mappatura del field: D ,D(date) -->2025-02-04");
    EXPECT_EQ(mappingError(R"({"FLAG":"maybe"})"), "errore di mappatura del field: FLAG ,FLAG(str) -->maybe");
    // An empty but present object, so that the second call gets as far as the dataset check.
    const JsonValue obj = JsonValue::object();
    try {
        TJSON2Dataset::JSONObjectToDataSetRecord(nullptr, &ds, "", "/");
        FAIL();
    } catch (const Exception &e) {
        EXPECT_STREQ(e.what(), "[JSONObjectToDataSetRecord] ERRORE AJSONObject--> null");
    }
    try {
        TJSON2Dataset::JSONObjectToDataSetRecord(&obj, nullptr, "", "/");
        FAIL();
    } catch (const Exception &e) {
        EXPECT_STREQ(e.what(), "[JSONObjectToDataSetRecord] ERRORE ADataSet--> null");
    }
}

} // namespace
} // namespace qn
