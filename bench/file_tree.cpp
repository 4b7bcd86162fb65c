// The local file tree on a large project: a full reload with the digest of every file, timed
// against `openssl dgst -sha256` over the same files in the same run, and the lazy expansion of
// one folder of 10,000 files (the time the window is blocked).
//
// The project (10,000 files of 2 KB to 120 KB in 100 folders, about 600 MB) is made once in
// the temporary folder, or in $QN_BENCH_DIR, and kept for later runs.

#include "bench/OpensslTiming.h"
#include "workspace/FileUtils.h"
#include "workspace/uFileTreeView.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <random>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

extern char **environ;

namespace fs = std::filesystem;

namespace {

struct Project {
    std::string root;
    std::vector<std::string> files;
};

const Project &project() {
    static Project p = [] {
        Project out;
        const char *env = std::getenv("QN_BENCH_DIR");
        out.root = (fs::path(env && *env ? env : fs::temp_directory_path().string()) / "qn_tree_bench").string();
        const std::string flat = out.root + "/it/flat";
        std::mt19937 rng(42);
        std::uniform_int_distribution<int> size(2 * 1024, 120 * 1024);
        std::string chunk(120 * 1024, '\0');
        for (auto &c : chunk)
            c = static_cast<char>(rng());
        fs::create_directories(flat);
        for (int d = 0; d < 100; ++d) {
            auto folder = out.root + "/it/folder" + std::to_string(d);
            fs::create_directories(folder);
            for (int f = 0; f < 100; ++f) {
                auto name = folder + "/page" + std::to_string(f) + ".html";
                int bytes = size(rng);
                if (!fs::exists(name) || static_cast<int>(fs::file_size(name)) != bytes) {
                    chunk[static_cast<size_t>(f)] = static_cast<char>(d);
                    std::ofstream(name, std::ios::binary).write(chunk.data(), bytes);
                }
                out.files.push_back(name);
                // The flat folder shares the files' bytes through hard links.
                auto link = flat + "/f" + std::to_string(d) + "_" + std::to_string(f) + ".html";
                if (!fs::exists(link))
                    fs::create_hard_link(name, link);
            }
        }
        return out;
    }();
    return p;
}

void BM_FullReloadWithDigests(benchmark::State &state) {
    const auto &p = project();
    qn::TFileTvHelper::CurrentProjectLocalPath = [&] { return p.root; };
    double tree = 0, openssl = 0;
    int runs = 0;
    for (auto _ : state) {
        qn::TTreeViewEx tv;
        auto start = std::chrono::steady_clock::now();
        qn::TFileTvHelper::LoadDircetory(p.root, "it", tv, "popDirectory", "popFile", p.root, nullptr, true);
        tree += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.PauseTiming();
        openssl += opensslSeconds(p.files);
        ++runs;
        state.ResumeTiming();
    }
    state.counters["openssl_s"] = openssl / runs;
    state.counters["ratio"] = tree / openssl;
}
BENCHMARK(BM_FullReloadWithDigests)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_ExpandFolderOf10000Files(benchmark::State &state) {
    const auto &p = project();
    qn::TFileTvHelper::CurrentProjectLocalPath = [&] { return p.root; };
    double seconds = 0;
    int runs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        qn::TTreeViewEx tv;
        qn::TFileTvHelper::LoadDircetory(p.root, "it", tv, "popDirectory", "popFile", p.root, nullptr, false);
        qn::TTreeViewItem *flat = nullptr;
        tv.ForEach([&](qn::TTreeViewItem *n) {
            if (n->Text == "flat")
                flat = n;
        });
        state.ResumeTiming();
        auto start = std::chrono::steady_clock::now();
        flat->SetIsExpanded(true);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        ++runs;
        benchmark::DoNotOptimize(flat->Count());
    }
    state.counters["ms_per_1000_files"] = seconds / runs * 1000 / 10;
}
BENCHMARK(BM_ExpandFolderOf10000Files)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

} // namespace
