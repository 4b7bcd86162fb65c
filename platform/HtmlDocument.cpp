/*
 * Parses HTML with libxml2 and writes it back, plain or indented, keeping what that parser would
 * drop or rewrite. THtmlProtection swaps template tags, PHP blocks, comments, entities, attribute
 * values and the content of script-like elements for tokens; parseProtected builds the tree from
 * that text; Writer turns the tree into text, and Restore puts the originals back. One FProtection
 * serves the document through all its changes, so older tokens stay readable. After a parse,
 * keepDropped and then moveOpenEnd repair the tree, in that order.
 */
#include "platform/HtmlDocument.h"

#include "platform/Exceptions.h"

#include <libxml/HTMLparser.h>
#include <libxml/HTMLtree.h>
#include <libxml/tree.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string_view>
#include <unordered_set>

namespace qn {

namespace {

using namespace std::string_view_literals;

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// `i` may equal s.size(), where the substr is empty, but must not go beyond it, since substr then
// throws.
bool startsWithAt(std::string_view s, std::size_t i, std::string_view lit) { return s.substr(i, lit.size()) == lit; }

bool startsWithNoCase(std::string_view s, std::size_t i, std::string_view lowerLit) {
    // The subtraction is unsigned, so `i` must not exceed s.size().
    if (s.size() - i < lowerLit.size())
        return false;
    for (std::size_t k = 0; k < lowerLit.size(); ++k)
        if (lower(s[i + k]) != lowerLit[k])
            return false;
    return true;
}

// `lowerLit` begins with a character that has no case ("<").
std::size_t findNoCase(std::string_view s, std::size_t from, std::string_view lowerLit) {
    for (std::size_t i = s.find(lowerLit[0], from); i != std::string_view::npos; i = s.find(lowerLit[0], i + 1))
        if (startsWithNoCase(s, i, lowerLit))
            return i;
    return std::string_view::npos;
}

// The end of a construct that starts at `from` and closes with `close`, or npos.
std::size_t closeOf(std::string_view s, std::size_t from, std::string_view close) {
    const auto at = s.find(close, from);
    return at == std::string_view::npos ? at : at + close.size();
}

// Template tags and PHP blocks, the constructs that may stand anywhere in a page, even inside a
// start tag: the end of the one starting at i, or npos when none starts there or it never ends.
std::size_t embeddedEnd(std::string_view s, std::size_t i) {
    // The search starts behind the opening marker, so its "#" cannot serve as the closing one. In
    // "[[#a#]]" the closer is found at 4 and the end is 7, one past the last character.
    if (startsWithAt(s, i, "[[#"))
        return closeOf(s, i + 3, "#]]");
    if (startsWithAt(s, i, "{{#"))
        return closeOf(s, i + 3, "#}}");
    if (startsWithAt(s, i, "<?")) {
        const auto end = closeOf(s, i + 2, "?>");
        // A PHP file commonly leaves its last block open.
        return end == std::string_view::npos ? s.size() : end;
    }
    return std::string_view::npos;
}

// Elements whose content the parser would take apart or rewrite: kept whole as one token.
bool keepsContent(std::string_view name) {
    return name == "script" || name == "style" || name == "pre" || name == "textarea" || name == "xmp";
}

// Elements that Format puts on lines of their own; all others flow with the text. The names are
// lower case, as the HTML parser delivers them.
const std::unordered_set<std::string_view> &blockElements() {
    static const std::unordered_set<std::string_view> set{
        "html",     "head",     "body",    "title",   "meta",       "link",     "base",     "script",   "style",
        "noscript", "div",      "p",       "ul",      "ol",         "li",       "dl",       "dt",       "dd",
        "table",    "thead",    "tbody",   "tfoot",   "tr",         "td",       "th",       "caption",  "colgroup",
        "col",      "section",  "article", "header",  "footer",     "nav",      "aside",    "main",     "h1",
        "h2",       "h3",       "h4",      "h5",      "h6",         "form",     "fieldset", "legend",   "blockquote",
        "pre",      "textarea", "hr",      "figure",  "figcaption", "address",  "center",   "select",   "option",
        "optgroup", "iframe",   "details", "summary", "menu",       "frameset", "frame",    "noframes", "hgroup",
        "dialog",   "template", "map",     "object",  "video",      "audio",    "canvas",   "svg",      "xmp"};
    return set;
}

// Elements written without an end tag.
const std::unordered_set<std::string_view> &voidElements() {
    static const std::unordered_set<std::string_view> set{
        "area",  "base",    "basefont", "bgsound", "br",   "col",   "embed",  "frame", "hr", "img",
        "input", "isindex", "keygen",   "link",    "meta", "param", "source", "track", "wbr"};
    return set;
}

std::string_view nameOf(const xmlNode *n) { return n->name ? reinterpret_cast<const char *>(n->name) : ""sv; }

std::string_view contentOf(const xmlNode *n) { return n->content ? reinterpret_cast<const char *>(n->content) : ""sv; }

bool isElementNode(const xmlNode *n) { return n && n->type == XML_ELEMENT_NODE; }
bool isBlock(const xmlNode *n) { return isElementNode(n) && blockElements().count(nameOf(n)) > 0; }

// The value of an attribute as the parser left it: its text children joined.
std::string attrValue(const xmlAttr *a) {
    std::string v;
    for (const xmlNode *c = a->children; c; c = c->next)
        if (c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE)
            v += contentOf(c);
    return v;
}

void appendEscapedText(std::string &out, std::string_view text) {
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
            rep = "&gt;";
            break;
        default:
            // This continues the for loop, not just the switch: an ordinary character stays in the
            // pending stretch that begins at `start` and is copied in one go later.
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

// The parser has to build a tree from broken pages too, stay off the network and add no doctype.
// The encoding a page declares is ignored because the text is handed over as UTF-8.
constexpr int ParseOptions = HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET |
                             HTML_PARSE_NODEFDTD | HTML_PARSE_IGNORE_ENC;

// Paragraphs the parser makes up for text that stands before any element (or in html or
// head): the page did not write them, so they are taken out again after parsing.
struct MadeUpParagraphs {
    // The parser's own handler, which the replacement calls to build the element.
    startElementSAXFunc start = nullptr;
    std::vector<xmlNode *> nodes;
};
// The handler receives nothing but the parser context, so its record travels through this pointer,
// set just for the duration of one parse. Being per thread, it keeps parallel parses apart.
thread_local MadeUpParagraphs *madeUpParagraphs = nullptr;

// Whether the input stands at the end of a "<p" start tag without attributes: a start tag
// reaches the handler with its name and attributes read, a made-up paragraph with the input
// still at its text.
bool atParagraphStartTag(const xmlParserInput *in) {
    if (!in || !in->base || !in->cur || in->cur <= in->base)
        return false;
    const std::string_view before(reinterpret_cast<const char *>(in->base),
                                  static_cast<std::size_t>(in->cur - in->base));
    const auto lt = before.rfind('<');
    if (lt == std::string_view::npos || lt + 2 > before.size() || lower(before[lt + 1]) != 'p')
        return false;
    // Only blanks or a slash may stand between the "p" and the current position. Text after an
    // earlier tag, or a longer name such as "pre", shows that no written paragraph tag is being
    // reported.
    return std::all_of(before.begin() + static_cast<std::ptrdiff_t>(lt) + 2, before.end(),
                       [](char c) { return isSpace(c) || c == '/'; });
}

void startElementNotingParagraphs(void *ctx, const xmlChar *name, const xmlChar **atts) {
    auto *ctxt = static_cast<htmlParserCtxtPtr>(ctx);
    MadeUpParagraphs *made = madeUpParagraphs;
    // The original handler has to run first: it creates the element and makes it ctxt->node, which
    // is looked at next.
    made->start(ctx, name, atts);
    if (!atts && xmlStrEqual(name, reinterpret_cast<const xmlChar *>("p")) && ctxt->node &&
        !atParagraphStartTag(ctxt->input))
        made->nodes.push_back(ctxt->node);
}

// Replaces an element by its children. Each child goes directly before `n`, which keeps their
// order. The loop fetches the first child anew each time because libxml2 may merge a moved text
// into its neighbour and free it.
void unwrap(xmlNode *n) {
    while (xmlNode *c = n->children) {
        xmlUnlinkNode(c);
        xmlAddPrevSibling(n, c);
    }
    xmlUnlinkNode(n);
    xmlFreeNode(n);
}

// Returns a document that is never null and that the caller must free with xmlFreeDoc.
xmlDoc *parseProtected(const std::string &text) {
    // libxml2 takes the length as an int.
    if (text.size() > static_cast<std::size_t>(INT_MAX))
        throw Exception("The page is too large to be parsed");
    xmlDoc *doc = nullptr;
    // An empty page skips the parser and gets the empty document made below.
    if (!text.empty()) {
        htmlParserCtxtPtr ctxt = htmlNewParserCtxt();
        if (!ctxt)
            throw Exception("Out of memory while parsing the page");
        MadeUpParagraphs made;
        made.start = ctxt->sax->startElement;
        ctxt->sax->startElement = startElementNotingParagraphs;
        madeUpParagraphs = &made;
        doc = htmlCtxtReadMemory(ctxt, text.data(), static_cast<int>(text.size()), nullptr, "UTF-8", ParseOptions);
        madeUpParagraphs = nullptr;
        htmlFreeParserCtxt(ctxt);
        // The unwrapping waits until the parser is done, since during the parse it still holds
        // pointers to the open elements.
        if (doc)
            for (xmlNode *n : made.nodes)
                unwrap(n);
    }
    if (!doc)
        doc = htmlNewDocNoDtD(nullptr, nullptr);
    if (!doc)
        throw Exception("Out of memory while parsing the page");
    return doc;
}

xmlNode *childNamed(const xmlNode *parent, std::string_view name) {
    for (xmlNode *c = parent ? parent->children : nullptr; c; c = c->next)
        if (isElementNode(c) && nameOf(c) == name)
            return c;
    return nullptr;
}

// Finds body inside html or directly under the document; a page without one, such as a frameset
// page, gives nullptr.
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

// Collects a tree's text in FOut, with the tokens still in it. take() restores the originals;
// whoever reads out() has to call Restore. The block methods lay out lines, the inline ones add no
// blanks or breaks of their own. The protection is held by reference and must outlive the writer.
class Writer {
  public:
    // `implied` points to three flags for html, head and body, or is null when every tag is to be
    // written. A negative step counts as no indentation.
    Writer(const THtmlProtection &protection, int step, const bool *implied)
        : FProtection(protection), FStep(std::max(step, 0)), FImplied(implied) {}

    std::string take() {
        // The line break goes before Restore runs, so one that belongs to an original text is not
        // touched.
        if (!FOut.empty() && FOut.back() == '\n')
            FOut.pop_back();
        return FProtection.Restore(FOut);
    }

    void inlineNode(const xmlNode *n) {
        switch (n->type) {
        case XML_ELEMENT_NODE: {
            startTag(n);
            // A void element has no end tag; content the parser still hung under one (a
            // prefixed name such as "x:col") follows it.
            if (voidElements().count(nameOf(n))) {
                inlineContent(n);
                return;
            }
            inlineContent(n);
            endTag(n);
            return;
        }
        case XML_TEXT_NODE:
        case XML_CDATA_SECTION_NODE:
            appendEscapedText(FOut, contentOf(n));
            return;
        case XML_COMMENT_NODE: {
            const auto content = contentOf(n);
            // A token alone in a comment stands for a template tag, a PHP block or a comment
            // of the page, each kept whole with its own delimiters.
            if (FProtection.Whole(content)) {
                FOut += content;
            } else {
                FOut += "<!--";
                FOut += content;
                FOut += "-->";
            }
            return;
        }
        case XML_PI_NODE:
            FOut += "<?";
            FOut += nameOf(n);
            if (!contentOf(n).empty()) {
                FOut += ' ';
                FOut += contentOf(n);
            }
            FOut += '>';
            return;
        case XML_ENTITY_REF_NODE:
            FOut += '&';
            FOut += nameOf(n);
            FOut += ';';
            return;
        // Other kinds, such as a DTD node, write nothing; the page's own doctype comes back
        // through the comment that holds its token.
        default:
            return;
        }
    }

    void inlineNodes(const xmlNode *first) {
        for (const xmlNode *c = first; c; c = c->next) {
            // The tags of an implied element are left out, but its children are still visited, and
            // they can be implied themselves, as body under html.
            if (impliedTag(c))
                inlineNodes(c->children);
            else
                inlineNode(c);
        }
    }

    void inlineContent(const xmlNode *n) {
        // Browsers do not decode entities in script and style, so escaping "a && b" there would
        // change the code.
        const bool raw = nameOf(n) == "script" || nameOf(n) == "style";
        for (const xmlNode *c = n->children; c; c = c->next) {
            if (raw && (c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE))
                FOut += contentOf(c);
            else
                inlineNode(c);
        }
    }

    void attributes(const xmlNode *n) {
        bool first = true;
        for (const xmlAttr *a = n->properties; a; a = a->next) {
            if (!first)
                FOut += ' ';
            first = false;
            attribute(a);
        }
    }

    // Writes siblings at one depth. Neighbouring texts and inline elements gather in a run on a
    // single line, which ends at the next block or at the end of the list; runStart is npos while
    // no run is open.
    void blockChildren(const xmlNode *first, int depth, bool omitImplied) {
        std::size_t runStart = std::string::npos;
        for (const xmlNode *c = first; c; c = c->next) {
            // Around the page's root the parser keeps no blanks: a doctype and comments there
            // would run into one line.
            if (c->parent && c->parent->type == XML_HTML_DOCUMENT_NODE)
                endRun(runStart);
            if (isBlock(c)) {
                // The run must end before the descent: FRunText and FRunNeedsParagraph describe a
                // single open run, and the nested call uses them again.
                endRun(runStart);
                blockElement(c, depth, omitImplied);
                continue;
            }
            if (runStart == std::string::npos) {
                // Two positions are kept: runStart before the indentation, so that an empty run
                // can vanish with it, and FRunText behind it, where trimming begins.
                runStart = FOut.size();
                indent(depth);
                FRunText = FOut.size();
                FRunNeedsParagraph = false;
            }
            // The parser puts text that stands in html or head into a paragraph when it reads
            // it again: written so at once, the page reads back as written.
            if (c->type == XML_TEXT_NODE && c->parent && isElementNode(c->parent) &&
                (nameOf(c->parent) == "html" || nameOf(c->parent) == "head") &&
                std::any_of(contentOf(c).begin(), contentOf(c).end(), [](char ch) { return !isSpace(ch); }))
                FRunNeedsParagraph = true;
            inlineNode(c);
        }
        endRun(runStart);
    }

    void blockElement(const xmlNode *n, int depth, bool omitImplied) {
        // The children of an implied element take its place at the same depth, as if it were not
        // there.
        if (omitImplied && impliedTag(n)) {
            blockChildren(n->children, depth, omitImplied);
            return;
        }
        const auto name = nameOf(n);
        bool nested = !keepsContent(name);
        if (nested) {
            nested = false;
            // Only direct children count. A block inside an inline element leaves this element on
            // one line, as breaks there could add visible blanks.
            for (const xmlNode *c = n->children; c && !nested; c = c->next)
                nested = isBlock(c);
        }
        indent(depth);
        startTag(n);
        if (voidElements().count(name)) {
            inlineContent(n);
            FOut += '\n';
            return;
        }
        if (nested) {
            FOut += '\n';
            // With a step of 2, a div holding a paragraph gives three lines: the start tag, the
            // paragraph two blanks in, and the end tag.
            blockChildren(n->children, depth + 1, omitImplied);
            indent(depth);
        } else {
            const std::size_t from = FOut.size();
            inlineContent(n);
            // Blanks at the edges of a block's content do not show; pre and textarea keep theirs.
            if (!keepsContent(name))
                trimFrom(from);
        }
        endTag(n);
        FOut += '\n';
    }

    std::string &out() { return FOut; }

  private:
    // Tells whether the parser added this html, head or body itself. The parent is checked as
    // well, so that an element of that name elsewhere in the tree keeps its tags.
    bool impliedTag(const xmlNode *n) const {
        // Attributes the parser moved onto an added element are written with it.
        if (!FImplied || !n->parent || n->properties)
            return false;
        const auto name = nameOf(n);
        if (name == "html")
            return FImplied[0] && n->parent->type == XML_HTML_DOCUMENT_NODE;
        if (name == "head")
            return FImplied[1] && isElementNode(n->parent) && nameOf(n->parent) == "html";
        if (name == "body")
            return FImplied[2] && isElementNode(n->parent) && nameOf(n->parent) == "html";
        return false;
    }

    void attribute(const xmlAttr *a) {
        const auto name = nameOf(reinterpret_cast<const xmlNode *>(a));
        FOut += name;
        // A name without a value. A template tag among the attributes comes out here too: its
        // token is the attribute's name until Restore replaces it.
        if (!a->children)
            return;
        const std::string value = attrValue(a);
        // The parser gives a bare boolean attribute its name as value; a value the page wrote
        // is a token.
        if (value == name && htmlIsBooleanAttr(reinterpret_cast<const xmlChar *>(value.c_str())))
            return;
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

    void indent(int depth) { FOut.append(static_cast<std::size_t>(depth) * FStep, ' '); }

    // Removes blanks at both ends of the text written since `from`; what stands before `from` is
    // never touched. Text of blanks only shrinks to nothing, which endRun relies on to notice an
    // empty run.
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
    void endRun(std::size_t &runStart) {
        // Callers may end a run that was never opened; the reset below makes a second call
        // harmless in the same way.
        if (runStart == std::string::npos)
            return;
        trimFrom(FRunText);
        if (FOut.size() == FRunText) {
            // Cutting back to runStart takes the indentation away as well.
            FOut.resize(runStart);
        } else {
            if (FRunNeedsParagraph) {
                FOut.insert(FRunText, "<p>");
                FOut += "</p>";
            }
            FOut += '\n';
        }
        runStart = std::string::npos;
    }

    const THtmlProtection &FProtection;
    std::size_t FStep;
    // Null for fragments and single nodes, where no tag is left out.
    const bool *FImplied;
    std::string FOut;
    std::size_t FRunText = 0;
    bool FRunNeedsParagraph = false;
};

} // namespace

// ---- protection ----

THtmlProtection::THtmlProtection(std::string_view text) {
    // The search runs on a lower-cased copy, so the prefix does not occur in the page in any
    // casing.
    std::string lowered(text.size(), '\0');
    std::transform(text.begin(), text.end(), lowered.begin(), lower);
    // Lower-case letters only: the parser lower-cases names, and a token may stand as one.
    for (unsigned k = 0;; ++k) {
        std::string prefix = "qnk";
        // Writes k in base 26, lowest digit first: 0 gives "qnkax", 25 gives "qnkzx" and 26 gives
        // "qnkabx". The search ends because a finite text cannot contain every prefix.
        for (unsigned v = k;; v /= 26) {
            prefix += static_cast<char>('a' + v % 26);
            if (v < 26)
                break;
        }
        prefix += 'x';
        if (lowered.find(prefix) == std::string::npos) {
            FPrefix = std::move(prefix);
            break;
        }
    }
}

// Stores the text and returns its token: the prefix, the index and "_". With the prefix "qnkax"
// the third text becomes "qnkax2_". The underscore marks the end of the number, so 1 is not
// mistaken for the start of 12.
std::string THtmlProtection::token(std::string original) {
    FOriginals.push_back(std::move(original));
    return FPrefix + std::to_string(FOriginals.size() - 1) + "_";
}

std::string THtmlProtection::Protect(std::string_view s) {
    // A single pass from left to right: text up to the next character of interest is copied, then
    // one branch handles the construct there and moves `i` past it. Each branch has to advance
    // `i`, or the loop would not end.
    std::string out;
    out.reserve(s.size() + s.size() / 16);
    const std::size_t n = s.size();
    std::size_t i = 0;
    // Describes the latest text alone, so an earlier call's value must not survive.
    FOpenEnd.clear();
    auto asComment = [&](std::size_t from, std::size_t end) {
        out += "<!--";
        out += token(std::string(s.substr(from, end - from)));
        out += "-->";
        // Noted for whatever comment, declaration or PHP block reaches the end of the text, closed
        // or not. Template tags are exempt because they count as such only when closed.
        if (end == n && !startsWithAt(s, from, "[[#") && !startsWithAt(s, from, "{{#"))
            FOpenEnd = TokenOf(FOriginals.size() - 1);
    };
    while (i < n) {
        const std::size_t next = s.find_first_of("<[{&qQ", i);
        if (next == std::string_view::npos) {
            out.append(s.substr(i));
            break;
        }
        out.append(s.substr(i, next - i));
        i = next;
        const char c = s[i];
        if (c == '[' || c == '{' || (c == '<' && startsWithAt(s, i, "<?"))) {
            const auto end = embeddedEnd(s, i);
            if (end == std::string_view::npos) {
                // An ordinary bracket, or a template tag that never ends, is plain text.
                out += c;
                ++i;
            } else {
                asComment(i, end);
                i = end;
            }
            continue;
        }
        if (c == '&') {
            std::size_t k = i + 1;
            if (k < n && s[k] == '#')
                ++k;
            const std::size_t nameStart = k;
            // Takes named and numeric references, with at most 32 characters between the marks.
            // For "&nbsp;" the scan stops at the semicolon at 5 and the token stands for all 6
            // characters, so the page's spelling survives. An ampersand without such an ending is
            // left to the parser.
            while (k < n && k - nameStart < 32 && (isAsciiLetter(s[k]) || isAsciiDigit(s[k])))
                ++k;
            if (k > nameStart && k < n && s[k] == ';') {
                out += token(std::string(s.substr(i, k + 1 - i)));
                i = k + 1;
            } else {
                out += c;
                ++i;
            }
            continue;
        }
        if (c == 'q' || c == 'Q') {
            // A text given later may hold this document's token prefix: kept as a token itself.
            if (startsWithNoCase(s, i, FPrefix)) {
                out += token(std::string(s.substr(i, FPrefix.size())));
                i += FPrefix.size();
            } else {
                out += c;
                ++i;
            }
            continue;
        }
        // c == '<'
        if (startsWithAt(s, i, "<!--")) {
            const auto end = closeOf(s, i + 4, "-->");
            // A comment that never closes takes the rest of the page.
            asComment(i, end == std::string_view::npos ? n : end);
            i = end == std::string_view::npos ? n : end;
            continue;
        }
        if (startsWithAt(s, i, "<!")) {
            // Document type and other declarations.
            auto end = s.find('>', i);
            end = end == std::string_view::npos ? n : end + 1;
            asComment(i, end);
            i = end;
            continue;
        }
        if (startsWithAt(s, i, "</") && i + 2 < n && isAsciiLetter(s[i + 2])) {
            // The parser drops whatever an end tag holds besides its name: template tags there
            // move to just behind it.
            std::string moved;
            std::size_t j = i + 2;
            out += "</";
            while (j < n && s[j] != '>') {
                if (const auto end = embeddedEnd(s, j); end != std::string_view::npos) {
                    // A template tag inside a closing div tag thus comes out as a comment directly
                    // after that tag.
                    moved += "<!--" + token(std::string(s.substr(j, end - j))) + "-->";
                    j = end;
                } else {
                    out += s[j++];
                }
            }
            if (j < n) {
                out += '>';
                ++j;
            }
            out += moved;
            i = j;
            continue;
        }
        // A "<" without a letter behind it, as in "a < b", opens no tag and is copied as text.
        if (i + 1 >= n || !isAsciiLetter(s[i + 1])) {
            out += c;
            ++i;
            continue;
        }
        // A start tag: its values are kept as written, quotes included.
        std::size_t j = i + 1;
        while (j < n && (isAsciiLetter(s[j]) || isAsciiDigit(s[j]) || s[j] == '-' || s[j] == ':' || s[j] == '_'))
            ++j;
        std::string name(s.substr(i + 1, j - i - 1));
        // Only the copy used for keepsContent is lower-cased; the output gets the name as the page
        // wrote it.
        std::transform(name.begin(), name.end(), name.begin(), lower);
        out.append(s.substr(i, j - i));
        bool closed = false;
        // Each turn copies blanks and then handles one thing: the tag's end, a template tag, or an
        // attribute with its value.
        while (j < n) {
            const std::size_t ws = j;
            while (j < n && isSpace(s[j]))
                ++j;
            out.append(s.substr(ws, j - ws));
            if (j >= n)
                break;
            if (s[j] == '>') {
                out += '>';
                ++j;
                closed = true;
                break;
            }
            if (startsWithAt(s, j, "/>")) {
                out += "/>";
                j += 2;
                // `closed` stays false, so a self-closed script or textarea does not take the text
                // behind it as content.
                break;
            }
            if (const auto end = embeddedEnd(s, j); end != std::string_view::npos) {
                // A template tag among the attributes stands as an attribute of its own.
                out += ' ';
                // The blanks on both sides keep the token from growing together with a
                // neighbouring attribute name.
                out += token(std::string(s.substr(j, end - j)));
                out += ' ';
                j = end;
                continue;
            }
            std::size_t k = j;
            while (k < n && !isSpace(s[k]) && s[k] != '=' && s[k] != '>' && !startsWithAt(s, k, "/>") &&
                   embeddedEnd(s, k) == std::string_view::npos)
                ++k;
            // Only an equals sign with no name before it can get here; copying it keeps the loop
            // moving.
            if (k == j) {
                out += s[j];
                ++j;
                continue;
            }
            out.append(s.substr(j, k - j));
            j = k;
            // Looks ahead with a separate index: if no equals sign follows, the attribute has no
            // value and the blanks are copied by the next turn.
            std::size_t eq = j;
            while (eq < n && isSpace(s[eq]))
                ++eq;
            if (eq >= n || s[eq] != '=')
                continue;
            std::size_t v = eq + 1;
            while (v < n && isSpace(s[v]))
                ++v;
            if (v >= n)
                break;
            std::size_t vend;
            if (s[v] == '"' || s[v] == '\'') {
                const auto q = s.find(s[v], v + 1);
                if (q == std::string_view::npos) {
                    // An open quote takes the rest of the page, as a browser reads it; the quote
                    // is closed so that what is written after it reads back the same.
                    out += "=\"";
                    out += token(std::string(s.substr(v)) + s[v]);
                    out += '"';
                    j = n;
                    break;
                }
                vend = q + 1;
            } else {
                // An unquoted value ends at a blank or ">", except inside a template tag or PHP
                // block, which is stepped over whole: a[[#b c#]]d is one value.
                vend = v;
                while (vend < n && !isSpace(s[vend]) && s[vend] != '>') {
                    const auto end = embeddedEnd(s, vend);
                    vend = end == std::string_view::npos ? vend + 1 : end;
                }
            }
            // Nothing stands between the equals sign and the tag's end, which the next turn
            // handles.
            if (vend == v) {
                out += '=';
                j = v;
                continue;
            }
            out += "=\"";
            // The token covers the value together with its own quotes; the double quotes around it
            // are for the parser. With the first token, title='x' becomes title="qnkax0_", and the
            // writer leaves the outer quotes out again.
            out += token(std::string(s.substr(v, vend - v)));
            out += '"';
            j = vend;
        }
        i = j;
        // The content up to the end tag, or to the end of the page if there is none, becomes one
        // token. The end tag itself is left for the main loop.
        if (closed && keepsContent(name)) {
            const auto end = findNoCase(s, i, "</" + name);
            const std::size_t stop = end == std::string_view::npos ? n : end;
            if (stop > i)
                out += token(std::string(s.substr(i, stop - i)));
            i = stop;
        }
    }
    return out;
}

// Replaces tokens in one pass. Originals put into the output are not searched again, so token-like
// text inside them stays as it is.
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
        // Nine digits at most keep the index from overflowing.
        while (k < text.size() && isAsciiDigit(text[k]) && k - digits < 9)
            index = index * 10 + static_cast<std::size_t>(text[k++] - '0');
        out.append(text.substr(i, at - i));
        // With "X" as the first original, "aqnkax0_b" becomes "aXb". A prefix without a valid
        // number and underscore is ordinary text and copied unchanged.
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

// Gives the original when the text is exactly one token, else null; two tokens in a row fail at
// the first underscore. The pointer leads into FOriginals, so use it before the next Protect,
// which adds to that list.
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

// Checks for a token at one position, which must not lie beyond the end of `text`. `index` and
// `length` are set only on success; the length covers prefix, digits and underscore, 8 for
// "qnkax12_".
bool THtmlProtection::TokenAt(std::string_view text, std::size_t at, std::size_t &index, std::size_t &length) const {
    if (text.compare(at, FPrefix.size(), FPrefix) != 0)
        return false;
    std::size_t k = at + FPrefix.size();
    const std::size_t digits = k;
    std::size_t value = 0;
    while (k < text.size() && isAsciiDigit(text[k]) && k - digits < 9)
        value = value * 10 + static_cast<std::size_t>(text[k++] - '0');
    if (k == digits || k >= text.size() || text[k] != '_' || value >= FOriginals.size())
        return false;
    index = value;
    length = k + 1 - at;
    return true;
}

// Sets a flag for each token found and clears none, so calls for many nodes add up in one `seen`.
// The caller sizes it; higher indices are ignored.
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

void THtmlDocument::keepDropped(std::size_t first, xmlNode *into) {
    // `first` is the number of tokens before the latest Protect; if none were added, nothing can
    // be missing.
    if (first >= FProtection.Count())
        return;
    std::vector<bool> seen(FProtection.Count(), false);
    // An explicit stack keeps deeply nested pages from exhausting the call stack. The order of
    // visits does not matter for marking.
    std::vector<const xmlNode *> stack;
    for (const xmlNode *c = FDoc->children; c; c = c->next)
        stack.push_back(c);
    while (!stack.empty()) {
        const xmlNode *n = stack.back();
        stack.pop_back();
        if (n->type == XML_ELEMENT_NODE) {
            for (const xmlAttr *a = n->properties; a; a = a->next) {
                // Names are searched as well, since a template tag among the attributes is itself
                // an attribute name.
                FProtection.MarkTokens(nameOf(reinterpret_cast<const xmlNode *>(a)), seen);
                FProtection.MarkTokens(attrValue(a), seen);
            }
        } else {
            FProtection.MarkTokens(nameOf(n), seen);
            FProtection.MarkTokens(contentOf(n), seen);
        }
        for (const xmlNode *c = n->children; c; c = c->next)
            stack.push_back(c);
    }
    // Older tokens are not looked at: they may be gone because their nodes were replaced or
    // removed on purpose.
    for (std::size_t k = first; k < seen.size(); ++k) {
        const std::string &original = FProtection.Original(k);
        // Only originals that hold a template tag or begin a PHP block are brought back; a lost
        // entity or plain attribute value stays lost.
        if (seen[k] || (original.find("[[#") == std::string::npos && original.find("{{#") == std::string::npos &&
                        original.compare(0, 2, "<?") != 0))
            continue;
        const std::string tok = FProtection.TokenOf(k);
        // A comment with nothing but the token is written as the bare original, so the template
        // tag reappears at the end of `into`, or of the document when that is null.
        if (xmlNode *comment = xmlNewDocComment(FDoc, reinterpret_cast<const xmlChar *>(tok.c_str()))) {
            if (into)
                xmlAddChild(into, comment);
            else
                xmlAddChild(reinterpret_cast<xmlNode *>(FDoc), comment);
        }
    }
}

THtmlDocument::THtmlDocument(std::string_view html) : FProtection(html) { parse(html); }

THtmlDocument::~THtmlDocument() {
    if (FDoc)
        xmlFreeDoc(FDoc);
}

// Replaces the whole tree; node pointers obtained earlier are no longer valid afterwards.
void THtmlDocument::parse(std::string_view html) {
    const std::size_t first = FProtection.Count();
    const std::string text = FProtection.Protect(html);
    // Tags inside tokens are gone from `text`, so only the page's own tags count.
    std::fill(std::begin(FImplied), std::end(FImplied), true);
    const char *names[] = {"<html", "<head", "<body"};
    for (std::size_t at = text.find('<'); at != std::string::npos; at = text.find('<', at + 1)) {
        for (int k = 0; k < 3; ++k) {
            if (FImplied[k] && startsWithNoCase(text, at, names[k])) {
                // All three names are five characters long with their "<". The character behind
                // must not continue the name, so that a header element does not count as head.
                const std::size_t after = at + 5;
                if (after >= text.size() || !(isAsciiLetter(text[after]) || isAsciiDigit(text[after]) ||
                                              text[after] == '-' || text[after] == ':' || text[after] == '_'))
                    FImplied[k] = false;
            }
        }
    }
    xmlDoc *doc = parseProtected(text);
    // parseProtected can throw, so the old tree is freed only once the new one exists.
    if (FDoc)
        xmlFreeDoc(FDoc);
    FDoc = doc;
    keepDropped(first, Body());
    // Comes after keepDropped, which appends comments that would otherwise end up behind an open
    // block.
    moveOpenEnd(nullptr);
}

// An open comment or PHP block swallows whatever is written after it, such as the end tags of body
// and html. Its comment node is therefore moved to the very end of the document, or of `into` when
// only that element's content was replaced.
void THtmlDocument::moveOpenEnd(xmlNode *into) {
    const std::string &tok = FProtection.OpenEnd();
    if (tok.empty())
        return;
    xmlNode *root = into ? into : reinterpret_cast<xmlNode *>(FDoc);
    std::vector<xmlNode *> stack{root};
    while (!stack.empty()) {
        xmlNode *n = stack.back();
        stack.pop_back();
        if (n->type == XML_COMMENT_NODE && contentOf(n) == tok) {
            xmlUnlinkNode(n);
            xmlAddChild(root, n);
            return;
        }
        for (xmlNode *c = n->children; c; c = c->next)
            if (c->type == XML_ELEMENT_NODE || c->type == XML_COMMENT_NODE)
                stack.push_back(c);
    }
}

void THtmlDocument::SetHtml(std::string_view html) { parse(html); }

std::vector<THtmlNode *> THtmlDocument::TopNodes() const { return Children(reinterpret_cast<const xmlNode *>(FDoc)); }

std::vector<THtmlNode *> THtmlDocument::Children(const THtmlNode *node) {
    std::vector<THtmlNode *> list;
    // Other kinds, such as a DTD node, are left out, so the list can be shorter than the tree's
    // own chain. A null node gives an empty list.
    for (xmlNode *c = node ? node->children : nullptr; c; c = c->next)
        if (c->type == XML_ELEMENT_NODE || c->type == XML_TEXT_NODE || c->type == XML_COMMENT_NODE ||
            c->type == XML_CDATA_SECTION_NODE || c->type == XML_PI_NODE)
            list.push_back(c);
    return list;
}

THtmlNode *THtmlDocument::Parent(const THtmlNode *node) {
    // The root element's parent is the document, which is no element, so the result there is
    // nullptr.
    return node && isElementNode(node->parent) ? node->parent : nullptr;
}

bool THtmlDocument::IsElement(const THtmlNode *node) { return isElementNode(node); }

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
    // The last entry is taken first, so the list is turned round to visit nodes in page order;
    // with duplicate ids the first one in the page wins.
    std::reverse(stack.begin(), stack.end());
    while (!stack.empty()) {
        xmlNode *n = stack.back();
        stack.pop_back();
        if (!isElementNode(n))
            continue;
        if (HasAttr(n, "id") && Attr(n, "id") == id)
            return n;
        auto kids = Children(n);
        // Pushed in reverse for the same reason, so the first child is visited next, before the
        // siblings of `n`.
        stack.insert(stack.end(), kids.rbegin(), kids.rend());
    }
    return nullptr;
}

std::string THtmlDocument::Attr(const THtmlNode *node, const std::string &name) const {
    if (!isElementNode(node))
        return {};
    const xmlAttr *a = xmlHasProp(const_cast<xmlNode *>(node), reinterpret_cast<const xmlChar *>(name.c_str()));
    if (!a)
        return {};
    std::string value = attrValue(a);
    if (const std::string *raw = FProtection.Whole(value)) {
        std::string_view v = *raw;
        // The original still has the page's quotes: 'x' gives x. The length check keeps a lone
        // quote character from counting as a pair. Entities inside are returned as written, not
        // decoded.
        if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
            v = v.substr(1, v.size() - 2);
        return FProtection.Restore(v);
    }
    return FProtection.Restore(value);
}

bool THtmlDocument::HasAttr(const THtmlNode *node, const std::string &name) {
    return isElementNode(node) &&
           xmlHasProp(const_cast<xmlNode *>(node), reinterpret_cast<const xmlChar *>(name.c_str())) != nullptr;
}

bool THtmlDocument::HasAttributes(const THtmlNode *node) { return isElementNode(node) && node->properties; }

void THtmlDocument::SetAttr(THtmlNode *node, const std::string &name, const std::string &value) {
    if (!isElementNode(node))
        return;
    // A value given here is plain text; a token in it would be read back as the page's text.
    const std::string stored = FProtection.Whole(value) ? FProtection.Protect(value) : value;
    xmlSetProp(node, reinterpret_cast<const xmlChar *>(name.c_str()),
               reinterpret_cast<const xmlChar *>(stored.c_str()));
}

void THtmlDocument::RemoveAttr(THtmlNode *node, const std::string &name) {
    if (!isElementNode(node))
        return;
    if (xmlAttr *a = xmlHasProp(node, reinterpret_cast<const xmlChar *>(name.c_str())))
        xmlRemoveProp(a);
}

std::string THtmlDocument::AttributesText(const THtmlNode *node) const {
    if (!isElementNode(node))
        return {};
    // The writer gets no step and no implied flags, as attributes need neither.
    Writer w(FProtection, 0, nullptr);
    w.attributes(node);
    return FProtection.Restore(w.out());
}

std::string THtmlDocument::InnerHtml(const THtmlNode *node) const {
    if (!node)
        return {};
    Writer w(FProtection, 0, nullptr);
    w.inlineContent(node);
    return FProtection.Restore(w.out());
}

void THtmlDocument::SetInnerHtml(THtmlNode *node, std::string_view html) {
    if (!isElementNode(node))
        return;
    // Must be read before Protect adds the new tokens, so that keepDropped looks at those alone.
    const std::size_t first = FProtection.Count();
    // An open body keeps head elements (script, style, meta) where the text puts them.
    const std::string text = "<html><head></head><body>" + FProtection.Protect(html) + "</body></html>";
    xmlDoc *fragment = parseProtected(text);
    // The old content goes only after the fragment has parsed; pointers to nodes below `node` are
    // invalid from here on.
    while (xmlNode *c = node->children) {
        xmlUnlinkNode(c);
        xmlFreeNode(c);
    }
    if (xmlNode *body = bodyOf(fragment))
        for (xmlNode *c = body->children; c; c = c->next)
            if (xmlNode *copy = xmlDocCopyNode(c, FDoc, 1))
                xmlAddChild(node, copy);
    xmlFreeDoc(fragment);
    keepDropped(first, node);
    moveOpenEnd(node);
}

std::string THtmlDocument::Html() const {
    // Adds no line breaks or indentation: the text nodes are written with the blanks they hold.
    Writer w(FProtection, 0, FImplied);
    w.inlineNodes(FDoc->children);
    return FProtection.Restore(w.out());
}

std::string THtmlDocument::Format(int indent) const {
    Writer w(FProtection, indent, FImplied);
    // Starts at the document's children at depth 0 and leaves out the tags the page did not write.
    w.blockChildren(FDoc->children, 0, true);
    return w.take();
}

std::string THtmlDocument::FormatNode(const THtmlNode *node, int indent) const {
    if (!node)
        return {};
    // No implied flags here: a node asked for by itself is written with its tags even if the
    // parser added it.
    Writer w(FProtection, indent, nullptr);
    if (isElementNode(node))
        w.blockElement(node, 0, false);
    else
        w.inlineNode(node);
    return w.take();
}

std::string FormatHtml(std::string_view html, int indent) { return THtmlDocument(html).Format(indent); }

// For text between tags: quotes are not escaped, so the result does not suit an attribute value.
std::string EscapeHtmlText(std::string_view text) {
    std::string out;
    appendEscapedText(out, text);
    return out;
}

} // namespace qn
