// 100,000 rows of eight columns (integers, a NUMERIC(15,2), a double, a date, a timestamp and
// two texts) read from the Firebird test server through the data connection's Firebird
// provider into a client dataset, against the anchor of a plain program on libfbclient's own
// interface that fetches the same rows into plain arrays, one array per column. Both in the
// same run, interleaved: 15 pairs, and the median of the 15 time ratios (goal: at most 1.1).
// The heap bytes allocated at the peak of the provider's read are set against the bytes of the
// rows' values in those plain arrays (goal: at most 2). Beside it, the peak of the program's own
// way to the rows: a client dataset opened on the query, over its base dataset.
//
// Needs the server of scripts/firebird-test-server, e.g.
//   scripts/firebird-test-server build/bench/bench_firebird_eight

#include "bench/BenchSupport.h"
#include "bench/FirebirdBench.h"
#include "data/FDProvider.h"
#include "data/FbClient.h"
#include "data/IBOCDS.h"
#include "tests/data/FirebirdTestDb.h"

#include <benchmark/benchmark.h>
#include <firebird/Interface.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

namespace {

// Heap bytes in use and their peak, counted by the replaced global allocation functions below.
std::atomic<std::int64_t> gInUse{0};
std::atomic<std::int64_t> gPeak{0};

void *countedAlloc(std::size_t size) {
    // The size travels in front of the block, which keeps the 16-byte alignment of malloc.
    auto *p = static_cast<unsigned char *>(std::malloc(size + 16));
    if (!p)
        throw std::bad_alloc();
    std::memcpy(p, &size, sizeof size);
    const std::int64_t now = gInUse += static_cast<std::int64_t>(size);
    for (std::int64_t peak = gPeak.load(); now > peak && !gPeak.compare_exchange_weak(peak, now);) {
    }
    return p + 16;
}

void countedFree(void *block) noexcept {
    if (!block)
        return;
    auto *p = static_cast<unsigned char *>(block) - 16;
    std::size_t size = 0;
    std::memcpy(&size, p, sizeof size);
    gInUse -= static_cast<std::int64_t>(size);
    std::free(p);
}

} // namespace

void *operator new(std::size_t size) { return countedAlloc(size); }
void *operator new[](std::size_t size) { return countedAlloc(size); }
void operator delete(void *p) noexcept { countedFree(p); }
void operator delete[](void *p) noexcept { countedFree(p); }
void operator delete(void *p, std::size_t) noexcept { countedFree(p); }
void operator delete[](void *p, std::size_t) noexcept { countedFree(p); }

namespace {

using namespace qn;

constexpr int kRows = 100000;
const char *const kSelect = "select * from EIGHT";

using Fixture = bench::FbBenchDatabase;

Fixture *sharedFixture() {
    static std::unique_ptr<Fixture> f = bench::MakeBenchDatabase(
        "eight",
        std::string("create table EIGHT (ID integer not null primary key, NAME varchar(40), QTY integer,"
                    " PRICE numeric(15, 2), RATE double precision, SOLD_ON date, STAMP timestamp, NOTE varchar(60));"),
        "execute block as declare i integer = 0; begin while (i < " + std::to_string(kRows) +
            ") do begin"
            " insert into EIGHT values (:i, 'cliente ' || :i, mod(:i, 1000), :i / 7.0, :i / 3.0,"
            " dateadd(mod(:i, 3000) day to date '2000-01-01'),"
            " dateadd(:i second to timestamp '2020-01-01 00:00:00'),"
            " 'nota della riga numero ' || :i); i = i + 1; end end");
    return f.get();
}

// The rows as a plain program keeps them: one array per column, the texts of a column in one
// buffer with an end offset per row, a null flag per value.
struct PlainRows {
    std::vector<std::int32_t> id, qty, day;
    std::vector<std::int64_t> price;
    std::vector<double> rate;
    std::vector<ISC_TIMESTAMP> stamp;
    std::string nameText, noteText;
    std::vector<std::uint32_t> nameEnd, noteEnd;
    std::vector<std::uint8_t> nulls;

