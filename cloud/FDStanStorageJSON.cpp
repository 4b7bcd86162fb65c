/*
 * Writes and reads the table document as JSON on a memory stream. Writing keeps a stack of open
 * containers, which decides where a comma, a name or a "class" member is needed; members equal to
 * their default are left out. Reading runs one token at a time through NextToken, and the Test
 * methods look ahead and then put the position back. Only the next member is ever compared with
 * the name asked for, so members must be read in the order they were written; a missing one gives
 * the default.
 */
#include "cloud/FDStanStorageJSON.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

#include "cloud/FDStanError.h"
#include "platform/Exceptions.h"
#include "platform/text/Text.h"

namespace qn {
namespace {

// Bytes that go to the document as they are: printable ASCII (DEL included) but the three
// characters that are escaped.
constexpr std::array<bool, 256> makePlain() {
    std::array<bool, 256> t{};
    for (int c = 0x20; c < 0x80; ++c)
        t[static_cast<std::size_t>(c)] = c != '"' && c != '/' && c != '\\';
    return t;
}
constexpr std::array<bool, 256> kPlain = makePlain();

// Decides only where a number token ends. Text such as "1-2" is gathered whole and refused later,
// when it is converted.
constexpr std::array<bool, 256> makeNumberChar() {
    std::array<bool, 256> t{};
    for (char c : std::string_view("+-.0123456789Ee"))
        t[static_cast<unsigned char>(c)] = true;
    return t;
}
constexpr std::array<bool, 256> kNumberChar = makeNumberChar();

// String bytes in the document only: plain ASCII other than the quotation mark and backslash.
constexpr std::array<bool, 256> makeStringPlain() {
    std::array<bool, 256> t{};
    // Control characters count as plain here, so a raw line break inside a string is accepted on
    // reading although the writer escapes it.
    for (int c = 0; c < 0x80; ++c)
        t[static_cast<std::size_t>(c)] = c != '"' && c != '\\';
    return t;
}
constexpr std::array<bool, 256> kStringPlain = makeStringPlain();

const char kHexUpper[] = "0123456789ABCDEF";

// True for a UTF-8 continuation byte, bit pattern 10xxxxxx.
bool isCont(unsigned char c) { return (c & 0xC0) == 0x80; }

// Three-byte form of a unit from 0x800 to 0xFFFF, surrogate halves included: 0xFFFD becomes EF BF
// BD.
void appendUnit3(std::string &out, unsigned u) {
    out += static_cast<char>(0xE0 | (u >> 12));
    out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (u & 0x3F));
}

// The same bytes as appendUnit3, for a buffer in which the caller has already made room.
char *putUnit3(char *d, unsigned u) {
    *d++ = static_cast<char>(0xE0 | (u >> 12));
    *d++ = static_cast<char>(0x80 | ((u >> 6) & 0x3F));
    *d++ = static_cast<char>(0x80 | (u & 0x3F));
    return d;
}

// The document's escaping over UTF-16 units, written at d (room for six bytes per input byte);
// returns the end. Text is UTF-8 here, so well-formed one- to three-byte sequences are already
// in their document form; a four-byte character is split into its two surrogates of three
// bytes each. Malformed input becomes U+FFFD, as it would on the way to UTF-16.
char *putEscaped(char *d, std::string_view text) {
    // Read as unsigned: a signed byte from 0x80 up would be a negative index into kPlain.
    const auto *p = reinterpret_cast<const unsigned char *>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        // Plain bytes are copied a whole run at a time; the code below then handles one character
        // that needs attention.
        std::size_t run = i;
        while (run < n && kPlain[p[run]])
            ++run;
        if (run > i) {
            std::memcpy(d, p + i, run - i);
            d += run - i;
            i = run;
            if (i == n)
                break;
        }
        const unsigned char c = p[i];
        if (c < 0x80) {
            *d++ = '\\';
            switch (c) {
            case 0x08:
                *d++ = 'b';
                break;
            case 0x09:
                *d++ = 't';
                break;
            case 0x0A:
                *d++ = 'n';
                break;
            case 0x0C:
                *d++ = 'f';
                break;
            case 0x0D:
                *d++ = 'r';
                break;
            case '"':
            case '/':
            case '\\':
                *d++ = static_cast<char>(c);
                break;
            default: // the other controls, U+0000 included: a NUL must not cut the text short
                *d++ = 'u';
                *d++ = '0';
                *d++ = '0';
                *d++ = kHexUpper[c >> 4];
                *d++ = kHexUpper[c & 0xF];
                break;
            }
            ++i;
        } else if (c >= 0xC2 && c <= 0xDF && i + 1 < n && isCont(p[i + 1])) {
            *d++ = static_cast<char>(c);
            *d++ = static_cast<char>(p[i + 1]);
            // Lead bytes 0xC0 and 0xC1 could only start an overlong form, so they do not come here
            // but become U+FFFD.
            i += 2;
        } else if ((c & 0xF0) == 0xE0 && i + 2 < n && isCont(p[i + 1]) && isCont(p[i + 2]) &&
                   (c != 0xE0 || p[i + 1] >= 0xA0)) {
            // Overlong forms, 0xE0 followed by a byte below 0xA0, were kept out by the condition.
            // A surrogate half already in three-byte form passes unchanged.
            std::memcpy(d, p + i, 3);
            d += 3;
            i += 3;
        } else if (c >= 0xF0 && c <= 0xF4 && i + 3 < n && isCont(p[i + 1]) && isCont(p[i + 2]) && isCont(p[i + 3])) {
            // F0 9F 98 80 gives 0x1F000 | 0x600 = U+1F600.
            const unsigned cp =
                (c & 0x07u) << 18 | (p[i + 1] & 0x3Fu) << 12 | (p[i + 2] & 0x3Fu) << 6 | (p[i + 3] & 0x3Fu);
            // Overlong, or beyond the last code point. Only the lead byte is skipped, so the bytes
            // after it are replaced one by one: F4 90 80 80 gives four U+FFFD.
            if (cp < 0x10000 || cp > 0x10FFFF) {
                d = putUnit3(d, 0xFFFD);
                ++i;
                continue;
            }
            // For U+1F600 the remainder is 0xF600: its upper part 0x3D gives D83D, its lower ten
            // bits 0x200 give DE00. Four bytes in become six bytes out, within the room allowed.
            d = putUnit3(d, 0xD800 + ((cp - 0x10000) >> 10));
            d = putUnit3(d, 0xDC00 + ((cp - 0x10000) & 0x3FF));
            i += 4;
        } else {
            d = putUnit3(d, 0xFFFD);
            ++i;
        }
    }
    return d;
}

