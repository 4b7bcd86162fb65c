/*
 * Checks how a project folder on disk becomes a tree: which folders load at once, which wait
 * behind a placeholder, and that each file node shows the SHA-256 digest of its own content. The
 * fixtures fill a real temporary folder, load it into a TTreeViewEx and find nodes again by their
 * text or path. The project path callback is one static shared by all trees, so it is set before
 * each fixture test and cleared after it. Path mapping, expansion events, the comparison of local
 * and cloud digests and change notices are tested on their own, partly without any folder.
 */
#include "Fakes.h"

#include "platform/files/Digests.h"
#include "workspace/uFileTreeView.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <system_error>
#include <thread>

namespace qn::test {
namespace {

// The digest of the text "abc", written out so that one test compares with a fixed value and not
// with the same hash function the program may use.
const char *const kAbcSha256 = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

// The first three fields go into the functions; the last three are the results expected from them.
struct PathCase {
    const char *base;
    const char *templ;
    const char *file;
    const char *relative;
    const char *remoteFile;
    const char *remotePath;
};

// GoogleTest finds this overload by the argument's type and prints the file name for a failing
// case instead of raw bytes.
void PrintTo(const PathCase &c, std::ostream *os) { *os << c.file; }

class FilePathUtilsCases : public ::testing::TestWithParam<PathCase> {};

// In the first case the project folder is taken off, leaving "/it/index.html"; the cloud name puts
// "/@web/custom_template/shop" before it, and the cloud path is that name cut after its last
// slash.
TEST_P(FilePathUtilsCases, MapsLocalNamesToRelativeAndCloudNames) {
    const auto &c = GetParam();
    EXPECT_EQ(TFilePathUtils::local_filename2local_RelativeFileName(c.base, c.file), c.relative);
    EXPECT_EQ(TFilePathUtils::local_filename2remote_filename(c.base, c.templ, c.file), c.remoteFile);
    EXPECT_EQ(TFilePathUtils::local_filename2remote_path(c.base, c.templ, c.file), c.remotePath);
}

// A base with a closing slash gives the same names as one without. A file outside the project
// keeps its whole local path as its relative name, and that path is then hung below the template.
INSTANTIATE_TEST_SUITE_P(
    Paths, FilePathUtilsCases,
    ::testing::Values(PathCase{"/home/ann/site", "shop", "/home/ann/site/it/index.html", "/it/index.html",
                               "/@web/custom_template/shop/it/index.html", "/@web/custom_template/shop/it/"},
                      PathCase{"/home/ann/site", "shop", "/home/ann/site/it/img/logo.png", "/it/img/logo.png",
                               "/@web/custom_template/shop/it/img/logo.png", "/@web/custom_template/shop/it/img/"},
                      // The project folder's name recurs below it: only the leading one is taken off.
                      PathCase{"/site", "shop", "/site/it/site/a.html", "/it/site/a.html",
                               "/@web/custom_template/shop/it/site/a.html", "/@web/custom_template/shop/it/site/"},
                      PathCase{"/home/ann/site/", "shop", "/home/ann/site/it/a.html", "/it/a.html",
                               "/@web/custom_template/shop/it/a.html", "/@web/custom_template/shop/it/"},
                      // A sibling folder that merely starts with the same letters is not inside the project.
                      PathCase{"/home/ann/site", "shop", "/home/ann/site2/a.html", "/home/ann/site2/a.html",
                               "/@web/custom_template/shop/home/ann/site2/a.html",
                               "/@web/custom_template/shop/home/ann/site2/"},
                      // One pass over "//": three slashes in a row keep two.
                      PathCase{"/home/ann/site", "", "/home/ann/site/it/index.html", "/it/index.html",
                               "/@web/custom_template//it/index.html", "/@web/custom_template//it/"}),
    [](const auto &info) { return "case" + std::to_string(info.index); });

class FileTreeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        TFileTvHelper::CurrentProjectLocalPath = [this] { return dir.path(); };
    }
    // The callback captures this fixture; left in place, it would point at a destroyed object in
    // the next test.
    void TearDown() override { TFileTvHelper::CurrentProjectLocalPath = nullptr; }
    // An empty `base` loads every top-level folder. `full` reads the whole depth at once instead
    // of leaving subfolders for their first expansion.
    void load(const std::string &base, bool full = false) {
        TFileTvHelper::LoadDircetory(dir.path(), base, tv, "popDirectory", "popFile", dir.path(), nullptr, full);
    }
    // Direct children only, in tree order, so that a comparison also checks the sorting.
    static std::vector<std::string> texts(TTreeViewItem *n) {
        std::vector<std::string> out;
        for (int i = 0; i < n->Count(); ++i)
            out.push_back(n->Items(i)->Text);
        return out;
    }
    // Gives null when no child has this text. Chained look-ups count on folders that the test
    // itself has made.
    static TTreeViewItem *child(TTreeViewItem *n, const std::string &text) {
        for (int i = 0; i < n->Count(); ++i)
            if (n->Items(i)->Text == text)
                return n->Items(i);
        return nullptr;
    }
    // Loads "it" in a process that can start no thread; 0 when every file of the folder got the
    // digest of its content ("content <n>").
    int loadWithoutNewThreads(int count) {
        // A thread stack no longer fits in what is left of the address space.
        long pages = 0;
        // The first number in statm is the size of the address space in pages. With 5,000 pages of
        // 4,096 bytes the limit becomes 20,480,000 plus 4 MiB, that is 24,674,304 bytes: room for
        // the load itself, but not for a usual thread stack.
        std::ifstream("/proc/self/statm") >> pages;
        const rlim_t limit = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (4u << 20);
        // The hard limit falls together with the soft one, and an ordinary process cannot raise it
        // again. This must therefore run in a process that ends afterwards.
        const rlimit rl{limit, limit};
        if (setrlimit(RLIMIT_AS, &rl) != 0)
            return 3;
        try {
            // A trial thread shows that the limit works. Without it the test could pass while the
            // load still used threads.
            std::thread([] {}).join();
            return 4; // threads can still be made: the limit did not take
        } catch (const std::system_error &) {
        }
        // From here on a result of 1 means a missing node or a wrong digest, while 3 and 4 mean
        // that the conditions for the test were not reached.
        load("it");
        auto *it = child(tv.Items(0), "it");
        if (!it || it->Count() != count)
            return 1;
        for (int i = 0; i < count; ++i)
            if (dynamic_cast<TTreeViewItemEx *>(it->Items(i))->localContentSha256() !=
                Sha256Hex("content " + std::to_string(i)))
                return 1;
        return 0;
    }
    TempDir dir;
    TTreeViewEx tv;
};

