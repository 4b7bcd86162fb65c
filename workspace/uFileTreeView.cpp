/*
 * Keeps file trees as plain node objects and fills them from local folders. Nodes are created by
 * the loader at the end, attached through SetParent, and owned from then on by their parent or by
 * the tree. Changes to structure, selection, expansion or colour set marks in the owning tree and
 * call its OnChanged; TakeChanges hands the collected marks to a view and resets them. Folders are
 * either loaded completely or given a placeholder child that expandNode replaces on first
 * expansion. The loader methods call one another, and a whole load on one thread shares a single
 * read-ahead.
 */
#include "workspace/uFileTreeView.h"

#include "platform/files/Digests.h"
#include "platform/Exceptions.h"
#include "workspace/FileUtils.h"
#include "workspace/FolderReadAhead.h"
#include "workspace/WorkerPool.h"

#include <glib.h>

#include <algorithm>
#include <optional>

namespace qn {

// ---- TTreeViewItem -------------------------------------------------------------------------

TTreeViewItem::TTreeViewItem(TTreeViewEx *owner) : FOwner(owner) {}

// The children go first, while this node is still registered with the tree. Left to member
// destruction, they would die after forget had run for their parent, and a child's forget could
// hand the focus back to that dying parent.
TTreeViewItem::~TTreeViewItem() {
    FItems.clear();
    if (FOwner)
        FOwner->forget(this);
}

void TTreeViewItem::SetParent(TTreeViewItem *parent) {
    // Holds the node between leaving the old list and entering the new one; erasing it while its
    // own list still owned it would destroy it.
    std::unique_ptr<TTreeViewItem> self;
    auto &holder = FParent ? FParent->FItems : FOwner->FItems;
    auto it = std::find_if(holder.begin(), holder.end(), [this](const auto &p) { return p.get() == this; });
    if (it != holder.end()) {
        self = std::move(*it);
        holder.erase(it);
        FOwner->markChildren(FParent);
    } else {
        // A node found in no list is newly created, and ownership of the raw pointer is taken
        // here. It must therefore have been allocated with new, as makeNode does.
        self.reset(this);
    }
    FParent = parent;
    (parent ? parent->FItems : FOwner->FItems).push_back(std::move(self));
    FOwner->markChildren(parent);
}

void TTreeViewItem::DeleteChildren() {
    if (FItems.empty())
        return;
    while (!FItems.empty())
        FItems.pop_back();
    // Marked once after the loop. The children's destructors have already removed them from the
    // tree's sets through forget, which sends no notification itself.
    FOwner->markChildren(this);
}

void TTreeViewItem::SetIsExpanded(bool value) {
    if (FIsExpanded != value) {
        FIsExpanded = value;
        FOwner->markExpansion();
    }
}

bool TTreeViewItem::IsSelected() const { return FOwner && FOwner->IsItemSelected(this); }

void TTreeViewItem::SetIsSelected(bool value) { FOwner->SetItemSelected(this, value); }

void TTreeViewItem::SetFontColor(std::uint32_t argb) {
    if (FFontColor == argb)
        return;
    // Only a real change gets this far, so setting the same colour again does not wake the view.
    FFontColor = argb;
    FOwner->markAppearance(this);
}

// ---- TTreeViewItemEx -----------------------------------------------------------------------

TTreeViewItemEx::TTreeViewItemEx(TTreeViewEx *owner) : TTreeViewItem(owner) {}

void TTreeViewItemEx::setNodeType(TNodeType value) {
    if (value == FnodeType)
        return;
    FnodeType = value;
    // A file has no children to load and counts as populated; a node turned into a folder has to
    // be loaded again.
    populated = value == TNodeType::tvFile;
}

// An unchanged name returns before any hashing, so setting the same path again does not notice new
// content in the file. setLocalContentSha256 is the way to record a newer digest.
void TTreeViewItemEx::setLocal_full_filename(const std::string &value) {
    if (value == Flocal_full_filename)
        return;
    Flocal_full_filename = value;
    FlocalContentSha256 = FileExists(value) ? Sha256FileHex(value) : std::string();
}

// The digest is stored as given, while the two digest setters below convert to lower case, so it
// must already be lower-case hex to compare equal with a cloud digest.
void TTreeViewItemEx::setLocal_full_filename(const std::string &value, const std::string &digest) {
    if (value == Flocal_full_filename)
        return;
    Flocal_full_filename = value;
    FlocalContentSha256 = digest;
}

std::string TTreeViewItemEx::local_realtive_filename() const {
    return TFilePathUtils::local_filename2local_RelativeFileName(Flocal_base_path, Flocal_full_filename);
}

std::string TTreeViewItemEx::filename() const { return ExtractFileName(Flocal_full_filename); }

namespace {

// Changes only A to Z, so the result does not depend on the locale.
std::string lowerAscii(std::string s) {
    for (auto &c : s)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return s;
}

} // namespace

// Without a local digest the cloud's is adopted and the node counts as unmodified: "AB12" on a
// node with none gives "ab12" on both sides. A local digest of "cd34" set afterwards makes it
// modified.
void TTreeViewItemEx::setCloudContentSha256(const std::string &value) {
    FcloudContentSha256 = lowerAscii(value);
    if (FlocalContentSha256.empty())
        FlocalContentSha256 = FcloudContentSha256;
    FlocalModified = FcloudContentSha256 != FlocalContentSha256;
}

void TTreeViewItemEx::setLocalContentSha256(const std::string &value) {
    auto v = lowerAscii(value);
    if (v == FlocalContentSha256)
        return;
    FlocalContentSha256 = v;
    FlocalModified = FcloudContentSha256 != FlocalContentSha256;
}

void TTreeViewItemEx::SetIsExpanded(bool value) {
    // Read before the base call, which overwrites the flag; afterwards a first expansion could not
    // be told from a repeated one.
    bool was = IsExpanded();
    TTreeViewItem::SetIsExpanded(value);
    // A disabled tree still changes its expansion flag, but no handler runs, so expanding a folder
    // there does not load it.
    if (TreeView() && !TreeView()->Enabled)
        return;
    if (value && !was) {
        if (OnChangeExpanded)
            OnChangeExpanded(this);
    } else if (OnChangeCollapsed) {
        OnChangeCollapsed(this);
    }
}

// ---- TTreeViewEx ---------------------------------------------------------------------------

TTreeViewEx::~TTreeViewEx() {
    // Makes forget, markChildren and notify return at once while the nodes die, so a view is not
    // called about a tree being destroyed. The nodes are released here in the body because FItems
    // is declared before the selection and dirty sets and would otherwise outlive them.
    FClearing = true;
    while (!FItems.empty())
        FItems.pop_back();
}

// FClearing stays off here, so each dying node removes itself from the selection and the dirty
// sets. The final mark on the top level then tells the view to rebuild everything.
void TTreeViewEx::Clear() {
    while (!FItems.empty())
        FItems.pop_back();
    SetSelected(nullptr);
    FAppearanceDirty.clear();
    markChildren(nullptr);
}

// Visits a parent before its children, in stored order; Sorted affects DisplayChildren alone. The
// child count is read again on each step, so fn may append children to the node it is given, but
// it must not delete that node or change the top level.
void TTreeViewEx::ForEach(const std::function<void(TTreeViewItem *)> &fn) const {
    std::function<void(TTreeViewItem *)> walk = [&](TTreeViewItem *n) {
        fn(n);
        for (int i = 0; i < n->Count(); ++i)
            walk(n->Items(i));
    };
    for (const auto &item : FItems)
        walk(item.get());
}

void TTreeViewEx::SetSelected(TTreeViewItem *item) {
    // The size check matters with multiple selection: when A has the focus and A and B are
    // selected, selecting A must still drop B.
    if (item == FSelected && FSelection.size() == (item ? 1u : 0u))
        return;
    FSelected = item;
    FSelection.clear();
    if (item)
        FSelection.insert(item);
    FSelectionDirty = true;
    notify();
}

void TTreeViewEx::SetItemSelected(TTreeViewItem *item, bool selected) {
    if (!item || IsItemSelected(item) == selected)
        return;
    if (selected) {
        FSelection.insert(item);
        FSelected = item;
    } else {
        FSelection.erase(item);
        // When the focused node is deselected, the focus passes to some other selected node. The
        // set is unordered, so which one is unspecified.
        if (FSelected == item)
            FSelected = FSelection.empty() ? nullptr : const_cast<TTreeViewItem *>(*FSelection.begin());
    }
    FSelectionDirty = true;
    notify();
}

std::vector<TTreeViewItem *> TTreeViewEx::DisplayChildren(const TTreeViewItem *parent) const {
    const auto &items = parent ? parent->FItems : FItems;
    std::vector<TTreeViewItem *> out;
    out.reserve(items.size());
    for (const auto &item : items)
        out.push_back(item.get());
    // Sorts a copy of the pointers and leaves the stored order alone. The comparison is by
    // character code, so "Zoo" comes before "apple", and equal texts keep their stored order.
    if (Sorted)
        std::stable_sort(out.begin(), out.end(),
                         [](const TTreeViewItem *a, const TTreeViewItem *b) { return a->Text < b->Text; });
    return out;
}

std::vector<TTreeViewItem *> TTreeViewEx::VisibleItems() const {
    std::vector<TTreeViewItem *> out;
    std::function<void(const TTreeViewItem *)> walk = [&](const TTreeViewItem *parent) {
        for (auto *item : DisplayChildren(parent)) {
            out.push_back(item);
            if (item->IsExpanded())
                walk(item);
        }
    };
    walk(nullptr);
    return out;
}

// Returns the smallest set of parents to rebuild, then resets all marks. A dirty top level covers
// everything and is reported alone as nullptr. Otherwise a parent with a dirty ancestor is
// dropped: with "src" and "src/css" dirty, only "src" is returned. The pointers are plain, so the
// caller must use them before any of those nodes is deleted.
TTreeViewEx::Changes TTreeViewEx::TakeChanges() {
    Changes c;
    if (FTopDirty) {
        c.parents.push_back(nullptr);
    } else {
        for (auto *p : FDirty) {
            bool covered = false;
            for (auto *a = p->ParentItem(); a && !covered; a = a->ParentItem())
                covered = FDirty.count(a) != 0;
            if (!covered)
                c.parents.push_back(p);
        }
    }
    c.selection = FSelectionDirty;
    c.expansion = FExpansionDirty;
    c.appearance.assign(FAppearanceDirty.begin(), FAppearanceDirty.end());
    FAppearanceDirty.clear();
    FDirty.clear();
    FTopDirty = FSelectionDirty = FExpansionDirty = false;
    return c;
}

void TTreeViewEx::markChildren(TTreeViewItem *parent) {
    if (FClearing)
        return;
    if (parent)
        FDirty.insert(parent);
    else
        FTopDirty = true;
    notify();
}

void TTreeViewEx::markExpansion() {
    FExpansionDirty = true;
    notify();
}

void TTreeViewEx::markAppearance(TTreeViewItem *item) {
    FAppearanceDirty.insert(item);
    notify();
}

// Runs from the base destructor, when the derived part of the node is already gone, so the pointer
// serves only as a key here.
void TTreeViewEx::forget(TTreeViewItem *item) {
    if (FClearing)
        return;
    // TakeChanges follows ParentItem from each entry, so a destroyed node left in this set would
    // be read after its release.
    FDirty.erase(item);
    FAppearanceDirty.erase(item);
    if (FSelection.erase(item))
        FSelectionDirty = true;
    if (FSelected == item) {
        FSelected = FSelection.empty() ? nullptr : const_cast<TTreeViewItem *>(*FSelection.begin());
        FSelectionDirty = true;
    }
}

// Runs synchronously for each recorded change, so a handler should only schedule work. During
// SetParent it is called while the node is out of both lists.
void TTreeViewEx::notify() {
    if (OnChanged && !FClearing)
        OnChanged();
}

// ---- TFilePathUtils ------------------------------------------------------------------------

// The base path is taken off once, at the front, and only where a folder boundary follows it: a
// project folder whose name recurs further down must not shorten the name a second time.
std::string TFilePathUtils::local_filename2local_RelativeFileName(const std::string &localBasePath,
                                                                  const std::string &localFullFileName) {
    // With '/' as the delimiter, base "/p/site" turns "/p/site/css/a.css" into "/css/a.css". A
    // name outside the base comes back whole.
    if (localBasePath.empty() || localFullFileName.compare(0, localBasePath.size(), localBasePath) != 0)
        return localFullFileName;
    // A base ending in the delimiter is cut one character short, so the result starts with the
    // delimiter in this case too.
    if (localBasePath.back() == PathDelim)
        return localFullFileName.substr(localBasePath.size() - 1);
    // Keeps "/p/site2/a.css" from matching base "/p/site": the character after the base is '2',
    // not a delimiter.
    if (localFullFileName.size() > localBasePath.size() && localFullFileName[localBasePath.size()] != PathDelim)
        return localFullFileName;
    return localFullFileName.substr(localBasePath.size());
}

std::string TFilePathUtils::local_filename2remote_filename(const std::string &localBasePath,
                                                           const std::string &templateName,
                                                           const std::string &localFullFileName) {
    auto rel = local_filename2local_RelativeFileName(localBasePath, localFullFileName);
    // The relative name normally starts with a slash, so joining produces a double one that is
    // collapsed here: template "T" and "/css/a.css" give "/@web/custom_template/T/css/a.css".
    return ReplaceEach("/@web/custom_template/" + templateName + "/" + rel, "//", "/");
}

std::string TFilePathUtils::local_filename2remote_path(const std::string &localBasePath,
                                                       const std::string &templateName,
                                                       const std::string &localFullFileName) {
    return ExtractFilePath(local_filename2remote_filename(localBasePath, templateName, localFullFileName));
}

// ---- TFileTvHelper -------------------------------------------------------------------------

std::function<std::string()> TFileTvHelper::CurrentProjectLocalPath;

namespace {

// The returned pointer is not the caller's to delete: SetParent has already given the node to the
// tree.
template <class T> T *makeNode(TTreeViewEx *owner, TTreeViewItem *parent) {
    auto *node = new T(owner);
    node->SetParent(parent);
    return node;
}

// Compares upper-cased forms, so "en-US" matches "EN-us". The upper-casing follows the current
// locale and expects valid UTF-8; both results are new strings that must be freed with g_free.
bool sameTextLocale(const std::string &a, const std::string &b) {
    gchar *ua = g_utf8_strup(a.c_str(), -1);
    gchar *ub = g_utf8_strup(b.c_str(), -1);
    bool same = g_strcmp0(ua, ub) == 0;
    g_free(ua);
    g_free(ub);
    return same;
}

// The read-ahead of the outermost load running on this thread. A whole load, with the nested
// calls it makes, reads through one: its folders and files are spread over the workers of the
// one shared pool instead of each folder bringing threads of its own.
class LoadScope {
  public:
    LoadScope() : FOuter(current == nullptr) {
        if (FOuter) {
            FOwn.emplace(TWorkerPool::Shared());
            current = &*FOwn;
        }
    }
    // Only the outermost scope clears the pointer, and it does so before its read-ahead is
    // destroyed; a nested scope must leave it for the calls still running.
    ~LoadScope() {
        if (FOuter)
            current = nullptr;
    }
    LoadScope(const LoadScope &) = delete;
    LoadScope &operator=(const LoadScope &) = delete;
    TFolderReadAhead *operator->() const { return current; }

