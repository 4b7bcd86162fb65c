#pragma once
// The byte-level steps that every reader of page text shares: HTML's white space, ASCII case,
// literal matches, and where a template tag or PHP block that starts at a position ends. The
// document model and the visual editor's page text read pages with the same rules.

#include <algorithm>
#include <string>
#include <string_view>

namespace qn::htmlscan {

// HTML's white space; a carriage return counts, as the input stream turns it into a line feed.
inline bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
inline bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }
inline char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

inline bool startsWithAt(std::string_view s, std::size_t i, std::string_view lit) {
    return s.substr(std::min(i, s.size()), lit.size()) == lit;
}

inline bool startsWithNoCase(std::string_view s, std::size_t i, std::string_view lowerLit) {
    if (i > s.size() || s.size() - i < lowerLit.size())
        return false;
    for (std::size_t k = 0; k < lowerLit.size(); ++k)
        if (lower(s[i + k]) != lowerLit[k])
            return false;
    return true;
}

// The end of a construct that starts at `from` and closes with `close`, or npos.
inline std::size_t closeOf(std::string_view s, std::size_t from, std::string_view close) {
    const auto at = s.find(close, from);
    return at == std::string_view::npos ? at : at + close.size();
}

// Template tags and PHP blocks, the constructs that may stand anywhere in a page, even inside a
// tag's name: the end of the one starting at i, or npos when none starts there or it never ends.
inline std::size_t embeddedEnd(std::string_view s, std::size_t i) {
    if (i >= s.size())
        return std::string_view::npos;
    if (s[i] == '[' && startsWithAt(s, i, "[[#"))
        return closeOf(s, i + 3, "#]]");
    if (s[i] == '{' && startsWithAt(s, i, "{{#"))
        return closeOf(s, i + 3, "#}}");
    if (s[i] == '<' && startsWithAt(s, i, "<?")) {
        const auto end = closeOf(s, i + 2, "?>");
        // A PHP file commonly leaves its last block open.
        return end == std::string_view::npos ? s.size() : end;
    }
    return std::string_view::npos;
}

// A token "<prefix><digits>_" at `at` naming one of `count` kept texts: its index and length.
inline bool tokenAt(std::string_view text, std::size_t at, std::string_view prefix, std::size_t count,
                    std::size_t &index, std::size_t &length) {
    if (prefix.empty() || text.compare(at, prefix.size(), prefix) != 0)
        return false;
    std::size_t k = at + prefix.size();
    const std::size_t digits = k;
    std::size_t value = 0;
    while (k < text.size() && text[k] >= '0' && text[k] <= '9' && k - digits < 9)
        value = value * 10 + static_cast<std::size_t>(text[k++] - '0');
    if (k == digits || k >= text.size() || text[k] != '_' || value >= count)
        return false;
    index = value;
    length = k + 1 - at;
    return true;
}

} // namespace qn::htmlscan
