// The publish window over in-memory fakes of the cloud: the template choice and the two trees,
// the push rules (colours, labels, the project file, a refused upload), stopping, one transfer
// at a time, the names a pull may write, delete and the selected pull.

#include "Fakes.h"

#include "workspace/CloudLists.h"

#include <gtest/gtest.h>

namespace qn::test {
namespace {

using namespace std::string_literals;

// The cloud folder of the template "shop", without a closing slash, so each test adds its own
// "/..." part.
const std::string prefix = "/@web/custom_template/shop";

// Builds a cloud file row whose shown name is the text after the last slash: prefix + "/it/a.html"
// gives "a.html". A name without a slash is kept whole, because npos + 1 wraps to 0.
TCloudFileRow fileRow(std::int64_t id, const std::string &name, const std::string &sha) {
    TCloudFileRow r;
    r.PK_ID = id;
    r.FILE_NAME = name;
    r.LOGICAL_FILENAME = name.substr(name.rfind('/') + 1);
    r.FULL_PATH = name;
    r.CONTENT_SHA256 = sha;
    return r;
}

// The fixture holds one window over the fakes, with template "shop" already chosen and both trees
// built. Counters such as drive.folderQueries and cloud.folderCalls therefore do not start at
// zero, and the tests compare against a count taken beforehand or include the calls made by SetUp.
class PublishWindowTest : public ::testing::Test {
  protected:
    // Sets up the three states a file can be in. a.html has the same hash on both sides, b.html
    // differs from its cloud row, and c.html and x.txt have no row at all. A full push then
    // uploads three files: b.html, c.html and x.txt.
    void SetUp() override {
        dir.write("it/a.html", "A");
        dir.write("it/b.html", "B local");
        dir.write("it/c.html", "C");
        dir.write("x.txt", "X");
        dir.write("shop.qnprj", "{\"password\":\"secret\"}");
        cloud.recursiveRows = {fileRow(501, prefix + "/it/a.html", Sha256Hex("A")),
                               fileRow(502, prefix + "/it/b.html", Sha256Hex("B cloud"))};
        // The template is chosen before the local tree is read, because a local node's cloud name
        // starts with the template's folder.
        window.SettemplateName("shop");
        window.updateLocalFiles(false);
    }

    // Finds a local node by its full path on disk, held in TagString. It returns null when nothing
    // matches. The pointer is good only until the next updateLocalFiles, which releases the nodes.
    TTreeViewItemEx *local(const std::string &rel) {
        TTreeViewItemEx *found = nullptr;
        window.tvFolders.ForEach([&](TTreeViewItem *n) {
            if (n->TagString == dir / rel)
                found = dynamic_cast<TTreeViewItemEx *>(n);
        });
        return found;
    }
    // Finds a cloud node by its shown text, not its path, and the last match wins, so a test must
    // keep the names it looks up unique. Files of a folder that was not expanded yet have no node
    // and are not found.
    TTreeViewItemEx *remote(const std::string &text) {
        TTreeViewItemEx *found = nullptr;
        window.tvFoldersRemote.ForEach([&](TTreeViewItem *n) {
            if (n->Text == text)
                found = dynamic_cast<TTreeViewItemEx *>(n);
        });
        return found;
    }
    // Names in the order the uploads were made, without their folders.
    std::vector<std::string> uploadedNames() const {
        std::vector<std::string> out;
        for (const auto &u : drive.uploads)
            out.push_back(u.logicalName);
        return out;
    }

