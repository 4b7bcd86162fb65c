#include "platform/html/HtmlDocumentParts.h"
#include "platform/html/HtmlScan.h"
#include "platform/text/Text.h"

#include <libxml/tree.h>

#include <algorithm>
#include <string>
#include <string_view>

namespace qn::htmldoc {

using namespace std::string_view_literals;

using htmlscan::isSpace;

// ---- the writer ----

// Text as element content; ">" need not be escaped, and the writer leaves it as the page has it.
void appendEscapedText(std::string &out, std::string_view text, bool greaterThan) {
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

namespace {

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

} // namespace

Writer::Writer(const THtmlProtection &protection, int step, const bool *implied, const xmlNode *root,
               std::size_t expected)
    : FProtection(protection), FStep(static_cast<std::size_t>(std::max(step, 0))), FImplied(implied), FRoot(root) {
    FOut.reserve(expected);
}

std::string Writer::take() {
    if (const auto cut = FOut.find(CutMark); cut != std::string::npos)
        FOut.resize(cut);
    else if (FBlock && !FOut.empty() && FOut.back() == '\n')
        FOut.pop_back();
    return FProtection.Restore(FOut);
}

// One node and everything in it, without added line breaks.
void Writer::inlineTree(const xmlNode *root, bool omitImplied) {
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

void Writer::inlineContent(const xmlNode *n) {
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

void Writer::attributes(const xmlNode *n) {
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
void Writer::block(const xmlNode *first, bool single, int depth, bool omitImplied) {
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

std::string &Writer::out() { return FOut; }

// Writes what stands before a node's children; answers whether they are to be written.
bool Writer::open(const xmlNode *n, bool omitImplied) {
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

void Writer::close(const xmlNode *n, bool omitImplied) {
    if (!isElementNode(n) || (kindOf(n) & KindVoid))
        return;
    if (((omitImplied && impliedTag(n)) || impliedByContent(n)) && !endsBeforeMore(n))
        return;
    endTag(n);
}

void Writer::comment(const xmlNode *n) {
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
void Writer::openEnd(const xmlNode *n, std::string_view content) {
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

bool Writer::isByteOrderMark(const xmlNode *n) const {
    std::size_t index = 0, length = 0;
    return n->type == XML_COMMENT_NODE && !n->prev && n->parent && n->parent->type == XML_HTML_DOCUMENT_NODE &&
           FProtection.TokenAt(contentOf(n), 0, index, length) && length == contentOf(n).size() &&
           FProtection.Original(index) == "\xEF\xBB\xBF";
}

// Whether nothing written follows `n` up to the end of what is written.
bool Writer::lastIn(const xmlNode *n) const {
    for (const xmlNode *m = n; m && m != FRoot; m = m->parent)
        for (const xmlNode *next = m->next; next; next = next->next)
            if (!writesNothing(next))
                return false;
    return true;
}

// An html, head or body the page did not write, with nothing in it.
bool Writer::writesNothing(const xmlNode *n) const {
    if (!isElementNode(n) || !impliedTag(n))
        return false;
    for (const xmlNode *c = n->children; c; c = c->next)
        if (!writesNothing(c))
            return false;
    return true;
}

// An html or body the page did not write that has more after it: its end tag keeps that
// outside it when read again.
bool Writer::endsBeforeMore(const xmlNode *n) {
    const auto name = nameOf(n);
    if (name != "body" && name != "html")
        return false;
    for (const xmlNode *m = n->next; m; m = m->next)
        if (m->type != XML_TEXT_NODE ||
            !std::all_of(contentOf(m).begin(), contentOf(m).end(), [](char ch) { return isSpace(ch); }))
            return true;
    return false;
}

bool Writer::leadsOmitted(const xmlNode *n) const {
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

bool Writer::impliedTag(const xmlNode *n) const {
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
bool Writer::opensWithHeadElement(const xmlNode *body) {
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

void Writer::attribute(const xmlAttr *a) {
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

void Writer::startTag(const xmlNode *n) {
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

void Writer::endTag(const xmlNode *n) {
    FOut += "</";
    FOut += nameOf(n);
    FOut += '>';
}

void Writer::indent(int depth) { FOut.append(static_cast<std::size_t>(std::min(depth, MaxIndentLevels)) * FStep, ' '); }

void Writer::trimFrom(std::size_t from) {
    std::size_t b = from;
    while (b < FOut.size() && isSpace(FOut[b]))
        ++b;
    FOut.erase(from, b - from);
    while (FOut.size() > from && isSpace(FOut.back()))
        FOut.pop_back();
}

// A run of text and inline elements between blocks goes on one line of its own; a run of
// blanks only is dropped.
void Writer::startRun(int depth) {
    if (FRunStart != std::string::npos)
        return;
    FRunStart = FOut.size();
    indent(depth);
    FRunText = FOut.size();
}

void Writer::endRun() {
    if (FRunStart == std::string::npos)
        return;
    trimFrom(FRunText);
    if (FOut.size() == FRunText)
        FOut.resize(FRunStart);
    else
        FOut += '\n';
    FRunStart = std::string::npos;
}

} // namespace qn::htmldoc
