#include "data/kvelConnection.h"

#include "platform/ClientDataSet.h"
#include "platform/DataPacket.h"

namespace qn {

namespace {

// Marks a provider's step as under way for as long as it runs.
class StepScope {
  public:
    explicit StepScope(int &depth) : depth_(depth) { ++depth_; }
    ~StepScope() { --depth_; }
    StepScope(const StepScope &) = delete;
    StepScope &operator=(const StepScope &) = delete;

  private:
    int &depth_;
};

} // namespace

std::string DataSetPacketText(TDataSet &dataSet) {
    // A client dataset's own packet keeps its row states and unchanged fields; any other
    // dataset is written record by record.
    if (const auto *client = dynamic_cast<const TClientDataSet *>(&dataSet))
        return WriteDataPacket(client->Data());
    return WriteDataPacket(DataPacketFromDataSet(dataSet));
}

// A step may reach its provider again through the connection (a client dataset that a query
// step opens asks the connection for its data): the outermost operation has recorded the
// statement already.
void TBaseProvider::notifyQueryExcuted(const std::string &qu) {
    if (!FConnection || FStepDepth > 0)
        return;
    FConnection->incQueryEseguite();
    if (FConnection->debug() && !FConnection->querylogfile().empty())
        FConnection->writelog(qu);
}

void TBaseProvider::Close() { DoClose(); }

bool TBaseProvider::TableExists(const std::string &TableName) {
    notifyQueryExcuted("TableExists(" + TableName + ")");
    return false;
}

bool TBaseProvider::ApplyDeltaUpdates(const std::string &TableName, TDataSet *ClientCS, TDataSet *DeltaDS,
                                      TDataSet *SourceDS) {
    // Logged, not counted: the statements an update makes are the service's.
    if (FConnection && DeltaDS && FConnection->debug() && !FConnection->querylogfile().empty())
        FConnection->writelog("APPLY UPDATES -- >" + DataSetPacketText(*DeltaDS));
    const StepScope scope(FStepDepth);
    return DoApplyDeltaUpdates(TableName, ClientCS, DeltaDS, SourceDS);
}

std::unique_ptr<TDataSet> TBaseProvider::OpenQu(const std::string &Qu, bool RequestLive,
                                                const std::string &GeneratorsLinks, TComponent *Owner,
                                                const TStringList *Params, const std::string &cacheFileName,
                                                const std::string &masterSource) {
    if (!RecordsOpenQu())
        return DoOpenQu(Qu, RequestLive, GeneratorsLinks, Owner, Params, cacheFileName, masterSource);
    notifyQueryExcuted(Qu);
    const StepScope scope(FStepDepth);
    return DoOpenQu(Qu, RequestLive, GeneratorsLinks, Owner, Params, cacheFileName, masterSource);
}

std::string TBaseProvider::QuReadFirstField(const std::string &Qu, const std::string &FieldName) {
    notifyQueryExcuted(Qu);
    const StepScope scope(FStepDepth);
    return DoQuReadFirstField(Qu, FieldName);
}

std::vector<TFieldNameValue> TBaseProvider::QuReadFirstRecord(const std::string &Qu) {
    notifyQueryExcuted(Qu);
    const StepScope scope(FStepDepth);
    return DoQuReadFirstRecord(Qu);
}

bool TBaseProvider::RunScript(const std::string &myScript) {
    notifyQueryExcuted("RUNSCRIPT -->" + myScript);
    return false;
}

TValidateAccountResult TBaseProvider::ValidateAccount() {
    LastValidateAccountData = DoValidateAccount();
    return LastValidateAccountData;
}

void TBaseProvider::CommitTransactions() {
    notifyQueryExcuted("Commit Transactions!!!");
    const StepScope scope(FStepDepth);
    DoCommitTransactions();
}

bool TBaseProvider::BuildConnection(const std::string &ConnString, const std::string &username,
                                    const std::string &password, const std::string &CompanyID,
                                    std::int32_t readTimeout) {
    const StepScope scope(FStepDepth);
    return DoBuildConnection(ConnString, username, password, CompanyID, readTimeout);
}

std::int32_t TBaseProvider::QuRecCount(const std::string &Qu) {
    notifyQueryExcuted(Qu);
    const StepScope scope(FStepDepth);
    return DoQuRecCount(Qu);
}

void TBaseProvider::OpenQuAsync(const std::string &Qu, const TFunctionToFireAfterAsync &, std::int32_t) {
    notifyQueryExcuted(Qu);
}

TIBOCds *TBaseProvider::OpenQuAsCs(const std::string &Qu, const std::string &IndexFieldNames, TIBOCds *cs,
                                   bool AutoOpen, TComponent *Owner, const TStringList *Params) {
    notifyQueryExcuted(Qu);
    const StepScope scope(FStepDepth);
    return DoOpenQuAsCs(Qu, IndexFieldNames, cs, AutoOpen, Owner, Params);
}

TMemoryStreamRef TBaseProvider::GetQuAsZip(const std::string &Qu) {
    notifyQueryExcuted(Qu);
    const StepScope scope(FStepDepth);
    return DoGetQuAsZip(Qu);
}

bool TBaseProvider::ExecQu(const std::string &Qu, bool SollevaEccezione) {
    notifyQueryExcuted(Qu);
    const StepScope scope(FStepDepth);
    return DoExecQu(Qu, SollevaEccezione);
}

// What a provider without work of its own answers.

bool TBaseProvider::DoApplyDeltaUpdates(const std::string &, TDataSet *, TDataSet *, TDataSet *) { return false; }

std::unique_ptr<TDataSet> TBaseProvider::DoOpenQu(const std::string &, bool, const std::string &, TComponent *,
                                                  const TStringList *, const std::string &, const std::string &) {
    return nullptr;
}

std::string TBaseProvider::DoQuReadFirstField(const std::string &, const std::string &) { return {}; }

std::vector<TFieldNameValue> TBaseProvider::DoQuReadFirstRecord(const std::string &) { return {}; }

bool TBaseProvider::DoBuildConnection(const std::string &, const std::string &, const std::string &,
                                      const std::string &, std::int32_t) {
    return false;
}

std::int32_t TBaseProvider::DoQuRecCount(const std::string &) { return 0; }

TIBOCds *TBaseProvider::DoOpenQuAsCs(const std::string &, const std::string &, TIBOCds *cs, bool, TComponent *,
                                     const TStringList *) {
    return cs;
}

TMemoryStreamRef TBaseProvider::DoGetQuAsZip(const std::string &) { return nullptr; }

bool TBaseProvider::DoExecQu(const std::string &, bool) { return false; }

} // namespace qn
