/*
 * Presents the first table of an in-memory table set as a dataset. One part maps column types to
 * field types and back, a second converts single values between row-buffer bytes and field values,
 * and the dataset methods use both when opening, reading and posting. Positions seen by the
 * dataset are indexes into view_, a list of raw pointers to rows that the table owns, so each step
 * that frees rows or replaces the manager has to clear, trim or rebuild that list. With cached
 * updates on, the manager keeps a journal, and pending changes are later accepted or rejected
 * together.
 */
#include "platform/data/FDMemTable.h"
#include "platform/text/Text.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "platform/text/DateUtils.h"
#include "platform/Exceptions.h"

namespace qn {

using enum TFieldType;

// --- Field kinds ---------------------------------------------------------------------------

TFieldType FDDataTypeToFieldType(const TFDDatSColumn &column) {
    // The fixed-length attribute matters just for the ANSI, wide and byte string types, where it
    // selects the padded field kind over the variable one.
    const bool fixed = column.Attributes.contains(caFixedLen);
    switch (column.DataType()) {
    case dtBoolean:
        return ftBoolean;
    case dtSByte:
        return ftShortint;
    case dtInt16:
        return ftSmallint;
    case dtInt32:
        // The attribute decides here, not the AutoIncrement setting of the column, which can
        // differ from it.
        return column.Attributes.contains(caAutoInc) ? ftAutoInc : ftInteger;
    case dtInt64:
    // Both 64-bit types share one field kind, so the mapping is not reversible:
    // FDFieldTypeToColumn turns ftLargeint into dtInt64, and a dtUInt64 column rebuilt from its
    // field definition changes type.
    case dtUInt64:
        return ftLargeint;
    case dtByte:
        return ftByte;
    case dtUInt16:
        return ftWord;
    case dtUInt32:
    case dtParentRowRef:
        return ftLongWord;
    case dtSingle:
        return ftSingle;
    case dtDouble:
        return ftFloat;
    case dtExtended:
        return ftExtended;
    case dtCurrency:
        return ftCurrency;
    case dtBCD:
        return ftBCD;
    case dtFmtBCD:
        return ftFMTBcd;
    case dtDateTime:
        return ftDateTime;
    case dtTime:
        return ftTime;
    case dtDate:
        return ftDate;
    case dtDateTimeStamp:
        return ftTimeStamp;
    case dtTimeIntervalFull:
    case dtTimeIntervalYM:
    case dtTimeIntervalDS:
        return ftOraInterval;
    case dtAnsiString:
        return fixed ? ftFixedChar : ftString;
    case dtWideString:
        return fixed ? ftFixedWideChar : ftWideString;
    case dtByteString:
        return fixed ? ftBytes : ftVarBytes;
    case dtBlob:
    case dtHBFile:
        return ftBlob;
    case dtMemo:
        return ftMemo;
    case dtWideMemo:
    case dtXML:
    case dtWideHMemo:
        return ftWideMemo;
    case dtHBlob:
        return ftOraBlob;
    case dtHMemo:
        return ftOraClob;
    case dtRowSetRef:
        return ftDataSet;
    case dtCursorRef:
        return ftCursor;
    case dtRowRef:
        return ftADT;
    case dtArrayRef:
        return ftArray;
    case dtGUID:
        return ftGuid;
    case dtObject:
        return ftObject;
    default:
        return ftUnknown;
    }
}

// The switch just collects the data type and two flags; the column is changed afterwards, in an
// order that matters. Field kinds with no case here leave the column with dtUnknown.
void FDFieldTypeToColumn(TFieldType type, int size, TFDDatSColumn &column) {
    TFDDataType dt = dtUnknown;
    bool fixed = false;
    bool autoInc = false;
    switch (type) {
    case ftFixedChar:
        fixed = true;
        [[fallthrough]];
    case ftString:
        dt = dtAnsiString;
        break;
    case ftFixedWideChar:
        fixed = true;
        [[fallthrough]];
    case ftWideString:
        dt = dtWideString;
        break;
    case ftBytes:
        fixed = true;
        [[fallthrough]];
    case ftVarBytes:
        dt = dtByteString;
        break;
    case ftAutoInc:
        autoInc = true;
        [[fallthrough]];
    case ftInteger:
        dt = dtInt32;
        break;
    case ftSmallint:
        dt = dtInt16;
        break;
    case ftWord:
        dt = dtUInt16;
        break;
    case ftBoolean:
        dt = dtBoolean;
        break;
    case ftFloat:
        dt = dtDouble;
        break;
    case ftCurrency:
        dt = dtCurrency;
        break;
    case ftBCD:
        dt = dtBCD;
        break;
    case ftFMTBcd:
        dt = dtFmtBCD;
        break;
    case ftDate:
        dt = dtDate;
        break;
    case ftTime:
        dt = dtTime;
        break;
    case ftDateTime:
        dt = dtDateTime;
        break;
    case ftTimeStamp:
    case ftOraTimeStamp:
        dt = dtDateTimeStamp;
        break;
    case ftOraInterval:
        dt = dtTimeIntervalFull;
        break;
    case ftBlob:
    case ftGraphic:
    case ftTypedBinary:
        dt = dtBlob;
        break;
    case ftOraBlob:
        dt = dtHBlob;
        break;
    case ftMemo:
    case ftFmtMemo:
        dt = dtMemo;
        break;
    case ftOraClob:
        dt = dtHMemo;
        break;
    case ftWideMemo:
        dt = dtWideMemo;
        break;
    case ftLargeint:
        dt = dtInt64;
        break;
    case ftLongWord:
        dt = dtUInt32;
        break;
    case ftShortint:
        dt = dtSByte;
        break;
    case ftByte:
        dt = dtByte;
        break;
    case ftExtended:
        dt = dtExtended;
        break;
    case ftSingle:
        dt = dtSingle;
        break;
    case ftGuid:
        dt = dtGUID;
        break;
    default:
        break;
    }
    // This has to precede the size and scale below, because setting the type resets precision,
    // scale and size.
    column.SetDataType(dt);
    // The one size argument has two meanings: a length for the string and byte types, the number
    // of decimals for the BCD types. ftString with 20 gives Size 20, ftBCD with 4 gives Scale 4.
    // For other types it is ignored.
    if (dt == dtAnsiString || dt == dtWideString || dt == dtByteString)
        column.Size = size;
    else if (dt == dtBCD || dt == dtFmtBCD)
        column.Scale = size;
    if (fixed)
        column.Attributes.include(caFixedLen);
    // Both are set because AutoIncrement is a plain field that does not follow a later change of
    // the attributes; the attribute yields ftAutoInc on the way back, the field makes the table
    // generate values.
    if (autoInc) {
        column.Attributes.include(caAutoInc);
        column.AutoIncrement = true;
    }
}

// --- Values --------------------------------------------------------------------------------

namespace {

constexpr std::int64_t kDateDelta = 693594; // day number of 1899-12-30, day 1 being 0001-01-01
constexpr double kMSecsPerDay = 86400000.0;

// Copies the object's memory as it is, so T must be trivially copyable; any padding inside a
// record is copied too.
template <class T> std::string bytesOf(const T &v) { return std::string(reinterpret_cast<const char *>(&v), sizeof v); }

// Refuses bytes whose length differs from the type, which keeps memcpy inside the string. The
// output is then untouched and the callers return an empty field value.
template <class T> bool load(const std::string &bytes, T &v) {
    if (bytes.size() != sizeof v)
        return false;
    std::memcpy(&v, bytes.data(), sizeof v);
    return true;
}

// In a TDateTime the fraction is a magnitude even when the day is negative, hence fabs: -1.25 is
// day -1 at 06:00, not 18:00 of the day before. It gives day number 693593 and 21600000 ms,
// rounded to a whole millisecond.
double dateTimeToMSecs(double dt) {
    const double days = std::trunc(dt);
    const double time = std::round(std::fabs(dt - days) * kMSecsPerDay);
    return (days + kDateDelta) * kMSecsPerDay + time;
}

// Inverse of dateTimeToMSecs. The time of day is subtracted for days before the base date, so day
// number 693593 with 21600000 ms becomes -1 - 0.25 = -1.25 again.
double msecsToDateTime(double msecs) {
    const double dayNumber = std::floor(msecs / kMSecsPerDay);
    const double time = (msecs - dayNumber * kMSecsPerDay) / kMSecsPerDay;
    const double days = dayNumber - kDateDelta;
    return days >= 0 ? days + time : days - time;
}

// The digits of a plain decimal text ("-12.50") packed as a BCD.
TFDBcd textToBcd(std::string_view text) {
    // Keeps the full text for the error message, since the sign is cut off text below.
    const std::string whole(text);
    TFDBcd bcd;
    if (!text.empty() && text[0] == '-') {
        bcd.SignSpecialPlaces = 0x80;
        text.remove_prefix(1);
    }
    std::string digits;
    int places = 0;
    bool afterPoint = false;
    for (char c : text) {
        if (c == '.') {
            afterPoint = true;
            continue;
        }
        // Leading zeros before the point are dropped so that they do not count towards the 64
        // digits. Zeros after it are significant: "0.05" gives the digits "05" with 2 places.
        if (digits.empty() && c == '0' && !afterPoint)
            continue;
        digits += c;
        if (afterPoint)
            ++places;
    }
    // 64 digits are what the 32 bytes of Fraction hold; more would make the packing loop write
    // past the array.
    if (digits.size() > 64)
        throw EConvertError("Value " + whole + " has too many digits for a BCD value");
    // A text such as "0" or "-0" has lost all its digits by now; it is stored as one zero digit
    // without a sign.
    if (digits.empty()) {
        bcd.SignSpecialPlaces = 0;
        digits = "0";
    }
    bcd.Precision = static_cast<std::uint8_t>(digits.size());
    bcd.SignSpecialPlaces = static_cast<std::uint8_t>(bcd.SignSpecialPlaces | places);
    // Even indexes go to the high nibble and odd ones to the low. "-12.50" has the digits 1250, so
    // the bytes are 0x12 0x50, with Precision 4 and SignSpecialPlaces 0x82.
    for (std::size_t i = 0; i < digits.size(); ++i) {
        const auto d = static_cast<std::uint8_t>(digits[i] - '0');
        bcd.Fraction[i / 2] = static_cast<std::uint8_t>(bcd.Fraction[i / 2] | (i % 2 == 0 ? d << 4 : d));
    }
    return bcd;
}

TFDBcd doubleToBcd(double value, const TFDDatSColumn &column) {
    // Infinity and NaN would be written as letters, which textToBcd would pack as if they were
    // digits.
    if (!std::isfinite(value))
        throw EConvertError("Invalid BCD value");
    char buf[400];
    // A positive scale fixes the number of decimals, so 12.5 with Scale 2 becomes "12.50". Without
    // one the shortest text that reads back as the same double is used, "12.5". Fixed notation is
    // needed because textToBcd knows no exponent.
    auto r = column.Scale > 0 ? std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, column.Scale)
                              : std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
    if (r.ec != std::errc())
        throw EConvertError("Invalid BCD value");
    return textToBcd(std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)));
}

