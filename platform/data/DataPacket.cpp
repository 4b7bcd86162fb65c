/*
 * Converts data packets between XML text, the TDataPacket structure and datasets. Reading drives a
 * SAX parse whose element handler collects the fields first and then the rows, turning each
 * attribute's text into a value by the kind of its field. Fields have to precede rows, because the
 * lookup from attribute name to field is built when the first ROWDATA opens. Writing settles one
 * attribute name per field and uses it both in the field list and in the rows. Both directions
 * share one table of type names, and PacketValueText and PacketTextValue are the two halves of the
 * value format. Malformed XML, an unreadable value or a field kind outside the table raises
 * EDataPacketError.
 */
#include "platform/data/DataPacket.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <unordered_map>

#include <libxml/parser.h>
#include <libxml/parserInternals.h>

#include "platform/text/Base64.h"
#include "platform/text/DateUtils.h"
#include "platform/data/MemDataSet.h"
#include "platform/text/Text.h"

namespace qn {

namespace {

struct TypeName {
    const char *fieldType;
    const char *subType; // empty: none
    TFieldType type;
};

// Read in any case; written as listed, the first entry of a field kind being its written form.
constexpr TypeName kTypeNames[] = {
    {"string", "", TFieldType::ftString},
    {"string", "Guid", TFieldType::ftGuid},
    {"string", "FixedChar", TFieldType::ftFixedChar},
    {"string.uni", "", TFieldType::ftWideString},
    {"string.uni", "FixedChar", TFieldType::ftFixedWideChar},
    {"i1", "", TFieldType::ftShortint},
    {"i2", "", TFieldType::ftSmallint},
    {"i4", "", TFieldType::ftInteger},
    {"i4", "Autoinc", TFieldType::ftAutoInc},
    {"i8", "", TFieldType::ftLargeint},
    {"ui1", "", TFieldType::ftByte},
    {"ui2", "", TFieldType::ftWord},
    {"ui4", "", TFieldType::ftLongWord},
    {"r8", "", TFieldType::ftFloat},
    {"r8", "Money", TFieldType::ftCurrency},
    {"r4", "", TFieldType::ftSingle},
    {"r10", "", TFieldType::ftExtended},
    {"fixed", "", TFieldType::ftBCD},
    {"fixedFMT", "", TFieldType::ftFMTBcd},
    {"boolean", "", TFieldType::ftBoolean},
    {"date", "", TFieldType::ftDate},
    {"time", "", TFieldType::ftTime},
    {"dateTime", "", TFieldType::ftDateTime},
    {"SQLdateTime", "", TFieldType::ftTimeStamp},
    {"bin.hex", "Text", TFieldType::ftMemo},
    {"bin.hex", "WideText", TFieldType::ftWideMemo},
    {"bin.hex", "Formatted", TFieldType::ftFmtMemo},
    {"bin.hex", "Binary", TFieldType::ftBlob},
    {"bin.hex", "Graphics", TFieldType::ftGraphic},
    {"bin.hex", "TypedBinary", TFieldType::ftTypedBinary},
    {"bin.hex", "", TFieldType::ftBytes},
    {"bin.hex", "VarBytes", TFieldType::ftVarBytes},
};

// Null for a kind that has no entry in the table; WriteDataPacket turns that into an error naming
// the field.
const TypeName *typeNameOf(TFieldType type) {
    for (const auto &t : kTypeNames)
        if (t.type == type)
            return &t;
    return nullptr;
}

// The kind a field type and subtype read as; an unknown subtype keeps the plain kind of its
// type. An r8 is a double whatever its subtype: money is written with up to 16 significant
// digits, more than a four-decimal currency holds.
const TypeName *readType(std::string_view fieldType, std::string_view subType) {
    if (SameText(fieldType, "r8"))
        return typeNameOf(TFieldType::ftFloat);
    // Remembers the entry without a subtype while the search for an exact pair goes on. An "i4"
    // with an unlisted subtype thus reads as ftInteger, and an unlisted fieldtype gives null,
    // which readField reports.
    const TypeName *plain = nullptr;
    for (const auto &t : kTypeNames) {
        if (!SameText(t.fieldType, fieldType))
            continue;
        if (SameText(t.subType, subType))
            return &t;
        if (!plain && *t.subType == '\0')
            plain = &t;
    }
    return plain;
}

// The subtype written for a field: the one it was read with while that still reads back as its
// kind, else its kind's own.
std::string_view writtenSubType(const TDataPacketField &field, const TypeName &t) {
    // A double read from "r8" with "Money" is written with "Money" again, because that pair still
    // reads as ftFloat. A field read as "string" with "Guid" whose kind was since set to ftString
    // loses the subtype, because it would come back as ftGuid. ftCurrency is compared as ftFloat
    // since readType never answers ftCurrency.
    if (!field.SubType.empty()) {
        const TypeName *back = readType(t.fieldType, field.SubType);
        if (back && back->type == (field.DataType == TFieldType::ftCurrency ? TFieldType::ftFloat : field.DataType))
            return field.SubType;
    }
    return t.subType;
}

bool isWideText(TFieldType type) { return type == TFieldType::ftWideString || type == TFieldType::ftFixedWideChar; }

// The kinds whose text PacketTextValue decodes from Base64. The memo kinds are not among them.
bool isBinary(TFieldType type) {
    return type == TFieldType::ftBlob || type == TFieldType::ftGraphic || type == TFieldType::ftBytes ||
           type == TFieldType::ftVarBytes || type == TFieldType::ftTypedBinary;
}

// Marked noreturn so that the branches of PacketTextValue can end in it without giving a value.
[[noreturn]] void badValue(const TDataPacketField &field, std::string_view text) {
    throw EDataPacketError("'" + std::string(text) + "' is not a valid value of the field " + field.Name);
}

// Succeeds only if the number takes up the whole text: "12a", an empty text and a number too large
// for T all fail. std::from_chars skips no blanks and takes no leading plus sign, so callers that
// allow blanks trim first, as intAttribute does.
template <class T> bool parseWhole(std::string_view text, T &value) {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size() && !text.empty();
}

// Reads exactly count decimal digits at pos and fails if the text ends sooner. The callers ask for
// at most four digits, which an int holds easily. On failure value may hold the digits read so
// far.
bool digitsAt(std::string_view text, std::size_t pos, std::size_t count, int &value) {
    if (pos + count > text.size())
        return false;
    value = 0;
    for (std::size_t i = pos; i < pos + count; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        value = value * 10 + (text[i] - '0');
    }
    return true;
}

// "HH:MM:SS" with optional milliseconds "mmm" right after the seconds.
bool parseTime(std::string_view text, DateParts &p) {
    // The length tells the two forms apart. In "08:30:15250" the last three digits are 250
    // milliseconds with no separator before them. The eight-character form leaves p.msec as the
    // caller had it. Only the shape is checked here; PacketTextValue checks the ranges.
    if (!(text.size() == 8 || text.size() == 11) || text[2] != ':' || text[5] != ':')
        return false;
    if (!digitsAt(text, 0, 2, p.hour) || !digitsAt(text, 3, 2, p.minute) || !digitsAt(text, 6, 2, p.second))
        return false;
    return text.size() == 8 || digitsAt(text, 8, 3, p.msec);
}

// Takes "20240229" apart into 2024, 2 and 29. Like parseTime it checks only that there are digits,
// so "20241399" passes here and is refused by IsValidDate in PacketTextValue.
bool parseDate(std::string_view text, DateParts &p) {
    return text.size() == 8 && digitsAt(text, 0, 4, p.year) && digitsAt(text, 4, 2, p.month) &&
           digitsAt(text, 6, 2, p.day);
}

// The milliseconds are written even when they are zero, so 08:30:15 becomes "08:30:15000", the
// eleven-character form of parseTime.
std::string timeText(const DateParts &p) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d%03d", p.hour, p.minute, p.second, p.msec);
    return buf;
}

std::string dateText(const DateParts &p) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d%02d%02d", p.year, p.month, p.day);
    return buf;
}

