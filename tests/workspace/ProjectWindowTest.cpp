/*
 * Drives the project window through its click handlers and public calls, with fakes for the host,
 * the dialogs and the project file store, but with real site files in a temporary folder. A test
 * queues the answers to the dialogs first, then calls a handler, then reads back the recorded
 * questions, the folder tree, the tabs and the disk. Applying a project loads the tree, so files
 * written before that call show up by themselves, while later ones need a refresh. The derived
 * fixtures add parameters, a project with unsaved changes or editors with typed text, and run the
 * same checks for Save, Discard and Cancel.
 */
#include "Fakes.h"

#include "platform/Exceptions.h"
#include "workspace/TemplateName.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace qn::test {
namespace {

// Common ground of the window tests: a fresh folder, fresh fakes and a window without a project
// for each test. A test applies a project itself, since many have to put files into the folder
// before the tree is loaded.
class ProjectWindowTest : public ::testing::Test {
  protected:
    // Only builds the record: FileName is a path in the temporary folder, and no project file is
    // written there. TemplateName stays empty, so the window derives one from the name.
    TrcdProject project(const std::string &name = "Shop") {
        TrcdProject p;
        p.Name = name;
        p.LocalPath = dir.path();
        p.FileName = dir / "shop.qnprj";
        return p;
    }
    // Returns the first node with this text in the order of the walk, or null. Folders are loaded
    // lazily, so an entry that exists on disk can still be missing here until its parent is
    // expanded or refreshed.
    TTreeViewItem *find(const std::string &text) {
        TTreeViewItem *hit = nullptr;
        window.tvFolders.ForEach([&](TTreeViewItem *n) {
            if (!hit && n->Text == text)
                hit = n;
        });
        return hit;
    }
    // Sets the selection and then calls the change handler by hand. A failed ASSERT leaves only
    // this helper, so the test goes on with the old selection.
    void select(const std::string &text) {
        auto *n = find(text);
        ASSERT_NE(n, nullptr) << text;
        window.tvFolders.SetSelected(n);
        window.tvFoldersChange();
    }
    // Turns the program's own exception into its text, so a test can compare it in one line. An
    // empty result means that nothing was thrown; exceptions of other types pass through and fail
    // the test.
    template <class F> std::string failure(F &&f) {
        try {
            f();
        } catch (const Exception &e) {
            return e.what();
        }
        return "";
    }
    // Tab 0 is the Welcome page, so the first opened file is tab 1. The result is null when the
    // tab holds no text editor, and a tab number past the end throws.
    TfrmEditSingleFile *textEditor(size_t tab) {
        return dynamic_cast<TfrmEditSingleFile *>(window.tabs().at(tab)->TagObject.get());
    }

    TempDir dir;
    FakeHost host;
    FakeDialogs dialogs;
    FakeProjectFiles files;
    TWorkspaceModules modules;
    // Built from the four members above it, so it has to stay below them: members are constructed
    // in this order and destroyed in reverse, which lets the window go first.
    TfrmProject window{host, dialogs, files, modules};
};

TEST_F(ProjectWindowTest, ApplyingAProjectFillsTheWindow) {
    auto p = project("My Site");
    p.BaseLanguage = "en";
    window.SetprojectDetail(p);
    EXPECT_EQ(window.projectDetail().TemplateName, "my_site");
    EXPECT_EQ(window.edTemplateName, "my_site");
    // The language handed in, "en", does not survive: the window works with "it", and that is also
    // the folder it creates below.
    EXPECT_EQ(window.projectDetail().BaseLanguage, "it");
    EXPECT_EQ(window.lblLanguage, "Base Language: IT");
    EXPECT_EQ(window.lblProjectName, "My Site");
    EXPECT_EQ(window.Caption, "Quenlox Web Builder [current project: My Site]");
    EXPECT_TRUE(DirectoryExists(dir / "it"));
    EXPECT_EQ(window.tvFolders.Count(), 1);

    // A template name that is already set is left alone; the derivation from the project name is
    // for empty ones.
    p.TemplateName = "kept";
    window.SetprojectDetail(p);
    EXPECT_EQ(window.projectDetail().TemplateName, "kept");
}

// Opening a project removes what killed saves left: the project file's beside it, the site
// files' anywhere in the project folder, once an hour old; nothing younger, nothing else.
TEST_F(ProjectWindowTest, OpeningAProjectRemovesOnlyOldTemporaryFilesOfSaves) {
    using namespace std::chrono_literals;
    // The project file lives apart from the site folder here, so the two places that are swept can
    // be told from each other.
    TempDir projectFileFolder;
    TrcdProject p = project();
    p.FileName = projectFileFolder / "shop.qnprj";
    dir.mkdir("it/css");
    projectFileFolder.mkdir("other");
    // The ages lie on both sides of the one hour limit: 61 minutes has to go, 59 minutes has to
    // stay.
    const auto staleProject = leftOverSave(p.FileName, "{", 2h);
    const auto staleDeep = leftOverSave(dir / "it/css/site.css", "body", 61min);
    const auto fresh = leftOverSave(dir / "it/index.html", "<p", 59min);
    const auto below = leftOverSave(projectFileFolder / "other/page.html", "x", 2h);
    // This file is two hours old as well, so age cannot spare it; it stays because its name is not
    // that of a save's temporary file.
    dir.write("it/index.html.tmp123456", "the user's");
    std::filesystem::last_write_time(dir / "it/index.html.tmp123456",
                                     std::filesystem::file_time_type::clock::now() - 2h);
    window.SetprojectDetail(p);
    // The result of the sweep is fetched before the disk is looked at, otherwise the checks below
    // could run ahead of the removal.
    const auto removed = window.staleTempSweep().get();
    // Compared as sets, because the order in which the files are removed is not part of the
    // contract.
    EXPECT_EQ(std::set<std::string>(removed.begin(), removed.end()), (std::set<std::string>{staleProject, staleDeep}));
    EXPECT_FALSE(std::filesystem::exists(staleProject));
    EXPECT_FALSE(std::filesystem::exists(staleDeep));
    EXPECT_TRUE(std::filesystem::exists(fresh));
    EXPECT_TRUE(std::filesystem::exists(below)) << "only the project file's own folder is looked at";
    EXPECT_EQ(ReadFileBytes(dir / "it/index.html.tmp123456"), "the user's");
}

// Creates `levels` nested folders of long names below `root` through open handles (their paths
// pass the system's path limit) and leaves what a killed save left in the last; removes them
// all again when it goes (a path-based removal cannot reach them).
class DeepChain {
  public:
    // Each step names the next folder relative to the handle of the one above, so no call ever
    // sees more than one 200-byte name, however long the whole path in FPath grows.
    DeepChain(const std::string &root, int levels) : FRoot(root) {
        int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY);
        for (int i = 0; i < levels; ++i) {
            ::mkdirat(fd, Name.c_str(), 0755);
            // The child has to be opened while the parent's handle is still open, as the name is
            // resolved against it; after that the parent is closed, so one handle at a time moves
            // down the chain.
            const int next = ::openat(fd, Name.c_str(), O_RDONLY | O_DIRECTORY);
            ::close(fd);
            fd = next;
            FPath += "/" + Name;
        }
        // A temporary file of the atomic writes, two hours old.
        const int file = ::openat(fd, TempName, O_WRONLY | O_CREAT, 0644);
        // Access time and modification time are both set 7200 seconds back, well past the hour
        // after which the sweep takes such a file.
        const timespec old[2] = {{::time(nullptr) - 7200, 0}, {::time(nullptr) - 7200, 0}};
        ::futimens(file, old);
        ::close(file);
        ::close(fd);
    }
    ~DeepChain() {
        const int fd = ::open(FRoot.c_str(), O_RDONLY | O_DIRECTORY);
        removeBelow(fd, Name);
        ::close(fd);
    }
    // The temporary file's path, below the root.
    std::string tempFile() const { return FRoot + FPath + "/" + TempName; }
    // Walks down the chain by handles again, since a check by path would fail on the length and
    // look like a missing file.
    bool tempFileExists() const {
        int fd = ::open(FRoot.c_str(), O_RDONLY | O_DIRECTORY);
        // FPath holds 201 bytes per level, a slash and the name. Starting at 1 and stepping by
        // 201, the loop runs once per level: for 25 levels and 5025 bytes the last value is 4825.
        for (size_t at = 1; fd >= 0 && at < FPath.size(); at += Name.size() + 1) {
            const int next = ::openat(fd, Name.c_str(), O_RDONLY | O_DIRECTORY);
            ::close(fd);
            fd = next;
        }
        struct stat st {};
        // A negative handle means that a folder of the chain could not be opened, which counts as
        // not found. The last flag looks at the entry itself and does not follow a link.
        const bool found = fd >= 0 && ::fstatat(fd, TempName, &st, AT_SYMLINK_NOFOLLOW) == 0;
        ::close(fd);
        return found;
    }
    // Has the form of a temporary name that the sweep recognises; with another form the file would
    // stay and the test below would fail.
    static constexpr const char *TempName = ".qnwb-0123456789abcdef.tmp";

