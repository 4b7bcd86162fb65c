/*
 * Checks how a record becomes rows of controls and how the controls become a record again. Where
 * labels matter, DisplayLabels is set before Setdata, which makes the rows; a test then changes
 * Text or Checked on the controls as a user would, and getData converts them back. Buttons are
 * looked up through the control they belong to, so their tests depend on Parent being right. The
 * last tests call TRcdEditor directly to pin its text conversions, error messages and walk over
 * the members.
 */
#include "core/uWebMorvelinTypes.h"
#include "platform/Dialogs.h"
#include "platform/Exceptions.h"
#include "preview/uDmHttpServer.h"
#include "preview/uFrmLocalServer.h"
#include "preview/uRecordViewComponent.h"
#include "tests/ScriptedDialogs.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace qn {

enum class TPanelColour { pcRed, pcGreen };
// The panel shows and parses a colour by its enumerator name, so these names are also the texts
// the tests expect.
QN_ENUM(TPanelColour, pcRed, pcGreen)

struct PanelSample {
    std::string name = "n";
    char16_t initial = u'x';
    TPanelColour colour = TPanelColour::pcGreen;
    bool active = true;
    std::int64_t big = 1;
    double ratio = 0.5;
    std::vector<int> list;
    std::int8_t small = 0;
};
// The order here is the order of the rows and the index into DisplayLabels: moving a member
// changes which label it gets and breaks the lists expected below.
QN_RECORD(PanelSample, name, initial, colour, active, big, ratio, list, small)

