#include "workspace/PublishCloudLink.h"

#include "platform/Exceptions.h"

namespace qn {

std::int64_t TDrivePublishCommands::folderExists(const std::string &fullFolderPath, bool createIfNotExists) {
    return FDrive.folderExists(fullFolderPath, createIfNotExists);
}

std::vector<TRecFolderProp> TDrivePublishCommands::getWebTemplateNames() { return FDrive.getWebTemplateNames(); }

std::string TDrivePublishCommands::buildcustomweb(std::int64_t fk_cartella, std::int64_t fk_allegato) {
    return FDrive.buildcustomweb(fk_cartella, fk_allegato);
}

std::int64_t TDrivePublishCommands::uploadFile(const std::string &fileName, const std::string &LogicalFileName,
                                               std::int64_t fk_folder, const std::string &Description,
                                               const std::string &AFullPath, const std::string &ACustomProtocol) {
    return FDrive.uploadFile(fileName, LogicalFileName, fk_folder, Description, AFullPath, ACustomProtocol);
}

TRecAllegatoProp TDrivePublishCommands::dloadFile(std::int32_t pk_id, std::int32_t aspSize, bool retriveInformation) {
    return FDrive.dloadFile(pk_id, aspSize, retriveInformation);
}

bool TDrivePublishCommands::deleteFile(std::int64_t pk_allegato) { return FDrive.deleteFile(pk_allegato); }

bool TDrivePublishCommands::deleteFolder(std::int64_t pk_folder) { return FDrive.deleteFolder(pk_folder); }

// The cloud entity table is not part of this build yet: until it is, the cloud lists of the
// publish window cannot be read and say so.
std::vector<TCloudFileRow> TEntityCloudFiles::LastRevisions(std::int64_t, bool, int) {
    throw Exception("[TfrmFileTrnasfert2] the files entity table is not available");
}

std::vector<TCloudFolderRow> TEntityCloudFolders::Subfolders(std::int64_t, int) {
    throw Exception("[TfrmFileTrnasfert2] the folders entity table is not available");
}

} // namespace qn