// The value is held in ten-thousandths: a scaled 123400 gives the whole part 12 and the fraction
// 3400, which is written "12.34". The sign is written apart from the magnitude, so -5 becomes
// "-0.0005" and does not lose its minus to a whole part of zero.
std::string currencyText(TCurrency c) {
    const bool negative = c.scaled < 0;
    // Unsigned so that the most negative value has a magnitude too.
    const std::uint64_t magnitude =
        negative ? 0 - static_cast<std::uint64_t>(c.scaled) : static_cast<std::uint64_t>(c.scaled);
    std::string text = (negative ? "-" : "") + std::to_string(magnitude / 10000);
    std::uint64_t fraction = magnitude % 10000;
    if (fraction != 0) {
        char buf[8];
        std::snprintf(buf, sizeof buf, ".%04u", static_cast<unsigned>(fraction));
        text += buf;
        // The fraction is not zero here, so a digit other than '0' stops the loop before it
        // reaches the point.
        while (text.back() == '0')
            text.pop_back();
    }
    return text;
}

// Works on digits alone, without passing through a double, so no rounding creeps in. "-1.5" gives
// units 1 and a fraction of 5, which is padded to 5000, and so a scaled value of -15000. At least
// one digit must stand before the point and, if there is a point, one to four after it: ".5", "5."
// and "1.23456" are refused.
bool parseCurrency(std::string_view text, TCurrency &c) {
    bool negative = false;
    if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    const std::size_t dot = text.find('.');
    const std::string_view whole = text.substr(0, dot);
    std::string_view fraction = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
    if (whole.empty() || fraction.size() > 4 || (dot != std::string_view::npos && fraction.empty()))
        return false;
    std::uint64_t units = 0;
    if (!parseWhole(whole, units) || units > UINT64_MAX / 10000)
        return false;
    int frac = 0;
    if (!fraction.empty() && !digitsAt(fraction, 0, fraction.size(), frac))
        return false;
    // Brings a short fraction up to four places, so that "5" counts as 5000 ten-thousandths and
    // "05" as 500.
    for (std::size_t i = fraction.size(); i < 4; ++i)
        frac *= 10;
    // The magnitude unsigned, so that the most negative value reads too.
    const std::uint64_t magnitude = units * 10000 + static_cast<std::uint64_t>(frac);
    // A signed 64-bit number reaches one further below zero than above it, so the limit is 2^63
    // for a negative value and 2^63 - 1 for a positive one.
    const std::uint64_t limit = negative ? std::uint64_t(1) << 63 : (std::uint64_t(1) << 63) - 1;
    if (magnitude > limit)
        return false;
    c.scaled = negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
    return true;
}

// Without a precision std::to_chars writes the shortest text that reads back as the same double,
// so a value survives being written and read unchanged: 0.1 stays "0.1".
std::string doubleText(double value) {
    char buf[64];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    return ec == std::errc() ? std::string(buf, end) : std::string("0");
}

// Bytes from 0x80 up are accepted one by one, so letters outside ASCII pass in UTF-8 without being
// decoded. The colon is accepted neither here nor in isNameChar, because a namespace-aware parse
// would split the name at it.
bool isNameStart(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || static_cast<unsigned char>(c) >= 0x80;
}

bool isNameChar(char c) { return isNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }

bool isXmlName(std::string_view name) {
    if (name.empty() || !isNameStart(name[0]))
        return false;
    return std::all_of(name.begin() + 1, name.end(), isNameChar);
}

// The attrname of a field named by a fieldname: each character an XML name cannot hold becomes
// "_", as the engine's own files have it ("Species No" is "Species_No").
std::string plainAttrName(std::string_view fieldName) {
    // "2nd rate" becomes "_nd_rate": a digit may not come first and a blank may not come at all.
    // Different names can end up alike, "A B" and "A/B" both giving "A_B"; writtenAttrNames tells
    // them apart afterwards.
    std::string result;
    for (std::size_t i = 0; i < fieldName.size(); ++i) {
        const char c = fieldName[i];
        result += (i == 0 ? isNameStart(c) : isNameChar(c)) ? c : '_';
    }
    return result.empty() ? std::string("_") : result;
}

