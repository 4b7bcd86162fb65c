// The credential window's record panel on a display: rows where the panel puts them, the
// password's show/hide button, prompts of emptied edits, and a screenshot.

#include "platform/gtk/GtkDialogs.h"
#include "preview/uDmHttpServer.h"
#include "preview/uFrmLocalServer.h"
#include "preview/views/uFrmLocalServerView.h"
#include "tests/gui/GuiSupport.h"

#include <glibmm/main.h>
#include <gtest/gtest.h>
#include <gtkmm/button.h>
#include <gtkmm/entry.h>
#include <gtkmm/fixed.h>
#include <gtkmm/label.h>
#include <gtkmm/switch.h>

namespace qn {
namespace {

using namespace guitest;

class CredentialPanelGuiTest : public GuiFixture {};

// Where a control sits in the window, and its size.
Gdk::Rectangle placeOf(Gtk::Widget &w, Gtk::Widget &window) {
    // Translates the control's own origin into the window's coordinates, so nested parents do not
    // matter. The result means something only after layout, when both widgets have their
    // allocation.
    int x = 0, y = 0;
    w.translate_coordinates(window, 0, 0, x, y);
    return Gdk::Rectangle(x, y, w.get_allocated_width(), w.get_allocated_height());
}

TEST_F(CredentialPanelGuiTest, TitleAndButtonBarsHaveTheirSizesAndTexts) {
    gtk::GtkDialogs dialogs;
    std::unique_ptr<TdmHttpServer> server;
    TfrmLocalServer form(server);
    auto view = TfrmLocalServerView::create(form, dialogs, nullptr);
    app->add_window(*view);
    view->show();
    auto *content = view->get_content_area();
    // Before the first layout GTK reports an allocation of 1 by 1, so a greater height shows that
    // the sizes below are real.
    pumpUntil([&] { return content->get_allocated_height() > 1; });
    EXPECT_EQ(content->get_allocated_width(), TfrmLocalServer::ClientWidth);
    EXPECT_EQ(content->get_allocated_height(), TfrmLocalServer::ClientHeight);
    EXPECT_FALSE(view->get_resizable());

    auto *top = findById<Gtk::Widget>(*view, "pnlTop");
    auto *bottom = findById<Gtk::Widget>(*view, "pnlBottom");
    auto *title = findById<Gtk::Label>(*view, "lblTitle");
    auto *sw = findById<Gtk::Switch>(*view, "swActivate");
    auto *ok = findById<Gtk::Button>(*view, "btnOk");
    auto *cancel = findById<Gtk::Button>(*view, "btnCancel");
    ASSERT_TRUE(top && bottom && title && sw && ok && cancel);
    EXPECT_EQ(title->get_text(), "Configure your Quenlox account ");
    EXPECT_EQ(ok->get_label(), "Apply");
    EXPECT_EQ(cancel->get_label(), "Cancel");

    const auto topBar = placeOf(*top, *content), bottomBar = placeOf(*bottom, *content);
    EXPECT_EQ(topBar.get_y(), 0);
    EXPECT_EQ(topBar.get_height(), 49);
    EXPECT_EQ(bottomBar.get_height(), 65);
    // The bar's lower edge must meet the window's: with a height of 65 it starts at ClientHeight -
    // 65.
    EXPECT_EQ(bottomBar.get_y() + bottomBar.get_height(), TfrmLocalServer::ClientHeight);
    const auto t = placeOf(*title, *content);
    EXPECT_EQ(t.get_x(), 30);
    EXPECT_EQ(t.get_y(), 10);
    // The title bar is 49 high; with 10 free above and below, 29 remain for the text.
    EXPECT_LE(t.get_height(), 49 - 20);

    const auto s = placeOf(*sw, *content);
    EXPECT_EQ(s.get_x(), 20);
    EXPECT_EQ(s.get_width(), 78);
    EXPECT_EQ(s.get_height(), 25);
    // Centred in the bar: 20 above, 25 for the switch and 20 below make 65.
    EXPECT_EQ(s.get_y(), bottomBar.get_y() + 20);
    const auto a = placeOf(*ok, *content), c = placeOf(*cancel, *content);
    for (const auto &b : {a, c}) {
        EXPECT_EQ(b.get_width(), 106);
        EXPECT_EQ(b.get_height(), 35);
        // Also centred: 15 above, 35 for the button and 15 below make 65.
        EXPECT_EQ(b.get_y(), bottomBar.get_y() + 15);
    }
    // Both at the right, each with 15 before and 20 after it.
    EXPECT_EQ(c.get_x() + c.get_width() + 20, TfrmLocalServer::ClientWidth);
    // Counted from the right edge, Cancel starts at ClientWidth - 126, and Apply, 106 wide with a
    // gap of 35 before Cancel, at ClientWidth - 267.
    EXPECT_EQ(a.get_x() + a.get_width() + 20 + 15, c.get_x());
    view->hide();
    app->remove_window(*view);
    view.reset();
    gtk::ProcessMessages();
}

// The switch shows the running server when the window opens, without starting it anew with the
// values the window shows; Cancel then leaves that server as it was.
TEST_F(CredentialPanelGuiTest, OpeningShowsTheRunningServerWithoutRestartingIt) {
    gtk::GtkDialogs dialogs;
    std::unique_ptr<TdmHttpServer> server;
    const int running = freePort();
    {
        // This form exists only to start the server. The server is owned by the pointer outside
        // the block, so it runs on after the form is gone.
        TfrmLocalServer first(server);
        TCredential c;
        c.Port = static_cast<Word>(running);
        first.SetSettings(c);
        first.swActivate = true;
        first.swActivateSwitch();
    }
    ASSERT_TRUE(server && server->IdHTTPSrv.Active());

    TfrmLocalServer form(server);
    TCredential other;
    // A port other than the running one: had opening the window restarted the server with the
    // shown values, the port check at the end would see this number.
    other.Port = static_cast<Word>(freePort());
    form.SetSettings(other);
    auto view = TfrmLocalServerView::create(form, dialogs, nullptr);
    app->add_window(*view);
    auto *sw = findById<Gtk::Switch>(*view, "swActivate");
    ASSERT_NE(sw, nullptr);
    bool shownOn = false;
    // runModal blocks until the window closes, so the switch is read and Cancel clicked from a
    // timer that was started before it.
    auto closer = Glib::signal_timeout().connect(
        [&] {
            // The timer may fire before the window is up; it then waits for the next turn.
            if (!view->get_visible())
                return true;
            shownOn = sw->get_active();
            findById<Gtk::Button>(*view, "btnCancel")->clicked();
            return false;
        },
        50);
    EXPECT_EQ(view->runModal(), mrCancel);
    closer.disconnect();
    EXPECT_TRUE(shownOn);
    EXPECT_TRUE(server->IdHTTPSrv.Active());
    EXPECT_EQ(server->Settings().Port, running);
    EXPECT_EQ(form.FSettings.Port, other.Port);
    // Cancel leaves the server running, so the test stops it itself.
    server->IdHTTPSrv.SetActive(false);
    app->remove_window(*view);
    view.reset();
    gtk::ProcessMessages();
}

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
    // The button toggles: the first click shows the password, the second masks it again.
    show->clicked();
    EXPECT_TRUE(password->get_visibility());
    show->clicked();
    EXPECT_FALSE(password->get_visibility());
    // This member has no row in the panel, which matters for the last check of the test.
    EXPECT_EQ(view->editorOf("webAlias"), nullptr);

