#pragma once
// The provider that reaches Firebird databases directly: a database named by the connection
// string, or the account database of a company looked up in a login database. Queries fill
// client datasets with the table's key marked, statements run in transactions of their own,
// and a client dataset's change log is written back by generated statements, all in one
// transaction. Every value travels as a bound parameter; names written into statements are
// checked identifiers.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "data/FDConnection.h"
#include "data/kvelConnection.h"
#include "platform/data/FieldTypes.h"

namespace qn {

class TClientDataSet;

namespace settings {

// The port of the database servers the provider connects to: the standard Firebird port. A
// server reached on another port (a test server, say) is named here.
inline constexpr std::uint16_t FirebirdServerPort = 3050;

} // namespace settings

// The parsed connection string.
struct TNativeConnectionParameters {
    std::string DB_FName;
    std::string ServerAddress;
    std::string DB_User;
    std::string DB_Pwd;
    std::uint16_t Port = 0;
    std::uint16_t nr_val = 0;
};

// One company registered in the login database.
struct TAliasProperty {
    std::int64_t pk_id_db_info = 0;
    std::int64_t pk_user = 0;
    std::string ragione_sociale;
    std::string alias;
    std::string web_alias;
    bool Utente_Attivo = false;
    std::string User_Home;
    double Data_Creazione = 0;
    std::string ConnectionUrl;
    bool AggiornamentoAuto = false;
    std::string fb_user;
    std::string FB_PW;
    bool ABBONAMENTO_CENSITO = false;
    bool ACCOUNT_DI_TEST = false;
    std::string MAIL;
};

// Replaces the host of an account database found in the login database: the first entry's
// host matches as exact text, the other two without regard to letter case.
struct TLoginHostEntry {
    std::string Host;
    std::string Replacement;
};
using TLoginHostMap = std::array<TLoginHostEntry, 3>;

namespace settings {

// The deployment's login host map. As shipped, every entry maps a host to itself, so account
// databases are reached where the login database says they are.
inline const TLoginHostMap &DefaultLoginHostMap() {
    static const TLoginHostMap map{{{"127.0.0.1", "127.0.0.1"}, {"localhost", "localhost"}, {"", ""}}};
    return map;
}

} // namespace settings

class TFDProvider : public TBaseProvider, public IValidAliasSource {
  public:
    TFDProvider();
    ~TFDProvider() override;

    // The driver link every database connection of the provider names.
    static constexpr const char *DriverId = "FBInt";
    static constexpr const char *VendorLib = "libfbclient.so";

    TFDConnection *FDConnection() const { return FFDConnection.get(); }
    const std::string &companyID() const { return FcompanyID; }
    // A different value first destroys the database connection.
    void SetcompanyID(const std::string &Value);
    const std::string &connectionString() const { return FconnectionString; }
    void SetconnectionString(const std::string &Value);

    // Where database servers listen and how login hosts are replaced.
    std::uint16_t ServerPort = settings::FirebirdServerPort;
    TLoginHostMap LoginHostMap = settings::DefaultLoginHostMap();

    // Raises "Connection string is not valid" unless there are 3 or 5 parts.
    static TNativeConnectionParameters ConnStr2ConnParam(const std::string &ConnString);
    // A new connection the caller owns; opened when asked.
    std::unique_ptr<TFDConnection> createFDConn(const std::string &DBFName, const std::string &ServerAddress,
                                                const std::string &username, const std::string &password,
                                                std::int32_t Port, bool AutoOpen) const;
    // The database of the connection string itself for the company "XXX", otherwise the
    // account database the login database names for the company; always open.
    std::unique_ptr<TFDConnection> dudiVozadCreateFDConn(const std::string &DBFName, const std::string &ServerAddress,
                                                         const std::string &FBUser, const std::string &FBPw,
                                                         const std::string &CompanyId, const std::string &username,
                                                         const std::string &password, std::int32_t Port,
                                                         bool AutoOpen) const;
    static std::string MapLoginHost(const std::string &host, const TLoginHostMap &map);
    void DestoryConnection();

    std::vector<TAliasProperty> ValidAliasArray(bool SoloAttivi, bool SoloAbilitatiFE);
    TStringList ValidAliasList(bool SoloAttivi, bool SoloAbilitatiFE) override;

    // Sends nothing: document digests go through the cloud's providers.
    std::string sendBlockChainHash(const std::string &hash) {
        (void)hash;
        return {};
    }
    static std::string dataTypeToXMLDataPacketType(TFieldType ft);

    // The statements the last ApplyDeltaUpdates prepared, in order: one per distinct text,
    // reused by every row that builds the same text.
    const std::vector<std::string> &LastDeltaStatements() const { return FLastDeltaStatements; }

  protected:
    // A query step records what it reads; a dataset answered from its cache file reads nothing.
    bool RecordsOpenQu() const override { return false; }
    void DoClose() override;
    bool DoApplyDeltaUpdates(const std::string &TableName, TDataSet *ClientCS, TDataSet *DeltaDS,
                             TDataSet *SourceDS) override;
    std::unique_ptr<TDataSet> DoOpenQu(const std::string &Qu, bool RequestLive, const std::string &GeneratorsLinks,
                                       TComponent *Owner, const TStringList *Params, const std::string &cacheFileName,
                                       const std::string &masterSource) override;
    std::string DoQuReadFirstField(const std::string &Qu, const std::string &FieldName) override;
    std::vector<TFieldNameValue> DoQuReadFirstRecord(const std::string &Qu) override;
    TValidateAccountResult DoValidateAccount() override;
    void DoCommitTransactions() override;
    bool DoBuildConnection(const std::string &ConnString, const std::string &username, const std::string &password,
                           const std::string &CompanyID, std::int32_t readTimeout) override;
    std::int32_t DoQuRecCount(const std::string &Qu) override;
    TIBOCds *DoOpenQuAsCs(const std::string &Qu, const std::string &IndexFieldNames, TIBOCds *cs, bool AutoOpen,
                          TComponent *Owner, const TStringList *Params) override;
    TMemoryStreamRef DoGetQuAsZip(const std::string &Qu) override;
    bool DoExecQu(const std::string &Qu, bool SollevaEccezione) override;

  private:
    TKvelConnection &connection() const;
    // The database connection, opened when it is closed; raises when the provider has none.
    FbAttachment &attachment();
    const std::vector<std::string> &primaryKey(FbTransaction &tra, const std::string &table);
    // Columns of `table` that no statement may write: computed ones and arrays (a view's
    // expressions are computed too).
    const std::set<std::string> &unwritableColumns(FbTransaction &tra, const std::string &table);
    // The table a query result's changes are written to, by the relations the server reports
    // for its columns; empty when the columns do not tell.
    std::string writeTable(FbTransaction &tra, const std::vector<FbColumn> &columns);

    std::unique_ptr<TFDConnection> FFDConnection;
    std::string FcompanyID;
    std::string FconnectionString;
    std::map<std::string, std::vector<std::string>> FPrimaryKeys;
    std::map<std::string, std::set<std::string>> FUnwritableColumns;
    // Per "TABLE.COLUMN" (catalogue names) of a NONE column, the texts read from Windows-1252 bytes: such a text
    // goes back in that code page, so a value nobody edited keeps its bytes; any other text
    // goes in UTF-8.
    std::map<std::string, std::set<std::string>> FWindows1252Texts;
    std::vector<std::string> FLastDeltaStatements;
};

} // namespace qn
