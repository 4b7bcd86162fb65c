/*
 * Runs SQL against a Firebird database and writes the change log of a client dataset back to it.
 * DoBuildConnection parses the connection string and opens the connection, either directly or
 * through a login database whose DB_INFO row names the company's own one. DoOpenQuAsCs fills a
 * dataset and records the table and column behind each field; DoApplyDeltaUpdates later reads
 * those origins to build its update, insert and delete statements. Key columns, unwritable columns
 * and Windows-1252 texts learned on the way are kept per connection and dropped with it in
 * DestoryConnection. Account validation over HTTP and the alias list of the login database stand
 * apart from this path.
 */
#include "data/FDProvider.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>

#include "data/IBOCDS.h"
#include "data/SqlText.h"
#include "platform/data/DataPacket.h"
#include "platform/files/FileIO.h"
#include "platform/text/FormatSettings.h"
#include "platform/net/HttpClient.h"
#include "platform/net/HttpStatus.h"
#include "platform/net/PercentEncoding.h"
#include "platform/text/Text.h"

namespace qn {

namespace {

// Statement lines are joined the way the platform's string lists join them here.
constexpr const char *kLineBreak = "\n";

// The closing WHERE (1=1) lets ValidAliasArray append filters that each start with "and", without
// asking whether another came before.
const char *const kAliasQuery =
    "Select DI.PK_ID AS PK_DB_INFO, U.PK_ID AS PK_USER ,U.RAGIONE_SOCIALE ,  DI.ALIAS  , DI.DB_VERSION, U.MAIL ,  "
    "U.WEB_ALIAS,U.ATTIVO AS UTENTE_ATTIVO,  U.USER_HOME,U.MAIL,  U.ABBONAMENTO_CENSITO, U.ACCOUNT_DI_TEST, "
    "U.DATA_CREAZIONE,U.ESHOP_ENABLED , di.connection_url,  DI.AGGIORNAMENTO_AUTOMATICO, di.fb_user, DI.FB_PW  FROM "
    "DB_INFO DI  inner join USERS U ON DI.FK_USERS = U.PK_ID   WHERE (1=1) ";

// The break goes between lines and not after the last one. Equal lines must give equal text,
// because DoApplyDeltaUpdates finds its prepared statements by this text.
std::string joinLines(const std::vector<std::string> &lines) {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0)
            out += kLineBreak;
        out += lines[i];
    }
    return out;
}

// Every row of a cursor as an open client dataset, so columns are read by the dataset's names.
std::unique_ptr<TClientDataSet> readAll(FbTransaction &tra, const std::string &sql,
                                        const std::vector<std::pair<std::string, TFieldValue>> &params = {}) {
    FbStatement stmt(tra, sql);
    for (const auto &[name, value] : params)
        stmt.SetParam(name, value);
    FbCursor cursor = stmt.Open(tra);
    auto ds = std::make_unique<TClientDataSet>();
    // The rows are copied while cursor and statement still exist, so the dataset can be read after
    // the transaction has ended.
    ds->SetData(FbPacketFields(cursor), [&](TRecordStore &records) { FbAppendRows(cursor, records); });
    return ds;
}

// The value a modification row gives a field: its new value, or the value from before when the
// row leaves the field unchanged.
TFieldValue modifiedValue(const TClientDataSet &delta, const TField &field) {
    const std::optional<TFieldValue> v = delta.NewValue(field);
    return v ? *v : delta.OldValue(field);
}

// A parameter named after its field when the name reads as one, else a plain placeholder:
// parameters are bound by position either way.
std::string paramText(const std::string &field, const char *prefix) {
    // The prefix keeps two uses of one field apart: in an update, CODE is ":CODE" where it is set
    // and ":#CODE" in the key condition, the first bound to the new value and the second to the
    // old one.
    return IsSQLIdentifier(field) ? std::string(":") + prefix + field : std::string("?");
}

// The condition that finds a row by its key, as statement lines, together with the field list
// Locate takes for the same key. Both follow the order of the key fields, and the caller must bind
// the key values in that order too.
struct KeyConditions {
    std::vector<std::string> lines;
    std::string locateStr;
};

// For keys A and B the lines are (A= :#A), and, (B= :#B), quoting aside, and locateStr is "A;B".
// The column function supplies the database's name for the comparison, while the placeholder and
// locateStr use the dataset's field name, which may differ when the query gives a column an alias.
KeyConditions keyConditions(const std::vector<const TField *> &keys,
                            const std::function<std::string(const TField &)> &column) {
    KeyConditions k;
    for (const TField *f : keys) {
        if (!k.lines.empty()) {
            k.lines.push_back("and");
            k.locateStr += ";";
        }
        k.lines.push_back("(" + QuotedSQLName(column(*f)) + "= " + paramText(f->FieldName(), "#") + ")");
        k.locateStr += f->FieldName();
    }
    return k;
}

// The port is read as the run-time library reads a 32-bit integer: blanks may lead but not
// trail, and a value beyond 32 bits is no integer.
std::int32_t portNumber(const std::string &text) {
    const auto notInteger = [&] { return EConvertError("'" + text + "' is not a valid integer value"); };
    if (text.empty() || static_cast<unsigned char>(text.back()) <= ' ')
        throw notInteger();
    const std::int64_t v = StrToInt64(text);
    // The conversion works in 64 bits, so "3000000000" gets this far and is refused here, being
    // above 2147483647.
    if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max())
        throw notInteger();
    return static_cast<std::int32_t>(v);
}

// Joins the server's message and the full statement text in one exception. Being noreturn it can
// end a catch block; the handler around the change log loop then rolls back and passes the text
// on.
[[noreturn]] void failOnQuery(const std::exception &e, const std::string &text) {
    throw Exception(std::string("Errore [") + e.what() + "] sulla query : \n\r" + text);
}

} // namespace

TFDProvider::TFDProvider() = default;

TFDProvider::~TFDProvider() {
    // An exception that left a destructor would end the process, so whatever Close raises stops
    // here.
    try {
        Close();
    } catch (...) {
        // Destruction ends the use whatever closing says.
    }
}