// Appends at the end of out: an optional separator, the quoted name, ":" and the value, quoted
// and escaped or as it stands. The string is sized once for the worst case and cut back.
void appendMember(std::string &out, bool separator, std::string_view name, std::string_view value, bool quoted) {
    const std::size_t old = out.size();
    // Room for the separator, the name at six bytes per byte, two quotes and a colon, then the
    // value. Name ID with the unquoted value 7 reserves 1 + 12 + 3 + 1 = 17 bytes and uses 7.
    // Neither view may point into out, as the resize can move its memory.
    out.resize(old + 1 + 6 * name.size() + 3 + (quoted ? 6 * value.size() + 2 : value.size()));
    char *const base = out.data();
    char *d = base + old;
    if (separator)
        *d++ = ',';
    *d++ = '"';
    d = putEscaped(d, name);
    *d++ = '"';
    *d++ = ':';
    if (quoted) {
        *d++ = '"';
        d = putEscaped(d, value);
        *d++ = '"';
    } else {
        // Copied without a check, so the caller must pass text that is already valid JSON, such as
        // a number or true.
        std::memcpy(d, value.data(), value.size());
        d += value.size();
    }
    out.resize(static_cast<std::size_t>(d - base));
}

void appendEscaped(std::string &out, std::string_view text, bool quoted) {
    const std::size_t old = out.size();
    // The two extra bytes are for the quotes and are reserved even when none are written.
    out.resize(old + 6 * text.size() + 2);
    char *const base = out.data();
    char *d = base + old;
    if (quoted)
        *d++ = '"';
    d = putEscaped(d, text);
    if (quoted)
        *d++ = '"';
    out.resize(static_cast<std::size_t>(d - base));
}

// Collects UTF-16 units as UTF-8, joining surrogate pairs into one character.
class UnitSink {
  public:
    explicit UnitSink(std::string &out) : out_(out) {}
    void unit(unsigned u) {
        // A high half is waiting. D83D followed by DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
        // U+1F600.
        if (high_) {
            if (u >= 0xDC00 && u <= 0xDFFF) {
                AppendUtf8(out_, 0x10000 + ((high_ - 0xD800) << 10) + (u - 0xDC00));
                high_ = 0;
                return;
            }
            // No low half followed: the waiting one is written alone, and the new unit is then
            // treated like any other.
            flush();
        }
        if (u >= 0xD800 && u <= 0xDBFF)
            high_ = u;
        else if (u < 0x80)
            out_ += static_cast<char>(u);
        else if (u < 0x800) {
            out_ += static_cast<char>(0xC0 | (u >> 6));
            out_ += static_cast<char>(0x80 | (u & 0x3F));
        } else
            appendUnit3(out_, u);
    }
    // Must run before bytes are appended to the string directly and at the end of the text;
    // otherwise a waiting half would land behind them or be lost.
    void flush() {
        if (high_)
            appendUnit3(out_, high_);
        high_ = 0;
    }
    std::string &out() { return out_; }

  private:
    std::string &out_;
    // The high half waiting for its partner; 0 means none, which no surrogate can be.
    unsigned high_ = 0;
};

// The whole text must be a number that fits T: "12.5", "1E3" and an overflow all give false. The
// value counts only when the result is true.
template <class T> bool parseDecimal(std::string_view text, T &value) {
    if (text.empty())
        return false;
    const char *b = text.data();
    const char *e = b + text.size();
    // from_chars takes no plus sign, so one is skipped here; a second sign after it is refused.
    if (*b == '+') {
        ++b;
        if (b == e || *b == '-' || *b == '+')
            return false;
    }
    auto r = std::from_chars(b, e, value, 10);
    return r.ec == std::errc() && r.ptr == e;
}

} // namespace

