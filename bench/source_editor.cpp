// The source editor's periodic change check on a 5 MB page that is unchanged on disk: the text
// serialised as the editor writes it and hashed, and the file hashed, with nothing kept between
// checks; against one `openssl dgst -sha256` of the same file in the same run.
// With a display, also the opening of such a page of half a megabyte and of five into the source
// view (text set and highlighted with the program's own language) against GtkSourceView's own
// HTML highlighting of the same text, in turn.
// And the whole editor tab opening the 5 MB page, from nothing to its window drawn with the page,
// against a plain GtkSourceView window showing the same file.

#include "bench/OpensslTiming.h"
#include "editors/EditorControls.h"
#include "editors/FileStatus.h"
#include "editors/uFrmEditSingleFile.h"
#include "editors/views/EditorViews.h"
#include "platform/files/FileIO.h"

#include <benchmark/benchmark.h>
#include <glibmm/main.h>
#include <gtk/gtk.h>
#include <gtkmm/application.h>
#include <gtkmm/box.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/textview.h>
#include <gtkmm/window.h>
#include <gtksourceview/gtksource.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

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

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Opening a page is making the view, setting its text and highlighting all of it; closing it is
// taking the view down again. Each side answers the seconds of both.
struct OpenAndClose {
    double open = 0, close = 0;
};

OpenAndClose openWithOurLanguage(const std::string &text) {
    OpenAndClose s;
    auto start = Clock::now();
    auto view = std::make_unique<qn::gtk::SourceView>(&qn::QuenloxHighlighting());
    view->set_text(text);
    view->ensure_highlighted();
    s.open = secondsSince(start);
    benchmark::DoNotOptimize(view->backgrounds_at(60));
    start = Clock::now();
    view.reset();
    s.close = secondsSince(start);
    return s;
}

OpenAndClose openWithGtkSourceViewsOwnHtml(const std::string &text) {
    GtkSourceLanguage *html =
        gtk_source_language_manager_get_language(gtk_source_language_manager_get_default(), "html");
    OpenAndClose s;
    auto start = Clock::now();
    GtkSourceBuffer *buf = gtk_source_buffer_new_with_language(html);
    GtkWidget *view = gtk_source_view_new_with_buffer(buf);
    g_object_unref(buf);
    g_object_ref_sink(view);
    gtk_text_buffer_set_text(GTK_TEXT_BUFFER(buf), text.data(), static_cast<gint>(text.size()));
    GtkTextIter from, to;
    gtk_text_buffer_get_bounds(GTK_TEXT_BUFFER(buf), &from, &to);
    gtk_source_buffer_ensure_highlight(buf, &from, &to);
    s.open = secondsSince(start);
    start = Clock::now();
    gtk_widget_destroy(view);
    g_object_unref(view);
    s.close = secondsSince(start);
    return s;
}

// The page size in bytes is the argument: half a megabyte and five. Each iteration opens and
// closes the page with the program's own language and with GtkSourceView's own HTML language,
// each side first in turn, so that both meet the same machine. The time is our opening;
// "gtksourceview_ms" is theirs, "ratio" ours over theirs; the closings are the counters
// "close_ms" and "gtksourceview_close_ms".
void BM_OpenPageInTheSourceView(benchmark::State &state) {
    if (!haveDisplay()) {
        state.SkipWithError("no display");
        return;
    }
    const std::string &text = pageText(static_cast<std::size_t>(state.range(0)));
    // What a process pays once (finding the languages, loading the colour schemes) is paid
    // before the timing, by both sides alike.
    openWithOurLanguage(pageText(4096));
    openWithGtkSourceViewsOwnHtml(pageText(4096));
    OpenAndClose ours, theirs;
    bool oursFirst = true;
    for (auto _ : state) {
        OpenAndClose o, t;
        if (oursFirst) {
            o = openWithOurLanguage(text);
            t = openWithGtkSourceViewsOwnHtml(text);
        } else {
            t = openWithGtkSourceViewsOwnHtml(text);
            o = openWithOurLanguage(text);
        }
        oursFirst = !oursFirst;
        state.SetIterationTime(o.open);
        ours.open += o.open;
        ours.close += o.close;
        theirs.open += t.open;
        theirs.close += t.close;
    }
    const double ms = 1000 / static_cast<double>(state.iterations());
    state.counters["gtksourceview_ms"] = theirs.open * ms;
    state.counters["ratio"] = ours.open / theirs.open;
    state.counters["close_ms"] = ours.close * ms;
    state.counters["gtksourceview_close_ms"] = theirs.close * ms;
}
BENCHMARK(BM_OpenPageInTheSourceView)->Arg(512 * 1024)->Unit(benchmark::kMillisecond)->Iterations(6)->UseManualTime();
BENCHMARK(BM_OpenPageInTheSourceView)
    ->Arg(5 * 1024 * 1024)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->UseManualTime();

