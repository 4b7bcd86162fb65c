#pragma once
// A panel that edits any described record: one label and one edit or switch per member, built
// from the record's member description, and the edited values read back into the record.
// The panel here holds the controls' state and geometry; a view mirrors it on screen.

#include "platform/text/TypeInfo.h"

#include <functional>
#include <string>
#include <vector>

namespace qn {

class IDialogs;

// One control the panel made, in creation order.
struct TRecordPanelControl {
    enum TKind { Label, Edit, Switch, Button };
    enum TAction { None, ShowHidePassword, ChooseDir };

    TKind Kind = Label;
    std::string Name;
    // A label's or a button's caption, an edit's text.
    std::string Text;
    bool Checked = false;
    // Edits and switches: the member they edit, and the index of their label.
    std::string TagString;
    int TagObject = -1;
    // Buttons: the index of the edit they sit in, and what their click does.
    int Parent = -1;
    TAction Action = None;
    // Edits: whether the text is masked, and the prompt shown while it is empty.
    bool Password = false;
    std::string TextPrompt;
    int TabOrder = 0;
    float X = 0, Y = 0, Width = 0, Height = 0;
    float FontSize = 0;
    int ImageIndex = -1;
    // A control laid out by `addControl`: whether the panel is its parent already.
    bool InPanel = false;
};

// Walks the members of a described record type, and converts their values from and to text.
class TRcdEditorBase {
  public:
    // The display label, the member and the Stop flag; the callback may set Stop to end the walk.
    using TWriteRecordFieldProc =
        std::function<void(void *ARecord, const MemberInfo &field, bool &Stop, const std::string &displayLabel)>;

    static std::vector<const MemberInfo *> GetVisibleFields(const TypeInfo &AType);
    static void ForEachField(const TypeInfo &AType, void *ARecord, const TWriteRecordFieldProc &AProc,
                             const std::vector<std::string> &ADisplayLabels);
    // Nothing for an empty or unknown name; a text that does not convert raises EConvertError,
    // and an integer that does not fit the member's size is refused rather than wrapped.
    static void setFieldValue(const TypeInfo &AType, void *ARecord, const std::string &FieldName,
                              const std::string &AValue);
    static std::string getFieldValue(const TypeInfo &AType, const void *ARecord, const std::string &FieldName);
};

template <class T> class TRcdEditor : public TRcdEditorBase {
  public:
    static void ForEachField(T &ARecord, const TWriteRecordFieldProc &AProc,
                             const std::vector<std::string> &ADisplayLabels) {
        TRcdEditorBase::ForEachField(typeInfo<T>(), &ARecord, AProc, ADisplayLabels);
    }
    static void setFieldValue(T &ARecord, const std::string &FieldName, const std::string &AValue) {
        TRcdEditorBase::setFieldValue(typeInfo<T>(), &ARecord, FieldName, AValue);
    }
    static std::string getFieldValue(const T &ARecord, const std::string &FieldName) {
        return TRcdEditorBase::getFieldValue(typeInfo<T>(), &ARecord, FieldName);
    }
};

class TRecordEditorPanelBase {
  public:
    static constexpr const char *HiddenLabel = "#@#";
    static constexpr const char *FolderLabel = "@d@";
    static constexpr const char *ChooseDirCaption = "Seleziona directory";
    static constexpr float EditHeight = 22;
    static constexpr float SwitchHeight = 27;

    explicit TRecordEditorPanelBase(const TypeInfo &type);
    TRecordEditorPanelBase(const TRecordEditorPanelBase &) = delete;
    TRecordEditorPanelBase &operator=(const TRecordEditorPanelBase &) = delete;
    virtual ~TRecordEditorPanelBase() = default;

    int currentTabOrder = 0;
    float CurrentPos = 0;
    std::vector<std::string> DisplayLabels;
    int PasswordImageIndex = -1;
    std::string StyleName = "pnlRegAccountStyle1";
    float Width = 0;
    float Height = 100;
    // Owned by the panel, in creation order.
    std::vector<TRecordPanelControl> Components;

    // Creates missing controls and loads every shown control's value.
    void refreshFields();
    // Places a control that a caller built below the last row.
    void addControl(TRecordPanelControl &control, float VerticalSpacing, float controlHeigth);
    // The edit's text changed: an empty edit shows its label as prompt.
    void onEditChange(int index);
    void clickShowHidePassword(int index);
    void clickChooseDir(int index, IDialogs &dialogs);

    int IndexOf(const std::string &name) const;
    // The edit or switch of a member, or null for a member without a row.
    TRecordPanelControl *ControlOf(const std::string &fieldName);

  protected:
    // Reads the controls' values over a copy of the shown record; Fdata changes only when every
    // value converts.
    void collect(void *result) const;
    const TypeInfo &FType;
    void *FData = nullptr;

  private:
    void row(const MemberInfo &field, const std::string &displayLabel);
    // A new edit or switch on the row of `label`; the next row goes below it.
    int newRowControl(TRecordPanelControl::TKind kind, const MemberInfo &field, int label, float width, float height);
    int find(const std::string &name) const { return IndexOf(name); }
};

template <class T> class TRecordEditorPanel : public TRecordEditorPanelBase {
  public:
    TRecordEditorPanel() : TRecordEditorPanelBase(typeInfo<T>()) { FData = &Fdata; }
    const T &data() const { return Fdata; }
    void Setdata(const T &value) {
        Fdata = value;
        refreshFields();
    }
    T getData() {
        T result = Fdata;
        collect(&result);
        Fdata = result;
        return result;
    }

  private:
    T Fdata{};
};

} // namespace qn
