#include "workspace/uFrmProject.h"

#include "core/qnJSON.h"
#include "editors/uFrmBinFilePreview.h"
#include "editors/uFrmEditSingleFile.h"
#include "editors/uFrmImageEditor.h"
#include "platform/Exceptions.h"
#include "platform/files/FileIO.h"
#include "preview/PreviewSettings.h"
#include "preview/uDmHttpServer.h"
#include "preview/uFrmLocalServer.h"
#include "workspace/FileUtils.h"
#include "workspace/ProjectFiles.h"
#include "workspace/TemplateName.h"
#include "workspace/WorkspaceSettings.h"
#include "workspace/uDlgRemoteTemplates.h"
#include "workspace/uFrmFileTrnasfert2.h"
#include "workspace/uFrmProjectWizard.h"

#include <glib.h>

#include <algorithm>
#include <filesystem>
#include <future>
#include <system_error>

namespace fs = std::filesystem;

namespace qn {

namespace {

const char *const popDirectory = "popDirectory";
const char *const CustomTemplateRoot = "/@web/custom_template/";
const char *const popFile = "popFile";

std::string utf8Lower(const std::string &s) {
    gchar *l = g_utf8_strdown(s.c_str(), -1);
    std::string out(l);
    g_free(l);
    return out;
}

std::string utf8Upper(const std::string &s) {
    gchar *u = g_utf8_strup(s.c_str(), -1);
    std::string out(u);
    g_free(u);
    return out;
}

// The question about unsaved changes: the project's (when asked about) and the editor tabs' files.
std::string UnsavedChangesQuestion(const std::string *projectName, const std::vector<std::string> &fileNames) {
    std::vector<std::string> parts;
    if (projectName)
        parts.push_back(projectName->empty() ? "the project" : "project [" + *projectName + "]");
    if (!fileNames.empty()) {
        std::string files = fileNames.size() == 1 ? "file" : "files";
        for (size_t i = 0; i < fileNames.size(); ++i)
            files += (i == 0 ? " [" : ", [") + fileNames[i] + "]";
        parts.push_back(files);
    }
    std::string text = "Save the changes to ";
    for (size_t i = 0; i < parts.size(); ++i)
        text += (i == 0 ? "" : " and to ") + parts[i];
    const bool several = parts.size() > 1 || fileNames.size() > 1;
    return text + " before closing " + (several ? "them" : "it") + "?";
}

// Shows the wait panel, with the words of what is waited for, for the length of an operation,
// also when it fails.
class PanelWaitScope {
  public:
    PanelWaitScope(IProjectWindowHost &host, bool &visible, std::string &shown, const char *text)
        : FHost(host), FVisible(visible) {
        shown = text;
        set(true);
    }
    ~PanelWaitScope() { set(false); }

