#pragma once
// What the tests that build windows on a display share: the application, running the main
// loop until a condition holds, screenshots that wait for the window to paint, and where the
// screenshots go.

#include <gdkmm/pixbuf.h>
#include <glibmm/main.h>
#include <gtest/gtest.h>
#include <gtkmm/application.h>
#include <gtkmm/container.h>
#include <gtkmm/messagedialog.h>
#include <gtkmm/window.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <thread>

#include "platform/files/FileIO.h"
#include "platform/gtk/GtkDialogs.h"
#include "platform/gtk/SourceView.h"
#include "preview/uDmHttpServer.h"
#include "workspace/ProjectFiles.h"

namespace qn::guitest {

// The tests' application, registered once per process; null without a display.
inline Glib::RefPtr<Gtk::Application> Application() {
    static Glib::RefPtr<Gtk::Application> app = [] {
        Glib::RefPtr<Gtk::Application> created;
        if (!std::getenv("DISPLAY"))
            return created;
        setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
        created = Gtk::Application::create("com.quenlox.webbuilder.tests", Gio::APPLICATION_NON_UNIQUE);
        created->register_application();
        return created;
    }();
    return app;
}

// Runs the main loop until `done` holds or the attempts run out (25 ms apart: by default a
// minute, far more than a busy machine needs to draw a window under a sanitizer).
template <class F> bool pumpUntil(F &&done, int attempts = 2400) {
    for (int i = 0; i < attempts && !done(); ++i) {
        gtk::ProcessMessages();
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return done();
}

struct Screenshot {
    Glib::RefPtr<Gdk::Pixbuf> pixbuf;
    std::size_t colours = 0;
    int samples = 0;
    int mostCommon = 0;
    // A blank or half-painted capture has one colour, or next to one.
    bool showsContent() const { return colours > 16 && mostCommon < samples * 95 / 100; }
};

// A capture of the window, taken again until it shows content (under load it may still be
// painting) for up to 20 s.
inline Screenshot captureWhenPainted(Gtk::Window &window) {
    Screenshot s;
    for (int attempt = 0; attempt < 400; ++attempt) {
        gtk::ProcessMessages();
        s.pixbuf = Gdk::Pixbuf::create(window.get_window(), 0, 0, window.get_width(), window.get_height());
        if (!s.pixbuf)
            break;
        std::map<guint32, int> colours;
        const int n = s.pixbuf->get_n_channels(), stride = s.pixbuf->get_rowstride();
        const guint8 *px = s.pixbuf->get_pixels();
        for (int y = 0; y < s.pixbuf->get_height(); y += 2)
            for (int x = 0; x < s.pixbuf->get_width(); x += 2) {
                const guint8 *p = px + y * stride + x * n;
                ++colours[(p[0] << 16) | (p[1] << 8) | p[2]];
            }
        s.colours = colours.size();
        s.samples = s.mostCommon = 0;
        for (const auto &[colour, count] : colours) {
            s.samples += count;
            s.mostCommon = std::max(s.mostCommon, count);
        }
        if (s.showsContent())
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return s;
}

// Saves a screenshot into the folder the test command names (else the build folder).
inline void saveArtifact(const Screenshot &shot, const std::string &fileName) {
    const char *env = std::getenv("QN_TEST_ARTIFACTS");
    const std::string folder = env && *env ? env : QN_BUILD_DIR;
    std::filesystem::create_directories(folder);
    shot.pixbuf->save(folder + "/" + fileName, "png");
}

// A loopback port that was free a moment ago.
inline int freePort() {
    TIdHTTPServer probe;
    probe.Bindings = {{"127.0.0.1", 0}};
    probe.DefaultPort = 0;
    probe.SetActive(true);
    return probe.BoundPort();
}

// The highlighting colours of the character `skip` past the first `what` in the memo, joined
// by blanks ("" where it has none).
inline std::string coloursAt(gtk::SourceView &memo, const std::string &what, int skip = 0) {
    std::string joined;
    for (const auto &c : memo.colours_at(static_cast<int>(memo.text().find(what)) + skip))
        joined += (joined.empty() ? "" : " ") + c;
    return joined;
}

// Whether the character at `offset` has the template tags' background.
inline bool templateStyledAt(gtk::SourceView &memo, int offset) {
    const auto backgrounds = memo.backgrounds_at(offset);
    return std::find(backgrounds.begin(), backgrounds.end(), "#9EFCD8") != backgrounds.end();
}

// A control of a window by its id in the layout.
template <class W> W *findById(Gtk::Widget &root, const std::string &id) {
    const char *name = gtk_buildable_get_name(GTK_BUILDABLE(root.gobj()));
    if (name && id == name)
        return dynamic_cast<W *>(&root);
    if (auto *container = dynamic_cast<Gtk::Container *>(&root))
        for (auto *child : container->get_children())
            if (auto *hit = findById<W>(*child, id))
                return hit;
    return nullptr;
}

// The message dialog on screen, or null.
inline Gtk::MessageDialog *visibleMessage() {
    for (auto *w : Gtk::Window::list_toplevels())
        if (auto *dialog = dynamic_cast<Gtk::MessageDialog *>(w); dialog && dialog->get_visible())
            return dialog;
    return nullptr;
}

// What a message dialog showed: its text, the window it stands over and a screenshot of it.
struct SeenMessage {
    std::string text;
    Gtk::Window *over = nullptr;
    Screenshot shot;
};

// Answers the next message dialog with `response` once it is on screen, keeping what it showed.
inline sigc::connection answerNextMessage(SeenMessage &seen, int response) {
    return Glib::signal_timeout().connect(
        [&seen, response] {
            auto *dialog = visibleMessage();
            if (!dialog)
                return true;
            seen.text = dialog->property_text().get_value();
            seen.over = dialog->get_transient_for();
            seen.shot = captureWhenPainted(*dialog);
            dialog->response(response);
            return false;
        },
        50);
}

// Project files kept in memory; the file itself is only touched so that it exists.
class MemoryProjectFiles : public IProjectFiles {
  public:
    std::map<std::string, TrcdProject> files;
    TrcdProject Read(const std::string &name) override { return files.at(name); }
    void Write(const TrcdProject &p, const std::string &name) override {
        WriteFileAtomic(name, "{}");
        files[name] = p;
    }
};

// A fixture with the application and a project folder of its own, removed afterwards.
class GuiFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        app = Application();
        if (!app)
            GTEST_SKIP() << "no display";
        std::random_device rd;
        dir = (std::filesystem::temp_directory_path() / ("qngui_" + std::to_string(rd()))).string();
        std::filesystem::create_directories(dir + "/it");
    }
    void TearDown() override {
        std::error_code ec;
        if (!dir.empty())
            std::filesystem::remove_all(dir, ec);
    }

    Glib::RefPtr<Gtk::Application> app;
    std::string dir;
};

} // namespace qn::guitest
