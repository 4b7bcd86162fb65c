/*
 * Reads, writes and converts values known only by an untyped pointer and a TypeInfo that describes
 * them. The ordinal and float accessors turn raw storage of different widths into one wide type
 * and back, and valueToText and valueFromText choose among them by the kind of the type.
 * MemberInfo moves a member's value in or out of its holder, through a reference or through
 * accessor functions. The pointer passed in must address storage of the described type, since
 * nothing here can check it.
 */
#include "platform/text/TypeInfo.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/Exceptions.h"
#include "platform/text/Text.h"

namespace qn {

// A member with `ref` is copied straight from its storage; otherwise the getter fills `out`. With
// neither, `out` keeps what it held.
void MemberInfo::read(const void *holder, void *out) const {
    if (ref) {
        // `ref` takes a mutable holder, hence the cast; the member is only the source of the
        // assignment here.
        type->assign(out, ref(const_cast<void *>(holder)));
    } else if (get) {
        get(holder, out);
    }
}

// Mirrors read: `ref` wins over the setter, and a member with neither ignores the write.
void MemberInfo::write(void *holder, const void *in) const {
    if (ref) {
        type->assign(ref(holder), in);
    } else if (set) {
        set(holder, in);
    }
}

// The storage is read as unsigned and then reinterpreted, so the byte FF gives -1 for a signed
// type and 255 for an unsigned one. Sizes other than 1, 2 and 4 are read as 8 bytes.
std::int64_t TypeInfo::ordinalOf(const void *value) const {
    switch (size) {
    case 1: {
        std::uint8_t v;
        std::memcpy(&v, value, 1);
        return isSigned ? static_cast<std::int8_t>(v) : v;
    }
    case 2: {
        std::uint16_t v;
        std::memcpy(&v, value, 2);
        return isSigned ? static_cast<std::int16_t>(v) : v;
    }
    case 4: {
        std::uint32_t v;
        std::memcpy(&v, value, 4);
        return isSigned ? static_cast<std::int32_t>(v) : static_cast<std::int64_t>(v);
    }
    default: {
        std::uint64_t v;
        std::memcpy(&v, value, 8);
        // Unsigned values of 2^63 and above come out negative; valueToText therefore reads those
        // types directly.
        return static_cast<std::int64_t>(v);
    }
    }
}

void TypeInfo::setOrdinal(void *value, std::int64_t ordinal) const {
    // Narrow members keep the low-order bits, as the platform's ordinal stores do.
    const auto u = static_cast<std::uint64_t>(ordinal);
    // Storing 300 in a one-byte value leaves 44, the low eight bits of 0x12C. No range check is
    // made, so a caller that needs one must do it first.
    switch (size) {
    case 1: {
        const auto v = static_cast<std::uint8_t>(u);
        std::memcpy(value, &v, 1);
        break;
    }
    case 2: {
        const auto v = static_cast<std::uint16_t>(u);
        std::memcpy(value, &v, 2);
        break;
    }
    case 4: {
        const auto v = static_cast<std::uint32_t>(u);
        std::memcpy(value, &v, 4);
        break;
    }
    default:
        std::memcpy(value, &u, 8);
    }
}

long double TypeInfo::floatOf(const void *value) const {
    switch (floatKind) {
    case FloatKind::Single: {
        float f;
        std::memcpy(&f, value, sizeof f);
        return f;
    }
    case FloatKind::Double: {
        double d;
        std::memcpy(&d, value, sizeof d);
        return d;
    }
    case FloatKind::Extended: {
        long double e;
        std::memcpy(&e, value, sizeof e);
        return e;
    }
    case FloatKind::Currency: {
        std::int64_t c;
        std::memcpy(&c, value, sizeof c);
        // Currency is stored as a whole number of ten-thousandths: 12345 stands for 1.2345.
        return static_cast<long double>(c) / 10000.0L;
    }
    case FloatKind::None:
        break;
    }
    // Types without a float kind still give a number when they are ordinal, and 0 otherwise.
    return isOrdinal() ? static_cast<long double>(ordinalOf(value)) : 0.0L;
}

void TypeInfo::setFloat(void *value, long double v) const {
    switch (floatKind) {
    case FloatKind::Single: {
        const auto f = static_cast<float>(v);
        std::memcpy(value, &f, sizeof f);
        break;
    }
    case FloatKind::Double: {
        const auto d = static_cast<double>(v);
        std::memcpy(value, &d, sizeof d);
        break;
    }
    case FloatKind::Extended:
        std::memcpy(value, &v, sizeof v);
        break;
    case FloatKind::Currency: {
        // Rounds to the nearest ten-thousandth instead of cutting off: 1.23456 becomes 12345.6 and
        // is stored as 12346.
        const auto c = static_cast<std::int64_t>(std::llround(static_cast<double>(v * 10000.0L)));
        std::memcpy(value, &c, sizeof c);
        break;
    }
    // Unlike floatOf, there is no ordinal fallback: the value stays as it was.
    case FloatKind::None:
        break;
    }
}

void TypeInfo::reset(void *value) const {
    // The owner pairs create with the type's own destroy, so the temporary is released even if
    // assign throws.
    std::unique_ptr<void, void (*)(void *)> fresh(create(), destroy);
    assign(value, fresh.get());
}

// These tests compare the addresses of descriptors, so a copy of a descriptor would not be
// recognised.
bool isBooleanType(const TypeInfo &type) { return &type == &typeInfo<bool>(); }
bool isDateTimeType(const TypeInfo &type) { return &type == &typeInfo<TDateTime>(); }
bool isDateType(const TypeInfo &type) { return &type == &typeInfo<TDate>(); }
bool isTimeType(const TypeInfo &type) { return &type == &typeInfo<TTime>(); }
bool isBytesType(const TypeInfo &type) { return &type == &typeInfo<TBytes>(); }
bool isGuidType(const TypeInfo &type) { return &type == &typeInfo<TGUID>(); }

// Leaves out members whose name starts with an underscore and keeps unnamed ones. The pointers
// lead into record.members and are valid only as long as its elements stay in place.
std::vector<const MemberInfo *> visibleFields(const TypeInfo &record) {
    std::vector<const MemberInfo *> out;
    for (const MemberInfo &m : record.members)
        if (m.name.empty() || m.name[0] != '_')
            out.push_back(&m);
    return out;
}

std::string formatFloatGeneral(long double value, int digits) {
    if (std::isnan(value))
        return "NAN";
    if (std::isinf(value))
        return value < 0 ? "-INF" : "INF";
    // Also catches negative zero, which is thus written without a sign.
    if (value == 0)
        return "0";
    // to_chars, unlike printf, never takes the decimal point from the process locale, which
    // GTK sets from the desktop.
    char buf[128];
    // One digit stands before the point, so digits - 1 after it make `digits` significant ones.
    // Rounding happens here, before the exponent is read: 9.96 at two digits becomes 1.0e+01 and
    // ends as "10".
    const auto written = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific, digits - 1);
    // buf: [-]d.ddddde[+-]XX
    std::string s(buf, written.ptr);
    const bool negative = s[0] == '-';
    if (negative)
        s.erase(0, 1);
    const std::size_t e = s.find('e');
    std::string mantissa = s.substr(0, e);
    int exponent = std::atoi(s.c_str() + e + 1);
    mantissa.erase(std::remove(mantissa.begin(), mantissa.end(), '.'), mantissa.end());
    // Trailing zeros carry no value now that the exponent is held apart; one digit must remain, as
    // the code below reads mantissa[0].
    while (mantissa.size() > 1 && mantissa.back() == '0')
        mantissa.pop_back();