// For code that cannot go on without an associated connection. DoValidateAccount tests the pointer
// itself instead, because it has an answer to give without one.
TKvelConnection &TFDProvider::connection() const {
    if (!Connection())
        throw Exception("Connessione non associata");
    return *Connection();
}

// The company can decide which database is opened, so another company drops the current
// connection. Setting the same value again leaves the connection and its caches alone.
void TFDProvider::SetcompanyID(const std::string &Value) {
    if (Value != FcompanyID)
        DestoryConnection();
    FcompanyID = Value;
}

// A connection opened from another string must not serve this one. After the drop
// DoBuildConnection finds the pointer empty and connects anew.
void TFDProvider::SetconnectionString(const std::string &Value) {
    if (Value != FconnectionString)
        DestoryConnection();
    FconnectionString = Value;
}

void TFDProvider::DestoryConnection() {
    // These caches describe the database being left. They are cleared before the early return, so
    // they go even when no connection is held.
    FPrimaryKeys.clear();
    FUnwritableColumns.clear();
    FWindows1252Texts.clear();
    if (!FFDConnection)
        return;
    // Moving the pointer out first means FFDConnection is already null while the connection
    // closes; the object itself is freed when conn goes out of scope.
    std::unique_ptr<TFDConnection> conn = std::move(FFDConnection);
    conn->Close();
}

void TFDProvider::DoClose() { DestoryConnection(); }

// Reopens a connection that is held but closed. When none is held it raises, as building one is
// the task of DoBuildConnection.
FbAttachment &TFDProvider::attachment() {
    if (!FFDConnection)
        throw Exception("Connessione a dudiVozad non riuscita");
    if (!FFDConnection->Connected())
        FFDConnection->Open();
    return FFDConnection->Attachment();
}

// ---- connection ------------------------------------------------------------------------------

TNativeConnectionParameters TFDProvider::ConnStr2ConnParam(const std::string &ConnString) {
    // Splits at each colon outside double quotes and leaves the quotes in the part.
    // host:"C:\data\a.fdb":3050 gives three parts; the same text without quotes gives four,
    // because the drive colon splits too, and is refused.
    std::vector<std::string> parts(1);
    bool quoted = false;
    for (char c : ConnString) {
        if (c == '"')
            quoted = !quoted;
        if (c == ':' && !quoted)
            parts.emplace_back();
        else
            parts.back() += c;
    }
    TNativeConnectionParameters p;
    p.nr_val = static_cast<std::uint16_t>(parts.size());
    if (p.nr_val != 3 && p.nr_val != 5)
        throw Exception("Connection string is not valid");
    // The order is host, database and port, then user and password in the five-part form. With
    // three parts the last two stay empty, and DoBuildConnection uses the caller's user and
    // password instead.
    p.ServerAddress = parts[0];
    p.DB_FName = parts[1];
    p.Port = static_cast<std::uint16_t>(portNumber(parts[2]));
    if (p.nr_val == 5) {
        p.DB_User = parts[3];
        p.DB_Pwd = parts[4];
    }
    return p;
}

std::unique_ptr<TFDConnection> TFDProvider::createFDConn(const std::string &DBFName, const std::string &ServerAddress,
                                                         const std::string &username, const std::string &password,
                                                         std::int32_t, bool AutoOpen) const {
    // The connection is held by a unique_ptr from the start, so when opening fails the exception
    // leaves here and the unfinished connection is freed.
    auto conn = std::make_unique<TFDConnection>();
    conn->ClearParams();
    conn->AddParam("Database=" + DBFName);
    conn->AddParam("User_Name=" + username);
    conn->AddParam("Password=" + password);
    conn->AddParam("Server=" + ServerAddress);
    // TFDConnection::Open does not read the DriverID and Protocol lines; the driver it uses is the
    // DriverName set below.
    conn->AddParam("DriverID=FB");
    conn->AddParam("Protocol=TCPIP");
    // Texts travel as UTF-8: the server converts each column's own character set both ways,
    // and refuses a text that the column's set cannot hold.
    conn->SetParam("CharacterSet", "UTF8");
    // The port of the connection string is never applied; a host written as "host/port"
    // carries its own.
    if (ServerPort != settings::FirebirdServerPort && ServerAddress.find('/') == std::string::npos)
        conn->SetParam("Port", std::to_string(ServerPort));
    // Open chooses its branch by this name, so it must be set before the call under AutoOpen.
    conn->DriverName = DriverId;
    conn->LoginPrompt = false;
    if (AutoOpen)
        conn->Open();
    return conn;
}

// The first entry is compared exactly, case included, and the later ones without regard to ASCII
// case. Entries with an empty host are skipped, the first match wins, and a host that matches
// nothing comes back unchanged.
std::string TFDProvider::MapLoginHost(const std::string &host, const TLoginHostMap &map) {
    if (!map[0].Host.empty() && host == map[0].Host)
        return map[0].Replacement;
    for (std::size_t i = 1; i < map.size(); ++i)
        if (!map[i].Host.empty() && SameText(host, map[i].Host))
            return map[i].Replacement;
    return host;
}

