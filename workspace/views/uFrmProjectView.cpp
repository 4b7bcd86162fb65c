/*
 * Shows the project window: its labels, folder tree and editor tabs mirror the model FModel, which
 * calls back through the host methods near the end when it needs a window, a tab or a wait. Most
 * user signals go through command(), which runs an FModel method, shows failures and then calls
 * refresh_from_model(). Changes to the tree schedule sync_tree(), which rebuilds rows and applies
 * expansion and selection. FSyncing is set while code changes widgets, so handlers that test it do
 * not take those changes for the user's. FTabViews ties an embedded tab to its page, editor view
 * and browser, from EmbedEditor() to ReleaseEditor().
 */
#include "workspace/views/uFrmProjectView.h"
#include "platform/gtk/Commands.h"
#include "workspace/views/TreeIcons.h"

#include "core/qnSOUtils.h"
#include "editors/uFrmBinFilePreview.h"
#include "editors/uFrmEditSingleFile.h"
#include "editors/uFrmImageEditor.h"
#include "editors/views/EditorViews.h"
#include "platform/gtk/WebView.h"
#include "preview/uFrmLocalServer.h"
#include "preview/views/uFrmLocalServerView.h"
#include "resources/Resources.h"
#include "workspace/WorkspaceSettings.h"
#include "workspace/views/uDlgWebDomainsView.h"
#include "workspace/views/uFrmAboutView.h"
#include "workspace/views/uFrmFileTrnasfert2View.h"
#include "workspace/views/uFrmProjectWizardView.h"

#include <gdkmm/cursor.h>
#include <glibmm/dispatcher.h>
#include <glibmm/main.h>
#include <gtkmm/box.h>
#include <gtkmm/builder.h>
#include <gtkmm/button.h>
#include <gtkmm/clipboard.h>
#include <gtkmm/comboboxtext.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/entry.h>
#include <gtkmm/eventbox.h>
#include <gtkmm/frame.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/menu.h>
#include <gtkmm/menuitem.h>
#include <gtkmm/notebook.h>
#include <gtkmm/stylecontext.h>
#include <gtkmm/switch.h>
#include <gtkmm/toolbutton.h>
#include <gtkmm/treeview.h>

#include <chrono>
#include <exception>
#include <thread>

