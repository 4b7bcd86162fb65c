#pragma once
// The one wrapper of WebKit2GTK: a web view as a gtkmm widget with the calls the program uses.

#include <string>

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

  private:
    // Held by a reference of our own, so that it outlives whichever container it is put in.
    _GtkWidget *FView;
};

} // namespace qn::gtk
