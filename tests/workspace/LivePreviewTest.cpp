/*
 * Drives the main window through live preview against a fake cloud: switching on logs in, starts
 * the local web server and enables publishing, and switching off undoes this. A test applies a
 * project with SetprojectDetail first, because that call also turns the switch off, and then works
 * the window through its click handlers. Results are read from the window's state, from the
 * project's port, and from the requests the cloud recorded. Dialog answers are queued beforehand,
 * and modal windows are played by callbacks set on the fake host. The later tests cover template
 * names, the connection window, the domains list and the preview shown in an editor tab.
 */
#include "Fakes.h"

#include "workspace/CloudLists.h"

#include "tests/LoopbackPorts.h"
#include "tests/fake_cloud/FakeCloud.h"
#include "workspace/TemplateName.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>

namespace qn::test {
namespace {

// Binding to port 0 lets the system choose a free port. The number is read while the probe is
// still active; the probe then goes out of scope, so the caller can bind the port itself.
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
        account.webAlias = "demo";
        // The account is added before the cloud starts, and the cloud has to run before project()
        // takes its base URL.
        cloud.addAccount(account);
        cloud.start();
    }
    // Passing "demo" gives the password of the account from SetUp; another one makes the login
    // fail. TemplateName stays empty, so the window derives it from Name unless the test sets it.
    // Each call picks a new port.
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
    // True only when company 1000 has a folder with exactly this path; the path is given without a
    // trailing slash.
    bool folderMade(const std::string &path) {
        const auto all = cloud.folders();
        return std::any_of(all.begin(), all.end(),
                           [&](const FakeFolder &f) { return f.companyId == "1000" && f.fullPath == path; });
    }
    // The domains list is read through jdataset as well, so the entity parameter is what tells a
    // folder lookup from other reads. The requests are returned oldest first, as the cloud lists
    // them.
    std::vector<RecordedRequest> folderLookups() {
        std::vector<RecordedRequest> out;
        for (const auto &r : cloud.requestsFor("jdataset"))
            if (r.param("qnEntity") == "folderexists")
                out.push_back(r);
        return out;
    }

    // The window refers to the host, dialogs, files and modules, so it is declared last: they
    // exist before it is built and outlive it when the fixture is torn down.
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
    // The name in brackets is the account's webTemplate, which becomes known through the login;
    // the project's own TemplateName plays no part in it.
    EXPECT_EQ(window.gbTemplateName, "Template Name (shop_tpl)");
    EXPECT_TRUE(Serving(p.Connections[0].Port));
    EXPECT_EQ(modules.dmHttpServer->Settings().userName, "demo");

    window.SetLocalWebServerActive(false);
    EXPECT_FALSE(window.QnConn.Connected());
    EXPECT_FALSE(window.PublishEnabled());
    EXPECT_EQ(window.gbTemplateName, "Template Name");
    EXPECT_FALSE(Serving(p.Connections[0].Port));
}

TEST_F(LivePreviewTest, AFailedLoginIsShownAndThePreviewRunsWithoutPublishing) {
    auto p = project("wrong");
    window.SetprojectDetail(p);
    window.SetLocalWebServerActive(true);
    ASSERT_EQ(dialogs.messages.size(), 1u);
    // The connection's own error text follows the prefix directly.
    EXPECT_EQ(dialogs.messages[0].text.rfind("Quenlox connection failed:[TQnConnection.Open] Error: ", 0), 0u);
    EXPECT_EQ(dialogs.messages[0].text.find("wrong"), std::string::npos) << "the password is not shown";
    EXPECT_EQ(dialogs.messages[0].type, TMsgDlgType::mtError);
    EXPECT_FALSE(window.PublishEnabled());
    // Without a login there is no account template to show, so the brackets stay empty. The server
    // needs no login and runs all the same.
    EXPECT_EQ(window.gbTemplateName, "Template Name ()");
    EXPECT_TRUE(Serving(p.Connections[0].Port));
}

TEST_F(LivePreviewTest, ApplyingAProjectSwitchesLivePreviewOff) {
    auto p = project("demo");
    window.SetprojectDetail(p);
    window.SetLocalWebServerActive(true);
    // The same project is applied again: it is the act of applying, not a difference in the data,
    // that switches the preview off.
    window.SetprojectDetail(p);
    EXPECT_FALSE(window.swLocalWebServerActive);
    EXPECT_FALSE(window.QnConn.Connected());
    EXPECT_FALSE(window.PublishEnabled());
    EXPECT_FALSE(Serving(p.Connections[0].Port));
}