// Runs the main loop until `done` holds.
template <class F> void pumpUntil(F &&done) {
    while (!done())
        gtk_main_iteration_do(TRUE);
}

// A window of the size the main window gives an editor tab.
std::unique_ptr<Gtk::Window> tabWindow() {
    auto window = std::make_unique<Gtk::Window>();
    window->set_default_size(1200, 800);
    return window;
}

// Seconds until a plain GtkSourceView window, with the toolkit's HTML highlighting, shows the
// file.
double openPlainWindow(const std::string &path) {
    const auto start = Clock::now();
    auto window = tabWindow();
    Gtk::ScrolledWindow scroll;
    window->add(scroll);
    GtkSourceLanguage *html =
        gtk_source_language_manager_get_language(gtk_source_language_manager_get_default(), "html");
    GtkSourceBuffer *buf = gtk_source_buffer_new_with_language(html);
    GtkWidget *view = gtk_source_view_new_with_buffer(buf);
    g_object_unref(buf);
    gtk_container_add(GTK_CONTAINER(scroll.gobj()), view);
    const std::string text = qn::ReadFileBytes(path);
    gtk_text_buffer_set_text(GTK_TEXT_BUFFER(buf), text.data(), static_cast<gint>(text.size()));
    bool drawn = false;
    g_signal_connect(view, "draw", G_CALLBACK(+[](GtkWidget *, cairo_t *, gpointer flag) -> gboolean {
                         *static_cast<bool *>(flag) = true;
                         return FALSE;
                     }),
                     &drawn);
    window->show_all();
    pumpUntil([&] { return drawn; });
    const double seconds = secondsSince(start);
    window->hide();
    return seconds;
}

// The whole editor tab as the main window opens it (its layout, the preview's web view, the
// file loaded and digested): seconds until it shows the page, and until the document tree beside
// it is built as well.
struct TabTimes {
    double shown = 0, tree = 0;
};

TabTimes openEditorTab(const std::string &path) {
    TabTimes t;
    const auto start = Clock::now();
    auto window = tabWindow();
    Gtk::Box box(Gtk::ORIENTATION_VERTICAL);
    window->add(box);
    qn::TfrmEditSingleFile form;
    auto view = std::make_unique<qn::TfrmEditSingleFileView>(form);
    view->EmbeddInto(box);
    qn::gtk::WebView web;
    qn::WebBrowserAdapter browser(web);
    view->tbPreview().pack_start(web.widget(), true, true);
    form.wbPreview = &browser;
    bool drawn = false;
    view->MemoCode().text_view().signal_draw().connect([&](const Cairo::RefPtr<Cairo::Context> &) {
        drawn = true;
        return false;
    });
    box.show();
    window->show();
    form.SetFileName(path);
    pumpUntil([&] { return drawn; });
    t.shown = secondsSince(start);
    pumpUntil([&] { return !form.TreePending(); });
    t.tree = secondsSince(start);
    if (form.tvDOM.Items.size() < 10000)
        throw std::runtime_error("the document tree does not hold the page");
    window->hide();
    return t;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Five openings of each, in turn; the time is the tab's median, "gtksourceview_ms" the plain
// window's, "ratio" the one over the other (the goal is at most 2), "tree_ms" the tab's median
// until its document tree is built too.
void BM_OpenEditorTabOf5MBPage(benchmark::State &state) {
    if (!haveDisplay()) {
        state.SkipWithError("no display");
        return;
    }
    // The program's windows are gtkmm's: its wrappers are set up as the program sets them up.
    static const auto app = [] {
        auto a = Gtk::Application::create("com.quenlox.webbuilder.bench", Gio::APPLICATION_NON_UNIQUE);
        a->register_application();
        return a;
    }();
    // What a process pays once (languages, schemes, the web view's processes) is paid first.
    openPlainWindow(pageFile());
    openEditorTab(pageFile());
    std::vector<double> tab, tree, plain;
    for (auto _ : state) {
        for (int i = 0; i < 5; ++i) {
            if (i % 2)
                plain.push_back(openPlainWindow(pageFile()));
            const TabTimes t = openEditorTab(pageFile());
            tab.push_back(t.shown);
            tree.push_back(t.tree);
            if (i % 2 == 0)
                plain.push_back(openPlainWindow(pageFile()));
        }
        state.SetIterationTime(median(tab));
    }
    state.counters["gtksourceview_ms"] = median(plain) * 1000;
    state.counters["ratio"] = median(tab) / median(plain);
    state.counters["tree_ms"] = median(tree) * 1000;
}
BENCHMARK(BM_OpenEditorTabOf5MBPage)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();

} // namespace
