// The main window on a display: the live-preview switch as the user clicks it, busy work that
// keeps the window drawn, and where the publish window opens.

#include "editors/uFrmEditSingleFile.h"
#include "platform/Exceptions.h"
#include "platform/files/FileIO.h"
#include "tests/fake_cloud/RawSocketServer.h"
#include "tests/gui/GuiSupport.h"
#include "workspace/ProjectFiles.h"
#include "workspace/uFrmFileTrnasfert2.h"
#include "workspace/uFrmProjectWizard.h"
#include "workspace/views/uFrmProjectView.h"

#include <gdkmm/window.h>
#include <glibmm/main.h>
#include <gtest/gtest.h>
#include <gtkmm/label.h>
#include <gtkmm/messagedialog.h>
#include <gtkmm/switch.h>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <regex>
#include <thread>
#include <unistd.h>

namespace qn {
namespace {

using namespace guitest;

// Disconnects every handler of the switch's state-set signal.
void cutSwitchHandlers(Gtk::Switch &sw) {
    const guint id = g_signal_lookup("state-set", GTK_TYPE_SWITCH);
    while (gulong handler = g_signal_handler_find(sw.gobj(), G_SIGNAL_MATCH_ID, id, 0, nullptr, nullptr, nullptr))
        g_signal_handler_disconnect(sw.gobj(), handler);
}

class MainWindowBusyTest : public GuiFixture {
  protected:
    // The main window after its first show, with `project` applied; `prepare` runs before the show.
    std::unique_ptr<TfrmProjectView> showWith(const TrcdProject &project,
                                              const std::function<void(TfrmProjectView &)> &prepare = {}) {
        auto window = TfrmProjectView::create(modules, files);
        app->add_window(*window);
        if (prepare)
            prepare(*window);
        window->WizardRunner = [project](TfrmProjectWizard &wizard) {
            wizard.rcdProject = project;
            return mrOk;
        };
        window->show();
        EXPECT_TRUE(pumpUntil([&] { return window->model().lblProjectName == project.Name; }));
        return window;
    }
    void close(std::unique_ptr<TfrmProjectView> &window) {
        window->hide();
        app->remove_window(*window);
        window.reset();
        gtk::ProcessMessages();
    }
    TrcdProject plainProject() {
        TrcdProject p;
        p.Name = "Busy";
        p.LocalPath = dir;
        p.FileName = dir + "/busy.qnprj";
        return p;
    }