    TempDir dir;
    FakePublishHost host;
    FakeDialogs dialogs;
    FakePublishDrive drive;
    FakeCloudLists cloud;
    // Declared last, so it is built after the fakes it is given and destroyed before them. The one
    // cloud fake fills two constructor parameters, which lets a test script both kinds of list in
    // one place. The project folder comes from a callback instead of a fixed path.
    TfrmFileTrnasfert2 window{host, dialogs, drive, cloud, cloud, [this] { return dir.path(); }};
};

TEST_F(PublishWindowTest, ATemplateResolvesItsFoldersOnceAndRootsTheCloudTree) {
    // Both lookups come from SetUp: first the folder that holds all templates, then the template's
    // own.
    EXPECT_EQ(drive.folderQueries, (std::vector<std::string>{"/@web/custom_template", prefix}));
    EXPECT_EQ(window.pk_folder_custom_template, 10);
    const auto pk = drive.folders[prefix];
    EXPECT_EQ(window.pk_folder_custom_template_name(), pk);
    ASSERT_EQ(window.tvFoldersRemote.Count(), 1);
    auto *root = dynamic_cast<TTreeViewItemEx *>(window.tvFoldersRemote.Items(0));
    EXPECT_EQ(root->Text, "/");
    EXPECT_EQ(root->pk_folder(), pk);
    EXPECT_TRUE(root->IsExpanded());
    EXPECT_TRUE(window.tvFoldersRemote.Enabled);

    // Choosing the template that is already active must cost nothing: still the two lookups and
    // the one folder read from SetUp.
    window.SettemplateName("shop");
    EXPECT_EQ(drive.folderQueries.size(), 2u);
    EXPECT_EQ(cloud.folderCalls.size(), 1u);
    EXPECT_FALSE(window.pnlOperationProgressVisible);
    EXPECT_FALSE(window.pnlRemoteOperationsVisible);
}

TEST_F(PublishWindowTest, ACloudFolderIsReadOnItsFirstExpansionOnly) {
    const auto pk = window.pk_folder_custom_template_name();
    cloud.subfolders[pk] = {{20, "it", pk, prefix + "/it"}};
    cloud.folderFiles[20] = {fileRow(502, prefix + "/it/b.html", "x"), fileRow(501, prefix + "/it/a.html", "y")};
    // SetUp built the tree before these rows existed, so it has to be rebuilt for the node "it" to
    // appear.
    window.btnRefreshRemoteFoldersClick();
    auto *it = remote("it");
    ASSERT_NE(it, nullptr);
    EXPECT_EQ(it->pk_folder(), 20);
    EXPECT_EQ(it->TagString, prefix + "/it");
    // An unread folder gets one placeholder child, so that it can be expanded at all. The first
    // expansion replaces it with the real rows.
    ASSERT_EQ(it->Count(), 1);
    EXPECT_EQ(it->Items(0)->Text, "Loading...");

    it->SetIsExpanded(true);
    // The rows were scripted as b.html, a.html, so finding a.html first shows that the display
    // order is sorted and not the order of the cloud's answer.
    const auto shown = window.tvFoldersRemote.DisplayChildren(it);
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0]->Text, "a.html");
    EXPECT_EQ(dynamic_cast<TTreeViewItemEx *>(shown[0])->pk_attachment(), 501);
    EXPECT_EQ(shown[0]->Tag, 2);
    EXPECT_EQ(shown[0]->TagString, prefix + "/it/a.html");

    // Closing and opening again must reuse the nodes already loaded: folder 20 is still read once.
    it->SetIsExpanded(false);
    it->SetIsExpanded(true);
    EXPECT_EQ(std::count(cloud.folderCalls.begin(), cloud.folderCalls.end(), 20), 1);
}

TEST_F(PublishWindowTest, AFolderWhoseLoadFailedKeepsTheTreeUsableAndIsNotReadAgain) {
    const auto pk = window.pk_folder_custom_template_name();
    cloud.subfolders[pk] = {{20, "it", pk, prefix + "/it"}};
    window.btnRefreshRemoteFoldersClick();
    // Set only after the rebuild, so that reading the root succeeds and only the expansion of "it"
    // fails.
    cloud.failFolders = [] { throw Exception("cloud down"); };
    auto *it = remote("it");
    EXPECT_THROW(it->SetIsExpanded(true), Exception);
    EXPECT_TRUE(window.tvFoldersRemote.Enabled);
    // With the failure lifted, another read would succeed. The count of one therefore covers both
    // expansions: the folder is not tried again until the tree is rebuilt.
    cloud.failFolders = nullptr;
    it->SetIsExpanded(false);
    it->SetIsExpanded(true);
    EXPECT_EQ(std::count(cloud.folderCalls.begin(), cloud.folderCalls.end(), 20), 1);
}

TEST_F(PublishWindowTest, ARebuildWhileAFolderStartsLoadingLeavesTheDroppedFolderAlone) {
    const auto pk = window.pk_folder_custom_template_name();
    cloud.subfolders[pk] = {{20, "it", pk, prefix + "/it"}};
    window.btnRefreshRemoteFoldersClick();
    auto *it = remote("it");
    ASSERT_NE(it, nullptr);
    // The user asked for the whole tree again just before opening the folder: the rebuild runs
    // among the pending events the folder's load hands control to, and drops the folder node.
    bool rebuilt = false;
    // The flag is set before the refresh is called, because the rebuild may process events itself
    // and would otherwise start another rebuild from inside this callback.
    host.onProcess = [&] {
        if (!rebuilt) {
            rebuilt = true;
            window.btnRefreshRemoteFoldersClick();
        }
    };
    // Only the rebuild's read of the root may be added. A read of folder 20 would mean that the
    // load went on for a node that no longer exists.
    const auto before = cloud.folderCalls.size();
    it->SetIsExpanded(true);
    host.onProcess = nullptr;
    EXPECT_EQ(cloud.folderCalls.size(), before + 1);
    EXPECT_EQ(std::count(cloud.folderCalls.begin(), cloud.folderCalls.end(), 20), 0);
    // The old pointer refers to a node dropped by the rebuild, so the folder is looked up again.
    // Its replacement must still count as unread, or its first expansion would show nothing but
    // the placeholder.
    auto *fresh = remote("it");
    ASSERT_NE(fresh, nullptr);
    EXPECT_FALSE(fresh->populated);
    EXPECT_TRUE(window.tvFoldersRemote.Enabled);
}