  private:
    static thread_local TFolderReadAhead *current;
    // Fixed at construction, because the pointer is no longer null by the time the destructor
    // runs.
    const bool FOuter;
    std::optional<TFolderReadAhead> FOwn;
};

thread_local TFolderReadAhead *LoadScope::current = nullptr;

// The folder whose files GetFiles lists for `item`.
std::string filesFolder(const std::string &localFolder, const std::string &itemTag) {
    return PathCombine(localFolder, itemTag);
}

} // namespace

void TFileTvHelper::LoadDircetory(const std::string &LocalFolder, const std::string &BaseLanguage,
                                  TTreeViewEx &LtvFolders, const std::string &popUpDir, const std::string &popUpFiles,
                                  const std::string &ParentDirectory, const TDrawElementProc &onDrawElement,
                                  bool fullyRecoursive) {
    LoadScope load;
    LtvFolders.Clear();
    // Must be set before GetDir, which takes the root folder from the tree and not from a
    // parameter.
    LtvFolders.TagString = LocalFolder;
    auto *root = makeNode<TTreeViewItemEx>(&LtvFolders, nullptr);
    root->Text = std::string(1, PathDelim);
    root->PopupMenu = popUpDir;
    root->Tag = 1;
    root->populated = true;
    root->ImageIndex = 9;
    GetDir(root, BaseLanguage, popUpDir, popUpFiles, ParentDirectory, onDrawElement, fullyRecoursive);
    if (LtvFolders.Count() > 0) {
        try {
            LtvFolders.Items(0)->SetIsExpanded(true);
        } catch (...) {
        }
    }
}

// With no base language, each top-level folder is enabled and filled. With one, the other folders
// are listed but stay disabled and empty, and only the matching folder is filled.
void TFileTvHelper::GetDir(TTreeViewItemEx *TreeItemRoot, const std::string &BaseLanguage, const std::string &popUpDir,
                           const std::string &popUpFiles, const std::string &ParentDirectory,
                           const TDrawElementProc &onDrawElement, bool FullyRecoursive) {
    LoadScope load;
    TTreeViewEx *tv = TreeItemRoot->TreeView();
    const std::string rootFolder = tv->TagString;
    // The root's own files come last; they are read while the folders are built.
    load->Expect(filesFolder(rootFolder, TreeItemRoot->TagString), false);
    const auto top = load->Read(PathCombine(rootFolder, ParentDirectory));
    if (BaseLanguage.empty())
        for (const auto &dir : top.Dirs())
            load->Expect(filesFolder(rootFolder, IncludeTrailingPathDelimiter(dir)), FullyRecoursive);
    TTreeViewItemEx *baseNode = nullptr;
    for (const auto &dir : top.Dirs()) {
        auto *node = makeNode<TTreeViewItemEx>(tv, TreeItemRoot);
        node->PopupMenu = popUpDir;
        node->TagString = IncludeTrailingPathDelimiter(dir);
        // For root "/p/site" the tag "/p/site/css/" becomes "/css/" and then "css".
        node->Text = RemoveAll(RemoveAll(node->TagString, rootFolder), std::string(1, PathDelim));
        node->Enabled = false;
        bool isBase = !BaseLanguage.empty() && sameTextLocale(node->Text, BaseLanguage);
        if (BaseLanguage.empty() || isBase) {
            node->Bold = true;
            node->Enabled = true;
        }
        // If two folder names differ only in case, both are enabled, but only the last one is
        // filled.
        if (isBase)
            baseNode = node;
        node->ImageIndex = 9;
        node->Tag = 1;
        if (onDrawElement)
            onDrawElement(node);
        if (BaseLanguage.empty()) {
            GetRecurseDir(node->TagString, popUpDir, popUpFiles, node, onDrawElement, FullyRecoursive);
            GetFiles(rootFolder, popUpFiles, node, true, onDrawElement);
        }
    }
    if (!BaseLanguage.empty() && baseNode) {
        load->Expect(baseNode->TagString, FullyRecoursive);
        GetRecurseDir(rootFolder, popUpDir, popUpFiles, baseNode, onDrawElement, FullyRecoursive);
        GetFiles(IncludeTrailingPathDelimiter(rootFolder) + BaseLanguage, popUpFiles, baseNode, true, onDrawElement);
    }
    // Files lying directly in the root are shown disabled and are not passed to onDrawElement.
    GetFiles(rootFolder, popUpFiles, TreeItemRoot, false, nullptr);
    TreeItemRoot->SetIsExpanded(true);
}

// Adds the subfolders of ParentItem but not its own files; callers follow up with GetFiles, which
// puts folders ahead of files in stored order. The folder read is the item's TagString;
// LocalFolder is only passed on.
void TFileTvHelper::GetRecurseDir(const std::string &LocalFolder, const std::string &popUpDir,
                                  const std::string &popUpFiles, TTreeViewItem *ParentItem,
                                  const TDrawElementProc &onDrawElement, bool fullyRecoursive) {
    if (!ParentItem)
        return;
    // The destructor sets the flag on each way out, exceptions included, so a folder whose reading
    // failed is not read again on expansion.
    struct MarkPopulated {
        TTreeViewItem *item;
        ~MarkPopulated() {
            if (auto *ex = dynamic_cast<TTreeViewItemEx *>(item))
                ex->populated = true;
        }
    } mark{ParentItem};
    LoadScope load;
    TTreeViewEx *tv = ParentItem->TreeView();
    if (fullyRecoursive)
        load->Expect(ParentItem->TagString, true);
    const auto folder = load->Read(ParentItem->TagString);
    for (const auto &dir : folder.Dirs()) {
        auto *node = makeNode<TTreeViewItemEx>(tv, ParentItem);
        node->TagString = IncludeTrailingPathDelimiter(dir);
        node->Text = RemoveAll(RemoveAll(node->TagString, ParentItem->TagString), std::string(1, PathDelim));
        node->ImageIndex = 9;
        node->PopupMenu = popUpDir;
        node->Tag = 1;
        // The callback receives the pointer by reference, so the lines below work on whichever
        // node it leaves there.
        if (onDrawElement)
            onDrawElement(node);
        node->OnChangeExpanded = &TFileTvHelper::expandNode;
        // A linked folder is left for its first expansion: a link back up the tree would make a
        // complete load endless.
        if (fullyRecoursive && !IsSymbolicLink(dir)) {
            GetRecurseDir(LocalFolder, popUpDir, popUpFiles, node, onDrawElement, fullyRecoursive);
            GetFiles(LocalFolder, popUpFiles, node, true, onDrawElement);
            node->populated = true;
        } else {
            // Gives the unread folder a child so that it can be expanded; populated stays false
            // until expandNode swaps this item for the real content.
            makeNode<TTreeViewItem>(tv, node)->Text = "Loading...";
        }
    }
}

void TFileTvHelper::GetFiles(const std::string &LocalFolder, const std::string &popUpFiles, TTreeViewItem *Item,
                             bool AEnabled, const TDrawElementProc &onDrawElement) {
    LoadScope load;
    TTreeViewEx *tv = Item->TreeView();
    const auto folder = load->Read(filesFolder(LocalFolder, Item->TagString));
    const auto &files = folder.Files();
    // Empty when no function is installed; the relative name of each file is then its full name.
    const std::string basePath = CurrentProjectLocalPath ? CurrentProjectLocalPath() : std::string();
    for (size_t i = 0; i < files.size(); ++i) {
        auto *node = makeNode<TTreeViewItemEx>(tv, Item);
        node->PopupMenu = popUpFiles;
        node->TagString = files[i];
        node->Tag = 2;
        node->Enabled = AEnabled;
        node->ImageIndex = 6;
        node->Text = ExtractFileName(files[i]);
        // Passing the digest from the folder read avoids hashing the file a second time. Digest(i)
        // goes with files[i], so both must use the same index.
        node->setLocal_full_filename(files[i], folder.Digest(i));
        node->setLocal_base_path(basePath);
        if (onDrawElement)
            onDrawElement(node);
    }
}

// Loads one level on the first expansion; later ones return early because the node is populated.
// Subfolders inherit this node's menu, while files loaded here get none.
void TFileTvHelper::expandNode(TTreeViewItem *Sender) {
    auto *node = dynamic_cast<TTreeViewItemEx *>(Sender);
    if (!node)
        throw Exception("typeCast Error on TTreeViewItemEx");
    if (node->populated)
        return;
    LoadScope load;
    // Removes the placeholder first, or it would stay in the list beside the real entries.
    node->DeleteChildren();
    auto folder = ExtractFilePath(node->local_full_filename());
    GetRecurseDir(folder, node->PopupMenu, std::string(), node, nullptr, false);
    GetFiles(folder, std::string(), node, true, nullptr);
    node->populated = true;
}

} // namespace qn
