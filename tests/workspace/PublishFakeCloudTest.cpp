// Push, pull and remote delete against the fake cloud, through the window's real cloud side: the
// drive commands and the "files" and "folders" entity tables. Fixture: it/a.html unchanged,
// it/b.html changed, it/c.html missing in the cloud, a root x.txt and the project file.

#include "Fakes.h"

#include "cloud/qnConnection.h"
#include "tests/fake_cloud/FakeCloud.h"
#include "workspace/PublishCloudLink.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <tuple>

namespace qn::test {
namespace {

// Cloud folder of the template "shop", which both fixtures choose by name. It has no trailing
// slash, so whatever is appended must start with one: prefix + "/it/" gives
// "/@web/custom_template/shop/it/", the form in which the uploads report their folder.
const std::string prefix = "/@web/custom_template/shop";

// `folder` must begin and end with a slash, because it is joined to the prefix as it stands and
// the name is kept apart. Digest and listed size are left unset here; a test that wants the cloud
// to list something else sets them before addFile.
FakeFile cloudFile(const std::string &folder, const std::string &name, const std::string &content) {
    FakeFile f;
    f.companyId = "1000";
    f.path = prefix + folder;
    f.name = name;
    f.content = content;
    return f;
}

class PublishFakeCloudTest : public ::testing::Test {
  protected:
    void SetUp() override {
        cloud.addAccount(FakeAccount::demo());
        cloud.start();
        // The company id has to be the one cloudFile and addFolder use, or the window would look
        // for its files under another company.
        conn.applyConnParams(TConnectionParam{cloud.baseUrl(), "1000", "demo", "demo", "", 30000, 30000, ""});
        conn.Open();
        itFolder = cloud.addFolder("1000", prefix + "/it");
        aId = cloud.addFile(cloudFile("/it/", "a.html", "A"));
        bId = cloud.addFile(cloudFile("/it/", "b.html", "B cloud"));
        // Same bytes as the cloud's a.html, so neither a push nor a pull has a reason to move it.
        // b.html differs on the two sides, which makes it the file that shows in which direction
        // content travelled.
        dir.write("it/a.html", "A");
        dir.write("it/b.html", "B local");
        dir.write("it/c.html", "C");
        dir.write("x.txt", "X");
        // Holds a password, so a push must leave it out and a pull must not replace it; the tests
        // check both against this exact text.
        dir.write("shop.qnprj", "{\"password\":\"secret\"}");
        window.SettemplateName("shop");
        window.updateLocalFiles(false);
        // Drops the requests made while the fixture was set up, so that uploads() and
        // downloadIds() count just what the test itself causes.
        cloud.clearLog();
    }

    // Finds a node of the local tree by its full path, which the tree keeps in TagString; folders
    // carry a trailing slash there, as in local("it/"). Null means that the tree does not list the
    // path, which several tests use to tell whether it was reloaded.
    TTreeViewItemEx *local(const std::string &rel) {
        TTreeViewItemEx *found = nullptr;
        window.tvFolders.ForEach([&](TTreeViewItem *n) {
            if (n->TagString == dir / rel)
                found = dynamic_cast<TTreeViewItemEx *>(n);
        });
        return found;
    }
    // Cloud nodes are found by their shown text alone, not by path. If two nodes share a text the
    // last one visited wins, so a test needs names that are unique in the tree.
    TTreeViewItemEx *remote(const std::string &text) {
        TTreeViewItemEx *found = nullptr;
        window.tvFoldersRemote.ForEach([&](TTreeViewItem *n) {
            if (n->Text == text)
                found = dynamic_cast<TTreeViewItemEx *>(n);
        });
        return found;
    }
    // Uploads as the cloud received them: file name -> folder.
    std::map<std::string, std::string> uploads() const {
        // Keyed by file name alone: two uploads of the same name leave one entry, with the folder
        // of the later one. Tests that count on exact equality therefore use distinct names.
        std::map<std::string, std::string> out;
        for (const auto &r : cloud.requestsFor("UploadAttachment"))
            out[r.param("filename")] = r.param("fullpath");
        return out;
    }
    std::set<std::string> downloadIds() const {
        std::set<std::string> out;
        for (const auto &r : cloud.requestsFor("DownloadAttachment"))
            out.insert(r.param("docId"));
        return out;
    }
    // The newest revision is taken to be the one with the highest id, since each upload adds a
    // file with a larger id. The folder is not looked at, so with the same name in two templates
    // the later upload is returned. 0 means there is no such file.
    std::int64_t lastId(const std::string &name) const {
        std::int64_t id = 0;
        for (const auto &f : cloud.files())
            if (f.name == name)
                id = std::max(id, f.id);
        return id;
    }
    // Queues the answer before the click, because the click asks its question through the host and
    // reads the answer at once. Assigning, rather than appending, drops answers an earlier call
    // left over; a further question would find the queue empty and get Cancel.
    void fullPush() {
        host.taskAnswers = {{mrOk, 201}};
        window.sbUploadFilesClick();
    }
    void fullPull() {
        host.taskAnswers = {{mrOk, 201}};
        window.sbPullFromRemoteClick();
    }

