/*
 * Turns page source into a document an editing browser can show, and turns the HTML it reports
 * back into page source that keeps the page's own bytes wherever nothing was edited. ToBrowser
 * cuts the page into head, content and tail, puts numbered tokens in place of template tags, PHP
 * blocks, comments and scripts, and numbers the start tags. The tables it fills for this are what
 * SetBaseline and FromBrowser look up, so it comes first, and each new run of it resets them.
 * SetBaseline records how the browser writes the content before any edit. FromBrowser compares
 * each reported piece with what was sent and with that baseline, and takes the page's bytes on a
 * match. The transform that sends and the pieces reader that takes the report must form the same
 * position keys for text, or no run is recognised.
 */
#include "editors/VisualEditText.h"

#include "platform/html/HtmlDocument.h"
#include "platform/html/HtmlScan.h"
#include "platform/text/Text.h"

#include <algorithm>
#include <string_view>

namespace qn {

namespace {

using htmlscan::closeOf;
using htmlscan::embeddedEnd;
using htmlscan::isAsciiDigit;
using htmlscan::isAsciiLetter;
using htmlscan::isSpace;
using htmlscan::lower;
using htmlscan::startsWithAt;
using htmlscan::startsWithNoCase;

bool isNameChar(char c) { return isAsciiLetter(c) || isAsciiDigit(c) || c == '-' || c == ':' || c == '_'; }

// Where the end tag "</name" of a raw-text element starts, or the end of the text.
std::size_t endTagOf(std::string_view s, std::size_t from, const std::string &name) {
    // The character after the name decides: "</styles>" does not end a style element, while
    // "</style" as the last thing in the text does.
    const std::string close = "</" + name;
    for (std::size_t at = s.find('<', from); at != std::string_view::npos; at = s.find('<', at + 1))
        if (startsWithNoCase(s, at, close) && (at + close.size() >= s.size() || !isNameChar(s[at + close.size()])))
            return at;
    return s.size();
}

// The end of a comment that starts at i, as a browser reads it ("<!-->" and "<!--->" are empty
// comments); npos when it never ends.
std::size_t commentEnd(std::string_view s, std::size_t i) {
    // The search for "-->" starts behind the four characters of the opener, so it would miss the
    // end of the two short forms, whose dashes belong to the opener, and run on to the end of some
    // later comment.
    if (startsWithAt(s, i + 4, ">"))
        return i + 5;
    if (startsWithAt(s, i + 4, "->"))
        return i + 6;
    return closeOf(s, i + 4, "-->");
}

// Looks for openers without asking whether they close. A value with a lone "<?" is guarded as
// well, which costs a token but loses nothing, since the attribute's bytes come back from that
// token.
bool holdsEmbedded(std::string_view s) {
    return s.find("[[#") != std::string_view::npos || s.find("{{#") != std::string_view::npos ||
           s.find("<?") != std::string_view::npos || s.find("<!--") != std::string_view::npos;
}

// Void elements never go on a list of open elements, because no end tag would take them off again.
// The name must be in lower case.
bool isVoid(std::string_view name) {
    static constexpr std::string_view names[] = {"area",  "base",  "basefont", "bgsound", "br",    "col",
                                                 "embed", "frame", "hr",       "img",     "input", "keygen",
                                                 "link",  "meta",  "param",    "source",  "track", "wbr"};
    return std::find(std::begin(names), std::end(names), name) != std::end(names);
}

// Elements whose content the parser takes as text up to their end tag.
bool isRawInPage(std::string_view name) {
    // "script" and "plaintext" are left out because findTag and startElement treat them
    // separately: a script becomes a mark as a whole, and plaintext has no end tag.
    static constexpr std::string_view names[] = {"style", "textarea", "title", "xmp", "iframe", "noembed", "noframes"};
    return std::find(std::begin(names), std::end(names), name) != std::end(names);
}

// Elements whose content a browser writes back unescaped.
bool isRawInSerialisation(std::string_view name) {
    // Differs from the list above in textarea and title, whose text a browser does escape when it
    // writes it; pieces names those two itself.
    static constexpr std::string_view names[] = {"style",   "script",   "xmp",      "iframe",
                                                 "noembed", "noframes", "plaintext"};
    return std::find(std::begin(names), std::end(names), name) != std::end(names);
}

// Whether a browser's parser puts an element that starts here elsewhere: in a table, its
// sections, rows and column groups it goes before the table, and in a select it is dropped.
// A comment stays where it stands in all of them.
bool movesElements(const std::vector<std::pair<std::string, long>> &open) {
    if (open.empty())
        return false;
    // For tables the innermost element decides: inside table, tbody, tr a mark would be moved, but
    // with a td open within them it stays. For select any depth counts.
    const std::string &current = open.back().first;
    if (current == "table" || current == "tbody" || current == "thead" || current == "tfoot" || current == "tr" ||
        current == "colgroup")
        return true;
    return std::any_of(open.begin(), open.end(), [](const auto &e) { return e.first == "select"; });
}

// The elements a browser keeps the content of `element` inside, outermost first: rows, cells and
// columns stand only in a table's parts.
std::vector<std::string> contextOf(const std::string &element) {
    // ToBrowser writes these elements around the content and transform starts with them open. A
    // row gets a tbody because the parser would put one there itself, and then the open elements
    // would no longer match. An empty result means the content stands directly in the body.
    if (element == "table")
        return {"table"};
    if (element == "thead" || element == "tbody" || element == "tfoot" || element == "colgroup")
        return {"table", element};
    if (element == "tr")
        return {"table", "tbody", "tr"};
    return {};
}

// The value of the numbering attribute that marks an element around the content.
constexpr const char *ContextMark = "c";

// A parser drops the first line feed of their content.
bool dropsFirstLineFeed(std::string_view name) { return name == "pre" || name == "textarea" || name == "listing"; }

struct ParsedAttribute {
    std::string name; // lower case; empty for a template tag among the attributes
    // Offsets in the scanned text, from the first character of the name to just past the value and
    // its closing quote, or past the name when no value follows.
    std::size_t begin = 0, end = 0;
    bool guarded = false; // a value a browser would rewrite or take apart
};

struct ParsedTag {
    std::string name; // lower case
    std::size_t nameEnd = 0;
    // Just past the closing ">", or the end of the text when the tag never closes.
    std::size_t end = 0;
    bool selfClosing = false;
    std::vector<ParsedAttribute> attributes;
};

// A start tag as a browser reads it, with template tags and PHP blocks kept whole wherever they
// stand.
ParsedTag parseStartTag(std::string_view s, std::size_t i) {
    ParsedTag tag;
    const std::size_t n = s.size();
    // Callers have seen "<" at i with a letter behind it, so the name has at least one character.
    std::size_t j = i + 1;
    while (j < n && isNameChar(s[j]))
        ++j;
    tag.name = AsciiLower(s.substr(i + 1, j - i - 1));
    tag.nameEnd = j;
    while (j < n) {
        while (j < n && isSpace(s[j]))
            ++j;
        if (j >= n)
            break;
        if (s[j] == '>') {
            ++j;
            break;
        }
        // Tested between attributes, not inside an unquoted value: in "<a href=b/>" the value is
        // "b/" and the tag does not count as self-closing.
        if (startsWithAt(s, j, "/>")) {
            j += 2;
            tag.selfClosing = true;
            break;
        }
        // Taken before a name is read, so that spaces, quotes or ">" inside a template tag do not
        // split it. The empty name tells startTag that it stands alone.
        if (const auto end = embeddedEnd(s, j); end != std::string_view::npos) {
            tag.attributes.push_back({"", j, end, true});
            j = end;
            continue;
        }
        std::size_t k = j;
        while (k < n && !isSpace(s[k]) && s[k] != '=' && s[k] != '>' && !startsWithAt(s, k, "/>") &&
               embeddedEnd(s, k) == std::string_view::npos)
            ++k;
        // A stray "=" is what can stop the name scan at its first character; without this step the
        // loop would stay on it for ever.
        if (k == j) {
            ++j;
            continue;
        }
        ParsedAttribute attribute{AsciiLower(s.substr(j, k - j)), j, k, false};
        // Spaces are allowed on both sides of the equals sign. They are passed with a second
        // index, so that an attribute without a value still ends at its name.
        std::size_t eq = k;
        while (eq < n && isSpace(s[eq]))
            ++eq;
        if (eq < n && s[eq] == '=') {
            std::size_t v = eq + 1;
            while (v < n && isSpace(s[v]))
                ++v;
            std::size_t vend = v;
            if (v < n && (s[v] == '"' || s[v] == '\'')) {
                const auto q = s.find(s[v], v + 1);
                // An open quote takes the rest of the page, as a browser reads it.
                attribute.guarded = q == std::string_view::npos;
                vend = q == std::string_view::npos ? n : q + 1;
            } else {
                // A template tag inside an unquoted value is stepped over whole, because its
                // spaces or ">" would otherwise end the value early.
                while (vend < n && !isSpace(s[vend]) && s[vend] != '>') {
                    const auto end = embeddedEnd(s, vend);
                    vend = end == std::string_view::npos ? vend + 1 : end;
                }
            }
            // With nothing behind the equals sign, as in "<p a=>", the attribute ends with its
            // name; the next round skips the "=" and then finds the ">".
            if (vend > v) {
                attribute.end = vend;
                attribute.guarded = attribute.guarded || holdsEmbedded(s.substr(v, vend - v));
            }
        }
        j = attribute.end;
        tag.attributes.push_back(std::move(attribute));
    }
    tag.end = j;
    return tag;
}

// The next start or end tag named `name` outside comments, template tags, PHP blocks and the
// content of raw-text elements: its position, or npos.
std::size_t findTag(std::string_view s, std::size_t from, bool endTag, const std::string &name) {
    const std::size_t n = s.size();
    std::size_t i = from;
    while (i < n) {
        const std::size_t at = s.find_first_of("<[{", i);
        if (at == std::string_view::npos)
            return std::string_view::npos;
        i = at;
        // Comes before the tests on "<", since a PHP block starts with that character too and a
        // tag written inside one must not be found.
        if (const auto end = embeddedEnd(s, i); end != std::string_view::npos) {
            i = end;
            continue;
        }
        if (s[i] != '<') {
            ++i;
            continue;
        }
        if (startsWithAt(s, i, "<!--")) {
            const auto end = commentEnd(s, i);
            i = end == std::string_view::npos ? n : end;
            continue;
        }
        if (startsWithAt(s, i, "<!")) {
            const auto end = s.find('>', i);
            i = end == std::string_view::npos ? n : end + 1;
            continue;
        }
        if (startsWithAt(s, i, "</") && i + 2 < n && isAsciiLetter(s[i + 2])) {
            std::size_t k = i + 2;
            while (k < n && isNameChar(s[k]))
                ++k;
            // The result is the position of "<", so split can cut right in front of the end tag.
            if (endTag && AsciiLower(s.substr(i + 2, k - i - 2)) == name)
                return i;
            i = k;
            continue;
        }
        if (i + 1 < n && isAsciiLetter(s[i + 1])) {
            const ParsedTag tag = parseStartTag(s, i);
            if (!endTag && tag.name == name)
                return i;
            i = tag.end;
            // A "<body>" in a script's string or a style's comment is not a tag. The scan goes on
            // at the end tag itself, so that this can still be the one looked for.
            if (tag.name == "script" || isRawInPage(tag.name))
                i = endTagOf(s, i, tag.name);
            else if (tag.name == "plaintext")
                return std::string_view::npos;
            continue;
        }
        ++i;
    }
    return std::string_view::npos;
}

// Finds a prefix that occurs nowhere in the page, so page text cannot be mistaken for a token. The
// letters count up in base 26, lowest digit first: k = 0 gives "qnvax", k = 26 gives "qnvabx". The
// loop ends because a finite text holds a finite number of them. The page is compared in lower
// case, as the browser may change the case of names.
std::string tokenPrefix(std::string_view text) {
    const std::string low = AsciiLower(text);
    // Lower-case letters only: a browser lower-cases attribute names, and a token may stand as one.
    for (unsigned k = 0;; ++k) {
        std::string prefix = "qnv";
        for (unsigned v = k;; v /= 26) {
            prefix += static_cast<char>('a' + v % 26);
            if (v < 26)
                break;
        }
        prefix += 'x';
        if (low.find(prefix) == std::string::npos)
            return prefix;
    }
}

// What a mark shows of a script: its first line, shortened.
std::string scriptLabel(std::string_view whole) {
    std::string_view line = whole.substr(0, whole.find('\n'));
    // The limit is in bytes. If byte 80 continues a character, the cut moves back to that
    // character's first byte and leaves the character out.
    if (line.size() > 80) {
        std::size_t cut = 80;
        // Not inside a UTF-8 sequence.
        while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80)
            --cut;
        return std::string(line.substr(0, cut)) + "\xE2\x80\xA6";
    }
    return std::string(line.size() < whole.size() ? std::string(line) + "\xE2\x80\xA6" : std::string(line));
}

} // namespace

