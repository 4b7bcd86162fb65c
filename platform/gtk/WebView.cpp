/*
 * Wraps a WebKitWebView and turns its GLib signals into calls of std::function. The constructor
 * connects the load signal; script message handlers are connected later, on the view's user
 * content manager. The signals carry raw pointers into this object (the address of FLoadFinished
 * and each heap-held Handler), so the destructor disconnects them before the members go.
 */
#include "platform/gtk/WebView.h"

#include <gtkmm/widget.h>
#include <webkit2/webkit2.h>

namespace qn::gtk {

struct WebView::Handler {
    std::function<void(const std::string &)> call;
};

namespace {

void scriptMessage(WebKitUserContentManager *, WebKitJavascriptResult *result, gpointer data) {
    JSCValue *value = webkit_javascript_result_get_js_value(result);
    // A message that is no string reaches the handler as an empty one.
    gchar *text = jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr;
    const std::string message = text ? text : "";
    g_free(text);
    static_cast<WebView::Handler *>(data)->call(message);
}

void loadChanged(WebKitWebView *, WebKitLoadEvent event, gpointer data) {
    auto *done = static_cast<std::function<void()> *>(data);
    // WebKit also reports this event after a failed load, so the callback alone does not prove
    // that the page arrived.
    if (event == WEBKIT_LOAD_FINISHED && *done)
        (*done)();
}

} // namespace

WebView::WebView() : FView(webkit_web_view_new()) {
    // A new widget's reference is floating and the first container would take it over; sinking it
    // makes it ours until the destructor gives it back.
    g_object_ref_sink(FView);
    g_signal_connect(FView, "load-changed", G_CALLBACK(loadChanged), &FLoadFinished);
}

WebView::~WebView() {
    g_signal_handlers_disconnect_by_data(FView, &FLoadFinished);
    WebKitUserContentManager *manager = webkit_web_view_get_user_content_manager(WEBKIT_WEB_VIEW(FView));
    for (auto &h : FHandlers)
        g_signal_handlers_disconnect_by_data(manager, h.get());
    // Removal drops the container's reference; ours keeps FView valid for the calls below.
    if (GtkWidget *parent = gtk_widget_get_parent(FView))
        gtk_container_remove(GTK_CONTAINER(parent), FView);
    gtk_widget_destroy(FView);
    g_object_unref(FView);
}

Gtk::Widget &WebView::widget() { return *Glib::wrap(FView); }

void WebView::load_uri(const std::string &uri) { webkit_web_view_load_uri(WEBKIT_WEB_VIEW(FView), uri.c_str()); }

void WebView::load_html(const std::string &html, const std::string &baseUri) {
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(FView), html.c_str(), baseUri.c_str());
}

void WebView::run_script(const std::string &script) {
    webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(FView), script.c_str(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
}

void WebView::add_user_script(const std::string &source) {
    WebKitUserContentManager *manager = webkit_web_view_get_user_content_manager(WEBKIT_WEB_VIEW(FView));
    // Frames inside the page do not get the script; the two null lists mean that no address is
    // left out.
    WebKitUserScript *script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
}

void WebView::on_script_message(const std::string &name, std::function<void(const std::string &)> handler) {
    WebKitUserContentManager *manager = webkit_web_view_get_user_content_manager(WEBKIT_WEB_VIEW(FView));
    // Each Handler has its own allocation, so the pointer given to the signal stays good when the
    // vector grows.
    FHandlers.push_back(std::make_unique<Handler>(Handler{std::move(handler)}));
    // Connected before the name is registered, so that no message goes unheard.
    g_signal_connect(manager, ("script-message-received::" + name).c_str(), G_CALLBACK(scriptMessage),
                     FHandlers.back().get());
    webkit_user_content_manager_register_script_message_handler(manager, name.c_str());
}

void WebView::set_page_scripts(bool enabled) {
    // Takes effect while a page is parsed, so set it before the load it is meant for.
    webkit_settings_set_enable_javascript_markup(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(FView)), enabled);
}

void WebView::on_load_finished(std::function<void()> handler) { FLoadFinished = std::move(handler); }

std::string WebView::uri() const {
    // Null until something has been loaded.
    const gchar *u = webkit_web_view_get_uri(WEBKIT_WEB_VIEW(FView));
    return u ? u : "";
}

} // namespace qn::gtk
