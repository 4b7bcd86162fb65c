#pragma once
// An HTML page as a tree of elements, built by HTML's own tree-building rules (as a browser
// builds it from the same bytes) and written by our own writer. Pages carry template tags, PHP
// blocks and scripts that an HTML parser would rewrite; those parts are set aside before parsing
// and put back, byte for byte, whenever text is written.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct _xmlDoc;
struct _xmlNode;

namespace qn {

using THtmlNode = _xmlNode;
struct THtmlProtected;

// The text of an HTML page with the parts an HTML parser must not touch replaced by tokens that
// it keeps as they are. One table per document, so texts parsed into it later share it.
class THtmlProtection {
  public:
    // Picks a token prefix that the text does not contain.
    explicit THtmlProtection(std::string_view text);
    // The text with its protected parts replaced by tokens.
    std::string Protect(std::string_view text);
    // The text with every token replaced by what it stands for.
    std::string Restore(std::string_view text) const;
    // The protected text when `text` is exactly one token; nullptr otherwise.
    const std::string *Whole(std::string_view text) const;
    std::size_t Count() const { return FOriginals.size(); }
    // The index of the token at `at` in `text` and its length, or false when none starts there.
    bool TokenAt(std::string_view text, std::size_t at, std::size_t &index, std::size_t &length) const;
    const std::string &Original(std::size_t index) const { return FOriginals[index]; }
    std::string TokenOf(std::size_t index) const { return FPrefix + std::to_string(index) + "_"; }
    // What closes the part a token stands for when it was left open to the end of its text
    // ("-->", "?>", ">"), or nullptr.
    const std::string *OpenCloser(std::size_t index) const;
    // Marks in `seen` (indexed by token) every token that `text` holds.
    void MarkTokens(std::string_view text, std::vector<bool> &seen) const;

  private:
    friend class THtmlProtectScanner;
    friend class THtmlDocument;
    std::string token(std::string original);
    std::size_t add(std::string original);
    std::string FPrefix;
    std::vector<std::string> FOriginals;
    std::vector<std::pair<std::size_t, std::string>> FOpenEnds;
};

class THtmlDocument {
  public:
    explicit THtmlDocument(std::string_view html);
    ~THtmlDocument();
    THtmlDocument(const THtmlDocument &) = delete;
    THtmlDocument &operator=(const THtmlDocument &) = delete;

    // Parses a new page in place of the current one; every node handed out before is gone.
    void SetHtml(std::string_view html);

    std::vector<THtmlNode *> TopNodes() const;
    static std::vector<THtmlNode *> Children(const THtmlNode *node);
    static THtmlNode *Parent(const THtmlNode *node);
    static bool IsElement(const THtmlNode *node);
    // Whether the node stands inside a pre element: the writer keeps such content byte for
    // byte, so it gets no generated ids or editing attributes.
    static bool InPreformatted(const THtmlNode *node);
    // An element's lower-case name, "!" for a comment (and the tokens that stand for template
    // tags) and "" for text.
    static std::string Name(const THtmlNode *node);
    // Whether the page writes its own body tag (else the parser added the body it has).
    bool HasOwnBody() const { return !FImplied[2]; }
    // Whether the page writes any of html, head and body itself.
    bool HasOwnStructure() const { return !(FImplied[0] && FImplied[1] && FImplied[2]); }
    // The body element, or nullptr for a page that has none.
    THtmlNode *Body() const;
    THtmlNode *FindById(std::string_view id) const;

    // Attribute values as the page has them (without their quotes); "" when missing.
    std::string Attr(const THtmlNode *node, const std::string &name) const;
    static bool HasAttr(const THtmlNode *node, const std::string &name);
    static bool HasAttributes(const THtmlNode *node);
    void SetAttr(THtmlNode *node, const std::string &name, const std::string &value);
    static void RemoveAttr(THtmlNode *node, const std::string &name);
    // The attribute list as it is written in the start tag, without the leading blank.
    std::string AttributesText(const THtmlNode *node) const;

    // The content of an element, written as found (no line breaks added).
    std::string InnerHtml(const THtmlNode *node) const;
    void SetInnerHtml(THtmlNode *node, std::string_view html);

    // The whole page written as found, without added line breaks.
    std::string Html() const;
    // The whole page, and one element with its tags, with nested blocks on lines of their own
    // indented by `indent` blanks per level.
    std::string Format(int indent = 2) const;
    std::string FormatNode(const THtmlNode *node, int indent = 2) const;

  private:
    void parse(std::string_view html);
    // Tokens of template tags and PHP blocks that the parser dropped (parts of tags it
    // discards) are added at the end of `into`: a template tag in a broken place is kept rather
    // than lost.
    void keepDropped(const THtmlProtected &text, const std::vector<_xmlNode *> &preNodes, const std::vector<bool> &seen,
                     _xmlNode *into);
    _xmlDoc *FDoc = nullptr;
    std::size_t FSize = 0; // of the page as last set, to size what is written
    THtmlProtection FProtection;
    // Which of html, head and body the page did not write itself (or lacks): the parser adds
    // them, the writer leaves their tags out again so a fragment stays a fragment.
    bool FImplied[3] = {false, false, false};
};

// Parse and format in one step.
std::string FormatHtml(std::string_view html, int indent = 2);

// Text as element content: only "&", "<" and ">" become entities.
std::string EscapeHtmlText(std::string_view text);

} // namespace qn
