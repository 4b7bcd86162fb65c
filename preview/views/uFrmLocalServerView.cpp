/*
 * Shows the controls of a record panel in a GTK dialog and keeps the two in step. The form object
 * holds the state: before it acts on a click, the widgets' values are copied into it, and
 * afterwards the widgets are filled from it again. FWidgets runs parallel to the panel's
 * Components, so one index serves both. FSyncing is set while the widgets are filled, when their
 * change handlers must do nothing. The dialog ends once the form's ModalResult is set, which
 * runModal waits for.
 */
#include "preview/views/uFrmLocalServerView.h"
#include "platform/gtk/Commands.h"

#include "platform/Dialogs.h"
#include "preview/uFrmLocalServer.h"
#include "resources/Resources.h"

#include <glibmm/error.h>
#include <glibmm/main.h>
#include <gtkmm/builder.h>
#include <gtkmm/button.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/entry.h>
#include <gtkmm/fixed.h>
#include <gtkmm/label.h>
#include <gtkmm/switch.h>
#include <pangomm/attrlist.h>

#include <algorithm>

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
    // Connected ahead of GTK's own handler (the false), so the form decides before the switch
    // takes its new state.
    FConnections.push_back(swActivate->signal_state_set().connect(
        sigc::mem_fun(*this, &TfrmLocalServerView::on_swActivate_state_set), false));
    set_title(FForm.Caption);
    // The window's switch is 78 x 25; the theme's knob alone would make it higher.
    auto css = Gtk::CssProvider::create();
    css->load_from_data("switch slider { min-height: 19px; } switch { min-height: 23px; }");
    swActivate->get_style_context()->add_provider(css, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    build_rows();
    update_from_model();
}

TfrmLocalServerView::~TfrmLocalServerView() {
    for (auto &c : FConnections)
        c.disconnect();
}

std::unique_ptr<TfrmLocalServerView> TfrmLocalServerView::create(TfrmLocalServer &form, IDialogs &dialogs,
                                                                 Gtk::Window *parent) {
    // Has to come first: the layout is read from these resources.
    RegisterResources();
    auto builder = Gtk::Builder::create_from_resource(std::string(ResourcePrefix) + "ui/uFrmLocalServer.ui");
    TfrmLocalServerView *w = nullptr;
    builder->get_widget_derived("frmLocalServer", w, form, dialogs);
    if (parent)
        w->set_transient_for(*parent);
    // GTK's builder does not own a top-level window, so the caller must delete it, which the
    // unique_ptr does.
    return std::unique_ptr<TfrmLocalServerView>(w);
}