    auto *user = dynamic_cast<Gtk::Entry *>(view->editorOf("userName"));
    ASSERT_NE(user, nullptr);
    // The prompt is present only while the edit is empty: clearing it brings the prompt, typing
    // "bob" removes it.
    user->set_text("");
    EXPECT_EQ(user->get_placeholder_text(), "Nome Utente");
    user->set_text("bob");
    EXPECT_EQ(user->get_placeholder_text(), "");

    // The edit of a row sits right of its label, on the label's line.
    auto *label = findById<Gtk::Widget>(*view, "lbluserName");
    ASSERT_NE(label, nullptr);
    // Positions are compared only after the edit has been laid out; until then its width is 1.
    pumpUntil([&] { return user->get_allocated_width() > 1; });
    int lx = 0, ly = 0, ex = 0, ey = 0;
    auto *fixed = findById<Gtk::Fixed>(*view, "rcdEditSettings");
    label->translate_coordinates(*fixed, 0, 0, lx, ly);
    user->translate_coordinates(*fixed, 0, 0, ex, ey);
    EXPECT_EQ(lx, 10);
    EXPECT_EQ(ex, 254);
    EXPECT_EQ(ly, ey);
    // A label is as high as its edit, so their texts line up.
    pumpUntil([&] { return label->get_allocated_height() == user->get_allocated_height(); });
    EXPECT_EQ(label->get_allocated_height(), user->get_allocated_height());

    // The condition is never true, so this simply runs the main loop up to its limit, giving
    // pending layout and drawing time before the screenshot.
    pumpUntil([] { return false; }, 20);
    const Screenshot shot = captureWhenPainted(*view);
    ASSERT_TRUE(shot.pixbuf);
    saveArtifact(shot, "credential-window.png");
    // Guards against a blank picture; the colour count is printed on failure.
    EXPECT_TRUE(shot.showsContent()) << shot.colours << " colours";

    findById<Gtk::Button>(*view, "btnOk")->clicked();
    EXPECT_EQ(form.FSettings.userName, "bob");
    // The test set no webAlias and the panel offers no edit for it, so Apply must keep this value
    // while it takes over userName from its row.
    EXPECT_EQ(form.FSettings.webAlias, "dravelund");
    view->hide();
    app->remove_window(*view);
    view.reset();
    gtk::ProcessMessages();
}

} // namespace
} // namespace qn
