/*
 * Turns a record's members into rows of controls and carries their text back into a record. A
 * refresh walks the members in order and hands each to `row`, which finds its controls by a
 * prefixed name, creates the missing ones and reloads the value from FData, so FData must be set
 * before the first refresh. Collecting goes the other way, through a range check and then the text
 * conversion. Controls refer to each other by index in Components, so entries may be appended but
 * not removed or reordered. Rows and added controls share CurrentPos, Height and currentTabOrder.
 */
#include "preview/uRecordViewComponent.h"

#include "platform/Dialogs.h"
#include "platform/Exceptions.h"

#include <charconv>
#include <cmath>

namespace qn {

namespace {

// Names are compared exactly, case included. The result points into the type's own member list, so
// it is valid as long as that description is.
const MemberInfo *memberNamed(const TypeInfo &type, const std::string &name) {
    for (const auto &m : type.members)
        if (m.name == name)
            return &m;
    return nullptr;
}

// The integer text must fit the member: a 16-bit port typed as 70000 would otherwise wrap.
// Text that is no integer at all, or does not fit 32 or 64 bits, is left to the run time's own
// parse, whose error text the user knows.
void checkIntegerRange(const MemberInfo &member, const std::string &text) {
    const TypeInfo &type = *member.type;
    if (type.kind != TypeKind::Integer || type.size >= 4)
        return;
    long long value = 0;
    const char *b = text.data(), *e = b + text.size();
    // std::from_chars takes a leading "-" but not a "+". Skipping the plus keeps "+70000" within
    // reach of the check.
    if (b != e && *b == '+')
        ++b;
    const auto r = std::from_chars(b, e, value);
    if (text.empty() || r.ec != std::errc() || r.ptr != e)
        return;
    // A two-byte unsigned member gives 16 bits and the range 0 to 65535, so 70000 is refused; a
    // one-byte signed member gives -128 to 127. The shifts are done in 64 bits and cannot overflow
    // for these sizes.
    const int bits = static_cast<int>(type.size) * 8;
    const long long lo = type.isSigned ? -(1LL << (bits - 1)) : 0;
    const long long hi = type.isSigned ? (1LL << (bits - 1)) - 1 : (1LL << bits) - 1;
    if (value < lo || value > hi)
        throw EConvertError("'" + text + "' is not a valid value for " + member.name);
}

// Members of other kinds get no row in the panel, and setFieldValue ignores them.
bool shownKind(TypeKind k) {
    return k == TypeKind::Integer || k == TypeKind::Char || k == TypeKind::Enum || k == TypeKind::Float ||
           k == TypeKind::Int64 || k == TypeKind::Text;
}

// `what` must not be empty, or the loop would not end. The search goes on from the place of the
// cut, so a match formed across it is left: "aabb" without "ab" gives "ab".
std::string removeAll(std::string text, const std::string &what) {
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at))
        text.erase(at, what.size());
    return text;
}

// In the default rounding mode halves go to the even number: 2.5 gives 2 and 3.5 gives 4.
float roundEven(float v) { return std::nearbyint(v); }

} // namespace

// Returns all members in declaration order, including those without a row; `row` does the
// filtering.
std::vector<const MemberInfo *> TRcdEditorBase::GetVisibleFields(const TypeInfo &AType) {
    std::vector<const MemberInfo *> out;
    for (const auto &m : AType.members)
        out.push_back(&m);
    return out;
}

void TRcdEditorBase::ForEachField(const TypeInfo &AType, void *ARecord, const TWriteRecordFieldProc &AProc,
                                  const std::vector<std::string> &ADisplayLabels) {
    if (!AProc)
        return;
    bool stop = false;
    std::size_t i = 0;
    for (const MemberInfo *field : GetVisibleFields(AType)) {
        // The index counts every member, also the ones `row` skips, so a list of labels needs an
        // entry for those too. A list that is too short yields an empty label, for which `row`
        // shows the member's name.
        const std::string label = i < ADisplayLabels.size() ? ADisplayLabels[i] : std::string();
        AProc(ARecord, *field, stop, label);
        ++i;
        // Stop is looked at after the call, so the member that set it has already been handled.
        if (stop)
            break;
    }
}

void TRcdEditorBase::setFieldValue(const TypeInfo &AType, void *ARecord, const std::string &FieldName,
                                   const std::string &AValue) {
    if (FieldName.empty())
        return;
    const MemberInfo *m = memberNamed(AType, FieldName);
    if (!m || !m->isField() || !shownKind(m->type->kind))
        return;
    // Runs before the conversion, so a value out of range raises while the record is still
    // unchanged.
    checkIntegerRange(*m, AValue);
    valueFromText(*m->type, m->ref(ARecord), AValue);
}