// Adds widgets for the controls that have none yet and leaves the earlier ones alone, so it can
// run again when the panel has grown. The size, the tab order and the label heights are worked out
// anew over all controls.
void TfrmLocalServerView::build_rows() {
    auto &panel = FForm.rcdEditSettings;
    // The panel fills the client area below the title, whatever height the record panel counts
    // up: it asks only for the room its rows take, so the window keeps its own size.
    float right = 0, bottom = 0;
    for (const auto &c : panel.Components) {
        right = std::max(right, c.X + c.Width);
        bottom = std::max(bottom, c.Y + std::max(c.Height, TRecordEditorPanelBase::SwitchHeight));
    }
    rcdEditSettings->set_size_request(static_cast<int>(right) + 10, static_cast<int>(bottom) + 10);
    std::vector<std::pair<int, Gtk::Widget *>> chain;
    for (std::size_t i = FWidgets.size(); i < panel.Components.size(); ++i) {
        const auto &c = panel.Components[i];
        Gtk::Widget *w = nullptr;
        switch (c.Kind) {
        case TRecordPanelControl::Label: {
            auto *label = Gtk::manage(new Gtk::Label(c.Text));
            label->set_xalign(0);
            label->set_yalign(0.5);
            label->set_ellipsize(Pango::ELLIPSIZE_END);
            auto attrs = Pango::AttrList();
            // Pango counts font sizes in 1/1024 point, and 0.75 turns pixels at 96 dpi into
            // points: a FontSize of 16 gives 12 points, or 12288.
            auto size = Pango::Attribute::create_attr_size(static_cast<int>(c.FontSize * PANGO_SCALE * 0.75));
            attrs.insert(size);
            label->set_attributes(attrs);
            w = label;
            break;
        }
        case TRecordPanelControl::Switch:
            w = Gtk::manage(new Gtk::Switch());
            w->set_halign(Gtk::ALIGN_START);
            w->set_valign(Gtk::ALIGN_CENTER);
            break;
        case TRecordPanelControl::Edit: {
            auto *ed = Gtk::manage(new Gtk::Entry());
            // The handler keeps the index and looks the control up at each change, so it holds no
            // reference into a list that may grow.
            const int index = static_cast<int>(i);
            FConnections.push_back(ed->signal_changed().connect([this, ed, index] {
                // Filling the entry from the model also emits this signal; without the check the
                // form would take that for typing.
                if (FSyncing)
                    return;
                FForm.rcdEditSettings.Components[index].Text = ed->get_text();
                FForm.rcdEditSettings.onEditChange(index);
                // onEditChange may have changed the prompt, so it is read again.
                ed->set_placeholder_text(FForm.rcdEditSettings.Components[index].TextPrompt);
            }));
            w = ed;
            break;
        }
        case TRecordPanelControl::Button: {
            auto *b = Gtk::manage(new Gtk::Button(c.Text));
            const int index = static_cast<int>(i);
            FConnections.push_back(b->signal_clicked().connect([this, index] { on_button_clicked(index); }));
            w = b;
            break;
        }
        }
        // Named like the layout's own controls, so they are found the same way.
        const std::string name = c.Name.empty() ? "btn" + panel.Components[c.Parent].TagString : c.Name;
        w->set_name(name);
        gtk_buildable_set_name(GTK_BUILDABLE(w->gobj()), name.c_str());
        float x = c.X, y = c.Y, width = c.Width, height = c.Height;
        if (c.Kind == TRecordPanelControl::Button) {
            // Inside the right end of its edit, which leaves that much room for it.
            const auto &edit = panel.Components[c.Parent];
            // An edit at X 200 with width 300 and a button of width 30 puts the button at 470 and
            // narrows the entry to 270.
            x = edit.X + edit.Width - c.Width;
            y = edit.Y;
            height = edit.Height;
            // The edit must stand before its button in Components, because its widget is looked up
            // among those already made.
            if (auto *ed = i >= 1 ? dynamic_cast<Gtk::Entry *>(FWidgets[c.Parent]) : nullptr)
                ed->set_size_request(static_cast<int>(edit.Width - c.Width), -1);
        }
        // A height is asked for labels alone; -1 leaves the other widgets the height the theme
        // gives them.
        w->set_size_request(static_cast<int>(width),
                            c.Kind == TRecordPanelControl::Label ? static_cast<int>(height) : -1);
        rcdEditSettings->put(*w, static_cast<int>(x), static_cast<int>(y));
        // One widget is added for each control, in order; skipping one would shift every later
        // index.
        FWidgets.push_back(w);
    }
    // Tab order as the panel numbered its rows, each edit followed by its button.
    for (std::size_t i = 0; i < panel.Components.size(); ++i) {
        const auto &c = panel.Components[i];
        // Doubling the tab order leaves a free number after each edit: an edit with order 3 gets
        // 6, its button 7 and the row with order 4 gets 8.
        if (c.Kind == TRecordPanelControl::Edit || c.Kind == TRecordPanelControl::Switch)
            chain.emplace_back(c.TabOrder * 2, FWidgets[i]);
        else if (c.Kind == TRecordPanelControl::Button)
            chain.emplace_back(panel.Components[c.Parent].TabOrder * 2 + 1, FWidgets[i]);
    }
    std::stable_sort(chain.begin(), chain.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    std::vector<Gtk::Widget *> focus;
    for (auto &[order, w] : chain)
        focus.push_back(w);
    // GTK 3 marks focus chains as deprecated; the macros silence that warning for this call.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    rcdEditSettings->set_focus_chain(focus);
    G_GNUC_END_IGNORE_DEPRECATIONS
    rcdEditSettings->show_all();
    // A label takes the height its edit or switch has on this desktop, so their texts line up;
    // the theme gives that height once the rows are shown.
    for (std::size_t i = 0; i < panel.Components.size(); ++i) {
        const auto &c = panel.Components[i];
        // TagObject is the index of the row's label; a negative one means there is none to adjust.
        if ((c.Kind != TRecordPanelControl::Edit && c.Kind != TRecordPanelControl::Switch) || c.TagObject < 0)
            continue;
        int minimum = 0, natural = 0;
        FWidgets[i]->get_preferred_height(minimum, natural);
        const auto &label = panel.Components[static_cast<std::size_t>(c.TagObject)];
        // The label never gets less than its own height: with 25 it grows to 34 beside an entry of
        // 34, but keeps 25 beside one of 20.
        FWidgets[static_cast<std::size_t>(c.TagObject)]->set_size_request(
            static_cast<int>(label.Width), std::max(natural, static_cast<int>(label.Height)));
    }
}

// Looks through edits and switches alone, so a label or button with the same TagString is passed
// over. Returns null when nothing matches.
Gtk::Widget *TfrmLocalServerView::editorOf(const std::string &fieldName) const {
    const auto &components = FForm.rcdEditSettings.Components;
    for (std::size_t i = 0; i < components.size() && i < FWidgets.size(); ++i)
        if ((components[i].Kind == TRecordPanelControl::Edit || components[i].Kind == TRecordPanelControl::Switch) &&
            components[i].TagString == fieldName)
            return FWidgets[i];
    return nullptr;
}

// Fills the widgets from the form, and builds rows first if the panel has gained controls. It ends
// by emitting the response when the form has a result, which makes a running run() return.
void TfrmLocalServerView::update_from_model() {
    FSyncing = true;
    if (FWidgets.size() < FForm.rcdEditSettings.Components.size())
        build_rows();
    const auto &components = FForm.rcdEditSettings.Components;
    for (std::size_t i = 0; i < components.size() && i < FWidgets.size(); ++i) {
        const auto &c = components[i];
        if (auto *sw = dynamic_cast<Gtk::Switch *>(FWidgets[i])) {
            sw->set_active(c.Checked);
        } else if (auto *ed = dynamic_cast<Gtk::Entry *>(FWidgets[i])) {
            // An unchanged text is not written again, so the cursor and selection stay where the
            // user left them.
            if (ed->get_text() != c.Text)
                ed->set_text(c.Text);
            ed->set_visibility(!c.Password);
            ed->set_input_purpose(c.Password ? Gtk::INPUT_PURPOSE_PASSWORD : Gtk::INPUT_PURPOSE_FREE_FORM);
            ed->set_placeholder_text(c.TextPrompt);
        }
    }
    // This emits state-set as well; FSyncing makes the handler return before it reaches the form.
    if (swActivate->get_active() != FForm.swActivate)
        swActivate->set_active(FForm.swActivate);
    FSyncing = false;
    if (FForm.ModalResult != mrNone)
        response(FForm.ModalResult);
}

// Copies entries and row switches into the panel; labels and buttons match neither cast. The row
// switches have no handler of their own, so this is how their state reaches the form.
void TfrmLocalServerView::take_values() {
    auto &components = FForm.rcdEditSettings.Components;
    for (std::size_t i = 0; i < components.size() && i < FWidgets.size(); ++i) {
        if (auto *sw = dynamic_cast<Gtk::Switch *>(FWidgets[i]))
            components[i].Checked = sw->get_active();
        else if (auto *ed = dynamic_cast<Gtk::Entry *>(FWidgets[i]))
            components[i].Text = ed->get_text();
    }
}

void TfrmLocalServerView::on_button_clicked(int index) {
    command([&] {
        const auto &c = FForm.rcdEditSettings.Components.at(static_cast<std::size_t>(index));
        if (c.Action == TRecordPanelControl::ShowHidePassword)
            FForm.rcdEditSettings.clickShowHidePassword(index);
        else if (c.Action == TRecordPanelControl::ChooseDir)
            FForm.rcdEditSettings.clickChooseDir(index, FDialogs);
    });
}

// The values must be taken before f runs: f works on the form, and the update afterwards would put
// a row switch back to its old state if the form had not learned of the new one.
template <class F> void TfrmLocalServerView::command(F &&f) {
    take_values();
    gtk::RunShowingFailures(FDialogs, f);
    update_from_model();
}

// The response id matters just for the close box, which is passed on as Cancel. After any response
// that leaves ModalResult at mrNone the dialog runs again. If FormShow already sets a result, the
// loop is skipped.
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

// The form gets the new state before swActivateSwitch runs, and may set it back to refuse it.
// Returning false lets GTK carry on with its own handling of the change.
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
