#pragma once
// The document tree of the source editor's "Dom" pane as plain state: the view mirrors it.

#include "platform/html/HtmlDocument.h"

#include <string>
#include <vector>

namespace qn {

struct TDomTreeItem {
    // No parent: the item is not shown (the element stands under a node that has no item).
    static constexpr int NoParent = -2;
    // The tree's top level.
    static constexpr int TopLevel = -1;
    std::string Text;
    int ImageIndex = -1;
    int Tag = 0;
    THtmlNode *Node = nullptr;
    int Parent = TopLevel;
    bool Expanded = false;
};

struct TDomTree {
    std::vector<TDomTreeItem> Items;
    int Selected = -1;
    // Bumped whenever the items change, so the view knows when to rebuild its model.
    unsigned Revision = 0;

    void Clear() {
        Items.clear();
        Selected = -1;
        ++Revision;
    }
    int Add(TDomTreeItem item) {
        Items.push_back(std::move(item));
        return static_cast<int>(Items.size()) - 1;
    }
};

} // namespace qn
