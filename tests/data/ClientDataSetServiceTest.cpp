// A window's client dataset over the cloud's data service (the fake cloud): what the user edits,
// inserts and deletes reaches the service's table, and a refusal takes the post back.

#include <gtest/gtest.h>

#include "data/IBOCDS.h"
#include "tests/data/DataAccount.h"
#include "tests/fake_cloud/DataServices.h"
#include "tests/fake_cloud/FakeCloud.h"

namespace qn {
namespace {

// Owns the dataset under test. What it adds to TComponent is a fixed class name, so the dataset
// has a named window above it.
class Window : public TComponent {
  public:
    std::string ClassName() const override { return "TfrmItems"; }
};

class ClientDataSetOverService : public ::testing::Test {
  protected:
    // The account is added before the cloud starts, and the connection is signed in before the
    // dataset gets it. CSDAutoUpdate makes a Post or Delete reach the service at once: the tests
    // look at the table straight afterwards, with no separate apply step.
    void SetUp() override {
        test::AddDataAccount(cloud);
        cloud.start();
        test::FakeDataTable t;
        // ID alone carries ppfInKey. NAME and PRICE have just the where and update flags.
        t.fields = {{"ID", TFieldType::ftInteger, 0, 0, false, false, ppfInKey | ppfInWhere | ppfInUpdate},
                    {"NAME", TFieldType::ftString, 20, 0, false, false, ppfInUpdate | ppfInWhere},
                    {"PRICE", TFieldType::ftFloat, 0, 0, false, false, ppfInUpdate | ppfInWhere}};
        t.rows = {{std::int64_t(1), std::string("one"), 1.5}, {std::int64_t(2), std::string("two"), 2.5}};
        data.setTable(t);
        test::SignInToDataAccount(conn, cloud);
        ds.SetName("cdsItems");
        ds.SetKvelConnection(&conn);
        ds.CSDAutoUpdate = true;
        ds.SetCommandText("select * from ITEMS");
    }
    // NAME is column 1 of a row. std::get throws if that cell holds something other than a string,
    // so a wrongly typed value fails the test too.
    std::vector<std::string> serviceNames() {
        std::vector<std::string> out;
        for (const auto &row : data.table().rows)
            out.push_back(std::get<std::string>(row[1]));
        return out;
    }

    // Members are destroyed in reverse order, so the dataset goes before its owner, the connection
    // and the cloud it works with. Keep the order when adding members.
    test::FakeCloud cloud;
    test::FakeDataService data{cloud};
    TKvelConnection conn;
    Window form;
    TIBOCds ds{&form};
};

TEST_F(ClientDataSetOverService, EditInsertAndDeleteReachTheServicesTable) {
    ds.Open();
    ASSERT_EQ(ds.RecordCount(), 2);
    ds.Edit();
    ds.FieldByName("NAME").SetAsString("uno");
    ds.FieldByName("PRICE").SetAsFloat(9.75);
    ds.Post();
    EXPECT_EQ(serviceNames(), (std::vector<std::string>{"uno", "two"}));
    EXPECT_EQ(std::get<double>(data.table().rows[0][2]), 9.75);
    EXPECT_EQ(ds.FieldByName("NAME").AsString(), "uno");
    // An accepted post leaves no pending change behind.
    EXPECT_EQ(ds.ChangeCount(), 0);

    ds.Append();
    ds.FieldByName("ID").SetAsInteger(3);
    ds.FieldByName("NAME").SetAsString("tre");
    ds.Post();
    EXPECT_EQ(serviceNames(), (std::vector<std::string>{"uno", "two", "tre"}));
    EXPECT_EQ(ds.RecordCount(), 3) << "the refresh after the insert reads the new record back";
    EXPECT_EQ(ds.FieldByName("ID").AsInteger(), 3);

    // Delete acts on the current record, so a failed Locate has to stop the test here. Otherwise
    // record 3 would be removed instead of record 2.
    ASSERT_TRUE(ds.Locate("ID", {TFieldValue(std::int64_t{2})}));
    ds.Delete();
    EXPECT_EQ(serviceNames(), (std::vector<std::string>{"uno", "tre"}));
    EXPECT_EQ(ds.RecordCount(), 2);
    EXPECT_EQ(ds.LastPostError, "");
}

TEST_F(ClientDataSetOverService, ARefusedUpdateEndsThePostAndRestoresTheValues) {
    ds.Open();
    // The refusal comes with status 200, so it has to be recognised from the answer's text and not
    // from the HTTP status.
    cloud.script("POST", "QuUpdateFromDP", test::Answer::text(200, "NOK: locked"));
    ds.Edit();
    ds.FieldByName("NAME").SetAsString("changed");
    const std::string text = "Errore di update sulla tabella \"ITEMS\": Il server non è riuscito ad aggiornare i "
                             "dati ed ha risposto : NOK: locked";
    try {
        ds.Post();
        FAIL();
    } catch (const Exception &e) {
        EXPECT_EQ(std::string(e.what()), "errore applyupdates:" + text);
    }
    EXPECT_EQ(ds.LastPostError, "errore applyupdates:" + text);
    EXPECT_EQ(ds.FieldByName("NAME").AsString(), "one");
    // The refused change is dropped, not kept for a later post.
    EXPECT_EQ(ds.ChangeCount(), 0);
    EXPECT_EQ(serviceNames(), (std::vector<std::string>{"one", "two"}));
}

TEST_F(ClientDataSetOverService, OverThePhpScriptsTheProvidersTextStandsAlone) {
    // The type is set before Open. The update then goes to the PHP script's address, and the error
    // arrives without the "errore applyupdates:" prefix.
    conn.SetConnectionType(TConnectionType::ctHTTP_PHP);
    ds.Open();
    cloud.script("POST", "qu_update_from_dp.php", test::Answer::text(200, "NOK: locked"));
    ds.Edit();
    ds.FieldByName("NAME").SetAsString("changed");
    try {
        ds.Post();
        FAIL();
    } catch (const Exception &e) {
        EXPECT_EQ(std::string(e.what()), "Errore di update sulla tabella \"ITEMS\": Il server non è riuscito ad "
                                         "aggiornare i dati ed ha risposto : NOK: locked");
    }
    EXPECT_EQ(ds.FieldByName("NAME").AsString(), "one");
}

} // namespace
} // namespace qn