TEST_F(LivePreviewTest, FastPublishUploadsTheFileIntoTheTemplateFolderAndBuildsIt) {
    dir.write("it/index.html", "<html></html>");
    // An empty folder, used at the end to try publishing something that is not a file.
    dir.mkdir("it/img");
    auto p = project("demo");
    p.TemplateName = "shop";
    window.SetprojectDetail(p);
    window.SetLocalWebServerActive(true);
    ASSERT_TRUE(window.PublishEnabled());
    TTreeViewItem *index = nullptr, *img = nullptr;
    window.tvFolders.ForEach([&](TTreeViewItem *n) {
        if (n->Text == "index.html")
            index = n;
        if (n->Text == "img")
            img = n;
    });
    ASSERT_TRUE(index && img);
    window.tvFolders.SetSelected(index);
    // Switching on has already sent the login and the folder lookup. With the log emptied, a count
    // of zero below means that the publish click itself sent nothing.
    cloud.clearLog();
    dialogs.messages.clear();

    // Only the first click gets this answer. The second finds the queue empty, and the publish
    // goes ahead.
    dialogs.answers.push_back(mrCancel);
    window.sbPubblicaClick();
    EXPECT_EQ(cloud.requestCount(), 0u);

    window.sbPubblicaClick();
    // Index 1 is the question of the second click; the cancelled one left its own question at
    // index 0.
    EXPECT_EQ(dialogs.messages[1].text, "Do you really want to publish [index.html] file?");
    EXPECT_EQ(dialogs.messages[1].type, TMsgDlgType::mtConfirmation);
    auto uploads = cloud.requestsFor("UploadAttachment");
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(uploads[0].param("fullpath"), "/@web/custom_template/shop/it/");
    EXPECT_EQ(uploads[0].param("filename"), "index.html");
    auto builds = cloud.requestsFor("buildcustomweb");
    ASSERT_EQ(builds.size(), 1u);
    // The build request names the uploaded file by its id. Looking that id up in the cloud proves
    // that the file built is the one just uploaded, content included.
    auto id = std::stoll(builds[0].param("pk_allegato"));
    EXPECT_EQ(builds[0].query, "pk_allegato=" + std::to_string(id));
    ASSERT_TRUE(cloud.file(id));
    EXPECT_EQ(cloud.file(id)->content, "<html></html>");
    EXPECT_EQ(dialogs.messages.back().text, "built file /@web/custom_template/shop/it/index.html");

    // Publishing a folder raises before any request goes out, which the emptied log shows.
    window.tvFolders.SetSelected(img);
    cloud.clearLog();
    try {
        window.sbPubblicaClick();
        FAIL();
    } catch (const Exception &e) {
        EXPECT_STREQ(e.what(), "FastDeploy of a folder is not implemented yet");
    }
    EXPECT_EQ(cloud.requestCount(), 0u);
}

TEST_F(LivePreviewTest, AFailedUploadIsReportedAndNothingIsBuilt) {
    dir.write("it/index.html", "x");
    auto p = project("demo");
    window.SetprojectDetail(p);
    window.SetLocalWebServerActive(true);
    window.tvFolders.ForEach([&](TTreeViewItem *n) {
        if (n->Text == "index.html")
            window.tvFolders.SetSelected(n);
    });
    // An upload answered with the body "0" counts as failed. The window then raises, and the build
    // request that would normally follow is not sent.
    Answer zero;
    zero.body = "0";
    cloud.script("POST", "UploadAttachment", zero);
    try {
        window.sbPubblicaClick();
        FAIL();
    } catch (const Exception &e) {
        EXPECT_STREQ(e.what(), "Error on uploading file");
    }
    EXPECT_TRUE(cloud.requestsFor("buildcustomweb").empty());
}

TEST_F(LivePreviewTest, SwitchingOnAgainLogsInAnew) {
    auto p = project("demo");
    window.SetprojectDetail(p);
    window.SetLocalWebServerActive(true);
    window.SetLocalWebServerActive(false);
    EXPECT_FALSE(Serving(p.Connections[0].Port));
    window.SetLocalWebServerActive(true);
    // One login for each time the switch went on: nothing of the first session is reused. The
    // server also has to take the same port a second time.
    EXPECT_EQ(cloud.requestsFor("ValidateAccount").size(), 2u);
    EXPECT_TRUE(window.QnConn.Connected());
    EXPECT_TRUE(window.PublishEnabled());
    EXPECT_TRUE(Serving(p.Connections[0].Port));
    // The window's connection is the one logged in, with the switch's time-outs.
    auto params = window.QnConn.ConnectionParams();
    EXPECT_EQ(params.connectionTimeOut, 10000);
    EXPECT_EQ(params.readTimeOut, 20000);
}

TEST_F(LivePreviewTest, PortZeroIsRefusedAndTheSwitchGoesBackOff) {
    auto p = project("demo");
    p.Connections[0].Port = 0;
    window.SetprojectDetail(p);
    window.SetLocalWebServerActive(true);
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_EQ(dialogs.messages[0].type, TMsgDlgType::mtError);
    EXPECT_NE(dialogs.messages[0].text.find("between 1 and 65535"), std::string::npos);
    EXPECT_FALSE(window.swLocalWebServerActive);
    EXPECT_FALSE(window.PublishEnabled());
    // The port is checked before the login, so a project with port 0 causes no cloud request for
    // the account. The error comes as a dialog, and the switch is put back off.
    EXPECT_TRUE(cloud.requestsFor("ValidateAccount").empty());
    EXPECT_FALSE(modules.dmHttpServer->IdHTTPSrv.Active());
    EXPECT_EQ(window.gbTemplateName, "Template Name");
}