// The name of a row attribute as read: an attrname that is no XML name (written so before
// fieldname was) has its other characters as "_xHHHH_".
std::string attributeName(const std::string &fieldName) {
    // "Species No" becomes "Species_x0020_No". The result is never empty and never holds a blank,
    // which lets RowNulls separate such names by blanks.
    std::string result;
    for (std::size_t i = 0; i < fieldName.size(); ++i) {
        const char c = fieldName[i];
        if (i == 0 ? isNameStart(c) : isNameChar(c)) {
            result += c;
        } else {
            char buf[10];
            std::snprintf(buf, sizeof buf, "_x%04X_", static_cast<unsigned char>(c));
            result += buf;
        }
    }
    return result.empty() ? std::string("_x0000_") : result;
}

// The row attribute of a field as read.
std::string rowName(const TDataPacketField &field) {
    // readField sets AttrName only when a field came with both names; with one name, that name
    // serves the rows too.
    return attributeName(field.AttrName.empty() ? field.Name : field.AttrName);
}

// The attrname each field is written with, which its rows use: its name when that is an XML
// name, else the attrname it was read with or one made of its name, none twice.
std::vector<std::string> writtenAttrNames(const std::vector<TDataPacketField> &fields) {
    // Works in two passes. Names that are XML names claim themselves first, so that a made-up name
    // cannot take one that a later field has by right. With the fields "A B" and "A_B", the second
    // gets "A_B" and the first, handled afterwards, becomes "A_B_2". The result runs parallel to
    // fields.
    std::vector<std::string> names(fields.size());
    const auto taken = [&](std::string_view name) {
        return std::any_of(names.begin(), names.end(), [&](const std::string &n) { return SameText(n, name); });
    };
    for (std::size_t i = 0; i < fields.size(); ++i) {
        // Compared without regard to case, as readPacket does, which would refuse the packet if
        // two such fields were written.
        for (std::size_t k = 0; k < i; ++k)
            if (SameText(fields[k].Name, fields[i].Name))
                throw EDataPacketError("The data packet would have two fields named " + fields[i].Name);
        if (isXmlName(fields[i].Name)) {
            if (taken(fields[i].Name))
                throw EDataPacketError("The data packet would have two fields named " + fields[i].Name);
            names[i] = fields[i].Name;
        }
    }
    for (std::size_t i = 0; i < fields.size(); ++i) {
        // A name still empty after the first pass marks a field that needs an attrname made for
        // it.
        if (!names[i].empty())
            continue;
        const TDataPacketField &f = fields[i];
        const std::string base = isXmlName(f.AttrName) ? f.AttrName : plainAttrName(f.Name);
        std::string candidate = base;
        for (int n = 2; taken(candidate); ++n)
            candidate = base + "_" + std::to_string(n);
        names[i] = candidate;
    }
    return names;
}

void appendEscaped(std::string &out, std::string_view text, const std::string &fieldName) {
    for (const char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        // Tabs and line breaks go out as character references, because an XML parser turns raw
        // ones inside an attribute value into blanks and the text would come back changed.
        case '\t':
            out += "&#9;";
            break;
        case '\n':
            out += "&#10;";
            break;
        case '\r':
            out += "&#13;";
            break;
        default:
            // XML 1.0 has no way to write the remaining control characters, not even as
            // references, so the write fails here with the field's name instead of giving a packet
            // that no parser accepts.
            if (static_cast<unsigned char>(c) < 0x20)
                throw EDataPacketError("The value of " + fieldName +
                                       " holds a control character that XML cannot carry");
            out += c;
        }
    }
}

// The name is written as it stands, so it has to be an XML name already; only the value is
// escaped. fieldName serves the error text when the attribute is called something other than the
// field.
void appendAttribute(std::string &out, const std::string &name, std::string_view value,
                     const std::string &fieldName = {}) {
    out += ' ';
    out += name;
    out += "=\"";
    appendEscaped(out, value, fieldName.empty() ? name : fieldName);
    out += '"';
}

std::string_view xmlText(const xmlChar *s) {
    return s ? std::string_view(reinterpret_cast<const char *>(s)) : std::string_view();
}

// The attributes of an element as libxml2's SAX parser hands them over: name and value, the
// value valid while the element's handler runs.
struct XmlFree {
    // Memory allocated by libxml2 goes back through its own xmlFree, not through delete.
    void operator()(xmlChar *p) const { xmlFree(p); }
};

class Attributes {
  public:
    Attributes(xmlParserCtxtPtr ctxt, const xmlChar **attributes, int count)
        : ctxt_(ctxt), attributes_(attributes), count_(count) {}
    // Calls f for each attribute in document order. The value passed may point into a buffer that
    // is released right after the call, so f has to copy whatever it wants to keep.
    template <class F> void forEach(F &&f) const {
        for (int i = 0; i < count_; ++i) {
            // SAX2 gives five pointers for each attribute: local name, prefix, namespace URI,
            // start of the value and end of the value. The value has no terminating zero, so its
            // length comes from the last two.
            const xmlChar *const *a = attributes_ + 5 * i;
            const auto length = static_cast<std::size_t>(a[4] - a[3]);
            const std::string_view value(reinterpret_cast<const char *>(a[3]), length);
            if (value.find('&') == std::string_view::npos) {
                f(xmlText(a[0]), value);
                continue;
            }
            // Without entity substitution the parser leaves "&#38;" and references to entities
            // the document declares for the tree builder to resolve; they are resolved here, the
            // ampersands directly.
            if (const auto plain = ampersandsOnly(value)) {
                f(xmlText(a[0]), *plain);
                continue;
            }
            // The parser context is passed because the entities the document declares are found
            // through it. The zeros name no character to stop at, so the whole value is decoded.
            // The result belongs to the caller, hence the unique_ptr.
            const std::unique_ptr<xmlChar, XmlFree> decoded(
                xmlStringLenDecodeEntities(ctxt_, a[3], static_cast<int>(length), XML_SUBSTITUTE_REF, 0, 0, 0));
            if (!decoded)
                throw EDataPacketError("The data packet is not well-formed XML: a value refers to an entity that "
                                       "cannot be read");
            f(xmlText(a[0]), xmlText(decoded.get()));
        }
    }

