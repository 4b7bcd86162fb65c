// The servlet provider over the second client profile, against the fake data service: where it
// differs from the first client, and that a good answer opens the same way.

#include <gtest/gtest.h>

#include "data/HttpProviderIndy.h"
#include "data/IBOCDS.h"
#include "data/kvelConnection.h"
#include "tests/data/DataAccount.h"
#include "tests/data/FailureText.h"
#include "tests/fake_cloud/DataServices.h"
#include "tests/fake_cloud/FakeCloud.h"

namespace qn {
namespace {

using test::Answer;
using test::failureOf;
using test::FakeCloud;
using test::FakeDataService;
using test::FakeDataTable;

// The second name holds an accented letter, so the row comparisons also check that text outside
// ASCII survives the trip.
FakeDataTable itemsTable() {
    FakeDataTable t;
    t.fields = {{"ID", TFieldType::ftInteger}, {"NAME", TFieldType::ftString, 20}};
    t.rows = {{std::int64_t(1), std::string("uno")}, {std::int64_t(2), std::string("città")}};
    return t;
}

// The requested connection type is ignored, so a connection built with this factory gets
// THttpProvider whatever type it asks for.
std::unique_ptr<TBaseProvider> secondClient(TConnectionType) { return std::make_unique<THttpProvider>(); }

// Reads each field as text, so the integer 1 compares as "1". The walk moves the dataset's own
// cursor and leaves it at the end; an empty dataset gives an empty list.
std::vector<std::vector<std::string>> rowsOf(TDataSet &ds) {
    std::vector<std::vector<std::string>> rows;
    for (ds.First(); !ds.Eof(); ds.Next()) {
        std::vector<std::string> row;
        for (int i = 0; i < ds.FieldCount(); ++i)
            row.push_back(ds.Fields(i).AsString());
        rows.push_back(row);
    }
    return rows;
}

// Both connections use the same fake cloud and account and differ in their provider factory, so a
// difference between their results points to the provider.
class SecondClient : public ::testing::Test {
  protected:
    void SetUp() override {
        test::AddDataAccount(cloud);
        cloud.start();
        data.setTable(itemsTable());
        // Signing in does not open the connections; each test calls Open itself, after scripting
        // any answer that opening should meet.
        for (TKvelConnection *c : {&conn, &first})
            test::SignInToDataAccount(*c, cloud);
        conn.SetReadTimeout(30000);
    }

