#include "preview/views/uFrmLocalServerView.h"
#include "platform/gtk/Commands.h"

#include "platform/Dialogs.h"
#include "preview/uFrmLocalServer.h"
#include "resources/Resources.h"

#include <glibmm/error.h>
#include <glibmm/main.h>
#include <gtkmm/builder.h>
#include <gtkmm/button.h>
#include <gtkmm/entry.h>
#include <gtkmm/grid.h>
#include <gtkmm/label.h>
#include <gtkmm/switch.h>

namespace qn {

TfrmLocalServerView::TfrmLocalServerView(BaseObjectType *cobject, const Glib::RefPtr<Gtk::Builder> &builder,
                                         TfrmLocalServer &form, IDialogs &dialogs)
    : Gtk::Dialog(cobject), FForm(form), FDialogs(dialogs) {
    builder->get_widget("rcdEditSettings", rcdEditSettings);
    builder->get_widget("swActivate", swActivate);
    Gtk::Button *b = nullptr;
    builder->get_widget("btnOk", b);
    FConnections.push_back(b->signal_clicked().connect(sigc::mem_fun(*this, &TfrmLocalServerView::on_btnOk_clicked)));
    builder->get_widget("btnCancel", b);
    FConnections.push_back(
        b->signal_clicked().connect(sigc::mem_fun(*this, &TfrmLocalServerView::on_btnCancel_clicked)));
    FConnections.push_back(swActivate->signal_state_set().connect(
        sigc::mem_fun(*this, &TfrmLocalServerView::on_swActivate_state_set), false));
    set_title(FForm.Caption);
    build_rows();
    update_from_model();
}

TfrmLocalServerView::~TfrmLocalServerView() {
    for (auto &c : FConnections)
        c.disconnect();
}

std::unique_ptr<TfrmLocalServerView> TfrmLocalServerView::create(TfrmLocalServer &form, IDialogs &dialogs,
                                                                 Gtk::Window *parent) {
    RegisterResources();
    auto builder = Gtk::Builder::create_from_resource(std::string(ResourcePrefix) + "ui/uFrmLocalServer.ui");
    TfrmLocalServerView *w = nullptr;
    builder->get_widget_derived("frmLocalServer", w, form, dialogs);
    if (parent)
        w->set_transient_for(*parent);
    return std::unique_ptr<TfrmLocalServerView>(w);
}

void TfrmLocalServerView::build_rows() {
    int row = 0;
    for (const auto &f : FForm.Fields) {
        auto *label = Gtk::manage(new Gtk::Label(f.Label));
        label->set_xalign(0);
        label->set_size_request(250, -1);
        rcdEditSettings->attach(*label, 0, row);
        Gtk::Widget *editor = nullptr;
        if (f.IsSwitch) {
            auto *sw = Gtk::manage(new Gtk::Switch());
            sw->set_halign(Gtk::ALIGN_START);
            editor = sw;
        } else {
            auto *ed = Gtk::manage(new Gtk::Entry());
            ed->set_placeholder_text(f.Label);
            ed->set_hexpand(true);
            // Secrets stay masked on screen.
            ed->set_visibility(!f.Password);
            ed->set_input_purpose(f.Password ? Gtk::INPUT_PURPOSE_PASSWORD : Gtk::INPUT_PURPOSE_FREE_FORM);
            editor = ed;
        }
        editor->set_name("ed" + f.FieldName);
        rcdEditSettings->attach(*editor, 1, row);
        FEditors.push_back(editor);
        ++row;
    }
    rcdEditSettings->show_all();
}

Gtk::Widget *TfrmLocalServerView::editorOf(const std::string &fieldName) const {
    for (size_t i = 0; i < FForm.Fields.size() && i < FEditors.size(); ++i)
        if (FForm.Fields[i].FieldName == fieldName)
            return FEditors[i];
    return nullptr;
}

void TfrmLocalServerView::update_from_model() {
    FSyncing = true;
    for (size_t i = 0; i < FForm.Fields.size() && i < FEditors.size(); ++i) {
        const auto &f = FForm.Fields[i];
        if (auto *sw = dynamic_cast<Gtk::Switch *>(FEditors[i]))
            sw->set_active(f.Checked);
        else if (auto *ed = dynamic_cast<Gtk::Entry *>(FEditors[i]); ed && ed->get_text() != f.Text)
            ed->set_text(f.Text);
    }
    if (swActivate->get_active() != FForm.swActivate)
        swActivate->set_active(FForm.swActivate);
    FSyncing = false;
    if (FForm.ModalResult != mrNone)
        response(FForm.ModalResult);
}

void TfrmLocalServerView::take_values() {
    for (size_t i = 0; i < FForm.Fields.size() && i < FEditors.size(); ++i) {
        auto &f = FForm.Fields[i];
        if (auto *sw = dynamic_cast<Gtk::Switch *>(FEditors[i]))
            f.Checked = sw->get_active();
        else if (auto *ed = dynamic_cast<Gtk::Entry *>(FEditors[i]))
            f.Text = ed->get_text();
    }
}

template <class F> void TfrmLocalServerView::command(F &&f) {
    take_values();
    gtk::RunShowingFailures(FDialogs, f);
    update_from_model();
}

int TfrmLocalServerView::runModal() {
    FForm.FormShow();
    update_from_model();
    while (FForm.ModalResult == mrNone) {
        if (run() == Gtk::RESPONSE_DELETE_EVENT && FForm.ModalResult == mrNone)
            FForm.btnCancelClick();
    }
    hide();
    return FForm.ModalResult;
}

void TfrmLocalServerView::on_btnOk_clicked() {
    command([&] { FForm.btnOkClick(); });
}
void TfrmLocalServerView::on_btnCancel_clicked() {
    command([&] { FForm.btnCancelClick(); });
}

bool TfrmLocalServerView::on_swActivate_state_set(bool state) {
    if (FSyncing)
        return false;
    take_values();
    try {
        FForm.swActivate = state;
        FForm.swActivateSwitch();
    } catch (const std::exception &e) {
        FDialogs.MessageDlg(e.what(), TMsgDlgType::mtError, {TMsgDlgBtn::mbOK});
    }
    // A refused switch goes back once this change is over; the switch cannot be moved while it
    // reports its own change.
    if (FForm.swActivate != state)
        FConnections.push_back(Glib::signal_idle().connect([this] {
            update_from_model();
            return false;
        }));
    return false;
}

} // namespace qn