  private:
    // The value with each "&#38;" made "&", unless it holds another reference.
    std::optional<std::string> ampersandsOnly(std::string_view value) const {
        // For "a&#38;b" the first round copies "a", adds "&" and moves on to position 6; the
        // second finds no ampersand, copies "b" and returns "a&b". At another kind of reference
        // the partial result is dropped and forEach decodes the whole value afresh.
        std::string out;
        out.reserve(value.size());
        for (std::size_t at = 0;;) {
            const std::size_t amp = value.find('&', at);
            out.append(value.substr(at, amp - at));
            if (amp == std::string_view::npos)
                return out;
            if (value.substr(amp, 5) != "&#38;")
                return std::nullopt;
            out += '&';
            at = amp + 5;
        }
    }

    xmlParserCtxtPtr ctxt_;
    const xmlChar **attributes_;
    int count_;
};

using ElementHandler = std::function<void(std::string_view name, int depth, const Attributes &attributes)>;

// Hands every element start of the document to `onElement`, with its depth (the root 0), in
// one pass of libxml2's SAX parser over the bytes, building no tree. A failure of the handler
// stops the parse and is raised; so is malformed XML, with libxml2's first message.
void parseElements(std::string_view xml, const ElementHandler &onElement) {
    // xmlInitParser sets up state shared by the whole process, so threads reading their first
    // packets at the same time must not run it side by side.
    static std::once_flag init;
    std::call_once(init, [] { xmlInitParser(); });
    // What the callbacks share. They are handed to libxml2 as plain C function pointers and cannot
    // capture anything, so they reach this through the context's _private pointer.
    struct State {
        const ElementHandler *onElement;
        int depth = 0;
        std::exception_ptr failure;
        std::string error;
    };
    State state{&onElement, 0, nullptr, {}};
    xmlSAXHandler sax;
    std::memset(&sax, 0, sizeof sax);
    // Fills the table with libxml2's default SAX2 handlers. It has to come before the assignments
    // below, which replace some of them; the rest, such as those for entity declarations, stay in
    // force.
    xmlSAXVersion(&sax, 2);
    sax.startElementNs = [](void *ctx, const xmlChar *localname, const xmlChar *, const xmlChar *, int,
                            const xmlChar **, int count, int, const xmlChar **attributes) {
        auto *ctxt = static_cast<xmlParserCtxtPtr>(ctx);
        auto *s = static_cast<State *>(ctxt->_private);
        // Counted before the check for a failure, so that each start matches the decrement in
        // endElementNs. The root sees 0 and its children 1.
        const int depth = s->depth++;
        if (s->failure)
            return;
        // An exception must not travel through the C frames of libxml2. It is kept here, the
        // parser is told to stop, and parseElements raises it again once the context has been
        // freed.
        try {
            (*s->onElement)(xmlText(localname), depth, Attributes(ctxt, attributes, count));
        } catch (...) {
            s->failure = std::current_exception();
            xmlStopParser(ctxt);
        }
    };
    sax.endElementNs = [](void *ctx, const xmlChar *, const xmlChar *, const xmlChar *) {
        --static_cast<State *>(static_cast<xmlParserCtxtPtr>(ctx)->_private)->depth;
    };
    // Text, comments and processing instructions carry nothing of a packet.
    sax.characters = nullptr;
    sax.ignorableWhitespace = nullptr;
    sax.cdataBlock = nullptr;
    sax.comment = nullptr;
    sax.processingInstruction = nullptr;
    // libxml2's messages are kept for the error text instead of printed.
    sax.warning = nullptr;
    sax.error = nullptr;
    sax.fatalError = nullptr;
    sax.serror = [](void *ctx, xmlErrorPtr error) {
        auto *s = static_cast<State *>(static_cast<xmlParserCtxtPtr>(ctx)->_private);
        // Only the first error is kept, as later ones are often mere consequences of it, and
        // warnings are passed over. The test of s covers a message that arrives before _private is
        // set.
        if (s && error && error->message && error->level >= XML_ERR_ERROR && s->error.empty())
            s->error = Trim(error->message);
    };
    // Pushed in chunks, so the parser keeps only a window of the bytes however long a value is,
    // within libxml2's default limits; it tells the encoding from the first bytes.
    xmlParserCtxtPtr ctxt = xmlCreatePushParserCtxt(&sax, nullptr, nullptr, 0, nullptr);
    if (!ctxt)
        throw EDataPacketError("The data packet cannot be read");
    // Must be set before the first chunk is parsed, since the element handlers use it without a
    // test.
    ctxt->_private = &state;
    // XML_PARSE_NONET keeps the parser from loading anything over the network. Entity substitution
    // is not switched on, which is why Attributes resolves references itself.
    xmlCtxtUseOptions(ctxt, XML_PARSE_NONET | XML_PARSE_NOCDATA);
    constexpr std::size_t kChunk = 256 * 1024;
    std::size_t at = 0;
    // Runs at least once, so that an empty text also reaches the parser with the final flag set. A
    // text of 600000 bytes goes in as 262144, 262144 and 75712 bytes, the flag coming with the
    // third chunk.
    do {
        const std::size_t length = std::min(kChunk, xml.size() - at);
        const bool last = at + length == xml.size();
        if (xmlParseChunk(ctxt, xml.data() + at, static_cast<int>(length), last ? 1 : 0) != 0 || state.failure)
            break;
        at += length;
    } while (at < xml.size());
    // This flag and the last error belong to the context, so both are taken before it is freed.
    const bool wellFormed = ctxt->wellFormed != 0;
    if (state.error.empty() && ctxt->lastError.message)
        state.error = Trim(ctxt->lastError.message);
    // The default handlers create a document even though no elements are added to it, and
    // xmlFreeParserCtxt does not free it.
    if (ctxt->myDoc)
        xmlFreeDoc(ctxt->myDoc);
    ctxt->myDoc = nullptr;
    xmlFreeParserCtxt(ctxt);
    // The handler's failure is raised first, because the state of a parse stopped on its account
    // says nothing reliable about the XML.
    if (state.failure)
        std::rethrow_exception(state.failure);
    if (!wellFormed)
        throw EDataPacketError("The data packet is not well-formed XML" +
                               (state.error.empty() ? std::string() : ": " + state.error));
}

