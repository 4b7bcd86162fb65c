#include "platform/html/HtmlDocument.h"
#include "platform/html/HtmlDocumentParts.h"
#include "platform/html/HtmlScan.h"
#include "platform/text/Text.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace qn {

using namespace htmldoc;

namespace {

using namespace std::string_view_literals;

using htmlscan::closeOf;
using htmlscan::embeddedEnd;
using htmlscan::isAsciiDigit;
using htmlscan::isAsciiLetter;
using htmlscan::isSpace;
using htmlscan::lower;
using htmlscan::startsWithAt;
using htmlscan::startsWithNoCase;

bool isHexDigit(char c) { return isAsciiDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

} // namespace

namespace htmldoc {

// The template tags and PHP blocks in a text, in order.
std::vector<std::string> embeddedParts(std::string_view s) {
    std::vector<std::string> parts;
    for (std::size_t i = 0; i < s.size(); ++i)
        if (const auto end = embeddedEnd(s, i); end != std::string_view::npos) {
            parts.emplace_back(s.substr(i, end - i));
            i = end - 1;
        }
    return parts;
}

bool isPhp(std::string_view original) { return original.compare(0, 2, "<?") == 0; }

} // namespace htmldoc

namespace {

bool holdsEmbedded(std::string_view original) {
    return original.find("[[#") != std::string_view::npos || original.find("{{#") != std::string_view::npos ||
           original.find("<?") != std::string_view::npos;
}

// How HTML's tokenizer reads the content of an element once its start tag is read.
enum class TContent { Markup, RawText, Rcdata, ScriptData, PlainText };

TContent contentKind(std::string_view lowerName) {
    if (lowerName == "script")
        return TContent::ScriptData;
    // Noscript content is read as a browser that runs scripts reads it, as text: in the head a
    // reader with scripts off would take an image in it into the body.
    if (lowerName == "style" || lowerName == "xmp" || lowerName == "iframe" || lowerName == "noembed" ||
        lowerName == "noframes" || lowerName == "noscript")
        return TContent::RawText;
    if (lowerName == "title" || lowerName == "textarea")
        return TContent::Rcdata;
    if (lowerName == "plaintext")
        return TContent::PlainText;
    return TContent::Markup;
}

// Whether `</name` at i is followed by what makes it the element's end tag.
bool endTagAt(std::string_view s, std::size_t i, std::string_view lowerName) {
    if (!startsWithAt(s, i, "</") || !startsWithNoCase(s, i + 2, lowerName))
        return false;
    const std::size_t after = i + 2 + lowerName.size();
    // At the end of the text it is content: the tokenizer gives back what it held as text.
    return after < s.size() && (isSpace(s[after]) || s[after] == '/' || s[after] == '>');
}

// The end of raw text or RCDATA starting at `from`: the start of its end tag, or the end.
std::size_t rawTextEnd(std::string_view s, std::size_t from, std::string_view lowerName) {
    for (auto at = s.find("</", from); at != std::string_view::npos; at = s.find("</", at + 1))
        if (endTagAt(s, at, lowerName))
            return at;
    return s.size();
}

// The end of script content starting at `from`, by the tokenizer's script data states: inside
// "<!--" a "<script" starts a part where "</script" does not end the script, up to "-->".
std::size_t scriptDataEnd(std::string_view s, std::size_t from) {
    enum { Data, Escaped, DoubleEscaped } state = Data;
    std::size_t i = from;
    const std::size_t n = s.size();
    while (i < n) {
        const auto at = s.find_first_of(state == Data ? "<"sv : "<-"sv, i);
        if (at == std::string_view::npos)
            return n;
        i = at;
        if (s[i] == '-') {
            if (startsWithAt(s, i, "-->")) {
                state = Data;
                i += 3;
            } else {
                ++i;
            }
            continue;
        }
        if (state == Data) {
            if (endTagAt(s, i, "script"))
                return i;
            // "<!--" opens the escaped part; its dashes may also close it at once ("<!-->").
            if (startsWithAt(s, i, "<!--")) {
                state = Escaped;
                i += 2;
                continue;
            }
            ++i;
            continue;
        }
        if (state == Escaped) {
            if (endTagAt(s, i, "script"))
                return i;
            if (startsWithNoCase(s, i + 1, "script") &&
                (i + 7 < n && (isSpace(s[i + 7]) || s[i + 7] == '/' || s[i + 7] == '>'))) {
                state = DoubleEscaped;
                i += 7;
                continue;
            }
            ++i;
            continue;
        }
        // Double escaped: "</script" only goes back to the escaped part.
        if (endTagAt(s, i, "script")) {
            state = Escaped;
            i += 8;
            continue;
        }
        ++i;
    }
    return n;
}

// The end of a comment whose "<!--" stands at i, by the tokenizer's comment states ("<!-->" and
// "<!--->" are empty comments, "--!>" ends one too), or npos when it runs to the end.
std::size_t commentEnd(std::string_view s, std::size_t i) {
    const std::size_t body = i + 4;
    if (startsWithAt(s, body, ">"))
        return body + 1;
    if (startsWithAt(s, body, "->"))
        return body + 2;
    for (auto at = s.find("--", body); at != std::string_view::npos; at = s.find("--", at + 1)) {
        std::size_t k = at + 2;
        if (k < s.size() && s[k] == '!')
            ++k;
        if (k < s.size() && s[k] == '>')
            return k + 1;
    }
    return std::string_view::npos;
}

// The length of a well-formed UTF-8 sequence at i, or 0 (no overlong forms, surrogates or
// values beyond U+10FFFF, which the parser replaces).
std::size_t utf8SequenceAt(std::string_view s, std::size_t i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80)
        return 1;
    const std::size_t len = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
    if (len == 0 || i + len > s.size())
        return 0;
    for (std::size_t k = 1; k < len; ++k)
        if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80)
            return 0;
    const auto c1 = static_cast<unsigned char>(s[i + 1]);
    if ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 > 0x9F) || (c == 0xF0 && c1 < 0x90) || (c == 0xF4 && c1 > 0x8F))
        return 0;
    return len;
}