TFDJSONStorage::~TFDJSONStorage() {
    // Closed here and not in the base class, because Close calls this class's DoClose, which is
    // out of reach once this part is destroyed. If a document is still being written, its closing
    // brackets go out now, so the stream must still exist.
    try {
        Close();
    } catch (...) {
    }
}

// --- Opening and closing -------------------------------------------------------------------

void TFDJSONStorage::DoOpen(std::string_view fileName) {
    if (FMode == smWrite) {
        // The stack is emptied by its index alone; its memory is kept for the next document.
        FStackIndex = -1;
        FDirectWriting = fileName == FDStorageFragmentName;
        if (FDirectWriting) {
            WriteObjectBegin("", osFlatArray);
        } else {
            // The envelope is {"FDBS":{"Version":15 and so on. The outer brace is not put on the
            // stack, so FDBS is written at index -1, without a comma.
            PutChar('{');
            WriteObjectBegin("FDBS", osObject);
            // Open refuses versions below 11, so the default of -1 never matches and the version
            // is always written.
            WriteInteger("Version", FStreamVersion, -1);
        }
        return;
    }
    // Points straight into the stream's bytes; any change to them before Close could leave it
    // dangling.
    FReader = reinterpret_cast<const unsigned char *>(FStream->bytes().data());
    FReaderTop = FStream->size();
    // Reading starts at the stream's current position, so a document may stand behind other data.
    FReaderCur = std::min(FStream->position, FReaderTop);
    FToken = jtEOF;
    FTokenString.clear();
    // A text remembered from an earlier document could otherwise match the same position in this
    // one.
    FCacheValid = false;
    // Skips a UTF-8 byte order mark.
    if (FReaderTop - FReaderCur >= 3 && FReader[FReaderCur] == 0xEF && FReader[FReaderCur + 1] == 0xBB &&
        FReader[FReaderCur + 2] == 0xBF)
        FReaderCur += 3;
    NextToken();
    if (FToken != jtObjBegin)
        ErrInvalidFormat();
    // Without an FDBS envelope the reader stays just inside the outer brace, and the version set
    // by Open is kept.
    if (TestObject("FDBS")) {
        ReadObjectBegin("FDBS", osObject);
        FStreamVersion = ReadInteger("Version", FDStorageCurrentVersion);
    }
}

void TFDJSONStorage::DoClose() {
    if (FMode == smWrite) {
        if (FDirectWriting) {
            // The end calls mirror DoOpen in reverse order, so all other objects must be closed by
            // now.
            WriteObjectEnd("", osFlatArray);
        } else {
            WriteObjectEnd("FDBS", osObject);
            PutChar('}');
        }
    } else {
        // What follows the last object read is not examined.
        FStream->position = FReaderCur;
        // The stream may change after closing, so the pointer into its bytes is given up.
        FReader = nullptr;
        FReaderTop = FReaderCur = 0;
        FCacheValid = false;
    }
}

// --- Writing -------------------------------------------------------------------------------

void TFDJSONStorage::Put(std::string_view bytes) {
    std::string &s = FStream->bytes();
    std::size_t &pos = FStream->position;
    if (pos == s.size()) {
        s.append(bytes);
    } else {
        // A position beyond the end leaves a gap, which resize fills with NUL bytes.
        if (pos > s.size())
            s.resize(pos);
        if (pos + bytes.size() > s.size())
            s.resize(pos + bytes.size());
        std::memcpy(s.data() + pos, bytes.data(), bytes.size());
    }
    pos += bytes.size();
}

void TFDJSONStorage::PutChar(char c) {
    std::string &s = FStream->bytes();
    if (FStream->position == s.size()) {
        s += c;
        ++FStream->position;
    } else {
        Put(std::string_view(&c, 1));
    }
}

void TFDJSONStorage::AddToStack(bool first, TFDStorageObjectStyle style) {
    // Starts with 16 levels and doubles when full. Entries above the index are leftovers and are
    // overwritten here.
    if (FStack.empty())
        FStack.resize(16);
    if (static_cast<std::size_t>(FStackIndex + 1) >= FStack.size())
        FStack.resize(FStack.size() * 2);
    ++FStackIndex;
    FStack[static_cast<std::size_t>(FStackIndex)] = {first, style};
}

void TFDJSONStorage::RemFromStack() {
    if (FStackIndex >= 0)
        --FStackIndex;
}

// Called before anything is added to a container: the first item clears the flag, later ones write
// a comma.
void TFDJSONStorage::WritePairSep() {
    if (FStackIndex >= 0) {
        auto &top = FStack[static_cast<std::size_t>(FStackIndex)];
        if (top.FFirst)
            top.FFirst = false;
        else
            PutChar(',');
    }
    // Two spaces for each open level: none at index -1, two at index 0.
    if (FFormat) {
        PutChar('\n');
        Put(std::string(static_cast<std::size_t>(2 * (FStackIndex + 1)), ' '));
    }
}

