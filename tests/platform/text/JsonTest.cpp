/*
 * Tests the JSON parser, the three writers and the JsonValue model between them. Numbers are
 * carried as their source text and pairs as an ordered list, so the parse tests look at texts and
 * positions where others would compare values. The refusal tests check the exception's position
 * and message as well as its type. The writer tests feed their output back to ParseJson, which
 * ties both halves together, and the path tests at the end run on one parsed document.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/Exceptions.h"
#include "platform/text/Json.h"
#include "tests/platform/text/CommaLocale.h"

namespace qn {
namespace {

TEST(JsonParse, KeepsPairOrderDuplicateKeysAndNumberTexts) {
    const JsonValue v = ParseJson(R"({"b":1.50,"a":[1E20,-3,18446744073709551616],"b":"second","n":null})");
    ASSERT_TRUE(v.isObject());
    ASSERT_EQ(v.pairs().size(), 4u);
    EXPECT_EQ(v.pairs()[0].first, "b");
    EXPECT_EQ(v.pairs()[1].first, "a");
    EXPECT_EQ(v.pairs()[2].first, "b");
    // With a key given twice, find returns the first pair, so this is 1.50 and not "second". The
    // trailing zero survives because the text is never turned into a number; the same goes for
    // 18446744073709551616 below, one more than 64 unsigned bits can hold.
    EXPECT_EQ(v.find("b")->text(), "1.50");
    EXPECT_EQ(v.find("b")->kind(), JsonValue::Kind::Number);
    const auto &items = v.find("a")->items();
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].text(), "1E20");
    EXPECT_EQ(items[1].text(), "-3");
    EXPECT_EQ(items[2].text(), "18446744073709551616");
    EXPECT_TRUE(v.find("n")->isNull());
    // Keys are compared with their case.
    EXPECT_EQ(v.find("B"), nullptr);
}

TEST(JsonParse, NumberTextsDoNotDependOnTheProcessLocale) {
    test::ScopedCommaLocale comma;
    if (!comma.active())
        GTEST_SKIP() << "no locale with a decimal comma";
    const JsonValue v = ParseJson(R"([1.50,-2.5E3,7])");
    ASSERT_EQ(v.items().size(), 3u);
    EXPECT_EQ(v.items()[0].text(), "1.50");
    EXPECT_EQ(v.items()[1].text(), "-2.5E3");
    EXPECT_EQ(v.items()[2].text(), "7");
}

TEST(JsonParse, DecodesEscapesAndSurrogatePairs) {
    const JsonValue v = ParseJson(R"(["a\/b\u00e9\uD83D\uDE00\n\"\\"])");
    EXPECT_EQ(v.items()[0].text(), "a/b\xC3\xA9\xF0\x9F\x98\x80\n\"\\");
}

TEST(JsonParse, RefusesWhatIsNotOneCompleteValue) {
    struct Case {
        const char *text;
        std::size_t position;
    } cases[] = {
        {"", 0},           {"[1,2] x", 6},    {"{\"a\":1,}", 7},    {"[01]", 2},      {"{'a':1}", 1},
        {"[\"\x01\"]", 2}, {"[\"\xC3\"]", 2}, {"[\"\\uD800\"]", 7}, {"{\"a\" 1}", 5},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        try {
            ParseJson(c.text);
            ADD_FAILURE() << "parsed";
        } catch (const EJsonParseError &e) {
            // The position may be one before to two after the listed one: 7 accepts 6 to 9. The
            // test for 0 keeps the unsigned subtraction from wrapping round to a huge number.
            EXPECT_GE(e.position(), c.position == 0 ? 0 : c.position - 1);
            EXPECT_LE(e.position(), c.position + 2);
            EXPECT_NE(std::string(e.what()).find("Invalid JSON at line 1, column"), std::string::npos) << e.what();
        }
        // TryParseJson must refuse the same texts, with an empty result in place of the exception.
        EXPECT_FALSE(TryParseJson(c.text).has_value());
    }
}

TEST(JsonParse, ReportsLineAndColumnOfTheFault) {
    try {
        ParseJson("{\n    \"a\": tru\n}");
        FAIL();
    } catch (const EJsonParseError &e) {
        EXPECT_NE(std::string(e.what()).find("line 2, column"), std::string::npos) << e.what();
    }
}

TEST(JsonParse, TextCutInsideAStringReportsWhereTheStringStarts) {
    struct Case {
        const char *text;
        const char *where;
        std::size_t position;
    } cases[] = {
        {"{\n    \"Name\": \"si\n", "line 2, column 13: unterminated string", 14},
        {"[\"abc", "line 1, column 2: unterminated string", 1},
        {"[\"ab\\", "line 1, column 2: unterminated string", 1},
        {"{\"a\":\"x\",\n\"b\":\"y\\\"\n", "line 2, column 5: unterminated string", 14},
        // A line break inside a string that does close is what the parser says it is.
        {"[\"a\nb\"]", "line 1, column 4: ", 3},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        try {
            ParseJson(c.text);
            ADD_FAILURE() << "parsed";
        } catch (const EJsonParseError &e) {
            EXPECT_NE(std::string(e.what()).find(c.where), std::string::npos) << e.what();
            EXPECT_EQ(e.position(), c.position);
        }
    }
    // The last case above has already shown that this text throws, so only the wording is checked
    // here.
    try {
        ParseJson("[\"a\nb\"]");
    } catch (const EJsonParseError &e) {
        EXPECT_EQ(std::string(e.what()).find("unterminated"), std::string::npos) << e.what();
    }
}

TEST(JsonParse, ErrorTextQuotesNothingOfTheDocument) {
    // Each fault lies in the value itself, a broken UTF-8 sequence in the first and a word without
    // quotes in the second, where a message that quotes its surroundings would show it.
    for (const char *text : {"{\"password\": \"secr\xC3"
                             "(et\"}",
                             "{\"password\": secret}"}) {
        try {
            ParseJson(text);
            ADD_FAILURE();
        } catch (const EJsonParseError &e) {
            EXPECT_EQ(std::string(e.what()).find("secr"), std::string::npos) << e.what();
        }
    }
}

TEST(JsonParse, RefusesRunawayNestingWithoutCrashing) {
    // A parser that recurses for each bracket without a limit would run out of stack here. The
    // limit has to lie above the 100 levels that are accepted below.
    const std::string deep(100000, '[');
    EXPECT_THROW(ParseJson(deep), EJsonParseError);
    std::string fine = std::string(100, '[') + std::string(100, ']');
    EXPECT_NO_THROW(ParseJson(fine));
}

TEST(JsonParse, AcceptsByteOrderMarkAndSurroundingBlanks) {
    EXPECT_EQ(ParseJson("\xEF\xBB\xBF \n{\"a\":true}\r\n").find("a")->kind(), JsonValue::Kind::True);
}

TEST(JsonWrite, PrettyLayout) {
    JsonValue arr = JsonValue::array();
    // push and add return the container they were called on, which is what allows the chains.
    arr.push(JsonValue::number("1")).push(JsonValue::number("2"));
    JsonValue doc = JsonValue::object();
    doc.add("a", std::move(arr)).add("e", JsonValue::object()).add("f", JsonValue::array());
    doc.add("s", JsonValue::string("x")).add("t", JsonValue::boolean(true)).add("n", JsonValue::null());
    // Empty containers still take two lines in the pretty layout, but not in the compact one.
    EXPECT_EQ(doc.toPretty(), "{\n"
                              "    \"a\": [\n"
                              "        1,\n"
                              "        2\n"
                              "    ],\n"
                              "    \"e\": {\n"
                              "    },\n"
                              "    \"f\": [\n"
                              "    ],\n"
                              "    \"s\": \"x\",\n"
                              "    \"t\": true,\n"
                              "    \"n\": null\n"
                              "}");
    EXPECT_EQ(JsonValue::object().toPretty(), "{\n}");
    EXPECT_EQ(doc.toCompact(), R"({"a":[1,2],"e":{},"f":[],"s":"x","t":true,"n":null})");
}

TEST(JsonWrite, StringEscapesPerWriter) {
    struct Case {
        std::string text;
        const char *raw;   // compact and pretty
        const char *ascii; // ASCII-only compact
    } cases[] = {
        {"/home/user", R"("\/home\/user")", R"("\/home\/user")"},
        {"q\"b\\", R"("q\"b\\")", R"("q\"b\\")"},
        {"\b\t\n\f\r", R"("\b\t\n\f\r")", R"("\b\t\n\f\r")"},
        {std::string("\x01\x1F", 2), R"("\u0001\u001F")", R"("\u0001\u001F")"},
        {std::string(1, '\0'), R"("\u0000")", R"("\u0000")"},
        {"caf\xC3\xA9", "\"caf\xC3\xA9\"", R"("caf\u00E9")"},
        {"\xE2\x82\xAC", "\"\xE2\x82\xAC\"", R"("\u20AC")"},
        {"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\"", R"("\uD83D\uDE00")"},
        {"\x7F", "\"\x7F\"", "\"\x7F\""},
        // Bytes that are not UTF-8 would make an unreadable document.
        {"a\xFFz", "\"a\xEF\xBF\xBDz\"", R"("a\uFFFDz")"},
        // A lone surrogate carried over from UTF-16 text: escaped, it is refused by parsers.
        {"a\xED\xA0\x80z", "\"a\xEF\xBF\xBDz\"", R"("a\uFFFDz")"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.raw);
        const JsonValue v = JsonValue::string(c.text);
        EXPECT_EQ(v.toCompact(), c.raw);
        EXPECT_EQ(v.toPretty(), c.raw);
        EXPECT_EQ(v.toAsciiCompact(), c.ascii);
        // Every writer's output reads back.
        EXPECT_NO_THROW(ParseJson(v.toCompact()));
        EXPECT_NO_THROW(ParseJson(v.toAsciiCompact()));
    }
}

TEST(JsonWrite, RoundTripKeepsTheDocument) {
    // The document has a repeated key, an empty key and empty containers, which a map or a
    // careless writer could lose. Its closing brace is added on the next line.
    const char *text = R"({"k":[{"x":"\u00e9\/","x":-0.5E-3},[],{},null,false],"":"")";
    const JsonValue v = ParseJson(std::string(text) + "}");
    EXPECT_EQ(ParseJson(v.toCompact()), v);
    EXPECT_EQ(ParseJson(v.toPretty()), v);
    EXPECT_EQ(ParseJson(v.toAsciiCompact()), v);
}

TEST(JsonValueModel, NumberTextMustBeJson) {
    // These are forms that C or other number parsers may take but the JSON grammar does not:
    // signs, leading zeros, and a point or exponent without digits.
    for (const char *bad : {"", "NaN", "INF", "1e", "+1", "01", ".5", "1.", "1E+", " 1"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(JsonValue::number(bad), EConvertError);
    }
    // The text is kept as given, so "-0" and "1.50" are not normalised.
    for (const char *good : {"0", "-0", "1.50", "1E20", "1.5E-7", "-12e+3"})
        EXPECT_EQ(JsonValue::number(good).text(), good);
}

TEST(JsonValueModel, AddAndPushOnlyOnTheirContainers) {
    JsonValue s = JsonValue::string("x");
    EXPECT_THROW(s.add("a", JsonValue::null()), EInvalidCast);
    EXPECT_THROW(JsonValue::object().push(JsonValue::null()), EInvalidCast);
}

TEST(JsonValueModel, AsText) {
    EXPECT_EQ(JsonValue::string("s").asText(), "s");
    EXPECT_EQ(JsonValue::number("7").asText(), "7");
    EXPECT_EQ(JsonValue::boolean(false).asText(), "false");
    // Null reads as empty text, while containers have no text form and throw.
    EXPECT_EQ(JsonValue::null().asText(), "");
    EXPECT_THROW(JsonValue::object().asText(), EConvertError);
    EXPECT_THROW(JsonValue::array().asText(), EConvertError);
}

TEST(JsonPath, FindsMembersAndPositions) {
    // A path step follows the first of two equal keys, so a.b is found and a.c is not, although
    // the second "a" has a c. Stepping into a scalar, a bad index or an empty step also gives null
    // and no exception.
    const JsonValue v = ParseJson(R"({"items":[{"name":"first"},{"name":"second"}],"a":{"b":true},"a":{"c":1}})");
    struct Case {
        const char *path;
        const char *text; // null: not found
    } cases[] = {
        {"items[0].name", "first"},
        {"items[1].name", "second"},
        {"a.b", "true"},
        {"a.c", nullptr},
        {"items[2].name", nullptr},
        {"items[x]", nullptr},
        {"Items", nullptr},
        {"a..b", nullptr},
        {".a", nullptr},
        {"items[0].name.x", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        const JsonValue *found = v.findPath(c.path);
        if (c.text) {
            ASSERT_NE(found, nullptr);
            EXPECT_EQ(found->asText(), c.text);
        } else {
            EXPECT_EQ(found, nullptr);
        }
    }
    // An empty path is the value itself, the same object and not a copy.
    EXPECT_EQ(v.findPath(""), &v);
    try {
        v.getPath("a.c");
        FAIL();
    } catch (const EJsonPathNotFound &e) {
        EXPECT_STREQ(e.what(), "Value 'a.c' not found");
    }
}

} // namespace
} // namespace qn
