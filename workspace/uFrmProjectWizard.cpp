#include "workspace/uFrmProjectWizard.h"

#include "platform/Exceptions.h"
#include "workspace/FileUtils.h"
#include "workspace/ProjectFiles.h"

namespace qn {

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
    auto chosen = FDialogs.SaveFile("", "", FprojectFileName);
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
