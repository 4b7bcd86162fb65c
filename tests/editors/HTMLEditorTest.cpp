/*
 * Drives the HTML editor form without a browser: the form's loads and image insertions are
 * recorded, and the tests play the user and the page. A test takes the latest recorded load, cuts
 * out its body and its load id, and hands them back through HtmlEditPageChanged as a page would.
 * The id must be that of the current load, or the report is dropped. The image dialog is played by
 * a function that fills in its fields, and the close tests queue an answer to the question before
 * they try to close.
 */
#include "editors/uAddImageForm.h"
#include "editors/uFrmHTMLEditor.h"
#include "tests/editors/EditorFakes.h"

#include <gtest/gtest.h>

namespace qn {
namespace {

using namespace edtest;

// Holds both kinds of insertion, so one vector keeps their order. The defaulted comparison lets a
// test compare a whole vector at once.
struct Inserted {
    std::string what, src, align;
    int width = 0, height = 0;
    bool operator==(const Inserted &) const = default;
};

class RecordingEdit : public IHtmlEdit {
  public:
    std::vector<std::string> loads;
    std::vector<Inserted> inserted;
    void LoadHtml(const std::string &html, const std::string &) override { loads.push_back(html); }
    void ExecCommand(const std::string &, const std::string &) override {}
    void InsertImage(const std::string &src, int w, int h, const std::string &align) override {
        inserted.push_back({"img", src, align, w, h});
    }
    void SetBackground(int levels, const std::string &url) override {
        // The number of levels goes into the width field: a background one level up reads as width
        // 1, height 0.
        inserted.push_back({"background", url, "", levels, 0});
    }
    void SetEnabled(bool) override {}
    void SetVisible(bool) override {}
};

class ImageDialogView : public IHTMLEditorView {
  public:
    // Plays the user: it runs while the dialog is open and may set fields or call the form's
    // handlers.
    std::function<void(TAddImageForm &)> fill;
    TModalResult result = mrOk;
    std::vector<std::string> offered;
    void Show() override {}
    void Hide() override {}
    void Close() override {}
    TModalResult ShowAddImage(TAddImageForm &f) override {
        // Copied before fill runs, so it shows what the editor offered and not what the test made
        // of it.
        offered = f.ElementCombo;
        if (fill)
            fill(f);
        return result;
    }
};

class HTMLEditorTest : public TempDirTest {
  protected:
    // The base call comes first because the paths below are built on dir. The raw pointer is taken
    // before the move, which leaves v empty; the form then owns the view, and the tests use the
    // pointer to set its answers.
    void SetUp() override {
        TempDirTest::SetUp();
        auto v = std::make_unique<ImageDialogView>();
        view = v.get();
        form.View = std::move(v);
        form.HtmlEdit = &edit;
        form.Dialogs = &dialogs;
        page = (dir / "site" / "it" / "shop").string();
        std::filesystem::create_directories(page);
        // Made by hand, since write does not create folders.
        std::filesystem::create_directories(dir / "src");
        photo = write("src/photo.jpg", "JPEGDATA");
        form.SetcurrentFileDir(page);
    }
    // Runs one round of the image dialog and returns what it inserted. Clearing the record first
    // keeps insertions of earlier rounds out of the result.
    std::vector<Inserted> add(std::function<void(TAddImageForm &)> fill) {
        view->fill = std::move(fill);
        edit.inserted.clear();
        form.sbAddImageClick();
        return edit.inserted;
    }
    // The form holds pointers to edit and dialogs. Members are destroyed in reverse order, so both
    // must stay declared before form to outlive it.
    RecordingEdit edit;
    ImageDialogView *view = nullptr;
    Dialogs dialogs;
    TfrmHTMLEditor form;
    std::string page, photo;
};

TEST_F(HTMLEditorTest, ChosenFileIsCopiedBesideThePageAndAddressedRelatively) {
    auto got = add([&](TAddImageForm &f) {
        f.FileNameEdit = photo;
        f.WidthEdit = 120.4;
        f.HeightEdit = 80.6;
        f.AlignRight = true;
        f.AlignInline = false;
    });
    // Sizes are rounded to the nearest whole number: 120.4 gives 120 and 80.6 gives 81, where
    // cutting off the fraction would give 80.
    EXPECT_EQ(got, (std::vector<Inserted>{{"img", "img/photo.jpg", "right", 120, 81}}));
    EXPECT_EQ(read(page + "/img/photo.jpg"), "JPEGDATA");
    // Again: the overwrite question, and the same address whatever the answer.
    std::ofstream(photo, std::ios::binary) << "NEWDATA";
    // The source now holds other bytes than the copy, so the copy's content tells the answers
    // apart. Cancel refuses only the overwrite: the image is still inserted and the old copy
    // stays.
    dialogs.answers.push_back(mrCancel);
    got = add([&](TAddImageForm &f) { f.FileNameEdit = photo; });
    EXPECT_EQ(got.at(0).src, "img/photo.jpg");
    EXPECT_EQ(read(page + "/img/photo.jpg"), "JPEGDATA");
    ASSERT_FALSE(dialogs.messages.empty());
    EXPECT_EQ(dialogs.messages.back(), "file already exists, overwrite it?");
    dialogs.answers.push_back(mrOk);
    got = add([&](TAddImageForm &f) { f.FileNameEdit = photo; });
    EXPECT_EQ(got.at(0).src, "img/photo.jpg");
    EXPECT_EQ(read(page + "/img/photo.jpg"), "NEWDATA");
}

TEST_F(HTMLEditorTest, ImageFolderFollowsThePage) {
    add([&](TAddImageForm &f) { f.FileNameEdit = photo; });
    const std::string other = (dir / "site" / "en").string();
    std::filesystem::create_directories(other);
    // Moves the same form to another page after one insertion. An image folder remembered from the
    // first page would send the second copy to the wrong place.
    form.SetcurrentFileDir(other);
    add([&](TAddImageForm &f) { f.FileNameEdit = photo; });
    EXPECT_TRUE(FileExists(other + "/img/photo.jpg"));
}

struct UrlCase {
    const char *typed;
    const char *address; // "" : nothing inserted
};

class ImageUrlTest : public HTMLEditorTest, public ::testing::WithParamInterface<UrlCase> {};

TEST_P(ImageUrlTest, AddressOfATypedUrl) {
    const auto got = add([&](TAddImageForm &f) { f.UrlEdit = GetParam().typed; });
    // In the other branch at() throws if nothing was inserted, so the test fails instead of
    // reading past the end.
    if (std::string(GetParam().address).empty())
        EXPECT_TRUE(got.empty());
    else
        EXPECT_EQ(got.at(0).src, GetParam().address);
}

INSTANTIATE_TEST_SUITE_P(Urls, ImageUrlTest,
                         ::testing::Values(UrlCase{"example.com/a.png", "http://example.com/a.png"},
                                           UrlCase{"https://x/a.png", "https://x/a.png"},
                                           UrlCase{"HTTP://X/a.png", "HTTP://X/a.png"},
                                           UrlCase{"data:image/png;base64,AA==", "data:image/png;base64,AA=="},
                                           UrlCase{"img/a.png", "http://img/a.png"}, UrlCase{"", ""}));

TEST_F(HTMLEditorTest, WithoutAPageFolderTheFileIsAddressedWhereItIs) {
    form.SetcurrentFileDir("");
    const auto got = add([&](TAddImageForm &f) { f.FileNameEdit = photo; });
    // With no page folder there is nowhere to put a copy, so the address is the full path of the
    // source.
    EXPECT_EQ(got.at(0).src, "file://" + photo);
}

TEST_F(HTMLEditorTest, EmbeddedImageIgnoresSizeAndAlignment) {
    const auto got = add([&](TAddImageForm &f) {
        f.FileNameEdit = photo;
        f.EmbedBox = true;
        f.WidthEdit = 50;
        f.AlignLeft = true;
    });
    // The eight bytes of JPEGDATA make twelve base64 characters, the last one padding. The width
    // of 50 and the left alignment set above must come out as 0 and empty.
    EXPECT_EQ(got, (std::vector<Inserted>{{"img", "data:image/jpeg;base64,SlBFR0RBVEE=", "", 0, 0}}));
    EXPECT_FALSE(FileExists(page + "/img/photo.jpg"));
}

TEST_F(HTMLEditorTest, BackgroundGoesOnTheChosenAncestor) {
    // The path runs from the innermost element outwards and becomes the list the dialog offers.
    // Index 1 therefore picks the div, one level above the p.
    form.HtmlEditCursorMoved({"p", "div", "body"});
    const auto got = add([&](TAddImageForm &f) {
        f.UrlEdit = "https://x/bg.png";
        f.AlignBackground = true;
        // Called after the flag is set, because the handler decides from it whether the element
        // list is shown.
        f.AlignInlineClick();
        EXPECT_TRUE(f.ElementComboVisible);
        f.ElementComboIndex = 1;
    });
    EXPECT_EQ(view->offered, (std::vector<std::string>{"p", "div", "body"}));
    EXPECT_EQ(got, (std::vector<Inserted>{{"background", "https://x/bg.png", "", 1, 0}}));
}

TEST_F(HTMLEditorTest, CancelInsertsNothing) {
    view->result = mrCancel;
    EXPECT_TRUE(add([&](TAddImageForm &f) { f.FileNameEdit = photo; }).empty());
    // The file was already chosen when the dialog was cancelled, so copying has to wait for the
    // dialog's result.
    EXPECT_FALSE(FileExists(page + "/img/photo.jpg"));
}

// A relative name is looked up in the page folder and a file address by its own path. A missing
// file and an empty name both give empty bytes, not an exception.
TEST_F(HTMLEditorTest, ImagesResolveAgainstThePageFolderOrAFileAddress) {
    write("site/it/shop/a.png", "PNG");
    EXPECT_EQ(form.HtmlEditGetImage("a.png"), "PNG");
    EXPECT_EQ(form.HtmlEditGetImage("file://" + photo), "JPEGDATA");
    EXPECT_EQ(form.HtmlEditGetImage("missing.png"), "");
    EXPECT_EQ(form.HtmlEditGetImage(""), "");
}

TEST_F(HTMLEditorTest, CodeTabAndEditorStayInStep) {
    form.HtmlEditDocumentChanged("<p>a</p>");
    EXPECT_EQ(form.memoCode, "<p>a</p>");
    form.tbMainChange(TfrmHTMLEditor::tbCode);
    form.memoCode = "<p>abc</p>";
    // Leaving the memo takes its text into the document and loads the editor again, even though
    // the Code tab is still shown.
    form.memoCodeExit();
    EXPECT_EQ(form.DocumentInnerHtml(), "<p>abc</p>");
    EXPECT_EQ(edit.loads.back(), form.BrowserHtml());
    form.memoCode = "<p>typed</p>";
    // Switching tabs has to take the typed text by itself, as memoCodeExit is not called this
    // time.
    form.tbMainChange(TfrmHTMLEditor::tbEditor);
    // The search starts at the end of the opening tag, so attributes added to the p in the load do
    // not matter.
    EXPECT_NE(edit.loads.back().find(">typed</p></body>"), std::string::npos) << edit.loads.back();
    EXPECT_EQ(form.DocumentInnerHtml(), "<p>typed</p>");
    // A change reported while the Code tab is shown leaves the memo as typed.
    form.tbMainChange(TfrmHTMLEditor::tbCode);
    form.memoCode = "<p>mine</p>";
    form.HtmlEditDocumentChanged("<p>page</p>");
    EXPECT_EQ(form.memoCode, "<p>mine</p>");
}

// The body of a document the editor loaded, as a browser that changes nothing reports it.
std::string shownBody(const std::string &load) {
    // The end of the opening tag is searched for, as the tag may carry attributes. With class=b on
    // the tag and nothing before it, the bracket is at 13 and the content starts at 14.
    const auto open = load.find("<body");
    const auto start = load.find('>', open) + 1;
    return load.substr(start, load.rfind("</body>") - start);
}

std::string loadId(const std::string &load) {
    // 14 is the length of the searched text, quote included, so at points to the first character
    // of the id. The load must carry this attribute.
    const auto at = load.find("data-qn-load=\"") + 14;
    return load.substr(at, load.find('"', at) - at);
}

TEST_F(HTMLEditorTest, PageReportsAreTakenAsWhatWasLoaded) {
    // A part of a body comes back as the body's content.
    form.SetBodyInnerHtml("<p>x</p>");
    const std::string first = edit.loads.back();
    // Where these tests pass true, the report is the first one after a load and its content is
    // unaltered.
    form.HtmlEditPageChanged(shownBody(first), loadId(first), true);
    EXPECT_EQ(form.DocumentInnerHtml(), "<p>x</p>");
    form.HtmlEditPageChanged("<p>y</p>", loadId(first));
    EXPECT_EQ(form.DocumentInnerHtml(), "<p>y</p>");
    EXPECT_EQ(form.BodyInnerHtml(), "<p>y</p>");
    // A template tag goes to the page as a mark and comes back as it was.
    form.SetBodyInnerHtml("<p>[[#field=a.b#]]</p>");
    const std::string shown = edit.loads.back();
    // The closing p is part of the search, so the tag's text may still stand elsewhere in the
    // load.
    EXPECT_EQ(shown.find("[[#field=a.b#]]</p>"), std::string::npos) << shown;
    // A report of the load before comes too late.
    form.HtmlEditPageChanged("<p>late</p>", loadId(first));
    EXPECT_EQ(form.BodyInnerHtml(), "<p>[[#field=a.b#]]</p>");
    form.HtmlEditPageChanged(shownBody(shown), loadId(shown));
    EXPECT_EQ(form.BodyInnerHtml(), "<p>[[#field=a.b#]]</p>");
    // A whole page comes back whole: only its body's content went to the page.
    const std::string page = "<!DOCTYPE html>\r\n<html lang=it><head><title>t</title><link rel=stylesheet href=a.css>"
                             "<script src=x.js></script></head><body class=b><p>x</p></body></html>\n";
    form.SetDocumentInnerHtml(page);
    const std::string whole = edit.loads.back();
    // The link follows the opening head tag directly, so the title is not carried over ahead of
    // it; the script is left out altogether.
    EXPECT_NE(whole.find("<head><link rel=stylesheet href=a.css"), std::string::npos) << whole;
    EXPECT_EQ(whole.find("x.js"), std::string::npos) << whole;
    EXPECT_NE(whole.find("<body class=b>"), std::string::npos) << whole;
    form.HtmlEditPageChanged("<p>z</p>", loadId(whole));
    EXPECT_EQ(form.BodyInnerHtml(), "<p>z</p>");
    // Only the eight characters of the old paragraph are replaced. The doctype, the line endings,
    // the unquoted attributes and the script must come back byte for byte, although part of them
    // never went to the page.
    std::string expected = page;
    expected.replace(expected.find("<p>x</p>"), 8, "<p>z</p>");
    EXPECT_EQ(form.DocumentInnerHtml(), expected);
}

TEST_F(HTMLEditorTest, ARowsContentStaysInARowUntilOtherTextIsHandedIn) {
    // An HTML parser drops a cell that stands directly in a body. The second argument names the
    // parent it needs, so the load wraps it in a table, which must be taken off again when the
    // page reports.
    form.SetBodyInnerHtml("<td>x</td>", "tr");
    const std::string first = edit.loads.back();
    EXPECT_NE(first.find("<body><table "), std::string::npos) << first;
    form.HtmlEditPageChanged(shownBody(first), loadId(first), true);
    EXPECT_EQ(form.BodyInnerHtml(), "<td>x</td>");
    // Both calls of shownBody return equal strings, so a position found in one holds for the
    // other. The change is made inside the table wrapper, as typing in the shown cell would be.
    form.HtmlEditPageChanged(shownBody(first).replace(shownBody(first).find(">x<"), 3, ">y<"), loadId(first));
    EXPECT_EQ(form.BodyInnerHtml(), "<td>y</td>");
    // Typed in the Code tab, shown again in a row.
    form.tbMainChange(TfrmHTMLEditor::tbCode);
    form.memoCode = "<td>z</td>";
    // The memo holds the bare cell, so the form has to remember the row from the earlier call to
    // wrap it again.
    form.tbMainChange(TfrmHTMLEditor::tbEditor);
    const std::string again = edit.loads.back();
    EXPECT_NE(again, first);
    EXPECT_NE(again.find("<body><table "), std::string::npos) << again;
    form.HtmlEditPageChanged(shownBody(again), loadId(again), true);
    EXPECT_EQ(form.BodyInnerHtml(), "<td>z</td>");
    // A page handed in goes as a body's content, as does a part of a body.
    form.SetDocumentInnerHtml("<td>x</td>");
    EXPECT_EQ(edit.loads.back().find("<table"), std::string::npos) << edit.loads.back();
    // Leaving out the second argument also ends the row, whereas text typed in the Code tab kept
    // it.
    form.SetBodyInnerHtml("<td>x</td>");
    EXPECT_EQ(edit.loads.back().find("<table"), std::string::npos) << edit.loads.back();
}

TEST_F(HTMLEditorTest, SaveHandsTheEditorToTheCallback) {
    // No callback is set yet, and the click must pass without an error.
    form.sbSaveClick();
    int calls = 0;
    form.onApplyChanges = [&](TfrmHTMLEditor &e) {
        ++calls;
        // Compares addresses: the callback gets the form itself, not a copy.
        EXPECT_EQ(&e, &form);
    };
    form.sbSaveClick();
    EXPECT_EQ(calls, 1);
}

// Closing the window after typing asks as the editor tabs do; untouched, it closes at once.
struct CloseCase {
    const char *name;
    // Gets the load as well, because a page report has to quote its id.
    void (*act)(TfrmHTMLEditor &, const std::string &load); // what the user did after the load
    bool asks;
    // Used only if the question comes up; the cases that expect none pass mrNone.
    TModalResult answer;
    bool saveCloses; // the owner's save closes the window (not: a question of its own was refused)
    // Kept apart because a save may run and still leave the window open.
    bool saved, closed;
};

class HTMLEditorCloseTest : public HTMLEditorTest, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(HTMLEditorCloseTest, ClosingAsksOnlyAfterAChange) {
    const auto &c = GetParam();
    int saves = 0;
    form.onApplyChanges = [&](TfrmHTMLEditor &e) {
        ++saves;
        if (c.saveCloses)
            e.Hide();
    };
    // The order matters: the text is handed in, the window shown and the page's first report
    // delivered before the user acts. That first report must not count as a change.
    form.SetBodyInnerHtml("<p>x</p>");
    form.Show();
    const std::string load = edit.loads.back();
    form.HtmlEditPageChanged(shownBody(load), loadId(load), true);
    c.act(form, load);
    dialogs.answers = {c.answer};
    EXPECT_EQ(form.FormCloseQuery(), c.closed);
    // Stops the test on a mismatch, since the message is read by index next.
    ASSERT_EQ(dialogs.messages.size(), c.asks ? 1u : 0u);
    if (c.asks) {
        EXPECT_EQ(dialogs.messages[0], TfrmHTMLEditor::CloseQuestion);
    }
    EXPECT_EQ(saves, c.saved ? 1 : 0);
    // When nothing is asked, no callback runs to hide the window, so FormCloseQuery must have
    // hidden it itself.
    EXPECT_EQ(form.Visible(), !c.closed);
}

void untouched(TfrmHTMLEditor &, const std::string &) {}
void typed(TfrmHTMLEditor &f, const std::string &load) { f.HtmlEditPageChanged("<p>typed</p>", loadId(load)); }
// The second report brings back the body as loaded. Closing without a question then requires
// comparing texts, not a flag raised by the first report.
void typedAndUndone(TfrmHTMLEditor &f, const std::string &load) {
    typed(f, load);
    f.HtmlEditPageChanged(shownBody(load), loadId(load));
}
// Stays on the Code tab without leaving the memo, so the change is still in memoCode alone when
// the window is asked to close.
void typedInCode(TfrmHTMLEditor &f, const std::string &) {
    f.tbMainChange(TfrmHTMLEditor::tbCode);
    f.memoCode = "<p>typed</p>";
}
void typedInCodeAndShown(TfrmHTMLEditor &f, const std::string &load) {
    typedInCode(f, load);
    f.tbMainChange(TfrmHTMLEditor::tbEditor);
}
// Goes to the Code tab and back without typing; the round trip by itself must not count as a
// change.
void lookedAtCode(TfrmHTMLEditor &f, const std::string &) {
    f.tbMainChange(TfrmHTMLEditor::tbCode);
    f.tbMainChange(TfrmHTMLEditor::tbEditor);
}

// In TypedSaveThatKeepsTheWindow the answer is yes and the save runs once, but the callback does
// not hide the window, so the close is refused: saved is true and closed false.
INSTANTIATE_TEST_SUITE_P(
    Edits, HTMLEditorCloseTest,
    ::testing::Values(CloseCase{"Untouched", untouched, false, mrNone, true, false, true},
                      CloseCase{"TypedAndUndone", typedAndUndone, false, mrNone, true, false, true},
                      CloseCase{"CodeTabOnlyLookedAt", lookedAtCode, false, mrNone, true, false, true},
                      CloseCase{"TypedSave", typed, true, mrYes, true, true, true},
                      CloseCase{"TypedSaveThatKeepsTheWindow", typed, true, mrYes, false, true, false},
                      CloseCase{"TypedDiscard", typed, true, mrNo, true, false, true},
                      CloseCase{"TypedCancel", typed, true, mrCancel, true, false, false},
                      CloseCase{"TypedInCode", typedInCode, true, mrCancel, true, false, false},
                      CloseCase{"TypedInCodeAndShown", typedInCodeAndShown, true, mrYes, true, true, true}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(HTMLEditorTest, ClosingWithNowhereToSaveDoesNotAsk) {
    form.SetBodyInnerHtml("<p>x</p>");
    form.Show();
    // The text has changed, but with no callback to take it a question would offer a save that
    // cannot happen.
    form.HtmlEditPageChanged("<p>typed</p>", loadId(edit.loads.back()));
    EXPECT_TRUE(form.FormCloseQuery());
    EXPECT_TRUE(dialogs.messages.empty());
    // Handed in again, the text is the owner's: nothing changed yet.
    form.onApplyChanges = [](TfrmHTMLEditor &) {};
    // The new text replaces what changes are measured against, so the earlier typing no longer
    // counts. The callback is set first, so the result does not rest on having nowhere to save.
    form.SetBodyInnerHtml("<p>y</p>");
    EXPECT_FALSE(form.Modified());
}

} // namespace
} // namespace qn
