/*
 * Puts the stored selection between the opening and closing form of a tag from a fixed list. The
 * shared dialog keeps its text as well as its tag index between uses, so set the text before each
 * call of getTextSurraunded.
 */
#include "editors/uDlgHTMLTags.h"

namespace qn {

// cbTagsIndex is a position in this list, so reordering the entries changes the tag that a kept
// index stands for.
const std::vector<std::string> &TDlgHTMLTags::Tags() {
    static const std::vector<std::string> tags{
        "HEAD",    "META",  "BODY",     "HTML",   "TITLE",    "COMMENT", "A",      "B",        "I",
        "U",       "P",     "BASE",     "BLINK",  "LINK",     "FONT",    "STRONG", "IMG",      "BASEFONT",
        "BGSOUND", "DD",    "DEL",      "DFN",    "DIR",      "DIV",     "DL",     "DT",       "COL",
        "BR",      "HR",    "COLGROUP", "TABLE",  "MULTICOL", "TBODY",   "TD",     "TEXTAREA", "TFOOT",
        "TH",      "THEAD", "TR",       "TT",     "CAPTION",  "CENTER",  "CITE",   "CODE",     "BLOCKQUOTE",
        "FORM",    "FRAME", "IFRAME",   "ILAYER", "FRAMESET", "BUTTON",  "LABEL",  "LAYER",    "OPTION"};
    return tags;
}

std::string TDlgHTMLTags::gethtmlTag() const {
    const auto &tags = Tags();
    return cbTagsIndex >= 0 && static_cast<std::size_t>(cbTagsIndex) < tags.size() ? tags[cbTagsIndex] : std::string();
}

std::string TDlgHTMLTags::getTextSurraunded() const {
    const std::string tag = gethtmlTag();
    // BR has no closing form, so it goes in front of the selection instead of around it.
    if (tag == "BR")
        return "<BR>" + FTestoSelezionato;
    return "<" + tag + ">" + FTestoSelezionato + "</" + tag + ">";
}

TDlgHTMLTags &DlgHTMLTags() {
    static TDlgHTMLTags dialog;
    return dialog;
}

} // namespace qn
