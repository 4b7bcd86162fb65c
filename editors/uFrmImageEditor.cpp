#include "editors/uFrmImageEditor.h"

namespace qn {

void TfrmImageEditor::SetFileName(const std::string &value) {
    if (value == FFileName)
        return;
    FFileName = value;
    lblFileName = value;
    changed();
    if (img) {
        auto [w, h] = img->LoadFromFile(value);
        tbOriginal = "Original [" + std::to_string(w) + "x" + std::to_string(h) + "]";
    }
    changed();
}

} // namespace qn