TEST_F(LivePreviewTest, APreviewPortInUseEndsTheSwitchOffWithTheBindError) {
    auto p = project("demo");
    TIdHTTPServer other;
    other.Bindings = {{"127.0.0.1", p.Connections[0].Port}};
    other.DefaultPort = p.Connections[0].Port;
    // The project's port is taken before the window tries it, so starting the preview server has
    // to fail.
    other.SetActive(true);
    window.SetprojectDetail(p);
    try {
        window.SetLocalWebServerActive(true);
        FAIL() << "the switch reported no failure";
    } catch (const Exception &e) {
        EXPECT_STREQ(e.what(), "Could not bind socket. Address and port are already in use.");
    }
    // The bind error reaches the caller as an exception, but only after the window is back in its
    // off state: no connection, no publishing and the plain caption.
    EXPECT_FALSE(window.swLocalWebServerActive);
    EXPECT_FALSE(window.QnConn.Connected());
    EXPECT_FALSE(window.PublishEnabled());
    EXPECT_EQ(window.gbTemplateName, "Template Name");
    EXPECT_FALSE(modules.dmHttpServer->IdHTTPSrv.Active());

    // Once the port is free the switch works again.
    other.SetActive(false);
    window.SetLocalWebServerActive(true);
    EXPECT_TRUE(window.PublishEnabled());
    EXPECT_TRUE(Serving(p.Connections[0].Port));
}

// The wait panel says what is waited for: the login, then the cloud's answers; opening and
// closing tabs keep their own words.
TEST_F(LivePreviewTest, TheLoginRunsAsBusyWorkUnderTheWaitPanel) {
    std::vector<std::string> said;
    // Called as the host runs busy work, it notes the panel text of that moment, so the order of
    // the waits can be checked afterwards.
    host.onBusy = [&] { said.push_back(window.PanelWaitText); };
    for (const char *password : {"demo", "wrong"}) {
        host.busyWithPanel.clear();
        window.SetprojectDetail(project(password));
        // Emptied after the project is applied, so that said[0] belongs to the switch.
        // busyWithPanel was emptied earlier and therefore covers applying the project too.
        said.clear();
        window.SetLocalWebServerActive(true);
        ASSERT_FALSE(host.busyWithPanel.empty()) << password;
        ASSERT_GE(said.size(), 2u) << password;
        EXPECT_EQ(said[0], "Wait until the login to Quenlox ends") << password;
        for (size_t i = 1; i < said.size(); ++i)
            EXPECT_EQ(said[i], "Wait until Quenlox answers") << password;
        // The host notes for each piece of busy work whether the panel was up; one false entry
        // would mean that the user waited without being told.
        EXPECT_EQ(std::count(host.busyWithPanel.begin(), host.busyWithPanel.end(), false), 0) << password;
        EXPECT_FALSE(host.panelWait) << password;
        EXPECT_FALSE(window.PanelWaitVisible) << password;
        EXPECT_EQ(window.QnConn.Connected(), std::string(password) == "demo");
    }
    // Two passes but one message: only the wrong password is reported.
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_EQ(dialogs.messages[0].text.rfind("Quenlox connection failed:", 0), 0u);

    dir.write("it/page.html", "x");
    window.openEditor(dir / "it/page.html");
    EXPECT_EQ(window.PanelWaitText, "Wait until file is closed");
}

// Every cloud call the main window starts can take long against a slow cloud: each runs as the
// host's busy work (the window is drawn meanwhile) with the wait panel shown.
TEST_F(LivePreviewTest, EveryCloudCallOfTheWindowRunsAsBusyWorkUnderTheWaitPanel) {
    dir.write("it/index.html", "x");
    // Lets the host compare the cloud's request count around busy work, so it can tell which
    // requests were sent inside it.
    host.requestCount = [this] { return cloud.requestCount(); };
    auto p = project("demo");
    p.TemplateName = "shop";
    window.SetprojectDetail(p);
    // Both records are emptied just before the switch, so the totals compared at the end cover the
    // same calls.
    cloud.clearLog();
    host.busyWithPanel.clear();
    window.SetLocalWebServerActive(true);
    ASSERT_TRUE(window.PublishEnabled());
    // Queued ahead for the rename below, which with the preview on also makes a cloud request.
    dialogs.queryAnswers.push_back(std::vector<std::string>{"renamed"});
    window.btnChangeTemplateNameClick();
    window.tvFolders.ForEach([&](TTreeViewItem *n) {
        if (n->Text == "index.html")
            window.tvFolders.SetSelected(n);
    });
    window.sbPubblicaClick();
    window.btnDomainsClick();
    EXPECT_FALSE(cloud.requestsFor("UploadAttachment").empty());
    EXPECT_FALSE(cloud.requestsFor("buildcustomweb").empty());
    // Keeps the equality below from passing on next to no traffic: login, folder lookups, upload,
    // build and domains must all have gone out.
    EXPECT_GT(cloud.requestCount(), 6u);
    // Equal totals mean that no request was sent outside the host's busy work.
    EXPECT_EQ(host.requestsWhileBusy, cloud.requestCount());
    EXPECT_EQ(std::count(host.busyWithPanel.begin(), host.busyWithPanel.end(), false), 0);
    EXPECT_FALSE(window.PanelWaitVisible);
    EXPECT_FALSE(host.panelWait);
}