// Whether a byte string is well-formed UTF-8 (the parser turns other bytes into U+FFFD).
bool isUtf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t len = utf8SequenceAt(s, i);
        if (len == 0)
            return false;
        i += len;
    }
    return true;
}

} // namespace

// ---- protection ----

// Reads a text by HTML's tokenizer rules, one function per construct, replacing the parts that
// must come back as written by tokens.
THtmlProtectScanner::THtmlProtectScanner(THtmlProtection &protection, std::string_view s, bool document)
    : P(protection), S(s), N(s.size()), FDocument(document), FUtf8(isUtf8(s)) {
    Out.Text.reserve(N + N / 16);
}

// The content of an element named `lowerName`, read as the tokenizer reads it there: the
// text of a title, textarea, script or style up to its end tag is the element's own text,
// kept as it stands, as it is when the whole page is read.
THtmlProtected THtmlProtectScanner::RunAsContentOf(const std::string &lowerName) {
    if (contentKind(lowerName) != TContent::Markup) {
        FSeenContent = true;
        // The element's own end tag follows the fragment, so running to its end is no
        // open end here.
        textContent(lowerName, false);
    }
    return Run();
}

THtmlProtected THtmlProtectScanner::Run() {
    if (startsWithAt(S, 0, "\xEF\xBB\xBF")) {
        // The byte-order mark is not text of the page.
        asComment(0, 3);
        I = 3;
    }
    while (I < N) {
        const std::size_t next = S.find_first_of("<[{&qQ", I);
        if (next == std::string_view::npos) {
            text(N);
            break;
        }
        text(next);
        I = next;
        if (!(embedded() || charRef() || prefixLookalike() || markupDeclaration() || endTag() || startTag()))
            lessThanOrText();
    }
    return std::move(Out);
}

std::string &THtmlProtectScanner::out() { return Out.Text; }

// Text as it stands; bytes that are no UTF-8 stand as tokens, since the parser replaces them.
void THtmlProtectScanner::text(std::size_t to) {
    if (to <= I)
        return;
    if (!FSeenContent)
        FSeenContent = std::any_of(S.begin() + static_cast<std::ptrdiff_t>(I),
                                   S.begin() + static_cast<std::ptrdiff_t>(to), [](char c) { return !isSpace(c); });
    if (FUtf8) {
        out().append(S.substr(I, to - I));
        I = to;
        return;
    }
    while (I < to) {
        const std::size_t len = utf8SequenceAt(S, I);
        if (len > 0 && I + len <= to) {
            out().append(S.substr(I, len));
            I += len;
            continue;
        }
        std::size_t end = I + 1;
        while (end < to && utf8SequenceAt(S, end) == 0)
            ++end;
        out() += P.token(std::string(S.substr(I, end - I)));
        I = end;
    }
}

