#pragma once
// The main project window: the current project, its local file tree, the editor tabs and the
// window's commands. The view mirrors the state held here and forwards its controls' events.

#include "cloud/qnConnection.h"
#include "cloud/uQnDriveCommands.h"
#include "cloud/uqnStore.h"
#include "core/uCommonTypes.h"
#include "editors/EditorControls.h"
#include "editors/EditorForm.h"
#include "platform/Dialogs.h"
#include "preview/uDmHttpServer.h"
#include "workspace/uDlgWebDomains.h"
#include "workspace/uFileTreeView.h"

#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace qn {

class IProjectFiles;
class TfrmLocalServer;
class TfrmFileTrnasfert2;
class TfrmProject;
class TfrmProjectWizard;

enum class TEditorKind { Welcome, Text, Image, Preview };

// A tab of the editor tab control.
struct TTabItem {
    std::string Text;
    // The full path of the file shown; identifies the tab.
    std::string TagString;
    int ImageIndex = 0;
    int Tag = 0;
    TEditorKind Kind = TEditorKind::Welcome;
    // The editor window whose controls the tab shows.
    std::unique_ptr<TEditorForm> TagObject;
};

// What the window's logic asks of its view and of the running application.
class IProjectWindowHost {
  public:
    virtual ~IProjectWindowHost() = default;
    // The About window, created on first use: on top, centred on the screen, modeless.
    virtual void ShowAbout() = 0;
    virtual void HideAbout() = 0;
    virtual void ProcessMessages() = 0;
    virtual void Sleep(int milliseconds) = 0;
    virtual TModalResult ShowWizardModal(TfrmProjectWizard &wizard) = 0;
    // Closes the main window and ends the application.
    virtual void Terminate() = 0;
    // Shows the tab's editor in a new page; for the text editor and the preview it also makes the
    // web view that the window owns and hands it to the editor.
    virtual void EmbedEditor(TTabItem &tab) = 0;
    // Releases the page with its controls and the web view made for it.
    virtual void ReleaseEditor(TTabItem &tab) = 0;
    virtual void ActivateTab(TTabItem &tab) = 0;
    // Shows or hides the wait panel; shown, it says the window's PanelWaitText and covers the
    // whole window below the menu, the left pane included.
    virtual void SetPanelWait(bool visible) = 0;
    // Runs slow work while the window shows a busy cursor and keeps being redrawn; the work's
    // failure is raised here.
    virtual void RunBusy(const std::function<void()> &work) = 0;
    // False when the platform offers no clipboard.
    virtual bool SetClipboardText(const std::string &text) = 0;
    // Opens a folder in the desktop's file manager, without a shell.
    virtual void OpenFolder(const std::string &path) = 0;
    // The credential window, modally; returns its modal result.
    virtual TModalResult ShowLocalServerModal(TfrmLocalServer &form) = 0;
    // The web-domains dialog, modally.
    virtual TModalResult ShowWebDomainsModal(TDlgWebDomains &dialog) = 0;
    // Makes the publish window, bound to the owner's connection; the host keeps it for the run.
    virtual TfrmFileTrnasfert2 &CreatePublishWindow(TfrmProject &owner) = 0;
};

// The long-lived modules the application creates once; the window reaches them through here.
struct TWorkspaceModules {
    std::unique_ptr<TdmHttpServer> dmHttpServer;
};

class TfrmProject : public IEditorHost {
  public:
    TfrmProject(IProjectWindowHost &host, IDialogs &dialogs, IProjectFiles &files, TWorkspaceModules &modules);
    ~TfrmProject() override;
    TfrmProject(const TfrmProject &) = delete;
    TfrmProject &operator=(const TfrmProject &) = delete;

    // ---- state read by other windows
    const TrcdProject &projectDetail() const { return FprojectDetail; }
    void SetprojectDetail(const TrcdProject &Value);
    const std::string &currentFolder() const { return FcurrentFolder; }
    void SetcurrentFolder(const std::string &Value) { FcurrentFolder = Value; }
    std::string CurrentRelativePath() const;
    // The workspace's one cloud connection, to which other windows bind their components.
    TQnConnection QnConn;
    TqnStore qnStore1;
    TqnDriveCommands qnDriveCmd;
    // btnPubblicaModifiche, btnDomains and sbPubblica share this enabled state.
    bool PublishEnabled() const override { return FPublishEnabled; }
    // ---- what the editors ask of the window
    std::string EditorCurrentFolder() const override { return FcurrentFolder; }
    unsigned PreviewPort() const override {
        return FprojectDetail.Connections.empty() ? 0 : FprojectDetail.Connections.front().Port;
    }
    IDialogs &EditorDialogs() override { return FDialogs; }
    TQnConnection *EditorConnection() override { return &QnConn; }

    // ---- what the window shows
    std::string Caption = "Quenlox Web Builder Project";
    std::string lblProjectName = "-";
    std::string lblLanguage = "Base Language: -";
    std::vector<std::string> cbQuenloxConnections{"No Quenlox Conn. Defined"};
    int cbQuenloxConnectionsIndex = -1;
    bool cbQuenloxConnectionsEnabled = true;
    bool gbLocalServerEnabled = false;
    bool swLocalWebServerActive = false;
    std::string gbTemplateName = "Template Name";
    std::string edTemplateName;
    bool PanelWaitVisible = false;
    // What the wait panel says: what the window waits for.
    std::string PanelWaitText = FileWaitText;
    static constexpr const char *FileWaitText = "Wait until file is closed";
    static constexpr const char *LoginWaitText = "Wait until the login to Quenlox ends";
    static constexpr const char *CloudWaitText = "Wait until Quenlox answers";
    TTreeViewEx tvFolders;
    const std::vector<std::unique_ptr<TTabItem>> &tabs() const { return FTabs; }
    TTabItem *ActiveTab() const { return FActiveTab; }

