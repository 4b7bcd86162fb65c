/*
 * Runs a project wizard object through a GTK dialog, with the object holding the state and the
 * widgets only mirroring it. A button click goes through command, which copies both entries into
 * the wizard, runs the wizard's own handler and then shows the resulting page and texts. A result
 * set by the handler becomes a dialog response, which ends run() and lets runModal return it.
 */
#include "workspace/views/uFrmProjectWizardView.h"
#include "platform/gtk/Commands.h"

#include "platform/Dialogs.h"
#include "resources/Resources.h"
#include "workspace/uFrmProjectWizard.h"

#include <gtkmm/builder.h>
#include <gtkmm/button.h>
#include <gtkmm/entry.h>
#include <gtkmm/label.h>
#include <gtkmm/stack.h>

namespace qn {

namespace {
// Stack child names indexed by FWizard.ActivePage, so the order must match its numbering and the
// index must stay within 0 to 3: 0 shows tbNewOrOpen, 3 shows tbDone.
const char *const pageNames[] = {"tbNewOrOpen", "tbProjectName", "tbProjectLocalDir", "tbDone"};
}

TfrmProjectWizardView::TfrmProjectWizardView(BaseObjectType *cobject, const Glib::RefPtr<Gtk::Builder> &builder,
                                             TfrmProjectWizard &wizard, IDialogs &dialogs)
    : Gtk::Dialog(cobject), FWizard(wizard), FDialogs(dialogs) {
    builder->get_widget("tbProject", tbProject);
    builder->get_widget("lblProjectDefinition", lblProjectDefinition);
    builder->get_widget("edProjectName", edProjectName);
    builder->get_widget("edLocalProjectPath", edLocalProjectPath);
    // Keeps each connection so that the destructor can cut it before the members go.
    auto bind = [&](const char *name, void (TfrmProjectWizardView::*handler)()) {
        Gtk::Button *b = nullptr;
        builder->get_widget(name, b);
        FConnections.push_back(b->signal_clicked().connect(sigc::mem_fun(*this, handler)));
    };
    bind("btnNewProject", &TfrmProjectWizardView::on_btnNewProject_clicked);
    bind("btnProjectName", &TfrmProjectWizardView::on_btnProjectName_clicked);
    bind("btnChooseDirectory", &TfrmProjectWizardView::on_btnChooseDirectory_clicked);
    bind("Button2", &TfrmProjectWizardView::on_Button2_clicked);
    bind("btnConfirm", &TfrmProjectWizardView::on_btnConfirm_clicked);
    bind("btnOpenProject", &TfrmProjectWizardView::on_btnOpenProject_clicked);
    bind("btnCancel", &TfrmProjectWizardView::on_btnCancel_clicked);
    // Has to follow the widget lookups above, because it writes through those pointers.
    update_from_model();
}

TfrmProjectWizardView::~TfrmProjectWizardView() {
    for (auto &c : FConnections)
        c.disconnect();
}

std::unique_ptr<TfrmProjectWizardView> TfrmProjectWizardView::create(TfrmProjectWizard &wizard, IDialogs &dialogs,
                                                                     Gtk::Window *parent) {
    // The layout is read from the compiled-in resources, so they must be registered before the
    // builder asks for it.
    RegisterResources();
    auto builder = Gtk::Builder::create_from_resource(std::string(ResourcePrefix) + "ui/uFrmProjectWizard.ui");
    TfrmProjectWizardView *w = nullptr;
    builder->get_widget_derived("frmProjectWizard", w, wizard, dialogs);
    if (parent)
        w->set_transient_for(*parent);
    // GtkBuilder leaves top-level windows to the caller, so the unique_ptr takes ownership here.
    return std::unique_ptr<TfrmProjectWizardView>(w);
}

int TfrmProjectWizardView::runModal() {
    // The wizard may have changed since construction. If it already has a result, the loop below
    // is skipped and that result is returned at once.
    update_from_model();
    // The wizard has no close box: it ends through its own buttons only.
    while (FWizard.ModalResult == mrNone)
        run();
    hide();
    return FWizard.ModalResult;
}

void TfrmProjectWizardView::update_from_model() {
    lblProjectDefinition->set_text(FWizard.lblProjectDefinition);
    // Equal text is left alone, since setting it again would reset the cursor and selection.
    if (edProjectName->get_text() != FWizard.edProjectName)
        edProjectName->set_text(FWizard.edProjectName);
    if (edLocalProjectPath->get_text() != FWizard.edLocalProjectPath)
        edLocalProjectPath->set_text(FWizard.edLocalProjectPath);
    tbProject->set_visible_child(pageNames[FWizard.ActivePage], FWizard.LastChangeSlides
                                                                    ? Gtk::STACK_TRANSITION_TYPE_SLIDE_LEFT
                                                                    : Gtk::STACK_TRANSITION_TYPE_NONE);
    // Ends the run() that runModal is waiting in. Other responses, such as Escape, leave
    // ModalResult at mrNone, so the loop there runs the dialog again.
    if (FWizard.ModalResult != mrNone)
        response(FWizard.ModalResult);
}

// The entries are copied first so that f works on what the user typed, and the update comes last
// so that f's changes reach the screen: if f sets ActivePage to 1, tbProjectName appears.
template <class F> void TfrmProjectWizardView::command(F &&f) {
    FWizard.edProjectName = edProjectName->get_text();
    FWizard.edLocalProjectPath = edLocalProjectPath->get_text();
    gtk::RunShowingFailures(FDialogs, f);
    update_from_model();
}

void TfrmProjectWizardView::on_btnNewProject_clicked() {
    command([&] { FWizard.btnNewProjectClick(); });
}
void TfrmProjectWizardView::on_btnProjectName_clicked() {
    command([&] { FWizard.btnProjectNameClick(); });
}
void TfrmProjectWizardView::on_btnChooseDirectory_clicked() {
    command([&] { FWizard.btnChooseDirectoryClick(); });
}
void TfrmProjectWizardView::on_Button2_clicked() {
    command([&] { FWizard.Button2Click(); });
}
void TfrmProjectWizardView::on_btnConfirm_clicked() {
    command([&] { FWizard.btnConfirmClick(); });
}
void TfrmProjectWizardView::on_btnOpenProject_clicked() {
    command([&] { FWizard.btnOpenProjectClick(); });
}
void TfrmProjectWizardView::on_btnCancel_clicked() {
    command([&] { FWizard.btnCancelClick(); });
}

} // namespace qn
