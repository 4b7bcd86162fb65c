#pragma once
// The data connection: one database account reached through a provider chosen by the connection
// type (the cloud data service over HTTP, or a Firebird database directly). It keeps the
// settings, opens itself on demand, forwards queries and statements to its provider, counts the
// statements the providers record and writes the query log.

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/qnCommonTypes.h"
#include "data/PasKvelSQLParser.h"
#include "platform/Component.h"
#include "platform/data/DataSet.h"
#include "platform/files/MemoryStream.h"

namespace qn {

class TKvelConnection;
// The client dataset that providers fill from a query.
class TIBOCds;
// A network I/O handler handed between the connection and its HTTP clients; not owned.
class TIdIOHandler;
// The cloud connection component handed out by getQnConnection.
class TQnConnection;
// Runs callbacks on the UI thread; see data/kvelUiDispatcher.h.
class TUiDispatcher;
// The connection's worker for its asynchronous operations.
class TKvelAsyncWork;

// The base of the providers. Every public operation is the base's part (counting the statement
// on the connection and writing it to the query log) followed by the provider's own step, so a
// provider cannot skip the bookkeeping. A step that needs another operation calls that one's
// step, never the public operation, so each statement is recorded once.
class TBaseProvider {
  public:
    TBaseProvider() = default;
    virtual ~TBaseProvider() = default;
    TBaseProvider(const TBaseProvider &) = delete;
    TBaseProvider &operator=(const TBaseProvider &) = delete;

    TKvelConnection *Connection() const { return FConnection; }
    void SetConnection(TKvelConnection *Value) { FConnection = Value; }
    const std::string &LastQueryError() const { return FLastQueryError; }
    void SetLastQueryError(const std::string &Value) { FLastQueryError = Value; }

    // A provider's native connection component, when it has one.
    TComponent *NativeConnection = nullptr;
    // The answer of the last account validation.
    TValidateAccountResult LastValidateAccountData;

    void Close();
    // No provider looks a table up: the call is recorded and answers false.
    bool TableExists(const std::string &TableName);
    bool ApplyDeltaUpdates(const std::string &TableName, TDataSet *ClientCS, TDataSet *DeltaDS, TDataSet *SourceDS);
    // The caller owns the dataset.
    std::unique_ptr<TDataSet> OpenQu(const std::string &Qu, bool RequestLive, const std::string &GeneratorsLinks,
                                     TComponent *Owner, const TStringList *Params, const std::string &cacheFileName,
                                     const std::string &masterSource);
    std::string QuReadFirstField(const std::string &Qu, const std::string &FieldName);
    std::vector<TFieldNameValue> QuReadFirstRecord(const std::string &Qu);
    // No provider runs scripts: the call is recorded and answers false.
    bool RunScript(const std::string &myScript);
    // Kept in LastValidateAccountData as well.
    TValidateAccountResult ValidateAccount();
    void CommitTransactions();

    // True when the native connection is ready.
    bool BuildConnection(const std::string &ConnString, const std::string &username, const std::string &password,
                         const std::string &CompanyID, std::int32_t readTimeout);
    std::int32_t QuRecCount(const std::string &Qu);
    // Records the statement only: no dataset is opened and fireFunction is not called.
    void OpenQuAsync(const std::string &Qu, const TFunctionToFireAfterAsync &fireFunction, std::int32_t timeout);
    // Fills `cs` when one is given and answers it; otherwise answers a new client dataset that
    // the caller owns.
    TIBOCds *OpenQuAsCs(const std::string &Qu, const std::string &IndexFieldNames, TIBOCds *cs, bool AutoOpen,
                        TComponent *Owner, const TStringList *Params);
    // The compressed answer of the query, or none.
    TMemoryStreamRef GetQuAsZip(const std::string &Qu);
    bool ExecQu(const std::string &Qu, bool SollevaEccezione);

