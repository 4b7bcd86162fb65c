// The visual HTML editor on a real web view, and the source editor's document tree with the
// dataset-field dialog filled from the fake cloud; screenshots of both are kept.

#include "cloud/qnConnection.h"
#include "editors/uAddImageForm.h"
#include "editors/uFrmEditSingleFile.h"
#include "editors/views/EditorViews.h"
#include "editors/views/HTMLEditorViews.h"
#include "platform/FileIO.h"
#include "tests/ScriptedDialogs.h"
#include "tests/fake_cloud/FakeCloud.h"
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
        80);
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
    EXPECT_FALSE(memo.has_context_class_at(tag + 4, "quenlox-template"));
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
    conn.applyConnParams(TConnectionParam{cloud.baseUrl(), "1000", "demo", "demo", "", 5000, 5000, ""});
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

} // namespace
} // namespace qn