void TFDJSONStorage::WriteStringBase(std::string_view text, bool quoted) {
    std::string &s = FStream->bytes();
    // At the end of the stream the text is escaped in place. Elsewhere it goes through FBuff,
    // because appendEscaped can only extend a string at its end.
    if (FStream->position == s.size()) {
        appendEscaped(s, text, quoted);
        FStream->position = s.size();
    } else {
        FBuff.clear();
        appendEscaped(FBuff, text, quoted);
        Put(FBuff);
    }
}

void TFDJSONStorage::AddAttribute(std::string_view name, std::string_view text, bool quoted) {
    std::string &out = FStream->bytes();
    if (!FFormat && FStream->position == out.size()) {
        // Sequential compact writing, the usual case: straight onto the end of the stream.
        bool separator = false;
        if (FStackIndex >= 0) {
            auto &top = FStack[static_cast<std::size_t>(FStackIndex)];
            separator = !top.FFirst;
            top.FFirst = false;
        }
        appendMember(out, separator, name, text, quoted);
        FStream->position = out.size();
        return;
    }
    // Pretty printing, or writing somewhere other than the end: the same member is put together in
    // steps that respect the position and add the line break.
    WritePairSep();
    WriteStringBase(name, true);
    PutChar(':');
    if (quoted)
        WriteStringBase(text, true);
    else
        Put(text);
}

void TFDJSONStorage::WriteObjectBegin(std::string_view name, TFDStorageObjectStyle style) {
    WritePairSep();
    TFDStorageObjectStyle parent;
    // With nothing open, only the unnamed array of a fragment goes without a name; FDBS is written
    // as a member of the outer brace.
    if (FStackIndex >= 0)
        parent = FStack[static_cast<std::size_t>(FStackIndex)].FStyle;
    else
        parent = FDirectWriting && name.empty() ? osFlatArray : osObject;
    const char open = style == osObject ? '{' : '[';
    bool first = true;
    if (parent == osObject) {
        WriteStringBase(name, true);
        PutChar(':');
        PutChar(open);
    } else if (parent == osTypedArray && style == osObject) {
        // An object in a typed array carries its name as its first member, {"class":"Column",
        // which InternalReadObject reads back.
        PutChar('{');
        WriteStringBase("class", true);
        PutChar(':');
        WriteStringBase(name, true);
        // The class member is already there, so the next one needs a comma.
        first = false;
    } else {
        // Items of a flat array, and arrays inside a typed array, have no place for a name, so it
        // is dropped.
        PutChar(open);
    }
    AddToStack(first, style);
}

void TFDJSONStorage::WriteObjectEnd(std::string_view, TFDStorageObjectStyle style) {
    // The bracket follows the style passed in, not the stack, so it must be the style given to
    // WriteObjectBegin.
    PutChar(style == osObject ? '}' : ']');
    RemFromStack();
}

// Like the other write methods, leaves out a value equal to the default. The reader gets it back
// only by passing the same default.
void TFDJSONStorage::WriteBoolean(std::string_view name, bool value, bool def) {
    if (value != def)
        AddAttribute(name, value ? "true" : "false", false);
}

void TFDJSONStorage::WriteDate(std::string_view name, TDateTime value, TDateTime def) {
    if (value.value == def.value)
        return;
    TFDSQLTimeStamp ts = FDMSecs2SQLTimeStamp(FDDateTime2MSecs(value.value));
    AddAttribute(name, FDDateTimeStamp2Str(ts), true);
}

void TFDJSONStorage::WriteFloat(std::string_view name, double value, double def) {
    if (!std::isfinite(value))
        FDFloat2Str(value); // raises: the document has no text for it
    // Differences below 1e-14 count as equal to the default. A default that is not finite matches
    // nothing, so the value is then always written.
    if (std::isfinite(def) && std::fabs(value - def) < 1e-14)
        return;
    AddAttribute(name, FDFloat2Str(value), false);
}

void TFDJSONStorage::WriteInteger(std::string_view name, std::int32_t value, std::int32_t def) {
    if (value == def)
        return;
    // The longest text, -2147483648, has 11 characters. to_chars adds no NUL, so the length comes
    // from the returned pointer.
    char buf[16];
    auto r = std::to_chars(buf, buf + sizeof buf, value);
    AddAttribute(name, std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)), false);
}

void TFDJSONStorage::WriteLongWord(std::string_view name, std::uint32_t value, std::uint32_t def) {
    if (value == def)
        return;
    char buf[16];
    auto r = std::to_chars(buf, buf + sizeof buf, value);
    AddAttribute(name, std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)), false);
}

void TFDJSONStorage::WriteInt64(std::string_view name, std::int64_t value, std::int64_t def) {
    if (value == def)
        return;
    // The longest text, -9223372036854775808, has 20 characters.
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, value);
    AddAttribute(name, std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)), false);
}

void TFDJSONStorage::WriteAnsiString(std::string_view name, std::string_view value, std::string_view def) {
    WriteString(name, value, def);
}

