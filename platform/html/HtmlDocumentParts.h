#pragma once
// What the three parts of the HTML document model share: the protection step sets aside what
// the parser must not touch, the tree is built from the parser's output, and the writer writes it
// back. Private to the document model.

#include "platform/html/HtmlDocument.h"

#include <gumbo.h>
#include <libxml/tree.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace qn {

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
    THtmlProtectScanner(THtmlProtection &protection, std::string_view s, bool document);
    THtmlProtected RunAsContentOf(const std::string &lowerName);
    THtmlProtected Run();

  private:
    std::string &out();
    void text(std::size_t to);
    void lessThanOrText();
    void bogusComment();
    void asComment(std::size_t from, std::size_t end, const char *closer = nullptr);
    bool embedded();
    bool charRef();
    bool prefixLookalike();
    bool markupDeclaration();
    void doctype();
    void tagName(std::string &lowerName);
    void attributeName(std::string &moved, bool inEndTag);
    void attributeValue(std::string &moved, bool inEndTag);
    void value(std::string original, std::string &moved, bool inEndTag);
    std::string droppable(std::string original);
    void addDroppable(std::size_t token);
    bool attributes(std::string &moved, bool inEndTag);
    bool endTag();
    bool startTag();
    void ownTag(std::size_t tagStart, std::size_t sourceStart);
    void textContent(const std::string &lowerName, bool mayRunOpen = true);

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

namespace htmldoc {

std::vector<std::string> embeddedParts(std::string_view s);
bool isPhp(std::string_view original);

// ---- the tree ----

std::string_view nameOf(const xmlNode *n);
std::string_view contentOf(const xmlNode *n);
bool isElementNode(const xmlNode *n);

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

unsigned short kindOf(const xmlNode *n);
bool isBlock(const xmlNode *n);
bool preToken(const xmlNode *n, std::size_t &index);
void forgetWrittenContent(xmlNode *from);
std::string attrValue(const xmlAttr *a);
xmlNode *bodyOf(xmlDoc *doc);
void buildTree(xmlDoc *doc, const THtmlProtected &text, const THtmlProtection &protection, std::vector<bool> &seen,
               std::vector<xmlNode *> &preNodes, xmlNode *into, GumboTag context, bool implied[3]);

// ---- the writer ----

void appendEscapedText(std::string &out, std::string_view text, bool greaterThan = true);

class Writer {
  public:
    Writer(const THtmlProtection &protection, int step, const bool *implied, const xmlNode *root,
           std::size_t expected = 0);
    std::string take();
    void inlineTree(const xmlNode *root, bool omitImplied);
    void inlineContent(const xmlNode *n);
    void attributes(const xmlNode *n);
    void block(const xmlNode *first, bool single, int depth, bool omitImplied);
    std::string &out();

  private:
    bool open(const xmlNode *n, bool omitImplied);
    void close(const xmlNode *n, bool omitImplied);
    void comment(const xmlNode *n);
    void openEnd(const xmlNode *n, std::string_view content);
    bool isByteOrderMark(const xmlNode *n) const;
    bool lastIn(const xmlNode *n) const;
    bool writesNothing(const xmlNode *n) const;
    static bool endsBeforeMore(const xmlNode *n);
    bool leadsOmitted(const xmlNode *n) const;
    bool impliedTag(const xmlNode *n) const;
    static bool opensWithHeadElement(const xmlNode *body);
    void attribute(const xmlAttr *a);
    void startTag(const xmlNode *n);
    void endTag(const xmlNode *n);
    void indent(int depth);
    void trimFrom(std::size_t from);
    void startRun(int depth);
    void endRun();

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

} // namespace htmldoc

} // namespace qn
