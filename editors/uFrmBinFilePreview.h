#pragma once

#include "editors/EditorControls.h"
#include "editors/EditorForm.h"

#include <string>

namespace qn {

// Shows a file that no editor handles, through the web view's own rendering of its address.
class TFrmBinFilePreview : public TEditorForm {
  public:
    IWebBrowser *wbPreview = nullptr;

    void SetFileName(const std::string &value) override;
};

} // namespace qn