  private:
    // Goes to the bottom first and removes on the way back, because a folder can be removed only
    // when it is empty. The recursion ends where no further child can be opened. The temporary
    // file is tried at each level, though it was made in the last one, and a failed removal is
    // ignored.
    static void removeBelow(int parent, const std::string &name) {
        const int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
        if (fd >= 0) {
            removeBelow(fd, Name);
            ::unlinkat(fd, TempName, 0);
            ::close(fd);
        }
        ::unlinkat(parent, name.c_str(), AT_REMOVEDIR);
    }
    // 200 bytes keep each single folder name below the usual limit of 255, so only the path as a
    // whole is too long.
    inline static const std::string Name = std::string(200, 'd');
    std::string FRoot;
    std::string FPath;
};

// Entries the walk cannot reach by their path (a folder chain past the system's path limit) are
// no end of it: what lies in them and in the folders after them is still looked at.
TEST_F(ProjectWindowTest, OldTemporaryFilesAreRemovedPastFoldersBeyondThePathLimit) {
    using namespace std::chrono_literals;
    dir.mkdir("it");
    // 25 levels of 201 bytes make 5025 bytes, above the 4096 that PATH_MAX is on Linux. As a local
    // object the chain is taken down before the fixture's folder that contains it.
    DeepChain deep(dir / "it", 25);
    ASSERT_GT(deep.tempFile().size(), static_cast<size_t>(PATH_MAX));
    // Without this check a chain that failed to build would also satisfy the later expectation
    // that the file is gone.
    ASSERT_TRUE(deep.tempFileExists());
    std::vector<std::string> stale;
    // By name, "a" sorts before the chain's "d" folder, "m" and "z" after it, and "zz" lies
    // outside "it". A walk that gave up at the chain would leave some of these files behind.
    for (const char *folder : {"it/a", "it/m", "it/z", "zz"}) {
        dir.mkdir(folder);
        stale.push_back(leftOverSave(dir / (std::string(folder) + "/page.html"), "x", 2h));
    }
    window.SetprojectDetail(project());
    auto removed = window.staleTempSweep().get();
    EXPECT_FALSE(deep.tempFileExists());
    stale.push_back(deep.tempFile());
    // Both lists are sorted as the removal order is open. They stay vectors, so a path reported
    // twice would fail, which a set would hide.
    std::sort(stale.begin(), stale.end());
    std::sort(removed.begin(), removed.end());
    EXPECT_EQ(removed, stale);
}

struct DerivedName {
    const char *project;
    const char *templateName;
};

// GoogleTest finds this overload by the type's namespace and prints the project name in its
// messages instead of the raw bytes of the struct.
void PrintTo(const DerivedName &c, std::ostream *os) { *os << c.project; }

// The base fixture already derives from testing::Test, so the parameter comes from
// WithParamInterface; TestWithParam would bring in a second Test base.
class DerivedTemplateName : public ProjectWindowTest, public ::testing::WithParamInterface<DerivedName> {};

// The name a project without one gets is its name in lower case with blanks turned into "_" and
// nothing else changed, when the one template-name rule takes it; else it is empty (and then
// asked for before anything is published).
TEST_P(DerivedTemplateName, FollowsTheProjectNameAndTheNameRule) {
    window.SetprojectDetail(project(GetParam().project));
    EXPECT_EQ(window.projectDetail().TemplateName, GetParam().templateName);
    EXPECT_EQ(window.edTemplateName, GetParam().templateName);
    // An empty name stands for one that was refused, so the rule is checked for the others only.
    if (!window.edTemplateName.empty()) {
        EXPECT_TRUE(IsValidTemplateName(window.edTemplateName));
    }
}

// Blanks at the ends count like those inside, so " Shop " gives "_shop_", and lower case reaches
// beyond ASCII. Slash, backslash, a tab, the two dot names and the empty name end in an empty
// template name; quotes, brackets, "&" and "+" are kept.
INSTANTIATE_TEST_SUITE_P(
    Names, DerivedTemplateName,
    ::testing::Values(DerivedName{"My Site", "my_site"}, DerivedName{"Caff\xC3\xA8 Roma", "caff\xC3\xA8_roma"},
                      DerivedName{"shop.v2", "shop.v2"},
                      DerivedName{"\xCE\x9A\xCE\xB1\xCF\x86\xCE\xAD", "\xCE\xBA\xCE\xB1\xCF\x86\xCE\xAD"},
                      DerivedName{"L'Osteria", "l'osteria"}, DerivedName{"Shop (2024)", "shop_(2024)"},
                      DerivedName{"Bob's \"Shop\" & Co+1", "bob's_\"shop\"_&_co+1"}, DerivedName{" Shop ", "_shop_"},
                      DerivedName{"a/b", ""}, DerivedName{"a\\b", ""}, DerivedName{"tab\tshop", ""},
                      DerivedName{"..", ""}, DerivedName{".", ""}, DerivedName{"", ""}));

