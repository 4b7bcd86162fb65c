#include "data/FDQuery.h"

#include "platform/data/DataPacket.h"

namespace qn {

TFDQuery::TFDQuery(TFDConnection &connection, TComponent *AOwner) : TClientDataSet(AOwner), connection_(connection) {}

// The statement goes before the connection it was prepared on.
TFDQuery::~TFDQuery() = default;

void TFDQuery::SetSQL(const std::string &sql) {
    Close();
    statement_.reset();
    sql_ = sql;
}

void TFDQuery::Prepare() {
    if (statement_)
        return;
    if (!connection_.Connected())
        connection_.Open();
    // A statement lives on the attachment; the transaction it is prepared in may end at once.
    FbTransaction tra(connection_.Attachment());
    statement_.emplace(tra, sql_);
    tra.Commit();
}

FbStatement &TFDQuery::Statement() {
    Prepare();
    return *statement_;
}

void TFDQuery::OpenQuery() {
    FbStatement &stmt = Statement();
    FbTransaction tra(connection_.Attachment());
    FbCursor cursor = stmt.Open(tra);
    SetData(FbPacketFields(cursor), [&](TRecordStore &records) { FbAppendRows(cursor, records); });
    cursor.Close();
    tra.Commit();
}

} // namespace qn