TEST_F(PublishWindowTest, ActivateNeedsAChoiceAndThenWorksOnTheChosenTemplate) {
    // No template is selected in the list yet, so the click only shows a message and the active
    // template stays "shop".
    window.btnSetTemplateClick();
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_EQ(dialogs.messages[0].text, "Select template first");
    EXPECT_EQ(window.templateName(), "shop");

    drive.templates = {{"shop", "/@web/custom_template/shop", 1}, {"outlet", "/@web/custom_template/outlet", 2}};
    window.refreshTemplatesList("shop");
    EXPECT_EQ(window.cbWebTemplates, (std::vector<std::string>{"shop", "outlet"}));
    EXPECT_EQ(window.cbWebTemplatesIndex, 0);
    window.cbWebTemplatesIndex = 1;
    window.btnSetTemplateClick();
    EXPECT_EQ(window.templateName(), "outlet");
    EXPECT_EQ(drive.folderQueries.back(), "/@web/custom_template/outlet");

    // Without cloud rows no local file can match by hash, so the push has files to send and their
    // target folder can be checked. The slash after "outlet" in the comparison keeps a folder that
    // merely starts with that name from passing.
    cloud.recursiveRows.clear();
    window.pushAll(false);
    for (const auto &u : drive.uploads)
        EXPECT_EQ(u.fullPath.rfind("/@web/custom_template/outlet/", 0), 0u) << u.fullPath;
}

// Every template of the account is offered, the project's own selected wherever it stands; a
// list the cloud cut says so and selects nothing beyond it.
TEST_F(PublishWindowTest, EveryTemplateIsListedAndACutListSaysSo) {
    drive.templates.clear();
    // Twelve templates with the wanted one last, so a list cut at a smaller size would lose
    // exactly the project's own template.
    for (int i = 1; i <= 12; ++i)
        drive.templates.push_back({"t" + std::to_string(i), "/@web/custom_template/t" + std::to_string(i), 100 + i});
    window.SettemplateName("t12");
    // One row more than the limit is requested. If that extra row arrives, the account has more
    // than can be listed, and no separate count is needed.
    EXPECT_EQ(drive.templateLimits.back(), CloudListLimit + 1);
    ASSERT_EQ(window.cbWebTemplates.size(), 12u);
    EXPECT_EQ(window.cbWebTemplates[11], "t12");
    EXPECT_EQ(window.cbWebTemplatesIndex, 11);
    EXPECT_EQ(window.cbWebTemplatesNote, "");

    // A limit of 11 asks for 12 rows and gets 12, so the list is cut to 11 and the note appears.
    // "t12" is the row cut off, hence no selection.
    window.TemplateListLimit = 11;
    window.refreshTemplatesList("t12");
    EXPECT_EQ(window.cbWebTemplates.size(), 11u);
    EXPECT_EQ(window.cbWebTemplatesIndex, -1);
    EXPECT_EQ(window.cbWebTemplatesNote, "Only the first 11 templates are listed: the account has more");
    // Eleven items have indexes 0 to 10, so 11 points just past the last template. It must be
    // treated as no choice.
    window.cbWebTemplatesIndex = 11;
    window.btnSetTemplateClick();
    EXPECT_EQ(window.templateName(), "t12") << "the note names no template";
    EXPECT_EQ(dialogs.messages.back().text, "Select template first");

    // A limit of 12 asks for 13 rows and gets 12. No extra row came, so nothing was cut.
    window.TemplateListLimit = 12;
    window.refreshTemplatesList("t12");
    EXPECT_EQ(window.cbWebTemplatesIndex, 11);
    EXPECT_EQ(window.cbWebTemplatesNote, "") << "twelve of twelve is the whole list";
}

TEST_F(PublishWindowTest, TheLocalTreeCarriesCloudNamesAndFollowsTheProjectFolder) {
    auto *a = local("it/a.html");
    ASSERT_NE(a, nullptr);
    // The cloud name is the template folder plus the path relative to the project folder, so
    // "it/a.html" lands below prefix.
    EXPECT_EQ(a->cloud_full_filename(), prefix + "/it/a.html");
    EXPECT_EQ(a->local_base_path(), dir.path());
    EXPECT_FALSE(local("x.txt")->Enabled);
    EXPECT_TRUE(window.tvFolders.Sorted);
}

TEST_F(PublishWindowTest, AnUploadAnsweringNoIdKeepsTheColourAndShowsTheAnswer) {
    // An id of 0 stands for an upload the cloud did not accept, although no exception is thrown.
    drive.uploadAnswer = [](const FakePublishDrive::Upload &) { return std::int64_t{0}; };
    std::vector<std::string> labels;
    // The label is overwritten for each item, so it is sampled every time the push hands control
    // to pending events.
    host.onProcess = [&] { labels.push_back(window.lblLastUpd); };
    window.pushAll(false);
    // a.html is green because its hashes agree. b.html stays coral, since its upload gave no id
    // and the file still differs. c.html keeps colour 0, having no cloud row to compare with.
    EXPECT_EQ(local("it/a.html")->FontColor(), TfrmFileTrnasfert2::clGreen);
    EXPECT_EQ(local("it/b.html")->FontColor(), TfrmFileTrnasfert2::clCoral);
    EXPECT_EQ(local("it/c.html")->FontColor(), 0u);
    // The number in brackets is the answer for that item: 0 for the refused upload, 501 for
    // a.html, whose existing row id is shown without an upload, and -1 for a folder.
    EXPECT_NE(std::find(labels.begin(), labels.end(), "b.html (0)"), labels.end());
    EXPECT_NE(std::find(labels.begin(), labels.end(), "a.html (501)"), labels.end());
    EXPECT_NE(std::find(labels.begin(), labels.end(), "it (-1)"), labels.end());
}

