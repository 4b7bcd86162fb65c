/*
 * Keeps two trees in step, the project's local files and one cloud template folder, and runs push,
 * pull and delete over them. A button handler asks the user, the transfer takes a TransferScope,
 * opens qnDSFilesTmp and walks a list of nodes or rows, and the handler or its helper then reloads
 * the changed tree unless the window was detached. Pending events run between items, so the walks
 * share FstopOperations to end early and the two generation counters to notice that their nodes
 * were released. The template name has to be set before a transfer, because cloudPrefix builds the
 * cloud paths from it.
 */
#include "workspace/uFrmFileTrnasfert2.h"

#include "platform/files/Digests.h"
#include "platform/Exceptions.h"
#include "platform/files/FileIO.h"
#include "workspace/FileUtils.h"
#include "workspace/WorkspaceSettings.h"
#include "workspace/TemplateName.h"

#include <sys/statvfs.h>

#include <filesystem>
#include <set>
#include <system_error>

namespace fs = std::filesystem;

namespace qn {

namespace {

const char *const popDirectory = "popDirectory";
const char *const popFile = "popFile";
const char *const customTemplateRoot = "/@web/custom_template";

// A null parent leaves the node at the top level; the cloud tree's root is made that way.
template <class T> T *makeNode(TTreeViewEx &owner, TTreeViewItem *parent) {
    auto *node = new T(&owner);
    node->SetParent(parent);
    return node;
}

// Only `text` is folded to lower case, so `suffix` has to be given in lower case, and only the
// letters A to Z are folded. "Site.QNPRJ" against ".qnprj" has 10 and 6 characters, so the
// comparison starts at index 4 and succeeds.
bool endsWithNoCase(const std::string &text, const std::string &suffix) {
    if (text.size() < suffix.size())
        return false;
    for (size_t i = 0; i < suffix.size(); ++i) {
        char a = text[text.size() - suffix.size() + i], b = suffix[i];
        if (a >= 'A' && a <= 'Z')
            a = char(a - 'A' + 'a');
        if (a != b)
            return false;
    }
    return true;
}

// The file's digest as the push compares it now; empty for a file that is not there.
std::string currentDigest(const std::string &fileName) {
    return FileExists(fileName) ? Sha256FileHex(fileName) : std::string();
}

} // namespace

// Marks one transfer as running for its length, so that a command reached through pending
// events cannot start a second one over the same trees.
class TfrmFileTrnasfert2::TransferScope {
  public:
    // The flag is no counter: an inner scope would clear it while the outer transfer still runs.
    // Callers therefore test FTransferRunning before they create one.
    explicit TransferScope(TfrmFileTrnasfert2 &w) : FWindow(w) { FWindow.FTransferRunning = true; }
    ~TransferScope() { FWindow.FTransferRunning = false; }
    TransferScope(const TransferScope &) = delete;
    TransferScope &operator=(const TransferScope &) = delete;

