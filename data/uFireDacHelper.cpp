/*
 * Runs SQL on an account database and sets up the connection it needs. One-shot reads go through
 * ReadFirstRow and one-shot commands through Exec; both open a closed connection, start a
 * transaction, let a Binder fill the parameters and commit on success. OpenQu instead returns a
 * live query object, and OpenQuByName first reads the SQL text from a table and then hands it to
 * OpenQu. The settings methods share one Binder builder, and the cast in their SQL decides which
 * type of value they read back.
 */
#include "data/uFireDacHelper.h"

#include <algorithm>
#include <functional>

#include "platform/Exceptions.h"
#include "platform/text/FormatSettings.h"
#include "platform/text/Text.h"

namespace qn {

namespace {

using Binder = std::function<void(FbStatement &)>;

// ASCII letters only, whatever the locale, so an accented letter does not pass the generator name
// check in GenValue.
bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Parameter kinds whose text values are numbers written with "." or ",".
bool IsNumericParamType(TFieldType t) {
    // A kind not listed here, a date for example, is sent by AssignParams as trimmed text without
    // any number check.
    switch (t) {
    case TFieldType::ftSmallint:
    case TFieldType::ftInteger:
    case TFieldType::ftWord:
    case TFieldType::ftFloat:
    case TFieldType::ftCurrency:
    case TFieldType::ftBCD:
    case TFieldType::ftLargeint:
    case TFieldType::ftFMTBcd:
    case TFieldType::ftShortint:
    case TFieldType::ftByte:
    case TFieldType::ftExtended:
    case TFieldType::ftSingle:
        return true;
    default:
        return false;
    }
}

// Field types shown with the numeric display format.
bool HasNumericDisplayFormat(TFieldType t) {
    // Whole-number types are left out, so OpenQu does not give an integer column a format meant
    // for decimals.
    switch (t) {
    case TFieldType::ftFloat:
    case TFieldType::ftCurrency:
    case TFieldType::ftBCD:
    case TFieldType::ftFMTBcd:
    case TFieldType::ftExtended:
    case TFieldType::ftSingle:
        return true;
    default:
        return false;
    }
}

// Finds the NAME=value line for a parameter; the first match wins and a line without "=" is passed
// over. The pointer refers into `params`, so it is valid only while that list lives unchanged.
const std::string *FindValue(const TStringList &params, std::string_view name) {
    for (const auto &line : params) {
        const auto eq = line.find('=');
        if (eq != std::string::npos && SameText(std::string_view(line).substr(0, eq), name))
            return &line;
    }
    return nullptr;
}

// Every parameter starts as null; those named in `params` take their value there.
void AssignParams(FbStatement &stmt, const TStringList *params) {
    stmt.ClearParams();
    // With no list the parameters stay null, which is how quReadFirstField runs its statements.
    if (!params)
        return;
    try {
        for (int i = 0; i < stmt.ParamCount(); ++i) {
            const std::string &name = stmt.ParamNames()[static_cast<std::size_t>(i)];
            // A name used several times is one parameter, typed by its first use.
            bool seen = false;
            for (int j = 0; j < i && !seen; ++j)
                seen = SameText(stmt.ParamNames()[static_cast<std::size_t>(j)], name);
            // A repeated name was already handled at its first position; an unnamed parameter, or
            // one without a line in the list, stays null.
            const std::string *line = seen || name.empty() ? nullptr : FindValue(*params, name);
            if (!line)
                continue;
            // Only the first "=" separates name and value, so "FILTER=a=b" gives "a=b" for FILTER.
            std::string v = line->substr(line->find('=') + 1);
            std::erase_if(v, [](char c) { return c == '\n' || c == '\r'; });
            v = Trim(v);
            // An empty value differs by kind: a text parameter gets an empty string, while a
            // numeric one is left null further down.
            if (!IsNumericParamType(stmt.ParamInfo(i).FieldType)) {
                stmt.SetParam(name, v);
                continue;
            }
            if (v.empty())
                continue;
            // "." and "," both mark the decimals whatever the locale; the number travels as
            // text with a point, which the server reads exactly.
            std::replace(v.begin(), v.end(), ',', '.');
            // The local copy changes only the decimal mark for this check, so "1,5", already
            // rewritten as "1.5", parses under a comma locale too.
            TFormatSettings point = FormatSettings();
            point.DecimalSeparator = ".";
            // The result is dropped on purpose: the call is here to raise on text that is not a
            // number, such as "12x", before it is sent.
            StrToFloat(v, point);
            stmt.SetParam(name, v);
        }
    } catch (const std::exception &e) {
        throw Exception(std::string("[TFireDacHelper.OpenQu] Error Message:") + e.what());
    }
}

// One row copied out of its cursor, so it can be used after the transaction ends. `names` is
// filled even when no row came back; `texts` and `values` run parallel to it only when `found` is
// true, so check that before indexing them.
struct FirstRow {
    bool found = false;
    std::vector<std::string> names;
    std::vector<std::string> texts;
    std::vector<TFieldValue> values;
};

// Opens the connection on first use, so callers need not do it. The attachment still belongs to
// `conn`, which must outlive whatever uses the reference.
FbAttachment &Connect(TFDConnection &conn) {
    if (!conn.Connected())
        conn.Open();
    return conn.Attachment();
}

// The first row of a query, in a transaction of its own.
FirstRow ReadFirstRow(TFDConnection &conn, const std::string &qu, const Binder &bind) {
    if (qu.empty())
        throw Exception("Query non specificata");
    FbTransaction tra(Connect(conn));
    FbStatement stmt(tra, qu);
    // Preparing and binding happen before the try block, so their errors keep their own wording;
    // only failures from opening, reading or committing get the query text added.
    bind(stmt);
    FirstRow row;
    try {
        FbCursor cursor = stmt.Open(tra);
        // The column names are taken before the first fetch, so that QuReadFirstRecord can list
        // the fields of an empty result.
        for (int i = 0; i < cursor.ColumnCount(); ++i)
            row.names.push_back(cursor.Column(i).Name);
        if (cursor.Next()) {
            row.found = true;
            for (int i = 0; i < cursor.ColumnCount(); ++i) {
                row.values.push_back(cursor.Value(i));
                row.texts.push_back(cursor.AsString(i));
            }
        }
        // The cursor is closed before the commit that ends its transaction. The commit matters for
        // reads too, because a selectable procedure may change data.
        cursor.Close();
        tra.Commit();
    } catch (const std::exception &e) {
        throw Exception("errore apertura query[" + qu + "]" + e.what());
    }
    return row;
}

// Runs a statement in its own transaction. With `raise` false a failure to prepare, bind, execute
// or commit becomes a false result, but a failure to connect still propagates, because Connect is
// called before the try block.
bool Exec(TFDConnection &conn, const std::string &qu, bool raise, const Binder &bind) {
    FbAttachment &att = Connect(conn);
    try {
        FbTransaction tra(att);
        FbStatement stmt(tra, qu);
        bind(stmt);
        stmt.Execute(tra);
        tra.Commit();
        return true;
    } catch (const std::exception &e) {
        if (raise)
            throw Exception(std::string("Errore : ") + e.what() + " --> " + qu);
        return false;
    }
}

// The settings procedures take the name, the value or default and the kind, all bound.
Binder SettingParams(const std::string &costante, const std::string &value, const char *kind) {
    // Captured by copy, so the binder does not depend on the caller's strings. The names must
    // match the placeholders in the four settings statements below.
    return [=](FbStatement &stmt) {
        stmt.SetParam("COSTANTE", costante);
        stmt.SetParam("VALORE", value);
        stmt.SetParam("TIPO", std::string(kind));
    };
}

const char *const kGetSetting = "select result from GET_IMPOSTAZIONE(:COSTANTE, :VALORE, :TIPO)";
// The cast makes the server return an integer, which GetImpostazioneAsInteger takes from the
// variant as a 64-bit value; std::get throws if the variant holds another type.
const char *const kGetSettingInteger =
    "select cast(result as integer) from GET_IMPOSTAZIONE(:COSTANTE, :VALORE, :TIPO)";
// Double precision: a single-precision float would turn 19.99 into 19.9899997711.
const char *const kGetSettingFloat =
    "select cast(result as double precision) from GET_IMPOSTAZIONE(:COSTANTE, :VALORE, :TIPO)";
const char *const kSetSetting = "execute procedure SET_IMPOSTAZIONE(:COSTANTE, :VALORE, :TIPO)";

} // namespace

std::unique_ptr<TFDConnection> TFireDacHelper::CreateFDConnection(const TDataBaseConnectionParam &param,
                                                                  bool autoActivate) {
    // The unique_ptr owns the connection during setup, so it is released if opening throws.
    auto conn = std::make_unique<TFDConnection>();
    applyFDConnSettings(*conn, param, autoActivate, "");
    return conn;
}

void TFireDacHelper::applyFDConnSettings(TFDConnection &FDConn, const TDataBaseConnectionParam &param, bool,
                                         const std::string &appPath) {
    // An open connection is closed first, so the new driver and parameters take effect at the Open
    // on the last line.
    if (FDConn.Connected())
        FDConn.Close();

    const std::string local = param.DatabaseLocationFullPath("");
    // A location starting with "./" is placed under `appPath` by hand: "./data/a.fdb" with
    // "/opt/app" becomes "/opt/app/data/a.fdb". Any other location, or an empty `appPath`, leaves
    // the joining to DatabaseLocationFullPath.
    std::string path = local.rfind("./", 0) == 0 && !appPath.empty() ? appPath + "/" + local.substr(2)
                                                                     : param.DatabaseLocationFullPath(appPath);
    // The search resumes at the same position after each erase, so a run of slashes shrinks to
    // one: "/opt///a" becomes "/opt//a", then "/opt/a".
    for (auto p = path.find("//"); p != std::string::npos; p = path.find("//", p))
        path.erase(p, 1);

    // Each protocol lists the parameters it takes, and the loop below adds them in that order. The
    // FBEmbedded row has no password, server or port.
    enum Item { User, Password, Protocol, Server, Port, Database, CharacterSet };
    struct Row {
        const char *driver;
        std::vector<Item> items;
    };
    Row row;
    switch (param.connection_protocol) {
    case TConnectionProtocols::cpIBEmbedded:
        row = {"IBLite", {User, Password, Database, CharacterSet}};
        break;
    case TConnectionProtocols::cpIBTCP:
        row = {"IB", {User, Password, Protocol, Server, Port, Database, CharacterSet}};
        break;
    case TConnectionProtocols::cpFBTCP:
        row = {"FB", {User, Password, Protocol, Server, Port, Database, CharacterSet}};
        break;
    case TConnectionProtocols::cpFBEmbedded:
        row = {"FBEmbedded", {User, CharacterSet, Database}};
        break;
    default: // cpDudiVozad and any other value
        row = {"IB", {User, Password, Protocol, Server, Port, CharacterSet, Database}};
        break;
    }

    FDConn.DriverName = row.driver;
    FDConn.LoginPrompt = false;
    // Clearing first keeps entries of an earlier protocol, such as a server or port, from staying
    // on a reused connection.
    FDConn.ClearParams();
    for (Item item : row.items) {
        switch (item) {
        case User:
            FDConn.AddParam("User_Name=" + param.userName);
            break;
        case Password:
            FDConn.AddParam("Password=" + param.password);
            break;
        case Protocol:
            FDConn.SetParam("Protocol", param.protocolAsString());
            break;
        case Server:
            FDConn.SetParam("Server", param.ServerAddress);
            break;
        case Port:
            FDConn.SetParam("Port", param.serverPort);
            break;
        case Database:
            FDConn.SetParam("Database", path);
            break;
        case CharacterSet:
            FDConn.SetParam("CharacterSet", "utf8");
            break;
        }
    }
    FDConn.AddParam(std::string("DriverID=") + row.driver);
    FDConn.Open();
}

std::unique_ptr<TFDQuery> TFireDacHelper::OpenQu(TFDConnection &FDConn, const std::string &Qu,
                                                 const TStringList *Params, bool, const std::string &,
                                                 const std::string &NumericDisplayFormat, int maxFieldDisplaySize,
                                                 bool onlyPrepareDS) {
    // Empty SQL is accepted only when the caller asks for a prepared query and no opening.
    if (Qu.empty() && !onlyPrepareDS)
        throw Exception("Query non specificata");
    auto query = std::make_unique<TFDQuery>(FDConn);
    query->SetSQL(Qu);
    query->Prepare();
    if (onlyPrepareDS)
        return query;
    // Called outside the try block below, so a bad parameter value is reported with the prefix
    // AssignParams adds and not as an opening error.
    AssignParams(query->Statement(), Params);
    try {
        query->OpenQuery();
        for (int i = 0; i < query->FieldCount(); ++i) {
            TField &f = query->Fields(i);
            if (HasNumericDisplayFormat(f.DataType()))
                f.SetDisplayFormat(NumericDisplayFormat);
            else if (f.DataType() == TFieldType::ftString && f.DisplayWidth() > maxFieldDisplaySize)
                f.SetDisplayWidth(maxFieldDisplaySize);
        }
    } catch (const std::exception &e) {
        throw Exception("errore apertura query[" + Qu + "]" + e.what());
    }
    return query;
}

std::unique_ptr<TFDQuery> TFireDacHelper::OpenQuByName(TFDConnection &FDConn, const std::string &QuName,
                                                       std::int64_t fk_custom_report, const TStringList *Params,
                                                       bool AutoOpen, const std::string &LocaleSettings,
                                                       const std::string &NumericDisplayFormat,
                                                       int maxFieldDisplaySize) {
    // Both sides of the comparison are in upper case, so "sales" finds a row stored as "Sales".
    const std::string name = AsciiUpper(QuName);
    const bool anyReport = fk_custom_report == -1;
    const std::string qu = std::string("select QUERY from CUSTOM_FR_DYN_DATASET where ") +
                           (anyReport ? "" : "FK_CUSTOM_REPORT = :FK_CUSTOM_REPORT and ") + "upper(NOME) = :NOME";
    const FirstRow row = ReadFirstRow(FDConn, qu, [&](FbStatement &stmt) {
        // The placeholder is in the SQL only when a report was given, so it is bound under the
        // same condition. For -1 the name alone decides, and if several reports share it the first
        // row returned is used.
        if (!anyReport)
            stmt.SetParam("FK_CUSTOM_REPORT", fk_custom_report);
        stmt.SetParam("NOME", name);
    });
    const std::string text = row.found ? row.texts.front() : std::string();
    // A missing row and a row with empty SQL text end in the same error.
    if (text.empty())
        throw Exception("custom query named [" + name + "]");
    return OpenQu(FDConn, text, Params, AutoOpen, LocaleSettings, NumericDisplayFormat, maxFieldDisplaySize, false);
}

void TFireDacHelper::stdFieldDispW(TDataSet &ds) {
    for (int i = 0; i < ds.FieldCount(); ++i)
        if (ds.Fields(i).DisplayWidth() > 30)
            ds.Fields(i).SetDisplayWidth(30);
}

std::string TFireDacHelper::quReadFirstField(TFDConnection &FDConn, const std::string &Qu,
                                             bool raiseExceptionIfNoRecordsFound) {
    // Null parameters let a query with placeholders run. The flag decides only about a missing row
    // or column; a null first field raises nothing.
    const FirstRow row = ReadFirstRow(FDConn, Qu, [](FbStatement &stmt) { AssignParams(stmt, nullptr); });
    if (row.found) {
        if (!row.texts.empty())
            return row.texts.front();
        if (raiseExceptionIfNoRecordsFound)
            throw Exception("Error field not found on query: " + Qu);
    } else if (raiseExceptionIfNoRecordsFound) {
        throw Exception("Error no record found for query: " + Qu);
    }
    return {};
}

std::vector<TFieldNameValue> TFireDacHelper::QuReadFirstRecord(TFDConnection &FDConn, const std::string &Qu,
                                                               const TStringList *Params) {
    const FirstRow row = ReadFirstRow(FDConn, Qu, [Params](FbStatement &stmt) { AssignParams(stmt, Params); });
    std::vector<TFieldNameValue> out;
    // Without a row each column is still listed, paired with an empty string.
    for (std::size_t i = 0; i < row.names.size(); ++i)
        out.push_back({row.names[i], row.found ? row.texts[i] : std::string()});
    return out;
}

bool TFireDacHelper::ExecQu(TFDConnection &FDConn, const std::string &Qu, bool SollevaEccezione) {
    // Nothing is bound here, so this suits statements without parameters.
    return Exec(FDConn, Qu, SollevaEccezione, [](FbStatement &) {});
}

std::int64_t TFireDacHelper::GenValue(TFDConnection &FDConn, const std::string &generatorName, std::int64_t Increment) {
    // A generator name is part of the SQL text and cannot be a bound parameter, so it is limited
    // to a plain identifier: "GEN_1" passes, while "1GEN" or "GEN 1" raises before the database is
    // reached.
    const bool plain = !generatorName.empty() && IsLetter(generatorName.front()) &&
                       std::all_of(generatorName.begin(), generatorName.end(), [](char c) {
                           return IsLetter(c) || (c >= '0' && c <= '9') || c == '_' || c == '$';
                       });
    if (!plain)
        throw EArgumentException("Invalid generator name: " + generatorName);
    // rdb$database holds a single row, so gen_id runs once. An increment of 0 reads the current
    // value; any other step stays in effect even if a transaction rolls back.
    const std::string text = quReadFirstField(
        FDConn, "select gen_id(" + generatorName + "," + std::to_string(Increment) + ") from rdb$database", false);
    return StrToInt64(text);
}

std::string TFireDacHelper::GetImpostazione(TFDConnection &FDConn, const std::string &costante,
                                            const std::string &DefaultValue) {
    const FirstRow row = ReadFirstRow(FDConn, kGetSetting, SettingParams(costante, DefaultValue, "STRING"));
    // The default is handed to the procedure and not applied here, so no row gives an empty
    // string.
    return row.found ? row.texts.front() : std::string();
}

std::int32_t TFireDacHelper::GetImpostazioneAsInteger(TFDConnection &FDConn, const std::string &costante,
                                                      std::int32_t DefaultValue) {
    const FirstRow row =
        ReadFirstRow(FDConn, kGetSettingInteger, SettingParams(costante, std::to_string(DefaultValue), "NUMERIC"));
    // A null or missing result gives 0, not `DefaultValue`, which only the procedure sees.
    if (!row.found || std::holds_alternative<std::monostate>(row.values.front()))
        return 0;
    // An SQL integer has 32 bits, so the narrowing loses nothing.
    return static_cast<std::int32_t>(std::get<std::int64_t>(row.values.front()));
}

double TFireDacHelper::GetImpostazioneAsExtended(TFDConnection &FDConn, const std::string &costante,
                                                 const std::string &DefaultValue) {
    // The default travels as the caller's text and is not parsed here; as with the integer form,
    // null or no row gives 0.
    const FirstRow row = ReadFirstRow(FDConn, kGetSettingFloat, SettingParams(costante, DefaultValue, "NUMERIC"));
    if (!row.found || std::holds_alternative<std::monostate>(row.values.front()))
        return 0;
    return std::get<double>(row.values.front());
}

std::string TFireDacHelper::SetImpostazione(TFDConnection &FDConn, const std::string &costante,
                                            const std::string &Value) {
    // Failures raise, so a normal return means the change was committed; the returned string is
    // empty in every case.
    Exec(FDConn, kSetSetting, true, SettingParams(costante, Value, "STRING"));
    return {};
}

TStringList TFireDacHelper::StringToParams(std::string_view paramsString) {
    // The delimited-text reading of the platform's string lists, with "&" as delimiter.
    TStringList out;
    const auto blank = [](char c) { return c >= 1 && c <= ' '; };
    std::size_t i = 0;
    const std::size_t n = paramsString.size();
    while (i < n && blank(paramsString[i]))
        ++i;
    while (i < n) {
        std::string part;
        // A quote counts only at the start of a part: "B=x & y" in quotes stays whole, whereas
        // B="x y" splits at the blank.
        if (paramsString[i] == '"') {
            ++i;
            while (i < n) {
                if (paramsString[i] == '"') {
                    // A doubled quote inside a quoted part stands for one quote character; a part
                    // whose quote is not closed runs to the end of the text.
                    if (i + 1 < n && paramsString[i + 1] == '"') {
                        part += '"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                part += paramsString[i++];
            }
        } else {
            const std::size_t from = i;
            while (i<n &&static_cast<unsigned char>(paramsString[i])> ' ' && paramsString[i] != '&')
                ++i;
            part.assign(paramsString.substr(from, i - from));
        }
        out.push_back(std::move(part));
        while (i < n && blank(paramsString[i]))
            ++i;
        if (i < n && paramsString[i] == '&') {
            // A closing "&" adds an empty last part, so "A=1&" gives "A=1" and "". Likewise "a&&b"
            // gives "a", "" and "b".
            if (i + 1 == n)
                out.emplace_back();
            do
                ++i;
            while (i < n && blank(paramsString[i]));
        }
    }
    return out;
}

bool TFireDacHelper::DestroyConnection(std::unique_ptr<TFDConnection> &FDConn) {
    if (!FDConn)
        return false;
    // Ownership moves out before Close, so the caller's pointer is already empty even if closing
    // throws.
    std::unique_ptr<TFDConnection> conn = std::move(FDConn);
    conn->Close();
    return true;
}

} // namespace qn
