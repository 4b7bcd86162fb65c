#pragma once
// A page's text as the visual editor's web view may hold it, and back. A browser would take a
// template tag's quoted HTML for markup, turn a PHP block into a comment and drop a template tag
// that stands among a tag's attributes: such parts go to the browser as stand-ins and come back
// byte for byte. Template tags and PHP blocks in the text show as read-only marks with their
// text; everything else goes as it is, so images and entities show as they will on the site.

#include "platform/HtmlDocument.h"

#include <memory>
#include <string>

namespace qn {

class TVisualEditText {
  public:
    // The element of a template tag or PHP block in the browser's page.
    static constexpr const char *MarkElement = "qn-tag";

    std::string ToBrowser(const std::string &text);
    // The browser's serialisation with the stand-ins of the last ToBrowser put back.
    std::string FromBrowser(const std::string &html) const;

  private:
    std::unique_ptr<THtmlProtection> FProtection;
};

} // namespace qn
