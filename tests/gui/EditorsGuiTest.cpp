// The editors on a display: a page with template tags is opened, highlighted, edited and
// saved, and a screenshot shows the highlighted tag and the status circle.

#include "cloud/qnConnection.h"
#include "editors/uFrmEditSingleFile.h"
#include "editors/uFrmImageEditor.h"
#include "editors/views/EditorViews.h"
#include "editors/views/HTMLEditorViews.h"
#include "platform/files/FileIO.h"
#include "tests/ScriptedDialogs.h"
#include "tests/gui/GuiSupport.h"

#include <gdkmm/screen.h>
#include <glibmm/main.h>
#include <gtest/gtest.h>
#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/dialog.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/label.h>
#include <gtkmm/messagedialog.h>
#include <gtkmm/notebook.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/textview.h>
#include <gtkmm/window.h>
#include <gtksourceview/gtksource.h>

#include <algorithm>
#include <memory>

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

// A window of the given size holding a box where an editor's content goes, as a tab of the main
// window holds it; it leaves the application when it goes.
struct TabWindow {
    TabWindow(Glib::RefPtr<Gtk::Application> app, int width, int height)
        : app(std::move(app)), box(Gtk::ORIENTATION_VERTICAL) {
        window.set_default_size(width, height);
        window.add(box);
        box.show();
        this->app->add_window(window);
    }
    ~TabWindow() {
        window.hide();
        app->remove_window(window);
        gtk::ProcessMessages();
    }
    Glib::RefPtr<Gtk::Application> app;
    Gtk::Window window;
    Gtk::Box box;
};

// A page open in an editor shown in a tab of its own.
struct OpenEditor {
    OpenEditor(Glib::RefPtr<Gtk::Application> app, const std::string &page, int width)
        : tab(std::move(app), width, 500) {
        form.Host = &host;
        view = std::make_unique<TfrmEditSingleFileView>(form);
        view->EmbeddInto(tab.box);
        form.SetFileName(page);
        tab.window.show();
    }
    EditorHost host;
    TfrmEditSingleFile form;
    TabWindow tab;
    std::unique_ptr<TfrmEditSingleFileView> view;
};

TEST_F(EditorsGuiTest, TemplateTagsAreHighlightedAndSaveTurnsTheCircleGreen) {
    const std::string page = dir + "/it/index.html";
    const std::string text = "<html>\r\n<BODY>\r\n<Table>\r\n  <h1 class=\"title\">Quenlox</h1>  \r\n"
                             "  <p>Price: [[#field=a.b#]]</p>\r\n  <!-- a comment -->\r\n"
                             "  <a href=\"http://example.com/\">link</a>\r\n</body>\r\n</html>\r\n";
    WriteFileAtomic(page, text);

    EditorHost host;
    TfrmEditSingleFile form;
    form.Host = &host;
    TabWindow tab(app, 1100, 600);
    auto &window = tab.window;
    auto &box = tab.box;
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
            EXPECT_TRUE(templateStyledAt(memo, tag + i)) << i;
        EXPECT_FALSE(templateStyledAt(memo, tag - 2));
        EXPECT_FALSE(templateStyledAt(memo, tag + 15));
        EXPECT_EQ(coloursAt(memo, "title"), "#0000FF");
        // Word lists ignore letter case; each list has its colour.
        EXPECT_EQ(coloursAt(memo, "<html>", 1), "#000080");
        EXPECT_EQ(coloursAt(memo, "<BODY>", 1), "#000080");
        EXPECT_EQ(coloursAt(memo, "<Table", 1), "#808000");
        EXPECT_EQ(coloursAt(memo, "href"), "#FF0000");
        EXPECT_EQ(coloursAt(memo, "<Table"), "#008080");
        EXPECT_EQ(coloursAt(memo, "a comment"), "#C0C0C0");
        EXPECT_EQ(coloursAt(memo, "Quenlox<"), "");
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
}