TEST_F(ProjectWindowTest, ConnectionsAreListedAndOnlyDisplayed) {
    auto p = project();
    window.SetprojectDetail(p);
    EXPECT_TRUE(window.cbQuenloxConnections.empty());
    EXPECT_FALSE(window.gbLocalServerEnabled);
    // The first credential keeps its default port, which the list shows as 8888; the second sets
    // its own.
    TCredential a, b;
    a.companyID = "1000";
    a.Name = "Main";
    b.companyID = "7";
    b.Name = "Test";
    b.Port = 9000;
    p.Connections = {a, b};
    window.SetprojectDetail(p);
    EXPECT_EQ(window.cbQuenloxConnections, (std::vector<std::string>{"1000 - Main(8888)", "7 - Test(9000)"}));
    EXPECT_EQ(window.cbQuenloxConnectionsIndex, 0);
    EXPECT_TRUE(window.gbLocalServerEnabled);
    // The list is filled and has an entry selected, yet stays disabled: connections can be seen
    // here but not switched.
    EXPECT_FALSE(window.cbQuenloxConnectionsEnabled);
}

TEST_F(ProjectWindowTest, SaveAsNamesTheProjectAfterTheFile) {
    window.SetprojectDetail(project());
    // The chooser answers without an extension. The window appends ".qnprj" for the file and takes
    // the bare "site" as the new project name.
    dialogs.fileAnswers.push_back(dir / "site");
    window.sbSaveAsClick();
    EXPECT_EQ(files.writes, std::vector<std::string>{dir / "site.qnprj"});
    EXPECT_EQ(files.files.at(dir / "site.qnprj").Name, "site");
    EXPECT_EQ(window.projectDetail().Name, "site");
    EXPECT_EQ(window.projectDetail().FileName, dir / "site.qnprj");
    EXPECT_EQ(window.Caption, "Quenlox Web Builder [current project: site]");

    // No further file name is queued: a plain Save goes to the file that Save As has chosen.
    window.sbSaveProjectClick();
    EXPECT_EQ(files.writes.back(), dir / "site.qnprj");
}

TEST_F(ProjectWindowTest, FirstShowRunsTheSplashThenTheWizard) {
    // Takes the place of the modal wizard: it fills in the project as a user would, and mrOk makes
    // the window adopt it.
    host.wizard = [&](TfrmProjectWizard &w) {
        EXPECT_EQ(w.ActivePage, TfrmProjectWizard::tbNewOrOpen);
        w.rcdProject = project("Opened");
        return mrOk;
    };
    window.FormShow();
    // The whole sequence is compared, so the order counts: the splash is shown, messages are
    // processed before each pause, the pauses add up to 2700 ms, and the wizard comes after the
    // splash is hidden.
    EXPECT_EQ(host.calls,
              (std::vector<std::string>{"ShowAbout", "ProcessMessages", "Sleep 100", "ProcessMessages", "Sleep 200",
                                        "ProcessMessages", "Sleep 200", "ProcessMessages", "Sleep 200",
                                        "ProcessMessages", "Sleep 2000", "HideAbout", "Wizard"}));
    EXPECT_EQ(window.lblProjectName, "Opened");
}

// No wizard callback is set here, so no project is delivered, and the first show ends with
// Terminate as its last host call.
TEST_F(ProjectWindowTest, CancellingTheFirstWizardEndsTheProgram) {
    window.FormShow();
    EXPECT_EQ(host.calls.back(), "Terminate");
}

TEST_F(ProjectWindowTest, CloseAnsweredCancelChangesNothingAndNewAfterCancelKeepsTheEmptyProject) {
    window.SetprojectDetail(project());
    // This one answer covers the first close. The close inside sbNewProjectClick below has none
    // queued and goes through.
    dialogs.answers.push_back(mrCancel);
    EXPECT_FALSE(window.closeProject());
    EXPECT_EQ(window.lblProjectName, "Shop");
    EXPECT_EQ(dialogs.messages.back().text, "Do you really want to close current project?");

    host.wizard = [](TfrmProjectWizard &w) {
        EXPECT_EQ(w.ActivePage, TfrmProjectWizard::tbProjectName);
        return mrCancel;
    };
    // The old project is closed before the wizard runs, so cancelling the wizard does not bring
    // "Shop" back: name and tree stay empty.
    window.sbNewProjectClick();
    EXPECT_EQ(window.lblProjectName, "");
    EXPECT_EQ(window.tvFolders.Count(), 0);
}

// One file name with the editor kind and the tab icon index that its extension has to lead to.
struct KindCase {
    const char *name;
    TEditorKind kind;
    int image;
};

void PrintTo(const KindCase &c, std::ostream *os) { *os << c.name; }

class EditorChoice : public ProjectWindowTest, public ::testing::WithParamInterface<KindCase> {};

TEST_P(EditorChoice, TheExtensionChoosesTheEditor) {
    const auto &c = GetParam();
    window.SetprojectDetail(project());
    dir.write(std::string("it/") + c.name, "<p>x</p>");
    window.openEditor(dir / (std::string("it/") + c.name));
    // Two tabs: the Welcome page and the file just opened, which is the last one and has become
    // active.
    ASSERT_EQ(window.tabs().size(), 2u);
    const auto &tab = *window.tabs().back();
    EXPECT_EQ(tab.Kind, c.kind);
    EXPECT_EQ(tab.ImageIndex, c.image);
    EXPECT_EQ(tab.Text, c.name);
    EXPECT_EQ(window.ActiveTab(), &tab);
}

