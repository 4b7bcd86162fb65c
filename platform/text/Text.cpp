/*
 * Converts text between UTF-8, UTF-16 and Windows-1252, and does trimming, replacement and ASCII
 * case folding directly on bytes. AppendUtf8 and NextCodePoint encode and decode one code point at
 * a time, and the whole-string conversions build on them. Decoding is lenient: a malformed byte
 * becomes U+FFFD and the loop goes on, whereas ValidUtf8 rests on a separate strict scan that also
 * refuses encoded surrogates. The functions share no mutable state, so they can be called in any
 * order.
 */
#include "platform/text/Text.h"

#include <algorithm>
#include <cstring>

namespace qn {

void AppendUtf8(std::string &out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        // U+20AC takes this branch: 0x20AC >> 12 is 2, giving E2, the middle six bits give 82 and
        // the low six give AC.
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp <= 0x10FFFF) {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        // Values past U+10FFFF have no UTF-8 form. The call recurses only once, since U+FFFD fits
        // the three-byte branch.
        AppendUtf8(out, 0xFFFD);
    }
}

// `pos` must be below the size of the text, because the first byte is read unchecked. Every path
// advances `pos` by at least one, which is what lets callers loop until the end.
char32_t NextCodePoint(std::string_view s, std::size_t &pos) {
    const auto b0 = static_cast<unsigned char>(s[pos]);
    // Gives the six payload bits of the byte `i` places on, or -1 when the text ends first or the
    // byte is not of the form 10xxxxxx.
    auto cont = [&](std::size_t i) -> int {
        if (pos + i >= s.size())
            return -1;
        const auto b = static_cast<unsigned char>(s[pos + i]);
        return (b & 0xC0) == 0x80 ? (b & 0x3F) : -1;
    };
    if (b0 < 0x80) {
        ++pos;
        return b0;
    }
    int need = 0;
    char32_t cp = 0;
    // Smallest code point that needs this many bytes; anything lower is an overlong form.
    char32_t min = 0;
    if ((b0 & 0xE0) == 0xC0) {
        need = 1;
        cp = b0 & 0x1F;
        min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        need = 2;
        cp = b0 & 0x0F;
        min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        need = 3;
        cp = b0 & 0x07;
        min = 0x10000;
    } else {
        ++pos;
        return 0xFFFD;
    }
    for (int i = 1; i <= need; ++i) {
        const int c = cont(static_cast<std::size_t>(i));
        if (c < 0) {
            // Only the lead byte is skipped, so a valid character right after a truncated sequence
            // is still decoded.
            ++pos;
            return 0xFFFD;
        }
        cp = (cp << 6) | static_cast<char32_t>(c);
    }
    // C0 80 decodes to 0, below the minimum 0x80, and so gives U+FFFD; the 80 left over then gives
    // a second one. Surrogates pass this test, which keeps the three-byte forms from AppendUtf8
    // readable.
    if (cp < min || cp > 0x10FFFF) {
        ++pos;
        return 0xFFFD;
    }
    pos += static_cast<std::size_t>(need) + 1;
    return cp;
}

std::u16string Utf8ToUtf16(std::string_view text) {
    std::u16string out;
    // The byte count is an upper bound: no UTF-8 sequence yields more UTF-16 units than it has
    // bytes.
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        const char32_t cp = NextCodePoint(text, pos);
        if (cp >= 0x10000) {
            // U+1F600 leaves 0xF600 here: the upper ten bits, 0x3D, give D83D and the lower ten,
            // 0x200, give DE00.
            const char32_t v = cp - 0x10000;
            out += static_cast<char16_t>(0xD800 + (v >> 10));
            out += static_cast<char16_t>(0xDC00 + (v & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return out;
}

std::string Utf16ToUtf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t cp = text[i];
        if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            // The low half has been consumed with the high one; without this step it would be
            // written again as a lone surrogate.
            ++i;
        }
        AppendUtf8(out, cp);
    }
    return out;
}

std::string Trim(std::string_view text) {
    std::size_t b = 0;
    std::size_t e = text.size();
    // The cast matters where char is signed: bytes of non-ASCII characters would be negative there
    // and be trimmed as if they were blanks.
    while (b < e && static_cast<unsigned char>(text[b]) <= ' ')
        ++b;
    while (e > b && static_cast<unsigned char>(text[e - 1]) <= ' ')
        --e;
    return std::string(text.substr(b, e - b));
}