TEST_F(PublishWindowTest, TheProjectFileIsNeverPushed) {
    window.pushAll(false);
    for (const auto &name : uploadedNames())
        EXPECT_NE(name, "shop.qnprj");
    // Selecting the project file and committing it directly must not get round the rule either:
    // the answer is -1 and the uploads stay at the three from the full push.
    window.tvFolders.SetSelected(local("shop.qnprj"));
    EXPECT_EQ(window.commitFile(local("shop.qnprj")), -1);
    EXPECT_EQ(uploadedNames().size(), 3u);
}

TEST_F(PublishWindowTest, AFullPushReloadsTheTreeAndPublishesUnloadedFolders) {
    // Two folder levels that were never expanded in the tree. The push has to go down into them by
    // itself.
    dir.write("it/deep/er/d.html", "D");
    window.updateLocalFiles(false);
    window.pushAll(false);
    auto d = std::find_if(drive.uploads.begin(), drive.uploads.end(),
                          [](const auto &u) { return u.logicalName == "d.html"; });
    ASSERT_NE(d, drive.uploads.end());
    // The target is the folder alone, with a closing slash. The file name travels separately in
    // logicalName.
    EXPECT_EQ(d->fullPath, prefix + "/it/deep/er/");
    // The push used the cloud's list as it was when it started.
    EXPECT_EQ(cloud.fileCalls.back(), (std::pair<std::int64_t, bool>{window.pk_folder_custom_template_name(), true}));
}

TEST_F(PublishWindowTest, StopEndsAPushAfterTheCurrentItem) {
    // Stop is pressed from inside the push, as soon as one upload is recorded. That upload is
    // complete, and the next one must not begin.
    host.onProcess = [&] {
        if (!drive.uploads.empty())
            window.btnStopOperationsClick();
    };
    window.pushAll(false);
    EXPECT_EQ(drive.uploads.size(), 1u);
    // The stop flag stays set after the push has ended, while the trees, toolbars and progress
    // panel must return to their idle state just as after a full push.
    EXPECT_TRUE(window.stopOperations());
    EXPECT_FALSE(window.btnStopOperationsEnabled());
    EXPECT_TRUE(window.tvFolders.Enabled);
    EXPECT_TRUE(window.tlBarLocalFilesEnabled);
    EXPECT_TRUE(window.pnlRemoteTemplateEnabled);
    EXPECT_FALSE(window.AniPushEnabled);
    EXPECT_FALSE(window.pnlOperationProgressVisible);
}

TEST_F(PublishWindowTest, ALocalTreeReloadedDuringAPushEndsThePush) {
    // The upload count stays at 1 for several rounds of events, so the flag keeps the reload to a
    // single one.
    bool reloaded = false;
    host.onProcess = [&] {
        if (drive.uploads.size() == 1 && !reloaded) {
            reloaded = true;
            window.updateLocalFiles(false); // the walk's nodes are released here
        }
    };
    window.pushAll(false);
    EXPECT_TRUE(reloaded);
    // The nodes still to be visited are gone, so the push has to notice the reload and leave its
    // walk. Going on would use released memory.
    EXPECT_EQ(drive.uploads.size(), 1u);
    EXPECT_FALSE(window.TransferRunning());
}

TEST_F(PublishWindowTest, OneTransferAtATime) {
    bool sawRunning = false;
    // Runs inside the push and tries each way to start another transfer or a delete. Outside a
    // transfer it returns at once, because these calls would then do real work.
    host.onProcess = [&] {
        if (!window.TransferRunning())
            return;
        sawRunning = true;
        window.sbPullFromRemoteClick();
        window.sbDeleteClick();
        window.sbUploadFilesClick();
        window.PullFromRemote(false);
        window.DeleteRemoteFileFolder();
    };
    window.pushAll(false);
    EXPECT_TRUE(sawRunning);
    // The refused calls leave no trace: no task dialog, no question and no download, only the push
    // that was already running.
    EXPECT_TRUE(host.tasks.empty());
    EXPECT_TRUE(dialogs.messages.empty());
    EXPECT_TRUE(drive.downloaded.empty());
    EXPECT_FALSE(window.TransferRunning());
}

