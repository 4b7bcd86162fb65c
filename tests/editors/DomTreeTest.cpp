/*
 * Drives the single-file page editor through its element tree, with real files in a temporary
 * folder and fakes for everything on screen. A test opens a page, selects a tree item by the start
 * of its label, changes the content and saves, then compares the file's bytes with what the
 * write-back should give. Content can be changed through the element memo, through the visual
 * editor for one element or for the whole section, or by a message from the page. The fixture also
 * records the windows shown and the questions asked. Opening comes first in each test, because the
 * tree and the memos are filled from the file.
 */
#include "editors/uFrmEditSingleFile.h"
#include "platform/files/Digests.h"
#include "tests/editors/EditorFakes.h"

#include <gtest/gtest.h>

#include <functional>
#include <regex>

namespace qn {
namespace {

using namespace edtest;

// A write-back of an HTML page puts these three bytes at the start of the file, so the tests add
// them to the expected text or skip them before comparing.
const std::string BOM = "\xEF\xBB\xBF";

// Records only what is loaded; the other commands are accepted and ignored. Edits by the user are
// played by calling the editor's HtmlEditDocumentChanged directly.
class FakeHtmlEdit : public IHtmlEdit {
  public:
    std::vector<std::string> loads;
    void LoadHtml(const std::string &html, const std::string &) override { loads.push_back(html); }
    void ExecCommand(const std::string &, const std::string &) override {}
    void InsertImage(const std::string &, int, int, const std::string &) override {}
    void SetBackground(int, const std::string &) override {}
    void SetEnabled(bool) override {}
    void SetVisible(bool) override {}
};

// Writes to a log owned by the fixture, so the log must outlive each view. The order of the
// entries shows whether a window was hidden or really closed.
class FakeEditorView : public IHTMLEditorView {
  public:
    explicit FakeEditorView(std::vector<std::string> &log) : log_(log) {}
    void Show() override { log_.push_back("show"); }
    void Hide() override { log_.push_back("hide"); }
    void Close() override { log_.push_back("close"); }
    TModalResult ShowAddImage(TAddImageForm &) override { return mrCancel; }

