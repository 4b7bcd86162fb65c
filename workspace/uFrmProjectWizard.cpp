#include "workspace/uFrmProjectWizard.h"

#include "core/qnProjectFile.h"
#include "platform/Exceptions.h"
#include "workspace/FileUtils.h"
#include "workspace/ProjectFiles.h"

namespace qn {

namespace {

// Said once, on opening: the connections are usable again once their passwords are entered.
void tellPasswordsToEnterAgain(IDialogs &dialogs, const TrcdProject &project) {
    std::string list;
    for (std::size_t i = 0; i < project.Connections.size(); ++i) {
        const bool password = PasswordKeptSealed(project, i, false);
        const bool database = PasswordKeptSealed(project, i, true);
        if (!password && !database)
            continue;
        const TCredential &c = project.Connections[i];
        list += "\n" + c.companyID + " - " + c.Name + ":";
        if (password)
            list += " password";
        if (database)
            list += std::string(password ? "," : "") + " database password";
    }
    if (list.empty())
        return;
    dialogs.MessageDlg("The saved passwords of these connections cannot be opened here: the key file is missing or "
                       "belongs to another user. Enter them again in the connection settings; until then the "
                       "project file keeps the saved ones.\n" +
                           list,
                       TMsgDlgType::mtWarning, {TMsgDlgBtn::mbOK});
}

} // namespace

TfrmProjectWizard::TfrmProjectWizard(IDialogs &dialogs, IProjectFiles &files) : FDialogs(dialogs), FFiles(files) {}

void TfrmProjectWizard::SetprojectFileName(const std::string &value) {
    FprojectFileName = value;
    if (ExtractFileExt(FprojectFileName).empty())
        FprojectFileName += ".qnprj";
    rcdProject.FileName = FprojectFileName;
}

void TfrmProjectWizard::setPage(TPage page, bool slide) {
    ActivePage = page;
    LastChangeSlides = slide;
}

void TfrmProjectWizard::btnNewProjectClick() {
    rcdProject.Name.clear();
    rcdProject.FileName.clear();
    rcdProject.LocalPath.clear();
    lblProjectDefinition = "New Project";
    setPage(tbProjectName, true);
}

void TfrmProjectWizard::btnProjectNameClick() {
    // The name becomes the project file's name: it must name a file, and stays on its page until it does.
    if (edProjectName.find_first_not_of(" \t") == std::string::npos)
        throw Exception("Please enter a project name to proceed");
    if (edProjectName.find('/') != std::string::npos)
        throw Exception("A project name cannot contain \"/\"");
    SetprojectFileName(edProjectName);
    rcdProject.Name = edProjectName;
    lblProjectDefinition = "New Project: " + FprojectFileName;
    setPage(tbProjectLocalDir, true);
}

void TfrmProjectWizard::btnChooseDirectoryClick() {
    if (auto dir = FDialogs.SelectDirectory("Project Template Dir", "/", edLocalProjectPath))
        edLocalProjectPath = *dir;
}

void TfrmProjectWizard::Button2Click() {
    if (!DirectoryExists(edLocalProjectPath))
        throw Exception("Please choose a valid path to proceed");
    setPage(tbDone, true);
    rcdProject.LocalPath = edLocalProjectPath;
    auto it = IncludeTrailingPathDelimiter(rcdProject.LocalPath) + "it";
    if (!DirectoryExists(it))
        ForceDirectories(it);
}

void TfrmProjectWizard::btnConfirmClick() {
    // The file is proposed in the project folder chosen on the previous page.
    auto proposed =
        rcdProject.LocalPath.empty() ? FprojectFileName : PathCombine(rcdProject.LocalPath, FprojectFileName);
    auto chosen = FDialogs.SaveFile("", "", proposed);
    if (!chosen)
        return;
    // The extension is added before writing, so that the file written and the name the
    // project records (which the main window's Save uses) are the same file.
    SetprojectFileName(*chosen);
    FFiles.Write(rcdProject, rcdProject.FileName);
    if (FileExists(rcdProject.FileName))
        ModalResult = mrOk;
}

TrcdProject TfrmProjectWizard::openProject() {
    TrcdProject result;
    auto chosen = FDialogs.OpenFile("", "*.qnprj|*.qnprj", "*.qnprj");
    if (chosen && FileExists(*chosen)) {
        result = FFiles.Read(*chosen);
        tellPasswordsToEnterAgain(FDialogs, result);
        // Save writes back where the user opened the project from.
        result.FileName = *chosen;
    }
    return result;
}

void TfrmProjectWizard::btnOpenProjectClick() {
    rcdProject = openProject();
    ModalResult = rcdProject.Name.empty() ? mrCancel : mrOk;
}

void TfrmProjectWizard::btnCancelClick() {
    if (ActivePage == tbNewOrOpen)
        ModalResult = mrCancel;
    else
        setPage(tbNewOrOpen, false);
}

} // namespace qn
