/*
 * Holds the settings and the life cycle of a database connection and passes its queries to a
 * provider made for the current connection type. The forwarding methods open the connection on
 * first use; opening makes a new provider, validates the account unless told not to, and builds
 * the link. Changing the type drops the open state together with the provider. The catalogue lists
 * are queries sent through OpenQu whose rows become string lists. Other methods work on files: the
 * query log, the dataset cache and the names of stored attachments.
 */
#include "data/kvelConnection.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

#include <glib.h>

#include "cloud/uProviderHTTP.h"
#include "core/qnSettings.h"
#include "data/SqlText.h"
#include "platform/data/DataPacket.h"
#include "platform/text/DateUtils.h"
#include "platform/files/FileIO.h"
#include "platform/data/MemDataSet.h"
#include "platform/net/PercentEncoding.h"
#include "platform/text/Text.h"

namespace qn {

namespace {

// Written exactly as here, it selects the default cloud node.
constexpr std::string_view kCloudAlias = "DRAVELUND CLOUD SERVICE";

// GLib returns null when no documents folder is configured, hence the home folder as fallback.
// Both strings belong to GLib and are copied into the result.
std::string documentsFolder() {
    const char *documents = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
    return documents ? documents : g_get_home_dir();
}

// An empty path stays empty; turning it into "/" would point at the root folder.
std::string withTrailingSeparator(std::string path) {
    if (!path.empty() && path.back() != '/')
        path += '/';
    return path;
}

// Appends to a file that must already exist: the query log is created by its setter only.
void appendToExistingFile(const std::string &path, const std::string &bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return;
        throw EFileError("Cannot open \"" + path + "\": " + std::strerror(errno));
    }
    std::size_t written = 0;
    // write may take only part of the bytes; the loop goes on from what was taken and repeats a
    // call that a signal interrupted.
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            // Saved first, because close may change errno before the message is built.
            const int error = errno;
            ::close(fd);
            throw EFileError("Cannot write \"" + path + "\": " + std::strerror(error));
        }
        written += static_cast<std::size_t>(n);
    }
    ::close(fd);
}

// The extension of a file name, its dot included; empty when the name has none.
std::string fileExtension(const std::string &name) {
    // Looking for the last dot or slash together keeps a dot in a folder name from counting:
    // "scan.tar.gz" gives ".gz", while "a.b/c" stops at the slash and gives nothing.
    const std::size_t pos = name.find_last_of("./");
    return pos != std::string::npos && name[pos] == '.' ? name.substr(pos) : std::string();
}

} // namespace

std::string QueryLogEntry(double when, std::int32_t count, const std::string &S) {
    const DateParts p = DecodeDateTime(when);
    // The pattern "yyyy/mm/dd mm:ss" writes the month where the minutes would be; readers of
    // these logs know the entries by it.
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%04d/%02d/%02d %02d:%02d", p.year, p.month, p.day, p.month, p.second);
    return std::string("[") + stamp + " --> nr. query " + std::to_string(count) + " ]\n\r\n\r" + S;
}

TKvelConnection::TKvelConnection(TComponent *AOwner)
    : TKvelConnection(AOwner, TProviderFactory(CreateDefaultProvider)) {}

TKvelConnection::TKvelConnection(TComponent *AOwner, const TDataBaseConnectionParam &DataBaseConnectionParam)
    : TKvelConnection(AOwner) {
    // The delegated constructor has finished by now, so an exception here runs the destructor. The
    // HTTP provider it made is released by the first step of applyConnParams.
    applyConnParams(DataBaseConnectionParam);
}

TKvelConnection::TKvelConnection(TComponent *AOwner, TProviderFactory factory)
    : TComponent(AOwner), FProviderFactory(std::move(factory)),
      Fcachepath(withTrailingSeparator(documentsFolder()) + "dscache/") {
    FConnectionType = TConnectionType::ctHTTP;
    // The type already matches, but no provider exists yet, so the setter does not return early
    // and makes one.
    SetConnectionType(TConnectionType::ctHTTP);
}