// Stores the bytes and returns the text that stands for them: with the prefix "qnvax" the third
// original is "qnvax2_". The underscore ends the number, so a page digit right behind a token is
// not read as part of it. Entries are only added until the next ToBrowser, which keeps earlier
// indexes valid.
std::string TVisualEditText::token(std::string original) {
    FOriginals.push_back(std::move(original));
    return FPrefix + std::to_string(FOriginals.size() - 1) + "_";
}

// The token travels in data-qn and the label is there to be seen: on the way back the original
// comes from the token, whatever the label then says. The label is escaped because it may itself
// be a tag.
std::string TVisualEditText::mark(std::size_t index, const std::string &label) const {
    return std::string("<") + MarkElement + " contenteditable=\"false\" data-qn=\"" + FPrefix + std::to_string(index) +
           "_\">" + EscapeHtmlText(label) + "</" + MarkElement + ">";
}

// Callers use the index on FOriginals without another check, which is why the number of originals
// is handed over along with the prefix.
bool TVisualEditText::tokenAt(const std::string &text, std::size_t at, std::size_t &index, std::size_t &length) const {
    return htmlscan::tokenAt(text, at, FPrefix, FOriginals.size(), index, length);
}

std::string TVisualEditText::restoreTokens(const std::string &text) const {
    // Before the first ToBrowser there are no tokens, and an empty prefix would be found at every
    // position without moving the loop on.
    if (FPrefix.empty())
        return text;
    std::string out;
    std::size_t i = 0;
    for (auto at = text.find(FPrefix); at != std::string::npos; at = text.find(FPrefix, i)) {
        std::size_t index = 0, length = 0;
        out.append(text, i, at - i);
        if (tokenAt(text, at, index, length)) {
            out += FOriginals[index];
            i = at + length;
        } else {
            // The prefix without a valid number behind it is copied as plain text, and the search
            // goes on after it. Restored originals go to the output and are not searched
            // themselves.
            out.append(text, at, FPrefix.size());
            i = at + FPrefix.size();
        }
    }
    out.append(text, i);
    return out;
}