// A "<" that starts no tag is text; as a reference it cannot start one with a token after it.
void THtmlProtectScanner::lessThanOrText() {
    if (S[I] != '<') {
        text(I + 1);
        return;
    }
    out() += "&lt;";
    FSeenContent = true;
    ++I;
}

// What HTML reads as a comment up to the next ">" (or to the end), starting at I.
void THtmlProtectScanner::bogusComment() {
    const auto end = closeOf(S, I + 2, ">");
    if (end == std::string_view::npos)
        asComment(I, N, ">");
    else
        asComment(I, end);
    I = end == std::string_view::npos ? N : end;
}

void THtmlProtectScanner::asComment(std::size_t from, std::size_t end, const char *closer) {
    out() += "<!--";
    out() += P.token(std::string(S.substr(from, end - from)));
    out() += "-->";
    if (closer) {
        P.FOpenEnds.emplace_back(P.FOriginals.size() - 1, closer);
    }
}

// A template tag or PHP block in text.
bool THtmlProtectScanner::embedded() {
    const auto end = embeddedEnd(S, I);
    if (end == std::string_view::npos)
        return false;
    const bool open = isPhp(S.substr(I, 2)) && closeOf(S, I + 2, "?>") == std::string_view::npos;
    asComment(I, end, open ? "?>" : nullptr);
    I = end;
    return true;
}

// A character reference comes back as written: one without ";" would otherwise be read
// and written back as other text. The references that stand for white space go to the
// parser as they are, since white space and other text build different trees.
bool THtmlProtectScanner::charRef() {
    if (S[I] != '&')
        return false;
    std::size_t k = I + 1;
    bool whiteSpace = false;
    if (k < N && S[k] == '#') {
        ++k;
        const bool hex = k < N && (S[k] == 'x' || S[k] == 'X');
        if (hex)
            ++k;
        const std::size_t digits = k;
        unsigned long value = 0;
        while (k < N && (hex ? isHexDigit(S[k]) : isAsciiDigit(S[k]))) {
            if (value < 0x110000)
                value = value * (hex ? 16 : 10) +
                        static_cast<unsigned long>(isAsciiDigit(S[k]) ? S[k] - '0' : lower(S[k]) - 'a' + 10);
            ++k;
        }
        if (k == digits)
            return false;
        whiteSpace = value == 9 || value == 10 || value == 12 || value == 13 || value == 32;
    } else {
        // The whole run of letters and digits, however long: the text after a token is
        // written as text, and must not continue what the token stands for.
        while (k < N && (isAsciiLetter(S[k]) || isAsciiDigit(S[k])))
            ++k;
        if (k == I + 1)
            return false;
        const auto name = S.substr(I + 1, k - I - 1);
        whiteSpace = (name == "Tab" || name == "NewLine") && k < N && S[k] == ';';
    }
    const bool closed = k < N && S[k] == ';';
    if (closed)
        ++k;
    FSeenContent = true;
    std::string original(S.substr(I, k - I));
    // A number without ";" would take digits written after it (where the parser moved text
    // or dropped a tag between): it is written with its ";", which reads the same.
    if (!closed && S[I + 1] == '#')
        original += ';';
    if (whiteSpace)
        out() += original;
    else
        out() += P.token(std::move(original));
    I = k;
    return true;
}

// A text given later may hold this document's token prefix: kept as a token itself.
bool THtmlProtectScanner::prefixLookalike() {
    if ((S[I] != 'q' && S[I] != 'Q') || !startsWithNoCase(S, I, P.FPrefix))
        return false;
    out() += P.token(std::string(S.substr(I, P.FPrefix.size())));
    I += P.FPrefix.size();
    return true;
}

// "<!": a comment, the document type, a CDATA section or another declaration.
bool THtmlProtectScanner::markupDeclaration() {
    if (!startsWithAt(S, I, "<!"))
        return false;
    if (startsWithAt(S, I, "<!--")) {
        const auto end = commentEnd(S, I);
        if (end == std::string_view::npos)
            asComment(I, N, "-->");
        else
            asComment(I, end);
        I = end == std::string_view::npos ? N : end;
        return true;
    }
    if (startsWithNoCase(S, I, "<!doctype") && FDocument && !FSeenContent && Out.DoctypeAt == std::string::npos) {
        doctype();
        return true;
    }
    // Other declarations, CDATA sections among them, end at ">" in HTML content.
    bogusComment();
    return true;
}

