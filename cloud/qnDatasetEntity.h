#pragma once
// A memory table bound to one named entity of the cloud. Opening it reads the entity's rows as
// a table document from "jdataset"; a new row takes its key from "entitypk"; deleting a row of
// "files" marks the file deleted in the cloud and leaves the table as it was; every other change
// waits in the change log until qnApplyUpdates sends it back as a table document of the changes
// only, at once after each post or delete when asked to.
//
// Open() and SetActive(true) always ask the cloud, also on an open table, which is then read
// again; Close() only closes. Requests go through the request core with the bound connection's
// parameters; the table holds no connection of its own.

#include <cstdint>
#include <set>
#include <string>

#include "cloud/uProviderHTTP.h"
#include "core/qnCommonTypes.h"
#include "platform/Component.h"
#include "platform/data/FDMemTable.h"
#include "platform/files/MemoryStream.h"

namespace qn {

class TQnConnection;

class TqnDatasetEntity : public TFDMemTable, public TComponent {
  public:
    explicit TqnDatasetEntity(TComponent *AOwner = nullptr);

    // Not owned.
    TQnConnection *qnConnection() const { return FqnConnection; }
    void SetqnConnection(TQnConnection *Value) { FqnConnection = Value; }
    // Sent as "qnEntity" exactly as held.
    const std::string &qnEntityName() const { return FqnEntityName; }
    void SetqnEntityName(const std::string &Value) { FqnEntityName = Value; }
    // Reload the table after sending the change log.
    bool qnRefreshAfterPost() const { return FqnRefreshAfterPost; }
    void SetqnRefreshAfterPost(bool Value) { FqnRefreshAfterPost = Value; }
    // Send the change log after every post; setting it (either way) switches cached updates on.
    bool qnApplyUpdateAfterPost() const { return FqnApplyUpdateAfterPost; }
    void SetqnApplyUpdateAfterPost(bool Value);
    // Send the change log after every delete.
    bool qnApplyUpdateAfterDelete() const { return FqnApplyUpdateAfterDelete; }
    void SetqnApplyUpdateAfterDelete(bool Value) { FqnApplyUpdateAfterDelete = Value; }
    // Kept for the window layouts; nothing reads it.
    bool qnLiveRecordInsert() const { return FqnLiveRecordInsert; }
    void SetqnLiveRecordInsert(bool Value) { FqnLiveRecordInsert = Value; }
    // Extra request parameters, one "name=value" item each, sent with every open, new key and
    // change log. Values are escaped so that they stay one value each; a value holding a line
    // break is refused when the request is built.
    TStringList &qnParams() { return FqnParams; }
    const TStringList &qnParams() const { return FqnParams; }
    void SetqnParams(const TStringList &Value) { FqnParams = Value; }
    // Sets (or, with an empty value, removes) the item named `name` (ASCII case ignored),
    // keeping its place; a new name goes at the end.
    void SetqnParam(const std::string &name, const std::string &value);
    // Row limit sent as "max_records".
    std::int64_t qnMaxRecords() const { return FqnMaxRecords; }
    void SetqnMaxRecords(std::int64_t Value) { FqnMaxRecords = Value; }
    // Columns whose value the table reads as null in a row where the cloud sent something that
    // is no value of the column's type, instead of refusing the whole answer.
    void SetqnNullWhenUnreadable(std::set<std::string, std::less<>> columns) {
        FqnNullWhenUnreadable = std::move(columns);
    }

    // False closes; true runs the opening exchange. A refused or failed request leaves the
    // table as it was; an answer that is not a table document leaves it closed and empty.
    void SetActive(bool Value) override;

    // POST "jdataset" with these parameters and body (none: no body); anything but 200 raises
    // "Error " + the answer.
    void customPost(const TStringList *params, const TMemoryStream *contentStream);
    // Sends the pending changes, when the table is open with cached updates on and has some,
    // and commits them once the cloud accepted them. A refusal raises and leaves them pending.
    void qnApplyUpdates();
    // The entity's fields and parameters, from the "dsetinfo" header of a HEAD request; empty
    // when the header is missing or unreadable.
    TNamedDataSetInfo getDataSetInfo();

    // The custom-parameter text: each item escaped and followed by a line feed.
    std::string customParamsText() const;

  protected:
    void DoBeforeOpen() override;
    void DoAfterInsert() override;
    void DoBeforeDelete() override;
    void DoAfterDelete() override;
    void DoAfterPost() override;
    void DoBeforeRefresh() override;

  private:
    TQnConnection &connection() const;
    // "qnEntity", "max_records" and the custom-parameter text, in this order.
    TStringList requestParams() const;
    void openExchange();

    TQnConnection *FqnConnection = nullptr;
    std::string FqnEntityName;
    bool FqnRefreshAfterPost = false;
    bool FqnApplyUpdateAfterPost = false;
    bool FqnApplyUpdateAfterDelete = false;
    bool FqnLiveRecordInsert = true;
    TStringList FqnParams;
    std::int64_t FqnMaxRecords = 10;
    std::set<std::string, std::less<>> FqnNullWhenUnreadable;
};

// Sets the item named `name` of a "name=value" list: replaced in place, appended when absent,
// removed when `value` is empty.
void SetListValue(TStringList &list, const std::string &name, const std::string &value);

} // namespace qn
