#pragma once
// The file-tree vocabulary of the workspace: the tree nodes of every file tree, the mapping of a
// project file to its relative and cloud names, and the loader that fills a tree from a folder.
// Trees here are plain objects; a view mirrors them on screen (see TTreeViewEx::TakeChanges).

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

namespace qn {

class TTreeViewEx;
class TTreeViewItem;

using TTreeItemEvent = std::function<void(TTreeViewItem *sender)>;

// The toolkit's plain tree item: the placeholder "Loading..." is one of these.
class TTreeViewItem {
  public:
    explicit TTreeViewItem(TTreeViewEx *owner);
    virtual ~TTreeViewItem();
    TTreeViewItem(const TTreeViewItem &) = delete;
    TTreeViewItem &operator=(const TTreeViewItem &) = delete;

    std::string Text;
    std::string TagString;
    int Tag = 0;
    int ImageIndex = -1;
    // Name of the context menu the view shows for the node ("" for none).
    std::string PopupMenu;
    bool Enabled = true;
    // Set for nodes whose font is their own and not the style's: the base-language folder.
    bool Bold = false;

    TTreeViewEx *TreeView() const { return FOwner; }
    TTreeViewItem *ParentItem() const { return FParent; }
    // Moves the node under `parent` (nullptr: a top-level item of the owner tree).
    void SetParent(TTreeViewItem *parent);
    int Count() const { return static_cast<int>(FItems.size()); }
    TTreeViewItem *Items(int index) const { return FItems.at(static_cast<size_t>(index)).get(); }
    // Detaches and releases every child, last first.
    void DeleteChildren();

    bool IsExpanded() const { return FIsExpanded; }
    virtual void SetIsExpanded(bool value);
    bool IsSelected() const;
    // Selects or deselects the node beside the others (trees with multiple selection).
    void SetIsSelected(bool value);

    // The node's own font colour as 32-bit ARGB; 0 follows the style.
    std::uint32_t FontColor() const { return FFontColor; }
    void SetFontColor(std::uint32_t argb);

  private:
    friend class TTreeViewEx;
    TTreeViewEx *FOwner;
    TTreeViewItem *FParent = nullptr;
    std::vector<std::unique_ptr<TTreeViewItem>> FItems;
    bool FIsExpanded = false;
    std::uint32_t FFontColor = 0;
};

enum class TNodeType { tvFile = 0, tvDir = 1 };

class TTreeViewItemEx : public TTreeViewItem {
  public:
    explicit TTreeViewItemEx(TTreeViewEx *owner);

    TTreeItemEvent OnChangeExpanded;
    TTreeItemEvent OnChangeCollapsed;
    // The node's children have been loaded.
    bool populated = false;

    TNodeType nodeType() const { return FnodeType; }
    void setNodeType(TNodeType value);
    std::int64_t pk_folder() const { return Ffk_folder; }
    void setPk_folder(std::int64_t v) { Ffk_folder = v; }
    std::int64_t pk_attachment() const { return Ffk_attachment; }
    void setPk_attachment(std::int64_t v) { Ffk_attachment = v; }
    const std::string &cloud_full_filename() const { return Fcloud_full_filename; }
    void setCloud_full_filename(const std::string &v) { Fcloud_full_filename = v; }
    const std::string &local_full_filename() const { return Flocal_full_filename; }
    // Hashes the file when one of that name exists (links followed), else clears the digest.
    void setLocal_full_filename(const std::string &value);
    // As above with the digest already computed for that file.
    void setLocal_full_filename(const std::string &value, const std::string &digest);
    const std::string &local_base_path() const { return Flocal_base_path; }
    void setLocal_base_path(const std::string &v) { Flocal_base_path = v; }
    std::string local_realtive_filename() const;
    std::string filename() const;
    bool isPublic() const { return FisPublic; }
    void setIsPublic(bool v) { FisPublic = v; }
    const std::string &cloudContentSha256() const { return FcloudContentSha256; }
    void setCloudContentSha256(const std::string &value);
    const std::string &localContentSha256() const { return FlocalContentSha256; }
    void setLocalContentSha256(const std::string &value);
    bool localModified() const { return FlocalModified; }

    void SetIsExpanded(bool value) override;

  private:
    TNodeType FnodeType = TNodeType::tvFile;
    std::int64_t Ffk_folder = -1;
    std::int64_t Ffk_attachment = -1;
    std::string Flocal_base_path;
    bool FlocalModified = false;
    bool FisPublic = false;
    std::string FcloudContentSha256;
    std::string FlocalContentSha256;
    std::string Fcloud_full_filename;
    std::string Flocal_full_filename;
};

// The tree view as the loaders and commands see it. Structural changes are recorded as the set of
// parents whose children changed, which a view takes and mirrors.
class TTreeViewEx {
  public:
    TTreeViewEx() = default;
    ~TTreeViewEx();
    TTreeViewEx(const TTreeViewEx &) = delete;
    TTreeViewEx &operator=(const TTreeViewEx &) = delete;

