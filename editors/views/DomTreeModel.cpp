/*
 * Implements GTK's tree model interface over a fixed copy of a document tree. DomTreeModel fills
 * the vectors in one pass; after that the callbacks only read them, so no row signals are sent and
 * iters stay valid as long as the model lives. An iter carries an item's index, and each item
 * knows its parent, its children and its place among its siblings, so a step to a neighbour is a
 * lookup instead of a walk. The GObject part owns the tree and frees it with the model.
 */
#include "editors/views/DomTreeModel.h"

#include <gtk/gtk.h>
#include <gtkmm/treemodel.h>

#include <string>
#include <vector>

namespace {

// `parent` and `children` are indexes into Tree::items. A `position` of -1 marks an item that is
// not shown and is in no list.
struct Item {
    std::string text;
    int parent;   // -1: at the top
    int position; // among its siblings
    std::vector<int> children;
};

struct Tree {
    std::vector<Item> items; // by index in the document tree; only shown ones are linked
    std::vector<int> top;
    const std::vector<int> &siblingsOf(int i) const {
        return items[i].parent < 0 ? top : items[items[i].parent].children;
    }
};

} // namespace

extern "C" {

// GObject allocates this as plain memory and runs no C++ constructors, so the tree is held by
// pointer: made in init, deleted in finalize. `parent` must stay the first member for the casts to
// hold.
typedef struct {
    GObject parent;
    Tree *tree;
    gint stamp;
} QnDomModel;

typedef struct {
    GObjectClass parent;
} QnDomModelClass;

static void qn_dom_model_iface_init(GtkTreeModelIface *iface);

G_DEFINE_TYPE_WITH_CODE(QnDomModel, qn_dom_model, G_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(GTK_TYPE_TREE_MODEL, qn_dom_model_iface_init))

static void qn_dom_model_init(QnDomModel *self) {
    self->tree = new Tree();
    self->stamp = g_random_int();
}

static void qn_dom_model_finalize(GObject *object) {
    delete reinterpret_cast<QnDomModel *>(object)->tree;
    G_OBJECT_CLASS(qn_dom_model_parent_class)->finalize(object);
}

static void qn_dom_model_class_init(QnDomModelClass *klass) { G_OBJECT_CLASS(klass)->finalize = qn_dom_model_finalize; }

} // extern "C"