// Keeps the rule that head, content and tail joined give the text again. "<body
// class=x>Hi</body></html>" splits into "<body class=x>", "Hi" and "</body></html>". Without a
// body tag the whole text is content; without an end tag for body the content runs to "</html>" or
// to the end.
void TVisualEditText::split(const std::string &text) {
    FHead.clear();
    FTail.clear();
    FContent = text;
    const auto body = findTag(text, 0, false, "body");
    if (body == std::string::npos)
        return;
    const std::size_t start = parseStartTag(text, body).end;
    auto end = findTag(text, start, true, "body");
    if (end == std::string::npos)
        end = findTag(text, start, true, "html");
    if (end == std::string::npos)
        end = text.size();
    FHead = text.substr(0, start);
    FContent = text.substr(start, end - start);
    FTail = text.substr(end);
}

// Reads the tag at i, moves i past it and records the page's bytes in tag. The result is the tag
// for the browser without its ">", so that the caller can still add the numbering. With the prefix
// "qnvax" and no tokens yet, an attribute href="{{#u}}" is sent as href="qnvax0_".
std::string TVisualEditText::startTag(const std::string &s, std::size_t &i, std::string &name, StartTag &tag) {
    const ParsedTag parsed = parseStartTag(s, i);
    name = parsed.name;
    tag.bytes = s.substr(i, parsed.end - i);
    std::string sent = s.substr(i, parsed.nameEnd - i);
    for (const auto &a : parsed.attributes) {
        std::string bytes = s.substr(a.begin, a.end - a.begin);
        sent += ' ';
        if (a.name.empty()) {
            // A template tag among the attributes stands as an attribute of its own.
            const std::string tok = token(bytes);
            sent += tok;
            tag.attributes.push_back({tok, std::move(bytes)});
            continue;
        }
        // The token stands for the whole attribute with its name and quotes, not just for the
        // value; rebuildTag relies on this when it writes the original in place of both.
        if (a.guarded)
            sent += a.name + "=\"" + token(bytes) + "\"";
        else
            sent += bytes;
        tag.attributes.push_back({a.name, std::move(bytes)});
    }
    i = parsed.end;
    // In SVG and MathML the slash closes the element.
    tag.selfClosing = parsed.selfClosing;
    if (parsed.selfClosing)
        sent += " /";
    return sent;
}