    // The order of these members matters: the link refers to the connection, and the window to the
    // host, the dialogs and the link's parts. They are built from top to bottom and destroyed in
    // reverse, so the window goes before anything it refers to.
    FakeCloud cloud;
    TQnConnection conn;
    TPublishCloudLink link{conn};
    TempDir dir;
    FakePublishHost host;
    FakeDialogs dialogs;
    // The folder is handed over as a callback, so the window asks for the project path when it
    // needs it.
    TfrmFileTrnasfert2 window{host, dialogs, link.drive, link.files, link.folders, [this] { return dir.path(); }};
    std::int64_t itFolder = 0, aId = 0, bId = 0;
};

TEST_F(PublishFakeCloudTest, AFullPushUploadsExactlyWhatChangedAndThenNothing) {
    std::vector<std::string> labels;
    // The label is overwritten for each file, so its values are collected whenever the window lets
    // pending events run. Reading it after the push would show the last one only.
    host.onProcess = [&] { labels.push_back(window.lblLastUpd); };
    fullPush();
    EXPECT_EQ(uploads(), (std::map<std::string, std::string>{
                             {"b.html", prefix + "/it/"}, {"c.html", prefix + "/it/"}, {"x.txt", prefix + "/"}}));
    // a.html turns green although it was not uploaded: the colour says that the cloud has the
    // current content, not that something was sent.
    for (const char *rel : {"it/a.html", "it/b.html", "it/c.html", "x.txt"})
        EXPECT_EQ(local(rel)->FontColor(), TfrmFileTrnasfert2::clGreen) << rel;
    EXPECT_EQ(local("shop.qnprj")->FontColor(), 0u);
    for (const char *name : {"a.html", "b.html", "c.html", "x.txt"}) {
        const auto label = std::string(name) + " (" + std::to_string(lastId(name)) + ")";
        EXPECT_NE(std::find(labels.begin(), labels.end(), label), labels.end()) << label;
    }
    EXPECT_EQ(cloud.file(lastId("b.html"))->content, "B local");
    // Adding a folder that already exists gives back its id, which is used here to look up the
    // template folder's id independently of the window.
    EXPECT_EQ(window.pk_folder_custom_template_name(), cloud.addFolder("1000", prefix));
    // A push of a changed file adds a revision with its own id and leaves the earlier one in
    // place.
    EXPECT_NE(lastId("b.html"), bId);

    cloud.clearLog();
    // Nothing changed since the first push, so this one must find every digest equal in the
    // revisions that were just uploaded.
    fullPush();
    EXPECT_TRUE(uploads().empty());
}

// A template whose name holds a quote, "&", blanks and "+" is listed among all the account's
// templates, chosen, pushed to and pulled from its own cloud folder: the name travels
// percent-encoded and the cloud files everything under the name as it is.
TEST_F(PublishFakeCloudTest, ATemplateNamedWithSymbolsIsListedPushedAndPulledInItsOwnFolder) {
    const std::string name = "l'osteria & co+1";
    const std::string folder = "/@web/custom_template/" + name;
    cloud.addFolder("1000", folder);
    for (int i = 0; i < 8; ++i)
        cloud.addFolder("1000", "/@web/custom_template/extra" + std::to_string(i));
    // Builds the expected list from the cloud's own folders, keeping direct children only: a path
    // must start with the parent and hold no further slash after it.
    // "/@web/custom_template/extra0" is kept, while "/@web/custom_template/shop/it" is dropped at
    // the slash before "it".
    std::vector<std::string> all;
    for (const auto &f : cloud.folders())
        if (f.fullPath.rfind("/@web/custom_template/", 0) == 0 &&
            f.fullPath.find('/', std::string("/@web/custom_template/").size()) == std::string::npos)
            all.push_back(f.name);
    // Guards the comparison below: with only a few templates, a list cut short by a small row
    // limit could still look complete.
    ASSERT_GE(all.size(), 12u);

    window.refreshTemplatesList("");
    EXPECT_EQ(window.cbWebTemplates, all);
    const auto chosen = std::find(window.cbWebTemplates.begin(), window.cbWebTemplates.end(), name);
    ASSERT_NE(chosen, window.cbWebTemplates.end());
    // There is no real combo box behind the window here, so the choice is made by setting the
    // index the button's handler works from. The name is looked up rather than assumed to be at a
    // fixed place.
    window.cbWebTemplatesIndex = static_cast<int>(chosen - window.cbWebTemplates.begin());
    window.btnSetTemplateClick();
    ASSERT_EQ(window.templateName(), name);

    fullPush();
    // a.html is sent this time too: the same content in the folder of "shop" does not count,
    // because the comparison is made within the chosen template, which is still empty.
    EXPECT_EQ(uploads(), (std::map<std::string, std::string>{{"a.html", folder + "/it/"},
                                                             {"b.html", folder + "/it/"},
                                                             {"c.html", folder + "/it/"},
                                                             {"x.txt", folder + "/"}}));
    for (const char *file : {"a.html", "c.html"})
        EXPECT_EQ(cloud.file(lastId(file))->path, folder + "/it/") << file;

    FakeFile page;
    page.companyId = "1000";
    page.path = folder + "/it/";
    page.name = "p.html";
    page.content = "P";
    cloud.addFile(page);
    cloud.clearLog();
    // By now this template's b.html is the "B local" pushed above, so only p.html is new. Mixing
    // up the folders would bring in "B cloud" from the template "shop".
    fullPull();
    EXPECT_EQ(ReadFileBytes(dir / "it/p.html"), "P");
    EXPECT_EQ(ReadFileBytes(dir / "it/b.html"), "B local") << "the other template's b.html is not pulled";
    EXPECT_TRUE(dialogs.messages.empty());
}

TEST_F(PublishFakeCloudTest, TheListsReadTheLastRevisionsBelowTheTemplateFolder) {
    // The same path and name again makes a second revision. The local "A" equals the first and
    // differs from this one, so whether a.html is uploaded shows which of the two the push
    // compared with.
    const auto newer = cloud.addFile(cloudFile("/it/", "a.html", "A, second revision"));
    host.taskAnswers = {{mrOk, 201}};
    window.sbUploadFilesClick();
    const auto pk = std::to_string(window.pk_folder_custom_template_name());
    std::vector<std::string> targets;
    for (const auto &r : cloud.requestsFor("jdataset"))
        targets.push_back(r.target);
    ASSERT_FALSE(targets.empty());
    // The filter is a list of NAME=value lines, and "%0A" is the encoded line break that ends
    // each. The first request has to be the recursive listing, since the push cannot decide what
    // to send before it knows the revisions in all subfolders; the listings with RECOURSIVE=N
    // fetch one level of the tree.
    EXPECT_EQ(targets.front(), "/jdataset?qnEntity=files&max_records=5000&CURRENT_FOLDER=" + pk +
                                   "%0AONLY_LAST_REVISION=S%0ARECOURSIVE=S%0A");
    // The cloud tree is rebuilt after the push: the template folder's subfolders and files.
    EXPECT_NE(std::find(targets.begin(), targets.end(),
                        "/jdataset?qnEntity=folders&max_records=5000&fkparentfolder=" + pk + "%0A"),
              targets.end());
    EXPECT_NE(std::find(targets.begin(), targets.end(),
                        "/jdataset?qnEntity=files&max_records=5000&CURRENT_FOLDER=" + pk +
                            "%0AONLY_LAST_REVISION=S%0ARECOURSIVE=N%0A"),
              targets.end());
    // a.html differs from its last revision, not from the first one.
    EXPECT_EQ(uploads().count("a.html"), 1u);
    EXPECT_GT(lastId("a.html"), newer);
}

TEST_F(PublishFakeCloudTest, AnUpperCaseCloudDigestMatchesAPushButNotAPull) {
    auto upper = [](std::string text) {
        std::transform(text.begin(), text.end(), text.begin(), ::toupper);
        return text;
    };
    // Gives all four files a newest revision equal to the local content, so the case of the
    // digest's letters is the only difference left.
    for (auto [folder, name, content] : {std::tuple{"/it/", "a.html", "A"}, std::tuple{"/it/", "b.html", "B local"},
                                         std::tuple{"/it/", "c.html", "C"}, std::tuple{"/", "x.txt", "X"}}) {
        auto f = cloudFile(folder, name, content);
        f.sha256 = upper(Sha256Hex(content));
        cloud.addFile(f);
    }
    fullPush();
    EXPECT_TRUE(uploads().empty());
    // The pull treats the upper-case digest as different and downloads each file, yet it completes
    // without an error, so the check made after the download accepts upper case.
    fullPull();
    EXPECT_EQ(downloadIds().size(), 4u) << "every file comes down again";
    EXPECT_EQ(ReadFileBytes(dir / "it/b.html"), "B local");
}

TEST_F(PublishFakeCloudTest, ASelectedPushSendsTheSelectedFilesAsTheyAreNow) {
    local("it/")->SetIsExpanded(true);
    // c.html is missing in the cloud and would go with a full push. It stays behind here, and
    // keeps its colour, because only the selection counts.
    window.tvFolders.SetSelected(local("it/b.html"));
    window.pushAll(true);
    EXPECT_EQ(uploads(), (std::map<std::string, std::string>{{"b.html", prefix + "/it/"}}));
    EXPECT_EQ(local("it/c.html")->FontColor(), 0u);

    // a.html was current when the tree was loaded; it is edited afterwards.
    dir.write("it/a.html", "A edited");
    cloud.clearLog();
    window.tvFolders.SetSelected(local("it/a.html"));
    window.pushAll(true);
    EXPECT_EQ(uploads(), (std::map<std::string, std::string>{{"a.html", prefix + "/it/"}}));
    EXPECT_EQ(cloud.file(lastId("a.html"))->content, "A edited");
    EXPECT_EQ(local("it/a.html")->FontColor(), TfrmFileTrnasfert2::clGreen);
}

TEST_F(PublishFakeCloudTest, APullCreatesMissingFoldersAndSkipsEqualFiles) {
    // Neither "new" nor "deep" exists locally, so the pull has to create two levels before it can
    // write the file.
    const auto dId = cloud.addFile(cloudFile("/it/new/deep/", "d.html", "D"));
    fullPull();
    EXPECT_EQ(ReadFileBytes(dir / "it/new/deep/d.html"), "D");
    EXPECT_EQ(ReadFileBytes(dir / "it/b.html"), "B cloud");
    // a.html is absent because its content equals the cloud's. The local files the cloud does not
    // have, c.html and x.txt, cause no request either.
    EXPECT_EQ(downloadIds(), (std::set<std::string>{std::to_string(bId), std::to_string(dId)}));
    EXPECT_EQ(window.lblLastDload, "d.html");
    // Comparing with false by EXPECT_NE demands that the condition is true: at least one of the
    // two nodes must be found in the tree.
    EXPECT_NE(local("it/new/deep/d.html") != nullptr || local("it/a.html") != nullptr, false)
        << "the local tree is reloaded after the pull";
    EXPECT_TRUE(dialogs.messages.empty());
}

TEST_F(PublishFakeCloudTest, AFailedDownloadStopsThePullAndLeavesTheLocalFile) {
    cloud.script("GET", "DownloadAttachment", Answer{404, "file not found", "text/plain", {}, {}});
    // Written after the tree was loaded, so the tree can only list it if it is read again. Its
    // absence at the end proves that no reload took place.
    dir.write("it/later.html", "L");
    std::string error;
    try {
        fullPull();
    } catch (const std::exception &e) {
        error = e.what();
    }
    EXPECT_EQ(error, "Download failed for: " + prefix + "/it/b.html");
    EXPECT_EQ(ReadFileBytes(dir / "it/b.html"), "B local");
    // The exception leaves the pull halfway, so these checks make sure that the controls and the
    // running state are restored on that path too; otherwise the window would stay locked after
    // one failure.
    EXPECT_TRUE(window.gbRemoteFolderEnabled);
    EXPECT_TRUE(window.sbUploadFilesEnabled);
    EXPECT_FALSE(window.pnlRemoteOperationsVisible);
    EXPECT_FALSE(window.TransferRunning());
    EXPECT_EQ(local("it/later.html"), nullptr) << "no reload follows a failed pull";
}

// Content that does not match the digest the cloud lists (cut short or damaged on the way) is
// not written: the pull reports the file and the local copy stays.
TEST_F(PublishFakeCloudTest, ADownloadNotMatchingItsDigestFailsThePullAndLeavesTheFile) {
    // The listed size is that of the shortened content and agrees with what arrives, so the
    // digest, taken from the longer text, is the only thing that can reveal the damage.
    auto damaged = cloudFile("/it/", "b.html", "B cloud, cut sh");
    damaged.sha256 = Sha256Hex("B cloud, cut short on the way");
    cloud.addFile(damaged);
    std::string error;
    try {
        fullPull();
    } catch (const std::exception &e) {
        error = e.what();
    }
    EXPECT_EQ(error, "Download failed for: " + prefix +
                         "/it/b.html: its content does not match the SHA-256 digest the cloud lists");
    EXPECT_EQ(ReadFileBytes(dir / "it/b.html"), "B local");
    // Counts the entries of the folder: a.html, b.html and c.html make three, and a leftover of
    // the refused download would be a fourth.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "it"), std::filesystem::directory_iterator()), 3)
        << "no temporary file is left";
}

// How the cloud lists b.html's new revision (13 bytes, "B cloud, full") and how its download
// arrives; what the pull then makes of it.
struct PullCheckCase {
    const char *name;
    bool listsDigest;
    std::int64_t listedSize; // -1: the content's own
    bool endless;            // the answer never ends
    bool closeDelimited;     // no declared length: the connection's close ends it
    std::size_t sent;        // bytes of the content sent
    std::string error;       // after "Download failed for: <name>: "; empty: the file is written
    bool unverified;         // written, and listed as a file that could not be checked
};

// GoogleTest finds this overload through the type's namespace and prints the case's name in a
// failure, where it would otherwise dump the bytes of the struct.
void PrintTo(const PullCheckCase &c, std::ostream *out) { *out << c.name; }

// Adding WithParamInterface to the existing fixture keeps its SetUp and helpers, so each case
// starts from the same cloud and local files as the plain tests.
class PullCheckTest : public PublishFakeCloudTest, public ::testing::WithParamInterface<PullCheckCase> {};

TEST_P(PullCheckTest, APulledFileIsBoundAndCheckedByWhatTheCloudLists) {
    const PullCheckCase c = GetParam();
    auto revision = cloudFile("/it/", "b.html", "B cloud, full");
    revision.listsDigest = c.listsDigest;
    // -1 leaves the field unset, and the cloud then lists the content's true 13 bytes. 0 is passed
    // on and stands for a size the cloud does not give.
    if (c.listedSize >= 0)
        revision.listedSize = c.listedSize;
    cloud.addFile(revision);
    // The original handler is fetched before it is replaced, since the new one calls it for the
    // real answer and then spoils only the body and the way it ends.
    const auto serve = cloud.handler("GET", "DownloadAttachment");
    cloud.handle("GET", "DownloadAttachment", [serve, c](const RecordedRequest &r) {
        Answer a = serve(r);
        // With 5 the body becomes "B clo"; with 13 it stays whole.
        a.body.resize(c.sent);
        a.endless = c.endless;
        a.closeDelimited = c.closeDelimited;
        return a;
    });
    // Lowers the limit to 1048576 bytes, the number the "no size" case expects in its message, so
    // that an endless body reaches it quickly.
    link.qnDriveCmd.MaxDownloadBytes = 1 << 20;
    // An endless download that nothing bounds would run until the disk is full: after about a
    // minute of transfer ticks the pull is stopped, and the case fails instead.
    int ticks = 0;
    host.onProcess = [&] {
        if (++ticks == 600)
            window.btnStopOperationsClick();
    };
    std::string error;
    try {
        fullPull();
    } catch (const std::exception &e) {
        error = e.what();
    }
    const std::string name = prefix + "/it/b.html";
    if (c.error.empty()) {
        EXPECT_EQ(error, "");
        // A cut file that nothing can expose is written as it came: with 5 bytes sent, "B clo" is
        // what must be on disk, and the checks below demand that it is named in a warning.
        EXPECT_EQ(ReadFileBytes(dir / "it/b.html"), std::string("B cloud, full").substr(0, c.sent));
    } else {
        EXPECT_EQ(error, "Download failed for: " + name + ": " + c.error);
        EXPECT_EQ(ReadFileBytes(dir / "it/b.html"), "B local");
    }
    EXPECT_EQ(window.UnverifiedNames(), c.unverified ? std::vector<std::string>{name} : std::vector<std::string>{});
    if (c.unverified) {
        ASSERT_EQ(dialogs.messages.size(), 1u);
        EXPECT_EQ(dialogs.messages[0].type, TMsgDlgType::mtWarning);
        EXPECT_NE(dialogs.messages[0].text.find("could not be checked"), std::string::npos);
        EXPECT_NE(dialogs.messages[0].text.find(name), std::string::npos);
    } else {
        EXPECT_TRUE(dialogs.messages.empty());
    }
    // Compares names rather than a count, so a failure shows which file was left. This holds for
    // the refused downloads as well, whose partial content must be gone.
    std::set<std::string> left;
    for (const auto &e : std::filesystem::directory_iterator(dir / "it"))
        left.insert(e.path().filename().string());
    EXPECT_EQ(left, (std::set<std::string>{"a.html", "b.html", "c.html"})) << "a temporary file is left";
}

// A download that never ends stops at the size the cloud lists, or at the limit for a file of
// unknown size, before it fills the disk.
INSTANTIATE_TEST_SUITE_P(
    Bounds, PullCheckTest,
    ::testing::Values(PullCheckCase{"listed size", true, -1, true, false, 13,
                                    "its content is longer than the 13 bytes the cloud lists", false},
                      PullCheckCase{"no size", false, 0, true, false, 13,
                                    "its content is longer than the 1048576 bytes a file of unknown size may hold",
                                    false}));

// Without a digest the listed size tells a cut answer; with neither, only an answer that declares
// its length can be trusted, and one ended by the connection's close is written but named.
INSTANTIATE_TEST_SUITE_P(
    Checks, PullCheckTest,
    ::testing::Values(PullCheckCase{"size, cut", false, -1, false, true, 5,
                                    "its content is 5 bytes long, not the 13 bytes the cloud lists", false},
                      PullCheckCase{"size, whole", false, -1, false, true, 13, "", false},
                      PullCheckCase{"nothing listed, cut", false, 0, false, true, 5, "", true},
                      PullCheckCase{"nothing listed, length declared", false, 0, false, false, 13, "", false}));

// How the cloud lists the size of b.html's new revision (13 bytes, "B cloud, full", sent without
// end) and what the machine has free; d.html, new in the cloud, comes whatever happens to b.html.
struct ListedSizeCase {
    const char *name;
    // Without a value the cloud lists the content's own 13 bytes, which is what the cases with 12
    // and 13 bytes of free space rely on.
    std::optional<std::int64_t> listedSize;
    // Sent in place of the number, to show that a size which cannot be read as one counts as
    // unknown and does not stop the file.
    std::optional<std::string> listedSizeText;
    std::optional<std::uint64_t> freeSpace; // none: the file system's own answer
    bool tooLarge;                          // b.html is left out and named; else it is pulled
};

void PrintTo(const ListedSizeCase &c, std::ostream *out) { *out << c.name; }

class ListedSizeTest : public PublishFakeCloudTest, public ::testing::WithParamInterface<ListedSizeCase> {};

TEST_P(ListedSizeTest, AListedSizeBeyondTheFreeSpaceFailsThatFileAloneAndTextIsAnUnknownSize) {
    const ListedSizeCase c = GetParam();
    auto revision = cloudFile("/it/", "b.html", "B cloud, full");
    revision.listedSize = c.listedSize;
    revision.listedSizeText = c.listedSizeText;
    cloud.addFile(revision);
    cloud.addFile(cloudFile("/it/", "d.html", "D"));
    const auto serve = cloud.handler("GET", "DownloadAttachment");
    // Hides the fixture's bId on purpose of this test: that is the older revision, while the pull
    // asks for the last one, added just above.
    const std::string bId = std::to_string(lastId("b.html"));
    cloud.handle("GET", "DownloadAttachment", [serve, bId, c](const RecordedRequest &r) {
        Answer a = serve(r);
        // A listed size that is believed is one the body never stops growing towards.
        a.endless = c.tooLarge && r.param("docId") == bId;
        return a;
    });
    // The boundary is exact: 13 listed bytes do not fit into 12 free ones, but do fit into 13. The
    // replaced function keeps giving the same number, so pulling d.html does not use any of it up.
    if (c.freeSpace)
        window.FreeSpace = [free = *c.freeSpace](const std::string &) { return std::optional<std::uint64_t>(free); };
    // Should the bound fail, the endless body is stopped after about a minute of transfer ticks.
    int ticks = 0;
    host.onProcess = [&] {
        if (++ticks == 600)
            window.btnStopOperationsClick();
    };
    // Unlike a failed download, a file too large for the disk does not end the pull with an
    // exception; it is set aside and named in one warning at the end.
    EXPECT_NO_THROW(fullPull());
    const std::string name = prefix + "/it/b.html";
    EXPECT_EQ(ReadFileBytes(dir / "it/d.html"), "D") << "the other files are pulled";
    if (c.tooLarge) {
        EXPECT_EQ(ReadFileBytes(dir / "it/b.html"), "B local");
        EXPECT_EQ(window.TooLargeNames(), std::vector<std::string>{name});
        // The decision rests on the listed size alone, so it must fall before the request is made.
        EXPECT_EQ(downloadIds().count(bId), 0u) << "nothing of it is downloaded";
        ASSERT_EQ(dialogs.messages.size(), 1u);
        EXPECT_EQ(dialogs.messages[0].type, TMsgDlgType::mtWarning);
        EXPECT_NE(dialogs.messages[0].text.find("larger than the free space"), std::string::npos);
        EXPECT_NE(dialogs.messages[0].text.find(name), std::string::npos);
    } else {
        EXPECT_EQ(ReadFileBytes(dir / "it/b.html"), "B cloud, full");
        EXPECT_TRUE(window.TooLargeNames().empty());
        EXPECT_TRUE(dialogs.messages.empty());
    }
    std::set<std::string> left;
    for (const auto &e : std::filesystem::directory_iterator(dir / "it"))
        left.insert(e.path().filename().string());
    EXPECT_EQ(left, (std::set<std::string>{"a.html", "b.html", "c.html", "d.html"})) << "a temporary file is left";
}

std::uint64_t freeBytes(const std::string &folder) {
    // `available` is what the process may really use, which can be less than the free blocks of
    // the file system.
    const auto space = std::filesystem::space(folder);
    return space.available;
}

// Twice the free space plus 1 GiB stays above the limit even if space is freed before the case
// runs, and on a full disk the 1 GiB still remains: with 100 GiB free the listed size is 201 GiB.
INSTANTIATE_TEST_SUITE_P(
    Sizes, ListedSizeTest,
    ::testing::Values(ListedSizeCase{"nine exabytes", 9'000'000'000'000'000'000, std::nullopt, std::nullopt, true},
                      ListedSizeCase{"above the real free space",
                                     static_cast<std::int64_t>(2 * freeBytes(::testing::TempDir()) + (1ull << 30)),
                                     std::nullopt, std::nullopt, true},
                      ListedSizeCase{"above a small free space", std::nullopt, std::nullopt, 12, true},
                      ListedSizeCase{"within the free space", std::nullopt, std::nullopt, 13, false},
                      ListedSizeCase{"given as text", std::nullopt, "13 bytes", std::nullopt, false}),
    [](const auto &info) {
        // GoogleTest allows only letters, digits and underscores in the names of cases, so "nine
        // exabytes" becomes "nine_exabytes". A new case name may hold blanks but no other symbols.
        std::string n = info.param.name;
        std::replace(n.begin(), n.end(), ' ', '_');
        return n;
    });

TEST_F(PublishFakeCloudTest, APullWritesNothingForANameThatLeavesTheTemplateFolder) {
    const auto evil = cloud.addFile(cloudFile("/../../", "x", "evil"));
    const std::string name = prefix + "/../../x";
    // Mirrors the two ".." steps of the cloud name on the local side, to know where the file would
    // land if the name were followed.
    const auto outside = std::filesystem::path(dir.path()).parent_path().parent_path() / "x";
    // Stops the test if something is there already; it would be taken for an escaped file and then
    // be deleted by the clean-up below.
    ASSERT_FALSE(std::filesystem::exists(outside));
    fullPull();
    const bool escaped = std::filesystem::exists(outside);
    std::filesystem::remove(outside); // a fault leaves nothing behind to fail the next run
    EXPECT_FALSE(escaped);
    EXPECT_EQ(downloadIds().count(std::to_string(evil)), 0u);
    EXPECT_EQ(window.SkippedNames(), std::vector<std::string>{name});
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_NE(dialogs.messages[0].text.find(name), std::string::npos);
    EXPECT_EQ(ReadFileBytes(dir / "it/b.html"), "B cloud") << "the other files are pulled";
}

TEST_F(PublishFakeCloudTest, APullLeavesTheProjectFileAndNamesWithAZeroByteAndListsThem) {
    const auto project = cloud.addFile(cloudFile("/", "shop.qnprj", "{\"cloud\":true}"));
    // In a subfolder and with its extension in capitals: the rule goes by the extension, whatever
    // its case, and not by the name of the open project.
    const auto upper = cloud.addFile(cloudFile("/it/", "Other.QNPRJ", "{}"));
    // The length is given because a plain literal would end at the zero byte and leave "nul"; the
    // 13 counts that byte as well.
    const std::string nulName = std::string("nul\0name.html", 13);
    const auto nul = cloud.addFile(cloudFile("/it/", nulName, "N"));
    fullPull();
    EXPECT_EQ(ReadFileBytes(dir / "shop.qnprj"), "{\"password\":\"secret\"}");
    EXPECT_FALSE(FileExists(dir / "it/Other.QNPRJ"));
    EXPECT_FALSE(FileExists(dir / "it/nul")) << "the name was written cut at the zero byte";
    for (const auto id : {project, upper, nul})
        EXPECT_EQ(downloadIds().count(std::to_string(id)), 0u) << id;
    // The list keeps each name as the cloud gave it, zero byte included, while the dialog shows
    // that byte as the two characters "\0". A set is compared, so the order of the names is left
    // open.
    const auto &listed = window.SkippedNames();
    EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()),
              (std::set<std::string>{prefix + "/shop.qnprj", prefix + "/it/Other.QNPRJ", prefix + "/it/" + nulName}));
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_EQ(dialogs.messages[0].type, TMsgDlgType::mtWarning);
    const auto &text = dialogs.messages[0].text;
    EXPECT_EQ(text.find('\0'), std::string::npos) << "a zero byte would end the dialog's text";
    for (const auto &name : {prefix + "/shop.qnprj", prefix + "/it/Other.QNPRJ", prefix + "/it/nul\\0name.html"})
        EXPECT_NE(text.find(name), std::string::npos) << name;
    EXPECT_EQ(ReadFileBytes(dir / "it/b.html"), "B cloud") << "the other files are pulled";
}

