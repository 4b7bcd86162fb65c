/*
 * Supplies the byte-level text work for tagged HTML pages: finding tag openings, replacing tags by
 * values, splitting, comparing names, escaping for scripts and parsing integers. Find is the base
 * on which the tag scan, both replacers and the case-blind search are built, and its npos result
 * ends their loops. The functions keep no state between calls. Positions and lengths are bytes,
 * not characters, and GLib is called on only when a name or text holds non-ASCII bytes.
 */
#include "preview/EngineText.h"

#include <glib.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

#include "platform/text/Text.h"

namespace qn::engine {

// Returns the first match at or after `from`, as an offset into the whole text. An empty `what`
// matches at `from` itself, even at the very end of the text.
std::size_t Find(std::string_view text, std::string_view what, std::size_t from) {
    if (from > text.size())
        return std::string_view::npos;
    if (what.empty())
        return from;
    // Tags open with "<!--" (or the brackets "[[#", "{{#"), and "!" and brackets are rare in
    // HTML where "<" is everywhere: look for the rarest of them and compare around it.
    std::size_t bang = std::string_view::npos;
    for (const char rare : std::string_view("![]{}")) {
        bang = what.find(rare);
        if (bang != std::string_view::npos)
            break;
    }
    if (bang != std::string_view::npos) {
        const char anchor = what[bang];
        const char *const begin = text.data();
        const char *const end = begin + text.size();
        // The anchor of a match starting at `from` lies `bang` bytes further on, so starting here
        // keeps `start` from falling before `from`. For "<!--" the anchor is "!" and `bang` is 1.
        const char *p = begin + from + bang;
        while (p < end) {
            p = static_cast<const char *>(std::memchr(p, anchor, static_cast<std::size_t>(end - p)));
            if (!p)
                return std::string_view::npos;
            const char *start = p - bang;
            // Later anchors leave even less room, so the search can end here; the test also keeps
            // memcmp inside the text.
            if (static_cast<std::size_t>(end - start) < what.size())
                return std::string_view::npos;
            if (std::memcmp(start, what.data(), what.size()) == 0)
                return static_cast<std::size_t>(start - begin);
            ++p;
        }
        return std::string_view::npos;
    }
    const void *hit = memmem(text.data() + from, text.size() - from, what.data(), what.size());
    return hit ? static_cast<std::size_t>(static_cast<const char *>(hit) - text.data()) : std::string_view::npos;
}

// Collects in one pass a bit mask of the tag kinds that occur in the text. Only positions of
// "<!--" are tried, so an opening added to the table must begin with it to be found. The first
// table entry that matches a position wins, which makes the order matter if one opening is a
// prefix of another.
unsigned TagKinds(std::string_view text) {
    static constexpr std::pair<std::string_view, unsigned> kinds[] = {{DefaultParamsOpen, HasDefaultParams},
                                                                      {IncludeOpen, HasInclude},
                                                                      {ParamOpen, HasParam},
                                                                      {FieldOpen, HasField},
                                                                      {LoopOpen, HasLoop},
                                                                      {"<!--main=", HasMain},
                                                                      {"<!--sessione=", HasSessione},
                                                                      {AccessMarker, HasAccessMarker}};
    unsigned found = 0;
    for (std::size_t pos = Find(text, "<!--"); pos != std::string_view::npos; pos = Find(text, "<!--", pos + 1)) {
        const std::string_view rest = text.substr(pos);
        for (const auto &[open, kind] : kinds)
            if (rest.starts_with(open)) {
                found |= kind;
                break;
            }
    }
    return found;
}

// Builds the result aside and swaps it in at the end, so the text stays untouched when nothing is
// found. Inserted text is not searched again: replacing "a" by "aa" ends, and "aaa" with "aa"
// replaced by "b" gives "ba".
bool ReplaceAllInPlace(std::string &text, std::string_view from, std::string_view to) {
    if (from.empty())
        return false;
    std::size_t pos = Find(text, from);
    if (pos == std::string::npos)
        return false;
    std::string out;
    out.reserve(text.size());
    std::size_t last = 0;
    while (pos != std::string::npos) {
        out.append(text, last, pos - last);
        out.append(to);
        last = pos + from.size();
        pos = Find(text, from, last);
    }
    out.append(text, last, std::string::npos);
    text.swap(out);
    return true;
}

// Copies the text to `out` with each tag that has a value replaced by it; a tag without one keeps
// its original text. Tags must be in ascending order and must not overlap, and `out` must be a
// different string from `text`. On false, `out` may be only partly built and must not be used as
// the result.
bool ReplaceFoundTags(const std::string &text, const std::vector<TFoundTag> &tags, std::string_view opening,
                      std::string &out) {
    out.clear();
    std::size_t size = text.size();
    for (const TFoundTag &tag : tags)
        if (tag.value)
            size = size - (tag.end - tag.start) + tag.value->size();
    out.reserve(size);
    // Every copy of a tag's text starts with the opening. A copy that the page did not have
    // touches a value: an opening within a value, or across either of its edges. A value's
    // stretch is looked at once the text after it is in place; an opening that runs on into the
    // next value is seen with that one.
    const std::size_t reach = opening.size() - 1;
    std::size_t checkedTo = 0;
    // With a four-byte opening `reach` is 3, and a value at 10 to 15 is checked over 7 to 18.
    // Every start below 15 is then settled, so `checkedTo` becomes 15. An empty value is checked
    // as well, since taking a tag out can join two halves of an opening.
    const auto clean = [&](std::size_t from, std::size_t to) {
        const std::size_t a = std::max(from >= reach ? from - reach : 0, checkedTo);
        const std::size_t b = std::min(to + reach, out.size());
        if (a < b && Find(std::string_view(out).substr(a, b - a), opening) != std::string_view::npos)
            return false;
        checkedTo = std::max(checkedTo, b >= reach ? b - reach : 0);
        return true;
    };
    bool placed = false;
    std::size_t from = 0, to = 0; // the last value placed
    std::size_t last = 0;
    for (const TFoundTag &tag : tags) {
        if (!tag.value)
            continue;
        out.append(text, last, tag.start - last);
        if (placed && !clean(from, to))
            return false;
        from = out.size();
        out.append(*tag.value);
        to = out.size();
        placed = true;
        last = tag.end;
    }
    out.append(text, last, std::string::npos);
    // The last value can be checked only now that the tail of the text follows it.
    return !placed || clean(from, to);
}

// Keeps empty pieces, so there is one piece more than there are separators: "a;;b" gives "a", ""
// and "b", and an empty text gives one empty string.
std::vector<std::string> Split(std::string_view text, char sep) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t p = text.find(sep, start);
        if (p == std::string_view::npos) {
            out.emplace_back(text.substr(start));
            return out;
        }
        out.emplace_back(text.substr(start, p - start));
        start = p + 1;
    }
}

