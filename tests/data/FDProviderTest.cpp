/*
 * Checks TFDProvider in three stages: its parsing and naming helpers alone, account validation
 * against a fake HTTP service, and queries and edits against a Firebird test server. The database
 * tests work through a TKvelConnection whose factory makes the provider. Its login database turns
 * a company name into the account database to attach to. Edits travel from the dataset's change
 * log through the provider as generated SQL. The tests compare that SQL with LastDeltaStatements
 * and read the stored result back over a separate attachment. Both databases have to exist before
 * the connection is built, because its connection string contains the login database's path.
 */
#include <gtest/gtest.h>

#include <memory>

#include "data/FDProvider.h"
#include "data/IBOCDS.h"
#include "platform/text/DateUtils.h"
#include "platform/files/FileIO.h"
#include "tests/core/TempFolder.h"
#include "tests/data/FailureText.h"
#include "tests/data/FirebirdFixture.h"
#include "tests/fake_cloud/FakeCloud.h"

namespace qn {
namespace {

using test::failureOf;
using test::TempFolder;

// ---- without a server ------------------------------------------------------------------------

struct ConnStringCase {
    // The connection string handed to the parser.
    std::string text;
    std::string failure; // empty: parsed
    // Filled by position: database file, server, user, password, port, then the number of parts
    // found. Note that the file comes before the server, the reverse of their order in the text.
    TNativeConnectionParameters parsed;
};

class FirebirdConnectionStrings : public ::testing::TestWithParam<ConnStringCase> {};

// One body serves both kinds of case. A case with a failure text ends after comparing the message,
// so its parsed member is left empty in the table and not looked at.
TEST_P(FirebirdConnectionStrings, AreSplitIntoThreeOrFiveParts) {
    const auto &c = GetParam();
    if (!c.failure.empty()) {
        EXPECT_EQ(failureOf([&] { TFDProvider::ConnStr2ConnParam(c.text); }), c.failure);
        return;
    }
    const TNativeConnectionParameters p = TFDProvider::ConnStr2ConnParam(c.text);
    EXPECT_EQ(p.ServerAddress, c.parsed.ServerAddress);
    EXPECT_EQ(p.DB_FName, c.parsed.DB_FName);
    EXPECT_EQ(p.Port, c.parsed.Port);
    EXPECT_EQ(p.DB_User, c.parsed.DB_User);
    EXPECT_EQ(p.DB_Pwd, c.parsed.DB_Pwd);
    // nr_val tells the two accepted forms apart: 3 for server, file and port, 5 when user and
    // password follow. One, two or four parts are refused.
    EXPECT_EQ(p.nr_val, c.parsed.nr_val);
}

// Port 70000 fits 32 bits but wraps in 16: 70000 - 65536 = 4464. 4294967296 is 2^32, one past the
// unsigned 32-bit range, so it fails as an integer instead of wrapping to 0. A trailing blank also
// makes the port invalid. In the last case the colons inside double quotes do not split the text,
// and the quotes stay in the parsed file name and password.
INSTANTIATE_TEST_SUITE_P(
    Texts, FirebirdConnectionStrings,
    ::testing::Values(ConnStringCase{"server", "Connection string is not valid", {}},
                      ConnStringCase{"server:/db.fdb", "Connection string is not valid", {}},
                      ConnStringCase{"server:/db.fdb:3050:user", "Connection string is not valid", {}},
                      ConnStringCase{"server:/db.fdb:30x50", "'30x50' is not a valid integer value", {}},
                      // The port is a 32-bit integer kept in 16 bits.
                      ConnStringCase{"server:/db.fdb:4294967296", "'4294967296' is not a valid integer value", {}},
                      ConnStringCase{"server:/db.fdb:3050 ", "'3050 ' is not a valid integer value", {}},
                      ConnStringCase{"server:/db.fdb:70000", "", {"/db.fdb", "server", "", "", 4464, 3}},
                      ConnStringCase{"db.host:/data/a.fdb:3051", "", {"/data/a.fdb", "db.host", "", "", 3051, 3}},
                      ConnStringCase{"h:/login.fdb:3050:SYSDBA:pw", "", {"/login.fdb", "h", "SYSDBA", "pw", 3050, 5}},
                      ConnStringCase{
                          "h:\"C:/x.fdb\":3050:u:\"p:w\"", "", {"\"C:/x.fdb\"", "h", "u", "\"p:w\"", 3050, 5}}));

TEST(FDProvider, LoginHostMapMatchesTheFirstEntryExactlyAndTheOthersInAnyCase) {
    const TLoginHostMap map{{{"127.0.0.1", "db-a"}, {"Login.Example", "db-b"}, {"old", "db-c"}}};
    EXPECT_EQ(TFDProvider::MapLoginHost("127.0.0.1", map), "db-a");
    EXPECT_EQ(TFDProvider::MapLoginHost("login.EXAMPLE", map), "db-b");
    EXPECT_EQ(TFDProvider::MapLoginHost("OLD", map), "db-c");
    // Entries are compared as text, not as addresses, so another spelling of an IP address finds
    // no entry. A host without an entry comes back unchanged, including a suffix such as "/3051".
    EXPECT_EQ(TFDProvider::MapLoginHost("127.0.0.01", map), "127.0.0.01");
    EXPECT_EQ(TFDProvider::MapLoginHost("other/3051", map), "other/3051");
}

TEST(FDProvider, DataPacketTypeNames) {
    // Types without a name of their own fall back to "nd", ftWideString and ftFixedChar among
    // them. ftLongWord needs "i8" because an unsigned 32-bit value can exceed a signed four-byte
    // integer.
    const std::vector<std::pair<TFieldType, std::string>> cases{
        {TFieldType::ftGuid, "string"},      {TFieldType::ftBoolean, "i2"},     {TFieldType::ftFMTBcd, "i4"},
        {TFieldType::ftLongWord, "i8"},      {TFieldType::ftSingle, "r8"},      {TFieldType::ftTimeStamp, "datetime"},
        {TFieldType::ftWideMemo, "bin.hex"}, {TFieldType::ftDataSet, "nested"}, {TFieldType::ftWideString, "nd"},
        {TFieldType::ftFixedChar, "nd"},     {TFieldType::ftUnknown, "nd"},     {TFieldType::ftBlob, "bin.hex"}};
    // The streamed number identifies the failing type, since the enum value has no printable name
    // here.
    for (const auto &[type, name] : cases)
        EXPECT_EQ(TFDProvider::dataTypeToXMLDataPacketType(type), name) << static_cast<int>(type);
}

TEST(FDProvider, CompressedQueriesAreNotOffered) {
    TFDProvider provider;
    // The provider has no connection at this point, so the refusal does not depend on reaching a
    // database. The two blanks after "Function" belong to the expected message.
    EXPECT_EQ(failureOf([&] { provider.GetQuAsZip("select 1 from rdb$database"); }),
              "Function  GetQuAsZip not implemented");
}

TEST(FDProvider, ConnectionTypeMakesTheFirebirdProvider) {
    TKvelConnection conn;
    conn.SetConnectionType(TConnectionType::ctFireDac);
    // No factory is passed to this connection, so the provider comes from the built-in choice by
    // connection type. The cast gives null for a provider of another class.
    EXPECT_NE(dynamic_cast<TFDProvider *>(conn.Provider()), nullptr);
}

// ---- account validation over the fake cloud -----------------------------------------------------

class FDValidation : public ::testing::Test {
  protected:
    // Starts the service first, because the tests take its address from baseUrl(). The database
    // string points nowhere: validation has to succeed or fail over HTTP alone. The ampersand in
    // the user name would split the query string if it were not escaped.
    void SetUp() override {
        cloud.start();
        // The factory ignores the requested type and makes a plain TFDProvider.
        conn = std::make_unique<TKvelConnection>(
            nullptr, [](TConnectionType) { return std::unique_ptr<TBaseProvider>(std::make_unique<TFDProvider>()); });
        conn->SetConnectionType(TConnectionType::ctFireDac);
        conn->SetConnectionString("127.0.0.1:/nowhere/login.fdb:3050:u:p");
        conn->SetuserName("u&x");
        conn->Setpassword("p");
        conn->SetCompanyID("c");
    }
    // Declared before conn, so the connection is destroyed while the service object still exists.
    test::FakeCloud cloud;
    std::unique_ptr<TKvelConnection> conn;
};

// Validation is skipped for an address that is not HTTP, or when the ignore flag is set. The
// skipped call reports success with user 999 and access level 10000000, and does not replace the
// stored last answer.
TEST_F(FDValidation, WithoutAnHttpServiceEveryAccountIsValidAndTheLastAnswerStays) {
    conn->SetServiceURL(cloud.baseUrl());
    cloud.script("POST", "ValidateAccount", test::Answer::text(200, "ok;true;;;lim;42;7"));
    // A real answer comes first, so that there is a stored value, user 42, for the skipped calls
    // to leave alone.
    ASSERT_EQ(conn->ValidateAccount().UserId, 42);
    for (int i = 0; i < 2; ++i) {
        if (i == 0)
            conn->SetServiceURL("ftp://node/");
        else {
            // The HTTP address is put back, so in this round the flag alone causes the skip.
            conn->SetServiceURL(cloud.baseUrl());
            conn->SetignoreValidateAccount(true);
        }
        const TValidateAccountResult r = conn->ValidateAccount();
        EXPECT_TRUE(r.Success && r.Ok);
        EXPECT_EQ(r.UserId, 999);
        EXPECT_EQ(r.AccessLevel, 10000000);
        EXPECT_EQ(r.ResultString, "");
        EXPECT_EQ(conn->LastValidateAccountData().UserId, 42) << "the answer before stays";
    }
    // One request for three calls: neither skipped validation contacted the service.
    EXPECT_EQ(cloud.requestsFor("ValidateAccount").size(), 1u);
}

TEST_F(FDValidation, AnswerIsReadPartByPartAndTheAddressGetsOneSlash) {
    conn->SetServiceURL(cloud.baseUrl()); // ends with "/"
    // The parts are separated by semicolons. Counting from zero, part 0 is the status, part 1 the
    // limit flag, part 4 the limit text, part 5 the user id and part 6 the access level.
    cloud.script("POST", "ValidateAccount", test::Answer::text(200, "OK;true;;;limite;42;7"));
    const TValidateAccountResult r = conn->ValidateAccount();
    EXPECT_TRUE(r.Success && r.Ok);
    EXPECT_EQ(r.UserId, 42);
    EXPECT_EQ(r.AccessLevel, 7);
    EXPECT_TRUE(r.LimitiSuperati);
    EXPECT_EQ(r.LimitString, "limite");
    // ResultString holds the answer rebuilt with each part in double quotes, empty parts included,
    // not the raw body.
    EXPECT_EQ(r.ResultString, "\"OK\";\"true\";\"\";\"\";\"limite\";\"42\";\"7\"");
    const auto requests = cloud.requestsFor("ValidateAccount");
    // An assertion that ends the test, because the lines after it index requests[0].
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    // The base address already ends with a slash and the target still starts with just one. The
    // "&" of the user name arrives as %26, so it stays inside the username parameter.
    EXPECT_EQ(requests[0].target,
              "/ValidateAccount?companyId=c&username=u%26x&password=p&agent=&version=&instUid=xxxx&nostat=true");
    // The character set belongs to the body's type, where the service reads it.
    EXPECT_EQ(requests[0].header("Content-Type"), "application/x-www-form-urlencoded; charset=utf-8");
    EXPECT_FALSE(requests[0].hasHeader("Accept-Charset"));
    EXPECT_EQ(conn->LastValidateAccountData().UserId, 42);
}

TEST_F(FDValidation, RefusalsAndFailuresBecomeTheErrorText) {
    // Cuts the final slash off the address. The scripted answers below are reached only if the
    // connection puts it back before the method name.
    conn->SetServiceURL(cloud.baseUrl().substr(0, cloud.baseUrl().size() - 1));
    cloud.script("POST", "ValidateAccount", test::Answer::text(200, "NOK;invalid user"));
    TValidateAccountResult r = conn->ValidateAccount();
    EXPECT_FALSE(r.Ok);
    // A refusal leaves the starting values in place: user -1 and access level 10000000. That high
    // level is therefore no sign of success; Ok has to be read with it.
    EXPECT_EQ(r.UserId, -1);
    EXPECT_EQ(r.AccessLevel, 10000000);
    EXPECT_EQ(r.ErrorString, "NOK;invalid user");

    cloud.script("POST", "ValidateAccount", test::Answer::text(200, "ok;false;;;x;notanumber;7"));
    r = conn->ValidateAccount();
    // The status part is stored before the user id is converted. When "notanumber" fails, Ok is
    // already true while UserId is still -1, so a caller also has to look at ErrorString.
    EXPECT_TRUE(r.Ok) << "flags set before the failure keep their values";
    EXPECT_EQ(r.UserId, -1);
    EXPECT_EQ(r.ErrorString, "'notanumber' is not a valid integer value");

    // The body starts with "ok", but status 500 decides: the text is not read as an answer.
    cloud.script("POST", "ValidateAccount", test::Answer::text(500, "ok;false;;;x;1;2"));
    r = conn->ValidateAccount();
    EXPECT_FALSE(r.Ok);
    // The HTTP client reports a refused request by its status line.
    EXPECT_EQ(r.ErrorString, "HTTP/1.1 500 Internal Server Error");
    // A failed call does replace the stored last answer, unlike a skipped validation.
    EXPECT_EQ(conn->LastValidateAccountData().ErrorString, "HTTP/1.1 500 Internal Server Error");
}

// ---- against the Firebird test server ----------------------------------------------------------

class FDProviderDb : public test::FirebirdServer {
  protected:
    // Builds the account database, then the login database, whose script needs the account
    // database's path and the server password, and last the connection, whose string needs the
    // login path.
    void SetUp() override {
        FirebirdServer::SetUp();
        // A skip or fatal failure in the base SetUp only returns from that function, so it is
        // tested here before server_ is used.
        if (IsSkipped() || HasFatalFailure())
            return;
        db = account();
        std::string script = test::ReadTestFile("tests/data/firebird/login.sql");
        script = test::ReplaceAll(script, "{{ACCOUNT_DB}}", db->Path());
        script = test::ReplaceAll(script, "{{FB_PASSWORD}}", server_->Password);
        login = std::make_unique<test::FbTestDatabase>(*server_, "login", script);
        conn = makeConnection();
    }

