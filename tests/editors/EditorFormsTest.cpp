/*
 * Checks how the image editor and the file preview react to SetFileName, with a fake picture and
 * the recording browser in place of real controls.
 */
#include "editors/uFrmBinFilePreview.h"
#include "editors/uFrmImageEditor.h"
#include "platform/Exceptions.h"
#include "tests/editors/EditorFakes.h"

#include <gtest/gtest.h>

namespace qn {
namespace {

using edtest::Browser;

class Picture : public IPicture {
  public:
    std::pair<int, int> LoadFromFile(const std::string &name) override {
        // Throws before giving a size, so the caption of the broken editor has to stay as it
        // began.
        if (name.find("broken") != std::string::npos)
            throw Exception("Bitmap error");
        return {640, 480};
    }
};

TEST(EditorFormsTest, ImageEditorCaptionsTheOriginalWithItsSize) {
    Picture pic;
    TfrmImageEditor editor;
    editor.img = &pic;
    editor.SetFileName("/x/logo.png");
    EXPECT_EQ(editor.tbOriginal, "Original [640x480]");
    EXPECT_EQ(editor.lblFileName, "/x/logo.png");
    TfrmImageEditor broken;
    broken.img = &pic;
    EXPECT_THROW(broken.SetFileName("/x/broken.png"), Exception);
    EXPECT_EQ(broken.tbOriginal, "Original");
}

TEST(EditorFormsTest, PreviewNavigatesToAnEscapedFileAddressOnce) {
    Browser browser;
    TFrmBinFilePreview preview;
    preview.wbPreview = &browser;
    preview.SetFileName("/home/ann/my site/#1 100%.pdf");
    preview.SetFileName("/home/ann/my site/#1 100%.pdf");
    // One entry for two calls shows that the repeated name did not navigate again. Space, # and %
    // become %20, %23 and %25, while the slashes stay.
    EXPECT_EQ(browser.urls, std::vector<std::string>{"file:///home/ann/my%20site/%231%20100%25.pdf"});
}

} // namespace
} // namespace qn