// The page's own document type goes to the parser as written; the writer gives back the
// original.
void THtmlProtectScanner::doctype() {
    const auto close = S.find('>', I);
    const std::size_t end = close == std::string_view::npos ? N : close + 1;
    Out.DoctypeAt = out().size();
    Out.DoctypeToken = P.add(std::string(S.substr(I, end - I)));
    if (close == std::string_view::npos)
        P.FOpenEnds.emplace_back(Out.DoctypeToken, ">");
    out().append(S.substr(I, end - I));
    I = end;
}

// A tag name as HTML reads it (to white space, "/" or ">"), with template tags and PHP
// blocks glued to it kept in it. The same glued text gives the same token, so that an end
// tag's name matches its start tag's.
void THtmlProtectScanner::tagName(std::string &lowerName) {
    while (I < N && !isSpace(S[I]) && S[I] != '/' && S[I] != '>') {
        std::size_t run = I;
        while (run < N && (isAsciiLetter(S[run]) || isAsciiDigit(S[run])))
            ++run;
        if (run > I) {
            out().append(S.substr(I, run - I));
            for (std::size_t k = I; k < run; ++k)
                lowerName += lower(S[k]);
            I = run;
            continue;
        }
        if (const auto end = embeddedEnd(S, I); end != std::string_view::npos) {
            std::string original(S.substr(I, end - I));
            auto [it, added] = FNameTokens.try_emplace(original, 0);
            if (added) {
                it->second = P.add(std::move(original));
                addDroppable(it->second);
            }
            const std::string tok = P.TokenOf(it->second);
            out() += tok;
            lowerName += tok;
            I = end;
            continue;
        }
        out() += S[I];
        lowerName += lower(S[I]);
        ++I;
    }
}

// An attribute name (to white space, "/", ">" or "="; a first "=" belongs to it), with
// glued template tags kept in it.
void THtmlProtectScanner::attributeName(std::string &moved, bool inEndTag) {
    const std::size_t from = I;
    while (I < N && !isSpace(S[I]) && S[I] != '/' && S[I] != '>' && (S[I] != '=' || I == from)) {
        std::size_t run = I;
        while (run < N && (isAsciiLetter(S[run]) || isAsciiDigit(S[run]) || S[run] == '-'))
            ++run;
        if (run > I) {
            out().append(S.substr(I, run - I));
            I = run;
            continue;
        }
        if (const auto end = embeddedEnd(S, I); end != std::string_view::npos) {
            if (inEndTag)
                moved += "<!--" + P.token(std::string(S.substr(I, end - I))) + "-->";
            else
                out() += droppable(std::string(S.substr(I, end - I)));
            I = end;
            continue;
        }
        out() += S[I++];
    }
}

// An attribute value after "=": kept whole, quotes included, as one token.
void THtmlProtectScanner::attributeValue(std::string &moved, bool inEndTag) {
    std::size_t end;
    if (S[I] == '"' || S[I] == '\'') {
        const auto q = S.find(S[I], I + 1);
        if (q == std::string_view::npos) {
            // An open quote takes the rest of the page; the quote is closed so that what is
            // written after it reads back the same.
            value(std::string(S.substr(I)) + S[I], moved, inEndTag);
            I = N;
            return;
        }
        end = q + 1;
    } else {
        end = I;
        while (end < N && !isSpace(S[end]) && S[end] != '>') {
            const auto e = embeddedEnd(S, end);
            end = e == std::string_view::npos ? end + 1 : e;
        }
    }
    value(std::string(S.substr(I, end - I)), moved, inEndTag);
    I = end;
}

void THtmlProtectScanner::value(std::string original, std::string &moved, bool inEndTag) {
    if (inEndTag) {
        // An end tag's attributes are dropped by HTML; template tags in them are not.
        for (const auto &part : embeddedParts(original))
            moved += "<!--" + P.token(part) + "-->";
        out() += "\"\"";
        return;
    }
    out() += '"';
    out() += droppable(std::move(original));
    out() += '"';
}

std::string THtmlProtectScanner::droppable(std::string original) {
    const bool embeds = holdsEmbedded(original);
    std::string tok = P.token(std::move(original));
    if (embeds)
        addDroppable(P.FOriginals.size() - 1);
    return tok;
}

