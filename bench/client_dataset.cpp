// The client dataset over a query answer held in memory as an XML data packet, at 5,000 and
// 50,000 rows: opening it through a connection (packet read into the base dataset and served to
// the dataset), and editing 100 records then building the delta. The second must cost the same
// at both sizes: the change log is walked, never the table.

#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string>

#include "data/IBOCDS.h"
#include "platform/data/DataPacket.h"

namespace qn {
namespace {

constexpr int kEdits = 100;

const std::string &answer(int rows) {
    static std::map<int, std::string> answers;
    auto &xml = answers[rows];
    if (xml.empty()) {
        TDataPacket p;
        p.Fields = {{"ID", TFieldType::ftInteger, 0, 0, true, false, ppfInKey},
                    {"CODE", TFieldType::ftString, 20},
                    {"NAME", TFieldType::ftString, 80},
                    {"PRICE", TFieldType::ftFloat}};
        for (int i = 0; i < rows; ++i)
            p.Rows.push_back({0,
                              {TFieldValue(std::int64_t{i}), TFieldValue("C" + std::to_string(i % 977)),
                               TFieldValue("Customer number " + std::to_string(i)), TFieldValue(i * 0.25)}});
        xml = WriteDataPacket(p);
    }
    return xml;
}

// Answers every query with the packet, as the servlet provider loads its answer.
class PacketProvider : public TBaseProvider {
  public:
    explicit PacketProvider(const std::string &xml) : xml_(xml) {}

  protected:
    bool DoBuildConnection(const std::string &, const std::string &, const std::string &, const std::string &,
                           std::int32_t) override {
        return true;
    }
    TIBOCds *DoOpenQuAsCs(const std::string &, const std::string &, TIBOCds *cs, bool, TComponent *Owner,
                          const TStringList *) override {
        TIBOCds *target = cs ? cs : new TIBOCds(Owner);
        target->SetData(ReadDataPacket(xml_));
        return target;
    }

  private:
    const std::string &xml_;
};

struct Opened {
    explicit Opened(int rows)
        : conn(nullptr, [xml = &answer(rows)](TConnectionType) { return std::make_unique<PacketProvider>(*xml); }) {
        conn.SetignoreValidateAccount(true);
        ds.SetName("cdsCustomers");
        ds.SetKvelConnection(&conn);
        ds.SetCommandText("select * from customers");
    }
    TKvelConnection conn;
    TIBOCds ds;
};

void BM_OpenAnswer(benchmark::State &state) {
    const int rows = static_cast<int>(state.range(0));
    answer(rows);
    for (auto _ : state) {
        Opened o(rows);
        o.ds.Open();
        benchmark::DoNotOptimize(o.ds.RecordCount());
    }
    state.SetItemsProcessed(state.iterations() * rows);
}

void BM_EditHundredAndBuildDelta(benchmark::State &state) {
    const int rows = static_cast<int>(state.range(0));
    Opened o(rows);
    o.ds.Open();
    int round = 0;
    for (auto _ : state) {
        o.ds.First();
        for (int i = 0; i < kEdits; ++i) {
            o.ds.Edit();
            o.ds.FieldByName("NAME").SetAsString("Renamed " + std::to_string(round));
            o.ds.Post();
            o.ds.Next();
        }
        const TDataPacket delta = o.ds.Delta();
        benchmark::DoNotOptimize(delta.Rows.size());
        state.PauseTiming();
        if (delta.Rows.size() != 2 * kEdits)
            state.SkipWithError("the delta does not hold the edits");
        o.ds.MergeChangeLog();
        ++round;
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kEdits);
}

BENCHMARK(BM_OpenAnswer)->Arg(5000)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EditHundredAndBuildDelta)->Arg(5000)->Arg(50000)->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace qn
