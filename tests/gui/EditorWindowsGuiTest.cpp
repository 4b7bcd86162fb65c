// The visual editor's window over its source editor on a real web view: where it opens, where its
// messages stand, what closing it after typing asks, the section question on a PHP page; and a
// large page that opens with the window still drawing while the document tree fills.

#include "editors/uFrmEditSingleFile.h"
#include "editors/views/EditorViews.h"
#include "editors/views/HTMLEditorViews.h"
#include "platform/files/FileIO.h"
#include "platform/gtk/GtkDialogs.h"
#include "tests/ScriptedDialogs.h"
#include "tests/gui/EditorTabSupport.h"
#include "tests/gui/GuiSupport.h"

#include <glibmm/main.h>
#include <gtest/gtest.h>
#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/dialog.h>
#include <gtkmm/entry.h>
#include <gtkmm/messagedialog.h>
#include <gtkmm/textview.h>
#include <gtkmm/treeview.h>
#include <gtkmm/window.h>

#include <chrono>
#include <memory>
#include <optional>

namespace qn {
namespace {

using namespace guitest;

// The main window's side of an editor: its messages on screen over the main window, or answered
// by a script.
class Host : public IEditorHost {
  public:
    explicit Host(IDialogs &dialogs) : FDialogs(dialogs) {}
    void openEditor(const std::string &) override {}
    std::string EditorCurrentFolder() const override { return ""; }
    bool PublishEnabled() const override { return false; }
    unsigned PreviewPort() const override { return 0; }
    void sbRefreshFolderClick() override {}
    IDialogs &EditorDialogs() override { return FDialogs; }
    TQnConnection *EditorConnection() override { return nullptr; }

  private:
    IDialogs &FDialogs;
};

// A source editor in a main window of its own; its messages are real dialogs over that window
// unless the test gives scripted answers.
class EditorWindowsTest : public GuiFixture {
  protected:
    void open(const std::string &bytes, bool scripted = false) {
        page = dir + "/it/index.php";
        WriteFileAtomic(page, bytes);
        makeTab(1200, 900, scripted);
        form.SetFileName(page);
        window->show();
    }
    // The editor's tab in a main window of the given size, not shown yet.
    void makeTab(int width, int height, bool scripted) {
        makeTabWindow(app, width, height, window, box);
        onScreen = std::make_unique<gtk::GtkDialogs>(window.get());
        host = std::make_unique<Host>(scripted ? static_cast<IDialogs &>(script) : *onScreen);
        form.Host = host.get();
        view = std::make_unique<TfrmEditSingleFileView>(form);
        view->EmbeddInto(*box);
    }
    void TearDown() override {
        closeTabWindow(app, editorView, view, window);
        GuiFixture::TearDown();
    }
    // The section editor, opened and showing the page.
    TfrmHTMLEditor &openSection() {
        findById<Gtk::Button>(*box, "btnEditSection")->clicked();
        EXPECT_TRUE(form.frmHTMLEdit);
        editorView = dynamic_cast<TfrmHTMLEditorView *>(form.frmHTMLEdit->View.get());
        EXPECT_NE(editorView, nullptr);
        app->add_window(editorView->window());
        EXPECT_TRUE(pumpUntil([&] { return editorView->LoadsFinished() > 0; }));
        return *form.frmHTMLEdit;
    }
    // Text typed into the heading, as the page's script reports it.
    void type(TfrmHTMLEditor &editor) {
        editorView->webView().run_script("document.querySelector('h1').firstChild.data = 'New title';");
        EXPECT_TRUE(pumpUntil([&] { return editor.BodyInnerHtml().find("New title") != std::string::npos; }))
            << editor.BodyInnerHtml();
    }

