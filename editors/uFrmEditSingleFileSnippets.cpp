// The source editor's snippet commands.
#include "editors/uDlgDataSetField.h"
#include "editors/uDlgHTMLTags.h"
#include "editors/uFrmEditSingleFile.h"

namespace qn {

// The snippet goes to the clipboard as well as into the memo. A cancelled dialog returns before
// either is touched.
void TfrmEditSingleFile::Button1Click() {
    if (!Snippets || !MemoCode)
        return;
    TDlgHTMLTags &dialog = DlgHTMLTags();
    dialog.SetTestoSelezionato(Snippets->SelectedCodeText());
    if (Snippets->ShowHTMLTags(dialog) != mrOk)
        return;
    const std::string text = dialog.getTextSurraunded();
    Snippets->SetClipboardText(text);
    MemoCode->PasteText(text);
}

void TfrmEditSingleFile::btnAddDataSetClick() { addDataSetSnippet(ctField); }

void TfrmEditSingleFile::btnAddLoopDataSetClick() { addDataSetSnippet(ctLoop); }

// Both data set commands end here and differ only in the kind handed to the dialog. The preset
// load runs first, and an Exception from it is swallowed, so the dialog still opens with the kind
// set; Snippets and MemoCode must both be present, while View is optional.
void TfrmEditSingleFile::addDataSetSnippet(TcommandType kind) {
    if (!Snippets || !MemoCode)
        return;
    TDlgDataSetField dialog(Snippets->QnConn());
    try {
        dialog.Button1Click();
    } catch (const Exception &) {
        // The preset name need not exist in this account; showing the dialog reads the real list.
    }
    dialog.SetcommandType(kind);
    if (Snippets->ShowDataSetField(dialog) != mrOk)
        return;
    if (View)
        View->FocusMemoCode();
    Snippets->SetClipboardText(dialog.comando());
    MemoCode->PasteText(dialog.comando());
}

} // namespace qn
