#pragma once
// The one wrapper of WebKit2GTK: a web view as a gtkmm widget with the calls the program uses.

#include <functional>
#include <memory>
#include <string>
#include <vector>

struct _GtkWidget;
namespace Gtk {
class Widget;
}

namespace qn::gtk {

class WebView {
  public:
    WebView();
    ~WebView();
    WebView(const WebView &) = delete;
    WebView &operator=(const WebView &) = delete;

    // The widget, owned by the container it is added to; the web view releases it when it was
    // never added.
    Gtk::Widget &widget();
    void load_uri(const std::string &uri);
    std::string uri() const;
    // Shows `html` as a page whose relative addresses resolve against `baseUri`.
    void load_html(const std::string &html, const std::string &baseUri);
    // Runs a script in the shown page; its result is not waited for.
    void run_script(const std::string &script);
    // A script run in every page this view loads, once the page's document is read.
    void add_user_script(const std::string &source);
    // Text the page posts with window.webkit.messageHandlers[name].postMessage(text).
    void on_script_message(const std::string &name, std::function<void(const std::string &)> handler);
    // Whether scripts of the page itself run (the program's own scripts always do).
    void set_page_scripts(bool enabled);
    // Called when a page has loaded completely.
    void on_load_finished(std::function<void()> handler);

    // A message handler as the toolkit's callback receives it.
    struct Handler;

  private:
    // Held by a reference of our own, so that it outlives whichever container it is put in.
    _GtkWidget *FView;
    std::vector<std::unique_ptr<Handler>> FHandlers;
    std::function<void()> FLoadFinished;
};

} // namespace qn::gtk