// Exact when the number fits a 64-bit scaled value, the nearest double otherwise.
TFieldValue bcdValue(const TFDBcd &bcd) {
    const int places = bcd.SignSpecialPlaces & 0x3F;
    // Precision comes from stored bytes, so it is capped at 64 to keep the loop within Fraction.
    const int precision = std::min<int>(bcd.Precision, 64);
    std::string text;
    if (bcd.SignSpecialPlaces & 0x80)
        text += '-';
    // The point goes in before the digit at index precision - places: 1250 with 2 places gives
    // "12.50". When all digits are decimals that index is 0 and a leading zero is added, so 125
    // with 3 places gives "0.125". With 0 places the index is not reached and no point is written.
    for (int i = 0; i < precision; ++i) {
        if (i == precision - places)
            text += i == 0 ? "0." : ".";
        const std::uint8_t byte = bcd.Fraction[i / 2];
        text += static_cast<char>('0' + (i % 2 == 0 ? byte >> 4 : byte & 0x0F));
    }
    if (precision == 0)
        text += '0';
    if (const auto exact = TDecimal::Parse(text))
        return *exact;
    double v = 0;
    std::from_chars(text.data(), text.data() + text.size(), v);
    return v;
}

TGUID textToGuid(const std::string &text) {
    // {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}
    auto bad = [&]() { return EConvertError("'" + text + "' is not a valid GUID value"); };
    // The exact length is tested before anything else, because the loop below indexes the text
    // without further bounds checks.
    if (text.size() != 38 || text.front() != '{' || text.back() != '}')
        throw bad();
    std::uint8_t bytes[16];
    std::size_t pos = 1;
    for (int i = 0; i < 16; ++i) {
        // These are the dash positions: four bytes from position 1 lead to 9, then each group of
        // two bytes plus a dash leads to 14, 19 and 24. The last six bytes end just before the
        // closing brace.
        if (pos == 9 || pos == 14 || pos == 19 || pos == 24) {
            if (text[pos] != '-')
                throw bad();
            ++pos;
        }
        const int hi = HexDigitValue(text[pos]), lo = HexDigitValue(text[pos + 1]);
        if (hi < 0 || lo < 0)
            throw bad();
        bytes[i] = static_cast<std::uint8_t>(hi * 16 + lo);
        pos += 2;
    }
    TGUID g;
    // The text has the most significant digits first, so the three numbers are assembled by shifts
    // and do not depend on the host's byte order. D4 is a byte array and keeps the order of the
    // text.
    g.D1 =
        (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) | bytes[3];
    g.D2 = static_cast<std::uint16_t>((bytes[4] << 8) | bytes[5]);
    g.D3 = static_cast<std::uint16_t>((bytes[6] << 8) | bytes[7]);
    for (int i = 0; i < 8; ++i)
        g.D4[static_cast<std::size_t>(i)] = bytes[8 + i];
    return g;
}

