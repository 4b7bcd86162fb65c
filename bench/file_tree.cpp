// The local file tree on large projects: a full reload with the digest of every file, timed
// against `openssl dgst -sha256` over exactly the files the reload hashed, both one process at
// a time and as `xargs -0 -n 1000 -P8 openssl dgst -sha256`, alternating in the same run. Trees
// of 1,000, 10,000 and 100,000 files (1 to 16 KB, 10 to 100 per folder) with the page cache
// warm, and the 10,000-file tree cold: each file's pages are dropped before each run. Then the
// lazy expansion of one folder of 10,000 files (the time the window is blocked).
//
// Counters: the medians of the runs, in seconds, and the reload's median over each anchor's.
// The trees (about 1 GB) are made once in the temporary folder, or in $QN_BENCH_DIR, and kept.

#include "bench/BenchSupport.h"
#include "bench/OpensslTiming.h"
#include "workspace/uFileTreeView.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

fs::path benchRoot() {
    const char *env = std::getenv("QN_BENCH_DIR");
    return fs::path(env && *env ? env : fs::temp_directory_path().string()) / "qn_file_tree_bench";
}

// Folders of 10 to 100 files below "it", twenty folders to a group; made whole or made again.
std::string makeTree(int files) {
    const auto root = benchRoot() / ("files" + std::to_string(files));
    const auto done = root / "complete";
    if (fs::exists(done))
        return root.string();
    fs::remove_all(root);
    std::mt19937 rng(static_cast<unsigned>(files));
    std::uniform_int_distribution<int> perFolder(10, 100);
    std::uniform_int_distribution<int> size(1024, 16 * 1024);
    std::string bytes(16 * 1024, '\0');
    for (auto &c : bytes)
        c = static_cast<char>(rng());
    int made = 0;
    for (int folder = 0; made < files; ++folder) {
        const auto dir = root / "it" / ("group" + std::to_string(folder / 20)) / ("folder" + std::to_string(folder));
        fs::create_directories(dir);
        for (int n = std::min(perFolder(rng), files - made); n > 0; --n, ++made) {
            // Distinct content per file, so no two digests agree by accident.
            std::copy_n(reinterpret_cast<const char *>(&made), sizeof made, bytes.data());
            std::ofstream(dir / ("page" + std::to_string(made) + ".html"), std::ios::binary)
                .write(bytes.data(), size(rng));
        }
    }
    std::ofstream{done};
    return root.string();
}

void dropPages(const std::string &root, const std::vector<std::string> &files) {
    const int rootFd = open(root.c_str(), O_RDONLY | O_DIRECTORY);
    if (rootFd >= 0) {
        syncfs(rootFd); // pages still dirty would stay cached
        close(rootFd);
    }
    for (const auto &f : files) {
        const int fd = open(f.c_str(), O_RDONLY);
        if (fd >= 0) {
            posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
            close(fd);
        }
    }
}

double seconds(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void reload(const std::string &root, qn::TTreeViewEx &tv) {
    qn::TFileTvHelper::LoadDircetory(root, "it", tv, "popDirectory", "popFile", root, nullptr, true);
}

// The files the reload hashed: every file node of the loaded tree.
std::vector<std::string> hashedFiles(const std::string &root) {
    qn::TTreeViewEx tv;
    reload(root, tv);
    std::vector<std::string> out;
    tv.ForEach([&](qn::TTreeViewItem *n) {
        if (n->Tag == 2)
            out.push_back(n->TagString);
    });
    return out;
}

void fullReload(benchmark::State &state, bool cold) {
    const auto root = makeTree(static_cast<int>(state.range(0)));
    qn::TFileTvHelper::CurrentProjectLocalPath = [root] { return root; };
    const auto files = hashedFiles(root);
    auto prepare = [&] {
        if (cold)
            dropPages(root, files);
    };
    std::vector<double> tree, single, parallel;
    for (auto _ : state) {
        prepare();
        qn::TTreeViewEx tv;
        const auto start = std::chrono::steady_clock::now();
        reload(root, tv);
        tree.push_back(seconds(start));
        state.SetIterationTime(tree.back());
        state.PauseTiming();
        prepare();
        single.push_back(opensslSeconds(files));
        prepare();
        parallel.push_back(opensslParallelSeconds(files));
        state.ResumeTiming();
    }
    state.counters["files"] = static_cast<double>(files.size());
    state.counters["tree_s"] = qn::bench::Median(tree);
    state.counters["openssl_s"] = qn::bench::Median(single);
    state.counters["openssl_P8_s"] = qn::bench::Median(parallel);
    state.counters["ratio"] = qn::bench::Median(tree) / qn::bench::Median(single);
    state.counters["ratio_P8"] = qn::bench::Median(tree) / qn::bench::Median(parallel);
}

void BM_FullReloadWarm(benchmark::State &state) { fullReload(state, false); }
BENCHMARK(BM_FullReloadWarm)->Arg(1000)->Arg(10000)->Arg(100000)->Iterations(5)->UseManualTime();

void BM_FullReloadCold(benchmark::State &state) { fullReload(state, true); }
BENCHMARK(BM_FullReloadCold)->Arg(10000)->Iterations(5)->UseManualTime();

// One folder holding hard links to the 10,000 files of the tree above, in a project of its own.
void BM_ExpandFolderOf10000Files(benchmark::State &state) {
    const auto source = makeTree(10000);
    const auto root = (benchRoot() / "expand").string();
    const auto flat = root + "/it/flat";
    if (!fs::exists(root + "/complete")) {
        fs::remove_all(root);
        fs::create_directories(flat);
        int n = 0;
        for (const auto &entry : fs::recursive_directory_iterator(source + "/it"))
            if (entry.is_regular_file())
                fs::create_hard_link(entry.path(), flat + "/f" + std::to_string(n++) + ".html");
        std::ofstream(root + "/complete");
    }
    qn::TFileTvHelper::CurrentProjectLocalPath = [root] { return root; };
    std::vector<double> runs;
    for (auto _ : state) {
        qn::TTreeViewEx tv;
        qn::TFileTvHelper::LoadDircetory(root, "it", tv, "popDirectory", "popFile", root, nullptr, false);
        qn::TTreeViewItem *folder = nullptr;
        tv.ForEach([&](qn::TTreeViewItem *n) {
            if (n->Text == "flat")
                folder = n;
        });
        const auto start = std::chrono::steady_clock::now();
        folder->SetIsExpanded(true);
        runs.push_back(seconds(start));
        state.SetIterationTime(runs.back());
        benchmark::DoNotOptimize(folder->Count());
    }
    state.counters["ms_per_1000_files"] = qn::bench::Median(runs) * 1000 / 10;
}
BENCHMARK(BM_ExpandFolderOf10000Files)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