  protected:
    virtual void DoClose() {}
    virtual bool DoApplyDeltaUpdates(const std::string &TableName, TDataSet *ClientCS, TDataSet *DeltaDS,
                                     TDataSet *SourceDS);
    virtual std::unique_ptr<TDataSet> DoOpenQu(const std::string &Qu, bool RequestLive,
                                               const std::string &GeneratorsLinks, TComponent *Owner,
                                               const TStringList *Params, const std::string &cacheFileName,
                                               const std::string &masterSource);
    virtual std::string DoQuReadFirstField(const std::string &Qu, const std::string &FieldName);
    virtual std::vector<TFieldNameValue> DoQuReadFirstRecord(const std::string &Qu);
    virtual TValidateAccountResult DoValidateAccount() { return {}; }
    virtual void DoCommitTransactions() {}
    virtual bool DoBuildConnection(const std::string &ConnString, const std::string &username,
                                   const std::string &password, const std::string &CompanyID, std::int32_t readTimeout);
    virtual std::int32_t DoQuRecCount(const std::string &Qu);
    virtual TIBOCds *DoOpenQuAsCs(const std::string &Qu, const std::string &IndexFieldNames, TIBOCds *cs, bool AutoOpen,
                                  TComponent *Owner, const TStringList *Params);
    virtual TMemoryStreamRef DoGetQuAsZip(const std::string &Qu);
    virtual bool DoExecQu(const std::string &Qu, bool SollevaEccezione);

    // Counts one statement on the connection and, with debug on and a query log file named,
    // writes it to the query log.
    void notifyQueryExcuted(const std::string &qu);
    // False for a provider whose OpenQu fills a client dataset that asks OpenQuAsCs for its data:
    // that step records the statement as it is sent, and a query answered from its cache file
    // records nothing.
    virtual bool RecordsOpenQu() const { return true; }
    // Called by a validation step whose answer must not replace LastValidateAccountData.
    void KeepLastValidation() { FKeepValidation = true; }
    // A client dataset on the connection with the statement (its parameters filled in), read
    // from the cache file when the connection has a cache folder and the file loads, otherwise
    // opened through the connection, which asks this provider for the data, and then saved
    // there. A cache file is a bare name inside the cache folder. A failure's message is kept
    // as the last error.
    std::unique_ptr<TDataSet> OpenClientDataSet(const std::string &Qu, bool RequestLive, TComponent *Owner,
                                                const TStringList *Params, const std::string &cacheFileName,
                                                const std::string &masterSource);
    // The client dataset a query fills: `cs`, or a new one kept in `made`; closed, without
    // definitions, index or fields.
    static TIBOCds &EmptyQueryTarget(TIBOCds *cs, TComponent *Owner, std::unique_ptr<TIBOCds> &made);
    // A failed statement: "Errore : " + its message becomes the last error and is raised when
    // asked; answers false.
    bool ExecQuFailed(const std::exception &e, bool SollevaEccezione);
    // The provider's own OpenQu step for a read-only dataset without cache or master.
    std::unique_ptr<TDataSet> OpenForReading(const std::string &Qu);

  private:
    std::unique_ptr<TDataSet> openClientDataSet(const std::string &Qu, bool RequestLive, TComponent *Owner,
                                                const TStringList *Params, const std::string &cacheFileName,
                                                const std::string &masterSource);

