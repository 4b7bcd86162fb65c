#pragma once

#include <string>
#include <vector>

namespace qn {

// Wraps the editor's selection in an HTML tag chosen from a fixed list. One lives for the whole
// run, so the last tag chosen stays selected.
class TDlgHTMLTags {
  public:
    static constexpr const char *Caption = "HTML Tags surrounder";
    // The entries of the tag list, in order.
    static const std::vector<std::string> &Tags();

    int cbTagsIndex = 0;

    void SetTestoSelezionato(const std::string &value) { FTestoSelezionato = value; }
    const std::string &TestoSelezionato() const { return FTestoSelezionato; }
    std::string gethtmlTag() const;
    // The tag comes from the list only.
    void SethtmlTag(const std::string &) {}
    std::string getTextSurraunded() const;

  private:
    std::string FTestoSelezionato;
};

// The dialog kept for the rest of the run, created on first use.
TDlgHTMLTags &DlgHTMLTags();

} // namespace qn
