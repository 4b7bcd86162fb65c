#pragma once
// HTML's own reading of a page, for checks: the tree a browser builds from the bytes (by the
// HTML5 tree-building rules, as gumbo implements them) as one comparable text, and the page
// written back by HTML's own serialisation rules. Text is compared without its white space,
// except where it shows as written (pre, textarea, scripts and the like); attribute values and
// element nesting exactly; comments exactly and in their order, wherever they stand (the parser
// puts a comment in the root, html, head or body by where the page's first tags stand, and a
// page written without the tags it did not write itself puts them elsewhere).

#include <gumbo.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qn::reference {

inline bool keepsWhiteSpace(std::string_view name) {
    return name == "pre" || name == "textarea" || name == "listing" || name == "script" || name == "style" ||
           name == "title" || name == "xmp" || name == "plaintext" || name == "iframe" || name == "noembed" ||
           name == "noframes";
}

inline bool rawText(std::string_view name) {
    return name == "script" || name == "style" || name == "xmp" || name == "iframe" || name == "noembed" ||
           name == "noframes" || name == "plaintext";
}

inline bool isVoid(std::string_view name) {
    static const char *const list[] = {"area",  "base",  "basefont", "bgsound", "br",    "col",
                                       "embed", "frame", "hr",       "img",     "input", "keygen",
                                       "link",  "meta",  "param",    "source",  "track", "wbr"};
    return std::any_of(std::begin(list), std::end(list), [&](const char *v) { return name == v; });
}

inline std::string nameOf(const GumboElement &e) {
    if (e.tag != GUMBO_TAG_UNKNOWN)
        return gumbo_normalized_tagname(e.tag);
    std::string_view tag(e.original_tag.data ? e.original_tag.data : "", e.original_tag.length);
    // The parser lets an ignored "</>" run into the next tag's text.
    while (tag.substr(0, 3) == "</>")
        tag.remove_prefix(3);
    std::size_t from = tag.substr(0, 2) == "</" ? 2 : 1, to = from;
    while (to < tag.size() && tag[to] != ' ' && tag[to] != '\t' && tag[to] != '\n' && tag[to] != '\f' &&
           tag[to] != '\r' && tag[to] != '/' && tag[to] != '>')
        ++to;
    std::string name(tag.substr(std::min(from, tag.size()), to > from ? to - from : 0));
    for (char &c : name)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return name;
}

// The parser's memory is all given back at once: the parser 0.10.1 loses track of a few
// strings (the attributes of a second html tag) that freeing its tree would leak.
class TParsed {
  public:
    explicit TParsed(std::string_view html) : FText(html) {
        // A browser's decoder takes a leading byte-order mark away before the tree builder
        // sees the page; this parser would read it as text and open the body early.
        if (FText.starts_with("\xEF\xBB\xBF"))
            FText.erase(0, 3);
        GumboOptions options = kGumboDefaultOptions;
        options.allocator = [](void *self, std::size_t size) {
            void *p = std::malloc(size);
            static_cast<TParsed *>(self)->FBlocks.push_back(p);
            return p;
        };
        options.deallocator = [](void *, void *) {};
        options.userdata = this;
        FOutput = gumbo_parse_with_options(&options, FText.data(), FText.size());
    }
    ~TParsed() {
        for (void *p : FBlocks)
            std::free(p);
    }
    TParsed(const TParsed &) = delete;
    TParsed &operator=(const TParsed &) = delete;
    const GumboOutput &Output() const { return *FOutput; }

  private:
    std::string FText;
    std::vector<void *> FBlocks;
    GumboOutput *FOutput;
};