    TWorkspaceModules modules;
    MemoryProjectFiles files;
};

TEST_F(MainWindowBusyTest, APortlessConnectionSwitchShowsItsMessageOnceAndEndsOff) {
    // A project file whose connection has no "Port".
    TrcdProject written = plainProject();
    written.Name = "NoPort";
    TCredential c;
    c.companyID = "1000";
    c.Name = "Main";
    written.Connections = {c};
    const std::string file = dir + "/noport.qnprj";
    DefaultProjectFiles().Write(written, file);
    WriteFileAtomic(file, std::regex_replace(ReadFileBytes(file), std::regex(R"("Port"\s*:\s*8888\s*,)"), ""));
    const TrcdProject opened = DefaultProjectFiles().Read(file);
    ASSERT_EQ(opened.Connections.at(0).Port, 0);

    auto window = showWith(opened);
    auto *sw = findById<Gtk::Switch>(*window, "swLocalWebServerActive");
    ASSERT_NE(sw, nullptr);
    ASSERT_TRUE(sw->is_sensitive());

    std::vector<std::string> messages;
    auto answerer = Glib::signal_timeout().connect(
        [&] {
            for (auto *w : Gtk::Window::list_toplevels()) {
                auto *dialog = dynamic_cast<Gtk::MessageDialog *>(w);
                if (!dialog || !dialog->get_visible())
                    continue;
                messages.push_back(dialog->property_text().get_value());

                // A message that keeps coming back is cut off here, so that the test ends.
                if (messages.size() >= 3)
                    cutSwitchHandlers(*sw);
                dialog->response(mrOk);
                break;
            }
            return true;
        },
        50);
    sw->activate();
    EXPECT_TRUE(pumpUntil([&] { return !messages.empty(); }));
    // Long enough for a returning message to show again.
    pumpUntil([] { return false; }, 40);
    answerer.disconnect();

    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find("between 1 and 65535"), std::string::npos) << messages[0];
    EXPECT_FALSE(sw->get_active());
    EXPECT_FALSE(sw->get_state());
    EXPECT_FALSE(window->model().swLocalWebServerActive);
    close(window);
}

TEST_F(MainWindowBusyTest, BusyWorkKeepsTheWindowDrawnWithoutInputAndCannotBeClosedUnder) {
    auto window = showWith(plainProject());
    std::atomic<bool> seen{false};
    bool insensitive = false, busyCursor = false, stillShown = false;
    auto probe = Glib::signal_timeout().connect(
        [&] {
            insensitive = !window->get_child()->get_sensitive();
            busyCursor = static_cast<bool>(window->get_window()->get_cursor());
            window->close();
            stillShown = window->get_visible();
            seen = true;
            return false;
        },
        20);
    // The work ends when the main loop ran the probe; a window left frozen never runs it.
    window->RunBusy([&] {
        for (int i = 0; i < 2400 && !seen; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
    });
    probe.disconnect();
    EXPECT_TRUE(seen);
    EXPECT_TRUE(insensitive);
    EXPECT_TRUE(busyCursor);
    EXPECT_TRUE(stillShown);
    EXPECT_TRUE(window->get_child()->get_sensitive());
    EXPECT_FALSE(window->get_window()->get_cursor());

    try {
        window->RunBusy([] { throw Exception("time-out"); });
        ADD_FAILURE() << "the failure was lost";
    } catch (const Exception &e) {
        EXPECT_STREQ(e.what(), "time-out");
    }
    EXPECT_TRUE(window->get_child()->get_sensitive());
    close(window);
}

// Switched on by the user against a cloud that takes the connection and never answers, the
// window keeps drawing while the login waits (its read time-out is 20 s): the wait panel is
// painted and a resize is laid out while the login still waits, each long before it gives up.
TEST_F(MainWindowBusyTest, ASilentCloudLeavesTheWindowDrawnWithTheWaitPanel) {
    auto silent =
        std::make_unique<test::RawSocketServer>([](test::RawConnection &c) { c.pause(std::chrono::minutes(2)); });
    TrcdProject p = plainProject();
    TCredential c;
    c.companyID = "1000";
    c.Name = "Main";
    c.CONNECTION_URL = silent->url("/");
    c.Port = static_cast<Word>(freePort());
    p.Connections = {c};
    auto window = showWith(p);
    auto *sw = findById<Gtk::Switch>(*window, "swLocalWebServerActive");
    auto *panel = findById<Gtk::Label>(*window, "PanelWait");
    auto *leftCover = findById<Gtk::Label>(*window, "PanelWaitLeft");
    auto *leftPane = findById<Gtk::Widget>(*window, "pnlLeft");
    ASSERT_NE(sw, nullptr);
    ASSERT_NE(panel, nullptr);
    ASSERT_NE(leftCover, nullptr);
    ASSERT_NE(leftPane, nullptr);
    EXPECT_FALSE(leftCover->get_visible());
    EXPECT_TRUE(leftPane->get_sensitive());
    int panelDraws = 0;
    panel->signal_draw().connect(
        [&](const Cairo::RefPtr<Cairo::Context> &) {
            ++panelDraws;
            return false;
        },
        false);
    // Whatever the login's failure says, it is answered once it comes.
    std::vector<std::string> messages;
    auto answerer = Glib::signal_timeout().connect(
        [&] {
            if (auto *dialog = visibleMessage()) {
                messages.push_back(dialog->property_text().get_value());
                dialog->response(mrOk);
            }
            return true;
        },
        50);

    // The login waits inside the switch's command; what the window does meanwhile is watched
    // from the main loop, and the cloud is taken away once it has been seen (or given up on a
    // little before the login's own read time-out).
    const int width = window->get_allocated_width();
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    std::optional<Clock::time_point> asked;
    std::optional<Clock::duration> laidOut;
    bool stillWaiting = false;
    // What the wait panel says and whether the left pane is covered and takes no input, as the
    // panel is first seen drawn.
    std::string waitText;
    bool leftCovered = false, leftEnabled = true;
    Screenshot shot;
    auto probe = Glib::signal_timeout().connect(
        [&] {
            if (!asked && panelDraws > 0 && silent->connections() > 0) {
                asked = Clock::now();
                waitText = panel->get_text();
                leftCovered = leftCover->get_visible() && leftCover->get_mapped();
                leftEnabled = leftPane->is_sensitive();
                window->resize(width + 120, window->get_height());
            } else if (asked && !laidOut && window->get_allocated_width() == width + 120) {
                laidOut = Clock::now() - *asked;
                stillWaiting = messages.empty() && panel->get_visible();
                shot = captureWhenPainted(*window);
            }
            if (laidOut || Clock::now() - start > std::chrono::seconds(18)) {
                silent.reset();
                return false;
            }
            return true;
        },
        25);
    sw->activate();
    EXPECT_TRUE(pumpUntil([&] { return !silent && !messages.empty() && !panel->get_visible(); }));
    probe.disconnect();
    answerer.disconnect();
    ASSERT_TRUE(asked) << "the wait panel was never drawn while the login waited";
    EXPECT_EQ(waitText, "Wait until the login to Quenlox ends");
    EXPECT_TRUE(leftCovered) << "the left pane is covered for the wait";
    EXPECT_FALSE(leftEnabled) << "the left pane takes no input during the wait";
    ASSERT_TRUE(laidOut) << "the resize was not laid out while the login waited";
    EXPECT_TRUE(stillWaiting) << "the resize was laid out only once the login had ended";
    // A window that the login blocks lays the resize out only once the 20 s wait ends.
    EXPECT_LT(*laidOut, std::chrono::seconds(2));
    ASSERT_TRUE(shot.pixbuf);
    saveArtifact(shot, "main_window_login_waiting.png");
    // Taking the cloud away ends the login, with its failure shown, and the panel goes.
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].rfind("Quenlox connection failed:", 0), 0u) << messages[0];
    EXPECT_FALSE(leftCover->get_visible());
    EXPECT_TRUE(leftPane->get_sensitive());
    close(window);
}