TEST_F(LivePreviewTest, SwitchingOnMakesSureTheTemplatesCloudFolderExists) {
    auto p = project("wrong");
    p.TemplateName = "shop";
    window.SetprojectDetail(p);
    // No login, no publishing: the folder is not looked up.
    window.SetLocalWebServerActive(true);
    EXPECT_TRUE(folderLookups().empty());
    window.SetLocalWebServerActive(false);

    p.Connections[0].password = "demo";
    window.SetprojectDetail(p);
    window.SetLocalWebServerActive(true);
    const auto lookups = folderLookups();
    ASSERT_EQ(lookups.size(), 1u);
    // "%0A" is an encoded line feed, so create_if_not_exists=Y travels as a second line inside the
    // value of fullpath, not as a query parameter of its own.
    EXPECT_EQ(lookups[0].target, "/jdataset?qnEntity=folderexists&max_records=10&fullpath=/@web/custom_template/"
                                 "shop%0Acreate_if_not_exists=Y%0A");
    EXPECT_EQ(lookups[0].header("username"), "demo");
    EXPECT_TRUE(folderMade("/@web/custom_template/shop"));

    // A folder already there is only found; switching off asks nothing.
    window.SetLocalWebServerActive(false);
    window.SetLocalWebServerActive(true);
    // Each switch-on looks the folder up again, so the count goes from 1 to 2, yet the cloud still
    // holds a single folder of that path.
    EXPECT_EQ(folderLookups().size(), 2u);
    window.SetLocalWebServerActive(false);
    EXPECT_EQ(folderLookups().size(), 2u);
    const auto all = cloud.folders();
    EXPECT_EQ(std::count_if(all.begin(), all.end(),
                            [](const FakeFolder &f) { return f.fullPath == "/@web/custom_template/shop"; }),
              1);
}

TEST_F(LivePreviewTest, ARefusedFolderLookupEndsTheSwitchWithItsError) {
    auto p = project("demo");
    p.TemplateName = "shop";
    window.SetprojectDetail(p);
    Answer refusal;
    refusal.status = 500;
    refusal.body = "drive unavailable";
    // Answers the folder lookup, the jdataset request the switch makes after the login, with an
    // error. The refusal's body ends up at the end of the exception text.
    cloud.script("GET", "jdataset", refusal);
    std::string error;
    try {
        window.SetLocalWebServerActive(true);
    } catch (const Exception &e) {
        error = e.what();
    }
    EXPECT_EQ(error, "[TqnDatasetEntity.SetActive] Error on open query: drive unavailable");
    EXPECT_FALSE(folderMade("/@web/custom_template/shop"));
    // Everything before the lookup has run.
    EXPECT_TRUE(window.PublishEnabled());
    EXPECT_TRUE(Serving(p.Connections[0].Port));
}