std::string guidToText(const TGUID &g) {
    static const char hex[] = "0123456789ABCDEF";
    std::string s = "{";
    auto put = [&](std::uint64_t v, int digits) {
        for (int i = digits - 1; i >= 0; --i)
            s += hex[(v >> (i * 4)) & 0xF];
    };
    put(g.D1, 8);
    s += '-';
    put(g.D2, 4);
    s += '-';
    put(g.D3, 4);
    s += '-';
    // The first two bytes of D4 form the fourth group and the other six the last one, matching
    // what textToGuid reads.
    put(g.D4[0], 2);
    put(g.D4[1], 2);
    s += '-';
    for (int i = 2; i < 8; ++i)
        put(g.D4[static_cast<std::size_t>(i)], 2);
    s += '}';
    return s;
}

template <class T> const T *as(const TFieldValue &v) { return std::get_if<T>(&v); }

// Being noreturn, this may end a function that returns a value, as it does in
// FDFieldToColumnValue.
[[noreturn]] void notForColumn(const TFDDatSColumn &column) {
    throw EConvertError("The value does not fit column '" + column.Name + "'");
}

} // namespace

// NULL becomes monostate. Integer types are tried first through FDValueToInt64; an integer value
// of the wrong length fails there and ends in the default case as monostate.
TFieldValue FDColumnValueToField(const TFDDatSColumn &column, const TFDDatSValue &value) {
    if (!value)
        return std::monostate{};
    const std::string &b = *value;
    const TFDDataType type = column.DataType();
    std::int64_t i = 0;
    if (FDValueToInt64(type, b, i))
        return i;
    switch (type) {
    case dtBoolean: {
        std::uint16_t v = 0;
        // Any non-zero word counts as true, although FDFieldToColumnValue writes 0xFFFF.
        return load(b, v) ? TFieldValue(v != 0) : TFieldValue();
    }
    case dtSingle: {
        float v = 0;
        return load(b, v) ? TFieldValue(static_cast<double>(v)) : TFieldValue();
    }
    case dtDouble: {
        double v = 0;
        return load(b, v) ? TFieldValue(v) : TFieldValue();
    }
    case dtExtended: {
        long double v = 0;
        return load(b, v) ? TFieldValue(static_cast<double>(v)) : TFieldValue();
    }
    case dtCurrency: {
        std::int64_t v = 0;
        return load(b, v) ? TFieldValue(TCurrency{v}) : TFieldValue();
    }
    case dtBCD:
    case dtFmtBCD: {
        TFDBcd v;
        return load(b, v) ? bcdValue(v) : TFieldValue();
    }
    case dtDateTime: {
        double v = 0;
        return load(b, v) ? TFieldValue(TDateTime(msecsToDateTime(v))) : TFieldValue();
    }
    case dtDateTimeStamp: {
        TFDSQLTimeStamp v;
        if (!load(b, v))
            return {};
        return TDateTime(EncodeDateTime(
            DateParts{v.Year, v.Month, v.Day, v.Hour, v.Minute, v.Second, static_cast<int>(v.Fractions)}));
    }
    case dtDate: {
        std::int32_t v = 0;
        // Stored dates are day numbers counted from 0001-01-01, so 693596 gives 2, which is
        // 1900-01-01.
        return load(b, v) ? TFieldValue(TDateTime(static_cast<double>(v - kDateDelta))) : TFieldValue();
    }
    case dtTime: {
        std::int32_t v = 0;
        // A time is stored as milliseconds since midnight: 43200000 gives 0.5, noon.
        return load(b, v) ? TFieldValue(TDateTime(v / kMSecsPerDay)) : TFieldValue();
    }
    case dtAnsiString:
    case dtWideString:
    case dtMemo:
    case dtWideMemo:
    case dtXML:
    case dtHMemo:
    case dtWideHMemo:
        return b;
    case dtGUID: {
        TGUID g;
        return load(b, g) ? TFieldValue(guidToText(g)) : TFieldValue();
    }
    // Intervals have no field value form of their own, so they leave as the raw bytes of the
    // record, the form in which FDFieldToColumnValue takes them back.
    case dtByteString:
    case dtBlob:
    case dtHBlob:
    case dtHBFile:
    case dtTimeIntervalFull:
    case dtTimeIntervalYM:
    case dtTimeIntervalDS:
        return TBytes(b.begin(), b.end());
    default:
        return std::monostate{};
    }
}