// A project folder of 100,000 files opens at once: the removal of old temporary files of saves
// walks it beside the window, which is laid out and drawn while the walk has not even begun (it
// is held until then), and the walk then still removes an old temporary file deep inside.
TEST_F(MainWindowBusyTest, AHugeProjectFolderOpensWhileItsOldTemporaryFilesAreRemovedBesideTheWindow) {
    using namespace std::chrono_literals;
    namespace fs = std::filesystem;
    for (int folder = 0; folder < 1000; ++folder) {
        const std::string path = dir + "/vendor/lib" + std::to_string(folder);
        fs::create_directories(path);
        for (int file = 0; file < 100; ++file) {
            const int fd = ::open((path + "/f" + std::to_string(file) + ".js").c_str(), O_WRONLY | O_CREAT, 0644);
            ASSERT_GE(fd, 0);
            ::close(fd);
        }
    }
    fs::create_directories(dir + "/vendor/lib999/a/b/c");
    // What killed saves leave: a temporary file of the atomic writes, `age` old.
    auto leftOver = [](const std::string &folder, const char *name, std::chrono::seconds age) {
        const std::string path = folder + "/" + name;
        WriteFileAtomic(path, "half");
        fs::last_write_time(path, fs::file_time_type::clock::now() - age);
        return path;
    };
    const std::string deep = leftOver(dir + "/vendor/lib999/a/b/c", ".qnwb-0123456789abcdef.tmp", 2h);
    const std::string fresh = leftOver(dir + "/it", ".qnwb-fedcba9876543210.tmp", 0s);

    // The walk is held until the window has shown the project.
    std::atomic<bool> release{false};
    std::atomic<bool> walkStarted{false};
    auto window = showWith(plainProject(), [&](TfrmProjectView &w) {
        w.model().StaleTempSweepStarter = [&](std::function<void(std::stop_token)> sweep) {
            return std::jthread([&, sweep](std::stop_token stop) {
                while (!release && !stop.stop_requested())
                    std::this_thread::sleep_for(10ms);
                walkStarted = true;
                sweep(stop);
            });
        };
    });
    const int width = window->get_allocated_width();
    window->resize(width + 120, window->get_height());
    EXPECT_TRUE(pumpUntil([&] { return window->get_allocated_width() == width + 120; }));
    const auto shot = captureWhenPainted(*window);
    EXPECT_TRUE(shot.showsContent());
    EXPECT_FALSE(walkStarted) << "the window waited for the walk";
    EXPECT_TRUE(fs::exists(deep));

    release = true;
    const auto sweep = window->model().staleTempSweep();
    EXPECT_TRUE(pumpUntil([&] { return sweep.wait_for(0s) == std::future_status::ready; }, 4000));
    ASSERT_EQ(sweep.wait_for(0s), std::future_status::ready);
    EXPECT_EQ(sweep.get(), std::vector<std::string>{deep});
    EXPECT_FALSE(fs::exists(deep));
    EXPECT_TRUE(fs::exists(fresh));
    close(window);
}

