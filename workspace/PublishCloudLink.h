#pragma once
// The publish window's cloud side over the real components: its own drive commands and the
// entity tables of "files" and "folders", all bound to the main window's connection.

#include "cloud/qnConnection.h"
#include "cloud/uQnDriveCommands.h"
#include "workspace/PublishCloud.h"

namespace qn {

class TDrivePublishCommands : public IPublishDrive {
  public:
    explicit TDrivePublishCommands(TqnDriveCommands &drive) : FDrive(drive) {}
    std::int64_t folderExists(const std::string &fullFolderPath, bool createIfNotExists) override;
    std::vector<TRecFolderProp> getWebTemplateNames(int maxRecords) override;
    std::string buildcustomweb(std::int64_t fk_cartella, std::int64_t fk_allegato) override;
    std::int64_t uploadFile(const std::string &fileName, const std::string &LogicalFileName, std::int64_t fk_folder,
                            const std::string &Description, const std::string &AFullPath,
                            const std::string &ACustomProtocol) override;
    TRecAllegatoProp dloadFileTo(std::int64_t pk_id, const std::string &localFileName, const std::string &contentSha256,
                                 std::int64_t fileSize, bool *unverified) override;
    bool deleteFile(std::int64_t pk_allegato) override;
    bool deleteFolder(std::int64_t pk_folder) override;
    void SetTransferTick(std::function<void(bool &abort)> tick) override;

  private:
    TqnDriveCommands &FDrive;
};

// The "files" entity: qnEntityName "files", qnMaxRecords as asked, parameters CURRENT_FOLDER,
// ONLY_LAST_REVISION "S" and RECOURSIVE "S" or "N".
class TEntityCloudFiles : public ICloudFiles {
  public:
    explicit TEntityCloudFiles(TQnConnection &connection) : FConnection(connection) {}
    std::vector<TCloudFileRow> LastRevisions(std::int64_t folderId, bool recursive, int maxRecords) override;

  private:
    TQnConnection &FConnection;
};

// The "folders" entity: qnEntityName "folders", parameter fkparentfolder.
class TEntityCloudFolders : public ICloudFolders {
  public:
    explicit TEntityCloudFolders(TQnConnection &connection) : FConnection(connection) {}
    std::vector<TCloudFolderRow> Subfolders(std::int64_t parentId, int maxRecords) override;

  private:
    TQnConnection &FConnection;
};

// Everything the publish window needs of the cloud, made once with the window.
struct TPublishCloudLink {
    explicit TPublishCloudLink(TQnConnection &connection) : drive(qnDriveCmd), files(connection), folders(connection) {
        qnDriveCmd.SetqnConnection(&connection);
    }
    TqnDriveCommands qnDriveCmd;
    TDrivePublishCommands drive;
    TEntityCloudFiles files;
    TEntityCloudFolders folders;
};

} // namespace qn