TEST_F(FileTreeTest, EmptyProjectFolderGivesOnlyTheExpandedRoot) {
    load("it");
    ASSERT_EQ(tv.Count(), 1);
    auto *root = tv.Items(0);
    EXPECT_EQ(root->Text, "/");
    // Tags tell the nodes apart: 1 on the root, 0 on the "Loading..." placeholder and 2 on a file.
    EXPECT_EQ(root->Tag, 1);
    EXPECT_EQ(root->TagString, "");
    EXPECT_EQ(root->Count(), 0);
    EXPECT_TRUE(root->IsExpanded());
}

TEST_F(FileTreeTest, OnlyTheBaseLanguageFolderIsEnabledBoldAndLoaded) {
    dir.write("assets/a.css");
    dir.write("it/sub/deep.html");
    dir.write("it/index.html", "abc");
    dir.write("project.qnprj");
    load("it");
    auto *root = tv.Items(0);
    EXPECT_EQ(texts(root), (std::vector<std::string>{"assets", "it", "project.qnprj"}));
    auto *assets = child(root, "assets");
    // The other folder is listed but closed to the user, and it gets no placeholder although it
    // holds a file.
    EXPECT_FALSE(assets->Enabled);
    EXPECT_FALSE(assets->Bold);
    EXPECT_EQ(assets->Count(), 0);
    auto *it = child(root, "it");
    EXPECT_TRUE(it->Enabled);
    EXPECT_TRUE(it->Bold);
    // A folder's path ends in a slash; a file's does not.
    EXPECT_EQ(it->TagString, dir / "it/");
    // By name alone "index.html" would come before "sub", so this order shows that folders are
    // listed ahead of files.
    EXPECT_EQ(texts(it), (std::vector<std::string>{"sub", "index.html"}));
    auto *sub = child(it, "sub");
    // The subfolder has not been read yet. The placeholder gives it a child, so that it can be
    // expanded and then loaded.
    EXPECT_EQ(texts(sub), std::vector<std::string>{"Loading..."});
    EXPECT_EQ(sub->Items(0)->Tag, 0);
    auto *index = dynamic_cast<TTreeViewItemEx *>(child(it, "index.html"));
    ASSERT_NE(index, nullptr);
    EXPECT_EQ(index->Tag, 2);
    EXPECT_EQ(index->ImageIndex, 6);
    EXPECT_EQ(index->PopupMenu, "popFile");
    EXPECT_EQ(index->localContentSha256(), kAbcSha256);
    EXPECT_EQ(index->local_base_path(), dir.path());
    // The relative name starts with a slash and includes the language folder.
    EXPECT_EQ(index->local_realtive_filename(), "/it/index.html");
    // Files directly in the project folder are shown but cannot be used, even when the base
    // language is loaded.
    auto *prj = child(root, "project.qnprj");
    EXPECT_FALSE(prj->Enabled);
}

