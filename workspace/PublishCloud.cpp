/*
 * Keeps a snapshot of a cloud folder's file rows, with two hash maps from name and id to row
 * positions. Opening fills rows and maps together and closing empties them together, so a position
 * found in a map fits the rows. Pointers handed out last until the next Open, Close or SetFolder.
 */
#include "workspace/PublishCloud.h"

namespace qn {

void TCloudFileIndex::SetFolder(std::int64_t folderId) {
    Close();
    FFolder = folderId;
}

void TCloudFileIndex::Close() {
    FActive = false;
    FRows.clear();
    FByName.clear();
    FById.clear();
}

void TCloudFileIndex::Open() {
    auto rows = FSource.LastRevisions(FFolder, true, MaxRecords);
    if (rows.size() > static_cast<std::size_t>(MaxRecords))
        rows.resize(MaxRecords);
    // Closed only once the cloud has answered: when that call throws, the former rows stay usable.
    Close();
    FRows = std::move(rows);
    FByName.reserve(FRows.size());
    FById.reserve(FRows.size());
    // A search from the first row finds the first of equal keys: emplace keeps the first.
    for (std::size_t i = 0; i < FRows.size(); ++i) {
        FByName.emplace(FRows[i].FILE_NAME, i);
        FById.emplace(FRows[i].PK_ID, i);
    }
    FActive = true;
}

const TCloudFileRow *TCloudFileIndex::FindByName(const std::string &fileName) const {
    auto it = FByName.find(fileName);
    return it == FByName.end() ? nullptr : &FRows[it->second];
}

const TCloudFileRow *TCloudFileIndex::FindById(std::int64_t pk) const {
    auto it = FById.find(pk);
    return it == FById.end() ? nullptr : &FRows[it->second];
}

} // namespace qn
