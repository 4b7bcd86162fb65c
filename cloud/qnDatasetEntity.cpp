/*
 * Turns the events of a memory table into requests on the bound connection, which must be set
 * before the first of them. SetActive(true) is the one way in for rows: refreshing and the reload
 * after a send go through it to openExchange. The insert, post and delete hooks run the base class
 * first and then do their cloud work. Parameters are gathered as "name=value" lists that
 * TProviderHttp flattens into the query. Failures travel as exceptions, and rows are replaced or
 * changes committed after the status of the reply has been checked.
 */
#include "cloud/qnDatasetEntity.h"

#include "cloud/FDDatSStorage.h"
#include "cloud/qnConnection.h"
#include "core/qnJSON.h"
#include "platform/text/Base64.h"
#include "platform/Exceptions.h"
#include "platform/text/Json.h"
#include "platform/text/Text.h"
#include "platform/text/TypeInfo.h"

namespace qn {

namespace {

const char *const JsonType = "application/json";
const char *const Utf8 = "utf-8";

bool succeeded(const IHTTPResponse &response) { return response.StatusCode >= 200 && response.StatusCode <= 299; }

// An item without "=" yields an empty name, the same as an item that starts with "=", so callers
// that must tell them apart also look for the "=".
std::string itemName(const std::string &item) {
    const auto eq = item.find('=');
    return eq == std::string::npos ? std::string() : item.substr(0, eq);
}

// Loading a document disables the data controls for its whole length, failures included.
class ControlsOff {
  public:
    explicit ControlsOff(TDataSet &dataSet) : dataSet_(dataSet) { dataSet_.DisableControls(); }
    ~ControlsOff() { dataSet_.EnableControls(); }
    ControlsOff(const ControlsOff &) = delete;
    ControlsOff &operator=(const ControlsOff &) = delete;

