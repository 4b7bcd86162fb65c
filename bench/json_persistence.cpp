/*
 * Times a project record's trip to pretty-printed JSON text and back, on the same sample built
 * with 1 and with 100 connections.
 */
#include <benchmark/benchmark.h>

#include "core/qnJSON.h"
#include "core/uCommonTypes.h"

namespace {

qn::TrcdProject sampleProject(int connections) {
    qn::TrcdProject p;
    p.Name = "site";
    p.FileName = "/home/user/site.qnprj";
    p.LocalPath = "/home/user/site";
    // Numbers in the texts start at 0 but USER_ID at 1: the first entry is "company-0" with
    // USER_ID 1. A count of 0 leaves Connections empty.
    for (int i = 0; i < connections; ++i) {
        qn::TCredential c;
        c.companyID = "company-" + std::to_string(i);
        c.userName = "user";
        c.USER_ID = i + 1;
        c.Latitudine = 45.1f;
        c.RefreshDate = qn::TDateTime(45000.5);
        c.Name = "connection " + std::to_string(i);
        p.Connections.push_back(c);
    }
    return p;
}

void BM_ProjectToPrettyJson(benchmark::State &state) {
    // Built before the loop, so the time covers only the conversion to a JSON tree and its
    // printing.
    const qn::TrcdProject p = sampleProject(static_cast<int>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(qn::TJSONPersistence::RecordToJSON(p)->toPretty());
}
BENCHMARK(BM_ProjectToPrettyJson)->Arg(1)->Arg(100);

void BM_ProjectFromJsonText(benchmark::State &state) {
    // Made once, untimed, by the writer measured above, so the reader parses exactly that output.
    const std::string text =
        qn::TJSONPersistence::RecordToJSON(sampleProject(static_cast<int>(state.range(0))))->toPretty();
    for (auto _ : state)
        benchmark::DoNotOptimize(qn::TJSONPersistence::FromJSON<qn::TrcdProject>(std::string_view(text)));
}
BENCHMARK(BM_ProjectFromJsonText)->Arg(1)->Arg(100);

} // namespace