namespace {

// Returns the index of the first match, or -1. A button also matches when the control at its
// Parent index carries the field's tag, so "password" finds the button beside the password edit.
int indexOf(const TRecordEditorPanelBase &panel, TRecordPanelControl::TKind kind, const std::string &field) {
    for (std::size_t i = 0; i < panel.Components.size(); ++i) {
        const auto &c = panel.Components[i];
        if (c.Kind == kind && (c.TagString == field ||
                               (kind == TRecordPanelControl::Button && panel.Components[c.Parent].TagString == field)))
            return static_cast<int>(i);
    }
    return -1;
}

TEST(RecordEditorPanelTest, RowsOfTheCredentialWindowFollowItsGeometry) {
    // Declared before the form, which takes it by reference, so that it is destroyed after the
    // form.
    std::unique_ptr<TdmHttpServer> server;
    TfrmLocalServer form(server);
    const auto &panel = form.rcdEditSettings;
    // Only labels advance y, one per row, so the third label is expected at 20 + 2 * 40 = 100.
    float y = 20;
    for (const auto &c : panel.Components) {
        if (c.Kind == TRecordPanelControl::Label) {
            EXPECT_EQ(c.Width, 254) << c.Text;
            EXPECT_EQ(c.X, 10);
            EXPECT_EQ(c.Y, y) << c.Text;
            EXPECT_EQ(c.FontSize, 15);
            y += 40;
        } else if (c.Kind == TRecordPanelControl::Edit) {
            EXPECT_EQ(c.Width, 363) << c.TagString;
            EXPECT_EQ(c.X, 254);
        } else if (c.Kind == TRecordPanelControl::Switch) {
            EXPECT_EQ(c.Width, 60);
            EXPECT_EQ(c.X, 254);
        }
    }
    // Ten rows of 40 and 45, then the refresh's own 40 and 100.
    EXPECT_EQ(panel.CurrentPos, 20 + 10 * 40 + 40);
    // That makes 460 for the position above and 650 for the height.
    EXPECT_EQ(panel.Height, 100 + 10 * 45 + 100);
    const int pw = indexOf(panel, TRecordPanelControl::Button, "password");
    const int dir = indexOf(panel, TRecordPanelControl::Button, "baseTemplateFolder");
    // Assertions that stop the test, because -1 would be used as an index into Components just
    // below.
    ASSERT_GE(pw, 0);
    ASSERT_GE(dir, 0);
    EXPECT_EQ(panel.Components[pw].Action, TRecordPanelControl::ShowHidePassword);
    EXPECT_EQ(panel.Components[dir].Action, TRecordPanelControl::ChooseDir);
    EXPECT_EQ(panel.Components[pw].Text, "...");
    EXPECT_EQ(panel.Components[pw].Width, 30);
    EXPECT_EQ(form.FSettings.webAlias, "dravelund");
    EXPECT_TRUE(form.FSettings.Eshop_Enabled);
}

TEST(RecordEditorPanelTest, SettingDataAgainReusesTheRowsAndShowsTheNewValues) {
    TRecordEditorPanel<TCredential> panel;
    panel.Width = 726;
    panel.DisplayLabels = TfrmLocalServer::DisplayLabels();
    TCredential c;
    c.userName = "ann";
    panel.Setdata(c);
    const auto count = panel.Components.size();
    // Taken after the first Setdata, so the checks below see only what the second one adds.
    const float pos = panel.CurrentPos, height = panel.Height;
    c.userName = "bob";
    c.Port = 9000;
    c.Social_SSO_Enabled = true;
    panel.Setdata(c);
    EXPECT_EQ(panel.Components.size(), count);
    EXPECT_EQ(panel.ControlOf("userName")->Text, "bob");
    EXPECT_EQ(panel.ControlOf("Port")->Text, "9000");
    EXPECT_TRUE(panel.ControlOf("Social_SSO_Enabled")->Checked);
    // No row is added the second time, yet the refresh still moves the position by 40 and the
    // height by 100, so both grow with each Setdata.
    EXPECT_EQ(panel.CurrentPos, pos + 40);
    EXPECT_EQ(panel.Height, height + 100);
}

TEST(RecordEditorPanelTest, LettersInPortAreRefusedAndLeaveTheDataAsItWas) {
    TRecordEditorPanel<TCredential> panel;
    panel.DisplayLabels = TfrmLocalServer::DisplayLabels();
    TCredential c;
    c.cachePath = "/cache";
    c.FB_DB_PW = "secret";
    c.fk_custom_report = 77;
    panel.Setdata(c);
    panel.ControlOf("userName")->Text = "typed";
    panel.ControlOf("Port")->Text = "80a";
    EXPECT_THROW(panel.getData(), EConvertError);
    // The typed name was valid, but the bad port stops the whole conversion: the panel's record
    // keeps both old values rather than taking half of the edits.
    EXPECT_EQ(panel.data().userName, "");
    EXPECT_EQ(panel.data().Port, 8888);
    panel.ControlOf("Port")->Text = "8080";
    panel.ControlOf("ShopMultiLangEnabled")->Checked = true;
    const TCredential out = panel.getData();
    EXPECT_EQ(out.userName, "typed");
    EXPECT_EQ(out.Port, 8080);
    EXPECT_TRUE(out.ShopMultiLangEnabled);
    // Hidden members keep what they held.
    EXPECT_EQ(out.cachePath, "/cache");
    EXPECT_EQ(out.FB_DB_PW, "secret");
    EXPECT_EQ(out.fk_custom_report, 77);
    // A conversion that succeeds also updates the panel's own record, not just the returned copy.
    EXPECT_EQ(panel.data().Port, 8080);
}

TEST(RecordEditorPanelTest, EmptiedEditShowsItsLabelAsPromptAndButtonsActOnTheirEdit) {
    TRecordEditorPanel<TCredential> panel;
    panel.DisplayLabels = TfrmLocalServer::DisplayLabels();
    TCredential c;
    c.password = "pw";
    c.baseTemplateFolder = "/site";
    panel.Setdata(c);
    const int user = indexOf(panel, TRecordPanelControl::Edit, "userName");
    EXPECT_EQ(panel.Components[user].TextPrompt, "Nome Utente");
    panel.Components[user].Text = "a";
    // The prompt follows the text through this handler, which the test calls itself after
    // assigning Text.
    panel.onEditChange(user);
    EXPECT_EQ(panel.Components[user].TextPrompt, "");
    panel.Components[user].Text = "";
    panel.onEditChange(user);
    EXPECT_EQ(panel.Components[user].TextPrompt, "Nome Utente");

    const int pw = indexOf(panel, TRecordPanelControl::Button, "password");
    EXPECT_TRUE(panel.ControlOf("password")->Password);
    panel.clickShowHidePassword(pw);
    EXPECT_FALSE(panel.ControlOf("password")->Password);
    panel.clickShowHidePassword(pw);
    EXPECT_TRUE(panel.ControlOf("password")->Password);

    ScriptedDialogs dialogs;
    const int dir = indexOf(panel, TRecordPanelControl::Button, "baseTemplateFolder");
    // No folder has been scripted yet, which stands for a dismissed dialog: the edit must keep its
    // text.
    panel.clickChooseDir(dir, dialogs);
    EXPECT_EQ(panel.ControlOf("baseTemplateFolder")->Text, "/site");
    dialogs.folder = "/other";
    panel.clickChooseDir(dir, dialogs);
    EXPECT_EQ(panel.ControlOf("baseTemplateFolder")->Text, "/other");
    // Each dialog opens at the edit's current text. The second one still starts from /site because
    // the first left the edit alone.
    EXPECT_EQ(dialogs.folderAsks, (std::vector<std::string>{"Seleziona directory|/site", "Seleziona directory|/site"}));
}

TEST(RecordEditorPanelTest, AddControlCentresItByThePanelsWidth) {
    struct Case {
        // X is half of what the control leaves free: (800 - 570) / 2 = 115. It goes negative when
        // the control is wider than the panel, as in (300 - 340) / 2 = -20. The widths expected
        // here stay between 340 and 570.
        float panelWidth, width, x;
    } cases[] = {{500, 460, 20}, {800, 570, 115}, {600, 570, 15}, {400, 340, 30}, {300, 340, -20}};
    for (const auto &c : cases) {
        // A new panel for each case, since CurrentPos and Height carry over from one added control
        // to the next.
        TRecordEditorPanel<PanelSample> panel;
        panel.Width = c.panelWidth;
        panel.CurrentPos = 10;
        TRecordPanelControl control;
        // A value that must be overwritten by the height passed to addControl.
        control.Height = 99;
        panel.addControl(control, 5, 30);
        EXPECT_EQ(control.Width, c.width) << c.panelWidth;
        EXPECT_EQ(control.X, c.x) << c.panelWidth;
        // The gap of 5 is added to the position of 10 before placing; the height of 30 then takes
        // CurrentPos to 45.
        EXPECT_EQ(control.Y, 15);
        EXPECT_EQ(control.Height, 30);
        EXPECT_EQ(control.TabOrder, 1);
        EXPECT_EQ(panel.CurrentPos, 45);
        EXPECT_EQ(panel.Height, 130);
        // Adding the same control again must not advance the position; another row would have
        // ended at 45 + 5 + 30 = 80.
        panel.addControl(control, 5, 30);
        EXPECT_EQ(panel.CurrentPos, 45);
    }
}

TEST(RecordEditorPanelTest, AnyRecordShowsItsScalarMembersAndConvertsThem) {
    TRecordEditorPanel<PanelSample> panel;
    panel.Width = 200;
    // Matched by member index: the empty label leaves "name" under its own name, and "initial",
    // paired with "#@#", gets no row.
    panel.DisplayLabels = {"", "#@#"};
    panel.Setdata(PanelSample{});
    std::vector<std::string> labels;
    for (const auto &c : panel.Components)
        if (c.Kind == TRecordPanelControl::Label)
            labels.push_back(c.Text);
    // Labels past the list's end are the members' names; the list member has no row.
    EXPECT_EQ(labels, (std::vector<std::string>{"name", "colour", "active", "big", "ratio", "small"}));
    EXPECT_EQ(panel.ControlOf("colour")->Text, "pcGreen");
    EXPECT_EQ(panel.ControlOf("ratio")->Text, "0.5");
    panel.ControlOf("colour")->Text = "pcRed";
    // This is 2^53 + 1, which a double cannot hold; a conversion by way of double would give back
    // ...992.
    panel.ControlOf("big")->Text = "9007199254740993";
    panel.ControlOf("active")->Checked = false;
    const auto out = panel.getData();
    EXPECT_EQ(out.colour, TPanelColour::pcRed);
    EXPECT_EQ(out.big, 9007199254740993LL);
    EXPECT_FALSE(out.active);
    // Without a row there is no text to convert, so the member keeps the value it was set with.
    EXPECT_EQ(out.initial, u'x');
    struct Bad {
        // In turn: a name outside the enum, one more than an int8_t holds (127), a comma as
        // decimal separator, and empty text, which is not read as zero.
        const char *field, *text;
    } bad[] = {{"colour", "pcBlue"}, {"small", "128"}, {"ratio", "1,5"}, {"big", ""}};
    for (const auto &b : bad) {
        PanelSample s;
        EXPECT_THROW(TRcdEditor<PanelSample>::setFieldValue(s, b.field, b.text), EConvertError) << b.field;
    }
    PanelSample s;
    // An empty or unknown field name is ignored without an exception, unlike a bad value for a
    // known field.
    TRcdEditor<PanelSample>::setFieldValue(s, "", "x");
    TRcdEditor<PanelSample>::setFieldValue(s, "missing", "x");
    TRcdEditor<PanelSample>::setFieldValue(s, "active", "False");
    EXPECT_FALSE(s.active);
    EXPECT_EQ(TRcdEditor<PanelSample>::getFieldValue(s, "name"), "n");
}

TEST(RecordEditorPanelTest, TextThatDoesNotParseRaisesTheRunTimesOwnConversionText) {
    // The user reads these in the error dialog; a member whose text is not a number gets the
    // same words whatever the member's size.
    struct Case {
        // The message is compared whole. 99999999999 is all digits but past the 32-bit range, and
        // it gets the same words as text with letters in it.
        const char *field, *text, *message;
    } cases[] = {{"Port", "80a", "'80a' is not a valid integer value"},
                 {"Port", "", "'' is not a valid integer value"},
                 {"USER_ID", "x1", "'x1' is not a valid integer value"},
                 {"USER_ID", "99999999999", "'99999999999' is not a valid integer value"},
                 {"fk_custom_report", "7.5", "'7.5' is not a valid integer value"},
                 {"Latitudine", "1,5", "'1,5' is not a valid floating point value"}};
    for (const auto &c : cases) {
        TCredential cred;
        try {
            TRcdEditor<TCredential>::setFieldValue(cred, c.field, c.text);
            // Reached only when nothing was thrown; without it, a wrongly accepted text would pass
            // unnoticed.
            ADD_FAILURE() << c.field << " took " << c.text;
        } catch (const EConvertError &e) {
            EXPECT_EQ(std::string(e.what()), c.message) << c.field;
        }
    }
}

TEST(RecordEditorPanelTest, ForEachFieldPassesLabelsByIndexAndStops) {
    PanelSample s;
    std::vector<std::string> seen;
    TRcdEditor<PanelSample>::ForEachField(s,
                                          [&](void *, const MemberInfo &f, bool &stop, const std::string &label) {
                                              seen.push_back(f.name + "=" + label);
                                              // Takes effect after the callback returns, so
                                              // "colour" itself is still recorded and "active" is
                                              // not. Its label is empty because the list has only
                                              // two entries.
                                              stop = f.name == "colour";
                                          },
                                          {"A", "B"});
    EXPECT_EQ(seen, (std::vector<std::string>{"name=A", "initial=B", "colour="}));
    // A null callback must be accepted and do nothing.
    TRcdEditor<PanelSample>::ForEachField(s, nullptr, {});
}

} // namespace
} // namespace qn
