// Changes of a client dataset sent to the cloud's data service as a delta: the form the update
// posts, the key it names, and what happens to the change log for each kind of answer.

#include <gtest/gtest.h>

#include "data/IBOCDS.h"
#include "data/kvelConnection.h"
#include "platform/data/ClientDataSet.h"
#include "platform/files/FileIO.h"
#include "tests/core/TempFolder.h"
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
using test::TempFolder;

// Only ID takes the flags from the caller; NAME can be written and searched by but is not a key.
// table(0) therefore has no key field at all, which the key test below relies on.
FakeDataTable table(int keyFlags) {
    FakeDataTable t;
    t.fields = {{"ID", TFieldType::ftInteger, 0, 0, false, false, keyFlags},
                {"NAME", TFieldType::ftString, 20, 0, false, false, ppfInUpdate | ppfInWhere}};
    t.rows = {{std::int64_t(1), std::string("one")}, {std::int64_t(2), std::string("two")}};
    return t;
}

// Loads the service's rows as unchanged ones: state 0 puts nothing in a dataset's change log, so a
// later ChangeCount counts only what the test itself did.
TDataPacket packetOf(const FakeDataTable &t) {
    TDataPacket p;
    p.Fields = t.fields;
    for (const auto &row : t.rows)
        p.Rows.push_back({0, std::vector<TPacketValue>(row.begin(), row.end())});
    return p;
}

// Keeps the service's table and two local copies of it in step at the start. `client` collects the
// changes, `delta` holds them for sending, and `source` tells the provider about the table's
// fields, among them the key.
class ServletUpdate : public ::testing::Test {
  protected:
    void SetUp() override {
        test::AddDataAccount(cloud);
        cloud.start();
        data.setTable(table(ppfInKey | ppfInWhere | ppfInUpdate));
        test::SignInToDataAccount(conn, cloud);
        conn.Open();
        source.SetData(packetOf(data.table()));
        client.SetData(packetOf(data.table()));
    }
    // Renames record 1, deletes record 2 and adds record 3.
    void change() {
        client.First();
        client.Edit();
        // The ampersand and the angle brackets have a meaning in both the form and the XML, so the
        // name arrives intact only if each layer encodes and decodes it.
        client.FieldByName("NAME").SetAsString("uno & <1>");
        client.Post();
        // The cursor is still on record 1 after the post, so this step makes the deletion below
        // take record 2.
        client.Next();
        client.Delete();
        client.AppendRecord({std::int64_t(3), std::string("three")});
        // Taken after the last change, so all three are in it. A test has to call change() before
        // apply(), which sends this dataset.
        delta.SetData(client.Delta());
    }
    bool apply() { return conn.Provider()->ApplyDeltaUpdates("ITEMS", &client, &delta, &source); }

    // The service is built on the cloud and so must be declared after it; members are destroyed in
    // reverse order, which lets the connection and the service go before the cloud.
    FakeCloud cloud;
    FakeDataService data{cloud};
    TKvelConnection conn;
    TClientDataSet source, client, delta;
};

TEST_F(ServletUpdate, TheServiceAppliesTheDeltaAndTheChangeLogIsMerged) {
    change();
    EXPECT_TRUE(apply());
    EXPECT_EQ(client.ChangeCount(), 0);
    const auto rows = data.table().rows;
    // Two rows, less the deleted one, plus the added one. The new record moves up to index 1,
    // behind the renamed record 1.
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(std::get<std::string>(rows[0][1]), "uno & <1>");
    EXPECT_EQ(std::get<std::int64_t>(rows[1][0]), 3);

    const std::string body = cloud.lastRequest().body;
    // Each value ends with a line feed before the next field's ampersand. KeyIndex is the key's
    // position in the field list, counted from zero: ID is the first field, hence 0.
    const std::string start = "id=2\n&username=u\n&password=p\n&companyid=c\n&DestinationTable=ITEMS\n&KeyIndex=0\n"
                              "&newProtocol=yes\n&DeltaXml=";
    EXPECT_EQ(body.substr(0, start.size()), start);
    EXPECT_EQ(body.substr(start.size(), 13), "%3C%3Fxml%20v") << "the delta travels encoded";
    EXPECT_EQ(conn.QueryEseguite(), 0) << "an update is no statement of its own";
}

