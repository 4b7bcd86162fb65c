#pragma once
// A page's text as the visual editor's web view may hold it, and back.
//
// A browser does not hand back what it was given: it runs no script when page scripts are off
// and so drops script elements, puts comments and blanks that stand before the body outside it,
// decodes entities, drops the first line feed of a pre or textarea, escapes "<" in attribute
// values and textarea text, writes a bare boolean attribute with an empty value, and turns a
// template tag or PHP block into something else. So the web view gets a document of its own
// whose body holds the edited content, with
// - template tags, PHP blocks and scripts as inert read-only marks showing their text,
// - comments as comments of a token only,
// - every start tag numbered by an attribute of our own,
// and whatever of the page stands around its body is kept here, out of the browser's reach.
// On the way back every mark and token is put back byte for byte, and a start tag or a run of
// text that the browser hands back as it first handed it back (or as it was sent) is put back as
// the page wrote it; only what the user changed comes back in the browser's own writing.

#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace qn {

class TVisualEditText {
  public:
    // The element of a template tag, PHP block or script in the browser's page.
    static constexpr const char *MarkElement = "qn-tag";
    // The attribute of the html element that names the load a report belongs to.
    static constexpr const char *LoadAttribute = "data-qn-load";

    // The document for the browser: the page's body content (the whole text when the page has
    // no body tag of its own) in a page of its own, with the style sheets of the page's head.
    // `element` names the element whose content the text is, when that is not a body's: the
    // content of a table, a table section, a row or a column group goes inside elements of the
    // same kinds, as a browser keeps rows, cells and columns only there. What the browser reports
    // is taken from inside them.
    std::string ToBrowser(const std::string &text, const std::string &element = {});
    // The browser's serialisation of the body as it first reports it after a load, before any
    // edit: what it writes for untouched parts.
    void SetBaseline(const std::string &bodyHtml);
    // The whole text for the body the browser reports now.
    std::string FromBrowser(const std::string &bodyHtml);

    // The number of the last load, as the browser's page reports it back.
    std::string LoadId() const { return std::to_string(FLoad); }
    // What stands before and after the body's content in the text last given or rebuilt.
    const std::string &Head() const { return FHead; }
    const std::string &Tail() const { return FTail; }
    // The body's content of the text last given or rebuilt.
    const std::string &Content() const { return FContent; }
    // The body's content as the last ToBrowser gave it to the browser.
    const std::string &SentContent() const { return FSent; }

  private:
    struct Attribute {
        std::string name; // lower case; a token for a template tag among the attributes
        std::string bytes;
    };
    struct StartTag {
        std::string bytes;
        bool selfClosing = false;
        std::vector<Attribute> attributes;
    };
    // One piece of a browser's serialisation of the body.
    struct Piece {
        enum Kind { Text, Start, End, Comment, Mark } kind = Text;
        std::string text;
        std::string name;
        long id = -1;    // the start tag's number, the mark's or comment's token
        std::string key; // where a run of text stands: after which numbered piece
        std::vector<std::pair<std::string, std::string>> attributes; // name, written value
    };
    struct Reference {
        std::map<long, std::string> tags;
        std::map<long, std::vector<std::pair<std::string, std::string>>> attributes;
    };

    struct Scan;
    void split(const std::string &text);
    // The browser's serialisation of the body without the elements around the content, and what
    // the browser moved out of them kept where it put it.
    std::string withoutContext(const std::string &bodyHtml) const;
    // The content as sent, one construct at a time; each step answers where the scan goes on.
    std::string transform(const std::string &content);
    void flush(Scan &scan, std::size_t end);
    std::size_t standIn(Scan &scan, std::size_t i, std::size_t end, bool asMark, const std::string &label);
    std::size_t declaration(Scan &scan, std::size_t i);
    std::size_t endTag(Scan &scan, std::size_t i);
    std::size_t startElement(Scan &scan, std::size_t i);
    std::string startTag(const std::string &s, std::size_t &i, std::string &name, StartTag &tag);
    std::string token(std::string original);
    std::string mark(std::size_t index, const std::string &label) const;
    std::string restoreTokens(const std::string &text) const;
    bool tokenAt(const std::string &text, std::size_t at, std::size_t &index, std::size_t &length) const;
    std::vector<Piece> pieces(const std::string &html) const;
    // The start tags of a serialisation; with `runs`, also its runs of text by where they stand,
    // none when the browser did not keep them in the page's order.
    Reference reference(const std::string &html, std::map<std::string, std::string> *runs = nullptr) const;
    std::string rebuildTag(const Piece &piece, const Reference &ref) const;

    unsigned FLoad = 0;
    std::string FPrefix;    // of tokens; the numbering attribute is "data-" + it
    std::string FAttribute; // the numbering attribute
    std::string FHead, FContent, FTail;
    // The elements the content goes inside, outermost first; none for a body's content.
    std::vector<std::string> FContext;
    std::string FGiven; // the body's content as given
    std::string FSent;  // the body's content as sent
    std::vector<std::string> FOriginals;
    std::vector<StartTag> FTags;
    std::map<std::string, std::string> FRuns;
    std::vector<std::string> FRunKeys;
    // The runs that are the whole text of a textarea or title: nothing a browser moves can
    // stand in them, so they are matched by where they stand in any order.
    std::set<std::string> FTextElementRuns;
    Reference FSentRef;
    Reference FBaselineRef;
    std::map<std::string, std::string> FBaselineRuns;
    std::string FBaseline;
    bool FHasBaseline = false;
};

} // namespace qn
