#include "platform/gtk/SourceView.h"

#include <gtkmm/widget.h>
#include <gtksourceview/gtksource.h>

namespace qn::gtk {

namespace {

GtkTextBuffer *buffer(GtkWidget *w) { return gtk_text_view_get_buffer(GTK_TEXT_VIEW(w)); }

} // namespace

SourceView::SourceView() {
    GtkSourceLanguage *html =
        gtk_source_language_manager_get_language(gtk_source_language_manager_get_default(), "html");
    GtkSourceBuffer *buf = gtk_source_buffer_new_with_language(html);
    gtk_source_buffer_set_highlight_syntax(buf, TRUE);
    FView = gtk_source_view_new_with_buffer(buf);
    g_object_unref(buf);
    g_object_ref_sink(FView);
    gtk_source_view_set_tab_width(GTK_SOURCE_VIEW(FView), 4);
    gtk_source_view_set_show_line_numbers(GTK_SOURCE_VIEW(FView), TRUE);
    gtk_text_view_set_monospace(GTK_TEXT_VIEW(FView), TRUE);
}

SourceView::~SourceView() {
    if (GtkWidget *parent = gtk_widget_get_parent(FView))
        gtk_container_remove(GTK_CONTAINER(parent), FView);
    gtk_widget_destroy(FView);
    g_object_unref(FView);
}

Gtk::Widget &SourceView::widget() { return *Glib::wrap(FView); }

std::string SourceView::text() const {
    GtkTextIter start, end;
    gtk_text_buffer_get_bounds(buffer(FView), &start, &end);
    gchar *t = gtk_text_buffer_get_text(buffer(FView), &start, &end, TRUE);
    std::string out(t);
    g_free(t);
    return out;
}

void SourceView::set_text(const std::string &text) {
    GtkSourceBuffer *buf = GTK_SOURCE_BUFFER(buffer(FView));
    // Loading a file is not an edit the user can undo.
    gtk_source_buffer_begin_not_undoable_action(buf);
    gtk_text_buffer_set_text(buffer(FView), text.data(), static_cast<gint>(text.size()));
    gtk_source_buffer_end_not_undoable_action(buf);
}

bool SourceView::has_focus() const { return gtk_widget_has_focus(FView); }

void SourceView::paste(const std::string &text) {
    GtkTextBuffer *buf = buffer(FView);
    gtk_text_buffer_begin_user_action(buf);
    gtk_text_buffer_delete_selection(buf, TRUE, TRUE);
    gtk_text_buffer_insert_at_cursor(buf, text.data(), static_cast<gint>(text.size()));
    gtk_text_buffer_end_user_action(buf);
}

} // namespace qn::gtk