void THtmlProtectScanner::addDroppable(std::size_t token) {
    Out.Droppable.push_back(token);
    Out.DroppableInPre.push_back(FOpenPres.empty() ? std::string::npos : FOpenPres.back());
}

// The attributes of a tag up to its end. Answers whether the tag is complete (a tag the
// text ends in is dropped by HTML).
bool THtmlProtectScanner::attributes(std::string &moved, bool inEndTag) {
    while (true) {
        const std::size_t ws = I;
        while (I < N && isSpace(S[I]))
            ++I;
        out().append(S.substr(ws, I - ws));
        if (I >= N)
            return false;
        if (S[I] == '>') {
            out() += '>';
            ++I;
            return true;
        }
        if (S[I] == '/') {
            out() += '/';
            ++I;
            continue;
        }
        attributeName(moved, inEndTag);
        std::size_t k = I;
        while (k < N && isSpace(S[k]))
            ++k;
        if (k >= N || S[k] != '=')
            continue;
        out().append(S.substr(I, k + 1 - I));
        I = k + 1;
        while (I < N && isSpace(S[I]))
            out() += S[I++];
        if (I >= N)
            return false;
        if (S[I] == '>')
            continue;
        attributeValue(moved, inEndTag);
    }
}

bool THtmlProtectScanner::endTag() {
    if (!startsWithAt(S, I, "</"))
        return false;
    if (I + 2 >= N)
        return false;
    if (!isAsciiLetter(S[I + 2])) {
        if (S[I + 2] == '>') {
            // "</>" is dropped by HTML; it still parts the text around it.
            out() += "</>";
            I += 3;
            return true;
        }
        // Any other "</" that starts no name begins a comment up to ">".
        bogusComment();
        return true;
    }
    const std::size_t tagStart = out().size();
    const std::size_t sourceStart = I;
    out() += "</";
    I += 2;
    std::string lowerName;
    tagName(lowerName);
    std::string moved;
    // A tag the text ends in is dropped by HTML; the template tags in it are not.
    if (!attributes(moved, true))
        out().resize(tagStart);
    out() += moved;
    FSeenContent = true;
    if ((lowerName == "pre" || lowerName == "listing") && !FOpenPres.empty()) {
        THtmlPreSpan &pre = Out.Pres[FOpenPres.back()];
        FOpenPres.pop_back();
        pre.EndTag = tagStart;
        pre.Token = P.add(std::string(S.substr(pre.ContentFrom, sourceStart - pre.ContentFrom)));
    }
    return true;
}

bool THtmlProtectScanner::startTag() {
    if (S[I] != '<' || I + 1 >= N || !isAsciiLetter(S[I + 1]))
        return false;
    const std::size_t sourceStart = I;
    const std::size_t tagStart = out().size();
    out() += '<';
    ++I;
    std::string lowerName;
    tagName(lowerName);
    std::string moved;
    const bool complete = attributes(moved, false);
    FSeenContent = true;
    if (!complete)
        return true;
    ownTag(tagStart, sourceStart);
    const TContent content = contentKind(lowerName);
    if (content == TContent::Markup) {
        if (lowerName == "pre" || lowerName == "listing") {
            FOpenPres.push_back(Out.Pres.size());
            THtmlPreSpan pre;
            pre.StartTag = tagStart;
            pre.ContentFrom = I;
            Out.Pres.push_back(pre);
        }
        return true;
    }
    textContent(lowerName);
    return true;
}

// Keeps the bytes of a start tag whose blanks the writer would not write as they stand (the
// values are tokens here, so only the blanks between its parts are looked at).
void THtmlProtectScanner::ownTag(std::size_t tagStart, std::size_t sourceStart) {
    const std::string_view tag = std::string_view(out()).substr(tagStart);
    bool own = false;
    for (std::size_t i = 0; i + 1 < tag.size() && !own; ++i)
        own = isSpace(tag[i]) && (tag[i] != ' ' || isSpace(tag[i + 1]) || tag[i + 1] == '>');
    if (!own)
        return;
    std::string original(S.substr(sourceStart, I - sourceStart));
    // Written as they stand, the bytes must hold nothing the writer reads as its own.
    if (original.find('\0') != std::string::npos || AsciiLower(original).find(P.FPrefix) != std::string::npos)
        return;
    Out.OwnTags.emplace_back(tagStart, std::move(original));
}

