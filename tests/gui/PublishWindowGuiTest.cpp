// The publish window on a display, over its real cloud side: a full push against the fake cloud
// colours the local nodes and runs the progress panel; a screenshot taken at the last item is
// kept as a test artifact.

#include "cloud/qnConnection.h"
#include "platform/gtk/GtkDialogs.h"
#include "tests/fake_cloud/FakeCloud.h"
#include "tests/gui/GuiSupport.h"
#include "workspace/FileUtils.h"
#include "workspace/views/uFrmFileTrnasfert2View.h"

#include <gdkmm/pixbuf.h>
#include <glibmm/main.h>
#include <gtest/gtest.h>
#include <gtkmm/application.h>
#include <gtkmm/messagedialog.h>
#include <gtkmm/toolbutton.h>
#include <gtkmm/treeview.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <thread>

namespace qn {
namespace {

// Cloud folder that both tests work under. Files below it are added with a path that ends in a
// slash, folders without one.
const std::string prefix = "/@web/custom_template/shop";

using namespace guitest;

// Three of the four local files need an upload: it/a.html has the same text on the cloud,
// it/b.html differs there, and it/c.html and x.txt are not there at all. That gives the 3
// UploadAttachment requests expected below.
TEST(PublishWindowGui, AFullPushColoursTheNodesAndShowsItsProgress) {
    auto app = Application();
    if (!app)
        GTEST_SKIP() << "no display";

    std::random_device rd;
    const auto dir = (std::filesystem::temp_directory_path() / ("qnpub_" + std::to_string(rd()))).string();
    // Deletes the directory when the test returns, also after a failed ASSERT. It is declared
    // before the cloud, the connection and the view, so it is destroyed after them. The error_code
    // overload keeps a failed removal from throwing out of the destructor.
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
    conn.applyConnParams(TConnectionParam{cloud.baseUrl(), "1000", "demo", "demo", "", 30000, 30000, ""});
    conn.Open();
    cloud.addFolder("1000", prefix + "/it");

    // The view asks for the local directory through this callback, which refers to dir, so dir has
    // to outlive the view.
    auto view = TfrmFileTrnasfert2View::create(
        conn, [&] { return dir; }, nullptr);
    app->add_window(*view);
    auto &model = view->model();
    model.ShowForProject("shop");
    ASSERT_TRUE(pumpUntil([&] { return view->get_mapped(); }));
    EXPECT_EQ(view->get_title(), "frmFileTransfert");

    // Answers the task dialog in the user's place with option 201 and mrOk, so that the push does
    // not wait for a click.
    view->TaskDialogRunner = [](const std::string &, const std::vector<std::pair<int, std::string>> &, int &radio) {
        radio = 201;
        return mrOk;
    };
    Screenshot shot;
    bool panelShown = false;
    // sbUploadFilesClick comes back only when the push is over, so the window in mid-push is
    // looked at from this hook. rfind with position 0 is a starts-with test, and once a pixbuf is
    // held no further capture is made.
    view->AfterProcessMessages = [&] {
        // x.txt is the last item of the walk.
        if (shot.pixbuf || !model.pnlOperationProgressVisible || model.lblLastUpd.rfind("x.txt (", 0) != 0)
            return;
        panelShown = true;
        // The predicate never holds, so this pumps events up to the given limit before the
        // capture.
        pumpUntil([] { return false; }, 8);
        shot = captureWhenPainted(*view);
    };
    model.sbUploadFilesClick();
    // The click was made on the model directly, so the view is brought up to date before its row
    // colours are read.
    view->refresh_from_model();

    EXPECT_EQ(cloud.requestsFor("UploadAttachment").size(), 3u);
    EXPECT_TRUE(panelShown);
    EXPECT_FALSE(model.pnlOperationProgressVisible);
    // The nodes with Tag 2 are expected to be the four local files. a.html has to be green as
    // well, although it was not uploaded.
    size_t green = 0;
    model.tvFolders.ForEach([&](TTreeViewItem *node) {
        if (node->Tag == 2) {
            EXPECT_EQ(view->RowColor(node), TfrmFileTrnasfert2::clGreen) << node->Text;
            ++green;
        }
    });
    EXPECT_EQ(green, 4u);

    ASSERT_TRUE(shot.pixbuf);
    saveArtifact(shot, "publish-window.png");
    EXPECT_TRUE(shot.showsContent()) << shot.colours << " colours";

    // The view was built over conn and dir, so it is released while both still exist, and the
    // events left in the queue are handled after that.
    view->hide();
    app->remove_window(*view);
    view.reset();
    gtk::ProcessMessages();
}

// The delete question as the user sees it: selecting the cloud tree's root names the template
// folder and every file below it, before anything is removed.
class PublishWindowGuiTest : public GuiFixture {};

TEST_F(PublishWindowGuiTest, TheDeleteQuestionNamesTheFolderAndItsFiles) {
    test::FakeCloud cloud;
    cloud.addAccount(test::FakeAccount::demo());
    cloud.start();
    for (auto name : {"a.html", "b.html", "c.html"}) {
        test::FakeFile f;
        f.companyId = "1000";
        f.path = prefix + "/it/";
        f.name = name;
        f.content = name;
        cloud.addFile(f);
    }
    cloud.addFolder("1000", prefix + "/it");
    TQnConnection conn;
    conn.applyConnParams(TConnectionParam{cloud.baseUrl(), "1000", "demo", "demo", "", 30000, 30000, ""});
    conn.Open();

    auto view = TfrmFileTrnasfert2View::create(
        conn, [&] { return dir; }, nullptr);
    app->add_window(*view);
    view->model().ShowForProject("shop");
    ASSERT_TRUE(pumpUntil([&] { return view->get_mapped(); }));
    auto *remote = findById<Gtk::TreeView>(*view, "tvFoldersRemote");
    ASSERT_NE(remote, nullptr);
    // Path "0" is the first top-level row of the tree, its root.
    remote->get_selection()->select(Gtk::TreeModel::Path("0"));

    // The files below the folder are the cloud's of the moment: the question lists them anew,
    // and changes nothing.
    const auto listsBefore = cloud.requestsFor("jdataset").size();
    // Holds as long as each request logged so far was a GET. It is checked before the click too,
    // so that a failure afterwards can be put down to the question.
    auto reads = [&] {
        const auto all = cloud.requests();
        return std::all_of(all.begin(), all.end(), [](const auto &r) { return r.method == "GET"; });
    };
    ASSERT_TRUE(reads());
    SeenMessage question;
    // Connected before the click, because the emission comes back only after the question has been
    // answered. The answer is mrCancel, so no file may be removed.
    auto answerer = answerNextMessage(question, mrCancel);
    g_signal_emit_by_name(findById<Gtk::ToolButton>(*view, "sbDelete")->gobj(), "clicked");
    answerer.disconnect();
    EXPECT_EQ(question.text, "Delete selected file or folder ?\nCloud folder " + prefix + ": 3 files are removed");
    EXPECT_EQ(question.over, view.get());
    ASSERT_TRUE(question.shot.pixbuf);
    saveArtifact(question.shot, "publish_delete_question.png");
    EXPECT_GT(cloud.requestsFor("jdataset").size(), listsBefore);
    EXPECT_TRUE(reads()) << "the question changed the cloud";

    view->hide();
    app->remove_window(*view);
    view.reset();
    gtk::ProcessMessages();
}

} // namespace
} // namespace qn