    std::size_t Bytes() const {
        return id.size() * 4 + qty.size() * 4 + day.size() * 4 + price.size() * 8 + rate.size() * 8 +
               stamp.size() * sizeof(ISC_TIMESTAMP) + nameText.size() + noteText.size() + nameEnd.size() * 4 +
               noteEnd.size() * 4 + nulls.size();
    }
};

// The anchor: libfbclient's interface straight, one transaction, one prepared statement, every
// row fetched into the arrays.
PlainRows readPlain(Firebird::IAttachment *att) {
    using namespace Firebird;
    IMaster *master = fb_get_master_interface();
    ThrowStatusWrapper st(master->getStatus());
    PlainRows rows;
    ITransaction *tra = att->startTransaction(&st, 0, nullptr);
    IStatement *stmt = att->prepare(&st, tra, 0, kSelect, 3, IStatement::PREPARE_PREFETCH_METADATA);
    IMessageMetadata *meta = stmt->getOutputMetadata(&st);
    const unsigned count = meta->getCount(&st);
    std::vector<unsigned> offset(count), nullOffset(count);
    for (unsigned i = 0; i < count; ++i) {
        offset[i] = meta->getOffset(&st, i);
        nullOffset[i] = meta->getNullOffset(&st, i);
    }
    std::vector<std::uint64_t> buffer((meta->getMessageLength(&st) + 7) / 8);
    auto *msg = reinterpret_cast<const unsigned char *>(buffer.data());
    IResultSet *rs = stmt->openCursor(&st, tra, nullptr, nullptr, meta, 0);
    auto at = [&](unsigned i, auto &value) { std::memcpy(&value, msg + offset[i], sizeof value); };
    auto text = [&](unsigned i, std::string &all, std::vector<std::uint32_t> &end) {
        std::uint16_t length = 0;
        std::memcpy(&length, msg + offset[i], 2);
        all.append(reinterpret_cast<const char *>(msg + offset[i] + 2), length);
        end.push_back(static_cast<std::uint32_t>(all.size()));
    };
    while (rs->fetchNext(&st, buffer.data()) == IStatus::RESULT_OK) {
        for (unsigned i = 0; i < count; ++i) {
            std::int16_t isNull = 0;
            std::memcpy(&isNull, msg + nullOffset[i], 2);
            rows.nulls.push_back(static_cast<std::uint8_t>(isNull != 0));
        }
        std::int32_t i32 = 0;
        std::int64_t i64 = 0;
        double d = 0;
        ISC_TIMESTAMP ts{};
        at(0, i32), rows.id.push_back(i32);
        text(1, rows.nameText, rows.nameEnd);
        at(2, i32), rows.qty.push_back(i32);
        at(3, i64), rows.price.push_back(i64);
        at(4, d), rows.rate.push_back(d);
        at(5, i32), rows.day.push_back(i32);
        at(6, ts), rows.stamp.push_back(ts);
        text(7, rows.noteText, rows.noteEnd);
    }
    rs->close(&st);
    meta->release();
    stmt->free(&st);
    tra->commit(&st);
    st.dispose();
    return rows;
}

double seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The bytes of the rows' values in the plain program's arrays.
std::size_t PlainRowsBytes(const Fixture &f) {
    FbAttachment att = f.db->Attach();
    return readPlain(att.Native()).Bytes();
}

void ProviderAgainstClientLibrary(benchmark::State &state) {
    Fixture *f = bench::FixtureOrSkip(state, sharedFixture());
    if (!f)
        return;
    auto conn = bench::ProviderConnection(*f);
    FbAttachment att = f->db->Attach();
    std::vector<double> ratios, providerTimes, plainTimes;
    double peakRatio = 0, peakMiB = 0, plainMiB = 0;
    std::int64_t peakBytes = 0;
    std::size_t plainBytes = 1;
    for (auto _ : state) {
        for (int pair = 0; pair < 15; ++pair) {
            double providerTime = 0, plainTime = 0;
            auto runProvider = [&] {
                const std::int64_t before = gInUse.load();
                gPeak = before;
                const auto t0 = std::chrono::steady_clock::now();
                std::unique_ptr<TIBOCds> ds(conn->OpenQuAsCs(kSelect));
                providerTime = seconds(std::chrono::steady_clock::now() - t0);
                const std::int64_t peak = gPeak.load() - before;
                if (ds->RecordCount() != kRows)
                    state.SkipWithError("wrong row count");
                peakMiB = static_cast<double>(peak) / (1 << 20);
                peakBytes = peak;
            };
            auto runPlain = [&] {
                const auto t0 = std::chrono::steady_clock::now();
                PlainRows plain = readPlain(att.Native());
                plainTime = seconds(std::chrono::steady_clock::now() - t0);
                if (plain.id.size() != static_cast<std::size_t>(kRows))
                    state.SkipWithError("wrong row count");
                plainBytes = plain.Bytes();
            };
            // Each goes first in every other pair, so neither always finds the other's leftovers.
            if (pair % 2 == 0) {
                runProvider();
                runPlain();
            } else {
                runPlain();
                runProvider();
            }
            providerTimes.push_back(providerTime);
            plainTimes.push_back(plainTime);
            ratios.push_back(providerTime / plainTime);
        }
    }
    plainMiB = static_cast<double>(plainBytes) / (1 << 20);
    peakRatio = static_cast<double>(peakBytes) / static_cast<double>(plainBytes);
    state.counters["time_ratio_median"] = bench::Median(ratios);
    state.counters["provider_ms_median"] = bench::Median(providerTimes) * 1000;
    state.counters["libfbclient_ms_median"] = bench::Median(plainTimes) * 1000;
    state.counters["peak_MiB"] = peakMiB;
    state.counters["plain_arrays_MiB"] = plainMiB;
    state.counters["memory_ratio"] = peakRatio;
}

// The program's own way to a query's rows: a client dataset opened on its command text, which
// keeps the provider's answer as its base dataset and takes its records from there. Its peak
// holds the rows twice (base and client records) and no packet between them.
void ClientDataSetOverItsBaseDataSet(benchmark::State &state) {
    Fixture *f = bench::FixtureOrSkip(state, sharedFixture());
    if (!f)
        return;
    auto conn = bench::ProviderConnection(*f);
    std::vector<double> times;
    std::int64_t peak = 0;
    for (auto _ : state) {
        for (int run = 0; run < 5; ++run) {
            const std::int64_t before = gInUse.load();
            gPeak = before;
            const auto t0 = std::chrono::steady_clock::now();
            TIBOCds ds;
            ds.SetKvelConnection(conn.get());
            ds.SetCommandText(kSelect);
            ds.Open();
            times.push_back(seconds(std::chrono::steady_clock::now() - t0));
            peak = gPeak.load() - before;
            if (ds.RecordCount() != kRows)
                state.SkipWithError("wrong row count");
        }
    }
    const double plain = static_cast<double>(PlainRowsBytes(*f));
    state.counters["open_ms_median"] = bench::Median(times) * 1000;
    state.counters["peak_MiB"] = static_cast<double>(peak) / (1 << 20);
    state.counters["memory_ratio"] = static_cast<double>(peak) / plain;
}

} // namespace

BENCHMARK(ProviderAgainstClientLibrary)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ClientDataSetOverItsBaseDataSet)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