// Opens the login database, finds the company's alias in DB_INFO and opens the database that row
// names. The two connections follow one another: the login one is closed before the second is
// opened. The company ID XXX, in upper or lower case, skips the lookup and opens the given
// database itself.
std::unique_ptr<TFDConnection> TFDProvider::dudiVozadCreateFDConn(const std::string &DBFName,
                                                                  const std::string &ServerAddress,
                                                                  const std::string &FBUser, const std::string &FBPw,
                                                                  const std::string &CompanyId, const std::string &,
                                                                  const std::string &, std::int32_t Port, bool) const {
    if (AsciiUpper(CompanyId) == "XXX")
        return createFDConn(DBFName, ServerAddress, FBUser, FBPw, Port, true);

    std::unique_ptr<TFDConnection> login = createFDConn(DBFName, ServerAddress, FBUser, FBPw, Port, true);
    std::unique_ptr<TClientDataSet> rows;
    {
        // The transaction has a block of its own so that it has ended before login is closed. The
        // rows are a separate copy and stay readable after both.
        FbTransaction tra(login->Attachment());
        try {
            // Both sides are compared in upper case, so "acme" finds the alias "Acme". The company
            // ID is bound as a parameter and does not become part of the statement text.
            rows = readAll(tra, "select * from DB_INFO where upper(ALIAS) = :COMPANY_ID",
                           {{"COMPANY_ID", AsciiUpper(CompanyId)}});
        } catch (const std::exception &e) {
            throw Exception("Tabella KVEL_LOGIN \"DB_INFO\" non presente, per connettersi direttamente ad un DB "
                            "specificare \"XXX\" nel companyId della connessione:" +
                            std::string(e.what()));
        }
        tra.Commit();
    }
    login->Close();
    if (rows->IsEmpty())
        throw Exception("Nome azienda non in elenco:" + CompanyId);
    // Several rows with the same alias are no error; the first one the server gives is used.
    rows->First();

    std::string url = rows->FieldByName("connection_url").AsString();
    // jdbc:firebirdsql:db1/3050:/srv/a.fdb becomes db1:/srv/a.fdb, which the first colon splits
    // into host db1 and path /srv/a.fdb. Another port, as in db1/3051, stays part of the host, and
    // createFDConn then adds no Port line because of the slash.
    url = ReplaceAll(url, "jdbc:firebirdsql:", "");
    url = ReplaceAll(url, "/3050", "");
    // Everything after the host is the path, which may hold ":" itself.
    const std::size_t colon = url.find(':');
    if (colon == std::string::npos)
        throw Exception("Nome azienda senza database valido:" + CompanyId);
    const std::string host = MapLoginHost(url.substr(0, colon), LoginHostMap);
    const std::string path = url.substr(colon + 1);

    rows->FieldByName("enabled");
    // A filled fb_user or fb_pw in the row replaces the user or password of the login database.
    // FindField allows either column to be absent, and an absent or empty one leaves the login's
    // own value in use, each independently of the other.
    std::string user = FBUser;
    std::string password = FBPw;
    if (const TField *f = rows->FindField("fb_user"); f && !f->AsString().empty())
        user = f->AsString();
    if (const TField *f = rows->FindField("fb_pw"); f && !f->AsString().empty())
        password = f->AsString();
    return createFDConn(path, host, user, password, settings::FirebirdServerPort, true);
}

// Returns true when it opened a connection and false when the one in place was kept. The two
// setters must run first: each drops a connection made for another value, so one that is left
// afterwards belongs to the same string and company.
bool TFDProvider::DoBuildConnection(const std::string &ConnString, const std::string &username,
                                    const std::string &password, const std::string &vCompanyID, std::int32_t) {
    SetconnectionString(ConnString);
    SetcompanyID(vCompanyID);
    if (FFDConnection)
        return false;
    // When parsing or opening raises, FFDConnection is still empty, so the next call tries again
    // from the start.
    const TNativeConnectionParameters P = ConnStr2ConnParam(ConnString);
    // Three parts name the database outright, and the caller's user and password open it. Five
    // parts name the login database with its own credentials, and the company ID then picks the
    // database to work on.
    if (P.nr_val == 3)
        FFDConnection = createFDConn(P.DB_FName, P.ServerAddress, username, password, P.Port, true);
    else
        FFDConnection = dudiVozadCreateFDConn(P.DB_FName, P.ServerAddress, P.DB_User, P.DB_Pwd, FcompanyID, username,
                                              password, P.Port, true);
    return true;
}

void TFDProvider::DoCommitTransactions() {
    // Every statement of the provider commits its own transaction: nothing is left pending.
}

// ---- queries ---------------------------------------------------------------------------------

const std::vector<std::string> &TFDProvider::primaryKey(FbTransaction &tra, const std::string &table) {
    // The catalogue is asked once per table and the answer kept until the connection is dropped.
    // An empty answer is kept as well, so a table without a key is not asked for again.
    auto it = FPrimaryKeys.find(table);
    if (it == FPrimaryKeys.end())
        it = FPrimaryKeys.emplace(table, FbPrimaryKeyColumns(tra, table)).first;
    return it->second;
}

// Finds the computed and array columns of a table, which the generated statements must leave out.
// The set is kept per table, even the empty one left by a failed read, so the catalogue is not
// queried again while the connection lasts.
const std::set<std::string> &TFDProvider::unwritableColumns(FbTransaction &tra, const std::string &table) {
    auto it = FUnwritableColumns.find(table);
    if (it == FUnwritableColumns.end()) {
        std::set<std::string> columns;
        try {
            FbStatement stmt(tra, "select RF.RDB$FIELD_NAME from RDB$RELATION_FIELDS RF"
                                  " join RDB$FIELDS F on F.RDB$FIELD_NAME = RF.RDB$FIELD_SOURCE"
                                  " where RF.RDB$RELATION_NAME = :TABLE_NAME"
                                  " and (F.RDB$COMPUTED_BLR is not null or F.RDB$DIMENSIONS is not null)");
            stmt.SetParam("TABLE_NAME", table);
            FbCursor cursor = stmt.Open(tra);
            // The system tables hold names in fixed-length columns padded with blanks; without
            // Trim no lookup by column name would match.
            while (cursor.Next())
                columns.insert(Trim(cursor.AsString(0)));
        } catch (const EFirebirdError &) {
            // A catalogue the user may not read leaves every column as the query gave it; the
            // generated statements still leave out what the column check refuses.
            columns.clear();
        }
        it = FUnwritableColumns.emplace(table, std::move(columns)).first;
    }
    return it->second;
}