// True when the XML declaration at the start names an encoding, or a byte order mark or the
// bytes of UTF-16 or UTF-32 start the text: libxml2 then reads them as they say.
bool encodingDeclared(std::string_view xml) {
    // A first byte of 0xFE or 0xFF begins a UTF-16 byte order mark. A zero among the first two
    // bytes shows wide characters without a mark, as "<" is then stored as 3C 00 or 00 3C.
    if (xml.size() >= 2 && (xml[0] == '\0' || xml[1] == '\0' || static_cast<unsigned char>(xml[0]) >= 0xFE))
        return true;
    if (xml.substr(0, 3) == "\xEF\xBB\xBF")
        return true;
    if (xml.substr(0, 5) != "<?xml")
        return false;
    // The search ends with the XML declaration, so the word "encoding" further on in the data does
    // not count.
    const std::size_t end = xml.find("?>");
    return xml.substr(0, end).find("encoding") != std::string_view::npos;
}

int intAttribute(std::string_view value, std::string_view what) {
    int result = 0;
    if (!parseWhole(Trim(value), result))
        throw EDataPacketError("'" + std::string(value) + "' is not a valid " + std::string(what));
    return result;
}

// Attributes may come in any order, so the names and the type are collected first and interpreted
// after the loop, and attributes not listed here are ignored.
TDataPacketField readField(const Attributes &attributes) {
    TDataPacketField field;
    std::string fieldType, subType, fieldName;
    int width = 0;
    attributes.forEach([&](std::string_view name, std::string_view value) {
        if (SameText(name, "attrname"))
            field.Name = value;
        else if (SameText(name, "fieldname"))
            fieldName = value;
        else if (SameText(name, "fieldtype"))
            fieldType = value;
        else if (SameText(name, "SUBTYPE"))
            subType = value;
        else if (SameText(name, "WIDTH"))
            width = intAttribute(value, "WIDTH");
        else if (SameText(name, "DECIMALS"))
            field.Decimals = intAttribute(value, "DECIMALS");
        else if (SameText(name, "required"))
            field.Required = SameText(value, "true");
        else if (SameText(name, "readonly"))
            field.ReadOnly = SameText(value, "true");
        else if (SameText(name, "PROVFLAGS"))
            field.ProvFlags = intAttribute(value, "PROVFLAGS");
    });
    if (field.Name.empty() && fieldName.empty())
        throw EDataPacketError("A field of the data packet has no name");
    // With both names present, fieldname is the real name and attrname is what the rows use:
    // "Species No" goes to Name and "Species_No" to AttrName. With only one of them, that one
    // becomes Name and AttrName stays empty.
    if (!fieldName.empty() && !field.Name.empty()) {
        field.AttrName = std::move(field.Name);
        field.Name = std::move(fieldName);
    } else if (!fieldName.empty()) {
        field.Name = std::move(fieldName);
    }
    const TypeName *match = readType(fieldType, subType);
    // Kept as read even if readType fell back to the plain kind, so that writtenSubType can give
    // it back.
    field.SubType = subType;
    if (!match)
        throw EDataPacketError("The field " + field.Name + " has the type '" + fieldType +
                               "', which the data packet reader does not know");
    field.DataType = match->type;
    // For wide text WIDTH counts bytes, two to a character: a WIDTH of 40 is a Size of 20.
    // WriteDataPacket doubles it again.
    field.Size = isWideText(field.DataType) ? width / 2 : width;
    return field;
}

} // namespace

// Gives the first match, whatever the case of its name. An absent attribute and an empty one both
// give an empty text.
std::string PacketAttribute(const TPacketAttributes &attributes, std::string_view name) {
    for (const auto &[n, v] : attributes)
        if (SameText(n, name))
            return v;
    return {};
}

std::string TDataPacket::Param(std::string_view name) const { return PacketAttribute(Params, name); }

// An existing parameter keeps its place and the spelling of its name and only its value changes; a
// new one goes to the end, so the order of writing is stable.
void TDataPacket::SetParam(const std::string &name, const std::string &value) {
    for (auto &[n, v] : Params)
        if (SameText(n, name)) {
            v = value;
            return;
        }
    Params.emplace_back(name, value);
}

std::string PacketValueText(const TDataPacketField &field, const TFieldValue &value) {
    // The value is first brought to the field's own kind, so the text follows the field and not
    // the type the caller happened to hand in. A null matches none of the cases below and gives an
    // empty text, which is why WriteDataPacket leaves nulls out before calling.
    const TFieldValue v = FieldValueOf(field.DataType, value, field.Name);
    const TFieldType type = field.DataType;
    if (std::holds_alternative<std::string>(v))
        return std::get<std::string>(v);
    if (std::holds_alternative<std::int64_t>(v))
        return std::to_string(std::get<std::int64_t>(v));
    if (std::holds_alternative<bool>(v))
        return std::get<bool>(v) ? "TRUE" : "FALSE";
    if (std::holds_alternative<double>(v))
        return doubleText(std::get<double>(v));
    if (std::holds_alternative<TCurrency>(v))
        return currencyText(std::get<TCurrency>(v));
    if (const auto *d = std::get_if<TDecimal>(&v))
        return d->ToString();
    if (std::holds_alternative<TBytes>(v)) {
        const TBytes &b = std::get<TBytes>(v);
        return Base64Encode(std::string_view(reinterpret_cast<const char *>(b.data()), b.size()));
    }
    if (std::holds_alternative<TDateTime>(v)) {
        const DateParts p = DecodeDateTime(std::get<TDateTime>(v));
        if (type == TFieldType::ftDate)
            return dateText(p);
        if (type == TFieldType::ftTime)
            return timeText(p);
        // A date and time at midnight is written as the date alone, "20240229", which
        // PacketTextValue accepts for such a field too. Half past eight that day is
        // "20240229T08:30:00000".
        const bool midnight = p.hour == 0 && p.minute == 0 && p.second == 0 && p.msec == 0;
        return midnight ? dateText(p) : dateText(p) + "T" + timeText(p);
    }
    return {};
}

