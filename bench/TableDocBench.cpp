// Speed of the table document codec on the answer a "files" entity table gets when it opens:
// 5,000 unchanged rows of 15 columns. The reader is compared with nlohmann::json::parse on the
// same bytes; the goal is a reader at least half as fast as that parse and a writer faster
// than the reader. The engine's round trip follows: the same document loaded into a memory
// table, 100 rows edited, the change set taken out and written, each step timed in one run;
// taking out the change set must cost time in the number of changes, not of rows.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cloud/FDDatSStorage.h"
#include "cloud/FDStanStorageJSON.h"
#include "platform/text/DateUtils.h"
#include "platform/data/FDMemTable.h"

namespace qn {
namespace {

// Generates rows in row-buffer form, writes them as one JSON table document through TFDJSONStorage
// and times four things on it: writing, reading, nlohmann's parse of the same text, and the memory
// table's load, edit and change set. kColumns ties the steps together, since its order fixes the
// order of the values in a row and the column numbers in the document. writeDocument() and
// readDocument() must visit the sections in the same order. document() keeps one finished text
// that the reading and loading benchmarks share.
struct Column {
    const char *name;
    TFDDataType type;
    int size;
};

// makeRows() fills its values in this order, so a column added or moved here needs the same change
// there. The size is given for the text columns and is 0 for the fixed-size types.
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
    // One entry per column of kColumns. Numbers and times are the raw bytes of the value in
    // memory, not digits.
    std::vector<std::string> values;
};

// Everything derives from i, so each call gives the same rows. Row 5, for example, has folder
// -1005, file size 1109, a hash of 64 times the character 5, and revision 5.
std::vector<Row> makeRows() {
    std::vector<Row> rows(kRows);
    // A point in time is held as a double counting milliseconds, so adding 60000.0 per row below
    // moves CREATED on by a minute, and 120000.0 moves MODIFIED by two.
    const double created = FDDateTime2MSecs(EncodeDate(2023, 5, 17) + EncodeTime(10, 20, 30, 0));
    // The number of bytes comes from the argument's type, which is why the calls spell out int64_t
    // or int32_t: a plain int would give a dtInt64 column 4 bytes instead of 8.
    auto bin = [](auto v) { return std::string(reinterpret_cast<const char *>(&v), sizeof v); };
    for (int i = 0; i < kRows; ++i) {
        auto &r = rows[static_cast<std::size_t>(i)].values;
        const std::string n = std::to_string(i);
        // An empty text stands for NULL: the description in every third row, the tags in odd rows,
        // so row 3 lacks both. The quotation marks in the other descriptions make the writer
        // escape them.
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

// Each WriteObjectBegin is paired with an end of the same name and style. Lists without content
// are still written, because readDocument() opens and closes the constraint and view lists.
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
        // The last argument here and in the neighbouring calls equals the one readDocument()
        // passes for the same name, 0 for Size and -1 for TabID; change both sides together.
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
        // The mark is taken before the first row, so the estimate covers rows only and not the
        // column list.
        if (i == 0)
            start = s.BeginGrowthEstimation();
        s.WriteObjectBegin("Row", osObject);
        s.WriteLongWord("RowID", static_cast<std::uint32_t>(i), 0xFFFFFFFFu);
        s.WriteObjectBegin("Original", osObject);
        for (std::size_t c = 0; c < kColumns.size(); ++c) {
            const std::string &v = rows[i].values[c];
            const bool isText = kColumns[c].type == dtWideString;
            // Only text can be NULL here, since the fixed-size columns hold 4 or 8 bytes in each
            // row. The value is left out altogether, and the reader finds it absent.
            if (isText && v.empty())
                continue; // NULL
            s.WriteValue(kColumns[c].name, static_cast<int>(c), kColumns[c].type, v.data(),
                         static_cast<std::uint32_t>(v.size()));
        }
        s.WriteObjectEnd("Original", osObject);
        s.WriteObjectEnd("Row", osObject);
        // After 100 rows the whole is given in units of that sample, rounded up by one: 5,000 /
        // 100 + 1 = 51. With fewer than 100 rows the estimate would not be ended.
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

// Written on the first call and kept until the program ends.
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
    // The copy of the whole text into the stream is part of the reader's measured time; nlohmann
    // parses the string in place.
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
        // The rows are decoded with the names and types found in the document, not with kColumns,
        // as a loader without prior knowledge of the table would do.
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
            // Values not needed later are read all the same, so that their cost is measured.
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
        // Declared outside the loop so that its memory is reused from cell to cell instead of
        // being allocated for each value.
        std::string cell;
        while (!s.IsObjectEnd("RowList")) {
            s.ReadObjectBegin("", osObject);
            sum += s.ReadLongWord("RowID", 0xFFFFFFFFu);
            if (s.TestAndReadObjectBegin("Original", osObject)) {
                for (std::size_t c = 0; c < cols.size(); ++c) {
                    const void *buf;
                    std::uint32_t len;
                    // False when the row has no value for this column, as with the empty texts
                    // that writeDocument() leaves out; the next column is then tried.
                    if (!s.ReadValue(cols[c].name, static_cast<int>(c), cols[c].type, buf, len))
                        continue;
                    // A length of 0 is taken to mean the type's own fixed size. An empty text
                    // cannot be confused with it here, because none is written.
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
    // Reading ends with the table list; the empty relation list after it is not visited.
    s.Close();
    return sum;
}

void BM_TableDocWrite(benchmark::State &state) {
    const auto rows = makeRows();
    for (auto _ : state) {
        // A new stream for each pass, so its growth from nothing is part of the time. The rows are
        // made once, before the loop.
        TMemoryStream ms;
        writeDocument(rows, ms);
        benchmark::DoNotOptimize(ms.bytes().data());
    }
    // Each pass writes the same rows as document(), so the size of that text is the size of each
    // pass.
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
        // One clock reading ends the first measurement and starts the second. Both results are
        // temporaries, so their destruction falls inside their own interval.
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
    // Above 1 the reader is the faster one. With 10 ms for the reader and 8 ms for nlohmann it is
    // 0.8; the goal of half the speed is 0.5.
    state.counters["reader_to_nlohmann"] = theirs / ours;
}
BENCHMARK(BM_ReaderToNlohmannRatio)->Unit(benchmark::kMillisecond);

// --- The memory table over the same document -------------------------------------------

constexpr int kEdits = 100;

// A memory table with cached updates on, loaded from the document; `copies` times its rows.
void loadFiles(TFDMemTable &mt, int copies = 1) {
    TMemoryStream ms;
    ms.bytes() = document();
    mt.SetCachedUpdates(true);
    FDMemTableLoadFromStream(mt, ms);
    if (copies <= 1)
        return;
    // The copies go straight into the table beneath the dataset, which is closed meanwhile and
    // opened again once they are in.
    mt.Close();
    TFDDatSTable &t = mt.Table();
    // Counted before anything is added, so the loop copies only the loaded rows. With 10 copies,
    // nine passes add 45,000 rows to the first 5,000.
    const int rows = t.Rows().Count();
    t.BeginLoadData();
    for (int c = 1; c < copies; ++c)
        for (int i = 0; i < rows; ++i) {
            auto row = t.NewRow();
            // The new row gets just an original version and the unchanged state, like a row that
            // came from the document; otherwise the copies would count as changes and spoil the
            // comparison. They repeat the PK_ID of their source, but each takes a RowID of its
            // own.
            row->DropVersion(rvCurrent);
            row->CreateVersion(rvOriginal, 0) = *t.Rows()[i].Version(rvOriginal);
            row->RowState = rsUnchanged;
            t.AddRow(std::move(row)).RowID = t.NextRowID++;
        }
    t.EndLoadData();
    mt.Open();
}

// Marks every (rows / kEdits)th row deleted, through the dataset as the entity table does.
void editRows(TFDMemTable &mt) {
    // 50 for 5,000 rows and 500 for 50,000, so the edits are spread over the whole table. It needs
    // at least kEdits rows: with a step of 0 the cursor would stay on one record.
    const int step = mt.RecordCount() / kEdits;
    TField &deleted = mt.FieldByName("DELETED");
    mt.First();
    for (int e = 0; e < kEdits; ++e) {
        mt.Edit();
        // An ordinary field update from N to S; the row itself stays in the table and the record
        // count does not change.
        deleted.SetAsString("S");
        mt.Post();
        for (int i = 0; i < step; ++i)
            mt.Next();
    }
}

// Adds up the milliseconds of each step over the passes and reports averages. Each pass starts
// with a new table, so its change log holds only its own edits.
void BM_EngineLoadEditDeltaWrite(benchmark::State &state) {
    using clock = std::chrono::steady_clock;
    double load = 0, edit = 0, delta = 0, write = 0;
    std::size_t deltaBytes = 0;
    for (auto _ : state) {
        TFDMemTable mt;
        const auto t0 = clock::now();
        loadFiles(mt);
        const auto t1 = clock::now();
        editRows(mt);
        const auto t2 = clock::now();
        TFDMemTable changes;
        // The change set is moved into a second table because the stream is written from a table;
        // this transfer counts as part of the delta step.
        changes.SetData(mt.Delta());
        const auto t3 = clock::now();
        TMemoryStream ms;
        FDMemTableSaveToStream(changes, ms);
        const auto t4 = clock::now();
        load += std::chrono::duration<double, std::milli>(t1 - t0).count();
        edit += std::chrono::duration<double, std::milli>(t2 - t1).count();
        delta += std::chrono::duration<double, std::milli>(t3 - t2).count();
        write += std::chrono::duration<double, std::milli>(t4 - t3).count();
        deltaBytes = ms.size();
        // Checked after the last clock reading, so it does not disturb the four times. Each edit
        // hits a different row, hence exactly kEdits changes.
        if (mt.ChangeCount() != kEdits)
            state.SkipWithError("the edits did not all reach the change log");
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["load_ms"] = load / n;
    state.counters["edit_ms"] = edit / n;
    state.counters["delta_ms"] = delta / n;
    state.counters["write_ms"] = write / n;
    state.counters["delta_bytes"] = static_cast<double>(deltaBytes);
}
BENCHMARK(BM_EngineLoadEditDeltaWrite)->Unit(benchmark::kMillisecond);

// The change set of 100 edits taken out of 5,000 and of 50,000 rows: the times should match.
void BM_EngineDeltaByRows(benchmark::State &state) {
    // Loading and editing happen once, outside the timing. The loop then asks the same table for
    // its change set again and again, which relies on Delta() leaving the change log in place.
    TFDMemTable mt;
    loadFiles(mt, static_cast<int>(state.range(0)));
    editRows(mt);
    for (auto _ : state)
        benchmark::DoNotOptimize(mt.Delta());
    state.counters["rows"] = static_cast<double>(mt.RecordCount());
}
// The argument is the number of copies, not of rows: 1 gives 5,000 rows and 10 gives 50,000, as
// the rows counter shows.
BENCHMARK(BM_EngineDeltaByRows)->Arg(1)->Arg(10)->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace qn
