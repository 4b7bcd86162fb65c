/*
 * Checks how an image is scaled into a JPEG copy, at three levels: the arithmetic for the new
 * size, the name derived for the copy, and the full click that decodes a file, writes the copy and
 * records it in a tab. The fixture draws its own PNG inputs in the temporary folder, so the
 * expected colours are known. The click tests set the file name before they click, then read the
 * outcome from the list of copies, the host's reload counter and the written file. The failure
 * cases fix how far that state may have moved when the exception leaves.
 */
#include "editors/uFrmImageEditor.h"
#include "platform/Exceptions.h"
#include "tests/editors/EditorFakes.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

namespace qn {
namespace {

using namespace edtest;

class ImageEditorTest : public TempDirTest {
  protected:
    // A PNG with an opaque red left half and a transparent right half.
    std::string png(const std::string &name, int w, int h) {
        GdkPixbuf *p = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, w, h);
        // A new pixbuf's memory is not cleared, so the whole image is filled before half of it is
        // painted.
        gdk_pixbuf_fill(p, 0x00000000);
        // The sub-pixbuf shares its pixels with the parent, so filling it paints the left half of
        // p. Fill colours are RGBA, hence 0xFF0000FF is opaque red.
        GdkPixbuf *half = gdk_pixbuf_new_subpixbuf(p, 0, 0, w / 2, h);
        gdk_pixbuf_fill(half, 0xFF0000FF);
        g_object_unref(half);
        const auto path = (dir / name).string();
        EXPECT_TRUE(gdk_pixbuf_save(p, path.c_str(), "png", nullptr, nullptr));
        g_object_unref(p);
        return path;
    }
    Host host;
};

// The height is scaled from the unrounded target: 201.5 * 600 / 800 = 151.125 gives 151, while the
// rounded width 202 would give 151.5 and so 152.
TEST(ImageGeometryTest, WidthRoundsAndHeightScalesHalfToEven) {
    struct Case {
        int w, h;
        double target;
        int outW, outH;
    } cases[] = {
        {800, 600, 200, 200, 150},
        {800, 600, 200.5, 200, 150}, // 150.375
        {800, 600, 201.5, 202, 151}, // 151.125
        {4, 5, 2, 2, 2},             // 2.5 -> 2
        {4, 7, 2, 2, 4},             // 3.5 -> 4
        {1000, 1, 10, 10, 1},        // 0.01 would be no row at all
        {10, 10, 0.5, 0, 0},         // rounds to 0: refused
    };
    for (const auto &c : cases) {
        // A zero outW marks a row that must throw. The target 0.5 is positive, but half to even
        // rounds it to 0.
        if (c.outW == 0) {
            EXPECT_THROW(TfrmImageEditor::ResizeGeometry(c.w, c.h, c.target), EArgumentException);
            continue;
        }
        EXPECT_EQ(TfrmImageEditor::ResizeGeometry(c.w, c.h, c.target), std::make_pair(c.outW, c.outH)) << c.target;
    }
    // NaN compares false with every bound, so a check that only rejects values below or above a
    // limit would let it through.
    for (double bad : {0.0, -5.0, 10001.0, std::nan("")})
        EXPECT_THROW(TfrmImageEditor::ResizeGeometry(800, 600, bad), EArgumentException) << bad;
}

// The extension is removed throughout the base name, so both parts of a.jpg.jpg go, but the folder
// /s.png keeps its own.
TEST(ImageGeometryTest, CopyNameLosesEveryOccurrenceOfTheExtension) {
    EXPECT_EQ(TfrmImageEditor::ResizedFileName("/s/photo.png", 200), "/s/photo_W200.jpg");
    EXPECT_EQ(TfrmImageEditor::ResizedFileName("/s/a.jpg.jpg", 200), "/s/a_W200.jpg");
    EXPECT_EQ(TfrmImageEditor::ResizedFileName("/s.png/x.png", 7), "/s.png/x_W7.jpg");
    EXPECT_EQ(TfrmImageEditor::ResizedFileName("/s/logo.PNG", 64), "/s/logo_W64.jpg");
}

TEST_F(ImageEditorTest, ResizeWritesAJpegBesideTheImageAndAddsItsTab) {
    auto path = png("photo.png", 800, 600);
    TfrmImageEditor editor;
    editor.Host = &host;
    editor.SetFileName(path);
    editor.nbW = 200;
    editor.nbQuality = 80;
    editor.ResizeClick();
    ASSERT_EQ(editor.Copies.size(), 1u);
    EXPECT_EQ(editor.Copies[0].Caption, "photo_W200.jpg [200x150]");
    EXPECT_EQ(editor.Copies[0].FileName, (dir / "photo_W200.jpg").string());
    EXPECT_FALSE(editor.Copies[0].Label.empty());
    EXPECT_EQ(host.treeReloads, 1);

    GError *err = nullptr;
    GdkPixbuf *out = gdk_pixbuf_new_from_file(editor.Copies[0].FileName.c_str(), &err);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(gdk_pixbuf_get_width(out), 200);
    EXPECT_EQ(gdk_pixbuf_get_height(out), 150);
    EXPECT_FALSE(gdk_pixbuf_get_has_alpha(out));
    // Left half red, transparent right half flattened onto white (JPEG is lossy: near enough).
    const guchar *px = gdk_pixbuf_get_pixels(out);
    const int stride = gdk_pixbuf_get_rowstride(out), n = gdk_pixbuf_get_n_channels(out);
    // Row 75 is the middle of 150, and columns 40 and 160 lie well inside the two halves of the
    // 200 pixel width, away from the blurred edge. Rows may be padded, so the offset uses the
    // stride and not width * n.
    const guchar *left = px + 75 * stride + 40 * n, *right = px + 75 * stride + 160 * n;
    EXPECT_GT(left[0], 230);
    EXPECT_LT(left[1], 30);
    EXPECT_GT(right[0], 230);
    EXPECT_GT(right[1], 230);
    EXPECT_GT(right[2], 230);
    g_object_unref(out);

    // Again with the same width: the file is replaced and a second tab added.
    editor.ResizeClick();
    EXPECT_EQ(editor.Copies.size(), 2u);
    EXPECT_EQ(editor.Copies[1].Caption, "photo_W200.jpg [200x150]");
}

// A refused width must throw before a tab exists, whereas a failed write comes after the tab was
// added and before its caption is set. Only .png is stripped from a.jpg.png, which makes the copy
// a.jpg_W20.jpg.
TEST_F(ImageEditorTest, RefusedWidthAddsNoTabAndFailedWriteLeavesItsTabBlank) {
    auto path = png("a.jpg.png", 40, 30);
    TfrmImageEditor editor;
    editor.Host = &host;
    editor.SetFileName(path);
    editor.nbW = 0;
    EXPECT_THROW(editor.ResizeClick(), EArgumentException);
    EXPECT_TRUE(editor.Copies.empty());
    // A folder where the copy should go: the write fails.
    std::filesystem::create_directory(dir / "a.jpg_W20.jpg");
    editor.nbW = 20;
    EXPECT_THROW(editor.ResizeClick(), Exception);
    ASSERT_EQ(editor.Copies.size(), 1u);
    EXPECT_EQ(editor.Copies[0].Caption, "");
    EXPECT_EQ(host.treeReloads, 0);
}

// SetFileName stands outside the expectation, so it has to accept a file that cannot be decoded;
// the error must come from the click.
TEST_F(ImageEditorTest, UndecodableImageFailsTheResize) {
    auto path = write("broken.png", "not a png");
    TfrmImageEditor editor;
    editor.SetFileName(path);
    EXPECT_THROW(editor.ResizeClick(), Exception);
}

} // namespace
} // namespace qn
