// Parse and write-back of a page with template tags, against libxml2's own read and dump of
// the same page in the same run. The protection of tags must not make the round trip costly,
// and its cost must grow linearly with the page.

#include "platform/HtmlDocument.h"

#include <benchmark/benchmark.h>
#include <libxml/HTMLparser.h>
#include <libxml/HTMLtree.h>

#include <string>

namespace {

// About `bytes` of page with 2,000 template tags per megabyte, in text, values and loops.
std::string makePage(std::size_t bytes) {
    std::string page = "<!DOCTYPE html>\n<html><head><title>Shop</title><script>var a = 1 < 2;</script></head><body>\n";
    const std::size_t tags = bytes * 2000 / (1u << 20);
    std::size_t written = 0;
    for (std::size_t i = 0; page.size() < bytes; ++i) {
        page += "<div class=\"row\" id=\"r" + std::to_string(i) +
                "\"><p>Testo di prova con <b>grassetto</b> e "
                "<a href=\"p.html?id=" +
                std::to_string(i) + "&amp;x=1\">un link</a> &nbsp; per la riga.</p>";
        if (written < tags && i % 2 == 0) {
            page += "<img src=\"[[#field=art.foto" + std::to_string(i) + "#]]\">[[#field=art.nome#]]";
            written += 2;
        }
        if (written < tags && i % 7 == 0) {
            page += "[[#loop=prodotti&templateHTML=\"<BR>{{#field=prodotti.nome#}}\"#]]";
            ++written;
        }
        page += "</div>\n";
    }
    page += "</body></html>\n";
    return page;
}

void BM_WriteBack(benchmark::State &state) {
    const std::string page = makePage(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        qn::THtmlDocument doc(page);
        benchmark::DoNotOptimize(doc.Format());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
}

void BM_Libxml2ReadAndDump(benchmark::State &state) {
    const std::string page = makePage(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        htmlDocPtr doc =
            htmlReadMemory(page.data(), static_cast<int>(page.size()), nullptr, "UTF-8",
                           HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET);
        xmlChar *out = nullptr;
        int size = 0;
        htmlDocDumpMemory(doc, &out, &size);
        benchmark::DoNotOptimize(out);
        xmlFree(out);
        xmlFreeDoc(doc);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
}

} // namespace

BENCHMARK(BM_Libxml2ReadAndDump)->Arg(250 << 10)->Arg(1 << 20)->Arg(4 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteBack)->Arg(250 << 10)->Arg(1 << 20)->Arg(4 << 20)->Unit(benchmark::kMillisecond);