TEST_F(PublishWindowTest, TheTaskDialogsOfferTheirChoicesAndCancelDoesNothing) {
    // No answer is scripted, so both dialogs count as cancelled. They are still recorded, which
    // allows their texts to be checked.
    window.sbUploadFilesClick();
    window.sbPullFromRemoteClick();
    ASSERT_EQ(host.tasks.size(), 2u);
    EXPECT_EQ(host.tasks[0].instruction, "Commit changes to Quenlox");
    // The number of each radio button is what the dialog returns as the choice: 200 for the
    // selection, 201 for everything.
    EXPECT_EQ(host.tasks[0].radios, (std::vector<std::pair<int, std::string>>{{200, "Commit only selected files"},
                                                                              {201, "Commit full repository"}}));
    EXPECT_EQ(host.tasks[1].instruction, "Download files to local project path");
    // The two spaces in "Pull  only" belong to the expected text.
    EXPECT_EQ(host.tasks[1].radios, (std::vector<std::pair<int, std::string>>{{200, "Pull  only selected files"},
                                                                              {201, "Pull full repository"}}));
    EXPECT_TRUE(drive.uploads.empty());
    EXPECT_TRUE(drive.downloaded.empty());

    const auto calls = cloud.folderCalls.size();
    // Confirms with 201, the full push. The single added folder read is the rebuild of the cloud
    // tree that follows it.
    host.taskAnswers = {{mrOk, 201}};
    window.sbUploadFilesClick();
    EXPECT_EQ(uploadedNames().size(), 3u);
    EXPECT_EQ(cloud.folderCalls.size(), calls + 1) << "the cloud tree is rebuilt after a push";
}

TEST_F(PublishWindowTest, DetachingStopsATransferAndItsFollowUp) {
    // Detaching in the middle of a push must stop it like the Stop button, after the first upload.
    host.onProcess = [&] {
        if (drive.uploads.size() == 1)
            window.Detach();
    };
    const auto calls = cloud.folderCalls.size();
    host.taskAnswers = {{mrOk, 201}};
    window.sbUploadFilesClick();
    EXPECT_EQ(drive.uploads.size(), 1u);
    EXPECT_EQ(host.hides, 1);
    EXPECT_TRUE(window.Detached());
    // A push started by this button normally rebuilds the cloud tree afterwards. With the window
    // detached that step is skipped, so the count does not move.
    EXPECT_EQ(cloud.folderCalls.size(), calls);

    // Showing the window for a project attaches it again.
    window.ShowForProject("shop");
    EXPECT_FALSE(window.Detached());
    EXPECT_EQ(host.shows, 1);
}

TEST_F(PublishWindowTest, ClosingStopsAndCallsBack) {
    int called = 0;
    window.onCloseProc = [&] { ++called; };
    // Closing is allowed at once. It sets the stop flag, so a running transfer would end, and
    // calls the owner's callback once.
    EXPECT_TRUE(window.FormCloseQuery());
    EXPECT_TRUE(window.stopOperations());
    EXPECT_EQ(called, 1);
}

// Nothing of the window works at the custom-template root, which holds every template.
TEST_F(PublishWindowTest, AnEmptyOrInvalidTemplateNameIsRefused) {
    // A second window on which no template was ever set, so its name is still empty and a build
    // has no folder to work in.
    TfrmFileTrnasfert2 fresh{host, dialogs, drive, cloud, cloud, [this] { return dir.path(); }};
    EXPECT_THROW(fresh.btnBuildWebClick(), Exception);
    EXPECT_TRUE(drive.builds.empty());
    const auto folders = drive.folderQueries;
    // Empty, dot names, both kinds of slash and a control character. Each is refused before any
    // cloud lookup, which the unchanged query list shows, and the active template stays as it was.
    for (const char *name : {"", ".", "..", "a/b", "a\\b", "x\ny"}) {
        EXPECT_THROW(window.SettemplateName(name), Exception) << name;
        EXPECT_EQ(window.templateName(), "shop");
    }
    EXPECT_EQ(drive.folderQueries, folders);
}

TEST_F(PublishWindowTest, BuildAsksForTheTemplateFolder) {
    window.btnBuildWebClick();
    EXPECT_EQ(drive.builds,
              (std::vector<std::pair<std::int64_t, std::int64_t>>{{window.pk_folder_custom_template_name(), -1}}));
}

// One cloud file name and the local path a pull may write it to.
struct PullNameCase {
    std::string fileName;
    std::string local; // relative to the project folder; empty: refused
};

// googletest finds this by the type's namespace and uses it to show the failing case by its cloud
// name instead of as raw bytes.
void PrintTo(const PullNameCase &c, std::ostream *os) { *os << c.fileName; }

// The base fixture already derives from testing::Test, so only the parameter interface is added.
// TestWithParam would bring in a second Test base.
class PullNameTest : public PublishWindowTest, public ::testing::WithParamInterface<PullNameCase> {};

TEST_P(PullNameTest, OnlyNamesInsideTheTemplateFolderAreWritten) {
    auto name = window.PullLocalFileName(fileRow(1, GetParam().fileName, ""));
    // A refused name comes back as an empty optional. The streamed *name is evaluated only when
    // the expectation fails, which is exactly when a value is present.
    if (GetParam().local.empty())
        EXPECT_FALSE(name) << *name;
    else
        EXPECT_EQ(name.value_or("(refused)"), dir / GetParam().local);
}