namespace {

QnDomModel *self(GtkTreeModel *model) { return reinterpret_cast<QnDomModel *>(model); }
int itemOf(const GtkTreeIter *iter) { return GPOINTER_TO_INT(iter->user_data); }

// The index itself is stored in the pointer field, so iters need no memory of their own.
gboolean setIter(GtkTreeModel *model, GtkTreeIter *iter, int item) {
    iter->stamp = self(model)->stamp;
    iter->user_data = GINT_TO_POINTER(item);
    iter->user_data2 = iter->user_data3 = nullptr;
    return TRUE;
}

// Turns a place in a list into an iter. The range check also serves iterPrevious before the first
// item (n is -1) and iterNext after the last; a stamp of 0 marks the iter invalid.
gboolean nth(GtkTreeModel *model, GtkTreeIter *iter, const std::vector<int> &list, int n) {
    if (n < 0 || static_cast<std::size_t>(n) >= list.size()) {
        iter->stamp = 0;
        return FALSE;
    }
    return setIter(model, iter, list[n]);
}

GtkTreeModelFlags getFlags(GtkTreeModel *) { return GTK_TREE_MODEL_ITERS_PERSIST; }
gint nColumns(GtkTreeModel *) { return 2; }
GType columnType(GtkTreeModel *, gint column) { return column == 0 ? G_TYPE_STRING : G_TYPE_INT; }

// Descends one level per index: path 0:2 takes the first top item, then its third child. An empty
// path leaves `item` at -1 and fails.
gboolean getIter(GtkTreeModel *model, GtkTreeIter *iter, GtkTreePath *path) {
    const Tree &tree = *self(model)->tree;
    const int depth = gtk_tree_path_get_depth(path);
    const gint *indices = gtk_tree_path_get_indices(path);
    const std::vector<int> *list = &tree.top;
    int item = -1;
    for (int d = 0; d < depth; ++d) {
        if (indices[d] < 0 || static_cast<std::size_t>(indices[d]) >= list->size())
            return FALSE;
        item = (*list)[indices[d]];
        list = &tree.items[item].children;
    }
    return item >= 0 && setIter(model, iter, item);
}

GtkTreePath *getPath(GtkTreeModel *model, GtkTreeIter *iter) {
    const Tree &tree = *self(model)->tree;
    GtkTreePath *path = gtk_tree_path_new();
    // Climbs to the top, so the positions come out last level first and are prepended.
    for (int i = itemOf(iter); i >= 0; i = tree.items[i].parent)
        gtk_tree_path_prepend_index(path, tree.items[i].position);
    return path;
}

void getValue(GtkTreeModel *model, GtkTreeIter *iter, gint column, GValue *value) {
    const int i = itemOf(iter);
    if (column == 0) {
        // GTK hands over an uninitialised value, so its type is set here; it must agree with
        // columnType.
        g_value_init(value, G_TYPE_STRING);
        g_value_set_string(value, self(model)->tree->items[i].text.c_str());
    } else {
        g_value_init(value, G_TYPE_INT);
        g_value_set_int(value, i);
    }
}

gboolean iterNext(GtkTreeModel *model, GtkTreeIter *iter) {
    const Tree &tree = *self(model)->tree;
    const int i = itemOf(iter);
    return nth(model, iter, tree.siblingsOf(i), tree.items[i].position + 1);
}

gboolean iterPrevious(GtkTreeModel *model, GtkTreeIter *iter) {
    const Tree &tree = *self(model)->tree;
    const int i = itemOf(iter);
    return nth(model, iter, tree.siblingsOf(i), tree.items[i].position - 1);
}

// A null `parent` stands for the root above the top items, as GTK defines it.
const std::vector<int> &childrenOf(GtkTreeModel *model, GtkTreeIter *parent) {
    const Tree &tree = *self(model)->tree;
    return parent ? tree.items[itemOf(parent)].children : tree.top;
}

gboolean iterChildren(GtkTreeModel *model, GtkTreeIter *iter, GtkTreeIter *parent) {
    return nth(model, iter, childrenOf(model, parent), 0);
}

gboolean iterHasChild(GtkTreeModel *model, GtkTreeIter *iter) { return !childrenOf(model, iter).empty(); }

gint iterNChildren(GtkTreeModel *model, GtkTreeIter *iter) { return static_cast<gint>(childrenOf(model, iter).size()); }

gboolean iterNthChild(GtkTreeModel *model, GtkTreeIter *iter, GtkTreeIter *parent, gint n) {
    return nth(model, iter, childrenOf(model, parent), n);
}

gboolean iterParent(GtkTreeModel *model, GtkTreeIter *iter, GtkTreeIter *child) {
    const int parent = self(model)->tree->items[itemOf(child)].parent;
    if (parent < 0) {
        iter->stamp = 0;
        return FALSE;
    }
    return setIter(model, iter, parent);
}

} // namespace

extern "C" {

static void qn_dom_model_iface_init(GtkTreeModelIface *iface) {
    iface->get_flags = getFlags;
    iface->get_n_columns = nColumns;
    iface->get_column_type = columnType;
    iface->get_iter = getIter;
    iface->get_path = getPath;
    iface->get_value = getValue;
    iface->iter_next = iterNext;
    iface->iter_previous = iterPrevious;
    iface->iter_children = iterChildren;
    iface->iter_has_child = iterHasChild;
    iface->iter_n_children = iterNChildren;
    iface->iter_nth_child = iterNthChild;
    iface->iter_parent = iterParent;
}

} // extern "C"

namespace qn {

Glib::RefPtr<Gtk::TreeModel> DomTreeModel(const TDomTree &source) {
    auto *model = static_cast<QnDomModel *>(g_object_new(qn_dom_model_get_type(), nullptr));
    Tree &tree = *model->tree;
    // Sized in advance, hidden items included: indexes match the source, and `siblings` below
    // stays a valid reference.
    tree.items.resize(source.Items.size());
    for (std::size_t i = 0; i < source.Items.size(); ++i) {
        const auto &from = source.Items[i];
        // Shown when at the top or under a shown item (items come after their parents).
        const bool shown =
            from.Parent == TDomTreeItem::TopLevel ||
            (from.Parent >= 0 && static_cast<std::size_t>(from.Parent) < i && tree.items[from.Parent].position >= 0);
        Item &item = tree.items[i];
        item.parent = from.Parent >= 0 ? from.Parent : -1;
        // Stays -1 for a hidden item, which in turn hides its children when the loop reaches them.
        item.position = -1;
        if (!shown)
            continue;
        item.text = from.Text;
        auto &siblings = item.parent < 0 ? tree.top : tree.items[item.parent].children;
        item.position = static_cast<int>(siblings.size());
        siblings.push_back(static_cast<int>(i));
    }
    // The wrapper takes over the reference that g_object_new returned, so none is released here.
    return Glib::wrap(GTK_TREE_MODEL(model));
}

} // namespace qn
