/*
 * Exercises the two dialogs that build text for the page being edited: an HTML tag around the
 * selection, and a dataset placeholder for a field or a loop. A fake cloud serves the catalogue;
 * the dataset dialog reads it when shown, reads a description on request and builds its command on
 * OK. A scripted host plays the user, so a command can be followed from the form's button through
 * the dialog to the clipboard and the memo. The cloud must be filled and started before the
 * connection opens, and the connection must be open before a dialog reads through it.
 */
#include "cloud/qnConnection.h"
#include "editors/uDlgDataSetField.h"
#include "editors/uDlgHTMLTags.h"
#include "tests/editors/EditorFakes.h"
#include "tests/fake_cloud/FakeCloud.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace qn::edtest {
namespace {

using test::Answer;
using test::FakeAccount;
using test::FakeCloud;
using test::FakeNamedQuery;

// Turns the outcome into a string, so that one comparison covers both success and the exact
// message. Something thrown that is not a std::exception passes through.
std::string errorOf(const std::function<void()> &f) {
    try {
        f();
    } catch (const std::exception &e) {
        return e.what();
    }
    return "(no error)";
}

// Plays the user for both modal dialogs: it returns the preset answer at once and records what the
// commands hand over.
class SnippetHost : public ISnippetHost {
  public:
    std::string selection;
    TModalResult answer = mrOk;
    // What the user does in the dataset dialog before pressing a button.
    std::function<void(TDlgDataSetField &)> onDataSet;
    // Each call is appended, so comparing the whole vector also catches a second, unwanted write.
    std::vector<std::string> clipboard;
    TQnConnection *conn = nullptr;
    // Taken when the dialog opens, so it shows the tag carried over from the previous use.
    std::string shownTag;