// A name is accepted only below the template folder, matched up to a slash, so "shopping" does not
// pass as "shop". Repeated slashes collapse: "//it//a.html" gives "it/a.html". A ".." part is
// refused even where the path would stay inside, as in "/it/..". The project file is matched by
// its ending in any case, so "shop.qnprj.bak" passes. The s suffix keeps the characters after a
// zero byte. A plain literal would end there and test another name.
INSTANTIATE_TEST_SUITE_P(
    Names, PullNameTest,
    ::testing::Values(PullNameCase{prefix + "/it/index.html", "it/index.html"},
                      PullNameCase{prefix + "/x.txt", "x.txt"}, PullNameCase{prefix + "//it//a.html", "it/a.html"},
                      PullNameCase{prefix + "/../../x", ""}, PullNameCase{prefix + "/it/../../x", ""},
                      PullNameCase{prefix + "/it/..", ""}, PullNameCase{"/@web/custom_template/shopping/a.html", ""},
                      PullNameCase{"/@web/custom_template/other/shop/a.html", ""}, PullNameCase{prefix, ""},
                      PullNameCase{prefix + "/", ""}, PullNameCase{"it/a.html", ""},
                      // The project file is never replaced by cloud bytes, whatever the case.
                      PullNameCase{prefix + "/shop.qnprj", ""}, PullNameCase{prefix + "/it/Old.QNPRJ", ""},
                      PullNameCase{prefix + "/shop.qnprj/", ""},
                      PullNameCase{prefix + "/shop.qnprj.bak", "shop.qnprj.bak"},
                      // A zero byte would write the name cut short.
                      PullNameCase{prefix + "/it/nul\0name.html"s, ""}, PullNameCase{prefix + "/\0"s, ""}));

TEST_F(PublishWindowTest, DeleteSoftDeletesListedFilesAndFoldersByIdThenRebuilds) {
    const auto pk = window.pk_folder_custom_template_name();
    cloud.subfolders[pk] = {{20, "img", pk, prefix + "/img"}};
    cloud.folderFiles[pk] = {fileRow(501, prefix + "/a.html", "x"), fileRow(777, prefix + "/old.html", "y")};
    window.btnRefreshRemoteFoldersClick();
    // Row 777 is left out of the full list, although the tree built just before still shows it, as
    // happens when the tree is out of date.
    cloud.recursiveRows = {fileRow(501, prefix + "/a.html", "x")};
    remote("a.html")->SetIsSelected(true);
    remote("old.html")->SetIsSelected(true);
    remote("img")->SetIsSelected(true);

    // The question counts one file: 501 is listed, 777 is not, and no listed file lies below
    // "img".
    dialogs.answers = {mrCancel};
    window.sbDeleteClick();
    EXPECT_EQ(dialogs.messages.back().text,
              "Delete selected file or folder ?\nCloud folder /@web/custom_template/shop: 1 file is removed");
    EXPECT_EQ(dialogs.messages.back().type, TMsgDlgType::mtConfirmation);
    EXPECT_TRUE(drive.deletedFiles.empty());

    const auto calls = cloud.folderCalls.size();
    // Cancelling left the selection alone, so this click works on the same three nodes. The file
    // goes by its id, the folder by its own, and one rebuild follows for the whole delete.
    window.sbDeleteClick();
    EXPECT_EQ(drive.deletedFiles, std::vector<std::int64_t>{501}) << "a file missing from the list is left";
    EXPECT_EQ(drive.deletedFolders, std::vector<std::int64_t>{20});
    EXPECT_EQ(cloud.folderCalls.size(), calls + 1);
    EXPECT_TRUE(window.gbRemoteFolderEnabled);
    EXPECT_FALSE(window.pnlRemoteOperationsVisible);
}

