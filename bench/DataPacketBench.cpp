// Speed of the XML data packet codec on a query answer of 50,000 rows of mixed types (about
// 20 MB, row-heavy) and on one of 2,000 rows each holding a 6 KB picture in base64 (about 16 MB,
// blob-heavy): read into a memory dataset, and the packet reader alone, against libxml2's own
// xmlReadMemory over the same bytes (parse only). The goals: the reader alone at most 1.2 times
// that parse on the row-heavy packet and 1.5 times on the blob-heavy one, and writing a
// 5,000-row delta faster than reading.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include <libxml/parser.h>

#include "platform/data/DataPacket.h"
#include "platform/text/DateUtils.h"
#include "platform/data/MemDataSet.h"

namespace qn {
namespace {

// Builds two XML packets and one delta from generated rows, then times the codec on them with
// Google Benchmark. fields() and row() supply matching columns and values; answerBytes() and
// blobBytes() write them out once and keep the text, so the benchmarks that share a packet parse
// identical bytes. Each benchmark has its input ready before its timing loop starts, which keeps
// the building out of the measured time. Bytes per pass times the number of passes gives the
// throughput by which the packet reader and libxml2 are compared.
constexpr int kAnswerRows = 50000;
constexpr int kDeltaRows = 5000;
constexpr int kBlobRows = 2000;
// A multiple of 3, so base64 turns each picture into exactly 8,000 characters without padding;
// 2,000 rows of them make the 16 MB.
constexpr std::size_t kBlobBytes = 6000;

// The order is a contract: row() lists its values in it, and delta() reaches CODE, PRICE and NOTE
// by their positions 1, 4 and 9.
std::vector<TDataPacketField> fields() {
    return {{"ID", TFieldType::ftInteger, 0, 0, true, false, ppfInKey | ppfInWhere | ppfInUpdate},
            {"CODE", TFieldType::ftString, 20},
            {"NAME", TFieldType::ftWideString, 100},
            {"QTY", TFieldType::ftLargeint},
            {"PRICE", TFieldType::ftFloat},
            {"AMOUNT", TFieldType::ftBCD, 15, 2},
            {"BORN", TFieldType::ftDate},
            {"STAMP", TFieldType::ftDateTime},
            {"ACTIVE", TFieldType::ftBoolean},
            {"NOTE", TFieldType::ftMemo},
            {"PIC", TFieldType::ftBlob}};
}

// The values depend on i alone, so each run measures the same packet. Days stay within 1 to 28,
// which exist in every month: i = 13 is born on 14 February 2013. Every seventh row, from row 0
// on, has an empty note.
std::vector<TPacketValue> row(int i) {
    // The & and the < must be escaped in XML, so writer and reader both have that work to do on
    // the notes.
    const std::string note = "Note " + std::to_string(i) + ": " + std::string(230, 'a' + i % 26) + " & <more>";
    return {TFieldValue(std::int64_t(i)),
            TFieldValue("C" + std::to_string(i)),
            TFieldValue("Articolo numero " + std::to_string(i) + " città"),
            TFieldValue(std::int64_t(i) * 1000003),
            TFieldValue(i * 0.25 + 0.1),
            TFieldValue(i * 1.5),
            TFieldValue(TDateTime(EncodeDate(2000 + i % 25, 1 + i % 12, 1 + i % 28))),
            TFieldValue(TDateTime(EncodeDateTime({2024, 1 + i % 12, 1 + i % 28, i % 24, i % 60, i % 60, i % 1000}))),
            TFieldValue(i % 2 == 0),
            i % 7 == 0 ? TFieldValue() : TFieldValue(note),
            TFieldValue(TBytes{std::uint8_t(i), std::uint8_t(i >> 8), 0, 255, 17, 42})};
}

const std::string &answerBytes() {
    static const std::string bytes = [] {
        TDataPacket packet;
        packet.Fields = fields();
        for (int i = 0; i < kAnswerRows; ++i)
            packet.Rows.push_back({0, row(i)});
        return WriteDataPacket(packet);
    }();
    return bytes;
}

const std::string &blobBytes() {
    static const std::string bytes = [] {
        TDataPacket packet;
        packet.Fields = {{"ID", TFieldType::ftInteger, 0, 0, true, false, ppfInKey | ppfInWhere | ppfInUpdate},
                         {"NAME", TFieldType::ftString, 40},
                         {"PIC", TFieldType::ftGraphic}};
        for (int i = 0; i < kBlobRows; ++i) {
            // The cast keeps the low byte of the pattern, which starts 0, 16, 32, 49 in row 0; i *
            // 7 shifts it slowly from row to row.
            TBytes pic(kBlobBytes);
            for (std::size_t k = 0; k < pic.size(); ++k)
                pic[k] = static_cast<std::uint8_t>((k * 131 + static_cast<std::size_t>(i) * 7) >> 3);
            packet.Rows.push_back(
                {0, {TFieldValue(std::int64_t(i)), TFieldValue("Picture " + std::to_string(i)), TFieldValue(pic)}});
        }
        return WriteDataPacket(packet);
    }();
    return bytes;
}

// Inserts, modifications (original and changed fields) and deletions, as a change log carries them.
TDataPacket delta() {
    TDataPacket packet;
    packet.Fields = fields();
    // Bounded by the rows, not by i, because a modification takes two of them. Three values of i
    // make four rows, so the loop stops at exactly 5,000 rows when i is 3,750.
    for (int i = 0; packet.Rows.size() < kDeltaRows; ++i) {
        switch (i % 3) {
        case 0:
            packet.Rows.push_back({prsInserted, row(i)});
            break;
        case 1: {
            packet.Rows.push_back({prsOriginal, row(i)});
            // Sized to all the fields, but only three are assigned; the rest keep a default
            // TPacketValue. The original row pushed just before carries the full values.
            std::vector<TPacketValue> changed(packet.Fields.size());
            changed[1] = TFieldValue("changed " + std::to_string(i));
            changed[4] = TFieldValue(i * 2.0);
            changed[9] = TFieldValue();
            packet.Rows.push_back({prsModified, changed});
            break;
        }
        default:
            packet.Rows.push_back({prsDeleted, row(i)});
        }
    }
    return packet;
}

void libxmlReadMemory(benchmark::State &state, const std::string &bytes) {
    for (auto _ : state) {
        // XML_PARSE_HUGE lifts libxml2's built-in limits on large input and XML_PARSE_NONET
        // forbids network access. The length is an int there, which both packets fit.
        xmlDocPtr doc = xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), nullptr, nullptr,
                                      XML_PARSE_NONET | XML_PARSE_HUGE);
        benchmark::DoNotOptimize(doc);
        // Freed inside the loop, so the release of the tree is timed, just as readPacket() times
        // the destruction of its temporary packet.
        xmlFreeDoc(doc);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

void readPacket(benchmark::State &state, const std::string &bytes) {
    for (auto _ : state)
        benchmark::DoNotOptimize(ReadDataPacket(bytes));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

void BM_LibxmlReadMemory(benchmark::State &state) { libxmlReadMemory(state, answerBytes()); }
BENCHMARK(BM_LibxmlReadMemory)->Unit(benchmark::kMillisecond);

void BM_ReadPacket(benchmark::State &state) { readPacket(state, answerBytes()); }
BENCHMARK(BM_ReadPacket)->Unit(benchmark::kMillisecond);

void BM_LibxmlReadMemoryBlobs(benchmark::State &state) { libxmlReadMemory(state, blobBytes()); }
BENCHMARK(BM_LibxmlReadMemoryBlobs)->Unit(benchmark::kMillisecond);

void BM_ReadPacketBlobs(benchmark::State &state) { readPacket(state, blobBytes()); }
BENCHMARK(BM_ReadPacketBlobs)->Unit(benchmark::kMillisecond);

void BM_ReadIntoDataSet(benchmark::State &state) {
    const std::string &bytes = answerBytes();
    for (auto _ : state) {
        // A new dataset for each pass, so rows cannot pile up; creating and destroying it counts
        // in the time. The difference from BM_ReadPacket is the cost of the dataset.
        TMemDataSet dataSet;
        LoadDataPacket(ReadDataPacket(bytes), dataSet);
        benchmark::DoNotOptimize(dataSet.RecordCount());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_ReadIntoDataSet)->Unit(benchmark::kMillisecond);

void BM_WriteDelta(benchmark::State &state) {
    const TDataPacket packet = delta();
    std::size_t written = 0;
    for (auto _ : state) {
        const std::string xml = WriteDataPacket(packet);
        // The size is known only after writing. The packet does not change between passes, so the
        // last size holds for each of them.
        written = xml.size();
        benchmark::DoNotOptimize(xml.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * written));
}
BENCHMARK(BM_WriteDelta)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace qn
