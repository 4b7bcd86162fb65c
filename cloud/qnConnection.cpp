/*
 * Keeps one account's settings together with its validated state, and sends both kinds of account
 * request through TProviderHttp. The setters for address and credentials write a value twice, into
 * a member for the getter and into FConnectionParams, the record that validation sends, and a
 * changed value drops the connected state. Open stores the server's answer, which the user getters
 * read while connected. No link is held open: connected means that the validation made by Open
 * succeeded, and Close just forgets it.
 */
#include "cloud/qnConnection.h"

#include <filesystem>
#include <system_error>

#include "cloud/uProviderHTTP.h"
#include "platform/files/Digests.h"
#include "platform/Exceptions.h"
#include "platform/files/ProgramPath.h"

namespace qn {

TQnConnection::TQnConnection(TComponent *AOwner) : TComponent(AOwner), Fcachepath(ProgramFolder() + "dscache/") {}

TQnConnection::TQnConnection(TComponent *AOwner, const TConnectionParam &AConnectionParam) : TQnConnection(AOwner) {
    applyConnParams(AConnectionParam);
}

void TQnConnection::applyConnParams(const TConnectionParam &AConnectionParam) {
    // Closing comes first because the setters below skip an unchanged value and the timeouts never
    // close, so applying identical parameters would otherwise leave the account connected. Nothing
    // is validated here; the caller still has to call Open.
    SetConnected(false);
    SetCompanyID(AConnectionParam.companyId);
    SetConnectionURL(AConnectionParam.ServerAddress);
    SetattchmentCachePath(AConnectionParam.attachmentCachePath);
    Setpassword(AConnectionParam.password);
    SetuserName(AConnectionParam.userName);
    SetReadTimeout(AConnectionParam.readTimeOut);
    SetConnectionTimeout(AConnectionParam.connectionTimeOut);
}

void TQnConnection::Open() {
    if (FConnected)
        return;
    try {
        const TValidateAccount result = ValidateAccount();
        FConnected = result.Success && result.Ok;
        FValidateAccount = result;
        // Thrown inside the try on purpose of one exit: the handler below catches it too, so a
        // refusal and a transport failure reach the caller with the same prefix. The refused
        // answer is already stored in FValidateAccount.
        if (!FConnected)
            throw Exception("Quenlox connection error: " + result.ResultString);
    } catch (const std::exception &e) {
        FConnected = false;
        throw Exception(std::string("[TQnConnection.Open] Error: ") + e.what());
    }
}

void TQnConnection::Close() {
    FConnected = false;
    FValidateAccount.init();
}

TValidateAccount TQnConnection::ValidateAccount() { return TProviderHttp::validateAccount(FConnectionParams); }

void TQnConnection::SetConnected(bool Value) {
    if (Value) {
        try {
            Open();
        } catch (const std::exception &e) {
            FConnected = false;
            throw Exception(e.what());
        }
    } else {
        // Closing swallows errors, so the setters can call it without a handler of their own.
        try {
            Close();
        } catch (...) {
        }
        FConnected = false;
    }
}

void TQnConnection::SetConnectionURL(const std::string &Value) {
    if (Value == FConnectionURL)
        return;
    FConnectionURL = Value;
    FConnectionParams.ServerAddress = Value;
    SetConnected(false);
}

void TQnConnection::SetuserName(const std::string &Value) {
    if (Value == FuserName)
        return;
    FuserName = Value;
    FConnectionParams.userName = Value;
    SetConnected(false);
}

void TQnConnection::Setpassword(const std::string &Value) {
    if (Value == Fpassword)
        return;
    Fpassword = Value;
    FConnectionParams.password = Value;
    SetConnected(false);
}

void TQnConnection::SetCompanyID(const std::string &Value) {
    if (Value == FCompanyID)
        return;
    FCompanyID = Value;
    FConnectionParams.companyId = Value;
    SetConnected(false);
}

void TQnConnection::SetReadTimeout(std::int32_t Value) {
    // Unlike the credentials, a timeout leaves the validated state alone.
    FReadTimeout = Value;
    FConnectionParams.readTimeOut = Value;
}

void TQnConnection::SetConnectionTimeout(std::int32_t Value) {
    FConnectionTimeout = Value;
    FConnectionParams.connectionTimeOut = Value;
}

void TQnConnection::SetAgent(const std::string &Value) {
    FAgent = Value;
    FConnectionParams.agent = Value;
}

void TQnConnection::SetattchmentCachePath(const std::string &Value) {
    // The stored path carries the added separator, so setting "files" twice compares "files" with
    // "files/" and runs the steps again, which does no harm to an existing folder. A failure to
    // create the folder stays silent in ec.
    if (Value == FattchmentCachePath)
        return;
    FattchmentCachePath = Value;
    if (FattchmentCachePath.empty())
        return;
    if (FattchmentCachePath.back() != '/')
        FattchmentCachePath += '/';
    std::error_code ec;
    std::filesystem::create_directories(FattchmentCachePath, ec);
}

TValidateAccount TQnConnection::LastValidateAccountData() {
    // Storing the answer does not set FConnected, so even after an accepted one UserId still gives
    // -1 until Open is called.
    if (!FConnected)
        FValidateAccount = ValidateAccount();
    return FValidateAccount;
}

std::int64_t TQnConnection::UserId() const { return FConnected ? FValidateAccount.UserId : -1; }

std::int64_t TQnConnection::UserLev() const { return FConnected ? FValidateAccount.accesslevel : -1; }

std::string TQnConnection::UserMail() const { return FConnected ? FValidateAccount.userMail : std::string(); }

TEsitoRegistrazioneAccount TQnConnection::registerAccount(const TCreateQNAccountParams &Params) {
    TEsitoRegistrazioneAccount result;
    result.registratoCorrettamente = false;
    result.errorCode = -1000;
    result.messaggio = "non ancora eseguito";
    try {
        // Only the address: the registration carries no credential headers.
        TConnectionParam param;
        param.ServerAddress = FConnectionParams.ServerAddress;
        const IHTTPResponse response =
            TProviderHttp::doGet(param, "registeraccount", Params, "application/json", "utf-8");
        const bool ok = response.StatusCode >= 200 && response.StatusCode <= 299;
        result.registratoCorrettamente = ok && response.ContentAsString() == "OK";
        // Code 0 means an HTTP success, not a registration: status 200 with the text "KO" gives
        // errorCode 0 and registratoCorrettamente false, while status 404 gives errorCode 404.
        result.errorCode = ok ? 0 : response.StatusCode;
        result.messaggio = response.ContentAsString();
    } catch (const std::exception &e) {
        result.registratoCorrettamente = false;
        result.errorCode = -2000;
        result.messaggio = e.what();
    }
    return result;
}

void TQnConnection::clearCache() {
    std::error_code ec;
    // A missing folder sets ec and the loop never starts. Removal has an error code of its own, so
    // a file that can't be deleted doesn't end the walk. The suffix match is case-sensitive:
    // "a.CDS" stays.
    for (std::filesystem::directory_iterator it(Fcachepath, ec), end; !ec && it != end; it.increment(ec)) {
        const auto &path = it->path();
        if (path.filename().string().ends_with(".cds")) {
            std::error_code ignored;
            std::filesystem::remove(path, ignored);
        }
    }
}

std::string TQnConnection::String2MD5(const std::string &str) { return Md5Hex(str); }

std::string TQnConnection::MakeHash256(TMemoryStream &SS) {
    SS.position = 0;
    return Sha1Hex(SS.bytes());
}

} // namespace qn
