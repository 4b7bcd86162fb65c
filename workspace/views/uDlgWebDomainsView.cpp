/*
 * Shows the domain list of a TDlgWebDomains model in a GTK dialog and runs the model's commands
 * from its buttons and a timer. Every command takes the same path: the model does the work,
 * failures are shown, and the whole list is rebuilt from the model's state. The view also
 * registers itself as the model's host, through which the remote-templates dialog is opened on top
 * of this one. Model and IDialogs are held by reference and must outlive the view.
 */
#include "workspace/views/uDlgWebDomainsView.h"
#include "platform/gtk/Commands.h"

#include "platform/Dialogs.h"
#include "resources/Resources.h"
#include "workspace/uDlgRemoteTemplates.h"
#include "workspace/views/uDlgRemoteTemplatesView.h"

#include <glibmm/error.h>
#include <glibmm/main.h>
#include <glibmm/markup.h>
#include <gtkmm/box.h>
#include <gtkmm/builder.h>
#include <gtkmm/button.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/listbox.h>
#include <gtkmm/listboxrow.h>

namespace qn {

TDlgWebDomainsView::TDlgWebDomainsView(BaseObjectType *cobject, const Glib::RefPtr<Gtk::Builder> &builder,
                                       TDlgWebDomains &dialog, IDialogs &dialogs)
    : Gtk::Dialog(cobject), FDialog(dialog), FDialogs(dialogs) {
    builder->get_widget("lvDomains", lvDomains);
    Gtk::Button *b = nullptr;
    builder->get_widget("btnRefresh", b);
    FConnections.push_back(
        b->signal_clicked().connect(sigc::mem_fun(*this, &TDlgWebDomainsView::on_btnRefresh_clicked)));
    builder->get_widget("btnAddDomain", b);
    FConnections.push_back(
        b->signal_clicked().connect(sigc::mem_fun(*this, &TDlgWebDomainsView::on_btnAddDomain_clicked)));
    FDialog.Host = this;
    update_from_model();
}

TDlgWebDomainsView::~TDlgWebDomainsView() {
    // The timer and any idle calls still pending capture this, so they must be cut off before the
    // object goes.
    FTimer.disconnect();
    for (auto &c : FConnections)
        c.disconnect();
    // Another view may have become the host since; its registration is left alone.
    if (FDialog.Host == this)
        FDialog.Host = nullptr;
}

std::unique_ptr<TDlgWebDomainsView> TDlgWebDomainsView::create(TDlgWebDomains &dialog, IDialogs &dialogs,
                                                               Gtk::Window *parent) {
    RegisterResources();
    auto builder = Gtk::Builder::create_from_resource(std::string(ResourcePrefix) + "ui/uDlgWebDomains.ui");
    TDlgWebDomainsView *w = nullptr;
    builder->get_widget_derived("DlgWebDomains", w, dialog, dialogs);
    if (parent)
        w->set_transient_for(*parent);
    return std::unique_ptr<TDlgWebDomainsView>(w);
}

int TDlgWebDomainsView::runModal() {
    update_from_model();
    run();
    hide();
    // The timer belongs to the visible dialog: a tick left pending would read the list again after
    // closing.
    FTimer.disconnect();
    return mrCancel;
}

// Failures of the cloud requests are shown and the dialog stays open with what it last read.
template <class F> void TDlgWebDomainsView::command(F &&f) {
    // The rebuild follows a failed command too, so the rows match whatever state the model was
    // left in.
    gtk::RunShowingFailures(FDialogs, f);
    update_from_model();
}

// The rows are rebuilt by the commands of their own buttons: those run once the click is over.
void TDlgWebDomainsView::later(std::function<void()> f) {
    // Running at once would delete the clicked button while its own signal is still being emitted.
    // The connection is kept so that the destructor can cancel a call that has not run yet;
    // returning false makes it run once.
    FConnections.push_back(Glib::signal_idle().connect([this, f = std::move(f)] {
        command(f);
        return false;
    }));
}

void TDlgWebDomainsView::update_from_model() {
    set_title(FDialog.Caption);
    // The list box holds one row per appended box, and all of them are dropped, the note's
    // included, before the model is read again.
    for (auto *child : lvDomains->get_children()) {
        lvDomains->remove(*child);
        delete child;
    }
    for (size_t i = 0; i < FDialog.lvDomains.size(); ++i) {
        const auto &item = FDialog.lvDomains[i];
        // The handlers capture this position by value, not the item, whose reference would not
        // survive a change of the vector. It matches the model as long as the rows are rebuilt
        // after each command.
        const int index = static_cast<int>(i);
        auto *row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
        row->set_border_width(4);
        row->pack_start(*Gtk::manage(new Gtk::Image("network-server", Gtk::ICON_SIZE_DND)), false, false);
        auto *texts = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 2));
        auto *text = Gtk::manage(new Gtk::Label(item.Text));
        text->set_xalign(0);
        text->set_ellipsize(Pango::ELLIPSIZE_END);
        auto *detail = Gtk::manage(new Gtk::Label());
        // The detail is plain text placed inside markup, so a character such as an ampersand must
        // be escaped or the label could not be parsed.
        detail->set_markup("<small>" + Glib::Markup::escape_text(item.Detail) + "</small>");
        detail->set_xalign(0);
        detail->set_ellipsize(Pango::ELLIPSIZE_END);
        texts->pack_start(*text, false, false);
        texts->pack_start(*detail, false, false);
        row->pack_start(*texts, true, true);
        auto *remove = Gtk::manage(new Gtk::Button());
        remove->set_image_from_icon_name("edit-delete");
        remove->set_tooltip_text("Delete");
        remove->set_valign(Gtk::ALIGN_CENTER);
        remove->signal_clicked().connect([this, index] { later([this, index] { FDialog.deleteItem(index); }); });
        auto *button = Gtk::manage(new Gtk::Button(item.ButtonText));
        button->set_valign(Gtk::ALIGN_CENTER);
        button->signal_clicked().connect(
            [this, index] { later([this, index] { FDialog.lvDomainsButtonClick(index); }); });
        // Packing from the end puts the first widget outermost: delete sits at the right edge, the
        // other button to its left.
        row->pack_end(*remove, false, false);
        row->pack_end(*button, false, false);
        row->show_all();
        lvDomains->append(*row);
    }
    // A cut list says so after its rows.
    if (!FDialog.lvDomainsNote.empty()) {
        auto *note = Gtk::manage(new Gtk::Label(FDialog.lvDomainsNote));
        note->set_xalign(0);
        note->set_line_wrap(true);
        note->set_margin_start(8);
        note->show();
        lvDomains->append(*note);
        // The list box wraps the label in a row of its own, right after the domains: with three
        // domains at 0 to 2 the note is row 3. It stands for no domain, so it cannot be selected
        // or activated.
        if (auto *row = lvDomains->get_row_at_index(static_cast<int>(FDialog.lvDomains.size()))) {
            row->set_activatable(false);
            row->set_selectable(false);
        }
    }
    // A timer already waiting is kept, so repeated updates neither stack ticks nor postpone the
    // next one. Each tick fires once.
    if (FDialog.tmrRefreshEnabled && !FTimer.connected())
        FTimer = Glib::signal_timeout().connect(
            [this] {
                command([&] { FDialog.tmrRefreshTimer(); });
                return false;
            },
            TDlgWebDomains::tmrRefreshInterval);
}

void TDlgWebDomainsView::on_btnRefresh_clicked() {
    command([&] { FDialog.btnRefreshClick(); });
}
void TDlgWebDomainsView::on_btnAddDomain_clicked() {
    command([&] { FDialog.btnAddDomainClick(); });
}

TModalResult TDlgWebDomainsView::ShowRemoteTemplatesModal(TDlgRemoteTemplates &dialog) {
    // The view lives only for this call; the user's choice remains in the caller's dialog object.
    auto view = TDlgRemoteTemplatesView::create(dialog, FDialogs, this);
    return static_cast<TModalResult>(view->runModal());
}

} // namespace qn
