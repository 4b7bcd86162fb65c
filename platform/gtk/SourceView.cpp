/*
 * Wraps a GtkSourceView widget and its buffer through the C interface: loading and editing text,
 * searching, fonts, and reading back the highlighting. The constructor builds the buffer with its
 * language and scheme and hands it to the view; from then on the methods reach it through FView.
 * Searching and replacing share one search context, made on first use, whose settings are
 * rewritten by each call. Strings are UTF-8 and measured in bytes while buffer offsets count
 * characters, so replace_text() has to convert between them. The destructor empties the buffer
 * before it destroys the widget.
 */
#include "platform/gtk/SourceView.h"

#include "platform/Exceptions.h"

#include <gtkmm/textview.h>
#include <gtkmm/widget.h>
#include <gtksourceview/gtksource.h>

#include <algorithm>
#include <vector>

namespace qn::gtk {

namespace {

// The buffer still belongs to the view; callers must not unref it.
GtkTextBuffer *buffer(GtkWidget *w) { return gtk_text_view_get_buffer(GTK_TEXT_VIEW(w)); }

// A manager per folder would reload the files for every view: one per process, made on the
// first view that asks, with the folder first so its definitions win.
GtkSourceLanguage *ownLanguage(const SourceHighlighting &h) {
    static GtkSourceLanguageManager *manager = nullptr;
    // The folder of the first call stays in force for the whole process; later calls contribute
    // only their language id.
    if (!manager) {
        manager = gtk_source_language_manager_new();
        // The array only borrows its strings, which is enough because the manager copies the path.
        // It must end in a null pointer, and it has to be set before the manager first loads its
        // language files, hence directly after creation.
        std::vector<const gchar *> path{h.folder.c_str()};
        for (const gchar *const *p =
                 gtk_source_language_manager_get_search_path(gtk_source_language_manager_get_default());
             p && *p; ++p)
            path.push_back(*p);
        path.push_back(nullptr);
        gtk_source_language_manager_set_search_path(manager, const_cast<gchar **>(path.data()));
    }
    return gtk_source_language_manager_get_language(manager, h.languageId.c_str());
}

GtkSourceStyleScheme *ownScheme(const SourceHighlighting &h) {
    GtkSourceStyleSchemeManager *manager = gtk_source_style_scheme_manager_get_default();
    // The default manager is shared by the process, so the folder is put in front of its path once
    // and not again for every view.
    static bool added = false;
    if (!added) {
        gtk_source_style_scheme_manager_prepend_search_path(manager, h.folder.c_str());
        added = true;
    }
    return gtk_source_style_scheme_manager_get_scheme(manager, h.schemeId.c_str());
}

} // namespace

SourceView::SourceView(const SourceHighlighting *highlighting) {
    GtkSourceLanguage *language =
        highlighting ? ownLanguage(*highlighting)
                     : gtk_source_language_manager_get_language(gtk_source_language_manager_get_default(), "html");
    GtkSourceBuffer *buf = gtk_source_buffer_new_with_language(language);
    if (highlighting)
        if (GtkSourceStyleScheme *scheme = ownScheme(*highlighting))
            gtk_source_buffer_set_style_scheme(buf, scheme);
    gtk_source_buffer_set_highlight_syntax(buf, TRUE);
    FView = gtk_source_view_new_with_buffer(buf);
    // The view has taken its own reference to the buffer, so dropping ours leaves the view as its
    // owner.
    g_object_unref(buf);
    // A new widget has a floating reference that the first container would claim. Sinking it makes
    // it ours, to be given back in the destructor.
    g_object_ref_sink(FView);
    gtk_source_view_set_tab_width(GTK_SOURCE_VIEW(FView), 4);
    gtk_source_view_set_insert_spaces_instead_of_tabs(GTK_SOURCE_VIEW(FView), FALSE);
    gtk_source_view_set_show_line_numbers(GTK_SOURCE_VIEW(FView), TRUE);
    gtk_source_view_set_highlight_current_line(GTK_SOURCE_VIEW(FView), FALSE);
    gtk_text_view_set_monospace(GTK_TEXT_VIEW(FView), TRUE);
}

SourceView::~SourceView() {
    // Both objects are made on first use and stay null in a view that was never searched or given
    // a font.
    if (FSearch)
        g_object_unref(FSearch);
    if (FFont)
        g_object_unref(FFont);
    // The container gives up its reference here; ours keeps the widget valid for the steps that
    // follow.
    if (GtkWidget *parent = gtk_widget_get_parent(FView))
        gtk_container_remove(GTK_CONTAINER(parent), FView);
    // Taken down over its text, the highlighting would lift each of its styles off the whole
    // page one after the other, which takes about as long as the highlighting took; emptied
    // first, the buffer lets the styles go with the text in one pass.
    GtkSourceBuffer *buf = GTK_SOURCE_BUFFER(buffer(FView));
    // Keeps the clearing out of the undo history, which would otherwise store the whole text once
    // more.
    gtk_source_buffer_begin_not_undoable_action(buf);
    gtk_text_buffer_set_text(GTK_TEXT_BUFFER(buf), "", 0);
    gtk_source_buffer_end_not_undoable_action(buf);
    gtk_widget_destroy(FView);
    g_object_unref(FView);
}

// The wrapper belongs to the C widget, so the returned reference must not be kept beyond this
// object.
Gtk::Widget &SourceView::widget() { return *Glib::wrap(FView); }

Gtk::TextView &SourceView::text_view() { return *Glib::wrap(GTK_TEXT_VIEW(FView)); }

std::string SourceView::text() const {
    GtkTextIter start, end;
    gtk_text_buffer_get_bounds(buffer(FView), &start, &end);
    // TRUE includes characters hidden by tags, so nothing is missing from the result. The returned
    // string is a copy that has to be freed.
    gchar *t = gtk_text_buffer_get_text(buffer(FView), &start, &end, TRUE);
    std::string out(t);
    g_free(t);
    return out;
}

void SourceView::set_text(const std::string &text) {
    GtkTextBuffer *tb = buffer(FView);
    GtkTextIter cursor;
    gtk_text_buffer_get_iter_at_mark(tb, &cursor, gtk_text_buffer_get_insert(tb));
    // Only the line number is kept, because replacing the text invalidates every iterator.
    const int line = gtk_text_iter_get_line(&cursor);
    GtkSourceBuffer *buf = GTK_SOURCE_BUFFER(tb);
    // Loading a file is not an edit the user can undo.
    gtk_source_buffer_begin_not_undoable_action(buf);
    gtk_text_buffer_set_text(tb, text.data(), static_cast<gint>(text.size()));
    gtk_source_buffer_end_not_undoable_action(buf);
    // If the new text has fewer lines, this gives the end of the text.
    gtk_text_buffer_get_iter_at_line(tb, &cursor, line);
    gtk_text_buffer_place_cursor(tb, &cursor);
}

// Finds the common start and end of both texts and replaces only what lies between. For "a cat b"
// to "a cow b" the common start is 3 bytes and the common end 2, so characters 3 to 5 ("at") are
// deleted and "ow" is inserted at 3.
void SourceView::replace_text(const std::string &text) {
    GtkTextBuffer *tb = buffer(FView);
    const std::string old = this->text();
    // Equal texts leave no undo step and do not move the cursor.
    if (old == text)
        return;
    GtkTextIter cursor;
    gtk_text_buffer_get_iter_at_mark(tb, &cursor, gtk_text_buffer_get_insert(tb));
    const int line = gtk_text_iter_get_line(&cursor);
    const int column = gtk_text_iter_get_line_offset(&cursor);
    // The differing middle, cut at character boundaries: buffer positions count characters.
    std::size_t head = 0;
    while (head < old.size() && head < text.size() && old[head] == text[head])
        ++head;
    // A byte of the form 10xxxxxx continues a character. If C3 A9 becomes C3 A8, the shared C3
    // gives a head of 1, which lies inside the character, so it steps back to 0.
    while (head > 0 && (static_cast<unsigned char>(old[head]) & 0xC0) == 0x80)
        --head;
    std::size_t tail = 0;
    // Limiting the tail to what the head left over keeps the two from overlapping: for "aa" to
    // "aaa" the head is 2 and the tail stays 0, so one "a" is inserted at the end.
    while (tail < old.size() - head && tail < text.size() - head &&
           old[old.size() - 1 - tail] == text[text.size() - 1 - tail])
        ++tail;
    // The tail must begin on a whole character too: C3 A9 and C4 A9 share their last byte, but
    // that byte alone is no character, so the tail shrinks to 0.
    while (tail > 0 && (static_cast<unsigned char>(old[old.size() - tail]) & 0xC0) == 0x80)
        --tail;
    const auto chars = [](const std::string &s, std::size_t from, std::size_t to) {
        return static_cast<int>(g_utf8_strlen(s.data() + from, static_cast<gssize>(to - from)));
    };
    GtkTextIter start, end;
    // Both offsets are counted in the old text, since that is what the buffer still holds.
    gtk_text_buffer_get_iter_at_offset(tb, &start, chars(old, 0, head));
    gtk_text_buffer_get_iter_at_offset(tb, &end, chars(old, 0, old.size() - tail));
    // The user action joins the deletion and the insertion into a single undo step.
    gtk_text_buffer_begin_user_action(tb);
    // Deleting resets both iterators to the place of the deletion, which is why `start` can be
    // used for the insertion.
    gtk_text_buffer_delete(tb, &start, &end);
    gtk_text_buffer_insert(tb, &start, text.data() + head, static_cast<gint>(text.size() - tail - head));
    gtk_text_buffer_end_user_action(tb);
    GtkTextIter place;
    gtk_text_buffer_get_iter_at_line(tb, &place, line);
    // When the old line no longer exists, `place` is at the end of the text and on another line,
    // and the cursor goes there as it is.
    if (gtk_text_iter_get_line(&place) == line) {
        GtkTextIter lineEnd = place;
        // On an empty line the iterator is already at the line's end, and moving forward would
        // carry it to the end of the next line.
        if (!gtk_text_iter_ends_line(&lineEnd))
            gtk_text_iter_forward_to_line_end(&lineEnd);
        // An offset beyond the line's length is not allowed, so column 12 in a line now 5
        // characters long becomes 5.
        gtk_text_iter_set_line_offset(&place, std::min(column, gtk_text_iter_get_line_offset(&lineEnd)));
    }
    gtk_text_buffer_place_cursor(tb, &place);
}

bool SourceView::has_focus() const { return gtk_widget_has_focus(FView); }

void SourceView::grab_focus() { gtk_widget_grab_focus(FView); }

// Works on the buffer, which knows nothing of the view's editable flag, so it changes the text
// even after set_editable(false). The user action makes removing the selection and inserting the
// text one undo step.
void SourceView::paste(const std::string &text) {
    GtkTextBuffer *buf = buffer(FView);
    gtk_text_buffer_begin_user_action(buf);
    gtk_text_buffer_delete_selection(buf, TRUE, TRUE);
    gtk_text_buffer_insert_at_cursor(buf, text.data(), static_cast<gint>(text.size()));
    gtk_text_buffer_end_user_action(buf);
}

void SourceView::set_editable(bool editable) { gtk_text_view_set_editable(GTK_TEXT_VIEW(FView), editable); }

void SourceView::set_font(const std::string &family, int points) {
    // The provider is attached once, to this widget's own style context, so other views keep their
    // fonts. Later calls load new rules into the same provider, which replaces the earlier ones.
    if (!FFont) {
        FFont = gtk_css_provider_new();
        gtk_style_context_add_provider(gtk_widget_get_style_context(FView), GTK_STYLE_PROVIDER(FFont),
                                       GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    }
    const std::string css =
        "textview { font-family: \"" + family + "\", monospace; font-size: " + std::to_string(points) + "pt; }";
    gtk_css_provider_load_from_data(FFont, css.c_str(), -1, nullptr);
}

// Prepares the shared context for one search and returns it. It remains owned by this object, so
// callers must not unref it.
GtkSourceSearchContext *SourceView::search(const std::string &what, bool caseSensitive) {
    if (!FSearch) {
        GtkSourceSearchSettings *settings = gtk_source_search_settings_new();
        FSearch = gtk_source_search_context_new(GTK_SOURCE_BUFFER(buffer(FView)), settings);
        // The context holds its own reference to the settings.
        g_object_unref(settings);
        // Matches are shown by selecting them one at a time, so the context does not mark all of
        // them in the text.
        gtk_source_search_context_set_highlight(FSearch, FALSE);
    }
    GtkSourceSearchSettings *settings = gtk_source_search_context_get_settings(FSearch);
    gtk_source_search_settings_set_search_text(settings, what.empty() ? nullptr : what.c_str());
    gtk_source_search_settings_set_case_sensitive(settings, caseSensitive);
    // Without wrapping, a forward search fails at the end of the text, which is what ends a series
    // of find_next() calls.
    gtk_source_search_settings_set_wrap_around(settings, FALSE);
    return FSearch;
}

bool SourceView::find_next(const std::string &what, bool caseSensitive) {
    if (what.empty())
        return false;
    GtkTextBuffer *tb = buffer(FView);
    GtkTextIter from, start, end;
    // Starts at the end of the selection, or at the cursor when nothing is selected, so a selected
    // match is not found again. In "abab" with the first "ab" selected, the search for "ab" starts
    // at 2 and selects 2 to 4; the next call answers false and leaves that selection.
    gtk_text_buffer_get_selection_bounds(tb, nullptr, &from);
    gboolean wrapped = FALSE;
    if (!gtk_source_search_context_forward(search(what, caseSensitive), &from, &start, &end, &wrapped))
        return false;
    gtk_text_buffer_select_range(tb, &start, &end);
    gtk_text_view_scroll_to_mark(GTK_TEXT_VIEW(FView), gtk_text_buffer_get_insert(tb), 0.1, FALSE, 0, 0);
    return true;
}

bool SourceView::replace_next(const std::string &what, const std::string &with, bool caseSensitive) {
    if (what.empty())
        return false;
    GtkTextBuffer *tb = buffer(FView);
    GtkTextIter selStart, selEnd, start, end;
    // With nothing selected there is nothing to replace, and the call only finds the next
    // occurrence.
    if (gtk_text_buffer_get_selection_bounds(tb, &selStart, &selEnd)) {
        gboolean wrapped = FALSE;
        GtkSourceSearchContext *ctx = search(what, caseSensitive);
        // The selection counts as an occurrence only if a search from its start finds exactly the
        // same range, with the same regard for case. Any other selected text is left unchanged.
        if (gtk_source_search_context_forward(ctx, &selStart, &start, &end, &wrapped) &&
            gtk_text_iter_equal(&start, &selStart) && gtk_text_iter_equal(&end, &selEnd)) {
            GError *err = nullptr;
            if (!gtk_source_search_context_replace(ctx, &start, &end, with.c_str(), -1, &err)) {
                // The message is copied first because clearing the error frees it.
                std::string msg = err ? err->message : "replace failed";
                g_clear_error(&err);
                throw Exception(msg);
            }
            // The replacement has moved `end` to its own end. Placing the cursor there makes
            // find_next() continue behind the new text: replacing "a" by "aa" does not find the
            // "a" just written.
            gtk_text_buffer_select_range(tb, &end, &end);
        }
    }
    return find_next(what, caseSensitive);
}

int SourceView::replace_all(const std::string &what, const std::string &with, bool caseSensitive) {
    if (what.empty())
        return 0;
    GError *err = nullptr;
    // Covers the whole buffer, wherever the cursor or selection is.
    const guint n = gtk_source_search_context_replace_all(search(what, caseSensitive), with.c_str(), -1, &err);
    if (err) {
        std::string msg = err->message;
        g_clear_error(&err);
        throw Exception(msg);
    }
    return static_cast<int>(n);
}

// Highlighting is otherwise applied piece by piece, so colours_at(), backgrounds_at() and
// underlined_at() may find no tags in text not yet reached. Calling this first makes their answers
// complete.
void SourceView::ensure_highlighted() {
    GtkTextIter start, end;
    gtk_text_buffer_get_bounds(buffer(FView), &start, &end);
    gtk_source_buffer_ensure_highlight(GTK_SOURCE_BUFFER(buffer(FView)), &start, &end);
}

namespace {

// The colours that the tags at `offset` set for one property ("foreground", "background"), as
// "#RRGGBB".
std::vector<std::string> tagColours(GtkWidget *view, int offset, const std::string &property) {
    GtkTextIter at;
    gtk_text_buffer_get_iter_at_offset(buffer(view), &at, offset);
    std::vector<std::string> out;
    // Tags come in ascending priority, so when several set the property, the last colour in the
    // result is the one displayed.
    GSList *tags = gtk_text_iter_get_tags(&at);
    const std::string isSet = property + "-set", value = property + "-rgba";
    for (GSList *t = tags; t; t = t->next) {
        gboolean set = FALSE;
        GdkRGBA *rgba = nullptr;
        // The "-set" property tells whether the tag defines the colour at all. The colour itself
        // comes back as a copy that is ours to free, whether or not it is used.
        g_object_get(t->data, isSet.c_str(), &set, value.c_str(), &rgba, nullptr);
        if (set && rgba) {
            char hex[8];
            // Channels run from 0 to 1 and are rounded to the nearest of 0 to 255: 0.5 gives 128,
            // written "80". Eight bytes hold the "#", six digits and the closing null.
            g_snprintf(hex, sizeof hex, "#%02X%02X%02X", static_cast<int>(rgba->red * 255 + 0.5),
                       static_cast<int>(rgba->green * 255 + 0.5), static_cast<int>(rgba->blue * 255 + 0.5));
            out.emplace_back(hex);
        }
        if (rgba)
            gdk_rgba_free(rgba);
    }
    // Only the list is ours; the tags in it belong to the buffer.
    g_slist_free(tags);
    return out;
}

} // namespace

std::vector<std::string> SourceView::colours_at(int offset) const { return tagColours(FView, offset, "foreground"); }

std::vector<std::string> SourceView::backgrounds_at(int offset) const {
    return tagColours(FView, offset, "background");
}

bool SourceView::underlined_at(int offset) const {
    GtkTextIter at;
    gtk_text_buffer_get_iter_at_offset(buffer(FView), &at, offset);
    bool underlined = false;
    GSList *tags = gtk_text_iter_get_tags(&at);
    for (GSList *t = tags; t; t = t->next) {
        PangoUnderline u = PANGO_UNDERLINE_NONE;
        gboolean set = FALSE;
        g_object_get(t->data, "underline-set", &set, "underline", &u, nullptr);
        // One tag with a real underline is enough. A tag that sets the property to "none" does not
        // count, nor does it cancel another tag's underline.
        underlined = underlined || (set && u != PANGO_UNDERLINE_NONE);
    }
    g_slist_free(tags);
    return underlined;
}

} // namespace qn::gtk
