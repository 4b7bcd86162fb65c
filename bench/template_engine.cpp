// Page expansion: pages of 50, 200 and 800 KB, each KB of page carrying 2.5 field tags and one
// loop per 10 KB over 10-row tables held in memory, a new engine per page as a request has. The
// anchor, in the same run: the same page as a Jinja2 template (variables for the fields,
// for-loops for the loops, compiled once, the same data in memory) rendered as many times by
// python3, timed inside python so that its start-up is not counted.
//
// A page of 50 includes, each a file of the site with lines and field tags, against the same
// page as Jinja2 templates loaded from the same kind of folder ({% include %}, templates compiled
// once and checked for changes as Jinja2 does by default).
//
// Pages whose expansion must grow with their size and not with its square: a field tag right
// after "<", parameter tags the request does not carry, and many distinct loop tags; each at
// 1 MB and 8 MB in the same run, with the ratio of their times.

#include "bench/BenchSupport.h"
#include "bench/OpensslTiming.h"
#include "platform/data/MemDataSet.h"
#include "preview/uWebMorvelinREST.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int Tables = 20;
constexpr int RowsPerTable = 10;

std::string rowName(int table, int row) { return "Prodotto " + std::to_string(table) + "-" + std::to_string(row); }
double rowPrice(int table, int row) { return table * 10 + row + 0.5; }

class BenchQueries : public qn::TNamedQuerySource {
  public:
    std::unique_ptr<qn::TDataSet> OpenTable(const std::string &name, const qn::TStringList &,
                                            std::int64_t maxRecords) override {
        auto t = std::make_unique<qn::TMemDataSet>();
        if (name == "q_named_q") {
            t->FieldDefs().Add("NOME", qn::TFieldType::ftWideString, 100);
            t->CreateDataSet();
            for (int i = 0; i < Tables; ++i)
                t->AppendRecord({"t" + std::to_string(i)});
        } else {
            const int table = std::stoi(name.substr(1));
            t->FieldDefs().Add("nome", qn::TFieldType::ftWideString, 100);
            t->FieldDefs().Add("prezzo", qn::TFieldType::ftFloat, 0);
            t->CreateDataSet();
            for (int r = 0; r < RowsPerTable && r < maxRecords; ++r)
                t->AppendRecord({rowName(table, r), rowPrice(table, r)});
        }
        t->First();
        return t;
    }
};

struct Page {
    std::string engineText;
    std::string jinjaText;
};

// Filler of static HTML between the tags, the same in both forms.
const std::string &filler() {
    static const std::string f = [] {
        std::string s;
        while (s.size() < 380)
            s += "<div class=\"row\"><p>Lorem ipsum dolor sit amet, consectetur adipiscing elit.</p></div>\n";
        return s.substr(0, 380);
    }();
    return f;
}

Page makePage(std::size_t kilobytes) {
    Page p;
    const std::size_t target = kilobytes * 1024;
    int tag = 0;
    while (p.engineText.size() < target) {
        const int table = tag % Tables;
        const std::string t = "t" + std::to_string(table);
        p.engineText += filler();
        p.jinjaText += filler();
        if (tag % 25 == 24) {
            p.engineText += "<ul><!--loop=" + t + "&templateHTML=\"<li>{{#field=" + t + ".nome#}} {{#field=" + t +
                            ".prezzo#}}</li>\"--></ul>\n";
            p.jinjaText += "<ul>{% for r in " + t +
                           ".rows %}<li>{{ r.nome }} {{ '%.2f' % r.prezzo }}</li>{% endfor %}"
                           "</ul>\n";
        } else if (tag % 2) {
            p.engineText += "<span><!--field=" + t + ".nome--></span>";
            p.jinjaText += "<span>{{ " + t + ".first.nome }}</span>";
        } else {
            p.engineText += "<b><!--field=" + t + ".prezzo--></b>";
            p.jinjaText += "<b>{{ '%.2f' % " + t + ".first.prezzo }}</b>";
        }
        ++tag;
    }
    return p;
}

std::string jinjaData() {
    std::string json = "{";
    for (int t = 0; t < Tables; ++t) {
        std::string rows;
        for (int r = 0; r < RowsPerTable; ++r)
            rows += std::string(r ? "," : "") + "{\"nome\":\"" + rowName(t, r) +
                    "\",\"prezzo\":" + std::to_string(rowPrice(t, r)) + "}";
        json += std::string(t ? "," : "") + "\"t" + std::to_string(t) + "\":{\"rows\":[" + rows + "],\"first\":{" +
                "\"nome\":\"" + rowName(t, 0) + "\",\"prezzo\":" + std::to_string(rowPrice(t, 0)) + "}}";
    }
    return json + "}";
}

double jinjaFolderSeconds(const fs::path &dir, const std::string &pageName, std::int64_t times);