    TModalResult ShowHTMLTags(TDlgHTMLTags &d) override {
        shownTag = d.gethtmlTag();
        return answer;
    }
    // Follows the order of a real session: the lists are loaded first, then the script makes its
    // choices, then OK builds the command. An exception from any of these steps reaches the
    // command that opened the dialog. With another answer OK is never pressed, so no command is
    // built here.
    TModalResult ShowDataSetField(TDlgDataSetField &d) override {
        d.FormShow();
        if (onDataSet)
            onDataSet(d);
        if (answer == mrOk)
            d.btnOkClick();
        return answer;
    }
    void SetClipboardText(const std::string &t) override { clipboard.push_back(t); }
    std::string SelectedCodeText() const override { return selection; }
    TQnConnection *QnConn() const override { return conn; }
};

struct TagCase {
    const char *tag;
    const char *selection;
    const char *expected;
};

class HtmlTagsTest : public ::testing::TestWithParam<TagCase> {};

TEST_P(HtmlTagsTest, WrapsTheSelection) {
    TDlgHTMLTags dialog;
    const auto &tags = TDlgHTMLTags::Tags();
    // A tag that is not in the list would give an index one past its end.
    dialog.cbTagsIndex = static_cast<int>(std::find(tags.begin(), tags.end(), GetParam().tag) - tags.begin());
    dialog.SetTestoSelezionato(GetParam().selection);
    EXPECT_EQ(dialog.gethtmlTag(), GetParam().tag);
    EXPECT_EQ(dialog.getTextSurraunded(), GetParam().expected);
}

// BR takes no closing tag, so it is put in front of the selection instead of around it. An empty
// selection still yields the tag pair.
INSTANTIATE_TEST_SUITE_P(Tags, HtmlTagsTest,
                         ::testing::Values(TagCase{"B", "w", "<B>w</B>"}, TagCase{"BR", "w", "<BR>w"},
                                           TagCase{"B", "", "<B></B>"},
                                           TagCase{"OPTION", "x y", "<OPTION>x y</OPTION>"}));

TEST(HtmlTagsListTest, HoldsTheFiftyFourTagsFromHeadToOption) {
    const auto &tags = TDlgHTMLTags::Tags();
    ASSERT_EQ(tags.size(), 54u);
    EXPECT_EQ(tags.front(), "HEAD");
    EXPECT_EQ(tags.back(), "OPTION");
    EXPECT_EQ(TDlgHTMLTags().gethtmlTag(), "HEAD");
}

// Members are destroyed in reverse order, so the connection goes before the cloud it talks to.
class DataSetFieldTest : public ::testing::Test {
  protected:
    void SetUp() override {
        cloud.addAccount(FakeAccount::demo());
        // The names are added out of order and in mixed case on purpose: a plain byte comparison
        // would list Banner before articoli.
        cloud.addNamedQuery(FakeNamedQuery{
            "1000", "prodotti", {{"id", "Int32", 0}, {"nome", "WideString", 100}, {"prezzo", "Currency", 0}}, {}});
        cloud.setNamedQueryParams("prodotti", {{"lang", "WideString", 2}, {"idcat", "Int32", 0}});
        cloud.addNamedQuery(FakeNamedQuery{"1000", "articoli", {{"nome", "WideString", 100}}, {}});
        cloud.addNamedQuery(FakeNamedQuery{"1000", "Banner", {}, {}});
        cloud.start();
        conn.applyConnParams(TConnectionParam{cloud.baseUrl(), "1000", "demo", "demo", "", 30000, 30000, ""});
        conn.Open();
        host.conn = &conn;
    }
    FakeCloud cloud;
    TQnConnection conn;
    SnippetHost host;
};

// The list holds preset names until FormShow replaces them with the catalogue and loads the fields
// of the first entry, articoli. Selecting another index changes nothing until Button1Click reads
// that description.
TEST_F(DataSetFieldTest, ListsTheCatalogueByNameAndDescribesTheFirst) {
    TDlgDataSetField dialog(&conn);
    EXPECT_EQ(dialog.cbDataSetNames.front(), "art_elenco_colori");
    dialog.FormShow();
    EXPECT_EQ(dialog.cbDataSetNames, (std::vector<std::string>{"articoli", "Banner", "prodotti"}));
    EXPECT_EQ(dialog.cbFieldName, (std::vector<std::string>{"nome"}));
    EXPECT_EQ(dialog.cbFieldNameIndex, 0);
    dialog.cbDataSetNamesIndex = 2;
    dialog.Button1Click();
    EXPECT_EQ(dialog.cbFieldName, (std::vector<std::string>{"id", "nome", "prezzo"}));
    // Row 0 is the header, so two parameters make three rows. Int32 is shown as Integer, while
    // WideString keeps its name.
    ASSERT_EQ(dialog.TMSFMXGrid1.size(), 3u);
    EXPECT_EQ(dialog.TMSFMXGrid1[0], (std::array<std::string, 3>{"Param Name", "Value", "Data Type"}));
    EXPECT_EQ(dialog.TMSFMXGrid1[1], (std::array<std::string, 3>{"lang", "null", "WideString"}));
    EXPECT_EQ(dialog.TMSFMXGrid1[2], (std::array<std::string, 3>{"idcat", "null", "Integer"}));
    EXPECT_NE(dialog.Memo1.find("\n    \"Name\": \"prodotti\""), std::string::npos) << dialog.Memo1;
}

// Twelve queries on top of the three from SetUp make 15, so a list cut off at ten would be
// noticed.
TEST_F(DataSetFieldTest, ListsMoreThanTenNamedQueries) {
    for (int i = 0; i < 12; ++i)
        cloud.addNamedQuery(FakeNamedQuery{"1000", "q" + std::to_string(10 + i), {}, {}});
    TDlgDataSetField dialog(&conn);
    dialog.FormShow();
    EXPECT_EQ(dialog.cbDataSetNames.size(), 15u);
}

// The expected text is either a snippet or an error message; the test tells them apart by the
// leading [[#.
struct SnippetCase {
    TcommandType kind;
    const char *dataset;
    const char *field; // "" : no field selected
    const char *expected;
};

// WithParamInterface is used because the fixture already derives from Test; TestWithParam would
// bring in a second Test base.
class DataSetSnippetTest : public DataSetFieldTest, public ::testing::WithParamInterface<SnippetCase> {};

TEST_P(DataSetSnippetTest, BuildsTheExactSnippet) {
    const auto &c = GetParam();
    TDlgDataSetField dialog(&conn);
    dialog.SetcommandType(c.kind);
    // The lists are filled by hand instead of through FormShow, so a row can set any combination;
    // index -1 stands for no selection.
    dialog.cbDataSetNames = {c.dataset};
    dialog.cbDataSetNamesIndex = std::string(c.dataset).empty() ? -1 : 0;
    dialog.cbFieldName = {c.field};
    dialog.cbFieldNameIndex = std::string(c.field).empty() ? -1 : 0;
    // Searching backwards from position 0 can only match at the start, which makes this a prefix
    // test.
    const bool builds = std::string(c.expected).rfind("[[#", 0) == 0;
    EXPECT_EQ(errorOf([&] { dialog.btnOkClick(); }), builds ? "(no error)" : c.expected);
    // After a refusal the command must still be empty, so nothing half built can be pasted.
    EXPECT_EQ(dialog.comando(), builds ? c.expected : "");
}

// A loop without a field is valid and gets a template file placeholder, but a field command needs
// both names. The dataset is checked on its own, whether or not a field is selected.
INSTANTIATE_TEST_SUITE_P(
    Snippets, DataSetSnippetTest,
    ::testing::Values(
        SnippetCase{ctField, "articoli", "nome", "[[#field=articoli.nome#]]"},
        SnippetCase{ctLoop, "prodotti", "nome", R"([[#loop=prodotti&templateHTML="<BR>{{#field=prodotti.nome#}}"#]])"},
        SnippetCase{ctLoop, "prodotti", "", R"([[#loop=prodotti&template="<choose your template html file name>"#]])"},
        SnippetCase{ctField, "", "nome", "Select a dataset name to proceed"},
        SnippetCase{ctLoop, "", "", "Select a dataset name to proceed"},
        SnippetCase{ctField, "articoli", "", "Select a field name to proceed"}));

// The connection has parameters but is never opened, so FormShow fails. The preset names must
// survive, which means the list may not be emptied before the catalogue has arrived.
TEST_F(DataSetFieldTest, FailingCatalogueKeepsThePresetNames) {
    TQnConnection offline;
    offline.applyConnParams(TConnectionParam{"http://127.0.0.1:1/", "1000", "demo", "demo", "", 500, 500, ""});
    TDlgDataSetField dialog(&offline);
    EXPECT_NE(errorOf([&] { dialog.FormShow(); }), "(no error)");
    EXPECT_EQ(dialog.cbDataSetNames, TDlgDataSetField::PresetNames());
}

// With live preview off the main window's connection is not logged in: the dialog's failures
// say so on a line of their own, below the failure's own text.
TEST_F(DataSetFieldTest, ReadingWithoutALoginAddsTheLivePreviewLine) {
    TQnConnection loggedOut;
    TDlgDataSetField dialog(&loggedOut);
    const std::string catalogue = errorOf([&] { dialog.FormShow(); });
    const std::string line = "\nLive preview must be on to list the datasets.";
    EXPECT_EQ(catalogue, "URL using bad/illegal format or missing URL" + line);

    dialog.cbDataSetNamesIndex = 0;
    const std::string description = errorOf([&] { dialog.Button1Click(); });
    // Without this check the subtraction below could wrap around and make substr throw. Strictly
    // greater also demands that the failure has text of its own before the added line.
    ASSERT_GT(description.size(), line.size());
    EXPECT_EQ(description.substr(description.size() - line.size()), line) << description;

    // Logged in, a failure is the cloud's own.
    Answer refusal;
    refusal.status = 500;
    refusal.body = "catalogue unavailable";
    // The connection is logged in here, so the scripted refusal must be reported with its body and
    // without the live preview line.
    cloud.script("GET", "jdataset", refusal);
    TDlgDataSetField online(&conn);
    const std::string refused = errorOf([&] { online.FormShow(); });
    EXPECT_EQ(refused.find("Live preview"), std::string::npos) << refused;
    EXPECT_NE(refused.find("catalogue unavailable"), std::string::npos) << refused;
}

class SnippetCommandTest : public DataSetFieldTest {
  protected:
    // The base SetUp comes first, because it opens the connection that the host hands to the
    // dialogs.
    void SetUp() override {
        DataSetFieldTest::SetUp();
        form.MemoCode = &memo;
        form.Snippets = &host;
    }
    Memo memo;
    TfrmEditSingleFile form;
};

TEST_F(SnippetCommandTest, LoopCommandPastesThroughTheClipboard) {
    // FormShow has loaded the fields of articoli, which has only one. Button1Click must therefore
    // come between the two choices, or index 1 would not refer to a field of prodotti.
    host.onDataSet = [](TDlgDataSetField &d) {
        d.cbDataSetNamesIndex = 2; // prodotti
        d.Button1Click();
        d.cbFieldNameIndex = 1; // nome
    };
    form.btnAddLoopDataSetClick();
    const std::string expected = R"([[#loop=prodotti&templateHTML="<BR>{{#field=prodotti.nome#}}"#]])";
    EXPECT_EQ(host.clipboard, std::vector<std::string>{expected});
    EXPECT_EQ(memo.pasted, std::vector<std::string>{expected});
}

// Both commands are cancelled in turn, and neither may touch the clipboard or the memo.
TEST_F(SnippetCommandTest, CancelInsertsNothing) {
    host.answer = mrCancel;
    form.btnAddDataSetClick();
    form.Button1Click();
    EXPECT_TRUE(memo.pasted.empty());
    EXPECT_TRUE(host.clipboard.empty());
}

// The tag dialog is shared between uses: the index set here is seen by the form's own click, and
// the second click opens with B still chosen.
TEST_F(SnippetCommandTest, TagCommandWrapsTheSelectionAndKeepsTheLastTag) {
    host.selection = "w";
    DlgHTMLTags().cbTagsIndex = 7; // B
    form.Button1Click();
    EXPECT_EQ(memo.pasted, std::vector<std::string>{"<B>w</B>"});
    form.Button1Click();
    EXPECT_EQ(host.shownTag, "B");
}

} // namespace
} // namespace qn::edtest