namespace qn {

namespace {

// The style is added to the whole screen, not to one window, so the flag keeps a second project
// window from adding it again.
void installStyle() {
    static bool done = false;
    if (done)
        return;
    done = true;
    auto css = Gtk::CssProvider::create();
    css->load_from_resource(std::string(ResourcePrefix) + "ui/style.css");
    Gtk::StyleContext::add_provider_for_screen(Gdk::Screen::get_default(), css,
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

} // namespace

TfrmProjectView::TfrmProjectView(BaseObjectType *cobject, const Glib::RefPtr<Gtk::Builder> &builder,
                                 TWorkspaceModules &modules, IProjectFiles &files)
    : Gtk::ApplicationWindow(cobject), FBuilder(builder), FDialogs(this), FModel(*this, FDialogs, files, modules) {
    builder->get_widget("lblProjectName", lblProjectName);
    builder->get_widget("lblLanguage", lblLanguage);
    builder->get_widget("PanelWait", PanelWait);
    builder->get_widget("PanelWaitLeft", PanelWaitLeft);
    builder->get_widget("pnlLeft", pnlLeft);
    builder->get_widget("cbQuenloxConnections", cbQuenloxConnections);
    builder->get_widget("gbLocalServer", gbLocalServer);
    builder->get_widget("gbTemplateName", gbTemplateName);
    builder->get_widget("swLocalWebServerActive", swLocalWebServerActive);
    builder->get_widget("edTemplateName", edTemplateName);
    builder->get_widget("btnDomains", btnDomains);
    builder->get_widget("btnPubblicaModifiche", btnPubblicaModifiche);
    builder->get_widget("sbPubblica", sbPubblica);
    builder->get_widget("tvFolders", tvFolders);
    builder->get_widget("tbFiles", tbFiles);
    builder->get_widget("tbWelcomePage", tbWelcomePage);
    builder->get_widget("popDirectory", popDirectory);
    builder->get_widget("popFile", popFile);

    // Tool buttons, menu items and plain buttons share no click signal, so the widget's real type
    // picks the one to connect; menu items use activate. One handler may serve several names, as
    // for sbNewProject and miNewProject. A widget of another type is left unconnected.
    auto click = [&](const char *name, void (TfrmProjectView::*handler)()) {
        Gtk::Widget *w = nullptr;
        builder->get_widget(name, w);
        if (auto *tool = dynamic_cast<Gtk::ToolButton *>(w))
            FConnections.push_back(tool->signal_clicked().connect(sigc::mem_fun(*this, handler)));
        else if (auto *item = dynamic_cast<Gtk::MenuItem *>(w))
            FConnections.push_back(item->signal_activate().connect(sigc::mem_fun(*this, handler)));
        else if (auto *button = dynamic_cast<Gtk::Button *>(w))
            FConnections.push_back(button->signal_clicked().connect(sigc::mem_fun(*this, handler)));
    };
    click("sbNewProject", &TfrmProjectView::on_sbNewProject_clicked);
    click("miNewProject", &TfrmProjectView::on_sbNewProject_clicked);
    click("sbOpenProject", &TfrmProjectView::on_sbOpenProject_clicked);
    click("miOpenProject", &TfrmProjectView::on_sbOpenProject_clicked);
    click("sbSaveProject", &TfrmProjectView::on_sbSaveProject_clicked);
    click("miSave", &TfrmProjectView::on_sbSaveProject_clicked);
    click("miSaveAs", &TfrmProjectView::on_miSaveAs_activate);
    click("miAddEFile", &TfrmProjectView::on_miAddEFile_activate);
    click("sbNewFile", &TfrmProjectView::on_sbNewFile_clicked);
    click("miCreateNewFile", &TfrmProjectView::on_sbNewFile_clicked);
    click("miNewFile", &TfrmProjectView::on_miNewFile_activate);
    click("sbEditSelected", &TfrmProjectView::on_sbEditSelected_clicked);
    click("sbAddFolder", &TfrmProjectView::on_sbAddFolder_clicked);
    click("sbIncludeFile", &TfrmProjectView::on_sbIncludeFile_clicked);
    click("sbRefreshFolder", &TfrmProjectView::on_sbRefreshFolder_clicked);
    click("sbDeleteSelected", &TfrmProjectView::on_sbDeleteSelected_clicked);
    click("btnChangeTemplateName", &TfrmProjectView::on_btnChangeTemplateName_clicked);
    click("miHelp", &TfrmProjectView::on_miHelp_activate);
    click("sbPubblica", &TfrmProjectView::on_sbPubblica_clicked);
    click("spDefineConnection", &TfrmProjectView::on_spDefineConnection_clicked);
    click("btnDomains", &TfrmProjectView::on_btnDomains_clicked);
    click("btnPubblicaModifiche", &TfrmProjectView::on_btnPubblicaModifiche_clicked);
    // Connected ahead of the switch's default handler, which the handler holds back by returning
    // true. The connection is also kept by itself because show_switch_state() blocks it; the copy
    // in FConnections refers to the same slot, so the destructor's loop disconnects it too.
    FSwitchStateSet = swLocalWebServerActive->signal_state_set().connect(
        sigc::mem_fun(*this, &TfrmProjectView::on_swLocalWebServerActive_state_set), false);
    FConnections.push_back(FSwitchStateSet);

    FStore = Gtk::TreeStore::create(FColumns);
    tvFolders->set_model(FStore);
    auto *column = Gtk::manage(new Gtk::TreeViewColumn());
    auto *icon = Gtk::manage(new Gtk::CellRendererPixbuf());
    auto *text = Gtk::manage(new Gtk::CellRendererText());
    column->pack_start(*icon, false);
    column->pack_start(*text, true);
    column->add_attribute(icon->property_icon_name(), FColumns.icon);
    column->add_attribute(icon->property_sensitive(), FColumns.sensitive);
    column->add_attribute(text->property_text(), FColumns.text);
    column->add_attribute(text->property_weight(), FColumns.weight);
    column->add_attribute(text->property_sensitive(), FColumns.sensitive);
    tvFolders->append_column(*column);
    FConnections.push_back(
        tvFolders->signal_row_activated().connect(sigc::mem_fun(*this, &TfrmProjectView::on_tvFolders_row_activated)));
    FConnections.push_back(tvFolders->signal_test_expand_row().connect(
        sigc::mem_fun(*this, &TfrmProjectView::on_tvFolders_test_expand_row), false));
    FConnections.push_back(
        tvFolders->signal_row_collapsed().connect(sigc::mem_fun(*this, &TfrmProjectView::on_tvFolders_row_collapsed)));
    FConnections.push_back(tvFolders->signal_button_press_event().connect(
        sigc::mem_fun(*this, &TfrmProjectView::on_tvFolders_button_press_event), false));
    FConnections.push_back(tvFolders->get_selection()->signal_changed().connect(
        sigc::mem_fun(*this, &TfrmProjectView::on_tvFolders_selection_changed)));
    FConnections.push_back(
        tbFiles->signal_switch_page().connect(sigc::mem_fun(*this, &TfrmProjectView::on_tbFiles_switch_page)));
    FModel.tvFolders.OnChanged = [this] { schedule_tree_sync(); };

    wbWelcome = std::make_unique<gtk::WebView>();
    tbWelcomePage->pack_start(wbWelcome->widget(), true, true);
    wbWelcome->widget().show();
    wbWelcome->load_uri(settings::DeveloperDocumentationUrl);
    refresh_from_model();
}

// The idle calls and signal connections use this object, so they are cut before the things they
// work on are released. Clearing OnChanged stops later tree changes from queueing a new sync on a
// window that is going away.
TfrmProjectView::~TfrmProjectView() {
    FTreeSync.disconnect();
    FFirstShow.disconnect();
    for (auto &c : FConnections)
        c.disconnect();
    FModel.tvFolders.OnChanged = nullptr;
    // Editor views go before the forms they show.
    for (auto &[tab, view] : FTabViews) {
        view.web.reset();
        view.editor.reset();
    }
    FTabViews.clear();
    wbWelcome.reset();
    delete popDirectory;
    delete popFile;
}

std::unique_ptr<TfrmProjectView> TfrmProjectView::create(TWorkspaceModules &modules, IProjectFiles &files) {
    RegisterResources();
    installStyle();
    auto builder = Gtk::Builder::create_from_resource(std::string(ResourcePrefix) + "ui/uFrmProject.ui");
    TfrmProjectView *w = nullptr;
    builder->get_widget_derived("frmProject", w, modules, files);
    return std::unique_ptr<TfrmProjectView>(w);
}

// Expected problems are shown by the commands themselves; anything else lands here, as in the
// application's default exception dialog, and the window stays usable.
template <class F> void TfrmProjectView::command(F &&f) {
    gtk::RunShowingFailures(FDialogs, f, [this] { refresh_from_model(); });
    refresh_from_model();
}

// FormShow() belongs to the first show alone: hiding the window and showing it again does not
// repeat it. It is queued rather than called here, so the show is finished before the command
// runs.
void TfrmProjectView::on_show() {
    Gtk::ApplicationWindow::on_show();
    if (FShown)
        return;
    FShown = true;
    FFirstShow = Glib::signal_idle().connect([this] {
        command([&] { FModel.FormShow(); });
        return false;
    });
}

// Copies the model's plain fields to the widgets, then the tree, then sensitivity. The connection
// list is refilled on every call and its active row set afterwards, because remove_all() loses it.
// FSyncing is restored before sync_tree(), which sets it for itself.
void TfrmProjectView::refresh_from_model() {
    const bool wasSyncing = FSyncing;
    FSyncing = true;
    set_title(FModel.Caption);
    lblProjectName->set_text(FModel.lblProjectName);
    lblLanguage->set_text(FModel.lblLanguage);
    cbQuenloxConnections->remove_all();
    for (const auto &item : FModel.cbQuenloxConnections)
        cbQuenloxConnections->append(item);
    cbQuenloxConnections->set_active(FModel.cbQuenloxConnectionsIndex);
    show_switch_state();
    gbTemplateName->set_label(FModel.gbTemplateName);
    if (edTemplateName->get_text() != FModel.edTemplateName)
        edTemplateName->set_text(FModel.edTemplateName);
    show_panel_wait(FModel.PanelWaitVisible);
    FSyncing = wasSyncing;
    sync_tree();
    update_sensitivity();
}

// The switch shows the model's state without running its handler: a switch set back after a
// refused switch-on would otherwise ask again, and its message return forever.
void TfrmProjectView::show_switch_state() {
    const bool on = FModel.swLocalWebServerActive;
    // A switch has two properties: active is the position of the slider and state the underlying
    // value. After a click that the handler holds back, they differ until the model answers, so
    // both are compared. If the model refuses a switch-on, active is true while on is false, and
    // both are set to off.
    if (swLocalWebServerActive->get_active() == on && swLocalWebServerActive->get_state() == on)
        return;
    FSwitchStateSet.block();
    swLocalWebServerActive->set_active(on);
    swLocalWebServerActive->set_state(on);
    FSwitchStateSet.unblock();
}

void TfrmProjectView::update_sensitivity() {
    const bool publish = FModel.PublishEnabled();
    btnPubblicaModifiche->set_sensitive(publish);
    btnDomains->set_sensitive(publish);
    sbPubblica->set_sensitive(publish);
    gbLocalServer->set_sensitive(FModel.gbLocalServerEnabled);
    cbQuenloxConnections->set_sensitive(FModel.cbQuenloxConnectionsEnabled);
    edTemplateName->set_sensitive(false);
}

// ---- tree mirror -------------------------------------------------------------------------------

void TfrmProjectView::schedule_tree_sync() {
    // A connected FTreeSync means more than a pending call: tree_was_stale() reads it as a sign
    // that rows may name nodes that are gone. Further changes join the call already queued.
    if (FTreeSync.connected())
        return;
    FTreeSync = Glib::signal_idle().connect([this] {
        sync_tree();
        return false;
    });
}

// Appends a row for the node and, by recursion, rows for all its descendants. Each row stores the
// bare node pointer, which is good only while the node lives, so code that reads it from a row
// must first know that the rows are current.
void TfrmProjectView::add_rows(TTreeViewItem *node, const Gtk::TreeModel::Children &where) {
    auto row = *FStore->append(where);
    row[FColumns.icon] = TreeIconName(node->ImageIndex);
    row[FColumns.text] = node->Text;
    row[FColumns.weight] = node->Bold ? 700 : 400;
    row[FColumns.sensitive] = node->Enabled;
    row[FColumns.node] = node;
    for (int i = 0; i < node->Count(); ++i)
        add_rows(node->Items(i), row.children());
}

void TfrmProjectView::sync_tree() {
    // Dropping the queued call first both saves a second run and marks the rows as current for
    // tree_was_stale().
    FTreeSync.disconnect();
    auto changes = FModel.tvFolders.TakeChanges();
    if (!changes.any())
        return;
    const bool wasSyncing = FSyncing;
    FSyncing = true;
    // Rows by node, for the parents to rebuild and the states to apply.
    std::map<const TTreeViewItem *, Gtk::TreeModel::iterator> rows;
    auto index = [&] {
        rows.clear();
        FStore->foreach_iter([&](const Gtk::TreeModel::iterator &it) {
            rows[(*it)[FColumns.node]] = it;
            return false;
        });
    };
    index();
    for (auto *parent : changes.parents) {
        // A null parent means the top level, so the whole store is refilled; otherwise the
        // parent's row stays and only what hangs below it is replaced. A parent with no row is
        // skipped.
        if (!parent) {
            FStore->clear();
            for (int i = 0; i < FModel.tvFolders.Count(); ++i)
                add_rows(FModel.tvFolders.Items(i), FStore->children());
            continue;
        }
        auto hit = rows.find(parent);
        if (hit == rows.end())
            continue;
        auto row = *hit->second;
        while (!row.children().empty())
            FStore->erase(row.children().begin());
        for (int i = 0; i < parent->Count(); ++i)
            add_rows(parent->Items(i), row.children());
    }
    index();
    FModel.tvFolders.ForEach([&](TTreeViewItem *node) {
        auto hit = rows.find(node);
        // FExpanding is the node whose row the tree view is opening right now, from
        // on_tvFolders_test_expand_row(). The tree view opens it once that handler returns, so
        // expanding it here as well would step into the middle of that.
        if (hit == rows.end() || node == FExpanding)
            return;
        auto path = FStore->get_path(hit->second);
        bool shown = tvFolders->row_expanded(path);
        if (node->IsExpanded() && !shown && node->Count() > 0)
            tvFolders->expand_row(path, false);
        else if (!node->IsExpanded() && shown)
            tvFolders->collapse_row(path);
    });
    auto *selected = FModel.tvFolders.Selected();
    auto hit = selected ? rows.find(selected) : rows.end();
    if (hit != rows.end())
        tvFolders->get_selection()->select(hit->second);
    else
        tvFolders->get_selection()->unselect_all();
    FSyncing = wasSyncing;
}

// The rows point at the tree's nodes. A tree changed outside the window's own commands (the
// publish window reloading it as it closes) is shown again from the idle loop; an event that
// reaches a row before that may name a node that is gone: the rows are brought up to date and
// the event is dropped.
bool TfrmProjectView::tree_was_stale() {
    if (!FTreeSync.connected())
        return false;
    sync_tree();
    return true;
}

// Reads the weight from the displayed row, not from the node, so it tells what is on screen.
// add_rows() writes 700 for bold and 400 otherwise, and a node without a row counts as not bold.
bool TfrmProjectView::RowIsBold(const TTreeViewItem *node) const {
    bool bold = false;
    FStore->foreach_iter([&](const Gtk::TreeModel::iterator &it) {
        if ((*it)[FColumns.node] == node) {
            bold = (*it)[FColumns.weight] >= 700;
            return true;
        }
        return false;
    });
    return bold;
}

void TfrmProjectView::on_tvFolders_row_activated(const Gtk::TreeModel::Path &, Gtk::TreeViewColumn *) {
    command([&] { FModel.tvFoldersDblClick(); });
}

bool TfrmProjectView::on_tvFolders_test_expand_row(const Gtk::TreeModel::iterator &row, const Gtk::TreeModel::Path &) {
    if (FSyncing)
        return false;
    // After a rebuild the row iterator may no longer point at a row, so the expansion is refused
    // by returning true and the user can click again.
    if (tree_was_stale())
        return true;
    TTreeViewItem *node = (*row)[FColumns.node];
    // The command may change the node's children and refresh the tree while the tree view waits to
    // open this row; FExpanding makes sync_tree() leave the row's own expansion alone. Returning
    // false then lets the tree view open it.
    FExpanding = node;
    command([&] { node->SetIsExpanded(true); });
    FExpanding = nullptr;
    return false;
}

void TfrmProjectView::on_tvFolders_row_collapsed(const Gtk::TreeModel::iterator &row, const Gtk::TreeModel::Path &) {
    // FSyncing is tested first, so a collapse made by sync_tree() does not enter sync_tree() again
    // through tree_was_stale().
    if (FSyncing || tree_was_stale())
        return;
    TTreeViewItem *node = (*row)[FColumns.node];
    command([&] { node->SetIsExpanded(false); });
}

bool TfrmProjectView::on_tvFolders_button_press_event(GdkEventButton *event) {
    if (event->type != GDK_BUTTON_PRESS || event->button != 3)
        return false;
    // The answer is not needed: no row has been looked up yet, and the position is turned into a
    // path only after the rows are current.
    tree_was_stale();
    Gtk::TreeModel::Path path;
    if (!tvFolders->get_path_at_pos(static_cast<int>(event->x), static_cast<int>(event->y), path))
        return false;
    // Selecting the row raises the selection signal, whose handler hands the node to FModel, so a
    // menu command that works on the selected node acts on the row under the pointer. Returning
    // true at the end keeps the tree view's own click handling out.
    tvFolders->get_selection()->select(path);
    TTreeViewItem *node = (*FStore->get_iter(path))[FColumns.node];
    Gtk::Menu *menu = node->PopupMenu == "popDirectory" ? popDirectory
                      : node->PopupMenu == "popFile"    ? popFile
                                                        : nullptr;
    if (menu)
        menu->popup_at_pointer(reinterpret_cast<GdkEvent *>(event));
    return true;
}

void TfrmProjectView::on_tvFolders_selection_changed() {
    if (FSyncing || tree_was_stale())
        return;
    auto it = tvFolders->get_selection()->get_selected();
    // With no row selected the node is null, and the model is told so. The node is set before
    // tvFoldersChange() runs, because that call is given no node of its own.
    TTreeViewItem *node = it ? static_cast<TTreeViewItem *>((*it)[FColumns.node]) : nullptr;
    command([&] {
        FModel.tvFolders.SetSelected(node);
        FModel.tvFoldersChange();
    });
}

// ---- commands ----------------------------------------------------------------------------------

void TfrmProjectView::on_sbNewProject_clicked() {
    command([&] { FModel.sbNewProjectClick(); });
}
void TfrmProjectView::on_sbOpenProject_clicked() {
    command([&] { FModel.sbOpenProjectClick(); });
}
void TfrmProjectView::on_sbSaveProject_clicked() {
    command([&] { FModel.sbSaveProjectClick(); });
}
void TfrmProjectView::on_miSaveAs_activate() {
    command([&] { FModel.sbSaveAsClick(); });
}
void TfrmProjectView::on_miHelp_activate() {
    command([&] { FModel.miHelpClick(); });
}
void TfrmProjectView::on_miAddEFile_activate() {
    command([&] { FModel.miAddEFileClick(); });
}
void TfrmProjectView::on_sbNewFile_clicked() {
    command([&] { FModel.sbNewFileClick(); });
}
void TfrmProjectView::on_miNewFile_activate() {
    command([&] { FModel.miNewFileClick(); });
}
void TfrmProjectView::on_sbEditSelected_clicked() {
    command([&] { FModel.sbEditSelectedClick(); });
}
void TfrmProjectView::on_sbAddFolder_clicked() {
    command([&] { FModel.sbAddFolderClick(); });
}
void TfrmProjectView::on_sbIncludeFile_clicked() {
    command([&] { FModel.sbIncludeFileClick(); });
}
void TfrmProjectView::on_sbRefreshFolder_clicked() {
    command([&] { FModel.sbRefreshFolderClick(); });
}
void TfrmProjectView::on_sbDeleteSelected_clicked() {
    command([&] { FModel.sbDeleteSelectedClick(); });
}
void TfrmProjectView::on_btnChangeTemplateName_clicked() {
    command([&] { FModel.btnChangeTemplateNameClick(); });
}
void TfrmProjectView::on_sbPubblica_clicked() {
    command([&] { FModel.sbPubblicaClick(); });
}
void TfrmProjectView::on_spDefineConnection_clicked() {
    command([&] { FModel.spDefineConnectionClick(); });
}
void TfrmProjectView::on_btnDomains_clicked() {
    command([&] { FModel.btnDomainsClick(); });
}

void TfrmProjectView::on_btnPubblicaModifiche_clicked() {
    command([&] { FModel.btnPubblicaModificheClick(); });
}

bool TfrmProjectView::on_swLocalWebServerActive_state_set(bool state) {
    if (FSyncing)
        return false;
    // The switch reports its new state from the window's frame clock, at the end of its toggle
    // animation. Busy work waited for in there would hold back every frame of the window, so
    // nothing would be drawn or laid out until the login ended: the command runs from the main
    // loop instead, once this frame is done.
    FConnections.push_back(Glib::signal_idle().connect([this, state] {
        command([&] { FModel.SetLocalWebServerActive(state); });
        show_switch_state();
        return false;
    }));
    // The state shown is the model's answer, set by then: the default handler would set the
    // requested one over it.
    return true;
}

// ---- host --------------------------------------------------------------------------------------

void TfrmProjectView::ShowAbout() {
    if (!FAbout)
        FAbout = TfrmAbout::create();
    FAbout->showAbout();
}

void TfrmProjectView::HideAbout() {
    if (FAbout) {
        // close() only requests closing, and the delete event comes later from the main loop;
        // hide() takes the window off the screen at once.
        FAbout->close();
        FAbout->hide();
    }
}

void TfrmProjectView::ProcessMessages() { gtk::ProcessMessages(); }

void TfrmProjectView::Sleep(int milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

// WizardRunner, when set, answers in place of the window. Otherwise the view lives only for this
// call, while the wizard object belongs to the caller and outlasts it, as with the two modal forms
// below.
TModalResult TfrmProjectView::ShowWizardModal(TfrmProjectWizard &wizard) {
    if (WizardRunner)
        return WizardRunner(wizard);
    auto view = TfrmProjectWizardView::create(wizard, FDialogs, this);
    return static_cast<TModalResult>(view->runModal());
}

TModalResult TfrmProjectView::ShowLocalServerModal(TfrmLocalServer &form) {
    auto view = TfrmLocalServerView::create(form, FDialogs, this);
    return static_cast<TModalResult>(view->runModal());
}

TModalResult TfrmProjectView::ShowWebDomainsModal(TDlgWebDomains &dialog) {
    auto view = TDlgWebDomainsView::create(dialog, FDialogs, this);
    return static_cast<TModalResult>(view->runModal());
}

void TfrmProjectView::Terminate() {
    hide();
    if (OnTerminate)
        OnTerminate();
}

// Gives null for a tab without an embedded page, so callers that use the page must test it. The
// welcome page comes from the layout and has no entry in FTabViews.
Gtk::Widget *TfrmProjectView::page_of(const TTabItem *tab) {
    if (tab->Kind == TEditorKind::Welcome)
        return tbWelcomePage;
    auto it = FTabViews.find(tab);
    return it == FTabViews.end() ? nullptr : it->second.page;
}

void TfrmProjectView::EmbedEditor(TTabItem &tab) {
    TabView view;
    view.page = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
    // Creates the browser for an editor with a preview. The editor object receives a raw pointer
    // to the adapter; moving view into FTabViews at the end moves only the owning pointers, so
    // that address stays good until ReleaseEditor() clears it.
    auto makeWeb = [&](Gtk::Box &parent) {
        view.web = std::make_unique<gtk::WebView>();
        view.browser = std::make_unique<WebBrowserAdapter>(*view.web);
        parent.pack_start(view.web->widget(), true, true);
        view.web->widget().show();
    };
    if (auto *text = dynamic_cast<TfrmEditSingleFile *>(tab.TagObject.get())) {
        auto editor = std::make_unique<TfrmEditSingleFileView>(*text);
        editor->EmbeddInto(*view.page);
        makeWeb(editor->tbPreview());
        text->wbPreview = view.browser.get();
        view.editor = std::move(editor);
    } else if (auto *image = dynamic_cast<TfrmImageEditor *>(tab.TagObject.get())) {
        auto editor = std::make_unique<TfrmImageEditorView>(*image);
        editor->EmbeddInto(*view.page);
        view.editor = std::move(editor);
    } else if (auto *preview = dynamic_cast<TFrmBinFilePreview *>(tab.TagObject.get())) {
        auto editor = std::make_unique<TFrmBinFilePreviewView>(*preview);
        editor->EmbeddInto(*view.page);
        makeWeb(editor->pnlView());
        preview->wbPreview = view.browser.get();
        view.editor = std::move(editor);
    }
    // Labels and images have no window of their own to receive button events, so an event box
    // wraps them; making its window invisible lets the notebook's tab drawing show through.
    auto *label = Gtk::manage(new Gtk::EventBox());
    label->set_visible_window(false);
    auto *box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 4));
    box->pack_start(*Gtk::manage(new Gtk::Image(TreeIconName(tab.ImageIndex), Gtk::ICON_SIZE_MENU)), false, false);
    box->pack_start(*Gtk::manage(new Gtk::Label(tab.Text)), false, false);
    label->add(*box);
    TTabItem *item = &tab;
    // The tab goes away with its label: close it once the click is over.
    label->signal_button_press_event().connect([this, item](GdkEventButton *e) {
        if (e->type == GDK_2BUTTON_PRESS)
            FConnections.push_back(Glib::signal_idle().connect([this, item] {
                command([&] { FModel.TabItem1DblClick(item); });
                return false;
            }));
        return false;
    });
    label->show_all();
    view.page->show();
    // The page enters FTabViews only after it is appended, so a page switch signalled by the
    // append finds no tab for it and reports nothing to FModel.
    tbFiles->append_page(*view.page, *label);
    FTabViews[&tab] = std::move(view);
}

void TfrmProjectView::ReleaseEditor(TTabItem &tab) {
    auto it = FTabViews.find(&tab);
    if (it == FTabViews.end())
        return;
    auto &view = it->second;
    // The editors' raw preview pointers are cleared before the browser they lead to is destroyed.
    // The view objects go before the page that holds their widgets, and the entry is erased last
    // because view refers into it.
    if (auto *text = dynamic_cast<TfrmEditSingleFile *>(tab.TagObject.get()))
        text->wbPreview = nullptr;
    if (auto *preview = dynamic_cast<TFrmBinFilePreview *>(tab.TagObject.get()))
        preview->wbPreview = nullptr;
    view.web.reset();
    view.browser.reset();
    view.editor.reset();
    const bool wasSyncing = FSyncing;
    // Removing the current page makes the notebook switch to another; the flag keeps that from
    // reaching FModel as the user's choice.
    FSyncing = true;
    int page = tbFiles->page_num(*view.page);
    if (page >= 0)
        tbFiles->remove_page(page);
    FSyncing = wasSyncing;
    FTabViews.erase(it);
}

void TfrmProjectView::ActivateTab(TTabItem &tab) {
    if (auto *page = page_of(&tab)) {
        // The switch is asked for by code here, so the flag keeps on_tbFiles_switch_page() from
        // reporting it back to FModel.
        const bool wasSyncing = FSyncing;
        FSyncing = true;
        tbFiles->set_current_page(tbFiles->page_num(*page));
        FSyncing = wasSyncing;
    }
}

void TfrmProjectView::on_tbFiles_switch_page(Gtk::Widget *page, guint) {
    if (FSyncing)
        return;
    for (const auto &tab : FModel.tabs())
        if (page_of(tab.get()) == page)
            FModel.tbFilesChange(tab.get());
}

void TfrmProjectView::SetPanelWait(bool visible) { show_panel_wait(visible); }

void TfrmProjectView::show_panel_wait(bool visible) {
    if (visible)
        PanelWait->set_text(FModel.PanelWaitText);
    PanelWait->set_visible(visible);
    PanelWaitLeft->set_visible(visible);
    pnlLeft->set_sensitive(!visible);
}

// The work runs on a worker while the main loop goes on, so the window is redrawn; the controls
// take no input meanwhile and the work's failure is raised on the UI thread.
void TfrmProjectView::RunBusy(const std::function<void()> &work) {
    // The work must not touch widgets, since GTK belongs to the UI thread. The sensitivity found
    // here is remembered, so content that was already disabled stays disabled afterwards.
    auto *content = get_child();
    const bool wasSensitive = content && content->get_sensitive();
    if (content)
        content->set_sensitive(false);
    if (auto window = get_window())
        window->set_cursor(Gdk::Cursor::create(get_display(), "wait"));
    FBusy = true;
    std::exception_ptr failure;
    {
        // The dispatcher carries the worker's signal to this thread, where it was made, and ends
        // the nested loop. A worker may finish before run() starts: the signal then waits until
        // the loop picks it up. Idle calls and other events go on being handled inside this loop,
        // so other code of the window can run before the work ends.
        auto loop = Glib::MainLoop::create();
        Glib::Dispatcher finished;
        finished.connect([&] { loop->quit(); });
        std::thread worker([&] {
            // An exception leaving a thread's function would end the program, so it is caught and
            // carried over.
            try {
                work();
            } catch (...) {
                failure = std::current_exception();
            }
            finished.emit();
        });
        loop->run();
        // Joining guarantees that the emit has returned before the dispatcher is destroyed, and
        // that failure can be read here without a race.
        worker.join();
    }
    FBusy = false;
    if (auto window = get_window())
        window->set_cursor();
    if (content)
        content->set_sensitive(wasSensitive);
    // Rethrown last, when cursor, sensitivity and FBusy are back as they were, so that whoever
    // handles it finds a usable window.
    if (failure)
        std::rethrow_exception(failure);
}

bool TfrmProjectView::on_delete_event(GdkEventAny *) {
    // While RunBusy() waits, closing is refused: the window would otherwise go away beneath the
    // nested loop and the worker.
    if (FBusy)
        return true;
    // close starts false, so if FormCloseQuery() fails with an exception, true is returned and the
    // window stays open.
    bool close = false;
    command([&] { close = FModel.FormCloseQuery(); });
    return !close;
}

bool TfrmProjectView::SetClipboardText(const std::string &text) {
    auto clipboard = Gtk::Clipboard::get();
    if (!clipboard)
        return false;
    clipboard->set_text(text);
    return true;
}

TfrmFileTrnasfert2 &TfrmProjectView::CreatePublishWindow(TfrmProject &owner) {
    // Each call makes a new window that replaces the one from an earlier call, so the returned
    // model must not be used after the next call. The path is read through owner each time it is
    // asked for, which follows a change of project; owner must therefore outlive the publish
    // window.
    FPublish = TfrmFileTrnasfert2View::create(
        owner.QnConn, [&owner] { return owner.projectDetail().LocalPath; }, this);
    return FPublish->model();
}

void TfrmProjectView::OpenFolder(const std::string &path) {
    TDravelundSOUtils::executeFile(path, nullptr, false, true);
}

} // namespace qn
