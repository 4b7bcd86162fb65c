/*
 * Runs TKvelConnection against scripted providers and checks what it asks of them, what it answers
 * and what it logs. FakeFactory gives the connection providers that share one ProviderScript: a
 * test sets answers and failures on the script, calls the connection, then reads the recorded
 * calls back in order. Constructing a connection already makes a provider, so the recording starts
 * with one "made" entry that the tests have to allow for. Forwarded operations open the connection
 * on demand, count their statement, and log it when both debug and a log file are set. Further
 * tests cover addresses, cache folders, attachments, metadata statements and a second connection
 * used as a cache.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>

#include "core/qnSettings.h"
#include "data/kvelConnection.h"
#include "platform/text/DateUtils.h"
#include "platform/Exceptions.h"
#include "platform/files/FileIO.h"
#include "platform/data/MemDataSet.h"
#include "tests/core/TempFolder.h"
#include "tests/data/FailureText.h"
#include "tests/data/FakeProvider.h"

namespace qn {
namespace {

using test::FakeFactory;
using test::ProviderScript;
using test::TempFolder;

const char *const kIBOText =
    "La connessione IBO diretta per firebird non  stata ancora implementata in questa libreria";

using test::failureOf;

class KvelConnection : public ::testing::Test {
  protected:
    // Declared before conn, whose initialiser hands it to the factory. The test and the providers
    // share the one object, so it can still be read after a provider has been released.
    std::shared_ptr<ProviderScript> script = std::make_shared<ProviderScript>();
    TKvelConnection conn{nullptr, FakeFactory(script)};

    // These four values come back, joined by bars, in the recorded "build" call.
    void credentials() {
        conn.SetConnectionString("https://node.example/");
        conn.SetuserName("u");
        conn.Setpassword("secret");
        conn.SetCompanyID("C1");
    }
    // Copies the calls from that index on. The index must not exceed the number of recorded calls,
    // or the range is invalid. Passing 1 skips the provider made by the constructor.
    std::vector<std::string> callsSince(std::size_t from) const {
        return {script->calls.begin() + static_cast<std::ptrdiff_t>(from), script->calls.end()};
    }
};

TEST_F(KvelConnection, NewConnectionHasItsDefaults) {
    EXPECT_EQ(conn.ConnectionType(), TConnectionType::ctHTTP);
    ASSERT_NE(conn.Provider(), nullptr);
    EXPECT_EQ(conn.Provider()->Connection(), &conn);
    EXPECT_EQ(script->made, 1);
    EXPECT_FALSE(conn.Connected());
    EXPECT_EQ(conn.UserId(), -1);
    // One million on a new connection. Close sets ten million, one digit more, so the two numbers
    // are not interchangeable.
    EXPECT_EQ(conn.AccessLevel(), 1000000);
    EXPECT_EQ(conn.ReadTimeout(), 30000);
    EXPECT_EQ(conn.ConnectionTimeout(), 3000);
    EXPECT_EQ(conn.QueryEseguite(), 0);
    EXPECT_TRUE(conn.cachepath().ends_with("/dscache/"));
    EXPECT_FALSE(std::filesystem::path(conn.cachepath()).is_relative());
    EXPECT_EQ(conn.ServiceURL(), "");
    EXPECT_EQ(conn.DBCacheKind(), TDBCacheKind::cdkDisableDBCache);
    EXPECT_EQ(conn.querylogfile(), "");
    EXPECT_EQ(conn.cacheDBConnection(), nullptr);
    EXPECT_FALSE(conn.debug());
    EXPECT_FALSE(conn.ignoreValidateAccount());
}

TEST_F(KvelConnection, SmallAccessorsAnswerTheirFixedValues) {
    conn.SetCompanyID("C1");
    EXPECT_EQ(conn.getCompanyID(), "");
    EXPECT_EQ(conn.PrivilegiUtente(nullptr), 4);
    EXPECT_EQ(conn.ServiceURL(), "");
    // With no service address set, ServiceURL falls back to the connection string, whatever its
    // form.
    conn.SetConnectionString("server:/db.fdb");
    EXPECT_EQ(conn.ServiceURL(), "server:/db.fdb");
}

TEST_F(KvelConnection, OpenBuildsAFreshProviderAfterValidatingTheAccount) {
    credentials();
    script->validation.UserId = 42;
    conn.Open();
    EXPECT_TRUE(conn.Connected());
    EXPECT_EQ(script->made, 2);
    EXPECT_EQ(script->released, 1);
    // Open drops the constructor's provider, makes a new one, validates the account and then
    // builds. The last part of the build call, 30000, matches the default read timeout.
    EXPECT_EQ(callsSince(1), (std::vector<std::string>{"close", "made 0", "validate",
                                                       "build https://node.example/|u|secret|C1|30000"}));
    EXPECT_EQ(conn.LastValidateAccountData().UserId, 42);
    // The validation reported user 42, yet the connection's own id stays at -1: Open stores the
    // result without copying the id from it.
    EXPECT_EQ(conn.UserId(), -1) << "only the provider reports the user";
}

TEST_F(KvelConnection, OpenSkipsTheValidationWhenAskedTo) {
    conn.SetignoreValidateAccount(true);
    conn.Open();
    // One call fewer than in a validated open: close, made, build. Index 2 is therefore the build,
    // where "validate" would otherwise stand.
    EXPECT_EQ(callsSince(1).size(), 3u);
    EXPECT_EQ(callsSince(1)[2].substr(0, 6), "build ");
}

TEST_F(KvelConnection, CloseKeepsTheProvidersLastErrorAndRaisesTheAccessLevel) {
    script->lastError = "the last error";
    conn.Open();
    // Set to values other than the defaults, so that the reset done by Close can be seen.
    conn.setUserId(7);
    conn.setAccessLevel(3);
    // The provider's own close step fails here, and Close must still finish: the provider is
    // released and the connection ends up closed.
    script->closeFails = true;
    conn.Close();
    EXPECT_FALSE(conn.Connected());
    EXPECT_EQ(conn.Provider(), nullptr);
    EXPECT_EQ(conn.UserId(), -1);
    EXPECT_EQ(conn.AccessLevel(), 10000000);
    // The provider is gone by now, so Close has to take its last error over before releasing it.
    EXPECT_EQ(conn.lastQueryError(), "the last error");
    EXPECT_EQ(script->released, script->made);

    // A second Close finds no provider. It must neither fail nor overwrite the error text kept by
    // the first.
    conn.Close();
    EXPECT_EQ(conn.AccessLevel(), 10000000);
    EXPECT_EQ(conn.lastQueryError(), "the last error");
}

// The two failure texts are what the scripted build and validate steps raise. A false buildResult
// is the other way to fail: the build reports no success but raises nothing. The expected text is
// the whole message, compared exactly.
struct OpenFailureCase {
    TConnectionType type;
    std::string buildFailure;
    std::string validateFailure;
    bool buildResult;
    std::string expected;
};

// Named by its fields, so that a case reads the same in every run (the default printer dumps
// the struct's bytes, heap addresses and padding included).
void PrintTo(const OpenFailureCase &c, std::ostream *out) {
    *out << "{type " << static_cast<int>(c.type) << ", build failure \"" << c.buildFailure << "\", validate failure \""
         << c.validateFailure << "\", build " << (c.buildResult ? "true" : "false") << "}";
}

class OpenFailures : public ::testing::TestWithParam<OpenFailureCase> {};

TEST_P(OpenFailures, NameTheTypeAndTheReason) {
    auto script = std::make_shared<ProviderScript>();
    const auto &c = GetParam();
    script->buildFailure = c.buildFailure;
    script->validateFailure = c.validateFailure;
    script->buildResult = c.buildResult;
    script->lastError = "last";
    TKvelConnection conn(nullptr, FakeFactory(script));
    // Choosing ctIBO raises in the setter itself, but the type is stored all the same. The
    // exception is swallowed here so that Open is the call that reports the problem.
    try {
        conn.SetConnectionType(c.type);
    } catch (const Exception &) {
    }
    EXPECT_EQ(failureOf([&] { conn.Open(); }), c.expected);
    EXPECT_FALSE(conn.Connected());
    // SetConnected(true) must fail with the same message as Open. Running it second also shows
    // that a failed open leaves nothing behind that changes the next attempt.
    EXPECT_EQ(failureOf([&] { conn.SetConnected(true); }), c.expected);
    EXPECT_FALSE(conn.Connected());
}

// The message has two forms. When a step raises, it ends with "per il seguente motivo : " and the
// raised text. When nothing is raised, it asks to check the type and ends with "valida : ", the
// provider's last error and a space. For ctFireDac that gives "valida : last ". The two web types
// quote no last error, though the script holds one, which leaves two spaces at the end.
const std::string kReason = "Impossibile attivare la connessione [";
INSTANTIATE_TEST_SUITE_P(
    Types, OpenFailures,
    ::testing::Values(
        OpenFailureCase{TConnectionType::ctIBO, "", "", true,
                        kReason + "FIREBIRD] con il database per il seguente motivo : " + kIBOText},
        OpenFailureCase{TConnectionType::ctWebSoket, "", "", true,
                        kReason + "TIPO CONNESSIONE NON DEFINITO] con il database, controllare che il tipo di "
                                  "connessione specifica sia valida :  "},
        OpenFailureCase{TConnectionType::ctWebService, "", "", true,
                        kReason + "WIA WEB SERVICES BROCKER] con il database, controllare che il tipo di "
                                  "connessione specifica sia valida :  "},
        OpenFailureCase{TConnectionType::ctFireDac, "", "", false,
                        kReason + "TIPO CONNESSIONE NON DEFINITO] con il database, controllare che il tipo di "
                                  "connessione specifica sia valida : last "},
        OpenFailureCase{TConnectionType::ctHTTP_PHP, "no route", "", true,
                        kReason + "VIA HTTP PHP] con il database per il seguente motivo : no route"},
        OpenFailureCase{TConnectionType::ctHTTP, "", "refused", true,
                        kReason + "VIA HTTP BROCKER] con il database per il seguente motivo : refused"}));

TEST_F(KvelConnection, AFailedValidationDoesNotBuildTheConnection) {
    script->validateFailure = "refused";
    EXPECT_NE(failureOf([&] { conn.Open(); }), "(no failure)");
    // The whole recording is searched, because a build anywhere in it would mean that the
    // connection went on after the refusal.
    for (const auto &call : script->calls)
        EXPECT_NE(call.substr(0, 5), "build");
    EXPECT_NE(conn.Provider(), nullptr) << "the fresh provider stays after a failed open";
}

// The setter stores the new type before it finds that no provider can be made. The failure
// therefore leaves the connection with the type changed and no provider.
TEST_F(KvelConnection, AnIBOTypeIsStoredThoughItHasNoProvider) {
    EXPECT_EQ(failureOf([&] { conn.SetConnectionType(TConnectionType::ctIBO); }), kIBOText);
    EXPECT_EQ(conn.ConnectionType(), TConnectionType::ctIBO);
    EXPECT_EQ(conn.Provider(), nullptr);
    EXPECT_EQ(conn.connectionTypeToString(), "FIREBIRD");
}

// Changing the type replaces the provider but does not open again; the caller has to do that. The
// last call is "made 6", the new provider, with no build after it.
TEST_F(KvelConnection, ChangingTheTypeOfAnOpenConnectionLeavesItClosed) {
    conn.Open();
    conn.SetConnectionType(TConnectionType::ctFireDac);
    EXPECT_FALSE(conn.Connected());
    EXPECT_EQ(script->calls.back(), "made 6");
    const int made = script->made;
    conn.SetConnectionType(TConnectionType::ctFireDac);
    EXPECT_EQ(script->made, made) << "the same type keeps its provider";
}

// The type before matters as much as the string, since some strings change the type and others
// leave it alone.
struct ConnectionStringCase {
    TConnectionType before;
    std::string value;
    std::string stored;
    TConnectionType after;
};

class ConnectionStrings : public ::testing::TestWithParam<ConnectionStringCase> {};

TEST_P(ConnectionStrings, SelectTheNodeAndTheType) {
    TKvelConnection conn(nullptr, FakeFactory(std::make_shared<ProviderScript>()));
    conn.SetConnectionType(GetParam().before);
    conn.SetConnectionString(GetParam().value);
    EXPECT_EQ(conn.ConnectionString(), GetParam().stored);
    EXPECT_EQ(conn.ConnectionType(), GetParam().after);
}

const std::string kNode = settings::DefaultCloudNode;
INSTANTIATE_TEST_SUITE_P(Values, ConnectionStrings,
                         ::testing::Values(ConnectionStringCase{TConnectionType::ctFireDac, "DRAVELUND CLOUD SERVICE",
                                                                kNode, TConnectionType::ctFireDac},
                                           ConnectionStringCase{TConnectionType::ctFireDac, " dravelund cloud service",
                                                                kNode, TConnectionType::ctHTTP},
                                           ConnectionStringCase{TConnectionType::ctFireDac, "HTTPS://x.example/",
                                                                "HTTPS://x.example/", TConnectionType::ctHTTP},
                                           ConnectionStringCase{TConnectionType::ctHTTP_PHP, "http://x.example/",
                                                                "http://x.example/", TConnectionType::ctHTTP_PHP},
                                           ConnectionStringCase{TConnectionType::ctFireDac, " http://x.example/",
                                                                " http://x.example/", TConnectionType::ctFireDac},
                                           ConnectionStringCase{TConnectionType::ctFireDac, "db.host:/data/a.fdb:3050",
                                                                "db.host:/data/a.fdb:3050",
                                                                TConnectionType::ctFireDac}));

// Three sources in turn: the connection string while no service address is set, the login service
// when the alias is given, and then an explicit address, which wins over the connection string.
TEST_F(KvelConnection, ServiceAddressAliasAndFallback) {
    conn.SetConnectionString("https://node.example/");
    EXPECT_EQ(conn.ServiceURL(), "https://node.example/");
    conn.SetServiceURL("DRAVELUND CLOUD SERVICE");
    EXPECT_EQ(conn.ServiceURL(), settings::DefaultLoginService);
    conn.SetServiceURL("https://login.example/dudiVozad");
    EXPECT_EQ(conn.GetServiceUrl(), "https://login.example/dudiVozad");
}

TEST(QueryLog, EntryWritesTheMonthWhereTheMinutesWouldBe) {
    const double when = EncodeDateTime({2024, 3, 7, 14, 25, 9, 0});
    // For 7 March at 14:25:09 the time part reads 03:09, which is the month and then the seconds.
    // The line ends are "\n\r", in that order.
    EXPECT_EQ(QueryLogEntry(when, 1, "select 1"), "[2024/03/07 03:09 --> nr. query 1 ]\n\r\n\rselect 1");
}

TEST_F(KvelConnection, LogHandlerTakesTheEntryWhateverDebugSays) {
    TempFolder dir;
    conn.Setquerylogfile(dir / "q.log");
    std::vector<std::string> entries;
    conn.OnLogMsg = [&](const std::string &text) { entries.push_back(text); };
    conn.writelog("select 2");
    ASSERT_EQ(entries.size(), 1u);
    // The number is 0 because writelog itself counts nothing; the counter moves with the
    // operations. The time stamp varies from run to run, so the end of the entry is what gets
    // compared.
    EXPECT_TRUE(entries[0].ends_with(" --> nr. query 0 ]\n\r\n\rselect 2")) << entries[0];
    // With debug off the file keeps just its header, although the handler received the entry.
    EXPECT_EQ(ReadFileBytes(dir / "q.log"), "******** query log file start ************\n\n");
}

TEST_F(KvelConnection, QueryLogFileGetsEntriesOnlyWithDebugOnAndTheFilePresent) {
    TempFolder dir;
    const std::string log = dir / "q.log";
    conn.Setquerylogfile(log);
    EXPECT_EQ(conn.querylogfile(), log);
    conn.writelog("select 1");
    EXPECT_EQ(ReadFileBytes(log), "******** query log file start ************\n\n") << "debug is off";
    conn.Setdebug(true);
    // ExecQu opens the connection on demand and counts itself before logging, hence query number
    // 1. In the file the entry is followed by a line feed that the handler's text does not have.
    conn.ExecQu("update t set x = 1", true);
    const std::string text = ReadFileBytes(log);
    EXPECT_TRUE(text.ends_with(" --> nr. query 1 ]\n\r\n\rupdate t set x = 1\n")) << text;

    std::filesystem::remove(log);
    conn.writelog("select 3");
    EXPECT_FALSE(FileExists(log)) << "a deleted log is not created again";
}

TEST_F(KvelConnection, QueryLogFileSetterStartsTheFileOrLeavesItUnnamed) {
    TempFolder dir;
    conn.Setquerylogfile("");
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
    const std::string log = dir / "q.log";
    { std::ofstream(log) << "old entries"; }
    // Naming an existing file starts it afresh: the old entries are replaced by the header.
    conn.Setquerylogfile(log);
    EXPECT_EQ(ReadFileBytes(log), "******** query log file start ************\n\n");
    // The folder does not exist, so the header cannot be written. The setter raises and also
    // forgets the log that was named before, instead of going on with it.
    EXPECT_THROW(conn.Setquerylogfile(dir / "missing/q.log"), Exception);
    EXPECT_EQ(conn.querylogfile(), "");
}

// Operations are stricter than a direct writelog, which reaches the handler with debug off. Here
// q1 has neither debug nor a file, q2 has debug alone, q3 has the file alone, and q4 has both and
// is logged. The first three are counted all the same, so q4 carries number 4.
TEST_F(KvelConnection, BaseOperationsLogOnlyWithDebugAndALogFile) {
    TempFolder dir;
    std::vector<std::string> entries;
    conn.OnLogMsg = [&](const std::string &text) { entries.push_back(text); };
    conn.ExecQu("q1", true);
    conn.Setdebug(true);
    conn.ExecQu("q2", true);
    EXPECT_TRUE(entries.empty());
    conn.Setquerylogfile(dir / "q.log");
    conn.Setdebug(false);
    conn.ExecQu("q3", true);
    EXPECT_TRUE(entries.empty());
    conn.Setdebug(true);
    conn.ExecQu("q4", true);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_TRUE(entries[0].ends_with("nr. query 4 ]\n\r\n\rq4")) << entries[0];
}

// What each forwarded operation hands the provider and records on the connection.
struct ForwardCase {
    std::string name;
    // Runs the operation and checks its answer in the same step.
    std::function<void(TKvelConnection &)> call;
    std::string providerCall; // empty: the provider has no step for it
    // The text after the entry's header. It is the statement itself or, for some operations, a
    // label such as "TableExists(T)".
    std::string logged;
};

void PrintTo(const ForwardCase &c, std::ostream *os) { *os << c.name; }

class ForwardedOperations : public ::testing::TestWithParam<ForwardCase> {};

TEST_P(ForwardedOperations, OpenOnDemandAndRecordTheirStatementOnce) {
    auto script = std::make_shared<ProviderScript>();
    TKvelConnection conn(nullptr, FakeFactory(script));
    TempFolder dir;
    // Both settings are needed before an operation logs anything, so they come before the call.
    conn.Setdebug(true);
    conn.Setquerylogfile(dir / "q.log");
    std::vector<std::string> entries;
    conn.OnLogMsg = [&](const std::string &text) { entries.push_back(text); };

    // The connection has not been opened yet. The call must open it and still count and log one
    // statement.
    GetParam().call(conn);
    EXPECT_TRUE(conn.Connected());
    EXPECT_EQ(conn.QueryEseguite(), 1);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_TRUE(entries[0].ends_with("nr. query 1 ]\n\r\n\r" + GetParam().logged)) << entries[0];
    // Without a provider step of its own, the operation leaves the build that opened the
    // connection as the last recorded call.
    if (!GetParam().providerCall.empty())
        EXPECT_EQ(script->calls.back(), GetParam().providerCall);
    else
        EXPECT_EQ(script->calls.back().substr(0, 5), "build");

    // A step that fails still counts its statement, once.
    script->queryFailure = "no such table";
    // The connection is already open, so the scripted failure meets the operation itself and not
    // the opening. Operations without a provider step cannot run into it and must end normally.
    EXPECT_EQ(failureOf([&] { GetParam().call(conn); }),
              GetParam().providerCall.empty() ? "(no failure)" : "no such table");
    EXPECT_EQ(conn.QueryEseguite(), 2);
}

// The lambdas run twice for a case. On the second run an operation with a provider step raises
// before its EXPECT can compare anything, so the expected answers apply to the first run. Keep the
// lambdas free of state that would carry over from one run to the next.
INSTANTIATE_TEST_SUITE_P(
    Operations, ForwardedOperations,
    ::testing::Values(
        ForwardCase{"QuRecCount", [](TKvelConnection &c) { EXPECT_EQ(c.QuRecCount("q"), 3); }, "QuRecCount q", "q"},
        ForwardCase{"ExecQu", [](TKvelConnection &c) { EXPECT_TRUE(c.ExecQu("q", true)); }, "ExecQu q", "q"},
        ForwardCase{"QuReadFirstField", [](TKvelConnection &c) { EXPECT_EQ(c.QuReadFirstField("q", "F"), "1"); },
                    "QuReadFirstField q|F", "q"},
        ForwardCase{"QuReadFirstRecord", [](TKvelConnection &c) { EXPECT_EQ(c.QuReadFirstRecord("q").size(), 1u); },
                    "QuReadFirstRecord q", "q"},
        // The provider fills a client dataset for it: still one statement.
        ForwardCase{"OpenQu",
                    [](TKvelConnection &c) { EXPECT_NE(c.OpenQu("q", false, "", nullptr, nullptr, "", ""), nullptr); },
                    "OpenQuAsCs q", "q"},
        ForwardCase{"OpenQuAsCs", [](TKvelConnection &c) { c.OpenQuAsCs("q"); }, "OpenQuAsCs q", "q"},
        ForwardCase{"GetQuAsZip", [](TKvelConnection &c) { EXPECT_NE(c.GetQuAsZip("q"), nullptr); }, "GetQuAsZip q",
                    "q"},
        ForwardCase{"RunScript", [](TKvelConnection &c) { EXPECT_FALSE(c.RunScript("s")); }, "", "RUNSCRIPT -->s"},
        ForwardCase{"TableExists", [](TKvelConnection &c) { EXPECT_FALSE(c.TableExists("T")); }, "", "TableExists(T)"},
        ForwardCase{"OpenQuAsync",
                    [](TKvelConnection &c) {
                        // The callback holds this local by reference. The check after the call
                        // expects that it has not run by the time OpenQuAsync returns, although
                        // the statement is already counted and logged.
                        bool fired = false;
                        c.OpenQuAsync(
                            "q",
                            [&](TDataSet *) {
                                fired = true;
                                return std::string();
                            },
                            100);
                        EXPECT_FALSE(fired);
                    },
                    "", "q"}));

TEST_F(KvelConnection, AQueryThatOpensAClientDatasetThroughTheConnectionCountsOnce) {
    TempFolder dir;
    std::vector<std::string> entries;
    conn.OnLogMsg = [&](const std::string &text) { entries.push_back(text); };
    conn.Setdebug(true);
    conn.Setquerylogfile(dir / "q.log");
    // Makes the provider's OpenQu go back through the connection's own OpenQuAsCs. That inner call
    // runs inside a step that has already been recorded and must not be counted or logged again.
    script->openQuThroughConnection = true;
    conn.OpenQu("select 1", false, "", nullptr, nullptr, "", "");
    EXPECT_EQ(script->calls.back(), "OpenQuAsCs select 1");
    EXPECT_EQ(conn.QueryEseguite(), 1);
    EXPECT_EQ(entries.size(), 1u);
    // The marker for "inside a step" has to be cleared when the outer call ends. If it stayed set,
    // this direct call would go uncounted.
    conn.OpenQuAsCs("select 2");
    EXPECT_EQ(conn.QueryEseguite(), 2) << "outside a step the operation records again";
}

TEST_F(KvelConnection, AForwardedOperationReportsAFailedOpen) {
    conn.SetConnectionType(TConnectionType::ctWebSoket);
    // Just the fixed start of the message is compared; the parts naming the type and the reason
    // are covered by the OpenFailures cases.
    EXPECT_EQ(failureOf([&] { conn.ExecQu("q", true); }).substr(0, kReason.size()), kReason);
    // A statement is recorded only once the open has succeeded, so the failed one leaves the
    // counter at 0.
    EXPECT_EQ(conn.QueryEseguite(), 0);
}

TEST_F(KvelConnection, CommitAndDeltaUpdatesDoNotOpen) {
    // The commit goes to the provider that the constructor made and counts as one statement, but
    // it does not open the connection.
    conn.CommitTransactions();
    EXPECT_FALSE(conn.Connected());
    EXPECT_EQ(script->calls.back(), "commit");
    EXPECT_EQ(conn.QueryEseguite(), 1);
    conn.Close();
    // After Close there is no provider to receive the commit, so "close" stays the last recorded
    // call.
    conn.CommitTransactions();
    EXPECT_EQ(script->calls.back(), "close");

    conn.Open();
    EXPECT_TRUE(conn.Provider()->ApplyDeltaUpdates("T", nullptr, nullptr, nullptr));
    // Still 1, from the first commit. Neither the commit without a provider nor the delta update
    // added to it.
    EXPECT_EQ(conn.QueryEseguite(), 1);
}

TEST_F(KvelConnection, ValidationMakesAProviderWithoutOpening) {
    // Close removes the provider, so ValidateAccount has to make a new one. The connection stays
    // closed and keeps the result for getLastValidateAccountResult.
    conn.Close();
    script->validation.Ok = true;
    EXPECT_TRUE(conn.ValidateAccount().Ok);
    EXPECT_FALSE(conn.Connected());
    EXPECT_TRUE(conn.getLastValidateAccountResult().Ok);
}

TEST(ProviderBase, AnswersAnEmptyValidationAndNoConnection) {
    TBaseProvider provider;
    // The base class is usable by itself. Its defaults describe a validation that did not succeed,
    // so a provider that overrides nothing cannot pass for a valid account.
    const TValidateAccountResult r = provider.ValidateAccount();
    EXPECT_FALSE(r.Success);
    EXPECT_FALSE(r.Ok);
    EXPECT_EQ(r.UserId, 0);
    EXPECT_EQ(r.AccessLevel, 0);
    EXPECT_EQ(r.ResultString, "");
    EXPECT_FALSE(provider.BuildConnection("x", "u", "p", "c", 1));
    EXPECT_EQ(provider.GetQuAsZip("q"), nullptr) << "and without a connection nothing is counted";
}

TEST_F(KvelConnection, ApplyingParametersClosesAndLetsTheRecordsTypeDecide) {
    TempFolder dir;
    conn.Open();
    TDataBaseConnectionParam p;
    p.companyId = "C9";
    p.ServerAddress = "https://node.example/";
    p.userName = "user";
    p.password = "pw";
    p.attachmentCachePath = dir / "att";
    p.readTimeOut = 1234;
    p.connectionTimeOut = 99;
    // The https address alone would turn the type into ctHTTP, as the connection string cases
    // show. The record's type must therefore be applied after its address.
    p.ConnectionType = TConnectionType::ctFireDac;
    conn.applyConnParams(p);
    EXPECT_FALSE(conn.Connected());
    EXPECT_EQ(conn.ConnectionType(), TConnectionType::ctFireDac);
    EXPECT_EQ(script->calls.back(), "made 6");
    EXPECT_EQ(conn.CompanyID(), "C9");
    EXPECT_EQ(conn.ConnectionString(), "https://node.example/");
    EXPECT_EQ(conn.ServiceURL(), "https://node.example/");
    EXPECT_EQ(conn.attchmentCachePath(), dir / "att/");
    EXPECT_TRUE(std::filesystem::is_directory(dir / "att"));
    EXPECT_EQ(conn.userName(), "user");
    EXPECT_EQ(conn.password(), "pw");
    EXPECT_EQ(conn.ReadTimeout(), 1234);
    // Still the default: the 99 in the record is not taken over, unlike the read timeout.
    EXPECT_EQ(conn.ConnectionTimeout(), 3000);
}

TEST_F(KvelConnection, AttachmentCacheFolderIsMadeOnceWithATrailingSeparator) {
    TempFolder dir;
    conn.SetattchmentCachePath(dir / "a/b");
    EXPECT_EQ(conn.attchmentCachePath(), dir / "a/b/");
    EXPECT_TRUE(std::filesystem::is_directory(dir / "a/b"));
    // The folder is removed so that a second creation would show. The value set next equals the
    // stored one, trailing separator included, so the setter returns without touching the disk.
    std::filesystem::remove_all(dir / "a");
    conn.SetattchmentCachePath(dir / "a/b/");
    EXPECT_FALSE(std::filesystem::exists(dir / "a")) << "the same value changes nothing";
    conn.SetattchmentCachePath("");
    EXPECT_EQ(conn.attchmentCachePath(), "");
}

struct DestNameCase {
    std::string original;
    std::string expected; // below the cache folder
};

class AttachmentDestination : public ::testing::TestWithParam<DestNameCase> {};

// The destination is built from the cache folder, the company id, the key 42 and the original
// file's extension. The other names in the record are left as they were.
TEST_P(AttachmentDestination, IsCompanyKeyAndExtensionInTheCache) {
    TempFolder dir;
    TKvelConnection conn(nullptr, FakeFactory(std::make_shared<ProviderScript>()));
    conn.SetattchmentCachePath(dir / "c");
    conn.SetCompanyID("C1");
    TRecAllegatoProp rec;
    rec.OriginalFileName = GetParam().original;
    rec.DisplayFileName = "shown";
    conn.getAttachDestFileName(42, rec);
    EXPECT_EQ(rec.DestFileName, dir / "c/" + GetParam().expected);
    EXPECT_EQ(rec.DisplayFileName, "shown");
    EXPECT_EQ(rec.OriginalFileName, GetParam().original);
}

// Just the last extension survives, so "x.tar.gz" gives "C1_42.gz". A dot in a folder name does
// not count: "d.x/file" gives "C1_42". Characters such as ? and * are removed from the extension,
// which turns "p?d*f" into "pdf". Folder parts like "../../" do not reach the result, since the
// base name is not used.
INSTANTIATE_TEST_SUITE_P(Names, AttachmentDestination,
                         ::testing::Values(DestNameCase{"a?b*.pdf", "C1_42.pdf"}, DestNameCase{"noext", "C1_42"},
                                           DestNameCase{"x.tar.gz", "C1_42.gz"}, DestNameCase{"d.x/file", "C1_42"},
                                           DestNameCase{"a.p?d*f", "C1_42.pdf"},
                                           DestNameCase{"../../x.sh", "C1_42.sh"}));

TEST_F(KvelConnection, ACompanyIdThatLeadsOutOfTheCacheIsRefused) {
    // The company id begins the file name, so this one would climb out of the cache folder. The
    // call raises before it writes DestFileName, and the record stays as it was.
    conn.SetCompanyID("../../etc/x");
    TRecAllegatoProp rec;
    rec.OriginalFileName = "a.pdf";
    EXPECT_THROW(conn.getAttachDestFileName(1, rec), Exception);
    EXPECT_EQ(rec.DestFileName, "");
}

TEST_F(KvelConnection, TemplateAddressEncodesItsValues) {
    conn.SetServiceURL("https://h.example/svc");
    conn.SetuserName("u");
    // The value holds both characters that would split the query string. It must arrive as
    // "p%26x%3D1", or "x=1" would be read as a parameter of its own.
    conn.Setpassword("p&x=1");
    conn.SetCompanyID("C1");
    std::string url;
    conn.getTemplateDownloadUrl(7, "My Report/1", url);
    EXPECT_EQ(url, "https://h.example/svc/DownloadReportTemplate?username=u&password=p%26x%3D1&companyid=C1"
                   "&pk_report=7&reportname=My%20Report%2F1");
    EXPECT_EQ(script->calls.size(), 1u) << "no request";
}

TEST(KvelConnectionUrl, EncodingTrimsAndEscapesPercentFirst) {
    // The percent sign has to be escaped before the blanks: "50% off" becomes "50%25 off" and then
    // "50%25%20off". The other way round, the percent sign of "%20" would be escaped again. Outer
    // blanks are trimmed first.
    EXPECT_EQ(TKvelConnection::EncodeStringToUrl("  50% off  "), "50%25%20off");
    // The equals sign passes through here, while the template address escapes it inside its
    // values.
    EXPECT_EQ(TKvelConnection::EncodeStringToUrl("a=b&c"), "a=b%26c");
    // Carriage return and line feed become one "%20" apiece, so a line end gives two.
    EXPECT_EQ(TKvelConnection::EncodeStringToUrl("a\r\nb"), "a%20%20b");
}

TEST_F(KvelConnection, MetadataListsRunTheirStatementsByteForByte) {
    script->rows = {{"  T1  ", "x"}, {"T2", "y"}};
    // The names come from the first column, with the padding blanks of "  T1  " trimmed.
    EXPECT_EQ(conn.TableList(), (TStringList{"T1", "T2"}));
    // OpenQu is the last call but one, because the client dataset that the provider fills for it
    // is recorded after it.
    EXPECT_EQ(script->calls[script->calls.size() - 2],
              "OpenQu Select cast(RDB$RELATION_NAME as varchar(200)) as TBNAME from RDB$RELATIONS where "
              "not(RDB$RELATION_NAME like '%RDB$%') order by RDB$RELATION_NAME");

    EXPECT_EQ(conn.FieldList("o'brien", true), (TStringList{"T1", "T2"}));
    // The table name is upper-cased and its quote doubled, so o'brien becomes 'O''BRIEN' and
    // cannot end the literal early.
    EXPECT_EQ(script->calls[script->calls.size() - 2],
              "OpenQu Select cast(RDB$FIELD_NAME as varchar(200)) as FieldName, RDB$NULL_FLAG  as FlagNullo from "
              "RDB$RELATION_FIELDS where upper(RDB$RELATION_NAME) = 'O''BRIEN' order by FieldName");
    EXPECT_EQ(conn.FieldList("o'brien", false), conn.FieldList("o'brien", true));

    conn.GeneratorsList();
    EXPECT_EQ(script->calls[script->calls.size() - 2],
              "OpenQu  Select upper(cast(rdb$generator_name as varchar(200))) as generator_name,  RDB$GENERATOR_ID as "
              "PK_ID  from RDB$GENERATORS  where not (upper(rdb$generator_name) like 'RDB$%')  order by "
              "generator_name");

    // Unlike the two lists above, this one keeps the blanks around a name, and it sends the table
    // name in the case it was given. The quote is still doubled.
    EXPECT_EQ(conn.CostrainFieldList("Or'd"), (TStringList{"  T1  ", "T2"}));
    EXPECT_EQ(script->calls[script->calls.size() - 2],
              "OpenQu Select RDB$FIELD_NAME, RDB$NULL_FLAG  from RDB$RELATION_FIELDS where (RDB$RELATION_NAME = "
              "'Or''d')and(RDB$NULL_FLAG = 1)");
}

TEST_F(KvelConnection, PrimaryKeyFieldsNeedAnOpenConnection) {
    // The forwarded operations open on demand; this one refuses while the connection is closed and
    // leaves it closed.
    EXPECT_EQ(failureOf([&] { conn.getTablePKFieldsNames("T"); }), "DB is not connected");
    EXPECT_FALSE(conn.Connected());
    conn.Open();
    // The field name is the second column of the index rows. The blank after "ID" is kept in the
    // answer.
    script->rows = {{"PK_IDX", "ID ", "T"}, {"PK_IDX", "LINE", "T"}};
    EXPECT_EQ(conn.getTablePKFieldsNames("t'x"), (TStringList{"ID ", "LINE"}));
    const std::string &statement = script->calls[script->calls.size() - 2];
    EXPECT_NE(statement.find("'PRIMARY KEY'"), std::string::npos);
    EXPECT_TRUE(statement.ends_with("UPPER(rc.rdb$relation_name) = UPPER('T''X')")) << statement;
}

TEST_F(KvelConnection, GeneratorValuesCheckTheNameBeforeSendingAnything) {
    script->firstField = "17";
    EXPECT_EQ(conn.getNextGenratorValue("GEN_ORDERS", 1), 17);
    EXPECT_EQ(script->calls.back(), "QuReadFirstField select GEN_ID(GEN_ORDERS,1) from rdb$database|");
    // In Firebird, GEN_ID with a step of 0 reads the generator without advancing it.
    EXPECT_EQ(conn.quGeneratorValue("GEN$2", 0), 17);
    EXPECT_EQ(script->calls.back(), "QuReadFirstField  select GEN_ID(GEN$2,0) from rdb$database|");

    const std::size_t before = script->calls.size();
    // A generator name goes into the statement unquoted, so it is checked before anything is sent.
    // Punctuation, a leading digit, an empty name, a blank and a letter outside ASCII are refused,
    // while underscore and dollar sign pass, as above. One method answers -1 and the other raises.
    for (const std::string bad : {"G); delete from T; --", "1GEN", "", "GEN ORDERS", "GÈN"}) {
        EXPECT_EQ(conn.quGeneratorValue(bad, 1), -1) << bad;
        EXPECT_THROW(conn.getNextGenratorValue(bad, 1), Exception) << bad;
    }
    EXPECT_EQ(script->calls.size(), before);
}

TEST_F(KvelConnection, GeneratorValueFailures) {
    // An answer that is not a number and a query that fails both end as -1 from quGeneratorValue.
    // getNextGenratorValue lets the cause through instead: a conversion error here, the provider's
    // own text below.
    script->firstField = "abc";
    EXPECT_EQ(conn.quGeneratorValue("G", 1), -1);
    EXPECT_THROW(conn.getNextGenratorValue("G", 1), EConvertError);
    script->queryFailure = "generator G is not defined";
    EXPECT_EQ(conn.quGeneratorValue("G", 1), -1);
    EXPECT_EQ(failureOf([&] { conn.getNextGenratorValue("G", 1); }), "generator G is not defined");
}

class CacheConnection : public ::testing::TestWithParam<TDBCacheKind> {};

TEST_P(CacheConnection, IsAskedOnlyWhenStrictlyReadOnly) {
    auto mainScript = std::make_shared<ProviderScript>();
    auto cacheScript = std::make_shared<ProviderScript>();
    int fromCache = 0, fromMain = 0;
    // The addresses of two ints serve as marks that tell which connection answered. They do not
    // point to datasets and may be compared but not dereferenced.
    cacheScript->clientDataSet = reinterpret_cast<TIBOCds *>(&fromCache);
    mainScript->clientDataSet = reinterpret_cast<TIBOCds *>(&fromMain);
    TKvelConnection main(nullptr, FakeFactory(mainScript));
    TKvelConnection cache(nullptr, FakeFactory(cacheScript));
    main.SetcacheDBConnection(&cache);
    main.SetDBCacheKind(GetParam());

    TIBOCds *answer = main.OpenQuAsCs("select 1");
    if (GetParam() == TDBCacheKind::cdkStrictReadOnly) {
        EXPECT_EQ(answer, reinterpret_cast<TIBOCds *>(&fromCache));
        // The cache answered, so the main connection did not even open.
        EXPECT_FALSE(main.Connected());
        EXPECT_EQ(cache.QueryEseguite(), 1);
        // Closing the cache forces a new open, which now fails. The main connection must then go
        // on to its own provider instead of passing the failure to the caller.
        cacheScript->buildResult = false;
        cache.Close();
        EXPECT_EQ(main.OpenQuAsCs("select 1"), reinterpret_cast<TIBOCds *>(&fromMain)) << "a failing cache is passed";
    } else {
        EXPECT_EQ(answer, reinterpret_cast<TIBOCds *>(&fromMain));
        EXPECT_FALSE(cache.Connected());
        EXPECT_EQ(cache.QueryEseguite(), 0);
    }
    // One in both branches. With cdkStrictReadOnly it comes from the second query, after the cache
    // failed; the first was counted by the cache.
    EXPECT_EQ(main.QueryEseguite(), 1);
}

INSTANTIATE_TEST_SUITE_P(Kinds, CacheConnection,
                         ::testing::Values(TDBCacheKind::cdkDisableDBCache, TDBCacheKind::cdkStrictReadOnly,
                                           TDBCacheKind::cdkReadOnly, TDBCacheKind::cdkBidirectional,
                                           TDBCacheKind::cdkUseOnlyCacheSystem));

// Two connections that are each other's cache, and one that is its own, would pass a query round
// without end. The search must stop when it comes back to a connection already asked, and the
// statement is counted once in total.
TEST(CacheConnectionLoop, EndsAtTheConnectionsOwnProvider) {
    auto scriptA = std::make_shared<ProviderScript>();
    auto scriptB = std::make_shared<ProviderScript>();
    TKvelConnection a(nullptr, FakeFactory(scriptA));
    TKvelConnection b(nullptr, FakeFactory(scriptB));
    a.SetcacheDBConnection(&b);
    b.SetcacheDBConnection(&a);
    a.SetDBCacheKind(TDBCacheKind::cdkStrictReadOnly);
    b.SetDBCacheKind(TDBCacheKind::cdkStrictReadOnly);
    a.OpenQuAsCs("select 1");
    EXPECT_EQ(a.QueryEseguite() + b.QueryEseguite(), 1);

    TKvelConnection self(nullptr, FakeFactory(std::make_shared<ProviderScript>()));
    self.SetcacheDBConnection(&self);
    self.SetDBCacheKind(TDBCacheKind::cdkStrictReadOnly);
    self.OpenQuAsCs("select 1");
    EXPECT_EQ(self.QueryEseguite(), 1);
}

TEST_F(KvelConnection, ClearingTheCacheDeletesItsDatasetFilesOnly) {
    TempFolder dir;
    conn.Setcachepath(dir / "");
    // Nothing has been deleted yet, so the flag for this session stays false. It tells of files
    // removed, not of the call.
    conn.clearCache();
    EXPECT_FALSE(conn.cache_eliminata_in_questa_sessione());
    // Two names to delete, one of them starting with a dot, and two to keep: "d.cds.bak" contains
    // ".cds" but does not end with it.
    for (const char *name : {"a.cds", ".b.cds", "c.txt", "d.cds.bak"})
        std::ofstream(dir / name) << "x";
    // A folder whose name matches must survive, so the name alone is not enough to delete an
    // entry.
    std::filesystem::create_directory(dir / "sub.cds");
    conn.clearCache();
    EXPECT_TRUE(conn.cache_eliminata_in_questa_sessione());
    EXPECT_FALSE(FileExists(dir / "a.cds"));
    EXPECT_FALSE(FileExists(dir / ".b.cds"));
    EXPECT_TRUE(FileExists(dir / "c.txt"));
    EXPECT_TRUE(FileExists(dir / "d.cds.bak"));
    EXPECT_TRUE(std::filesystem::is_directory(dir / "sub.cds"));

    // A cache folder that does not exist must not make the call raise.
    conn.Setcachepath(dir / "missing/");
    conn.clearCache();
}

class AliasProvider : public test::FakeProvider, public IValidAliasSource {
  public:
    using FakeProvider::FakeProvider;
    // The answer shows that the first flag arrived. The second is ignored.
    TStringList ValidAliasList(bool SoloAttivi, bool) override { return {SoloAttivi ? "active" : "all"}; }
};

TEST(KvelConnectionAliases, ComeOnlyFromAProviderThatListsThem) {
    auto script = std::make_shared<ProviderScript>();
    // The factory picks the provider by type, so one connection can be seen both with and without
    // the alias interface.
    TKvelConnection conn(nullptr, [script](TConnectionType type) -> std::unique_ptr<TBaseProvider> {
        if (type == TConnectionType::ctFireDac)
            return std::make_unique<AliasProvider>(script, type);
        return std::make_unique<test::FakeProvider>(script, type);
    });
    // No value at all, as opposed to an empty list, tells the caller that the provider cannot list
    // aliases.
    EXPECT_FALSE(conn.ValidAliasList(true, false).has_value());
    conn.SetConnectionType(TConnectionType::ctFireDac);
    EXPECT_EQ(conn.ValidAliasList(true, false), (TStringList{"active"}));
    // The provider is asked directly, without opening the connection.
    EXPECT_FALSE(conn.Connected());
    conn.Close();
    EXPECT_FALSE(conn.ValidAliasList(true, false).has_value());
}

// The alias is resolved separately for the node and for the login service. The record's type
// stands even though the address is a cloud one, and since that type has no provider, the
// constructor must get by without one.
TEST(KvelConnectionParams, ConstructedFromARecordAppliesIt) {
    TDataBaseConnectionParam p;
    p.ServerAddress = "DRAVELUND CLOUD SERVICE";
    p.ConnectionType = TConnectionType::ctWebService;
    p.readTimeOut = 5;
    TKvelConnection conn(nullptr, p);
    EXPECT_EQ(conn.ConnectionString(), settings::DefaultCloudNode);
    EXPECT_EQ(conn.ServiceURL(), settings::DefaultLoginService);
    EXPECT_EQ(conn.ConnectionType(), TConnectionType::ctWebService);
    EXPECT_EQ(conn.Provider(), nullptr);
    EXPECT_EQ(conn.ReadTimeout(), 5);
}

} // namespace
} // namespace qn

namespace qn {
namespace {

// The fixture is visible here because the unnamed namespaces of one translation unit are the same
// namespace.
TEST_F(KvelConnection, SavedDatasetsOpenFromTheCacheFolderOrAPath) {
    TempFolder dir;
    conn.Setcachepath(dir / "");
    WriteFileAtomic(dir / "q.cds", "<DATAPACKET Version=\"2.0\"><METADATA><FIELDS><FIELD attrname=\"ID\" "
                                   "fieldtype=\"i4\"/></FIELDS></METADATA><ROWDATA><ROW ID=\"4\"/></ROWDATA>"
                                   "</DATAPACKET>");
    // The elements are left unclosed, so reading fails. The caller gets a null pointer, just as
    // for a file that is missing, and no exception.
    WriteFileAtomic(dir / "broken.cds", "<DATAPACKET><ROWDATA>");
    // A bare name is looked up in the cache folder, while a full path is taken as it stands.
    auto ds = conn.OpenQuFromFile("q.cds");
    ASSERT_NE(ds, nullptr);
    EXPECT_EQ(ds->FieldByName("ID").AsInteger(), 4);
    EXPECT_NE(conn.OpenQuFromFile(dir / "q.cds"), nullptr);
    EXPECT_EQ(conn.OpenQuFromFile("broken.cds"), nullptr);
    EXPECT_EQ(conn.OpenQuFromFile("missing.cds"), nullptr);
    EXPECT_EQ(script->calls.size(), 1u) << "no query";
}

TEST_F(KvelConnection, DeltaUpdatesLogTheirPacketWithoutCounting) {
    TempFolder dir;
    std::vector<std::string> entries;
    conn.OnLogMsg = [&](const std::string &text) { entries.push_back(text); };
    TMemDataSet delta;
    delta.FieldDefs().Add("ID", TFieldType::ftInteger);
    delta.CreateDataSet();
    delta.AppendRecord({std::int64_t(5)});
    conn.Open();
    // The provider is called directly, so the logging checked below does not depend on a forwarded
    // operation of the connection. The dataset's single row has ID 5.
    conn.Provider()->ApplyDeltaUpdates("T", nullptr, &delta, nullptr);
    EXPECT_TRUE(entries.empty()) << "debug is off";
    conn.Setdebug(true);
    conn.Setquerylogfile(dir / "q.log");
    conn.Provider()->ApplyDeltaUpdates("T", nullptr, &delta, nullptr);
    ASSERT_EQ(entries.size(), 1u);
    // The entry holds the delta as an XML packet after its label. The time stamp in front varies,
    // so the text is searched and not compared whole.
    EXPECT_NE(entries[0].find("APPLY UPDATES -- ><?xml"), std::string::npos) << entries[0];
    EXPECT_NE(entries[0].find("<ROW ID=\"5\"/>"), std::string::npos) << entries[0];
    // Logging a delta update does not touch the statement counter.
    EXPECT_EQ(conn.QueryEseguite(), 0);
}

} // namespace
} // namespace qn