    ScriptedDialogs script;
    std::unique_ptr<gtk::GtkDialogs> onScreen;
    std::unique_ptr<Host> host;
    TfrmEditSingleFile form;
    std::unique_ptr<Gtk::Window> window;
    std::unique_ptr<Gtk::Box> box;
    std::unique_ptr<TfrmEditSingleFileView> view;
    TfrmHTMLEditorView *editorView = nullptr;
    std::string page;
};

const std::string GuardedView = "<?php defined('BASEPATH') OR exit('No direct script access allowed'); ?>\n"
                                "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<title>Shop</title>\n"
                                "<style>h1 { color: red }</style>\n</head>\n<body>\n<h1 id=\"t\">Old title</h1>\n"
                                "</body>\n</html>\n";

TEST_F(EditorWindowsTest, SectionQuestionNamesThePhpBlockThatLeavesTheFile) {
    open(GuardedView, true);
    if (HasFatalFailure())
        return;
    TfrmHTMLEditor &editor = openSection();
    type(editor);
    script.answers = {mrCancel};
    findById<Gtk::Button>(editorView->window(), "sbSave")->clicked();
    ASSERT_EQ(script.messages.size(), 1u);
    EXPECT_NE(script.messages[0].find("keeps only the content of the page's body: the PHP block <?php "
                                      "defined('BASEPATH') OR exit(..., the document type and the head (meta, "
                                      "title, style) will leave the file."),
              std::string::npos)
        << script.messages[0];
    EXPECT_EQ(ReadFileBytes(page), GuardedView);
    EXPECT_TRUE(editorView->window().get_visible());
}

const std::string ContentPage = "<h1 id=\"t\">Old title</h1>\n<p id=\"p\">text</p>\n";

// The editor's window opens centred on the window of the editor that opened it.
TEST_F(EditorWindowsTest, EditorOpensCentredOnItsParent) {
    open(ContentPage);
    if (HasFatalFailure())
        return;
    openSection();
    ASSERT_TRUE(pumpUntil([&] { return editorView->window().get_mapped(); }));
    EXPECT_EQ(editorView->window().get_transient_for(), window.get());
    int px = 0, py = 0, pw = 0, ph = 0, ex = 0, ey = 0, ew = 0, eh = 0;
    window->get_position(px, py);
    window->get_size(pw, ph);
    editorView->window().get_position(ex, ey);
    editorView->window().get_size(ew, eh);
    // Centred within a frame's width, not at the screen's corner.
    EXPECT_NEAR(ex + ew / 2, px + pw / 2, 40) << ex << "," << ey << " " << ew << "x" << eh;
    EXPECT_NEAR(ey + eh / 2, py + ph / 2, 40) << ex << "," << ey << " " << ew << "x" << eh;
}

// The Add Image command with a file that is not there: its error stands over the editor, also
// after a click on the editor, and the editor takes input again once it is answered.
TEST_F(EditorWindowsTest, AddImageErrorStandsOverTheEditor) {
    open(ContentPage);
    if (HasFatalFailure())
        return;
    TfrmHTMLEditor &editor = openSection();
    const std::string missing = dir + "/no-such-photo.png";
    bool filled = false;
    auto fill = Glib::signal_timeout().connect(
        [&] {
            for (auto *w : Gtk::Window::list_toplevels())
                if (auto *d = dynamic_cast<Gtk::Dialog *>(w); d && d->get_visible() && !visibleMessage()) {
                    auto *file = findById<Gtk::Entry>(*d, "FileNameEdit");
                    if (!file)
                        continue;
                    file->set_text(missing);
                    filled = true;
                    d->response(Gtk::RESPONSE_OK);
                    return false;
                }
            return true;
        },
        50);
    SeenMessage seen;
    bool modal = false, stillOver = false;
    auto answer = Glib::signal_timeout().connect(
        [&] {
            auto *dialog = visibleMessage();
            if (!dialog)
                return true;
            // A click on the editor's page.
            GdkEvent *click = gdk_event_new(GDK_BUTTON_PRESS);
            click->button.window = GDK_WINDOW(g_object_ref(editorView->webView().widget().get_window()->gobj()));
            click->button.button = 1;
            click->button.x = click->button.y = 20;
            click->button.time = GDK_CURRENT_TIME;
            gdk_event_set_device(click, gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default())));
            gtk_main_do_event(click);
            gdk_event_free(click);
            gtk::ProcessMessages();
            modal = dialog->get_modal();
            stillOver = dialog->get_visible() && dialog->get_transient_for() == &editorView->window();
            seen.text = dialog->property_text().get_value();
            seen.over = dialog->get_transient_for();
            dialog->response(Gtk::RESPONSE_OK);
            return false;
        },
        50);
    findById<Gtk::Button>(editorView->window(), "sbAddImage")->clicked();
    fill.disconnect();
    answer.disconnect();
    EXPECT_TRUE(filled);
    EXPECT_NE(seen.text.find("no-such-photo.png"), std::string::npos) << seen.text;
    EXPECT_EQ(seen.over, &editorView->window());
    EXPECT_TRUE(modal);
    EXPECT_TRUE(stillOver);
    // The editor works on.
    type(editor);
}

// Closing the visual editor's window after typing asks Save, Discard or Cancel over it.
struct CloseCase {
    const char *name;
    int response;
    bool written, open;
};