TKvelConnection::~TKvelConnection() { stopAsyncWork(); }

void TKvelConnection::applyConnParams(const TDataBaseConnectionParam &DataBaseConnectionParam) {
    // Closing releases the provider, so SetConnectionType below makes a new one even when the type
    // stays the same.
    SetConnected(false);
    SetCompanyID(DataBaseConnectionParam.companyId);
    SetConnectionString(DataBaseConnectionParam.ServerAddress);
    SetServiceURL(DataBaseConnectionParam.ServerAddress);
    SetattchmentCachePath(DataBaseConnectionParam.attachmentCachePath);
    // Must follow SetConnectionString, which may switch the type to ctHTTP for an http address;
    // this way the type given explicitly wins.
    SetConnectionType(DataBaseConnectionParam.ConnectionType);
    Setpassword(DataBaseConnectionParam.password);
    SetuserName(DataBaseConnectionParam.userName);
    SetReadTimeout(DataBaseConnectionParam.readTimeOut);
}

// Replaces the provider by one for cntType. FProvider may be null afterwards, when there is no
// factory or the factory gives none, so callers test it.
void TKvelConnection::CreateProvider(TConnectionType cntType) {
    if (FProvider) {
        try {
            FProvider->Close();
        } catch (...) {
            // A provider that cannot close is released all the same.
        }
        FProvider.reset();
    }
    if (cntType == TConnectionType::ctIBO)
        throw Exception("La connessione IBO diretta per firebird non  stata ancora implementata in questa libreria");
    if (FProviderFactory)
        FProvider = FProviderFactory(cntType);
    // The provider needs this way back to count and log statements and to open client datasets.
    if (FProvider)
        FProvider->SetConnection(this);
}

std::string TKvelConnection::connectionTypeToString() const {
    switch (FConnectionType) {
    case TConnectionType::ctHTTP:
        return "VIA HTTP BROCKER";
    case TConnectionType::ctIBO:
        return "FIREBIRD";
    case TConnectionType::ctWebService:
        return "WIA WEB SERVICES BROCKER";
    case TConnectionType::ctHTTP_PHP:
        return "VIA HTTP PHP";
    default:
        return "TIPO CONNESSIONE NON DEFINITO";
    }
}

// Makes a new provider each time, whatever was open before, and returns normally only with
// FConnected true. A refusal and a caught exception both end in one of the two messages below.
void TKvelConnection::Open() {
    FUserId = -1;
    FAccesLevel = 1000000;
    bool ready = false;
    std::string reason;
    try {
        CreateProvider(FConnectionType);
        if (FProvider) {
            if (!FignoreValidateAccount)
                ValidateAccount();
            FConnected = FProvider->BuildConnection(FConnectionString, FuserName, Fpassword, FCompanyID, FReadTimeout);
            ready = FConnected;
        }
    } catch (const std::exception &e) {
        reason = e.what();
    }
    if (ready)
        return;
    // An exception may have skipped the assignment above and left the value of an earlier opening.
    FConnected = false;
    if (!reason.empty())
        throw Exception("Impossibile attivare la connessione [" + connectionTypeToString() +
                        "] con il database per il seguente motivo : " + reason);
    throw Exception("Impossibile attivare la connessione [" + connectionTypeToString() +
                    "] con il database, controllare che il tipo di connessione specifica sia valida : " +
                    getLastQueryError() + " ");
}

void TKvelConnection::Close() {
    if (FProvider) {
        // Copied before the provider is released, since getLastQueryError answers from this copy
        // once there is no provider. An empty text does not wipe out an older error.
        if (!FProvider->LastQueryError().empty())
            FlastQueryError = FProvider->LastQueryError();
        try {
            FProvider->Close();
        } catch (...) {
            // Closing ends the use whatever the provider says.
        }
        FProvider.reset();
    }
    FConnected = false;
    FUserId = -1;
    FAccesLevel = 10000000;
}