  private:
    TfrmFileTrnasfert2 &FWindow;
};

// qnDSFilesTmp is declared ahead of FFiles and so is built first; it takes the parameter, as the
// member reference is not bound yet.
TfrmFileTrnasfert2::TfrmFileTrnasfert2(IPublishWindowHost &host, IDialogs &dialogs, IPublishDrive &drive,
                                       ICloudFiles &files, ICloudFolders &folders,
                                       std::function<std::string()> projectLocalPath)
    : qnDSFilesTmp(files), FHost(host), FDialogs(dialogs), FDrive(drive), FFolders(folders), FFiles(files),
      FProjectLocalPath(std::move(projectLocalPath)) {
    FreeSpace = [](const std::string &folder) -> std::optional<std::uint64_t> {
        struct statvfs info {};
        if (::statvfs(folder.c_str(), &info) != 0)
            return std::nullopt;
        // f_bavail counts blocks of f_frsize bytes that an unprivileged user may take: 1000 blocks
        // of 4096 make 4096000 bytes. The cast comes before the product so that it is computed in
        // 64 bits.
        return static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
    };
    tvFolders.Sorted = true;
    tvFoldersRemote.Sorted = true;
    // The callback holds `this`, so the destructor has to take it back from the drive, which is
    // only referenced here and may live longer than the window.
    FDrive.SetTransferTick([this](bool &abort) { transferTick(abort); });
    FormCreate();
}

TfrmFileTrnasfert2::~TfrmFileTrnasfert2() { FDrive.SetTransferTick(nullptr); }

// Outside a transfer it leaves `abort` as it came and runs no events. Inside one the events run
// first, so a Stop clicked among them already ends the request at this tick.
void TfrmFileTrnasfert2::transferTick(bool &abort) {
    if (!FTransferRunning)
        return;
    FHost.ProcessMessages();
    abort = FstopOperations;
}

// The stop flag decides, not the kind of error: once Stop is set, whatever the item throws is
// dropped. An item that completes in spite of Stop still returns true, and the caller's loop finds
// the flag itself.
bool TfrmFileTrnasfert2::transferItem(const std::function<void()> &item) {
    try {
        item();
        return true;
    } catch (...) {
        if (!FstopOperations)
            throw;
        return false;
    }
}

// Both panels start out visible in the class; they are hidden here and shown only while a transfer
// runs.
void TfrmFileTrnasfert2::FormCreate() {
    pnlOperationProgressVisible = false;
    pnlRemoteOperationsVisible = false;
}

// For a template "shop" this gives "/@web/custom_template/shop", with no slash at the end. Code
// that compares names with it adds the slash first, or "shop2" would count as part of "shop".
std::string TfrmFileTrnasfert2::cloudPrefix() const { return std::string(customTemplateRoot) + "/" + FtemplateName; }

// ---- template and trees ------------------------------------------------------------------------

void TfrmFileTrnasfert2::SettemplateName(const std::string &Value) {
    // Setting the same name again reloads nothing, so changes made in the cloud meanwhile show
    // only after a refresh of the cloud tree.
    if (Value == FtemplateName)
        return;
    // An empty name would put the window at the custom-template root, over every template of
    // the account.
    CheckTemplateName(Value);
    // Assigned before applyTemplateName, which looks up the cloud folder through cloudPrefix and
    // would otherwise find the former template.
    FtemplateName = Value;
    refreshTemplatesList(Value);
    applyTemplateName();
}

void TfrmFileTrnasfert2::Setpk_folder_custom_template_name(std::int64_t Value) {
    if (Value == Fpk_folder_custom_template_name)
        return;
    // The file index has to follow the folder id, as commitFile looks up cloud rows in it.
    Fpk_folder_custom_template_name = Value;
    qnDSFilesTmp.SetFolder(Value);
}

void TfrmFileTrnasfert2::refreshTemplatesList(const std::string &currentTeamplate) {
    cbWebTemplates.clear();
    cbWebTemplatesNote.clear();
    int selected = -1;
    // One more than the limit is asked for, which tells a list that just fits from a longer one:
    // with a limit of 100, a 101st name shows that there are more.
    auto folders = FDrive.getWebTemplateNames(TemplateListLimit + 1);
    if (CutCloudList(folders, TemplateListLimit))
        cbWebTemplatesNote = CutCloudListNote(TemplateListLimit, "templates");
    for (const auto &folder : folders) {
        cbWebTemplates.push_back(folder.FolderName);
        // The index is taken after the push_back, hence the minus one. It stays -1 when the
        // current template is not among those listed, which btnSetTemplateClick treats as no
        // selection.
        if (!currentTeamplate.empty() && folder.FolderName == currentTeamplate)
            selected = static_cast<int>(cbWebTemplates.size()) - 1;
    }
    cbWebTemplatesIndex = selected;
}

void TfrmFileTrnasfert2::applyTemplateName() {
    pk_folder_custom_template = FDrive.folderExists(customTemplateRoot, true);
    // The folder id is set before the rebuild, because the new root node takes its id from it.
    Setpk_folder_custom_template_name(FDrive.folderExists(cloudPrefix(), true));
    refreshRemoteFolders(nullptr);
}

void TfrmFileTrnasfert2::btnSetTemplateClick() {
    if (cbWebTemplatesIndex < 0 || cbWebTemplatesIndex >= static_cast<int>(cbWebTemplates.size())) {
        FDialogs.ShowMessage("Select template first");
        return;
    }
    SettemplateName(cbWebTemplates[static_cast<size_t>(cbWebTemplatesIndex)]);
}

void TfrmFileTrnasfert2::btnBuildWebClick() {
    if (FtemplateName.empty())
        throw Exception(EmptyTemplateNameMessage);
    FDrive.buildcustomweb(Fpk_folder_custom_template_name, -1);
}

// Tag 1 marks a folder and gets no paths; other nodes carry their full local name in TagString.
// The double slash is merged in case the relative name begins with one: "shop" and "/css/a.css"
// would give "shop//css/a.css" and become "shop/css/a.css".
void TfrmFileTrnasfert2::decorate(TTreeViewItemEx *&node) {
    if (node->Tag == 1) {
        node->Bold = true;
    } else {
        const auto base = FProjectLocalPath();
        node->setLocal_full_filename(node->TagString);
        node->setLocal_base_path(base);
        node->setCloud_full_filename(ReplaceEach(cloudPrefix() + "/" + node->local_realtive_filename(), "//", "/"));
    }
    PB.Value = 10;
}

void TfrmFileTrnasfert2::updateLocalFiles(bool FullyRecoursive) {
    PB.Min = 0;
    PB.Max = 10;
    const auto path = FProjectLocalPath();
    // Without a project path the tree is emptied, while a path whose folder is not there leaves
    // the tree and its generation as they were.
    if (path.empty()) {
        ++FLocalGeneration;
        tvFolders.Clear();
        return;
    }
    if (!DirectoryExists(path))
        return;
    // Raised before the load replaces the nodes, so that a push walking the old list stops at its
    // next item.
    ++FLocalGeneration;
    TFileTvHelper::LoadDircetory(
        path, "", tvFolders, popDirectory, popFile, path, [this](TTreeViewItemEx *&node) { decorate(node); },
        FullyRecoursive);
}

// Serves both as the rebuild of the whole tree and as the expand handler of each folder node,
// which loads one level at a time.
void TfrmFileTrnasfert2::refreshRemoteFolders(TTreeViewItem *sender) {
    tvFoldersRemote.Enabled = false;
    // Read before the events run; comparing it afterwards tells whether `sender` still exists
    // without touching the pointer.
    const unsigned before = FRemoteGeneration;
    FHost.ProcessMessages();
    // A rebuild reached through the pending events released the folder node asked for.
    const bool senderGone = sender && before != FRemoteGeneration;
    // Only a rebuild raises the counter. Loading the children of one folder leaves it alone, so a
    // walk over the tree goes on.
    if (!sender)
        ++FRemoteGeneration;
    const unsigned generation = FRemoteGeneration;
    // Re-enables the tree whatever happens; after a rebuild the root is opened, unless another
    // rebuild took the tree over meanwhile.
    struct Finally {
        TfrmFileTrnasfert2 &w;
        bool rebuild;
        unsigned generation;
        ~Finally() {
            w.tvFoldersRemote.Enabled = true;
            // Opening the root starts no further load, since it gets no OnChangeExpanded handler
            // and its children are already read.
            if (rebuild && generation == w.FRemoteGeneration && w.tvFoldersRemote.Count() > 0)
                w.tvFoldersRemote.Items(0)->SetIsExpanded(true);
        }
    } finally{*this, sender == nullptr, generation};
    if (senderGone)
        return;

    TTreeViewItemEx *node = nullptr;
    if (!sender) {
        tvFoldersRemote.Clear();
        node = makeNode<TTreeViewItemEx>(tvFoldersRemote, nullptr);
        node->Text = "/";
        node->setNodeType(TNodeType::tvDir);
        node->Tag = 1;
        node->setPk_folder(Fpk_folder_custom_template_name);
    } else {
        node = dynamic_cast<TTreeViewItemEx *>(sender);
        if (!node)
            throw Exception("typeCast Error on TTreeViewItemEx");
        // A folder is read once; closing and opening it again costs no cloud call.
        if (node->populated)
            return;
        // Removes the "Loading..." child that stood in for the real contents.
        node->DeleteChildren();
    }
    // Set before the rows are read: a second expansion that arrives with the pending events below
    // finds it set and returns, so no child is added twice.
    node->populated = true;

    for (const auto &row : FFolders.Subfolders(node->pk_folder(), MaxRecords)) {
        auto *folder = makeNode<TTreeViewItemEx>(tvFoldersRemote, node);
        folder->Text = row.NAME;
        folder->setNodeType(TNodeType::tvDir);
        folder->populated = false;
        folder->setPk_folder(row.PK_ID);
        folder->ImageIndex = 9;
        folder->Tag = 1;
        folder->TagString = row.FULLPATH;
        folder->setCloud_full_filename(row.FULLPATH);
        // The subfolder's own contents are fetched only when it is opened, which keeps a rebuild
        // to a single level.
        folder->OnChangeExpanded = [this](TTreeViewItem *s) { refreshRemoteFolders(s); };
        // Gives the folder a child, so that it can be expanded even though its contents are not
        // known yet.
        auto *loading = makeNode<TTreeViewItemEx>(tvFoldersRemote, folder);
        loading->Text = "Loading...";
        loading->setNodeType(TNodeType::tvDir);
        loading->populated = true;
    }
    for (const auto &row : FFiles.LastRevisions(node->pk_folder(), false, MaxRecords)) {
        auto *file = makeNode<TTreeViewItemEx>(tvFoldersRemote, node);
        file->Text = row.LOGICAL_FILENAME;
        file->ImageIndex = 6;
        file->Tag = 2;
        // Pull and delete find the file's row in qnDSFilesTmp by this id, not by the text shown.
        file->setPk_attachment(row.PK_ID);
        file->TagString = row.FULL_PATH;
        FHost.ProcessMessages();
        // A rebuild reached through the pending events dropped the node being filled.
        if (generation != FRemoteGeneration)
            return;
    }
    FHost.ProcessMessages();
}

// ---- showing and closing -----------------------------------------------------------------------

void TfrmFileTrnasfert2::ShowForProject(const std::string &projectTemplateName) {
    FDetached = false;
    // The template comes before the local tree, because decorate builds the cloud name of each
    // local file from it.
    SettemplateName(projectTemplateName);
    updateLocalFiles(false);
    FHost.ShowWindow();
}

bool TfrmFileTrnasfert2::FormCloseQuery() {
    // The flag stays set after the close; the next push, pull or delete clears it as it starts.
    SetstopOperations(true);
    if (onCloseProc)
        onCloseProc();
    return true;
}

void TfrmFileTrnasfert2::Detach() {
    FDetached = true;
    SetstopOperations(true);
    FHost.HideWindow();
}

// ---- push --------------------------------------------------------------------------------------

void TfrmFileTrnasfert2::sbUploadFilesClick() {
    if (FTransferRunning)
        return;
    int radio = 200;
    if (FHost.TaskDialog("Commit changes to Quenlox",
                         {{200, "Commit only selected files"}, {201, "Commit full repository"}}, radio) != mrOk)
        return;
    if (radio == 200)
        pushAll(true);
    else if (radio == 201)
        pushAll(false);
    // Runs after a stopped push as well, since the files sent before the stop are already in the
    // cloud. A detached window is left alone.
    if (!FDetached)
        refreshRemoteFolders(nullptr);
}

// Returns -1 for a node that is not to be sent, the id of the existing cloud row when the contents
// are equal, and otherwise what the upload returns. pushAll shows this number beside the file's
// name.
std::int64_t TfrmFileTrnasfert2::commitFile(TTreeViewItem *itm) {
    auto *node = dynamic_cast<TTreeViewItemEx *>(itm);
    if (!node || node->Tag != 2 || node->nodeType() != TNodeType::tvFile)
        return -1;
    // The project file holds the account's connection: it never leaves the machine. (A save's
    // temporary file never gets here: the local tree does not list it.)
    if (endsWithNoCase(node->local_full_filename(), ".qnprj"))
        return -1;
    const auto base = FProjectLocalPath();
    // The paths set when the tree was loaded may be out of date: choosing another template
    // rebuilds the cloud tree only. Without setting them again the file would be compared with a
    // row of the former template.
    node->setLocal_base_path(base);
    node->setCloud_full_filename(ReplaceEach(cloudPrefix() + "/" + node->local_realtive_filename(), "//", "/"));
    // A selected push walks a tree loaded some time ago, so the file may have been edited since. A
    // full push has just loaded the tree again and needs no second hash.
    if (FRehashOnCommit)
        node->setLocalContentSha256(currentDigest(node->local_full_filename()));
    // A file without a row is new and goes straight to the upload. One with a row is green when
    // equal and coral when changed, turning green once the upload returns an id above zero; a node
    // that stays coral was changed but not sent.
    if (const auto *row = qnDSFilesTmp.FindByName(node->cloud_full_filename())) {
        node->setCloudContentSha256(row->CONTENT_SHA256);
        if (!node->localModified()) {
            node->SetFontColor(clGreen);
            return row->PK_ID;
        }
        node->SetFontColor(clCoral);
    }
    const auto id = FDrive.uploadFile(
        node->local_full_filename(), node->filename(), -1, "",
        TFilePathUtils::local_filename2remote_path(base, FtemplateName, node->local_full_filename()), "");
    if (id > 0)
        node->SetFontColor(clGreen);
    return id;
}

void TfrmFileTrnasfert2::pushAll(bool onlySelected) {
    if (FTransferRunning)
        return;
    // Declared ahead of `restore` and so destroyed after it: the controls are back before the
    // running flag falls, also when an error leaves the function.
    TransferScope running(*this);
    AniPushEnabled = true;
    tvFolders.Enabled = false;
    pnlRemoteTemplateEnabled = false;
    tlBarLocalFilesEnabled = false;
    // Clears a Stop left over from an earlier transfer or from closing the window; the walk would
    // otherwise end after its first item.
    SetstopOperations(false);
    pnlOperationProgressVisible = true;
    struct Restore {
        TfrmFileTrnasfert2 &w;
        ~Restore() {
            w.FRehashOnCommit = false;
            w.tvFolders.Enabled = true;
            w.pnlRemoteTemplateEnabled = true;
            w.tlBarLocalFilesEnabled = true;
            w.AniPushEnabled = false;
            w.pnlOperationProgressVisible = false;
        }
    } restore{*this};
    FHost.ProcessMessages();

    qnDSFilesTmp.Open();
    if (!onlySelected) {
        updateLocalFiles(true);
        // Folders are opened before VisibleItems is taken, so that the files inside them are part
        // of a full push.
        tvFolders.ForEach([](TTreeViewItem *item) { item->SetIsExpanded(true); });
    }
    FRehashOnCommit = onlySelected;
    // Read after updateLocalFiles, which raises the counter itself; read earlier, it would differ
    // at once and end a full push before its first file.
    const unsigned generation = FLocalGeneration;
    const auto items = tvFolders.VisibleItems();
    PB.Min = 0;
    // The bar's value is the index of the item, so five items run from 0 to 4. Converting before
    // the subtraction makes an empty list give -1 instead of wrapping around.
    PB.Max = static_cast<double>(items.size()) - 1;
    for (size_t i = 0; i < items.size(); ++i) {
        // The tree was loaded again under the walk: its nodes are gone.
        if (generation != FLocalGeneration)
            break;
        auto *item = items[i];
        if (!onlySelected || item->IsSelected()) {
            std::int64_t id = -1;
            // Stop ends the walk quietly here, while another error leaves pushAll and reaches its
            // caller.
            if (!transferItem([&] { id = commitFile(item); }))
                break;
            lblLastUpd = item->Text + " (" + std::to_string(id) + ")";
        }
        FHost.ProcessMessages();
        PB.Value = static_cast<double>(i);
        if (FstopOperations)
            break;
    }
}

// ---- pull --------------------------------------------------------------------------------------

void TfrmFileTrnasfert2::sbPullFromRemoteClick() {
    if (FTransferRunning)
        return;
    int radio = 200;
    if (FHost.TaskDialog("Download files to local project path",
                         {{200, "Pull  only selected files"}, {201, "Pull full repository"}}, radio) != mrOk)
        return;
    if (radio == 200)
        PullFromRemote(true);
    else if (radio == 201)
        PullFromRemote(false);
    // Loaded again after a stopped pull too, because the files that arrived before the stop are on
    // the disk.
    if (!FDetached)
        updateLocalFiles(false);
}

// Takes the part of the cloud name below the template folder and joins its pieces anew, dropping
// empty ones and ".". For the template "shop", "/@web/custom_template/shop//css/./a.css" becomes
// "css/a.css" under the project path.
std::optional<std::string> TfrmFileTrnasfert2::PullLocalFileName(const TCloudFileRow &row) const {
    const auto prefix = cloudPrefix() + "/";
    const auto &name = row.FILE_NAME;
    if (name.compare(0, prefix.size(), prefix) != 0)
        return std::nullopt;
    std::string relative;
    size_t start = prefix.size();
    // The bound includes the size itself: a name ending in "/" yields one last empty piece, which
    // is dropped, and the next start lies past the end.
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string::npos)
            end = name.size();
        const auto part = name.substr(start, end - start);
        // Refused wherever it stands, even in "a/../b", which would stay inside the project
        // folder.
        if (part == "..")
            return std::nullopt;
        if (!part.empty() && part != ".")
            relative += (relative.empty() ? "" : "/") + part;
        start = end + 1;
    }
    // A name made only of slashes and dots leaves nothing, and the result would be the project
    // folder itself.
    if (relative.empty())
        return std::nullopt;
    // A zero byte would cut the name short and write some other file.
    if (relative.find('\0') != std::string::npos)
        return std::nullopt;
    // The project file holds the account's connection; cloud bytes never replace it, as a push
    // never sends it.
    if (endsWithNoCase(relative, ".qnprj"))
        return std::nullopt;
    return IncludeTrailingPathDelimiter(FProjectLocalPath()) + relative;
}