// Chooses the table that edits of a result go to: the only table behind its columns, else the
// first one with a key column in the result, else none. With ORDERS.NOTE, CLIENTS.ID and
// ORDERS.ID, both tables keyed on ID, the answer is CLIENTS, because its key column comes first.
// One column of a composite key is enough.
std::string TFDProvider::writeTable(FbTransaction &tra, const std::vector<FbColumn> &columns) {
    std::set<std::string> tables;
    // Expressions carry no table or column name and have no say in the choice.
    for (const FbColumn &col : columns)
        if (!col.Relation.empty() && !col.Field.empty())
            tables.insert(col.Relation);
    if (tables.size() == 1)
        return *tables.begin();
    // A join: the table whose key the result holds, the first one in the column order when
    // several do. Without one the table written is decided by the fields each change writes.
    for (const FbColumn &col : columns)
        if (!col.Relation.empty() && !col.Field.empty()) {
            const std::vector<std::string> &key = primaryKey(tra, col.Relation);
            if (std::find(key.begin(), key.end(), col.Field) != key.end())
                return col.Relation;
        }
    return {};
}

// Runs the query and loads cs, or a new dataset when cs is null. In the same transaction it notes
// the table and column of each field, flags the key fields and makes fields that cannot be written
// read-only, which DoApplyDeltaUpdates builds on later. On failure it raises, after setting the
// index names on the target.
TIBOCds *TFDProvider::DoOpenQuAsCs(const std::string &Qu, const std::string &IndexFieldNames, TIBOCds *cs, bool,
                                   TComponent *Owner, const TStringList *Params) {
    // A trail of the steps reached. It is added to the error message only when the connection is
    // in debug mode.
    std::string steps = "inizio procedura FDProvider.OpenQuAsCs";
    if (FFDConnection && !FFDConnection->Connected())
        FFDConnection->Open();
    std::unique_ptr<TIBOCds> made;
    TIBOCds &target = EmptyQueryTarget(cs, Owner, made);
    try {
        // Opening the data connection from here would replace this very provider: through the
        // connection it is always open before it forwards.
        TKvelConnection &c = connection();
        if (!c.Connected() || !FFDConnection)
            throw Exception("Connessione a dudiVozad non riuscita");
        steps += ",testo connessione client dataset";
        // Starts as the raw text, so the error message has a query to show even when SetParams
        // itself fails.
        std::string S = Qu;
        try {
            S = TKvelSQLParser::SetParams(Qu, Params);
            steps += ",parso query params";
            // The table written is the one the server reports for the result's columns, not a
            // name read from the text.
            steps += ",estraggo table name";
            // Cleared before the query runs, so that a failed open does not leave the origins of
            // an earlier query behind.
            target.FieldOrigins.clear();
            target.WriteTable.clear();
            FbTransaction tra(attachment());
            FbStatement stmt(tra, S);
            FbCursor cursor = stmt.Open(tra);
            steps += ",creo FDQuery";
            TDataPacket packet = FbPacketFields(cursor);
            const std::string table = writeTable(tra, stmt.Columns());
            // With no table chosen there is no key to look up; this empty list gives the reference
            // below something to refer to.
            const std::vector<std::string> noKey;
            const std::vector<std::string> &key = table.empty() ? noKey : primaryKey(tra, table);
            for (std::size_t i = 0; i < packet.Fields.size(); ++i) {
                // Packet fields and statement columns run in the same order, so one index names
                // the same field in both.
                const FbColumn &col = stmt.Columns()[i];
                const bool column = !col.Relation.empty() && !col.Field.empty();
                // An expression gets an empty origin, which DoApplyDeltaUpdates takes as belonging
                // to no table.
                target.FieldOrigins[packet.Fields[i].Name] =
                    column ? TFieldOrigin{col.Relation, col.Field} : TFieldOrigin{};
                // Only columns of the table written take edits: an expression, a computed or
                // array column, or another table's column would not be written.
                if (!column || unwritableColumns(tra, col.Relation).count(col.Field) ||
                    (!table.empty() && col.Relation != table))
                    packet.Fields[i].ReadOnly = true;
                else if (col.Relation == table && std::find(key.begin(), key.end(), col.Field) != key.end())
                    packet.Fields[i].ProvFlags |= ppfInKey;
            }
            // Empty for a join whose result holds no key column. The fields of each change then
            // decide the table, row by row, in tableOf.
            target.WriteTable = table;
            // The rows go from the cursor straight into the dataset: a large answer is never
            // held a second time as a packet.
            target.SetData(std::move(packet), [&](TRecordStore &records) { FbAppendRows(cursor, records); });
            // Has to follow SetData, since the texts are known only once the rows have been read.
            // They are added to those already kept, because datasets opened earlier may still
            // write their own texts back.
            for (const FbColumn &col : stmt.Columns())
                if (!col.Relation.empty() && !col.Field.empty() && !col.Windows1252Texts.empty())
                    FWindows1252Texts[col.Relation + "." + col.Field].insert(col.Windows1252Texts.begin(),
                                                                             col.Windows1252Texts.end());
            tra.Commit();
            steps += ",creo Provider e gli assegno i dati";
        } catch (const std::exception &e) {
            // This handler words the message and records it as the last query error; the outer one
            // sets the index names and may add the trail of steps.
            const std::string message = std::string("Errore \"FDProvider\" : ") + e.what() + " query: " + S;
            SetLastQueryError(message);
            throw Exception(message);
        }
    } catch (const std::exception &e) {
        target.SetIndexFieldNames(IndexFieldNames);
        if (Connection() && Connection()->debug())
            throw Exception(std::string(e.what()) + " --> " + steps);
        // A bare throw passes the exception on with its type unchanged.
        throw;
    }
    target.SetIndexFieldNames(IndexFieldNames);
    // Only here does a dataset made by this call leave its unique_ptr; until then an exception
    // frees it.
    return cs ? cs : made.release();
}

std::unique_ptr<TDataSet> TFDProvider::DoOpenQu(const std::string &Qu, bool RequestLive, const std::string &,
                                                TComponent *Owner, const TStringList *Params,
                                                const std::string &cacheFileName, const std::string &masterSource) {
    return OpenClientDataSet(Qu, RequestLive, Owner, Params, cacheFileName, masterSource);
}

std::string TFDProvider::DoQuReadFirstField(const std::string &Qu, const std::string &FieldName) {
    return FirstFieldText(*OpenForReading(Qu), FieldName);
}