// The element tree as lines: one per element (with its sorted attributes) and run of text,
// indented by depth, then the comments. Attribute values starting with `skipIdPrefix` on "id" are left out.
inline std::string Tree(std::string_view html, std::string_view skipIdPrefix = {}) {
    TParsed parsed(html);
    std::string out;
    struct Item {
        const GumboNode *node;
        int depth;
        bool keep;
    };
    std::vector<Item> stack;
    const GumboVector &top = parsed.Output().document->v.document.children;
    for (unsigned k = top.length; k-- > 0;)
        stack.push_back({static_cast<const GumboNode *>(top.data[k]), 0, false});
    std::string pending, comments;
    int pendingDepth = 0;
    auto flush = [&] {
        if (!pending.empty())
            out += std::string(static_cast<std::size_t>(pendingDepth), ' ') + "\"" + pending + "\"\n";
        pending.clear();
    };
    while (!stack.empty()) {
        const Item item = stack.back();
        stack.pop_back();
        const GumboNode *n = item.node;
        if (n->type == GUMBO_NODE_TEXT || n->type == GUMBO_NODE_WHITESPACE || n->type == GUMBO_NODE_CDATA) {
            std::string text = n->v.text.text;
            if (!item.keep)
                text.erase(
                    std::remove_if(text.begin(), text.end(),
                                   [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }),
                    text.end());
            if (pending.empty())
                pendingDepth = item.depth;
            pending += text;
            continue;
        }
        flush();
        const std::string indent(static_cast<std::size_t>(item.depth), ' ');
        if (n->type == GUMBO_NODE_COMMENT) {
            comments += std::string("<!--") + n->v.text.text + "-->\n";
            continue;
        }
        if (n->type != GUMBO_NODE_ELEMENT && n->type != GUMBO_NODE_TEMPLATE)
            continue;
        const GumboElement &e = n->v.element;
        const std::string name = nameOf(e);
        std::vector<std::pair<std::string, std::string>> attrs;
        for (unsigned k = 0; k < e.attributes.length; ++k) {
            const auto *a = static_cast<const GumboAttribute *>(e.attributes.data[k]);
            if (!skipIdPrefix.empty() && std::string_view(a->name) == "id" &&
                std::string_view(a->value).substr(0, skipIdPrefix.size()) == skipIdPrefix)
                continue;
            attrs.emplace_back(a->name, a->value);
        }
        std::sort(attrs.begin(), attrs.end());
        out += indent + "<" +
               (e.tag_namespace == GUMBO_NAMESPACE_SVG      ? "svg:"
                : e.tag_namespace == GUMBO_NAMESPACE_MATHML ? "math:"
                                                            : "") +
               name;
        for (const auto &[k, v] : attrs)
            out += " " + k + "=\"" + v + "\"";
        out += ">\n";
        const bool keep = item.keep || keepsWhiteSpace(name);
        for (unsigned k = e.children.length; k-- > 0;)
            stack.push_back({static_cast<const GumboNode *>(e.children.data[k]), item.depth + 1, keep});
    }
    flush();
    return out + comments;
}

inline void appendEscaped(std::string &out, std::string_view text, bool attribute) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '&')
            out += "&amp;";
        else if (text.compare(i, 2, "\xC2\xA0") == 0) {
            out += "&nbsp;";
            ++i;
        } else if (attribute && c == '"')
            out += "&quot;";
        else if (!attribute && c == '<')
            out += "&lt;";
        else if (!attribute && c == '>')
            out += "&gt;";
        else
            out += c;
    }
}

// The page written by HTML's serialisation rules (every element with its tags).
inline std::string Serialise(std::string_view html) {
    TParsed parsed(html);
    std::string out;
    if (parsed.Output().document->v.document.has_doctype)
        out += std::string("<!DOCTYPE ") + parsed.Output().document->v.document.name + ">";
    struct Item {
        const GumboNode *node;
        bool close;
        bool raw;
    };
    std::vector<Item> stack;
    const GumboVector &top = parsed.Output().document->v.document.children;
    for (unsigned k = top.length; k-- > 0;)
        stack.push_back({static_cast<const GumboNode *>(top.data[k]), false, false});
    while (!stack.empty()) {
        const Item item = stack.back();
        stack.pop_back();
        const GumboNode *n = item.node;
        if (n->type == GUMBO_NODE_TEXT || n->type == GUMBO_NODE_WHITESPACE || n->type == GUMBO_NODE_CDATA) {
            if (item.raw)
                out += n->v.text.text;
            else
                appendEscaped(out, n->v.text.text, false);
            continue;
        }
        if (n->type == GUMBO_NODE_COMMENT) {
            out += std::string("<!--") + n->v.text.text + "-->";
            continue;
        }
        if (n->type != GUMBO_NODE_ELEMENT && n->type != GUMBO_NODE_TEMPLATE)
            continue;
        const GumboElement &e = n->v.element;
        const std::string name = nameOf(e);
        if (item.close) {
            out += "</" + name + ">";
            continue;
        }
        out += "<" + name;
        for (unsigned k = 0; k < e.attributes.length; ++k) {
            const auto *a = static_cast<const GumboAttribute *>(e.attributes.data[k]);
            out += std::string(" ") + a->name + "=\"";
            appendEscaped(out, a->value, true);
            out += "\"";
        }
        out += ">";
        if (isVoid(name) && e.tag_namespace == GUMBO_NAMESPACE_HTML)
            continue;
        if ((name == "pre" || name == "textarea" || name == "listing") && e.children.length > 0) {
            const auto *first = static_cast<const GumboNode *>(e.children.data[0]);
            if ((first->type == GUMBO_NODE_TEXT || first->type == GUMBO_NODE_WHITESPACE) &&
                first->v.text.text[0] == '\n')
                out += "\n";
        }
        stack.push_back({n, true, false});
        const bool raw = rawText(name) && e.tag_namespace == GUMBO_NAMESPACE_HTML;
        for (unsigned k = e.children.length; k-- > 0;)
            stack.push_back({static_cast<const GumboNode *>(e.children.data[k]), false, raw});
    }
    return out;
}

// Whether HTML's own serialisation of the page reads back as the same tree: only for such pages
// can a written page be asked to read back as the original.
inline bool SerialisesStably(std::string_view html) { return Tree(Serialise(html)) == Tree(html); }

} // namespace qn::reference
