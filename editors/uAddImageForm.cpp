/*
 * Lets the user pick the image file, keeping the present name when the file dialog returns
 * nothing.
 */
#include "editors/uAddImageForm.h"

#include "platform/Dialogs.h"

namespace qn {

void TAddImageForm::SelectFileBtnClick(IDialogs &dialogs) {
    if (auto chosen = dialogs.OpenFile(Caption, OpenDialogFilter, FileNameEdit))
        FileNameEdit = *chosen;
}

} // namespace qn
