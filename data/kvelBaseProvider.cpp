/*
 * Frames the provider operations: a public method typically records its statement with the
 * connection, marks a step as under way and hands the work to its Do method, whose default here
 * does no work. The step depth is shared by these methods and keeps statements sent from inside a
 * step out of the count and the log. Opening a client dataset goes out through the connection and
 * comes back into the same provider. The free functions turn datasets and login answers into texts
 * and results.
 */
#include "data/kvelConnection.h"

#include <charconv>
#include <filesystem>

#include "data/IBOCDS.h"
#include "platform/data/ClientDataSet.h"
#include "platform/data/DataPacket.h"
#include "platform/files/FileIO.h"
#include "platform/text/Text.h"

namespace qn {

namespace {

// Marks a provider's step as under way for as long as it runs.
class StepScope {
  public:
    // Holds a reference, so the counter must outlive the scope. The destructor also runs when the
    // step throws, so a failed step cannot leave the depth raised and silence later records.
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
    // Callers notify before they create their StepScope; the other way round the depth would
    // already be 1 and the outermost statement would go unrecorded.
    if (!FConnection || FStepDepth > 0)
        return;
    // Counting goes on with debug off. The log needs debug and a log file name, even when OnLogMsg
    // is there to take the entry, because this test comes before writelog.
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
    // A provider that does not record here gets no scope either: unless an outer step is running,
    // an operation reached through the connection still finds depth 0 and records the statement
    // itself.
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
    FKeepValidation = false;
    TValidateAccountResult result = DoValidateAccount();
    // The caller gets the new result in either case; the flag, if raised during DoValidateAccount,
    // only keeps it from replacing the stored one.
    if (!FKeepValidation)
        LastValidateAccountData = result;
    FKeepValidation = false;
    return result;
}

void TBaseProvider::CommitTransactions() {
    notifyQueryExcuted("Commit Transactions!!!");
    const StepScope scope(FStepDepth);
    DoCommitTransactions();
}

bool TBaseProvider::BuildConnection(const std::string &ConnString, const std::string &username,
                                    const std::string &password, const std::string &CompanyID,
                                    std::int32_t readTimeout) {
    // There is no statement to record, but the scope keeps queries made while connecting out of
    // the count and the log.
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

namespace {

// Accepts a whole text only: "-12" gives -12, while "12 ", "+12", "12x", an empty text and a
// number beyond 32 bits raise EConvertError.
std::int32_t answerInteger(const std::string &text) {
    std::int32_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty())
        throw EConvertError("'" + text + "' is not a valid integer value");
    return value;
}

// A cache file is a bare name inside the cache folder.
void checkCacheFileName(const std::string &name) {
    // With slashes excluded, "." and ".." are the remaining names that mean a folder: the cache
    // folder itself and its parent. A NUL would end the name early in the file system calls.
    if (name == "." || name == ".." || name.find('/') != std::string::npos || name.find('\0') != std::string::npos)
        throw EArgumentException("Not a valid cache file name: \"" + name + "\"");
}

} // namespace

std::string FirstFieldText(const TDataSet &dataSet, const std::string &FieldName) {
    // An empty FieldName picks the first column, so the dataset must have one. Without a current
    // record the answer is an empty text, which a caller cannot tell from an empty field.
    const TField &field = FieldName.empty() ? dataSet.Fields(0) : dataSet.FieldByName(FieldName);
    return dataSet.HasCurrentRecord() ? field.AsString() : std::string();
}

// With no current record the names still come back, each with an empty text, so a caller can see
// the columns of an empty answer.
std::vector<TFieldNameValue> FirstRecordTexts(const TDataSet &dataSet) {
    std::vector<TFieldNameValue> record;
    for (int i = 0; i < dataSet.FieldCount(); ++i)
        record.push_back(
            {dataSet.Fields(i).FieldName(), dataSet.HasCurrentRecord() ? dataSet.Fields(i).AsString() : std::string()});
    return record;
}

// Splits the answer at semicolons and fills result, which should come in fresh, since Success and
// Ok are set but never cleared here. For "ok;true;a;b;limit text;12;3" Success and Ok become true,
// UserId 12, AccessLevel 3, LimitiSuperati true and LimitString "limit text".
void ReadValidateAccountAnswer(const std::string &answer, TValidateAccountResult &result) {
    result.ResultString = "\"" + ReplaceAll(answer, ";", "\";\"") + "\"";
    std::vector<std::string> parts;
    for (std::size_t start = 0;;) {
        const std::size_t end = answer.find(';', start);
        parts.push_back(answer.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    // The separator is part of the test, so a bare "ok" does not count as success and ends up in
    // ErrorString.
    if (answer.size() >= 3 && SameText(std::string_view(answer).substr(0, 3), "ok;")) {
        result.Success = true;
        result.Ok = true;
    }
    if (parts.size() >= 7) {
        result.UserId = answerInteger(parts[5]);
        result.AccessLevel = answerInteger(parts[6]);
        result.LimitiSuperati = AsciiLower(parts[1]) == "true";
        result.LimitString = parts[4];
    }
    if (!result.Ok)
        result.ErrorString = answer;
}

std::unique_ptr<TDataSet> TBaseProvider::OpenClientDataSet(const std::string &Qu, bool RequestLive, TComponent *Owner,
                                                           const TStringList *Params, const std::string &cacheFileName,
                                                           const std::string &masterSource) {
    try {
        return openClientDataSet(Qu, RequestLive, Owner, Params, cacheFileName, masterSource);
    } catch (const std::exception &e) {
        SetLastQueryError(e.what());
        throw Exception(e.what());
    }
}

// Common end of a failed statement: the error is recorded in both cases, and SollevaEccezione
// chooses between raising it and answering false.
bool TBaseProvider::ExecQuFailed(const std::exception &e, bool SollevaEccezione) {
    const std::string message = std::string("Errore : ") + e.what();
    SetLastQueryError(message);
    if (SollevaEccezione)
        throw Exception(message);
    return false;
}

// Gives an override a closed dataset without the previous query's definitions. A null cs makes a
// new one held by made, so it is freed if a later step throws; otherwise made stays as it was. The
// reference is valid only as long as the object's owner keeps it.
TIBOCds &TBaseProvider::EmptyQueryTarget(TIBOCds *cs, TComponent *Owner, std::unique_ptr<TIBOCds> &made) {
    if (!cs)
        made = std::make_unique<TIBOCds>(Owner);
    TIBOCds &target = cs ? *cs : *made;
    target.Close();
    target.FieldDefs().Clear();
    target.SetIndexFieldNames("");
    target.ClearFields();
    return target;
}

// Calls DoOpenQu directly, not OpenQu, so a statement opened as part of another operation is not
// recorded again. The result may be null, as with the default DoOpenQu.
std::unique_ptr<TDataSet> TBaseProvider::OpenForReading(const std::string &Qu) {
    return DoOpenQu(Qu, false, "", nullptr, nullptr, "", "");
}

std::unique_ptr<TDataSet> TBaseProvider::openClientDataSet(const std::string &Qu, bool RequestLive, TComponent *Owner,
                                                           const TStringList *Params, const std::string &cacheFileName,
                                                           const std::string &masterSource) {
    if (!FConnection)
        throw Exception("Connessione non associata");
    auto dataSet = std::make_unique<TIBOCds>(Owner);
    dataSet->SetKvelConnection(FConnection);
    dataSet->CSDAutoUpdate = true;
    dataSet->IsVisual = false;
    dataSet->ReadOnly = !RequestLive;
    dataSet->NonImpostareDSet = !RequestLive;
    // The markers are resolved here, so the dataset receives finished SQL text; a parameter that
    // Params lacks becomes ''.
    dataSet->SetCommandText(TKvelSQLParser::SetParams(Qu, Params));
    dataSet->Master_Source = masterSource;
    const std::string &cachepath = FConnection->cachepath();
    const bool cached = !cachepath.empty() && !cacheFileName.empty();
    std::string cacheFile;
    if (cached) {
        checkCacheFileName(cacheFileName);
        cacheFile = (std::filesystem::path(cachepath) / cacheFileName).string();
        // A readable file answers without any query and whatever its age. It is found by name
        // alone, so a caller needs a separate cacheFileName for each statement and set of
        // parameters.
        if (FileExists(cacheFile)) {
            try {
                dataSet->LoadFromFile(cacheFile);
                return dataSet;
            } catch (const std::exception &) {
                // An unreadable cache file is replaced by a fresh answer.
            }
        }
    }
    // The client dataset asks the connection, and so this provider, for its data.
    dataSet->Open();
    // Reached only after a successful Open, so a failed query writes no cache file.
    if (cached) {
        try {
            dataSet->SaveToFile(cacheFile);
        } catch (const std::exception &) {
            // The answer stands without its cache copy.
        }
    }
    return dataSet;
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

// Hands back the caller's dataset untouched, so the answer is null when the caller passed null.
TIBOCds *TBaseProvider::DoOpenQuAsCs(const std::string &, const std::string &, TIBOCds *cs, bool, TComponent *,
                                     const TStringList *) {
    return cs;
}

TMemoryStreamRef TBaseProvider::DoGetQuAsZip(const std::string &) { return nullptr; }

bool TBaseProvider::DoExecQu(const std::string &, bool) { return false; }

} // namespace qn