// Each column type accepts particular alternatives of the field value and does not parse or coerce
// others: text for an integer column throws EConvertError with the column's name. An empty field
// value is stored as NULL whatever the type.
TFDDatSValue FDFieldToColumnValue(const TFDDatSColumn &column, const TFieldValue &value) {
    if (std::holds_alternative<std::monostate>(value))
        return std::nullopt;
    const TFDDataType type = column.DataType();
    if (FDDataTypeIsInteger(type)) {
        if (const auto *i = as<std::int64_t>(value))
            return FDInt64ToValue(type, *i);
        notForColumn(column);
    }
    // get_if gives null unless the value holds that very alternative, so each pointer doubles as
    // the type test in the cases below. A case that finds no match breaks out to notForColumn at
    // the end.
    const auto *d = as<double>(value);
    const auto *dt = as<TDateTime>(value);
    const auto *s = as<std::string>(value);
    const auto *bytes = as<TBytes>(value);
    switch (type) {
    case dtBoolean:
        if (const auto *v = as<bool>(value))
            return bytesOf(static_cast<std::uint16_t>(*v ? 0xFFFF : 0));
        break;
    case dtSingle:
        if (d)
            return bytesOf(static_cast<float>(*d));
        break;
    case dtDouble:
        if (d)
            return bytesOf(*d);
        break;
    case dtExtended:
        if (d)
            return bytesOf(static_cast<long double>(*d));
        break;
    case dtCurrency:
        if (const auto *c = as<TCurrency>(value))
            return bytesOf(c->scaled);
        break;
    case dtBCD:
    case dtFmtBCD:
        // A decimal goes through its text and keeps its own number of decimals, while a double is
        // formatted to the column's scale.
        if (const auto *dec = as<TDecimal>(value))
            return bytesOf(textToBcd(dec->ToString()));
        if (d)
            return bytesOf(doubleToBcd(*d, column));
        break;
    case dtDateTime:
        if (dt)
            return bytesOf(dateTimeToMSecs(dt->value));
        break;
    case dtDateTimeStamp:
        if (dt) {
            const DateParts p = DecodeDateTime(dt->value);
            TFDSQLTimeStamp ts;
            ts.Year = static_cast<std::int16_t>(p.year);
            ts.Month = static_cast<std::uint16_t>(p.month);
            ts.Day = static_cast<std::uint16_t>(p.day);
            ts.Hour = static_cast<std::uint16_t>(p.hour);
            ts.Minute = static_cast<std::uint16_t>(p.minute);
            ts.Second = static_cast<std::uint16_t>(p.second);
            ts.Fractions = static_cast<std::uint32_t>(p.msec);
            return bytesOf(ts);
        }
        break;
    case dtDate:
        // The time of day is dropped: 2.75 is stored as 2 + 693594 = 693596.
        if (dt)
            return bytesOf(static_cast<std::int32_t>(static_cast<std::int64_t>(std::trunc(dt->value)) + kDateDelta));
        break;
    case dtTime:
        if (dt) {
            // Here the day is dropped and the magnitude of the fraction kept, so 2.75 and -2.75
            // both give 64800000 ms, 18:00.
            const double frac = std::fabs(dt->value - std::trunc(dt->value));
            return bytesOf(static_cast<std::int32_t>(std::llround(frac * kMSecsPerDay)));
        }
        break;
    case dtAnsiString:
    case dtWideString:
    case dtMemo:
    case dtWideMemo:
    case dtXML:
    case dtHMemo:
    case dtWideHMemo:
        if (s)
            return *s;
        if (bytes)
            return std::string(bytes->begin(), bytes->end());
        break;
    case dtGUID:
        if (s)
            return bytesOf(textToGuid(*s));
        break;
    case dtByteString:
    case dtBlob:
    case dtHBlob:
    case dtHBFile:
        if (bytes)
            return std::string(bytes->begin(), bytes->end());
        if (s)
            return *s;
        break;
    case dtTimeIntervalFull:
    case dtTimeIntervalYM:
    case dtTimeIntervalDS:
        // The length must match the interval record exactly, since the bytes are stored unchanged
        // and later read as that record.
        if (bytes && bytes->size() == sizeof(TFDSQLTimeInterval))
            return std::string(bytes->begin(), bytes->end());
        break;
    // Column types without a value form, such as the cursor and row references, store NULL instead
    // of throwing.
    default:
        return std::nullopt;
    }
    notForColumn(column);
}