  private:
    std::vector<std::string> &log_;
};

class DomTreeTest : public TempDirTest {
  protected:
    void SetUp() override {
        TempDirTest::SetUp();
        // The editor gets plain pointers to the fixture's members and owns none of them.
        editor.MemoCode = &code;
        editor.MemoElement = &element;
        editor.View = &view;
        editor.Host = &host;
        // Called by the page editor when it needs a visual editor window. Each call adds one entry
        // to `edits`, so the size of that list tells how many windows were made.
        editor.CreateHTMLEditorView = [this](TfrmHTMLEditor &e) {
            auto edit = std::make_unique<FakeHtmlEdit>();
            // Taken before the move below. Moving the owner does not move the object, so the
            // pointer stays good as long as `edits` keeps it.
            e.HtmlEdit = edit.get();
            edits.push_back(std::move(edit));
            e.View = std::make_unique<FakeEditorView>(windowLog);
        };
    }
    // The file is written first, since setting the name makes the editor load it. The path is kept
    // so that a test can read the file back after a save.
    std::string open(const std::string &bytes, const std::string &name = "page.html") {
        path = write(name, bytes);
        editor.SetFileName(path);
        return path;
    }
    std::vector<std::string> labels() const {
        std::vector<std::string> out;
        for (const auto &item : editor.tvDOM.Items)
            if (item.Parent != TDomTreeItem::NoParent)
                out.push_back(item.Text);
        return out;
    }
    // Returns the first item in tree order whose label starts with the prefix, or -1. A short
    // prefix can match too much: "<p" would also find "<pre", which is why the tests write "<p "
    // or give the id.
    int itemOf(const std::string &prefix) const {
        for (std::size_t i = 0; i < editor.tvDOM.Items.size(); ++i)
            if (editor.tvDOM.Items[i].Text.rfind(prefix, 0) == 0)
                return static_cast<int>(i);
        return -1;
    }
    // Selects the item and then runs the click handler, which is what fills the element memo and
    // its hash.
    void click(const std::string &prefix) {
        editor.tvDOM.Selected = itemOf(prefix);
        editor.tvDOMClick();
    }
    Memo code, element;
    View view;
    Host host;
    std::vector<std::unique_ptr<FakeHtmlEdit>> edits;
    std::vector<std::string> windowLog;
    // Declared after the memos, the view, the host and the lists it points to, so that it is
    // destroyed before them.
    TfrmEditSingleFile editor;
    std::string path;
};

// The letters qn and a GUID in upper-case hexadecimal: 32 digits and 4 hyphens make 36 characters,
// 38 with the prefix.
const std::regex GeneratedId("qn[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}");

TEST_F(DomTreeTest, TreeListsEveryElementWithGeneratedIdsAndLeavesTheFile) {
    // The div and the paragraph have no id and get a generated one, the span keeps its own, and
    // html, head and body are listed without any.
    const std::string page = "<html><body><div><p>t</p></div><span id=\"k\">s</span></body></html>";
    open(page);
    const auto l = labels();
    // HTML's tree always has a head, also where the page writes none.
    ASSERT_EQ(l.size(), 7u);
    EXPECT_EQ(l[0], "<HTML>");
    EXPECT_EQ(editor.tvDOM.Items[0].ImageIndex, 9);
    EXPECT_EQ(editor.tvDOM.Items[0].Tag, 1);
    EXPECT_EQ(l[1], "<html>");
    EXPECT_EQ(l[2], "<head>");
    EXPECT_EQ(l[3], "<body>");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(l[4], m, std::regex("<div id=\"(qn[^\"]*)\">"))) << l[4];
    EXPECT_TRUE(std::regex_match(m[1].str(), GeneratedId));
    EXPECT_EQ(m[1].str().size(), 38u);
    EXPECT_TRUE(std::regex_match(l[5], std::regex("<p id=\"qn[^\"]{36}\">"))) << l[5];
    EXPECT_EQ(l[6], "<span id=\"k\">");
    // Parents: html under the root, body under html, and so on.
    EXPECT_EQ(editor.tvDOM.Items[itemOf("<p ")].Parent, itemOf("<div "));
    // The generated ids live in the tree only; opening a page writes nothing.
    EXPECT_EQ(read(path), page);
}

TEST_F(DomTreeTest, NodeSaveWritesTheWholePageKeepingTemplateTagsAndPhp) {
    // The tag holds quotes, a <BR> and another tag inside its own attribute, and the PHP block
    // below holds a comparison sign and markup in a string. Read as ordinary HTML, either would
    // end too early and come back altered.
    const std::string loop = R"([[#loop=prodotti&templateHTML="<BR>{{#field=prodotti.nome#}}"#]])";
    const std::string php = "<?php if ($a > 1) { echo \"<b>x</b>\"; } ?>";
    open("<html><body><div id=\"d\">" + loop + "<img src=\"[[#field=a.b#]]\"></div>" + php +
         "<p id=\"t\">old</p></body></html>");
    click("<p id=\"t\"");
    EXPECT_EQ(element.text, "old");
    // The hash of the loaded content is what a later save compares the memo with.
    EXPECT_EQ(editor.nodeHash, Sha256Hex("old"));
    element.text = "new <b>text</b>";
    editor.sbSaveNodeModificationsClick();
    const std::string saved = read(path);
    // rfind with position 0 tests only the start of the text, so this asks whether the file begins
    // with the mark.
    ASSERT_EQ(saved.rfind(BOM, 0), 0u);
    EXPECT_NE(saved.find(loop), std::string::npos) << saved;
    EXPECT_NE(saved.find("src=\"[[#field=a.b#]]\""), std::string::npos) << saved;
    EXPECT_NE(saved.find(php), std::string::npos) << saved;
    EXPECT_NE(saved.find("<p id=\"t\">new <b>text</b></p>"), std::string::npos) << saved;
    // The code memo shows the page as saved, without the mark and without the last line feed.
    EXPECT_EQ(code.text + "\n", saved.substr(BOM.size()));
    // A second write-back of what was written changes nothing.
    const std::string body = saved.substr(BOM.size());
    // Formatting the formatted page must give the same text, or every save would move lines about.
    // The final line feed is taken off first, because the formatter does not write it.
    EXPECT_EQ(FormatHtml(body.substr(0, body.size() - 1)) + "\n", body);
    // The selected element stays selected in the tree that now shows the new content.
    EXPECT_EQ(editor.tvDOM.Items[editor.tvDOM.Selected].Text, "<p id=\"t\">");
}

// A PHP page's write-backs follow its save: no byte-order mark before the opening block, also
// once a section write-back has dropped it, and the page shows as saved.
TEST_F(DomTreeTest, WriteBacksOfAPhpPageWriteNoByteOrderMark) {
    // PHP can send a header only before any output, and a byte-order mark ahead of the opening
    // block would already be output.
    const std::string php = "<?php if (!isset($_SESSION['u'])) { header('Location: /login.php'); exit; } ?>";
    open(php + "\n<html><body><p id=\"t\">old</p></body></html>\n", "page.php");
    EXPECT_EQ(editor.Circle1, StatusGreen);

    click("<p id=\"t\"");
    element.text = "new";
    editor.sbSaveNodeModificationsClick();
    std::string saved = read(path);
    EXPECT_EQ(saved.rfind(php, 0), 0u) << saved;
    EXPECT_NE(saved.find("<p id=\"t\">new</p>"), std::string::npos) << saved;
    EXPECT_EQ(editor.Circle1, StatusGreen);

    editor.btnEditSectionClick();
    TfrmHTMLEditor &section = *editor.frmHTMLEdit;
    section.HtmlEditDocumentChanged("<p id=\"t\">section</p>");
    // The section save drops the PHP block and therefore asks first; this is the answer given to
    // that question.
    host.dialogs.answers = {mrOk};
    section.sbSaveClick();
    saved = read(path);
    // The file starts with the marker itself. The PHP block has gone by now, but the page still
    // gets no byte-order mark.
    EXPECT_EQ(saved.rfind("<!--$$basepage$$-->", 0), 0u) << saved;
    EXPECT_NE(saved.find("<p id=\"t\">section</p>"), std::string::npos) << saved;
    EXPECT_EQ(editor.Circle1, StatusGreen);
    EXPECT_FALSE(editor.sbSaveEnabled);
}

TEST_F(DomTreeTest, WriteBackOfAPhpPageThatHadAMarkKeepsIt) {
    // The mark was in the file when it was opened, so here the write-back has to preserve it,
    // unlike in the test above.
    open(BOM + "<?php session_start(); ?>\n<html><body><p id=\"t\">old</p></body></html>\n", "page.php");
    click("<p id=\"t\"");
    element.text = "new";
    editor.sbSaveNodeModificationsClick();
    EXPECT_EQ(read(path).rfind(BOM + "<?php session_start(); ?>", 0), 0u) << read(path);
    EXPECT_EQ(editor.Circle1, StatusGreen);
}

// A large page's tree may be left for later at opening; every operation of the tree builds it
// first, so none of them misses an element.
TEST_F(DomTreeTest, ATreeLeftForLaterIsBuiltBeforeAnyOperationOfTheTree) {
    const std::string page = "<html><body><p id=\"a\">x</p></body></html>\n";
    // Each entry is a different first use of the tree, and each must work without EnsureTree
    // having been called by hand.
    const std::function<void(TfrmEditSingleFile &)> operations[] = {
        [](TfrmEditSingleFile &e) { EXPECT_GE(e.SelectDOMElementByID("a"), 0); },
        [](TfrmEditSingleFile &e) { e.WebMessageReceived("@a=y"); },
        [](TfrmEditSingleFile &e) {
            e.btnEditSectionClick();
            EXPECT_EQ(e.frmHTMLEdit->DocumentInnerHtml(), "<html><body><p id=\"a\">x</p></body></html>\n");
        },
        [](TfrmEditSingleFile &e) { e.EnsureTree(); },
    };
    for (const auto &operation : operations) {
        // A new editor for every operation: once one of them had built the tree, the next would no
        // longer show whether it builds it too.
        TfrmEditSingleFile e;
        Memo m, el;
        e.MemoCode = &m;
        e.MemoElement = &el;
        e.Host = &host;
        e.CreateHTMLEditorView = editor.CreateHTMLEditorView;
        // The limit itself already counts as large: a page of exactly this size is deferred, while
        // with a limit one byte higher, as further down, the tree is built at opening.
        e.DeferTreeFrom = page.size();
        e.SetFileName(write("later.html", page));
        EXPECT_TRUE(e.TreePending());
        EXPECT_TRUE(e.tvDOM.Items.empty());
        operation(e);
        EXPECT_FALSE(e.TreePending());
        EXPECT_NE(e.tvDOM.Items.size(), 0u);
        EXPECT_NE(e.SelectDOMElementByID("a"), -1);
    }
    // A smaller page gets its tree at once.
    editor.DeferTreeFrom = page.size() + 1;
    open(page);
    EXPECT_FALSE(editor.TreePending());
    EXPECT_NE(editor.SelectDOMElementByID("a"), -1);
}

TEST_F(DomTreeTest, NodeSaveWithAnUnchangedMemoDoesNothing) {
    const std::string page = "<html><body><p id=\"t\">same</p></body></html>";
    open(page);
    click("<p id=\"t\"");
    editor.sbSaveNodeModificationsClick();
    // Equality with the original bytes also shows that no save took place, since a write-back
    // would have added the byte-order mark and laid the page out anew.
    EXPECT_EQ(read(path), page);
}

TEST_F(DomTreeTest, BlankElementEmptiesAndCollapsesTheNodeMemo) {
    open("<html><body><p id=\"a\">x</p><div id=\"b\">  \n </div></body></html>");
    click("<p id=\"a\"");
    EXPECT_EQ(editor.MemoElementHeight, 120);
    click("<div id=\"b\"");
    // Content made of blanks and line breaks counts as empty. The hash is then an empty string and
    // not the digest of an empty text, and the memo shrinks from 120 to 2.
    EXPECT_EQ(element.text, "");
    EXPECT_EQ(editor.nodeHash, "");
    EXPECT_EQ(editor.MemoElementHeight, 2);
    // The root item holds no element: nothing changes.
    element.text = "kept";
    editor.tvDOM.Selected = 0;
    editor.tvDOMClick();
    EXPECT_EQ(element.text, "kept");
}

TEST_F(DomTreeTest, EditableSwitchWritesAndRemovesTheEditingAttributes) {
    open("<html><body><p id=\"a\">x</p><img id=\"i\" src=\"a.png\"></body></html>");
    // The switch is set before its handler runs, because the handler acts on the new state. It
    // also writes the page, so the file can be read straight afterwards.
    editor.swEditable = true;
    editor.swEditableClick();
    std::string saved = read(path);
    EXPECT_NE(saved.find("<p id=\"a\" contenteditable=\"true\" oninput=\"modIn(this);\">x</p>"), std::string::npos)
        << saved;
    // An image has no text to edit and gets none of the attributes.
    EXPECT_EQ(saved.find("<img id=\"i\" src=\"a.png\" contenteditable"), std::string::npos) << saved;
    EXPECT_EQ(editor.lblNavgation, "Navigation Disabled");
    EXPECT_TRUE(editor.tvDOM.Items[itemOf("<p ")].Expanded);
    editor.swEditable = false;
    editor.swEditableClick();
    saved = read(path);
    EXPECT_EQ(saved.find("contenteditable"), std::string::npos) << saved;
    EXPECT_EQ(saved.find("oninput"), std::string::npos) << saved;
    EXPECT_EQ(editor.lblNavgation, "Navigation Enabled ");
}

TEST_F(DomTreeTest, ElementsInsidePreAreListedAndAWriteBackKeepsThePreBytes) {
    // Line breaks, a tab, an entity and a bare closing bracket are all significant or easily
    // rewritten here, so any formatting inside the block would show up as a difference.
    const std::string pre = "<pre>\n<span class=\"k\">int</span> a = 1 &lt; 2;\t<span>&lt;html></span>\n</pre>";
    open("<html><body><div id=\"d\">" + pre + "</div></body></html>");
    int spans = 0;
    for (const auto &item : editor.tvDOM.Items)
        if (item.Text.rfind("<span", 0) == 0) {
            ++spans;
            // No id is generated for elements inside pre, because writing one would change the
            // bytes of the block.
            EXPECT_EQ(item.Text.find("id="), std::string::npos) << item.Text;
        }
    EXPECT_EQ(spans, 2);
    EXPECT_EQ(editor.tvDOM.Items[itemOf("<span class")].Parent, itemOf("<pre"));
    editor.swEditable = true;
    editor.swEditableClick();
    const std::string saved = read(path);
    // The first 5 characters, the opening tag, are left out of the comparison: that tag receives
    // an id and the editing attributes. Everything after it must be found unchanged.
    EXPECT_NE(saved.find(pre.substr(5)), std::string::npos) << saved;
    EXPECT_NE(saved.find("<pre id=\"qn"), std::string::npos) << saved;
}

TEST_F(DomTreeTest, SectionWriteBackPutsTheMarkerBeforeTheBodyContent) {
    open("<html><head><title>T</title></head><body><div id=\"a\">x</div></body></html>");
    editor.btnEditSectionClick();
    ASSERT_TRUE(editor.frmHTMLEdit);
    EXPECT_EQ(editor.lblNavgation, "Navigation Disabled");
    TfrmHTMLEditor &section = *editor.frmHTMLEdit;
    // The section editor works on the whole page as the code memo shows it, not only on the body.
    EXPECT_EQ(section.DocumentInnerHtml(), code.text);
    EXPECT_EQ(edits.back()->loads.back(), section.BrowserHtml());
    EXPECT_EQ(section.currentFileDir(), dir.string());
    // Plays the visual editor reporting the user's edit; the file changes only with the save that
    // follows.
    section.HtmlEditDocumentChanged("<div id=\"a\">y [[#field=a.b#]]</div>");
    section.sbSaveClick();
    // The marker, its line feed and carriage return, then the body's content as the body writes
    // it (indented one step). The editor's line list ends a line at a lone carriage return as
    // well, and the save ends every line with a line feed: the file holds two line feeds, the
    // bytes the editor itself would write, so the page is saved and unmodified at once.
    EXPECT_EQ(read(path), BOM + "<!--$$basepage$$-->\n\n  <div id=\"a\">y [[#field=a.b#]]</div>\n");
    EXPECT_EQ(editor.lblNavgation, "Navigation Enabled ");
    // The section's window is hidden and kept, whereas an element's window is closed after its
    // save.
    EXPECT_EQ(windowLog, (std::vector<std::string>{"show", "hide"}));
    EXPECT_EQ(editor.Circle1, StatusGreen);
}

TEST_F(DomTreeTest, SectionEditOfAFullPageAsksOnceNamingWhatLeavesTheFile) {
    // Holds one of everything the question can name for an HTML page: document type, html
    // attribute, head and trailing script. The two link elements are expected as a count, "2
    // link".
    const std::string page = "<!DOCTYPE html>\n<html lang=\"it\"><head><title>T</title><link rel=\"stylesheet\" "
                             "href=\"a.css\"><link rel=\"icon\" href=\"i.png\"><script src=\"h.js\"></script></head>"
                             "<body><p id=\"a\">x</p></body></html>\n<script>track();</script>\n";
    open(page);
    // Kept to show that a cancelled save leaves the code memo alone as well as the file.
    const std::string memo = code.text;
    editor.btnEditSectionClick();
    TfrmHTMLEditor &section = *editor.frmHTMLEdit;
    section.HtmlEditDocumentChanged("<p id=\"a\">y</p>");

    // Cancel: page, file and editor as they were.
    host.dialogs.answers = {mrCancel};
    section.sbSaveClick();
    ASSERT_EQ(host.dialogs.messages.size(), 1u);
    EXPECT_EQ(host.dialogs.messages[0],
              "Saving the section keeps only the content of the page's body: the document type, the attributes of "
              "<html>, the head (title, 2 link, script) and what follows the body will leave the file.\nSave the "
              "section?");
    EXPECT_EQ(read(path), page);
    EXPECT_EQ(code.text, memo);
    // After a cancel the window stays open with the edit in it, so the second save below needs no
    // new change.
    EXPECT_TRUE(section.Visible());
    EXPECT_EQ(windowLog, (std::vector<std::string>{"show"}));
    EXPECT_EQ(editor.lblNavgation, "Navigation Disabled");

    // OK: the body's content only.
    host.dialogs.answers = {mrOk};
    section.sbSaveClick();
    // One question for each of the two saves, so the earlier cancel is not remembered as an
    // answer.
    EXPECT_EQ(host.dialogs.messages.size(), 2u);
    std::string saved = read(path);
    EXPECT_EQ(saved.rfind(BOM + "<!--$$basepage$$-->", 0), 0u) << saved;
    EXPECT_NE(saved.find("<p id=\"a\">y</p>"), std::string::npos) << saved;
    for (const char *gone : {"DOCTYPE", "lang=", "<title>", "a.css", "h.js", "track"})
        EXPECT_EQ(saved.find(gone), std::string::npos) << gone << " in " << saved;
    EXPECT_FALSE(section.Visible());

    // The page is a section now: nothing more to lose, nothing asked.
    editor.btnEditSectionClick();
    // The reference taken at the first opening is still valid, because the page editor reuses its
    // one window object.
    section.HtmlEditDocumentChanged("<p id=\"a\">z</p>");
    section.sbSaveClick();
    // Still two: the file now holds only the body's content, so this save has nothing to announce.
    EXPECT_EQ(host.dialogs.messages.size(), 2u);
    EXPECT_NE(read(path).find("<p id=\"a\">z</p>"), std::string::npos) << read(path);
}

// PHP blocks and template tags that a section write-back drops are named as what they are, with
// their first characters, before the rest of what leaves.
struct QuestionCase {
    // Becomes the last part of the test's name, so it must be unique and made of letters and
    // digits only.
    const char *name;
    const char *page;
    const char *leaves; // between the question's colon and " will leave the file."
};

// Joins the tree fixture with a parameter, since the fixture itself is a plain one without
// parameters.
class SectionQuestionTest : public DomTreeTest, public ::testing::WithParamInterface<QuestionCase> {};

TEST_P(SectionQuestionTest, NamesPhpBlocksAndTemplateTagsThatLeaveTheFile) {
    const auto &c = GetParam();
    open(c.page, "page.php");
    const std::string before = read(path);
    editor.btnEditSectionClick();
    TfrmHTMLEditor &section = *editor.frmHTMLEdit;
    section.HtmlEditDocumentChanged("<p id=\"a\">y</p>");
    // Cancelling keeps the file as it was, so the test can look at the question alone.
    host.dialogs.answers = {mrCancel};
    section.sbSaveClick();
    ASSERT_EQ(host.dialogs.messages.size(), 1u);
    EXPECT_EQ(host.dialogs.messages[0], std::string("Saving the section keeps only the content of the page's body: ") +
                                            c.leaves + " will leave the file.\nSave the section?");
    EXPECT_EQ(read(path), before);
}

// PHP blocks and template tags come first, then the document type and the head with its elements.
// A long block is cut and ends in dots. With five blocks, three are quoted and the other two
// appear as "2 more PHP blocks". Line breaks inside a block are shown as single blanks, so the
// footer's three lines read as one. That last page writes no head of its own, and the question
// does not mention one, although the tree would list it.
INSTANTIATE_TEST_SUITE_P(
    Pages, SectionQuestionTest,
    ::testing::Values(
        QuestionCase{"AccessGuardBeforeTheDocumentType",
                     "<?php defined('BASEPATH') OR exit('No direct script access allowed'); ?>\n<!DOCTYPE html>\n"
                     "<html><head><meta charset=\"utf-8\"><title>T</title><style>p {}</style></head>"
                     "<body><p id=\"a\">x</p></body></html>\n",
                     "the PHP block <?php defined('BASEPATH') OR exit(..., the document type and the head (meta, "
                     "title, style)"},
        QuestionCase{"TemplateTagsInTheHead",
                     "<html><head><!--defaultParams=id=1--><title>[[#field=negozio.nome#]]</title></head>"
                     "<body><p id=\"a\">x</p></body></html>",
                     "the template tag <!--defaultParams=id=1-->, the template tag [[#field=negozio.nome#]] and the "
                     "head (title)"},
        QuestionCase{"ManyBlocksAreCounted",
                     "<?php a(); ?><?php b(); ?>\n<html><head><title><?php c(); ?></title><?php d(); ?>"
                     "<?php e(); ?></head><body><p id=\"a\">x</p></body></html>",
                     "the PHP block <?php a(); ?>, the PHP block <?php b(); ?>, the PHP block <?php c(); ?>, "
                     "2 more PHP blocks and the head (title)"},
        QuestionCase{"FooterAfterTheBody", "<html><body><p id=\"a\">x</p></body></html>\n<?php\n  get_footer();\n?>\n",
                     "the PHP block <?php get_footer(); ?>"}),
    [](const auto &info) { return std::string(info.param.name); });

struct SectionCase {
    const char *name;
    const char *page;
    const char *edited; // the body's content as the visual editor gives it back
    const char *file;   // after the byte-order mark
};

class SectionWriteBackTest : public DomTreeTest, public ::testing::WithParamInterface<SectionCase> {};

// The pages here have no document type, head or trailing content, so a section save loses nothing
// and must go through without a question.
TEST_P(SectionWriteBackTest, WritesTheBodyContentAsTheEditorWouldSaveIt) {
    const auto &c = GetParam();
    open(c.page);
    editor.btnEditSectionClick();
    TfrmHTMLEditor &section = *editor.frmHTMLEdit;
    section.HtmlEditDocumentChanged(c.edited);
    section.sbSaveClick();
    EXPECT_EQ(read(path), BOM + c.file);
    EXPECT_EQ(editor.Circle1, StatusGreen);
    // The text after the check is evaluated only when the check fails, which is when there is a
    // first message to show.
    EXPECT_TRUE(host.dialogs.messages.empty()) << host.dialogs.messages.front();
}

// Text that follows the marker starts at the margin, while a block element is indented by two
// blanks. A page that already carries a marker, in either form, does not get a second one. A body
// tag with attributes stays in the file, and its content is indented under it.
INSTANTIATE_TEST_SUITE_P(
    Pages, SectionWriteBackTest,
    ::testing::Values(
        // Text right after the marker's carriage return is still a line of its own.
        SectionCase{"InlineContent", "<html><body>hello <b>x</b></body></html>", "hello <b>y</b>",
                    "<!--$$basepage$$-->\n\nhello <b>y</b>\n"},
        // Only the exact "<body>" goes; a page with the other marker gets no comment marker.
        SectionCase{"BodyWithAttributesAndTheTagMarker",
                    "<html><body class=\"x\">[[#$$basepage$$#]]<p id=\"a\">x</p></body></html>",
                    "[[#$$basepage$$#]]<p id=\"a\">z</p>",
                    "<body class=\"x\">\n  [[#$$basepage$$#]]\n  <p id=\"a\">z</p>\n"},
        SectionCase{"CommentMarkerAlreadyThere", "<html><body><!--$$basepage$$--><p id=\"a\">x</p></body></html>",
                    "<!--$$basepage$$--><p id=\"a\">z</p>", "<!--$$basepage$$-->\n  <p id=\"a\">z</p>\n"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(DomTreeTest, ElementEditOfABlankElementFillsIt) {
    open("<html><body><p id=\"a\"></p></body></html>");
    click("<p id=\"a\"");
    editor.btnEditSingleElementClick();
    TfrmHTMLEditor &e = *editor.frmHTMLEdit;
    // An element without content must open as an empty document and still accept the new text,
    // although there was nothing to load.
    EXPECT_EQ(e.BodyInnerHtml(), "");
    e.HtmlEditDocumentChanged("new");
    e.sbSaveClick();
    EXPECT_NE(read(path).find("<p id=\"a\">new</p>"), std::string::npos) << read(path);
}

TEST_F(DomTreeTest, MessageSetsAnElementsContentWithoutTouchingTheFile) {
    const std::string page = "<html><body><p id=\"k\">old</p></body></html>";
    open(page);
    // A message has the form @id=content. It changes the document, the memo, the hash and the
    // selection, but the file waits for a save.
    editor.WebMessageReceived("@k=new <i>c</i>");
    EXPECT_EQ(editor.Edit1, "@k=new <i>c</i>");
    EXPECT_EQ(element.text, "new <i>c</i>");
    EXPECT_EQ(editor.nodeHash, Sha256Hex("new <i>c</i>"));
    EXPECT_EQ(editor.tvDOM.Items[editor.tvDOM.Selected].Text, "<p id=\"k\">");
    EXPECT_EQ(editor.Doc->InnerHtml(editor.Doc->FindById("k")), "new <i>c</i>");
    EXPECT_EQ(read(path), page);
    // No leading @, no equals sign, and an id the page does not have: each is shown in the message
    // field and otherwise ignored.
    for (const char *other : {"k=x", "@k", "@missing=x"}) {
        element.text = "same";
        editor.WebMessageReceived(other);
        EXPECT_EQ(editor.Edit1, other);
        EXPECT_EQ(element.text, "same") << other;
    }
}

TEST_F(DomTreeTest, ElementEditGoesToTheElementSelectedWhenItOpened) {
    open("<html><body><p id=\"a\">one</p><p id=\"b\">two</p></body></html>");
    click("<p id=\"a\"");
    editor.btnEditSingleElementClick();
    ASSERT_TRUE(editor.frmHTMLEdit);
    TfrmHTMLEditor &elementEditor = *editor.frmHTMLEdit;
    EXPECT_EQ(elementEditor.BodyInnerHtml(), "one");
    // The selection moves while the window is open. The save must still go to the element the
    // window was opened for, or the edit would overwrite paragraph b.
    click("<p id=\"b\"");
    elementEditor.HtmlEditDocumentChanged("<p>ONE</p>");
    elementEditor.sbSaveClick();
    const std::string saved = read(path);
    // The new child stands on a line of its own, three steps of two blanks deep: under html, body
    // and the paragraph.
    EXPECT_NE(saved.find("<p id=\"a\">\n      <p>ONE</p>"), std::string::npos) << saved;
    EXPECT_NE(saved.find("<p id=\"b\">two</p>"), std::string::npos) << saved;
    EXPECT_EQ(windowLog.back(), "close");
    // Another element edit and a section edit use the same window.
    editor.btnEditSingleElementClick();
    editor.btnEditSectionClick();
    // The section edit takes over the window made for the element edit, and the factory has
    // therefore run only once.
    EXPECT_EQ(editor.frmHTMLEdit.get(), &elementEditor);
    EXPECT_EQ(edits.size(), 1u);
}

TEST_F(DomTreeTest, ElementsAWriteBackBroughtInGetNoIdsUntilTheTreeIsRebuilt) {
    open("<html><body><div id=\"d\">x</div><p id=\"q\">y</p></body></html>");
    click("<div id=\"d\"");
    // The div and the paragraph have ids of their own, so this span is the only element that could
    // be given a generated one.
    element.text = "<span>new</span>";
    editor.sbSaveNodeModificationsClick();
    click("<p id=\"q\"");
    element.text = "z";
    // The second save is the point of the test: it writes the whole page again, now with the span
    // in it.
    editor.sbSaveNodeModificationsClick();
    const std::string saved = read(path);
    EXPECT_NE(saved.find("<span>new</span>"), std::string::npos) << saved;
    // Looks for the opening quote of an attribute followed by the generated prefix, so ordinary
    // text with these letters would not match.
    EXPECT_EQ(saved.find("\"qn"), std::string::npos) << saved;
}

TEST_F(DomTreeTest, NodeSaveSwitchingEditingOffKeepsTheAttributesForTheNextWriteBack) {
    open("<html><body><div id=\"d\">x</div><p id=\"q\">y</p></body></html>");
    editor.swEditable = true;
    editor.swEditableClick();
    click("<div id=\"d\"");
    element.text = "one";
    editor.sbSaveNodeModificationsClick();
    // The node save sets the switch back without running its handler's removal, so the attributes
    // remain in the document.
    EXPECT_FALSE(editor.swEditable);
    click("<p id=\"q\"");
    element.text = "two";
    editor.sbSaveNodeModificationsClick();
    const std::string saved = read(path);
    // Both elements still carry the attributes, also the one saved after the switch went off.
    // Taking them out is the work of the switch's own handler.
    for (const char *written : {"<div id=\"d\" contenteditable=\"true\" oninput=\"modIn(this);\">one</div>",
                                "<p id=\"q\" contenteditable=\"true\" oninput=\"modIn(this);\">two</p>"})
        EXPECT_NE(saved.find(written), std::string::npos) << saved;
}

TEST_F(DomTreeTest, MessagesThroughTheBridgeShowInTheMessageField) {
    open("<html><body><p id=\"k\">old</p></body></html>");
    for (const char *message : {"@k=new", "plain"}) {
        // The bridge object passes the text on as a page message: the first one sets the
        // paragraph's content, the second has no @ and only appears in the field.
        editor.o.SetObjectMessage(message);
        EXPECT_EQ(editor.Edit1, message);
    }
    // The later plain message did not disturb the content set by the first.
    EXPECT_EQ(element.text, "new");
}

} // namespace
} // namespace qn
