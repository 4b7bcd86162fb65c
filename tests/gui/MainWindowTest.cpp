// The main window built on a display: a project is applied through the first show, a page is
// opened in a tab, and a screenshot of the window is kept as a test artifact.

#include "platform/Exceptions.h"
#include "platform/gtk/GtkDialogs.h"
#include "tests/gui/GuiSupport.h"
#include "workspace/FileUtils.h"
#include "workspace/ProjectFiles.h"
#include "workspace/uFrmProjectWizard.h"
#include "workspace/views/uFrmAboutView.h"
#include "workspace/views/uFrmProjectView.h"
#include "workspace/views/uFrmProjectWizardView.h"

#include <gdkmm/pixbuf.h>
#include <gtest/gtest.h>
#include <gtkmm/application.h>
#include <gtkmm/button.h>
#include <gtkmm/stack.h>
#include <gtkmm/treeview.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <thread>

namespace qn {
namespace {

using namespace guitest;

// Extends the shared fixture with a small project on disk: a page with an include mark and an
// image, both under `dir`, written afresh before each test.
class GuiTest : public GuiFixture {
  protected:
    void SetUp() override {
        GuiFixture::SetUp();
        // A skip raised in the base SetUp only returns from that function, so this one has to stop
        // by itself before it writes any file.
        if (IsSkipped())
            return;
        std::filesystem::create_directories(dir + "/it/img");
        WriteFileAtomic(dir + "/it/index.html",
                        "<html><body><h1>Quenlox</h1>\n<p>[[#include=/part.html#]]</p></body></html>\n");
        auto logo = Gdk::Pixbuf::create(Gdk::COLORSPACE_RGB, true, 8, 32, 16);
        // The pixels of a new pixbuf are not initialised, so they are filled before saving. The
        // value is read as RGBA: 33 red, 66 green, cc blue, and ff for fully opaque.
        logo->fill(0x3366ccff);
        logo->save(dir + "/it/img/logo.png", "png");
    }
};

TEST_F(GuiTest, MainWindowShowsTheProjectAndAnOpenPage) {
    TWorkspaceModules modules;
    MemoryProjectFiles files;
    // `modules` and `files` are declared before the window, so they are destroyed after it, even
    // when an ASSERT leaves the test early.
    auto window = TfrmProjectView::create(modules, files);
    app->add_window(*window);
    // Takes the place of the user in the wizard: each field is filled before the click that
    // follows it, and the finished project is stored in `files` before mrOk is returned. It has to
    // be set before show(), which leads to the wizard.
    window->WizardRunner = [&](TfrmProjectWizard &wizard) {
        wizard.btnNewProjectClick();
        wizard.edProjectName = "Shot";
        wizard.btnProjectNameClick();
        wizard.edLocalProjectPath = dir;
        wizard.Button2Click();
        files.Write(wizard.rcdProject, dir + "/shot.qnprj");
        return mrOk;
    };
    window->show();
    // The first show runs the splash before the wizard.
    ASSERT_TRUE(pumpUntil([&] { return window->model().lblProjectName == "Shot"; }));
    EXPECT_EQ(window->get_title(), "Quenlox Web Builder [current project: Shot]");

    auto &model = window->model();
    window->refresh_from_model();
    ASSERT_EQ(model.tvFolders.Count(), 1);
    TTreeViewItem *it = nullptr;
    // The project folder is the single root, so "it", created in SetUp, is looked for among its
    // direct children. `it` stays null when no child matches.
    for (int i = 0; i < model.tvFolders.Items(0)->Count(); ++i)
        if (model.tvFolders.Items(0)->Items(i)->Text == "it")
            it = model.tvFolders.Items(0)->Items(i);
    ASSERT_NE(it, nullptr);
    EXPECT_TRUE(window->RowIsBold(it));

    model.openEditor(dir + "/it/index.html");
    window->refresh_from_model();
    // One tab exists with no file open, so one opened page makes two. CloseAllTabEditor later
    // brings the count back to that one.
    ASSERT_EQ(model.tabs().size(), 2u);
    EXPECT_EQ(model.ActiveTab()->Text, "index.html");
    // The condition never holds, so pumpUntil uses up its whole limit, which gives the main loop
    // time to work before the screenshot.
    pumpUntil([] { return false; }, 40);

    const Screenshot shot = captureWhenPainted(*window);
    ASSERT_TRUE(shot.pixbuf);
    saveArtifact(shot, "main-window.png");
    EXPECT_TRUE(shot.showsContent()) << shot.colours << " colours";

    model.CloseAllTabEditor();
    window->refresh_from_model();
    EXPECT_EQ(model.tabs().size(), 1u);
    window->hide();
    app->remove_window(*window);
    window.reset();
    gtk::ProcessMessages();
}

TEST_F(GuiTest, ARowClickedBeforeTheReloadedTreeIsShownNamesNoReleasedNode) {
    TWorkspaceModules modules;
    MemoryProjectFiles files;
    auto window = TfrmProjectView::create(modules, files);
    app->add_window(*window);
    auto &model = window->model();
    TrcdProject project;
    project.Name = "Rows";
    project.LocalPath = dir;
    model.SetprojectDetail(project);
    window->refresh_from_model();
    auto *tree = findById<Gtk::TreeView>(*window, "tvFolders");
    ASSERT_NE(tree, nullptr);

    // The publish window reloads the tree as it closes, outside this window's commands; a click
    // already queued reaches the rows before they are shown again.
    model.sbRefreshFolderClick();
    // Path "0" is the first top-level row. The model has been reloaded but refresh_from_model has
    // not run since, so this selection meets rows built for the earlier tree.
    tree->get_selection()->select(Gtk::TreeModel::Path("0"));
    auto *selected = model.tvFolders.Selected();
    // Having no selection is acceptable. Otherwise the selected pointer must equal a node now in
    // the tree; only addresses are compared, so a released node would not be read.
    bool live = selected == nullptr;
    model.tvFolders.ForEach([&](TTreeViewItem *n) { live = live || n == selected; });
    EXPECT_TRUE(live);

    // Once shown again, a click selects the node of its row.
    tree->get_selection()->select(Gtk::TreeModel::Path("0"));
    EXPECT_EQ(model.tvFolders.Selected(), model.tvFolders.Items(0));
    app->remove_window(*window);
    window.reset();
    gtk::ProcessMessages();
}

TEST_F(GuiTest, WizardWindowFollowsItsPages) {
    gtk::GtkDialogs dialogs;
    MemoryProjectFiles files;
    TfrmProjectWizard wizard(dialogs, files);
    auto view = TfrmProjectWizardView::create(wizard, dialogs, nullptr);
    EXPECT_EQ(view->get_title(), "Project Wizard");
    EXPECT_FALSE(view->get_deletable());
    Gtk::Stack *stack = nullptr;
    // The stack is found by its type among the direct children of the dialog's content area; one
    // nested deeper would not be found.
    for (auto *w : view->get_content_area()->get_children())
        if (auto *s = dynamic_cast<Gtk::Stack *>(w))
            stack = s;
    ASSERT_NE(stack, nullptr);
    EXPECT_EQ(stack->get_visible_child_name(), "tbNewOrOpen");
    auto *page = dynamic_cast<Gtk::Container *>(stack->get_child_by_name("tbNewOrOpen"));
    ASSERT_NE(page, nullptr);
    // Relies on the new-project button being the page's first child. at(0) throws on an empty
    // page, and the cast gives null for another kind of widget.
    auto *btnNewProject = dynamic_cast<Gtk::Button *>(page->get_children().at(0));
    ASSERT_NE(btnNewProject, nullptr);
    btnNewProject->clicked();
    EXPECT_EQ(stack->get_visible_child_name(), "tbProjectName");
    EXPECT_EQ(wizard.lblProjectDefinition, "New Project");
}

TEST_F(GuiTest, AboutClosesOnEscapeOnlyAndIsShownAgain) {
    auto about = TfrmAbout::create();
    about->showAbout();
    EXPECT_TRUE(about->get_visible());
    EXPECT_EQ(about->get_title(), "About Quenlox Web Builder");
    // Builds a key release by hand and passes it straight to the window, so no keyboard focus is
    // needed. gdk_event_free drops a reference to the event's window, hence the g_object_ref. The
    // window must have been shown first, as its GDK window is used here.
    auto key = [&](guint keyval) {
        GdkEvent *e = gdk_event_new(GDK_KEY_RELEASE);
        e->key.window = static_cast<GdkWindow *>(g_object_ref(about->get_window()->gobj()));
        e->key.keyval = keyval;
        about->event(e);
        gdk_event_free(e);
    };
    key(GDK_KEY_a);
    EXPECT_TRUE(about->get_visible());
    key(GDK_KEY_Escape);
    EXPECT_FALSE(about->get_visible());
    // The same object is shown a second time, so Escape must hide the window without making it
    // unusable.
    about->showAbout();
    EXPECT_TRUE(about->get_visible());
    about->hide();
}

TEST_F(GuiTest, CancellingTheFirstWizardEndsTheProgram) {
    TWorkspaceModules modules;
    MemoryProjectFiles files;
    auto window = TfrmProjectView::create(modules, files);
    app->add_window(*window);
    bool ended = false;
    // Cancels on the first page and hands back whatever result btnCancelClick left in the wizard.
    window->WizardRunner = [](TfrmProjectWizard &wizard) {
        wizard.btnCancelClick();
        return wizard.ModalResult;
    };
    window->OnTerminate = [&] { ended = true; };
    window->show();
    // The wizard is reached through the main loop after show(), so the end is waited for and not
    // checked at once.
    EXPECT_TRUE(pumpUntil([&] { return ended; }));
    EXPECT_FALSE(window->get_visible());
    app->remove_window(*window);
}

} // namespace
} // namespace qn