    TKvelConnection *FConnection = nullptr;
    std::string FLastQueryError;
    int FStepDepth = 0;
    bool FKeepValidation = false;
};

// What the providers read of a query's first row: the text of the field named (the first when
// the name is empty; a missing name raises), empty without a row; and every field's name with its
// text, empty without a row.
std::string FirstFieldText(const TDataSet &dataSet, const std::string &FieldName);
std::vector<TFieldNameValue> FirstRecordTexts(const TDataSet &dataSet);

// Reads the cloud's answer to an account validation into `result`: "ok;" in any case at the
// start marks success; with seven or more ";"-separated parts the user id, access level and
// limits are taken (a user id or access level that is no integer raises); an answer that is
// not a success becomes the error text.
void ReadValidateAccountAnswer(const std::string &answer, TValidateAccountResult &result);

// The XML data packet of a dataset, as a delta travels and as the query log shows it.
std::string DataSetPacketText(TDataSet &dataSet);

// Implemented by the provider that can list the company aliases of its login database.
class IValidAliasSource {
  public:
    virtual ~IValidAliasSource() = default;
    virtual TStringList ValidAliasList(bool SoloAttivi, bool SoloAbilitatiFE) = 0;
};

// Makes the provider of a connection type; none for a type without a provider.
using TProviderFactory = std::function<std::unique_ptr<TBaseProvider>(TConnectionType)>;
std::unique_ptr<TBaseProvider> CreateDefaultProvider(TConnectionType cntType);

enum class TWorkMode { wmRead, wmWrite };
using TWorkBeginEvent = std::function<void(TComponent *Sender, TWorkMode AWorkMode, std::int64_t AWorkCountMax)>;
using TWorkEndEvent = std::function<void(TComponent *Sender, TWorkMode AWorkMode)>;
using TWorkEvent = std::function<void(TComponent *Sender, TWorkMode AWorkMode, std::int64_t AWorkCount)>;

// The query log's entry for statement number `count` recorded at local time `when`.
std::string QueryLogEntry(double when, std::int32_t count, const std::string &S);

class TKvelConnection : public TComponent {
  public:
    explicit TKvelConnection(TComponent *AOwner = nullptr);
    TKvelConnection(TComponent *AOwner, const TDataBaseConnectionParam &DataBaseConnectionParam);
    // With the providers made by `factory` instead of the built-in ones.
    TKvelConnection(TComponent *AOwner, TProviderFactory factory);
    ~TKvelConnection() override;

    // Closes, then takes the company, addresses, cache folder, type, credentials and read
    // time-out of the record; the record's connection time-out is not used.
    void applyConnParams(const TDataBaseConnectionParam &DataBaseConnectionParam);

    // Builds a fresh provider, validates the account (unless ignoreValidateAccount) and builds
    // the provider's native connection; raises when the connection is not ready.
    void Open();
    void Connect() { Open(); }
    // Keeps the provider's last error, then closes and releases the provider. Never raises.
    void Close();
    void Disconnect() { Close(); }

    // Closes and releases the current provider, then makes the one of the type.
    void CreateProvider(TConnectionType cntType);
    void CreateProvider() { CreateProvider(FConnectionType); }
    std::string connectionTypeToString() const;

    // Forwarded to the provider; each opens the connection first when it is not connected.
    std::int32_t QuRecCount(const std::string &Qu);
    bool ExecQu(const std::string &Qu, bool SollevaEccezione);
    std::string QuReadFirstField(const std::string &Qu, const std::string &FieldName);
    std::vector<TFieldNameValue> QuReadFirstRecord(const std::string &Qu);
    std::unique_ptr<TDataSet> OpenQu(const std::string &Qu, bool RequestLive, const std::string &GeneratorsLinks,
                                     TComponent *Owner, const TStringList *Params, const std::string &cacheFileName,
                                     const std::string &masterSource);
    void OpenQuAsync(const std::string &Qu, const TFunctionToFireAfterAsync &fireFunction, std::int32_t timeout);
    // Asked of the cache connection first when DBCacheKind is cdkStrictReadOnly; its failure
    // is ignored and the provider answers instead.
    TIBOCds *OpenQuAsCs(const std::string &Qu, const std::string &IndexFieldNames, TIBOCds *cs, bool AutoOpen,
                        TComponent *Owner, const TStringList *Params);
    TIBOCds *OpenQuAsCs(const std::string &Qu) { return OpenQuAsCs(Qu, "", nullptr, true, nullptr, nullptr); }
    TIBOCds *OpenQuAsCs(const std::string &Qu, TIBOCds *cs) { return OpenQuAsCs(Qu, "", cs, true, nullptr, nullptr); }
    TMemoryStreamRef GetQuAsZip(const std::string &Qu);
    bool RunScript(const std::string &myScript);
    bool TableExists(const std::string &TableName);