TEST_F(LivePreviewTest, TemplateNamesAreCheckedBeforeAnythingChanges) {
    auto p = project("demo");
    p.TemplateName = "shop";
    window.SetprojectDetail(p);
    window.SetLocalWebServerActive(true);
    cloud.clearLog();
    // The common ends of the two messages; each case puts "[" and the name in front.
    const std::string reserved =
        "] is an Quenlox System template Name, you can not use this template name with Quenlox Custom Template";
    const std::string invalid =
        "] is not a valid template name: it can not be \".\" or \"..\" nor hold \"/\", \"\\\" or control characters";
    // Reserved names are compared exactly, letter case included: "template2" is refused and
    // "Template2" is taken. Names of dots are refused only when they are "." or "..", so "..shop"
    // passes. The bytes C2 85 are the UTF-8 form of the control character U+0085, which shows that
    // the rule looks beyond ASCII.
    struct Case {
        std::string name;
        std::string error;        // empty: accepted
        std::string encoded = {}; // the name as the request carries it; empty: as typed
    } cases[] = {
        {"template2", "[template2" + reserved},
        {"template_risto", "[template_risto" + reserved},
        {"template_risto_smart", "[template_risto_smart" + reserved},
        {"a/b", "[a/b" + invalid},
        {"a\\b", "[a\\b" + invalid},
        {"..", "[.." + invalid},
        {".", "[." + invalid},
        {"tab\tshop", "[tab\tshop" + invalid},
        {"two\nlines", "[two\nlines" + invalid},
        {"del\x7F", "[del\x7F" + invalid},
        {"c1\xC2\x85", "[c1\xC2\x85" + invalid},
        {"", EmptyTemplateNameMessage},
        {"Template2", ""},
        {"New-Shop_2", ""},
        {"shop.v2", ""},
        {"..shop", ""},
        {"my shop", "", "my%20shop"},
        {"caff\xC3\xA8_roma", "", "caff%C3%A8_roma"},
        {"it's", "", "it%27s"},
        {"say \"hi\"", "", "say%20%22hi%22"},
        {"shop_(2024)", ""},
        {"l'osteria & co+1", "", "l%27osteria%20%26%20co%2B1"},
    };
    for (const auto &c : cases) {
        cloud.clearLog();
        // Accepted names stay in place for the following cases, so a refused one is compared with
        // the last name accepted. For the first case that is "shop", the project's own.
        const std::string before = window.projectDetail().TemplateName;
        dialogs.queryAnswers.push_back(std::vector<std::string>{c.name});
        std::string error;
        try {
            window.btnChangeTemplateNameClick();
        } catch (const Exception &e) {
            error = e.what();
        }
        EXPECT_EQ(error, c.error) << c.name;
        const std::string expected = c.error.empty() ? c.name : before;
        EXPECT_EQ(window.projectDetail().TemplateName, expected);
        EXPECT_EQ(window.edTemplateName, expected);
        if (c.error.empty()) {
            // With live preview on, the new template's cloud folder is made when missing.
            ASSERT_EQ(cloud.requestCount(), 1u) << c.name;
            EXPECT_EQ(cloud.lastRequest().target, "/jdataset?qnEntity=folderexists&max_records=10&fullpath=/@web/"
                                                  "custom_template/" +
                                                      (c.encoded.empty() ? c.name : c.encoded) +
                                                      "%0Acreate_if_not_exists=Y%0A");
            // The folder carries the plain name although the request carried it encoded: "my shop"
            // is sent as my%20shop and filed as "my shop".
            EXPECT_TRUE(folderMade("/@web/custom_template/" + c.name)) << c.name;
        } else {
            // A refused name is stopped before the cloud hears of it.
            EXPECT_EQ(cloud.requestCount(), 0u) << c.name;
        }
    }
    EXPECT_TRUE(folderMade("/@web/custom_template/Template2"));
    EXPECT_TRUE(folderMade("/@web/custom_template/New-Shop_2"));
    EXPECT_EQ(dialogs.queryCaptions.back(), "Change Template Name");
    EXPECT_EQ(dialogs.queryPrompts.back(), std::vector<std::string>{"New template name"});
    EXPECT_TRUE(files.writes.empty()) << "Save writes the project file, not the rename";

    // With live preview off the name changes and nothing is sent.
    window.SetLocalWebServerActive(false);
    cloud.clearLog();
    dialogs.queryAnswers.push_back(std::vector<std::string>{"offline"});
    window.btnChangeTemplateNameClick();
    EXPECT_EQ(window.projectDetail().TemplateName, "offline");
    EXPECT_EQ(cloud.requestCount(), 0u);

    // An empty optional is a cancelled question: the click returns quietly and the name stays
    // "offline".
    dialogs.queryAnswers.push_back(std::nullopt);
    window.btnChangeTemplateNameClick();
    EXPECT_EQ(window.projectDetail().TemplateName, "offline");
}

// A project named with letters of any script, dots, blanks, quotes or symbols gets a template
// name that the name rule takes: switching on makes its folder, fast publish and the publish
// window use it, and the cloud files it under that very name.
TEST_F(LivePreviewTest, ATemplateNameDerivedFromTheProjectNameIsTakenEverywhere) {
    dir.write("it/index.html", "x");
    // Letters become lower case and blanks become underscores, while dots, quotes, "&" and "+" are
    // kept: "L'Osteria & Co+1" gives "l'osteria_&_co+1". The accented letter passes through
    // unchanged as UTF-8.
    const std::pair<std::string, std::string> names[] = {{"Caff\xC3\xA8 Roma", "caff\xC3\xA8_roma"},
                                                         {"shop.v2", "shop.v2"},
                                                         {"L'Osteria & Co+1", "l'osteria_&_co+1"}};
    for (const auto &[name, expected] : names) {
        auto p = project("demo");
        p.Name = name;
        window.SetprojectDetail(p);
        // project() sets no TemplateName, so what is read back here was derived by the window when
        // the project was applied.
        const std::string derived = window.projectDetail().TemplateName;
        EXPECT_EQ(derived, expected);
        window.SetLocalWebServerActive(true);
        ASSERT_TRUE(window.PublishEnabled()) << name;
        EXPECT_TRUE(folderMade("/@web/custom_template/" + derived)) << name;

        window.tvFolders.ForEach([&](TTreeViewItem *n) {
            if (n->Text == "index.html")
                window.tvFolders.SetSelected(n);
        });
        window.sbPubblicaClick();
        ASSERT_FALSE(cloud.requestsFor("UploadAttachment").empty()) << name;
        // The upload goes to the page's folder below the template, with the name in plain form
        // once the parameter is decoded.
        EXPECT_EQ(cloud.requestsFor("UploadAttachment").back().param("fullpath"),
                  "/@web/custom_template/" + derived + "/it/")
            << name;
        window.btnPubblicaModificheClick();
        ASSERT_NE(window.frmFileTrnasfert2(), nullptr);
        EXPECT_EQ(window.frmFileTrnasfert2()->templateName(), derived);
        // The switch and the log are reset, so the checks of the next round cannot pass on what
        // this one left behind.
        window.SetLocalWebServerActive(false);
        cloud.clearLog();
    }
}