std::vector<TFieldNameValue> TFDProvider::DoQuReadFirstRecord(const std::string &Qu) {
    return FirstRecordTexts(*OpenForReading(Qu));
}

std::int32_t TFDProvider::DoQuRecCount(const std::string &Qu) {
    const auto ds = OpenForReading(Qu);
    // The query has to do the counting: the number is read from the first column of its result,
    // and the rows themselves are not counted.
    return ds->Fields(0).AsInteger();
}

// Runs one statement in a transaction of its own, committed before true is returned. On failure
// the transaction object is already gone, uncommitted, when the handler runs, and ExecQuFailed
// settles between raising and returning by SollevaEccezione.
bool TFDProvider::DoExecQu(const std::string &Qu, bool SollevaEccezione) {
    try {
        FbTransaction tra(attachment());
        FbStatement stmt(tra, Qu);
        stmt.Execute(tra);
        tra.Commit();
        return true;
    } catch (const std::exception &e) {
        return ExecQuFailed(e, SollevaEccezione);
    }
}

TMemoryStreamRef TFDProvider::DoGetQuAsZip(const std::string &) {
    throw Exception("Function  GetQuAsZip not implemented");
}

// ---- change log ------------------------------------------------------------------------------

bool TFDProvider::DoApplyDeltaUpdates(const std::string &TableName, TDataSet *ClientCS, TDataSet *DeltaDS,
                                      TDataSet *SourceDS) {
    // Walks the change log row by row and writes it in one transaction, so a failing row undoes
    // the ones before it. Each row becomes a statement text, prepared once per distinct text and
    // bound by position. Failure is told by an exception; the return value is false either way.
    // The texts of a run stay in FLastDeltaStatements, which is emptied even when there is nothing
    // to apply.
    FLastDeltaStatements.clear();
    if (!DeltaDS || !DeltaDS->Active())
        return false;
    // The status, old values and new values of a row are read through TClientDataSet, so another
    // kind of dataset cannot be applied.
    auto *delta = dynamic_cast<TClientDataSet *>(DeltaDS);
    if (!delta)
        throw Exception("The change log is not a client dataset");
    auto *client = dynamic_cast<TIBOCds *>(ClientCS);
    // A key left from an earlier run would lead the dataset to the wrong record.
    if (client)
        client->InsertedKey.clear();

    // Where each field is written. For data the server was asked for, the table and column it
    // reported; for data it did not give (a dataset loaded from a stream), the main table of
    // the command text and the field's own name, both plain identifiers that the catalogue
    // holds upper-cased.
    const TIBOCds *described = client ? client->OriginsSource() : nullptr;
    std::string knownTable;
    std::function<std::optional<TFieldOrigin>(const std::string &)> originOf;
    if (described) {
        knownTable = described->WriteTable;
        // A field the query did not report, or reported without a table, has no origin. The
        // callers decide what follows: tableOf refuses the change, while columnOf just leaves the
        // field out.
        originOf = [described](const std::string &field) -> std::optional<TFieldOrigin> {
            const auto it = described->FieldOrigins.find(field);
            if (it == described->FieldOrigins.end() || it->second.Table.empty())
                return std::nullopt;
            return it->second;
        };
    } else {
        const std::string named = client ? client->GetTableName() : TableName;
        CheckSQLIdentifier(named);
        knownTable = AsciiUpper(named);
        // The function reads knownTable by reference, so that variable must be set before the
        // first call and stay in scope as long as originOf is used.
        originOf = [client, &knownTable](const std::string &field) -> std::optional<TFieldOrigin> {
            if (client && !client->IsPhisicalField(field))
                return std::nullopt;
            CheckSQLIdentifier(field);
            return TFieldOrigin{knownTable, AsciiUpper(field)};
        };
    }

    // Declared before the prepared statements, so that these are destroyed first and do not
    // outlive their transaction.
    FbTransaction tra(attachment());
    // One prepared statement per distinct text, reused by every row that builds the same text.
    std::map<std::string, std::unique_ptr<FbStatement>> prepared;
    auto prepare = [&](const std::string &text) -> FbStatement & {
        auto it = prepared.find(text);
        if (it == prepared.end()) {
            it = prepared.emplace(text, std::make_unique<FbStatement>(tra, text)).first;
            // The list therefore holds each distinct text once, in the order first needed, and not
            // one entry per row.
            FLastDeltaStatements.push_back(text);
        }
        return *it->second;
    };

    // The one table that the fields a change is decided by belong to; a change whose fields
    // come from several tables, or from none, is written nowhere.
    auto tableOf = [&](const std::vector<const TField *> &fields) -> std::string {
        std::set<std::string> tables;
        // The known table counts as one vote: with ORDERS known, a deciding field from CLIENTS
        // makes two tables and the change is refused. Without a known table the fields alone have
        // to agree.
        if (!knownTable.empty())
            tables.insert(knownTable);
        bool none = false;
        for (const TField *f : fields) {
            if (const auto origin = originOf(f->FieldName()))
                tables.insert(origin->Table);
            else
                none = true;
        }
        if (!none && tables.size() == 1)
            return *tables.begin();
        // Lists the fields with their tables, as in "NOTE (ORDERS), CITY (CLIENTS)", so the
        // message shows which one does not fit.
        std::string named;
        for (const TField *f : fields) {
            const auto origin = originOf(f->FieldName());
            named += (named.empty() ? "" : ", ") + f->FieldName() + " (" +
                     (origin ? origin->Table : "nessuna tabella") + ")";
        }
        throw Exception("I campi da salvare non sono di una sola tabella: " + named);
    };
    // The column of `table` a field writes; none for another table's field and for a column
    // no statement may write.
    auto columnOf = [&](const TField &f, const std::string &table) -> std::optional<std::string> {
        const auto origin = originOf(f.FieldName());
        if (!origin || origin->Table != table || unwritableColumns(tra, table).count(origin->Column))
            return std::nullopt;
        return origin->Column;
    };
    // Reads the origin without testing it. That holds because tableOf has run on the same key
    // fields before and raises when one of them has no origin, so it must stay the earlier call.
    auto keyColumn = [&](const TField &f) { return originOf(f.FieldName())->Column; };

    // Texts of NONE columns read from Windows-1252 bytes go back as those bytes.
    auto bound = [&](const std::string &table, const TField &f, TFieldValue value) -> TFieldValue {
        // Bytes are bound only for a text that was seen while reading this very column and that
        // converts back to Windows-1252. Numbers, nulls and newly typed texts pass through
        // unchanged.
        const auto *text = std::get_if<std::string>(&value);
        const auto origin = originOf(f.FieldName());
        if (!text || !origin)
            return value;
        const auto column = FWindows1252Texts.find(table + "." + origin->Column);
        if (column != FWindows1252Texts.end() && column->second.count(*text))
            if (auto bytes = FbWindows1252Bytes(*text))
                return TBytes(bytes->begin(), bytes->end());
        return value;
    };
    // Parameters are bound by position, in the order the text names them.
    struct Bound {
        // Kept beside the value because bound needs the field's origin to find the column's texts.
        const TField *field;
        TFieldValue value;
    };
    auto bindAll = [&](FbStatement &stmt, const std::string &table, const std::vector<Bound> &values) {
        // A difference here means that the text and the gathered values went out of step; binding
        // by position would then put values under the wrong columns.
        if (stmt.ParamCount() != static_cast<int>(values.size()))
            throw Exception("Errore parametro non identificabile");
        for (int p = 0; p < stmt.ParamCount(); ++p) {
            const Bound &b = values[static_cast<std::size_t>(p)];
            stmt.SetParam(p, bound(table, *b.field, b.value));
        }
    };

    // The fields that were filled in the last unmodified row. In the change log that row comes
    // before the modified one and holds the record as it was read, so a field that is empty now
    // but listed here may have been set to null.
    std::vector<std::string> filled;
    try {
        for (DeltaDS->First(); !DeltaDS->Eof(); DeltaDS->Next()) {
            // Key fields in field order. The condition lines, the locate text and the bound key
            // values all follow this list, so they stay in step.
            std::vector<const TField *> keys;
            for (int i = 0; i < DeltaDS->FieldCount(); ++i)
                if (DeltaDS->Fields(i).ProviderFlags & pfInKey)
                    keys.push_back(&DeltaDS->Fields(i));
            switch (delta->UpdateStatus()) {
            case TUpdateStatus::usUnmodified:
                filled.clear();
                for (int i = 0; i < DeltaDS->FieldCount(); ++i) {
                    const TField &f = DeltaDS->Fields(i);
                    // Blob fields count as filled even when they are null, so the modified row
                    // that follows writes them whether or not they held data.
                    if (!f.IsNull() || IsBlobFieldType(f.DataType()))
                        filled.push_back(f.FieldName());
                }
                break;

            case TUpdateStatus::usModified: {
                // Only the keys and the fields with a new value decide the table. In a join,
                // untouched fields of other tables would otherwise make tableOf refuse a change
                // that concerns one table alone.
                std::vector<const TField *> deciding = keys;
                for (int i = 0; i < DeltaDS->FieldCount(); ++i) {
                    const TField *f = &DeltaDS->Fields(i);
                    if (delta->NewValue(*f) && std::find(deciding.begin(), deciding.end(), f) == deciding.end())
                        deciding.push_back(f);
                }
                const std::string table = tableOf(deciding);
                std::vector<std::string> lines{"update " + QuotedSQLName(table) + " set "};
                std::vector<Bound> values;
                for (int i = 0; i < DeltaDS->FieldCount(); ++i) {
                    const TField &f = DeltaDS->Fields(i);
                    // A field is written when this row holds a value for it or when the unmodified
                    // row before it did. An untouched but filled field is thus written again with
                    // its old value, which modifiedValue supplies, and a field empty in both rows
                    // is left out.
                    const bool changed =
                        !f.IsNull() || std::find(filled.begin(), filled.end(), f.FieldName()) != filled.end();
                    const auto column = changed ? columnOf(f, table) : std::nullopt;
                    if (!column)
                        continue;
                    // The comma depends on the values gathered so far and not on i, since skipped
                    // fields must not leave a stray one.
                    if (!values.empty())
                        lines.push_back(",");
                    lines.push_back(QuotedSQLName(*column) + "= " + paramText(f.FieldName(), ""));
                    values.push_back({&f, modifiedValue(*delta, f)});
                }
                lines.push_back(" WHERE ");
                // The key comes from the row as it was read, the values from the change.
                KeyConditions key = keyConditions(keys, keyColumn);
                lines.insert(lines.end(), key.lines.begin(), key.lines.end());
                // Used twice: bound after the set values, as their placeholders come later in the
                // text, and given to Locate below together with locateStr.
                std::vector<TFieldValue> keyValues;
                for (const TField *k : keys) {
                    keyValues.push_back(delta->OldValue(*k));
                    values.push_back({k, keyValues.back()});
                }
                // Row ID 7 with NOTE changed from x to y gives, quoting and line breaks aside,
                // "update ORDERS set ID= :ID , NOTE= :NOTE WHERE (ID= :#ID)", bound with 7, y and
                // 7.
                const std::string text = joinLines(lines);

                try {
                    FbStatement &stmt = prepare(text);
                    bindAll(stmt, table, values);
                    stmt.Execute(tra);
                } catch (const std::exception &e) {
                    failOnQuery(e, text);
                }
                // Carries the change into SourceDS when it is open. Errors here are swallowed,
                // because the statement has already run and trouble in this copy must not undo the
                // change log.
                if (SourceDS && SourceDS->Active()) {
                    try {
                        if (SourceDS->Locate(key.locateStr, keyValues)) {
                            SourceDS->Edit();
                            for (int i = 0; i < SourceDS->FieldCount(); ++i)
                                if (const TField *f = DeltaDS->FindField(SourceDS->Fields(i).FieldName());
                                    f && !SourceDS->Fields(i).ReadOnly())
                                    SourceDS->Fields(i).SetValue(modifiedValue(*delta, *f));
                            SourceDS->Post();
                        }
                    } catch (...) {
                        // Without Cancel the dataset would stay in edit mode with some of its
                        // fields already set.
                        if (SourceDS->State() == TDataSetState::dsEdit || SourceDS->State() == TDataSetState::dsInsert)
                            SourceDS->Cancel();
                    }
                }
                break;
            }

            case TUpdateStatus::usInserted: {
                // Only filled fields are named. A column left out takes its database default,
                // which an explicit null would override.
                std::vector<const TField *> given;
                for (int i = 0; i < DeltaDS->FieldCount(); ++i)
                    if (!DeltaDS->Fields(i).IsNull())
                        given.push_back(&DeltaDS->Fields(i));
                // The filled fields must all come from one table, so an insert through a join is
                // refused as soon as a second table's field has a value.
                const std::string table = tableOf(given);
                std::vector<std::string> names, params;
                std::vector<Bound> values;
                // Names, placeholders and values grow together in this loop, which keeps binding
                // by position correct when a column that cannot be written is skipped.
                for (const TField *f : given)
                    if (const auto column = columnOf(*f, table)) {
                        names.push_back(QuotedSQLName(*column));
                        params.push_back(paramText(f->FieldName(), ""));
                        values.push_back({f, f->Value()});
                    }
                std::vector<std::string> lines{"insert into " + QuotedSQLName(table) + " ( "};
                for (std::size_t i = 0; i < names.size(); ++i) {
                    if (i > 0)
                        lines.push_back(",");
                    lines.push_back(names[i]);
                }
                lines.push_back(")values(");
                for (std::size_t i = 0; i < params.size(); ++i) {
                    if (i > 0)
                        lines.push_back(",");
                    lines.push_back(params[i]);
                }
                lines.push_back(")");
                // The key as the database stored it: a trigger may have given another one, and
                // the dataset finds the posted record again by it.
                std::vector<const TField *> returned;
                std::string returning;
                for (const TField *k : keys)
                    if (const auto origin = originOf(k->FieldName()); origin && origin->Table == table) {
                        returning += (returning.empty() ? "returning " : ", ") + QuotedSQLName(origin->Column);
                        returned.push_back(k);
                    }
                // The stored key is handed over in client->InsertedKey, so without a client the
                // plain insert is sent.
                if (client && !returning.empty())
                    lines.push_back(returning);
                // ID 7 and NOTE x give, quoting and line breaks aside, "insert into ORDERS ( ID ,
                // NOTE )values( :ID , :NOTE ) returning ID", bound with 7 and x.
                const std::string text = joinLines(lines);
                FbStatement &stmt = prepare(text);
                bindAll(stmt, table, values);
                try {
                    if (client && !returning.empty()) {
                        const std::vector<TFieldValue> stored = stmt.ExecuteReturning(tra);
                        // Each insert replaces the key of the one before, so after several inserts
                        // the last row's key remains. The stored values come in the order of the
                        // returning list, which is the order of returned.
                        client->InsertedKey.clear();
                        for (std::size_t i = 0; i < returned.size() && i < stored.size(); ++i)
                            client->InsertedKey.emplace_back(returned[i]->FieldName(), stored[i]);
                    } else {
                        stmt.Execute(tra);
                    }
                } catch (const std::exception &e) {
                    failOnQuery(e, text);
                }
                break;
            }

            case TUpdateStatus::usDeleted: {
                // The key alone decides the table, so a row of a join is deleted from the table
                // that owns the key fields, and the other tables keep theirs.
                const std::string table = tableOf(keys);
                std::vector<std::string> lines{"delete from " + QuotedSQLName(table), " WHERE "};
                KeyConditions key = keyConditions(keys, keyColumn);
                lines.insert(lines.end(), key.lines.begin(), key.lines.end());
                std::vector<Bound> values;
                // A deleted row of the change log holds the record as it was, so Value serves here
                // where an update needs OldValue.
                for (const TField *k : keys)
                    values.push_back({k, k->Value()});
                FbStatement &stmt = prepare(joinLines(lines));
                bindAll(stmt, table, values);
                stmt.Execute(tra);
                break;
            }
            }
        }
        tra.Commit();
    } catch (const std::exception &e) {
        // Nothing of the change log stays when part of it fails.
        try {
            // An error from the rollback itself is swallowed, so that the caller hears of the
            // failure that caused it.
            tra.Rollback();
        } catch (...) {
        }
        // The rollback also removed the inserted rows, so a key noted for one of them must not be
        // looked up.
        if (client)
            client->InsertedKey.clear();
        // Passed on as the plain Exception type with the same text, whatever type the failing step
        // raised.
        throw Exception(e.what());
    }
    return false;
}

