// The editors on a display: a page with template tags is opened, highlighted, edited and
// saved, and a screenshot shows the highlighted tag and the status circle.

#include "editors/uFrmEditSingleFile.h"
#include "editors/uFrmImageEditor.h"
#include "editors/views/EditorViews.h"
#include "platform/FileIO.h"
#include "tests/ScriptedDialogs.h"
#include "tests/gui/GuiSupport.h"

#include <gtest/gtest.h>
#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/label.h>
#include <gtkmm/notebook.h>
#include <gtkmm/window.h>

namespace qn {
namespace {

using namespace guitest;

// The main window as the editor sees it; dialogs are answered without a display of their own.
class EditorHost : public IEditorHost {
  public:
    ScriptedDialogs dialogs;
    void openEditor(const std::string &) override {}
    std::string EditorCurrentFolder() const override { return ""; }
    bool PublishEnabled() const override { return false; }
    unsigned PreviewPort() const override { return 0; }
    void sbRefreshFolderClick() override {}
    IDialogs &EditorDialogs() override { return dialogs; }
};

class EditorsGuiTest : public GuiFixture {};

TEST_F(EditorsGuiTest, TemplateTagsAreHighlightedAndSaveTurnsTheCircleGreen) {
    const std::string page = dir + "/it/index.html";
    const std::string text = "<html>\r\n<BODY>\r\n<Table>\r\n  <h1 class=\"title\">Quenlox</h1>  \r\n"
                             "  <p>Price: [[#field=a.b#]]</p>\r\n  <!-- a comment -->\r\n"
                             "  <a href=\"http://example.com/\">link</a>\r\n</body>\r\n</html>\r\n";
    WriteFileAtomic(page, text);

    EditorHost host;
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
        EXPECT_EQ(form.Circle1, StatusYellow);

        auto &memo = view.MemoCode();
        memo.ensure_highlighted();
        const int tag = static_cast<int>(memo.text().find("[[#field=a.b#]]"));
        ASSERT_GT(tag, 0);
        for (int i = 0; i < 15; ++i)
            EXPECT_TRUE(memo.has_context_class_at(tag + i, "quenlox-template")) << i;
        EXPECT_FALSE(memo.has_context_class_at(tag - 2, "quenlox-template"));
        const int comment = static_cast<int>(memo.text().find("a comment"));
        EXPECT_TRUE(memo.has_context_class_at(comment, "comment"));
        EXPECT_TRUE(memo.has_context_class_at(static_cast<int>(memo.text().find("title")), "string"));
        // Word lists ignore letter case; each list has its colour.
        auto colourAt = [&](const std::string &what, int skip = 0) {
            std::string joined;
            for (const auto &c : memo.colours_at(static_cast<int>(memo.text().find(what)) + skip))
                joined += (joined.empty() ? "" : " ") + c;
            return joined;
        };
        EXPECT_EQ(colourAt("<html>", 1), "#000080");
        EXPECT_EQ(colourAt("<BODY>", 1), "#000080");
        EXPECT_EQ(colourAt("<Table", 1), "#808000");
        EXPECT_EQ(colourAt("href"), "#FF0000");
        EXPECT_EQ(colourAt("<Table"), "#008080");
        EXPECT_EQ(colourAt("a comment"), "#C0C0C0");
        EXPECT_EQ(colourAt("Quenlox<"), "");
        EXPECT_TRUE(memo.underlined_at(static_cast<int>(memo.text().find("http://"))));
        EXPECT_FALSE(memo.underlined_at(static_cast<int>(memo.text().find("href"))));

        memo.grab_focus();
        memo.paste("<!DOCTYPE html>\n");
        // Ctrl+S as the window receives it, passed on to the focused memo and up to the editor.
        GdkEvent *key = gdk_event_new(GDK_KEY_PRESS);
        key->key.window = GDK_WINDOW(g_object_ref(window.get_window()->gobj()));
        key->key.keyval = GDK_KEY_s;
        key->key.state = GDK_CONTROL_MASK;
        key->key.time = GDK_CURRENT_TIME;
        gdk_event_set_device(key, gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_display_get_default())));
        gtk_main_do_event(key);
        gdk_event_free(key);
        EXPECT_EQ(ReadFileBytes(page),
                  "\xEF\xBB\xBF<!DOCTYPE html>\n<html>\n<BODY>\n<Table>\n  <h1 class=\"title\">Quenlox</h1>\n"
                  "  <p>Price: [[#field=a.b#]]</p>\n  <!-- a comment -->\n"
                  "  <a href=\"http://example.com/\">link</a>\n</body>\n</html>\n");
        EXPECT_EQ(form.Circle1, StatusGreen);
        EXPECT_TRUE(host.dialogs.messages.empty());
        memo.ensure_highlighted();
        pumpUntil([] { return false; }, 20);

