#include "editors/uFrmEditSingleFile.h"

#include "platform/Exceptions.h"

#include <glib.h>

#include <fstream>
#include <sstream>

namespace qn {

std::string TfrmEditSingleFile::LoadUtf8Text(const std::string &fileName) {
    std::ifstream in(fileName, std::ios::binary);
    if (!in || g_file_test(fileName.c_str(), G_FILE_TEST_IS_DIR))
        throw Exception("Cannot open file \"" + fileName + "\". No such file or directory");
    std::ostringstream ss;
    ss << in.rdbuf();
    std::string bytes = ss.str();
    if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0)
        bytes.erase(0, 3);
    if (!g_utf8_validate(bytes.data(), static_cast<gssize>(bytes.size()), nullptr)) {
        gchar *valid = g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size()));
        bytes = valid;
        g_free(valid);
    }
    return bytes;
}

void TfrmEditSingleFile::SetFileName(const std::string &value) {
    if (value == FFileName)
        return;
    FFileName = value;
    lblFileName = value;
    auto text = LoadUtf8Text(value);
    if (MemoCode)
        MemoCode->SetText(text);
    changed();
}

void TfrmEditSingleFile::PasteSnippet(const std::string &snippet) {
    if (MemoElement && MemoElement->IsFocused())
        MemoElement->PasteText(snippet);
    else if (MemoCode)
        MemoCode->PasteText(snippet);
}

} // namespace qn