    // Order matters here: data is built from cloud, so cloud must be declared first. Destruction
    // runs in reverse, so the connections go before the service and the cloud they talk to.
    FakeCloud cloud;
    FakeDataService data{cloud};
    TKvelConnection conn{nullptr, secondClient};
    TKvelConnection first;
};

TEST_F(SecondClient, AGoodAnswerOpensAsWithTheFirstClient) {
    conn.Open();
    ASSERT_NE(dynamic_cast<THttpProvider *>(conn.Provider()), nullptr);
    std::unique_ptr<TIBOCds> second(conn.OpenQuAsCs("select * from ITEMS"));
    // Copied before the other connection sends its query, because lastRequest would then return
    // that later request.
    const auto request = cloud.lastRequest();
    EXPECT_EQ(request.header("Content-Type"), "application/x-www-form-urlencoded; charset=utf-8");
    EXPECT_FALSE(request.hasHeader("Accept-Charset"));

    first.Open();
    std::unique_ptr<TIBOCds> one(first.OpenQuAsCs("select * from ITEMS"));
    EXPECT_EQ(cloud.lastRequest().body, request.body);
    EXPECT_EQ(rowsOf(*second), rowsOf(*one));
    EXPECT_EQ(rowsOf(*second), (std::vector<std::vector<std::string>>{{"1", "uno"}, {"2", "città"}}));
}

TEST_F(SecondClient, AnErrorStatusFailsTheQueryWithItsStep) {
    conn.Open();
    // The body starts like a data packet, so the failure has to come from the status and not from
    // the content.
    cloud.script("POST", "QuGetDPFromQuery", Answer::text(404, "<DATAPACKET but gone"));
    const std::string text = failureOf([&] { conn.OpenQuAsCs("select * from ITEMS"); });
    // The query is quoted in its encoded form: spaces become %20 while the asterisk stays as it
    // is.
    EXPECT_EQ(text, "Errore \"HTTPProvider\" (Step: 5): HTTP/1.1 404 Not Found query: select%20*%20from%20ITEMS");
    EXPECT_EQ(conn.lastQueryError(), text);
    // Both attempts were made.
    EXPECT_EQ(cloud.requestsFor("QuGetDPFromQuery").size(), 2u);
}

TEST_F(SecondClient, AnAnswerThatCannotBeLoadedNamesStepSevenAndTheAnswer) {
    conn.Open();
    cloud.script("POST", "QuGetDPFromQuery", Answer::text(200, "<DATAPACKET broken"));
    const std::string text = failureOf([&] { conn.OpenQuAsCs("select * from ITEMS"); });
    // Loading, retried into a new dataset, names the answer it could not read.
    EXPECT_TRUE(text.starts_with("Errore \"HTTPProvider\" (Step: 7<DATAPACKET broken): cs.loadfromstream ")) << text;
    // Only the two ends of the message are compared, which leaves the loader's own error text
    // between them free to vary.
    EXPECT_TRUE(text.ends_with(" <DATAPACKET broken query: select%20*%20from%20ITEMS")) << text;
}

TEST_F(SecondClient, TwoEmptyAnswersFailAfterTheRequestStep) {
    conn.Open();
    // Status 200 with no body counts as a failed transmission and is tried twice. The query shows
    // up twice in the message, once in the transmission error and once in the closing "query:"
    // part.
    cloud.script("POST", "QuGetDPFromQuery", Answer::text(200, ""));
    EXPECT_EQ(failureOf([&] { conn.OpenQuAsCs("select * from ITEMS"); }),
              "Errore \"HTTPProvider\" (Step: 5): Errore nella trasmissione dati sulla query : "
              "select%20*%20from%20ITEMS query: select%20*%20from%20ITEMS");
    EXPECT_EQ(cloud.requestsFor("QuGetDPFromQuery").size(), 2u);
}

TEST_F(SecondClient, AnAnswerTheGivenDatasetRefusesComesInANewOne) {
    conn.Open();
    TIBOCds given;
    // The handler throws whenever this dataset is opened, so a good answer still cannot be loaded
    // into it.
    given.BeforeOpen = [](TDataSet &) { throw Exception("refused"); };
    std::unique_ptr<TIBOCds> result(conn.OpenQuAsCs("select * from ITEMS", &given));
    ASSERT_NE(result.get(), &given);
    // With no owner, the unique_ptr is the only one to delete the new dataset.
    EXPECT_EQ(result->Owner(), nullptr);
    EXPECT_EQ(rowsOf(*result), (std::vector<std::vector<std::string>>{{"1", "uno"}, {"2", "città"}}));
}

TEST_F(SecondClient, ErrorStatusesOfValidationsAndStatementsAreFailures) {
    // The body begins with "ok", yet the 500 decides: the result is not Ok and the status line
    // becomes its error text.
    cloud.script("POST", "ValidateAccount", Answer::text(500, "ok;false;;;none;12;3"));
    const TValidateAccountResult v = conn.ValidateAccount();
    EXPECT_FALSE(v.Ok);
    EXPECT_EQ(v.ErrorString, "HTTP/1.1 500 Internal Server Error");
    EXPECT_NE(failureOf([&] { conn.Open(); }), "(no failure)");

    // The failing validation answer is still scripted, so validation must be ignored for Open to
    // succeed and the statements to be reached.
    conn.SetignoreValidateAccount(true);
    conn.Open();
    cloud.script("POST", "QuExecute", Answer::text(404, "OK"));
    // A failed statement is reported by the false return, with the reason kept in lastQueryError,
    // unlike the queries above, which throw. The "OK" body does not outweigh the status.
    EXPECT_FALSE(conn.ExecQu("delete from ITEMS", false));
    EXPECT_EQ(conn.lastQueryError(), "Errore : HTTP/1.1 404 Not Found");
    cloud.script("POST", "QuExecute", Answer::text(409, "OK"));
    EXPECT_FALSE(conn.ExecQu("delete from ITEMS", false));
    EXPECT_EQ(conn.lastQueryError(), "Errore : HTTP/1.1 409 Conflict");
}

} // namespace
} // namespace qn
