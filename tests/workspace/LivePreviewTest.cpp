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

} // namespace
} // namespace qn::test