// Without a template name nothing is published at the custom-template root: the name is asked
// for first, and without one nothing happens.
TEST_F(LivePreviewTest, AProjectWithoutATemplateNameIsAskedForOneBeforePublishing) {
    dir.write("it/index.html", "x");
    auto p = project("demo");
    // No template name can be derived from "..", so the field stays empty instead of holding a
    // name that the rule would refuse.
    p.Name = "..";
    window.SetprojectDetail(p);
    ASSERT_EQ(window.projectDetail().TemplateName, "");
    window.SetLocalWebServerActive(true);
    ASSERT_TRUE(window.PublishEnabled());
    EXPECT_TRUE(folderLookups().empty()) << "no folder is made at the custom-template root";

    window.tvFolders.ForEach([&](TTreeViewItem *n) {
        if (n->Text == "index.html")
            window.tvFolders.SetSelected(n);
    });
    // Assigning replaces the whole queue, so each click finds exactly the answer meant for it. An
    // empty optional cancels the question, and the publish ends there without an error.
    dialogs.queryAnswers = {std::nullopt};
    window.sbPubblicaClick();
    EXPECT_EQ(dialogs.queryCaptions.back(), "Change Template Name");
    dialogs.queryAnswers = {std::nullopt};
    window.btnPubblicaModificheClick();
    // One question from each of the two clicks; cancelling the first did not stop the second from
    // asking.
    EXPECT_EQ(dialogs.queryCaptions.size(), 2u);
    EXPECT_EQ(window.frmFileTrnasfert2(), nullptr);
    // An empty name confirmed with OK is not a cancel: it is refused with an exception, and the
    // publish window still does not open.
    dialogs.queryAnswers = {std::vector<std::string>{""}};
    EXPECT_THROW(window.btnPubblicaModificheClick(), Exception);
    EXPECT_EQ(window.frmFileTrnasfert2(), nullptr);
    EXPECT_TRUE(cloud.requestsFor("UploadAttachment").empty());
    EXPECT_TRUE(folderLookups().empty());

    // With a valid name the same click carries on: the name is stored in the project, its cloud
    // folder is made because the preview is on, and the publish window opens with it.
    dialogs.queryAnswers = {std::vector<std::string>{"named"}};
    window.btnPubblicaModificheClick();
    ASSERT_NE(window.frmFileTrnasfert2(), nullptr);
    EXPECT_EQ(window.frmFileTrnasfert2()->templateName(), "named");
    EXPECT_EQ(window.projectDetail().TemplateName, "named");
    EXPECT_TRUE(folderMade("/@web/custom_template/named"));
}

TEST_F(LivePreviewTest, ATemplateNameFromTheProjectFileIsCheckedBeforeItsFolderIsMade) {
    auto p = project("demo");
    p.TemplateName = "../other";
    // Applying the project accepts the name as it stands; the check comes when the switch is about
    // to make the folder.
    window.SetprojectDetail(p);
    EXPECT_THROW(window.SetLocalWebServerActive(true), Exception);
    EXPECT_TRUE(folderLookups().empty());

    // Typed into the field, the name is checked as the field is left.
    window.edTemplateName = "a/b";
    EXPECT_THROW(window.edTemplateNameExit(), Exception);
    EXPECT_EQ(window.projectDetail().TemplateName, "../other");
    window.edTemplateName = "shop";
    window.edTemplateNameExit();
    EXPECT_EQ(window.projectDetail().TemplateName, "shop");
}

TEST_F(LivePreviewTest, FastPublishRefusesATemplateNameThatIsNoPlainName) {
    dir.write("it/index.html", "x");
    auto p = project("demo");
    p.TemplateName = "../other";
    window.SetprojectDetail(p);
    window.tvFolders.ForEach([&](TTreeViewItem *n) {
        if (n->Text == "index.html")
            window.tvFolders.SetSelected(n);
    });
    // The preview was not switched on here, so the name has not been through the switch's check
    // and the click has to refuse it by itself.
    EXPECT_THROW(window.sbPubblicaClick(), Exception);
    EXPECT_TRUE(cloud.requestsFor("UploadAttachment").empty());
}

// ---- the connection command

class DefineConnectionTest : public LivePreviewTest {
  protected:
    // The second connection is a copy taken before the first is named, so both share address, user
    // and port and differ in company and name. FileName gives the save something to write to.
    TrcdProject twoConnections() {
        auto p = project("demo");
        p.FileName = dir / "shop.qnprj";
        TCredential second = p.Connections[0];
        second.companyID = "2000";
        second.Name = "Second";
        p.Connections[0].Name = "First";
        p.Connections[0].baseTemplateFolder = dir.path();
        p.Connections.push_back(second);
        return p;
    }
};

