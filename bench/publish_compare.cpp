// The comparison of a full push: a project of 5,000 files against a 5,000-row cloud list in
// which 50 digests differ. Timed: reloading and hashing the whole local tree, walking it and
// finding each file's row, against `openssl dgst -sha256` over the same files in the same run.
// Uploads are answered at once without reading the file, so only the comparison is measured.
// A second benchmark times one look-up by cloud name in lists of growing size: the list is
// indexed, so the cost per file does not grow with it.
//
// The project (5,000 files of 2 KB to 40 KB in 50 folders) is made once in the temporary folder,
// or in $QN_BENCH_DIR, and kept for later runs.

#include "bench/OpensslTiming.h"
#include "platform/files/Digests.h"
#include "workspace/FileUtils.h"
#include "workspace/uFrmFileTrnasfert2.h"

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

const std::string cloudPrefix = "/@web/custom_template/bench";

struct Project {
    std::string root;
    std::vector<std::string> files;
    std::vector<qn::TCloudFileRow> rows;
};

const Project &project() {
    static Project p = [] {
        Project out;
        const char *env = std::getenv("QN_BENCH_DIR");
        out.root = (fs::path(env && *env ? env : fs::temp_directory_path().string()) / "qn_publish_bench").string();
        std::mt19937 rng(7);
        std::uniform_int_distribution<int> size(2 * 1024, 40 * 1024);
        std::string chunk(40 * 1024, '\0');
        for (auto &c : chunk)
            c = static_cast<char>(rng());
        for (int d = 0; d < 50; ++d) {
            auto folder = out.root + "/it/folder" + std::to_string(d);
            fs::create_directories(folder);
            for (int f = 0; f < 100; ++f) {
                auto name = folder + "/page" + std::to_string(f) + ".html";
                int bytes = size(rng);
                chunk[static_cast<size_t>(f)] = static_cast<char>(d);
                if (!fs::exists(name) || static_cast<int>(fs::file_size(name)) != bytes)
                    std::ofstream(name, std::ios::binary).write(chunk.data(), bytes);
                out.files.push_back(name);
                qn::TCloudFileRow row;
                row.PK_ID = static_cast<std::int64_t>(out.rows.size()) + 1;
                row.FILE_NAME = cloudPrefix + "/it/folder" + std::to_string(d) + "/page" + std::to_string(f) + ".html";
                row.CONTENT_SHA256 = out.rows.size() % 100 == 0 ? std::string(64, '0') : qn::Sha256FileHex(name);
                out.rows.push_back(row);
            }
        }
        return out;
    }();
    return p;
}

class Host : public qn::IPublishWindowHost {
  public:
    void ProcessMessages() override {}
    qn::TModalResult TaskDialog(const std::string &, const std::vector<std::pair<int, std::string>> &, int &) override {
        return qn::mrCancel;
    }
    void ShowWindow() override {}
    void HideWindow() override {}
};

class Dialogs : public qn::IDialogs {
  public:
    qn::TModalResult MessageDlg(const std::string &, qn::TMsgDlgType, const qn::TMsgDlgButtons &) override {
        return qn::mrOk;
    }
    void ShowMessage(const std::string &) override {}
    bool InputQuery(const std::string &, const std::vector<std::string> &, std::vector<std::string> &) override {
        return false;
    }
    std::optional<std::string> OpenFile(const std::string &, const std::string &, const std::string &) override {
        return std::nullopt;
    }
    std::optional<std::string> SaveFile(const std::string &, const std::string &, const std::string &) override {
        return std::nullopt;
    }
    std::optional<std::string> SelectDirectory(const std::string &, const std::string &, const std::string &) override {
        return std::nullopt;
    }
};

class Cloud : public qn::IPublishDrive, public qn::ICloudFiles, public qn::ICloudFolders {
  public:
    explicit Cloud(std::vector<qn::TCloudFileRow> rows) : FRows(std::move(rows)) {}
    int uploads = 0;
    std::int64_t folderExists(const std::string &, bool) override { return 1; }
    std::vector<qn::TRecFolderProp> getWebTemplateNames(int) override { return {}; }
    std::string buildcustomweb(std::int64_t, std::int64_t) override { return {}; }
    std::int64_t uploadFile(const std::string &, const std::string &, std::int64_t, const std::string &,
                            const std::string &, const std::string &) override {
        return 100000 + ++uploads;
    }
    qn::TRecAllegatoProp dloadFileTo(std::int64_t, const std::string &, const std::string &, std::int64_t,
                                     bool *) override {
        return {};
    }
    void SetTransferTick(std::function<void(bool &)>) override {}
    bool deleteFile(std::int64_t) override { return true; }
    bool deleteFolder(std::int64_t) override { return true; }
    std::vector<qn::TCloudFileRow> LastRevisions(std::int64_t, bool recursive, int) override {
        return recursive ? FRows : std::vector<qn::TCloudFileRow>{};
    }
    std::vector<qn::TCloudFolderRow> Subfolders(std::int64_t, int) override { return {}; }

  private:
    std::vector<qn::TCloudFileRow> FRows;
};

void BM_FullPushComparison(benchmark::State &state) {
    const auto &p = project();
    qn::TFileTvHelper::CurrentProjectLocalPath = [&] { return p.root; };
    Host host;
    Dialogs dialogs;
    double push = 0, openssl = 0;
    int runs = 0, uploads = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Cloud cloud(p.rows);
        qn::TfrmFileTrnasfert2 window(host, dialogs, cloud, cloud, cloud, [&] { return p.root; });
        window.SettemplateName("bench");
        state.ResumeTiming();
        auto start = std::chrono::steady_clock::now();
        window.pushAll(false);
        push += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.PauseTiming();
        uploads = cloud.uploads;
        openssl += opensslSeconds(p.files);
        ++runs;
        state.ResumeTiming();
    }
    state.counters["uploads"] = uploads;
    state.counters["openssl_s"] = openssl / runs;
    state.counters["ratio"] = push / openssl;
}
BENCHMARK(BM_FullPushComparison)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_CloudListLookup(benchmark::State &state) {
    std::vector<qn::TCloudFileRow> rows(static_cast<size_t>(state.range(0)));
    for (size_t i = 0; i < rows.size(); ++i) {
        rows[i].PK_ID = static_cast<std::int64_t>(i);
        rows[i].FILE_NAME =
            cloudPrefix + "/it/folder" + std::to_string(i / 100) + "/page" + std::to_string(i) + ".html";
    }
    struct Source : qn::ICloudFiles {
        std::vector<qn::TCloudFileRow> rows;
        std::vector<qn::TCloudFileRow> LastRevisions(std::int64_t, bool, int) override { return rows; }
    } source;
    source.rows = rows;
    qn::TCloudFileIndex index(source);
    index.Open();
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(index.FindByName(index.Rows()[i].FILE_NAME));
        i = (i + 7919) % index.Rows().size();
    }
    state.SetComplexityN(static_cast<std::int64_t>(index.Rows().size()));
}
// Lists above the row limit are cut to it; the index is timed on the sizes a list can have.
BENCHMARK(BM_CloudListLookup)->RangeMultiplier(4)->Range(64, 4096)->Arg(5000)->Complexity();

} // namespace