    // These do not open the connection.
    void CommitTransactions();
    std::optional<TStringList> ValidAliasList(bool SoloAttivi, bool SoloAbilitatiFE);
    // A dataset saved in the cache folder (or at the path given), or none when the file is
    // missing or cannot be read.
    std::unique_ptr<TDataSet> OpenQuFromFile(const std::string &filename) const;
    // Deletes the ".cds" files of the cache folder.
    void clearCache();
    // attchmentCachePath + CompanyID + "_" + pk_id + the extension of the original file name.
    void getAttachDestFileName(std::int64_t pk_id, TRecAllegatoProp &Result) const;
    // The address carries the password: it is for the download request only, never for a log
    // or a message.
    void getTemplateDownloadUrl(std::int32_t pk_report, const std::string &report_name, std::string &URL) const;
    std::int32_t PrivilegiUtente(TComponent *AOwner) const;
    std::string getCompanyID() const { return {}; }
    void AssignConnections(TComponent *AOwner, bool flag);

    // Firebird system tables. Each list belongs to the caller.
    TStringList TableList();
    TStringList FieldList(const std::string &TableName, bool AddPropery);
    TStringList GeneratorsList();
    TStringList CostrainFieldList(const std::string &TableName);
    // Raises "DB is not connected" instead of opening.
    TStringList getTablePKFieldsNames(const std::string &tableName);
    // -1 on any failure.
    std::int64_t quGeneratorValue(const std::string &GeneratorName, std::int32_t Increment);
    std::int64_t getNextGenratorValue(const std::string &GeneratorName, std::int32_t IncrementBy);

    // One query-log entry: to OnLogMsg when set, otherwise appended to querylogfile when debug
    // is on and that file exists.
    void writelog(const std::string &S);
    void incQueryEseguite() { ++FQueryEseguite; }
    std::string getLastQueryError() const;
    void setLastError(const std::string &str) { FlastQueryError = str; }
    void setUserId(std::int32_t Value) { FUserId = Value; }
    void setAccessLevel(std::int32_t Value) { FAccesLevel = Value; }
    TValidateAccountResult getLastValidateAccountResult() const;
    TValidateAccountResult LastValidateAccountData() const { return getLastValidateAccountResult(); }
    // Makes the provider when there is none; does not open the connection.
    TValidateAccountResult ValidateAccount();

    // The connection's own URL encoding of a query value.
    static std::string EncodeStringToUrl(const std::string &qu);

    // Cloud file services. They need only the connection's settings and never open it, except
    // those that read or write rows (metadata, folders, the upload's relation and description).
    // Keys are 64-bit. Request addresses carry the password: no text these give back shows it.

    // Content in MS; Downloaded when a copy was kept in the forced file or the attachment
    // cache. A cache file is served without a request.
    TRecAllegatoProp dloadAllegato(std::int64_t pk_id, std::int64_t aspSize, bool retriveInformation,
                                   const std::string &ForcedCacheFileName);
    TMemoryStreamRef dloadAllegatobyName(const std::string &filename);
    TRecAllegatoProp dloadZipArchive(const std::string &IDAttachmentCommaList, const std::string &CommaSeparator);
    // Saves the attachment under its own base name in the folder `Path`; the result is the full
    // name of the saved file, empty, or an error text.
    std::string dloadAllegatoToFile(std::int64_t pk_id, const std::string &Path);
    TRecAllegatoProp dloadAllegatoToFile(std::int64_t pk_id);
    TRecAllegatoProp dloadAllegatoToFile(std::int64_t pk_id, const TRecAllegatoProp &recAllegatoProp);
    TRecAllegatoProp getAllegatoProperty(std::int64_t pk_id, bool raiseExceptionOnNotFound);
    TRecUploadAllegatoResult uploadAllegato(const std::string &fileName, const std::string &object_name,
                                            std::int64_t fk_cartella, const std::string &relTableName,
                                            std::int64_t relPk_ID, std::int64_t fk_Tipo_Allegati,
                                            const std::string &descrizione_libera, std::int64_t user_id_owner,
                                            std::int32_t accesslevel, std::int64_t Forced_PK_ID, bool RaiseException);
    // The stream must be seekable; it stays the caller's.
    TRecUploadAllegatoResult uploadAllegato(std::istream &fileStream, const std::string &object_name,
                                            std::int64_t fk_cartella, const std::string &relTableName,
                                            std::int64_t relPk_ID, std::int64_t fk_Tipo_Allegati,
                                            const std::string &descrizione_libera, std::int64_t user_id_owner,
                                            std::int32_t accesslevel, std::int64_t Forced_PK_ID, bool RaiseException);
    std::int64_t creaNuovaCartella(std::int64_t fk_cartella, const std::string &nome_cartella);
    // -1 when there is no such folder.
    std::int64_t getCartellaId(std::int64_t fk_cartella, const std::string &nome_cartella);
    // POSTs an empty body to `url`; the answer body at position 0, or an exception naming the
    // address with its password blanked.
    TMemoryStreamRef dloadFromUrl(const std::string &url);
    // Any status is an answer. ResponseStream is made when none is given and set to none on failure.
    void httpGet(const std::string &url, TMemoryStreamRef &ResponseStream, std::string &outText,
                 std::int32_t &httpRespCode);
    static std::string GetProtoAndHost(const std::string &URI);
    static std::string String2MD5(const std::string &str);
    // Upper-case hex of the stream's whole content, read from its start; empty when the digest
    // cannot be made.
    static std::string MakeHash256(std::istream &SS);

