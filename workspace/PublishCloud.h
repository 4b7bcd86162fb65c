#pragma once
// What the publish window reads from the cloud and does to it, behind small interfaces: the file
// rows of the "files" entity, the subfolders of the "folders" entity and the drive commands.
// The window is tested against fakes of these; the adapters over the cloud components are in
// PublishCloudLink.h.

#include "core/qnCommonTypes.h"

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

namespace qn {

// A row of the "files" entity, with the fields the publish window reads.
struct TCloudFileRow {
    std::int64_t PK_ID = 0;
    std::string LOGICAL_FILENAME;
    std::int64_t FK_FOLDER = -1;
    std::string FULL_PATH;
    // The file's full cloud name, e.g. /@web/custom_template/shop/it/index.html.
    std::string FILE_NAME;
    // Hexadecimal SHA-256 of the content as the cloud stores it (its case included).
    std::string CONTENT_SHA256;
    // The content's length in bytes; 0 or less when the cloud does not know it.
    std::int64_t FILE_SIZE = 0;
};

// A row of the "folders" entity.
struct TCloudFolderRow {
    std::int64_t PK_ID = 0;
    std::string NAME;
    std::int64_t FKPARENTDIRECTORY = -1;
    std::string FULLPATH;
};

class ICloudFiles {
  public:
    virtual ~ICloudFiles() = default;
    // The last revision of each file of a folder, or with `recursive` of every folder below it
    // too; at most `maxRecords` rows, in the cloud's order.
    virtual std::vector<TCloudFileRow> LastRevisions(std::int64_t folderId, bool recursive, int maxRecords) = 0;
};

class ICloudFolders {
  public:
    virtual ~ICloudFolders() = default;
    // The subfolders of a folder, at most `maxRecords`, in the cloud's order.
    virtual std::vector<TCloudFolderRow> Subfolders(std::int64_t parentId, int maxRecords) = 0;
};

// The drive commands the publish window uses, with the drive commands' own signatures.
class IPublishDrive {
  public:
    virtual ~IPublishDrive() = default;
    virtual std::int64_t folderExists(const std::string &fullFolderPath, bool createIfNotExists) = 0;
    virtual std::vector<TRecFolderProp> getWebTemplateNames(int maxRecords) = 0;
    virtual std::string buildcustomweb(std::int64_t fk_cartella, std::int64_t fk_allegato) = 0;
    virtual std::int64_t uploadFile(const std::string &fileName, const std::string &LogicalFileName,
                                    std::int64_t fk_folder, const std::string &Description,
                                    const std::string &AFullPath, const std::string &ACustomProtocol) = 0;
    virtual TRecAllegatoProp dloadFileTo(std::int64_t pk_id, const std::string &localFileName,
                                         const std::string &contentSha256, std::int64_t fileSize, bool *unverified) = 0;
    virtual bool deleteFile(std::int64_t pk_allegato) = 0;
    virtual bool deleteFolder(std::int64_t pk_folder) = 0;
    // What runs while an upload or download waits; setting the flag stops it. Empty: nothing.
    virtual void SetTransferTick(std::function<void(bool &abort)> tick) = 0;
};

// The last revision of every file below one cloud folder, as the comparisons of the publish
// window read it: found by cloud name or by id through indexes, never by scanning the rows.
class TCloudFileIndex {
  public:
    // The row limit of the cloud lists: files beyond it are not seen.
    static constexpr int MaxRecords = 5000;

    explicit TCloudFileIndex(ICloudFiles &source) : FSource(source) {}

    // Closes the list and makes it list the files below `folderId`.
    void SetFolder(std::int64_t folderId);
    std::int64_t Folder() const { return FFolder; }
    bool Active() const { return FActive; }
    void Close();
    // Reads the rows again from the cloud (opening, or refreshing an open list).
    void Open();

    const std::vector<TCloudFileRow> &Rows() const { return FRows; }
    // The first row whose FILE_NAME is exactly `fileName` (case-sensitive), or null.
    const TCloudFileRow *FindByName(const std::string &fileName) const;
    // The first row with this PK_ID, or null.
    const TCloudFileRow *FindById(std::int64_t pk) const;

  private:
    ICloudFiles &FSource;
    std::int64_t FFolder = 0;
    bool FActive = false;
    std::vector<TCloudFileRow> FRows;
    std::unordered_map<std::string, std::size_t> FByName;
    std::unordered_map<std::int64_t, std::size_t> FById;
};

} // namespace qn
