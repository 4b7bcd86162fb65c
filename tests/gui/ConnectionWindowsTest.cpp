// Live preview switched on against the fake cloud in the real main window, the web-domains dialog
// shown over it (a screenshot is kept as a test artifact), and the credential window's rows.

#include "platform/gtk/GtkDialogs.h"
#include "preview/uDmHttpServer.h"
#include "preview/uFrmLocalServer.h"
#include "preview/views/uFrmLocalServerView.h"
#include "tests/fake_cloud/FakeCloud.h"
#include "tests/gui/GuiSupport.h"
#include "workspace/FileUtils.h"
#include "workspace/ProjectFiles.h"
#include "workspace/uFrmProjectWizard.h"
#include "workspace/views/uFrmProjectView.h"

#include <gdkmm/pixbuf.h>
#include <glibmm/main.h>
#include <gtest/gtest.h>
#include <gtkmm/application.h>
#include <gtkmm/button.h>
#include <gtkmm/entry.h>
#include <gtkmm/label.h>
#include <gtkmm/listbox.h>
#include <gtkmm/switch.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <thread>

namespace qn {
namespace {

// The texts of every label below a control.
void collectLabels(Gtk::Widget &root, std::vector<std::string> &out) {
    if (auto *label = dynamic_cast<Gtk::Label *>(&root))
        out.push_back(label->get_text());
    // Containers are walked depth first, so labels nested in a row's inner boxes are found as
    // well.
    if (auto *container = dynamic_cast<Gtk::Container *>(&root))
        for (auto *child : container->get_children())
            collectLabels(*child, out);
}

using namespace guitest;

class ConnectionWindowsTest : public GuiFixture {
  protected:
    void SetUp() override {
        GuiFixture::SetUp();
        // A skip in the base SetUp returns only from that function, so this one must check for it
        // before it writes the page into the project folder.
        if (!IsSkipped())
            WriteFileAtomic(dir + "/it/index.html", "<html><body>Quenlox</body></html>\n");
    }
};

// Follows one connection from the wizard to switching off: publishing and the domains button
// depend on the live preview, and the dialog's rows must match the account held by the fake cloud.
TEST_F(ConnectionWindowsTest, LivePreviewEnablesPublishingAndOpensTheWebDomains) {
    test::FakeCloud cloud;
    cloud.addAccount(test::FakeAccount::demo());
    cloud.start();
    TWorkspaceModules modules;
    MemoryProjectFiles files;
    auto window = TfrmProjectView::create(modules, files);
    app->add_window(*window);
    // Takes the place of a user in the wizard: it goes through the steps in order, name first and
    // folder second, then sets the connection directly and reports success.
    window->WizardRunner = [&](TfrmProjectWizard &wizard) {
        wizard.btnNewProjectClick();
        wizard.edProjectName = "Demo";
        wizard.btnProjectNameClick();
        wizard.edLocalProjectPath = dir;
        wizard.Button2Click();
        TCredential c;
        c.Name = "Demo";
        c.companyID = "1000";
        c.userName = "demo";
        c.password = "demo";
        // Points the program at the fake cloud, which has to be started by now for its address to
        // be usable.
        c.CONNECTION_URL = cloud.baseUrl();
        c.Port = static_cast<Word>(freePort());
        wizard.rcdProject.Connections = {c};
        return mrOk;
    };
    window->show();
    // The project is opened while the main loop runs, so its name is awaited rather than read
    // straight after show.
    ASSERT_TRUE(pumpUntil([&] { return window->model().lblProjectName == "Demo"; }));

    auto *sw = findById<Gtk::Switch>(*window, "swLocalWebServerActive");
    auto *publish = findById<Gtk::Button>(*window, "btnPubblicaModifiche");
    auto *domains = findById<Gtk::Button>(*window, "btnDomains");
    ASSERT_TRUE(sw && publish && domains);
    EXPECT_FALSE(publish->get_sensitive());
    sw->set_active(true);
    ASSERT_TRUE(pumpUntil([&] { return publish->get_sensitive(); }));
    EXPECT_TRUE(domains->get_sensitive());
    EXPECT_TRUE(window->model().QnConn.Connected());

    // The dialog runs modally inside the click: look at it from the main loop it runs.
    bool shotSaved = false;
    size_t rows = 0;
    std::vector<std::string> labels;
    // The click below returns only when the dialog closes, so the timer must be set up before it.
    // It looks every 100 ms; true keeps it running, false ends it once the dialog was handled.
    auto watcher = Glib::signal_timeout().connect(
        [&] {
            for (auto *top : Gtk::Window::list_toplevels()) {
                auto *dialog = dynamic_cast<Gtk::Dialog *>(top);
                // The title carries the name and company id entered in the wizard, which tells
                // this dialog from the main window and other toplevels.
                if (!dialog || !dialog->get_visible() || dialog->get_title() != "Demo id:1000")
                    continue;
                auto *list = findById<Gtk::ListBox>(*dialog, "lvDomains");
                rows = list ? list->get_children().size() : 0;
                if (list)
                    collectLabels(*list, labels);
                // Captured before the response, while the dialog is still on screen.
                saveArtifact(captureWhenPainted(*dialog), "web-domains.png");
                shotSaved = true;
                // Ends the modal loop, which lets the click return to the test.
                dialog->response(Gtk::RESPONSE_DELETE_EVENT);
                return false;
            }
            return true;
        },
        100);
    domains->clicked();
    // Needed if the dialog never came up: the timer would otherwise go on using this test's local
    // variables.
    watcher.disconnect();
    EXPECT_TRUE(shotSaved);
    // The demo account's rows as the cloud keeps them.
    EXPECT_EQ(rows, 3u);
    for (const char *text : {"demo [default template]", "www.demo-shop.com [summer]", "https://www.demo-shop.com/",
                             "shop.example.org [default template]"})
        EXPECT_NE(std::find(labels.begin(), labels.end(), text), labels.end()) << text;

    // Switching off has to undo both effects: the publish button goes grey and the connection
    // closes.
    sw->set_active(false);
    ASSERT_TRUE(pumpUntil([&] { return !publish->get_sensitive(); }));
    EXPECT_FALSE(window->model().QnConn.Connected());
    window->hide();
    // The window leaves the application before it is destroyed, and the pending events are handled
    // while the modules and files it was created with still exist.
    app->remove_window(*window);
    window.reset();
    gtk::ProcessMessages();
}

TEST_F(ConnectionWindowsTest, TheCredentialWindowShowsEveryMemberWithThePasswordMasked) {
    gtk::GtkDialogs dialogs;
    std::unique_ptr<TdmHttpServer> server;
    TfrmLocalServer form(server);
    TCredential c;
    c.password = "s3cret";
    c.Port = 8123;
    form.SetSettings(c);
    auto view = TfrmLocalServerView::create(form, dialogs, nullptr);
    EXPECT_EQ(view->get_title(), "Quenlox Local Server");
    auto *password = dynamic_cast<Gtk::Entry *>(view->editorOf("password"));
    ASSERT_NE(password, nullptr);
    // Visibility affects only how the entry draws its text; get_text still returns the real
    // password, as the next check relies on.
    EXPECT_FALSE(password->get_visibility());
    EXPECT_EQ(password->get_text(), "s3cret");
    auto *port = dynamic_cast<Gtk::Entry *>(view->editorOf("Port"));
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(port->get_text(), "8123");
    EXPECT_TRUE(port->get_visibility());
    // This member is edited with a switch, not a text entry, so the cast also checks the kind of
    // editor.
    EXPECT_NE(dynamic_cast<Gtk::Switch *>(view->editorOf("Social_SSO_Enabled")), nullptr);

    // The typed port reaches the form's settings through OK: 8123 was set at the start, so 9001
    // below can only come from the edit.
    port->set_text("9001");
    auto *ok = findById<Gtk::Button>(*view, "btnOk");
    ASSERT_NE(ok, nullptr);
    ok->clicked();
    EXPECT_EQ(form.ModalResult, mrOk);
    EXPECT_EQ(form.FSettings.Port, 9001);
}

} // namespace
} // namespace qn