// Each branch parses the text strictly for its group of kinds, and the result then goes through
// FieldValueOf to fit the exact kind. Whatever fails on the way ends in badValue, so callers see a
// single kind of error that names the field and the text.
TFieldValue PacketTextValue(const TDataPacketField &field, std::string_view text) {
    const TFieldType type = field.DataType;
    TFieldValue value;
    if (IsStringFieldType(type)) {
        value = std::string(text);
    } else if (IsIntegerFieldType(type)) {
        std::int64_t n = 0;
        if (!parseWhole(text, n))
            badValue(field, text);
        value = n;
    } else if (type == TFieldType::ftBoolean) {
        if (SameText(text, "true"))
            value = true;
        else if (SameText(text, "false"))
            value = false;
        else
            badValue(field, text);
    } else if (type == TFieldType::ftCurrency) {
        TCurrency c;
        if (!parseCurrency(text, c))
            badValue(field, text);
        value = c;
    } else if (IsBcdFieldType(type)) {
        // Exact: the digits of the text, brought up to the field's decimals; a number beyond
        // 128 bits is kept as a double.
        std::optional<TDecimal> d = TDecimal::Parse(text);
        double f = 0;
        if (!d && (!parseWhole(text, f) || !std::isfinite(f)))
            badValue(field, text);
        if (!d)
            d = TDecimal::FromDouble(f);
        // The scale is only ever raised: a text with fewer decimals than the field is widened, one
        // with more keeps them all. If the wider form cannot be had, the number stays as it was
        // parsed.
        if (d && field.Decimals > d->Scale)
            if (const auto wider = d->Rescaled(field.Decimals))
                d = wider;
        value = d ? TFieldValue(*d) : TFieldValue(f);
    } else if (IsFloatFieldType(type)) {
        double d = 0;
        // std::from_chars also reads "inf" and "nan", so finiteness is tested apart. For a single
        // field, a double beyond the range of float is refused before it could be narrowed.
        if (!parseWhole(text, d) || !std::isfinite(d) ||
            (type == TFieldType::ftSingle && std::fabs(d) > static_cast<double>(std::numeric_limits<float>::max())))
            badValue(field, text);
        value = d;
    } else if (IsDateTimeFieldType(type)) {
        DateParts p;
        bool ok;
        if (type == TFieldType::ftTime) {
            p = DateParts{};
            ok = parseTime(text, p);
        } else {
            // In "20240229T08:30:15250" the date takes positions 0 to 7, the 'T' is at 8 and the
            // time starts at 9. A date field accepts only the first part. A text shorter than
            // eight characters fails in parseDate.
            ok = parseDate(text.substr(0, 8), p) &&
                 (text.size() == 8 ||
                  (type != TFieldType::ftDate && text.size() > 9 && text[8] == 'T' && parseTime(text.substr(9), p)));
        }
        if (!ok || !IsValidTime(p.hour, p.minute, p.second, p.msec) ||
            (type != TFieldType::ftTime && !IsValidDate(p.year, p.month, p.day)))
            badValue(field, text);
        value =
            TDateTime(type == TFieldType::ftTime ? EncodeTime(p.hour, p.minute, p.second, p.msec) : EncodeDateTime(p));
    } else if (isBinary(type)) {
        try {
            return Base64DecodeBytes(text);
        } catch (const EConvertError &) {
            badValue(field, text);
        }
    } else {
        badValue(field, text);
    }
    // Text is returned as it is, and an empty one stays an empty string and does not become a
    // null.
    if (IsStringFieldType(type))
        return value;
    // The branches above parse broadly, integers for instance as 64-bit numbers whatever the
    // field. A refusal by FieldValueOf is reported like any other bad value.
    try {
        return FieldValueOf(type, value, field.Name);
    } catch (const Exception &) {
        badValue(field, text);
    }
}

