#include "platform/Exceptions.h"
#include "platform/TypeInfo.h"
#include "preview/PreviewSettings.h"
#include "preview/uDmHttpServer.h"
#include "preview/uFrmLocalServer.h"

#include <gtest/gtest.h>
#include <httplib.h>

namespace qn {
namespace {

int freePort() {
    TIdHTTPServer probe;
    probe.Bindings = {{"127.0.0.1", 0}};
    probe.DefaultPort = 0;
    probe.SetActive(true);
    return probe.BoundPort();
}

bool serving(int port) { return static_cast<bool>(httplib::Client("127.0.0.1", port).Get("/")); }

TCredential sample() {
    TCredential c;
    c.companyID = "1000";
    c.userName = "demo";
    c.webAlias = "mine";
    c.password = "s3cret";
    c.FB_DB_PW = "dbpw";
    c.cachePath = "/var/cache/qn";
    c.Latitudine = 45.1f;
    c.RefreshDate = TDateTime(45000.25);
    c.Port = 8123;
    return c;
}

class LocalServerTest : public ::testing::Test {
  protected:
    std::unique_ptr<TdmHttpServer> server;
    TfrmLocalServer form{server};
};

TEST_F(LocalServerTest, EveryMemberIsARowInDeclarationOrderSecretsMasked) {
    form.SetSettings(sample());
    const auto &members = typeInfo<TCredential>().members;
    ASSERT_EQ(form.Fields.size(), members.size());
    for (size_t i = 0; i < members.size(); ++i)
        EXPECT_EQ(form.Fields[i].FieldName, members[i].name);
    EXPECT_TRUE(form.Field("password")->Password);
    EXPECT_TRUE(form.Field("FB_DB_PW")->Password);
    EXPECT_FALSE(form.Field("userName")->Password);
    EXPECT_TRUE(form.Field("Social_SSO_Enabled")->IsSwitch);
    EXPECT_TRUE(form.Field("ShopMultiLangEnabled")->IsSwitch);
    EXPECT_FALSE(form.Field("Port")->IsSwitch);
    EXPECT_EQ(form.Field("Port")->Text, "8123");
    EXPECT_EQ(form.Caption, "Quenlox Local Server");
}

TEST_F(LocalServerTest, TheFixedWebAliasReplacesTheCredentialsOwn) {
    EXPECT_EQ(std::string(settings::FixedWebAlias), "dravelund");
    EXPECT_EQ(form.FSettings.webAlias, "dravelund");
    form.SetSettings(sample());
    EXPECT_EQ(form.FSettings.webAlias, "dravelund");
    EXPECT_EQ(form.Field("webAlias")->Text, "dravelund");
    form.btnOkClick();
    EXPECT_EQ(form.ModalResult, mrOk);
    EXPECT_EQ(form.FSettings.webAlias, "dravelund");
}

TEST_F(LocalServerTest, OkStoresTheValuesAsEditedAndKeepsTheOthers) {
    form.SetSettings(sample());
    form.Field("userName")->Text = "other";
    form.Field("password")->Text = "n3w";
    form.Field("Port")->Text = "9001";
    form.Field("baseTemplateFolder")->Text = "/home/u/site";
    form.Field("Social_SSO_Enabled")->Checked = true;
    form.btnOkClick();
    const auto &c = form.FSettings;
    EXPECT_EQ(c.userName, "other");
    EXPECT_EQ(c.password, "n3w");
    EXPECT_EQ(c.Port, 9001);
    EXPECT_EQ(c.baseTemplateFolder, "/home/u/site");
    EXPECT_TRUE(c.Social_SSO_Enabled);
    // Untouched members come back as they went in, floats and dates included.
    EXPECT_EQ(c.cachePath, "/var/cache/qn");
    EXPECT_EQ(c.FB_DB_PW, "dbpw");
    EXPECT_EQ(c.Latitudine, 45.1f);
    EXPECT_EQ(c.RefreshDate.value, 45000.25);
}

TEST_F(LocalServerTest, AValueThatDoesNotFitItsMemberStopsOk) {
    struct Case {
        const char *field;
        const char *text;
    } cases[] = {
        {"Port", "70000"},         {"Port", "65536"},          {"Port", "-1"},          {"Port", "abc"}, {"Port", ""},
        {"USER_ID", "2147483648"}, {"fk_custom_report", "1x"}, {"Latitudine", "north"},
    };
    for (const auto &c : cases) {
        TfrmLocalServer f(server);
        f.SetSettings(sample());
        f.Field(c.field)->Text = c.text;
        EXPECT_THROW(f.btnOkClick(), EConvertError) << c.field << "=" << c.text;
        EXPECT_EQ(f.ModalResult, mrNone);
        EXPECT_EQ(f.FSettings.Port, 8123);
    }
}

TEST_F(LocalServerTest, TheSwitchStartsAndStopsThePreviewWithTheEditedPort) {
    form.SetSettings(sample());
    const int port = freePort();
    form.Field("Port")->Text = std::to_string(port);
    form.swActivate = true;
    form.swActivateSwitch();
    ASSERT_TRUE(server);
    EXPECT_TRUE(serving(port));
    EXPECT_EQ(server->Settings().Port, port);
    EXPECT_EQ(form.FSettings.Port, port);

    TfrmLocalServer again(server);
    again.FormShow();
    EXPECT_TRUE(again.swActivate);

    form.swActivate = false;
    form.swActivateSwitch();
    EXPECT_FALSE(serving(port));
}

TEST_F(LocalServerTest, PortZeroIsRefusedByTheSwitch) {
    auto c = sample();
    c.Port = 0;
    form.SetSettings(c);
    form.swActivate = true;
    try {
        form.swActivateSwitch();
        FAIL();
    } catch (const Exception &e) {
        EXPECT_NE(std::string(e.what()).find("between 1 and 65535"), std::string::npos);
    }
    EXPECT_FALSE(form.swActivate);
    EXPECT_FALSE(server->IdHTTPSrv.Active());
}

} // namespace
} // namespace qn
