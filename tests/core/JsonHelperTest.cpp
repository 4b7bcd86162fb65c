/*
 * Checks the static JSON helpers that format text, move objects to and from memory streams and
 * pull a single value out of a document. The tests share no state: they feed small literal inputs
 * to a helper and compare the result, or the exception type and message. The stream tests also set
 * the position beforehand, because the helpers must not depend on where the caller left it.
 */
#include <gtest/gtest.h>

#include "core/qnJSON.h"

namespace qn {
namespace {

TEST(JsonHelper, FormatJsonGivesTheSixLinesOfAnObject) {
    EXPECT_EQ(TJSONHelper::formatJSON(R"({"a":[1,2]})"), "{\n"
                                                         "    \"a\": [\n"
                                                         "        1,\n"
                                                         "        2\n"
                                                         "    ]\n"
                                                         "}");
    // An array, a truncated object, a bare number and empty text are not objects, so they format
    // to an empty string instead of throwing.
    for (const char *notAnObject : {"[1,2]", "{\"a\":", "7", ""})
        EXPECT_EQ(TJSONHelper::formatJSON(notAnObject), "");
}

TEST(JsonHelper, FormatJsonReadsAStreamFromItsStart) {
    TMemoryStream stream;
    stream.bytes() = "{\"k\":\"v\"}";
    // Position 4 is in the middle of the text, which would not parse from there, so a correct
    // result shows that the call rewinds first.
    stream.position = 4;
    EXPECT_EQ(TJSONHelper::formatJSON(stream), "{\n    \"k\": \"v\"\n}");
    EXPECT_EQ(stream.position, stream.size());
}

TEST(JsonHelper, JsonToStreamWritesCompactAscii) {
    JsonValue object = JsonValue::object();
    // The accented letter is U+00E9 and takes one escape, while U+1F600 lies above U+FFFF and
    // needs the surrogate pair D83D DE00. The number keeps its text, so 1.50 does not become 1.5.
    object.add("name", JsonValue::string("caf\xC3\xA9 a/b \xF0\x9F\x98\x80")).add("n", JsonValue::number("1.50"));
    const TMemoryStreamRef stream = TJSONHelper::JSONToStream(object);
    EXPECT_EQ(stream->bytes(), R"({"name":"caf\u00E9 a\/b \uD83D\uDE00","n":1.50})");
    EXPECT_EQ(stream->position, 0u);
}

TEST(JsonHelper, StreamToJsonReadsFromTheStartAndOnlyObjects) {
    TMemoryStream stream;
    stream.bytes() = R"({"a":1})";
    stream.position = stream.size();
    const auto json = TJSONHelper::StreamToJSON(stream);
    ASSERT_TRUE(json);
    EXPECT_EQ(json->find("a")->text(), "1");
    stream.bytes() = "[1]";
    EXPECT_FALSE(TJSONHelper::StreamToJSON(stream));
    stream.bytes() = "{";
    EXPECT_FALSE(TJSONHelper::StreamToJSON(stream));
}

TEST(JsonHelper, StringToJsonArrayAcceptsOnlyOneArray) {
    EXPECT_EQ(TJSONHelper::stringToJSONArray("[1,2]").items().size(), 2u);
    // The last input is a JSON string whose content merely looks like an array.
    for (const char *bad : {"{}", "", "[1,2] x", "\"[1]\""}) {
        SCOPED_TRACE(bad);
        try {
            TJSONHelper::stringToJSONArray(bad);
            ADD_FAILURE();
        } catch (const Exception &e) {
            EXPECT_STREQ(e.what(), "Argument is not a valid json array");
        }
    }
}

TEST(JsonHelper, ExtractSingleValueFromJsonArray) {
    const char *text = R"([{"id":7,"name":"x","obj":{},"id":8},5])";
    EXPECT_EQ(TJSONHelper::ExtractSingleValueFromJSONArray(text, 0, "id"), "7");
    EXPECT_EQ(TJSONHelper::ExtractSingleValueFromJSONArray(text, 0, "name"), "x");
    // 4294967296 is 2 to the power 32: cut to 32 bits it would become 0, a valid index, and
    // nothing would be thrown.
    for (std::int64_t index : {std::int64_t{2}, std::int64_t{-1}, std::int64_t{4294967296}})
        EXPECT_THROW(TJSONHelper::ExtractSingleValueFromJSONArray(text, index, "id"), EArgumentOutOfRangeException);
    try {
        TJSONHelper::ExtractSingleValueFromJSONArray(text, 0, "Id");
        FAIL();
    } catch (const EJsonPathNotFound &e) {
        EXPECT_STREQ(e.what(), "Value 'Id' not found");
    }
    // Index 1 is in range but holds the number 5, which has no keys, so the error is a missing
    // path and not a bad index.
    EXPECT_THROW(TJSONHelper::ExtractSingleValueFromJSONArray(text, 1, "id"), EJsonPathNotFound);
    EXPECT_THROW(TJSONHelper::ExtractSingleValueFromJSONArray(text, 0, "obj"), EConvertError);
    try {
        TJSONHelper::ExtractSingleValueFromJSONArray("{}", 0, "id");
        FAIL();
    } catch (const Exception &e) {
        EXPECT_STREQ(e.what(), "Argument is not a valid json array");
    }
}

TEST(JsonHelper, ExtractSingleValueByJsonQuery) {
    const char *doc = R"({"a":{"b":true,"n":null},"items":[{"name":"first"}],"o":{"x":[]}})";
    struct Case {
        const char *path;
        const char *text;
    } found[] = {{"a.b", "true"}, {"a.n", ""}, {"items[0].name", "first"}};
    for (const auto &c : found)
        EXPECT_EQ(TJSONHelper::ExtractSingleValueByJSONQueryAsString(doc, c.path), c.text);
    try {
        TJSONHelper::ExtractSingleValueByJSONQueryAsString(doc, "a.c");
        FAIL();
    } catch (const EJsonPathNotFound &e) {
        EXPECT_STREQ(e.what(), "Value 'a.c' not found");
    }
    // Text that does not parse is reported as a missing path, not as a syntax error.
    EXPECT_THROW(TJSONHelper::ExtractSingleValueByJSONQueryAsString("not json", "a"), EJsonPathNotFound);
    EXPECT_THROW(TJSONHelper::ExtractSingleValueByJSONQueryAsString(doc, "o"), EConvertError);
    EXPECT_THROW(TJSONHelper::ExtractSingleValueByJSONQueryAsString(doc, "o.x"), EConvertError);
}

TEST(JsonHelper, BooleanToJson) {
    EXPECT_EQ(TJSONHelper::BooleanToTJSON(true).kind(), JsonValue::Kind::True);
    EXPECT_EQ(TJSONHelper::BooleanToTJSON(false).kind(), JsonValue::Kind::False);
}

} // namespace
} // namespace qn