// A pull or save killed before its rename leaves the writer's temporary file in the project:
// it is no site file, so no tree lists it and no push sends it; the next pull removes it once it
// is an hour old, and touches no file of the user's, whatever its name.
TEST_F(PublishFakeCloudTest, TemporaryFilesOfSavesAreNeverPushedAndOldOnesGoWithThePull) {
    using namespace std::chrono_literals;
    // Two hours and zero lie on either side of the one-hour limit, so the pull must remove the
    // first leftover and keep the second.
    const auto stale = leftOverSave(dir / "it/a.html", "half of a", 2h);
    const auto fresh = leftOverSave(dir / "it/c.html", "half of c", 0s);
    // Names that resemble the writer's temporary files without matching their pattern. They are
    // made two hours old below, so that only the name, and not their age, can save them from
    // removal.
    const std::vector<std::string> users = {"it/b.html.tmp627707", "it/.qnwb-notes.tmp",
                                            "it/qnwb-0123456789abcdef.tmp"};
    for (const auto &rel : users) {
        dir.write(rel, "the user's");
        std::filesystem::last_write_time(dir / rel, std::filesystem::file_time_type::clock::now() - 2h);
    }
    // The tree was loaded in SetUp, before these files existed, so it has to be read again for the
    // checks to mean anything.
    window.updateLocalFiles(true);
    std::set<std::string> listed;
    window.tvFolders.ForEach([&](TTreeViewItem *n) { listed.insert(n->TagString); });
    EXPECT_EQ(listed.count(stale) + listed.count(fresh), 0u) << "the local tree lists a temporary file";
    for (const auto &rel : users)
        EXPECT_EQ(listed.count(dir / rel), 1u) << rel;

    fullPush();
    std::set<std::string> sent;
    for (const auto &[name, folder] : uploads())
        sent.insert(name);
    // The user's lookalikes are ordinary site files and go to the cloud with the changed ones;
    // a.html is equal and stays out.
    EXPECT_EQ(sent, (std::set<std::string>{"b.html", "c.html", "x.txt", "b.html.tmp627707", ".qnwb-notes.tmp",
                                           "qnwb-0123456789abcdef.tmp"}));

    fullPull();
    EXPECT_FALSE(std::filesystem::exists(stale));
    EXPECT_EQ(ReadFileBytes(fresh), "half of c") << "a save that may still be running keeps its file";
    for (const auto &rel : users)
        EXPECT_EQ(ReadFileBytes(dir / rel), "the user's") << rel;
}