    // ---- project lifecycle
    void FormShow();
    bool closeProject();
    // Whether the project differs from what its file holds, as far as Save writes it.
    bool ProjectModified() const;
    // Asked as the window closes: false keeps the window.
    bool FormCloseQuery();
    // Asks for the file name when told to or when the project has none; false when the user
    // cancels that choice.
    bool saveProject(bool askFileName);
    void newPrjWizard();
    void updateLocalPath();
    void updateCurrentConnection();
    void showAbout();
    void sbNewProjectClick();
    void sbOpenProjectClick();
    void sbSaveProjectClick() { saveProject(false); }
    void sbSaveAsClick() { saveProject(true); }
    void miHelpClick() { showAbout(); }

    // ---- local files and tabs
    void tvFoldersChange();
    void tvFoldersDblClick() { editSelectedFile(); }
    void sbEditSelectedClick() { editSelectedFile(); }
    void sbDeleteSelectedClick();
    void sbRefreshFolderClick() override;
    void sbAddFolderClick();
    void sbNewFileClick();
    void miNewFileClick();
    void miAddEFileClick();
    void sbIncludeFileClick() { includeSelectedFile(); }
    void editSelectedFile();
    void deleteSelectedFile();
    void refreshCurrentFolder();
    void includeSelectedFile();
    void createNewFile(const std::string &NewFileName);
    void openEditor(const std::string &AFileName) override;
    void CloseSingleTabEditor(TTabItem *Sender);
    void CloseAllTabEditor();
    void TabItem1DblClick(TTabItem *Sender);
    // The user switched tabs.
    void tbFilesChange(TTabItem *tab) { FActiveTab = tab; }

    // ---- connection and live preview
    void spDefineConnectionClick();
    void swLocalWebServerActiveSwitch();
    void SetLocalWebServerActive(bool on);
    void btnChangeTemplateNameClick();
    void edTemplateNameExit();
    void btnDomainsClick();
    void sbPubblicaClick();
    void btnPubblicaModificheClick();
    // The publish window, made on the first "Publish Changes" and kept; null before.
    TfrmFileTrnasfert2 *frmFileTrnasfert2() const { return FfrmFileTrnasfert2; }
    // The removal of old temporary files of saves that the last opened project started: it runs
    // beside the window and gives the files it removed.
    std::shared_future<std::vector<std::string>> staleTempSweep() const { return FStaleTempSweep; }
    // Starts that removal on a thread of its own (std::jthread when empty); a test may hold it.
    std::function<std::jthread(std::function<void(std::stop_token)>)> StaleTempSweepStarter;

    // The account's "web_domains" rows for the web-domains dialog, over the window's connection.
    std::function<std::unique_ptr<IWebDomainTable>(TQnConnection &)> WebDomainTableFactory;
    // The account's custom templates for the remote-templates dialog, over the window's connection.
    std::function<std::unique_ptr<IWebTemplateSource>(TQnConnection &)> WebTemplateSourceFactory;

    // The editor chosen for a file by its extension.
    static TEditorKind EditorKindFor(const std::string &fileName);
    // The bytes of a file made by the New File command.
    static std::string NewFileContent();

  private:
    void loadTree();
    void removeStaleTempFiles();
    bool nodeAllowed(TTreeViewItem *node);
    std::string baseLanguageFolder() const;
    std::string targetFolder() const;
    void ensureTemplateFolder();
    // A cloud call from the window: it runs as the host's busy work, under the wait panel.
    void runBusy(const std::function<void()> &work, const char *waitText = CloudWaitText);
    // The template-name question of "Change Template Name"; false when the user cancels it.
    bool askTemplateName();
    // A project without a template name is asked for one; false when the user gives none.
    bool ensureTemplateName();
    // The switch shows whether the preview server runs, once the credential window has closed.
    void followPreviewServer();
    void detachPublishWindow();
    std::vector<TTabItem *> unsavedTabs() const;
    bool settleUnsavedChanges(const std::vector<TTabItem *> &tabs, bool project);
    void markSaved() { FSavedProject = FprojectDetail; }

    IProjectWindowHost &FHost;
    IDialogs &FDialogs;
    IProjectFiles &FFiles;
    TWorkspaceModules &FModules;
    TrcdProject FprojectDetail;
    // The project as last applied or written: what closing without saving falls back to.
    TrcdProject FSavedProject;
    std::string FcurrentFolder;
    bool FPublishEnabled = false;
    std::vector<std::unique_ptr<TTabItem>> FTabs;
    TTabItem *FActiveTab = nullptr;
    TfrmFileTrnasfert2 *FfrmFileTrnasfert2 = nullptr;
    std::shared_future<std::vector<std::string>> FStaleTempSweep;
    // Last, so that it stops and ends before anything else of the window goes.
    std::jthread FStaleTempSweeper;
};

} // namespace qn
