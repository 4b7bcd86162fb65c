/*
 * Checks that an HTML page goes through THtmlDocument and FormatHtml without losing what its
 * author wrote, template tags and PHP included. Three kinds of table drive the page tests: whole
 * sample pages, fragments with their exact expected output, and fragments whose written form must
 * read as the same tree as the original. Formatting an already formatted page must change nothing.
 * Single tests then edit documents through their nodes and compare the text written afterwards.
 */
#include "platform/html/HtmlDocument.h"

#include "platform/files/FileIO.h"
#include "tests/platform/html/HtmlReference.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

namespace qn {
namespace {

// QN_SOURCE_DIR must be defined by the build as the top of the source tree, so the pages are found
// whatever the working folder is.
std::string page(const std::string &name) {
    return ReadFileBytes(std::string(QN_SOURCE_DIR) + "/tests/platform/html/pages/" + name);
}

// Every template tag, PHP block, quoted attribute value, script and style content, and pre and
// textarea text of a page, in order.
std::vector<std::string> protectedParts(const std::string &html) {
    // Order matters: template tags and PHP come before quoted values, so the quotes inside a tag
    // belong to that tag and are not listed on their own. Quoted values exclude angle brackets,
    // which keeps a stray quote in the text from swallowing markup. Group 1 is the end of a PHP
    // block, so \2 is the element name the end tag has to repeat.
    static const std::regex parts(R"(\[\[#[\s\S]*?#\]\]|\{\{#[\s\S]*?#\}\}|<\?[\s\S]*?(\?>|$)|"[^"<>]*"|'[^'<>]*')"
                                  R"(|<(script|style|pre|textarea)[^>]*>[\s\S]*?</\2)");
    std::vector<std::string> list;
    for (std::sregex_iterator it(html.begin(), html.end(), parts), end; it != end; ++it)
        list.push_back(it->str());
    return list;
}

bool contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

class HtmlPageTest : public ::testing::TestWithParam<const char *> {};

// Only the presence of each part is checked here, not its place, because formatting may move lines
// around it. The second pass then has to return exactly the text of the first.
TEST_P(HtmlPageTest, WriteBackKeepsEveryProtectedPartAndIsStable) {
    const std::string original = page(GetParam());
    const std::string once = FormatHtml(original);
    for (const auto &part : protectedParts(original))
        EXPECT_TRUE(contains(once, part)) << "lost: " << part << "\n" << once;
    EXPECT_EQ(FormatHtml(once), once);
}

INSTANTIATE_TEST_SUITE_P(Pages, HtmlPageTest, ::testing::Values("shop.html", "fragment.php"));

TEST(HtmlDocumentTest, TemplateTagsPhpAndValuesComeBackByteForByte) {
    // The tag carries quotes, a BR and a second tag inside its value. Read as plain HTML, that BR
    // would become an element and split the tag.
    const std::string loop = R"([[#loop=prodotti&templateHTML="<BR>{{#field=prodotti.nome#}}"#]])";
    // The ">" of the comparison and the b element in the string belong to the PHP code and must
    // not be read as markup.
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
    // Blocks that hold blocks put each child on its own line, one step deeper. The paragraph holds
    // only text and stays on one line. The step is two blanks unless a second argument gives
    // another.
    EXPECT_EQ(FormatHtml(text), "<html>\n  <body>\n    <div>\n      <p>t</p>\n    </div>\n"
                                "    <span id=\"k\">s</span>\n  </body>\n</html>");
    EXPECT_EQ(FormatHtml("<div><p>t</p></div>", 4), "<div>\n    <p>t</p>\n</div>");
}

// A fragment with the exact text expected from the writer. The test also formats the result again,
// so each expected text must be one that formatting leaves alone.
struct RoundTripCase {
    const char *name;
    const char *html;
    const char *expected;
};

class HtmlWriteTest : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(HtmlWriteTest, WritesAsExpected) {
    const auto &c = GetParam();
    const std::string out = FormatHtml(c.html);
    EXPECT_EQ(out, c.expected);
    EXPECT_EQ(FormatHtml(out), out);
}

// The writer normalises little: "a & b" gets its ampersand escaped while entities stay as written,
// and the slash of a br is dropped. A start tag with unusual blanks is the exception, kept whole
// with its slash, as in the StartTagBlanksAsWritten case. Elements that the parser adds by itself,
// such as html, body or a table's tbody, are not written.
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
        RoundTripCase{"TagGluedToAnEndTagInPre", "<pre></p[[#field=a.b#]]></pre>", "<pre></p[[#field=a.b#]]></pre>"},
        RoundTripCase{"StartTagBlanksAsWritten",
                      "<textarea id=\"t\" cols=\"30\" rows=\"5\" ><!--field=x--></textarea>\n"
                      "<p><a\n  href=\"x\"\tclass=c>l</a> <img  src=x /></p>",
                      "<textarea id=\"t\" cols=\"30\" rows=\"5\" ><!--field=x--></textarea>\n"
                      "<p><a\n  href=\"x\"\tclass=c>l</a> <img  src=x /></p>"},
        // HTML drops the second attribute of a name; its template tag is kept after the page, so
        // the start tag is written from what HTML keeps.
        RoundTripCase{"StartTagBlanksWithADroppedTemplateTag", "<p a=[[#field=x.a#]]  a=[[#field=x.b#]]>t</p>",
                      "<p a=[[#field=x.a#]]>t</p>\n[[#field=x.b#]]"},
        RoundTripCase{"Empty", "", ""}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(HtmlDocumentTest, TextThatLooksLikeATokenComesBackUnchanged) {
    // Words shaped like internal markers, in either case, are ordinary text here and must not be
    // swapped for something else when the page is written.
    const std::string text = "<p>qnkax0_ qnkaax1_ QNKAX2_</p>";
    THtmlDocument doc(text);
    EXPECT_EQ(doc.Format(), text);
    auto *p = doc.Body() ? THtmlDocument::Children(doc.Body()).front() : nullptr;
    ASSERT_NE(p, nullptr);
    // The same look-alikes are set together with a real template tag: the tag has to come back as
    // a tag and the words as words.
    doc.SetInnerHtml(p, "qnkax0_ qnkbx0_ [[#x#]]");
    EXPECT_EQ(doc.InnerHtml(p), "qnkax0_ qnkbx0_ [[#x#]]");
}

TEST(HtmlDocumentTest, AttributesReadAsWrittenAndSetPlain) {
    THtmlDocument doc("<div id='k' title=\"[[#field=a.b#]]\" hidden data-u=a&amp;b>x</div>");
    auto *div = doc.FindById("k");
    ASSERT_NE(div, nullptr);
    EXPECT_EQ(THtmlDocument::Name(div), "div");
    EXPECT_EQ(doc.Attr(div, "title"), "[[#field=a.b#]]");
    EXPECT_TRUE(THtmlDocument::HasAttr(div, "hidden"));
    // A missing attribute reads as empty text, so HasAttr is the way to tell it from one that is
    // present without a value, such as hidden.
    EXPECT_EQ(doc.Attr(div, "missing"), "");
    doc.SetAttr(div, "contenteditable", "true");
    // The value is stored as given: the blank and the accented letter are not percent-encoded.
    // Attributes added this way go to the end in double quotes, while those already there keep
    // their own quoting.
    doc.SetAttr(div, "href", "/a b/é?x=1");
    EXPECT_EQ(doc.AttributesText(div),
              "id='k' title=\"[[#field=a.b#]]\" hidden data-u=a&amp;b contenteditable=\"true\" href=\"/a b/é?x=1\"");
    THtmlDocument::RemoveAttr(div, "contenteditable");
    EXPECT_FALSE(THtmlDocument::HasAttr(div, "contenteditable"));
    // A start tag with blanks of its own is written from its attributes once they change.
    THtmlDocument blanks("<p id=a  class=c >x</p>");
    EXPECT_EQ(blanks.Html(), "<p id=a  class=c >x</p>");
    // The change gives up the start tag's original text, so the double blank before class and the
    // one before the closing bracket are gone from the result.
    blanks.SetAttr(blanks.FindById("a"), "title", "t");
    EXPECT_EQ(blanks.Html(), "<p id=a class=c title=\"t\">x</p>");
    // The element's id is "k": ids are matched with their case, unlike attribute names.
    EXPECT_EQ(doc.FindById("K"), nullptr);
}

TEST(HtmlDocumentTest, InnerHtmlSetKeepsScriptsAndTagsInTheElement) {
    THtmlDocument doc("<html><head><title>t</title></head><body><div id=\"a\">old</div></body></html>");
    auto *div = doc.FindById("a");
    ASSERT_NE(div, nullptr);
    // A script and a meta that start the content could be taken for head elements when read as a
    // page of their own; set into the div, they must stay in it and in this order.
    const std::string inner = "<script>var a = '<p>';</script><meta name=x>[[#field=a.b#]] &nbsp;<b>n</b>";
    doc.SetInnerHtml(div, inner);
    EXPECT_EQ(doc.InnerHtml(div), inner);
    // Formatting puts each of them on its own line at the div's inner level, while the text and
    // the inline b stay together with the entity between them untouched.
    EXPECT_TRUE(contains(doc.Format(), "    <div id=\"a\">\n      <script>var a = '<p>';</script>\n"
                                       "      <meta name=x>\n      [[#field=a.b#]] &nbsp;<b>n</b>\n    </div>"))
        << doc.Format();
}

TEST(HtmlDocumentTest, WholePageSetFromBodyContentHasABody) {
    THtmlDocument doc("<p>a</p>");
    ASSERT_NE(doc.Body(), nullptr);
    doc.SetHtml("<div>[[#x#]]</div>");
    ASSERT_NE(doc.Body(), nullptr);
    // The body exists in the tree although the page never wrote one. FormatNode writes the node it
    // is asked for, so the body tags show here, while Format leaves them out because the source
    // had none.
    EXPECT_EQ(doc.FormatNode(doc.Body()), "<body>\n  <div>[[#x#]]</div>\n</body>");
    EXPECT_EQ(doc.Format(), "<div>[[#x#]]</div>");
}

// A browser reads attribute names in any case; the templates of other engines do not: a name
// comes back as written, and is found and set in any case.
TEST(HtmlDocumentTest, AttributeNamesKeepTheirCapitals) {
    const std::string page = "<div ID=\"box\"><a [routerLink]=\"['/x']\" Class=\"c\">l</a>\n"
                             "<ul><li *ngFor=\"let x of xs\" (onToggle)=\"t()\" [(ngModel)]=\"m\" [formControl]=\"fc\">"
                             "{{x}}</li></ul></div>";
    THtmlDocument doc(page);
    // Html returns an unchanged page as it came, capitals included.
    EXPECT_EQ(doc.Html(), page);
    auto *div = doc.FindById("box");
    ASSERT_NE(div, nullptr);
    auto *a = THtmlDocument::Children(div).front();
    EXPECT_EQ(doc.Attr(a, "[routerlink]"), "['/x']");
    EXPECT_TRUE(THtmlDocument::HasAttr(a, "class"));
    // Setting "id" finds the attribute written as ID and changes its value only. A second,
    // lower-case id next to it would be dropped by a browser as a duplicate.
    doc.SetAttr(div, "id", "k");
    doc.SetAttr(a, "class", "d");
    // Removal ignores case too: [ROUTERLINK] takes away the attribute written as [routerLink],
    // leaving Class alone.
    THtmlDocument::RemoveAttr(a, "[ROUTERLINK]");
    EXPECT_EQ(doc.AttributesText(div), "ID=\"k\"");
    EXPECT_EQ(doc.AttributesText(a), "Class=\"d\"");
    const std::string formatted = FormatHtml(page);
    EXPECT_NE(formatted.find("<li *ngFor=\"let x of xs\" (onToggle)=\"t()\" [(ngModel)]=\"m\" [formControl]=\"fc\">"),
              std::string::npos)
        << formatted;
}

TEST(HtmlDocumentTest, NodesNameElementsCommentsAndText) {
    THtmlDocument doc("<div><!--c-->t[[#x#]]<p></p></div>");
    auto *div = THtmlDocument::Children(doc.Body()).front();
    std::vector<std::string> names;
    for (auto *n : THtmlDocument::Children(div))
        names.push_back(THtmlDocument::Name(n));
    // A comment and a template tag both report "!", text reports an empty name and an element its
    // tag name. A caller cannot tell a comment from a template tag by Name alone.
    EXPECT_EQ(names, (std::vector<std::string>{"!", "", "!", "p"}));
    EXPECT_EQ(THtmlDocument::Parent(THtmlDocument::Children(div).back()), div);
}

} // namespace
} // namespace qn

namespace qn {
namespace {

// A page written back reads, by HTML's rules, as the tree the original reads as; and writing
// the written page again changes nothing.
void expectReadsBackAsTheOriginal(const std::string &original) {
    // The trees catch a change of meaning and the second pass catches drift, where each save would
    // alter the page a little more. Neither check asks for the exact text, so the writer stays
    // free in its layout.
    const std::string once = FormatHtml(original);
    EXPECT_EQ(reference::Tree(once), reference::Tree(original)) << "written:\n" << once;
    EXPECT_EQ(FormatHtml(once), once);
}

// No expected text is needed: the original, read by the reference parser, is the expectation.
struct ReadBackCase {
    const char *name;
    const char *html;
};

class HtmlReadBackTest : public ::testing::TestWithParam<ReadBackCase> {};

TEST_P(HtmlReadBackTest, WrittenPageReadsAsTheOriginal) { expectReadsBackAsTheOriginal(GetParam().html); }

// These inputs are broken or rare on purpose, and HTML defines a tree for each. "&gtBAR" reads as
// ">BAR", and "&notit;" as the not sign followed by "it;". Text straight inside a table moves in
// front of it, and an article ends an open paragraph, so the "c" after it lies outside. In the
// first script case the inner script tags after the comment start pair up, so only the third end
// tag closes the script.
INSTANTIATE_TEST_SUITE_P(
    Cases, HtmlReadBackTest,
    ::testing::Values(
        // Character references without ";", and references that are none.
        ReadBackCase{"GtWithoutSemicolon", "FOO&gtBAR"}, ReadBackCase{"AmpInCapitals", "<p>&AMP x</p>"},
        ReadBackCase{"PoundBeforeEquals", "<p>&pound=</p>"}, ReadBackCase{"AEligBeforeEquals", "<p>&AElig=</p>"},
        ReadBackCase{"NotInWithoutSemicolon", "<p>&notin &notit; &ampfoo;</p>"},
        ReadBackCase{"HashWithoutDigits", "FOO&#BAR"}, ReadBackCase{"NumberOutOfRange", "FOO&#11111111111"},
        ReadBackCase{"HexWithoutSemicolon", "<p>&#x41B &#65x</p>"},
        ReadBackCase{"SpaceReferenceInTable", "<table>&#32;<tr><td>a</td></tr></table>"},
        ReadBackCase{"LessThanHashFirst", "<#"}, ReadBackCase{"LessThanSpace", "a < b <3 </ c"},
        ReadBackCase{
            "LongAttributeName",
            "<div data-aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
            "aaaaaaaaaaaaaaaaaaaa=\"1\">x</div>"},
        // Where raw text, RCDATA and comments end.
        ReadBackCase{"ScriptEscapedParts", "<script><!--<script></script><script></script></script>X"},
        ReadBackCase{"ScriptEscapedEndsAtArrow", "<script><!-- a --> </script>Y"},
        ReadBackCase{"ScriptEndTagWithBlank", "<script>a</script >b"},
        ReadBackCase{"CommentEndsAtBangArrow", "<div><!--a--!>BAZ</div>"},
        ReadBackCase{"EmptyCommentArrow", "<div><!-->BAZ</div>"}, ReadBackCase{"EmptyCommentDashArrow", "<!--->BAZ"},
        ReadBackCase{"CommentWithDashes", "<!-- a -- b --->X"},
        ReadBackCase{"TitleHoldsText", "<title><p></title><p>x"},
        ReadBackCase{"TextareaHoldsText", "<textarea><p>&lt;</textarea>"},
        ReadBackCase{"StyleHoldsText", "<style>a</b>{}</style>c"},
        ReadBackCase{"UnclosedCommentStaysWhereItStarts", "<div>a<!-- open <p>b"},
        ReadBackCase{"UnclosedScript", "<div><script>a</div>"}, ReadBackCase{"BogusComment", "<div></ x>a<!x>b</div>"},
        ReadBackCase{"EmptyEndTag", "<p>a</>b</p>"},
        // Markup the writer must neither invent nor drop.
        ReadBackCase{"TextAfterBody", "X</body>X"}, ReadBackCase{"HtmlEndInColgroup", "<table><colgroup></html>foo"},
        ReadBackCase{"KeygenIsVoid", "<keygen>A</keygen>B"},
        ReadBackCase{"OtherVoids", "<p><embed>a</embed><wbr>b<source>c<track>d<bgsound>e</p>"},
        ReadBackCase{"ArticleClosesParagraph", "<p>a<article>b</article>c"},
        ReadBackCase{"SectionsClosesParagraph",
                     "<p><aside>1</aside><p><details><summary>s</summary></details><p><dialog>d</dialog>"
                     "<p><figure><figcaption>f</figcaption></figure><p><footer>x</footer><p><header>h</header>"
                     "<p><hgroup>g</hgroup><p><main>m</main><p><nav>n</nav><p><search>q</search>"},
        ReadBackCase{"TableTextFostered", "<table><tr><td>a</td></tr>b</table>"},
        ReadBackCase{"MisnestedFormatting", "<b><p>x</b>y</p>z"},
        ReadBackCase{"LinkAroundBlock", "<a href=x><div>y</a>z"},
        ReadBackCase{"AnchorAroundHeading", "<p><a name=x><h1>T</h1></a>text</p>"},
        ReadBackCase{"SelectOptions", "<select><option>a<option>b</select>"},
        ReadBackCase{"PreLeadingLineFeeds", "<pre>\n\nx</pre><textarea>\n\ny</textarea>"},
        ReadBackCase{"ImpliedTableParts", "<table><td>a<td>b<tr><td>c</table><table><col></table>"},
        ReadBackCase{"HeadElementsAfterBody", "<body><p>a</p></body><meta name=x><title>t</title>"},
        ReadBackCase{"ByteOrderMarkCrLfAndConditionalComment",
                     "\xEF\xBB\xBF<!DOCTYPE html>\r\n<html><head><!--[if lt IE 9]><script src=x></script><![endif]-->"
                     "</head><body><p>a\r\nb</p><pre>x\r\ny</pre></body></html>"},
        ReadBackCase{"DoctypeKept", "<!DOCTYPE html><p>a<table>b</table>"},
        ReadBackCase{"QuirksDoctype", "<!DOCTYPE html PUBLIC \"-//W3C//DTD HTML 3.2//EN\"><p><table></table>"},
        // Found by fuzzing.
        ReadBackCase{"ScriptEndTagAtTheEnd", "<script></script"},
        ReadBackCase{"ScriptDoubleEscapedAtTheEnd", "<script><!--<script "},
        ReadBackCase{"NoscriptTextInHead", "<noscript>>"}, ReadBackCase{"FormattingLeftOpenInPre", "<pre><b></pre>\n"},
        ReadBackCase{"CdataOpenBeforeFosteredTable", "<table><r><![CDATA["},
        ReadBackCase{"VerticalTabInTagName", "<p\v><p>"},
        ReadBackCase{"EqualsAfterSlashStartsAName", "<t<h\rh a/=html>"},
        ReadBackCase{"EmptyEndTagBeforeATag", "</><x>a</x>"}, ReadBackCase{"EmptyEndTagPartsAReference", "&#</>xd"},
        ReadBackCase{"EmptyEndTagAfterANumber", "&#xff</>f"}, ReadBackCase{"CarriageReturnReference", "<&#xd>"},
        ReadBackCase{"DuplicateAttributes", "<bodylink E ht E htTYP<hKtml>x"},
        ReadBackCase{"LeadingCommentInBody", "<td><!"},
        ReadBackCase{"HeadElementFirstInBody", "</html><base><script>a</script>"},
        ReadBackCase{"HeadElementAfterACommentFirstInBody", "<td><!><base>"},
        ReadBackCase{"TwoColumnGroupsTheParserAdded", "<table><col>l<col>"},
        ReadBackCase{"AttributeNamesInCapitals", "<div ID=a><a [routerLink]=x (Click)=y *ngIf=z>b</a></div>"},
        ReadBackCase{"SvgCase",
                     "<svg viewBox=\"0 0 1 1\"><linearGradient id=g/><foreignObject><p>x</p></foreignObject></svg>"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(HtmlDocumentTest, ReferencesWithoutSemicolonComeBackAsWritten) {
    // Named references without a semicolon stay as they are, because HTML still recognises them.
    // The number gains its semicolon. "&#" without digits and "<#" are plain text, so their first
    // character is escaped.
    EXPECT_EQ(FormatHtml("FOO&gtBAR &AMP &pound= &#11111111111 &#BAR <#"),
              "FOO&gtBAR &AMP &pound= &#11111111111; &amp;#BAR &lt;#");
}

TEST(HtmlDocumentTest, ByteOrderMarkStaysBeforeTheFirstLine) {
    // The mark is the three bytes in front of the doctype. It must stay first and get no line of
    // its own, while the CR LF after the doctype becomes a single line feed.
    EXPECT_EQ(FormatHtml("\xEF\xBB\xBF<!DOCTYPE html>\r\n<p>a</p>"), "\xEF\xBB\xBF<!DOCTYPE html>\n<p>a</p>");
}

TEST(HtmlDocumentTest, UnclosedCommentAndPhpStayWhereTheyStart) {
    // No end tag for the div is written: it would fall inside the open comment and become part of
    // it. The same holds below for the list and its open PHP block, where the end tag in the echo
    // is code and closes nothing.
    EXPECT_EQ(FormatHtml("<div>a<!-- open <p>b"), "<div>a<!-- open <p>b");
    EXPECT_EQ(FormatHtml("<ul><li>x<?php foreach ($a as $b) { echo '</li>';"),
              "<ul>\n  <li>x<?php foreach ($a as $b) { echo '</li>';");
}

TEST(HtmlDocumentTest, UnclosedCommentSetIntoAnElementIsClosedThere) {
    THtmlDocument doc("<div id=a>x</div><p>after</p>");
    // Here more page follows the element. Left open, the comment would swallow the div's end tag
    // and the paragraph after it, so the writer adds the closing arrow.
    doc.SetInnerHtml(doc.FindById("a"), "y<!-- note");
    const std::string out = doc.Format();
    EXPECT_EQ(out, "<div id=a>y<!-- note--></div>\n<p>after</p>");
    EXPECT_EQ(FormatHtml(out), out);
}

TEST(HtmlDocumentTest, InnerHtmlIsReadInTheElementsOwnContext) {
    THtmlDocument doc("<table id=t><tr><td>a</td></tr></table>");
    // Row and cell tags mean something only inside a table. Read as if in a div, they would be
    // dropped and only the "b" would remain.
    doc.SetInnerHtml(doc.FindById("t"), "<tr><td>b</td></tr>");
    EXPECT_EQ(doc.Format(), "<table id=t>\n  <tr>\n    <td>b</td>\n  </tr>\n</table>");
    // The tbody that HTML puts between table and row is absent from the inner text too, so reading
    // and setting give the same string.
    EXPECT_EQ(doc.InnerHtml(doc.FindById("t")), "<tr><td>b</td></tr>");
}

// An element whose content the tokenizer reads as text (title, textarea, script, style) takes
// new content as that text, as the page's own content of it is kept: a comment-form tag in it
// stays a tag, not text to escape.
TEST(HtmlDocumentTest, InnerHtmlOfATextElementIsItsTextAsWritten) {
    struct Case {
        const char *element;
        const char *content;
    };
    // In these elements markup is only text. The i tags in the textarea and the paragraph end tag
    // in the script's string create no nodes, and the comparison signs must not turn into entities
    // on writing.
    for (const Case &c : {Case{"title", "<!--field=negozio.nome--> - Nordic Store"},
                          Case{"textarea", "first <!--field=a.b--> &lt;b> <i>x</i>"},
                          Case{"script", "if (a < b && c) { t(\"<!--param=id-->\", '</p>'); }"},
                          Case{"style", "p > a { content: \"<!--field=x.y-->\"; }"}}) {
        SCOPED_TRACE(c.element);
        const std::string name = c.element;
        THtmlDocument doc("<html><head></head><body><" + name + " id=e>old</" + name + "></body></html>");
        doc.SetInnerHtml(doc.FindById("e"), c.content);
        EXPECT_EQ(doc.InnerHtml(doc.FindById("e")), c.content);
        EXPECT_NE(doc.Format().find("<" + name + " id=e>" + c.content + "</" + name + ">"), std::string::npos)
            << doc.Format();
    }
}

// Legacy and broken pages of the kinds real sites have: kept whole, read as a browser reads
// them, and written stably.
std::string fontLines(int lines) {
    // None of the font tags is closed, so each line sits one level deeper than the one before: 300
    // lines give 300 nested elements.
    std::string page = "<html><body>\n";
    for (int i = 0; i < lines; ++i)
        page += "<font size=2>Text " + std::to_string(i) + "<br>\n";
    return page + "<p>end</p></body></html>";
}

// Well-formed nesting of any depth, with a paragraph after it that shows the writer came all the
// way back up.
std::string nestedDivs(int depth) {
    std::string page;
    for (int i = 0; i < depth; ++i)
        page += "<div>";
    page += "deep";
    for (int i = 0; i < depth; ++i)
        page += "</div>";
    return page + "<p>after</p>";
}

TEST(HtmlDocumentTest, ThreeHundredUnclosedFontLinesAreKeptWhole) {
    const std::string page = fontLines(300);
    const std::string out = FormatHtml(page);
    // The last line lies in the deepest font element, so finding it shows that no depth limit cut
    // the page short.
    EXPECT_NE(out.find("Text 299<br>"), std::string::npos);
    EXPECT_NE(out.find("<p>end</p>"), std::string::npos);
    expectReadsBackAsTheOriginal(page);
}

TEST(HtmlDocumentTest, TenThousandNestedDivsAreKeptWhole) {
    // At this depth, a walk that calls itself once per level would need ten thousand stack frames
    // in reading, writing or freeing the tree.
    const std::string page = nestedDivs(10000);
    const std::string out = FormatHtml(page);
    EXPECT_NE(out.find("deep"), std::string::npos);
    EXPECT_NE(out.find("<p>after</p>"), std::string::npos);
    expectReadsBackAsTheOriginal(page);
}

TEST(HtmlDocumentTest, UnclosedDivInAListItemEndsWithTheItem) {
    const std::string page = "<ul id=menu><li><div id=\"jump_wrapper\"><a href=#s1>Jump To</a></li></ul>\n"
                             "<div class=section id=s1><h2>One</h2><p>text</p></div>\n"
                             "<div class=section id=s2><h2>Two</h2></div>";
    expectReadsBackAsTheOriginal(page);
    THtmlDocument doc(page);
    ASSERT_NE(doc.FindById("s1"), nullptr);
    // The list item's end tag also closes the div left open in it, so the section after the list
    // is a child of the body and not of that div.
    EXPECT_EQ(THtmlDocument::Parent(doc.FindById("s1")), doc.Body());
}

TEST(HtmlDocumentTest, ContentAfterTheHtmlEndGoesIntoTheBodyOnce) {
    const std::string page = "<html><head><title>t</title></head><body><p>a</p></body></html>\n"
                             "<script>track();</script>";
    expectReadsBackAsTheOriginal(page);
    const std::string out = FormatHtml(page);
    // find and rfind agree only when there is a single match: the html element must not be opened
    // a second time for the script that follows its end.
    EXPECT_EQ(out.find("<html"), out.rfind("<html")) << out;
    // HTML puts a script found after the end of the page into the body, so it is written before
    // the body's end tag.
    EXPECT_NE(out.find("<script>track();</script>\n  </body>"), std::string::npos) << out;
}

TEST(HtmlDocumentTest, PhpAndTemplateTagsGluedToNamesComeBackExactly) {
    // The element name is incomplete until the PHP runs, in the start tag and in the end tag
    // alike. Both have to come back with the code attached to the letter before it.
    const std::string heading = "<h<?php echo $n; ?>>Title</h<?php echo $n; ?>>";
    const std::string attribute = "<div data-[[#field=a.b#]]=\"1\">x</div>";
    const std::string among = "<div [[#field=x.attrs#]] data-x=\"1\">y</div>";
    const std::string page = "<div>" + heading + attribute + among + "</div>";
    const std::string out = FormatHtml(page);
    EXPECT_NE(out.find(heading), std::string::npos) << out;
    EXPECT_NE(out.find(attribute), std::string::npos) << out;
    EXPECT_NE(out.find(among), std::string::npos) << out;
    expectReadsBackAsTheOriginal(page);
}

TEST(HtmlDocumentTest, ElementsInsidePreAreListedAndThePreKeepsItsBytes) {
    // The content mixes a leading line feed, a tab, a CR LF, an entity and a bare ">", all of
    // which a rewrite from the tree could change.
    const std::string pre = "<pre class=code>\n<span class=k>int</span> a = 1 &lt; 2;\t<b>x</b>\r\n  "
                            "<span>&lt;html></span></pre>";
    THtmlDocument doc("<div>" + pre + "</div>");
    auto *div = THtmlDocument::Children(doc.Body()).front();
    auto *preNode = THtmlDocument::Children(div).front();
    std::vector<std::string> names;
    for (auto *n : THtmlDocument::Children(preNode))
        if (THtmlDocument::IsElement(n)) {
            names.push_back(THtmlDocument::Name(n));
            EXPECT_TRUE(THtmlDocument::InPreformatted(n));
        }
    EXPECT_EQ(names, (std::vector<std::string>{"span", "b", "span"}));
    // Only what lies inside a pre counts as preformatted; the pre element itself still takes its
    // place in the indented layout.
    EXPECT_FALSE(THtmlDocument::InPreformatted(preNode));
    doc.SetAttr(preNode, "id", "p1");
    // The start tag is 16 characters long, so substr(16) is the content plus the end tag. Changing
    // an attribute of the pre rewrites its start tag and leaves those bytes alone. The next line
    // takes off the 6 characters of the end tag as well.
    EXPECT_NE(doc.Format().find(pre.substr(16)), std::string::npos) << doc.Format();
    EXPECT_EQ(doc.InnerHtml(preNode), pre.substr(16, pre.size() - 16 - 6));
    // A change inside the pre writes it from the tree, as HTML reads it.
    doc.SetAttr(THtmlDocument::Children(preNode)[0], "id", "s");
    // The first child is the span and not a line feed, because HTML drops the one right after the
    // start tag. Changing that span is a change to the content, so the original bytes no longer
    // apply and stability is what remains to be checked.
    const std::string changed = doc.Format();
    EXPECT_NE(changed.find("<span class=k id=\"s\">int</span>"), std::string::npos) << changed;
    EXPECT_EQ(FormatHtml(changed), changed);
}

// A language manual's grammar: a pre holding paragraphs that their next start tag, or the
// pre's end, closes. Nothing in it changed, so it is written with its own bytes.
TEST(HtmlDocumentTest, PreHoldingUnclosedParagraphsKeepsItsBytes) {
    // The paragraphs are never closed, and the last one is empty. Written from the tree they would
    // gain end tags, which is how a lost original would show here.
    const std::string pre =
        "<pre>\n\n<p>\tchunk ::= {stat [`;\xC2\xB4]} [laststat [`;\xC2\xB4]]\n\n"
        "<p>\tblock ::= chunk\n\n<p>\tstat ::= varlist `=\xC2\xB4 explist | <b>do</b> block\n<p></pre>";
    const std::string page = "<h2>Complete Syntax</h2>\n<p>" + pre + "\n<p>Notes <b>x</b>";
    THtmlDocument doc(page);
    EXPECT_NE(doc.Html().find(pre), std::string::npos) << doc.Html();
    EXPECT_NE(doc.Format().find(pre), std::string::npos) << doc.Format();
    expectReadsBackAsTheOriginal(page);
    // The pre's own attributes may change; its content stays as written.
    auto *preNode = THtmlDocument::Children(doc.Body())[3];
    // The pre ends the paragraph opened before it, so the body's children are the heading, a line
    // feed, an empty paragraph and then the pre. The check guards that index.
    ASSERT_EQ(THtmlDocument::Name(preNode), "pre");
    doc.SetAttr(preNode, "id", "g");
    // substr(5) skips the old start tag, so the new one must be followed by exactly the old
    // content and end tag.
    EXPECT_NE(doc.Format().find("<pre id=\"g\">" + pre.substr(5)), std::string::npos) << doc.Format();
    // A formatting element the pre leaves open still makes the pre written from its tree.
    EXPECT_EQ(FormatHtml("<pre><b>x</pre>y"), "<pre><b>x</b></pre>\n<b>y</b>");
}

// The usual tracking-pixel snippet: read as a browser that runs scripts reads it, the noscript
// holds text, so it stays in the head, byte for byte, and no image reaches the body.
TEST(HtmlDocumentTest, HeadNoscriptWithAnImageStaysInTheHead) {
    const std::string noscript = "<noscript><img height=\"1\" width=\"1\" style=\"display:none\"\n"
                                 "src=\"https://www.facebook.com/tr?id=1&ev=PageView&noscript=1\"/></noscript>";
    const std::string page =
        "<!DOCTYPE html>\n<html>\n<head>\n<title>t</title>\n" + noscript +
        "\n</head>\n<body>\n<p>a</p>\n<noscript><p>Enable <b>scripts</b></noscript>\n</body>\n</html>";
    THtmlDocument doc(page);
    // The unformatted and the formatted output have to meet the same conditions.
    for (const std::string &out : {doc.Html(), doc.Format()}) {
        const auto at = out.find(noscript);
        EXPECT_NE(at, std::string::npos) << out;
        EXPECT_LT(at, out.find("</head>")) << out;
        // A single img in the output: read as markup, the image would end the head and turn up in
        // the body, perhaps a second time.
        EXPECT_EQ(out.find("<img"), out.rfind("<img")) << out;
        // The paragraph in this noscript has no end tag, and none may be added, since its content
        // is text to the parser.
        EXPECT_NE(out.find("<noscript><p>Enable <b>scripts</b></noscript>"), std::string::npos) << out;
    }
    expectReadsBackAsTheOriginal(page);
    // Its content is set as text too.
    THtmlNode *body = doc.Body();
    // Line feeds count as children: a line feed, the paragraph and another line feed come before
    // the noscript.
    THtmlNode *bodyNoscript = THtmlDocument::Children(body)[3];
    ASSERT_EQ(THtmlDocument::Name(bodyNoscript), "noscript");
    doc.SetInnerHtml(bodyNoscript, "<p>On <!--field=x--></p>");
    EXPECT_EQ(doc.InnerHtml(bodyNoscript), "<p>On <!--field=x--></p>");
}

// HTML drops the one line feed right after "<pre>": content set as the page writes it after the
// start tag keeps exactly the line feeds it starts with, and so does a pre written from its tree.
TEST(HtmlDocumentTest, PreKeepsExactlyItsLeadingLineFeeds) {
    THtmlDocument doc("<pre id=c>\n\tvar ::= Name\n</pre>");
    auto *pre = doc.FindById("c");
    ASSERT_NE(pre, nullptr);
    // The contents start with one, two or no line feeds, and one is empty. For "\n\n\tx" the tree
    // holds a single leading line feed, yet both must be written, or the next reading would lose
    // another.
    for (const std::string content : {"\n\tvar ::= NomeNUOVO\n", "\n\n\tx", "\tx", "\n<b>x</b>", ""}) {
        doc.SetInnerHtml(pre, content);
        EXPECT_EQ(doc.InnerHtml(pre), content);
        EXPECT_EQ(doc.Format(), "<pre id=c>" + content + "</pre>");
        expectReadsBackAsTheOriginal(doc.Format());
    }
    THtmlDocument changed("<pre>\n<span>a</span>\n</pre>");
    // The span is the first child because the line feed before it is not in the tree. Writing the
    // changed pre has to put that line feed back.
    auto *span = THtmlDocument::Children(THtmlDocument::Children(changed.Body()).front()).front();
    changed.SetAttr(span, "id", "s");
    EXPECT_EQ(changed.Format(), "<pre>\n<span id=\"s\">a</span>\n</pre>");
}

} // namespace
} // namespace qn
