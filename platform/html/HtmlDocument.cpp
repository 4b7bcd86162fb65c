/*
 * Keeps an HTML page as a libxml2 tree in which the text a parser would change stands as tokens.
 * Parsing runs in three steps: the scanner swaps such parts for tokens, buildTree makes the nodes,
 * and keepDropped adds back the template tags that got lost on the way. Reading and writing go the
 * other way, through FProtection, which turns tokens back into the page's bytes. One token table
 * serves the page and every text set into it later, so nodes and tokens belong to this document
 * and mean nothing in another.
 */
#include "platform/html/HtmlDocument.h"
#include "platform/html/HtmlDocumentParts.h"
#include "platform/html/HtmlScan.h"
#include "platform/text/Text.h"

#include "platform/Exceptions.h"

#include <gumbo.h>
#include <libxml/HTMLparser.h>
#include <libxml/HTMLtree.h>
#include <libxml/dict.h>
#include <libxml/tree.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

namespace qn {

using namespace htmldoc;

namespace {

using htmlscan::closeOf;

} // namespace

// ---- document ----

void THtmlDocument::keepDropped(const THtmlProtected &text, const std::vector<xmlNode *> &preNodes,
                                const std::vector<bool> &seen, xmlNode *into) {
    // Gathers the embedded parts of every token that `seen` does not mark, each with the node it
    // goes to; the second loop then gives each part a new token and a comment node of its own.
    std::vector<std::pair<std::string, xmlNode *>> kept;
    for (std::size_t i = 0; i < text.Droppable.size(); ++i) {
        const std::size_t k = text.Droppable[i];
        if (k < seen.size() && seen[k])
            continue;
        // A pre that writes its content as the page has it already holds the tag; it goes in
        // there, for when the pre is written from its tree.
        const std::size_t pre = text.DroppableInPre[i];
        // A part outside any pre has the index npos, which fails the size test and so falls back
        // to `into`.
        xmlNode *target = pre < preNodes.size() && preNodes[pre] ? preNodes[pre] : into;
        // Only the template tags and PHP blocks: the rest of a dropped tag is dropped by HTML.
        for (auto &part : embeddedParts(FProtection.Original(k)))
            kept.emplace_back(std::move(part), target);
    }
    for (auto &[original, target] : kept) {
        // Worked out before `original` is moved from. The search starts behind the "<?", so that
        // in "<?>" the question mark is not taken for part of a closing "?>".
        const bool open = isPhp(original) && closeOf(original, 2, "?>") == std::string::npos;
        const std::string tok = FProtection.token(std::move(original));
        if (open)
            FProtection.FOpenEnds.emplace_back(FProtection.Count() - 1, "?>");
        xmlNode *comment = xmlNewDocComment(FDoc, reinterpret_cast<const xmlChar *>(tok.c_str()));
        if (!comment)
            throw Exception("Out of memory while parsing the page");
        // With no target, as when the page has no body, the comment goes to the end of the
        // document's top level.
        xmlAddChild(target ? target : reinterpret_cast<xmlNode *>(FDoc), comment);
    }
}

THtmlDocument::THtmlDocument(std::string_view html) : FProtection(html) { parse(html); }

THtmlDocument::~THtmlDocument() {
    if (FDoc)
        xmlFreeDoc(FDoc);
}

// The new tree is built aside and takes the place of FDoc once it is complete, so an exception
// while building frees the new one and leaves the old one standing.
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
        // No node to fill and GUMBO_TAG_LAST as context stand for a whole page; SetInnerHtml
        // passes its element and that element's tag instead.
        buildTree(doc, text, FProtection, seen, preNodes, nullptr, GUMBO_TAG_LAST, implied);
        if (text.DoctypeAt != std::string::npos) {
            const std::string tok = FProtection.TokenOf(text.DoctypeToken);
            xmlNode *doctype = xmlNewDocComment(doc, reinterpret_cast<const xmlChar *>(tok.c_str()));
            if (!doctype)
                throw Exception("Out of memory while parsing the page");
            // The document type stands before the root, after the comments written before it.
            xmlNode *before = doc->children;
            // Tokens are numbered in reading order, which tells where a comment stood. In
            // "<!--a--><!DOCTYPE html><!--b--><html>" the comments are tokens 0 and 2 and the
            // document type is 1: the loop passes 0, stops at 2, and the type goes in between.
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
    // Has to follow the swap: Body() and the comment nodes made in keepDropped both use FDoc.
    keepDropped(text, preNodes, seen, Body());
}

// The token table and its prefix stay as they are. Should the new page happen to contain the
// prefix, the scanner makes that text a token too.
void THtmlDocument::SetHtml(std::string_view html) { parse(html); }

// An xmlDoc begins with the same fields as an xmlNode, so its children can be read through the
// cast.
std::vector<THtmlNode *> THtmlDocument::TopNodes() const { return Children(reinterpret_cast<const xmlNode *>(FDoc)); }

// Other node types, such as a DTD, are left out. The list is a copy of the pointers, so adding or
// moving nodes does not disturb a loop over it.
std::vector<THtmlNode *> THtmlDocument::Children(const THtmlNode *node) {
    std::vector<THtmlNode *> list;
    for (xmlNode *c = node ? node->children : nullptr; c; c = c->next)
        if (c->type == XML_ELEMENT_NODE || c->type == XML_TEXT_NODE || c->type == XML_COMMENT_NODE ||
            c->type == XML_CDATA_SECTION_NODE || c->type == XML_PI_NODE)
            list.push_back(c);
    return list;
}

THtmlNode *THtmlDocument::Parent(const THtmlNode *node) {
    // The root element's parent is the document, which is no element, so the root gives nullptr.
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

// Walks the tree depth first with a stack of its own, so deep nesting costs no call depth. When an
// id occurs twice, the first element in page order wins.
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
        // Attr gives "" for a missing attribute too, so without HasAttr an empty `id` would match
        // the first element that has none.
        if (HasAttr(n, "id") && Attr(n, "id") == id)
            return n;
        auto kids = Children(n);
        // Pushed last child first, so that the first child is popped next.
        stack.insert(stack.end(), kids.rbegin(), kids.rend());
    }
    return nullptr;
}

