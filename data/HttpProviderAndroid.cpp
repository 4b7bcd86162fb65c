/*
 * Sends queries, statements, account checks and table updates to a data service as POST requests,
 * and turns the text of the answers into datasets, flags or exceptions. A request usually takes
 * its address from commandUrl and its body from formBody, then leaves through the virtual post, so
 * a derived class can change the transport without touching the callers. DoOpenQuAsCs goes through
 * fetchInto, which tries twice at most and passes the answer to loadAnswer. Credentials and
 * service type are read from the connection at each call. DoBuildConnection must have run before
 * queries and statements, because requireOpen refuses them otherwise; DoClose undoes it.
 */
#include "data/HttpProviderAndroid.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "cloud/uProviderHTTP.h"
#include "data/AnswerText.h"
#include "data/IBOCDS.h"
#include "platform/data/DataPacket.h"
#include "platform/files/FileIO.h"
#include "platform/net/PercentEncoding.h"
#include "platform/text/Text.h"

namespace qn {

namespace {

using Clock = std::chrono::steady_clock;

// Budget of 10 ms pauses for one operation: 5001 of them make a wait of at least 50,010 ms, about
// 50 seconds, before the request goes ahead anyway.
constexpr int kWorkingPauses = 5001;

double msSince(Clock::time_point start, Clock::time_point end) {
    return std::chrono::duration<double, std::milli>(end - start).count();
}

// The length test comes first, so a text shorter than the prefix, an empty answer included, never
// matches.
bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && SameText(text.substr(0, prefix.size()), prefix);
}

// A table name as the service reads it: a plain identifier (dollar signs included, as in the
// system tables) travels as it is, anything else percent-encoded so that it cannot split the form.
std::string tableNameValue(const std::string &name) {
    // The ranges are spelled out so that the result does not depend on the locale. "RDB$DATABASE"
    // passes unchanged, while "MY TABLE" fails on the blank and is encoded as a whole. An empty
    // name counts as plain and stays empty.
    const bool plain = std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '$';
    });
    return plain ? name : PercentEncode(name);
}