// --- TFDCustomMemTable ---------------------------------------------------------------------

TFDCustomMemTable::TFDCustomMemTable() : manager_(std::make_unique<TFDDatSManager>()) {}

TFDCustomMemTable::~TFDCustomMemTable() = default;

// Creates the table on first use, so callers may rely on index 0 afterwards. The manager owns the
// result, and the reference ends when SetData replaces the manager.
TFDDatSTable &TFDCustomMemTable::Table() {
    if (manager_->Tables().Count() == 0)
        manager_->AddTable("Table");
    return manager_->Tables()[0];
}

void TFDCustomMemTable::SetCachedUpdates(bool value) {
    if (value == cachedUpdates_)
        return;
    // The test runs before either the flag or the manager is touched, so a refusal leaves both as
    // they were. Without a journal there would be nothing left to accept or reject the pending
    // changes from.
    if (!value && UpdatesPending())
        throw EDatabaseError("Cached updates cannot be switched off while changes are pending");
    cachedUpdates_ = value;
    manager_->SetUpdatesRegistry(value);
}

// Structure flows one of two ways. A table without columns gets them from the field definitions; a
// table that already has columns, for instance one handed in through SetData, overwrites the
// definitions instead.
void TFDCustomMemTable::InternalOpen() {
    TFDDatSTable &table = Table();
    if (table.Columns.Count() == 0) {
        const TFieldDefs &defs = static_cast<const TDataSet &>(*this).FieldDefs();
        for (int i = 0; i < defs.Count(); ++i) {
            auto col = std::make_unique<TFDDatSColumn>();
            col->Name = defs[i].Name;
            FDFieldTypeToColumn(defs[i].DataType, defs[i].Size, *col);
            if (!defs[i].Required)
                col->Attributes.include(caAllowNull);
            table.Columns.Add(std::move(col));
        }
    } else {
        TFieldDefs &defs = FieldDefs();
        defs.Clear();
        for (const auto &col : table.Columns) {
            const TFieldType ft = FDDataTypeToFieldType(*col);
            // Just the string and byte kinds pass on a size, limited to the int range because Size
            // is 64-bit; the others get 0.
            const bool sized = ft == ftString || ft == ftFixedChar || ft == ftWideString || ft == ftFixedWideChar ||
                               ft == ftBytes || ft == ftVarBytes;
            defs.Add(col->Name, ft, sized ? static_cast<int>(std::min<std::int64_t>(col->Size, INT32_MAX)) : 0);
        }
    }
    // The journal has to be there before the first post, because a table without one accepts its
    // changes as they are made and CancelUpdates could not undo them.
    if (cachedUpdates_)
        manager_->SetUpdatesRegistry(true);
    rebuildView();
}