void TFDJSONStorage::WriteString(std::string_view name, std::string_view value, std::string_view def) {
    if (value != def)
        AddAttribute(name, value, true);
}

void TFDJSONStorage::WriteEnum(std::string_view name, const TypeInfo &type, int value, int def) {
    // A value outside the enumeration raises in EnumText, before anything is written.
    if (value != def)
        AddAttribute(name, EnumText(type, value), true);
}

void TFDJSONStorage::WriteValue(std::string_view name, int, TFDDataType type, const void *buffer,
                                std::uint32_t length) {
    if (!buffer)
        return;
    bool quoted = false;
    // A value without text is left out like a null buffer, and ReadValue then reports it as NULL.
    if (!FDValueToText(type, buffer, length, FValueText, quoted))
        return;
    AddAttribute(name, FValueText, quoted);
}

// --- Reading -------------------------------------------------------------------------------

void TFDJSONStorage::ErrInvalidFormat() const { FDException(er_FD_StanInvalidJSON, {std::to_string(GetReadPos())}); }

// Keeps the position within 0 and the end of the data, whatever the bookmark holds.
void TFDJSONStorage::SetReadPos(std::int64_t pos) {
    FReaderCur = pos < 0 ? 0 : std::min(static_cast<std::size_t>(pos), FReaderTop);
}

// The first letter is already consumed. What follows the word is not examined here; in "trueX" the
// X fails as the next token.
void TFDJSONStorage::ReadLiteral(std::string_view rest) {
    for (char expected : rest) {
        if (FReaderCur >= FReaderTop)
            ErrInvalidFormat();
        if (FReader[FReaderCur++] != static_cast<unsigned char>(expected))
            ErrInvalidFormat();
    }
}

// Moves past one token and leaves its kind in FToken. Strings and numbers also replace
// FTokenString; other tokens leave the old text there. The end of the data is a token of its own
// and not an error, so callers must check for it.
void TFDJSONStorage::NextToken() {
    // Member matching looks at the same next token again and again (every absent member and
    // NULL value does); a long string is decoded once, not once per look.
    const std::size_t callPos = FReaderCur;
    // The text needs no copy: FTokenString changes only together with the remembered position, or
    // after the cache has been marked invalid.
    if (FCacheValid && callPos == FCacheStart) {
        FReaderCur = FCacheEnd;
        FToken = FCacheToken;
        return;
    }
    for (;;) {
        if (FReaderCur >= FReaderTop) {
            FToken = jtEOF;
            return;
        }
        const unsigned char c = FReader[FReaderCur++];
        switch (c) {
        case ' ':
        case '\t':
        case '\n':
        case '\r':
            while (FReaderCur < FReaderTop) {
                unsigned char w = FReader[FReaderCur];
                if (w != ' ' && w != '\t' && w != '\n' && w != '\r')
                    break;
                ++FReaderCur;
            }
            if (FReaderCur >= FReaderTop) {
                FToken = jtEOF;
                return;
            }
            // A NUL after white space ends the document like the end of the data. Straight after
            // another token it reaches the default branch and raises.
            if (FReader[FReaderCur] == 0) {
                ++FReaderCur;
                FToken = jtEOF;
                return;
            }
            continue;
        case ',':
            FToken = jtPairSep;
            return;
        case ':':
            FToken = jtValSep;
            return;
        case '{':
            FToken = jtObjBegin;
            return;
        case '}':
            FToken = jtObjEnd;
            return;
        case '[':
            FToken = jtArrBegin;
            return;
        case ']':
            FToken = jtArrEnd;
            return;
        case 't':
            ReadLiteral("rue");
            FToken = jtTrue;
            return;
        case 'f':
            ReadLiteral("alse");
            FToken = jtFalse;
            return;
        case 'n':
            ReadLiteral("ull");
            FToken = jtNull;
            return;
        case '"':
            // Invalidated first: if the string turns out broken, the old position must not match
            // the half-read text.
            FCacheValid = false;
            FTokenString.clear();
            ReadStringToken();
            FToken = jtString;
            RememberText(callPos);
            return;
        default:
            if (kNumberChar[c]) {
                // The first character is already consumed, hence the step back.
                const std::size_t start = FReaderCur - 1;
                while (FReaderCur < FReaderTop && kNumberChar[FReader[FReaderCur]])
                    ++FReaderCur;
                FTokenString.assign(reinterpret_cast<const char *>(FReader + start), FReaderCur - start);
                FToken = jtNumber;
                RememberText(callPos);
                return;
            }
            ErrInvalidFormat();
        }
    }
}

// Call only after FToken is set and the position is behind the token, since both are stored. The
// start is the position before any white space, where the next look will begin.
void TFDJSONStorage::RememberText(std::size_t callPos) {
    FCacheValid = true;
    FCacheStart = callPos;
    FCacheEnd = FReaderCur;
    FCacheToken = FToken;
}

const std::string &TFDJSONStorage::TokenText() const {
    static const std::string empty;
    // After a bracket or a literal FTokenString still holds an older text, which must not be taken
    // for this token's.
    return FToken == jtString || FToken == jtNumber ? FTokenString : empty;
}

