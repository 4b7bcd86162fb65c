#pragma once
// The message dialogs, input queries and file choosers that windows use, behind an interface so
// that a window's logic runs without a display and tests give the user's answers.

#include <optional>
#include <string>
#include <vector>

namespace qn {

enum class TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };

// Save answers mrYes and Discard answers mrNo: a question about unsaved changes reads as one about
// saving them.
// Save and Replace answer mrYes, Discard mrNo.
enum class TMsgDlgBtn { mbYes, mbNo, mbOK, mbCancel, mbSave, mbDiscard, mbReplace };
using TMsgDlgButtons = std::vector<TMsgDlgBtn>;

// The platform's modal results; the numbers are the ones windows compare against.
enum TModalResult : int { mrNone = 0, mrOk = 1, mrCancel = 2, mrYes = 6, mrNo = 7 };

class IDialogs {
  public:
    virtual ~IDialogs() = default;

    virtual TModalResult MessageDlg(const std::string &text, TMsgDlgType type, const TMsgDlgButtons &buttons) = 0;
    // A plain message box with an OK button.
    virtual void ShowMessage(const std::string &text) = 0;
    // One edit per prompt; on OK `values` holds what the user typed. Returns false on Cancel.
    virtual bool InputQuery(const std::string &caption, const std::vector<std::string> &prompts,
                            std::vector<std::string> &values) = 0;
    // `filter` uses the "description|pattern" pairs of the platform's file dialogs ("" for none).
    virtual std::optional<std::string> OpenFile(const std::string &title, const std::string &filter,
                                                const std::string &fileName) = 0;
    virtual std::optional<std::string> SaveFile(const std::string &title, const std::string &filter,
                                                const std::string &fileName) = 0;
    virtual std::optional<std::string> SelectDirectory(const std::string &caption, const std::string &root,
                                                       const std::string &startFolder) = 0;
};

} // namespace qn