std::string AsciiLower(std::string_view text) {
    std::string s(text);
    // Every byte of a multi-byte UTF-8 character is 0x80 or above, so this leaves non-ASCII
    // letters unchanged.
    for (char &c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

std::string AsciiUpper(std::string_view text) {
    std::string s(text);
    for (char &c : s)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return s;
}

bool SameText(std::string_view a, std::string_view b) {
    // Folding ASCII case never changes a length, so texts of different sizes cannot match.
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i];
        char y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to) {
    // An empty pattern is found at every position without moving `pos`, so the loop below would
    // never end.
    if (from.empty())
        return std::string(text);
    std::string out;
    std::size_t pos = 0;
    for (;;) {
        const std::size_t hit = text.find(from, pos);
        if (hit == std::string_view::npos)
            break;
        out.append(text.substr(pos, hit - pos));
        out.append(to);
        // The search resumes behind the match in the source, so inserted text is not searched
        // again: replacing "aa" by "b" in "aaa" gives "ba".
        pos = hit + from.size();
    }
    out.append(text.substr(pos));
    return out;
}

// Byte order of UTF-8 would differ: U+10000 starts with the unit D800 and so sorts before U+FF5E
// here, though its bytes sort after.
int CompareUtf16Ordinal(std::string_view a, std::string_view b) {
    const std::u16string ua = Utf8ToUtf16(a);
    const std::u16string ub = Utf8ToUtf16(b);
    const std::size_t n = std::min(ua.size(), ub.size());
    for (std::size_t i = 0; i < n; ++i)
        if (ua[i] != ub[i])
            return ua[i] < ub[i] ? -1 : 1;
    if (ua.size() == ub.size())
        return 0;
    return ua.size() < ub.size() ? -1 : 1;
}

int HexDigitValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

namespace {

// Length of the prefix of `text` that is well-formed UTF-8.
std::size_t validUtf8Length(std::string_view text) {
    const auto *s = reinterpret_cast<const unsigned char *>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        // Runs of ASCII eight bytes at a time.
        while (i + 8 <= n) {
            // Copying into a word avoids an unaligned read; the mask then tests the top bit of all
            // eight bytes at once, whatever the byte order.
            std::uint64_t word;
            std::memcpy(&word, s + i, 8);
            if (word & 0x8080808080808080ULL)
                break;
            i += 8;
        }
        if (i >= n)
            break;
        const unsigned char c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t len;
        // Allowed range of the second byte. The lead bytes E0 and F0 raise the lower bound to shut
        // out overlong forms, ED lowers the upper one to shut out surrogates, and F4 lowers it to
        // stop at U+10FFFF.
        unsigned char lo = 0x80, hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            if (c == 0xE0)
                lo = 0xA0;
            else if (c == 0xED)
                hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            if (c == 0xF0)
                lo = 0x90;
            else if (c == 0xF4)
                hi = 0x8F;
        } else {
            return i;
        }
        // The length test must come first, as it keeps the reads of the following bytes inside the
        // text.
        if (i + len > n || s[i + 1] < lo || s[i + 1] > hi)
            return i;
        for (std::size_t k = 2; k < len; ++k)
            if (s[i + k] < 0x80 || s[i + k] > 0xBF)
                return i;
        i += len;
    }
    return n;
}

// The code points of Windows-1252's bytes 0x80 to 0x9F; 0 where the code page has none (those
// bytes keep the C1 control of the same number).
constexpr char16_t kWindows1252High[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                           0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                           0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                           0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

} // namespace

bool ValidUtf8(std::string_view text) { return validUtf8Length(text) == text.size(); }

std::string Windows1252ToUtf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 8);
    for (const char ch : bytes) {
        const auto b = static_cast<unsigned char>(ch);
        if (b < 0x80)
            out += ch;
        else
            AppendUtf8(out, b <= 0x9F && kWindows1252High[b - 0x80] ? kWindows1252High[b - 0x80] : b);
    }
    return out;
}

std::optional<std::string> Utf8ToWindows1252(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // Going by UTF-16 units is enough: surrogate halves and the U+FFFD of malformed input are not
    // in the table, so both end in no result.
    for (const char16_t u : Utf8ToUtf16(text)) {
        if (u < 0x80 || (u >= 0xA0 && u <= 0xFF)) {
            out += static_cast<char>(u);
            continue;
        }
        // The position in the table gives the byte: U+20AC is entry 0 and becomes 0x80. U+0080
        // itself is neither in the table nor at an undefined entry, so it has no byte.
        const auto *hit = std::find(std::begin(kWindows1252High), std::end(kWindows1252High), u);
        // The C1 controls the code page leaves undefined keep their own byte.
        if (hit == std::end(kWindows1252High) && u >= 0x80 && u <= 0x9F && kWindows1252High[u - 0x80] == 0)
            out += static_cast<char>(u);
        else if (hit != std::end(kWindows1252High) && *hit != 0)
            out += static_cast<char>(0x80 + (hit - std::begin(kWindows1252High)));
        else
            return std::nullopt;
    }
    return out;
}

} // namespace qn
