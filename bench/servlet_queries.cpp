// Small consecutive queries through the cloud data service's provider against the fake cloud on
// loopback: the provider's one client, whose connection the queries reuse, against a client built
// anew for every query (what a request that opens its own connection costs).

#include <benchmark/benchmark.h>

#include "data/kvelConnection.h"
#include "tests/data/DataAccount.h"
#include "tests/fake_cloud/DataServices.h"
#include "tests/fake_cloud/FakeCloud.h"

namespace qn {
namespace {

constexpr int kQueries = 500;

struct Service {
    test::FakeCloud cloud;
    test::FakeDataService data{cloud};
    Service() {
        test::AddDataAccount(cloud);
        test::FakeDataTable table;
        table.fields = {{"ID", TFieldType::ftInteger}};
        table.rows = {{std::int64_t(1)}};
        data.setTable(table);
        cloud.start();
    }
};

void BM_ConsecutiveQueries(benchmark::State &state) {
    const bool reuse = state.range(0) == 1;
    Service service;
    TKvelConnection conn;
    test::SignInToDataAccount(conn, service.cloud);
    conn.SetignoreValidateAccount(true);
    conn.Open();
    for (auto _ : state) {
        for (int i = 0; i < kQueries; ++i) {
            if (!reuse) {
                conn.Close();
                conn.Open();
            }
            benchmark::DoNotOptimize(conn.QuRecCount("select count(*) from ITEMS"));
        }
    }
    state.SetItemsProcessed(state.iterations() * kQueries);
    state.SetLabel(reuse ? "one client, connection reused" : "new client each query");
}
BENCHMARK(BM_ConsecutiveQueries)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
} // namespace qn
