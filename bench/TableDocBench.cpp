// Speed of the table document codec on the answer a "files" entity table gets when it opens:
// 5,000 unchanged rows of 15 columns. The reader is compared with nlohmann::json::parse on the
// same bytes; the goal is a reader at least half as fast as that parse and a writer faster
// than the reader.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cloud/FDStanStorageJSON.h"
#include "platform/DateUtils.h"

namespace qn {
namespace {

struct Column {
    const char *name;
    TFDDataType type;
    int size;
};

const std::vector<Column> kColumns = {
    {"PK_ID", dtInt64, 0},
    {"FK_FOLDER", dtInt64, 0},
    {"FILENAME", dtWideString, 255},
    {"ORIGINAL_NAME", dtWideString, 255},
    {"DESCRIPTION", dtWideString, 1000},
    {"FILE_SIZE", dtInt64, 0},
    {"MIME_TYPE", dtWideString, 100},
    {"SHA256", dtWideString, 64},
    {"REVISION", dtInt32, 0},
    {"CREATED", dtDateTime, 0},
    {"MODIFIED", dtDateTime, 0},
    {"DELETED", dtWideString, 1},
    {"FK_OWNER", dtInt32, 0},
    {"FULL_PATH", dtWideString, 1000},
    {"TAGS", dtWideString, 255},
};

constexpr int kRows = 5000;

// One row's values in row-buffer form; text columns hold UTF-8 bytes.
struct Row {
    std::vector<std::string> values;
};

std::vector<Row> makeRows() {
    std::vector<Row> rows(kRows);
    const double created = FDDateTime2MSecs(EncodeDate(2023, 5, 17) + EncodeTime(10, 20, 30, 0));
    auto bin = [](auto v) { return std::string(reinterpret_cast<const char *>(&v), sizeof v); };
    for (int i = 0; i < kRows; ++i) {
        auto &r = rows[static_cast<std::size_t>(i)].values;
        const std::string n = std::to_string(i);
        r = {bin(std::int64_t{100000 + i}),
             bin(std::int64_t{-1000 - i % 37}),
             "page-" + n + ".html",
             "Pagina \xC3\xA8 numero " + n + ".html",
             i % 3 == 0 ? std::string() : "Descrizione del file " + n + " con \"virgolette\" e / barre",
             bin(std::int64_t{1024 + i * 17}),
             "text/html",
             std::string(64, "0123456789abcdef"[i % 16]),
             bin(std::int32_t{i % 9}),
             bin(created + i * 60000.0),
             bin(created + i * 120000.0),
             "N",
             bin(std::int32_t{7}),
             "/@web/custom_template/shop/it/page-" + n + ".html",
             i % 2 ? std::string() : "home;menu"};
    }
    return rows;
}

void writeDocument(const std::vector<Row> &rows, TMemoryStream &ms) {
    TFDJSONStorage s;
    s.Open(nullptr, "", &ms, smWrite);
    s.WriteObjectBegin("Manager", osObject);
    s.WriteObjectBegin("TableList", osTypedArray);
    s.WriteObjectBegin("Table", osObject);
    s.WriteString("Name", "files", "Table");
    s.WriteInteger("TabID", 0, -1);
    s.WriteObjectBegin("ColumnList", osTypedArray);
    for (const auto &c : kColumns) {
        s.WriteObjectBegin("Column", osObject);
        s.WriteString("Name", c.name, "Column");
        s.WriteEnum("DataType", c.type, dtUnknown);
        s.WriteInteger("Size", c.size, 0);
        s.WriteBoolean("AllowNull", true, false);
        s.WriteObjectEnd("Column", osObject);
    }
    s.WriteObjectEnd("ColumnList", osTypedArray);
    s.WriteObjectBegin("ConstraintList", osTypedArray);
    s.WriteObjectEnd("ConstraintList", osTypedArray);
    s.WriteObjectBegin("ViewList", osTypedArray);
    s.WriteObjectEnd("ViewList", osTypedArray);
    s.WriteObjectBegin("RowList", osFlatArray);
    std::int64_t start = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (i == 0)
            start = s.BeginGrowthEstimation();
        s.WriteObjectBegin("Row", osObject);
        s.WriteLongWord("RowID", static_cast<std::uint32_t>(i), 0xFFFFFFFFu);
        s.WriteObjectBegin("Original", osObject);
        for (std::size_t c = 0; c < kColumns.size(); ++c) {
            const std::string &v = rows[i].values[c];
            const bool isText = kColumns[c].type == dtWideString;
            if (isText && v.empty())
                continue; // NULL
            s.WriteValue(kColumns[c].name, static_cast<int>(c), kColumns[c].type, v.data(),
                         static_cast<std::uint32_t>(v.size()));
        }
        s.WriteObjectEnd("Original", osObject);
        s.WriteObjectEnd("Row", osObject);
        if (i == 99)
            s.EndGrowthEstimation(start, static_cast<std::uint32_t>(rows.size() / 100 + 1));
    }
    s.WriteObjectEnd("RowList", osFlatArray);
    s.WriteObjectEnd("Table", osObject);
    s.WriteObjectEnd("TableList", osTypedArray);
    s.WriteObjectBegin("RelationList", osTypedArray);
    s.WriteObjectEnd("RelationList", osTypedArray);
    s.WriteObjectEnd("Manager", osObject);
    s.Close();
}

const std::string &document() {
    static const std::string doc = [] {
        TMemoryStream ms;
        writeDocument(makeRows(), ms);
        return ms.bytes();
    }();
    return doc;
}

// Reads the document as a table set loads it: settings, columns, then every row's values
// copied out of the storage's buffers. Returns a checksum so that nothing is optimised away.
std::uint64_t readDocument(const std::string &doc) {
    TMemoryStream ms;
    ms.bytes() = doc;
    TFDJSONStorage s;
    s.Open(nullptr, "", &ms, smRead);
    std::uint64_t sum = 0;
    s.ReadObjectBegin("Manager", osObject);
    s.ReadObjectBegin("TableList", osTypedArray);
    while (!s.IsObjectEnd("TableList")) {
        s.ReadObjectBegin("", osObject);
        s.ReadString("Name", "Table");
        s.ReadInteger("TabID", -1);
        struct Col {
            std::string name;
            TFDDataType type;
        };
        std::vector<Col> cols;
        s.ReadObjectBegin("ColumnList", osTypedArray);
        while (!s.IsObjectEnd("ColumnList")) {
            s.ReadObjectBegin("", osObject);
            Col c;
            c.name = s.ReadString("Name", "Column");
            c.type = s.ReadEnum("DataType", dtUnknown);
            s.ReadInteger("Size", 0);
            s.ReadBoolean("AllowNull", false);
            s.ReadObjectEnd("Column", osObject);
            cols.push_back(std::move(c));
        }
        s.ReadObjectEnd("ColumnList", osTypedArray);
        s.ReadObjectBegin("ConstraintList", osTypedArray);
        s.ReadObjectEnd("ConstraintList", osTypedArray);
        s.ReadObjectBegin("ViewList", osTypedArray);
        s.ReadObjectEnd("ViewList", osTypedArray);
        s.ReadObjectBegin("RowList", osFlatArray);
        std::string cell;
        while (!s.IsObjectEnd("RowList")) {
            s.ReadObjectBegin("", osObject);
            sum += s.ReadLongWord("RowID", 0xFFFFFFFFu);
            if (s.TestAndReadObjectBegin("Original", osObject)) {
                for (std::size_t c = 0; c < cols.size(); ++c) {
                    const void *buf;
                    std::uint32_t len;
                    if (!s.ReadValue(cols[c].name, static_cast<int>(c), cols[c].type, buf, len))
                        continue;
                    const std::uint32_t size = len ? len : FDDataTypeSize(cols[c].type);
                    cell.assign(static_cast<const char *>(buf), size);
                    sum += cell.size();
                }
                s.ReadObjectEnd("Original", osObject);
            }
            s.ReadObjectEnd("", osObject);
        }
        s.ReadObjectEnd("RowList", osFlatArray);
        s.ReadObjectEnd("Table", osObject);
    }
    s.Close();
    return sum;
}

void BM_TableDocWrite(benchmark::State &state) {
    const auto rows = makeRows();
    for (auto _ : state) {
        TMemoryStream ms;
        writeDocument(rows, ms);
        benchmark::DoNotOptimize(ms.bytes().data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * document().size()));
}
BENCHMARK(BM_TableDocWrite)->Unit(benchmark::kMillisecond);

void BM_TableDocRead(benchmark::State &state) {
    const std::string &doc = document();
    for (auto _ : state)
        benchmark::DoNotOptimize(readDocument(doc));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_TableDocRead)->Unit(benchmark::kMillisecond);

void BM_NlohmannParse(benchmark::State &state) {
    const std::string &doc = document();
    for (auto _ : state)
        benchmark::DoNotOptimize(nlohmann::json::parse(doc));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_NlohmannParse)->Unit(benchmark::kMillisecond);

// Both reads of the same bytes in one run, so that the ratio comes from the same conditions.
void BM_ReaderToNlohmannRatio(benchmark::State &state) {
    const std::string &doc = document();
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(readDocument(doc));
        auto t1 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(nlohmann::json::parse(doc));
        auto t2 = std::chrono::steady_clock::now();
        ours += std::chrono::duration<double>(t1 - t0).count();
        theirs += std::chrono::duration<double>(t2 - t1).count();
    }
    const double mb = static_cast<double>(doc.size()) * static_cast<double>(state.iterations()) / 1e6;
    state.counters["document_MB"] = static_cast<double>(doc.size()) / 1e6;
    state.counters["reader_MBps"] = mb / ours;
    state.counters["nlohmann_MBps"] = mb / theirs;
    state.counters["reader_to_nlohmann"] = theirs / ours;
}
BENCHMARK(BM_ReaderToNlohmannRatio)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace qn
