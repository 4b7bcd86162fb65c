#pragma once
// A query on a database connection: prepared once, its parameters set by name, then opened,
// which fetches every row at once into the dataset. The dataset stays usable after the query's
// transaction has ended.

#include <memory>
#include <optional>
#include <string>

#include "data/FDConnection.h"
#include "platform/data/ClientDataSet.h"

namespace qn {

class TFDQuery : public TClientDataSet {
  public:
    // The connection is not owned and must outlive the query.
    explicit TFDQuery(TFDConnection &connection, TComponent *AOwner = nullptr);
    ~TFDQuery() override;
    std::string ClassName() const override { return "TFDQuery"; }

    const std::string &SQL() const { return sql_; }
    // Unprepares the query and closes it.
    void SetSQL(const std::string &sql);
    // Connects when the connection is closed; the database's failure propagates.
    void Prepare();
    bool Prepared() const { return statement_.has_value(); }
    // Prepares first; raises when the query cannot be prepared.
    FbStatement &Statement();
    // Runs the prepared statement with its parameters and holds every row it returns.
    void OpenQuery();

  private:
    TFDConnection &connection_;
    std::string sql_;
    std::optional<FbStatement> statement_;
};

} // namespace qn