// A press and release of the first mouse button on a button, as the pointer delivers them.
void clickWithPointer(Gtk::Button &button) {
    GdkWindow *target = nullptr;
    GList *children = gdk_window_peek_children(gtk_widget_get_window(GTK_WIDGET(button.gobj())));
    for (GList *l = children; l && !target; l = l->next) {
        gpointer owner = nullptr;
        gdk_window_get_user_data(GDK_WINDOW(l->data), &owner);
        if (owner == button.gobj())
            target = GDK_WINDOW(l->data);
    }
    ASSERT_NE(target, nullptr);
    GdkDevice *pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default()));
    for (GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
        GdkEvent *event = gdk_event_new(type);
        event->button.window = GDK_WINDOW(g_object_ref(target));
        event->button.button = 1;
        event->button.x = 3;
        event->button.y = 3;
        event->button.time = GDK_CURRENT_TIME;
        if (type == GDK_BUTTON_RELEASE)
            event->button.state = GDK_BUTTON1_MASK;
        gdk_event_set_device(event, pointer);
        gtk_main_do_event(event);
        gdk_event_free(event);
    }
}

// Runs the Save item of the context menu of a memo.
void saveFromContextMenu(Gtk::Widget &memo) {
    gboolean handled = FALSE;
    g_signal_emit_by_name(memo.gobj(), "popup-menu", &handled);
    pumpUntil([] { return false; }, 8);
    GList *menus = gtk_menu_get_for_attach_widget(memo.gobj());
    ASSERT_NE(menus, nullptr);
    GtkWidget *menu = GTK_WIDGET(menus->data);
    GtkWidget *save = nullptr;
    GList *items = gtk_container_get_children(GTK_CONTAINER(menu));
    for (GList *l = items; l; l = l->next)
        if (GTK_IS_MENU_ITEM(l->data) && g_strcmp0(gtk_menu_item_get_label(GTK_MENU_ITEM(l->data)), "Save") == 0)
            save = GTK_WIDGET(l->data);
    g_list_free(items);
    ASSERT_NE(save, nullptr);
    gtk_menu_shell_activate_item(GTK_MENU_SHELL(menu), save, TRUE);
}

// Save with the node memo focused applies the node memo, whether it comes from the tool bar's
// button or from the memo's context menu (which holds the focus while it is open). The node memo
// is empty here: applying it changes nothing, while a plain save would rewrite the page.
struct TagAfterSymbol {
    const char *name;
    const char *text;
    const char *tag;
};

void PrintTo(const TagAfterSymbol &c, std::ostream *os) { *os << c.name; }

class TemplateTagHighlighting : public GuiFixture, public ::testing::WithParamInterface<TagAfterSymbol> {};

// A tag is styled from its "[[#" to its "#]]" whatever stands right before it, and what stands
// before it keeps its own style.
TEST_P(TemplateTagHighlighting, TheWholeTagIsStyledWhereverItStarts) {
    const auto &c = GetParam();
    gtk::SourceView memo(&QuenloxHighlighting());
    memo.set_text(std::string("<html>\n") + c.text + "\n</html>\n");
    memo.ensure_highlighted();
    const std::string tag = c.tag;
    const int at = static_cast<int>(memo.text().find(tag));
    ASSERT_GT(at, 0);
    for (int i = 0; i < static_cast<int>(tag.size()); ++i)
        EXPECT_TRUE(templateStyledAt(memo, at + i)) << i;
    EXPECT_EQ(coloursAt(memo, tag), "#000000");
    EXPECT_FALSE(templateStyledAt(memo, at - 1));
}

