#include "editors/VisualEditText.h"

#include <gtest/gtest.h>

#include <regex>

namespace qn {
namespace {

// The body's content of the document given to the browser.
std::string bodyOf(const std::string &document) {
    const auto open = document.find("<body");
    const auto start = document.find('>', open) + 1;
    return document.substr(start, document.rfind("</body>") - start);
}

void replace(std::string &s, const std::string &from, const std::string &to) {
    const auto at = s.find(from);
    ASSERT_NE(at, std::string::npos) << from << " in " << s;
    s.replace(at, from.size(), to);
}

// The page sent to the browser, which writes it back with `rewrites` made before any edit,
// then with `from` edited into `to`: the page that comes back.
std::string backAfterEdit(const std::string &page, const std::vector<std::pair<std::string, std::string>> &rewrites,
                          const std::string &from, const std::string &to) {
    TVisualEditText t;
    std::string baseline = bodyOf(t.ToBrowser(page));
    for (const auto &[was, is] : rewrites)
        replace(baseline, was, is);
    t.SetBaseline(baseline);
    replace(baseline, from, to);
    return t.FromBrowser(baseline);
}

// What a browser's serialisation does to a template tag among the attributes: it gets an empty
// value, one blank apart from the next.
std::string asBrowserWrites(std::string html) {
    return std::regex_replace(html, std::regex(R"( (qnv[a-z]+x[0-9]+_)( |>))"), " $1=\"\"$2");
}

TEST(VisualEditTextTest, TemplateTagsScriptsAndCommentsGoAsStandInsAndComeBackByteForByte) {
    const std::string loop = R"([[#loop=prodotti&templateHTML="<BR>{{#field=prodotti.nome#}}"#]])";
    const std::string page = "<!-- keep -->\n <p>a " + loop +
                             " &nbsp;<img src=\"img/a.png\"> <img src=\"[[#field=a.b#]]\"></p>" +
                             "<div [[#field=x.attrs#]] class=\"c\">x</div><?php echo '<b>'; ?>" +
                             "<script>if (a < b) go(\"[[#field=a.b#]]\");</script><!--><p>shown</p><!-- -->";
    TVisualEditText t;
    const std::string body = bodyOf(t.ToBrowser(page));
    EXPECT_NE(body.find("<qn-tag contenteditable=\"false\" data-qn=\""), std::string::npos) << body;
    EXPECT_NE(body.find("&lt;BR&gt;{{#field=prodotti.nome#}}"), std::string::npos) << body;
    EXPECT_NE(body.find("<img src=\"img/a.png\""), std::string::npos) << body;
    EXPECT_NE(body.find("&nbsp;"), std::string::npos) << body;
    EXPECT_EQ(body.find("keep"), std::string::npos) << body;
    EXPECT_EQ(body.find("<script"), std::string::npos) << body;
    // An empty comment ends where a browser ends it.
    EXPECT_NE(body.find("<p data-qnvax=\"4\">shown</p>"), std::string::npos) << body;
    // A template tag in an attribute value goes as a stand-in; the script's one shows as text.
    EXPECT_EQ(body.find("src=\"[[#field=a.b#]]\""), std::string::npos) << body;
    EXPECT_NE(body.find(">&lt;script&gt;if (a &lt; b) go(\"[[#field=a.b#]]\");&lt;/script&gt;</qn-tag>"),
              std::string::npos)
        << body;
    EXPECT_EQ(body.rfind("<!-- keep -->\n <p", 0), std::string::npos) << body;
    EXPECT_EQ(t.FromBrowser(asBrowserWrites(body)), page);
    // Edited elsewhere, every stand-in still comes back as it was.
    std::string edited = asBrowserWrites(body);
    replace(edited, ">x</div>", ">y</div>");
    std::string expected = page;
    replace(expected, ">x</div>", ">y</div>");
    EXPECT_EQ(t.FromBrowser(edited), expected);
}

TEST(VisualEditTextTest, UntouchedPartsComeBackAsThePageWroteThemWhatTheBrowserRewrote) {
    const std::string page = "\r\n<p CLASS='a' id=p1>caf&eacute; &lt;html></p>\r\n<input required name=q>"
                             "<pre>\n\tx &amp; y</pre><textarea>\nline <!--main=x--> &lt;b></textarea>"
                             "<a href=\"/<!--main=web_alias-->/i.html\">home</a><span>  lead</span><p id=p2>old</p>";
    TVisualEditText t;
    const std::string sent = bodyOf(t.ToBrowser(page));
    // What the browser writes for it before any edit.
    std::string baseline = sent;
    replace(baseline, "\r\n", "\n");
    replace(baseline, "\r\n", "\n");
    replace(baseline, "<p CLASS='a' id=p1", "<p class=\"a\" id=\"p1\"");
    replace(baseline, "caf&eacute; &lt;html>", "caf\xC3\xA9 &lt;html&gt;");
    replace(baseline, "required name=q", "required=\"\" name=\"q\"");
    replace(baseline, "\n\tx", "\tx");
    replace(baseline, ">\nline <!--main=x--> &lt;b>", ">line &lt;!--main=x--&gt; &lt;b&gt;");
    replace(baseline, "<p id=p2", "<p id=\"p2\"");
    t.SetBaseline(baseline);
    EXPECT_EQ(t.FromBrowser(baseline), page);
    std::string edited = baseline;
    replace(edited, ">old<", ">new<");
    std::string expected = page;
    replace(expected, ">old<", ">new<");
    EXPECT_EQ(t.FromBrowser(edited), expected);
    EXPECT_EQ(t.Content(), expected);
}

TEST(VisualEditTextTest, ChangedStartTagKeepsItsUntouchedAttributesAsWritten) {
    const std::string page = "<div style=\"color: red\" data-x='1' title=\"a &amp; b\" [[#field=x.attrs#]]>t</div>";
    TVisualEditText t;
    const std::string sent = bodyOf(t.ToBrowser(page));
    std::string baseline = asBrowserWrites(sent);
    replace(baseline, "data-x='1'", "data-x=\"1\"");
    t.SetBaseline(baseline);
    std::string edited = baseline;
    replace(edited, "color: red", "color: red;background-image: url('a.png');");
    EXPECT_EQ(t.FromBrowser(edited),
              "<div style=\"color: red;background-image: url('a.png');\" data-x='1' title=\"a &amp; b\" "
              "[[#field=x.attrs#]]>t</div>");
}

TEST(VisualEditTextTest, TextTheUserRetypedInAPreKeepsItsFirstLineFeed) {
    TVisualEditText t;
    const std::string sent = bodyOf(t.ToBrowser("<pre>\n\nx</pre>"));
    std::string baseline = sent;
    replace(baseline, ">\n\nx", ">\nx");
    t.SetBaseline(baseline);
    std::string edited = baseline;
    replace(edited, "x<", "y<");
    EXPECT_EQ(t.FromBrowser(edited), "<pre>\n\ny</pre>");
    // The browser drops the page's own line feed and writes none: it stays, and only it.
    EXPECT_EQ(
        backAfterEdit("<pre>\n\tx</pre><textarea>\r\nt</textarea>", {{">\n\tx", ">\tx"}, {">\r\nt", ">t"}}, "x<", "y<"),
        "<pre>\n\ty</pre><textarea>\r\nt</textarea>");
    EXPECT_EQ(
        backAfterEdit("<pre>\n\tx</pre><textarea>\nt</textarea>", {{">\n\tx", ">\tx"}, {">\nt", ">t"}}, "t<", "u<"),
        "<pre>\n\tx</pre><textarea>\nu</textarea>");
}

TEST(VisualEditTextTest, AWholePageKeepsWhatStandsAroundItsBody) {
    const std::string page = "<!DOCTYPE html>\n<!-- c --><html><head><title><!--field=a.b--></title>"
                             "<style>p{color:red}</style></head>\n<body class=\"x\">\n<p>a</p>\n</body>\n</html>\n"
                             "<script>track();</script>";
    TVisualEditText t;
    const std::string document = t.ToBrowser(page);
    EXPECT_NE(document.find("<head><style>p{color:red}</style></head><body class=\"x\">"), std::string::npos)
        << document;
    EXPECT_EQ(t.Head(), "<!DOCTYPE html>\n<!-- c --><html><head><title><!--field=a.b--></title>"
                        "<style>p{color:red}</style></head>\n<body class=\"x\">");
    EXPECT_EQ(t.Content(), "\n<p>a</p>\n");
    std::string edited = bodyOf(document);
    replace(edited, ">a<", ">b<");
    std::string expected = page;
    replace(expected, ">a<", ">b<");
    EXPECT_EQ(t.FromBrowser(edited), expected);
}

TEST(VisualEditTextTest, SelfClosedSvgElementsStaySelfClosed) {
    const std::string page =
        "<svg viewBox=\"0 0 1 1\"><path d=\"M0\"/><circle r=\"1\" /></svg><p>a</p><a href=a/>l</a>";
    TVisualEditText t;
    const std::string sent = bodyOf(t.ToBrowser(page));
    EXPECT_NE(sent.find("<path d=\"M0\" data-qnvax=\"1\" />"), std::string::npos) << sent;
    std::string baseline = sent;
    replace(baseline, " />", "></path>");
    replace(baseline, " />", "></circle>");
    t.SetBaseline(baseline);
    std::string edited = baseline;
    replace(edited, ">a<", ">b<");
    EXPECT_NE(sent.find("<a href=a/ data-qnvax=\"4\">l</a>"), std::string::npos) << sent;
    EXPECT_EQ(t.FromBrowser(edited),
              "<svg viewBox=\"0 0 1 1\"><path d=\"M0\"/><circle r=\"1\" /></svg><p>b</p><a href=a/>l</a>");
}

struct SentCase {
    std::string page;
    std::string sent; // the body's content as the browser gets it
};

class VisualEditTextSentTest : public ::testing::TestWithParam<SentCase> {};

// Text goes to the browser as text, and what a browser reads as a comment as a comment.
TEST_P(VisualEditTextSentTest, GoesAsABrowserReadsItAndComesBackAsWritten) {
    const SentCase &c = GetParam();
    TVisualEditText t;
    const std::string sent = bodyOf(t.ToBrowser(c.page));
    EXPECT_EQ(sent, c.sent);
    std::string edited = sent;
    replace(edited, ">c<", ">d<");
    std::string expected = c.page;
    replace(expected, ">c<", ">d<");
    EXPECT_EQ(t.FromBrowser(edited), expected);
}

INSTANTIATE_TEST_SUITE_P(
    VisualEditTextTest, VisualEditTextSentTest,
    ::testing::Values(
        // "<" before a blank, and "<" in a textarea, as a page may write them: text.
        SentCase{"a < b <textarea>\n<link x\" y</textarea><p>c</p>",
                 "a < b <textarea data-qnvax=\"0\">\n<link x\" y</textarea><p data-qnvax=\"1\">c</p>"},
        // "</" that starts no name: a comment up to ">" ("</>" one a browser drops), so the
        // textarea is no textarea; "</" at the very end is text.
        SentCase{"a </ b <textarea>\n<link x\" y</textarea></><p>c</p></",
                 "a <!--qnvax0_-->\n<link x\" y</textarea data-qnvax=\"0\"><!--qnvax1_--><p data-qnvax=\"1\">c</p></"},
        // Where a browser moves an element out of a table or drops it from a select, a template tag
        // or script goes as a comment, which stays; in a cell it shows as a mark.
        SentCase{"<table><tr><td>[[#a#]]</td></tr>[[#b#]]<tbody><script>x()</script></tbody></table>"
                 "<select><option>c</option>[[#d#]]<optgroup><option>e</option><?php f(); ?></optgroup></select>",
                 "<table data-qnvax=\"0\"><tr data-qnvax=\"1\"><td data-qnvax=\"2\">"
                 "<qn-tag contenteditable=\"false\" data-qn=\"qnvax0_\">[[#a#]]</qn-tag></td></tr><!--qnvax1_-->"
                 "<tbody data-qnvax=\"3\"><!--qnvax2_--></tbody></table><select data-qnvax=\"4\">"
                 "<option data-qnvax=\"5\">c</option><!--qnvax3_--><optgroup data-qnvax=\"6\">"
                 "<option data-qnvax=\"7\">e</option><!--qnvax4_--></optgroup></select>"}));

struct ContextCase {
    std::string element; // whose content is edited
    std::string content;
    std::string sent;     // the body of the document the browser gets
    std::string reported; // how the browser writes that body back before any edit
    std::string from, to; // an edit in the browser
    std::string back;     // the content that comes back after it
};

class VisualEditTextContextTest : public ::testing::TestWithParam<ContextCase> {};

// Rows, cells and columns stand only inside a table's parts: the content of such a part goes
// inside parts of the same kind, and comes back from inside them with what the browser moved
// out of them.
TEST_P(VisualEditTextContextTest, ContentOfATablePartGoesInsideItsKindAndComesBackFromThere) {
    const ContextCase &c = GetParam();
    TVisualEditText t;
    EXPECT_EQ(bodyOf(t.ToBrowser(c.content, c.element)), c.sent);
    // Handed back as sent: the content as given.
    EXPECT_EQ(t.FromBrowser(c.sent), c.content);
    t.SetBaseline(c.reported);
    EXPECT_EQ(t.FromBrowser(c.reported), c.content);
    std::string edited = c.reported;
    replace(edited, c.from, c.to);
    EXPECT_EQ(t.FromBrowser(edited), c.back);
    EXPECT_EQ(t.Content(), c.back);
}

INSTANTIATE_TEST_SUITE_P(
    VisualEditTextTest, VisualEditTextContextTest,
    ::testing::Values(
        ContextCase{"tr", "<td>c</td><td>[[#field=o.total#]]</td><td>&nbsp;</td>",
                    "<table data-qnvax=\"c\"><tbody data-qnvax=\"c\"><tr data-qnvax=\"c\"><td data-qnvax=\"0\">c</td>"
                    "<td data-qnvax=\"1\"><qn-tag contenteditable=\"false\" data-qn=\"qnvax0_\">[[#field=o.total#]]"
                    "</qn-tag></td><td data-qnvax=\"2\">&nbsp;</td></tr></tbody></table>",
                    "<table data-qnvax=\"c\"><tbody data-qnvax=\"c\"><tr data-qnvax=\"c\"><td data-qnvax=\"0\">c</td>"
                    "<td data-qnvax=\"1\"><qn-tag contenteditable=\"false\" data-qn=\"qnvax0_\">[[#field=o.total#]]"
                    "</qn-tag></td><td data-qnvax=\"2\">&nbsp;</td></tr></tbody></table>",
                    ">c<", ">d<", "<td>d</td><td>[[#field=o.total#]]</td><td>&nbsp;</td>"},
        // A template tag among the rows goes as a comment, which the browser keeps there.
        ContextCase{"tbody", "\n[[#loop=o#]]\n<tr><td>c</td></tr>\n",
                    "<table data-qnvax=\"c\"><tbody data-qnvax=\"c\">\n<!--qnvax0_-->\n<tr data-qnvax=\"0\">"
                    "<td data-qnvax=\"1\">c</td></tr>\n</tbody></table>",
                    "<table data-qnvax=\"c\"><tbody data-qnvax=\"c\">\n<!--qnvax0_-->\n<tr data-qnvax=\"0\">"
                    "<td data-qnvax=\"1\">c</td></tr>\n</tbody></table>",
                    ">c<", ">d<", "\n[[#loop=o#]]\n<tr><td>d</td></tr>\n"},
        // Text the browser moves before the table, and the section it adds, come back as it wrote them.
        ContextCase{"table", "<caption>c</caption><tr><td>x</td></tr>Total",
                    "<table data-qnvax=\"c\"><caption data-qnvax=\"0\">c</caption><tr data-qnvax=\"1\">"
                    "<td data-qnvax=\"2\">x</td></tr>Total</table>",
                    "Total<table data-qnvax=\"c\"><caption data-qnvax=\"0\">c</caption><tbody><tr data-qnvax=\"1\">"
                    "<td data-qnvax=\"2\">x</td></tr></tbody></table>",
                    ">c<", ">d<", "Total<caption>d</caption><tbody><tr><td>x</td></tr></tbody>"},
        ContextCase{"colgroup", "<col span=2><col>",
                    "<table data-qnvax=\"c\"><colgroup data-qnvax=\"c\"><col span=2 data-qnvax=\"0\">"
                    "<col data-qnvax=\"1\"></colgroup></table>",
                    "<table data-qnvax=\"c\"><colgroup data-qnvax=\"c\"><col span=\"2\" data-qnvax=\"0\">"
                    "<col data-qnvax=\"1\"></colgroup></table>",
                    "<col data-qnvax=\"1\">", "<col data-qnvax=\"1\" class=\"x\">", "<col span=2><col class=\"x\">"},
        // A cell's content is a body's content.
        ContextCase{"td", "<p>c</p>", "<p data-qnvax=\"0\">c</p>", "<p data-qnvax=\"0\">c</p>", ">c<", ">d<",
                    "<p>d</p>"}),
    [](const auto &info) { return info.param.element; });

// With the parts around it gone (everything deleted), the body is the content.
TEST(VisualEditTextTest, ContentWhoseTablePartsTheUserDeletedIsTheBody) {
    TVisualEditText t;
    t.ToBrowser("<td>a</td>", "tr");
    EXPECT_EQ(t.FromBrowser("<p><br></p>"), "<p><br></p>");
}

// The whole text of a textarea is its own, also when the browser moved other text about: a
// comment-form tag in it, which the browser writes escaped, comes back as written.
TEST(VisualEditTextTest, UntouchedTextareaTextComesBackAsWrittenWhenTheBrowserMovedOtherText) {
    const std::string back =
        backAfterEdit("<table><tr><td>a</td></tr>Total</table><textarea><!--field=x--></textarea><p>old</p>",
                      {{"</tr>Total</table>", "</tr></tbody></table>"},
                       {"<table", "Total<table"},
                       {"\"1\">", "\"1\"><tbody>"},
                       {"><!--field=x--><", ">&lt;!--field=x--&gt;<"}},
                      ">old<", ">new<");
    EXPECT_NE(back.find("<textarea><!--field=x--></textarea><p>new</p>"), std::string::npos) << back;
}

TEST(VisualEditTextTest, DeletedMarkIsGoneAndForeignTextStays) {
    TVisualEditText t;
    const std::string body = bodyOf(t.ToBrowser("<p>[[#field=a.b#]]x</p>"));
    const auto open = body.find("<qn-tag");
    const auto close = body.find("</qn-tag>") + 9;
    std::string edited = body;
    edited.erase(open, close - open);
    EXPECT_EQ(t.FromBrowser(edited), "<p>x</p>");
    // Typed text, comments and attributes that only look like stand-ins name nothing kept: as written.
    const std::string foreign = "<p data-qnvax=\"0\" title=\"qnvax9_\" qnvax1_=\"\">qnvax1_ qnvax9_ qnvbx0_ qnvax_ "
                                "qnvax0 QNVAX0_ x<!--qnvax7_--><!--qnvax1_--></p>";
    EXPECT_EQ(t.FromBrowser(foreign), "<p title=\"qnvax9_\" qnvax1_=\"\">qnvax1_ qnvax9_ qnvbx0_ qnvax_ qnvax0 QNVAX0_ "
                                      "x<!--qnvax7_--><!--qnvax1_--></p>");
    EXPECT_EQ(TVisualEditText().FromBrowser("<p>qnvax0_</p>"), "<p>qnvax0_</p>");
}

} // namespace
} // namespace qn
