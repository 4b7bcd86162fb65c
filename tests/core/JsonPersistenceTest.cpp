/*
 * Checks how records and objects are turned into JSON and read back through their runtime type
 * descriptions. The sample types come first, each with a description that lists its members, and
 * the tests then cover writing, reading, failures and full round trips. Writing leaves out most
 * empty or zero members, and reading gives zero values to missing keys, so the two sets of rules
 * have to agree for a round trip to hold. Two tests change process-wide state, the numeric locale
 * and the time zone, through scoped guards that must stay alive while the conversions run.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <limits>
#include <memory>

#include "core/qnCommonTypes.h"
#include "core/qnJSON.h"
#include "core/uCommonTypes.h"
#include "platform/text/DateUtils.h"
#include "platform/text/Text.h"
#include "tests/platform/text/CommaLocale.h"

namespace qn {

// The ordinals 0, 1 and 2 set the order in which the members of a set are written, whatever order
// they were added in.
enum class TColor : std::uint8_t { clRed, clGreen, clBlue };
QN_ENUM(TColor, clRed, clGreen, clBlue)

struct TSample {
    // One member for each kind of value the writer and reader treat differently. The defaults
    // matter: tests start from a fresh sample and expect most of these members to be left out of
    // the JSON.
    std::string Text;
    std::int32_t Int = 0;
    std::int64_t Big = 0;
    Word W = 0;
    double D = 0;
    Single S = 0;
    bool Flag = false;
    TConnectionType Kind = TConnectionType::ctHTTP;
    TSet<TColor> Colors;
    TDateTime When;
    TDate Day;
    TTime At;
    // Holds exactly five UTF-16 units with no room reserved for a terminator. A fresh sample holds
    // five NULs, which trim to an empty string that is still written.
    std::array<char16_t, 5> Code{};
    std::vector<std::int32_t> Numbers;
    TValue Any;
    // Kept as an integer count of ten-thousandths, so a scaled value of 12345 is written as
    // 1.2345.
    TCurrency Money;
};
// The order of this list is the order of the keys in the JSON, and a member missing from it would
// be neither written nor read.
QN_RECORD(TSample, Text, Int, Big, W, D, S, Flag, Kind, Colors, When, Day, At, Code, Numbers, Any, Money)

struct TAttributed {
    std::string Hidden;
    std::string Renamed;
    std::string Skipped;
    std::string Unnamed;
    std::string Forced;
    TBytes Blob;
    TBytes Raw;
};

// Described by hand instead of with the macro, because the fields need their own visibility and
// attributes. Raw has the same type as Blob but no attribute, so the two show both ways of writing
// bytes.
template <> struct TypeDescriber<TAttributed> {
    static TypeInfo describe() {
        // Copies one attribute into shared ownership and wraps it in a list, which is the form the
        // field calls take.
        auto attr = [](auto a) { return AttributeList{std::make_shared<decltype(a)>(a)}; };
        return RecordBuilder<TAttributed>("TAttributed")
            .field<&TAttributed::Hidden>("Hidden", Visibility::Private)
            .field<&TAttributed::Renamed>("Renamed", Visibility::Public, attr(JSONNameAttribute("alias")))
            .field<&TAttributed::Skipped>("Skipped", Visibility::Public, attr(JSONPersistAttribute(false)))
            .field<&TAttributed::Unnamed>("Unnamed", Visibility::Public, attr(JSONNameAttribute("")))
            .field<&TAttributed::Forced>("Forced", Visibility::Published, attr(JSONPersistAttribute(true)))
            .field<&TAttributed::Blob>("Blob", Visibility::Public, attr(JSONBase64Attribute()))
            .field<&TAttributed::Raw>("Raw")
            .build();
    }
};

class TPart {
  public:
    std::string Label() const { return label_; }
    void SetLabel(const std::string &v) { label_ = v; }

  private:
    std::string label_;
};

// Reached through getters and setters instead of fields. The part pointer is borrowed: the widget
// does not create or delete the part, so the caller must keep it alive for as long as the widget
// is used.
class TWidget {
  public:
    std::string Caption() const { return caption_; }
    void SetCaption(const std::string &v) { caption_ = v; }
    std::int32_t Size() const { return size_; }
    void SetSize(const std::int32_t &v) { size_ = v; }
    TPart *Part() const { return part_; }
    void SetPart(TPart *const &v) { part_ = v; }
    // Has no setter, so the description registers it as read-only: it is written to the JSON, and
    // a value for it in the input is ignored.
    std::string Id() const { return "w1"; }

  private:
    std::string caption_;
    std::int32_t size_ = 0;
    TPart *part_ = nullptr;
};

template <> struct TypeDescriber<TPart> {
    static TypeInfo describe() {
        return ClassBuilder<TPart>("TPart").property<std::string, &TPart::Label, &TPart::SetLabel>("Label").build();
    }
};

template <> struct TypeDescriber<TWidget> {
    static TypeInfo describe() {
        return ClassBuilder<TWidget>("TWidget")
            .property<std::string, &TWidget::Caption, &TWidget::SetCaption>("Caption")
            .property<std::int32_t, &TWidget::Size, &TWidget::SetSize>("Size")
            .property<TPart *, &TWidget::Part, &TWidget::SetPart>("Part")
            .readOnly<std::string, &TWidget::Id>("Id")
            .build();
    }
};

namespace {

// Has a millisecond part so that a loss of precision shows. Several tests compare against it with
// exact equality.
const double March1st = EncodeDateTime(DateParts{2024, 3, 1, 12, 30, 45, 123});

std::string compact(const std::optional<JsonValue> &v) { return v ? v->toCompact() : "(none)"; }

// The JSON of one member after a change to a fresh sample; "(none)" when the key is left out.
std::string writtenMember(const std::function<void(TSample &)> &change, const char *key) {
    TSample s;
    change(s);
    const auto json = TJSONPersistence::RecordToJSON(s);
    if (!json)
        return "(none)";
    // The pointer is null when the key was left out, which the table below expects for most empty
    // values.
    const JsonValue *v = json->find(key);
    return v ? v->toCompact() : "(none)";
}

TEST(JsonPersistenceWrite, OmitsEmptyAndZeroMembersButAlwaysWritesBooleansAndEnumerations) {
    // Each row changes one member and gives the expected text of that member alone. Floats are
    // dropped up to about 1E-16 in size and written from 1E-15. The single 45.1f is widened to
    // double and printed with 15 significant digits, hence 45.0999984741211. A date or date-time
    // of -1 counts as empty, but a time of -1 is written, as the day before 1899-12-30.
    struct Case {
        const char *name;
        std::function<void(TSample &)> change;
        const char *key;
        const char *json;
    } cases[] = {
        {"empty text", [](TSample &) {}, "Text", "(none)"},
        {"text", [](TSample &s) { s.Text = "a/b"; }, "Text", R"("a\/b")"},
        {"zero integer", [](TSample &) {}, "Int", "(none)"},
        {"negative integer", [](TSample &s) { s.Int = -5; }, "Int", "-5"},
        {"zero int64", [](TSample &) {}, "Big", "(none)"},
        {"large int64", [](TSample &s) { s.Big = 9223372036854775807; }, "Big", "9223372036854775807"},
        {"float 1E-17", [](TSample &s) { s.D = 1E-17; }, "D", "(none)"},
        {"float 1E-16", [](TSample &s) { s.D = -1E-16; }, "D", "(none)"},
        {"float 1E-15", [](TSample &s) { s.D = 1E-15; }, "D", "1E-15"},
        {"float 1E20", [](TSample &s) { s.D = 1E20; }, "D", "1E20"},
        {"float 0.1", [](TSample &s) { s.D = 0.1; }, "D", "0.1"},
        {"single 45.1", [](TSample &s) { s.S = 45.1f; }, "S", "45.0999984741211"},
        {"currency", [](TSample &s) { s.Money.scaled = 12345; }, "Money", "1.2345"},
        {"false", [](TSample &) {}, "Flag", "false"},
        {"true", [](TSample &s) { s.Flag = true; }, "Flag", "true"},
        {"enumeration ordinal 0", [](TSample &) {}, "Kind", R"("ctHTTP")"},
        {"enumeration", [](TSample &s) { s.Kind = TConnectionType::ctFireDac; }, "Kind", R"("ctFireDac")"},
        {"empty set", [](TSample &) {}, "Colors", "(none)"},
        {"set",
         [](TSample &s) {
             // Added in reverse on purpose: the expected text is in ordinal order, clRed before
             // clBlue.
             s.Colors = {TColor::clBlue, TColor::clRed};
         },
         "Colors", R"(["clRed","clBlue"])"},
        {"date-time 0", [](TSample &) {}, "When", "(none)"},
        {"date-time -1", [](TSample &s) { s.When = TDateTime(-1); }, "When", "(none)"},
        {"date-time", [](TSample &s) { s.When = TDateTime(March1st); }, "When", R"("2024-03-01T12:30:45.123Z")"},
        {"date", [](TSample &s) { s.Day = TDate(March1st); }, "Day", R"("2024-03-01")"},
        {"date -1", [](TSample &s) { s.Day = TDate(-1); }, "Day", "(none)"},
        {"time 0", [](TSample &) {}, "At", "(none)"},
        {"time 0.5", [](TSample &s) { s.At = TTime(0.5); }, "At", R"("1899-12-30T12:00:00.000Z")"},
        {"time -1", [](TSample &s) { s.At = TTime(-1); }, "At", R"("1899-12-29T00:00:00.000Z")"},
        {"characters trimmed",
         [](TSample &s) {
             // The leading space, the trailing space and the NUL are all trimmed, which leaves the
             // two letters.
             s.Code = {u' ', u'a', u'b', u' ', u'\0'};
         },
         "Code", R"("ab")"},
        {"blank characters",
         [](TSample &s) {
             // Trims to nothing, yet the key stays with an empty string, unlike an empty text
             // member, which is left out.
             s.Code = {u' ', u' ', u' ', u' ', u' '};
         },
         "Code", R"("")"},
        {"empty array", [](TSample &) {}, "Numbers", "(none)"},
        {"array keeps zero positions",
         [](TSample &s) {
             // Leaving the zero out would move 3 from index 2 to index 1, so a null holds its
             // place.
             s.Numbers = {1, 0, 3};
         },
         "Numbers", "[1,null,3]"},
        {"empty dynamic value", [](TSample &) {}, "Any", "(none)"},
        {"dynamic value", [](TSample &s) { s.Any = TValue::From(std::string("x")); }, "Any", R"("x")"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(writtenMember(c.change, c.key), c.json);
    }
}

TEST(JsonPersistenceWrite, KeysFollowDeclarationOrder) {
    TSample s;
    s.Text = "t";
    s.Int = 1;
    // 10000 ten-thousandths are exactly 1, which is written without a decimal part.
    s.Money.scaled = 10000;
    EXPECT_EQ(compact(TJSONPersistence::RecordToJSON(s)),
              // A character array is written even when it trims to nothing.
              R"({"Text":"t","Int":1,"Flag":false,"Kind":"ctHTTP","Code":"","Money":1})");
}

TEST(JsonPersistenceWrite, RecordWithNothingToWriteGivesNoObject) {
    TrcdProject empty;
    // A new project starts with the language "it", which alone would be enough to produce an
    // object.
    empty.BaseLanguage.clear();
    EXPECT_FALSE(TJSONPersistence::RecordToJSON(empty).has_value());
    // A connection always carries its three flags.
    empty.Connections.resize(1);
    // Besides the flags, a default connection has two preset addresses and port 8888, which are
    // not empty and so appear too. The writer escapes each slash, so the expected addresses need
    // the same replacement.
    EXPECT_EQ(compact(TJSONPersistence::RecordToJSON(empty)),
              R"({"Connections":[{"Eshop_Enabled":false,"CONNECTION_URL":")" +
                  std::string(ReplaceAll(settings::DefaultApiEndpoint, "/", "\\/")) +
                  R"(","ShopMultiLangEnabled":false,"attachment_url":")" +
                  std::string(ReplaceAll(settings::DefaultApiEndpoint, "/", "\\/")) +
                  R"(","Port":8888,"Social_SSO_Enabled":false}]})");
}

TEST(JsonPersistenceWrite, RefusesNotANumberAndInfinity) {
    for (double bad : {std::nan(""), std::numeric_limits<double>::infinity()}) {
        TCredential c;
        // The cast keeps not-a-number and infinity as they are. The value sits inside a project's
        // connection so that the error has to give the whole path, index included.
        c.Latitudine = static_cast<float>(bad);
        TrcdProject p;
        p.Connections.push_back(c);
        try {
            TJSONPersistence::RecordToJSON(p);
            ADD_FAILURE() << "written";
        } catch (const EConvertError &e) {
            EXPECT_NE(std::string(e.what()).find("Connections[0].Latitudine"), std::string::npos) << e.what();
        }
    }
}

// The upper limit is the last moment of 9999 after rounding: adding 0.9999999999 of a day reaches
// midnight of year 10000 and is refused, while 0.99999 is 23:59:59.136 and is accepted. Before
// 1899-12-30 the whole part is negative but the fraction still counts forward from midnight, so
// half a day subtracted from 1 January of year 1 means noon of that same day, whereas a full day
// subtracted falls in year 0.
TEST(JsonPersistenceWrite, RefusesDatesOutsideTheYearsTheReaderTakes) {
    // The reader takes four-digit years from 1; a date beyond them would be written into a
    // project file that no longer opens.
    for (double bad : {EncodeDate(9999, 12, 31) + 0.9999999999, EncodeDate(9999, 12, 31) + 1.0,
                       EncodeDate(1, 1, 1) - 1.0, 1E300, -1E300, std::nan("")}) {
        SCOPED_TRACE(bad);
        TCredential c;
        c.RefreshDate = TDateTime(bad);
        TrcdProject p;
        p.Connections.push_back(c);
        try {
            TJSONPersistence::RecordToJSON(p);
            ADD_FAILURE() << "written";
        } catch (const EConvertError &e) {
            EXPECT_NE(std::string(e.what()).find("Connections[0].RefreshDate"), std::string::npos) << e.what();
        }
    }
    for (double good : {EncodeDate(9999, 12, 31) + 0.99999, EncodeDate(1, 1, 1), EncodeDate(1, 1, 1) - 0.5}) {
        SCOPED_TRACE(good);
        TSample s;
        s.When = TDateTime(good);
        const auto json = TJSONPersistence::RecordToJSON(s);
        // The text stops at milliseconds, so the value may come back slightly different. The
        // tolerance of 1E-6 days is about 86 milliseconds.
        EXPECT_NEAR(TJSONPersistence::JSONToRecord<TSample>(&*json).When.value, good, 1E-6);
    }
}

TEST(JsonPersistenceWrite, FloatsDoNotDependOnTheProcessLocale) {
    // GTK takes the numeric locale from the desktop, which may write "45,1".
    test::ScopedCommaLocale comma;
    // The guard can only switch to a locale that is installed. Without one the checks below would
    // pass without testing anything, so the test is skipped.
    if (!comma.active())
        GTEST_SKIP() << "no locale with a decimal comma";
    TCredential c;
    c.Latitudine = 45.1f;
    c.Longitudine = -1.5E-7f;
    const auto json = TJSONPersistence::RecordToJSON(c);
    ASSERT_TRUE(json);
    EXPECT_EQ(json->find("Latitudine")->toCompact(), "45.0999984741211");
    const TCredential back = TJSONPersistence::JSONToRecord<TCredential>(&*json);
    // Exact equality is right here: 15 significant digits are more than a single needs to come
    // back as the same value. Both directions run under the comma locale.
    EXPECT_EQ(back.Latitudine, c.Latitudine);
    EXPECT_EQ(back.Longitudine, c.Longitudine);
}

TEST(JsonPersistenceWrite, AttributesChooseKeysAndMembers) {
    TAttributed a;
    a.Hidden = "h";
    a.Renamed = "r";
    a.Skipped = "s";
    a.Unnamed = "u";
    a.Forced = "f";
    // 100 bytes make 34 groups of three, the last one padded, and so 136 Base64 characters. Lines
    // break after 76 characters, which adds one CR LF pair and gives 138.
    a.Blob.assign(100, 0xFB);
    a.Raw = {1, 2};
    const auto json = TJSONPersistence::RecordToJSON(a);
    ASSERT_TRUE(json);
    // The four keys are alias, Forced, Blob and Raw. The private field, the one marked as not
    // persisted and the one with an empty JSON name are left out.
    ASSERT_EQ(json->pairs().size(), 4u) << json->toCompact();
    EXPECT_EQ(json->find("alias")->text(), "r");
    EXPECT_EQ(json->find("Forced")->text(), "f");
    const std::string blob = json->find("Blob")->text();
    EXPECT_EQ(blob.size(), 136u + 2u);
    EXPECT_EQ(blob.substr(76, 2), "\r\n");
    EXPECT_EQ(json->find("Raw")->toCompact(), "[1,2]");

    TAttributed back;
    // Set before the read so that a reader which only filled in the keys it found would leave it
    // behind.
    back.Hidden = "kept";
    TJSONPersistence::JSONToRecord(&*json, typeInfo<TAttributed>(), &back);
    EXPECT_EQ(back.Blob, a.Blob);
    EXPECT_EQ(back.Raw, a.Raw);
    EXPECT_EQ(back.Renamed, "r");
    EXPECT_EQ(back.Skipped, "");
    EXPECT_EQ(back.Hidden, ""); // not read: the record starts from its initial state
}

TEST(JsonPersistenceObjects, WritesPropertiesAndFillsHeldInstancesInPlace) {
    TPart part;
    part.SetLabel("p");
    TWidget w;
    w.SetCaption("c");
    w.SetPart(&part);
    // Size is 0 and therefore missing from the expected text, while the read-only Id is present.
    EXPECT_EQ(compact(TJSONPersistence::ObjectToJSON(&w)), R"({"Caption":"c","Part":{"Label":"p"},"Id":"w1"})");
    // The type has to be spelled out because it cannot be deduced from a null pointer literal.
    EXPECT_FALSE(TJSONPersistence::ObjectToJSON<TWidget>(nullptr));

    const JsonValue in = ParseJson(R"({"Caption":"new","Size":4,"Part":{"Label":"q"},"Id":"ignored"})");
    TJSONPersistence::JSONToObject(&w, &in);
    EXPECT_EQ(w.Caption(), "new");
    EXPECT_EQ(w.Size(), 4);
    // The widget must still hold the same part: its label is changed through the existing pointer,
    // so other holders of that part see the new text.
    EXPECT_EQ(w.Part(), &part);
    EXPECT_EQ(part.Label(), "q");

    // No instance is ever created for a member that holds none.
    TWidget empty;
    TJSONPersistence::JSONToObject(&empty, &in);
    EXPECT_EQ(empty.Part(), nullptr);

    // For a widget that holds a part, an explicit null is an error: it neither clears the pointer
    // nor counts as a missing key.
    const JsonValue bad = ParseJson(R"({"Part":null})");
    EXPECT_THROW(TJSONPersistence::JSONToObject(&w, &bad), EInvalidCast);
}

TEST(JsonPersistenceRead, WrongKindsAndMissingKeysGiveZeroValues) {
    // Port is the telling case: a new connection starts with 8888, so reading 0 proves that a
    // missing or mistyped key replaces the default. 9007199254740993 is 2 to the power 53 plus 1,
    // which a double cannot hold, so large integers must not pass through one. 21:30:45 at +09:00
    // is 12:30:45 in UTC. Keys match by exact case, and the first of two equal keys wins.
    struct Case {
        const char *json;
        std::function<void(const TCredential &)> check;
    } cases[] = {
        {R"({})", [](const TCredential &c) { EXPECT_EQ(c.Port, 0); }},
        {R"({"Port":null})", [](const TCredential &c) { EXPECT_EQ(c.Port, 0); }},
        {R"({"Port":"8888"})", [](const TCredential &c) { EXPECT_EQ(c.Port, 0); }},
        {R"({})", [](const TCredential &c) { EXPECT_EQ(c.CONNECTION_URL, ""); }},
        {R"({"companyID":1.50})", [](const TCredential &c) { EXPECT_EQ(c.companyID, "1.50"); }},
        {R"({"companyID":true})", [](const TCredential &c) { EXPECT_EQ(c.companyID, ""); }},
        {R"({"USER_ID":"5"})", [](const TCredential &c) { EXPECT_EQ(c.USER_ID, 0); }},
        {R"({"USER_ID":-2147483648})", [](const TCredential &c) { EXPECT_EQ(c.USER_ID, -2147483647 - 1); }},
        {R"({"fk_custom_report":9007199254740993})",
         [](const TCredential &c) { EXPECT_EQ(c.fk_custom_report, 9007199254740993); }},
        {R"({"Eshop_Enabled":1})", [](const TCredential &c) { EXPECT_FALSE(c.Eshop_Enabled); }},
        {R"({"Eshop_Enabled":true})", [](const TCredential &c) { EXPECT_TRUE(c.Eshop_Enabled); }},
        {R"({"Eshop_Enabled":false})", [](const TCredential &c) { EXPECT_FALSE(c.Eshop_Enabled); }},
        {R"({"Latitudine":45.0999984741211})", [](const TCredential &c) { EXPECT_EQ(c.Latitudine, 45.1f); }},
        {R"({"Latitudine":"45"})", [](const TCredential &c) { EXPECT_EQ(c.Latitudine, 0.0f); }},
        {R"({"RefreshDate":1})", [](const TCredential &c) { EXPECT_EQ(c.RefreshDate, 0.0); }},
        {R"({"RefreshDate":"2024-03-01T21:30:45.123+09:00"})",
         [](const TCredential &c) { EXPECT_EQ(c.RefreshDate, March1st); }},
        {R"({"name":"lower","Name":"first","Name":"second"})",
         [](const TCredential &c) { EXPECT_EQ(c.Name, "first"); }},
        {R"({"name":"lower"})", [](const TCredential &c) { EXPECT_EQ(c.Name, ""); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.json);
        const JsonValue json = ParseJson(c.json);
        c.check(TJSONPersistence::JSONToRecord<TCredential>(&json));
    }
}

TEST(JsonPersistenceRead, EnumerationsAndSetsByNameIgnoringCase) {
    const JsonValue json = ParseJson(R"({"ConnectionType":"ctfiredac"})");
    EXPECT_EQ(TJSONPersistence::JSONToRecord<TDataBaseConnectionParam>(&json).ConnectionType,
              TConnectionType::ctFireDac);

    // Elements that are not strings are skipped and the names match in any case, so only clBlue
    // and clRed remain. A string that names no member is an error instead, as a later test shows.
    const JsonValue set = ParseJson(R"({"Colors":["CLBLUE",true,null,{},"clRed"]})");
    const TSample s = TJSONPersistence::JSONToRecord<TSample>(&set);
    EXPECT_EQ(s.Colors, (TSet<TColor>{TColor::clRed, TColor::clBlue}));
    const JsonValue empty = ParseJson(R"({"Colors":[]})");
    EXPECT_TRUE(TJSONPersistence::JSONToRecord<TSample>(&empty).Colors.empty());
}

TEST(JsonPersistenceRead, FixedCharacterArraysArePaddedOrCut) {
    // Short values are padded with spaces to five characters and longer ones cut. Numbers, true
    // and null are taken as their JSON text, while an array gives only spaces.
    struct Case {
        const char *json;
        std::u16string code;
    } cases[] = {
        {R"({"Code":"ab"})", u"ab   "}, {R"({"Code":"abcdefg"})", u"abcde"}, {R"({"Code":12})", u"12   "},
        {R"({"Code":true})", u"true "}, {R"({"Code":null})", u"null "},      {R"({"Code":[1]})", u"     "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.json);
        const JsonValue json = ParseJson(c.json);
        const TSample s = TJSONPersistence::JSONToRecord<TSample>(&json);
        // Built from the iterators so that all five characters are compared, padding included.
        EXPECT_EQ(std::u16string(s.Code.begin(), s.Code.end()), c.code);
    }
}

TEST(JsonPersistenceRead, FailuresNameTheMemberAndLeaveTheTargetUntouched) {
    // The kind column says which exception is due: "convert" for a value of a usable kind that
    // cannot be converted, "cast" for something other than an array where one is required. 1E3 is
    // refused although it equals 1000, because the exponent form is not accepted as an integer,
    // and 3000000000 is above the 32-bit maximum of 2147483647.
    struct Case {
        const char *json;
        const char *kind;
        const char *message;
    } cases[] = {
        {R"({"Connections":[{"USER_ID":1.5}]})", "convert", "Connections[0].USER_ID\": '1.5' is not a valid integer"},
        {R"({"Connections":[{}, {"USER_ID":1E3}]})", "convert", "Connections[1].USER_ID"},
        {R"({"Connections":[{"USER_ID":3000000000}]})", "convert", "'3000000000'"},
        {R"({"Connections":[{"RefreshDate":"yesterday"}]})", "convert", "'yesterday' is not a valid ISO 8601 date"},
        {R"({"Connections":[{"RefreshDate":"2024-02-30"}]})", "convert", "Connections[0].RefreshDate"},
        {R"({"Connections":null})", "cast", "\"Connections\": a JSON array is required, not null"},
        {R"({"Connections":{}})", "cast", "not an object"},
        {R"({"Connections":"x"})", "cast", "not a string"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.json);
        TrcdProject project;
        // A marker that would be lost if the reader reset or filled the target before the whole
        // input had been converted.
        project.Name = "untouched";
        const JsonValue json = ParseJson(c.json);
        try {
            TJSONPersistence::JSONToRecord(&json, typeInfo<TrcdProject>(), &project);
            ADD_FAILURE() << "read";
        } catch (const EConvertError &e) {
            EXPECT_STREQ(c.kind, "convert");
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        } catch (const EInvalidCast &e) {
            EXPECT_STREQ(c.kind, "cast");
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
        EXPECT_EQ(project.Name, "untouched");
    }
}

TEST(JsonPersistenceRead, NumbersAtTheEdgesOfTheirMembersStillRead) {
    const JsonValue json = ParseJson(R"({"W":65535,"S":-3.4e38,"D":1e308,"Int":-2147483648})");
    const TSample s = TJSONPersistence::JSONToRecord<TSample>(&json);
    EXPECT_EQ(s.W, 65535);
    EXPECT_FLOAT_EQ(s.S, -3.4e38f);
    EXPECT_DOUBLE_EQ(s.D, 1e308);
    // One step past the Word limit of 65535, and just above the largest single, about 3.4028E38.
    // Both must throw instead of wrapping round or turning into infinity.
    for (const char *tooBig : {R"({"W":65536})", R"({"S":3.5e38})"}) {
        const JsonValue bad = ParseJson(tooBig);
        EXPECT_THROW(TJSONPersistence::JSONToRecord<TSample>(&bad), EConvertError) << tooBig;
    }
}

TEST(JsonPersistenceRead, ArrayAndSetFailures) {
    const JsonValue unknown = ParseJson(R"({"Colors":["clRed","clPink"]})");
    try {
        TJSONPersistence::JSONToRecord<TSample>(&unknown);
        FAIL();
    } catch (const EConvertError &e) {
        EXPECT_NE(std::string(e.what()).find("'clPink'"), std::string::npos) << e.what();
    }
    const JsonValue badEnum = ParseJson(R"({"Kind":"ctNothing"})");
    EXPECT_THROW(TJSONPersistence::JSONToRecord<TSample>(&badEnum), EConvertError);
    const JsonValue numbers = ParseJson(R"({"Numbers":"1,2"})");
    EXPECT_THROW(TJSONPersistence::JSONToRecord<TSample>(&numbers), EInvalidCast);

    const JsonValue three = ParseJson("[1,2,3]");
    // A fixed array cannot grow, so three elements for two places are refused instead of being cut
    // to fit.
    std::array<std::int32_t, 2> two{};
    EXPECT_THROW(TJSONPersistence::JSONArrayToArray(three, typeInfo<std::array<std::int32_t, 2>>(), &two),
                 EArgumentException);
    // A plain integer stands in for a type of the wrong kind. Both calls must reject it from its
    // type description, and the message uses the described name, Integer.
    std::int32_t i = 0;
    try {
        TJSONPersistence::JSONArrayToArray(three, typeInfo<std::int32_t>(), &i);
        FAIL();
    } catch (const Exception &e) {
        EXPECT_STREQ(e.what(), "Type Integer is not an array type");
    }
    try {
        TJSONPersistence::SetToJSONArray(&i, typeInfo<std::int32_t>());
        FAIL();
    } catch (const Exception &e) {
        EXPECT_STREQ(e.what(), "Type Integer is not a Set");
    }
}

// The write is not symmetrical: the value goes out as "x", but the reader leaves a dynamic member
// empty.
TEST(JsonPersistenceRead, DynamicValueReadsBackEmpty) {
    TSample s;
    s.Any = TValue::From(std::string("x"));
    const auto json = TJSONPersistence::RecordToJSON(s);
    EXPECT_TRUE(TJSONPersistence::JSONToRecord<TSample>(&*json).Any.IsEmpty());
}

TEST(JsonPersistenceRoundTrip, CredentialKeepsEveryMember) {
    TCredential c;
    c.companyID = "c1";
    c.userName = "user";
    c.webAlias = "alias";
    c.USER_ID = 42;
    // The quote, the slash and the backslash are each escaped by the writer, so this checks that
    // escaping and parsing undo each other.
    c.password = "p@ss\"/\\";
    c.RemoteIP = "10.0.0.1";
    c.Eshop_Enabled = true;
    c.IdLogo = 7;
    c.CONNECTION_URL = "https://api.example/";
    c.FB_ServerAddress = "db";
    c.FB_DB_FileName = "/data/x.fdb";
    c.FB_DB_UserName = "SYSDBA";
    c.FB_DB_PW = "masterkey";
    c.ShopMultiLangEnabled = true;
    c.RefreshDate = TDateTime(March1st);
    c.baseTemplateFolder = "/site";
    c.cachePath = "/cache";
    c.fk_custom_report = 1234567890123;
    c.attachment_url = "https://att.example/";
    c.Latitudine = 45.1f;
    c.Longitudine = -7.65f;
    c.Name = "Caf\xC3\xA9";
    c.Port = 65535;
    c.CurrentTemplatePath = "tpl";
    c.Social_SSO_Enabled = true;

    const auto json = TJSONPersistence::RecordToJSON(c);
    // Goes through the indented text and the parser, not just the tree in memory, so number and
    // string syntax is covered as well.
    const JsonValue parsed = ParseJson(json->toPretty());
    const TCredential back = TJSONPersistence::FromJSON<TCredential>(&parsed);
    const TypeInfo &type = typeInfo<TCredential>();
    // Walks the type description, so a newly described member is compared without a change here.
    // It also needs a distinctive value in the list above, since a zero that was lost would still
    // compare equal.
    for (const MemberInfo &m : type.members) {
        SCOPED_TRACE(m.name);
        // The accessor takes a pointer to a mutable record, hence the cast; the value is only
        // turned into text.
        EXPECT_EQ(valueToText(*m.type, m.ref(const_cast<TCredential *>(&back))), valueToText(*m.type, m.ref(&c)));
    }
    // Compared directly as well, because two slightly different numbers could share the same text.
    EXPECT_EQ(back.Latitudine, c.Latitudine);
    EXPECT_EQ(back.RefreshDate.value, c.RefreshDate.value);

    // A date of -1 is left out when written, so it comes back as 0: this value does not survive a
    // round trip.
    c.RefreshDate = TDateTime(-1);
    const auto again = TJSONPersistence::RecordToJSON(c);
    EXPECT_EQ(TJSONPersistence::JSONToRecord<TCredential>(&*again).RefreshDate.value, 0.0);
}

// Sets the TZ variable for the length of a scope and then puts the previous state back. It changes
// the environment of the whole process, so it must not overlap with other threads that read the
// environment or convert local times.
class ScopedTimeZone {
  public:
    explicit ScopedTimeZone(const char *zone) {
        // Copied into a string at once, because the pointer from getenv may no longer be valid
        // after setenv.
        if (const char *old = std::getenv("TZ"))
            old_ = old;
        setenv("TZ", zone, 1);
        // Makes the C library read the new value; without it, later conversions could go on using
        // the old zone.
        tzset();
    }
    // Also runs when a failed assertion leaves the test early, so later tests do not inherit the
    // zone.
    ~ScopedTimeZone() {
        if (old_)
            setenv("TZ", old_->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

  private:
    // Empty when TZ was not set at all, which must be restored by removing the variable and not by
    // setting it to an empty text.
    std::optional<std::string> old_;
};

TEST(JsonPersistenceDates, TextsDoNotDependOnTheTimeZone) {
    TSample s;
    s.When = TDateTime(March1st);
    s.Day = TDate(March1st);
    s.At = TTime(0.5);
    std::string texts[2];
    double back[2];
    const char *zones[] = {"UTC", "Asia/Tokyo"};
    for (int i = 0; i < 2; ++i) {
        ScopedTimeZone zone(zones[i]);
        // Tokyo is nine hours ahead all year, so 540 minutes. On a system without zone data both
        // runs could silently use UTC and the comparison below would prove nothing.
        ASSERT_EQ(LocalUtcOffsetMinutes(March1st), i == 0 ? 0 : 540); // the zone took effect
        const auto json = TJSONPersistence::RecordToJSON(s);
        texts[i] = json->toCompact();
        back[i] = TJSONPersistence::JSONToRecord<TSample>(&*json).When.value;
    }
    EXPECT_EQ(texts[0], texts[1]);
    EXPECT_NE(texts[0].find(R"("When":"2024-03-01T12:30:45.123Z")"), std::string::npos) << texts[0];
    EXPECT_EQ(back[0], March1st);
    EXPECT_EQ(back[1], March1st);
}

TEST(JsonPersistenceFromText, TextThatIsNotJsonGivesTheInitialState) {
    // Text that does not parse keeps the initial state, so the language stays "it". Text that
    // parses but is an array, or has the key in the wrong case, counts as read with missing keys,
    // so the language becomes empty.
    const TrcdProject notJson = TJSONPersistence::FromJSON<TrcdProject>(std::string_view("{not json"));
    EXPECT_EQ(notJson.BaseLanguage, "it");
    EXPECT_EQ(notJson.Name, "");
    // The object itself is well formed, but the characters after it make the whole text invalid,
    // so not even its name is taken.
    const TrcdProject trailing = TJSONPersistence::FromJSON<TrcdProject>(std::string_view(R"({"Name":"x"} x)"));
    EXPECT_EQ(trailing.Name, "");
    EXPECT_EQ(trailing.BaseLanguage, "it");
    const TrcdProject array = TJSONPersistence::FromJSON<TrcdProject>(std::string_view("[1]"));
    EXPECT_EQ(array.BaseLanguage, "");
    const TrcdProject lowerKey = TJSONPersistence::FromJSON<TrcdProject>(std::string_view(R"({"baselanguage":"en"})"));
    EXPECT_EQ(lowerKey.BaseLanguage, "");
}

} // namespace
} // namespace qn