// ---- account ---------------------------------------------------------------------------------

TValidateAccountResult TFDProvider::DoValidateAccount() {
    // Asks the account service and keeps its answer in LastValidateAccountData. A failed request
    // is not raised; its reason is put in ErrorString. Without a connection the result comes back
    // as it was constructed.
    TValidateAccountResult result;
    if (!Connection())
        return result;
    const TKvelConnection &c = *Connection();
    const std::string service = c.GetServiceUrl();
    // When validation is switched off, or the service address does not begin with "http", no
    // request is sent and the fixed values below are returned as a success.
    if (c.ignoreValidateAccount() || !service.starts_with("http")) {
        result.Success = true;
        result.Ok = true;
        result.UserId = 999;
        result.AccessLevel = 10000000;
        KeepLastValidation();
        return result;
    }
    // Set before the request, so one that fails comes back with user -1 beside the error text.
    result.UserId = -1;
    result.AccessLevel = 10000000;
    try {
        std::string url = service;
        // The address is known to begin with "http" here, so it is not empty and back() is valid.
        if (url.back() != '/')
            url += '/';
        // Other connection types add no page name and post to the service address itself.
        if (c.ConnectionType() == TConnectionType::ctHTTP || c.ConnectionType() == TConnectionType::ctFireDac)
            url += "ValidateAccount";
        else if (c.ConnectionType() == TConnectionType::ctHTTP_PHP)
            url += "validate_account.php";
        // Percent-encoded so that no value can add fields of its own to the request.
        url += "?companyId=" + PercentEncode(c.CompanyID()) + "&username=" + PercentEncode(c.userName()) +
               "&password=" + PercentEncode(c.password()) + "&agent=" + PercentEncode(c.Agent()) +
               "&version=" + PercentEncode(c.appVersion()) + "&instUid=xxxx&nostat=true";
        THttpRequest request;
        request.Method = "POST";
        request.Url = EncodeUrlQueryForWire(url);
        request.Headers = {{"Content-Type", "application/x-www-form-urlencoded; charset=utf-8"}};
        request.ReadTimeoutMs = c.ReadTimeout();
        // Connecting gets five seconds of its own, whatever read timeout the connection has, so an
        // unreachable service is noticed early.
        request.ConnectionTimeoutMs = 5000;
        request.MaxAnswerBytes = settings::HttpMaxShortAnswerBytes;
        const THTTPResponse response = THttpClient::Execute(request);
        // The HTTP client names a refused request by the status line it received.
        if (response.StatusCode < 200 || response.StatusCode > 299)
            throw Exception(!response.StatusLine.empty() ? response.StatusLine
                                                         : "HTTP/1.1 " + std::to_string(response.StatusCode) + " " +
                                                               HttpReasonPhrase(response.StatusCode));
        ReadValidateAccountAnswer(response.Content, result);
    } catch (const std::exception &e) {
        result.ErrorString = e.what();
    }
    // Stored after a failure as well, so that an earlier success does not remain on record as the
    // latest answer.
    LastValidateAccountData = result;
    return result;
}