TEST_F(PublishFakeCloudTest, StopDuringAFullPullEndsAfterTheCurrentFile) {
    cloud.addFile(cloudFile("/it/", "d.html", "D"));
    cloud.addFile(cloudFile("/it/", "e.html", "E"));
    dir.write("it/later.html", "L");
    // Events run many times during a transfer, so the stop waits until the first download request
    // is in the log. b.html, d.html and e.html are all due, and one request proves that the
    // current file ended the pull.
    host.onProcess = [&] {
        if (!cloud.requestsFor("DownloadAttachment").empty())
            window.btnStopOperationsClick();
    };
    fullPull();
    EXPECT_EQ(downloadIds().size(), 1u);
    EXPECT_NE(local("it/later.html"), nullptr) << "the local tree is reloaded after a stopped pull";
}

TEST_F(PublishFakeCloudTest, DeleteSoftDeletesFilesDeletesFoldersByIdAndRebuildsTheTree) {
    const auto blog = cloud.addFolder("1000", prefix + "/blog");
    window.btnRefreshRemoteFoldersClick();
    // The cloud tree holds a.html only once its folder is expanded, so this has to come before the
    // node is looked up.
    remote("it")->SetIsExpanded(true);
    ASSERT_NE(remote("a.html"), nullptr);
    remote("a.html")->SetIsSelected(true);
    remote("blog")->SetIsSelected(true);
    cloud.clearLog();
    window.sbDeleteClick();
    std::vector<std::string> posts;
    for (const auto &r : cloud.requestsFor("jdataset"))
        if (r.method == "POST")
            posts.push_back(r.query);
    // One post for each selected node. The folder goes first although the file was selected before
    // it, which is why the file's request is expected in second place.
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_EQ(posts[1], "PK_ID=" + std::to_string(aId) + "&DELETED=S&qnEntity=files");
    EXPECT_TRUE(cloud.file(aId)->deleted);
    EXPECT_FALSE(cloud.folder(blog));
    EXPECT_TRUE(cloud.folder(itFolder));
    EXPECT_EQ(remote("blog"), nullptr) << "the cloud tree is rebuilt";
    EXPECT_NE(remote("it"), nullptr);
}

