#include "editors/uFrmBinFilePreview.h"
#include "editors/uFrmEditSingleFile.h"
#include "editors/uFrmImageEditor.h"
#include "platform/Exceptions.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

namespace qn {
namespace {

class Memo : public IMemo {
  public:
    std::string text;
    int sets = 0;
    std::string Text() const override { return text; }
    void SetText(const std::string &t) override {
        text = t;
        ++sets;
    }
    bool IsFocused() const override { return false; }
    void PasteText(const std::string &) override {}
};

class Browser : public IWebBrowser {
  public:
    std::vector<std::string> urls;
    void Navigate(const std::string &url) override { urls.push_back(url); }
};

class Picture : public IPicture {
  public:
    std::pair<int, int> LoadFromFile(const std::string &name) override {
        if (name.find("broken") != std::string::npos)
            throw Exception("Bitmap error");
        return {640, 480};
    }
};

class EditorFormsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::random_device rd;
        dir = std::filesystem::temp_directory_path() / ("qned_" + std::to_string(rd()));
        std::filesystem::create_directories(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::string write(const std::string &name, const std::string &bytes) {
        auto p = (dir / name).string();
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }
    std::filesystem::path dir;
};

TEST_F(EditorFormsTest, TextEditorLoadsUtf8OnceForAName) {
    auto a = write("a.html", "\xEF\xBB\xBF<p>caf\xC3\xA9</p>\n");
    auto bad = write("b.html", "x\xFFy");
    Memo memo;
    TfrmEditSingleFile editor;
    editor.MemoCode = &memo;
    editor.SetFileName(a);
    EXPECT_EQ(memo.text, "<p>caf\xC3\xA9</p>\n");
    EXPECT_EQ(editor.lblFileName, a);
    memo.text = "edited";
    editor.SetFileName(a);
    EXPECT_EQ(memo.sets, 1);
    EXPECT_EQ(memo.text, "edited");
    // Bytes that are not UTF-8 never reach the memo as they are.
    editor.SetFileName(bad);
    EXPECT_EQ(memo.text, "x\xEF\xBF\xBDy");
    EXPECT_THROW(editor.SetFileName((dir / "missing.html").string()), Exception);
}

TEST_F(EditorFormsTest, ImageEditorCaptionsTheOriginalWithItsSize) {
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

TEST_F(EditorFormsTest, PreviewNavigatesToAnEscapedFileAddressOnce) {
    Browser browser;
    TFrmBinFilePreview preview;
    preview.wbPreview = &browser;
    preview.SetFileName("/home/ann/my site/#1 100%.pdf");
    preview.SetFileName("/home/ann/my site/#1 100%.pdf");
    EXPECT_EQ(browser.urls, std::vector<std::string>{"file:///home/ann/my%20site/%231%20100%25.pdf"});
}

} // namespace
} // namespace qn
