/*
 * Reads JSON text into a tree of JsonValue nodes, looks values up in it and writes it back
 * compact, ASCII-only or indented. ParseJson runs nlohmann's event parser, whose events make
 * Builder hang each value into the innermost open container. When that stops early, ParseJson
 * scans the text again to find the place worth reporting and throws. Numbers are held as text and
 * pairs in the order they came, repeated keys included, so the writers, which recurse over the
 * tree, can put both out as they stand.
 */
#include "platform/text/Json.h"

#include <charconv>
#include <nlohmann/json.hpp>

#include "platform/text/Text.h"

namespace qn {

namespace {

// Deeper documents are refused rather than risking the stack in the recursive writers and
// destructors; no document of the program comes near it.
constexpr std::size_t MaxDepth = 512;

// Names the kind for the exception texts of asText, add and push.
std::string kindName(JsonValue::Kind kind) {
    switch (kind) {
    case JsonValue::Kind::Object:
        return "object";
    case JsonValue::Kind::Array:
        return "array";
    case JsonValue::Kind::String:
        return "string";
    case JsonValue::Kind::Number:
        return "number";
    case JsonValue::Kind::True:
        return "true";
    case JsonValue::Kind::False:
        return "false";
    case JsonValue::Kind::Null:
        return "null";
    }
    return "value";
}

// Fills the document model from nlohmann's event parser, which validates the grammar and
// the UTF-8 of strings but keeps neither the order of repeated keys nor number texts.
class Builder {
  public:
    using json = nlohmann::json;

    bool null() { return put(JsonValue::null()); }
    bool boolean(bool v) { return put(JsonValue::boolean(v)); }
    // Negative integers arrive here and the others in number_unsigned. One too large for 64 bits
    // comes to number_float instead, where its text is kept, so 123456789012345678901 loses no
    // digit.
    bool number_integer(json::number_integer_t v) { return putNumber(std::to_string(v)); }
    bool number_unsigned(json::number_unsigned_t v) { return putNumber(std::to_string(v)); }
    bool number_float(json::number_float_t, const std::string &text) {
        // The lexer hands over its token with the point replaced by the process locale's
        // decimal separator (GTK sets a desktop's "," for instance); the document keeps the
        // text as it stood.
        std::string number = text;
        // Whatever is not a digit, sign or exponent letter must be the separator: "1,5e3" becomes
        // "1.5e3". Left as "," it would make JsonValue::number throw.
        for (char &c : number)
            if ((c < '0' || c > '9') && c != '-' && c != '+' && c != 'e' && c != 'E')
                c = '.';
        return putNumber(std::move(number));
    }
    bool string(std::string &v) { return put(JsonValue::string(std::move(v))); }
    // The event interface asks for this handler, but JSON text has no binary values.
    bool binary(json::binary_t &) { return false; }
    bool start_object(std::size_t) { return open(JsonValue::object()); }
    bool key(std::string &k) {
        // The name waits in the slot of the innermost open object until put or open attaches the
        // value that follows it.
        keys_.back() = std::move(k);
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(JsonValue::array()); }
    bool end_array() { return close(); }
    bool parse_error(std::size_t position, const std::string &, const nlohmann::detail::exception &ex) {
        // The parser counts the characters it has read, so the one it stopped at lies one before
        // that count; the result is a zero-based offset.
        errorPosition_ = position == 0 ? 0 : position - 1;
        std::string what = ex.what();
        // "[json.exception.parse_error.101] parse error at line 1, column 2: <detail>"
        const auto at = what.find("parse error");
        // The search starts at "parse error" so that the detail begins after the line and column
        // part. Without such a colon the whole message is kept.
        const auto colon = what.find(": ", at == std::string::npos ? 0 : at);
        errorDetail_ = colon == std::string::npos ? what : what.substr(colon + 2);
        // The parser quotes the text it was reading, which may be part of a secret.
        errorDetail_ = errorDetail_.substr(0, errorDetail_.find("; last read"));
        return false;
    }