TEST_F(FileTreeTest, EmptyBaseLanguageLoadsEveryTopLevelFolder) {
    dir.write("assets/a.css");
    dir.write("it/index.html");
    // No base language: both folders are now enabled and read, each with its single file.
    load("");
    for (auto *n : {child(tv.Items(0), "assets"), child(tv.Items(0), "it")}) {
        EXPECT_TRUE(n->Enabled);
        EXPECT_TRUE(n->Bold);
        EXPECT_EQ(n->Count(), 1);
    }
}

// A folder with many files has its digests computed on several threads; each file keeps its own.
TEST_F(FileTreeTest, EveryFileOfALargeFolderGetsTheDigestOfItsOwnContent) {
    const int count = 48;
    // Starting at 100 keeps all the numbers three digits long, so name order equals number order
    // and node i holds "content i". Counting from 0 would sort f10 ahead of f2.
    for (int i = 0; i < count; ++i)
        dir.write("it/f" + std::to_string(100 + i) + ".html", "content " + std::to_string(i));
    load("it");
    auto *it = child(tv.Items(0), "it");
    ASSERT_EQ(it->Count(), count);
    for (int i = 0; i < count; ++i) {
        auto *node = dynamic_cast<TTreeViewItemEx *>(it->Items(i));
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->Text, "f" + std::to_string(100 + i) + ".html");
        EXPECT_EQ(node->localContentSha256(), Sha256Hex("content " + std::to_string(i))) << node->Text;
    }
}

// Where the process cannot start one more thread (its address space or thread quota is used
// up), the calling thread computes every digest itself instead of ending the program.
TEST_F(FileTreeTest, DigestsAreComputedEvenWhenNoThreadCanBeStarted) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's own reservations do not fit under an address space limit";
#endif
    const int count = 16;
    for (int i = 0; i < count; ++i)
        dir.write("it/f" + std::to_string(100 + i) + ".html", "content " + std::to_string(i));
    // In this style the child process starts the test program afresh and runs this test up to the
    // check below, instead of going on from a copy of a process that may already have threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The address limit thus ends with the child. _Exit hands over the result as the exit status
    // without running exit handlers, which might need memory the limit no longer allows.
    EXPECT_EXIT(std::_Exit(loadWithoutNewThreads(count)), ::testing::ExitedWithCode(0), "");
}

// Every file node below `node`, with the digest it shows, by path.
void fileDigests(TTreeViewItem *node, std::map<std::string, std::string> &out) {
    for (int i = 0; i < node->Count(); ++i) {
        // The cast gives null for plain items, which are passed over, but the walk still goes
        // below them. Folders are skipped by their tag.
        auto *n = dynamic_cast<TTreeViewItemEx *>(node->Items(i));
        if (n && n->Tag == 2)
            out[n->TagString] = n->localContentSha256();
        fileDigests(node->Items(i), out);
    }
}

// Folders at several depths, each file's content naming it: a digest that lands in the wrong node
// or a file hashed for the wrong folder shows as a mismatch.
class FileTreeManyFoldersTest : public FileTreeTest {
  protected:
    void SetUp() override {
        FileTreeTest::SetUp();
        // File counts differ between folders, so a digest list shifted by one folder cannot match
        // by luck: a2/b3 gets 3 + 13 % 9 = 7 files and a1/b4 gets 3 + 9 % 9 = 3.
        for (int a = 0; a < 4; ++a) {
            const auto folder = "it/a" + std::to_string(a);
            for (int b = 0; b < 5; ++b)
                for (int f = 0; f < 3 + (a * 5 + b) % 9; ++f) {
                    add(folder + "/b" + std::to_string(b) + "/f" + std::to_string(f) + ".html");
                    // Once per outer folder, so that files also lie beside subfolders. For a2 the
                    // count is 3 + 10 % 9 = 4, hence own0 to own3.
                    if (b == 0)
                        add(folder + "/own" + std::to_string(f));
                }
        }
        add("project.qnprj");
    }
    // The file's content is its own relative path, so no two digests are alike. The map uses the
    // full path, which is also what a file node carries.
    void add(const std::string &rel) {
        dir.write(rel, rel);
        expected[dir / rel] = Sha256Hex(rel);
    }
    std::map<std::string, std::string> expected;
};

