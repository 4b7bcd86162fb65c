#pragma once
// One cloud account: its server address and credentials, whether the account was validated,
// and the last validation answer. Other cloud components send their requests with a copy of
// its parameter record.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/qnCommonTypes.h"
#include "platform/Component.h"
#include "platform/files/MemoryStream.h"

namespace qn {

using TLogProcedure = std::function<void(const std::string &)>;

class TQnConnection : public TComponent {
  public:
    explicit TQnConnection(TComponent *AOwner = nullptr);
    TQnConnection(TComponent *AOwner, const TConnectionParam &AConnectionParam);

    void applyConnParams(const TConnectionParam &AConnectionParam);

    // Validates the account unless already connected; a refusal or a failure raises
    // "[TQnConnection.Open] Error: ..." and leaves the connection closed.
    void Open();
    void Connect() { Open(); }
    void Close();
    void Disconnect() { Close(); }
    // One validation request; changes no state.
    TValidateAccount ValidateAccount();

    bool readOnlyDatabase() const { return FreadOnlyDatabase; }
    void SetreadOnlyDatabase(bool Value) { FreadOnlyDatabase = Value; }
    bool Connected() const { return FConnected; }
    void SetConnected(bool Value);
    const std::string &ConnectionURL() const { return FConnectionURL; }
    void SetConnectionURL(const std::string &Value);
    const std::string &userName() const { return FuserName; }
    void SetuserName(const std::string &Value);
    const std::string &password() const { return Fpassword; }
    void Setpassword(const std::string &Value);
    const std::string &CompanyID() const { return FCompanyID; }
    void SetCompanyID(const std::string &Value);
    std::int32_t ReadTimeout() const { return FReadTimeout; }
    void SetReadTimeout(std::int32_t Value);
    std::int32_t ConnectionTimeout() const { return FConnectionTimeout; }
    void SetConnectionTimeout(std::int32_t Value);
    const std::string &Agent() const { return FAgent; }
    void SetAgent(const std::string &Value);
    const std::string &attchmentCachePath() const { return FattchmentCachePath; }
    // Ends the path with a separator and creates the folder when it is missing.
    void SetattchmentCachePath(const std::string &Value);
    const std::string &cachepath() const { return Fcachepath; }
    void Setcachepath(const std::string &Value) { Fcachepath = Value; }
    bool debug() const { return Fdebug; }
    void Setdebug(bool Value) { Fdebug = Value; }

    // The stored answer while connected; otherwise a fresh validation, stored and returned.
    TValidateAccount LastValidateAccountData();
    TConnectionParam ConnectionParams() const { return FConnectionParams; }
    const std::string &lastQueryError() const { return FlastQueryError; }
    // -1 / empty while not connected.
    std::int64_t UserId() const;
    std::int64_t UserLev() const;
    std::string UserMail() const;

    // Never raises: transport failures come back as error code -2000.
    TEsitoRegistrazioneAccount registerAccount(const TCreateQNAccountParams &Params);
    void setLastError(const std::string &str) { FlastQueryError = str; }
    // Deletes the ".cds" files directly inside the cache folder.
    void clearCache();
    const std::vector<std::string> *EntityList() const { return nullptr; }
    // Lower-case hex MD5 of the text's UTF-8 bytes.
    static std::string String2MD5(const std::string &str);
    // Lower-case hex SHA-1 (not SHA-256, whatever the name says) of the whole stream, which is
    // rewound first.
    static std::string MakeHash256(TMemoryStream &SS);
    void writeLog(const std::string &) {}

    TLogProcedure OnLogMsg;

  private:
    TConnectionParam FConnectionParams;
    std::string Fpassword;
    std::string FuserName;
    std::string FConnectionURL;
    bool FConnected = false;
    bool Fdebug = false;
    std::string Fcachepath;
    std::string FCompanyID;
    std::int32_t FReadTimeout = 30000;
    std::string FlastQueryError;
    std::string FattchmentCachePath;
    std::string FAgent;
    std::int32_t FConnectionTimeout = 3000;
    bool FreadOnlyDatabase = false;
    TValidateAccount FValidateAccount;
};

} // namespace qn
