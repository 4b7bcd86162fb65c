/*
 * Adapts the drive commands and the cloud's entity tables to the interfaces the publish window
 * works with. Drive commands are passed straight through. Each listing opens a table of its own on
 * the shared connection, walks it from first to last and copies the fields into plain rows, so the
 * result outlives the table. The adapters hold references only: the connection and the drive
 * commands must outlive them.
 */
#include "workspace/PublishCloudLink.h"

#include "cloud/qnDatasetEntity.h"
#include "platform/Exceptions.h"

namespace qn {

std::int64_t TDrivePublishCommands::folderExists(const std::string &fullFolderPath, bool createIfNotExists) {
    return FDrive.folderExists(fullFolderPath, createIfNotExists);
}

std::vector<TRecFolderProp> TDrivePublishCommands::getWebTemplateNames(int maxRecords) {
    return FDrive.getWebTemplateNames(maxRecords);
}

std::string TDrivePublishCommands::buildcustomweb(std::int64_t fk_cartella, std::int64_t fk_allegato) {
    return FDrive.buildcustomweb(fk_cartella, fk_allegato);
}

std::int64_t TDrivePublishCommands::uploadFile(const std::string &fileName, const std::string &LogicalFileName,
                                               std::int64_t fk_folder, const std::string &Description,
                                               const std::string &AFullPath, const std::string &ACustomProtocol) {
    return FDrive.uploadFile(fileName, LogicalFileName, fk_folder, Description, AFullPath, ACustomProtocol);
}

TRecAllegatoProp TDrivePublishCommands::dloadFileTo(std::int64_t pk_id, const std::string &localFileName,
                                                    const std::string &contentSha256, std::int64_t fileSize,
                                                    bool *unverified) {
    return FDrive.dloadFileTo(pk_id, localFileName, contentSha256, fileSize, unverified);
}

bool TDrivePublishCommands::deleteFile(std::int64_t pk_allegato) { return FDrive.deleteFile(pk_allegato); }

bool TDrivePublishCommands::deleteFolder(std::int64_t pk_folder) { return FDrive.deleteFolder(pk_folder); }

// Replaces the handler set before. The drive keeps this one until the next call, so whatever the
// function captures must live that long.
void TDrivePublishCommands::SetTransferTick(std::function<void(bool &abort)> tick) {
    FDrive.OnTransferTick = std::move(tick);
}

namespace {

// A table of one entity, on the connection, with the row limit and the parameters given.
void openEntity(TqnDatasetEntity &table, TQnConnection &connection, const std::string &entity, int maxRecords,
                const std::vector<std::pair<std::string, std::string>> &params) {
    // Everything that selects the rows is set before Open, since the table is filled according to
    // these settings.
    table.SetqnConnection(&connection);
    table.SetqnEntityName(entity);
    table.SetqnMaxRecords(maxRecords);
    for (const auto &[name, value] : params)
        table.SetqnParam(name, value);
    table.Open();
}

} // namespace

// The limit is handed to the table and not applied again here; a caller that needs a hard bound
// cuts the result itself, as TCloudFileIndex::Open does.
std::vector<TCloudFileRow> TEntityCloudFiles::LastRevisions(std::int64_t folderId, bool recursive, int maxRecords) {
    TqnDatasetEntity table;
    // A size the list cannot give is unknown for its file: it hides no file of the template.
    table.SetqnNullWhenUnreadable({"FILE_SIZE"});
    // For folder 42 without recursion the parameters are CURRENT_FOLDER "42", ONLY_LAST_REVISION
    // "S" and RECOURSIVE "N". The names are sent as spelled here.
    openEntity(table, FConnection, "files", maxRecords,
               {{"CURRENT_FOLDER", std::to_string(folderId)},
                {"ONLY_LAST_REVISION", "S"},
                {"RECOURSIVE", recursive ? "S" : "N"}});
    std::vector<TCloudFileRow> rows;
    for (table.First(); !table.Eof(); table.Next()) {
        // A new row for each record, so that a size the list lacks stays at the default 0 and is
        // not carried over from the record before.
        TCloudFileRow row;
        row.PK_ID = table.FieldByName("PK_ID").AsLargeInt();
        row.LOGICAL_FILENAME = table.FieldByName("LOGICAL_FILENAME").AsString();
        row.FK_FOLDER = table.FieldByName("FK_FOLDER").AsLargeInt();
        row.FULL_PATH = table.FieldByName("FULL_PATH").AsString();
        row.FILE_NAME = table.FieldByName("FILE_NAME").AsString();
        row.CONTENT_SHA256 = table.FieldByName("CONTENT_SHA256").AsString();
        // A list without sizes leaves the downloads to the digest alone; a size that is no
        // number ("13 bytes") is unknown for its row.
        if (const TField *size = table.FindField("FILE_SIZE")) {
            // Only a failed conversion is tolerated. Other exceptions leave the function, and the
            // rows read so far are dropped with it.
            try {
                row.FILE_SIZE = size->AsLargeInt();
            } catch (const EConvertError &) {
                row.FILE_SIZE = 0;
            }
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

std::vector<TCloudFolderRow> TEntityCloudFolders::Subfolders(std::int64_t parentId, int maxRecords) {
    TqnDatasetEntity table;
    // The parent is asked for as fkparentfolder but comes back in the rows as FKPARENTDIRECTORY.
    openEntity(table, FConnection, "folders", maxRecords, {{"fkparentfolder", std::to_string(parentId)}});
    std::vector<TCloudFolderRow> rows;
    for (table.First(); !table.Eof(); table.Next()) {
        TCloudFolderRow row;
        // No field has a fallback here, unlike the file size above: a value that cannot be
        // converted ends the whole listing with an exception.
        row.PK_ID = table.FieldByName("PK_ID").AsLargeInt();
        row.NAME = table.FieldByName("NAME").AsString();
        row.FKPARENTDIRECTORY = table.FieldByName("FKPARENTDIRECTORY").AsLargeInt();
        row.FULLPATH = table.FieldByName("FULLPATH").AsString();
        rows.push_back(std::move(row));
    }
    return rows;
}

} // namespace qn