// "page.HTM" and "logo.PNG" show that the case of the extension does not matter. A file without an
// extension and one of a kind the editors do not handle both get the preview.
INSTANTIATE_TEST_SUITE_P(Extensions, EditorChoice,
                         ::testing::Values(KindCase{"page.HTM", TEditorKind::Text, 11},
                                           KindCase{"site.webmanifest", TEditorKind::Text, 11},
                                           KindCase{"logo.PNG", TEditorKind::Image, 50},
                                           KindCase{"README", TEditorKind::Preview, 0},
                                           KindCase{"doc.pdf", TEditorKind::Preview, 0}),
                         [](const auto &info) {
                             // GoogleTest accepts only letters, digits and underscores in test
                             // names, so "page.HTM" becomes "page_HTM". The cast is needed because
                             // isalnum is undefined for negative char values.
                             std::string n = info.param.name;
                             for (auto &ch : n)
                                 if (!isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return n;
                         });

TEST_F(ProjectWindowTest, OpeningAnOpenFileActivatesItsTab) {
    window.SetprojectDetail(project());
    dir.write("it/index.html", "\xEF\xBB\xBFhello");
    dir.write("it/b.html");
    window.openEditor(dir / "it/index.html");
    window.openEditor(dir / "it/b.html");
    window.openEditor(dir / "it/index.html");
    // A path that does not exist opens no tab and leaves the active one as it was, so four calls
    // for two real files end in three tabs.
    window.openEditor(dir / "it/missing.html");
    ASSERT_EQ(window.tabs().size(), 3u);
    EXPECT_EQ(window.ActiveTab(), window.tabs()[1].get());
    auto *editor = textEditor(1);
    // The file begins with a byte-order mark, which is stripped on loading and must not show up in
    // the text.
    EXPECT_EQ(host.memos[0]->text, "hello");
    EXPECT_EQ(editor->RelativeFileName, "/index.html");
    EXPECT_EQ(editor->lblFileName, dir / "it/index.html");

    // A double click on a tab closes it. Afterwards the Welcome tab is active although b.html is
    // still open.
    window.TabItem1DblClick(window.tabs()[1].get());
    EXPECT_EQ(window.tabs().size(), 2u);
    EXPECT_EQ(window.ActiveTab(), window.tabs()[0].get());
    window.CloseAllTabEditor();
    ASSERT_EQ(window.tabs().size(), 1u);
    EXPECT_EQ(window.tabs()[0]->Text, "Welcome");
}

TEST_F(ProjectWindowTest, NewFileIsWrittenOnceAndAnExistingOneIsOpenedUnchanged) {
    window.SetprojectDetail(project());
    select("it");
    // No answer is queued for the name question, so the proposed "newfile.html" is used.
    window.sbNewFileClick();
    auto path = dir / "it/newfile.html";
    EXPECT_EQ(ReadFileBytes(path), "\xEF\xBB\xBF<html><head></head><body>#10#13</body></html>\n");
    EXPECT_EQ(dialogs.queryPrompts.back(), std::vector<std::string>{"New file name"});
    EXPECT_EQ(dialogs.queryCaptions.back(), "/it/");
    EXPECT_EQ(window.tabs().back()->TagString, path);
    EXPECT_NE(find("newfile.html"), nullptr);

    // The file gets other content and its tab is closed, so a second New File that overwrote it,
    // or failed to open it, would be noticed.
    WriteFileAtomic(path, "mine");
    window.TabItem1DblClick(window.tabs().back().get());
    window.miNewFileClick();
    EXPECT_EQ(dialogs.messages.back().text, "File [" + path + "] already exist");
    EXPECT_EQ(dialogs.messages.back().type, TMsgDlgType::mtError);
    EXPECT_EQ(ReadFileBytes(path), "mine");
    EXPECT_EQ(window.tabs().back()->TagString, path);
}

TEST_F(ProjectWindowTest, FileCommandsStayInsideTheBaseLanguageFolder) {
    window.SetprojectDetail(project());
    select("/");
    // The root node stands for the project folder, but commands given there still work in the base
    // language folder.
    EXPECT_EQ(window.currentFolder(), dir / "it/");
    window.sbNewFileClick();
    EXPECT_TRUE(FileExists(dir / "it/newfile.html"));

    // Each of these would lead out of the current folder, into a subfolder or to a dot entry. The
    // question takes one answer per call, so the name is queued again for the folder command.
    for (std::string bad : {"../evil.html", "a/b.html", "..", ".", "/etc/x.html"}) {
        dialogs.queryAnswers.push_back(std::vector<std::string>{bad});
        EXPECT_EQ(failure([&] { window.createNewFile("newfile.html"); }), "Invalid name [" + bad + "]");
        dialogs.queryAnswers.push_back(std::vector<std::string>{bad});
        EXPECT_EQ(failure([&] { window.sbAddFolderClick(); }), "Invalid name [" + bad + "]");
    }
    // From "it/" the name "../evil.html" would have ended up here, directly in the project folder.
    EXPECT_FALSE(FileExists(dir / "evil.html"));

    // The root cannot be deleted either: the command reports an error, and the base language
    // folder survives.
    select("/");
    window.sbDeleteSelectedClick();
    EXPECT_EQ(dialogs.messages.back().text, "Permission denied");
    EXPECT_TRUE(DirectoryExists(dir / "it"));
}

TEST_F(ProjectWindowTest, NewFolderIsMadeInTheCurrentFolder) {
    window.SetprojectDetail(project());
    select("it");
    dialogs.queryAnswers.push_back(std::vector<std::string>{"css"});
    window.sbAddFolderClick();
    EXPECT_TRUE(DirectoryExists(dir / "it/css"));
    EXPECT_EQ(dialogs.queryPrompts.back(), std::vector<std::string>{"New folder"});
    EXPECT_NE(find("css"), nullptr);
}

// Nodes outside the base language folder are shown but disabled, both folders and files. Every
// pair of node and command has to give exactly one message, which is why the list is cleared on
// each round.
TEST_F(ProjectWindowTest, DisabledNodesAnswerPermissionDenied) {
    dir.write("assets/a.css");
    dir.write("readme.txt");
    window.SetprojectDetail(project());
    for (std::string node : {"assets", "readme.txt"}) {
        for (auto cmd :
             {&TfrmProject::editSelectedFile, &TfrmProject::deleteSelectedFile, &TfrmProject::includeSelectedFile}) {
            dialogs.messages.clear();
            select(node);
            (window.*cmd)();
            ASSERT_EQ(dialogs.messages.size(), 1u) << node;
            EXPECT_EQ(dialogs.messages[0].text, "Permission denied");
            EXPECT_EQ(dialogs.messages[0].type, TMsgDlgType::mtError);
        }
    }
    EXPECT_TRUE(FileExists(dir / "readme.txt"));
}

TEST_F(ProjectWindowTest, EditOnAFolderOpensIt) {
    dir.mkdir("it/img");
    window.SetprojectDetail(project());
    select("img");
    window.sbEditSelectedClick();
    // The folder is handed to the host with a trailing slash.
    EXPECT_EQ(host.openedFolders, std::vector<std::string>{dir / "it/img/"});
}

TEST_F(ProjectWindowTest, DeletingAFolderNeverExpandedAsksTheSecondQuestion) {
    dir.mkdir("it/empty");
    window.SetprojectDetail(project());
    select("empty");
    // The folder is empty on disk, but its node was never expanded, and the second question comes
    // all the same; so two answers are needed before it is deleted.
    dialogs.answers = {mrYes, mrYes};
    window.sbDeleteSelectedClick();
    ASSERT_EQ(dialogs.messages.size(), 2u);
    EXPECT_EQ(dialogs.messages[0].text, "Delete the selected folder? [empty]");
    EXPECT_EQ(dialogs.messages[1].text, "Selected folder is not empty, erase all it's content [empty]");
    EXPECT_EQ(dialogs.messages[1].type, TMsgDlgType::mtWarning);
    EXPECT_FALSE(DirectoryExists(dir / "it/empty"));
    EXPECT_EQ(find("empty"), nullptr);
}

TEST_F(ProjectWindowTest, DeletingALinkedFolderRemovesOnlyTheLink) {
    TempDir outside;
    outside.write("keep.html", "mine");
    window.SetprojectDetail(project());
    // The link is made after the tree was loaded, so the refresh below is needed before it can be
    // selected.
    std::filesystem::create_directory_symlink(outside.path(), dir / "it/linked");
    window.sbRefreshFolderClick();
    select("linked");
    dialogs.answers = {mrYes, mrYes};
    window.sbDeleteSelectedClick();
    // symlink_status looks at the link itself. A plain exists() would follow it to the folder
    // outside and could not tell whether the link is gone.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dir / "it/linked")));
    EXPECT_EQ(ReadFileBytes(outside / "keep.html"), "mine");
}

TEST_F(ProjectWindowTest, DeletingAFileAsksWithItsName) {
    dir.write("it/old.html");
    window.SetprojectDetail(project());
    select("old.html");
    dialogs.answers = {mrNo};
    // With No the file stays; the second round deletes it and also takes its node out of the tree.
    window.sbDeleteSelectedClick();
    EXPECT_TRUE(FileExists(dir / "it/old.html"));
    EXPECT_EQ(dialogs.messages.back().text, "Delete the selected file? [old.html]");
    select("old.html");
    dialogs.answers = {mrYes};
    window.sbDeleteSelectedClick();
    EXPECT_FALSE(FileExists(dir / "it/old.html"));
    EXPECT_EQ(find("old.html"), nullptr);
}

TEST_F(ProjectWindowTest, IncludeSnippetsAreRootRelative) {
    dir.write("it/index.html", "<p></p>");
    dir.write("it/img/logo.png");
    dir.write("it/part.html");
    dir.write("it/items/x.png");
    window.SetprojectDetail(project());
    window.openEditor(dir / "it/index.html");
    auto *code = host.memos[0].get();

    // Lazily loaded folders are read when expanded.
    find("img")->SetIsExpanded(true);
    // Without expanding, the nodes of the two images would not be in the tree, and select would
    // fail on them.
    find("items")->SetIsExpanded(true);
    select("logo.png");
    window.sbIncludeFileClick();
    select("x.png");
    window.sbIncludeFileClick();
    // An image gives an img tag, a page an include directive. The first include of part.html has
    // no parameters and so no "?"; the second one answers "a=1" and gets "?a=1" appended.
    select("part.html");
    window.sbIncludeFileClick();
    EXPECT_EQ(dialogs.queryCaptions.back(), "Include file");
    EXPECT_EQ(dialogs.queryPrompts.back(), (std::vector<std::string>{"file name", "params"}));
    dialogs.queryAnswers.push_back(std::vector<std::string>{"part.html", "a=1"});
    window.sbIncludeFileClick();
    // The paths start at the base language folder, not at the project folder: it/img/logo.png
    // becomes /img/logo.png.
    EXPECT_EQ(code->pasted, (std::vector<std::string>{"<img src=\"/img/logo.png\" >", "<img src=\"/items/x.png\" >",
                                                      "[[#include=/part.html#]]", "[[#include=/part.html?a=1#]]"}));
    // Each snippet also goes to the clipboard, in the same order as it was pasted.
    EXPECT_EQ(host.clipboard, code->pasted);

    // The memo that has the focus receives the snippet, so this one does not go to the first memo.
    host.memos[1]->focused = true;
    select("logo.png");
    window.sbIncludeFileClick();
    EXPECT_EQ(host.memos[1]->pasted, std::vector<std::string>{"<img src=\"/img/logo.png\" >"});

    // Opening the image makes its tab the active one, and with no text editor in front there is no
    // place for a snippet, so the command throws.
    window.openEditor(dir / "it/img/logo.png");
    EXPECT_EQ(failure([&] { window.sbIncludeFileClick(); }), "include not permitted");
}

TEST_F(ProjectWindowTest, RefreshFailsOnAMissingProjectFolderAndAddFileNeedsASelection) {
    auto p = project();
    p.LocalPath = dir / "gone";
    window.SetprojectDetail(p);
    // Applying a project with a missing folder does not throw; the refresh does. Add File then
    // fails because no node is selected.
    EXPECT_EQ(failure([&] { window.sbRefreshFolderClick(); }), "Project path not found [" + p.LocalPath + "]");
    EXPECT_EQ(failure([&] { window.miAddEFileClick(); }), "Please select a folder before");
}

TEST_F(ProjectWindowTest, AddFileCopiesIntoTheCurrentFolderAndOpensTheCopy) {
    // "outside" is a folder of the project folder but lies beside "it", so the copy and its source
    // have different paths.
    dir.write("outside/pic.png", "png");
    window.SetprojectDetail(project());
    select("it");
    dialogs.fileAnswers.push_back(dir / "outside/pic.png");
    window.miAddEFileClick();
    EXPECT_EQ(ReadFileBytes(dir / "it/pic.png"), "png");
    EXPECT_EQ(window.tabs().back()->TagString, dir / "it/pic.png");
    EXPECT_EQ(window.tabs().back()->Text, "pic.png");
}

// A file of the same name in the current folder is the user's: Add File asks, naming it and the
// folder; Cancel leaves it as it was, Replace copies the chosen file over it and its open tab
// offers to load the new text.
TEST_F(ProjectWindowTest, AddFileOntoAnExistingNameAsksBeforeReplacing) {
    dir.write("outside/index.html", "<p>chosen</p>");
    dir.write("it/index.html", "<p>mine</p>");
    dir.write("it/css/site.css", "mine");
    dir.write("outside/site.css", "chosen");
    window.SetprojectDetail(project());
    window.openEditor(dir / "it/index.html");
    ASSERT_EQ(host.memos[0]->text, "<p>mine</p>");
    // The editor looks at its file while the user works in it.
    host.memos[0]->focused = true;
    select("it");

    dialogs.fileAnswers.push_back(dir / "outside/index.html");
    // Cancel is answered here, so the timer call further down must find an unchanged file and ask
    // nothing.
    dialogs.answers = {mrCancel};
    window.miAddEFileClick();
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_EQ(dialogs.messages[0].text, "Replace [index.html] in [it]?");
    EXPECT_EQ(dialogs.messages[0].type, TMsgDlgType::mtConfirmation);
    EXPECT_EQ(dialogs.messages[0].buttons, (TMsgDlgButtons{TMsgDlgBtn::mbReplace, TMsgDlgBtn::mbCancel}));
    EXPECT_EQ(ReadFileBytes(dir / "it/index.html"), "<p>mine</p>");
    textEditor(1)->tmrupdateFileStatusTimer();
    EXPECT_EQ(dialogs.messages.size(), 1u) << "nothing changed on disk, nothing to reload";

    dialogs.fileAnswers.push_back(dir / "outside/index.html");
    // Two answers for two questions: the first confirms the replacement, the second the reload
    // offered when the timer handler sees the changed file.
    dialogs.answers = {mrYes, mrYes};
    window.miAddEFileClick();
    ASSERT_EQ(dialogs.messages.size(), 2u);
    EXPECT_EQ(dialogs.messages[1].text, "Replace [index.html] in [it]?");
    EXPECT_EQ(ReadFileBytes(dir / "it/index.html"), "<p>chosen</p>");
    EXPECT_EQ(window.tabs().size(), 2u) << "the open tab is activated, not opened twice";
    textEditor(1)->tmrupdateFileStatusTimer();
    ASSERT_EQ(dialogs.messages.size(), 3u);
    EXPECT_EQ(dialogs.messages[2].text, TfrmEditSingleFile::ReloadQuestion);
    // The second mrYes has loaded the new text into the editor that was already open.
    EXPECT_EQ(host.memos[0]->text, "<p>chosen</p>");

    // In a folder below, the question names the folder from the project folder on.
    select("site.css");
    dialogs.fileAnswers.push_back(dir / "outside/site.css");
    dialogs.answers = {mrCancel};
    // A file is selected now, not a folder, so the current folder is the one that holds it,
    // it/css.
    window.miAddEFileClick();
    EXPECT_EQ(dialogs.messages.back().text, "Replace [site.css] in [it/css]?");
    EXPECT_EQ(ReadFileBytes(dir / "it/css/site.css"), "mine");
}

// With no project open (the empty project, which has no file), the unsaved-changes question
// offers no Save that cannot succeed: Save asks where to write the project, as Save As does, and
// without a file chosen nothing closes and nothing fails.
TEST_F(ProjectWindowTest, TheEmptyProjectsSaveAsksForAFileName) {
    // An empty record has no FileName, so there is nowhere to save to yet.
    window.SetprojectDetail(TrcdProject{});
    dialogs.answers = {mrOk};
    window.sbOpenProjectClick();
    EXPECT_EQ(dialogs.messages.back().text, "Do you really want to close current project?");
    EXPECT_TRUE(files.writes.empty());

    dialogs.messages.clear();
    dialogs.fileDialogNames.clear();
    dialogs.queryAnswers.push_back(std::vector<std::string>{"renamed"});
    // Renaming the template marks even the empty project as modified, and that brings up the save
    // question in place of the plain one.
    window.btnChangeTemplateNameClick();
    ASSERT_TRUE(window.ProjectModified());
    // mrYes is the Save button, and the missing file name stands for a cancelled chooser, which
    // has to stop the close and the Open after it.
    dialogs.answers = {mrYes};
    dialogs.fileAnswers = {std::nullopt};
    EXPECT_EQ(failure([&] { window.sbOpenProjectClick(); }), "");
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_EQ(dialogs.messages[0].text, "Save the changes to the project before closing it?");
    EXPECT_EQ(dialogs.fileDialogNames.size(), 1u) << "the Save As file chooser, and no Open after it";
    EXPECT_TRUE(files.writes.empty());
    EXPECT_EQ(window.projectDetail().TemplateName, "renamed");

    // A file chosen: the project is written there, then the Open goes on (and is cancelled).
    dialogs.answers = {mrYes};
    // The first entry answers Save As, the second cancels the Open that follows. Together with the
    // chooser from before that makes three.
    dialogs.fileAnswers = {dir / "kept.qnprj", std::nullopt};
    EXPECT_EQ(failure([&] { window.sbOpenProjectClick(); }), "");
    EXPECT_EQ(files.writes, std::vector<std::string>{dir / "kept.qnprj"});
    EXPECT_EQ(files.files.at(dir / "kept.qnprj").TemplateName, "renamed");
    EXPECT_EQ(dialogs.fileDialogNames.size(), 3u);
    // The save was for a file named "kept", but the project has been closed since, so the name is
    // empty again.
    EXPECT_EQ(window.projectDetail().Name, "");

    // Save itself asks for the file name too.
    dialogs.fileAnswers = {std::nullopt};
    EXPECT_EQ(failure([&] { window.sbSaveProjectClick(); }), "");
    EXPECT_EQ(dialogs.fileDialogNames.size(), 4u);
    EXPECT_EQ(files.writes.size(), 1u);
}

TEST_F(ProjectWindowTest, ABaseLanguageFolderThatCannotBeMadeIsReportedAndTheTreeStillLoads) {
    // A file blocks the name "it", so the folder cannot be created. That is reported as a message
    // rather than thrown, and loading goes on.
    dir.write("it", "a file where the folder belongs");
    dir.write("assets/a.css");
    window.SetprojectDetail(project());
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_EQ(dialogs.messages[0].text, "Error on creating base language sub folder");
    EXPECT_EQ(dialogs.messages[0].type, TMsgDlgType::mtError);
    EXPECT_NE(find("assets"), nullptr);
}

TEST_F(ProjectWindowTest, RefreshWithoutSelectionReloadsTheWholeTree) {
    window.SetprojectDetail(project());
    // Written after the tree was loaded, so the file stays out of it until the refresh.
    dir.write("it/late.html");
    EXPECT_EQ(find("late.html"), nullptr);
    window.tvFolders.SetSelected(nullptr);
    window.refreshCurrentFolder();
    EXPECT_NE(find("late.html"), nullptr);
    // A selected folder is reloaded completely, not lazily.
    dir.write("it/deep/er/x.html");
    select("it");
    window.refreshCurrentFolder();
    EXPECT_NE(find("x.html"), nullptr);
    // That text marks a folder whose content has not been read yet; after a full reload no such
    // node is left.
    EXPECT_EQ(find("Loading..."), nullptr);
}

TEST_F(ProjectWindowTest, TemplateNameRefusesSystemNamesExactly) {
    window.SetprojectDetail(project());
    dialogs.queryAnswers.push_back(std::vector<std::string>{"template2"});
    // The refusal is an exception, and the name derived from "Shop" stays in place.
    EXPECT_EQ(failure([&] { window.btnChangeTemplateNameClick(); }),
              "[template2] is an Quenlox System template Name, you can not use this template name with Quenlox "
              "Custom Template");
    EXPECT_EQ(window.projectDetail().TemplateName, "shop");
    // The comparison with the system names minds upper and lower case, so this spelling is
    // accepted.
    dialogs.queryAnswers.push_back(std::vector<std::string>{"Template2"});
    window.btnChangeTemplateNameClick();
    EXPECT_EQ(window.edTemplateName, "Template2");
}

TEST_F(ProjectWindowTest, AfterAFolderIsDeletedFileCommandsActInItsParent) {
    dir.mkdir("it/pages/old");
    window.SetprojectDetail(project());
    // "old" is one level further down and gets its node only when "pages" is expanded.
    find("pages")->SetIsExpanded(true);
    select("old");
    ASSERT_EQ(window.currentFolder(), dir / "it/pages/old/");
    dialogs.answers = {mrYes, mrYes};
    window.sbDeleteSelectedClick();
    ASSERT_FALSE(DirectoryExists(dir / "it/pages/old"));
    // The deleted node was the selected one. The selection moves to its parent, otherwise the next
    // commands would still aim at a folder that no longer exists.
    ASSERT_NE(window.tvFolders.Selected(), nullptr);
    EXPECT_EQ(window.tvFolders.Selected()->Text, "pages");
    EXPECT_EQ(window.currentFolder(), dir / "it/pages/");

    // Cleared so that the last check covers just the two commands after the deletion.
    dialogs.messages.clear();
    window.sbNewFileClick();
    EXPECT_TRUE(FileExists(dir / "it/pages/newfile.html"));
    dir.write("outside/pic.png", "png");
    dialogs.fileAnswers.push_back(dir / "outside/pic.png");
    window.miAddEFileClick();
    EXPECT_EQ(ReadFileBytes(dir / "it/pages/pic.png"), "png");
    EXPECT_TRUE(dialogs.messages.empty());
}

TEST_F(ProjectWindowTest, AddFileIntoAVanishedFolderNamesTheFolderNotTheSource) {
    dir.mkdir("it/gone");
    dir.write("outside/pic.png", "png");
    window.SetprojectDetail(project());
    select("gone");
    // Removed behind the window's back: the node is still there and selected, and the commands
    // notice the loss when they run.
    std::filesystem::remove(dir / "it/gone");
    dialogs.fileAnswers.push_back(dir / "outside/pic.png");
    // The file to copy exists, so the message has to name the target folder, written with its
    // trailing slash.
    EXPECT_EQ(failure([&] { window.miAddEFileClick(); }), "Folder not found [" + dir / "it/gone/" + "]");
    dialogs.queryAnswers.push_back(std::vector<std::string>{"a.html"});
    EXPECT_EQ(failure([&] { window.createNewFile("a.html"); }), "Folder not found [" + dir / "it/gone/" + "]");
}

// One answer to the save question and its two effects: whether the close goes on, and whether the
// project file is written. Discard closes without writing, Cancel does neither.
struct UnsavedCase {
    const char *name;
    TModalResult answer;
    bool closes;
    bool saves;
};

void PrintTo(const UnsavedCase &c, std::ostream *os) { *os << c.name; }

class UnsavedProject : public ProjectWindowTest, public ::testing::WithParamInterface<UnsavedCase> {
  protected:
    // Brings the window into the modified state. The stored copy is written straight into the fake
    // store and the list of writes is then emptied, so later writes are the window's own.
    void renameTemplate() {
        auto p = project();
        p.TemplateName = "shop";
        files.Write(p, p.FileName);
        files.writes.clear();
        window.SetprojectDetail(p);
        dialogs.queryAnswers.push_back(std::vector<std::string>{"renamed"});
        window.btnChangeTemplateNameClick();
        ASSERT_TRUE(window.ProjectModified());
    }
    void expectAsked() {
        ASSERT_EQ(dialogs.messages.size(), 1u);
        EXPECT_EQ(dialogs.messages[0].text, "Save the changes to project [Shop] before closing it?");
        EXPECT_EQ(dialogs.messages[0].buttons,
                  (TMsgDlgButtons{TMsgDlgBtn::mbSave, TMsgDlgBtn::mbDiscard, TMsgDlgBtn::mbCancel}));
    }
    // The store was given a copy with "shop" at the start, so without a save that name is still
    // found; with one it is "renamed".
    void expectSaved(bool saves) {
        EXPECT_EQ(files.writes.size(), saves ? 1u : 0u);
        EXPECT_EQ(files.files.at(dir / "shop.qnprj").TemplateName, saves ? "renamed" : "shop");
    }
};

TEST_P(UnsavedProject, ClosingTheWindowAsksFirst) {
    const auto &c = GetParam();
    renameTemplate();
    dialogs.answers = {c.answer};
    EXPECT_EQ(window.FormCloseQuery(), c.closes);
    expectAsked();
    expectSaved(c.saves);
}

TEST_P(UnsavedProject, SwitchingProjectAsksFirst) {
    const auto &c = GetParam();
    renameTemplate();
    dialogs.answers = {c.answer};
    EXPECT_EQ(window.closeProject(), c.closes);
    expectAsked();
    expectSaved(c.saves);
    // An empty name shows that the project was closed. After Cancel the old project stays, and so
    // does its unsaved rename.
    EXPECT_EQ(window.lblProjectName, c.closes ? "" : "Shop");
    if (!c.closes) {
        EXPECT_EQ(window.projectDetail().TemplateName, "renamed");
    }
}

// The dialog's results are mrYes for the Save button and mrNo for Discard.
INSTANTIATE_TEST_SUITE_P(Answers, UnsavedProject,
                         ::testing::Values(UnsavedCase{"Save", mrYes, true, true},
                                           UnsavedCase{"Discard", mrNo, true, false},
                                           UnsavedCase{"Cancel", mrCancel, false, false}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(ProjectWindowTest, ASavedOrUntouchedProjectClosesWithoutTheSaveQuestion) {
    window.SetprojectDetail(project());
    EXPECT_FALSE(window.ProjectModified());
    // Closing the window asks nothing when there are no changes. Closing the project, as done at
    // the end, still asks the plain question.
    EXPECT_TRUE(window.FormCloseQuery());
    EXPECT_TRUE(dialogs.messages.empty());

    dialogs.queryAnswers.push_back(std::vector<std::string>{"renamed"});
    window.btnChangeTemplateNameClick();
    // Saving clears the modified state, so the rename before it is no longer a reason to ask.
    window.sbSaveProjectClick();
    EXPECT_FALSE(window.ProjectModified());
    EXPECT_TRUE(window.FormCloseQuery());
    dialogs.answers = {mrCancel};
    EXPECT_FALSE(window.closeProject());
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_EQ(dialogs.messages[0].text, "Do you really want to close current project?");
}

} // namespace
} // namespace qn::test

namespace qn::test {
namespace {

// The same three outcomes as for the project, here for editors: closes tells whether the tabs go,
// saves whether the typed text reaches the disk.
struct UnsavedEditorCase {
    const char *name;
    TModalResult answer;
    bool closes;
    bool saves;
};

void PrintTo(const UnsavedEditorCase &c, std::ostream *os) { *os << c.name; }

// Typed text is never dropped without a question: every place that closes editor tabs asks once,
// naming the files (and the project, when it has unsaved changes too).
class UnsavedEditors : public ProjectWindowTest, public ::testing::WithParamInterface<UnsavedEditorCase> {
  protected:
    // Opens three files behind the Welcome page, so tab 1 is a.html, tab 2 is b.html and tab 3 is
    // c.html. The tests address the editors by these numbers.
    void SetUp() override {
        dir.write("it/a.html", "<p>a</p>\n");
        dir.write("it/b.html", "<p>b</p>\n");
        dir.write("it/c.html", "<p>c</p>\n");
        auto p = project();
        p.TemplateName = "shop";
        files.Write(p, p.FileName);
        files.writes.clear();
        window.SetprojectDetail(p);
        for (const char *f : {"a.html", "b.html", "c.html"})
            window.openEditor(dir / (std::string("it/") + f));
        ASSERT_EQ(window.tabs().size(), 4u);
    }
    // Sets the text of the editor's memo, which counts as typing; the file on disk is not touched.
    void type(size_t tab, const std::string &text) { textEditor(tab)->MemoCode->SetText(text); }
    TTabItem *tab(size_t i) { return window.tabs().at(i).get(); }
    bool isOpen(const std::string &text) {
        for (const auto &t : window.tabs())
            if (t->Text == text)
                return true;
        return false;
    }
    void expectAsked(const std::string &text) {
        ASSERT_EQ(dialogs.messages.size(), 1u);
        EXPECT_EQ(dialogs.messages[0].text, text);
        EXPECT_EQ(dialogs.messages[0].buttons,
                  (TMsgDlgButtons{TMsgDlgBtn::mbSave, TMsgDlgBtn::mbDiscard, TMsgDlgBtn::mbCancel}));
    }
    // A saved file holds a byte-order mark, the typed text and a final line break. Otherwise it
    // must still hold what SetUp wrote: the first letter of the name rebuilds it, "<p>a</p>" for
    // a.html, and the typed argument is not used.
    void expectFile(const std::string &name, const std::string &typed, bool saved) {
        EXPECT_EQ(ReadFileBytes(dir / ("it/" + name)),
                  saved ? "\xEF\xBB\xBF" + typed + "\n" : "<p>" + name.substr(0, 1) + "</p>\n")
            << name;
    }
};

TEST_P(UnsavedEditors, ClosingATabAsksForThatTabOnly) {
    const auto &c = GetParam();
    type(1, "<p>typed a</p>");
    // Tab 2 has typed text too, but it is not being closed: the question must not name it, and its
    // file must stay as it was.
    type(2, "<p>typed b</p>");
    dialogs.answers = {c.answer};
    window.TabItem1DblClick(tab(1));
    expectAsked("Save the changes to file [a.html] before closing it?");
    EXPECT_EQ(isOpen("a.html"), !c.closes);
    EXPECT_TRUE(isOpen("b.html"));
    expectFile("a.html", "<p>typed a</p>", c.saves);
    expectFile("b.html", "<p>typed b</p>", false);
    if (!c.closes) {
        // After Cancel the typed text has to be in the editor still, not just the tab.
        EXPECT_EQ(textEditor(1)->MemoCode->Text(), "<p>typed a</p>");
    }
}

TEST_P(UnsavedEditors, ClosingTheProjectAsksOnceForTheTabsAndTheProject) {
    const auto &c = GetParam();
    type(1, "<p>typed a</p>");
    type(3, "<p>typed c</p>");
    dialogs.queryAnswers.push_back(std::vector<std::string>{"renamed"});
    // With the rename the project has unsaved changes as well, so one question names both it and
    // the files.
    window.btnChangeTemplateNameClick();
    dialogs.answers = {c.answer};
    EXPECT_EQ(window.closeProject(), c.closes);
    expectAsked("Save the changes to project [Shop] and to files [a.html], [c.html] before closing them?");
    // Only the Welcome tab is left after a close; after Cancel all four are.
    EXPECT_EQ(window.tabs().size(), c.closes ? 1u : 4u);
    expectFile("a.html", "<p>typed a</p>", c.saves);
    // b.html has no typed text, so it is missing from the question and is not rewritten even when
    // the answer is Save.
    expectFile("b.html", "", false);
    expectFile("c.html", "<p>typed c</p>", c.saves);
    EXPECT_EQ(files.writes.size(), c.saves ? 1u : 0u);
    EXPECT_EQ(window.lblProjectName, c.closes ? "" : "Shop");
}

TEST_P(UnsavedEditors, ClosingTheWindowAsksForTheTabs) {
    const auto &c = GetParam();
    type(2, "<p>typed b</p>");
    dialogs.answers = {c.answer};
    EXPECT_EQ(window.FormCloseQuery(), c.closes);
    expectAsked("Save the changes to file [b.html] before closing it?");
    expectFile("b.html", "<p>typed b</p>", c.saves);
    // The project itself has no changes here, so Save writes the editor's file and leaves the
    // project file alone.
    EXPECT_TRUE(files.writes.empty());
}

INSTANTIATE_TEST_SUITE_P(Answers, UnsavedEditors,
                         ::testing::Values(UnsavedEditorCase{"Save", mrYes, true, true},
                                           UnsavedEditorCase{"Discard", mrNo, true, false},
                                           UnsavedEditorCase{"Cancel", mrCancel, false, false}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(UnsavedEditors, TabsWithoutTypedChangesCloseWithoutAQuestion) {
    // A file the editor would write with other bytes (no byte-order mark) is no typed change.
    ASSERT_TRUE(textEditor(1)->sbSaveEnabled);
    window.TabItem1DblClick(tab(1));
    EXPECT_FALSE(isOpen("a.html"));
    EXPECT_TRUE(window.FormCloseQuery());
    // Typed, then saved: nothing left to ask about.
    type(1, "<p>typed b</p>");
    // Closing a.html moved the others up, so tab 1 is b.html now.
    textEditor(1)->SaveExecute();
    // Answers the plain question, which is the only one expected, since no unsaved text is left.
    dialogs.answers = {mrOk};
    EXPECT_TRUE(window.closeProject());
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_EQ(dialogs.messages[0].text, "Do you really want to close current project?");
}

} // namespace
} // namespace qn::test