class CloseAfterTypingTest : public EditorWindowsTest, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(CloseAfterTypingTest, AsksOverTheEditorAndDoesWhatTheAnswerSays) {
    const auto &c = GetParam();
    open(ContentPage);
    if (HasFatalFailure())
        return;
    TfrmHTMLEditor &editor = openSection();
    type(editor);
    SeenMessage seen;
    auto answer = answerNextMessage(seen, c.response);
    // The title bar's close button.
    gtk_window_close(editorView->window().gobj());
    ASSERT_TRUE(pumpUntil([&] { return !seen.text.empty(); }));
    answer.disconnect();
    gtk::ProcessMessages();
    EXPECT_EQ(seen.text, TfrmHTMLEditor::CloseQuestion);
    EXPECT_EQ(seen.over, &editorView->window());
    const std::string saved = ReadFileBytes(page);
    EXPECT_EQ(saved.find("New title") != std::string::npos, c.written) << saved;
    if (!c.written) {
        EXPECT_EQ(saved, ContentPage);
    }
    EXPECT_EQ(editorView->window().get_visible(), c.open);
    EXPECT_EQ(editor.Visible(), c.open);
    if (c.open) {
        EXPECT_NE(editor.BodyInnerHtml().find("New title"), std::string::npos) << editor.BodyInnerHtml();
    }
}

INSTANTIATE_TEST_SUITE_P(Answers, CloseAfterTypingTest,
                         ::testing::Values(CloseCase{"Save", mrYes, true, false},
                                           CloseCase{"Discard", mrNo, false, false},
                                           CloseCase{"Cancel", mrCancel, false, true}),
                         [](const auto &info) { return std::string(info.param.name); });

// A 5 MB page, a real page's rows repeated: the tab shows it before its document tree is built,
// and a resize asked for at once is laid out long before the tree is full; then the tree control
// shows every element.
TEST_F(EditorWindowsTest, LargePageLaysOutAResizeLongBeforeTheTreeIsFull) {
    std::string rows;
    const std::string row = "<div class=\"item\"><a href=\"/p.html?id=[[#field=p.id#]]\">[[#field=p.name#]]</a>\n"
                            "  <p style=\"width: 100%\">Price: [[#field=p.price#]] <!-- VAT --></p>\n"
                            "  <img src=\"/img/photo.jpg\" alt=\"photo\" width=\"200\" height=\"150\"></div>\n";
    while (rows.size() < 5 * 1024 * 1024)
        rows += row;
    const std::string bytes =
        "<!DOCTYPE html>\n<html><head><title>Shop</title></head><body>\n" + rows + "</body></html>\n";
    page = dir + "/it/large.html";
    WriteFileAtomic(page, bytes);
    makeTab(900, 600, true);
    window->show();
    gtk::ProcessMessages();
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    form.SetFileName(page);
    ASSERT_TRUE(form.TreePending());
    auto &memo = view->MemoCode().text_view();
    const int before = memo.get_allocated_width();
    // Whether the tree was built when the new size reached the code view, and when that was.
    std::optional<bool> builtAtLayout;
    Clock::time_point laidOut;
    auto layout = memo.signal_size_allocate().connect([&](Gtk::Allocation &a) {
        if (builtAtLayout || a.get_width() <= before)
            return;
        builtAtLayout = !form.TreePending();
        laidOut = Clock::now();
    });
    window->resize(1250, 950);
    ASSERT_TRUE(pumpUntil([&] { return builtAtLayout.has_value() && !form.TreePending(); }, 40000));
    const auto full = Clock::now();
    layout.disconnect();
    EXPECT_FALSE(*builtAtLayout);
    // Measured against the building it must not wait for, whatever the machine's load.
    EXPECT_LT((laidOut - start) * 4, full - start)
        << std::chrono::duration<double>(laidOut - start).count() << " s against "
        << std::chrono::duration<double>(full - start).count() << " s";
    // The tree control shows every listed element: html, head, title, body and the rows'.
    std::size_t listed = 0, rowsShown = 0;
    for (const auto &item : form.tvDOM.Items)
        listed += item.Parent != TDomTreeItem::NoParent;
    findById<Gtk::TreeView>(*box, "tvDOM")->get_model()->foreach_iter([&](const Gtk::TreeModel::iterator &) {
        ++rowsShown;
        return false;
    });
    EXPECT_EQ(rowsShown, listed);
    EXPECT_GT(listed, 4 * (rows.size() / row.size()));
}

} // namespace
} // namespace qn