    // Moves the tree out, so it is good for one call, after a parse that succeeded.
    JsonValue takeRoot() { return std::move(root_); }
    bool tooDeep() const { return tooDeep_; }
    std::size_t errorPosition() const { return errorPosition_; }
    const std::string &errorDetail() const { return errorDetail_; }

  private:
    // Attaches a value that is complete as it comes. With no container open it is the whole
    // document, since a bare number or string is valid JSON too.
    bool put(JsonValue v) {
        if (stack_.empty()) {
            root_ = std::move(v);
            return true;
        }
        JsonValue &parent = *stack_.back();
        if (parent.isObject())
            parent.pairs().emplace_back(std::move(keys_.back()), std::move(v));
        else
            parent.items().push_back(std::move(v));
        return true;
    }
    bool putNumber(std::string text) { return put(JsonValue::number(std::move(text))); }
    bool open(JsonValue container) {
        // 512 open containers are allowed and the next one is refused. Returning false stops the
        // parser without a parse_error call, so the flag is what tells ParseJson the reason.
        if (stack_.size() >= MaxDepth) {
            tooDeep_ = true;
            return false;
        }
        // The container goes into its parent while still empty and is then filled in place. The
        // pointer must be taken after the move, since it has to name the element in the tree and
        // not the parameter.
        JsonValue *slot;
        if (stack_.empty()) {
            root_ = std::move(container);
            slot = &root_;
        } else {
            JsonValue &parent = *stack_.back();
            if (parent.isObject()) {
                parent.pairs().emplace_back(std::move(keys_.back()), std::move(container));
                slot = &parent.pairs().back().second;
            } else {
                parent.items().push_back(std::move(container));
                slot = &parent.items().back();
            }
        }
        stack_.push_back(slot);
        // keys_ grows and shrinks together with stack_, so back() of both belongs to the same
        // container; for an array the entry stays unused.
        keys_.emplace_back();
        return true;
    }
    // Nothing has to be handed to the parent, as open has already placed the container there.
    bool close() {
        stack_.pop_back();
        keys_.pop_back();
        return true;
    }

    // stack_ may hold the address of this member, so the builder must stay where it is during a
    // parse.
    JsonValue root_;
    // Open containers; each points into its parent's vector, which does not grow while the
    // child is open.
    std::vector<JsonValue *> stack_;
    std::vector<std::string> keys_;
    bool tooDeep_ = false;
    std::size_t errorPosition_ = 0;
    std::string errorDetail_;
};

// Byte offset of the bracket that opens level MaxDepth + 1, outside strings.
std::size_t depthErrorPosition(std::string_view text) {
    // The parser accepted everything before the bracket looked for, so up to there quotes and
    // brackets pair up and the depth cannot drop below zero.
    std::size_t depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            // A backslash takes the next character with it, so an escaped quote does not end the
            // string.
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '{' || c == '[') {
            if (++depth > MaxDepth)
                return i;
        } else if (c == '}' || c == ']') {
            --depth;
        }
    }
    return text.size();
}

// Where the string that `position` lies in starts, when that string is never closed (the text
// was cut inside it); the parser would otherwise report the first character it stopped at, for
// instance a line break, which says nothing about a cut. Text before `position` parsed, so the
// quotes up to there pair up.
std::optional<std::size_t> unterminatedStringStart(std::string_view text, std::size_t position) {
    // For {"a": "bc the quote at offset 6 opens and nothing closes it, so 6 is returned. The scan
    // has to run to the end of the text, because only there is it certain that no closing quote
    // follows.
    std::optional<std::size_t> open;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Outside a string at the error position, the parser's own report is the right one.
        if (!open && i >= position)
            return std::nullopt;
        const char c = text[i];
        if (open) {
            if (c == '\\')
                ++i;
            else if (c == '"') {
                // The string around the error does close, so its content is at fault, such as a
                // bad escape, and the parser's report stands.
                if (i >= position)
                    return std::nullopt;
                open.reset();
            }
        } else if (c == '"') {
            open = i;
        }
    }
    return open;
}