// The text of an element the tokenizer does not read as markup (script, style, title,
// textarea...), from I up to its end tag, kept as it stands.
void THtmlProtectScanner::textContent(const std::string &lowerName, bool mayRunOpen) {
    const TContent content = contentKind(lowerName);
    std::size_t end = N;
    if (content == TContent::ScriptData)
        end = scriptDataEnd(S, I);
    else if (content != TContent::PlainText)
        end = rawTextEnd(S, I, lowerName);
    if (end > I) {
        // The parser here reads noscript content as markup: it gets the text as a comment,
        // which it keeps in the noscript wherever that stands, also in the head.
        if (lowerName == "noscript")
            out() += "<!--" + P.token(std::string(S.substr(I, end - I))) + "-->";
        else
            out() += droppable(std::string(S.substr(I, end - I)));
        // Content that runs to the end takes any end tag written after it.
        if (end == N && mayRunOpen)
            P.FOpenEnds.emplace_back(P.FOriginals.size() - 1, "");
    }
    I = end;
}

// ---- protection ----

THtmlProtection::THtmlProtection(std::string_view text) {
    const std::string lower = AsciiLower(text);
    // Lower-case letters only: the parser lower-cases names, and a token may stand as one.
    for (unsigned k = 0;; ++k) {
        std::string prefix = "qnk";
        for (unsigned v = k;; v /= 26) {
            prefix += static_cast<char>('a' + v % 26);
            if (v < 26)
                break;
        }
        prefix += 'x';
        if (lower.find(prefix) == std::string::npos) {
            FPrefix = std::move(prefix);
            break;
        }
    }
}

std::size_t THtmlProtection::add(std::string original) {
    FOriginals.push_back(std::move(original));
    return FOriginals.size() - 1;
}

std::string THtmlProtection::token(std::string original) { return TokenOf(add(std::move(original))); }

std::string THtmlProtection::Protect(std::string_view text) {
    return THtmlProtectScanner(*this, text, false).Run().Text;
}

const std::string *THtmlProtection::OpenCloser(std::size_t index) const {
    for (const auto &[token, closer] : FOpenEnds)
        if (token == index)
            return &closer;
    return nullptr;
}
std::string THtmlProtection::Restore(std::string_view text) const {
    std::string out;
    out.reserve(text.size() + text.size() / 4);
    std::size_t i = 0;
    while (i < text.size()) {
        const auto at = text.find(FPrefix, i);
        if (at == std::string_view::npos)
            break;
        std::size_t k = at + FPrefix.size();
        std::size_t index = 0;
        const std::size_t digits = k;
        while (k < text.size() && isAsciiDigit(text[k]) && k - digits < 9)
            index = index * 10 + static_cast<std::size_t>(text[k++] - '0');
        out.append(text.substr(i, at - i));
        if (k > digits && k < text.size() && text[k] == '_' && index < FOriginals.size()) {
            out += FOriginals[index];
            i = k + 1;
        } else {
            out.append(text.substr(at, k - at));
            i = k;
        }
    }
    out.append(text.substr(i));
    return out;
}

const std::string *THtmlProtection::Whole(std::string_view text) const {
    if (text.size() <= FPrefix.size() + 1 || text.compare(0, FPrefix.size(), FPrefix) != 0 || text.back() != '_')
        return nullptr;
    std::size_t index = 0;
    const auto digits = text.substr(FPrefix.size(), text.size() - FPrefix.size() - 1);
    if (digits.size() > 9)
        return nullptr;
    for (char c : digits) {
        if (!isAsciiDigit(c))
            return nullptr;
        index = index * 10 + static_cast<std::size_t>(c - '0');
    }
    return index < FOriginals.size() ? &FOriginals[index] : nullptr;
}

bool THtmlProtection::TokenAt(std::string_view text, std::size_t at, std::size_t &index, std::size_t &length) const {
    return htmlscan::tokenAt(text, at, FPrefix, FOriginals.size(), index, length);
}

void THtmlProtection::MarkTokens(std::string_view text, std::vector<bool> &seen) const {
    for (auto at = text.find(FPrefix); at != std::string_view::npos; at = text.find(FPrefix, at + 1)) {
        std::size_t k = at + FPrefix.size();
        std::size_t index = 0;
        const std::size_t digits = k;
        while (k < text.size() && isAsciiDigit(text[k]) && k - digits < 9)
            index = index * 10 + static_cast<std::size_t>(text[k++] - '0');
        if (k > digits && k < text.size() && text[k] == '_' && index < seen.size())
            seen[index] = true;
    }
}

} // namespace qn
