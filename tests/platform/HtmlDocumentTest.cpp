/*
 * Checks that HTML can be parsed, edited and written back with indentation while the parts a
 * formatter must not touch, such as template tags, PHP blocks, attribute values and scripts, come
 * back as written. Many tests send text through FormatHtml and compare the exact output, or look
 * for given parts in it; formatting that output again must change nothing. The others keep a
 * THtmlDocument, find nodes in it, read or set attributes and inner HTML, and check the text
 * written from it.
 */
#include "platform/HtmlDocument.h"

#include "platform/FileIO.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

namespace qn {
namespace {

// Built from the source directory, so the pages are found from whatever directory the test is run
// in.
std::string page(const std::string &name) {
    return ReadFileBytes(std::string(QN_SOURCE_DIR) + "/tests/platform/pages/" + name);
}

// Every template tag, PHP block, quoted attribute value, script and style content, and pre and
// textarea text of a page, in order.
std::vector<std::string> protectedParts(const std::string &html) {
    // Matches are taken from left to right and do not overlap, so quotes inside a template tag or
    // PHP block belong to that match. [\s\S] is used because a dot does not match line ends. \2
    // refers to the script, style, pre or textarea name; group 1 is the end of a PHP block, so a
    // new group placed before them would shift the number.
    static const std::regex parts(R"(\[\[#[\s\S]*?#\]\]|\{\{#[\s\S]*?#\}\}|<\?[\s\S]*?(\?>|$)|"[^"<>]*"|'[^'<>]*')"
                                  R"(|<(script|style|pre|textarea)[^>]*>[\s\S]*?</\2)");
    std::vector<std::string> list;
    for (std::sregex_iterator it(html.begin(), html.end(), parts), end; it != end; ++it)
        list.push_back(it->str());
    return list;
}

bool contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

class HtmlPageTest : public ::testing::TestWithParam<const char *> {};

// The first pass may move blanks and line ends but must lose no protected part. The second pass
// has to give the same text, or a page would change a little at each save.
TEST_P(HtmlPageTest, WriteBackKeepsEveryProtectedPartAndIsStable) {
    const std::string original = page(GetParam());
    const std::string once = FormatHtml(original);
    for (const auto &part : protectedParts(original))
        EXPECT_TRUE(contains(once, part)) << "lost: " << part << "\n" << once;
    EXPECT_EQ(FormatHtml(once), once);
}

INSTANTIATE_TEST_SUITE_P(Pages, HtmlPageTest, ::testing::Values("shop.html", "fragment.php"));

TEST(HtmlDocumentTest, TemplateTagsPhpAndValuesComeBackByteForByte) {
    // The tag holds a quoted value with markup and a second kind of tag inside it, and the PHP
    // block holds a greater-than sign and elements in a string. Both would be cut in pieces if
    // read as plain HTML.
    const std::string loop = R"([[#loop=prodotti&templateHTML="<BR>{{#field=prodotti.nome#}}"#]])";
    const std::string php = R"(<?php if ($a > 1) { echo "<b>x</b>"; } ?>)";
    const std::string text = "<html><body><div>" + loop + "<img src=\"[[#field=a.b#]]\"></div>" + php +
                             "<a href='x.html?a=1&amp;b=[[#param=b#]]'>l</a></body></html>";
    const std::string out = FormatHtml(text);
    EXPECT_TRUE(contains(out, loop)) << out;
    EXPECT_TRUE(contains(out, "src=\"[[#field=a.b#]]\"")) << out;
    EXPECT_TRUE(contains(out, php)) << out;
    EXPECT_TRUE(contains(out, "href='x.html?a=1&amp;b=[[#param=b#]]'")) << out;
}

TEST(HtmlDocumentTest, FormatsNestedBlocksWithTheIndentStep) {
    const std::string text = "<html><body><div><p>t</p></div><span id=\"k\">s</span></body></html>";
    EXPECT_EQ(FormatHtml(text), "<html>\n  <body>\n    <div>\n      <p>t</p>\n    </div>\n"
                                "    <span id=\"k\">s</span>\n  </body>\n</html>");
    // The second argument is the number of blanks for each level; the case above shows that it is
    // 2 when left out. A paragraph with only text stays on one line.
    EXPECT_EQ(FormatHtml("<div><p>t</p></div>", 4), "<div>\n    <p>t</p>\n</div>");
}

struct RoundTripCase {
    const char *name;
    const char *html;
    const char *expected;
};

class HtmlWriteTest : public ::testing::TestWithParam<RoundTripCase> {};

// The expected text is formatted once more, so each case must also be one that the formatter
// leaves alone.
TEST_P(HtmlWriteTest, WritesAsExpected) {
    const auto &c = GetParam();
    const std::string out = FormatHtml(c.html);
    EXPECT_EQ(out, c.expected);
    EXPECT_EQ(FormatHtml(out), out);
}

// Block elements get lines of their own, as in the table case, while inline ones stay together,
// since a break between them would show as a blank. Entities stay as written and only a bare
// ampersand is escaped. The slash of a void element goes: <br/> becomes <br>.
INSTANTIATE_TEST_SUITE_P(
    Cases, HtmlWriteTest,
    ::testing::Values(
        RoundTripCase{"VoidElementsAsHtml", "<p>a<br/>b<img src=x.png /></p>", "<p>a<br>b<img src=x.png></p>"},
        RoundTripCase{"ScriptRaw", "<script>if (a<b && c) x='</p>';</script>",
                      "<script>if (a<b && c) x='</p>';</script>"},
        RoundTripCase{"StyleRaw", "<style>a > b { content: \"&amp;\" }</style>",
                      "<style>a > b { content: \"&amp;\" }</style>"},
        RoundTripCase{"PreKeepsBlanksAndTags", "<div><pre>  a\n <b>b</b>  </pre></div>",
                      "<div>\n  <pre>  a\n <b>b</b>  </pre>\n</div>"},
        RoundTripCase{"TextareaKeepsText", "<textarea>  x &lt; y\n</textarea>", "<textarea>  x &lt; y\n</textarea>"},
        RoundTripCase{"EntitiesAsWritten", "<p>a &nbsp;&euro;&#160;&lt;b&gt;</p>",
                      "<p>a &nbsp;&euro;&#160;&lt;b&gt;</p>"},
        RoundTripCase{"BareAmpersandEscaped", "<p>a & b</p>", "<p>a &amp; b</p>"},
        RoundTripCase{"CommentAndDoctype", "<!DOCTYPE html>\n<!-- note -->\n<div>x</div>",
                      "<!DOCTYPE html>\n<!-- note -->\n<div>x</div>"},
        RoundTripCase{"TagAmongAttributes", "<div [[#field=x.a#]] class=\"c\">y</div>",
                      "<div [[#field=x.a#]] class=\"c\">y</div>"},
        RoundTripCase{"UnquotedTemplateValue", "<a href=[[#field=a.b c#]]>l</a>", "<a href=[[#field=a.b c#]]>l</a>"},
        RoundTripCase{"UnclosedPhpToTheEnd", "<div>x</div>\n<?php echo '</div>';\n",
                      "<div>x</div>\n<?php echo '</div>';\n"},
        RoundTripCase{"TemplateTagBetweenRows", "<table><tr><td>a</td></tr>[[#loop=t&template=\"r.html\"#]]</table>",
                      "<table>\n  <tr>\n    <td>a</td>\n  </tr>\n  [[#loop=t&template=\"r.html\"#]]\n</table>"},
        RoundTripCase{"InlineBlanksKept", "<div><b>a</b> <i>b</i></div>", "<div><b>a</b> <i>b</i></div>"},
        RoundTripCase{"FragmentGetsNoImpliedTags", "<!--$$basepage$$-->\n<div>x</div>\ntext",
                      "<!--$$basepage$$-->\n<div>x</div>\ntext"},
        // The parser makes up a paragraph for text that comes before any element, and a value
        // for a bare boolean attribute: neither is in the page.
        RoundTripCase{"TextFirstGetsNoParagraph", "hello <b>y</b>", "hello <b>y</b>"},
        RoundTripCase{"TextAfterTheMarkerGetsNoParagraph", "<!--$$basepage$$-->\n\nhello <b>y</b>\n<div>x</div>",
                      "<!--$$basepage$$-->\nhello <b>y</b>\n<div>x</div>"},
        RoundTripCase{"TextAfterATemplateTagGetsNoParagraph", "[[#field=a.b#]] text <i>x</i>",
                      "[[#field=a.b#]]\ntext <i>x</i>"},
        RoundTripCase{"WrittenParagraphStays", "<p>a</p>b", "<p>a</p>\nb"},
        RoundTripCase{"BareBooleanAttributeStaysBare",
                      "<p><input type=checkbox checked><input type=radio checked=\"checked\"></p>",
                      "<p><input type=checkbox checked><input type=radio checked=\"checked\"></p>"},
        RoundTripCase{"Empty", "", ""}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(HtmlDocumentTest, TextThatLooksLikeATokenComesBackUnchanged) {
    // The page already holds text in the form of a token, in small and capital letters. It has to
    // come back unchanged, also when SetInnerHtml brings in more of it next to a real template
    // tag.
    const std::string text = "<p>qnkax0_ qnkaax1_ QNKAX2_</p>";
    THtmlDocument doc(text);
    EXPECT_EQ(doc.Format(), text);
    auto *p = doc.Body() ? THtmlDocument::Children(doc.Body()).front() : nullptr;
    ASSERT_NE(p, nullptr);
    doc.SetInnerHtml(p, "qnkax0_ qnkbx0_ [[#x#]]");
    EXPECT_EQ(doc.InnerHtml(p), "qnkax0_ qnkbx0_ [[#x#]]");
}

TEST(HtmlDocumentTest, AttributesReadAsWrittenAndSetPlain) {
    // One attribute of each kind: in single quotes, with a template tag as value, without a value,
    // and unquoted with an entity.
    THtmlDocument doc("<div id='k' title=\"[[#field=a.b#]]\" hidden data-u=a&amp;b>x</div>");
    auto *div = doc.FindById("k");
    ASSERT_NE(div, nullptr);
    EXPECT_EQ(THtmlDocument::Name(div), "div");
    EXPECT_EQ(doc.Attr(div, "title"), "[[#field=a.b#]]");
    EXPECT_TRUE(THtmlDocument::HasAttr(div, "hidden"));
    EXPECT_EQ(doc.Attr(div, "missing"), "");
    doc.SetAttr(div, "contenteditable", "true");
    doc.SetAttr(div, "href", "/a b/é?x=1");
    // Set attributes are added at the end in double quotes, with the blank and the é of the
    // address left as they are. The ones already there keep their own quoting and order.
    EXPECT_EQ(doc.AttributesText(div),
              "id='k' title=\"[[#field=a.b#]]\" hidden data-u=a&amp;b contenteditable=\"true\" href=\"/a b/é?x=1\"");
    THtmlDocument::RemoveAttr(div, "contenteditable");
    EXPECT_FALSE(THtmlDocument::HasAttr(div, "contenteditable"));
    // Ids are compared with regard to case.
    EXPECT_EQ(doc.FindById("K"), nullptr);
}

TEST(HtmlDocumentTest, InnerHtmlSetKeepsScriptsAndTagsInTheElement) {
    THtmlDocument doc("<html><head><title>t</title></head><body><div id=\"a\">old</div></body></html>");
    auto *div = doc.FindById("a");
    ASSERT_NE(div, nullptr);
    // The script has a <p> in a string, and the meta element would normally belong in the head.
    // Both must stay in the div, in the order given.
    const std::string inner = "<script>var a = '<p>';</script><meta name=x>[[#field=a.b#]] &nbsp;<b>n</b>";
    doc.SetInnerHtml(div, inner);
    EXPECT_EQ(doc.InnerHtml(div), inner);
    // The div is two levels down, in html and body, so it starts after 4 blanks and its content
    // after 6.
    EXPECT_TRUE(contains(doc.Format(), "    <div id=\"a\">\n      <script>var a = '<p>';</script>\n"
                                       "      <meta name=x>\n      [[#field=a.b#]] &nbsp;<b>n</b>\n    </div>"))
        << doc.Format();
}

TEST(HtmlDocumentTest, WholePageSetFromBodyContentHasABody) {
    THtmlDocument doc("<p>a</p>");
    ASSERT_NE(doc.Body(), nullptr);
    // SetHtml replaces the whole page, so the body is asked for again afterwards.
    doc.SetHtml("<div>[[#x#]]</div>");
    ASSERT_NE(doc.Body(), nullptr);
    // The text has no body element, yet the document has one. FormatNode writes it when asked for
    // that node, while Format leaves out what was not in the page.
    EXPECT_EQ(doc.FormatNode(doc.Body()), "<body>\n  <div>[[#x#]]</div>\n</body>");
    EXPECT_EQ(doc.Format(), "<div>[[#x#]]</div>");
}

TEST(HtmlDocumentTest, NodesNameElementsCommentsAndText) {
    THtmlDocument doc("<div><!--c-->t[[#x#]]<p></p></div>");
    auto *div = THtmlDocument::Children(doc.Body()).front();
    std::vector<std::string> names;
    for (auto *n : THtmlDocument::Children(div))
        names.push_back(THtmlDocument::Name(n));
    // A template tag is named like a comment, "!", so the name alone does not tell the two apart.
    EXPECT_EQ(names, (std::vector<std::string>{"!", "", "!", "p"}));
    EXPECT_EQ(THtmlDocument::Parent(THtmlDocument::Children(div).back()), div);
}

} // namespace
} // namespace qn
