/*
 * Plain data records that start from fixed defaults and hold no logic of their own. Each struct is
 * followed by a QN_RECORD line naming the same fields in the same order, and the two have to be
 * changed together. TCredential is the one the project stores, as its list of connections;
 * TPayPalSettings has to precede TSettings, which holds one by value.
 */
#pragma once
// Records of the preview server: the site connection kept in the project, the template
// engine's settings and the preview session.

#include <cstdint>
#include <string>

#include "core/qnSettings.h"
#include "platform/text/TypeInfo.h"

namespace qn {

struct TCredential {
    std::string companyID;
    std::string userName;
    std::string webAlias;
    std::int32_t USER_ID = 0;
    // This and `FB_DB_PW` are the two passwords sealed in the project file. One that cannot be
    // restored is empty here, so empty does not prove that none was saved;
    // TrcdProject::KeptPasswords then holds its sealed form.
    std::string password;
    std::string RemoteIP;
    bool Eshop_Enabled = false;
    std::int32_t IdLogo = 0;
    std::string CONNECTION_URL = settings::DefaultApiEndpoint;
    std::string FB_ServerAddress;
    std::string FB_DB_FileName;
    std::string FB_DB_UserName;
    std::string FB_DB_PW;
    bool ShopMultiLangEnabled = false;
    TDateTime RefreshDate;
    std::string baseTemplateFolder;
    std::string cachePath;
    std::int64_t fk_custom_report = 0;
    // Starts at the same endpoint as `CONNECTION_URL` but is a separate value: changing one leaves
    // the other as it was.
    std::string attachment_url = settings::DefaultApiEndpoint;
    // Single precision steps by about 0.000004 degrees near 45 and 0.000015 near 180, under two
    // metres on the ground. The default 0, 0 is also a valid position, so it cannot mark a missing
    // one by itself.
    Single Latitudine = 0;
    Single Longitudine = 0;
    std::string Name;
    Word Port = 8888;
    std::string CurrentTemplatePath;
    bool Social_SSO_Enabled = false;
};
QN_RECORD(TCredential, companyID, userName, webAlias, USER_ID, password, RemoteIP, Eshop_Enabled, IdLogo,
          CONNECTION_URL, FB_ServerAddress, FB_DB_FileName, FB_DB_UserName, FB_DB_PW, ShopMultiLangEnabled, RefreshDate,
          baseTemplateFolder, cachePath, fk_custom_report, attachment_url, Latitudine, Longitudine, Name, Port,
          CurrentTemplatePath, Social_SSO_Enabled)

struct TPayPalSettings {
    std::string url_access_token;
    std::string url_create_order;
};
QN_RECORD(TPayPalSettings, url_access_token, url_create_order)

struct TSettings {
    std::string dudiVozad_DB_Server_host;
    std::string dudiVozad_DB_Server_db_file;
    std::string dudiVozad_DB_Server_user;
    std::string dudiVozad_DB_Server_password;
    std::string path_template_store;
    std::string path_custom_store;
    std::string default_store_home;
    std::string certificate_file_name;
    std::string certificate_root_file_name;
    std::string certificate_key_file_name;
    std::string vorpa_url;
    std::string base_domain_service;
    std::string base_language;
    // Starts at 0, unlike the connection's `Port` with its 8888, so a usable port has to be filled
    // in.
    std::int32_t porta_http = 0;
    std::string attachment_url;
    std::string local_attachment_url;
    TPayPalSettings paypalRest;
    std::string fixedWebAlias;
};
QN_RECORD(TSettings, dudiVozad_DB_Server_host, dudiVozad_DB_Server_db_file, dudiVozad_DB_Server_user,
          dudiVozad_DB_Server_password, path_template_store, path_custom_store, default_store_home,
          certificate_file_name, certificate_root_file_name, certificate_key_file_name, vorpa_url, base_domain_service,
          base_language, porta_http, attachment_url, local_attachment_url, paypalRest, fixedWebAlias)

struct TSession {
    std::string WebAlias;
    std::string Session_UID;
    std::int32_t User_Id = 0;
    std::string User_Name;
    // A default session is neither logged in nor found and has level 0; the code that fills the
    // record has to raise these.
    bool LoggedIn = false;
    std::int32_t UserLevel = 0;
    bool Found = false;
    std::string Host;
    std::string HostForwardedFor;
    std::string BrowserLang;
    std::string SelectedLang;
    std::string current_Lang;
    std::string UserSelectedLang;
    std::string LastPayPalOrder;
    std::string LastPP_PayedOrder;
    std::string LastPP_Token;
    std::string Last_iddoc;
    std::string Last_doc_nr_fe;
};
QN_RECORD(TSession, WebAlias, Session_UID, User_Id, User_Name, LoggedIn, UserLevel, Found, Host, HostForwardedFor,
          BrowserLang, SelectedLang, current_Lang, UserSelectedLang, LastPayPalOrder, LastPP_PayedOrder, LastPP_Token,
          Last_iddoc, Last_doc_nr_fe)

struct TUserProperty {
    std::int32_t User_ID = 0;
    std::string User_Name;
    std::string Nome;
    std::string Cognome;
    std::string mail;
    std::string user_uid;
    std::int32_t user_Level = 0;
    bool Attivo = false;
    std::string Language;
    std::string reg_session;
};
QN_RECORD(TUserProperty, User_ID, User_Name, Nome, Cognome, mail, user_uid, user_Level, Attivo, Language, reg_session)

struct TNewUser {
    std::string esito;
    std::string descrizione;
    // 64 bits wide, while the user numbers in the records above have 32: a value past
    // 2,147,483,647 would not fit in them.
    std::int64_t pk_id = 0;
    std::int64_t id_mail = 0;
    std::string password;
};
QN_RECORD(TNewUser, esito, descrizione, pk_id, id_mail, password)

} // namespace qn