TEST_F(FileTreeManyFoldersTest, FullReloadPutsEachDigestInItsOwnNode) {
    // Both bases must show the same set: all folders lie under "it", and the project file in the
    // root is hashed either way.
    for (const char *base : {"it", ""}) {
        load(base, true);
        std::map<std::string, std::string> shown;
        fileDigests(tv.Items(0), shown);
        EXPECT_EQ(shown, expected) << "base language \"" << base << "\"";
        auto *b3 = child(child(child(tv.Items(0), "it"), "a2"), "b3");
        ASSERT_NE(b3, nullptr);
        EXPECT_EQ(texts(b3).front(), "f0.html");
        EXPECT_EQ(texts(child(child(tv.Items(0), "it"), "a2")),
                  (std::vector<std::string>{"b0", "b1", "b2", "b3", "b4", "own0", "own1", "own2", "own3"}));
    }
}

TEST_F(FileTreeManyFoldersTest, LazyExpansionHashesTheExpandedFolderOnly) {
    load("it");
    auto *a1 = dynamic_cast<TTreeViewItemEx *>(child(child(tv.Items(0), "it"), "a1"));
    ASSERT_NE(a1, nullptr);
    // The order matters: b4 becomes a node only when a1 is expanded, and its files only when b4 is
    // expanded in turn.
    a1->SetIsExpanded(true);
    auto *b4 = child(a1, "b4");
    b4->SetIsExpanded(true);
    std::map<std::string, std::string> shown;
    fileDigests(tv.Items(0), shown);
    std::map<std::string, std::string> wanted;
    // Wanted are the project file, the 8 own files of a1 and the 3 files of b4, 12 digests in all.
    // A search with rfind from position 0 tests for a prefix.
    for (const auto &[path, digest] : expected)
        if (path == dir / "project.qnprj" || path.rfind(dir / "it/a1/own", 0) == 0 ||
            path.rfind(dir / "it/a1/b4/", 0) == 0)
            wanted[path] = digest;
    EXPECT_EQ(shown, wanted);
    // A sibling that was not expanded still has only its placeholder, so nothing in it was read.
    EXPECT_EQ(texts(child(a1, "b0")), std::vector<std::string>{"Loading..."});
}

// The window reloads one folder by calling the helpers directly.
TEST_F(FileTreeManyFoldersTest, ReloadingOneFolderFullyHashesEverythingBelowIt) {
    load("it");
    auto *a3 = child(child(tv.Items(0), "it"), "a3");
    // Empties the node, placeholder included, before it is filled again: folders first and then
    // files, the order a loaded tree has.
    a3->DeleteChildren();
    TFileTvHelper::GetRecurseDir(dir.path(), "popDirectory", "popFile", a3, nullptr, true);
    TFileTvHelper::GetFiles(dir.path(), "popFile", a3, true, nullptr);
    std::map<std::string, std::string> shown;
    fileDigests(a3, shown);
    std::map<std::string, std::string> wanted;
    for (const auto &[path, digest] : expected)
        if (path.rfind(dir / "it/a3/", 0) == 0)
            wanted[path] = digest;
    EXPECT_EQ(shown, wanted);
}

// A window's decorating callback may look at what the node shows: the digest is in place when
// the node is handed over.
TEST_F(FileTreeManyFoldersTest, TheCallbackSeesEachFileWithItsDigest) {
    std::map<std::string, std::string> seen;
    TFileTvHelper::LoadDircetory(
        dir.path(), "", tv, "popDirectory", "popFile", dir.path(),
        [&](TTreeViewItemEx *&node) {
            // Folders may be handed over too, so only file nodes are noted.
            if (node->Tag == 2)
                seen[node->TagString] = node->localContentSha256();
        },
        true);
    expected.erase(dir / "project.qnprj"); // the root's own files pass no callback
    EXPECT_EQ(seen, expected);
}