namespace {

// Follows the document by depth: fields at depth 3 inside FIELDS, their PARAM elements at 4, rows
// at 2 inside ROWDATA. Element ends are not reported, so inFields and inRows are set again at each
// element of depth 1. Elements that fit none of the cases are ignored.
TDataPacket readPacket(std::string_view xml) {
    TDataPacket packet;
    bool root = false;
    bool inFields = false, inRows = false, rowsSeen = false;
    // Row attributes by name: usually in field order, so the next field's name is tried first.
    std::vector<std::string> names;
    std::unordered_map<std::string, std::size_t> exact, anyCase;
    auto indexFields = [&] {
        for (std::size_t i = 0; i < packet.Fields.size(); ++i) {
            names.push_back(rowName(packet.Fields[i]));
            exact.emplace(names.back(), i);
            anyCase.emplace(AsciiUpper(names.back()), i);
        }
    };
    // With the fields A, B and C and a row holding only A and C, the guess after A is B. "C"
    // misses it, is found by name as 2, and the next guess becomes 3, which the bounds check turns
    // down. A name of no field gives npos, and the row handler skips that attribute.
    auto fieldOf = [&](std::string_view name, std::size_t guess) -> std::size_t {
        if (guess < names.size() && names[guess] == name)
            return guess;
        auto it = exact.find(std::string(name));
        if (it == exact.end())
            it = anyCase.find(AsciiUpper(name));
        return it == anyCase.end() ? std::string::npos : it->second;
    };
    parseElements(xml, [&](std::string_view name, int depth, const Attributes &attributes) {
        if (depth == 0) {
            if (!SameText(name, "DATAPACKET"))
                throw EDataPacketError("The answer is no data packet: its root element is <" + std::string(name) + ">");
            root = true;
            return;
        }
        if (depth == 1) {
            inFields = false;
            if (SameText(name, "ROWDATA")) {
                inRows = true;
                // Done once, at the first ROWDATA; a second one goes on with the same index.
                if (!rowsSeen)
                    indexFields();
                rowsSeen = true;
            } else {
                inRows = false;
            }
            return;
        }
        if (depth == 2 && SameText(name, "FIELDS")) {
            inFields = true;
        } else if (depth == 2 && SameText(name, "PARAMS")) {
            attributes.forEach(
                [&](std::string_view n, std::string_view v) { packet.SetParam(std::string(n), std::string(v)); });
        } else if (depth == 4 && inFields && !packet.Fields.empty() && SameText(name, "PARAM")) {
            if (rowsSeen)
                throw EDataPacketError("The data packet describes fields after its rows");
            TDataPacketField &field = packet.Fields.back();
            TPacketAttributes param;
            attributes.forEach(
                [&](std::string_view n, std::string_view v) { param.emplace_back(std::string(n), std::string(v)); });
            // PROVFLAGS can come as a child element instead of an attribute. Its number goes into
            // ProvFlags, and the element is kept in Params as well, so that WriteDataPacket can
            // put it back in the same form.
            if (SameText(PacketAttribute(param, "Name"), "PROVFLAGS"))
                field.ProvFlags = intAttribute(PacketAttribute(param, "Value"), "PROVFLAGS");
            field.Params.push_back(std::move(param));
        } else if (depth == 3 && inFields && SameText(name, "FIELD")) {
            // Rows already read were sized and indexed by the earlier field list, which a later
            // field would no longer match.
            if (rowsSeen)
                throw EDataPacketError("The data packet describes fields after its rows");
            TDataPacketField field = readField(attributes);
            // Both names have to be unique: the row name because it leads an attribute to its
            // field, the field name because datasets and messages use it.
            for (const auto &other : packet.Fields)
                if (SameText(rowName(other), rowName(field)) || SameText(other.Name, field.Name))
                    throw EDataPacketError("The data packet has two fields named " + field.Name);
            packet.Fields.push_back(std::move(field));
        } else if (depth == 2 && inRows && SameText(name, "ROW")) {
            TDataPacketRow row;
            // One optional per field. An empty optional means the row says nothing of the field;
            // an optional holding an empty value means null.
            row.Values.resize(packet.Fields.size());
            std::string nulls;
            std::size_t next = 0;
            attributes.forEach([&](std::string_view n, std::string_view v) {
                if (SameText(n, "RowState")) {
                    row.RowState = intAttribute(v, "RowState");
                    return;
                }
                if (SameText(n, "RowNulls")) {
                    nulls = v;
                    return;
                }
                const std::size_t index = fieldOf(n, next);
                if (index == std::string::npos)
                    return;
                row.Values[index] = PacketTextValue(packet.Fields[index], v);
                next = index + 1;
            });
            // A modification carries only what changed: the other fields stay unassigned.
            if (!(row.RowState & prsModified))
                for (auto &value : row.Values)
                    if (!value)
                        value.emplace();
            // RowNulls lists attribute names separated by blanks: "Price Note" sets both fields to
            // null. It is applied after all the attributes, wherever it stood among them, so it
            // wins over a value given for the same field. Doubled blanks give an empty name, which
            // matches nothing, and unknown names are skipped.
            for (std::size_t start = 0; start < nulls.size();) {
                std::size_t end = nulls.find(' ', start);
                if (end == std::string::npos)
                    end = nulls.size();
                auto it = exact.find(nulls.substr(start, end - start));
                if (it != exact.end())
                    row.Values[it->second].emplace();
                start = end + 1;
            }
            packet.Rows.push_back(std::move(row));
        }
    });
    if (!root)
        throw EDataPacketError("The answer is no data packet");
    return packet;
}

} // namespace

TDataPacket ReadDataPacket(std::string_view xml) {
    try {
        return readPacket(xml);
    } catch (const EDataPacketError &) {
        // The 8-bit form a client dataset saves carries no encoding declaration: bytes that are
        // not UTF-8 are read again as Windows-1252. Checked only here, so UTF-8 packets pay
        // nothing for it.
        if (ValidUtf8(xml) || encodingDeclared(xml))
            throw;
    }
    // Starts over with a new packet, so nothing from the failed attempt is carried along. A lone
    // byte E9, for example, is invalid UTF-8 but reads as "é" here. An error from this second
    // reading goes to the caller.
    return readPacket(Windows1252ToUtf8(xml));
}