// Where the scan of the page's content stands.
struct TVisualEditText::Scan {
    const std::string &s;
    std::string out;
    // Each open element with its index in FTags, outermost first; the elements around the content
    // have -1, as they have no entry there.
    std::vector<std::pair<std::string, long>> open;
    // How many of the open elements are svg or math: there a slash closes an element.
    int foreign = 0;
    // Where the next run of text stands: after which numbered piece.
    std::string key = "0";
    // The first byte of the content not yet written to out.
    std::size_t runStart = 0;
    // How many of the open elements are the ones around the content: no end tag in it closes them.
    std::size_t context = 0;
};

// Writes the pending text and records it under the current key. It does not move runStart, so a
// caller that goes on scanning has to set it after its own output. An empty run leaves no entry.
// FRunKeys keeps the order for the comparison in reference.
void TVisualEditText::flush(Scan &scan, std::size_t end) {
    if (end <= scan.runStart)
        return;
    const std::string run = scan.s.substr(scan.runStart, end - scan.runStart);
    scan.out += run;
    if (FRuns.emplace(scan.key, run).second)
        FRunKeys.push_back(scan.key);
}

std::size_t TVisualEditText::standIn(Scan &scan, std::size_t i, std::size_t end, bool asMark,
                                     const std::string &label) {
    // Pending text goes out first, because it belongs to the old key and has to stand before the
    // token.
    flush(scan, i);
    const std::string tok = token(scan.s.substr(i, end - i));
    // Where a mark would be moved or dropped, a comment carries the token: "<table>{{#rows}}<tr>"
    // is sent with a comment between the two tags. The index is that of the token just added, so
    // token must run before this.
    scan.out += asMark && !movesElements(scan.open) ? mark(FOriginals.size() - 1, label) : "<!--" + tok + "-->";
    scan.key = "t" + std::to_string(FOriginals.size() - 1);
    return scan.runStart = end;
}

std::size_t TVisualEditText::declaration(Scan &scan, std::size_t i) {
    const std::string &s = scan.s;
    std::size_t end;
    if (startsWithAt(s, i, "<!--")) {
        end = commentEnd(s, i);
    } else {
        end = s.find('>', i);
        end = end == std::string::npos ? end : end + 1;
    }
    // Without a closing ">" or "-->" the rest of the content becomes one token.
    return standIn(scan, i, end == std::string::npos ? s.size() : end, false, {});
}

std::size_t TVisualEditText::endTag(Scan &scan, std::size_t i) {
    const std::string &s = scan.s;
    const std::size_t n = s.size();
    std::size_t k = i + 2;
    while (k < n && isNameChar(s[k]))
        ++k;
    const std::string name = AsciiLower(s.substr(i + 2, k - i - 2));
    // The elements around the content are the outermost ones, so they are cut off the far end of
    // the reverse search. With table, tbody, tr around and five elements open, the two innermost
    // are searched.
    const auto bottom = scan.open.rend() - static_cast<std::ptrdiff_t>(scan.context);
    auto it = std::find_if(scan.open.rbegin(), bottom, [&](const auto &e) { return e.first == name; });
    std::size_t end = k;
    std::vector<std::pair<std::size_t, std::size_t>> embedded;
    // Template tags are stepped over, so a ">" inside one does not end the tag, and their places
    // are kept for the comments written below.
    while (end < n && s[end] != '>') {
        const auto e = embeddedEnd(s, end);
        if (e != std::string::npos)
            embedded.emplace_back(end, e);
        end = e == std::string::npos ? end + 1 : e;
    }
    end = end < n ? end + 1 : n;
    // A browser ignores an end tag with nothing open to close: it stays in the text.
    if (it == bottom)
        return end;
    flush(scan, i);
    // Read before the erase below, which makes the iterator invalid.
    const long id = it->second;
    // Closing an element closes what is still open inside it: with div, p, b open, "</p>" takes
    // off p and b. Each svg or math among them lowers the foreign count.
    for (auto e = std::next(it).base(); e != scan.open.end(); ++e)
        scan.foreign -= e->first == "svg" || e->first == "math";
    scan.open.erase(std::next(it).base(), scan.open.end());
    scan.key = "e" + std::to_string(id);
    if (embedded.empty()) {
        scan.out += s.substr(i, end - i);
        return scan.runStart = end;
    }
    // A browser drops what an end tag holds besides its name: template tags there follow it.
    scan.out += "</" + name + ">";
    for (const auto &[from, to] : embedded) {
        scan.out += "<!--" + token(s.substr(from, to - from)) + "-->";
        // Text behind the tag now follows the last of these tokens, and the browser's HTML will
        // show it there too.
        scan.key = "t" + std::to_string(FOriginals.size() - 1);
    }
    return scan.runStart = end;
}