// ---- the main window's command ---------------------------------------------------------------

int freePort() {
    // Binding to port 0 lets the system pick a free port. The probe ends with this function, which
    // gives the number back for the window's own server to use.
    TIdHTTPServer probe;
    probe.Bindings = {{"127.0.0.1", 0}};
    probe.DefaultPort = 0;
    probe.SetActive(true);
    return probe.BoundPort();
}

// Runs the main window with a real local server and a fake cloud for its connection, while the
// publish window it opens works on the in-memory doubles in host.publish. The transfers here
// therefore never reach FakeCloud; they are read from those doubles.
class PublishFromMainWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        FakeAccount account = FakeAccount::demo();
        cloud.addAccount(account);
        cloud.start();
        dir.write("it/a.html", "A");
        TrcdProject p;
        p.Name = "Shop";
        p.LocalPath = dir.path();
        p.TemplateName = "shop";
        TCredential c;
        c.CONNECTION_URL = cloud.baseUrl();
        c.companyID = account.companyId;
        c.userName = account.userName;
        c.password = account.password;
        c.Port = static_cast<Word>(freePort());
        p.Connections = {c};
        window.SetprojectDetail(p);
        window.SetLocalWebServerActive(true);
        // Publishing needs both the project and the active server set above. A failed ASSERT in
        // SetUp skips the test's body, so no test goes on with a window that cannot publish.
        ASSERT_TRUE(window.PublishEnabled());
    }
    void TearDown() override { window.SetLocalWebServerActive(false); }
    bool mainTreeHas(const std::string &rel) {
        bool found = false;
        window.tvFolders.ForEach([&](TTreeViewItem *n) { found = found || n->TagString == dir / rel; });
        return found;
    }

    FakeCloud cloud;
    TempDir dir;
    FakeHost host;
    FakeDialogs dialogs;
    FakeProjectFiles files;
    TWorkspaceModules modules;
    TfrmProject window{host, dialogs, files, modules};
};

