#pragma once

#include "editors/EditorControls.h"
#include "editors/EditorForm.h"

#include <string>

namespace qn {

// Shows one image of the project with its size.
class TfrmImageEditor : public TEditorForm {
  public:
    IPicture *img = nullptr;
    std::string lblFileName;
    // Caption of the tab that holds the unscaled image.
    std::string tbOriginal = "Original";

    void SetFileName(const std::string &value) override;
};

} // namespace qn