        const Screenshot shot = captureWhenPainted(window);
        ASSERT_TRUE(shot.pixbuf);
        saveArtifact(shot, "source-editor.png");
        EXPECT_TRUE(shot.showsContent()) << shot.colours << " colours";
        auto *circle = findById<Gtk::DrawingArea>(box, "Circle1");
        ASSERT_NE(circle, nullptr);
        int x = 0, y = 0;
        ASSERT_TRUE(circle->translate_coordinates(window, circle->get_allocated_width() / 2,
                                                  circle->get_allocated_height() / 2, x, y));
        const guint8 *px =
            shot.pixbuf->get_pixels() + y * shot.pixbuf->get_rowstride() + x * shot.pixbuf->get_n_channels();
        EXPECT_LT(px[0], 40);
        EXPECT_GT(px[1], 100);
        EXPECT_LT(px[2], 40);
    }
    window.hide();
    app->remove_window(window);
    gtk::ProcessMessages();
}

TEST_F(EditorsGuiTest, SearchGoesForwardWithoutWrappingAndReplaces) {
    gtk::SourceView memo(&QuenloxHighlighting());
    memo.set_text("<div>a</div>\n<DIV>b</DIV>\n");
    ASSERT_TRUE(memo.find_next("div", false));
    ASSERT_TRUE(memo.find_next("div", false));
    ASSERT_TRUE(memo.find_next("div", false));
    ASSERT_TRUE(memo.find_next("div", false));
    EXPECT_FALSE(memo.find_next("div", false));
    memo.set_text("<div>a</div>\n<DIV>b</DIV>\n");
    EXPECT_TRUE(memo.find_next("DIV", true));
    // The selected match is replaced, then the next one selected.
    EXPECT_TRUE(memo.replace_next("DIV", "p", true));
    EXPECT_FALSE(memo.replace_next("DIV", "p", true));
    EXPECT_EQ(memo.text(), "<div>a</div>\n<p>b</p>\n");
    EXPECT_EQ(memo.replace_all("div", "span", true), 2);
    EXPECT_EQ(memo.text(), "<span>a</span>\n<p>b</p>\n");
    EXPECT_FALSE(memo.find_next("", false));
}

TEST_F(EditorsGuiTest, ImageEditorResizeAddsATabWithTheCopy) {
    auto photo = Gdk::Pixbuf::create(Gdk::COLORSPACE_RGB, false, 8, 800, 600);
    photo->fill(0x3366ccff);
    photo->save(dir + "/it/photo.png", "png");
    EditorHost host;
    TfrmImageEditor form;
    form.Host = &host;
    Gtk::Window window;
    window.set_default_size(900, 700);
    Gtk::Box box(Gtk::ORIENTATION_VERTICAL);
    window.add(box);
    box.show();
    app->add_window(window);
    {
        TfrmImageEditorView view(form);
        view.EmbeddInto(box);
        form.SetFileName(dir + "/it/photo.png");
        window.show();
        auto *tabs = findById<Gtk::Notebook>(box, "tcImage");
        ASSERT_NE(tabs, nullptr);
        EXPECT_EQ(tabs->get_tab_label_text(*tabs->get_nth_page(0)), "Original [800x600]");
        findById<Gtk::Button>(box, "Resize")->clicked();
        ASSERT_EQ(tabs->get_n_pages(), 2);
        EXPECT_EQ(tabs->get_tab_label_text(*tabs->get_nth_page(1)), "photo_W200.jpg [200x150]");
        EXPECT_EQ(tabs->get_current_page(), 1);
        EXPECT_TRUE(host.dialogs.messages.empty());
        EXPECT_TRUE(FileExists(dir + "/it/photo_W200.jpg"));
    }
    window.hide();
    app->remove_window(window);
    gtk::ProcessMessages();
}

} // namespace
} // namespace qn