    std::string out = negative ? "-" : "";
    // With 15 digits, 1e15 is written "1E15" and 0.000001 is written "1E-6", while 0.00001 still
    // takes the plain form.
    if (exponent < -5 || exponent >= digits) {
        out += mantissa[0];
        if (mantissa.size() > 1) {
            out += '.';
            out.append(mantissa, 1);
        }
        out += 'E';
        out += std::to_string(exponent);
    } else if (exponent < 0) {
        out += "0.";
        // 0.00012 has exponent -4 and mantissa "12", so three zeros go between the point and the
        // digits.
        out.append(static_cast<std::size_t>(-exponent - 1), '0');
        out += mantissa;
    } else {
        const auto intDigits = static_cast<std::size_t>(exponent) + 1;
        // 1200 has mantissa "12" and exponent 3: four integer digits are due, so two zeros are put
        // back. 1234.5 has more digits than that and gets a point after the fourth.
        if (mantissa.size() <= intDigits) {
            out += mantissa;
            out.append(intDigits - mantissa.size(), '0');
        } else {
            out.append(mantissa, 0, intDigits);
            out += '.';
            out.append(mantissa, intDigits);
        }
    }
    return out;
}

namespace {

std::string quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

template <class I> I parseInteger(std::string_view text) {
    I v{};
    const char *b = text.data();
    const char *e = b + text.size();
    // from_chars does not accept a leading plus sign, so it is stepped over here.
    if (b != e && *b == '+')
        ++b;
    const auto r = std::from_chars(b, e, v);
    if (text.empty() || r.ec != std::errc() || r.ptr != e)
        throw EConvertError(quoted(text) + " is not a valid integer value");
    return v;
}

} // namespace