std::string TRcdEditorBase::getFieldValue(const TypeInfo &AType, const void *ARecord, const std::string &FieldName) {
    const MemberInfo *m = memberNamed(AType, FieldName);
    if (!m || !m->isField())
        return std::string();
    // The cast is there because the member's address is taken from a non-const pointer; the record
    // is just read.
    return valueToText(*m->type, m->ref(const_cast<void *>(ARecord)));
}

// The type is kept as a reference and must outlive the panel. FData is still null here; the
// derived panel sets it in its constructor.
TRecordEditorPanelBase::TRecordEditorPanelBase(const TypeInfo &type) : FType(type) {}

int TRecordEditorPanelBase::IndexOf(const std::string &name) const {
    // An empty name finds nothing. The "..." buttons are made without a name and would otherwise
    // match it.
    for (std::size_t i = 0; i < Components.size(); ++i)
        if (!name.empty() && Components[i].Name == name)
            return static_cast<int>(i);
    return -1;
}

// The pointer goes into Components and may dangle once a refresh appends controls, so do not keep
// it across one.
TRecordPanelControl *TRecordEditorPanelBase::ControlOf(const std::string &fieldName) {
    for (auto &c : Components)
        if ((c.Kind == TRecordPanelControl::Edit || c.Kind == TRecordPanelControl::Switch) && c.TagString == fieldName)
            return &c;
    return nullptr;
}

void TRecordEditorPanelBase::refreshFields() {
    // Restarts the numbering because `row` counts each shown member again, whether or not its
    // controls exist already.
    currentTabOrder = 0;
    TRcdEditorBase::ForEachField(
        FType, FData, [this](void *, const MemberInfo &field, bool &, const std::string &label) { row(field, label); },
        DisplayLabels);
    CurrentPos += 40;
    Height += 100;
}

void TRecordEditorPanelBase::row(const MemberInfo &field, const std::string &displayLabel) {
    // Returns before the tab counter moves, so hidden members leave no gap in the tab order.
    if (!field.isField() || !shownKind(field.type->kind) || displayLabel == HiddenLabel)
        return;
    ++currentTabOrder;
    int label = find("lbl" + field.name);
    if (label < 0) {
        TRecordPanelControl c;
        c.Kind = TRecordPanelControl::Label;
        c.Name = "lbl" + field.name;
        // The markers steer the row and are not shown: "#Password" becomes "Password" and
        // "@d@Folder" becomes "Folder". They are removed anywhere in the label, so "Item #1" shows
        // as "Item 1".
        c.Text = displayLabel.empty() ? field.name : removeAll(removeAll(displayLabel, "#"), FolderLabel);
        c.Width = roundEven(Width * 0.35f);
        c.FontSize = 15;
        c.X = 10;
        // CurrentPos moves on in newRowControl, not here, so the label and its edit or switch get
        // the same Y.
        c.Y = CurrentPos;
        Components.push_back(std::move(c));
        label = static_cast<int>(Components.size()) - 1;
    }
    const void *value = field.ref(FData);
    if (isBooleanType(*field.type)) {
        int sw = find("sw" + field.name);
        if (sw < 0)
            sw = newRowControl(TRecordPanelControl::Switch, field, label, 60, SwitchHeight);
        // Reads the member's memory as a C++ bool, so isBooleanType may hold just for members
        // stored that way.
        Components[sw].Checked = *static_cast<const bool *>(value);
        return;
    }
    int ed = find("ed" + field.name);
    if (ed < 0) {
        ed = newRowControl(TRecordPanelControl::Edit, field, label, roundEven(Width * 0.5f), EditHeight);
        // This reference is good until the button is appended below, which may move the vector;
        // the last line therefore indexes Components again.
        auto &edit = Components[ed];
        TRecordPanelControl::TAction action = TRecordPanelControl::None;
        // A marker takes effect only at the very start of the label: "#" masks the text and "@d@"
        // adds the folder choice. The hidden label also starts with "#", but it returned at the
        // top.
        if (displayLabel.rfind("#", 0) == 0) {
            edit.Password = true;
            action = TRecordPanelControl::ShowHidePassword;
        } else if (displayLabel.rfind(FolderLabel, 0) == 0) {
            action = TRecordPanelControl::ChooseDir;
        }
        edit.TextPrompt = Components[label].Text;
        if (action != TRecordPanelControl::None) {
            TRecordPanelControl b;
            b.Kind = TRecordPanelControl::Button;
            // The click handlers receive the button's index and reach the edit through this one.
            b.Parent = ed;
            b.Action = action;
            b.Text = "...";
            b.Width = 30;
            b.ImageIndex = PasswordImageIndex;
            Components.push_back(std::move(b));
        }
    }
    // Done on each refresh, for old edits too, so text typed but not yet collected is replaced by
    // the record's value.
    Components[ed].Text = valueToText(*field.type, value);
}