std::size_t TVisualEditText::startElement(Scan &scan, std::size_t i) {
    const std::string &s = scan.s;
    const std::size_t n = s.size();
    flush(scan, i);
    const std::size_t tagStart = i;
    std::string name;
    StartTag tag;
    std::string sent = startTag(s, i, name, tag);
    if (name == "script") {
        // The whole element as a mark: a browser that runs no page script builds none.
        const std::size_t close = endTagOf(s, i, "script");
        // The end tag's own ">" belongs to the token. A script that never closes takes the rest of
        // the content.
        std::size_t end = close < n ? s.find('>', close) : n;
        end = end == std::string::npos ? n : end + 1;
        return standIn(scan, tagStart, end, true, scriptLabel(s.substr(tagStart, end - tagStart)));
    }
    // The number is the index of the entry pushed next, so both must stay together. Scripts have
    // returned by now and take no number.
    const long id = static_cast<long>(FTags.size());
    const bool selfClosed = tag.selfClosing;
    FTags.push_back(std::move(tag));
    // The numbering goes before a closing slash.
    if (selfClosed)
        sent.resize(sent.size() - 2);
    scan.out += sent + " " + FAttribute + "=\"" + std::to_string(id) + "\"" + (selfClosed ? " />" : ">");
    scan.key = "s" + std::to_string(id);
    scan.runStart = i;
    const bool inForeign = scan.foreign > 0 || name == "svg" || name == "math";
    // The slash counts in SVG and MathML alone: "<path/>" in an svg is closed at once, while
    // "<div/>" in HTML stays open until its end tag, as in the browser.
    if (!isVoid(name) && !(selfClosed && inForeign)) {
        scan.open.emplace_back(name, id);
        scan.foreign += name == "svg" || name == "math";
    }
    // Everything after this tag is text. runStart stays behind the tag, so the last flush in
    // transform writes the rest as one run under this key.
    if (name == "plaintext")
        return n;
    if (!isRawInPage(name))
        return i;
    // The content of these two cannot change places with other text, so reference still matches it
    // when the order of the runs differs.
    if (name == "textarea" || name == "title")
        FTextElementRuns.insert(scan.key);
    // The content is text up to the end tag, one run.
    i = endTagOf(s, i, name);
    flush(scan, i);
    return scan.runStart = i;
}

std::string TVisualEditText::transform(const std::string &s) {
    // The last value tells endTag how many of the elements opened below belong to the
    // surroundings.
    Scan scan{s, {}, {}, 0, "0", 0, FContext.size()};
    for (const auto &name : FContext)
        scan.open.emplace_back(name, -1);
    scan.out.reserve(s.size() + s.size() / 4);
    const std::size_t n = s.size();
    std::size_t i = 0;
    while (i < n) {
        i = s.find_first_of("<[{", i);
        if (i == std::string::npos)
            break;
        // Each handler returns where scanning goes on and sees to the text before it; characters
        // that start nothing are passed here and go out later with their run. Template tags and
        // PHP blocks come first because a PHP block also starts with "<".
        if (const auto end = embeddedEnd(s, i); end != std::string::npos)
            i = standIn(scan, i, end, true, s.substr(i, end - i));
        else if (s[i] != '<')
            ++i;
        else if (startsWithAt(s, i, "<!") || (startsWithAt(s, i, "</") && i + 2 < n && !isAsciiLetter(s[i + 2])))
            // "</" that starts no name is read as a comment up to ">" ("</>" is dropped) too.
            i = declaration(scan, i);
        else if (startsWithAt(s, i, "</") && i + 2 < n && isAsciiLetter(s[i + 2]))
            i = endTag(scan, i);
        else if (i + 1 < n && isAsciiLetter(s[i + 1]))
            i = startElement(scan, i);
        else
            ++i;
    }
    flush(scan, n);
    return std::move(scan.out);
}

