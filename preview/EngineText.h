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

// Position of `what` in `text` from `from`, or npos. The library's two-way search: tag openings
// begin with "<", which HTML is full of, so a search by first character would stop at every tag.
std::size_t Find(std::string_view text, std::string_view what, std::size_t from = 0);

inline bool Contains(std::string_view text, std::string_view what) {
    return Find(text, what) != std::string_view::npos;
}

// Replaces every occurrence, left to right; returns whether anything was replaced.
bool ReplaceAllInPlace(std::string &text, std::string_view from, std::string_view to);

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