    // The root folder of the tree it shows.
    std::string TagString;
    bool Enabled = true;
    // Children are shown ordered by their text.
    bool Sorted = false;

    int Count() const { return static_cast<int>(FItems.size()); }
    TTreeViewItem *Items(int index) const { return FItems.at(static_cast<size_t>(index)).get(); }
    void Clear();
    // Every node, depth first, in display order.
    void ForEach(const std::function<void(TTreeViewItem *)> &fn) const;

    // The focused selection; SetSelected makes `item` the only selected node.
    TTreeViewItem *Selected() const { return FSelected; }
    void SetSelected(TTreeViewItem *item);
    bool IsItemSelected(const TTreeViewItem *item) const { return FSelection.count(item) != 0; }
    void SetItemSelected(TTreeViewItem *item, bool selected);

    // The children of `parent` (nullptr: the top level) in the order they are shown.
    std::vector<TTreeViewItem *> DisplayChildren(const TTreeViewItem *parent) const;
    // The items the tree counts as its own: every node whose ancestors are all expanded, in
    // display order.
    std::vector<TTreeViewItem *> VisibleItems() const;

    void BeginUpdate() { ++FUpdating; }
    void EndUpdate() { --FUpdating; }

    // Parents whose children changed since the last call (nullptr stands for the top level),
    // the selection changed flag, and whether anything changed at all.
    struct Changes {
        std::vector<TTreeViewItem *> parents;
        bool selection = false;
        bool expansion = false;
        // Nodes whose font colour changed.
        std::vector<TTreeViewItem *> appearance;
        bool any() const { return !parents.empty() || selection || expansion || !appearance.empty(); }
    };
    Changes TakeChanges();
    // Called once when changes start to accumulate, so a view can schedule its refresh.
    std::function<void()> OnChanged;

  private:
    friend class TTreeViewItem;
    void markChildren(TTreeViewItem *parent);
    void markExpansion();
    void markAppearance(TTreeViewItem *item);
    void forget(TTreeViewItem *item);
    void notify();

    std::vector<std::unique_ptr<TTreeViewItem>> FItems;
    TTreeViewItem *FSelected = nullptr;
    std::unordered_set<const TTreeViewItem *> FSelection;
    int FUpdating = 0;
    std::unordered_set<TTreeViewItem *> FDirty;
    std::unordered_set<TTreeViewItem *> FAppearanceDirty;
    bool FTopDirty = false;
    bool FSelectionDirty = false;
    bool FExpansionDirty = false;
    bool FClearing = false;
};

class TFilePathUtils {
  public:
    static std::string local_filename2local_RelativeFileName(const std::string &localBasePath,
                                                             const std::string &localFullFileName);
    static std::string local_filename2remote_filename(const std::string &localBasePath, const std::string &templateName,
                                                      const std::string &localFullFileName);
    static std::string local_filename2remote_path(const std::string &localBasePath, const std::string &templateName,
                                                  const std::string &localFullFileName);
};

using TDrawElementProc = std::function<void(TTreeViewItemEx *&node)>;

class TFileTvHelper {
  public:
    static void LoadDircetory(const std::string &LocalFolder, const std::string &BaseLanguage, TTreeViewEx &LtvFolders,
                              const std::string &popUpDir, const std::string &popUpFiles,
                              const std::string &ParentDirectory, const TDrawElementProc &onDrawElement,
                              bool fullyRecoursive);
    static void GetDir(TTreeViewItemEx *TreeItemRoot, const std::string &BaseLanguage, const std::string &popUpDir,
                       const std::string &popUpFiles, const std::string &ParentDirectory,
                       const TDrawElementProc &onDrawElement, bool FullyRecoursive);
    static void GetRecurseDir(const std::string &LocalFolder, const std::string &popUpDir,
                              const std::string &popUpFiles, TTreeViewItem *ParentItem,
                              const TDrawElementProc &onDrawElement, bool fullyRecoursive);
    static void GetFiles(const std::string &LocalFolder, const std::string &popUpFiles, TTreeViewItem *Item,
                         bool AEnabled, const TDrawElementProc &onDrawElement);
    static void expandNode(TTreeViewItem *Sender);

    // The local path of the project open in the main window, which every file node records as
    // its base path whatever folder it was loaded from. The main window installs it.
    static std::function<std::string()> CurrentProjectLocalPath;
};

} // namespace qn
