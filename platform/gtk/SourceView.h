#pragma once
// The one wrapper of GtkSourceView: a code view with syntax highlighting and searching.

#include <string>
#include <vector>

struct _GtkWidget;
struct _GtkSourceSearchContext;
struct _GtkCssProvider;
namespace Gtk {
class TextView;
class Widget;
} // namespace Gtk

namespace qn::gtk {

// Where a language definition of the program's own and its colour scheme are found.
struct SourceHighlighting {
    // A folder holding the ".lang" file and the scheme's ".xml" file.
    std::string folder;
    std::string languageId;
    std::string schemeId;
};

class SourceView {
  public:
    // Without highlighting of its own, the view uses the toolkit's HTML definition.
    explicit SourceView(const SourceHighlighting *highlighting = nullptr);
    // Empties the view's text before it goes.
    ~SourceView();
    SourceView(const SourceView &) = delete;
    SourceView &operator=(const SourceView &) = delete;

    Gtk::Widget &widget();
    Gtk::TextView &text_view();
    std::string text() const;
    // Replaces the whole text; the cursor stays on its line where that line still exists.
    void set_text(const std::string &text);
    // Changes the text into `text` as one step the user can undo, touching only the part that
    // differs; the cursor keeps its line and column where they still exist.
    void replace_text(const std::string &text);
    bool has_focus() const;
    void grab_focus();
    // Replaces the selection, or inserts at the cursor.
    void paste(const std::string &text);
    void set_editable(bool editable);
    void set_font(const std::string &family, int points);

    // Selects the next occurrence after the cursor or the selection; false at the end of the
    // text, without wrapping round.
    bool find_next(const std::string &what, bool caseSensitive);
    // Replaces the selected occurrence, when one is selected, then selects the next; false when
    // no further occurrence follows.
    bool replace_next(const std::string &what, const std::string &with, bool caseSensitive);
    // Replaces every occurrence; answers how many there were.
    int replace_all(const std::string &what, const std::string &with, bool caseSensitive);

    // Highlights the whole text now rather than as it is drawn.
    void ensure_highlighted();
    // The text colours the highlighting gives the character at `offset`, as "#rrggbb", and
    // whether it is underlined.
    std::vector<std::string> colours_at(int offset) const;
    // The background colours the highlighting gives the character at `offset`, likewise.
    std::vector<std::string> backgrounds_at(int offset) const;
    bool underlined_at(int offset) const;

  private:
    _GtkSourceSearchContext *search(const std::string &what, bool caseSensitive);

    // Held by a reference of our own, so that it outlives whichever container it is put in.
    _GtkWidget *FView;
    _GtkSourceSearchContext *FSearch = nullptr;
    _GtkCssProvider *FFont = nullptr;
};

} // namespace qn::gtk
