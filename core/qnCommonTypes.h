/*
 * Defines plain value records and enums, each paired with a registration line that lists its names
 * in declaration order. The generic JSON code walks such type information, so a member that is
 * added, renamed or moved has to change in the struct and in its line together. Small tests such
 * as compilato and Completed sit beside the data they judge and are worked out afresh from the
 * current members. The in-class defaults describe a fresh object; a JSON read gives a kept member
 * without a key the zero value instead. The callback types at the end carry the outcome of
 * queries, downloads and uploads back to the caller.
 */
#pragma once
// Records of the cloud client and the data access layer: connection parameters, account
// validation and sign-up, attachments, folders, uploads, database connections and dataset
// descriptions. Member names are external (JSON keys, query keys): keep their spelling and order.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/qnSettings.h"
#include "platform/data/FieldTypes.h"
#include "platform/files/MemoryStream.h"
#include "platform/text/TypeInfo.h"

namespace qn {

// A forward declaration is enough, because the callbacks below mention the type only through a
// pointer.
class TDataSet;

struct TConnectionParam {
    std::string ServerAddress;
    std::string companyId;
    std::string userName;
    std::string password;
    std::string attachmentCachePath;
    // Holds for a fresh object or after init(). When a JSON object is read and lacks this key, the
    // member becomes 0, not 20000, and a value of 0 is left out again on writing.
    std::int32_t readTimeOut = 20000;
    std::int32_t connectionTimeOut = 500;
    std::string agent;

    // Assigns a whole fresh object, so members added later are reset too: texts become empty and
    // the two time-outs return to 20000 and 500.
    void init() { *this = TConnectionParam{}; }
};
QN_RECORD(TConnectionParam, ServerAddress, companyId, userName, password, attachmentCachePath, readTimeOut,
          connectionTimeOut, agent)

struct TValidateAccount {
    bool Success = false;
    bool Ok = false;
    std::string ResultString;
    // A fresh record holds -1 here, while TValidateAccountResult starts at 0, so a test for an
    // unset user has to match the record it is given.
    std::int32_t UserId = -1;
    std::string userMail;
    std::int32_t accesslevel = 1000000;
    bool LimitiSuperati = false;
    std::string LimitString;
    std::string ErrorString;
    std::string SessionID;

    // Goes back to the defaults above, which means UserId -1 and accesslevel 1000000 rather than
    // zeros.
    void init() { *this = TValidateAccount{}; }
};
QN_RECORD(TValidateAccount, Success, Ok, ResultString, UserId, userMail, accesslevel, LimitiSuperati, LimitString,
          ErrorString, SessionID)

struct TValidateAccountResult {
    // Unlike TValidateAccount, this record has no userMail, SessionID or init(), and its level is
    // spelled AccessLevel and starts at 0. Copying between the two therefore has to go member by
    // member.
    bool Success = false;
    bool Ok = false;
    std::string ResultString;
    std::int32_t UserId = 0;
    std::int32_t AccessLevel = 0;
    bool LimitiSuperati = false;
    std::string LimitString;
    std::string ErrorString;
};
QN_RECORD(TValidateAccountResult, Success, Ok, ResultString, UserId, AccessLevel, LimitiSuperati, LimitString,
          ErrorString)

struct TCreateQNAccountParams {
    std::string reg_ragione_sociale;
    std::string reg_PIVA;
    std::string reg_nome;
    std::string reg_cognome;
    std::string reg_username;
    std::string reg_password;
    std::string reg_mail;
    std::string reg_code_reseller;
    std::string reg_naz;

    // The five members the cloud needs to open an account; a text of blanks counts as filled.
    bool compilato() const {
        // reg_nome, reg_cognome, reg_code_reseller and reg_naz are not tested, so they may stay
        // empty in a form that counts as filled.
        return !reg_ragione_sociale.empty() && !reg_PIVA.empty() && !reg_username.empty() && !reg_password.empty() &&
               !reg_mail.empty();
    }
};
QN_RECORD(TCreateQNAccountParams, reg_ragione_sociale, reg_PIVA, reg_nome, reg_cognome, reg_username, reg_password,
          reg_mail, reg_code_reseller, reg_naz)

struct TLoginQNAccountParams {
    std::string reg_PIVA;
    std::string reg_username;
    std::string reg_password;

