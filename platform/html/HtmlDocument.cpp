#include "platform/html/HtmlDocument.h"
#include "platform/html/HtmlScan.h"
#include "platform/text/Text.h"

#include "platform/Exceptions.h"

#include <gumbo.h>
#include <libxml/HTMLparser.h>
#include <libxml/HTMLtree.h>
#include <libxml/dict.h>
#include <libxml/tree.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace qn {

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

// A pre element of the protected text: its content is parsed like any other, and also kept as
// written under a token of its own, so that the writer gives the pre back byte for byte.
struct THtmlPreSpan {
    std::size_t StartTag = 0; // offset of the start tag's "<" in the protected text
    std::size_t EndTag = std::string::npos;
    std::size_t Token = 0;
    std::size_t ContentFrom = 0; // in the original text
};

struct THtmlProtected {
    std::string Text;
    std::vector<THtmlPreSpan> Pres;
    // The page's document type, handed to the parser as written (it sets how the page is read).
    std::size_t DoctypeAt = std::string::npos;
    std::size_t DoctypeToken = 0;
    // Tokens holding template tags or PHP in places the parser may drop (start tags and the
    // content of elements it may ignore).
    std::vector<std::size_t> Droppable;
    // For each of them, the pre (index in Pres) it stands in, or npos.
    std::vector<std::size_t> DroppableInPre;
    // Start tags written with blanks of their own (several, line breaks, one before ">"): where
    // they start in the text, and their bytes as the page writes them.
    std::vector<std::pair<std::size_t, std::string>> OwnTags;
};

// Reads a text by HTML's tokenizer rules, one function per construct, replacing the parts that
// must come back as written by tokens.
class THtmlProtectScanner {
  public:
    THtmlProtectScanner(THtmlProtection &protection, std::string_view s, bool document)
        : P(protection), S(s), N(s.size()), FDocument(document), FUtf8(isUtf8(s)) {
        Out.Text.reserve(N + N / 16);
    }

    // The content of an element named `lowerName`, read as the tokenizer reads it there: the
    // text of a title, textarea, script or style up to its end tag is the element's own text,
    // kept as it stands, as it is when the whole page is read.
    THtmlProtected RunAsContentOf(const std::string &lowerName) {
        if (contentKind(lowerName) != TContent::Markup) {
            FSeenContent = true;
            // The element's own end tag follows the fragment, so running to its end is no
            // open end here.
            textContent(lowerName, false);
        }
        return Run();
    }