    // Reports, report templates, upgrade scripts, account sign-up and small helpers. They run on
    // the calling thread; requests carry the credentials, and no text they give back shows the
    // password.

    // None for a key below 1. `urlParams` joins the query after the format, behind an "&".
    TMemoryStreamRef downloadReport(std::int32_t pk_report, const std::string &urlParams, const std::string &rptFormat);
    // None, without a request, when no report has that name.
    TMemoryStreamRef downloadReport(const std::string &reportName, const std::string &urlParams,
                                    const std::string &rptFormat);
    TMemoryStreamRef downloadReportTemplate(std::int32_t pk_report);
    TMemoryStreamRef downloadReportTemplate(std::int32_t pk_report, const std::string &report_name);
    // The service's answer or an error text; never raises for the request. The stream stays the
    // caller's and must be seekable.
    std::string uploadReportTemplate(std::int32_t pk_report, const std::string &report_name,
                                     std::istream &report_stream);
    std::string uploadReportTemplate(std::int32_t pk_report, std::istream &report_stream);
    TDBSCript getNextScript(std::int64_t db_version, const std::string &app_scope);
    // Never raises: a failed request is error code -2000.
    TEsitoRegistrazioneAccount registerAccount(const std::string &srvAddress, const TCreateQNAccountParams &Params);
    // Registers the stream's digest through a servlet provider; empty with any other provider.
    std::string BlockChainProtocol(std::istream &SS);
    // An unconnected cloud connection with this connection's address and credentials. It stays
    // this connection's: freed with it, never by the caller.
    TQnConnection *getQnConnection();
    // The source's fields, less those named in ExcludeFields (exact case), into the same-named
    // fields of the destination's current record. Answers the number of fields written.
    static std::int32_t copyDatasetRecord(TDataSet &dSetSrc, TDataSet &dSetDest,
                                          const std::vector<std::string> &ExcludeFields);
    // Appends and posts one destination record per source record; answers their number.
    static std::int32_t copyDatasetInto(TDataSet &dSetSrc, TDataSet &dSetDest,
                                        const std::vector<std::string> &ExcludeFields);
    // A component of the connection's owner by name (ASCII case ignored); none without an owner.
    TComponent *findComponent(const std::string &AName) const {
        return Owner() ? Owner()->FindComponent(AName) : nullptr;
    }
    // Lengths count characters, not bytes; a longer text is cut to len_g characters.
    static std::string StrPadLeft(const std::string &str, const std::string &padchar, std::int32_t len_g);
    static std::string StrPadRight(const std::string &str, const std::string &padchar, std::int32_t len_g);

