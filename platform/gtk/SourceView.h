#pragma once
// The one wrapper of GtkSourceView: a code view with HTML highlighting.

#include <string>

struct _GtkWidget;
namespace Gtk {
class Widget;
}

namespace qn::gtk {

class SourceView {
  public:
    SourceView();
    ~SourceView();
    SourceView(const SourceView &) = delete;
    SourceView &operator=(const SourceView &) = delete;

    Gtk::Widget &widget();
    std::string text() const;
    void set_text(const std::string &text);
    bool has_focus() const;
    // Replaces the selection, or inserts at the cursor.
    void paste(const std::string &text);

  private:
    // Held by a reference of our own, so that it outlives whichever container it is put in.
    _GtkWidget *FView;
};

} // namespace qn::gtk
