/*
 * Fills a template picker from the cloud and hands the chosen name back. A refresh comes first and
 * may preselect the current name; confirming copies the selected entry into the result and sets
 * mrOk.
 */
#include "workspace/uDlgRemoteTemplates.h"

#include "cloud/uQnDriveCommands.h"
#include "platform/Exceptions.h"

namespace qn {

TDriveWebTemplateSource::TDriveWebTemplateSource(TQnConnection &connection)
    : qnDriveCmd(std::make_unique<TqnDriveCommands>()) {
    qnDriveCmd->SetqnConnection(&connection);
}

// Defined here, where TqnDriveCommands is a complete type, because the unique_ptr must be able to
// delete it.
TDriveWebTemplateSource::~TDriveWebTemplateSource() = default;

std::vector<TRecFolderProp> TDriveWebTemplateSource::getWebTemplateNames(int maxRecords) {
    return qnDriveCmd->getWebTemplateNames(maxRecords);
}

void TDlgRemoteTemplates::refreshTemplatesList(const std::string &currentTeamplate) {
    cbWebTemplates.clear();
    cbWebTemplatesIndex = -1;
    cbWebTemplatesNote.clear();
    // One more than the limit is requested: with a limit of 100, a 101st folder shows that the
    // list is cut.
    auto folders = FqnDriveCmd.getWebTemplateNames(ListLimit + 1);
    if (CutCloudList(folders, ListLimit))
        cbWebTemplatesNote = CutCloudListNote(ListLimit, "templates");
    for (const auto &folder : folders) {
        cbWebTemplates.push_back(folder.FolderName);
        if (!currentTeamplate.empty() && folder.FolderName == currentTeamplate)
            cbWebTemplatesIndex = static_cast<int>(cbWebTemplates.size()) - 1;
    }
}

void TDlgRemoteTemplates::btnOkClick() {
    if (cbWebTemplatesIndex < 0 || cbWebTemplatesIndex >= static_cast<int>(cbWebTemplates.size()))
        throw Exception("Select template first");
    FwebTemplate = cbWebTemplates[cbWebTemplatesIndex];
    ModalResult = mrOk;
}

} // namespace qn
