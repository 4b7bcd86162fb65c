#pragma once
// The document tree's items as a tree model for the tree control: a page of many thousand
// elements is shown at once, where filling a tree store row by row takes seconds (each row added
// walks its siblings to report where it went).

#include "editors/DomTree.h"

#include <glibmm/refptr.h>

namespace Gtk {
class TreeModel;
}

namespace qn {

// The items shown as the tree control shows them: an item without a parent item is left out, and
// so is everything below it. Two columns: the item's text (a string) and its index among the
// tree's items (an int). The model keeps its own copy: later changes of `tree` are not seen.
Glib::RefPtr<Gtk::TreeModel> DomTreeModel(const TDomTree &tree);

} // namespace qn