  private:
    void set(bool v) {
        FVisible = v;
        FHost.SetPanelWait(v);
    }
    IProjectWindowHost &FHost;
    bool &FVisible;
};

// A name typed for a new file or folder names one entry of the current folder and nothing else.
void checkEntryName(const std::string &name) {
    if (name.find('/') != std::string::npos || name.find("..") != std::string::npos || name == ".")
        throw Exception("Invalid name [" + name + "]");
}

} // namespace

TfrmProject::TfrmProject(IProjectWindowHost &host, IDialogs &dialogs, IProjectFiles &files, TWorkspaceModules &modules)
    : FHost(host), FDialogs(dialogs), FFiles(files), FModules(modules) {
    QnConn.SetReadTimeout(30000);
    QnConn.SetConnectionTimeout(3000);
    qnStore1.SetqnConnection(&QnConn);
    qnStore1.Sethttp_port(443);
    qnDriveCmd.SetqnConnection(&QnConn);
    auto welcome = std::make_unique<TTabItem>();
    welcome->Text = "Welcome";
    welcome->Tag = 1;
    FActiveTab = welcome.get();
    FTabs.push_back(std::move(welcome));
    TFileTvHelper::CurrentProjectLocalPath = [this] { return FprojectDetail.LocalPath; };
    WebDomainTableFactory = MakeWebDomainTable;
    WebTemplateSourceFactory = [](TQnConnection &conn) { return std::make_unique<TDriveWebTemplateSource>(conn); };
}

TfrmProject::~TfrmProject() { TFileTvHelper::CurrentProjectLocalPath = nullptr; }

std::string TfrmProject::CurrentRelativePath() const { return RemoveAll(FcurrentFolder, FprojectDetail.LocalPath); }

std::string TfrmProject::baseLanguageFolder() const {
    if (FprojectDetail.LocalPath.empty())
        throw Exception("Project path not found [" + FprojectDetail.LocalPath + "]");
    return IncludeTrailingPathDelimiter(IncludeTrailingPathDelimiter(FprojectDetail.LocalPath) +
                                        utf8Lower(FprojectDetail.BaseLanguage));
}

// ---- start-up and project lifecycle ------------------------------------------------------------

void TfrmProject::FormShow() {
    showAbout();
    for (int ms : {100, 200, 200, 200, 2000}) {
        FHost.ProcessMessages();
        FHost.Sleep(ms);
    }
    FHost.HideAbout();
    TfrmProjectWizard wizard(FDialogs, FFiles);
    if (!FprojectDetail.Name.empty())
        return;
    if (FHost.ShowWizardModal(wizard) == mrCancel) {
        FHost.Terminate();
        return;
    }
    SetprojectDetail(wizard.rcdProject);
}

void TfrmProject::showAbout() { FHost.ShowAbout(); }

void TfrmProject::SetprojectDetail(const TrcdProject &Value) {
    detachPublishWindow();
    if (QnConn.Connected())
        QnConn.Close();
    FprojectDetail = Value;
    SetLocalWebServerActive(false);
    if (FModules.dmHttpServer)
        FModules.dmHttpServer->IdHTTPSrv.SetActive(false);
    FprojectDetail.BaseLanguage = "it";
    lblLanguage = "Base Language: " + utf8Upper(FprojectDetail.BaseLanguage);
    lblProjectName = FprojectDetail.Name;
    if (FprojectDetail.TemplateName.empty())
        FprojectDetail.TemplateName = DeriveTemplateName(FprojectDetail.Name);
    edTemplateName = FprojectDetail.TemplateName;
    Caption = "Quenlox Web Builder [current project: " + FprojectDetail.Name + "]";
    removeStaleTempFiles();
    updateLocalPath();
    updateCurrentConnection();
    markSaved();
}

// Saves killed midway (the project file's, the site files') leave their temporary files behind;
// those of a save still running elsewhere are younger and stay. The project folder may be as big
// as a program's folder: it is walked beside the window, which goes on drawing. Opening another
// project stops the walk of the last one (the next opening of that project goes on with it).
void TfrmProject::removeStaleTempFiles() {
    std::promise<std::vector<std::string>> done;
    FStaleTempSweep = done.get_future().share();
    const std::string projectFileFolder =
        FprojectDetail.FileName.empty() ? std::string() : ExtractFilePath(FprojectDetail.FileName);
    auto sweep = [done = std::make_shared<std::promise<std::vector<std::string>>>(std::move(done)), projectFileFolder,
                  localPath = FprojectDetail.LocalPath](std::stop_token stop) {
        std::vector<std::string> removed;
        try {
            if (!projectFileFolder.empty())
                removed = RemoveStaleAtomicTempFiles(projectFileFolder, false, settings::StaleTempFileAge, stop);
            if (!localPath.empty())
                for (auto &path : RemoveStaleAtomicTempFiles(localPath, true, settings::StaleTempFileAge, stop))
                    removed.push_back(std::move(path));
            done->set_value(std::move(removed));
        } catch (...) {
            done->set_exception(std::current_exception());
        }
    };
    FStaleTempSweeper = StaleTempSweepStarter ? StaleTempSweepStarter(sweep) : std::jthread(sweep);
}

void TfrmProject::loadTree() {
    const auto &p = FprojectDetail;
    TFileTvHelper::LoadDircetory(p.LocalPath, p.BaseLanguage, tvFolders, popDirectory, popFile, p.LocalPath, nullptr,
                                 false);
}

void TfrmProject::updateLocalPath() {
    if (FprojectDetail.LocalPath.empty()) {
        tvFolders.Clear();
        return;
    }
    if (!DirectoryExists(FprojectDetail.LocalPath))
        return;
    auto folder = IncludeTrailingPathDelimiter(FprojectDetail.LocalPath) + utf8Lower(FprojectDetail.BaseLanguage);
    if (!DirectoryExists(folder) && !ForceDirectories(folder))
        FDialogs.MessageDlg("Error on creating base language sub folder", TMsgDlgType::mtError, {TMsgDlgBtn::mbOK});
    loadTree();
    PanelWaitVisible = false;
    FHost.SetPanelWait(false);
}

void TfrmProject::updateCurrentConnection() {
    cbQuenloxConnections.clear();
    for (const auto &c : FprojectDetail.Connections)
        cbQuenloxConnections.push_back(c.companyID + " - " + c.Name + "(" + std::to_string(c.Port) + ")");
    gbLocalServerEnabled = !FprojectDetail.Connections.empty();
    cbQuenloxConnectionsIndex = gbLocalServerEnabled ? 0 : -1;
    cbQuenloxConnectionsEnabled = false;
}

bool TfrmProject::ProjectModified() const {
    return TJSONPersistence::RecordToJSON(FprojectDetail) != TJSONPersistence::RecordToJSON(FSavedProject);
}

std::vector<TTabItem *> TfrmProject::unsavedTabs() const {
    std::vector<TTabItem *> out;
    for (const auto &tab : FTabs)
        if (tab->TagObject && tab->TagObject->HasUnsavedChanges())
            out.push_back(tab.get());
    return out;
}

// Changes that the files do not hold yet (typed in editor tabs, made to the project) are saved
// or dropped on the user's word, in one question; false when the user keeps everything open.
bool TfrmProject::settleUnsavedChanges(const std::vector<TTabItem *> &tabs, bool project) {
    if (tabs.empty() && !project)
        return true;
    std::vector<std::string> names;
    for (auto *tab : tabs)
        names.push_back(tab->Text);
    const auto answer =
        FDialogs.MessageDlg(UnsavedChangesQuestion(project ? &FprojectDetail.Name : nullptr, names),
                            TMsgDlgType::mtWarning, {TMsgDlgBtn::mbSave, TMsgDlgBtn::mbDiscard, TMsgDlgBtn::mbCancel});
    if (answer == mrYes) {
        for (auto *tab : tabs)
            tab->TagObject->SaveChanges();
        // Without a file name chosen for a project that has none, nothing closes.
        if (project && !saveProject(false))
            return false;
    }
    return answer == mrYes || answer == mrNo;
}

bool TfrmProject::FormCloseQuery() { return settleUnsavedChanges(unsavedTabs(), ProjectModified()); }

bool TfrmProject::closeProject() {
    // With unsaved changes, their question is the confirmation.
    const auto tabs = unsavedTabs();
    const bool project = ProjectModified();
    if (!tabs.empty() || project) {
        if (!settleUnsavedChanges(tabs, project))
            return false;
    } else if (FDialogs.MessageDlg("Do you really want to close current project?", TMsgDlgType::mtConfirmation,
                                   {TMsgDlgBtn::mbOK, TMsgDlgBtn::mbCancel}) != mrOk) {
        return false;
    }
    tvFolders.Clear();
    CloseAllTabEditor();
    SetprojectDetail(TrcdProject{});
    return true;
}

void TfrmProject::newPrjWizard() {
    TfrmProjectWizard wizard(FDialogs, FFiles);
    wizard.btnNewProjectClick();
    if (FHost.ShowWizardModal(wizard) != mrCancel)
        SetprojectDetail(wizard.rcdProject);
}

void TfrmProject::sbNewProjectClick() {
    if (closeProject())
        newPrjWizard();
}

void TfrmProject::sbOpenProjectClick() {
    if (!closeProject())
        return;
    TfrmProjectWizard wizard(FDialogs, FFiles);
    SetprojectDetail(wizard.openProject());
}

bool TfrmProject::saveProject(bool askFileName) {
    // A project without a file (the empty one) is saved where the user says, as Save As does.
    if (!askFileName && !FprojectDetail.FileName.empty()) {
        FFiles.Write(FprojectDetail, FprojectDetail.FileName);
        markSaved();
        return true;
    }
    auto chosen = FDialogs.SaveFile("Save project as", "*.qnprj|*.qnprj", FprojectDetail.FileName);
    if (!chosen)
        return false;
    TrcdProject copy = FprojectDetail;
    copy.FileName = *chosen;
    if (ExtractFileExt(copy.FileName).empty())
        copy.FileName += ".qnprj";
    copy.Name = RemoveAll(ExtractFileName(copy.FileName), ExtractFileExt(copy.FileName));
    FFiles.Write(copy, copy.FileName);
    SetprojectDetail(copy);
    return true;
}

// ---- local files -------------------------------------------------------------------------------

bool TfrmProject::nodeAllowed(TTreeViewItem *node) {
    if (node->Enabled)
        return true;
    FDialogs.MessageDlg("Permission denied", TMsgDlgType::mtError, {TMsgDlgBtn::mbOK});
    return false;
}

void TfrmProject::tvFoldersChange() {
    auto *sel = tvFolders.Selected();
    if (!sel)
        return;
    // The root and the folders beside the base-language folder are no place for file commands:
    // they act in the base-language folder instead.
    std::string folder = ExtractFilePath(sel->TagString);
    if (FprojectDetail.LocalPath.empty()) {
        FcurrentFolder = folder;
        return;
    }
    auto base = baseLanguageFolder();
    FcurrentFolder = folder.compare(0, base.size(), base) == 0 ? folder : base;
}

void TfrmProject::editSelectedFile() {
    auto *sel = tvFolders.Selected();
    if (!sel || !nodeAllowed(sel))
        return;
    if (sel->ImageIndex == 6) {
        openEditor(sel->TagString);
        return;
    }
    FHost.OpenFolder(sel->TagString.empty() ? baseLanguageFolder() : sel->TagString);
}

void TfrmProject::sbDeleteSelectedClick() {
    deleteSelectedFile();
    refreshCurrentFolder();
}

void TfrmProject::deleteSelectedFile() {
    auto *sel = tvFolders.Selected();
    if (!sel || !nodeAllowed(sel))
        return;
    std::error_code ec;
    if (sel->Tag == 2) {
        if (FDialogs.MessageDlg("Delete the selected file? [" + ExtractFileName(sel->TagString) + "]",
                                TMsgDlgType::mtConfirmation, {TMsgDlgBtn::mbYes, TMsgDlgBtn::mbNo}) == mrYes)
            fs::remove(sel->TagString, ec);
        return;
    }
    if (sel->Tag != 1)
        return;
    if (!sel->ParentItem() || sel->TagString.empty()) {
        // The root stands for the whole project folder.
        FDialogs.MessageDlg("Permission denied", TMsgDlgType::mtError, {TMsgDlgBtn::mbOK});
        return;
    }
    auto *parent = sel->ParentItem();
    if (FDialogs.MessageDlg("Delete the selected folder? [" + sel->Text + "]", TMsgDlgType::mtConfirmation,
                            {TMsgDlgBtn::mbYes, TMsgDlgBtn::mbNo}) != mrYes)
        return;
    // Without its trailing separator the name of a linked folder is the link, not the folder it
    // points to: deleting removes the link and leaves the target's files alone.
    auto folder = sel->TagString;
    while (folder.size() > 1 && folder.back() == PathDelim)
        folder.pop_back();
    if (sel->Count() > 0) {
        if (FDialogs.MessageDlg("Selected folder is not empty, erase all it's content [" + sel->Text + "]",
                                TMsgDlgType::mtWarning, {TMsgDlgBtn::mbYes, TMsgDlgBtn::mbNo}) != mrYes)
            return;
        fs::remove_all(folder, ec);
    } else {
        fs::remove(folder, ec);
    }
    // File commands act in the current folder: it must not stay on the folder just deleted.
    tvFolders.SetSelected(parent);
    tvFoldersChange();
}

void TfrmProject::refreshCurrentFolder() {
    auto *sel = tvFolders.Selected();
    TTreeViewItem *target = sel ? (sel->Tag == 1 ? sel : sel->ParentItem()) : nullptr;
    tvFolders.SetSelected(target);
    tvFolders.BeginUpdate();
    struct End {
        TTreeViewEx &tv;
        ~End() { tv.EndUpdate(); }
    } end{tvFolders};
    // The root has no folder of its own to list: reloading it is reloading the tree.
    if (target && target->ParentItem()) {
        target->DeleteChildren();
        const auto &local = FprojectDetail.LocalPath;
        TFileTvHelper::GetRecurseDir(local, popDirectory, popFile, target, nullptr, true);
        TFileTvHelper::GetFiles(local, popFile, target, true, nullptr);
    } else {
        tvFolders.Clear();
        loadTree();
        if (target)
            tvFolders.SetSelected(tvFolders.Count() ? tvFolders.Items(0) : nullptr);
    }
}

// The folder that New File and Add File write into; a message about it names it.
std::string TfrmProject::targetFolder() const {
    auto folder = FcurrentFolder.empty() ? baseLanguageFolder() : FcurrentFolder;
    if (!DirectoryExists(folder))
        throw Exception("Folder not found [" + folder + "]");
    return folder;
}

void TfrmProject::sbRefreshFolderClick() {
    if (!DirectoryExists(FprojectDetail.LocalPath))
        throw Exception("Project path not found [" + FprojectDetail.LocalPath + "]");
    loadTree();
}

void TfrmProject::sbAddFolderClick() {
    std::vector<std::string> values{""};
    if (!FDialogs.InputQuery(CurrentRelativePath(), {"New folder"}, values))
        return;
    checkEntryName(values[0]);
    auto folder = FcurrentFolder.empty() ? baseLanguageFolder() : FcurrentFolder;
    ForceDirectories(IncludeTrailingPathDelimiter(folder) + values[0]);
    refreshCurrentFolder();
}

std::string TfrmProject::NewFileContent() { return "\xEF\xBB\xBF<html><head></head><body>#10#13</body></html>\n"; }

void TfrmProject::createNewFile(const std::string &NewFileName) {
    std::vector<std::string> values{NewFileName};
    if (!FDialogs.InputQuery(CurrentRelativePath(), {"New file name"}, values))
        return;
    checkEntryName(values[0]);
    auto folder = targetFolder();
    auto path = PathCombine(folder, values[0]);
    std::error_code ec;
    if (fs::exists(fs::symlink_status(path, ec)))
        FDialogs.MessageDlg("File [" + path + "] already exist", TMsgDlgType::mtError, {TMsgDlgBtn::mbOK});
    else
        WriteFileAtomic(path, NewFileContent());
    openEditor(path);
}

void TfrmProject::sbNewFileClick() {
    createNewFile("newfile.html");
    refreshCurrentFolder();
}

void TfrmProject::miNewFileClick() { createNewFile("newfile.html"); }

void TfrmProject::miAddEFileClick() {
    if (!tvFolders.Selected())
        throw Exception("Please select a folder before");
    auto chosen = FDialogs.OpenFile("", "", "");
    if (!chosen)
        return;
    auto folder = targetFolder();
    auto target = IncludeTrailingPathDelimiter(folder) + ExtractFileName(*chosen);
    std::error_code ec;
    // A file of that name is the user's work: it is replaced only on the user's word.
    if (fs::exists(fs::symlink_status(target, ec))) {
        auto shown = RemoveAll(folder, FprojectDetail.LocalPath);
        while (!shown.empty() && shown.front() == PathDelim)
            shown.erase(0, 1);
        while (!shown.empty() && shown.back() == PathDelim)
            shown.pop_back();
        if (FDialogs.MessageDlg("Replace [" + ExtractFileName(target) + "] in [" + shown + "]?",
                                TMsgDlgType::mtConfirmation, {TMsgDlgBtn::mbReplace, TMsgDlgBtn::mbCancel}) != mrYes)
            return;
    }
    fs::copy_file(*chosen, target, fs::copy_options::overwrite_existing, ec);
    if (ec)
        throw Exception("Cannot copy file \"" + *chosen + "\" to \"" + target + "\". " + ec.message());
    refreshCurrentFolder();
    openEditor(target);
}

void TfrmProject::includeSelectedFile() {
    auto *sel = tvFolders.Selected();
    if (!sel || !nodeAllowed(sel))
        return;
    if (sel->ImageIndex != 6 || !FActiveTab)
        return;
    if (FActiveTab->ImageIndex != 11)
        throw Exception("include not permitted");
    // Pages are served from the base-language folder, so a file there is addressed from the site
    // root: its project-relative name loses the base-language folder once, at the front.
    auto rel = TFilePathUtils::local_filename2local_RelativeFileName(FprojectDetail.LocalPath, sel->TagString);
    auto langPrefix = "/" + FprojectDetail.BaseLanguage;
    if (rel.compare(0, langPrefix.size() + 1, langPrefix + "/") == 0)
        rel.erase(0, langPrefix.size());
    auto ext = LowerExtNoDot(sel->TagString);
    std::string snippet;
    if (ext == "jpg" || ext == "jpeg" || ext == "png" || ext == "gif" || ext == "bmp" || ext == "svg") {
        snippet = "<img src=\"" + rel + "\" >";
    } else if (ext == "html" || ext == "htm" || ext == "txt") {
        std::vector<std::string> values{ExtractFileName(sel->TagString), ""};
        if (!FDialogs.InputQuery("Include file", {"file name", "params"}, values))
            return;
        snippet = values[1].empty() ? "[[#include=" + rel + "#]]" : "[[#include=" + rel + "?" + values[1] + "#]]";
    } else {
        return;
    }
    FHost.SetClipboardText(snippet);
    if (auto *editor = dynamic_cast<TfrmEditSingleFile *>(FActiveTab->TagObject.get()))
        editor->PasteSnippet(snippet);
}

// ---- editor tabs -------------------------------------------------------------------------------

TEditorKind TfrmProject::EditorKindFor(const std::string &fileName) {
    static const char *const text[] = {"html", "htm", "php",  "js",  "txt",        "pas",
                                       "css",  "xml", "json", "svg", "webmanifest"};
    static const char *const image[] = {"png", "jpeg", "bmp", "jpg", "ico"};
    auto ext = LowerExtNoDot(fileName);
    for (auto *e : text)
        if (ext == e)
            return TEditorKind::Text;
    for (auto *e : image)
        if (ext == e)
            return TEditorKind::Image;
    return TEditorKind::Preview;
}

void TfrmProject::openEditor(const std::string &AFileName) {
    if (!FileExists(AFileName))
        return;
    PanelWaitScope wait(FHost, PanelWaitVisible, PanelWaitText, FileWaitText);
    for (auto &tab : FTabs) {
        if (tab->TagString == AFileName) {
            FActiveTab = tab.get();
            FHost.ActivateTab(*tab);
            return;
        }
    }
    auto owned = std::make_unique<TTabItem>();
    auto &tab = *owned;
    tab.Text = ExtractFileName(AFileName);
    tab.TagString = AFileName;
    tab.Kind = EditorKindFor(AFileName);
    switch (tab.Kind) {
    case TEditorKind::Text:
        tab.ImageIndex = 11;
        tab.TagObject = std::make_unique<TfrmEditSingleFile>();
        break;
    case TEditorKind::Image:
        tab.ImageIndex = 50;
        tab.TagObject = std::make_unique<TfrmImageEditor>();
        break;
    default:
        tab.ImageIndex = 0;
        tab.TagObject = std::make_unique<TFrmBinFilePreview>();
        break;
    }
    tab.TagObject->Host = this;
    FTabs.push_back(std::move(owned));
    FHost.EmbedEditor(tab);
    tab.TagObject->SetFileName(AFileName);
    if (auto *editor = dynamic_cast<TfrmEditSingleFile *>(tab.TagObject.get())) {
        auto base = PathCombine(FprojectDetail.LocalPath, FprojectDetail.BaseLanguage);
        editor->RelativeFileName = TFilePathUtils::local_filename2local_RelativeFileName(base, AFileName);
    }
    FActiveTab = &tab;
    FHost.ActivateTab(tab);
}

void TfrmProject::CloseSingleTabEditor(TTabItem *Sender) {
    auto it = std::find_if(FTabs.begin(), FTabs.end(), [&](const auto &t) { return t.get() == Sender; });
    if (it == FTabs.end())
        return;
    FHost.ReleaseEditor(**it);
    if (FActiveTab == Sender)
        FActiveTab = nullptr;
    FTabs.erase(it);
}

void TfrmProject::TabItem1DblClick(TTabItem *Sender) {
    if (!Sender)
        return;
    if (Sender->TagObject && Sender->TagObject->HasUnsavedChanges() && !settleUnsavedChanges({Sender}, false))
        return;
    PanelWaitScope wait(FHost, PanelWaitVisible, PanelWaitText, FileWaitText);
    FHost.ProcessMessages();
    CloseSingleTabEditor(Sender);
    if (!FTabs.empty()) {
        FActiveTab = FTabs.front().get();
        FHost.ActivateTab(*FActiveTab);
    }
}

void TfrmProject::CloseAllTabEditor() {
    PanelWaitScope wait(FHost, PanelWaitVisible, PanelWaitText, FileWaitText);
    FHost.ProcessMessages();
    for (size_t i = FTabs.size(); i-- > 0;)
        if (FTabs[i]->Tag != 1)
            CloseSingleTabEditor(FTabs[i].get());
    for (auto &tab : FTabs)
        if (tab->Kind == TEditorKind::Welcome) {
            FActiveTab = tab.get();
            FHost.ActivateTab(*tab);
        }
}

// ---- connection and live preview --------------------------------------------------------------

void TfrmProject::ensureTemplateFolder() {
    // Without a name there is no folder to make: the custom-template root holds every template
    // of the account. The name is asked for before anything is published.
    if (FprojectDetail.TemplateName.empty())
        return;
    CheckTemplateName(FprojectDetail.TemplateName);
    runBusy([this] { qnDriveCmd.folderExists(CustomTemplateRoot + FprojectDetail.TemplateName, true); });
}

void TfrmProject::runBusy(const std::function<void()> &work, const char *waitText) {
    PanelWaitScope wait(FHost, PanelWaitVisible, PanelWaitText, waitText);
    FHost.RunBusy(work);
}

bool TfrmProject::ensureTemplateName() { return !FprojectDetail.TemplateName.empty() || askTemplateName(); }

void TfrmProject::spDefineConnectionClick() {
    TCredential credential;
    credential.baseTemplateFolder = FprojectDetail.LocalPath;
    TfrmLocalServer frmLocalServer(FModules.dmHttpServer);
    if (!FprojectDetail.Connections.empty())
        credential = FprojectDetail.Connections.front();
    frmLocalServer.SetSettings(credential);
    if (FHost.ShowLocalServerModal(frmLocalServer) != mrOk) {
        followPreviewServer();
        return;
    }
    SetLocalWebServerActive(false);
    // The off branch runs in any case, also when the switch was already off.
    swLocalWebServerActiveSwitch();
    FHost.ProcessMessages();
    const TCredential &edited = frmLocalServer.FSettings;
    FprojectDetail.Connections = {edited};
    updateCurrentConnection();
    // The folder as edited becomes the project's folder; an emptied folder keeps the project's own.
    if (!edited.baseTemplateFolder.empty() && edited.baseTemplateFolder != FprojectDetail.LocalPath) {
        FprojectDetail.LocalPath = edited.baseTemplateFolder;
        updateLocalPath();
    }
    saveProject(false);
}

void TfrmProject::followPreviewServer() {
    // The credential window's own switch starts and stops the same server behind this switch's back.
    const bool serving = FModules.dmHttpServer && FModules.dmHttpServer->IdHTTPSrv.Active();
    if (serving == swLocalWebServerActive)
        return;
    if (!serving) {
        // Its off branch ends publishing and the login along with the server.
        SetLocalWebServerActive(false);
        return;
    }
    // Started there without a login of this window's: shown on so that it can be stopped here,
    // publishing stays off as after a failed login.
    swLocalWebServerActive = true;
}

void TfrmProject::SetLocalWebServerActive(bool on) {
    if (swLocalWebServerActive == on)
        return;
    swLocalWebServerActive = on;
    swLocalWebServerActiveSwitch();
}

void TfrmProject::swLocalWebServerActiveSwitch() {
    // A port the server cannot listen on refuses the switch: it goes back off and the off branch
    // runs. A project file without a port reads port 0.
    if (swLocalWebServerActive) {
        if (FprojectDetail.Connections.empty())
            throw Exception("No Quenlox Conn. Defined");
        const auto port = FprojectDetail.Connections.front().Port;
        if (!IsValidPreviewPort(port)) {
            swLocalWebServerActive = false;
            FDialogs.MessageDlg(InvalidPreviewPortMessage(port), TMsgDlgType::mtError, {TMsgDlgBtn::mbOK});
        }
    }
    TConnectionParam params;
    detachPublishWindow();
    if (QnConn.Connected())
        QnConn.Disconnect();
    if (!FModules.dmHttpServer)
        FModules.dmHttpServer = std::make_unique<TdmHttpServer>();
    auto &server = *FModules.dmHttpServer;
    if (swLocalWebServerActive) {
        const auto &conn = FprojectDetail.Connections.front();
        params.ServerAddress = conn.CONNECTION_URL;
        params.companyId = conn.companyID;
        params.userName = conn.userName;
        params.password = conn.password;
        params.connectionTimeOut = 10000;
        params.readTimeOut = 20000;
        QnConn.applyConnParams(params);
        try {
            runBusy([this] { QnConn.Connect(); }, LoginWaitText);
        } catch (const std::exception &e) {
            FDialogs.MessageDlg(std::string("Quenlox connection failed:") + e.what(), TMsgDlgType::mtError,
                                {TMsgDlgBtn::mbOK});
        }
        // The settings are replaced only while the server is stopped.
        server.IdHTTPSrv.SetActive(false);
        server.SetSettings(conn);
        try {
            server.ActivateWebServer(settings::PreviewBindAddress);
        } catch (...) {
            // The switch shows whether the preview serves: without a server it goes back off,
            // and its off branch runs, before the failure is reported.
            swLocalWebServerActive = false;
            swLocalWebServerActiveSwitch();
            throw;
        }
    } else {
        server.IdHTTPSrv.SetActive(false);
    }
    // Its first activation reads the account's web alias.
    runBusy([this] { qnStore1.Setactive(true); });
    std::string webTemplate;
    if (swLocalWebServerActive)
        runBusy([&] { webTemplate = qnStore1.getWebTemplate(); });
    gbTemplateName = swLocalWebServerActive ? "Template Name (" + webTemplate + ")" : "Template Name";
    FPublishEnabled = QnConn.Connected() && swLocalWebServerActive;
    if (FPublishEnabled)
        ensureTemplateFolder();
}

void TfrmProject::btnChangeTemplateNameClick() { askTemplateName(); }

bool TfrmProject::askTemplateName() {
    std::vector<std::string> values{FprojectDetail.TemplateName};
    if (!FDialogs.InputQuery("Change Template Name", {"New template name"}, values))
        return false;
    const auto &name = values[0];
    for (const char *reserved : {"template2", "template_risto", "template_risto_smart"})
        if (name == reserved)
            throw Exception("[" + name +
                            "] is an Quenlox System template Name, you can not use this template name with Quenlox "
                            "Custom Template");
    CheckTemplateName(name);
    FprojectDetail.TemplateName = name;
    edTemplateName = name;
    if (swLocalWebServerActive)
        ensureTemplateFolder();
    return true;
}

void TfrmProject::edTemplateNameExit() {
    CheckTemplateName(edTemplateName);
    FprojectDetail.TemplateName = edTemplateName;
}

void TfrmProject::btnDomainsClick() {
    if (FprojectDetail.Connections.empty())
        throw Exception("No Quenlox Conn. Defined");
    const auto &conn = FprojectDetail.Connections.front();
    auto domains = WebDomainTableFactory(QnConn);
    auto templates = WebTemplateSourceFactory(QnConn);
    TDlgWebDomains dialog(FDialogs, QnConn, qnStore1, *domains, *templates);
    dialog.Caption = conn.Name + " id:" + conn.companyID;
    runBusy([&] { dialog.refreshDomainList(); });
    FHost.ShowWebDomainsModal(dialog);
}

void TfrmProject::sbPubblicaClick() {
    auto *sel = tvFolders.Selected();
    if (!sel)
        return;
    if (sel->Tag == 1)
        throw Exception("FastDeploy of a folder is not implemented yet");
    if (sel->Tag != 2)
        return;
    if (FDialogs.MessageDlg("Do you really want to publish [" + sel->Text + "] file?", TMsgDlgType::mtConfirmation,
                            {TMsgDlgBtn::mbOK, TMsgDlgBtn::mbCancel}) != mrOk)
        return;
    if (!ensureTemplateName())
        return;
    CheckTemplateName(edTemplateName);
    auto folder = TFilePathUtils::local_filename2remote_path(FprojectDetail.LocalPath, edTemplateName, sel->TagString);
    std::int64_t id = 0;
    runBusy([&] { id = qnDriveCmd.uploadFile(sel->TagString, sel->Text, -1, "", folder, ""); });
    if (id <= 0)
        throw Exception("Error on uploading file");
    std::string answer;
    runBusy([&] { answer = qnDriveCmd.buildcustomweb(-1, id); });
    FDialogs.ShowMessage(answer);
}

// The publish window works with the project's paths over the connection: when either goes, the
// window goes too, and a transfer it runs stops at its next item.
void TfrmProject::detachPublishWindow() {
    if (FfrmFileTrnasfert2)
        FfrmFileTrnasfert2->Detach();
}

void TfrmProject::btnPubblicaModificheClick() {
    if (!FPublishEnabled || !ensureTemplateName())
        return;
    CheckTemplateName(FprojectDetail.TemplateName);
    if (!FfrmFileTrnasfert2) {
        FfrmFileTrnasfert2 = &FHost.CreatePublishWindow(*this);
        FfrmFileTrnasfert2->onCloseProc = [this] { sbRefreshFolderClick(); };
    }
    FfrmFileTrnasfert2->ShowForProject(FprojectDetail.TemplateName);
}

} // namespace qn