void TFDJSONStorage::ReadStringToken() {
    // Entered behind the opening quote, left behind the closing one. The sink appends to
    // FTokenString, which NextToken has just cleared.
    UnitSink sink(FTokenString);
    // Data that ends inside a string is an error, unlike an end between tokens.
    auto next = [&]() -> unsigned char {
        if (FReaderCur >= FReaderTop)
            ErrInvalidFormat();
        return FReader[FReaderCur++];
    };
    // Returns the six payload bits of a continuation byte.
    auto cont = [&]() -> unsigned {
        unsigned char b = next();
        if (!isCont(b))
            ErrInvalidFormat();
        return b & 0x3Fu;
    };
    for (;;) {
        std::size_t run = FReaderCur;
        while (run < FReaderTop && kStringPlain[FReader[run]])
            ++run;
        if (run > FReaderCur) {
            // The run bypasses the sink, so a surrogate half still waiting has to go out before
            // it.
            sink.flush();
            FTokenString.append(reinterpret_cast<const char *>(FReader + FReaderCur), run - FReaderCur);
            FReaderCur = run;
        }
        const unsigned char c = next();
        if (c == '"') {
            sink.flush();
            return;
        }
        if (c == '\\') {
            const unsigned char e = next();
            switch (e) {
            case '"':
            case '\\':
            case '/':
                sink.unit(e);
                break;
            case 'b':
                sink.unit(0x08);
                break;
            case 'f':
                sink.unit(0x0C);
                break;
            case 'n':
                sink.unit(0x0A);
                break;
            case 'r':
                sink.unit(0x0D);
                break;
            case 't':
                sink.unit(0x09);
                break;
            case 'u': {
                unsigned u = 0;
                for (int k = 0; k < 4; ++k) {
                    const unsigned char h = next();
                    unsigned d;
                    if (h >= '0' && h <= '9')
                        d = h - '0';
                    else if (h >= 'A' && h <= 'F')
                        d = h - 'A' + 10u;
                    else if (h >= 'a' && h <= 'f')
                        d = h - 'a' + 10u;
                    else
                        ErrInvalidFormat();
                    // Four bits per digit: 00E9 passes through 0, 0, 0xE and ends at 0xE9.
                    u = u << 4 | d;
                }
                sink.unit(u);
                break;
            }
            default:
                ErrInvalidFormat();
            }
        } else if ((c & 0xF8) == 0xF0) {
            // Standard four-byte form from other producers: the same character as a pair.
            unsigned cp = (c & 0x07u) << 18;
            cp |= cont() << 12;
            cp |= cont() << 6;
            cp |= cont();
            if (cp > 0x10FFFF)
                ErrInvalidFormat();
            // A value that fits one unit must not be split: the subtraction below would wrap
            // around.
            if (cp < 0x10000) {
                sink.unit(cp);
            } else {
                sink.unit(0xD800 + ((cp - 0x10000) >> 10));
                sink.unit(0xDC00 + ((cp - 0x10000) & 0x3FF));
            }
        } else if (c & 0x20) {
            // Three-byte form, which the writer also uses for surrogate halves: ED A0 BD ED B8 80
            // arrives as D83D and DE00 and is joined by the sink.
            unsigned u = (c & 0x0Fu) << 12;
            u |= cont() << 6;
            u |= cont();
            sink.unit(u);
        } else {
            // Two-byte form: C3 A9 gives 3 << 6 | 0x29 = 0xE9.
            unsigned u = (c & 0x1Fu) << 6;
            u |= cont();
            sink.unit(u);
        }
    }
}

// Looks at the next member name only, past a comma if there is one. The position moves even when
// the name differs, so the callers put it back.
bool TFDJSONStorage::InternalReadProperty(std::string_view name) {
    NextToken();
    if (FToken == jtPairSep)
        NextToken();
    return FToken == jtString && SameText(FTokenString, name);
}

void TFDJSONStorage::InternalReadPropertyValue() {
    // Expects the position right behind a member name and leaves the first token of the value in
    // FToken.
    NextToken();
    if (FToken != jtValSep)
        ErrInvalidFormat();
    NextToken();
}

bool TFDJSONStorage::TestProperty(std::string_view name) {
    const std::size_t pos = FReaderCur;
    const bool found = InternalReadProperty(name);
    // Only the position is put back; FToken and the token text still describe what was looked at.
    FReaderCur = pos;
    return found;
}

bool TFDJSONStorage::TestAndReadProperty(std::string_view name) {
    const std::size_t pos = FReaderCur;
    const bool found = InternalReadProperty(name);
    // When found, the position stays before the colon, so InternalReadPropertyValue must follow.
    if (!found)
        FReaderCur = pos;
    return found;
}

