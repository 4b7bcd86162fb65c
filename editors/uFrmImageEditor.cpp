/*
 * Loads one image, remembers its pixel size and writes scaled JPEG copies beside it. SetFileName
 * asks `img` for the size; ResizeClick turns that size and the wanted width into a geometry and a
 * file name, leaves the pixels to WriteResizedJpeg and completes the entry it added to Copies.
 * Progress is announced through changed(), and failures leave as exceptions for the caller to
 * show.
 */
#include "editors/uFrmImageEditor.h"

#include "platform/Exceptions.h"
#include "platform/files/FileIO.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>

namespace qn {

namespace {

struct PixbufDeleter {
    void operator()(GdkPixbuf *p) const { g_object_unref(p); }
};
using PixbufPtr = std::unique_ptr<GdkPixbuf, PixbufDeleter>;

// Takes over `err`: the message is copied before the error is freed, and the caller's pointer is
// no longer valid afterwards. A null `err` gives `fallback`.
std::string takeError(GError *err, const std::string &fallback) {
    std::string msg = err ? err->message : fallback;
    g_clear_error(&err);
    return msg;
}

// Halves to even, as the platform's Round does (the default rounding mode).
long long roundEven(double v) { return static_cast<long long>(std::nearbyint(v)); }

} // namespace

void TfrmImageEditor::SetFileName(const std::string &value) {
    if (value == FFileName)
        return;
    FFileName = value;
    lblFileName = value;
    changed();
    if (img) {
        auto [w, h] = img->LoadFromFile(value);
        FWidth = w;
        FHeight = h;
        tbOriginal = "Original [" + std::to_string(w) + "x" + std::to_string(h) + "]";
    }
    changed();
}

// Checks the rounded width but scales with the unrounded one. 8x4 at width 5 has the ratio 0.625,
// so a height of 2.5, and gives 5x2.
std::pair<int, int> TfrmImageEditor::ResizeGeometry(int width, int height, double targetWidth) {
    // NaN would pass both comparisons below, so a value that is not finite becomes 0 and is
    // refused.
    const double w = std::isfinite(targetWidth) ? std::nearbyint(targetWidth) : 0;
    if (w < 1 || w > MaxWidth)
        throw EArgumentException("The width of the copy must be between 1 and " +
                                 std::to_string(static_cast<int>(MaxWidth)) + " pixels");
    if (width < 1 || height < 1)
        throw EArgumentException("The image has no pixels to resize");
    const double ratio = targetWidth / width;
    const long long h = std::max<long long>(1, roundEven(height * ratio));
    return {static_cast<int>(w), static_cast<int>(h)};
}

std::string TfrmImageEditor::ResizedFileName(const std::string &source, int width) {
    const auto slash = source.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : source.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? source : source.substr(slash + 1);
    const auto dot = name.rfind('.');
    if (dot != std::string::npos) {
        const std::string ext = name.substr(dot);
        // The search resumes where it erased, as the rest of the name moved up to there:
        // "a.png.png" becomes "a", and then "a_W200.jpg".
        for (auto at = name.find(ext); at != std::string::npos; at = name.find(ext, at))
            name.erase(at, ext.size());
    }
    return folder + name + "_W" + std::to_string(width) + ".jpg";
}

void TfrmImageEditor::ResizeClick() {
    int width = FWidth, height = FHeight;
    if (width < 1 || height < 1) {
        // Shown without a picture (tests, or a view that did not load it): read the size.
        if (!gdk_pixbuf_get_file_info(FFileName.c_str(), &width, &height))
            throw Exception("Cannot read the image \"" + FFileName + "\"");
    }
    // A refused width throws here, ahead of emplace_back, so it adds no tab.
    const auto [w, h] = ResizeGeometry(width, height, nbW);
    Copies.emplace_back();
    changed();
    const std::string target = ResizedFileName(FFileName, w);
    const int quality = static_cast<int>(std::clamp<long long>(roundEven(nbQuality), 0, 100));
    const long long ms = WriteResizedJpeg(FFileName, w, h, quality, target);
    auto &copy = Copies.back();
    copy.FileName = target;
    copy.Width = w;
    copy.Height = h;
    copy.Label = std::to_string(ms);
    const auto slash = target.rfind('/');
    copy.Caption = target.substr(slash == std::string::npos ? 0 : slash + 1) + " [" + std::to_string(w) + "x" +
                   std::to_string(h) + "]";
    changed();
    if (Host)
        Host->sbRefreshFolderClick();
}

long long WriteResizedJpeg(const std::string &source, int width, int height, int quality, const std::string &target) {
    GError *err = nullptr;
    PixbufPtr src(gdk_pixbuf_new_from_file(source.c_str(), &err));
    if (!src)
        throw Exception(takeError(err, "Cannot read the image \"" + source + "\""));
    PixbufPtr dest(gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height));
    if (!dest)
        throw Exception("Out of memory for a " + std::to_string(width) + "x" + std::to_string(height) + " image");
    // Times the fill and the scaling; decoding and encoding are left out.
    const auto start = std::chrono::steady_clock::now();
    // JPEG has no transparency: transparent pixels land on white rather than on black.
    gdk_pixbuf_fill(dest.get(), 0xFFFFFFFF);
    const int sw = gdk_pixbuf_get_width(src.get()), sh = gdk_pixbuf_get_height(src.get());
    // Each axis has its own factor because the height was rounded: 1000x333 to 200x67 scales by
    // 0.2 and about 0.2012.
    gdk_pixbuf_composite(src.get(), dest.get(), 0, 0, width, height, 0, 0, static_cast<double>(width) / sw,
                         static_cast<double>(height) / sh, GDK_INTERP_HYPER, 255);
    const auto end = std::chrono::steady_clock::now();
    gchar *buffer = nullptr;
    gsize size = 0;
    const std::string q = std::to_string(quality);
    // Encoded in memory first, so a failed encoding leaves an existing target untouched.
    if (!gdk_pixbuf_save_to_buffer(dest.get(), &buffer, &size, "jpeg", &err, "quality", q.c_str(), nullptr))
        throw Exception(takeError(err, "Cannot encode the image as JPEG"));
    // Frees the buffer with GLib's own function, also when the write throws.
    std::unique_ptr<gchar, decltype(&g_free)> owned(buffer, &g_free);
    WriteFileAtomic(target, std::string_view(buffer, size));
    return std::chrono::duration_cast<std::chrono::milliseconds>(end - start).count();
}

} // namespace qn
