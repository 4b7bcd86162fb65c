#pragma once
// The window that edits one preview credential: every member of the credential is a row of the
// window, built from the record's member description, and its switch starts or stops the preview
// server with the values being edited.

#include "core/uWebMorvelinTypes.h"
#include "platform/Dialogs.h"
#include "preview/uRecordViewComponent.h"

#include <memory>
#include <string>
#include <vector>

namespace qn {

class TdmHttpServer;

// Whether a credential's port can carry the preview server.
bool IsValidPreviewPort(long long port);
// The message that refuses a port outside 1-65535.
std::string InvalidPreviewPortMessage(long long port);

class TfrmLocalServer {
  public:
    // `dmHttpServer` is the process-wide preview server module; the switch creates it when missing.
    explicit TfrmLocalServer(std::unique_ptr<TdmHttpServer> &dmHttpServer);

    std::string Caption = "Quenlox Local Server";
    static constexpr int ClientWidth = 726;
    static constexpr int ClientHeight = 697;
    // The credential being edited; after OK, the credential as edited.
    TCredential FSettings;
    std::string FixedWebAlias;
    // One row per shown member, in declaration order.
    TRecordEditorPanel<TCredential> rcdEditSettings;
    // The labels of the rows by member index; "#@#" hides a member, which keeps its value.
    static const std::vector<std::string> &DisplayLabels();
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

    // The rows' values over the credential shown.
    TCredential getData() { return rcdEditSettings.getData(); }
    // The edit or switch of a member; null for a hidden member.
    TRecordPanelControl *Field(const std::string &name) { return rcdEditSettings.ControlOf(name); }

  private:
    void switchServer();
    std::unique_ptr<TdmHttpServer> &FdmHttpServer;
};

} // namespace qn