    // Makes a configured connection that is not opened yet, so that a test can still change the
    // company, string or credentials. The factory captures a copy of the server settings and does
    // not refer back to the fixture.
    std::unique_ptr<TKvelConnection> makeConnection() {
        const test::FbTestServer server = *server_;
        auto c = std::make_unique<TKvelConnection>(nullptr, [server](TConnectionType) {
            auto p = std::make_unique<TFDProvider>();
            // The connection strings below say 3050 whatever port the test server listens on; the
            // real port is handed to the provider here.
            p->ServerPort = server.Port;
            // The login database names its hosts "localhost" and "127.0.0.1".
            p->LoginHostMap = {{{"127.0.0.1", server.Host}, {"LOCALHOST", server.Host}, {"", ""}}};
            return std::unique_ptr<TBaseProvider>(std::move(p));
        });
        c->SetConnectionType(TConnectionType::ctFireDac);
        c->SetConnectionString(loginString());
        c->SetCompanyID("ACME");
        // Placeholder credentials: with a login string, the account's user and password come out
        // of the company lookup, so opening works although these are wrong.
        c->SetuserName("nobody");
        c->Setpassword("unused");
        return c;
    }

    // The five-part form, whose user and password open the login database and make the provider
    // look up the company.
    std::string loginString() const {
        return server_->Host + ":" + login->Path() + ":3050:" + server_->User + ":" + server_->Password;
    }
    // The three-part form without credentials: it attaches straight to the account database with
    // the connection's own user and password.
    std::string accountString() const { return server_->Host + ":" + db->Path() + ":3050"; }

