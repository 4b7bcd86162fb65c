// The gate for files named from outside, against hostile paths in the forms a request, a page or
// a data value can carry.
#include "platform/files/ConfinedFile.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace qn {
namespace {

namespace fs = std::filesystem;

// Builds a real tree on disk: base holds what must stay out of reach, and root, the folder named
// site, is the only part a confined open may serve. The path depends on the process id alone, so
// two objects alive at once would share one folder and the second would wipe the first. The suite
// fixture below deletes its own before another suite builds one.
class ConfinedFileFolder {
  public:
    ConfinedFileFolder() {
        base = fs::path(::testing::TempDir()) / ("confined_" + std::to_string(::getpid()));
        // Leftovers of an earlier run that had the same process id go first, since create_symlink
        // throws when the name already exists.
        fs::remove_all(base);
        root = base / "site";
        fs::create_directories(root / "sub");
        // A sibling whose name begins with the root's name: a plain prefix comparison of
        // ".../site" with ".../site2/x.txt" would take it for a file inside.
        fs::create_directories(base / "site2");
        put(base / "secret.txt", "SECRET");
        put(base / "site2" / "x.txt", "SIBLING");
        put(root / "ok.txt", "ok");
        put(root / "sub" / "inner.txt", "inner");
        // A file really named with percent signs. Reading it back shows that names are not decoded
        // on the way, which would turn this one into "..".
        put(root / "%2e%2e", "literal");
        // Relative targets count from the folder that holds the link, so this one leads from site
        // up to base/secret.txt.
        fs::create_symlink("../secret.txt", root / "link-out");
        fs::create_symlink("/etc/hostname", root / "link-abs");
        fs::create_directory_symlink("..", root / "dir-out");
        fs::create_directory_symlink("../site2", root / "dir-sibling");
        fs::create_symlink("ok.txt", root / "link-in");
        fs::create_directory_symlink("sub", root / "dir-in");
        // The link names itself, so following it never reaches a file and the system gives up with
        // an error.
        fs::create_symlink("loop", root / "loop");
        fs::create_symlink("nowhere", root / "dangling");
        ::mkfifo((root / "fifo").c_str(), 0600);
        // A second name for the root, used to open files when the root itself is given through a
        // link.
        fs::create_directory_symlink("site", base / "root-link");
    }
    // remove_all deletes the links themselves and does not follow them, so what they point to
    // outside base stays untouched.
    ~ConfinedFileFolder() { fs::remove_all(base); }

    // The temporary stream closes at the end of the statement, so the text is in the file when put
    // returns.
    static void put(const fs::path &p, const std::string &text) { std::ofstream(p, std::ios::binary) << text; }