INSTANTIATE_TEST_SUITE_P(
    Symbols, TemplateTagHighlighting,
    ::testing::Values(TagAfterSymbol{"AfterABlank", "<p> [[#field=x.y#]]</p>", "[[#field=x.y#]]"},
                      TagAfterSymbol{"AfterAClosingBracket", "<td>[[#field=x.y#]]</td>", "[[#field=x.y#]]"},
                      TagAfterSymbol{"AfterAnEqualsSign", "<a href=x?id=[[#param=id#]]>", "[[#param=id#]]"},
                      TagAfterSymbol{"AfterAListStart", "<ul>[[#loop=q&template=\"li.html\"#]]</ul>",
                                     "[[#loop=q&template=\"li.html\"#]]"},
                      TagAfterSymbol{"AfterAnOpeningBracket", "x[[[#field=x.y#]]", "[[#field=x.y#]]"},
                      TagAfterSymbol{"AfterASymbolRun", "<br/>--#=[[#include=/a.html#]]", "[[#include=/a.html#]]"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(EditorsGuiTest, SaveWithTheNodeMemoFocusedAppliesTheNodeMemo) {
    for (bool fromMenu : {false, true}) {
        const std::string page = dir + "/it/crlf.html";
        const std::string text = "<p>x</p>\r\n";
        WriteFileAtomic(page, text);
        OpenEditor open(app, page, 900);
        auto &tab = open.tab;
        pumpUntil([&] { return tab.window.get_window() && tab.window.get_window()->is_viewable(); });
        ASSERT_TRUE(open.form.sbSaveEnabled);
        auto *element = findById<Gtk::ScrolledWindow>(tab.box, "scrMemoElement");
        ASSERT_NE(element, nullptr);
        tab.window.present();
        element->get_child()->grab_focus();
        pumpUntil([&] { return element->get_child()->has_focus(); });
        ASSERT_TRUE(open.form.MemoElement->IsFocused());
        if (fromMenu) {
            saveFromContextMenu(*element->get_child());
        } else {
            clickWithPointer(*findById<Gtk::Button>(tab.box, "sbSave"));
            EXPECT_TRUE(open.form.MemoElement->IsFocused());
        }
        EXPECT_EQ(ReadFileBytes(page), text) << fromMenu;
    }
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
    TabWindow tab(app, 900, 700);
    auto &window = tab.window;
    auto &box = tab.box;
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
}

// Saving trims the blanks at line ends: the user stays where they were typing, and the typing
// before the save can still be undone.
struct CursorPlace {
    int line, column;
    bool operator==(const CursorPlace &) const = default;
};

std::ostream &operator<<(std::ostream &os, const CursorPlace &c) {
    return os << "line " << c.line << " column " << c.column;
}

CursorPlace cursorOf(gtk::SourceView &memo) {
    auto buffer = memo.text_view().get_buffer();
    auto it = buffer->get_insert()->get_iter();
    return {it.get_line(), it.get_line_offset()};
}

void placeCursor(gtk::SourceView &memo, int line, int column) {
    auto buffer = memo.text_view().get_buffer();
    auto it = buffer->get_iter_at_line_offset(line, column);
    buffer->place_cursor(it);
}

TEST_F(EditorsGuiTest, TrimmingKeepsTheCursorAndTheUndoHistory) {
    struct Case {
        const char *name;
        std::string file;
        int line, column;
        std::string typed;
        std::string saved;
        CursorPlace after;
    } cases[] = {
        // Blanks typed at the end of the line the user is on: the cursor stays at the line's end.
        {"own_line", "<p>a</p>\n<p>b</p>\n<p>c</p>\n", 1, 8, "x  ", "<p>a</p>\n<p>b</p>x\n<p>c</p>\n", {1, 9}},
        // Trimming on other lines, and a CR LF file turned to line feeds, leave the cursor alone.
        {"other_lines", "a  \r\nbb\r\nc \r\n", 1, 1, "é", "a\nbéb\nc\n", {1, 2}},
        {"lines_below", "top\nmid  \nend\t\n", 0, 3, "!", "top!\nmid\nend\n", {0, 4}},
    };
    for (const auto &c : cases) {
        const std::string page = dir + "/it/" + c.name + ".html";
        WriteFileAtomic(page, c.file);
        OpenEditor open(app, page, 900);
        auto &form = open.form;
        auto &host = open.host;
        {
            auto &memo = open.view->MemoCode();
            memo.grab_focus();
            placeCursor(memo, c.line, c.column);
            memo.paste(c.typed);
            form.SaveExecute();
            EXPECT_EQ(ReadFileBytes(page), "\xEF\xBB\xBF" + c.saved) << c.name;
            EXPECT_EQ(memo.text(), c.saved) << c.name;
            EXPECT_EQ(cursorOf(memo), c.after) << c.name;
            EXPECT_EQ(form.Circle1, StatusGreen) << c.name;
            // One undo takes back the save's trimming, the next the typing.
            auto *buffer = GTK_SOURCE_BUFFER(memo.text_view().get_buffer()->gobj());
            ASSERT_TRUE(gtk_source_buffer_can_undo(buffer)) << c.name;
            gtk_source_buffer_undo(buffer);
            ASSERT_TRUE(gtk_source_buffer_can_undo(buffer)) << c.name;
            gtk_source_buffer_undo(buffer);
            EXPECT_EQ(memo.text(), c.file) << c.name;
            EXPECT_TRUE(host.dialogs.messages.empty()) << c.name;
        }
    }
}

// A tab of the main window leaves the editor about 800 pixels beside the file tree: neither the
// code nor the document pane is cut off there, and a wide window shows the document pane whole.
TEST_F(EditorsGuiTest, NeitherPaneIsCutOffInANarrowTab) {
    for (int width : {800, 1400}) {
        EditorHost host;
        TfrmEditSingleFile form;
        form.Host = &host;
        TabWindow tab(app, width, 500);
        TfrmEditSingleFileView view(form);
        view.EmbeddInto(tab.box);
        tab.window.show();
        auto *code = findById<Gtk::Widget>(tab.box, "tbMain");
        auto *scroller = findById<Gtk::Widget>(tab.box, "scrEditorPane");
        auto *pane = findById<Gtk::Widget>(tab.box, "tabEditor");
        ASSERT_TRUE(code && scroller && pane);
        // The divider is placed once the tab has its size.
        pumpUntil([&] { return scroller->get_allocated_width() > 150; });
        int minimum = 0, natural = 0;
        code->get_preferred_width(minimum, natural);
        EXPECT_GE(code->get_allocated_width(), minimum) << width;
        int x = 0, y = 0;
        ASSERT_TRUE(scroller->translate_coordinates(tab.window, 0, 0, x, y));
        EXPECT_LE(x + scroller->get_allocated_width(), tab.window.get_allocated_width()) << width;
        EXPECT_GT(scroller->get_allocated_width(), 150) << width;
        pane->get_preferred_width(minimum, natural);
        if (width > 1000) {
            EXPECT_GE(pane->get_allocated_width(), natural) << width;
        }
    }
}

} // namespace
} // namespace qn

namespace qn {
namespace {

using namespace guitest;

// The main window as the snippet commands see it with live preview off: its own message dialogs
// and its cloud connection, not logged in.
class OfflineHost : public EditorHost {
  public:
    explicit OfflineHost(Gtk::Window &window) : windowDialogs(&window) {}
    gtk::GtkDialogs windowDialogs;
    TQnConnection conn;
    IDialogs &EditorDialogs() override { return windowDialogs; }
    TQnConnection *EditorConnection() override { return &conn; }
};

// The screen where two windows lie, both included.
Screenshot screenOf(Gtk::Window &a, Gtk::Window &b) {
    gtk::ProcessMessages();
    Gdk::Rectangle ra, rb;
    a.get_window()->get_frame_extents(ra);
    b.get_window()->get_frame_extents(rb);
    const int x = std::max(0, std::min(ra.get_x(), rb.get_x()));
    const int y = std::max(0, std::min(ra.get_y(), rb.get_y()));
    const int right = std::max(ra.get_x() + ra.get_width(), rb.get_x() + rb.get_width());
    const int bottom = std::max(ra.get_y() + ra.get_height(), rb.get_y() + rb.get_height());
    Screenshot s;
    s.pixbuf = Gdk::Pixbuf::create(Gdk::Screen::get_default()->get_root_window(), x, y, right - x, bottom - y);
    return s;
}

Gtk::Window *visibleToplevel(const std::string &title) {
    for (auto *w : Gtk::Window::list_toplevels())
        if (w->get_visible() && w->get_title() == title)
            return w;
    return nullptr;
}

class SnippetDialogsGuiTest : public GuiFixture {};

// The snippet dialogs open over the editor's window, and a failure raised while the dataset
// dialog is open is shown over that dialog, where the user can answer it.
TEST_F(SnippetDialogsGuiTest, DialogsOpenOverTheEditorAndTheirErrorsOverThem) {
    const std::string page = dir + "/it/index.html";
    WriteFileAtomic(page, "<html><body><p>x</p></body></html>\n");
    TabWindow tab(app, 1000, 600);
    OfflineHost host(tab.window);
    TfrmEditSingleFile form;
    form.Host = &host;
    auto view = std::make_unique<TfrmEditSingleFileView>(form);
    view->EmbeddInto(tab.box);
    form.SetFileName(page);
    tab.window.show();
    auto *pane = dynamic_cast<TDomPaneView *>(form.Snippets);
    ASSERT_NE(pane, nullptr);

    Gtk::Window *tagsParent = nullptr;
    pane->OnDialogShown = [&](Gtk::Window &dialog) {
        tagsParent = dialog.get_transient_for();
        Glib::signal_idle().connect_once([&] { static_cast<Gtk::Dialog &>(dialog).response(Gtk::RESPONSE_CANCEL); });
    };
    findById<Gtk::Button>(tab.box, "Button1")->clicked();
    EXPECT_EQ(tagsParent, &tab.window);

    pane->OnDialogShown = nullptr;
    Gtk::Window *datasetParent = nullptr, *errorParent = nullptr, *dataset = nullptr;
    std::string error;
    Screenshot shot;
    auto answerer = Glib::signal_timeout().connect(
        [&] {
            dataset = visibleToplevel(TDlgDataSetField::Caption);
            if (auto *message = visibleMessage(); message && dataset) {
                datasetParent = dataset->get_transient_for();
                errorParent = message->get_transient_for();
                error = message->property_text().get_value();
                pumpUntil([] { return false; }, 8);
                shot = screenOf(*dataset, *message);
                message->response(Gtk::RESPONSE_OK);
                Glib::signal_idle().connect_once(
                    [dataset] { static_cast<Gtk::Dialog *>(dataset)->response(Gtk::RESPONSE_CANCEL); });
                return false;
            }
            return true;
        },
        50);
    findById<Gtk::Button>(tab.box, "btnAddDataSet")->clicked();
    answerer.disconnect();
    ASSERT_NE(dataset, nullptr);
    EXPECT_EQ(datasetParent, &tab.window);
    EXPECT_EQ(errorParent, dataset);
    EXPECT_NE(error.find("Live preview must be on to list the datasets."), std::string::npos) << error;
    ASSERT_TRUE(shot.pixbuf);
    saveArtifact(shot, "dataset_dialog_error_over_it.png");

    // The visual editor of a section opens over the window too.
    findById<Gtk::Button>(tab.box, "btnEditSection")->clicked();
    ASSERT_TRUE(form.frmHTMLEdit);
    auto *visual = dynamic_cast<TfrmHTMLEditorView *>(form.frmHTMLEdit->View.get());
    ASSERT_NE(visual, nullptr);
    EXPECT_TRUE(visual->window().get_visible());
    EXPECT_EQ(visual->window().get_transient_for(), &tab.window);
    visual->window().hide();
    view.reset();
}

} // namespace
} // namespace qn