    // Asynchronous forms. Download callbacks run on the UI thread, the others on the worker;
    // each is called at most once per operation. Each returns at once; the work runs on the connection's one worker,
    // in launch order, so launches never race each other on the connection. The caller must
    // not use the connection itself while launched work may still run. Destroying the
    // connection drops the work not yet started and waits for the running one; a download
    // waiting for the UI thread is then released without its callback.
    void execQuASYNC(const std::string &Qu, const TQuEndProc &endProc);
    void uploadAllegatoASYNC(const std::string &fileName, const std::string &object_name,
                             const TAttchmentUploadEndProc &procEndOp, const std::string &ExtraQu,
                             std::int64_t fk_cartella, const std::string &relTableName, std::int64_t relPk_ID,
                             std::int64_t fk_Tipo_Allegati, const std::string &descrizione_libera,
                             std::int64_t user_id_owner, std::int32_t accesslevel);
    void dloadAllegatoAsync(std::int64_t pk_id, const TAttchmentDloadEndProc &procEndOp, std::int64_t aspSize,
                            const std::string &ForcedCacheFileName);
    void dloadAllegatoToFileASync(std::int64_t pk_id, const TAttchmentDloadEndProc &procEndOp);
    void dloadAllegatoToFileASync(std::int64_t pk_id, const TRecAllegatoProp &AttProp,
                                  const TAttchmentDloadEndProc &procEndOp, const std::string &unused = {});
    void dloadAllegatoToFileASync(std::int64_t pk_id, const TRecAllegatoProp &AttProp,
                                  const TAttchmentDloadEndProcEX &procEndOp, const std::string &unused = {});
    // Where download callbacks are delivered: the GLib main loop unless set. Work already
    // launched keeps the dispatcher it was launched with.
    void SetUiDispatcher(std::shared_ptr<TUiDispatcher> Value) { FUiDispatcher = std::move(Value); }

    TConnectionType ConnectionType() const { return FConnectionType; }
    // Makes the provider of a new type (or when there is none) and stores the type even when
    // making the provider fails.
    void SetConnectionType(TConnectionType Value);
    const std::string &password() const { return Fpassword; }
    void Setpassword(const std::string &Value) { Fpassword = Value; }
    const std::string &userName() const { return FuserName; }
    void SetuserName(const std::string &Value) { FuserName = Value; }
    const std::string &ConnectionString() const { return FConnectionString; }
    // The alias of the cloud selects the default cloud node; an http address makes the
    // connection an HTTP one.
    void SetConnectionString(const std::string &Value);
    bool Connected() const { return FConnected; }
    void SetConnected(bool Value);
    TKvelSQLParser &SQLParser() { return FSQLParser; }
    TBaseProvider *Provider() const { return FProvider.get(); }
    void SetProvider(std::unique_ptr<TBaseProvider> Value) { FProvider = std::move(Value); }
    std::int32_t QueryEseguite() const { return FQueryEseguite; }
    void SetQueryEseguite(std::int32_t Value) { FQueryEseguite = Value; }
    bool debug() const { return Fdebug; }
    void Setdebug(bool Value) { Fdebug = Value; }
    const std::string &querylogfile() const { return Fquerylogfile; }
    // Creates the file with its start line; empty stays empty and touches nothing.
    void Setquerylogfile(const std::string &Value);
    const std::string &cachepath() const { return Fcachepath; }
    void Setcachepath(const std::string &Value) { Fcachepath = Value; }
    const std::string &CompanyID() const { return FCompanyID; }
    void SetCompanyID(const std::string &Value) { FCompanyID = Value; }
    std::int32_t ReadTimeout() const { return FReadTimeout; }
    void SetReadTimeout(std::int32_t Value) { FReadTimeout = Value; }
    bool cache_eliminata_in_questa_sessione() const { return Fcache_eliminata_in_questa_sessione; }
    void Setcache_eliminata_in_questa_sessione(bool Value) { Fcache_eliminata_in_questa_sessione = Value; }
    std::string lastQueryError() const { return getLastQueryError(); }
    // ConnectionString while no service address of its own is set.
    const std::string &ServiceURL() const { return GetServiceUrl(); }
    const std::string &GetServiceUrl() const { return FServiceURL.empty() ? FConnectionString : FServiceURL; }
    void SetServiceURL(const std::string &Value);
    const std::string &attchmentCachePath() const { return FattchmentCachePath; }
    // Ends the path with a separator and creates the folder when it is missing.
    void SetattchmentCachePath(const std::string &Value);
    TIdIOHandler *IOHandler() const { return FIOHandler; }
    void SetIOHandler(TIdIOHandler *Value) { FIOHandler = Value; }
    std::int32_t UserId() const { return FUserId; }
    std::int32_t AccessLevel() const { return FAccesLevel; }
    bool ignoreValidateAccount() const { return FignoreValidateAccount; }
    void SetignoreValidateAccount(bool Value) { FignoreValidateAccount = Value; }
    const std::string &Agent() const { return FAgent; }
    void SetAgent(const std::string &Value) { FAgent = Value; }
    std::int32_t ConnectionTimeout() const { return FConnectionTimeout; }
    void SetConnectionTimeout(std::int32_t Value) { FConnectionTimeout = Value; }
    const std::string &appVersion() const { return FappVersion; }
    void SetappVersion(const std::string &Value) { FappVersion = Value; }
    bool readOnlyDatabase() const { return FreadOnlyDatabase; }
    void SetreadOnlyDatabase(bool Value) { FreadOnlyDatabase = Value; }
    // Not owned: whoever set it keeps it alive while this connection uses it.
    TKvelConnection *cacheDBConnection() const { return FcacheDBConnection; }
    void SetcacheDBConnection(TKvelConnection *Value) { FcacheDBConnection = Value; }
    TDBCacheKind DBCacheKind() const { return FDBCacheKind; }
    void SetDBCacheKind(TDBCacheKind Value) { FDBCacheKind = Value; }