// A value of a standard form as an HTTP client writes it: letters, digits and "*-._" as they
// are, a blank as "+", every other byte as %XX.
std::string formEncode(std::string_view value) {
    static const char *hex = "0123456789ABCDEF";
    std::string out;
    for (const char ch : value) {
        // Without the cast, a byte above 127 could be negative where char is signed, and the shift
        // below would index before the start of the digit table. Byte 0xE8 gives 14 and 8, hence
        // "%E8".
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
            c == '.' || c == '_') {
            out += ch;
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

} // namespace

// Hides the base class's static method of the same name. The "=" is replaced after the base
// encoding, so that the base never sees the "%" of the inserted "%3D".
std::string THttpProviderAndroid::EncodeStringToUrl(const std::string &Qu) {
    return ReplaceAll(TProviderHttp::EncodeStringToUrl(Qu), "=", "%3D");
}

// Turns a missing connection into an exception, so the callers can use the reference without a
// null test. The reference is not const even though the method is, which lets logTiming write to
// the connection's log.
TKvelConnection &THttpProviderAndroid::connection() const {
    if (!Connection())
        throw Exception("Connessione non associata");
    return *Connection();
}

// With "base" or "base/" as the connection string the result is the same "base/QuExecute". Every
// type other than ctHTTP_PHP gets the servlet name. An empty string would give "/QuExecute";
// requireOpen stops that case for the methods that call it first.
std::string THttpProviderAndroid::commandUrl(const char *servletCommand, const char *phpCommand) const {
    const TKvelConnection &c = connection();
    std::string url = c.ConnectionString();
    if (url.empty() || url.back() != '/')
        url += '/';
    return url + (c.ConnectionType() == TConnectionType::ctHTTP_PHP ? phpCommand : servletCommand);
}

// The values leave here already encoded and formBody adds no encoding of its own, so encoding them
// again there would change what the service receives.
std::vector<std::pair<std::string, std::string>> THttpProviderAndroid::credentialFields() const {
    const TKvelConnection &c = connection();
    // Percent-encoded so that no character of them can split the form.
    return {{"username", PercentEncode(c.userName())},
            {"password", PercentEncode(c.password())},
            {"companyid", PercentEncode(c.CompanyID())}};
}

// Appends keys and values as they are, so callers must encode them beforehand. One field
// username=u gives "id=2\n&username=u\n" for a servlet and "id=2&username=u" for PHP: the "&" is
// present in both forms, only the line feeds differ.
std::string THttpProviderAndroid::formBody(const std::vector<std::pair<std::string, std::string>> &fields,
                                           bool framedLines) const {
    const bool php = connection().ConnectionType() == TConnectionType::ctHTTP_PHP;
    std::string body = framedLines && !php ? "id=2\n" : "id=2";
    for (const auto &[key, value] : fields) {
        body += "&" + key + "=" + value;
        if (framedLines && !php)
            body += '\n';
    }
    return body;
}

// The status code is not examined here, so callers judge the answer by its content. An override
// may throw on a refused status instead, and callers have to cope with both.
THTTPResponse THttpProviderAndroid::post(const std::string &url, const std::string &body,
                                         std::int32_t connectionTimeout, std::int64_t maxAnswerBytes) {
    return THttpClient::Execute(formRequest(url, body, connectionTimeout, maxAnswerBytes));
}

THttpRequest THttpProviderAndroid::formRequest(const std::string &url, const std::string &body,
                                               std::int32_t connectionTimeout, std::int64_t maxAnswerBytes) const {
    THttpRequest request;
    request.Method = "POST";
    request.Url = EncodeUrlQueryForWire(url);
    request.Headers = {{"Content-Type", "application/x-www-form-urlencoded"}, {"Accept-Charset", "utf-8"}};
    request.Body = body;
    // The read time-out comes from the connection for every request, while the connection time-out
    // is chosen by the caller.
    request.ReadTimeoutMs = connection().ReadTimeout();
    request.ConnectionTimeoutMs = connectionTimeout;
    // Null before DoBuildConnection has run and again after DoClose, as for an account check made
    // on a provider that is not built.
    request.Connections = FConnections;
    request.MaxAnswerBytes = maxAnswerBytes;
    return request;
}

// The count is taken by reference so that several waits of one operation draw on the same budget.
// Once it reaches zero the method returns even if the flag is still set, so returning does not
// prove that the transfer has ended.
void THttpProviderAndroid::waitWhileWorking(int &pausesLeft) const {
    while (FHttpOnWorking && pausesLeft > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        --pausesLeft;
    }
}

// Through the connection a provider is always built and open: the connection opens before it
// forwards. Called directly in another state, the provider refuses instead of asking the
// connection to open, which would release this very provider.
void THttpProviderAndroid::requireOpen() const {
    const TKvelConnection &c = connection();
    if (c.ConnectionString().empty())
        throw Exception("Connessione non definita");
    // Connected alone is not enough: it describes the connection, whereas FClientBuilt tells
    // whether this particular provider has been built and not closed since.
    if (!c.Connected() || !FClientBuilt)
        throw Exception("Connessione a dudiVozad non riuscita");
}

void THttpProviderAndroid::logTiming(double requestMs, double totalMs, std::size_t bytes) const {
    TKvelConnection &c = connection();
    if (!c.debug())
        return;
    c.writelog("Tempo intercorso per ricezione dati in ms : " + std::to_string(static_cast<long long>(requestMs)) +
               "\n\rTempo intercorso complessivo : " + std::to_string(static_cast<long long>(totalMs)) +
               "\n\rDimensione del pacchetto ricevuto : " + std::to_string(bytes) + "\n\r");
}

// Never lets a standard exception out: the text goes into ErrorString, and the user id -1 and
// access level 10000000 set first remain unless the answer reader has replaced them. The address
// is built inside the try, so a missing connection is reported the same way. All data travels in
// the query string and the body is empty.
TValidateAccountResult THttpProviderAndroid::DoValidateAccount() {
    TValidateAccountResult result;
    result.UserId = -1;
    result.AccessLevel = 10000000;
    try {
        const TKvelConnection &c = connection();
        const std::string url = commandUrl("ValidateAccount", "validate_account.php") +
                                "?companyId=" + PercentEncode(c.CompanyID()) +
                                "&username=" + PercentEncode(c.userName()) +
                                "&password=" + PercentEncode(c.password()) + "&agent=" + PercentEncode(c.Agent()) +
                                "&version=" + PercentEncode(c.appVersion()) + "&instUid=xxxx&nostat=true";
        // The one answer read by the character set it names.
        const std::string answer =
            AnswerText(post(url, "", shortConnectionTimeout(), settings::HttpMaxShortAnswerBytes));
        ReadValidateAccountAnswer(answer, result);
    } catch (const std::exception &e) {
        result.ErrorString = e.what();
    }
    // Stored after failures as well as successes, so it reflects the latest attempt rather than
    // the latest valid account.
    LastValidateAccountData = result;
    return result;
}

// The arguments are ignored; the values come from the connection. A failed validation returns
// false but leaves FClientBuilt set.
bool THttpProviderAndroid::DoBuildConnection(const std::string &, const std::string &, const std::string &,
                                             const std::string &, std::int32_t) {
    // A repeated call keeps the existing connections and the working flag. Only the first call, or
    // the first one after DoClose, starts afresh.
    if (!FClientBuilt) {
        FClientBuilt = true;
        FHttpOnWorking = false;
        FConnections = std::make_shared<THttpConnections>();
    }
    try {
        TKvelConnection &c = connection();
        // Succeeds without contacting the service, so the user id, access level and last errors
        // keep their previous values.
        if (c.ignoreValidateAccount())
            return true;
        const TValidateAccountResult v = DoValidateAccount();
        c.setUserId(v.UserId);
        c.setAccessLevel(v.AccessLevel);
        SetLastQueryError(v.ErrorString);
        c.setLastError(v.ErrorString);
        return v.Ok;
    } catch (const std::exception &) {
        return false;
    }
}

// The step markers are a protocol with the overrides of reachStep, not just a trace: an override
// may reset its waiting budget at "1", wait at "3" and "5", and keep the answer given with "7".
// Moving or dropping a marker changes when such a class waits and what its failure text says.
void THttpProviderAndroid::fetchInto(const std::string &Qu, const TStringList *Params,
                                     const std::function<void(const std::string &)> &load) {
    reachStep("1");
    // Declared outside the try because the failure text needs it. It is empty if building the
    // address fails, holds the statement with its parameters set after that, and the encoded
    // statement from step "3" on.
    std::string S;
    try {
        const std::string url = commandUrl("QuGetDPFromQuery", "qu_get_dp_from_query.php");
        reachStep("2");
        S = TKvelSQLParser::SetParams(Qu, Params);
        // The table name has to be read before the next line encodes the statement, since the
        // parser expects SQL text.
        const std::string T = TKvelSQLParser::GetSQLTbName(S);
        S = EncodeStringToUrl(S);
        reachStep("3");
        auto fields = credentialFields();
        fields.emplace_back("forcedTableName", tableNameValue(T));
        fields.emplace_back("qu", S);
        const std::string body = formBody(fields, true);
        reachStep("4");
        const std::int32_t timeout = connection().ConnectionTimeout();
        const auto t1 = Clock::now();
        std::string answer;
        try {
            answer = post(url, body, timeout).Content;
        } catch (const std::exception &) {
            // The first attempt may meet a service that is waking up: the retry below decides.
        }
        reachStep("5");
        // Taken before any retry, so the logged reception time covers the first attempt only,
        // while the total also includes the 500 ms pause, the second request and the loading.
        const auto t2 = Clock::now();
        // An exception in the first attempt leaves the answer empty, so this one test covers both
        // a failed transfer and an empty body. A second exception is not swallowed and reaches the
        // outer catch. An answer with text in it, even an error, is never asked for again.
        if (answer.empty()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            answer = post(url, body, timeout).Content;
            reachStep("5");
        }
        if (answer.empty())
            throw Exception("Errore nella trasmissione dati sulla query : " + S);
        reachStep("6");
        // Tested before the search for a packet, so that an error reported by the service is
        // raised as such and not as missing data.
        if (answer.starts_with("###ERRORE###"))
            throw Exception("Errore nella trasmissione dati sulla query : " + S + " --> " + answer);
        if (answer.find("<DATAPACKET") == std::string::npos)
            throw Exception("Errore nella trasmissione dati sulla query [" + Qu +
                            "], nessun dato ritornato dal server : " + S + " --> " + answer);
        reachStep("7", answer);
        // Runs inside the try, so an answer that cannot be read as a packet is wrapped and
        // recorded like a transfer failure.
        load(answer);
        reachStep("8");
        logTiming(msSince(t1, t2), msSince(t1, Clock::now()), answer.size());
        reachStep("9");
    } catch (const std::exception &e) {
        // The same text is recorded and raised, so the last error and the exception agree. The
        // text is virtual so that a derived class can add its step.
        const std::string message = queryFailureText(e.what(), S);
        SetLastQueryError(message);
        throw Exception(message);
    }
}

std::string THttpProviderAndroid::queryFailureText(const std::string &message, const std::string &S) const {
    return "Errore \"HTTPProvider\" : " + message + " query: " + S;
}

// Answers the target itself. Overrides may answer another dataset, so callers must use the
// returned pointer and not assume that the target was filled.
TIBOCds *THttpProviderAndroid::loadAnswer(TIBOCds &target, const std::string &answer) {
    target.SetData(ReadDataPacket(answer));
    return &target;
}

TIBOCds *THttpProviderAndroid::DoOpenQuAsCs(const std::string &Qu, const std::string &IndexFieldNames, TIBOCds *cs,
                                            bool, TComponent *Owner, const TStringList *Params) {
    requireOpen();
    // Owns the dataset created when the caller passes none, so that it is freed if fetching or
    // loading throws.
    std::unique_ptr<TIBOCds> made;
    TIBOCds &target = EmptyQueryTarget(cs, Owner, made);
    TIBOCds *loaded = &target;
    fetchInto(Qu, Params, [&](const std::string &answer) { loaded = loadAnswer(target, answer); });
    // Set after loading, and on the dataset that really holds the data, which need not be the
    // target.
    loaded->SetIndexFieldNames(IndexFieldNames);
    // A replacement dataset goes to the caller, who then owns it. A dataset made here is freed on
    // return, and one passed in as cs stays with its owner.
    if (loaded != &target)
        return loaded;
    return cs ? cs : made.release();
}

std::unique_ptr<TDataSet> THttpProviderAndroid::DoOpenQu(const std::string &Qu, bool RequestLive, const std::string &,
                                                         TComponent *Owner, const TStringList *Params,
                                                         const std::string &cacheFileName,
                                                         const std::string &masterSource) {
    return OpenClientDataSet(Qu, RequestLive, Owner, Params, cacheFileName, masterSource);
}

// Reads the first column of the first record as the count, so the query itself must select the
// count. No record or no field gives 0.
std::int32_t THttpProviderAndroid::DoQuRecCount(const std::string &Qu) {
    const auto dataSet = OpenForReading(Qu);
    return dataSet->HasCurrentRecord() && dataSet->FieldCount() > 0 ? dataSet->Fields(0).AsInteger() : 0;
}

// The dataset is a temporary that ends with this statement, so the text has to be returned by
// value.
std::string THttpProviderAndroid::DoQuReadFirstField(const std::string &Qu, const std::string &FieldName) {
    return FirstFieldText(*OpenForReading(Qu), FieldName);
}

std::vector<TFieldNameValue> THttpProviderAndroid::DoQuReadFirstRecord(const std::string &Qu) {
    return FirstRecordTexts(*OpenForReading(Qu));
}

// An unopened connection, or a failure while encoding or building the address, throws whatever
// SollevaEccezione says; later failures go to ExecQuFailed together with that flag. The statement
// is posted once, without the retry that queries have, since a repeat could execute it twice.
bool THttpProviderAndroid::DoExecQu(const std::string &Qu, bool SollevaEccezione) {
    requireOpen();
    const std::string S = EncodeStringToUrl(Qu);
    const std::string url = commandUrl("QuExecute", "qu_execute.php");
    try {
        auto fields = credentialFields();
        fields.emplace_back("qu", S);
        int pauses = kWorkingPauses;
        waitWhileWorking(pauses);
        const std::string answer = post(url, formBody(fields, true), shortConnectionTimeout()).Content;
        // Only a leading "NOK" is a refusal here. Any other answer, an empty one included, returns
        // true.
        if (startsWithNoCase(answer, "NOK"))
            throw Exception(answer);
        return true;
    } catch (const std::exception &e) {
        return ExecQuFailed(e, SollevaEccezione);
    }
}

// Sends the changes as a packet together with the position of the key field in SourceDS. The key
// checks come before the try, so their exceptions are not wrapped with the table name prefix and
// leave the last error empty.
bool THttpProviderAndroid::DoApplyDeltaUpdates(const std::string &TableName, TDataSet *ClientCS, TDataSet *DeltaDS,
                                               TDataSet *SourceDS) {
    SetLastQueryError("");
    const std::string D = DeltaDS ? DataSetPacketText(*DeltaDS) : std::string();
    int keyCount = 0;
    // The -1 is never sent: one key sets the index in the loop, no key needs a forced field, and
    // several keys throw. With fields ID and NAME and only ID flagged as key, K is 0.
    int K = -1;
    for (int i = 0; SourceDS && i < SourceDS->FieldCount(); ++i)
        if (SourceDS->Fields(i).ProviderFlags & pfInKey) {
            ++keyCount;
            K = i;
        }
    if (keyCount > 1)
        throw Exception("Il metodo remoto di aggiornamento non gestisce ancora tabelle con più chiavi per tabella");
    // A null SourceDS also ends here with no keys and no forced field, and therefore throws. The
    // forced name comes from the client dataset, but its index is taken in SourceDS, as it is for
    // a flagged key.
    if (keyCount == 0) {
        const auto *client = dynamic_cast<const TIBOCds *>(ClientCS);
        const TField *forced = client && SourceDS && !client->ForcedKeyFieldName.empty()
                                   ? SourceDS->FindField(client->ForcedKeyFieldName)
                                   : nullptr;
        if (!forced)
            throw Exception("Il metodo remoto necessita che vi sia almeno una chiave primaria sulla tabella [" +
                            TableName + "]");
        K = forced->Index();
    }
    TKvelConnection &c = connection();
    // Decides whether the packet text goes out as it is or URL-encoded. The search in the
    // connection string is case-sensitive, and PHP connections always get the encoded form.
    const bool verbatim =
        c.ConnectionType() == TConnectionType::ctHTTP && c.ConnectionString().find("dudivozad") != std::string::npos;
    auto fields = credentialFields();
    fields.emplace_back("DestinationTable", tableNameValue(TableName));
    fields.emplace_back("KeyIndex", std::to_string(K));
    fields.emplace_back("newProtocol", "yes");
    fields.emplace_back("DeltaXml", verbatim ? D : EncodeStringToUrl(D));
    try {
        std::string answer;
        // A failed transfer is rewritten as a "NOK:" answer, so it takes the same path as a
        // refusal by the service and ends with the same wrapped message.
        try {
            answer = post(commandUrl("QuUpdateFromDP", "qu_update_from_dp.php"), formBody(fields, true),
                          c.ConnectionTimeout())
                         .Content;
        } catch (const std::exception &e) {
            SetLastQueryError(e.what());
            answer = std::string("NOK:") + e.what();
        }
        if (startsWithNoCase(answer, "NOK"))
            throw Exception("Il server non è riuscito ad aggiornare i dati ed ha risposto : " + answer);
        // Only "OK" says the service applied the changes; with any other answer the change
        // log stays, so that nothing the database lacks is taken for saved.
        if (!startsWithNoCase(answer, "OK")) {
            // Keeps the rejected changes for diagnosis, in debug mode and with a cache path only.
            // The earlier text in D is written, not the current state of the dataset.
            if (c.debug() && DeltaDS && !c.cachepath().empty()) {
                try {
                    WriteFileAtomic((std::filesystem::path(c.cachepath()) / "delta_error.xml").string(), D);
                } catch (const std::exception &) {
                    // The failure below is what the caller needs.
                }
            }
            throw Exception("On applyUpdate (servlet return):" + answer);
        }
        // Reached only after "OK", since merging drops the record of pending changes. A null or
        // different kind of dataset is skipped by the cast.
        if (auto *client = dynamic_cast<TClientDataSet *>(ClientCS))
            client->MergeChangeLog();
        return true;
    } catch (const std::exception &e) {
        const std::string message = "Errore di update sulla tabella \"" + TableName + "\": " + e.what();
        SetLastQueryError(message);
        throw Exception(message);
    }
}

// Answers the raw bytes received, without unpacking them. An exception in the first request ends
// the call; only an empty answer leads to the retry.
TMemoryStreamRef THttpProviderAndroid::DoGetQuAsZip(const std::string &Qu) {
    requireOpen();
    // The PHP service has no settled form of this request.
    if (connection().ConnectionType() == TConnectionType::ctHTTP_PHP)
        throw Exception("The compressed query is offered by the servlet service only");
    const std::string url = commandUrl("QuGetDPFromQuery", "qu_get_dp_from_query.php");
    auto result = std::make_shared<TMemoryStream>();
    try {
        const std::string prepared = TKvelSQLParser::SetParams(Qu);
        const std::string T = TKvelSQLParser::GetSQLTbName(prepared);
        const std::string S = EncodeStringToUrl(prepared);
        std::vector<std::pair<std::string, std::string>> fields = credentialFields();
        fields.emplace_back("compress", "S");
        fields.emplace_back("forcedTableName", tableNameValue(T));
        fields.emplace_back("qu", S);
        // Built by hand because the lines differ from those of formBody: they have no leading "&",
        // as in "id=2\nusername=u\n".
        std::string body = "id=2\n";
        for (const auto &[key, value] : fields)
            body += key + "=" + value + "\n";
        // The retry's standard form encodes every value once more, the statement's escapes too.
        const TKvelConnection &c = connection();
        // Credentials and table name are raw here, since formEncode encodes them later, but S is
        // already encoded. An "=" of the statement is "%3D" in S and leaves as "%253D".
        const std::vector<std::pair<std::string, std::string>> plainFields = {
            {"username", c.userName()}, {"password", c.password()}, {"companyid", c.CompanyID()},
            {"compress", "S"},          {"forcedTableName", T},     {"qu", S}};
        const auto t1 = Clock::now();
        int pauses = kWorkingPauses;
        waitWhileWorking(pauses);
        result->bytes() = post(url, body, shortConnectionTimeout()).Content;
        // Shares the budget of the wait above: if that one used 5000 pauses, a single one is left
        // here.
        waitWhileWorking(pauses);
        const auto t2 = Clock::now();
        if (result->bytes().empty()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            std::string form = "id=2";
            for (const auto &[key, value] : plainFields)
                form += "&" + formEncode(key) + "=" + formEncode(value);
            result->bytes() = post(url, form, shortConnectionTimeout()).Content;
        }
        if (result->bytes().empty())
            throw Exception("Errore nella trasmissione dati sulla query : " + S);
        logTiming(msSince(t1, t2), msSince(t1, Clock::now()), result->size());
    } catch (const std::exception &e) {
        const std::string message = std::string("Errore \"HTTPProvider\" : ") + e.what();
        SetLastQueryError(message);
        throw Exception(message);
    }
    // Rewound so that the caller reads from the first byte.
    result->position = 0;
    return result;
}

std::string THttpProviderAndroid::sendBlockChainHash(const std::string &Hash256) {
    TKvelConnection &c = connection();
    if (!c.Connected()) {
        // The connection is opened for the digest, which replaces this provider: the digest
        // goes out through the new one, and nothing of this one is touched after opening.
        const std::string digest = Hash256;
        c.Open();
        // The pointer is fetched again because opening replaced the provider. The cast gives null
        // when the new one is of another kind, and the test of Connected makes the nested call
        // take the direct path instead of opening again.
        auto *fresh = dynamic_cast<THttpProviderAndroid *>(c.Provider());
        if (!fresh || !c.Connected())
            throw Exception("Connessione a dudiVozad non riuscita");
        return fresh->sendBlockChainHash(digest);
    }
    // Everything travels in the query string with an empty body, each value encoded so that it
    // cannot end its parameter early.
    const std::string url = c.ConnectionString() + "/PostEWHash?username=" + PercentEncode(c.userName()) +
                            "&password=" + PercentEncode(c.password()) + "&companyId=" + PercentEncode(c.CompanyID()) +
                            "&hash=" + PercentEncode(Hash256);
    return post(url, "", shortConnectionTimeout()).Content;
}

} // namespace qn
