/*
 * Drives the settings form of the local server through its fields and handlers, without a window.
 * SetSettings fills the rows from a credential; the tests edit the rows and then call the OK,
 * Cancel or switch handler, as a user's click would. OK and the switch carry the edited text back
 * into FSettings, and the switch also starts or stops the server that the form shares with its
 * caller. Text that does not fit its member raises, and the tests then check that settings, switch
 * and server still agree.
 */
#include "platform/Exceptions.h"
#include "platform/text/TypeInfo.h"
#include "preview/PreviewSettings.h"
#include "preview/uDmHttpServer.h"
#include "preview/uFrmLocalServer.h"
#include "tests/LoopbackPorts.h"

#include <gtest/gtest.h>
#include <httplib.h>

namespace qn {
namespace {

int freePort() {
    TIdHTTPServer probe;
    probe.Bindings = {{"127.0.0.1", 0}};
    probe.DefaultPort = 0;
    probe.SetActive(true);
    // The port is read before the probe is destroyed, while it is still bound.
    return probe.BoundPort();
}

TCredential sample() {
    TCredential c;
    // The values differ from one another and from the fixed alias, so a member that is lost,
    // swapped or left unreplaced shows up in the comparisons.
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
    // The pointer starts empty and is shared with the form, which fills it when the switch first
    // starts the preview. It is declared before the form, so it exists when the form is built and
    // is destroyed after it.
    std::unique_ptr<TdmHttpServer> server;
    TfrmLocalServer form{server};
};

TEST_F(LocalServerTest, ShownMembersAreRowsInDeclarationOrderWithTheirLabels) {
    form.SetSettings(sample());
    std::vector<std::string> labels, fields;
    std::vector<int> tabOrders;
    // Labels and editors stand in one list. An editor carries the name of its member in TagString,
    // which is also the key that Field looks up.
    for (const auto &c : form.rcdEditSettings.Components) {
        if (c.Kind == TRecordPanelControl::Label)
            labels.push_back(c.Text);
        if (c.Kind == TRecordPanelControl::Edit || c.Kind == TRecordPanelControl::Switch) {
            fields.push_back(c.TagString);
            tabOrders.push_back(c.TabOrder);
        }
    }
    // A member without a label text of its own shows its name, as CurrentTemplatePath does.
    EXPECT_EQ(labels,
              (std::vector<std::string>{"Partita IVA o Codice Fiscale", "Nome Utente", "Password", "Connection URL",
                                        "Multilinuga Abilitato", "Template Directory", "Attachment URL", "Port",
                                        "CurrentTemplatePath", "Social_SSO_Enabled"}));
    EXPECT_EQ(fields, (std::vector<std::string>{"companyID", "userName", "password", "CONNECTION_URL",
                                                "ShopMultiLangEnabled", "baseTemplateFolder", "attachment_url", "Port",
                                                "CurrentTemplatePath", "Social_SSO_Enabled"}));
    // Tab order counts the editors alone, from 1, so labels between them leave no gaps.
    EXPECT_EQ(tabOrders, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    EXPECT_TRUE(form.Field("password")->Password);
    EXPECT_FALSE(form.Field("userName")->Password);
    EXPECT_FALSE(form.Field("baseTemplateFolder")->Password);
    EXPECT_EQ(form.Field("ShopMultiLangEnabled")->Kind, TRecordPanelControl::Switch);
    EXPECT_EQ(form.Field("Port")->Kind, TRecordPanelControl::Edit);
    EXPECT_EQ(form.Field("Port")->Text, "8123");
    // Members that are not shown have no row, and Field answers null for them. Code that edits a
    // row must use the name of a shown member.
    for (const char *hidden : {"webAlias", "FB_DB_PW", "cachePath", "fk_custom_report", "Latitudine", "Name"})
        EXPECT_EQ(form.Field(hidden), nullptr) << hidden;
    EXPECT_EQ(form.Caption, "Quenlox Local Server");
}

TEST_F(LocalServerTest, TheFixedWebAliasReplacesTheCredentialsOwn) {
    EXPECT_EQ(std::string(settings::FixedWebAlias), "dravelund");
    // The fixed alias is in place even before any settings are given.
    EXPECT_EQ(form.FSettings.webAlias, "dravelund");
    form.SetSettings(sample());
    EXPECT_EQ(form.FSettings.webAlias, "dravelund");
    EXPECT_EQ(form.Field("webAlias"), nullptr);
    // Storing the rows must not bring back the credential's own "mine".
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
    // The comparison is exact on purpose: passing these members through rounded text would change
    // them.
    EXPECT_EQ(c.Latitudine, 45.1f);
    EXPECT_EQ(c.RefreshDate.value, 45000.25);
}

TEST_F(LocalServerTest, AValueThatDoesNotFitItsMemberStopsOk) {
    struct Case {
        const char *field;
        const char *text;
    } cases[] = {
        {"Port", "70000"}, {"Port", "65536"}, {"Port", "-1"}, {"Port", "abc"},
        {"Port", ""},      {"Port", "8 0"},   {"Port", "0"},
    };
    for (const auto &c : cases) {
        // Each case gets a fresh form, so a refused value cannot carry over to the next.
        TfrmLocalServer f(server);
        f.SetSettings(sample());
        f.Field(c.field)->Text = c.text;
        EXPECT_THROW(f.btnOkClick(), EConvertError) << c.field << "=" << c.text;
        // With no modal result the dialog is not finished, and the stored port is still the 8123
        // it was given.
        EXPECT_EQ(f.ModalResult, mrNone);
        EXPECT_EQ(f.FSettings.Port, 8123);
    }
}

TEST_F(LocalServerTest, TheSwitchStartsAndStopsThePreviewWithTheEditedPort) {
    form.SetSettings(sample());
    const int port = freePort();
    form.Field("Port")->Text = std::to_string(port);
    // Setting the flag does not run the handler, so the test calls it itself, after the flag has
    // its new value.
    form.swActivate = true;
    form.swActivateSwitch();
    ASSERT_TRUE(server);
    EXPECT_TRUE(test::Serving(port));
    EXPECT_EQ(server->Settings().Port, port);
    EXPECT_EQ(form.FSettings.Port, port);

    // A second form over the same server finds it running and shows the switch on, so the state
    // comes from the server and not from the form that started it.
    TfrmLocalServer again(server);
    again.FormShow();
    EXPECT_TRUE(again.swActivate);

    form.swActivate = false;
    form.swActivateSwitch();
    EXPECT_FALSE(test::Serving(port));
}

TEST_F(LocalServerTest, CancelKeepsWhatTheSwitchTookAndTheServerItStarted) {
    form.SetSettings(sample());
    const int port = freePort();
    form.Field("Port")->Text = std::to_string(port);
    form.swActivate = true;
    form.swActivateSwitch();
    // Edited after the switch: Cancel drops this one.
    form.Field("userName")->Text = "later";
    form.btnCancelClick();
    EXPECT_EQ(form.ModalResult, mrCancel);
    EXPECT_EQ(form.FSettings.Port, port);
    // The switch had already stored the rows, port included, when the name was edited; that later
    // edit never reached FSettings.
    EXPECT_EQ(form.FSettings.userName, "demo");
    EXPECT_TRUE(test::Serving(port));
    EXPECT_EQ(server->Settings().Port, port);
    // Cancel leaves the server running, so the test stops it.
    server->IdHTTPSrv.SetActive(false);
}

// The switch shows whether the server runs once a refused change is over, whichever way it went.
TEST_F(LocalServerTest, ARefusedSwitchChangeShowsTheServerAsItIs) {
    form.SetSettings(sample());
    form.Field("Port")->Text = "80a";
    form.swActivate = true;
    EXPECT_THROW(form.swActivateSwitch(), EConvertError);
    // The handler puts the switch back to off before the exception reaches the caller, because
    // nothing was started.
    EXPECT_FALSE(form.swActivate);
    EXPECT_EQ(form.FSettings.Port, 8123);
    // Either outcome is accepted: no server object yet, or one that is not active.
    EXPECT_TRUE(!server || !server->IdHTTPSrv.Active());

    const int port = freePort();
    form.Field("Port")->Text = std::to_string(port);
    form.swActivate = true;
    form.swActivateSwitch();
    ASSERT_TRUE(test::Serving(port));
    // Switching off stores the rows first as well, so a bad port refuses that too. The server
    // keeps running on its old port and the switch returns to on.
    form.Field("Port")->Text = "abc";
    form.swActivate = false;
    EXPECT_THROW(form.swActivateSwitch(), EConvertError);
    EXPECT_TRUE(form.swActivate);
    EXPECT_TRUE(test::Serving(port));
    server->IdHTTPSrv.SetActive(false);
}

TEST_F(LocalServerTest, PortZeroIsRefusedByTheSwitch) {
    auto c = sample();
    c.Port = 0;
    form.SetSettings(c);
    form.swActivate = true;
    try {
        form.swActivateSwitch();
        // Reached only if the switch accepted port 0.
        FAIL();
    } catch (const Exception &e) {
        EXPECT_NE(std::string(e.what()).find("between 1 and 65535"), std::string::npos);
    }
    EXPECT_FALSE(form.swActivate);
    // This reads through the pointer, so the refusal has to come after the server object was
    // created, and must leave it stopped.
    EXPECT_FALSE(server->IdHTTPSrv.Active());
}

} // namespace
} // namespace qn