// The question names the folder it works in and how many cloud files go with the selection,
// counted from the cloud's list of every file below the template folder.
TEST_F(PublishWindowTest, TheDeleteQuestionNamesTheFolderAndTheFilesItRemoves) {
    const auto pk = window.pk_folder_custom_template_name();
    // The path of "img" ends in a slash and that of "it" does not. Both forms must give the right
    // count.
    cloud.subfolders[pk] = {{20, "it", pk, prefix + "/it"}, {21, "img", pk, prefix + "/img/"}};
    cloud.subfolders[20] = {{22, "part", 20, prefix + "/it/part"}};
    cloud.folderFiles[pk] = {fileRow(500, prefix + "/x.txt", "x")};
    cloud.folderFiles[20] = {fileRow(501, prefix + "/it/a.html", "x"), fileRow(502, prefix + "/it/b.html", "x")};
    // "/itx/d.html" begins with the same text as "/it" but lies in another folder, so it may count
    // only when the whole template is selected.
    cloud.recursiveRows = {fileRow(500, prefix + "/x.txt", "x"),     fileRow(501, prefix + "/it/a.html", "x"),
                           fileRow(502, prefix + "/it/b.html", "x"), fileRow(503, prefix + "/it/part/c.html", "x"),
                           fileRow(504, prefix + "/img/p.png", "x"), fileRow(505, prefix + "/itx/d.html", "x")};
    window.btnRefreshRemoteFoldersClick();
    // The names a.html and "part" get nodes only once "it" has been read.
    remote("it")->SetIsExpanded(true);
    // Selects exactly the given nodes, cancels the question and returns its text. Cancelling keeps
    // the rows unchanged, so each call starts from the same tree.
    auto ask = [&](std::vector<std::string> selected) {
        window.tvFoldersRemote.ForEach([](TTreeViewItem *n) { n->SetIsSelected(false); });
        for (const auto &text : selected)
            remote(text)->SetIsSelected(true);
        dialogs.answers = {mrCancel};
        window.sbDeleteClick();
        return dialogs.messages.back().text;
    };
    const std::string question = "Delete selected file or folder ?\n";
    EXPECT_EQ(ask({"/"}), question + "Cloud folder " + prefix + ": 6 files are removed");
    // Files 501, 502 and 503 count, the last one from the subfolder "part", which was never
    // opened. 505 in "itx" does not.
    EXPECT_EQ(ask({"it"}), question + "Cloud folder " + prefix + "/it: 3 files are removed");
    EXPECT_EQ(ask({"a.html"}), question + "Cloud folder " + prefix + "/it: 1 file is removed");
    // One file plus the one file inside "part" makes 2, and the folder named is the parent that
    // both share.
    EXPECT_EQ(ask({"a.html", "part"}), question + "Cloud folder " + prefix + "/it: 2 files are removed");
    // "it" brings 3 files and "img" 1. a.html already lies in "it" and is not counted twice, so
    // the sum is 4. The nearest folder holding everything is the template's own.
    EXPECT_EQ(ask({"it", "img", "a.html"}), question + "Cloud folder " + prefix + ": 4 files are removed");
    EXPECT_TRUE(drive.deletedFiles.empty());
    EXPECT_TRUE(drive.deletedFolders.empty());
}

TEST_F(PublishWindowTest, AFailedDeleteStillRebuildsTheCloudTree) {
    struct FailingDrive : FakePublishDrive {
        bool deleteFolder(std::int64_t) override { throw Exception("Folder not found"); }
    } failing;
    TfrmFileTrnasfert2 w{host, dialogs, failing, cloud, cloud, [this] { return dir.path(); }};
    w.SettemplateName("shop");
    // Selects the root, a folder, so that the delete reaches the call that throws.
    w.tvFoldersRemote.Items(0)->SetIsSelected(true);
    const auto calls = cloud.folderCalls.size();
    // Called directly, so no question is asked. The exception has to reach the caller, yet the
    // tree is still rebuilt and the controls enabled again, because part of a selection may
    // already be gone from the cloud.
    EXPECT_THROW(w.DeleteRemoteFileFolder(), Exception);
    EXPECT_EQ(cloud.folderCalls.size(), calls + 1);
    EXPECT_TRUE(w.gbRemoteFolderEnabled);
    EXPECT_TRUE(w.sbUploadFilesEnabled);
}

TEST_F(PublishWindowTest, ASelectedPullDownloadsTheSelectedFilesOnly) {
    const auto pk = window.pk_folder_custom_template_name();
    // The rows are put directly under the root, so b.html can be selected without expanding a
    // folder.
    cloud.folderFiles[pk] = {fileRow(501, prefix + "/it/a.html", "x"), fileRow(502, prefix + "/it/b.html", "y")};
    cloud.recursiveRows = {fileRow(501, prefix + "/it/a.html", Sha256Hex("A")),
                           fileRow(502, prefix + "/it/b.html", Sha256Hex("B cloud"))};
    drive.downloads = {{501, "A"}, {502, "B cloud"}};
    window.btnRefreshRemoteFoldersClick();
    // Only b.html is selected. Afterwards its local bytes are the cloud's, a.html was not
    // requested, and the handled node is no longer selected.
    remote("b.html")->SetIsSelected(true);
    window.PullFromRemote(true);
    EXPECT_EQ(drive.downloaded, std::vector<std::int64_t>{502});
    EXPECT_EQ(ReadFileBytes(dir / "it/b.html"), "B cloud");
    EXPECT_FALSE(remote("b.html")->IsSelected());
    EXPECT_EQ(window.lblLastDload, "b.html");
}

// Cloud ids are 64-bit: an id whose low 32 bits name another file still pulls its own.
TEST_F(PublishWindowTest, APullAsksForEachRowsFullId) {
    // Each id changes when cut to 32 bits: 2^32 + 5 becomes 5, 2^31 + 1 becomes a negative number,
    // and 2^32 - 1 becomes -1.
    const std::int64_t ids[] = {(std::int64_t{1} << 32) + 5, (std::int64_t{1} << 31) + 1, (std::int64_t{1} << 32) - 1};
    cloud.recursiveRows.clear();
    for (const auto id : ids) {
        const std::string content = "content of " + std::to_string(id);
        cloud.recursiveRows.push_back(fileRow(id, prefix + "/f" + std::to_string(id), Sha256Hex(content)));
        drive.downloads[id] = content;
        // The shortened id can be downloaded too, but with other content, so a cut anywhere on the
        // way shows up as wrong bytes and not as a missing file.
        drive.downloads[static_cast<std::int32_t>(id)] = "another file";
    }
    window.PullFromRemote(false);
    EXPECT_EQ(drive.downloaded, std::vector<std::int64_t>(std::begin(ids), std::end(ids)));
    for (const auto id : ids)
        EXPECT_EQ(ReadFileBytes(dir / ("f" + std::to_string(id))), "content of " + std::to_string(id));
}

