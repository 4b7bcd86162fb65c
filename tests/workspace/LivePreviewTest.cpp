#include "Fakes.h"

#include "tests/fake_cloud/FakeCloud.h"

#include <gtest/gtest.h>
#include <httplib.h>

namespace qn::test {
namespace {

int freePort() {
    TIdHTTPServer probe;
    probe.Bindings = {{"127.0.0.1", 0}};
    probe.DefaultPort = 0;
    probe.SetActive(true);
    return probe.BoundPort();
}

class LivePreviewTest : public ::testing::Test {
  protected:
    void SetUp() override {
        FakeAccount account;
        account.companyId = "1000";
        account.userName = "demo";
        account.password = "demo";
        account.webTemplate = "shop_tpl";
        cloud.addAccount(account);
        cloud.start();
    }
    TrcdProject project(const std::string &password) {
        TrcdProject p;
        p.Name = "Shop";
        p.LocalPath = dir.path();
        TCredential c;
        c.CONNECTION_URL = cloud.baseUrl();
        c.companyID = "1000";
        c.userName = "demo";
        c.password = password;
        c.Port = static_cast<Word>(freePort());
        p.Connections = {c};
        return p;
    }
    bool serving(int port) { return static_cast<bool>(httplib::Client("127.0.0.1", port).Get("/")); }

    FakeCloud cloud;
    TempDir dir;
    FakeHost host;
    FakeDialogs dialogs;
    FakeProjectFiles files;
    TWorkspaceModules modules;
    TfrmProject window{host, dialogs, files, modules};
};

TEST_F(LivePreviewTest, SwitchingOnLogsInAndServesSwitchingOffStopsBoth) {
    auto p = project("demo");
    window.SetprojectDetail(p);
    window.SetLocalWebServerActive(true);
    EXPECT_TRUE(window.QnConn.Connected());
    EXPECT_TRUE(window.PublishEnabled());
    EXPECT_EQ(window.gbTemplateName, "Template Name (shop_tpl)");
    EXPECT_TRUE(serving(p.Connections[0].Port));
    EXPECT_EQ(modules.dmHttpServer->Settings().userName, "demo");

    window.SetLocalWebServerActive(false);
    EXPECT_FALSE(window.QnConn.Connected());
    EXPECT_FALSE(window.PublishEnabled());
    EXPECT_EQ(window.gbTemplateName, "Template Name");
    EXPECT_FALSE(serving(p.Connections[0].Port));
}

TEST_F(LivePreviewTest, AFailedLoginIsShownAndThePreviewRunsWithoutPublishing) {
    auto p = project("wrong");
    window.SetprojectDetail(p);
    window.SetLocalWebServerActive(true);
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_EQ(dialogs.messages[0].text.rfind("Quenlox connection failed:", 0), 0u);
    EXPECT_EQ(dialogs.messages[0].type, TMsgDlgType::mtError);
    EXPECT_FALSE(window.PublishEnabled());
    EXPECT_EQ(window.gbTemplateName, "Template Name ()");
    EXPECT_TRUE(serving(p.Connections[0].Port));
}

TEST_F(LivePreviewTest, ApplyingAProjectSwitchesLivePreviewOff) {
    auto p = project("demo");
    window.SetprojectDetail(p);
    window.SetLocalWebServerActive(true);
    window.SetprojectDetail(p);
    EXPECT_FALSE(window.swLocalWebServerActive);
    EXPECT_FALSE(window.QnConn.Connected());
    EXPECT_FALSE(window.PublishEnabled());
    EXPECT_FALSE(serving(p.Connections[0].Port));
}

TEST_F(LivePreviewTest, FastPublishUploadsTheFileIntoTheTemplateFolderAndBuildsIt) {
    dir.write("it/css/site.css", "body{}");
    dir.mkdir("it/img");
    auto p = project("demo");
    p.TemplateName = "shop";
    window.SetprojectDetail(p);
    window.SetLocalWebServerActive(true);
    ASSERT_TRUE(window.PublishEnabled());
    TTreeViewItem *css = nullptr, *img = nullptr;
    window.tvFolders.ForEach([&](TTreeViewItem *n) {
        if (n->Text == "css")
            css = n;
        if (n->Text == "img")
            img = n;
    });
    css->SetIsExpanded(true);
    window.tvFolders.SetSelected(css->Items(0));

    dialogs.answers.push_back(mrCancel);
    window.sbPubblicaClick();
    EXPECT_TRUE(cloud.requestsFor("UploadAttachment").empty());

    window.sbPubblicaClick();
    EXPECT_EQ(dialogs.messages[1].text, "Do you really want to publish [site.css] file?");
    auto uploads = cloud.requestsFor("UploadAttachment");
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(uploads[0].param("fullpath"), "/@web/custom_template/shop/it/css/");
    EXPECT_EQ(dialogs.messages.back().text.rfind("built file ", 0), 0u);

    window.tvFolders.SetSelected(img);
    try {
        window.sbPubblicaClick();
        FAIL();
    } catch (const Exception &e) {
        EXPECT_STREQ(e.what(), "FastDeploy of a folder is not implemented yet");
    }
}

} // namespace
} // namespace qn::test