    TWorkBeginEvent OnWorkBegin;
    TWorkEndEvent OnWorkEnd;
    TWorkEvent OnWork;
    TLogProcedure OnLogMsg;

  private:
    void openIfClosed();
    // Queues a job on the worker, starting it on first use.
    void launchAsync(std::function<void(TKvelAsyncWork &work)> job);
    // Joins the worker; the destructor calls it before anything else goes.
    void stopAsyncWork();

    TProviderFactory FProviderFactory;
    TConnectionType FConnectionType = TConnectionType::ctHTTP;
    std::string Fpassword;
    std::string FuserName;
    std::string FConnectionString;
    bool FConnected = false;
    TKvelSQLParser FSQLParser;
    std::unique_ptr<TBaseProvider> FProvider;
    std::int32_t FQueryEseguite = 0;
    bool Fdebug = false;
    std::string Fquerylogfile;
    std::string Fcachepath;
    std::string FCompanyID;
    std::int32_t FReadTimeout = 30000;
    bool Fcache_eliminata_in_questa_sessione = false;
    std::string FlastQueryError;
    std::string FServiceURL;
    std::string FattchmentCachePath;
    TIdIOHandler *FIOHandler = nullptr;
    std::int32_t FUserId = -1;
    std::int32_t FAccesLevel = 1000000;
    bool FignoreValidateAccount = false;
    std::string FAgent;
    std::int32_t FConnectionTimeout = 3000;
    std::string FappVersion;
    bool FreadOnlyDatabase = false;
    TKvelConnection *FcacheDBConnection = nullptr;
    TDBCacheKind FDBCacheKind = TDBCacheKind::cdkDisableDBCache;
    // Set while the cache connection is being asked, so a cache chain that leads back here
    // ends at this connection's own provider.
    bool FaskingCache = false;
    std::shared_ptr<TUiDispatcher> FUiDispatcher;
    std::shared_ptr<TKvelAsyncWork> FAsyncWork;
    // Components handed out as this connection's own (getQnConnection).
    std::vector<std::shared_ptr<TComponent>> FOwnedComponents;
};

} // namespace qn