// There are three ways out without an error: the local copy already has the digest, the file is
// too large and is noted, or it was downloaded.
void TfrmFileTrnasfert2::dloadSingleFile(const std::string &localFileName, const TCloudFileRow &row) {
    std::error_code ec;
    if (fs::exists(localFileName, ec)) {
        if (Sha256FileHex(localFileName) == row.CONTENT_SHA256)
            return;
    } else {
        // The folder has to exist before the free space is asked for, since statvfs fails on a
        // path that is not there.
        ForceDirectories(ExtractFilePath(localFileName));
    }
    // A file that cannot fit would fill the disk before it failed: it is left out, and the
    // others still come.
    if (row.FILE_SIZE > 0 && FreeSpace) {
        // An unknown free space does not hold the download back, and an exact fit passes: with
        // 4096 bytes free, a file of 4096 goes on and one of 4097 is left out. The old copy's size
        // is not counted as free, because it stays until the new file is renamed over it.
        const auto free = FreeSpace(ExtractFilePath(localFileName));
        if (free && static_cast<std::uint64_t>(row.FILE_SIZE) > *free) {
            FTooLarge.push_back(row.FILE_NAME);
            return;
        }
    }
    // Written as it arrives and renamed into place once whole and matching its digest or size.
    bool unverified = false;
    const auto attachment =
        FDrive.dloadFileTo(row.PK_ID, localFileName, row.CONTENT_SHA256, row.FILE_SIZE, &unverified);
    // Unlike a refused or too large file, a failed download ends the whole pull, unless Stop was
    // set and transferItem drops the error.
    if (!attachment.Downloaded)
        throw Exception("Download failed for: " + row.FILE_NAME +
                        (attachment.Error.empty() ? std::string() : ": " + attachment.Error));
    if (unverified)
        FUnverified.push_back(row.FILE_NAME);
    lblLastDload = ExtractFileName(localFileName);
}

