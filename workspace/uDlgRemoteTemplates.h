#pragma once
// The remote-templates dialog: picks one of the account's custom web templates.

#include "core/qnCommonTypes.h"
#include "platform/Dialogs.h"

#include <memory>
#include <string>
#include <vector>

namespace qn {

class TQnConnection;
class TqnDriveCommands;

// The account's custom web templates: the folders under the cloud's custom template root.
class IWebTemplateSource {
  public:
    virtual ~IWebTemplateSource() = default;
    virtual std::vector<TRecFolderProp> getWebTemplateNames() = 0;
};

// The templates as the drive commands list them, over a connection.
class TDriveWebTemplateSource : public IWebTemplateSource {
  public:
    explicit TDriveWebTemplateSource(TQnConnection &connection);
    ~TDriveWebTemplateSource() override;
    std::vector<TRecFolderProp> getWebTemplateNames() override;

  private:
    std::unique_ptr<TqnDriveCommands> qnDriveCmd;
};

class TDlgRemoteTemplates {
  public:
    explicit TDlgRemoteTemplates(IWebTemplateSource &qnDriveCmd) : FqnDriveCmd(qnDriveCmd) {}

    std::string Caption = "Available templates on current Quenlox Connection";
    std::string lblDomain = "-";
    std::vector<std::string> cbWebTemplates;
    int cbWebTemplatesIndex = -1;
    TModalResult ModalResult = mrNone;

    // The chosen template; empty after Cancel.
    const std::string &webTemplate() const { return FwebTemplate; }
    void SetwebTemplate(const std::string &Value) { FwebTemplate = Value; }

    // Fills the list with the cloud's templates and selects currentTeamplate when listed.
    void refreshTemplatesList(const std::string &currentTeamplate);
    // "Apply Template": raises "Select template first" when nothing is selected.
    void btnOkClick();
    // Clears the choice; the dialog stays open (its close box ends it).
    void btnCancelClick() { FwebTemplate.clear(); }

  private:
    IWebTemplateSource &FqnDriveCmd;
    std::string FwebTemplate;
};

} // namespace qn
