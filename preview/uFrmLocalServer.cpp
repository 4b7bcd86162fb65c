/*
 * Drives the window that edits a preview credential and switches the preview server on and off.
 * Values flow from a credential into the row panel, come back through getData, and reach the
 * server module only when the switch is turned on. The module pointer belongs to the caller and is
 * held by reference, so a module created here stays in place after the window is gone.
 */
#include "preview/uFrmLocalServer.h"

#include "platform/Exceptions.h"
#include "preview/PreviewSettings.h"
#include "preview/uDmHttpServer.h"

namespace qn {

// The wide parameter lets the check see the number before any narrowing: 65616 is refused here,
// while cut to 16 bits it would pass as 80.
bool IsValidPreviewPort(long long port) { return port >= 1 && port <= 65535; }

std::string InvalidPreviewPortMessage(long long port) {
    return "The local server port of the connection is " + std::to_string(port) +
           ": it must be between 1 and 65535. Set it with \"Define Connection\".";
}

// Labels are matched by position, so adding, removing or moving a credential member needs the same
// change here, or later rows get the wrong label.
const std::vector<std::string> &TfrmLocalServer::DisplayLabels() {
    static const std::vector<std::string> labels{"Partita IVA o Codice Fiscale",
                                                 "Nome Utente",
                                                 "#@#",
                                                 "#@#",
                                                 "#Password",
                                                 "#@#",
                                                 "#@#",
                                                 "#@#",
                                                 "Connection URL",
                                                 "#@#",
                                                 "#@#",
                                                 "#@#",
                                                 "#@#",
                                                 "Multilinuga Abilitato",
                                                 "#@#",
                                                 "@d@Template Directory",
                                                 "#@#",
                                                 "#@#",
                                                 "Attachment URL",
                                                 "#@#",
                                                 "#@#",
                                                 "#@#"};
    return labels;
}

TfrmLocalServer::TfrmLocalServer(std::unique_ptr<TdmHttpServer> &dmHttpServer)
    : FixedWebAlias(settings::FixedWebAlias), FdmHttpServer(dmHttpServer) {
    FSettings.webAlias = FixedWebAlias;
    FSettings.Eshop_Enabled = true;
    rcdEditSettings.DisplayLabels = DisplayLabels();
    rcdEditSettings.Width = ClientWidth;
    rcdEditSettings.CurrentPos = 20;
    rcdEditSettings.Setdata(FSettings);
}

void TfrmLocalServer::SetSettings(const TCredential &Value) {
    FSettings = Value;
    // Overwrites the alias that came with Value before the rows are filled, so they show the fixed
    // one.
    FSettings.webAlias = FixedWebAlias;
    rcdEditSettings.Setdata(FSettings);
}

void TfrmLocalServer::FormShow() {
    if (FdmHttpServer)
        swActivate = FdmHttpServer->IdHTTPSrv.Active();
}

void TfrmLocalServer::swActivateSwitch() {
    try {
        switchServer();
    } catch (...) {
        // A refused change leaves the switch showing what the server does.
        swActivate = FdmHttpServer && FdmHttpServer->IdHTTPSrv.Active();
        throw;
    }
}

// Reading the rows comes first, so a value that does not convert raises before the server is
// touched. Switching off skips the port check, so a bad port cannot prevent a stop.
void TfrmLocalServer::switchServer() {
    FSettings = getData();
    if (!FdmHttpServer)
        FdmHttpServer = std::make_unique<TdmHttpServer>();
    if (!swActivate) {
        FdmHttpServer->IdHTTPSrv.SetActive(false);
        return;
    }
    // Checked before the stop below, so a refused port leaves a running server up with its old
    // settings.
    if (!IsValidPreviewPort(FSettings.Port))
        throw Exception(InvalidPreviewPortMessage(FSettings.Port));
    FdmHttpServer->IdHTTPSrv.SetActive(false);
    // Must precede activation, which binds to the port in these settings. If binding then throws,
    // the old server is already stopped and swActivateSwitch shows the switch as off.
    FdmHttpServer->SetSettings(FSettings);
    FdmHttpServer->ActivateWebServer(settings::PreviewBindAddress);
}

void TfrmLocalServer::btnOkClick() {
    auto data = getData();
    // A port the preview cannot listen on is refused here, like any value that does not fit.
    if (!IsValidPreviewPort(data.Port)) {
        // Quotes the text as typed; a hidden Port member has no control, so the number is used
        // instead.
        const auto *port = Field("Port");
        throw EConvertError("'" + (port ? port->Text : std::to_string(data.Port)) +
                            "' is not a valid value for Port: it must be between 1 and 65535");
    }
    FSettings = data;
    ModalResult = mrOk;
}

} // namespace qn
