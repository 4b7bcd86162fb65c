// The data connection over the cloud's data service, against the fake cloud: the exact requests
// and bodies it sends, how it reads the answers, and what it reports when they go wrong.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <set>
#include <sstream>

#include "data/HttpProviderAndroid.h"
#include "data/kvelConnection.h"
#include "platform/text/DateUtils.h"
#include "platform/files/Digests.h"
#include "platform/files/FileIO.h"
#include "platform/text/Text.h"
#include "tests/core/TempFolder.h"
#include "tests/data/DataAccount.h"
#include "tests/data/FailureText.h"
#include "tests/fake_cloud/DataServices.h"
#include "tests/fake_cloud/FakeCloud.h"

namespace qn {
namespace {

using test::Answer;
using test::FakeCloud;
using test::FakeDataService;
using test::FakeDataTable;
using test::RecordedRequest;
using test::TempFolder;

using test::failureOf;

// Two rows for reading values back: the first fills each field, the second holds an empty string,
// a false and nulls, so that empty and null can be told apart.
FakeDataTable itemsTable() {
    FakeDataTable t;
    t.fields = {{"ID", TFieldType::ftInteger, 0, 0, true, false, ppfInKey | ppfInWhere | ppfInUpdate},
                {"NAME", TFieldType::ftString, 20},
                {"PRICE", TFieldType::ftFloat},
                {"BORN", TFieldType::ftDate},
                {"STAMP", TFieldType::ftDateTime},
                {"ACTIVE", TFieldType::ftBoolean},
                {"PIC", TFieldType::ftBlob},
                {"DESCR", TFieldType::ftWideString, 10}};
    // The name has an ampersand, quotes, a line feed, angle brackets and an accent, which the XML
    // answer must carry unharmed; the blob includes the bytes 0 and 255.
    t.rows = {{std::int64_t(1), std::string("Tè & \"co\"\n<b>"), 2.5, TDateTime(EncodeDate(2024, 3, 7)),
               TDateTime(EncodeDateTime({2024, 3, 7, 14, 25, 9, 123})), true, TBytes{0, 1, 255}, std::string("città")},
              {std::int64_t(2), std::string(""), TFieldValue(), TFieldValue(), TFieldValue(), false, TFieldValue(),
               TFieldValue()}};
    return t;
}

// Runs each of its tests against both ways of reaching the data service, the servlets and the PHP
// scripts. They differ in the service names and in how a form is framed, which service() and
// form() hide from the tests.
class ServletProvider : public ::testing::TestWithParam<TConnectionType> {
  protected:
    // The numbers 42 and 7 are the account's user id and access level, which the opening test
    // reads back from the connection.
    void SetUp() override {
        test::AddDataAccount(cloud, 42, 7);
        cloud.start();
        data.setTable(itemsTable());
        test::SignInToDataAccount(conn, cloud);
        conn.SetConnectionType(GetParam());
    }
    bool php() const { return GetParam() == TConnectionType::ctHTTP_PHP; }
    // The form as the type frames it: lines for the servlets, one standard form for PHP.
    std::string form(const std::vector<std::string> &fields) const {
        // For the fields a=1 and b=2 the servlets get "id=2\n&a=1\n&b=2\n", with an ampersand and
        // a line feed around each field, and PHP gets "id=2&a=1&b=2".
        std::string body = php() ? "id=2" : "id=2\n";
        for (const auto &f : fields)
            body += "&" + f + (php() ? "" : "\n");
        return body;
    }
    std::string service(const std::string &servlet, const std::string &script) const {
        return php() ? script : servlet;
    }