// Keeps the table's row order and leaves out rows whose deletion is pending; those stay in the
// table until the change is accepted or rejected.
void TFDCustomMemTable::rebuildView() {
    view_.clear();
    if (manager_->Tables().Count() == 0)
        return;
    for (const auto &row : manager_->Tables()[0].Rows())
        if (row->RowState != rsDeleted)
            view_.push_back(row.get());
}

// A linear search by identifier, because positions shift when an earlier row is deleted while
// RowID stays with the row. The result is empty when the row is not in the view.
std::optional<std::size_t> TFDCustomMemTable::InternalFindRow(std::int64_t rowId) const {
    for (std::size_t i = 0; i < view_.size(); ++i)
        if (view_[i]->RowID == rowId)
            return i;
    return std::nullopt;
}

TFieldValue TFDCustomMemTable::InternalGetValue(std::size_t position, int field) const {
    const TFDDatSTable &table = manager_->Tables()[0];
    // A field index without a column reads as empty, whereas a bad position makes at() throw.
    if (field < 0 || field >= table.Columns.Count())
        return std::monostate{};
    return FDColumnValueToField(table.Columns[field], view_.at(position)->GetData(field));
}

std::size_t TFDCustomMemTable::InternalPost(std::optional<std::size_t> position,
                                            const std::vector<TFieldValue> &values) {
    TFDDatSTable &table = Table();
    // The shorter side limits the copy. Columns beyond the given values keep their old values in
    // an edit and stay NULL in a new row, unless the table generates them.
    const int width = std::min(table.Columns.Count(), static_cast<int>(values.size()));
    if (position) {
        TFDDatSRow &row = *view_.at(*position);
        // Values go into a proposed version first. If one fails to convert, CancelEdit drops that
        // version and the row keeps its earlier values, including the columns already set in this
        // loop.
        row.BeginEdit();
        try {
            for (int i = 0; i < width; ++i)
                row.SetData(i, FDFieldToColumnValue(table.Columns[i], values[static_cast<std::size_t>(i)]));
        } catch (...) {
            row.CancelEdit();
            throw;
        }
        row.EndEdit();
        return *position;
    }
    // The row stays detached until all values have converted, so an exception frees it and leaves
    // the table and the view unchanged.
    auto row = table.NewRow();
    for (int i = 0; i < width; ++i)
        row->SetData(i, FDFieldToColumnValue(table.Columns[i], values[static_cast<std::size_t>(i)]));
    // AddRow takes ownership, and the view keeps the address of the row in the table. That address
    // stays valid when the row list grows, since the list holds pointers to rows.
    view_.push_back(&table.AddRow(std::move(row)));
    return view_.size() - 1;
}