// Text typed in an editor tab is not lost when the main window closes: the window asks, over
// itself, and Cancel keeps it open with the text.
TEST_F(MainWindowBusyTest, ClosingTheWindowWithTypedTextAsksSaveDiscardOrCancel) {
    WriteFileAtomic(dir + "/it/index.html", "<p>x</p>\n");
    auto window = showWith(plainProject());
    window->model().openEditor(dir + "/it/index.html");
    window->refresh_from_model();
    ASSERT_EQ(window->model().tabs().size(), 2u);
    auto *editor = dynamic_cast<TfrmEditSingleFile *>(window->model().tabs().back()->TagObject.get());
    ASSERT_NE(editor, nullptr);
    ASSERT_NE(editor->MemoCode, nullptr);
    editor->MemoCode->PasteText("<h1>typed</h1>");

    SeenMessage question;
    auto answerer = answerNextMessage(question, mrCancel);
    window->close();
    EXPECT_TRUE(pumpUntil([&] { return !question.text.empty(); }));
    answerer.disconnect();
    EXPECT_EQ(question.text, "Save the changes to file [index.html] before closing it?");
    EXPECT_EQ(question.over, window.get());
    ASSERT_TRUE(question.shot.pixbuf);
    saveArtifact(question.shot, "unsaved_changes_question.png");
    pumpUntil([] { return false; }, 8);
    EXPECT_TRUE(window->get_visible());
    EXPECT_NE(editor->MemoCode->Text().find("<h1>typed</h1>"), std::string::npos);
    EXPECT_EQ(ReadFileBytes(dir + "/it/index.html"), "<p>x</p>\n");
    close(window);
}

TEST_F(MainWindowBusyTest, ThePublishWindowIsTransientForTheMainWindowAndCentredOnIt) {
    auto window = showWith(plainProject());
    window->CreatePublishWindow(window->model());
    Gtk::Window *publish = nullptr;
    for (auto *w : Gtk::Window::list_toplevels()) {
        const char *name = gtk_buildable_get_name(GTK_BUILDABLE(w->gobj()));
        if (name && std::string(name) == "frmFileTrnasfert2")
            publish = w;
    }
    ASSERT_NE(publish, nullptr);
    EXPECT_EQ(publish->get_transient_for(), window.get());
    EXPECT_EQ(publish->property_window_position().get_value(), Gtk::WIN_POS_CENTER_ON_PARENT);
    close(window);
}

} // namespace
} // namespace qn