    // One gap is enough to fail: a user name and password with an empty reg_PIVA give false.
    bool compilato() const { return !reg_PIVA.empty() && !reg_username.empty() && !reg_password.empty(); }
};
QN_RECORD(TLoginQNAccountParams, reg_PIVA, reg_username, reg_password)

struct TEsitoRegistrazioneAccount {
    bool registratoCorrettamente = false;
    std::int32_t errorCode = 0;
    std::string messaggio;
};
QN_RECORD(TEsitoRegistrazioneAccount, registratoCorrettamente, errorCode, messaggio)

struct TAccountOutCome {
    // Same members as TEsitoRegistrazioneAccount, yet a separate type: neither converts to the
    // other without copying the three members.
    bool registratoCorrettamente = false;
    std::int32_t errorCode = 0;
    std::string messaggio;
};
QN_RECORD(TAccountOutCome, registratoCorrettamente, errorCode, messaggio)

struct TRecAllegatoProp {
    std::int64_t pk_id = 0;
    std::string OriginalFileName;
    std::string DisplayFileName;
    std::int64_t FileSize = 0;
    // Content placed here by a download; copies of the record share it.
    TMemoryStreamRef MS;
    std::string CacheFileName;
    std::string DestFileName;
    std::string Error;
    bool Downloaded = false;
    std::string TagString;
    std::int32_t Tag = 0;
    // Copying the record copies the bare pointer, so the object must outlive every copy that still
    // uses it.
    void *TagObject = nullptr; // not owned
    std::string Content_sha2_256;
    std::string v_revision;
    std::string v_path;
};
QN_RECORD(TRecAllegatoProp, pk_id, OriginalFileName, DisplayFileName, FileSize, MS, CacheFileName, DestFileName, Error,
          Downloaded, TagString, Tag, TagObject, Content_sha2_256, v_revision, v_path)

struct TRecFolderProp {
    std::string FolderName;
    std::string FolderFullPath;
    std::int64_t PK_ID = 0;
};
QN_RECORD(TRecFolderProp, FolderName, FolderFullPath, PK_ID)

struct TRecUploadAllegatoResult {
    std::int64_t pk_id = 0;
    std::string Error;
    std::int32_t http_status_code = 0;
    std::int64_t FileSize = 0;
    std::string DestFileName;

    // The three conditions must hold together. Status 201 with pk_id 7 and no Error gives true;
    // the same with status 302 or with pk_id 0 gives false. A fresh record is not completed, since
    // its key and status are both 0.
    bool Completed() const { return Error.empty() && pk_id >= 1 && http_status_code >= 200 && http_status_code <= 299; }
};
QN_RECORD(TRecUploadAllegatoResult, pk_id, Error, http_status_code, FileSize, DestFileName)

struct TUploadAttachmentParams {
    std::string filename;
    std::string action;
    std::int64_t userid = 0;
    std::int64_t fk_users = 0;
    std::int64_t fk_cartella = 0;
    // Independent of Forced_pk_id below: the two differ in spelling and are registered separately,
    // so setting one leaves the other at 0.
    std::int64_t forcedpkid = 0;
    std::string rel_tb_name;
    std::int64_t rel_pk_id = 0;
    std::int64_t attachment_type = 0;
    std::string description;
    std::int32_t accesslevel = 0;
    std::int64_t Forced_pk_id = 0;
    std::string fullpath;
    std::string custom_protocol;
};
QN_RECORD(TUploadAttachmentParams, filename, action, userid, fk_users, fk_cartella, forcedpkid, rel_tb_name, rel_pk_id,
          attachment_type, description, accesslevel, Forced_pk_id, fullpath, custom_protocol)

struct TUpdateApplicationInfo {
    std::string prod_version;
    std::string local_version;
    bool updateAvailable = false;
    // Held by value, so a copy of this record copies the attachment description too, while the
    // downloaded content behind MS stays shared.
    TRecAllegatoProp RecAllegatoProp;
};
QN_RECORD(TUpdateApplicationInfo, prod_version, local_version, updateAvailable, RecAllegatoProp)

enum class TConnectionProtocols : std::uint8_t { cpDudiVozad, cpFBEmbedded, cpFBTCP, cpIBEmbedded, cpIBTCP };
// protocolAsString has a case for each of these and no default; a protocol added here without a
// case there would yield an empty text.
QN_ENUM(TConnectionProtocols, cpDudiVozad, cpFBEmbedded, cpFBTCP, cpIBEmbedded, cpIBTCP)

enum class TConnectionType : std::uint8_t { ctHTTP, ctWebSoket, ctSoket, ctIBO, ctWebService, ctHTTP_PHP, ctFireDac };
QN_ENUM(TConnectionType, ctHTTP, ctWebSoket, ctSoket, ctIBO, ctWebService, ctHTTP_PHP, ctFireDac)

enum class TDBCacheKind : std::uint8_t {
    // The first enumerator has the ordinal 0, so a zeroed member of this type means a disabled
    // cache. Putting another one before it would change that meaning.
    cdkDisableDBCache,
    cdkStrictReadOnly,
    cdkReadOnly,
    cdkBidirectional,
    cdkUseOnlyCacheSystem
};
QN_ENUM(TDBCacheKind, cdkDisableDBCache, cdkStrictReadOnly, cdkReadOnly, cdkBidirectional, cdkUseOnlyCacheSystem)

struct TDataBaseConnectionParam {
    std::string companyId;
    // This default and ctHTTP below are the enumerators with ordinal 0, so a missing JSON key and
    // a fresh object agree on them. They do not agree on the two time-outs, which are not 0 by
    // default.
    TConnectionProtocols connection_protocol = TConnectionProtocols::cpDudiVozad;
    std::string ServerAddress;
    std::string DataBaseLocation;
    // Kept as text. The JSON reader takes a number as well as a string for a text member, and the
    // writer puts it back as a string.
    std::string serverPort;
    std::string userName;
    std::string password;
    std::string attachmentCachePath;
    std::int32_t readTimeOut = 20000;
    // Ten times the 500 that TConnectionParam starts with; the two records do not share their
    // defaults.
    std::int32_t connectionTimeOut = 5000;
    TConnectionType ConnectionType = TConnectionType::ctHTTP;

