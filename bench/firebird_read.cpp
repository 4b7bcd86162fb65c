// Reading 100,000 rows of the keyed table from the Firebird test server: through the data
// connection's Firebird provider into a client dataset (goal: at most 1.5x isql-fb), through the
// client layer into a memory dataset, through the client layer's cursor alone, and, as the
// anchor in the same run, `isql-fb` running the same SELECT with its output sent to /dev/null.
// Also a client dataset's change log of 1,000 edits written back in one transaction; the
// counter "prepared" is the number of statements that delta prepared.
//
// Needs the server of scripts/firebird-test-server, e.g.
//   scripts/firebird-test-server build/bench/bench_firebird_read
// The database is made once per run in the server's data folder and dropped at the end.

#include "bench/FirebirdBench.h"
#include "bench/OpensslTiming.h"
#include "data/FDProvider.h"
#include "data/FbClient.h"
#include "data/IBOCDS.h"
#include "platform/data/MemDataSet.h"
#include "tests/data/FirebirdTestDb.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <optional>

namespace {

using namespace qn;

constexpr int kRows = 100000;
const char *const kSelect = "select * from KEYED";

using Fixture = bench::FbBenchDatabase;

Fixture *sharedFixture() {
    static std::unique_ptr<Fixture> f = bench::MakeBenchDatabase(
        "bench", test::ReadTestFile("tests/data/firebird/account.sql"),
        "execute block as declare i integer = 1000; begin"
        " while (i < 1000 + " +
            std::to_string(kRows - 3) +
            ") do begin"
            " insert into KEYED (ID, F_SMALLINT, F_INTEGER, F_BIGINT, F_NUMERIC, F_DECIMAL, F_FLOAT,"
            " F_DOUBLE, F_CHAR, F_VARCHAR, F_DATE, F_TIME, F_TIMESTAMP, F_BOOLEAN, QTY)"
            " values (:i, mod(:i, 30000), :i * 3, :i * 100000, :i / 7.0, :i / 3.0, :i / 9.0, :i / 11.0,"
            " 'C' || mod(:i, 97), 'descrizione della riga ' || :i, dateadd(mod(:i, 3000) day to"
            " date '2000-01-01'), time '08:00:00', timestamp '2020-01-01 00:00:00', mod(:i, 2) = 0,"
            " mod(:i, 50));"
            " i = i + 1; end end");
    return f.get();
}

void ProviderIntoClientDataSet(benchmark::State &state) {
    Fixture *f = bench::FixtureOrSkip(state, sharedFixture());
    if (!f)
        return;
    auto conn = bench::ProviderConnection(*f);
    for (auto _ : state) {
        std::unique_ptr<TIBOCds> ds(conn->OpenQuAsCs(kSelect));
        if (ds->RecordCount() != kRows)
            state.SkipWithError("wrong row count");
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}

void DeltaOf1000Edits(benchmark::State &state) {
    Fixture *f = bench::FixtureOrSkip(state, sharedFixture());
    if (!f)
        return;
    auto conn = bench::ProviderConnection(*f);
    const std::string qu = "select * from KEYED where ID between 1000 and 1999";
    std::unique_ptr<TDataSet> opened = conn->OpenQu(qu, true, "", nullptr, nullptr, "", "");
    auto &ds = dynamic_cast<TIBOCds &>(*opened);
    // The edits of a round travel together.
    ds.CSDAutoUpdate = false;
    int round = 0;
    std::size_t prepared = 0;
    for (auto _ : state) {
        state.PauseTiming();
        ++round;
        for (ds.First(); !ds.Eof(); ds.Next()) {
            ds.Edit();
            ds.FieldByName("QTY").SetAsInteger(round % 50);
            ds.FieldByName("F_VARCHAR").SetAsString("giro " + std::to_string(round));
            ds.Post();
        }
        state.ResumeTiming();
        if (ds.ApplyUpdates(-1) != 0)
            state.SkipWithError("the delta was refused");
        prepared = dynamic_cast<TFDProvider &>(*conn->Provider()).LastDeltaStatements().size();
    }
    state.counters["prepared"] = static_cast<double>(prepared);
    state.SetItemsProcessed(state.iterations() * 1000);
}

void ClientLayerIntoMemDataSet(benchmark::State &state) {
    Fixture *f = bench::FixtureOrSkip(state, sharedFixture());
    if (!f)
        return;
    FbAttachment att = f->db->Attach();
    for (auto _ : state) {
        FbTransaction tra(att);
        FbStatement stmt(tra, kSelect);
        FbCursor cursor = stmt.Open(tra);
        TMemDataSet ds;
        FbFillDataSet(cursor, ds);
        if (ds.RecordCount() != kRows)
            state.SkipWithError("wrong row count");
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}

void ClientLayerCursorOnly(benchmark::State &state) {
    Fixture *f = bench::FixtureOrSkip(state, sharedFixture());
    if (!f)
        return;
    FbAttachment att = f->db->Attach();
    for (auto _ : state) {
        FbTransaction tra(att);
        FbStatement stmt(tra, kSelect);
        FbCursor cursor = stmt.Open(tra);
        std::size_t values = 0;
        while (cursor.Next())
            for (int i = 0; i < cursor.ColumnCount(); ++i)
                values += cursor.Value(i).index();
        benchmark::DoNotOptimize(values);
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}

void IsqlToDevNull(benchmark::State &state) {
    Fixture *f = bench::FixtureOrSkip(state, sharedFixture());
    if (!f)
        return;
    char script[] = "/tmp/qn_bench_isqlXXXXXX";
    const int fd = mkstemp(script);
    const std::string text = std::string(kSelect) + ";\n";
    const bool written = fd >= 0 && write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    if (fd >= 0)
        close(fd);
    // isql takes the login from the environment, so the password is on no command line.
    setenv("ISC_USER", f->server.User.c_str(), 1);
    setenv("ISC_PASSWORD", f->server.Password.c_str(), 1);
    const std::string target = f->db->Params().Target();
    for (auto _ : state) {
        if (!written || !runQuietly({"isql-fb", "-q", "-ch", "UTF8", "-i", script, target})) {
            state.SkipWithError("isql-fb failed");
            break;
        }
    }
    unlink(script);
    state.SetItemsProcessed(state.iterations() * kRows);
}

} // namespace

BENCHMARK(ProviderIntoClientDataSet)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(DeltaOf1000Edits)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ClientLayerIntoMemDataSet)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ClientLayerCursorOnly)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(IsqlToDevNull)->Unit(benchmark::kMillisecond)->UseRealTime();
