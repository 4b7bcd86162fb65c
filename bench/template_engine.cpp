// Page expansion: pages of 50, 200 and 800 KB, each KB of page carrying 2.5 field tags and one
// loop per 10 KB over 10-row tables held in memory, a new engine per page as a request has. The
// anchor, in the same run: the same page as a Jinja2 template (variables for the fields,
// for-loops for the loops, compiled once, the same data in memory) rendered as many times by
// python3, timed inside python so that its start-up is not counted.

#include "bench/OpensslTiming.h"
#include "platform/MemDataSet.h"
#include "preview/uWebMorvelinREST.h"

#include <benchmark/benchmark.h>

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

// Seconds python3 with Jinja2 takes to render the template `times` times; -1 when it cannot run.
double jinjaSeconds(const std::string &templateText, std::int64_t times) {
    const fs::path dir = fs::temp_directory_path() / ("qn_bench_jinja_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::ofstream(dir / "page.j2") << templateText;
    std::ofstream(dir / "data.json") << jinjaData();
    std::ofstream(dir / "render.py")
        << "import json, sys, time, jinja2\n"
           "d = sys.argv[1]\n"
           "t = jinja2.Environment(autoescape=False).from_string(open(d + '/page.j2').read())\n"
           "data = json.load(open(d + '/data.json'))\n"
           "n = int(sys.argv[2])\n"
           "s = time.perf_counter()\n"
           "for _ in range(n):\n"
           "    t.render(data)\n"
           "open(d + '/seconds', 'w').write(str(time.perf_counter() - s))\n";
    double seconds = -1;
    if (runQuietly({"python3", (dir / "render.py").string(), dir.string(), std::to_string(times)})) {
        std::ifstream in(dir / "seconds");
        in >> seconds;
    }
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
