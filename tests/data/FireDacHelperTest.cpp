/*
 * Checks the connection, settings and query helpers of TFireDacHelper. The first group needs no
 * server: it lets an open fail, then reads what was left on the connection or in the error text.
 * The tests built on FireDacHelperDb get a database object and an open connection of their own
 * from SetUp, so one may drop a procedure or advance a generator through conn_. Their expected
 * counts and values rest on what the account script loads, so a change there can break them.
 * openQuery and single fix the display arguments for the later query tests.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "data/uFireDacHelper.h"
#include "platform/Exceptions.h"
#include "tests/core/TempFolder.h"
#include "tests/data/FailureText.h"
#include "tests/data/FirebirdFixture.h"

namespace qn {
namespace {

using test::failureOf;

// With a start position of 0, rfind can match only at the beginning, so a long error text is not
// scanned for later matches.
bool startsWith(const std::string &text, const std::string &prefix) { return text.rfind(prefix, 0) == 0; }

// ---- connection settings (no server needed: the connections fail to open) --------------------

struct ProtocolCase {
    TConnectionProtocols protocol;
    std::string driver;
    // The full parameter list in its expected order, since the vectors are compared element by
    // element.
    std::vector<std::string> lines;
};

class ConnectionSettings : public ::testing::TestWithParam<ProtocolCase> {};

// The connection is created outside the throwing call, so the driver name and parameters set
// before the failed open can still be read. This fixes two things for each protocol: settings are
// written before the open is tried, and a failed open leaves them in place.
TEST_P(ConnectionSettings, ProtocolGivesDriverAndParameterLinesInOrder) {
    const auto &c = GetParam();
    TDataBaseConnectionParam p;
    p.connection_protocol = c.protocol;
    p.userName = "SYSDBA";
    p.password = "pw";
    p.ServerAddress = "127.0.0.1";
    p.serverPort = "1"; // nothing listens there, so a TCP connection fails at once
    // The doubled slash is part of the test: the expected Database line holds
    // /nowhere/qn-missing.fdb, with a single one.
    p.DataBaseLocation = "/nowhere//qn-missing.fdb";
    TFDConnection conn;
    EXPECT_THROW(TFireDacHelper::applyFDConnSettings(conn, p, true, ""), std::exception);
    EXPECT_EQ(conn.DriverName, c.driver);
    EXPECT_EQ(conn.Params(), c.lines);
    EXPECT_FALSE(conn.Connected());
}

// The embedded cases carry no Protocol, Server or Port line, and cpFBEmbedded also leaves out the
// password although the test sets one. The order differs by protocol: CharacterSet follows
// Database for cpIBTCP and cpFBTCP but precedes it for cpFBEmbedded and cpDudiVozad.
INSTANTIATE_TEST_SUITE_P(
    Protocols, ConnectionSettings,
    ::testing::Values(ProtocolCase{TConnectionProtocols::cpIBEmbedded,
                                   "IBLite",
                                   {"User_Name=SYSDBA", "Password=pw", "Database=/nowhere/qn-missing.fdb",
                                    "CharacterSet=utf8", "DriverID=IBLite"}},
                      ProtocolCase{TConnectionProtocols::cpIBTCP,
                                   "IB",
                                   {"User_Name=SYSDBA", "Password=pw", "Protocol=TCPIP", "Server=127.0.0.1", "Port=1",
                                    "Database=/nowhere/qn-missing.fdb", "CharacterSet=utf8", "DriverID=IB"}},
                      ProtocolCase{TConnectionProtocols::cpFBTCP,
                                   "FB",
                                   {"User_Name=SYSDBA", "Password=pw", "Protocol=TCPIP", "Server=127.0.0.1", "Port=1",
                                    "Database=/nowhere/qn-missing.fdb", "CharacterSet=utf8", "DriverID=FB"}},
                      ProtocolCase{TConnectionProtocols::cpFBEmbedded,
                                   "FBEmbedded",
                                   {"User_Name=SYSDBA", "CharacterSet=utf8", "Database=/nowhere/qn-missing.fdb",
                                    "DriverID=FBEmbedded"}},
                      ProtocolCase{TConnectionProtocols::cpDudiVozad,
                                   "IB",
                                   {"User_Name=SYSDBA", "Password=pw", "Protocol=dudiVozad", "Server=127.0.0.1",
                                    "Port=1", "CharacterSet=utf8", "Database=/nowhere/qn-missing.fdb",
                                    "DriverID=IB"}}));

// All three protocols must give the same message, so the embedded one is reported as IB too,
// although its DriverName is IBLite.
TEST(FireDacHelper, InterBaseDriversAreRefusedOnOpen) {
    for (auto protocol :
         {TConnectionProtocols::cpIBEmbedded, TConnectionProtocols::cpIBTCP, TConnectionProtocols::cpDudiVozad}) {
        TDataBaseConnectionParam p;
        p.connection_protocol = protocol;
        p.DataBaseLocation = "/nowhere/a.fdb";
        EXPECT_EQ(failureOf([&] { TFireDacHelper::CreateFDConnection(p, true); }), "Driver IB is not available");
    }
}

// A leading "./" is replaced by the base folder: "/opt/app/" and "./data/a.fdb" give
// "/opt/app/data/a.fdb".
TEST(FireDacHelper, RelativeDatabaseResolvesAgainstTheApplicationPathOrTheProgramFolder) {
    TDataBaseConnectionParam p;
    p.connection_protocol = TConnectionProtocols::cpIBEmbedded;
    p.DataBaseLocation = "./data/a.fdb";
    TFDConnection conn;
    EXPECT_THROW(TFireDacHelper::applyFDConnSettings(conn, p, true, "/opt/app/"), std::exception);
    EXPECT_EQ(conn.Param("Database"), "/opt/app/data/a.fdb");
    // The same connection is used again, so this call must replace the Database value of the first
    // one, not add a second.
    EXPECT_THROW(TFireDacHelper::applyFDConnSettings(conn, p, true, ""), std::exception);
    // On Linux this link points at the running executable. parent_path() has no trailing slash,
    // hence the "/" put in front of data below.
    const auto programFolder = std::filesystem::read_symlink("/proc/self/exe").parent_path().string();
    EXPECT_EQ(conn.Param("Database"), programFolder + "/data/a.fdb");
}

TEST(FireDacHelper, StringToParamsReadsADelimitedList) {
    using L = TStringList;
    EXPECT_EQ(TFireDacHelper::StringToParams("a=1&b=2"), (L{"a=1", "b=2"}));
    // An item that starts with a quote keeps its blank and its & and loses the outer quotes.
    // Quotes further inside an item, as after x=, stay as they are.
    EXPECT_EQ(TFireDacHelper::StringToParams("\"nome=a b&c\"&x=\"\"q\"\""), (L{"nome=a b&c", "x=\"\"q\"\""}));
    EXPECT_EQ(TFireDacHelper::StringToParams("a=1 b=2"), (L{"a=1", "b=2"}));
    // Blanks separate items when they stand alone, but around an & or at the ends they add no
    // empty items.
    EXPECT_EQ(TFireDacHelper::StringToParams("  a=1 & b=2  "), (L{"a=1", "b=2"}));
    // An & does promise another item, so a trailing one gives an empty last entry and a doubled
    // one an empty entry in the middle.
    EXPECT_EQ(TFireDacHelper::StringToParams("a=1&"), (L{"a=1", ""}));
    EXPECT_EQ(TFireDacHelper::StringToParams("a=1&&b"), (L{"a=1", "", "b"}));
    // Empty text gives an empty list, not a list with one empty item.
    EXPECT_EQ(TFireDacHelper::StringToParams(""), L{});
}

// The result tells whether there was a connection to destroy. The caller's own pointer must be
// null afterwards, so that it can't be used again by mistake.
TEST(FireDacHelper, DestroyConnectionEmptiesTheReference) {
    std::unique_ptr<TFDConnection> none;
    EXPECT_FALSE(TFireDacHelper::DestroyConnection(none));
    auto conn = std::make_unique<TFDConnection>();
    EXPECT_TRUE(TFireDacHelper::DestroyConnection(conn));
    EXPECT_EQ(conn, nullptr);
}

// ---- against the server -------------------------------------------------------------------

class FireDacHelperDb : public test::FirebirdServer {
  protected:
    void SetUp() override {
        FirebirdServer::SetUp();
        // FAIL and GTEST_SKIP return only from the base SetUp, so control comes back here. Without
        // this test account() would dereference an empty server_.
        if (IsSkipped() || HasFatalFailure())
            return;
        db_ = account();
        TDataBaseConnectionParam p;
        p.connection_protocol = TConnectionProtocols::cpFBTCP;
        p.ServerAddress = server_->Host;
        p.serverPort = std::to_string(server_->Port);
        p.DataBaseLocation = db_->Path();
        p.userName = server_->User;
        p.password = server_->Password;
        conn_ = TFireDacHelper::CreateFDConnection(p, true);
    }

    // Declared before conn_ because members are destroyed in reverse order: the connection goes
    // first, while the database object it uses still exists.
    std::unique_ptr<test::FbTestDatabase> db_;
    std::unique_ptr<TFDConnection> conn_;
};

TEST_F(FireDacHelperDb, SettingsRoundTripThroughTheProcedures) {
    TFDConnection &c = *conn_;
    // The quote and the SQL in this name must be stored as plain text. The row count at the end of
    // the test would show it if the delete had run.
    const std::string name = "O'Brien'); delete from IMPOSTAZIONI; --";
    EXPECT_EQ(TFireDacHelper::SetImpostazione(c, name, "valore 'quotato'"), "");
    EXPECT_EQ(TFireDacHelper::GetImpostazione(c, name, "x"), "valore 'quotato'");
    EXPECT_EQ(TFireDacHelper::GetImpostazione(c, "NON_ESISTE", "predefinito"), "predefinito");
    EXPECT_EQ(TFireDacHelper::GetImpostazioneAsInteger(c, "NUMERO_COPIE", 1), 3);
    EXPECT_EQ(TFireDacHelper::GetImpostazioneAsInteger(c, "NON_ESISTE", 42), 42);
    // The default stands in only for a setting that is missing. This one exists, so the result is
    // 0 and not the 7 passed in; the floating-point reader below likewise ignores its "5".
    EXPECT_EQ(TFireDacHelper::GetImpostazioneAsInteger(c, "VUOTA_NUMERICA", 7), 0);
    EXPECT_EQ(TFireDacHelper::GetImpostazioneAsExtended(c, "SCONTO", "0"), 12.5);
    TFireDacHelper::SetImpostazione(c, "PREZZO", "19.99");
    EXPECT_EQ(TFireDacHelper::GetImpostazioneAsExtended(c, "PREZZO", "0"), 19.99);
    EXPECT_EQ(TFireDacHelper::GetImpostazioneAsExtended(c, "VUOTA_NUMERICA", "5"), 0);
    // Five rows are the three found above without being written here (NUMERO_COPIE,
    // VUOTA_NUMERICA, SCONTO) plus the two this test sets. Reading NON_ESISTE must therefore not
    // have created a row.
    EXPECT_EQ(TFireDacHelper::quReadFirstField(c, "select count(*) from IMPOSTAZIONI", true), "5");
}

TEST_F(FireDacHelperDb, SettingsFailureNamesTheStatement) {
    // Removing the procedure forces the next call to fail. The final true makes a failed drop
    // raise here instead of passing unnoticed.
    TFireDacHelper::ExecQu(*conn_, "drop procedure SET_IMPOSTAZIONE", true);
    const std::string failure = failureOf([&] { TFireDacHelper::SetImpostazione(*conn_, "A", "B"); });
    EXPECT_TRUE(startsWith(failure, "Errore : ")) << failure;
    // The message quotes the statement with its parameter markers, not with the values "A" and
    // "B".
    EXPECT_NE(failure.find(" --> execute procedure SET_IMPOSTAZIONE(:COSTANTE, :VALORE, :TIPO)"), std::string::npos)
        << failure;
}

// An increment of 0 reads without moving the generator, so two reads both give 100. Adding 5
// through the lower-case name gives 105, and the last read shows that it was the same generator
// and that the step stayed.
TEST_F(FireDacHelperDb, GeneratorReadWithIncrementZeroKeepsItsValue) {
    EXPECT_EQ(TFireDacHelper::GenValue(*conn_, "GEN_KEYED_ID", 0), 100);
    EXPECT_EQ(TFireDacHelper::GenValue(*conn_, "GEN_KEYED_ID", 0), 100);
    EXPECT_EQ(TFireDacHelper::GenValue(*conn_, "gen_keyed_id", 5), 105);
    EXPECT_EQ(TFireDacHelper::GenValue(*conn_, "GEN_KEYED_ID", 0), 105);
    // Extra SQL, a leading digit, a leading underscore and an empty name are each refused with the
    // argument exception.
    for (const char *bad : {"GEN_KEYED_ID,1) from rdb$database; --", "1GEN", "_GEN", ""})
        EXPECT_THROW(TFireDacHelper::GenValue(*conn_, bad, 0), EArgumentException) << bad;
    // A well-formed name that no generator has must raise as well. EXPECT_THROW also accepts types
    // derived from Exception.
    EXPECT_THROW(TFireDacHelper::GenValue(*conn_, "NO_SUCH_GENERATOR", 0), Exception);
}

TEST_F(FireDacHelperDb, ExecQuReportsFailuresAsAskedAndCommits) {
    EXPECT_TRUE(TFireDacHelper::ExecQu(*conn_, "update KEYED set QTY = 9 where ID = 2", false));
    // With false as the last argument a failed statement is reported through the result; with
    // true, as below, the same statement raises.
    EXPECT_FALSE(TFireDacHelper::ExecQu(*conn_, "update KEYED set QTY = -1 where ID = 2", false));
    const std::string failure =
        failureOf([&] { TFireDacHelper::ExecQu(*conn_, "update KEYED set QTY = -1 where ID = 2", true); });
    EXPECT_TRUE(startsWith(failure, "Errore : ")) << failure;
    EXPECT_NE(failure.find("CHK_KEYED_QTY"), std::string::npos) << failure;
    EXPECT_NE(failure.find(" --> update KEYED set QTY = -1 where ID = 2"), std::string::npos) << failure;
    // A second attachment sees only committed data. Reading 9 there proves that the first update
    // was committed and that neither attempt to write -1 left a trace.
    FbAttachment other = db_->Attach();
    EXPECT_EQ(scalar(other, "select QTY from KEYED where ID = 2"), "9");
}

TEST_F(FireDacHelperDb, FirstFieldOfAnEmptyResult) {
    const std::string qu = "select F_VARCHAR from KEYED where ID = -1";
    // An empty result is an empty string or an exception, depending on the last argument. A caller
    // that passes false can't tell a missing row from an empty value.
    EXPECT_EQ(TFireDacHelper::quReadFirstField(*conn_, qu, false), "");
    EXPECT_EQ(failureOf([&] { TFireDacHelper::quReadFirstField(*conn_, qu, true); }),
              "Error no record found for query: " + qu);
    EXPECT_EQ(failureOf([&] { TFireDacHelper::quReadFirstField(*conn_, "", true); }), "Query non specificata");
    EXPECT_EQ(TFireDacHelper::quReadFirstField(*conn_, "select F_CHAR from KEYED where ID = 1", true), "uno");
}

TEST_F(FireDacHelperDb, FirstRecordParametersFollowTheTextRules) {
    struct Case {
        TStringList params;
        std::string count;
    };
    // Each filter is paired with an "is null" test, so a parameter that is absent or empty
    // switches its filter off. With both off, all 3 rows are counted.
    const std::string qu = "select count(*) as N, min(ID) as FIRST_ID from KEYED"
                           " where (F_NUMERIC = :NUM or :NUM is null) and (F_VARCHAR = :Nome or :NOME is null)";
    // A comma or a point may mark the decimals, and blanks around a number are dropped: " 1.26 "
    // is read as 1.26 and matches no row. In text, line breaks vanish without leaving a blank and
    // the ends are trimmed, so "  pri\r\nmo  " becomes "primo".
    for (const Case &c : std::vector<Case>{{{"num=1,25"}, "1"},
                                           {{"NUM=1.25"}, "1"},
                                           {{"NUM= 1.26 "}, "0"},
                                           {{"NUM="}, "3"},
                                           {{"nome=  pri\r\nmo  "}, "1"},
                                           {{"NOME=primo", "NUM=1,25"}, "1"},
                                           {{}, "3"}}) {
        const auto record = TFireDacHelper::QuReadFirstRecord(*conn_, qu, &c.params);
        // Fatal on purpose: record[0] below is valid only if the record has fields.
        ASSERT_EQ(record.size(), 2u);
        EXPECT_EQ(record[0].Name, "N");
        EXPECT_EQ(record[0].Value, c.count) << (c.params.empty() ? "" : c.params[0]);
    }
    const TStringList bad{"NUM=uno"};
    const std::string failure = failureOf([&] { TFireDacHelper::QuReadFirstRecord(*conn_, qu, &bad); });
    // The prefix names OpenQu although QuReadFirstRecord was called, so the error text of the
    // inner step must reach the caller with its beginning intact.
    EXPECT_TRUE(startsWith(failure, "[TFireDacHelper.OpenQu] Error Message:")) << failure;
}

TEST_F(FireDacHelperDb, EmbeddedConnectionOpensAFileInThisProcess) {
    // Declared before the connection, so the folder outlives it even if the test leaves early.
    test::TempFolder folder;
    FbConnectParams create;
    create.Database = folder / "helper.fdb";
    create.User = "SYSDBA";
    // The attachment that creates the file is detached at once, so the helper's connection opens
    // the database on its own.
    FbAttachment::CreateDatabase(create).Detach();
    TDataBaseConnectionParam p;
    p.connection_protocol = TConnectionProtocols::cpFBEmbedded;
    p.DataBaseLocation = create.Database;
    p.userName = "SYSDBA";
    auto conn = TFireDacHelper::CreateFDConnection(p, true);
    EXPECT_TRUE(conn->Connected());
    EXPECT_TRUE(TFireDacHelper::ExecQu(*conn, "create table T (ID integer)", true));
    EXPECT_EQ(TFireDacHelper::quReadFirstField(*conn, "select count(*) from T", true), "0");
    EXPECT_TRUE(TFireDacHelper::DestroyConnection(conn));
}

// A query opened with the display settings the helper's readers use.
std::unique_ptr<TFDQuery> openQuery(TFDConnection &conn, const std::string &qu, const TStringList &params) {
    // The last argument selects prepare-only mode; false opens the query. 40 is the width limit
    // for text fields and "0.00" the format for fractional numbers.
    return TFireDacHelper::OpenQu(conn, qu, &params, true, "it", "0.00", 40, false);
}

// The first field of a query's only row.
std::string single(TFDConnection &conn, const std::string &qu, const TStringList &params) {
    auto q = openQuery(conn, qu, params);
    // A fatal ASSERT can be used only in functions returning void, so a wrong row count is
    // recorded and the function goes on.
    EXPECT_EQ(q->RecordCount(), 1) << qu;
    // The marker keeps a null apart from an empty string, which AsString alone might not show.
    return q->Fields(0).IsNull() ? "(null)" : q->Fields(0).AsString();
}

TEST_F(FireDacHelperDb, OnlyPreparingLeavesTheQueryClosedAndItsParametersAlone) {
    // With the last argument true the statement is prepared but not run, so a null parameter list
    // is accepted and the parameter names can be read before values are given.
    auto q =
        TFireDacHelper::OpenQu(*conn_, "select ID from KEYED where ID = :ID", nullptr, true, "it", "0.00", 40, true);
    EXPECT_TRUE(q->Prepared());
    EXPECT_FALSE(q->Active());
    EXPECT_EQ(q->Statement().ParamNames(), std::vector<std::string>{"ID"});
    EXPECT_EQ(failureOf([&] { TFireDacHelper::OpenQu(*conn_, "", nullptr, true, "it", "0.00", 40, false); }),
              "Query non specificata");
}

TEST_F(FireDacHelperDb, ParametersFollowTheTextRules) {
    // A missing parameter is null; names match in any case.
    auto q = openQuery(*conn_, "select ID from KEYED where ID = :ID or QTY = :QTY order by ID", {"id=2"});
    ASSERT_EQ(q->RecordCount(), 1);
    EXPECT_EQ(q->Fields(0).AsInteger(), 2);
    for (const char *value : {"N=1.5", "N=1,5", "n= 1.5 "})
        EXPECT_EQ(single(*conn_, "select cast(:N as numeric(9,2)) from rdb$database", {value}), "1.50") << value;
    EXPECT_EQ(single(*conn_, "select cast(:N as numeric(9,2)) from rdb$database", {"N="}), "(null)");
    // Removing the line breaks leaves "  a b c ", and trimming gives "a b c"; the blank before c
    // was already in the input.
    EXPECT_EQ(single(*conn_, "select cast(:T as varchar(20)) from rdb$database", {"T=\r\n  a b\n c \r\n"}), "a b c");
    const std::string failure =
        failureOf([&] { openQuery(*conn_, "select cast(:N as integer) from rdb$database", {"N=due"}); });
    EXPECT_EQ(failure.rfind("[TFireDacHelper.OpenQu] Error Message:", 0), 0u) << failure;
}

TEST_F(FireDacHelperDb, FieldsGetTheDisplaySettings) {
    auto q = openQuery(*conn_, "select F_VARCHAR, F_CHAR, F_DOUBLE, F_NUMERIC, ID from KEYED where ID = 1", {});
    // The width is an upper limit: F_VARCHAR is cut to 40 here and to 30 by stdFieldDispW, while
    // F_CHAR stays at 10 both times.
    EXPECT_EQ(q->FieldByName("F_VARCHAR").DisplayWidth(), 40);
    EXPECT_EQ(q->FieldByName("F_CHAR").DisplayWidth(), 10);
    EXPECT_EQ(q->FieldByName("F_DOUBLE").DisplayFormat(), "0.00");
    EXPECT_EQ(q->FieldByName("F_NUMERIC").DisplayFormat(), "0.00");
    // The number format goes to the double and numeric fields only; an integer key must not be
    // shown with decimals.
    EXPECT_EQ(q->FieldByName("ID").DisplayFormat(), "");
    TFireDacHelper::stdFieldDispW(*q);
    EXPECT_EQ(q->FieldByName("F_VARCHAR").DisplayWidth(), 30);
    EXPECT_EQ(q->FieldByName("F_CHAR").DisplayWidth(), 10);

    // The parameters are fine here and the query itself fails, so the message has another prefix
    // than a bad parameter value gives, and it quotes the query.
    const std::string failure = failureOf([&] { openQuery(*conn_, "select 1/0 from rdb$database", {}); });
    EXPECT_EQ(failure.rfind("errore apertura query[select 1/0 from rdb$database]", 0), 0u) << failure;
}

TEST_F(FireDacHelperDb, StoredQueriesAreFoundByNameInAnyCase) {
    // Report numbers -1 and 7 both find the stored query, while 8 below does not.
    for (std::int64_t report : {std::int64_t{-1}, std::int64_t{7}}) {
        const TStringList params{"MIN_QTY=5"};
        auto q = TFireDacHelper::OpenQuByName(*conn_, "elenco_KEYED", report, &params, true, "it", "0.00", 40);
        ASSERT_EQ(q->RecordCount(), 2) << report;
        EXPECT_EQ(q->FieldByName("ID").AsInteger(), 1);
    }
    EXPECT_EQ(
        failureOf([&] { TFireDacHelper::OpenQuByName(*conn_, "elenco_keyed", 8, nullptr, true, "it", "0.00", 40); }),
        "custom query named [ELENCO_KEYED]");
    // The name is upper-cased, as the message shows, and its quote and "or 1=1" must count as part
    // of the name, so no stored query matches.
    EXPECT_EQ(
        failureOf([&] { TFireDacHelper::OpenQuByName(*conn_, "x' or 1=1 --", -1, nullptr, true, "it", "0.00", 40); }),
        "custom query named [X' OR 1=1 --]");
}

} // namespace
} // namespace qn