void TKvelConnection::SetConnected(bool Value) {
    if (!Value) {
        Close();
        return;
    }
    // Open does not test whether the connection is open already, so setting true again replaces
    // the provider.
    try {
        Open();
    } catch (const std::exception &e) {
        FConnected = false;
        throw Exception(e.what());
    }
}

void TKvelConnection::SetConnectionType(TConnectionType Value) {
    if (Value == FConnectionType && FProvider)
        return;
    FConnectionType = Value;
    // The new provider is not built, so the connection is no longer open through it.
    FConnected = false;
    // The type is stored before this call: if it raises, as for ctIBO, the connection keeps the
    // new type but has no provider.
    CreateProvider(Value);
}

void TKvelConnection::SetConnectionString(const std::string &Value) {
    FConnectionString = Value == kCloudAlias ? std::string(settings::DefaultCloudNode) : Value;
    // Tests the string after the exact replacement, so it catches the alias in other letter case
    // or with blanks around it.
    const bool aliasInOtherForm = AsciiUpper(Trim(FConnectionString)) == kCloudAlias;
    if (AsciiLower(Value).starts_with("http") || aliasInOtherForm) {
        if (aliasInOtherForm)
            FConnectionString = settings::DefaultCloudNode;
        // Either HTTP type is kept for such an address; another type gives way to ctHTTP, which
        // also drops the open state and replaces the provider.
        if (FConnectionType != TConnectionType::ctHTTP && FConnectionType != TConnectionType::ctHTTP_PHP)
            SetConnectionType(TConnectionType::ctHTTP);
    }
}

void TKvelConnection::SetServiceURL(const std::string &Value) {
    FServiceURL = Value == kCloudAlias ? std::string(settings::DefaultLoginService) : Value;
}

void TKvelConnection::SetattchmentCachePath(const std::string &Value) {
    if (Value == FattchmentCachePath)
        return;
    FattchmentCachePath = withTrailingSeparator(Value);
    if (FattchmentCachePath.empty())
        return;
    std::error_code ec;
    std::filesystem::create_directories(FattchmentCachePath, ec);
}

void TKvelConnection::Setquerylogfile(const std::string &Value) {
    // Cleared first and set last: if the file cannot be written, the exception leaves logging to
    // the file switched off.
    Fquerylogfile.clear();
    if (Value.empty())
        return;
    WriteFileAtomic(Value, "******** query log file start ************\n\n");
    Fquerylogfile = Value;
}

void TKvelConnection::writelog(const std::string &S) {
    const std::string entry = QueryLogEntry(NowLocal(), FQueryEseguite, S);
    // A handler takes the entry in place of the file and gets it even when Fdebug is off.
    if (OnLogMsg) {
        OnLogMsg(entry);
        return;
    }
    if (Fdebug && !Fquerylogfile.empty())
        appendToExistingFile(Fquerylogfile, entry + "\n");
}

std::string TKvelConnection::getLastQueryError() const {
    return FProvider ? FProvider->LastQueryError() : FlastQueryError;
}

TValidateAccountResult TKvelConnection::getLastValidateAccountResult() const {
    return FProvider ? FProvider->LastValidateAccountData : TValidateAccountResult{};
}

// Works without opening: it makes a provider when there is none and leaves FConnected as it is.
TValidateAccountResult TKvelConnection::ValidateAccount() {
    if (!FProvider)
        CreateProvider(FConnectionType);
    return FProvider ? FProvider->ValidateAccount() : TValidateAccountResult{};
}

// The forwarding methods use FProvider untested after this call. That holds because Open returns
// only with a provider that built its connection, and because Close and a change of type clear
// FConnected when the provider goes.
void TKvelConnection::openIfClosed() {
    if (!FConnected)
        Open();
}

std::int32_t TKvelConnection::QuRecCount(const std::string &Qu) {
    openIfClosed();
    return FProvider->QuRecCount(Qu);
}

bool TKvelConnection::ExecQu(const std::string &Qu, bool SollevaEccezione) {
    openIfClosed();
    return FProvider->ExecQu(Qu, SollevaEccezione);
}