    // Casting to a reference throws std::bad_cast if the connection holds another provider, so a
    // test cannot go on with a null pointer.
    TFDProvider &provider() { return dynamic_cast<TFDProvider &>(*conn->Provider()); }

    // Reads through a fresh attachment for each call. Firebird shows a transaction only what
    // others have committed, so the value proves that the connection's change was committed, not
    // merely sent.
    std::string dbValue(const std::string &sql) {
        FbAttachment att = db->Attach();
        return scalar(att, sql);
    }

    // Opens KEYED for editing, without a cache file. The filter goes before the order clause, so
    // it must be a complete "where ..." or empty. Tests that start with this call do not call Open
    // first; the query connects by itself.
    std::unique_ptr<TIBOCds> openKeyed(const std::string &where = "") {
        auto ds = conn->OpenQu("select * from KEYED " + where + " order by ID", true, "", nullptr, nullptr, "", "");
        return std::unique_ptr<TIBOCds>(dynamic_cast<TIBOCds *>(ds.release()));
    }

    // Fills a dataset whose posts stay in its change log, so a test can pass the delta to the
    // provider itself. It is given a plain pointer to conn and must not outlive the fixture.
    std::unique_ptr<TIBOCds> unappliedDataSet(const std::string &qu) {
        auto cs = std::make_unique<TIBOCds>();
        cs->SetKvelConnection(conn.get());
        cs->SetCommandText(qu);
        conn->OpenQuAsCs(qu, cs.get());
        return cs;
    }

