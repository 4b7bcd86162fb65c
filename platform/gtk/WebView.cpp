#include "platform/gtk/WebView.h"

#include <gtkmm/widget.h>
#include <webkit2/webkit2.h>

namespace qn::gtk {

WebView::WebView() : FView(webkit_web_view_new()) { g_object_ref_sink(FView); }

WebView::~WebView() {
    if (GtkWidget *parent = gtk_widget_get_parent(FView))
        gtk_container_remove(GTK_CONTAINER(parent), FView);
    gtk_widget_destroy(FView);
    g_object_unref(FView);
}

Gtk::Widget &WebView::widget() { return *Glib::wrap(FView); }

void WebView::load_uri(const std::string &uri) { webkit_web_view_load_uri(WEBKIT_WEB_VIEW(FView), uri.c_str()); }

std::string WebView::uri() const {
    const gchar *u = webkit_web_view_get_uri(WEBKIT_WEB_VIEW(FView));
    return u ? u : "";
}

} // namespace qn::gtk