std::string TVisualEditText::ToBrowser(const std::string &text, const std::string &element) {
    ++FLoad;
    FContext = contextOf(element);
    // Chosen from the whole page, not the content alone, because tags from the head are sent with
    // tokens too.
    FPrefix = tokenPrefix(text);
    FAttribute = "data-" + FPrefix;
    FOriginals.clear();
    FTags.clear();
    FRuns.clear();
    FRunKeys.clear();
    FTextElementRuns.clear();
    // A baseline describes one load; its numbers and keys would point at the wrong tags of the new
    // one.
    FHasBaseline = false;
    FBaseline.clear();
    FBaselineRef = {};
    FBaselineRuns.clear();
    split(text);
    FGiven = FContent;
    FSent = transform(FContent);
    // Read with the same reader as the browser's report, so that both sides are compared in the
    // same form.
    FSentRef = reference(FSent);

    // The page's own style sheets, so that the content shows as on the site.
    std::string looks;
    std::string bodyAttributes;
    for (std::size_t at = 0; !FHead.empty();) {
        const auto link = findTag(FHead, at, false, "link");
        const auto style = findTag(FHead, at, false, "style");
        const auto body = findTag(FHead, at, false, "body");
        // Takes whichever comes first in the page, which keeps the order of the style rules. A tag
        // not found gives npos, the largest value, so it wins only when all three are missing.
        const auto next = std::min({link, style, body});
        if (next == std::string::npos)
            break;
        std::size_t i = next;
        std::string name;
        StartTag tag;
        std::string sent = startTag(FHead, i, name, tag);
        if (name == "body") {
            // Drops "<body" and keeps the attributes with the space before them.
            bodyAttributes = sent.substr(5);
            break;
        }
        looks += sent + ">";
        if (name == "style") {
            const std::size_t close = endTagOf(FHead, i, "style");
            looks += FHead.substr(i, close - i) + "</style>";
            i = close;
        }
        at = i;
    }
    std::string around, close;
    for (const auto &name : FContext) {
        // The mark is not a number, so pieces gives these elements no id and withoutContext can
        // tell them from the page's own.
        around += "<" + name + " " + FAttribute + "=\"" + ContextMark + "\">";
        // Each end tag goes in front of the earlier ones, so table, tbody, tr close as tr, tbody,
        // table.
        close.insert(0, "</" + name + ">");
    }
    return std::string("<!DOCTYPE html><html ") + LoadAttribute + "=\"" + LoadId() + "\"><head>" + looks +
           "</head><body" + bodyAttributes + ">" + around + FSent + close + "</body></html>";
}

// Takes the elements that ToBrowser put around the content out again and copies everything else
// byte for byte. This rests on the texts of all pieces, joined in order, giving the HTML that was
// read.
std::string TVisualEditText::withoutContext(const std::string &bodyHtml) const {
    if (FContext.empty())
        return bodyHtml;
    const std::string marked = FAttribute + "=\"" + ContextMark + "\"";
    std::string out;
    out.reserve(bodyHtml.size());
    // The open elements, and whether each is one of those around the content.
    std::vector<std::pair<std::string, bool>> open;
    for (const Piece &p : pieces(bodyHtml)) {
        if (p.kind == Piece::Start) {
            const bool around = p.id < 0 && std::find(FContext.begin(), FContext.end(), p.name) != FContext.end() &&
                                p.text.find(marked) != std::string::npos;
            // Every element that can have an end tag is noted, including the page's own tables, so
            // that an end tag is matched with the nearest open element of its name and just those
            // of the surroundings are dropped.
            if (!isVoid(p.name))
                open.emplace_back(p.name, around);
            if (around)
                continue;
        } else if (p.kind == Piece::End) {
            const auto it = std::find_if(open.rbegin(), open.rend(), [&](const auto &e) { return e.first == p.name; });
            if (it != open.rend()) {
                const bool around = it->second;
                open.erase(std::next(it).base(), open.end());
                if (around)
                    continue;
            }
        }
        out += p.text;
    }
    return out;
}