// Pure ASCII text is lowered directly, without the locale rules that g_utf8_strdown applies. The
// byte length can change for other text.
std::string LocaleLower(std::string_view text) {
    bool ascii = true;
    for (const char c : text)
        ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (ascii) {
        std::string out(text);
        for (char &c : out)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
        return out;
    }
    // GLib replaces malformed sequences only when asked to validate, so check first: a text that
    // is not UTF-8 is lowered in its ASCII letters alone.
    if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
        std::string out(text);
        for (char &c : out)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
        return out;
    }
    std::unique_ptr<gchar, decltype(&g_free)> lowered(g_utf8_strdown(text.data(), static_cast<gssize>(text.size())),
                                                      &g_free);
    return lowered ? std::string(lowered.get()) : std::string(text);
}

// Case folding is used only when at least one name has non-ASCII bytes and both are valid UTF-8;
// otherwise SameText decides. Folding can match names of different length, such as "Straße" and
// "STRASSE".
bool SameName(std::string_view a, std::string_view b) {
    const auto ascii = [](std::string_view t) {
        for (const char c : t)
            if (static_cast<unsigned char>(c) >= 0x80)
                return false;
        return true;
    };
    if ((ascii(a) && ascii(b)) || !g_utf8_validate(a.data(), static_cast<gssize>(a.size()), nullptr) ||
        !g_utf8_validate(b.data(), static_cast<gssize>(b.size()), nullptr))
        return SameText(a, b);
    const auto fold = [](std::string_view t) {
        std::unique_ptr<gchar, decltype(&g_free)> folded(g_utf8_casefold(t.data(), static_cast<gssize>(t.size())),
                                                         &g_free);
        return folded ? std::string(folded.get()) : std::string(t);
    };
    return fold(a) == fold(b);
}

namespace {
// Leaves bytes from 0x80 up alone, so UTF-8 sequences are compared exactly.
char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
} // namespace

std::size_t FindIgnoringCase(std::string_view text, std::string_view what, std::size_t from) {
    if (what.empty())
        return from <= text.size() ? from : std::string_view::npos;
    // The part before the first letter has no case: search it exactly, then compare the rest.
    std::size_t exact = 0;
    // For "<!--Main=" this stops at 4, the index of "M".
    while (exact < what.size() && asciiLower(what[exact]) == what[exact] && !(what[exact] >= 'a' && what[exact] <= 'z'))
        ++exact;
    for (std::size_t i = from; i + what.size() <= text.size(); ++i) {
        if (exact > 0) {
            i = Find(text, what.substr(0, exact), i);
            // A hit too near the end rules out later ones too, and stopping here keeps `text[i +
            // k]` below in range.
            if (i == std::string_view::npos || i + what.size() > text.size())
                return std::string_view::npos;
        }
        std::size_t k = exact;
        while (k < what.size() && asciiLower(text[i + k]) == asciiLower(what[k]))
            ++k;
        if (k == what.size())
            return i;
    }
    return std::string_view::npos;
}

// Escapes a value for use inside a single- or double-quoted script string. Each input byte is
// handled once, so the backslashes added here are not escaped again.
std::string JsStringEscape(std::string_view value) {
    std::string out;
    out.reserve(value.size() + 8);
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '\'':
            out += "\\'";
            break;
        case '"':
            out += "\\\"";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\n':
            out += "\\n";
            break;
        case '<':
            // "</script>" inside a value would end the script element around it.
            if (i + 1 < value.size() && value[i + 1] == '/') {
                // A script reads "\/" as a plain "/", so the value itself is unchanged; the slash
                // is consumed together with the "<".
                out += "<\\/";
                ++i;
            } else {
                out += '<';
            }
            break;
        default:
            out += c;
        }
    }
    return out;
}

// Accepts an optional sign followed by decimal digits alone, and leaves `value` unchanged on
// failure.
bool TryParseInt64(std::string_view text, long long &value) {
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
        ++i;
    if (i == text.size())
        return false;
    // Checked by hand because strtoll would also accept leading white space.
    for (std::size_t k = i; k < text.size(); ++k)
        if (text[k] < '0' || text[k] > '9')
            return false;
    // strtoll needs a terminating null, which a string_view does not promise.
    const std::string s(text);
    // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would
    // otherwise reject a good number. 9223372036854775808, one past the maximum, fails this way.
    errno = 0;
    char *end = nullptr;
    const long long v = std::strtoll(s.c_str(), &end, 10);
    if (errno == ERANGE || end != s.c_str() + s.size())
        return false;
    value = v;
    return true;
}

} // namespace qn::engine
