// The publish window on a display, over its real cloud side: a full push against the fake cloud
// colours the local nodes and runs the progress panel; a screenshot taken at the last item is
// kept as a test artifact.

#include "cloud/qnConnection.h"
#include "platform/gtk/GtkDialogs.h"
#include "tests/fake_cloud/FakeCloud.h"
#include "workspace/FileUtils.h"
#include "workspace/views/uFrmFileTrnasfert2View.h"

#include <gdkmm/pixbuf.h>
#include <gtest/gtest.h>
#include <gtkmm/application.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <thread>

namespace qn {
namespace {

const std::string prefix = "/@web/custom_template/shop";

template <class F> bool pumpUntil(F &&done, int attempts = 400) {
    for (int i = 0; i < attempts && !done(); ++i) {
        gtk::ProcessMessages();
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return done();
}

// A capture of the window once it shows content: a blank capture has one colour, or next to one.
Glib::RefPtr<Gdk::Pixbuf> capture(Gtk::Window &window, size_t &colourCount) {
    Glib::RefPtr<Gdk::Pixbuf> shot;
    for (int attempt = 0; attempt < 40; ++attempt) {
        shot = Gdk::Pixbuf::create(window.get_window(), 0, 0, window.get_width(), window.get_height());
        std::map<guint32, int> colours;
        const int n = shot->get_n_channels(), stride = shot->get_rowstride();
        const guint8 *px = shot->get_pixels();
        int samples = 0;
        for (int y = 0; y < shot->get_height(); y += 2)
            for (int x = 0; x < shot->get_width(); x += 2, ++samples) {
                const guint8 *p = px + y * stride + x * n;
                ++colours[(p[0] << 16) | (p[1] << 8) | p[2]];
            }
        colourCount = colours.size();
        if (colourCount > 16)
            break;
        pumpUntil([] { return false; }, 4);
    }
    return shot;
}

TEST(PublishWindowGui, AFullPushColoursTheNodesAndShowsItsProgress) {
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "no display";
    setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
    auto app = Gtk::Application::create("com.quenlox.webbuilder.publishtests", Gio::APPLICATION_NON_UNIQUE);
    app->register_application();

    std::random_device rd;
    const auto dir = (std::filesystem::temp_directory_path() / ("qnpub_" + std::to_string(rd()))).string();
    struct Remove {
        std::string dir;
        ~Remove() {
            std::error_code ec;
            std::filesystem::remove_all(dir, ec);
        }
    } remove{dir};
    std::filesystem::create_directories(dir + "/it");
    WriteFileAtomic(dir + "/it/a.html", "A");
    WriteFileAtomic(dir + "/it/b.html", "B local");
    WriteFileAtomic(dir + "/it/c.html", "C");
    WriteFileAtomic(dir + "/x.txt", "X");

    test::FakeCloud cloud;
    cloud.addAccount(test::FakeAccount::demo());
    cloud.start();
    for (auto [name, content] : {std::pair{"a.html", "A"}, std::pair{"b.html", "B cloud"}}) {
        test::FakeFile f;
        f.companyId = "1000";
        f.path = prefix + "/it/";
        f.name = name;
        f.content = content;
        cloud.addFile(f);
    }
    TQnConnection conn;
    conn.applyConnParams(TConnectionParam{cloud.baseUrl(), "1000", "demo", "demo", "", 5000, 5000, ""});
    conn.Open();
    cloud.addFolder("1000", prefix + "/it");

    auto view = TfrmFileTrnasfert2View::create(
        conn, [&] { return dir; }, nullptr);
    app->add_window(*view);
    auto &model = view->model();
    model.ShowForProject("shop");
    ASSERT_TRUE(pumpUntil([&] { return view->get_mapped(); }));
    EXPECT_EQ(view->get_title(), "frmFileTransfert");

    view->TaskDialogRunner = [](const std::string &, const std::vector<std::pair<int, std::string>> &, int &radio) {
        radio = 201;
        return mrOk;
    };
    Glib::RefPtr<Gdk::Pixbuf> shot;
    size_t colourCount = 0;
    bool panelShown = false;
    view->AfterProcessMessages = [&] {
        // x.txt is the last item of the walk.
        if (shot || !model.pnlOperationProgressVisible || model.lblLastUpd.rfind("x.txt (", 0) != 0)
            return;
        panelShown = true;
        pumpUntil([] { return false; }, 8);
        shot = capture(*view, colourCount);
    };
    model.sbUploadFilesClick();
    view->refresh_from_model();

    EXPECT_EQ(cloud.requestsFor("UploadAttachment").size(), 3u);
    EXPECT_TRUE(panelShown);
    EXPECT_FALSE(model.pnlOperationProgressVisible);
    size_t green = 0;
    model.tvFolders.ForEach([&](TTreeViewItem *node) {
        if (node->Tag == 2) {
            EXPECT_EQ(view->RowColor(node), TfrmFileTrnasfert2::clGreen) << node->Text;
            ++green;
        }
    });
    EXPECT_EQ(green, 4u);

    ASSERT_TRUE(shot);
    const char *artifacts = std::getenv("QN_TEST_ARTIFACTS");
    std::string folder = artifacts && *artifacts ? artifacts : QN_BUILD_DIR;
    std::filesystem::create_directories(folder);
    shot->save(folder + "/publish-window.png", "png");
    EXPECT_GT(colourCount, 16u);

    view->hide();
    app->remove_window(*view);
    view.reset();
    gtk::ProcessMessages();
}

} // namespace
} // namespace qn
