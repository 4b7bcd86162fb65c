#pragma once
// The publish window: the project's local tree beside the cloud template tree, the choice of
// the cloud template, and the transfers between them (push, pull, remote delete) compared by
// SHA-256. Everything runs on the UI thread; the transfers hand control to pending events
// between items so that the window stays responsive and can be stopped. The view mirrors the
// state held here and forwards its controls' events.

#include "platform/Dialogs.h"
#include "workspace/CloudLists.h"
#include "workspace/PublishCloud.h"
#include "workspace/uFileTreeView.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qn {

// What the window's logic asks of its view.
class IPublishWindowHost {
  public:
    virtual ~IPublishWindowHost() = default;
    // Handles pending events and brings the view up to date with the window object.
    virtual void ProcessMessages() = 0;
    // A task dialog: the instruction, radio buttons (id, caption), OK and Cancel. `radio` comes
    // in with the preselected id and goes out with the chosen one.
    virtual TModalResult TaskDialog(const std::string &instruction,
                                    const std::vector<std::pair<int, std::string>> &radios, int &radio) = 0;
    virtual void ShowWindow() = 0;
    virtual void HideWindow() = 0;
};

struct TProgressBar {
    double Min = 0;
    double Max = 100;
    double Value = 0;
};

class TfrmFileTrnasfert2 {
  public:
    // Font colours of local file nodes set by a push (ARGB).
    static constexpr std::uint32_t clGreen = 0xFF008000;
    static constexpr std::uint32_t clCoral = 0xFFFF7F50;
    static constexpr int MaxRecords = TCloudFileIndex::MaxRecords;

    TfrmFileTrnasfert2(IPublishWindowHost &host, IDialogs &dialogs, IPublishDrive &drive, ICloudFiles &files,
                       ICloudFolders &folders, std::function<std::string()> projectLocalPath);
    ~TfrmFileTrnasfert2();
    TfrmFileTrnasfert2(const TfrmFileTrnasfert2 &) = delete;
    TfrmFileTrnasfert2 &operator=(const TfrmFileTrnasfert2 &) = delete;

    // ---- window state
    const std::string &templateName() const { return FtemplateName; }
    void SettemplateName(const std::string &Value);
    std::int64_t pk_folder_custom_template_name() const { return Fpk_folder_custom_template_name; }
    void Setpk_folder_custom_template_name(std::int64_t Value);
    bool stopOperations() const { return FstopOperations; }
    void SetstopOperations(bool Value) { FstopOperations = Value; }
    // The id of the folder "/@web/custom_template"; stored only.
    std::int64_t pk_folder_custom_template = 0;
    // Called when the window closes; the main window reloads its local tree with it.
    std::function<void()> onCloseProc;

    // ---- what the window shows
    std::string Caption = "frmFileTransfert";
    TTreeViewEx tvFolders;
    TTreeViewEx tvFoldersRemote;
    std::vector<std::string> cbWebTemplates;
    int cbWebTemplatesIndex = -1;
    // Shown after the templates when the cloud cut the list; empty when the list is complete.
    std::string cbWebTemplatesNote;
    // The most templates listed.
    int TemplateListLimit = CloudListLimit;
    std::string lblLastUpd = "LastUpdPkId";
    std::string lblLastDload = "LastDloadPkId";
    TProgressBar PB;
    TProgressBar PBRemote;
    bool pnlOperationProgressVisible = true;
    bool pnlRemoteOperationsVisible = true;
    bool AniPushEnabled = false;
    bool pnlRemoteTemplateEnabled = true;
    bool tlBarLocalFilesEnabled = true;
    bool gbRemoteFolderEnabled = true;
    bool sbUploadFilesEnabled = true;
    bool btnStopOperationsEnabled() const { return !FstopOperations; }
    // A push, pull or delete is running: the other transfer commands wait for its end.
    bool TransferRunning() const { return FTransferRunning; }

    // The last revision of every file below the template folder.
    TCloudFileIndex qnDSFilesTmp;