// Accepts three beginnings: {"class":"X" gives the name X, a bare bracket gives an empty name, and
// "X": before a bracket gives X. The position moves on failure as well, so testing callers must
// restore it.
bool TFDJSONStorage::InternalReadObject(std::string &name) {
    name.clear();
    NextToken();
    if (FToken == jtPairSep)
        NextToken();
    switch (FToken) {
    case jtObjBegin: {
        const std::size_t afterBrace = FReaderCur;
        NextToken();
        if (FToken == jtString && SameText(FTokenString, "class")) {
            NextToken();
            if (FToken != jtValSep)
                return false;
            NextToken();
            if (FToken != jtString)
                return false;
            name = FTokenString;
            return true;
        }
        // The first member was only looked at; it must still be there for the object's own
        // reading.
        FReaderCur = afterBrace;
        FToken = jtObjBegin;
        return true;
    }
    case jtArrBegin:
        return true;
    case jtString:
        name = FTokenString;
        NextToken();
        if (FToken != jtValSep)
            return false;
        NextToken();
        // A named object is not searched for a "class" member; one standing there is left for the
        // caller to read.
        return FToken == jtObjBegin || FToken == jtArrBegin;
    default:
        return false;
    }
}

std::string TFDJSONStorage::ReadObjectBegin(std::string_view name, TFDStorageObjectStyle) {
    std::string found;
    if (!InternalReadObject(found))
        FDException(er_FD_StanCantReadObject, {"<unknown>"});
    // Names are compared only when both are present: an empty request takes any object, and an
    // unnamed array item satisfies any request.
    if (!name.empty() && !found.empty() && !SameText(name, found))
        FDException(er_FD_StanCantReadObject, {std::string(name)});
    return found;
}

void TFDJSONStorage::ReadObjectEnd(std::string_view, TFDStorageObjectStyle) {
    // Either closing bracket will do, but nothing may stand before it: a member that was not read
    // raises here.
    NextToken();
    if (FToken != jtObjEnd && FToken != jtArrEnd)
        ErrInvalidFormat();
}

bool TFDJSONStorage::IsObjectEnd(std::string_view) {
    const std::size_t pos = FReaderCur;
    NextToken();
    // The end of the data does not count as an object's end, so a loop over items gets false there
    // and fails in its next read.
    const bool end = FToken == jtObjEnd || FToken == jtArrEnd;
    FReaderCur = pos;
    return end;
}

bool TFDJSONStorage::TestObject(std::string_view name) {
    const std::size_t pos = FReaderCur;
    std::string found;
    const bool ok = InternalReadObject(found) && SameText(found, name);
    FReaderCur = pos;
    return ok;
}

bool TFDJSONStorage::TestAndReadObjectBegin(std::string_view name, TFDStorageObjectStyle) {
    const std::size_t pos = FReaderCur;
    std::string found;
    // An unnamed item is compared by its empty name, so it does not match a name that was asked
    // for.
    const bool ok = InternalReadObject(found) && SameText(found, name);
    if (!ok)
        FReaderCur = pos;
    return ok;
}

bool TFDJSONStorage::ReadBoolean(std::string_view name, bool def) {
    if (!TestAndReadProperty(name))
        return def;
    InternalReadPropertyValue();
    switch (FToken) {
    case jtTrue:
        return true;
    case jtFalse:
        return false;
    // An explicit null is treated like a missing member.
    case jtNull:
        return def;
    default:
        ErrInvalidFormat();
    }
}

// T sets the range: 3000000000 is read by ReadLongWord but raises in ReadInteger. A token that is
// no number is a format error with its position, while a number that does not convert raises
// EConvertError.
template <class T> T TFDJSONStorage::ReadIntegral(std::string_view name, T def) {
    if (!TestAndReadProperty(name))
        return def;
    InternalReadPropertyValue();
    if (FToken == jtNull)
        return def;
    if (FToken != jtNumber)
        ErrInvalidFormat();
    T value{};
    if (!parseDecimal(FTokenString, value))
        throw EConvertError("'" + FTokenString + "' is not a valid integer value");
    return value;
}

std::int32_t TFDJSONStorage::ReadInteger(std::string_view name, std::int32_t def) { return ReadIntegral(name, def); }

std::uint32_t TFDJSONStorage::ReadLongWord(std::string_view name, std::uint32_t def) { return ReadIntegral(name, def); }

std::int64_t TFDJSONStorage::ReadInt64(std::string_view name, std::int64_t def) { return ReadIntegral(name, def); }

double TFDJSONStorage::ReadFloat(std::string_view name, double def) {
    if (!TestAndReadProperty(name))
        return def;
    InternalReadPropertyValue();
    if (FToken == jtNull)
        return def;
    if (FToken != jtNumber)
        ErrInvalidFormat();
    double v;
    FDStr2Float(FTokenString, &v, 8);
    return v;
}

std::string TFDJSONStorage::ReadString(std::string_view name, std::string_view def) {
    if (!TestAndReadProperty(name))
        return std::string(def);
    InternalReadPropertyValue();
    if (FToken == jtNull)
        return std::string(def);
    if (FToken != jtString)
        ErrInvalidFormat();
    // Returned as a copy, because the next string or number token overwrites FTokenString.
    return FTokenString;
}

std::string TFDJSONStorage::ReadAnsiString(std::string_view name, std::string_view def) {
    return ReadString(name, def);
}