// A refused name is noted instead of thrown, so one such row does not keep the others from
// arriving.
void TfrmFileTrnasfert2::pullRow(const TCloudFileRow &row) {
    if (auto local = PullLocalFileName(row))
        dloadSingleFile(*local, row);
    else
        FSkipped.push_back(row.FILE_NAME);
}

void TfrmFileTrnasfert2::PullFromRemote(bool onlySelected) {
    if (FTransferRunning)
        return;
    TransferScope running(*this);
    gbRemoteFolderEnabled = false;
    sbUploadFilesEnabled = false;
    SetstopOperations(false);
    pnlRemoteOperationsVisible = true;
    // The three lists describe one pull and feed the warning at its end; they keep their contents
    // until the next pull starts.
    FSkipped.clear();
    FUnverified.clear();
    FTooLarge.clear();
    struct Restore {
        TfrmFileTrnasfert2 &w;
        ~Restore() {
            w.gbRemoteFolderEnabled = true;
            w.sbUploadFilesEnabled = true;
            w.pnlRemoteOperationsVisible = false;
        }
    } restore{*this};

    // What a pull (or any save) killed midway left behind goes before new files arrive.
    if (const auto local = FProjectLocalPath(); !local.empty())
        RemoveStaleAtomicTempFiles(local, true, settings::StaleTempFileAge);
    qnDSFilesTmp.SetFolder(Fpk_folder_custom_template_name);
    qnDSFilesTmp.Open();
    FHost.ProcessMessages();

    if (!onlySelected) {
        // A copy: the list may be read again while pending events run.
        const auto rows = qnDSFilesTmp.Rows();
        PBRemote.Min = 0;
        // Here the bar counts finished rows, so three rows end at 3; the selected pull below shows
        // the item's index instead.
        PBRemote.Max = static_cast<double>(rows.size());
        PBRemote.Value = 0;
        for (size_t i = 0; i < rows.size() && !FstopOperations; ++i) {
            if (!transferItem([&] { pullRow(rows[i]); }))
                break;
            PBRemote.Value += 1;
            FHost.ProcessMessages();
        }
    } else {
        const unsigned generation = FRemoteGeneration;
        const auto items = tvFoldersRemote.VisibleItems();
        PBRemote.Min = 0;
        PBRemote.Max = static_cast<double>(items.size()) - 1;
        for (size_t i = 0; i < items.size(); ++i) {
            // Tested before the node is touched: after a rebuild the pointers in `items` refer to
            // released nodes.
            if (FstopOperations || generation != FRemoteGeneration)
                break;
            auto *item = dynamic_cast<TTreeViewItemEx *>(items[i]);
            // Only file nodes are pulled. Selecting a folder downloads nothing by itself.
            if (item && item->IsSelected() && item->Tag == 2) {
                if (const auto *found = qnDSFilesTmp.FindById(item->pk_attachment())) {
                    // Copied because the download runs pending events, which may read the index
                    // again and leave `found` dangling.
                    const TCloudFileRow row = *found;
                    // Cleared before the transfer, while the node is sure to exist; events during
                    // the download may rebuild the tree. After a stop, the selection that remains
                    // shows the files not yet reached.
                    item->SetIsSelected(false);
                    if (!transferItem([&] { pullRow(row); }))
                        break;
                }
            }
            FHost.ProcessMessages();
            PBRemote.Value = static_cast<double>(i);
        }
    }
    // A zero byte would end the text the dialog shows: it is shown as "\0".
    const auto listed = [](const std::vector<std::string> &names) {
        std::string text;
        for (const auto &n : names)
            text += "\n" + ReplaceEach(n, std::string(1, '\0'), "\\0");
        return text;
    };
    // The parts are gathered into one dialog, set apart by a blank line. It also appears after a
    // stopped pull, for the names noted up to then.
    std::string warning;
    if (!FSkipped.empty())
        warning = "These cloud files were not downloaded (outside the template folder, a project file, or not a "
                  "valid local file name):" +
                  listed(FSkipped);
    if (!FUnverified.empty())
        warning += std::string(warning.empty() ? "" : "\n\n") +
                   "These cloud files were downloaded but could not be checked (the cloud lists neither a digest "
                   "nor a size for them and the answer did not say its length, so a cut may go unnoticed):" +
                   listed(FUnverified);
    if (!FTooLarge.empty())
        warning += std::string(warning.empty() ? "" : "\n\n") +
                   "These cloud files were not downloaded (the cloud lists them larger than the free space of the "
                   "project's file system):" +
                   listed(FTooLarge);
    if (!warning.empty())
        FDialogs.MessageDlg(warning, TMsgDlgType::mtWarning, {TMsgDlgBtn::mbOK});
}

