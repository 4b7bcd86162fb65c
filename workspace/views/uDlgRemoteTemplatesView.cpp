/*
 * Shows the choice of a remote template in a GTK dialog and carries the user's answer back to the
 * TDlgRemoteTemplates model. The combo box is filled once, on construction and in the model's
 * order, so a name's row number equals its index in the model. Clicks are forwarded to the model,
 * whose ModalResult, not GTK's response code, decides when runModal ends. Model and IDialogs are
 * held by reference and must outlive the view.
 */
#include "workspace/views/uDlgRemoteTemplatesView.h"

#include "platform/Dialogs.h"
#include "resources/Resources.h"
#include "workspace/uDlgRemoteTemplates.h"

#include <gtkmm/builder.h>
#include <gtkmm/button.h>
#include <gtkmm/comboboxtext.h>
#include <gtkmm/label.h>

namespace qn {

TDlgRemoteTemplatesView::TDlgRemoteTemplatesView(BaseObjectType *cobject, const Glib::RefPtr<Gtk::Builder> &builder,
                                                 TDlgRemoteTemplates &dialog, IDialogs &dialogs)
    : Gtk::Dialog(cobject), FDialog(dialog), FDialogs(dialogs) {
    builder->get_widget("lblDomain", lblDomain);
    builder->get_widget("cbWebTemplates", cbWebTemplates);
    Gtk::Button *b = nullptr;
    builder->get_widget("btnOk", b);
    FConnections.push_back(
        b->signal_clicked().connect(sigc::mem_fun(*this, &TDlgRemoteTemplatesView::on_btnOk_clicked)));
    builder->get_widget("btnCancel", b);
    FConnections.push_back(
        b->signal_clicked().connect(sigc::mem_fun(*this, &TDlgRemoteTemplatesView::on_btnCancel_clicked)));
    set_title(FDialog.Caption);
    for (const auto &name : FDialog.cbWebTemplates)
        cbWebTemplates->append(name);
    // A cut list says so in its last row, which names no template: Apply refuses it.
    if (!FDialog.cbWebTemplatesNote.empty())
        cbWebTemplates->append(FDialog.cbWebTemplatesNote);
    update_from_model();
}

TDlgRemoteTemplatesView::~TDlgRemoteTemplatesView() {
    for (auto &c : FConnections)
        c.disconnect();
}

std::unique_ptr<TDlgRemoteTemplatesView> TDlgRemoteTemplatesView::create(TDlgRemoteTemplates &dialog, IDialogs &dialogs,
                                                                         Gtk::Window *parent) {
    RegisterResources();
    auto builder = Gtk::Builder::create_from_resource(std::string(ResourcePrefix) + "ui/uDlgRemoteTemplates.ui");
    TDlgRemoteTemplatesView *w = nullptr;
    builder->get_widget_derived("DlgRemoteTemplates", w, dialog, dialogs);
    if (parent)
        w->set_transient_for(*parent);
    // The builder does not own a top-level window, so it outlives the builder and the caller must
    // take it over.
    return std::unique_ptr<TDlgRemoteTemplatesView>(w);
}

void TDlgRemoteTemplatesView::update_from_model() {
    lblDomain->set_text(FDialog.lblDomain);
    if (cbWebTemplates->get_active_row_number() != FDialog.cbWebTemplatesIndex)
        cbWebTemplates->set_active(FDialog.cbWebTemplatesIndex);
}

int TDlgRemoteTemplatesView::runModal() {
    update_from_model();
    // A response that leaves ModalResult at mrNone only starts another run(), so a failed Apply
    // keeps the dialog open. Closing the window becomes mrCancel, unless a result is already set.
    while (FDialog.ModalResult == mrNone) {
        if (run() == Gtk::RESPONSE_DELETE_EVENT && FDialog.ModalResult == mrNone)
            FDialog.ModalResult = mrCancel;
    }
    hide();
    return FDialog.ModalResult;
}

void TDlgRemoteTemplatesView::on_btnOk_clicked() {
    // The row is -1 when nothing is chosen; with three names and a note, choosing the note gives
    // 3.
    FDialog.cbWebTemplatesIndex = cbWebTemplates->get_active_row_number();
    try {
        FDialog.btnOkClick();
    } catch (const std::exception &e) {
        FDialogs.MessageDlg(e.what(), TMsgDlgType::mtError, {TMsgDlgBtn::mbOK});
    }
    // Ends the run() that runModal waits in; without a result the dialog simply stays.
    if (FDialog.ModalResult != mrNone)
        response(FDialog.ModalResult);
}

void TDlgRemoteTemplatesView::on_btnCancel_clicked() { FDialog.btnCancelClick(); }

} // namespace qn