std::string WriteDataPacket(const TDataPacket &packet) {
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
                      "<DATAPACKET Version=\"2.0\"><METADATA><FIELDS>";
    // Settled before any field is written, because the field list and the rows must agree on the
    // names; duplicate field names fail here.
    const std::vector<std::string> names = writtenAttrNames(packet.Fields);
    for (std::size_t i = 0; i < packet.Fields.size(); ++i) {
        const TDataPacketField &field = packet.Fields[i];
        const TypeName *t = typeNameOf(field.DataType);
        if (!t)
            throw EDataPacketError("The field " + field.Name + " is of a kind that a data packet cannot carry");
        out += "<FIELD";
        // Written only when the attrname had to differ from the field's name, which readField then
        // restores from it.
        if (names[i] != field.Name)
            appendAttribute(out, "fieldname", field.Name);
        appendAttribute(out, "attrname", names[i]);
        const std::string_view subType = writtenSubType(field, *t);
        appendAttribute(out, "fieldtype", t->fieldType);
        if (field.DataType == TFieldType::ftBCD || field.DataType == TFieldType::ftFMTBcd) {
            appendAttribute(out, "DECIMALS", std::to_string(field.Decimals));
            appendAttribute(out, "WIDTH", std::to_string(field.Size));
        } else if (IsStringFieldType(field.DataType) && *t->fieldType == 's') {
            // The test for 's' singles out the fieldtypes string and string.uni. "SQLdateTime"
            // begins with a capital, and the memo kinds are written as bin.hex, their WIDTH being
            // handled further down.
            appendAttribute(out, "WIDTH", std::to_string(isWideText(field.DataType) ? field.Size * 2 : field.Size));
        } else if (field.DataType == TFieldType::ftBytes || field.DataType == TFieldType::ftVarBytes) {
            appendAttribute(out, "WIDTH", std::to_string(field.Size));
        }
        if (!subType.empty())
            appendAttribute(out, "SUBTYPE", subType);
        // A blob's WIDTH says nothing of its values; it goes back as it came.
        if (IsBlobFieldType(field.DataType) && field.Size > 0)
            appendAttribute(out, "WIDTH", std::to_string(field.Size));
        if (field.Required)
            appendAttribute(out, "required", "true");
        if (field.ReadOnly)
            appendAttribute(out, "readonly", "true");
        // The flags go out in one place only: in the PARAM element if the field has one for them,
        // else as an attribute when they are not zero.
        const auto provFlagsParam = std::find_if(field.Params.begin(), field.Params.end(), [](const auto &param) {
            return SameText(PacketAttribute(param, "Name"), "PROVFLAGS");
        });
        if (field.ProvFlags && provFlagsParam == field.Params.end())
            appendAttribute(out, "PROVFLAGS", std::to_string(field.ProvFlags));
        if (field.Params.empty()) {
            out += "/>";
            continue;
        }
        out += '>';
        for (auto param = field.Params.begin(); param != field.Params.end(); ++param) {
            out += "<PARAM";
            for (const auto &[name, value] : *param) {
                // The current ProvFlags replaces the text kept in the parameter, so a change made
                // since reading is not lost.
                const bool flags = param == provFlagsParam && SameText(name, "Value");
                appendAttribute(out, attributeName(name), flags ? std::to_string(field.ProvFlags) : value);
            }
            out += "/>";
        }
        out += "</FIELD>";
    }
    out += "</FIELDS><PARAMS";
    for (const auto &[name, value] : packet.Params)
        appendAttribute(out, attributeName(name), value);
    out += "/></METADATA><ROWDATA>";
    for (const auto &row : packet.Rows) {
        out += "<ROW";
        if (row.RowState)
            appendAttribute(out, "RowState", std::to_string(row.RowState));
        // In a modification a missing field means unchanged, so a null has to be named in
        // RowNulls: with Price cleared and Note untouched, the row has RowNulls="Price" and no
        // mention of Note. In other rows nulls are simply left out, because the reader fills
        // missing fields with null.
        const bool modification = (row.RowState & prsModified) && !(row.RowState & prsOriginal);
        std::string nulls;
        for (std::size_t i = 0; i < packet.Fields.size() && i < row.Values.size(); ++i) {
            const TPacketValue &value = row.Values[i];
            if (!value)
                continue;
            if (std::holds_alternative<std::monostate>(*value)) {
                if (modification)
                    nulls += (nulls.empty() ? "" : " ") + names[i];
                continue;
            }
            appendAttribute(out, names[i], PacketValueText(packet.Fields[i], *value), packet.Fields[i].Name);
        }
        if (!nulls.empty())
            appendAttribute(out, "RowNulls", nulls);
        out += "/>";
    }
    out += "</ROWDATA></DATAPACKET>";
    return out;
}

// Replaces both structure and content of the dataset. It has to be closed before its definitions
// change, and CreateDataSet comes after them because it builds from them. RowState is not looked
// at, so each row of a delta is appended as a record of its own.
void LoadDataPacket(const TDataPacket &packet, TMemDataSet &dataSet) {
    dataSet.Close();
    dataSet.FieldDefs().Clear();
    for (const auto &field : packet.Fields)
        dataSet.FieldDefs().Add(field.Name, field.DataType, field.Size, field.Required);
    dataSet.CreateDataSet();
    dataSet.DisableControls();
    std::vector<TFieldValue> values;
    for (const auto &row : packet.Rows) {
        values.clear();
        // A dataset record has no notion of a value left unsaid, so a field that a modification
        // does not mention is loaded as null.
        for (const auto &value : row.Values)
            values.push_back(value ? *value : TFieldValue());
        dataSet.AppendRecord(values);
    }
    dataSet.EnableControls();
    dataSet.First();
}

// Only the name, kind, size and required flag of each field are taken over. Each value is stored
// as assigned, nulls included.
TDataPacket DataPacketFromDataSet(TDataSet &dataSet) {
    TDataPacket packet;
    for (int i = 0; i < dataSet.FieldCount(); ++i) {
        const TField &f = dataSet.Fields(i);
        TDataPacketField field;
        field.Name = f.FieldName();
        field.DataType = f.DataType();
        field.Size = f.Size();
        field.Required = f.Required();
        packet.Fields.push_back(field);
    }
    // A closed dataset has no records to walk, so the packet then describes the fields and holds
    // no rows.
    if (!dataSet.Active())
        return packet;
    // The loop moves the dataset's own cursor, so the position is taken first and restored at the
    // end.
    const TBookmark bookmark = dataSet.GetBookmark();
    dataSet.DisableControls();
    for (dataSet.First(); !dataSet.Eof(); dataSet.Next()) {
        TDataPacketRow row;
        for (int i = 0; i < dataSet.FieldCount(); ++i)
            row.Values.emplace_back(dataSet.Fields(i).Value());
        packet.Rows.push_back(std::move(row));
    }
    dataSet.GotoBookmark(bookmark);
    dataSet.EnableControls();
    return packet;
}

} // namespace qn