namespace {

// An attribute by its name in any case, as HTML compares them.
xmlAttr *findAttr(const xmlNode *node, std::string_view name) {
    // Only element nodes have `properties`; the callers check the type before they come here.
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
    // A value from the page is one token for its bytes, quotes included: for href="?a=1&amp;b=2"
    // the quotes come off and ?a=1&amp;b=2 is returned, its entity not decoded. A value stored by
    // SetAttr as plain text takes the last line instead.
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

// With the prefix "qnkax", the value "qnkax0_" would read as token 0. Protect makes the prefix in
// it a token, say 7, and stores "qnkax7_0_", which is no single token and restores to the value
// given.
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
    // A pre around the element may be kept as written, which the change makes out of date. It
    // starts at the parent because the element's own content is the same as before.
    forgetWrittenContent(node->parent);
}

void THtmlDocument::RemoveAttr(THtmlNode *node, const std::string &name) {
    if (!isElementNode(node))
        return;
    // When the attribute is missing nothing changes, and the content kept as written stays in use.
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
        // For "\r\nabc" both bytes go and "abc" is parsed, with the flag set to remember the line
        // break.
        if (!html.empty() && (html[0] == '\n' || html[0] == '\r')) {
            node->extra |= LeadingLineFeed;
            html.remove_prefix(html.substr(0, 2) == "\r\n" ? 2 : 1);
        }
    }
    const THtmlProtected text = THtmlProtectScanner(FProtection, html, false).RunAsContentOf(std::string(nameOf(node)));
    // Read as a browser reads an element's inner HTML: in the element's own context.
    GumboTag context = gumbo_tag_enum(std::string(nameOf(node)).c_str());
    // Names Gumbo does not know are read as in a div. GUMBO_TAG_LAST must not get through, since
    // it stands for a whole page.
    if (context == GUMBO_TAG_UNKNOWN || context == GUMBO_TAG_LAST)
        context = GUMBO_TAG_DIV;
    // Unhooked before they are freed, so the element does not point at freed nodes. Pointers
    // handed out earlier for nodes in the old content are no longer valid.
    xmlNode *old = node->children;
    node->children = node->last = nullptr;
    xmlFreeNodeList(old);
    forgetWrittenContent(node);
    // Filled by buildTree but not copied to FImplied: a fragment does not change which structure
    // tags the page itself wrote.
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
    // An empty tree has no first node to start from and gives "".
    if (FDoc->children)
        w.block(FDoc->children, false, 0, true);
    return w.take();
}

std::string THtmlDocument::FormatNode(const THtmlNode *node, int indent) const {
    if (!node)
        return {};
    Writer w(FProtection, indent, nullptr, node);
    // An element is written as a block with its own tags, even a body the parser added; text and
    // comments have no block layout and are written inline.
    if (isElementNode(node))
        w.block(node, true, 0, false);
    else
        w.inlineTree(node, false);
    return w.take();
}

std::string FormatHtml(std::string_view html, int indent) { return THtmlDocument(html).Format(indent); }

// Quotes stay as they are, so a < "b" becomes a &lt; "b"; the result suits element content, not a
// quoted attribute value.
std::string EscapeHtmlText(std::string_view text) {
    std::string out;
    appendEscapedText(out, text);
    return out;
}

} // namespace qn