// Two windows load their trees at once; each tree gets its own files' digests.
TEST_F(FileTreeManyFoldersTest, TreesLoadedOnTwoThreadsAtOnceStayApart) {
    // The shared project path keeps pointing at the fixture's folder, so this second tree has to
    // get its files from the arguments alone.
    TempDir other;
    for (int f = 0; f < 40; ++f)
        other.write("it/x/g" + std::to_string(f), "other" + std::to_string(f));
    TTreeViewEx otherTree;
    std::thread second([&] {
        // Several rounds on each side make it likely that the two loads really overlap.
        for (int round = 0; round < 3; ++round)
            TFileTvHelper::LoadDircetory(other.path(), "it", otherTree, "", "", other.path(), nullptr, true);
    });
    for (int round = 0; round < 3; ++round)
        load("it", true);
    // Both trees are read only after the join, when no thread changes them any more.
    second.join();
    std::map<std::string, std::string> shown;
    fileDigests(tv.Items(0), shown);
    EXPECT_EQ(shown, expected);
    std::map<std::string, std::string> otherShown;
    fileDigests(otherTree.Items(0), otherShown);
    ASSERT_EQ(otherShown.size(), 40u);
    for (int f = 0; f < 40; ++f)
        EXPECT_EQ(otherShown[other / ("it/x/g" + std::to_string(f))], Sha256Hex("other" + std::to_string(f)));
}

// A file that cannot be read ends the load there: the nodes made before it stay, none follow.
TEST_F(FileTreeTest, AnUnreadableFileEndsTheLoadAtItsNode) {
    // With the link below, the folder lists a, b, c and d in that order, so the failure falls in
    // the middle.
    for (const char *name : {"a.html", "b.html", "d.html"})
        dir.write(std::string("it/") + name, name);
    dir.write("it/z/inner.html");
    // Reading this file fails even for the superuser: nothing is mapped at its offset 0.
    std::filesystem::create_symlink("/proc/self/mem", dir / "it/c.html");
    EXPECT_THROW(load("it", true), Exception);
    auto *it = child(tv.Items(0), "it");
    ASSERT_NE(it, nullptr);
    // The subfolder comes first, then the files up to the one that failed. Its node was already
    // made and stays, with an empty digest; d.html is absent.
    EXPECT_EQ(texts(it), (std::vector<std::string>{"z", "a.html", "b.html", "c.html"}));
    EXPECT_EQ(dynamic_cast<TTreeViewItemEx *>(child(it, "b.html"))->localContentSha256(), Sha256Hex("b.html"));
    EXPECT_EQ(dynamic_cast<TTreeViewItemEx *>(child(it, "c.html"))->localContentSha256(), "");
}

TEST_F(FileTreeTest, BaseLanguageMatchesIgnoringCase) {
    dir.write("IT/index.html");
    load("it");
    // The node keeps the spelling found on disk, although the language was given in lower case.
    auto *it = child(tv.Items(0), "IT");
    ASSERT_NE(it, nullptr);
    EXPECT_TRUE(it->Enabled);
    EXPECT_EQ(texts(it), std::vector<std::string>{"index.html"});
}

TEST_F(FileTreeTest, ListingIsOrdinalSoUpperCaseComesFirst) {
    dir.write("it/a.html");
    dir.write("it/B.html");
    load("it");
    // Names compare by character code: "B" is 66 and "a" is 97.
    EXPECT_EQ(texts(child(tv.Items(0), "it")), (std::vector<std::string>{"B.html", "a.html"}));
}

TEST_F(FileTreeTest, ExpandingAFolderReplacesThePlaceholderOnce) {
    dir.write("it/sub/inner/x.html");
    dir.write("it/sub/page.html");
    load("it");
    auto *sub = dynamic_cast<TTreeViewItemEx *>(child(child(tv.Items(0), "it"), "sub"));
    ASSERT_NE(sub, nullptr);
    EXPECT_FALSE(sub->populated);
    sub->SetIsExpanded(true);
    EXPECT_TRUE(sub->populated);
    EXPECT_EQ(texts(sub), (std::vector<std::string>{"inner", "page.html"}));
    EXPECT_EQ(texts(sub->Items(0)), std::vector<std::string>{"Loading..."});
    // Lazily loaded files carry no context menu.
    EXPECT_EQ(sub->Items(1)->PopupMenu, "");
    // Opening the folder again must not load it a second time; the count stays at 2 and does not
    // grow to 4.
    sub->SetIsExpanded(false);
    sub->SetIsExpanded(true);
    EXPECT_EQ(sub->Count(), 2);
}