void TFDCustomMemTable::InternalDelete(std::size_t position) {
    TFDDatSRow *row = view_.at(position);
    // The entry leaves the view before Delete runs, because an inserted row leaves the table at
    // once and the pointer would dangle. Other rows live on as Deleted, hidden from the view.
    view_.erase(view_.begin() + static_cast<std::ptrdiff_t>(position));
    row->Delete();
}

// The view must be rebuilt before the cursor moves, as it may still point to rows that a rejection
// has removed. If the bookmarked row is gone, the cursor goes to the first row.
void TFDCustomMemTable::resync(const TBookmark &bookmark) {
    rebuildView();
    if (!Active())
        return;
    if (BookmarkValid(bookmark))
        GotoBookmark(bookmark);
    else
        First();
}

void TFDCustomMemTable::CommitUpdates() {
    // An open edit is posted first so that its values are part of what gets accepted.
    if (State() == TDataSetState::dsEdit || State() == TDataSetState::dsInsert)
        Post();
    // Accepting removes only rows the dataset no longer shows, so the view stays as it is.
    manager_->AcceptChanges();
}

void TFDCustomMemTable::CancelUpdates() {
    // The open edit is dropped first, and the bookmark is taken while the view still matches the
    // table. Rejecting removes inserted rows and brings deleted ones back, so the view is stale
    // until resync has run.
    Cancel();
    const TBookmark bookmark = GetBookmark();
    manager_->RejectChanges();
    resync(bookmark);
}

void TFDCustomMemTable::CreateDataSet() {
    Close();
    // Reset drops the columns as well as the rows, which makes InternalOpen build the table anew
    // from the field definitions.
    Table().Reset();
    Open();
}

// Takes ownership of the table set; null stands for an empty one. The old rows die with the old
// manager, so the dataset is closed and the view emptied before the swap.
void TFDCustomMemTable::SetData(std::unique_ptr<TFDDatSManager> data) {
    // Read before BeginLoad, which closes the dataset; a dataset that was closed stays closed
    // after the swap.
    const bool wasActive = Active();
    BeginLoad();
    view_.clear();
    manager_ = data ? std::move(data) : std::make_unique<TFDDatSManager>();
    if (cachedUpdates_)
        manager_->SetUpdatesRegistry(true);
    if (wasActive)
        Open();
}

// Leaves the dataset closed with no field definitions and no row pointers, while the manager and
// its rows remain until they are replaced.
void TFDCustomMemTable::BeginLoad() {
    Close();
    FieldDefs().Clear();
    view_.clear();
}

} // namespace qn