void lineAndColumn(std::string_view text, std::size_t position, std::size_t &line, std::size_t &column) {
    line = 1;
    column = 1;
    for (std::size_t i = 0; i < position && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
    }
}

const char *const Hex = "0123456789ABCDEF";

void appendUnicodeEscape(std::string &out, char16_t unit) {
    out += "\\u";
    out += Hex[(unit >> 12) & 0xF];
    out += Hex[(unit >> 8) & 0xF];
    out += Hex[(unit >> 4) & 0xF];
    out += Hex[unit & 0xF];
}

void appendString(std::string &out, std::string_view s, bool asciiOnly) {
    out += '"';
    std::size_t pos = 0;
    while (pos < s.size()) {
        // This call is what moves pos forward; the loop has no other step.
        char32_t cp = NextCodePoint(s, pos);
        // A lone surrogate carried over from UTF-16 text is neither valid UTF-8 nor, escaped,
        // accepted by a strict parser.
        if (cp >= 0xD800 && cp <= 0xDFFF)
            cp = 0xFFFD;
        switch (cp) {
        case '"':
            out += "\\\"";
            // Goes on with the while loop, past the general handling below the switch, which would
            // add the character a second time.
            continue;
        case '\\':
            out += "\\\\";
            continue;
        // JSON allows a slash with or without the backslash, and both read back as the same
        // character.
        case '/':
            out += "\\/";
            continue;
        case '\b':
            out += "\\b";
            continue;
        case '\t':
            out += "\\t";
            continue;
        case '\n':
            out += "\\n";
            continue;
        case '\f':
            out += "\\f";
            continue;
        case '\r':
            out += "\\r";
            continue;
        default:
            break;
        }
        if (cp < 0x20) {
            // Written raw, a control character makes a document no strict parser reads back.
            appendUnicodeEscape(out, static_cast<char16_t>(cp));
        } else if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (asciiOnly) {
            if (cp >= 0x10000) {
                // The code point is split into a surrogate pair: for U+1F600, v is 0xF600, its
                // upper bits give 0xD83D and its low ten bits 0xDE00.
                const char32_t v = cp - 0x10000;
                appendUnicodeEscape(out, static_cast<char16_t>(0xD800 + (v >> 10)));
                appendUnicodeEscape(out, static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
            } else {
                appendUnicodeEscape(out, static_cast<char16_t>(cp));
            }
        } else {
            AppendUtf8(out, cp);
        }
    }
    out += '"';
}

// Appends to one shared buffer at every level, so nested values cost no temporary strings. Keys
// are escaped by the same rules as string values.
void writeCompact(std::string &out, const JsonValue &v, bool asciiOnly) {
    switch (v.kind()) {
    case JsonValue::Kind::Object: {
        out += '{';
        bool first = true;
        for (const auto &[key, value] : v.pairs()) {
            if (!first)
                out += ',';
            first = false;
            appendString(out, key, asciiOnly);
            out += ':';
            writeCompact(out, value, asciiOnly);
        }
        out += '}';
        return;
    }
    case JsonValue::Kind::Array: {
        out += '[';
        bool first = true;
        for (const JsonValue &item : v.items()) {
            if (!first)
                out += ',';
            first = false;
            writeCompact(out, item, asciiOnly);
        }
        out += ']';
        return;
    }
    case JsonValue::Kind::String:
        appendString(out, v.text(), asciiOnly);
        return;
    case JsonValue::Kind::Number:
        // Written without quotes or a check, since JsonValue::number has already tested the text
        // against the JSON grammar.
        out += v.text();
        return;
    case JsonValue::Kind::True:
        out += "true";
        return;
    case JsonValue::Kind::False:
        out += "false";
        return;
    case JsonValue::Kind::Null:
        out += "null";
        return;
    }
}

// The caller has already written the spaces or the key before the value, so indent serves only the
// closing bracket and, plus four, the children. An empty container still takes two lines.
void writePretty(std::string &out, const JsonValue &v, std::size_t indent) {
    const std::string inner(indent + 4, ' ');
    if (v.isObject()) {
        out += "{\n";
        const auto &pairs = v.pairs();
        for (std::size_t i = 0; i < pairs.size(); ++i) {
            out += inner;
            appendString(out, pairs[i].first, false);
            out += ": ";
            writePretty(out, pairs[i].second, indent + 4);
            if (i + 1 < pairs.size())
                out += ',';
            out += '\n';
        }
        out.append(indent, ' ');
        out += '}';
    } else if (v.isArray()) {
        out += "[\n";
        const auto &items = v.items();
        for (std::size_t i = 0; i < items.size(); ++i) {
            out += inner;
            writePretty(out, items[i], indent + 4);
            if (i + 1 < items.size())
                out += ',';
            out += '\n';
        }
        out.append(indent, ' ');
        out += ']';
    } else {
        writeCompact(out, v, false);
    }
}

} // namespace