TEST_F(DefineConnectionTest, OkKeepsOnlyTheEditedConnectionAndSavesTheProject) {
    window.SetprojectDetail(twoConnections());
    const int port = freePort();
    // Plays the user in the modal window: it fills in fields, presses a button and returns the
    // result that the window command acts on.
    host.localServer = [&](TfrmLocalServer &form) {
        EXPECT_EQ(form.FSettings.Name, "First");
        // project() sets no webAlias, so this value was filled in by the form. It is stored with
        // the connection on OK, as checked below.
        EXPECT_EQ(form.FSettings.webAlias, "dravelund");
        form.Field("userName")->Text = "edited";
        form.Field("Port")->Text = std::to_string(port);
        form.btnOkClick();
        return form.ModalResult;
    };
    window.spDefineConnectionClick();
    const auto &conns = window.projectDetail().Connections;
    // The form edits the first connection, and OK makes it the only one: the second is gone from
    // the window, the saved file and the list of connections.
    ASSERT_EQ(conns.size(), 1u);
    EXPECT_EQ(conns[0].userName, "edited");
    EXPECT_EQ(conns[0].Port, port);
    EXPECT_EQ(conns[0].companyID, "1000");
    EXPECT_EQ(conns[0].webAlias, "dravelund");
    ASSERT_EQ(files.writes, std::vector<std::string>{dir / "shop.qnprj"});
    EXPECT_EQ(files.files[dir / "shop.qnprj"].Connections.size(), 1u);
    EXPECT_EQ(window.cbQuenloxConnections, std::vector<std::string>{"1000 - First(" + std::to_string(port) + ")"});
    EXPECT_TRUE(window.gbLocalServerEnabled);
}

TEST_F(DefineConnectionTest, CancelChangesNothing) {
    auto p = twoConnections();
    window.SetprojectDetail(p);
    host.localServer = [](TfrmLocalServer &form) {
        form.Field("userName")->Text = "edited";
        form.btnCancelClick();
        return form.ModalResult;
    };
    window.spDefineConnectionClick();
    // Both connections are still there, and the text typed into the form was not carried over.
    EXPECT_EQ(window.projectDetail().Connections.size(), 2u);
    EXPECT_EQ(window.projectDetail().Connections[0].userName, "demo");
    EXPECT_TRUE(files.writes.empty());
}

TEST_F(DefineConnectionTest, ANewConnectionStartsFromTheProjectFolderAndTheEditedFolderIsKept) {
    TempDir other;
    auto p = project("demo");
    p.FileName = dir / "shop.qnprj";
    // With no connection to edit, the form starts a new one from the project's folder and port
    // 8888.
    p.Connections.clear();
    window.SetprojectDetail(p);
    host.localServer = [&](TfrmLocalServer &form) {
        EXPECT_EQ(form.FSettings.baseTemplateFolder, dir.path());
        EXPECT_EQ(form.FSettings.Port, 8888);
        form.Field("baseTemplateFolder")->Text = other.path();
        form.btnOkClick();
        return form.ModalResult;
    };
    window.spDefineConnectionClick();
    // The folder chosen for the connection becomes the project's LocalPath, both in the window and
    // in the saved file.
    EXPECT_EQ(window.projectDetail().LocalPath, other.path());
    // The new folder was created empty, so its "it" subfolder can only come from the window
    // loading its tree there.
    EXPECT_TRUE(DirectoryExists(other / "it")) << "the tree was loaded from the new folder";
    EXPECT_EQ(files.files[dir / "shop.qnprj"].LocalPath, other.path());
}

TEST_F(DefineConnectionTest, OkSwitchesLivePreviewOff) {
    auto p = twoConnections();
    window.SetprojectDetail(p);
    window.SetLocalWebServerActive(true);
    ASSERT_TRUE(window.PublishEnabled());
    host.localServer = [](TfrmLocalServer &form) {
        // Nothing is edited: OK alone applies the project again, and that switches the preview
        // off.
        form.btnOkClick();
        return form.ModalResult;
    };
    window.spDefineConnectionClick();
    EXPECT_FALSE(window.swLocalWebServerActive);
    EXPECT_FALSE(window.QnConn.Connected());
    EXPECT_FALSE(window.PublishEnabled());
    EXPECT_FALSE(Serving(p.Connections[0].Port));
    EXPECT_EQ(window.gbTemplateName, "Template Name");
}

