// The doors of the preview server into the template engine: pages, dataset JSON, content types,
// the connection of a credential and the user look-ups.
#include <chrono>
#include <filesystem>
#include <optional>

#include "cloud/qnConnection.h"
#include "cloud/qnDatasetEntity.h"
#include "core/qnJSON2Dataset.h"
#include "platform/files/Digests.h"
#include "platform/text/Text.h"
#include "preview/uWebMorvelinREST.h"

namespace qn {

namespace {

// Each only when the request does not carry the name already.
void setDefaultRequestParameters(TStringList &Params, const TCredential &Credential, const TSession &Sessione) {
    // The language is lowered here, so a session language of "IT" goes in as "it".
    const std::pair<const char *, std::string> defaults[] = {
        {"main_company_id", Credential.companyID},
        {"main_host_url", Sessione.Host},
        {"main_att_url", Credential.attachment_url},
        {"current_user_id", std::to_string(Sessione.User_Id)},
        {"current_language", AsciiLower(Sessione.current_Lang)},
    };
    // The test is on the name, not on its value: a request that sends "current_language=" with
    // nothing after it keeps the empty value.
    for (const auto &[name, value] : defaults)
        if (ParamIndexOfName(Params, name) < 0)
            SetListValue(Params, name, value);
}

// Stands for a failed look-up: id -1, not active, and level 10000, well above the 1001 that the
// look-up by id accepts. That look-up also starts from this value and fills it in when a row
// qualifies.
TUserProperty notFoundUser() {
    TUserProperty user;
    user.User_ID = -1;
    user.Attivo = false;
    user.user_Level = 10000;
    return user;
}

// The `user_id` of the first row of a statement, or nothing.
std::optional<std::int64_t> firstUserId(TNamedQuerySource &FDConn, const std::string &statement,
                                        const TStringList &params) {
    // Just the statement with its ":name" placeholders is logged; the values in `params` are not
    // handed to the log.
    TKvelWebTools::writeLog(statement, "", nullptr, false);
    auto table = TKvelWebTools::OpenQu(FDConn, statement, &params, true, "it", "0.00");
    std::optional<std::int64_t> id;
    // With several matching rows the first one decides. No row, or a row without a `user_id`
    // column, leaves `id` without a value, which the callers turn into notFoundUser().
    if (table->RecordCount() > 0) {
        table->First();
        if (const TField *f = table->FindField("user_id"))
            id = f->AsLargeInt();
    }
    table->Close();
    return id;
}

} // namespace

std::string TKvelWebTools::getContentTypeByFileName(const std::string &FileName) {
    const std::string name = std::filesystem::path(FileName).filename().string();
    const auto dot = name.rfind('.');
    // The search runs on the last path component, so a dot in a folder name does not count:
    // "v1.2/readme" has no extension and is served as HTML. A name that is all extension, such as
    // ".css", still counts as ".css", which std::filesystem's own extension() would report as
    // empty.
    const std::string ext = dot == std::string::npos ? std::string() : AsciiLower(name.substr(dot));
    if (ext.empty())
        return "text/html";
    // ".htm", ".svg" and ".qncss" get the types a browser renders, not "text/htm",
    // "application/svg" and "application/qncss".
    if (ext == ".htm" || ext == ".html" || ext == ".txt" || ext == ".php")
        return "text/html";
    // Browsers run a module script only when it comes as JavaScript.
    if (ext == ".js" || ext == ".mjs")
        return "text/javascript";
    if (ext == ".css")
        return "text/css";
    if (ext == ".qncss")
        return "text/css";
    if (ext == ".svg")
        return "image/svg+xml";
    static const std::pair<const char *, const char *> table[] = {
        {".mp4", "application/mp4"}, {".jpg", "image/jpeg"},      {".jpeg", "image/jpeg"},
        {".png", "image/png"},       {".mp3", "audio/mpeg"},      {".m4a", "audio/m4a"},
        {".aac", "audio/aac"},       {".ogg", "application/ogg"}, {".wav", "audio/wav"},
    };
    for (const auto &[e, type] : table)
        if (ext == e)
            return type;
    // Falls back to the extension itself: "report.PDF" gives "application/pdf". `ext` holds at
    // least the dot here, because the empty case returned at the top, so substr(1) stays in range.
    return "application/" + ext.substr(1);
}

std::string TKvelWebTools::parseHtml(const std::string &baseFileName, const std::string &htmlString,
                                     const TCredential &Credential, const std::string &artFilter, TQnConnection *conn,
                                     TStringList &Params, const TSession &Sessione, std::int64_t fk_custom_report) {
    // The source lives on this stack frame. That is long enough, because the engine that uses it
    // is a local of the overload called below and is gone before this returns.
    TCloudQuerySource source(conn);
    return parseHtml(baseFileName, htmlString, Credential, artFilter, source, Params, Sessione, fk_custom_report);
}

std::string TKvelWebTools::parseHtml(const std::string &baseFileName, const std::string &htmlString,
                                     const TCredential &Credential, const std::string &artFilter,
                                     TNamedQuerySource &source, TStringList &Params, const TSession &Sessione,
                                     std::int64_t fk_custom_report) {
    // Must come before the engine is built, so that templates can rely on the default names. The
    // defaults are written into the caller's own list and are still there after the call.
    setDefaultRequestParameters(Params, Credential, Sessione);
    TKvelWebEngine engine(source, Params, Credential, Sessione, fk_custom_report);
    return engine.parseHtml(baseFileName, htmlString, artFilter);
}

std::string TKvelWebTools::getJSON(TQnConnection *conn, const TCredential &Credential, TStringList *Params,
                                   const TSession &Sessione, std::int64_t fk_custom_report) {
    TCloudQuerySource source(conn);
    return getJSON(source, Credential, Params, Sessione, fk_custom_report);
}

std::string TKvelWebTools::getJSON(TNamedQuerySource &source, const TCredential &Credential, TStringList *Params,
                                   const TSession &Sessione, std::int64_t fk_custom_report) {
    // A null list gives an empty string, while a list without a usable `qu` raises an exception.
    // Callers have to expect both outcomes.
    if (!Params)
        return {};
    const std::string qu = ParamValue(*Params, "qu");
    if (qu.empty())
        throw Exception("[getJSON Servlet] missing qu parameters");
    // The name travels to the cloud as the entity to open: only a plain name may.
    if (!IsValidDatasetName(qu))
        throw Exception("[getJSON Servlet] the qu parameter is not a query name (letters, digits and _ only)");
    setDefaultRequestParameters(*Params, Credential, Sessione);
    // An image id that is present but empty becomes -1, under the name as the request spelled it;
    // an absent one stays absent. This has to happen before OpenQu, which receives the same list
    // as the query's parameters.
    const int img = ParamIndexOfName(*Params, "fk_allegato_img_predefinita");
    if (img >= 0 && ParamLineValue((*Params)[static_cast<std::size_t>(img)]).empty())
        (*Params)[static_cast<std::size_t>(img)] = ParamLineName((*Params)[static_cast<std::size_t>(img)]) + "=-1";
    TKvelWebEngine engine(source, *Params, Credential, Sessione, fk_custom_report);
    // The name is upper-cased for the look-up, so `qu=customers` opens "CUSTOMERS". The check
    // above has already limited it to letters, digits and "_".
    auto table = OpenQu(source, AsciiUpper(qu), Params, true, "it", "0.00");
    const std::string json = TJSON2Dataset::DataSetToJSONOBject(table.get()).toAsciiCompact();
    // The JSON is a finished string by now, so an error while closing the table is dropped rather
    // than costing the caller a good answer.
    try {
        table->Close();
    } catch (...) {
    }
    return json;
}

bool TKvelWebTools::ExecQu(TQnConnection *, const std::string &, bool, const TStringList &) { return false; }

TStringList TKvelWebTools::QuReadFirstRecord(TQnConnection *, const std::string &, const TStringList &) { return {}; }

// Copies the credential into connection parameters and hands the new connection to the caller, who
// owns it.
std::unique_ptr<TQnConnection> TKvelWebTools::CreaKvelConn(const TCredential &credential, bool) {
    const auto start = std::chrono::steady_clock::now();
    // Writes the elapsed time when the function is left, on the normal way out as well as when
    // creating the connection throws. It is declared before that work, and a return value is built
    // before locals are destroyed, so the time covers the construction.
    struct TimingLine {
        std::chrono::steady_clock::time_point start;
        // A destructor that lets an exception out ends the program, so a failing log call is
        // swallowed here.
        ~TimingLine() {
            try {
                const auto ms =
                    std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
                writeLog("dudiVozad create connection: " + std::to_string(ms.count()) + "ms", "", nullptr, false);
            } catch (...) {
            }
        }
    } timing{start};
    TConnectionParam param;
    param.companyId = credential.companyID;
    param.userName = credential.userName;
    param.password = credential.password;
    param.ServerAddress = credential.CONNECTION_URL;
    return std::make_unique<TQnConnection>(nullptr, param);
}

TUserProperty TKvelWebTools::getUserProperty(TNamedQuerySource &FDConn, const std::string &username,
                                             const std::string &password) {
    // The password is hashed as typed, and the hash is upper-cased afterwards. Since the statement
    // upper-cases its columns too, neither the case of the mail address nor that of the stored hex
    // digits matters.
    const TStringList params = {"user_name=" + AsciiUpper(username), "user_pw=" + AsciiUpper(Md5Hex(password))};
    const auto id = firstUserId(
        FDConn, "select user_id from users where upper(mail) = :user_name and upper(user_pw) = :user_pw", params);
    // Finding the id is not enough: the look-up by id applies the level limit, so a matching name
    // and password can still end as notFoundUser().
    return id ? getUserProperty(FDConn, *id) : notFoundUser();
}

// Same two steps as the look-up by name and password, with the uid compared regardless of case.
TUserProperty TKvelWebTools::getUserProperty(TNamedQuerySource &FDConn, const std::string &user_uid) {
    const TStringList params = {"user_uid=" + AsciiUpper(user_uid)};
    const auto id = firstUserId(FDConn, "select user_id from users where upper(user_uid) = :user_uid", params);
    return id ? getUserProperty(FDConn, *id) : notFoundUser();
}

TUserProperty TKvelWebTools::getUserProperty(TNamedQuerySource &FDConn, std::int64_t user_id) {
    TUserProperty user = notFoundUser();
    // The id is an integer turned into digits, so it can stand in the statement itself and the
    // parameter list stays empty.
    const std::string statement = "select * from users where user_id = " + std::to_string(user_id);
    writeLog(statement, "", nullptr, false);
    const TStringList none;
    auto table = OpenQu(FDConn, statement, &none, true, "it", "0.00");
    // A column that the result lacks reads as empty text instead of raising an error.
    auto text = [&table](const char *name) {
        const TField *f = table->FindField(name);
        return f ? f->AsString() : std::string();
    };
    const TField *level = table->FindField("ID_LIVELLO");
    // The user is filled in just for an existing row whose level is 1001 or lower. Level 1002, a
    // missing ID_LIVELLO column or no row leaves the not-found value untouched. The order of the
    // tests matters: `level` may be null and is read last.
    if (table->RecordCount() > 0 && level && level->AsLargeInt() <= 1001) {
        table->First();
        if (const TField *pk = table->FindField("pk_id"))
            user.User_ID = pk->AsInteger();
        user.User_Name = text("user_name");
        user.user_uid = text("user_uid");
        user.mail = text("user_name");
        user.user_Level = level->AsInteger();
        // Exactly "S" means active; a lower-case "s", an empty value or a missing column counts as
        // inactive.
        user.Attivo = text("attivo") == "S";
        user.reg_session = text("reg_session");
        user.Language = text("selected_language");
    }
    // Everything was copied into `user` before this, so nothing in the result depends on the open
    // table.
    table->Close();
    return user;
}

TUserProperty TKvelWebTools::ActivateUser(TQnConnection *, const std::string &) { return {}; }

TNewUser TKvelWebTools::newUser(TQnConnection *, const std::string &, const std::string &, const std::string &,
                                const std::string &, const std::string &) {
    return {};
}

std::string TKvelWebTools::ChangeUserPwd(TQnConnection *, const std::string &, const std::string &) { return {}; }

void TKvelWebTools::loadSession(TQnConnection *, TSession &) {}
void TKvelWebTools::updateSession(TQnConnection *, TSession &) {}
void TKvelWebTools::deleteSession(TQnConnection *, TSession &) {}
void TKvelWebTools::deleteSessionBySid(const std::string &, TQnConnection *) {}

} // namespace qn