std::string TKvelConnection::QuReadFirstField(const std::string &Qu, const std::string &FieldName) {
    openIfClosed();
    return FProvider->QuReadFirstField(Qu, FieldName);
}

std::vector<TFieldNameValue> TKvelConnection::QuReadFirstRecord(const std::string &Qu) {
    openIfClosed();
    return FProvider->QuReadFirstRecord(Qu);
}

std::unique_ptr<TDataSet> TKvelConnection::OpenQu(const std::string &Qu, bool RequestLive,
                                                  const std::string &GeneratorsLinks, TComponent *Owner,
                                                  const TStringList *Params, const std::string &cacheFileName,
                                                  const std::string &masterSource) {
    openIfClosed();
    return FProvider->OpenQu(Qu, RequestLive, GeneratorsLinks, Owner, Params, cacheFileName, masterSource);
}

void TKvelConnection::OpenQuAsync(const std::string &Qu, const TFunctionToFireAfterAsync &fireFunction,
                                  std::int32_t timeout) {
    openIfClosed();
    FProvider->OpenQuAsync(Qu, fireFunction, timeout);
}

TIBOCds *TKvelConnection::OpenQuAsCs(const std::string &Qu, const std::string &IndexFieldNames, TIBOCds *cs,
                                     bool AutoOpen, TComponent *Owner, const TStringList *Params) {
    // FaskingCache stops a loop: if the cache connection asks this one in turn, the inner call
    // finds the flag set and goes to the database.
    if (FcacheDBConnection && FDBCacheKind == TDBCacheKind::cdkStrictReadOnly && !FaskingCache) {
        FaskingCache = true;
        try {
            TIBOCds *result = FcacheDBConnection->OpenQuAsCs(Qu, IndexFieldNames, cs, AutoOpen, Owner, Params);
            FaskingCache = false;
            return result;
        } catch (...) {
            // The cache may lack the data; the database answers instead.
            FaskingCache = false;
        }
    }
    openIfClosed();
    return FProvider->OpenQuAsCs(Qu, IndexFieldNames, cs, AutoOpen, Owner, Params);
}

TMemoryStreamRef TKvelConnection::GetQuAsZip(const std::string &Qu) {
    openIfClosed();
    return FProvider->GetQuAsZip(Qu);
}

bool TKvelConnection::RunScript(const std::string &myScript) {
    openIfClosed();
    return FProvider->RunScript(myScript);
}

bool TKvelConnection::TableExists(const std::string &TableName) {
    openIfClosed();
    return FProvider->TableExists(TableName);
}

void TKvelConnection::CommitTransactions() {
    // Unlike the methods above, this does not open the connection: with no provider there is
    // nothing to commit.
    if (FProvider)
        FProvider->CommitTransactions();
}

std::optional<TStringList> TKvelConnection::ValidAliasList(bool SoloAttivi, bool SoloAbilitatiFE) {
    // Listing aliases is an optional ability of a provider. nullopt says that it is lacking or
    // that there is no provider; an empty list is an actual answer.
    if (auto *source = dynamic_cast<IValidAliasSource *>(FProvider.get()))
        return source->ValidAliasList(SoloAttivi, SoloAbilitatiFE);
    return std::nullopt;
}

std::unique_ptr<TDataSet> TKvelConnection::OpenQuFromFile(const std::string &filename) const {
    // A name with a slash is taken as a path, a bare one is looked up in the cache folder. The
    // method answers null both for a missing file and for one that cannot be read or decoded.
    const std::string path =
        filename.find('/') != std::string::npos ? filename : (std::filesystem::path(Fcachepath) / filename).string();
    if (!FileExists(path))
        return nullptr;
    try {
        auto dataSet = std::make_unique<TMemDataSet>();
        LoadDataPacket(ReadDataPacket(ReadFileBytes(path)), *dataSet);
        return dataSet;
    } catch (const std::exception &) {
        return nullptr;
    }
}

