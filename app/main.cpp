// The program's entry: the windows and modules of the workspace are made in their order, then the
// event loop runs until the main window closes. There is no command line and no settings file.

#include "editors/uFrmHTMLEditor.h"
#include "editors/views/EditorViews.h"
#include "platform/net/HttpClient.h"
#include "preview/uDmHttpServer.h"
#include "workspace/ProjectFiles.h"
#include "workspace/uDlgRemoteTemplates.h"
#include "workspace/views/uFrmProjectView.h"

#include <gtkmm/application.h>

#include <memory>

int main() {
    // Before any thread starts: the preview server's connection threads make requests too.
    qn::HttpGlobalInit();
    auto app = Gtk::Application::create("com.quenlox.webbuilder", Gio::APPLICATION_NON_UNIQUE);
    qn::TWorkspaceModules modules;
    std::unique_ptr<qn::TfrmProjectView> frmProject;
    std::unique_ptr<qn::IWebTemplateSource> remoteTemplates;
    std::unique_ptr<qn::TDlgRemoteTemplates> DlgRemoteTemplates;
    std::unique_ptr<qn::TfrmHTMLEditor> frmHTMLEditor;

    app->signal_activate().connect([&] {
        frmProject = qn::TfrmProjectView::create(modules, qn::DefaultProjectFiles());
        modules.dmHttpServer = std::make_unique<qn::TdmHttpServer>();
        remoteTemplates = std::make_unique<qn::TDriveWebTemplateSource>(frmProject->model().QnConn);
        DlgRemoteTemplates = std::make_unique<qn::TDlgRemoteTemplates>(*remoteTemplates);
        frmHTMLEditor = std::make_unique<qn::TfrmHTMLEditor>();
        frmProject->OnTerminate = [&] { app->quit(); };
        app->add_window(*frmProject);
        frmProject->show();
    });
    int status = app->run();
    frmHTMLEditor.reset();
    DlgRemoteTemplates.reset();
    remoteTemplates.reset();
    frmProject.reset();
    modules.dmHttpServer.reset();
    return status;
}