    std::unique_ptr<test::FbTestDatabase> db;
    std::unique_ptr<test::FbTestDatabase> login;
    // Declared last and so destroyed first, before the two databases it attaches to.
    std::unique_ptr<TKvelConnection> conn;
};

TEST_F(FDProviderDb, CompanyIsLookedUpInTheLoginDatabase) {
    conn->Open();
    // An empty field name means the first column.
    EXPECT_EQ(conn->QuReadFirstField("select F_VARCHAR from KEYED where ID = 1", ""), "primo");

    // Beta names its own user; GAMMA names none and has no port in its address.
    for (const char *company : {"beta", "GAMMA"}) {
        // Closing comes before the company change, so that Open makes a new attachment. The
        // lower-case "beta" finds the company listed as "Beta".
        conn->Close();
        conn->SetCompanyID(company);
        conn->Open();
        EXPECT_EQ(conn->QuRecCount("select count(*) from KEYED"), 3) << company;
    }
}

TEST_F(FDProviderDb, UnknownCompanyAndBadStringsFail) {
    conn->SetCompanyID("ACME2");
    // Open puts its own text before the provider's message, so only the ending is compared.
    // Calling BuildConnection directly, as below, gives the bare message.
    EXPECT_TRUE(failureOf([&] { conn->Open(); }).ends_with("motivo : Nome azienda non in elenco:ACME2"));
    TFDProvider p;
    p.ServerPort = server_->Port;
    p.LoginHostMap = {{{"127.0.0.1", server_->Host}, {"localhost", server_->Host}, {"", ""}}};
    EXPECT_EQ(failureOf([&] { p.BuildConnection(loginString(), "", "", "ACME2", 0); }),
              "Nome azienda non in elenco:ACME2");
    // Two parts are neither accepted form, so this fails before any company is looked up.
    EXPECT_EQ(failureOf([&] { p.BuildConnection(server_->Host + ":" + login->Path(), "", "", "ACME", 0); }),
              "Connection string is not valid");
    // A database without DB_INFO cannot look companies up.
    const std::string accountAsLogin =
        server_->Host + ":" + db->Path() + ":3050:" + server_->User + ":" + server_->Password;
    const std::string failure = failureOf([&] { p.BuildConnection(accountAsLogin, "", "", "ACME", 0); });
    EXPECT_EQ(failure.rfind("Tabella KVEL_LOGIN \"DB_INFO\" non presente, per connettersi direttamente ad un DB "
                            "specificare \"XXX\" nel companyId della connessione:",
                            0),
              0u)
        << failure;
    // "xxx" in any case reaches the string's own database with the login user.
    EXPECT_TRUE(p.BuildConnection(accountAsLogin, "", "", "xxx", 0));
    EXPECT_FALSE(p.BuildConnection(accountAsLogin, "", "", "xxx", 0)) << "the connection held stays";
    ASSERT_NE(p.FDConnection(), nullptr);
    EXPECT_TRUE(p.FDConnection()->Connected());
    EXPECT_EQ(p.FDConnection()->DriverName, "FBInt");
    EXPECT_EQ(p.FDConnection()->Param("Database"), db->Path());
}

TEST_F(FDProviderDb, DirectDatabaseUsesTheConnectionsCredentials) {
    // The company is still "ACME", but the three-part string bypasses the lookup, which would fail
    // here because this database has no DB_INFO table.
    conn->SetConnectionString(accountString());
    conn->SetuserName(server_->User);
    conn->Setpassword(server_->Password);
    conn->Open();
    EXPECT_EQ(conn->QuReadFirstField("select ID from KEYED where ID = 3", "ID"), "3");
    // Without this the open connection could be kept and the wrong password would not be tried.
    conn->Close();
    conn->Setpassword("wrong");
    EXPECT_THROW(conn->Open(), std::exception);
}

TEST_F(FDProviderDb, ValidAliasesFollowTheFilters) {
    conn->Open();
    EXPECT_EQ(conn->ValidAliasList(false, false), (TStringList{"ACME", "Beta", "GAMMA"}));
    // The first filter drops Beta, whose Utente_Attivo is false; adding the second drops GAMMA as
    // well.
    EXPECT_EQ(conn->ValidAliasList(true, false), (TStringList{"ACME", "GAMMA"}));
    EXPECT_EQ(conn->ValidAliasList(true, true), (TStringList{"ACME"}));
    const auto all = provider().ValidAliasArray(false, false);
    ASSERT_EQ(all.size(), 3u);
    // Beta is at index 1, as in the unfiltered list above. The size assertion protects this
    // access.
    const TAliasProperty &beta = all[1];
    EXPECT_EQ(beta.pk_id_db_info, 20);
    EXPECT_EQ(beta.pk_user, 2);
    EXPECT_EQ(beta.ragione_sociale, "Beta S.p.A.");
    EXPECT_EQ(beta.web_alias, "beta");
    EXPECT_FALSE(beta.Utente_Attivo);
    EXPECT_EQ(beta.User_Home, "/home/beta");
    EXPECT_DOUBLE_EQ(beta.Data_Creazione, EncodeDateTime({2021, 6, 1, 8, 0, 0, 0}));
    EXPECT_EQ(beta.ConnectionUrl, "jdbc:firebirdsql:127.0.0.1/3050:" + db->Path());
    EXPECT_FALSE(beta.AggiornamentoAuto);
    EXPECT_EQ(beta.fb_user, "SYSDBA");
    EXPECT_FALSE(beta.ABBONAMENTO_CENSITO);
    EXPECT_TRUE(beta.ACCOUNT_DI_TEST);
    EXPECT_EQ(beta.MAIL, "office@beta.example");
}

// The flag of ExecQu chooses how a failure is reported: with false it returns false and keeps the
// text in LastQueryError, with true it throws that same text.
TEST_F(FDProviderDb, StatementsReportFailuresAsAskedAndScriptsRunNothing) {
    conn->Open();
    EXPECT_TRUE(conn->ExecQu("update KEYED set F_VARCHAR = 'cambiato' where ID = 3", false));
    EXPECT_EQ(dbValue("select F_VARCHAR from KEYED where ID = 3"), "cambiato");
    EXPECT_FALSE(conn->ExecQu("update NO_SUCH_TABLE set X = 1", false));
    EXPECT_EQ(provider().LastQueryError().rfind("Errore : ", 0), 0u);
    EXPECT_NE(provider().LastQueryError().find("NO_SUCH_TABLE"), std::string::npos);
    EXPECT_EQ(failureOf([&] { conn->ExecQu("update NO_SUCH_TABLE set X = 1", true); }), provider().LastQueryError());

    // RunScript reports false and the three rows remain, so the delete was not run.
    EXPECT_FALSE(conn->RunScript("delete from KEYED;"));
    EXPECT_EQ(dbValue("select count(*) from KEYED"), "3");

    // A query without rows gives an empty string, not an exception.
    EXPECT_EQ(conn->QuReadFirstField("select ID from KEYED where ID < 0", ""), "");
    // The first column must convert to a number; "secondo" does not.
    EXPECT_THROW(conn->QuRecCount("select F_VARCHAR from KEYED where ID = 2"), std::exception);
    const auto record = conn->QuReadFirstRecord("select ID, F_VARCHAR from KEYED where ID = 2");
    ASSERT_EQ(record.size(), 2u);
    EXPECT_EQ(record[1].Name, "F_VARCHAR");
    EXPECT_EQ(record[1].Value, "secondo");
}

TEST_F(FDProviderDb, QueryFailureNamesTheProviderAndTheStatement) {
    conn->Open();
    const std::string failure = failureOf([&] { conn->OpenQuAsCs("select * from NO_SUCH_TABLE"); });
    EXPECT_EQ(failure.rfind("Errore \"FDProvider\" : ", 0), 0u) << failure;
    EXPECT_TRUE(failure.ends_with(" query: select * from NO_SUCH_TABLE")) << failure;
    EXPECT_EQ(provider().LastQueryError(), failure);

    // In debug mode the message also lists the steps passed so far. The last one named is the
    // table name extraction, after which the query failed.
    conn->Setdebug(true);
    const std::string traced = failureOf([&] { conn->OpenQuAsCs("select * from NO_SUCH_TABLE"); });
    EXPECT_TRUE(traced.ends_with(" --> inizio procedura FDProvider.OpenQuAsCs,testo connessione client dataset,"
                                 "parso query params,estraggo table name"))
        << traced;
}

TEST_F(FDProviderDb, QueriesMarkTheTablesKey) {
    conn->Open();
    // The caller owns the returned dataset. The key is neither the first column nor the only one
    // ending in ID, so the flag has to come from the table's primary key, not from position or
    // name.
    std::unique_ptr<TIBOCds> ds(conn->OpenQuAsCs("select D.DESCRIZIONE, D.ID, D.KEYED_ID from DETAIL D order by D.ID"));
    EXPECT_EQ(ds->RecordCount(), 3);
    EXPECT_TRUE(ds->FieldByName("ID").ProviderFlags & pfInKey);
    EXPECT_FALSE(ds->FieldByName("KEYED_ID").ProviderFlags & pfInKey);
    EXPECT_FALSE(ds->FieldByName("DESCRIZIONE").ProviderFlags & pfInKey);
}

TEST_F(FDProviderDb, EditReachesTheDatabaseAndLeavesNoPendingChange) {
    auto ds = openKeyed();
    ASSERT_TRUE(ds->Locate("ID", {TFieldValue(std::int64_t{2})}));
    ds->Edit();
    ds->FieldByName("F_VARCHAR").SetAsString("modificato");
    ds->Post();
    // Post has already written the row to the database, so nothing is left in the change log.
    EXPECT_EQ(ds->ChangeCount(), 0);
    EXPECT_EQ(dbValue("select F_VARCHAR from KEYED where ID = 2"), "modificato");
    EXPECT_EQ(ds->FieldByName("F_VARCHAR").AsString(), "modificato");
    // One field was edited, yet the statement sets five columns, the key among them. :ID carries
    // the new key value and :#ID the one from before the edit.
    EXPECT_EQ(provider().LastDeltaStatements(),
              std::vector<std::string>{
                  "update \"KEYED\" set \n\"ID\"= :ID\n,\n\"F_VARCHAR\"= :F_VARCHAR\n,\n\"F_MEMO\"= :F_MEMO\n,\n"
                  "\"F_BLOB\"= :F_BLOB\n,\n\"QTY\"= :QTY\n WHERE \n(\"ID\"= :#ID)"});

    ASSERT_TRUE(ds->Locate("ID", {TFieldValue(std::int64_t{3})}));
    // A delete is written at once, without a Post. The statement list then holds this delete
    // alone, not the earlier update.
    ds->Delete();
    EXPECT_EQ(dbValue("select count(*) from KEYED where ID = 3"), "0");
    EXPECT_EQ(provider().LastDeltaStatements(),
              std::vector<std::string>{"delete from \"KEYED\"\n WHERE \n(\"ID\"= :#ID)"});
}

TEST_F(FDProviderDb, InsertWritesTheFieldsThatHaveAValue) {
    auto ds = openKeyed();
    ds->Append();
    ds->FieldByName("ID").SetAsInteger(50);
    ds->FieldByName("F_VARCHAR").SetAsString("nuovo");
    ds->FieldByName("QTY").SetAsInteger(4);
    ds->Post();
    // Columns without a value are left out of the insert, so the database can apply its own
    // defaults to them. The key is returned by the statement.
    EXPECT_EQ(
        provider().LastDeltaStatements(),
        std::vector<std::string>{
            "insert into \"KEYED\" ( \n\"ID\"\n,\n\"F_VARCHAR\"\n,\n\"QTY\"\n)values(\n:ID\n,\n:F_VARCHAR\n,\n:QTY\n)\n"
            "returning \"ID\""});
    EXPECT_EQ(dbValue("select F_VARCHAR || '/' || QTY from KEYED where ID = 50"), "nuovo/4");
    EXPECT_EQ(ds->ChangeCount(), 0);
    EXPECT_TRUE(ds->Locate("ID", {TFieldValue(std::int64_t{50})})) << "the dataset reads the new row again";
}

TEST_F(FDProviderDb, UpdateFindsTheRowByItsKeyFromBeforeAndWritesOnlyTableColumns) {
    auto ds =
        conn->OpenQu("select KEYED.*, QTY * 2 as DOPPIO from KEYED order by ID", true, "", nullptr, nullptr, "", "");
    ASSERT_TRUE(ds->Locate("ID", {TFieldValue(std::int64_t{3})}));
    ds->Edit();
    // Changes the key itself from 3 to 30. The where clause must still search for 3; searching for
    // 30 would find no row.
    ds->FieldByName("ID").SetAsInteger(30);
    // An expression is no column of the table: its edit is refused, not dropped at the post.
    EXPECT_EQ(failureOf([&] { ds->FieldByName("DOPPIO").SetAsInteger(99); }), "Field 'DOPPIO' cannot be modified");
    ds->Post();
    EXPECT_EQ(provider().LastDeltaStatements(),
              std::vector<std::string>{
                  "update \"KEYED\" set \n\"ID\"= :ID\n,\n\"F_VARCHAR\"= :F_VARCHAR\n,\n\"F_MEMO\"= :F_MEMO\n,\n"
                  "\"F_BLOB\"= :F_BLOB\n,\n\"QTY\"= :QTY\n WHERE \n(\"ID\"= :#ID)"});
    // Row 3 became row 30 and no row was added. The text "terzo" below confirms that it is the
    // same record.
    EXPECT_EQ(dbValue("select list(ID) from (select ID from KEYED order by ID)"), "1,2,30");
    EXPECT_EQ(dbValue("select F_VARCHAR from KEYED where ID = 30"), "terzo");
}

TEST_F(FDProviderDb, ReadOnlyQueriesAreKeptInTheirCacheFile) {
    TempFolder cache;
    conn->Setcachepath(cache.path().string());
    conn->Open();
    const int before = conn->QueryEseguite();
    auto first = conn->OpenQu("select ID, F_VARCHAR from KEYED where ID = :ID", false, "", nullptr,
                              std::make_unique<TStringList>(TStringList{"ID=2"}).get(), "keyed.cds", "");
    EXPECT_EQ(first->FieldByName("F_VARCHAR").AsString(), "secondo");
    EXPECT_TRUE(FileExists(cache / "keyed.cds"));
    EXPECT_EQ(conn->QueryEseguite(), before + 1);
    conn->ExecQu("update KEYED set F_VARCHAR = 'dopo' where ID = 2", true);
    // No parameter list is given: the file answers the call, so :ID needs no value. The update
    // above does not renew the file, which is why the old text returns.
    auto second =
        conn->OpenQu("select ID, F_VARCHAR from KEYED where ID = :ID", false, "", nullptr, nullptr, "keyed.cds", "");
    EXPECT_EQ(second->FieldByName("F_VARCHAR").AsString(), "secondo") << "read from the cache file";
    // The count rises once for the first query and once for the update; the read from the cache
    // adds nothing.
    EXPECT_EQ(conn->QueryEseguite(), before + 2) << "the statement only";
}

// The window whose field definitions the account database holds.
class KeyedWindow : public TComponent {
  public:
    std::string ClassName() const override { return "TfrmKeyed"; }
};

TEST_F(FDProviderDb, InsertTakesItsKeyFromTheGeneratorOfItsDefinition) {
    KeyedWindow form;
    form.Name = "frmKeyed";
    // The form is the owner and is declared first, so the dataset is destroyed before it.
    auto ds = std::make_unique<TIBOCds>(&form);
    ds->SetName("cdsKeyed");
    ds->SetKvelConnection(conn.get());
    ds->IsVisual = true;
    ds->CSDAutoUpdate = true;
    ds->SetCommandText("select * from KEYED order by ID");
    ds->Open();
    ds->Append();
    // The generator restarts at 100, so its next value is 101.
    EXPECT_EQ(ds->FieldByName("ID").AsInteger(), 101);
    EXPECT_EQ(ds->FieldByName("F_VARCHAR").AsString(), "nuovo");
    ds->Post();
    EXPECT_EQ(dbValue("select F_VARCHAR || '/' || QTY from KEYED where ID = 101"), "nuovo/1");
    // gen_id with a step of 0 reads the generator without advancing it. The value 101 shows that
    // Post did not draw a second key.
    EXPECT_EQ(dbValue("select gen_id(GEN_KEYED_ID, 0) from rdb$database"), "101");
}

TEST_F(FDProviderDb, RefusedPostRestoresTheValuesAndLeavesTheDatabase) {
    auto ds = openKeyed();
    ASSERT_TRUE(ds->Locate("ID", {TFieldValue(std::int64_t{2})}));
    ds->Edit();
    // A negative quantity breaks the check constraint CHK_KEYED_QTY, so the server refuses the
    // update.
    ds->FieldByName("QTY").SetAsInteger(-1);
    const std::string failure = failureOf([&] { ds->Post(); });
    const std::string statement =
        "update \"KEYED\" set \n\"ID\"= :ID\n,\n\"F_VARCHAR\"= :F_VARCHAR\n,\n\"F_MEMO\"= :F_MEMO\n,\n"
        "\"F_BLOB\"= :F_BLOB\n,\n\"QTY\"= :QTY\n WHERE \n(\"ID\"= :#ID)";
    EXPECT_EQ(failure.rfind("errore applyupdates:Errore [", 0), 0u) << failure;
    EXPECT_NE(failure.find("CHK_KEYED_QTY"), std::string::npos) << failure;
    EXPECT_TRUE(failure.ends_with("] sulla query : \n\r" + statement)) << failure;
    EXPECT_EQ(ds->LastPostError, failure);
    // The dataset shows the old 0 again and has no pending change, so the refused value cannot be
    // sent by a later post.
    EXPECT_EQ(ds->FieldByName("QTY").AsInteger(), 0);
    EXPECT_EQ(ds->ChangeCount(), 0);
    EXPECT_EQ(dbValue("select QTY from KEYED where ID = 2"), "0");
}

TEST_F(FDProviderDb, AWholeDeltaIsOneTransactionWithItsStatementsReused) {
    auto ds = openKeyed();
    // With automatic updating off, Post only records the change and ApplyUpdates sends them all
    // together.
    ds->CSDAutoUpdate = false;
    for (std::int64_t id : {2, 3}) {
        ASSERT_TRUE(ds->Locate("ID", {TFieldValue(id)}));
        ds->Edit();
        ds->FieldByName("QTY").SetAsInteger(static_cast<int>(10 * id));
        ds->Post();
    }
    EXPECT_EQ(ds->ApplyUpdates(-1), 0);
    // Both rows give the same statement text with different parameters, so it is listed once. The
    // quantities become 10 * 2 = 20 and 10 * 3 = 30; row 1 keeps its 5.
    EXPECT_EQ(provider().LastDeltaStatements().size(), 1u) << "two rows, one prepared statement";
    EXPECT_EQ(dbValue("select list(QTY) from (select QTY from KEYED order by ID)"), "5,20,30");

    // The second change fails: the first is not kept either.
    for (auto [id, qty] : {std::pair<std::int64_t, int>{2, 21}, {3, -5}}) {
        ASSERT_TRUE(ds->Locate("ID", {TFieldValue(id)}));
        ds->Edit();
        ds->FieldByName("QTY").SetAsInteger(qty);
        ds->Post();
    }
    // Row 2 with 21 would be accepted alone, but -5 for row 3 breaks the constraint. The whole
    // transaction is undone, leaving 20 and not 21.
    EXPECT_THROW(ds->ApplyUpdates(-1), std::exception);
    EXPECT_EQ(dbValue("select list(QTY) from (select QTY from KEYED order by ID)"), "5,20,30");
}

TEST_F(FDProviderDb, KeysOfSeveralColumnsAndOfNoneInTheGeneratedStatements) {
    conn->Open();
    // Datasets that keep their changes, so the test hands the delta over itself.
    auto composite = unappliedDataSet("select * from COMPOSITE order by CODE, LINE_NO");
    ASSERT_TRUE(composite->Locate("CODE;LINE_NO", {TFieldValue(std::string("A")), TFieldValue(std::int64_t{2})}));
    composite->Edit();
    composite->FieldByName("VALUE_TEXT").SetAsString("a due bis");
    composite->Post();
    // Deleting the row just edited cancels the edit: the delta yields a single delete and no
    // update before it.
    composite->Delete();
    TClientDataSet delta;
    delta.SetData(composite->Delta());
    conn->Provider()->ApplyDeltaUpdates("COMPOSITE", composite.get(), &delta, nullptr);
    EXPECT_EQ(provider().LastDeltaStatements(),
              std::vector<std::string>{
                  "delete from \"COMPOSITE\"\n WHERE \n(\"CODE\"= :#CODE)\nand\n(\"LINE_NO\"= :#LINE_NO)"});
    EXPECT_EQ(dbValue("select count(*) from COMPOSITE where CODE = 'A' and LINE_NO = 2"), "0");

    auto keyless = unappliedDataSet("select * from KEYLESS");
    keyless->Edit();
    keyless->FieldByName("AMOUNT").SetAsFloat(9);
    keyless->Post();
    delta.SetData(keyless->Delta());
    // Without a key the where clause stays empty, and the server rejects the incomplete statement.
    // The update therefore fails instead of changing every row.
    const std::string failure =
        failureOf([&] { conn->Provider()->ApplyDeltaUpdates("KEYLESS", keyless.get(), &delta, nullptr); });
    EXPECT_EQ(failure.rfind("Errore [", 0), 0u) << failure;
    EXPECT_TRUE(failure.ends_with("] sulla query : \n\r"
                                  "update \"KEYLESS\" set \n\"NAME\"= :NAME\n,\n\"AMOUNT\"= :AMOUNT\n WHERE "))
        << failure;
}

// Writes values at the edges of their types, checks them as text inside the database, then reads
// them through a new dataset. A fault in writing thus shows apart from one in reading.
TEST_F(FDProviderDb, EveryColumnTypeRoundTripsThroughTheClientDataSet) {
    auto ds = openKeyed();
    ASSERT_TRUE(ds->Locate("ID", {TFieldValue(std::int64_t{2})}));
    ds->Edit();
    ds->FieldByName("F_SMALLINT").SetAsInteger(-32768);
    ds->FieldByName("F_INTEGER").SetAsInteger(2147483647);
    // The magnitude is 2^53 + 1, which a double cannot hold, so the value survives only if it
    // stays a 64-bit integer all the way.
    ds->FieldByName("F_BIGINT").SetAsLargeInt(-9007199254740993LL);
    ds->FieldByName("F_NUMERIC").SetAsFloat(1234567890123.45);
    ds->FieldByName("F_DECIMAL").SetAsFloat(-0.0001);
    ds->FieldByName("F_FLOAT").SetAsFloat(0.125);
    ds->FieldByName("F_DOUBLE").SetAsFloat(0.1);
    ds->FieldByName("F_CHAR").SetAsString("due");
    ds->FieldByName("F_VARCHAR").SetAsString("città ' \"x\"");
    ds->FieldByName("F_DATE").SetAsDateTime(TDateTime(EncodeDate(1999, 12, 31)));
    // 1899-12-30 is day zero of TDateTime, so the value is a bare time of day.
    ds->FieldByName("F_TIME").SetAsDateTime(TDateTime(EncodeDateTime({1899, 12, 30, 23, 59, 58, 500})));
    ds->FieldByName("F_TIMESTAMP").SetAsDateTime(TDateTime(EncodeDateTime({2024, 2, 29, 12, 34, 56, 789})));
    ds->FieldByName("F_BOOLEAN").SetAsBoolean(false);
    // Longer than 65535 characters, so a 16-bit length would cut it. The database counts 70000 + 1
    // for the line break + 4 for "fine" = 70005.
    ds->FieldByName("F_MEMO").SetAsString(std::string(70000, 'm') + "\nfine");
    // The zero bytes at both ends would be lost if the blob were handled as a C string.
    ds->FieldByName("F_BLOB").SetValue(TBytes{0, 1, 2, 255, 0});
    ds->Post();
    EXPECT_EQ(dbValue("select F_SMALLINT || ' ' || F_INTEGER || ' ' || F_BIGINT || ' ' || F_NUMERIC || ' ' || "
                      "F_DECIMAL || ' ' || F_DOUBLE || ' [' || F_CHAR || '] ' || F_DATE || ' ' || F_TIME || ' ' || "
                      "F_TIMESTAMP || ' ' || F_BOOLEAN || ' ' || char_length(F_MEMO) || ' ' || octet_length(F_BLOB) "
                      "from KEYED where ID = 2"),
              "-32768 2147483647 -9007199254740993 1234567890123.45 -0.0001 0.1000000000000000 [due       ] "
              "1999-12-31 23:59:58.5000 2024-02-29 12:34:56.7890 FALSE 70005 5");

    auto again = openKeyed("where ID = 2");
    EXPECT_EQ(again->FieldByName("F_SMALLINT").AsInteger(), -32768);
    EXPECT_EQ(again->FieldByName("F_BIGINT").AsLargeInt(), -9007199254740993LL);
    EXPECT_DOUBLE_EQ(again->FieldByName("F_NUMERIC").AsFloat(), 1234567890123.45);
    EXPECT_DOUBLE_EQ(again->FieldByName("F_DECIMAL").AsFloat(), -0.0001);
    EXPECT_EQ(again->FieldByName("F_FLOAT").AsFloat(), 0.125);
    EXPECT_EQ(again->FieldByName("F_DOUBLE").AsFloat(), 0.1);
    // The database pads the CHAR column to ten characters, as the brackets above show; the field
    // returns it without the trailing blanks.
    EXPECT_EQ(again->FieldByName("F_CHAR").AsString(), "due");
    EXPECT_EQ(again->FieldByName("F_VARCHAR").AsString(), "città ' \"x\"");
    EXPECT_DOUBLE_EQ(double(again->FieldByName("F_DATE").AsDateTime()), EncodeDate(1999, 12, 31));
    EXPECT_DOUBLE_EQ(double(again->FieldByName("F_TIMESTAMP").AsDateTime()),
                     EncodeDateTime({2024, 2, 29, 12, 34, 56, 789}));
    EXPECT_FALSE(again->FieldByName("F_BOOLEAN").AsBoolean());
    // A null could also read as false, so this proves that false was really stored.
    EXPECT_FALSE(again->FieldByName("F_BOOLEAN").IsNull());
    EXPECT_EQ(again->FieldByName("F_MEMO").AsString(), std::string(70000, 'm') + "\nfine");
    EXPECT_EQ(again->FieldByName("F_BLOB").AsBytes(), (TBytes{0, 1, 2, 255, 0}));
}

} // namespace
} // namespace qn