// Reads the aliases over a connection of its own to the database the connection string names, so
// the provider's connection and caches are not touched. User and password are the fourth and fifth
// part of that string. The two filters add up: with both set, a row has to pass each of them.
std::vector<TAliasProperty> TFDProvider::ValidAliasArray(bool SoloAttivi, bool SoloAbilitatiFE) {
    const TNativeConnectionParameters P = ConnStr2ConnParam(connection().ConnectionString());
    std::unique_ptr<TFDConnection> login = createFDConn(P.DB_FName, P.ServerAddress, P.DB_User, P.DB_Pwd, P.Port, true);
    std::string qu = kAliasQuery;
    if (SoloAttivi)
        qu += " and ((U.ATTIVO = 'S') AND (DI.AGGIORNAMENTO_AUTOMATICO = 'S')) ";
    if (SoloAbilitatiFE)
        qu += " and (U.FE_ENABLED = 'S') ";
    std::unique_ptr<TClientDataSet> rows;
    {
        FbTransaction tra(login->Attachment());
        rows = readAll(tra, qu);
        tra.Commit();
    }
    // Closing before the loop is possible because rows holds its own copy of the result.
    login->Close();
    auto text = [&](const char *name) { return rows->FieldByName(name).AsString(); };
    // Only an exact "S" counts as true; "s", "N" and an empty value are false. Like text above, it
    // reads the row the loop currently stands on.
    auto flag = [&](const char *name) { return rows->FieldByName(name).AsString() == "S"; };
    std::vector<TAliasProperty> out;
    for (rows->First(); !rows->Eof(); rows->Next()) {
        TAliasProperty a;
        a.pk_id_db_info = rows->FieldByName("PK_DB_INFO").AsLargeInt();
        a.pk_user = rows->FieldByName("PK_USER").AsLargeInt();
        a.ragione_sociale = text("RAGIONE_SOCIALE");
        a.alias = text("ALIAS");
        a.web_alias = text("WEB_ALIAS");
        a.Utente_Attivo = flag("UTENTE_ATTIVO");
        a.User_Home = text("USER_HOME");
        a.Data_Creazione = rows->FieldByName("DATA_CREAZIONE").AsDateTime();
        a.ConnectionUrl = text("connection_url");
        a.AggiornamentoAuto = flag("AGGIORNAMENTO_AUTOMATICO");
        a.fb_user = text("fb_user");
        a.FB_PW = text("FB_PW");
        a.ABBONAMENTO_CENSITO = flag("ABBONAMENTO_CENSITO");
        a.ACCOUNT_DI_TEST = flag("ACCOUNT_DI_TEST");
        a.MAIL = text("MAIL");
        out.push_back(std::move(a));
    }
    return out;
}

