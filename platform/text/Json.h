#pragma once
// The JSON document model: objects keep their pairs in order and may repeat a key, numbers
// keep the text they were read from or written as. Parsing is strict (one complete value,
// valid UTF-8); the writers give exact bytes, which a generic library does not: "\/" for a
// slash, upper-case "\u00E9" escapes, "{" line feed "}" for an empty object in pretty form.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/Exceptions.h"

namespace qn {

// Text that is not one complete JSON value. `position` is the byte offset where the parser
// stopped, counted from 0.
class EJsonParseError : public Exception {
  public:
    EJsonParseError(const std::string &message, std::size_t position) : Exception(message), position_(position) {}
    std::size_t position() const { return position_; }

  private:
    std::size_t position_;
};

// A path that addresses nothing in a document; the message names the path.
class EJsonPathNotFound : public Exception {
  public:
    using Exception::Exception;
};

class JsonValue {
  public:
    enum class Kind { Object, Array, String, Number, True, False, Null };

    JsonValue() = default; // null

    static JsonValue object();
    static JsonValue array();
    static JsonValue string(std::string text);
    // `text` must be a JSON number ("-12", "1.50", "1E20"); anything else throws EConvertError,
    // so that no writer can produce a document its own parser refuses.
    static JsonValue number(std::string text);
    static JsonValue boolean(bool value);
    static JsonValue null();

    Kind kind() const { return kind_; }
    bool isObject() const { return kind_ == Kind::Object; }
    bool isArray() const { return kind_ == Kind::Array; }
    bool isString() const { return kind_ == Kind::String; }
    bool isNumber() const { return kind_ == Kind::Number; }
    bool isBoolean() const { return kind_ == Kind::True || kind_ == Kind::False; }
    bool isNull() const { return kind_ == Kind::Null; }

    // A string's content or a number's text; empty for the other kinds.
    const std::string &text() const { return text_; }
    // The value as text: a string's content, a number's text, "true", "false", "" for null.
    // Objects and arrays have no text: EConvertError.
    std::string asText() const;

    // Appends a pair to an object (duplicate keys allowed, order kept) and returns the object,
    // so that calls chain. Throws EInvalidCast on a value that is not an object.
    JsonValue &add(std::string key, JsonValue value);
    // Appends an item to an array and returns the array. Throws EInvalidCast on a non-array.
    JsonValue &push(JsonValue value);

    const std::vector<std::pair<std::string, JsonValue>> &pairs() const { return pairs_; }
    std::vector<std::pair<std::string, JsonValue>> &pairs() { return pairs_; }
    const std::vector<JsonValue> &items() const { return items_; }
    std::vector<JsonValue> &items() { return items_; }
    // Pairs of an object or items of an array; 0 for the other kinds.
    std::size_t count() const;

    // The value of the first pair with exactly that key; null pointer when there is none or
    // this is not an object.
    const JsonValue *find(std::string_view key) const;
    // Looks up a path: member names separated by ".", array positions as "[n]"
    // ("items[0].name"); names match exactly, the first of two equal keys winning; the empty
    // path is the value itself. Null pointer when the path addresses nothing.
    const JsonValue *findPath(std::string_view path) const;
    // As findPath, but a path that addresses nothing throws EJsonPathNotFound naming it.
    const JsonValue &getPath(std::string_view path) const;

    // No blanks between tokens; non-ASCII characters as UTF-8.
    std::string toCompact() const;
    // As toCompact, with every character below 32 or above 127 written as "\u" and four
    // upper-case hexadecimal digits of its UTF-16 code units, so that the text is plain ASCII.
    std::string toAsciiCompact() const;
    // Indented by 4 spaces per level, line feeds only, ": " between key and value, no line feed
    // after the last bracket.
    std::string toPretty() const;

    bool operator==(const JsonValue &) const = default;

  private:
    Kind kind_ = Kind::Null;
    std::string text_;
    std::vector<std::pair<std::string, JsonValue>> pairs_;
    std::vector<JsonValue> items_;
};

// Parses one complete JSON value (an optional UTF-8 byte-order mark and surrounding white
// space allowed). Throws EJsonParseError on anything else, trailing text included.
JsonValue ParseJson(std::string_view text);
// As ParseJson, but text that does not parse gives no value.
std::optional<JsonValue> TryParseJson(std::string_view text);

// True for the JSON number grammar: -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
bool IsJsonNumberText(std::string_view text);

} // namespace qn
