#pragma once

#include <string>
#include <vector>

namespace qn {

class IDialogs;

// The image dialog of the visual editor: a local file (copied beside the page or embedded) or
// a web address, placed inline, floated, or set as the background of an enclosing block.
class TAddImageForm {
  public:
    static constexpr const char *Caption = "Add Image";
    static constexpr const char *OpenDialogFilter = "Images|*.jpg;*.jpeg;*.png;*.bmp;*.gif|All Files|*.*";

    std::string FileNameEdit;
    std::string UrlEdit;
    bool AlignInline = true;
    bool AlignLeft = false;
    bool AlignRight = false;
    bool AlignBackground = false;
    // The block that holds the cursor and its ancestors, nearest first.
    std::vector<std::string> ElementCombo;
    int ElementComboIndex = 0;
    bool ElementComboVisible = false;
    bool EmbedBox = false;
    double WidthEdit = 0;
    double HeightEdit = 0;

    void AlignInlineClick() { ElementComboVisible = AlignBackground; }
    void SelectFileBtnClick(IDialogs &dialogs);
};

} // namespace qn
