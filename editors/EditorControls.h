#pragma once
// What the editor windows need of their controls, so that their logic runs without a display;
// the views hand in adapters over the real widgets.

#include <string>
#include <utility>

namespace qn {

class IWebBrowser {
  public:
    virtual ~IWebBrowser() = default;
    virtual void Navigate(const std::string &url) = 0;
};

class IMemo {
  public:
    virtual ~IMemo() = default;
    virtual std::string Text() const = 0;
    virtual void SetText(const std::string &text) = 0;
    virtual bool IsFocused() const = 0;
    // Replaces the selection, or inserts at the cursor, as the platform's paste does.
    virtual void PasteText(const std::string &text) = 0;
};

class IPicture {
  public:
    virtual ~IPicture() = default;
    // Loads and shows the image; returns its unscaled width and height. Throws when the file is
    // no image the platform can decode.
    virtual std::pair<int, int> LoadFromFile(const std::string &fileName) = 0;
};

// A "file://" address for a local path, with the characters that an address reserves escaped.
std::string FilePathToUri(const std::string &path);

} // namespace qn