TEST_F(ServletUpdate, AClientDatasetFromALiveQuerySavesEachPost) {
    auto dataSet = conn.OpenQu("select * from ITEMS", true, "", nullptr, nullptr, "", "");
    // Borrowed from `dataSet`, which keeps ownership, so this pointer must not be used beyond it.
    auto *live = dynamic_cast<TIBOCds *>(dataSet.get());
    ASSERT_NE(live, nullptr);
    EXPECT_EQ(live->RecordCount(), 2);
    live->Edit();
    live->FieldByName("NAME").SetAsString("edited");
    // No apply call follows: the post itself sends the change, and the empty change log afterwards
    // shows that the answer was taken as a success.
    live->Post();
    EXPECT_EQ(std::get<std::string>(data.table().rows[0][1]), "edited");
    EXPECT_EQ(live->ChangeCount(), 0);
}

TEST_F(ServletUpdate, AServiceUnderDudivozadGetsTheDeltaAsItIs) {
    conn.SetConnectionString(cloud.baseUrl() + "dudivozad/");
    conn.Open();
    change();
    EXPECT_TRUE(apply());
    const std::string body = cloud.lastRequest().body;
    EXPECT_NE(body.find("&DeltaXml=<?xml version=\"1.0\""), std::string::npos);
    EXPECT_EQ(data.deltas().back().substr(0, 5), "<?xml");
}

TEST_F(ServletUpdate, ARefusalKeepsTheChangeLog) {
    // The status is 200, so the refusal can be recognised by the answer's text alone.
    cloud.script("POST", "QuUpdateFromDP", Answer::text(200, "nok: locked"));
    change();
    EXPECT_EQ(failureOf([&] { apply(); }), "Errore di update sulla tabella \"ITEMS\": Il server non è riuscito ad "
                                           "aggiornare i dati ed ha risposto : nok: locked");
    EXPECT_EQ(conn.lastQueryError(), "Errore di update sulla tabella \"ITEMS\": Il server non è riuscito ad "
                                     "aggiornare i dati ed ha risposto : nok: locked");
    // The edit, the deletion and the insertion are all still there, so the same changes can be
    // sent again.
    EXPECT_EQ(client.ChangeCount(), 3);
}

TEST_F(ServletUpdate, AnAnswerOtherThanOkIsAFailureAndDebugKeepsTheDelta) {
    TempFolder dir;
    conn.Setcachepath(dir / "");
    cloud.script("POST", "QuUpdateFromDP", Answer::text(500, "<html>Proxy error</html>"));
    change();
    EXPECT_EQ(failureOf([&] { apply(); }),
              "Errore di update sulla tabella \"ITEMS\": On applyUpdate (servlet return):<html>Proxy error</html>");
    EXPECT_EQ(client.ChangeCount(), 3) << "nothing is taken for saved";
    EXPECT_FALSE(FileExists(dir / "delta_error.xml"));
    // The first failure wrote no file. The second attempt can reuse the same delta, because the
    // failure left it in place.
    conn.Setdebug(true);
    EXPECT_THROW(apply(), Exception);
    EXPECT_NE(ReadFileBytes(dir / "delta_error.xml").find("RowState"), std::string::npos);
}

TEST_F(ServletUpdate, TheKeyDecidesBeforeAnythingIsSent) {
    change();
    TClientDataSet twoKeys, noKey;
    FakeDataTable t = table(ppfInKey);
    // ID and NAME are now both keys, one more than the update can handle.
    t.fields[1].ProvFlags = ppfInKey;
    twoKeys.SetData(packetOf(t));
    noKey.SetData(packetOf(table(0)));
    // Signing in and opening may already have sent requests, so the count is compared with this
    // value and not with zero.
    const std::size_t before = cloud.requestCount();
    EXPECT_EQ(failureOf([&] { conn.Provider()->ApplyDeltaUpdates("ITEMS", &client, &delta, &twoKeys); }),
              "Il metodo remoto di aggiornamento non gestisce ancora tabelle con più chiavi per tabella");
    EXPECT_EQ(failureOf([&] { conn.Provider()->ApplyDeltaUpdates("ITEMS", &client, &delta, &noKey); }),
              "Il metodo remoto necessita che vi sia almeno una chiave primaria sulla tabella [ITEMS]");
    EXPECT_EQ(cloud.requestCount(), before);

    TIBOCds forcedKey;
    // The forced name stands in for the missing key flag: `noKey` marks no field as key, yet NAME
    // is found at position 1 and posted as KeyIndex=1.
    forcedKey.ForcedKeyFieldName = "NAME";
    cloud.script("POST", "QuUpdateFromDP", Answer::text(200, "OK"));
    EXPECT_TRUE(conn.Provider()->ApplyDeltaUpdates("ITEMS", &forcedKey, &delta, &noKey));
    EXPECT_NE(cloud.lastRequest().body.find("&KeyIndex=1\n"), std::string::npos);
}

} // namespace
} // namespace qn