TEST_F(FileTreeTest, FullReloadLeavesALinkedFolderForItsFirstExpansion) {
    dir.write("it/sub/page.html");
    // The link leads back to its own ancestor, so a full load that followed it would find the same
    // folders again and again.
    std::filesystem::create_directory_symlink(dir / "it", dir / "it/sub/loop");
    load("", true);
    auto *sub = child(child(tv.Items(0), "it"), "sub");
    auto *loop = child(sub, "loop");
    ASSERT_NE(loop, nullptr);
    EXPECT_EQ(texts(loop), std::vector<std::string>{"Loading..."});
}

TEST_F(FileTreeTest, ExpansionEventsFollowTheStateAndTheTreeEnabledFlag) {
    TTreeViewItemEx node(&tv);
    std::vector<std::string> events;
    node.OnChangeExpanded = [&](TTreeViewItem *) { events.push_back("expanded"); };
    node.OnChangeCollapsed = [&](TTreeViewItem *) { events.push_back("collapsed"); };
    node.SetIsExpanded(true);
    // Setting the state it already has raises no event.
    node.SetIsExpanded(true);
    node.SetIsExpanded(false);
    tv.Enabled = false;
    // While the tree is disabled, even opening a node calls the collapsed handler, which gives the
    // second "collapsed" in the list.
    node.SetIsExpanded(true);
    EXPECT_EQ(events, (std::vector<std::string>{"expanded", "collapsed", "collapsed"}));
}

// The helper needs the extended node type; a plain item is refused with this exact message.
TEST_F(FileTreeTest, ExpandNodeRejectsAPlainItem) {
    TTreeViewItem plain(&tv);
    try {
        TFileTvHelper::expandNode(&plain);
        FAIL();
    } catch (const Exception &e) {
        EXPECT_STREQ(e.what(), "typeCast Error on TTreeViewItemEx");
    }
}

TEST(TreeViewItemExTest, DigestsCompareLowerCasedAndMissingFilesTakeTheCloudDigest) {
    TTreeViewEx tv;
    TTreeViewItemEx missing(&tv);
    missing.setLocal_full_filename("/no/such/file");
    // A file that does not exist gives an empty digest and no exception, unlike one that exists
    // but cannot be read.
    EXPECT_EQ(missing.localContentSha256(), "");
    missing.setCloudContentSha256("ABCDEF");
    EXPECT_EQ(missing.cloudContentSha256(), "abcdef");
    // Without a local file the cloud's digest is shown as the local one too, so the node does not
    // count as changed.
    EXPECT_EQ(missing.localContentSha256(), "abcdef");
    EXPECT_FALSE(missing.localModified());

    TTreeViewItemEx node(&tv);
    node.setLocalContentSha256("abc1");
    // Both sides are lower-cased, so a difference in case alone is no change.
    node.setCloudContentSha256("ABC1");
    EXPECT_FALSE(node.localModified());
    node.setLocalContentSha256("ffff");
    EXPECT_TRUE(node.localModified());
    EXPECT_EQ(node.nodeType(), TNodeType::tvFile);
    node.setNodeType(TNodeType::tvDir);
    // A folder starts unpopulated, so its first expansion will load it.
    EXPECT_FALSE(node.populated);
}

TEST(TreeViewChangesTest, AViewIsToldWhichParentsChanged) {
    TTreeViewEx tv;
    auto *a = new TTreeViewItemEx(&tv);
    a->SetParent(nullptr);
    // Taking the changes also clears them, so the next call reports only what happens from here
    // on.
    tv.TakeChanges();
    auto *b = new TTreeViewItem(&tv);
    b->SetParent(a);
    auto *c = new TTreeViewItem(&tv);
    c->SetParent(b);
    auto changes = tv.TakeChanges();
    // b's own change is covered by its ancestor's.
    EXPECT_EQ(changes.parents, std::vector<TTreeViewItem *>{a});
    // The selected node lies two levels below `a`, so removing a's children takes it away as well.
    // The selection must then be reported as changed and be null, not left pointing at a removed
    // node.
    tv.SetSelected(c);
    a->DeleteChildren();
    changes = tv.TakeChanges();
    EXPECT_TRUE(changes.selection);
    EXPECT_EQ(tv.Selected(), nullptr);
}

} // namespace
} // namespace qn::test