// ---- delete ------------------------------------------------------------------------------------

void TfrmFileTrnasfert2::sbDeleteClick() {
    if (FTransferRunning)
        return;
    if (FDialogs.MessageDlg("Delete selected file or folder ?\n" + DeleteScope(), TMsgDlgType::mtConfirmation,
                            {TMsgDlgBtn::mbOK, TMsgDlgBtn::mbCancel}) != mrOk)
        return;
    // Tests the running flag once more, as a transfer may have started while the question was
    // open.
    DeleteRemoteFileFolder();
}

// Reads the index anew so that the count matches the cloud at the time of the question. Each
// selected node adds the folder it lies in, or is, to `folders` and its file ids to `files`.
std::string TfrmFileTrnasfert2::DeleteScope() {
    qnDSFilesTmp.SetFolder(Fpk_folder_custom_template_name);
    qnDSFilesTmp.Open();
    auto withoutSlash = [](std::string path) {
        while (path.size() > 1 && path.back() == '/')
            path.pop_back();
        return path;
    };
    std::vector<std::string> folders;
    // A set, so that a file selected both by itself and through its folder counts once: a folder
    // of three files plus one of them gives 3.
    std::set<std::int64_t> files;
    for (auto *item : tvFoldersRemote.VisibleItems()) {
        auto *node = dynamic_cast<TTreeViewItemEx *>(item);
        if (!node || !node->IsSelected())
            continue;
        if (node->Tag == 2) {
            if (const auto *row = qnDSFilesTmp.FindById(node->pk_attachment())) {
                files.insert(row->PK_ID);
                folders.push_back(ExtractFilePath(row->FILE_NAME));
            }
        } else if (node->Tag == 1) {
            // The root stands for the template folder itself.
            const std::string folder =
                withoutSlash(node->ParentItem() ? node->cloud_full_filename() : cloudPrefix()) + "/";
            folders.push_back(folder);
            for (const auto &row : qnDSFilesTmp.Rows())
                if (row.FILE_NAME.compare(0, folder.size(), folder) == 0)
                    files.insert(row.PK_ID);
        }
    }
    // The folder that holds everything selected.
    std::string common = folders.empty() ? cloudPrefix() + "/" : folders.front();
    // `common` loses its last folder until it begins the name at hand. With "/a/css/img/" and
    // "/a/js/" it goes to "/a/css/" and then to "/a/". The loop ends at the latest with an empty
    // text, which begins every name.
    for (const auto &folder : folders)
        while (folder.compare(0, common.size(), common) != 0)
            common = ExtractFilePath(withoutSlash(common.substr(0, common.size() - 1)));
    const auto n = files.size();
    return "Cloud folder " + withoutSlash(common) + ": " + std::to_string(n) + (n == 1 ? " file is" : " files are") +
           " removed";
}

