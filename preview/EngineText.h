#pragma once
// Text helpers of the template engine: the searches and replacements its steps make over whole
// pages, written so that a step that finds nothing to do copies nothing.

#include <string>
#include <string_view>
#include <vector>

namespace qn::engine {

// The openings and the end of the tags of the template language.
inline constexpr std::string_view AccessMarker = "<!--@@ONLY_REGISTERED_USER-->";
inline constexpr std::string_view DefaultParamsOpen = "<!--defaultParams=";
inline constexpr std::string_view IncludeOpen = "<!--include=";
inline constexpr std::string_view ParamOpen = "<!--param=";
inline constexpr std::string_view FieldOpen = "<!--field=";
inline constexpr std::string_view LoopOpen = "<!--loop=";
inline constexpr std::string_view TagClose = "-->";

// The kinds of tag openings a text holds, found in one pass; each step of the engine asks
// whether it has work before scanning the page again.
enum TTagKind : unsigned {
    HasDefaultParams = 1u << 0,
    HasInclude = 1u << 1,
    HasParam = 1u << 2,
    HasField = 1u << 3,
    HasLoop = 1u << 4,
    HasMain = 1u << 5,
    HasSessione = 1u << 6,
    HasAccessMarker = 1u << 7,
};
unsigned TagKinds(std::string_view text);

// Position of `what` in `text` from `from`, or npos. The library's two-way search: tag openings
// begin with "<", which HTML is full of, so a search by first character would stop at every tag.
std::size_t Find(std::string_view text, std::string_view what, std::size_t from = 0);

inline bool Contains(std::string_view text, std::string_view what) {
    return Find(text, what) != std::string_view::npos;
}

// Replaces every occurrence, left to right; returns whether anything was replaced.
bool ReplaceAllInPlace(std::string &text, std::string_view from, std::string_view to);

// A tag that a scan of a text found: its bytes [start, end) in the text, and the text that
// replaces it, or none when the tag stays as it is.
struct TFoundTag {
    std::size_t start;
    std::size_t end;
    const std::string *value;
};

// The text with each found tag (in the order of the text, none overlapping another) replaced by
// its value, made in one pass. The steps of the engine replace every copy of each tag's text in
// turn; one pass gives the same text unless a value, or a value with the text around it, holds
// `opening` (which every tag starts with, and no tag's own text holds again): then this answers
// false and the caller replaces in turn.
bool ReplaceFoundTags(const std::string &text, const std::vector<TFoundTag> &tags, std::string_view opening,
                      std::string &out);

// The text split at every `sep`; an empty text gives one empty piece.
std::vector<std::string> Split(std::string_view text, char sep);

// Lower case by Unicode rules (the nearest to the platform's locale lower-casing).
std::string LocaleLower(std::string_view text);

// Whether two names are the same ignoring letter case, accented letters included (the nearest to
// the platform's case-blind string-list look-up).
bool SameName(std::string_view a, std::string_view b);

// Position of `what` in `text` from `from`, ASCII letters compared ignoring case.
std::size_t FindIgnoringCase(std::string_view text, std::string_view what, std::size_t from = 0);

// A value escaped for a JavaScript string literal between either kind of quotes, and safe
// inside a script element.
std::string JsStringEscape(std::string_view value);

// Strict decimal integers: an optional sign, then digits, nothing around them; false when the
// text is not one or does not fit.
bool TryParseInt64(std::string_view text, long long &value);

} // namespace qn::engine