    // Names the way of connecting and not the engine: cpFBTCP and cpIBTCP both give "TCPIP", and
    // the two embedded protocols both give "Local". The protocol cannot be recovered from the
    // text.
    std::string protocolAsString() const;
    // DataBaseLocation with a leading "./" or ".\" expanded to appPath (or, when that is
    // empty, the folder of the running program) followed by the directory separator.
    std::string DatabaseLocationFullPath(const std::string &appPath) const;
};
QN_RECORD(TDataBaseConnectionParam, companyId, connection_protocol, ServerAddress, DataBaseLocation, serverPort,
          userName, password, attachmentCachePath, readTimeOut, connectionTimeOut, ConnectionType)

struct TFieldInfo {
    std::string Name;
    TFieldType dataType = TFieldType::ftUnknown;
    std::int32_t size = 0;
};
QN_RECORD(TFieldInfo, Name, dataType, size)

struct TNamedDataSetInfo {
    std::string Name;
    // Fields and parameters share one description type, so the vector a TFieldInfo stands in is
    // the only thing that tells them apart.
    std::vector<TFieldInfo> Fields;
    std::vector<TFieldInfo> Params;
};
QN_RECORD(TNamedDataSetInfo, Name, Fields, Params)

struct TFieldNameValue {
    std::string Name;
    std::string Value;
};
QN_RECORD(TFieldNameValue, Name, Value)

struct TDBSCript {
    std::int64_t scriptID = 0;
    std::string app_scope;
    std::string psql;
};
QN_RECORD(TDBSCript, scriptID, app_scope, psql)

struct TNextScriptResult {
    bool success = false;
    std::string MessageText;
    // Kept apart from success, so that the end of the scripts can be told from a failure. Until it
    // is filled, script is a blank record with scriptID 0.
    bool noMoreScripts = false;
    TDBSCript script;
};
QN_RECORD(TNextScriptResult, success, MessageText, noMoreScripts, script)

struct TAddressInfo {
    std::int32_t Stato = 0;
    Single Latitudine = 0;
    Single Longitudine = 0;
    Single Distanza = 0;
    // A text, unlike the neighbouring flag LimiteDistanzaAttivo, so it cannot be tested as a
    // Boolean.
    std::string Limite_km_superato;
    std::string indirizzo;
    std::string numero_civico;
    std::string cap;
    std::string localita;
    std::string prov_nome_esteso;
    std::string Provincia;
    std::string Nazione;
    Extended MaxDistance = 0;
    bool LimiteDistanzaAttivo = false;

