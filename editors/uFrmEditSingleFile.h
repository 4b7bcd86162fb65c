#pragma once

#include "editors/EditorControls.h"
#include "editors/EditorForm.h"

#include <string>

namespace qn {

// The text editor of one project file.
class TfrmEditSingleFile : public TEditorForm {
  public:
    // Set by the view that shows the form.
    IMemo *MemoCode = nullptr;
    IMemo *MemoElement = nullptr;
    // The preview web view; the main window makes it, owns it and sets it here.
    IWebBrowser *wbPreview = nullptr;
    // The file's path below the project's base-language folder, "/" separated.
    std::string RelativeFileName;
    std::string lblFileName = "-";

    // Loads the file's text into the code memo; the same name again does nothing.
    void SetFileName(const std::string &value) override;
    // Puts a snippet where the user is: the element memo when it has the focus, else the code.
    void PasteSnippet(const std::string &snippet);

    // The text of a file read as UTF-8: its byte-order mark skipped, invalid bytes replaced, so
    // that the memo always receives valid text.
    static std::string LoadUtf8Text(const std::string &fileName);
};

} // namespace qn
