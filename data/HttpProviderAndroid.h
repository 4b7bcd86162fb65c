#pragma once
// The provider of the cloud's data service over HTTP: servlets for ctHTTP, PHP scripts for
// ctHTTP_PHP. Queries, statements and validations are form posts whose answers are judged by
// their text; a query's answer is an XML data packet.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "data/kvelConnection.h"
#include "platform/net/HttpClient.h"

namespace qn {

class THttpProviderAndroid : public TBaseProvider {
  public:
    // The answer of the digest-registration service, whatever its status.
    std::string sendBlockChainHash(const std::string &Hash256);
    // The connection's URL encoding, "=" included.
    static std::string EncodeStringToUrl(const std::string &Qu);

    void SetHttpOnWorking(bool Value) { FHttpOnWorking = Value; }
    bool HttpOnWorking() const { return FHttpOnWorking; }
    // Whether BuildConnection has made the provider's client.
    bool ClientBuilt() const { return FClientBuilt; }

  protected:
    void DoClose() override {
        FClientBuilt = false;
        FConnections.reset();
    }
    bool RecordsOpenQu() const override { return false; }
    TValidateAccountResult DoValidateAccount() override;
    bool DoBuildConnection(const std::string &ConnString, const std::string &username, const std::string &password,
                           const std::string &CompanyID, std::int32_t readTimeout) override;
    std::unique_ptr<TDataSet> DoOpenQu(const std::string &Qu, bool RequestLive, const std::string &GeneratorsLinks,
                                       TComponent *Owner, const TStringList *Params, const std::string &cacheFileName,
                                       const std::string &masterSource) override;
    std::string DoQuReadFirstField(const std::string &Qu, const std::string &FieldName) override;
    std::vector<TFieldNameValue> DoQuReadFirstRecord(const std::string &Qu) override;
    std::int32_t DoQuRecCount(const std::string &Qu) override;
    TIBOCds *DoOpenQuAsCs(const std::string &Qu, const std::string &IndexFieldNames, TIBOCds *cs, bool AutoOpen,
                          TComponent *Owner, const TStringList *Params) override;
    TMemoryStreamRef DoGetQuAsZip(const std::string &Qu) override;
    bool DoExecQu(const std::string &Qu, bool SollevaEccezione) override;
    bool DoApplyDeltaUpdates(const std::string &TableName, TDataSet *ClientCS, TDataSet *DeltaDS,
                             TDataSet *SourceDS) override;

    // The transport of every request of the provider. The second client overrides it.
    // `maxAnswerBytes`: the most of the answer kept in memory (a longer one fails).
    virtual THTTPResponse post(const std::string &url, const std::string &body, std::int32_t connectionTimeout,
                               std::int64_t maxAnswerBytes = settings::HttpMaxAnswerBytes);
    // The form request `post` sends.
    THttpRequest formRequest(const std::string &url, const std::string &body, std::int32_t connectionTimeout,
                             std::int64_t maxAnswerBytes) const;
    // Connection time-out of validations, statements, compressed queries and digests.
    virtual std::int32_t shortConnectionTimeout() const { return 10000; }
    // A query passing one of its steps (with the answer, once it has one to load); the second
    // client names the last one in its failures.
    virtual void reachStep(const char *, std::string_view = {}) {}
    // The text that a failed query raises and keeps as the last error.
    virtual std::string queryFailureText(const std::string &message, const std::string &S) const;
    // Loads a query's answer (a data packet's text) into the target and answers the dataset that
    // holds it: the target, or a new one that the caller then owns.
    virtual TIBOCds *loadAnswer(TIBOCds &target, const std::string &answer);
    TKvelConnection &connection() const;
    void requireOpen() const;

  private:
    // The connection string, a "/" unless it ends with one, and the command of the type.
    std::string commandUrl(const char *servletCommand, const char *phpCommand) const;
    // "id=2" and the fields as lines: each ended by a line feed for ctHTTP, joined into one
    // standard form for ctHTTP_PHP.
    std::string formBody(const std::vector<std::pair<std::string, std::string>> &fields, bool framedLines) const;
    // Pauses while a transfer is flagged as running, within a shared budget of pauses.
    void waitWhileWorking(int &pausesLeft) const;
    // The credential fields every form starts with.
    std::vector<std::pair<std::string, std::string>> credentialFields() const;
    void logTiming(double requestMs, double totalMs, std::size_t bytes) const;
    // Posts the query and hands its answer to `load`; every failure comes back wrapped with the
    // encoded statement.
    void fetchInto(const std::string &Qu, const TStringList *Params,
                   const std::function<void(const std::string &)> &load);

    bool FClientBuilt = false;
    bool FHttpOnWorking = false;
    // The built client's connections: consecutive requests reuse one while the server keeps it.
    std::shared_ptr<THttpConnections> FConnections;
};

} // namespace qn