    std::string FullAddress() const {
        // The four separating blanks are added even around empty parts: a record with no address
        // gives four blanks, not an empty text. Provincia and Nazione are left out.
        return indirizzo + " " + numero_civico + " " + cap + " " + localita + " " + prov_nome_esteso;
    }
};
QN_RECORD(TAddressInfo, Stato, Latitudine, Longitudine, Distanza, Limite_km_superato, indirizzo, numero_civico, cap,
          localita, prov_nome_esteso, Provincia, Nazione, MaxDistance, LimiteDistanzaAttivo)

struct TMAIL_BATCH_ATTACHMENTS {
    std::string MIMETYPE;
    std::string FILENAME;
    std::string ATTACHMENT_LINK;
    std::int64_t FK_ATTACHMENTS = 0;
    std::string ATTACHMENT_REMOTE_NAME;
};
QN_RECORD(TMAIL_BATCH_ATTACHMENTS, MIMETYPE, FILENAME, ATTACHMENT_LINK, FK_ATTACHMENTS, ATTACHMENT_REMOTE_NAME)

struct TMAIL_BATCH_REPORTS {
    // A record with a single member, so a list of reports is written as JSON objects with a
    // REPORT_NAME key and not as bare strings.
    std::string REPORT_NAME;
};
QN_RECORD(TMAIL_BATCH_REPORTS, REPORT_NAME)

struct TMAIL_BATCH {
    std::int64_t ID = 0;
    std::string MAIL_TO;
    std::string SUBJECT;
    std::string BODY; // UTF-8 bytes
    TDateTime SENT;
    // One UTF-16 unit. The initial 0 is the null character and differs from the digit '0', whose
    // code is 48; the same goes for the two flags below.
    WideChar SENT_FLAG = 0;
    std::string MAIL_FROM;
    WideChar IS_HTML = 0;
    WideChar HAVE_ATTACHMENTS = 0;
    std::int32_t FOREIGN_ID = 0;
    std::string FOREIGN_TABLE;
    std::int32_t IDMAIL_STATUS = 0;
    std::string MIMETYPE;
    TDateTime DATA_INSERIMENTO;
    TDateTime DATA_ULTIMA_MODIFICA;
    std::int32_t DB_SYNC_ID = 0;
    std::string UID;
    std::string CCN;
    std::string CC;
    std::int64_t FK_IDDOC = 0;
    std::string FROM_NAME;
    std::int64_t FK_USER = 0;
    std::int64_t FK_CUSTOM_MAIL_TEMPLATE = 0;
    std::string TEMPLATE_NAME;
    std::string TEMPLATE_PARAMS;
    // An empty list is left out of the JSON, and a missing key reads back as an empty list, so
    // nothing is lost. An explicit null is refused by the reader.
    std::vector<TMAIL_BATCH_ATTACHMENTS> AttachmentList;
    std::vector<TMAIL_BATCH_REPORTS> ReportList;
};
QN_RECORD(TMAIL_BATCH, ID, MAIL_TO, SUBJECT, BODY, SENT, SENT_FLAG, MAIL_FROM, IS_HTML, HAVE_ATTACHMENTS, FOREIGN_ID,
          FOREIGN_TABLE, IDMAIL_STATUS, MIMETYPE, DATA_INSERIMENTO, DATA_ULTIMA_MODIFICA, DB_SYNC_ID, UID, CCN, CC,
          FK_IDDOC, FROM_NAME, FK_USER, FK_CUSTOM_MAIL_TEMPLATE, TEMPLATE_NAME, TEMPLATE_PARAMS, AttachmentList,
          ReportList)

using TArrayOfString = std::vector<std::string>;

// Callbacks of the data connection. Methods and plain procedures are both std::function here.
using TFunctionToFireAfterAsync = std::function<std::string(TDataSet *dataset)>;
// Attachment keys are 64-bit, as everywhere in the data connection.
using TAttchmentDloadEndProc = std::function<void(
    std::int64_t IDAllegato, const std::string &OriginalFileName, const std::string &LocalCacheFileName,
    const TMemoryStreamRef &MS, const std::string &Error, const std::string &DestFileName, bool Downloaded)>;
using TAttchmentDloadEndRefProc = TAttchmentDloadEndProc;
using TAttchmentDloadEndProcEX =
    std::function<void(std::int64_t IDAllegato, const std::string &OriginalFileName,
                       const std::string &LocalCacheFileName, const TMemoryStreamRef &MS, const std::string &Error,
                       const std::string &DestFileName, bool Downloaded, const TRecAllegatoProp &AllegatoProp)>;
using TAttchmentUploadEndProc = std::function<void(
    std::int64_t IDAllegato, const std::string &fileName, std::int64_t fk_cartella, const std::string &relTableName,
    std::int64_t relPk_ID, std::int64_t fk_Tipo_Allegati, const std::string &descrizione_libera,
    std::int64_t user_id_owner, std::int32_t accesslevel, const std::string &ExtraQU)>;
using TAttachProcEnd = std::function<void()>;
using TQuEndProc = std::function<void(const std::string &qu, const std::string &Error)>;
using TLogProcedure = std::function<void(const std::string &text)>;

} // namespace qn