    // ---- window operations
    void FormCreate();
    // Stops a running transfer at its next item and lets the main window reload its tree;
    // the close is always allowed (the view hides the window).
    bool FormCloseQuery();
    void applyTemplateName();
    void refreshTemplatesList(const std::string &currentTeamplate);
    // No sender: rebuilds the cloud tree from the template folder; a cloud folder node: loads
    // its children once.
    void refreshRemoteFolders(TTreeViewItem *sender);
    void updateLocalFiles(bool FullyRecoursive);
    // The main window's "Publish Changes": template, local tree, show.
    void ShowForProject(const std::string &projectTemplateName);
    // The main window applied another project or closed the connection: the window is hidden,
    // a running transfer stops at its next item and nothing follows it up.
    void Detach();
    bool Detached() const { return FDetached; }

    // ---- handlers
    void btnSetTemplateClick();
    void btnRefreshRemoteFoldersClick() { refreshRemoteFolders(nullptr); }
    void sbRefreshClick() { updateLocalFiles(false); }
    void btnStopOperationsClick() { SetstopOperations(true); }
    void btnBuildWebClick();
    void sbUploadFilesClick();
    void sbPullFromRemoteClick();
    void sbDeleteClick();
    // The second line of the delete question: the cloud folder that holds the selection and how
    // many files the delete removes from the cloud.
    std::string DeleteScope();

    // ---- transfers
    std::int64_t commitFile(TTreeViewItem *itm);
    void pushAll(bool onlySelected);
    void PullFromRemote(bool onlySelected);
    // Downloads the file of `row` into `localFileName` unless the local copy has its digest.
    void dloadSingleFile(const std::string &localFileName, const TCloudFileRow &row);
    void DeleteRemoteFileFolder();
    // The local name a pulled row is written to; none for a name outside the template folder,
    // one that would climb out of the project folder, a project file (".qnprj") or a name
    // that cannot be a local file name (a zero byte).
    std::optional<std::string> PullLocalFileName(const TCloudFileRow &row) const;
    // Cloud names the last pull refused.
    const std::vector<std::string> &SkippedNames() const { return FSkipped; }
    // Cloud names the last pull wrote without being able to check them: no digest, no size and
    // an answer whose length was not declared.
    const std::vector<std::string> &UnverifiedNames() const { return FUnverified; }
    // Cloud names the last pull did not download because the cloud lists them larger than the
    // free space of the project's file system.
    const std::vector<std::string> &TooLargeNames() const { return FTooLarge; }
    // The bytes free for the user on the file system of a folder; none when it cannot be told.
    // The file system's own answer unless a test sets another.
    std::function<std::optional<std::uint64_t>(const std::string &folder)> FreeSpace;

  private:
    class TransferScope;
    std::string cloudPrefix() const;
    void decorate(TTreeViewItemEx *&node);
    void pullRow(const TCloudFileRow &row);
    // While a file of a transfer moves: pending events run, and Stop ends the file's request.
    void transferTick(bool &abort);
    // Runs one item of a transfer; false when Stop ended it, its error dropped with it.
    bool transferItem(const std::function<void()> &item);
    void deleteSelectedItems();

    IPublishWindowHost &FHost;
    IDialogs &FDialogs;
    IPublishDrive &FDrive;
    ICloudFolders &FFolders;
    ICloudFiles &FFiles;
    std::function<std::string()> FProjectLocalPath;
    std::string FtemplateName;
    std::int64_t Fpk_folder_custom_template_name = 0;
    bool FstopOperations = false;
    bool FTransferRunning = false;
    bool FDetached = false;
    // A selected push hashes each file again before comparing it.
    bool FRehashOnCommit = false;
    // Bumped whenever a tree is rebuilt: a walk that handed control to pending events checks
    // it before touching its nodes again.
    unsigned FLocalGeneration = 0;
    unsigned FRemoteGeneration = 0;
    std::vector<std::string> FSkipped;
    std::vector<std::string> FUnverified;
    std::vector<std::string> FTooLarge;
};

} // namespace qn