// Walks the JSON number grammar once from left to right; each optional part must be complete when
// it is begun. "-0.5e+3" passes, while "", ".5", "1." and "+1" fail.
bool IsJsonNumberText(std::string_view t) {
    std::size_t i = 0;
    auto digits = [&] {
        const std::size_t start = i;
        while (i < t.size() && t[i] >= '0' && t[i] <= '9')
            ++i;
        return i > start;
    };
    if (i < t.size() && t[i] == '-')
        ++i;
    // A leading zero stands alone: in "01" the walk stops after the "0" and the final length
    // comparison refuses the rest.
    if (i < t.size() && t[i] == '0') {
        ++i;
    } else if (!digits()) {
        return false;
    }
    if (i < t.size() && t[i] == '.') {
        ++i;
        if (!digits())
            return false;
    }
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        if (i < t.size() && (t[i] == '+' || t[i] == '-'))
            ++i;
        if (!digits())
            return false;
    }
    return i == t.size();
}

JsonValue JsonValue::object() {
    JsonValue v;
    v.kind_ = Kind::Object;
    return v;
}

JsonValue JsonValue::array() {
    JsonValue v;
    v.kind_ = Kind::Array;
    return v;
}

JsonValue JsonValue::string(std::string text) {
    JsonValue v;
    v.kind_ = Kind::String;
    v.text_ = std::move(text);
    return v;
}

// Takes the text as written, so "1.50" and "1e2" keep their form when the document is put out
// again.
JsonValue JsonValue::number(std::string text) {
    if (!IsJsonNumberText(text))
        throw EConvertError("'" + text + "' is not a valid JSON number");
    JsonValue v;
    v.kind_ = Kind::Number;
    v.text_ = std::move(text);
    return v;
}

JsonValue JsonValue::boolean(bool value) {
    JsonValue v;
    v.kind_ = value ? Kind::True : Kind::False;
    return v;
}

JsonValue JsonValue::null() { return JsonValue(); }

// Null gives empty text, so a caller who must tell it from an empty string has to look at the
// kind. Objects and arrays leave the switch and throw.
std::string JsonValue::asText() const {
    switch (kind_) {
    case Kind::String:
    case Kind::Number:
        return text_;
    case Kind::True:
        return "true";
    case Kind::False:
        return "false";
    case Kind::Null:
        return std::string();
    case Kind::Object:
    case Kind::Array:
        break;
    }
    throw EConvertError("Cannot convert a JSON " + kindName(kind_) + " to text");
}

// Appends without looking for the key, so a repeated one stands beside the earlier pair. Returning
// the object itself allows chained calls.
JsonValue &JsonValue::add(std::string key, JsonValue value) {
    if (!isObject())
        throw EInvalidCast("Cannot add a pair to a JSON " + kindName(kind_));
    pairs_.emplace_back(std::move(key), std::move(value));
    return *this;
}

JsonValue &JsonValue::push(JsonValue value) {
    if (!isArray())
        throw EInvalidCast("Cannot add an item to a JSON " + kindName(kind_));
    items_.push_back(std::move(value));
    return *this;
}

std::size_t JsonValue::count() const {
    if (isObject())
        return pairs_.size();
    if (isArray())
        return items_.size();
    return 0;
}

