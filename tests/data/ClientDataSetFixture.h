/*
 * Gives client dataset tests three customer rows and a ready connection without a server. SetUp
 * stores the rows in a script as the answer to one query, and the providers that the connection
 * creates read from that script. A test then takes a dataset from the fixture, opens it and
 * compares its rows.
 */
#pragma once
// A window owning client datasets over a connection whose provider holds the "customers" table
// in memory, with a cache folder of its own that the test removes.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <unistd.h>

#include "data/IBOCDS.h"
#include "tests/data/TableProvider.h"

namespace qn::test {

using enum TFieldType;

// ID is the key field. The quote in "O'Hara" and the empty CITY of "Bo" give tests a text that
// needs escaping and a field without a value.
inline TDataPacket customers() {
    TDataPacket p;
    p.Fields = {{"ID", ftInteger, 0, 0, false, false, ppfInKey}, {"NAME", ftString, 30}, {"CITY", ftString, 30}};
    p.Rows = {{0, {TFieldValue(std::int64_t{1}), TFieldValue(std::string("Ada")), TFieldValue(std::string("Pisa"))}},
              {0, {TFieldValue(std::int64_t{2}), TFieldValue(std::string("O'Hara")), TFieldValue(std::string("Roma"))}},
              {0, {TFieldValue(std::int64_t{3}), TFieldValue(std::string("Bo")), TFieldValue()}}};
    return p;
}

// A window: the owner whose class name, tag and components the dataset reads.
class Window : public TComponent {
  public:
    std::string ClassName() const override { return "TfrmCustomers"; }
};

class ClientDataSetFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        script = std::make_shared<TableScript>();
        script->answers[kQuery] = customers();
        // The table points at the stored answer and not at a copy, so a change to one shows in the
        // other. The entry must stay in place while the script is used.
        script->tables["CUSTOMERS"] = &script->answers[kQuery];
        conn = std::make_unique<TKvelConnection>(
            nullptr, [s = script](TConnectionType) { return std::make_unique<TableProvider>(s); });
        conn->SetignoreValidateAccount(true);
        std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // Names of parameterized tests contain "/", which would make a subfolder: "Opens/0"
        // becomes "Opens_0".
        std::replace(test.begin(), test.end(), '/', '_');
        // The process id keeps test processes that run side by side out of each other's folder.
        folder = std::filesystem::path(::testing::TempDir()) / ("cds_" + std::to_string(::getpid()) + "_" + test);
        std::filesystem::remove_all(folder);
        conn->Setcachepath(folder.string() + "/");
        form.Name = "frmCustomers";
        form.Tag = 7;
    }
    void TearDown() override { std::filesystem::remove_all(folder); }

    // The dataset is returned without being opened here, so a test can still change its settings.
    std::unique_ptr<TIBOCds> dataSet(const std::string &name = "cdsCustomers") {
        auto ds = std::make_unique<TIBOCds>(&form);
        ds->SetName(name);
        ds->SetKvelConnection(conn.get());
        ds->SetCommandText(kQuery);
        return ds;
    }
    // Walks the whole dataset and leaves the cursor at the end.
    std::vector<std::string> names(TDataSet &ds) {
        std::vector<std::string> out;
        for (ds.First(); !ds.Eof(); ds.Next())
            out.push_back(ds.FieldByName("NAME").AsString());
        return out;
    }

    static constexpr const char *kQuery = "select * from customers order by name";
    std::shared_ptr<TableScript> script;
    std::unique_ptr<TKvelConnection> conn;
    std::filesystem::path folder;
    Window form;
};

} // namespace qn::test