void TKvelConnection::clearCache() {
    std::error_code ec;
    // With the error code forms, a missing or unreadable folder ends the loop instead of raising.
    for (std::filesystem::directory_iterator it(Fcachepath, ec), end; !ec && it != end; it.increment(ec)) {
        const auto &path = it->path();
        std::error_code typeError;
        // Only .cds files go, so a cache file that OpenQu saved under another extension stays. The
        // directory test is needed because remove would also delete an empty folder.
        if (!path.filename().string().ends_with(".cds") || it->is_directory(typeError))
            continue;
        std::error_code removeError;
        if (std::filesystem::remove(path, removeError))
            Fcache_eliminata_in_questa_sessione = true;
    }
}

void TKvelConnection::getAttachDestFileName(std::int64_t pk_id, TRecAllegatoProp &Result) const {
    // The company id becomes part of a file name inside the cache folder: it must not lead out.
    if (FCompanyID.find('/') != std::string::npos || FCompanyID.find('\0') != std::string::npos)
        throw EArgumentException("The company id cannot be part of a file name: \"" + FCompanyID + "\"");
    // Works on a copy, so OriginalFileName keeps its characters. Only the extension reaches the
    // result: company 12, pk_id 7 and "scan.pd?f" give "12_7.pdf" after the attachment path.
    std::string original = Result.OriginalFileName;
    std::erase(original, '?');
    std::erase(original, '*');
    Result.DestFileName = FattchmentCachePath + FCompanyID + "_" + std::to_string(pk_id) + fileExtension(original);
}

void TKvelConnection::getTemplateDownloadUrl(std::int32_t pk_report, const std::string &report_name,
                                             std::string &URL) const {
    // The credentials are percent-encoded so that none of their characters can split the query.
    URL = GetServiceUrl() + "/DownloadReportTemplate?" + "username=" + PercentEncode(FuserName) +
          "&password=" + PercentEncode(Fpassword) + "&companyid=" + PercentEncode(FCompanyID) +
          "&pk_report=" + std::to_string(pk_report) + "&reportname=" + EncodeStringToUrl(report_name);
}

std::int32_t TKvelConnection::PrivilegiUtente(TComponent *) const { return 4; }

void TKvelConnection::AssignConnections(TComponent *, bool) {}

std::string TKvelConnection::EncodeStringToUrl(const std::string &qu) { return TProviderHttp::EncodeStringToUrl(qu); }

namespace {

// One entry per row of the dataset: its column `column`, trimmed or as it is.
TStringList columnOfRows(std::unique_ptr<TDataSet> dataSet, int column, bool trimmed) {
    TStringList list;
    // Null is what a provider without a DoOpenQu of its own returns; it counts as no rows.
    if (!dataSet)
        return list;
    for (dataSet->First(); !dataSet->Eof(); dataSet->Next()) {
        const std::string value = dataSet->Fields(column).AsString();
        list.push_back(trimmed ? Trim(value) : value);
    }
    try {
        dataSet->Close();
    } catch (...) {
        // The list is read; a dataset that does not close cleanly changes nothing.
    }
    return list;
}

} // namespace

// RDB$RELATIONS holds views as well as tables, and both are listed. The pattern leaves out a name
// with RDB$ anywhere in it. Catalogue names can be padded with blanks, so they are trimmed.
TStringList TKvelConnection::TableList() {
    return columnOfRows(OpenQu("Select cast(RDB$RELATION_NAME as varchar(200)) as TBNAME from RDB$RELATIONS where "
                               "not(RDB$RELATION_NAME like '%RDB$%') order by RDB$RELATION_NAME",
                               false, "", nullptr, nullptr, "", ""),
                        0, true);
}

// Both sides are upper-cased, so the letter case of TableName does not matter, and the name goes
// in as a quoted literal: o'x becomes 'O''X'. The fields come sorted by name, not in table order.
TStringList TKvelConnection::FieldList(const std::string &TableName, bool) {
    return columnOfRows(OpenQu("Select cast(RDB$FIELD_NAME as varchar(200)) as FieldName, RDB$NULL_FLAG  as FlagNullo "
                               "from RDB$RELATION_FIELDS where upper(RDB$RELATION_NAME) = " +
                                   QuotedSQLString(AsciiUpper(TableName)) + " order by FieldName",
                               false, "", nullptr, nullptr, "", ""),
                        0, true);
}