    THtmlProtected Run() {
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

  private:
    std::string &out() { return Out.Text; }

    // Text as it stands; bytes that are no UTF-8 stand as tokens, since the parser replaces them.
    void text(std::size_t to) {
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
    void lessThanOrText() {
        if (S[I] != '<') {
            text(I + 1);
            return;
        }
        out() += "&lt;";
        FSeenContent = true;
        ++I;
    }

    // What HTML reads as a comment up to the next ">" (or to the end), starting at I.
    void bogusComment() {
        const auto end = closeOf(S, I + 2, ">");
        if (end == std::string_view::npos)
            asComment(I, N, ">");
        else
            asComment(I, end);
        I = end == std::string_view::npos ? N : end;
    }

    void asComment(std::size_t from, std::size_t end, const char *closer = nullptr) {
        out() += "<!--";
        out() += P.token(std::string(S.substr(from, end - from)));
        out() += "-->";
        if (closer) {
            P.FOpenEnds.emplace_back(P.FOriginals.size() - 1, closer);
        }
    }

    // A template tag or PHP block in text.
    bool embedded() {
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
    bool charRef() {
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
    bool prefixLookalike() {
        if ((S[I] != 'q' && S[I] != 'Q') || !startsWithNoCase(S, I, P.FPrefix))
            return false;
        out() += P.token(std::string(S.substr(I, P.FPrefix.size())));
        I += P.FPrefix.size();
        return true;
    }

    // "<!": a comment, the document type, a CDATA section or another declaration.
    bool markupDeclaration() {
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
    void doctype() {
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
    void tagName(std::string &lowerName) {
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
    void attributeName(std::string &moved, bool inEndTag) {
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
    void attributeValue(std::string &moved, bool inEndTag) {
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

    void value(std::string original, std::string &moved, bool inEndTag) {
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

    std::string droppable(std::string original) {
        const bool embeds = holdsEmbedded(original);
        std::string tok = P.token(std::move(original));
        if (embeds)
            addDroppable(P.FOriginals.size() - 1);
        return tok;
    }

    void addDroppable(std::size_t token) {
        Out.Droppable.push_back(token);
        Out.DroppableInPre.push_back(FOpenPres.empty() ? std::string::npos : FOpenPres.back());
    }

    // The attributes of a tag up to its end. Answers whether the tag is complete (a tag the
    // text ends in is dropped by HTML).
    bool attributes(std::string &moved, bool inEndTag) {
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

    bool endTag() {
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

    bool startTag() {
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
    void ownTag(std::size_t tagStart, std::size_t sourceStart) {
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
    void textContent(const std::string &lowerName, bool mayRunOpen = true) {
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

    THtmlProtection &P;
    std::string_view S;
    std::size_t N;
    std::size_t I = 0;
    bool FDocument;
    bool FUtf8;
    bool FSeenContent = false;
    THtmlProtected Out;
    std::vector<std::size_t> FOpenPres;
    std::unordered_map<std::string, std::size_t> FNameTokens;
};

namespace {

// ---- the tree ----

const std::unordered_set<std::string_view> &blockElements() {
    static const std::unordered_set<std::string_view> set{
        "html",       "head",    "body",     "title",    "meta",     "link",    "base",       "script",   "style",
        "noscript",   "div",     "p",        "ul",       "ol",       "li",      "dl",         "dt",       "dd",
        "table",      "thead",   "tbody",    "tfoot",    "tr",       "td",      "th",         "caption",  "colgroup",
        "col",        "section", "article",  "header",   "footer",   "nav",     "aside",      "main",     "search",
        "h1",         "h2",      "h3",       "h4",       "h5",       "h6",      "form",       "fieldset", "legend",
        "blockquote", "pre",     "listing",  "textarea", "hr",       "figure",  "figcaption", "address",  "center",
        "select",     "option",  "optgroup", "iframe",   "details",  "summary", "dialog",     "menu",     "dir",
        "frameset",   "frame",   "noframes", "hgroup",   "template", "map",     "object",     "video",    "audio",
        "canvas",     "svg",     "xmp",      "plaintext"};
    return set;
}

// HTML's void elements: no content and no end tag.
const std::unordered_set<std::string_view> &voidElements() {
    static const std::unordered_set<std::string_view> set{"area",  "base",  "basefont", "bgsound", "br",    "col",
                                                          "embed", "frame", "hr",       "img",     "input", "keygen",
                                                          "link",  "meta",  "param",    "source",  "track", "wbr"};
    return set;
}

// The elements HTML keeps in its list of active formatting elements: one left open is opened
// again for the text after the element that closed it.
bool isFormattingElement(std::string_view name) {
    static const std::unordered_set<std::string_view> set{"a",    "b", "big",   "code",   "em",     "font", "i",
                                                          "nobr", "s", "small", "strike", "strong", "tt",   "u"};
    return set.count(name) > 0;
}

// Elements whose text the tokenizer reads as raw text: written as it stands.
bool isRawTextElement(std::string_view name) {
    return name == "script" || name == "style" || name == "xmp" || name == "iframe" || name == "noembed" ||
           name == "noframes" || name == "plaintext";
}

bool isPreformatted(std::string_view name) { return name == "pre" || name == "listing" || name == "textarea"; }

// Elements whose content keeps its blanks and its lines.
bool keepsText(std::string_view name) { return isRawTextElement(name) || isPreformatted(name) || name == "title"; }

std::string_view nameOf(const xmlNode *n) { return n->name ? reinterpret_cast<const char *>(n->name) : ""sv; }

std::string_view contentOf(const xmlNode *n) { return n->content ? reinterpret_cast<const char *>(n->content) : ""sv; }

bool isElementNode(const xmlNode *n) { return n && n->type == XML_ELEMENT_NODE; }

// Marks in an element's spare field: one the parser added without a tag of the page, and the
// kind of element its name gives, found once.
enum : unsigned short {
    ImpliedByContent = 1,
    KindBlock = 2,
    KindVoid = 4,
    KindRawText = 8,
    KindPreformatted = 16,
    KindKeepsText = 32,
    KindRoot = 64,
    KindKnown = 128,
    // A pre whose start tag the page follows by the line feed HTML drops there.
    LeadingLineFeed = 256
};

unsigned short kindOf(const xmlNode *n) {
    if (!isElementNode(n))
        return 0;
    if (!(n->extra & KindKnown)) {
        const auto name = nameOf(n);
        unsigned short kind = KindKnown;
        if (blockElements().count(name))
            kind |= KindBlock;
        if (voidElements().count(name))
            kind |= KindVoid;
        if (isRawTextElement(name))
            kind |= KindRawText;
        if (isPreformatted(name))
            kind |= KindPreformatted;
        if (keepsText(name))
            kind |= KindKeepsText;
        if (name == "html" || name == "head" || name == "body")
            kind |= KindRoot;
        const_cast<xmlNode *>(n)->extra |= kind; // a cache of what the name says
    }
    return n->extra;
}

bool isBlock(const xmlNode *n) { return kindOf(n) & KindBlock; }

// The token of the content of a pre as the page writes it, while the pre's content is as read.
bool preToken(const xmlNode *n, std::size_t &index) {
    if (!isElementNode(n) || !n->_private)
        return false;
    index = reinterpret_cast<std::uintptr_t>(n->_private) - 1;
    return true;
}

// A change below a pre makes its content as written no longer the content it has.
void forgetWrittenContent(xmlNode *from) {
    for (xmlNode *n = from; n && n->type == XML_ELEMENT_NODE; n = n->parent)
        n->_private = nullptr;
}

// The value of an attribute as stored: its text children joined.
std::string attrValue(const xmlAttr *a) {
    std::string v;
    for (const xmlNode *c = a->children; c; c = c->next)
        if (c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE)
            v += contentOf(c);
    return v;
}

// Text as element content; ">" need not be escaped, and the writer leaves it as the page has it.
void appendEscapedText(std::string &out, std::string_view text, bool greaterThan = true) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char *rep = nullptr;
        switch (text[i]) {
        case '&':
            rep = "&amp;";
            break;
        case '<':
            rep = "&lt;";
            break;
        case '>':
            if (!greaterThan)
                continue;
            rep = "&gt;";
            break;
        case '\r':
            // From a reference: written as one, since the line ends of a page are read as "\n".
            if (greaterThan)
                continue;
            rep = "&#13;";
            break;
        case '\xEF':
            // U+FEFF at the start of a page would be read as its byte-order mark.
            if (text.compare(i, 3, "\xEF\xBB\xBF") != 0)
                continue;
            out.append(text.substr(start, i - start));
            out += "&#xFEFF;";
            start = i + 3;
            i += 2;
            continue;
        default:
            continue;
        }
        out.append(text.substr(start, i - start));
        out += rep;
        start = i + 1;
    }
    out.append(text.substr(start));
}

// Values are written as they stand, URIs included; only what would end the value is escaped.
void appendEscapedAttr(std::string &out, std::string_view text) {
    for (char c : text) {
        if (c == '&')
            out += "&amp;";
        else if (c == '"')
            out += "&quot;";
        else
            out += c;
    }
}

// The parser's memory, taken in blocks and given back at once: the tree it builds is read once
// and dropped, and a deep tree is freed without walking it. Blocks come straight from the
// system (blocks that large would otherwise make the allocator sort through every small block
// the tree's nodes gave back); up to 64 MB of them stay with the thread for its next page, given
// back to the system's reclaim, so that reading a page again seldom faults in fresh memory.
class TGumboArena {
  public:
    TGumboArena() = default;
    TGumboArena(const TGumboArena &) = delete;
    TGumboArena &operator=(const TGumboArena &) = delete;
    ~TGumboArena() {
        auto &spare = spareBlocks();
        for (const auto &block : FBlocks) {
            if (block.second == BlockSize && spare.size() < SpareBlocks) {
                // Kept mapped, but the system may take the pages back when it needs them.
                madvise(block.first, block.second, MADV_FREE);
                spare.push_back(block.first);
            } else
                munmap(block.first, block.second);
        }
    }

    static void *Allocate(void *self, std::size_t size) { return static_cast<TGumboArena *>(self)->allocate(size); }
    static void Deallocate(void *, void *) {}

  private:
    static constexpr std::size_t BlockSize = 1u << 20;
    static constexpr std::size_t SpareBlocks = 64;

    static std::vector<void *> &spareBlocks() {
        thread_local struct Spare {
            std::vector<void *> blocks;
            ~Spare() {
                for (void *b : blocks)
                    munmap(b, BlockSize);
            }
        } spare;
        return spare.blocks;
    }

    void *allocate(std::size_t size) {
        size = (size + 15) & ~static_cast<std::size_t>(15);
        if (size > FLeft) {
            const std::size_t block = std::max(size, BlockSize);
            void *p = nullptr;
            auto &spare = spareBlocks();
            if (block == BlockSize && !spare.empty()) {
                p = spare.back();
                spare.pop_back();
            } else {
                p = mmap(nullptr, block, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
                if (p == MAP_FAILED)
                    std::abort(); // the parser has no way to report it
            }
            FBlocks.emplace_back(p, block);
            FCur = static_cast<char *>(p);
            FLeft = block;
        }
        void *p = FCur;
        FCur += size;
        FLeft -= size;
        return p;
    }
    std::vector<std::pair<void *, std::size_t>> FBlocks;
    char *FCur = nullptr;
    std::size_t FLeft = 0;
};

GumboOutput *parseHtml5(TGumboArena &arena, const std::string &text, GumboTag context) {
    GumboOptions options = kGumboDefaultOptions;
    options.allocator = &TGumboArena::Allocate;
    options.deallocator = &TGumboArena::Deallocate;
    options.userdata = &arena;
    // Errors stay recorded: with their recording cut, the parser 0.10.1 glues a duplicate
    // attribute's name onto the next attribute's.
    options.fragment_context = context;
    options.fragment_namespace = GUMBO_NAMESPACE_HTML;
    GumboOutput *output = gumbo_parse_with_options(&options, text.data(), text.size());
    if (!output)
        throw Exception("Out of memory while parsing the page");
    return output;
}

std::string elementName(const GumboElement &e) {
    if (e.tag != GUMBO_TAG_UNKNOWN)
        return gumbo_normalized_tagname(e.tag);
    std::string_view tag(e.original_tag.data ? e.original_tag.data : "", e.original_tag.length);
    // The parser lets an ignored "</>" run into the next tag's text.
    while (tag.substr(0, 3) == "</>")
        tag.remove_prefix(3);
    // The name as HTML's tokenizer reads it, to white space, "/" or ">".
    std::size_t from = tag.substr(0, 2) == "</" ? 2 : 1, to = from;
    while (to < tag.size() && !isSpace(tag[to]) && tag[to] != '/' && tag[to] != '>')
        ++to;
    if (to <= from || to > tag.size())
        return {};
    std::string name(tag.substr(from, to - from));
    // Names in SVG and MathML keep their case.
    return e.tag_namespace == GUMBO_NAMESPACE_HTML ? AsciiLower(name) : name;
}

// Builds the document's nodes from the parser's tree, without recursion: a page may nest as
// deep as it likes.
class TTreeBuilder {
  public:
    // Marks in `seen` the droppable tokens that the tree keeps, and gives in `preNodes` the pre
    // elements that keep their content as written.
    TTreeBuilder(xmlDoc *doc, const THtmlProtected &text, const THtmlProtection &protection, std::vector<bool> &seen,
                 std::vector<xmlNode *> &preNodes)
        : FDoc(doc), FText(text), FProtection(protection), FSeen(seen), FPreNodes(preNodes) {
        if (!text.Droppable.empty())
            FSeen.assign(protection.Count(), false);
        FPreNodes.assign(text.Pres.size(), nullptr);
    }

    void Build(const GumboVector &children, xmlNode *parent) {
        struct Item {
            const GumboNode *node;
            xmlNode *parent;
            xmlNode *pre;
        };
        std::vector<Item> stack;
        auto pushChildren = [&](const GumboVector &list, xmlNode *into, xmlNode *pre) {
            for (unsigned k = list.length; k-- > 0;)
                stack.push_back({static_cast<const GumboNode *>(list.data[k]), into, pre});
        };
        pushChildren(children, parent, nullptr);
        while (!stack.empty()) {
            const Item item = stack.back();
            stack.pop_back();
            const GumboNode *g = item.node;
            switch (g->type) {
            case GUMBO_NODE_ELEMENT:
            case GUMBO_NODE_TEMPLATE: {
                const GumboElement &e = g->v.element;
                constexpr unsigned moved = GUMBO_INSERTION_RECONSTRUCTED_FORMATTING_ELEMENT |
                                           GUMBO_INSERTION_ADOPTION_AGENCY_CLONED |
                                           GUMBO_INSERTION_ADOPTION_AGENCY_MOVED;
                const std::string name = elementName(e);
                // A formatting element the pre's end closes stays open for what follows it. Other
                // elements closed without their end tag (a paragraph by the next one, or by the
                // pre's end) end inside the pre, as its own bytes read again.
                if (item.pre && ((g->parse_flags & moved) ||
                                 ((g->parse_flags & GUMBO_INSERTION_IMPLICIT_END_TAG) && isFormattingElement(name))))
                    forgetWrittenContent(item.pre);
                if (!FSeen.empty())
                    FProtection.MarkTokens(name, FSeen);
                if (name.empty()) {
                    pushChildren(e.children, item.parent, item.pre);
                    break;
                }
                xmlNode *node = xmlNewDocNode(FDoc, nullptr, reinterpret_cast<const xmlChar *>(name.c_str()), nullptr);
                if (!node)
                    throw Exception("Out of memory while parsing the page");
                link(item.parent, node);
                attributes(e, node);
                keepStartTag(e, node, name);
                if ((g->parse_flags & GUMBO_INSERTION_IMPLIED) &&
                    (e.tag == GUMBO_TAG_TBODY || e.tag == GUMBO_TAG_TR || e.tag == GUMBO_TAG_COLGROUP))
                    node->extra |= ImpliedByContent;
                xmlNode *pre = item.pre;
                if (e.tag == GUMBO_TAG_PRE || e.tag == GUMBO_TAG_LISTING) {
                    if (writtenContent(g, node))
                        pre = node;
                    if (leadingLineFeed(e))
                        node->extra |= LeadingLineFeed;
                }
                pushChildren(e.children, node, pre);
                break;
            }
            case GUMBO_NODE_COMMENT:
                link(item.parent, xmlNewDocComment(FDoc, reinterpret_cast<const xmlChar *>(g->v.text.text)));
                break;
            case GUMBO_NODE_TEXT:
            case GUMBO_NODE_WHITESPACE:
            case GUMBO_NODE_CDATA:
                if (!FSeen.empty())
                    FProtection.MarkTokens(g->v.text.text, FSeen);
                link(item.parent, xmlNewDocText(FDoc, reinterpret_cast<const xmlChar *>(g->v.text.text)));
                break;
            default:
                break;
            }
        }
    }

  private:
    void link(xmlNode *parent, xmlNode *child) {
        if (!child)
            throw Exception("Out of memory while parsing the page");
        child->parent = parent;
        child->doc = FDoc;
        if (!parent->children) {
            parent->children = parent->last = child;
        } else {
            child->prev = parent->last;
            parent->last->next = child;
            parent->last = child;
        }
    }

    void attributes(const GumboElement &e, xmlNode *node) {
        for (unsigned k = 0; k < e.attributes.length; ++k) {
            const auto *a = static_cast<const GumboAttribute *>(e.attributes.data[k]);
            // Names keep the case the page writes them in (a browser reads them in any case,
            // templates of other engines do not); one the parser changed otherwise is its own.
            std::string name = a->name;
            if (a->original_name.data) {
                std::string original(a->original_name.data, a->original_name.length);
                if (e.tag_namespace != GUMBO_NAMESPACE_HTML || AsciiLower(original) == name)
                    name = std::move(original);
            }
            if (!FSeen.empty()) {
                FProtection.MarkTokens(name, FSeen);
                FProtection.MarkTokens(a->value, FSeen);
            }
            // Set directly: an "id" value is not entered in the document's table of ids.
            xmlAttr *attr = xmlNewProp(node, reinterpret_cast<const xmlChar *>(name.c_str()), nullptr);
            if (!attr)
                throw Exception("Out of memory while parsing the page");
            if (a->original_value.data == a->original_name.data)
                continue; // a bare attribute stays bare
            xmlNode *value = xmlNewDocText(FDoc, reinterpret_cast<const xmlChar *>(a->value));
            if (!value)
                throw Exception("Out of memory while parsing the page");
            value->parent = reinterpret_cast<xmlNode *>(attr);
            attr->children = attr->last = value;
        }
    }

    // A start tag the page writes with blanks of its own is written as the page has it while its
    // attributes stay as read.
    void keepStartTag(const GumboElement &e, xmlNode *node, std::string_view name) {
        if (FText.OwnTags.empty() || !e.original_tag.data || e.original_tag.length < name.size() + 2 || !FDoc->dict ||
            (kindOf(node) & KindRoot))
            return;
        const auto start = static_cast<std::size_t>(e.original_tag.data - FText.Text.data());
        const auto it = std::lower_bound(FText.OwnTags.begin(), FText.OwnTags.end(), start,
                                         [](const auto &t, std::size_t at) { return t.first < at; });
        if (it == FText.OwnTags.end() || it->first != start)
            return;
        const std::string_view tag(e.original_tag.data, e.original_tag.length);
        // The element's own start tag: not an end tag the parser made an element of, nor a tag
        // it renamed.
        if (tag.front() != '<' || !SameText(tag.substr(1, name.size()), name))
            return;
        const char after = tag[name.size() + 1];
        if (!isSpace(after) && after != '/' && after != '>')
            return;
        node->psvi = const_cast<xmlChar *>(xmlDictLookup(
            FDoc->dict, reinterpret_cast<const xmlChar *>(it->second.data()), static_cast<int>(it->second.size())));
    }

    bool leadingLineFeed(const GumboElement &e) const {
        if (!e.original_tag.data || e.original_tag.length == 0)
            return false;
        const auto after = static_cast<std::size_t>(e.original_tag.data - FText.Text.data()) + e.original_tag.length;
        return after < FText.Text.size() && (FText.Text[after] == '\n' || FText.Text[after] == '\r');
    }

    // A pre whose content the tree holds as the page writes it (it ends at its own end tag and
    // nothing was moved into it) keeps that text under its token.
    bool writtenContent(const GumboNode *g, xmlNode *node) {
        const GumboElement &e = g->v.element;
        if (!e.original_tag.data || (g->parse_flags & GUMBO_INSERTION_IMPLICIT_END_TAG))
            return false;
        const auto start = static_cast<std::size_t>(e.original_tag.data - FText.Text.data());
        const auto it = std::lower_bound(FText.Pres.begin(), FText.Pres.end(), start,
                                         [](const THtmlPreSpan &p, std::size_t at) { return p.StartTag < at; });
        if (it == FText.Pres.end() || it->StartTag != start || it->EndTag != e.end_pos.offset)
            return false;
        node->_private = reinterpret_cast<void *>(static_cast<std::uintptr_t>(it->Token) + 1);
        FPreNodes[static_cast<std::size_t>(it - FText.Pres.begin())] = node;
        return true;
    }

    xmlDoc *FDoc;
    const THtmlProtected &FText;
    const THtmlProtection &FProtection;
    std::vector<bool> &FSeen;
    std::vector<xmlNode *> &FPreNodes;
};

xmlNode *childNamed(const xmlNode *parent, std::string_view name) {
    for (xmlNode *c = parent ? parent->children : nullptr; c; c = c->next)
        if (isElementNode(c) && nameOf(c) == name)
            return c;
    return nullptr;
}

xmlNode *bodyOf(xmlDoc *doc) {
    for (xmlNode *c = doc->children; c; c = c->next) {
        if (!isElementNode(c))
            continue;
        if (nameOf(c) == "body")
            return c;
        if (nameOf(c) == "html")
            if (xmlNode *b = childNamed(c, "body"))
                return b;
    }
    return nullptr;
}

// A table section, row or column group the page did not write: the parser adds it again in
// front of the row, cell or column that made it add it.
bool impliedByContent(const xmlNode *n) {
    if (!(n->extra & ImpliedByContent) || n->properties)
        return false;
    // After another one the parser added, it would be read as part of that one.
    for (const xmlNode *p = n->prev; p; p = p->prev)
        if (isElementNode(p) && (p->extra & ImpliedByContent) && nameOf(p) == nameOf(n))
            return false;
    const xmlNode *first = n->children;
    while (first && !isElementNode(first))
        first = first->next;
    if (!first)
        return false;
    const auto name = nameOf(n), child = nameOf(first);
    if (name == "tbody")
        return child == "tr" || (child == "td" || child == "th");
    if (name == "tr")
        return child == "td" || child == "th";
    return name == "colgroup" && child == "col";
}

// Nesting deeper than this is written at this indent: a deep page's lines stay short.
constexpr int MaxIndentLevels = 100;

class Writer {
  public:
    Writer(const THtmlProtection &protection, int step, const bool *implied, const xmlNode *root,
           std::size_t expected = 0)
        : FProtection(protection), FStep(static_cast<std::size_t>(std::max(step, 0))), FImplied(implied), FRoot(root) {
        FOut.reserve(expected);
    }

    std::string take() {
        if (const auto cut = FOut.find(CutMark); cut != std::string::npos)
            FOut.resize(cut);
        else if (FBlock && !FOut.empty() && FOut.back() == '\n')
            FOut.pop_back();
        return FProtection.Restore(FOut);
    }

    // One node and everything in it, without added line breaks.
    void inlineTree(const xmlNode *root, bool omitImplied) {
        const xmlNode *n = root;
        while (true) {
            const bool enter = open(n, omitImplied);
            if (enter && n->children) {
                n = n->children;
                continue;
            }
            if (enter)
                close(n, omitImplied);
            while (n != root && !n->next) {
                n = n->parent;
                close(n, omitImplied);
            }
            if (n == root)
                return;
            n = n->next;
        }
    }

    void inlineContent(const xmlNode *n) {
        std::size_t token = 0;
        if (preToken(n, token)) {
            FOut += FProtection.TokenOf(token);
            return;
        }
        // HTML drops a line feed right after the start tag: the page's own goes there again, and
        // one the content starts with comes after it.
        if ((kindOf(n) & KindPreformatted) &&
            ((n->extra & LeadingLineFeed) ||
             (n->children && n->children->type == XML_TEXT_NODE && contentOf(n->children).substr(0, 1) == "\n")))
            FOut += '\n';
        for (const xmlNode *c = n->children; c; c = c->next)
            inlineTree(c, false);
    }

    void attributes(const xmlNode *n) {
        bool first = true;
        for (const xmlAttr *a = n->properties; a; a = a->next) {
            // After a blank, "=" would give the attribute before a value; after "/" it starts
            // a name, as it did in the page.
            if (!first)
                FOut += nameOf(reinterpret_cast<const xmlNode *>(a)).substr(0, 1) == "=" ? " /" : " ";
            first = false;
            attribute(a);
        }
    }

    // Nodes from `first` on (only `first` when `single`), blocks on lines of their own.
    void block(const xmlNode *first, bool single, int depth, bool omitImplied) {
        struct Frame {
            const xmlNode *next;
            bool single;
            int depth;
            const xmlNode *close;
            int closeDepth;
        };
        FBlock = true;
        std::vector<Frame> stack{{first, single, depth, nullptr, 0}};
        while (!stack.empty()) {
            Frame &f = stack.back();
            const xmlNode *c = f.next;
            const int d = f.depth;
            if (!c) {
                endRun();
                const xmlNode *close = f.close;
                const int closeDepth = f.closeDepth;
                stack.pop_back();
                if (close) {
                    indent(closeDepth);
                    endTag(close);
                    FOut += '\n';
                }
                continue;
            }
            f.next = f.single ? nullptr : c->next;
            if (isByteOrderMark(c)) {
                // It stands before the page's first line, not on a line of its own.
                FOut += contentOf(c);
                continue;
            }
            // Around the page's root the parser keeps no blanks: a doctype and comments there
            // would run into one line.
            if (c->parent && c->parent->type == XML_HTML_DOCUMENT_NODE)
                endRun();
            if ((omitImplied && impliedTag(c)) || impliedByContent(c)) {
                endRun();
                stack.push_back({c->children, false, d, endsBeforeMore(c) ? c : nullptr, d});
                continue;
            }
            if (!isBlock(c)) {
                // Comments in html, and those that open an element whose tags are left out (they
                // stand in html or the root when read again), go on lines of their own.
                const bool alone = omitImplied && leadsOmitted(c);
                if (alone)
                    endRun();
                startRun(d);
                inlineTree(c, false);
                if (alone)
                    endRun();
                continue;
            }
            endRun();
            indent(d);
            startTag(c);
            if (kindOf(c) & KindVoid) {
                inlineContent(c);
                FOut += '\n';
                continue;
            }
            bool nested = false;
            if (!(kindOf(c) & KindKeepsText) && !c->_private)
                for (const xmlNode *k = c->children; k && !nested; k = k->next)
                    nested = isBlock(k);
            if (nested) {
                FOut += '\n';
                stack.push_back({c->children, false, d + 1, c, d});
                continue;
            }
            const std::size_t from = FOut.size();
            inlineContent(c);
            // Blanks at the edges of a block's content do not show; pre and textarea keep theirs.
            if (!(kindOf(c) & KindKeepsText))
                trimFrom(from);
            endTag(c);
            FOut += '\n';
        }
    }

    std::string &out() { return FOut; }

  private:
    // Writes what stands before a node's children; answers whether they are to be written.
    bool open(const xmlNode *n, bool omitImplied) {
        switch (n->type) {
        case XML_ELEMENT_NODE: {
            if ((omitImplied && impliedTag(n)) || impliedByContent(n))
                return true;
            startTag(n);
            // A void element has no end tag; content set into one follows it.
            if (kindOf(n) & KindVoid)
                return true;
            if (n->_private || (kindOf(n) & (KindPreformatted | KindRawText))) {
                inlineContent(n);
                endTag(n);
                return false;
            }
            return true;
        }
        case XML_TEXT_NODE:
        case XML_CDATA_SECTION_NODE:
            if (kindOf(n->parent) & KindRawText)
                FOut += contentOf(n);
            else
                appendEscapedText(FOut, contentOf(n), false);
            openEnd(n, contentOf(n));
            return false;
        case XML_COMMENT_NODE:
            comment(n);
            return false;
        default:
            return false;
        }
    }

    void close(const xmlNode *n, bool omitImplied) {
        if (!isElementNode(n) || (kindOf(n) & KindVoid))
            return;
        if (((omitImplied && impliedTag(n)) || impliedByContent(n)) && !endsBeforeMore(n))
            return;
        endTag(n);
    }

    void comment(const xmlNode *n) {
        const auto content = contentOf(n);
        std::size_t index = 0, length = 0;
        // A token alone in a comment stands for a template tag, a PHP block or a comment of the
        // page, each kept whole with its own delimiters.
        if (!FProtection.TokenAt(content, 0, index, length) || length != content.size()) {
            FOut += "<!--";
            FOut += content;
            FOut += "-->";
            return;
        }
        FOut += content;
        openEnd(n, content);
    }

    // A part the page left open runs to the end: nothing written after it may end it, and
    // where something follows (a change put it there), it is closed.
    void openEnd(const xmlNode *n, std::string_view content) {
        std::size_t index = 0, length = 0;
        if (!FProtection.TokenAt(content, 0, index, length) || length != content.size())
            return;
        if (const std::string *closer = FProtection.OpenCloser(index)) {
            if (lastIn(n))
                FOut += CutMark;
            else
                FOut += *closer;
        }
    }

    bool isByteOrderMark(const xmlNode *n) const {
        std::size_t index = 0, length = 0;
        return n->type == XML_COMMENT_NODE && !n->prev && n->parent && n->parent->type == XML_HTML_DOCUMENT_NODE &&
               FProtection.TokenAt(contentOf(n), 0, index, length) && length == contentOf(n).size() &&
               FProtection.Original(index) == "\xEF\xBB\xBF";
    }

    // Whether nothing written follows `n` up to the end of what is written.
    bool lastIn(const xmlNode *n) const {
        for (const xmlNode *m = n; m && m != FRoot; m = m->parent)
            for (const xmlNode *next = m->next; next; next = next->next)
                if (!writesNothing(next))
                    return false;
        return true;
    }

    // An html, head or body the page did not write, with nothing in it.
    bool writesNothing(const xmlNode *n) const {
        if (!isElementNode(n) || !impliedTag(n))
            return false;
        for (const xmlNode *c = n->children; c; c = c->next)
            if (!writesNothing(c))
                return false;
        return true;
    }

    // An html or body the page did not write that has more after it: its end tag keeps that
    // outside it when read again.
    static bool endsBeforeMore(const xmlNode *n) {
        const auto name = nameOf(n);
        if (name != "body" && name != "html")
            return false;
        for (const xmlNode *m = n->next; m; m = m->next)
            if (m->type != XML_TEXT_NODE ||
                !std::all_of(contentOf(m).begin(), contentOf(m).end(), [](char ch) { return isSpace(ch); }))
                return true;
        return false;
    }

    bool leadsOmitted(const xmlNode *n) const {
        if (n->type != XML_COMMENT_NODE || !isElementNode(n->parent))
            return false;
        if (nameOf(n->parent) == "html")
            return true;
        if (!impliedTag(n->parent))
            return false;
        for (const xmlNode *p = n->prev; p; p = p->prev)
            if (p->type != XML_COMMENT_NODE &&
                !(p->type == XML_TEXT_NODE &&
                  std::all_of(contentOf(p).begin(), contentOf(p).end(), [](char ch) { return isSpace(ch); })))
                return false;
        return true;
    }

    bool impliedTag(const xmlNode *n) const {
        // Attributes the parser moved onto an added element are written with it.
        if (!FImplied || !n->parent || n->properties || !(kindOf(n) & KindRoot))
            return false;
        const auto name = nameOf(n);
        if (name == "html")
            return FImplied[0] && n->parent->type == XML_HTML_DOCUMENT_NODE;
        if (name == "head")
            return FImplied[1] && isElementNode(n->parent) && nameOf(n->parent) == "html";
        if (name == "body")
            return FImplied[2] && isElementNode(n->parent) && nameOf(n->parent) == "html" && !opensWithHeadElement(n);
        return false;
    }

    // A body that starts with an element of the head (the parser opened it for something the
    // page dropped) keeps its tags: without them the element would be read into the head.
    static bool opensWithHeadElement(const xmlNode *body) {
        for (const xmlNode *c = body->children; c; c = c->next) {
            if (c->type == XML_COMMENT_NODE ||
                (c->type == XML_TEXT_NODE &&
                 std::all_of(contentOf(c).begin(), contentOf(c).end(), [](char ch) { return isSpace(ch); })))
                continue;
            if (!isElementNode(c))
                return false;
            const auto name = nameOf(c);
            return name == "base" || name == "basefont" || name == "bgsound" || name == "link" || name == "meta" ||
                   name == "noframes" || name == "script" || name == "style" || name == "template" || name == "title" ||
                   name == "noscript";
        }
        return false;
    }

    void attribute(const xmlAttr *a) {
        FOut += nameOf(reinterpret_cast<const xmlNode *>(a));
        if (!a->children)
            return;
        const std::string value = attrValue(a);
        FOut += '=';
        if (FProtection.Whole(value)) {
            // The page's own value with its own quotes.
            FOut += value;
            return;
        }
        FOut += '"';
        appendEscapedAttr(FOut, value);
        FOut += '"';
    }

    void startTag(const xmlNode *n) {
        if (n->psvi) {
            // The page's own start tag, its attributes unchanged.
            FOut += static_cast<const char *>(n->psvi);
            return;
        }
        FOut += '<';
        FOut += nameOf(n);
        if (n->properties) {
            FOut += ' ';
            attributes(n);
        }
        FOut += '>';
    }

    void endTag(const xmlNode *n) {
        FOut += "</";
        FOut += nameOf(n);
        FOut += '>';
    }

    void indent(int depth) { FOut.append(static_cast<std::size_t>(std::min(depth, MaxIndentLevels)) * FStep, ' '); }

    void trimFrom(std::size_t from) {
        std::size_t b = from;
        while (b < FOut.size() && isSpace(FOut[b]))
            ++b;
        FOut.erase(from, b - from);
        while (FOut.size() > from && isSpace(FOut.back()))
            FOut.pop_back();
    }

    // A run of text and inline elements between blocks goes on one line of its own; a run of
    // blanks only is dropped.
    void startRun(int depth) {
        if (FRunStart != std::string::npos)
            return;
        FRunStart = FOut.size();
        indent(depth);
        FRunText = FOut.size();
    }

    void endRun() {
        if (FRunStart == std::string::npos)
            return;
        trimFrom(FRunText);
        if (FOut.size() == FRunText)
            FOut.resize(FRunStart);
        else
            FOut += '\n';
        FRunStart = std::string::npos;
    }

    const THtmlProtection &FProtection;
    std::size_t FStep;
    const bool *FImplied;
    const xmlNode *FRoot;
    std::string FOut;
    std::size_t FRunStart = std::string::npos;
    std::size_t FRunText = 0;
    bool FBlock = false;
    // Where the output ends; no text of the tree holds it (the parser leaves no NUL in text).
    static constexpr char CutMark = '\0';
};

} // namespace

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

// ---- document ----

namespace {

// The document's own nodes built from a protected text parsed by HTML's rules, under `into`
// (the document itself when null) or, for a fragment, as the content of `context`.
void buildTree(xmlDoc *doc, const THtmlProtected &text, const THtmlProtection &protection, std::vector<bool> &seen,
               std::vector<xmlNode *> &preNodes, xmlNode *into, GumboTag context, bool implied[3]) {
    TGumboArena arena;
    GumboOutput *output = parseHtml5(arena, text.Text, context);
    TTreeBuilder builder(doc, text, protection, seen, preNodes);
    if (context != GUMBO_TAG_LAST) {
        builder.Build(output->root->v.element.children, into);
        return;
    }
    const GumboVector &top = output->document->v.document.children;
    builder.Build(top, reinterpret_cast<xmlNode *>(doc));
    const GumboNode *root = output->root;
    implied[0] = (root->parse_flags & GUMBO_INSERTION_IMPLIED) != 0;
    implied[1] = implied[2] = true;
    for (unsigned k = 0; k < root->v.element.children.length; ++k) {
        const auto *g = static_cast<const GumboNode *>(root->v.element.children.data[k]);
        if (g->type != GUMBO_NODE_ELEMENT)
            continue;
        if (g->v.element.tag == GUMBO_TAG_HEAD)
            implied[1] = (g->parse_flags & GUMBO_INSERTION_IMPLIED) != 0;
        else if (g->v.element.tag == GUMBO_TAG_BODY)
            implied[2] = (g->parse_flags & GUMBO_INSERTION_IMPLIED) != 0;
    }
}

} // namespace

void THtmlDocument::keepDropped(const THtmlProtected &text, const std::vector<xmlNode *> &preNodes,
                                const std::vector<bool> &seen, xmlNode *into) {
    std::vector<std::pair<std::string, xmlNode *>> kept;
    for (std::size_t i = 0; i < text.Droppable.size(); ++i) {
        const std::size_t k = text.Droppable[i];
        if (k < seen.size() && seen[k])
            continue;
        // A pre that writes its content as the page has it already holds the tag; it goes in
        // there, for when the pre is written from its tree.
        const std::size_t pre = text.DroppableInPre[i];
        xmlNode *target = pre < preNodes.size() && preNodes[pre] ? preNodes[pre] : into;
        // Only the template tags and PHP blocks: the rest of a dropped tag is dropped by HTML.
        for (auto &part : embeddedParts(FProtection.Original(k)))
            kept.emplace_back(std::move(part), target);
    }
    for (auto &[original, target] : kept) {
        const bool open = isPhp(original) && closeOf(original, 2, "?>") == std::string::npos;
        const std::string tok = FProtection.token(std::move(original));
        if (open)
            FProtection.FOpenEnds.emplace_back(FProtection.Count() - 1, "?>");
        xmlNode *comment = xmlNewDocComment(FDoc, reinterpret_cast<const xmlChar *>(tok.c_str()));
        if (!comment)
            throw Exception("Out of memory while parsing the page");
        xmlAddChild(target ? target : reinterpret_cast<xmlNode *>(FDoc), comment);
    }
}

THtmlDocument::THtmlDocument(std::string_view html) : FProtection(html) { parse(html); }

THtmlDocument::~THtmlDocument() {
    if (FDoc)
        xmlFreeDoc(FDoc);
}

void THtmlDocument::parse(std::string_view html) {
    FSize = html.size();
    const THtmlProtected text = THtmlProtectScanner(FProtection, html, true).Run();
    xmlDoc *doc = htmlNewDocNoDtD(nullptr, nullptr);
    if (!doc)
        throw Exception("Out of memory while parsing the page");
    bool implied[3] = {true, true, true};
    std::vector<bool> seen;
    std::vector<xmlNode *> preNodes;
    try {
        // Names are kept once each, not once per element.
        doc->dict = xmlDictCreate();
        if (!doc->dict)
            throw Exception("Out of memory while parsing the page");
        buildTree(doc, text, FProtection, seen, preNodes, nullptr, GUMBO_TAG_LAST, implied);
        if (text.DoctypeAt != std::string::npos) {
            const std::string tok = FProtection.TokenOf(text.DoctypeToken);
            xmlNode *doctype = xmlNewDocComment(doc, reinterpret_cast<const xmlChar *>(tok.c_str()));
            if (!doctype)
                throw Exception("Out of memory while parsing the page");
            // The document type stands before the root, after the comments written before it.
            xmlNode *before = doc->children;
            while (before && before->type == XML_COMMENT_NODE) {
                std::size_t index = 0, length = 0;
                if (!FProtection.TokenAt(contentOf(before), 0, index, length) || index > text.DoctypeToken)
                    break;
                before = before->next;
            }
            if (before)
                xmlAddPrevSibling(before, doctype);
            else
                xmlAddChild(reinterpret_cast<xmlNode *>(doc), doctype);
        }
    } catch (...) {
        xmlFreeDoc(doc);
        throw;
    }
    if (FDoc)
        xmlFreeDoc(FDoc);
    FDoc = doc;
    std::copy(std::begin(implied), std::end(implied), std::begin(FImplied));
    keepDropped(text, preNodes, seen, Body());
}

void THtmlDocument::SetHtml(std::string_view html) { parse(html); }

std::vector<THtmlNode *> THtmlDocument::TopNodes() const { return Children(reinterpret_cast<const xmlNode *>(FDoc)); }

std::vector<THtmlNode *> THtmlDocument::Children(const THtmlNode *node) {
    std::vector<THtmlNode *> list;
    for (xmlNode *c = node ? node->children : nullptr; c; c = c->next)
        if (c->type == XML_ELEMENT_NODE || c->type == XML_TEXT_NODE || c->type == XML_COMMENT_NODE ||
            c->type == XML_CDATA_SECTION_NODE || c->type == XML_PI_NODE)
            list.push_back(c);
    return list;
}

THtmlNode *THtmlDocument::Parent(const THtmlNode *node) {
    return node && isElementNode(node->parent) ? node->parent : nullptr;
}

bool THtmlDocument::IsElement(const THtmlNode *node) { return isElementNode(node); }

bool THtmlDocument::InPreformatted(const THtmlNode *node) {
    for (const xmlNode *n = node ? node->parent : nullptr; isElementNode(n); n = n->parent)
        if (nameOf(n) == "pre" || nameOf(n) == "listing")
            return true;
    return false;
}

std::string THtmlDocument::Name(const THtmlNode *node) {
    if (!node)
        return {};
    if (node->type == XML_ELEMENT_NODE)
        return std::string(nameOf(node));
    if (node->type == XML_COMMENT_NODE)
        return "!";
    return {};
}

THtmlNode *THtmlDocument::Body() const { return bodyOf(FDoc); }

THtmlNode *THtmlDocument::FindById(std::string_view id) const {
    std::vector<xmlNode *> stack;
    for (auto *n : TopNodes())
        stack.push_back(n);
    std::reverse(stack.begin(), stack.end());
    while (!stack.empty()) {
        xmlNode *n = stack.back();
        stack.pop_back();
        if (!isElementNode(n))
            continue;
        if (HasAttr(n, "id") && Attr(n, "id") == id)
            return n;
        auto kids = Children(n);
        stack.insert(stack.end(), kids.rbegin(), kids.rend());
    }
    return nullptr;
}

namespace {

// An attribute by its name in any case, as HTML compares them.
xmlAttr *findAttr(const xmlNode *node, std::string_view name) {
    for (xmlAttr *a = node->properties; a; a = a->next)
        if (SameText(nameOf(reinterpret_cast<const xmlNode *>(a)), name))
            return a;
    return nullptr;
}

} // namespace

std::string THtmlDocument::Attr(const THtmlNode *node, const std::string &name) const {
    if (!isElementNode(node))
        return {};
    const xmlAttr *a = findAttr(node, name);
    if (!a)
        return {};
    std::string value = attrValue(a);
    if (const std::string *raw = FProtection.Whole(value)) {
        std::string_view v = *raw;
        if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
            v = v.substr(1, v.size() - 2);
        return FProtection.Restore(v);
    }
    return FProtection.Restore(value);
}

bool THtmlDocument::HasAttr(const THtmlNode *node, const std::string &name) {
    return isElementNode(node) && findAttr(node, name) != nullptr;
}

bool THtmlDocument::HasAttributes(const THtmlNode *node) { return isElementNode(node) && node->properties; }

void THtmlDocument::SetAttr(THtmlNode *node, const std::string &name, const std::string &value) {
    if (!isElementNode(node))
        return;
    // A value given here is plain text; a token in it would be read back as the page's text.
    const std::string stored = FProtection.Whole(value) ? FProtection.Protect(value) : value;
    // An attribute the page has keeps its name as written.
    const xmlAttr *own = findAttr(node, name);
    xmlSetProp(node, own ? own->name : reinterpret_cast<const xmlChar *>(name.c_str()),
               reinterpret_cast<const xmlChar *>(stored.c_str()));
    node->psvi = nullptr;
    forgetWrittenContent(node->parent);
}

void THtmlDocument::RemoveAttr(THtmlNode *node, const std::string &name) {
    if (!isElementNode(node))
        return;
    if (xmlAttr *a = findAttr(node, name)) {
        xmlRemoveProp(a);
        node->psvi = nullptr;
        forgetWrittenContent(node->parent);
    }
}

std::string THtmlDocument::AttributesText(const THtmlNode *node) const {
    if (!isElementNode(node))
        return {};
    Writer w(FProtection, 0, nullptr, node);
    w.attributes(node);
    return FProtection.Restore(w.out());
}

std::string THtmlDocument::InnerHtml(const THtmlNode *node) const {
    if (!node)
        return {};
    Writer w(FProtection, 0, nullptr, node);
    w.inlineContent(node);
    return w.take();
}

void THtmlDocument::SetInnerHtml(THtmlNode *node, std::string_view html) {
    if (!isElementNode(node))
        return;
    if ((kindOf(node) & KindPreformatted) && nameOf(node) != "textarea") {
        // The content as the page writes it after the start tag: the line feed HTML drops there
        // is the page's own, written again before the content.
        node->extra &= static_cast<unsigned short>(~LeadingLineFeed);
        if (!html.empty() && (html[0] == '\n' || html[0] == '\r')) {
            node->extra |= LeadingLineFeed;
            html.remove_prefix(html.substr(0, 2) == "\r\n" ? 2 : 1);
        }
    }
    const THtmlProtected text = THtmlProtectScanner(FProtection, html, false).RunAsContentOf(std::string(nameOf(node)));
    // Read as a browser reads an element's inner HTML: in the element's own context.
    GumboTag context = gumbo_tag_enum(std::string(nameOf(node)).c_str());
    if (context == GUMBO_TAG_UNKNOWN || context == GUMBO_TAG_LAST)
        context = GUMBO_TAG_DIV;
    xmlNode *old = node->children;
    node->children = node->last = nullptr;
    xmlFreeNodeList(old);
    forgetWrittenContent(node);
    bool implied[3];
    std::vector<bool> seen;
    std::vector<xmlNode *> preNodes;
    buildTree(FDoc, text, FProtection, seen, preNodes, node, context, implied);
    keepDropped(text, preNodes, seen, node);
}

std::string THtmlDocument::Html() const {
    Writer w(FProtection, 0, FImplied, reinterpret_cast<const xmlNode *>(FDoc));
    for (const xmlNode *c = FDoc->children; c; c = c->next)
        w.inlineTree(c, true);
    return w.take();
}

std::string THtmlDocument::Format(int indent) const {
    Writer w(FProtection, indent, FImplied, reinterpret_cast<const xmlNode *>(FDoc), FSize);
    if (FDoc->children)
        w.block(FDoc->children, false, 0, true);
    return w.take();
}

std::string THtmlDocument::FormatNode(const THtmlNode *node, int indent) const {
    if (!node)
        return {};
    Writer w(FProtection, indent, nullptr, node);
    if (isElementNode(node))
        w.block(node, true, 0, false);
    else
        w.inlineTree(node, false);
    return w.take();
}

std::string FormatHtml(std::string_view html, int indent) { return THtmlDocument(html).Format(indent); }

std::string EscapeHtmlText(std::string_view text) {
    std::string out;
    appendEscapedText(out, text);
    return out;
}

} // namespace qn
