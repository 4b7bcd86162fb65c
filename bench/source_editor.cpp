// The source editor's periodic change check on a 5 MB page that is unchanged on disk: the text
// serialised as the editor writes it and hashed, and the file hashed, with nothing kept between
// checks; against one `openssl dgst -sha256` of the same file in the same run.
// With a display, also the opening of such a page of half a megabyte and of five into the source
// view (text set and highlighted with the program's own language) beside GtkSourceView's own
// HTML highlighting of the same text.

#include "bench/OpensslTiming.h"
#include "editors/EditorControls.h"
#include "editors/FileStatus.h"
#include "editors/uFrmEditSingleFile.h"
#include "editors/views/EditorViews.h"
#include "platform/FileIO.h"

#include <benchmark/benchmark.h>
#include <gtk/gtk.h>
#include <gtksourceview/gtksource.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

namespace {

namespace fs = std::filesystem;

// A page of template rows of about `bytes`, built once per size.
const std::string &pageText(std::size_t bytes = 5 * 1024 * 1024) {
    static std::map<std::size_t, std::string> pages;
    auto &text = pages[bytes];
    if (text.empty()) {
        std::string t;
        const std::string rows[] = {
            "<div class=\"item\" id=\"row\"><a href=\"/product.html?id=[[#field=p.id#]]\">[[#field=p.name#]]</a>",
            "  <p style=\"width: 100%\">Price: [[#field=p.price#]] <!-- shown with VAT --></p>",
            "  <img src=\"/img/photo.jpg\" alt=\"photo\" width=\"200\" height=\"150\" >",
            "</div>",
        };
        for (std::size_t i = 0; t.size() < bytes; ++i)
            t += rows[i % 4] + "\n";
        text = std::move(t);
    }
    return text;
}

const std::string &pageFile() {
    static const std::string path = [] {
        const char *env = std::getenv("QN_BENCH_DIR");
        auto p =
            (fs::path(env && *env ? env : fs::temp_directory_path().string()) / "qn_source_editor_page.html").string();
        qn::WriteFileAtomic(p, qn::EditorBytes(pageText()));
        return p;
    }();
    return path;
}

class TextMemo : public qn::IMemo {
  public:
    std::string text;
    std::string Text() const override { return text; }
    void SetText(const std::string &t) override { text = t; }
    bool IsFocused() const override { return true; }
    void PasteText(const std::string &) override {}
};

void BM_ChangeCheckOf5MBPage(benchmark::State &state) {
    TextMemo memo;
    qn::TfrmEditSingleFile editor;
    editor.MemoCode = &memo;
    editor.SetFileName(pageFile());
    double check = 0, openssl = 0;
    int runs = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        editor.tmrupdateFileStatusTimer();
        check += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.PauseTiming();
        openssl += opensslSeconds({pageFile()});
        ++runs;
        state.ResumeTiming();
    }
    if (editor.Circle1 != qn::StatusGreen)
        state.SkipWithError("the page did not read as unchanged");
    state.counters["openssl_s"] = openssl / runs;
    state.counters["ratio"] = check / openssl;
}
BENCHMARK(BM_ChangeCheckOf5MBPage)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

bool haveDisplay() {
    static const bool ok = std::getenv("DISPLAY") && gtk_init_check(nullptr, nullptr);
    return ok;
}

// The page size in bytes is the argument: half a megabyte and five.
void BM_OpenPageInTheSourceView(benchmark::State &state) {
    if (!haveDisplay()) {
        state.SkipWithError("no display");
        return;
    }
    const auto &highlighting = qn::QuenloxHighlighting();
    const std::string &text = pageText(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        qn::gtk::SourceView view(&highlighting);
        view.set_text(text);
        view.ensure_highlighted();
        state.PauseTiming();
        benchmark::DoNotOptimize(view.backgrounds_at(60));
        state.ResumeTiming();
    }
}
BENCHMARK(BM_OpenPageInTheSourceView)
    ->Arg(512 * 1024)
    ->Arg(5 * 1024 * 1024)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

void BM_OpenPageWithGtkSourceViewsOwnHtml(benchmark::State &state) {
    if (!haveDisplay()) {
        state.SkipWithError("no display");
        return;
    }
    GtkSourceLanguage *html =
        gtk_source_language_manager_get_language(gtk_source_language_manager_get_default(), "html");
    const std::string &text = pageText(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        GtkSourceBuffer *buf = gtk_source_buffer_new_with_language(html);
        GtkWidget *view = gtk_source_view_new_with_buffer(buf);
        g_object_ref_sink(view);
        gtk_text_buffer_set_text(GTK_TEXT_BUFFER(buf), text.data(), static_cast<gint>(text.size()));
        GtkTextIter start, end;
        gtk_text_buffer_get_bounds(GTK_TEXT_BUFFER(buf), &start, &end);
        gtk_source_buffer_ensure_highlight(buf, &start, &end);
        state.PauseTiming();
        gtk_widget_destroy(view);
        g_object_unref(view);
        g_object_unref(buf);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_OpenPageWithGtkSourceViewsOwnHtml)
    ->Arg(512 * 1024)
    ->Arg(5 * 1024 * 1024)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

} // namespace
