#pragma once
// The remote-templates dialog: picks one of the account's custom web templates.

#include "core/qnCommonTypes.h"
#include "platform/Dialogs.h"
#include "workspace/CloudLists.h"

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
    // At most `maxRecords` templates, in the cloud's order.
    virtual std::vector<TRecFolderProp> getWebTemplateNames(int maxRecords) = 0;
};

// The templates as the drive commands list them, over a connection.
class TDriveWebTemplateSource : public IWebTemplateSource {
  public:
    explicit TDriveWebTemplateSource(TQnConnection &connection);
    ~TDriveWebTemplateSource() override;
    std::vector<TRecFolderProp> getWebTemplateNames(int maxRecords) override;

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
    // Shown after the templates when the cloud cut the list; empty when the list is complete.
    std::string cbWebTemplatesNote;
    // The most templates listed.
    int ListLimit = CloudListLimit;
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
