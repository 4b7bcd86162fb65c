#pragma once
// What the snippet commands of the source editor need of the window system and the workspace:
// the two dialogs shown modally, the clipboard, the code memo's selection and the cloud
// connection the dataset dialog reads through.

#include "platform/Dialogs.h"

#include <string>

namespace qn {

class TDlgDataSetField;
class TDlgHTMLTags;
class TQnConnection;

class ISnippetHost {
  public:
    virtual ~ISnippetHost() = default;
    virtual TModalResult ShowHTMLTags(TDlgHTMLTags &dialog) = 0;
    // Runs the dialog's FormShow when it appears; its failure is shown there and the dialog
    // stays open.
    virtual TModalResult ShowDataSetField(TDlgDataSetField &dialog) = 0;
    // Puts plain text on the system clipboard, replacing what it held.
    virtual void SetClipboardText(const std::string &text) = 0;
    virtual std::string SelectedCodeText() const = 0;
    // The main window's cloud connection; borrowed.
    virtual TQnConnection *QnConn() const = 0;
};

} // namespace qn
