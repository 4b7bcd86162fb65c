#pragma once
// The window that edits one preview credential: every member of the credential is a row of the
// window, built from the record's member description, and its switch starts or stops the preview
// server with the values being edited.

#include "core/uWebMorvelinTypes.h"
#include "platform/Dialogs.h"

#include <memory>
#include <string>
#include <vector>

namespace qn {

class TdmHttpServer;

// One member of the credential as the window shows it.
struct TCredentialField {
    std::string FieldName;
    std::string Label;
    // Boolean members are switches, every other member an edit.
    bool IsSwitch = false;
    // Secrets are shown masked.
    bool Password = false;
    std::string Text;
    bool Checked = false;
};

// Whether a credential's port can carry the preview server.
bool IsValidPreviewPort(long long port);
// The message that refuses a port outside 1-65535.
std::string InvalidPreviewPortMessage(long long port);

class TfrmLocalServer {
  public:
    // `dmHttpServer` is the process-wide preview server module; the switch creates it when missing.
    explicit TfrmLocalServer(std::unique_ptr<TdmHttpServer> &dmHttpServer);

    std::string Caption = "Quenlox Local Server";
    // The credential being edited; after OK, the credential as edited.
    TCredential FSettings;
    std::string FixedWebAlias;
    // The rows, one per member in declaration order.
    std::vector<TCredentialField> Fields;
    bool swActivate = false;
    TModalResult ModalResult = mrNone;

    // FSettings := Value with the fixed web alias, and the rows show it.
    void SetSettings(const TCredential &Value);
    // The switch shows whether the preview server runs.
    void FormShow();
    // Takes the rows' values and starts (switch on) or stops the preview server with them.
    void swActivateSwitch();
    // FSettings := the rows' values, then the window ends with OK. A value that does not fit its
    // member raises and leaves FSettings and the window as they were.
    void btnOkClick();
    void btnCancelClick() { ModalResult = mrCancel; }

    // The rows' values over FSettings.
    TCredential getData() const;
    TCredentialField *Field(const std::string &name);

  private:
    void refreshFields();

    std::unique_ptr<TdmHttpServer> &FdmHttpServer;
};

} // namespace qn
