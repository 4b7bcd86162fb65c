// The visual HTML editor on a real web view, and the source editor's document tree with the
// dataset-field dialog filled from the fake cloud; screenshots of both are kept.

#include "cloud/qnConnection.h"
#include "editors/uAddImageForm.h"
#include "editors/uFrmEditSingleFile.h"
#include "editors/views/EditorViews.h"
#include "editors/views/HTMLEditorViews.h"
#include "platform/files/FileIO.h"
#include "tests/ScriptedDialogs.h"
#include "tests/fake_cloud/FakeCloud.h"
#include "tests/gui/EditorTabSupport.h"
#include "tests/gui/GuiSupport.h"

#include <gdkmm/pixbuf.h>
#include <glibmm/main.h>
#include <gtest/gtest.h>
#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/dialog.h>
#include <gtkmm/notebook.h>
#include <gtkmm/popover.h>
#include <gtkmm/textview.h>
#include <gtkmm/treeview.h>
#include <gtkmm/window.h>
#include <gtksourceview/gtksource.h>

namespace qn {
namespace {

using namespace guitest;

class Host : public IEditorHost {
  public:
    ScriptedDialogs dialogs;
    TQnConnection *conn = nullptr;
    void openEditor(const std::string &) override {}
    std::string EditorCurrentFolder() const override { return ""; }
    bool PublishEnabled() const override { return false; }
    unsigned PreviewPort() const override { return 0; }
    void sbRefreshFolderClick() override {}
    IDialogs &EditorDialogs() override { return dialogs; }
    TQnConnection *EditorConnection() override { return conn; }
};

// How many pixels of the capture are red (the image, also under the tint of the cursor block).
int redPixels(const Screenshot &shot) {
    int count = 0;
    const int n = shot.pixbuf->get_n_channels(), stride = shot.pixbuf->get_rowstride();
    const guint8 *px = shot.pixbuf->get_pixels();
    for (int y = 0; y < shot.pixbuf->get_height(); ++y)
        for (int x = 0; x < shot.pixbuf->get_width(); ++x) {
            const guint8 *p = px + y * stride + x * n;
            if (p[0] > 180 && p[1] < 90 && p[2] < 90)
                ++count;
        }
    return count;
}

class HTMLEditorGuiTest : public GuiFixture {
  protected:
    // The visual editor in its window, shown with its first page loaded.
    void showEditor(const std::string &pageDir = {}) {
        form.Dialogs = &dialogs;
        AttachHTMLEditorView(form, dialogs);
        view = dynamic_cast<TfrmHTMLEditorView *>(form.View.get());
        ASSERT_NE(view, nullptr);
        app->add_window(view->window());
        if (!pageDir.empty())
            form.SetcurrentFileDir(pageDir);
        form.Show();
        ASSERT_TRUE(pumpUntil([&] { return view->LoadsFinished() > 0; }));
    }
    void closeEditor() {
        form.Hide();
        app->remove_window(view->window());
        gtk::ProcessMessages();
    }
    ScriptedDialogs dialogs;
    TfrmHTMLEditor form;
    TfrmHTMLEditorView *view = nullptr;
};

TEST_F(HTMLEditorGuiTest, CodeTabBoldAndAnImageFromTheImageFolder) {
    const std::string pageDir = dir + "/it/shop";
    std::filesystem::create_directories(pageDir);
    const std::string photo = dir + "/photo.png";
    auto red = Gdk::Pixbuf::create(Gdk::COLORSPACE_RGB, false, 8, 160, 100);
    red->fill(0xff0000ff);
    red->save(photo, "png");

    showEditor(pageDir);
    if (HasFatalFailure())
        return;

    // Typed in Code, shown in the editor after the switch.
    view->SelectTab(1);
    EXPECT_EQ(form.ActiveTab, TfrmHTMLEditor::tbCode);
    view->memoCode().set_text("<p>abc</p>");
    const unsigned loads = view->LoadsFinished();
    view->SelectTab(0);
    EXPECT_EQ(form.ActiveTab, TfrmHTMLEditor::tbEditor);
    ASSERT_TRUE(pumpUntil([&] { return view->LoadsFinished() > loads; }));
    // What the page itself now holds, as its script reports it.
    view->webView().run_script("qnEdit.selectAll();");
    ASSERT_TRUE(pumpUntil([&] { return !form.CursorBlocks.empty(); }));
    ASSERT_TRUE(pumpUntil([&] { return form.BodyInnerHtml() == "<p>abc</p>"; })) << form.BodyInnerHtml();

    // Bold on a selection.
    view->Exec("bold");
    ASSERT_TRUE(pumpUntil([&] { return form.BodyInnerHtml().find("<b>abc</b>") != std::string::npos; }))
        << form.BodyInnerHtml();

    // An image chosen from a file: copied beside the page and shown from there.
    TAddImageForm image;
    image.FileNameEdit = photo;
    const std::string address = form.ImageAddress(image);
    EXPECT_EQ(address, "img/photo.png");
    EXPECT_TRUE(FileExists(pageDir + "/img/photo.png"));
    view->webView().run_script("getSelection().collapseToEnd();");
    form.HtmlEdit->InsertImage(address, 0, 0, "");
    ASSERT_TRUE(pumpUntil([&] {
        return form.BodyInnerHtml().find("<img src=\"img/photo.png\">") != std::string::npos;
    })) << form.BodyInnerHtml();
    Screenshot shot;
    pumpUntil(
        [&] {
            shot = captureWhenPainted(view->window());
            return shot.pixbuf && redPixels(shot) > 160 * 100 / 2;
        },
        800);
    ASSERT_TRUE(shot.pixbuf);
    saveArtifact(shot, "visual-editor.png");
    EXPECT_GT(redPixels(shot), 160 * 100 / 2);

    // The Code tab shows the page's own text of it.
    view->SelectTab(1);
    EXPECT_NE(form.memoCode.find("<b>abc<img src=\"img/photo.png\"></b>"), std::string::npos) << form.memoCode;
    EXPECT_EQ(view->memoCode().text(), form.memoCode);
    closeEditor();
}

TEST_F(HTMLEditorGuiTest, BackgroundGoesOnTheChosenEnclosingBlockAfterItsOwnStyle) {
    showEditor();
    if (HasFatalFailure())
        return;
    const unsigned loads = view->LoadsFinished();
    form.SetDocumentInnerHtml("<div style=\"color: red\"><p>abc</p></div>");
    ASSERT_TRUE(pumpUntil([&] { return view->LoadsFinished() > loads; }));
    view->webView().run_script("var r = document.createRange(); r.setStart(document.querySelector('p').firstChild, 1);"
                               "getSelection().removeAllRanges(); getSelection().addRange(r);");
    ASSERT_TRUE(pumpUntil([&] { return form.CursorBlocks == std::vector<std::string>{"p", "div", "body"}; }));
    // The second entry: the parent of the block that holds the cursor.
    form.HtmlEdit->SetBackground(1, "img/a.png");
    ASSERT_TRUE(pumpUntil([&] {
        return form.BodyInnerHtml() == "<div style=\"color: red;background-image: url('img/a.png');\"><p>abc</p></div>";
    })) << form.BodyInnerHtml();
    closeEditor();
}

TEST_F(HTMLEditorGuiTest, CodeTabHighlightingAndTheSelectionToolBar) {
    showEditor();
    if (HasFatalFailure())
        return;

    // The Code tab: single-quoted text in white, no template-tag style, the source editor's
    // word lists and comments; tabs 4 wide and no tinted active line.
    auto &memo = view->memoCode();
    memo.set_text("<p class='x' title=\"t\">[[#field=a.b#]]<Table></p>\n<!-- c [[#x#]] -->");
    memo.ensure_highlighted();
    EXPECT_EQ(coloursAt(memo, "'x'", 1), "#FFFFFF");
    EXPECT_EQ(coloursAt(memo, "\"t\"", 1), "#0000FF");
    EXPECT_EQ(coloursAt(memo, "<p", 1), "#000080");
    EXPECT_EQ(coloursAt(memo, "<Table", 1), "#808000");
    EXPECT_EQ(coloursAt(memo, "</p"), "#008080");
    EXPECT_EQ(coloursAt(memo, "c [[#x"), "#C0C0C0");
    EXPECT_EQ(coloursAt(memo, "[[#x", 3), "#C0C0C0");
    const int tag = static_cast<int>(memo.text().find("[[#field"));
    EXPECT_FALSE(templateStyledAt(memo, tag + 4));
    EXPECT_EQ(coloursAt(memo, "field="), "");
    auto *source = GTK_SOURCE_VIEW(memo.text_view().gobj());
    EXPECT_EQ(gtk_source_view_get_tab_width(source), 4u);
    EXPECT_FALSE(gtk_source_view_get_highlight_current_line(source));

    // A selection in the visual view brings the tool bar; its buttons edit the selection.
    form.SetDocumentInnerHtml("<p>abc</p>");
    const unsigned loads = view->LoadsFinished();
    ASSERT_TRUE(pumpUntil([&] { return view->LoadsFinished() > loads; }));
    Gtk::Popover &bar = view->selectionToolBar();
    EXPECT_FALSE(bar.get_visible());
    view->webView().run_script("qnEdit.selectAll();");
    ASSERT_TRUE(pumpUntil([&] { return bar.get_visible(); }));
    Gtk::Button *bold = nullptr;
    auto *box = dynamic_cast<Gtk::Box *>(bar.get_child());
    ASSERT_NE(box, nullptr);
    for (auto *child : box->get_children())
        if (child->get_name() == "selection-bold")
            bold = dynamic_cast<Gtk::Button *>(child);
    ASSERT_NE(bold, nullptr);
    bold->clicked();
    ASSERT_TRUE(pumpUntil([&] { return form.BodyInnerHtml().find("<b>abc</b>") != std::string::npos; }))
        << form.BodyInnerHtml();
    view->webView().run_script("getSelection().collapseToEnd();");
    ASSERT_TRUE(pumpUntil([&] { return !bar.get_visible(); }));
    closeEditor();
}

TEST_F(HTMLEditorGuiTest, DocumentTreeAndTheDatasetDialogFromTheCloud) {
    test::FakeCloud cloud;
    cloud.addAccount(test::FakeAccount::demo());
    cloud.addNamedQuery({"1000", "prodotti", {{"id", "Int32", 0}, {"nome", "WideString", 100}}, {}});
    cloud.setNamedQueryParams("prodotti", {{"lang", "WideString", 2}});
    cloud.addNamedQuery({"1000", "articoli", {{"nome", "WideString", 100}}, {}});
    cloud.start();
    TQnConnection conn;
    conn.applyConnParams(TConnectionParam{cloud.baseUrl(), "1000", "demo", "demo", "", 30000, 30000, ""});
    conn.Open();

    const std::string page = dir + "/it/index.html";
    WriteFileAtomic(page, "<html><body><div><p>t</p></div><span id=\"k\">s</span></body></html>\n");
    Host host;
    host.conn = &conn;
    TfrmEditSingleFile form;
    form.Host = &host;
    Gtk::Window window;
    window.set_default_size(1100, 600);
    Gtk::Box box(Gtk::ORIENTATION_VERTICAL);
    window.add(box);
    box.show();
    app->add_window(window);
    {
        TfrmEditSingleFileView view(form);
        view.EmbeddInto(box);
        form.SetFileName(page);
        window.show();
        auto *tree = findById<Gtk::TreeView>(box, "tvDOM");
        ASSERT_NE(tree, nullptr);
        tree->expand_all();
        // The root, html, head (HTML's tree always has one), body, div and span.
        ASSERT_EQ(form.tvDOM.Items.size(), 7u);
        EXPECT_EQ(form.tvDOM.Items[6].Text, "<span id=\"k\">");

        // The field command: the dialog lists the catalogue and describes the first query.
        std::string names;
        auto *pane = findById<Gtk::Notebook>(box, "tabEditor");
        ASSERT_NE(pane, nullptr);
        pane->set_current_page(2);
        Screenshot dialogShot, windowShot;
        bool shown = false;
        auto *domPane = dynamic_cast<TDomPaneView *>(form.Snippets);
        ASSERT_NE(domPane, nullptr);
        domPane->OnDialogShown = [&](Gtk::Window &dialog) {
            shown = true;
            Glib::signal_timeout().connect_once(
                [&] {
                    dialogShot = captureWhenPainted(dialog);
                    static_cast<Gtk::Dialog &>(dialog).response(Gtk::RESPONSE_OK);
                },
                300);
        };
        findById<Gtk::Button>(box, "btnAddDataSet")->clicked();
        EXPECT_TRUE(shown);
        EXPECT_TRUE(host.dialogs.messages.empty()) << host.dialogs.messages.front();
        ASSERT_TRUE(dialogShot.pixbuf);
        saveArtifact(dialogShot, "dataset-field-dialog.png");
        EXPECT_TRUE(dialogShot.showsContent());
        EXPECT_NE(view.MemoCode().text().find("[[#field=articoli.nome#]]"), std::string::npos);

        pane->set_current_page(0);
        tree->expand_all();
        windowShot = captureWhenPainted(window);
        ASSERT_TRUE(windowShot.pixbuf);
        saveArtifact(windowShot, "document-tree.png");
        EXPECT_TRUE(windowShot.showsContent());
    }
    window.hide();
    app->remove_window(window);
    gtk::ProcessMessages();
}

// A page with what a browser does not hand back as written: body scripts (one holding a
// template tag), a script template, comment tags before the content, a tag in an address and one
// in a textarea, pre text starting with a tab, an escaped "<" in code, a textarea starting with
// a line feed and a bare boolean attribute.
const std::string FixturePage =
    "<!DOCTYPE html>\n"
    "<html lang=\"it\">\n"
    "<head>\n"
    "<title><!--field=negozio.nome--> - Nordic Shop</title>\n"
    "<link rel=\"stylesheet\" href=\"css/site.css\">\n"
    "<script src=\"js/head.js\"></script>\n"
    "</head>\n"
    "<body>\n"
    "<!--defaultParams=id=1-->\n"
    "<!-- page comment -->\n"
    "<div id=\"main\">\n"
    "<h1 id=\"title\">Old title</h1>\n"
    "<script>var n = 1; if (n < 2 && n > 0) { track(\"[[#field=prodotti.id#]]\"); }</script>\n"
    "<script type=\"text/html\" id=\"tpl\"><li class=\"item\">{{name}}</li></script>\n"
    "<p id=\"link\"><a href=\"/<!--main=web_alias-->/index.html\">Home</a> &copy; 2024</p>\n"
    "<form id=\"f\"><textarea name=\"t\">\nfirst line <!--field=a.b--> &lt;b></textarea>"
    "<input name=\"q\" required></form>\n"
    "<pre id=\"code\">\tindented first line\nsecond &amp; line</pre>\n"
    "<pre><code>&lt;html></code></pre>\n"
    "<p id=\"blank\">x<span>  lead</span></p>\n"
    "<script src=\"js/tail.js\"></script>\n"
    "</div>\n"
    "</body>\n"
    "</html>\n";

// The parts of the fixture's body that must reach the file byte for byte.
const std::vector<std::string> ProtectedParts = {
    "<!--defaultParams=id=1-->",
    "<!-- page comment -->",
    "<script>var n = 1; if (n < 2 && n > 0) { track(\"[[#field=prodotti.id#]]\"); }</script>",
    "<script type=\"text/html\" id=\"tpl\"><li class=\"item\">{{name}}</li></script>",
    "href=\"/<!--main=web_alias-->/index.html\"",
    " &copy; 2024",
    "<textarea name=\"t\">\nfirst line <!--field=a.b--> &lt;b></textarea>",
    "<input name=\"q\" required>",
    "<pre id=\"code\">\tindented first line\nsecond &amp; line</pre>",
    // Start tags of elements that receive generated ids aside.
    "><code>&lt;html></code></pre>",
    ">  lead</span>",
    "<script src=\"js/tail.js\"></script>",
};

class VisualEditWriteBackTest : public GuiFixture {
  protected:
    void SetUp() override {
        GuiFixture::SetUp();
        if (IsSkipped())
            return;
        page = dir + "/it/index.html";
        std::filesystem::create_directories(dir + "/it");
        WriteFileAtomic(page, initialPage());
        form.Host = &host;
        // Built once the application, and so the display, is there.
        makeTabWindow(app, 1100, 600, window, box);
        view = std::make_unique<TfrmEditSingleFileView>(form);
        view->EmbeddInto(*box);
        form.SetFileName(page);
        window->show();
    }
    void TearDown() override {
        closeTabWindow(app, editorView, view, window);
        GuiFixture::TearDown();
    }
    virtual std::string initialPage() const { return FixturePage; }
    // The visual editor the command opened, once its page is loaded (after `loads` loads).
    TfrmHTMLEditor &openedEditor(unsigned loads = 0) {
        EXPECT_TRUE(form.frmHTMLEdit);
        auto *opened = dynamic_cast<TfrmHTMLEditorView *>(form.frmHTMLEdit->View.get());
        EXPECT_NE(opened, nullptr);
        if (opened != editorView)
            app->add_window(opened->window());
        editorView = opened;
        EXPECT_TRUE(pumpUntil([&] { return editorView->LoadsFinished() > loads; }));
        return *form.frmHTMLEdit;
    }
    // The element edit of the tree item labelled `label`, once the editor shows its content; null
    // after a failure.
    TfrmHTMLEditor *openElementEdit(const std::string &label) {
        form.tvDOM.Selected = itemOf(label);
        EXPECT_GE(form.tvDOM.Selected, 0) << label;
        if (form.tvDOM.Selected < 0)
            return nullptr;
        form.tvDOMClick();
        const std::string inner = form.MemoElement->Text();
        const unsigned loads = editorView ? editorView->LoadsFinished() : 0;
        form.btnEditSingleElementClick();
        TfrmHTMLEditor &editor = openedEditor(loads);
        EXPECT_TRUE(pumpUntil([&] { return editor.memoCode == inner; })) << editor.memoCode;
        return HasFailure() ? nullptr : &editor;
    }
    int itemOf(const std::string &label) const {
        for (std::size_t i = 0; i < form.tvDOM.Items.size(); ++i)
            if (form.tvDOM.Items[i].Text == label)
                return static_cast<int>(i);
        return -1;
    }
    // The heading's text changed in the page, as typing it would.
    void retitle(TfrmHTMLEditor &editor) {
        editorView->webView().run_script("document.querySelector('h1').firstChild.data = 'New title';");
        EXPECT_TRUE(pumpUntil([&] { return editor.BodyInnerHtml().find("New title") != std::string::npos; }))
            << editor.BodyInnerHtml();
    }
    void expectProtectedPartsIn(const std::string &saved) {
        for (const auto &part : ProtectedParts)
            EXPECT_NE(saved.find(part), std::string::npos) << part << "\n--- in ---\n" << saved;
        EXPECT_NE(saved.find("<h1 id=\"title\">New title</h1>"), std::string::npos) << saved;
        EXPECT_EQ(saved.find("Old title"), std::string::npos) << saved;
        EXPECT_EQ(saved.find("data-qnv"), std::string::npos) << saved;
        EXPECT_EQ(saved.find("qn-tag"), std::string::npos) << saved;
    }
    Host host;
    TfrmEditSingleFile form;
    std::unique_ptr<Gtk::Window> window;
    std::unique_ptr<Gtk::Box> box;
    std::unique_ptr<TfrmEditSingleFileView> view;
    TfrmHTMLEditorView *editorView = nullptr;
    std::string page;
};

TEST_F(VisualEditWriteBackTest, SectionEditKeepsEveryProtectedPartOfTheBody) {
    form.btnEditSectionClick();
    TfrmHTMLEditor &editor = openedEditor();
    if (HasFailure())
        return;
    // Untouched, the page comes back from the browser as it was written.
    ASSERT_TRUE(pumpUntil([&] { return editor.memoCode == FixturePage; })) << editor.memoCode;
    retitle(editor);
    // The page's head would leave the file: asked first, and Cancel changes nothing.
    host.dialogs.answers = {mrCancel};
    editor.sbSaveClick();
    ASSERT_EQ(host.dialogs.messages.size(), 1u);
    EXPECT_NE(host.dialogs.messages[0].find("the head (title, link, script)"), std::string::npos)
        << host.dialogs.messages[0];
    EXPECT_EQ(ReadFileBytes(page), FixturePage);
    EXPECT_EQ(view->MemoCode().text(), FixturePage);
    EXPECT_TRUE(editor.Visible());
    EXPECT_TRUE(editorView->window().get_visible());

    host.dialogs.answers = {mrOk};
    editor.sbSaveClick();
    EXPECT_EQ(host.dialogs.messages.size(), 2u);
    const std::string saved = ReadFileBytes(page);
    expectProtectedPartsIn(saved);
    EXPECT_NE(saved.find("<!--$$basepage$$-->"), std::string::npos) << saved;
    EXPECT_FALSE(editor.Visible());
}

TEST_F(VisualEditWriteBackTest, ElementEditKeepsEveryProtectedPartOfTheElement) {
    TfrmHTMLEditor *opened = openElementEdit("<div id=\"main\">");
    if (!opened)
        return;
    TfrmHTMLEditor &editor = *opened;
    retitle(editor);
    // Text changed right beside a tag in an address and an entity: both stay as written.
    editorView->webView().run_script("document.querySelector('a').firstChild.data = 'Start';");
    ASSERT_TRUE(pumpUntil([&] { return editor.BodyInnerHtml().find(">Start</a>") != std::string::npos; }))
        << editor.BodyInnerHtml();
    EXPECT_NE(editor.BodyInnerHtml().find(">Start</a> &copy; 2024"), std::string::npos) << editor.BodyInnerHtml();
    editor.sbSaveClick();
    const std::string saved = ReadFileBytes(page);
    expectProtectedPartsIn(saved);
    // The whole page is written: its head stays.
    EXPECT_NE(saved.find("<title><!--field=negozio.nome--> - Nordic Shop</title>"), std::string::npos) << saved;
    EXPECT_NE(saved.find("<script src=\"js/head.js\"></script>"), std::string::npos) << saved;
    EXPECT_TRUE(host.dialogs.messages.empty());
}

TEST_F(VisualEditWriteBackTest, TitleElementEditKeepsTheTagItStartsWith) {
    form.tvDOM.Selected = itemOf("<title>");
    ASSERT_GE(form.tvDOM.Selected, 0);
    form.tvDOMClick();
    form.btnEditSingleElementClick();
    TfrmHTMLEditor &editor = openedEditor();
    if (HasFailure())
        return;
    ASSERT_TRUE(pumpUntil([&] { return editor.memoCode == "<!--field=negozio.nome--> - Nordic Shop"; }))
        << editor.memoCode;
    editorView->webView().run_script("document.body.lastChild.data = ' - Nordic Store';");
    ASSERT_TRUE(pumpUntil([&] { return editor.BodyInnerHtml().find("Store") != std::string::npos; }));
    editor.sbSaveClick();
    const std::string saved = ReadFileBytes(page);
    EXPECT_NE(saved.find("<title><!--field=negozio.nome--> - Nordic Store</title>"), std::string::npos) << saved;
}

// A content page: comment tags and blank text before its first element, no head to lose.
const std::string ContentPage = "\n  <!--defaultParams=id=1-->\n<!-- first -->\n<!-- second -->\n"
                                "<pre>\tcode line\n</pre>\n<h1 id=\"title\">Old title</h1>\n";

class ContentPageWriteBackTest : public VisualEditWriteBackTest {
  protected:
    std::string initialPage() const override { return ContentPage; }
};

TEST_F(ContentPageWriteBackTest, SectionEditKeepsTheLeadingCommentTagsWithoutAsking) {
    form.btnEditSectionClick();
    TfrmHTMLEditor &editor = openedEditor();
    if (HasFailure())
        return;
    ASSERT_TRUE(pumpUntil([&] { return editor.memoCode == ContentPage; })) << editor.memoCode;
    retitle(editor);
    editor.sbSaveClick();
    EXPECT_TRUE(host.dialogs.messages.empty()) << host.dialogs.messages.front();
    const std::string saved = ReadFileBytes(page);
    for (const char *part : {"<!--defaultParams=id=1-->", "<!-- first -->", "<!-- second -->",
                             "<pre>\tcode line\n</pre>", ">New title</h1>"})
        EXPECT_NE(saved.find(part), std::string::npos) << part << "\n--- in ---\n" << saved;
}

// An end tag without a name, which a browser reads as a comment up to ">", hiding the textarea.
const std::string NamelessEndTagPage =
    "<h1 id=\"title\">Old title</h1>a </ b <textarea>\n<link x\" y</textarea><p>c</p>";

class NamelessEndTagWriteBackTest : public VisualEditWriteBackTest {
  protected:
    std::string initialPage() const override { return NamelessEndTagPage; }
};

TEST_F(NamelessEndTagWriteBackTest, SectionEditKeepsTheCommentAndWhatFollowsIt) {
    form.btnEditSectionClick();
    TfrmHTMLEditor &editor = openedEditor();
    if (HasFailure())
        return;
    ASSERT_TRUE(pumpUntil([&] { return editor.memoCode == NamelessEndTagPage; })) << editor.memoCode;
    retitle(editor);
    std::string expected = NamelessEndTagPage;
    expected.replace(expected.find("Old title"), 9, "New title");
    EXPECT_TRUE(pumpUntil([&] { return editor.memoCode == expected; })) << editor.memoCode;
}

// Pages whose protected parts a browser would move, escape or rewrite once its view writes them
// back: each is edited once as a whole section and once as the element that holds them, with a
// text changed beside them, and every part stays as written where it stood.
struct FidelityCase {
    const char *name;
    const char *page;
    // The element the element edit opens on.
    const char *element;
    // Parts that must stand in the saved page in this order, each byte for byte.
    std::vector<std::vector<std::string>> inOrder;
};

const FidelityCase FidelityCases[] = {
    // Text the browser moves out of a table reorders what it writes back.
    {"CommentTagInATextarea",
     "<div id=\"box\">\n<h2>Old title</h2>\n<table><tr><td>a</td></tr>Total</table>\n"
     "<p id=\"f\">Note: <textarea id=\"t\" cols=\"30\" rows=\"5\" ><!--field=x--></textarea></p>\n</div>\n",
     "<div id=\"box\">",
     {{"<p id=\"f\">", "Note:", "<textarea id=\"t\" cols=\"30\" rows=\"5\" ><!--field=x--></textarea>", "</p>"}}},
    {"LoopAndFieldTagsInTablesAndASelect",
     "<div id=\"box\">\n<h2>Old title</h2>\n"
     "<table id=\"list\">\n<tr><th>Name</th></tr>\n[[#loop=o&template=\"row.html\"#]]\n<tr><td>total</td></tr>\n"
     "</table>\n"
     "<table id=\"one\"><tbody>[[#loop=o&template=\"r.html\"#]]</tbody></table>\n"
     "<table id=\"row\"><tr>[[#field=o.id#]]<td>x</td></tr></table>\n"
     "<select name=\"s\"><option>o</option>[[#loop=o&templateHTML=\"<option>{{#field=o.n#}}</option>\"#]]"
     "</select>\n</div>\n",
     "<div id=\"box\">",
     {{"<table id=\"list\">", "<th>Name</th>", "</tr>", "[[#loop=o&template=\"row.html\"#]]", "<tr>", "<td>total</td>",
       "</table>"},
      {"<table id=\"one\">", "<tbody>[[#loop=o&template=\"r.html\"#]]</tbody>", "</table>"},
      {"<table id=\"row\">", "<tr>", "[[#field=o.id#]]", "<td>x</td>", "</table>"},
      {"<select name=\"s\">", "<option>o</option>", "[[#loop=o&templateHTML=\"<option>{{#field=o.n#}}</option>\"#]]",
       "</select>"}}},
    {"AttributeNamesWithCapitals",
     "<div id=\"box\">\n<h2>Old title</h2>\n<a [routerLink]=\"['/x']\" class=\"c\">Link</a>\n"
     "<ul><li *ngFor=\"let x of xs\" (onToggle)=\"t()\" [(ngModel)]=\"m\" [formControl]=\"fc\">{{x}}</li></ul>\n"
     "</div>\n",
     "<div id=\"box\">",
     {{"<a [routerLink]=\"['/x']\" class=\"c\"", ">Link</a>"},
      {"<li *ngFor=\"let x of xs\" (onToggle)=\"t()\" [(ngModel)]=\"m\" [formControl]=\"fc\"", ">{{x}}</li>"}}},
};

class FidelityWriteBackTest : public VisualEditWriteBackTest, public ::testing::WithParamInterface<FidelityCase> {
  protected:
    std::string initialPage() const override { return GetParam().page; }
    void retitleHeading(TfrmHTMLEditor &editor) {
        editorView->webView().run_script("document.querySelector('h2').firstChild.data = 'New title';");
        EXPECT_TRUE(pumpUntil([&] { return editor.BodyInnerHtml().find("New title") != std::string::npos; }))
            << editor.BodyInnerHtml();
    }
    void expectKeptInPlace() {
        const std::string saved = ReadFileBytes(page);
        EXPECT_NE(saved.find(">New title</h2>"), std::string::npos) << saved;
        for (const auto &parts : GetParam().inOrder) {
            std::size_t at = 0;
            for (const auto &part : parts) {
                const auto found = saved.find(part, at);
                EXPECT_NE(found, std::string::npos) << part << "\n--- after " << at << " in ---\n" << saved;
                if (found == std::string::npos)
                    break;
                at = found + part.size();
            }
        }
    }
};

TEST_P(FidelityWriteBackTest, SectionEditKeepsEveryPartWhereItStands) {
    form.btnEditSectionClick();
    TfrmHTMLEditor &editor = openedEditor();
    if (HasFailure())
        return;
    ASSERT_TRUE(pumpUntil([&] { return editor.memoCode == GetParam().page; })) << editor.memoCode;
    retitleHeading(editor);
    editor.sbSaveClick();
    EXPECT_TRUE(host.dialogs.messages.empty()) << host.dialogs.messages.front();
    expectKeptInPlace();
}

TEST_P(FidelityWriteBackTest, ElementEditKeepsEveryPartWhereItStands) {
    TfrmHTMLEditor *editor = openElementEdit(GetParam().element);
    if (!editor)
        return;
    retitleHeading(*editor);
    editor->sbSaveClick();
    expectKeptInPlace();
}

INSTANTIATE_TEST_SUITE_P(Pages, FidelityWriteBackTest, ::testing::ValuesIn(FidelityCases),
                         [](const auto &info) { return std::string(info.param.name); });

// Table parts edited as elements: their content holds rows and cells, which a browser keeps only
// inside a table of the same kind. One cell's text is typed anew; every row and cell comes back
// as a row and a cell, and what the user did not touch as written.
const std::string TablePage =
    "<h2>Prices</h2>\n"
    "<table id=\"prices\" class=\"grid\">\n<caption>List</caption>\n<tr><th>Name</th><th>Price</th></tr>\n"
    "<tr class='r'><td>Tea</td><td>3 &euro;</td></tr>\n[[#loop=o&template=\"row.html\"#]]\n</table>\n"
    "<table id=\"stock\"><tbody id=\"items\">\n<tr><td>Tea</td><td><!--field=o.qty--></td></tr>\n"
    "<tr><td>Coffee</td><td>5</td></tr>\n</tbody></table>\n"
    "<table id=\"total\"><tr id=\"sum\"><td>Tea</td><td>[[#field=o.total#]]</td><td>&nbsp;</td></tr></table>\n";

struct TablePartCase {
    const char *name;
    // The element the element edit opens on.
    const char *element;
    // Parts that must stand in the saved page in this order, each byte for byte.
    std::vector<std::string> inOrder;
};

const TablePartCase TablePartCases[] = {
    {"Table",
     "<table id=\"prices\" class=\"grid\">",
     {"<table id=\"prices\" class=\"grid\">", "<caption>List</caption>", "<tr>", "<th>Name</th>", "<th>Price</th>",
      "</tr>", "<tr class='r'>", "<td>Green tea</td>", "<td>3 &euro;</td>", "</tr>",
      "[[#loop=o&template=\"row.html\"#]]", "</table>", "<table id=\"stock\">"}},
    {"Tbody",
     "<tbody id=\"items\">",
     {"<tbody id=\"items\">", "<tr>", "<td>Green tea</td>", "<td><!--field=o.qty--></td>", "</tr>", "<tr>",
      "<td>Coffee</td>", "<td>5</td>", "</tr>", "</tbody>", "</table>", "<table id=\"total\">"}},
    {"Tr",
     "<tr id=\"sum\">",
     {"<tr id=\"sum\">", "<td>Green tea</td>", "<td>[[#field=o.total#]]</td>", "<td>&nbsp;</td>", "</tr>", "</table>"}},
};

// How many times `part` stands in `text`.
std::size_t countOf(const std::string &text, const std::string &part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

class TablePartWriteBackTest : public VisualEditWriteBackTest, public ::testing::WithParamInterface<TablePartCase> {
  protected:
    std::string initialPage() const override { return TablePage; }
};

TEST_P(TablePartWriteBackTest, ElementEditKeepsRowsAndCells) {
    TfrmHTMLEditor *editor = openElementEdit(GetParam().element);
    if (!editor)
        return;
    // The first text "Tea" (a cell's), typed anew.
    editorView->webView().run_script("var w = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);"
                                     "while (w.nextNode() && w.currentNode.data !== 'Tea');"
                                     "w.currentNode.data = 'Green tea';");
    ASSERT_TRUE(pumpUntil([&] { return editor->BodyInnerHtml().find("Green tea") != std::string::npos; }))
        << editor->BodyInnerHtml();
    editor->sbSaveClick();
    const std::string saved = ReadFileBytes(page);
    std::size_t at = 0;
    for (const auto &part : GetParam().inOrder) {
        const auto found = saved.find(part, at);
        EXPECT_NE(found, std::string::npos) << part << "\n--- after " << at << " in ---\n" << saved;
        if (found == std::string::npos)
            break;
        at = found + part.size();
    }
    EXPECT_EQ(saved.find("Green tea"), saved.rfind("Green tea")) << saved;
    // No row or cell lost or added anywhere.
    for (const char *tag : {"<tr", "<td", "<th>", "<caption"})
        EXPECT_EQ(countOf(saved, tag), countOf(TablePage, tag)) << tag << " in\n" << saved;
    EXPECT_EQ(saved.find("data-qnv"), std::string::npos) << saved;
    EXPECT_EQ(saved.find("qn-tag"), std::string::npos) << saved;
}

INSTANTIATE_TEST_SUITE_P(Pages, TablePartWriteBackTest, ::testing::ValuesIn(TablePartCases),
                         [](const auto &info) { return std::string(info.param.name); });

// A language manual's code: HTML drops the one line feed after "<pre>", which the page writes
// so that the code starts on a line of its own. Edited twice, the pre keeps exactly that one.
const std::string ManualPage = "<h2>Syntax</h2>\n<pre id=\"code\">\n\tvar ::= Name\n</pre>\n<p>Notes</p>\n";

class PreWriteBackTest : public VisualEditWriteBackTest {
  protected:
    std::string initialPage() const override { return ManualPage; }
    // Replaces `from` by `to` in the text of the editor's pre (or, editing the pre itself, of its
    // body) and saves.
    void renameAndSave(TfrmHTMLEditor &editor, const char *holder, const std::string &from, const std::string &to) {
        editorView->webView().run_script(std::string("var t = ") + holder + ".firstChild; t.data = t.data.replace('" +
                                         from + "', '" + to + "');");
        EXPECT_TRUE(pumpUntil([&] { return editor.BodyInnerHtml().find(to) != std::string::npos; }))
            << editor.BodyInnerHtml();
        editor.sbSaveClick();
    }
};

TEST_F(PreWriteBackTest, ElementEditsOfThePreKeepItsLeadingLineFeed) {
    for (const auto &[from, to] : {std::pair<std::string, std::string>{"Name", "NomeNUOVO"}, {"NomeNUOVO", "Nome2"}}) {
        TfrmHTMLEditor *editor = openElementEdit("<pre id=\"code\">");
        if (!editor)
            return;
        renameAndSave(*editor, "document.body", from, to);
        const std::string saved = ReadFileBytes(page);
        EXPECT_NE(saved.find("<pre id=\"code\">\n\tvar ::= " + to + "\n</pre>"), std::string::npos)
            << testing::PrintToString(saved);
    }
}

TEST_F(PreWriteBackTest, SectionEditsKeepThePresLeadingLineFeed) {
    for (const auto &[from, to] : {std::pair<std::string, std::string>{"Name", "NomeNUOVO"}, {"NomeNUOVO", "Nome2"}}) {
        const unsigned loads = editorView ? editorView->LoadsFinished() : 0;
        form.btnEditSectionClick();
        TfrmHTMLEditor &editor = openedEditor(loads);
        if (HasFailure())
            return;
        const std::string text = view->MemoCode().text();
        ASSERT_TRUE(pumpUntil([&] { return editor.memoCode == text; })) << editor.memoCode;
        renameAndSave(editor, "document.querySelector('pre')", from, to);
        const std::string saved = ReadFileBytes(page);
        EXPECT_NE(saved.find("<pre id=\"code\">\n\tvar ::= " + to + "\n</pre>"), std::string::npos)
            << testing::PrintToString(saved);
    }
}

} // namespace
} // namespace qn