// A long file transfer hands control to pending events while it waits: Stop ends it at once
// and quietly, and the file it was on stays as it was.
TEST_F(PublishWindowTest, StopDuringALongTransferEndsItQuietly) {
    // A drive whose transfers never finish by themselves. It counts its waiting rounds, so the
    // test can press Stop at a known moment.
    struct StalledDrive : FakePublishDrive {
        int waits = 0, uploadCalls = 0;
        // Waits on a cloud that never answers until the tick asks to stop.
        void wait() {
            // Each round calls tick, which lets the window process events and may set abort. The
            // bound of 1000 turns a stop that never arrives into a failure instead of an endless
            // loop.
            for (bool abort = false; !abort; ++waits) {
                if (waits > 1000)
                    throw Exception("never stopped");
                tick(abort);
            }
            // An aborted transfer ends with an exception. The window must recognise its own stop
            // and not pass this on as an error.
            throw Exception("The transfer was aborted");
        }
        TRecAllegatoProp dloadFileTo(std::int64_t pk, const std::string &, const std::string &, std::int64_t,
                                     bool *) override {
            downloaded.push_back(pk);
            wait();
            return {};
        }
        std::int64_t uploadFile(const std::string &, const std::string &, std::int64_t, const std::string &,
                                const std::string &, const std::string &) override {
            ++uploadCalls;
            wait();
            return 0;
        }
    } stalled;
    TfrmFileTrnasfert2 w{host, dialogs, stalled, cloud, cloud, [this] { return dir.path(); }};
    w.SettemplateName("shop");
    w.updateLocalFiles(false);
    // Rounds 0 to 4 pass without a stop, and the click comes in the round where waits is 5.
    host.onProcess = [&] {
        if (stalled.waits == 5)
            w.btnStopOperationsClick();
    };

    // a.html is skipped because its hash agrees, so 502 is the first and only download. The local
    // file must keep its old content, since no complete data arrived.
    EXPECT_NO_THROW(w.PullFromRemote(false));
    EXPECT_EQ(stalled.downloaded, std::vector<std::int64_t>{502});
    EXPECT_EQ(ReadFileBytes(dir / "it/b.html"), "B local");
    EXPECT_FALSE(w.TransferRunning());

    // The counter is already past 5 after the pull. Without the reset Stop would never be pressed
    // again, and the push would run into the bound.
    stalled.waits = 0;
    EXPECT_NO_THROW(w.pushAll(false));
    EXPECT_EQ(stalled.uploadCalls, 1);
    EXPECT_FALSE(w.TransferRunning());
}

TEST(PublishTreeModel, SelectionColoursAndDisplayOrder) {
    TTreeViewEx tv;
    tv.Sorted = true;
    // A null parent makes this node a top-level item of the tree.
    auto *root = new TTreeViewItemEx(&tv);
    root->SetParent(nullptr);
    root->Text = "/";
    for (const char *name : {"b", "C", "a"}) {
        auto *n = new TTreeViewItemEx(&tv);
        n->SetParent(root);
        n->Text = name;
    }
    EXPECT_EQ(tv.VisibleItems().size(), 1u) << "children of a collapsed node are not the tree's items";
    root->SetIsExpanded(true);
    std::vector<std::string> order;
    for (auto *n : tv.VisibleItems())
        order.push_back(n->Text);
    // The order goes by character code, so the capital C comes before the small letters, and the
    // parent precedes its children.
    EXPECT_EQ(order, (std::vector<std::string>{"/", "C", "a", "b"}));

    // Discards the changes recorded while the tree was built, so that the next call reports only
    // what follows.
    tv.TakeChanges();
    // Items keeps the order of insertion (b, C, a) whatever the sorting, so index 2 is "a" and
    // index 0 is "b".
    auto *a = root->Items(2);
    auto *b = root->Items(0);
    a->SetIsSelected(true);
    b->SetIsSelected(true);
    EXPECT_TRUE(a->IsSelected() && b->IsSelected());
    a->SetFontColor(TfrmFileTrnasfert2::clGreen);
    auto changes = tv.TakeChanges();
    EXPECT_TRUE(changes.selection);
    EXPECT_EQ(changes.appearance, std::vector<TTreeViewItem *>{a});
    // SetIsSelected adds to the selection, as the two nodes above show, while SetSelected replaces
    // it.
    tv.SetSelected(a);
    EXPECT_FALSE(b->IsSelected());
    // The selected node is destroyed here, so the tree has to forget it. Otherwise Selected would
    // return a dangling pointer.
    root->DeleteChildren();
    EXPECT_EQ(tv.Selected(), nullptr);
}

} // namespace
} // namespace qn::test