// With repeated keys the first pair wins. Anything but an object gives null, which lets findPath
// step into a value without testing its kind. The pointer leads into this value's own storage, so
// adding a pair may leave it dangling.
const JsonValue *JsonValue::find(std::string_view key) const {
    if (!isObject())
        return nullptr;
    for (const auto &[k, v] : pairs_)
        if (k == key)
            return &v;
    return nullptr;
}

// Follows one step per turn: "a.b[2]" looks up "a", then "b", then the third item. An empty path
// gives the value itself. Keys that contain "." or "[" cannot be reached this way.
const JsonValue *JsonValue::findPath(std::string_view path) const {
    const JsonValue *current = this;
    std::size_t i = 0;
    bool first = true;
    while (i < path.size()) {
        if (path[i] == '[') {
            const std::size_t close = path.find(']', i);
            if (close == std::string_view::npos || !current->isArray())
                return nullptr;
            const std::string_view digits = path.substr(i + 1, close - i - 1);
            std::size_t index = 0;
            const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), index);
            // The index must be digits through to the bracket: "[]", "[-1]", "[1x]" and a number
            // too large for size_t all count as not found.
            if (digits.empty() || r.ec != std::errc() || r.ptr != digits.data() + digits.size())
                return nullptr;
            if (index >= current->items_.size())
                return nullptr;
            current = &current->items_[index];
            i = close + 1;
        } else {
            // A dot separates steps, so one at the start is refused. After "a." or in "a..b" the
            // name comes out empty, which ends the search below.
            if (path[i] == '.') {
                if (first)
                    return nullptr;
                ++i;
            }
            std::size_t end = i;
            while (end < path.size() && path[end] != '.' && path[end] != '[')
                ++end;
            if (end == i)
                return nullptr;
            current = current->find(path.substr(i, end - i));
            if (!current)
                return nullptr;
            i = end;
        }
        first = false;
    }
    return current;
}

// For values that must be there; findPath suits optional ones. The reference belongs to the tree
// and lasts no longer than it.
const JsonValue &JsonValue::getPath(std::string_view path) const {
    if (const JsonValue *found = findPath(path))
        return *found;
    throw EJsonPathNotFound("Value '" + std::string(path) + "' not found");
}

std::string JsonValue::toCompact() const {
    std::string out;
    writeCompact(out, *this, false);
    return out;
}

std::string JsonValue::toAsciiCompact() const {
    std::string out;
    writeCompact(out, *this, true);
    return out;
}

std::string JsonValue::toPretty() const {
    std::string out;
    writePretty(out, *this, 0);
    return out;
}

// Strict mode also makes text after the document an error. A failure takes its place from the
// depth limit first, then from an unclosed string, and otherwise from the parser itself.
JsonValue ParseJson(std::string_view text) {
    Builder builder;
    const bool ok = nlohmann::json::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json,
                                              /*strict=*/true);
    if (ok)
        return builder.takeRoot();
    std::size_t position = builder.errorPosition();
    std::string detail = builder.errorDetail();
    // Has to come first: after a stop by open the builder's error position is still 0 and its
    // detail empty.
    if (builder.tooDeep()) {
        position = depthErrorPosition(text);
        detail = "nesting deeper than " + std::to_string(MaxDepth) + " levels";
    } else if (const auto start = unterminatedStringStart(text, position)) {
        position = *start;
        detail = "unterminated string";
    }
    std::size_t line = 0;
    std::size_t column = 0;
    lineAndColumn(text, position, line, column);
    // The message carries line and column for people, the exception's second argument the
    // zero-based byte offset.
    throw EJsonParseError("Invalid JSON at line " + std::to_string(line) + ", column " + std::to_string(column) + ": " +
                              detail,
                          position);
}

// Turns only a parse error into an empty result; other exceptions, such as a failed allocation,
// pass through.
std::optional<JsonValue> TryParseJson(std::string_view text) {
    try {
        return ParseJson(text);
    } catch (const EJsonParseError &) {
        return std::nullopt;
    }
}

} // namespace qn
