/*
 * Converts records and objects to JSON and back by walking their type information, and adds file,
 * stream and text helpers on top. The TJSONPersistence methods are thin entries: writing runs
 * through writeValue and writeMembers, reading through readValue, readRecord and readObject, which
 * call one another for nested values. A path such as Fields[2].Name grows along the way, so that a
 * failure can name its member. Writers return no value for most empty content, which leaves the
 * key out, and readers start from the zero value, which makes a missing key mean the same thing.
 * The functions keep no state between calls.
 */
#include "core/qnJSON.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "platform/text/Base64.h"
#include "platform/text/DateUtils.h"
#include "platform/Exceptions.h"
#include "platform/files/FileIO.h"
#include "platform/text/Iso8601.h"
#include "platform/text/Text.h"

namespace qn {

namespace {

// The UTF-8 byte order mark. ToJSONFile puts it first, and FromJSONFile removes it when it is
// there, so files without it read as well.
constexpr std::string_view Utf8Bom = "\xEF\xBB\xBF";

// join("script", "psql") gives script.psql. At the root the name stands alone, without a leading
// dot.
std::string join(const std::string &path, std::string_view name) {
    return path.empty() ? std::string(name) : path + "." + std::string(name);
}

// Prefix naming the member a failure is about.
std::string where(const std::string &path) {
    // At the root there is no member to name, so the message stays without a prefix.
    return path.empty() ? std::string() : "Invalid value for \"" + path + "\": ";
}

std::string kindName(const JsonValue &v) {
    switch (v.kind()) {
    case JsonValue::Kind::Object:
        return "an object";
    case JsonValue::Kind::Array:
        return "an array";
    case JsonValue::Kind::String:
        return "a string";
    case JsonValue::Kind::Number:
        return "a number";
    case JsonValue::Kind::True:
    case JsonValue::Kind::False:
        return "a Boolean";
    case JsonValue::Kind::Null:
        return "null";
    }
    return "a value";
}

// Rethrows the exception being handled with `prefix` before its message, keeping its kind.
[[noreturn]] void rethrowPrefixed(const std::string &prefix) {
    // The bare throw is valid only while a handler is running; called elsewhere, it ends the
    // program. Handlers are tried in order, so the specific kinds must stand before Exception. An
    // Exception of a kind not listed comes out as a plain Exception.
    try {
        throw;
    } catch (const EJsonParseError &e) {
        // The position is handed on, since the new object would otherwise lose the place of the
        // error in the text.
        throw EJsonParseError(prefix + e.what(), e.position());
    } catch (const EConvertError &e) {
        throw EConvertError(prefix + e.what());
    } catch (const EInvalidCast &e) {
        throw EInvalidCast(prefix + e.what());
    } catch (const EArgumentException &e) {
        throw EArgumentException(prefix + e.what());
    } catch (const Exception &e) {
        throw Exception(prefix + e.what());
    }
}

bool isVisible(const MemberInfo &m) {
    return m.visibility == Visibility::Public || m.visibility == Visibility::Published;
}

// The members that take part in writing (or reading): visible, persisted, with a key, and for
// a class property readable (or writable).
bool isKept(const MemberInfo &m, bool writing) {
    // An empty name counts as a way of leaving a member out, because there would be no key to
    // store it under.
    if (!isVisible(m) || !TJSONPersistence::GetActualPersist(m) || TJSONPersistence::GetActualName(m).empty())
        return false;
    if (m.isField())
        return true;
    // Both the flag and the accessor are needed: a property with only a getter is written but
    // skipped on reading.
    return writing ? (m.readable && m.get) : (m.writable && m.set);
}

// Accepts null, because array elements and variant contents are converted without a member. An
// attribute on a list therefore does not reach its elements.
bool hasBase64(const MemberInfo *m) { return m && TRttiTypeHelper::HasAttribute<JSONBase64Attribute>(m->attributes); }

std::uint32_t setBits(const void *set) {
    // Copies four bytes whatever the element type, so a set must occupy at least that much
    // storage. This is also why the set loops stop at 32 names.
    std::uint32_t bits = 0;
    std::memcpy(&bits, set, sizeof bits);
    return bits;
}

// ---- writing ------------------------------------------------------------------------------

std::optional<JsonValue> writeValue(const void *value, const TypeInfo &type, const MemberInfo *dest,
                                    const std::string &path);

// The object is created when the first member yields a value. A record whose members are all left
// out therefore gives no value itself, and its own key disappears from the parent. Callers that
// need an object must supply an empty one, as ToJSONFile does.
std::optional<JsonValue> writeMembers(const void *holder, const TypeInfo &type, const std::string &path) {
    std::optional<JsonValue> object;
    for (const MemberInfo &m : type.members) {
        if (!isKept(m, true))
            continue;
        const std::string key = TJSONPersistence::GetActualName(m);
        std::optional<JsonValue> json;
        if (m.isField()) {
            // The cast only satisfies ref(), which takes a mutable holder; writeValue receives the
            // field as const.
            json = writeValue(m.ref(const_cast<void *>(holder)), *m.type, &m, join(path, key));
        } else {
            // A property has no storage to point at, so its getter fills a temporary that lives
            // until the value has been converted.
            ErasedValue copy(*m.type);
            m.read(holder, copy.data());
            json = writeValue(copy.data(), *m.type, &m, join(path, key));
        }
        if (!json)
            continue;
        if (!object)
            object = JsonValue::object();
        object->add(key, std::move(*json));
    }
    return object;
}

std::optional<JsonValue> writeSet(const void *set, const TypeInfo &type) {
    if (type.kind != TypeKind::Set)
        throw Exception("Type " + type.name + " is not a Set");
    const std::uint32_t bits = setBits(set);
    if (bits == 0)
        return std::nullopt;
    JsonValue array = JsonValue::array();
    const auto &names = type.element->enumNames;
    // Bit i stands for the name at index i: bits of 5, binary 101, write the names at 0 and 2. The
    // second bound keeps the lookup inside the name list.
    for (std::size_t i = 0; i < 32 && i < names.size(); ++i)
        if ((bits >> i) & 1u)
            array.push(JsonValue::string(names[i]));
    return array;
}

JsonValue writeArrayItems(const void *array, const TypeInfo &type, const std::string &path) {
    JsonValue out = JsonValue::array();
    const std::size_t n = type.arrayLength(array);
    for (std::size_t i = 0; i < n; ++i) {
        const void *element = type.arrayAt(const_cast<void *>(array), i);
        // An element with no value keeps its place as null, which reads back as the zero value.
        std::optional<JsonValue> json =
            writeValue(element, *type.element, nullptr, path + "[" + std::to_string(i) + "]");
        out.push(json ? std::move(*json) : JsonValue::null());
    }
    return out;
}

std::optional<JsonValue> writeArray(const void *array, const TypeInfo &type, const MemberInfo *dest,
                                    const std::string &path) {
    const std::size_t n = type.arrayLength(array);
    if (n == 0)
        return std::nullopt;
    // Both conditions are needed. Bytes without the attribute are written as array items, where 7,
    // 0, 9 becomes [7,null,9], because a zero integer has no value of its own.
    if (isBytesType(type) && hasBase64(dest)) {
        const auto &bytes = *static_cast<const TBytes *>(array);
        return JsonValue::string(
            Base64Encode(std::string_view(reinterpret_cast<const char *>(bytes.data()), bytes.size()), 76));
    }
    // The units are collected before conversion, so a surrogate pair spread over two elements
    // becomes one character. Trim takes off the blanks with which readCharArray fills a short
    // text.
    if (type.element->kind == TypeKind::Char) {
        std::u16string units;
        for (std::size_t i = 0; i < n; ++i)
            units += *static_cast<const char16_t *>(type.arrayAt(const_cast<void *>(array), i));
        return JsonValue::string(Trim(Utf16ToUtf8(units)));
    }
    return writeArrayItems(array, type, path);
}

std::optional<JsonValue> writeValue(const void *value, const TypeInfo &type, const MemberInfo *dest,
                                    const std::string &path) {
    if (!value)
        return std::nullopt;
    switch (type.kind) {
    case TypeKind::Text: {
        const auto &text = *static_cast<const std::string *>(value);
        if (text.empty())
            return std::nullopt;
        return JsonValue::string(text);
    }
    case TypeKind::Char:
        return JsonValue::string(valueToText(type, value));
    default:
        break;
    }
    // Must come before the kind switch: these types hold a floating value, and the Float branch
    // would write it as a bare number.
    if (isDateTimeType(type) || isDateType(type) || isTimeType(type)) {
        const double v = static_cast<double>(type.floatOf(value));
        if (!std::isfinite(v))
            throw EConvertError(where(path) + "a date-time must be a finite number");
        // For a time type, 0 is midnight and is left out; it reads back as 0, so it survives the
        // round trip.
        if (isTimeType(type) ? v == 0 : IsNullDate(v))
            return std::nullopt;
        // The text carries four-digit years from 1: a date beyond them would be written into a
        // file that no longer reads.
        const int year = v > -693595.0 && v < 2958467.0 ? DecodeDateTime(v).year : 0;
        // Values outside the bounds above get year 0 without being decoded, so this single test
        // rejects them too.
        if (year < 1 || year > 9999)
            throw EConvertError(where(path) + "a date-time must lie between the years 1 and 9999");
        const std::string text = DateTimeToISO8601(v);
        // The first ten characters are the date part, as in 2024-03-05; a time type keeps the full
        // date and time text.
        return JsonValue::string(isDateType(type) ? text.substr(0, 10) : text);
    }
    // False is written out, unlike a zero number, so a Boolean member always has its key in the
    // file.
    if (isBooleanType(type))
        return JsonValue::boolean(type.ordinalOf(value) != 0);
    switch (type.kind) {
    case TypeKind::Enum:
        return JsonValue::string(valueToText(type, value));
    case TypeKind::Integer:
    case TypeKind::Int64:
        // Zero has no value here: a member loses its key and an array element becomes null, and
        // both read back as 0.
        if (type.ordinalOf(value) == 0)
            return std::nullopt;
        return JsonValue::number(valueToText(type, value));
    case TypeKind::Float: {
        const double v = static_cast<double>(type.floatOf(value));
        // NaN and infinities have no JSON form; written as text they would make a file that
        // no longer reads.
        if (!std::isfinite(v))
            throw EConvertError(where(path) + "cannot write " + formatFloatGeneral(v) + " as a JSON number");
        // Such tiny values count as zero: 1E-17 is left out, while 1E-15 is written.
        if (std::fabs(v) <= 1E-16)
            return std::nullopt;
        return JsonValue::number(formatFloatGeneral(v));
    }
    case TypeKind::Variant: {
        const auto &content = *static_cast<const TValue *>(value);
        if (content.IsEmpty())
            return std::nullopt;
        // The content is written by its own type, with no mark of which type that was.
        return writeValue(content.Data(), *content.TypeInfoOf(), nullptr, path);
    }
    case TypeKind::Set:
        return writeSet(value, type);
    case TypeKind::Record:
        return writeMembers(value, type, path);
    case TypeKind::FixedArray:
    case TypeKind::DynArray:
        return writeArray(value, type, dest, path);
    case TypeKind::Object: {
        // The slot holds a pointer to the instance, and type.element describes its class. A null
        // pointer leaves the key out.
        const void *instance = *static_cast<void *const *>(value);
        if (!instance)
            return std::nullopt;
        return writeMembers(instance, *type.element, path);
    }
    default:
        return std::nullopt;
    }
}

// ---- reading ------------------------------------------------------------------------------

void readValue(const JsonValue *json, const TypeInfo &type, const MemberInfo *dest, void *holder, void *out,
               const std::string &path);

// Members are read into a temporary that replaces `out` at the end, so an exception halfway leaves
// the caller's record as it was. With a null json the record takes its initial state, defaults
// included.
void readRecord(const JsonValue *json, const TypeInfo &type, void *out, const std::string &path) {
    ErasedValue record(type); // the initial state, defaults included
    if (json) {
        for (const MemberInfo &m : type.members) {
            if (!m.isField() || !isKept(m, false))
                continue;
            const std::string key = TJSONPersistence::GetActualName(m);
            // Every kept member is stored: a missing key gives the zero value, not the default.
            readValue(json->findPath(key), *m.type, &m, nullptr, m.ref(record.data()), join(path, key));
        }
    }
    type.assign(out, record.data());
}

// Works on the live instance, member by member, so after an exception the members already written
// keep their new values, unlike in readRecord. A null json changes nothing.
void readObject(void *instance, const TypeInfo &cls, const JsonValue *json, const std::string &path) {
    if (!instance || !json)
        return;
    for (const MemberInfo &m : cls.members) {
        if (!isKept(m, false))
            continue;
        const std::string key = TJSONPersistence::GetActualName(m);
        ErasedValue value(*m.type);
        // The instance goes along as holder so that a member of an object type can find the object
        // it already holds.
        readValue(json->findPath(key), *m.type, &m, instance, value.data(), join(path, key));
        m.write(instance, value.data());
    }
}

void readArray(const JsonValue &json, const TypeInfo &type, void *out, const std::string &path) {
    if (type.kind != TypeKind::FixedArray && type.kind != TypeKind::DynArray)
        throw Exception("Type " + type.name + " is not an array type");
    const auto &items = json.items();
    // A fixed array needs the exact count: two entries for a length of 3 are an error, raised
    // before anything is stored.
    if (type.kind == TypeKind::FixedArray && items.size() != type.length)
        throw EArgumentException(where(path) + "expected " + std::to_string(type.length) + " entries, found " +
                                 std::to_string(items.size()));
    ErasedValue array(type);
    if (type.kind == TypeKind::DynArray)
        type.arrayResize(array.data(), items.size());
    for (std::size_t i = 0; i < items.size(); ++i)
        readValue(&items[i], *type.element, nullptr, nullptr, type.arrayAt(array.data(), i),
                  path + "[" + std::to_string(i) + "]");
    type.assign(out, array.data());
}

void readSet(const JsonValue &json, const TypeInfo &type, void *out, const std::string &path) {
    if (type.kind != TypeKind::Set)
        throw Exception("Type " + type.name + " is not a Set");
    std::string joined;
    bool first = true;
    for (const JsonValue &item : json.items()) {
        if (!item.isString() && !item.isNumber())
            continue;
        if (!first)
            joined += ',';
        // The items are joined and split again below, so a single item "a,b" counts as the two
        // names a and b.
        joined += item.text();
        first = false;
    }
    std::uint32_t bits = 0;
    // Without this test, an empty array would reach the loop as one empty name and fail as
    // unknown.
    if (!joined.empty()) {
        const auto &names = type.element->enumNames;
        std::size_t start = 0;
        for (;;) {
            const std::size_t comma = joined.find(',', start);
            const std::string name =
                joined.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
            std::size_t i = 0;
            // The comparison ignores case, and the first match wins. Stopping at 32 keeps the
            // shift below within the width of bits.
            while (i < names.size() && i < 32 && !SameText(names[i], name))
                ++i;
            if (i == names.size() || i == 32)
                throw EConvertError(where(path) + "Invalid enumeration name '" + name + "' for type " +
                                    type.element->name);
            // Names at 0 and 2 give 1 | 4 = 5. Naming an element twice changes nothing.
            bits |= 1u << i;
            if (comma == std::string::npos)
                break;
            start = comma + 1;
        }
    }
    // Stored after the last name is resolved, so an unknown name leaves `out` untouched by this
    // function.
    std::memcpy(out, &bits, sizeof bits);
}

void readCharArray(const JsonValue &json, const TypeInfo &type, void *out) {
    std::string text;
    if (json.isNull())
        text = "null";
    else if (!json.isObject() && !json.isArray())
        text = json.asText();
    std::u16string units = Utf8ToUtf16(text);
    // For a length of 5, "AB" gains three blanks and "ABCDEFG" is cut to "ABCDE". The length
    // counts UTF-16 units, and the loop below relies on having exactly that many.
    units.resize(type.length, u' ');
    for (std::size_t i = 0; i < type.length; ++i)
        *static_cast<char16_t *>(type.arrayAt(out, i)) = units[i];
}

[[noreturn]] void invalidCast(const std::string &path, const char *required, const JsonValue &found) {
    throw EInvalidCast(where(path) + std::string(required) + " is required, not " + kindName(found));
}

void fromText(const TypeInfo &type, void *out, const std::string &text, const std::string &path) {
    try {
        // Only conversion errors gain the member's path; other exceptions pass through unchanged.
        valueFromText(type, out, text);
    } catch (const EConvertError &) {
        rethrowPrefixed(where(path));
    }
}

// A number the member cannot hold: the value stored would be another one (a port of 70000
// read as 4464, a single-precision 3.5e38 as infinity, which no save can write back).
void checkNumberFits(const TypeInfo &type, const void *value, const std::string &text, const std::string &path) {
    // Runs after the value has been stored, so a number too large for a float shows up here as an
    // infinity.
    if (type.kind == TypeKind::Float) {
        if (!std::isfinite(type.floatOf(value)))
            throw EConvertError(where(path) + "'" + text + "' is out of the range of " + type.name);
        return;
    }
    // 32- and 64-bit integers are range-checked while they are parsed.
    if (type.kind != TypeKind::Integer || type.size >= 4)
        return;
    // The text is parsed again at full width, because the stored value has already been narrowed
    // and no longer shows the overflow.
    std::int64_t v = 0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
    if (r.ec != std::errc() || r.ptr != text.data() + text.size())
        return;
    const int bits = static_cast<int>(type.size * 8);
    // For 16 bits this gives -32768 to 32767 when signed and 0 to 65535 when not. Types here are
    // under four bytes, so the shifts stay far from the 64-bit limit.
    const std::int64_t low = type.isSigned ? -(std::int64_t{1} << (bits - 1)) : 0;
    const std::int64_t high = type.isSigned ? (std::int64_t{1} << (bits - 1)) - 1 : (std::int64_t{1} << bits) - 1;
    if (v < low || v > high)
        throw EConvertError(where(path) + "'" + text + "' is out of the range of " + type.name + " (" +
                            std::to_string(low) + " to " + std::to_string(high) + ")");
}

// A scalar, set or record given the wrong kind of JSON silently keeps the zero value, whereas a
// list or an object member raises EInvalidCast. So a null for a list is an error although a
// missing key is not. The type tests follow the order used in writeValue, which keeps both
// directions in step.
void readValue(const JsonValue *json, const TypeInfo &type, const MemberInfo *dest, void *holder, void *out,
               const std::string &path) {
    // Comes first, so that each early return below leaves a defined zero value.
    type.reset(out);
    if (!json)
        return;
    const bool textual = json->isString() || json->isNumber();
    if (type.kind == TypeKind::Text || type.kind == TypeKind::Char) {
        if (textual)
            fromText(type, out, json->text(), path);
        return;
    }
    if (isDateTimeType(type) || isDateType(type) || isTimeType(type)) {
        if (!json->isString())
            return;
        try {
            type.setFloat(out, ISO8601ToDateTime(json->text()));
        } catch (const EConvertError &) {
            rethrowPrefixed(where(path));
        }
        return;
    }
    if (isBooleanType(type)) {
        // The texts "true" and "false" are not accepted and leave the member false.
        if (json->isBoolean())
            *static_cast<bool *>(out) = json->kind() == JsonValue::Kind::True;
        return;
    }
    switch (type.kind) {
    case TypeKind::Enum:
        if (textual)
            fromText(type, out, json->text(), path);
        return;
    case TypeKind::Integer:
    case TypeKind::Int64:
    case TypeKind::Float:
        // A quoted number such as "12" is not taken and leaves 0.
        if (json->isNumber()) {
            fromText(type, out, json->text(), path);
            checkNumberFits(type, out, json->text(), path);
        }
        return;
    case TypeKind::Set:
        if (json->isArray())
            readSet(*json, type, out, path);
        return;
    case TypeKind::Record:
        if (json->isObject())
            readRecord(json, type, out, path);
        return;
    case TypeKind::FixedArray:
        // Tested ahead of the array check, because character arrays are stored as one string.
        if (type.element->kind == TypeKind::Char) {
            readCharArray(*json, type, out);
            return;
        }
        if (!json->isArray())
            invalidCast(path, "a JSON array", *json);
        readArray(*json, type, out, path);
        return;
    case TypeKind::DynArray:
        // Mirrors writeArray: the same two conditions choose the Base64 form, and a value that is
        // not a string leaves the list empty.
        if (isBytesType(type) && hasBase64(dest)) {
            if (!json->isString())
                return;
            std::string bytes;
            try {
                bytes = Base64Decode(json->text());
            } catch (const EConvertError &) {
                rethrowPrefixed(where(path));
            }
            static_cast<TBytes *>(out)->assign(bytes.begin(), bytes.end());
            return;
        }
        if (!json->isArray())
            invalidCast(path, "a JSON array", *json);
        readArray(*json, type, out, path);
        return;
    case TypeKind::Object: {
        if (!json->isObject())
            invalidCast(path, "a JSON object", *json);
        // The instance the member holds is filled in place; none is ever created.
        void *instance = nullptr;
        // Record fields and array elements arrive without a holder. They have no instance to fill,
        // so `out` stays null.
        if (holder && dest)
            dest->read(holder, &instance);
        if (instance)
            readObject(instance, *type.element, json, path);
        *static_cast<void **>(out) = instance;
        return;
    }
    default:
        return;
    }
}

// Gives direct calls for a single member a starting path, so that their errors name it too.
std::string memberPath(const MemberInfo *dest) { return dest ? TJSONPersistence::GetActualName(*dest) : std::string(); }

} // namespace

// ---- TJSONPersistence ---------------------------------------------------------------------

std::string TJSONPersistence::GetActualName(const MemberInfo &AObj) {
    if (const auto *a = TRttiTypeHelper::FindAttribute<JSONNameAttribute>(AObj.attributes))
        return a->Name();
    return AObj.name;
}

bool TJSONPersistence::GetActualPersist(const MemberInfo &AObj) {
    if (const auto *a = TRttiTypeHelper::FindAttribute<JSONPersistAttribute>(AObj.attributes))
        return a->Value();
    return true;
}

std::optional<JsonValue> TJSONPersistence::RecordToJSON(const void *ARecord, const TypeInfo &AType) {
    return writeMembers(ARecord, AType, "");
}

std::optional<JsonValue> TJSONPersistence::ObjectToJSON(const void *AInstance, const TypeInfo &AClass) {
    // The null test belongs here, because writeMembers reads through the pointer without checking
    // it.
    if (!AInstance)
        return std::nullopt;
    return writeMembers(AInstance, AClass, "");
}

std::optional<JsonValue> TJSONPersistence::TValueToJSONValue(const void *AValue, const TypeInfo &AType,
                                                             const MemberInfo *ADestination) {
    return writeValue(AValue, AType, ADestination, memberPath(ADestination));
}

std::optional<JsonValue> TJSONPersistence::TValueToJSONValue(const TValue &AValue, const MemberInfo *ADestination) {
    // An empty TValue is turned away before its type information is used.
    if (AValue.IsEmpty())
        return std::nullopt;
    return writeValue(AValue.Data(), *AValue.TypeInfoOf(), ADestination, memberPath(ADestination));
}

JsonValue TJSONPersistence::ArrayToJSONArray(const void *AArray, const TypeInfo &AType) {
    // Unlike writeArray, this entry gives an array even for no elements and does not use the
    // Base64 or character forms.
    if (AType.kind != TypeKind::FixedArray && AType.kind != TypeKind::DynArray)
        throw Exception("Type " + AType.name + " is not an array type");
    return writeArrayItems(AArray, AType, "");
}

std::optional<JsonValue> TJSONPersistence::SetToJSONArray(const void *ASet, const TypeInfo &AType) {
    return writeSet(ASet, AType);
}

void TJSONPersistence::JSONToRecord(const JsonValue *AJSON, const TypeInfo &AType, void *ARecord) {
    readRecord(AJSON, AType, ARecord, "");
}

void TJSONPersistence::JSONToObject(void *AInstance, const TypeInfo &AClass, const JsonValue *AJSON) {
    readObject(AInstance, AClass, AJSON, "");
}

void TJSONPersistence::JSONValueToTValue(const JsonValue *AJSON, const TypeInfo &AType, const MemberInfo *ADestination,
                                         void *AInstance, void *AResult) {
    // Reading into a temporary leaves AResult alone if the conversion throws.
    ErasedValue value(AType);
    readValue(AJSON, AType, ADestination, AInstance, value.data(), memberPath(ADestination));
    AType.assign(AResult, value.data());
}

TValue TJSONPersistence::JSONValueToTValue(const JsonValue *AJSON, const TypeInfo &AType,
                                           const MemberInfo *ADestination, void *AInstance) {
    ErasedValue value(AType);
    readValue(AJSON, AType, ADestination, AInstance, value.data(), memberPath(ADestination));
    return TValue::FromRaw(AType, value.data());
}

void TJSONPersistence::JSONArrayToArray(const JsonValue &AJSON, const TypeInfo &AType, void *AResult) {
    readArray(AJSON, AType, AResult, "");
}

void TJSONPersistence::JSONArrayToSet(const JsonValue &AJSON, const TypeInfo &AType, void *AResult) {
    readSet(AJSON, AType, AResult, "");
}

std::string TJSONPersistence::JSONToRecordDefinition(const JsonValue &) { return std::string(); }

void TJSONPersistence::ToJSONFile(const void *ARecord, const TypeInfo &AType, const std::string &AFileName) {
    const std::optional<JsonValue> json = RecordToJSON(ARecord, AType);
    // A record with nothing to write is kept as an empty object rather than an empty file.
    const std::string text = json ? json->toPretty() : JsonValue::object().toPretty();
    // The pretty writer escapes every line break inside strings, so its only line breaks are
    // the single line feeds between lines.
    std::string bytes;
    bytes.reserve(Utf8Bom.size() + text.size() + 1);
    bytes.append(Utf8Bom).append(text).append("\n");
    WriteFileAtomic(AFileName, bytes);
}

void TJSONPersistence::FromJSONFile(const std::string &AFileName, const TypeInfo &AType, void *ARecord) {
    if (!FileExists(AFileName))
        throw Exception("[TJSONPersistence.FromJSONFile] file not found: " + AFileName);
    std::string bytes = ReadFileBytes(AFileName);
    std::string_view view(bytes);
    // substr shortens itself to what is there, so a file of fewer than three bytes needs no
    // separate test.
    if (view.substr(0, Utf8Bom.size()) == Utf8Bom)
        view.remove_prefix(Utf8Bom.size());
    std::string text;
    text.reserve(view.size() + 1);
    for (std::size_t i = 0; i < view.size(); ++i) {
        // Windows and lone carriage-return line ends both become one line feed: "a\r\nb\rc" turns
        // into "a\nb\nc". Skipping the paired line feed avoids a doubled line.
        if (view[i] == '\r') {
            text += '\n';
            if (i + 1 < view.size() && view[i + 1] == '\n')
                ++i;
        } else {
            text += view[i];
        }
    }
    // An empty file stays empty and is left for the parser to judge.
    if (!text.empty() && text.back() != '\n')
        text += '\n';
    try {
        const JsonValue json = ParseJson(text);
        readRecord(&json, AType, ARecord, "");
    } catch (const Exception &) {
        // The file name is put before any member path already in the message, and the kind of
        // error is kept for callers that tell them apart.
        rethrowPrefixed("[TJSONPersistence.FromJSONFile] " + AFileName + ": ");
    }
}

// ---- TJSONHelper --------------------------------------------------------------------------

JsonValue TJSONHelper::BooleanToTJSON(bool AValue) { return JsonValue::boolean(AValue); }

JsonValue TJSONHelper::stringToJSONArray(std::string_view JArrayAsString) {
    std::optional<JsonValue> parsed = TryParseJson(JArrayAsString);
    if (!parsed || !parsed->isArray())
        throw Exception("Argument is not a valid json array");
    return std::move(*parsed);
}

std::string TJSONHelper::ExtractSingleValueFromJSONArray(const JsonValue &JArray, std::int32_t index,
                                                         const std::string &fieldname) {
    // The negative test stands first, so that the cast to an unsigned size sees only values it can
    // represent.
    if (index < 0 || static_cast<std::size_t>(index) >= JArray.items().size())
        throw EArgumentOutOfRangeException("Argument out of range");
    const JsonValue *value = JArray.items()[static_cast<std::size_t>(index)].find(fieldname);
    if (!value)
        throw EJsonPathNotFound("Value '" + fieldname + "' not found");
    return value->asText();
}

std::string TJSONHelper::ExtractSingleValueFromJSONArray(std::string_view JArrayAsString, std::int64_t Index,
                                                         const std::string &FieldName) {
    const JsonValue array = stringToJSONArray(JArrayAsString);
    // Checked before narrowing: 4294967296 would otherwise become 0 and quietly pick the first
    // element. The text is parsed earlier, so malformed JSON is reported ahead of a bad index.
    if (Index < std::numeric_limits<std::int32_t>::min() || Index > std::numeric_limits<std::int32_t>::max())
        throw EArgumentOutOfRangeException("Argument out of range");
    return ExtractSingleValueFromJSONArray(array, static_cast<std::int32_t>(Index), FieldName);
}

std::string TJSONHelper::ExtractSingleValueByJSONQueryAsString(std::string_view myJVAL, std::string_view Query) {
    const std::optional<JsonValue> parsed = TryParseJson(myJVAL);
    // Text that does not parse is reported like a missing path, so a caller handles one kind of
    // error for both.
    if (!parsed)
        throw EJsonPathNotFound("Value '" + std::string(Query) + "' not found");
    return parsed->getPath(Query).asText();
}

std::string TJSONHelper::formatJSON(std::string_view jsonString) {
    const std::optional<JsonValue> parsed = TryParseJson(jsonString);
    // An empty result means the text was invalid or its root was no object; a valid array falls
    // under this too.
    if (!parsed || !parsed->isObject())
        return std::string();
    return parsed->toPretty();
}

std::string TJSONHelper::formatJSON(TMemoryStream &jsonStream) {
    // Refuses 2147483648 bytes and more, before the position is touched.
    if (jsonStream.size() >= (std::size_t{1} << 31))
        throw ERangeError("Range check error");
    // Leaves the stream at its end, as a full read would; the text itself is taken whole, wherever
    // the position was.
    jsonStream.position = jsonStream.size();
    return formatJSON(std::string_view(jsonStream.bytes()));
}

TMemoryStreamRef TJSONHelper::JSONToStream(const JsonValue &AJSON) {
    auto stream = std::make_shared<TMemoryStream>();
    stream->bytes() = AJSON.toAsciiCompact();
    // Lets the receiver read from the first byte without rewinding.
    stream->position = 0;
    return stream;
}

std::optional<JsonValue> TJSONHelper::StreamToJSON(TMemoryStream &AStream) {
    AStream.position = AStream.size();
    std::optional<JsonValue> parsed = TryParseJson(AStream.bytes());
    // Bad text and a root that is not an object give the same empty result, and by then the stream
    // already stands at its end.
    if (!parsed || !parsed->isObject())
        return std::nullopt;
    return parsed;
}

} // namespace qn