  private:
    TDataSet &dataSet_;
};

} // namespace

void SetListValue(TStringList &list, const std::string &name, const std::string &value) {
    for (auto it = list.begin(); it != list.end(); ++it) {
        // With the list "a=1", "B=2", setting "b" to "3" gives "a=1", "b=3": the caller's spelling
        // replaces the old one. Setting "b" to nothing leaves "a=1". Only the first match is
        // handled, and returning at once keeps the iterator from being used after the erase.
        if (it->find('=') != std::string::npos && SameText(itemName(*it), name)) {
            if (value.empty())
                list.erase(it);
            else
                *it = name + "=" + value;
            return;
        }
    }
    if (!value.empty())
        list.push_back(name + "=" + value);
}

TqnDatasetEntity::TqnDatasetEntity(TComponent *AOwner) : TComponent(AOwner) {}

void TqnDatasetEntity::SetqnApplyUpdateAfterPost(bool Value) {
    FqnApplyUpdateAfterPost = Value;
    SetCachedUpdates(true);
}

void TqnDatasetEntity::SetqnParam(const std::string &name, const std::string &value) {
    // The value is kept raw here; customParamsText escapes it, and escaping it beforehand would do
    // so twice.
    SetListValue(FqnParams, name, value);
}

TQnConnection &TqnDatasetEntity::connection() const {
    if (!FqnConnection)
        throw Exception("connection is not defined");
    return *FqnConnection;
}

std::string TqnDatasetEntity::customParamsText() const {
    std::string text;
    for (const std::string &item : FqnParams) {
        // A line break would start a parameter of its own on the cloud's side.
        if (item.find_first_of("\r\n") != std::string::npos)
            throw EArgumentException("The parameter \"" + itemName(item) + "\" holds a line break");
        // Splitting at the first "=" lets a value hold more of them: "f=x=y&z" becomes "f=x=y%26z"
        // and a line feed. An item without "=" is escaped whole.
        const auto eq = item.find('=');
        if (eq == std::string::npos)
            text += TProviderHttp::EscapeQueryValue(item);
        else
            text += TProviderHttp::EscapeQueryValue(item.substr(0, eq)) + "=" +
                    TProviderHttp::EscapeQueryValue(item.substr(eq + 1));
        text += '\n';
    }
    return text;
}

TStringList TqnDatasetEntity::requestParams() const {
    // All custom parameters travel as one list item. ParamsToUrlParams cuts it at its first "="
    // and puts it together again, so entity "orders", limit 10 and the items "a=1", "b=2" give
    // "qnEntity=orders&max_records=10&a=1", a line feed, "b=2" and a line feed.
    return {"qnEntity=" + FqnEntityName, "max_records=" + std::to_string(FqnMaxRecords), customParamsText()};
}

void TqnDatasetEntity::SetActive(bool Value) {
    if (Value)
        openExchange();
    else
        TFDMemTable::SetActive(false);
}

void TqnDatasetEntity::openExchange() {
    // The connection, the parameters and the reply's status are all dealt with before the table is
    // touched, so an exception from any of them leaves the present rows in place.
    TQnConnection &conn = connection();
    const TStringList params = requestParams();
    const IHTTPResponse response = TProviderHttp::doGet(conn.ConnectionParams(), "jdataset", &params, JsonType, Utf8);
    const std::string &answer = response.ContentAsString();
    if (!succeeded(response))
        throw Exception("[TqnDatasetEntity.SetActive] Error on open query: " + answer);

    // The guard's destructor switches the controls back on when a load error leaves this method by
    // exception.
    ControlsOff controlsOff(*this);
    BeginLoad();
    DatSManager().Reset();
    TMemoryStream stream;
    stream.bytes() = answer;
    TFDStorageOptions options;
    options.NullWhenUnreadable = FqnNullWhenUnreadable;
    try {
        FDDatSLoadFromStream(DatSManager(), stream, &options);
    } catch (const std::exception &e) {
        // Half a document is no table: the table stays closed and empty.
        DatSManager().Reset();
        throw Exception(std::string(e.what()) + "[" + answer + "]");
    }
    // The base method is named explicitly: the override would start another exchange and never
    // end.
    TFDMemTable::SetActive(true);
}

void TqnDatasetEntity::DoBeforeOpen() {
    TFDMemTable::DoBeforeOpen();
    // SetqnApplyUpdateAfterDelete doesn't switch cached updates on by itself, so this is where
    // that option gets the change log it depends on.
    if (FqnApplyUpdateAfterPost || FqnApplyUpdateAfterDelete)
        SetCachedUpdates(true);
}

void TqnDatasetEntity::DoAfterInsert() {
    TFDMemTable::DoAfterInsert();
    TField *key = FindField("pk_id");
    // A table without a "pk_id" field needs no key, so it sends no request and needs no
    // connection.
    if (!key)
        return;
    TQnConnection &conn = connection();
    TStringList params = {customParamsText()};
    SetListValue(params, "qnEntity", FqnEntityName);
    SetListValue(params, "max_records", std::to_string(FqnMaxRecords));
    const IHTTPResponse response = TProviderHttp::doGet(conn.ConnectionParams(), "entitypk", &params, JsonType, Utf8);
    // Exactly 200 is needed, since the body has to hold the new key as a number; other success
    // codes are refused, unlike in openExchange.
    if (response.StatusCode != 200)
        throw Exception("Error on insert record: " + response.ContentAsString());
    std::int64_t id = 0;
    valueFromText(typeInfo<std::int64_t>(), &id, response.ContentAsString());
    key->SetAsLargeInt(id);
}

void TqnDatasetEntity::DoBeforeDelete() {
    TFDMemTable::DoBeforeDelete();
    if (!Active())
        throw Exception("dataset is not active");
    // The comparison ignores case, while the request below sends the name as it is held. Any other
    // entity goes on to a normal delete, which is sent from the change log.
    if (AsciiLower(FqnEntityName) != "files")
        return;
    // Files are only marked deleted; the table keeps the row until it is read again.
    TStringList params;
    SetListValue(params, "PK_ID", FieldByName("pk_id").AsString());
    SetListValue(params, "DELETED", "S");
    SetListValue(params, "qnEntity", FqnEntityName);
    customPost(&params, nullptr);
    // Abort leaves by exception, which stops the delete before the row goes. If customPost fails,
    // its own exception does the same and the caller sees the error.
    Abort();
}

void TqnDatasetEntity::DoAfterDelete() {
    TFDMemTable::DoAfterDelete();
    if (FqnApplyUpdateAfterDelete)
        qnApplyUpdates();
}

void TqnDatasetEntity::DoAfterPost() {
    TFDMemTable::DoAfterPost();
    if (FqnApplyUpdateAfterPost)
        qnApplyUpdates();
}

void TqnDatasetEntity::DoBeforeRefresh() {
    // Refreshing is reading the entity again; the refresh event is not raised. A failed read
    // leaves the rows as they were.
    if (!Active())
        return;
    // The bookmark is taken before the rows are replaced and checked afterwards, because the new
    // answer may no longer hold that row.
    const TBookmark bookmark = GetBookmark();
    SetActive(true);
    if (BookmarkValid(bookmark))
        GotoBookmark(bookmark);
}

void TqnDatasetEntity::customPost(const TStringList *params, const TMemoryStream *contentStream) {
    TQnConnection &conn = connection();
    std::string_view body;
    // The body starts at the stream's current position: 10 bytes with position 4 send the last 6.
    // A position at or past the end sends an empty body, and the stream's position is not moved.
    if (contentStream && contentStream->position < contentStream->size())
        body = std::string_view(contentStream->bytes()).substr(contentStream->position);
    const IHTTPResponse response = TProviderHttp::doPost(
        conn.ConnectionParams(), "jdataset", TProviderHttp::ParamsToUrlParams(params), body, JsonType, Utf8);
    if (response.StatusCode != 200)
        throw Exception("Error " + response.ContentAsString());
}

void TqnDatasetEntity::qnApplyUpdates() {
    if (!Active())
        return;
    // An edit in progress is posted first so that it is part of the change log. If that post runs
    // DoAfterPost with automatic sending on, this method is entered a second time; the change
    // count is therefore read after the post, and nothing is sent twice.
    if (State() == TDataSetState::dsEdit || State() == TDataSetState::dsInsert)
        Post();
    if (!CachedUpdates() || ChangeCount() == 0)
        return;
    TQnConnection &conn = connection();
    const TBookmark bookmark = GetBookmark();
    TMemoryStream document;
    FDDatSSaveToStream(*Delta(), document);
    const TStringList params = requestParams();
    const IHTTPResponse response =
        TProviderHttp::doPost(conn.ConnectionParams(), "jdataset", &params, document.bytes(), JsonType, Utf8);
    // A refused change set stays pending, so the change is neither lost nor taken as saved.
    if (!succeeded(response))
        throw Exception("[TqnDatasetEntity.qnApplyUpdates] Error on apply updates: " + response.ContentAsString());
    if (FqnRefreshAfterPost) {
        // The answer must be a table document before the table gives up its rows for the
        // cloud's; otherwise the changes stay pending in the open table.
        TFDDatSManager answer;
        TMemoryStream stream;
        stream.bytes() = response.ContentAsString();
        // The loaded copy is thrown away; it serves as a check, and an unreadable answer raises
        // before the commit. The rows then shown come from the new request made by SetActive, and
        // if that one fails the changes already count as committed.
        FDDatSLoadFromStream(answer, stream);
        CommitUpdates();
        SetActive(true);
    } else {
        CommitUpdates();
    }
    if (BookmarkValid(bookmark))
        GotoBookmark(bookmark);
}

TNamedDataSetInfo TqnDatasetEntity::getDataSetInfo() {
    TQnConnection &conn = connection();
    const IHTTPResponse response =
        TProviderHttp::doHead(conn.ConnectionParams(), "jdataset", "qnEntity=" + FqnEntityName, JsonType, Utf8);
    const std::string header = response.HeaderValue("dsetinfo");
    std::string text;
    // Text that is not Base64, not JSON or not an object ends in an empty record, whereas a
    // transport error from doHead still reaches the caller.
    try {
        text = Base64Decode(header);
    } catch (const EConvertError &) {
        return {};
    }
    const std::optional<JsonValue> json = TryParseJson(text);
    // The cloud sends an object; anything else describes nothing.
    if (!json || !json->isObject())
        return {};
    return TJSONPersistence::JSONToRecord<TNamedDataSetInfo>(&*json);
}

} // namespace qn
