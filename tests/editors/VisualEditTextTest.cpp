#include "editors/VisualEditText.h"

#include <gtest/gtest.h>

#include <regex>

namespace qn {
namespace {

// What a browser's serialisation does to the stand-ins: attributes one blank apart, and one
// without a value gets an empty one.
std::string asBrowserWrites(std::string html) {
    html = std::regex_replace(html, std::regex(R"( +(qnk[a-z]+x[0-9]+_) +)"), " $1=\"\" ");
    return html;
}

TEST(VisualEditTextTest, TemplateTagsShowAsMarksAndComeBackByteForByte) {
    const std::string loop = R"([[#loop=prodotti&templateHTML="<BR>{{#field=prodotti.nome#}}"#]])";
    const std::string page = "<p>a " + loop + " &nbsp;<img src=\"img/a.png\"> <img src=\"[[#field=a.b#]]\"></p>" +
                             "<div [[#field=x.attrs#]] class=\"c\">x</div><?php echo '<b>'; ?><!-- keep -->";
    TVisualEditText t;
    const std::string browser = t.ToBrowser(page);
    EXPECT_NE(browser.find("<qn-tag contenteditable=\"false\" data-qn=\""), std::string::npos) << browser;
    EXPECT_NE(browser.find("&lt;BR&gt;{{#field=prodotti.nome#}}"), std::string::npos) << browser;
    EXPECT_NE(browser.find("<img src=\"img/a.png\">"), std::string::npos) << browser;
    EXPECT_NE(browser.find("&nbsp;"), std::string::npos) << browser;
    EXPECT_NE(browser.find("<!-- keep -->"), std::string::npos) << browser;
    EXPECT_EQ(browser.find("[[#field=a.b#]]"), std::string::npos) << browser;
    EXPECT_EQ(t.FromBrowser(asBrowserWrites(browser)), page);
}

TEST(VisualEditTextTest, DeletedMarkIsGoneAndForeignTextStays) {
    TVisualEditText t;
    const std::string browser = t.ToBrowser("<p>[[#field=a.b#]]x</p>");
    const auto open = browser.find("<qn-tag");
    const auto close = browser.find("</qn-tag>") + 9;
    std::string edited = browser;
    edited.erase(open, close - open);
    EXPECT_EQ(t.FromBrowser(edited), "<p>x</p>");
    EXPECT_EQ(TVisualEditText().FromBrowser("<p>qnkax0_</p>"), "<p>qnkax0_</p>");
}

} // namespace
} // namespace qn