    // Declared before the data service, which is built from it, and destroyed after it and after
    // the connection.
    FakeCloud cloud;
    FakeDataService data{cloud};
    TKvelConnection conn;
};

TEST_P(ServletProvider, OpeningValidatesTheAccountWithItsQueryKeys) {
    // Both connection types are served by the same provider class; the type only changes how it
    // addresses the service.
    ASSERT_NE(dynamic_cast<THttpProviderAndroid *>(conn.Provider()), nullptr);
    conn.Open();
    EXPECT_TRUE(conn.Connected());
    EXPECT_EQ(conn.UserId(), 42);
    EXPECT_EQ(conn.AccessLevel(), 7);
    const auto validations = cloud.requestsFor(service("ValidateAccount", "validate_account.php"));
    ASSERT_EQ(validations.size(), 2u) << "the connection's validation, then the provider's own";
    EXPECT_EQ(validations[1].method, "POST");
    // The second request is the provider's own. Its parameters are all in the address, with agent
    // and version empty, and its body is empty too.
    EXPECT_EQ(validations[1].target, "/" + service("ValidateAccount", "validate_account.php") +
                                         "?companyId=c&username=u&password=p&agent=&version=&instUid=xxxx&nostat=true");
    EXPECT_EQ(validations[1].body, "");
}

TEST_P(ServletProvider, QueryPostsItsFormAndOpensTheAnswerWithTypedValues) {
    conn.Open();
    // The parameter is put into the text before sending, so :ID becomes 1, and the CR and LF turn
    // into a space each, hence the two spaces expected before "where". The parameter list is a
    // temporary that lives until this statement ends, which covers the call.
    auto ds = conn.OpenQu("select * from ITEMS\r\nwhere NAME = 'a b' and ID = :ID", false, "", nullptr,
                          std::make_unique<TStringList>(TStringList{"ID=1"}).get(), "", "");
    const RecordedRequest r = cloud.lastRequest();
    EXPECT_EQ(r.service(), service("QuGetDPFromQuery", "qu_get_dp_from_query.php"));
    // The statement goes out with its spaces and equals signs escaped, but its single quotes are
    // left as they are. The table name is taken from the statement and sent separately as
    // forcedTableName.
    EXPECT_EQ(r.body, form({"username=u", "password=p", "companyid=c", "forcedTableName=ITEMS",
                            "qu=select%20*%20from%20ITEMS%20%20where%20NAME%20%3D%20'a%20b'%20and%20ID%20%3D%201"}));
    EXPECT_EQ(r.header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(data.statements().back(), "select * from ITEMS  where NAME = 'a b' and ID = 1");

    ASSERT_NE(ds, nullptr);
    ASSERT_EQ(ds->RecordCount(), 2);
    EXPECT_EQ(ds->FieldByName("ID").AsInteger(), 1);
    EXPECT_EQ(ds->FieldByName("NAME").AsString(), "Tè & \"co\"\n<b>");
    EXPECT_EQ(ds->FieldByName("PRICE").AsFloat(), 2.5);
    EXPECT_EQ(double(ds->FieldByName("BORN").AsDateTime()), EncodeDate(2024, 3, 7));
    // Times are counted in days, so a tolerance of 1e-9 is about 0.09 milliseconds: the 123
    // milliseconds of the stamp must survive the trip, while rounding in the last digits may not.
    EXPECT_NEAR(double(ds->FieldByName("STAMP").AsDateTime()), EncodeDateTime({2024, 3, 7, 14, 25, 9, 123}), 1e-9);
    EXPECT_TRUE(ds->FieldByName("ACTIVE").AsBoolean());
    EXPECT_EQ(ds->FieldByName("PIC").AsBytes(), (TBytes{0, 1, 255}));
    EXPECT_EQ(ds->FieldByName("DESCR").AsString(), "città");
    ds->Next();
    // Row two shows that an empty string stays an empty string and is not turned into null, while
    // the missing PRICE is null.
    EXPECT_EQ(ds->FieldByName("NAME").AsString(), "");
    EXPECT_FALSE(ds->FieldByName("NAME").IsNull());
    EXPECT_TRUE(ds->FieldByName("PRICE").IsNull());
    EXPECT_EQ(conn.QueryEseguite(), 1);
}

TEST_P(ServletProvider, ReadingOneValueOrRecordCountsOneStatement) {
    conn.Open();
    EXPECT_EQ(conn.QuRecCount("select count(*) from ITEMS"), 1);
    EXPECT_EQ(conn.QuReadFirstField("select * from ITEMS", "NAME"), "Tè & \"co\"\n<b>");
    // An empty field name means the first field of the row, here ID.
    EXPECT_EQ(conn.QuReadFirstField("select * from ITEMS", ""), "1");
    const auto record = conn.QuReadFirstRecord("select * from ITEMS");
    // The record has one entry per field in the table's order, so index 7 is DESCR, the last of
    // the eight.
    ASSERT_EQ(record.size(), 8u);
    EXPECT_EQ(record[7].Name, "DESCR");
    EXPECT_EQ(record[7].Value, "città");
    // The four calls above count as one statement each, both in the connection's counter and in
    // what the service received.
    EXPECT_EQ(conn.QueryEseguite(), 4);
    EXPECT_EQ(data.statements().size(), 4u);
}

TEST_P(ServletProvider, ConsecutiveQueriesShareOneConnection) {
    conn.Open();
    // Drops the validation requests, so that the log holds the ten queries alone.
    cloud.clearLog();
    for (int i = 0; i < 10; ++i)
        ASSERT_EQ(conn.QuRecCount("select count(*) from ITEMS"), 1);
    // The remote end of a request identifies the connection it came over, so a set with one
    // element means that all ten queries shared one.
    std::set<std::string> connections;
    for (const RecordedRequest &r : cloud.requests())
        connections.insert(r.remote);
    EXPECT_EQ(cloud.requests().size(), 10u);
    EXPECT_EQ(connections.size(), 1u);
    conn.Close();
    conn.Open();
    // Cleared again after reopening, because the new validations are not what is compared; the
    // single query that follows must come from a remote end not seen before.
    cloud.clearLog();
    conn.QuRecCount("select count(*) from ITEMS");
    ASSERT_EQ(cloud.requests().size(), 1u);
    EXPECT_EQ(connections.count(cloud.requests()[0].remote), 0u) << "a closed provider keeps no connection";
}

TEST_P(ServletProvider, StatementsPostTheirFormAndRefuseOnNok) {
    conn.Open();
    EXPECT_TRUE(conn.ExecQu("update ITEMS set NAME = 'x' where ID = 1", true));
    EXPECT_EQ(cloud.lastRequest().service(), service("QuExecute", "qu_execute.php"));
    EXPECT_EQ(cloud.lastRequest().body, form({"username=u", "password=p", "companyid=c",
                                              "qu=update%20ITEMS%20set%20NAME%20%3D%20'x'%20where%20ID%20%3D%201"}));

    // The refusal is read from the text, since the status is 200. The scripted answer stays in
    // force, so it serves both deletes below.
    cloud.script("POST", service("QuExecute", "qu_execute.php"), Answer::text(200, "nok: constraint violated"));
    // With false as second argument a refusal gives a false result and leaves its text in
    // lastQueryError(); with true the same text is raised.
    EXPECT_FALSE(conn.ExecQu("delete from ITEMS", false));
    EXPECT_EQ(conn.lastQueryError(), "Errore : nok: constraint violated");
    EXPECT_EQ(failureOf([&] { conn.ExecQu("delete from ITEMS", true); }), "Errore : nok: constraint violated");
    // Refused statements are counted too: one update and two deletes.
    EXPECT_EQ(conn.QueryEseguite(), 3);
}

TEST_P(ServletProvider, AnEmptyAnswerIsAskedForOnceMore) {
    conn.Open();
    // Atomic because the handler may run on another thread than the test that sets and resets
    // them.
    std::atomic<int> calls = 0;
    std::atomic<bool> alwaysEmpty = false;
    cloud.handle("POST", service("QuGetDPFromQuery", "qu_get_dp_from_query.php"), [&](const RecordedRequest &) {
        // The first request gets an empty body and the second a packet without fields or rows,
        // until alwaysEmpty makes each answer empty.
        const bool empty = calls++ == 0 || alwaysEmpty;
        return Answer::text(200, empty ? ""
                                       : "<DATAPACKET Version=\"2.0\"><METADATA><FIELDS/></METADATA>"
                                         "<ROWDATA/></DATAPACKET>");
    });
    EXPECT_NE(conn.OpenQu("select 1 from ITEMS", false, "", nullptr, nullptr, "", ""), nullptr);
    const auto queries = cloud.requestsFor(service("QuGetDPFromQuery", "qu_get_dp_from_query.php"));
    // One OpenQu led to two requests with the same body, so the repeat is not visible to the
    // caller.
    ASSERT_EQ(queries.size(), 2u);
    EXPECT_EQ(queries[0].body, queries[1].body);

    // When the repeat comes back empty as well, the call raises an error that quotes the statement
    // in its escaped form.
    alwaysEmpty = true;
    EXPECT_EQ(failureOf([&] { conn.OpenQu("select 1 from ITEMS", false, "", nullptr, nullptr, "", ""); }),
              "Errore \"HTTPProvider\" : Errore nella trasmissione dati sulla query : select%201%20from%20ITEMS "
              "query: select%201%20from%20ITEMS");
}

// An answer of the query service and the part of the error message that depends on it; the test
// adds the common beginning and the statement at the end.
struct BadAnswerCase {
    std::string answer;
    std::string expected;
};

class BadQueryAnswers : public ::testing::TestWithParam<BadAnswerCase> {};

TEST_P(BadQueryAnswers, FailWithTheStatementAndTheAnswer) {
    FakeCloud cloud;
    test::AddDataAccount(cloud);
    cloud.start();
    FakeDataService data(cloud);
    TKvelConnection conn;
    test::SignInToDataAccount(conn, cloud);
    conn.Open();
    // The status is 500 for each case, yet the message is built from the body, so the server's own
    // text is not lost.
    cloud.script("POST", "QuGetDPFromQuery", Answer::text(500, GetParam().answer));
    const std::string expected = "Errore \"HTTPProvider\" : " + GetParam().expected + " query: select%20*%20from%20T";
    EXPECT_EQ(failureOf([&] { conn.OpenQu("select * from T", false, "", nullptr, nullptr, "", ""); }), expected);
    // The raised text and the stored one must be the same, and a failed query must leave the
    // connection open.
    EXPECT_EQ(conn.lastQueryError(), expected);
    EXPECT_TRUE(conn.Connected());
}

// The first answer holds the error marker and the second is no packet at all; both are quoted
// after the arrow. The third is a well-formed packet whose value x does not fit an integer field,
// so the message names the value and the field instead.
INSTANTIATE_TEST_SUITE_P(
    Answers, BadQueryAnswers,
    ::testing::Values(
        BadAnswerCase{"###ERRORE### no such table T",
                      "Errore nella trasmissione dati sulla query : select%20*%20from%20T --> ###ERRORE### no such "
                      "table T"},
        BadAnswerCase{"<html><body>Internal error</body></html>",
                      "Errore nella trasmissione dati sulla query [select * from T], nessun dato ritornato dal server "
                      ": select%20*%20from%20T --> <html><body>Internal error</body></html>"},
        BadAnswerCase{"<DATAPACKET><METADATA><FIELDS><FIELD attrname='A' fieldtype='i4'/></FIELDS></METADATA>"
                      "<ROWDATA><ROW A='x'/></ROWDATA></DATAPACKET>",
                      "'x' is not a valid value of the field A"}));

TEST_P(ServletProvider, ARefusedAccountNeverShowsThePassword) {
    // The ampersand splits the password in two if it is not escaped. Looking for "secret" alone,
    // further down, also catches a message that shows just the second half.
    conn.Setpassword("wrong&secret");
    const std::string message = failureOf([&] { conn.Open(); });
    EXPECT_EQ(message, "Impossibile attivare la connessione [" + conn.connectionTypeToString() +
                           "] con il database, controllare che il tipo di connessione specifica sia valida : "
                           "NOK;invalid user ");
    EXPECT_EQ(message.find("secret"), std::string::npos);
    EXPECT_NE(cloud.lastRequest().target.find("password=wrong%26secret&"), std::string::npos)
        << "the password cannot split the query";
    EXPECT_FALSE(conn.Connected());
}

TEST_P(ServletProvider, ATrailingSlashMakesTheSameAddress) {
    std::string base = cloud.baseUrl();
    // Takes the final slash off the address, so the connection has to put one between the address
    // and the service name.
    base.pop_back();
    conn.SetConnectionString(base);
    conn.Open();
    conn.ExecQu("select 1", true);
    EXPECT_EQ(cloud.lastRequest().path, "/" + service("QuExecute", "qu_execute.php"));
}

TEST_P(ServletProvider, QueriesAreAnsweredFromTheirCacheFile) {
    TempFolder dir;
    conn.Setcachepath(dir / "");
    conn.Open();
    auto first = conn.OpenQu("select * from ITEMS", false, "", nullptr, nullptr, "items.xml", "");
    EXPECT_TRUE(FileExists(dir / "items.xml"));
    // Taken after the first query, which had to go to the service and left its answer in
    // items.xml.
    const std::size_t before = cloud.requestCount();
    auto second = conn.OpenQu("select * from ITEMS", false, "", nullptr, nullptr, "items.xml", "");
    EXPECT_EQ(cloud.requestCount(), before) << "no request";
    EXPECT_EQ(second->RecordCount(), 2);
    EXPECT_EQ(second->FieldByName("NAME").AsString(), first->FieldByName("NAME").AsString());

    // A cache file that cannot be read as a packet is no error: the query goes to the service once
    // more and the file is written anew.
    WriteFileAtomic(dir / "items.xml", "not a packet");
    EXPECT_EQ(conn.OpenQu("select * from ITEMS", false, "", nullptr, nullptr, "items.xml", "")->RecordCount(), 2);
    EXPECT_EQ(cloud.requestCount(), before + 1);
    EXPECT_NE(ReadFileBytes(dir / "items.xml"), "not a packet");

    // A file name that climbs out of the cache folder is refused with an exception, and no file
    // appears in the parent folder.
    EXPECT_THROW(conn.OpenQu("select * from ITEMS", false, "", nullptr, nullptr, "../escape.xml", ""), Exception);
    EXPECT_FALSE(FileExists(dir.path().parent_path() / "escape.xml"));
}

TEST_P(ServletProvider, AQueryIsRecordedAsSentAndACacheHitNotAtAll) {
    TempFolder dir;
    conn.Setcachepath(dir / "");
    conn.Open();
    std::vector<std::string> entries;
    conn.OnLogMsg = [&](const std::string &text) { entries.push_back(text); };
    conn.Setquerylogfile(dir / "query.log");
    conn.Setdebug(true);
    // Kept in a variable because two calls use the same list; the second must match the first to
    // show that the cache answers it.
    const auto params = std::make_unique<TStringList>(TStringList{"ID=1"});
    conn.OpenQu("select * from ITEMS where ID = :ID", false, "", nullptr, params.get(), "items.xml", "");
    ASSERT_FALSE(entries.empty());
    // The entry must show the statement after the parameter was put in, with 1 in place of :ID.
    // The text before the closing bracket is not compared.
    EXPECT_TRUE(entries[0].ends_with("]\n\r\n\rselect * from ITEMS where ID = 1")) << entries[0];
    EXPECT_EQ(conn.QueryEseguite(), 1);
    entries.clear();
    conn.OpenQu("select * from ITEMS where ID = :ID", false, "", nullptr, params.get(), "items.xml", "");
    EXPECT_EQ(conn.QueryEseguite(), 1) << "answered from the cache file, nothing was run";
    EXPECT_TRUE(entries.empty());
}

TEST_P(ServletProvider, DebugWritesTheTimingOfEachQuery) {
    std::vector<std::string> entries;
    conn.OnLogMsg = [&](const std::string &text) { entries.push_back(text); };
    conn.Open();
    // Switched on after Open, so that opening adds no entry and the single one expected belongs to
    // the query.
    conn.Setdebug(true);
    conn.OpenQu("select * from ITEMS", false, "", nullptr, nullptr, "", "");
    ASSERT_EQ(entries.size(), 1u) << "the timing entry; the statement needs a query log file";
    // The time to receive, the total time and the packet's size are parts of one entry, separated
    // by "\n\r".
    EXPECT_NE(entries[0].find("Tempo intercorso per ricezione dati in ms : "), std::string::npos);
    EXPECT_NE(entries[0].find("\n\rTempo intercorso complessivo : "), std::string::npos);
    EXPECT_NE(entries[0].find("\n\rDimensione del pacchetto ricevuto : "), std::string::npos);
}

TEST_P(ServletProvider, CompressedQueriesPostPlainLinesToTheServlets) {
    conn.Open();
    // The PHP scripts do not offer compressed queries, so there the call must raise an error.
    if (php()) {
        EXPECT_NE(failureOf([&] { conn.GetQuAsZip("select * from ITEMS"); }), "(no failure)");
        return;
    }
    const TMemoryStreamRef stream = conn.GetQuAsZip("select * from ITEMS");
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(stream->position, 0u);
    EXPECT_NE(stream->bytes().find("<DATAPACKET"), std::string::npos);
    // This form has a line per field but no ampersands, so it differs from what form() builds for
    // the servlets; compress=S asks for the compressed answer.
    EXPECT_EQ(cloud.lastRequest().body, "id=2\nusername=u\npassword=p\ncompanyid=c\ncompress=S\n"
                                        "forcedTableName=ITEMS\nqu=select%20*%20from%20ITEMS\n");
}

TEST_P(ServletProvider, AnEmptyCompressedAnswerIsAskedForAgainAsAStandardForm) {
    if (php())
        GTEST_SKIP() << "offered by the servlets only";
    conn.Open();
    std::atomic<int> calls = 0;
    // Only the first request gets an empty body, which makes the provider ask again.
    cloud.handle("POST", "QuGetDPFromQuery",
                 [&](const RecordedRequest &) { return Answer::text(200, calls++ == 0 ? "" : "zipped"); });
    EXPECT_EQ(conn.GetQuAsZip("select * from ITEMS")->bytes(), "zipped");
    const auto queries = cloud.requestsFor("QuGetDPFromQuery");
    ASSERT_EQ(queries.size(), 2u);
    // The repeat changes its framing: the fields are joined by ampersands and each value is
    // escaped once more. The space, already %20, becomes %2520 because its percent sign is escaped
    // too.
    EXPECT_EQ(queries[1].body, "id=2&username=u&password=p&companyid=c&compress=S&forcedTableName=ITEMS"
                               "&qu=select%2520*%2520from%2520ITEMS")
        << "every value form-encoded, the statement's escapes too";
    calls = 0;
    // If the second form gets an empty answer too, the call raises an error with the statement as
    // first escaped, %20 and not %2520.
    cloud.handle("POST", "QuGetDPFromQuery", [&](const RecordedRequest &) { return Answer::text(200, ""); });
    EXPECT_EQ(failureOf([&] { conn.GetQuAsZip("select 1"); }),
              "Errore \"HTTPProvider\" : Errore nella trasmissione dati sulla query : select%201");
}

TEST_P(ServletProvider, TableNamesOfTheSystemTablesKeepTheirDollarSign) {
    conn.Open();
    // Whether TableList() succeeds does not matter here; failureOf() holds back an exception so
    // that the request already sent can be checked.
    failureOf([&] { conn.TableList(); });
    const std::string body = cloud.lastRequest().body;
    // The separators on both sides are part of the search, so the name must be the whole value,
    // with its dollar sign unescaped.
    EXPECT_NE(body.find(php() ? "&forcedTableName=RDB$RELATIONS&" : "\n&forcedTableName=RDB$RELATIONS\n"),
              std::string::npos)
        << body;
}

TEST_P(ServletProvider, DigestsGoToTheHashService) {
    conn.Open();
    auto *provider = dynamic_cast<THttpProviderAndroid *>(conn.Provider());
    ASSERT_NE(provider, nullptr);
    // As many characters as a SHA-256 digest has in hexadecimal. Parentheses are needed: with
    // braces this would be a string of two characters.
    const std::string digest(64, 'A');
    EXPECT_EQ(provider->sendBlockChainHash(digest), "OK;" + digest);
    // The address has two slashes in front and the same service name for both connection types,
    // unlike the other services, which go through service().
    EXPECT_EQ(cloud.lastRequest().target, "//PostEWHash?username=u&password=p&companyId=c&hash=" + digest);
    EXPECT_EQ(cloud.lastRequest().method, "POST");
    EXPECT_EQ(data.hashes(), std::vector<std::string>{digest});
}

TEST_P(ServletProvider, ADigestOpensTheConnectionFirst) {
    std::istringstream document("the document");
    const std::string digest = AsciiUpper(Sha256Hex("the document"));
    // Nothing opened the connection before, so the call opens it itself: the two validations come
    // first, as with Open(), and the hash request last.
    EXPECT_EQ(conn.BlockChainProtocol(document), "OK;" + digest);
    EXPECT_TRUE(conn.Connected());
    EXPECT_EQ(cloud.requestsFor(service("ValidateAccount", "validate_account.php")).size(), 2u);
    EXPECT_EQ(cloud.lastRequest().target, "//PostEWHash?username=u&password=p&companyId=c&hash=" + digest);
}

TEST_P(ServletProvider, SkippingTheValidationSendsNone) {
    conn.SetignoreValidateAccount(true);
    conn.Open();
    EXPECT_TRUE(conn.Connected());
    // Without validation, opening sends nothing. Connected() then says nothing about whether the
    // server can be reached, and the user id stays at -1.
    EXPECT_EQ(cloud.requestCount(), 0u);
    EXPECT_EQ(conn.UserId(), -1);
}

INSTANTIATE_TEST_SUITE_P(Types, ServletProvider,
                         ::testing::Values(TConnectionType::ctHTTP, TConnectionType::ctHTTP_PHP));

// An answer and what must be read from it. Counting its parts from 0 between semicolons, part 0 is
// the result, 1 tells whether limits are exceeded, 4 is the limit text, 5 the user id and 6 the
// access level; error is the expected ErrorString.
struct ValidationCase {
    std::string answer;
    bool ok;
    int userId;
    int accessLevel;
    bool limits;
    std::string limitText;
    std::string error;
};

class ValidationAnswers : public ::testing::TestWithParam<ValidationCase> {};

TEST_P(ValidationAnswers, AreReadPartByPart) {
    FakeCloud cloud;
    cloud.start();
    cloud.script("POST", "ValidateAccount", Answer::text(200, GetParam().answer));
    TKvelConnection conn;
    conn.SetConnectionString(cloud.baseUrl());
    // Called without Open(): the validation works on its own and must leave the connection closed.
    const TValidateAccountResult r = conn.ValidateAccount();
    EXPECT_EQ(r.Ok, GetParam().ok);
    EXPECT_EQ(r.Success, GetParam().ok);
    EXPECT_EQ(r.UserId, GetParam().userId);
    EXPECT_EQ(r.AccessLevel, GetParam().accessLevel);
    EXPECT_EQ(r.LimitiSuperati, GetParam().limits);
    EXPECT_EQ(r.LimitString, GetParam().limitText);
    EXPECT_EQ(r.ErrorString, GetParam().error);
    EXPECT_FALSE(conn.Connected());
}

// The result and the limit flag ignore case. An answer of three parts keeps the defaults, -1 and
// 10000000. A user id that is no number keeps them too and drops the limit text, but leaves the
// result ok and reports the bad value. An answer that is not ok becomes the error text whole, yet
// with seven parts its numbers are still read.
INSTANTIATE_TEST_SUITE_P(
    Answers, ValidationAnswers,
    ::testing::Values(ValidationCase{"ok;false;x;y;lim;42;7", true, 42, 7, false, "lim", ""},
                      ValidationCase{"OK;TRUE;;;over the limit;1;2", true, 1, 2, true, "over the limit", ""},
                      ValidationCase{"ok;a;b", true, -1, 10000000, false, "", ""},
                      ValidationCase{"ok;false;x;y;lim;abc;7", true, -1, 10000000, false, "",
                                     "'abc' is not a valid integer value"},
                      ValidationCase{"NOK;bad user", false, -1, 10000000, false, "", "NOK;bad user"},
                      ValidationCase{"no;false;x;y;lim;5;6", false, 5, 6, false, "lim", "no;false;x;y;lim;5;6"}));

TEST(ServletProviderValidation, KeepsTheAnswerQuoted) {
    FakeCloud cloud;
    cloud.start();
    cloud.script("POST", "ValidateAccount", Answer::text(200, "ok;a;b"));
    TKvelConnection conn;
    conn.SetConnectionString(cloud.baseUrl());
    // Each part gets its own pair of quotes, although the server sent none.
    EXPECT_EQ(conn.ValidateAccount().ResultString, "\"ok\";\"a\";\"b\"");
}

TEST(ServletProviderValidation, ReadsTheAnswerInTheCharacterSetItNames) {
    FakeCloud cloud;
    cloud.start();
    // The byte F9 is an accented u in ISO-8859-1 and not valid UTF-8 here, so the text comes out
    // right only if the declared character set is applied.
    Answer latin1 = Answer::text(200, "ok;false;x;y;pi\xF9 di 5;42;7");
    latin1.contentType = "text/plain; charset=ISO-8859-1";
    cloud.script("POST", "ValidateAccount", latin1);
    TKvelConnection conn;
    conn.SetConnectionString(cloud.baseUrl());
    EXPECT_EQ(conn.ValidateAccount().LimitString, "più di 5");
}

TEST(FakeDataServiceForms, AreReadAsTheServiceReadsThem) {
    // Checks the fake's own form reader, on which the statement checks above rest. A plus sign
    // means a space and %2B a plus, so "a+b%2Bc%20d" reads as "a b+c d"; the line feeds are not
    // part of the values.
    const auto lines = test::DecodeForm("id=2\n&qu=a+b%2Bc%20d\n");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(test::FormValue(lines, "qu"), "a b+c d");
    EXPECT_EQ(test::FormValue(test::DecodeForm("id=2&qu=1%3D1&x=y"), "qu"), "1=1");
}

TEST(ServletProviderEncoding, AlsoEncodesTheEqualsSign) {
    // Spaces at the ends are trimmed before escaping, so they leave no %20 behind.
    EXPECT_EQ(THttpProviderAndroid::EncodeStringToUrl(" a=b "), "a%3Db");
    EXPECT_EQ(THttpProviderAndroid::EncodeStringToUrl("50%"), "50%25");
    // CR and LF each become a space and are then escaped, which is why a line break shows up as
    // two %20.
    EXPECT_EQ(THttpProviderAndroid::EncodeStringToUrl("a\r\nb"), "a%20%20b");
}

TEST(ServletProviderDirect, RefusesWorkWhileNotBuilt) {
    // Each step removes one reason for refusal and meets the next: no connection assigned, then a
    // connection without an address, then an address on a provider that was never opened. Each has
    // its own text.
    THttpProviderAndroid provider;
    EXPECT_EQ(failureOf([&] { provider.ExecQu("select 1", true); }), "Connessione non associata");
    TKvelConnection conn;
    provider.SetConnection(&conn);
    EXPECT_EQ(failureOf([&] { provider.ExecQu("select 1", true); }), "Connessione non definita");
    conn.SetConnectionString("http://127.0.0.1:9/");
    EXPECT_EQ(failureOf([&] { provider.ExecQu("select 1", true); }), "Connessione a dudiVozad non riuscita");
}

} // namespace
} // namespace qn