// Cuts browser HTML into text, tags, comments and marks without losing a byte. Text gets the key
// of the place it follows, as in transform. An empty key means that it follows something the page
// did not have, so it matches no run.
std::vector<TVisualEditText::Piece> TVisualEditText::pieces(const std::string &html) const {
    std::vector<Piece> list;
    std::vector<std::pair<std::string, long>> open;
    std::string key = "0";
    const std::size_t n = html.size();
    std::size_t i = 0;
    auto text = [&](std::size_t end) {
        if (end > i)
            list.push_back({Piece::Text, html.substr(i, end - i), "", -1, key, {}});
        i = end;
    };
    while (i < n) {
        const auto at = html.find('<', i);
        if (at == std::string::npos) {
            text(n);
            break;
        }
        text(at);
        std::size_t index = 0, length = 0;
        if (startsWithAt(html, i, "<!--")) {
            auto end = closeOf(html, i + 4, "-->");
            end = end == std::string::npos ? n : end;
            // Seven characters are the opener and the closer together. The token has to fill the
            // comment completely; any other comment counts as new.
            const std::string inner = html.substr(i + 4, end >= i + 7 ? end - i - 7 : 0);
            Piece p{Piece::Comment, html.substr(i, end - i), "", -1, "", {}};
            if (tokenAt(inner, 0, index, length) && length == inner.size()) {
                p.id = static_cast<long>(index);
                key = "t" + std::to_string(index);
            } else {
                key.clear();
            }
            list.push_back(std::move(p));
            i = end;
            continue;
        }
        if (startsWithAt(html, i, "</") && i + 2 < n && isAsciiLetter(html[i + 2])) {
            std::size_t k = i + 2;
            while (k < n && isNameChar(html[k]))
                ++k;
            const std::string name = AsciiLower(html.substr(i + 2, k - i - 2));
            auto end = html.find('>', k);
            end = end == std::string::npos ? n : end + 1;
            key.clear();
            auto it = std::find_if(open.rbegin(), open.rend(), [&](const auto &e) { return e.first == name; });
            if (it != open.rend()) {
                // An element without a number was added in the editor, so the text behind it has
                // no place in the page to compare with.
                if (it->second >= 0)
                    key = "e" + std::to_string(it->second);
                open.erase(std::next(it).base(), open.end());
            }
            list.push_back({Piece::End, html.substr(i, end - i), name, -1, "", {}});
            i = end;
            continue;
        }
        if (i + 1 >= n || !isAsciiLetter(html[i + 1])) {
            // Not a tag: kept as text.
            const auto next = html.find('<', i + 1);
            list.push_back({Piece::Text, html.substr(i, (next == std::string::npos ? n : next) - i), "", -1, key, {}});
            i = next == std::string::npos ? n : next;
            continue;
        }
        const std::size_t tagStart = i;
        const ParsedTag tag = parseStartTag(html, i);
        Piece p{Piece::Start, html.substr(i, tag.end - i), tag.name, -1, "", {}};
        for (const auto &a : tag.attributes) {
            std::string value;
            if (!a.name.empty()) {
                // An attribute without a value starts and ends with its name here, so it gets an
                // empty value. That makes "checked" and checked="" equal when tags are compared.
                std::size_t v = a.begin + a.name.size();
                while (v < a.end && (isSpace(html[v]) || html[v] == '='))
                    ++v;
                value = html.substr(v, a.end - v);
                if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
                    value.back() == value.front())
                    value = value.substr(1, value.size() - 2);
            }
            std::string name = a.name.empty() ? html.substr(a.begin, a.end - a.begin) : a.name;
            if (name == FAttribute) {
                std::size_t k = 0;
                long id = 0;
                // Nine digits at most keep the number within a long. A longer one leaves digits
                // over and is refused below, as is one outside FTags, so an id of 0 or more is a
                // valid index.
                while (k < value.size() && isAsciiDigit(value[k]) && k < 9)
                    id = id * 10 + (value[k++] - '0');
                if (k > 0 && k == value.size() && id < static_cast<long>(FTags.size()))
                    p.id = id;
                continue;
            }
            p.attributes.emplace_back(std::move(name), std::move(value));
        }
        i = tag.end;
        if (tag.name == MarkElement) {
            const auto qn = std::find_if(p.attributes.begin(), p.attributes.end(),
                                         [](const auto &a) { return a.first == "data-qn"; });
            const auto close = html.find(std::string("</") + MarkElement + ">", i);
            // Without a complete, valid token the element is read as an ordinary tag, and its
            // content stays editable text.
            if (qn != p.attributes.end() && close != std::string::npos && tokenAt(qn->second, 0, index, length) &&
                length == qn->second.size()) {
                // The three added characters are "</" and ">".
                const std::size_t end = close + std::string(MarkElement).size() + 3;
                list.push_back(
                    {Piece::Mark, html.substr(tagStart, end - tagStart), "", static_cast<long>(index), "", {}});
                key = "t" + std::to_string(index);
                i = end;
                continue;
            }
        }
        key = p.id >= 0 ? "s" + std::to_string(p.id) : "";
        // Copied because the piece is moved into the list before they are used.
        const long id = p.id;
        const std::string name = p.name;
        list.push_back(std::move(p));
        if (!isVoid(name))
            open.emplace_back(name, id);
        // Text up to the end tag: a browser escapes "<" in a textarea or title, the page itself
        // may not.
        if (isRawInSerialisation(name) || name == "textarea" || name == "title")
            text(name == "plaintext" ? n : endTagOf(html, i, name));
    }
    return list;
}

namespace {

// A start tag as a comparable text, without the numbering attribute.
std::string canonical(const std::string &name, const std::vector<std::pair<std::string, std::string>> &attributes) {
    // Serves comparison, not output. With names already in lower case and quotes made uniform, the
    // page's "<A HREF='x'>" and the browser's <a href="x"> give the same text.
    std::string out = "<" + name;
    for (const auto &[n, v] : attributes)
        out += " " + n + "=\"" + v + "\"";
    return out + ">";
}

} // namespace

TVisualEditText::Reference TVisualEditText::reference(const std::string &html,
                                                      std::map<std::string, std::string> *runs) const {
    Reference ref;
    std::vector<std::string> runKeys;
    for (const Piece &p : pieces(html)) {
        // An editor may split an element and repeat its number; the first one with a number is the
        // reference.
        if (p.kind == Piece::Start && p.id >= 0 && !ref.tags.count(p.id)) {
            ref.tags[p.id] = canonical(p.name, p.attributes);
            ref.attributes[p.id] = p.attributes;
        } else if (runs && p.kind == Piece::Text && !p.key.empty() && runs->emplace(p.key, p.text).second) {
            runKeys.push_back(p.key);
        }
    }
    // Runs are matched by where they stand only while the browser kept them in the page's order.
    if (runs && runKeys != FRunKeys)
        std::erase_if(*runs, [&](const auto &run) { return !FTextElementRuns.count(run.first); });
    return ref;
}

// Expects the body as the browser writes it before the first edit, and needs the tables of the
// ToBrowser call before it. Where the page has "a & b" and the browser writes "a &amp; b", this is
// how FromBrowser knows that the text is unchanged.
void TVisualEditText::SetBaseline(const std::string &bodyHtml) {
    FBaseline = withoutContext(bodyHtml);
    FBaselineRuns.clear();
    FBaselineRef = reference(FBaseline, &FBaselineRuns);
    FHasBaseline = true;
}