TStringList TFDProvider::ValidAliasList(bool SoloAttivi, bool SoloAbilitatiFE) {
    TStringList out;
    // Keeps the order of ValidAliasArray and any duplicate names in it.
    for (const TAliasProperty &a : ValidAliasArray(SoloAttivi, SoloAbilitatiFE))
        out.push_back(a.alias);
    return out;
}

// Gives the type name for a field type, and "nd" for one that is not listed. Several types share a
// name, for instance ftDate and ftTime are both "datetime", so the field type cannot be recovered
// from the result.
std::string TFDProvider::dataTypeToXMLDataPacketType(TFieldType ft) {
    switch (ft) {
    case TFieldType::ftString:
    case TFieldType::ftGuid:
        return "string";
    case TFieldType::ftSmallint:
    case TFieldType::ftWord:
    case TFieldType::ftBoolean:
        return "i2";
    case TFieldType::ftInteger:
    case TFieldType::ftBCD:
    case TFieldType::ftFMTBcd:
    case TFieldType::ftByte:
        return "i4";
    case TFieldType::ftLargeint:
    case TFieldType::ftLongWord:
        return "i8";
    case TFieldType::ftFloat:
    case TFieldType::ftCurrency:
    case TFieldType::ftExtended:
    case TFieldType::ftSingle:
        return "r8";
    case TFieldType::ftDate:
    case TFieldType::ftTime:
    case TFieldType::ftDateTime:
    case TFieldType::ftTimeStamp:
        return "datetime";
    case TFieldType::ftBlob:
    case TFieldType::ftMemo:
    case TFieldType::ftWideMemo:
        return "bin.hex";
    case TFieldType::ftDataSet:
        return "nested";
    default:
        return "nd";
    }
}

} // namespace qn
