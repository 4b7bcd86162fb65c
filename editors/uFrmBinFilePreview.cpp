/*
 * Sends the web view to each newly set file and reports the change.
 */
#include "editors/uFrmBinFilePreview.h"

namespace qn {

void TFrmBinFilePreview::SetFileName(const std::string &value) {
    if (value == FFileName)
        return;
    FFileName = value;
    if (wbPreview)
        wbPreview->Navigate(FilePathToUri(value));
    changed();
}

} // namespace qn
