#pragma once

#include "editors/EditorControls.h"
#include "editors/EditorForm.h"

#include <string>
#include <utility>
#include <vector>

namespace qn {

// One resized copy, shown in a tab of its own.
struct TResizedCopy {
    // Empty until the copy is written: a failed resize leaves its tab without text.
    std::string Caption;
    // The whole milliseconds the drawing took.
    std::string Label;
    std::string FileName;
    int Width = 0;
    int Height = 0;
};

// Shows one image of the project with its size, and writes resized JPEG copies beside it.
class TfrmImageEditor : public TEditorForm {
  public:
    IPicture *img = nullptr;
    std::string lblFileName;
    // Caption of the tab that holds the unscaled image.
    std::string tbOriginal = "Original";
    double nbW = 200;
    double nbQuality = 80;
    static constexpr double MaxWidth = 10000;
    // One per resize, in order; earlier copies keep their tabs.
    std::vector<TResizedCopy> Copies;

    void SetFileName(const std::string &value) override;
    // Writes a copy of the loaded image `nbW` wide as JPEG beside it, adds its tab and reloads
    // the project tree.
    void ResizeClick();

    // The copy's size: the width rounded, the height scaled by the same ratio, both rounded
    // half to even. A width below 1 is refused; the height is never 0.
    static std::pair<int, int> ResizeGeometry(int width, int height, double targetWidth);
    // Beside the source, its name without its extension (wherever it occurs) + "_W" + width.
    static std::string ResizedFileName(const std::string &source, int width);

  private:
    int FWidth = 0;
    int FHeight = 0;
};

// Scales the image in `source` to `width` x `height` with high-quality filtering, flattens any
// transparency onto white and writes it to `target` as JPEG at `quality` (0-100), replacing a
// file of that name. Returns the milliseconds the scaling took. Raises when the source cannot
// be decoded or the target cannot be written.
long long WriteResizedJpeg(const std::string &source, int width, int height, int quality, const std::string &target);

} // namespace qn
