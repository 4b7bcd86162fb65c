/*
 * Drives the new/open project wizard through its click handlers, with fake dialogs and an
 * in-memory project store in place of a user and real project files. A test queues dialog answers,
 * sets the edit fields, calls the handlers in page order, then checks ActivePage, ModalResult,
 * rcdProject and what the fakes recorded. Refused input is expected as an Exception that leaves
 * the page unchanged, while a cancelled or finished run shows in ModalResult. An answer has to be
 * queued before the click that opens its dialog.
 */
#include "Fakes.h"
#include "core/qnProjectFile.h"

#include <gtest/gtest.h>

namespace qn::test {
namespace {

class ProjectWizardTest : public ::testing::Test {
  protected:
    // Members are built in declaration order, so dialogs and files must stay above the wizard
    // constructed from them. GoogleTest makes a new fixture for every test, so no queued answer or
    // write carries over.
    FakeDialogs dialogs;
    FakeProjectFiles files;
    TfrmProjectWizard wizard{dialogs, files};
    TempDir dir;
};

TEST_F(ProjectWizardTest, NewProjectWalksThePagesAndWritesTheFile) {
    EXPECT_EQ(wizard.ActivePage, TfrmProjectWizard::tbNewOrOpen);
    wizard.btnNewProjectClick();
    EXPECT_EQ(wizard.ActivePage, TfrmProjectWizard::tbProjectName);
    EXPECT_EQ(wizard.lblProjectDefinition, "New Project");
    wizard.edProjectName = "My Site";
    wizard.btnProjectNameClick();
    EXPECT_EQ(wizard.projectFileName(), "My Site.qnprj");
    EXPECT_EQ(wizard.rcdProject.Name, "My Site");
    EXPECT_EQ(wizard.lblProjectDefinition, "New Project: My Site.qnprj");
    EXPECT_EQ(wizard.ActivePage, TfrmProjectWizard::tbProjectLocalDir);

    wizard.edLocalProjectPath = dir.path();
    wizard.Button2Click();
    EXPECT_EQ(wizard.ActivePage, TfrmProjectWizard::tbDone);
    EXPECT_TRUE(DirectoryExists(dir / "it"));
    EXPECT_EQ(wizard.rcdProject.LocalPath, dir.path());

    // The answer has no extension and differs from the suggested name: "mysite" must be written as
    // "mysite.qnprj", while the project name stays "My Site".
    dialogs.fileAnswers.push_back(dir / "mysite");
    wizard.btnConfirmClick();
    // The save dialog opens in the folder chosen on the previous page.
    EXPECT_EQ(dialogs.fileDialogNames.back(), dir / "My Site.qnprj");
    EXPECT_EQ(wizard.ModalResult, mrOk);
    // Comparing the whole list also proves that the earlier pages wrote nothing and that
    // confirming writes exactly once.
    EXPECT_EQ(files.writes, std::vector<std::string>{dir / "mysite.qnprj"});
    const auto &written = files.files.at(dir / "mysite.qnprj");
    EXPECT_EQ(written.FileName, dir / "mysite.qnprj");
    EXPECT_EQ(written.BaseLanguage, "it");
    EXPECT_EQ(written.TemplateName, "");
}

TEST_F(ProjectWizardTest, ANameThatNamesNoFileIsRefusedOnItsPage) {
    struct Case {
        const char *name;
        const char *message;
    } cases[] = {
        {"", "Please enter a project name to proceed"},
        {"   ", "Please enter a project name to proceed"},
        {"a/b", "A project name cannot contain \"/\""},
        {"/", "A project name cannot contain \"/\""},
    };
    for (const auto &c : cases) {
        // A new wizard per case keeps the empty-field checks below meaningful, since nothing from
        // an earlier name can remain in rcdProject.
        TfrmProjectWizard w{dialogs, files};
        w.btnNewProjectClick();
        w.edProjectName = c.name;
        try {
            w.btnProjectNameClick();
            // ADD_FAILURE records the failure and carries on, so the state checks and remaining
            // names still run.
            ADD_FAILURE() << "accepted [" << c.name << "]";
        } catch (const Exception &e) {
            EXPECT_STREQ(e.what(), c.message) << c.name;
        }
        EXPECT_EQ(w.ActivePage, TfrmProjectWizard::tbProjectName) << c.name;
        EXPECT_EQ(w.rcdProject.Name, "") << c.name;
        EXPECT_EQ(w.rcdProject.FileName, "") << c.name;
        EXPECT_EQ(w.lblProjectDefinition, "New Project") << c.name;
    }
    EXPECT_TRUE(files.writes.empty());
}

TEST_F(ProjectWizardTest, ANameWithAnExtensionKeepsIt) {
    // The default extension is added only when the name has none: "My Site" became "My Site.qnprj"
    // above, but "site.json" stays as it is.
    wizard.SetprojectFileName("site.json");
    EXPECT_EQ(wizard.projectFileName(), "site.json");
    EXPECT_EQ(wizard.rcdProject.FileName, "site.json");
}

TEST_F(ProjectWizardTest, NextRefusesAFolderThatDoesNotExist) {
    wizard.btnNewProjectClick();
    // No name is typed, so this relies on the edit's initial text being an accepted name; a
    // refusal would throw here and end the test before the loop.
    wizard.btnProjectNameClick();
    for (std::string path : {std::string(), dir / "missing"}) {
        wizard.edLocalProjectPath = path;
        try {
            wizard.Button2Click();
            FAIL() << path;
        } catch (const Exception &e) {
            EXPECT_STREQ(e.what(), "Please choose a valid path to proceed");
        }
        EXPECT_EQ(wizard.ActivePage, TfrmProjectWizard::tbProjectLocalDir);
    }
}

TEST_F(ProjectWizardTest, CancelledSaveDialogStaysOnDone) {
    wizard.edLocalProjectPath = dir.path();
    wizard.Button2Click();
    // No answer is queued, which stands for the user dismissing the save dialog.
    wizard.btnConfirmClick();
    EXPECT_EQ(wizard.ModalResult, mrNone);
    EXPECT_EQ(wizard.ActivePage, TfrmProjectWizard::tbDone);
    EXPECT_TRUE(files.writes.empty());
}

TEST_F(ProjectWizardTest, CancelGoesBackFirstThenEnds) {
    wizard.btnNewProjectClick();
    wizard.edProjectName = "kept";
    wizard.btnProjectNameClick();
    wizard.btnCancelClick();
    // Cancel jumps from the folder page straight to the first page, not back to the name page, and
    // the name already entered survives. Only a second cancel, made on the first page, closes the
    // wizard.
    EXPECT_EQ(wizard.ActivePage, TfrmProjectWizard::tbNewOrOpen);
    EXPECT_FALSE(wizard.LastChangeSlides);
    EXPECT_EQ(wizard.ModalResult, mrNone);
    EXPECT_EQ(wizard.rcdProject.Name, "kept");
    wizard.btnCancelClick();
    EXPECT_EQ(wizard.ModalResult, mrCancel);
}

TEST_F(ProjectWizardTest, OpenProjectEndsByTheNameItRead) {
    TrcdProject named;
    named.Name = "shop";
    // The stored path is deliberately stale: after opening, FileName must be the path picked in
    // the dialog, not the one saved in the record.
    named.FileName = "/elsewhere/shop.qnprj";
    files.files[dir / "a.qnprj"] = named;
    files.files[dir / "b.qnprj"] = TrcdProject{};
    dir.write("a.qnprj");
    dir.write("b.qnprj");

    dialogs.fileAnswers.push_back(dir / "a.qnprj");
    wizard.btnOpenProjectClick();
    EXPECT_EQ(wizard.ModalResult, mrOk);
    EXPECT_EQ(wizard.rcdProject.Name, "shop");
    EXPECT_EQ(wizard.rcdProject.FileName, dir / "a.qnprj");
    EXPECT_EQ(dialogs.fileDialogNames.back(), "*.qnprj");

    // Three ways to end in mrCancel: a record with an empty Name, a path present in neither the
    // store nor the folder, and a dismissed dialog.
    for (std::optional<std::string> answer :
         {std::optional<std::string>(dir / "b.qnprj"), std::optional<std::string>(dir / "missing.qnprj"),
          std::optional<std::string>()}) {
        TfrmProjectWizard w(dialogs, files);
        dialogs.fileAnswers.push_back(answer);
        w.btnOpenProjectClick();
        EXPECT_EQ(w.ModalResult, mrCancel);
    }
}

// Opening a project whose saved passwords could not be opened here says so once, naming the
// connections; a project that opened whole says nothing.
TEST_F(ProjectWizardTest, OpeningSaysWhichConnectionsNeedTheirPasswordsAgain) {
    TrcdProject p;
    p.Name = "shop";
    TCredential opened, lost, lostDb;
    opened.companyID = "1000";
    opened.Name = "fine";
    opened.password = "pw";
    lost.companyID = "2000";
    lost.Name = "main";
    lostDb.companyID = "3000";
    lostDb.Name = "shop db";
    p.Connections = {opened, lost, lostDb};
    const std::string sealed = std::string(ProtectedPasswordMarker) + "AAAA";
    // Two slots per connection, in Connections order: 2*i for the password and 2*i+1 for the
    // database password. Index 2 is therefore the password of "main" (i = 1), and index 5 the
    // database password of "shop db" (i = 2).
    p.KeptPasswords = {"", "", sealed, "", "", sealed};
    files.files[dir / "p.qnprj"] = p;
    dir.write("p.qnprj");

    dialogs.fileAnswers.push_back(dir / "p.qnprj");
    wizard.btnOpenProjectClick();
    EXPECT_EQ(wizard.ModalResult, mrOk);
    ASSERT_EQ(dialogs.messages.size(), 1u);
    const Message &m = dialogs.messages[0];
    EXPECT_EQ(m.type, TMsgDlgType::mtWarning);
    EXPECT_NE(m.text.find("2000 - main: password"), std::string::npos) << m.text;
    EXPECT_NE(m.text.find("3000 - shop db: database password"), std::string::npos) << m.text;
    EXPECT_EQ(m.text.find("1000"), std::string::npos) << m.text;
    EXPECT_EQ(m.text.find(ProtectedPasswordMarker), std::string::npos) << m.text;
    // The kept sealed values travel with the project to its next save.
    EXPECT_EQ(wizard.rcdProject.KeptPasswords, p.KeptPasswords);

    p.KeptPasswords.clear();
    // The store holds its own copy, so the cleared list has to be assigned again before reopening.
    files.files[dir / "p.qnprj"] = p;
    TfrmProjectWizard again(dialogs, files);
    dialogs.fileAnswers.push_back(dir / "p.qnprj");
    again.btnOpenProjectClick();
    // Both wizards share dialogs, so a count still at 1 means the second opening added no message.
    EXPECT_EQ(dialogs.messages.size(), 1u);
}

} // namespace
} // namespace qn::test