void TfrmFileTrnasfert2::DeleteRemoteFileFolder() {
    if (FTransferRunning)
        return;
    try {
        // Its TransferScope and its Restore have ended by the time the tree is rebuilt, on success
        // as on failure.
        deleteSelectedItems();
    } catch (...) {
        // The cloud tree shows what is left also after a failed delete; the delete's own error
        // is the one the user sees.
        if (!FDetached) {
            // An error of this refresh is swallowed, so that the `throw` below passes on the one
            // from the delete.
            try {
                refreshRemoteFolders(nullptr);
            } catch (...) {
            }
        }
        throw;
    }
    if (!FDetached)
        refreshRemoteFolders(nullptr);
}

// Does not test FTransferRunning itself; DeleteRemoteFileFolder has to do so first, or the scope
// here would clear the flag of a transfer still running.
void TfrmFileTrnasfert2::deleteSelectedItems() {
    TransferScope running(*this);
    gbRemoteFolderEnabled = false;
    sbUploadFilesEnabled = false;
    SetstopOperations(false);
    pnlRemoteOperationsVisible = true;
    struct Restore {
        TfrmFileTrnasfert2 &w;
        ~Restore() {
            w.gbRemoteFolderEnabled = true;
            w.sbUploadFilesEnabled = true;
            w.pnlRemoteOperationsVisible = false;
        }
    } restore{*this};

    qnDSFilesTmp.SetFolder(Fpk_folder_custom_template_name);
    qnDSFilesTmp.Open();
    FHost.ProcessMessages();
    const unsigned generation = FRemoteGeneration;
    const auto items = tvFoldersRemote.VisibleItems();
    PBRemote.Min = 0;
    PBRemote.Max = static_cast<double>(items.size()) - 1;
    for (size_t i = 0; i < items.size(); ++i) {
        if (FstopOperations || generation != FRemoteGeneration)
            break;
        auto *item = dynamic_cast<TTreeViewItemEx *>(items[i]);
        if (item && item->IsSelected()) {
            if (item->Tag == 2) {
                // A file no longer in the freshly read index is passed over and keeps its
                // selection.
                if (qnDSFilesTmp.FindById(item->pk_attachment())) {
                    item->SetIsSelected(false);
                    FDrive.deleteFile(item->pk_attachment());
                }
            } else if (item->Tag == 1) {
                // The root is a Tag 1 node too: with it selected, the template folder itself is
                // deleted.
                item->SetIsSelected(false);
                FDrive.deleteFolder(item->pk_folder());
            }
        }
        FHost.ProcessMessages();
        PBRemote.Value = static_cast<double>(i);
    }
}

} // namespace qn
