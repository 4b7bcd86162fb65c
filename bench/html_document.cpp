// Parse and write-back of a real-world-shaped page (head scripts and styles, comments,
// navigation lists, tables of rows, forms, template tags in text, values and loops, inline
// scripts holding markup), against libxml2's own read and dump of the same bytes in the same
// run. The write-back must stay within twice libxml2's time, and grow linearly with the page.

#include "platform/html/HtmlDocument.h"

#include <benchmark/benchmark.h>
#include <libxml/HTMLparser.h>
#include <libxml/HTMLtree.h>

#include <string>

namespace {

// A section of a shop page: a heading, a comment, a paragraph with inline markup and
// references, a table of products with template tags, a small form and an inline script.
void appendSection(std::string &page, std::size_t i) {
    const std::string n = std::to_string(i);
    page += "<!-- section " + n +
            ": products of the category -->\n"
            "<div class=\"section\" id=\"s" +
            n +
            "\">\n"
            "  <h2>Categoria " +
            n +
            " &ndash; [[#field=categorie.nome#]]</h2>\n"
            "  <p>Testo di prova con <b>grassetto</b>, <i>corsivo</i> e "
            "<a href=\"prodotti.html?cat=" +
            n +
            "&amp;page=1\">un link</a> &nbsp; per la riga &copy; 2024.</p>\n"
            "  <table class=\"grid\" cellpadding=\"2\">\n"
            "    <thead><tr><th>Nome</th><th>Prezzo</th><th>Foto</th></tr></thead>\n"
            "    <tbody>\n";
    for (int r = 0; r < 6; ++r)
        page += "      <tr class=\"row\"><td>Prodotto " + std::to_string(r) +
                "</td><td align=right>12,50 &euro;</td><td><img src=\"img/p" + std::to_string(r) +
                ".jpg\" alt=\"\" width=64 height=64></td></tr>\n";
    page += "      [[#loop=prodotti&templateHTML=\"<tr><td>{{#field=prodotti.nome#}}</td></tr>\"#]]\n"
            "    </tbody>\n"
            "  </table>\n"
            "  <form action=\"cerca.php\" method=get><input type=text name=q value=\"[[#param=q#]]\">"
            "<select name=o><option value=1 selected>Nome<option value=2>Prezzo</select>"
            "<input type=submit value=Cerca></form>\n"
            "  <script>if (window.q && q.length < 3) { document.write('<p class=\"hint\">' + q + '</p>'); }</script>\n"
            "</div>\n";
}

std::string makePage(std::size_t bytes) {
    std::string page =
        "<!DOCTYPE html>\n<html lang=\"it\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<title>[[#field=negozio.nome#]] - Catalogo</title>\n"
        "<link rel=\"stylesheet\" href=\"css/site.css\">\n"
        "<style>body { font: 14px sans-serif } .grid td { padding: 2px 4px } a > b { color: red }</style>\n"
        "<script src=\"js/jquery.min.js\"></script>\n"
        "<script>var cart = []; function add(id) { if (cart.length < 10) cart.push(id); }</script>\n"
        "</head>\n<body>\n"
        "<div id=\"menu\"><ul><li><a href=\"index.html\">Home</a></li><li><a href=\"shop.html\">Shop</a>"
        "</li><li><a href=\"contatti.html\">Contatti</a></li></ul></div>\n";
    for (std::size_t i = 0; page.size() < bytes; ++i)
        appendSection(page, i);
    page += "<div id=\"footer\">[[#include=footer.html#]]</div>\n"
            "<script>track('pageview');</script>\n</body>\n</html>\n";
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

BENCHMARK(BM_Libxml2ReadAndDump)->Arg(200 << 10)->Arg(5 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteBack)->Arg(200 << 10)->Arg(5 << 20)->Unit(benchmark::kMillisecond);
