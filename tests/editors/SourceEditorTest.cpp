/*
 * Fixes how the page editor turns memo text into file bytes and how it reports the state of the
 * file. The status rests on digests of the editor's bytes, the file as loaded and the file now on
 * disk: green when they agree, yellow when saving would change the file, red when the disk copy
 * changed or vanished. Loading and saving bring these digests up to date, and a timer call
 * compares them again. The fakes must be attached before a file is opened, and the memo needs the
 * focus for the timer to notice typing. Further tests cover the preview address, new files,
 * searching, the tool bar and pasted snippets.
 */
#include "editors/FileStatus.h"
#include "editors/uFrmEditSingleFile.h"
#include "platform/files/Digests.h"
#include "tests/editors/EditorFakes.h"

#include <gtest/gtest.h>

namespace qn {
namespace {

using namespace edtest;

// Kept as a separate string and joined with +, because a hex escape takes in every hex digit that
// follows: written in one literal, \xBF before an a would be read as a longer escape.
const std::string BOM = "\xEF\xBB\xBF";

class SourceEditorTest : public TempDirTest {
  protected:
    // The base SetUp runs first, since the folder path is read below. All fakes are attached here,
    // before a test opens a file.
    void SetUp() override {
        TempDirTest::SetUp();
        editor.MemoCode = &code;
        editor.MemoElement = &element;
        editor.View = &view;
        editor.wbPreview = &browser;
        editor.Host = &host;
        host.folder = dir.string() + "/";
    }
    // Puts the bytes on disk and then loads them. Calling it twice with one name would rewrite the
    // file without reloading it, because the editor ignores a name it already has.
    std::string open(const std::string &name, const std::string &bytes) {
        auto p = write(name, bytes);
        editor.SetFileName(p);
        return p;
    }
    // The fakes are declared before the editor, so they outlive it and its pointers to them stay
    // valid until it is destroyed.
    Memo code, element;
    View view;
    Browser browser;
    Host host;
    TfrmEditSingleFile editor;
};

// CRLF and a lone CR both become one line feed, so a\r\nb\rc\n gives three lines. A final line
// feed is added only where text lacks one, and empty text stays without a line. Blanks are kept,
// as trimming belongs to saving alone.
TEST(EditorBytesTest, LinesEndWithALineFeedAfterTheByteOrderMark) {
    struct Case {
        std::string text, bytes;
    } cases[] = {
        {"", BOM},
        {"<p>x</p>", BOM + "<p>x</p>\n"},
        {"<p>x</p>\n", BOM + "<p>x</p>\n"},
        {"a\r\nb\rc\n", BOM + "a\nb\nc\n"},
        {"a\n\n", BOM + "a\n\n"},
        {"\n", BOM + "\n"},
        {"\tx \n", BOM + "\tx \n"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(EditorBytes(c.text), c.bytes) << c.text;
}

// Blanks, tabs and control characters go only from the end of a line, and the last line gets its
// line feed. Three blanks are still one line and become a single line feed, whereas empty text has
// no line and stays empty.
TEST(EditorBytesTest, SaveTrimsTrailingBlanksAndControlCharactersOfEveryLine) {
    EXPECT_EQ(TrimLinesForSave("a  \r\n\tb\t \nc\x01"), "a\n\tb\nc\n");
    EXPECT_EQ(TrimLinesForSave("   "), "\n");
    EXPECT_EQ(TrimLinesForSave(""), "");
    // Only the end of a line: inner and leading blanks stay.
    EXPECT_EQ(TrimLinesForSave("  a  b  \n"), "  a  b\n");
}

// Green means that writing the text just loaded would reproduce the file byte for byte. An empty
// file is therefore yellow, since the editor would write a byte-order mark into it.
TEST_F(SourceEditorTest, StatusRightAfterOpeningFollowsTheBytesTheEditorWouldWrite) {
    struct Case {
        const char *name;
        std::string bytes;
        std::uint32_t colour;
    } cases[] = {
        {"bom_lf", BOM + "<p>x</p>\n", StatusGreen},
        {"no_bom", "<p>x</p>\n", StatusYellow},
        {"crlf", BOM + "<p>x</p>\r\n", StatusYellow},
        {"no_last_lf", BOM + "<p>x</p>", StatusYellow},
        {"empty", "", StatusYellow},
        // Tabs and blanks are the user's characters: the editor writes them as they are.
        {"tabs_blanks", BOM + "\t<p> x </p>  \n", StatusGreen},
    };
    for (const auto &c : cases) {
        // Each row gets a new editor and memo, but they share the host, so the check after the
        // loop covers the messages of all rows.
        TfrmEditSingleFile e;
        Memo m;
        e.MemoCode = &m;
        e.Host = &host;
        e.SetFileName(write(std::string(c.name) + ".html", c.bytes));
        EXPECT_EQ(e.Circle1, c.colour) << c.name;
        EXPECT_EQ(e.sbSaveEnabled, c.colour != StatusGreen) << c.name;
        EXPECT_EQ(e.FileStatus.hashOrigFile, e.FileStatus.hashCurrentFile) << c.name;
        // The digest is taken over the raw bytes, mark and line endings included, not over the
        // decoded text.
        EXPECT_EQ(e.FileStatus.hashCurrentFile, Sha256Hex(c.bytes)) << c.name;
    }
    EXPECT_TRUE(host.dialogs.messages.empty());
}

// Saving changes the memo as well as the file: the trimmed text goes back into it. Otherwise the
// editor's digest would still include the blanks and the status would not turn green.
TEST_F(SourceEditorTest, SaveWritesTrimmedLinesWithByteOrderMarkAndLineFeeds) {
    auto path = open("page.html", "<p>x</p>  \r\n\tb\t \n");
    EXPECT_EQ(editor.Circle1, StatusYellow);
    editor.SaveExecute();
    EXPECT_EQ(read(path), BOM + "<p>x</p>\n\tb\n");
    EXPECT_EQ(code.text, "<p>x</p>\n\tb\n");
    EXPECT_EQ(editor.FileStatus.hashEditor, editor.FileStatus.hashOrigFile);
    EXPECT_EQ(editor.FileStatus.hashOrigFile, editor.FileStatus.hashCurrentFile);
    EXPECT_EQ(editor.Circle1, StatusGreen);
    EXPECT_FALSE(editor.sbSaveEnabled);
}

// The memo gets the trimmed text but no line feed that the user did not type, unless leaving it
// out would lose a line. For a\n followed by two blanks the file is a\n\n; a memo holding only a\n
// would produce one line less than the file, so it is given both line feeds.
TEST_F(SourceEditorTest, SaveKeepsTheMemoLinesAndLeavesTheDigestsEqual) {
    struct Case {
        std::string text, file, memo;
    } cases[] = {
        {"<p>x</p>", BOM + "<p>x</p>\n", "<p>x</p>"},
        {"a \nb  ", BOM + "a\nb\n", "a\nb"},
        {"a\n  ", BOM + "a\n\n", "a\n\n"},
        {"", BOM, ""},
    };
    auto path = open("page.html", BOM + "old\n");
    for (const auto &c : cases) {
        code.text = c.text;
        editor.SaveExecute();
        EXPECT_EQ(read(path), c.file) << c.text;
        EXPECT_EQ(code.text, c.memo) << c.text;
        EXPECT_EQ(editor.Circle1, StatusGreen) << c.text;
    }
}

// A page that PHP runs from its first byte sends a byte-order mark before any header it sets:
// such a page is saved without one unless its file had one; every other page gets one.
struct MarkCase {
    const char *name;
    const char *file;
    std::string bytes; // as opened; saved after one line is appended
    bool mark;         // of the saved file
    bool greenAtOnce;  // the editor would write the opened bytes again
};

class ByteOrderMarkTest : public SourceEditorTest, public ::testing::WithParamInterface<MarkCase> {};

TEST_P(ByteOrderMarkTest, SaveWritesTheMarkThePageNeedsAndShowsTheFileSaved) {
    const auto &c = GetParam();
    auto path = open(c.file, c.bytes);
    EXPECT_EQ(editor.Circle1, c.greenAtOnce ? StatusGreen : StatusYellow);
    code.text += "<p>added</p>\n";
    editor.SaveExecute();
    // Takes the mark off the opened bytes before adding the line, so that the next check can put
    // it back only where the row expects one.
    const std::string body = (c.bytes.rfind(BOM, 0) == 0 ? c.bytes.substr(BOM.size()) : c.bytes) + "<p>added</p>\n";
    EXPECT_EQ(read(path), (c.mark ? BOM : std::string()) + body);
    EXPECT_EQ(editor.Circle1, StatusGreen);
    EXPECT_FALSE(editor.sbSaveEnabled);
    EXPECT_EQ(editor.FileStatus.hashEditor, editor.FileStatus.hashCurrentFile);
    // Typing after the save is seen against the file as saved.
    code.focused = true;
    code.text += "x";
    // The digests must have been renewed by the save, or this one typed character could not be
    // told from the earlier edit.
    editor.tmrupdateFileStatusTimer();
    EXPECT_EQ(editor.Circle1, StatusYellow);
}

// The short echo tag and an upper-case PHP tag count as PHP at the first byte; an XML declaration,
// or PHP further down the page, does not. The last argument makes the row's name part of the test
// name, so names must be unique and free of blanks and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Pages, ByteOrderMarkTest,
    ::testing::Values(MarkCase{"PhpWithoutMark", "index.php", "<?php header('Location: /it/');\n?>\n<p>x</p>\n", false,
                               true},
                      MarkCase{"ShortEchoWithoutMark", "page.php", "<?= $title ?>\n", false, true},
                      MarkCase{"UpperCasePhpWithoutMark", "page.php", "<?PHP session_start(); ?>\n", false, true},
                      MarkCase{"PhpThatHadAMarkKeepsIt", "page.php", BOM + "<?php session_start(); ?>\n", true, true},
                      MarkCase{"HtmlPageGetsOne", "page.html", "<p>x</p>\n", true, false},
                      MarkCase{"PhpLaterInThePageGetsOne", "page.php", "<p>x</p><?php echo 1; ?>\n", true, false},
                      MarkCase{"XmlDeclarationGetsOne", "page.xml", "<?xml version=\"1.0\"?>\n<a/>\n", true, false}),
    [](const auto &info) { return std::string(info.param.name); });

// The mark is decided from the text being saved, not from the text that was loaded: this page
// began as HTML, which would have received one.
TEST_F(SourceEditorTest, PhpBlockTypedAtTheStartOfAPageSavesItWithoutAMark) {
    auto path = open("page.php", "<p>x</p>\n");
    code.text = "<?php session_start(); ?>\n<p>x</p>\n";
    code.focused = true;
    editor.tmrupdateFileStatusTimer();
    EXPECT_EQ(editor.Circle1, StatusYellow);
    editor.SaveExecute();
    EXPECT_EQ(read(path), code.text);
    EXPECT_EQ(editor.Circle1, StatusGreen);
}

// Without the focus the timer leaves the status alone, even though the text differs. The last text
// lacks its line feed but is green again, because the editor would add one and so write the same
// bytes as the file.
TEST_F(SourceEditorTest, TypingTurnsYellowOnlyAtTheNextCheckWhileFocused) {
    open("page.html", BOM + "<p>x</p>\n");
    code.text = "<p>y</p>\n";
    editor.tmrupdateFileStatusTimer();
    EXPECT_EQ(editor.Circle1, StatusGreen);
    code.focused = true;
    editor.tmrupdateFileStatusTimer();
    EXPECT_EQ(editor.Circle1, StatusYellow);
    EXPECT_TRUE(editor.sbSaveEnabled);
    code.text = "<p>x</p>";
    editor.tmrupdateFileStatusTimer();
    EXPECT_EQ(editor.Circle1, StatusGreen);
}

// A change on disk is asked about once. After No the text stays and the status is red, and further
// timer calls with the same file remain silent. The question returns only when the file changes
// again after the earlier change was settled.
TEST_F(SourceEditorTest, ChangeOnDiskAsksOnceAndNoKeepsTheTextRed) {
    auto path = open("page.html", BOM + "<p>x</p>\n");
    code.focused = true;
    write("page.html", BOM + "<p>other</p>\n");
    host.dialogs.answers = {mrNo};
    editor.tmrupdateFileStatusTimer();
    ASSERT_EQ(host.dialogs.messages, std::vector<std::string>{TfrmEditSingleFile::ReloadQuestion});
    EXPECT_EQ(code.text, "<p>x</p>\n");
    EXPECT_EQ(editor.Circle1, StatusRed);
    editor.tmrupdateFileStatusTimer();
    editor.tmrupdateFileStatusTimer();
    EXPECT_EQ(host.dialogs.messages.size(), 1u);
    EXPECT_EQ(editor.Circle1, StatusRed);
    // Restoring the file on disk absorbs the change; a later change asks again.
    write("page.html", BOM + "<p>x</p>\n");
    editor.tmrupdateFileStatusTimer();
    EXPECT_EQ(editor.Circle1, StatusGreen);
    EXPECT_FALSE(editor.externallyModifed());
    write("page.html", "third");
    host.dialogs.answers = {mrNo};
    editor.tmrupdateFileStatusTimer();
    EXPECT_EQ(host.dialogs.messages.size(), 2u);
    // Save ends the red state with the editor's text.
    editor.SaveExecute();
    EXPECT_EQ(read(path), BOM + "<p>x</p>\n");
    EXPECT_EQ(editor.Circle1, StatusGreen);
}

// After Yes the new file becomes the reference, so the external change is over. The colour then
// follows the usual rule: the CRLF text is loaded unchanged but is yellow, since saving would
// alter its bytes.
TEST_F(SourceEditorTest, ChangeOnDiskAnsweredYesLoadsTheNewText) {
    struct Case {
        std::string bytes, text;
        std::uint32_t colour;
    } cases[] = {
        {BOM + "<p>new</p>\n", "<p>new</p>\n", StatusGreen},
        {"<p>new</p>\r\n", "<p>new</p>\r\n", StatusYellow},
    };
    for (const auto &c : cases) {
        // New objects for each row, so the message count starts at zero and the same path is
        // loaded afresh.
        TfrmEditSingleFile e;
        Memo m;
        Host h;
        e.MemoCode = &m;
        e.Host = &h;
        auto path = write("p.html", BOM + "<p>x</p>\n");
        e.SetFileName(path);
        m.focused = true;
        write("p.html", c.bytes);
        h.dialogs.answers = {mrYes};
        e.tmrupdateFileStatusTimer();
        EXPECT_EQ(h.dialogs.messages.size(), 1u);
        EXPECT_EQ(m.text, c.text);
        EXPECT_EQ(e.Circle1, c.colour);
        EXPECT_FALSE(e.externallyModifed());
    }
}

// The missing file is reported once per disappearance, not once per timer call. Its return with
// the same bytes clears the red state and arms the message again. Saving can recreate the file
// because the memo still holds the text.
TEST_F(SourceEditorTest, MissingFileShowsOneMessageAndRedUntilItIsBackOrSaved) {
    auto path = open("page.html", BOM + "<p>x</p>\n");
    code.focused = true;
    std::filesystem::remove(path);
    editor.tmrupdateFileStatusTimer();
    editor.tmrupdateFileStatusTimer();
    editor.tmrupdateFileStatusTimer();
    ASSERT_EQ(host.dialogs.messages.size(), 1u);
    EXPECT_NE(host.dialogs.messages[0].find(path), std::string::npos);
    EXPECT_EQ(editor.Circle1, StatusRed);
    // Back with the same bytes: green and no reload question.
    write("page.html", BOM + "<p>x</p>\n");
    editor.tmrupdateFileStatusTimer();
    EXPECT_EQ(editor.Circle1, StatusGreen);
    EXPECT_EQ(host.dialogs.messages.size(), 1u);
    // Gone again: one more message; saving brings it back.
    std::filesystem::remove(path);
    editor.tmrupdateFileStatusTimer();
    EXPECT_EQ(host.dialogs.messages.size(), 2u);
    editor.SaveExecute();
    EXPECT_EQ(read(path), BOM + "<p>x</p>\n");
    EXPECT_EQ(editor.Circle1, StatusGreen);
    editor.tmrupdateFileStatusTimer();
    EXPECT_EQ(host.dialogs.messages.size(), 2u);
}

// The byte E9 opens a three-byte sequence in UTF-8, but a < follows, so the file cannot be
// decoded. The memo stays empty, and saving that would wipe out the page.
TEST_F(SourceEditorTest, FileThatIsNotUtf8IsNeitherEditedNorSavedOver) {
    const std::string bytes = "<p>caf\xE9</p>\n";
    auto path = open("latin1.html", bytes);
    ASSERT_EQ(host.dialogs.messages.size(), 1u);
    EXPECT_NE(host.dialogs.messages[0].find("not UTF-8"), std::string::npos);
    EXPECT_TRUE(editor.Unloadable);
    EXPECT_EQ(code.text, "");
    EXPECT_TRUE(editor.MemoCodeReadOnly);
    EXPECT_FALSE(editor.sbSaveEnabled);
    // Text is forced into the memo and each route is tried in turn: save, timer and tab change.
    // The code tab normally lifts the read-only state, but must not do so here.
    code.text = "typed";
    code.focused = true;
    editor.SaveExecute();
    editor.tmrupdateFileStatusTimer();
    editor.tbMainChange(TfrmEditSingleFile::tbCode);
    EXPECT_EQ(read(path), bytes);
    EXPECT_TRUE(editor.MemoCodeReadOnly);
    EXPECT_EQ(host.dialogs.messages.size(), 1u);
}

// The set counter stays at 1, which shows that the memo was filled only by the first load, and
// unsaved text survives. A different name whose file does not exist throws.
TEST_F(SourceEditorTest, SameNameAgainDoesNotReload) {
    auto path = open("page.html", BOM + "<p>x</p>\n");
    code.text = "edited";
    editor.SetFileName(path);
    EXPECT_EQ(code.sets, 1);
    EXPECT_EQ(code.text, "edited");
    EXPECT_THROW(editor.SetFileName((dir / "missing.html").string()), Exception);
}

// The trailing blank makes a save visible: had the file been written, it would have been trimmed
// and given a mark.
TEST_F(SourceEditorTest, SaveWhileTheElementMemoHasTheFocusLeavesTheFile) {
    auto path = open("page.html", "<p>x</p> \n");
    element.focused = true;
    editor.SaveExecute();
    EXPECT_EQ(read(path), "<p>x</p> \n");
}

// While publishing, both opening the tab and refreshing load the server address; afterwards the
// tab loads the file itself. The double slash is expected, because the relative name begins with a
// slash of its own.
TEST_F(SourceEditorTest, DesignTabLoadsThePreviewServerPageOnlyWhilePublishing) {
    auto path = open("index.html", BOM + "<p>x</p>\n");
    editor.RelativeFileName = "/index.html";
    host.publish = true;
    editor.tbMainChange(TfrmEditSingleFile::tbPreview);
    editor.sbRefreshClick();
    host.publish = false;
    editor.tbMainChange(TfrmEditSingleFile::tbPreview);
    EXPECT_EQ(browser.urls, (std::vector<std::string>{"http://localhost:8888//index.html",
                                                      "http://localhost:8888//index.html", "file://" + path}));
    EXPECT_TRUE(editor.wbPreviewVisible);
    editor.ToolBar1Click();
    EXPECT_TRUE(editor.MemoCodeReadOnly);
    // Going back to the code undoes the read-only state set by the tool bar and moves the focus to
    // the view, but loads no page, so three addresses remain.
    editor.tbMainChange(TfrmEditSingleFile::tbCode);
    EXPECT_FALSE(editor.wbPreviewVisible);
    EXPECT_FALSE(editor.MemoCodeReadOnly);
    EXPECT_EQ(view.calls, std::vector<std::string>{"focus"});
    EXPECT_EQ(browser.urls.size(), 3u);
}

// A blank becomes %20 and # becomes %23; left as it is, the # would start a fragment and cut the
// file name short. The slashes between folders are kept.
TEST_F(SourceEditorTest, FileAddressEscapesReservedCharacters) {
    auto path = open("my page #1.html", BOM);
    EXPECT_EQ(editor.PreviewUrl(), "file://" + dir.string() + "/my%20page%20%231.html");
}

// Cancelling the prompt, given as nullopt, still creates a page under the proposed name. A name
// that already exists is opened with its content untouched.
TEST_F(SourceEditorTest, NewFileCreatesTheDefaultPageOnCancelAndNeverOverwrites) {
    open("page.html", BOM);
    host.dialogs.inputs = {std::nullopt};
    editor.NewFileExecute();
    const auto created = dir.string() + "/newfile.html";
    EXPECT_EQ(read(created), BOM + "<html><body></body></html>\n");
    EXPECT_EQ(host.dialogs.captions, std::vector<std::string>{host.folder + "|New file name|newfile.html"});
    write("other.html", "keep");
    host.dialogs.inputs = {std::string("other.html")};
    editor.NewFileExecute();
    EXPECT_EQ(read(dir.string() + "/other.html"), "keep");
    EXPECT_EQ(host.opened, (std::vector<std::string>{created, dir.string() + "/other.html"}));
}

// An empty name entered by the user is refused, unlike a cancelled prompt, which falls back to the
// default. Each refusal must come before a file is created or opened.
TEST_F(SourceEditorTest, NewFileRefusesNamesThatLeaveTheFolder) {
    open("page.html", BOM);
    for (const char *name : {"../x.html", "sub/x.html", "/tmp/x.html", "..", ""}) {
        host.dialogs.inputs = {std::string(name)};
        EXPECT_THROW(editor.NewFileExecute(), Exception) << name;
    }
    EXPECT_TRUE(host.opened.empty());
    EXPECT_FALSE(std::filesystem::exists(dir.parent_path() / "x.html"));
}

// Key 13 is Enter; other keys do not search, even when the field has text. A bare find carries no
// search text and so leaves the dialog's own in place.
TEST_F(SourceEditorTest, SearchFieldSearchesOnEnterOnly) {
    editor.TMSFMXSearchEdit1KeyUp('a', "div");
    editor.TMSFMXSearchEdit1KeyUp(13, "div");
    // Enter in an empty field empties the dialog's search text; the shortcut keeps it.
    editor.TMSFMXSearchEdit1KeyUp(13, "");
    editor.actFindInMemoExecute();
    editor.actReplaceExecute();
    EXPECT_EQ(view.calls, (std::vector<std::string>{"find [div]", "find []", "find", "replace"}));
}

// One click disables the memo and makes it read-only, the next reverses both, so the two flags
// always move together. Sizes are clamped to 6 to 30: 3 becomes 6 and 99 becomes 30, while 17
// passes unchanged.
TEST_F(SourceEditorTest, ToolBarClickTogglesInputAndFontSizeStaysInRange) {
    editor.ToolBar1Click();
    EXPECT_FALSE(editor.MemoCodeEnabled);
    EXPECT_TRUE(editor.MemoCodeReadOnly);
    editor.ToolBar1Click();
    EXPECT_TRUE(editor.MemoCodeEnabled);
    EXPECT_FALSE(editor.MemoCodeReadOnly);
    for (auto [in, out] : {std::pair{3, 6}, {6, 6}, {17, 17}, {30, 30}, {99, 30}}) {
        editor.tbFontSizeChange(in);
        EXPECT_EQ(editor.tbFontSize, out);
    }
}

// The label is rewritten by SetEditing, while GetEditing reads the switch, which can also be set
// directly. A message from the page ends up in the edit field as it came.
TEST_F(SourceEditorTest, NavigationLabelFollowsEditing) {
    EXPECT_EQ(editor.lblNavgation, "Navigation enebled");
    editor.SetEditing(true);
    EXPECT_EQ(editor.lblNavgation, "Navigation Disabled");
    editor.SetEditing(false);
    EXPECT_EQ(editor.lblNavgation, "Navigation Enabled ");
    editor.swEditable = true;
    EXPECT_TRUE(editor.GetEditing());
    editor.WebMessageReceived("clicked");
    EXPECT_EQ(editor.Edit1, "clicked");
}

// The first message is sent with no listener attached, so the bridge has to keep it without
// calling anything. The editor attaches a listener to its own bridge on construction, before a
// file or memo is set.
TEST(BridgeObjectTest, MessageIsKeptAndHandedToItsListener) {
    TMyBridgeObject bridge;
    bridge.SetObjectMessage("x");
    EXPECT_EQ(bridge.GetObjectMessage(), "x");
    std::vector<std::string> got;
    bridge.onReciveMessage = [&](const std::string &m) { got.push_back(m); };
    bridge.SetObjectMessage("{\"node\":1}");
    EXPECT_EQ(bridge.GetObjectMessage(), "{\"node\":1}");
    EXPECT_EQ(got, std::vector<std::string>{"{\"node\":1}"});
    TfrmEditSingleFile editor;
    EXPECT_TRUE(static_cast<bool>(editor.o.onReciveMessage));
}

// With neither memo focused the snippet goes to the code memo; it goes to the element memo only
// while that one has the focus.
TEST_F(SourceEditorTest, SnippetGoesWhereTheUserIs) {
    editor.PasteSnippet("[[#a#]]");
    element.focused = true;
    editor.PasteSnippet("[[#b#]]");
    EXPECT_EQ(code.pasted, std::vector<std::string>{"[[#a#]]"});
    EXPECT_EQ(element.pasted, std::vector<std::string>{"[[#b#]]"});
}

} // namespace
} // namespace qn