TDateTime TFDJSONStorage::ReadDate(std::string_view name, TDateTime def) {
    if (!TestAndReadProperty(name))
        return def;
    InternalReadPropertyValue();
    if (FToken == jtNull)
        return def;
    if (FToken != jtString)
        ErrInvalidFormat();
    const std::string &t = FTokenString;
    // The fields stand at fixed places: year 0-3, month 4-5, day 6-7, hour 9-10, minute 11-12,
    // second 13-14. Character 8 is skipped unread and anything from 15 on is ignored.
    if (t.size() < 15)
        throw EConvertError("'" + t + "' is not a valid date and time");
    auto field = [&](std::size_t pos, std::size_t len) {
        int v = 0;
        if (!parseDecimal(std::string_view(t).substr(pos, len), v))
            throw EConvertError("'" + t.substr(pos, len) + "' is not a valid integer value");
        return v;
    };
    const double date = EncodeDate(field(0, 4), field(4, 2), field(6, 2));
    const double time = EncodeTime(field(9, 2), field(11, 2), field(13, 2), 0);
    // In a TDateTime the fraction counts away from zero: day 2 at six o'clock is 2.25, day -1 at
    // six o'clock is -1.25.
    return TDateTime(date >= 0 ? date + time : date - time);
}

int TFDJSONStorage::ReadEnum(std::string_view name, const TypeInfo &type, int def) {
    // Checked before reading, because the default's name supplies both the prefix and the text
    // used for a missing member.
    if (def < 0 || static_cast<std::size_t>(def) >= type.enumNames.size())
        throw EArgumentException("Value " + std::to_string(def) + " is not a member of " + type.name);
    const std::string &defName = type.enumNames[static_cast<std::size_t>(def)];
    // With siMeta as default the prefix is "si" and the default text "Meta"; a document text of
    // "Data" then matches siData and returns 1.
    const std::string_view prefix = std::string_view(defName).substr(0, 2);
    const std::string text = ReadString(name, std::string_view(defName).substr(prefix.size()));
    for (std::size_t i = 0; i < type.enumNames.size(); ++i) {
        std::string_view n = type.enumNames[i];
        if (n.size() == prefix.size() + text.size() && SameText(n.substr(0, prefix.size()), prefix) &&
            SameText(n.substr(prefix.size()), text))
            return static_cast<int>(i);
    }
    // A name this program does not know would otherwise become a value out of range.
    ErrInvalidFormat();
}

bool TFDJSONStorage::ReadValue(std::string_view name, int, TFDDataType type, const void *&buffer,
                               std::uint32_t &length) {
    // Set first, so that each return of false leaves a null buffer and a length of 0.
    buffer = nullptr;
    length = 0;
    if (!TestAndReadProperty(name))
        return false;
    InternalReadPropertyValue();
    switch (FToken) {
    case jtNull:
        return false;
    case jtString:
    case jtNumber:
    case jtTrue:
    case jtFalse:
        break;
    default:
        // A bracket or separator in place of a value is a broken document, not an empty value.
        ErrInvalidFormat();
    }
    if (FResOpts && FResOpts->NullWhenUnreadable.contains(name)) {
        // The whole value is read already: the document goes on after it.
        try {
            // TokenText is empty for true and false, so a boolean travels in the separate
            // argument.
            FDTextToValue(type, TokenText(), FToken == jtTrue, FValue, buffer, length);
        } catch (const EConvertError &) {
            // The conversion may have set these before it failed.
            buffer = nullptr;
            length = 0;
            return false;
        } catch (const EFDException &e) {
            // Only the range error, code 43, becomes NULL; other coded errors still stop the load.
            if (e.GetFDCode() != er_FD_StanDataTypeRange)
                throw;
            buffer = nullptr;
            length = 0;
            return false;
        }
        return true;
    }
    FDTextToValue(type, TokenText(), FToken == jtTrue, FValue, buffer, length);
    return true;
}

// --- Bookmarks -----------------------------------------------------------------------------

std::unique_ptr<TFDStorageBookmark> TFDJSONStorage::GetBookmark() {
    auto b = std::make_unique<TFDJSONStorageBmk>();
    // The reading position when loading, the stream's position when saving.
    b->FPos = FMode == smRead ? GetReadPos() : static_cast<std::int64_t>(FStream ? FStream->position : 0);
    b->FToken = FToken;
    // Copied, since FTokenString changes with the next token.
    b->FTokenString = TokenText();
    return b;
}

void TFDJSONStorage::SetBookmark(const TFDStorageBookmark &bookmark) {
    // A bookmark of another storage class raises std::bad_cast.
    auto &b = dynamic_cast<const TFDJSONStorageBmk &>(bookmark);
    if (FMode == smRead)
        SetReadPos(b.FPos);
    else if (FStream)
        FStream->position = static_cast<std::size_t>(std::max<std::int64_t>(b.FPos, 0));
    // The stack of open containers is not part of a bookmark, so when writing the caller must
    // return at the same nesting it had when taking it.
    FToken = b.FToken;
    FTokenString = b.FTokenString;
    // FTokenString no longer belongs to the remembered position, and NextToken would return the
    // wrong text there.
    FCacheValid = false;
}

} // namespace qn
