#pragma once
// The cloud drive of the account: folders, attachments (files) and their local cache, uploads,
// the custom web build, public files with the application version check, and archive import.
// Every operation is synchronous and stands alone; the only state that outlives a call is the
// attachment cache on disk.

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "cloud/uqnCommonComponent.h"
#include "core/qnCommonTypes.h"
#include "core/qnSettings.h"
#include "platform/net/HttpClient.h"
#include "platform/text/TypeInfo.h"

namespace qn {

// The answer of editBaseWebFile.
struct TrcdFileCartella {
    std::int64_t pk_allegato = 0;
    std::int64_t pk_cartella = 0;
};
QN_RECORD(TrcdFileCartella, pk_allegato, pk_cartella)

// Asked before a newer application file is downloaded: file name, local version, remote
// version; false stops the download.
using TBeforeDownloadMethod =
    std::function<bool(const std::string &fileName, const std::string &localVersion, const std::string &remoteVersion)>;
// Archive import callbacks: the archive and its number of entries; the index of the entry just
// done (and 0); the end code.
using TBeforeDownload = std::function<void(const std::string &fileName, std::int64_t count)>;
using TProgressProc = std::function<void(std::int64_t index, std::int64_t value)>;
using TEndDownload = std::function<void(std::int32_t code)>;

class TqnDriveCommands : public TqnBaseComponent {
  public:
    explicit TqnDriveCommands(TComponent *AOwner = nullptr) : TqnBaseComponent(AOwner) {}

    // These three read and change the "folderexists" and "folders" entities through entity
    // tables. folderExists gives the folder's id, 0 when there is none (and it was not made);
    // deleteFolder deletes only the folder with that id, raising "Folder not found" when the
    // cloud lists none and the cloud's refusal when it refuses. Virtual, so that a window's test
    // can stand in for the cloud drive.
    virtual std::int64_t folderExists(const std::string &fullFolderPath, bool createIfNotExists);
    // At most `maxRecords` templates, in the cloud's order.
    virtual std::vector<TRecFolderProp> getWebTemplateNames(std::int64_t maxRecords = 10);
    virtual bool deleteFolder(std::int64_t pk_folder);

    // Asks the cloud to rebuild the custom web for one file (fk_allegato > 0) or else for a
    // folder (fk_cartella > 0); returns the cloud's answer.
    std::string buildcustomweb(std::int64_t fk_cartella, std::int64_t fk_allegato);
    // Copies a base web file into the custom template; returns the new file and its folder.
    TrcdFileCartella editBaseWebFile(const std::string &relativeFileName);

    // Download by id through the attachment cache. A refused download is no error: it comes
    // back with Downloaded false and the answer in MS, and is never cached.
    TRecAllegatoProp dloadFile(std::int64_t pk_id, std::int32_t aspSize, bool retriveInformation);
    // Download by id into `localFileName`, written as the content arrives and renamed into place
    // once whole, through the attachment cache as above. The content is checked against what the
    // cloud lists: with `contentSha256` given (in either case) its digest, else with `fileSize`
    // above 0 its length; and it may never grow past `fileSize` when above 0, else past
    // MaxDownloadBytes. Content that fails is refused, a cache entry's included: Downloaded is
    // false, Error says why, the local file keeps its old content, no temporary file is left
    // and nothing is cached. With neither digest nor size, an answer that did not declare its
    // length (ended by the connection's close) cannot be told from one cut short: the file is
    // written but not cached, and `unverified`, when given, is set. A refused download comes
    // back as above (Downloaded false, the answer in MS).
    TRecAllegatoProp dloadFileTo(std::int64_t pk_id, const std::string &localFileName, const std::string &contentSha256,
                                 std::int64_t fileSize = 0, bool *unverified = nullptr);
    // Download by name; the id of the "pk_attachment" header, when sent, names the cache file.
    TRecAllegatoProp dloadFile(const std::string &fileName, std::int32_t aspSize, bool retriveInformation);
    // The description of an attachment from the headers of a HEAD request.
    TRecAllegatoProp getFileInfo(std::int64_t pk_id);
    TRecAllegatoProp getFileInfo(const std::string &fname);

    // Uploads the whole stream (rewound first) as a new attachment and returns its id. With
    // ARaiseException false a failed exchange returns -1. The stream stays the caller's.
    std::int64_t uploadFile(std::istream *AFileStream, const std::string &AObject_name, std::int32_t AFk_directory,
                            const std::string &ARelTableName, std::int64_t ARelPk_ID, std::int32_t AAttachment_type,
                            const std::string &ADescription, std::int32_t AFk_user_owner, std::int32_t AAccesslevel,
                            std::int64_t AForced_PK_ID, bool ARaiseException, const std::string &AFullPath,
                            const std::string &ACustomProtocol);
    // Uploads a local file; an empty logical name is the file's own name.
    std::int64_t uploadFile(const std::string &fileName, const std::string &LogicalFileName, std::int64_t fk_folder,
                            const std::string &Description, const std::string &AFullPath,
                            const std::string &ACustomProtocol);
    // Marks the attachment deleted in the cloud.
    bool deleteFile(std::int64_t pk_allegato);

    // Uploads every file of a local ZIP archive below ParentFolder, keeping the archive's
    // folders. Entry names that could leave ParentFolder, an archive that inflates past
    // MaxArchiveExpandedSize and a damaged entry refuse the whole archive before any upload.
    // Each entry is inflated to a temporary file and sent from there. Returns the number of
    // files uploaded.
    std::int64_t importZipFiles(const std::string &ParentFolder, const std::string &ArcFileName,
                                std::vector<std::string> *LogLines, const TProgressProc &progrFunc,
                                const TBeforeDownload &beforeDload, const TEndDownload &EndDload);
    // Bytes an imported archive may inflate to, its entries together.
    std::int64_t MaxArchiveExpandedSize = settings::MaxArchiveExpandedSize;
    // Bytes a file downloaded by dloadFileTo may hold when the cloud lists no size for it.
    std::int64_t MaxDownloadBytes = settings::MaxDownloadedFileSize;

    // Public files: no component and no account needed. Without user name and password the
    // public download service is used.
    static TRecAllegatoProp getPublicFileInfo(const TConnectionParam &ConnectionParams, const std::string &fname);
    static TRecAllegatoProp dloadPublicFile(const TConnectionParam &ConnectionParams, const std::string &fileName,
                                            bool retriveInformation, const TReceiveDataEvent &OnReceiveData);
    static TUpdateApplicationInfo
    ckPublicApplicationVersion(const TConnectionParam &ConnectionParams, const std::string &filename,
                               const std::string &currentVersion, bool autoDownloadIfNewVer,
                               const TBeforeDownloadMethod &BeforeDownload, const TReceiveDataEvent &onReciveData);
    // "a.b.c..." to a number that orders revisions: up to seven parts, each weighted by a
    // million times the next. Raises EConvertError for a part with no digits or too large.
    static Extended revisionToAbsoluteNumber(const std::string &revisionString);

    // Runs about every tenth of a second while an upload or a download by id or name waits, so
    // that a window on the same thread stays responsive; setting the flag stops the transfer.
    std::function<void(bool &abort)> OnTransferTick;

  private:
    TQnConnection &connection() const;
    // The cache file of an attachment, empty when the connection has no cache folder.
    std::string cacheFileName(std::int64_t pk_id) const;
};

} // namespace qn