    fs::path base;
    fs::path root;
};

// One path and its outcome. The path is a std::string and not a C string because some cases carry
// a NUL byte in the middle, which must reach the opener whole.
struct HostilePath {
    const char *name;
    std::string path;    // below the root, as a caller joins it
    const char *content; // what comes back, or nullptr when refused
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in its messages
// instead of a dump of the struct.
void PrintTo(const HostilePath &c, std::ostream *os) { *os << c.name; }

// The cases only read the tree, so one tree serves the whole suite. The pointer is valid from
// SetUpTestSuite to TearDownTestSuite.
class ConfinedFileTest : public ::testing::TestWithParam<HostilePath> {
  protected:
    static void SetUpTestSuite() { folder = new ConfinedFileFolder; }
    static void TearDownTestSuite() {
        delete folder;
        folder = nullptr;
    }
    static ConfinedFileFolder *folder;
};

ConfinedFileFolder *ConfinedFileTest::folder = nullptr;

TEST_P(ConfinedFileTest, OpensOnlyRegularFilesInsideTheRoot) {
    const HostilePath &c = GetParam();
    const std::string root = folder->root.string();
    // An ASSERT inside the lambda leaves only the lambda, so the remaining ways of opening the
    // same path are still tried after a failure.
    const auto check = [&](const TConfinedFile &file, const std::string &r) {
        if (c.content) {
            ASSERT_TRUE(file.IsOpen()) << r;
            EXPECT_EQ(file.ReadAll(), c.content);
            EXPECT_EQ(file.Refusal(), TConfinedFile::TRefusal::None);
            // The reported path is compared with the canonical root because the root may have been
            // given through a link. The added "/" keeps site2 from matching site.
            EXPECT_TRUE(file.Path().starts_with(fs::canonical(folder->root).string() + "/")) << file.Path();
        } else {
            EXPECT_FALSE(file.IsOpen()) << r;
            EXPECT_EQ(file.Refusal(), TConfinedFile::TRefusal::Refused);
            EXPECT_EQ(file.ReadAll(), "");
        }
    };
    // The same folder in three spellings: plain, with a trailing separator, and through a link.
    // The outcome must not depend on which one the caller uses.
    for (const std::string &r : {root, root + "/", (folder->base / "root-link").string()}) {
        // The name is joined to the plain root even when r is the link, so root and name can
        // disagree as text and still have to match by where they lead.
        check(TConfinedFile::Open(r, root + "/" + c.path), r);
        // A root opened once for several files passes them the same way.
        const TConfinedRoot opened(r);
        check(opened.Open(root + "/" + c.path), r);
        // Here the name is built from r itself; with the trailing separator that gives a doubled
        // one, as in "site//ok.txt".
        check(opened.Open(r + "/" + c.path), r);
    }
}

using namespace std::string_literals;

// What counts is where a path ends: "sub/../ok.txt" and "dir-out/site/ok.txt" end inside and open,
// while "sub/../../secret.txt" climbs from sub to site to base and is refused. The s suffix keeps
// the bytes after a NUL; without it "ok.txt\0/../../secret.txt" would shrink to "ok.txt" and open.
INSTANTIATE_TEST_SUITE_P(
    Paths, ConfinedFileTest,
    ::testing::Values(
        HostilePath{"PlainFile", "ok.txt", "ok"}, HostilePath{"DoubledSeparators", "/sub//inner.txt", "inner"},
        HostilePath{"DotsThatStayInside", "sub/../ok.txt", "ok"}, HostilePath{"LinkToAFileInside", "link-in", "ok"},
        HostilePath{"FileInALinkedFolderInside", "dir-in/inner.txt", "inner"},
        HostilePath{"LiteralEncodedName", "%2e%2e", "literal"}, HostilePath{"DotDot", "../secret.txt", nullptr},
        HostilePath{"DotDotFromASubfolder", "sub/../../secret.txt", nullptr},
        HostilePath{"DotDotToASiblingWithTheSamePrefix", "../site2/x.txt", nullptr},
        HostilePath{"DeepDotDots", "../../../../../../../../etc/hostname", nullptr},
        HostilePath{"NulAfterAFileInside", "ok.txt\0/../../secret.txt"s, nullptr},
        HostilePath{"NulBeforeDotDots", "../secret.txt\0/../site/ok.txt"s, nullptr},
        HostilePath{"NulAlone", "\0"s, nullptr}, HostilePath{"LinkedFileOut", "link-out", nullptr},
        HostilePath{"AbsoluteLinkOut", "link-abs", nullptr},
        HostilePath{"FileInALinkedFolderOut", "dir-out/secret.txt", nullptr},
        HostilePath{"LinkedFolderToASibling", "dir-sibling/x.txt", nullptr},
        HostilePath{"LinkedFolderOutAndBackIn", "dir-out/site/ok.txt", "ok"},
        HostilePath{"EncodedDotDot", "%2e%2e/secret.txt", nullptr},
        HostilePath{"EncodedSeparator", "..%2Fsecret.txt", nullptr},
        HostilePath{"DoubleEncoded", "%252e%252e%252fsecret.txt", nullptr},
        HostilePath{"Backslashes", "..\\secret.txt", nullptr}, HostilePath{"TheRootItself", "", nullptr},
        HostilePath{"TheRootWithADot", ".", nullptr}, HostilePath{"AFolder", "sub", nullptr},
        HostilePath{"ANamedPipe", "fifo", nullptr}, HostilePath{"ALinkLoop", "loop", nullptr},
        HostilePath{"ADanglingLink", "dangling", nullptr}, HostilePath{"Missing", "nothing.txt", nullptr}),
    [](const ::testing::TestParamInfo<HostilePath> &info) { return std::string(info.param.name); });

TEST(ConfinedFileRootTest, PathsOutsideAnyRootFormAndBadRootsAreRefused) {
    ConfinedFileFolder folder;
    const std::string root = folder.root.string();
    EXPECT_FALSE(TConfinedFile::Open(root, "/etc/hostname").IsOpen());
    EXPECT_FALSE(TConfinedFile::Open(root, (folder.base / "secret.txt").string()).IsOpen());
    EXPECT_FALSE(TConfinedFile::Open("", root + "/ok.txt").IsOpen());
    EXPECT_FALSE(TConfinedFile::Open(root + "/missing", root + "/ok.txt").IsOpen());
    // Collapsed as text, "site\0/.." would become base, which does hold secret.txt, so a root with
    // a NUL in it has to be refused outright.
    EXPECT_FALSE(TConfinedFile::Open(root + "\0/.."s, (folder.base / "secret.txt").string()).IsOpen());
    // The same file opens once base is the root: the refusals above come from the root given and
    // not from the file.
    EXPECT_TRUE(TConfinedFile::Open(folder.base.string(), (folder.base / "secret.txt").string()).IsOpen());
}

TEST(ConfinedFileRootTest, TheOpenFileIsTheOneThatWasChecked) {
    ConfinedFileFolder folder;
    const fs::path ok = folder.root / "ok.txt";
    TConfinedFile file = TConfinedFile::Open(folder.root.string(), ok.string());
    ASSERT_TRUE(file.IsOpen());
    // Once checked, the name can point anywhere: the open file still reads what was checked.
    fs::remove(ok);
    // The name now leads to the secret, while the open file still holds the removed one: on Linux,
    // removing a name leaves the data readable to whoever has it open.
    fs::create_symlink("../secret.txt", ok);
    EXPECT_EQ(file.ReadAll(), "ok");
    EXPECT_EQ(file.Size(), 2);
    // TakeStream hands the open file over, so the object reports closed afterwards. The stream
    // still gives the whole text although ReadAll has already read it.
    auto stream = file.TakeStream();
    ASSERT_TRUE(stream);
    EXPECT_FALSE(file.IsOpen());
    const std::string viaStream((std::istreambuf_iterator<char>(*stream)), std::istreambuf_iterator<char>());
    EXPECT_EQ(viaStream, "ok");
    stream->clear();
    stream->seekg(1);
    EXPECT_EQ(stream->get(), 'k');
}

// A local process that may write in the site swaps a folder for a link to outside, over and
// over, while names through a link with an absolute target (which the one-step open below the root
// does not settle) are opened: whatever name was checked, no file outside the root is handed out.
TEST(ConfinedFileRootTest, AFolderSwappedForALinkDuringTheOpenNeverLetsAFileOutsideThrough) {
    ConfinedFileFolder folder;
    const fs::path real = folder.root / "real";
    fs::create_directories(real);
    ConfinedFileFolder::put(real / "f.txt", "inside");
    fs::create_directories(folder.base / "out");
    ConfinedFileFolder::put(folder.base / "out" / "f.txt", "OUTSIDE");
    // The target is absolute and passes through "real", the very name the other thread keeps
    // exchanging.
    fs::create_directory_symlink(fs::canonical(real), folder.root / "img");
    fs::create_directory_symlink(folder.base / "out", folder.root / "swap");

    std::atomic<bool> done{false};
    std::atomic<long> swaps{0};
    std::thread swapper([&] {
        while (!done) {
            // RENAME_EXCHANGE swaps the two names in one atomic step, so "real" is a folder at one
            // moment and a link to the outside at the next, and is never absent. A second call
            // puts them back.
            if (::syscall(SYS_renameat2, AT_FDCWD, real.c_str(), AT_FDCWD, (folder.root / "swap").c_str(),
                          RENAME_EXCHANGE) == 0)
                ++swaps;
        }
    });
    const std::string root = folder.root.string();
    const std::string name = (folder.root / "img" / "f.txt").string();
    const TConfinedRoot opened(root);
    long inside = 0, outside = 0;
    const auto count = [&](const TConfinedFile &file) {
        // A refused open is a fair outcome while the names move, so it counts for neither side.
        if (!file.IsOpen())
            return;
        if (file.ReadAll() == "OUTSIDE")
            ++outside;
        else
            ++inside;
    };
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < end) {
        count(TConfinedFile::Open(root, name));
        count(opened.Open(name));
    }
    // The swapper loops until it sees this flag; joining before setting it would wait forever.
    done = true;
    swapper.join();
    EXPECT_EQ(outside, 0) << "opens of a file outside the root";
    // Without this check and the next, the test would also pass if each open were refused or if no
    // exchange ever succeeded.
    EXPECT_GT(inside, 0) << "the link inside the site is still followed";
    EXPECT_GT(swaps, 0);
}

TEST(ConfinedFileRootTest, AFileInsideThatCannotBeReadSaysWhy) {
    if (::geteuid() == 0)
        GTEST_SKIP() << "the superuser reads every file";
    ConfinedFileFolder folder;
    const fs::path locked = folder.root / "locked.txt";
    ConfinedFileFolder::put(locked, "x");
    fs::permissions(locked, fs::perms::none);
    const TConfinedFile file = TConfinedFile::Open(folder.root.string(), locked.string());
    EXPECT_FALSE(file.IsOpen());
    // The file lies inside the root, so the answer differs from the Refused of the hostile paths,
    // and the system's error code is kept for the caller.
    EXPECT_EQ(file.Refusal(), TConfinedFile::TRefusal::Unreadable);
    EXPECT_EQ(file.Error(), EACCES);
}

} // namespace
} // namespace qn
