#include "platform/html/HtmlDocumentParts.h"
#include "platform/html/HtmlScan.h"
#include "platform/text/Text.h"

#include "platform/Exceptions.h"

#include <gumbo.h>
#include <libxml/dict.h>
#include <libxml/tree.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace qn::htmldoc {

using namespace std::string_view_literals;

using htmlscan::isSpace;

// ---- the tree ----

namespace {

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

} // namespace

std::string_view nameOf(const xmlNode *n) { return n->name ? reinterpret_cast<const char *>(n->name) : ""sv; }

std::string_view contentOf(const xmlNode *n) { return n->content ? reinterpret_cast<const char *>(n->content) : ""sv; }

bool isElementNode(const xmlNode *n) { return n && n->type == XML_ELEMENT_NODE; }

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

namespace {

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
        // A template tag in an attribute that HTML drops (the second of a name) is kept after
        // the page: the page's bytes, which hold it too, would write it twice.
        std::size_t kept = tokensIn(name);
        for (unsigned k = 0; k < e.attributes.length; ++k) {
            const auto *a = static_cast<const GumboAttribute *>(e.attributes.data[k]);
            kept += tokensIn(a->name) + tokensIn(a->value);
        }
        if (tokensIn(tag) != kept)
            return;
        node->psvi = const_cast<xmlChar *>(xmlDictLookup(
            FDoc->dict, reinterpret_cast<const xmlChar *>(it->second.data()), static_cast<int>(it->second.size())));
    }

    std::size_t tokensIn(std::string_view text) const {
        std::size_t count = 0;
        for (std::size_t i = 0, index = 0, length = 0; i < text.size(); ++i)
            if (FProtection.TokenAt(text, i, index, length)) {
                ++count;
                i += length - 1;
            }
        return count;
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

} // namespace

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

} // namespace qn::htmldoc