// Seconds python3 with Jinja2 takes to render the template `times` times; -1 when it cannot run.
double jinjaSeconds(const std::string &templateText, std::int64_t times) {
    const fs::path dir = fs::temp_directory_path() / ("qn_bench_jinja_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::ofstream(dir / "page.j2") << templateText;
    const double seconds = jinjaFolderSeconds(dir, "page.j2", times);
    fs::remove_all(dir);
    return seconds;
}

void BM_ExpandPage(benchmark::State &state) {
    const Page page = makePage(static_cast<std::size_t>(state.range(0)));
    BenchQueries queries;
    qn::TCredential credential;
    qn::TSession session;
    session.Session_UID = "bench";
    qn::TKvelWebTools::SetLogWriter([](const std::string &) {});
    std::size_t outBytes = 0;
    for (auto _ : state) {
        qn::TStringList params{"q=1"};
        qn::TKvelWebEngine engine(queries, params, credential, session, 0);
        const std::string out = engine.parseHtml("", page.engineText);
        outBytes = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    qn::TKvelWebTools::SetLogWriter({});
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(page.engineText.size()));
    state.counters["pages_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["out_KB"] = static_cast<double>(outBytes) / 1024.0;
    const double jinja = jinjaSeconds(page.jinjaText, state.iterations());
    if (jinja > 0)
        state.counters["jinja2_pages_per_s"] = static_cast<double>(state.iterations()) / jinja;
    else
        state.SetLabel("python3 with jinja2 not available");
}

} // namespace

BENCHMARK(BM_ExpandPage)->Arg(50)->Arg(200)->Arg(800)->Unit(benchmark::kMillisecond);

namespace {

// Seconds python3 with Jinja2 takes to render the page `pageName` of the template folder `dir`
// `times` times with the benchmark's data; -1 when it cannot run.
double jinjaFolderSeconds(const fs::path &dir, const std::string &pageName, std::int64_t times) {
    const fs::path work = fs::temp_directory_path() / ("qn_bench_jinja_dir_" + std::to_string(::getpid()));
    fs::create_directories(work);
    std::ofstream(work / "data.json") << jinjaData();
    std::ofstream(work / "render.py")
        << "import json, sys, time, jinja2\n"
           "env = jinja2.Environment(loader=jinja2.FileSystemLoader(sys.argv[1]), autoescape=False)\n"
           "t = env.get_template(sys.argv[2])\n"
           "data = json.load(open(sys.argv[3] + '/data.json'))\n"
           "n = int(sys.argv[4])\n"
           "t.render(data)\n"
           "s = time.perf_counter()\n"
           "for _ in range(n):\n"
           "    t.render(data)\n"
           "open(sys.argv[3] + '/seconds', 'w').write(str(time.perf_counter() - s))\n";
    double seconds = -1;
    if (runQuietly(
            {"python3", (work / "render.py").string(), dir.string(), pageName, work.string(), std::to_string(times)})) {
        std::ifstream in(work / "seconds");
        in >> seconds;
    }
    fs::remove_all(work);
    return seconds;
}

constexpr int Includes = 50;

// One part of the page: about 1.5 KB of markup in lines, with two field tags.
void writePart(const fs::path &engineDir, const fs::path &jinjaDir, int i) {
    const std::string t = "t" + std::to_string(i % Tables);
    std::string engine = "<section class=\"part-" + std::to_string(i) + "\">\n";
    std::string jinja = engine;
    for (int line = 0; line < 16; ++line) {
        const std::string row = "  <div class=\"row\"><p>Lorem ipsum dolor sit amet, consectetur elit.</p></div>\n";
        engine += row;
        jinja += row;
        if (line == 5) {
            engine += "  <h2><!--field=" + t + ".nome--></h2>\n";
            jinja += "  <h2>{{ " + t + ".first.nome }}</h2>\n";
        }
        if (line == 11) {
            engine += "  <b><!--field=" + t + ".prezzo--></b>\n";
            jinja += "  <b>{{ '%.2f' % " + t + ".first.prezzo }}</b>\n";
        }
    }
    engine += "</section>\n";
    jinja += "</section>\n";
    const std::string name = "part" + std::to_string(i) + ".html";
    std::ofstream(engineDir / name, std::ios::binary) << engine;
    std::ofstream(jinjaDir / name, std::ios::binary) << jinja;
}

void BM_ExpandIncludes(benchmark::State &state) {
    const fs::path folder = fs::temp_directory_path() / ("qn_bench_includes_" + std::to_string(::getpid()));
    const fs::path site = folder / "it";
    const fs::path jinjaDir = folder / "jinja";
    fs::create_directories(site);
    fs::create_directories(jinjaDir);
    std::string page = "<html><body>\n";
    std::string jinjaPage = page;
    for (int i = 0; i < Includes; ++i) {
        writePart(site, jinjaDir, i);
        page += filler() + "<!--include=part" + std::to_string(i) + ".html-->\n";
        jinjaPage += filler() + "{% include \"part" + std::to_string(i) + ".html\" %}\n";
    }
    page += "</body></html>\n";
    jinjaPage += "</body></html>\n";
    std::ofstream(site / "index.html", std::ios::binary) << page;
    std::ofstream(jinjaDir / "index.html", std::ios::binary) << jinjaPage;

    BenchQueries queries;
    qn::TCredential credential;
    credential.baseTemplateFolder = folder.string();
    qn::TSession session;
    session.Session_UID = "bench";
    qn::TKvelWebTools::SetLogWriter([](const std::string &) {});
    const std::string pageFile = (site / "index.html").string();
    std::size_t outBytes = 0;
    const auto expandTimes = [&](int times) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < times; ++i) {
            qn::TStringList params{"q=1"};
            qn::TKvelWebEngine engine(queries, params, credential, session, 0);
            const std::string out = engine.parseHtml(pageFile, page);
            outBytes = out.size();
            benchmark::DoNotOptimize(out.data());
        }
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    // Five runs of each, interleaved, as the machine's load changes; the medians per page.
    constexpr int Pages = 300;
    std::vector<double> ours, jinja;
    for (auto _ : state) {
        expandTimes(Pages / 10);
        for (int run = 0; run < 5; ++run) {
            ours.push_back(expandTimes(Pages) / Pages);
            const double j = jinjaFolderSeconds(jinjaDir, "index.html", Pages);
            if (j <= 0) {
                state.SkipWithError("python3 with jinja2 not available");
                break;
            }
            jinja.push_back(j / Pages);
        }
        if (jinja.size() < 5)
            break;
        state.SetIterationTime(qn::bench::Median(ours));
    }
    qn::TKvelWebTools::SetLogWriter({});
    fs::remove_all(folder);
    if (jinja.size() < 5)
        return;
    const double oursMedian = qn::bench::Median(ours), jinjaMedian = qn::bench::Median(jinja);
    state.counters["us_per_page"] = oursMedian * 1e6;
    state.counters["jinja2_us_per_page"] = jinjaMedian * 1e6;
    state.counters["x_jinja2"] = oursMedian / jinjaMedian;
    state.counters["out_KB"] = static_cast<double>(outBytes) / 1024.0;
}

// The page of one of the patterns, `bytes` long.
std::string patternPage(int pattern, std::size_t bytes) {
    std::string page;
    const std::string text = "<p>Lorem ipsum dolor sit amet, consectetur adipiscing elit.</p>\n";
    for (int n = 0; page.size() < bytes; ++n) {
        const std::string t = "t" + std::to_string(n % Tables);
        page += text;
        switch (pattern) {
        case 0: // a tag name that comes from the data
            page += "<<!--field=" + t + ".nome--> class=\"x\">\n";
            break;
        case 1: // a parameter the request does not carry
            page += "<span><!--param=missing" + std::to_string(n % 1000) + "--></span>\n";
            break;
        default: // a loop of its own
            if (n % 8 == 0)
                page += "<ul><!--loop=" + t + "&templateHTML=\"<li>{{#field=" + t + ".nome#}} " + std::to_string(n) +
                        "</li>\"--></ul>\n";
            break;
        }
    }
    return page;
}

double expandSeconds(const std::string &page) {
    BenchQueries queries;
    qn::TCredential credential;
    qn::TSession session;
    session.Session_UID = "bench";
    qn::TStringList params{"q=1"};
    qn::TKvelWebEngine engine(queries, params, credential, session, 0);
    const auto start = std::chrono::steady_clock::now();
    const std::string out = engine.parseHtml("", page);
    benchmark::DoNotOptimize(out.data());
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The 1 MB and the 8 MB page of a pattern, five runs each, interleaved, the medians and their
// ratio.
void BM_ExpandGrowth(benchmark::State &state) {
    const int pattern = static_cast<int>(state.range(0));
    const std::string small = patternPage(pattern, 1u << 20);
    const std::string large = patternPage(pattern, 8u << 20);
    qn::TKvelWebTools::SetLogWriter([](const std::string &) {});
    std::vector<double> smallTimes, largeTimes;
    for (auto _ : state) {
        for (int run = 0; run < 5; ++run) {
            smallTimes.push_back(expandSeconds(small));
            largeTimes.push_back(expandSeconds(large));
        }
        state.SetIterationTime(qn::bench::Median(largeTimes));
    }
    qn::TKvelWebTools::SetLogWriter({});
    static const char *const names[] = {"field tag after <", "parameters not in the request", "distinct loop tags"};
    state.SetLabel(names[pattern]);
    const double smallMedian = qn::bench::Median(smallTimes), largeMedian = qn::bench::Median(largeTimes);
    state.counters["ms_1MB"] = smallMedian * 1e3;
    state.counters["ms_8MB"] = largeMedian * 1e3;
    state.counters["x_1MB"] = largeMedian / smallMedian;
}

} // namespace

BENCHMARK(BM_ExpandIncludes)->Iterations(1)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ExpandGrowth)->DenseRange(0, 2)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