TStringList TKvelConnection::GeneratorsList() {
    return columnOfRows(OpenQu(" Select upper(cast(rdb$generator_name as varchar(200))) as generator_name,  "
                               "RDB$GENERATOR_ID as PK_ID  from RDB$GENERATORS  where not "
                               "(upper(rdb$generator_name) like 'RDB$%')  order by generator_name",
                               false, "", nullptr, nullptr, "", ""),
                        0, true);
}

// Lists the columns flagged NOT NULL. The table name is compared as given, without the
// upper-casing of FieldList, and the results are not trimmed, so they may carry the catalogue's
// padding.
TStringList TKvelConnection::CostrainFieldList(const std::string &TableName) {
    return columnOfRows(OpenQu("Select RDB$FIELD_NAME, RDB$NULL_FLAG  from RDB$RELATION_FIELDS where "
                               "(RDB$RELATION_NAME = " +
                                   QuotedSQLString(TableName) + ")and(RDB$NULL_FLAG = 1)",
                               false, "", nullptr, nullptr, "", ""),
                        0, false);
}

TStringList TKvelConnection::getTablePKFieldsNames(const std::string &tableName) {
    if (!FConnected)
        throw Exception("DB is not connected");
    // Gives one row per column of the primary key's index, so a key of two columns yields two
    // entries, read from column 1, the field name. No order is asked for, so callers cannot rely
    // on the order of the key's parts.
    return columnOfRows(OpenQu("select i.rdb$index_name, s.rdb$field_name, rc.rdb$relation_name from rdb$indices i "
                               "left join rdb$index_segments s on i.rdb$index_name = s.rdb$index_name "
                               "left join rdb$relation_constraints rc on rc.rdb$index_name = i.rdb$index_name "
                               "where rc.rdb$constraint_type = 'PRIMARY KEY' and UPPER(rc.rdb$relation_name) = UPPER(" +
                                   QuotedSQLString(AsciiUpper(tableName)) + ")",
                               false, "", nullptr, nullptr, "", ""),
                        1, false);
}

// GEN_ID adds Increment to the generator and gives the new value: at 41 an increment of 1 answers
// 42, and 0 reads without changing. A failure, a refused name included, becomes -1, which a caller
// cannot tell from a generator standing at -1.
std::int64_t TKvelConnection::quGeneratorValue(const std::string &GeneratorName, std::int32_t Increment) {
    try {
        CheckSQLIdentifier(GeneratorName);
        const std::string value = QuReadFirstField(
            " select GEN_ID(" + GeneratorName + "," + std::to_string(Increment) + ") from rdb$database", "");
        std::size_t used = 0;
        const long long number = std::stoll(value, &used);
        // stoll stops at the first character that is no digit; comparing the length turns an
        // answer such as 42x into -1.
        return used == value.size() ? number : -1;
    } catch (...) {
        return -1;
    }
}

// The raising counterpart of quGeneratorValue: a bad name gives EArgumentException, a failed query
// its own error, and an answer that is no integer EConvertError.
std::int64_t TKvelConnection::getNextGenratorValue(const std::string &GeneratorName, std::int32_t IncrementBy) {
    CheckSQLIdentifier(GeneratorName);
    const std::string value = QuReadFirstField(
        "select GEN_ID(" + GeneratorName + "," + std::to_string(IncrementBy) + ") from rdb$database", "");
    std::size_t used = 0;
    long long number = 0;
    try {
        number = std::stoll(value, &used);
    } catch (const std::exception &) {
        // npos equals no string length, so an answer without digits or beyond 64 bits also reaches
        // the error below.
        used = std::string::npos;
    }
    if (used != value.size())
        throw EConvertError("'" + value + "' is not a valid integer value");
    return number;
}

} // namespace qn