// The credential window's own switch starts or stops the same server: once it closes, the main
// switch shows whether the preview serves, and publishing is never left on without a server.
TEST_F(DefineConnectionTest, TheSwitchFollowsTheServerTheCredentialWindowLeft) {
    // mainOn is the main switch before the window opens, windowOn what its own switch is set to,
    // and ok whether it closes with OK or Cancel. The last two are expected afterwards. The cases
    // that start the server differ by the button: after Cancel it keeps running and the main
    // switch goes on, while OK applies the project again and so stops it.
    struct Case {
        const char *name;
        bool mainOn;
        bool windowOn;
        bool ok;
        bool switchAfter;
        bool servingAfter;
    };
    const Case cases[] = {
        {"stopped there, Cancel", true, false, false, false, false},
        {"stopped there, Apply", true, false, true, false, false},
        {"started there, Cancel", false, true, false, true, true},
        {"started there, Apply", false, true, true, false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto p = twoConnections();
        window.SetprojectDetail(p);
        window.SetLocalWebServerActive(c.mainOn);
        ASSERT_EQ(window.PublishEnabled(), c.mainOn);
        host.localServer = [&](TfrmLocalServer &form) {
            // Called by hand so that the form takes over the current state of the server, which
            // the next line checks against the main switch.
            form.FormShow();
            EXPECT_EQ(form.swActivate, c.mainOn);
            // Setting the value does not start or stop anything; the handler called next acts on
            // it.
            form.swActivate = c.windowOn;
            form.swActivateSwitch();
            if (c.ok)
                form.btnOkClick();
            else
                form.btnCancelClick();
            return form.ModalResult;
        };
        window.spDefineConnectionClick();
        // Read after the window has closed, because OK rebuilds the list of connections.
        const int port = window.projectDetail().Connections.front().Port;
        EXPECT_EQ(window.swLocalWebServerActive, c.switchAfter);
        EXPECT_EQ(Serving(port), c.servingAfter);
        // A server started there has no login of the window's own behind it.
        EXPECT_FALSE(window.PublishEnabled());
        EXPECT_FALSE(window.QnConn.Connected());
        EXPECT_EQ(window.gbTemplateName, "Template Name");
        window.SetLocalWebServerActive(false);
        EXPECT_FALSE(Serving(port)) << "the main switch stops what the credential window started";
    }
}

TEST_F(LivePreviewTest, WebDomainsOpensOnTheFirstConnectionsAccount) {
    auto p = project("demo");
    p.Connections[0].Name = "Demo";
    window.SetprojectDetail(p);
    window.SetLocalWebServerActive(true);
    std::vector<std::string> shown;
    // Collects the rows while the dialog exists; the checks after the click work on these copies.
    host.webDomains = [&](TDlgWebDomains &dialog) {
        for (const auto &item : dialog.lvDomains)
            shown.push_back(item.Text);
        return mrCancel;
    };
    window.btnDomainsClick();
    // The dialog is opened for the connection's name and company id, not for the name of the
    // project.
    EXPECT_EQ(host.calls.back(), "WebDomains Demo id:1000");
    EXPECT_EQ(shown, (std::vector<std::string>{"demo [default template]"}));
    // Read with the window's connection, logged in by the switch.
    const auto reads = cloud.requestsFor("jdataset");
    ASSERT_FALSE(reads.empty());
    EXPECT_EQ(reads.back().target,
              "/jdataset?qnEntity=web_domains&max_records=" + std::to_string(CloudListLimit + 1) + "&=");
    EXPECT_EQ(reads.back().header("CID"), "1000");
}

// The Design tab of a page open while publishing shows it through the preview server: the address
// joins the port and the page's own leading "/" with one more, and the server answers it.
TEST_F(LivePreviewTest, TheDesignTabOfAnOpenPageIsServedByThePreview) {
    auto p = project("demo");
    p.Connections[0].baseTemplateFolder = dir.path();
    const int port = p.Connections[0].Port;
    // The page starts with a UTF-8 byte order mark, and its body is later searched for the
    // paragraph, not compared as a whole.
    dir.write("it/index.html", "\xEF\xBB\xBF<p>Quenlox preview</p>\n");
    window.SetprojectDetail(p);
    window.SetLocalWebServerActive(true);
    ASSERT_TRUE(window.PublishEnabled());
    window.openEditor(dir / "it/index.html");
    // The tab keeps its editor as a general object; the cast gives null if the newest tab holds
    // something else, which the assertion below catches.
    auto *editor = dynamic_cast<TfrmEditSingleFile *>(window.tabs().back()->TagObject.get());
    ASSERT_NE(editor, nullptr);
    editor->tbMainChange(TfrmEditSingleFile::tbPreview);
    // The page's address leaves out the "it" folder: it/index.html is served as /index.html, and
    // the joining slash makes it two.
    const std::string address = "http://localhost:" + std::to_string(port) + "//index.html";
    ASSERT_EQ(host.browsers.back()->urls, std::vector<std::string>{address});

    httplib::Client client("127.0.0.1", port);
    auto res = client.Get("//index.html", {{"Host", "localhost:" + std::to_string(port)}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_NE(res->body.find("<p>Quenlox preview</p>"), std::string::npos) << res->body;

    // Without publishing, the same tab shows the file itself.
    window.SetLocalWebServerActive(false);
    // Refreshing works the address out again, so the open tab moves from the stopped server to the
    // file on disk.
    editor->sbRefreshClick();
    EXPECT_EQ(host.browsers.back()->urls.back(), "file://" + (dir / "it/index.html"));
}

} // namespace
} // namespace qn::test
