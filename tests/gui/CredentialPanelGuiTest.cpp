// The credential window's record panel on a display: rows where the panel puts them, the
// password's show/hide button, prompts of emptied edits, and a screenshot.

#include "platform/gtk/GtkDialogs.h"
#include "preview/uDmHttpServer.h"
#include "preview/uFrmLocalServer.h"
#include "preview/views/uFrmLocalServerView.h"
#include "tests/gui/GuiSupport.h"

#include <gtest/gtest.h>
#include <gtkmm/button.h>
#include <gtkmm/entry.h>
#include <gtkmm/fixed.h>

namespace qn {
namespace {

using namespace guitest;

class CredentialPanelGuiTest : public GuiFixture {};

TEST_F(CredentialPanelGuiTest, RowsShowTheLabelsAndTheButtonsActOnTheirEdits) {
    gtk::GtkDialogs dialogs;
    std::unique_ptr<TdmHttpServer> server;
    TfrmLocalServer form(server);
    TCredential c;
    c.companyID = "IT01234567890";
    c.userName = "ann";
    c.password = "s3cret";
    c.baseTemplateFolder = dir;
    form.SetSettings(c);
    auto view = TfrmLocalServerView::create(form, dialogs, nullptr);
    app->add_window(*view);
    view->show();

    auto *password = dynamic_cast<Gtk::Entry *>(view->editorOf("password"));
    ASSERT_NE(password, nullptr);
    EXPECT_FALSE(password->get_visibility());
    auto *show = findById<Gtk::Button>(*view, "btnpassword");
    ASSERT_NE(show, nullptr);
    EXPECT_EQ(show->get_label(), "...");
    show->clicked();
    EXPECT_TRUE(password->get_visibility());
    show->clicked();
    EXPECT_FALSE(password->get_visibility());
    EXPECT_EQ(view->editorOf("webAlias"), nullptr);

    auto *user = dynamic_cast<Gtk::Entry *>(view->editorOf("userName"));
    ASSERT_NE(user, nullptr);
    user->set_text("");
    EXPECT_EQ(user->get_placeholder_text(), "Nome Utente");
    user->set_text("bob");
    EXPECT_EQ(user->get_placeholder_text(), "");

    // The edit of a row sits right of its label, on the label's line.
    auto *label = findById<Gtk::Widget>(*view, "lbluserName");
    ASSERT_NE(label, nullptr);
    pumpUntil([&] { return user->get_allocated_width() > 1; }, 40);
    int lx = 0, ly = 0, ex = 0, ey = 0;
    auto *fixed = findById<Gtk::Fixed>(*view, "rcdEditSettings");
    label->translate_coordinates(*fixed, 0, 0, lx, ly);
    user->translate_coordinates(*fixed, 0, 0, ex, ey);
    EXPECT_EQ(lx, 10);
    EXPECT_EQ(ex, 254);
    EXPECT_EQ(ly, ey);

    pumpUntil([] { return false; }, 20);
    const Screenshot shot = captureWhenPainted(*view);
    ASSERT_TRUE(shot.pixbuf);
    saveArtifact(shot, "credential-window.png");
    EXPECT_TRUE(shot.showsContent()) << shot.colours << " colours";

    findById<Gtk::Button>(*view, "btnOk")->clicked();
    EXPECT_EQ(form.FSettings.userName, "bob");
    EXPECT_EQ(form.FSettings.webAlias, "dravelund");
    view->hide();
    app->remove_window(*view);
    view.reset();
    gtk::ProcessMessages();
}

} // namespace
} // namespace qn
