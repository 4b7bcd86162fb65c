#pragma once
// Text helpers. Text is UTF-8 in std::string; where a format counts UTF-16 code units the
// conversion happens at that edge with these functions.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qn {

// Appends the UTF-8 form of a code point (U+0000..U+10FFFF; lone surrogates are written as
// three-byte sequences so that UTF-16 text survives the round trip).
void AppendUtf8(std::string &out, char32_t codePoint);

// UTF-8 to UTF-16; malformed bytes become U+FFFD.
std::u16string Utf8ToUtf16(std::string_view text);
// UTF-16 to UTF-8; surrogate pairs are joined, lone surrogates kept as three-byte sequences.
std::string Utf16ToUtf8(std::u16string_view text);

// Decodes the code point at `pos` and advances `pos`; returns U+FFFD for a malformed sequence
// (advancing by one byte).
char32_t NextCodePoint(std::string_view text, std::size_t &pos);

// Well-formed UTF-8: no stray or missing continuation bytes, overlong forms, surrogates or code
// points past U+10FFFF.
bool ValidUtf8(std::string_view text);
// Windows-1252 to UTF-8; the five bytes the code page leaves unassigned keep their own code
// point (a C1 control).
std::string Windows1252ToUtf8(std::string_view bytes);
// The reverse; none when the text holds a character the code page lacks.
std::optional<std::string> Utf8ToWindows1252(std::string_view text);

// Removes characters up to and including the space from both ends, as the platform's Trim.
std::string Trim(std::string_view text);

std::string AsciiLower(std::string_view text);
std::string AsciiUpper(std::string_view text);
// Equal when they differ at most in the case of ASCII letters.
bool SameText(std::string_view a, std::string_view b);

// Every occurrence of `from` replaced by `to`, left to right, case-sensitively.
std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to);

// The value of a hexadecimal digit of either case, or -1.
int HexDigitValue(char c);

// Ordinal comparison by UTF-16 code units: below, equal to or above zero.
int CompareUtf16Ordinal(std::string_view a, std::string_view b);

} // namespace qn