TEST_F(PublishFromMainWindowTest, PublishChangesMakesTheWindowOnceAndShowsItForTheProject) {
    window.btnPubblicaModificheClick();
    auto *publish = window.frmFileTrnasfert2();
    ASSERT_NE(publish, nullptr);
    EXPECT_EQ(publish->templateName(), "shop");
    EXPECT_EQ(host.publish.host.shows, 1);
    EXPECT_GT(publish->tvFolders.Count(), 0);
    window.btnPubblicaModificheClick();
    // The second click shows the existing window again: one creation, two shows.
    EXPECT_EQ(std::count(host.calls.begin(), host.calls.end(), "CreatePublishWindow"), 1);
    EXPECT_EQ(host.publish.host.shows, 2);
}

TEST_F(PublishFromMainWindowTest, ClosingDuringAPullStopsItAndReloadsTheMainTree) {
    window.btnPubblicaModificheClick();
    auto &publish = *window.frmFileTrnasfert2();
    auto &fakes = host.publish;
    // The in-memory list returns these rows for a recursive listing of any folder, and the drive
    // delivers only ids that have an entry in `downloads`, so each row needs both.
    for (std::int64_t id : {1, 2, 3}) {
        TCloudFileRow r;
        r.PK_ID = id;
        r.FILE_NAME = prefix + "/it/f" + std::to_string(id) + ".html";
        fakes.cloud.recursiveRows.push_back(r);
        fakes.drive.downloads[id] = "F";
    }
    dir.write("it/later.html", "L");
    ASSERT_FALSE(mainTreeHas("it/later.html"));
    // Acts once, at the first event after a download was recorded: closing sets the stop flag,
    // which keeps the condition from holding again.
    fakes.host.onProcess = [&] {
        if (!fakes.drive.downloaded.empty() && !publish.stopOperations())
            publish.FormCloseQuery();
    };
    publish.PullFromRemote(false);
    EXPECT_EQ(fakes.drive.downloaded.size(), 1u);
    // The file was added after the main tree was loaded, so finding it there shows that the
    // stopped pull still told the main window to reload.
    EXPECT_TRUE(mainTreeHas("it/later.html"));
}

TEST_F(PublishFromMainWindowTest, ApplyingAProjectOrClosingTheConnectionHidesTheWindow) {
    window.btnPubblicaModificheClick();
    auto &publish = *window.frmFileTrnasfert2();
    window.SetLocalWebServerActive(false);
    EXPECT_EQ(host.publish.host.hides, 1);
    EXPECT_TRUE(publish.Detached());
    EXPECT_TRUE(publish.stopOperations());

    window.btnPubblicaModificheClick();
    // The count stays at the one show from the start of the test, so this click did nothing.
    EXPECT_EQ(host.publish.host.shows, 1) << "no publishing without the connection";

    window.SetLocalWebServerActive(true);
    window.btnPubblicaModificheClick();
    // Showing the window again attaches it once more; this is checked first so that the detachment
    // below can only come from applying the empty project.
    EXPECT_FALSE(publish.Detached());
    window.SetprojectDetail(TrcdProject{});
    EXPECT_TRUE(publish.Detached());
}

} // namespace
} // namespace qn::test
