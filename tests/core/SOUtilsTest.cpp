/*
 * Runs the command, text, folder-opening and unzip helpers against real processes and real files,
 * and judges them by what they return and what they leave on disk. The shell tests work in a
 * temporary folder made the current one, so a stray command would show up there as a file. The
 * unzip tests write an archive with minizip, extract it into a folder beside it and compare whole
 * trees, so a missing entry and an extra one both fail.
 */
#include <gtest/gtest.h>
#include <zip.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "core/kvelSOUtils.h"
#include "core/qnSOUtils.h"
#include "core/uLinuxExecCommand.h"
#include "platform/Exceptions.h"
#include "tests/core/TempFolder.h"

namespace qn {
namespace {

namespace fs = std::filesystem;

std::set<std::string> listTree(const fs::path &root) {
    std::set<std::string> names;
    for (const auto &e : fs::recursive_directory_iterator(root))
        names.insert(fs::relative(e.path(), root).string());
    return names;
}

// A file that cannot be opened reads as an empty string, not as an error.
std::string readFile(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Text on the error stream, a non-zero exit status and an unknown command leave no trace in the
// result.
TEST(ExecPCommand, ReturnsTheStandardOutput) {
    struct Case {
        const char *cmd;
        std::string output;
    } cases[] = {
        {"echo abc", "abc\n"},
        {"echo out; echo err >&2", "out\n"},
        {"exit 3", ""},
        {"no-such-command-here 2>/dev/null", ""},
        // Each byte becomes one character: the two bytes of "é" come back as "Ã" and "©".
        {"printf '\\303\\251'", "\xC3\x83\xC2\xA9"},
        // A zero byte ends its chunk; the next line is a new chunk.
        {"printf 'ab\\000cd\\nef\\n'", "abef\n"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ExecPCommand(c.cmd), c.output) << c.cmd;
}

TEST(ExecPCommand, ALongLineComesBackWhole) {
    // The 2000 characters contain no newline, so a reader that works in pieces has to join them
    // without adding or losing anything.
    const std::string out = ExecPCommand("head -c 2000 /dev/zero | tr '\\000' 'a'");
    EXPECT_EQ(out, std::string(2000, 'a'));
}

// The size is an upper bound and a zero byte ends the text sooner; a null buffer gives "" whatever
// the size. Byte FF becomes U+00FF, which is C3 BF in UTF-8.
TEST(BufferToString, StopsAtZeroOrTheSize) {
    const char bytes[] = {'a', 'b', '\0', 'c'};
    EXPECT_EQ(BufferToString(bytes, 4), "ab");
    EXPECT_EQ(BufferToString(bytes, 1), "a");
    EXPECT_EQ(BufferToString(nullptr, 10), "");
    const char high[] = {'\xFF', '\0'};
    EXPECT_EQ(BufferToString(high, 2), "\xC3\xBF");
}

class InjectionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        before_ = fs::current_path();
        // A shell started in this folder would leave PWNED and P2 here.
        fs::current_path(dir.path());
    }
    // Runs before the folder member is destroyed, so the process has left the folder when it is
    // deleted.
    void TearDown() override { fs::current_path(before_); }

    test::TempFolder dir;
    fs::path before_;
};

// The whole name must arrive as one argument: a shell would split it at the semicolon and leave x,
// PWNED and P2 instead of the single file. A program that cannot be started gives -1.
TEST_F(InjectionTest, ProgramArgumentsAreNeverReadByAShell) {
    const std::string name = "x;touch PWNED $(touch P2)";
    EXPECT_EQ(RunAndWait({"touch", dir / name}), 0);
    EXPECT_EQ(listTree(dir.path()), std::set<std::string>{name});
    EXPECT_EQ(RunAndWait({"no-such-program-here"}), -1);
}

TEST_F(InjectionTest, OpeningAFolderWithShellSyntaxInItsNameRunsNothing) {
    TDravelundSOUtils::executeFile(dir / "x;touch PWNED $(touch P2)");
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(SOUtils, FixedAnswers) {
    EXPECT_EQ(TDravelundSOUtils::GetAppVersionStr(), "");
    EXPECT_FALSE(TDravelundSOUtils::RunAsAdmin(nullptr, "/bin/true", ""));
    EXPECT_FALSE(kvelSOUtils::executeFile("https://example.invalid/"));
    try {
        TDravelundSOUtils::getSOVersion();
        // Reached only if the call returns, so a missing exception fails the test too.
        FAIL();
    } catch (const Exception &e) {
        EXPECT_STREQ(e.what(), "not implemented");
    }
}

class UnzipTest : public ::testing::Test {
  protected:
    // Creating replaces an earlier archive at the same path, which the test that loops over names
    // relies on. A name ending in a slash with empty content stands for a folder.
    void makeArchive(const std::vector<std::pair<std::string, std::string>> &entries) {
        zipFile zf = zipOpen64(archive.c_str(), APPEND_STATUS_CREATE);
        ASSERT_NE(zf, nullptr);
        for (const auto &[name, content] : entries) {
            zip_fileinfo info{};
            ASSERT_EQ(zipOpenNewFileInZip(zf, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                          Z_DEFAULT_COMPRESSION),
                      ZIP_OK);
            if (!content.empty())
                zipWriteInFileInZip(zf, content.data(), static_cast<unsigned>(content.size()));
            zipCloseFileInZip(zf);
        }
        zipClose(zf, nullptr);
    }

    test::TempFolder dir;
    // Both paths are built from the folder above, so it has to be declared before them.
    std::string archive = dir / "a.zip";
    std::string dest = dir / "dest";
};

// The answer is false even after a full extraction, so the tree on disk is the evidence. No entry
// names "css" alone; it comes from the path of its file.
TEST_F(UnzipTest, ExtractsEveryEntryAndStillAnswersFalse) {
    makeArchive({{"index.html", "<p>hi</p>"}, {"img/", ""}, {"css/site.css", "body{}"}});
    EXPECT_FALSE(TDravelundSOUtils::UnzipFile(archive, dest));
    EXPECT_EQ(listTree(dest), (std::set<std::string>{"index.html", "img", "css", "css/site.css"}));
    EXPECT_EQ(readFile(fs::path(dest) / "css/site.css"), "body{}");
}

TEST_F(UnzipTest, EntriesThatWouldLandOutsideTheFolderAreRefused) {
    const std::string absolute = dir / "abs-evil";
    makeArchive({{"../evil", "x"},
                 {"sub/../../evil2", "x"},
                 {absolute, "x"},
                 {"./../evil3", "x"},
                 {"ok/inside.txt", "fine"},
                 {"ok/../also.txt", "fine"}});
    EXPECT_FALSE(TDravelundSOUtils::UnzipFile(archive, dest));
    // Lists the parent of the destination, where the escaping names would land. "ok/../also.txt"
    // would resolve inside the destination and is still left out.
    EXPECT_EQ(listTree(dir.path()), (std::set<std::string>{"a.zip", "dest", "dest/ok", "dest/ok/inside.txt"}));
}

// Names that cannot be a path here are left out whatever their length; the entries around
// them are still extracted and nothing escapes as an exception.
TEST_F(UnzipTest, NamesThatCannotBeAPathHereAreLeftOut) {
    // One byte more than the 255 Linux file systems commonly allow for a single name.
    const std::string longPart(256, 'n');
    // Every part is short enough, but the whole is not: 25 rounds of 201 bytes make 5025, and
    // "f.txt" brings it to 5030, above the 4096-byte path limit of Linux.
    const std::string deep = [] {
        std::string name;
        while (name.size() < 5000)
            name += std::string(200, 'd') + "/";
        return name + "f.txt";
    }();
    struct Case {
        std::string name;
        bool extracted;
    } cases[] = {
        {std::string(5000, 'a'), false},
        {std::string(4096, 'b'), false},
        {std::string(65535, 'c'), false},
        {deep, false},
        {"sub/" + longPart, false},
        {"nul@name.html", false}, // '@' becomes a zero byte in the archive
        {std::string(200, 'e') + "/" + std::string(200, 'f'), true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name.substr(0, 40) + "... (" + std::to_string(c.name.size()) + " bytes)");
        fs::remove_all(dest);
        makeArchive({{"first.txt", "1"}, {c.name, "x"}, {"last.txt", "2"}});
        // The name is handed over as a C string, which a zero byte would cut short, so the zero is
        // patched in afterwards. One byte replaces another, so lengths and offsets in the archive
        // still hold.
        if (c.name.find('@') != std::string::npos) {
            std::string bytes = readFile(archive);
            std::replace(bytes.begin(), bytes.end(), '@', '\0');
            std::ofstream(archive, std::ios::binary | std::ios::trunc) << bytes;
        }
        // Starts as true so that a call that throws fails the next check as well.
        bool answer = true;
        EXPECT_NO_THROW(answer = TDravelundSOUtils::UnzipFile(archive, dest));
        EXPECT_FALSE(answer);
        std::set<std::string> expected{"first.txt", "last.txt"};
        if (c.extracted) {
            expected.insert(c.name.substr(0, c.name.find('/')));
            expected.insert(c.name);
        }
        EXPECT_EQ(listTree(dest), expected);
        // The two extra names are a.zip and the destination itself: two extracted files make four
        // names in all.
        EXPECT_EQ(listTree(dir.path()).size(), expected.size() + 2) << "nothing beside the folder";
    }
}

TEST_F(UnzipTest, NoArchiveExtractsNothing) {
    EXPECT_FALSE(TDravelundSOUtils::UnzipFile("", dest));
    std::ofstream(archive) << "not a zip";
    EXPECT_FALSE(TDravelundSOUtils::UnzipFile(archive, dest));
    // The destination may have been created but must hold nothing. Existence is tested first
    // because is_empty throws on a missing path.
    EXPECT_FALSE(fs::exists(dest) && !fs::is_empty(dest));
}

} // namespace
} // namespace qn