int TRecordEditorPanelBase::newRowControl(TRecordPanelControl::TKind kind, const MemberInfo &field, int label,
                                          float width, float height) {
    TRecordPanelControl c;
    c.Kind = kind;
    c.Name = (kind == TRecordPanelControl::Switch ? "sw" : "ed") + field.name;
    c.Y = CurrentPos;
    c.Width = width;
    c.Height = height;
    Components[label].Height = height;
    c.TabOrder = currentTabOrder;
    c.X = Components[label].Width;
    c.TagString = field.name;
    c.TagObject = label;
    // Each new row moves the position by 40 and the height by 45: three rows on a fresh panel give
    // CurrentPos 120 and Height 235.
    CurrentPos += 40;
    Height += 45;
    Components.push_back(std::move(c));
    return static_cast<int>(Components.size()) - 1;
}

void TRecordEditorPanelBase::addControl(TRecordPanelControl &control, float VerticalSpacing, float controlHeigth) {
    // A second call for the same control changes nothing. The control stays with the caller and is
    // not added to Components, so `collect` does not read it.
    if (control.InPanel)
        return;
    ++currentTabOrder;
    control.InPanel = true;
    // The width follows the panel's: 340 up to a panel width of 400, 460 for 500, and 570 from 600
    // on. It is then centred, so 460 in 500 starts at X 20.
    control.Width = 340;
    if (Width > 400 && Width < 600)
        control.Width = Width - 40;
    else if (Width >= 600)
        control.Width = 570;
    control.X = (Width - control.Width) / 2;
    control.Y = VerticalSpacing + CurrentPos;
    control.Height = controlHeigth;
    control.TabOrder = currentTabOrder;
    Height += control.Height;
    // With CurrentPos 160, spacing 10 and height 30 the control sits at Y 170 and the next one
    // starts from 200.
    CurrentPos = VerticalSpacing + CurrentPos + control.Height;
}

void TRecordEditorPanelBase::onEditChange(int index) {
    if (index < 0 || index >= static_cast<int>(Components.size()))
        return;
    auto &edit = Components[index];
    if (edit.Kind != TRecordPanelControl::Edit)
        return;
    if (!edit.Text.empty()) {
        edit.TextPrompt.clear();
        return;
    }
    // An edit without a label has -1 here and keeps the prompt it had.
    if (edit.TagObject >= 0 && Components[edit.TagObject].Kind == TRecordPanelControl::Label)
        edit.TextPrompt = Components[edit.TagObject].Text;
}

void TRecordEditorPanelBase::clickShowHidePassword(int index) {
    if (index < 0 || index >= static_cast<int>(Components.size()))
        return;
    const int parent = Components[index].Parent;
    // `index` is the button's. Labels, edits and switches made by `row` have no parent, so their
    // index does nothing.
    if (parent >= 0 && Components[parent].Kind == TRecordPanelControl::Edit)
        Components[parent].Password = !Components[parent].Password;
}

void TRecordEditorPanelBase::clickChooseDir(int index, IDialogs &dialogs) {
    if (index < 0 || index >= static_cast<int>(Components.size()))
        return;
    const int parent = Components[index].Parent;
    if (parent < 0 || Components[parent].Kind != TRecordPanelControl::Edit)
        return;
    // When the dialog returns no folder, the edit keeps its text.
    if (auto folder = dialogs.SelectDirectory(ChooseDirCaption, "", Components[parent].Text))
        Components[parent].Text = *folder;
}

// Members without a control keep what `result` already holds. A text that does not convert raises
// midway and leaves `result` partly written, so pass a copy, as getData does.
void TRecordEditorPanelBase::collect(void *result) const {
    for (const auto &c : Components) {
        if (c.Kind == TRecordPanelControl::Edit)
            TRcdEditorBase::setFieldValue(FType, result, c.TagString, c.Text);
        else if (c.Kind == TRecordPanelControl::Switch)
            TRcdEditorBase::setFieldValue(FType, result, c.TagString, c.Checked ? "True" : "False");
    }
}

} // namespace qn