// Writes a changed start tag with as many of the page's bytes as possible. If class='a' id=x comes
// back with the id set to y, the result is class='a' id="y". Attributes removed in the editor are
// gone because only the reported ones are gone through. The piece must have an id of 0 or more.
std::string TVisualEditText::rebuildTag(const Piece &piece, const Reference &ref) const {
    const StartTag &original = FTags[static_cast<std::size_t>(piece.id)];
    const auto refAttributes = ref.attributes.find(piece.id);
    std::string out = "<" + piece.name;
    std::size_t index = 0, length = 0;
    for (const auto &attribute : piece.attributes) {
        const std::string &name = attribute.first;
        const std::string &value = attribute.second;
        out += ' ';
        if (tokenAt(name, 0, index, length) && length == name.size()) {
            out += FOriginals[index];
            continue;
        }
        // The original holds the attribute's name as well, so nothing is written before it.
        if (tokenAt(value, 0, index, length) && length == value.size()) {
            out += FOriginals[index];
            continue;
        }
        const auto own = std::find_if(original.attributes.begin(), original.attributes.end(),
                                      [&](const Attribute &a) { return a.name == name; });
        bool same = false;
        if (refAttributes != ref.attributes.end())
            for (const auto &[refName, refValue] : refAttributes->second)
                if (refName == name) {
                    same = refValue == value;
                    break;
                }
        // Being unchanged is judged against the reference, in the browser's spelling, while the
        // bytes come from the page's tag.
        if (same && own != original.attributes.end())
            out += own->bytes;
        else
            out += name + "=\"" + restoreTokens(value) + "\"";
    }
    return out + ">";
}

std::string TVisualEditText::FromBrowser(const std::string &reported) {
    // Without a ToBrowser before it there is nothing to match, so the report becomes the content
    // as it is.
    if (FPrefix.empty()) {
        FContent = reported;
        return FHead + FContent + FTail;
    }
    const std::string bodyHtml = withoutContext(reported);
    if (bodyHtml == FSent || (FHasBaseline && bodyHtml == FBaseline)) {
        // Nothing was edited: the content as it was given.
        FContent = FGiven;
        return FHead + FContent + FTail;
    }
    std::vector<const Reference *> refs;
    // The baseline goes first because it has the browser's own spelling, and rebuildTag compares
    // with the first entry. What was sent is in the list in either case, so the list is never
    // empty.
    if (FHasBaseline)
        refs.push_back(&FBaselineRef);
    refs.push_back(&FSentRef);
    const std::vector<Piece> list = pieces(bodyHtml);
    std::string out;
    out.reserve(bodyHtml.size() + bodyHtml.size() / 4);
    for (std::size_t k = 0; k < list.size(); ++k) {
        const Piece &p = list[k];
        switch (p.kind) {
        case Piece::Text: {
            // A run the browser hands back as it was sent, or as it first wrote it, is the page's.
            const auto own = FRuns.find(p.key);
            if (own != FRuns.end()) {
                const auto first = FBaselineRuns.find(p.key);
                // Both the key and the text have to match; text moved to another place is written
                // as the browser reports it, with its tokens restored.
                if (own->second == p.text || (first != FBaselineRuns.end() && first->second == p.text)) {
                    out += own->second;
                    break;
                }
            }
            // Written again, the first line feed of such content is dropped: one more keeps a line
            // feed the text starts with, and the page's own one that the browser dropped stays.
            if (k > 0 && list[k - 1].kind == Piece::Start && dropsFirstLineFeed(list[k - 1].name) &&
                ((!p.text.empty() && p.text[0] == '\n') ||
                 (own != FRuns.end() && !own->second.empty() && (own->second[0] == '\n' || own->second[0] == '\r'))))
                out += '\n';
            out += restoreTokens(p.text);
            break;
        }
        case Piece::Start: {
            // Elements added in the editor have no page bytes, but a copy may have brought tokens
            // along.
            if (p.id < 0) {
                out += restoreTokens(p.text);
                break;
            }
            const std::string shown = canonical(p.name, p.attributes);
            bool restored = false;
            for (const Reference *ref : refs) {
                const auto r = ref->tags.find(p.id);
                if (r != ref->tags.end() && r->second == shown) {
                    const StartTag &own = FTags[static_cast<std::size_t>(p.id)];
                    out += own.bytes;
                    restored = true;
                    // A self-closed element written back as the page wrote it needs no end tag.
                    if (own.selfClosing && k + 1 < list.size() && list[k + 1].kind == Piece::End &&
                        list[k + 1].name == p.name)
                        ++k;
                    break;
                }
            }
            if (!restored)
                out += rebuildTag(p, *refs.front());
            break;
        }
        case Piece::Comment:
        case Piece::Mark:
            // A known token gives back the whole original, whatever was done to the label of a
            // mark.
            out += p.id >= 0 ? FOriginals[static_cast<std::size_t>(p.id)] : restoreTokens(p.text);
            break;
        case Piece::End:
            out += p.text;
            break;
        }
    }
    // FGiven and the tables stay as they are, so FromBrowser can be called again after more edits,
    // and undoing them all gives the first content back.
    FContent = std::move(out);
    return FHead + FContent + FTail;
}

} // namespace qn
