#pragma once
// The project wizard: creates a project (name, local folder with its base-language folder, file
// written) or opens a project file. Its result is left in rcdProject.

#include "core/uCommonTypes.h"
#include "platform/Dialogs.h"

#include <string>

namespace qn {

class IProjectFiles;

class TfrmProjectWizard {
  public:
    enum TPage { tbNewOrOpen, tbProjectName, tbProjectLocalDir, tbDone };

    TfrmProjectWizard(IDialogs &dialogs, IProjectFiles &files);

    TrcdProject rcdProject;
    const std::string &projectFileName() const { return FprojectFileName; }
    void SetprojectFileName(const std::string &value);

    // What the window shows.
    TPage ActivePage = tbNewOrOpen;
    bool LastChangeSlides = false;
    std::string lblProjectDefinition = "Project";
    std::string edProjectName = "NewQuenloxProject";
    std::string edLocalProjectPath;
    // mrNone while the wizard runs; mrOk or mrCancel once it ended.
    TModalResult ModalResult = mrNone;

    TrcdProject openProject();

    void btnNewProjectClick();
    void btnProjectNameClick();
    void btnChooseDirectoryClick();
    void Button2Click();
    void btnConfirmClick();
    void btnOpenProjectClick();
    void btnCancelClick();

  private:
    void setPage(TPage page, bool slide);
    IDialogs &FDialogs;
    IProjectFiles &FFiles;
    std::string FprojectFileName;
};

} // namespace qn