std::string valueToText(const TypeInfo &type, const void *value) {
    switch (type.kind) {
    case TypeKind::Text:
        return *static_cast<const std::string *>(value);
    case TypeKind::Char: {
        std::string s;
        AppendUtf8(s, *static_cast<const char16_t *>(value));
        return s;
    }
    case TypeKind::Enum: {
        const auto ord = type.ordinalOf(value);
        if (ord >= 0 && static_cast<std::size_t>(ord) < type.enumNames.size())
            return type.enumNames[static_cast<std::size_t>(ord)];
        // An ordinal without a name is written as digits. valueFromText looks up names only, so
        // such text does not read back as that ordinal.
        return std::to_string(ord);
    }
    case TypeKind::Integer:
    case TypeKind::Int64:
        // ordinalOf returns a signed number, which would show the largest unsigned 64-bit value as
        // -1.
        if (!type.isSigned && type.size == 8)
            return std::to_string(*static_cast<const std::uint64_t *>(value));
        return std::to_string(type.ordinalOf(value));
    case TypeKind::Float:
        return formatFloatGeneral(type.floatOf(value));
    case TypeKind::Set: {
        std::string out = "[";
        const std::uint32_t bits = *static_cast<const std::uint32_t *>(value);
        bool first = true;
        // Bit i stands for the element's i-th name: bits 5 with the names a, b, c give "[a,c]".
        // Bits beyond the last name are left out.
        for (std::size_t i = 0; i < 32 && i < type.element->enumNames.size(); ++i) {
            if (!((bits >> i) & 1u))
                continue;
            if (!first)
                out += ',';
            out += type.element->enumNames[i];
            first = false;
        }
        return out + "]";
    }
    default:
        return "(" + type.name + ")";
    }
}

// Each case parses before it stores, so text that is refused with EConvertError leaves the value
// unchanged.
void valueFromText(const TypeInfo &type, void *value, std::string_view text) {
    switch (type.kind) {
    case TypeKind::Text:
        *static_cast<std::string *>(value) = std::string(text);
        return;
    case TypeKind::Char: {
        // Only the first UTF-16 unit is kept and further text is ignored; empty text gives the
        // zero character.
        const std::u16string u = Utf8ToUtf16(text);
        *static_cast<char16_t *>(value) = u.empty() ? u'\0' : u[0];
        return;
    }
    case TypeKind::Enum:
        for (std::size_t i = 0; i < type.enumNames.size(); ++i) {
            // Case is ignored for ASCII letters, and the first matching name wins.
            if (SameText(type.enumNames[i], text)) {
                type.setOrdinal(value, static_cast<std::int64_t>(i));
                return;
            }
        }
        throw EConvertError("Invalid enumeration name " + quoted(text) + " for type " + type.name);
    case TypeKind::Integer:
        // Unsigned 32-bit types need their own parse, because 4294967295 does not fit a signed
        // one. Narrower types are parsed as 32 bits and cut down by setOrdinal.
        if (type.size == 4 && !type.isSigned)
            type.setOrdinal(value, parseInteger<std::uint32_t>(text));
        else
            type.setOrdinal(value, parseInteger<std::int32_t>(text));
        return;
    case TypeKind::Int64:
        // The cast to signed keeps all 64 bits, and setOrdinal writes the same bits back.
        if (!type.isSigned)
            type.setOrdinal(value, static_cast<std::int64_t>(parseInteger<std::uint64_t>(text)));
        else
            type.setOrdinal(value, parseInteger<std::int64_t>(text));
        return;
    case TypeKind::Float: {
        double d = 0;
        const char *b = text.data();
        const char *e = b + text.size();
        if (b != e && *b == '+')
            ++b;
        // Like the formatter, from_chars ignores the process locale, so the decimal point is a dot
        // on every desktop. It also reads the "INF" and "NAN" that formatFloatGeneral writes.
        const auto r = std::from_chars(b, e, d);
        if (text.empty() || r.ec != std::errc() || r.ptr != e)
            throw EConvertError(quoted(text) + " is not a valid floating point value");
        type.setFloat(value, d);
        return;
    }
    default:
        // Sets end up here too: valueToText can write them, but their text is not read back.
        throw EConvertError("Cannot convert text to a value of type " + type.name);
    }
}

} // namespace qn
